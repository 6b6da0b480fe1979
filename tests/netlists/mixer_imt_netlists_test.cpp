// Whole runs of the intermodulation-table mixer: its help table, its port
// conductances in DC (no conversion there), AC with and without a frequency
// plan, harmonic balance with and without its table of spurs and with
// parameters written in freq, its linear and harmonic-balance noise, its
// refused parameters and the transient it has no model for, each
// against the port algebra worked in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fstream>
#include <unistd.h>

#include "hb_run.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

// The named columns of the first point of a binary rawfile (a DC one holds
// one double per column, an AC one two).
template <typename Value = Cx> std::map<std::string, Value> first_point(const std::string &netlist)
{
    NetlistRun run;
    run_netlist_text(netlist, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    std::vector<std::vector<Value>> points = binary_points<Value>(run.file("out.raw"), &names);
    std::map<std::string, Value> point;
    if (points.empty()) {
        ADD_FAILURE() << run.out;
        return point;
    }
    for (size_t i = 0; i < names.size(); ++i)
        point[names[i]] = points[0][i];
    return point;
}

TEST(MixerImtNetlists, HelpListsTheParameterTable)
{
    NetlistRun run;
    run_netlist_text("R:r1 a 0 R=50\n", "-h MixerIMT", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Intermodulation Table Mixer"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("In Out Lo"), std::string::npos) << run.out;
    for (const char *row : {"SS_SideBand", "ConvGain", "PloNom", "PinNom", "InThresh", "LoThresh", "Rref", "R3",
                            "IMT_File", "NFmin", "Sopt"})
        EXPECT_NE(run.out.find(std::string("\n    ") + row + " "), std::string::npos) << row << "\n" << run.out;
}

// Each port is the conductance (1 - Re S)/((1 + Re S) R) to ground: 1 V
// behind 50 Ohm into S11 = 0.2 (G = 0.8/60 = 1/75) gives 0.6 V; 2 V behind
// 50 Ohm into R3 = 100 with S33 = 0.5j (real part 0, G = 1/100) gives 4/3 V;
// S11 = -1 is 10000 S. Nothing converts at DC: the output stays at 0.
TEST(MixerImtNetlists, DcPortConductancesWithoutConversion)
{
    std::map<std::string, double> p =
        first_point<double>("V_Source:v1 s1 0 Vdc=1\nR:rs1 s1 in1 R=50\nV_Source:vl l1 0 Vdc=2\nR:rl1 l1 lo1 R=50\n"
                    "MixerIMT:MX1 in1 o1 lo1 ConvGain=3 S11=0.2 S33=complex(0,0.5) R3=100\nR:ro1 o1 0 R=50\n"
                    "V_Source:v2 s2 0 Vdc=1\nR:rs2 s2 in2 R=50\nMixerIMT:MX2 in2 o2 lo1 S11=-1 S22=complex(0.6,0.7)\n"
                    "R:ro2 o2 0 R=50\nDC:dc1\n");
    EXPECT_NEAR(p["in1"], 0.6, 1e-12);
    EXPECT_NEAR(p["lo1"], 2 * (1 / 50.0) / (1 / 50.0 + 1 / 100.0 + 1 / 50.0), 1e-12);
    EXPECT_EQ(p["o1"], 0.0);
    EXPECT_EQ(p["o2"], 0.0);
    EXPECT_NEAR(p["in2"], (1 / 50.0) / (1 / 50.0 + 10000.0), 1e-15);
}

// AC without a frequency plan: the ports alone, S11 = 0.2 + 0.3j gives
// V(in) = (1 + S11)/2 behind a matched source, and nothing reaches Out.
// Under a frequency plan (RF 1 MHz, LO 3 MHz) the conversion admittance
// -2 G/(50 (1 + S11)) drives a matched output: V(out) = G V(in)/(1 + S11)
// = G/2 at 4 MHz. On the lower sideband the IF runs at -2 MHz and the image
// admittance (conj S11) is conjugated: the solved phasor is conj(G)/2, which
// the rawfile gives as its conjugate G/2; a wrong S11 there would show.
TEST(MixerImtNetlists, AcPortsAndFrequencyConversion)
{
    const Cx S11(0.2, 0.3), G(3, 4);
    const std::string circuit = "V_Source:vr s 0 Vac=1\nR:rs s rf R=50\nV_Source:vl l 0 Freq=3e6\nR:rl l lo R=50\n"
                                "R:ri ifo 0 R=50\nMixerIMT:MX1 rf ifo lo ConvGain=complex(3,4) S11=complex(0.2,0.3) ";
    std::map<std::string, Cx> plain = first_point(circuit + "\nAC:ac1 Freq=1e6\n");
    EXPECT_NEAR(std::abs(plain["rf"] - (1.0 + S11) / 2.0), 0.0, 1e-12) << plain["rf"];
    EXPECT_EQ(std::abs(plain["ifo"]), 0.0);
    for (const char *sideband : {"SS_SideBand=1", "SS_SideBand=-1"}) {
        SCOPED_TRACE(sideband);
        std::map<std::string, Cx> p = first_point(circuit + sideband + "\nAC:ac1 Freq=1e6 FreqConversion=yes\n");
        EXPECT_NEAR(std::abs(p["rf"] - (1.0 + S11) / 2.0), 0.0, 1e-12) << p["rf"];
        EXPECT_NEAR(std::abs(p["ifo"] - G / 2.0), 0.0, 1e-12) << p["ifo"];
    }
}

// Refused values name the parameter; a mixer whose In and Out are one node
// is left out with a warning and the run goes on.
TEST(MixerImtNetlists, RefusedParametersAndShortedMixer)
{
    const std::string circuit = "V_Source:vr s 0 Vdc=1\nR:rs s rf R=50\nR:rl lo 0 R=50\nR:ri ifo 0 R=50\n";
    struct Case {
        const char *parameters, *message;
    } cases[] = {
        {"Rref=0", "Resistance must have a positive value"},
        {"R2=-50", "Resistance must have a positive value"},
        {"NF=-1", "Value of `NF' should not be negative."},
        {"Rn=-2", "Value of `Rn' should not be negative."},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist_text(circuit + "MixerIMT:MX1 rf ifo lo " + c.parameters + "\nDC:dc1\n", "-N", run);
        EXPECT_NE(run.status, 0) << c.parameters;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.parameters << "\n" << run.out;
    }
    NetlistRun shorted;
    run_netlist_text(circuit + "MixerIMT:MX2 rf rf lo\nDC:dc1\n", "-N", shorted);
    EXPECT_EQ(shorted.status, 0) << shorted.out;
    EXPECT_NE(shorted.out.find("   MixerIMT element MX2 is shorted.\n"), std::string::npos) << shorted.out;
}

// A transient of a circuit holding the mixer fails before its first point
// with the message; the run ends with errors instead of the process quitting.
TEST(MixerImtNetlists, TransientIsRefused)
{
    NetlistRun run;
    run_netlist_text("V_Source:vr s 0 V_Tran=damped_sin(time, 0, 0.1, 1e6, 0, 0)\nR:rs s rf R=50\n"
                     "R:rl lo 0 R=50\nR:ri ifo 0 R=50\nMixerIMT:MX1 rf ifo lo\n"
                     "Tran:t1 StopTime=1e-6 MaxTimeStep=5e-9\n",
                     "-N", run);
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.out.find("    No transient model for MixerIMT\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished with errors."), std::string::npos) << run.out;
}

// An IMT data file of `rows` rows of 16 levels (row i, column j: i + j dBc)
// after its nominal levels, written into a folder of its own.
struct ImtFile {
    std::string folder = make_scratch_dir("mixer_imt_");
    std::string path;
    ImtFile(int rows, const std::string &levels = "-10 7") : path(folder + "/t" + std::to_string(getpid()) + ".imt")
    {
        std::ofstream out(path);
        out << levels << "\n";
        for (int j = 0; j < 16; ++j)
            out << j << (j == 15 ? "\n" : " ");
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < 16; ++j)
                out << i + j << (j == 15 ? "\n" : " ");
    }
    ~ImtFile() { std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string reference() const { return "IMT_File=read_data(\"file\", \"" + path + "\", \"imt\")"; }
};

// A table of 16 rows is read; one of 15 rows, or one whose nominal levels
// are not numbers, is refused with the message and a warning naming the
// instance, and the run ends with errors.
TEST(MixerImtNetlists, ImtDataFileIsCheckedForItsShape)
{
    const std::string circuit = "V_Source:vr s 0 Vdc=1\nR:rs s rf R=50\nR:rl lo 0 R=50\nR:ri ifo 0 R=50\n";
    {
        ImtFile file(16);
        NetlistRun run;
        run_netlist_text(circuit + "MixerIMT:MX1 rf ifo lo " + file.reference() + "\nDC:dc1\n", "-N", run);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("Error reading IMT data"), std::string::npos) << run.out;
    }
    for (int bad = 0; bad < 2; ++bad) {
        ImtFile file(bad == 0 ? 15 : 16, bad == 0 ? "-10 7" : "-10 x7");
        NetlistRun run;
        run_netlist_text(circuit + "MixerIMT:MX1 rf ifo lo " + file.reference() + "\nDC:dc1\n", "-N", run);
        EXPECT_NE(run.status, 0) << bad;
        EXPECT_NE(run.out.find("Error reading IMT data"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("of MixerIMT `MX1'"), std::string::npos) << run.out;
    }
}

// The mixer's port noise currents are T C T^H with T = [[-Y11, 1], [-Y21,
// 0]], Y11 = 1/50, Y21 = -2 G/50 and the chain correlation C of Fmin = 2,
// Rn = 20, Yopt = 1/50 (C11 = 4kT0 Rn, C12 = 4kT0 ((F - 1)/2 - Rn/50),
// C22 = 4kT0 Rn/2500). Each port node sees 25 Ohm and nothing converts in
// the plain noise analysis: V(if)^2 adds 625 |Y21|^2 C11 = |G|^2 4kT0 Rn to
// the load's 625 4kT0/50, V(rf)^2 adds 625 (|Y11|^2 C11 - 2 Re(Y11 C12) +
// C22) = 625 4kT0 (4 Rn/2500 - 1/50) to the source resistor's. With NF
// alone (Rn = 0) the input term is negative: both warnings, and it is 0.
TEST(MixerImtNoise, TwoPortNoiseInLinearNoise)
{
    constexpr double kFourKT0 = 4 * 1.380658e-23 * 290;
    NetlistRun run;
    run_netlist("mixer_imt_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const double port = 625 * kFourKT0 / 50;
    EXPECT_NEAR(noise_at(run, "if1"), std::sqrt(port + 4 * kFourKT0 * 20), 1e-6 * std::sqrt(port));
    EXPECT_NEAR(noise_at(run, "rf1"), std::sqrt(port + 625 * kFourKT0 * (80.0 / 2500 - 1.0 / 50)),
                1e-6 * std::sqrt(port));
    EXPECT_NEAR(noise_at(run, "rf2"), std::sqrt(port), 1e-6 * std::sqrt(port));
    EXPECT_NEAR(noise_at(run, "if2"), std::sqrt(port), 1e-6 * std::sqrt(port));
    EXPECT_EQ(run.out.find("Nonphysical noise data in MixerIMT `m1'"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    Nonphysical noise data in MixerIMT `m2'.\n    When NFmin is used, set Rn >= 12.44 "
                           "to avoid negative noise sources.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("    Negative noise source in MixerIMT `m2' set to zero.\n"), std::string::npos) << run.out;
}

} // namespace

namespace {

// A harmonic-balance run of the mixer between matched 50 Ohm terminations:
// the RF tone (1 MHz) and the LO (10 MHz) behind 50 Ohm, so that each port
// sees half its source; the IF node's phasor at each mixing product.
std::map<std::pair<int, int>, Cx> imt_hb_phasors(const std::string &parameters, double rf_port, double lo_port)
{
    std::ostringstream text;
    text.precision(17);
    text << "Options:opt0 ASCII_Rawfile=yes\n"
         << "V_Source:vr s 0 V[1,0]=polar(" << 2 * rf_port << ",20)\nR:rs s rf R=50\n"
         << "V_Source:vl l 0 V[0,1]=polar(" << 2 * lo_port << ",30)\nR:rl l lo R=50\n"
         << "MixerIMT:MX1 rf ifo lo ConvGain=complex(3,4) " << parameters << "\nR:ri ifo 0 R=50\n"
         << "HB:hb1 Freq[1]=1e6 Freq[2]=10e6 Order[1]=3 Order[2]=3 MaxOrder=4\n";
    NetlistRun run;
    run_netlist_text(text.str(), "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    return two_tone_phasors(run.file("out.raw"), "ifo", run.out);
}

// The nominal LO amplitude at the port: sqrt(0.002 R3) 10^(PloNom/20) with
// the default PloNom of 7 dBm and R3 = 50; the nominal input amplitude the
// same with PinNom = -10 dBm: 0.1 V.
const double kLoNominal = std::sqrt(0.1) * std::pow(10.0, 7.0 / 20), kInNominal = 0.1;

// Without a table the output holds the two first-order sidebands alone: the
// current Yc Vin Vlo/Vlo,nom (Yc = -2 ConvGain/50) drawn from the IF node
// into 25 Ohm, so V = 0.05 ConvGain x (Vin/0.05) e^(j(+-20 + 30) deg) at
// f_LO + f_RF and f_LO - f_RF (the LO's phase less the input's).
TEST(MixerImtHarmonicBalance, FirstOrderSidebandsWithoutATable)
{
    const Cx G(3, 4);
    auto p = imt_hb_phasors("", 0.05, kLoNominal);
    const Cx deg(0, M_PI / 180);
    EXPECT_NEAR(std::abs(p[{1, 1}] - 0.05 * G * std::exp(50.0 * deg)), 0.0, 1e-9) << p[{1, 1}];
    EXPECT_NEAR(std::abs(p[{-1, 1}] - 0.05 * G * std::exp(10.0 * deg)), 0.0, 1e-9) << p[{-1, 1}];
    for (const auto &[mix, phasor] : p) {
        if (mix != std::make_pair(1, 1) && mix != std::make_pair(-1, 1)) {
            EXPECT_NEAR(std::abs(phasor), 0.0, 1e-13) << mix.first << "," << mix.second;
        }
    }
    // Half the LO: the sidebands halve (|M| = 1 enters at its ratio to
    // nominal). Below LoThresh nothing converts.
    p = imt_hb_phasors("", 0.05, kLoNominal / 2);
    EXPECT_NEAR(std::abs(p[{1, 1}]), 0.125, 1e-9);
    p = imt_hb_phasors("LoThresh=1", 0.05, kLoNominal);
    EXPECT_NEAR(std::abs(p[{1, 1}]), 0.0, 1e-13);
}

// With the table T(N, M) = N + M dBc (ImtFile) every product (N, M) of the
// list lies T(N, |M|) dB below the desired output at nominal drive (0.5 V:
// 25 Ohm x |Yc| 0.2 S x 0.1 V), the input's harmonics (M = 0) and the LO's
// (N = 0) and the input's leakage (1, 0) included, each once; its phase is
// that of ConvGain plus N times the input's (conjugated below zero) and M
// times the LO's. At 10 dB less input a product falls by 10 N dB; at 6 dB
// less LO by 6 |M| dB (6 dB for |M| = 1).
TEST(MixerImtHarmonicBalance, TableSetsEverySpurAtNominalDrive)
{
    ImtFile file(16);
    const Cx G(3, 4);
    const double desired = 0.5, rad = M_PI / 180;
    struct Drive {
        double in, lo;
    } drives[] = {{kInNominal, kLoNominal}, {kInNominal / std::sqrt(10.0), kLoNominal}, {kInNominal, kLoNominal / 2}};
    for (const Drive &d : drives) {
        SCOPED_TRACE(d.in);
        SCOPED_TRACE(d.lo);
        auto p = imt_hb_phasors(file.reference(), d.in, d.lo);
        int products = 0;
        for (const auto &[mix, phasor] : p) {
            const int a = mix.first, b = mix.second;
            // Which (N, M) lands here: the RF order N >= 0 and the LO order
            // M of the same frequency a f_RF + b f_LO, taken positive.
            const int N = std::abs(a), M = N == 0 ? std::abs(b) : a < 0 ? -b : b;
            if (N == 0 && M == 0)
                continue;
            const double in_ratio = d.in / kInNominal, lo_ratio = d.lo / kLoNominal;
            double level = N == 1 && std::abs(M) == 1 ? desired : desired * std::pow(10.0, -(N + std::abs(M)) / 20.0);
            level *= std::pow(in_ratio, N) * std::pow(lo_ratio, std::abs(M));
            EXPECT_NEAR(std::abs(phasor), level, 1e-6 * desired) << a << "," << b;
            if (level > 1e-3) {
                // f = a f_RF + b f_LO: its phasor turns with a 20 + b 30 deg.
                const double phase = std::arg(G) + (a * 20 + b * 30) * rad;
                EXPECT_NEAR(std::abs(phasor - std::polar(level, phase)), 0.0, 1e-6 * desired) << a << "," << b;
            }
            ++products;
        }
        EXPECT_GE(products, 12);
    }
}

// RF and LO at one frequency: the difference product lands at DC and is
// real, Re(G Vin* Vlo/Vlo,nom) into the DC conductances (25 Ohm), the sum
// at twice the frequency as before.
TEST(MixerImtHarmonicBalance, DifferenceProductAtZeroFrequencyIsReal)
{
    std::ostringstream text;
    text.precision(17);
    text << "Options:opt0 ASCII_Rawfile=yes\nV_Source:vr s 0 V[1]=polar(0.1,20)\nR:rs s rf R=50\n"
         << "V_Source:vl l 0 V[1]=polar(" << 2 * kLoNominal << ",30)\nR:rl l lo R=50\n"
         << "MixerIMT:MX1 rf ifo lo ConvGain=complex(3,4)\nR:ri ifo 0 R=50\nHB:hb1 Freq=1e7 Order=3\n";
    NetlistRun run;
    run_netlist_text(text.str(), "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const int out = column_index(plots[0], "ifo");
    ASSERT_GE(out, 0);
    ASSERT_EQ(plots[0].points.size(), 4u);
    const Cx G(3, 4), deg(0, M_PI / 180);
    const Cx dc = plots[0].points[0][(size_t)out], second = plots[0].points[2][(size_t)out];
    EXPECT_NEAR(dc.real(), (0.05 * G * std::exp(10.0 * deg)).real(), 1e-9);
    EXPECT_EQ(dc.imag(), 0.0);
    EXPECT_NEAR(std::abs(second - 0.05 * G * std::exp(50.0 * deg)), 0.0, 1e-9) << second;
    EXPECT_NEAR(std::abs(plots[0].points[1][(size_t)out]), 0.0, 1e-13);
}

} // namespace

namespace {

// The small-signal pass around an LO at 10 MHz: a tone vs on the RF source
// at 1 MHz behind 50 Ohm (Vin = vs/2 at the matched port) converts as the
// large-signal products do, V(if) = 25 Ohm x |Yc| Vin Vlo/Vlo,nom with Yc =
// -2 ConvGain/50 drawn from Out: G (vs/2) Vlo/Vlo,nom at 11 MHz and
// G conj(vs/2) Vlo/Vlo,nom at 9 MHz (the input conjugated below the LO, as
// in FirstOrderSidebandsWithoutATable), whatever SS_SideBand says and
// however small the tone against InThresh. An LO at half its nominal level
// halves both; one below LoThresh converts nothing, as in the large-signal
// load. Nothing else reaches the IF node.
// The sideband plot of a run with the small tone vs at 1 MHz behind 50 Ohm
// on the RF port and the LO of `lo` volts at 30 deg (10 MHz) at its port.
TextPlot imt_small_signal_plot(const std::string &parameters, double lo)
{
    std::ostringstream text;
    text.precision(17);
    text << "Options:opt0 ASCII_Rawfile=yes\nvs = complex(1e-3, 2e-3)\n"
         << "V_Source:vr s 0 V_USB[0]=vs\nR:rs s rf R=50\n"
         << "V_Source:vl l 0 V[1]=polar(" << 2 * lo << ",30)\nR:rl l lo R=50\n"
         << "MixerIMT:MX1 rf ifo lo " << parameters << "\nR:ri ifo 0 R=50\n"
         << "HB:hb1 Freq=10e6 Order=3 SS_Freq=1e6\n";
    NetlistRun run;
    run_netlist_text(text.str(), "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    EXPECT_EQ(plots.size(), 2u) << run.out;
    return plots.size() == 2 ? plots[1] : TextPlot{};
}

TEST(MixerImtHarmonicBalance, SmallSignalConversionAtBothSidebands)
{
    const Cx G(3, 4), vs(1e-3, 2e-3), deg(0, M_PI / 180);
    struct Case {
        const char *parameters;
        double lo;
        double ratio;
    } cases[] = {
        {"", kLoNominal, 1.0},
        {"SS_SideBand=-1 InThresh=1", kLoNominal, 1.0},
        {"SS_SideBand=1", kLoNominal / 2, 0.5},
        {"LoThresh=10", kLoNominal, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.parameters);
        SCOPED_TRACE(c.lo);
        const TextPlot plot = imt_small_signal_plot(std::string("ConvGain=complex(3,4) ") + c.parameters, c.lo);
        const int freq = column_index(plot, "freq"), out = column_index(plot, "ifo");
        ASSERT_GE(freq, 0);
        ASSERT_GE(out, 0);
        const Cx lo = c.ratio * std::exp(30.0 * deg);
        int seen = 0;
        for (const auto &p : plot.points) {
            const double f = p[(size_t)freq].real();
            const Cx v = p[(size_t)out];
            if (std::fabs(f - 11e6) < 1) {
                EXPECT_NEAR(std::abs(v - G * (vs / 2.0) * lo), 0.0, 1e-12) << v;
                ++seen;
            } else if (std::fabs(f - 9e6) < 1) {
                EXPECT_NEAR(std::abs(v - G * std::conj(vs / 2.0) * lo), 0.0, 1e-12) << v;
                ++seen;
            } else
                EXPECT_NEAR(std::abs(v), 0.0, 1e-15) << f;
        }
        EXPECT_EQ(seen, 2);
    }
}

} // namespace

namespace {

// Parameters written in freq take their value at each frequency of the
// list: with R1 = 50 (1 + f/1 MHz), R2 = R3 = 50 + f/1 MHz and ConvGain =
// G0 (1 + f/1 MHz), the RF port at 1 MHz is 100 Ohm (V(rf) = 2a 100/150
// behind 50 Ohm), the LO port at 10 MHz 60 Ohm (V(lo) = 2b 60/110, its
// nominal amplitude sqrt(0.002 x 60) 10^(7/20)); the conversion admittance is
// taken at the input's frequency, Yc = -2 G(1 MHz)/sqrt(R1 R2) with R1 = 100
// and R2 = 51; each output product sees the output port at its own
// frequency, V(f) = -y/(1/50 + 1/R2(f)) with R2 = 61 at 11 MHz and 59 at
// 9 MHz, y = Yc Vin Vlo/Vlo,nom (Vin conjugated at the difference).
TEST(MixerImtHarmonicBalance, ParametersWrittenInFreqTakeTheirValueAtEachFrequency)
{
    const Cx G0(3, 4);
    const double lo_nominal = std::sqrt(0.002 * 60) * std::pow(10.0, 7.0 / 20);
    const Cx vin = std::polar(0.05, 20 * M_PI / 180), vlo = std::polar(lo_nominal, 30 * M_PI / 180);
    std::ostringstream text;
    text.precision(17);
    text << "Options:opt0 ASCII_Rawfile=yes\n"
         << "V_Source:vr s 0 V[1,0]=polar(" << 0.05 * 1.5 << ",20)\nR:rs s rf R=50\n"
         << "V_Source:vl l 0 V[0,1]=polar(" << lo_nominal * 110 / 60 << ",30)\nR:rl l lo R=50\n"
         << "MixerIMT:MX1 rf ifo lo ConvGain=complex(3,4)*(1+freq/1e6) R1=50*(1+freq/1e6) R2=50+freq/1e6 "
            "R3=50+freq/1e6\nR:ri ifo 0 R=50\n"
         << "HB:hb1 Freq[1]=1e6 Freq[2]=10e6 Order[1]=3 Order[2]=3 MaxOrder=4\n";
    NetlistRun run;
    run_netlist_text(text.str(), "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string raw = run.file("out.raw");
    auto rf = two_tone_phasors(raw, "rf", run.out), lo = two_tone_phasors(raw, "lo", run.out),
         out = two_tone_phasors(raw, "ifo", run.out);
    EXPECT_NEAR(std::abs(rf[{1, 0}] - vin), 0.0, 1e-12) << rf[{1, 0}];
    EXPECT_NEAR(std::abs(lo[{0, 1}] - vlo), 0.0, 1e-12) << lo[{0, 1}];
    const Cx Yc = -2.0 * (2.0 * G0) / std::sqrt(100.0 * 51);
    const Cx sum = -Yc * vin * vlo / lo_nominal / (1 / 50.0 + 1 / 61.0),
             difference = -Yc * std::conj(vin) * vlo / lo_nominal / (1 / 50.0 + 1 / 59.0);
    EXPECT_NEAR(std::abs(out[{1, 1}] - sum), 0.0, 1e-9) << out[{1, 1}] << " " << sum;
    EXPECT_NEAR(std::abs(out[{-1, 1}] - difference), 0.0, 1e-9) << out[{-1, 1}] << " " << difference;
    EXPECT_NEAR(std::arg(out[{1, 1}] / out[{-1, 1}]), 40 * M_PI / 180, 1e-9);
    for (const auto &[mix, phasor] : out)
        if (mix != std::make_pair(1, 1) && mix != std::make_pair(-1, 1)) {
            EXPECT_NEAR(std::abs(phasor), 0.0, 1e-13) << mix.first << "," << mix.second;
        }
}

// The small-signal pass with the conversion and the input port written in
// freq: a tone vs at 1 MHz (the sideband of DC) behind 50 Ohm meets R1 = 51
// Ohm there (Vin = vs 51/101) and converts by Yc = -2 G(1 MHz)/sqrt(51 x 50),
// G(f) = G0 (1 + f/1 MHz): -25 Yc Vin at 11 MHz and -25 Yc conj(Vin) at
// 9 MHz with the LO at nominal level and 30 deg.
TEST(MixerImtHarmonicBalance, SmallSignalConversionWrittenInFreq)
{
    const Cx G0(3, 4), vs(1e-3, 2e-3), deg(0, M_PI / 180);
    const TextPlot plot = imt_small_signal_plot("ConvGain=complex(3,4)*(1+freq/1e6) R1=50+freq/1e6", kLoNominal);
    const int freq = column_index(plot, "freq"), out = column_index(plot, "ifo"), in = column_index(plot, "rf");
    ASSERT_GE(freq, 0);
    ASSERT_GE(out, 0);
    ASSERT_GE(in, 0);
    const Cx vin = vs * 51.0 / 101.0, Yc = -2.0 * (2.0 * G0) / std::sqrt(51.0 * 50), lo = std::exp(30.0 * deg);
    int seen = 0;
    for (const auto &p : plot.points) {
        const double f = p[(size_t)freq].real();
        const Cx v = p[(size_t)out];
        if (std::fabs(f - 1e6) < 1) {
            EXPECT_NEAR(std::abs(p[(size_t)in] - vin), 0.0, 1e-15) << p[(size_t)in];
        } else if (std::fabs(f - 11e6) < 1) {
            EXPECT_NEAR(std::abs(v + 25.0 * Yc * vin * lo), 0.0, 1e-12) << v;
            ++seen;
        } else if (std::fabs(f - 9e6) < 1) {
            EXPECT_NEAR(std::abs(v + 25.0 * Yc * std::conj(vin) * lo), 0.0, 1e-12) << v;
            ++seen;
        }
    }
    EXPECT_EQ(seen, 2);
}

// Harmonic-balance noise of a pumped mixer (LO at its nominal level, RF and
// IF ports matched to 50 Ohm at 290 K) at the noise frequencies 1 and 2 MHz:
// the IF load's 4kT/50 into 25 Ohm; the RF resistor's noise at f_LO - f and
// f_LO + f, each converted by |ConvGain| (the input voltage 4kT 50/4 per
// sideband); and the mixer's own port noise currents, C_Y = T C T^H with
// Fmin = 3 and Rn = 25 Ohm, Sopt = 0: Rn = 12.5 (Fmin - 1) makes the input
// term and the correlation vanish, leaving the output current |Yc|^2 4kT0 Rn
// (Yc = -2 ConvGain/50) into 25 Ohm.
TEST(MixerImtNoise, HarmonicBalanceNoiseOfAPumpedMixer)
{
    const double lo_nominal = std::sqrt(0.1) * std::pow(10.0, 7.0 / 20);
    std::ostringstream text;
    text.precision(17);
    text << "Options:opt0 ASCII_Rawfile=yes Temp=16.85\n"
         << "V_Source:vl l 0 V[1]=" << 2 * lo_nominal << "\nR:rl l lo R=50\nR:rs rf 0 R=50\n"
         << "MixerIMT:MX1 rf ifo lo ConvGain=complex(3,4) NFmin=4.771212547196624 Rn=25\nR:ri ifo 0 R=50\n"
         << "SweepPlan:nplan Start=1e6 Stop=2e6 Lin=2\n"
         << "HB:hb1 Freq=1e7 Order=3 NoiseNode[1]=\"ifo\" NoiseFreqPlan=\"nplan\" BandwidthForNoise=1\n";
    NetlistRun run;
    run_netlist_text(text.str(), "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const TextPlot *hb = plot_containing(plots, "HB_NOISE");
    ASSERT_NE(hb, nullptr) << run.out;
    const int out = column_index(*hb, "ifo.noise");
    ASSERT_GE(out, 0);
    constexpr double fk = 4 * 1.380658e-23 * 290;
    const double G2 = 25, Yc2 = 4 * G2 / 2500;
    const double total = 625 * fk / 50 + 2 * G2 * fk * 50 / 4 + 625 * Yc2 * fk * 25;
    ASSERT_EQ(hb->points.size(), 2u);
    for (const auto &p : hb->points)
        EXPECT_NEAR(p[(size_t)out].real(), std::sqrt(total), 1e-6 * std::sqrt(total));
}

// With nothing to pump it (its input match written in freq), the mixer's
// spectral noise at each noise frequency is the linear noise's there.
TEST(MixerImtNoise, UnpumpedSpectralNoiseIsTheLinearNoise)
{
    std::vector<TextPlot> plots = run_plots("mixer_imt_hb_noise_bias.net");
    expect_unpumped_noise_is_linear(plots, {"rf.noise", "ifo.noise"}, 2);
}

} // namespace
