// Brent's line minimisation of the package: the minimum of smooth functions
// to its tolerance, the early exit at the first passing (non-positive) value
// and the bound on its steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vudovo/vudovo.h"

namespace {

struct Recorder {
    double (*shape)(double);
    std::vector<double> abscissas;
    std::vector<double> values;
};

double recorded(double x, void *context)
{
    auto *r = static_cast<Recorder *>(context);
    double y = r->shape(x);
    r->abscissas.push_back(x);
    r->values.push_back(y);
    return y;
}

TEST(Brent, FindsTheMinimumOfAParabolaAndAQuarticToTolerance)
{
    struct Case {
        double (*shape)(double);
        double ax, bx, cx, minimum_x, minimum_f, x_tolerance;
    };
    const Case cases[] = {
        // (x - 2)^2 + 1: the parabola is fitted exactly once three points are
        // known, and the bracket then closes to 4 tol |x| about x = 2.
        {[](double x) { return (x - 2) * (x - 2) + 1; }, 0, 1, 5, 2, 1, 1e-6},
        // The same bracket given from the right.
        {[](double x) { return (x - 2) * (x - 2) + 1; }, 5, 1, 0, 2, 1, 1e-6},
        // (x - 1)^4 + 0.5 is flat to double precision within about 1e-4 of
        // its minimum: the abscissa is found to that, the value exactly.
        {[](double x) { return std::pow(x - 1, 4) + 0.5; }, -3, 0, 4, 1, 0.5, 2e-3},
    };
    for (const Case &c : cases) {
        Recorder r{c.shape, {}, {}};
        double x = 0;
        double f = brent(c.ax, c.bx, c.cx, recorded, &r, 1e-7, &x);
        EXPECT_NEAR(x, c.minimum_x, c.x_tolerance);
        EXPECT_NEAR(f, c.minimum_f, 1e-12);
        EXPECT_EQ(f, c.shape(x));
        // Every trial stays inside the bracket.
        for (double u : r.abscissas) {
            EXPECT_GE(u, std::min(c.ax, c.cx));
            EXPECT_LE(u, std::max(c.ax, c.cx));
        }
        EXPECT_LE(r.values.size(), 101u);
    }
}

TEST(Brent, StopsAtTheFirstPassingValue)
{
    // (x - 4)^2 - 1 over (0, 1, 10): the first step is the golden section
    // of the larger side, u = 1 + 0.381966 (10 - 1) = 4.437694, where the
    // value is already negative; the search ends there although the
    // minimum (-1 at 4) was not reached.
    Recorder r{[](double x) { return (x - 4) * (x - 4) - 1; }, {}, {}};
    double x = 0;
    double f = brent(0, 1, 10, recorded, &r, 1e-7, &x);
    double u = 1 + 0.381966 * 9;
    EXPECT_NEAR(x, u, 1e-12);
    EXPECT_NEAR(f, (u - 4) * (u - 4) - 1, 1e-12);
    EXPECT_LT(f, 0);
    EXPECT_EQ(r.values.size(), 2u); // f(bx) and f(u)
    // A value of exactly zero passes too.
    Recorder zero{[](double x) { return x > 4 ? 0.0 : 1.0 + (4 - x); }, {}, {}};
    f = brent(0, 1, 10, recorded, &zero, 1e-7, &x);
    EXPECT_EQ(f, 0);
    EXPECT_GT(x, 4);
}

TEST(Brent, GivesTheBestPointSilentlyAtTheStepLimit)
{
    // A positive function without structure over an enormous bracket: the
    // golden-section steps alone would need about 190 steps to close it, so
    // the search ends at its 100-step limit with the least value it met.
    Recorder r{[](double x) {
                   uint64_t bits = 0;
                   std::memcpy(&bits, &x, sizeof bits);
                   bits ^= bits >> 33;
                   bits *= 0xff51afd7ed558ccdULL;
                   bits ^= bits >> 33;
                   return 1.0 + (double)(bits % 1000003) / 1000003.0;
               },
               {},
               {}};
    double x = 0;
    double f = brent(-1e30, 0.5, 1e30, recorded, &r, 0, &x);
    EXPECT_EQ(r.values.size(), 101u);
    double least = r.values[0];
    for (double y : r.values)
        least = std::min(least, y);
    EXPECT_EQ(f, least);
    EXPECT_EQ(f, r.shape(x));
}

} // namespace
