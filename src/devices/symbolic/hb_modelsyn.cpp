// The response of a linear frequency-domain n-port over the harmonic-balance
// frequencies.
#include "devices/symbolic/hb_modelsyn.h"

#include <algorithm>
#include <cmath>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "devices/devices.h"
#include "devices/spectral_support.h"
#include "devices/shared_values.h"
#include "parser/parser.h"
#include "sparse/block_loads.h"

namespace devices {

// Tabulates a linear device's response matrix over the circuit's harmonic-balance frequency list,
// so that a load asks the device again only when the list or the matrix size has changed.
// HBModelSyn passes each frequency to its callback, while followed_response sets the global
// frequency variable through walk_frequency_list before each read. Both store one run of
// frequencies per matrix element, and both empty the table on failure so that the next call
// retries. Followed tables also carry a generation number, because a parameter can change while
// the frequency list stays the same.
bool response_is_current(const SpectralResponse &table, int n)
{
    CircuitData *data = gCircuit;
    const int count = data ? data->NumFreqs : 0;
    const double *omegas = data ? data->OmegaList : nullptr;
    // A new plan (or a moved fundamental) gives another list; the same list
    // keeps the table, so a load only compares the frequencies.
    return !omegas || count <= 0 || n <= 0 ||
           (table.n == n && table.count == count && std::equal(omegas, omegas + count, table.omegas.begin()));
}

int HBModelSyn(ResponseCallback callback, void *device, int n, int flags, SpectralResponse *table)
{
    if (response_is_current(*table, n))
        return 0;
    // No null check is needed from here on: response_is_current answers true when there is no
    // circuit, no list, or a count or n that is not positive.
    CircuitData *data = gCircuit;
    const int count = data->NumFreqs;
    const double *omegas = data->OmegaList;
    table->n = n;
    table->count = count;
    table->omegas.assign(omegas, omegas + count);
    table->values.assign((size_t)n * (size_t)n * (size_t)count, SpectralVector{0.0, 0.0});
    std::vector<std::complex<double>> matrix((size_t)n * (size_t)n);
    const bool reciprocal = (flags & kResponseReciprocal) != 0;
    int status = 0;
    for (int k = 0; k < count && status == 0; ++k) {
        // Cleared for each frequency, so an entry the callback leaves unwritten reads as zero and
        // not as the previous frequency's value.
        std::fill(matrix.begin(), matrix.end(), std::complex<double>(0.0));
        const double omega = omegas[k];
        status = callback(device, std::fabs(omega) / 6.283185307179586, matrix.data());
        for (int i = 0; i < n && status == 0; ++i)
            for (int j = reciprocal ? i : 0; j < n; ++j) {
                std::complex<double> value = matrix[(size_t)(i * n + j)];
                // At exactly 0 Hz the response is real; an entry reached by
                // conjugation holds the conjugate.
                double im = omega == 0.0 ? 0.0 : omega < 0 ? -value.imag() : value.imag();
                SpectralVector entry{value.real(), im};
                // Frequency runs fastest: with n = 2 and count = 3, element (1, 0) at k = 2 lands
                // at (1 * 2 + 0) * 3 + 2 = 8.
                table->values[(size_t)(i * n + j) * (size_t)count + (size_t)k] = entry;
                if (reciprocal && j != i)
                    table->values[(size_t)(j * n + i) * (size_t)count + (size_t)k] = entry;
            }
    }
    if (status != 0) {
        // With n at 0 the table cannot pass for current, so a partly filled response is never
        // reused.
        table->n = table->count = 0;
        table->omegas.clear();
        table->values.clear();
    }
    return status;
}

namespace {

// Nesting depth of harmonic-balance runs.
int following_depth = 0;
// Counts the changes of parameters other than by the walk over freq.
unsigned followed_generation = 0;

// Stores a value read at positive frequency at entry k of the list: real at
// exactly 0 Hz, the conjugate where the list holds a negative frequency.
SpectralVector list_entry(std::complex<double> value, double omega)
{
    // The imaginary part is dropped at zero: 2 + 3i is stored as (2, 0) there, as (2, 3) at a
    // positive frequency and as (2, -3) at a negative one.
    if (omega == 0.0)
        return {value.real(), 0.0};
    return {value.real(), omega < 0 ? -value.imag() : value.imag()};
}

} // namespace

int walk_frequency_list(const std::function<int(int k, double hz)> &at)
{
    CircuitData *data = gCircuit;
    if (!data || !data->OmegaList)
        return 0;
    const int count = data->NumFreqs;
    // The list is copied: re-evaluating the netlist must not be able to move
    // the entries being walked.
    const std::vector<double> omegas(data->OmegaList, data->OmegaList + count);
    const double saved = netdev::frequency_variable();
    int status = 0;
    for (int k = 0; k < count && status == 0; ++k) {
        const double hz = std::fabs(omegas[(size_t)k]) / 6.283185307179586;
        // Must come before the call, since what `at` evaluates may depend on the frequency
        // variable.
        netdev::set_frequency_variable(hz);
        status = at(k, hz);
    }
    // A failure ends the loop instead of returning from it, so the saved frequency is put back in
    // that case too.
    netdev::set_frequency_variable(saved);
    return status;
}

bool follows_frequency(int &state, InstKnot *instance)
{
    // 0 means not yet asked, 1 follows, 2 does not. The answer is kept in the caller's state, and
    // the instance is examined again only if that is set back to 0.
    if (state == 0)
        state = depends_on_frequency(instance) ? 1 : 2;
    return state == 1;
}

const SpectralResponse *followed_response(FollowedResponse &tables, FollowedCallback read, void *device, int n)
{
    CircuitData *data = gCircuit;
    // Both tables are dropped together, since either may hold values computed from the old
    // parameters.
    if (tables.generation != followed_generation) {
        tables.large_signal = SpectralResponse{};
        tables.sidebands = SpectralResponse{};
        tables.generation = followed_generation;
    }
    // Separate tables let the large-signal and small-signal frequency lists alternate without each
    // switch discarding the other's values.
    SpectralResponse &table = data && data->SmallSignalMode ? tables.sidebands : tables.large_signal;
    if (response_is_current(table, n))
        return &table;
    const int count = data->NumFreqs;
    const double *omegas = data->OmegaList;
    table.n = n;
    table.count = count;
    table.omegas.assign(omegas, omegas + count);
    table.values.assign((size_t)n * (size_t)n * (size_t)count, SpectralVector{0.0, 0.0});
    std::vector<std::complex<double>> matrix((size_t)n * (size_t)n);
    int status = walk_frequency_list([&](int k, double hz) {
        std::fill(matrix.begin(), matrix.end(), std::complex<double>(0.0));
        if (int failed = read(device, k, hz, matrix.data()))
            return failed;
        // The sign comes from the table's own copy of the list, which stays put even if the read
        // moves the circuit's list.
        for (size_t e = 0; e < matrix.size(); ++e)
            table.values[e * (size_t)count + (size_t)k] = list_entry(matrix[e], table.omegas[(size_t)k]);
        return 0;
    });
    if (status == 0)
        return &table;
    table = SpectralResponse{};
    return nullptr;
}

void forget_followed_response(FollowedResponse &tables)
{
    tables.large_signal = SpectralResponse{};
    tables.sidebands = SpectralResponse{};
    // The generation is shared, so this also makes the tables of other devices refill at their
    // next use.
    followed_values_changed();
}

void followed_values_changed() { ++followed_generation; }

// A null result has two meanings: the instance does not follow frequency, with status untouched,
// or the read failed, with status raised to at least 5.
const SpectralVector *followed_value(FollowedResponse *&tables, int &state, InstKnot *instance,
                                     FollowedCallback read, void *device, int *status)
{
    if (!follows_frequency(state, instance))
        return nullptr;
    if (!tables)
        tables = new FollowedResponse;
    const SpectralResponse *table = followed_response(*tables, read, device, 1);
    // The maximum keeps a worse level already recorded: 2 becomes 5, but 7 stays 7.
    if (!table)
        *status = std::max(*status, 5);
    return table ? table->element(0, 0) : nullptr;
}

void load_followed_two_terminal(ElementTemplate *t, SparseElement *branch_element, int p, int n, int branch,
                                const SpectralVector *value, int load_jacobian, bool residual)
{
    // Without a branch row the value is stamped between p and n directly; with one, it multiplies
    // the branch's own unknown.
    if (branch == 0) {
        if (load_jacobian)
            spbLoadComplexQuartet(value, t);
        if (residual)
            spbLoadComplexRHS(value, p, n, p, n);
        return;
    }
    if (load_jacobian) {
        spbLoadOnesQuartet(t);
        spbLoadComplex(value, branch_element, 1);
    }
    if (!residual)
        return;
    // The branch residual takes the value with its sign turned. The copy goes to scratch because
    // the spectrum belongs to the caller, and the table must keep its sign.
    SpectralVector *negated = spectral_scratch(4);
    for (int k = 0; k < gCircuit->NumFreqs; ++k)
        negated[k] = {-value[k].Re, -value[k].Im};
    spectral_branch_residual(p, n, branch);
    spbLoadComplexRHS(negated, branch, 0, branch, 0);
}

bool harmonic_balance_follows_frequency() { return following_depth > 0; }

// A count, not a flag: a nested run takes it from 1 to 2 and back to 1, so the outer run still
// reads as active.
FrequencyFollowingScope::FrequencyFollowingScope() { ++following_depth; }
FrequencyFollowingScope::~FrequencyFollowingScope() { --following_depth; }

void reinit_hb_modelsyn()
{
    // No FrequencyFollowingScope may be alive here, or its destructor would take the depth to -1
    // and the next run would count only to 0.
    following_depth = 0;
    followed_generation = 0;
}

int HBModelSynRestoringFrequency(ResponseCallback callback, void *device, int n, int flags, SpectralResponse *table)
{
    // Tested before freq is touched, so a load with a current table neither reads nor writes the
    // variable.
    if (response_is_current(*table, n))
        return 0;
    const double frequency = netdev::frequency_variable();
    const int status = HBModelSyn(callback, device, n, flags, table);
    netdev::set_frequency_variable(frequency);
    return status;
}

bool response_follows_frequency(const InstKnot *instance)
{
    // A missing instance or model gives a null kind, which matches no entry of the list and goes
    // on to the final test.
    const DeviceDescriptor *kind = instance && instance->model ? instance->model->descriptor : nullptr;
    // An SDD follows freq only through its weights H, the one parameter
    // whose change by freq it accepts; the lumped kinds, the coupling, the
    // linear n-ports, the sources, the Port and the IMT mixer table their
    // values over the frequencies.
    for (const DeviceDescriptor *following :
         {&gYPortDescriptor, &gSPortDescriptor, &gSDD_Descriptor, &gResistorDescriptor, &gResistorWithModelDescriptor,
          &gInductorDescriptor, &gCapacitorDescriptor, &gCapacitorModelDescriptor, &gPortDescriptor,
          &gMutIndDescriptor, &gZPortDescriptor, &gHybridDescriptor, &gChainDescriptor, &gVoltageSourceDescriptor,
          &gCurrentSourceDescriptor, &gImtMixDescriptor})
        if (kind == following)
            return true;
    return ardent_tables_follow_frequency(kind);
}

} // namespace devices
