// The program as a user starts it: version, usage, batch runs and their exit status.
#include <gtest/gtest.h>

#include "run_program.h"

namespace {

// The text stops before the part that follows the dashes, so the tests compare only the fixed
// start of the version line.
const char *kVersionStart = "\nZVKELVOSIM  (ver. \"130\" rev. \"403\" -- ";

TEST(CommandLine, VersionAnywhereOnTheLinePrintsOnlyTheVersion)
{
    // The switch wins over everything else on the line: x.net is never created here, and -x alone
    // is a usage error in the next test.
    for (const char *arguments : {"-version", "-q -version", "x.net -version", "-x -version"}) {
        ProgramRun run = run_program(arguments);
        EXPECT_EQ(run.status, 0) << arguments;
        // rfind with position 0 can match only at the very start, so this means "begins with".
        EXPECT_EQ(run.out.rfind(kVersionStart, 0), 0u) << arguments;
        EXPECT_EQ(run.out.find("Simulation"), std::string::npos) << arguments;
        EXPECT_EQ(run.err, "") << arguments;
    }
}

TEST(CommandLine, BadArgumentsPrintUsageAndExitOne)
{
    // Several of these differ little from accepted forms: -r lacks its file where "-r -" is valid,
    // -e5 carries a value where plain -e is valid, and -c is refused where -C is taken.
    for (const char *arguments : {"-x", "-c", "-T", "-t", "a.net b.net", "-r", "-Z", "-zoz", "-zozdebug", "-e5"}) {
        ProgramRun run = run_program(arguments);
        EXPECT_EQ(run.status, 1) << arguments;
        EXPECT_NE(run.err.find("\nUsage: ZVKELVOSIM [options] [-r rawfile] [inputfile]\n\nOptions:\n"),
                  std::string::npos)
            << arguments;
        // One line from the option list shows that the usage text goes on past its heading.
        EXPECT_NE(run.err.find("    -Ux        Undefine string `x'.\n"), std::string::npos) << arguments;
    }
}

TEST(CommandLine, MissingNetlistIsAnErrorNamingTheFile)
{
    ProgramRun run = run_program("-N no_such_netlist.net");
    EXPECT_EQ(run.status, 1);
    // The reason goes to stdout and the closing line to stderr, so both streams are checked.
    EXPECT_NE(run.out.find("\tNetlist file \"no_such_netlist.net\" could not be found.\n"), std::string::npos);
    EXPECT_NE(run.err.find("ZVKELVOSIM terminated due to an error.\n"), std::string::npos);
    EXPECT_EQ(run.out.find("Simulation finished"), std::string::npos);
}

TEST(CommandLine, BatchRunWalksToTheFramedClosingLine)
{
    // The file is written under the scratch directory but passed by its bare name, so the run has
    // to look for it there.
    write_file(scratch_directory() + "/divider.net", "V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=50\nDC:dc1\n");
    ProgramRun run = run_program("-N -r - divider.net");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.rfind(kVersionStart, 0), 0u);
    EXPECT_NE(run.out.find("\n-------------------\nSimulation finished.\n-------------------\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("Booting of couplr3 v1.3.1100 was successful."), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(CommandLine, QuietRunPrintsNoBanner)
{
    write_file(scratch_directory() + "/quiet.net", "V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=50\nDC:dc1\n");
    // Options may follow the input file. -q removes the banner and the boot messages, but the
    // closing line must still appear.
    ProgramRun run = run_program("-q -N -r - quiet.net -e -DX=1 -Ufoo -P-x -C");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("ZVKELVOSIM  (ver."), std::string::npos);
    // The linked models' boot is narrative too: only a failed one is shown.
    EXPECT_EQ(run.out.find("was successful."), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Message from"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos);
}

TEST(CommandLine, UnreadableIncludeDirectoryFailsTheRun)
{
    // The netlist describes no device, so the include directory is what the failure has to come
    // from; its path must appear on stderr.
    write_file(scratch_directory() + "/inc.net", "; nothing\n");
    ProgramRun run = run_program("-N -I/no/such/dir inc.net");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("/no/such/dir"), std::string::npos);
}

TEST(CommandLine, HelpExitsZero)
{
    // Help that was asked for is a success, unlike the usage text printed for bad arguments, which
    // exits with 1.
    ProgramRun run = run_program("-h");
    EXPECT_EQ(run.status, 0);
}

} // namespace
