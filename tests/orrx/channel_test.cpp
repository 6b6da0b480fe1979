// The library on a socketpair: the test is the environment, writing packets
// by hand and reading what the library writes back.
#include <gtest/gtest.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "orrx/orrx.h"
#include "server_peer.h"

namespace {

// The callback gets a handle and no context argument, so the handles are kept in a list at
// namespace scope, in call order. start() empties it, which makes each size checked below a count
// since the latest start().
std::vector<int> calledBack;
void record_callback(int handle) { calledBack.push_back(handle); }

class Channel : public OrrxPeer {
protected:
    // A failed ASSERT_TRUE in here returns from this helper alone; the calling test is marked as
    // failed but goes on. Clearing comes first so that a callback from an earlier channel is not
    // counted for the new one.
    void start(std::vector<std::string> words)
    {
        calledBack.clear();
        open_channel(words);
        ASSERT_TRUE(orrx_set_callback(record_callback));
    }
};

TEST_F(Channel, CommandFromAnUnknownSenderIsAcknowledgedAndMakesTheServerBusy)
{
    start({});
    send("env@host", "CMD", "run now");
    EXPECT_TRUE(orrx_recv_read_and_parse_message(0));
    Packet ack = next();
    EXPECT_EQ(ack.category, "ACK");
    EXPECT_EQ(ack.destination, "env@host");
    EXPECT_EQ(ack.source, own);
    // ASSERT and not EXPECT, because the next line indexes the vector and must not be reached
    // while it is empty.
    ASSERT_EQ(calledBack.size(), 1u);
    int handle = calledBack[0], category = 0;
    char text[64];
    // The callback passes on just the handle. Category and text are fetched here with that handle,
    // after the dispatching call has returned.
    ASSERT_TRUE(orrx_recv_msg(handle, &category, text, sizeof text));
    EXPECT_EQ(category, ORRX_CMD);
    EXPECT_STREQ(text, "run now");
    int status;
    const char *statusText;
    orrx_get_status(&status, &statusText);
    // The test itself set no status: dispatching the CMD changed it to 1.
    EXPECT_EQ(status, 1);

    // A queued CMD is acknowledged when queued and not again when dispatched.
    ASSERT_TRUE(orrx_queue_put_msg("env@host", own.c_str(), "again", ORRX_CMD, 5));
    // This ACK is taken off the channel before the dispatch, so that the silence checked after the
    // dispatch proves that no second one was written.
    EXPECT_EQ(next().category, "ACK");
    EXPECT_TRUE(orrx_recv_read_and_parse_message(0));
    EXPECT_TRUE(quiet(peer()));
    EXPECT_EQ(calledBack.size(), 2u);
}

TEST_F(Channel, StatusQueriesAndUnknownCategoriesKeepTheChannelInStep)
{
    start({});
    orrx_set_status(0, "Ready");
    send("zoz", "STATUS?");
    EXPECT_TRUE(orrx_recv_read_and_parse_message(0));
    Packet reply = next();
    EXPECT_EQ(reply.category, "STATUS");
    EXPECT_EQ(reply.payload, "IDLE Ready");
    // The number 3 is not taken over as a state: the last reply of this test still begins with
    // IDLE, while the text after it has become "x".
    orrx_set_status(3, "x"); // keeps the word, changes the text
    send("zoz", "NONE");
    send("zoz", "BOGUS", "payload");
    // The six digits count the bytes after them: four, made up of "ab" and two NUL bytes. The
    // packet can thus be read in full although its single word is too little to be parsed as a
    // message.
    ASSERT_TRUE(write_all(peer(), std::string("000004ab") + '\0' + '\0')); // one word only
    send("zoz", "STATUS?");
    // Three bad packets wait ahead of the query, and each failing call has to use up exactly one
    // of them. If one were left half read or skipped together with its neighbour, the fourth call
    // would not answer the STATUS? below. Either error is accepted, since an odd category and an
    // unparsable body fail differently.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(orrx_recv_read_and_parse_message(0));
        EXPECT_TRUE(OrrxErrorNo == ORRX_E_CATEGORY || OrrxErrorNo == ORRX_E_PARSE) << OrrxErrorNo;
    }
    EXPECT_TRUE(orrx_recv_read_and_parse_message(0));
    EXPECT_EQ(next().payload, "IDLE x");
}

TEST_F(Channel, OutgoingStreamPacksChunksIntoOneDataPacket)
{
    start({});
    int handle = -1;
    ASSERT_TRUE(orrx_connect_process(&handle, "viewer", "p@h", "p@h"));
    // The acknowledgements of BEGIN and END wait in the channel already.
    ASSERT_TRUE(write_all(peer(), frame(own, "p@h", "ACK") + frame(own, "p@h", "ACK")));
    ASSERT_TRUE(orrx_send_msg(handle, ORRX_BEGIN, "table", 0));
    EXPECT_EQ(next().category, "BEGIN");
    ASSERT_TRUE(orrx_send_msg(handle, ORRX_DATA, "hello", 0));
    ASSERT_TRUE(orrx_send_msg(handle, ORRX_DATA, "world", 0));
    EXPECT_TRUE(quiet(peer())); // packed, not yet written
    int status;
    char text[32];
    // The status belongs to the stream of this handle: between BEGIN and END it reads 1, "sending
    // data", even though no DATA packet has left the process yet.
    ASSERT_TRUE(orrx_query_status(handle, &status, text));
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(text, "sending data");
    ASSERT_TRUE(orrx_send_msg(handle, ORRX_END, nullptr, 0));
    // The raw packet is read instead of a parsed one, because the size check below needs the
    // length digits and the padding too. It was END that pushed the packed chunks out, ahead of
    // its own packet.
    std::string data = read_packet(peer());
    // "p@h <own> DATA " then 2 x (6 + 5) chunk bytes, padded to a multiple of 4.
    std::string payload = "000005hello000005world";
    std::string body = "p@h " + own + " DATA " + payload;
    // Adding 3 before the integer division rounds up to the next multiple of 4. With a
    // nine-character own address the body has 4 + 9 + 6 + 22 = 41 bytes, so 6 + 41 = 47 becomes 48
    // and one byte of padding follows.
    size_t total = (6 + body.size() + 3) / 4 * 4;
    EXPECT_EQ(data.size(), total);
    // The comparison starts behind the six length digits and stops before the padding, which is
    // covered by the size check alone.
    EXPECT_EQ(data.substr(6, body.size()), body);
    EXPECT_EQ(next().category, "END");
}

TEST_F(Channel, IncomingStreamChunksEndTextAndBadLengthPrefixes)
{
    start({});
    send("p@h", "BEGIN", "table");
    ASSERT_TRUE(orrx_recv_read_and_parse_message(0));
    EXPECT_EQ(next().category, "ACK");
    // at() throws when no callback came, which fails the test instead of reading past an empty
    // vector.
    int handle = calledBack.at(0);
    // Two chunks in one packet: 000002 takes "ab", then 000003 takes "cde". With the single chunk
    // of the next packet and the END text, three packets give the four results expected below.
    send("p@h", "DATA", "000002ab000003cde");
    send("p@h", "DATA", "000001f");
    send("p@h", "END", "fin");
    struct Expected {
        int category;
        const char *text;
    } expected[] = {{ORRX_DATA, "ab"}, {ORRX_DATA, "cde"}, {ORRX_DATA, "f"}, {ORRX_END, "fin"}};
    for (const Expected &e : expected) {
        int category = 0, length = 0;
        char buffer[64];
        // No dispatching call comes in between: orrx_read_data takes the waiting packets from the
        // channel itself and hands out one chunk per call, so the second call is served from the
        // packet the first one had opened.
        ASSERT_TRUE(orrx_read_data(handle, &category, buffer, sizeof buffer, &length));
        EXPECT_EQ(category, e.category);
        EXPECT_STREQ(buffer, e.text);
        // The length leaves out the terminating NUL that the string comparison above relies on.
        EXPECT_EQ(length, (int)std::strlen(e.text));
    }
    // The ACK of the BEGIN was read earlier, so finding the END's ACK next also shows that the
    // DATA packets were not acknowledged.
    EXPECT_EQ(next().category, "ACK"); // for the END
    EXPECT_EQ(calledBack.size(), 1u);  // stream data calls no callback

    // A chunk whose prefix runs past the data, and one longer than the buffer.
    for (const char *payload : {"000009ab", "000010abcdefghij"}) {
        // The sender is the same as before and keeps its handle, so the one taken from the first
        // callback serves for these streams as well.
        send("p@h", "BEGIN");
        ASSERT_TRUE(orrx_recv_read_and_parse_message(0));
        next();
        send("p@h", "DATA", payload);
        int category = 0, length = 0;
        char buffer[8];
        // The error number is set to 0 before a call so that the value checked afterwards must
        // come from that call and not from an earlier failure. The other tests do the same.
        OrrxErrorNo = 0;
        EXPECT_FALSE(orrx_read_data(handle, &category, buffer, sizeof buffer, &length)) << payload;
        EXPECT_NE(OrrxErrorNo, 0);
        // After the failed read the stream is ended in the normal way. That the END is dispatched
        // and acknowledged shows the channel is in step again, and the next round can begin a new
        // stream.
        send("p@h", "END");
        OrrxErrorNo = 0;
        ASSERT_TRUE(orrx_recv_read_and_parse_message(0));
        EXPECT_EQ(next().category, "ACK");
    }
}

TEST_F(Channel, WaitRefusesAnEndAndTakesAReply)
{
    start({});
    int handle = -1;
    ASSERT_TRUE(orrx_connect_process(&handle, "viewer", "p@h", "p@h"));
    send("p@h", "END");
    int category = 0, length = 0;
    char text[64];
    // The awaited category is DONE but an END arrives. The wait gives up with a category error
    // instead of reading on, yet the END still gets its ACK.
    EXPECT_FALSE(orrx_wait(handle, &category, text, sizeof text, &length, ORRX_DONE, 0));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_CATEGORY);
    next(); // the ACK of the END
    // The CMD from the other peer lies in front of the DONE, so the wait has to get past it
    // without losing it or mistaking it for the reply.
    send("other@h", "CMD", "queued");
    send("p@h", "DONE", "42");
    ASSERT_TRUE(orrx_wait(handle, &category, text, sizeof text, &length, ORRX_DONE, 0));
    EXPECT_EQ(category, ORRX_DONE);
    EXPECT_STREQ(text, "42");
    EXPECT_EQ(next().category, "ACK"); // the CMD from another peer was queued and acknowledged
    EXPECT_TRUE(orrx_queue_has_msg());
    // Putting a message aside during a wait does not dispatch it: it is in the queue, and its
    // callback has not run.
    EXPECT_TRUE(calledBack.empty());
}

TEST_F(Channel, SignalDuringAHeldReadIsServedWhenTheHoldEnds)
{
    start({});
    orrx_util_hold_sigusr1(); // as while a packet is half read
    std::raise(SIGUSR1);
    // All three packets follow a single signal, so the release has to work through whatever waits
    // in the channel and not just one packet. The query is answered, the CMD queued and
    // acknowledged, and the incoming STATUS gets no reply.
    send("zoz", "STATUS?");
    send("zoz", "CMD", "later");
    send("zoz", "STATUS", "IDLE");
    EXPECT_TRUE(quiet(peer()));
    orrx_util_release_sigusr1();
    EXPECT_EQ(next().category, "STATUS");
    EXPECT_EQ(next().category, "ACK");
    EXPECT_TRUE(orrx_queue_has_msg());
    // The queued CMD is dispatched by this call. No new packet has been written, so the call has
    // to look into the queue and must not insist on reading the channel.
    EXPECT_TRUE(orrx_recv_read_and_parse_message(0));
    EXPECT_TRUE(quiet(peer())); // dispatched without a second ACK
    EXPECT_EQ(calledBack.size(), 1u);
}

TEST_F(Channel, EnvironmentCommandsAndUnlistedSendersOnThePipeChannel)
{
    start({});
    EXPECT_FALSE(orrx_send_zoz_cmd("set_chan_mode 2"));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_CHAN_DETACHED);

    // Opening the channel anew with a parent gives the environment that the first start() lacked,
    // and it empties the list of callbacks again.
    start({"-zoz_parentid", "parent@h", "-zoz_parentname", "env"});
    EXPECT_GE(parent, 0);
    // A command that succeeds is answered twice, by EACK and then EDONE. Both are written in
    // advance; the ENAK further down stands alone, because a refusal ends the command at once.
    ASSERT_TRUE(write_all(peer(), frame(own, "zoz", "EACK") + frame(own, "zoz", "EDONE")));
    EXPECT_TRUE(orrx_set_chan_mode(2));
    Packet command = next();
    EXPECT_EQ(command.category, "CMD");
    EXPECT_EQ(command.payload, "set_chan_mode 2");
    ASSERT_TRUE(write_all(peer(), frame(own, "zoz", "ENAK")));
    EXPECT_FALSE(orrx_send_zoz_cmd("x"));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_ZOZ_CMD);
    // The refused command had been written before its answer was read. It is taken away here so
    // that the next packet read is the QUERYP? and not this one.
    next();

    // A sender without a handle: the environment is asked for its processes.
    send("q@h", "CMD", "listed");
    // The reply is a list of four words per process: program, address, host and state. The
    // sender's address q@h is found in the first group, whose program name "sim" then becomes the
    // name of the new handle.
    send("zoz", "QUERYP", "sim q@h h 1 other r@h h 1");
    EXPECT_TRUE(orrx_recv_read_and_parse_message(0));
    Packet query = next();
    EXPECT_EQ(query.category, "QUERYP?");
    EXPECT_EQ(query.payload, "NULL@NULL NULL NULL AllProcess ByName");
    // The query precedes the ACK: the sender is looked up first and its command acknowledged once
    // it has been found in the list.
    EXPECT_EQ(next().category, "ACK");
    const char *program = nullptr, *address = nullptr;
    ASSERT_TRUE(orrx_query_handle_address(calledBack.at(0), &program, &address));
    EXPECT_STREQ(program, "sim");

    // Unlisted: nothing is done for it, not even its KILL.
    for (const char *category : {"CMD", "KILL"}) {
        send("stranger@h", category);
        // The reply names q@h alone, so stranger@h is not in it, and the silence checked below
        // shows that it does not even get an ACK.
        send("zoz", "QUERYP", "sim q@h h 1");
        orrx_recv_read_and_parse_message(0);
        EXPECT_EQ(next().category, "QUERYP?");
        EXPECT_TRUE(quiet(peer()));
    }
    EXPECT_EQ(calledBack.size(), 1u);

    // Server names are controlled only by the environment and the parent.
    send("q@h", "DISABLE", "viewer");
    orrx_recv_read_and_parse_message(0);
    int handle;
    EXPECT_FALSE(orrx_if_disabled(&handle, "viewer"));
    send("zoz", "DISABLE", "viewer");
    orrx_recv_read_and_parse_message(0);
    EXPECT_TRUE(orrx_if_disabled(&handle, "viewer"));
    EXPECT_TRUE(orrx_send_msg(handle, ORRX_CMD, "x", 0)); // a disabled server: nothing sent
    EXPECT_TRUE(quiet(peer()));
}

TEST_F(Channel, DebugInvocationWritesWhatIsSentToTheFileUnderThePrefix)
{
    std::string prefix = testing::TempDir() + "orrx_debug_out";
    // The file's content is compared as a whole below, so a leftover from an earlier run must not
    // be there. A missing file just makes the call fail, which is ignored.
    std::remove((prefix + ".viewer").c_str());
    start({"-zoz_debug", "-zoz_outfile", prefix});
    EXPECT_TRUE(orrx_debug_true());
    EXPECT_TRUE(orrx_if_asciionly());
    int handle = -1;
    char reason[256];
    // No acceptance was written to the channel, yet the invocation succeeds: in debug mode there
    // is no server to wait for.
    ASSERT_TRUE(orrx_invoke(&handle, "viewer", nullptr, "-x", 0, reason, nullptr));
    // Capturing begins after the start and the invocation, so whatever those print stays out of
    // the comparison.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(orrx_send_msg(handle, ORRX_BEGIN, "plot", 0));
    EXPECT_TRUE(orrx_send_msg(handle, ORRX_DATA, "1 2", 0));
    EXPECT_TRUE(orrx_send_msg(handle, ORRX_END, nullptr, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "BEGIN plot\n1 2\nEND\n");
    FILE *file = std::fopen((prefix + ".viewer").c_str(), "r");
    ASSERT_NE(file, nullptr);
    char text[64] = {};
    size_t count = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    // The line "1 2" of the DATA appears on the standard output but not in the file, which keeps
    // just BEGIN and END.
    EXPECT_EQ(std::string(text, count), "BEGIN plot\nEND\n");
    int status;
    char statusText[32];
    ASSERT_TRUE(orrx_query_status(handle, &status, statusText));
    EXPECT_EQ(status, 0);
    EXPECT_STREQ(statusText, "In Debug Mode");
    const char *address = nullptr;
    ASSERT_TRUE(orrx_query_server_address("viewer", &address));
    EXPECT_EQ(std::string(address), prefix + ".viewer");
    std::remove((prefix + ".viewer").c_str());
}

TEST_F(Channel, QueryResultsAndDaemonPort)
{
    // An array and not a pointer to a literal, as the function takes a non-const char pointer. The
    // cursor it sets walks along this text, so the array has to outlive the calls that use the
    // cursor.
    char reply[] = "a 1@h h 0 b 2@h h 1";
    char *cursor = nullptr;
    ASSERT_TRUE(orrx_prep_query_result(reply, &cursor));
    char name[64], address[64], host[64];
    // Neither list entry has the state -1, so the 0 expected from the first entry must have been
    // stored by the call.
    int state = -1;
    ASSERT_TRUE(orrx_get_query_result(&cursor, name, address, host, &state));
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(state, 0);
    ASSERT_TRUE(orrx_get_query_result(&cursor, name, address, host, &state));
    EXPECT_STREQ(address, "2@h");
    EXPECT_EQ(state, 1);
    EXPECT_FALSE(orrx_get_query_result(&cursor, name, address, host, &state));

    setenv("VUDODEZU_SOCKET", "0", 1);
    // The variable is read on each call. 0 is not accepted as a port and gives -1, while 4321 is
    // returned as it stands.
    EXPECT_EQ(orrx_sock_pmemx_port(), -1);
    setenv("VUDODEZU_SOCKET", "4321", 1);
    EXPECT_EQ(orrx_sock_pmemx_port(), 4321);
    // The environment variables belong to the whole process, so a value left behind would reach
    // the tests that run later.
    unsetenv("VUDODEZU_SOCKET");
    char *none = nullptr;
    OrrxErrorNo = 0;
    EXPECT_FALSE(orrx_query_process_by_name("nohost", "x", 0, &none));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_WRONG_ADDRESS_FORMAT);
}

TEST_F(Channel, InvocationWithoutWaitingIsAcceptedOrRejectedLater)
{
    start({});
    int handle = -1;
    // The old text is there to show that a successful request empties the buffer, leaving no
    // reason that could be taken for a rejection.
    char reason[5800] = "stale";
    ASSERT_TRUE(orrx_invoke_ex(&handle, "viewer", "hostA", "-x 1", 1, reason, "/work/dir"));
    EXPECT_STREQ(reason, "");
    Packet request = next();
    EXPECT_EQ(request.destination, "zoz");
    EXPECT_EQ(request.category, "INVOKE_EX");
    EXPECT_EQ(request.payload, "/work/dir hostA:viewer -x 1");
    const char *program = nullptr, *address = nullptr;
    ASSERT_TRUE(orrx_query_handle_address(handle, &program, &address));
    EXPECT_STREQ(address, "hostA:viewer"); // waiting under the invocation text

    // The acceptance comes from the invocation text's address.
    send("hostA:viewer", "ACCEPT", "77@hostA");
    EXPECT_TRUE(orrx_wait_until_invoked(handle, reason));
    ASSERT_TRUE(orrx_query_handle_address(handle, &program, &address));
    EXPECT_STREQ(program, "viewer");
    EXPECT_STREQ(address, "77@hostA");
    EXPECT_TRUE(orrx_wait_until_invoked(handle, reason)); // active: at once, nothing read

    // An acceptance the dispatcher reads first makes the wait return at once.
    int second = -1;
    ASSERT_TRUE(orrx_invoke_ex(&second, "plotter", nullptr, nullptr, 0, reason, "/w"));
    // Null for host and arguments leaves out the "host:" part and any trailing text. The
    // provisional address is then the bare program name, which is why the acceptance below is sent
    // from "plotter".
    EXPECT_EQ(next().payload, "/w plotter");
    send("plotter", "ACCEPT", "78@h");
    EXPECT_TRUE(orrx_recv_read_and_parse_message(0));
    EXPECT_TRUE(orrx_wait_until_invoked(second, reason));
    ASSERT_TRUE(orrx_query_handle_address(second, &program, &address));
    EXPECT_STREQ(address, "78@h");

    // A rejection gives its reason and frees the entry.
    int third = -1;
    ASSERT_TRUE(orrx_invoke_ex(&third, "meter", nullptr, nullptr, 0, reason, "/w"));
    next();
    send("meter", "REJECT", "no licence");
    EXPECT_FALSE(orrx_wait_until_invoked(third, reason));
    EXPECT_STREQ(reason, "no licence");
    EXPECT_EQ(OrrxErrorNo, ORRX_E_INVOKE_FAILED);
    EXPECT_FALSE(orrx_query_handle_address(third, &program, &address));

    OrrxErrorNo = 0;
    EXPECT_FALSE(orrx_wait_until_invoked(40, reason));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_BAD_HANDLE);
}

TEST_F(Channel, ProgramsWithoutTheProtocolChooseTheirRequestByKind)
{
    start({});
    struct Case {
        int kind;
        const char *category; // "" sends nothing and only waits
    } cases[] = {{0, "INVOKER"}, {1, "INVOKERE"}, {3, "INVOKERN"}, {2, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        // The acceptance is in the channel before the invocation, which has to return with the new
        // address in place. This holds for kind 2 as well, where no request is written.
        send("zoz", "ACCEPT", "90@h");
        int handle = -1;
        char reason[5800];
        ASSERT_TRUE(orrx_invoke_nonkelvo_program(&handle, "editor", nullptr, "f.txt", 0, reason, c.kind, "/w"));
        if (*c.category) {
            Packet request = next();
            EXPECT_EQ(request.category, c.category);
            EXPECT_EQ(request.payload, "/w editor f.txt");
        }
        EXPECT_TRUE(quiet(peer()));
        const char *program = nullptr, *address = nullptr;
        ASSERT_TRUE(orrx_query_handle_address(handle, &program, &address));
        EXPECT_STREQ(address, "90@h");
        // Each round is given the same address 90@h. The entry is given up here so that the next
        // round does not meet the old one.
        orrx_deinit_entry(handle);
    }
}

TEST_F(Channel, ConnectingToARunningServerAndIdentifyingAddresses)
{
    start({});
    int viewer = -1;
    ASSERT_TRUE(orrx_connect_process(&viewer, "viewer", "55@h", "55@h"));
    send("zoz", "QUERY", "66@h");
    int status = -1;
    ASSERT_TRUE(orrx_connect_server(&status, viewer, "status"));
    // The query names the running server by its address and the wanted one by its name,
    // "55@h:status". The answer written above, 66@h, becomes the address of the new handle.
    Packet query = next();
    EXPECT_EQ(query.category, "QUERY?");
    EXPECT_EQ(query.payload, "55@h:status");
    EXPECT_EQ(query.source, own);
    const char *program = nullptr, *address = nullptr;
    ASSERT_TRUE(orrx_query_handle_address(status, &program, &address));
    EXPECT_STREQ(address, "66@h");

    // No such server: the new entry is freed again.
    send("zoz", "QUERY");
    int none = -1;
    EXPECT_FALSE(orrx_connect_server(&none, viewer, "help"));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_NO_SERVER);
    next();
    OrrxErrorNo = 0;
    // 39 is answered as a handle without a connection, -1 as no handle at all, so the caller can
    // tell the two apart.
    EXPECT_FALSE(orrx_connect_server(&none, 39, "help"));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_CONN_CLOSED);
    OrrxErrorNo = 0;
    EXPECT_FALSE(orrx_connect_server(&none, -1, "help"));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_BAD_HANDLE);

    // "!<kind>" addresses name the handle of the bare address.
    int graphics = -1, help = -1, plain = -1;
    ASSERT_TRUE(orrx_connect_process(&graphics, "g", "!s66@h", "66@h"));
    ASSERT_TRUE(orrx_connect_process(&help, "h", "!h55@h", "55@h"));
    ASSERT_TRUE(orrx_connect_process(&plain, "p", "!x99@h", "99@h"));
    int index = -1, kind = -1;
    // For "!s66@h" the mark "!s" gives kind 2, and the remaining 66@h is the address of the handle
    // called status, which is returned as the index. "!h" gives 4 in the same way, and an address
    // without a mark gives 0 and its own handle.
    ASSERT_TRUE(orrx_get_identification(graphics, &index, &kind));
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(index, status);
    ASSERT_TRUE(orrx_get_identification(help, &index, &kind));
    EXPECT_EQ(kind, 4);
    EXPECT_EQ(index, viewer);
    ASSERT_TRUE(orrx_get_identification(viewer, &index, &kind));
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(index, viewer);
    OrrxErrorNo = 0;
    EXPECT_FALSE(orrx_get_identification(plain, &index, &kind)); // no entry for 99@h
    EXPECT_EQ(OrrxErrorNo, ORRX_E_BAD_HANDLE);
}

// A listening socket on the loopback address standing in for the environment.
struct Listener {
    int descriptor = socket(AF_INET, SOCK_STREAM, 0);
    // Stays 0 when a step of the constructor fails, so users have to check it before they connect.
    int port = 0;
    Listener()
    {
        // The braces zero the whole structure, so sin_port is 0 and the system picks a free port;
        // getsockname() then reports which one. After listen() a connection can be made even
        // before accept() is called.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(descriptor, reinterpret_cast<sockaddr *>(&address), size) == 0 && listen(descriptor, 1) == 0 &&
            getsockname(descriptor, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~Listener() { close(descriptor); }
};

TEST_F(Channel, AttachToAnEnvironmentAndDetachAgain)
{
    start({});
    OrrxErrorNo = 0;
    EXPECT_FALSE(orrx_attach_process_to_zoz("sim", "text", "12-localhost", 1));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_WRONG_ADDRESS_FORMAT);

    // Refused: the process stays stand-alone.
    {
        Listener environment;
        ASSERT_GT(environment.port, 0);
        // The attach call blocks until it is answered, and the answer must go to the source named
        // in the ATTACH packet. It cannot be written in advance, so a thread plays the
        // environment.
        std::thread refuse([&] {
            int connection = accept(environment.descriptor, nullptr, nullptr);
            Packet attach = split(read_packet(connection));
            EXPECT_EQ(attach.category, "ATTACH");
            write_all(connection, frame(attach.source, "zoz", "ANAK"));
            quiet(connection, 1000);
            close(connection);
        });
        EXPECT_FALSE(orrx_attach_process_to_zoz("sim", "please", "12@localhost", environment.port));
        // Joined before the block ends: the thread uses the listener by reference, and destroying
        // a std::thread that is still joinable terminates the program.
        refuse.join();
        EXPECT_EQ(OrrxErrorNo, ORRX_E_ATTACH);
        OrrxErrorNo = 0;
        EXPECT_FALSE(orrx_detach_process_from_zoz());
        EXPECT_EQ(OrrxErrorNo, ORRX_E_CHAN_DETACHED);
    }

    Listener environment;
    ASSERT_GT(environment.port, 0);
    // Declared outside the thread because the connection is still needed for the detach. The join
    // before it is first read here makes the thread's assignment visible.
    int connection = -1;
    std::thread accept_attach([&] {
        connection = accept(environment.descriptor, nullptr, nullptr);
        Packet attach = split(read_packet(connection));
        EXPECT_EQ(attach.destination, "zoz");
        EXPECT_EQ(attach.category, "ATTACH");
        EXPECT_EQ(attach.payload, "sim please");
        write_all(connection, frame(attach.source, "zoz", "AACK"));
    });
    ASSERT_TRUE(orrx_attach_process_to_zoz("sim", "please", "12@localhost", environment.port));
    accept_attach.join();
    ASSERT_GE(connection, 0);
    OrrxErrorNo = 0;
    EXPECT_FALSE(orrx_attach_process_to_zoz("sim", "again", "12@localhost", environment.port));
    EXPECT_EQ(OrrxErrorNo, ORRX_E_CHAN_ATTACHED);

    // The socket is the channel now: a packet from an unknown sender arrives
    // during the detach, which still completes.
    int peer_handle = -1;
    ASSERT_TRUE(orrx_connect_process(&peer_handle, "viewer", "55@h", "55@h"));
    std::thread accept_detach([&] {
        Packet detach = split(read_packet(connection));
        EXPECT_EQ(detach.category, "DETACH");
        write_all(connection, frame(detach.source, "stranger@h", "CMD", "x"));
        write_all(connection, frame(detach.source, "zoz", "DACK"));
    });
    OrrxErrorNo = 0;
    EXPECT_TRUE(orrx_detach_process_from_zoz());
    accept_detach.join();
    EXPECT_EQ(OrrxErrorNo, 0);
    // After the detach the process is in debug mode, and the handles of the old channel no longer
    // lead to a process.
    EXPECT_TRUE(orrx_debug_true());
    const char *program = nullptr, *address = nullptr;
    EXPECT_FALSE(orrx_query_handle_address(peer_handle, &program, &address)); // disconnected
    close(connection);
}

} // namespace
