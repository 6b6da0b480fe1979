// Whole runs of the program with the KV_FET3 and KV_HEMT1 kinds: operating
// points against the channel equations written out here, the safe-operating
// warnings and the operating-point report, the creation messages and the
// kinds' help.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../devices/gaas/kvfet3_reference.h"
#include "netlist_run.h"

namespace {

using kvfet3_reference::Card;
using kvfet3_reference::kVt;
using kvfet3_reference::reference_ids;

std::map<std::string, double> dc_values(const char *netlist)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    EXPECT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    std::vector<std::vector<double>> points = binary_points<double>(raw, &names);
    std::map<std::string, double> point;
    if (points.size() != 1) {
        ADD_FAILURE() << netlist << ": " << points.size() << " points\n" << output;
        return point;
    }
    for (size_t k = 0; k < names.size(); ++k)
        point[names[k]] = points[0][k];
    return point;
}

double gate_junction(double V) { return 1e-14 * (std::exp(V / kVt) - 1); }

TEST(KVFET3Netlists, OperatingPointsOfBothKinds)
{
    std::map<std::string, double> x = dc_values("kvfet3_dc.net");
    const Card c;
    // The drain sources carry the channel current out of the drain.
    struct Case {
        const char *source;
        double expected;
    } cases[] = {
        {"vd1.i", -reference_ids(c, 0.3, 3.0)},
        {"vd2.i", -reference_ids(c, -0.7, 2.5)},
        // Reverse: the drain acts as source, Vgd = -0.5 V the gate voltage.
        {"vd3.i", reference_ids(c, -0.5, 2.0)},
        // A HEMT without compression is the FET.
        {"vd4.i", -reference_ids(c, -0.7, 2.5)},
        // m = (50u * 6)/(100u * 4) = 0.75 scales current and self-heating alike.
        {"vd6.i", -0.75 * reference_ids(c, 0.3, 3.0)},
    };
    for (const Case &t : cases)
        EXPECT_NEAR(x[t.source], t.expected, 1e-9 * std::fabs(t.expected)) << t.source;
    // Gate sources carry the junction currents (both drains of g2).
    EXPECT_NEAR(x["vg2.i"], -2 * gate_junction(-0.7), 1e-16);
    // Rd = 0 given is a 1e4 S branch: the inner drain sits Id/1e4 lower.
    double Id = reference_ids(c, 0.3, 3.0);
    for (int k = 0; k < 20; ++k)
        Id = reference_ids(c, 0.3, 3.0 - Id / 1e4);
    EXPECT_NEAR(x["vd5.i"], -Id, 1e-12);
    EXPECT_GT(std::fabs(x["vd5.i"] - x["vd1.i"]), 1e-8);
}

// The values of a row of a kind's section of dcop.inf, in column order.
std::vector<double> report_row(const std::string &report, const std::string &section, const std::string &row)
{
    std::vector<double> values;
    size_t at = report.find(section);
    if (at == std::string::npos)
        return values;
    at = report.find("\n" + row + " ", at);
    if (at == std::string::npos)
        return values;
    std::istringstream line(report.substr(at + 1 + row.size(), report.find('\n', at + 1) - at - 1 - row.size()));
    double v;
    while (line >> v)
        values.push_back(v);
    return values;
}

TEST(KVFET3Netlists, SafeOperatingWarningsAndOperatingPointReport)
{
    NetlistRun run;
    run_netlist("kvfet3_warnings.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char *text :
         {"    KV_FET3 f1 gate is forward biased.\n", "    KV_FET3 f1 drain-source breakdown.\n",
          "    KV_FET3 f1 maximum drain-source current exceeded.\n", "    KV_FET3 f1 maximum power dissipation exceeded.\n",
          "    KV_FET3 h2 gate-source breakdown.\n", "    KV_FET3 h2 gate-drain breakdown.\n"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
    EXPECT_EQ(run.out.find("h2 gate is forward"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("f1 gate-source breakdown"), std::string::npos) << run.out;

    const std::string report = run.file("dcop.inf");
    const std::string section = "KELVO Scalable Transistor Model : KV_FET3";
    const Card c, ac{.Gmmax = 0.06, .Kapa = 0.0, .Peff = 10.0};
    auto slope = [](const std::function<double(double)> &f, double v) { return (f(v + 1e-6) - f(v - 1e-6)) / 2e-6; };
    const double Vg = 0.3, Vd = 5.0, Id = reference_ids(c, Vg, Vd), Ig = gate_junction(Vg) + gate_junction(Vg - Vd);
    const double Gm = slope([&](double v) { return reference_ids(c, v, Vd); }, Vg);
    const double Gds = slope([&](double v) { return reference_ids(c, Vg, v); }, Vd);
    const double GmAc = slope([&](double v) { return reference_ids(ac, v, Vd); }, Vg);
    const double GdsAc = slope([&](double v) { return reference_ids(ac, Vg, v); }, Vd);
    struct Row {
        const char *name;
        double value;
    } rows[] = {{"Id", Id},
                {"Ig", Ig},
                {"Is", -Id - gate_junction(Vg)},
                {"Power", Id * Vd + Ig * Vg},
                {"Gm", Gm},
                {"Gds", Gds},
                {"GmAc", GmAc},
                {"GdsAc", GdsAc},
                {"Ggs", 1e-14 * std::exp(Vg / kVt) / kVt},
                {"Ggd", 0},
                {"dIgd_dVgs", 0},
                {"Vgs", Vg},
                {"Vds", Vd}};
    for (const Row &row : rows) {
        std::vector<double> values = report_row(report, section, row.name);
        ASSERT_EQ(values.size(), 1u) << row.name << "\n" << report;
        EXPECT_NEAR(values[0], row.value, 1e-3 * std::fabs(row.value) + 1e-30) << row.name;
    }
    for (const char *name : {"Cgc", "dQgc_dVgy", "Cgy", "dQgy_dVgc"})
        EXPECT_EQ(report_row(report, section, name).size(), 1u) << name << "\n" << report;
    // The HEMT has its own section with the same 17 rows.
    EXPECT_EQ(report_row(report, "KELVO Scalable Nonlinear HEMT : KV_HEMT1", "dQgy_dVgc").size(), 1u) << report;
}

TEST(KVFET3Netlists, CreationMessages)
{
    const std::string tail = "V_Source:v1 1 0 Vdc=1\nDC:dc1\n";
    struct Case {
        const char *what, *text, *message;
    } cases[] = {
        {"one node", "model fm KV_HEMT1\nfm:f1 1 1 1\n", "Nodes must be distinct."},
        {"Kapaac given 0", "model fm KV_FET3 Kapaac=0\nfm:f1 1 2 0\n", "Value of `Kapaac' should be nonzero.\n"},
        {"Vsat not positive", "model fm KV_FET3 Vsat=0\nfm:f1 1 2 0\n", "Value of `Vsat' should be positive.\n"},
        {"Gamma negative", "model fm KV_HEMT1 Gamma=-1\nfm:f1 1 2 0\n", "Value of `Gamma' should not be negative.\n"},
        // Divisions the equations would make by zero are refused, naming
        // the model and the parameter.
        {"Vto at Vgo with Vdelt", "model fm KV_FET3 Vdelt=0.2 Vgo=-1.5\nfm:f1 1 2 0\n",
         "Value of `Vto' in model `fm' equals `Vgo'"},
        {"Alpha 0 with compression", "model fm KV_HEMT1 Deltgm=0.01 Alpha=0\nfm:f1 1 2 0\n",
         "Value of `Alpha' in model `fm' is 0 with compression on"},
    };
    for (const Case &t : cases)
        expect_text_refused(std::string(t.text) + tail, t.message, t.what);
    // The default Kapaac = 0, Vto at Vgo without Vdelt (the cosine region is
    // empty then) and Alpha 0 on the FET kind (no compression) run.
    for (const char *card : {"model fm KV_FET3\n", "model fm KV_FET3 Vto=0 Vgo=0\n",
                             "model fm KV_FET3 Deltgm=0.01 Alpha=0\n"}) {
        NetlistRun run;
        run_netlist_text(std::string(card) + "fm:f1 1 2 0\n" + tail, "-N", run);
        EXPECT_EQ(run.status, 0) << card << run.out;
        EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << card << run.out;
    }
}

TEST(KVFET3Netlists, HelpListsBothKindsInTheTableOrder)
{
    for (const auto &[kind, description] : {std::pair{"KV_FET3", "KELVO Scalable Transistor Model."},
                                            std::pair{"KV_HEMT1", "KELVO Scalable Nonlinear HEMT."}}) {
        NetlistRun run;
        run.directory = make_scratch_dir("help_");
        const std::string command = "cd '" + run.directory + "' && '" + ZV_PROGRAM_PATH + "' -h " + kind +
                                    " > out.txt 2>&1 < /dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        const std::string out = run.file("out.txt");
        EXPECT_NE(out.find(description), std::string::npos) << out;
        EXPECT_NE(out.find("drain gate source"), std::string::npos) << out;
        // 16 instance rows and 62 model rows, each a line ending in ".".
        const size_t model_at = out.find("model Parameters:");
        ASSERT_NE(model_at, std::string::npos) << out;
        auto rows = [&](size_t from, size_t to) {
            int n = 0;
            std::istringstream lines(out.substr(from, to - from));
            std::string line;
            while (std::getline(lines, line))
                n += line.rfind("    ", 0) == 0 && line.back() == '.';
            return n;
        };
        EXPECT_EQ(rows(out.find("Parameters:"), model_at), 16) << out;
        EXPECT_EQ(rows(model_at, out.size()), 62) << out;
        // Rows 8 before 7 and 1105 before 1104, as the table stands.
        EXPECT_LT(out.find("dIgd_dVgs"), out.find("dIds_dVgd")) << out;
        EXPECT_LT(out.find("wBvds"), out.find("wIdsmax")) << out;
        EXPECT_LT(out.find("wPmax"), out.find("Secured")) << out;
    }
}

} // namespace

namespace {

using Cx = std::complex<double>;

std::vector<std::vector<Cx>> ac_points(const char *netlist, std::vector<std::string> *names)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    EXPECT_FALSE(raw.empty()) << output;
    return complex_points(raw, names);
}

double slope(const std::function<double(double)> &f, double v) { return (f(v + 1e-6) - f(v - 1e-6)) / 2e-6; }

TEST(KVFET3Netlists, DispersionAndDelayInAc)
{
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = ac_points("kvfet3_ac.net", &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "g", "d", "g2", "d2", "vd2.i", "vg2.i", "vd.i", "vg.i"}));
    ASSERT_EQ(points.size(), 4u);
    const Card dc, ac{.Gmmax = 0.06, .Kapa = 0.3, .Peff = 10.0};
    const double Vg = -0.7, Vd = 2.5, TauDb = 1e3 * 1.6e-9, Tau = 10e-12;
    const double Gm = slope([&](double v) { return reference_ids(dc, v, Vd); }, Vg);
    const double GmAc = slope([&](double v) { return reference_ids(ac, v, Vd); }, Vg);
    const double Gds = slope([&](double v) { return reference_ids(dc, Vg, v); }, Vd);
    const double GdsAc = slope([&](double v) { return reference_ids(ac, Vg, v); }, Vd);
    for (const std::vector<Cx> &p : points) {
        const double w = 2 * M_PI * p[0].real(), x = w * TauDb;
        // The Rdb-Cbs high-pass: H = (x^2 + jx)/(1 + x^2) = jx/(1 + jx).
        const Cx H = Cx(x * x, x) / (1 + x * x), D = std::exp(Cx(0, -w * Tau));
        // The drain also sees the high-pass part of Rdb's own branch (1 mS).
        const Cx gm = (Gm + (GmAc - Gm) * H) * D, gds = Gds + (GdsAc - Gds + 1e-3) * H;
        EXPECT_NEAR(std::abs(p[7] + gm), 0.0, 1e-6 * std::abs(gm)) << p[0].real();
        EXPECT_NEAR(std::abs(p[5] + gds), 0.0, 1e-6 * std::abs(gds)) << p[0].real();
    }
    // x << 1 is the DC set, x >> 1 the AC set; x = 1 halfway with a 45 degree
    // turn of the difference.
    EXPECT_NEAR(-points[0][7].real(), Gm, 2e-4 * Gm);
    EXPECT_NEAR(-points[2][7].real(), GmAc, 2e-4 * GmAc);
    EXPECT_NEAR(-points[1][7].real(), (Gm + GmAc) / 2, 1e-5 * Gm);
    const double x = 2 * M_PI * 1e9 * TauDb;
    EXPECT_NEAR(std::arg(-points[3][7] / (Gm + (GmAc - Gm) * Cx(x * x, x) / (1 + x * x))), -2 * M_PI * 1e9 * Tau, 1e-6);
}

TEST(KVFET3Netlists, SmallSignalValuesFollowASweptParameter)
{
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points = ac_points("kvfet3_ac_sweep.net", &names);
    ASSERT_EQ(points.size(), 2u);
    ASSERT_EQ(names[3], "vd.i");
    const double w = 2 * M_PI * 1e9;
    // Deep in saturation the gate-drain charge is Cgdsat Vgy (its
    // transcapacitance vanishes): the drain source takes j w Cgdsat.
    for (size_t k = 0; k < 2; ++k) {
        const double Cgdsat = points[k][0].real();
        EXPECT_NEAR(points[k][3].imag(), w * Cgdsat, 1e-4 * w * Cgdsat) << Cgdsat;
    }
}

} // namespace

namespace {

// The value of a column at time t, interpolated linearly between points.
double at_time(const TranPlot &plot, int column, double t)
{
    for (size_t k = 1; k < plot.points.size(); ++k) {
        const double t0 = plot.points[k - 1][0], t1 = plot.points[k][0];
        if (t1 >= t) {
            const double a = t1 > t0 ? (t - t0) / (t1 - t0) : 1.0;
            return plot.points[k - 1][(size_t)column] * (1 - a) + plot.points[k][(size_t)column] * a;
        }
    }
    return plot.points.back()[(size_t)column];
}

// A transient run and the columns of the named currents (a failure when
// the run or a column is missing).
TranPlot tran_columns(const char *netlist, std::vector<std::string> names, std::vector<int> *columns)
{
    TranPlot plot = run_tran(netlist);
    EXPECT_GT(plot.points.size(), 100u) << plot.output;
    for (const std::string &name : names) {
        columns->push_back(plot.column(name));
        EXPECT_GE(columns->back(), 0) << name;
    }
    return plot;
}

TEST(KVFET3Netlists, DispersionAfterAGateStep)
{
    std::vector<int> columns;
    const TranPlot plot = tran_columns("kvfet3_tran_dispersion.net", {"vd.i", "vd2.i"}, &columns);
    ASSERT_EQ(columns.size(), 2u);
    const int d1 = columns[0], d2 = columns[1];
    if (d1 < 0 || d2 < 0)
        return;
    const Card dc, ac{.Gmmax = 0.06, .Kapa = 0.3, .Peff = 10.0};
    const double Vd = 2.5, before = reference_ids(dc, -0.7, Vd), after = reference_ids(dc, -0.3, Vd);
    // The step passes the Rdb-Cbs high-pass whole: the current jumps by the
    // AC set's step and relaxes to the DC set's with Rdb Cbs = 1 us.
    const double jump = reference_ids(ac, -0.3, Vd) - reference_ids(ac, -0.7, Vd);
    const double excess = before + jump - after, start = 1e-6 + 1e-9;
    ASSERT_GT(std::fabs(excess), 0.2 * std::fabs(after - before));
    EXPECT_NEAR(-at_time(plot, d1, 0.9e-6), before, 1e-9);
    for (double t : {0.05e-6, 0.5e-6, 1e-6, 2e-6, 4.5e-6}) {
        const double expected = after + excess * std::exp(-t / 1e-6);
        EXPECT_NEAR(-at_time(plot, d1, start + t), expected, 5e-3 * std::fabs(excess)) << t;
        // Without Cbs the drain carries the DC set's current at once.
        EXPECT_NEAR(-at_time(plot, d2, start + t), after, 1e-9) << t;
    }
}

TEST(KVFET3Netlists, TransitDelayFilterStepResponse)
{
    std::vector<int> columns;
    const TranPlot plot = tran_columns("kvfet3_tran_delay.net", {"vd.i"}, &columns);
    const int d = columns[0];
    if (d < 0)
        return;
    const Card c;
    const double before = reference_ids(c, -0.7, 2.5), after = reference_ids(c, -0.3, 2.5), Tau = 10e-9;
    // 1/(1 + Tau s + Tau^2 s^2/3): poles at (-3 +- j sqrt(3))/(2 Tau).
    const double a = 1.5 / Tau, b = std::sqrt(3.0) / 2 / Tau;
    EXPECT_NEAR(-at_time(plot, d, 9e-9), before, 1e-9);
    for (double t : {2e-9, 5e-9, 10e-9, 20e-9, 50e-9}) {
        const double y = 1 - std::exp(-a * t) * (std::cos(b * t) + a / b * std::sin(b * t));
        EXPECT_NEAR(-at_time(plot, d, 10e-9 + 5e-12 + t), before + (after - before) * y, 5e-3 * (after - before)) << t;
    }
}

} // namespace

namespace {

TEST(KVFET3Netlists, ChargeStatesConserveCharge)
{
    std::vector<int> columns;
    const TranPlot plot = tran_columns("kvfet3_tran_charge.net", {"vg.i", "vd.i"}, &columns);
    const int g = columns[0], d = columns[1];
    if (g < 0 || d < 0)
        return;
    // The gate's net charge over the run, and what it moved on the way (the
    // integral of the current up to the end of the first edge). The drain
    // carries its channel current besides; only the gate's is all charge.
    double net = 0, moved = 0;
    for (size_t k = 1; k < plot.points.size(); ++k) {
        const double t0 = plot.points[k - 1][0], t1 = plot.points[k][0];
        const double q = 0.5 * (plot.points[k - 1][(size_t)g] + plot.points[k][(size_t)g]) * (t1 - t0);
        net += q;
        if (t1 <= 3e-9)
            moved += q;
    }
    ASSERT_GT(std::fabs(moved), 1e-14);
    EXPECT_NEAR(net, 0.0, 1e-3 * std::fabs(moved));
    // Back at the start the currents are the DC ones again.
    EXPECT_NEAR(plot.points.back()[(size_t)d], plot.points.front()[(size_t)d], 1e-9);
}

} // namespace

namespace {

TEST(KVFET3Netlists, ChannelAndResistorNoise)
{
    NetlistRun run;
    run_netlist("kvfet3_noise.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string raw = run.file("out.raw");
    const Card c;
    const double RL = 10, Rd = 2, Vg = -0.7, kT = kvfet3_reference::kK * kvfet3_reference::kT;
    // The drain current through RL + Rd sets the inner drain voltage.
    double Id = 0;
    for (int k = 0; k < 100; ++k)
        Id = reference_ids(c, Vg, 3 - (RL + Rd) * Id);
    const double Vd = 3 - (RL + Rd) * Id;
    const double Gm = slope([&](double v) { return reference_ids(c, v, Vd); }, Vg);
    const double Gds = slope([&](double v) { return reference_ids(c, Vg, v); }, Vd);
    // The channel source sees Gds beside Rd + RL; Rd's, a loop through
    // Rd, RL and 1/Gds.
    const double ids = std::sqrt(8.0 / 3.0 * kT * Gm) / (Gds + 1 / (Rd + RL)) * RL / (Rd + RL);
    const double rd = std::sqrt(4 * kT / Rd) * Rd * RL / (Rd + RL + 1 / Gds);
    EXPECT_NEAR(contribution(raw, "f1.ids"), ids, 1e-4 * ids) << raw;
    EXPECT_NEAR(contribution(raw, "f1.Rd"), rd, 1e-4 * rd) << raw;
    EXPECT_NEAR(contribution(raw, "f1"), std::hypot(ids, rd), 1e-4 * ids) << raw;
    // No resistor that was not given, and nothing of the noiseless stage.
    for (const char *absent : {"f1.Rs", "f1.Rg", "f1.Rid", "f1.Ris", "f2", "f2.ids"})
        EXPECT_EQ(contribution(raw, absent), -1) << absent;
}

} // namespace
