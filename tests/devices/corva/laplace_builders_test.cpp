// The complex-coefficient builders of rational time-domain records, read
// back through the record's own evaluation: N(jw)/D(jw) worked out here.
#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "devices/line_element.h"

namespace {

using cplx = std::complex<double>;

cplx evaluate(const ArbConv &arb, int n, int i, int k, double w)
{
    std::vector<cplx> values(static_cast<size_t>(n) * n);
    std::vector<cplx *> out(static_cast<size_t>(n) * n, nullptr);
    out[static_cast<size_t>(i) * n + k] = &values[static_cast<size_t>(i) * n + k];
    EvalArbConvDevice("X1", out.data(), &arb, n, false, w, 0.0);
    return values[static_cast<size_t>(i) * n + k];
}

TEST(CorvaLaplaceBuilders, CopyCpxCoeffsSkipsLeadingZerosAndForcesAnEmptyDenominator)
{
    Poly p;
    std::vector<cplx> c = {0.0, 0.0, cplx(2, 1), cplx(1, 0)};
    ASSERT_EQ(corva::CopyCpxCoeffs(&p, 4, c.data(), 0, 0), 0);
    EXPECT_TRUE(p.complex);
    ASSERT_EQ(p.count, 2);
    EXPECT_EQ(p.at(0), cplx(2, 1));
    EXPECT_EQ(p.at(1), cplx(1, 0));
    ASSERT_EQ(corva::CopyCpxCoeffs(&p, 4, c.data(), 1, 0), 0);
    EXPECT_EQ(p.at(0), cplx(-2, -1));
    // A coefficient counts as zero only when both parts are.
    std::vector<cplx> imaginary = {cplx(0, 3), 1.0};
    ASSERT_EQ(corva::CopyCpxCoeffs(&p, 2, imaginary.data(), 0, 0), 0);
    EXPECT_EQ(p.count, 2);
    std::vector<cplx> zeros(3, 0.0);
    ASSERT_EQ(corva::CopyCpxCoeffs(&p, 3, zeros.data(), 0, 1), 0);
    ASSERT_EQ(p.count, 1);
    EXPECT_EQ(p.at(0), cplx(1, 0));
    EXPECT_EQ(zeros[2], cplx(1, 0));
}

// (1 + 2j) / (s + 1) at w = 1 is (1 + 2j) / (1 + j); the wave form clears
// the imaginary parts first (1 / (1 + j)) unless its flags say the
// coefficients follow the frequency (bit 16), and takes the reference
// impedances from the array after the last coefficient array.
TEST(CorvaLaplaceBuilders, ComplexAndWaveFormRecordsEvaluateTheirRatios)
{
    {
        std::vector<cplx> num = {cplx(1, 2)}, den = {1.0, 1.0};
        cplx *c[2] = {num.data(), den.data()};
        const int counts[2] = {1, 2};
        ArbConv arb;
        arb.kind = 0;
        ASSERT_EQ(corva::LaplaceCpxYtoArbConv(1, 2, c, counts, &arb, 1, "X1", 17), 1);
        EXPECT_EQ(arb.kind, 17);
        EXPECT_EQ(arb.approximate, 1);
        EXPECT_NEAR(std::abs(evaluate(arb, 1, 0, 0, 1.0) - cplx(1, 2) / cplx(1, 1)), 0.0, 1e-15);
    }
    for (int flags : {9, 25}) {
        SCOPED_TRACE(flags);
        std::vector<cplx> num = {cplx(1, 2)}, den = {1.0, 1.0}, zref = {cplx(75, 0)};
        cplx *c[3] = {num.data(), den.data(), zref.data()};
        const int counts[2] = {1, 2};
        ArbConv arb;
        arb.frequency_scale = 2.0;
        arb.frequency_shift = 1e9;
        arb.inverse = 1;
        ASSERT_EQ(corva::LaplaceStoArbConv(1, 2, c, counts, &arb, 0, "X1", flags), 1);
        EXPECT_EQ(arb.kind, flags);
        ASSERT_EQ(arb.reference_impedances.size(), 1u);
        EXPECT_EQ(arb.reference_impedances[0], cplx(75, 0));
        EXPECT_EQ(arb.frequency_scale, 1.0);
        EXPECT_EQ(arb.frequency_shift, 0.0);
        EXPECT_EQ(arb.inverse, 0);
        const cplx expected = (flags & 16 ? cplx(1, 2) : cplx(1, 0)) / cplx(1, 1);
        EXPECT_EQ(num[0].imag(), flags & 16 ? 2.0 : 0.0);
        EXPECT_NEAR(std::abs(evaluate(arb, 1, 0, 0, 1.0) - expected), 0.0, 1e-15);
    }
}

// One numerator array of a two-port is a series element: [y, -y; -y, y].
TEST(CorvaLaplaceBuilders, SeriesTwoPortFromOneNumerator)
{
    std::vector<cplx> num = {cplx(0, 1), 2.0}, den = {1.0};
    cplx *c[2] = {num.data(), den.data()};
    const int counts[2] = {2, 1};
    ArbConv arb;
    ASSERT_EQ(corva::LaplaceCpxYtoArbConv(2, 2, c, counts, &arb, 0, "X1", kArbLaplace), 1);
    const double w = 3.0;
    const cplx y = cplx(0, 1) * cplx(0, w) + 2.0;
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(std::abs(evaluate(arb, 2, i, k, w) - (i == k ? y : -y)), 0.0, 1e-15) << i << k;
}

} // namespace
