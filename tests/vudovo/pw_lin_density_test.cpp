// The piecewise-linear density of a statistical variable: its points turned
// into cumulative segments once, and the value of each u by inverting them,
// against the areas of the triangles and trapezoids worked by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "vudovo/vudovo.h"

namespace {

// One kind-11 variable on a job of its own, its points and parameter
// block charged to that job as the simulator side would hand them over.
class PwLinDensity : public ::testing::Test {
protected:
    OptJob *job = nullptr;
    OptJobInVar in{};
    void SetUp() override
    {
        job = static_cast<OptJob *>(std::calloc(1, sizeof(OptJob)));
        OPK_put_OP_state(job);
    }
    void TearDown() override
    {
        OPK_put_OP_state(nullptr);
        OPK_free_job_rec(job);
    }
    int qualify(const std::vector<double> &pairs, double reference, int mode, double nominal)
    {
        in = OptJobInVar{};
        in.kind = kOpkPwLin;
        in.nominal = in.bestVal = nominal;
        in.params = static_cast<double *>(OPK_alloc(2, sizeof(double)));
        in.params[0] = reference;
        *reinterpret_cast<int *>(in.params + 1) = mode;
        in.discreteList = static_cast<double *>(OPK_alloc((long)pairs.size(), sizeof(double)));
        for (size_t k = 0; k < pairs.size(); ++k)
            in.discreteList[k] = pairs[k];
        in.discreteLen = (int)pairs.size() / 2;
        return RNG_qualifyUserProb(&in);
    }
};

TEST_F(PwLinDensity, TriangleAroundItsNominalHasItsHalvesAndEnds)
{
    // Unnormalised peak 2: the area 2 scales it to 1, each half holds 1/2.
    ASSERT_EQ(qualify({1, 0, -1, 0, 0, 2}, 0, 0, 0), 1); // given out of order
    ASSERT_EQ(in.discreteLen, 2);
    EXPECT_DOUBLE_EQ(in.discreteList[3], 0.5); // F1 of the first segment
    EXPECT_NEAR(in.discreteList[7 + 3], 1.0, 1e-15);
    EXPECT_DOUBLE_EQ(in.lowVal, -1);
    EXPECT_DOUBLE_EQ(in.highVal, 1);
    EXPECT_DOUBLE_EQ(in.range, 2);
    EXPECT_NEAR(RNG_pwLinEpdf2(&in, 0.5), 0, 1e-15);
    // F(x) = (1 + x)^2 / 2 on the rising half, 1 - (1 - x)^2 / 2 above.
    for (double u : {0.02, 0.125, 0.3, 0.7, 0.875, 0.98}) {
        double x = u <= 0.5 ? std::sqrt(2 * u) - 1 : 1 - std::sqrt(2 * (1 - u));
        EXPECT_NEAR(RNG_pwLinEpdf2(&in, u), x, 1e-12) << u;
    }
}

TEST_F(PwLinDensity, OffsetsAndFactorsFollowTheNominal)
{
    // Absolute points 800, 900, 1300 around the reference 1000 are offsets
    // -200, -100, 300: at nominal 1000 the draw is the point itself, at 2000
    // it is shifted by 1000. F(900) = 100 * (1/250) / 2 = 1/5.
    ASSERT_EQ(qualify({800, 0, 900, 1, 1300, 0}, 1000, 0, 1000), 1);
    EXPECT_NEAR(RNG_pwLinEpdf2(&in, 0.2), 900, 1e-9);
    EXPECT_NEAR(RNG_pwLinEpdf2(&in, 0.0), 800, 1e-9);
    EXPECT_NEAR(RNG_pwLinEpdf2(&in, 1.0), 1300, 1e-9);
    in.nominal = 2000;
    EXPECT_NEAR(RNG_pwLinEpdf2(&in, 0.2), 1900, 1e-9);
    // As factors of the reference 1000 the same points are 0.8, 0.9, 1.3:
    // at nominal 2000 the draw at F = 1/5 is 1800.
    ASSERT_EQ(qualify({800, 0, 900, 1, 1300, 0}, 1000, 1, 2000), 1);
    EXPECT_NEAR(RNG_pwLinEpdf2(&in, 0.2), 1800, 1e-9);
    // A negative reference mirrors the density: -0.8 .. -1.3 of -1000 are
    // 0.8 .. 1.3 again, drawn times the nominal -1000.
    ASSERT_EQ(qualify({-800, 0, -900, 1, -1300, 0}, -1000, 1, -1000), 1);
    EXPECT_NEAR(RNG_pwLinEpdf2(&in, 0.2), -900, 1e-9);
    EXPECT_NEAR(RNG_pwLinEpdf2(&in, 1.0), -1300, 1e-9);
}

TEST_F(PwLinDensity, PointsThatMakeNoDensityAreRefused)
{
    struct Case {
        const char *what;
        std::vector<double> pairs;
        int mode;
        double reference;
    } cases[] = {
        {"two points", {0, 0, 1, 0}, 0, 0},
        {"an end density 0.001", {-1, 0.001, 0, 1, 1, 0}, 0, 0},
        {"a negative density", {-1, 0, 0, -1, 1, 0}, 0, 0},
        {"two points at one x", {-1, 0, 0, 1, 0, 1, 1, 0}, 0, 0},
        {"no area", {-1, 0, 0, 0, 1, 0}, 0, 0},
        {"an unknown mode", {-1, 0, 0, 1, 1, 0}, 2, 0},
        {"factors of a zero nominal", {-1, 0, 0, 1, 1, 0}, 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qualify(c.pairs, c.reference, c.mode, 0), 0) << c.what;
}

} // namespace
