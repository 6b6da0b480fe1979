// A device's response at every harmonic-balance frequency: one spectrum per
// matrix element over the analysis's frequency list, and the tables of an
// instance whose parameters are expressions of freq, re-evaluated at each
// frequency of the list. The spectral kit's loads stamp from them, and the
// n-port synthesis (symbolic/hb_modelsyn.h) fills them.
#pragma once
#include <complex>
#include <functional>
#include <vector>

#include "devices/device_support.h"
#include "sparse/sparse.h"
#include "utils/arrays.h"

struct InstKnot;

namespace devices {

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

// Runs `at(k, hz)` with the netlist variable freq set to hz = |w_k| / 2 pi
// for every entry k of the present frequency list (the sidebands while the
// small-signal mixer loads), so that every parameter written as an
// expression of freq takes its value there; freq is restored afterwards.
// Returns 0, or the first failure status of `at` (the walk stops there).
int walk_frequency_list(const std::function<int(int k, double hz)> &at);

// A device's n x n values read back at entry k of the list being walked
// (freq already set to hz); 0, or a failure status.
using FollowedCallback = int (*)(void *device, int k, double hz, std::complex<double> *matrix);

// The response of an instance whose parameters are expressions of freq, as
// the loads of the lumped kinds take it: its values re-evaluated at each
// analysis frequency, conjugated where the list holds a negative frequency,
// real at DC. The large-signal list and the mixer's sidebands alternate
// while a pumped circuit is analysed, so each keeps its own table.
struct FollowedResponse {
    SpectralResponse large_signal;
    SpectralResponse sidebands;
    unsigned generation = 0; // followed_values_changed's count when filled
};

// Whether the instance's parameters depend on freq, looked up once into
// `state` (0 not known yet, 1 they do, 2 they do not).
bool follows_frequency(int &state, InstKnot *instance);
// The table of the present frequency list (large-signal or sidebands),
// refilled by a walk over the list when the list changed; null after a
// failure of `read` (the table is then left empty).
const SpectralResponse *followed_response(FollowedResponse &tables, FollowedCallback read, void *device, int n);
// Drops both tables: a parameter changed other than by the walk over freq.
void forget_followed_response(FollowedResponse &tables);
// A parameter changed other than by the walk over freq: every instance's
// tables are refilled at its next load, since a coupling (a Mutual's
// K sqrt(L1 L2)) reads the values of other instances.
void followed_values_changed();

// The one value (1 x 1 response) of a two-terminal instance at every
// frequency of the present list when its parameters depend on freq (`state`
// as for follows_frequency), its tables made at the first call; null for an
// instance that does not follow freq, or after a failure, which raises
// `status` to 5.
const SpectralVector *followed_value(FollowedResponse *&tables, int &state, InstKnot *instance,
                                     FollowedCallback read, void *device, int *status);
// Loads a two-terminal element that follows freq: the admittance `value`
// between p and n when `branch` is 0, else the branch row
// v(p) - v(n) - value I = 0 of row `branch` (`branch_element` its diagonal
// element). `residual` adds the currents of the present solution too (the
// sideband system takes the matrix only).
void load_followed_two_terminal(ElementTemplate *t, SparseElement *branch_element, int p, int n, int branch,
                                const SpectralVector *value, int load_jacobian, bool residual);

// DestroyInstance of a kind whose plain record (from new_pooled_record)
// keeps its tables in a `follow` pointer.
template <class Record> void destroy_following_record(InstKnot *instance)
{
    if (Record *record = record_of<Record>(instance))
        delete record->follow;
    destroy_pooled_record(instance);
}

// Between runs: forgets the count of parameter changes the tables were
// filled at, and ends any harmonic-balance mark a run left open.
void reinit_hb_modelsyn();

} // namespace devices
