// The dataset-context words of the dataset function library.
#pragma once
#include "genfun/genfun.h"

// The entries of "var" and "collect", in that order.
extern VALUE_HEADER *(*const genfun_context_entries[2])();
