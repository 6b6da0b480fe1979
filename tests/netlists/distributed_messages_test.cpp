// The messages of the distributed elements and their substrates, from whole
// runs of small netlists: creation errors end the run before any analysis,
// substrate warnings let it go on, and an evaluation that fails ends it with
// errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "netlist_run.h"

namespace {

const std::string kSubstrate = "model sub1 MSUB Er=9.6 H=0.254e-3\n";
const std::string kPorts = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
const std::string kAnalysis = "S_Param:sp1 Freq=1e9\n";

} // namespace

TEST(DistributedMessages, CreationErrorsOfElements)
{
    const struct {
        const char *element;
        const char *message;
    } cases[] = {
        {"MSGAP:g1 1 2 3 4 Subst=\"sub1\"", "`g1':  Incorrect number of terminals given."},
        {"TL:t1 1 0 2", "Incorrect number of terminals"},
        {"TL:t1 1 0 2 0 0", "Incorrect number of terminals"},
        {"MSBEND:b1 1 2 W=1e-3", "Required parameter `Subst' missing in model MSBEND."},
        // The assignments reach the kind in name order: G, then W; the later
        // one's message is the one reported.
        {"MSGAP:g1 1 2 Subst=\"sub1\" W=\"a\" G=\"b\"", "Expected a real number for parameter `W'."},
        {"MSGAP:g1 1 2 Subst=\"nosuch\"", "Expected a substrate model for parameter `Subst'."},
        {"MSGAP:g1 1 2 Subst=\"p1\"", "Expected a substrate model for parameter `Subst'."},
    };
    for (const auto &c : cases)
        expect_text_refused(kSubstrate + kPorts + c.element + "\n" + kAnalysis, c.message, c.element);
    NetlistRun run;
    run_netlist_text(kSubstrate + kPorts + "MSGAP:g1 1 2 Subst=\"nosuch\"\n" + kAnalysis, "-N", run);
    EXPECT_NE(run.out.find("    Cannot find reference `nosuch'"), std::string::npos) << run.out;
}

// A reference terminal on the ground node is no reference terminal: the gap
// given three nodes, the third ground, runs as the two-port.
TEST(DistributedMessages, ReferenceTerminalOnGroundIsIgnored)
{
    NetlistRun run;
    run_netlist_text(kSubstrate + kPorts + "MSGAP:g1 1 2 0 Subst=\"sub1\"\n" + kAnalysis, "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
}

TEST(DistributedMessages, SubstrateChecks)
{
    const struct {
        const char *card;
        const char *message;
    } refused[] = {
        {"model sub1 MSUB Hu=0", "`sub1':  Value of `Hu' should be greater than zero."},
        {"model sub1 MSUB Hu=-1", "`sub1':  Value of `Hu' should not be negative."},
        {"model sub1 MSUB Er=0.5", "Value of `Er' must be greater than one."},
        {"model sub1 MSUB H=0", "Value of `H' should be greater than zero."},
        {"model sub1 Substrate TanD=0.001 Sigma=1", "Either Tand or Sigma, but not both, can be specified."},
        {"model sub1 FSUB Fdw=0.006", "    Expected Values: Fa/4 >= Fdw >= Fa/64 in 'sub1'."},
        {"model sub1 FSUB Er=4", "    Expected Value: Er < 3.75 in 'sub1'."},
        {"model sub1 SSUBO B=1e-3 T=1e-4 S=0.85e-3", "    Expected Values: S < B - 2 * T in 'sub1'."},
    };
    for (const auto &c : refused)
        expect_text_refused(std::string(c.card) + "\n" + kPorts + "R:r1 1 2 R=50\n" + kAnalysis, c.message, c.card);
    const struct {
        const char *card;
        const char *warning; // null: none
    } accepted[] = {
        {"model sub1 Substrate T=0 Cond=5.8e7",
         "    Simulations referencing substrate `sub1' will not include metal loss\n    because metal thickness is zero."},
        {"model sub1 Substrate T=0", nullptr},
        {"model sub1 MSUB H=1e-4 T=2e-4", "    Conductor Thickness T >= Substrate Height H in `sub1'."},
        {"model sub1 SSUBO B=1e-3 T=0 S=0.95e-3", "    Inter-layer Spacing S > 0.9 * Substrate Height B in `sub1'."},
        {"model sub1 SSUBO B=1e-3 T=1e-4 S=0.79e-3", nullptr},
    };
    for (const auto &c : accepted) {
        NetlistRun run;
        run_netlist_text(std::string(c.card) + "\n" + kPorts + "R:r1 1 2 R=50\n" + kAnalysis, "-N", run);
        EXPECT_EQ(run.status, 0) << c.card << "\n" << run.out;
        if (c.warning)
            EXPECT_NE(run.out.find(c.warning), std::string::npos) << c.card << "\n" << run.out;
        else
            EXPECT_EQ(run.out.find("Warning"), std::string::npos) << c.card << "\n" << run.out;
    }
}

// A line of velocity factor 0 divides by zero: the evaluation's check finds
// the non-finite matrix, names the instance and ends the run with errors
// instead of handing inf or NaN to the circuit matrix.
TEST(DistributedMessages, FailedEvaluationEndsTheRunWithErrors)
{
    NetlistRun run;
    run_netlist_text(kPorts + "TL:t1 1 0 2 0 V=0\n" + kAnalysis, "-N", run);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("    An error occurred in instance `t1' of model `TL'"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished with errors."), std::string::npos) << run.out;
}

// Range warnings of an element appear with GiveAllWarnings (the circuit's
// default) and not without.
TEST(DistributedMessages, RangeWarningsWithGiveAllWarnings)
{
    const std::string gap = kSubstrate + kPorts + "MSGAP:g1 1 2 Subst=\"sub1\" W=0.254e-3 G=0.5e-3\n" + kAnalysis;
    const std::string text = "    Parameter(s) outside valid range in MSGAP instance `g1':\n      G > W.";
    NetlistRun quiet, loud;
    run_netlist_text("Options:opt GiveAllWarnings=no\n" + gap, "-N", quiet);
    EXPECT_EQ(quiet.status, 0) << quiet.out;
    EXPECT_EQ(quiet.out.find("outside valid range"), std::string::npos) << quiet.out;
    run_netlist_text(gap, "-N", loud);
    EXPECT_EQ(loud.status, 0) << loud.out;
    EXPECT_NE(loud.out.find(text), std::string::npos) << loud.out;
}

// A swept substrate value that the substrate refuses is reported and ends
// the run; the sweep does not go on with the value it had before.
TEST(DistributedMessages, RefusedSubstrateSweepValueIsReported)
{
    NetlistRun run;
    run_netlist("ms_substrate_refused_sweep.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("Value 0.6 refused for parameter `Er' of substrate `sub1'"), std::string::npos) << run.out;
    EXPECT_EQ(run.file("out.raw").find("er=0.6"), std::string::npos);
}

// A ribbon below the surface of its substrate (B < H) has no model: the
// evaluation escapes, the instance is named and the run ends with errors; on
// the surface (B = H) it evaluates.
TEST(DistributedMessages, RibbonBelowTheSubstrateSurfaceFails)
{
    NetlistRun below_surface, on_surface;
    run_netlist_text(kSubstrate + kPorts + "RIBBON_NLQ:r1 1 2 Subst=\"sub1\" W=0.1e-3 B=0.2e-3\n" + kAnalysis, "-N",
                     below_surface);
    EXPECT_EQ(below_surface.status, 1) << below_surface.out;
    EXPECT_NE(below_surface.out.find("    An error occurred in instance `r1' of model `RIBBON_NLQ'"), std::string::npos)
        << below_surface.out;
    run_netlist_text(kSubstrate + kPorts + "RIBBON_NLQ:r1 1 2 Subst=\"sub1\" W=0.1e-3 B=0.254e-3\n" + kAnalysis, "-N",
                     on_surface);
    EXPECT_EQ(on_surface.status, 0) << on_surface.out;
}

namespace {

std::string help_of(const char *kind)
{
    std::string text;
    if (FILE *pipe = popen((std::string("'") + ZV_PROGRAM_PATH + "' -h " + kind + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, got);
        pclose(pipe);
    }
    return text;
}

} // namespace

// The help lists each kind's description, terminals (the optional reference
// terminal as the trailing "...") and its parameter table with units.
TEST(DistributedMessages, HelpListsTheTables)
{
    const struct {
        const char *kind;
        const char *expected;
    } cases[] = {
        {"TL", "TL [:Name] inner1 outer1 inner2 outer2 <parameter=value>"},
        {"TL", "    Freq  (Hz)       smorr Reference Frequency.\n"},
        {"TL", "    G  (Siemens/m)   smorr Shunt Loss per meter.\n"},
        {"MSGAP", "Microstrip Gap.\n\nMSGAP [:Name] t1 t2 ... <parameter=value>"},
        {"MSGAP", "    Subst            Sm--s Substrate label.\n"},
        {"MSGAP", "    G  (m)           smorr Gap.\n"},
        {"MSUB", "model ModelName MSUB <parameter=value> ...\nmodel Parameters:\n"},
        {"MSUB", "    Hu  (m)          smorr Cover height.\n"},
        {"Substrate", "    B  (m)           smorr Stripline groundplane plate spacing.\n"},
        {"RIBBON_NLQ", "    Subst            sm--s Substrate label.\n"},
    };
    for (const auto &c : cases) {
        const std::string text = help_of(c.kind);
        EXPECT_NE(text.find(c.expected), std::string::npos) << c.kind << "\n" << text;
    }
}
