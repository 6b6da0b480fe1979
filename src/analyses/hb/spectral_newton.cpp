// Newton's method on the harmonic-balance block system.
#include "analyses/hb/spectral_newton.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "admin/circuit_lookups.h"
#include "devices/spectral_support.h"
#include "utils/records.h"
#include "sparse/block_loads.h"
#include "sparse/scalar_block.h"
#include "utils/utils.h"

namespace {

// Largest |Re| + |Im| of one row's spectrum.
double row_size(const SpectralVector *row, int count)
{
    double size = 0.0;
    for (int k = 0; k < count; ++k)
        size = std::max(size, std::fabs(row[k].Re) + std::fabs(row[k].Im));
    return size;
}

void clear_residual(int unknowns, int count)
{
    for (int i = 0; i <= unknowns; ++i)
        if (SpectralVector *row = gCircuit->RHS_SpectrumList[i])
            std::fill(row, row + count, SpectralVector{0.0, 0.0});
    std::fill(gCircuit->CurrentScale, gCircuit->CurrentScale + unknowns + 1, 0.0);
}

} // namespace

bool spectral_residual_small(int unknowns, int count, const SpectralNewtonSettings &settings, double *largest)
{
    bool small = true;
    *largest = 0.0;
    for (int i = 1; i <= unknowns; ++i) {
        double r = row_size(gCircuit->RHS_SpectrumList[i], count);
        *largest = std::max(*largest, r);
        if (!(r <= settings.reltol * gCircuit->CurrentScale[i] + settings.iabstol))
            small = false;
    }
    return small;
}

void spectral_clear_residual(int unknowns, int count) { clear_residual(unknowns, count); }

bool spectral_add_update(SpectralVector **update, int unknowns, int count, const SpectralNewtonSettings &settings,
                         bool *small)
{
    SpectralVector **x = gCircuit->SolutionSpectrumList;
    *small = true;
    for (int i = 1; i <= unknowns; ++i) {
        double before = row_size(x[i], count);
        double step = 0.0;
        bool finite = true;
        for (int k = 0; k < count; ++k) {
            x[i][k].Re += update[i][k].Re;
            x[i][k].Im += update[i][k].Im;
            step = std::max(step, std::fabs(update[i][k].Re) + std::fabs(update[i][k].Im));
            finite = finite && std::isfinite(x[i][k].Re) && std::isfinite(x[i][k].Im);
        }
        if (!finite)
            return false;
        double after = row_size(x[i], count);
        if (!(step <= settings.reltol * std::max(before, after) + settings.vabstol))
            *small = false;
    }
    return true;
}

int spectral_update_rows(SpectralVector **update, int unknowns)
{
    for (int i = 0; i <= unknowns; ++i)
        if (!update[i] && GetSpectralVector(&update[i], gCircuit->ArrayManager) != 0) {
            PrintErrorMessages(9, "HB analysis", nullptr);
            return 9;
        }
    return 0;
}

namespace {

// Points steps[c] at the residual spectrum that the block solve moves into
// solution column c: it reads the right-hand side of internal row i from
// external row IntToExtRow[i] and writes the solution of internal column i to
// external column IntToExtCol[i]. With those two the same spectrum, the solve
// works in place with the operations it does into spectra of their own, and
// the Newton step needs no third set of spectra beside the solution and the
// residual (which the next load clears anyway). False, with steps untouched
// where it matters, when the matrix does not cover every row 1..unknowns with
// a residual spectrum.
bool steps_in_residual(const SparseMatrix *matrix, int unknowns, std::vector<SpectralVector *> &steps)
{
    if (matrix->Size != unknowns)
        return false;
    SpectralVector **rhs = gCircuit->RHS_SpectrumList;
    std::fill(steps.begin(), steps.end(), nullptr);
    for (int i = 1; i <= unknowns; ++i) {
        int row = matrix->IntToExtRow[i], column = matrix->IntToExtCol[i];
        if (row < 1 || row > unknowns || column < 1 || column > unknowns || !rhs[row])
            return false;
        steps[(size_t)column] = rhs[row];
    }
    return std::all_of(steps.begin() + 1, steps.end(), [](const SpectralVector *row) { return row != nullptr; });
}

// Whether every row 1..unknowns of the matrix has a residual spectrum, as
// the factorisation that carries the forward sweep needs.
bool residual_complete(const SparseMatrix *matrix, int unknowns)
{
    SpectralVector **rhs = gCircuit->RHS_SpectrumList;
    if (matrix->Size != unknowns)
        return false;
    for (int i = 1; i <= unknowns; ++i)
        if (!rhs[i])
            return false;
    return true;
}

} // namespace

int spectral_newton(SparseMatrix *matrix, int unknowns, int count, SpectralLoadFn load, void *context,
                    SpectralVector **update, const SpectralNewtonSettings &settings, SpectralNewtonResult *result)
{
    *result = SpectralNewtonResult{};
    std::vector<SpectralVector *> in_residual((size_t)unknowns + 1, nullptr);
    bool update_small = false, confirming = false;
    int grace = settings.grace;
    double norm = HUGE_VAL, best = HUGE_VAL; // this load's residual, the best earlier one
    for (;;) {
        // Once every factorisation allowed is spent the matrix keeps the
        // factors of the last one and only the residual is loaded: MaxIters
        // counts factorisations, and a solution already within tolerance may
        // still be confirmed by one step with those factors (so a linear
        // circuit solves with one factorisation).
        bool spent = result->factorizations > 0 && result->factorizations >= settings.max_iters;
        if (!settings.load_clears) {
            if (!spent)
                spbClear(matrix);
            clear_residual(unknowns, count);
        }
        if (int status = load(context, spent ? 0 : 1)) {
            if (status != kSpectralNotFinite)
                return status;
            result->not_finite = true;
            return 0;
        }
        // Converged once the residual is small and the step that led here was
        // small too: a small residual alone can hide a poorly scaled row.
        bool small = spectral_residual_small(unknowns, count, settings, &result->residual);
        if (small && update_small) {
            result->converged = true;
            return 0;
        }
        if (settings.grace >= 0) {
            const double previous = norm;
            const int j = result->factorizations + 1;
            if (j > 2)
                best = std::min(best, previous);
            norm = result->residual;
            if (grace > 0)
                --grace;
            if (j > 2 + (grace > 0 ? 1 : 0) && norm > 1.6 * best) {
                result->diverged = true;
                return 0;
            }
        }
        bool solved_once = false;
        if (spent) {
            if (!small || confirming)
                return 0;
            confirming = true;
        } else {
            if (result->factorizations >= settings.max_iters)
                return 0;
            // A small pivot is only a warning; a singular or failed factorisation ends the solve.
            // Scalar unknowns add their border to the factorisation. Factors
            // that only this step solves with (not the last factorisation
            // allowed, which a confirming step reuses) carry the forward
            // sweep as they are made, so the elements below the pivots hold
            // full matrices one pivot at a time instead of all together.
            solved_once = gCircuit->NumScalarUnknowns == 0 && result->factorizations + 1 < settings.max_iters &&
                          residual_complete(matrix, unknowns);
            // The devices' waveforms are read only by loads, and every load
            // transforms them again from the solution spectra: while these
            // factors are made their storage serves the factorisation's rows.
            // A return before the next load transforms them back.
            if (solved_once)
                devices::spectral_waveforms_lend_to_pool();
            int status = gCircuit->NumScalarUnknowns > 0
                             ? spscbOrderAndFactor(matrix, gCircuit->RHS_SpectrumList, settings.pivot_rel, 0.0)
                         : solved_once
                             ? spbOrderFactorAndForward(matrix, gCircuit->RHS_SpectrumList, settings.pivot_rel, 0.0)
                             : spbOrderAndFactor(matrix, gCircuit->RHS_SpectrumList, settings.pivot_rel, 0.0);
            if (status > spSMALL_PIVOT) {
                if (solved_once)
                    devices::spectral_waveforms_from_spectra();
                result->singular = true;
                return 0;
            }
            ++result->factorizations;
        }
        // The step goes into the residual spectra when the order allows,
        // else into the caller's pooled rows. Without scalar unknowns the
        // bordered solve is the block solve.
        SpectralVector **step = in_residual.data();
        if (!steps_in_residual(matrix, unknowns, in_residual)) {
            if (int status = spectral_update_rows(update, unknowns)) {
                if (solved_once)
                    spbReleaseForwardedFactors(matrix);
                return status;
            }
            step = update;
        }
        if (solved_once) {
            spbSolveForwarded(matrix, gCircuit->RHS_SpectrumList, step);
            // The next load takes pool rows for the waveforms and the full
            // matrices: the packed factors, dead now, give theirs back.
            spbReleaseForwardedFactors(matrix);
        } else if (spscbSolve(matrix, gCircuit->RHS_SpectrumList, step, gCircuit->ScalarRHS,
                              gCircuit->ScalarUpdate)) {
            result->singular = true;
            return 0;
        }
        ++result->iterations;
        if (!spectral_add_update(step, unknowns, count, settings, &update_small)) {
            if (solved_once)
                devices::spectral_waveforms_from_spectra();
            result->singular = true;
            return 0;
        }
        if (settings.scalar_step && gCircuit->NumScalarUnknowns > 0) {
            bool scalar_small = false;
            if (int status = settings.scalar_step(settings.scalar_context, &scalar_small, settings.reltol)) {
                if (status != kSpectralNotFinite)
                    return status;
                result->not_finite = true;
                return 0;
            }
            update_small = update_small && scalar_small;
        }
    }
}
