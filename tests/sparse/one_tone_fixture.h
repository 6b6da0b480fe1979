// A one-tone harmonic-balance circuit for the block-load tests: bin k holds
// harmonic k of w = kOmega, optionally in small-signal mode.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "sparse/block_loads.h"
#include "sparse/sparse.h"
#include "utils/arrays.h"

// n harmonics of w on an FFT of `size` points, a matrix of `unknowns`
// equations with its pool, scratch spectra, right-hand side, solution and
// current scale.
struct OneTone : ::testing::Test {
    static constexpr double kOmega = 2.0;
    CircuitData *saved = nullptr;
    CircuitData *data = nullptr;
    std::vector<double> omegas, sidebandOmegas;
    std::vector<int> bins;
    std::vector<double> scale;
    std::vector<SpectralVector *> rhs, solution;
    SparseMatrix *matrix = nullptr;

    // With sidebands > 0 the circuit is in small-signal mode with that many
    // sidebands of a tone at kTone: 2k - 1 at k w - w_s, 2k at k w + w_s.
    static constexpr double kTone = 0.3;
    void Start(int n, int size, int unknowns, int sidebands = 0)
    {
        saved = gCircuit;
        data = static_cast<CircuitData *>(std::calloc(1, sizeof(CircuitData)));
        gCircuit = data;
        data->MaxSpectralSize = 64;
        data->NumFreqs = data->NumLargeSignalFreqs = n;
        data->NumTimePoints = size;
        data->NumNodes = unknowns;
        for (int k = 0; k < n; ++k) {
            omegas.push_back(k * kOmega);
            bins.push_back(k);
        }
        data->OmegaList = data->OmegaListInUse = omegas.data();
        data->FFTBinOfFreq = bins.data();
        if (sidebands > 0) {
            data->SmallSignalMode = 1;
            data->NumSmallSignalFreqs = sidebands;
            for (int i = 0; i < sidebands; ++i)
                sidebandOmegas.push_back(((i + 1) / 2) * kOmega + (i % 2 ? -kTone : kTone));
            data->OmegaListInUse = sidebandOmegas.data();
        }
        ASSERT_EQ(InitializeArrayMemoryManager(std::max(n, sidebands), &data->ArrayManager), 0);
        ASSERT_EQ(spbInitialize(), 0);
        scale.assign(unknowns + 1, 0.0);
        data->CurrentScale = scale.data();
        rhs.assign(unknowns + 1, nullptr);
        solution.assign(unknowns + 1, nullptr);
        for (int i = 0; i <= unknowns; ++i) {
            ASSERT_EQ(GetSpectralVector(&rhs[i], data->ArrayManager), 0);
            ASSERT_EQ(GetSpectralVector(&solution[i], data->ArrayManager), 0);
        }
        data->RHS_SpectrumList = rhs.data();
        data->SolutionSpectrumList = solution.data();
        int status = 0;
        matrix = spCreate(unknowns, 0, &status);
        ASSERT_EQ(status, 0);
        data->Matrix = matrix;
    }
    void TearDown() override
    {
        if (matrix)
            spDestroy(matrix);
        DestroySpectralArrays(data->ArrayManager);
        std::free(data);
        gCircuit = saved;
    }
    const double *Block(SparseElement *e, int r, int c) { return e->ConversionMatrix[r].Row + 4 * c; }
    void ExpectBlock(SparseElement *e, int r, int c, double a00, double a01, double a10, double a11)
    {
        const double *b = Block(e, r, c);
        EXPECT_NEAR(b[0], a00, 1e-12) << r << "," << c;
        EXPECT_NEAR(b[1], a01, 1e-12) << r << "," << c;
        EXPECT_NEAR(b[2], a10, 1e-12) << r << "," << c;
        EXPECT_NEAR(b[3], a11, 1e-12) << r << "," << c;
    }
};
