/*
 * Exercises the growable text buffer, checking how appending enlarges it and how cutting
 * characters from its end treats counts out of range.
 */
#include <gtest/gtest.h>

#include <string>

#include "parser/bytestring.h"

TEST(ByteString, GrowsByItsCapacityOrByTheRequest)
{
    bs *buffer = bs_init();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->capacity, 20);
    EXPECT_EQ(bs_cat(buffer, std::string(19, 'a').c_str()), 1);
    EXPECT_EQ(buffer->capacity, 20);
    // Nineteen characters and the terminator fill the 20 bytes exactly, so one more character adds
    // another 20.
    EXPECT_EQ(bs_cat(buffer, "b"), 1);
    EXPECT_EQ(buffer->capacity, 40);
    EXPECT_EQ(buffer->length, 20);
    EXPECT_EQ(std::string(buffer->data), std::string(19, 'a') + "b");

    bs_clear(buffer);
    EXPECT_EQ(buffer->length, 0);
    EXPECT_STREQ(buffer->data, "");
    bs_free(buffer);

    buffer = bs_init();
    EXPECT_EQ(bs_catn(buffer, std::string(100, 'c').c_str(), 100), 1);
    // A request larger than the current capacity is added to it instead: 20 + 100 = 120.
    EXPECT_EQ(buffer->capacity, 120);
    EXPECT_EQ(bs_grow(buffer, 5), 1);
    EXPECT_EQ(buffer->length, 105);
    bs_free(buffer);
    EXPECT_EQ(bs_clear(nullptr), nullptr);
}

TEST(ByteString, TruncateChecksItsRange)
{
    bs *buffer = bs_init();
    bs_cat(buffer, "node");
    EXPECT_EQ(bs_truncate(buffer, 5), 0);
    EXPECT_STREQ(buffer->data, "node");
    EXPECT_EQ(bs_truncate(buffer, -1), 0);
    // The count is what to remove, not what to keep: "node" becomes "no", then empty.
    EXPECT_EQ(bs_truncate(buffer, 2), 1);
    EXPECT_STREQ(buffer->data, "no");
    EXPECT_EQ(bs_truncate(buffer, 2), 1);
    EXPECT_STREQ(buffer->data, "");
    EXPECT_EQ(buffer->length, 0);
    bs_free(buffer);
}
