// The noise controllers of a harmonic-balance analysis: its own noise
// settings ("HB_NOISE") and each Noisecon item it names, run one after the
// other after every converged point.
#pragma once
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"

struct SpectralAnalysis;
struct Analysis;

struct NoiseController {
    std::string name;            // "HB_NOISE" or the Noisecon's path
    InstKnot *noisecon = nullptr; // null for "HB_NOISE"
    std::vector<std::string> nodes, minus_nodes;
    int phase_noise = 0, include_port_noise = 0, sort_noise = 0, noisy_two_port = 0;
    double noise_thresh = 0.0, bandwidth = 1.0, freq_for_noise = 0.0, input_freq = 0.0;
    int input_freq_given = 0;
    std::vector<double> plan_points;
    int input_port = 0, output_port = 0;
    // Carrier of phase noise: a mixing vector (one index per fundamental) or
    // a frequency in hertz; checkCarrierFreq fills carrier_hz.
    std::vector<int> carrier_index;
    double carrier_freq = 0.0, carrier_hz = 0.0;
    // Where the input frequency is re-read when noisefreq moves; a
    // Noisecon's noise frequency and bandwidth too (expressions of
    // noisefreq take its value at each point).
    const double *live_input_frequency = nullptr;
    const double *live_freq_for_noise = nullptr, *live_bandwidth = nullptr;
};

// The controllers in run order: "HB_NOISE" first when the analysis's own
// settings ask for noise (with more than one port, an unset NoiseInputPort
// becomes 1 and NoiseOutputPort the port count, each with its warning), then
// the Noisecons it names, in name order.
std::vector<NoiseController> build_noise_controllers(SpectralAnalysis *hb, Analysis *analysis);

// The carrier's position in the large-signal list: from the controller's
// carrier indices, else the frequency nearest CarrierFreq (warned when
// farther than a tenth of the first frequency), else the first frequency
// above DC (DC alone: 0). -1 after a warning when the carrier is not found.
int checkCarrierFreq(NoiseController *controller);

// Whether the controller gives the ports noise figures: "HB_NOISE" without
// phase noise, a Noisecon with both ports given and no phase noise or the
// integrated noise of PhaseNoise 4.
bool controller_port_mode(const NoiseController &controller);

// The analysis's noise settings while the controller runs: a copy of `hb`
// with the controller's nodes' settings in place; *port_mode tells whether
// the ports get noise figures.
SpectralAnalysis copyFromNoisecon(const SpectralAnalysis *hb, const NoiseController &controller, bool *port_mode);
