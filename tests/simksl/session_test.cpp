// A design environment's session with the simulator in server mode: command
// functions defined over packets, a netlist run step by step into a text
// rawfile, tune mode, expression evaluation, back-annotation, and several
// netlists in one process. Expected values are the closed forms of the
// resistive dividers written below.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "../genserver/server_process.h"
#include "../netlists/text_rawfile.h"
#include "../scratch_dir.h"
#include "gendata/gendata.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Session {
    std::string folder = make_scratch_dir("session_");
    Server server{{"-G"}, folder};
    Session() { server.next(); } // the ready packet
    ~Session() { std::system(("rm -rf '" + folder + "'").c_str()); }

    // A command: its ACK comes at once, then the reply packet.
    Packet command(const std::string &text)
    {
        server.send("zoz", "CMD", text);
        EXPECT_EQ(server.next().category, "ACK") << text;
        return server.next();
    }
    void expect_done(const std::string &text, const std::string &payload = "")
    {
        Packet reply = command(text);
        EXPECT_EQ(reply.category, "DONE") << text << ": " << reply.payload << server.error_text();
        EXPECT_EQ(reply.payload, payload) << text;
    }
    void set_up_and_run(const std::string &netlist, const std::string &options)
    {
        expect_done("LoadNetlist " + netlist);
        for (const char *step : {"InitializeGlobals", "InitializeCircuit", "ParseCircuit", "FlattenCircuit",
                                 "FinishCircuitInit"})
            expect_done(step);
        expect_done("AnalyzeCircuit " + options);
    }
    std::map<std::string, double> rawfile(const char *name) { return single_point(slurp(folder + "/" + name)); }
};

// 10 V over r1 = 1 kOhm in series with r2: out = 10 r2 / (1k + r2).
const char *const kDivider = "Options:opt0 ASCII_Rawfile=yes\n"
                             "r2val = 2k\n"
                             "V_Source:src1 in 0 Vdc=10\n"
                             "R:r1 in out R=1k\n"
                             "R:r2 out 0 R=r2val\n"
                             "DC:dc1\n";

TEST(SimulatorSession, StepByStepRunTuneAndEvaluation)
{
    Session session;
    // A command function of the client's own, defined over the channel.
    session.expect_done("KSL defun SIM_Twice(id, text) = strcat(\"D\", strcat(text, text));");
    session.expect_done("Twice ab", "abab");
    // A failing statement is answered with itself; the next command starts clean.
    Packet failed = session.command("KSL undefined_word_here(;");
    EXPECT_EQ(failed.category, "ERROR");
    EXPECT_EQ(failed.payload, "undefined_word_here(;");
    session.expect_done("KSL decl after = 1;");
    // The simulator's dB(0) is finite: 20 log10 of the smallest normal
    // double, 2.22507385850721e-308, is -6153.0531113718.
    session.expect_done("KSL defun SIM_Db(id, text) = strcat(\"D\", identify_value(dB(0)));");
    session.expect_done("Db", "-6153.0531113718");

    // The netlist comes as a stream: several chunks in one packet, each a
    // length of six digits and its bytes; only the END is answered.
    std::string netlist = kDivider;
    auto chunk = [](const std::string &text) {
        char length[8];
        std::snprintf(length, sizeof length, "%06zu", text.size());
        return length + text;
    };
    Server &server = session.server;
    server.send("zoz", "BEGIN", "netlist");
    server.send("zoz", "DATA", chunk(netlist.substr(0, 20)) + chunk(netlist.substr(20, 30)));
    server.send("zoz", "DATA", chunk(netlist.substr(50)));
    server.send("zoz", "END", "netlist");
    std::vector<std::string> categories;
    for (Packet packet = server.next(); !packet.category.empty(); packet = server.next()) {
        categories.push_back(packet.category);
        if (packet.category != "ACK")
            break;
    }
    EXPECT_EQ(categories, (std::vector<std::string>{"ACK", "ACK", "DONE"}));
    session.expect_done("LoadNetlist");
    for (const char *step : {"InitializeGlobals", "InitializeCircuit", "ParseCircuit", "FlattenCircuit",
                             "FinishCircuitInit"})
        session.expect_done(step);
    session.expect_done("AnalyzeCircuit RAWFILE out.raw TUNE");
    std::map<std::string, double> point = session.rawfile("out.raw");
    EXPECT_NEAR(point["out"], 10.0 * 2000 / 3000, 1e-9);
    EXPECT_NEAR(point["in"], 10.0, 1e-12);

    // r2 = 4 kOhm: out = 10 * 4 / 5; the rawfile is written again.
    session.expect_done("Tune r2val 2*2000|");
    EXPECT_NEAR(session.rawfile("out.raw")["out"], 8.0, 1e-9);
    // An unknown variable changes nothing and fails the request.
    Packet unknown = session.command("Tune nosuchvariable 5|");
    EXPECT_EQ(unknown.category, "ERROR");

    // Outside layout mode a value has no text; in it, the value follows the tune.
    session.expect_done("Eval r2val", "eval_error");
    session.expect_done("KSL Set_layoutflag();");
    session.expect_done("Eval r2val", "4.000000000000000e+03");
    session.expect_done("Eval r2val/4 + 1", "1.001000000000000e+03");
    session.expect_done("EndTune");
}

// The value of a dependent at the first point of the one variable of a
// dataset file (NaN when it is missing).
double dataset_value(const std::string &path, const char *dependent)
{
    ZVvmLocalParams store{};
    store.path = path.c_str();
    store.block_size = 512;
    store.read_only = 1;
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_FILE, &store));
    double value = std::nan("");
    int count = 0;
    char **names = nullptr;
    if (!manager || !ZVdataManager_list_vars(manager, &count, &names) || count != 1) {
        ADD_FAILURE() << path << " holds " << count << " variables";
        if (manager)
            ZVdataManager_delete(manager);
        return value;
    }
    int status = 0;
    ZVvar *variable = ZVvar_new(names[0], manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &status);
    ZV_free_character_array(names, count);
    ZVdataNode *node = variable ? variable->top_node : nullptr;
    while (node && node->level > 0)
        node = ZVdataNode_get_subnode(node, 0, 0);
    ZVdataElement *cells = node ? ZVdataNode_get_depdata_offset(node, 0) : nullptr;
    ZVvariableList *dependents = variable ? variable->control->dependents : nullptr;
    for (int k = 0; cells && k < dependents->count; ++k)
        if (std::string(dependents->descriptions[k]->name) == dependent && cells[k].assigned)
            value = cells[k].value.real;
    if (variable)
        ZVvar_delete(variable);
    ZVdataManager_delete(manager);
    return value;
}

// AnalyzeCircuit with DATASET writes the run into that dataset; in tune mode
// each re-run writes it again with the new result.
TEST(SimulatorSession, AnalysisAndTuneRunsWriteTheNamedDataset)
{
    Session session;
    std::string dataset = session.folder + "/divider.ds";
    session.set_up_and_run(kDivider, "DATASET " + dataset + " RAWFILE out.raw TUNE");
    EXPECT_NEAR(dataset_value(dataset, "out"), 10.0 * 2000 / 3000, 1e-9);
    EXPECT_NEAR(dataset_value(dataset, "in"), 10.0, 1e-12);
    // r2 = 500 Ohm: out = 10 * 0.5 / 1.5.
    session.expect_done("Tune r2val 500|");
    EXPECT_NEAR(dataset_value(dataset, "out"), 10.0 / 3, 1e-9);
    EXPECT_NEAR(session.rawfile("out.raw")["out"], 10.0 / 3, 1e-9);
    session.expect_done("EndTune");
    // Without TUNE a second run writes a dataset of its own name.
    std::string second = session.folder + "/again.ds";
    session.set_up_and_run(kDivider, "DATASET " + second);
    EXPECT_NEAR(dataset_value(second, "out"), 10.0 * 2000 / 3000, 1e-9);
}

TEST(SimulatorSession, BackAnnotationSendsTheSolutionAndWaitsForTheReply)
{
    Session session;
    session.set_up_and_run(kDivider, "RAWFILE out.raw");
    Server &server = session.server;
    // A request with too few words is refused with the Part's text.
    server.send("zoz", "CMD", "BackAnnotate DC_SOLUTION .");
    EXPECT_EQ(server.next().category, "ACK");
    Packet refused = server.next();
    EXPECT_EQ(refused.category, "ERROR");
    EXPECT_EQ(refused.payload, "require 2 parameters");

    server.send("zoz", "CMD", "BackAnnotate DC_SOLUTION . top");
    EXPECT_EQ(server.next().category, "ACK");
    Packet done = server.next();
    EXPECT_EQ(done.category, "DONE");
    EXPECT_EQ(done.payload, "BACK_ANNOTATE DC_SOLUTION");
    // The environment acknowledges the stream's BEGIN and END, then replies.
    EXPECT_EQ(server.next().category, "BEGIN");
    server.send("zoz", "ACK");
    std::string all;
    Packet packet = server.next();
    for (; packet.category == "DATA"; packet = server.next())
        for (size_t at = 0; at + 6 <= packet.payload.size();) {
            size_t length = std::stoul(packet.payload.substr(at, 6));
            all += packet.payload.substr(at + 6, length) + "\n";
            at += 6 + length;
        }
    EXPECT_EQ(packet.category, "END");
    server.send("zoz", "ACK");
    server.send("zoz", "DONE");
    // out = 20/3 V and the source current -10 V / 3 kOhm, to three digits.
    EXPECT_NE(all.find("VDC  out  6.67 V\n"), std::string::npos) << all;
    EXPECT_NE(all.find("IDC  src1  -3.33 mA"), std::string::npos) << all;
    // The server answers the next command: it did not stay in the wait.
    session.expect_done("KSL decl done = 1;");
}

TEST(SimulatorSession, NetlistsOfOneProcessRunAsInFreshProcesses)
{
    Session session;
    // The first netlist defines a variable and a macro of its own.
    std::string first = std::string("#define LOWER 2k\n") + kDivider;
    first.replace(first.find("r2val = 2k"), 10, "r2val = LOWER");
    session.set_up_and_run(first, "RAWFILE first.raw");
    EXPECT_NEAR(session.rawfile("first.raw")["out"], 10.0 * 2 / 3, 1e-9);

    // A second netlist: its own names only; a name only the first defined
    // (r2val) is unknown to it as in a fresh process.
    const char *second = "Options:opt0 ASCII_Rawfile=yes\n"
                         "V_Source:src1 a 0 Vdc=3\n"
                         "R:ra a b R=1k\n"
                         "R:rb b 0 R=1k\n"
                         "DC:dc1\n";
    session.set_up_and_run(second, "RAWFILE second.raw");
    std::map<std::string, double> point = session.rawfile("second.raw");
    EXPECT_NEAR(point["b"], 1.5, 1e-9);
    EXPECT_EQ(point.count("out"), 0u);

    const char *stale = "Options:opt0 ASCII_Rawfile=yes\n"
                        "V_Source:src1 a 0 Vdc=3\n"
                        "R:ra a 0 R=r2val\n"
                        "DC:dc1\n";
    session.expect_done("LoadNetlist " + std::string(stale));
    session.expect_done("InitializeGlobals");
    session.expect_done("InitializeCircuit");
    Packet parsed = session.command("ParseCircuit");
    Packet flattened = session.command("FlattenCircuit");
    EXPECT_TRUE(parsed.category == "ERROR" || flattened.category == "ERROR");
    const char *macro = "Options:opt0 ASCII_Rawfile=yes\n"
                        "V_Source:src1 a 0 Vdc=3\n"
                        "R:ra a 0 R=LOWER\n"
                        "DC:dc1\n";
    session.expect_done("LoadNetlist " + std::string(macro));
    session.expect_done("InitializeGlobals");
    session.expect_done("InitializeCircuit");
    parsed = session.command("ParseCircuit");
    flattened = session.command("FlattenCircuit");
    EXPECT_TRUE(parsed.category == "ERROR" || flattened.category == "ERROR");

    // The first netlist again gives the first answer, also when it is
    // loaded twice before its set-up.
    session.expect_done("LoadNetlist " + std::string(kDivider));
    session.set_up_and_run(kDivider, "RAWFILE third.raw");
    EXPECT_NEAR(session.rawfile("third.raw")["out"], 10.0 * 2 / 3, 1e-9);
}

} // namespace

namespace {

// Standard output carries the packets: text a script writes there goes to
// standard error instead, and the packets after it still parse.
TEST(SimulatorSession, TextWrittenToStandardOutputLeavesThePacketsWhole)
{
    Session session;
    session.expect_done("KSL fputs(stdout, \"stray text on standard output\");");
    session.expect_done("KSL decl after = 2;");
    EXPECT_NE(session.server.error_text().find("stray text on standard output"), std::string::npos);
}

TEST(SimulatorSession, RestartInPlaceAndTermination)
{
    Session session;
    Server &server = session.server;
    // The program's own file runs again in this process with the saved
    // arguments: the same address announces itself ready once more.
    server.send("zoz", "CMD", "KSL xreexec();");
    EXPECT_EQ(server.next().category, "ACK");
    Packet ready = server.next();
    EXPECT_EQ(ready.category, "STATUS");
    EXPECT_EQ(ready.payload, "IDLE");
    EXPECT_EQ(ready.source, server.address);
    session.expect_done("KSL decl restarted = 1;");
    // Termination says farewell as KILL does and ends with Quit's status.
    server.send("zoz", "CMD", "Quit");
    EXPECT_EQ(server.next().category, "ACK");
    EXPECT_EQ(server.next().category, "SRVR_ERR");
    server.send("zoz", "ACK");
    EXPECT_EQ(server.exit_status(), 0);
}

} // namespace
