/*
 * Checks where status text goes and how it is packed into messages for the status window. A
 * recording sender, a stopped clock and scripted connectors replace the real ones, so the messages
 * can be read from a vector. The status state is global to the process, so tests reset it with
 * reinit_status and put the hooks back to null before the next one runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/utils.h"

namespace {

struct Sent {
    int kind;
    std::string text;
    int handle = 0;
};
std::vector<Sent> sent;

// Stands in for the real sender: it keeps the handle, kind and text, drops the three remaining
// strings and reports success with 1.
int record_send(int handle, int kind, const char *text, const char *, const char *, const char *)
{
    sent.push_back({kind, text, handle});
    return 1;
}

// Never advanced, so all text of a test falls within the same second.
time_t frozen = 5000;
time_t frozen_clock() { return frozen; }

// Status output towards the design environment's status window.
class StatusWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reinit_status();
        sent.clear();
        status_clock = frozen_clock;
        status_set_sender(record_send);
        enable_status(2); // status window only
        // With a channel already set, no connector is needed for the first send.
        ss_set_channel(3);
        // The first informational text opens the throttle and leaves at once;
        // within the same second the throttle stays closed.
        status_puts("start\n");
        // Drops the "start" message, so tests count only their own.
        sent.clear();
    }
    void TearDown() override
    {
        reinit_status();
        status_set_sender(nullptr);
        status_clock = nullptr;
    }
};

TEST_F(StatusWindowTest, InformationalTextIsJoinedIntoOneMessage)
{
    status_puts("a\nb");
    status_puts("c\n");
    EXPECT_TRUE(sent.empty());
    status_flush_message();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, 1);
    // The inner newline travels as byte 0x0e and the final one is dropped. The literal is split
    // because b and c are hex digits and would otherwise be taken into the escape.
    EXPECT_EQ(sent[0].text, "a\x0e" "bc");
}

TEST_F(StatusWindowTest, WarningsLeaveAtOnceAfterQueuedText)
{
    status_puts("info\n");
    status_display(3, nullptr, nullptr, nullptr, "\n\nWarning text\n", 0);
    // The queued text is pushed out first, which keeps the order in which the two were written.
    // The newlines around the warning are stripped.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].kind, 1);
    EXPECT_EQ(sent[0].text, "info");
    EXPECT_EQ(sent[1].kind, 0);
    EXPECT_EQ(sent[1].text, "Warning text");
}

TEST_F(StatusWindowTest, OversizedTextIsNotShown)
{
    std::string huge(6000, 'x');
    status_puts(huge.c_str());
    status_flush_message();
    EXPECT_TRUE(sent.empty());
}

TEST(StatusOutput, StandardOutputIgnoresTheElementNames)
{
    reinit_status();
    ::testing::internal::CaptureStdout();
    status_display(3, "design", "R1", "R", "plain text\n", 1);
    status_printf("%s=%d\n", "n", 3);
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "plain text\nn=3\n");
    EXPECT_EQ(StatusWidth(), 44);
}

TEST(StatusOutput, DestinationModes)
{
    struct Case {
        int mode, destination;
    } cases[] = {{1, 2}, {2, 4}, {3, 5}, {0, 1}, {7, 1}};
    // Modes 0 and 7 are outside 1 to 3, and both fall back to destination 1.
    for (const Case &c : cases) {
        enable_status(c.mode);
        EXPECT_EQ(StatusDestination, c.destination) << c.mode;
    }
    reinit_status();
}

int connects = 0;
int connect_to_nine(int *handle)
{
    ++connects;
    *handle = 9;
    return 1;
}
int unreachable(int *)
{
    ++connects;
    return 0;
}

// Without a channel from the command line, the first send opens the
// connection; an unreachable server is tried once and then left alone.
TEST(StatusOutput, FirstSendOpensTheConnection)
{
    struct Case {
        StatusConnector connector;
        size_t messages;
    } cases[] = {{connect_to_nine, 2}, {unreachable, 0}};
    for (const Case &c : cases) {
        reinit_status();
        sent.clear();
        connects = 0;
        status_clock = frozen_clock;
        status_set_sender(record_send);
        status_set_connector(c.connector);
        enable_status(2);
        status_display(3, nullptr, nullptr, nullptr, "first\n", 1);
        UpdateStatusForced("progress");
        // Two sends but one attempt, whether it succeeded or failed.
        EXPECT_EQ(connects, 1);
        ASSERT_EQ(sent.size(), c.messages);
        for (const Sent &s : sent)
            EXPECT_EQ(s.handle, 9);
        status_set_connector(nullptr);
    }
    reinit_status();
    status_set_sender(nullptr);
    status_clock = nullptr;
}

} // namespace
