// The help of -h, read from the live device and analysis tables and the
// netlist front end's built-in functions, variables and expressions.
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

TEST(Help, EveryTopicPrintsItsListingAndExitsWithZero)
{
    struct Case {
        const char *arguments;
        const char *expected;
    };
    const Case cases[] = {
        {"-h", "Devices:                Control:\n"},
        {"-h R", "    R  (Ohms)        Smorr Resistance.\n"},
        {"-h R", "Linear Two Terminal Resistor.\n\nR [:Name] "},
        // A plain device kind: its terminals, then what follows them on a call.
        {"-h R", "\nR [:Name] p n <parameter=value> ... ; (device)\nParameters:\n"},
        {"-h DC", "DC [:Name] <parameter=value> ...\nParameters:\n"},
        {"-h functions", "  sin("},
        // Registered without names of its own, echo shows the shared names.
        {"-h functions", "  echo(A0) -- echo-arguments function\n"},
        {"-h variables", " freq = 1e+06 Hz        -- the analysis frequency\n"},
        {"-h expressions", "  tempkelvin = temp + 273.15 K     -- the analysis temperature\n"},
        {"-h help", "    field 5: type.\n        b = boolean.\n"},
        {"-h all", "Linear Two Terminal Resistor."},
        {"-h nosuchthing", "nosuchthing: no such device or analysis.\n"},
    };
    for (const Case &c : cases) {
        ProgramRun run = run_program(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments << run.err;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.arguments << "\n" << run.out.substr(0, 3000);
    }
}

TEST(Help, AnUnknownTopicIsFollowedByTheListOfKinds)
{
    ProgramRun run = run_program("-h nosuchthing");
    size_t refusal = run.out.find("no such device or analysis.");
    size_t list = run.out.find("Available devices and analyses:");
    ASSERT_NE(refusal, std::string::npos) << run.out;
    ASSERT_NE(list, std::string::npos) << run.out;
    EXPECT_LT(refusal, list);
    // Each row is a 24-character device column and the analysis name.
    EXPECT_NE(run.out.find("\nR                       DC"), std::string::npos) << run.out;
}

// The last kind built (the board connector) lists its parameter table like
// every other kind, with no mark of a kind not built.
TEST(Help, TheLastKindBuiltListsItsTable)
{
    ProgramRun run = run_program("-h Connector");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("not available in this build"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Connector [:Name]"), std::string::npos) << run.out;
    ProgramRun built = run_program("-h Hybrid");
    EXPECT_EQ(built.out.find("not available"), std::string::npos) << built.out;
}
