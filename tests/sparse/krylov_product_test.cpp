// Matrix-free Jacobian products against the explicit conversion matrices the
// direct block loaders build from the same stamps: random linear spectra,
// derivative waveforms with pre- and post-weights, charges and frequency
// couplings on every element of a small matrix, on grids of one to three
// tones, with and without spectral packing and segments; the small-signal
// product and its transpose likewise; the flat-vector copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/flex_block.h"
#include "sparse/krylov.h"
#include "sparse/sparse.h"
#include "utils/arrays.h"
#include "utils/utils.h"

namespace {

struct Grid {
    const char *name;
    std::vector<int> bins; // ascending, bin 0 first
    int fft;
};

// One, two and three tones: harmonics and mixing products on their bins.
const Grid kGrids[] = {
    {"one tone", {0, 1, 2, 3, 4}, 16},
    {"two tones", {0, 2, 3, 5, 6, 8}, 32},
    {"three tones", {0, 1, 3, 4, 7, 9, 11}, 32},
};

struct Circuit {
    CircuitData *saved = nullptr;
    CircuitData *data = nullptr;
    std::vector<double> omegas, sidebandOmegas;
    std::vector<int> bins;
    SparseMatrix *matrix = nullptr;
    KrylovInfo *info = nullptr;
    int nodes = 3;
    std::mt19937 random{12345};

    double uniform() { return std::uniform_real_distribution<double>(-1.0, 1.0)(random); }

    void Start(const Grid &grid, int sidebands = 0)
    {
        saved = gCircuit;
        data = static_cast<CircuitData *>(std::calloc(1, sizeof(CircuitData)));
        gCircuit = data;
        int n = (int)grid.bins.size();
        data->MaxSpectralSize = 64;
        data->NumFreqs = data->NumLargeSignalFreqs = n;
        data->NumTimePoints = grid.fft;
        data->NumNodes = data->NumUnknowns = nodes;
        bins = grid.bins;
        for (int k = 0; k < n; ++k)
            omegas.push_back(0.7 * bins[k]);
        data->OmegaList = data->OmegaListInUse = omegas.data();
        data->FFTBinOfFreq = bins.data();
        if (sidebands > 0) {
            data->SmallSignalMode = 1;
            data->NumSmallSignalFreqs = sidebands;
            for (int i = 0; i < sidebands; ++i)
                sidebandOmegas.push_back(omegas[(i + 1) / 2] + (i % 2 ? -0.3 : 0.3));
            data->OmegaListInUse = sidebandOmegas.data();
        }
        ASSERT_EQ(InitializeArrayMemoryManager(std::max(n, sidebands), &data->ArrayManager), 0);
        ASSERT_EQ(spbInitialize(), 0);
        int status = 0;
        matrix = spCreate(nodes, 0, &status);
        data->Matrix = matrix;
        for (int r = 1; r <= nodes; ++r)
            for (int c = 1; c <= nodes; ++c)
                spGetElement(matrix, r, c);
        ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
        for (int r = 1; r <= nodes; ++r)
            for (int c = 1; c <= nodes; ++c)
                ASSERT_EQ(spbMakeBlockFull(matrix, spGetElement(matrix, r, c)), 0);
        spbClear(matrix);
    }

    void Stop()
    {
        data->KrylovActive = 0;
        data->KrylovRecord = nullptr;
        spkFreeKrylovInfo(info);
        if (matrix)
            spDestroy(matrix);
        DestroySpectralArrays(data->ArrayManager);
        std::free(data);
        gCircuit = saved;
    }

    // Switches the loads to the Krylov records.
    void UseKrylov(int packing, int segments, int vecLen)
    {
        info = spkAllocKrylovInfo(packing, segments, segments ? 1e-300 : 0.0, vecLen, 10, data->SmallSignalMode ? data->NumSmallSignalFreqs : data->NumFreqs,
                                  data->NumTimePoints, 0, 0, 0.0, 0);
        ASSERT_NE(info, nullptr);
        data->KrylovRecord = info;
        ASSERT_NE(spkCreateKrylovAndGJN(info), nullptr);
        spkSetKrylovDestination(2, info);
        data->KrylovActive = 1;
    }

    SparseElement *At(int r, int c) { return spGetElement(matrix, r, c); }
};

// The stamps of one random circuit, loaded through the block loaders; the
// same sequence is replayed for both destinations.
struct Stamps {
    struct Nonlinear {
        int r, c, kind; // 0 plain, 1 both weights, 2 charge with a post-weight, 3 with a pre-weight
        std::vector<double> waveform;
        std::vector<SpectralVector> pre, post;
    };
    struct Linear {
        int r, c;
        std::vector<SpectralVector> y;
    };
    struct Coupling {
        int r, c, in, out;
        double p[8];
    };
    std::vector<Linear> linear;
    std::vector<Nonlinear> nonlinear;
    std::vector<Coupling> couplings;

    void Make(Circuit &k, int freqs, bool smallSignal)
    {
        int nodes = k.nodes, n = k.data->NumTimePoints;
        for (int r = 1; r <= nodes; ++r)
            for (int c = 1; c <= nodes; ++c) {
                Linear l{r, c, {}};
                for (int f = 0; f < freqs; ++f)
                    l.y.push_back({k.uniform(), f == 0 && !smallSignal ? 0.0 : k.uniform()});
                linear.push_back(l);
                // Kind 3, a pre-weighted charge, has a small-signal form only.
                for (int kind = 0; kind < (smallSignal ? 4 : 3); ++kind) {
                    if ((r + c + kind) % 2)
                        continue;
                    Nonlinear s{r, c, kind, std::vector<double>((size_t)n + 2, 0.0), {}, {}};
                    for (int t = 0; t < n; ++t)
                        s.waveform[(size_t)t] = k.uniform();
                    for (int f = 0; f < freqs; ++f) {
                        s.pre.push_back({k.uniform(), f == 0 && !smallSignal ? 0.0 : k.uniform()});
                        s.post.push_back({k.uniform(), f == 0 && !smallSignal ? 0.0 : k.uniform()});
                    }
                    nonlinear.push_back(s);
                }
            }
        if (!smallSignal)
            for (int i = 0; i < 4; ++i) {
                Coupling q{1 + i % nodes, 1 + (i * 2) % nodes, (i * 3) % freqs, (i + 1) % freqs, {}};
                for (double &v : q.p)
                    v = k.uniform();
                couplings.push_back(q);
            }
    }

    // Every diagonal raised by 10: a well-conditioned system.
    void RaiseDiagonals()
    {
        for (auto &l : linear)
            if (l.r == l.c)
                for (auto &y : l.y)
                    y.Re += 10.0;
    }

    // Direct loads, or the Krylov route for the same calls.
    void Load(Circuit &k, bool smallSignal)
    {
        for (const Linear &l : linear)
            spbLoadComplex(l.y.data(), k.At(l.r, l.c), 0);
        for (const Nonlinear &s : nonlinear) {
            std::vector<double> w = s.waveform;
            SparseElement *e = k.At(s.r, s.c);
            if (s.kind == 0)
                ASSERT_EQ(smallSignal ? spbSSLoadNonlinearBlock(e, w.data(), 0, nullptr, 0)
                                      : spbLoadNonlinearBlock(e, w.data(), 1, 0, nullptr, 0),
                          0);
            else if (s.kind == 1)
                ASSERT_EQ(smallSignal ? spbSSLoadDualWeightNonlinearBlock(e, w.data(), s.pre.data(), s.post.data())
                                      : spbLoadDualWeightNonlinearBlock(e, w.data(), 1, s.pre.data(), s.post.data()),
                          0);
            else if (s.kind == 2)
                ASSERT_EQ(smallSignal ? spbSSLoadNonlinearBlock(e, w.data(), 0, s.post.data(), 1)
                                      : spbLoadNonlinearBlock(e, w.data(), 1, 0, s.post.data(), 1),
                          0);
            else
                ASSERT_EQ(spbSSLoadNonlinearBlock(e, w.data(), 1, s.pre.data(), 1), 0);
        }
        for (const Coupling &q : couplings)
            spbLoadFDD_Element(q.p, k.At(q.r, q.c), 0, q.in, q.out, 0);
    }
};

// y = J x over flat harmonic vectors, J from the elements' conversion
// matrices (or their same-harmonic blocks alone).
std::vector<double> ExplicitProduct(Circuit &k, int freqs, const std::vector<double> &x, bool diagonalOnly = false)
{
    int b = 2 * freqs - 1;
    std::vector<double> y(x.size(), 0.0);
    for (int r = 1; r <= k.nodes; ++r)
        for (int c = 1; c <= k.nodes; ++c) {
            SparseElement *e = k.At(r, c);
            const double *xc = x.data() + (size_t)(c - 1) * b;
            double *yr = y.data() + (size_t)(r - 1) * b;
            for (int t = 0; t < freqs; ++t)
                for (int j = diagonalOnly ? t : 0; j < (diagonalOnly ? t + 1 : freqs); ++j) {
                    const double *m = e->ConversionMatrix[t].Row + 4 * j;
                    double xr = j == 0 ? xc[0] : xc[2 * j - 1], xi = j == 0 ? 0.0 : xc[2 * j];
                    double re = m[0] * xr + m[1] * xi, im = m[2] * xr + m[3] * xi;
                    if (t == 0) {
                        yr[0] += re;
                    } else {
                        yr[2 * t - 1] += re;
                        yr[2 * t] += im;
                    }
                }
        }
    return y;
}

// The same over flat sideband vectors: every sideband a full complex value.
std::vector<double> ExplicitSidebandProduct(Circuit &k, int sidebands, const std::vector<double> &x,
                                            bool transposed)
{
    std::vector<double> y(x.size(), 0.0);
    for (int r = 1; r <= k.nodes; ++r)
        for (int c = 1; c <= k.nodes; ++c) {
            SparseElement *e = k.At(r, c);
            int in = transposed ? r : c, out = transposed ? c : r;
            const double *xs = x.data() + 2 * (size_t)(in - 1) * sidebands;
            double *ys = y.data() + 2 * (size_t)(out - 1) * sidebands;
            for (int t = 0; t < sidebands; ++t)
                for (int j = 0; j < sidebands; ++j) {
                    const double *m = e->ConversionMatrix[t].Row + 4 * j;
                    if (!transposed) {
                        ys[2 * t] += m[0] * xs[2 * j] + m[1] * xs[2 * j + 1];
                        ys[2 * t + 1] += m[2] * xs[2 * j] + m[3] * xs[2 * j + 1];
                    } else {
                        ys[2 * j] += m[0] * xs[2 * t] + m[2] * xs[2 * t + 1];
                        ys[2 * j + 1] += m[1] * xs[2 * t] + m[3] * xs[2 * t + 1];
                    }
                }
        }
    return y;
}

void ExpectClose(const std::vector<double> &a, const std::vector<double> &b, const char *what)
{
    double scale = 0.0;
    for (double v : b)
        scale = std::max(scale, std::fabs(v));
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(a[i], b[i], 1e-12 * (1.0 + scale)) << what << " entry " << i;
}

struct Storage {
    int packing, segments;
    const char *name;
};

const Storage kStorages[] = {{0, 0, "time samples"}, {1, 0, "packed spectra"}, {1, 1, "segments"}};

// A random circuit on `grid` for the preconditioner tests: every diagonal
// raised by 10 (well conditioned), the couplings between different
// harmonics of a frequency-domain device dropped unless `couplings`, and a
// random flat vector x.
void PrepareDominant(Circuit &k, Stamps &stamps, std::vector<double> &x, const Grid &grid, bool couplings)
{
    ASSERT_NO_FATAL_FAILURE(k.Start(grid));
    k.data->PivotRelThresh = 1e-3;
    int freqs = (int)grid.bins.size();
    stamps.Make(k, freqs, false);
    if (!couplings)
        stamps.couplings.clear();
    stamps.RaiseDiagonals();
    x.assign((size_t)k.nodes * (2 * freqs - 1), 0.0);
    for (double &v : x)
        v = k.uniform();
}

// The same stamps routed to the Krylov records of a storage.
void LoadKrylov(Circuit &k, Stamps &stamps, const Storage &storage, int freqs, int length)
{
    ASSERT_NO_FATAL_FAILURE(k.UseKrylov(storage.packing, storage.segments, length));
    spkSetDerivFreqs(k.omegas.data(), freqs, k.info);
    spkClearKrylovArrays(k.matrix, k.info);
    ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
}

// Coefficients on the diagonal and at (1, 2) only: column 2 is read by two
// rows, row 1 by two columns, every other node by one.
void KeepDiagonalAndOneTwo(Stamps &stamps)
{
    std::erase_if(stamps.nonlinear, [](const Stamps::Nonlinear &s) { return s.r != s.c && !(s.r == 1 && s.c == 2); });
}

// Per node 'o' when its weighted input has a buffer of its own, else '-'.
std::string InputOwners(const KrylovInfo *info)
{
    std::string held;
    for (int node = 1; node <= info->NodeCount; ++node)
        held += info->NodeWaveforms[node] ? 'o' : '-';
    return held;
}

TEST(KrylovProduct, EqualsConversionMatrixProductOnOneToThreeTones)
{
    // Coefficients on every element (every input read by several rows), or
    // on a few (most inputs made in the shared buffer).
    for (bool few : {false, true})
        for (const Grid &grid : kGrids)
            for (const Storage &storage : kStorages) {
                SCOPED_TRACE(std::string(grid.name) + ", " + storage.name + (few ? ", few coefficients" : ""));
                Circuit k;
                ASSERT_NO_FATAL_FAILURE(k.Start(grid));
                int freqs = (int)grid.bins.size(), b = 2 * freqs - 1;
                Stamps stamps;
                stamps.Make(k, freqs, false);
                if (few)
                    KeepDiagonalAndOneTwo(stamps);
                ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
                std::vector<double> x((size_t)k.nodes * b);
                for (double &v : x)
                    v = k.uniform();
                std::vector<double> expected = ExplicitProduct(k, freqs, x);

                ASSERT_NO_FATAL_FAILURE(k.UseKrylov(storage.packing, storage.segments, (int)x.size()));
                spkSetDerivFreqs(k.omegas.data(), freqs, k.info);
                spkClearKrylovArrays(k.matrix, k.info);
                ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
                std::vector<double> y(x.size(), 0.0);
                spkMultiply(k.matrix, k.info->GJN, y.data(), x.data(), 0, k.info);
                ExpectClose(y, expected, "J x");
                EXPECT_EQ(InputOwners(k.info), few ? "-o-" : "ooo");
                // A second load after a clear gives the same product: the clear
                // zeroes values and keeps the structure.
                spkClearKrylovArrays(k.matrix, k.info);
                ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
                std::vector<double> again(x.size(), 0.0);
                spkMultiply(k.matrix, k.info->GJN, again.data(), x.data(), 0, k.info);
                ExpectClose(again, expected, "J x after a clear");
                k.Stop();
            }
}

// A linear stamp with one value at every harmonic (a conductance) keeps its
// record one value; a second such stamp adds to it, and a stamp that
// differs between harmonics spreads the record to a value per harmonic
// first. Either way the product is that of the conversion matrices.
TEST(KrylovProduct, LinearValuesOfOneValueForEveryHarmonic)
{
    for (const Grid &grid : kGrids) {
        SCOPED_TRACE(grid.name);
        Circuit k;
        ASSERT_NO_FATAL_FAILURE(k.Start(grid));
        int freqs = (int)grid.bins.size(), b = 2 * freqs - 1;
        Stamps stamps;
        stamps.Make(k, freqs, false);
        // Rows 1 and 2 take conductances; on (1, 1) and (2, 2) another
        // conductance follows, and on (1, 2) one of random values.
        std::vector<Stamps::Linear> added;
        for (auto &l : stamps.linear)
            if (l.r <= 2) {
                std::fill(l.y.begin(), l.y.end(), SpectralVector{0.5 + 0.25 * l.c, 0.0});
                if (l.r == l.c)
                    added.push_back({l.r, l.c, std::vector<SpectralVector>((size_t)freqs, {1.0 + 0.125 * l.r, 0.0})});
            }
        Stamps::Linear spread{1, 2, {}};
        for (int f = 0; f < freqs; ++f)
            spread.y.push_back({k.uniform(), f == 0 ? 0.0 : k.uniform()});
        added.push_back(spread);
        stamps.linear.insert(stamps.linear.end(), added.begin(), added.end());
        ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
        std::vector<double> x((size_t)k.nodes * b);
        for (double &v : x)
            v = k.uniform();
        std::vector<double> expected = ExplicitProduct(k, freqs, x);
        ASSERT_NO_FATAL_FAILURE(k.UseKrylov(0, 0, (int)x.size()));
        spkSetDerivFreqs(k.omegas.data(), freqs, k.info);
        for (int pass = 0; pass < 2; ++pass) {
            spkClearKrylovArrays(k.matrix, k.info);
            ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
            for (int c = 1; c <= k.nodes; ++c) {
                EXPECT_EQ(spkElementOf(k.At(1, c))->LinUniform, c != 2) << "(1, " << c << ")";
                EXPECT_EQ(spkElementOf(k.At(2, c))->LinUniform, 1) << "(2, " << c << ")";
                EXPECT_EQ(spkElementOf(k.At(3, c))->LinUniform, 0) << "(3, " << c << ")";
            }
            const KrylovElement *diagonal = spkElementOf(k.At(2, 2));
            EXPECT_EQ(spkLinValues(diagonal)[0], (0.5 + 0.25 * 2) + (1.0 + 0.125 * 2));
            EXPECT_EQ(spkLinValues(diagonal)[1], 0.0);
            std::vector<double> y(x.size(), 0.0);
            spkMultiply(k.matrix, k.info->GJN, y.data(), x.data(), 0, k.info);
            ExpectClose(y, expected, "J x");
        }
        k.Stop();
    }
}

// A one-tone small-signal circuit (random stamps, of which `keep` may drop
// some) routed to the Krylov records, with a random flat sideband vector x
// and its products with the sideband matrices, plain and transposed.
struct SidebandCase {
    Grid grid{"one tone", {0, 1, 2, 3}, 32};
    int sidebands = 2 * (int)grid.bins.size() - 1;
    Circuit k;
    std::vector<double> x, expected, expectedT;

    template <typename Keep> void Start(Keep keep)
    {
        ASSERT_NO_FATAL_FAILURE(k.Start(grid, sidebands));
        Stamps stamps;
        stamps.Make(k, sidebands, true);
        keep(stamps);
        ASSERT_NO_FATAL_FAILURE(stamps.Load(k, true));
        x.assign(2 * (size_t)k.nodes * sidebands, 0.0);
        for (double &v : x)
            v = k.uniform();
        expected = ExplicitSidebandProduct(k, sidebands, x, false);
        expectedT = ExplicitSidebandProduct(k, sidebands, x, true);
        ASSERT_NO_FATAL_FAILURE(k.UseKrylov(0, 0, (int)x.size()));
        spkSetDerivFreqs(k.sidebandOmegas.data(), sidebands, k.info);
        spkClearKrylovArrays(k.matrix, k.info);
        ASSERT_NO_FATAL_FAILURE(stamps.Load(k, true));
    }
};

TEST(KrylovProduct, SmallSignalProductAndTransposeEqualSidebandMatrices)
{
    SidebandCase c;
    ASSERT_NO_FATAL_FAILURE(c.Start([](Stamps &) {}));
    Grid &grid = c.grid;
    Circuit &k = c.k;
    std::vector<double> &x = c.x, &expected = c.expected, &expectedT = c.expectedT;
    // The product buffers start at the large-signal size (n + 2 reals for n
    // samples); a large-signal product run first makes the node buffers at
    // that size, and the sideband products then grow every buffer to n
    // complex samples and still equal the sideband matrices.
    EXPECT_EQ(k.info->WaveformLength, grid.fft + 2);
    std::vector<double> scratch(x.size(), 0.0);
    spkMultiply(k.matrix, k.info->GJN, scratch.data(), x.data(), 0, k.info);
    EXPECT_EQ(k.info->WaveformLength, grid.fft + 2);
    std::vector<double> y(x.size(), 0.0), yT(x.size(), 0.0);
    spkSS_Multiply(k.matrix, nullptr, y.data(), x.data(), 0, k.info);
    EXPECT_EQ(k.info->WaveformLength, 2 * grid.fft + 2);
    ExpectClose(y, expected, "J x");
    spkSS_TranspMultiply(k.matrix, nullptr, yT.data(), x.data(), k.info);
    ExpectClose(yT, expectedT, "J^T x");
    k.Stop();
}

// A node's weighted input keeps a buffer of its own only when blocks of two
// or more rows read it (rows of its column; for the transposed product,
// columns of its row); the others make theirs in one shared buffer. With
// coefficients on the diagonal and at (1, 2) only, the sideband product and
// its transpose still equal the sideband matrices, and only node 2 (product)
// or node 1 (transpose) holds a buffer; the large-signal product is checked
// the same way with the conversion matrices above.
TEST(KrylovProduct, InputsReadByOneRowShareOneBuffer)
{
    SidebandCase c;
    ASSERT_NO_FATAL_FAILURE(c.Start(KeepDiagonalAndOneTwo));
    std::vector<double> y(c.x.size(), 0.0), yT(c.x.size(), 0.0);
    spkSS_Multiply(c.k.matrix, nullptr, y.data(), c.x.data(), 0, c.k.info);
    ExpectClose(y, c.expected, "J x");
    EXPECT_EQ(InputOwners(c.k.info), "-o-");
    spkSS_TranspMultiply(c.k.matrix, nullptr, yT.data(), c.x.data(), c.k.info);
    ExpectClose(yT, c.expectedT, "J^T x");
    EXPECT_EQ(InputOwners(c.k.info), "o--");
    c.k.Stop();
}

// Without couplings between harmonics (linear stamps, constant coefficients
// with their weights, same-harmonic quads) the Jacobian is one complex
// matrix per harmonic, which the diagonal preconditioner factors exactly:
// its solve undoes the product. Two factorisations in a row agree.
TEST(KrylovProduct, DiagonalPreconditionerInvertsAnUncoupledJacobian)
{
    for (const Grid &grid : kGrids) {
        SCOPED_TRACE(grid.name);
        Circuit k;
        ASSERT_NO_FATAL_FAILURE(k.Start(grid));
        k.data->PivotRelThresh = 1e-3;
        int freqs = (int)grid.bins.size(), b = 2 * freqs - 1, n = grid.fft;
        Stamps stamps;
        stamps.Make(k, freqs, false);
        for (auto &s : stamps.nonlinear)
            std::fill(s.waveform.begin(), s.waveform.begin() + n, 0.4 + 0.1 * s.r - 0.05 * s.c);
        // Same-harmonic couplings of the complex-linear form (a, -b, b, a),
        // real at DC.
        for (auto &q : stamps.couplings) {
            q.in = q.out;
            q.p[3] = q.p[0];
            q.p[2] = q.out == 0 ? 0.0 : q.p[2];
            q.p[1] = -q.p[2];
        }
        // Diagonal dominance keeps every harmonic's matrix regular.
        stamps.RaiseDiagonals();
        std::vector<double> x((size_t)k.nodes * b), jx(x.size()), back(x.size());
        for (double &v : x)
            v = k.uniform();
        ASSERT_NO_FATAL_FAILURE(k.UseKrylov(0, 0, (int)x.size()));
        spkSetDerivFreqs(k.omegas.data(), freqs, k.info);
        spkClearKrylovArrays(k.matrix, k.info);
        ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
        spkMultiply(k.matrix, k.info->GJN, jx.data(), x.data(), 0, k.info);
        for (int pass = 0; pass < 2; ++pass) {
            spkLoadDiagPc(k.matrix, k.info);
            ASSERT_EQ(spkFactorDiagPc(k.info), 0);
            std::vector<double> rhs(2 * (size_t)k.nodes + 2), solution(rhs.size());
            for (int h = 0; h < freqs; ++h) {
                CopyFlatVecHmToCxVec(rhs.data(), jx.data(), h, k.nodes, freqs);
                spkSolveSingleDiagPc(k.info->GJN, k.info->PcMatVec, rhs.data(), solution.data(), h);
                CopyCxVecHmToFlatVec(back.data(), solution.data(), h, k.nodes, freqs);
            }
            ExpectClose(back, x, "M^-1 J x");
        }
        k.Stop();
    }
}

// The test stamps of `grid` loaded into Krylov records and the
// per-harmonic preconditioner built and factored from them, its factors kept
// for every harmonic or (oneAtATime) one harmonic at a time.
void FactorDiagPcOfStamps(Circuit &k, const Grid &grid, int oneAtATime)
{
    int freqs = (int)grid.bins.size();
    ASSERT_NO_FATAL_FAILURE(k.Start(grid));
    k.data->PivotRelThresh = 1e-3;
    Stamps stamps;
    stamps.Make(k, freqs, false);
    stamps.RaiseDiagonals();
    ASSERT_NO_FATAL_FAILURE(k.UseKrylov(0, 0, k.nodes * (2 * freqs - 1)));
    k.info->PcOneHarmonicAtATime = oneAtATime;
    k.info->PcValuesHarmonic = -1;
    spkSetDerivFreqs(k.omegas.data(), freqs, k.info);
    spkClearKrylovArrays(k.matrix, k.info);
    ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
    spkLoadDiagPc(k.matrix, k.info);
    ASSERT_EQ(spkFactorDiagPc(k.info), 0);
}

// Keeping one harmonic's factors and making the others again when a solve
// reaches them gives the numbers of the factors kept for every harmonic, bit
// for bit, whatever order the harmonics are solved in (time-varying
// coefficients with weights, couplings and linear stamps); the per-harmonic
// arrays are never made.
TEST(KrylovProduct, OneHarmonicAtATimeEqualsTheKeptFactors)
{
    for (const Grid &grid : kGrids) {
        SCOPED_TRACE(grid.name);
        int freqs = (int)grid.bins.size();
        std::vector<std::vector<double>> solved[2];
        for (int oneAtATime : {0, 1}) {
            Circuit k;
            ASSERT_NO_FATAL_FAILURE(FactorDiagPcOfStamps(k, grid, oneAtATime));
            EXPECT_EQ(k.info->PcMatVec == nullptr, oneAtATime == 1);
            std::vector<double> rhs(2 * (size_t)k.nodes + 2), solution(rhs.size());
            // Descending, then the first harmonic again and the last.
            std::vector<int> order;
            for (int h = freqs - 1; h >= 0; --h)
                order.push_back(h);
            order.push_back(0);
            order.push_back(freqs - 1);
            for (int h : order) {
                for (int i = 1; i <= k.nodes; ++i) {
                    rhs[2 * (size_t)i] = 1.0 + 0.25 * i - 0.125 * h;
                    rhs[2 * (size_t)i + 1] = h == 0 ? 0.0 : 0.5 - 0.0625 * i * h;
                }
                std::fill(solution.begin(), solution.end(), 0.0);
                spkSolveDiagPcHarmonic(k.info, rhs.data(), solution.data(), h);
                solved[oneAtATime].push_back(solution);
            }
            k.Stop();
        }
        ASSERT_EQ(solved[0].size(), solved[1].size());
        for (size_t s = 0; s < solved[0].size(); ++s)
            for (size_t i = 2; i < solved[0][s].size(); ++i)
                ASSERT_EQ(solved[0][s][i], solved[1][s][i]) << "solve " << s << " entry " << i;
    }
}

// The per-harmonic preconditioner applied to a flat harmonic vector gives,
// bit for bit, what the solves of each harmonic's complex vector give
// scattered back (the DC input's imaginary part zero), into another vector
// and in place, with kept factors and with one harmonic factored at a time.
TEST(KrylovProduct, FlatPreconditionerSolveEqualsTheComplexSolves)
{
    for (const Grid &grid : kGrids) {
        SCOPED_TRACE(grid.name);
        int freqs = (int)grid.bins.size();
        for (int oneAtATime : {0, 1}) {
            Circuit k;
            ASSERT_NO_FATAL_FAILURE(FactorDiagPcOfStamps(k, grid, oneAtATime));
            size_t length = (size_t)k.nodes * (2 * freqs - 1);
            std::vector<double> in(length);
            for (size_t i = 0; i < length; ++i)
                in[i] = 0.75 - 0.03125 * (double)(i % 37) + 0.001 * (double)i;
            std::vector<double> reference(length, -1.0), rhs(2 * (size_t)k.nodes + 2), solution(rhs.size());
            for (int h = 0; h < freqs; ++h) {
                CopyFlatVecHmToCxVec(rhs.data(), in.data(), h, k.nodes, freqs);
                rhs[0] = rhs[1] = 0.0;
                spkSolveDiagPcHarmonic(k.info, rhs.data(), solution.data(), h);
                CopyCxVecHmToFlatVec(reference.data(), solution.data(), h, k.nodes, freqs);
            }
            std::vector<double> out(length, -1.0), inPlace = in;
            spkSolveDiagPcFlat(k.info, in.data(), out.data(), k.nodes, freqs);
            spkSolveDiagPcFlat(k.info, inPlace.data(), inPlace.data(), k.nodes, freqs);
            for (size_t i = 0; i < length; ++i) {
                ASSERT_TRUE(same_bits(out[i], reference[i])) << oneAtATime << " entry " << i;
                ASSERT_TRUE(same_bits(inPlace[i], reference[i])) << oneAtATime << " entry " << i;
            }
            k.Stop();
        }
    }
}

// Weights are matched to 8.9e-14, the tables double when full, a change of
// the harmonic frequencies forgets the added weights together with the
// blocks keyed by them, an all-zero spectrum makes nothing, and a
// coupling quad is found again by its pair.
TEST(KrylovRecord, WeightsBlocksAndQuads)
{
    Circuit k;
    ASSERT_NO_FATAL_FAILURE(k.Start(kGrids[0]));
    int freqs = (int)kGrids[0].bins.size(), n = kGrids[0].fft;
    ASSERT_NO_FATAL_FAILURE(k.UseKrylov(0, 0, k.nodes * (2 * freqs - 1)));
    KrylovInfo *info = k.info;
    spkSetDerivFreqs(k.omegas.data(), freqs, info);
    EXPECT_EQ(info->NumWeights, 2);
    SparseElement *e = k.At(1, 2);
    KrylovElement *element = spkElementOf(e);
    ASSERT_NE(element, nullptr);

    std::vector<double> zero((size_t)n + 2, 0.0), spectrum((size_t)n + 2, 0.0);
    spectrum[0] = 1.0;
    std::vector<SpectralVector> w(freqs, SpectralVector{0.5, 0.25}), near = w, far = w;
    near[2].Im += 8e-14;
    far[2].Im += 1e-12;
    EXPECT_EQ(spkLoadSpectrum(e, zero.data(), w.data(), nullptr, info), 1);
    EXPECT_EQ(element->Blocks, nullptr);
    EXPECT_EQ(info->NumWeights, 2);
    EXPECT_EQ(spkLoadSpectrum(e, spectrum.data(), w.data(), nullptr, info), 1);
    EXPECT_EQ(spkLoadSpectrum(e, spectrum.data(), near.data(), nullptr, info), 1);
    EXPECT_EQ(info->NumWeights, 3);
    ASSERT_NE(element->Blocks, nullptr);
    EXPECT_EQ(element->Blocks->Next, nullptr);
    EXPECT_EQ(spkLoadSpectrum(e, spectrum.data(), far.data(), nullptr, info), 1);
    EXPECT_EQ(info->NumWeights, 4);
    // Up to the 101st distinct weight the tables double.
    for (int i = 0; info->NumWeights < 101; ++i) {
        std::vector<SpectralVector> v(freqs, SpectralVector{1.0 + i, 0.0});
        ASSERT_GT(spkAddNewWeightingFunction(reinterpret_cast<const double *>(v.data()), info), 0);
    }
    EXPECT_EQ(info->WeightCapacity, 200);
    // A charge block keyed by the derivative weight survives the reset.
    EXPECT_EQ(spkLoadSpectrum(e, spectrum.data(), reinterpret_cast<const SpectralVector *>(info->Weights[1]),
                              nullptr, info),
              1);
    // Another frequency list: only the two built-in weights stay, and no
    // block keeps an index that a later weight would take over.
    std::vector<double> moved = k.omegas;
    moved[1] *= 1.5;
    spkSetDerivFreqs(moved.data(), freqs, info);
    EXPECT_EQ(info->NumWeights, 2);
    int kept = 0;
    for (KrylovBlock *b = element->Blocks; b; b = b->Next, ++kept) {
        EXPECT_EQ(b->PreWeight, 1);
        EXPECT_EQ(b->PostWeight, 0);
    }
    EXPECT_EQ(kept, 1);
    EXPECT_EQ(info->Weights[1][2 * 1 + 1], moved[1]);

    double *quad = spkGetFDD_Quad(e, 2, 1);
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(quad[0], 0.0);
    quad[0] = 3.0;
    EXPECT_EQ(spkGetFDD_Quad(e, 2, 1), quad);
    EXPECT_EQ(spkGetFDD_Quad(e, 2, freqs), nullptr);
    k.Stop();
}

// Every element of the circuit matrix finds its own record, and only one:
// the records made from the matrix's structure and one made before them
// by a load that reached its element first (which the making keeps).
TEST(KrylovRecord, EveryElementFindsItsOneRecord)
{
    Circuit k;
    ASSERT_NO_FATAL_FAILURE(k.Start(kGrids[0]));
    int freqs = (int)kGrids[0].bins.size();
    ASSERT_NO_FATAL_FAILURE(k.UseKrylov(0, 0, k.nodes * (2 * freqs - 1)));
    spkFreeKrylovArrays(k.matrix);
    EXPECT_EQ(spkElementOf(k.At(2, 3)), nullptr);
    KrylovElement *early = spkEnsureElement(k.At(2, 3));
    ASSERT_NE(early, nullptr);
    ASSERT_NE(spkCreateKrylovAndGJN(k.info), nullptr);
    EXPECT_EQ(spkElementOf(k.At(2, 3)), early);
    EXPECT_EQ(k.info->Elements->size(), (size_t)(k.nodes * k.nodes));
    std::set<const KrylovElement *> seen;
    for (int r = 1; r <= k.nodes; ++r)
        for (int c = 1; c <= k.nodes; ++c) {
            KrylovElement *record = spkElementOf(k.At(r, c));
            ASSERT_NE(record, nullptr) << r << " " << c;
            EXPECT_TRUE(seen.insert(record).second) << r << " " << c;
            EXPECT_EQ(spkEntryOf(record)->Row, r);
            EXPECT_EQ(spkEntryOf(record)->Col, c);
            int listed = 0;
            for (SymbElement *s = k.info->SymbRowHeads[r]; s; s = s->NextInRow)
                listed += spkRecordOf(s) == record && s->Element == k.At(r, c) && s->Col == c;
            EXPECT_EQ(listed, 1) << r << " " << c;
        }
    k.Stop();
}

// The packed set holds the bins a product of two harmonics reaches, in the
// order they first appear; with DC alone it is bin 0.
TEST(KrylovRecord, PackingMaps)
{
    struct Case {
        Grid grid;
        std::vector<int> packed;
    } cases[] = {
        {{"dc", {0}, 4}, {0}},
        {{"one tone", {0, 1, 2}, 8}, {0, 1, 2, 3, 4}},
        {{"folded", {0, 3}, 8}, {0, 3, 2}}, // 3 + 3 folds to 8 - 6
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.grid.name);
        Circuit k;
        ASSERT_NO_FATAL_FAILURE(k.Start(c.grid));
        ASSERT_NO_FATAL_FAILURE(k.UseKrylov(1, 0, 4));
        ASSERT_EQ(k.info->NumPacked, (int)c.packed.size());
        for (size_t i = 0; i < c.packed.size(); ++i) {
            EXPECT_EQ(k.info->PackedToBin[i], c.packed[i]);
            EXPECT_EQ(k.info->BinToPacked[c.packed[i]], (int)i);
        }
        k.Stop();
    }
}

// The banded preconditioner keeps every coupling whose coefficient is not
// zero when the relative threshold is 0: it is then the Jacobian itself,
// and its solve undoes the product exactly, on every grid and storage.
TEST(KrylovProduct, BandedPreconditionerWithEveryCouplingInvertsTheProduct)
{
    for (const Grid &grid : kGrids)
        for (const Storage &storage : kStorages) {
            SCOPED_TRACE(std::string(grid.name) + ", " + storage.name);
            Circuit k;
            Stamps stamps;
            std::vector<double> x;
            ASSERT_NO_FATAL_FAILURE(PrepareDominant(k, stamps, x, grid, true));
            int freqs = (int)grid.bins.size();
            std::vector<double> jx(x.size()), back(x.size());
            ASSERT_NO_FATAL_FAILURE(LoadKrylov(k, stamps, storage, freqs, (int)x.size()));
            spkMultiply(k.matrix, k.info->GJN, jx.data(), x.data(), 0, k.info);
            k.data->KrylovActive = 0;
            spkLoadBandedPc(k.matrix, k.info);
            ASSERT_EQ(spkFactorBandedPc(k.matrix, k.info), 0);
            spkSolveBandedPc(k.matrix, k.info, back.data(), jx.data());
            ExpectClose(back, x, "M^-1 J x");
            k.Stop();
        }
}

// With every stripe of every coefficient kept (relative and decay
// thresholds 0) the flex-block preconditioner is the Jacobian itself where
// the first fundamental sits on bin 1 (stripes then reach every pair of
// frequencies) and twice the highest bin stays within half the FFT size (no
// product of two harmonics folds), so its solve undoes the product; the
// gap-free path (one tone) and the truncating steps (every block either
// diagonal or full) factor it exactly too. Couplings between two different
// harmonics of a frequency-domain device are not kept and are left out here.
TEST(KrylovProduct, FlexPreconditionerWithEveryStripeInvertsTheProduct)
{
    const Grid grids[] = {
        {"one tone", {0, 1, 2, 3, 4}, 16},
        {"gaps", {0, 1, 3, 4, 7}, 32},
        {"three tones", {0, 1, 3, 4, 7, 9, 11}, 64},
    };
    enum Path { kDefault, kGapFree, kTruncating };
    for (const Grid &grid : grids)
        for (const Storage &storage : kStorages)
            for (Path path : {kDefault, kGapFree, kTruncating}) {
                if (path == kGapFree && grid.bins.back() + 1 != (int)grid.bins.size())
                    continue;
                SCOPED_TRACE(std::string(grid.name) + ", " + storage.name + ", path " + std::to_string(path));
                Circuit k;
                Stamps stamps;
                std::vector<double> x;
                ASSERT_NO_FATAL_FAILURE(PrepareDominant(k, stamps, x, grid, false));
                int freqs = (int)grid.bins.size();
                std::vector<double> jx(x.size()), back(x.size());
                ASSERT_NO_FATAL_FAILURE(LoadKrylov(k, stamps, storage, freqs, (int)x.size()));
                spkMultiply(k.matrix, k.info->GJN, jx.data(), x.data(), 0, k.info);
                k.data->KrylovActive = 0;
                int stride = 0;
                spkSetFlexPcBandwidths(1, 0.0, 0.0, &stride, 0.0, k.matrix, k.info);
                EXPECT_EQ(stride, 1);
                ASSERT_EQ(spkLoadFlexPcStripes(k.matrix, k.info, stride, INT_MAX, -1000.0), 1);
                int status = path == kGapFree ? spfbNonJagOrderAndFactor(k.info->FlexPc, nullptr, 1e-3, 0.0, 0.0, 0.0)
                                              : spfbOrderAndFactor(k.info->FlexPc, nullptr, 1e-3, 0.0, 0.0, 0.0,
                                                                   path == kTruncating);
                ASSERT_EQ(status, 0);
                spkSolveFlexBlockPc(k.info, back.data(), jx.data());
                ExpectClose(back, x, "M^-1 J x");
                k.Stop();
            }
}

// The sideband system on the same flex matrix: its slots are the sidebands
// by signed frequency (a lower sideband's phasor is the conjugate of what the
// flat vector holds), every coupling a harmonic of the derivative between
// two sidebands, so with every stripe kept the preconditioner undoes the
// small-signal product exactly, on a grid with and without gaps.
TEST(KrylovProduct, SidebandFlexPreconditionerWithEveryStripeInvertsTheProduct)
{
    const Grid grids[] = {{"one tone", {0, 1, 2, 3}, 32}, {"gaps", {0, 1, 3, 4}, 32}};
    for (const Grid &grid : grids) {
        SCOPED_TRACE(grid.name);
        const int sidebands = 2 * (int)grid.bins.size() - 1;
        Circuit k;
        ASSERT_NO_FATAL_FAILURE(k.Start(grid, sidebands));
        k.data->PivotRelThresh = 1e-3;
        Stamps stamps;
        stamps.Make(k, sidebands, true);
        stamps.RaiseDiagonals();
        std::vector<double> x(2 * (size_t)k.nodes * sidebands), jx(x.size()), back(x.size());
        for (double &v : x)
            v = k.uniform();
        ASSERT_NO_FATAL_FAILURE(k.UseKrylov(0, 0, (int)x.size()));
        spkSetDerivFreqs(k.sidebandOmegas.data(), sidebands, k.info);
        spkClearKrylovArrays(k.matrix, k.info);
        ASSERT_NO_FATAL_FAILURE(stamps.Load(k, true));
        spkSS_Multiply(k.matrix, nullptr, jx.data(), x.data(), 0, k.info);
        k.data->KrylovActive = 0;
        EXPECT_TRUE(spkFlexPcFitsSidebands(k.info));
        int stride = 0;
        spkSetFlexPcBandwidths(1, 0.0, 0.0, &stride, 0.0, k.matrix, k.info);
        ASSERT_EQ(spkLoadFlexPcStripes(k.matrix, k.info, stride, INT_MAX, -1000.0), 1);
        ASSERT_EQ(spkFactorFlexBlockPc(k.info), 0);
        spkSolveSSFlexBlockPc(k.info, back.data(), jx.data());
        ExpectClose(back, x, "M^-1 J x");
        k.Stop();
    }
}

// The block-diagonal (quad) preconditioner solved through the block LU:
// it undoes the same-harmonic blocks of the direct loads' conversion
// matrices (direct and image term of every coefficient), on every grid and
// storage; with coefficients constant in time (no image term) it equals the
// per-harmonic preconditioner's complex solves.
TEST(KrylovProduct, QuadPreconditionerInvertsTheSameHarmonicBlocks)
{
    for (const Grid &grid : kGrids)
        for (const Storage &storage : kStorages)
            for (bool constant : {false, true}) {
                SCOPED_TRACE(std::string(grid.name) + ", " + storage.name + (constant ? ", constant" : ""));
                Circuit k;
                Stamps stamps;
                std::vector<double> x;
                ASSERT_NO_FATAL_FAILURE(PrepareDominant(k, stamps, x, grid, false));
                int freqs = (int)grid.bins.size();
                if (constant)
                    for (auto &s : stamps.nonlinear)
                        std::fill(s.waveform.begin(), s.waveform.end() - 2, s.waveform[0]);
                std::vector<double> back(x.size());
                ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
                std::vector<double> dx = ExplicitProduct(k, freqs, x, true);
                ASSERT_NO_FATAL_FAILURE(LoadKrylov(k, stamps, storage, freqs, (int)x.size()));
                k.data->KrylovActive = 0;
                spkLoadQuadDiagPc(k.matrix, k.info);
                ASSERT_EQ(spbOrderAndFactor(k.matrix, nullptr, 1e-3, 0.0), 0);
                std::vector<SpectralVector> store(2 * (size_t)(k.nodes + 1) * freqs);
                std::vector<SpectralVector *> rhs, solution;
                for (int i = 0; i <= k.nodes; ++i) {
                    rhs.push_back(&store[(size_t)i * freqs]);
                    solution.push_back(&store[(size_t)(k.nodes + 1 + i) * freqs]);
                }
                CopyFlatVecToSpectralVec(rhs.data(), dx.data(), k.nodes, freqs);
                spbSolve(k.matrix, rhs.data(), solution.data());
                CopySpectralVecToFlatVec(back.data(), solution.data(), k.nodes, freqs);
                ExpectClose(back, x, "Q^-1 D x");
                if (constant) {
                    spkLoadDiagPc(k.matrix, k.info);
                    ASSERT_EQ(spkFactorDiagPc(k.info), 0);
                    std::vector<double> cxRhs(2 * (size_t)k.nodes + 2), cxSolution(cxRhs.size()), perHarmonic(x.size());
                    for (int h = 0; h < freqs; ++h) {
                        CopyFlatVecHmToCxVec(cxRhs.data(), dx.data(), h, k.nodes, freqs);
                        spkSolveSingleDiagPc(k.info->GJN, k.info->PcMatVec, cxRhs.data(), cxSolution.data(), h);
                        CopyCxVecHmToFlatVec(perHarmonic.data(), cxSolution.data(), h, k.nodes, freqs);
                    }
                    ExpectClose(perHarmonic, back, "per-harmonic solves");
                }
                k.Stop();
            }
}

// The development checks agree with themselves: the segment product of
// every unweighted block against the transform product for unit inputs,
// and the nonlinear load's conversion matrix against sample-by-sample
// products of unit cosine and sine inputs with a random waveform.
TEST(KrylovProduct, VerificationAidsFindNoDifference)
{
    for (const Grid &grid : kGrids) {
        SCOPED_TRACE(grid.name);
        Circuit k;
        ASSERT_NO_FATAL_FAILURE(k.Start(grid));
        int freqs = (int)grid.bins.size(), b = 2 * freqs - 1;
        Stamps stamps;
        stamps.Make(k, freqs, false);
        ASSERT_NO_FATAL_FAILURE(k.UseKrylov(1, 1, k.nodes * b));
        spkSetDerivFreqs(k.omegas.data(), freqs, k.info);
        spkClearKrylovArrays(k.matrix, k.info);
        ASSERT_NO_FATAL_FAILURE(stamps.Load(k, false));
        int compared = 0;
        testing::internal::CaptureStdout();
        for (KrylovElement *element : *k.info->Elements)
            for (KrylovBlock *block = element->Blocks; block; block = block->Next)
                if (block->PreWeight == 0 && block->PostWeight == 0) {
                    EXPECT_LT(spkCompareSegMultWithFFT_Mult(block, k.info), 1e-13);
                    ++compared;
                }
        std::vector<double> waveform((size_t)grid.fft + 2, 0.0);
        for (int t = 0; t < grid.fft; ++t)
            waveform[(size_t)t] = k.uniform();
        double formulation = CompareFFT_Formulation(waveform.data());
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_GT(compared, 0);
        EXPECT_GE(formulation, 0.0);
        EXPECT_LT(formulation, 1e-13);
        EXPECT_NE(printed.find("i=0\nCos[0] "), std::string::npos);
        EXPECT_NE(printed.find("(1, 1).Re22 = "), std::string::npos);
        k.Stop();
    }
}

// The single-block probe: a linear block reports its largest |Re| + |Im|
// and 0, or -1000 with a zero entry; a block whose coefficients are constant
// in time is diagonal in frequency, so its averaged preconditioner is exact
// and one iteration (-1) solves it. A stripe count nobody set is 0.
TEST(KrylovProduct, SingleBlockProbe)
{
    const Grid &grid = kGrids[0];
    Circuit k;
    Stamps stamps;
    std::vector<double> x;
    ASSERT_NO_FATAL_FAILURE(PrepareDominant(k, stamps, x, grid, false));
    int freqs = (int)grid.bins.size();
    for (auto &s : stamps.nonlinear)
        std::fill(s.waveform.begin(), s.waveform.end() - 2, s.waveform[0] + 2.0);
    // Element (1, 2) keeps its linear values only.
    stamps.nonlinear.erase(std::remove_if(stamps.nonlinear.begin(), stamps.nonlinear.end(),
                                          [](const Stamps::Nonlinear &s) { return s.r == 1 && s.c == 2; }),
                           stamps.nonlinear.end());
    ASSERT_NO_FATAL_FAILURE(LoadKrylov(k, stamps, kStorages[0], freqs, (int)x.size()));
    k.data->KrylovActive = 0;
    double magnitude = -1.0;
    // Element (1, 1) carries coefficients ((1 + 1 + kind) even: kinds 0 and 2).
    SparseElement *diagonal = k.At(1, 1);
    ASSERT_NE(spkElementOf(diagonal)->Blocks, nullptr);
    EXPECT_EQ(spkSolveSingleBlock(diagonal, k.info, 0, 1e-12, 10, &magnitude), -1.0);
    EXPECT_GT(magnitude, 0.0);
    // The linear element: no solve.
    KrylovElement *linear = spkElementOf(k.At(1, 2));
    ASSERT_EQ(linear->Blocks, nullptr);
    // Its random stamps differ between harmonics: one value per harmonic.
    ASSERT_FALSE(linear->LinUniform);
    double largest = 0.0;
    for (int h = 0; h < freqs; ++h)
        largest = std::max(largest, std::fabs(spkLinValues(linear)[2 * h]) + std::fabs(spkLinValues(linear)[2 * h + 1]));
    EXPECT_EQ(spkSolveSingleBlock(k.At(1, 2), k.info, 0, 1e-12, 10, &magnitude), 0.0);
    EXPECT_EQ(magnitude, largest);
    spkLinValues(linear)[2] = spkLinValues(linear)[3] = 0.0;
    EXPECT_EQ(spkSolveSingleBlock(k.At(1, 2), k.info, 0, 1e-12, 10, &magnitude), -1000.0);
    EXPECT_EQ(spkGetCustomStripeCnt(3, 5), 0);
    k.Stop();
}

TEST(KrylovProduct, FlatCopiesRoundTrip)
{
    int nodes = 2, freqs = 3, sidebands = 5;
    std::vector<SpectralVector> store(3 * 8), back(3 * 8), dbl(3 * 8);
    std::vector<SpectralVector *> spectra, returned, doubleSided;
    for (int i = 0; i <= nodes; ++i) {
        spectra.push_back(&store[8 * i]);
        returned.push_back(&back[8 * i]);
        doubleSided.push_back(&dbl[8 * i]);
        for (int k = 0; k < 8; ++k)
            store[8 * i + k] = {1.0 + i + 0.1 * k, -0.5 * i + 0.01 * k};
    }
    std::vector<double> flat(nodes * (2 * freqs - 1)), again(flat.size());
    CopySpectralVecToFlatVec(flat.data(), spectra.data(), nodes, freqs);
    CopyFlatVecToSpectralVec(returned.data(), flat.data(), nodes, freqs);
    for (int i = 1; i <= nodes; ++i)
        for (int k = 0; k < freqs; ++k) {
            EXPECT_EQ(returned[i][k].Re, spectra[i][k].Re);
            EXPECT_EQ(returned[i][k].Im, k == 0 ? 0.0 : spectra[i][k].Im);
        }
    // Double-sided: conjugate-symmetric about index freqs - 1, ground zero.
    doubleSided[0][0] = {9.0, 9.0};
    CopyFlatVecToDblSidedVec(doubleSided.data(), flat.data(), nodes, freqs);
    EXPECT_EQ(doubleSided[0][0].Re, 0.0);
    for (int i = 1; i <= nodes; ++i)
        for (int k = 1; k < freqs; ++k) {
            EXPECT_EQ(doubleSided[i][freqs - 1 + k].Re, doubleSided[i][freqs - 1 - k].Re);
            EXPECT_EQ(doubleSided[i][freqs - 1 + k].Im, -doubleSided[i][freqs - 1 - k].Im);
        }
    CopyDblSidedVecToFlatVec(again.data(), doubleSided.data(), nodes, freqs);
    EXPECT_EQ(again, flat);
    // Permuted sideband spectra and flat sideband vectors are exact inverses.
    std::vector<double> ssFlat(2 * nodes * sidebands);
    ssCopyPermSpectralVecToFlatVec(ssFlat.data(), spectra.data(), nodes, sidebands);
    ssCopyFlatVecToPermSpectralVec(returned.data(), ssFlat.data(), nodes, sidebands);
    for (int i = 1; i <= nodes; ++i)
        for (int m = 0; m < sidebands; ++m) {
            EXPECT_EQ(returned[i][m].Re, spectra[i][m].Re);
            EXPECT_EQ(returned[i][m].Im, spectra[i][m].Im);
        }
    // Lower sideband j sits conjugated at position 2j - 1.
    EXPECT_EQ(ssFlat[2 * 1 + 1], -spectra[1][1].Im);
    // One harmonic in and out.
    std::vector<double> cx(2 * (nodes + 1), 0.0);
    CopyFlatVecHmToCxVec(cx.data(), flat.data(), 2, nodes, freqs);
    EXPECT_EQ(cx[2], spectra[1][2].Re);
    EXPECT_EQ(cx[3], spectra[1][2].Im);
    std::vector<double> flat2(flat.size(), 0.0);
    for (int k = 0; k < freqs; ++k) {
        CopyFlatVecHmToCxVec(cx.data(), flat.data(), k, nodes, freqs);
        CopyCxVecHmToFlatVec(flat2.data(), cx.data(), k, nodes, freqs);
    }
    EXPECT_EQ(flat2, flat);
}

// The implicit-Jacobian dump lists every element of the matrix with its
// record: a linear spectrum loaded at (2,2) comes back harmonic by harmonic,
// a derivative waveform loaded at (1,2) as its block's weights and stored
// samples; an element without loads has its header alone. A file that
// cannot be opened is said on the status channel.
TEST(KrylovDump, ImplicitJacobianListsEveryRecord)
{
    Circuit k;
    ASSERT_NO_FATAL_FAILURE(k.Start(kGrids[0]));
    const int freqs = (int)kGrids[0].bins.size(), n = kGrids[0].fft;
    ASSERT_NO_FATAL_FAILURE(k.UseKrylov(0, 0, k.nodes * (2 * freqs - 1)));
    spkSetDerivFreqs(k.omegas.data(), freqs, k.info);
    spkClearKrylovArrays(k.matrix, k.info);
    std::vector<SpectralVector> y;
    for (int f = 0; f < freqs; ++f)
        y.push_back({1.0 + f, f == 0 ? 0.0 : 0.5 * f});
    spbLoadComplex(y.data(), k.At(2, 2), 0);
    std::vector<double> waveform((size_t)n + 2, 0.0);
    for (int t = 0; t < n; ++t)
        waveform[(size_t)t] = 0.25 * t - 1.0;
    std::vector<double> loaded = waveform;
    ASSERT_EQ(spbLoadNonlinearBlock(k.At(1, 2), loaded.data(), 1, 0, nullptr, 0), 0);
    const std::string file = "implicit_jacobian_" + std::to_string(getpid()) + ".txt";
    ASSERT_EQ(spkOutputImplicitJacobian(file.c_str()), 1);
    std::stringstream text;
    text << std::ifstream(file).rdbuf();
    std::remove(file.c_str());
    const std::string dump = text.str();
    // Nine elements, each with its header.
    size_t headers = 0;
    for (size_t at = dump.find("\n\n-- Row "); at != std::string::npos; at = dump.find("\n\n-- Row ", at + 1))
        ++headers;
    EXPECT_EQ(headers, 9u);
    auto section = [&](int row, int col) {
        std::string head = "-- Row " + std::to_string(row) + " (), Col " + std::to_string(col) + " () --\n";
        size_t at = dump.find(head);
        EXPECT_NE(at, std::string::npos) << head << dump;
        if (at == std::string::npos)
            return std::string();
        at += head.size();
        size_t end = dump.find("\n\n-- Row ", at);
        return dump.substr(at, end == std::string::npos ? std::string::npos : end - at);
    };
    char line[128];
    std::string linear = section(2, 2), expected;
    for (int f = 0; f < freqs; ++f) {
        std::snprintf(line, sizeof line, "Lin[%d]\t\t%e\t\t%e\n", f, y[(size_t)f].Re, y[(size_t)f].Im);
        expected += line;
    }
    EXPECT_EQ(linear.substr(0, expected.size()), expected);
    std::string block = section(1, 2);
    EXPECT_NE(block.find("\ni1 = 0, i2 = 0\n"), std::string::npos) << block;
    // The samples come back through the record's transforms: to rounding.
    std::istringstream samples(block.substr(block.find("i2 = 0\n") + 7));
    for (int t = 0; t < n; ++t) {
        int index = -1;
        double value = 0.0;
        char open = 0, close = 0;
        ASSERT_TRUE(samples >> open >> index >> close >> value) << block;
        EXPECT_EQ(index, t);
        EXPECT_NEAR(value, waveform[(size_t)t], 1e-12) << t;
    }
    EXPECT_EQ(section(3, 1).find("i1 ="), std::string::npos);
    EXPECT_EQ(spkOutputImplicitJacobian("/nonexistent_directory/x.txt"), 0);
    k.Stop();
}

} // namespace
