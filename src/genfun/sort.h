// The "sort" word of the dataset function library.
#pragma once
#include "genfun/genfun.h"

extern VALUE_HEADER *(*const genfun_sort_entry)();
