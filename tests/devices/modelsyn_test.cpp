// The C-R-L-C fit of a two-port against the pi network it was drawn from.
#include <gtest/gtest.h>

#include <complex>

#include "devices/arbconv.h"
#include "devices/modelsyn.h"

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
