// The delays of lossy lines among a run's device breakpoint tables. A corner
// that reaches a lossy line arrives at its far end smoothed by the line's
// loss: the run lands no time point on such an arrival (a lossless line's
// arrivals, sharp corners, it does land on).
#pragma once

struct Tran2Data;

// Marks a delay of a lossy line's mode in the run: tran_delay_brkpts makes
// no breakpoints at that delay after a landing. The marks last until the
// run's device tables are closed (tran_close_device_brkpts). 0 when memory
// ran out (reported).
int tran_note_smoothed_delay(Tran2Data *tran, double delay);
// Whether the delay was so marked in the run.
bool tran_smoothed_delay(const Tran2Data *tran, double delay);
