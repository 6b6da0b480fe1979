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
