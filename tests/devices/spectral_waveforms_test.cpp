// The time samples the kinds' harmonic-balance loads read: a row a kind
// marked as needing its waveform reads the Fourier series of its solution
// spectrum; every other row (ground, rows outside the store, unmarked rows)
// reads zeros from one shared array, so the store holds an array only per
// marked row.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "devices/spectral_support.h"
#include "utils/arrays.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kSamples = 8, kRows = 4;

struct WaveformCircuit {
    CircuitData *saved = gCircuit;
    CircuitData data{};
    std::vector<int> bins{0, 1, 2}, marks = std::vector<int>(kRows + 1, 0);
    // Row r: DC r, harmonic 1 (0.5 r, -0.25), harmonic 2 (0.1, 0.2 r).
    std::vector<std::vector<SpectralVector>> spectra;
    std::vector<SpectralVector *> rows;

    explicit WaveformCircuit(bool keepMarks)
    {
        gCircuit = &data;
        data.NumTimePoints = kSamples;
        data.NumFreqs = data.NumLargeSignalFreqs = (int)bins.size();
        data.FFTBinOfFreq = bins.data();
        data.NumUnknowns = kRows;
        data.NeedsWaveform = keepMarks ? marks.data() : nullptr;
        for (int r = 0; r <= kRows; ++r)
            spectra.push_back({{1.0 * r, 0.0}, {0.5 * r, -0.25}, {0.1, 0.2 * r}});
        for (auto &s : spectra)
            rows.push_back(s.data());
        data.SolutionSpectrumList = rows.data();
    }
    ~WaveformCircuit()
    {
        devices::spectral_waveforms_release();
        gCircuit = saved;
    }

    // x(t) = X0 + 2 Re(X1 e^{j w t}) + 2 Re(X2 e^{2j w t}) at sample t of n.
    static double series(int r, int t, int n = kSamples)
    {
        double phase = kTwoPi * t / n;
        return r + 2.0 * (0.5 * r * std::cos(phase) + 0.25 * std::sin(phase)) +
               2.0 * (0.1 * std::cos(2 * phase) - 0.2 * r * std::sin(2 * phase));
    }

    static void ExpectSeries(int r)
    {
        for (int t = 0; t < kSamples; ++t)
            EXPECT_NEAR(devices::spectral_waveform(r)[t], series(r, t), 1e-12) << "row " << r << " sample " << t;
    }
    static void ExpectZeros(int r)
    {
        for (int t = 0; t < kSamples; ++t)
            EXPECT_EQ(devices::spectral_waveform(r)[t], 0.0) << "row " << r << " sample " << t;
    }
};

TEST(SpectralWaveforms, MarkedRowsReadTheirSeriesTheOthersShareZeros)
{
    WaveformCircuit c(true);
    c.marks[2] = c.marks[4] = 1;
    ASSERT_EQ(devices::spectral_waveforms_prepare(kRows), 0);
    devices::spectral_waveforms_from_spectra();
    WaveformCircuit::ExpectSeries(2);
    WaveformCircuit::ExpectSeries(4);
    const double *zeros = devices::spectral_waveform(0);
    for (int r : {-1, 0, 1, 3, kRows + 1}) {
        WaveformCircuit::ExpectZeros(r);
        EXPECT_EQ(devices::spectral_waveform(r), zeros) << r;
    }
    EXPECT_NE(devices::spectral_waveform(2), devices::spectral_waveform(4));

    // A row marked after the store was sized gets its own array at the next
    // transform; the rows before keep theirs.
    c.marks[3] = 1;
    devices::spectral_waveforms_from_spectra();
    for (int r : {2, 3, 4})
        WaveformCircuit::ExpectSeries(r);
    WaveformCircuit::ExpectZeros(1);
    EXPECT_EQ(devices::spectral_waveform(1), devices::spectral_waveform(0));
}

// The arrays hold one period of samples; a plan whose FFT size grows after
// the store was sized (8 to 16 samples) lays every array out again, so that
// no row's transform runs into the next row's array.
TEST(SpectralWaveforms, ALargerFftSizeWidensEveryArray)
{
    WaveformCircuit c(true);
    c.marks[1] = c.marks[2] = c.marks[3] = 1;
    ASSERT_EQ(devices::spectral_waveforms_prepare(kRows), 0);
    devices::spectral_waveforms_from_spectra();
    for (int r : {1, 2, 3})
        WaveformCircuit::ExpectSeries(r);
    c.data.NumTimePoints = 2 * kSamples;
    devices::spectral_waveforms_from_spectra();
    for (int r : {1, 2, 3})
        for (int t = 0; t < 2 * kSamples; ++t)
            EXPECT_NEAR(devices::spectral_waveform(r)[t], WaveformCircuit::series(r, t, 2 * kSamples), 1e-12)
                << "row " << r << " sample " << t;
    WaveformCircuit::ExpectZeros(4);
}

// Without marks kept every row is transformed.
TEST(SpectralWaveforms, WithoutMarksEveryRowIsTransformed)
{
    WaveformCircuit c(false);
    ASSERT_EQ(devices::spectral_waveforms_prepare(kRows), 0);
    devices::spectral_waveforms_from_spectra();
    for (int r = 1; r <= kRows; ++r)
        WaveformCircuit::ExpectSeries(r);
    WaveformCircuit::ExpectZeros(0);
}

// Between loads the samples are dead: discarded, their pages read zeros
// (ground's array too), and the next transform makes every marked row's
// series again, as the loads do before any kind reads them.
TEST(SpectralWaveforms, DiscardedSamplesAreMadeAgainByTheNextTransform)
{
    // Enough rows that the store spans many pages.
    constexpr int rows = 3000;
    CircuitData *saved = gCircuit;
    CircuitData data{};
    gCircuit = &data;
    std::vector<int> bins{0, 1, 2};
    data.NumTimePoints = kSamples;
    data.NumFreqs = data.NumLargeSignalFreqs = (int)bins.size();
    data.FFTBinOfFreq = bins.data();
    data.NumUnknowns = rows;
    std::vector<std::vector<SpectralVector>> spectra;
    for (int r = 0; r <= rows; ++r)
        spectra.push_back({{1.0 * r, 0.0}, {0.5 * r, -0.25}, {0.1, 0.2 * r}});
    std::vector<SpectralVector *> list;
    for (auto &spectrum : spectra)
        list.push_back(spectrum.data());
    data.SolutionSpectrumList = list.data();
    ASSERT_EQ(devices::spectral_waveforms_prepare(rows), 0);
    devices::spectral_waveforms_from_spectra();
    const int probe = rows / 2;
    std::vector<std::vector<double>> before;
    for (int r = 1; r <= rows; ++r)
        before.emplace_back(devices::spectral_waveform(r), devices::spectral_waveform(r) + kSamples);
    WaveformCircuit::ExpectSeries(2);
    devices::spectral_waveforms_discard();
    WaveformCircuit::ExpectZeros(0);
    WaveformCircuit::ExpectZeros(probe);
    devices::spectral_waveforms_from_spectra();
    for (int r = 1; r <= rows; ++r)
        for (int t = 0; t < kSamples; ++t)
            ASSERT_EQ(devices::spectral_waveform(r)[t], before[(size_t)r - 1][(size_t)t]) << r << " " << t;
    WaveformCircuit::ExpectSeries(2);
    WaveformCircuit::ExpectZeros(0);
    devices::spectral_waveforms_release();
    gCircuit = saved;
}

// Lent to the pool before a factorisation, the samples go into rows of the
// spectral pool: each transform takes a row per marked row, the lending
// gives them back (the rows read zeros meanwhile, and the next row the pool
// hands out is one of them), and the next transform takes rows again and
// makes every series as before. A period longer than a row (64 samples
// against the 32 doubles of a row at capacity 8) stays in the store's arrays.
TEST(SpectralWaveforms, LentSamplesLiveInPoolRowsBetweenLoads)
{
    WaveformCircuit c(true);
    c.marks[1] = c.marks[3] = 1;
    ArrayMemoryManager *pool = nullptr;
    ASSERT_EQ(InitializeArrayMemoryManager((int)c.bins.size(), &pool), 0);
    c.data.ArrayManager = pool;
    ASSERT_EQ(devices::spectral_waveforms_prepare(kRows), 0);
    devices::spectral_waveforms_from_spectra();
    const double *own = devices::spectral_waveform(1);
    EXPECT_EQ(devices::spectral_waveforms_pool_rows(), 0);
    devices::spectral_waveforms_lend_to_pool();
    EXPECT_EQ(devices::spectral_waveforms_pool_rows(), 2);
    for (int r : {1, 3})
        WaveformCircuit::ExpectZeros(r);
    devices::spectral_waveforms_from_spectra();
    for (int r : {1, 3}) {
        WaveformCircuit::ExpectSeries(r);
        EXPECT_EQ(SpectralSlotKind(devices::spectral_waveform(r)), kConversionRowKind) << r;
    }
    EXPECT_NE(devices::spectral_waveform(1), own);
    WaveformCircuit::ExpectZeros(2);
    EXPECT_EQ(devices::spectral_waveforms_pool_rows(), 2);
    const double *lent[] = {devices::spectral_waveform(1), devices::spectral_waveform(3)};
    devices::spectral_waveforms_lend_to_pool();
    double *taken = nullptr;
    ASSERT_EQ(GetConversionRow(&taken, pool), 0);
    EXPECT_TRUE(taken == lent[0] || taken == lent[1]);
    ReturnConversionRow(taken, pool);
    devices::spectral_waveforms_from_spectra();
    for (int r : {1, 3})
        WaveformCircuit::ExpectSeries(r);
    devices::spectral_waveforms_release();

    c.data.NumTimePoints = 64;
    ASSERT_EQ(devices::spectral_waveforms_prepare(kRows), 0);
    devices::spectral_waveforms_from_spectra();
    const double *kept = devices::spectral_waveform(1);
    devices::spectral_waveforms_lend_to_pool();
    devices::spectral_waveforms_from_spectra();
    EXPECT_EQ(devices::spectral_waveform(1), kept);
    EXPECT_NE(SpectralSlotKind(kept), kConversionRowKind);
    EXPECT_EQ(devices::spectral_waveforms_pool_rows(), 0);
    for (int t = 0; t < 64; ++t)
        EXPECT_NEAR(kept[t], WaveformCircuit::series(1, t, 64), 1e-12) << t;
    devices::spectral_waveforms_release();
    DestroySpectralArrays(pool);
}

} // namespace
