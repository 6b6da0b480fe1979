// Harmonic-balance loads on a one-tone grid (bin k = harmonic k): linear
// stamps, right-hand-side currents with the current scale, conversion
// matrices of derivative waveforms, and Newton steps of an exponential
// conductance whose harmonics are modified Bessel functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_math.h"
#include "sparse/block_nonlinear.h"
#include "sparse/krylov.h"
#include "sparse/sparse.h"
#include "utils/arrays.h"
#include "one_tone_fixture.h"
#include "returned_at_end.h"
#include "sparse_test_support.h"

namespace {

TEST_F(OneTone, LinearStampsOnSameFrequencyBlocks)
{
    ASSERT_NO_FATAL_FAILURE(Start(4, 8, 3));
    SparseElement *reduced = spGetElement(matrix, 1, 1);
    SparseElement *full = spGetElement(matrix, 2, 2);
    full->Bandwidth = -2;
    ElementTemplate rl, ones;
    spGetAdmittance(matrix, 1, 2, &rl);
    spGetOnes(matrix, 2, 0, 3, &ones);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    spbClear(matrix);

    // The same spectrum into a reduced and a full matrix.
    SpectralVector y[4] = {{1.0, 0.0}, {2.0, 0.5}, {3.0, -1.0}, {4.0, 2.0}};
    spbLoadComplex(y, reduced, 0);
    spbLoadComplex(y, full, 0);
    spbLoadComplex(y, full, 1); // and subtracted again
    spbLoadComplex(y, full, 0);
    for (int k = 0; k < 4; ++k) {
        ExpectBlock(reduced, k, k, y[k].Re, -y[k].Im, y[k].Im, y[k].Re);
        ExpectBlock(full, k, k, y[k].Re, -y[k].Im, y[k].Im, y[k].Re);
    }
    EXPECT_EQ(reduced->Bandwidth, 1);
    spbSetBandwidth(reduced, 0);
    EXPECT_EQ(reduced->Bandwidth, 1);

    // A capacitor: j w_k C, and c0 C on the real parts only within an envelope step.
    spbClear(matrix);
    spbLoadLinearC(0.5, reduced, 0);
    for (int k = 0; k < 4; ++k)
        ExpectBlock(reduced, k, k, 0.0, -0.5 * k * kOmega, 0.5 * k * kOmega, 0.0);
    double envelope[1] = {10.0}; // c0
    data->EnvelopeRecord = envelope;
    spbLoadLinearC(0.5, reduced, 1);
    ExpectBlock(reduced, 2, 2, -5.0, 0.0, 0.0, -5.0);
    data->EnvelopeRecord = nullptr;

    // A series R-L branch: 1/R at DC, 1 / (R + j w L) elsewhere; the node-2
    // side of the quartet at ground leaves the trash can without a block.
    spbClear(matrix);
    spbLoadLinearRLQuartet(2.0, 0.25, &rl);
    ExpectBlock(rl.Plus1, 0, 0, 0.5, 0.0, 0.0, 0.5);
    std::complex<double> y1 = 1.0 / std::complex<double>(2.0, kOmega * 0.25);
    ExpectBlock(rl.Plus1, 1, 1, y1.real(), -y1.imag(), y1.imag(), y1.real());
    ExpectBlock(rl.Minus1, 1, 1, -y1.real(), y1.imag(), -y1.imag(), -y1.real());

    // Branch-equation unit entries are stored, not added: twice is still one;
    // the negative node at ground leaves its pair alone.
    spbLoadOnesQuartet(&ones);
    spbLoadOnesQuartet(&ones);
    for (int k = 0; k < 4; ++k) {
        ExpectBlock(ones.Plus1, k, k, 1.0, 0.0, 0.0, 1.0);
        ExpectBlock(ones.Plus2, k, k, 1.0, 0.0, 0.0, 1.0);
    }
    EXPECT_EQ(ones.Minus1->ConversionMatrix, nullptr);
    EXPECT_EQ(ones.Minus1->Bandwidth, 1);
}

// A matrix-free solve defers the same-frequency tables: the block matrix
// is made without them (a full one still comes at once), loads under the
// Krylov route see every element but the ground's trash can as carrying a
// block, a clear under that route makes none, and the first clear outside
// it makes them all, after which the stamps land as in a plain block matrix.
// An element made while they wait (a fill-in of the initial guess's scalar
// factorisation) waits with them instead of taking its table at once.
TEST_F(OneTone, DeferredTablesAreMadeByTheFirstDirectClear)
{
    ASSERT_NO_FATAL_FAILURE(Start(4, 8, 3));
    SparseElement *reduced = spGetElement(matrix, 1, 1);
    SparseElement *full = spGetElement(matrix, 2, 2);
    full->Bandwidth = -2;
    ElementTemplate ones;
    spGetOnes(matrix, 2, 0, 3, &ones);
    gKrylovSameFrequencyBlocks = 1;
    int created = spbCreate(matrix, data->ArrayManager);
    gKrylovSameFrequencyBlocks = 0;
    ASSERT_EQ(created, 0);
    EXPECT_EQ(reduced->ConversionMatrix, nullptr);
    ASSERT_NE(full->ConversionMatrix, nullptr);
    EXPECT_FALSE(spbIsReduced(full->ConversionMatrix));
    EXPECT_TRUE(spbCarriesBlock(reduced));
    EXPECT_FALSE(spbCarriesBlock(&matrix->TrashCanElement));
    EXPECT_FALSE(spbCarriesBlock(ones.Minus1));
    SparseElement *late = spGetElement(matrix, 3, 1);
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->ConversionMatrix, nullptr);
    EXPECT_TRUE(spbCarriesBlock(late));
    data->KrylovActive = 1;
    spbClear(matrix);
    data->KrylovActive = 0;
    EXPECT_EQ(reduced->ConversionMatrix, nullptr);
    EXPECT_EQ(late->ConversionMatrix, nullptr);

    spbClear(matrix);
    ASSERT_NE(reduced->ConversionMatrix, nullptr);
    EXPECT_TRUE(spbIsReduced(reduced->ConversionMatrix));
    EXPECT_FALSE(spbCarriesBlock(&matrix->TrashCanElement));
    SpectralVector y[4] = {{1.0, 0.0}, {2.0, 0.5}, {3.0, -1.0}, {4.0, 2.0}};
    ASSERT_NE(late->ConversionMatrix, nullptr);
    EXPECT_TRUE(spbIsReduced(late->ConversionMatrix));
    spbLoadComplex(y, reduced, 0);
    spbLoadComplex(y, late, 1);
    spbLoadOnesQuartet(&ones);
    for (int k = 0; k < 4; ++k) {
        ExpectBlock(reduced, k, k, y[k].Re, -y[k].Im, y[k].Im, y[k].Re);
        ExpectBlock(late, k, k, -y[k].Re, y[k].Im, -y[k].Im, -y[k].Re);
        ExpectBlock(ones.Plus1, k, k, 1.0, 0.0, 0.0, 1.0);
    }
    EXPECT_EQ(ones.Minus1->ConversionMatrix, nullptr);
}

TEST_F(OneTone, RightHandSideSignsAndCurrentScale)
{
    ASSERT_NO_FATAL_FAILURE(Start(3, 8, 2));
    SpectralVector s[3] = {{1.0, 0.0}, {0.5, -2.0}, {-1.0, 1.0}};
    spbLoadRHS(s, 1, 2, 0); // from node 1 to node 2
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(rhs[1][k].Re, -s[k].Re);
        EXPECT_EQ(rhs[2][k].Im, s[k].Im);
    }
    EXPECT_DOUBLE_EQ(scale[1], 1.0 + 2.5 + 2.0);
    EXPECT_DOUBLE_EQ(scale[2], 5.5);
    spbLoadRHS(s, 0, 0, 0);
    EXPECT_DOUBLE_EQ(scale[1], 5.5);
    spbLoadRHS(s, 0, 2, 0); // ground on one side: its scale entry grows too
    EXPECT_DOUBLE_EQ(scale[0], 5.5);
    EXPECT_DOUBLE_EQ(rhs[2][1].Re, 1.0);

    // The charge flag loads j w_k S: nothing at DC.
    ClearVectors(rhs.data());
    spbLoadRHS(s, 1, 0, 1);
    EXPECT_EQ(rhs[1][0].Re, 0.0);
    EXPECT_DOUBLE_EQ(rhs[1][1].Re, -(-kOmega * s[1].Im));
    EXPECT_DOUBLE_EQ(rhs[1][2].Im, -(2 * kOmega * s[2].Re));

    // A source scaled by 0 keeps its DC-analysis value d and its DC imaginary part.
    ClearVectors(rhs.data());
    spbLoadScaleRHS(0.0, s, 0.25, 0, 1);
    EXPECT_DOUBLE_EQ(rhs[1][0].Re, 0.25);
    EXPECT_DOUBLE_EQ(rhs[1][1].Re, 0.0);
    EXPECT_DOUBLE_EQ(rhs[1][2].Im, 0.0);

    // A branch current with gain 1 out of and into one node cancels, and
    // counts twice in the scale.
    ClearVectors(rhs.data());
    scale.assign(3, 0.0);
    data->CurrentScale = scale.data();
    solution[2][1] = {3.0, 4.0};
    spbLoadOneGainRHS(1, 1, 2, 1.0);
    EXPECT_EQ(rhs[1][1].Re, 0.0);
    EXPECT_DOUBLE_EQ(scale[1], 14.0);

    // Conductances load nothing in small-signal mode.
    data->SmallSignalMode = 1;
    data->NumSmallSignalFreqs = 3;
    spbLoadRealRHS(2.0, 1, 0, 2, 0);
    EXPECT_EQ(rhs[1][1].Re, 0.0);
    data->SmallSignalMode = 0;
    spbLoadRealRHS(2.0, 1, 0, 2, 0);
    EXPECT_DOUBLE_EQ(rhs[1][1].Re, -6.0);
}

// The (a00, a11) of block (r, c) of a conductance whose spectrum is
// `diagonal` at bin 0 and g1 at bin 1 (the other parts are 0): the diagonal
// (without the DC imaginary part), the DC row's g1 doubled, and the
// complex-linear g1 one harmonic away.
std::pair<double, double> CosineConductanceBlock(int r, int c, double diagonal, double g1)
{
    if (r == c)
        return {diagonal, r == 0 ? 0.0 : diagonal};
    if (r == 0 && c == 1)
        return {2.0 * g1, 0.0};
    if (r == 1 && c == 0)
        return {g1, 0.0};
    if (r >= 1 && c >= 1 && std::abs(r - c) == 1)
        return {g1, g1};
    return {0.0, 0.0};
}

// g(t) = g0 + 2 g1 cos(w t) has spectrum g0 at bin 0 and g1 at bin 1, so
// its conversion matrix is g0 on the diagonal and the complex-linear g1 one
// harmonic away, with the DC row doubled.
TEST_F(OneTone, CosineModulatedConductanceGivesItsConversionMatrix)
{
    const int n = 4, size = 16;
    ASSERT_NO_FATAL_FAILURE(Start(n, size, 2));
    ElementTemplate t;
    spGetAdmittance(matrix, 1, 2, &t);
    ASSERT_EQ(spbMakeQuartetBlocksFull(matrix, &t), 0);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    spbClear(matrix);
    const double g0 = 3.0, g1 = 0.75, pi = 3.141592653589793;
    std::vector<double> waveform(size + 2);
    for (int j = 0; j < size; ++j)
        waveform[j] = g0 + 2.0 * g1 * std::cos(2.0 * pi * j / size);
    ASSERT_EQ(spbLoadNonlinearResistor(&t, waveform.data(), 1), 0);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            auto [a00, a11] = CosineConductanceBlock(r, c, g0, g1);
            const double a01 = 0, a10 = 0;
            ExpectBlock(t.Plus1, r, c, a00, a01, a10, a11);
            ExpectBlock(t.Minus1, r, c, -a00, -a01, -a10, -a11);
        }
    EXPECT_EQ(t.Plus1->Bandwidth, n); // the full flag: min(n, N/2 + 1)

    // A constant waveform with the bandwidth found from its spectrum: one.
    spbClear(matrix);
    std::vector<double> constant(size + 2, g0);
    ASSERT_EQ(spbLoadNonlinearResistor(&t, constant.data(), 0), 0);
    EXPECT_EQ(t.Plus2->Bandwidth, 1);
    ExpectBlock(t.Plus2, 2, 2, g0, 0.0, 0.0, g0);
    ExpectBlock(t.Plus2, 2, 1, 0.0, 0.0, 0.0, 0.0);

    // A pre-weighted capacitive load has no large-signal form: refused.
    SpectralVector weight[n] = {};
    EXPECT_EQ(spbLoadNonlinearQuartet(&t, constant.data(), 1, 1, weight, 1), 10);
}

// An element marked for couplings once the block matrix exists keeps its
// reduced matrix while only same-frequency terms arrive (a constant
// conductance g0: g0 on the diagonal, the DC imaginary part left out), and
// takes a full one at the first load that couples harmonics, with what it
// held moved onto the diagonal of the full matrix: after g0 and then
// g(t) = g0 + 2 g1 cos(w t) without a clear, the diagonal holds 2 g0 and the
// neighbours g1 (the DC row doubled). An element nobody marked keeps the
// same-frequency part of that load alone; one marked before the block
// matrix exists is made full by spbCreate. One element marked alone (of a
// pair) behaves the same, its partner not.
TEST_F(OneTone, MarkedElementsTakeFullBlocksAtTheirFirstCoupling)
{
    const int n = 4, size = 16;
    ASSERT_NO_FATAL_FAILURE(Start(n, size, 4));
    ElementTemplate early, marked, plain, across;
    spGetAdmittance(matrix, 4, 0, &early);
    ASSERT_EQ(spbMarkQuartetForCouplings(matrix, &early), 0);
    spGetAdmittance(matrix, 1, 2, &marked);
    spGetAdmittance(matrix, 3, 0, &plain);
    spGetAdmittance(matrix, 2, 4, &across);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    ASSERT_EQ(spbMarkQuartetForCouplings(matrix, &marked), 0);
    auto reduced = [](SparseElement *e) { return e->ConversionMatrix[0].Row == e->ConversionMatrix[1].Row; };
    EXPECT_FALSE(reduced(early.Plus1));
    for (SparseElement *e : {marked.Plus1, marked.Plus2, marked.Minus1, marked.Minus2, plain.Plus1})
        EXPECT_TRUE(reduced(e));

    const double g0 = 3.0, g1 = 0.75, pi = 3.141592653589793;
    std::vector<double> constant(size + 2, g0), waveform(size + 2);
    for (int j = 0; j < size; ++j)
        waveform[j] = g0 + 2.0 * g1 * std::cos(2.0 * pi * j / size);
    spbClear(matrix);
    ASSERT_EQ(spbLoadNonlinearResistor(&marked, constant.data(), 0), 0);
    EXPECT_EQ(marked.Plus1->Bandwidth, 1);
    for (SparseElement *e : {marked.Plus1, marked.Plus2, marked.Minus1, marked.Minus2})
        EXPECT_TRUE(reduced(e));
    ExpectBlock(marked.Plus1, 2, 2, g0, 0.0, 0.0, g0);
    ExpectBlock(marked.Minus2, 0, 0, -g0, 0.0, 0.0, 0.0);

    std::vector<double> again = waveform;
    ASSERT_EQ(spbLoadNonlinearResistor(&marked, again.data(), 1), 0);
    ASSERT_EQ(spbLoadNonlinearResistor(&plain, waveform.data(), 1), 0);
    for (SparseElement *e : {marked.Plus1, marked.Plus2, marked.Minus1, marked.Minus2})
        EXPECT_FALSE(reduced(e));
    EXPECT_TRUE(reduced(plain.Plus1));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            auto [a00, a11] = CosineConductanceBlock(r, c, 2.0 * g0, g1);
            ExpectBlock(marked.Plus2, r, c, a00, 0.0, 0.0, a11);
            ExpectBlock(marked.Minus1, r, c, -a00, 0.0, 0.0, -a11);
        }
    for (int k = 0; k < n; ++k)
        ExpectBlock(plain.Plus1, k, k, g0, 0.0, 0.0, k == 0 ? 0.0 : g0);
    EXPECT_EQ(plain.Plus1->Bandwidth, n);

    // One element of a pair marked alone: the same two loads make it full
    // (the pair's first element adds the load), while its unmarked partner
    // (which subtracts it) keeps the same-frequency terms of both loads.
    SparseElement *pair[] = {across.Minus1, across.Minus2};
    EXPECT_TRUE(reduced(pair[0]));
    ASSERT_EQ(spbMarkElementForCouplings(matrix, pair[0]), 0);
    spbClear(matrix);
    std::vector<double> level(size + 2, g0), swing(size + 2);
    for (int j = 0; j < size; ++j)
        swing[j] = g0 + 2.0 * g1 * std::cos(2.0 * pi * j / size);
    ASSERT_EQ(spbLoadNonlinearDuet(pair, level.data(), 0, 0, nullptr, 0), 0);
    EXPECT_TRUE(reduced(pair[0]));
    ASSERT_EQ(spbLoadNonlinearDuet(pair, swing.data(), 1, 0, nullptr, 0), 0);
    EXPECT_FALSE(reduced(pair[0]));
    EXPECT_TRUE(reduced(pair[1]));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            auto [a00, a11] = CosineConductanceBlock(r, c, 2.0 * g0, g1);
            ExpectBlock(pair[0], r, c, a00, 0.0, 0.0, a11);
        }
    for (int k = 0; k < n; ++k)
        ExpectBlock(pair[1], k, k, -2.0 * g0, 0.0, 0.0, k == 0 ? 0.0 : -2.0 * g0);
}

// On a grid whose bins skip (0, 1, 3, 5, 6 of a 16-point FFT, so that sums
// of bins fold past N/2), the blocks of an arbitrary periodic conductance
// g(t), loaded into three elements at once with their own column weights,
// map each spectrum V to the sampled product: I_r = P_r DFT[g u](b_r), where
// u(t) is the waveform of the spectrum w_c V_c. Each element's blocks are
// those of the same load into that element alone, bit for bit.
TEST_F(OneTone, SharedDerivativeBlocksMapVoltagesToTheSampledProduct)
{
    const int n = 5, size = 16;
    ASSERT_NO_FATAL_FAILURE(Start(n, size, 3));
    const int grid[n] = {0, 1, 3, 5, 6};
    std::copy(grid, grid + n, bins.begin());
    SparseElement *shared[3], *alone[3];
    for (int k = 0; k < 3; ++k) {
        shared[k] = spGetElement(matrix, 1, k + 1);
        alone[k] = spGetElement(matrix, 2, k + 1);
        ASSERT_EQ(spbMakeBlockFull(matrix, shared[k]), 0);
        ASSERT_EQ(spbMakeBlockFull(matrix, alone[k]), 0);
    }
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    using cplx = std::complex<double>;
    const double pi = 3.141592653589793;
    std::vector<double> g(size + 2, 0.0);
    for (int t = 0; t < size; ++t)
        g[t] = 1.0 + 0.4 * std::sin(2 * pi * t / size + 0.3) + 0.05 * ((7 * t) % 5) - 0.02 * t;
    const cplx V[n] = {0.7, {0.2, -0.5}, {-0.3, 0.4}, {0.6, 0.1}, {-0.25, -0.35}};
    // The sampled spectrum of a waveform at bin b (the two-sided coefficient).
    auto dft = [&](const std::vector<double> &x, int b) {
        cplx sum = 0.0;
        for (int t = 0; t < size; ++t)
            sum += x[t] * std::polar(1.0, -2 * pi * b * t / size);
        return sum / double(size);
    };
    // Weights real at DC, as the dual-weight load takes them.
    std::vector<SpectralVector> P(n), A(n), B(n);
    for (int k = 0; k < n; ++k) {
        P[k] = {1.0 - 0.1 * k, k == 0 ? 0.0 : 0.2 * k};
        A[k] = {0.5 + 0.1 * k, k == 0 ? 0.0 : -0.3 + 0.05 * k};
        B[k] = {2.0 - 0.25 * k, 0.0};
    }
    struct Case {
        const char *name;
        const SpectralVector *pre, *post[3];
    };
    const Case cases[] = {
        {"complex weights", P.data(), {A.data(), B.data(), nullptr}},
        {"unit rows and real columns", nullptr, {B.data(), nullptr, B.data()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spbClear(matrix);
        std::vector<double> w = g;
        ASSERT_EQ(spbLoadDualWeightNonlinearBlocks(shared, c.post, 3, w.data(), 1, c.pre), 0);
        for (int k = 0; k < 3; ++k) {
            w = g;
            ASSERT_EQ(spbLoadDualWeightNonlinearBlock(alone[k], w.data(), 1, c.pre, c.post[k]), 0);
        }
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(shared[k]->Bandwidth, n);
            auto weight = [&](const SpectralVector *s, int i) { return s ? cplx(s[i].Re, s[i].Im) : cplx(1.0); };
            std::vector<double> u(size);
            for (int t = 0; t < size; ++t) {
                u[t] = (weight(c.post[k], 0) * V[0]).real();
                for (int i = 1; i < n; ++i)
                    u[t] += 2 * std::real(weight(c.post[k], i) * V[i] * std::polar(1.0, 2 * pi * grid[i] * t / size));
            }
            std::vector<double> product(size);
            for (int t = 0; t < size; ++t)
                product[t] = g[t] * u[t];
            for (int r = 0; r < n; ++r) {
                const cplx want = weight(c.pre, r) * dft(product, grid[r]);
                double re = 0, im = 0;
                for (int col = 0; col < n; ++col) {
                    const double *b = Block(shared[k], r, col), *other = Block(alone[k], r, col);
                    for (int e = 0; e < 4; ++e)
                        EXPECT_EQ(b[e], other[e]) << r << "," << col;
                    re += b[0] * V[col].real() + b[1] * V[col].imag();
                    im += b[2] * V[col].real() + b[3] * V[col].imag();
                }
                EXPECT_NEAR(re, want.real(), 1e-12) << r;
                EXPECT_NEAR(im, r == 0 ? 0.0 : want.imag(), 1e-12) << r;
            }
        }
    }

    // A constant conductance (full bandwidth) loads its diagonal alone, a
    // zero one nothing; both raise the bandwidth as any load does.
    spbClear(matrix);
    for (int k = 0; k < 3; ++k)
        shared[k]->Bandwidth = 0;
    std::vector<double> constant(size + 2, 2.5), zero(size + 2, 0.0);
    const SpectralVector *posts[3] = {B.data(), nullptr, nullptr};
    ASSERT_EQ(spbLoadDualWeightNonlinearBlocks(shared, posts, 2, constant.data(), 1, nullptr), 0);
    ASSERT_EQ(spbLoadDualWeightNonlinearBlocks(shared + 2, posts, 1, zero.data(), 1, nullptr), 0);
    for (int r = 0; r < n; ++r)
        for (int col = 0; col < n; ++col) {
            const double d0 = r != col ? 0.0 : 2.5 * B[r].Re, d1 = r != col ? 0.0 : 2.5;
            ExpectBlock(shared[0], r, col, d0, 0.0, 0.0, r == 0 ? 0.0 : d0);
            ExpectBlock(shared[1], r, col, d1, 0.0, 0.0, r == 0 ? 0.0 : d1);
            ExpectBlock(shared[2], r, col, 0.0, 0.0, 0.0, 0.0);
        }
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(shared[k]->Bandwidth, n);
}

// Entry by entry, the conversion matrix of a derivative spectrum G at
// bandwidth a is a sum of two terms: for r, c >= 1 the complex-linear
// G[b_r - b_c] (G0 real on the diagonal, the conjugate above it) while
// |b_r - b_c| < a, then the conjugate-linear G[b_r + b_c] while the sum is at
// most a, or conj G[N - b_r - b_c] once that is below a; the DC row doubled.
// Every term carries the row factor (j w_r for a charge, times P_r) and the
// column weight Q_c (conjugated on the second term). Written here term by
// term onto blocks that already hold values, the reference must equal the
// loads bit for bit: on a grid whose last bin is N/2 (so the corner folds to
// bin 0), at full and narrow bandwidths in turn, with a spectrum whose top
// bins are 0, with an infinite weight, for a charge, and for one waveform
// into several elements, one of them twice (its loads added in turn).
TEST_F(OneTone, DerivativeBlocksEqualTheirTermByTermSums)
{
    const int n = 6, size = 16;
    ASSERT_NO_FATAL_FAILURE(Start(n, size, 3));
    const int grid[n] = {0, 1, 3, 5, 6, 8};
    std::copy(grid, grid + n, bins.begin());
    SparseElement *e[3];
    for (int k = 0; k < 3; ++k) {
        e[k] = spGetElement(matrix, k + 1, 1);
        ASSERT_EQ(spbMakeBlockFull(matrix, e[k]), 0);
    }
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    using cplx = std::complex<double>;
    const cplx j(0.0, 1.0);
    auto weight = [](const SpectralVector *w, int i) { return w ? cplx(w[i].Re, w[i].Im) : cplx(1.0); };
    using Blocks = std::vector<double>;
    auto add_terms = [&](Blocks &ref, const std::vector<double> &G, int a, const SpectralVector *P,
                         const SpectralVector *Q, bool charge) {
        const int limit = std::min(a, size / 2);
        if (limit == 0)
            return;
        auto bin = [&](int m) { return cplx(G[2 * m], G[2 * m + 1]); };
        auto at = [&](int r, int c) { return ref.data() + 4 * (r * n + c); };
        auto row = [&](int r) { return (charge ? j * spbOmega(r) : cplx(1.0)) * weight(P, r); };
        for (int r = 1; r < n; ++r)
            for (int c = 1; c < n; ++c) {
                if (a == 1 && r != c)
                    continue;
                const int d = grid[r] - grid[c], s = grid[r] + grid[c];
                double *b = at(r, c);
                if (r == c || std::abs(d) < limit) {
                    const cplx g = r == c ? cplx(G[0]) : d > 0 ? bin(d) : std::conj(bin(-d));
                    const cplx z = g * row(r) * weight(Q, c);
                    b[0] += z.real();
                    b[1] -= z.imag();
                    b[2] += z.imag();
                    b[3] += z.real();
                }
                if (a == 1 || (s > limit && size - s >= limit))
                    continue;
                const cplx g = s <= limit ? bin(s) : std::conj(bin(size - s));
                const cplx z = g * row(r) * std::conj(weight(Q, c));
                b[0] += z.real();
                b[1] += z.imag();
                b[2] += z.imag();
                b[3] -= z.real();
            }
        if (!charge)
            at(0, 0)[0] += G[0] * (weight(P, 0) * weight(Q, 0)).real();
        for (int c = 1; a != 1 && c < n && grid[c] < limit; ++c) {
            if (!charge) {
                const cplx z = bin(grid[c]) * weight(P, 0) * std::conj(weight(Q, c));
                at(0, c)[0] += 2.0 * z.real();
                at(0, c)[1] += 2.0 * z.imag();
            }
            const cplx w = bin(grid[c]) * row(c) * weight(Q, 0);
            at(c, 0)[0] += w.real();
            at(c, 0)[2] += w.imag();
        }
    };
    // Every block starts from its own value, in the element and the reference.
    std::vector<Blocks> ref(3, Blocks(4 * n * n));
    auto start = [&]() {
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c)
                    for (int i = 0; i < 4; ++i) {
                        const double v = 0.125 * (k + 1) * (r - c) + 0.0625 * i + 0.5;
                        e[k]->ConversionMatrix[r].Row[4 * c + i] = v;
                        ref[(size_t)k][(size_t)(4 * (r * n + c) + i)] = v;
                    }
    };
    auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    auto expect_reference = [&](int k) {
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                for (int i = 0; i < 4; ++i) {
                    const double got = Block(e[k], r, c)[i], want = ref[(size_t)k][(size_t)(4 * (r * n + c) + i)];
                    EXPECT_TRUE(same(got, want)) << "element " << k << " entry " << r << "," << c << "[" << i
                                                 << "]: " << got << " against " << want;
                }
    };
    std::vector<double> G(size + 2), trimmed(size + 2, 0.0);
    for (int m = 0; m <= size / 2; ++m) {
        G[2 * m] = 0.9 / (m + 1) + 0.01 * m;
        G[2 * m + 1] = 0.3 * std::sin(1.0 + m);
    }
    std::copy(G.begin(), G.begin() + 8, trimmed.begin()); // bins 0 to 3
    std::vector<SpectralVector> P(n), Q(n), R(n), Inf(n);
    for (int k = 0; k < n; ++k) {
        P[k] = {1.0 - 0.1 * k, k == 0 ? 0.0 : 0.2 * k};
        Q[k] = {0.5 + 0.1 * k, k == 0 ? 0.0 : -0.3 + 0.05 * k};
        R[k] = {2.0 - 0.25 * k, 0.0};
        Inf[k] = Q[k];
    }
    Inf[3].Re = INFINITY;
    struct Case {
        const char *name;
        const std::vector<double> *spectrum;
        int a;
        const SpectralVector *pre, *post;
        bool charge;
    };
    const Case cases[] = {
        {"complex weights, full", &G, size / 2 + 1, P.data(), Q.data(), false},
        {"complex weights, bandwidth 3", &G, 3, P.data(), Q.data(), false},
        {"unit rows, real columns", &G, size / 2 + 1, nullptr, R.data(), false},
        {"complex weights, bandwidth 3 again", &G, 3, P.data(), Q.data(), false},
        {"top bins zero", &trimmed, size / 2 + 1, P.data(), Q.data(), false},
        {"an infinite weight", &G, size / 2 + 1, P.data(), Inf.data(), false},
        {"bandwidth 1", &G, 1, P.data(), Q.data(), false},
        {"a charge", &G, size / 2 + 1, nullptr, Q.data(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        std::vector<double> g = *c.spectrum;
        ASSERT_EQ(c.charge ? LoadNonlinearC_Freq(e[0], g.data(), c.a, c.post)
                           : Load_FreqNonlinearR_Freq(e[0], g.data(), c.a, c.pre, c.post),
                  0);
        add_terms(ref[0], *c.spectrum, c.a, c.pre, c.post, c.charge);
        expect_reference(0);
    }

    // One waveform into several columns: mixed complex and real column
    // weights with the first element twice, and real column weights alone
    // (one pass over the rows for every element) through complex and unit
    // rows, with one to four elements at a time.
    const double pi = 3.141592653589793;
    std::vector<double> wave(size + 2, 0.0);
    for (int t = 0; t < size; ++t)
        wave[t] = 1.0 + 0.4 * std::sin(2 * pi * t / size + 0.3) + 0.05 * ((7 * t) % 5) - 0.02 * t;
    std::vector<double> spectrum = wave;
    FullTransformToFreq(spectrum.data());
    struct Shared {
        const char *name;
        int count;
        SparseElement *columns[4];
        const SpectralVector *pre, *posts[4];
    };
    const Shared shared[] = {
        {"mixed columns, one element twice", 4, {e[0], e[1], e[0], e[2]}, P.data(),
         {Q.data(), R.data(), R.data(), nullptr}},
        {"real columns, complex rows", 3, {e[0], e[1], e[2]}, P.data(), {R.data(), nullptr, R.data()}},
        {"real columns, unit rows", 2, {e[2], e[0]}, nullptr, {nullptr, R.data()}},
        {"real columns, one element twice", 4, {e[1], e[2], e[1], e[0]}, P.data(),
         {R.data(), R.data(), nullptr, R.data()}},
        {"one real column", 1, {e[1]}, P.data(), {R.data()}},
    };
    for (const Shared &c : shared) {
        SCOPED_TRACE(c.name);
        start();
        std::vector<double> w = wave;
        ASSERT_EQ(spbLoadDualWeightNonlinearBlocks(c.columns, c.posts, c.count, w.data(), 1, c.pre), 0);
        for (int i = 0; i < c.count; ++i)
            add_terms(ref[(size_t)(std::find(e, e + 3, c.columns[i]) - e)], spectrum, size / 2 + 1, c.pre,
                      c.posts[i], false);
        for (int k = 0; k < 3; ++k)
            expect_reference(k);
    }
}

// Through real row factors x and real column weights w each part of entry
// (r, c) takes its two terms in turn, b + (t1 x) w + (t2 x) w, t1 and t2 the
// parts of the linear and the conjugate-linear term, a missing term the 0:
// bit for bit, the sign of every zero included, in pairs of doubles and in
// the widest lanes alike. The spectrum, the row factors, the weights and the
// blocks' starting values hold negative numbers and zeros of both signs,
// which a reordered, contracted or wrongly negated part would turn over.
TEST_F(OneTone, RealWeightBlocksAddEachTermInTurnBitForBitInEveryLaneWidth)
{
    const int n = 6, size = 16, h = size / 2 + 1;
    ASSERT_NO_FATAL_FAILURE(Start(n, size, 1));
    const int grid[n] = {0, 1, 3, 5, 6, 8};
    std::copy(grid, grid + n, bins.begin());
    SparseElement *e = spGetElement(matrix, 1, 1);
    ASSERT_EQ(spbMakeBlockFull(matrix, e), 0);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    using cplx = std::complex<double>;
    // Bins 0..N/2, the top one nonzero so that the bandwidth stays N/2; the
    // imaginary parts all +0 (-0 where conjugated) and the middle parts of
    // the blocks starting from -0, so that those are sums of zeros, whose
    // sign each step decides.
    std::vector<double> G(size + 2);
    for (int m = 0; m <= size / 2; ++m) {
        G[2 * m] = m % 3 == 1 ? -0.0 : m == 5 ? 0.0 : (m % 2 ? -0.7 : 0.9) / (m + 1);
        G[2 * m + 1] = 0.0;
    }
    std::vector<SpectralVector> P(n), Q(n);
    for (int k = 0; k < n; ++k) {
        P[k] = {k % 2 ? -1.25 : 0.5 + 0.25 * k, 0.0};
        Q[k] = {k == 4 ? -0.0 : k % 2 ? 0.75 : -1.5 + 0.125 * k, 0.0};
    }
    auto bin = [&](int m) { return cplx(G[2 * m], G[2 * m + 1]); };
    // The two terms of entry (r, c): G at the difference of the bins (its
    // conjugate above the diagonal, the real G_0 on it) while that is below
    // N/2, and G at their sum, or its conjugate at N less the sum, while that
    // is at most N/2; an entry with neither is not written.
    struct Terms {
        bool any;
        cplx first, second;
    };
    auto terms = [&](int r, int c) {
        Terms t{false, 0.0, 0.0};
        const int d = grid[r] - grid[c], s = grid[r] + grid[c], limit = size / 2;
        if (r == c || std::abs(d) < limit) {
            t.any = true;
            t.first = r == c ? cplx(G[0], 0.0) : d > 0 ? bin(d) : std::conj(bin(-d));
        }
        if (s <= limit || size - s < limit) {
            t.any = true;
            t.second = s <= limit ? bin(s) : std::conj(bin(size - s));
        }
        return t;
    };
    for (int lanes : {2, 0}) {
        SCOPED_TRACE(lanes == 2 ? "pairs" : "widest lanes");
        spbSetBlockFillLanes(lanes);
        std::vector<double> ref(4 * n * n);
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                for (int i = 0; i < 4; ++i) {
                    const double v = i == 1 || i == 2 ? -0.0 : (r + c) % 3 == 0 ? -0.0 : 0.25 * (r - c) - 0.5 * i;
                    e->ConversionMatrix[r].Row[4 * c + i] = v;
                    ref[(size_t)(4 * (r * n + c) + i)] = v;
                }
        for (int r = 1; r < n; ++r)
            for (int c = 1; c < n; ++c) {
                const Terms t = terms(r, c);
                if (!t.any)
                    continue;
                const double x = (cplx(1.0, 0.0) * cplx(P[r].Re, P[r].Im)).real(), w = Q[c].Re;
                const double z_re = t.first.real() * x, z_im = t.first.imag() * x;
                const double u_re = t.second.real() * x, u_im = t.second.imag() * x;
                double *b = ref.data() + 4 * (r * n + c);
                b[0] = b[0] + z_re * w + u_re * w;
                b[1] = b[1] + -z_im * w + u_im * w;
                b[2] = b[2] + z_im * w + u_im * w;
                b[3] = b[3] + z_re * w + -u_re * w;
            }
        std::vector<double> g = G;
        ASSERT_EQ(Load_FreqNonlinearR_Freq(e, g.data(), h, P.data(), Q.data()), 0);
        for (int r = 1; r < n; ++r)
            for (int c = 1; c < n; ++c)
                for (int i = 0; i < 4; ++i) {
                    const double got = Block(e, r, c)[i], want = ref[(size_t)(4 * (r * n + c) + i)];
                    EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
                        << "entry " << r << "," << c << "[" << i << "]: " << got << " against " << want;
                }
    }
    spbSetBlockFillLanes(0);
}

// One node held by a voltage source at V0 + V1 cos(w t) (branch equation 2)
// across an exponential conductance i = Is exp(v / Vt). Newton steps with the
// block loads and solves reach the branch current, whose two-sided harmonic k
// is -Is exp(V0 / Vt) I_k(V1 / Vt).
TEST_F(OneTone, NewtonStepsReachTheBesselHarmonicsOfAnExponential)
{
    const int n = 8, size = 32;
    ASSERT_NO_FATAL_FAILURE(Start(n, size, 2));
    const double v0 = 0.2, v1 = 1.0, is = 1e-3, vt = 1.0;
    ElementTemplate diode, source;
    spGetAdmittance(matrix, 1, 0, &diode);
    spGetOnes(matrix, 1, 0, 2, &source);
    ASSERT_EQ(spbMakeQuartetBlocksFull(matrix, &diode), 0);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    SpectralVector drive[n] = {};
    drive[0] = {v0, 0.0};
    drive[1] = {v1 / 2.0, 0.0}; // two-sided: a cosine of amplitude V1

    std::vector<SpectralVector *> update(3, nullptr);
    ReturnedAtEnd give_back{update, data->ArrayManager};
    for (int i = 1; i <= 2; ++i)
        ASSERT_EQ(GetSpectralVector(&update[i], data->ArrayManager), 0);
    std::vector<double> current(size + 2), conductance(size + 2), samples(size + 2);
    double change = 1.0;
    int steps = 0;
    for (; steps < 20 && change > 1e-13; ++steps) {
        spbClear(matrix);
        ClearVectors(rhs.data());
        scale.assign(3, 0.0);
        data->CurrentScale = scale.data();
        // Device evaluation at the time samples of the present node spectrum.
        std::fill(samples.begin(), samples.end(), 0.0);
        for (int k = 0; k < n; ++k) {
            samples[2 * k] = solution[1][k].Re;
            samples[2 * k + 1] = k == 0 ? 0.0 : solution[1][k].Im;
        }
        inverse_fft(samples.data(), samples.data(), size);
        for (int j = 0; j < size; ++j) {
            current[j] = is * std::exp(samples[j] / vt);
            conductance[j] = current[j] / vt;
        }
        ASSERT_EQ(spbNonlinearResistor(&diode, 1, 0, 1, 0, current.data(), conductance.data(), 1, 1), 0);
        // The source: KCL sees its branch current leaving node 1; the branch
        // equation v1 - Vs = 0 has residual Vs - v1.
        spbLoadOnesQuartet(&source);
        spbLoadOnesRHS(1, 0, 2);
        spbLoadOnesRHS(2, 0, 1);
        spbLoadRHS(drive, 0, 2, 0);
        ASSERT_EQ(spbOrderAndFactor(matrix, rhs.data(), 1e-3, 0.0), 0);
        spbSolve(matrix, rhs.data(), update.data());
        change = 0.0;
        for (int i = 1; i <= 2; ++i)
            for (int k = 0; k < n; ++k) {
                solution[i][k].Re += update[i][k].Re;
                solution[i][k].Im += update[i][k].Im;
                change = std::max(change, std::fabs(update[i][k].Re) + std::fabs(update[i][k].Im));
            }
    }
    EXPECT_LT(steps, 8);
    for (int k = 0; k < n; ++k) {
        double expected = -is * std::exp(v0 / vt) * std::cyl_bessel_i(double(k), v1 / vt);
        EXPECT_NEAR(solution[2][k].Re, expected, 1e-12) << "harmonic " << k;
        EXPECT_NEAR(solution[2][k].Im, 0.0, 1e-12) << "harmonic " << k;
        EXPECT_NEAR(solution[1][k].Re, drive[k].Re, 1e-12);
    }
}


// The sideband conversion matrix from first principles. g(t) = sum over m of
// G_m e^(j m w t) with G_-m = conj(G_m); sideband i sits at h_i w + s_i w_s
// (h_i = (i + 1) / 2, s_i = +1 for even i, -1 for odd). The product g v puts
// G_m V_c at h_c w + m w + s_c w_s, which is sideband r when s_r = s_c and
// m = h_r - h_c (linear in V_c), and G_m conj(V_c) at sideband r when
// s_r = -s_c and m = h_r + h_c (conjugate-linear). A charge's current is
// j w_r times that; a pre-weight scales the current of row r, a post-weight the
// voltage of column c (conjugated with it). Only |m| <= limit is kept.
struct SidebandTheory {
    std::vector<std::complex<double>> g; // G_0.. (G_0 real)
    const std::vector<double> *omega;    // signed sideband frequencies
    std::vector<std::complex<double>> pre, post;
    bool capacitive = false;
    int limit = 1 << 20;

    std::complex<double> G(int m) const
    {
        std::complex<double> value = std::abs(m) < (int)g.size() ? g[std::abs(m)] : 0.0;
        return m < 0 ? std::conj(value) : value;
    }
    // The block of sideband r from sideband c, as (a00, a01, a10, a11).
    std::array<double, 4> Block(int r, int c) const
    {
        auto sign = [](int i) { return i % 2 ? -1 : 1; };
        int hr = (r + 1) / 2, hc = (c + 1) / 2;
        std::complex<double> row = pre.empty() ? 1.0 : pre[r];
        if (capacitive)
            row *= std::complex<double>(0.0, (*omega)[r]);
        std::complex<double> column = post.empty() ? 1.0 : post[c];
        if (sign(r) == sign(c) && std::abs(hr - hc) <= limit) {
            std::complex<double> z = row * G(hr - hc) * column;
            return {z.real(), -z.imag(), z.imag(), z.real()};
        }
        if (sign(r) != sign(c) && hr + hc <= limit) {
            std::complex<double> z = row * G(hr + hc) * std::conj(column);
            return {z.real(), z.imag(), z.imag(), -z.real()};
        }
        return {0.0, 0.0, 0.0, 0.0};
    }
};

// Sidebands of a one-tone mixer: four large-signal harmonics give seven
// sidebands; every coupling the conductance or capacitance reaches is loaded.
TEST_F(OneTone, SidebandMatricesMatchTheMixingProducts)
{
    const int n = 4, ns = 7, size = 16;
    ASSERT_NO_FATAL_FAILURE(Start(n, size, 2, ns));
    data->SS_BandwidthTol = 0.0;
    ElementTemplate t;
    spGetAdmittance(matrix, 1, 2, &t);
    ASSERT_EQ(spbMakeQuartetBlocksFull(matrix, &t), 0);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    const double pi = 3.141592653589793;
    const std::vector<std::complex<double>> spectrum = {1.5, {0.4, 0.3}, {-0.2, 0.1}};
    auto waveform = [&] {
        std::vector<double> w(size + 2, 0.0);
        for (int j = 0; j < size; ++j) {
            double phase = 2.0 * pi * j / size;
            w[j] = spectrum[0].real();
            for (int m = 1; m < 3; ++m)
                w[j] += 2.0 * std::real(spectrum[m] * std::polar(1.0, m * phase));
        }
        return w;
    };
    std::vector<std::complex<double>> weightA, weightB;
    std::vector<SpectralVector> pre(ns), post(ns);
    for (int i = 0; i < ns; ++i) {
        weightA.push_back({1.0 + 0.1 * i, -0.05 * i});
        weightB.push_back({0.5, 0.2 * i - 0.3});
        pre[i] = {weightA[i].real(), weightA[i].imag()};
        post[i] = {weightB[i].real(), weightB[i].imag()};
    }
    struct Case {
        const char *name;
        bool capacitive, withPre, withPost;
        int limit; // 0: the element loader with its full bandwidth
    };
    const Case cases[] = {
        {"conductance", false, false, false, 0},
        {"capacitance", true, false, false, 0},
        {"pre and post weights", false, true, true, 0},
        {"pre-weighted capacitance", true, true, false, 0},
        {"post-weighted capacitance", true, false, true, 0},
        {"kernel bound 2", false, false, false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spbClear(matrix);
        SidebandTheory theory{spectrum, &sidebandOmegas};
        theory.capacitive = c.capacitive;
        if (c.withPre)
            theory.pre = weightA;
        if (c.withPost)
            theory.post = weightB;
        std::vector<double> w = waveform();
        const SpectralVector *p = c.withPre ? pre.data() : nullptr, *q = c.withPost ? post.data() : nullptr;
        if (c.limit) {
            theory.limit = c.limit;
            FullTransformToFreq(w.data());
            SSLoadNonlinearR(t.Plus1, w.data(), c.limit);
        } else if (c.withPre && c.withPost) {
            spbSSLoadDualWeightNonlinearQuartet(&t, w.data(), p, q);
        } else if (c.withPre || c.withPost) {
            spbSSLoadNonlinearQuartet(&t, w.data(), c.withPre, c.withPre ? p : q, c.capacitive);
        } else if (c.capacitive) {
            spbNonlinearCapacitor(&t, 1, 2, 1, 2, nullptr, w.data(), 1, 0);
        } else {
            spbLoadNonlinearResistor(&t, w.data(), 0);
        }
        for (int r = 0; r < ns; ++r)
            for (int col = 0; col < ns; ++col) {
                auto e = theory.Block(r, col);
                ExpectBlock(t.Plus1, r, col, e[0], e[1], e[2], e[3]);
                if (!c.limit)
                    ExpectBlock(t.Minus2, r, col, -e[0], -e[1], -e[2], -e[3]);
            }
        if (!c.limit) {
            EXPECT_EQ(t.Minus1->Bandwidth, ns); // min(ns, N - 1)
        }
    }

    // The device loader in small-signal mode loads no right-hand side.
    spbClear(matrix);
    std::vector<double> w = waveform(), current = waveform();
    ASSERT_EQ(spbNonlinearResistor(&t, 1, 2, 1, 2, current.data(), w.data(), 1, 0), 0);
    EXPECT_EQ(rhs[1][0].Re, 0.0);
    EXPECT_EQ(scale[1], 0.0);
    EXPECT_NEAR(Block(t.Plus1, 2, 0)[0], spectrum[1].real(), 1e-12);

    // With SS_Thresh set, a constant conductance measures one harmonic: one
    // sideband of bandwidth, same-sideband blocks only.
    spbClear(matrix);
    data->SS_BandwidthTol = 1e-4;
    std::vector<double> constant(size + 2, 2.5);
    spbSSLoadNonlinearResistor(&t, constant.data());
    EXPECT_EQ(t.Plus2->Bandwidth, 1);
    for (int r = 0; r < ns; ++r)
        ExpectBlock(t.Plus2, r, r, 2.5, 0.0, 0.0, 2.5);
    ExpectBlock(t.Plus2, 2, 0, 0.0, 0.0, 0.0, 0.0);
}


// A frequency-domain-defined coupling from harmonic `in` to harmonic `out`
// lands on block (out, in), with its sign per element of the group.
TEST_F(OneTone, FrequencyDomainCouplingsLandOnTheirBlocks)
{
    ASSERT_NO_FATAL_FAILURE(Start(4, 8, 3));
    ElementTemplate t;
    spGetAdmittance(matrix, 1, 2, &t);
    SparseElement *reduced = spGetElement(matrix, 3, 3);
    ASSERT_EQ(spbMakeQuartetBlocksFull(matrix, &t), 0);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    spbClear(matrix);
    const double p[4] = {1.0, 2.0, 3.0, 4.0};
    auto expectOnly = [&](SparseElement *e, int out, int in, double factor) {
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) {
                double f = r == out && c == in ? factor : 0.0;
                ExpectBlock(e, r, c, f * p[0], f * p[1], f * p[2], f * p[3]);
            }
    };
    spbLoadFDD_Quartet(p, &t, 2, 0, 0);
    expectOnly(t.Plus1, 0, 2, 1.0);
    expectOnly(t.Plus2, 0, 2, 1.0);
    expectOnly(t.Minus1, 0, 2, -1.0);
    expectOnly(t.Minus2, 0, 2, -1.0);
    EXPECT_EQ(t.Plus1->Bandwidth, 3);

    // A charge outside an envelope step loads nothing but still widens the
    // band; within one it loads c0 p.
    spbClear(matrix);
    SparseElement *pair[2] = {t.Plus1, t.Minus1};
    spbLoadFDD_Duet(p, pair, 0, 3, 1);
    expectOnly(t.Plus1, 3, 0, 0.0);
    EXPECT_EQ(t.Minus1->Bandwidth, 4);
    double envelope[1] = {10.0};
    data->EnvelopeRecord = envelope;
    spbLoadFDD_Duet(p, pair, 0, 3, 1);
    data->EnvelopeRecord = nullptr;
    expectOnly(t.Plus1, 3, 0, 10.0);
    expectOnly(t.Minus1, 3, 0, -10.0);

    // An element whose device did not ask for a full matrix is made full
    // rather than having the coupling written over its shared row.
    spbLoadFDD_Element(p, reduced, 1, 1, 2, 0);
    EXPECT_NE(reduced->ConversionMatrix[0].Row, reduced->ConversionMatrix[1].Row);
    expectOnly(reduced, 2, 1, -1.0);
    // Harmonics outside the list load nothing.
    EXPECT_EQ(spbLoadFDD_Element(p, reduced, 0, 4, 0, 0), 0);
}

// The mixer form: M1 (upper sideband) and M2 (lower) split into alpha (the
// map V -> alpha V) and beta (V -> beta conj V); alpha links sidebands of one
// kind, beta an upper to a lower one. Seven sidebands of a tone at w_s.
TEST_F(OneTone, FrequencyDomainCouplingsSpreadOverTheSidebands)
{
    const int ns = 7;
    ASSERT_NO_FATAL_FAILURE(Start(4, 8, 2, ns));
    SparseElement *e = spGetElement(matrix, 1, 1);
    ASSERT_EQ(spbMakeBlockFull(matrix, e), 0);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    using Block = std::array<double, 4>;
    const Block identity = {1, 0, 0, 1}, conjugation = {1, 0, 0, -1}, timesJ = {0, -1, 1, 0}, zero = {};
    struct Entry {
        int row, column;
        Block value;
    };
    struct Case {
        const char *name;
        Block m1, m2;
        int in, out, neg, charge, sidebands, bandwidth;
        std::vector<Entry> expected;
    };
    const double w4 = sidebandOmegas[4]; // 2 w + w_s
    const Case cases[] = {
        // USB of 1 (index 2) to USB of 2 (index 4) only.
        {"identity", identity, zero, 1, 2, 0, 0, ns, 4, {{4, 2, identity}}},
        {"negated", identity, zero, 1, 2, 1, 0, ns, 4, {{4, 2, {-1, 0, 0, -1}}}},
        // Pure conjugation: output LSB (3) from input USB (2).
        {"conjugation", conjugation, zero, 1, 2, 0, 0, ns, 4, {{3, 2, conjugation}}},
        // DC input: column 0 only; the USB row gets alpha1 + beta2 = 1, the
        // LSB row the conjugate-linear beta1 + alpha2 = j.
        {"dc input", identity, timesJ, 0, 1, 0, 0, ns, 4, {{2, 0, identity}, {1, 0, {0, 1, 1, 0}}}},
        // DC output: row 0 only, alpha1 = 2 from the USB, beta2 = 1 from the LSB.
        {"dc output", {2, 0, 0, 2}, conjugation, 1, 0, 0, 0, ns, 4, {{0, 2, {2, 0, 0, 2}}, {0, 1, conjugation}}},
        // Sidebands at or beyond the count are skipped.
        {"beyond the count", identity, identity, 3, 3, 0, 0, 6, 2, {{5, 5, identity}}},
        // A charge: j w' of the output sideband times alpha1.
        {"charge", identity, zero, 1, 2, 0, 1, ns, 4, {{4, 2, {0, -w4, w4, 0}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        spbClear(matrix);
        data->NumSmallSignalFreqs = c.sidebands;
        double p[8];
        std::copy(c.m1.begin(), c.m1.end(), p);
        std::copy(c.m2.begin(), c.m2.end(), p + 4);
        spbLoadFDD_Element(p, e, c.neg, c.in, c.out, c.charge);
        for (int r = 0; r < ns; ++r)
            for (int col = 0; col < ns; ++col) {
                Block want = zero;
                for (const Entry &x : c.expected)
                    if (x.row == r && x.column == col)
                        want = x.value;
                ExpectBlock(e, r, col, want[0], want[1], want[2], want[3]);
            }
        EXPECT_EQ(e->Bandwidth, c.bandwidth);
    }
    data->NumSmallSignalFreqs = ns;
}

// Dumps list every real entry of the expanded system within the bandwidths:
// unknown r, harmonic k owns real rows 2 (n (r - 1) + k) + 1 and + 2.
TEST_F(OneTone, BlockDumpsWriteTheExpandedSystem)
{
    ASSERT_NO_FATAL_FAILURE(Start(2, 4, 2));
    SparseElement *diagonal = spGetElement(matrix, 1, 1);
    SparseElement *coupling = spGetElement(matrix, 1, 2);
    ASSERT_EQ(spbMakeBlockFull(matrix, coupling), 0);
    ASSERT_EQ(spbCreate(matrix, data->ArrayManager), 0);
    spbClear(matrix);
    spbLoadReal(3.0, diagonal);
    const double p[4] = {1.0, 2.0, 3.0, 4.0}; // a00, a01, a10, a11 of block (0, 1)
    spbLoadFDD_Element(p, coupling, 0, 1, 0, 0);
    const char *name = "zv_block_dump_test.txt";
    std::remove(name);
    ASSERT_EQ(spbFileMatrix(matrix, name, "Spectral Jacobian.", 0, 1, 1), 1);
    EXPECT_EQ(ReadFile(name), "Spectral Jacobian.\n8\treal\n"
                              // (1, 1), bandwidth 1: harmonics 0 and 1 on themselves
                              "1\t1\t3\n2\t1\t0\n1\t2\t0\n2\t2\t3\n"
                              "3\t3\t3\n4\t3\t0\n3\t4\t0\n4\t4\t3\n"
                              // (1, 2), bandwidth 2: columns 5..8, p on harmonic 0 from 1
                              "1\t5\t0\n2\t5\t0\n1\t6\t0\n2\t6\t0\n"
                              "1\t7\t1\n2\t7\t3\n1\t8\t2\n2\t8\t4\n"
                              "3\t5\t0\n4\t5\t0\n3\t6\t0\n4\t6\t0\n"
                              "3\t7\t0\n4\t7\t0\n3\t8\t0\n4\t8\t0\n"
                              "0\t0\t0.0\n");
    // The structure: complex positions, columns negated; no header.
    ASSERT_EQ(spbFileMatrix(matrix, name, "unused", 0, 0, 0), 1);
    EXPECT_EQ(ReadFile(name), "1\t-1\n2\t-2\n1\t-3\n1\t-4\n2\t-3\n2\t-4\n");
    // A factored matrix is announced only with header and values.
    matrix->BlockFactored = 1;
    ASSERT_EQ(spbFileMatrix(matrix, name, "L", 0, 1, 1), 1);
    EXPECT_EQ(ReadFile(name).rfind("Warning : Following matrix is factored in to LU form.\nL\n", 0), 0u);
    ASSERT_EQ(spbFileMatrix(matrix, name, "L", 0, 0, 1), 1);
    EXPECT_EQ(ReadFile(name).rfind("L\n4\treal\n", 0), 0u);
    matrix->BlockFactored = 0;

    // Vectors append; an absent one is written as zeros.
    std::remove(name);
    solution[1][0] = {1.0, 2.0};
    solution[1][1] = {3.0, 4.0};
    SpectralVector *vectors[3] = {nullptr, solution[1], nullptr};
    ASSERT_EQ(spbFileVector(matrix, name, vectors), 1);
    ASSERT_EQ(spbFileVector(matrix, name, vectors), 1);
    EXPECT_EQ(ReadFile(name), "1\n2\n3\n4\n0\n0\n0\n0\n1\n2\n3\n4\n0\n0\n0\n0\n");
    std::remove(name);

    // Names from netlist text stay in the working directory.
    for (const char *refused : {"../zv_block_dump_escape", "/tmp/zv_block_dump_escape", "sub/zv", "", "..", "."}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(spbFileMatrix(matrix, refused, "L", 0, 1, 1), 0);
        EXPECT_EQ(spbFileVector(matrix, refused, vectors), 0);
    }
    EXPECT_FALSE(std::ifstream("/tmp/zv_block_dump_escape").good());
    EXPECT_FALSE(std::ifstream("../zv_block_dump_escape").good());
}

} // namespace
