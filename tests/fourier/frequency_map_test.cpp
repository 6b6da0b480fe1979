// FFT size, frequency map and frequency list of one- and two-tone analyses,
// worked by hand, and the lookups on the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "../parser/fresh_parse.h"
#include "spectral_circuit_fixture.h"
#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "fourier/fourier.h"

namespace {

struct Tone {
    double omega;
    int order;
    double oversample;
};

SpectralPlanRequest MakeAnalysis(std::vector<Tone> tones, int maxOrder, int pack = 1, int ssGiven = 0)
{
    SpectralPlanRequest a{};
    a.Name = "HB1";
    a.MaxOrder = maxOrder;
    a.FundamentalCount = int(tones.size());
    for (size_t i = 0; i < tones.size(); ++i)
        a.Fundamentals[i] = {tones[i].omega, tones[i].order, tones[i].oversample};
    a.PackFFT = pack;
    a.SS_FreqGiven = ssGiven;
    return a;
}

// The simulator reports on standard output; a death test reads standard
// error, so the child sends one to the other.
void GenerateOnStderr(const SpectralPlanRequest *analysis)
{
    std::fflush(stdout);
    dup2(2, 1);
    GenerateSpectralFrequencies(analysis);
}

// A bare circuit record as the spectral set-up sees it: no netlist variables.
struct SpectralCircuit : BarePlanCircuit {
    std::vector<int> Bins() { return {data->FFTBinOfFreq, data->FFTBinOfFreq + data->NumFreqs}; }
};

TEST_F(SpectralCircuit, OneToneListAndSizes)
{
    const double w = 2e9;
    struct Case {
        int order;
        int ssGiven;
        int size;
    } cases[] = {
        {7, 0, 16}, // N = 15, c = 8
        {8, 0, 32}, // N = 17, c = 9
        {7, 1, 32}, // doubled for the small-signal sidebands
        {8, 1, 64},
        {3, 0, 8},
    };
    for (const Case &c : cases) {
        SpectralPlanRequest a = MakeAnalysis({{w, c.order, 1.0}}, c.order, 1, c.ssGiven);
        ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
        EXPECT_EQ(data->NumTimePoints, c.size) << c.order;
        ASSERT_EQ(data->NumFreqs, c.order + 1);
        EXPECT_EQ(data->NumLargeSignalFreqs, c.order + 1);
        EXPECT_EQ(data->NumFundamentals, 1);
        EXPECT_EQ(data->OmegaListInUse, data->OmegaList);
        for (int k = 0; k <= c.order; ++k) {
            EXPECT_EQ(data->FFTBinOfFreq[k], k);
            EXPECT_DOUBLE_EQ(data->OmegaList[k], k * w);
        }
    }
}

TEST_F(SpectralCircuit, TwoTonePackedMapKeepsProductsApart)
{
    SpectralPlanRequest a = MakeAnalysis({{1e9, 3, 1.0}, {1.3e9, 3, 1.0}}, 3);
    ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
    const FrequencyMap *map = data->FreqMap;
    EXPECT_EQ(map->Spacing[1], 1);
    EXPECT_EQ(map->Spacing[0], 6); // MaxIndex(3, 2) + MaxIndex(2, 2) + 1 = 3 + 2 + 1
    EXPECT_EQ(MaxIndex(3, 2, map), 3);
    EXPECT_EQ(MaxIndex(2, 2, map), 2);
    EXPECT_EQ(data->NumTimePoints, 64); // N = 42, c = 22
    // k1 = 0: bins 0..3; k1 = 1: 4..8 (k2 = -2..2); k1 = 2: 11..13; k1 = 3: 18.
    EXPECT_EQ(Bins(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 18}));
    // Bin 4 is (1, -2): 1e9 - 2.6e9 < 0, stored negative.
    EXPECT_DOUBLE_EQ(data->OmegaList[4], 1e9 - 2.6e9);
    EXPECT_DOUBLE_EQ(data->OmegaList[12], 3e9);
}

TEST_F(SpectralCircuit, BoxMapAndOversampleSpacings)
{
    SpectralPlanRequest box = MakeAnalysis({{1e9, 3, 1.0}, {1.3e9, 3, 1.0}}, 3, 0);
    ASSERT_EQ(GenerateSpectralFrequencies(&box), 0);
    EXPECT_EQ(data->FreqMap->Spacing[0], 8); // 1 x 7, raised to a power of two
    EXPECT_EQ(data->NumTimePoints, 64);      // N = 56, c = 29
    EXPECT_EQ(data->NumFreqs, 13);

    SpectralPlanRequest oversampled = MakeAnalysis({{1e9, 3, 1.0}, {1.3e9, 3, 2.0}}, 3);
    ASSERT_EQ(GenerateSpectralFrequencies(&oversampled), 0);
    EXPECT_EQ(data->FreqMap->Spacing[0], 12);
    EXPECT_EQ(data->NumTimePoints, 128); // N = 84, c = 43
}

TEST_F(SpectralCircuit, NegativeAndCoincidentDifferenceFrequencies)
{
    // w1 < w2: (1, -1) sits at a positive bin with a negative frequency.
    SpectralPlanRequest a = MakeAnalysis({{1e9, 1, 1.0}, {1.1e9, 1, 1.0}}, 2);
    ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
    EXPECT_EQ(data->FreqMap->Spacing[0], 3);
    EXPECT_EQ(Bins(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_NEAR(data->OmegaList[2], -1e8, 1e-6);
    EXPECT_EQ(data->NumTimePoints, 16);

    // Two tones 5e-5 rad/s apart: the difference is exactly 0 at its own bin.
    SpectralPlanRequest close = MakeAnalysis({{1e9, 1, 1.0}, {1e9 + 5e-5, 1, 1.0}}, 2);
    ASSERT_EQ(GenerateSpectralFrequencies(&close), 0);
    EXPECT_EQ(data->FFTBinOfFreq[2], 2);
    EXPECT_EQ(data->OmegaList[2], 0.0);
}

TEST_F(SpectralCircuit, ArrangementNegatesNegativeBinsAndSorts)
{
    int bins[] = {0, 5, -3, 2};
    double omegas[] = {0.0, 5.0, -3.0, 2.0};
    ArrangeAndCorrectFreqs(4, bins, omegas);
    EXPECT_EQ(std::vector<int>(bins, bins + 4), (std::vector<int>{0, 2, 3, 5}));
    EXPECT_EQ(std::vector<double>(omegas, omegas + 4), (std::vector<double>{0.0, 2.0, 3.0, 5.0}));
}

TEST(CompactMap, TwoToneLengthsAndThreeToneMerge)
{
    struct Case {
        int a, b, c, length, s1, s2;
    } cases[] = {
        // Box (1, 4): e1 = 4, L1 = 6; (3, 1) gives 7; diamonds 7 and 6 are not shorter.
        {2, 1, 2, 6, 1, 4},
        // Equal box lengths 5 with e1 = e2: the second orientation (3, 1).
        {1, 1, 2, 5, 3, 1},
        // Box (8, 1) of length 19 against (1, 5) of 21; diamond (5, 4) ties, not shorter.
        {2, 4, 4, 19, 8, 1},
        // No mixing terms: box (1, A + 1) of length B (A + 1) + 1.
        {3, 2, 0, 9, 1, 4},
        // Boxes of 9; the diamonds tie at 7 and (E, E + 1) = (2, 3) is taken.
        {2, 2, 2, 7, 2, 3},
    };
    for (const Case &c : cases) {
        int s1 = 0, s2 = 0;
        EXPECT_EQ(doMap(c.a, c.b, c.c, &s1, &s2), c.length) << c.a << " " << c.b << " " << c.c;
        EXPECT_EQ(s1, c.s1);
        EXPECT_EQ(s2, c.s2);
    }

    // Orders (2, 1, 1), MaxOrder 2. Pair (2, 3) has the shortest map (5, with
    // spacings 3 and 1) and merges first into 3 k2 + k3; then (k1, 3 k2 + k3)
    // has orders A = 2, B = 4, C = 4 and takes the box (8, 1).
    int orders[] = {2, 1, 1};
    int spacings[3] = {}, count = 0, size = 0;
    ASSERT_EQ(GenerateMap(3, orders, 2, spacings, &count, &size), 0);
    EXPECT_EQ(std::vector<int>(spacings, spacings + 3), (std::vector<int>{8, 3, 1}));
    EXPECT_EQ(count, 11);
    EXPECT_EQ(size, 64); // largest bin 16, g = 17, 2g = 34
}

TEST_F(SpectralCircuit, LookupsByVectorBinAndFrequency)
{
    SpectralPlanRequest a = MakeAnalysis({{1000.0, 1, 1.0}, {1000.5, 1, 1.0}}, 2);
    ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
    // Bins 0..4: (0,0) 0, (0,1) 1000.5, (1,-1) -0.5, (1,0) 1000, (1,1) 2000.5.
    ASSERT_EQ(Bins(), (std::vector<int>{0, 1, 2, 3, 4}));

    // The first entry within 1 rad/s wins over a later exact one.
    EXPECT_EQ(FindIndexClosestToFreq(1000.0), 1);
    EXPECT_EQ(FindIndexClosestToFreq(1800.0), 4); // nearest, none within 1 rad/s
    EXPECT_EQ(FindIndex(3), 3);
    EXPECT_EQ(FindIndex(7), -1);

    int position = -1, conjugate = -1;
    int v[kMaxFundamentals] = {0, -1};
    ASSERT_TRUE(GetOmegaIndex(0, 2, v, &position, nullptr, &conjugate));
    EXPECT_EQ(position, 1);
    EXPECT_EQ(conjugate, 1);
    EXPECT_EQ(v[1], 1); // normalised in place

    int w[kMaxFundamentals] = {-1, 1};
    ASSERT_TRUE(GetOmegaIndex(0, 2, w, &position, nullptr, &conjugate));
    EXPECT_EQ(position, 2);
    EXPECT_EQ(conjugate, 1);

    int outside[kMaxFundamentals] = {2, 0};
    EXPECT_FALSE(GetOmegaIndex(0, 2, outside, &position, nullptr, &conjugate));
    int harmonic[kMaxFundamentals] = {1};
    ASSERT_TRUE(GetOmegaIndex(2, 1, harmonic, &position, nullptr, &conjugate));
    EXPECT_EQ(position, 1);
    EXPECT_EQ(FundOmegaIndex(1), 3);
    EXPECT_EQ(FundOmegaIndex(2), 1);
    EXPECT_EQ(FundOmegaIndex(3), -1);
    EXPECT_EQ(FundOmegaIndex(13), -1);

    // A list reference: entry 1 of the caller's list, harmonic 1 + 1 = 2.
    double list[] = {1000.25};
    int reference[kMaxFundamentals] = {-10001, 1};
    ASSERT_TRUE(GetOmegaIndex(0, 2, reference, &position, list, &conjugate));
    EXPECT_EQ(position, 4); // closest to 2000.5
    EXPECT_FALSE(GetOmegaIndex(0, 2, reference, &position, nullptr, &conjugate));

    int bin = -1;
    int address[kMaxFundamentals] = {1, -1};
    ASSERT_TRUE(GetFFTAddress(0, 2, address, &bin, &conjugate));
    EXPECT_EQ(bin, 2);
    EXPECT_EQ(conjugate, 0);
    int extra[kMaxFundamentals] = {1, 0, 1};
    EXPECT_FALSE(GetFFTAddress(0, 3, extra, &bin, &conjugate)); // beyond F must be 0

    int adjust[kMaxFundamentals] = {0, -2, 3};
    EXPECT_TRUE(AdjustMixingVector(adjust));
    EXPECT_EQ(adjust[1], 2);
    EXPECT_EQ(adjust[2], -3);
    EXPECT_FALSE(AdjustMixingVector(adjust));
    EXPECT_FALSE(AdjustMixingVector(reference));

    EXPECT_EQ(GetNumberOfFunds(), 2);
    EXPECT_EQ(GetOrderOfFund(2), 1);
    EXPECT_DOUBLE_EQ(GetOmegaOfFund(2), 1000.5);
    double transient[] = {5.0, 7.0, 9.0};
    SetTransientFundamentals(3, transient);
    EXPECT_EQ(GetNumberOfFunds(), 3);
    EXPECT_EQ(GetOrderOfFund(3), 256);
    EXPECT_DOUBLE_EQ(GetOmegaOfFund(3), 9.0);
    SetTransientFundamentals(0, nullptr);
    EXPECT_EQ(GetNumberOfFunds(), 2);
}

// Source tones on a one-tone list (position k = harmonic k): large-signal
// tones at their harmonic, sidebands at 2k (upper) and 2k - 1 (lower) of the
// six sidebands kept, list references within 1 ppm, and a harmonic list.
TEST_F(SpectralCircuit, SourceTonePositions)
{
    const double w = 1000.0;
    SpectralPlanRequest a = MakeAnalysis({{w, 3, 1.0}}, 3);
    ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
    data->NumSmallSignalFreqs = 6;
    const double list[] = {w, 2.0 * w * (1.0 + 1e-8), 2.0 * w * (1.0 + 1e-3)};
    struct Case {
        const char *name;
        int kind;
        std::vector<int> vector;
        int position, conjugate;
    };
    const Case cases[] = {
        {"second harmonic", 5, {2}, 2, 0},
        {"negative harmonic is the conjugate", 5, {-3}, 3, 1},
        {"beyond the order", 5, {4}, -1, -1},
        {"upper sideband", 6, {2}, 4, 0},
        {"lower sideband", 7, {1}, 1, 0},
        {"upper sideband beyond the sidebands", 6, {3}, -1, -1},
        {"lower sideband of DC does not exist", 7, {0}, -1, -1},
        {"list entry 1, harmonic 3", 5, {-10001, 2}, 3, 0},
        {"list entry 2 within 1 ppm", 5, {-10002, 0}, 2, 0},
        {"list entry 3 off by 1e-3", 5, {-10003, 0}, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int vector[kMaxFundamentals] = {};
        std::copy(c.vector.begin(), c.vector.end(), vector);
        int conjugate = -1;
        EXPECT_EQ(GetToneOmegaIndex("V1", c.kind, vector, list, &conjugate), c.position);
        if (c.position >= 0) {
            EXPECT_EQ(conjugate, c.conjugate);
        }
    }
    int positions[5] = {};
    GetHarmonicListDataOmegaIndices(1, 5, positions);
    EXPECT_EQ(std::vector<int>(positions, positions + 5), (std::vector<int>{0, 1, 2, 3, -1}));
}

TEST_F(SpectralCircuit, IndicesInvertTheAddressesOfEveryProduct)
{
    SpectralPlanRequest a = MakeAnalysis({{1e9, 3, 1.0}, {1.3e9, 3, 1.0}}, 3);
    ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
    for (int position = 0; position < data->NumFreqs; ++position) {
        int v[kMaxFundamentals];
        ASSERT_TRUE(GetOmegaVector(position, v)) << position;
        int bin = -1, conjugate = -1;
        ASSERT_TRUE(GetFFTAddress(0, 2, v, &bin, &conjugate));
        EXPECT_EQ(bin, data->FFTBinOfFreq[position]);
        EXPECT_EQ(conjugate, 0);
        EXPECT_DOUBLE_EQ(v[0] * 1e9 + v[1] * 1.3e9, data->OmegaList[position]);
    }
    int v[kMaxFundamentals];
    EXPECT_FALSE(GetIndices(9, v)); // bins 9 and 10 hold no product
    EXPECT_FALSE(GetOmegaVector(13, v));
    EXPECT_FALSE(GetOmegaVector(-1, v));
}

TEST_F(SpectralCircuit, SmallSignalSidebandsAndNoiseCorrelation)
{
    const double w = 1e9;
    SpectralPlanRequest a = MakeAnalysis({{w, 3, 1.0}}, 3, 1, 1);
    ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
    ASSERT_EQ(data->NumTimePoints, 16);
    data->SmallSignalMode = 1;
    data->NumSmallSignalFreqs = 2 * data->NumLargeSignalFreqs - 1;

    int v[kMaxFundamentals];
    ASSERT_TRUE(GetOmegaVector(3, v)); // w_2 - w_ss
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], -1);
    ASSERT_TRUE(GetOmegaVector(4, v)); // w_2 + w_ss
    EXPECT_EQ(v[1], 1);
    EXPECT_FALSE(GetOmegaVector(7, v));

    // One complex value per FFT bin; term (a, b) is at bin t_a bin_a - t_b bin_b.
    std::vector<std::complex<double>> spectrum(16);
    for (int k = 0; k < 16; ++k)
        spectrum[k] = {double(k), 0.5 * k + 1.0};
    std::complex<double> term;
    get_noise_correlation(&term, spectrum.data(), 3, 3);
    EXPECT_EQ(term, spectrum[0]);
    EXPECT_EQ(get_noise_corr_omega(3, 3), 0.0);
    get_noise_correlation(&term, spectrum.data(), 4, 2); // 2 - 1 = bin 1
    EXPECT_EQ(term, spectrum[1]);
    EXPECT_DOUBLE_EQ(get_noise_corr_omega(4, 2), w);
    get_noise_correlation(&term, spectrum.data(), 1, 6); // -1 - 3 = -4: conjugate of bin 4
    EXPECT_EQ(term, std::conj(spectrum[4]));
    EXPECT_DOUBLE_EQ(get_noise_corr_omega(1, 6), -4 * w);
    get_noise_correlation(&term, spectrum.data(), 5, 6); // -3 - 3: conjugate of bin 6 <= N/2 - 1
    EXPECT_EQ(term, std::conj(spectrum[6]));
    EXPECT_DOUBLE_EQ(get_noise_corr_omega(5, 6), -6 * w); // bin 6 is past the list: 6 x w(1)
    data->SmallSignalMode = 0;
}

TEST_F(SpectralCircuit, FrequencyMatchesWithinTheirTolerances)
{
    const double w = 1e9;
    SpectralPlanRequest a = MakeAnalysis({{w, 4, 1.0}}, 4);
    ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
    int position = -2, conjugate = -1;
    GetSrcHarmonicOmega(w, 3, &position, &conjugate);
    EXPECT_EQ(position, 3);
    GetSrcHarmonicOmega(w * (1 + 1e-9), 3, &position, &conjugate);
    EXPECT_EQ(position, -1); // 3 rad/s away, far beyond 8.9e-14 relative
    SetEnvelopeLookupStep(1, 1e-3); // pi / step = 3141 rad/s
    GetSrcHarmonicOmega(w * (1 + 1e-9), 3, &position, &conjugate);
    EXPECT_EQ(position, 3);
    SetEnvelopeLookupStep(0, 0.0);

    GetFDDIndexedOmegaIndex(1, 4, &position, &conjugate);
    EXPECT_EQ(position, 4);
    GetFDDIndexedOmegaIndex(2, 3, &position, &conjugate);
    EXPECT_EQ(position, -1); // 6 w is not analysed
    GetFDDIndexedOmegaIndex(9, 1, &position, &conjugate);
    EXPECT_EQ(position, -1);

    // FDD list form: harmonic 2 of list entry 1; 200 Hz off is within 1e-6
    // of 2 w (318 Hz).
    const double twoPi = 6.283185307179586;
    double list[] = {w + twoPi * 100.0};
    int vector[kMaxFundamentals] = {-1, 2};
    ::testing::internal::CaptureStdout();
    GetFDDOmegaIndex(2, vector, &position, list, &conjugate, "fdd1");
    EXPECT_EQ(position, 2);
    double farList[] = {w + twoPi * 1e6};
    GetFDDOmegaIndex(2, vector, &position, farList, &conjugate, "fdd1");
    EXPECT_EQ(position, -1);
    int missing[kMaxFundamentals] = {5, 0};
    GetFDDOmegaIndex(2, missing, &position, list, &conjugate, "fdd2");
    EXPECT_EQ(position, -1);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("In FDD instance `fdd1', (2 x freq[1])"), std::string::npos) << printed;
    EXPECT_NE(printed.find("In FDD instance fdd2, harmonic index[5,0] is"), std::string::npos) << printed;
}

TEST_F(SpectralCircuit, TooManyFrequenciesEndsTheRunNamingTheOption)
{
    // Orders 20 and 20 with MaxOrder 40: 1 + 20 + 20 + 800 products > 512.
    SpectralPlanRequest a = MakeAnalysis({{1e9, 20, 1.0}, {1.3e9, 20, 1.0}}, 40);
    EXPECT_EXIT(GenerateOnStderr(&a), testing::ExitedWithCode(1),
                "`841' are needed, and there is currently a maximum of `512'");
    // An FFT beyond 2^30 (one tone of order 2^29) ends the run too.
    SpectralPlanRequest big = MakeAnalysis({{1e9, 1 << 29, 1.0}}, 1 << 29);
    EXPECT_EXIT(GenerateOnStderr(&big), testing::ExitedWithCode(1),
                "requires an FFT of 2147483647 points");
}

// Manual and compact maps come from netlist variables.
// A run keeps names case-sensitive, so the mixed-case variable names match.
struct MapVariables : ::testing::Test {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_fresh_parse());
        gCaseSensitive = 1;
    }
    void TearDown() override
    {
        FreeSpectralFrequencies(gCircuit);
        release_parsed_circuit();
        end_fresh_parse();
    }
    void load(const char *text)
    {
        std::string output;
        ASSERT_EQ(parse_and_flatten(text, &output, 1, true), 0) << output;
    }
};

TEST_F(MapVariables, ManualMapWithItsOwnSizeAndRefusals)
{
    load("__ManualFreqMap = 1\n__fmap1 = 5\n__fmap2 = 1\n__fftsize = 32\nr:r1 1 0 r=50\n");
    SpectralPlanRequest a = MakeAnalysis({{1e9, 2, 1.0}, {1.3e9, 1, 1.0}}, 2);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Read in manually specified FFT size of 32"), std::string::npos);
    EXPECT_EQ(gCircuit->NumTimePoints, 32);
    // (0,0) 0, (0,1) 1, (1,-1) 4, (1,0) 5, (1,1) 6, (2,0) 10
    EXPECT_EQ(std::vector<int>(gCircuit->FFTBinOfFreq, gCircuit->FFTBinOfFreq + gCircuit->NumFreqs),
              (std::vector<int>{0, 1, 4, 5, 6, 10}));
    // With a manual size the vector is used as given: the conjugate is the address's sign.
    int position = -1, conjugate = -1;
    int v[kMaxFundamentals] = {-1, 1};
    ASSERT_TRUE(GetOmegaIndex(0, 2, v, &position, nullptr, &conjugate));
    EXPECT_EQ(position, 2);
    EXPECT_EQ(conjugate, 1);
}

// Two-tone maps (orders 1 and 1, MaxOrder 2) that the spectral routines
// cannot use, each refused with status 5 and a message naming the variables.
struct RefusedMap : MapVariables, ::testing::WithParamInterface<std::pair<const char *, const char *>> {};

TEST_P(RefusedMap, NamesTheVariables)
{
    load(GetParam().first);
    SpectralPlanRequest a = MakeAnalysis({{1e9, 1, 1.0}, {1.3e9, 1, 1.0}}, 2);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(GenerateSpectralFrequencies(&a), 5);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("__ManualFreqMap"), std::string::npos) << printed;
    EXPECT_NE(printed.find(GetParam().second), std::string::npos) << printed;
}

INSTANTIATE_TEST_SUITE_P(
    ManualMaps, RefusedMap,
    ::testing::Values(
        // Spacing 2 puts (1, -1) and (0, 1) both on bin 1.
        std::make_pair("__ManualFreqMap = 1\n__fmap1 = 2\n__fmap2 = 1\n__fftsize = 32\nr:r1 1 0 r=50\n",
                       "two mixing products on FFT bin 1"),
        // (1, 1) at bin 10 of a 16-point FFT.
        std::make_pair("__ManualFreqMap = 1\n__fmap1 = 9\n__fmap2 = 1\n__fftsize = 16\nr:r1 1 0 r=50\n",
                       "at or above half the FFT size 16")));

TEST_F(MapVariables, MissingSpacingVariableEndsTheRun)
{
    load("__ManualFreqMap = 1\n__fmap1 = 5\nr:r1 1 0 r=50\n");
    SpectralPlanRequest a = MakeAnalysis({{1e9, 1, 1.0}, {1.3e9, 1, 1.0}}, 2);
    EXPECT_EXIT(GenerateOnStderr(&a), testing::ExitedWithCode(1),
                "Variable __fmap2 wasn't specified");
}

TEST_F(MapVariables, CompactMapFixesItsSizeAgainstTheSidebandDoubling)
{
    load("__CompactFreqMap = 1\nr:r1 1 0 r=50\n");
    SpectralPlanRequest a = MakeAnalysis({{1e9, 2, 1.0}, {1.3e9, 1, 1.0}, {1.7e9, 1, 1.0}}, 2, 1, 1);
    ASSERT_EQ(GenerateSpectralFrequencies(&a), 0);
    EXPECT_EQ(gCircuit->FreqMap->Spacing[0], 8);
    EXPECT_EQ(gCircuit->FreqMap->Spacing[1], 3);
    EXPECT_EQ(gCircuit->FreqMap->Spacing[2], 1);
    EXPECT_EQ(gCircuit->NumTimePoints, 64);
    EXPECT_EQ(gCircuit->NumFreqs, 11);
}

} // namespace
