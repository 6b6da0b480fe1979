// Engineering notation with scale prefixes for values shown to the user.
#include "utils/units.h"

#include <cctype>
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

double dcop_check_outdata(int, double value)
{
    double magnitude = std::fabs(value);
    double half = magnitude > 99.9999 ? 0.5 : magnitude > 9.9999 ? 0.05 : 0.005;
    return value < 0.0 ? value - half : value + half;
}

std::string dcop_limit_outdata(int digits, const char *text)
{
    std::string whole = text ? text : "";
    // Split at the last character that is not a letter: the number before a
    // blank and the unit part from it; a number that runs into its unit
    // ("10e-21A") keeps the letters as the unit part.
    size_t split = whole.size();
    while (split > 0 && std::isalpha(static_cast<unsigned char>(whole[split - 1])))
        --split;
    std::string number, unit;
    if (split > 0 && whole[split - 1] == ' ') {
        number = whole.substr(0, split - 1);
        unit = whole.substr(split - 1);
    } else {
        number = whole.substr(0, split);
        unit = whole.substr(split);
    }
    // Below the prefixes' range the value shows as zero.
    if (number.find("e-") != std::string::npos)
        return "0 " + unit;
    size_t point = number.find('.');
    if (point == std::string::npos)
        return whole;
    int p = static_cast<int>(point);
    double value = std::atof(number.c_str());
    double magnitude = std::fabs(value);
    char rounded_text[64];
    std::snprintf(rounded_text, sizeof rounded_text, "%g", dcop_check_outdata(digits, value));
    std::string rounded = rounded_text;
    std::string cut;
    if (p < digits) {
        int seen = 0;
        for (char c : rounded) {
            cut += c;
            if (std::isdigit(static_cast<unsigned char>(c)) && ++seen == digits)
                break;
        }
    } else if (p == digits) {
        size_t length = (magnitude >= 999.5 && magnitude < 1000.0) ? p + 1
                        : value >= 0.0                          ? p
                        : (magnitude >= 99.5 && magnitude < 100.0) ? p + 1
                                                                  : p + 2;
        cut = rounded.substr(0, length);
    } else {
        bool carry = value < 0.0 && magnitude >= 999.5 && magnitude < 1000.0;
        cut = rounded.substr(0, carry ? p + 1 : p);
    }
    // Rounding that reaches 1000 moves up one prefix where there is one.
    double cut_value = std::atof(cut.c_str());
    if (p >= digits && cut.size() > 3 && std::fabs(cut_value) >= 1000.0) {
        static const char from[] = "fpnum";
        static const char *const to[] = {"p", "n", "u", "m", ""};
        for (int k = 0; k < 5; ++k) {
            if (unit.find(from[k]) == std::string::npos)
                continue;
            char converted[64];
            std::snprintf(converted, sizeof converted, "%g", cut_value / 1000.0);
            char last = unit.empty() ? '\0' : unit.back();
            std::string letter = last == 'A' || last == 'V' ? std::string(1, last) : std::string();
            return std::string(converted) + " " + to[k] + letter;
        }
    }
    return cut + unit;
}

std::string dcop_format_value(double value, const char *unit)
{
    char text[128];
    ExtractUnits(text, value, unit, -1);
    return dcop_limit_outdata(3, text);
}
