// Newton's method on the harmonic-balance block system.
#include "analyses/spectral_newton.h"

#include <algorithm>
#include <cmath>

#include "admin/admin.h"
#include "sparse/block_loads.h"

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

int spectral_newton(SparseMatrix *matrix, int unknowns, int count, SpectralLoadFn load, void *context,
                    SpectralVector **update, const SpectralNewtonSettings &settings, SpectralNewtonResult *result)
{
    *result = SpectralNewtonResult{};
    bool update_small = false, reused_last = false;
    // Loads the residual, and the Jacobian with load_matrix; false (with
    // *status) when the solve must end.
    auto load_once = [&](int load_matrix, int *status) {
        if (!settings.load_clears) {
            if (load_matrix)
                spbClear(matrix);
            clear_residual(unknowns, count);
        }
        *status = load(context, load_matrix);
        if (*status == kSpectralNotFinite) {
            result->not_finite = true;
            *status = 0;
            return false;
        }
        return *status == 0;
    };
    for (;;) {
        // The factors of the last full step are reused at most once, to
        // confirm a residual already within tolerance; the matrix holds them,
        // so the load that may confirm must leave the matrix alone.
        const bool may_reuse = result->factorizations > 0 && !reused_last;
        int status = 0;
        if (!load_once(may_reuse ? 0 : 1, &status))
            return status;
        // Converged once the residual is small and the step that led here was
        // small too: a small residual alone can hide a poorly scaled row.
        bool small = spectral_residual_small(unknowns, count, settings, &result->residual);
        if (small && update_small) {
            result->converged = true;
            return 0;
        }
        // Only a step that still has to move the solution pays for a
        // factorisation, and MaxIters counts those.
        bool reuse = small && may_reuse;
        if (!reuse) {
            if (result->factorizations >= settings.max_iters)
                return 0;
            if (may_reuse && !load_once(1, &status))
                return status;
            // A small pivot is only a warning; a singular or failed factorisation ends the solve.
            if (spbOrderAndFactor(matrix, gCircuit->RHS_SpectrumList, settings.pivot_rel, 0.0) > spSMALL_PIVOT) {
                result->singular = true;
                return 0;
            }
            ++result->factorizations;
        }
        reused_last = reuse;
        spbSolve(matrix, gCircuit->RHS_SpectrumList, update);
        ++result->iterations;
        if (!spectral_add_update(update, unknowns, count, settings, &update_small)) {
            result->singular = true;
            return 0;
        }
    }
}
