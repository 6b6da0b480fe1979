// The coupled-line kinds' use of the field solver: one solution per
// parameter set, reused at every later frequency, and a failed range check
// that fails the evaluation instead of leaving a block that was never filled.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "devices/distributed/coupled_lines.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "xsec/xsec.h"

namespace {

using cplx = std::complex<double>;

distributed::SubstrateData microstrip_substrate(double Er, double H)
{
    distributed::SubstrateData s;
    s.values[distributed::kEr] = Er;
    s.values[distributed::kMur] = 1;
    s.values[distributed::kH] = H;
    s.values[distributed::kHu] = 1000;
    s.values[distributed::kCond] = 1.79769313486231e308;
    return s;
}

struct Pair {
    double values[4] = {0.6e-3, 0.6e-3, 0.01, 0.3e-3};  // W1, W2, L, S
    std::vector<double> block = std::vector<double>(distributed::CoupledBlock{2}.size(), 0.0);
    cplx Y[distributed::kRow * distributed::kRow] = {};
    // One evaluation as the bridge makes it: Y zeroed, recompute as marked.
    void evaluate(double w, const distributed::SubstrateData &s, bool recompute)
    {
        std::fill(std::begin(Y), std::end(Y), cplx(0.0));
        distributed::Evaluation e{w, values, &s, block.data(), recompute, Y, nullptr};
        distributed::evaluate_coupled_microstrip(e, 2);
    }
};

TEST(CoupledLines, OneFieldSolutionPerParameterSet)
{
    distributed::SubstrateData s = microstrip_substrate(9.8, 0.635e-3);
    Pair pair;
    const long before = xsec::field_solution_count();
    pair.evaluate(2.0 * M_PI * 1e8, s, true);
    for (int k = 1; k < 1000; ++k)
        pair.evaluate(2.0 * M_PI * 1e8 * (1.0 + 0.01 * k), s, false);
    EXPECT_EQ(xsec::field_solution_count(), before + 1);
    // The kept block gives what a fresh solution gives at the same point.
    const cplx kept = pair.Y[0];
    Pair fresh;
    fresh.evaluate(2.0 * M_PI * 1e8 * (1.0 + 0.01 * 999), s, true);
    EXPECT_EQ(kept, fresh.Y[0]);
    EXPECT_EQ(xsec::field_solution_count(), before + 2);
    // A changed width, or a changed substrate value, marks one more solution.
    pair.values[0] = 0.5e-3;
    pair.evaluate(2.0 * M_PI * 1e9, s, true);
    pair.evaluate(2.0 * M_PI * 2e9, s, false);
    EXPECT_EQ(xsec::field_solution_count(), before + 3);
    s.values[distributed::kEr] = 4.0;
    pair.evaluate(2.0 * M_PI * 1e9, s, true);
    pair.evaluate(2.0 * M_PI * 2e9, s, false);
    EXPECT_EQ(xsec::field_solution_count(), before + 4);
}

TEST(CoupledLines, FailedRangeCheckFailsTheEvaluation)
{
    distributed::SubstrateData s = microstrip_substrate(9.8, 0.635e-3);
    Pair pair;
    pair.values[3] = 0.01e-3;  // S < 0.1 * W1
    const long before = xsec::field_solution_count();
    EXPECT_THROW(pair.evaluate(2.0 * M_PI * 1e9, s, true), distributed::ElementEscape);
    EXPECT_EQ(xsec::field_solution_count(), before);
    for (const cplx &y : pair.Y)
        EXPECT_EQ(y, cplx(0.0));
}

} // namespace
