// Diagnostic dumps of the matrix-free solve: the explicit Jacobian and its
// preconditioned form as a MATLAB script (one product and one
// preconditioner solve per column), the report of the coefficient ratios of
// every Krylov block after each solve, and the text dump of every element's
// Krylov record (the implicit Jacobian).
#include <algorithm>
#include <cmath>
#include <vector>

#include "sparse/block_math.h"
#include "sparse/krylov.h"
#include "utils/utils.h"

namespace {

// Writes what was asked and tells whether every write went through.
bool finish(FILE *file)
{
    bool ok = !std::ferror(file);
    return std::fclose(file) == 0 && ok;
}

// Visits the values a block holds, in storage order: its time samples, or
// its packed or unpacked bins as far as they are stored, or its segments'
// values one after the other.
template <typename Visit> void for_each_stored_value(const KrylovInfo *info, const KrylovBlock *b, Visit visit)
{
    int count = b->Data ? (info->TimeDomainBlocks && !info->UsePacking ? info->NumTimeSamples : 2 * b->Count) : 0;
    for (int t = 0; t < count; ++t)
        visit(b->Data[t]);
    for (const SpectralSegment *seg = b->Data ? nullptr : b->Segments; seg; seg = seg->Next)
        for (int t = 0; t < 2 * seg->Count; ++t)
            visit(seg->Values[t]);
}

} // namespace

int spkOutputKrylovMatrixToMatlab(GmresArrays *g, int n, KrylovCallback *a, KrylovCallback *m, const char *file)
{
    FILE *out = std::fopen(file, "w");
    if (!out)
        return 0;
    int size = gCircuit && gCircuit->Matrix ? spGetSize(gCircuit->Matrix, 1) : 0;
    for (int i = 1; i <= size; ++i) {
        const char *name = SignalName(i);
        std::fprintf(out, "n%d = '%s';\n\n\n", i, name ? name : "");
    }
    // b as the solve sees it, from the caller's storage when it keeps it.
    std::vector<double> staged;
    const double *rhs = g->Rhs;
    if (g->RhsSource) {
        staged.assign((size_t)n, 0.0);
        g->RhsSource(staged.data(), 0, g->RhsData);
        rhs = staged.data();
    }
    for (int j = n; j >= 1; --j) {
        std::fill(g->Work2, g->Work2 + n, 0.0);
        g->Work2[j - 1] = 1.0;
        a->Function(g->Work1, a, g->Work2);
        for (int r = n; r >= 1; --r)
            std::fprintf(out, "krJ(%d, %d) = %e;\n", r, j, g->Work1[r - 1]);
        m->Function(g->Work2, m, g->Work1);
        for (int r = n; r >= 1; --r)
            std::fprintf(out, "krpcJ(%d, %d) = %e;\n", r, j, g->Work2[r - 1]);
        std::fprintf(out, "kr_rhs(%d) = %e;\n", j, rhs[j - 1]);
    }
    return finish(out) ? 1 : 0;
}

void spkOutputNonlinRatios(FILE *file, int iterations, double tolerance)
{
    auto *info = gCircuit ? static_cast<KrylovInfo *>(gCircuit->KrylovRecord) : nullptr;
    std::fprintf(file, "\n\n--------------\n");
    std::fprintf(file, "Tolerance %e at %d iter\n\n", tolerance, iterations);
    if (!info)
        return;
    for (int c = 1; c <= info->NodeCount; ++c)
        for (SymbElement *s = info->SymbColHeads[c]; s; s = s->NextInCol)
            for (KrylovBlock *b = spkRecordOf(s)->Blocks; b; b = b->Next) {
                // Time samples are read as they are stored; packed spectra and
                // segments are read only as far as they hold values.
                double smallest = 1e200, largest = 0.0;
                for_each_stored_value(info, b, [&](double value) {
                    smallest = std::min(smallest, std::fabs(value));
                    largest = std::max(largest, std::fabs(value));
                });
                if (smallest == 1e200)
                    smallest = 0.0;
                std::fprintf(file, "[%3d,%3d](%d,%d) r=", s->Row, s->Col, b->PreWeight, b->PostWeight);
                if (smallest == 0.0 && largest == 0.0)
                    std::fprintf(file, "0.0 ");
                else if (smallest > 0.0)
                    std::fprintf(file, "%e ", largest / smallest);
                else
                    std::fprintf(file, "Inf ");
                std::fprintf(file, "min=%e, max=%e\n", smallest, largest);
            }
    std::fflush(file);
}

int spkOutputImplicitJacobian(const char *file)
{
    FILE *out = std::fopen(file, "w");
    if (!out) {
        status_printf("Unable to open file %s for writing.\n", file);
        return 0;
    }
    auto *info = gCircuit ? static_cast<KrylovInfo *>(gCircuit->KrylovRecord) : nullptr;
    const int harmonics = gCircuit && gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs
                          : gCircuit                           ? gCircuit->NumFreqs
                                                               : 0;
    auto name = [](int n) {
        const char *text = SignalName(n);
        return text ? text : "";
    };
    for (int c = 1; info && c <= info->NodeCount; ++c)
        for (SymbElement *s = info->SymbColHeads[c]; s; s = s->NextInCol) {
            std::fprintf(out, "\n\n-- Row %d (%s), Col %d (%s) --\n", s->Row, name(s->Row), s->Col, name(s->Col));
            const KrylovElement *e = spkRecordOf(s);
            if (!e)
                continue;
            // The linear spectrum holds the analysis's harmonic count (at
            // most what the record was made for).
            for (int k = 0; spkLinValues(e) && k < std::min(harmonics, info->NumFreqs); ++k)
                std::fprintf(out, "Lin[%d]\t\t%e\t\t%e\n", k, spkLinValues(e)[spkLinStride(e) * k],
                             spkLinValues(e)[spkLinStride(e) * k + 1]);
            for (const KrylovBlock *b = e->Blocks; b; b = b->Next) {
                std::fprintf(out, "\ni1 = %d, i2 = %d\n", b->PreWeight, b->PostWeight);
                int k = 0;
                for_each_stored_value(info, b, [&](double value) { std::fprintf(out, "[%d]\t\t%e\n", k++, value); });
            }
        }
    return finish(out) ? 1 : 0;
}
