// A binary data record of the graphics stream as the recorder and a
// scripted graph server see it: the doubles' bytes, then a text with its NUL.
#pragma once
#include <cstring>
#include <string>
#include <vector>

inline std::string graphics_binary_record(const std::vector<double> &values, const char *text = nullptr)
{
    std::string bytes = "GRAPHICS_BINARY ";
    for (double v : values)
        bytes.append(reinterpret_cast<const char *>(&v), sizeof v);
    if (text)
        bytes.append(text, std::strlen(text) + 1);
    return bytes;
}
