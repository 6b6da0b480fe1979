// The client's side of the server's change notices, end to end in this
// process: two clients of one dataset server, wired to it through a
// transport of queues. A holds expressions over a dataset, B rewrites one of
// its variables and announces it; A reads the notice that comes on its
// handle, and the expression that uses the variable is evaluated again and
// reads the new values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "../scratch_dir.h"
#include "datasetint/dataset_expressions.h"
#include "dss/dss.h"
#include "notice_dataset.h"

namespace {

// Messages waiting for each client handle, in order.
struct Wire {
    DssServer *server = nullptr;
    std::deque<std::pair<int, std::string>> queue[3];
    std::string last;
};
Wire wire;

void deliver(int handle, int category, const std::string &text) { wire.queue[handle].emplace_back(category, text); }

int send(int handle, int category, const char *text, int length)
{
    if (handle < 1 || handle > 2)
        return 0;
    std::string payload(text, length > 0 ? (size_t)length : std::strlen(text));
    dss_server_set_client(wire.server, handle);
    if (category == DSS_CMD) {
        DssReply reply = dss_server_command(wire.server, payload);
        for (const std::string &line : reply.lines)
            deliver(handle, DSS_DATA, line);
        if (reply.listing)
            deliver(handle, DSS_DATA, ".");
        deliver(handle, reply.ok ? DSS_DONE : DSS_ERROR, reply.text);
    } else if (category == DSS_DATA && payload.rfind("D_notify ", 0) == 0) {
        for (const DssNotice &notice : dss_server_notify(wire.server, payload))
            if (notice.client >= 1 && notice.client <= 2)
                deliver(notice.client, DSS_DATA, notice.text);
    }
    return 1;
}

int wait(int handle, int, int *category, const char **text, int *length)
{
    if (handle < 1 || handle > 2 || wire.queue[handle].empty())
        return 0;
    *category = wire.queue[handle].front().first;
    wire.last = std::move(wire.queue[handle].front().second);
    wire.queue[handle].pop_front();
    *text = wire.last.c_str();
    *length = (int)wire.last.size();
    return 1;
}

int put_back(int handle, int category, const char *text, int length)
{
    deliver(handle, category, std::string(text, (size_t)length));
    return 1;
}

int no_error() { return 0; }
const char *no_text(int) { return ""; }
int no_invoke() { return -1; }

const DssTransport kWire = {send, wait, put_back, no_error, no_text, no_invoke};

std::vector<__dexpr_expression *> told;
void listen(__dexpr_expression *expression) { told.push_back(expression); }

struct ClientNotices : ::testing::Test {
    std::string folder;
    const DssTransport *before = nullptr;
    DexprChangeListener listener_before = nullptr;
    DataServer a{1}, b{2};

    void SetUp() override
    {
        folder = make_scratch_dir("dss_client_notices_");
        write_notice_dataset(folder + "/d.ds", 1.0);
        DssRoots roots;
        roots.directories.push_back(folder);
        wire = Wire{};
        wire.server = dss_server_new(roots);
        before = dss_set_transport(&kWire);
        listener_before = dexpr_set_change_listener(listen);
        told.clear();
    }
    void TearDown() override
    {
        dexpr_set_change_listener(listener_before);
        dss_set_transport(before);
        dss_server_delete(wire.server);
        wire.server = nullptr;
        std::system(("rm -rf '" + folder + "'").c_str());
    }
    // The main loop of A: every message waiting on its handle goes to the
    // notice reader. The number of expressions evaluated again.
    int read_notices_of_a()
    {
        int count = 0;
        while (!wire.queue[1].empty()) {
            std::pair<int, std::string> message = std::move(wire.queue[1].front());
            wire.queue[1].pop_front();
            EXPECT_EQ(message.first, DSS_DATA) << message.second;
            count += dexpr_read_notice(1, message.second.data(), (int)message.second.size());
        }
        return count;
    }
    static std::vector<double> values(__dexpr_expression *e)
    {
        ZVdataElement cells[3]{};
        EXPECT_EQ(dexpr_read_dependent_data(e, nullptr, 0, 3, cells, 3), 3);
        return {cells[0].value.real, cells[1].value.real, cells[2].value.real};
    }
    std::string b_says(const std::string &command)
    {
        char reply[1024] = "";
        EXPECT_EQ(ZV_sendmessage(b.handle, reply, sizeof reply, "%s", command.c_str()), 1) << command;
        return reply;
    }
};

} // namespace

TEST_F(ClientNotices, ARewrittenVariableReEvaluatesTheOtherClientsExpressionToTheNewValues)
{
    int slot = dexpr_create_context(&a, folder.c_str(), "d");
    ASSERT_GE(slot, 0);
    ASSERT_EQ(dexpr_change_context_notification(slot, 1), 1);
    __dexpr_expression *uses_x = dexpr_create_expression(slot, "mag(x)");
    __dexpr_expression *uses_y = dexpr_create_expression(slot, "mag(y) + 1");
    ASSERT_NE(uses_x, nullptr);
    ASSERT_NE(uses_y, nullptr);
    // x = (3 + 4j) k at freq = k: |x| = 5 k; likewise |y| + 1 = 5 k + 1.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_NEAR(values(uses_x)[(size_t)k - 1], 5.0 * k, 1e-12);
        EXPECT_NEAR(values(uses_y)[(size_t)k - 1], 5.0 * k + 1.0, 1e-12);
    }

    // B opens the dataset for writing, registers its variables, rewrites
    // them at twice their size and announces x alone.
    EXPECT_EQ(b_says("D_new \"" + folder + "/d.ds\" 1 512"), "0");
    EXPECT_EQ(b_says("D_register_var 0 \"xs\""), "0");
    EXPECT_EQ(b_says("D_register_var 0 \"ys\""), "1");
    write_notice_dataset(folder + "/d.ds", 2.0);
    ASSERT_EQ(ZV_orrx_send_msg_die(b.handle, DSS_DATA, "D_notify 0 0 2", 0), 1);
    ASSERT_EQ(wire.queue[1].size(), 1u);
    EXPECT_EQ(wire.queue[1].front().second, "NOTIFY EXPRCH 0 0");

    // A command of A's before it reads the notice: the notice is set aside
    // during the reply and waits for the reader, unchanged.
    EXPECT_EQ(dexpr_get_number_of_points(uses_y, nullptr), 3);
    EXPECT_FALSE(dexpr_expression_changed(uses_x));
    EXPECT_EQ(read_notices_of_a(), 1);
    EXPECT_EQ(told, std::vector<__dexpr_expression *>{uses_x});
    EXPECT_FALSE(dexpr_expression_changed(uses_x)); // evaluated again
    // mag(2 (3 + 4j) k) = 10 k; y, not yet announced, keeps its result.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_NEAR(values(uses_x)[(size_t)k - 1], 10.0 * k, 1e-12);
        EXPECT_NEAR(values(uses_y)[(size_t)k - 1], 5.0 * k + 1.0, 1e-12);
    }

    // y announced: the other expression alone; mag(2 (3 + 4j) k) + 1.
    told.clear();
    ASSERT_EQ(ZV_orrx_send_msg_die(b.handle, DSS_DATA, "D_notify 0 1 2", 0), 1);
    EXPECT_EQ(read_notices_of_a(), 1);
    EXPECT_EQ(told, std::vector<__dexpr_expression *>{uses_y});
    for (int k = 1; k <= 3; ++k)
        EXPECT_NEAR(values(uses_y)[(size_t)k - 1], 10.0 * k + 1.0, 1e-12);

    EXPECT_EQ(dexpr_delete_expression(uses_x), 1);
    EXPECT_EQ(dexpr_delete_expression(uses_y), 1);
    EXPECT_EQ(dexpr_delete_context(slot), 1);
}

TEST_F(ClientNotices, OnlyAWellFormedNoticeForALiveExpressionOnItsOwnHandleMarksIt)
{
    int slot = dexpr_create_context(&a, folder.c_str(), "d");
    ASSERT_GE(slot, 0);
    __dexpr_expression *e = dexpr_create_expression(slot, "mag(x)");
    ASSERT_NE(e, nullptr);
    const std::string good = "NOTIFY EXPRCH " + std::to_string(0) + " " + std::to_string(e->number);
    const std::string other = " " + std::to_string(e->number);
    for (const std::string &bad :
         {std::string("NOTIFY EXPRCH 7") + other, std::string("NOTIFY EXPRCH 0 ") + std::to_string(e->number + 50),
          good + " 3", good + "x", std::string("NOTIFY EXPRCH 0"), std::string("NOTIFY EXPRCH -1") + other,
          std::string("NOTIFY EXPRCH 0 99999999999999999999"), std::string("NOTIFY DATASETCHANGE 0 2 \"x\""),
          std::string("E_evaluate 0"), std::string("NOTIFY EXPRCH ")}) {
        EXPECT_EQ(dexpr_take_notice(1, bad.data(), (int)bad.size()), 0) << bad;
        EXPECT_FALSE(dexpr_expression_changed(e)) << bad;
    }
    // The right text on another client's handle names nothing of A's.
    EXPECT_EQ(dexpr_take_notice(2, good.data(), (int)good.size()), 0);
    // The length given bounds the text: a notice cut before its numbers is
    // refused, one followed by bytes beyond the length is read up to it.
    EXPECT_EQ(dexpr_take_notice(1, good.data(), 15), 0);
    const std::string padded = good + "999";
    EXPECT_EQ(dexpr_take_notice(1, padded.data(), (int)good.size()), 1);
    EXPECT_TRUE(dexpr_expression_changed(e));
    // Nothing is evaluated until the reader runs; then the mark is cleared.
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(dexpr_evaluate_changed(), 1);
    EXPECT_EQ(told, std::vector<__dexpr_expression *>{e});
    EXPECT_FALSE(dexpr_expression_changed(e));
    EXPECT_EQ(dexpr_evaluate_changed(), 0);
    // A deleted expression's number names nothing.
    ASSERT_EQ(dexpr_delete_expression(e), 1);
    EXPECT_EQ(dexpr_take_notice(1, good.data(), (int)good.size()), 0);
    EXPECT_EQ(dexpr_delete_context(slot), 1);
}
