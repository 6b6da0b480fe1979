// The status window session against a stand-in environment that lists a
// status server "zidadidazuz", and the run control's status channel through it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orrx/servers.h"
#include "server_peer.h"
#include "utils/utils.h"

namespace {

const std::string kStatusAddress = "500@h";
const char kSeparator = 15;

std::vector<std::string> fields(const std::string &text, char separator)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, separator))
        out.push_back(field);
    if (!text.empty() && text.back() == separator)
        out.push_back("");
    return out;
}

class StatusWindow : public ServerPeer {
protected:
    // The environment lists the status server among its processes.
    int open_listed_session()
    {
        send("zoz", "QUERYP", "env env@h h 1 zidadidazuz " + kStatusAddress + " h 1");
        int session = orrx_open_status_session(-1);
        Packet query = next();
        EXPECT_EQ(query.category, "QUERYP?");
        return session;
    }
    // The next request to the status server, checked for its address.
    std::string request()
    {
        Packet p = next();
        EXPECT_EQ(p.destination, kStatusAddress);
        EXPECT_EQ(p.category, "DATA");
        return p.payload;
    }
};

TEST_F(StatusWindow, SessionsOfOneProcessGetDifferentNumbers)
{
    start();
    int first = open_listed_session();
    ASSERT_GT(first, 0);
    EXPECT_EQ(request(), "SS_NEW_STATUS_HANDLE " + std::to_string(first));
    EXPECT_EQ(orrx_status_get_current_sesshdl(), OrrxStatusHandle);
    // The second session finds the server by name without asking again; the
    // same seed gives the same number, which the scan moves on by one.
    int second = orrx_open_status_session(-1);
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(request(), "SS_NEW_STATUS_HANDLE " + std::to_string(second));
    int third = orrx_open_status_session(-1);
    EXPECT_EQ(third, first + 2);
    request();

    // The list holds 200 numbers: the 201st session is refused, not written
    // past the list.
    for (int i = 3; i < kOrrxStatusSessionCount; ++i) {
        ASSERT_GT(orrx_open_status_session(-1), 0) << i;
        request();
    }
    EXPECT_EQ(orrx_open_status_session(-1), 0);
    EXPECT_EQ(OrrxStatusErrorNo, 4);
    EXPECT_NE(std::string(orrx_status_get_error_message()).find("200 status sessions"), std::string::npos);
    EXPECT_TRUE(quiet(peer()));
}

TEST_F(StatusWindow, DisplayRequestsCarryTheirFieldsInOrder)
{
    start();
    int session = open_listed_session();
    request();
    struct Case {
        int kind;
        const char *word;
    } cases[] = {{0, "DISPLAY_WARNING__DE"}, {1, "DISPLAY_PROGRESS_DE"}, {2, "DISPLAY_INFO_DE"},
                 {7, "DISPLAY_PROGRESS_DE"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(orrx_status_display_de(session, c.kind, "lab", 12, "item", "the text", 0, 0, "design", nullptr));
        std::string payload = request();
        std::string head = std::string(c.word) + " ";
        ASSERT_EQ(payload.substr(0, head.size()), head);
        std::vector<std::string> parts = fields(payload.substr(head.size()), kSeparator);
        std::vector<std::string> expected = {"lab", "12", "item", "the text", std::to_string(session), "design", ""};
        EXPECT_EQ(parts, expected);
    }

    // The plain display: "**NULL**" for a missing label, text lengths before texts.
    ASSERT_TRUE(orrx_status_display(1, "", -1, "first text", nullptr));
    EXPECT_EQ(request(), "DISPLAY_PROGRESS **NULL** -1 10 first text 0 ");
    ASSERT_TRUE(orrx_status_display(0, "L", 3, "a", "bc"));
    EXPECT_EQ(request(), "DISPLAY_WARNING L 3 1 a 2 bc");
    EXPECT_FALSE(orrx_status_display(1, "", -1, nullptr, ""));
    EXPECT_EQ(OrrxStatusErrorNo, 4);
    EXPECT_STREQ(orrx_status_get_error_message(), "bad arguments to orrx_status_display");

    // Session, window and clear requests.
    ASSERT_TRUE(orrx_status_clear());
    EXPECT_EQ(request(), "CLEAR");
    ASSERT_TRUE(orrx_status_clear_de(session));
    EXPECT_EQ(request(), "CLEAR " + std::to_string(session));
    ASSERT_TRUE(orrx_status_show_session(4));
    EXPECT_EQ(request(), "SS_SHOW_SESSION 4");
    ASSERT_TRUE(orrx_status_close_session(4));
    EXPECT_EQ(request(), "SS_CLOSE_SESSION 4");
    ASSERT_TRUE(orrx_status_map_to_front(1));
    EXPECT_EQ(request(), "MAP_TO_FRONT_ON");
    ASSERT_TRUE(orrx_status_kill());
    EXPECT_EQ(request(), "UNMAP_WIN");

    // A text longer than the 5,800 bytes of a display buffer still goes whole.
    std::string longText(20000, 'x');
    ASSERT_TRUE(orrx_status_display_de(session, 2, nullptr, -1, nullptr, longText.c_str(), 0, 0, nullptr, nullptr));
    EXPECT_NE(request().find(longText), std::string::npos);

    // SYNC is a command answered by DONE.
    send(kStatusAddress, "ACK");
    send(kStatusAddress, "DONE");
    EXPECT_TRUE(orrx_status_sync());
    Packet sync = next();
    EXPECT_EQ(sync.category, "CMD");
    EXPECT_EQ(sync.payload, "SYNC");
}

TEST_F(StatusWindow, SimulatorMessagesFrameTheRunWithItsDate)
{
    start();
    open_listed_session();
    request();
    std::time_t now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%b %d, %Y", std::localtime(&now));
    ASSERT_TRUE(orrx_status_simulator_message("ZVKELVOSIM", 0));
    EXPECT_EQ(request(), "DISPLAY_PROGRESS **NULL** -1 1   1  ");
    std::string begin = request();
    std::string prefix = "DISPLAY_PROGRESS **NULL** -1 28 Begin ZVKELVOSIM simulation. ";
    ASSERT_EQ(begin.substr(0, prefix.size()), prefix);
    // "Date = <date> : Time = hh:mm:ss" with its length in front.
    std::string when = "Date = " + std::string(date) + " : Time = ";
    std::string rest = begin.substr(prefix.size());
    EXPECT_EQ(rest.substr(0, rest.find(' ')), std::to_string(when.size() + 8));
    EXPECT_EQ(rest.substr(rest.find(' ') + 1, when.size()), when);
    ASSERT_TRUE(orrx_status_simulator_message("ZVKELVOSIM", 1));
    EXPECT_NE(request().find("End ZVKELVOSIM simulation. "), std::string::npos);
    EXPECT_EQ(request(), "DISPLAY_PROGRESS **NULL** -1 1   1  ");

    struct Refused {
        const char *name;
        int end, error;
        const char *text;
    } refused[] = {{"", 0, 6, "Empty simulator name"},
                   {nullptr, 1, 6, "Empty simulator name"},
                   {"sim", 2, 7, "The begin/end flag must be 0 or 1"}};
    for (const Refused &r : refused) {
        EXPECT_FALSE(orrx_status_simulator_message(r.name, r.end));
        EXPECT_EQ(OrrxStatusErrorNo, r.error);
        EXPECT_STREQ(orrx_status_get_error_message(), r.text);
    }
    EXPECT_TRUE(quiet(peer()));
}

TEST_F(StatusWindow, RetrieveAnswersAndTheBootErrorThatStopsEmptyDisplays)
{
    start();
    open_listed_session();
    request();
    char value[8];
    // A value longer than the caller's buffer is cut to it.
    send(kStatusAddress, "DATA", "1abcdefghij");
    ASSERT_TRUE(orrx_status_retrieve("title", sizeof value, value));
    EXPECT_EQ(request(), "RETRIEVE title 8");
    EXPECT_STREQ(value, "abcdefg");

    EXPECT_FALSE(orrx_status_retrieve("", 5, value));
    EXPECT_EQ(OrrxStatusErrorNo, 4);
    EXPECT_STREQ(orrx_status_get_error_message(), "<orrx_status_retrieve> wrong argument:  5");
    EXPECT_FALSE(orrx_status_retrieve("x", 0, value));
    EXPECT_STREQ(orrx_status_get_error_message(), "<orrx_status_retrieve> wrong argument: x 0");

    send(kStatusAddress, "DATA", "0no such item");
    EXPECT_FALSE(orrx_status_retrieve("item", sizeof value, value));
    request();
    EXPECT_EQ(OrrxStatusErrorNo, 4);
    EXPECT_STREQ(orrx_status_get_error_message(), "no such item");

    // A DATA from another process is not taken as the reply: the server's
    // own reply counts.
    send("stranger@h", "DATA", "1forged");
    send(kStatusAddress, "DATA", "0**BOOT_ERROR** display :9 refused");
    EXPECT_FALSE(orrx_status_retrieve("item", sizeof value, value));
    request();
    EXPECT_EQ(OrrxStatusErrorNo, 3);
    EXPECT_EQ(OrrxStatusServerFailBoot, 1);
    EXPECT_STREQ(orrx_status_get_error_message(), "**BOOT_ERROR** display :9 refused");

    // After the boot failure: empty displays, retrieves and the simulator
    // messages fail with error 3; a display with text still goes.
    EXPECT_FALSE(orrx_status_display(1, "label", 2, nullptr, nullptr));
    EXPECT_EQ(OrrxStatusErrorNo, 3);
    EXPECT_FALSE(orrx_status_retrieve("title", 8, value));
    EXPECT_EQ(OrrxStatusErrorNo, 3);
    EXPECT_FALSE(orrx_status_simulator_message("sim", 0));
    EXPECT_EQ(OrrxStatusErrorNo, 3);
    EXPECT_TRUE(quiet(peer()));
    EXPECT_TRUE(orrx_status_display(1, "label", 2, "still shown", nullptr));
    EXPECT_NE(request().find("still shown"), std::string::npos);
}

TEST_F(StatusWindow, UnlistedServerIsStartedAndAFailedStartIsError1)
{
    start();
    send("zoz", "QUERYP", "env env@h h 1");
    accept_invocation("600@h");
    int session = orrx_open_status_session(-1);
    ASSERT_GT(session, 0);
    EXPECT_EQ(next().category, "QUERYP?");
    Packet invoke = next();
    EXPECT_EQ(invoke.category, "INVOKE");
    EXPECT_NE(invoke.payload.find(" zidadidazuz"), std::string::npos);
    Packet announce = next();
    EXPECT_EQ(announce.destination, "600@h");
    EXPECT_EQ(announce.payload, "SS_NEW_STATUS_HANDLE " + std::to_string(session));

    reinit_orrx();
    start();
    send("zoz", "QUERYP", "env env@h h 1");
    send("zoz", "REJECT", "no display");
    EXPECT_EQ(orrx_open_status_session(-1), 0);
    EXPECT_EQ(OrrxStatusErrorNo, 1);
    EXPECT_EQ(OrrxStatusHandle, -1);
    EXPECT_STREQ(orrx_status_get_error_message(), orrx_get_error_message(ORRX_E_INVOKE_FAILED));
}

// The run control's status channel in server mode: the first text opens a
// session, and each message of the run leaves as one display request; with no
// status server the run goes on and the text reaches the status file.
class StatusChannel : public StatusWindow {
protected:
    std::filesystem::path previous, scratch;
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        scratch = std::filesystem::path(testing::TempDir()) / ("status_channel_" + std::to_string(getpid()));
        std::filesystem::create_directories(scratch);
        std::filesystem::current_path(scratch);
        reinit_status();
        status_set_connector(orrx_status_connect_channel);
        status_set_sender(orrx_status_send_channel);
        enable_status(3); // status window and status file
    }
    void TearDown() override
    {
        reinit_status();
        status_set_connector(nullptr);
        status_set_sender(nullptr);
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(scratch);
        StatusWindow::TearDown();
    }
    std::string status_file()
    {
        close_status_file();
        std::ifstream in("orrery.status");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

TEST_F(StatusChannel, EachMessageOfTheRunIsOneDisplayRequest)
{
    start();
    send("zoz", "QUERYP", "env env@h h 1 zidadidazuz " + kStatusAddress + " h 1");
    status_display(3, "top", "R1", "R", "Warning: R1 is negative\n", 0);
    EXPECT_EQ(next().category, "QUERYP?");
    std::string opened = request();
    ASSERT_EQ(opened.rfind("SS_NEW_STATUS_HANDLE ", 0), 0u);
    std::string session = opened.substr(std::strlen("SS_NEW_STATUS_HANDLE "));
    // A warning leaves at once, with its design and instance as the contexts
    // and the parameter as the item.
    std::string warning = request();
    ASSERT_EQ(warning.rfind("DISPLAY_WARNING__DE ", 0), 0u);
    std::vector<std::string> expected = {"", "-1", "R", "Warning: R1 is negative", session, "top", "R1"};
    EXPECT_EQ(fields(warning.substr(std::strlen("DISPLAY_WARNING__DE ")), kSeparator), expected);

    // Informational lines are joined into one message, its lines separated
    // by 0x0E; the progress line is information for the window.
    status_printf("DC analysis\ndone\n");
    status_flush_message();
    std::string info = request();
    ASSERT_EQ(info.rfind("DISPLAY_PROGRESS_DE ", 0), 0u);
    EXPECT_EQ(fields(info.substr(std::strlen("DISPLAY_PROGRESS_DE ")), kSeparator)[3], "DC analysis\x0e" "done");
    UpdateStatusForced("DC sweep 3 of 10");
    std::string progress = request();
    ASSERT_EQ(progress.rfind("DISPLAY_INFO_DE ", 0), 0u);
    EXPECT_EQ(fields(progress.substr(std::strlen("DISPLAY_INFO_DE ")), kSeparator)[3], "DC sweep 3 of 10");
    EXPECT_TRUE(quiet(peer()));
    EXPECT_EQ(status_file(), "Warning: R1 is negative\n\nDC analysis\ndone\n");
}

TEST_F(StatusChannel, WithoutAStatusServerTheTextGoesToTheStatusFile)
{
    start();
    send("zoz", "QUERYP", "env env@h h 1");
    status_display(3, nullptr, nullptr, nullptr, "Warning: first\n", 1);
    status_printf("later text\n");
    status_flush_message();
    // The environment is asked once; the run starts no status server.
    EXPECT_EQ(next().category, "QUERYP?");
    EXPECT_TRUE(quiet(peer()));
    EXPECT_EQ(status_file(), "Warning: first\n\nlater text\n");
    // A status channel given by the environment (-Z) without a listed server:
    // asked once, and the messages go nowhere without further exchanges.
    reinit_status();
    reinit_orrx();
    start();
    enable_status(3);
    ss_set_channel(77);
    send("zoz", "QUERYP", "env env@h h 1");
    status_display(3, nullptr, nullptr, nullptr, "Warning: second\n", 1);
    status_display(3, nullptr, nullptr, nullptr, "Warning: third\n", 1);
    EXPECT_EQ(next().category, "QUERYP?");
    EXPECT_TRUE(quiet(peer()));
    EXPECT_EQ(status_file(), "Warning: second\n\nWarning: third\n\n");
}

} // namespace
