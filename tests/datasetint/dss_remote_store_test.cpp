// Store kind 5 against a scripted dataset server: the commands of each slot
// and what the store makes of the replies.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "datasetint/remote_store.h"
#include "dss_scripted_peer.h"

namespace {

using namespace scripted_peer;

struct RemoteStore : ::testing::Test {
    ScriptedPeer scripted;
    void SetUp() override
    {
        peer = &scripted;
        dss_set_transport(&kScripted);
        ZVvmIfc_register_server_methods(&ZVvmDatasetDescription);
    }
    void TearDown() override
    {
        dss_set_transport(nullptr);
        peer = nullptr;
    }
    void reply(int category, const std::string &text = "") { scripted.script.push_back({category, text}); }
    // A store opened on the scripted server: D_new, then the byte-order and
    // writable questions the store layer asks.
    ZVvmControl *open(int read_only, int third, int block_size, int size_hint = 0)
    {
        ZVvmDatasetParams params{};
        params.handle = 7;
        params.path = const_cast<char *>("./run.ds");
        params.block_size = block_size;
        params.read_only = read_only;
        params.writable = !read_only;
        params.third = third;
        params.size_hint = size_hint;
        reply(DSS_DONE, "4");
        reply(DSS_DONE, "1094861636");
        reply(DSS_DONE, read_only ? "0" : "1");
        return ZVvmControl_new(ZV_STORE_SERVER, &params);
    }
};

TEST_F(RemoteStore, OpenSendsTheModeBitsAndSizesTheWindows)
{
    struct {
        int read_only, third, block_size;
        const char *command;
        int size_hint;
    } cases[] = {
        {1, 0, 512, "D_new \"./run.ds\" 1 512", 32768},
        {0, 1, 512, "D_new \"./run.ds\" 6 512", 32768},
        {0, 0, 2048, "D_new \"./run.ds\" 2 2048", 65536},
    };
    for (const auto &c : cases) {
        scripted.sent.clear();
        ZVvmControl *control = open(c.read_only, c.third, c.block_size);
        ASSERT_NE(control, nullptr) << c.command;
        EXPECT_EQ(scripted.sent[0].text, c.command);
        EXPECT_EQ(scripted.sent[1].text, "D_get_byteorder 4");
        EXPECT_EQ(control->byte_order, 0x41424344);
        EXPECT_EQ(control->writable, c.read_only ? 0 : 1);
        EXPECT_EQ(control->size_hint, c.size_hint);
        EXPECT_EQ(control->buffer_unit, 16384);
        EXPECT_EQ(static_cast<ZVvmDatasetParams *>(control->backend)->store_id, 4);
        reply(DSS_DONE);
        ZVvmControl_delete(control);
        EXPECT_EQ(scripted.sent.back().text, "D_delete 4");
    }
    // A negative or empty id, or an ERROR, opens nothing and deletes nothing.
    for (const char *answer : {"-1", "", "x"}) {
        scripted.sent.clear();
        ZVvmDatasetParams params{7, const_cast<char *>("a.ds"), 512, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        reply(DSS_DONE, answer);
        EXPECT_EQ(ZVvmControl_new(ZV_STORE_SERVER, &params), nullptr) << answer;
        EXPECT_EQ(scripted.sent.size(), 1u);
    }
}

TEST_F(RemoteStore, StreamRepliesAreParsedAndCheckedAgainstTheirRecords)
{
    ZVvmControl *control = open(0, 1, 512);
    ASSERT_NE(control, nullptr);
    const ZVvmDescription *m = control->methods;
    int size = 0;
    reply(DSS_DONE, "  1200   h17");
    int h = m->open2(control, "vars", 0, &size);
    ASSERT_GE(h, 0);
    EXPECT_EQ(size, 1200);
    EXPECT_EQ(scripted.sent.back().text, "D_open2 4 0 \"vars\"");
    reply(DSS_DONE, "1200");
    EXPECT_EQ(m->get_size(control, h), 1200);
    EXPECT_EQ(scripted.sent.back().text, "D_get_size h17");

    // A size alone, a handle text that does not fit a record, an ERROR.
    for (const char *answer : {"1200", "", "12 0123456789012345678901234567890", "x h1"}) {
        reply(DSS_DONE, answer);
        EXPECT_EQ(m->open2(control, "other", 1, &size), -1) << answer;
        EXPECT_EQ(size, -1);
    }
    reply(DSS_DONE, "5 01234567890123456789012345678"); // 29 characters fit
    int longest = m->open2(control, "w", 1, &size);
    EXPECT_GE(longest, 0);

    // Reads and writes always carry the position.
    std::string bytes = "0123456789";
    reply(DSS_DONE, "10");
    int count = 0;
    EXPECT_EQ(m->write2(control, h, 64, bytes.data(), 10, &count), 1);
    EXPECT_EQ(count, 10);
    EXPECT_EQ(scripted.sent[scripted.sent.size() - 3].text, "D_write h17 10 64");
    reply(DSS_ERROR, "disk full");
    EXPECT_EQ(m->write2(control, h, 64, bytes.data(), 10, &count), 0);
    reply(DSS_DATA, "4         abcd");
    reply(DSS_DONE);
    reply(DSS_DONE);
    char back[16] = {};
    EXPECT_EQ(m->read2(control, h, 8, back, 10, &count), 1);
    EXPECT_EQ(count, 4); // fewer than asked: the store layer fills the rest
    EXPECT_STREQ(back, "abcd");
    EXPECT_EQ(scripted.sent.back().text, "D_read h17 10 8");

    // A close answered with ERROR still frees the record.
    reply(DSS_ERROR);
    EXPECT_EQ(m->close(control, h), 0);
    EXPECT_EQ(m->close(control, h), 0);
    EXPECT_EQ(m->get_size(control, h), -1);

    // Flush and commit report the server's answer.
    reply(DSS_SRVR_ERR);
    EXPECT_EQ(ZVvmControl_flush(control), 0);
    reply(DSS_DONE);
    EXPECT_EQ(m->flush(control), 1);
    EXPECT_EQ(scripted.sent.back().text, "D_flush 4");
    reply(DSS_DONE);
    ZVvmControl_delete(control);
    EXPECT_EQ(scripted.sent.back().text, "D_delete 4");
    EXPECT_TRUE(scripted.script.empty());
}

} // namespace
