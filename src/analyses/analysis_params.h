// The shared reader of ranged analysis numbers: one value check, one message
// in every analysis kind's create entry.
#pragma once
#include "analyses/analyses.h"

// The range an analysis parameter's number must fall in. The create entries
// read every ranged number through read_analysis_number, so that one value
// check gives one message everywhere.
enum class AnalysisRange { Any, Positive, NotNegative, AboveOne, AtLeastOne, OpenUnit };
// The message formats of the value checks, each with one %s for the name.
extern const char *const kAnalysisExpectReal;
extern const char *const kAnalysisPositive;
extern const char *const kAnalysisNotNegative;
// A scalar integer or real checked against `range`: null with *out set, or
// the format of the failed check (not a number first, then the range), with
// *out left as it was.
const char *read_analysis_number(const ip_pvalue *value, AnalysisRange range, double *out);
