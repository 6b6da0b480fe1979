// Change notices passed on by a zvkelvodss child: client A (the parent)
// holds expressions over a dataset, client B announces changes of the
// dataset's variables, and A hears of exactly the expressions that use the
// changed variable. The test plays the environment for both: it answers the
// server's look-up of B and routes every packet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../scratch_dir.h"
#include "dss_peer.h"
#include "notice_dataset.h"
#include "gendata/gendata.h"

namespace {

const std::string kClientB = "5151@clientb";
const std::string kClientC = "6161@clientc";

struct Notices : ::testing::Test {
    std::string folder;
    std::unique_ptr<DssProcess> server;
    std::vector<std::string> listed; // the clients the environment lists
    std::vector<std::string> to_parent; // DATA the server sent A besides replies

    void SetUp() override
    {
        folder = make_scratch_dir("dss_notices_");
        write_notice_dataset(folder + "/d.ds", 1.0);
        server = std::make_unique<DssProcess>(folder);
        ASSERT_EQ(server->next().payload, "IDLE");
    }
    void TearDown() override
    {
        server.reset();
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    void send_from(const std::string &source, const std::string &category, const std::string &payload = "")
    {
        ASSERT_TRUE(write_all(server->to, frame(server->address, source, category, payload)));
    }
    // The next packet for `client`, answering look-ups and keeping what
    // goes to other clients (notices to A) on the way.
    Packet next_for(const std::string &client)
    {
        for (;;) {
            Packet p = server->next();
            if (p.category.empty())
                return p;
            if (p.destination == "zoz" && p.category == "QUERYP?") {
                std::string all;
                for (const std::string &name : listed)
                    all += (all.empty() ? "" : " ") + name.substr(name.find('@') + 1) + " " + name + " h 1";
                send_from("zoz", "QUERYP", all);
                continue;
            }
            if (p.destination == client)
                return p;
            if (p.destination == server->parent && p.category == "DATA")
                to_parent.push_back(p.payload);
        }
    }
    // A command of `client`: its closing message, the DATA lines before it.
    Packet command(const std::string &client, const std::string &text, std::vector<std::string> *lines = nullptr)
    {
        send_from(client, "CMD", text);
        Packet ack = next_for(client);
        EXPECT_EQ(ack.category, "ACK") << text;
        for (;;) {
            Packet reply = next_for(client);
            if (reply.category != "DATA" || (client == server->parent && reply.payload.rfind("NOTIFY ", 0) == 0)) {
                if (reply.category == "DATA") {
                    to_parent.push_back(reply.payload);
                    continue;
                }
                return reply;
            }
            if (lines)
                lines->push_back(reply.payload);
        }
    }
    std::string answer(const std::string &client, const std::string &text)
    {
        Packet reply = command(client, text);
        EXPECT_EQ(reply.category, "DONE") << text << ": " << reply.payload;
        return reply.payload;
    }
    // B's announcement, then a command of B's: the server handles messages in
    // order, so any notice it sends for the announcement comes before B's
    // reply. The notices that A received.
    std::vector<std::string> announce(const std::string &client, const std::string &text)
    {
        to_parent.clear();
        send_from(client, "DATA", text);
        answer(client, "D_get_byteorder 0");
        return to_parent;
    }
    // |x| at the three points of expression `e` read back through A.
    std::vector<double> magnitudes(const std::string &e)
    {
        std::vector<std::string> lines;
        Packet done = command(server->parent, "E_read_dep " + e + " 0 3 0 ", &lines);
        EXPECT_EQ(done.category, "DONE") << done.payload;
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lines.empty() ? "" : lines[0], "3 1 0");
        std::vector<double> values = real_cells(lines);
        return values;
    }
};

TEST_F(Notices, AClientHearsOnceOfEachExpressionThatUsesTheChangedVariable)
{
    const std::string a = server->parent;
    EXPECT_EQ(answer(a, "E_create_context \"" + folder + "\" \"d.ds\""), "0");
    answer(a, "E_change_context_notifies 0 1");
    EXPECT_EQ(answer(a, "E_create_expression 0 \"mag(x)\""), "0");
    EXPECT_EQ(answer(a, "E_create_expression 0 \"mag(y) + 1\""), "1");
    // x read by name at run time: a dependency the text does not show (the
    // name is quoted), known to the server once the expression is evaluated.
    EXPECT_EQ(answer(a, "E_create_expression 0 \"mag(var(\\\"x\\\"))\""), "2");
    for (const char *e : {"0", "2"}) {
        std::vector<double> before = magnitudes(e);
        ASSERT_EQ(before.size(), 3u) << e;
        for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR(before[(size_t)k - 1], 5.0 * k, 1e-12) << e;
    }

    listed = {kClientB};
    EXPECT_EQ(answer(kClientB, "D_new \"" + folder + "/d.ds\" 1 512"), "0");
    EXPECT_EQ(answer(kClientB, "D_register_var 0 \"xs\""), "0");
    EXPECT_EQ(answer(kClientB, "D_register_var 0 \"ys\""), "1");
    EXPECT_EQ(answer(kClientB, "D_register_var 0 \"zs\""), "2");

    // x rewritten at twice its size: A hears of the two expressions that
    // read x, once each, and reads the new values (the server does not keep
    // the old results).
    write_notice_dataset(folder + "/d.ds", 2.0);
    EXPECT_EQ(announce(kClientB, "D_notify 0 0 2"), (std::vector<std::string>{"NOTIFY EXPRCH 0 0", "NOTIFY EXPRCH 0 2"}));
    for (const char *e : {"0", "2"}) {
        std::vector<double> after = magnitudes(e);
        ASSERT_EQ(after.size(), 3u) << e;
        for (int k = 1; k <= 3; ++k)
            EXPECT_NEAR(after[(size_t)k - 1], 10.0 * k, 1e-12) << e;
    }
    // y: the other expression; z: none uses it; an unknown registration,
    // another store, a bad kind: nothing.
    EXPECT_EQ(announce(kClientB, "D_notify 0 1 2"), std::vector<std::string>{"NOTIFY EXPRCH 0 1"});
    for (const char *quiet : {"D_notify 0 2 2", "D_notify 0 7 2", "D_notify 1 0 2", "D_notify 0 0 9", "D_notify 0"})
        EXPECT_TRUE(announce(kClientB, quiet).empty()) << quiet;

    // With its context's notification off A hears nothing; after an
    // unregistration the number names nothing.
    answer(a, "E_change_context_notifies 0 0");
    EXPECT_TRUE(announce(kClientB, "D_notify 0 0 2").empty());
    answer(a, "E_change_context_notifies 0 1");
    answer(kClientB, "D_unregister_var 0 0");
    EXPECT_TRUE(announce(kClientB, "D_notify 0 0 2").empty());
}

TEST_F(Notices, AClientThatWentAwayDoesNotStopTheServer)
{
    const std::string a = server->parent;
    listed = {kClientB, kClientC};
    // C watches x too, then goes away: the environment tells the server.
    EXPECT_EQ(answer(kClientC, "E_create_context \"" + folder + "\" \"d.ds\""), "0");
    answer(kClientC, "E_change_context_notifies 0 1");
    EXPECT_EQ(answer(kClientC, "E_create_expression 0 \"x\""), "0");
    EXPECT_EQ(answer(a, "E_create_context \"" + folder + "\" \"d.ds\""), "1");
    answer(a, "E_change_context_notifies 1 1");
    EXPECT_EQ(answer(a, "E_create_expression 1 \"mag(x)\""), "1");
    send_from(kClientC, "SRVR_ERR", "gone");

    EXPECT_EQ(answer(kClientB, "D_new \"" + folder + "/d.ds\" 1 512"), "0");
    EXPECT_EQ(answer(kClientB, "D_register_var 0 \"xs\""), "0");
    // A still hears of its own expression, and the server answers B.
    EXPECT_EQ(announce(kClientB, "D_notify 0 0 2"), std::vector<std::string>{"NOTIFY EXPRCH 1 1"});
    EXPECT_EQ(answer(kClientB, "D_is_writable 0"), "0");
}

} // namespace
