// The one-dimensional reducers of the dataset function library.
#pragma once
#include "genfun/genfun.h"

// The entries of "max", "max_index", "min", "min_index", "mean", "sum",
// "cum_sum", "prod" and "cum_prod", in that order.
extern VALUE_HEADER *(*const genfun_reducer_entries[9])();
