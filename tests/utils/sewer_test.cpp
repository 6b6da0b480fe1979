/*
 * Exercises text streams that sit either on a memory buffer or on a C FILE, behind one set of
 * calls. In these tests sewer_open takes mode 1 to read a given text and mode 2 to write into a
 * buffer that grows, while sewer_fopen and sewer_open_fp work on files. A written memory stream
 * can be turned round with sewer_reopen_for_reading and emptied again with
 * sewer_reopen_for_writing. Each test opens its own streams, so the tests do not depend on their
 * order.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "utils/sewer.h"

TEST(Sewer, WritingBeyondTheFirstBlockGrowsOnceAndStaysTerminated)
{
    Sewer *s = sewer_open(2, nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    std::string data(40000, 'r');
    // A last byte unlike the rest shows whether the tail survived the growth.
    data[39999] = 'z';
    EXPECT_EQ(sewer_write(s, data.data(), 40000), 40000);
    EXPECT_EQ(sewer_length(s), 40000);
    EXPECT_EQ(sewer_buffer(s)[39999], 'z');
    // Index 40000 is one past the data: the terminator is stored but not counted in the length.
    EXPECT_EQ(sewer_buffer(s)[40000], 0);
    EXPECT_EQ(sewer_is_memory(s), -1);
    EXPECT_EQ(sewer_fclose(s), 0);
}

// A written text of a netlist's size is wiped and its pages go back to the
// system when it is closed: none of the 64 pages past its first 64 KiB is
// resident afterwards (every one was while the text was open).
TEST(Sewer, ClosingALargeTextGivesItsPagesBack)
{
    Sewer *s = sewer_open(2, nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    std::string line(999, 'n');
    line += '\n';
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(sewer_write(s, line.data(), 1000), 1000);
    ASSERT_EQ(sewer_length(s), 1000000);
    long page = sysconf(_SC_PAGESIZE);
    // Rounds up to a page start, as mincore requires. With 4096-byte pages the 64 pages end at
    // most 65536 + 4095 + 262144 = 331775 bytes into the text, well inside its 1000000. The
    // address is kept as an integer because the buffer is gone after the close.
    uintptr_t first = (reinterpret_cast<uintptr_t>(sewer_buffer(s)) + 65536 + page - 1) & ~static_cast<uintptr_t>(page - 1);
    // Only the low bit of each mincore byte means resident. A failed call gives -1, which matches
    // neither expected count.
    auto count_resident = [&] {
        unsigned char resident[64] = {};
        if (mincore(reinterpret_cast<void *>(first), 64 * page, resident) != 0)
            return -1;
        int n = 0;
        for (unsigned char r : resident)
            n += r & 1;
        return n;
    };
    EXPECT_EQ(count_resident(), 64);
    EXPECT_EQ(sewer_fclose(s), 0);
    // Zero also requires the range to be still mapped, since mincore fails on unmapped addresses.
    EXPECT_EQ(count_resident(), 0);
}

TEST(Sewer, FgetsStopsAtSizeAndAfterNewline)
{
    const char *letters = "abcdefg";
    Sewer *s = sewer_open(1, letters, nullptr, 7);
    char line[16];
    // Size 5 leaves room for four characters and the terminator, so seven letters come as "abcd"
    // and "efg", then null.
    ASSERT_NE(sewer_fgets(line, 5, s), nullptr);
    EXPECT_STREQ(line, "abcd");
    ASSERT_NE(sewer_fgets(line, 5, s), nullptr);
    EXPECT_STREQ(line, "efg");
    EXPECT_EQ(sewer_fgets(line, 5, s), nullptr);
    sewer_fclose(s);

    // Lines end after their newline, a size of one reads nothing, and a last
    // line without a newline comes whole.
    const char *lines = "ab\n\ncd";
    s = sewer_open(1, lines, nullptr, 6);
    // A size of one still succeeds and consumes nothing: the next call starts at "ab".
    ASSERT_NE(sewer_fgets(line, 1, s), nullptr);
    EXPECT_STREQ(line, "");
    ASSERT_NE(sewer_fgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "ab\n");
    ASSERT_NE(sewer_fgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "\n");
    ASSERT_NE(sewer_fgets(line, 3, s), nullptr);
    EXPECT_STREQ(line, "cd");
    EXPECT_EQ(sewer_fgets(line, sizeof line, s), nullptr);
    sewer_fclose(s);
}

TEST(Sewer, ReopenForReadingReadsWhatWasWritten)
{
    Sewer *s = sewer_open(2, nullptr, nullptr, 0);
    EXPECT_EQ(sewer_fputc('x', s), 'x');
    EXPECT_EQ(sewer_fputs("\n", s), 1);
    EXPECT_EQ(sewer_fprintf(s, "%c", 'y'), 1);
    sewer_reopen_for_reading(s);
    char line[16];
    EXPECT_EQ(sewer_feof(s), 0);
    ASSERT_NE(sewer_fgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "x\n");
    ASSERT_NE(sewer_fgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "y");
    // Taking the last byte is enough to report the end; no failed read has to come first.
    EXPECT_EQ(sewer_feof(s), -1);

    // Writing again starts from an empty buffer.
    sewer_reopen_for_writing(s);
    EXPECT_EQ(sewer_length(s), 0);
    sewer_fputs("new", s);
    EXPECT_STREQ(sewer_buffer(s), "new");
    sewer_fclose(s);
}

TEST(Sewer, NegativeLengthReadsUpToTheTerminator)
{
    char text[] = "one\0two";
    Sewer *s = sewer_open(1, text, nullptr, -1);
    // The array goes on with "two", but a negative length is measured to the first zero byte,
    // giving 3.
    EXPECT_EQ(sewer_length(s), 3);
    char line[16];
    ASSERT_NE(sewer_fgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "one");
    EXPECT_EQ(sewer_fgets(line, sizeof line, s), nullptr);
    sewer_fclose(s);
}

TEST(Sewer, FprintfKeepsTextLongerThanItsFormatBlock)
{
    Sewer *s = sewer_open(2, nullptr, nullptr, 0);
    std::string word(45000, 'q');
    // 45000 letters and two brackets make 45002, so the closing bracket is at index 45001.
    EXPECT_EQ(sewer_fprintf(s, "<%s>", word.c_str()), 45002);
    EXPECT_EQ(sewer_length(s), 45002);
    EXPECT_EQ(sewer_buffer(s)[45001], '>');
    sewer_fclose(s);
}

TEST(Sewer, FileStreamsRoundTripAndBorrowedFilesStayOpen)
{
    std::string path = std::string("sewer_file.txt");
    Sewer *out = sewer_fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(sewer_is_memory(out), 0);
    // A file stream has no text in memory to show, hence length -1 and a null buffer.
    EXPECT_EQ(sewer_length(out), -1);
    EXPECT_EQ(sewer_buffer(out), nullptr);
    sewer_fprintf(out, "R1 %d %d\n", 1, 0);
    EXPECT_EQ(sewer_fclose(out), 0);

    FILE *fp = std::fopen(path.c_str(), "r");
    Sewer *in = sewer_open_fp(fp, 1);
    char line[32];
    ASSERT_NE(sewer_fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "R1 1 0\n");
    EXPECT_EQ(sewer_fgets(line, sizeof line, in), nullptr);
    EXPECT_NE(sewer_feof(in), 0);
    sewer_fclose(in);
    // The borrowed stream is still ours to close.
    EXPECT_EQ(std::fclose(fp), 0);
    std::remove(path.c_str());

    EXPECT_EQ(sewer_fopen("/nonexistent/dir/file", "r"), nullptr);
}

TEST(Sewer, NullStreamsAnswerQuietly)
{
    EXPECT_EQ(sewer_write(nullptr, "a", 1), -1);
    EXPECT_EQ(sewer_fputs("a", nullptr), 0);
    EXPECT_EQ(sewer_feof(nullptr), -1);
    EXPECT_EQ(sewer_length(nullptr), -1);
}

TEST(SewerDeathTest, WrongModeAborts)
{
    // The statement runs in a child process, so the abort does not end the suite. The empty
    // pattern accepts whatever the child prints.
    EXPECT_DEATH(
        {
            Sewer *s = sewer_open(2, nullptr, nullptr, 0);
            char line[8];
            sewer_fgets(line, sizeof line, s);
        },
        "");
    EXPECT_DEATH(sewer_open(7, nullptr, nullptr, 0), "");
}
