// The command server's extension-language words: argument splitting and the
// bag, run as statements of the interpreter in this process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "genserver/genserver.h"
#include "ksl/ksl.h"
#include "orrx/orrx.h"
#include "../orrx/wire.h"

namespace {

struct KslWords : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(amisc_initialize()); }
    // A statement's value rendered as source text ("NULL" when it failed).
    std::string value_of(const std::string &expression)
    {
        ::testing::internal::CaptureStderr();
        VALUE_HEADER *value = autil_evaluate("KSL", expression.c_str());
        errors = ::testing::internal::GetCapturedStderr();
        char text[512] = "";
        autil_identify(value, text, sizeof text);
        aval_free_value(value);
        return text;
    }
    std::string errors;
};

TEST_F(KslWords, ArgumentSplitting)
{
    struct Case {
        const char *expression, *value;
    } cases[] = {
        {"genserver_parse_args(\"a \\\"b c\\\" d\\\\\\\"e\")", "list(\"a\",\"b c\",\"d\\\"e\")"},
        {"genserver_parse_args(\"x\\\\ y\")", "list(\"x y\")"},
        {"genserver_parse_args(\"   \")", "NULL"},
        {"genserver_parse_args(\"a \\\"\")", "list(\"a\")"},
        {"genserver_parse_args(5)", "NULL"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(value_of(c.expression), c.value) << c.expression << errors;
}

TEST_F(KslWords, BagsKeepKeysInSlotOrder)
{
    ASSERT_TRUE(autil_perform("KSL", "decl bag = bag_create();"));
    EXPECT_EQ(value_of("is_bag(bag)"), "TRUE");
    EXPECT_EQ(value_of("is_bag(5)"), "FALSE");
    EXPECT_EQ(value_of("bag_create(1)"), "NULL");
    EXPECT_EQ(value_of("bag_get_keys(bag)"), "NULL");
    for (const char *key : {"one", "two", "three"})
        EXPECT_EQ(value_of(std::string("bag_set(bag, \"") + key + "\", \"" + key + "-value\")"), "TRUE");
    EXPECT_EQ(value_of("bag_set(bag, \"\", 1)"), "FALSE");
    EXPECT_EQ(value_of("bag_get(bag, \"two\")"), "\"two-value\"");
    // The freed first slot takes the next new key.
    EXPECT_EQ(value_of("bag_delete(bag, \"one\")"), "TRUE");
    EXPECT_EQ(value_of("bag_delete(bag, \"one\")"), "FALSE");
    EXPECT_EQ(value_of("bag_set(bag, \"four\", 4)"), "TRUE");
    EXPECT_EQ(value_of("bag_get_keys(bag)"), "list(\"four\",\"two\",\"three\")");
    // Replacing a value; a key of 1,500 characters works like a short one.
    EXPECT_EQ(value_of("bag_set(bag, \"two\", 2.5)"), "TRUE");
    EXPECT_EQ(value_of("bag_get(bag, \"two\")"), "2.5");
    std::string long_key(1500, 'k');
    EXPECT_EQ(value_of("bag_set(bag, \"" + long_key + "\", 7)"), "TRUE");
    EXPECT_EQ(value_of("bag_get(bag, \"" + long_key + "\")"), "7");
    EXPECT_EQ(value_of("bag_key_exists(bag, \"" + long_key + "\")"), "TRUE");
    // Eleven keys grow the slots from 10 to 20.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(value_of("bag_set(bag, \"k" + std::to_string(i) + "\", " + std::to_string(i) + ")"), "TRUE");
    EXPECT_EQ(value_of("bag_get(bag, \"k7\")"), "7");
    EXPECT_EQ(value_of("bag_key_exists(bag, \"absent\")"), "FALSE");
    EXPECT_EQ(value_of("bag_clear(bag)"), "TRUE");
    EXPECT_EQ(value_of("bag_get_keys(bag)"), "NULL");
    // A first argument that is not a bag is a parameter error.
    EXPECT_EQ(value_of("bag_get(5, \"a\")"), "NULL");
    EXPECT_NE(errors.find("wrong type of parameter"), std::string::npos) << errors;
}

TEST_F(KslWords, SendersRefuseWrongArguments)
{
    EXPECT_EQ(value_of("orrx_send_done()"), "FALSE");
    EXPECT_EQ(value_of("orrx_send_command(5, 1)"), "FALSE");
}

TEST_F(KslWords, SendingACommandWaitsForThePeersReply)
{
    reinit_orrx();
    int sockets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
    orrx_set_channel_descriptors(sockets[0], sockets[0]);
    std::string words[] = {"zvkelvosim"};
    char *argv[] = {words[0].data(), nullptr};
    int argc = 1, parent = -1;
    ASSERT_TRUE(orrx_init(&argc, argv, &parent));
    char own[300];
    orrx_query_own_address(own);
    int handle = -1;
    ASSERT_TRUE(orrx_connect_process(&handle, "viewer", "55@h", "55@h"));
    const std::string call = "orrx_send_command(\"plot v(out)\", " + std::to_string(handle);

    // The peer acknowledges each command at once and replies when done: "D"
    // and the DONE text, "E" and the ERROR text; without the flag only the
    // acknowledgement is awaited.
    const std::string ack = frame(own, "55@h", "ACK");
    ASSERT_TRUE(write_all(sockets[1], ack + frame(own, "55@h", "DONE", "plotted 3 traces")));
    EXPECT_EQ(value_of(call + ", 1)"), "\"Dplotted 3 traces\"");
    Packet command = split(read_packet(sockets[1]));
    EXPECT_EQ(command.destination, "55@h");
    EXPECT_EQ(command.category, "CMD");
    EXPECT_EQ(command.payload, "plot v(out)");
    ASSERT_TRUE(write_all(sockets[1], ack + frame(own, "55@h", "ERROR", "no such trace")));
    EXPECT_EQ(value_of(call + ", 1)"), "\"Eno such trace\"");
    read_packet(sockets[1]);
    ASSERT_TRUE(write_all(sockets[1], ack));
    EXPECT_EQ(value_of(call + ")"), "TRUE");
    EXPECT_EQ(split(read_packet(sockets[1])).category, "CMD");
    EXPECT_TRUE(quiet(sockets[1]));

    reinit_orrx();
    close(sockets[0]);
    close(sockets[1]);
}

} // namespace
