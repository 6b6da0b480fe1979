// The single microstrip line's formulas against the papers' closed forms
// (ml_closed_forms.h): the static impedance and permittivity with the
// thickness correction, their dispersion over u = 0.1 to 10, Er = 2.2 to
// 12.9 and fn up to 60 GHz mm, the open end, the conductor loss by
// Wheeler's rule, the finite-thickness blend, the walled and covered form,
// and MLIN's line-calculator slots. Each table prints its worst error.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "devices/line_calculator.h"
#include "devices/corva/microstrip/ml_coupled.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_formulas.h"
#include "devices/distributed/distributed.h"
#include "ml_closed_forms.h"

namespace {

using namespace corva;

const double kWidths[] = {0.1, 0.2, 0.5, 0.6, 1.0, 2.0, 3.0, 5.0, 10.0};
const double kPermittivities[] = {2.2, 3.78, 6.15, 9.8, 12.9};

double relative(double got, double want) { return std::fabs(got - want) / std::fabs(want); }

TEST(CorvaMicrostripFormulas, StaticImpedanceAndPermittivityAreHammerstadJensen)
{
    double worst = 0;
    for (double u : kWidths)
        for (double er : kPermittivities)
            for (double t : {0.0, 0.005, 0.02, 0.1}) {
                LineStatics s;
                ASSERT_EQ(mlzedc(0, u, t, er, 1e-3, 0, 0, 0, &s), 1);
                const ml_paper::Static want = ml_paper::statics(u, t, er);
                worst = std::max({worst, relative(s.z0, want.z0), relative(s.eps0, want.eeff)});
                EXPECT_NEAR(s.z0, want.z0, 1e-9 * want.z0) << u << " " << er << " " << t;
                EXPECT_NEAR(s.eps0, want.eeff, 1e-9 * want.eeff) << u << " " << er << " " << t;
                EXPECT_EQ(s.kz, 1.0);
                EXPECT_EQ(s.ke, 1.0);
                if (t == 0) {
                    EXPECT_EQ(s.acn, 0.0);
                }
            }
    std::printf("static Z0, eeff (%zu widths x %zu Er x 4 thicknesses): worst relative error %.2e\n",
                std::size(kWidths), std::size(kPermittivities), worst);
    // Anchors of the forms themselves: in air the strip is 1 and the
    // impedance meets Hammerstad's narrow (60 ln(8/u + u/4)) and wide
    // (eta0 / (u + 1.393 + 0.667 ln(u + 1.444))) strip forms within 1 %; a
    // 50 ohm strip on 0.635 mm alumina is about 0.6 mm wide.
    LineStatics air;
    mlzedc(0, 0.5, 0, 1.0, 1e-3, 0, 0, 0, &air);
    EXPECT_DOUBLE_EQ(air.eps0, 1.0);
    EXPECT_NEAR(air.z0, 60 * std::log(16 + 0.125), 0.01 * air.z0);
    mlzedc(0, 10, 0, 1.0, 1e-3, 0, 0, 0, &air);
    EXPECT_NEAR(air.z0, ml_paper::kEta0 / (10 + 1.393 + 0.667 * std::log(11.444)), 0.01 * air.z0);
    LineStatics alumina;
    mlzedc(1, 0.6 / 0.635, 0, 9.8, 0.635e-3, 1000, 1000, 1000, &alumina);
    EXPECT_NEAR(alumina.z0, 50, 1.0);
}

TEST(CorvaMicrostripFormulas, DispersionIsKirschningJansen)
{
    double worst_e = 0, worst_z = 0;
    const double h = 1e-3; // fn in GHz mm is then f in GHz
    for (double u : kWidths)
        for (double er : kPermittivities) {
            LineStatics s;
            mlzedc(0, u, 0, er, h, 0, 0, 0, &s);
            double previous = s.eps0;
            for (double fn : {0.1, 1.0, 5.0, 10.0, 20.0, 40.0, 60.0}) {
                const double f = fn * 1e9;
                const double eeff = mlepsf(u, s.eps0, er, h, f);
                const double want = ml_paper::eeff_f(u, er, s.eps0, fn);
                const double zr = func_zf(u, s.eps0, eeff, er, h, f);
                const double want_zr = ml_paper::z_ratio_f(u, er, s.eps0, want, fn);
                worst_e = std::max(worst_e, relative(eeff, want));
                worst_z = std::max(worst_z, relative(zr, want_zr));
                EXPECT_NEAR(eeff, want, 1e-12 * want) << u << " " << er << " " << fn;
                EXPECT_NEAR(zr, want_zr, 1e-10 * want_zr) << u << " " << er << " " << fn;
                // The field moves into the dielectric as the frequency rises.
                EXPECT_GT(eeff, previous) << u << " " << er << " " << fn;
                EXPECT_LT(eeff, er);
                previous = eeff;
            }
            EXPECT_EQ(mlepsf(u, s.eps0, er, h, 0.0), s.eps0);
            EXPECT_EQ(func_zf(u, s.eps0, s.eps0, er, h, 0.0), 1.0);
        }
    std::printf("dispersive eeff(f), Z0(f)/Z0 (fn 0.1 to 60 GHz mm): worst relative errors %.2e, %.2e\n", worst_e,
                worst_z);
}

TEST(CorvaMicrostripFormulas, OpenEndIsKirschningsExtension)
{
    double worst = 0;
    for (double u : kWidths)
        for (double er : kPermittivities) {
            const double ef = ml_paper::statics(u, 0, er).eeff;
            const double want = ml_paper::open_end(u, ef, er);
            worst = std::max(worst, relative(dlh(u, ef, er), want));
            // From u = 2 on the last factor, 1 - 0.218 exp(-7.5 u), is taken
            // as 1: at most 7e-8 apart.
            EXPECT_NEAR(dlh(u, ef, er), want, (u < 2 ? 1e-12 : 1e-7) * want) << u << " " << er;
            double a, b;
            dlstatic(er, u, &a, &b);
            EXPECT_NEAR(dldynamic(ef, a, b), want, 1e-12 * want) << u << " " << er;
        }
    std::printf("open end dl/H: worst relative error %.2e\n", worst);
}

TEST(CorvaMicrostripFormulas, ConductorLossFollowsWheelersRule)
{
    const double rho = 2.439e-8 / 0.7;
    double worst = 0;
    for (double u : {0.2, 0.6, 1.0, 3.0, 8.0})
        for (double t : {0.005, 0.02, 0.05})
            for (double rough : {0.0, 1e-6}) {
                const double h = 0.5e-3, w = 2 * ml_paper::kPi * 10e9;
                LineStatics s;
                mlzedc(0, u, t, 9.8, h, 0, 0, 0, &s);
                const double got = mlalphc(s.z0, s.acn, w, h, rho, rough);
                const double want = ml_paper::wheeler_alpha(u * h, t * h, h, rho, w, s.z0, rough);
                worst = std::max(worst, relative(got, want));
                EXPECT_NEAR(got, want, 1e-6 * want) << u << " " << t << " " << rough;
            }
    std::printf("conductor loss against Wheeler's rule: worst relative error %.2e\n", worst);
    EXPECT_EQ(mlalphc(50, 0.5, 1e10, 1e-3, 1e-11, 0), 0.0);
    EXPECT_EQ(hbrgh(1e10, 1e-11, 1e-6), 0.0);
}

// The finite-thickness blend: the direct-current resistance rho/(W T) of
// the strip at low frequency (R' = 2 Z alpha), the skin-effect loss when
// the strip is many skin depths thick, nothing for a strip thinner than
// 1 nm or a lossless metal.
TEST(CorvaMicrostripFormulas, ThickStripLossBlendsDcResistanceIntoSkinEffect)
{
    const double rho = 2.439e-8, W = 0.2e-3, T = 5e-6, z = 50;
    // At 1 rad/s the skin depth is 0.2 m: x = T / (2 d) = 1.3e-5, and the
    // resistance is rho / (W T) within x / 2.
    EXPECT_NEAR(2 * z * mlin_loss(0.0, z, W, T, rho, 1.0), rho / (W * T), 1e-5 * rho / (W * T));
    EXPECT_EQ(mlin_loss(0.3, z, W, T, rho, 0.0), mlin_loss(0.3, z, W, T, rho, 1.0));
    const double w = 2 * ml_paper::kPi * 1e12; // skin depth 78 nm
    const double d = std::sqrt(2 * rho / (w * kLossMu0)), x = T / (2 * d);
    EXPECT_NEAR(mlin_loss(0.3, z, W, T, rho, w), 0.3, 0.3 / (x * x) + 0.5 * rho / (W * T * z) / (x * x) * x);
    EXPECT_EQ(mlin_loss(0.3, z, W, 0.5e-9, rho, w), 0.0);
    EXPECT_EQ(mlin_loss(0.3, z, W, T, 1e-11, w), 0.0);
}

// Walls and cover far away leave the open line; a wall at 0 gives the
// mirror's odd permittivity as the strip's own; the walls' order does not
// matter; a near cover lowers the impedance.
TEST(CorvaMicrostripFormulas, WallsAndCoverCorrectTheOpenLine)
{
    LineStatics open, far, swapped, near;
    ASSERT_EQ(mlzedc(1, 1.0, 0.01, 9.8, 1e-3, 1000, 1000, 1000, &open), 1);
    ASSERT_EQ(mlzedc(1, 1.0, 0.01, 9.8, 1e-3, 0.05, 0.2, 1000, &far), 1);
    ASSERT_EQ(mlzedc(1, 1.0, 0.01, 9.8, 1e-3, 0.2, 0.05, 1000, &swapped), 1);
    EXPECT_EQ(far.z0, swapped.z0);
    EXPECT_EQ(far.kz, swapped.kz);
    EXPECT_EQ(far.ke, swapped.ke);
    ASSERT_EQ(mlzedc(1, 1.0, 0.01, 9.8, 1e-3, 1000, 1000, 3e-3, &near), 1);
    EXPECT_LT(near.z0, open.z0);
    double eo, q10;
    get_eo_q10(0.0, 1.0, 9.8, &eo, &q10);
    EXPECT_EQ(eo, epse(1.0, 9.8));
    EXPECT_EQ(q10, 0.0);
}

// The coupled pair of zero thickness against Kirschning and Jansen's 1984
// statics over u = 0.1 to 10, g = 0.05 to 5 (the Q-functions' end forms
// agree with the smooth ones there to 1e-9 and better).
TEST(CorvaMicrostripFormulas, CoupledStaticsAreKirschningJansen)
{
    double worst = 0;
    for (double u : {0.1, 0.3, 1.0, 2.0, 5.0, 10.0})
        for (double g : {0.05, 0.1, 0.3, 0.5, 1.0, 2.0, 5.0})
            for (double er : {2.2, 9.8, 12.9}) {
                CoupledStatics c;
                ASSERT_EQ(mclzedc(1, u, g, 0.0, er, 1e-3, 1000, &c), 1);
                const ml_paper::Pair want = ml_paper::coupled_statics(u, g, er);
                const double errors[] = {relative(c.eps_e, want.eps_e), relative(c.eps_o, want.eps_o),
                                         relative(c.ze, want.ze), relative(c.zo, want.zo)};
                for (double e : errors) {
                    worst = std::max(worst, e);
                    EXPECT_LT(e, 1e-9) << u << " " << g << " " << er;
                }
                EXPECT_EQ(c.ue, u);
                EXPECT_EQ(c.uo, u);
                EXPECT_GT(c.ze, c.zo);
            }
    std::printf("coupled static Ze, Zo, eps_e, eps_o: worst relative error %.2e\n", worst);
    // A loose pair is two single strips.
    CoupledStatics loose;
    mclzedc(0, 1.0, 40.0, 0.0, 9.8, 1e-3, 0, &loose);
    LineStatics single;
    mlzedc(0, 1.0, 0.0, 9.8, 1e-3, 0, 0, 0, &single);
    EXPECT_NEAR(loose.ze, single.z0, 1e-3 * single.z0);
    EXPECT_NEAR(loose.zo, single.z0, 1e-3 * single.z0);
}

distributed::SubstrateData substrate(double er, double h, double t, double cond, double tand, double mur = 1)
{
    distributed::SubstrateData s;
    s.values[distributed::kEr] = er;
    s.values[distributed::kMur] = mur;
    s.values[distributed::kH] = h;
    s.values[distributed::kHu] = 1000;
    s.values[distributed::kT] = t;
    s.values[distributed::kCond] = cond;
    s.values[distributed::kTanD] = tand;
    return s;
}

std::vector<UserParamValue> line_values(double W, double L)
{
    std::vector<UserParamValue> v(kMlLineParams);
    for (int i = 0; i < kMlLineParams; ++i) {
        v[i].type = USER_REAL;
        v[i].value.real = u_mlin.params[i].default_value;
    }
    v[kMlW].value.real = W;
    v[kMlL].value.real = L;
    return v;
}

// Line-calculator mode: Z0, the electrical length in degrees, eeff, the loss
// in dB and the skin depth, the closed forms' values at 10 GHz.
TEST(CorvaMicrostripElements, LineCalculatorStoresTheLineProperties)
{
    const double H = 0.635e-3, W = 0.6e-3, L = 10e-3, T = 5e-6, cond = 4.1e7, tand = 2e-3, er = 9.8;
    distributed::SubstrateData s = substrate(er, H, T, cond, tand);
    std::vector<UserParamValue> v = line_values(W, L);
    const double f = 10e9, w = 2 * ml_paper::kPi * f;
    reinit_vadozeda_slots();
    SetVadoZedaSuppressError(1);
    void *saved = nullptr;
    ASSERT_EQ(u_mlin.eval("M1", 0x11, w, nullptr, 2, v.data(), &s, &saved), 1);
    SetVadoZedaSuppressError(0);
    const ml_paper::Static st = ml_paper::statics(W / H, T / H, er);
    const double ef = ml_paper::eeff_f(W / H, er, st.eeff, f * H * 1e-6);
    const double z = st.z0 * ml_paper::z_ratio_f(W / H, er, st.eeff, ef, f * H * 1e-6);
    const double rho = 1 / cond, delta = std::sqrt(2 * rho / (w * ml_paper::kMu0)), x = T / (2 * delta);
    const double skin = ml_paper::wheeler_alpha(W, T, H, rho, w, z, 0);
    const double g = (1 - std::exp(-x)) / x, k = 1 / (1 + x * x);
    const double ac = k * 0.5 * rho / (W * T * g) / z + x * x * k * skin;
    const double beta = w * std::sqrt(ef) / ml_paper::kC0;
    const double ad = 0.5 * tand * beta * er / (er - 1) * (1 - 1 / ef);
    EXPECT_NEAR(VadoZedaSlotValue(0), z, 1e-9 * z);
    EXPECT_NEAR(VadoZedaSlotValue(3), beta * L * 180 / ml_paper::kPi, 1e-9);
    EXPECT_NEAR(VadoZedaSlotValue(8), ef, 1e-12 * ef);
    EXPECT_NEAR(VadoZedaSlotValue(4), 20 * std::log10(std::exp(1.0)) * (ac + ad) * L, 1e-6 * (ac + ad) * L * 8.7);
    EXPECT_NEAR(VadoZedaSlotValue(11), delta, 1e-6 * delta);
    for (int slot : {0, 3, 4, 8, 11})
        EXPECT_TRUE(VadoZedaSlotValid(slot)) << slot;
    EXPECT_FALSE(VadoZedaSlotValid(1));
    // A perfect conductor (the largest conductivity): no skin depth, no loss.
    distributed::SubstrateData lossless = substrate(er, H, T, 1.79769313486231e308, 0);
    SetVadoZedaSuppressError(1);
    ASSERT_EQ(u_mlin.eval("M1", 0x11, w, nullptr, 2, v.data(), &lossless, &saved), 1);
    SetVadoZedaSuppressError(0);
    EXPECT_LT(VadoZedaSlotValue(11), 1e-150);
    EXPECT_EQ(VadoZedaSlotValue(4), 0.0);
    element_dispose(&saved);
    reinit_vadozeda_slots();
}

// MCLIN's line calculator at 1 kHz, where its modes are static: ZE, ZO,
// their geometric mean, the coupling (Ze - Zo)/(Ze + Zo) in dB, KE, KO and
// the mean electrical length.
TEST(CorvaMicrostripElements, CoupledLineCalculatorStoresTheModes)
{
    const double H = 0.635e-3, W = 0.6e-3, S = 0.3e-3, L = 0.1, er = 9.8, w = 2 * ml_paper::kPi * 1e3;
    distributed::SubstrateData s = substrate(er, H, 0, 1e12, 0);
    std::vector<UserParamValue> v(5);
    for (int i = 0; i < 5; ++i) {
        v[i].type = USER_REAL;
        v[i].value.real = u_mclin.params[i].default_value;
    }
    v[0].value.real = W;
    v[1].value.real = S;
    v[2].value.real = L;
    const ml_paper::Pair want = ml_paper::coupled_statics(W / H, S / H, er);
    reinit_vadozeda_slots();
    SetVadoZedaSuppressError(1);
    ASSERT_EQ(u_mclin.eval("C1", 0x11, w, nullptr, 4, v.data(), &s, nullptr), 1);
    SetVadoZedaSuppressError(0);
    EXPECT_NEAR(VadoZedaSlotValue(1), want.ze, 1e-6 * want.ze);
    EXPECT_NEAR(VadoZedaSlotValue(2), want.zo, 1e-6 * want.zo);
    EXPECT_NEAR(VadoZedaSlotValue(0), std::sqrt(want.ze * want.zo), 1e-6 * want.ze);
    EXPECT_NEAR(VadoZedaSlotValue(7), 20 * std::log10((want.ze - want.zo) / (want.ze + want.zo)), 1e-5);
    EXPECT_NEAR(VadoZedaSlotValue(9), want.eps_e, 1e-9 * want.eps_e);
    EXPECT_NEAR(VadoZedaSlotValue(10), want.eps_o, 1e-9 * want.eps_o);
    const double degrees = (std::sqrt(want.eps_e) + std::sqrt(want.eps_o)) / 2 * w * L / ml_paper::kC0 * 180 / ml_paper::kPi;
    EXPECT_NEAR(VadoZedaSlotValue(3), degrees, 1e-6 * degrees);
    // A cover at 10 H takes the covered form: both modes' impedances fall.
    s.values[distributed::kHu] = 10 * H;
    reinit_vadozeda_slots();
    SetVadoZedaSuppressError(1);
    EXPECT_EQ(u_mclin.eval("C1", 0x11, w, nullptr, 4, v.data(), &s, nullptr), 1);
    SetVadoZedaSuppressError(0);
    EXPECT_LT(VadoZedaSlotValue(1), want.ze);
    EXPECT_LT(VadoZedaSlotValue(2), want.zo);
    reinit_vadozeda_slots();
}

// A narrow strip warns and goes on, a zero width, a permittivity below 1, a
// cover below the substrate, a wall nearer than half the strip and a
// conductivity of 0 fail; a missing substrate fails; a failure leaves no
// saved block behind.
TEST(CorvaMicrostripElements, RangeChecksFailByInstance)
{
    const double H = 0.635e-3;
    std::vector<double> out(8);
    const struct {
        double W, wall1, er, hu, cond;
        int status;
    } cases[] = {
        {0.005 * H, 1000, 9.8, 1000, 4.1e7, 1}, {0.0, 1000, 9.8, 1000, 4.1e7, 5},
        {0.6e-3, 1000, 0.5, 1000, 4.1e7, 5},    {0.6e-3, 1000, 200, 1000, 4.1e7, 1},
        {0.6e-3, 1000, 9.8, 0.5 * H, 4.1e7, 5}, {0.6e-3, 0.2e-3, 9.8, 1000, 4.1e7, 5},
        {0.6e-3, 1000, 9.8, 1000, 0.0, 5},
    };
    for (const auto &c : cases) {
        distributed::SubstrateData s = substrate(c.er, H, 0, c.cond, 0);
        s.values[distributed::kHu] = c.hu;
        std::vector<UserParamValue> v = line_values(c.W, 1e-3);
        v[kMlWall1].value.real = c.wall1;
        void *saved = nullptr;
        SetVadoZedaSuppressError(1); // quiet: the verdict stands
        EXPECT_EQ(u_mlin.eval("M1", 1, 1e10, out.data(), 2, v.data(), &s, &saved), c.status) << c.W << " " << c.er;
        SetVadoZedaSuppressError(0);
        EXPECT_EQ(saved == nullptr, c.status == 5);
        element_dispose(&saved);
    }
    std::vector<UserParamValue> v = line_values(0.6e-3, 1e-3);
    SetVadoZedaSuppressError(1);
    EXPECT_EQ(u_mlin.eval("M1", 1, 1e10, out.data(), 2, v.data(), nullptr, nullptr), 5);
    SetVadoZedaSuppressError(0);
    reinit_vadozeda_slots();
}

} // namespace
