// The stripline junctions (SLSTEP, SLCRNR, SLTEE) called directly, against
// the networks they stand for, built here from their impedances and
// reactances: a series reactance between two strips, a tee of reactances, a
// T junction with its transformer; all lossless, so S is unitary at the
// strips' own (real) reference impedances.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/stripline/stripline_formulas.h"
#include "model_substrate.h"
#include "stripline_closed_forms.h"

extern USER_MODEL u_slsteps;
extern USER_MODEL u_slcrnrs;
extern USER_MODEL u_sltees;

namespace {

using cplx = std::complex<double>;
using cohn::kPi;
constexpr double kC = cohn::kLight;

// One evaluation of a model with the given widths: the n x n S and its n
// reference impedances.
struct Result {
    int status;
    std::vector<cplx> S, z;
};
Result evaluate(USER_MODEL &model, int n, std::initializer_list<double> widths, double w,
                distributed::SubstrateData *sub)
{
    std::vector<UserParamValue> values(widths.size() + 1);
    size_t k = 0;
    for (double width : widths) {
        values[k].type = USER_REAL;
        values[k++].value.real = width;
    }
    values[k].type = USER_SUBSTRATE;
    std::vector<double> raw(2 * (n * n + n));
    void *saved = nullptr;
    Result r;
    r.status = model.eval("x1", USER_MODE_CHANGED | USER_MODE_S, w, raw.data(), n, values.data(), sub, &saved);
    model.dispose(&saved);
    for (int i = 0; i < n * n + n; ++i)
        (i < n * n ? r.S : r.z).push_back({raw[2 * i], raw[2 * i + 1]});
    return r;
}

void expect_unitary(const Result &r, int n, const char *what)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            cplx sum = 0;
            for (int k = 0; k < n; ++k)
                sum += std::conj(r.S[k * n + i]) * r.S[k * n + j];
            EXPECT_LT(std::abs(sum - (i == j ? 1.0 : 0.0)), 1e-12) << what << " (" << i << "," << j << ")";
        }
}

// S of a two-port from its impedance matrix between real references z1, z2.
void s_from_z(cplx z11, cplx z12, cplx z22, double z1, double z2, cplx S[4])
{
    const cplx den = (z11 + z1) * (z22 + z2) - z12 * z12, r = std::sqrt(z1 * z2);
    S[0] = ((z11 - z1) * (z22 + z2) - z12 * z12) / den;
    S[3] = ((z11 + z1) * (z22 - z2) - z12 * z12) / den;
    S[1] = S[2] = 2.0 * z12 * r / den;
}

} // namespace

// The effective width against the conformal map written here.
TEST(StriplineJunctions, EffectiveWidthIsTheConformalMap)
{
    for (double B : {1.6e-3, 2e-3})
        for (double wb : {0.1, 0.3, 0.5, 0.7, 2.0})
            for (double T : {0.0, 20e-6, 0.1e-3})
                EXPECT_NEAR(distributed::stripline_effective_width(wb * B, B, T) / cohn::effective_width(wb * B, B, T), 1,
                            5e-7)
                    << B << " " << wb << " " << T;
}

// The step: a series reactance X = 2 Zb Web ln(1 / sin(pi Wea / 2 Web)) / lambda
// between the narrow strip (Za) and the wide one (Zb), Wheeler's impedances,
// with the reflections' planes moved by the offset d = B ln 2 (Wb - Wa) /
// (pi Wb). Swapping the widths swaps the ports.
TEST(StriplineJunctions, StepIsASeriesReactanceBetweenItsStrips)
{
    const double B = 2e-3, T = 17e-6, Er = 2.2, Wa = 0.5e-3, Wb = 1.4e-3;
    distributed::SubstrateData sub = model_substrate(Er, B, T, 5.8e7, 0.001);
    const double v = 1 / std::sqrt(Er), Za = cohn::wheeler(Wa, B, T) * v, Zb = cohn::wheeler(Wb, B, T) * v;
    const double Wea = cohn::effective_width(Wa, B, T), Web = cohn::effective_width(Wb, B, T);
    const double d = B * std::log(2.0) * (Wb - Wa) / (kPi * Wb);
    for (double f : {0.5e9, 5e9, 12e9}) {
        const double w = 2 * kPi * f, lambda = 2 * kPi * kC * v / w;
        const double X = 2 * Zb * Web * std::log(1 / std::sin(kPi * Wea / (2 * Web))) / lambda;
        // The chain matrix [1, jX; 0, 1] between references Za and Zb.
        const cplx A = 1, Bx(0, X), C = 0, D = 1, den = A * Zb + Bx + C * Za * Zb + D * Za;
        cplx want[4] = {(A * Zb + Bx - C * Za * Zb - D * Za) / den, 2 * std::sqrt(Za * Zb) / den,
                        2 * std::sqrt(Za * Zb) / den, (-A * Zb + Bx - C * Za * Zb + D * Za) / den};
        const double phi = 4 * kPi * d / lambda;
        want[0] *= std::polar(1.0, phi);
        want[3] *= std::polar(1.0, -phi);
        const Result narrow_first = evaluate(u_slsteps, 2, {Wa, Wb}, w, &sub);
        const Result wide_first = evaluate(u_slsteps, 2, {Wb, Wa}, w, &sub);
        ASSERT_EQ(narrow_first.status, 1);
        ASSERT_EQ(wide_first.status, 1);
        for (int k = 0; k < 4; ++k) {
            EXPECT_LT(std::abs(narrow_first.S[k] - want[k]), 1e-6) << f << " " << k;
            EXPECT_LT(std::abs(wide_first.S[3 - k] - want[k]), 1e-6) << f << " " << k;
        }
        EXPECT_NEAR(narrow_first.z[0].real(), Za, 1e-6 * Za);
        EXPECT_NEAR(narrow_first.z[1].real(), Zb, 1e-6 * Zb);
        EXPECT_EQ(wide_first.z[0], narrow_first.z[1]);
        expect_unitary(narrow_first, 2, "SLSTEP");
    }
    // Equal widths: the through connection.
    const Result through = evaluate(u_slsteps, 2, {Wa, Wa}, 2 * kPi * 1e9, &sub);
    EXPECT_LT(std::abs(through.S[0]), 1e-9);
    EXPECT_LT(std::abs(through.S[1] - 1.0), 1e-9);
}

// The corner: a tee of two series reactances jXa and a shunt jXb between
// ports of the strip's impedance, Xa = Z0 q (1.756 + 4 q^2), Xb = Z0 q (0.0725
// - 0.159 / q^2), q = We / lambda, both planes moved by beta (We - W) / 2.
TEST(StriplineJunctions, CornerIsATeeOfReactances)
{
    const double B = 2e-3, Er = 2.2, W = 1e-3;
    distributed::SubstrateData sub = model_substrate(Er, B, 0, 1.79769313486231e308, 0);
    const double v = 1 / std::sqrt(Er), We = cohn::effective_width(W, B, 0);
    // The corner's strip impedance is the discontinuities' approximate one.
    const double Z0 = 94.15 / (W / B + 2 / kPi * std::log(2.0)) * v;
    for (double f : {1e9, 5e9, 10e9}) {
        const double w = 2 * kPi * f, lambda = 2 * kPi * kC * v / w, q = We / lambda;
        const double Xa = Z0 * q * (1.756 + 4 * q * q), Xb = Z0 * q * (0.0725 - 0.159 / (q * q));
        cplx want[4];
        s_from_z(cplx(0, Xa + Xb), cplx(0, Xb), cplx(0, Xa + Xb), Z0, Z0, want);
        const cplx shift = std::polar(1.0, 2 * (2 * kPi / lambda) * (We - W) / 2);
        const Result r = evaluate(u_slcrnrs, 2, {W}, w, &sub);
        ASSERT_EQ(r.status, 1);
        for (int k = 0; k < 4; ++k)
            EXPECT_LT(std::abs(r.S[k] - want[k] * shift), 1e-6) << f << " " << k;
        EXPECT_NEAR(r.z[0].real(), Z0, 1e-9 * Z0);
        expect_unitary(r, 2, "SLCRNR");
    }
}

// The tee: lossless at every frequency (unitary at Z1, Z1, Z2), and at w = 0
// the ideal junction of three strips: each main port sees Z1 || Z2, the
// branch Z1 / 2.
TEST(StriplineJunctions, TeeIsLosslessAndTheIdealJunctionAtDc)
{
    const double B = 2e-3, Er = 2.2;
    distributed::SubstrateData sub = model_substrate(Er, B, 0, 1.79769313486231e308, 0);
    for (double W2 : {0.4e-3, 1e-3, 2e-3}) {
        for (double f : {1e9, 4e9, 9e9}) {
            const Result r = evaluate(u_sltees, 3, {1e-3, W2}, 2 * kPi * f, &sub);
            ASSERT_EQ(r.status, 1);
            expect_unitary(r, 3, "SLTEE");
        }
        const Result dc = evaluate(u_sltees, 3, {1e-3, W2}, 0, &sub);
        const double Z1 = dc.z[0].real(), Z2 = dc.z[2].real(), zp = Z1 * Z2 / (Z1 + Z2);
        EXPECT_LT(std::abs(dc.S[0] - (zp - Z1) / (zp + Z1)), 1e-12) << W2;
        EXPECT_LT(std::abs(dc.S[8] - (Z1 / 2 - Z2) / (Z1 / 2 + Z2)), 1e-12) << W2;
        EXPECT_LT(std::abs(dc.S[2] - 2 * std::sqrt(Z1 * Z2) / (Z1 + 2 * Z2)), 1e-12) << W2;
        expect_unitary(dc, 3, "SLTEE at DC");
    }
}

// Without a substrate every junction fails its evaluation.
TEST(StriplineJunctions, MissingSubstrateFails)
{
    EXPECT_NE(evaluate(u_slsteps, 2, {1e-3, 0.5e-3}, 1e9, nullptr).status, 1);
    EXPECT_NE(evaluate(u_slcrnrs, 2, {1e-3}, 1e9, nullptr).status, 1);
    EXPECT_NE(evaluate(u_sltees, 3, {1e-3, 1e-3}, 1e9, nullptr).status, 1);
}
