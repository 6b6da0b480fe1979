// The shadow model of the yield against a simulator whose pass region is
// known in closed form: a disc (every boundary at radius 2), an interval of
// one variable (two radials, found by their root searches), a half line (an
// open radial at 16 times the first step), a failing nominal; its block
// handed to a second job, refused when it does not check; and the centring
// on the model moving the nominal into the middle of a pass window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "one_goal_side.h"
#include "vudovo/vudovo.h"

namespace {

struct Radial {
    std::vector<double> direction; // in the variables' own units, unit length
    double boundary;               // in the variables' own units
};

// The radials of a block, unscaled with their length factors and the axis
// scales: direction_i L s_i and boundary / L.
std::vector<Radial> radials_of(const void *block)
{
    const auto *p = static_cast<const unsigned char *>(block);
    int32_t head[4];
    std::memcpy(head, p, 16);
    int n = head[1], count = head[3];
    std::vector<double> scale((size_t)n + 1);
    std::memcpy(scale.data(), p + 16 + 8 * (n + 1) + 8, 8 * ((size_t)n + 1));
    const unsigned char *r = p + 48 + 24 * n;
    std::vector<Radial> out;
    for (int k = 0; k < count; ++k) {
        std::vector<double> d((size_t)n + 1);
        double factor = 0, boundary = 0;
        std::memcpy(d.data(), r, 8 * ((size_t)n + 1));
        r += 8 * (n + 1) + 4 * (n + 1);
        std::memcpy(&factor, r, 8);
        std::memcpy(&boundary, r + 8, 8);
        r += 24;
        Radial radial{{}, boundary / factor};
        for (int i = 0; i < n; ++i)
            radial.direction.push_back(d[(size_t)i] * factor * scale[(size_t)i]);
        out.push_back(radial);
    }
    return out;
}

void *copy_of(const void *block)
{
    int32_t length = 0;
    std::memcpy(&length, block, 4);
    void *copy = std::malloc((size_t)length);
    std::memcpy(copy, block, (size_t)length);
    return copy;
}

struct Trial {
    std::vector<double> x;
    bool passed;
};
std::vector<Trial> trials;
int radials_seen = 0;

class ShadowModelYield : public OneGoalTest {
protected:
    void SetUp() override
    {
        fresh();
        trials.clear();
        radials_seen = 0;
        g.algorithm = kOpkShadowYield;
        OpkSimulatorSide side = one_goal_side();
        side.DoAftIter = []() {
            const OptJob *job = OPK_get_OP_state();
            Trial t{{}, *OPK_get_ef() < 0};
            for (int i = 0; i < job->numInVars; ++i)
                t.x.push_back(job->inVars[i].trialVal);
            trials.push_back(t);
            radials_seen = OPK_shadow_radial_count();
            return 1;
        };
        OPK_install_simulator_side(side);
    }
    // A gaussian variable of mean `mean` and deviation 1 (range 7).
    static OpkInvar gauss(double mean) { return OpkInvar{mean, kOpkGauss, {}, {}, {mean, 1, 0}}; }
    void region(std::function<double(const std::vector<double> &)> value)
    {
        g.value_of = [value](int, const std::vector<OpkInvar> &v) {
            std::vector<double> x;
            for (const OpkInvar &e : v)
                x.push_back(e.value);
            return value(x);
        };
    }
};

double disc(const std::vector<double> &x) { return 4 - x[0] * x[0] - x[1] * x[1]; }

TEST_F(ShadowModelYield, DiscOfRadiusTwoIsFoundAlongEveryRadialAndJudgesTheTrials)
{
    g.variables = {gauss(0), gauss(0)};
    g.iterations = 2000;
    region(disc);
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    // The verification run's 200 samples and the fill-up to 50 radials.
    EXPECT_GE(radials_seen, 50);
    const void *block = OPK_get_macro_model();
    ASSERT_NE(block, nullptr);
    std::vector<Radial> radials = radials_of(block);
    EXPECT_EQ((int)radials.size(), radials_seen);
    for (const Radial &r : radials) {
        EXPECT_NEAR(std::hypot(r.direction[0], r.direction[1]), 1, 1e-12);
        EXPECT_NEAR(r.boundary, 2, 2e-5);
    }
    // The trials cost no simulation: the build's only.
    size_t built = g.simulated.size();
    EXPECT_LT(built, 1200u);
    ASSERT_EQ(trials.size(), 2000u);
    // Judged as the disc judges them away from its edge (the nearest
    // radial's direction differs from the trial's by a few degrees).
    int passed = 0, misjudged = 0;
    for (const Trial &t : trials) {
        double r = std::hypot(t.x[0], t.x[1]);
        passed += t.passed;
        if (std::abs(r - 2) > 0.02)
            misjudged += t.passed != (r < 2);
    }
    EXPECT_EQ(misjudged, 0);
    // P(r < 2) for two unit normals: 1 - exp(-2), within four binomial
    // deviations of 2000 trials.
    double p = 1 - std::exp(-2.0);
    EXPECT_NEAR(passed / 2000.0, p, 4 * std::sqrt(p * (1 - p) / 2000));
    EXPECT_DOUBLE_EQ(OPK_get_yield(), 0); // the job is gone
}

TEST_F(ShadowModelYield, OneVariableHasTwoRadialsAtItsWindowsEdgesAndNoVerification)
{
    struct Case { double mean, low, high; };
    // -1 <= x <= 2 about a passing nominal; 0.5 <= x about a failing one,
    // whose centre is then the first passing random point.
    for (Case k : {Case{0, -1, 2}, Case{0, 0.5, 1e9}}) {
        SCOPED_TRACE(k.low);
        SetUp();
        g.variables = {gauss(k.mean)};
        g.iterations = 500;
        region([k](const std::vector<double> &x) { return std::min(x[0] - k.low, k.high - x[0]); });
        ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
        EXPECT_EQ(radials_seen, 2);
        // Two bracket searches and root searches, no verification samples.
        EXPECT_LT(g.simulated.size(), 60u);
        std::vector<Radial> radials = radials_of(OPK_get_macro_model());
        ASSERT_EQ(radials.size(), 2u);
        EXPECT_EQ(radials[0].direction[0], -radials[1].direction[0]);
        ASSERT_EQ(trials.size(), 500u);
        for (const Trial &t : trials) {
            if (std::abs(t.x[0] - k.low) > 1e-4 && std::abs(t.x[0] - k.high) > 1e-4) {
                EXPECT_EQ(t.passed, t.x[0] > k.low && t.x[0] < k.high) << t.x[0];
            }
        }
    }
}

TEST_F(ShadowModelYield, RadialWithoutABoundaryIsOpenAtSixteenFirstSteps)
{
    // x >= -1 about 0: upwards no point fails; the first step is the
    // corner distance, 7 (seven deviations), so the radial ends at 16 x 7
    // above the centre, and the one below at the root -1.
    g.variables = {gauss(0)};
    g.iterations = 100;
    region([](const std::vector<double> &x) { return x[0] + 1; });
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    std::vector<Radial> radials = radials_of(OPK_get_macro_model());
    ASSERT_EQ(radials.size(), 2u);
    for (const Radial &r : radials) {
        if (r.direction[0] > 0)
            EXPECT_DOUBLE_EQ(r.boundary, 112);
        else
            EXPECT_NEAR(r.boundary, 1, 1e-5);
    }
}

TEST_F(ShadowModelYield, HandedInBlockIsUsedWithoutSimulationAndABadOneIsRefused)
{
    g.variables = {gauss(0), gauss(0)};
    g.iterations = 300;
    region(disc);
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    void *block = copy_of(OPK_get_macro_model());
    void *spare = copy_of(block);
    size_t built_radials = radials_of(block).size();
    int32_t length = 0;
    std::memcpy(&length, block, 4);

    // Faults of the header: each refused with its reason, nothing read.
    struct Fault { int word; int32_t value; const char *reason; };
    for (Fault f : {Fault{2, 2, "unknown version"}, Fault{2, 0x01000000, "other byte order"},
                    Fault{3, 1, "length does not agree"}, Fault{0, length + 8, "length does not agree"}}) {
        SCOPED_TRACE(f.reason);
        void *bad = copy_of(block);
        std::memcpy(static_cast<char *>(bad) + 4 * f.word, &f.value, 4);
        EXPECT_EQ(OPK_put_macro_model(bad, length), 0);
        ASSERT_NE(OPK_get_model_note(), nullptr);
        EXPECT_NE(std::string(OPK_get_model_note()).find(f.reason), std::string::npos) << OPK_get_model_note();
    }

    // Numbers that are not finite, each refused with its reason: in the
    // centre (at 16), the first axis scale (two variables: after the three
    // doubles of the centre and the last radius, at 48) and the last radial's
    // boundary (a radial ends with its boundary and the reserved double).
    const long last_boundary = length - 16;
    for (double x : {std::nan(""), HUGE_VAL, -HUGE_VAL})
        for (long offset : {16L, 48L, last_boundary}) {
            SCOPED_TRACE(std::to_string(x) + " at " + std::to_string(offset));
            void *bad = copy_of(block);
            std::memcpy(static_cast<char *>(bad) + offset, &x, 8);
            EXPECT_EQ(OPK_put_macro_model(bad, length), 0);
            ASSERT_NE(OPK_get_model_note(), nullptr);
            EXPECT_NE(std::string(OPK_get_model_note()).find("not finite"), std::string::npos)
                << OPK_get_model_note();
        }

    // A block shorter than it says, and one shorter than its header.
    for (long size : {long(length) - 1, 12L}) {
        EXPECT_EQ(OPK_put_macro_model(copy_of(block), size), 0);
        ASSERT_NE(OPK_get_model_note(), nullptr);
        EXPECT_NE(std::string(OPK_get_model_note()).find(size == 12 ? "shorter than its header" : "length"),
                  std::string::npos);
    }

    // The same disc from the handed-in block: only the job's counting
    // simulation (the build's draws are not made, so the trials differ from
    // the first job's; each is judged by the disc). A new package (the
    // fixture's) keeps no block of its own: the handed one is put in after.
    SetUp();
    g.variables = {gauss(0), gauss(0)};
    g.iterations = 300;
    region(disc);
    ASSERT_EQ(OPK_put_macro_model(block, length), 1);
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    EXPECT_EQ(g.simulated.size(), 1u);
    EXPECT_EQ(radials_seen, (int)built_radials);
    ASSERT_EQ(trials.size(), 300u);
    for (const Trial &t : trials) {
        double r = std::hypot(t.x[0], t.x[1]);
        if (std::abs(r - 2) > 0.02) {
            EXPECT_EQ(t.passed, r < 2);
        }
    }

    // A block of another number of variables is put aside and the model
    // built anew.
    SetUp();
    g.variables = {gauss(0)};
    g.iterations = 10;
    region([](const std::vector<double> &x) { return 1 - std::abs(x[0]); });
    ASSERT_EQ(OPK_put_macro_model(spare, length), 1);
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    EXPECT_GT(g.simulated.size(), 5u);
    EXPECT_EQ(radials_seen, 2);
    EXPECT_NE(std::string(OPK_get_model_note() ? OPK_get_model_note() : "").find("another number of variables"),
              std::string::npos);
}

TEST_F(ShadowModelYield, CentringMovesTheNominalToTheMiddleOfThePassWindow)
{
    // x gaussian with deviation 1 about 0.6 within [-5, 5]; the window
    // 0.5 <= x <= 3.5 has its middle at 2, where the yield is
    // 2 Phi(1.5) - 1 = 86.6 %; at 0.6 it is Phi(2.9) - Phi(-0.1) = 53.8 %.
    g.algorithm = kOpkShadowCentring;
    g.variables = {OpkInvar{0.6, kOpkGauss, {-5, 5}, {}, {0.6, 1, 0}}};
    g.iterations = 6;
    std::vector<double> yields;
    region([](const std::vector<double> &x) { return std::min(x[0] - 0.5, 3.5 - x[0]); });
    OpkSimulatorSide side = one_goal_side();
    side.DoAftImprove = []() {
        ++one_goal->improvements;
        one_goal->improved_yield = OPK_get_yield();
        return 1;
    };
    OPK_install_simulator_side(side);
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string();
    EXPECT_GE(g.improvements, 1);
    // The best nominal, put back at the end.
    EXPECT_NEAR(g.variables[0].value, 2, 0.25);
    EXPECT_GT(g.improved_yield, 80);
}

} // namespace
