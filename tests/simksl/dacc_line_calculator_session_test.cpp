// The line calculator driven as the design environment drives it in server
// mode: a netlist with a lossless coaxial line, the line analysis and the
// synthesis through their commands, and the results as their packets (DONE
// "VADOZEDA_RESULTS", a BEGIN/DATA/END block of "name = value" lines, then
// the environment's reply). Z0 = eta0 ln(Do/Di) / (2 pi sqrt(Er)).
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "../genserver/server_process.h"
#include "../scratch_dir.h"

namespace {

struct LineSession {
    std::string folder = make_scratch_dir("line_session_");
    Server server{{"-G"}, folder};
    LineSession() { server.next(); } // the ready packet
    ~LineSession() { std::system(("rm -rf '" + folder + "'").c_str()); }
    Packet command(const std::string &text)
    {
        server.send("zoz", "CMD", text);
        EXPECT_EQ(server.next().category, "ACK") << text;
        return server.next();
    }
    void expect_done(const std::string &text)
    {
        Packet reply = command(text);
        EXPECT_EQ(reply.category, "DONE") << text << ": " << reply.payload << server.error_text();
    }
    // The block of one results request, acknowledged and answered.
    std::vector<std::string> results(Packet *first)
    {
        server.send("zoz", "CMD", "SimSendVadoZedaResults");
        EXPECT_EQ(server.next().category, "ACK");
        *first = server.next();
        std::vector<std::string> lines;
        if (first->category != "DONE" || first->payload != "VADOZEDA_RESULTS")
            return lines;
        EXPECT_EQ(server.next().category, "BEGIN");
        server.send("zoz", "ACK");
        Packet packet = server.next();
        // A DATA packet carries chunks, each a length of six digits and its text.
        for (; packet.category == "DATA"; packet = server.next())
            for (size_t at = 0; at + 6 <= packet.payload.size();) {
                const size_t length = std::stoul(packet.payload.substr(at, 6));
                lines.push_back(packet.payload.substr(at + 6, length));
                at += 6 + length;
            }
        EXPECT_EQ(packet.category, "END");
        server.send("zoz", "ACK");
        server.send("zoz", "DONE");
        return lines;
    }
};

double value_of(const std::vector<std::string> &lines, const std::string &name)
{
    for (const std::string &line : lines)
        if (line.rfind(name + " = ", 0) == 0)
            return std::stod(line.substr(name.size() + 3));
    return NAN;
}

const char *const kCoax = "_lcFreq = 1e9\n"
                          "dout = 3.5e-3\n"
                          "_lcOptVar1 = \"dout\"\n_lcOptVar1_Min = 1.5e-3\n_lcOptVar1_Max = 10e-3\n"
                          "_lcTarget_Z0 = 50\n"
                          "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                          "COAX:X1 1 0 2 0 Di=1e-3 Do=dout L=0.2 Er=2.1 TanD=0 Rho=0 Sigma=0\n"
                          "R:r1 1 0 R=1k\nDC:dc1\n";

} // namespace

TEST(LineCalculatorSession, AnalysisAndSynthesisResultsGoOutAsPackets)
{
    LineSession session;
    {
        std::ofstream(session.folder + "/coax.net") << kCoax;
    }
    session.expect_done("LoadNetlistFile " + session.folder + "/coax.net");
    for (const char *step : {"InitializeGlobals", "InitializeCircuit", "ParseCircuit", "FlattenCircuit",
                             "FinishCircuitInit"})
        session.expect_done(step);
    const double eta0 = 376.7303664, pi = 3.141592653589793, er = 2.1;
    session.expect_done("InitializeVadozeda");
    session.expect_done("PerformVadozeda");
    Packet first;
    std::vector<std::string> lines = session.results(&first);
    ASSERT_EQ(first.category, "DONE") << first.payload << session.server.error_text();
    const double z0 = eta0 * std::log(3.5) / (2 * pi * std::sqrt(er));
    EXPECT_NEAR(value_of(lines, "Z0"), z0, 1e-5 * z0);
    EXPECT_EQ(value_of(lines, "A_DB"), 0);
    // A second request has nothing to send.
    session.server.send("zoz", "CMD", "SimSendVadoZedaResults");
    EXPECT_EQ(session.server.next().category, "ACK");
    Packet refused = session.server.next();
    EXPECT_NE(refused.payload, "VADOZEDA_RESULTS");

    session.expect_done("InitializeSynthesis");
    session.expect_done("PerformSynthesis");
    lines = session.results(&first);
    ASSERT_EQ(first.category, "DONE") << first.payload << session.server.error_text();
    // The free variable first, by the last part of its name, then the slots.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("dout = ", 0), 0u) << lines[0];
    const double wanted = 1e-3 * std::exp(2 * pi * 50 * std::sqrt(er) / eta0);
    EXPECT_NEAR(value_of(lines, "dout"), wanted, 1e-5 * wanted);
    EXPECT_NEAR(value_of(lines, "Z0"), 50, 1e-4);
    // The server answers the next command: it did not stay in the wait.
    session.expect_done("KSL decl done = 1;");
}
