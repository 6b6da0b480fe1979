// The gain-compression search of a harmonic-balance analysis: the input
// power at which the gain from one port to another has dropped by GC_XdB
// from its small-signal value. Each trial is one harmonic-balance solve with
// the input port driven at the trial amplitude; the other sources of both
// ports are out of the run.
#pragma once
#include <string>
#include <vector>

#include "analyses/hb/hb.h"
#include "analyses/hb/hb_continuation.h"

// One trial: the input power and the output power (watts).
struct PowerPoint {
    double input;
    double output;
};

// The history of the trials: the small-signal gain, the bracket of drive
// amplitudes around the compression point and the points by input power.
struct PowerHistory {
    bool low_level_found = false;
    double low_level_gain = 0.0;
    PowerPoint low_level{};
    double bracket_low = 0.0;
    bool bracketed = false;
    double bracket_high = 0.0;
    std::vector<PowerPoint> points;
};

// Records the trial at drive amplitude `drive` (open-circuit peak volts)
// whose powers are `point`: the next amplitude to try. `compression` gets
// the trial's compression in dB (0 before the small-signal gain is known)
// and `index` the place of the point in the history.
double gcRecordPowerPoint(PowerHistory &history, double drive, PowerPoint point, double input_resistance,
                          double target_db, double *compression, int *index);

// The results the search gives beside the spectra at every frequency, in dBm.
struct GainCompressionResults {
    std::vector<std::string> names;
    std::vector<double> values;
};

// The whole search at the present point. The continuation's path solves the
// circuit; `first` makes its initial guess. Fills `results` (empty when the
// search did not end on its tolerances). 1 when a solution is in place to
// be written, 0 when the run ended before it.
int run_gain_compression(SpectralAnalysis *hb, SpectralContinuation &c, const FirstPointServices &first,
                         double sweep_value, GainCompressionResults *results);
