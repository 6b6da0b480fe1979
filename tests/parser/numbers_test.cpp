/*
 * Checks the number helpers: the factor a scale word stands for, and the int value of hexadecimal,
 * octal and binary literals.
 */
#include <gtest/gtest.h>

#include <string>

#include "parser/numbers.h"

TEST(ScaleFactor, WordsUnitsAndPrefixes)
{
    // A factor of 0 means the word is no scale: P alone gives 0 although PHz gives 1e15. The word
    // meg is read by its first letter, so it gives 1e-3 and not 1e6.
    struct Case {
        const char *word;
        double factor;
    } cases[] = {
        {"GHz", 1e9},    {"mil", 2.54e-5},  {"mils", 2.54e-5}, {"mm", 1e-3},   // prefix rule, not a table word
        {"cm", 0.01},    {"in", 0.0254},    {"ft", 0.3048},    {"mi", 1609.344}, {"nmi", 1852},
        {"dB", 1},       {"Ohm", 1},        {"sec", 1},        {"Hz", 1},      {"meters", 1},
        {"PHz", 1e15},   {"P", 0},          {"s", 0},          {"meg", 1e-3},  {"mA", 1e-3},
        {"Gohm", 1e9},   {"nH", 1e-9},      {"K", 1e3},        {"k", 1e3},     {"M", 1e6},
        {"T", 1e12},     {"a", 1e-18},      {"f", 1e-15},      {"p", 1e-12},   {"u", 1e-6},
        {"_", 1},        {"x", 0},          {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(convert_scale_factor(c.word), c.factor) << c.word;
}

TEST(IntegerLiterals, HexOctalAndBinary)
{
    EXPECT_EQ(convert_hex("0x000000FF"), 255);
    EXPECT_EQ(convert_hex("0Xff"), 255);
    EXPECT_EQ(convert_hex("0h1a"), 26);
    // Nine digits do not fit 32 bits. The -1 returned for that is also the value of 0xFFFFFFFF, so
    // the result alone does not tell the two apart.
    EXPECT_EQ(convert_hex("0x123456789"), -1);
    EXPECT_EQ(convert_hex("0xFFFFFFFF"), -1); // 32 bits read as a signed integer
    // Written as a subtraction because 2147483648 does not fit an int.
    EXPECT_EQ(convert_hex("0x80000000"), -2147483647 - 1);
    EXPECT_EQ(convert_octal("017"), 15);
    EXPECT_EQ(convert_octal("0000017"), 15);
    EXPECT_EQ(convert_octal("012345670123"), -1); // 11 significant digits
    EXPECT_EQ(convert_octal("07777777777"), 07777777777);
    EXPECT_EQ(convert_binary("0b101"), 5);
    EXPECT_EQ(convert_binary("0B0000101"), 5);
    // A one and 32 zeros need 33 bits and give -1; with 31 zeros only the sign bit is set.
    EXPECT_EQ(convert_binary(("0b1" + std::string(32, '0')).c_str()), -1);
    EXPECT_EQ(convert_binary(("0b1" + std::string(31, '0')).c_str()), -2147483647 - 1);
}
