// Whole harmonic-balance runs of diode circuits against closed forms: the
// current of an exponential junction under a cosine is a series of modified
// Bessel functions, and a junction without charge behind a resistor follows
// its source instant by instant.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../diode_waveform.h"
#include "hb_run.h"

namespace {

using cplx = std::complex<double>;
// kT/q at the default 25 C.
const double kVt = 1.380658e-23 * 298.15 / 1.60217733e-19;

// i(t) = Is (e^(v/Vt) - 1) + 1e-12 v with v = V0 + V1 cos(wt): the peak
// phasor of harmonic k is 2 Is e^(V0/Vt) I_k(V1/Vt) (the DC term once),
// plus the 1 pS shunt of a junction without recombination. The source
// carries minus the diode current.
TEST(HbDiodeNetlists, DiodeCurrentHarmonicsAreModifiedBesselFunctions)
{
    std::vector<std::string> names;
    auto points = solved_points("hb_diode_bessel.net", &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "mix_1", "1", "v1.i"}));
    ASSERT_EQ(points.size(), 16u);
    const double Is = 1e-14, V0 = 0.5, V1 = 0.05, scale = Is * std::exp(V0 / kVt);
    for (size_t k = 0; k < points.size(); ++k) {
        EXPECT_NEAR(points[k][0].real(), 1e6 * (double)k, 1e-6) << k;
        EXPECT_EQ(points[k][1], (double)k) << k;
        double expected = (k == 0 ? 1.0 : 2.0) * scale * std::cyl_bessel_i((double)k, V1 / kVt);
        if (k == 0)
            expected += -Is + 1e-12 * V0;
        if (k == 1)
            expected += 1e-12 * V1;
        EXPECT_NEAR(std::abs(points[k][3] + expected), 0.0, 1e-9 * scale) << "harmonic " << k;
    }
    EXPECT_NEAR(std::abs(points[1][2] - V1), 0.0, 1e-15);
}

// The waveform solved instant by instant; the peak phasors are twice its
// Fourier coefficients. The run converges to the default V_RelTol of 1e-6.
TEST(HbDiodeNetlists, DiodeBehindResistorFollowsItsPointwiseWaveform)
{
    std::vector<std::string> names;
    auto points = solved_points("hb_diode_resistor.net", &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "mix_1", "1", "2", "v1.i"}));
    ASSERT_EQ(points.size(), 32u);
    const double V0 = 0.6, V1 = 0.3, R = 1e3, Is = 1e-14;
    const auto coefficients = diode_behind_resistor_harmonics(V0, V1, R, Is, kVt, 8);
    for (int k = 0; k < 8; ++k) {
        cplx expected = (k == 0 ? 1.0 : 2.0) * coefficients[(size_t)k];
        EXPECT_NEAR(std::abs(points[(size_t)k][3] - expected), 0.0, 1e-6) << "harmonic " << k;
        // The source current is what flows back through the resistor.
        cplx source = k == 0 ? V0 : k == 1 ? V1 : 0.0;
        EXPECT_NEAR(std::abs(points[(size_t)k][4] + (source - expected) / R), 0.0, 1e-9) << "harmonic " << k;
    }
}

} // namespace
