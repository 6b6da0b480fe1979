// The "fft" word of the dataset function library.
#pragma once
#include "genfun/genfun.h"

// The transform of every innermost sweep of a scalar Integer, Real or
// Complex value, cut or padded with zeros to `length` points (each leaf's own
// point count when length is below 1), in `manager`. Null after a report.
_KSLzvvar *do_fft(ZVdataManager *manager, _KSLzvvar *input, int length);
extern VALUE_HEADER *(*const genfun_fft_entry)();
