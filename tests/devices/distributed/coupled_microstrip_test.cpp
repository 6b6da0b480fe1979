// The coupled-microstrip library (even and odd modes of Kirschning and
// Jansen) against the fits written out in coupled_microstrip_closed_forms.h,
// over u = 0.1 to 10, g = 0.1 to 10, Er = 2.2 to 12.9 and fn up to 25 GHz mm,
// and its limits: no dispersion at fn = 0, a far gap, air, no thickness and
// no cover.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "coupled_microstrip_closed_forms.h"
#include "devices/distributed/microstrip/coupled_microstrip.h"
#include "devices/distributed/microstrip/ms_formulas.h"

using namespace distributed;

namespace {

constexpr double kHeight = 0.5e-3;
const double kWidths[] = {0.1, 0.3, 1.0, 3.0, 10.0};
const double kGaps[] = {0.1, 0.3, 1.0, 3.0, 10.0};
const double kPermittivities[] = {2.2, 4.4, 9.6, 12.9};

SubstrateData substrate(double er)
{
    SubstrateData s;
    s.values[kEr] = er;
    s.values[kMur] = 1;
    s.values[distributed::kH] = kHeight;
    s.values[kHu] = 1000;
    s.values[kCond] = kDefaultConductivity;
    return s;
}

void expect_relative(double got, double expected, double tolerance, const char *what, double u, double g, double er,
                     double fn = 0)
{
    EXPECT_NEAR(got, expected, tolerance * std::fabs(expected)) << what << " u " << u << " g " << g << " Er " << er
                                                                << " fn " << fn;
}

} // namespace

// The static modes carry the fits' ten-digit constants.
TEST(CoupledMicrostrip, StaticModesFollowKirschningJansen)
{
    std::printf("%6s %6s %6s %12s %12s %12s %12s\n", "u", "g", "Er", "Ze,air", "Zo,air", "eps e", "eps o");
    for (double u : kWidths)
        for (double g : kGaps) {
            const double W = u * kHeight, S = g * kHeight;
            const double ze = mctlze(W, S, kHeight), zo = mctlzo(W, S, kHeight);
            expect_relative(ze, kj::even_air_impedance(u, g), 1e-9, "Ze,air", u, g, 1);
            expect_relative(zo, kj::odd_air_impedance(u, g), 1e-9, "Zo,air", u, g, 1);
            // The even mode stands higher than the single strip, the odd
            // lower.
            EXPECT_GT(ze, Zmicrostrip(W, kHeight, 1.0)) << u << " " << g;
            EXPECT_LT(zo, Zmicrostrip(W, kHeight, 1.0)) << u << " " << g;
            for (double er : kPermittivities) {
                const double eeff = ExRel(W, kHeight, er);
                const double ee = mctlee(W, S, kHeight, er), eo = mctleo(W, S, kHeight, er, eeff);
                std::printf("%6.3g %6.3g %6.3g %12.8g %12.8g %12.8g %12.8g\n", u, g, er, ze, zo, ee, eo);
                expect_relative(ee, kj::even_permittivity(u, g, er), 1e-9, "eps e", u, g, er);
                expect_relative(eo, kj::odd_permittivity(u, g, er, eeff), 1e-12, "eps o", u, g, er);
            }
        }
}

// The dispersion of both modes from the same static values. The single
// strip it builds on takes its static permittivity from the library's
// six-digit fit, hence a part in a million.
TEST(CoupledMicrostrip, DispersionFollowsKirschningJansen)
{
    std::printf("%6s %6s %6s %6s %12s %12s %12s %12s\n", "u", "g", "Er", "fn", "Ze", "Zo", "eps e", "eps o");
    for (double u : kWidths)
        for (double g : kGaps)
            for (double er : kPermittivities) {
                const SubstrateData s = substrate(er);
                const double W = u * kHeight, S = g * kHeight;
                kj::Modes m;
                m.ee = mctlee(W, S, kHeight, er);
                m.eo = mctleo(W, S, kHeight, er, ExRel(W, kHeight, er));
                m.ze = mctlze(W, S, kHeight) / std::sqrt(m.ee);
                m.zo = mctlzo(W, S, kHeight) / std::sqrt(m.eo);
                for (double fn : {0.0, 1.0, 5.0, 12.0, 25.0}) {
                    const double w = 2 * hj::kPi * fn / (kHeight * 1e-6);
                    const CoupledDispersion d = FreqDependantCoupledMicrostrip(w, W, S, &s, m.ze, m.zo, m.ee, m.eo);
                    const kj::Modes want = kj::dispersed(u, g, er, fn, m);
                    const double ee = 1 / (d.ke * d.ke), eo = 1 / (d.ko * d.ko);
                    std::printf("%6.3g %6.3g %6.3g %6.3g %12.8g %12.8g %12.8g %12.8g\n", u, g, er, fn, d.Zef, d.Zof, ee,
                                eo);
                    expect_relative(d.Zef, want.ze, 1e-6, "Ze", u, g, er, fn);
                    expect_relative(d.Zof, want.zo, 1e-6, "Zo", u, g, er, fn);
                    expect_relative(ee, want.ee, 1e-9, "eps e", u, g, er, fn);
                    expect_relative(eo, want.eo, 1e-9, "eps o", u, g, er, fn);
                    if (fn == 0) {
                        // No dispersion at zero frequency.
                        expect_relative(d.Zef, m.ze, 1e-12, "Ze(0)", u, g, er);
                        expect_relative(d.Zof, m.zo, 1e-12, "Zo(0)", u, g, er);
                        expect_relative(ee, m.ee, 1e-12, "eps e(0)", u, g, er);
                        expect_relative(eo, m.eo, 1e-12, "eps o(0)", u, g, er);
                    }
                }
            }
}

// A far gap leaves two single strips; air gives permittivities of exactly 1;
// no metal gives no width increments; a cover 10 H away or more changes
// nothing.
TEST(CoupledMicrostrip, Limits)
{
    const double W = kHeight, far = 200 * kHeight;
    // Q4 and Q10 fall as g^-2.31 (Q2): about 1e-5 at g = 200.
    EXPECT_NEAR(mctlze(W, far, kHeight), Zmicrostrip(W, kHeight, 1.0), 1e-5 * Zmicrostrip(W, kHeight, 1.0));
    EXPECT_NEAR(mctlzo(W, far, kHeight), Zmicrostrip(W, kHeight, 1.0), 1e-5 * Zmicrostrip(W, kHeight, 1.0));
    EXPECT_NEAR(mctleo(W, far, kHeight, 9.6, 6.5), 6.5, 1e-12);
    EXPECT_EQ(mctlee(W, kHeight, kHeight, 1.0), 1.0);
    EXPECT_EQ(mctleo(W, kHeight, kHeight, 1.0, 1.0), 1.0);
    double dwe = 1, dwo = 1;
    dweo(W, kHeight, kHeight, 0, &dwe, &dwo);
    EXPECT_EQ(dwe, 0);
    EXPECT_EQ(dwo, 0);
    // With metal the odd mode widens by T H / S more than the even one.
    dweo(W, kHeight, 0.5 * kHeight, 5e-6, &dwe, &dwo);
    EXPECT_GT(dwe, 0);
    EXPECT_NEAR(dwo - dwe, 5e-6 * kHeight / (0.5 * kHeight), 1e-18);
    const CoverFactors none = MsctlCover(kHeight, 0, 9.6, 1, 1, 10);
    EXPECT_EQ(none.FZe, 1);
    EXPECT_EQ(none.FZo, 1);
    EXPECT_EQ(none.FEe, 1);
    EXPECT_EQ(none.FEo, 1);
    // A close cover lowers the impedances and the permittivities.
    const CoverFactors close = MsctlCover(kHeight, 0, 9.6, 1, 1, 2);
    EXPECT_LT(close.FZe, 1);
    EXPECT_LT(close.FZo, 1);
    EXPECT_LE(close.FEe, 1);
    const CoverFactors air = MsctlCover(kHeight, 0, 1.0, 1, 1, 2);
    EXPECT_EQ(air.FEe, 1);
    EXPECT_EQ(air.FEo, 1);
}

// Cohn's edge-coupled stripline: far apart both modes tend to the single
// strip's impedance, sqrt(Ze Zo) of a close pair stays near it.
TEST(CoupledMicrostrip, EdgeCoupledStripline)
{
    double ze, zo, zfe, zfo;
    slctlz2(1e-3, 2e-3, 1e-1, &zfe, &zfo);
    EXPECT_NEAR(zfe, zfo, 1e-6 * zfe);
    slctlz2(1e-3, 2e-3, 1e-4, &ze, &zo);
    EXPECT_GT(ze, zfe);
    EXPECT_LT(zo, zfe);
}
