// Whole runs of the system mixer between matched 50 Ohm terminations: its
// DC conversion at LO drives of either sign and none, its leakages in AC,
// the conversion of a frequency plan, and in harmonic balance the sidebands
// of double- and single-sideband conversion, LO starvation and compression
// against the closed forms worked in each test.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include <fstream>
#include <unistd.h>

#include "hb_run.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

const double kRoot50 = std::sqrt(50.0);

// The named columns of the first point of a binary AC rawfile.
std::map<std::string, Cx> ac_point(const char *netlist)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    EXPECT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    std::map<std::string, Cx> point;
    if (points.empty())
        return point;
    for (size_t i = 0; i < names.size(); ++i)
        point[names[i]] = points[0][i];
    return point;
}

// With a matched IF load V(if) = sqrt 50 b2, and the IF wave is the
// conversion sqrt 2 K a1 a3 n(P) with P = 2 a3^2: K a1 sign(a3) once the LO
// power is far above Pmin (1e-13 W). a1 = 1/(2 sqrt 50) gives K/2 sign(a3);
// without an LO (a3 = 0) nothing converts.
TEST(MixerDc, ConversionFollowsTheSignOfTheLoWave)
{
    std::map<std::string, double> p = dc_point("mixer_dc_drives.net");
    const double a3 = 1 / kRoot50, exact = 1.5 * std::sqrt(2.0) * a3 / std::sqrt(2 * a3 * a3 + 1e-13);
    EXPECT_NEAR(p["if1"], exact, 1e-12);
    EXPECT_NEAR(p["if2"], -exact, 1e-12);
    EXPECT_EQ(p["if3"], 0.0);
    // The ports are matched: half of each source at its node.
    for (const char *node : {"rf1", "rf2", "rf3"})
        EXPECT_NEAR(p[node], 0.5, 1e-12) << node;
    EXPECT_NEAR(p["lo1"], 1.0, 1e-12);
    EXPECT_NEAR(p["lo2"], -1.0, 1e-12);
}

// Without LO drive the leakages alone act: V(rf) = sqrt 50 (a1 + S13 a3),
// V(if) = sqrt 50 (S21 a1 + S23 a3) with a1 = a3 = 1/(2 sqrt 50).
TEST(MixerAc, LeakagesActWithoutLoDrive)
{
    std::map<std::string, Cx> p = ac_point("mixer_ac_leakage.net");
    EXPECT_NEAR(std::abs(p["rf"] - (0.5 + 0.5 * std::pow(10.0, -6.0 / 20))), 0.0, 1e-9) << p["rf"];
    EXPECT_NEAR(std::abs(p["ifo"] - 0.5 * Cx(0.1 + 0.01, 0.01)), 0.0, 1e-9) << p["ifo"];
    EXPECT_NEAR(std::abs(p["lo"] - 0.5), 0.0, 1e-12);
}

// Under frequency conversion the IF wave is G a1 with G = conj(ConvGain) at
// the negative IF frequency; the rawfile gives the IF's positive-frequency
// phasor, the conjugate of the solved one: conj(conj(G) a1) sqrt 50 = G/2.
TEST(MixerAc, FrequencyPlanConvertsByConvGain)
{
    std::map<std::string, Cx> p = ac_point("mixer_ac_conversion.net");
    EXPECT_NEAR(std::abs(p["rf"] - 0.5), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(p["ifo"] - Cx(1.5, 2.0)), 0.0, 1e-12) << p["ifo"];
}

// A mixer two of whose terminals are one node is left out with a warning; a
// compression combination the mixer does not support ends the run with
// errors, naming the instance.
TEST(MixerNetlists, ShortedMixerAndRefusedCompression)
{
    NetlistRun run;
    run_netlist_text("V_Source:vr s 0 Vdc=1\nR:rs s rf R=50\nR:rl lo 0 R=50\nR:ri ifo 0 R=50\n"
                     "Mixer:MX2 rf ifo ifo ConvGain=3\nDC:dc1\n",
                     "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("   Sytem simulator Mixer MX2 is shorted.\n"), std::string::npos) << run.out;
    NetlistRun refused;
    run_netlist_text("V_Source:vr s 0 Vdc=1\nR:rs s rf R=50\nR:rl lo 0 R=50\nR:ri ifo 0 R=50\n"
                     "Mixer:MX1 rf ifo lo ConvGain=3 SOI=20\nDC:dc1\n",
                     "-N", refused);
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.out.find("The parameter `TOI' must be specified with `SOI' in instance `MX1'."),
              std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("Simulation finished with errors."), std::string::npos) << refused.out;
}

// A harmonic-balance run of a mixer between matched terminations with an RF
// tone of 0.1 V at 1 MHz and an LO of 2 V at 10 MHz, both behind 50 Ohm
// (input wave B = 0.1/(2 sqrt 50), LO wave A = 1/sqrt 50): the phasor of the
// IF node at each mixing product (m1, m2) of the two fundamentals.
std::map<std::pair<int, int>, Cx> hb_if_phasors(const std::string &mixer_parameters, std::string *output = nullptr,
                                                const std::string &before = "")
{
    NetlistRun run;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\n" + before +
                     "V_Source:vr s 0 V[1,0]=0.1\nR:rs s rf R=50\n"
                     "V_Source:vl l 0 V[0,1]=2\nR:rl l lo R=50\n"
                     "Mixer:MX1 rf ifo lo ConvGain=complex(3,4) " +
                         mixer_parameters +
                         "\nR:ri ifo 0 R=50\n"
                         "HB:hb1 Freq[1]=1e6 Freq[2]=10e6 Order[1]=3 Order[2]=3 MaxOrder=4\n",
                     "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    if (output)
        *output = run.out;
    return two_tone_phasors(run.file("out.raw"), "ifo", run.out);
}

// With P = A^2 and a3 n = cos(w_LO t) the IF wave of a linear conversion
// holds, at f_RF + f_LO (1, 1) and |f_RF - f_LO| (-1, 1), W K B times:
// double sideband 1 at both, SideBand = +-1 the one sideband at 1 and the
// image at -10^(-ImageRej/20), W = ConvGain/|ConvGain| the phase of the gain
// (K B sqrt 50 W = ConvGain 0.05). Below PminLO (20 dBm = 0.1 W; P =
// 0.02 W) the LO wave is normalised by sqrt(P + Pmin): the output falls by
// sqrt(0.02/0.12). No other mixing product carries anything.
TEST(MixerHarmonicBalance, SidebandsOfTheLinearConversion)
{
    const Cx G(3, 4), full = 0.05 * G;
    struct Case {
        const char *parameters;
        Cx upper, lower;
    } cases[] = {
        {"", full, full},
        {"SideBand=1 ImageRej=20", full, -0.1 * full},
        {"SideBand=-1 ImageRej=20", -0.1 * full, full},
        {"SideBand=1", full, 0.0},
        {"PminLO=20", std::sqrt(0.02 / 0.12) * full, std::sqrt(0.02 / 0.12) * full},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters);
        std::map<std::pair<int, int>, Cx> p = hb_if_phasors(c.parameters);
        EXPECT_NEAR(std::abs(p[{1, 1}] - c.upper), 0.0, 1e-9) << p[{1, 1}];
        EXPECT_NEAR(std::abs(p[{-1, 1}] - c.lower), 0.0, 1e-9) << p[{-1, 1}];
        for (const auto &[mix, phasor] : p) {
            if (mix != std::make_pair(1, 1) && mix != std::make_pair(-1, 1)) {
                EXPECT_NEAR(std::abs(phasor), 0.0, 1e-12) << mix.first << "," << mix.second;
            }
        }
    }
}

// TOI = 10 dBm at the output with K = 5: y = K x + c3 x^3, c3 = -(4/3) K^3
// / (2 W(10 dBm)), below its turn at sqrt(K/(3|c3|)) = 0.0141 for the RF
// wave B = 0.00707. The cubic's describing function K + (3/4) c3 B^2 sets
// both first sidebands, its third harmonic c3 B^3/4 the products
// 3 f_RF +- f_LO.
TEST(MixerHarmonicBalance, ThirdOrderInterceptCompressesTheConversion)
{
    const double K = 5, B = 0.1 / (2 * kRoot50), c3 = -4.0 / 3 * K * K * K / (2 * 0.01);
    const Cx W = Cx(3, 4) / 5.0;
    std::map<std::pair<int, int>, Cx> p = hb_if_phasors("TOI=10");
    const Cx first = kRoot50 * W * (K * B + 0.75 * c3 * B * B * B), third = kRoot50 * W * (c3 * B * B * B / 4);
    for (int side : {1, -1}) {
        EXPECT_NEAR(std::abs(p[{side, 1}] - first), 0.0, 1e-9 * std::abs(first)) << side;
        EXPECT_NEAR(std::abs(p[{3 * side, 1}] - third), 0.0, 1e-6 * std::abs(third)) << side;
    }
}

// The small-signal pass around an LO of 2 V at 10 MHz: a tone vs on the RF
// source at 1 MHz (input wave vs/(2 sqrt 50)) converts by the linearised
// conversion: G vs/2 at 11 MHz and G conj(vs)/2 at 9 MHz for double
// sideband; SideBand = 1 with ImageRej = 20 leaves -0.1 of it at 9 MHz.
TEST(MixerHarmonicBalance, SmallSignalConversionAtEachSideband)
{
    const Cx G(3, 4), vs(1e-3, 2e-3);
    for (const char *sideband : {"", "SideBand=1 ImageRej=20"}) {
        SCOPED_TRACE(sideband);
        NetlistRun run;
        run_netlist_text(std::string("Options:opt0 ASCII_Rawfile=yes\nvs = complex(1e-3, 2e-3)\n"
                                     "V_Source:vr s 0 V_USB[0]=vs\nR:rs s rf R=50\n"
                                     "V_Source:vl l 0 V[1]=2\nR:rl l lo R=50\n"
                                     "Mixer:MX1 rf ifo lo ConvGain=complex(3,4) ") +
                             sideband +
                             "\nR:ri ifo 0 R=50\nHB:hb1 Freq=10e6 Order=3 SS_Freq=1e6\n",
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_EQ(plots.size(), 2u) << run.out;
        const TextPlot &plot = plots[1];
        const int freq = column_index(plot, "freq"), out = column_index(plot, "ifo");
        const double image = std::string(sideband).empty() ? 1.0 : -0.1;
        int seen = 0;
        for (const auto &p : plot.points) {
            const double f = p[(size_t)freq].real();
            const Cx v = p[(size_t)out];
            if (std::fabs(f - 11e6) < 1) {
                EXPECT_NEAR(std::abs(v - G * vs / 2.0), 0.0, 1e-12) << v;
                ++seen;
            } else if (std::fabs(f - 9e6) < 1) {
                EXPECT_NEAR(std::abs(v - image * G * std::conj(vs) / 2.0), 0.0, 1e-12) << v;
                ++seen;
            } else
                EXPECT_NEAR(std::abs(v), 0.0, 1e-15) << f;
        }
        EXPECT_EQ(seen, 2);
    }
}

constexpr double kBoltzmann = 1.380658e-23, kT0 = 290;

// At 290 K between 50 Ohm resistors a matched IF node sees the source
// resistor's noise through S21 (e^2/4 |S21|^2, e^2 = 4kT 50), the load's
// (4kT/50 into 25 Ohm) and 50 times the mixer's IF noise wave: k T0 (F - 1)
// |S21|^2 for NF alone, which without a leakage (S21 = 0) is none; for
// two-port data |S21|^2 C11 = k (Tmin + t |Sopt|^2), t = 4 T0 Rn/(50 |1 +
// Sopt|^2). Rn below the bound R0 (Fmin - 1) |1 + Sopt|^2/4 draws both
// warnings, and the RF row's negative emerging wave is set to 0.
TEST(MixerNoise, NoiseFigureAndTwoPortDataInLinearNoise)
{
    NetlistRun run;
    run_netlist("mixer_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const double fk = 4 * kBoltzmann * kT0, source = 0.25 * fk * 50, load = 625 * fk / 50;
    const double figure = 50 * kBoltzmann * kT0 * (std::pow(10.0, 0.3) - 1);
    const double t_min = (std::pow(10.0, 0.1) - 1) * 290;
    auto two_port = [&](double rn) { return 50 * kBoltzmann * (t_min + 1160 * rn / (1.44 * 50) * 0.04); };
    EXPECT_NEAR(noise_at(run, "if1"), std::sqrt(source + load + figure), 1e-6 * std::sqrt(figure));
    EXPECT_NEAR(noise_at(run, "if2"), std::sqrt(load), 1e-6 * std::sqrt(load));
    EXPECT_NEAR(noise_at(run, "if3"), std::sqrt(source + load + two_port(20)), 1e-6 * std::sqrt(load));
    EXPECT_NEAR(noise_at(run, "if4"), std::sqrt(source + load + two_port(1)), 1e-6 * std::sqrt(load));
    EXPECT_NE(run.out.find("    Nonphysical noise data in Mixer `m4'.\n    When NFmin is used, set Rn >= 4.661 to "
                           "avoid negative noise sources.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("    Negative noise source in Mixer `m4' set to zero.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Mixer `m3'"), std::string::npos) << run.out;
}

// Under frequency conversion the IF noise wave is |ConvGain|^2 k T0 (F - 1),
// and the source resistor's noise reaches the IF through ConvGain.
TEST(MixerNoise, FrequencyPlanNoiseUsesConvGain)
{
    NetlistRun run;
    run_netlist("mixer_noise_conversion.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const double fk = 4 * kBoltzmann * kT0, total = 25 * 0.25 * fk * 50 + 625 * fk / 50 +
                                                     50 * 25 * kBoltzmann * kT0 * (std::pow(10.0, 0.3) - 1);
    EXPECT_NEAR(noise_at(run, "ifo"), std::sqrt(total), 1e-6 * std::sqrt(total));
}

// Transient: each matched port holds V = sqrt 50 a, so a1 = V(rf)/sqrt 50
// and a3 = V(lo)/sqrt 50. Once the LO power (the mean of 2 a3^2 over the
// 1 us window) has settled at A^2, the double-sideband IF wave is
// 2 |ConvGain| a1 a3/A: the RF wave times the unit LO wave, point by point.
TEST(MixerTransient, DoubleSidebandMultipliesByTheUnitLoWave)
{
    NetlistRun run;
    run_netlist("mixer_tran_dsb.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    const TextPlot &plot = plots[0];
    const int time = column_index(plot, "time"), rf = column_index(plot, "rf"), lo = column_index(plot, "lo"),
              out = column_index(plot, "ifo");
    ASSERT_GE(out, 0);
    const double A = 1 / kRoot50;
    int settled = 0;
    for (const auto &p : plot.points) {
        if (p[(size_t)time].real() < 1.05e-6)
            continue;
        const double a1 = p[(size_t)rf].real() / kRoot50, a3 = p[(size_t)lo].real() / kRoot50;
        EXPECT_NEAR(p[(size_t)out].real(), kRoot50 * 2 * 3 * a1 * a3 / A, 1e-6) << p[(size_t)time].real();
        ++settled;
    }
    EXPECT_GT(settled, 300);
}

// A complex reference impedance at the RF or IF port, and a single-sideband
// conversion, have no transient model: the run ends before its first point
// with the message naming the instance.
TEST(MixerTransient, ComplexReferenceImpedanceIsRefused)
{
    NetlistRun ssb;
    run_netlist_text("V_Source:vr s 0 V_Tran=damped_sin(time, 0, 0.1, 1e6, 0, 0)\nR:rs s rf R=50\n"
                     "R:rl lo 0 R=50\nR:ri ifo 0 R=50\nMixer:MX1 rf ifo lo ConvGain=3 SideBand=1\n"
                     "Tran:t1 StopTime=1e-6 MaxTimeStep=5e-9\n",
                     "-N", ssb);
    EXPECT_NE(ssb.status, 0);
    EXPECT_NE(ssb.out.find("    The single-sideband Mixer `MX1' has no transient model; use SideBand=0 for "
                           "transient analysis.\n"),
              std::string::npos)
        << ssb.out;
    for (const char *z : {"Z1=complex(50,5)", "Z2=complex(50,-5)"}) {
        NetlistRun run;
        run_netlist_text(std::string("V_Source:vr s 0 V_Tran=damped_sin(time, 0, 0.1, 1e6, 0, 0)\nR:rs s rf R=50\n"
                                     "R:rl lo 0 R=50\nR:ri ifo 0 R=50\nMixer:MX1 rf ifo lo ConvGain=3 ") +
                             z + "\nTran:t1 StopTime=1e-6 MaxTimeStep=5e-9\n",
                         "-N", run);
        EXPECT_NE(run.status, 0) << z;
        EXPECT_NE(run.out.find("    The value of `Z0' in `MX1' must be real and frequency independent\n    for "
                               "transient analysis.\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("Simulation finished.\n"), std::string::npos) << run.out;
    }
    // Both at once: the sideband's refusal comes first, and it is the one
    // said (the reporter shows a stage's first error alone); the run still
    // ends before its first point.
    NetlistRun both;
    run_netlist_text("V_Source:vr s 0 V_Tran=damped_sin(time, 0, 0.1, 1e6, 0, 0)\nR:rs s rf R=50\n"
                     "R:rl lo 0 R=50\nR:ri ifo 0 R=50\nMixer:MX1 rf ifo lo ConvGain=3 SideBand=1 Z2=complex(50,-5)\n"
                     "Tran:t1 StopTime=1e-6 MaxTimeStep=5e-9\n",
                     "-N", both);
    EXPECT_NE(both.status, 0);
    EXPECT_NE(both.out.find("    The single-sideband Mixer `MX1' has no transient model"), std::string::npos)
        << both.out;
    EXPECT_EQ(both.out.find("    The value of `Z0' in `MX1'"), std::string::npos) << both.out;
    EXPECT_EQ(both.out.find("Simulation finished.\n"), std::string::npos) << both.out;
}

// A gain-compression data file written into a folder of its own; its path.
struct GainFile {
    std::string folder = make_scratch_dir("mixer_gcomp_");
    std::string path;
    explicit GainFile(const std::string &text) : path(folder + "/gc" + std::to_string(getpid()) + ".s2d")
    {
        std::ofstream(path) << text;
    }
    ~GainFile() { std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string reference() const { return "GainCompFile=read_data(\"file\", \"" + path + "\", \"s2d\")"; }
};

// From a file: a GCOMP1 block (IP3 = 10 dBm) is the TOI of the compression
// test above, phasor for phasor; a GCOMP7 table of constant gain 10^(-6/20)
// and phase 30 degrees over the drive's whole range interpolates to that
// complex gain: its in-phase part through W, its quadrature part through
// j W, 0.05 ConvGain 10^(-6/20) e^(j pi/6) at both first sidebands; two
// blocks are refused as redundant.
TEST(MixerHarmonicBalance, GainCompressionFromADataFile)
{
    const double K = 5, B = 0.1 / (2 * kRoot50), c3 = -4.0 / 3 * K * K * K / (2 * 0.01);
    const Cx W = Cx(3, 4) / 5.0, first = kRoot50 * W * (K * B + 0.75 * c3 * B * B * B);
    {
        GainFile file("BEGIN GCOMP1\n# GHz S MA R 50\n% F\n1\n% IP3\n10\nEND\n");
        std::map<std::pair<int, int>, Cx> p = hb_if_phasors(file.reference());
        EXPECT_NEAR(std::abs(p[{1, 1}] - first), 0.0, 1e-9 * std::abs(first));
    }
    {
        GainFile file("BEGIN GCOMP7\n# GHz S MA DBM R 50\n% F\n1\n% PIN n21x n21y\n-250 0.501187233627272 30\n"
                      "50 0.501187233627272 30\nEND\n");
        std::map<std::pair<int, int>, Cx> p = hb_if_phasors(file.reference());
        const Cx expected = 0.05 * Cx(3, 4) * 0.501187233627272 * std::polar(1.0, M_PI / 6);
        for (int side : {1, -1})
            EXPECT_NEAR(std::abs(p[{side, 1}] - expected), 0.0, 1e-9) << side << " " << p[{side, 1}];
    }
    {
        GainFile file("BEGIN GCOMP1\n# GHz S MA R 50\n% F\n1\n% IP3\n10\nEND\n"
                      "BEGIN GCOMP2\n# GHz S MA R 50\n% F\n1\n% 1DBC\n0\nEND\n");
        NetlistRun run;
        run_netlist_text("V_Source:vr s 0 Vdc=1\nR:rs s rf R=50\nR:rl lo 0 R=50\nR:ri ifo 0 R=50\n"
                         "Mixer:MX1 rf ifo lo ConvGain=3 " +
                             file.reference() + "\nDC:dc1\n",
                         "-N", run);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.out.find("Redundant gain compression specifications"), std::string::npos) << run.out;
    }
}

// Harmonic-balance noise of the pumped mixer at a noise frequency f: its IF
// noise wave |ConvGain|^2 k T0 (F - 1) at f (50 times it in volts^2), the
// load's 4kT/50 into 25 Ohm, and the source resistor's noise at f_LO - f
// and f_LO + f, each converted to f by ConvGain (|G|^2 e^2/4 apiece).
TEST(MixerNoise, HarmonicBalanceNoiseOverTheSidebands)
{
    std::vector<TextPlot> plots = run_plots("mixer_hb_noise.net");
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(hb, nullptr);
    const int out = column_index(*hb, "ifo.noise");
    ASSERT_GE(out, 0);
    const double fk = 4 * kBoltzmann * kT0, G2 = 25;
    const double total = 2 * G2 * 0.25 * fk * 50 + 625 * fk / 50 + 50 * G2 * kBoltzmann * kT0 * (std::pow(10.0, 0.3) - 1);
    ASSERT_EQ(hb->points.size(), 2u);
    for (const auto &p : hb->points)
        EXPECT_NEAR(p[(size_t)out].real(), std::sqrt(total), 1e-9 * std::sqrt(total));
}

} // namespace
