// Term-by-term Fourier sums and the diagonal 2x2 blocks of a time-varying
// coefficient, checked against products taken sample by sample.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "sparse/block_math.h"
#include "sparse/krylov.h"

namespace {

using Complex = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

TEST(FourierSums, CosineSineAndAlternatingSamplesGiveTheirBins)
{
    // x(i) = a + b cos(3 theta) + c sin(3 theta) + d (-1)^i, theta = 2 pi i / 8:
    // bin 0 = a, bin 3 = (b / 2, -c / 2), bin 4 = d, every other bin 0.
    const int n = 8;
    const double a = 0.7, b = -1.2, c = 0.45, d = 0.3;
    double samples[n], bins[n + 2], back[n];
    for (int i = 0; i < n; ++i)
        samples[i] = a + b * std::cos(6 * kPi * i / n) + c * std::sin(6 * kPi * i / n) + (i % 2 ? -d : d);
    GammaProdVec(bins, samples, n);
    const double expected[n + 2] = {a, 0, 0, 0, 0, 0, b / 2, -c / 2, d, 0};
    for (int i = 0; i < n + 2; ++i)
        EXPECT_NEAR(bins[i], expected[i], 1e-14) << i;
    InvGammaProdVec(back, expected, n);
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(back[i], samples[i], 1e-14) << i;
}

// The response at harmonic k to a unit input at harmonic k through g(t):
// the input phasor (weighted by the post-weight) taken to samples, multiplied
// by g sample by sample, transformed back and weighted by the pre-weight.
Complex SampledResponse(const std::vector<double> &g, int k, Complex input, const Complex *pre, const Complex *post)
{
    int n = static_cast<int>(g.size());
    std::vector<double> bins(n + 2, 0.0), samples(n);
    Complex weighted = post ? input * post[k] : input;
    bins[2 * k] = weighted.real();
    bins[2 * k + 1] = weighted.imag();
    InvGammaProdVec(samples.data(), bins.data(), n);
    for (int i = 0; i < n; ++i)
        samples[i] *= g[i];
    GammaProdVec(bins.data(), samples.data(), n);
    Complex out(bins[2 * k], bins[2 * k + 1]);
    return pre ? out * pre[k] : out;
}

TEST(QuadBlocks, DiagonalBlocksMatchSampledProducts)
{
    // Eight samples, harmonics 0..3 on bins 0..3: harmonic 2 reads its image
    // term at the Nyquist bin and harmonic 3 past it (the conjugate of bin 2).
    const std::vector<double> g = {1.5, 0.2, -0.7, 0.9, 0.3, -0.4, 1.1, 0.6};
    const int n = 8, harmonics = 4, bins_of[harmonics] = {0, 1, 2, 3};
    const Complex pre[harmonics] = {{2, 0}, {0.5, -1}, {1, 2}, {-0.3, 0.8}};
    const Complex post[harmonics] = {{0.5, 0}, {1.5, 0.25}, {-1, 0.5}, {0.2, -0.6}};
    struct Case {
        const Complex *pre, *post;
    } cases[] = {{nullptr, nullptr}, {pre, nullptr}, {nullptr, post}, {pre, post}};
    std::vector<double> spectrum(n + 2);
    GammaProdVec(spectrum.data(), g.data(), n);
    for (const Case &c : cases) {
        std::vector<double> area(4 * harmonics * harmonics, 0.0);
        std::vector<ConversionMatrix> table(harmonics);
        for (int r = 0; r < harmonics; ++r)
            table[r].Row = area.data() + 4 * harmonics * r;
        spkLoadBlockDiagFromSpectrum(table.data(), spectrum.data(), reinterpret_cast<const double *>(c.pre),
                                     reinterpret_cast<const double *>(c.post), bins_of, harmonics, n);
        const char *label = c.pre ? (c.post ? "both weights" : "pre-weight") : (c.post ? "post-weight" : "none");
        // DC: the mean of g times the real parts of the DC weights.
        double mean = 0.0;
        for (double value : g)
            mean += value / n;
        double dc = mean * (c.pre ? c.pre[0].real() : 1.0) * (c.post ? c.post[0].real() : 1.0);
        EXPECT_NEAR(spbBlockAt(table.data(), 0, 0)[0], dc, 1e-13) << label;
        for (int k = 1; k < harmonics; ++k) {
            // The block maps (cosine, sine) input to (cosine, sine) output.
            Complex cosine = SampledResponse(g, k, {1, 0}, c.pre, c.post);
            Complex sine = SampledResponse(g, k, {0, 1}, c.pre, c.post);
            const double *block = spbBlockAt(table.data(), k, k);
            EXPECT_NEAR(block[0], cosine.real(), 1e-13) << label << " Re11 " << k;
            EXPECT_NEAR(block[1], sine.real(), 1e-13) << label << " Im12 " << k;
            EXPECT_NEAR(block[2], cosine.imag(), 1e-13) << label << " Im21 " << k;
            EXPECT_NEAR(block[3], sine.imag(), 1e-13) << label << " Re22 " << k;
            for (int m = 0; m < harmonics; ++m)
                if (m != k) {
                    EXPECT_EQ(spbBlockAt(table.data(), k, m)[0], 0.0) << "off-diagonal block " << k << m;
                }
        }
    }
}

} // namespace

namespace {

// A block whose coefficient g(t) is held as one segment of every bin, over
// eight samples with harmonics 0..3 on bins 0..3.
struct SegmentedBlock {
    static constexpr int n = 8, harmonics = 4;
    std::vector<double> values = std::vector<double>(n + 2);
    std::vector<int> bins = {0, 1, 2, 3, 4};
    std::vector<int> bin_to_freq = {0, 1, 2, 3, -1};
    SpectralSegment segment{};
    KrylovBlock block{};
    KrylovInfo info{};
    explicit SegmentedBlock(const std::vector<double> &g)
    {
        GammaProdVec(values.data(), g.data(), n);
        segment = {n / 2 + 1, values.data(), bins.data(), nullptr};
        block.Segments = &segment;
        info.NumTimeSamples = n;
        info.BinToFreq = bin_to_freq.data();
    }
};

TEST(SegmentProduct, DirectProductMatchesTheSampledProduct)
{
    // x(t) = DC + 2 sum Re(X_k e^{jk theta}) (the scaling of the transforms)
    // multiplied by g(t) sample by sample, read back in the same scaling. The
    // first waveform has a Nyquist component, a single term of g; the second
    // is a constant.
    const std::vector<std::vector<double>> waveforms = {
        {1.5, 0.2, -0.7, 0.9, 0.3, -0.4, 1.1, 0.6}, {2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}};
    const double input[7] = {0.8, 0.3, -0.5, 1.2, 0.4, -0.9, 0.25};
    for (const std::vector<double> &g : waveforms) {
        SegmentedBlock fixture(g);
        const int n = SegmentedBlock::n;
        double out[7] = {};
        spkSegListMult(out, input, SegmentedBlock::harmonics, &fixture.block, &fixture.info);
        double bins[n + 2] = {input[0]}, samples[n], product[n + 2];
        for (int k = 1; k < SegmentedBlock::harmonics; ++k) {
            bins[2 * k] = input[2 * k - 1];
            bins[2 * k + 1] = input[2 * k];
        }
        InvGammaProdVec(samples, bins, n);
        for (int i = 0; i < n; ++i)
            samples[i] *= g[i];
        GammaProdVec(product, samples, n);
        EXPECT_NEAR(out[0], product[0], 1e-13) << g[1];
        for (int k = 1; k < SegmentedBlock::harmonics; ++k) {
            EXPECT_NEAR(out[2 * k - 1], product[2 * k], 1e-13) << g[1] << " harmonic " << k;
            EXPECT_NEAR(out[2 * k], product[2 * k + 1], 1e-13) << g[1] << " harmonic " << k;
        }
    }
}

} // namespace
