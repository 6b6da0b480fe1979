// Whole runs of the program on GaAs MESFET netlists: operating points with
// series resistors against the Statz law solved here, the P-type mirror, a
// forward-biased gate stage, the names of the inner nodes and the branch,
// the safe-operating warnings and the operating-point report, the help
// table, and the cards the kind refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15;
const double kVt = kK * kT / kQ;

double bisect(const std::function<double(double)> &f, double lo, double hi)
{
    for (int k = 0; k < 200; ++k) {
        const double mid = 0.5 * (lo + hi);
        (f(mid) < 0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The Statz current (Vto = -2, Beta = 10 mA/V^2, B = 0.3, Alpha = 2,
// Lambda = 0.05) at Vgs, Vds >= 0.
double statz(double Vgs, double Vds)
{
    const double x = Vgs + 2;
    if (x <= 0)
        return 0;
    const double k = 1 - 2 * Vds / 3, shape = Vds < 1.5 ? 1 - k * k * k : 1.0;
    return 1e-2 * x * x / (1 + 0.3 * x) * shape * (1 + 0.05 * Vds);
}


TEST(GaAsNetlists, OperatingPointsWithSeriesResistors)
{
    std::string output;
    std::map<std::string, double> x = dc_point("gaas_dc.net", &output);
    // f1: Ids = statz(-1 - Rs Ids, 3 - (Rd + Rs) Ids).
    const double I = bisect([](double i) { return i - statz(-1 - i, 3 - 3 * i); }, 0, 0.02);
    EXPECT_NEAR(x["f1.ids"], I, 1e-12) << output;
    EXPECT_NEAR(x["vd1.i"], -I, 1e-12);
    EXPECT_NEAR(x["f1.d"], 3 - 2 * I, 1e-9);
    EXPECT_NEAR(x["f1.s"], I, 1e-9);
    EXPECT_EQ(x.count("f1.g"), 0u) << "no gate resistor, no gate node";
    // f2, the P-type mirror: every current and inner voltage negated.
    EXPECT_NEAR(x["vd2.i"], I, 1e-12);
    EXPECT_NEAR(x["f2.ids"], -I, 1e-12);
    EXPECT_NEAR(x["f2.d"], -(3 - 2 * I), 1e-9);
    // f3: two equal gate diodes, each I = Is (exp(V/Vt) - 1) at V = 1.2 - Rg 2I - I.
    auto diode = [](double V) { return 1e-14 * (std::exp(V / kVt) - 1); };
    const double Ig = bisect([&](double i) { return i - diode(1.2 - 0.5 * 2 * i - i); }, 0, 1);
    EXPECT_NEAR(x["vg3.i"], -2 * Ig, 1e-9 * Ig) << output;
    EXPECT_NEAR(x["f3.g"], 1.2 - 0.5 * 2 * Ig, 1e-9);
    EXPECT_NEAR(x["f3.ids"], 0, 1e-15);
}


TEST(GaAsNetlists, SafeOperatingWarningsAndOperatingPointReport)
{
    NetlistRun run;
    run_netlist("gaas_operating_point.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char *text : {"GaAsN f1 drain-source breakdown", "GaAsN f1 maximum drain-source current exceeded"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    for (const char *text : {"GaAsN f1 gate is forward", "GaAsN f1 gate-source", "GaAsN f1 maximum power"})
        EXPECT_EQ(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    const std::string report = run.file("dcop.inf");
    const std::string section = "GaAs MESFET Transistor : GaAs";
    // Saturated (Vds = 3 >= 3/Alpha), Area 2: Ids = 2 Beta x^2/(1 + B x)(1 + Lambda Vds) at x = 1.
    const double U = 1e-2 / 1.3, R = 1 + 0.05 * 3;
    const double gm = 2 * 1e-2 * (2 + 0.3) / (1.3 * 1.3) * R;
    const struct {
        const char *name;
        double value;
    } rows[] = {
        {"Id", 2 * U * R},       {"Ig", 0},           {"Is", -2 * U * R},   {"Power", 2 * U * R * 3},
        {"Gm", gm},              {"Gds", 2 * U * 0.05}, {"Cgs", 2e-12},     {"Cgd", 0.4e-12},
        {"Cds", 0.2e-12},        {"Vgs", -1},         {"Vds", 3},
    };
    for (const auto &row : rows) {
        std::vector<double> values = report_row(report, section, row.name);
        ASSERT_EQ(values.size(), 1u) << row.name << "\n" << report;
        EXPECT_NEAR(values[0], row.value, 1e-3 * std::fabs(row.value) + 1e-15) << row.name << "\n" << report;
    }
}

TEST(GaAsNetlists, HelpListsTheKindsTables)
{
    NetlistRun run;
    run_netlist_text("", "-h GaAs", run);
    EXPECT_NE(run.out.find("GaAs MESFET Transistor"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ModelName [:Name] drain gate source"), std::string::npos) << run.out;
    // Aliases are rows of their own: the 22 instance and 122 model rows.
    const std::string models = run.out.substr(run.out.find("model Parameters:"));
    const std::string instances = run.out.substr(0, run.out.find("model Parameters:"));
    auto rows = [](const std::string &text) {
        std::istringstream in(text);
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ';
        return count;
    };
    EXPECT_EQ(rows(instances), 22) << instances;
    EXPECT_EQ(rows(models), 122) << models;
    for (const char *text : {"Gamma2", "Vout0", "Rin ", "Ris ", "Vb0 ", "Vbi ", "Delta2", "PMF ",
                             "Idsmod           s---i 1=CQ 2=CC 3=Statz 4=Materka 5=Tajima 6=symbolic 7=TOM 8=Modified Materka."})
        EXPECT_NE(models.find(text), std::string::npos) << text;
}

TEST(GaAsNetlists, CardsTheKindRefuses)
{
    const std::string stage = "V_Source:vg g 0 Vdc=-1\nV_Source:vd d 0 Vdc=3\ngm:f1 d g 0\nDC:dc1\n";
    const struct {
        const char *card;
        const char *message;
    } cases[] = {
        {"model gm GaAs Ld=1n", "Inductance not allowed if no resistance given."},
        {"model gm GaAs Idsmod=6", "An expected expression is missing."},
        {"model gm GaAs Fc=1", "Value of `Fc' should fall between zero and one."},
        // Without a drain-current model, or with a Statz charge dividing by
        // Alpha <= 0, results would be unset or infinite.
        {"model gm GaAs Idsmod=9", "Idsmod=9 of GaAs model `gm' selects no drain-current model."},
        {"model gm GaAs Gscap=3 Alpha=0", "Alpha of GaAs model `gm' must be positive for its Statz gate charge."},
    };
    for (const auto &t : cases)
        expect_text_refused(std::string(t.card) + "\n" + stage, t.message, t.card);
    expect_text_refused("model gm GaAs\ngm:f1 d d d\nV_Source:vd d 0 Vdc=1\nDC:dc1\n", "Nodes must be distinct.",
                        "shorted");
    expect_text_refused("model gm GaAs\n" + stage.substr(0, stage.find("gm:")) + "gm:f1 d g 0 Mode=0\nDC:dc1\n",
                        "Parameter 'Mode' is not yet supported.", "Mode");
}

} // namespace

namespace {

TEST(GaAsNetlists, CommonSourceGainWithTransitDelay)
{
    std::string output;
    std::string raw = run_netlist("gaas_ac_gain.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const auto points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 2u) << output;
    auto column = [&](const char *name) {
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == name)
                return k;
        ADD_FAILURE() << name;
        return size_t(0);
    };
    // The bias: I = statz(-1, 3 - 100 I), saturated.
    const double I = bisect([](double i) { return i - statz(-1, 3 - 100 * i); }, 0, 0.02);
    const double Vds = 3 - 100 * I, x = 1;
    const double gm = 1e-2 * x * (2 + 0.3 * x) / ((1 + 0.3 * x) * (1 + 0.3 * x)) * (1 + 0.05 * Vds);
    const double gds = 1e-2 * x * x / (1 + 0.3 * x) * 0.05;
    for (const auto &point : points) {
        const double w = 2 * M_PI * point[0].real();
        const std::complex<double> gain = -gm * std::exp(std::complex<double>(0, -w * 10e-12)) / (0.01 + gds);
        const std::complex<double> vd = point[column("d")];
        EXPECT_NEAR(vd.real(), gain.real(), 1e-9) << point[0].real();
        EXPECT_NEAR(vd.imag(), gain.imag(), 1e-9) << point[0].real();
        // The gate source feeds Cgs alone.
        EXPECT_NEAR(point[column("vg.i")].imag(), -w * 1e-12, 1e-15);
    }
}

} // namespace

namespace {

TEST(GaAsNetlists, ChannelNoiseIntoTheLoad)
{
    NetlistRun run;
    run_netlist("gaas_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string raw = run.file("out.raw");
    const double fourkT = 5.522632e-23 * 290, RL = 100;
    const double gm = 1e-2 * (2 + 0.3) / (1.3 * 1.3); // Vgs - Vto = 1, no Lambda
    const double channel = fourkT * gm * (1 + 1e6 / 1e5), thermal = fourkT / RL;
    EXPECT_NEAR(contribution(raw, "f1.Ids"), std::sqrt(channel) * RL, 1e-6 * std::sqrt(channel) * RL) << raw;
    EXPECT_NEAR(contribution(raw, "rl"), std::sqrt(thermal) * RL, 1e-6 * std::sqrt(thermal) * RL) << raw;
    EXPECT_NEAR(contribution(raw, "_total"), std::sqrt(channel + thermal) * RL, 1e-6 * RL * std::sqrt(channel)) << raw;
}

} // namespace

namespace {

// The delays and charges of gaas_tran_delays.net against their responses to
// the gate ramp x(t) = Vgs - Vto = 0.5 + 0.25 V/ns (t - 1 ns): the
// first-order delay takes tau g x' off the current, the Bessel filter lags
// a ramp by tau, the Rgs-Cgs low-pass delays the control by Rgs Cgs once settled
// (and its charging current is Cgs x'), and Cds charges as an RC.
TEST(GaAsNetlists, TransientDelaysAndChargesFollowTheirResponses)
{
    TranPlot plot = run_tran("gaas_tran_delays.net");
    ASSERT_FALSE(plot.points.empty()) << plot.output;
    const double B = 1e-2, tau = 10e-12, rate = 0.25e9;
    int checked = 0;
    for (const std::vector<double> &point : plot.points) {
        const double t = point[0];
        auto value = [&](const char *name) { return point[(size_t)plot.column(name)]; };
        if (t < 1.5e-9 || t > 2.9e-9)
            continue;
        const double x = 0.5 + rate * (t - 1e-9);
        // Both delays of the square law: B x^2 - tau 2 B x x'; the Bessel
        // filter adds (2/3) tau^2 I'' = (2/3) tau^2 2 B x'^2 at most.
        const double delayed = B * x * x - tau * 2 * B * x * rate;
        EXPECT_NEAR(-value("vd1.i"), delayed, 1e-10) << t;
        EXPECT_NEAR(-value("vd2.i"), delayed, 2 * tau * tau * B * rate * rate) << t;
        // A first-order low-pass of a ramp from its start: x - x' RC (1 - e^(-t/RC)).
        const double RC = 100 * 1e-12, settle = 1 - std::exp(-(t - 1e-9) / RC);
        const double lagged = x - rate * RC * settle;
        EXPECT_NEAR(-value("vd3.i"), B * lagged * lagged, 1e-9) << t;
        EXPECT_NEAR(-value("vg3.i"), 1e-12 * rate * settle, 1e-3 * 1e-12 * rate) << t;
        EXPECT_NEAR(value("d4"), 1 - std::exp(-(t - 1e-9) / 1e-9), 2e-3) << t;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

// gaas_tran_bessel_rejected.net: the Bessel delay 1/(1 + s tau + (s tau)^2/3)
// of a drain current that steps from I0 to I1, with attempts of the rise
// rejected by the step control. Its poles are s tau = (-3 +- j sqrt 3)/2,
// so the step response is
//   y(t) = I0 + (I1 - I0) [1 - e^(-1.5 u) (cos(w u) + sqrt 3 sin(w u))],
// u = t/tau, w = sqrt(3)/2, rising with the slope at most 0.699 (I1 - I0)/tau.
// The filter's backward differences lag it by about half a step, so with
// steps of at most 5 ps the delayed current lies within (2.5 ps) 0.699
// (I1 - I0)/tau of it; a rejected attempt taken into the history shifts it
// by the current's change over that attempt, several times more. Beside
// it, the first-order delay of the ramp x = Vgs - Vto = 0.5 V + 2.5 V/ns
// (t - 0.9 ns) stays B x^2 - tau 2 B x x' at every point.
TEST(GaAsNetlists, BesselDelayFollowsItsStepResponseAcrossRejectedAttempts)
{
    TranPlot plot = run_tran("gaas_tran_bessel_rejected.net");
    ASSERT_FALSE(plot.points.empty()) << plot.output;
    const double B = 1e-2, tau = 20e-12, I0 = B * 0.25, I1 = B * 1.0, rate = 2.5e9;
    const double w = std::sqrt(3.0) / 2, lag = 2.5e-12 * 0.699 * (I1 - I0) / tau;
    int rising = 0, ramp = 0;
    for (const std::vector<double> &point : plot.points) {
        const double t = point[0];
        auto value = [&](const char *name) { return point[(size_t)plot.column(name)]; };
        const double u = (t - 1e-9) / tau;
        const double step =
            u <= 0 ? 0.0 : 1 - std::exp(-1.5 * u) * (std::cos(w * u) + std::sqrt(3.0) * std::sin(w * u));
        EXPECT_NEAR(-value("vd1.i"), I0 + (I1 - I0) * step, u <= 0 ? 1e-12 : lag) << t;
        if (u > 0 && u < 2)
            ++rising;
        if (t > 0.92e-9 && t < 1.09e-9) {
            const double x = 0.5 + rate * (t - 0.9e-9);
            EXPECT_NEAR(-value("vd2.i"), B * x * x - tau * 2 * B * x * rate, 1e-12) << t;
            ++ramp;
        }
    }
    // The rise is resolved, and the current settles at I1.
    EXPECT_GT(rising, 10);
    EXPECT_GT(ramp, 20);
    EXPECT_NEAR(-plot.points.back()[(size_t)plot.column("vd1.i")], I1, 1e-6 * I1);
}

// gaas_tran_control.net: the transient takes the channel's control as DC
// does, x = Vcf Vg + Bgf Vds - Vto = 0.8 Vg + 2.15 V, from its first point
// (the DC operating point, x = 0.95 V) through the ramp Vg = -1.5 V +
// 0.25 V/ns (t - 1 ns): B x^2, less tau 2 B x x' with the delays, x' = 0.8
// times the gate's rate. The complex Vcf of f4 is taken at its real part,
// which the run reports once for that instance alone.
TEST(GaAsNetlists, TransientTakesTheControlAndBackgateFactorsAsDc)
{
    TranPlot plot = run_tran("gaas_tran_control.net");
    ASSERT_FALSE(plot.points.empty()) << plot.output;
    const double B = 1e-2, tau = 10e-12, rate = 0.8 * 0.25e9;
    int checked = 0;
    for (const std::vector<double> &point : plot.points) {
        const double t = point[0];
        auto value = [&](const char *name) { return point[(size_t)plot.column(name)]; };
        const bool ramp = t >= 1.5e-9 && t <= 2.9e-9;
        if (t >= 1e-9 && !ramp)
            continue;
        const double x = ramp ? 0.95 + rate * (t - 1e-9) : 0.95;
        const double delayed = B * x * x - (ramp ? tau * 2 * B * x * rate : 0.0);
        EXPECT_NEAR(-value("vd1.i"), B * x * x, 1e-12) << t;
        EXPECT_NEAR(-value("vd4.i"), B * x * x, 1e-12) << t;
        EXPECT_NEAR(-value("vd2.i"), delayed, 1e-10) << t;
        EXPECT_NEAR(-value("vd3.i"), delayed, 2 * tau * tau * B * rate * rate + 1e-12) << t;
        ++checked;
    }
    EXPECT_GT(checked, 100);
    const std::string &out = plot.output;
    const size_t warning = out.find("imaginary parts and frequency dependence are left out");
    ASSERT_NE(warning, std::string::npos) << out;
    EXPECT_EQ(out.find("imaginary parts and frequency dependence", warning + 1), std::string::npos) << out;
    EXPECT_NE(out.rfind("f4", warning), std::string::npos) << out;
    for (const char *other : {"f1", "f2", "f3"})
        EXPECT_EQ(out.find(other), std::string::npos) << other << "\n" << out;
}

} // namespace

#include "hb_run.h"

namespace {

// Under one gate tone the square law (Vgs - Vto)^2 = (1 + 0.2 cos wt)^2 has
// the peak phasors 1.02, 0.4 and 0.02 (times Beta) and nothing above; the
// gate diode's current Is e^(v/Vt) has 2 Is e^(V0/Vt) I_k(V1/Vt) (the DC
// term once, less Is); the delay Tau + A5 |Vds| = 20 ps turns harmonic h by
// e^(-j h w tau).
TEST(GaAsNetlists, HarmonicBalanceOfTheSquareLawAndTheGateDiode)
{
    std::vector<std::string> names;
    auto points = solved_points("gaas_hb_harmonics.net", &names);
    ASSERT_EQ(points.size(), 9u);
    auto column = [&](const char *name) {
        const size_t k = std::find(names.begin(), names.end(), name) - names.begin();
        EXPECT_LT(k, names.size()) << name;
        return k;
    };
    const size_t drain = column("vd1.i"), gate = column("vg2.i"), delayed = column("vd3.i");
    const double B = 1e-2, square[] = {1.02 * B, 0.4 * B, 0.02 * B};
    const double Is = 1e-14, scale = Is * std::exp(0.6 / kVt);
    for (size_t k = 0; k < points.size(); ++k) {
        const double channel = k < 3 ? square[k] : 0.0;
        EXPECT_NEAR(std::abs(points[k][drain] + channel), 0.0, 1e-9 * B) << "channel harmonic " << k;
        const std::complex<double> turn = std::polar(1.0, -(double)k * 2 * M_PI * 1e9 * 20e-12);
        EXPECT_NEAR(std::abs(points[k][delayed] + channel * turn), 0.0, 1e-9 * B) << "delayed harmonic " << k;
        const double diode = (k == 0 ? 1.0 : 2.0) * scale * std::cyl_bessel_i((double)k, 0.02 / kVt) - (k == 0 ? Is : 0);
        EXPECT_NEAR(std::abs(points[k][gate] + diode), 0.0, 1e-7 * std::max(diode, 1e-12)) << "diode harmonic " << k;
    }
}

// Statz stages with the Statz charge (Gscap = 3) and each other charge
// option harmonic balance models (linear, junction, TOM), series resistors
// and the delay under a 0.1 mV gate tone: the fundamental is 1e-4 times
// the AC response to within the curvature's share (the tone's square is
// 1e-4 of it).
TEST(GaAsNetlists, ChargeOptionsAtSmallDriveAreTheAcResponse)
{
    std::vector<std::string> ac_names;
    const std::vector<std::string> outputs = {"d3", "vg3.i", "d1", "vg1.i", "d2", "vg2.i", "d6", "vg6.i", "vdd.i"};
    const std::vector<std::complex<double>> ac =
        expect_small_drive_is_ac("gaas_hb_small.net", "gaas_hb_small_ac.net", outputs, 1e-4, 2e-3, &ac_names);
    ASSERT_FALSE(ac.empty());
    // Each gate current is that of the charges (capacitive, far from real).
    for (const char *name : {"vg3.i", "vg1.i", "vg2.i", "vg6.i"}) {
        const size_t gate = std::find(ac_names.begin(), ac_names.end(), name) - ac_names.begin();
        ASSERT_LT(gate, ac.size()) << name;
        EXPECT_GT(std::fabs(ac[gate].imag()), 10 * std::fabs(ac[gate].real())) << name;
    }
}

// A pumped Statz stage (the channel pinched off and the gate diode
// conducting each period) converts a small gate tone as the central
// difference of two pumped solutions at raised and lowered gate bias.
TEST(GaAsNetlists, SmallSignalMixerIsTheDifferenceOfTwoPumpedSolutions)
{
    expect_mixer_is_central_difference("gaas_hb_mixer.net", {"da", "vga.i"}, 1e-3, 2e-5);
}

// A model with a gate charging resistor is solved by harmonic balance (it
// was refused while its weighting was not built; gaas_hb_weights_test.cpp
// checks the solution).
TEST(GaAsNetlists, HarmonicBalanceSolvesTheWeightedParts)
{
    NetlistRun run;
    run_netlist_text("model g1 GaAs Rgs=5 Cgs=1p\nV_Source:vg g 0 Vdc=-1 V[1]=0.1\nV_Source:vd d 0 Vdc=3\n"
                     "g1:f1 d g 0\nHB:hb1 Freq=1e9 Order=4\n",
                     "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("does not model"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
}

} // namespace

namespace {

TEST(GaAsNetlists, SymbolicCubicAndRepairedModels)
{
    NetlistRun run;
    run_netlist("gaas_models_warnings.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const auto points = binary_points<double>(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 1u);
    std::map<std::string, double> x;
    for (size_t k = 0; k < names.size(); ++k)
        x[names[k]] = points[0][k];
    EXPECT_NEAR(x["vd.i"], -1e-3 * 3 * (-1 + 2), 1e-15);
    EXPECT_NEAR(x["vd2.i"], -0.01 * std::tanh(2 * 3.0), 1e-15);
    // Idss = 1e-9: (1 - Vgs/Vto)^2 Idss with tanh(Sl V/Idss) = 1.
    EXPECT_NEAR(x["vd3.i"], -1e-9 * 0.25, 1e-20);
    for (const char *text : {"   zero Idss value is set to 1.0e-9.\n", "    Curtice cubic model does not pinch off.\n",
                             "    Curtice cubic model does not pinch off, Ids truncated at minimum.\n"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << run.out;
    // The repair happens once, at set-up, not in every evaluation.
    EXPECT_EQ(run.out.find("zero Idss"), run.out.rfind("zero Idss")) << run.out;
}

} // namespace
