// The package's design-of-experiments engine: the size and the coded columns
// of each design, and experiments run through a job whose one goal is a
// closed-form function of the factors, so that the analysis of variance and
// the main effects are known by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "../scratch_dir.h"
#include "one_goal_side.h"
#include "vudovo/doe.h"
#include "vudovo/vudovo.h"

namespace {

TEST(DoeDesigns, RunCountsOfEveryDesign)
{
    struct Case { int id, factors, p, runs, main_columns; };
    const Case cases[] = {
        {kOpkPlackettBurman, 2, 0, 8, 7},   {kOpkPlackettBurman, 7, 0, 8, 7},
        {kOpkPlackettBurman, 8, 0, 12, 11}, {kOpkPlackettBurman, 12, 0, 16, 15},
        {kOpkPlackettBurman, 19, 0, 20, 19}, {kOpkPlackettBurman, 23, 0, 24, 23},
        {kOpkFractionalFactorial, 3, 1, 4, 2}, {kOpkFractionalFactorial, 3, 0, 8, 3},
        {kOpkFractionalFactorial, 6, 1, 32, 5},
        {kOpkCentralComposite, 2, 0, 9, 2}, {kOpkCentralComposite, 3, 0, 15, 3}, // 2^k + 2k + 1
        {kOpkBoxBehnken, 3, 0, 13, 3},      {kOpkBoxBehnken, 4, 0, 25, 4},       // 4 C(k,2) + 1
        {kOpkThreeLevel, 2, 0, 9, 2},       {kOpkThreeLevel, 3, 0, 27, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " k=" + std::to_string(c.factors) + " p=" + std::to_string(c.p));
        DoeDesign d;
        std::string message;
        ASSERT_TRUE(doe_build_design(c.id, c.factors, c.p, &d, &message)) << message;
        EXPECT_EQ(d.runs, c.runs);
        EXPECT_EQ(d.main_columns, c.main_columns);
        EXPECT_EQ(d.codes.size(), (size_t)c.runs * c.main_columns);
    }
}

TEST(DoeDesigns, RefusesDesignsItCannotBuild)
{
    struct Case { int id, factors, p; const char *message; };
    const Case cases[] = {
        {kOpkPlackettBurman, 24, 0, "at most 23 factors"},
        {kOpkFractionalFactorial, 5, 2, "has no generators that give its design"},
        {kOpkFractionalFactorial, 7, 4, "has no generators that give its design"},
        {kOpkThreeLevel, 30, 0, "test cases"},
        {kOpkCentralComposite, 1, 0, "at least two factors"},
    };
    for (const Case &c : cases) {
        DoeDesign d;
        std::string message;
        EXPECT_FALSE(doe_build_design(c.id, c.factors, c.p, &d, &message));
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(DoeDesigns, ColumnsAreBalancedAndOrthogonal)
{
    struct Case { int id, factors, p; };
    const Case cases[] = {{kOpkPlackettBurman, 7, 0},  {kOpkPlackettBurman, 11, 0}, {kOpkPlackettBurman, 15, 0},
                          {kOpkPlackettBurman, 19, 0}, {kOpkPlackettBurman, 23, 0}, {kOpkFractionalFactorial, 4, 0},
                          {kOpkFractionalFactorial, 4, 1}, {kOpkCentralComposite, 3, 0}, {kOpkBoxBehnken, 4, 0},
                          {kOpkThreeLevel, 3, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " k=" + std::to_string(c.factors));
        DoeDesign d;
        std::string message;
        ASSERT_TRUE(doe_build_design(c.id, c.factors, c.p, &d, &message)) << message;
        int columns = c.id == kOpkPlackettBurman ? d.main_columns : c.factors;
        for (int a = 0; a < columns; ++a) {
            double sum = 0;
            for (int t = 0; t < d.runs; ++t)
                sum += d.factor_code(t, a);
            EXPECT_NEAR(sum, 0, 1e-12) << a;
            for (int b = a + 1; b < columns; ++b) {
                double dot = 0;
                for (int t = 0; t < d.runs; ++t)
                    dot += d.factor_code(t, a) * d.factor_code(t, b);
                EXPECT_NEAR(dot, 0, 1e-12) << a << "," << b;
            }
        }
    }
}

TEST(DoeDesigns, RowsOfTheHalfFractionTheCentralCompositeAndTheBoxBehnken)
{
    DoeDesign d;
    std::string message;
    // 2^(3-1): A, B in standard order and C = AB.
    ASSERT_TRUE(doe_build_design(kOpkFractionalFactorial, 3, 1, &d, &message));
    const int half[4][3] = {{-1, -1, 1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, 1}};
    for (int t = 0; t < 4; ++t)
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(d.factor_code(t, f), half[t][f]);
    EXPECT_FALSE(d.three_way);
    // Two factors: four corners, A at -alpha then +alpha, B likewise, the
    // centre; alpha = 2^(2/4).
    ASSERT_TRUE(doe_build_design(kOpkCentralComposite, 2, 0, &d, &message));
    double a = std::sqrt(2.0);
    const double ccd[9][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {-a, 0}, {a, 0}, {0, -a}, {0, a}, {0, 0}};
    for (int t = 0; t < 9; ++t)
        for (int f = 0; f < 2; ++f)
            EXPECT_DOUBLE_EQ(d.factor_code(t, f), ccd[t][f]) << t;
    // Three factors: the pairs AB, AC, BC of four runs each, then the centre.
    ASSERT_TRUE(doe_build_design(kOpkBoxBehnken, 3, 0, &d, &message));
    EXPECT_EQ(d.factor_code(4, 0), -1);
    EXPECT_EQ(d.factor_code(4, 1), 0);
    EXPECT_EQ(d.factor_code(4, 2), -1);
    EXPECT_EQ(d.factor_code(11, 1), 1);
    EXPECT_EQ(d.factor_code(11, 2), 1);
    EXPECT_EQ(d.factor_code(11, 0), 0);
    for (int f = 0; f < 3; ++f)
        EXPECT_EQ(d.factor_code(12, f), 0);
}

// Experiments over design-of-experiments variables whose one goal is a
// closed form of them.
class DoeExperiment : public OneGoalTest {
protected:
    void SetUp() override
    {
        fresh();
        g.algorithm = kOpkFractionalFactorial;
    }
    void response(std::function<double(const std::vector<OpkInvar> &)> y)
    {
        g.value_of = [y](int, const std::vector<OpkInvar> &v) { return y(v); };
    }
    static OpkInvar factor(double minimum, double maximum)
    {
        return OpkInvar{(minimum + maximum) / 2, kOpkDoe, {minimum, maximum}, {}, {}};
    }
};

TEST_F(DoeExperiment, AnovaOfTheTwoByTwoWithResponsesOneToFour)
{
    // Both factors range over 1 .. 3 (code -1 at 1, +1 at 3); the response
    // 2.5 + 0.5 a + b of the codes gives 1, 2, 3, 4 in standard order. By
    // hand: CF = 10^2 / 4 = 25, SS_T = 30 - 25 = 5, SS_A = (4^2 + 6^2)/2 - 25
    // = 1, SS_B = (3^2 + 7^2)/2 - 25 = 4, SS_AB = 0.
    g.variables = {factor(1, 3), factor(1, 3)};
    response([](const std::vector<OpkInvar> &v) { return 2.5 + 0.5 * (v[0].value - 2) + (v[1].value - 2); });
    std::string report = make_scratch_dir("doe_") + "/doe.out";
    OPK_set_doe_report_path(report.c_str());
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string() << OPK_doe_message();
    // The counting simulation at the nominals, then the four test cases at
    // the ends of the ranges.
    ASSERT_EQ(g.simulated.size(), 5u);
    const double levels[4][2] = {{1, 1}, {3, 1}, {1, 3}, {3, 3}};
    for (int t = 0; t < 4; ++t)
        for (int f = 0; f < 2; ++f)
            EXPECT_EQ(g.simulated[(size_t)t + 1][(size_t)f], levels[t][f]);
    const DoeResult &r = OPK_doe_result();
    ASSERT_EQ(r.responses.size(), 1u);
    const DoeResponse &y = r.responses[0];
    EXPECT_EQ(y.name, "G1");
    EXPECT_EQ(y.values, (std::vector<double>{1, 2, 3, 4}));
    EXPECT_DOUBLE_EQ(y.correction, 25);
    EXPECT_DOUBLE_EQ(y.total, 5);
    ASSERT_EQ(r.effects.size(), 3u);
    EXPECT_EQ(r.effects[2].name, "AB");
    EXPECT_NEAR(y.sums_of_squares[0], 1, 1e-12);
    EXPECT_NEAR(y.sums_of_squares[1], 4, 1e-12);
    EXPECT_NEAR(y.sums_of_squares[2], 0, 1e-12);
    EXPECT_EQ(y.order, (std::vector<int>{1, 0, 2}));
    std::ifstream file(report);
    std::stringstream whole;
    whole << file.rdbuf();
    std::string text = whole.str();
    EXPECT_NE(text.find("\n  A\t 20.00 %"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  B\t 80.00 %"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  AB\t  0.00 %"), std::string::npos) << text;
    EXPECT_NE(text.find("tc#  3   +1(3)  +1(3)   4"), std::string::npos) << text;
}

TEST_F(DoeExperiment, MainEffectsOfALinearResponseAreRecoveredExactly)
{
    // y = 3 + 2 a - 1.5 b + 0.5 c over the codes of three factors on
    // different ranges: each main effect (the mean at +1 less the mean at
    // -1) is twice its coefficient, SS of a main effect is n times the
    // square of its coefficient, and every interaction is zero.
    g.variables = {factor(0, 10), factor(-1, 1), factor(100, 300)};
    response([](const std::vector<OpkInvar> &v) {
        double a = (v[0].value - 5) / 5, b = v[1].value, c = (v[2].value - 200) / 100;
        return 3 + 2 * a - 1.5 * b + 0.5 * c;
    });
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string() << OPK_doe_message();
    const DoeResult &r = OPK_doe_result();
    ASSERT_EQ(r.design.runs, 8);
    ASSERT_EQ(r.effects.size(), 3u + 3u + 1u); // three-way term of the full design
    const DoeResponse &y = r.responses.at(0);
    const double coefficients[] = {2, -1.5, 0.5};
    for (int j = 0; j < 3; ++j) {
        EXPECT_NEAR(y.level_averages[(size_t)j][1] - y.level_averages[(size_t)j][0], 2 * coefficients[j], 1e-12);
        EXPECT_NEAR(y.sums_of_squares[(size_t)j], 8 * coefficients[j] * coefficients[j], 1e-10);
    }
    EXPECT_NEAR(y.total, 8 * (4 + 2.25 + 0.25), 1e-10);
    for (size_t k = 3; k < r.effects.size(); ++k)
        EXPECT_NEAR(y.sums_of_squares[k], 0, 1e-10) << r.effects[k].name;
    EXPECT_EQ(r.effects[y.order[0]].name, "A");
}

TEST_F(DoeExperiment, TheGeneratedColumnOfAHalfFractionShowsAsTheInteractionItIsAliasedWith)
{
    // 2^(3-1) with C = AB: a response of C alone is seen as the AB term.
    g.variables = {factor(-1, 1), factor(-1, 1), factor(-1, 1)};
    response([](const std::vector<OpkInvar> &v) { return 5 + v[2].value; });
    g.p = 1;
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string() << OPK_doe_message();
    const DoeResult &r = OPK_doe_result();
    ASSERT_EQ(r.effects.size(), 3u);
    EXPECT_EQ(r.effects[2].name, "AB");
    EXPECT_NEAR(r.responses.at(0).ratios[2], 1, 1e-12);
}

TEST_F(DoeExperiment, RefusesTooFewFactorsAResponseWithoutVariationAndAFractionWithoutGenerators)
{
    struct Case { int factors, p; bool constant; const char *status, *message; };
    const Case cases[] = {
        {1, 0, false, "No input variables given to VudOvo", ""},
        {2, 0, true, "Processing error for OptJob", "has no variation"},
        {5, 2, false, "Processing error for OptJob", "has no generators"},
    };
    for (const Case &c : cases) {
        SetUp();
        g.variables.assign((size_t)c.factors, factor(0, 1));
        bool constant = c.constant;
        response([constant](const std::vector<OpkInvar> &v) { return constant ? 1.0 : v[0].value; });
        g.p = c.p;
        EXPECT_EQ(OPK_start_up(), 1);
        EXPECT_STREQ(OPK_get_status_string(), "Idle");
        EXPECT_EQ(OPK_get_OP_errors(), std::string(c.status) == "No input variables given to VudOvo" ? 1 : 3)
            << c.status;
        EXPECT_NE(OPK_doe_message().find(c.message), std::string::npos) << OPK_doe_message();
    }
}

} // namespace
