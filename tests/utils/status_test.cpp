#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/utils.h"

namespace {

struct Sent {
    int kind;
    std::string text;
};
std::vector<Sent> sent;

int record_send(int, int kind, const char *text, const char *, const char *, const char *)
{
    sent.push_back({kind, text});
    return 1;
}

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
        ss_set_channel(3);
        // The first informational text opens the throttle and leaves at once;
        // within the same second the throttle stays closed.
        status_puts("start\n");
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
    EXPECT_EQ(sent[0].text, "a\x0e" "bc");
}

TEST_F(StatusWindowTest, WarningsLeaveAtOnceAfterQueuedText)
{
    status_puts("info\n");
    status_display(3, nullptr, nullptr, nullptr, "\n\nWarning text\n", 0);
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
    for (const Case &c : cases) {
        enable_status(c.mode);
        EXPECT_EQ(StatusDestination, c.destination) << c.mode;
    }
    reinit_status();
}

} // namespace
