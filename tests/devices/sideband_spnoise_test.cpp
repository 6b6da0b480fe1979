// The device-side helpers of spectral and FM noise against hand sums: the
// FM-noise contributions of single sources, |mean| of a waveform, and the
// cyclostationary product of a modulated noise source in its two forms
// (sideband sums through the correlation lookup, and time samples).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <vector>

#include "../fourier/spectral_circuit_fixture.h"
#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "devices/fm_noise.h"
#include "devices/sideband_noise.h"
#include "fourier/fourier.h"
#include "utils/arrays.h"

namespace {

using cplx = std::complex<double>;
constexpr double kTwoPi = 6.283185307179586;

using NoiseCircuit = BarePlanCircuit;

// Spectra of two nodes as SpectralVector arrays; node 0 is ground.
struct Spectra {
    std::vector<std::vector<SpectralVector>> rows;
    std::vector<SpectralVector *> pointers;
    explicit Spectra(std::vector<std::vector<cplx>> values)
    {
        for (auto &v : values) {
            std::vector<SpectralVector> row;
            for (cplx z : v)
                row.push_back({z.real(), z.imag()});
            rows.push_back(row);
        }
        for (auto &row : rows)
            pointers.push_back(row.data());
    }
    SpectralVector *const *V() const { return pointers.data(); }
};

TEST_F(NoiseCircuit, FmNoiseContributionsOfSingleSources)
{
    data->NumLargeSignalFreqs = 2;
    data->NumTimePoints = 4;
    // d_0 = 3 (real), d_1 = 0.5 - 0.5j.
    Spectra s({{{0, 0}, {0, 0}}, {{4, 2}, {1.5, 0}}, {{1, 2}, {1, 0.5}}});
    EXPECT_DOUBLE_EQ(FM_Res(s.V(), 1, 2, -2.0), 2.0 * (9.0 + 0.5));
    EXPECT_DOUBLE_EQ(FM_Res(s.V(), 1, 1, 2.0), 0.0); // equal sensitivities cancel

    // R = 2 with L w = 1 at DC (w = 2 pi f, f = 1) and L w = 2 at w_1 = 4 pi:
    // G_0 = 2/5 and G_1 = 2/8.
    const double omega[2] = {0.0, 2.0 * kTwoPi}, L = 1.0 / kTwoPi;
    EXPECT_NEAR(FM_ResInd(s.V(), 1, 2, omega, 1.0, 2.0, L, 3.0), 3.0 * (0.4 * 9.0 + 0.25 * 0.5), 1e-14);
    EXPECT_NEAR(FM_ResInd(s.V(), 1, 2, omega, 1.0, 2.0, 0.0, 3.0), 3.0 * 0.5 * 9.5, 1e-14);
    EXPECT_EQ(FM_ResInd(s.V(), 1, 2, omega, 1.0, 0.0, L, 3.0), 0.0);

    // Flicker and burst see only Re d_0 = 3 and |I_dc| = 4: a baseband
    // density S gives S d_0^2, as the white sum weights d_0.
    const double I = -4.0;
    EXPECT_NEAR(FM_Flicker(s.V(), 1, 2, &I, 100.0, 1e-12, 0.5, 1.0), 1e-12 * 2.0 / 100.0 * 9.0, 1e-26);
    EXPECT_EQ(FM_Flicker(s.V(), 1, 2, &I, 0.0, 1e-12, 0.5, 1.0), 0.0);
    EXPECT_NEAR(FM_Burst(s.V(), 1, 2, &I, 2.0, 1.0, 1e-10, 2.0), 1e-10 * 16.0 / 5.0 * 9.0, 1e-22);

    // A constant current is stationary shot noise: white noise of density
    // S I_0, with or without a DC sensitivity (baseband noise is one
    // sideband: the DC sensitivity counts once, as in the white sum).
    Spectra ac({{{0, 0}, {0, 0}}, {{0, 0}, {0.3, -0.4}}, {{0, 0}, {0, 0}}});
    const cplx steady[3] = {2.0, 0.0, 0.0};
    EXPECT_NEAR(FM_Shot(ac.V(), 1, 2, steady, 5.0), FM_Res(ac.V(), 1, 2, 5.0 * 2.0), 1e-14);
    EXPECT_NEAR(FM_Shot(s.V(), 1, 2, steady, 5.0), FM_Res(s.V(), 1, 2, 5.0 * 2.0), 1e-13);
    EXPECT_EQ(FM_Chan(ac.V(), 1, 2, steady, 5.0), FM_Shot(ac.V(), 1, 2, steady, 5.0));
    // An FFT below 3 points keeps the DC term: |Re(I0 |d0|^2)| |S|.
    data->NumTimePoints = 2;
    const cplx I0[1] = {cplx(1.0, 1.0)};
    Spectra dc({{{0, 0}}, {{1, 1}}, {{0, 0}}});
    // d0 = 1 + j: |d0|^2 = 2.
    EXPECT_NEAR(FM_Shot(dc.V(), 1, 2, I0, -1.5), 1.0 * 2.0 * 1.5, 1e-14);
}

TEST_F(NoiseCircuit, AbsAvgOfTheSamples)
{
    data->NumTimePoints = 4;
    const double w[4] = {-1.0, -2.0, 0.5, -3.5};
    EXPECT_DOUBLE_EQ(AbsAvg(w), 1.5);
    for (int n : {1, 2}) {
        data->NumTimePoints = n;
        EXPECT_DOUBLE_EQ(AbsAvg(w), 1.0) << n;
    }
}

// A noise current sqrt(c(t)) w(t) with white w has components at the
// sideband frequencies f_i = W + s_i w_k whose correlation is the harmonic of
// c at f_i - f_j. With c(t) = c0 + 2 Re(c1 e^(j w_m t)) the product
// sum conj(v_j) x C(i, j) u_i has the terms c0 (f_i = f_j), c1 (f_i - f_j =
// w_m) and conj(c1) (f_i - f_j = -w_m). Both forms of the product must give
// it, for each choice of w_m, on one tone and on a packed two-tone plan whose
// FFT bins do not follow the list order (the correlation lookup reads its
// spectrum by FFT bin everywhere).
TEST_F(NoiseCircuit, CyclostationaryProductMatchesTheModulationHarmonics)
{
    struct Case {
        std::vector<std::pair<double, int>> tones;
        int maxOrder;
    };
    const Case cases[] = {{{{1e9, 4}}, 4}, {{{1e9, 2}, {1.37e9, 2}}, 3}};
    for (const Case &c : cases) {
        Plan(c.tones, c.maxOrder, true);
        const int L = data->NumLargeSignalFreqs, M = data->NumSmallSignalFreqs, N = data->NumTimePoints;
        const double *omega = data->OmegaList;
        // Signed sideband frequencies relative to W, and the sidebands of
        // order at most one (their differences stay within the plan).
        std::vector<double> f(M);
        std::vector<char> low(M);
        data->SmallSignalMode = 0; // mixing vectors of the large-signal list
        for (int j = 0; j < M; ++j) {
            int k = (j + 1) / 2;
            f[j] = j % 2 ? -omega[k] : omega[k];
            int v[kMaxFundamentals + 1] = {};
            GetOmegaVector(k, v);
            int order = 0;
            for (int i = 0; i < (int)c.tones.size(); ++i)
                order += std::abs(v[i]);
            low[j] = order <= 1;
        }
        data->SmallSignalMode = 1;
        std::vector<SpectralVector> u(M), v(M);
        for (int j = 0; j < M; ++j) {
            if (!low[j])
                continue;
            u[j] = {std::cos(1.0 + j), std::sin(2.0 * j) + 0.25};
            v[j] = {0.5 - 0.1 * j, std::cos(3.0 * j)};
        }
        for (int m = 1; m < L; ++m) {
            const double c0 = 2.5;
            const cplx c1(0.4, -0.3);
            std::vector<double> waveform(N + 2), spectrum(N + 2);
            int b = data->FFTBinOfFreq[m];
            for (int t = 0; t < N; ++t)
                waveform[t] = c0 + 2.0 * (c1 * std::polar(1.0, kTwoPi * b * t / N)).real();
            spectrum = waveform;
            FullTransformToFreq(spectrum.data());
            const double x = 3.0;
            cplx expected = 0.0;
            for (int i = 0; i < M; ++i)
                for (int j = 0; j < M; ++j) {
                    double d = f[i] - f[j], tol = 1e-6 * std::fabs(omega[1]);
                    cplx h = std::fabs(d) < tol                   ? cplx(c0)
                             : std::fabs(d - omega[m]) < tol ? c1
                             : std::fabs(d + omega[m]) < tol ? std::conj(c1)
                                                             : cplx(0.0);
                    expected += std::conj(cplx(v[j].Re, v[j].Im)) * x * h * cplx(u[i].Re, u[i].Im);
                }
            SS_FFT_Work work;
            const auto *bins = reinterpret_cast<const cplx *>(spectrum.data());
            data->KrylovActive = 0;
            cplx sums = SS_FFT_Mpy(u.data(), nullptr, v.data(), nullptr, bins, waveform.data(), &work, x, 1);
            data->KrylovActive = 1;
            cplx samples = SS_FFT_Mpy(u.data(), nullptr, v.data(), nullptr, bins, waveform.data(), &work, x, 1);
            data->KrylovActive = 0;
            EXPECT_NEAR(std::abs(sums - expected), 0.0, 1e-12) << c.tones.size() << " tones, w_m " << m;
            // The time samples hold products only up to the plan's order: a
            // modulation of higher order meets the sidebands' differences on
            // aliased bins of a packed FFT, as every pumped load does.
            if (low[2 * m]) {
                EXPECT_NEAR(std::abs(samples - expected), 0.0, 1e-12) << c.tones.size() << " tones, w_m " << m;
            }
            // The diagonal form keeps only the c0 terms.
            cplx diagonal = 0.0;
            for (int i = 0; i < M; ++i)
                diagonal += std::conj(cplx(v[i].Re, v[i].Im)) * x * c0 * cplx(u[i].Re, u[i].Im);
            cplx d = SS_FFT_Mpy(u.data(), nullptr, v.data(), nullptr, bins, waveform.data(), &work, x, 0);
            EXPECT_NEAR(std::abs(d - diagonal), 0.0, 1e-12) << c.tones.size() << " tones, w_m " << m;
        }
        FreeSpectralFrequencies(data);
        reinit_fftinit();
    }
}

// The time form of a - b puts each sideband on its bin (lower sidebands on
// the mirror bin N - b_k) before the forward transform: a single sideband
// gives a single complex exponential.
TEST_F(NoiseCircuit, SidebandVectorsToTime)
{
    Plan({{1e9, 3}}, 3, true);
    const int M = data->NumSmallSignalFreqs, N = data->NumTimePoints;
    for (int j = 0; j < M; ++j) {
        std::vector<SpectralVector> a(M), b(M);
        a[j] = {1.0, 2.0};
        b[j] = {0.5, -1.0};
        std::vector<cplx> out(N);
        ASSERT_EQ(SS_TransformToTime(a.data(), b.data(), out.data()), 0);
        int k = (j + 1) / 2, bin = j % 2 ? N - data->FFTBinOfFreq[k] : data->FFTBinOfFreq[k];
        // An unscaled forward transform of one bin: (0.5 + 3j) e^(-j 2 pi bin t / N).
        for (int t = 0; t < N; ++t)
            EXPECT_NEAR(std::abs(out[t] - cplx(0.5, 3.0) * std::polar(1.0, -kTwoPi * bin * t / N)), 0.0, 1e-12)
                << j << " " << t;
    }
}

} // namespace
