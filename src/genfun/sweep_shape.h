// The sweep-shape words of the dataset function library.
#pragma once
#include "genfun/genfun.h"

// The entries of "circle", "expand" and "vs", in that order.
extern VALUE_HEADER *(*const genfun_sweep_shape_entries[3])();
