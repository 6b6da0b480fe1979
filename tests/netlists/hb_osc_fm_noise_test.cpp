// The phase noise of free-running oscillators: the FM noise of the
// oscillation frequency (".pnfm") from its sensitivity to the circuit's noise
// sources, against the first-order theory of an LC oscillator.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kBoltzmann = 1.380658e-23, kCharge = 1.60217733e-19, kTwoPi = 6.283185307179586;
constexpr double kT = kBoltzmann * 298.15; // the default 25 C

// The oscillator of hb_osc_fm_noise*.net: a parallel tank (L, C, G = 1 mS)
// undamped by -1.1 mS and limited by two antiparallel diodes, whose current
// 2 Is sinh(v / (N Vt)) has the fundamental 4 Is I1(a) for v = A cos(wt),
// a = A / (N Vt). Its level balances the net negative conductance (0.1 mS
// with the 1 kOhm tank): g A = 4 Is I1(a).
// The tank shorts the harmonics (the third is 3e-5 of A), so the tank
// voltage is A cos(w0 t) with w0 = 1 / sqrt(L C).
double tank_amplitude(double net_conductance = 1e-4)
{
    const double Is = 1.7e-5, nVt = 20.0 * kT / kCharge;
    double low = 0.1, high = 3.0;
    for (int i = 0; i < 200; ++i) {
        double A = 0.5 * (low + high);
        (net_conductance * A > 4.0 * Is * std::cyl_bessel_i(1.0, A / nVt) ? low : high) = A;
    }
    return 0.5 * (low + high);
}

// First-order theory of the LC oscillator: a white current noise of density
// S at the tank shifts the phase by dq sin(w0 t) / (C A) per charge dq, so
// the phase walks with the density S <sin^2> / (C A)^2 of its rate and the
// phase noise density at offset W is S / (2 C^2 A^2 W^2) (rad^2/Hz, one
// sided, as the mixing phase noise ".pnmx" reports it too).
double phase_noise_db(double density, double amplitude, double offset)
{
    const double C = 25.330295910584444e-9, W = kTwoPi * offset;
    return 10.0 * std::log10(density / (2.0 * C * C * amplitude * amplitude * W * W));
}

const double kOffsets[] = {1e3, 1e4, 1e5};

// A run's FM phase noise at the tank (1.pnfm) at the three offsets against
// the theory for a white density at the tank node and a tank amplitude; a
// density of 0 is no noise, the -300 dB floor.
void expect_fm_noise(const char *netlist, double density, double amplitude)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots(netlist, &output);
    const TextPlot *own = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(own, nullptr) << netlist << output;
    int fm = column_index(*own, "1.pnfm");
    ASSERT_GE(fm, 0) << netlist;
    ASSERT_EQ(own->points.size(), 3u) << netlist;
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(own->points[k][(size_t)fm].real(),
                    density > 0 ? phase_noise_db(density, amplitude, kOffsets[k]) : -300.0, 1e-4)
            << netlist << " " << kOffsets[k];
}

} // namespace

// The tank resistor's thermal noise 4kT/R: the FM phase noise follows the
// theory and falls 20 dB per decade; near the carrier the mixing phase noise
// of the sideband analysis tells the same (the amplitude's share decays
// within the tank's bandwidth). Around the third harmonic the frequency
// noise is three times the fundamental's: 20 log10(3) dB more.
TEST(HbOscFmNoise, TankResistorNoiseGivesTheLeesonPhaseNoise)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_osc_fm_noise.net", &output);
    const TextPlot *hb = plot_containing(plots, "HB hb1"), *own = plot_containing(plots, "HB_NOISE"),
                   *third = plot_containing(plots, "nc3");
    ASSERT_NE(hb, nullptr) << output;
    ASSERT_NE(own, nullptr) << output;
    ASSERT_NE(third, nullptr) << output;
    const double A = tank_amplitude();
    ASSERT_GE(hb->points.size(), 2u);
    EXPECT_NEAR(std::abs(hb->points[1][(size_t)column_index(*hb, "1")]), A, 1e-6 * A);
    int fm = column_index(*own, "1.pnfm"), pm = column_index(*own, "1.pnmx");
    ASSERT_GE(fm, 0);
    ASSERT_GE(pm, 0);
    ASSERT_EQ(own->points.size(), 3u);
    ASSERT_EQ(third->points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const double expected = phase_noise_db(4.0 * kT / 1e3, A, kOffsets[k]);
        EXPECT_NEAR(own->points[k][(size_t)fm].real(), expected, 1e-4) << kOffsets[k];
        EXPECT_NEAR(own->points[k][(size_t)pm].real(), expected, 0.02) << kOffsets[k];
        EXPECT_NEAR(third->points[k][(size_t)column_index(*third, "1.pnfm")].real(), expected + 20.0 * std::log10(3.0),
                    1e-4)
            << kOffsets[k];
    }
}

// The tank's conductance as a one-port Y_Port (thermal noise 2kT (Y + Y^H)
// = 4kT G) and a saturated transistor's channel noise (8/3) k T gm with
// gm = 3 mS, twice the tank's: their densities add at the tank node.
TEST(HbOscFmNoise, NportAndTransistorNoiseAddToTheFrequencyNoise)
{
    const double density = 4.0 * kT * 1e-3 + 8.0 / 3.0 * kT * 3e-3;
    expect_fm_noise("hb_osc_fm_noise_sources.net", density, tank_amplitude());
}

// Without noise every density is below the floor: -300 dB. An oscillation
// that failed (IgnoreOscErrors) leaves zero records at every noise frequency.
TEST(HbOscFmNoise, NoiselessAndFailedOscillators)
{
    const struct {
        const char *netlist;
        double value;
    } cases[] = {{"hb_osc_fm_noiseless.net", -300.0}, {"hb_osc_fm_noise_failed.net", 0.0}};
    for (const auto &c : cases) {
        std::string output;
        std::vector<TextPlot> plots = run_plots(c.netlist, &output);
        const TextPlot *own = plot_containing(plots, "HB_NOISE");
        ASSERT_NE(own, nullptr) << c.netlist << output;
        ASSERT_EQ(own->points.size(), 3u) << c.netlist;
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_NEAR(own->points[k][0].real(), kOffsets[k], 1e-9 * kOffsets[k]) << c.netlist;
            for (const char *name : {"1.pnfm", "1.pnmx", "1.anmx"}) {
                int at = column_index(*own, name);
                ASSERT_GE(at, 0) << c.netlist << name;
                EXPECT_EQ(own->points[k][(size_t)at].real(), c.value) << c.netlist << name << kOffsets[k];
            }
        }
    }
}

// The tank's noise from other kinds: one-port Z_Port and S_Port of 1 kOhm at
// 25 C carry the resistor's 4kT/R; a source split into a voltage noise
// e = 2 nV/sqrt(Hz) behind the 1 kOhm resistor and a current noise
// i = 2 pA/sqrt(Hz) into the tank, correlated by c, gives (e/R + c i)^2:
// 16e-24 A^2/Hz for c = 1 (the voltage source's transfer has the sign of the
// current source's, as in the sideband noise), nothing for c = -1.
TEST(HbOscFmNoise, NportsAndCorrelatedSourcesAtTheTank)
{
    const struct {
        const char *netlist;
        double density; // 0: no noise, -300 dB
    } cases[] = {{"hb_osc_fm_noise_zport.net", 4.0 * kT / 1e3},
                 {"hb_osc_fm_noise_sport.net", 4.0 * kT / 1e3},
                 {"hb_osc_fm_noise_split_plus.net", 16e-24},
                 {"hb_osc_fm_noise_split_minus.net", 0.0}};
    for (const auto &c : cases)
        expect_fm_noise(c.netlist, c.density, tank_amplitude());
}

// The tank's 1 kOhm as the termination of a Port: with the port noise asked
// for (IncludePortNoise) its thermal noise 4kT/R is the resistor's, the
// phase noise the theory's, and the FM, mixing phase and AM noise are those
// of hb_osc_fm_noise.net with its resistor; without it, or with the port's
// own Noise off, the termination is noiseless as in every other noise
// output.
TEST(HbOscFmNoise, PortTerminationAtTheTank)
{
    std::string output;
    std::vector<TextPlot> port_plots = run_plots("hb_osc_fm_noise_port.net", &output);
    std::vector<TextPlot> resistor_plots = run_plots("hb_osc_fm_noise.net", &output);
    const TextPlot *port = plot_containing(port_plots, "HB_NOISE"), *resistor = plot_containing(resistor_plots, "HB_NOISE");
    ASSERT_NE(port, nullptr);
    ASSERT_NE(resistor, nullptr);
    ASSERT_EQ(port->points.size(), 3u);
    ASSERT_EQ(resistor->points.size(), 3u);
    for (const char *name : {"1.pnfm", "1.pnmx", "1.anmx"}) {
        const int a = column_index(*port, name), b = column_index(*resistor, name);
        ASSERT_GE(a, 0) << name;
        ASSERT_GE(b, 0) << name;
        for (size_t k = 0; k < 3; ++k)
            EXPECT_NEAR(port->points[k][(size_t)a].real(), resistor->points[k][(size_t)b].real(), 1e-6)
                << name << " " << kOffsets[k];
    }
    const struct {
        const char *netlist;
        double density; // 0: no noise, -300 dB
    } cases[] = {{"hb_osc_fm_noise_port.net", 4.0 * kT / 1e3},
                 {"hb_osc_fm_noise_port_unasked.net", 0.0},
                 {"hb_osc_fm_noise_port_quiet.net", 0.0}};
    for (const auto &c : cases)
        expect_fm_noise(c.netlist, c.density, tank_amplitude());
}

// A swept tank resistance moves the level (1.1 mS - 1/R against the diodes)
// and the tank's noise 4kT/R: the frequency's sensitivity is found again at
// every point of the sweep.
TEST(HbOscFmNoise, SweptTankResistance)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_osc_fm_noise_swept.net", &output);
    std::vector<const TextPlot *> noise;
    for (const TextPlot &plot : plots)
        if (plot.name.find("HB_NOISE") != std::string::npos)
            noise.push_back(&plot);
    ASSERT_EQ(noise.size(), 2u) << output;
    for (size_t p = 0; p < noise.size(); ++p) {
        const double R = 1000.0 + 125.0 * (double)p;
        int fm = column_index(*noise[p], "1.pnfm");
        ASSERT_GE(fm, 0);
        ASSERT_EQ(noise[p]->points.size(), 1u);
        const double expected = phase_noise_db(4.0 * kT / R, tank_amplitude(1.1e-3 - 1.0 / R), 1e4);
        EXPECT_NEAR(noise[p]->points[0][(size_t)fm].real(), expected, 1e-4) << R;
    }
}

// A diode's shot noise 2 q |I(t)| is the only noise. Held 10 V in reverse,
// below -10 n Vt its current continues the exponential linearly:
// I = -Is (1 - e^-10) + G (v + 10 n Vt), G = Is e^-10 / (n Vt), with
// v = A cos(w0 t) - 10. Against the sensitivity sin(w0 t) the density counts
// through 2 <|I(t)| sin^2(w0 t)>, where the cos(w0 t) part of |I| averages
// out: the theory holds with the white density 2 q |I| at v = -10. The
// diode's G loads the tank and lowers the net negative conductance.
TEST(HbOscFmNoise, DiodeShotNoiseGivesTheLeesonPhaseNoise)
{
    const double Is = 1e-6, nVt = kT / kCharge, tail = std::exp(-10.0);
    const double I = Is * (1.0 - tail) + Is * tail / nVt * (10.0 - 10.0 * nVt);
    const double density = 2.0 * kCharge * I, A = tank_amplitude(1e-4 - Is * tail / nVt);
    expect_fm_noise("hb_osc_fm_noise_diode.net", density, A);
}

// A saturated JFET's channel noise (8/3) k T gm, gm = 2 Beta (Vgs - Vto) =
// 1.5 mS, is the only noise: with Lambda = 0 and no capacitances it neither
// loads the tank nor varies over the period (Vds = 3 V +- A stays above
// Vgs - Vto = 0.75 V).
TEST(HbOscFmNoise, JfetChannelNoiseGivesTheLeesonPhaseNoise)
{
    expect_fm_noise("hb_osc_fm_noise_jfet.net", 8.0 / 3.0 * kT * 2.0 * 1e-3 * 0.75, tank_amplitude());
}

// A bipolar transistor's shot noise, base grounded and emitter current held
// at Ie = 1 mA: with vbe set by Ie = 0 the collector's noise current is
// (i_c - beta i_b) / (beta + 1), density 2q (Ic + beta^2 Ib) / (beta + 1)^2
// = 2q Ic / (beta + 1) = 2q Ie beta / (beta + 1)^2 (Ic = beta Ib, beta = Bf =
// 100; no Early effect, so the collector swing changes nothing).
TEST(HbOscFmNoise, BipolarShotNoiseGivesTheLeesonPhaseNoise)
{
    const double beta = 100.0;
    expect_fm_noise("hb_osc_fm_noise_bjt.net", 2.0 * kCharge * 1e-3 * beta / ((beta + 1) * (beta + 1)),
                    tank_amplitude());
}

// A linear amplifier as the oscillator's gain (input on the port's side,
// output on the tank, both at R = 1 kOhm, S11 = S22 = 0): its branch
// equations (V_k - R I_k) / (2 sqrt R) = S21 a1 [k = 2] + d_k with
// a1 = (V1 + R I1) / (2 sqrt R) put the noise waves d_k into the node as the
// currents 2 d2 / sqrt R and, through I1 and then a1, 2 (1 - S21) d1 / sqrt R.
// With the waves' correlation N (k T0 |S21|^2 (F - 1) at the output for a
// noise figure; M C M^H for two-port data, M = [[S11, 1], [S21, 0]] and C the
// input waves of Tmin, Rn and Sopt) the tank sees c N c^H, c = 2 (1 - S21,
// 1) / sqrt R, and the theory holds with that density.
TEST(HbOscFmNoise, AmplifierInTheLoopGivesTheLeesonPhaseNoise)
{
    using cplx = std::complex<double>;
    const double R = 1e3, S21 = 1.55, kT0 = kBoltzmann * 290.0;
    const cplx c[2] = {2.0 * (1.0 - S21) / std::sqrt(R), 2.0 / std::sqrt(R)};
    auto density = [&](const cplx (&N)[2][2]) {
        cplx sum = 0.0;
        for (int k = 0; k < 2; ++k)
            for (int l = 0; l < 2; ++l)
                sum += c[k] * N[k][l] * std::conj(c[l]);
        return sum.real();
    };
    const cplx figure[2][2] = {{0.0, 0.0}, {0.0, S21 * S21 * kT0 * (std::pow(10.0, 0.3) - 1.0)}};
    const cplx G(0.2, 0.1);
    const double t_min = (std::pow(10.0, 0.1) - 1.0) * 290.0, t = 1160.0 * 200.0 / (std::norm(1.0 + G) * R);
    const cplx C[2][2] = {{kBoltzmann * (t_min + t * std::norm(G)), -kBoltzmann * t * G},
                          {-kBoltzmann * t * std::conj(G), kBoltzmann * (t - t_min)}};
    // M C M^H with S11 = 0: [[C22, C21 S21], [S21 C12, S21^2 C11]].
    const cplx two_port[2][2] = {{C[1][1], C[1][0] * S21}, {S21 * C[0][1], S21 * S21 * C[0][0]}};
    expect_fm_noise("hb_osc_fm_noise_amplifier.net", density(figure), tank_amplitude());
    expect_fm_noise("hb_osc_fm_noise_amplifier2.net", density(two_port), tank_amplitude());
}

namespace {

// The oscillator tuned by a varactor (reverse-biased junction, 100 pF at
// 0 V) coupled to the tank through 1 nF; its bias node nv is fed through a
// 1 H choke (which keeps the feed's noise near the carrier off the tank)
// from node nm. `feed` sets nm. Narrowband FM theory for a baseband current
// noise of density S at nm: the frequency moves by K i (K = df/dI of a DC
// current injected at nm), so L(fm) = K^2 S / (2 fm^2).
std::string tuned_oscillator(const std::string &feed, double injected)
{
    return "model dlim Diode Is=1.7e-5 N=20\nmodel dv Diode Is=1e-15 Cjo=100p Vj=0.7 M=0.5\n"
           "L:l1 1 0 L=1u\nC:c1 1 0 C=25.330295910584444n\nR:r1 1 0 R=1k Noise=no\nOscPort:o1 1 2 V=1.0\n"
           "R:rneg 2 0 R=-909.0909090909091 Noise=no\ndlim:d1 2 0 Noise=no\ndlim:d2 0 2 Noise=no\n"
           "C:cc 1 nv C=1n\ndv:dvar 0 nv Noise=no\nL:lch nv nm L=1\n" +
           feed + "I_Source:iinj 0 nm Idc=" + std::to_string(injected) +
           "\nSweepPlan:nplan Start=1e3 Stop=1e5 Dec=1\nOptions:opt ASCII_Rawfile=yes\n"
           "HB:hb1 Freq=1e6 Order=7 OscPortName=\"yes\" NoiseNode=\"1\" PhaseNoise=yes NoiseFreqPlan=\"nplan\"\n";
}

struct TunedRun {
    double frequency = 0, nm = 0;
    std::vector<double> fm;
};

TunedRun run_tuned(const std::string &feed, double injected)
{
    NetlistRun run;
    run_netlist_text(tuned_oscillator(feed, injected), "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    TunedRun r;
    const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *own = plot_containing(plots, "HB_NOISE");
    EXPECT_NE(own, nullptr) << run.out;
    if (!own || plots.empty())
        return r;
    const int fm = column_index(*own, "1.pnfm"), freq = column_index(plots[0], "freq"),
              nm = column_index(plots[0], "nm");
    EXPECT_GE(fm, 0);
    EXPECT_GE(freq, 0);
    EXPECT_GE(nm, 0);
    if (fm < 0 || freq < 0 || nm < 0 || plots[0].points.size() < 2)
        return r;
    r.frequency = plots[0].points[1][(size_t)freq].real();
    r.nm = plots[0].points[0][(size_t)nm].real();
    for (const auto &point : own->points)
        r.fm.push_back(point[(size_t)fm].real());
    return r;
}

// The varactor's feed is the only noise: a 1 kOhm resistor from 5 V
// (thermal 4kT/R, white) or a forward diode at nm fed from 1.6 V through a
// noiseless 1 kOhm (shot 2qI), plus its flicker Kf I^Af / f. Each gives the
// narrowband FM phase noise of its baseband density through the frequency's
// DC sensitivity, the same for a white source and for shot noise of the
// same density (baseband noise has one sideband).
// A feed whose value or noise is written in freq counts at the offset
// itself, weighted by w = 1 / (1 + f/100 kHz): 1 at 0 Hz, where it sets
// the bias of the plain feed, and small at the carrier's harmonics (taken at
// one frequency for all, the feeds counted their value at the carrier,
// 1/11 of it). The resistor of 1 kOhm / w gives 4kT w/(1 kOhm). An
// inductor of L = 0 and R = 1 kOhm w as the feed puts its series noise
// voltage 4kT R(f) behind the 1 kOhm that the frequency's sensitivity (at
// the DC bias) sees: 4kT R(f)/(1 kOhm)^2, the same. A noise current
// 10 pA w into nm, and a noise voltage 10 nV w behind the noiseless feed,
// drive 10 pA w into nm.
TEST(HbOscFmNoise, BasebandNoiseAtATuningNodeGivesTheNarrowbandFmNoise)
{
    const double step = 1e-6;
    auto w = [](double f) { return 1 / (1 + f / 1e5); };
    struct Case {
        const char *name;
        std::string feed;
        std::function<double(double f, double I)> density; // I: a diode's current
    } cases[] = {
        {"resistor", "R:rb nm nt R=1k\nV_Source:vt nt 0 Vdc=5\n", [](double, double) { return 4 * kT / 1000; }},
        {"shot", "model dn Diode Is=1e-14 N=1\nR:rb nm nt R=1k Noise=no\ndn:dsh nm 0\nV_Source:vt nt 0 Vdc=1.6\n",
         [](double, double I) { return 2 * kCharge * I; }},
        {"flicker",
         "model dn Diode Is=1e-14 N=1 Kf=1e-12 Af=1\nR:rb nm nt R=1k Noise=no\ndn:dsh nm 0\n"
         "V_Source:vt nt 0 Vdc=1.6\n",
         [](double f, double I) { return 2 * kCharge * I + 1e-12 * I / f; }},
        {"resistor in freq", "R:rb nm nt R=1000*(1+freq/1e5)\nV_Source:vt nt 0 Vdc=5\n",
         [&](double f, double) { return 4 * kT * w(f) / 1000; }},
        {"inductor in freq", "L:rb nm nt L=0 R=1000/(1+freq/1e5)\nV_Source:vt nt 0 Vdc=5\n",
         [&](double f, double) { return 4 * kT * w(f) / 1000; }},
        {"current noise in freq",
         "R:rb nm nt R=1k Noise=no\nV_Source:vt nt 0 Vdc=5\nI_Source:in 0 nm I_Noise=1e-11/(1+freq/1e5)\n",
         [&](double f, double) { return std::pow(1e-11 * w(f), 2); }},
        {"voltage noise in freq", "R:rb nm nt R=1k Noise=no\nV_Source:vt nt 0 Vdc=5 V_Noise=1e-8/(1+freq/1e5)\n",
         [&](double f, double) { return std::pow(1e-11 * w(f), 2); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const TunedRun low = run_tuned(c.feed, -step), mid = run_tuned(c.feed, 0.0), high = run_tuned(c.feed, step);
        ASSERT_EQ(mid.fm.size(), 3u);
        const double K = (high.frequency - low.frequency) / (2 * step);
        ASSERT_GT(std::fabs(K), 1e3);
        const double I = (1.6 - mid.nm) / 1000;
        for (size_t k = 0; k < 3; ++k) {
            const double f = kOffsets[k];
            EXPECT_NEAR(mid.fm[k], 10 * std::log10(K * K * c.density(f, I) / (2 * f * f)), 0.05) << f;
        }
    }
}

} // namespace

// The sideband noise of the oscillator (PhaseNoise 2) and its integral over
// a band around the carrier (PhaseNoise 4). A white current noise S at the
// tank splits equally into a phase and an amplitude part. The phase walks
// (density S / (2 C^2 A^2 W^2), as above); the amplitude relaxes at the
// rate g = F'(A) / (2 C) of the averaged level equation C dA/dt = -F(A)/2,
// F(A) = 4 Is I1(A / N Vt) - 0.1 mS A, so its density is
// S / (2 C^2 A^2 (W^2 + g^2)). Either puts A^2/4 of its density (the half
// amplitudes of the circuit's spectra) on each sideband:
// |v_sb|^2 = S / (8 C^2) (1 / W^2 + 1 / (W^2 + g^2)), whatever the level.
// The band's value is the trapezoid of these densities over the offsets
// mirrored around the carrier (the lower sideband below it), its square root
// being the rms noise in the band: worked here on the closed form.
TEST(HbOscFmNoise, SidebandAndBandNoiseOfTheOscillator)
{
    const double Is = 1.7e-5, nVt = 20.0 * kT / kCharge, C = 25.330295910584444e-9, S = 4.0 * kT / 1e3;
    const double A = tank_amplitude(), a = A / nVt;
    const double slope = -1e-4 + 4.0 * Is / nVt * 0.5 * (std::cyl_bessel_i(0.0, a) + std::cyl_bessel_i(2.0, a));
    const double g = slope / (2.0 * C);
    ASSERT_GT(g, 0.0);
    auto sideband = [&](double f) {
        const double W = kTwoPi * f;
        return S / (8.0 * C * C) * (1.0 / (W * W) + 1.0 / (W * W + g * g));
    };
    std::string output;
    std::vector<TextPlot> plots = run_plots("hb_osc_band_noise.net", &output);
    const TextPlot *two = plot_containing(plots, "pn2"), *four = plot_containing(plots, "pn4"),
                   *hb = plot_containing(plots, "HB hb1");
    ASSERT_NE(two, nullptr) << output;
    ASSERT_NE(four, nullptr) << output;
    ASSERT_NE(hb, nullptr) << output;
    const int at2 = column_index(*two, "1.noise"), at4 = column_index(*four, "1.noise");
    ASSERT_GE(at2, 0);
    ASSERT_GE(at4, 0);
    // Offsets -20 ... -1 kHz and 1 ... 20 kHz: the lower sideband of each
    // offset at its negative, the upper at its positive. The tank's slight
    // asymmetry moves the two apart in opposite directions; their mean power
    // is the closed form's to second order in f / f0 (1e-4 at 20 kHz).
    ASSERT_EQ(two->points.size(), 40u);
    std::vector<double> x, y2;
    for (size_t k = 0; k < 20; ++k) {
        const double f = 1e3 * (double)(k + 1);
        const double lower = two->points[19 - k][(size_t)at2].real(), upper = two->points[20 + k][(size_t)at2].real();
        EXPECT_NEAR(two->points[19 - k][0].real(), -f, 1e-6 * f);
        EXPECT_NEAR(two->points[20 + k][0].real(), f, 1e-6 * f);
        EXPECT_NEAR(0.5 * (lower * lower + upper * upper), sideband(f), 2e-4 * sideband(f)) << f;
    }
    for (int k = -20; k <= 20; ++k)
        if (k != 0) {
            x.push_back(1e3 * k);
            y2.push_back(sideband(1e3 * std::abs(k)));
        }
    double P = 0.0;
    for (size_t j = 0; j + 1 < x.size(); ++j)
        P += (x[j + 1] - x[j]) * (y2[j] + y2[j + 1]) / 2.0;
    // One point at the carrier: the oscillation frequency of the run.
    ASSERT_EQ(four->points.size(), 1u);
    ASSERT_GE(hb->points.size(), 2u);
    const double f0 = hb->points[1][(size_t)column_index(*hb, "freq")].real();
    EXPECT_NEAR(four->points[0][0].real(), f0, 1e-9 * f0);
    EXPECT_NEAR(four->points[0][(size_t)at4].real(), std::sqrt(P), 1e-4 * std::sqrt(P));
}

// A band of no width holds no noise: 0 V, said without a warning (it was
// 0/0, written as -1e300 with a warning that the value is not finite).
TEST(HbOscFmNoise, BandOfNoWidthHoldsNoNoise)
{
    std::string netlist = slurp(std::string(ZV_TEST_DATA_DIR) + "/hb_osc_band_noise.net");
    const size_t at = netlist.find("BandwidthForNoise=4e4");
    ASSERT_NE(at, std::string::npos);
    netlist.replace(at, 21, "BandwidthForNoise=0");
    NetlistRun run;
    run_netlist_text(netlist, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("not finite"), std::string::npos) << run.out;
    const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *four = plot_containing(plots, "pn4");
    ASSERT_NE(four, nullptr) << run.out;
    ASSERT_EQ(four->points.size(), 1u);
    EXPECT_EQ(four->points[0][(size_t)column_index(*four, "1.noise")].real(), 0.0);
}
