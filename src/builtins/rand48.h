// The POSIX 48-bit linear congruential generator, X' = (a·X + c) mod 2^48
// with a = 0x5DEECE66D and c = 0xB, written out so that a seed gives the same
// draws on every platform and each user keeps a stream of its own.
#pragma once
#include <cstdint>

struct Rand48 {
    uint64_t state = 0x1234ABCD330EULL;   // the state before any seeding
    uint64_t multiplier = 0x5DEECE66DULL;
    uint64_t increment = 0xB;
};

// srand48: the high 32 bits of the state from the seed, the low 16 bits 0x330E.
void rand48_seed(Rand48 *generator, long seed);
// seed48: the state from three 16-bit words, least significant first; the
// multiplier and increment return to their defaults.
void rand48_seed48(Rand48 *generator, const unsigned short words[3]);
// drand48: the next state divided by 2^48, uniform on [0, 1).
double rand48_next(Rand48 *generator);
