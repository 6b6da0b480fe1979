// Adaptive impulse-response synthesis against responses whose impulse
// responses are known in closed form: the response cache, the aliasing and
// causality checks, reduction, FIRs, the capacitive split and the kernels made.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "tran/arbconv.h"
#include "tran/impulse_synthesis.h"
#include "tran/tran.h"
#include "message_circuit.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;

class AdaptiveSampling : public ::testing::Test {
protected:
    MessageCircuit messages;
    Tran2Data tran{};
    ImpSynData data{};

    void SetUp() override
    {
        messages.open();
        tran.ImpMode = 1;
        tran.ImpWindow = 1;
        tran.ImpMaxPts = 4096;
        tran.ImpNoncausalLength = 32;
        tran.MaxTimeStep = 1e-9;
        tran.StopTime = 1e-6;
        tran.elimreltol = 1e-4;
        data.relative_truncation = 1e-4;
        data.absolute_truncation = 1e-7;
        data.max_points = 4096;
        data.mode = 1;
    }
    void TearDown() override { messages.close(); }

    ConvControlParms settings(double fm, double df, int mode = 1, int length = 32, int window = 1)
    {
        ConvControlParms s{};
        s.max_frequency = fm;
        s.frequency_step = df;
        s.max_points = 4096;
        s.mode = mode;
        s.noncausal_length = length;
        s.window = window;
        s.relative_truncation = 1e-4;
        s.absolute_truncation = 1e-7;
        return s;
    }

    std::vector<Waveform *> synthesise(ImpRespCallback device, int n, const ConvControlParms &s, int options,
                                       std::string *shown = nullptr)
    {
        ::testing::internal::CaptureStdout();
        std::vector<Waveform *> responses = ImpSynArb(device, nullptr, "x1.y1", n, &tran, &s, options);
        FlushWarningMessages();
        std::fflush(stdout);
        std::string text = ::testing::internal::GetCapturedStdout();
        if (shown)
            *shown = text;
        return responses;
    }
};

void close_all(std::vector<Waveform *> &responses)
{
    for (Waveform *w : responses)
        waveform_close(w);
    responses.clear();
}

int calls = 0;

// 1 mS in parallel with 2 pF, and the same capacitor alone.
constexpr double kG = 1e-3, kC = 2e-12;
int parallel_rc(double f, cplx *out, void *, int)
{
    if (out) {
        ++calls;
        out[0] = cplx(kG, 2 * M_PI * f * kC);
        out[1] = cplx(0.0, 2 * M_PI * f * kC);
    }
    return 1;
}

// A one-pole low-pass with its corner at 10 MHz, and a gain of zero.
constexpr double kCorner = 1e7;
int low_pass(double f, cplx *out, void *, int)
{
    if (out) {
        out[0] = 1.0 / cplx(1.0, f / kCorner);
        out[1] = 0.0;
    }
    return 1;
}

// A real response falling like a Gaussian: zero phase, so its impulse
// response is symmetric about time 0.
int gaussian(double f, cplx *out, void *, int)
{
    if (out)
        out[0] = std::exp(-std::pow(f / 1e8, 2));
    return 1;
}

TEST_F(AdaptiveSampling, TheCacheAsksTheDeviceOncePerFrequency)
{
    ImpSynRun run;
    data.count = 2;
    run.data = &data;
    run.callback = parallel_rc;
    calls = 0;
    EXPECT_EQ(GetRespAtF(run, 0, 1e9), cplx(kG, 2 * M_PI * 1e9 * kC));
    EXPECT_EQ(GetRespAtF(run, 1, 1e9), cplx(0.0, 2 * M_PI * 1e9 * kC));
    EXPECT_EQ(GetRespAtF(run, 0, 1e9), cplx(kG, 2 * M_PI * 1e9 * kC));
    EXPECT_EQ(calls, 1);
    // Both terms 0: the device's response; a capacitive term takes off
    // j 2 pi f C, a fractional delay d multiplies by e^(-j 2 pi f d).
    SysResp record;
    EXPECT_EQ(GetAdjustedRespAtF(run, 0, 1e9, record), cplx(kG, 2 * M_PI * 1e9 * kC));
    record.capacitance = kC;
    EXPECT_NEAR(std::abs(GetAdjustedRespAtF(run, 0, 1e9, record) - kG), 0.0, 1e-18);
    record.fractional_delay = 0.25e-9;
    EXPECT_NEAR(std::abs(GetAdjustedRespAtF(run, 0, 1e9, record) - cplx(0.0, -kG)), 0.0, 1e-17);
    EXPECT_EQ(calls, 1);
}

TEST_F(AdaptiveSampling, AliasingCheckComparesDoubledPeriods)
{
    // n = 4 against m = 8: the first n/2 + 1 samples agree, the doubled
    // period is empty in its middle and its negative times repeat the
    // first's.
    const double first[4] = {1.0, 0.5, 0.25, 0.1};
    const double good[8] = {1.0, 0.5, 0.25, 0, 0, 0, 0, 0.1};
    const double folded[8] = {1.0, 0.5, 0.25, 0, 0.3, 0, 0, 0.1};
    EXPECT_EQ(HillVallCheck(data, first, good, 4, 8), 0);
    EXPECT_EQ(HillVallCheck(data, first, folded, 4, 8), 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(HillVallCheck(data, first, good, 4, 7), 1);
    EXPECT_EQ(HillVallCheck(data, nullptr, good, 4, 8), 1);
    std::string shown = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(shown.find("HillVallCheck works only for doubled impulses"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Null arrays in HillVallCheck"), std::string::npos) << shown;
}

TEST_F(AdaptiveSampling, CausalityAndReductionByHand)
{
    // N = 8: causal part samples 0..4, middle 5..6, tail 7.
    SysResp record;
    record.n = 8;
    record.max_frequency = 1e9;
    record.samples = {0.5, 1.0, 0.25, 1e-9, 0.0, 0.0, 0.04, 0.01};
    ASSERT_EQ(CausalityCheck(data, record), 2);
    const double total = 0.5 + 1.0 + 0.25 + 1e-9 + 0.05;
    EXPECT_NEAR(record.magnitude, total, 1e-15);
    EXPECT_NEAR(record.tail_ratio, 0.05 / total, 1e-15);
    EXPECT_NEAR(record.middle_ratio, 0.04 / total, 1e-15);
    // Reduction: samples 7 .. 5 (the negative times -1 .. -3) join samples
    // 0 and 1 with their sum W = 0.05 and first moment M = -0.09 kept
    // (W - M at 0, M at 1); the small end of the causal part (sample 3,
    // within 1e-7 + 1e-4 of the causal sum) joins the largest sample, 1.
    ImpReduce(data, record);
    const std::vector<double> expected = {0.5 + 0.14, 1.0 - 0.09 + 1e-9, 0.25, 0, 0, 0, 0, 0};
    double sum = 0, moment = 0;
    for (int k = 0; k < 8; ++k) {
        EXPECT_NEAR(record.samples[(size_t)k], expected[(size_t)k], 1e-15) << k;
        sum += record.samples[(size_t)k];
        moment += k * record.samples[(size_t)k];
    }
    EXPECT_NEAR(sum, 0.5 + 1.0 + 0.25 + 1e-9 + 0.05, 1e-15);
    EXPECT_NEAR(moment, 1.0 + 0.5 + 3e-9 - 0.09 - 2e-9, 1e-15); // sample 3 moved to 1
    EXPECT_EQ(record.all_zero, 0);
    // A tail whose moment two samples could keep only with weights beyond
    // the causal part's (0.3 at -3 against 1.1) joins the largest sample.
    record.samples = {0.1, 1.0, 0, 0, 0, 0.3, 0, 0};
    ImpReduce(data, record);
    const std::vector<double> whole = {0.1, 1.3, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR(record.samples[(size_t)k], whole[(size_t)k], 1e-15) << k;
    // A purely causal response passes.
    record.samples = {0.5, 1.0, 0.25, 0, 0, 0, 0, 0};
    EXPECT_EQ(CausalityCheck(data, record), 1);
    EXPECT_EQ(record.tail_ratio, 0.0);
}

TEST_F(AdaptiveSampling, KernelsOfBothConvolutionModes)
{
    // Samples at 1/(2 fm) = 0.5 ns: impulses of weight h_l, or the
    // piecewise-linear response x h_l with a zero point on each side.
    SysResp record;
    record.n = 8;
    record.max_frequency = 1e9;
    record.samples = {0, 0, 0.2, 0.6, 0, 0, 0, 0};
    record.dc = 0.8;
    Waveform *impulses = AssignImpResp(data, record);
    ASSERT_EQ(impulses->kind, 1);
    ASSERT_EQ(impulses->count, 4);
    EXPECT_DOUBLE_EQ(impulses->times[3], 1.5e-9);
    EXPECT_EQ(impulses->values[2], 0.2);
    EXPECT_EQ(impulses->values[3], 0.6);
    EXPECT_EQ(impulses->constant, 0.8);
    record.mode = 2;
    Waveform *linear = AssignImpResp(data, record);
    ASSERT_EQ(linear->kind, 2);
    ASSERT_EQ(linear->count, 4);
    const double times[4] = {0.5e-9, 1e-9, 1.5e-9, 2e-9}, values[4] = {0, 2e9 * 0.2, 2e9 * 0.6, 0};
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(linear->times[k], times[k]) << k;
        EXPECT_DOUBLE_EQ(linear->values[k], values[k]) << k;
    }
    EXPECT_DOUBLE_EQ(linear->tbound, 2e-9);
    // Its area is the sum of the impulses.
    double area = 0.0;
    waveform_total_area(&area, linear);
    EXPECT_NEAR(area, 0.8, 1e-15);
    waveform_close(impulses);
    waveform_close(linear);
}

TEST_F(AdaptiveSampling, CapacitiveTermIsSplitOff)
{
    // Y = G + j w C and Y = j w C: the capacitance becomes the kernel's
    // derivative term, what remains is the impulse G at time 0 (and nothing).
    for (const ConvControlParms &s : {settings(0, 0), settings(5e9, 5e9 / 256)}) {
        std::vector<Waveform *> responses = synthesise(parallel_rc, 2, s, kImpAllowCapacitance);
        ASSERT_EQ(responses.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const Waveform *w = responses[(size_t)i];
            ASSERT_EQ(w->kind, 1) << i;
            EXPECT_NEAR(w->derivative_term, kC, 1e-12 * kC) << i;
            ASSERT_EQ(w->count, 1) << i;
            EXPECT_EQ(w->times[0], 0.0);
            EXPECT_NEAR(w->values[0], i == 0 ? kG : 0.0, 1e-12 * kG) << i;
            EXPECT_NEAR(w->constant, i == 0 ? kG : 0.0, 1e-15) << i;
        }
        close_all(responses);
    }
}

TEST_F(AdaptiveSampling, AdaptiveLowPassAndZeroResponse)
{
    // Without ImpMaxFreq and ImpDeltaFreq: fm = 1/(2 MaxTimeStep) = 500 MHz
    // and the period doubles until the exponential has died away in it. The
    // impulses follow dt/tau e^(-t/tau) (tau = 1/(2 pi 10 MHz), 1 ns apart)
    // and sum to the gain at 0 Hz (the spectrum cut at 50 times the corner
    // leaves errors of a few per cent in the first impulses); a response of
    // zero is one zero impulse.
    std::string shown;
    std::vector<Waveform *> responses = synthesise(low_pass, 2, settings(0, 0), 0, &shown);
    EXPECT_NE(shown.find("COMPONENT : x1.y1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("using adaptive sampling"), std::string::npos) << shown;
    ASSERT_EQ(responses.size(), 2u);
    const Waveform *w = responses[0];
    const double tau = 1 / (2 * M_PI * kCorner), dt = 1e-9;
    ASSERT_EQ(w->kind, 1);
    EXPECT_GT(w->times[w->count - 1], 5 * tau);
    double sum = 0.0;
    for (int m = 0; m < w->count; ++m)
        sum += w->values[m];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    for (int m : {5, 20, 50})
        EXPECT_NEAR(w->values[m], dt / tau * std::exp(-m * dt / tau), 0.04 * dt / tau) << m;
    EXPECT_EQ(responses[1]->count, 1);
    EXPECT_EQ(responses[1]->values[0], 0.0);
    EXPECT_NEAR(tran.imp_first_step, dt, 1e-21);
    // A second run makes the same responses to the last bit.
    std::vector<Waveform *> again = synthesise(low_pass, 2, settings(0, 0), 0);
    ASSERT_EQ(again[0]->count, w->count);
    for (int m = 0; m < w->count; ++m)
        EXPECT_EQ(again[0]->values[m], w->values[m]) << m;
    close_all(again);
    close_all(responses);
}

TEST_F(AdaptiveSampling, NonCausalResponseBecomesACentredFir)
{
    // A zero-phase response: a FIR of ImpNoncausalLength L samples, delayed
    // by f = L/2 - 1 samples so that its peak (time 0) sits f places after
    // the start, and Hanning-windowed.
    for (int length : {16, 32}) {
        ConvControlParms s = settings(1e9, 1e9 / 512, 1, length, 1);
        std::vector<Waveform *> responses = synthesise(gaussian, 1, s, 0);
        ASSERT_EQ(responses.size(), 1u);
        const Waveform *w = responses[0];
        const int shift = length / 2 - 1;
        ASSERT_EQ(w->kind, 1);
        ASSERT_GT(w->count, shift);
        int largest = 0;
        for (int m = 1; m < w->count; ++m)
            if (std::fabs(w->values[m]) > std::fabs(w->values[largest]))
                largest = m;
        EXPECT_EQ(largest, shift) << length;
        EXPECT_DOUBLE_EQ(w->delay, shift / 2e9) << length;
        // The peak sample: the unwindowed one is the spectrum's mean,
        // sqrt(pi) 1e8/(2 fm) for a Gaussian well inside the band, and the
        // window weighs it by (cos(2 pi (f - g)/L) + 1)/2 with g = (L - 1)/2.
        const double window = (std::cos(2 * M_PI * (shift - (length - 1) / 2) / length) + 1) / 2;
        EXPECT_NEAR(w->values[shift], std::sqrt(M_PI) * 1e8 / 2e9 * window, 1e-3) << length;
        close_all(responses);
    }
}

TEST_F(AdaptiveSampling, ContinuousModeKeepsTheAreaOfTheGain)
{
    // ImpMode 2: a piecewise-linear low-pass whose area, after compression,
    // is the gain at 0 Hz.
    std::vector<Waveform *> responses = synthesise(low_pass, 2, settings(0, 0, 2), 0);
    ASSERT_EQ(responses.size(), 2u);
    const Waveform *w = responses[0];
    ASSERT_EQ(w->kind, 2);
    double area = 0.0;
    ASSERT_EQ(waveform_total_area(&area, w), 1);
    EXPECT_NEAR(area, 1.0, 1e-12);
    // Near 5 tau it is the exponential 1/tau e^(-t/tau); the band limit rings
    // at the sampling's Nyquist frequency (adjacent samples alternate about
    // it), so two neighbours are averaged.
    const double tau = 1 / (2 * M_PI * kCorner);
    bool checked = false;
    for (int k = 1; k + 2 < w->count && !checked; ++k)
        if (w->times[k] >= 5 * tau) {
            const double middle = (w->times[k] + w->times[k + 1]) / 2;
            EXPECT_NEAR((w->values[k] + w->values[k + 1]) / 2, std::exp(-middle / tau) / tau,
                        0.05 * std::exp(-5.0) / tau);
            checked = true;
        }
    EXPECT_TRUE(checked);
    close_all(responses);
}

} // namespace

// A symmetric two-port whose mirrored entries the kind's symmetry map
// names: y11 = y22 a 10 MHz low-pass, y12 = y21 half a 100 MHz one. The
// entries the map points away from are NaN, so reading them shows.
int mirrored_calls = 0, distinct_calls = 0;
int mirrored_pair(double f, cplx *out, void *, int)
{
    if (out) {
        ++mirrored_calls;
        out[0] = 1.0 / cplx(1.0, f / kCorner);
        out[1] = 0.5 / cplx(1.0, f / (10 * kCorner));
        out[2] = out[3] = cplx(std::nan(""), std::nan(""));
    }
    return 1;
}
int distinct_pair(double f, cplx *out, void *, int)
{
    if (out) {
        ++distinct_calls;
        out[0] = 1.0 / cplx(1.0, f / kCorner);
        out[1] = 0.5 / cplx(1.0, f / (10 * kCorner));
    }
    return 1;
}

TEST_F(AdaptiveSampling, SymmetryMapSamplesEachDistinctEntryOnce)
{
    // Under the map {0, 1, 1, 0} the device is asked exactly as often as for
    // the two distinct entries alone, the mapped entries are never read, and
    // their kernels are those of the entries they map to.
    const int map[4] = {0, 1, 1, 0};
    const ConvControlParms s = settings(0, 0);
    mirrored_calls = distinct_calls = 0;
    ::testing::internal::CaptureStdout();
    std::vector<Waveform *> mapped = ImpSynArb(mirrored_pair, nullptr, "x1.v1", 4, &tran, &s, 0, map);
    std::vector<Waveform *> alone = ImpSynArb(distinct_pair, nullptr, "x1.v2", 2, &tran, &s, 0);
    FlushWarningMessages();
    std::fflush(stdout);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(mapped.size(), 4u);
    ASSERT_EQ(alone.size(), 2u);
    EXPECT_GT(distinct_calls, 2);
    EXPECT_EQ(mirrored_calls, distinct_calls);
    for (int e = 0; e < 4; ++e) {
        const Waveform *w = mapped[(size_t)e], *twin = alone[(size_t)map[e]];
        ASSERT_NE(w, nullptr) << e;
        ASSERT_EQ(w->count, twin->count) << e;
        for (int m = 0; m < w->count; ++m) {
            ASSERT_TRUE(std::isfinite(w->values[m])) << e << " " << m;
            EXPECT_EQ(w->values[m], twin->values[m]) << e << " " << m;
            EXPECT_EQ(w->times[m], twin->times[m]) << e << " " << m;
        }
    }
    // The sums of the impulses are the entries' gains at 0 Hz.
    for (int e = 0; e < 4; ++e) {
        double sum = 0.0;
        for (int m = 0; m < mapped[(size_t)e]->count; ++m)
            sum += mapped[(size_t)e]->values[m];
        EXPECT_NEAR(sum, map[e] == 0 ? 1.0 : 0.5, 1e-6) << e;
    }
    close_all(mapped);
    close_all(alone);
}
