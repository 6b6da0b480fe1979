// The envelope half of model synthesis: a linear frequency-domain device is
// characterised around every carrier harmonic over the envelope bandwidth,
// and each matrix entry that varies there gets a time-domain record (a
// rational fit as a controller record, or a sampled impulse response as a
// tap list), which the envelope loaders evaluate at every time point. An
// entry that is flat across the band keeps no record and loads its response
// at the carrier alone.
#pragma once

#include <complex>
#include <vector>

#include "devices/symbolic/env_records.h"
#include "devices/symbolic/hb_modelsyn.h"

struct ArbConv;
struct ConvControlParms;

// A device's envelope model: record lists per matrix element and harmonic,
// the loaders' working slots per element, and the store that owns every
// record (released with the model, or when it is rebuilt for a new run).
struct EnvDeviceModel {
    int n = 0, harmonics = 0;
    unsigned run = 0; // the envelope run it was built for; 0 none
    std::vector<EnvModelRecord *> heads; // element e = i n + j, harmonic k at e harmonics + k
    std::vector<size_t> slot_start;      // per element, into `slots`
    std::vector<EnvComplex> slots;
    EnvRecordStore store;
    int records = 0; // records installed
    bool time_warned = false; // "Apparent time domain dependence" said this run
};

// What the synthesis of one device needs. `callback` answers the n x n
// admittance matrix (row-major) at a frequency in hertz (at most |f| is
// asked of it: a negative frequency is the conjugate).
struct EnvSynthesisRequest {
    devices::ResponseCallback callback = nullptr;
    void *device = nullptr;
    const char *instance = "";
    int n = 0;
    // Admittance data are tested for reciprocity, symmetry, passivity and a
    // series element; other data (the branch-equation coefficients of an
    // S_Port, n = twice its ports with the rows past the ports zero) are
    // fitted entry by entry.
    bool admittance = true;
    const ConvControlParms *convolution = nullptr; // may be null
    // An admittance given as rational functions in s over a common
    // denominator (the Y_Port's Domain 1): its entries become controller
    // records directly, shifted to each carrier, instead of being sampled
    // and fitted. Null, or a form with delays, a frequency shift or the
    // inverse map, takes the sampled path.
    const ArbConv *rational = nullptr;
    bool reciprocal = false; // of the rational form's entry packing
};

// The request of a device whose `callback` answers its n x n matrix.
EnvSynthesisRequest env_synthesis_request(devices::ResponseCallback callback, void *device, const char *instance,
                                          int n, bool admittance, const ConvControlParms *convolution);

// True when an envelope run is at its first point and `model` was not built
// for it: the device synthesises now (once per run).
bool env_model_wanted(const EnvDeviceModel &model);
// True when the model was built for the envelope run now going on.
bool env_model_active(const EnvDeviceModel &model);
// Builds the model: 0, or an error level (reported naming the instance).
int EnvModelSyn(const EnvSynthesisRequest &request, EnvDeviceModel *model);
// The loaders' record of element (i, j) with its response over the
// harmonic-balance frequencies.
DeviceEnvelopeRecord env_element(EnvDeviceModel &model, int i, int j, const SpectralVector *response);
// A parameter of the device changed while an envelope run is past its
// first point (a value written in time): the model built at the first
// point is kept, and the run says once that the dependence is not followed.
void env_model_changed(EnvDeviceModel *model, const char *instance);
// Releases the records and slots.
void env_model_clear(EnvDeviceModel *model);

// The parts of the synthesis, visible to their tests.

// Frequency of grid point x around carrier fc for bandwidth B, and the
// response there: the device's value at |f|, conjugated for f < 0.
int env_sample(const EnvSynthesisRequest &request, double hz, std::vector<std::complex<double>> *matrix);
// Tap count of the causal half of a sampled impulse of `taps` (two-sided,
// odd) over `points` transform points, and the weight of causal tap j under
// window 1 (Hanning), 1 otherwise.
int env_causal_taps(int taps, int points);
// Whether the rational form is built into records directly (HBArbConv).
bool env_rational_direct(const ArbConv *arb);
double env_tap_weight(int j, int causal, int window);
