// 32-bit words of stored records, kept in the byte order of the host that
// wrote the store; `swap` is set when that order is not this host's.
#pragma once
#include <cstdint>
#include <cstring>

namespace zvwords {

inline uint32_t swap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24); }

inline int32_t get(int swap, const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return int32_t(swap ? swap32(v) : v);
}

inline void put(int swap, unsigned char *p, int32_t value)
{
    uint32_t v = uint32_t(value);
    if (swap)
        v = swap32(v);
    std::memcpy(p, &v, 4);
}

} // namespace zvwords
