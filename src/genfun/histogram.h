// The "histogram" word of the dataset function library.
#pragma once
#include "genfun/genfun.h"

extern VALUE_HEADER *(*const genfun_histogram_entry)();
