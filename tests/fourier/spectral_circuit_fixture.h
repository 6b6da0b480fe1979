// A bare circuit record with a frequency plan of given tones, as the spectral
// set-up makes it: no netlist, no matrix. For tests of the code that reads
// the frequency list, its FFT bins and the small-signal sidebands.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "fourier/fourier.h"

struct BarePlanCircuit : ::testing::Test {
    CircuitData *saved = nullptr;
    CircuitData *data = nullptr;
    void SetUp() override
    {
        saved = gCircuit;
        data = static_cast<CircuitData *>(std::calloc(1, sizeof(CircuitData)));
        data->MaxSpectralSize = 64;
        data->MaxWarnings = 10;
        gCircuit = data;
    }
    void TearDown() override
    {
        FreeSpectralFrequencies(data);
        std::free(data);
        gCircuit = saved;
        reinit_fftinit();
    }
    // The plan of the tones (rad/s, order) up to maxOrder, packed; with
    // `sidebands` the circuit is in small-signal mode with every sideband
    // (2L - 1).
    void Plan(std::vector<std::pair<double, int>> tones, int maxOrder, bool sidebands)
    {
        SpectralPlanRequest a{};
        a.Name = "HB1";
        a.MaxOrder = maxOrder;
        a.FundamentalCount = (int)tones.size();
        for (size_t i = 0; i < tones.size(); ++i)
            a.Fundamentals[i] = {tones[i].first, tones[i].second, 1.0};
        a.PackFFT = 1;
        ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
        data->SmallSignalMode = sidebands ? 1 : 0;
        data->NumSmallSignalFreqs = sidebands ? 2 * data->NumLargeSignalFreqs - 1 : 0;
    }
};
