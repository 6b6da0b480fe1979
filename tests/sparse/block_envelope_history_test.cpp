// The envelope history rings and the convolution forms that read them: ring
// sizing and reach, the interpolation between past points, direct
// convolution, and the multi-pole and controller records stepped against the
// closed-form response of a one-pole system to a ramp-then-constant input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "sparse/block_envelope.h"
#include "one_tone_fixture.h"

namespace {

using cplx = std::complex<double>;

struct EnvelopeHistory : OneTone {
    EnvelopeRecord step{};

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Start(3, 6, 2));
        step = {0.0, 1.0, 0.0, 0, 1};
        data->EnvelopeRecord = &step;
        InitializeEnvHistory();
    }
    void TearDown() override
    {
        reinit_envhistory();
        data->EnvelopeRecord = nullptr;
        OneTone::TearDown();
    }
    void Set(int unknown, int k, cplx v) { solution[unknown][k] = {v.real(), v.imag()}; }
    // Accepts a point whose solution at (unknown, k) is v.
    void Accept(int unknown, int k, cplx v)
    {
        Set(unknown, k, v);
        UpdateEnvHistory();
    }
    static void ExpectNear(cplx got, cplx want, double tolerance, const char *what)
    {
        EXPECT_NEAR(got.real(), want.real(), tolerance) << what;
        EXPECT_NEAR(got.imag(), want.imag(), tolerance) << what;
    }
};

// Requests for the same ring keep the largest; a delay of whole steps reads
// that many points back; one point further than the ring holds is reported
// and answered with the oldest value, never left unset.
TEST_F(EnvelopeHistory, RingsKeepTheLongestRequestAndReportAReachPastThem)
{
    ASSERT_EQ(SetupSolHistory(1, 1, 3), 0);
    ASSERT_EQ(SetupSolHistory(1, 1, 7), 0);
    ASSERT_EQ(SetupSolHistory(1, 1, 2), 0);
    ASSERT_EQ(AllocateHistoryArrays(), 0);
    Set(1, 1, 0.0);
    InitEnvHistory();
    for (int point = 1; point <= 7; ++point)
        Accept(1, 1, cplx(point, -point)); // point 7 newest
    Set(1, 1, cplx(100.0, 0.0));            // the present, not yet accepted
    for (int steps = 1; steps <= 7; ++steps) {
        cplx out(-1.0, -1.0);
        EXPECT_EQ(GetPastEnv(&out, 1, 1, steps, 0.0, 0), 0);
        ExpectNear(out, cplx(8 - steps, steps - 8), 0.0, "whole steps back");
        // The same through a delay in seconds (h = 1).
        ExpectNear(GetPastVoltage(1, 0, 1, steps), cplx(8 - steps, steps - 8), 1e-12, "delay");
    }
    ExpectNear(GetPastVoltage(0, 1, 1, 2.0), -cplx(6.0, -6.0), 1e-12, "ground minus node");
    ClearErrors();
    cplx out(-1.0, -1.0);
    EXPECT_EQ(GetPastEnv(&out, 1, 1, 8, 0.0, 0), kLevelError);
    ExpectNear(out, cplx(1.0, -1.0), 0.0, "the oldest value stands for older ones");
    // No ring at all (unknown 2): reported, and the present value answered.
    Set(2, 1, cplx(4.0, 5.0));
    out = cplx(-1.0, -1.0);
    EXPECT_EQ(GetPastEnv(&out, 2, 1, 1, 0.0, 0), kLevelError);
    ExpectNear(out, cplx(4.0, 5.0), 0.0, "no history");
    ClearErrors();
}

// Between past points a carrier harmonic turns along the shorter arc (170
// and -170 degrees meet at 180, not 0) with its magnitude linear; baseband
// interpolates its real part only; the present point interpolates linearly,
// or counts as zero when asked.
TEST_F(EnvelopeHistory, InterpolationIsPolarBetweenPastPointsAndLinearIntoThePresent)
{
    ASSERT_EQ(SetupSolHistory(1, 1, 3), 0);
    ASSERT_EQ(SetupSolHistory(1, 0, 3), 0);
    ASSERT_EQ(AllocateHistoryArrays(), 0);
    const double deg = M_PI / 180.0;
    const cplx older = std::polar(3.0, -170.0 * deg), newer = std::polar(1.0, 170.0 * deg);
    InitEnvHistory();
    Set(1, 0, cplx(2.0, 0.0));
    Accept(1, 1, older);
    Set(1, 0, cplx(4.0, 0.0));
    Accept(1, 1, newer); // baseband newest 4, then 2 further back
    cplx out;
    ASSERT_EQ(GetPastEnv(&out, 1, 1, 1, 0.5, 0), 0);
    ExpectNear(out, std::polar(2.0, 180.0 * deg), 1e-12, "half way round through 180 degrees");
    ASSERT_EQ(GetPastEnv(&out, 1, 1, 1, 0.25, 0), 0);
    ExpectNear(out, std::polar(1.5, 175.0 * deg), 1e-12, "a quarter of the way");

    const cplx now(1.0, 1.0);
    Set(1, 1, now);
    ASSERT_EQ(GetPastEnv(&out, 1, 1, 0, 0.25, 0), 0);
    ExpectNear(out, now + 0.25 * (newer - now), 1e-12, "into the present, linear");
    ASSERT_EQ(GetPastEnv(&out, 1, 1, 0, 0.25, 1), 0);
    ExpectNear(out, 0.25 * newer, 1e-12, "the present counted as zero");

    // Baseband: the base value's imaginary part is left as it is.
    Set(1, 0, cplx(6.0, 0.5));
    ASSERT_EQ(GetPastEnv(&out, 1, 0, 0, 0.5, 0), 0);
    ExpectNear(out, cplx(5.0, 0.5), 1e-12, "baseband real part only");
    ASSERT_EQ(GetPastEnv(&out, 1, 0, 1, 0.5, 0), 0);
    ExpectNear(out, cplx(3.0, 0.0), 1e-12, "baseband between past points");
}

// A fresh auxiliary ring is filled by its first store, so a recursive form
// sees a constant past; later stores advance it.
TEST_F(EnvelopeHistory, FirstAuxiliaryStoreFillsTheRing)
{
    int handle = 0;
    ASSERT_EQ(SetupAuxHistory(&handle, 3), 0);
    ASSERT_EQ(handle, 1);
    ASSERT_EQ(AllocateHistoryArrays(), 0);
    StoreAuxHistory(&handle, cplx(2.0, 1.0));
    EXPECT_EQ(handle, -1);
    for (int steps = 1; steps <= 3; ++steps)
        ExpectNear(GetPastVoltage(handle, 0, 1, steps), cplx(2.0, 1.0), 0.0, "constant past");
    StoreAuxHistory(&handle, cplx(5.0, 0.0));
    ExpectNear(GetPastVoltage(handle, 0, 1, 1.0), cplx(5.0, 0.0), 0.0, "newest");
    ExpectNear(GetPastVoltage(handle, 0, 1, 2.0), cplx(2.0, 1.0), 0.0, "before");
}

// Three taps one step apart: the first multiplies the present value, the
// others the past. Taps half a step apart: the second tap straddles the
// present and the newest past point.
TEST_F(EnvelopeHistory, DirectConvolutionSplitsThePresentShare)
{
    ASSERT_EQ(SetupSolHistory(1, 1, 3), 0);
    ASSERT_EQ(AllocateHistoryArrays(), 0);
    const cplx x2(1.0, -2.0), x1(3.0, 0.5);
    Set(1, 1, cplx(0.0));
    InitEnvHistory();
    Accept(1, 1, x2);
    Accept(1, 1, x1);
    Set(1, 1, cplx(9.0, 9.0));
    const cplx taps[3] = {{0.5, 0.0}, {0.0, 1.0}, {2.0, -1.0}};
    cplx sum, coef;
    HBConvolve(&sum, &coef, taps, 3, 1, 0, 1, 0.0);
    ExpectNear(sum, taps[1] * x1 + taps[2] * x2, 1e-12, "one step apart");
    ExpectNear(coef, taps[0], 0.0, "present share");
    HBConvolve(&sum, &coef, taps, 2, 1, 0, 1, 0.5 * step.h);
    ExpectNear(coef, taps[0] + 0.5 * taps[1], 1e-12, "half-step spacing: present share");
    ExpectNear(sum, 0.5 * taps[1] * x1, 1e-12, "half-step spacing: past share");
}

// One decaying pole lambda (complex: a carrier offset) of residue r, and an
// integrator of residue r0, driven by x stepping from x0 to X across the
// first step and then held. Closed forms: the pole's state is
// z(h) = X - (X - x0)(1 - e^(-lambda h)) / (lambda h), then
// X + (z(h) - X) e^(-lambda (t - h)); the integrator adds r0 times the
// integral of x ((x0 + X) h / 2 over the ramp, X h per step after). The
// integrator starts with the part of the initial output y0 that the direct
// term D x0 and the pole's share r x0 leave.
TEST_F(EnvelopeHistory, MultiPoleRecordStepsExactlyForARampThenConstantInput)
{
    const cplx lambda(2.0, 3.0), r(0.75, -0.5), r0(0.0, 0.4), direct(0.25, 0.0);
    const cplx poles[2] = {lambda, 0.0}, residues[2] = {r, r0};
    EnvModelRecord record{kEnvMultiPole};
    record.PoleCount = 2;
    record.Poles = poles;
    record.Residues = residues;
    record.Direct = direct;
    const double h = 0.1;
    step = {0.0, h, 0.0, 0, 1};
    EnvModelRecord *lists[3] = {nullptr, &record, nullptr};
    SpectralVector y[3] = {};
    std::vector<cplx> slots(3 * EnvModelStateCount(kEnvMultiPole), 0.0);
    DeviceEnvelopeRecord device{y, lists, slots.data()};
    ASSERT_EQ(AllocateEnvHistory(&device, 1, 0), 0);
    ASSERT_EQ(AllocateHistoryArrays(), 0);
    const cplx x0(1.0, 0.5), X(-0.5, 2.0), y0(3.0, 1.0);
    Set(1, 1, x0);
    InitEnvHistory();
    int handle = (int)slots[2].real();
    ASSERT_GT(handle, 0);
    cplx previous = x0;
    for (int n = 1; n <= 30; ++n) {
        step = {1.0 / h, h, 1.0, n & 1, 1};
        data->FirstIterationOfStep = 1;
        Set(1, 1, X);
        cplx sum = n == 1 ? y0 : cplx(0.0), coef;
        HB_MPole(&sum, &coef, &record, previous, 1, 0, &handle, 1, 1.0, n == 1);
        cplx got = sum + coef * X;
        double t = n * h;
        cplx zh = X - (X - x0) * (1.0 - std::exp(-lambda * h)) / (lambda * h);
        cplx z = X + (zh - X) * std::exp(-lambda * (t - h));
        cplx integral = (x0 + X) * (h / 2.0) + X * ((n - 1) * h);
        cplx want = direct * X + r * z + (y0 - direct * x0 - r * x0) + r0 * integral;
        ExpectNear(got, want, 1e-12, "output");
        Accept(1, 1, X);
        previous = X;
    }
    EXPECT_LT(handle, 0);
    data->FirstIterationOfStep = 0;

    // Delayed by more than the step: the present value has no share.
    record.Delay = 2.5 * h;
    cplx sum = 0.0, coef;
    HB_MPole(&sum, &coef, &record, previous, 1, 0, &handle, 1, 1.0, 0);
    EXPECT_EQ(coef, cplx(0.0));
}

// The controller form of b / (s / w0 + a) is the trapezoidal step of
// ds/dt = w0 (x - a s), y = b s; it follows the same closed form (the pole
// lambda = a w0 with input x / a) within its second-order error, and a
// record of one coefficient is the gain D alone.
TEST_F(EnvelopeHistory, ControllerRecordFollowsTheExponentialStep)
{
    const double w0 = 1e6, h = 1e-8;
    const cplx a(1.0, 0.5), b(2.0, -1.0);
    const cplx numerator[1] = {b}, denominator[2] = {1.0, a};
    EnvModelRecord record{kEnvController};
    record.Samples = numerator;
    record.SampleCount = 1;
    record.Denominator = denominator;
    record.DenominatorCount = 2;
    record.Scale = w0;
    step = {0.0, h, 0.0, 0, 2};
    EnvModelRecord *lists[3] = {nullptr, &record, nullptr};
    SpectralVector y[3] = {};
    std::vector<cplx> slots(EnvModelStateCount(kEnvController), 0.0);
    DeviceEnvelopeRecord device{y, lists, slots.data()};
    ASSERT_EQ(AllocateEnvHistory(&device, 1, 0), 0);
    ASSERT_EQ(AllocateHistoryArrays(), 0);
    const cplx x0(1.0, 0.0), X(0.0, 1.0);
    Set(1, 1, x0);
    InitEnvHistory();
    int handle = (int)slots[6].real();
    cplx z0 = b / a, z1 = 0.0, previous = x0;
    const cplx lambda = a * w0;
    double worst = 0.0;
    for (int n = 1; n <= 500; ++n) {
        step = {2.0 / h, h, 1.0, n & 1, 2};
        Set(1, 1, X);
        HBControllerUpdate(&record, &z0, &z1, 1, 0, &handle, 1);
        cplx sum, coef;
        HBController(&sum, &coef, &z0, &z1, &record, previous, 1, 0, handle, 1);
        cplx got = sum + coef * X;
        double t = n * h;
        cplx sh = (X - (X - x0) * (1.0 - std::exp(-lambda * h)) / (lambda * h)) / a;
        cplx want = b * (X / a + (sh - X / a) * std::exp(-lambda * (t - h)));
        worst = std::max(worst, std::abs(got - want));
        Accept(1, 1, X);
        previous = X;
    }
    // Trapezoidal error: about (|lambda| h)^2 / 12 of the change |b (X - x0) / a|.
    const double change = std::abs(b * (X - x0) / a), lh = std::abs(lambda) * h;
    EXPECT_LT(worst, change * lh * lh);
    EXPECT_GT(worst, 0.0);

    EnvModelRecord gain{kEnvController};
    gain.Direct = cplx(0.5, 0.25);
    gain.DenominatorCount = 1;
    cplx sum, coef;
    HBController(&sum, &coef, &z0, &z1, &gain, previous, 1, 0, 0, 1);
    EXPECT_EQ(coef, gain.Direct);
    EXPECT_EQ(sum, cplx(0.0));
}

} // namespace
