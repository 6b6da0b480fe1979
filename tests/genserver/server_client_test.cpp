// The program in server mode, started the way the design environment starts
// it, driven through pipes by a client written from the protocol: packets for
// -G and -zoz_parentid, typed lines for -zoz_debug.
#include <gtest/gtest.h>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "server_process.h"

namespace {

// The configuration defines no SIM_run: the word is an unknown command.
std::string unknown(const std::string &command) { return "zvkelvosim: unknown command '" + command + "'"; }

TEST(ServerMode, ReadyPacketStatusCommandsAndKill)
{
    Server server({"-G"});
    ASSERT_GT(server.pid, 0);
    // "zoz <pid>@<host> STATUS IDLE", padded to a multiple of four.
    std::string body = "zoz " + server.address + " STATUS IDLE";
    size_t total = (6 + body.size() + 3) / 4 * 4;
    char count[8];
    std::snprintf(count, sizeof count, "%06zu", total - 6);
    std::string expected = count + body + std::string(total - 6 - body.size(), '\0');
    EXPECT_EQ(read_packet(server.from), expected);

    server.send("zoz", "STATUS?");
    Packet status = server.next();
    EXPECT_EQ(status.category, "STATUS");
    EXPECT_EQ(status.destination, "zoz");
    EXPECT_EQ(status.payload, "IDLE Ready");

    server.send("zoz", "CMD", "run a b");
    EXPECT_EQ(server.next().category, "ACK");
    Packet reply = server.next();
    EXPECT_EQ(reply.category, "ERROR");
    EXPECT_EQ(reply.payload, unknown("run a b"));

    server.send("zoz", "CMD", "   ");
    EXPECT_EQ(server.next().category, "ACK");
    EXPECT_EQ(server.next().payload, "zvkelvosim: KSL execution error");

    // Dropped with their messages; the server stays in step.
    server.send("zoz", "NONE");
    server.send("zoz", "WHATEVER", "x");
    ASSERT_TRUE(write_all(server.to, std::string("000004ab") + '\0' + '\0'));
    server.send("zoz", "STATUS?");
    EXPECT_EQ(server.next().payload, "IDLE");

    server.send("zoz", "KILL");
    Packet farewell = server.next();
    EXPECT_EQ(farewell.category, "SRVR_ERR");
    EXPECT_EQ(farewell.source, server.address);
    server.send("zoz", "ACK");
    EXPECT_EQ(server.exit_status(), 0);
    std::string errors = server.error_text();
    EXPECT_NE(errors.find("OrrxErrorNo=4"), std::string::npos);
    EXPECT_NE(errors.find("orrx_recv_parse_message: ORRX_E_PARSE"), std::string::npos);
}

TEST(ServerMode, StreamsWithoutADataFunctionAndTheEndOfInput)
{
    // A configuration that defines no data function.
    std::string configuration = testing::TempDir() + "zv_no_data_function.ksl";
    FILE *file = std::fopen(configuration.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("SetSimulatorKSLversion(1.0);\n", file);
    std::fclose(file);
    Server server({"-G"}, "", configuration);
    server.next();
    server.send("zoz", "BEGIN", "block");
    server.send("zoz", "DATA", "000001x");
    server.send("zoz", "END");
    EXPECT_EQ(server.next().category, "ACK");
    Packet reply = server.next();
    EXPECT_EQ(reply.category, "ERROR");
    EXPECT_EQ(reply.payload, "Unknown KSL function");
    EXPECT_EQ(server.next().category, "ACK"); // the END; only its ACK
    close(server.to);
    server.to = -1;
    EXPECT_EQ(server.next().category, "SRVR_ERR");
    EXPECT_EQ(server.exit_status(), 0);
}

TEST(ServerMode, SignalBurstsAreAnsweredAtOnceAndAfterAHalfReadPacket)
{
    Server server({"-G"});
    server.next();
    kill(server.pid, SIGUSR1);
    server.send("zoz", "STATUS?");
    server.send("zoz", "CMD", "run");
    server.send("zoz", "STATUS", "IDLE");
    // The status reply and the command's ACK come at once, in either order: the
    // signal may reach the server while it reads the STATUS? as a normal
    // packet, and then the burst is served when that read ends.
    std::vector<std::string> first = {server.next().category, server.next().category};
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"ACK", "STATUS"}));
    EXPECT_EQ(server.next().payload, unknown("run")); // the queued command, after the burst

    // A signal while a packet is half read is served after that packet.
    std::string packet = frame(server.address, "zoz", "STATUS?");
    ASSERT_TRUE(write_all(server.to, packet.substr(0, 10)));
    usleep(100000);
    kill(server.pid, SIGUSR1);
    usleep(100000);
    ASSERT_TRUE(write_all(server.to, packet.substr(10)));
    server.send("zoz", "STATUS?");
    server.send("zoz", "STATUS", "IDLE");
    EXPECT_EQ(server.next().payload, "IDLE");
    EXPECT_EQ(server.next().payload, "IDLE");
    server.send("zoz", "STATUS?");
    EXPECT_EQ(server.next().category, "STATUS");
}

TEST(ServerMode, ParentChannelAsksTheEnvironment)
{
    Server server({"-zoz_parentid", "env@host", "-zoz_parentname", "designer"});
    Packet command = server.next();
    EXPECT_EQ(command.category, "CMD");
    EXPECT_EQ(command.destination, "zoz");
    EXPECT_EQ(command.payload, "set_chan_mode 2");
    server.send("zoz", "EACK");
    server.send("zoz", "EDONE");
    // The first status text opens a session of the status window's server,
    // which the environment lists; the texts' display requests go there.
    Packet lookup = server.next();
    EXPECT_EQ(lookup.category, "QUERYP?");
    server.send("zoz", "QUERYP", "zidadidazuz 500@host host 1");
    Packet session = server.next();
    EXPECT_EQ(session.destination, "500@host");
    EXPECT_EQ(session.payload.rfind("SS_NEW_STATUS_HANDLE ", 0), 0u) << session.payload;
    auto next = [&server] {
        Packet p = server.next();
        while (p.destination == "500@host")
            p = server.next();
        return p;
    };
    EXPECT_EQ(next().payload, "IDLE");

    // A sender without a handle is looked up in the environment's list.
    server.send("tool@host", "CMD", "run");
    Packet query = next();
    EXPECT_EQ(query.category, "QUERYP?");
    server.send("zoz", "QUERYP", "tool tool@host host 1");
    Packet ack = next();
    EXPECT_EQ(ack.category, "ACK");
    EXPECT_EQ(ack.destination, "tool@host");
    EXPECT_EQ(next().payload, unknown("run"));

    // An unlisted sender's KILL is not obeyed.
    server.send("stranger@host", "KILL");
    EXPECT_EQ(next().category, "QUERYP?");
    server.send("zoz", "QUERYP", "tool tool@host host 1");
    EXPECT_EQ(server.exit_status(300), -2);
    server.send("env@host", "STATUS?");
    EXPECT_EQ(next().payload, "IDLE");
}

// A command that arrives while the server still waits for the environment
// to agree to its channel mode is kept for after its start-up: acknowledged,
// then answered once the server is ready, not lost or run half started.
TEST(ServerMode, ACommandSentBeforeStartUpEndsIsAnsweredAfterIt)
{
    Server server({"-zoz_parentid", "env@host", "-zoz_parentname", "designer"});
    EXPECT_EQ(server.next().payload, "set_chan_mode 2");
    server.send("env@host", "CMD", "run");
    EXPECT_EQ(server.next().category, "ACK");
    server.send("zoz", "EACK");
    server.send("zoz", "EDONE");
    std::vector<std::string> seen;
    for (Packet p = server.next(); !p.category.empty(); p = server.next()) {
        if (p.category == "QUERYP?") {
            server.send("zoz", "QUERYP", "zidadidazuz 500@host host 1");
            continue;
        }
        if (p.destination == "500@host")
            continue;
        seen.push_back(p.category + " " + p.payload);
        if (p.destination == "env@host")
            break;
    }
    ASSERT_GE(seen.size(), 2u) << ::testing::PrintToString(seen);
    EXPECT_EQ(seen[seen.size() - 2], "STATUS IDLE") << ::testing::PrintToString(seen);
    EXPECT_EQ(seen.back(), "ERROR " + unknown("run")) << ::testing::PrintToString(seen);
}

TEST(ServerMode, DebugChannelTakesTypedLines)
{
    Server server({"-zoz_debug"});
    std::string typed = "# a comment\n"
                        "\n"
                        "   \n"
                        "DONE x\n"
                        "FOO bar\n"
                        "CMD run\n"
                        "CMD    \n";
    ASSERT_TRUE(write_all(server.to, typed));
    close(server.to);
    server.to = -1;
    EXPECT_EQ(server.exit_status(), 0);
    std::string out, piece;
    while (read_exact(server.from, piece, 1, 200))
        out += piece;
    EXPECT_EQ(out, "ERROR " + unknown("run") + "\nERROR zvkelvosim: KSL execution error\nSRVR_ERR\n");
    std::string errors = server.error_text();
    EXPECT_NE(errors.find("category DONE does not apply in debug mode line ignored\n"), std::string::npos);
    EXPECT_NE(errors.find("invalid category FOO, line ignored\n"), std::string::npos);
    EXPECT_NE(errors.find("read failed\n"), std::string::npos);
}

} // namespace
