// A microstrip substrate record for the tests that call a model or the
// formula library directly (no cover: Hu = 1000 m).
#pragma once
#include "devices/distributed/distributed.h"

inline distributed::SubstrateData model_substrate(double Er, double H, double T = 0,
                                                  double cond = 1.79769313486231e308, double tand = 0,
                                                  double rough = 0)
{
    distributed::SubstrateData s;
    s.values[distributed::kEr] = Er;
    s.values[distributed::kMur] = 1;
    s.values[distributed::kH] = H;
    s.values[distributed::kHu] = 1000;
    s.values[distributed::kT] = T;
    s.values[distributed::kCond] = cond;
    s.values[distributed::kTanD] = tand;
    s.values[distributed::kRough] = rough;
    return s;
}
