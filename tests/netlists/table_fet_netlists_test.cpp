// The measurement-table transistors ZV_FET and ZV_MOSFET run by the program
// on data sets written as text rawfiles: gate sweeps vg[1].cr[k] of tables
// that are linear in the drain voltage and quadratic in the gate voltage
// (the spline reproduces both exactly inside the sweep: its leaf slopes of a
// line are the line's, its central differences of a parabola on a uniform
// grid are exact), against the device equations solved in the test.
#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "hb_run.h"
#include "netlist_run.h"
#include "limiting_marks.h"
#include "table_warnings.h"
#include "zvfet_pumped_stages.h"
#include "../builtins/table_rawfile.h"
#include "../scratch_dir.h"

namespace {

using Cx = std::complex<double>;

// A square-law drain current K (vgs - Vt)^2 (1 + lambda vds), a linear gate
// current g0 vgs, a linear high-frequency drain current and a gate charge
// Cg vgs, per measured device of gate width `width' and `nfg' fingers.
struct FetData {
    double K = 2e-3, Vt = 0.5, lambda = 0.05, g0 = 1e-4;
    double gmh = 3e-3, gdh = 2e-4, Cg = 1e-12;
    double width = 1e-4, nfg = 2, Rs = 0, Rg = 0, Rd = 0, tau = 1e-6, taug = 0;
    double id(double vds, double vgs) const { return K * (vgs - Vt) * (vgs - Vt) * (1 + lambda * vds); }
    double ig(double, double vgs) const { return g0 * vgs; }
    double idh(double vds, double vgs) const { return gmh * vgs + gdh * vds; }
    double value(const std::string &name, double vds, double vgs) const
    {
        if (name == "id")
            return id(vds, vgs);
        if (name == "ig")
            return ig(vds, vgs);
        if (name == "idh")
            return idh(vds, vgs);
        if (name == "qg")
            return Cg * vgs;
        return 0.0; // qd
    }
};

std::string number(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

struct FetFolder : TableFolder {
    FetFolder() : TableFolder("table_fet_") {}

    // `without' leaves one table or scalar out of the data set.
    std::string write(const std::string &name, const FetData &d, const std::string &without = "")
    {
        const TableGrid grid = table_grid(0, 7);
        std::vector<std::string> names;
        for (const char *n : {"id", "ig", "idh", "qd", "qg"})
            if (without != n)
                names.push_back(n);
        std::vector<TablePlot> plots =
            gate_sweep_plots(grid.gate, grid.drain, names, [&](const std::string &n, double vds, double vgs) {
                return d.value(n, vds, vgs);
            });
        const std::pair<const char *, double> scalars[] = {{"width", d.width}, {"nfg", d.nfg}, {"Rs", d.Rs},
                                                           {"Rg", d.Rg},       {"Rd", d.Rd},   {"Ls", 0},
                                                           {"Lg", 0},          {"Ld", 0},      {"r1s", 0},
                                                           {"r2s", 0},         {"taug", d.taug}, {"tau", d.tau}};
        std::vector<std::pair<std::string, double>> kept;
        for (const auto &[n, v] : scalars)
            if (without != n)
                kept.emplace_back(n, v);
        plots.push_back(scalar_block(kept));
        return write_plots(name, plots);
    }
};

// The stage: 5 V through RL = 1 kOhm into the drain, 1.5 V at the gate, the
// source grounded. With the data's Rs = Rd = 0 the drain and source
// parasitics are the 10000 S fallback, and Rsm = Rdm = 0; the data's Rg
// gives Gg = c^2 / (b Rg) and Rgm = Rg / b (b the width ratio, c the finger
// ratio). Solved by fixed-point iteration of
//   Ig = b g0 Vgsm (0 for ZV_MOSFET), Vg' = 1.5 - Ig / Gg, Vs' = (Id + Ig) 1e-4,
//   Vgsm = Vg' - Vs' + Ig Rgm, Id = b K (Vgsm - Vt)^2 (1 + lambda Vdsm),
//   Vdsm = 5 - (1000 + 1e-4) Id - Vs'.
struct Stage {
    double Id, Ig, VD, Vgsm, Vdsm;
};
Stage solve_stage(const FetData &d, double b, double c, bool mosfet)
{
    const double Gg = d.Rg != 0 ? c * c / (b * d.Rg) : 1e4, Rgm = d.Rg / b;
    Stage s{0, 0, 5, 1.5, 5};
    for (int k = 0; k < 500; ++k) {
        s.Ig = mosfet ? 0 : b * d.g0 * s.Vgsm;
        const double Vs = (s.Id + s.Ig) * 1e-4, Vg = 1.5 - s.Ig / Gg;
        s.Vgsm = Vg - Vs + s.Ig * Rgm;
        s.Id = b * d.id(s.Vdsm, s.Vgsm);
        s.VD = 5 - 1000 * s.Id;
        s.Vdsm = s.VD - s.Id * 1e-4 - Vs;
    }
    return s;
}

std::string stage(const std::string &kind, const std::string &data, const std::string &instance,
                  const std::string &analysis = "DC:dc1\n", const std::string &gate = "Vdc=1.5")
{
    return "Options:opt0 ASCII_Rawfile=yes OutputInternalNodes=yes SaveBranchCurrents=yes\nmodel m " + kind + " File=\"" + data +
           "\"\nV_Source:vdd vdd 0 Vdc=5\nR:rl vdd d R=1000\nV_Source:vg g 0 " + gate + "\n" + "m:X1 d g 0" +
           instance + "\n" + analysis;
}

TEST(TableFetNetlists, OperatingPointOfALoadedStage)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    FetData plain, gate_resistance;
    gate_resistance.Rg = 100;
    std::string data = files.write("fet.raw", plain), rg = files.write("fet_rg.raw", gate_resistance);
    struct Case {
        const char *kind, *instance;
        const std::string *data;
        const FetData *d;
        double b, c;
    } cases[] = {
        {"ZV_FET", "", &data, &plain, 1, 1},
        {"ZV_FET", " Wtot=2e-4", &data, &plain, 2, 1},
        {"ZV_FET", " N=4", &rg, &gate_resistance, 1, 2},
        {"ZV_FET", " Wtot=2e-4 N=4", &rg, &gate_resistance, 2, 2},
        {"ZV_MOSFET", " Wtot=2e-4", &data, &plain, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + c.instance + " " + *c.data);
        NetlistRun run;
        run_netlist_text(stage(c.kind, *c.data, c.instance), "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        const bool mosfet = std::string(c.kind) == "ZV_MOSFET";
        Stage s = solve_stage(*c.d, c.b, c.c, mosfet);
        EXPECT_NEAR(value_at(plots[0], "d").real(), s.VD, 1e-8);
        EXPECT_NEAR(value_at(plots[0], "X1.Vgsm").real(), s.Vgsm, 1e-8);
        EXPECT_NEAR(value_at(plots[0], "X1.Vdsm").real(), s.Vdsm, 1e-8);
        // The gate source supplies the gate current (a current into a source
        // counts negative): none for ZV_MOSFET.
        EXPECT_NEAR(value_at(plots[0], "vg.i").real(), -s.Ig, 1e-12);
        EXPECT_EQ(run.out.find("Extrapolation"), std::string::npos) << run.out;
    }
}

// AC from the gate at omega tau = 1e-3, 1 and 1e3: the drain admittances are
//   Y21 = Gm / (1 + jwt) + gmh jwt / (1 + jwt),  Y22 = Gds / (1 + jwt) + gdh jwt / (1 + jwt),
// (no drain charge), and the drain voltage -Y21 RL / (1 + Y22 RL).
TEST(TableFetNetlists, DispersionBetweenTheDcAndHighFrequencySlopes)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    FetData d;
    std::string data = files.write("ac.raw", d);
    Stage s = solve_stage(d, 1, 1, false);
    const double Gm = 2 * d.K * (s.Vgsm - d.Vt) * (1 + d.lambda * s.Vdsm);
    const double Gds = d.K * (s.Vgsm - d.Vt) * (s.Vgsm - d.Vt) * d.lambda;
    for (double wt : {1e-3, 1.0, 1e3}) {
        SCOPED_TRACE(wt);
        const double f = wt / (2 * M_PI * d.tau);
        NetlistRun run;
        run_netlist_text(stage("ZV_FET", data, "", "AC:ac1 Freq=" + number(f) + "\n", "Vdc=1.5 Vac=1"),
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        const Cx jwt(0, wt), low = 1.0 / (1.0 + jwt), high = jwt * low;
        const Cx Y21 = Gm * low + d.gmh * high, Y22 = Gds * low + d.gdh * high;
        const Cx expected = -Y21 * 1000.0 / (1.0 + Y22 * 1000.0);
        const Cx v = value_at(plots.back(), "d");
        EXPECT_NEAR(std::abs(v - expected), 0, 1e-5 * std::abs(expected)) << v << " vs " << expected;
    }
}

// Bad input, each with its text naming the model or the instance.
TEST(TableFetNetlists, BadInputIsRefusedWithItsMessage)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    std::string data = files.write("good.raw", FetData{}), no_idh = files.write("no_idh.raw", FetData{}, "idh");
    const std::string tail = "V_Source:vdd d 0 Vdc=5\nV_Source:vg g 0 Vdc=1.5\n";
    struct Case {
        std::string model, instance, message;
        bool refused;
    } cases[] = {
        {"model M ZV_FET Rs=1", "M:X1 d g 0", "    No library or library item is specified in `M'.", true},
        {"model M ZV_FET File=\"" + files.folder + "/none.raw\"", "M:X1 d g 0",
         "    File `" + files.folder + "/none.raw' does not exist or is not readable.", true},
        {"model M ZV_FET File=\"" + no_idh + "\"", "M:X1 d g 0",
         "    Could not read `idh' data in `" + no_idh + "' in model `M'.", true},
        {"model M ZV_FET File=\"" + data + "\" Rs=0", "M:X1 d g 0", "Value of `Rs' should be nonzero.", true},
        {"model M ZV_FET File=\"" + data + "\"", "M:X1 d g 0 N=2.5", "Expected an integer for parameter `N'.", true},
        {"model M ZV_FET File=\"" + data + "\"", "M:X1 d g 0 N=0", "Value of `N' should be positive.", true},
        {"model M ZV_FET File=\"" + data + "\"", "M:X1 d g 0 Wtot=2",
         "    The width parameter `W' (in meters) is too large.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model + " / " + c.instance);
        NetlistRun run;
        run_netlist_text(c.model + "\n" + tail + c.instance + "\nDC:dc1\n", "-N", run);
        EXPECT_EQ(run.status != 0, c.refused) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

// A drain bias beyond the table's 6 V extends it and warns once for the
// instance and check.
TEST(TableFetNetlists, ExtrapolationWarnsOncePerInstance)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    std::string data = files.write("wide.raw", FetData{});
    NetlistRun run;
    run_netlist_text("model M ZV_FET File=\"" + data + "\"\nV_Source:vdd d 0 Vdc=8\nV_Source:vg g 0 Vdc=1.5\n"
                     "M:X1 d g 0\nDC:dc1\n",
                     "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string warning = "    Extrapolation of DC data occurred while evaluating ZVFET:\n\t    X1.\n";
    size_t at = run.out.find(warning);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(warning, at + 1), std::string::npos) << run.out;
}

// Two instances of one model at one bias, so that the second takes the
// tables' values the first evaluated. Each draws Id = K (1.5 - Vt)^2 = 2e-3
// A and Ig = 1.5 g0 = 1.5e-4 A, which the 1e4 S fallbacks of the drain and
// source branches turn into drops of 2e-7 V and 2.15e-7 V: with the drain
// source at 4.65e-7 V the measured Vdsm = 4.65e-7 - 4.15e-7 = 5e-8 V lies
// inside the table's 0 V edge, while the Newton loads' backward step
// 9.4e-8 V below it lies outside. The check evaluates the point alone and
// says nothing. At -1e-3 V the point lies outside too: one warning for each
// instance, the second's as well as the first's.
TEST(TableFetNetlists, ExtrapolationOfTheDifferenceStepAloneIsNotWarned)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    std::string data = files.write("edge.raw", FetData{});
    for (const char *drain : {"4.65e-7", "-1e-3"}) {
        SCOPED_TRACE(drain);
        expect_two_instances_warned("model M ZV_FET File=\"" + data + "\"", drain, "DC:dc1\n", "ZVFET",
                                    std::string(drain) != "4.65e-7");
    }
}

// The drain held at 4 V inside the table, with a tone of 3 V reaching
// beyond its 6 V at the crest: the check over the solved period warns once
// for each of the two instances, naming HB; a tone of 1 V stays inside and
// nothing is said.
TEST(TableFetNetlists, HarmonicBalanceExtrapolationWarnsOncePerInstance)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    std::string data = files.write("period.raw", FetData{});
    for (const char *tone : {"3", "1"}) {
        SCOPED_TRACE(tone);
        expect_two_instances_warned("model M ZV_FET File=\"" + data + "\"", std::string("4 V[1]=") + tone,
                                    "HB:hb1 Freq=1e6 Order=5\n", "ZVFET", std::string(tone) == "3");
    }
}

TEST(TableFetNetlists, HelpListsBothKinds)
{
    for (const char *kind : {"ZV_FET", "ZV_MOSFET"}) {
        NetlistRun run;
        run_netlist_text("", (std::string("-h ") + kind).c_str(), run);
        for (const char *row : {"drain gate source", "Wtot  (m)", "N ", "Ggs  (Siemens)", "dQd_dVgs", "File ",
                                "Rs  (Ohms)", "Lg  (H)", "Tnom  (C)"})
            EXPECT_NE(run.out.find(row), std::string::npos) << kind << " " << row << "\n" << run.out;
    }
}

} // namespace

namespace {

// With DC sources the transient stays at the DC point: the charges hold
// still and the drain dispersion starts at its DC value, so every time
// point repeats the operating point solved by hand.
TEST(TableFetNetlists, TransientWithDcSourcesStaysAtTheDcPoint)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    FetData d;
    std::string data = files.write("tran.raw", d);
    for (const char *kind : {"ZV_FET", "ZV_MOSFET"}) {
        SCOPED_TRACE(kind);
        Stage s = solve_stage(d, 1, 1, std::string(kind) == "ZV_MOSFET");
        NetlistRun run;
        run_netlist_text(stage(kind, data, "", "Tran:t1 StopTime=5e-6 MaxTimeStep=1e-7\n"), "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        const TextPlot &plot = plots.back();
        ASSERT_GT(plot.points.size(), 10u);
        for (size_t k = 0; k < plot.points.size(); ++k)
            EXPECT_NEAR(value_at(plot, "d", k).real(), s.VD, 1e-8) << k;
    }
}

// A gate step from 1.5 V to 1.6 V: at the first instants the drain current
// follows the high-frequency table (slope gmh) and after many tau the DC
// table (slope Gm); with RL = 1 kOhm and tau = 1 us the drain moves first
// by about -RL gmh dV / (1 + RL gdh), finally to the DC point at 1.6 V.
TEST(TableFetNetlists, TransientGateStepShowsTheDispersion)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    FetData d;
    std::string data = files.write("step.raw", d);
    Stage before = solve_stage(d, 1, 1, false);
    NetlistRun run;
    run_netlist_text(stage("ZV_FET", data, "", "Tran:t1 StopTime=2e-5 MaxTimeStep=2e-8\n",
                           "V_Tran=pulse(time, 1.5, 1.6, 1e-7, 1e-9, 1e-9, 1, 2)"),
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const TextPlot &plot = plots.back();
    // The fixed point at 1.6 V: the stage solved with the gate source moved.
    FetData shifted = d;
    shifted.Vt -= 0.1; // K (1.6 - Vt)^2 = K (1.5 - (Vt - 0.1))^2 with the gate current at 1.6 V
    shifted.g0 *= 1.6 / 1.5;
    Stage after = solve_stage(shifted, 1, 1, false);
    double early = 0, late = 0;
    for (size_t k = 0; k < plot.points.size(); ++k) {
        double t = value_at(plot, "time", k).real();
        if (early == 0 && t > 1.2e-7)
            early = value_at(plot, "d", k).real();
        if (t > 1.9e-5)
            late = value_at(plot, "d", k).real();
    }
    const double first = before.VD - 1000 * d.gmh * 0.1 / (1 + 1000 * d.gdh);
    EXPECT_NEAR(early, first, 5e-3) << run.out;
    EXPECT_NEAR(late, after.VD, 2e-3);
}

} // namespace

namespace {

// Harmonic balance with a 1 mV gate tone at omega tau = 1: the DC term is the
// operating point solved by hand and the fundamental the AC answer
// -Y21 RL / (1 + Y22 RL) (the tone's remainder is of its second order,
// 1 mV / 1 V); on a table linear in both voltages (K = 0, the drain current
// gmh vgs + gdh vds in both tables) the harmonics vanish.
TEST(TableFetNetlists, HarmonicBalanceAgainstDcAndAc)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    FetData d, linear;
    linear.K = 0;
    std::string data = files.write("hb.raw", d), flat = files.write("hb_linear.raw", linear);
    const double f = 1 / (2 * M_PI * d.tau), A = 1e-3;
    for (const std::string *file : {&data, &flat}) {
        SCOPED_TRACE(*file);
        const bool is_linear = file == &flat;
        const FetData &data_set = is_linear ? linear : d;
        NetlistRun run;
        run_netlist_text(stage("ZV_FET", *file, "", "HB:hb1 Freq=" + number(f) + " Order=4\n",
                               "Vdc=1.5 V[1]=" + number(A)),
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        const TextPlot &plot = plots.back();
        ASSERT_GE(plot.points.size(), 5u) << run.out;
        std::vector<Cx> harmonic;
        for (size_t k = 0; k < plot.points.size(); ++k)
            harmonic.push_back(value_at(plot, "d", k));
        if (!is_linear) {
            Stage s = solve_stage(d, 1, 1, false);
            EXPECT_NEAR(harmonic[0].real(), s.VD, 1e-6);
            const double Gm = 2 * d.K * (s.Vgsm - d.Vt) * (1 + d.lambda * s.Vdsm);
            const double Gds = d.K * (s.Vgsm - d.Vt) * (s.Vgsm - d.Vt) * d.lambda;
            const Cx jwt(0, 1), low = 1.0 / (1.0 + jwt), high = jwt * low;
            const Cx Y21 = Gm * low + d.gmh * high, Y22 = Gds * low + d.gdh * high;
            const Cx expected = -A * Y21 * 1000.0 / (1.0 + Y22 * 1000.0);
            EXPECT_NEAR(std::abs(harmonic[1] - expected), 0, 2e-3 * std::abs(expected))
                << harmonic[1] << " vs " << expected;
        } else {
            // The DC table carries no current: Id = 0 at DC, the drain at 5 V.
            EXPECT_NEAR(harmonic[0].real(), 5 - 1000 * data_set.id(0, 0), 1e-6);
            for (size_t k = 2; k < harmonic.size(); ++k)
                EXPECT_NEAR(std::abs(harmonic[k]), 0, 1e-12) << "harmonic " << k;
        }
    }
}

} // namespace

namespace {

// Three copies of the loaded stage pumped at the gate by 0.3 V at
// omega tau = 1: stage a carries a small-signal tone of 1 V at 1 Hz on its
// gate, stages p and m the gate bias raised and lowered by 1 mV. The
// sidebands of stage a (the dispersion weights taken at each sideband) are
// the central difference of the pumped solutions, without a gate delay and
// with one of 100 ns (omega taug = 0.1, the gate charge's weight too).
TEST(TableFetNetlists, SmallSignalMixerIsTheDifferenceOfTwoPumpedSolutions)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    FetData plain, delayed;
    delayed.taug = 1e-7;
    for (const FetData *d : {&plain, &delayed}) {
        SCOPED_TRACE(d->taug);
        const std::string data = files.write(d == &plain ? "mixer.raw" : "mixer_taug.raw", *d);
        const double f = 1 / (2 * M_PI * d->tau);
        const std::string text = pumped_stages("ZV_FET", data, number(f));
        NetlistRun run;
        run_netlist_text(text, "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        expect_mixer_plots_are_central_difference(text_plots(run.file("out.raw")), run.out, {"da", "vga.i"}, 1e-3,
                                                  1e-4);
    }
}

// A gate delay taug = 10 ns at omega taug = 1 under a gate swing of 0.2 V:
// the gate current and charge are linear in vgs (g0 vgs, Cg vgs), so the
// gate source carries -A (g0 + jw Cg / (1 + jw taug)) at the fundamental,
// the AC load's lag, and no harmonic; at DC only g0 V0.
TEST(TableFetNetlists, HarmonicBalanceGateDelay)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    FetData d;
    d.taug = 1e-8;
    const std::string data = files.write("taug.raw", d);
    const double w = 1 / d.taug, A = 0.2;
    NetlistRun run;
    run_netlist_text(stage("ZV_FET", data, "", "HB:hb1 Freq=" + number(w / (2 * M_PI)) + " Order=4\n",
                           "Vdc=1.5 V[1]=" + number(A)),
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const TextPlot &plot = plots.back();
    ASSERT_EQ(plot.points.size(), 5u) << run.out;
    const Cx jw(0, w), ig = A * (d.g0 + jw * d.Cg / (1.0 + jw * d.taug));
    EXPECT_NEAR(value_at(plot, "vg.i", 0).real(), -d.g0 * 1.5, 1e-6 * d.g0 * 1.5);
    EXPECT_NEAR(std::abs(value_at(plot, "vg.i", 1) + ig), 0, 1e-5 * std::abs(ig)) << value_at(plot, "vg.i", 1);
    for (size_t k = 2; k < plot.points.size(); ++k)
        EXPECT_NEAR(std::abs(value_at(plot, "vg.i", k)), 0, 1e-6 * std::abs(ig)) << k;
}

} // namespace

namespace {

// DC sensitivities of the drain against central differences (p +- 1e-4 p)
// of the stage solved by hand: to Wtot, and to the data's Rg, which the
// card does not give (the run steps the data's value without making it a
// card value of 0): with the width ratio 1.5 the gate branch 1/Gg = b Rg and
// the measured-voltage term Rgm = Rg / b no longer cancel.
TEST(TableFetNetlists, DcSensitivitiesAgainstCentralDifferences)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    FetData d;
    d.Rg = 50;
    const std::string data = files.write("sens.raw", d);
    const double Wtot = 1.5e-4;
    NetlistRun run;
    run_netlist_text(stage("ZV_FET", data, " Wtot=" + number(Wtot),
                           "vd = v(d)\ndw = deriv(\"v(d)\", \"X1.Wtot\")\ndrg = deriv(\"v(d)\", \"m.Rg\")\n"
                           "DC:dc1 OutVar=\"vd\" OutVar=\"dw\" OutVar=\"drg\"\n"),
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const double b = Wtot / d.width;
    auto central = [](auto f, double p) { return (f(p * (1 + 1e-4)) - f(p * (1 - 1e-4))) / (2e-4 * p); };
    const double dw = central([&](double W) { return solve_stage(d, W / d.width, 1, false).VD; }, Wtot);
    const double drg = central(
        [&](double r) {
            FetData e = d;
            e.Rg = r;
            return solve_stage(e, b, 1, false).VD;
        },
        d.Rg);
    EXPECT_NEAR(value_at(plots[0], "vd").real(), solve_stage(d, b, 1, false).VD, 1e-8);
    EXPECT_NEAR(value_at(plots[0], "dw").real(), dw, 1e-4 * std::abs(dw));
    EXPECT_NEAR(value_at(plots[0], "drg").real(), drg, 1e-4 * std::abs(drg));
}

// The AC sensitivity of the drain to Wtot at omega tau = 1: the central
// difference of the AC answer -Y21 RL / (1 + Y22 RL) (every table b times
// the data's: Y21 = Gm low + gmh high, Y22 = Gds low + gdh high), each side
// at its own operating point, so that the shift of Gm and Gds with the bias
// counts as well as their scale.
TEST(TableFetNetlists, AcSensitivityToTheWidth)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    FetData d;
    const std::string data = files.write("acsens.raw", d);
    const double Wtot = 1.2e-4, w = 1 / d.tau;
    NetlistRun run;
    run_netlist_text(stage("ZV_FET", data, " Wtot=" + number(Wtot),
                           "vd = v(d)\ndw = deriv(\"v(d)\", \"X1.Wtot\")\nAC:ac1 Freq=" + number(w / (2 * M_PI)) +
                               " OutVar=\"vd\" OutVar=\"dw\"\n",
                           "Vdc=1.5 Vac=1"),
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    auto drain = [&](double W) {
        const double b = W / d.width;
        const Stage s = solve_stage(d, b, 1, false);
        const double Gm = b * 2 * d.K * (s.Vgsm - d.Vt) * (1 + d.lambda * s.Vdsm);
        const double Gds = b * d.K * (s.Vgsm - d.Vt) * (s.Vgsm - d.Vt) * d.lambda;
        const Cx jwt(0, w * d.tau), low = 1.0 / (1.0 + jwt), high = jwt * low;
        const Cx Y21 = Gm * low + b * d.gmh * high, Y22 = Gds * low + b * d.gdh * high;
        return -Y21 * 1000.0 / (1.0 + Y22 * 1000.0);
    };
    const Cx expected = (drain(Wtot * (1 + 1e-4)) - drain(Wtot * (1 - 1e-4))) / (2e-4 * Wtot);
    EXPECT_NEAR(std::abs(value_at(plots.back(), "vd") - drain(Wtot)), 0, 1e-4 * std::abs(drain(Wtot)));
    const Cx dw = value_at(plots.back(), "dw");
    EXPECT_NEAR(std::abs(dw - expected), 0, 1e-4 * std::abs(expected)) << dw << " vs " << expected;
}

// The channel's rows and the measured voltages' unknowns are marked
// nonlinear: under the analysis's own update limiting the DC solve of a
// stage held by current sources beside 1 kOhm compresses their steps
// (limiting_marks.h).
TEST(TableFetNetlists, ChannelRowsAreMarkedNonlinear)
{
    FetFolder files;
    ASSERT_FALSE(files.folder.empty());
    const std::string data = files.write("marks.raw", FetData{});
    for (const char *kind : {"ZV_FET", "ZV_MOSFET"})
        expect_marks_steer_the_limiting(std::string("model m ") + kind + " File=\"" + data +
                                            "\"\nI_Source:ig 0 g Idc=1.5e-3\nR:rg g 0 R=1k\n"
                                            "I_Source:id 0 d Idc=5e-3\nR:rd d 0 R=1k\nm:X1 d g 0\n"
                                            "DC:dc1 MaxDeltaV=0.5 LimitingMode=MODE StatusLevel=4\n",
                                        false, kind);
}

} // namespace
