// Engineering notation with scale prefixes for values shown to the user.
#include "utils/units.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int DefaultPrecision = 4;

int DefineDefaultPrecision(int p)
{
    if (p >= 0)
        DefaultPrecision = p;
    return p;
}

namespace {

// Prefix letters for decimal exponent groups -18..-16 up to 12..14.
const char *const kPrefixes[] = {" a", " f", " p", " n", " u", " m", " ", " k", " M", " G", " T"};
constexpr int kLowestExponent = -18;
constexpr int kHighestExponent = 14;

void strip_trailing_space(std::string &s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.pop_back();
}

} // namespace

char *ExtractUnits(char *text, double value, const char *unit, int precision)
{
    int p = precision < 0 ? DefaultPrecision : precision;
    bool has_unit = unit != nullptr && unit[0] != '\0';

    if (value == 0.0)
        value = 0.0; // no "-0"
    char printed[512];
    std::snprintf(printed, sizeof printed, "%-#*.*e", p + 9, p, value);
    std::string number(printed);
    size_t e_pos = number.find_first_of("eE");
    if (!std::isfinite(value) || e_pos == std::string::npos) {
        // "inf" and "nan" have no exponent to scale; show them as they are.
        strip_trailing_space(number);
        if (has_unit)
            number += std::string(" ") + unit;
        std::strcpy(text, number.c_str());
        return text;
    }
    int exponent = std::atoi(number.c_str() + e_pos + 1);
    // Zeros in place of the exponent give the digits the point may move over.
    std::string mantissa = number.substr(0, e_pos) + "000";

    const char *prefix = nullptr;
    if (has_unit && exponent >= kLowestExponent && exponent <= kHighestExponent) {
        int group = (exponent - kLowestExponent) / 3;
        prefix = kPrefixes[group];
        exponent -= 3 * (group + kLowestExponent / 3);
    }

    int shift = ((exponent % 3) + 3) % 3;
    exponent -= shift;
    size_t point = mantissa.find('.');
    for (int i = 0; i < shift; ++i) {
        std::swap(mantissa[point], mantissa[point + 1]);
        ++point;
    }

    size_t last = mantissa.find_last_not_of('0');
    mantissa.erase(last + 1);
    if (mantissa.back() == '.')
        mantissa.pop_back();

    std::string result = mantissa;
    if (prefix == nullptr && exponent != 0) {
        char exponent_text[16];
        std::snprintf(exponent_text, sizeof exponent_text, "e%+.2d", exponent);
        result += exponent_text;
    }
    if (prefix != nullptr)
        result += prefix;
    if (has_unit)
        result += unit;
    strip_trailing_space(result);
    std::strcpy(text, result.c_str());
    return text;
}
