// The stripline closed forms against theory evaluated here: the exact
// capacitance of a centred strip of no thickness, 4 eps0 Er K(k) / K(k') with
// k = tanh(pi W / 2B) (K by the arithmetic-geometric mean), Wheeler's
// impedance with its effective width, the regimes of the skin rule, and
// Cohn's coupled-strip impedances.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "devices/distributed/stripline/stripline_formulas.h"
#include "stripline_closed_forms.h"

namespace {

using cohn::kEta0;
using cohn::kPi;
using cohn::ratio;
constexpr double kEps0 = 8.854187817620389e-12, kC = cohn::kLight;
double cohn_z0(double W, double B, double Er) { return cohn::z0(W, B, Er); }

using cohn::wheeler;

std::string warnings;
void collect(const char *text, const void *) { warnings += std::string(text) + "|"; }

} // namespace

// A centred strip of no thickness: the exact elliptic capacitance, and the
// line impedance sqrt(L / C) is Cohn's.
TEST(StriplineFormulas, ThinCentredStripIsExact)
{
    const double B = 1.6e-3;
    for (double wb : {0.05, 0.3, 1.0, 3.0, 8.0})
        for (double Er : {1.0, 2.2, 10.2}) {
            const double W = wb * B;
            const distributed::StripCapacitance lc = distributed::SLTL_LC(B, 0, Er, 5.8e7, W);
            const double k = std::tanh(kPi * W / (2 * B));
            // K is the library's polynomial and logarithmic approximation,
            // good to a few parts in 1e7 near k = 1.
            EXPECT_NEAR(lc.C / (4 * kEps0 * Er * ratio(k)), 1, 5e-7) << wb << " " << Er;
            EXPECT_NEAR(std::sqrt(lc.L / lc.C) / cohn_z0(W, B, Er), 1, 5e-7) << wb << " " << Er;
            EXPECT_NEAR(lc.L * lc.C * kC * kC, Er, 1e-12 * Er);
        }
}

// The blend is continuous at both edges of its band, and a thick strip's
// capacitance agrees with Wheeler's impedance (a separate formula of the
// same strip) to a few per cent.
TEST(StriplineFormulas, CapacitanceBlendIsContinuousAndAgreesWithWheeler)
{
    const double B = 2e-3, T = 35e-6, Er = 3.0;
    for (double edge : {0.95, 1.05}) {
        const double W = edge * 0.35 * (B - T);
        const double inside = distributed::SLTL_LC(B, T, Er, 1e300, W * (edge < 1 ? 1.0000001 : 0.9999999)).C;
        const double outside = distributed::SLTL_LC(B, T, Er, 1e300, W * (edge < 1 ? 0.9999999 : 1.0000001)).C;
        EXPECT_NEAR(inside / outside, 1, 1e-6) << edge;
    }
    for (double wb : {0.1, 0.35, 1.0, 4.0}) {
        const distributed::StripCapacitance lc = distributed::SLTL_LC(B, T, Er, 1e300, wb * B);
        // The impedance in air of the strip: 1 / (c C0) with C0 = C / Er.
        const double z_air = Er / (kC * lc.C);
        EXPECT_NEAR(z_air / wheeler(wb * B, B, T), 1, 0.03) << wb;
    }
    // Centred: the off-centre form at Hs = B / 2 is the same strip.
    for (double wb : {0.2, 1.0, 3.0}) {
        EXPECT_NEAR(distributed::SLUTL_LC(B, T, Er, wb * B, B / 2).C / distributed::SLTL_LC(B, T, Er, 1e300, wb * B).C, 1,
                    1e-14);
        // Off-centre heights fold into the lower half.
        EXPECT_DOUBLE_EQ(distributed::SLUTL_LC(B, T, Er, wb * B, 0.8 * B).C,
                         distributed::SLUTL_LC(B, T, Er, wb * B, 0.2 * B).C);
    }
}

// z01 is Wheeler's formula with the effective width of a thick strip; thin
// strips come within his stated 0.5 % of Cohn's exact value, and the
// off-centre form of equal halves is the centred one.
TEST(StriplineFormulas, Z01IsWheelerWithTheEffectiveWidth)
{
    const double b = 1.5e-3;
    for (double wb : {0.1, 0.5, 1.0, 2.5, 6.0}) {
        for (double tb : {0.0, 0.01, 0.05, 0.15}) {
            EXPECT_NEAR(distributed::z01(wb * b, b, tb * b) / wheeler(wb * b, b, tb * b), 1, 1e-9) << wb << " " << tb;
            EXPECT_NEAR(distributed::z01(wb * b, b / 2, b / 2, tb * b) / distributed::z01(wb * b, b, tb * b), 1, 1e-14);
        }
        EXPECT_NEAR(distributed::z01(wb * b, b, 0) / cohn_z0(wb * b, b, 1), 1, 0.005) << wb;
    }
}

// The skin rule: the square-root law at and above f_hi, the DC resistance
// (with half the internal reactance) at and below f_lo, and a transition
// that tends to each end.
TEST(StriplineFormulas, SkinRuleRegimes)
{
    const double cond = 5.8e7, W = 0.5e-3, B = 1.6e-3, T = 17e-6;
    const distributed::SkinSlope k = distributed::sltlslope(cond, W, B, T);
    EXPECT_NEAR(k.Rdc, 1 / (cond * W * T), 1e-12 * k.Rdc);
    EXPECT_NEAR(k.Rhf, 0.5 * std::sqrt(kPi * 4e-7 * kPi / cond) / W, 1e-12 * k.Rhf);
    EXPECT_GT(k.Ks, 0);
    // Above the resistance of a flat strip carrying current on both faces:
    // the current crowds to the edges.
    EXPECT_GT(k.Ks, k.Rhf);
    EXPECT_LT(k.Ks, 3 * k.Rhf);
    double R, X;
    distributed::strip_skin_rule(k.f_hi, k.f_hi, k.f_hi, k.f_lo, k.Rdc, k.Ks, &R, &X);
    EXPECT_DOUBLE_EQ(R, k.Ks * std::sqrt(k.f_hi));
    EXPECT_DOUBLE_EQ(X, R);
    distributed::strip_skin_rule(k.f_lo, k.f_lo, k.f_hi, k.f_lo, k.Rdc, k.Ks, &R, &X);
    EXPECT_DOUBLE_EQ(R, k.Rdc);
    EXPECT_DOUBLE_EQ(X, k.Ks * std::sqrt(k.f_lo) / 2);
    // The transition branch (x between the limits) at both ends of its range.
    for (double f : {1e-3 * k.fx, 1e3 * k.fx}) {
        distributed::strip_skin_rule(f, 0, 1, -1, k.Rdc, k.Ks, &R, &X);
        const double U = k.Ks * std::sqrt(f);
        EXPECT_NEAR(R / (f < k.fx ? k.Rdc : U), 1, 0.02) << f;
    }
}

// The discontinuities' centred strip: within 0.05 % of Cohn's exact value
// for wide thin strips, the dielectric loss alpha_d = pi f sqrt(Er) TanD / c
// in nepers, and the thickness warning.
TEST(StriplineFormulas, ComputeSltlApproximatesCohn)
{
    const double B = 2e-3, Er = 2.2;
    for (double wb : {1.0, 2.0, 5.0}) {
        warnings.clear();
        const distributed::StriplineLine l =
            distributed::computeSLTL(5e9, wb * B, B, 0, Er, 1e300, 0.001, collect, nullptr);
        EXPECT_NEAR(l.Z0 / cohn_z0(wb * B, B, Er), 1, 5e-4) << wb;
        EXPECT_DOUBLE_EQ(l.vf, 1 / std::sqrt(Er));
        EXPECT_EQ(l.R, 0);
        // G Z0 / 2 = alpha_d; 27.3 / 8.686 dB is pi nepers.
        EXPECT_NEAR(l.G * l.Z0 / 2 / (kPi * 5e9 * std::sqrt(Er) * 0.001 / kC), 1, 1e-3);
        EXPECT_EQ(warnings, "");
    }
    warnings.clear();
    const distributed::StriplineLine thick = distributed::computeSLTL(5e9, B, B, 0.2 * B, Er, 5.8e7, 0, collect, nullptr);
    EXPECT_EQ(warnings, "T >= 0.1B|");
    EXPECT_TRUE(std::isfinite(thick.Z0) && thick.R > 0);
}

// Coupled strips of no thickness: Cohn's exact even and odd impedances with
// ke = tanh(pi W / 2B) tanh(pi (W + S) / 2B), ko with coth; the model's 30 pi
// for eta0 / 4 is within 0.1 %. Thick strips follow Cohn's fringe-capacitance
// form to the same margin.
TEST(StriplineFormulas, CoupledStripsFollowCohn)
{
    const double B = 1.6e-3, Er = 4.0;
    for (double wb : {0.35, 0.7, 1.5})
        for (double sb : {0.05, 0.2, 0.6}) {
            const double W = wb * B, S = sb * B;
            const distributed::StriplineCoupled c =
                distributed::computeSLCTL("t1", 2 * kPi * 1e9, W, B, 0, S, Er, 1e300, 0);
            const double a = std::tanh(kPi * W / (2 * B)), b = std::tanh(kPi * (W + S) / (2 * B));
            const double ze = kEta0 / (4 * std::sqrt(Er)) / ratio(a * b), zo = kEta0 / (4 * std::sqrt(Er)) / ratio(a / b);
            EXPECT_NEAR(c.Ze / ze, 1, 1e-3) << wb << " " << sb;
            EXPECT_NEAR(c.Zo / zo, 1, 1e-3) << wb << " " << sb;
            EXPECT_GT(c.Ze / ze, 1);
            EXPECT_EQ(c.loss.Re, 0);
            EXPECT_EQ(c.Ge, 0);
            // Thick strips: Cohn's form with his Cf and the mode factors.
            const double T = 0.02 * B;
            const distributed::StriplineCoupled t =
                distributed::computeSLCTL("t1", 2 * kPi * 1e9, W, B, T, S, Er, 5.8e7, 0);
            const double Cf = 2 * std::log((2 * B - T) / (B - T)) - T / B * std::log(T * (2 * B - T) / std::pow(B - T, 2));
            const double th = std::tanh(kPi * S / (2 * B));
            const double Ae = 1 + std::log(1 + th) / std::log(2.0), Ao = 1 + std::log(1 + 1 / th) / std::log(2.0);
            const double scale = kEta0 / 4 * (B - T) / std::sqrt(Er);
            EXPECT_NEAR(t.Ze / (scale / (W + B * Cf / (2 * kPi) * Ae)), 1, 1e-3);
            EXPECT_NEAR(t.Zo / (scale / (W + B * Cf / (2 * kPi) * Ao)), 1, 1e-3);
            EXPECT_GT(t.loss.Ro, 0);
            EXPECT_GE(t.loss.Ro, t.loss.Re);
        }
}
