// The dataset-context words of the dataset function library.
#pragma once
#include "genfun/genfun.h"

// The entries of "var" and "collect", in that order.
extern VALUE_HEADER *(*const genfun_context_entries[2])();

// The dependents of `source` whose names match the regular expression `spec`
// (and contain `index` when it is given), gathered into one dependent
// "collected" over a new outer String sweep named `residual` (null or empty:
// "residual") whose points are the dependents' names in list order; under
// each lies that dependent's data with all of the variable's sweeps. Null
// when nothing matches or the expression does not compile (reported).
_KSLzvvar *genfun_collect(ZVdataManager *manager, ZVvar *source, const char *spec, const char *residual,
                          const char *index);
// Whether a dependent of `source` matches, as genfun_collect matches them.
bool genfun_collect_matches(ZVvar *source, const char *spec, const char *index);
