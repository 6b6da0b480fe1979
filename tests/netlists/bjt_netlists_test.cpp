// Whole runs of the program with bipolar transistors: the help tables, the
// operating points at fixed junction voltages against the Gummel-Poon and
// KV_BJT2 equations solved here, the operating-point report, and the
// temperature and explosion-current errors.
#include <cmath>
#include <map>
#include <sstream>

#include "netlist_run.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kGmin = 1e-12;

// Collector and base currents of a Gummel-Poon transistor with defaults
// Is = 1e-16, Bf = 100, Br = 1 and the linearised Early factor 1 - Vbc/Vaf.
void gummel_poon(double Vbe, double Vbc, double Vt, double Is, double Vaf, double *Ic, double *Ib)
{
    double If = Is * std::expm1(Vbe / Vt), Ir = Is * std::expm1(Vbc / Vt);
    double q1inv = Vaf > 0 ? 1 - Vbc / Vaf : 1;
    *Ic = (If - Ir) * q1inv - Ir - kGmin * Vbc;
    *Ib = If / 100 + Ir + kGmin * (Vbe + Vbc);
}

// The KV_BJT2 defaults: separate transport and base saturation currents, and
// the 1e-4 ohm series resistances that every KV_BJT2 keeps, whose drops are
// found by iterating on the internal junction voltages.
void kv_bjt2(double Vbe, double Vbc, double Vt, double *Ic, double *Ib)
{
    const double Isf = 9.53e-15, Isr = 1.01e-14, Ibif = 1.48e-16, Ibir = 6.71e-16, R = 1e-4;
    double vbe = Vbe, vbc = Vbc;
    for (int k = 0; k < 20; ++k) {
        double Ibr = Ibir * std::expm1(vbc / (1.04 * Vt));
        *Ic = Isf * std::exp(vbe / Vt) - Isr * std::exp(vbc / Vt) - Ibr - kGmin * vbc;
        *Ib = Ibif * std::expm1(vbe / (1.06 * Vt)) + Ibr + kGmin * (vbe + vbc);
        vbe = Vbe - R * *Ib - R * (*Ic + *Ib);
        vbc = Vbc - R * *Ib + R * *Ic;
    }
}

TEST(BjtNetlists, HelpListsTheDescriptorsAndTables)
{
    struct Case {
        const char *kind, *description;
        int model_rows;
    };
    for (Case k : {Case{"BJT", "Bipolar Junction Transistor.", 80},
                   Case{"KV_BJT2", "ZV Kelvo Bipolar Junction Transistor.", 43}}) {
        NetlistRun run;
        run_netlist("bjt_operating_point.net", (std::string("-h ") + k.kind).c_str(), run);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(k.description), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("ModelName [:Name] collector base emitter ..."), std::string::npos) << run.out;
        size_t models = run.out.find("model Parameters:");
        ASSERT_NE(models, std::string::npos) << run.out;
        std::istringstream rows(run.out.substr(models));
        std::string line;
        std::getline(rows, line);
        int count = 0;
        while (std::getline(rows, line) && line.rfind("    ", 0) == 0)
            ++count;
        EXPECT_EQ(count, k.model_rows) << k.kind;
    }
    NetlistRun run;
    run_netlist("bjt_operating_point.net", "-h BJT", run);
    // Aliases and the rows the table holds twice.
    for (const char *row : {"\n    Js  (A) ", "\n    Vbf  (V) ", "\n    Cdis  ", "\n    Tnom  (C) "})
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
    size_t first = run.out.find("\n    Iss  (A)");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(run.out.find("\n    Iss  (A)", first + 1), std::string::npos);
}

TEST(BjtNetlists, OperatingPointsAgreeWithTheEquations)
{
    NetlistRun run;
    run_netlist("bjt_operating_point.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, double> point = single_point(run.file("out.raw"));
    double Vt = kK * 298.15 / kQ, Ic, Ib;
    auto expect = [&](const char *collector, const char *base, double Ic, double Ib, const char *what) {
        // A source's current is the one entering its positive terminal.
        ASSERT_TRUE(point.count(collector) && point.count(base)) << what;
        EXPECT_NEAR(-point[collector], Ic, 1e-6 * std::fabs(Ic)) << what;
        EXPECT_NEAR(-point[base], Ib, 1e-6 * std::fabs(Ib)) << what;
    };
    gummel_poon(0.7, -2.3, Vt, 1e-16, 20, &Ic, &Ib);
    expect("vc.i", "vb.i", Ic, Ib, "NPN with Vaf");
    double Ic1 = Ic, Ib1 = Ib;
    gummel_poon(0.7, -2.3, Vt, 1e-16, 0, &Ic, &Ib);
    expect("vcp.i", "vbp.i", -Ic, -Ib, "PNP");
    kv_bjt2(0.6, -1.4, Vt, &Ic, &Ib);
    expect("vck.i", "vbk.i", Ic, Ib, "KV_BJT2");
    // At 75 C: Is(T) = Is exp((T/Tnom - 1) Eg / Vt(T)) (T/Tnom)^Xti with Eg = 1.11, Xti = 3.
    double T = 348.15, Tn = 298.15, VtT = kK * T / kQ;
    double IsT = 1e-16 * std::exp((T / Tn - 1) * 1.11 / VtT) * std::pow(T / Tn, 3);
    gummel_poon(0.5, -1.5, VtT, IsT, 20, &Ic, &Ib);
    expect("vct.i", "vbt.i", Ic, Ib, "NPN at 75 C");

    // The report names each value; q1's collector current, base current,
    // DC beta and terminal voltages as printed there.
    std::string report = run.file("dcop.inf");
    size_t section = report.find("Bipolar Junction Transistor : BJT\n");
    ASSERT_NE(section, std::string::npos) << report;
    std::istringstream lines(report.substr(section));
    std::string line;
    std::vector<std::string> columns;
    std::map<std::string, std::vector<double>> rows;
    std::getline(lines, line);
    while (std::getline(lines, line) && line.find(" : ") == std::string::npos) {
        std::istringstream fields(line);
        std::string name;
        if (!(fields >> name))
            continue;
        if (line.rfind("    ", 0) == 0) {
            columns.push_back(name);
            for (std::string more; fields >> more;)
                columns.push_back(more);
            continue;
        }
        for (double v; fields >> v;)
            rows[name].push_back(v);
    }
    const char *names[] = {"Ic", "Ib", "Ie", "Is", "Power", "BetaDc", "Gm", "Rpi", "Rmu", "Rx",
                           "Ro", "Cpi", "Cmu", "Cbx", "Ccs", "BetaAc", "Ft", "Vbe", "Vbc", "Vce"};
    for (const char *name : names)
        EXPECT_EQ(rows[name].size(), columns.size()) << name;
    auto q1 = std::find(columns.begin(), columns.end(), "q1") - columns.begin();
    ASSERT_LT((size_t)q1, columns.size());
    auto near3 = [](double printed, double value) { return std::fabs(printed - value) <= 5e-4 * std::fabs(value); };
    EXPECT_TRUE(near3(rows["Ic"][(size_t)q1], Ic1)) << rows["Ic"][(size_t)q1];
    EXPECT_TRUE(near3(rows["Ib"][(size_t)q1], Ib1)) << rows["Ib"][(size_t)q1];
    EXPECT_TRUE(near3(rows["BetaDc"][(size_t)q1], Ic1 / Ib1)) << rows["BetaDc"][(size_t)q1];
    EXPECT_TRUE(near3(rows["Power"][(size_t)q1], Ic1 * 3 + Ib1 * 0.7)) << rows["Power"][(size_t)q1];
    EXPECT_TRUE(near3(rows["Vce"][(size_t)q1], 3));
    EXPECT_TRUE(near3(rows["Vbc"][(size_t)q1], -2.3));
}

TEST(BjtNetlists, TemperatureAndExplosionErrorsEndTheRun)
{
    struct Case {
        const char *netlist, *message;
    };
    for (Case k : {Case{"bjt_too_cold.net", "    It's too cold.\n"},
                   Case{"bjt_explosion.net", "    Explosion current too large in BJT model QN.\n"}}) {
        NetlistRun run;
        run_netlist(k.netlist, "-N", run, ZV_TEST_DATA_DIR, true);
        EXPECT_NE(run.status, 0) << k.netlist;
        EXPECT_NE(run.out.find(k.message), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("Simulation finished with errors."), std::string::npos) << run.out;
    }
}

// gm = Is exp(Vbe/Vt) / Vt flows into the held collector: the source takes
// it in as -gm per volt of base drive.
TEST(BjtNetlists, SmallSignalTransconductance)
{
    NetlistRun run;
    run_netlist("bjt_small_signal.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string raw = run.file("out.raw");
    std::map<std::string, double> real_parts = single_point(raw);
    double Vt = kK * 298.15 / kQ, gm = 1e-16 * std::exp(0.7 / Vt) / Vt;
    ASSERT_TRUE(real_parts.count("vc.i")) << raw;
    // The collector's own output conductance and Cbc add nothing at 1 kHz
    // with the collector held.
    EXPECT_NEAR(-real_parts["vc.i"], gm, 1e-6 * gm) << raw;
}

TEST(BjtNetlists, SafeOperatingWarnings)
{
    NetlistRun run;
    run_netlist("bjt_warnings.net", "-N", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("    BJT q1 base-collector is in reverse breakdown.\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("    BJT q1 maximum power dissipation exceeded.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("maximum collector current"), std::string::npos) << run.out;
}

// A bisection root of f on [a, b], where f changes sign.
template <typename F> double root(F f, double a, double b)
{
    bool negative_at_a = f(a) < 0;
    for (int k = 0; k < 200; ++k) {
        double m = 0.5 * (a + b);
        ((f(m) < 0) == negative_at_a ? a : b) = m;
    }
    return 0.5 * (a + b);
}

// A chain of forward junctions that limiting carries to the solution: the
// current I through it satisfies 20 V = 100 I + 10 (Vbe(I) + Re I), where
// each diode-connected transistor carries I = Ic + Ib at its internal Vbe
// and Vbc = Ic Rc.
TEST(BjtNetlists, ChainOfJunctionsConvergesThroughLimiting)
{
    NetlistRun run;
    run_netlist("bjt_chain.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, double> point = single_point(run.file("out.raw"));
    double Vt = kK * 298.15 / kQ;
    auto element_drop = [&](double I) {
        double Vbe = root([&](double v) {
            double Ic = 0, Ib = 0;
            for (int k = 0; k < 20; ++k)
                gummel_poon(v, Ic * 1.0, Vt, 1e-16, 0, &Ic, &Ib);
            return Ic + Ib - I;
        }, 0.0, 1.2);
        return Vbe + 2.0 * I;
    };
    double I = root([&](double i) { return 100 * i + 10 * element_drop(i) - 20; }, 1e-6, 0.2);
    ASSERT_TRUE(point.count("n0"));
    EXPECT_NEAR(point["n0"], 20 - 100 * I, 1e-6 * (20 - 100 * I));
}

// The collector of a common-emitter stage whose base a source holds: the
// collector shot noise 2 q Ic and the load's 4 k T / RL flow into RL.
TEST(BjtNetlists, CollectorShotNoiseIntoTheLoad)
{
    NetlistRun run;
    run_netlist("bjt_noise.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string raw = run.file("out.raw");
    // 290 K against Tnom = 25 C scales Is; the collector sits below the
    // supply by Ic RL.
    double T = 290, Tn = 298.15, Vt = kK * T / kQ, RL = 1000;
    double IsT = 1e-16 * std::exp((T / Tn - 1) * 1.11 / Vt) * std::pow(T / Tn, 3);
    double Ic = 0, Ib;
    for (int k = 0; k < 50; ++k)
        gummel_poon(0.7, 0.7 - (5 - Ic * RL), Vt, IsT, 0, &Ic, &Ib);
    double shot = 3.20435466e-19 * Ic, thermal = 5.522632e-23 * T / RL;
    double total = std::sqrt((shot + thermal)) * RL;
    EXPECT_NEAR(contribution(raw, "_total"), total, 1e-6 * total) << raw;
    EXPECT_NEAR(contribution(raw, "q1.ice"), std::sqrt(shot) * RL, 1e-6 * std::sqrt(shot) * RL) << raw;
    EXPECT_NEAR(contribution(raw, "rl"), std::sqrt(thermal) * RL, 1e-6 * std::sqrt(thermal) * RL) << raw;
}

} // namespace
