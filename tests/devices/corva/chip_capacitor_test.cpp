// The chip capacitors against the parallel-plate and nominal capacitances
// they reduce to at low frequency, their rational forms there, and their
// saved blocks.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "devices/corva/corva.h"
#include "devices/line_element.h"
#include "tran/arbconv.h"
#include "utils/utils.h"

namespace {

using namespace corva;

std::vector<UserParamValue> reals(std::initializer_list<double> values)
{
    std::vector<UserParamValue> v;
    for (double x : values) {
        UserParamValue p{};
        p.type = USER_REAL;
        p.value.real = x;
        v.push_back(p);
    }
    return v;
}

cplx series_y(const USER_MODEL &m, std::vector<UserParamValue> &v, double w, void **saved, int mode = 0)
{
    double out[8] = {};
    EXPECT_EQ(m.eval("C1", mode, w, out, 2, v.data(), nullptr, saved), 1);
    EXPECT_EQ(out[0], out[6]);
    EXPECT_EQ(out[2], -out[0]);
    return {out[0], out[1]};
}

cplx rational_y(const USER_MODEL &m, std::vector<UserParamValue> &v, double w, void **saved)
{
    ArbConv *arb = CreateArbConv(kArbLaplace, 2, false);
    EXPECT_EQ(m.eval("C1", kModeLaplace, w, reinterpret_cast<double *>(arb), 2, v.data(), nullptr, saved), 1);
    cplx value = 0, *entry[4] = {&value, nullptr, nullptr, nullptr};
    EvalArbConvDevice("C1", entry, arb, 2, false, w, 0.0);
    FreeArbConv(&arb);
    return value;
}

TEST(CorvaChipCapacitor, ParallelPlateAtLowFrequency)
{
    // 2 x 2 mm plates 0.2 um apart (T/W = 1e-4) on Er 10: C = eps0 Er W L / T,
    // within the 0.14 % by which 1/(120 pi c) falls short of eps0 and the
    // 0.2 % of the model's fringing term 0.222 sqrt(T/W) + 0.947 T/W.
    std::vector<UserParamValue> v = reals({2e-3, 2e-3, 0.2e-6, 10, 1e-4, 0.01, 27});
    const double C = kEpsilon0 * 10 * 2e-3 * 2e-3 / 0.2e-6, w = kTwoPi * 1e5;
    void *saved = nullptr;
    const cplx y = series_y(u_dicap, v, w, &saved);
    EXPECT_NEAR(y.imag() / (w * C), 1.0, 5e-3);
    EXPECT_NEAR(rational_y(u_dicap, v, w, &saved).imag() / (w * C), 1.0, 5e-3);
    EXPECT_EQ(series_y(u_dicap, v, 0.0, &saved), cplx(0, 0));
    element_dispose(&saved);
    EXPECT_EQ(saved, nullptr);
}

TEST(CorvaChipCapacitor, MultilayerChipIsItsNominalCapacitanceAtLowFrequency)
{
    // The open line of the electrodes is 1/(j w C0) below its resonances; the
    // default Re of 0.01 only warns.
    std::vector<UserParamValue> v = reals({100e-12, 1e-4, 0.01, 0.01, 0.01, 1, 27});
    void *saved = nullptr;
    gError = 0;
    const double w = kTwoPi * 1e6;
    const cplx y = series_y(u_dilabmlc, v, w, &saved);
    EXPECT_LT(gError, 4);
    EXPECT_NEAR(y.imag() / (w * 100e-12), 1.0, 1e-3);
    EXPECT_NEAR(rational_y(u_dilabmlc, v, w, &saved).imag() / (w * 100e-12), 1.0, 1e-3);
    // A second evaluation without a change keeps the block (the same answer).
    EXPECT_EQ(series_y(u_dilabmlc, v, w, &saved), y);
    element_dispose(&saved);
}

} // namespace
