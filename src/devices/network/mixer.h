// The system mixer's gain table: the conversion of a GCOMP7 table
// interpolated in the input power at every evaluation.
#pragma once

#include <vector>

#include "devices/network/amplifier.h"

// The compressed wave y, its quadrature part q (AM-to-PM of the table) and
// their slopes at input amplitude x, for a table made at gain magnitude K
// (flags bit 1 values, bit 2 slopes). Below the table the gain is K; above
// it the output power holds at the last point's.
void EvaluateMixerGCData(double x, double *y, double *dy, double *q, double *dq, const std::vector<Gcomp7Point> &table,
                         double K, int flags);
