// A design-of-experiments run under a test environment (messaging mode 2)
// with a scripted graph server: the environment answers the simulator's
// INVOKE of the graph server, and every packet the simulator sends that
// server is kept and acknowledged as the server would.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <string>
#include <vector>

#include "../graphics_records.h"
#include "../genserver/server_process.h"
#include "../scratch_dir.h"

namespace {

const std::string kEnvironment = "env@testhost";
const std::string kGraph = "77@graphhost";

struct Environment {
    Server simulator;
    bool graph_server = true;        // the environment can start the graph server
    int graph_invokes = 0;
    bool idle = false;
    std::vector<Packet> to_graph;    // the simulator's packets to the graph server
    std::string folder;

    explicit Environment(const std::string &directory)
        : simulator({"-zoz_parentid", kEnvironment, "-zoz_parentname", "env"}, directory), folder(directory)
    {
    }

    Packet reply()
    {
        for (;;) {
            pollfd wanted = {simulator.from, POLLIN, 0};
            if (poll(&wanted, 1, 20000) <= 0)
                return {};
            std::string raw = read_packet(simulator.from);
            if (raw.empty())
                return {};
            Packet p = split(raw);
            if (p.destination == "zoz") {
                if (p.category == "INVOKE" && p.payload.find("devudod") != std::string::npos) {
                    ++graph_invokes;
                    if (graph_server)
                        simulator.send("zoz", "ACCEPT", kGraph);
                    else
                        simulator.send("zoz", "REJECT", "devudod: not installed");
                } else if (p.category == "INVOKE") {
                    // The dataset server is not needed: the run keeps its rawfile.
                    simulator.send("zoz", "REJECT", "not installed");
                } else if (p.category == "QUERYP?") {
                    simulator.send("zoz", "QUERYP", "zidadidazuz 500@h h 1");
                } else if (p.category == "CMD") {
                    simulator.send("zoz", "EACK");
                    simulator.send("zoz", "EDONE");
                } else if (p.category == "STATUS" && p.payload == "IDLE" && !idle) {
                    idle = true;
                    return p;
                }
            } else if (p.destination == kGraph) {
                to_graph.push_back(p);
                // The server acknowledges what the messaging library waits for.
                if (p.category == "BEGIN" || p.category == "CMD" || p.category == "END")
                    simulator.send(kGraph, "ACK");
            } else if (p.destination == kEnvironment &&
                       (p.category == "ACK" || p.category == "DONE" || p.category == "ERROR")) {
                return p;
            }
        }
    }
    Packet command(const std::string &text)
    {
        simulator.send(kEnvironment, "CMD", text);
        Packet ack = reply();
        EXPECT_EQ(ack.category, "ACK") << text;
        return reply();
    }
    void run(const std::string &netlist)
    {
        if (!idle) {
            EXPECT_EQ(reply().category, "STATUS");
        }
        for (const std::string &step : {"LoadNetlistFile " + netlist, std::string("InitializeGlobals"),
                                        std::string("InitializeCircuit"), std::string("ParseCircuit"),
                                        std::string("FlattenCircuit"), std::string("FinishCircuitInit"),
                                        std::string("AnalyzeCircuit")}) {
            Packet done = command(step);
            EXPECT_EQ(done.category, "DONE") << step << ": " << done.payload << simulator.error_text();
        }
    }
    // The stream as the graph server reads it: the payloads in order.
    std::string stream() const
    {
        std::string all;
        for (const Packet &p : to_graph)
            all += p.category + ":" + p.payload + "\n";
        return all;
    }
};

std::string binary(std::vector<double> values, const char *text = nullptr) { return graphics_binary_record(values, text); }

// Each piece found in `text` after the one before it.
void expect_in_order(const std::string &text, const std::vector<std::string> &pieces)
{
    size_t at = 0;
    for (const std::string &piece : pieces) {
        size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << piece << "\n" << text;
        at = found + piece.size();
    }
}

std::string copy_netlist(const std::string &folder, const char *name)
{
    std::string command = "cp '" ZV_TEST_DATA_DIR "/" + std::string(name) + "' '" + folder + "/'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return name;
}

// Responses 1, 2, 3, 4 of a 2^2 design in standard order: CF = 25,
// SS_T = 5, SS_A = 1, SS_B = 4, SS_AB = 0, so B 80 %, A 20 % and AB below
// the Pareto chart's 0.05 % cut; level averages A 2 | 3, B 1.5 | 3.5,
// AB (1 + 4) / 2 | (2 + 3) / 2; the AB cells (A-, B-) 1, (A-, B+) 3,
// (A+, B-) 2, (A+, B+) 4.
TEST(DoePlotsRun, TwoByTwoDesignSendsItsParetoChartEffectsAndInteractionToTheGraphServer)
{
    std::string folder = make_scratch_dir("doe_plots_");
    {
        Environment env(folder);
        env.run(copy_netlist(folder, "doe_plots_2x2.net"));
        EXPECT_EQ(env.graph_invokes, 1);
        std::string s = env.stream();
        expect_in_order(
            s, {"CMD:GRAPHICS_CLEAR\n",
                "BEGIN:GRAPHICS_DATA\n", "GRAPHICS_IDENTIFY \"Pareto-spec1\"", "GRAPHICS_MODE \"SWEEP\"",
                "GRAPHICS_SWPVAR \"Var. Contrib.\" \"%\"", "GRAPHICS_UNAME \"Pareto-spec1\\spec1\" \"ExpTyp:",
                binary({80.0}, "1:   B               y"), binary({20.0}, "2:   A               x"), "END:",
                "GRAPHICS_IDENTIFY \"Effects-B-spec1\"", "GRAPHICS_UNAME \"Effects-B-spec1\\(B)y\"",
                binary({-1.0, 1.5}), binary({1.0, 3.5}), "END:",
                "GRAPHICS_IDENTIFY \"Effects-A-spec1\"", binary({-1.0, 2.0}), binary({1.0, 3.0}), "END:",
                "GRAPHICS_IDENTIFY \"Effects-AB-spec1\"", "\\(AB)INTERACTION\"", binary({-1.0, 2.5}),
                binary({1.0, 2.5}), "END:",
                "GRAPHICS_IDENTIFY \"Interaction-AB-spec1\"", "GRAPHICS_SWPVAR \"(A)x\" \"DUs\"",
                "GRAPHICS_UNAME \"Interaction-AB-spec1\\Level=-1\" \"xxx\\(B)y\"",
                "GRAPHICS_UNAME \"Interaction-AB-spec1\\Level=+1\"", binary({-1.0, 1.0, 3.0}),
                binary({1.0, 2.0, 4.0}), "END:"});
        // The chart stops at the cut: AB's 0 % is no record of it.
        EXPECT_EQ(s.find("3:  AB"), std::string::npos) << s;
        EXPECT_EQ(s.find("DATA_ERROR"), std::string::npos) << s;
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

// Without the setting no graph server is asked for; without a server the
// run asks once, sends nothing and ends as before.
TEST(DoePlotsRun, WithoutTheSettingOrWithoutAServerNothingIsSent)
{
    for (bool setting : {false, true}) {
        SCOPED_TRACE(setting ? "no server" : "no setting");
        std::string folder = make_scratch_dir("doe_plots_");
        {
            Environment env(folder);
            env.graph_server = !setting;
            env.run(copy_netlist(folder, setting ? "doe_plots_2x2.net" : "doe_plots_2x2_none.net"));
            EXPECT_EQ(env.graph_invokes, setting ? 1 : 0);
            EXPECT_TRUE(env.to_graph.empty()) << env.stream();
        }
        std::system(("rm -rf '" + folder + "'").c_str());
    }
}

} // namespace
