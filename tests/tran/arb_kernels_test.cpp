// Kernels of rational models against the long division done by hand, and
// the completion of a device's convolution settings.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tran/arbconv.h"
#include "tran/tran.h"

namespace {

using cplx = std::complex<double>;

// The kernel of a one-port N/D (highest power first).
Waveform *one_port_kernel(std::vector<cplx> numerator, std::vector<cplx> denominator, double delay = 0.0)
{
    ArbConv *arb = CreateArbConv(kArbLaplace, 1, false);
    arb->numerators[0] = PolyFromCoeffs(numerator, false);
    arb->denominator = PolyFromCoeffs(denominator, false);
    if (delay != 0.0)
        arb->delays = {delay};
    Tran2Data tran{};
    std::vector<Waveform *> kernels = ImpArbConv(arb, 1, false, &tran);
    FreeArbConv(&arb);
    EXPECT_EQ(kernels.size(), 2u);
    EXPECT_EQ(kernels[1], nullptr); // no denominator kernel in s
    return kernels.empty() ? nullptr : kernels[0];
}

TEST(RationalKernels, LongDivisionIntoControllerForm)
{
    struct Case {
        const char *what;
        std::vector<cplx> numerator, denominator;
        std::vector<double> values; // denominator, q0, remainder, time scale
        double derivative_term;
    } cases[] = {
        {"1/(s + 1)", {1.0}, {1.0, 1.0}, {1, 1, 0, 1, 1}, 0.0},
        {"(s + 2)/(s + 1)", {1.0, 2.0}, {1.0, 1.0}, {1, 1, 1, 1, 1}, 0.0},
        {"s^2/(s + 1) = s - 1 + 1/(s + 1)", {1.0, 0.0, 0.0}, {1.0, 1.0}, {1, 1, -1, 1, 1}, 1.0},
        // Normalised by w0 = 10: 0.1/(u + 1) in u = s/10.
        {"1/(s + 10)", {1.0}, {1.0, 10.0}, {1, 1, 0, 0.1, 10}, 0.0},
        // 10 s/(s + 10) = 10 u/(u + 1) = 10 - 10/(u + 1).
        {"10 s/(s + 10)", {10.0, 0.0}, {1.0, 10.0}, {1, 1, 10, -10, 10}, 0.0},
        // A constant denominator: s + 3 is a direct term 3 and a derivative term 1.
        {"s + 3", {1.0, 3.0}, {1.0}, {1, 3, 1}, 1.0},
    };
    for (const Case &c : cases) {
        Waveform *k = one_port_kernel(c.numerator, c.denominator);
        ASSERT_NE(k, nullptr) << c.what;
        EXPECT_EQ(k->kind, 3) << c.what;
        ASSERT_EQ(2 * k->count + 1, (int)c.values.size()) << c.what;
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(k->values[i], c.values[i], 1e-14) << c.what << " value " << i;
        EXPECT_NEAR(k->derivative_term, c.derivative_term, 1e-15) << c.what;
        waveform_close(k);
    }
    Waveform *delayed = one_port_kernel({1.0}, {1.0, 1.0}, 2e-9);
    EXPECT_EQ(delayed->tbound, 2e-9);
    waveform_close(delayed);
}

// The kernel of a/(s + a) stepped by its controller follows 1 - e^(-a t).
TEST(RationalKernels, FirstOrderStepResponse)
{
    const double a = 1e6, dt = 1e-8;
    Waveform *k = one_port_kernel({a}, {1.0, a});
    ASSERT_NE(k, nullptr);
    Waveform *history = waveform_open(0, 16);
    ConvolveData data{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1};
    data.x_new = 0.0;
    waveform_canonic_controller(k, &data, history, 1); // zero initial states
    double y = 0.0;
    for (int step = 1; step <= 300; ++step) {
        data.t_old = (step - 1) * dt;
        data.t_new = step * dt;
        data.x_old = step == 1 ? 0.0 : 1.0;
        data.x_new = 0.0;
        double y0 = waveform_canonic_controller(k, &data, history, 0);
        y = y0 + data.derivative * 1.0;
        data.x_new = 1.0;
        waveform_canonic_controller(k, &data, history, 1);
    }
    // In u = s/a the trapezoidal rule over h2 = a dt/2, with the input ramping
    // from 0 to 1 over the first step, gives y_k = 1 - (1 - z1) r^(k-1) with
    // z1 = h2/(1 + h2) and r = (1 - h2)/(1 + h2).
    const double h2 = a * dt / 2, r = (1 - h2) / (1 + h2), z1 = h2 / (1 + h2);
    EXPECT_NEAR(y, 1 - (1 - z1) * std::pow(r, 299), 1e-12);
    EXPECT_NEAR(y, 1 - std::exp(-a * 300 * dt), 5e-4);
    waveform_close(k);
    waveform_close(history);
}

TEST(RationalKernels, TapsOfADelayOperatorPolynomial)
{
    // 1 + 0.5 z^-1 with T = 1 ns and a delay of 0.5 ns: taps at 0.5 and 1.5 ns;
    // the response at zero frequency is their sum.
    ArbConv *arb = CreateArbConv(kArbZDomain, 1, false);
    arb->numerators[0] = PolyFromCoeffs({1.0, 0.5}, false);
    arb->denominator.count = 0;
    arb->time_step = 1e-9;
    arb->delays = {0.5e-9};
    Tran2Data tran{};
    std::vector<Waveform *> kernels = ImpArbConv(arb, 1, false, &tran);
    ASSERT_EQ(kernels.size(), 2u);
    Waveform *taps = kernels[0];
    EXPECT_EQ(taps->kind, 1);
    ASSERT_EQ(taps->count, 2);
    EXPECT_EQ(taps->values[0], 1.0);
    EXPECT_EQ(taps->values[1], 0.5);
    EXPECT_NEAR(taps->times[0], 0.5e-9, 1e-24);
    EXPECT_NEAR(taps->times[1], 1.5e-9, 1e-24);
    EXPECT_NEAR(taps->delay, 3e-9, 1e-24);
    EXPECT_EQ(taps->constant, 1.5);
    EXPECT_EQ(kernels[1]->count, 0); // the empty denominator
    // A line set has no kernels.
    arb->kind = kArbLineSet;
    EXPECT_TRUE(ImpArbConv(arb, 1, false, &tran).empty());
    for (Waveform *w : kernels)
        waveform_close(w);
    FreeArbConv(&arb);
}

TEST(RationalKernels, SettingsCompletedFromTheAnalysis)
{
    Tran2Data tran{};
    tran.ImpMode = 2;
    tran.ImpNoncausalLength = 3;
    tran.ImpMaxPts = 512;
    tran.ImpWindow = 1;
    tran.ImpRelTrunc = 1e-3;
    tran.ImpAbsTrunc = 1e-6;
    ConvControlParms *none = nullptr;
    TRAN_SetUpImpParms(&none, &tran);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->max_frequency, 0.0);
    EXPECT_EQ(none->frequency_step, -1.0);
    EXPECT_EQ(none->mode, 2);
    EXPECT_EQ(none->noncausal_length, 3);
    EXPECT_EQ(none->max_points, 512);
    EXPECT_EQ(none->window, 1);
    EXPECT_EQ(none->relative_truncation, 1e-3);
    EXPECT_EQ(none->absolute_truncation, 1e-6);
    // A given setting stays.
    ModifyConvControl(&none, 64, 104);
    ModifyConvControl(&none, 5e9, 102);
    TRAN_SetUpImpParms(&none, &tran);
    EXPECT_EQ(none->max_points, 64);
    EXPECT_EQ(none->max_frequency, 5e9);
    FreeConvControlParms(&none);
}

} // namespace
