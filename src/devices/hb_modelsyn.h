// The response of a linear frequency-domain n-port at every harmonic-balance
// frequency: the device answers at one frequency through a callback, and the
// table keeps one spectrum per matrix element over the analysis's frequency
// list, which the device's harmonic-balance load stamps from.
#pragma once
#include <complex>
#include <vector>

#include "utils/arrays.h"

namespace devices {

// The device's n x n response matrix (row-major, entry (i, j) at i n + j) at
// `hz`; 0, or a failure status (an error level, reported by the device).
using ResponseCallback = int (*)(void *device, double hz, std::complex<double> *matrix);

// Bit of HBModelSyn's flags: the device is reciprocal, so only the upper
// triangle is taken and entry (j, i) shares the spectrum of (i, j).
constexpr int kResponseReciprocal = 0x40;

struct SpectralResponse {
    int n = 0;
    int count = 0;              // frequencies
    std::vector<double> omegas; // the signed frequency list the table was filled for
    std::vector<SpectralVector> values;
    // The spectrum of entry (i, j): one value per analysis frequency, held
    // conjugated where the frequency list holds a negative frequency, real
    // at exactly 0 Hz.
    const SpectralVector *element(int i, int j) const
    {
        return values.data() + (size_t)(i * n + j) * (size_t)count;
    }
};

// Fills `table` from the callback at every frequency of the present plan
// (|w| / 2 pi of each entry of the circuit's frequency list) unless it
// already holds that list. Returns 0, or the callback's failure status (the
// table is then left empty, so the next call tries again).
int HBModelSyn(ResponseCallback callback, void *device, int n, int flags, SpectralResponse *table);

} // namespace devices
