// A run under a test environment (messaging mode 2) keeps its dataset on the
// dataset server: the environment starts zvkelvodss on the simulator's
// INVOKE and routes the packets between the two peers, as a real
// environment does.
#include <gtest/gtest.h>
#include <poll.h>

#include <cmath>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "../dss/dss_peer.h"
#include "../genserver/server_process.h"
#include "../scratch_dir.h"
#include "dataset_dump.h"

namespace {

using namespace dataset_dump;

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::string kEnvironment = "env@testhost";

struct Environment {
    std::string folder;
    Server simulator;
    std::unique_ptr<DssProcess> dss;
    bool refuse = false;                 // answer the INVOKE with REJECT
    bool idle = false;                   // the simulator announced itself ready
    std::vector<std::string> traffic;    // the simulator's packets to the server: category and payload head
    std::vector<std::string> answers;    // the server's packets to the simulator: category and payload
    std::vector<std::string> to_parent;  // what the simulator sent its parent besides replies

    explicit Environment(const std::string &directory)
        : folder(directory), simulator({"-zoz_parentid", kEnvironment, "-zoz_parentname", "env"}, directory)
    {
    }

    // Routes packets until the simulator sends its parent a reply category.
    Packet reply()
    {
        for (;;) {
            std::vector<pollfd> wanted = {{simulator.from, POLLIN, 0}};
            if (dss)
                wanted.push_back({dss->from, POLLIN, 0});
            if (poll(wanted.data(), wanted.size(), 20000) <= 0)
                return {};
            if (wanted[0].revents) {
                std::string raw = read_packet(simulator.from);
                if (raw.empty())
                    return {};
                Packet p = split(raw);
                if (p.destination == "zoz") {
                    if (p.category == "INVOKE" && p.payload.find("zvkelvodss") != std::string::npos) {
                        invoke();
                    } else if (p.category == "QUERYP?") {
                        // The status window's server is listed; what the run
                        // sends it is not needed here and goes nowhere.
                        simulator.send("zoz", "QUERYP", "zidadidazuz 500@h h 1");
                    } else if (p.category == "CMD") {
                        // set_chan_mode: the environment agrees.
                        simulator.send("zoz", "EACK");
                        simulator.send("zoz", "EDONE");
                    } else if (p.category == "STATUS" && p.payload == "IDLE" && !idle) {
                        idle = true;
                        return p;
                    } else
                        to_parent.push_back(p.category + " " + p.payload);
                } else if (dss && p.destination == dss->address) {
                    // Data streams by their head; a notice whole, up to its NUL.
                    bool notice = p.category == "DATA" && p.payload.compare(0, 9, "D_notify ") == 0;
                    traffic.push_back(p.category + " " +
                                      (p.category != "DATA" ? p.payload
                                       : notice             ? p.payload.substr(0, p.payload.find('\0'))
                                                            : p.payload.substr(0, 16)));
                    EXPECT_TRUE(write_all(dss->to, raw));
                } else if (p.destination == kEnvironment) {
                    if (p.category == "ACK" || p.category == "DONE" || p.category == "ERROR")
                        return p;
                    to_parent.push_back(p.category + " " + p.payload);
                }
            }
            if (dss && wanted.size() > 1 && wanted[1].revents) {
                std::string raw = read_packet(dss->from);
                if (raw.empty())
                    return {};
                Packet p = split(raw);
                if (p.destination == simulator.address) {
                    answers.push_back(p.category + " " + p.payload);
                    EXPECT_TRUE(write_all(simulator.to, raw));
                } else {
                    from_server(p);
                }
            }
        }
    }
    void invoke()
    {
        if (refuse) {
            simulator.send("zoz", "REJECT", "zvkelvodss: not installed");
            return;
        }
        dss = std::make_unique<DssProcess>(folder, std::vector<std::string>{}, simulator.address);
        Packet ready = dss->next();
        EXPECT_EQ(ready.payload, "IDLE");
        simulator.send("zoz", "ACCEPT", dss->address);
    }
    // What the server sends the environment itself: its look-up of the
    // environment as a client (answered), and notices.
    std::vector<std::string> notices;
    void from_server(const Packet &p)
    {
        if (p.destination == "zoz" && p.category == "QUERYP?")
            EXPECT_TRUE(write_all(dss->to, frame(dss->address, "zoz", "QUERYP", "env " + kEnvironment + " testhost 1")));
        else if (p.destination == kEnvironment && p.category == "DATA" && p.payload.rfind("NOTIFY ", 0) == 0)
            notices.push_back(p.payload);
    }
    // A command of the environment's own to the server, as one more client:
    // its closing message and the DATA lines before it.
    Packet server_command(const std::string &text, std::vector<std::string> *lines = nullptr)
    {
        EXPECT_TRUE(write_all(dss->to, frame(dss->address, kEnvironment, "CMD", text)));
        for (;;) {
            std::string raw = read_packet(dss->from);
            if (raw.empty())
                return {};
            Packet p = split(raw);
            if (p.destination != kEnvironment || p.category == "ACK" ||
                (p.category == "DATA" && p.payload.rfind("NOTIFY ", 0) == 0)) {
                from_server(p);
                continue;
            }
            if (p.category != "DATA")
                return p;
            if (lines)
                lines->push_back(p.payload);
        }
    }
    Packet command(const std::string &text)
    {
        simulator.send(kEnvironment, "CMD", text);
        Packet ack = reply();
        EXPECT_EQ(ack.category, "ACK") << text;
        return reply();
    }
    // The run sequence of an environment, ending with the analysis into `dataset`.
    Packet run(const std::string &netlist, const std::string &dataset)
    {
        // Commands wait until the simulator has started and said so.
        if (!idle) {
            EXPECT_EQ(reply().category, "STATUS");
        }
        for (const std::string &step : {"LoadNetlistFile " + netlist, std::string("InitializeGlobals"),
                                        std::string("InitializeCircuit"), std::string("ParseCircuit"),
                                        std::string("FlattenCircuit"), std::string("FinishCircuitInit")}) {
            Packet done = command(step);
            EXPECT_EQ(done.category, "DONE") << step << ": " << done.payload << messages();
        }
        return command("AnalyzeCircuit DATASET " + dataset);
    }
    std::string messages()
    {
        std::string all;
        for (const std::string &line : to_parent)
            all += line + "\n";
        // The status output of messaging mode 2 goes to the status file.
        return all + slurp(folder + "/orrery.status") + simulator.error_text();
    }
};

// Where the first line starting with `head` is, or -1.
int index_of(const std::vector<std::string> &lines, const std::string &head)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, head.size(), head) == 0)
            return (int)i;
    return -1;
}

bool any_starts(const std::vector<std::string> &lines, const std::string &head)
{
    for (const std::string &line : lines)
        if (line.compare(0, head.size(), head) == 0)
            return true;
    return false;
}

// The server hears of the run's variables: the one the run creates is
// registered (the server numbers its registrations from 0 in the order it
// receives them and answers with the number), announced once as created
// (kind 1) after its data was flushed, and unregistered after that.
void check_change_notices(const Environment &environment)
{
    const std::vector<std::string> &traffic = environment.traffic;
    std::string text;
    for (const std::string &line : traffic)
        text += line + "\n";
    int registrations = 0, registered = -1, number = -1;
    for (size_t i = 0; i < traffic.size(); ++i) {
        if (traffic[i].compare(0, 19, "CMD D_register_var ") != 0)
            continue;
        if (registered < 0 && traffic[i].size() > 9 &&
            traffic[i].compare(traffic[i].size() - 9, 9, " \"dc1.DC\"") == 0) {
            registered = (int)i;
            number = registrations;
        }
        ++registrations;
    }
    ASSERT_GE(registered, 0) << text;
    EXPECT_TRUE(any_starts(environment.answers, "DONE " + std::to_string(number))) << text;
    // "CMD D_register_var <dataset> "dc1.DC"": the dataset the server opened.
    std::string store = traffic[registered].substr(19, traffic[registered].find(' ', 19) - 19);
    std::string tag = store + " " + std::to_string(number);
    int notified = index_of(traffic, "DATA D_notify " + tag + " ");
    ASSERT_GE(notified, 0) << text;
    EXPECT_EQ(traffic[notified], "DATA D_notify " + tag + " 1") << text;
    EXPECT_GT(notified, registered) << text;
    int flushed = index_of(traffic, "CMD D_flush " + store);
    ASSERT_GE(flushed, 0) << text;
    EXPECT_GT(notified, flushed) << text;
    int unregistered = index_of(traffic, "CMD D_unregister_var " + tag);
    ASSERT_GE(unregistered, 0) << text;
    EXPECT_GT(unregistered, notified) << text;
    // A created variable is announced once, not once per change.
    int notices = 0;
    for (const std::string &line : traffic)
        notices += line.compare(0, 15 + tag.size(), "DATA D_notify " + tag + " ") == 0;
    EXPECT_EQ(notices, 1) << text;
}

TEST(DatasetServerRun, DividerDatasetIsWrittenThroughTheServer)
{
    std::string folder = make_scratch_dir("dss_divider_");
    std::string netlist = std::string(ZV_TEST_DATA_DIR) + "/dss_divider.net";
    std::string dataset = folder + "/divider.ds";
    {
        Environment environment(folder);
        Packet done = environment.run(netlist, dataset);
        EXPECT_EQ(done.category, "DONE") << done.payload << environment.messages();
        // A writable, fresh open (mode bits 2 + 4), then write streams.
        EXPECT_TRUE(any_starts(environment.traffic, "CMD D_new \"" + folder + "/divider.ds\" 6 "))
            << ::testing::PrintToString(environment.traffic);
        EXPECT_TRUE(any_starts(environment.traffic, "BEGIN D_write h"));
        EXPECT_TRUE(any_starts(environment.traffic, "CMD D_commit "));
        EXPECT_NE(environment.messages().find("dataset `" + dataset + "' written"), std::string::npos)
            << environment.messages();
        check_change_notices(environment);
    }
    // The file the server wrote is the dataset a local run writes.
    std::string dump = dump_dataset(dataset);
    std::vector<Point> points = points_of(dump, "dc1.DC");
    ASSERT_EQ(points.size(), 1u) << dump;
    ASSERT_EQ(points[0].values.size(), 3u) << dump;
    EXPECT_NEAR(points[0].values[0].real(), 10.0, 1e-12);   // in
    EXPECT_NEAR(points[0].values[1].real(), 7.5, 1e-12);    // mid = 10 * 3k / 4k
    EXPECT_NEAR(points[0].values[2].real(), -2.5e-3, 1e-15); // v1.i = -10 / 4k
    std::system(("rm -rf '" + folder + "'").c_str());
}

// The server evaluates mag(out) over the dataset the run wrote through it,
// and tells a client watching that expression when a second run rewrites
// the result.
TEST(DatasetServerRun, ServerEvaluatesTheRunsOwnResultAndTellsOfItsRewriting)
{
    std::string folder = make_scratch_dir("dss_lowpass_");
    std::string netlist = std::string(ZV_TEST_DATA_DIR) + "/dss_lowpass.net";
    std::string dataset = folder + "/lowpass.ds";
    Environment environment(folder);
    Packet done = environment.run(netlist, dataset);
    ASSERT_EQ(done.category, "DONE") << done.payload << environment.messages();
    auto answer = [&](const std::string &text, std::vector<std::string> *lines = nullptr) {
        Packet reply = environment.server_command(text, lines);
        EXPECT_EQ(reply.category, "DONE") << text << ": " << reply.payload;
        return reply.payload;
    };
    std::string context = answer("E_create_context \"" + folder + "\" \"lowpass.ds\"");
    answer("E_change_context_notifies " + context + " 1");
    std::string e = answer("E_create_expression " + context + " \"mag(out)\"");
    ASSERT_EQ(answer("E_evaluate " + e), "");
    std::vector<std::string> indep, dep;
    answer("E_read_indep " + e + " 0 10 0 ", &indep);
    answer("E_read_dep " + e + " 0 10 0 ", &dep);
    ASSERT_FALSE(indep.empty());
    EXPECT_EQ(indep[0], "3 1 0");
    std::vector<double> f = real_cells(indep), m = real_cells(dep);
    ASSERT_EQ(f.size(), 3u);
    ASSERT_EQ(m.size(), 3u);
    const double pi = 3.14159265358979323846, rc = 1000 * 1e-9;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(f[i], 1e5 + 4.5e5 * (double)i, 1e-6);
        EXPECT_NEAR(m[i], 1 / std::sqrt(1 + std::pow(2 * pi * f[i] * rc, 2)), 1e-12) << f[i];
    }

    // A second run writes the dataset again: the server hears of its
    // variable from the run's change list and tells the environment once.
    environment.notices.clear();
    done = environment.command("AnalyzeCircuit DATASET " + dataset);
    ASSERT_EQ(done.category, "DONE") << done.payload << environment.messages();
    EXPECT_EQ(answer("D_dataset_p \"" + dataset + "\""), "1");
    EXPECT_EQ(environment.notices, std::vector<std::string>{"NOTIFY EXPRCH " + context + " " + e})
        << ::testing::PrintToString(environment.traffic);
    // The rewritten dataset, read again for the stale expression, holds the
    // same closed form: the server's look at the file while the run still
    // wrote it left the writing whole.
    dep.clear();
    answer("E_read_dep " + e + " 0 10 0 ", &dep);
    m = real_cells(dep);
    ASSERT_EQ(m.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(m[i], 1 / std::sqrt(1 + std::pow(2 * pi * f[i] * rc, 2)), 1e-12) << f[i];
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(DatasetServerRun, NoServerFailsTheRunWithItsDatasetNamed)
{
    std::string folder = make_scratch_dir("dss_noserver_");
    std::string netlist = std::string(ZV_TEST_DATA_DIR) + "/dss_divider.net";
    std::string dataset = folder + "/divider.ds";
    Environment environment(folder);
    environment.refuse = true;
    Packet done = environment.run(netlist, dataset);
    std::string messages = environment.messages();
    EXPECT_NE(messages.find("Failed to invoke zvkelvodss!"), std::string::npos) << messages;
    EXPECT_NE(messages.find(dataset), std::string::npos) << messages;
    EXPECT_EQ(messages.find("' written"), std::string::npos) << messages;
    struct stat status;
    EXPECT_NE(stat(dataset.c_str(), &status), 0);
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
