// The 48-bit generator of the random variables and of multi-tone phases.
#include "builtins/rand48.h"

namespace {
constexpr uint64_t kMask48 = (uint64_t{1} << 48) - 1;
}

void rand48_seed(Rand48 *generator, long seed)
{
    generator->state = ((static_cast<uint64_t>(seed) & 0xffffffffULL) << 16) | 0x330E;
    generator->multiplier = 0x5DEECE66DULL;
    generator->increment = 0xB;
}

void rand48_seed48(Rand48 *generator, const unsigned short words[3])
{
    generator->state = static_cast<uint64_t>(words[0]) | static_cast<uint64_t>(words[1]) << 16 |
                       static_cast<uint64_t>(words[2]) << 32;
    generator->multiplier = 0x5DEECE66DULL;
    generator->increment = 0xB;
}

double rand48_next(Rand48 *generator)
{
    generator->state = (generator->multiplier * generator->state + generator->increment) & kMask48;
    // 48 bits fit a double's mantissa, so the quotient is exact.
    return static_cast<double>(generator->state) / static_cast<double>(uint64_t{1} << 48);
}
