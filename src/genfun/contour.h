// The "contour" word of the dataset function library: the contour lines of
// surface data over its two innermost sweeps.
#pragma once
#include "genfun/genfun.h"

extern VALUE_HEADER *(*const genfun_contour_entry)();
