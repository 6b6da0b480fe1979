// The source debugger link against a scripted debugger process: break points
// placed by the words, a program halted at one, and the commands that look at
// it and let it go on or cancel it.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "../scratch_dir.h"
#include "captured_output.h"
#include "ksl/debugger.h"
#include "ksl/ksl.h"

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
        std::ofstream(source) << "defun dbg_add(a, b) {\n"
                                 "    decl sum = a + b;\n"
                                 "    return sum;\n"
                                 "}\n"
                                 "decl dbg_result = dbg_add(2, 3);\n";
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
