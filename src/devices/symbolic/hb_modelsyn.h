// The response of a linear frequency-domain n-port at every harmonic-balance
// frequency: the device answers at one frequency through a callback, and the
// table keeps one spectrum per matrix element over the analysis's frequency
// list, which the device's harmonic-balance load stamps from.
#pragma once
#include <complex>
#include <functional>
#include <vector>

#include "devices/device_support.h"
#include "devices/followed_response.h"
#include "sparse/sparse.h"
#include "utils/arrays.h"

struct InstKnot;

namespace devices {

// The device's n x n response matrix (row-major, entry (i, j) at i n + j) at
// `hz`; 0, or a failure status (an error level, reported by the device).
using ResponseCallback = int (*)(void *device, double hz, std::complex<double> *matrix);

// Bit of HBModelSyn's flags: the device is reciprocal, so only the upper
// triangle is taken and entry (j, i) shares the spectrum of (i, j).
constexpr int kResponseReciprocal = 0x40;

// Whether `table` holds an n x n response over the present plan's frequency
// list (a device whose callback moves freq saves and restores it only when
// it does not).
bool response_is_current(const SpectralResponse &table, int n);

// Fills `table` from the callback at every frequency of the present plan
// (|w| / 2 pi of each entry of the circuit's frequency list) unless it
// already holds that list. Returns 0, or the callback's failure status (the
// table is then left empty, so the next call tries again).
int HBModelSyn(ResponseCallback callback, void *device, int n, int flags, SpectralResponse *table);
// HBModelSyn for a callback that moves freq to each frequency it answers
// at: freq is set back to its value before the walk.
int HBModelSynRestoringFrequency(ResponseCallback callback, void *device, int n, int flags, SpectralResponse *table);

// True while a harmonic-balance analysis runs: the lumped kinds then accept
// a change of freq (their harmonic-balance loads follow it), which the other
// analyses refuse as improper frequency dependence.
bool harmonic_balance_follows_frequency();
// Marks the extent of a harmonic-balance run (nested runs keep the mark).
class FrequencyFollowingScope {
public:
    FrequencyFollowingScope();
    ~FrequencyFollowingScope();
    FrequencyFollowingScope(const FrequencyFollowingScope &) = delete;
    FrequencyFollowingScope &operator=(const FrequencyFollowingScope &) = delete;
};

} // namespace devices
