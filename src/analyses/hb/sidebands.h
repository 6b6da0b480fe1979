// The small-signal sidebands of a harmonic-balance solution. A small tone at
// w_ss mixes with every large-signal frequency w_m of the list: sideband 0
// is the tone itself (w_0 + w_ss, with w_0 = 0), and for m >= 1 sideband
// 2m - 1 sits at w_m - w_ss (lower) and sideband 2m at w_m + w_ss (upper),
// each from the signed large-signal value, so a lower sideband below zero
// holds the conjugate of the component at its absolute frequency.
#pragma once

// The number of sidebands of a list of `large_count` frequencies: all 2n - 1
// with `use_all`, else the first n. Never negative.
int small_signal_count(int large_count, int use_all);

// Fills `count` sidebands of w_ss from the signed large-signal list `large`
// of `large_count` entries (count <= 2 large_count - 1).
void fill_small_signal_omegas(double *sidebands, int count, const double *large, int large_count, double w_ss);

// The position of the sideband of large-signal position p on side `sign`
// (+1 upper, -1 lower) in a list of `small_count` sidebands over
// `large_count` large-signal frequencies. The lower sideband of DC is the
// conjugate of the tone: position 0 with *conjugate set. False for a
// position outside the large-signal list, another sign, or a sideband the
// list does not hold.
bool small_signal_index(int *position, int *conjugate, int p, int sign, int large_count, int small_count);

// The same over the circuit's present large-signal and sideband counts.
bool GetSmallSignalIndex(int *position, int *conjugate, int p, int sign);

// The large-signal position and side (+1 upper, -1 lower) of sideband i.
void sideband_origin(int i, int *large_position, int *sign);
