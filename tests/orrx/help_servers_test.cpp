// The help viewer's requests and the servers kept by one handle, against a
// scripted environment and scripted servers.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "dss/dss_client.h"
#include "orrx/servers.h"
#include "qcl/qcl.h"
#include "server_peer.h"

namespace {

class HelpViewer : public ServerPeer {
protected:
    // Starts the viewer at `address` through orrx_help_invoke.
    void invoke_viewer(const std::string &address)
    {
        accept_invocation(address);
        ASSERT_TRUE(orrx_help_invoke());
        Packet invoke = next();
        EXPECT_EQ(invoke.category, "INVOKE");
        EXPECT_NE(invoke.payload.find(" zvkelvohelp"), std::string::npos);
        Packet hello = next();
        EXPECT_EQ(hello.destination, address);
        EXPECT_EQ(hello.payload, "Invoke");
    }
    // The viewer's status query, then (when one goes) the request.
    void expect_status_query(const std::string &address)
    {
        Packet query = next();
        EXPECT_EQ(query.destination, address);
        EXPECT_EQ(query.category, "STATUS?");
    }
};

TEST_F(HelpViewer, TopicBookAndManualRequestsAndTheViewersReplies)
{
    start();
    invoke_viewer("800@h");
    struct Case {
        const char *topic, *book; // a null book: the manual request
        const char *reply_category, *reply;
        int result, busy;
        const char *request, *message;
    } cases[] = {
        {"Amplifier", "Behavioral Models", "DONE", "", 1, 0, "Amplifier!Behavioral Models!2", ""},
        {"Amplifier", "", "DATA", "shown in the open window", 1, 1, "Amplifier!NULL!1", "shown in the open window"},
        {"Simulator Guide", nullptr, "ERROR", "no such manual", 0, 1, "Simulator Guide!Manuals!2", "no such manual"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.request);
        send("800@h", "STATUS", "IDLE ready");
        send("800@h", c.reply_category, c.reply);
        int busy = -1;
        char message[64] = "stale";
        int result = c.book ? orrx_help_open(c.topic, c.book, &busy, message, sizeof message)
                            : orrx_help_manual(c.topic, &busy, message, sizeof message);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(busy, c.busy);
        EXPECT_STREQ(message, c.message);
        expect_status_query("800@h");
        Packet request = next();
        EXPECT_EQ(request.category, "DATA");
        EXPECT_EQ(request.payload, c.request);
    }

    // An empty topic: error 7 and nothing sent.
    int busy = 0;
    char message[64];
    EXPECT_FALSE(orrx_help_open("", "book", &busy, message, sizeof message));
    EXPECT_EQ(OrrxHelpErrorNo, 7);
    EXPECT_STREQ(orrx_help_get_error_message(), "Requested book is not available");
    EXPECT_TRUE(quiet(peer()));

    // A busy viewer gets no request; the configured text says why.
    setenv("VIEWER_BUSY", "The help viewer is busy, try again", 1);
    send("800@h", "STATUS", "BUSY printing");
    EXPECT_FALSE(orrx_help_open("Amplifier", "", &busy, message, sizeof message));
    EXPECT_EQ(busy, 1);
    EXPECT_STREQ(message, "The help viewer is busy, try again");
    expect_status_query("800@h");
    EXPECT_TRUE(quiet(peer()));
    unsetenv("VIEWER_BUSY");

    // A dead viewer is started again; the request is not sent.
    std::FILE *log = std::fopen("/tmp/zvkelvohelp.log", "w");
    if (log)
        std::fclose(log);
    send("800@h", "STATUS", "DEAD exited");
    accept_invocation("801@h");
    EXPECT_FALSE(orrx_help_open("Amplifier", "", &busy, message, sizeof message));
    EXPECT_EQ(busy, 1);
    expect_status_query("800@h");
    EXPECT_EQ(next().category, "INVOKE");
    EXPECT_TRUE(quiet(peer()));
    EXPECT_FALSE(std::filesystem::exists("/tmp/zvkelvohelp.log")); // the old viewer's log is gone
    // The next request goes to the new viewer.
    send("801@h", "STATUS", "IDLE");
    send("801@h", "DONE");
    EXPECT_TRUE(orrx_help_open("Amplifier", "", &busy, message, sizeof message));
    expect_status_query("801@h");
    EXPECT_EQ(next().payload, "Amplifier!NULL!1");

    send("801@h", "ACK");
    EXPECT_TRUE(orrx_help_get_version());
    Packet title = next();
    EXPECT_EQ(title.category, "CMD");
    EXPECT_EQ(title.payload, "TITLE");

    send("801@h", "SRVR_ERR");
    EXPECT_TRUE(orrx_help_kill());
    EXPECT_EQ(next().payload, "end_zvkelvohelp");
    EXPECT_EQ(next().category, "KILL");
    EXPECT_EQ(orrx_help_get_handle(), -1);
    EXPECT_TRUE(orrx_help_kill()); // no server known
}

TEST_F(HelpViewer, FailedStartIsHelpError0AndMessagesAreFormatted)
{
    start();
    send("zoz", "REJECT", "not installed");
    EXPECT_FALSE(orrx_help_invoke());
    EXPECT_EQ(OrrxHelpErrorNo, 0);
    EXPECT_STREQ(orrx_help_get_error_message(), "Cannot invoke ZV Kelvo Help Server");
    char *text = orrx_help_get_error_solved_message("Cannot read the file %s", std::string(600, 'a').c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "Cannot read the file " + std::string(511 - 21, 'a'));
    qcl_free(text);
}

class KeptServers : public ServerPeer {};

TEST_F(KeptServers, RunningServerIsReusedAndADeadOneStartedAgain)
{
    start();
    // The instrument server: reused while it answers, forgotten when DEAD.
    accept_invocation("900@h");
    int first = orrx_instrument_invoke();
    ASSERT_GT(first, 0);
    EXPECT_NE(next().payload.find(" zvkelvoinstrio"), std::string::npos);
    send("900@h", "STATUS", "IDLE");
    EXPECT_EQ(orrx_instrument_invoke(), first);
    EXPECT_EQ(next().category, "STATUS?");
    EXPECT_TRUE(quiet(peer()));
    send("900@h", "STATUS", "DEAD");
    accept_invocation("901@h");
    int second = orrx_instrument_invoke();
    ASSERT_GT(second, 0);
    EXPECT_EQ(next().category, "STATUS?");
    EXPECT_EQ(next().category, "INVOKE");
    const char *program = nullptr, *address = nullptr;
    ASSERT_TRUE(orrx_query_handle_address(second, &program, &address));
    EXPECT_STREQ(address, "901@h");

    // The older form: a server whose status query fails is killed and
    // started again, in the working directory given.
    accept_invocation("910@h");
    int old = orrx_instrument_invoke_old();
    ASSERT_GE(old, 0);
    next();
    send("910@h", "STATUS", "IDLE");
    EXPECT_EQ(orrx_instrument_invoke_old(), old);
    next();
    send("910@h", "STATUS", "GARBLED");
    send("910@h", "SRVR_ERR");
    accept_invocation("911@h");
    int again = orrx_instrument_invoke_old();
    ASSERT_GE(again, 0);
    EXPECT_EQ(next().category, "STATUS?");
    Packet kill = next();
    EXPECT_EQ(kill.category, "KILL");
    EXPECT_EQ(kill.destination, "910@h");
    EXPECT_EQ(next().category, "INVOKE");
    ASSERT_TRUE(orrx_query_handle_address(again, &program, &address));
    EXPECT_STREQ(address, "911@h");
    EXPECT_TRUE(quiet(peer()));
}

TEST_F(KeptServers, DatasetServerInvokedTwiceIsOneServer)
{
    start();
    reinit_dss_transport();
    accept_invocation("950@h");
    int handle = orrx_dataset_invoke();
    ASSERT_GE(handle, 0);
    Packet invoke = next();
    EXPECT_EQ(invoke.category, "INVOKE");
    EXPECT_NE(invoke.payload.find(" zvkelvodss"), std::string::npos);
    send("950@h", "STATUS", "IDLE");
    EXPECT_EQ(orrx_dataset_invoke(), handle);
    EXPECT_EQ(next().category, "STATUS?");
    EXPECT_TRUE(quiet(peer()));
    // Gone (its entry closed by the environment's notice): started again.
    send("950@h", "SRVR_ERR");
    orrx_recv_read_and_parse_message(0);
    accept_invocation("951@h");
    int again = orrx_dataset_invoke();
    ASSERT_GE(again, 0);
    EXPECT_EQ(next().category, "INVOKE");
    const char *program = nullptr, *address = nullptr;
    ASSERT_TRUE(orrx_query_handle_address(again, &program, &address));
    EXPECT_STREQ(address, "951@h");
    reinit_dss_transport();
}

TEST_F(KeptServers, DatasetServerThatNoLongerAnswersIsKilledAndStartedAgainInTheWorkingDirectory)
{
    start();
    reinit_dss_transport();
    accept_invocation("960@h");
    int handle = orrx_dataset_invoke();
    ASSERT_GE(handle, 0);
    Packet invoke = next();
    EXPECT_EQ(invoke.category, "INVOKE");
    // Started in the simulator's working directory, where it keeps the datasets.
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(invoke.payload, here + " zvkelvodss");
    // The status query fails: the old server is killed, then started again.
    send("960@h", "STATUS", "GARBLED");
    send("960@h", "SRVR_ERR");
    accept_invocation("961@h");
    int again = orrx_dataset_invoke();
    ASSERT_GE(again, 0);
    EXPECT_EQ(next().category, "STATUS?");
    Packet kill = next();
    EXPECT_EQ(kill.category, "KILL");
    EXPECT_EQ(kill.destination, "960@h");
    EXPECT_EQ(next().payload, here + " zvkelvodss");
    const char *program = nullptr, *address = nullptr;
    ASSERT_TRUE(orrx_query_handle_address(again, &program, &address));
    EXPECT_STREQ(address, "961@h");
    EXPECT_TRUE(quiet(peer()));
    reinit_dss_transport();
}

TEST_F(KeptServers, ServersByNameGoToTheirClientsAndFailedStartsSaySo)
{
    start();
    reinit_dss_transport();
    char reply[kOrrxStatusTextSize] = "stale";
    constexpr int kUntouched = 4711;
    int handle = kUntouched;

    // Status server not listed and its start refused: result 1, no handle.
    send("zoz", "QUERYP", "env env@h h 1");
    send("zoz", "REJECT", "no display");
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "status", nullptr, nullptr, 0, reply), 1);
    EXPECT_EQ(handle, kUntouched);
    EXPECT_STREQ(reply, "Unable to start status server.");
    EXPECT_EQ(next().category, "QUERYP?");
    EXPECT_EQ(next().category, "INVOKE");
    // Tried again while it never succeeded; listed now, the handle is the
    // server's and is kept: a third call sends nothing.
    send("zoz", "QUERYP", "env env@h h 1 zidadidazuz 700@h h 1");
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "zidadidazuz", nullptr, nullptr, 0, reply), 1);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(next().category, "QUERYP?");
    EXPECT_EQ(next().payload.rfind("SS_NEW_STATUS_HANDLE ", 0), 0u);
    const char *program = nullptr, *address = nullptr;
    ASSERT_TRUE(orrx_query_handle_address(handle, &program, &address));
    EXPECT_STREQ(address, "700@h");
    int status = handle;
    handle = kUntouched;
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "status", nullptr, nullptr, 0, reply), 1);
    EXPECT_EQ(handle, status);
    EXPECT_TRUE(quiet(peer()));

    // Help viewer: refused, then started, then kept.
    handle = kUntouched;
    send("zoz", "REJECT", "not installed");
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "zvkelvohelp", nullptr, nullptr, 0, reply), 1);
    EXPECT_EQ(handle, kUntouched);
    EXPECT_STREQ(reply, "Unable to start help server.");
    EXPECT_EQ(next().category, "INVOKE");
    accept_invocation("800@h");
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "help", nullptr, nullptr, 0, reply), 1);
    EXPECT_STREQ(reply, "");
    EXPECT_EQ(next().category, "INVOKE");
    EXPECT_EQ(next().payload, "Invoke");
    ASSERT_TRUE(orrx_query_handle_address(handle, &program, &address));
    EXPECT_STREQ(address, "800@h");
    int help = handle;
    handle = kUntouched;
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "help", nullptr, nullptr, 0, reply), 1);
    EXPECT_EQ(handle, help);
    EXPECT_TRUE(quiet(peer()));

    // The dataset and instrument servers through their kept handles.
    accept_invocation("950@h");
    handle = kUntouched;
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "dataset", nullptr, nullptr, 0, reply), 1);
    EXPECT_EQ(next().payload, std::filesystem::current_path().string() + " zvkelvodss");
    ASSERT_TRUE(orrx_query_handle_address(handle, &program, &address));
    EXPECT_STREQ(address, "950@h");
    accept_invocation("900@h");
    handle = kUntouched;
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "zvkelvoinstrio", nullptr, nullptr, 0, reply), 1);
    EXPECT_NE(next().payload.find(" zvkelvoinstrio"), std::string::npos);
    ASSERT_TRUE(orrx_query_handle_address(handle, &program, &address));
    EXPECT_STREQ(address, "900@h");

    // Any other name: the plain invocation in the current directory, its
    // result answered (0 when refused, the handle left alone).
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    accept_invocation("990@h");
    handle = kUntouched;
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "simplotter", nullptr, "-fast", 0, reply), 1);
    EXPECT_EQ(next().payload, std::string(here) + " simplotter -fast");
    ASSERT_TRUE(orrx_query_handle_address(handle, &program, &address));
    EXPECT_STREQ(address, "990@h");
    send("zoz", "REJECT", "no such program");
    handle = kUntouched;
    EXPECT_EQ(pseudogeneric_orrx_invoke(&handle, "nosuchprogram", nullptr, nullptr, 0, reply), 0);
    EXPECT_EQ(next().category, "INVOKE");
    EXPECT_TRUE(quiet(peer()));
    reinit_dss_transport();
}

} // namespace
