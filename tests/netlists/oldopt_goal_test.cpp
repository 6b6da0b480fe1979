// The Goal component of the older optimiser: its help table, the forms of
// goal it accepts and the messages of those it refuses, run through the
// program on small netlists.
#include <gtest/gtest.h>

#include <string>

#include "netlist_run.h"

namespace {

// With Goal components and no OldOptim the netlist is one optimisation, of
// the source's voltage here.
const std::string kDivider = "vs = 2 opt{ 0 to 10 }\n"
                             "V_Source:v1 in 0 Vdc=vs\n"
                             "R:r1 in out R=1k\n"
                             "R:r2 out 0 R=1k\n"
                             "DC:DC1\n";

TEST(OldOptGoal, HelpListsTheGoalTable)
{
    NetlistRun run;
    run_netlist_text("", "-h Goal", run);
    const char *rows[] = {"Optimization Goal",
                          "Goal [:Name] <parameter=value> ...",
                          "goal expression",
                          "good value",
                          "bad value (may be specified twice)",
                          "use linear cost (as opposed to quadratic)",
                          "name of analysis needed to evaluate goal",
                          "minimum desired value for goal",
                          "maximum desired value for goal",
                          "weight for this goal",
                          "name of range variable",
                          "minimum acceptable value for range variable",
                          "maximum acceptable value for range variable"};
    for (const char *row : rows)
        EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
}

TEST(OldOptGoal, RefusedFormsNameTheirFault)
{
    struct Case {
        const char *goal;
        const char *message;
    };
    const Case cases[] = {
        {"Goal=\"v(out)\" SimInstanceName=\"DC1\" Min=2 Max=1", "Min (2) is greater than Max (1)."},
        {"Goal=\"v(out)\" SimInstanceName=\"DC1\" Good=0 Bad=1 Bad=2", "invalid good/bad values specified."},
        {"Goal=\"v(out)\" SimInstanceName=\"DC1\" Good=0", "`Bad' not specified."},
        {"Goal=\"v(out)\" SimInstanceName=\"DC1\" Bad=1", "`Good' not specified."},
        {"Goal=\"v(out)\" SimInstanceName=\"DC1\" Good=0 Bad=1 Max=3", "Good/bad cannot be mixed with min/max"},
        {"Goal=\"v(out)\" SimInstanceName=\"DC1\"", "Neither `Min' nor `Max' specified."},
        {"SimInstanceName=\"DC1\" Max=1", "`Goal' not specified."},
        {"Goal=\"v(out)\" Max=1", "`analysis name' not specified."},
        {"Goal=\"v(out)\" SimInstanceName=\"DC1\" Max=1 Max=2", "Expected only one occurrence of parameter 'Max'."},
        {"Goal=3 SimInstanceName=\"DC1\" Max=1", "Expected a quoted string for parameter `Goal'."},
        {"Goal=\"v(out)\" SimInstanceName=\"DC1\" Min=\"a\"", "Expected a real number for parameter `Min'."},
    };
    for (const Case &c : cases)
        expect_text_refused(kDivider + "Goal:G1 " + c.goal + "\n", c.message, c.goal);
}

// Forms that are accepted: a quoted analysis name leading the goal text, two
// bad values either side of the good one, equal bounds.
TEST(OldOptGoal, AcceptedFormsRunTheCircuit)
{
    const char *goals[] = {
        // A doubled quote stands for one inside a quoted text.
        "Goal=\"\"\"DC1\"\" v(out)\" Max=1",
        "Goal=\"v(out)\" SimInstanceName=\"DC1\" Good=0 Bad=1 Bad=-1",
        "Goal=\"v(out)\" SimInstanceName=\"DC1\" Min=1 Max=1 Weight=2",
    };
    for (const char *goal : goals) {
        NetlistRun run;
        run_netlist_text(kDivider + "Goal:G1 " + goal + "\n", "-N", run);
        EXPECT_EQ(run.status, 0) << goal << "\n" << run.out;
        EXPECT_EQ(run.out.find("not specified"), std::string::npos) << goal << "\n" << run.out;
        EXPECT_EQ(run.out.find("There is no analysis"), std::string::npos) << goal << "\n" << run.out;
    }
}

TEST(OldOptGoal, UnknownAnalysisIsReportedAtSetUp)
{
    NetlistRun run;
    run_netlist_text(kDivider + "Goal:G1 Goal=\"v(out)\" SimInstanceName=\"DC9\" Max=1\n", "-N", run);
    EXPECT_NE(run.out.find("Optim component `G1'"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("There is no analysis named `DC9'."), std::string::npos) << run.out;
}

} // namespace
