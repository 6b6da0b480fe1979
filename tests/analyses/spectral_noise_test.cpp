// The arithmetic of the spectral noise analysis worked by hand: the sideband
// list of a noise frequency, the frequency match in it, phase and AM noise
// from a sideband correlation, and the noise integrated over a band.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "../fourier/spectral_circuit_fixture.h"
#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/hb/hb.h"
#include "analyses/noise/spectral_noise.h"
#include "fourier/fourier.h"

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

struct SidebandCircuit : BarePlanCircuit {
    void OneTone(double omega, int order) { Plan({{omega, order}}, order, false); }
};

TEST_F(SidebandCircuit, SidebandListOfANoiseFrequency)
{
    const double w = 2e9;
    ASSERT_NO_FATAL_FAILURE(OneTone(w, 2)); // w_0 = 0, w_1 = w, w_2 = 2w
    const double f = 1e7, W = kTwoPi * f;
    std::vector<double> list(5, -1.0);
    SetUpNoiseOmegaArray(3, f, list.data());
    EXPECT_EQ(std::vector<double>(list.begin(), list.begin() + 3), (std::vector<double>{W, w - W, w + W}));
    EXPECT_EQ(list[3], -1.0); // n entries only
    SetUpNoiseOmegaArray(5, -f, list.data()); // the sign of f does not matter
    EXPECT_EQ(list, (std::vector<double>{W, w - W, w + W, 2 * w - W, 2 * w + W}));

    // A noise frequency on the fundamental puts a sideband exactly at DC,
    // whatever the rounding of w / 2 pi leaves.
    const double w1 = 1.2345678901e10;
    ASSERT_NO_FATAL_FAILURE(OneTone(w1, 1));
    SetUpNoiseOmegaArray(3, w1 / kTwoPi, list.data());
    EXPECT_EQ(list[1], 0.0);
    EXPECT_NEAR(list[2], 2 * w1, 1e-6 * w1);
}

// The match compares magnitudes, and an entry is taken only while it is at
// least as close as the ones before it.
TEST_F(SidebandCircuit, FrequencyMatchInTheSidebandList)
{
    const double w = 2e9;
    ASSERT_NO_FATAL_FAILURE(OneTone(w, 2));
    data->SmallSignalMode = 1;
    data->NumSmallSignalFreqs = 5;
    const double f = 1e7;
    std::vector<double> list(5);
    SetUpNoiseOmegaArray(5, f, list.data());
    data->OmegaListInUse = list.data();
    struct Case {
        double hertz, tolerance;
        int count, index;
    };
    const Case cases[] = {
        {(w + kTwoPi * f) / kTwoPi, 1.0, 1, 2},  // the upper sideband of w
        {(w - kTwoPi * f) / kTwoPi, 1.0, 1, 1},  // the lower one
        {f, 1.0, 1, 0},                          // the noise frequency itself
        {(2 * w - kTwoPi * f) / kTwoPi + 0.5, 1.0, 1, 3},
        {(2 * w - kTwoPi * f) / kTwoPi + 5.0, 1.0, 0, 0}, // beyond the tolerance
    };
    for (const Case &c : cases) {
        int index = -1;
        double deviation = 0.0;
        EXPECT_EQ(FindIndexInOmegaArray(c.hertz, c.tolerance, list.data(), 5, &index, &deviation), c.count)
            << c.hertz;
        EXPECT_EQ(index, c.index) << c.hertz;
        EXPECT_NEAR(deviation, std::fabs(list[4] - kTwoPi * c.hertz), 1e-6 * w) << c.hertz;
    }
    data->OmegaListInUse = data->OmegaList;
    data->SmallSignalMode = 0;
}

// The sideband of a mixer's input frequency: as given; a negative one that
// matches nothing as given is turned positive and its sideband used; one
// that mixes to no sideband warns and takes 0; one on two sidebands warns
// and takes the lower mixing order (both sidebands of a noise frequency at
// half the fundamental lie at w/2).
TEST_F(SidebandCircuit, MixerInputFrequencySideband)
{
    const double w = 2e9;
    ASSERT_NO_FATAL_FAILURE(OneTone(w, 2));
    data->SmallSignalMode = 1;
    data->NumSmallSignalFreqs = 5;
    SpectralAnalysis hb;
    hb.BandwidthForNoise = 1.0;
    struct Case {
        double noise, input;
        int index;
        double input_after;
        const char *warning;
    };
    const double f = 1e7, upper = (w + kTwoPi * f) / kTwoPi;
    const Case cases[] = {
        {f, upper, 2, upper, nullptr},
        {f, -upper, 2, upper, nullptr},
        {f, (w - kTwoPi * f) / kTwoPi, 1, (w - kTwoPi * f) / kTwoPi, nullptr},
        {f, 3e9 / kTwoPi, 0, 3e9 / kTwoPi, "does not mix to the noise frequency\n    at the output."},
        {w / 2 / kTwoPi, w / 2 / kTwoPi, 0, w / 2 / kTwoPi, "mixes to the noise frequency more\n    than once."},
    };
    for (const Case &c : cases) {
        SpectralNoiseWork work;
        work.sidebands.assign(5, 0.0);
        SetUpNoiseOmegaArray(5, c.noise, work.sidebands.data());
        data->OmegaListInUse = work.sidebands.data();
        double input = c.input;
        int index = -1;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        GetMixerInputFreqIndex(c.noise, &input, &index, &work, &hb);
        std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(index, c.index) << c.input;
        EXPECT_EQ(input, c.input_after) << c.input;
        if (c.warning)
            EXPECT_NE(printed.find(c.warning), std::string::npos) << printed;
        else
            EXPECT_EQ(printed.find("input frequency"), std::string::npos) << printed;
    }
    data->OmegaListInUse = data->OmegaList;
    data->SmallSignalMode = 0;
}

// With V_c = a + jb and h = |V_c|^2, phase noise is B (C00 + C11 - o) / 4h
// and AM noise B (C00 + C11 + o) / 2h, o = 2 Re(C10 e^(j 2 phi)).
TEST(PhaseNoise, SidebandCorrelationToPhaseAndAmNoise)
{
    const double sigma = 1e-16, B = 10.0;
    double pm = 0, am = 0;
    cplx white[2][2] = {{sigma, 0.0}, {0.0, sigma}};
    raw_vmat_to_phase_noise(1.0, white, B, &pm, &am);
    EXPECT_NEAR(pm, 10 * std::log10(B * sigma / 2), 1e-12);
    EXPECT_NEAR(am, 10 * std::log10(B * sigma), 1e-12);

    // Sidebands correlated as pure amplitude modulation of a carrier at
    // phase phi: no phase noise, AM 2 B sigma / h.
    const cplx vc = std::polar(2.0, 0.3);
    const double h = std::norm(vc);
    cplx am_only[2][2] = {{sigma, 0.0}, {sigma * std::polar(1.0, -0.6), sigma}};
    raw_vmat_to_phase_noise(vc, am_only, B, &pm, &am);
    EXPECT_EQ(pm, -300.0);
    EXPECT_NEAR(am, 10 * std::log10(2 * B * sigma / h), 1e-9);

    // A zero carrier has no phase to modulate.
    raw_vmat_to_phase_noise(0.0, white, B, &pm, &am);
    EXPECT_EQ(pm, -300.0);
    EXPECT_EQ(am, -300.0);
}

TEST(IntegratedNoise, InterpolationAndBandPower)
{
    // Linear across zero offset, a power law on one side of it.
    EXPECT_DOUBLE_EQ(noiseInterpolate(-1.0, 2.0, 1.0, 4.0, 0.5), 3.5);
    EXPECT_NEAR(noiseInterpolate(1.0, 1.0, 2.0, 0.25, 4.0), 1.0 / 16.0, 1e-15);
    EXPECT_NEAR(noiseInterpolate(-2.0, 0.25, -1.0, 1.0, -0.5), 4.0, 1e-14);

    // A flat density of 2 per sqrt(Hz) over a band inside the sweep: 4 B.
    std::vector<double> x{-10, -5, 0, 5, 10}, flat(5, 2.0);
    EXPECT_NEAR(integrate_noise_power(x, flat, 10.0), 40.0, 1e-12);
    EXPECT_NEAR(integrate_noise_power(x, flat, 7.0), 28.0, 1e-12); // both ends interpolated

    // y = |x| at offsets +-1, +-2 over a band of 8: both ends extrapolated
    // by the power law (y = 4 at +-4), then the trapezoid of y^2 over
    // -4, -2, -1, 1, 2, 4: 2*10 + 2.5 + 2 + 2.5 + 2*10.
    std::vector<double> xs{-2, -1, 1, 2}, ys{2, 1, 1, 2};
    EXPECT_NEAR(integrate_noise_power(xs, ys, 8.0), 47.0, 1e-12);
}

} // namespace
