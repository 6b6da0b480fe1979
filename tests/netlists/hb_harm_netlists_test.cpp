// A source tone written as a series over the harmonic number _harm.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "hb_run.h"

// V[1] = 1/(1 + _harm): term k, at k times the fundamental, is 1/(1 + k) V
// peak (the DC term 1 V), up to the plan's Order 4.
TEST(HbHarmNetlists, HarmonicNumberSeriesFillsTheHarmonics)
{
    expect_node_phasors("hb_harm_series.net", "1", {1.0, 0.5, 1.0 / 3.0, 0.25, 0.2}, 1e-12);
}
