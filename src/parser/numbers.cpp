#include "parser/numbers.h"

#include <cstdint>
#include <cstring>

namespace {

struct ScaleWord {
    const char *word;
    double factor;
};

const ScaleWord kPredefined[] = {
    {"mil", 2.54e-5},
    {"mils", 2.54e-5},
    {"cm", 0.01},
    {"in", 0.0254},
    {"ft", 12 * 0.0254},
    {"mi", 5280 * 12 * 0.0254},
    {"nmi", 1852},
    {"PHz", 1e15},
    {"dB", 1},
};

const char *const kUnitWords[] = {"A",      "F",      "H",    "Hz",   "meter", "meters", "metre",
                                  "metres", "Ohm",    "Ohms", "S",    "sec",   "V",      "W"};

const ScaleWord kPrefixes[] = {
    {"a", 1e-18}, {"f", 1e-15}, {"p", 1e-12}, {"n", 1e-9}, {"u", 1e-6}, {"m", 1e-3},
    {"_", 1},     {"k", 1e3},   {"K", 1e3},   {"M", 1e6},  {"G", 1e9},  {"T", 1e12},
};

const char *skip_prefix(const char *text, const char *prefixCharacters)
{
    while (*text && std::strchr(prefixCharacters, *text))
        ++text;
    return text;
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// Reads the digits of one base; a character outside the base ends the number.
int read_digits(const char *digits, int base)
{
    uint32_t value = 0;
    for (const char *p = digits; *p; ++p) {
        int digit = digit_value(*p);
        if (digit >= base)
            break;
        value = value * base + static_cast<uint32_t>(digit);
    }
    return static_cast<int32_t>(value);
}

} // namespace

double convert_scale_factor(const char *word)
{
    if (!word || !*word)
        return 0;
    for (const ScaleWord &entry : kPredefined)
        if (std::strcmp(word, entry.word) == 0)
            return entry.factor;
    for (const char *unit : kUnitWords)
        if (std::strcmp(word, unit) == 0)
            return 1;
    for (const ScaleWord &entry : kPrefixes)
        if (word[0] == entry.word[0])
            return entry.factor;
    return 0;
}

int convert_hex(const char *text)
{
    const char *digits = skip_prefix(text, "0xXhH");
    if (std::strlen(digits) > 8)
        return -1;
    return read_digits(digits, 16);
}

int convert_octal(const char *text)
{
    const char *digits = skip_prefix(text, "0");
    if (std::strlen(digits) > 10)
        return -1;
    return read_digits(digits, 8);
}

int convert_binary(const char *text)
{
    const char *digits = skip_prefix(text, "0bB");
    size_t count = std::strlen(digits);
    if (count > 32)
        return -1;
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        if (digits[i] == '1')
            value |= 1u << (count - 1 - i);
    return static_cast<int32_t>(value);
}
