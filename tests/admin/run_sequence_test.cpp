// The run sequence in-process: analysis walks, closing lines, preprocessor
// input set-up, and repeated runs in one process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "admin/device_registry.h"
#include "devices/devices.h"
#include "run/main_routine.h"
#include "admin/reinit.h"
#include "run/reset.h"
#include "admin/script_file.h"
#include "run/run_sequence.h"
#include "analyses/analyses.h"
#include "output/output.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "run_program.h"
#include "utils/dq.h"

namespace {

// Drives the run sequence in one process and judges it mostly by its printed text, which stdout_of
// captures, flushing the C stream before it reads the result. Some tests link Analysis records by
// hand and walk them with Analyze, others put them in the circuit's queue for AnalyzeNewCircuit,
// and others run whole netlist files. The circuit, the error level and the program name are
// global, so the fixture sets them up and clears them around each test. Records on a test's stack
// must leave the queue before the test returns.
template <typename F> std::string stdout_of(F action)
{
    ::testing::internal::CaptureStdout();
    action();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

class RunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetQuorixDefaults();
        // Comes after the defaults, so that they cannot put a raw file name back.
        gRawFileName = nullptr; // no rawfile to leave behind
        gProgramName = "ZVKELVOSIM";
        initialize_device_descriptors();
        ip_fatal_errors = 0;
    }
    void TearDown() override
    {
        release_run_circuit();
        ip_fatal_errors = 0;
        gProgramName = nullptr;
    }
};

// The paths handed to the two analysis functions below, in call order. Those are plain function
// pointers without a context, so the list is global and each test clears it before a walk.
std::vector<std::string> ran;

int failing_analysis(Analysis *analysis, ceh_sensitivity_descriptor *, const char *path, const char *, int)
{
    ran.push_back(path);
    // The failure is reported twice, as a message that the test looks for in the output and as a
    // nonzero result that stops the chain.
    PrintErrorMessages(5, nullptr, "    %s failed\n", analysis->name);
    return 5;
}

int good_analysis(Analysis *, ceh_sensitivity_descriptor *, const char *path, const char *, int)
{
    ran.push_back(path);
    return 0;
}

TEST_F(RunTest, AnalysisChainStopsAtTheFirstError)
{
    ASSERT_EQ(InitializeNewCircuit(), 0);
    AnalysisDescriptor failing{"DC", "", 0, nullptr, nullptr, nullptr, 0x8245, failing_analysis, nullptr, nullptr};
    AnalysisDescriptor good{"AC", "", 0, nullptr, nullptr, nullptr, 0x8360, good_analysis, nullptr, nullptr};
    AnalysisDescriptor options{"Options", "", 0, nullptr, nullptr, nullptr, 0x8000, good_analysis, nullptr, nullptr};
    char dcName[] = "DC1", acName[] = "AC1", optName[] = "Opt";
    // Defined from last to first, because each record takes the address of its successor. The walk
    // order is opt, first, second.
    Analysis second{0x8360, acName, gCircuit, nullptr, &good, 0, nullptr, nullptr, 1, 0, 0};
    Analysis first{0x8245, dcName, gCircuit, nullptr, &failing, 0, nullptr, &second, 1, 0, 0};
    Analysis opt{0x8000, optName, gCircuit, nullptr, &options, 0, nullptr, &first, 1, 0, 0};
    ran.clear();
    std::string text = stdout_of([&] { EXPECT_EQ(Analyze(&opt, "top", "ds", 2, 0), 1); });
    // Opt leads the chain but its function is not called, and AC1 is not reached after the
    // failure. The path joins the prefix, the name and the index; a total of 0 is left out, giving
    // top.DC1[2].
    EXPECT_EQ(ran, std::vector<std::string>{"top.DC1[2]"});
    EXPECT_NE(text.find("\nError detected by ZVKELVOSIM during initialization `DC1'.\n    DC1 failed\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(gCircuit->AnalysisCount, 1);
    EXPECT_EQ(gCircuit->CurrentAnalysis, nullptr); // restored
    EXPECT_EQ(first.running, 0);

    // Removes the error of the first walk, so that the second starts without one.
    ClearErrors();
    ran.clear();
    first.descriptor = &good;
    // With no prefix and a total of 3, index 1 gives DC1[1/3], and success lets the walk go on to
    // AC1.
    EXPECT_EQ(Analyze(&first, nullptr, "ds", 1, 3), 0);
    EXPECT_EQ(ran, (std::vector<std::string>{"DC1[1/3]", "AC1[1/3]"}));
}

TEST_F(RunTest, EmptyChainSaysSo)
{
    ASSERT_EQ(InitializeNewCircuit(), 0);
    EXPECT_EQ(stdout_of([] { Analyze(nullptr, nullptr, nullptr, 0, 0); }), "No analysis specified.\n");
}

TEST_F(RunTest, ClosingLinesAreFramedByTheirLength)
{
    ASSERT_EQ(InitializeNewCircuit(), 0);
    // A circuit without analysis components ends with errors; one that holds an
    // enabled analysis is simulated.
    std::string failed = stdout_of([] { EXPECT_NE(AnalyzeNewCircuit("-", nullptr, nullptr), 0); });
    EXPECT_NE(failed.find("\n-------------------------------\nSimulation finished with errors.\n"), std::string::npos)
        << failed;
    // Allows the same circuit to be run again; the error of the failed run is cleared as well.
    new_circuit->SetUpDone = 0;
    ClearErrors();
    // Static, like dc below, because the queue still refers to both when TearDown releases the
    // circuit, after the locals of this body are gone.
    static AnalysisDescriptor quiet = {"DC", "", 0, nullptr, nullptr, nullptr, 0x8245, nullptr, nullptr, nullptr};
    quiet.DoAnalysis = [](Analysis *, ceh_sensitivity_descriptor *, const char *, const char *, int) { return 0; };
    static Analysis dc{};
    // A static keeps its values when the test is repeated in one process, so it is reset first.
    dc = Analysis{};
    dc.class_word = 0x8245;
    dc.name = const_cast<char *>("dc1");
    dc.descriptor = &quiet;
    dc.enabled = 1;
    dq_put(gCircuit->AnalysisQueue, &dc);
    std::string plain = stdout_of([] { EXPECT_EQ(AnalyzeNewCircuit("-", nullptr, nullptr), 0); });
    EXPECT_NE(plain.find("\n-------------------\nSimulation finished.\n-------------------\n"), std::string::npos)
        << plain;
    new_circuit->SetUpDone = 0;
    std::string named = stdout_of([] { AnalyzeNewCircuit("amp", nullptr, nullptr); });
    std::string line = std::string("Simulation finished: dataset `amp' written in `") + get_dataset_directory() + "'";
    // The dashes match the line without its full stop: "Simulation finished" has 19 characters and
    // gets 19 dashes.
    std::string dashes(line.size(), '-');
    EXPECT_NE(named.find("\n" + dashes + "\n" + line + ".\n" + dashes + "\n"), std::string::npos) << named;
    EXPECT_STREQ(gCircuit->StageName, "termination");
}

TEST_F(RunTest, CosimulationEngineIsFoundInTheAnalysisQueue)
{
    ASSERT_EQ(InitializeNewCircuit(), 0);
    char name[] = "Engine";
    Analysis engine{0x83C4, name, gCircuit, nullptr, &DataflowEngineDescriptor, 0, nullptr, nullptr, 1, 0, 0};
    dq_put(gCircuit->AnalysisQueue, &engine);
    Analysis *found = nullptr;
    stdout_of([&] { AnalyzeNewCircuit("-", nullptr, &found); });
    EXPECT_EQ(found, &engine);
    // engine is a local variable, so it is taken out before TearDown releases the queue.
    dq_pull(gCircuit->AnalysisQueue, &engine);
}

TEST_F(RunTest, FailedSetUpClosesWithErrors)
{
    ASSERT_EQ(InitializeNewCircuit(), 0);
    stdout_of([] { PrintErrorMessages(5, "set-up", "    topology fault\n"); });
    std::string text = stdout_of([] { EXPECT_NE(AnalyzeNewCircuit("-", nullptr, nullptr), 0); });
    EXPECT_NE(text.find("Simulation finished with errors."), std::string::npos) << text;
    EXPECT_EQ(text.find("\nSimulation finished.\n"), std::string::npos);
}

TEST_F(RunTest, IncludeLinesFollowTheSearchAndTheIncludeOptions)
{
    std::string library = scratch_directory() + "/orrlib";
    write_file(library, "; library\n");
    setenv("ORRLIB", library.c_str(), 1);
    // Keeps variables from the caller's environment from adding include lines of their own.
    unsetenv("ZVKELVO_DIR");
    unsetenv("KELVO_DIR");
    const char *lines[8];

    set_preprocessor_args(0, nullptr);
    ASSERT_EQ(setup_for_preprocessor(1), 1);
    ASSERT_EQ(GetIncludeLines(lines, 8), 1);
    EXPECT_EQ(std::string(lines[0]), "#include \"" + library + "\"\n");

    ASSERT_EQ(setup_for_preprocessor(0), 1); // -N
    // The library variable is still set, so the empty result comes from the search flag alone.
    EXPECT_EQ(GetIncludeLines(lines, 8), 0);

    std::string includeDir = scratch_directory();
    std::string option = "-I" + includeDir;
    char *args[] = {const_cast<char *>("-DX=1"), option.data()};
    set_preprocessor_args(2, args);
    ASSERT_EQ(setup_for_preprocessor(1), 1);
    // One line and not two: the -I directory takes the place of the library, and -DX=1 yields no
    // include line.
    ASSERT_EQ(GetIncludeLines(lines, 8), 1);
    EXPECT_EQ(std::string(lines[0]), "#include \"" + includeDir + "\"\n");
    // The arguments point into local strings, so they are dropped before those go out of scope.
    set_preprocessor_args(0, nullptr);
    unsetenv("ORRLIB");
}

TEST_F(RunTest, TwoRunsInOneProcessMatchOneAndLeaveNothingAllocated)
{
    std::string netlist = scratch_directory() + "/twice.net";
    write_file(netlist, "V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=50\nDC:dc1\n");
    long before = 0, after = 0;
    // Repeats the whole start-up each time, since the reset at its end clears state that the next
    // run needs.
    auto one_run = [&] {
        SetQuorixDefaults();
        gRawFileName = nullptr; // no rawfile to leave behind
        gProgramName = "ZVKELVOSIM";
        initialize_device_descriptors();
        int status = -1;
        std::string text = stdout_of([&] { status = simulate_netlist_file(netlist.c_str(), 0); });
        EXPECT_EQ(status, 0);
        reinitialize_simulator(0);
        return text;
    };
    std::string first = one_run();
    // Measured after the first run, so that memory allocated once and kept for the process counts
    // in both figures.
    MMstats(&before, nullptr, nullptr, nullptr, nullptr);
    std::string second = one_run();
    MMstats(&after, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("Simulation finished."), std::string::npos);
    EXPECT_EQ(after, before);
}

TEST_F(RunTest, MissingNetlistFailsWithoutCircuit)
{
    // Starts at 0, so that the 1 expected below must come from the call.
    int status = 0;
    std::string text = stdout_of([&] { status = simulate_netlist_file("/no/such/x.net", 0); });
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("\tNetlist file \"/no/such/x.net\" could not be found.\n"), std::string::npos);
    EXPECT_EQ(new_circuit, nullptr);
}

TEST_F(RunTest, ScriptFileStartsWithItsMarkerLine)
{
    ASSERT_EQ(InitializeNewCircuit(), 0);
    std::string path = scratch_directory() + "/post.scr";
    OpenScriptFile(path.c_str());
    // An empty text succeeds and adds nothing; the file still begins with its colon line.
    EXPECT_EQ(WriteToScriptFile(""), 1);
    EXPECT_EQ(WriteToScriptFile("plot v(out)\n"), 1);
    EXPECT_EQ(WriteToScriptFile("quit\n"), 1);
    // Closed before it is read back, so that buffered text has reached the file.
    CloseScriptFile();
    EXPECT_EQ(read_file(path), ":\nplot v(out)\nquit\n");
    // Opening a bad path is not checked here; the message and the 0 are expected from the first
    // write.
    OpenScriptFile("/no/such/dir/post.scr");
    std::string text = stdout_of([] { EXPECT_EQ(WriteToScriptFile("x\n"), 0); });
    EXPECT_NE(text.find("    Cannot open file `/no/such/dir/post.scr'.\n"), std::string::npos);
}

} // namespace
