// The SLTL and SLCTL linear models called directly: S referred to the
// line's own sqrt(L / C) (matched when lossless), the lossy S equal to the
// model's Y of the same call converted at that reference, the static part
// computed once per parameter set over a sweep, and the failures that must
// not pass as results.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/stripline/stripline_formulas.h"
#include "model_substrate.h"

extern USER_MODEL u_sltls;
extern USER_MODEL u_slctls;

namespace {

using cplx = std::complex<double>;
constexpr double kPi = 3.141592653589793, kC = 299792458.0;

distributed::SubstrateData stripline_substrate(double Er, double B, double T, double cond, double tand)
{
    return model_substrate(Er, B, T, cond, tand);
}

struct Sltl {
    UserParamValue values[3] = {};
    void *saved = nullptr;
    Sltl(double W, double L)
    {
        values[0].type = values[1].type = USER_REAL;
        values[0].value.real = W;
        values[1].value.real = L;
        values[2].type = USER_SUBSTRATE;
    }
    ~Sltl() { u_sltls.dispose(&saved); }
    int eval(double w, distributed::SubstrateData *sub, int mode, cplx out[6])
    {
        double raw[12] = {};
        const int status = u_sltls.eval("x1", mode, w, raw, 2, values, sub, &saved);
        for (int k = 0; k < 6; ++k)
            out[k] = {raw[2 * k], raw[2 * k + 1]};
        return status;
    }
};

} // namespace

// Lossless (no thickness, no loss tangent): S11 = 0 and S21 = exp(-j w L
// sqrt(Er) / c) at the model's own reference, which is Cohn's impedance.
TEST(StriplineLines, LosslessSltlIsMatchedAtItsOwnImpedance)
{
    distributed::SubstrateData sub = stripline_substrate(2.2, 1.6e-3, 0, 1.79769313486231e308, 0);
    Sltl line(1.3e-3, 17e-3);
    const distributed::StripCapacitance lc = distributed::SLTL_LC(1.6e-3, 0, 2.2, 1e308, 1.3e-3);
    for (double f : {0.5e9, 3e9, 11e9}) {
        const double w = 2 * kPi * f;
        cplx S[6];
        ASSERT_EQ(line.eval(w, &sub, USER_MODE_S | USER_MODE_CHANGED, S), 1);
        EXPECT_LT(std::abs(S[0]), 1e-12) << f;
        EXPECT_LT(std::abs(S[2] - std::exp(cplx(0, -w * 17e-3 * std::sqrt(2.2) / kC))), 1e-9) << f;
        EXPECT_NEAR(S[4].real(), std::sqrt(lc.L / lc.C), 1e-9);
    }
}

// Lossy (copper of 17 um, TanD = 0.01): the S the model returns equals its Y
// converted at the reference it writes, S = (1 - z Y)(1 + z Y)^-1 for the
// symmetric two-port; the reference differs from the line's impedance at w
// by the internal inductance, so the renormalisation is exercised.
TEST(StriplineLines, LossySltlSIsItsYAtItsReference)
{
    distributed::SubstrateData sub = stripline_substrate(3.0, 1.2e-3, 17e-6, 5.8e7, 0.01);
    Sltl line(0.4e-3, 23e-3);
    for (double f : {1e6, 50e6, 2e9, 15e9}) {
        const double w = 2 * kPi * f;
        cplx Y[6], S[6];
        ASSERT_EQ(line.eval(w, &sub, 0, Y), 1);
        ASSERT_EQ(line.eval(w, &sub, USER_MODE_S, S), 1);
        const double z = S[4].real();
        // Eigenvalues of the symmetric pair: y11 +- y12 map to (1 - z y) / (1 + z y).
        const cplx even = (1.0 - z * (Y[0] + Y[1])) / (1.0 + z * (Y[0] + Y[1]));
        const cplx odd = (1.0 - z * (Y[0] - Y[1])) / (1.0 + z * (Y[0] - Y[1]));
        EXPECT_LT(std::abs(S[0] - (even + odd) / 2.0), 1e-9) << f;
        EXPECT_LT(std::abs(S[1] - (even - odd) / 2.0), 1e-9) << f;
        // Lossy and not matched: the conductor loss shows.
        EXPECT_LT(std::abs(S[1]), 1.0);
    }
}

// The static part (capacitance, inductance, skin slopes) is computed once per
// parameter set: a sweep of a thousand frequencies without the changed bit
// computes it once; a changed substrate value computes it again.
TEST(StriplineLines, SltlComputesItsStaticPartOncePerParameterSet)
{
    distributed::SubstrateData sub = stripline_substrate(2.2, 1.6e-3, 17e-6, 5.8e7, 0.001);
    Sltl line(1e-3, 10e-3);
    const long before = distributed::strip_capacitance_count();
    cplx M[6];
    for (int k = 0; k < 1000; ++k)
        ASSERT_EQ(line.eval(2 * kPi * (1e8 + 1e7 * k), &sub, k == 0 ? USER_MODE_CHANGED : 0, M), 1);
    EXPECT_EQ(distributed::strip_capacitance_count() - before, 1);
    sub.values[distributed::kEr] = 4.4;
    ASSERT_EQ(line.eval(2 * kPi * 1e9, &sub, 0, M), 1);
    EXPECT_EQ(distributed::strip_capacitance_count() - before, 2);
}

// No substrate, or a geometry with no finite capacitance (a strip as thick
// as the plane spacing), fails the evaluation instead of returning numbers.
TEST(StriplineLines, FailuresAreNotResults)
{
    Sltl line(1e-3, 10e-3);
    cplx M[6];
    EXPECT_NE(line.eval(1e9, nullptr, USER_MODE_CHANGED, M), 1);
    distributed::SubstrateData solid = stripline_substrate(2.2, 1.6e-3, 1.6e-3, 5.8e7, 0);
    EXPECT_NE(line.eval(1e9, &solid, USER_MODE_CHANGED, M), 1);
    UserParamValue values[4] = {};
    values[0].type = values[1].type = values[2].type = USER_REAL;
    values[0].value.real = 1e-3;
    values[1].value.real = 0.2e-3;
    values[2].value.real = 10e-3;
    values[3].type = USER_SUBSTRATE;
    double raw[40] = {};
    void *saved = nullptr;
    EXPECT_NE(u_slctls.eval("x2", 0, 1e9, raw, 4, values, nullptr, &saved), 1);
    EXPECT_NE(u_slctls.eval("x2", 0, 1e9, raw, 4, values, &solid, &saved), 1);
}
