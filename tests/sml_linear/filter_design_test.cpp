// The filter design library against hand values and closed forms: roots and
// products, the prototypes' poles, the order formulas, the frequency
// normalisation, the gain adjustment and the lossless reflection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "sml_linear/filter_design.h"
// The framework that defines the model report the design library calls.
#include "devices/devices.h"

namespace {

using Cx = sml::Complex;
constexpr double kPi = 3.14159265358979323846;

// Every expected root is matched by one found root within tol.
void expect_root_set(std::vector<Cx> found, std::vector<Cx> expected, double tol)
{
    ASSERT_EQ(found.size(), expected.size());
    for (const Cx &e : expected) {
        auto best = std::min_element(found.begin(), found.end(),
                                     [&](Cx a, Cx b) { return std::abs(a - e) < std::abs(b - e); });
        ASSERT_NE(best, found.end());
        EXPECT_LE(std::abs(*best - e), tol) << "expected root " << e << " nearest " << *best;
        found.erase(best);
    }
}

std::vector<Cx> roots_of(std::vector<Cx> c, int *ok)
{
    std::vector<Cx> r(c.size() - 1);
    *ok = sml::polyroots(static_cast<int>(c.size()) - 1, c.data(), r.data());
    return r;
}

} // namespace

TEST(FilterRoots, HandPolynomials)
{
    int ok = 0;
    // x^2 - 5x + 6 = (x - 2)(x - 3)
    expect_root_set(roots_of({6, -5, 1}, &ok), {2, 3}, 1e-9);
    EXPECT_EQ(ok, 1);
    expect_root_set(roots_of({0, 0, 1}, &ok), {0, 0}, 0);
    EXPECT_EQ(ok, 1);
    expect_root_set(roots_of({0, 2}, &ok), {0}, 0);
    EXPECT_EQ(ok, 1);
    roots_of({1, 2, 0}, &ok);
    EXPECT_EQ(ok, 0) << "a zero leading coefficient is refused";
    // (x + 1)^3, a triple root: Newton converges linearly, to about the cube
    // root of the rounding level.
    expect_root_set(roots_of({1, 3, 3, 1}, &ok), {-1, -1, -1}, 1e-4);
    EXPECT_EQ(ok, 1);
}

TEST(FilterRoots, ConjugatePairsAreMadeExact)
{
    // x^2 + 2x + 5: -1 +- 2j
    int ok = 0;
    std::vector<Cx> r = roots_of({5, 2, 1}, &ok);
    ASSERT_EQ(ok, 1);
    sml::check_roots(2, r.data());
    EXPECT_EQ(r[0].real(), r[1].real());
    EXPECT_EQ(r[0].imag(), -r[1].imag());
    EXPECT_NEAR(r[0].real(), -1.0, 1e-9);
    EXPECT_NEAR(std::fabs(r[0].imag()), 2.0, 1e-9);
}

TEST(FilterRoots, DegreeThirtyUnitCircle)
{
    // x^30 + 1: the roots exp(j pi (2k + 1) / 30).
    std::vector<Cx> c(31, 0.0);
    c[0] = 1.0;
    c[30] = 1.0;
    int ok = 0;
    std::vector<Cx> r = roots_of(c, &ok);
    ASSERT_EQ(ok, 1);
    std::vector<Cx> expected;
    for (int k = 0; k < 30; ++k)
        expected.push_back(std::polar(1.0, kPi * (2 * k + 1) / 30.0));
    expect_root_set(r, expected, 1e-6);
}

TEST(FilterRoots, ProductsAndStability)
{
    // (s + 1)(s + 2) = s^2 + 3s + 2
    const Cx roots[2] = {-1.0, -2.0};
    const std::vector<Cx> p = sml::rootmult(2, 1.0, roots);
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], Cx(2.0));
    EXPECT_EQ(p[1], Cx(3.0));
    EXPECT_EQ(p[2], Cx(1.0));
    EXPECT_EQ(sml::rootmult(0, 2.5, nullptr), std::vector<Cx>{2.5});
    // (1 + x)(1 - x) = 1 - x^2
    EXPECT_EQ(sml::polymult({1, 1}, {1, -1}), (std::vector<Cx>{1, 0, -1}));
    const Cx stable[3] = {2, 3, 1}, unstable[2] = {-1, 1};
    EXPECT_EQ(sml::poly_is_stable(3, stable), 1);
    EXPECT_EQ(sml::poly_is_stable(2, unstable), 0);
    EXPECT_EQ(sml::j_to_n(-1), Cx(0, -1));
    EXPECT_EQ(sml::j_to_n(4), Cx(1, 0));
    EXPECT_EQ(sml::j_to_n(-2), Cx(-1, 0));
}

TEST(FilterPrototypes, ButterworthAndChebyshevPoles)
{
    Cx p[2];
    sml::butterworth_poles(1, 0.0, p);
    EXPECT_NEAR(p[0].real(), -1.0, 1e-15);
    EXPECT_NEAR(p[0].imag(), 0.0, 1e-15);
    sml::butterworth_poles(2, 0.0, p);
    const double h = std::sqrt(0.5);
    expect_root_set({p[0], p[1]}, {{-h, h}, {-h, -h}}, 1e-15);
    sml::butterworth_poles(2, 0.25, p);
    EXPECT_NEAR(p[0].real(), -h - 0.25, 1e-15);

    // Chebyshev n = 3, 1 dB: epsilon = sqrt(10^0.1 - 1); the poles are
    // -sinh(a) sin((2k+1) pi/6) +- j cosh(a) cos((2k+1) pi/6), a = asinh(1/e)/3.
    const double e = std::sqrt(std::pow(10.0, 0.1) - 1.0), a = std::asinh(1.0 / e) / 3.0;
    Cx c[3];
    double node = -1.0;
    sml::chebyshev_poles(3, 0.0, c, e, &node);
    EXPECT_EQ(node, 0.0);
    expect_root_set({c[0], c[1], c[2]},
                    {{-std::sinh(a) * 0.5, std::cosh(a) * std::cos(kPi / 6)},
                     {-std::sinh(a), 0.0},
                     {-std::sinh(a) * 0.5, -std::cosh(a) * std::cos(kPi / 6)}},
                    1e-12);
    sml::chebyshev_poles(2, 0.0, c, e, &node);
    EXPECT_NEAR(node, std::cos(kPi / 4), 1e-15);
}

TEST(FilterPrototypes, EllipticPoleAndZeroLayout)
{
    for (int n : {3, 4, 5}) {
        Cx poles[5], zeros[4];
        double stop = 0.0, gain = 0.0;
        ASSERT_EQ(sml::elliptic_poles(n, 1.0, 0.5, 40.0, poles, zeros, &stop, &gain), 1) << n;
        EXPECT_GT(stop, 1.0) << n;
        for (int i = 0; i < n; ++i)
            EXPECT_LT(poles[i].real(), 0.0) << n;
        if (n % 2) {
            EXPECT_EQ(poles[n - 1].imag(), 0.0) << "odd order: the real pole last";
        }
        const int zc = n % 2 ? n - 1 : n;
        for (int i = 0; i < zc; i += 2) {
            EXPECT_EQ(zeros[i].real(), 0.0);
            EXPECT_EQ(zeros[i].imag(), -zeros[i + 1].imag());
            // The nulls lie in the stopband: beyond 1/sqrt(k) of the
            // normalised edge sqrt(k), k = 1/stop.
            EXPECT_GE(std::fabs(zeros[i].imag()), std::sqrt(stop) * (1 - 1e-9)) << n;
        }
    }
}

TEST(FilterPrototypes, OrderFormulas)
{
    // Butterworth 3 dB at f, 20 dB at 2f: ln(sqrt((10^0.3 - 1)/99)) / ln 0.5 = 3.32 -> 4.
    EXPECT_EQ(sml::butterworth_order(3.0, 20.0, 0.5), 4);
    // Chebyshev: n >= acosh(sqrt((10^2 - 1)/(10^0.1 - 1))) / acosh(2) = 2.78 -> 3.
    const double d = std::sqrt(99.0 / (std::pow(10.0, 0.1) - 1.0));
    EXPECT_EQ(sml::chebyshev_order(1.0, 20.0, 0.5), static_cast<int>(std::ceil(std::acosh(d) / std::acosh(2.0))));
    // 40 dB at 1.5 f: acosh(sqrt(9999/0.2589)) / acosh(1.5) = 5.4/0.962 = 5.6 -> 6, raised to 7.
    EXPECT_EQ(sml::chebyshev_order(1.0, 40.0, 1 / 1.5), 7);
    // Elliptic with the nome of k = 0.5: q ~ 0.0180; n >= ln(16 D)/ln(1/q).
    const double kp = std::sqrt(0.75), q0 = (1 - std::sqrt(kp)) / (2 * (1 + std::sqrt(kp)));
    const double q = q0 + 2 * std::pow(q0, 5), D = 99.0 / (std::pow(10.0, 0.1) - 1.0);
    int n = static_cast<int>(std::ceil(std::log(16 * D) / std::log(1 / q)));
    EXPECT_EQ(sml::elliptic_order(1.0, 20.0, 0.5), n % 2 ? n : n + 1);
}

TEST(FilterPrototypes, NormalizationAndBandSelectivity)
{
    sml::Normalization lp, hp, bp, bs, other;
    sml::normalization_params("lp", 0.5, 1e9, 0, 0, &lp);
    EXPECT_DOUBLE_EQ(lp.scale, 2 * kPi * 1e9 / 0.5);
    sml::normalization_params("hp", 0.5, 1e9, 0, 0, &hp);
    EXPECT_DOUBLE_EQ(hp.scale, 2 * kPi * 0.5e9);
    sml::normalization_params("bp", 1.0, 0, 0.9e9, 1.1e9, &bp);
    const double f0 = std::sqrt(0.99e18);
    EXPECT_DOUBLE_EQ(bp.centre, 2 * kPi * f0);
    EXPECT_DOUBLE_EQ(bp.bandwidth_factor, 1.1e9 / f0 - f0 / 1.1e9);
    sml::normalization_params("bs", 2.0, 0, 0.9e9, 1.1e9, &bs);
    EXPECT_DOUBLE_EQ(bs.bandwidth_factor, 2.0 * (f0 / 0.9e9 - 0.9e9 / f0));
    other.scale = other.centre = other.bandwidth_factor = 7.0;
    sml::normalization_params("xx", 1.0, 1e9, 0.9e9, 1.1e9, &other);
    EXPECT_EQ(other.scale, 7.0);
    EXPECT_EQ(other.centre, 7.0);
    EXPECT_EQ(other.bandwidth_factor, 7.0);
    const double kbp = sml::kfact_for_bp_bs("bp", 0.9e9, 1.1e9, 0.4e9);
    EXPECT_GT(kbp, 0.0);
    EXPECT_LT(kbp, 1.0);
    EXPECT_NEAR(sml::kfact_for_bp_bs("bs", 0.9e9, 1.1e9, 0.4e9), 1.0 / kbp, 1e-12);
    // By hand: the upper stop edge u = 0.2e9 + sqrt(0.04e18 + f0^2).
    const double u = 0.2e9 + std::sqrt(0.04e18 + f0 * f0);
    EXPECT_NEAR(kbp, (1.1e9 / f0 - f0 / 1.1e9) / (u / f0 - f0 / u), 1e-12);
    EXPECT_EQ(sml::kfact_for_bp_bs("lp", 0.9e9, 1.1e9, 0.4e9), 0.0);
}

TEST(FilterGain, PeakedResponseIsScaledToOne)
{
    // 1/(s^2 + 0.1 s + 1): |D(jw)|^2 = (1 - w^2)^2 + 0.01 w^2 is least at
    // w^2 = 0.995, where it is 0.009975.
    double k = 1.0;
    ASSERT_EQ(sml::adjust_gain_factor(&k, {1.0}, {1.0, 0.1, 1.0}), 1);
    EXPECT_NEAR(k, std::sqrt(0.009975), 1e-6);
    // A response that never exceeds 1 keeps k; a first-order one has the
    // single section [0, 0], M = |N(0)/D(0)| = 0.5 -> k unchanged at 1.
    k = 1.0;
    ASSERT_EQ(sml::adjust_gain_factor(&k, {1.0}, {2.0, 1.0}), 1);
    EXPECT_EQ(k, 1.0);
    k = 1.0;
    ASSERT_EQ(sml::adjust_gain_factor(&k, {4.0}, {2.0, 1.0}), 1);
    EXPECT_DOUBLE_EQ(k, 0.5);
}

TEST(FilterGain, LosslessReflectionCompletesTheTransmission)
{
    // For Butterworth, Chebyshev and elliptic prototypes |S11|^2 + |S21|^2 = 1
    // at every frequency.
    struct Case {
        const char *what;
        std::vector<Cx> poles, zeros;
    } cases[3];
    cases[0].what = "Butterworth 4";
    cases[0].poles.resize(4);
    sml::butterworth_poles(4, 0.0, cases[0].poles.data());
    cases[1].what = "Chebyshev 5";
    cases[1].poles.resize(5);
    double node = 0;
    sml::chebyshev_poles(5, 0.0, cases[1].poles.data(), 0.5, &node);
    cases[2].what = "elliptic 5";
    cases[2].poles.resize(5);
    cases[2].zeros.resize(4);
    double stop = 0, gain = 0;
    ASSERT_EQ(sml::elliptic_poles(5, 1.0, 0.5, 50.0, cases[2].poles.data(), cases[2].zeros.data(), &stop, &gain), 1);
    for (Case &c : cases) {
        sml::FilterData d;
        d.poles = c.poles;
        d.zeros = c.zeros;
        d.norm.scale = 1.0;
        ASSERT_TRUE(sml::make_polynomial(&d, "lp", c.what));
        for (double x : {0.0, 0.3, 0.7, 0.99, 1.0, 1.3, 2.0, 5.0}) {
            double m[12];
            sml::filter_data_to_freq_matrix(d, x, 2, m);
            const double s11 = std::hypot(m[0], m[1]), s21 = std::hypot(m[2], m[3]);
            EXPECT_NEAR(s11 * s11 + s21 * s21, 1.0, 1e-6) << c.what << " x=" << x;
        }
    }
}

TEST(FilterChecks, RangesAndBandCompletion)
{
    const double ng = 1.79769313486231e308;
    EXPECT_EQ(sml::check_lp_hp_input("lp", 3, 1e9, 0.005, ng, ng, 1, "F1"), 5);
    EXPECT_EQ(sml::check_lp_hp_input("lp", 3, 1e9, 3.5, ng, ng, 1, "F1"), 5);
    EXPECT_EQ(sml::check_lp_hp_input("lp", 3, 1e9, 0.01, ng, ng, 1, "F1"), 0);
    EXPECT_EQ(sml::check_lp_hp_input("lp", 3, 1e9, 3.0, ng, ng, 1, "F1"), 0);
    EXPECT_EQ(sml::check_lp_hp_input("lp", 0, 1e9, 3.0, 1e9, 20, 1, "F1"), 5);
    EXPECT_EQ(sml::check_lp_hp_input("hp", 0, 1e9, 3.0, 1e9, 20, 1, "F1"), 5);
    EXPECT_EQ(sml::check_lp_hp_input("lp", 2, 1e9, 3.0, 1e9, 20, 1, "F1"), 0) << "an order skips the stopband tests";
    double fl = ng, fh = ng;
    EXPECT_EQ(sml::check_bp_bs_input("bp", 3, &fl, &fh, 1e9, 100e6, 3, 1, ng, 20, "F1"), 0);
    EXPECT_DOUBLE_EQ(fl, 950e6);
    EXPECT_DOUBLE_EQ(fh, 1050e6);
    fl = fh = ng;
    EXPECT_EQ(sml::check_bp_bs_input("bp", 3, &fl, &fh, ng, 100e6, 3, 1, ng, 20, "F1"), 5);
    EXPECT_EQ(sml::cequal("OPEN", "open"), 1);
    EXPECT_EQ(sml::cequal("open", "opens"), 0);
    EXPECT_EQ(sml::check_misc_input(ng, 50, 50, "F1"), 0);
    EXPECT_EQ(sml::check_misc_input(0, 50, 50, "F1"), 5);
    EXPECT_EQ(sml::check_misc_input(ng, 50, 0, "F1"), 5);
}

TEST(FilterWindows, ShapesAndBesselI0)
{
    // The polynomial approximation holds I0 to about 2e-7 relative.
    for (double x : {0.0, 0.5, 2.0, 3.7, 3.8, 6.283185307179586, 10.0})
        EXPECT_NEAR(sml::BesselI0(x) / std::cyl_bessel_i(0.0, x), 1.0, 3e-7) << x;
    EXPECT_EQ(sml::BesselI0(0.0), 1.0);
    EXPECT_EQ(sml::BesselI0(-2.5), sml::BesselI0(2.5));
    EXPECT_EQ(sml::BesselI0(-5.0), sml::BesselI0(5.0));
    const struct {
        int type, n;
        std::vector<double> values;
    } cases[] = {
        {2, 2, {1.0, 0.0}},
        {4, 2, {1.0, 0.0}},
        {3, 2, {1.0, 1.0 / std::cyl_bessel_i(0.0, 2 * kPi)}},
        {5, 5, {1.0, 1.0, 1.0, 0.5, 0.0}},
        {1, 3, {1.0, std::exp(-kPi / 4), std::exp(-kPi)}},
        {6, 3, {1.0, 1.0, 1.0}},
        {7, 3, {1.0, 1.0, 1.0}},
        {2, 1, {1.0}},
    };
    for (const auto &c : cases) {
        std::vector<double> out(c.values.size(), -1.0);
        sml::window(c.type, 0.0, c.n, out.data());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_NEAR(out[i], c.values[i], 1e-6) << "type " << c.type << " n " << c.n << " sample " << i;
        EXPECT_TRUE(std::isfinite(out[0]));
    }
}

TEST(FilterPrototypes, BesselPolesAndEdge)
{
    // B3(s) = s^3 + 6 s^2 + 15 s + 15: every pole is a root, and -B(s)B(-s)
    // = s^6 - 6 s^4 + 45 s^2 - 225 ... keeps only even powers.
    std::vector<Cx> poles(3), squared;
    ASSERT_EQ(sml::jtool_btpz(poles.data(), 3, &squared), 1);
    for (const Cx &p : poles) {
        EXPECT_LT(std::abs(((p + 6.0) * p + 15.0) * p + 15.0), 1e-9) << p;
        EXPECT_LT(p.real(), 0.0);
    }
    ASSERT_EQ(squared.size(), 7u);
    for (size_t k = 1; k < squared.size(); k += 2)
        EXPECT_EQ(squared[k], 0.0);
    // |B3(jw)|^2 = w^6 + 6 w^4 + 45 w^2 + 225.
    EXPECT_NEAR(std::fabs(squared[0].real()), 225.0, 1e-9);
    EXPECT_NEAR(std::fabs(squared[2].real()), 45.0, 1e-9);
    EXPECT_NEAR(std::fabs(squared[4].real()), 6.0, 1e-9);
    EXPECT_NEAR(std::fabs(squared[6].real()), 1.0, 1e-9);
    // The edge ratio puts 3 dB on x = 1: |B3(j/r)|^2 = 10^0.3 x 225.
    const double r = sml::jtool_wc_ratio_bessel(3.0, 3, squared);
    ASSERT_GT(r, 0.0);
    const double w2 = 1.0 / (r * r);
    EXPECT_NEAR(w2 * w2 * w2 + 6 * w2 * w2 + 45 * w2 + 225, std::pow(10.0, 0.3) * 225, 1e-6);
}

TEST(FilterPrototypes, GaussianPolesEdgeAndOrderSearch)
{
    // The poles of order 4 make D(s)D(-s) proportional to the series of
    // exp(-0.6932 s^2) after s^8.
    std::vector<Cx> poles(4);
    ASSERT_EQ(sml::jtool_filterpz(poles.data(), nullptr, 3, 4, 0.0), 1);
    auto series = [](Cx y) {
        Cx term = 1.0, sum = 1.0;
        for (int k = 1; k <= 4; ++k) {
            term *= -0.6932 * y / static_cast<double>(k);
            sum += term;
        }
        return sum;
    };
    for (const Cx &p : poles) {
        EXPECT_LT(p.real(), 0.0);
        EXPECT_LT(std::abs(series(p * p)), 1e-9) << p;
    }
    // The edge: exp(0.3466 y) truncated after y^4 equals 10^(3/20).
    const double r = sml::jtool_wc_ratio_gaussian(3.0, 4);
    const double y = 1.0 / (r * r);
    const double a = 0.3466 * y;
    EXPECT_NEAR(1 + a + a * a / 2 + a * a * a / 6 + a * a * a * a / 24, std::pow(10.0, 0.15), 1e-9);
    // A search that starts at 20 returns 20 after one evaluation; one that
    // asks for no delay flatness stops at order 1 (whose edge attenuation,
    // 10 log10(1 + 0.6932 y) with 1 + 0.3466 y = 10^0.15, is 2.7 dB).
    EXPECT_EQ(sml::compute_gauss_order(20, 1e9, 3.0, 0.9, 1.0), 20);
    EXPECT_EQ(sml::compute_gauss_order(0, 1e9, 3.0, 0.0, 1.0), 1);
    // Flatter delay needs more poles.
    EXPECT_LT(sml::compute_bessel_order(0, 1e9, 3.0, 0.5, 1.0), sml::compute_bessel_order(0, 1e9, 3.0, 0.99, 1.0));
}

TEST(FilterPrototypes, GroupDelayAndAllPoleTransmission)
{
    // A pure delay tau: the phase falls by 2 pi f tau.
    const double tau = 3e-9, f = 1e8;
    const Cx a = std::polar(1.0, -2 * kPi * f * tau), b = std::polar(1.0, -2 * kPi * 1.000001 * f * tau);
    EXPECT_NEAR(sml::give_me_gd(a, b, f), tau, 1e-6 * tau);
    // Across the branch cut of the angle.
    const double f2 = 0.5 / tau;
    const Cx c = std::polar(1.0, -2 * kPi * f2 * tau), d = std::polar(1.0, -2 * kPi * 1.000001 * f2 * tau);
    EXPECT_NEAR(sml::give_me_gd(c, d, f2), tau, 1e-5 * tau);
    // One pole at -1 as a low-pass edged at 2: |S21| = 1/sqrt(1 + (v/2)^2);
    // without poles a through connection.
    const Cx pole = -1.0;
    EXPECT_NEAR(std::abs(sml::jtool_pztos21(2.0, &pole, 4, 1, 2.0, 2.0)), 1.0 / std::sqrt(2.0), 1e-12);
    EXPECT_EQ(sml::jtool_pztos21(5.0, nullptr, 4, 0, 1.0, 1.0), Cx(1.0));
    // The high-pass transform mirrors the frequency and conjugates; the
    // numerator is the product of the poles, -1 here.
    EXPECT_NEAR(std::abs(sml::jtool_pztos21(4.0, &pole, 3, 1, 2.0, 2.0) + std::conj(1.0 / Cx(1.0, 0.5))), 0.0, 1e-12);
}
