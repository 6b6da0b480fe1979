// The window of the windowed harmonic-balance start: the W harmonics (DC
// always among them) that carry the largest residual, chosen anew at every
// step, and the restriction of a block system to them. Every coupling
// between two different harmonics not both in the window is dropped and the
// right-hand side outside the window is zero: the window's system is then
// solved exactly, and the harmonics outside it, left with their own
// same-frequency blocks and no excitation, get a zero update.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "sparse/block_math.h"
#include "sparse/krylov.h"

WindowInfo *spkAllocWindowInfo(int windowSize, int harmonics)
{
    if (windowSize < 1 || harmonics < 1 || windowSize > harmonics)
        return nullptr;
    auto *window = static_cast<WindowInfo *>(std::calloc(1, sizeof(WindowInfo)));
    if (!window)
        return nullptr;
    window->WindowSize = windowSize;
    window->HarmonicCount = harmonics;
    window->Harmonics = static_cast<int *>(std::calloc(windowSize, sizeof(int)));
    window->Norms = static_cast<double *>(std::calloc(harmonics, sizeof(double)));
    if (!window->Harmonics || !window->Norms) {
        spkFreeWindowInfo(window);
        return nullptr;
    }
    std::iota(window->Harmonics, window->Harmonics + windowSize, 0);
    return window;
}

void spkFreeWindowInfo(WindowInfo *window)
{
    if (!window)
        return;
    std::free(window->Harmonics);
    std::free(window->Norms);
    std::free(window);
}

void spkSetWindowByNorm(WindowInfo *window, SpectralVector **vectors, int m)
{
    int h = window->HarmonicCount, w = window->WindowSize;
    for (int k = 0; k < h; ++k) {
        double sum = 0.0;
        for (int i = 1; i <= m; ++i)
            if (vectors[i])
                sum += std::fabs(vectors[i][k].Re) + std::fabs(vectors[i][k].Im);
        window->Norms[k] = sum;
    }
    std::vector<int> order((size_t)h);
    std::iota(order.begin(), order.end(), 0);
    // Largest first; equal sums keep ascending index order.
    std::stable_sort(order.begin(), order.end(),
                     [window](int a, int b) { return window->Norms[a] > window->Norms[b]; });
    std::copy(order.begin(), order.begin() + w, window->Harmonics);
    if (std::find(window->Harmonics, window->Harmonics + w, 0) == window->Harmonics + w)
        window->Harmonics[w - 1] = 0;
    std::sort(window->Harmonics, window->Harmonics + w);
}

void spkMoveVecToWindow(WindowInfo *window, SpectralVector **vectors, int m)
{
    for (int i = 1; i <= m; ++i)
        for (int p = 0; p < window->WindowSize; ++p)
            if (vectors[i] && window->Harmonics[p] != p)
                vectors[i][p] = vectors[i][window->Harmonics[p]];
}

void spkUnfoldWindowedVec(WindowInfo *window, SpectralVector **vectors, int m)
{
    int w = window->WindowSize, h = window->HarmonicCount;
    for (int i = 1; i <= m; ++i) {
        SpectralVector *v = vectors[i];
        if (!v)
            continue;
        std::fill(v + w, v + h, SpectralVector{0.0, 0.0});
        for (int p = w - 1; p >= 0; --p)
            if (window->Harmonics[p] != p) {
                v[window->Harmonics[p]] = v[p];
                v[p] = {0.0, 0.0};
            }
        // Below the first window harmonic and between two of them.
        for (int k = 0, p = 0; k < h; ++k) {
            if (p < w && window->Harmonics[p] == k)
                ++p;
            else
                v[k] = {0.0, 0.0};
        }
    }
}

void spkRestrictToWindow(SparseMatrix *matrix, const WindowInfo *window, SpectralVector **rhs)
{
    int h = window->HarmonicCount;
    std::vector<char> inside((size_t)h, 0);
    for (int p = 0; p < window->WindowSize; ++p)
        inside[(size_t)window->Harmonics[p]] = 1;
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            ConversionMatrix *table = e->ConversionMatrix;
            if (!table)
                continue;
            if (spbIsReduced(table))
                continue;
            for (int t = 0; t < h; ++t)
                for (int j = 0; j < h; ++j)
                    if (t != j && !(inside[(size_t)t] && inside[(size_t)j]))
                        std::fill(spbBlockAt(table, t, j), spbBlockAt(table, t, j) + 4, 0.0);
        }
    for (int i = 1; i <= matrix->Size; ++i)
        if (rhs && rhs[i])
            for (int k = 0; k < h; ++k)
                if (!inside[(size_t)k])
                    rhs[i][k] = {0.0, 0.0};
}
