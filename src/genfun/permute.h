// The "permute" word of the dataset function library.
#pragma once
#include "genfun/genfun.h"

extern VALUE_HEADER *(*const genfun_permute_entry)();
