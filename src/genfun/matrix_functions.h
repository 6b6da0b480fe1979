// The matrix words of the dataset function library and their constructor.
#pragma once
#include "genfun/genfun.h"

// The entries of "inverse", "transpose", "identity", "ones" and "zeros", in that order.
extern VALUE_HEADER *(*const genfun_matrix_entries[5])();
// An unswept Integer rows x columns matrix in the expressions' data manager:
// fill 2 the identity (ones on the leading diagonal), otherwise every
// element `fill`. Null when it cannot be made.
_KSLzvvar *build_constant_matrix(int rows, int columns, int fill);
