// Whole runs of the program with Mextram transistors: the help tables, DC
// currents against the model's equations written out here at biases where
// few of them act, the operating-point report, AC, transient, harmonic
// balance, noise and the safe-operating-area warnings.
#include <cmath>
#include <sstream>

#include "hb_run.h"
#include "netlist_run.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19;

// The card's defaults that the closed forms below read.
struct Card {
    double Is = 9.6369e-18, Bf = 138.9, Ibf = 2.7223e-15, Vlf = 0.6181, Ik = 0.015, Qb0 = 9.3424e-14, Eta = 4.8;
    double Cje = 4.9094e-14, Vde = 0.8764, Pe = 0.3242, Xcje = 0.26, Iss = 5.8602e-17, Rcc = 11.09, Ac = 0.26;
    double As = 1.9, Vgs = 1.12, Cjs = 2.2196e-13;
};

// The current into the tied base and collector of a transistor at
// Vb2e1 = V (Vb2c2 = 0) at its reference temperature: the main current
// In = (If - Ir)/qB, whose q1 carries the emitter depletion charge alone
// (the collector charge vanishes at Vb2c2 = 0), and the forward base
// currents Ib1 + Ib2, with the 1e-12 S of Ib2 that the area does not scale.
double tied_current(double V, double A, double T)
{
    const Card c;
    const double Vt = kK * T / kQ;
    const double If = A * c.Is * std::exp(V / Vt), Ir = A * c.Is;
    const double u = 1 - V / c.Vde;
    const double Qte = A * c.Cje * c.Vde * (1.01 / (1.01 - c.Pe)) *
                       (1 - std::pow(1.01, c.Pe / 2) * u * std::pow(u * u + 0.01, -c.Pe / 2));
    const double qb0 = A * c.Qb0, t = 1 + (1 - c.Xcje) * Qte / qb0, q1 = (t + std::sqrt(t * t + 0.01)) / 2;
    const double e = std::exp(-c.Eta), etaF = 2 * (1 - e) / c.Eta;
    const double wE = (c.Eta - (1 - e)) / ((1 - e) * (1 - e)), wC = (1 - (c.Eta + 1) * e) / ((1 - e) * (1 - e));
    const double ikEta = A * c.Ik / (etaF * etaF);
    const double nF = 2 * (If / ikEta) / (1 + std::sqrt(1 + 4 * If / ikEta)), a = etaF / 4 + 0.5;
    const double Qbe = q1 * qb0 / etaF * nF * (nF + a) / (nF + a / (etaF * wE));
    const double K = ikEta * e * e, nc = e * 2 * (Ir / K) / (1 + std::sqrt(1 + 4 * Ir / K));
    const double Qbc = q1 * qb0 / etaF * nc * (nc + e * wC) / (nc + e / etaF);
    const double qB = q1 + (Qbe + Qbc) / qb0;
    const double In = (If - Ir) / qB;
    const double Ib1 = (If - A * c.Is) / c.Bf;
    const double cf = std::exp(V / (2 * Vt));
    const double Ib2 = A * c.Ibf * (cf * cf - 1) / (cf + std::exp(c.Vlf / (2 * Vt))) + 1e-12 * V;
    // The collector-substrate diode at Vc1s = V, reverse: Iss (1 - exp(-V/Vt)).
    const double Isub = A * c.Iss * (1 - std::exp(-V / Vt));
    return In + Ib1 + Ib2 + Isub;
}

// The forward substrate junction of a transistor whose terminals are all at
// Vc (substrate grounded): Isf = Iss(T) (exp(-V(C1)/Vt) - 1) flows from the
// substrate into C1 and out through Rcc(T), so V(C1) = Vc + Isf Rcc(T).
double substrate_current(double Vc, double T, double Tref)
{
    const Card c;
    const double Vt = kK * T / kQ, tN = T / Tref, dT = 1 / Tref - 1 / T;
    const double Iss = c.Iss * std::pow(tN, c.As + 3.5) * std::exp(c.Vgs * 11604.44751705346 * dT);
    const double Rcc = c.Rcc * std::pow(tN, c.Ac);
    double lo = 0, hi = Iss * std::exp(-Vc / Vt);
    for (int k = 0; k < 200; ++k) {
        const double I = 0.5 * (lo + hi);
        const double f = Iss * std::expm1(-(Vc + I * Rcc) / Vt) - I;
        (f > 0 ? lo : hi) = I;
    }
    return 0.5 * (lo + hi);
}

std::map<std::string, double> dc_point(const NetlistRun &run)
{
    std::map<std::string, double> point;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    EXPECT_FALSE(plots.empty());
    if (plots.empty() || plots[0].points.empty())
        return point;
    for (size_t i = 0; i < plots[0].names.size(); ++i)
        point[plots[0].names[i]] = plots[0].points[0][i].real();
    return point;
}

} // namespace

TEST(MextramNetlists, HelpListsTheFortyTwoInstanceAndSeventyTwoModelRows)
{
    NetlistRun run;
    run_netlist("mextram_dc.net", "-h MextramBJT", run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Mextram Bipolar Junction Transistor.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ModelName [:Name] collector base emitter ..."), std::string::npos) << run.out;
    auto rows_after = [&](const char *heading) {
        size_t at = run.out.find(heading);
        EXPECT_NE(at, std::string::npos) << heading;
        std::istringstream rows(run.out.substr(at + 1));
        std::string line;
        std::getline(rows, line);
        int count = 0;
        while (std::getline(rows, line) && line.rfind("    ", 0) == 0)
            ++count;
        return count;
    };
    EXPECT_EQ(rows_after("\nParameters:"), 42);
    EXPECT_EQ(rows_after("model Parameters:"), 72);
    for (const char *row : {"\n    Tref  (deg) ", "\n    Rcc  (Ohms/m^2) ", "\n    Is  (A/m^2) ", "\n    Temp  (C) ",
                            "\n    Null ", "\n    wPmax  (W) "})
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
}

TEST(MextramNetlists, DcCurrentsAgreeWithTheEquations)
{
    NetlistRun run;
    run_netlist("mextram_dc.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, double> point = dc_point(run);
    const double T = 298.15;
    auto near = [](double value, double expected) { return std::fabs(value - expected) <= 1e-6 * std::fabs(expected); };
    // A source's current is the one entering its positive terminal: the
    // substrate current leaves the collector into it.
    EXPECT_TRUE(near(point["vs1.i"], substrate_current(-0.6, T, 298.15))) << point["vs1.i"];
    EXPECT_TRUE(near(point["vs2.i"], substrate_current(-0.6, T, 295.15))) << point["vs2.i"];
    EXPECT_GT(point["vs2.i"], 1.5 * point["vs1.i"]); // the 3 K scale of Iss shows
    EXPECT_TRUE(near(-point["vb3.i"], tied_current(0.5, 1, T))) << point["vb3.i"];
    EXPECT_TRUE(near(-point["vb4.i"], tied_current(0.5, 2, T))) << point["vb4.i"];
    // Twice the area doubles every current but the 1e-12 S of Ib2.
    EXPECT_NEAR(-point["vb4.i"] - 1e-12 * 0.5, 2 * (-point["vb3.i"] - 1e-12 * 0.5), 1e-8 * -point["vb4.i"]);
    // The PNP is the NPN mirrored, to the last digit.
    EXPECT_EQ(point["vb5.i"], -point["vb3.i"]);
}

// Base and collector tied, fed from 30 V through 100 MOhm. Undamped Newton
// from zero is lost at its first step: the linearisation at 0 V (the
// resistor's 10 nS beside the junction's Is/Vt) lands near 30 V, where the
// junction current overflows a double. The run reaches the operating point,
// the bias where the resistor's current equals the tied transistor's,
// found here by bisection of the closed form.
TEST(MextramNetlists, BiasThatPlainNewtonOverflowsConverges)
{
    const double T = 298.15, R = 1e8, E = 30;
    const double Vt = kK * T / kQ;
    const double g0 = 1 / R + 9.6369e-18 / Vt * 2; // a generous junction slope at 0 V
    const double first_step = (E / R - tied_current(0, 1, T)) / g0;
    EXPECT_GT(first_step, 25.0);
    EXPECT_FALSE(std::isfinite(tied_current(first_step, 1, T)));

    double lo = 0, hi = 1;
    for (int k = 0; k < 200; ++k) {
        const double v = 0.5 * (lo + hi);
        ((E - v) / R > tied_current(v, 1, T) ? lo : hi) = v;
    }
    const double vb = 0.5 * (lo + hi);

    NetlistRun run;
    run_netlist("mextram_newton_overflow.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, double> point = dc_point(run);
    // The closed form leaves out the default card's series resistances:
    // at 0.3 uA they drop about 2 uV (with 1e-4 Ohm each the run lands
    // within 0.15 uV).
    EXPECT_NEAR(point["b"], vb, 3e-6) << point["b"];
    EXPECT_NEAR(-point["v1.i"], (E - vb) / R, 1e-6 * (E - vb) / R) << point["v1.i"];
}

// AC at 1 MHz: the zero-bias transistor's emitter takes j w Cje(T) Area
// (its charges keep C(0) = Cj); the biased stage's collector phasor is what
// a 1 mV harmonic-balance tone gives, and with Mode=0 the instance is
// linear at its bias, with no harmonics at all. A 10 mV tone lowers the
// collector's DC level by about R Ic0 (I0(V1/Vt) - 1), the exponential's curvature.
TEST(MextramNetlists, AcAndHarmonicBalanceAgree)
{
    NetlistRun run;
    run_netlist("mextram_ac.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    ASSERT_EQ(plots[0].points.size(), 1u);
    const auto &point = plots[0].points[0];
    const int ve = column_index(plots[0], "ve.i"), c = column_index(plots[0], "c");
    ASSERT_GE(ve, 0);
    ASSERT_GE(c, 0);
    const Card card;
    const double T = 298.15, Tr = 295.15, tN = T / Tr, Vt = kK * T / kQ;
    const double vde = -3 * Vt * std::log(tN) + card.Vde * tN + (1 - tN) * 1.206;
    const double cje = card.Cje * std::pow(card.Vde / vde, card.Pe), w = 6.283185307179586e6;
    EXPECT_NEAR(std::fabs(point[(size_t)ve].imag()), w * cje * 2, 1e-4 * w * cje * 2) << point[(size_t)ve];
    EXPECT_LT(std::fabs(point[(size_t)ve].real()), 1e-3 * w * cje * 2);

    const std::complex<double> ac = point[(size_t)c];
    const auto small = harmonics("mextram_hb_small.net", "c"), linear = harmonics("mextram_hb_linear.net", "c"),
               large = harmonics("mextram_hb_large.net", "c");
    ASSERT_EQ(small.size(), 5u);
    ASSERT_EQ(linear.size(), 5u);
    ASSERT_EQ(large.size(), 5u);
    EXPECT_GT(std::abs(ac), 1e-3); // a gain of a few
    EXPECT_NEAR(std::abs(small[1] - ac), 0, 2e-2 * std::abs(ac)) << small[1] << " " << ac;
    EXPECT_NEAR(std::abs(linear[1] - ac), 0, 1e-6 * std::abs(ac)) << linear[1] << " " << ac;
    for (size_t k = 2; k < linear.size(); ++k)
        EXPECT_LT(std::abs(linear[k]), 1e-12) << k;
    EXPECT_GT(std::abs(large[2]), 1e-3 * std::abs(large[1]));
    const double Ic0 = (3 - linear[0].real()) / 1000, shift = linear[0].real() - large[0].real();
    const double expected = 1000 * Ic0 * (std::cyl_bessel_i(0.0, 0.01 / Vt) - 1);
    // The series resistances of the base and emitter and the base charge only
    // soften the exponential's curvature: the shift is a little below its
    // pure form, never above it.
    EXPECT_LT(shift, expected);
    EXPECT_GT(shift, 0.85 * expected) << shift;
}

// A base current step I into a transistor with its collector and substrate
// grounded charges the base: while the junction currents are still below
// 1e-4 of I, I t is the depletion charge at V(b) of the emitter junction
// (Qte, intrinsic and sidewall) and of the collector junction (under and
// outside the emitter: Cjc [(1 - Xp) Vdc 1.1/(1.1 - Pc) (1 - 1.1^(Pc/2) u
// (u^2 + 0.1)^(-Pc/2)) + Xp Vbc], u = 1 - Vbc/Vdc). A transistor held at a
// constant bias stays at its DC point at every time.
TEST(MextramNetlists, TransientChargesAlongTheEquations)
{
    NetlistRun run;
    run_netlist("mextram_tran_step.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const TextPlot &plot = plots[0];
    const int b = column_index(plot, "b"), c2 = column_index(plot, "c2"), t = column_index(plot, "time");
    ASSERT_GE(b, 0);
    ASSERT_GE(c2, 0);
    ASSERT_GE(t, 0);
    const Card card;
    const double Cjc = 8.7983e-14, Vdc = 0.639, Pc = 0.6135, Xp = 0.5;
    auto charge = [&](double V) {
        const double ue = 1 - V / card.Vde;
        const double Qte = card.Cje * card.Vde * (1.01 / (1.01 - card.Pe)) *
                           (1 - std::pow(1.01, card.Pe / 2) * ue * std::pow(ue * ue + 0.01, -card.Pe / 2));
        const double uc = 1 - V / Vdc;
        const double Qc = Cjc * ((1 - Xp) * Vdc * (1.1 / (1.1 - Pc)) *
                                     (1 - std::pow(1.1, Pc / 2) * uc * std::pow(uc * uc + 0.1, -Pc / 2)) +
                                 Xp * V);
        return Qte + Qc;
    };
    ASSERT_GT(plot.points.size(), 20u);
    const double c2_dc = plot.points[0][(size_t)c2].real();
    int checked = 0;
    for (const auto &point : plot.points) {
        const double time = point[(size_t)t].real(), V = point[(size_t)b].real();
        EXPECT_NEAR(point[(size_t)c2].real(), c2_dc, 1e-9) << time;
        if (time < 1e-7)
            continue;
        EXPECT_NEAR(charge(V) - charge(0), 1e-8 * time, 1e-3 * 1e-8 * time) << time;
        ++checked;
    }
    EXPECT_GT(checked, 10);
    EXPECT_GT(plot.points.back()[(size_t)b].real(), 0.2);
}

// A pulse through coupled stages finishes: without the limiting of the
// junction steps in the transient load the Newton iterations of an edge ran
// off to kilovolts and ended the run with a singular matrix.
TEST(MextramNetlists, PulseThroughCoupledStagesConverges)
{
    NetlistRun run;
    run_netlist("mextram_tran_chain.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("singular"), std::string::npos) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const int c10 = column_index(plots[0], "c10");
    ASSERT_GE(c10, 0);
    // The last collector stays near the rails throughout (its collector-base
    // capacitance may lift it a little above the supply on an edge).
    ASSERT_GT(plots[0].points.size(), 100u);
    for (const auto &point : plots[0].points) {
        EXPECT_GT(point[(size_t)c10].real(), -0.5);
        EXPECT_LT(point[(size_t)c10].real(), 3.5);
    }
}

// The operating-area warnings reach the report (the cursor of free slots is
// the analysis's: it listed none while the kind kept its own copy), and the
// operating-point report names its 40 values.
TEST(MextramNetlists, WarningsAndTheOperatingPointReport)
{
    NetlistRun run;
    run_netlist("mextram_warnings.net", "-N", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("    MextramBJT q1 base-emitter is in reverse breakdown.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    MextramBJT q2 substrate junction is forward biased.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("MextramBJT q3"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("MextramBJT q4"), std::string::npos) << run.out;
    const std::string report = run.file("dcop.inf");
    const size_t section = report.find("Mextram Bipolar Junction Transistor : MextramBJT\n");
    ASSERT_NE(section, std::string::npos) << report;
    std::istringstream lines(report.substr(section));
    std::string line;
    std::vector<std::string> names;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.find(" : ") == std::string::npos) {
        std::istringstream fields(line);
        std::string name;
        double value;
        if (line.rfind("    ", 0) != 0 && fields >> name >> value)
            names.push_back(name);
    }
    const std::vector<std::string> expected = {
        "Ic", "Ib", "Ie", "Is", "Power", "dIc2e1_dVb2e1", "Gb2e1", "Gb1b2", "Gb1c1", "Gbc1", "Gb2c2", "Cb2e1",
        "Cb2c2", "Gb1e1", "Gc1s", "dIc2e1_dVb2c2", "dIc2e1_dVb2c1", "dIc1c2_dVb2e1", "dIc1c2_dVb2c2",
        "dIc1c2_dVb2c1", "dIb2c2_dVb2e1", "dIb2c2_dVb2c1", "dIb1b2_dVb2e1", "dIb1b2_dVb2c2", "dIb1b2_dVb2c1",
        "dIc1s_dVb1c1", "dIc1s_dVbc1", "Cb1b2", "Cc1s", "Cb1c1", "Cbc1", "dQb2e1_dVb2c2", "dQb2e1_dVb2c1",
        "dQc2b2_dVb2e1", "dQb2c2_dVb2c1", "dQb1b2_dVb2e1", "dQb1e1_dVb2e1", "Vbe", "Vbc", "Vce"};
    EXPECT_EQ(names, expected);
}

// A stage held at its DC bias alone has constant waveforms: each of the
// nine sources is stationary at its bias value, and the harmonic-balance
// noise at every noise frequency is the linear noise analysis's, flicker
// noise included.
TEST(MextramNetlists, UnpumpedSpectralNoiseIsTheLinearNoise)
{
    std::vector<TextPlot> plots = run_plots("mextram_hb_noise_bias.net");
    const TextPlot *hb = expect_unpumped_noise_is_linear(plots, {"c.noise", "vb.i.noise"}, 6);
    ASSERT_NE(hb, nullptr);
    const int source = column_index(*hb, "vb.i.noise");
    EXPECT_GT(hb->points[0][(size_t)source].real(), 1.5 * hb->points[3][(size_t)source].real());
}

// A Mextram transistor is the only noise of an oscillator: its white shot
// and thermal sources give phase noise that falls 20 dB per decade of
// offset, and the instance reports its named sources.
TEST(MextramNetlists, OscillatorPhaseNoiseOfTheTransistor)
{
    expect_fm_noise_falls_20_db_per_decade("mextram_osc_fm_noise.net");
}
