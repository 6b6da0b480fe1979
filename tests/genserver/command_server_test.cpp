// The command server on a socketpair with an interpreter table of the test's
// own: every row of the reply rule, data streams, interrupts and the services.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../orrx/wire.h"
#include "genserver/genserver.h"
#include "ksl/ksl.h"
#include "orrx/orrx.h"

namespace {

struct Call {
    std::string function;
    int sender;
    int category;
    std::string text;
};
std::vector<Call> calls;
std::vector<std::string> nestedReads; // commands that read the channel while running

std::map<std::string, GenserverAnswer> answers()
{
    auto text = [](const char *t) {
        GenserverAnswer a;
        a.kind = GenserverAnswer::String;
        a.text = t;
        return a;
    };
    GenserverAnswer five, real, none;
    five.kind = GenserverAnswer::Integer;
    five.integer = 5;
    real.kind = GenserverAnswer::Real;
    real.real = 2.5;
    return {{"SIM_run", text("Dran")}, {"SIM_five", five},          {"SIM_real", real},
            {"SIM_err", text("Ebad thing")}, {"SIM_lower", text("dok")}, {"SIM_empty", text("")},
            {"SIM_blank", text(" ")},  {"SIM_none", none},          {"SIM_long", text("Dlong done")},
            {"SIM_fail", text("")},   {"SIM_DATA_BLOCK", text("D")}};
}

int fake_initialize(const VocDef *, int, const char *) { return 1; }
int fake_vocabulary_exists(const char *name) { return std::strcmp(name, "KSL") == 0; }
int fake_load_file(const char *, const char *, const char *) { return 1; }
int fake_is_function(const char *, const char *word) { return answers().count(word) ? 1 : 0; }

int fake_call_command(const char *, const char *function, int sender, const char *text, GenserverAnswer *answer)
{
    calls.push_back({function, sender, 0, text});
    if (std::strcmp(function, "SIM_fail") == 0)
        return 0;
    if (std::strcmp(function, "SIM_long") == 0)
        // A function that waits for a reply reads the channel meanwhile.
        for (int i = 0; i < 2; ++i)
            orrx_recv_read_and_parse_message(0);
    *answer = answers()[function];
    return 1;
}

int fake_call_data(const char *, const char *function, int sender, int category, const char *text,
                   GenserverAnswer *answer)
{
    calls.push_back({function, sender, category, text});
    *answer = answers()[function];
    return 1;
}

const GenserverInterpreter kFake = {fake_initialize, fake_vocabulary_exists, fake_load_file, fake_is_function,
                                    fake_call_command, fake_call_data};

class CommandServer : public ::testing::Test {
protected:
    int sockets[2] = {-1, -1};
    std::string own;

    void SetUp() override
    {
        reinit_orrx();
        reinit_genserver();
        calls.clear();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
        orrx_set_channel_descriptors(sockets[0], sockets[0]);
        genserver_set_interpreter(&kFake);
        std::string program = "zvkelvosim";
        char *argv[] = {program.data(), nullptr};
        int argc = 1;
        setenv("KSL_PATH", ".", 1);
        setenv("ZVKELVOSIM_KSL", "sim.ksl", 1);
        genserver_init("zvkelvosim", "SIM", &argc, argv, nullptr, nullptr, 0, 0, 0);
        ORRXenable();
        char address[300];
        orrx_query_own_address(address);
        own = address;
    }
    void TearDown() override
    {
        reinit_genserver();
        reinit_orrx();
        close(sockets[0]);
        close(sockets[1]);
    }
    void send(const std::string &category, const std::string &payload = "")
    {
        ASSERT_TRUE(write_all(sockets[1], frame(own, "zoz", category, payload)));
    }
    Packet next() { return split(read_packet(sockets[1])); }
};

TEST_F(CommandServer, EveryCommandIsAcknowledgedAndAnsweredByItsFirstLetter)
{
    struct Case {
        std::string command;
        const char *reply; // "" for no reply at all
        std::string payload;
    };
    const std::string name = "zvkelvosim";
    std::string longWord(70000, 'w');
    const Case cases[] = {
        {"run", "DONE", "ran"},
        {"five", "DONE", "5"},
        {"real", "DONE", "2.500000"},
        {"err", "ERROR", "bad thing"},
        {"lower", "DONE", "ok"},
        {"empty", "DONE", ""},
        {"none", "DONE", ""},
        {"blank", "", ""},
        {"fail", "ERROR", name + ": KSL execution error"},
        {"   ", "ERROR", name + ": KSL execution error"},
        {"variable x", "ERROR", name + ": unknown command 'variable x'"},
    };
    for (const Case &c : cases) {
        send("CMD", c.command);
        orrx_recv_read_and_parse_message(0);
        EXPECT_EQ(next().category, "ACK") << c.command.substr(0, 20);
        if (!*c.reply) {
            EXPECT_TRUE(quiet(sockets[1])) << c.command;
            continue;
        }
        Packet reply = next();
        EXPECT_EQ(reply.category, c.reply) << c.command.substr(0, 20);
        EXPECT_EQ(reply.payload, c.payload) << c.command.substr(0, 20);
        EXPECT_EQ(reply.destination, "zoz");
    }
}

TEST_F(CommandServer, AWordTooLongForTheNameBufferIsAnUnknownCommand)
{
    send("CMD", std::string(70000, 'w'));
    orrx_recv_read_and_parse_message(0);
    EXPECT_EQ(next().category, "ACK");
    Packet reply = next();
    EXPECT_EQ(reply.category, "ERROR");
    EXPECT_EQ(reply.payload.rfind("zvkelvosim: unknown command 'www", 0), 0u);
    EXPECT_TRUE(calls.empty());
}

TEST_F(CommandServer, TheWordChoosesTheFunctionAndTheRestIsOneArgumentText)
{
    for (const char *command : {"run", "   run", "run    a  b c"}) {
        send("CMD", command);
        orrx_recv_read_and_parse_message(0);
        next();
        next();
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].function, "SIM_run");
    EXPECT_EQ(calls[0].text, "");
    EXPECT_EQ(calls[1].text, "");
    EXPECT_EQ(calls[2].text, "a  b c");
    // STATUS? answers BUSY while a command runs would need a second thread;
    // after a command the status is IDLE with an empty text.
    send("STATUS?");
    orrx_recv_read_and_parse_message(0);
    EXPECT_EQ(next().payload, "IDLE");
}

TEST_F(CommandServer, StreamReachesTheDataFunctionChunkByChunkAndOnlyEndIsAnswered)
{
    send("BEGIN", "block");
    send("DATA", "000001x000002yz");
    send("DATA", "000001w");
    send("END", "last");
    orrx_recv_read_and_parse_message(0);
    std::vector<int> categories;
    std::vector<std::string> texts;
    for (const Call &call : calls) {
        EXPECT_EQ(call.function, "SIM_DATA_BLOCK");
        categories.push_back(call.category);
        texts.push_back(call.text);
    }
    EXPECT_EQ(categories, (std::vector<int>{1, 0, 0, 0, -1}));
    EXPECT_EQ(texts, (std::vector<std::string>{"block", "x", "yz", "w", "last"}));
    EXPECT_EQ(next().category, "ACK"); // BEGIN
    EXPECT_EQ(next().category, "ACK"); // END
    Packet done = next();
    EXPECT_EQ(done.category, "DONE");
    EXPECT_EQ(done.payload, "");
    EXPECT_TRUE(quiet(sockets[1]));

    // A chunk that claims more bytes than arrived is answered with ERROR.
    calls.clear();
    send("BEGIN", "block");
    send("DATA", "000050x");
    send("END");
    orrx_recv_read_and_parse_message(0);
    EXPECT_EQ(next().category, "ACK");
    EXPECT_EQ(next().category, "ERROR");
    orrx_recv_read_and_parse_message(0); // the END: acknowledged, not answered
    EXPECT_EQ(next().category, "ACK");
    EXPECT_TRUE(quiet(sockets[1]));

    // A lone DATA outside a stream is answered at once.
    send("DATA", "single");
    orrx_recv_read_and_parse_message(0);
    EXPECT_EQ(next().category, "DONE");
}

// A data hook that collects every stream into the variable "collected" with
// each record's marker character stripped and the records joined by newlines.
int collect_stream(const char *, int handle, const char *)
{
    genserver_process_string_block(handle, "collected", 10, 1, 1);
    return 0;
}

TEST_F(CommandServer, AStreamCollectedIntoOneStringVariable)
{
    genserver_set_data_hook(collect_stream);
    send("BEGIN", "block");
    // Two marked records, then an empty one, which is skipped.
    send("DATA", "000004>one000004>two000000");
    send("END");
    orrx_recv_read_and_parse_message(0);
    VALUE_HEADER *value = genserver_get_ksl_string("KSL", "collected");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(aval_string_text(value), "one\ntwo");
    aval_free_value(value);
    genserver_set_data_hook(nullptr);
}

TEST_F(CommandServer, InterruptDuringACommandIsRecordedAtOnceAndACommandWaits)
{
    std::string longText(4000, 'i');
    send("CMD", "long");
    send("INTR", longText);
    send("CMD", "five");
    orrx_recv_read_and_parse_message(0);
    EXPECT_EQ(ServerFBreak, 1);
    EXPECT_EQ(std::strlen(ServerFBreakMsg), 3071u);
    EXPECT_EQ(next().category, "ACK");  // long
    EXPECT_EQ(next().category, "ACK");  // five, queued while long ran
    EXPECT_EQ(next().payload, "long done");
    ASSERT_TRUE(orrx_queue_has_msg());
    orrx_recv_read_and_parse_message(0);
    Packet five = next();
    EXPECT_EQ(five.category, "DONE");
    EXPECT_EQ(five.payload, "5");
    EXPECT_TRUE(quiet(sockets[1])); // no second ACK for the queued command
}

TEST(CommandServices, ArgumentSplitting)
{
    struct Case {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"a \"b c\" d\\\"e", {"a", "b c", "d\"e"}},
        {"a\\ b", {"a b"}},
        {"x \"", {"x"}},
        {"one two three four five six", {"one", "two", "three", "four", "five", "six"}},
    };
    GenserverArgList record;
    for (const Case &c : cases) {
        ASSERT_EQ(genserver_parse_args(c.text, &record), &record);
        std::vector<std::string> words(record.items, record.items + record.count);
        EXPECT_EQ(words, c.words) << c.text;
    }
    genserver_free_parsed_args(&record);
    GenserverArgList *fresh = genserver_parse_args("p q", nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->count, 2);
    genserver_free_parsed_args(fresh);
}

TEST(CommandServices, FileNamesAndConfigurationKeys)
{
    char path[] = "a//\\\\b/c";
    genserver_fix_filename(path);
    EXPECT_STREQ(path, "a/\\b/c");
    setenv("ORRX_TEST_KEY", "$HOME/x", 1);
    char value[512];
    ASSERT_TRUE(genserver_get_env_variable("zvkelvosim", "ORRX_TEST_KEY", value, sizeof value));
    EXPECT_EQ(std::string(value), std::string(getenv("HOME")) + "/x");
    setenv("ORRX_TEST_KEY", "", 1);
    EXPECT_FALSE(genserver_get_env_variable("zvkelvosim", "ORRX_TEST_KEY", value, sizeof value));
    unsetenv("ORRX_TEST_KEY");
    char found[512];
    EXPECT_TRUE(genserver_locate_file("/nonexistent:/etc", "hostname", found, sizeof found) ||
                genserver_locate_file("/nonexistent:/", "etc", found, sizeof found));
    EXPECT_FALSE(genserver_locate_file("/nonexistent:/also-not", "x", found, sizeof found));
    EXPECT_STREQ(found, "");
}

TEST(CommandServerDeathTest, MissingKeysWarnAndTakeDefaults)
{
    EXPECT_EXIT(
        {
            unsetenv("KSL_PATH");
            unsetenv("TESTSERVER_KSL");
            setenv("HOME", "/nonexistent", 1);
            reinit_genserver();
            genserver_set_interpreter(&kFake);
            reinit_orrx();
            int argc = 0;
            genserver_init("testserver", "T", &argc, nullptr, nullptr, nullptr, 0, 0, 0);
            std::fprintf(stderr, "file %s\n", genserver_get_init_file_name());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "Warning: Unable to locate environment value for KSL_PATH \\*\\*\\*\\*\\*\n\tUsing default value of \"\\.\""
        "(.|\n)*TESTSERVER_KSL(.|\n)*Using default value of \"testserver\"(.|\n)*file testserver");
    EXPECT_EXIT(
        {
            reinit_genserver();
            genserver_set_interpreter(&kFake);
            int argc = 0;
            genserver_init("testserver", "T", &argc, nullptr, "NOSUCH", nullptr, 0, 1, 0);
        },
        ::testing::ExitedWithCode(1), "FATAL ERROR");
}

} // namespace
