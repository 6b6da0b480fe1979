// The source debugger link over the messaging library: a stand-in debugger
// process, played by the test on the environment's channel, is started,
// answers IDLE, and drives a program halted at a break point with its
// commands; the lines it receives are the protocol's.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../orrx/server_peer.h"
#include "../scratch_dir.h"
#include "captured_output.h"
#include "debugger_program.h"
#include "ksl/debugger.h"
#include "ksl/ksl.h"
#include "orrx/servers.h"

namespace {

// The same four slots that debugger_test.cpp fills with scripted lambdas (start, send, read,
// kill), here bound to the messaging functions, so each debugger line really crosses the channel.
const AdbgPeer kMessagingPeer = {orrx_debugger_start, orrx_debugger_send, orrx_debugger_read, orrx_debugger_kill};
// The address the test plays the debugger under: commands are sent from it, and lines() keeps only
// packets addressed to it.
const std::string kDebugger = "990@h";

// The program under test and the debugger share one thread, so a test queues the debugger's
// answers and commands on the channel first, then loads the program, and reads what was sent only
// after the load returns.
struct DebuggerPeer : ServerPeer {
    std::string folder = make_scratch_dir("debugger_peer_");
    std::string source = folder + "/dbg.ksl";
    void SetUp() override
    {
        adbg_set_peer(&kMessagingPeer);
        ASSERT_TRUE(adbg_initialize_debug(1));
        write_debugger_program(source);
    }
    void TearDown() override
    {
        // The hook, the flags and the halted state are globals that outlive the fixture; they are
        // reset here so that a later test does not start halted or attached.
        aprg_restart();
        adbg_set_peer(nullptr);
        ArunDebugEnabled = 0;
        ArunDebugger = nullptr;
        ArunHalted = 0;
        ServerPeer::TearDown();
    }
    // Every DATA line the debugger received, after its start.
    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        // Reading stops at the first packet with an empty category. Packets of another category or
        // for another destination are consumed and dropped, so check those with next() beforehand.
        for (Packet p = next(); !p.category.empty(); p = split(read_packet(peer(), 300)))
            if (p.destination == kDebugger && p.category == "DATA")
                out.push_back(p.payload);
        return out;
    }
};

bool has(const std::vector<std::string> &lines, const std::string &prefix)
{
    // rfind from position 0 can match only at the start of the line.
    for (const std::string &line : lines)
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

TEST_F(DebuggerPeer, BreakPointStopWherePrintStepContOverTheMessagingPeer)
{
    start();
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 2, 1);").c_str()));
    accept_invocation(kDebugger);
    send(kDebugger, "STATUS", "IDLE");
    send(kDebugger, "DATA", "where");
    send("stranger@h", "DATA", "quit"); // not the debugger's: not obeyed
    // The stop is in dbg_add(2, 3), so a is 2 and the answer is 20.
    send(kDebugger, "DATA", "print 1 a * 10");
    send(kDebugger, "DATA", "step");
    send(kDebugger, "DATA", "print 1 sum");
    send(kDebugger, "DATA", "cont");
    captured_output([&] { ASSERT_TRUE(autil_perform("KSL", ("load(\"" + source + "\");").c_str())); });
    // 5 also shows that the stranger's quit was ignored, since a cancelled load never assigns the
    // result.
    EXPECT_EQ(evaluated_integer("dbg_result"), 5);
    Packet invoke = next();
    EXPECT_EQ(invoke.category, "INVOKE");
    EXPECT_NE(invoke.payload.find(" zudaridi -load debug -env rozeroru_corva -cwd "), std::string::npos)
        << invoke.payload;
    EXPECT_EQ(next().category, "STATUS?");
    std::vector<std::string> got = lines();
    std::string all;
    for (const std::string &line : got)
        all += line + "\n";
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), "SETUP : null operation") << all;
    EXPECT_TRUE(has(got, "TRACE   : 0 ")) << all;
    EXPECT_TRUE(has(got, "EXP     : 1 a * 10=20")) << all;
    EXPECT_TRUE(has(got, "EXP     : 1 sum=5")) << all;
    EXPECT_TRUE(has(got, "INFO    : continuing program execution")) << all;
    EXPECT_TRUE(has(got, "RESET : null operation")) << all;
    // The stop at line 2 and, after the step, at line 3.
    bool two = false, three = false;
    for (const std::string &line : got) {
        two = two || (line.rfind("AT      : ", 0) == 0 && line.find("dbg.ksl 2 ") != std::string::npos);
        three = three || (line.rfind("AT      : ", 0) == 0 && line.find("dbg.ksl 3 ") != std::string::npos);
    }
    EXPECT_TRUE(two) << all;
    EXPECT_TRUE(three) << all;
}

TEST_F(DebuggerPeer, QuitCancelsTheExecutionAndAnUnstartedDebuggerCancelsIt)
{
    start();
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 2, 1);").c_str()));
    accept_invocation(kDebugger);
    send(kDebugger, "STATUS", "IDLE");
    send(kDebugger, "DATA", "quit");
    // Declared beforehand so that a cancelled load leaves 0, distinct from the 5 of a full run and
    // the -999 of a failed evaluation.
    ASSERT_TRUE(autil_perform("KSL", "decl dbg_result = 0;"));
    std::string messages = captured_output([&] { autil_perform("KSL", ("load(\"" + source + "\");").c_str()); });
    EXPECT_EQ(evaluated_integer("dbg_result"), 0);
    EXPECT_NE(messages.find("current execution cancelled"), std::string::npos) << messages;
    // Skips the INVOKE and the STATUS? that precede the DATA lines.
    next();
    next();
    std::vector<std::string> got = lines();
    EXPECT_TRUE(has(got, "INFO    : program terminated by request"));
    // Ends the first session, so the next halt has to invoke a debugger again.
    adbg_kill_debugger();

    // A debugger that cannot be started: the halted execution is cancelled.
    start();
    ASSERT_TRUE(autil_perform("KSL", ("set_break(\"" + source + "\", 2, 1);").c_str()));
    // Queued ahead like the commands, this refusal answers the INVOKE that the halt will send.
    send("zoz", "REJECT", "no debugger here");
    ASSERT_TRUE(autil_perform("KSL", "dbg_result = 0;"));
    captured_output([&] { autil_perform("KSL", ("load(\"" + source + "\");").c_str()); });
    EXPECT_EQ(evaluated_integer("dbg_result"), 0);
    EXPECT_EQ(next().category, "INVOKE");
    // After the refused INVOKE nothing more may follow, neither a STATUS? nor a DATA line.
    EXPECT_TRUE(quiet(peer()));
}

} // namespace
