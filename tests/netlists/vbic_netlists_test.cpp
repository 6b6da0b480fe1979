// Whole runs of the program with VBIC transistors: the help tables, the
// creation messages and DC currents against the model's equations written
// out here.
#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <sstream>

#include "hb_run.h"
#include "netlist_run.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19;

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

struct Terminal {
    double ib, ic;
};

// A transistor of the default card (Is 1e-16, Ibei 1e-18, Ibci 1e-16, no
// Early voltages, so q1 = 1 + 2.5e-9) with Rci = 10 and Rbi = 20, emitter
// and substrate grounded, at the base and collector voltages: the intrinsic
// junctions solved by a fixed-point pass through the two resistances.
Terminal default_card(double Vb, double Vc, double Ikf)
{
    const double T = 298.15, Vt = kK * T / kQ, Is = 1e-16, Ibei = 1e-18, Ibci = 1e-16;
    const double q1 = 1.0000000025;
    double vbei = Vb, vrci = 0, ib = 0, ic = 0, qb = 1;
    for (int k = 0; k < 200; ++k) {
        const double vbci = vbei - (Vc - vrci);
        const double Ifi = Is * std::expm1(vbei / Vt), Iri = Is * std::expm1(vbci / Vt);
        const double q2 = Ikf > 0 ? Ifi / Ikf : 0;
        qb = (q1 + std::sqrt(q1 * q1 + 4 * q2)) / 2;
        const double Ibe = Ibei * std::expm1(vbei / Vt), Ibc = Ibci * std::expm1(vbci / Vt);
        ib = Ibe + Ibc;
        ic = (Ifi - Iri) / qb - Ibc;
        // Rbi is modulated by the base charge: Irbi = Vrbi qb/Rbi.
        vbei = Vb - 20 * ib / qb;
        vrci = 10 * ic;
    }
    return {ib, ic};
}

} // namespace

TEST(VbicNetlists, HelpListsTheThirtyFiveInstanceAndNinetySevenModelRows)
{
    NetlistRun run;
    run_netlist("vbic_dc.net", "-h VBIC", run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("VBIC Bipolar Junction Transistor.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("ModelName [:Name] collector base emitter substrate"), std::string::npos) << run.out;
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
    EXPECT_EQ(rows_after("\nParameters:"), 35);
    EXPECT_EQ(rows_after("model Parameters:"), 97);
    for (const char *row : {"\n    Tnom  (C) ", "\n    Rcx  (Ohms/m^2) ", "\n    Is  (A) ", "\n    Temp  (C) ",
                            "\n    Null ", "\n    wPmax  (W) ", "\n    Bfn ", "\n    Imax  (A) ",
                            "\n    Cbe  (F) ", "\n    dQbcx_dVrci  (F) "})
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
}

// The currents of the default card, with a knee current, with Scale 2 and
// as a PNP, against the equations; a source's current is the one entering
// its positive terminal.
TEST(VbicNetlists, DcCurrentsAgreeWithTheEquations)
{
    NetlistRun run;
    run_netlist("vbic_dc.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, double> point = dc_point(run);
    auto near = [](double value, double expected) { return std::fabs(value - expected) <= 1e-6 * std::fabs(expected); };
    const Terminal plain = default_card(0.7, 2, 0), knee = default_card(0.75, 2, 1e-4);
    EXPECT_TRUE(near(-point["vb1.i"], plain.ib)) << point["vb1.i"] << " " << plain.ib;
    EXPECT_TRUE(near(-point["vc1.i"], plain.ic)) << point["vc1.i"] << " " << plain.ic;
    EXPECT_TRUE(near(-point["vb2.i"], knee.ib)) << point["vb2.i"] << " " << knee.ib;
    EXPECT_TRUE(near(-point["vc2.i"], knee.ic)) << point["vc2.i"] << " " << knee.ic;
    // The knee holds the current well below the plain exponential.
    EXPECT_LT(knee.ic, 0.5 * default_card(0.75, 2, 0).ic);
    EXPECT_NEAR(point["vb3.i"], 2 * point["vb1.i"], 1e-9 * std::fabs(point["vb1.i"]));
    EXPECT_NEAR(point["vc3.i"], 2 * point["vc1.i"], 1e-9 * std::fabs(point["vc1.i"]));
    EXPECT_NEAR(point["vb4.i"], -point["vb1.i"], 1e-12 * std::fabs(point["vb1.i"]));
    EXPECT_NEAR(point["vc4.i"], -point["vc1.i"], 1e-12 * std::fabs(point["vc1.i"]));
}

// Creation messages: a warning limit that is not positive, polarity
// conflicts, and collector, base and emitter on one node.
TEST(VbicNetlists, CreationMessages)
{
    struct Case {
        const char *card, *message;
    };
    const Case cases[] = {
        {"model QW VBIC wPmax=0\nQW:q1 c b 0 0\n", "Value of `wPmax' should be positive."},
        {"model QG VBIC NPN=yes PNP=yes\nQG:q1 c b 0 0\n", "Value of `PNP' conflicts with gender already specified."},
        {"model QM VBIC PNP=yes\nQM:q1 c b 0 0 PNP=no\n", "Value of `PNP' conflicts with gender of model."},
        {"model QD VBIC\nQD:q1 c c c 0\n", "Nodes must be distinct."},
        {"model QR VBIC\nQR:q1 c b 0 0 Region=0\n", "Value of `Region' should be 1, 2 or 3."},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist_text(std::string("V_Source:vc c 0 Vdc=1\nV_Source:vb b 0 Vdc=0.7\n") + c.card +
                             "DC:dc1\n",
                         "-N", run);
        EXPECT_NE((run.out + run.err).find(c.message), std::string::npos) << c.card << run.out << run.err;
    }
}

namespace {

// The default card's transistor with emitter and substrate grounded at its
// device temperature T (Tnom 25 C): the collector and base currents.
Terminal at_temperature(double Vb, double Vc, double T)
{
    const double Tnom = 298.15, Vt = kK * T / kQ, rT = T / Tnom;
    auto f = [&](double EA, double N, double XI) { return std::exp((XI / N) * std::log(rT) + EA * (rT - 1) / (N * Vt)); };
    const double Is = 1e-16 * f(1.12, 1, 3), Ibei = 1e-18 * f(1.12, 1, 3), Ibci = 1e-16 * f(1.12, 1, 3);
    const double q1 = 1.0000000025;
    const double Ifi = Is * std::expm1(Vb / Vt), Iri = Is * std::expm1((Vb - Vc) / Vt);
    const double Ibc = Ibci * std::expm1((Vb - Vc) / Vt);
    return {Ibei * std::expm1(Vb / Vt) + Ibc, (Ifi - Iri) / q1 - Ibc};
}

} // namespace

// At convergence each self-heating transistor's thermal node holds Rth
// times the power its terminals take, its currents follow the temperature
// laws at that temperature, and two instances of one model keep their own
// temperatures. The excess-phase node holds the forward transport current.
TEST(VbicNetlists, SelfHeatingAndExcessPhaseNodesAtDc)
{
    NetlistRun run;
    run_netlist("vbic_thermal.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, double> point = dc_point(run);
    ASSERT_TRUE(point.count("q1.ti")) << run.file("out.raw");
    ASSERT_TRUE(point.count("q3.xf")) << run.file("out.raw");
    EXPECT_FALSE(point.count("q3.ti"));
    EXPECT_FALSE(point.count("q1.xf"));
    for (int k : {1, 2}) {
        const std::string n = std::to_string(k);
        const double Vb = point["b" + n], Vc = point["c" + n], Ib = -point["vb" + n + ".i"], Ic = -point["vc" + n + ".i"];
        const double dT = point["q" + n + ".ti"];
        EXPECT_GT(dT, 0.01);
        EXPECT_NEAR(dT, 1000 * (Ib * Vb + Ic * Vc), 1e-6 * dT) << n;
        const Terminal expected = at_temperature(Vb, Vc, 298.15 + dT);
        EXPECT_NEAR(Ic, expected.ic, 1e-6 * expected.ic) << n;
        EXPECT_NEAR(Ib, expected.ib, 1e-6 * expected.ib) << n;
    }
    EXPECT_GT(point["q1.ti"], 3 * point["q2.ti"]); // 40 mV more base: e^(0.04/Vt) the current
    const Terminal cold = at_temperature(0.7, 2, 298.15);
    EXPECT_NEAR(point["q3.xf"], cold.ic + 1e-16 * std::expm1(-1.3 / (kK * 298.15 / kQ)) / 1.0000000025 -
                                    1e-16 * std::expm1(-1.3 / (kK * 298.15 / kQ)),
                1e-9 * cold.ic);
    EXPECT_NEAR(-point["vc3.i"], cold.ic, 1e-6 * cold.ic);
}

// The collector current's small-signal transfer through the excess-phase
// node is gm/(1 + j w Td + (j w Td)^2/3); at w Td = 1 that is gm/(2/3 + j).
TEST(VbicNetlists, ExcessPhaseTransferInAc)
{
    NetlistRun run;
    run_netlist("vbic_excess_phase_ac.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const int c = column_index(plots[0], "vc3.i");
    ASSERT_GE(c, 0);
    const double Vt = kK * 298.15 / kQ, gm = 1e-16 * std::exp(0.7 / Vt) / Vt / 1.0000000025;
    const std::complex<double> expected = gm / std::complex<double>(2.0 / 3.0, 1.0);
    const std::complex<double> ic = -plots[0].points[0][(size_t)c];
    EXPECT_NEAR(std::abs(ic - expected), 0, 1e-6 * std::abs(expected)) << ic << " " << expected;
}

// A 1 uA base step charges Cje and Cjc of a transistor with its collector
// grounded: the depletion charge (Cje + Cjc) P (1 - (1 - V/P)^(1-M))/(1 - M)
// equals I t while the diodes carry nothing yet. A base voltage step into
// an excess-phase transistor reaches the collector through the step
// response of 1/(1 + s Td + (s Td)^2/3): 1 - e^(-a t)(cos b t + (a/b) sin b t)
// with a = 1.5/Td and b = sqrt(3)/(2 Td).
TEST(VbicNetlists, TransientChargesAndExcessPhaseStep)
{
    NetlistRun run;
    run_netlist("vbic_tran.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const TextPlot &plot = plots[0];
    const int t = column_index(plot, "time"), b = column_index(plot, "b"), ic = column_index(plot, "vc2.i");
    ASSERT_GE(t, 0);
    ASSERT_GE(b, 0);
    ASSERT_GE(ic, 0);
    ASSERT_GT(plot.points.size(), 100u);
    const double Vt = kK * 298.15 / kQ, Td = 1e-9, a = 1.5 / Td, w = std::sqrt(3.0) / (2 * Td);
    const double I0 = 1e-16 * std::expm1(0.65 / Vt), I1 = 1e-16 * std::expm1(0.7 / Vt);
    auto qj = [](double V) { return 0.75 * (1 - std::pow(1 - V / 0.75, 0.67)) / 0.67; };
    int delayed = 0;
    for (const auto &point : plot.points) {
        const double time = point[(size_t)t].real(), V = point[(size_t)b].real();
        EXPECT_NEAR(1.5e-12 * qj(V), 1e-6 * time, 1e-3 * 1e-6 * time + 1e-18) << time;
        const double s = time - 1e-9;
        const double h = s <= 0 ? 0 : 1 - std::exp(-a * s) * (std::cos(w * s) + a / w * std::sin(w * s));
        if (s > 2e-11) {
            EXPECT_NEAR(-point[(size_t)ic].real(), I0 + (I1 - I0) * h, 2e-3 * (I1 - I0)) << time;
            if (s < 3e-9)
                ++delayed;
        }
    }
    EXPECT_GT(delayed, 20);
}


// The collector of a common-emitter stage whose base a source holds: the
// transport current's 2 q Itzf and the load's 4 k T/RL flow into RL (the
// collector's Rcx is in series with the ideal current source and adds
// nothing); the instance with Noise=no is not listed.
TEST(VbicNetlists, TransportShotNoiseIntoTheLoad)
{
    NetlistRun run;
    run_netlist("vbic_noise.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string raw = run.file("out.raw");
    const double T = 290, Tn = 298.15, Vt = kK * T / kQ, RL = 1000, rT = T / Tn;
    const double IsT = 1e-16 * std::exp(3 * std::log(rT) + 1.12 * (rT - 1) / Vt);
    const double Itzf = IsT * std::expm1(0.7 / Vt) / 1.0000000025;
    const double shot = 3.20435466e-19 * Itzf, thermal = 5.522632e-23 * T / RL;
    EXPECT_NEAR(contribution(raw, "q1.itzf"), std::sqrt(shot) * RL, 1e-5 * std::sqrt(shot) * RL) << raw;
    EXPECT_NEAR(contribution(raw, "_total"), std::sqrt(shot + thermal) * RL, 1e-5 * std::sqrt(shot + thermal) * RL);
    EXPECT_EQ(raw.find("\"q2"), std::string::npos) << raw;
}

// The safe-operating checks: reverse base-emitter breakdown, and the
// collector-current limit scaled by Scale.
TEST(VbicNetlists, SafeOperatingAreaWarnings)
{
    NetlistRun run;
    run_netlist("vbic_warnings.net", "-N", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("    VBIC q1 base-emitter is in reverse breakdown.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    VBIC q2 maximum collector current exceeded.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("VBIC q3"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("VBIC q4"), std::string::npos) << run.out;
}

// Harmonic balance of a stage with charges, series resistances and
// self-heating: a 1 mV tone agrees with AC, and Mode=0 makes the instance
// linear at its bias (the same phasor to rounding, no harmonics).
TEST(VbicNetlists, HarmonicBalanceSmallToneAgreesWithAc)
{
    NetlistRun run;
    run_netlist("vbic_ac.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const int c = column_index(plots[0], "c");
    ASSERT_GE(c, 0);
    const std::complex<double> ac = plots[0].points[0][(size_t)c];
    const auto small = harmonics("vbic_hb_small.net", "c"), linear = harmonics("vbic_hb_linear.net", "c");
    ASSERT_EQ(small.size(), 5u);
    ASSERT_EQ(linear.size(), 5u);
    EXPECT_GT(std::abs(ac), 1e-3);
    EXPECT_NEAR(std::abs(small[1] - ac), 0, 2e-2 * std::abs(ac)) << small[1] << " " << ac;
    EXPECT_NEAR(std::abs(linear[1] - ac), 0, 1e-6 * std::abs(ac)) << linear[1] << " " << ac;
    for (size_t k = 2; k < linear.size(); ++k)
        EXPECT_LT(std::abs(linear[k]), 1e-12) << k;
    EXPECT_GT(std::abs(small[2]), 1e-4 * std::abs(small[1]));
}

// The operating-point report lists its 36 values in order; the substrate
// current is the one that closes Kirchhoff's law at the four terminals, with
// the parasitic transistor conducting.
TEST(VbicNetlists, OperatingPointReport)
{
    NetlistRun run;
    run_netlist("vbic_oppoint.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string report = run.file("dcop.inf");
    const size_t section = report.find("VBIC Bipolar Junction Transistor : VBIC\n");
    ASSERT_NE(section, std::string::npos) << report;
    std::istringstream lines(report.substr(section));
    std::string line;
    std::vector<std::string> names;
    std::map<std::string, double> values;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.find(" : ") == std::string::npos) {
        std::istringstream fields(line);
        std::string name;
        double value;
        if (line.rfind("    ", 0) != 0 && fields >> name >> value) {
            names.push_back(name);
            values[name] = value;
        }
    }
    const std::vector<std::string> expected = {
        "Ib", "Ic", "Ie", "Is", "Power", "Gbe", "Cbe", "Gbc", "Cbc", "Gbex", "Cbex", "Gbep", "Cbep", "Gbcp", "Cbcp",
        "dIcc_dVbei", "dIcc_dVbci", "dIccp_dVbep", "dIccp_dVbcp", "dIccp_dVbci", "dIbc_dVbei", "Grbi", "dIrbi_dVbei",
        "dIrbi_dVbci", "Grbp", "dIrbp_dVbep", "dIrbp_dVbci", "Grci", "dIrci_dVbci", "dQbe_dVbci", "dQbep_dVbci",
        "dQbcx_dVbci", "dQbcx_dVrci", "Vbe", "Vbc", "Vce"};
    EXPECT_EQ(names, expected);
    // The report prints four digits: the substrate current is far above the
    // rounding of the sum.
    EXPECT_LT(values["Is"], -1e-9);
    EXPECT_NEAR(values["Ib"] + values["Ic"] + values["Ie"] + values["Is"], 0, 1e-3 * std::fabs(values["Ic"]));
    EXPECT_NEAR(values["Vce"], 0.3, 1e-9);
}

// Flicker noise of the base current: with Afn = 1 and Bfn = 1 the ibe
// density is 2 q Ib + Kfn Ib/f, so at 1 kHz a Kfn of 3 (2 q 1e3) raises the
// ibe contribution at the collector by exactly a factor 2 over the same
// stage without flicker, whatever the gain from the base to the collector.
TEST(VbicNetlists, FlickerNoiseOfTheBaseCurrent)
{
    auto ibe = [](double kfn) {
        std::ostringstream text;
        text << "Options:opt Temp=25 ASCII_Rawfile=yes\nmodel QN VBIC Kfn=" << kfn
             << " Afn=1 Bfn=1\nV_Source:vin in 0 Vdc=0.75\nR:rb in b R=10000\nV_Source:vcc vcc 0 Vdc=5\n"
                "R:rl vcc c R=1000\nQN:q1 c b 0 0\nAC:ac1 Freq=1e3 CalcNoise=yes NoiseNode=\"c\" SortNoise=2\n";
        NetlistRun run;
        run_netlist_text(text.str(), "-N -r out.raw", run);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        return contribution(run.file("out.raw"), "q1.ibe");
    };
    const double white = ibe(0), flicker = ibe(3 * 3.20435466e-19 * 1e3);
    ASSERT_GT(white, 0);
    EXPECT_NEAR(flicker / white, 2, 1e-6);
}

namespace {

// The harmonics 0..n of the collector current of a transistor with excess
// phase whose base is at 0.7 V + A cos(w t) and collector held: the
// transport current IS exp(V/Vt) has the harmonics 2 IS e^(0.7/Vt) I_k(A/Vt)
// (I_k the modified Bessel functions; the DC term with I_0), and each
// reaches the collector through 1/(1 + j k w Td + (j k w Td)^2/3), here at
// w Td = 1.
std::vector<std::complex<double>> delayed_exponential(double A, int n)
{
    const double Vt = kK * 298.15 / kQ, a = A / Vt;
    const double i0 = 1e-16 * std::exp(0.7 / Vt) / 1.0000000025;
    std::vector<std::complex<double>> out;
    for (int k = 0; k <= n; ++k) {
        double sum = 0, term = std::pow(a / 2, k) / std::tgamma(k + 1.0);
        for (int m = 0; m < 40; ++m) {
            sum += term;
            term *= (a / 2) * (a / 2) / ((m + 1.0) * (m + 1.0 + k));
        }
        out.push_back((k == 0 ? 1.0 : 2.0) * i0 * sum / std::complex<double>(1 - k * k / 3.0, k));
    }
    return out;
}

} // namespace

// Harmonic balance of the excess-phase transistor under a 1 mV and a 30 mV
// tone: every harmonic of the collector current is the delayed exponential's.
TEST(VbicNetlists, HarmonicBalanceExcessPhaseDelaysEveryHarmonic)
{
    for (const auto &[netlist, A, n] :
         {std::tuple{"vbic_hb_excess_phase.net", 0.001, 4}, std::tuple{"vbic_hb_excess_phase_large.net", 0.03, 8}}) {
        const auto ic = harmonics(netlist, "vc3.i");
        ASSERT_EQ(ic.size(), (size_t)n + 1) << netlist;
        const auto expected = delayed_exponential(A, n);
        // The largest harmonics to 1e-6 of their size; the tail (rounding
        // of the transform) to 1e-9 of the fundamental.
        for (int k = 0; k <= n; ++k)
            EXPECT_NEAR(std::abs(-ic[(size_t)k] - expected[(size_t)k]), 0,
                        std::max(1e-6 * std::abs(expected[(size_t)k]), 1e-9 * std::abs(expected[1])))
                << netlist << " " << k << ": " << -ic[(size_t)k] << " vs " << expected[(size_t)k];
    }
}

// The same 30 mV drive in transient as a sine, 8 periods: the last period's
// harmonics are the delayed exponential's (turned by e^(-j k pi/2) for the
// sine), to the accuracy of the integration.
TEST(VbicNetlists, TransientExcessPhaseSteadyStateIsTheDelayedExponential)
{
    NetlistRun run;
    run_netlist("vbic_tran_excess_phase_large.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty());
    const double T = 1 / 159154943.09189535;
    const auto steady = tran_last_period(plots.back(), "vc3.i", 8 * T, T, 3);
    const auto expected = delayed_exponential(0.03, 3);
    for (int k = 0; k <= 3; ++k) {
        const std::complex<double> turned = -steady[(size_t)k] * std::polar(1.0, k * M_PI / 2);
        EXPECT_NEAR(std::abs(turned - expected[(size_t)k]), 0, 3e-3 * std::abs(expected[1]))
            << k << ": " << turned << " vs " << expected[(size_t)k];
    }
}

namespace {

// A common-emitter stage driven hard (60 mV on 0.75 V, 1 kOhm load, the
// depletion and diffusion charges, the extrinsic and intrinsic resistances):
// the harmonic-balance solution is the transient's steady state, the
// collector's fundamental and every harmonic above -60 dBc within 0.01 dB,
// the phase within 0.01 rad (the sine's quarter turn taken off) and the mean
// within a millivolt.
TEST(VbicNetlists, LargeToneHarmonicBalanceIsTheTransientSteadyState)
{
    std::vector<std::string> names;
    const auto hb = solved_points("vbic_hb_large.net", &names);
    ASSERT_EQ(hb.size(), 17u);
    const TranPlot tran = run_tran("vbic_tran_large.net");
    const size_t c = (size_t)(std::find(names.begin(), names.end(), "c") - names.begin());
    ASSERT_LT(c, names.size());
    const int column = tran.column("c");
    ASSERT_GE(column, 0) << tran.output;
    const std::vector<std::complex<double>> steady = period_phasors(tran, column, 80e-9, 10e-9, 16);
    const double fundamental = std::abs(hb[1][c]);
    EXPECT_GT(fundamental, 0.5) << "the stage is driven well beyond small signal";
    EXPECT_NEAR(20 * std::log10(std::abs(steady[1]) / fundamental), 0.0, 0.01);
    EXPECT_NEAR(std::arg(steady[1] * std::complex<double>(0, 1) / hb[1][c]), 0.0, 0.01);
    EXPECT_NEAR(hb[0][c].real(), steady[0].real(), 1e-3);
    EXPECT_GE(expect_harmonics_above_60_dbc(hb, c, steady, 0.01, "c"), 3);
}

} // namespace
