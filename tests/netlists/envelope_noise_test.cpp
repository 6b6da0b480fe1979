// Device noise in envelope analysis (EnvNoise=yes). A resistor's thermal
// noise of one-sided density S enters each envelope step, at every analysis
// frequency, as a complex sample X whose parts each have the variance
// S / (4 h) (h the step), the DC sample real with the variance S / (2 h);
// fresh every step. The envelope of a node voltage then carries the circuit's
// noise voltage density over the bandwidth 1 / h around each harmonic. The
// rawfile holds a harmonic's peak amplitude A = 2 X (the waveform is
// Re(A e^(j w t))), so each part of A has the variance 4 S / (4 h) = S / h.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

constexpr double kBoltzmann = 1.380658e-23, kKelvin = 298.15; // the circuit's 25 C
constexpr double kStep = 1e-9;

// Harmonic `k` of `node` at every time point after the first (the first is
// plain HB, without noise).
std::vector<Cx> harmonic(const std::string &raw, const char *node, size_t k)
{
    std::vector<Cx> values;
    bool first = true;
    for (const TextPlot &plot : text_plots(raw)) {
        int column = column_index(plot, node);
        if (column < 0 || plot.points.size() <= k || !plot.sweep.count("time"))
            continue;
        if (!first)
            values.push_back(plot.points[k][(size_t)column]);
        first = false;
    }
    return values;
}

struct Spread {
    double var_re = 0, var_im = 0, lag = 0; // lag: correlation of one step with the next
    double max_im = 0;
};

Spread spread(const std::vector<Cx> &v)
{
    Spread s;
    Cx mean = 0.0;
    for (Cx x : v)
        mean += x;
    mean /= (double)v.size();
    double lag = 0.0;
    for (size_t i = 0; i < v.size(); ++i) {
        Cx d = v[i] - mean;
        s.var_re += d.real() * d.real();
        s.var_im += d.imag() * d.imag();
        s.max_im = std::max(s.max_im, std::fabs(v[i].imag()));
        if (i + 1 < v.size())
            lag += d.real() * (v[i + 1] - mean).real() + d.imag() * (v[i + 1] - mean).imag();
    }
    double n = (double)v.size() - 1.0;
    s.var_re /= n;
    s.var_im /= n;
    s.lag = lag / n / (s.var_re + s.var_im);
    return s;
}

double mean_real(const std::vector<Cx> &v)
{
    double sum = 0.0;
    for (Cx x : v)
        sum += x.real();
    return v.empty() ? 0.0 : sum / (double)v.size();
}

// A node's envelope noise against its density D: the DC sample real with
// the variance D / (2 h), each part of a harmonic's amplitude D / h (their
// power D / h); `dc_bound` and `bound` the relative statistical bounds.
void expect_density(const std::string &raw, const char *node, double D, double dc_bound, double bound,
                    double step = kStep)
{
    Spread d = spread(harmonic(raw, node, 0));
    EXPECT_EQ(d.max_im, 0.0) << "the DC sample is real";
    EXPECT_NEAR(d.var_re / (D / (2.0 * step)), 1.0, dc_bound);
    for (size_t k : {1u, 2u, 3u}) {
        std::vector<Cx> values = harmonic(raw, node, k);
        if (values.empty())
            continue;
        Spread h = spread(values);
        EXPECT_NEAR((h.var_re + h.var_im) / 2.0 / (D / step), 1.0, bound) << k;
        EXPECT_LT(std::fabs(h.lag), bound) << "a fresh draw every step";
    }
}

// The divider netlist with `hb_extra` in place of EnvNoise=yes and the
// seed `seed` (the netlists of this file fix their seed, so that a run and
// its statistics repeat).
std::string divider(const std::string &hb_extra, const char *seed = "11")
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/env_noise_divider.net");
    text.replace(text.find("EnvNoise=yes"), 12, hb_extra);
    text.replace(text.find("__randseed = 11"), 15, std::string("__randseed = ") + seed);
    return text;
}

std::string run_raw(const std::string &text, std::string *output = nullptr)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    if (output)
        *output = run.out;
    return run.file("out.raw");
}

} // namespace

// A divider of R1 = 1 kOhm (from a voltage source) and R2 = 3 kOhm: the
// output's noise density is |H1|^2 4kT R1 + |H2|^2 4kT R2 with the divider's
// transfers H1 = R2 / (R1 + R2), H2 = R1 / (R1 + R2), that is 4kT R1 R2 /
// (R1 + R2) = 4kT 750 Ohm; each part of a harmonic's envelope sample then
// has the variance S / (4 h) (of its amplitude S / h), the DC sample
// S / (2 h), and the waveform's noise power per harmonic is E|A|^2 / 2 =
// S / h (4kT R_out times the bandwidth 1 / h around the harmonic). 2000 steps: 4000 values per
// harmonic, a variance within 4 sigma = 4 sqrt(2 / 4000) = 9 % (DC 2000
// values: 13 %); successive steps uncorrelated within 4 / sqrt(2000) = 0.09.
// The source node stays noiseless.
TEST(EnvelopeNoise, ResistorDividerCarriesItsThermalNoise)
{
    std::string output;
    std::string raw = run_raw(divider("EnvNoise=yes"), &output);
    const double S = 4.0 * kBoltzmann * kKelvin * 1000.0 * 3000.0 / 4000.0;
    std::vector<Cx> dc = harmonic(raw, "2", 0);
    ASSERT_EQ(dc.size(), 2000u) << output;
    Spread d = spread(dc);
    EXPECT_EQ(d.max_im, 0.0) << "the DC sample is real";
    EXPECT_NEAR(d.var_re / (S / (2.0 * kStep)), 1.0, 0.13);
    EXPECT_LT(std::fabs(d.lag), 0.09);
    for (size_t k : {1u, 2u, 3u}) {
        SCOPED_TRACE(k);
        Spread h = spread(harmonic(raw, "2", k));
        EXPECT_NEAR(h.var_re / 4.0 / (S / (4.0 * kStep)), 1.0, 0.09);
        EXPECT_NEAR(h.var_im / 4.0 / (S / (4.0 * kStep)), 1.0, 0.09);
        EXPECT_LT(std::fabs(h.lag), 0.09) << "a fresh draw every step";
        // The waveform's noise power in the band of the harmonic.
        EXPECT_NEAR((h.var_re + h.var_im) / 2.0 / (S / kStep), 1.0, 0.07);
    }
    for (size_t k : {0u, 1u, 2u, 3u}) {
        Spread source = spread(harmonic(raw, "1", k));
        EXPECT_EQ(source.var_re + source.var_im, 0.0) << "the source node holds its voltage";
    }
}

// The same seed repeats a run exactly, another seed draws other noise, and
// without EnvNoise the envelope carries none (the carrier's 3/4 V at the
// output of every point).
TEST(EnvelopeNoise, SeededRunsRepeatAndNoiseIsOffByDefault)
{
    std::string a = run_raw(divider("EnvNoise=yes", "7"));
    std::string b = run_raw(divider("EnvNoise=yes", "7"));
    std::string c = run_raw(divider("EnvNoise=yes", "8"));
    ASSERT_FALSE(a.empty());
    auto values = [](const std::string &raw) { return harmonic(raw, "2", 1); };
    EXPECT_EQ(values(a), values(b));
    EXPECT_NE(values(a), values(c));

    std::vector<Cx> quiet = harmonic(run_raw(divider("")), "2", 1);
    ASSERT_EQ(quiet.size(), 2000u);
    for (Cx x : quiet)
        ASSERT_EQ(x, Cx(0.75, 0.0));
}

// The divider with R2 given as a one-port Z_Port of 3 kOhm at 25 C: its
// thermal noise is drawn from 2kT (Z + Z^H) and gives the same output noise
// as the resistor.
TEST(EnvelopeNoise, ZPortDrawsTheThermalNoiseOfItsImpedance)
{
    std::string text = divider("EnvNoise=yes");
    text.replace(text.find("R:r2 2 0 R=3000"), 15, "Z_Port:z2 2 0 Temp=25 Z[1,1]=3000");
    std::string output;
    std::string raw = run_raw(text, &output);
    ASSERT_EQ(harmonic(raw, "2", 1).size(), 2000u) << output;
    expect_density(raw, "2", 4.0 * kBoltzmann * kKelvin * 750.0, 0.13, 0.09);
}

// The divider with R2 given as a one-port Y_Port of 1 / 3000 S or an
// S_Port of 3 kOhm at 50 Ohm (S11 = 2950 / 3050), at 25 C: the Y_Port
// draws from 2kT (Y + Y^H), the S_Port from kT Zr (1 - |S11|^2) in its
// port's branch row; each gives the resistor's output noise, 4kT 750 Ohm.
TEST(EnvelopeNoise, YAndSPortsDrawTheThermalNoiseOfTheirPorts)
{
    for (const char *port : {"Y_Port:y2 2 0 Temp=25 Y[1,1]=1/3000", "S_Port:s2 2 0 Temp=25 S[1,1]=2950/3050 Z[1]=50"}) {
        SCOPED_TRACE(port);
        std::string text = divider("EnvNoise=yes");
        text.replace(text.find("R:r2 2 0 R=3000"), 15, port);
        std::string output;
        std::string raw = run_raw(text, &output);
        ASSERT_EQ(harmonic(raw, "2", 1).size(), 2000u) << output;
        expect_density(raw, "2", 4.0 * kBoltzmann * kKelvin * 750.0, 0.13, 0.09);
    }
}

// A matched amplifier of gain 10 between 50 Ohm resistors at 290 K (the
// linear noise analysis's amp_noise.net in envelope form). The output noise
// density is that of the resistors, 25 4kT 50 (the source's noise reaches
// the output as 5 e) + 625 4kT / 50 (the load's current into 25 Ohm), plus
// the amplifier's: with NF 3 dB a wave of density |S21|^2 k T0 (F - 1) at
// the output, 50 times that in V^2/Hz, so that the source's part grows by
// the factor F; with two-port data (NFmin 1 dB, Rn 20 Ohm, Sopt 0.2) the
// input noise wave of density k (Tmin + t |Sopt|^2), t = 1160 Rn / (|1 +
// Sopt|^2 50), through S21. Each part of a harmonic's amplitude has the
// variance D / h; 8000 steps: 16000 values, within 4 sqrt(2 / 16000) = 4.5 %.
TEST(EnvelopeNoise, AmplifierAddsTheNoiseOfItsNoiseFigure)
{
    std::string output;
    std::string raw = run_raw(slurp(std::string(ZV_TEST_DATA_DIR) + "/env_noise_amplifier.net"), &output);
    const double kT0 = kBoltzmann * 290.0;
    const double resistors = 25 * 4 * kT0 * 50 + 625 * 4 * kT0 / 50;
    const double figure = 50 * 100 * kT0 * (std::pow(10.0, 0.3) - 1);
    const double t_min = (std::pow(10.0, 0.1) - 1) * 290, t = 1160 * 20.0 / (1.44 * 50);
    const double two_port = 50 * 100 * kBoltzmann * (t_min + t * 0.04);
    struct Case {
        const char *node;
        double density;
    };
    for (const Case &c : {Case{"out", resistors + figure}, Case{"out2", resistors + two_port}}) {
        SCOPED_TRACE(c.node);
        ASSERT_EQ(harmonic(raw, c.node, 1).size(), 8000u) << output;
        expect_density(raw, c.node, c.density, 0.065, 0.045);
    }
}

// A diode biased at I (about 1 mA, read from the run's DC point) through a
// noiseless 1 kOhm: its shot noise 2 q I, drawn as a waveform over the
// period, meets R || r_d with r_d = kT / (q (I + Is)), so the node's noise
// density is 2 q I (R || r_d)^2. 4000 steps: 8000 values per harmonic (4
// sigma: 6.3 %), 4000 at DC (9 %).
TEST(EnvelopeNoise, DiodeShotNoiseFollowsItsCurrent)
{
    std::string output;
    std::string raw = run_raw(slurp(std::string(ZV_TEST_DATA_DIR) + "/env_noise_diode.net"), &output);
    std::vector<Cx> dc = harmonic(raw, "2", 0);
    ASSERT_EQ(dc.size(), 4000u) << output;
    const double q = 1.60217733e-19, I = (1.7 - mean_real(dc)) / 1000.0;
    const double rd = kBoltzmann * kKelvin / (q * (I + 1e-14)), r = 1000.0 * rd / (1000.0 + rd);
    EXPECT_NEAR(I, 1e-3, 1e-4) << "biased near 1 mA";
    expect_density(raw, "2", 2.0 * q * I * r * r, 0.09, 0.063);
}

// A common-emitter stage whose base a source holds (bjt_noise.net in
// envelope form, at 290 K): the collector's noise density is (2 q Ic + 4kT /
// R) R^2, with Ic = (5 V - V(c)) / R from the run's DC point; the base's shot
// noise flows into the source. 4000 steps as for the diode.
TEST(EnvelopeNoise, BipolarCollectorShotNoise)
{
    std::string output;
    std::string raw = run_raw(slurp(std::string(ZV_TEST_DATA_DIR) + "/env_noise_bjt.net"), &output);
    std::vector<Cx> dc = harmonic(raw, "c", 0);
    ASSERT_EQ(dc.size(), 4000u) << output;
    const double q = 1.60217733e-19, R = 1000.0, Ic = (5.0 - mean_real(dc)) / R;
    EXPECT_GT(Ic, 1e-5) << "the stage conducts";
    expect_density(raw, "c", (2.0 * q * Ic + 4.0 * kBoltzmann * 290.0 / R) * R * R, 0.09, 0.063);
}

// A level-1 stage in saturation: the channel's thermal noise (8/3) k T gm
// meets the noiseless load R, so the drain's density is (8/3) k T gm R^2 with
// the square law's gm = 2 Id / (Vgs - Vto), Id = (10 V - V(d)) / R from the
// run's DC point. 4000 steps as for the diode.
TEST(EnvelopeNoise, MosfetChannelThermalNoise)
{
    std::string output;
    std::string raw = run_raw(slurp(std::string(ZV_TEST_DATA_DIR) + "/env_noise_mosfet.net"), &output);
    std::vector<Cx> dc = harmonic(raw, "d", 0);
    ASSERT_EQ(dc.size(), 4000u) << output;
    const double R = 500.0, Id = (10.0 - mean_real(dc)) / R, gm = 2.0 * Id / (2.0 - 1.0);
    EXPECT_NEAR(Id, 5e-3, 1e-5) << "Kp W / L (Vgs - Vto)^2 / 2";
    expect_density(raw, "d", 8.0 / 3.0 * kBoltzmann * kKelvin * gm * R * R, 0.09, 0.063);
}

// The JFET in saturation: its channel's thermal noise (8/3) k T gm with the
// square law's gm = 2 Id / (Vgs - Vto) meets the noiseless load R.
TEST(EnvelopeNoise, JfetChannelThermalNoise)
{
    std::string output;
    std::string raw = run_raw(slurp(std::string(ZV_TEST_DATA_DIR) + "/env_noise_jfet.net"), &output);
    std::vector<Cx> dc = harmonic(raw, "d", 0);
    ASSERT_EQ(dc.size(), 4000u) << output;
    const double R = 500.0, Id = (10.0 - mean_real(dc)) / R, gm = 2.0 * Id / (-1.0 + 2.0);
    EXPECT_NEAR(Id, 1e-3, 1e-5) << "Beta (Vgs - Vto)^2";
    expect_density(raw, "d", 8.0 / 3.0 * kBoltzmann * kKelvin * gm * R * R, 0.09, 0.063);
}

// The linear noise analysis's density at `node` (V/sqrt(Hz)), every point of
// every noise plot in the order of the run.
std::vector<double> linear_noise(const std::string &raw, const char *node)
{
    std::vector<double> linear;
    for (const TextPlot &plot : text_plots(raw))
        if (int column = column_index(plot, std::string(node) + ".noise"); column >= 0)
            for (const auto &point : plot.points)
                linear.push_back(point[(size_t)column].real());
    return linear;
}

// A stage at its bias whose netlist runs the linear noise analysis beside
// the envelope: the envelope noise of `node` has the linear noise's density
// (flat within 2 % between the carrier and ten times it, so over the bands
// of steps `step` = 1 / (10 carrier) around its harmonics). 4000 steps as
// for the diode.
void expect_linear_noise(const char *file, const char *node, double step)
{
    std::string output;
    std::string raw = run_raw(slurp(std::string(ZV_TEST_DATA_DIR) + "/" + file), &output);
    const std::vector<double> linear = linear_noise(raw, node);
    ASSERT_EQ(linear.size(), 2u) << output;
    EXPECT_NEAR(linear[1] / linear[0], 1.0, 0.01) << "flat over the bands";
    ASSERT_EQ(harmonic(raw, node, 1).size(), 4000u) << output;
    expect_density(raw, node, linear[0] * linear[0], 0.09, 0.063, step);
}

// Mextram's nine noise sources, the MOS9 channel's thermal noise, the
// channels with their series resistances of KV_MOS1 and KV_FET3, the PIN
// diode's shot noise with its series resistance, and the GaAs MESFET's drain
// noise with its series resistors, drawn over the period.
TEST(EnvelopeNoise, CompactModelsGiveTheirLinearNoise)
{
    struct Case {
        const char *file, *node;
        double step;
    };
    for (const Case &c : {Case{"env_noise_mextram.net", "c", 1e-7}, Case{"env_noise_mos9.net", "d", 1e-6},
                          Case{"env_noise_kvmos1.net", "d", 1e-6}, Case{"env_noise_kvfet3.net", "d", 1e-6},
                          Case{"env_noise_pindiode.net", "a", 1e-6}, Case{"env_noise_gaas.net", "d", 1e-6}}) {
        SCOPED_TRACE(c.file);
        expect_linear_noise(c.file, c.node, c.step);
    }
}

// A noisy two-port (the chain representation's series voltage and shunt
// current from NFmin, Rn and Sopt) between noiseless resistors: the load's
// envelope noise has the linear noise analysis's density.
TEST(EnvelopeNoise, Noisy2PortGivesItsLinearNoise) { expect_linear_noise("env_noise_noisy2port.net", "b", 1e-6); }

// Stages whose induced gate noise matters, against the linear noise of the
// same netlist at each harmonic (100, 200 and 300 MHz) and, for the DC
// band, at 1 kHz, where the gate noise (growing as w^2) is absent: the
// GaAs MESFET with R = P = 1 and C = 0.2, its gate current acting through
// Cgs (with the gate noise alone uncorrelated the output power would be
// 1.25 times, without it 0.65 times the linear noise), and the MOS9 with
// its correlation 0.4 j (the gate noise adds about 60 % at 100 MHz). The
// envelope draws the pair exactly: the drain's stationary share |C|^2 /
// S_g carries the correlation and drives the gate; the drain waveform
// carries the rest. 4000 steps: 6.3 % at the harmonics, 9 % at DC.
TEST(EnvelopeNoise, InducedGateNoiseWithItsCorrelation)
{
    struct Case {
        const char *file, *node;
        double gate_share; // the least ratio of the linear noise at 100 MHz to that at 1 kHz
    };
    for (const Case &c : {Case{"env_noise_gaas_gate.net", "d", 1.4}, Case{"env_noise_mos9_gate.net", "d", 1.4}}) {
        SCOPED_TRACE(c.file);
        std::string output;
        std::string raw = run_raw(slurp(std::string(ZV_TEST_DATA_DIR) + "/" + c.file), &output);
        const std::vector<double> linear = linear_noise(raw, c.node);
        ASSERT_EQ(linear.size(), 4u) << output;
        EXPECT_GT(linear[0] * linear[0] / (linear[3] * linear[3]), c.gate_share) << "the gate noise matters";
        ASSERT_EQ(harmonic(raw, c.node, 1).size(), 4000u) << output;
        Spread dc = spread(harmonic(raw, c.node, 0));
        EXPECT_NEAR(dc.var_re / (linear[3] * linear[3] / (2.0 * 1e-6)), 1.0, 0.09);
        for (size_t k : {1u, 2u, 3u}) {
            Spread h = spread(harmonic(raw, c.node, k));
            const double D = linear[k - 1] * linear[k - 1];
            EXPECT_NEAR((h.var_re + h.var_im) / 2.0 / (D / 1e-6), 1.0, 0.063) << k;
        }
    }
}

// Mixers whose input noise wave (F - 1) k T0 is converted by the LO: the
// IF noise power follows F - 1 (m1 at 10 dB against m2 at 3 dB: (10 - 1) /
// (10^0.3 - 1)), and the product with the LO's cos(w t) carries the RF
// noise's first harmonic X1 to the IF's DC as Re X1 and the RF's DC and
// second harmonic to the IF's first as (X0 + X2) / 2: the IF harmonic's
// amplitude has four times the DC sample's variance, its real part three
// times its imaginary part. 4000 steps: the ratios within 4 sigma, 13 %
// (the real-to-imaginary ratio 18 %).
TEST(EnvelopeNoise, MixerInputNoiseFollowsItsNoiseFigure)
{
    std::string output;
    std::string raw = run_raw(slurp(std::string(ZV_TEST_DATA_DIR) + "/env_noise_mixer.net"), &output);
    ASSERT_EQ(harmonic(raw, "if1", 1).size(), 4000u) << output;
    Spread dc1 = spread(harmonic(raw, "if1", 0)), h1 = spread(harmonic(raw, "if1", 1));
    Spread dc2 = spread(harmonic(raw, "if2", 0)), h2 = spread(harmonic(raw, "if2", 1));
    const double figures = 9.0 / (std::pow(10.0, 0.3) - 1.0);
    EXPECT_NEAR((h1.var_re + h1.var_im) / (h2.var_re + h2.var_im) / figures, 1.0, 0.13);
    EXPECT_NEAR(dc1.var_re / dc2.var_re / figures, 1.0, 0.13);
    EXPECT_NEAR((h1.var_re + h1.var_im) / dc1.var_re / 4.0, 1.0, 0.13);
    EXPECT_NEAR(h1.var_re / h1.var_im / 3.0, 1.0, 0.18);
}

// Intermodulation-table mixers fed from their 50 Ohm reference: the input
// noise of the noise figure, the voltage of density (F - 1) k T0 R1 at the
// port (S11 = 0), converts with the desired products (1, +-1) into the IF.
// Each product is Yc Vin Vlo / Vlo_nom with Yc = -2 ConvGain / R drawn from
// Out into 25 Ohm (port and load), so the IF phasor is ConvGain r Vin with
// r = |Vlo| / (sqrt(0.002 R3) 10^(PloNom / 20)), the LO's ratio to nominal
// (PloNom 7 dBm). Harmonics 1 and 3 of the IF come from the input's 2 GHz
// band (2 - 1, 2 + 1), harmonic 2 from its 1 GHz band (the 3 GHz band's
// difference product is not formed: its sum lies beyond the list), so each
// carries the density D = ConvGain^2 r^2 (F - 1) k T0 R1, the linear noise
// analysis's IF noise of the mixer fed from R1 (its noise factor F), and
// the two mixers' noise powers stand as their F - 1. With two-port data the
// chain form's series voltage e_n (4 k T0 Rn) and current i_n act on a
// source at Yopt = 1 / 50 Ohm as the noise figure alone: the input node
// takes 25 (i_n - e_n / 50), the conversion 25 i_n + e_n / 2, whose density
// 625 S_i + S_e / 4 + 25 Re C12 = 4 k T0 12.5 (Fmin - 1) does not depend on
// Rn (m3: Rn = 40 Ohm; without the port's share of e_n 0.25 Rn + 25 (Fmin
// - 1), 2.8 times as much). The IF's DC is the real part of the 1 GHz
// band's difference product: the variance D / h. 4000 steps: 6.3 % each,
// DC and the ratio 9 %.
TEST(EnvelopeNoise, ImtMixerInputNoiseFollowsItsNoiseFigure)
{
    std::string output;
    std::string raw = run_raw(slurp(std::string(ZV_TEST_DATA_DIR) + "/env_noise_mixer_imt.net"), &output);
    ASSERT_EQ(harmonic(raw, "if1", 1).size(), 4000u) << output;
    const double step = 1e-10, kT0 = kBoltzmann * 290.0;
    struct Case {
        const char *lo, *out;
        double F;
    };
    double power[3] = {};
    int index = 0;
    for (const Case &c : {Case{"lo1", "if1", 10.0}, Case{"lo2", "if2", std::pow(10.0, 0.3)},
                          Case{"lo3", "if3", std::pow(10.0, 0.3)}}) {
        SCOPED_TRACE(c.out);
        const double r = std::abs(harmonic(raw, c.lo, 1).front()) / (std::sqrt(0.1) * std::pow(10.0, 0.35));
        EXPECT_NEAR(r, 0.5 / (std::sqrt(0.1) * std::pow(10.0, 0.35)), 1e-9) << "half the source at the LO port";
        const double D = 4.0 * r * r * (c.F - 1.0) * kT0 * 50.0;
        EXPECT_NEAR(spread(harmonic(raw, c.out, 0)).var_re / (D / step), 1.0, 0.09) << "DC";
        for (size_t k : {1u, 2u, 3u}) {
            Spread h = spread(harmonic(raw, c.out, k));
            EXPECT_NEAR((h.var_re + h.var_im) / 2.0 / (D / step), 1.0, 0.063) << k;
            EXPECT_LT(std::fabs(h.lag), 0.063) << "a fresh draw every step";
            if (k == 1)
                power[index] = h.var_re + h.var_im;
        }
        ++index;
    }
    EXPECT_NEAR(power[0] / power[1] / (9.0 / (std::pow(10.0, 0.3) - 1.0)), 1.0, 0.09);
}

// A two-port S_Port given by NFmin, Rn and Sopt draws the noise waves of
// those parameters (the correlation the linear noise analysis takes): the
// load's envelope noise has the linear noise analysis's density.
TEST(EnvelopeNoise, SPortNoiseParametersGiveTheirLinearNoise)
{
    expect_linear_noise("env_noise_sport_params.net", "b", 1e-6);
}

// BSIM3's flicker noise (Noimod 1) at the drain: the density Kf Id^Af /
// (Cox Leff^2 f^Ef) integrated over each envelope band and spread over it,
// so a band [lo, hi] carries A (lo^(1 - Ef) - hi^(1 - Ef)) / ((Ef - 1) (hi
// - lo)) with A the density at 1 Hz; the DC band runs from 1 / stop time to
// 1 / step, the carrier's band is the carrier +- 1 / (2 step), down to 1 /
// stop time where it would reach below DC. With Cox = eps_ox / Tox (Tox
// 15 nm), Leff = L = 100 um, Id = (5 V - V(d)) / R from the run's DC point,
// the 1 kOhm load the drain's whole resistance. The channel's thermal noise
// adds about 1e-5 of it.
TEST(EnvelopeNoise, Bsim3FlickerNoiseFollowsItsExponent)
{
    std::string output;
    const std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/env_noise_bsim3_flicker.net");
    struct Case {
        double Ef;
        const char *edit;
    };
    for (const Case &c : {Case{1.5, "Ef=1.5"}, Case{2.0, "Ef=2"}}) {
        SCOPED_TRACE(c.edit);
        std::string netlist = text;
        netlist.replace(netlist.find("Ef=1.5"), 6, c.edit);
        std::string raw = run_raw(netlist, &output);
        std::vector<Cx> dc = harmonic(raw, "d", 0);
        ASSERT_EQ(dc.size(), 4000u) << output;
        const double R = 1e3, Id = (5.0 - mean_real(dc)) / R, Cox = 3.45314379969e-11 / 1.5e-8, L = 100e-6;
        EXPECT_NEAR(Id, 1.92e-4, 1e-6) << "the stage's bias";
        const double A = 1e-14 * Id / (Cox * L * L), stop = 4e-6;
        auto density = [&](double lo, double hi) {
            return A * (std::pow(lo, 1.0 - c.Ef) - std::pow(hi, 1.0 - c.Ef)) / ((c.Ef - 1.0) * (hi - lo)) * R * R;
        };
        EXPECT_NEAR(spread(dc).var_re / (density(1.0 / stop, 1.0 / kStep) / (2.0 * kStep)), 1.0, 0.09) << "DC";
        Spread h = spread(harmonic(raw, "d", 1));
        EXPECT_NEAR((h.var_re + h.var_im) / 2.0 / (density(1.0 / stop, 1e8 + 0.5 / kStep) / kStep), 1.0, 0.063);
    }
}

// The divider with R2 given as a linear user model at 25 C: a CAPQ of
// constant loss G = 2 pi F C / Q = 1 / 3000 S beside C = 1 fF (Q = 2 pi 1e8
// 1e-15 3000) in its Y form (currents of correlation 2kT (Y + Y^H) at its
// terminals), and two RC lines of 3 kOhm (3 Ohm/m over 1000 m, 1e-18 F/m,
// their far ends grounded) that settle within a step of the run and so keep
// their carrier responses: an RCLIN in its Y form (which it keeps under
// ForceS_Params), and a DRC forced into its S form (the port waves' voltages
// of correlation kT Zr (I - S S^H) in its branch rows, at the circuit's
// 25 C). Each gives the output
// the noise density 4kT Re Z_out of the passive network at one
// temperature: 4kT 750 Ohm within 1e-3 (the capacitances' share at the
// harmonics). The same seed repeats the run; without EnvNoise the output
// keeps the carrier response of its first point at every point, for the
// CAPQ 0.001 / (0.001 + G + j wc C).
TEST(EnvelopeNoise, LinearUserModelsDrawTheThermalNoiseOfTheirRealPart)
{
    const double G = 1.0 / 3000.0, wc = 2.0 * M_PI * 1e8, C = 1e-15;
    struct Case {
        const char *element;
        bool s_form;
        bool capq;
    };
    for (const Case &c : {Case{"CAPQ:c2 2 0 C=1e-15 Q=1.8849555921538759e-3 F=1e8 Mode=1 Temp=25", false, true},
                          Case{"RCLIN:c2 2 0 R=3 C=1e-18 L=1000 Temp=25", true, false},
                          Case{"DRC:c2 2 0 R=3 C=1e-18 L=1000", true, false}}) {
        SCOPED_TRACE(c.element);
        auto user_divider = [&](const std::string &hb_extra, const char *seed = "11") {
            std::string text = divider(hb_extra, seed);
            text.replace(text.find("R:r2 2 0 R=3000"), 15, c.element);
            if (c.s_form)
                text.replace(text.find("ASCII_Rawfile=yes"), 17, "ASCII_Rawfile=yes ForceS_Params=yes");
            return text;
        };
        std::string output;
        const std::string raw = run_raw(user_divider("EnvNoise=yes"), &output);
        ASSERT_EQ(harmonic(raw, "2", 1).size(), 2000u) << output;
        expect_density(raw, "2", 4.0 * kBoltzmann * kKelvin * 750.0, 0.13, 0.09);
        for (size_t k : {0u, 1u, 2u, 3u}) {
            Spread source = spread(harmonic(raw, "1", k));
            EXPECT_EQ(source.var_re + source.var_im, 0.0) << "the source node holds its voltage";
        }

        const std::string a = run_raw(user_divider("EnvNoise=yes", "7"));
        const std::string b = run_raw(user_divider("EnvNoise=yes", "7"));
        EXPECT_EQ(harmonic(a, "2", 1), harmonic(b, "2", 1));
        EXPECT_NE(harmonic(a, "2", 1), harmonic(raw, "2", 1));

        const std::string quiet = run_raw(user_divider(""));
        const std::vector<Cx> values = harmonic(quiet, "2", 1);
        ASSERT_EQ(values.size(), 2000u);
        for (Cx x : values)
            ASSERT_EQ(x, values[0]);
        EXPECT_NEAR(std::abs(values[0] - 0.75), 0.0, 1e-3);
        if (c.capq) {
            EXPECT_NEAR(std::abs(values[0] - 0.001 / Cx(0.001 + G, wc * C)), 0.0, 1e-9);
        }
    }
}
