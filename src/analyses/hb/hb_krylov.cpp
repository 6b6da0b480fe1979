// The Krylov route of the harmonic-balance solve.
#include "analyses/hb/hb_krylov.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "utils/param_words.h"
#include "analyses/hb/hb_load.h"
#include "devices/spectral_support.h"
#include "utils/units.h"
#include "sparse/krylov.h"
#include "utils/utils.h"

namespace {

// The FFT size the circuit's first Krylov analysis was planned with: the
// records of later analyses follow it.
const CircuitData *gPlannedCircuit = nullptr;
int gPlannedFftSize = 0;
// The Gmin of a singular preconditioner has been reported in this analysis.
bool gGminReported = false;

KrylovInfo *record() { return gCircuit ? static_cast<KrylovInfo *>(gCircuit->KrylovRecord) : nullptr; }

int flat_length(const SpectralSystem *system) { return system->unknowns * (2 * system->count - 1); }

void jacobian_product(double *out, KrylovCallback *, double *in)
{
    KrylovInfo *info = record();
    spkMultiply(gCircuit->Matrix, info->GJN, out, in, 0, info);
}

// One node vector per harmonic through that harmonic's factors. Each
// harmonic's values are read before that harmonic is written, and no other
// harmonic's, so `out` may be `in`.
void diagonal_preconditioner(double *out, KrylovCallback *self, double *in)
{
    KrylovInfo *info = record();
    auto *system = static_cast<SpectralSystem *>(self->Data);
    spkSolveDiagPcFlat(info, in, out, system->unknowns, system->count);
}

// The whole input is placed before the output is written: `out` may be `in`.
void flex_preconditioner(double *out, KrylovCallback *, double *in) { spkSolveFlexBlockPc(record(), out, in); }

// The right-hand side of a solve, read in the spectra that hold it: the
// solver keeps no flat copy of its own.
struct SpectraRhs {
    SpectralVector **spectra;
    int nodes, freqs;
};

void rhs_from_spectra(double *out, int subtract, void *data)
{
    auto *rhs = static_cast<const SpectraRhs *>(data);
    if (subtract)
        SubtractFlatVecFromSpectralVec(out, rhs->spectra, rhs->nodes, rhs->freqs);
    else
        CopySpectralVecToFlatVec(out, rhs->spectra, rhs->nodes, rhs->freqs);
}

// A solve from x = 0 of the system whose right-hand side the spectra `rhs`
// hold, which stay as they are until it returns; its stopping code.
int solve_from_spectra(const SpectralAnalysis *hb, const SpectralSystem *system, SpectralVector **rhs,
                       KrylovCallback *product, KrylovCallback *preconditioner, int *iterations, double *tolerance,
                       int looseIters, double looseTol)
{
    GmresArrays *g = record()->Gmres;
    SpectraRhs source{rhs, system->unknowns, system->count};
    // The record never keeps a source past the solve it was set for,
    // whichever way the solve is left: its data lives in this frame.
    struct Attached {
        GmresArrays *g;
        ~Attached()
        {
            g->RhsSource = nullptr;
            g->RhsData = nullptr;
        }
    } attached{g};
    g->RhsSource = rhs_from_spectra;
    g->RhsData = &source;
    spkClearGMRES_Solution(g);
    return spkDoKrylovSolve(hb->KrylovSolver, g, flat_length(system), product, preconditioner, iterations, tolerance,
                            looseIters, looseTol, hb->KrylovConvRatio, hb->StatusLevel);
}

// Loads with the Jacobian routed to the Krylov records.
int krylov_load(int jacobian, int guard)
{
    CircuitData *data = gCircuit;
    KrylovInfo *info = record();
    if (jacobian) {
        spkSetDerivFreqs(data->OmegaList, data->NumFreqs, info);
        spkClearKrylovArrays(data->Matrix, info);
    }
    data->KrylovActive = jacobian ? 1 : 0;
    int status = SpectralLoad(jacobian, 1, guard);
    data->KrylovActive = 0;
    return status;
}

// The flex-block preconditioner with KrylovUseFlexPreconditioner, else the
// per-harmonic one.
int load_and_factor(const SpectralAnalysis *hb)
{
    KrylovInfo *info = record();
    if (hb->KrylovUseFlexPreconditioner) {
        if (int status = spkLoadFlexBlockPc(gCircuit->Matrix, info); status > 3)
            return status;
        return spkFactorFlexBlockPc(info);
    }
    spkLoadDiagPc(gCircuit->Matrix, info);
    return spkFactorDiagPc(info);
}

int build_preconditioner(SpectralAnalysis *hb)
{
    CircuitData *data = gCircuit;
    int status = load_and_factor(hb);
    if (status >= 4 && data->Gmin == 0.0) {
        // A conductance of 1e-12 S from every node to ground, in this
        // preconditioner only.
        data->KrylovActive = 1;
        hbLoadGmin(1, 1e-12, 1);
        data->KrylovActive = 0;
        status = load_and_factor(hb);
        // The conductance enters the Jacobian and the residual of this step
        // too, so the step solves a slightly different circuit: said once.
        if (status < 4 && !gGminReported) {
            gGminReported = true;
            char resistance[64];
            ExtractUnits(resistance, 1e12, "Ohms", -1);
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    The Krylov preconditioner was singular: a virtual resistance of %s was added\n"
                               "    to each node.\n",
                               resistance);
        }
    }
    if (status > 3) {
        if (hb->StatusLevel == 2 || hb->StatusLevel == 3)
            status_printf("\n");
        PrintErrorMessages(status, nullptr, nullptr);
    }
    return status;
}

void save_spectra(SpectraBuffer &buffer, const SpectralSystem *system, bool back)
{
    if (buffer.rows.empty())
        buffer.assign(system->unknowns, system->count);
    for (int i = 1; i <= system->unknowns; ++i) {
        SpectralVector *kept = buffer.rows[(size_t)i], *live = system->solution[(size_t)i];
        if (back)
            std::copy(kept, kept + system->count, live);
        else
            std::copy(live, live + system->count, kept);
    }
}

int solve_here(SpectralAnalysis *hb, SpectralSystem *system)
{
    if (hb->UseInitialAWHB && !DoSpectralRelaxation(hb, system, 10))
        return 0;
    return DoSpectralKrylov(hb, system) > 0 ? 1 : 0;
}

} // namespace

int hb_krylov_refuse(const SpectralAnalysis *hb, int vecLen)
{
    if (!hb->UseKrylov)
        return 0;
    if (!hb->OscPortName.empty()) {
        PrintErrorMessages(kLevelError, nullptr, "    Oscillator analysis not yet available in Krylov mode.\n");
        return 5;
    }
    if (hb->UseRelaxation) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    Harmonic relaxation ('UseRelaxation=yes') may not be simultaneously\n"
                           "    specified with 'UseKrylov=yes'.\n");
        return 5;
    }
    int restart = hb->GMRES_Restart < 1 ? 10 : hb->GMRES_Restart;
    int maxIters = hb->KrylovMaxIters < 1 ? 150 : hb->KrylovMaxIters;
    restart = std::min(restart, maxIters);
    return spkCheckKrylovSettings(hb->KrylovSolver, restart, vecLen, hb->GMRES_ThreshGiven && hb->GMRES_Thresh != 0.0,
                                  hb->KrylovUseGMRES_Float);
}

void hb_krylov_before_set_up(const SpectralAnalysis *hb)
{
    // Only the windowed start solves on the circuit's block matrix; the
    // flex-block preconditioner keeps its couplings in a matrix of its own.
    gKrylovSameFrequencyBlocks = hb && hb->UseKrylov && !hb->UseInitialAWHB;
}

int hb_krylov_set_up(SpectralAnalysis *hb, SpectralSystem *system)
{
    CircuitData *data = gCircuit;
    if (gPlannedCircuit == data && gPlannedFftSize != data->NumTimePoints) {
        PrintErrorMessages(kLevelError, nullptr, "    Multiple Krylov analyses are not yet allowed.\n");
        return 9;
    }
    if (int status = hb_krylov_refuse(hb, flat_length(system)); status)
        return status;
    if (hb->GMRES_Restart < 1)
        hb->GMRES_Restart = 10;
    if (hb->KrylovMaxIters < 1)
        hb->KrylovMaxIters = 150;
    hb->GMRES_Restart = std::min(hb->GMRES_Restart, hb->KrylovMaxIters);
    if (spGetSize(data->Matrix, 1) != system->unknowns) {
        PrintErrorMessages(kLevelError, nullptr, "    Krylov HB: the circuit matrix does not match its unknowns.\n");
        return 5;
    }
    hb_krylov_release();
    bool segments = hb->KrylovUsePacking && hb->KrylovPackingThresh > 0.0;
    int length = flat_length(system);
    KrylovInfo *info = spkAllocKrylovInfo(hb->KrylovUsePacking, segments, segments ? hb->KrylovPackingThresh : 0.0,
                                          length, hb->GMRES_Restart, system->count, data->NumTimePoints,
                                          hb->StatusLevel, hb->GMRES_ThreshGiven, hb->GMRES_Thresh,
                                          hb->KrylovUseGMRES_Float);
    if (!info) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        return 9;
    }
    // The per-harmonic preconditioner keeps one harmonic's factors and
    // makes the others again as the solves reach them: a few more
    // factorisations for a fraction of the memory.
    info->PcOneHarmonicAtATime = !hb->KrylovUseFlexPreconditioner;
    info->PcValuesHarmonic = -1;
    data->KrylovRecord = info;
    int window = 1;
    if (hb->UseInitialAWHB) {
        window = hb->AWHB_WindowSize;
        if (window < 1 || window > system->count)
            window = GetDefaultWinSize(system->count);
    }
    data->KrylovWindow = spkAllocWindowInfo(window, system->count);
    if (!data->KrylovWindow) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        return 9;
    }
    if (hb->StatusLevel > 2)
        status_printf("Total problem size is %d equations.\n", length);
    gPlannedCircuit = data;
    gPlannedFftSize = data->NumTimePoints;
    gGminReported = false;
    return 0;
}

void hb_krylov_release()
{
    if (!gCircuit)
        return;
    KrylovInfo *info = record();
    gCircuit->KrylovActive = 0;
    spkCloseKrylovFiles();
    spkFreeWindowInfo(static_cast<WindowInfo *>(gCircuit->KrylovWindow));
    gCircuit->KrylovWindow = nullptr;
    if (info) {
        spkFreeKrylovInfo(info);
        gCircuit->KrylovRecord = nullptr;
    }
}

void reinit_hb_krylov()
{
    gPlannedCircuit = nullptr;
    gPlannedFftSize = 0;
    reinit_krylov();
}

int DoSpectralKrylov(SpectralAnalysis *hb, SpectralSystem *system)
{
    CircuitData *data = gCircuit;
    SimCheck();
    if (hb->StatusLevel >= 3 && data->Gmin > 0.0)
        status_printf("Using Gmin=%e\n", data->Gmin);
    KrylovInfo *info = record();
    bool fresh_records = info && !info->GJN;
    if (!info || !spkCreateKrylovAndGJN(info)) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        return 0;
    }
    spkSetKrylovDestination(2, info);
    KrylovCallback product{jacobian_product, 0, nullptr};
    KrylovCallback preconditioner{hb->KrylovUseFlexPreconditioner ? flex_preconditioner : diagonal_preconditioner, 0,
                                  system, 1};
    int maxOuter = 2 * hb->MaxIters;
    if (maxOuter <= 0)
        return 0;
    int length = flat_length(system);
    double norm = 1e100, tolerance = 1e-3;
    int iterations = 100, rises = 0;
    for (int k = 1;; ++k) {
        SimCheck();
        int status = krylov_load(1, norm > 1e60);
        if (status == kSpectralLoadNotFinite)
            return 0;
        if (status >= 4) {
            if (hb->StatusLevel == 2 || hb->StatusLevel == 3)
                status_printf("\n");
            PrintErrorMessages(status, nullptr, nullptr);
            return 0;
        }
        double prev = norm;
        int kcl = KCL_Satisfied(&norm);
        rises = norm > prev ? rises + 1 : 0;
        if (hb->StatusLevel == 2)
            status_printf(".");
        else if (hb->StatusLevel >= 3 && k == 1)
            status_printf("      || I(V) || = %e @ %d\n", norm, k - 1);
        else if (hb->StatusLevel >= 3)
            status_printf("      || I(V) || = %e @ %d, GMRES: tol=%e, iter=%d\n", norm, k - 1, tolerance, iterations);
        status_fflush(stdout);
        if (!(norm <= 1e50) || rises > 3)
            return 0;
        if (k > 1) {
            double ratio = norm / prev;
            if (iterations > 15 && ((ratio > 1000 && norm > 1) || (k > 3 && ratio > 100 && norm > 1) ||
                                    (k > 4 && ratio > 1.5 && rises > 1)))
                return 0;
            if (tolerance > hb->KrylovLooseTol && (norm > 1e-4 || norm > 0.98 * prev))
                return 0;
        }
        // Until the next load nothing reads the device waveforms, and the
        // Krylov vectors are not needed while the circuit loads: each phase
        // gives the other's pages back, so the two never add up.
        devices::spectral_waveforms_discard();
        if (build_preconditioner(hb) > 3)
            return 0;
        if (fresh_records) {
            // The records, GJN and its ordering were made in this step: what
            // the ordering freed, the untouched rest of the chunks they came
            // from and the element runs that neither matrix took from (the
            // structures are settled) go back before the solve, the
            // analysis's peak; so do the pages that hold only zeros (the
            // circuit's lists for analyses that do not run, the null tables
            // of the preconditioner's frame holder).
            spReleaseUntakenElements(gCircuit->Matrix);
            spReleaseUntakenElements(info->GJN);
            release_free_memory();
            MMreleaseZeroPages();
            fresh_records = false;
        }
        GmresArrays *g = info->Gmres;
        if (k == 1) {
            tolerance = hb->KrylovLooseTol;
        } else {
            double ratio = std::min(norm / prev, 1e50);
            tolerance = std::min(tolerance, 0.9 * ratio * ratio);
            tolerance = std::max(hb->KrylovTightTol, std::min(tolerance, hb->KrylovLooseTol));
            if (k <= 5)
                tolerance = std::max(tolerance, 5.0 * hb->KrylovLooseTol * std::pow(10.0, 1 - k));
        }
        iterations = hb->KrylovMaxIters;
        solve_from_spectra(hb, system, system->rhs.data(), &product, &preconditioner, &iterations, &tolerance,
                           hb->KrylovLooseIters, hb->KrylovLooseTol);
        for (int i = 0; i < length; ++i)
            if (!std::isfinite(g->Solution[i]))
                return 0;
        double deltaNorm = 0.0;
        int converged = UpdateSolutionsFromFlat(kcl, &deltaNorm, g->Solution);
        spkReleaseGMRES_Pages(g);
        if (hb->StatusLevel >= 3 && deltaNorm != 0.0)
            status_printf("      || deltaV || = %e\n", deltaNorm);
        if (converged) {
            krylov_load(0, 0);
            KCL_Satisfied(&norm);
            if (hb->StatusLevel < 3)
                status_printf(".\n");
            else
                status_printf("      || I(V) || = %e @ %d, GMRES: tol=%e, iter=%d\n", norm, k, tolerance, iterations);
            status_fflush(stdout);
            return k;
        }
        if (k > maxOuter)
            return 0;
    }
}

int DoSpectralRelaxation(SpectralAnalysis *hb, SpectralSystem *system, int maxSteps)
{
    CircuitData *data = gCircuit;
    if (data->Gmin > 0.0)
        status_printf("Using Gmin=%e\n", data->Gmin);
    KrylovInfo *info = record();
    auto *window = static_cast<WindowInfo *>(data->KrylovWindow);
    if (!info || !window || !spkCreateKrylovAndGJN(info)) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        return 0;
    }
    spkSetKrylovDestination(2, info);
    double norm = 1e100;
    int rises = 0, slow = 0;
    auto error_exit = [&](int status) {
        if (hb->StatusLevel == 2 || hb->StatusLevel == 3)
            status_printf("\n");
        PrintErrorMessages(status, nullptr, nullptr);
        ClearErrors();
        return 0;
    };
    for (int i = 1;; ++i) {
        int status = krylov_load(1, 0);
        if (status == kSpectralLoadNotFinite)
            return 0;
        if (status >= 4)
            return error_exit(status);
        double prev = norm;
        int kcl = KCL_Satisfied(&norm);
        bool rise = norm > prev;
        rises = rise ? rises + 1 : 0;
        status_printf("      || I(V) || = %e @ %d\n", norm, i - 1);
        status_fflush(stdout);
        double ratio = norm / prev;
        if (rises > 4 || (i > 2 && ratio > 1000) || (i > 4 && ratio > 100) || (i > 2 && ratio > 1.5 && norm > 1))
            return 0;
        slow = ratio > 0.7 ? slow + 1 : 0;
        if (i >= maxSteps)
            return maxSteps;
        if (!rise && ((slow >= 2 && norm < 0.1) || slow >= 5 || norm < 1e-4 || kcl))
            return i;
        // The window's harmonics solved directly on the block matrix.
        spkSetWindowByNorm(window, system->rhs.data(), system->unknowns);
        spkLoadBandedPc(data->Matrix, info);
        spkRestrictToWindow(data->Matrix, window, system->rhs.data());
        status = spbOrderAndFactor(data->Matrix, system->rhs.data(), data->PivotRelThresh > 0 ? data->PivotRelThresh : 1e-3,
                                   data->PivotAbsThresh);
        if (status >= 4)
            return error_exit(status);
        if (spectral_update_rows(system->update.data(), system->unknowns))
            return 0;
        spbSolve(data->Matrix, system->rhs.data(), system->update.data());
        double deltaNorm = 0.0;
        if (UpdateSolutions(kcl, &deltaNorm, system->update.data()))
            return i;
    }
}

int DoKrylovParameterGoal(double start, double goal, double step, SpectralParamFn set, void *context,
                          const char *variable, SpectralAnalysis *hb, SpectralSystem *system)
{
    SpectraBuffer backup;
    for (;;) {
        save_spectra(backup, system, false);
        double next = start + step;
        if ((step > 0 ? next > goal : next < goal) || std::fabs(goal - next) < 1e-20) {
            step = goal - start;
            next = goal;
        }
        if (set(context, next) != 0)
            return 0;
        status_printf("    Attempting solution at `%s' value of %.18g:\n", variable, next);
        status_fflush(stdout);
        int solved = solve_here(hb, system);
        if (gCircuit->ErrorLevel >= 4)
            return 0;
        if (!solved) {
            save_spectra(backup, system, true);
            status_printf("    *** Solution FAILED for `%s' value of %.18g.\n\n", variable, next);
            step /= 2.0;
            if (std::fabs(step) < 1e-6 * std::fabs(goal - start))
                return 0;
            continue;
        }
        status_printf("    Solution succeeded for `%s' value of %.18g.\n\n", variable, next);
        step *= 2.0;
        if (std::fabs(goal - next) <= 1e-10 * std::fabs(goal))
            return 1;
        start = next;
    }
}

int hb_krylov_first_point(KrylovRoute &route, double value)
{
    if (route.set_param && route.set_param(route.param_context, value) != 0)
        return 0;
    if (solve_here(route.hb, route.system)) {
        route.previous = value;
        return 1;
    }
    if (gCircuit->ErrorLevel >= 4)
        return 0;
    status_printf("    Switching to source-stepping...\n");
    if (route.initial_guess && route.initial_guess(route.guess_context) > 3)
        return 0;
    if (!route.set_source_level || route.set_source_level(nullptr, 0.0) != 0)
        return 0;
    int solved = DoKrylovParameterGoal(0.0, 1.0, 0.5, route.set_source_level, nullptr, "sourceLevel", route.hb,
                                       route.system);
    // The sources end at full level whatever happened on the way.
    if (route.set_source_level(nullptr, 1.0) != 0)
        return 0;
    if (solved)
        route.previous = value;
    return solved;
}

int hb_krylov_next_point(KrylovRoute &route, double goal)
{
    SpectraBuffer backup;
    save_spectra(backup, route.system, false);
    if (route.set_param(route.param_context, goal) != 0)
        return 0;
    if (solve_here(route.hb, route.system)) {
        route.previous = goal;
        return 1;
    }
    if (gCircuit->ErrorLevel >= 4)
        return 0;
    status_printf("    *** Solution FAILED for ");
    status_printf("`%s' value of %.18g.\n\n", route.variable, goal);
    save_spectra(backup, route.system, true);
    if (route.set_param(route.param_context, route.previous) != 0)
        return 0;
    int solved = DoKrylovParameterGoal(route.previous, goal, (goal - route.previous) / 2.0, route.set_param,
                                       route.param_context, route.variable, route.hb, route.system);
    if (solved)
        route.previous = goal;
    return solved;
}

int hb_krylov_prepare_jacobian(SpectralAnalysis *hb, SpectralSystem *)
{
    KrylovInfo *info = record();
    if (!info || !spkCreateKrylovAndGJN(info)) {
        PrintErrorMessages(9, "HB analysis", nullptr);
        return 9;
    }
    spkSetKrylovDestination(2, info);
    if (int status = krylov_load(1, 0); status != 0)
        return status == kSpectralLoadNotFinite ? 5 : status;
    return build_preconditioner(hb) > 3 ? 5 : 0;
}

int hb_krylov_solve_jacobian(SpectralAnalysis *hb, SpectralSystem *system, SpectralVector **rhs,
                             SpectralVector **solution)
{
    KrylovInfo *info = record();
    if (!info || !info->Gmres)
        return 5;
    KrylovCallback product{jacobian_product, 0, nullptr};
    KrylovCallback preconditioner{hb->KrylovUseFlexPreconditioner ? flex_preconditioner : diagonal_preconditioner, 0,
                                  system, 1};
    int nodes = system->unknowns, freqs = system->count, length = flat_length(system);
    GmresArrays *g = info->Gmres;
    // The small-signal tolerance: a derivative is a linear solve at a fixed
    // point, with no outer Newton iteration to correct a loose one.
    double tolerance = hb->KrylovSS_Tol;
    int iterations = hb->KrylovMaxIters;
    int stopped = solve_from_spectra(hb, system, rhs, &product, &preconditioner, &iterations, &tolerance,
                                     hb->KrylovMaxIters, hb->KrylovSS_Tol);
    for (int i = 0; i < length; ++i)
        if (!std::isfinite(g->Solution[i]))
            return 5;
    if (stopped != 0)
        PrintErrorMessages(kLevelWarning, "sensitivity calculation",
                           "    The Krylov solve of a derivative stopped at a relative residual of %g.\n", tolerance);
    CopyFlatVecToSpectralVec(solution, g->Solution, nodes, freqs);
    return 0;
}
