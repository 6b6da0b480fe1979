// Diagnostic dumps of the matrix-free solve: the explicit Jacobian and its
// preconditioned form as a MATLAB script (one product and one
// preconditioner solve per column), and the report of the coefficient
// ratios of every Krylov block after each solve.
#include <algorithm>
#include <cmath>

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
    for (int j = n; j >= 1; --j) {
        std::fill(g->Work2, g->Work2 + n, 0.0);
        g->Work2[j - 1] = 1.0;
        a->Function(g->Work1, a, g->Work2);
        for (int r = n; r >= 1; --r)
            std::fprintf(out, "krJ(%d, %d) = %e;\n", r, j, g->Work1[r - 1]);
        m->Function(g->Work2, m, g->Work1);
        for (int r = n; r >= 1; --r)
            std::fprintf(out, "krpcJ(%d, %d) = %e;\n", r, j, g->Work2[r - 1]);
        std::fprintf(out, "kr_rhs(%d) = %e;\n", j, g->Rhs[j - 1]);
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
    int n = info->NumTimeSamples;
    for (int c = 1; c <= info->NodeCount; ++c)
        for (SymbElement *s = info->SymbColHeads[c]; s; s = s->NextInCol)
            for (KrylovBlock *b = s->Record->Blocks; b; b = b->Next) {
                // Time samples are read as they are stored; packed spectra and
                // segments are read only as far as they hold values.
                int count = b->Data ? (info->TimeDomainBlocks && !info->UsePacking ? n : 2 * b->Count) : 0;
                double smallest = 1e200, largest = 0.0;
                for (int t = 0; t < count; ++t) {
                    smallest = std::min(smallest, std::fabs(b->Data[t]));
                    largest = std::max(largest, std::fabs(b->Data[t]));
                }
                for (SpectralSegment *seg = b->Data ? nullptr : b->Segments; seg; seg = seg->Next)
                    for (int t = 0; t < 2 * seg->Count; ++t) {
                        smallest = std::min(smallest, std::fabs(seg->Values[t]));
                        largest = std::max(largest, std::fabs(seg->Values[t]));
                    }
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
