// The packet format: framing byte for byte, category words and error texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "orrx/orrx.h"
#include "qcl/qcl.h"

namespace {

std::string framed(const char *destination, const char *source, int category, const char *payload, int length)
{
    char *packet = nullptr;
    int total = 0;
    if (!orrx_util_frame_packet(&packet, &total, destination, source, category, payload, length))
        return "";
    std::string bytes(packet, (size_t)total);
    qcl_free(packet);
    return bytes;
}

TEST(PacketFormat, FramingCountsPaddingAndPayloadForms)
{
    struct Case {
        const char *payload;
        int length;
        std::string expected;
    };
    // "zoz 123456789 STATUS?" is 21 bytes; 6 + 21 = 27 pads to 28, N = 22.
    // With payload "ab": 24 bytes, 6 + 24 = 30 pads to 32, N = 26.
    // With payload "abcd": 26 bytes, 6 + 26 = 32 needs no padding.
    // A pointer to an empty text is no payload: no third blank.
    const Case cases[] = {
        {nullptr, 0, std::string("000022zoz 123456789 STATUS?") + '\0'},
        {"ab", 0, std::string("000026zoz 123456789 STATUS? ab") + std::string(2, '\0')},
        {"abcd", 0, "000026zoz 123456789 STATUS? abcd"},
        {"", 0, std::string("000022zoz 123456789 STATUS?") + '\0'},
        {"abcdef", 3, std::string("000026zoz 123456789 STATUS? abc") + '\0'},
    };
    for (const Case &c : cases)
        EXPECT_EQ(framed("zoz", "123456789", ORRX_STATUS_Q, c.payload, c.length), c.expected)
            << (c.payload ? c.payload : "(none)");
}

TEST(PacketFormat, LargestPacketAndOneBeyond)
{
    // Header "a b DATA " is 9 bytes; 6 + 9 + payload must stay within 999,487,
    // and the whole packet is a multiple of 4, so 999,484 is the largest.
    std::string payload(999484 - 6 - 9, 'x');
    std::string packet = framed("a", "b", ORRX_DATA, payload.c_str(), (int)payload.size());
    EXPECT_EQ(packet.size(), 999484u);
    EXPECT_EQ(packet.substr(0, 6), "999478");
    payload.append(4, 'x'); // 999,488 bytes in all
    OrrxErrorNo = 0;
    EXPECT_EQ(framed("a", "b", ORRX_DATA, payload.c_str(), (int)payload.size()), "");
    EXPECT_EQ(OrrxErrorNo, ORRX_E_MSG_TOO_LONG);
}

TEST(PacketFormat, CategoryWordsBothWays)
{
    struct Case {
        const char *word;
        int code;
    } cases[] = {{"STATUS?", 1}, {"KILL", 3}, {"CMD", 7}, {"SRVR_ERR", 13}, {"QUERYP?", 37},
                 {"END_ACKSENT", 53}, {"FTELL", 57}};
    for (const Case &c : cases) {
        int code = -1;
        EXPECT_TRUE(orrx_util_category_to_int(c.word, &code)) << c.word;
        EXPECT_EQ(code, c.code) << c.word;
        char buffer[16];
        EXPECT_TRUE(orrx_int_to_category(c.code, buffer));
        EXPECT_STREQ(buffer, c.word);
    }
    for (const char *bad : {"NONE", "cmd", "CMD ", ""}) {
        OrrxErrorNo = 0;
        int code = -1;
        EXPECT_FALSE(orrx_util_category_to_int(bad, &code)) << bad;
        EXPECT_EQ(OrrxErrorNo, ORRX_E_CATEGORY);
    }
    char buffer[16];
    EXPECT_FALSE(orrx_int_to_category(0, buffer));
    EXPECT_FALSE(orrx_int_to_category(58, buffer));
}

TEST(PacketFormat, ErrorTextsAndStatusWords)
{
    EXPECT_STREQ(orrx_get_error_message(0), "No error.");
    EXPECT_STREQ(orrx_get_error_message(43), "Daemon is either dead or has closed all it's sockets.");
    EXPECT_STREQ(orrx_get_error_message(49), "Buffer size may not be negative ");
    EXPECT_STREQ(orrx_get_error_message(74), "Can't perform a remote ftell");
    EXPECT_STREQ(orrx_get_error_message(75), "Unable to allocate a new orrx handle");
    int code = 9;
    EXPECT_TRUE(orrx_util_status_string_to_code("BUSY", &code));
    EXPECT_EQ(code, 1);
    EXPECT_FALSE(orrx_util_status_string_to_code("READY", &code));
    EXPECT_EQ(code, 1);
}

TEST(PacketFormat, TextSlotsAndArgumentCompression)
{
    char *slot = nullptr;
    EXPECT_TRUE(orrx_util_strcpy(&slot, "abc"));
    char *first = slot;
    EXPECT_TRUE(orrx_util_strcpy(&slot, "abc"));
    EXPECT_EQ(slot, first); // an equal text keeps the copy
    EXPECT_TRUE(orrx_util_strcpy(&slot, ""));
    EXPECT_EQ(slot, nullptr);

    char a[] = "prog", b[] = "-zoz_sleep", c[] = "3", d[] = "net";
    char *argv[] = {a, b, c, d, nullptr};
    int argc = 4;
    orrx_util_compress_args(argv, 1, &argc, 2);
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "net");
    EXPECT_EQ(argv[2], nullptr);
}

} // namespace
