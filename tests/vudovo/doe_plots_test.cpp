// The design-of-experiments plots through the graphics recorder: a small
// experiment's stream of data sets (BEGIN, the declarations in order, one
// record per effect or level, END) against the stream worked out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../graphics_records.h"
#include "one_goal_side.h"
#include "orrx/graphics.h"
#include "orrx/orrx.h"
#include "vudovo/doe.h"
#include "vudovo/doe_plots.h"
#include "vudovo/vudovo.h"

namespace {

const OpkGraphicsCalls kRecorderCalls = {
    orrx_graphics_get_handle, orrx_graphics_clear, orrx_graphics_begin_data, orrx_graphics_identify,
    orrx_graphics_mode,       orrx_graphics_mgbegin, orrx_graphics_swpvar,   orrx_graphics_uname,
    orrx_graphics_mname,      orrx_graphics_fname, orrx_graphics_data,       orrx_graphics_mgend,
    orrx_graphics_end_data,
};

std::string record(std::vector<double> values, const char *text = nullptr) { return graphics_binary_record(values, text); }

// The declarations of a data set up to its first column.
std::vector<std::string> head(const std::string &set, const std::string &swept, const std::string &unit,
                              int records, int width)
{
    return {"GRAPHICS_DATA", "GRAPHICS_IDENTIFY \"" + set + "\"", "GRAPHICS_MODE \"SWEEP\"", "GRAPHICS_MGBEGIN",
            "GRAPHICS_SWPVAR \"" + swept + "\" \"" + unit + "\" \"" + std::to_string(records) +
                "\" \"TYPE_DOUBLE\" \"FORM_FLOAT\" " + std::to_string(width)};
}

std::vector<std::string> column(const std::string &uname, const std::string &text1, const std::string &text2,
                                bool text)
{
    return {"GRAPHICS_UNAME \"" + uname + "\" \"" + text1 + "\" \"" + text2 + "\" 1",
            "GRAPHICS_MNAME \"\" \"MEAS_SCALAR\" 1",
            text ? "GRAPHICS_FNAME \"\" \"\" \"TYPE_CHAR\" \"FORM_CHAR\" 2"
                 : "GRAPHICS_FNAME \"\" \"\" \"TYPE_DOUBLE\" \"FORM_FLOAT\" 4"};
}

void add(std::vector<std::string> *to, const std::vector<std::string> &more)
{
    to->insert(to->end(), more.begin(), more.end());
}

class DoePlots : public OneGoalTest {
protected:
    void SetUp() override
    {
        fresh();
        reinit_orrx();
        orrx_graphics_set_recording(true);
        ASSERT_TRUE(orrx_graphics_invoke());
        OPK_set_graphics_calls(&kRecorderCalls);
        g.algorithm = kOpkFractionalFactorial;
    }
    void TearDown() override
    {
        OPK_set_graphics_calls(nullptr);
        reinit_orrx();
        OneGoalTest::TearDown();
    }
    static OpkInvar factor(double minimum, double maximum)
    {
        return OpkInvar{(minimum + maximum) / 2, kOpkDoe, {minimum, maximum}, {}, {}};
    }
    // The recorded texts, each with its category's first letter.
    static std::vector<std::string> texts(std::vector<int> *categories = nullptr)
    {
        std::vector<std::string> out;
        for (const OrrxGraphicsMessage &m : orrx_graphics_recorded()) {
            out.push_back(m.text);
            if (categories)
                categories->push_back(m.category);
        }
        return out;
    }
};

TEST_F(DoePlots, TwoByTwoWithResponsesOneToFourSendsItsParetoEffectsAndInteraction)
{
    // Codes (a, b) in standard order give y = 1, 2, 3, 4 (y = 2.5 + a/2 + b):
    // B 80 %, A 20 %, AB 0 %, so the Pareto chart holds B then A and leaves
    // AB out (below 0.05 %). Level averages: B 1.5 and 3.5, A 2 and 3, the AB
    // column (+1, -1, -1, +1) 2.5 at both levels; the cells of A by B are
    // (1, 3) at a = -1 and (2, 4) at a = +1.
    g.variables = {factor(1, 3), factor(1, 3)};
    g.value_of = [](int, const std::vector<OpkInvar> &v) { return 2.5 + 0.5 * (v[0].value - 2) + (v[1].value - 2); };
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string() << OPK_doe_message();
    EXPECT_EQ(OPK_doe_message(), "");

    std::vector<std::string> expected = {"GRAPHICS_CLEAR"};
    const std::string exp = "ExpTyp:2kMp";
    add(&expected, head("Pareto-G1", "Var. Contrib.", "%", 2, 2));
    add(&expected, column("Pareto-G1\\G1", exp, "", true));
    add(&expected, {record({80}, "1:   B              x1"), record({20}, "2:   A              x0"),
                    "GRAPHICS_MGEND", ""});
    struct Effect { const char *name, *label; double low, high; };
    const Effect effects[] = {{"B", "x1", 1.5, 3.5}, {"A", "x0", 2, 3}, {"AB", "INTERACTION", 2.5, 2.5}};
    for (const Effect &e : effects) {
        std::string set = std::string("Effects-") + e.name + "-G1";
        add(&expected, head(set, "Design Units", "DUs", 2, 4));
        add(&expected, column(set + "\\(" + e.name + ")" + e.label, exp, "", false));
        add(&expected, {record({-1, e.low}), record({1, e.high}), "GRAPHICS_MGEND", ""});
    }
    add(&expected, head("Interaction-AB-G1", "(A)x0", "DUs", 2, 4));
    add(&expected, column("Interaction-AB-G1\\Level=-1", "xxx\\(B)x1", exp, false));
    add(&expected, column("Interaction-AB-G1\\Level=+1", "xxx\\(B)x1", exp, false));
    add(&expected, {record({-1, 1, 3}), record({1, 2, 4}), "GRAPHICS_MGEND", ""});

    std::vector<int> categories;
    std::vector<std::string> got = texts(&categories);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]) << i;
    // The clear is a command; each data set opens with BEGIN and closes with
    // an END that carries no error.
    EXPECT_EQ(categories.front(), ORRX_CMD);
    for (size_t i = 1; i < got.size(); ++i) {
        int want = got[i] == "GRAPHICS_DATA" ? ORRX_BEGIN : got[i].empty() ? ORRX_END : ORRX_DATA;
        EXPECT_EQ(categories[i], want) << i;
    }
}

TEST_F(DoePlots, PlackettBurmanDummyColumnsAreInNoPlot)
{
    // Two factors in the 8-run design: columns C .. G are dummies. Only A, B
    // and AB are plotted: a Pareto chart, three effect plots, one interaction.
    g.algorithm = kOpkPlackettBurman;
    g.variables = {factor(-1, 1), factor(-1, 1)};
    g.value_of = [](int, const std::vector<OpkInvar> &v) { return 1 + 3 * v[0].value + v[1].value; };
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string() << OPK_doe_message();
    std::vector<std::string> sets;
    for (const std::string &t : texts())
        if (t.rfind("GRAPHICS_IDENTIFY", 0) == 0)
            sets.push_back(t);
    std::vector<std::string> expected;
    for (const char *set : {"Pareto-G1", "Effects-A-G1", "Effects-B-G1", "Effects-AB-G1", "Interaction-AB-G1"})
        expected.push_back(std::string("GRAPHICS_IDENTIFY \"") + set + "\"");
    EXPECT_EQ(sets, expected);
    // A 90 %, B 10 % (SS 8 x 9 and 8 x 1 of 80): two Pareto records.
    size_t records = 0;
    for (const std::string &t : texts())
        records += t.rfind("GRAPHICS_BINARY", 0) == 0 ? 1 : 0;
    EXPECT_EQ(records, 2u + 3u * 2u + 2u);
}

TEST_F(DoePlots, ParetoLabelsTheCutAndTheMeasurementName)
{
    orrx_graphics_clear_recorded();
    // The fifth effect AB: rank, colon, AB right-aligned in 4, a blank and
    // INTERACTION right-aligned in 15. A first ratio below 0.0005 sends an
    // empty data set.
    std::vector<DoeParetoEntry> list = {{0.4, "A", "R1"}, {0.3, "B", "R2"}, {0.2, "C", "C1"}, {0.05, "D", "L1"},
                                        {0.05, "AB", "INTERACTION"}, {0.0004, "AC", "INTERACTION"}};
    ASSERT_EQ(plotPareto("Goal\\S21", "CCD", list), 1);
    std::vector<std::string> got = texts();
    ASSERT_EQ(got.size(), 5u + 3u + 5u + 2u);
    EXPECT_EQ(got[5], "GRAPHICS_UNAME \"Pareto-Goal\\Goal\" \"ExpTyp:CCD\" \"\" 1");
    EXPECT_EQ(got[6], "GRAPHICS_MNAME \"S21\" \"MEAS_SCALAR\" 1");
    EXPECT_EQ(got[12], record({5}, "5:  AB     INTERACTION"));
    orrx_graphics_clear_recorded();
    ASSERT_EQ(plotPareto("Goal", "CCD", {{0.0004, "A", "R1"}, {0.9, "B", "R2"}}), 1);
    got = texts();
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[4], "GRAPHICS_SWPVAR \"Var. Contrib.\" \"%\" \"0\" \"TYPE_DOUBLE\" \"FORM_FLOAT\" 2");
    EXPECT_EQ(got[6], "GRAPHICS_MNAME \"\" \"MEAS_SCALAR\" 1");
    EXPECT_EQ(got[8], "GRAPHICS_MGEND");
    std::string goal, meas;
    getGoalAndMeas(&goal, &meas, std::string(60, 'g') + "\\a\\b");
    EXPECT_EQ(goal, std::string(50, 'g'));
    EXPECT_EQ(meas, "a\\b");
}

TEST_F(DoePlots, CellMeansHaveAColumnPerOuterLevelAndARecordPerPosition)
{
    // Outer levels -1 and the star level 1.682 (shown as +2); three positions.
    orrx_graphics_clear_recorded();
    DoeCellMeans c;
    c.values = {{1, 2, 3}, {4, 5, 6}};
    c.levels = {-1, 1.682};
    c.outer = 0;
    c.column = 1;
    c.response = 2;
    c.outer_name = "Vbias";
    c.letter = "B";
    c.column_name = "Lm";
    c.response_name = "Gain\\S21";
    c.exp = "CCD";
    ASSERT_EQ(plotCellMeanAvg(c), 1);
    std::vector<std::string> expected = head("CMA-Gain-0_1_2", "(B)Lm", "Run's", 3, 4);
    for (const char *level : {"-1", "+2"}) {
        std::vector<std::string> col =
            column(std::string("CMA-Gain-0_1_2\\Level=") + level, "Vbias", "ExpTyp:CCD", false);
        col[1] = "GRAPHICS_MNAME \"S21\" \"MEAS_SCALAR\" 1";
        add(&expected, col);
    }
    add(&expected, {record({1, 1, 4}), record({2, 2, 5}), record({3, 3, 6}), "GRAPHICS_MGEND", ""});
    EXPECT_EQ(texts(), expected);
}

TEST_F(DoePlots, APlotTheServerRefusesFailsTheExperimentWithAMessage)
{
    // No server and no recorder: the BEGIN is refused, so the analysis
    // fails and says why.
    reinit_orrx();
    g.variables = {factor(1, 3), factor(1, 3)};
    g.value_of = [](int, const std::vector<OpkInvar> &v) { return v[0].value + 2 * v[1].value; };
    EXPECT_EQ(OPK_start_up(), 1);
    EXPECT_EQ(OPK_get_OP_errors(), 3);
    EXPECT_NE(OPK_doe_message().find("the graph server did not take the plots of response `G1'"), std::string::npos)
        << OPK_doe_message();
}

TEST_F(DoePlots, WithoutPlotCallsNothingIsSent)
{
    OPK_set_graphics_calls(nullptr);
    g.variables = {factor(1, 3), factor(1, 3)};
    g.value_of = [](int, const std::vector<OpkInvar> &v) { return v[0].value + 2 * v[1].value; };
    ASSERT_EQ(OPK_start_up(), 1) << OPK_doe_message();
    EXPECT_EQ(OPK_doe_message(), "");
    EXPECT_TRUE(orrx_graphics_recorded().empty());
    EXPECT_EQ(clearPlots(), 0);
    EXPECT_EQ(plotPareto("G1", "2kMp", {{1, "A", "x0"}}), 0);
}

TEST_F(DoePlots, OuterVariableRepeatsTheExperimentAtEachLevelAndPlotsCellMeans)
{
    // x0, x1 factors from 1 to 3, x2 an outer variable from 0 to 2 (first
    // parameter 1), y = x0 + 2 x1 + 10 x2. In standard order the four test
    // cases (x0, x1) = (1, 1), (3, 1), (1, 3), (3, 3) give 3, 5, 7, 9 with
    // x2 at 0 and 23, 25, 27, 29 with x2 at 2. Grouped by A's level the test
    // cases run 0, 2, 1, 3; by B's 0, 1, 2, 3.
    g.variables = {factor(1, 3), factor(1, 3), OpkInvar{1, kOpkDoe, {0, 2}, {}, {1, 0, 0}}};
    g.value_of = [](int, const std::vector<OpkInvar> &v) { return v[0].value + 2 * v[1].value + 10 * v[2].value; };
    ASSERT_EQ(OPK_start_up(), 1) << OPK_get_status_string() << OPK_doe_message();
    EXPECT_EQ(OPK_doe_message(), "");
    // The first simulation counts the goals; then 2 levels x 4 test cases.
    ASSERT_EQ(g.simulated.size(), 9u);
    for (size_t i = 1; i < 9; ++i)
        EXPECT_EQ(g.simulated[i][2], i <= 4 ? 0.0 : 2.0) << i;

    std::vector<std::string> expected = {"GRAPHICS_CLEAR"};
    struct Plot { const char *set, *swept; std::vector<std::vector<double>> records; };
    const Plot plots[] = {
        {"CMA-G1-0_0_0", "(A)x0", {{1, 3, 23}, {2, 7, 27}, {3, 5, 25}, {4, 9, 29}}},
        {"CMA-G1-0_1_0", "(B)x1", {{1, 3, 23}, {2, 5, 25}, {3, 7, 27}, {4, 9, 29}}},
    };
    for (const Plot &p : plots) {
        add(&expected, head(p.set, p.swept, "Run's", 4, 4));
        for (const char *level : {"-1", "+1"})
            add(&expected, column(std::string(p.set) + "\\Level=" + level, "x2", "ExpTyp:2kMp", false));
        for (const std::vector<double> &r : p.records)
            expected.push_back(record(r));
        add(&expected, {"GRAPHICS_MGEND", ""});
    }
    EXPECT_EQ(texts(), expected);
}

TEST_F(DoePlots, OuterVariableWithoutPlotCallsRunsAndSendsNothing)
{
    OPK_set_graphics_calls(nullptr);
    g.variables = {factor(1, 3), factor(1, 3), OpkInvar{1, kOpkDoe, {0, 2}, {}, {1, 0, 0}}};
    g.value_of = [](int, const std::vector<OpkInvar> &v) { return v[0].value + 2 * v[1].value + 10 * v[2].value; };
    ASSERT_EQ(OPK_start_up(), 1) << OPK_doe_message();
    // The goal count's simulation, then both outer levels' four test cases.
    ASSERT_EQ(g.simulated.size(), 9u);
    EXPECT_EQ(g.simulated[4][2], 0.0);
    EXPECT_EQ(g.simulated[5][2], 2.0);
    EXPECT_TRUE(orrx_graphics_recorded().empty());
}

} // namespace
