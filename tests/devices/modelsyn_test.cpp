// The C-R-L-C fit of a two-port against the pi network it was drawn from.
#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <vector>

#include "tran/arbconv.h"
#include "devices/symbolic/modelsyn.h"

namespace {

using cplx = std::complex<double>;

struct Pi {
    double C1, C2, R, L;
};

int pi_network(double w, cplx *Y, void *instance, int)
{
    const Pi *n = static_cast<const Pi *>(instance);
    const cplx series = 1.0 / cplx(n->R, w * n->L);
    Y[0] = cplx(0, w * n->C1) + series;
    Y[1] = Y[2] = -series;
    Y[3] = cplx(0, w * n->C2) + series;
    return 1;
}

int failing(double, cplx *, void *, int) { return 5; }

TEST(LumpedFit, PiNetworkIsRecoveredAtEveryFrequency)
{
    Pi network{1e-12, 2e-12, 5.0, 3e-9};
    ArbConv *arb = CreateArbConv(kArbLaplace, 2, false);
    const double w = 6.283185307179586 * 1e9;
    ASSERT_EQ(FitMeWithCRLC(pi_network, &network, "x1", 1024, w, arb), 1);
    EXPECT_EQ(arb->kind, kArbLaplace);
    EXPECT_EQ(arb->approximate, 0);
    // The rational record gives the network's admittance at other frequencies.
    for (double f : {1e6, 3e8, 7e9}) {
        cplx values[4], expected[4];
        cplx *slots[4] = {&values[0], &values[1], &values[2], &values[3]};
        EvalArbConvDevice("x1", slots, arb, 2, false, 6.283185307179586 * f, 0.0);
        pi_network(6.283185307179586 * f, expected, &network, 0);
        for (int e = 0; e < 4; ++e)
            EXPECT_NEAR(std::abs(values[e] - expected[e]), 0.0, 1e-9 * std::abs(expected[e])) << f << " " << e;
    }
    // Negative capacitances are clipped and the record marked approximate.
    Pi negative{-1e-12, -2e-12, 5.0, 3e-9};
    ASSERT_EQ(FitMeWithCRLC(pi_network, &negative, "x1", 1024, w, arb), 1);
    EXPECT_EQ(arb->approximate, 1);
    EXPECT_EQ(FitMeWithCRLC(failing, &network, "x1", 1024, w, arb), 0);
    FreeArbConv(&arb);
}

} // namespace

namespace {

// N/D (lowest power first) at s.
cplx ratio(const std::vector<double> &n, const std::vector<double> &d, cplx s)
{
    cplx a = 0.0, b = 0.0;
    for (size_t k = n.size(); k-- > 0;)
        a = a * s + n[k];
    for (size_t k = d.size(); k-- > 0;)
        b = b * s + d[k];
    return a / b;
}

// Entry 0 of a fitted record at the normalised frequency s.
cplx entry(const ArbConv &arb, cplx s)
{
    return PolyEvaluate(&arb.numerators[0], s, 1) / PolyEvaluate(&arb.denominator, s, 1);
}

TEST(PassiveFit, LastSectionAndFrequencyScale)
{
    // 1 + j4 at w = 2 is 1 + s 2 (an inductor of 2); 0 - j4 is the capacitor
    // 1/(2 * 4) with the floor resistance 4/1000 in series.
    std::vector<double> d;
    std::vector<double> n = CreateSimpleRatPoly(2, cplx(1, 4), &d);
    ASSERT_EQ(n.size(), 2u);
    EXPECT_DOUBLE_EQ(n[0] / d[0], 1.0);
    EXPECT_DOUBLE_EQ(n[1] / d[0], 2.0);
    n = CreateSimpleRatPoly(2, cplx(0, -4), &d);
    EXPECT_NEAR(std::abs(ratio(n, d, cplx(0, 2)) - cplx(0.004, -4)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(ratio(n, d, cplx(0, 8)) - cplx(0.004, -1)), 0.0, 1e-12);
    // The scale is sqrt(lowest x highest) of the positive frequencies, found
    // only when one of the first three is positive.
    struct Case {
        std::vector<double> w;
        double scale;
        std::vector<double> normalised;
    } cases[] = {{{0, 1e9, -1}, 1e9, {0, 1, -1}},
                 {{0, 0, 0, 5}, 1, {0, 0, 0, 5}},
                 {{1e6, -1, 1e8}, 1e7, {0.1, -1, 10}}};
    for (Case &c : cases) {
        EXPECT_DOUBLE_EQ(FindBestScale((int)c.w.size(), c.w.data()), c.scale);
        for (size_t i = 0; i < c.w.size(); ++i)
            EXPECT_DOUBLE_EQ(c.w[i], c.normalised[i]) << i;
    }
}

TEST(PassiveFit, RationalThroughItsSamplesStaysPassive)
{
    // 50 Ohm in series with 50 Ohm || C, 50 C = 1 us: 100 at DC, 50 at
    // infinity and 75 - j25 at 1e6 rad/s. Fitted as an admittance (flags
    // 4 | 2) it passes through the reciprocals; as a normalised impedance
    // delivered as a reflection (flags 4 | 1, values over 50) through
    // (Z - 1)/(Z + 1). Both are passive on the whole axis.
    const cplx Z[3] = {100.0, cplx(75, -25), 50.0};
    const double w[3] = {0, 1e6, -1};
    struct Case {
        int flags;
        double divide;
        std::function<cplx(cplx)> expected;
        bool reflection;
    } cases[] = {{4 | 2, 1.0, [](cplx z) { return 1.0 / z; }, false},
                 {4 | 1, 50.0, [](cplx z) { return (z - 1.0) / (z + 1.0); }, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        cplx values[3];
        double frequencies[3];
        for (int i = 0; i < 3; ++i) {
            values[i] = Z[i] / c.divide;
            frequencies[i] = w[i];
        }
        ArbConv arb;
        ASSERT_EQ(FitMeWithRational(1, c.flags, values, frequencies, &arb, "x1", 3), 1);
        EXPECT_EQ(arb.frequency_scale, 1e6);
        EXPECT_EQ(arb.kind, kArbLaplace);
        EXPECT_NEAR(std::abs(entry(arb, 0.0) - c.expected(Z[0] / c.divide)), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(entry(arb, cplx(0, 1)) - c.expected(Z[1] / c.divide)), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(entry(arb, cplx(0, 1e9)) - c.expected(Z[2] / c.divide)), 0.0, 1e-6);
        EXPECT_EQ(arb.reference_impedances.size(), c.reflection ? 1u : 0u);
        for (double x = 1e-3; x < 1e3; x *= 1.3) {
            cplx v = entry(arb, cplx(0, x));
            if (c.reflection)
                EXPECT_LE(std::abs(v), 1 + 1e-12) << x;
            else
                EXPECT_GE(v.real(), -1e-15) << x;
        }
    }
}

TEST(PassiveFit, DataItCannotUseLeaveTheRecord)
{
    // A negative resistance is not positive-real; flags without a data form
    // or reflections without flag 1 are refused.
    struct Case {
        int flags;
        cplx second;
    } cases[] = {{4 | 2, cplx(-0.1, 1)}, {4 | 1, cplx(-0.1, 1)}, {0, 1.0}, {16, 0.5}, {4, 1.0}};
    for (const Case &c : cases) {
        cplx values[3] = {1.0, c.second, 2.0};
        double w[3] = {0, 1, -1};
        ArbConv arb;
        arb.frequency_scale = 7;
        EXPECT_EQ(FitMeWithRational(1, c.flags, values, w, &arb, "x1", 3), 0) << c.flags;
        EXPECT_EQ(arb.frequency_scale, 7) << c.flags;
        EXPECT_EQ(arb.denominator.count, -1) << c.flags;
    }
}

} // namespace
