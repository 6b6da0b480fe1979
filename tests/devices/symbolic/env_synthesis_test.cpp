// The causal half of a sampled envelope impulse response: how many taps of
// the transform are delays from 0 on, and their window weights; and the
// records of a rational form in s, built without sampling it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <complex>
#include <vector>

#include "devices/symbolic/env_impulse.h"
#include "devices/symbolic/env_synthesis.h"
#include "tran/arbconv.h"
#include "utils/records.h"

// The sizes of 1 ns steps with a 1 MHz delta (1001 two-sided taps over 1025
// points) keep delays 0 .. 500 steps; a list longer than half the transform
// keeps the positive-time half only (the rest are negative delays).
TEST(EnvSynthesis, CausalTapsAreThePositiveTimeHalf)
{
    EXPECT_EQ(env_causal_taps(1001, 1025), 501);
    EXPECT_EQ(env_causal_taps(101, 129), 51);
    EXPECT_EQ(env_causal_taps(65535, 65537), 32768);
    EXPECT_EQ(env_causal_taps(2, 3), 1);
}

// The weights are the right half of the Hanning window over the two-sided
// list of 2 L - 1 taps centred on delay 0; other windows weigh nothing.
TEST(EnvSynthesis, TapWeightsAreTheRightHalfOfTheTwoSidedWindow)
{
    for (int causal : {1, 3, 51}) {
        const int count = 2 * causal - 1;
        std::vector<EnvTap> ones((size_t)count, EnvTap(1.0));
        WindowComplexVector(ones.data(), count, 1);
        for (int j = 0; j < causal; ++j) {
            EXPECT_NEAR(env_tap_weight(j, causal, 1), ones[(size_t)(causal - 1 + j)].real(), 1e-15);
            EXPECT_EQ(env_tap_weight(j, causal, 0), 1.0);
        }
    }
    EXPECT_EQ(env_tap_weight(0, 51, 1), 1.0);
}

namespace {

// A callback that fails: a form built from its polynomials never asks it.
int refuse(void *, double, std::complex<double> *) { return 5; }

// The envelope response of a controller record at envelope frequency d:
// Direct + Charge j d + n(x) / den(x) at x = j d / Scale, highest power first.
std::complex<double> controller_response(const EnvModelRecord &r, double d)
{
    using cplx = std::complex<double>;
    const cplx x(0.0, d / r.Scale);
    cplx y = r.Direct + r.Charge * cplx(0.0, d);
    if (r.DenominatorCount >= 2) {
        cplx num = 0.0, den = 0.0;
        for (int i = 0; i < r.DenominatorCount - 1; ++i)
            num = num * x + r.Samples[i];
        for (int i = 0; i < r.DenominatorCount; ++i)
            den = den * x + r.Denominator[i];
        y += num / den;
    }
    return y;
}

} // namespace

// Y(s) = (0.02 + 0.01j + 3e-12 s) / (1 + 1e-9 s) over a list holding DC, a
// carrier w and its negative: each position's record answers, at envelope
// frequency d, the form at the signed frequency w_k + d (the conjugate of
// the value at -(w_k + d) where the list holds -w), and the device's
// callback is never asked.
TEST(EnvSynthesis, RationalFormInSBecomesItsRecordsAtEveryCarrier)
{
    using cplx = std::complex<double>;
    CircuitData *saved = gCircuit;
    CircuitData *data = static_cast<CircuitData *>(std::calloc(1, sizeof(CircuitData)));
    gCircuit = data;
    const double w = 2.0 * M_PI * 1e8;
    std::vector<double> omegas = {0.0, w, -w};
    data->OmegaList = omegas.data();
    data->NumFreqs = data->NumLargeSignalFreqs = 3;
    EnvelopeRecord env{};
    env.h = 1e-11;
    env.synthesis.run = 1;
    data->EnvelopeRecord = &env;

    ArbConv arb;
    arb.numerators.push_back(PolyFromCoeffs({3e-12, cplx(0.02, 0.01)}, true));
    arb.denominator = PolyFromCoeffs({1e-9, 1.0}, false);
    ASSERT_TRUE(env_rational_direct(&arb));
    EnvSynthesisRequest request = env_synthesis_request(refuse, nullptr, "y1", 1, true, nullptr);
    request.rational = &arb;
    EnvDeviceModel model;
    ASSERT_EQ(EnvModelSyn(request, &model), 0);
    EXPECT_EQ(model.records, 3);
    EXPECT_TRUE(env_model_active(model));
    auto Y = [&](double omega) {
        const cplx s(0.0, omega);
        return (cplx(0.02, 0.01) + 3e-12 * s) / (1.0 + 1e-9 * s);
    };
    for (int k = 0; k < 3; ++k)
        for (double d : {0.0, 2e8, -5e8, 3e9}) {
            SCOPED_TRACE(k);
            ASSERT_NE(model.heads[(size_t)k], nullptr);
            const double f = omegas[(size_t)k] + d;
            const cplx expected = omegas[(size_t)k] < 0 ? std::conj(Y(-f)) : Y(f);
            const cplx got = controller_response(*model.heads[(size_t)k], d);
            EXPECT_NEAR(std::abs(got - expected), 0.0, 1e-12 * std::abs(expected)) << d;
        }

    // A form with a delay, a frequency shift or the inverse map is sampled.
    arb.delays = {1e-9};
    EXPECT_FALSE(env_rational_direct(&arb));
    arb.delays.clear();
    arb.frequency_shift = 1e9;
    EXPECT_FALSE(env_rational_direct(&arb));
    arb.frequency_shift = 0.0;
    arb.kind = kArbZDomain;
    EXPECT_FALSE(env_rational_direct(&arb));

    data->EnvelopeRecord = nullptr;
    gCircuit = saved;
    std::free(data);
}
