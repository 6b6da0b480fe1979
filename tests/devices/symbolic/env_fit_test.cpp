// Rational fits of sampled envelope responses: the powers of the normal
// equations, the order search stopping on an exact model, the pole check's
// limit, and the repair of a first-order immittance that is not positive
// real.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "devices/symbolic/env_fit.h"
#include "devices/symbolic/env_grids.h"
#include "devices/symbolic/env_poly.h"

namespace {

using cplx = std::complex<double>;

struct Grid {
    std::vector<double> x = std::vector<double>(67);
    Grid() { CreateFreqFitGrid(x.data(), 67); }
    template <class F> std::vector<cplx> sample(F response) const
    {
        std::vector<cplx> v;
        for (double p : x)
            v.push_back(response(cplx(0.0, p)));
        return v;
    }
};

EnvFitSettings settings_for(const Grid &g)
{
    EnvFitSettings s;
    s.x = g.x.data();
    s.points = (int)g.x.size();
    s.harmonic = 1;
    s.data_kind = 2;
    return s;
}

TEST(EnvFit, PowersOfTheNormalEquations)
{
    for (double x : {0.3, -1.7})
        for (int a = -1; a <= 3; ++a)
            for (int b = -1; b <= 3; ++b) {
                cplx s(0.0, x);
                cplx want = std::conj(std::pow(s, a + 1)) * std::pow(s, b + 1);
                EXPECT_NEAR(std::abs(EvaluateX(a, b, x) - want), 0.0, 1e-12) << a << " " << b << " " << x;
            }
    EXPECT_EQ(EvaluateX(-1, -1, 0.7), cplx(1.0));
    EXPECT_NEAR(EvaluateX(0, 0, 0.7).real(), 0.49, 1e-15);
}

// A constant fits at the first pair (2, 1) with zero slope; a one-pole
// response 2 / (1 + 0.5 s) is found exactly at (1, 2) after the linear pair
// fails, with its pole at s = -2.
TEST(EnvFit, OrderSearchStopsOnTheFirstGoodModel)
{
    Grid g;
    EnvFitSettings s = settings_for(g);
    std::vector<cplx> flat = g.sample([](cplx) { return cplx(0.3, -0.2); });
    EnvFitEntry entry{flat.data(), false};
    EnvFitResult r;
    ASSERT_EQ(DoEnvCurveFit(s, 1, &entry, &r), 0);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.fits_tried, 1);
    EXPECT_EQ(r.best.orders[0], 2);
    EXPECT_EQ(r.best.orders[1], 1);
    EXPECT_LT(r.cost, 1.0);
    std::vector<cplx> n = EnvCoefficients(r.best.polys[0]);
    EXPECT_NEAR(std::abs(n.back() - cplx(0.3, -0.2)), 0.0, 1e-12);
    if (n.size() == 2) {
        EXPECT_LT(std::abs(n[0]), 1e-9);
    }

    std::vector<cplx> pole = g.sample([](cplx x) { return 2.0 / (1.0 + 0.5 * x); });
    entry = {pole.data(), false};
    ASSERT_EQ(DoEnvCurveFit(s, 1, &entry, &r), 0);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.best.orders[0], 1);
    EXPECT_EQ(r.best.orders[1], 2);
    EXPECT_LT(r.error, 1e-6);
    std::vector<cplx> d = EnvCoefficients(r.best.polys[1]);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NEAR(std::abs(d[0] - 0.5), 0.0, 1e-9);
    EXPECT_NEAR(r.best.roots[1][1].real(), -2.0, 1e-6);
}

// A denominator root at 1e-7 is unstable, one at 9.4e-8 is not.
TEST(EnvFit, PoleCheckLimit)
{
    for (double re : {1e-7, 9.4e-8}) {
        EnvFit fit;
        fit.polys = {PolyFromCoeffs({1.0}, true), PolyFromCoeffs({1.0, -re}, true)};
        fit.roots = {{0.0}, {0.0, cplx(re, 0.0)}};
        fit.orders = {1, 2};
        EnvFitEntry entry{};
        EXPECT_EQ(CheckPoleLocations(1, fit, &entry), re > 9.4e-8 ? 0x8000 : 0) << re;
    }
}

// The driving-point immittance 1 + 0.5j s (real part 1 - 0.5 x, negative past
// the band edge) fits exactly at (2, 1) but is not positive real; the repair
// x = |Im c / (2 Re g)| = 0.25 makes it ((0.25 + 0.5j) s + 1) / (0.25 s + 1)
// (the s^2 term takes Re c = 0, and goes).
TEST(EnvFit, FirstOrderFitThatIsNotPositiveRealIsRepaired)
{
    Grid g;
    EnvFitSettings s = settings_for(g);
    s.passive = true;
    s.data_kind = 0;
    std::vector<cplx> h = g.sample([](cplx x) { return 1.0 + cplx(0.0, 0.5) * x; });
    EnvFitEntry entry{h.data(), true};
    EnvFitResult r;
    ASSERT_EQ(DoEnvCurveFit(s, 1, &entry, &r), 0);
    ASSERT_TRUE(r.found);
    EXPECT_EQ(r.passivity, 0);
    std::vector<cplx> n = EnvCoefficients(r.best.polys[0]), d = EnvCoefficients(r.best.polys[1]);
    ASSERT_EQ(n.size(), 2u);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_NEAR(std::abs(n[0] - cplx(0.25, 0.5)), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(n[1] - 1.0), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(d[0] - 0.25), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(d[1] - 1.0), 0.0, 1e-12);
    // Re F(jx) = (x^2 / 16 - x / 2 + 1) / (1 + x^2 / 16) = (x / 4 - 1)^2 / (...) >= 0.
    for (double x : {-4.0, -1.0, 0.5, 1.0, 4.0, 10.0}) {
        cplx jx(0.0, x);
        cplx f = PolyEvaluate(&r.best.polys[0], jx, 1) / PolyEvaluate(&r.best.polys[1], jx, 1);
        EXPECT_GE(f.real(), -1e-12) << x;
    }
}

} // namespace
