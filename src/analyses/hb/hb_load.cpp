// The harmonic-balance load cycle and the residual and update tests.
#include "analyses/hb/hb_load.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "analyses/hb/envelope_stepping.h"
#include "analyses/hb/hb_budget.h"
#include "devices/env_noise.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/krylov.h"
#include "sparse/sparse.h"
#include "utils/units.h"
#include "utils/utils.h"

namespace {

// The diagonal element of every node, which receives Gmin.
std::vector<SparseElement *> gminElements;

double spectrum_size(const SpectralVector *row, int count)
{
    double size = 0.0;
    for (int k = 0; k < count; ++k)
        size += std::fabs(row[k].Re) + std::fabs(row[k].Im);
    return size;
}

} // namespace

int spectral_load_set_up()
{
    CircuitData *data = gCircuit;
    gminElements.assign((size_t)data->NumNodes + 1, nullptr);
    for (int node = 1; node <= data->NumNodes; ++node)
        gminElements[(size_t)node] = spGetElement(data->Matrix, node, node);
    return devices::spectral_waveforms_prepare(data->NumUnknowns);
}

void spectral_load_release()
{
    gminElements.clear();
    devices::spectral_waveforms_release();
}

int SpectralLoad(int load_jacobian, int full_bandwidth, int)
{
    // No trap and no non-local jump: a division by zero or an overflow in a
    // device leaves an infinity or NaN behind, which the finiteness test of
    // the load turns into a failed load.
    int result = DoSpectralLoad(load_jacobian, full_bandwidth);
    return gCircuit->ErrorLevel >= 4 ? gCircuit->ErrorLevel : result;
}

int DoSpectralLoad(int load_jacobian, int full_bandwidth)
{
    CircuitData *data = gCircuit;
    SimCheck();
    if (load_jacobian)
        spbClear(data->Matrix);
    devices::spectral_waveforms_from_spectra();
    int unknowns = data->NumUnknowns, count = data->NumFreqs;
    for (int i = 0; i <= unknowns; ++i)
        if (SpectralVector *row = data->RHS_SpectrumList[i])
            std::fill(row, row + count, SpectralVector{0.0, 0.0});
    std::fill(data->CurrentScale, data->CurrentScale + unknowns + 1, 0.0);
    // With components linearised for a budget, the budget load takes the
    // kinds' place.
    // The first load of an envelope step with EnvNoise on draws the noise.
    bool noise_pass = envelope_before_load();
    int status = budLinearizationActive() ? budSpectralLoad(load_jacobian, full_bandwidth)
                 : noise_pass             ? EnvNoiseSpectralLoad(load_jacobian, full_bandwidth)
                                          : call_spectral_loads(load_jacobian, full_bandwidth);
    if (status)
        return std::max(device_failure_level(status, "harmonic-balance load"), 4);
    // The time derivatives of the charges' envelopes and the step's noise, in
    // an envelope step.
    envelope_after_load();
    for (int i = unknowns; i >= 1; --i)
        if (SpectralVector *row = data->RHS_SpectrumList[i])
            row[0].Im = 0.0;
    if (data->Gmin > 0.0)
        hbLoadGmin(load_jacobian, data->Gmin, 1);
    for (int i = 1; i <= unknowns; ++i) {
        const SpectralVector *row = data->RHS_SpectrumList[i];
        for (int k = 0; row && k < count; ++k)
            if (!std::isfinite(row[k].Re) || !std::isfinite(row[k].Im))
                return kSpectralLoadNotFinite;
    }
    return data->ErrorLevel;
}

int KCL_Satisfied(double *norm)
{
    CircuitData *data = gCircuit;
    int satisfied = 1;
    *norm = 0.0;
    for (int i = data->NumUnknowns; i >= 1; --i) {
        const SpectralVector *row = data->RHS_SpectrumList[i];
        double size = row ? spectrum_size(row, data->NumFreqs) : 0.0;
        *norm += size;
        if (size > data->I_RelTol * data->CurrentScale[i] + data->I_AbsTol)
            satisfied = 0;
    }
    return satisfied;
}

namespace {

// Adds the update `d` of unknown i; while `converged` holds, measures it
// against the new solution and clears `converged` when it is too large.
void update_one(int i, const SpectralVector *d, int *converged, double *delta_norm)
{
    CircuitData *data = gCircuit;
    int count = data->NumFreqs;
    SpectralVector *x = data->SolutionSpectrumList[i];
    for (int k = 0; k < count; ++k) {
        x[k].Re += d[k].Re;
        x[k].Im += d[k].Im;
    }
    // Once one unknown failed, the rest are updated without measuring.
    if (!*converged)
        return;
    double step = spectrum_size(d, count);
    if (step > data->V_RelTol * spectrum_size(x, count) + data->V_AbsTol)
        *converged = 0;
    *delta_norm = std::max(*delta_norm, step);
}

} // namespace

int UpdateSolutions(int converged, double *delta_norm, SpectralVector **delta)
{
    *delta_norm = 0.0;
    for (int i = 1; i <= gCircuit->NumUnknowns; ++i)
        update_one(i, delta[i], &converged, delta_norm);
    return converged;
}

int UpdateSolutionsFromFlat(int converged, double *delta_norm, const double *flat)
{
    CircuitData *data = gCircuit;
    std::vector<SpectralVector> row((size_t)data->NumFreqs);
    *delta_norm = 0.0;
    for (int i = 1; i <= data->NumUnknowns; ++i) {
        CopyFlatSegmentToSpectrum(row.data(), flat, i, data->NumFreqs);
        update_one(i, row.data(), &converged, delta_norm);
    }
    return converged;
}

int RecoverFromBadStep(int reload, SpectralVector **delta)
{
    CircuitData *data = gCircuit;
    for (int i = 1; i <= data->NumUnknowns; ++i)
        for (int k = 0; k < data->NumFreqs; ++k) {
            data->SolutionSpectrumList[i][k].Re -= delta[i][k].Re;
            data->SolutionSpectrumList[i][k].Im -= delta[i][k].Im;
        }
    return reload ? SpectralLoad(1, 0, 0) : 0;
}

void hbLoadGmin(int load_jacobian, double gmin, int load_rhs)
{
    CircuitData *data = gCircuit;
    int nodes = std::min(data->NumNodes, (int)gminElements.size() - 1);
    for (int node = 1; node <= nodes; ++node) {
        if (load_jacobian && gminElements[(size_t)node])
            spbLoadReal(gmin, gminElements[(size_t)node]);
        if (load_rhs)
            spbLoadRealRHS(gmin, node, 0, node, 0);
    }
}

int hbInstallGminAndRefactor()
{
    CircuitData *data = gCircuit;
    data->Gmin = 1e-12;
    char resistance[64];
    ExtractUnits(resistance, 1e12, "Ohms", -1);
    PrintErrorMessages(3, nullptr, "    A virtual resistance of %s was added to each node.\n", resistance);
    if (int status = SpectralLoad(1, 0, 0); status != 0)
        return status >= 4 ? status : 5;
    return spbOrderAndFactor(data->Matrix, data->RHS_SpectrumList, data->PivotRelThresh, data->PivotAbsThresh);
}
