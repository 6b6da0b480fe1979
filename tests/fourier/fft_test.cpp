// Real and complex FFTs against hand-worked small cases and a direct DFT.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "fourier/fourier.h"

namespace {

// 2π to double precision. The direct sums below use it with a minus sign, which is the forward
// direction.
constexpr double kTwoPi = 6.283185307179586;

// Bin k of the 1/n-scaled forward DFT, summed directly.
std::complex<double> DirectBin(const std::vector<double> &x, int k)
{
    int n = int(x.size());
    std::complex<double> sum = 0;
    for (int j = 0; j < n; ++j) {
        // Reduce j k mod n first so the angle stays accurate for large sizes.
        long long phase = (long long)j * k % n;
        // The negative exponent gives bin 1 of four points as ((x0 - x2) - i (x1 - x3)) / 4, the
        // sign that the hand-worked case expects of ffa.
        sum += x[j] * std::polar(1.0, -kTwoPi * double(phase) / n);
    }
    return sum / double(n);
}

// Returns n + 2 doubles: n samples in [-1, 1), then two zeros. The spare pair is the room that n/2
// + 1 complex bins need when a real transform runs in place. The size is therefore not the sample
// count, and callers that derive a length from it must cut the pair off. A fixed seed repeats the
// same samples on each run.
std::vector<double> RandomSamples(int n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    std::vector<double> x(n + 2, 0.0);
    for (int j = 0; j < n; ++j)
        x[j] = value(generator);
    return x;
}

TEST(RealFft, TwoAndFourPointsByHand)
{
    double x2[2] = {3.0, 1.0};
    // The spectrum takes n + 2 doubles, holding real and imaginary parts in turn for bins 0 to
    // n/2.
    double X2[4];
    ffa(x2, X2, 2);
    EXPECT_DOUBLE_EQ(X2[0], 2.0); // (x0 + x1) / 2
    EXPECT_DOUBLE_EQ(X2[1], 0.0);
    EXPECT_DOUBLE_EQ(X2[2], 1.0); // (x0 - x1) / 2
    EXPECT_DOUBLE_EQ(X2[3], 0.0);

    double x4[4] = {1.0, 2.0, -3.0, 5.0};
    double X4[6];
    ffa(x4, X4, 4);
    // X_1 = ((x0 - x2) - i (x1 - x3)) / 4 = (4 + 3i) / 4
    EXPECT_DOUBLE_EQ(X4[2], 1.0);
    EXPECT_DOUBLE_EQ(X4[3], 0.75);
    EXPECT_DOUBLE_EQ(X4[0], 5.0 / 4);
    EXPECT_DOUBLE_EQ(X4[4], (1.0 - 2.0 - 3.0 - 5.0) / 4); // alternating sum
    // Bins 0 and n/2 of real samples are real sums, so their imaginary parts are expected to be
    // exactly zero.
    EXPECT_EQ(X4[1], 0.0);
    EXPECT_EQ(X4[5], 0.0);
    // The samples are untouched by an out-of-place analysis.
    EXPECT_EQ(x4[3], 5.0);
}

TEST(RealFft, SingleBinSynthesisIsTwiceTheCosine)
{
    const int n = 16, k = 3;
    std::vector<double> X(n + 2, 0.0), x(n);
    // Only the non-negative bins are stored, so the 0.25 at bin 3 also stands for its conjugate at
    // bin -3. The pair adds up to 2 x 0.25 cos = 0.5 cos, with no division by n on the way back.
    X[2 * k] = 0.25;
    inverse_fft(X.data(), x.data(), n);
    for (int j = 0; j < n; ++j)
        EXPECT_NEAR(x[j], 0.5 * std::cos(kTwoPi * j * k / n), 4e-15);
    EXPECT_EQ(X[2 * k], 0.25); // the spectrum is left as it was
}

TEST(RealFft, MatchesDirectDftAndRoundTripsForEverySize)
{
    for (int m = 1; m <= 16; ++m) {
        int n = 1 << m;
        std::vector<double> x = RandomSamples(n, 17u + m);
        std::vector<double> X(n + 2);
        ffa(x.data(), X.data(), n);
        // Every bin for small sizes; for large ones the ends and a spread of
        // bins keep the direct sums affordable.
        std::vector<int> bins;
        // Summing every bin directly costs about n²/2 terms. The first size past this limit is
        // 2048, where the listed bins are 0, 1, 2, 7, 259, 511, 1023 and 1024, all distinct.
        if (n <= 1024)
            for (int k = 0; k <= n / 2; ++k)
                bins.push_back(k);
        else
            for (int k : {0, 1, 2, 7, n / 8 + 3, n / 4 - 1, n / 2 - 1, n / 2})
                bins.push_back(k);
        for (int k : bins) {
            // DirectBin takes n from the vector's size, so the two padding zeros are left out;
            // with them both the angles and the 1/n scale would be wrong.
            std::complex<double> expected = DirectBin(std::vector<double>(x.begin(), x.begin() + n), k);
            ASSERT_NEAR(X[2 * k], expected.real(), 1e-13) << "n " << n << " bin " << k;
            ASSERT_NEAR(X[2 * k + 1], expected.imag(), 1e-13) << "n " << n << " bin " << k;
        }
        EXPECT_EQ(X[1], 0.0);
        EXPECT_EQ(X[n + 1], 0.0);

        std::vector<double> back(n);
        // ffa has already divided by n, so the samples come back without rescaling.
        inverse_fft(X.data(), back.data(), n);
        for (int j = 0; j < n; ++j)
            ASSERT_NEAR(back[j], x[j], 1e-13) << "n " << n << " sample " << j;
    }
}

TEST(RealFft, InPlaceAndUnalignedArraysGiveTheSameSpectrum)
{
    const int n = 64;
    std::vector<double> x = RandomSamples(n, 5);
    std::vector<double> reference(n + 2);
    ffa(x.data(), reference.data(), n);

    // The copy keeps the two spare entries, which ffa overwrites with the last bin.
    std::vector<double> inPlace = x;
    ffa(inPlace.data(), inPlace.data(), n);
    for (int i = 0; i < n + 2; ++i)
        EXPECT_DOUBLE_EQ(inPlace[i], reference[i]);
    inverse_fft(inPlace.data(), inPlace.data(), n);
    for (int j = 0; j < n; ++j)
        EXPECT_NEAR(inPlace[j], x[j], 1e-14);

    // One double past an aligned start: FFTW's SIMD plans cannot take it.
    std::vector<double> shifted(n + 3);
    std::copy(x.begin(), x.begin() + n, shifted.begin() + 1);
    std::vector<double> spectrum(n + 3);
    ffa(shifted.data() + 1, spectrum.data() + 1, n);
    for (int i = 0; i < n + 2; ++i)
        EXPECT_NEAR(spectrum[i + 1], reference[i], 1e-16); // other SIMD paths, other rounding
}

// EXPECT_EXIT runs each call in a child process, so the exit with status 1 does not end the test
// run. The messages are regular expressions matched against standard error, hence the escaped
// brackets and full stops. Their wording differs between the two directions, so each pattern
// belongs with its forward flag.
TEST(RealFftDeathTest, BadSizesEndTheProgramWithTheirMessages)
{
    // With only 64 doubles per array, the huge sizes have to be refused before the data is
    // accessed. 1073741826 is 2^30 + 2, which is no power of two either, yet the limit message is
    // the one expected.
    std::vector<double> a(64), b(64);
    struct Case {
        int n;
        bool forward;
        const char *message;
    } cases[] = {
        {1, true, "fft size \\(1\\) is not a power of 2\\."},
        {6, true, "fft size \\(6\\) is not a power of 2\\."},
        {-8, true, "fft size \\(-8\\) is not a power of 2\\."},
        {6, false, "fft size \\(6\\) isnot a power of 2\\."},
        {0, false, "fft size \\(0\\) isnot a power of 2\\."},
        {1073741826, true, "fft size \\(1073741826\\) exceeds 1073741824\\."},
        {1073741826, false, "fft size \\(1073741826\\) exceeds 1073741824\\."},
    };
    for (const Case &c : cases) {
        if (c.forward)
            EXPECT_EXIT(ffa(a.data(), b.data(), c.n), testing::ExitedWithCode(1), c.message);
        else
            EXPECT_EXIT(inverse_fft(a.data(), b.data(), c.n), testing::ExitedWithCode(1), c.message);
    }
    EXPECT_EQ(max_fft_size(), 1073741824);
}

TEST(ComplexFft, TwoPointsBothWays)
{
    // Complex values are interleaved and transformed in place. Unlike ffa, the forward direction
    // (last argument 1) is unscaled and the inverse (0) divides by n.
    double data[4] = {1.0, 2.0, 3.0, -1.0}; // a = 1 + 2i, b = 3 - i
    ASSERT_EQ(cfft(data, 2, 1), 0);
    EXPECT_DOUBLE_EQ(data[0], 4.0); // a + b
    EXPECT_DOUBLE_EQ(data[1], 1.0);
    EXPECT_DOUBLE_EQ(data[2], -2.0); // a - b
    EXPECT_DOUBLE_EQ(data[3], 3.0);
    ASSERT_EQ(cfft(data, 2, 0), 0); // (a + b, a - b) halved: back to a, b
    EXPECT_DOUBLE_EQ(data[0], 1.0);
    EXPECT_DOUBLE_EQ(data[1], 2.0);
    EXPECT_DOUBLE_EQ(data[2], 3.0);
    EXPECT_DOUBLE_EQ(data[3], -1.0);
}

TEST(ComplexFft, ImpulseAndDirectSumsAndRoundTrip)
{
    std::vector<double> impulse(16, 0.0);
    // Only element 0 contributes, with a factor of 1 in each bin, so the unscaled spectrum is
    // flat.
    impulse[0] = 1.0;
    ASSERT_EQ(cfft(impulse.data(), 8, 1), 0);
    for (int k = 0; k < 8; ++k) {
        EXPECT_DOUBLE_EQ(impulse[2 * k], 1.0);
        EXPECT_DOUBLE_EQ(impulse[2 * k + 1], 0.0);
    }

    for (int n : {4, 8, 32, 256}) {
        std::vector<double> data = RandomSamples(2 * n, unsigned(n));
        // Drops the padding pair, leaving exactly n complex values.
        data.resize(2 * n);
        std::vector<double> original = data;
        ASSERT_EQ(cfft(data.data(), n, 1), 0);
        for (int k = 0; k < n; ++k) {
            // With two points either sign of the exponent gives the same factor, -1; from n = 4
            // on, these sums also pin down the direction. They stay undivided, unlike DirectBin.
            std::complex<double> sum = 0;
            for (int j = 0; j < n; ++j)
                sum += std::complex<double>(original[2 * j], original[2 * j + 1]) *
                       std::polar(1.0, -kTwoPi * double((long long)j * k % n) / n);
            ASSERT_NEAR(data[2 * k], sum.real(), 1e-12);
            ASSERT_NEAR(data[2 * k + 1], sum.imag(), 1e-12);
        }
        ASSERT_EQ(cfft(data.data(), n, 0), 0);
        for (int i = 0; i < 2 * n; ++i)
            ASSERT_NEAR(data[i], original[i], 1e-14);
    }

    // Length 1 is accepted here, and dividing by 1 leaves the value unchanged.
    double one[2] = {0.5, -0.25};
    EXPECT_EQ(cfft(one, 1, 0), 0);
    EXPECT_EQ(one[0], 0.5);
    EXPECT_EQ(one[1], -0.25);
}

TEST(ComplexFft, LengthThatIsNoPowerOfTwoIsRefusedUntouched)
{
    double data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // A bad length comes back as status 10, where ffa and inverse_fft would end the program.
    EXPECT_EQ(cfft(data, 6, 1), 10);
    EXPECT_EQ(data[11], 12.0);
}

} // namespace
