// The source debugger link against a scripted debugger process: break points
// placed by the words, a program halted at one, and the commands that look at
// it and let it go on or cancel it.
#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "../scratch_dir.h"
#include "captured_output.h"
#include "debugger_program.h"
#include "ksl/debugger.h"
#include "ksl/ksl.h"
#include "qcl/aerr.h"

namespace {
std::vector<std::string> sent;
std::deque<std::string> commands;
int started = 0, killed = 0;

const AdbgPeer kScriptedPeer = {
    [] { ++started; return 1; },
    [](const char *line) { sent.emplace_back(line); return 1; },
    [](std::string *command) {
        if (commands.empty())
            return 0;
        *command = commands.front();
        commands.pop_front();
        return 1;
    },
    [] { ++killed; },
};

bool has_line(const std::string &line)
{
    for (const std::string &s : sent)
        if (s == line)
            return true;
    return false;
}

std::string all_lines()
{
    std::string out;
    for (const std::string &s : sent)
        out += s + "\n";
    return out;
}

struct Debugger : ::testing::Test {
    std::string folder = make_scratch_dir("debugger_");
    std::string source = folder + "/dbg.ksl";
    void SetUp() override
    {
        adbg_set_peer(&kScriptedPeer);
        ASSERT_TRUE(adbg_initialize_debug(1));
        write_debugger_program(source);
        sent.clear();
        commands.clear();
    }
    void TearDown() override
    {
        aprg_restart();
        adbg_kill_debugger();
        adbg_set_peer(nullptr);
        ArunDebugEnabled = 0;
        ArunDebugger = nullptr;
        ArunHalted = 0;
    }
    int32_t integer(const std::string &expression) { return evaluated_integer(expression.c_str()); }
};

// Line 2 (as users count) holds the body's declaration; the break point lands
// on its first instruction, and the words report it.
TEST_F(Debugger, BreakPointsByTheWords)
{
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 2, 1);").c_str()));
    EXPECT_EQ(integer("num_breaks()"), 1);
    EXPECT_EQ(integer("get_break(0, 2)"), 2);
    Value *text = autil_evaluate("KSL", "get_break(0, 1)");
    EXPECT_STREQ(aval_string_text(text), "dbg.ksl");
    aval_free_value(text);
    const char *file;
    int line, column;
    ASSERT_TRUE(aprg_get_break(0, &file, &line, &column));
    EXPECT_EQ(integer("find_break(\"dbg.ksl\", 2, " + std::to_string(column + 1) + ")"), 0);
    // A place without a break point names the file and the 0-based line and column.
    std::string messages = captured_output([] { autil_perform("KSL", "find_break(\"dbg.ksl\", 9, 4);"); });
    EXPECT_NE(messages.find("break point not defined"), std::string::npos) << messages;
    EXPECT_NE(messages.find("dbg.ksl 8/3"), std::string::npos) << messages;
    messages = captured_output([] { autil_perform("KSL", "delete_break(5);"); });
    EXPECT_NE(messages.find("break point does not exist"), std::string::npos) << messages;
    // A line past the end of the file has no instruction.
    messages = captured_output([&] { autil_perform("KSL", ("set_break(\"" + source + "\", 40);").c_str()); });
    EXPECT_NE(messages.find("cannot set break point, location not found"), std::string::npos) << messages;
    ASSERT_TRUE(autil_perform("KSL", "delete_break(0);"));
    EXPECT_EQ(integer("num_breaks()"), 0);
    // Without the hook the words are not available (the error fails the call).
    ArunDebugger = nullptr;
    messages = captured_output([&] { EXPECT_EQ(integer("num_breaks()"), -999); });
    EXPECT_NE(messages.find("debug not available"), std::string::npos) << messages;
}

// A program halted at a break point: the debugger sees where it is, its
// arguments, an expression in its scope, and lets it run on to its result.
TEST_F(Debugger, AHaltedProgramIsShownAndContinues)
{
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 2, 1);").c_str()));
    commands = {"locals", "print 1 a * 10", "where", "reload", "cont"};
    captured_output([&] { ASSERT_TRUE(autil_perform("KSL", ("load(\"" + source + "\");").c_str())); });
    EXPECT_EQ(integer("dbg_result"), 5);
    EXPECT_TRUE(has_line("SETUP : null operation")) << all_lines();
    EXPECT_TRUE(has_line("ARG     : 0 a=2")) << all_lines();
    EXPECT_TRUE(has_line("ARG     : 1 b=3")) << all_lines();
    EXPECT_TRUE(has_line("EXP     : 1 a * 10=20")) << all_lines();
    EXPECT_TRUE(has_line("ERROR   : reload: unknown debug command")) << all_lines();
    EXPECT_TRUE(has_line("INFO    : continuing program execution")) << all_lines();
    EXPECT_TRUE(has_line("RESET : null operation")) << all_lines();
    bool at = false, trace = false;
    for (const std::string &s : sent) {
        at = at || (s.rfind("AT      : ", 0) == 0 && s.find("dbg.ksl 2 ") != std::string::npos);
        trace = trace || (s.rfind("TRACE   : 0 ", 0) == 0 && s.find(" dbg_add") != std::string::npos);
    }
    EXPECT_TRUE(at) << all_lines();
    EXPECT_TRUE(trace) << all_lines();
}

// quit cancels the execution of the program: the file's declaration after the
// call never happens.
TEST_F(Debugger, QuitCancelsTheExecution)
{
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 2, 1);").c_str()));
    commands = {"quit"};
    ASSERT_TRUE(autil_perform("KSL", "decl dbg_result = 0;"));
    std::string messages = captured_output([&] { autil_perform("KSL", ("load(\"" + source + "\");").c_str()); });
    EXPECT_EQ(integer("dbg_result"), 0);
    EXPECT_TRUE(has_line("INFO    : program terminated by request")) << all_lines();
    EXPECT_NE(messages.find("current execution cancelled"), std::string::npos) << messages;
}
} // namespace

namespace {
// The AT lines sent, as "line operator" of dbg.ksl positions.
std::vector<int> stop_lines()
{
    std::vector<int> lines;
    for (const std::string &s : sent) {
        size_t at = s.find("dbg.ksl ");
        if (s.rfind("AT      : ", 0) == 0 && at != std::string::npos)
            lines.push_back(std::stoi(s.substr(at + 8)));
    }
    return lines;
}
} // namespace

// step goes on to the next source line, into called functions; next stays on
// the calling level; a program that ends while stepping is reported finished.
TEST_F(Debugger, StepAndNextGoBySourceLines)
{
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 2, 1);").c_str()));
    commands = {"step", "step", "cont"};
    captured_output([&] { autil_perform("KSL", ("load(\"" + source + "\");").c_str()); });
    EXPECT_EQ(stop_lines(), (std::vector<int>{2, 3, 5})) << all_lines();
    EXPECT_EQ(integer("dbg_result"), 5);

    aprg_restart();
    sent.clear();
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 5, 1);").c_str()));
    commands = {"next"};
    captured_output([&] { autil_perform("KSL", ("load(\"" + source + "\");").c_str()); });
    EXPECT_EQ(stop_lines(), (std::vector<int>{5})) << all_lines();
    EXPECT_TRUE(has_line("DONE    : program finished")) << all_lines();
    EXPECT_EQ(integer("dbg_result"), 5);
}

namespace {
// What a test's own interrupt handler saw: the debugger's handler passes the
// signal on to the one installed before it.
volatile std::sig_atomic_t ownInterrupts = 0;
void own_interrupt(int) { ownInterrupts = ownInterrupts + 1; }

// A built-in that interrupts the process from inside a running program.
VALUE_HEADER *raise_interrupt()
{
    std::raise(SIGINT);
    return nullptr;
}
const WordDef kInterruptWords[] = {{"dbg_interrupt", 0, raise_interrupt}};
const VocDef kInterruptVocs[] = {{"KSL", nullptr, kInterruptWords, 1}};

void (*interrupt_handler())(int)
{
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

std::string write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
    return path;
}

std::vector<std::string> lines_starting(const std::string &prefix)
{
    std::vector<std::string> found;
    for (const std::string &s : sent)
        if (s.rfind(prefix, 0) == 0)
            found.push_back(s);
    return found;
}
} // namespace

// An interrupt while a program runs halts it before its next operation (the
// null operation that ends the statement of the call) and hands it to the
// debugger; cont lets it finish. The handler is in place only while the program
// runs, and the one installed before it is still called and comes back after.
TEST_F(Debugger, AnInterruptHaltsTheProgram)
{
    ASSERT_TRUE(autil_initialize(nullptr, 0, nullptr, 1, kInterruptVocs));
    std::string program = write_file(folder + "/interrupted.ksl", "decl dbg_before = 1;\n"
                                                                  "dbg_interrupt();\n"
                                                                  "decl dbg_after = dbg_before + 1;\n");
    struct sigaction own {}, saved {};
    own.sa_handler = own_interrupt;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &own, &saved), 0);
    ownInterrupts = 0;
    commands = {"cont"};
    captured_output([&] { EXPECT_TRUE(autil_perform("KSL", ("load(\"" + program + "\");").c_str())); });
    EXPECT_EQ(ownInterrupts, 1);
    EXPECT_EQ(interrupt_handler(), own_interrupt);
    EXPECT_EQ(integer("dbg_after"), 2);
    std::vector<std::string> at = lines_starting("AT      : ");
    ASSERT_EQ(at.size(), 1u) << all_lines();
    EXPECT_NE(at[0].find("interrupted.ksl 2 "), std::string::npos) << at[0];
    EXPECT_EQ(at[0].substr(at[0].size() - 14), "null operation") << at[0];
    EXPECT_TRUE(has_line("INFO    : continuing program execution")) << all_lines();

    // Without a debugger attached the interrupt only reaches the process's own handler.
    ArunDebugger = nullptr;
    sent.clear();
    captured_output([&] { EXPECT_TRUE(autil_perform("KSL", ("load(\"" + program + "\");").c_str())); });
    EXPECT_EQ(ownInterrupts, 2);
    EXPECT_TRUE(sent.empty()) << all_lines();
    sigaction(SIGINT, &saved, nullptr);
}

// An operation that fails while debugging halts the program there: the
// debugger is told the error through the replaced error function and sees the
// position. Going on, the execution still fails with its own error; quit cancels it.
TEST_F(Debugger, AnErrorHaltsTheExecution)
{
    std::string program = write_file(folder + "/failing.ksl", "decl dbg_zero = 0;\n"
                                                              "decl dbg_bad = 1 / dbg_zero;\n"
                                                              "dbg_bad = 3;\n");
    commands = {"cont"};
    std::string messages =
        captured_output([&] { autil_perform("KSL", ("load(\"" + program + "\");").c_str()); });
    // The error line carries the operation's error (its class and number, text and detail) before the halt's text.
    std::vector<std::string> errors = lines_starting("ERROR    KSL0313 integer divide by zero: ");
    ASSERT_EQ(errors.size(), 1u) << all_lines();
    EXPECT_EQ(errors[0].substr(errors[0].size() - 33), ": error reached, execution halted") << errors[0];
    std::vector<std::string> at = lines_starting("AT      : ");
    ASSERT_EQ(at.size(), 1u) << all_lines();
    EXPECT_NE(at[0].find("failing.ksl 2 "), std::string::npos) << at[0];
    EXPECT_EQ(at[0].substr(at[0].size() - 6), "divide") << at[0];
    EXPECT_NE(messages.find("integer divide by zero"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("error reached"), std::string::npos) << messages;
    // The statement after the failing one never ran.
    EXPECT_EQ(integer("dbg_bad"), -999);

    sent.clear();
    commands = {"quit"};
    messages = captured_output([&] { autil_perform("KSL", ("load(\"" + program + "\");").c_str()); });
    EXPECT_TRUE(has_line("INFO    : program terminated by request")) << all_lines();
    EXPECT_EQ(lines_starting("SETUP").size(), 1u) << all_lines();
    EXPECT_NE(messages.find("current execution cancelled"), std::string::npos) << messages;
}

// cont with another file runs that program from the stop and reports it
// finished; the stopped program waits for the next command. While stopped,
// print's error only makes its answer unknown, a command's warning reaches the
// debugger through the replaced warning function, and a command that fails
// halts one level deeper; its error then reaches the debugger through the
// replaced error function instead of the error stream.
TEST_F(Debugger, ContWithAFileAndTheReplacedErrorFunction)
{
    std::string other = write_file(folder + "/other.ksl", "decl dbg_other = 7;\n");
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 2, 1);").c_str()));
    commands = {"cont " + other, "print 1 a / 0", "do warning(7, \"careful\", \"near the end\");",
                "do dbg_other = dbg_missing_word;", "cont", "cont"};
    std::string messages =
        captured_output([&] { ASSERT_TRUE(autil_perform("KSL", ("load(\"" + source + "\");").c_str())); });
    EXPECT_EQ(integer("dbg_other"), 7);
    EXPECT_EQ(integer("dbg_result"), 5);
    EXPECT_TRUE(has_line("INFO    : program started")) << all_lines();
    EXPECT_TRUE(has_line("DONE    : program finished")) << all_lines();
    EXPECT_TRUE(has_line("EXP     : 1 a / 0=?")) << all_lines();
    EXPECT_TRUE(has_line("INFO    : continuing program execution")) << all_lines();
    EXPECT_TRUE(has_line("INFO    : entering recursive debug...level 1")) << all_lines();
    EXPECT_TRUE(has_line("INFO    : leaving recursive debug...level 1")) << all_lines();
    // The undefined word's error went to the debugger, not to the error stream.
    bool undefined = false;
    for (const std::string &s : lines_starting("ERROR    "))
        undefined = undefined || s.find("dbg_missing_word") != std::string::npos;
    EXPECT_TRUE(undefined) << all_lines();
    EXPECT_EQ(messages.find("dbg_missing_word"), std::string::npos) << messages;
    // So does a warning: the tag, the detail and the text.
    EXPECT_TRUE(has_line("WARNING  near the end: careful")) << all_lines();
    EXPECT_EQ(messages.find("careful"), std::string::npos) << messages;
    EXPECT_EQ(messages.find("divide by zero"), std::string::npos) << messages;
}

// Tracing names each new source line reached, in the order the program runs:
// from the call on line 5, the body's lines 2 and 3, and the assignment back
// on line 5 (the function's definition, made while the file is compiled, may
// be traced before them).
TEST_F(Debugger, TracingNamesEachNewLine)
{
    static std::vector<std::string> traces;
    traces.clear();
    AerrReportFn saved = aerr_set_warning_function([](const char *, int number, const char *, const char *detail) {
        if (number == 21)
            traces.emplace_back(detail);
    });
    ArunTraceEnabled = 1;
    captured_output([&] { autil_perform("KSL", ("load(\"" + source + "\");").c_str()); });
    ArunTraceEnabled = 0;
    aerr_set_warning_function(saved);
    std::vector<int> lines;
    for (const std::string &t : traces) {
        size_t at = t.find("dbg.ksl line ");
        int line = at == std::string::npos ? 0 : std::stoi(t.substr(at + 13));
        if (line == 5 || (line > 0 && !lines.empty()))
            lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<int>{5, 2, 3, 5}));
    ASSERT_FALSE(traces.empty());
    // The command text itself has no file and no line.
    EXPECT_EQ(traces.front().rfind("column ", 0), 0u) << traces.front();
    EXPECT_EQ(integer("dbg_result"), 5);
}

// A program that finishes while stepping over calls leaves no stop position
// behind: the next program halts at a break point inside a call.
TEST_F(Debugger, AFinishedProgramForgetsItsStop)
{
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 5, 1);").c_str()));
    commands = {"next"};
    captured_output([&] { autil_perform("KSL", ("load(\"" + source + "\");").c_str()); });
    ASSERT_TRUE(has_line("DONE    : program finished")) << all_lines();
    aprg_restart();
    sent.clear();
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 2, 1);").c_str()));
    commands = {"cont"};
    captured_output([&] { autil_perform("KSL", ("load(\"" + source + "\");").c_str()); });
    EXPECT_EQ(stop_lines(), (std::vector<int>{2})) << all_lines();
}
