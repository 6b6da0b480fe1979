// The harmonic-balance result words of the dataset function library.
#pragma once
#include "genfun/genfun.h"

// The entries of "mix" and "select_fund", in that order.
extern VALUE_HEADER *(*const genfun_hb_result_entries[2])();
