// A line record shorter than the run's shortest delay turned into the
// rational two-port of its delay, and the refusals of records that cannot
// take it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "message_circuit.h"
#include "tran/arbconv.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

using cplx = std::complex<double>;

// A one-mode line record of delay tau, loss a and impedance z0 in the form
// `kind` (12 holds impedances, 4 admittances).
ArbConv *line_record(int kind, double tau, double a, double z0)
{
    ArbConv *arb = CreateArbConv(kind, 2, false);
    arb->propagation = {cplx(-a, 0.0)};
    arb->delays = {tau};
    arb->modal_transform = {1.0};
    arb->modal_admittance = {kind & kArbWaveForm ? cplx(z0) : cplx(1.0 / z0)};
    return arb;
}

// The converted record is S at the line's impedance: no reflection, and a
// transmission e^-a / (1 + j w tau - (w tau)^2 / 2), which is the delayed
// e^-a e^(-j w tau) but for terms of third order in w tau.
TEST(ShortLines, ConvertedRecordIsTheTwoPortOfTheDelay)
{
    const double tau = 0.5e-12, a = 0.01, z0 = 40;
    ArbConv *arb = line_record(kArbLineSet | kArbWaveForm, tau, a, z0);
    ASSERT_EQ(ConvertTLtoLaplace("x1", kShortLineDistributed, 4150, arb), 1);
    EXPECT_EQ(arb->kind, kArbLaplace);
    ASSERT_EQ(arb->reference_impedances.size(), 2u);
    for (const cplx &z : arb->reference_impedances)
        EXPECT_EQ(z, cplx(z0, 0.0));
    EXPECT_TRUE(arb->propagation.empty() && arb->delays.empty() && arb->modal_admittance.empty());
    for (double wt : {0.0, 0.01, 0.1, 0.3}) {
        const double w = wt / tau;
        cplx S[4];
        cplx *out[4] = {&S[0], &S[1], &S[2], &S[3]};
        EvalArbConvDevice("x1", out, arb, 2, false, w, 0.0);
        const cplx want = std::exp(-a) / cplx(1 - wt * wt / 2, wt);
        EXPECT_LT(std::abs(S[0]), 1e-15) << wt;
        EXPECT_LT(std::abs(S[3]), 1e-15) << wt;
        EXPECT_LT(std::abs(S[1] - want), 1e-12) << wt;
        EXPECT_LT(std::abs(S[2] - want), 1e-12) << wt;
        EXPECT_LT(std::abs(S[1] - std::exp(-a) * std::polar(1.0, -wt)), wt * wt * wt / 4 + 1e-15) << wt;
    }
    FreeArbConv(&arb);
}

// Only the two transients that load a converted line take one, and only in
// wave form; a refused record stays a line record.
TEST(ShortLines, RecordsThatCannotTakeTheTwoPortAreRefusedByName)
{
    struct Case {
        int kind, owner;
        const char *message;
    } cases[] = {
        {kArbLineSet | kArbWaveForm, kShortLineOther,
         "Component : x2\n    Short transmission line must be either usermod or tarsus.\n    This component has a "
         "flavor code of 77.\n"},
        {kArbLineSet, kShortLineUserDevice, "Component : x3\n    Short transmission line must use s parameters.\n"},
    };
    for (const Case &c : cases) {
        MessageCircuit messages;
        messages.open();
        ArbConv *arb = line_record(c.kind, 0.5e-12, 0.0, 50);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(ConvertTLtoLaplace(c.owner == kShortLineOther ? "x2" : "x3", c.owner, 77, arb), 0);
        FlushWarningMessages();
        std::fflush(stdout);
        const std::string text = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        EXPECT_NE(text.find(c.message), std::string::npos) << c.message << " in [" << text << "]";
        EXPECT_EQ(arb->kind, c.kind);
        EXPECT_EQ(arb->delays.size(), 1u);
        FreeArbConv(&arb);
        messages.close();
    }
}

// A converted line bounds the step by four times its delay; a line of no
// delay (no poles) does not.
TEST(ShortLines, ConvertedLineBoundsTheStepByFourDelays)
{
    Tran2Data tran{};
    tran.MaxTimeStep = 1e-10;
    limit_step_for_short_line(&tran, 0.0);
    EXPECT_EQ(tran.MaxTimeStep, 1e-10);
    limit_step_for_short_line(&tran, 0.5e-12);
    EXPECT_DOUBLE_EQ(tran.MaxTimeStep, 2e-12);
    limit_step_for_short_line(&tran, 0.9e-12);
    EXPECT_DOUBLE_EQ(tran.MaxTimeStep, 2e-12);
}

} // namespace
