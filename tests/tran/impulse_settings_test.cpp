// The per-device checks of the convolution settings: every setting that
// cannot be used is replaced, with a "COMPONENT : " warning naming the device.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "tran/arbconv.h"
#include "tran/tran.h"
#include "message_circuit.h"
#include "utils/utils.h"

namespace {

class ImpulseSettings : public ::testing::Test {
protected:
    MessageCircuit messages;
    Tran2Data tran{};

    void SetUp() override
    {
        messages.open();
        tran.ImpMode = 1;
        tran.ImpWindow = 0;
        tran.ImpMaxPts = 1024;
        tran.ImpNoncausalLength = 0;
        tran.MaxTimeStep = 1e-9;
    }
    void TearDown() override { messages.close(); }

    // The warnings of one check, and its record.
    std::string check(ImpSynData *data, int mode, int noncausal, double fm, double df, int max_points, int window)
    {
        ::testing::internal::CaptureStdout();
        FlushWarningMessages();
        ImpSynSet(data, "x1.y1", &tran, mode, noncausal, fm, df, max_points, window, 1e-3, 1e-6);
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(ImpulseSettings, CorrectionsWarnWithTheComponent)
{
    struct Case {
        const char *what;
        int mode, noncausal;
        double fm, df;
        int window;
        const char *warning;
        int mode_used, noncausal_used, window_used, sampling_absent;
    } cases[] = {
        {"valid", 2, 4, 1e9, 1e7, 1, nullptr, 2, 4, 1, 0},
        {"mode 3", 3, 0, 1e9, 1e7, 0, "ImpMode = 3 is not a valid choice.", 1, 0, 0, 0},
        {"odd length", 1, 5, 1e9, 1e7, 0, "ImpNoncausalLength = 5 will be set to 6 for the simulation", 1, 6, 0, 0},
        {"window 2", 1, 0, 1e9, 1e7, 2, "ImpWindow = 2 is not a valid choice.", 1, 0, 0, 0},
        {"step above the maximum", 1, 0, 1e6, 1e7, 0,
         "Sampling Frequency (ImpDeltaFreq) 1e+07 is greater than the Maximum Frequency", 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        ImpSynData *data = ImpSynInit(&tran);
        std::string shown = check(data, c.mode, c.noncausal, c.fm, c.df, 1024, c.window);
        if (c.warning) {
            EXPECT_NE(shown.find("COMPONENT : x1.y1"), std::string::npos) << c.what << "\n" << shown;
            EXPECT_NE(shown.find(c.warning), std::string::npos) << c.what << "\n" << shown;
        } else
            EXPECT_EQ(shown.find("COMPONENT"), std::string::npos) << c.what << "\n" << shown;
        EXPECT_EQ(data->mode, c.mode_used) << c.what;
        EXPECT_EQ(data->noncausal_length, c.noncausal_used) << c.what;
        EXPECT_EQ(data->window, c.window_used) << c.what;
        EXPECT_EQ(data->sampling_absent, c.sampling_absent) << c.what;
        EXPECT_EQ(ImpSynClose(data), 1);
    }
    EXPECT_EQ(ImpSynClose(nullptr), 0);
}

TEST_F(ImpulseSettings, FixedSamplingSizesTheTransform)
{
    // 1 GHz in steps of 10 MHz: 100 points, N = 200.
    ImpSynData *data = ImpSynInit(&tran);
    check(data, 1, 0, 1e9, 1e7, 1024, 0);
    EXPECT_EQ(data->fft_size, 200);
    EXPECT_EQ(data->points, 101);
    EXPECT_EQ(data->max_frequency, 1e9);
    EXPECT_EQ(data->max_frequency_given, 1);
    // 1 GHz in steps of 1 MHz: 1000 steps become the power of two 1024, more
    // than ImpMaxPts/2, so the order is cut to 512 with a warning.
    std::string shown = check(data, 1, 0, 1e9, 1e6, 1024, 0);
    EXPECT_NE(shown.find("yields an impulse response order which is greater than ImpMaxPts 1024"), std::string::npos)
        << shown;
    EXPECT_EQ(data->fft_size, 1024);
    EXPECT_EQ(data->points, 513);
    // Without a maximum frequency or a source bandwidth: 1/(2 MaxTimeStep).
    shown = check(data, 1, 0, 0.0, 0.0, 1024, 0);
    EXPECT_NE(shown.find("In component `x1.y1', ImpMaxFreq being set to 5e+08."), std::string::npos) << shown;
    EXPECT_EQ(data->sampling_absent, 1);
    EXPECT_EQ(data->fft_size, 4);
    ImpSynClose(data);
}

// Synthetic devices: a constant, a pure delay of 1 ns and a one-pole
// low-pass with its corner at 100 MHz.
int constant_device(double, std::complex<double> *out, void *, int)
{
    if (out)
        out[0] = 0.3;
    return 1;
}
int delay_device(double f, std::complex<double> *out, void *, int)
{
    if (out)
        out[0] = std::polar(1.0, -6.283185307179586 * f * 1e-9);
    return 1;
}
int low_pass_device(double f, std::complex<double> *out, void *, int)
{
    if (out)
        out[0] = 1.0 / std::complex<double>(1.0, f / 1e8);
    return 1;
}

TEST_F(ImpulseSettings, SynthesisOfSyntheticResponses)
{
    ConvControlParms settings{};
    settings.max_frequency = 5e9; // impulses 0.1 ns apart
    settings.frequency_step = 5e9 / 512;
    settings.max_points = 4096;
    settings.mode = 1;
    settings.relative_truncation = 1e-6;
    settings.absolute_truncation = 1e-12;
    tran.ImpMaxPts = 4096;
    ::testing::internal::CaptureStdout();
    std::vector<Waveform *> constant = ImpSynArb(constant_device, nullptr, "x1", 1, &tran, &settings);
    std::vector<Waveform *> delay = ImpSynArb(delay_device, nullptr, "x2", 1, &tran, &settings);
    std::vector<Waveform *> low_pass = ImpSynArb(low_pass_device, nullptr, "x3", 1, &tran, &settings);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(constant.size(), 1u);
    EXPECT_EQ(constant[0]->count, 1);
    EXPECT_EQ(constant[0]->values[0], 0.3);
    EXPECT_EQ(constant[0]->constant, 0.3);
    // The delay is ten impulse spacings: one impulse of weight 1 at 1 ns.
    ASSERT_EQ(delay.size(), 1u);
    ASSERT_EQ(delay[0]->count, 11);
    for (int m = 0; m < 11; ++m)
        EXPECT_NEAR(delay[0]->values[m], m == 10 ? 1.0 : 0.0, 1e-12) << m;
    EXPECT_NEAR(delay[0]->times[10], 1e-9, 1e-21);
    // The low-pass: impulses dt/tau e^(-t/tau) with tau = 1/(2 pi 100 MHz),
    // summing to the gain at zero frequency. The spectrum is cut at 50 times
    // the corner, which leaves errors of a few per cent in the first impulses
    // and of a few parts in a thousand in the causal sum.
    ASSERT_EQ(low_pass.size(), 1u);
    const double tau = 1 / (6.283185307179586 * 1e8), dt = 1e-10;
    double sum = 0.0;
    for (int m = 0; m < low_pass[0]->count; ++m)
        sum += low_pass[0]->values[m];
    EXPECT_NEAR(sum, 1.0, 5e-3);
    EXPECT_EQ(low_pass[0]->constant, 1.0);
    for (int m : {5, 10, 20})
        EXPECT_NEAR(low_pass[0]->values[m], dt / tau * std::exp(-m * dt / tau), 0.04 * dt / tau) << m;
    for (auto *set : {&constant, &delay, &low_pass})
        for (Waveform *w : *set)
            waveform_close(w);
    EXPECT_EQ(tran.imp_synthesized, 1);
    EXPECT_NEAR(tran.imp_first_step, dt, 1e-22);
}

} // namespace
