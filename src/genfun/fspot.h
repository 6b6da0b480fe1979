// The "fspot" word of the dataset function library: a single-period Fourier coefficient.
#pragma once
#include "genfun/genfun.h"

extern VALUE_HEADER *(*const genfun_fspot_entry)();
