// The envelope-noise draws on a circuit record built by hand: three rows,
// DC and two harmonics, a 1 ns step. A density S gives each part of a
// harmonic's sample the variance S / (4 h), the DC sample (real) S / (2 h).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "devices/env_noise.h"
#include "sparse/block_envelope.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

using Cx = std::complex<double>;
constexpr double kStep = 1e-9, kBoltzmann = 1.380658e-23;
constexpr int kRows = 3, kFreqs = 3;

struct NoiseCircuit {
    CircuitData *saved = gCircuit;
    CircuitData data{};
    EnvelopeRecord record{};
    std::vector<double> omega{0.0, 6.283185307179586e9, 1.2566370614359172e10};
    std::vector<std::vector<SpectralVector>> spectra;
    std::vector<SpectralVector *> rows;

    NoiseCircuit()
    {
        gCircuit = &data;
        data.NumFreqs = data.NumLargeSignalFreqs = kFreqs;
        data.NumUnknowns = kRows;
        data.OmegaList = omega.data();
        record.h = kStep;
        record.noise = record.noise_draw = 1;
        record.synthesis.stop = 1e-6;
        data.EnvelopeRecord = &record;
        spectra.assign(kRows + 1, std::vector<SpectralVector>(kFreqs, SpectralVector{0.0, 0.0}));
        for (auto &s : spectra)
            rows.push_back(s.data());
        data.EnvNoiseList = rows.data();
    }
    ~NoiseCircuit() { gCircuit = saved; }
    void clear()
    {
        for (auto &s : spectra)
            std::fill(s.begin(), s.end(), SpectralVector{0.0, 0.0});
    }
    Cx at(int row, int k) const { return {spectra[(size_t)row][(size_t)k].Re, spectra[(size_t)row][(size_t)k].Im}; }
};

// Variances over many draws of row `row`: per part at every frequency, and
// the covariance of two rows.
struct Moments {
    std::vector<double> re, im;
    Cx cross = 0.0; // E[x_row conj(x_other)] at frequency 1
};
template <typename Draw> Moments moments(NoiseCircuit &c, int row, int other, int draws, Draw draw)
{
    Moments m{std::vector<double>(kFreqs, 0.0), std::vector<double>(kFreqs, 0.0)};
    for (int n = 0; n < draws; ++n) {
        c.clear();
        draw();
        for (int k = 0; k < kFreqs; ++k) {
            m.re[(size_t)k] += c.at(row, k).real() * c.at(row, k).real() / draws;
            m.im[(size_t)k] += c.at(row, k).imag() * c.at(row, k).imag() / draws;
        }
        m.cross += c.at(row, 1) * std::conj(c.at(other, 1)) / (double)draws;
    }
    return m;
}

} // namespace

// A white source of a resistor's density 4kT/R between two nodes: every
// frequency's parts spread as S / (4 h), DC (real) as S / (2 h); the two
// nodes carry the same sample with opposite signs; a source from ground to
// ground loads nothing, one to ground only its node. 20000 draws: 4 sigma of
// a variance is 4 sqrt(2 / 20000) = 4 %.
TEST(EnvNoise, WhiteSourceSpreadsAsItsDensity)
{
    NoiseCircuit c;
    const double S = 4.0 * kBoltzmann * 300.0 / 50.0;
    Moments m = moments(c, 1, 2, 20000, [&] { spbLoadRHS_Noise(S, 1, 2); });
    EXPECT_EQ(m.im[0], 0.0) << "the DC sample is real";
    EXPECT_NEAR(m.re[0] / (S / (2 * kStep)), 1.0, 0.04);
    for (int k = 1; k < kFreqs; ++k) {
        EXPECT_NEAR(m.re[(size_t)k] / (S / (4 * kStep)), 1.0, 0.04) << k;
        EXPECT_NEAR(m.im[(size_t)k] / (S / (4 * kStep)), 1.0, 0.04) << k;
    }
    EXPECT_NEAR(m.cross.real() / -(m.re[1] + m.im[1]), 1.0, 1e-12) << "n1 loses what n2 gains";

    c.clear();
    spbLoadRHS_Noise(S, 0, 0);
    spbLoadRHS_Noise(S, 0, 3);
    for (int k = 0; k < kFreqs; ++k) {
        EXPECT_EQ(c.at(1, k), Cx(0.0)) << k;
        EXPECT_EQ(c.at(2, k), Cx(0.0)) << k;
        EXPECT_NE(c.at(3, k), Cx(0.0)) << k;
    }

    // Outside a drawing load nothing is drawn through the kit entry's test.
    c.record.noise_draw = 0;
    EXPECT_FALSE(envelope_noise_draw());
    c.record.noise_draw = 1;
    c.data.SmallSignalMode = 1;
    EXPECT_FALSE(envelope_noise_draw());
}

// The thermal noise of a conductance spectrum (Re G, 0 where negative, still
// drawing) and of a series R-L (4kT Re 1 / (R + j w L) at each frequency).
TEST(EnvNoise, ThermalNoiseOfConductanceSpectraAndSeriesRL)
{
    NoiseCircuit c;
    const double T = 290.0, R = 50.0, L = 50.0 / 6.283185307179586e9; // w L = R at the first harmonic
    SpectralVector G[kFreqs] = {{0.02, 0.0}, {-0.01, 0.5}, {0.01, 0.0}};
    Moments g = moments(c, 1, 2, 20000, [&] { spbLoadRHS_NoiseVector(G, T, 1, 2); });
    EXPECT_NEAR(g.re[0] / (4 * kBoltzmann * T * 0.02 / (2 * kStep)), 1.0, 0.04);
    EXPECT_EQ(g.re[1] + g.im[1], 0.0) << "a negative conductance is noiseless";
    EXPECT_NEAR((g.re[2] + g.im[2]) / (4 * kBoltzmann * T * 0.01 / (2 * kStep)), 1.0, 0.03);

    Moments rl = moments(c, 2, 1, 20000, [&] { spbLoadRHS_NoiseRL(R, L, T, 2, 0); });
    for (int k = 0; k < kFreqs; ++k) {
        const double x = c.omega[(size_t)k] * L / R, S = 4 * kBoltzmann * T / (R * (1 + x * x));
        EXPECT_NEAR((rl.re[(size_t)k] + rl.im[(size_t)k]) / (S / (2 * kStep)), 1.0, 0.04) << k;
    }
}

// The two-port factors against the noise-figure formula they stand for:
// with Gu = Q^2, Y_cor = K / sqrt Rn, F(Ys) = 1 + (Gu + Rn |Ys + Y_cor|^2) /
// Re Ys equals NFmin at Ys = Y_opt and grows away from it as Fmin + Rn
// |Ys - Y_opt|^2 / Re Ys; 0 dB without full data is noiseless; data that
// no two-port can have is clamped (and warned of).
TEST(EnvNoise, TwoPortFactorsReproduceTheNoiseFigure)
{
    NoiseCircuit c;
    TwoPortEnvNoise rec;
    const TwoPortNoiseData data{2.0, Cx(0.3, 0.2), 20.0, 50.0};
    ComputeTwoPortEnvNoiseData(&rec, "a1", nullptr, data, 1);
    ASSERT_EQ(rec.P.size(), (size_t)kFreqs);
    const double Fmin = std::pow(10.0, 0.2), Rn = rec.P[1] * rec.P[1], Gu = rec.Q[1] * rec.Q[1];
    const Cx Ycor = rec.K[1] / std::sqrt(Rn), Yopt = (1.0 - data.Sopt) / (1.0 + data.Sopt) / 50.0;
    auto F = [&](Cx Ys) { return 1 + (Gu + Rn * std::norm(Ys + Ycor)) / Ys.real(); };
    EXPECT_NEAR(Rn, 20.0, 1e-12);
    EXPECT_NEAR(F(Yopt), Fmin, 1e-12);
    const Cx Ys = 0.02;
    EXPECT_NEAR(F(Ys), Fmin + Rn * std::norm(Ys - Yopt) / Ys.real(), 1e-12);
    EXPECT_EQ(rec.K[2], rec.K[1]) << "data without freq hold at every frequency";

    ComputeTwoPortEnvNoiseData(&rec, "a1", nullptr, TwoPortNoiseData{0.0, 0.0, 10.0, 50.0}, 0);
    EXPECT_EQ(rec.P[0], 0.0);
    EXPECT_EQ(rec.Q[0], 0.0);

    // NFmin 3 dB with Rn = 1 Ohm at Sopt 0: Gcor = (F - 1) / 2 - 0.02 > Gopt.
    ComputeTwoPortEnvNoiseData(&rec, "a2", nullptr, TwoPortNoiseData{3.0, 0.0, 1.0, 50.0}, 1);
    EXPECT_EQ(rec.Q[0], 0.0) << "Gu clamped to 0";
    EXPECT_EQ(rec.P[0], -1.0);
}

// A passive N-port's thermal noise: a one-port Y = G spreads as 4kT G; two
// Z-ports coupled by a real Z12 correlate as 2kT (Z + Z^H)_12 / (2 h) x 2;
// a matched S one-port (A = 1, B = Zr) has the open-circuit noise of its
// reference resistance 4kT Zr, one with S = 0.5 three quarters of it.
TEST(EnvNoise, NPortsDrawTheirCorrelatedThermalNoise)
{
    NoiseCircuit c;
    const double T = 300.0;
    int nodes[2] = {1, 2};
    Moments z = moments(c, 1, 2, 20000, [&] {
        LoadEnvNoiseForYZ_Port([](int r, int col, int) { return Cx(r == col ? 100.0 : 40.0, 0.0); }, 2, T, nodes, 0);
    });
    EXPECT_NEAR((z.re[1] + z.im[1]) / (4 * kBoltzmann * T * 100.0 / (2 * kStep)), 1.0, 0.03);
    EXPECT_NEAR(z.cross.real() / (4 * kBoltzmann * T * 40.0 / (2 * kStep)), 1.0, 0.06);
    EXPECT_EQ(z.im[0], 0.0);

    for (double s : {0.0, 0.5}) {
        SCOPED_TRACE(s);
        Moments m = moments(c, 3, 1, 20000, [&] {
            int row = 3;
            LoadEnvNoiseForS_Port([&](int, int, int) { return Cx(1.0 - s, 0.0); },
                                  [&](int, int, int) { return Cx(50.0 * (1.0 + s), 0.0); }, 1, T, &row);
        });
        const double S = 4 * kBoltzmann * T * 50.0 * (1.0 - s * s);
        EXPECT_NEAR(m.re[0] / (S / (2 * kStep)), 1.0, 0.04);
        EXPECT_NEAR((m.re[1] + m.im[1]) / (S / (2 * kStep)), 1.0, 0.03);
    }
}

// Flicker noise Kf / f integrated over each band: ln(f_hi / f_lo) at
// exponent 1, the power formula just beside it (the same value), and for a
// band far above its width Kf / f_c.
TEST(EnvNoise, FlickerNoiseIsIntegratedOverEachBand)
{
    NoiseCircuit c;
    const double Kf = 1e-12;
    auto spread_of = [&](double Ef) {
        return moments(c, 1, 2, 20000, [&] { EnvFlickerBurst(0, 1, Kf, Ef, 0.0, 0.0); });
    };
    Moments one = spread_of(1.0), near = spread_of(1.0 + 1e-9);
    const double h = kStep, lo0 = 1e6, hi0 = 1.0 / h; // DC band: 1 / T_stop .. 1 / h
    EXPECT_NEAR(one.re[0] / (Kf * std::log(hi0 / lo0) / (hi0 - lo0) / (2 * h)), 1.0, 0.04);
    for (int k = 1; k < kFreqs; ++k) {
        const double fc = c.omega[(size_t)k] / 6.283185307179586, lo = fc - 0.5 / h, hi = fc + 0.5 / h;
        const double S = Kf * std::log(hi / lo) / (hi - lo);
        EXPECT_NEAR((one.re[(size_t)k] + one.im[(size_t)k]) / (S / (2 * h)), 1.0, 0.03) << k;
        EXPECT_NEAR((near.re[(size_t)k] + near.im[(size_t)k]) / (S / (2 * h)), 1.0, 0.03) << k;
    }
}

// A bank of first-order sections driven by a constant x from rest: each
// backward-Euler step leaves K x - y shrunk by 1 / (1 + dt / tau), so after
// N steps y = K x (1 - (1 + dt / tau)^-N); the bank returns the sum, and a
// step of dt = 0 leaves the states as they are.
TEST(EnvNoise, FilterBankStepsItsSectionsByBackwardEuler)
{
    const double tau[2] = {2e-9, 5e-8}, K[2] = {1.5, -0.25}, dt = 1e-9, x = 0.8;
    double y[2] = {0.0, 0.0}, sum = 0.0;
    const int N = 40;
    for (int n = 0; n < N; ++n)
        sum = FilterMPole(x, dt, 2, y, tau, K);
    double expected = 0.0;
    for (int i = 0; i < 2; ++i) {
        const double yi = K[i] * x * (1.0 - std::pow(1.0 + dt / tau[i], -N));
        EXPECT_NEAR(y[i], yi, 1e-14) << i;
        expected += yi;
    }
    EXPECT_NEAR(sum, expected, 1e-14);
    EXPECT_EQ(FilterMPole(100.0, 0.0, 2, y, tau, K), y[0] + y[1]);
    EXPECT_NEAR(y[0] + y[1], expected, 1e-14);
}

// A correlated pair (a gate of density Sa, a drain share u, correlation
// Cab = <a u^*>, here 0.6 of sqrt(Sa Su) at a complex angle): drawn with the
// least stationary share, the first row has its density, the second the
// share Su = |Cab|^2 / Sa, the two their correlation (per part of a
// harmonic's samples, a density over 4 h); with a larger share the first
// row takes the rest as an independent residual and keeps its density and
// the correlation. DC (Sa = 0) draws the share alone. 20000 draws: 4 % on
// a variance, 5 % on the correlation.
TEST(EnvNoise, CorrelatedPairKeepsDensitiesAndCorrelation)
{
    NoiseCircuit c;
    const double Sa[kFreqs] = {0.0, 2e-20, 5e-20}, Sd = 3e-20;
    const Cx Cab[kFreqs] = {0.0, 0.6 * std::sqrt(Sa[1] * Sd) * std::polar(1.0, 0.7),
                            0.6 * std::sqrt(Sa[2] * Sd) * std::polar(1.0, -2.0)};
    const double least = env_pair_stationary(Sa, Cab);
    EXPECT_NEAR(least / (0.36 * Sd), 1.0, 1e-12) << "|Cab|^2 / Sa, the same at both harmonics";
    for (double Su : {least, 2.0 * least}) {
        SCOPED_TRACE(Su);
        Moments a = moments(c, 1, 2, 20000, [&] { env_correlated_pair(Sa, Cab, Su, 0, 1, 0, 2); });
        Moments u = moments(c, 2, 1, 20000, [&] { env_correlated_pair(Sa, Cab, Su, 0, 1, 0, 2); });
        EXPECT_EQ(a.re[0] + a.im[0], 0.0) << "no gate noise at DC";
        EXPECT_NEAR(u.re[0] / (Su / (2 * kStep)), 1.0, 0.04);
        for (int k = 1; k < kFreqs; ++k) {
            EXPECT_NEAR((a.re[(size_t)k] + a.im[(size_t)k]) / (Sa[k] / (2 * kStep)), 1.0, 0.04) << k;
            EXPECT_NEAR((u.re[(size_t)k] + u.im[(size_t)k]) / (Su / (2 * kStep)), 1.0, 0.04) << k;
        }
        EXPECT_NEAR(std::abs(a.cross / (Cab[1] / (2 * kStep)) - 1.0), 0.0, 0.05) << "<a u^*> = Cab";
    }
}
