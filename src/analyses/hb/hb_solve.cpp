// The harmonic-balance solve of the present circuit.
#include "analyses/hb/hb_solve.h"

#include "analyses/hb/hb_load.h"
#include "admin/device_calls.h"
#include "devices/device_support.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "utils/utils.h"

// Walks the kinds that have instances, and each kind's models and instances, and turns down the
// first one the loads cannot handle. It only reads the circuit.
int spectral_refuse_unsupported()
{
    return each_kind_with_instances([](ModelKnot *anchor, const CktDevDescriptor *table) {
        // Kinds without a small-signal stamp (plans, options, node sets,
        // which guide the DC solution only) need no load.
        if (!table || !table->AC_Load)
            return 0;
        // A missing SpectralLoad is tested first and refuses the instance whatever its parameters
        // are. An instance whose parameters depend on frequency passes only if its response
        // follows the frequency as well.
        for (ModelKnot *model = anchor; model; model = model->next)
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next) {
                // The loads take each parameter at one value for all
                // frequencies, except those of the kinds that table their
                // response over the analysis frequencies.
                const char *why = !table->SpectralLoad ? "has no harmonic-balance model in this build"
                                  : devices::depends_on_frequency(instance) &&
                                          !devices::response_follows_frequency(instance)
                                      ? "depends on freq, which the harmonic-balance loads do not follow yet"
                                      : nullptr;
                if (!why)
                    continue;
                PrintErrorMessages(5, nullptr, "    HB analysis: instance `%s' %s.\n", devices::instance_path(instance),
                                   why);
                return 5;
            }
        return 0;
    });
}

namespace {

int pooled(std::vector<SpectralVector *> &list, int rows)
{
    // Every entry is null before the first vector is taken, so after a failure part way
    // spectral_release can tell the filled rows from the empty ones. Row 0 belongs to ground,
    // hence rows + 1 vectors.
    list.assign((size_t)rows + 1, nullptr);
    for (int i = 0; i <= rows; ++i)
        if (GetSpectralVector(&list[(size_t)i], gCircuit->ArrayManager) != 0)
            return 9;
    return 0;
}

int load_all(void *, int load_matrix)
{
    // Levels below 4 are dropped, so a warning from a device does not stop Newton. The not-finite
    // status is tested by name and handed on whatever its number is.
    int status = SpectralLoad(load_matrix, 0, 0);
    return status >= 4 || status == kSpectralLoadNotFinite ? status : 0;
}

int generate_frequencies(const SpectralPlan &plan)
{
    // Fills slots 0 to FundamentalCount - 1 without a bound check, so the number of fundamentals
    // must already be limited to kMaxFundamentals, as spectral_set_up does before it calls this.
    SpectralPlanRequest record{};
    record.Name = plan.name;
    record.MaxOrder = plan.max_order;
    record.PackFFT = plan.pack_fft;
    record.FundamentalCount = (int)plan.fundamentals.size();
    for (size_t f = 0; f < plan.fundamentals.size(); ++f)
        record.Fundamentals[f] = {plan.fundamentals[f].omega, plan.fundamentals[f].order,
                                  plan.fundamentals[f].oversample};
    return GenerateSpectralFrequencies(&record);
}

} // namespace

int spectral_replan(const SpectralPlan &plan, const SpectralSystem *system)
{
    // The new list is already in the circuit when the counts are compared. After a mismatch
    // NumFreqs no longer fits the spectra of `system`, so no solve may follow.
    int status = generate_frequencies(plan);
    if (status > 3)
        return status;
    if (gCircuit->NumFreqs != system->count) {
        PrintErrorMessages(5, nullptr,
                           "    HB analysis `%s': the number of analysis frequencies may not change during a "
                           "sweep.\n",
                           plan.name);
        return 5;
    }
    return 0;
}

int spectral_set_up(const SpectralPlan &plan, SpectralSystem *system)
{
    CircuitData *data = gCircuit;
    if (plan.fundamentals.empty() || plan.fundamentals.size() > (size_t)kMaxFundamentals) {
        PrintErrorMessages(5, nullptr, "    HB analysis `%s': between 1 and %d fundamentals are needed.\n", plan.name,
                           kMaxFundamentals);
        return 5;
    }
    // Must come before the pool: NumFreqs, read just below, is the length of every vector the pool
    // hands out. Levels up to 3 are warnings and let the set-up go on.
    if (int status = generate_frequencies(plan); status > 3)
        return status;
    system->unknowns = data->NumUnknowns;
    system->count = data->NumFreqs;
    // A pool of an earlier run was sized for its own frequency count; the
    // block form is rebuilt below from the new one.
    if (data->ArrayManager) {
        DestroySpectralArrays(data->ArrayManager);
        data->ArrayManager = nullptr;
    }
    // The order matters, since the spectra are taken from the pool made by the first call. The
    // chain stops at the first failure and leaves the later steps undone.
    if (InitializeArrayMemoryManager(system->count, &data->ArrayManager) != 0 || spbInitialize() != 0 ||
        pooled(system->rhs, system->unknowns) || pooled(system->solution, system->unknowns)) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        return 9;
    }
    // Newton solves its steps in the residual spectra; update rows are made
    // only by a solve that cannot (spectral_newton) and by the Krylov window.
    system->update.assign((size_t)system->unknowns + 1, nullptr);
    system->scale.assign((size_t)system->unknowns + 1, 0.0);
    // The circuit borrows the storage of these vectors, so they must not be resized until
    // spectral_release has cleared the three pointers.
    data->RHS_SpectrumList = system->rhs.data();
    data->SolutionSpectrumList = system->solution.data();
    data->CurrentScale = system->scale.data();
    if (spectral_load_set_up() != 0)
        return 9;
    if (spbCreate(data->Matrix, data->ArrayManager) != 0) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        return 9;
    }
    // The blocks exist only after spbCreate, so the kinds' set-up has to follow it.
    system->created = true;
    // The kinds make the blocks of their nonlinear branches full.
    if (int status = call_spectral_set_up(); status != 0)
        return device_failure_level(status, "harmonic-balance set-up");
    return 0;
}

int spectral_load_circuit(void *, int load_matrix) { return load_all(nullptr, load_matrix); }

int spectral_solve(SpectralSystem *system, const SpectralNewtonSettings &settings, SpectralNewtonResult *result)
{
    // Works on a copy because the caller's settings are const; load_clears is forced on whatever
    // the caller chose.
    SpectralNewtonSettings own = settings;
    own.load_clears = true;
    return spectral_newton(gCircuit->Matrix, system->unknowns, system->count, load_all, nullptr,
                           system->update.data(), own, result);
}

void spectral_release(SpectralSystem *system)
{
    CircuitData *data = gCircuit;
    // Vectors go back only while their pool exists; without one the pointers are just dropped. The
    // pool itself stays with the circuit, and the next spectral_set_up destroys it.
    if (data->ArrayManager) {
        for (auto *list : {&system->rhs, &system->solution, &system->update})
            for (SpectralVector *vector : *list)
                if (vector)
                    ReturnSpectralVector(vector, data->ArrayManager);
    }
    system->rhs.clear();
    system->solution.clear();
    system->update.clear();
    data->RHS_SpectrumList = nullptr;
    data->SolutionSpectrumList = nullptr;
    data->CurrentScale = nullptr;
    spectral_load_release();
    FreeSpectralFrequencies(data);
}
