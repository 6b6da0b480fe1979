// The server under input that ends early, breaks the protocol or is large,
// and under interrupt requests: whole-program runs through pipes, as the
// design environment drives the program.
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include <string>
#include <vector>

#include "server_process.h"

namespace {

// A six-digit length and the bytes of one stream chunk.
std::string chunk(const std::string &text)
{
    char length[8];
    std::snprintf(length, sizeof length, "%06zu", text.size());
    return length + text;
}

size_t occurrences(const std::string &text, const std::string &word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

struct Running {
    Server server{{"-G"}};
    Running() { EXPECT_EQ(server.next().payload, "IDLE"); }
    Packet command(const std::string &text)
    {
        server.send("zoz", "CMD", text);
        EXPECT_EQ(server.next().category, "ACK") << text.substr(0, 80);
        return server.next();
    }
    void expect_done(const std::string &text, const std::string &payload = "")
    {
        Packet reply = command(text);
        EXPECT_EQ(reply.category, "DONE") << text.substr(0, 80) << ": " << reply.payload.substr(0, 200);
        EXPECT_EQ(reply.payload, payload) << text.substr(0, 80);
    }
    void close_input()
    {
        close(server.to);
        server.to = -1;
    }
};

// The end of the input ends the server whatever came before it, with the
// farewell to the environment; a bad frame is reported once, not for ever.
TEST(ServerInput, TheEndOfInputEndsTheServerAfterNothingOrABadFrame)
{
    struct Case {
        const char *name;
        std::string bytes;
        const char *report; // the one line that names the fault, or null
    };
    const std::vector<Case> cases = {
        {"no command at all", "", nullptr},
        {"a frame cut short", "000020zoz", "input ended inside a packet of 20 bytes"},
        {"a length that is no number", "abcdefgh", "packet length \"abcdef\" is not six digits"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Running run;
        ASSERT_TRUE(write_all(run.server.to, c.bytes));
        run.close_input();
        EXPECT_EQ(run.server.next().category, "SRVR_ERR");
        EXPECT_EQ(run.server.exit_status(), 0);
        std::string errors = run.server.error_text();
        EXPECT_LT(errors.size(), 1000u) << errors.substr(0, 400);
        EXPECT_EQ(errors.find("OrrxErrorNo=65"), std::string::npos);
        if (c.report) {
            EXPECT_EQ(occurrences(errors, c.report), 1u) << errors;
        }
    }
}

// Commands sent behind a long one are read and queued while it runs, and the
// end of the input may be met then: each queued command is still answered
// before the server ends. The loop is long enough for the later commands to
// queue behind it and short enough to answer within the reader's 5 s wait on
// a loaded machine.
TEST(ServerInput, CommandsQueuedBeforeTheEndOfInputAreAnswered)
{
    Running run;
    Server &server = run.server;
    server.send("zoz", "CMD", "KSL decl x = 0; while (x < 300000) x = x + 1;");
    server.send("zoz", "CMD", "KSL decl after = x + 1;");
    server.send("zoz", "CMD", "KSL defun SIM_After(id, text) = strcat(\"D\", identify_value(after));");
    server.send("zoz", "CMD", "After");
    run.close_input();
    std::vector<std::string> replies;
    for (Packet packet = server.next(); packet.category != "SRVR_ERR"; packet = server.next()) {
        ASSERT_FALSE(packet.category.empty()) << "the server ended without its farewell";
        if (packet.category != "ACK")
            replies.push_back(packet.category + " " + packet.payload);
    }
    EXPECT_EQ(replies, (std::vector<std::string>{"DONE ", "DONE ", "DONE ", "DONE 300001"}));
    EXPECT_EQ(server.exit_status(), 0);
}

// A command or a second BEGIN that arrives while a stream of the same sender
// is open is acknowledged and refused; the open stream goes on unharmed.
TEST(ServerInput, CommandAndBeginInsideAnOpenStreamAreRefused)
{
    Running run;
    Server &server = run.server;
    server.send("zoz", "BEGIN", "netlist");
    server.send("zoz", "DATA", chunk("abc"));
    server.send("zoz", "CMD", "KSL decl inside = 1;");
    server.send("zoz", "BEGIN", "second");
    server.send("zoz", "DATA", chunk("def"));
    server.send("zoz", "END", "netlist");
    std::vector<std::string> seen;
    for (int i = 0; i < 7; ++i) {
        Packet packet = server.next();
        seen.push_back(packet.category + (packet.category == "ERROR" ? " " + packet.payload : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"ACK", "ACK", "ERROR CMD refused: a data stream from this sender is open",
                                              "ACK", "ERROR BEGIN refused: a data stream from this sender is open",
                                              "ACK", "DONE"}));
    // The data function collected both chunks of the one stream.
    run.expect_done("KSL defun SIM_Collected(id, text) = strcat(\"D\", SIM_netlist);");
    run.expect_done("Collected", "abcdef");
    // The refused command did not run.
    Packet undefined = run.command("KSL decl seen = inside + 1;");
    EXPECT_EQ(undefined.category, "ERROR");
}

// Command texts and replies longer than 64 KiB travel whole.
TEST(ServerInput, CommandTextsLongerThan64KiBArriveWhole)
{
    Running run;
    // A statement of 70,009 characters: a string literal of 70,000.
    run.expect_done("KSL decl long_text = \"" + std::string(70000, 'a') + "\";");
    run.expect_done("KSL defun SIM_Length(id, text) = strcat(\"D\", identify_value(strlen(long_text)));");
    run.expect_done("Length", "70000");
    // Replies longer than 64 KiB go back whole; one longer than a packet can
    // hold is refused with its length instead of being left unsent.
    run.expect_done("KSL defun SIM_Echo(id, text) = strcat(\"D\", text);");
    Packet echoed = run.command("Echo " + std::string(70000, 'b'));
    EXPECT_EQ(echoed.category, "DONE");
    EXPECT_EQ(echoed.payload, std::string(70000, 'b'));
    // A packet is at most 999,487 bytes with its six digits; the reply's
    // header "zoz <address> DONE " takes its share.
    size_t header = std::string("zoz " + run.server.address + " DONE ").size();
    size_t too_long = 999487 - 6 - header + 1;
    Packet refused = run.command("Echo " + std::string(too_long, 'c'));
    EXPECT_EQ(refused.category, "ERROR");
    EXPECT_EQ(refused.payload,
              "zvkelvosim: the reply of " + std::to_string(too_long) + " bytes does not fit in a packet");

    // A netlist of about 80 KB whose last line defines the variable asked
    // for: lastvar = pad5999 + 1 = 6000.
    std::string netlist = "V_Source:src1 in 0 Vdc=10\n"
                          "R:r1 in 0 R=1k\n"
                          "DC:dc1\n";
    for (int i = 0; i < 6000; ++i)
        netlist += "pad" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    netlist += "lastvar = pad5999 + 1\n";
    ASSERT_GT(netlist.size(), 70000u);
    run.expect_done("LoadNetlist " + netlist);
    run.expect_done("SetUp");
    run.expect_done("KSL Set_layoutflag();");
    run.expect_done("Eval lastvar", "6000");
}


// An INTR stops the running script's command, which is answered ERROR, and
// the server takes the next command; an out-of-band burst is served while
// the script runs.
TEST(ServerInterrupts, InterruptStopsARunningScriptAndTheServerGoesOn)
{
    Running run;
    Server &server = run.server;
    server.send("zoz", "CMD", "KSL while (1) ;");
    EXPECT_EQ(server.next().category, "ACK");
    EXPECT_TRUE(quiet(server.from, 300)); // it runs

    kill(server.pid, SIGUSR1);
    server.send("zoz", "STATUS?");
    server.send("zoz", "STATUS", "IDLE");
    Packet status = server.next();
    EXPECT_EQ(status.category, "STATUS");
    EXPECT_EQ(status.payload.substr(0, 4), "BUSY");

    server.send("zoz", "INTR");
    Packet stopped = server.next();
    EXPECT_EQ(stopped.category, "ERROR");
    EXPECT_EQ(stopped.payload, "while (1) ;");
    EXPECT_NE(server.error_text().find("execution interrupted"), std::string::npos);
    run.expect_done("KSL decl after = 1;");
    server.send("zoz", "STATUS?");
    EXPECT_EQ(server.next().payload, "IDLE");
}

// Packets that arrive while a command runs are queued; a stream begun among
// them is read to its END, past a queued packet from the same sender that
// the stream's reader cannot take (it used to take that packet, put it back
// and take it again for ever).
TEST(ServerInterrupts, AStreamQueuedWhileACommandRanIsReadPastOtherQueuedPackets)
{
    Running run;
    Server &server = run.server;
    server.send("zoz", "CMD", "KSL while (1) ;");
    EXPECT_EQ(server.next().category, "ACK");
    server.send("zoz", "BEGIN", "netlist");
    server.send("zoz", "DONE");
    server.send("zoz", "INTR");
    EXPECT_EQ(server.next().category, "ACK"); // the BEGIN, queued
    EXPECT_EQ(server.next().category, "ERROR"); // the interrupted command
    server.send("zoz", "DATA", chunk("abc"));
    server.send("zoz", "END", "netlist");
    EXPECT_EQ(server.next().category, "ACK");
    EXPECT_EQ(server.next().category, "DONE");
    run.expect_done("KSL defun SIM_Collected(id, text) = strcat(\"D\", SIM_netlist);");
    run.expect_done("Collected", "abc");
}

// KILL and the stop signals end the server whether it is idle or running a
// script in a loop: the environment hears SRVR_ERR, and a signal's stop
// shows in the exit status (128 + the signal). An environment that sends KILL
// and then never acknowledges the farewell does not keep the server either
// (the input stays open, so only the bound of the wait or a signal can end
// it): it ends by itself after its bounded wait, well within the minute
// allowed here, and a stop signal during the wait ends it at once.
TEST(ServerInterrupts, KillAndStopSignalsEndTheServerIdleOrBusy)
{
    constexpr int kAcknowledged = 0, kNoAnswer = -1;
    struct Case {
        bool busy;
        int signal; // 0: a KILL packet
        int answer; // after KILL's farewell: kAcknowledged, kNoAnswer or a signal
        int status;
    };
    const std::vector<Case> cases = {
        {true, 0, kAcknowledged, 0},
        {true, SIGTERM, 0, 128 + SIGTERM},
        {true, SIGINT, 0, 128 + SIGINT},
        {false, 0, kAcknowledged, 0},
        {false, SIGTERM, 0, 128 + SIGTERM},
        {false, SIGINT, 0, 128 + SIGINT},
        {false, SIGHUP, 0, 128 + SIGHUP},
        {false, 0, kNoAnswer, 0},
        {true, 0, kNoAnswer, 0},
        {false, 0, SIGTERM, 128 + SIGTERM},
        {true, 0, SIGTERM, 128 + SIGTERM},
        {false, 0, SIGINT, 128 + SIGINT},
        {true, 0, SIGINT, 128 + SIGINT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.busy ? "busy, " : "idle, ") + (c.signal ? strsignal(c.signal) : "KILL") +
                     (c.signal ? ""
                      : c.answer == kAcknowledged ? ", acknowledged"
                      : c.answer == kNoAnswer     ? ", no answer"
                                                  : std::string(", then ") + strsignal(c.answer)));
        Running run;
        Server &server = run.server;
        if (c.busy) {
            server.send("zoz", "CMD", "KSL while (1) ;");
            EXPECT_EQ(server.next().category, "ACK");
            EXPECT_TRUE(quiet(server.from, 200));
        }
        if (c.signal)
            kill(server.pid, c.signal);
        else
            server.send("zoz", "KILL");
        EXPECT_EQ(server.next().category, "SRVR_ERR");
        if (!c.signal && c.answer == kAcknowledged)
            server.send("zoz", "ACK");
        else if (!c.signal && c.answer > 0)
            kill(server.pid, c.answer);
        EXPECT_EQ(server.exit_status(60000), c.status) << server.error_text();
    }
}

// In batch mode a configuration script in a loop stops on SIGINT as a
// simulation does: the stop is reported and the status says so.
TEST(ServerInterrupts, BatchConfigurationScriptInALoopStopsOnSigint)
{
    std::string configuration = testing::TempDir() + "zv_loop_configuration.ksl";
    std::string netlist = testing::TempDir() + "zv_loop_divider.net";
    FILE *file = std::fopen(configuration.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("SetSimulatorKSLversion(1.0);\nwhile (1) ;\n", file);
    std::fclose(file);
    file = std::fopen(netlist.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("V_Source:src1 in 0 Vdc=10\nR:r1 in 0 R=1k\nDC:dc1\n", file);
    std::fclose(file);
    Server batch({"-N", netlist}, "", configuration);
    ASSERT_GT(batch.pid, 0);
    EXPECT_TRUE(quiet(batch.from, 300));
    kill(batch.pid, SIGINT);
    EXPECT_EQ(batch.exit_status(), 128 + SIGINT);
    std::string out, piece;
    while (read_exact(batch.from, piece, 1, 200))
        out += piece;
    EXPECT_NE(out.find("Program stopped by user."), std::string::npos) << out;
    EXPECT_NE(out.find("Simulation stopped by user."), std::string::npos) << out;
}

} // namespace
