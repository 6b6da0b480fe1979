// Token files as bytes for the tests: reading and writing whole files, and
// the same file in the other byte order, made by walking the records with the
// field layout of the format written out here independently of the loader.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace token_bytes {
using Bytes = std::vector<unsigned char>;

inline Bytes read(const std::string &path)
{
    Bytes bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back((unsigned char)c);
        std::fclose(f);
    }
    return bytes;
}

inline void write(const std::string &path, const Bytes &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        throw std::runtime_error("cannot write " + path);
    std::fclose(f);
}

// Field layout after each record code: h 16-bit, i 32-bit, d 64-bit real,
// t text (16-bit count and bytes), p two padding bytes, L the label numbers of
// a branch table (high - low + 1 of 16 bits).
inline const char *layout(int code)
{
    switch (code) {
    case 1: case 2: case 13: case 14: case 28: return "ht";
    case 3: case 4: return "hht";
    case 5: case 15: case 16: case 19: case 20: case 23: case 25: case 26: return "h";
    case 6: return "i";
    case 7: return "d";
    case 8: return "dd";
    case 9: return "t";
    case 10: case 17: return "";
    case 11: case 18: return "hhhh";
    case 12: case 29: return "hh";
    case 21: case 22: return "hhh";
    case 24: return "hhhpiiL";
    }
    throw std::runtime_error("unknown record code " + std::to_string(code));
}

// A little-endian file (as this machine writes it) in big-endian order.
inline Bytes swap(const Bytes &in)
{
    Bytes out = in;
    size_t at = 0;
    auto number = [&](size_t size) {
        std::reverse(out.begin() + (long)at, out.begin() + (long)(at + size));
        uint64_t value = 0;
        for (size_t k = 0; k < size; ++k)
            value |= (uint64_t)in[at + k] << (8 * k);
        at += size;
        return value;
    };
    number(4);
    while (at < in.size()) {
        int code = (int16_t)number(2);
        int32_t low = 0, high = 0;
        for (const char *f = layout(code); *f; ++f) {
            switch (*f) {
            case 'h': number(2); break;
            case 'p': at += 2; break;
            case 'i': (f[1] == 'i' ? low : high) = (int32_t)number(4); break;
            case 'd': number(8); break;
            case 't': {
                int n = (int16_t)number(2);
                at += n > 0 ? (size_t)n : 0;
                break;
            }
            case 'L':
                for (long k = 0; k <= (long)high - low; ++k)
                    number(2);
                break;
            }
        }
    }
    return out;
}
} // namespace token_bytes
