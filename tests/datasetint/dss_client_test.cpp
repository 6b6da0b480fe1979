// The dataset-server client against a scripted peer: the commands it sends,
// how it reads line replies, listings and framed streams, and how it treats
// notices and counts or lengths that the peer gets wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "datasetint/dataset_server.h"
#include "dss_scripted_peer.h"

namespace {

using namespace scripted_peer;

// Builds one frame of a stream: the length in decimal, left-justified in a field of ten
// characters, then the bytes. "abc" becomes "3", nine spaces and "abc".
std::string chunk(const std::string &bytes)
{
    char field[16];
    std::snprintf(field, sizeof field, "%-10zu", bytes.size());
    return std::string(field, 10) + bytes;
}

// Each test queues the peer's messages with reply, calls the client, then looks at what was sent
// and what was put back in requeued. Messages left in script show where the client stopped
// reading, so several tests check that it is empty.
struct DssClient : ::testing::Test {
    ScriptedPeer scripted;
    DataServer *server = nullptr;
    void SetUp() override
    {
        peer = &scripted;
        dss_set_transport(&kScripted);
        server = DataServer_new();
        ASSERT_NE(server, nullptr);
        // The tests below pass this 7 as a literal to the functions that take a handle in place of
        // a server.
        EXPECT_EQ(server->handle, 7);
    }
    void TearDown() override
    {
        // The server is deleted while its transport and peer are still in place. The global peer
        // is cleared afterwards because it points at a member of this fixture.
        DataServer_delete(server);
        dss_set_transport(nullptr);
        peer = nullptr;
    }
    void reply(int category, const std::string &text = "") { scripted.script.push_back({category, text}); }
};

TEST_F(DssClient, DatasetPathsTakeTheExtensionOnce)
{
    // The extension is recognised in either case and kept as written. A null directory becomes
    // ".". The name "ds" has no dot, so it is no extension and becomes "ds.ds", while ".ds"
    // already ends in one and stays.
    struct {
        const char *directory, *name, *path;
    } cases[] = {
        {nullptr, "run1.DS", "./run1.DS"}, {nullptr, "run1", "./run1.ds"}, {"/d", "x.ds", "/d/x.ds"},
        {"d", "ds", "d/ds.ds"},            {"d", ".ds", "d/.ds"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(dataset_server_path(c.directory, c.name), c.path) << c.name;
    reply(DSS_DONE, "1");
    EXPECT_EQ(dataset_p(server, nullptr, "run1.DS"), 1);
    EXPECT_EQ(scripted.sent.back().text, "D_dataset_p \"./run1.DS\"");
    EXPECT_EQ(scripted.sent.back().category, DSS_CMD);
    // Only a reply that begins with "1" says the dataset exists.
    for (const char *text : {"0", "", "yes", "11"}) {
        reply(DSS_DONE, text);
        // For the empty reply text[0] is the terminating zero, so the expected result is 0. "11"
        // counts as yes because the first character alone decides.
        EXPECT_EQ(dataset_p(server, "dir", "a"), text[0] == '1') << text;
    }
    reply(DSS_ERROR, "no");
    EXPECT_EQ(dataset_p(server, "dir", "a"), 0);
    // Quoting: quotes and backslashes inside are escaped.
    reply(DSS_DONE);
    // Directory and name are joined and given their extension first, and the whole path is then
    // quoted, so the escapes cover both parts.
    EXPECT_EQ(dataset_rename(server, "my \"dir\"", "a\\b", "c"), 1);
    EXPECT_EQ(scripted.sent.back().text, "D_dataset_rename \"my \\\"dir\\\"/a\\\\b.ds\" \"my \\\"dir\\\"/c.ds\"");
    reply(DSS_SRVR_ERR);
    EXPECT_EQ(dataset_delete(server, nullptr, "gone"), 0);
}

TEST_F(DssClient, ListingsKeepOnlyTheirLinesAndRequeueNotices)
{
    // A listing is a run of data messages closed by a "." line and then DONE. Notices arrive in
    // the same category, so the client can tell them apart only by their text. They are put back
    // in order for their own reader and do not count as names.
    reply(DSS_DATA, "old.DS");
    reply(DSS_DATA, "NOTIFY DATASETCHANGE ./new.ds");
    reply(DSS_DATA, "new.ds");
    reply(DSS_DATA, "NOTIFY EXPRCH 3");
    reply(DSS_DATA, "x");
    reply(DSS_DATA, ".");
    reply(DSS_DONE);
    char **names = nullptr;
    int count = -1;
    EXPECT_EQ(dataset_list(server, "dir", &names, &count), 1);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(names[0], "old.DS");
    // The lower-case extension is cut off, while "old.DS" above keeps its capitals.
    EXPECT_STREQ(names[1], "new");
    EXPECT_STREQ(names[2], "x");
    dataset_free_name_list(names, count);
    ASSERT_EQ(scripted.requeued.size(), 2u);
    EXPECT_EQ(scripted.requeued[0].text, "NOTIFY DATASETCHANGE ./new.ds");
    EXPECT_EQ(scripted.requeued[1].category, DSS_DATA);
    // The DONE after the "." line has been read too. Left behind, it would be taken for the reply
    // to the next command.
    EXPECT_TRUE(scripted.script.empty());

    // An empty directory: an array, no names.
    reply(DSS_DATA, ".");
    reply(DSS_DONE);
    EXPECT_EQ(dataset_list(server, "empty", &names, &count), 1);
    EXPECT_NE(names, nullptr);
    EXPECT_EQ(count, 0);
    dataset_free_name_list(names, count);

    // More lines than the first array holds.
    for (int i = 0; i < 25; ++i)
        reply(DSS_DATA, "d" + std::to_string(i) + ".ds");
    reply(DSS_DATA, ".");
    reply(DSS_DONE);
    EXPECT_EQ(dataset_list(server, "many", &names, &count), 1);
    ASSERT_EQ(count, 25);
    // The last name shows that the entries past the first array's size were stored as well.
    EXPECT_STREQ(names[24], "d24");
    dataset_free_name_list(names, count);

    // ERROR in place of the lines is the closing message: the call fails at
    // once rather than waiting for a second one.
    reply(DSS_DATA, "a.ds");
    reply(DSS_ERROR, "cannot read directory");
    reply(DSS_DONE, "belongs to the next command");
    EXPECT_EQ(dataset_list(server, "bad", &names, &count), 0);
    // Before the failing call, names still pointed at the array freed above. The call has to have
    // reset both outputs, or this would free that array a second time.
    dataset_free_name_list(names, count);
    EXPECT_EQ(scripted.script.size(), 1u);
}

TEST_F(DssClient, NameLinesWithTypeFlagClassAndText)
{
    // Kinds 0 and 4 are turned down before anything is sent, so no reply is queued for them.
    EXPECT_EQ(dataset_list_names(server, "a", "b", 0), nullptr);
    EXPECT_EQ(dataset_list_names(server, "a", "b", 4), nullptr);
    EXPECT_TRUE(scripted.sent.empty());
    // The first character is the type, the second the flag, and the name follows: "31volts" is
    // type 3, flag 1, name "volts". With no \x16 after the name, the class is 0 and the text
    // empty.
    reply(DSS_DATA, "31volts");
    // The literal is split because a hex escape takes in all the hex digits after it and would
    // swallow "2abc". Read by the client, the line is type 5, flag 0, name "s21", class 2 and text
    // "abc".
    reply(DSS_DATA, std::string("50s21\x16") + "2abc");
    // 9 is no known type and maps to ZV_NONEXISTENT, but the line is kept.
    reply(DSS_DATA, "90other");
    // A flag character that is not a digit still reads as 1, and a separator with nothing behind
    // it gives class 0 and an empty text.
    reply(DSS_DATA, std::string("6xstr\x16"));
    reply(DSS_DATA, "NOTIFY DATASETCHANGE x");
    reply(DSS_DATA, ".");
    reply(DSS_DONE);
    __dataset_name_info *info = dataset_list_names(server, "ds one", "v", 2);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(scripted.sent.back().text, "D_dataset_list_names \"ds one\" \"v\" 2");
    EXPECT_EQ(info->kind, 2);
    ASSERT_EQ(info->count, 4);
    struct {
        const char *name;
        int type, flag, class_number;
        const char *text;
    } expected[] = {
        {"volts", ZV_REAL, 1, 0, ""},
        {"s21", ZV_STRING, 0, 2, "abc"},
        {"other", ZV_NONEXISTENT, 0, 0, ""},
        {"str", ZV_BYTE16, 1, 0, ""},
    };
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(info->names[i], expected[i].name);
        EXPECT_EQ(info->types[i], expected[i].type) << i;
        EXPECT_EQ(info->flags[i], expected[i].flag) << i;
        EXPECT_EQ(info->classes[i], expected[i].class_number) << i;
        EXPECT_STREQ(info->texts[i], expected[i].text);
    }
    EXPECT_EQ(scripted.requeued.size(), 1u);
    dataset_free_name_info(info);

    reply(DSS_DATA, "31v");
    reply(DSS_SRVR_ERR);
    // The name already read is dropped with the failure: the caller gets no partial list.
    EXPECT_EQ(dataset_list_names(server, "a", "b", 1), nullptr);
    EXPECT_TRUE(scripted.script.empty());
}

TEST_F(DssClient, CommandRepliesAndTheirBuffers)
{
    // Eight bytes hold at most seven characters and the terminating zero, so the nine digits
    // further down do not fit.
    char reply_text[8];
    reply(DSS_DATA, "NOTIFY EXPRCH 1");
    reply(DSS_CMD, "unrelated");
    reply(DSS_DONE, "42");
    // Neither the notice nor the message of another category ends the wait. Both are put back, and
    // the DONE that follows supplies the reply text.
    EXPECT_EQ(ZV_sendmessage(7, reply_text, sizeof reply_text, "D_get_size %s", "h1"), 1);
    EXPECT_STREQ(reply_text, "42");
    EXPECT_EQ(scripted.requeued.size(), 2u);
    reply(DSS_DONE);
    EXPECT_EQ(ZV_sendmessage(7, reply_text, sizeof reply_text, "x"), 1);
    // The buffer still held "42" from the previous command, so an empty reply has to write the
    // terminator itself.
    EXPECT_STREQ(reply_text, "");
    // A reply longer than the buffer fails rather than being cut.
    reply(DSS_DONE, "123456789");
    EXPECT_EQ(ZV_sendmessage(7, reply_text, sizeof reply_text, "x"), 0);
    // A command longer than 1,024 bytes is not sent.
    size_t before = scripted.sent.size();
    // A null buffer of size 0 means that the caller does not want the reply text.
    EXPECT_EQ(ZV_sendmessage(7, nullptr, 0, "%s", std::string(1100, 'a').c_str()), 0);
    EXPECT_EQ(scripted.sent.size(), before);
    // A wait that fails (the peer went) fails the command.
    EXPECT_EQ(ZV_sendmessage(7, nullptr, 0, "x"), 0);
    // The queue of notices awaiting their reader is bounded.
    for (int i = 0; i <= kDssMaxQueuedNotices; ++i)
        reply(DSS_DATA, "NOTIFY DATASETCHANGE");
    // The loop above queues one notice more than kDssMaxQueuedNotices, so the bound is passed
    // before this DONE comes up.
    reply(DSS_DONE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZV_sendmessage(7, nullptr, 0, "x"), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("messages arrived while waiting"), std::string::npos);
}

TEST_F(DssClient, StreamsAreFramedInChunksOfSixtyFourKilobytes)
{
    std::string bytes(150000, '\0');
    // The pattern repeats after 251 bytes, which does not divide 65536, so chunks that were
    // swapped or shifted would not compare equal.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = (char)(i * 7 % 251);
    reply(DSS_DONE, "150000");
    EXPECT_EQ(dss_write_stream(7, "D_write h1 150000 0", bytes.data(), (long)bytes.size()), 1);
    ASSERT_EQ(scripted.sent.size(), 5u); // BEGIN, 3 chunks, END
    EXPECT_EQ(scripted.sent[0].category, DSS_BEGIN);
    EXPECT_EQ(scripted.sent[0].text, "D_write h1 150000 0");
    std::string joined;
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(scripted.sent[(size_t)i].category, DSS_DATA);
        const std::string &text = scripted.sent[(size_t)i].text;
        // Two full chunks carry 131072 bytes, which leaves 18928 for the third.
        size_t n = i < 3 ? 65536 : 150000 - 2 * 65536;
        EXPECT_EQ(text.size(), n + 10);
        EXPECT_EQ(text.substr(0, 10), std::to_string(n) + std::string(10 - std::to_string(n).size(), ' '));
        joined += text.substr(10);
    }
    // Compared inside EXPECT_TRUE so that a mismatch does not print 150,000 bytes.
    EXPECT_TRUE(joined == bytes);
    EXPECT_EQ(scripted.sent[4].category, DSS_END);

    // The server's ERROR or SRVR_ERR closing the stream is a failed write.
    reply(DSS_ERROR, "write failed");
    EXPECT_EQ(dss_write_stream(7, "D_write h1 3 0", "abc", 3), 0);
    reply(DSS_SRVR_ERR);
    EXPECT_EQ(dss_write_stream(7, "D_write h1 3 0", "abc", 3), 0);
    // A chunk the transport refuses fails the write, END still goes.
    scripted.sent.clear();
    scripted.refuse_sends_after = 2;
    reply(DSS_DONE);
    EXPECT_EQ(dss_write_stream(7, "D_write h1 3 0", "abc", 3), 0);
    // -1 lifts the limit again; the read commands below have to be sent.
    scripted.refuse_sends_after = -1;

    // Reading: chunks over more than one 64 KB window, a notice between them.
    reply(DSS_DATA, chunk(bytes.substr(0, 65536)));
    reply(DSS_DATA, "NOTIFY DATASETCHANGE");
    reply(DSS_DATA, chunk(bytes.substr(65536, 65536)));
    reply(DSS_DATA, chunk(bytes.substr(131072)));
    // A length of zero marks the end of the stream's data.
    reply(DSS_DATA, "0         ");
    // Two DONE messages close a read, and whatever lies between them is read off and dropped.
    // Stopping at the first would leave the rest to be taken for the next command's reply.
    reply(DSS_DONE);
    reply(DSS_DATA, chunk("ignored after the first DONE"));
    reply(DSS_DONE);
    std::string back;
    EXPECT_EQ(dss_read_stream(7, "D_read h1 150000 0", back, 150000), 1);
    EXPECT_TRUE(back == bytes);
    EXPECT_TRUE(scripted.script.empty());

    // In the first case the field promises 20 bytes and 5 follow. "5x" is refused and not read as
    // 5, although five bytes are there. The last frame is well formed, but its 200 bytes exceed
    // the 100 asked for.
    struct {
        const char *name;
        std::string chunk;
    } bad[] = {
        {"length past the message", std::string("20        ") + "short"},
        {"no digits", std::string("          ") + "x"},
        {"letters in the field", std::string("5x        ") + "abcde"},
        {"more than asked for", chunk(std::string(200, 'a'))},
    };
    for (const auto &b : bad) {
        reply(DSS_DATA, b.chunk);
        reply(DSS_DONE);
        reply(DSS_DONE);
        // back still holds data from the read above, so it is emptied first. The check after the
        // call then shows that a refused chunk added nothing.
        back.clear();
        EXPECT_EQ(dss_read_stream(7, "D_read h1 100 0", back, 100), 0) << b.name;
        EXPECT_TRUE(back.empty()) << b.name;
        EXPECT_TRUE(scripted.script.empty()) << b.name;
    }
    // An ERROR in place of the data closes the read by itself, so no DONE is queued behind it.
    reply(DSS_ERROR, "no stream");
    EXPECT_EQ(dss_read_stream(7, "D_read h9 1 0", back, 1), 0);
}

TEST(DssClientStart, NoServerIsReportedAndGivesNoRecord)
{
    // A copy of the scripted transport with just its start function replaced. It is installed by
    // address, so it must be taken out again before this function returns.
    DssTransport failing = kScripted;
    failing.dataset_invoke = failing_invoke;
    dss_set_transport(&failing);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DataServer_new(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nFailed to invoke zvkelvodss!\n");
    dss_set_transport(nullptr);
    testing::internal::CaptureStderr();
    // Having no transport at all ends the same way as a start that fails: the same message and a
    // null result.
    EXPECT_EQ(DataServer_new(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nFailed to invoke zvkelvodss!\n");
}

TEST_F(DssClient, DebugInstrumentWritesItsFileInTheWorkingDirectory)
{
    // Removes what an earlier run may have left, so that the text checked below comes from this
    // one.
    std::remove("debug.out");
    // With sends refused from the start, both commands fail and give the client something to
    // report. The first report falls inside the debug period, the second after it.
    scripted.refuse_sends_after = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dataset_debug(1), 1);
    EXPECT_EQ(dataset_p(server, ".", "x"), 0);
    EXPECT_EQ(dataset_debug(0), 0);
    EXPECT_EQ(dataset_p(server, ".", "y"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    scripted.refuse_sends_after = -1;
    FILE *file = std::fopen("debug.out", "r");
    ASSERT_NE(file, nullptr);
    std::string logged;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file))
        logged += buffer;
    std::fclose(file);
    std::remove("debug.out");
    EXPECT_NE(logged.find("orrx_send_msg() failed for command \"D_dataset_p \"./x.ds\"\""), std::string::npos)
        << logged;
    // Once debugging is off, failures no longer reach the file, so the second command must appear
    // in the captured error stream alone.
    EXPECT_EQ(logged.find("y.ds"), std::string::npos);
    EXPECT_NE(err.find("y.ds"), std::string::npos) << err; // off again: the standard error stream
}

} // namespace
