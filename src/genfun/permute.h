// The "permute" word of the dataset function library.
#pragma once
#include <vector>

#include "genfun/genfun.h"

extern VALUE_HEADER *(*const genfun_permute_entry)();
// A new value with the sweep levels of a regular value (its variable's
// independents all swept, every level of one point count) in another
// nesting: level a of the result (0 the leaves) is level M[a] of data.
// Null when it cannot be built.
_KSLzvvar *permute_kslzvvar(const _KSLzvvar *data, const std::vector<int> &M);
