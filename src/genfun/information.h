// The information words of the dataset function library.
#pragma once
#include "genfun/genfun.h"

// The entries of "sweep_dim", "sweep_size", "size", "type", "indep",
// "related", "copy" and "delete", in that order.
extern VALUE_HEADER *(*const genfun_information_entries[8])();
