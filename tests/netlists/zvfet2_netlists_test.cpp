// The measurement-table transistor ZV_FET2 run by the program on data sets
// written as text rawfiles: gate sweeps vg[1].cr[k] whose every column is
// linear in both voltages (the spline reproduces a line exactly, so the
// interpolated values and their differences are the lines' own), against
// the device equations solved in the test.
#include <cmath>
#include <complex>
#include <cstring>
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

// Every table a + p vgs + q vds. Block "cr" holds, by position after the
// drain voltage (position 0), id, ig, an unused column, cgs, an unused one,
// cgd, an unused one, cds, gdsac, gmac (positions 1 to 10) and the delay
// tau; block "para" the device vector by position after its independent
// variable: Rs, Rg, Rd, Ls, Lg, Ld, r1s, r2s, nfg, width, tau0.
struct Line {
    double a = 0, p = 0, q = 0;
    double at(double vds, double vgs) const { return a + p * vgs + q * vds; }
};
struct Fet2Data {
    Line id{1e-4, 1e-3, 1e-4}, ig{0, 1e-5, 0};
    Line cgs{1e-12, 1e-13, 0}, cgd{2e-13, 0, 1e-14}, cds{1e-13, 0, 0};
    Line gdsac{3e-4, 0, 1e-5}, gmac{4e-3, 1e-3, 0}, tau{2e-12, 1e-12, 5e-13};
    double Rs = 2, Rg = 5, Rd = 3, r1s = 1, r2s = 0.5, nfg = 1, width = 1e-4, tau0 = 1e-9;
    // A square-law part of the drain current, K vgs^2 (the spline's central
    // slopes of a parabola on a uniform grid are exact inside the sweep).
    double K = 0;
    double drain(double vds, double vgs) const { return id.at(vds, vgs) + K * vgs * vgs; }
};

// The data without access resistances (each parasitic the 10000 S
// fallback, Rsm2 = Rgm2 = Rdm2 = 0), with the drain time constant tau0 and
// the square law K.
Fet2Data without_resistances(double tau0, double K)
{
    Fet2Data d;
    d.Rs = d.Rg = d.Rd = d.r1s = d.r2s = 0;
    d.tau0 = tau0;
    d.K = K;
    return d;
}

std::string number(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

struct Fet2Folder : TableFolder {
    Fet2Folder() : TableFolder("zvfet2_") {}

    // `without' leaves one column of block "cr" out of the data set.
    std::string write(const std::string &name, const Fet2Data &d, const std::string &without = "")
    {
        const TableGrid grid = table_grid(-1, 9);
        const Line none{};
        const std::vector<std::pair<std::string, const Line *>> columns = {
            {"id", &d.id},   {"ig", &d.ig},       {"xa", &none},     {"cgs", &d.cgs},
            {"xb", &none},   {"cgd", &d.cgd},     {"xc", &none},     {"cds", &d.cds},
            {"gdsac", &d.gdsac}, {"gmac", &d.gmac}, {"tau", &d.tau}};
        std::vector<std::string> names;
        for (const auto &c : columns)
            if (c.first != without)
                names.push_back(c.first);
        std::vector<TablePlot> plots =
            gate_sweep_plots(grid.gate, grid.drain, names, [&](const std::string &n, double vds, double vgs) {
                if (n == "id")
                    return d.drain(vds, vgs);
                for (const auto &c : columns)
                    if (c.first == n)
                        return c.second->at(vds, vgs);
                return 0.0;
            });
        plots.push_back(scalar_block({
            {"Rs", d.Rs},   {"Rg", d.Rg},   {"Rd", d.Rd},   {"Ls", 0},         {"Lg", 0},
            {"Ld", 0},     {"r1s", d.r1s}, {"r2s", d.r2s}, {"nfg", d.nfg}, {"width", d.width}, {"tau0", d.tau0}}));
        return write_plots(name, plots);
    }
};

// The stage: 5 V through RL = 1 kOhm into the drain, 1.5 V at the gate, the
// source grounded. With width ratio b and finger ratio c the parasitic
// conductances are Gs = b/Rs, Gd = b/Rd, Gg = c^2/(b Rg) (10000 S for a data
// resistance of 0), and the measured voltages obey
//   Vgsm = Id Rsm2 + Ig Rgm2 + Vg' - Vs',  Vdsm = Ig Rsm2 + Id Rdm2 + Vd' - Vs',
//   Rsm2 = Rs/b, Rgm2 = Rs/b + Rg b/c^2 + r1s, Rdm2 = Rs/b + Rd/b + r2s,
// with Id = b id(Vdsm, Vgsm), Ig = b ig(Vdsm, Vgsm) and the drain branch
// current equal to Id at DC. Solved by fixed-point iteration.
// A source resistance `card_Rs' given on the model card sets Gs = 1/card_Rs
// alone (Rsm2 keeps the data's). Vdi is the internal drain node d'.
struct Stage {
    double Id, Ig, VD, Vgsm, Vdsm, Vdi;
};
Stage solve_stage(const Fet2Data &d, double b, double c, double card_Rs = 0)
{
    auto conductance = [](double G, double R) { return R != 0 ? G / R : 1e4; };
    const double Gs = card_Rs != 0 ? 1 / card_Rs : conductance(b, d.Rs), Gd = conductance(b, d.Rd), Gg = conductance(c * c / b, d.Rg);
    const double Rsm2 = d.Rs / b, Rgm2 = d.Rs / b + d.Rg * b / (c * c) + d.r1s, Rdm2 = d.Rs / b + d.Rd / b + d.r2s;
    Stage s{0, 0, 5, 1.5, 5, 5};
    for (int k = 0; k < 1000; ++k) {
        s.Id = b * d.drain(s.Vdsm, s.Vgsm);
        s.Ig = b * d.ig.at(s.Vdsm, s.Vgsm);
        const double Vs = (s.Id + s.Ig) / Gs, Vg = 1.5 - s.Ig / Gg;
        s.VD = 5 - 1000 * s.Id;
        const double Vd = s.VD - s.Id / Gd;
        s.Vdi = Vd;
        s.Vgsm = s.Id * Rsm2 + s.Ig * Rgm2 + Vg - Vs;
        s.Vdsm = s.Ig * Rsm2 + s.Id * Rdm2 + Vd - Vs;
    }
    return s;
}

std::string stage(const std::string &data, const std::string &instance, const std::string &analysis = "DC:dc1\n",
                  const std::string &gate = "Vdc=1.5")
{
    return "Options:opt0 ASCII_Rawfile=yes OutputInternalNodes=yes SaveBranchCurrents=yes\nmodel m ZV_FET2 File=\"" +
           data + "\"\nV_Source:vdd vdd 0 Vdc=5\nR:rl vdd d R=1000\nV_Source:vg g 0 " + gate + "\nm:X1 d g 0" +
           instance + "\n" + analysis;
}

// The five branch unknowns and the terminal currents at the DC point, with
// the data's resistances, with none (the 10000 S fallback for each
// parasitic and Rsm2 = Rdm2 = r-terms only), and with width and finger
// ratios (N = 2.5 accepted as a real finger count).
TEST(Zvfet2Netlists, OperatingPointOfALoadedStage)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    Fet2Data with_r, without_r;
    without_r.Rs = without_r.Rg = without_r.Rd = 0;
    const std::string data = files.write("fet2.raw", with_r), shorts = files.write("fet2_short.raw", without_r);
    struct Case {
        const std::string *file;
        const Fet2Data *d;
        const char *instance;
        double b, c;
    } cases[] = {
        {&data, &with_r, "", 1, 1},
        {&data, &with_r, " Wtot=2e-4 N=2.5", 2, 2.5},
        {&shorts, &without_r, "", 1, 1},
        {&shorts, &without_r, " Wtot=0.5e-4", 0.5, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(*c.file + c.instance);
        NetlistRun run;
        run_netlist_text(stage(*c.file, c.instance), "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        const Stage s = solve_stage(*c.d, c.b, c.c);
        const TextPlot &plot = plots[0];
        EXPECT_NEAR(value_at(plot, "d").real(), s.VD, 1e-8) << run.out;
        EXPECT_NEAR(value_at(plot, "X1.Vgsm").real(), s.Vgsm, 1e-8);
        EXPECT_NEAR(value_at(plot, "X1.Vdsm").real(), s.Vdsm, 1e-8);
        EXPECT_NEAR(value_at(plot, "X1.Id").real(), s.Id, 1e-11);
        EXPECT_NEAR(value_at(plot, "X1.V1dot").real(), 0, 1e-12);
        EXPECT_NEAR(value_at(plot, "X1.V2dot").real(), 0, 1e-12);
        EXPECT_NEAR(value_at(plot, "vg.i").real(), -s.Ig, 1e-12);
        EXPECT_NEAR(value_at(plot, "vdd.i").real(), -s.Id, 1e-11);
    }
}

// Two instances of one model with different widths each keep their own
// width ratio (1 and 2): each stage's drain is its own hand solution.
TEST(Zvfet2Netlists, InstancesKeepTheirOwnWidthRatio)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    Fet2Data d;
    const std::string data = files.write("two.raw", d);
    NetlistRun run;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nmodel m ZV_FET2 File=\"" + data +
                         "\"\nV_Source:vdd vdd 0 Vdc=5\nR:r1 vdd d1 R=1000\nR:r2 vdd d2 R=1000\n"
                         "V_Source:vg g 0 Vdc=1.5\nm:X1 d1 g 0 Wtot=1e-4\nm:X2 d2 g 0 Wtot=2e-4\nDC:dc1\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    EXPECT_NEAR(value_at(plots[0], "d1").real(), solve_stage(d, 1, 1).VD, 1e-8);
    EXPECT_NEAR(value_at(plots[0], "d2").real(), solve_stage(d, 2, 1).VD, 1e-8);
}

// The stage's answer to 1 V at the gate at angular frequency w, on data
// without resistances (the parasitics 1e-4 Ohm, so vgs is the gate's 1 V
// and vds the drain's voltage to within 1e-6): the drain branch current is
//   Ib = Y21 + Y22 vds,  Y21 = (Gm + jw tau0 GmAc)/(1 + jw tau0) + jw (Cm - Cgd),
//                        Y22 = (Gds + jw tau0 GdsAc)/(1 + jw tau0) + jw (Cds + Cgd),
// with Cm = -tau(3 V, -0.5 V) GmAc, so vds = -Y21 / (1/RL + Y22); the gate
// source supplies ig = Gg' + jw (Cgs + Cgd) - jw Cgd vds.
struct AcAnswer {
    Cx vd, ig;
};
// With a width ratio b every table and element is b times the data's.
AcAnswer ac_answer(const Fet2Data &d, const Stage &s, double w, double b = 1)
{
    const double Gm = b * (d.id.p + 2 * d.K * s.Vgsm), Gds = b * d.id.q, Ggs = b * d.ig.p;
    const double GmAc = b * d.gmac.at(s.Vdsm, s.Vgsm), GdsAc = b * d.gdsac.at(s.Vdsm, s.Vgsm);
    const double Cgs = b * d.cgs.at(s.Vdsm, s.Vgsm), Cgd = b * d.cgd.at(s.Vdsm, s.Vgsm),
                 Cds = b * d.cds.at(s.Vdsm, s.Vgsm);
    const double Cm = -d.tau.at(3.0, -0.5) * GmAc;
    const Cx jw(0, w), jwt(0, w * d.tau0);
    const Cx Y21 = (Gm + jwt * GmAc) / (1.0 + jwt) + jw * (Cm - Cgd);
    const Cx Y22 = (Gds + jwt * GdsAc) / (1.0 + jwt) + jw * (Cds + Cgd);
    const Cx vd = -Y21 / (1e-3 + Y22);
    return {vd, Ggs + jw * (Cgs + Cgd) - jw * Cgd * vd};
}

// AC from the gate at omega tau0 = 1e-3, 1 and 1e3 on the data without
// resistances and tau0 = 1 us.
TEST(Zvfet2Netlists, AcDispersionAndCapacitances)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    const Fet2Data d = without_resistances(1e-6, 0);
    const std::string data = files.write("ac.raw", d);
    const Stage s = solve_stage(d, 1, 1);
    for (double wt : {1e-3, 1.0, 1e3}) {
        SCOPED_TRACE(wt);
        const double w = wt / d.tau0, f = w / (2 * M_PI);
        NetlistRun run;
        run_netlist_text(stage(data, "", "AC:ac1 Freq=" + number(f) + "\n", "Vdc=1.5 Vac=1"), "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_FALSE(plots.empty()) << run.out;
        const AcAnswer a = ac_answer(d, s, w);
        const Cx v = value_at(plots.back(), "d"), i = value_at(plots.back(), "vg.i");
        EXPECT_NEAR(std::abs(v - a.vd), 0, 1e-5 * std::abs(a.vd)) << v << " vs " << a.vd;
        EXPECT_NEAR(std::abs(i + a.ig), 0, 1e-5 * std::abs(a.ig)) << i << " vs " << -a.ig;
    }
}

// The harmonics of one column of the last plot of a harmonic-balance run
// (peak phasors, one point per harmonic).
std::vector<Cx> harmonics_of(const NetlistRun &run, const std::string &name)
{
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    std::vector<Cx> out;
    if (plots.empty())
        return out;
    for (size_t k = 0; k < plots.back().points.size(); ++k)
        out.push_back(value_at(plots.back(), name, k));
    return out;
}

// The drain held at 3 V, the gate at V0 + A cos(wt), every small-signal
// element constant and the drain current a + p vgs + q vds + K vgs^2: the
// harmonics of Id are Id_1 = (p + 2 K V0) A and Id_2 = K A^2 / 2, and the
// drain-current equation gives at harmonic n
//   Ib_n = (Id_n + jnw tau0 GmAc vgs_n) / (1 + jnw tau0) + jnw (Cm - Cgd) vgs_n,
// vgs_1 = A and no higher harmonic of vgs, so the second harmonic is the
// square law's through the dispersion alone; the gate draws
// ig_n = g0 vgs_n + jnw (Cgs + Cgd) vgs_n. Harmonics 3 and 4 vanish (to
// the share of the 1e-4 Ohm parasitics, which move vgs by Id 1e-4 Ohm).
TEST(Zvfet2Netlists, HarmonicBalanceSquareLawHarmonics)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    Fet2Data d = without_resistances(1e-9, 2e-3);
    d.cgs = {1e-12, 0, 0};
    d.cgd = {2e-13, 0, 0};
    d.cds = {1e-13, 0, 0};
    d.gdsac = {3e-4, 0, 0};
    d.gmac = {4e-3, 0, 0};
    const std::string data = files.write("square.raw", d);
    const double V0 = 1.0, A = 0.4, w = 0.5 / d.tau0, f = w / (2 * M_PI);
    NetlistRun run;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nmodel m ZV_FET2 File=\"" + data +
                         "\"\nV_Source:vdd d 0 Vdc=3\nV_Source:vg g 0 Vdc=" + number(V0) + " V[1]=" + number(A) +
                         "\nm:X1 d g 0\nHB:hb1 Freq=" + number(f) + " Order=4\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<Cx> drain = harmonics_of(run, "vdd.i"), gate = harmonics_of(run, "vg.i");
    ASSERT_EQ(drain.size(), 5u) << run.out;
    ASSERT_EQ(gate.size(), 5u);
    const double GmAc = d.gmac.a, Cm = -d.tau.at(3.0, -0.5) * GmAc;
    const Cx Id[3] = {d.id.a + d.id.p * V0 + d.id.q * 3 + d.K * (V0 * V0 + A * A / 2), (d.id.p + 2 * d.K * V0) * A,
                      d.K * A * A / 2};
    for (int n = 0; n <= 2; ++n) {
        const Cx jnw(0, n * w), jnwt = jnw * d.tau0, vgs = n == 1 ? A : 0.0;
        const Cx Ib = (Id[n] + jnwt * GmAc * vgs) / (1.0 + jnwt) + jnw * (Cm - d.cgd.a) * vgs;
        const Cx ig = n == 0 ? Cx(d.ig.p * V0) : d.ig.p * vgs + jnw * (d.cgs.a + d.cgd.a) * vgs;
        EXPECT_NEAR(std::abs(drain[(size_t)n] + Ib), 0, 1e-5 * std::abs(Ib)) << n << ": " << drain[(size_t)n]
                                                                             << " vs " << -Ib;
        if (n < 2) {
            EXPECT_NEAR(std::abs(gate[(size_t)n] + ig), 0, 1e-5 * std::abs(ig)) << n;
        }
    }
    for (size_t n = 3; n < drain.size(); ++n)
        EXPECT_NEAR(std::abs(drain[n]), 0, 1e-7 * std::abs(drain[1])) << n;
}

// A tone of 1 uV at the gate of the loaded stage (the elements bias
// dependent, omega tau0 = 1 with tau0 = 1 us): the DC term is the operating
// point and the fundamental 1e-6 times the AC answer, to within the
// curvature's share.
TEST(Zvfet2Netlists, HarmonicBalanceSmallToneIsTheAcAnswer)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    const Fet2Data d = without_resistances(1e-6, 1e-3);
    const std::string data = files.write("tone.raw", d);
    const Stage s = solve_stage(d, 1, 1);
    const double A = 1e-6, w = 1 / d.tau0;
    NetlistRun run;
    run_netlist_text(stage(data, "", "HB:hb1 Freq=" + number(w / (2 * M_PI)) + " Order=3\n",
                           "Vdc=1.5 V[1]=" + number(A)),
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::vector<Cx> drain = harmonics_of(run, "d"), gate = harmonics_of(run, "vg.i");
    ASSERT_EQ(drain.size(), 4u) << run.out;
    EXPECT_NEAR(drain[0].real(), s.VD, 1e-8);
    EXPECT_NEAR(harmonics_of(run, "X1.Id")[0].real(), s.Id, 1e-11);
    const AcAnswer a = ac_answer(d, s, w);
    EXPECT_NEAR(std::abs(drain[1] - A * a.vd), 0, 1e-4 * std::abs(A * a.vd)) << drain[1] << " vs " << A * a.vd;
    EXPECT_NEAR(std::abs(gate[1] + A * a.ig), 0, 1e-4 * std::abs(A * a.ig)) << gate[1] << " vs " << -A * a.ig;
}

// The loaded stage with the square law, bias-dependent elements, the data's
// access resistances and omega tau0 = 0.5 under a large gate swing of
// 0.3 V: the harmonics of the drain are those of a transient run for 16
// periods to its steady state. The transient's drive is a sine, the
// harmonic balance's a cosine: harmonic n of the transient is turned by
// e^(jn pi/2) before the comparison.
TEST(Zvfet2Netlists, HarmonicBalanceIsTheTransientSteadyState)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    Fet2Data d;
    d.K = 5e-4;
    const std::string data = files.write("large.raw", d);
    const double V0 = 1.5, A = 0.3, f = 0.5 / (2 * M_PI * d.tau0), T = 1 / f;
    NetlistRun hb, tran;
    run_netlist_text(stage(data, "", "HB:hb1 Freq=" + number(f) + " Order=8\n",
                           "Vdc=" + number(V0) + " V[1]=" + number(A)),
                     "-N -r out.raw", hb);
    ASSERT_EQ(hb.status, 0) << hb.out;
    run_netlist_text(stage(data, "", "Tran:t1 StopTime=" + number(16 * T) + " MaxTimeStep=" + number(T / 400) + "\n",
                           "V_Tran=damped_sin(time, " + number(V0) + ", " + number(A) + ", " + number(f) + ", 0, 0)"),
                     "-N -r out.raw", tran);
    ASSERT_EQ(tran.status, 0) << tran.out;
    const std::vector<Cx> harmonic = harmonics_of(hb, "d");
    ASSERT_EQ(harmonic.size(), 9u) << hb.out;
    std::vector<TextPlot> plots = text_plots(tran.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << tran.out;
    const std::vector<Cx> steady = tran_last_period(plots.back(), "d", 16 * T, T, 3);
    const double fundamental = std::abs(harmonic[1]);
    ASSERT_GT(fundamental, 0.1);
    ASSERT_GT(std::abs(harmonic[2]), 1e-3 * fundamental);
    EXPECT_NEAR(steady[0].real(), harmonic[0].real(), 1e-3);
    for (int n = 1; n <= 3; ++n) {
        const Cx turned = steady[(size_t)n] * std::polar(1.0, n * M_PI / 2);
        EXPECT_NEAR(std::abs(turned - harmonic[(size_t)n]), 0, 2e-3 * fundamental)
            << n << ": " << turned << " vs " << harmonic[(size_t)n];
    }
}

// Three copies of the loaded stage pumped at the gate by 0.3 V at
// omega tau0 = 0.5 (the square law, bias-dependent elements, the data's
// access resistances): stage a carries a small-signal tone of 1 V at 1 Hz
// on its gate, stages p and m the gate bias raised and lowered by 1 mV. The
// sidebands of stage a are the central difference of the pumped solutions.
TEST(Zvfet2Netlists, SmallSignalMixerIsTheDifferenceOfTwoPumpedSolutions)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    Fet2Data d;
    d.K = 5e-4;
    const std::string data = files.write("mixer.raw", d);
    const double f = 0.5 / (2 * M_PI * d.tau0);
    const std::string text = pumped_stages("ZV_FET2", data, number(f));
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    expect_mixer_plots_are_central_difference(text_plots(run.file("out.raw")), run.out, {"da", "vga.i"}, 1e-3, 1e-4);
}

// DC sensitivities against central differences (p +- 1e-4 p) of the stage
// solved by hand: the drain to Wtot (N = 2.5 given as well) and to the
// card's Rs (the source branch alone), and to the data's Rd, which is not
// given on the card: the run steps the data's value without making it a
// card value of 0, and the drain does not move with it (the internal drain
// falls by Id Rd / b while Rdm2 carries the same Rd / b).
TEST(Zvfet2Netlists, DcSensitivitiesAgainstCentralDifferences)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    Fet2Data d;
    d.K = 5e-4;
    const std::string data = files.write("sens.raw", d);
    const double Wtot = 1.2e-4, N = 2.5, Rs = 2.5;
    NetlistRun run;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nmodel m ZV_FET2 File=\"" + data + "\" Rs=" + number(Rs) +
                         "\nV_Source:vdd vdd 0 Vdc=5\nR:rl vdd d R=1000\nV_Source:vg g 0 Vdc=1.5\nm:X1 d g 0 Wtot=" +
                         number(Wtot) + " N=" + number(N) +
                         "\nvd = v(d)\ndw = deriv(\"v(d)\", \"X1.Wtot\")\ndrs = deriv(\"v(d)\", \"m.Rs\")\n"
                         "drd = deriv(\"v(d)\", \"m.Rd\")\n"
                         "DC:dc1 OutVar=\"vd\" OutVar=\"dw\" OutVar=\"drs\" OutVar=\"drd\"\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const double b = Wtot / d.width, c = N / d.nfg;
    auto central = [](auto f, double p) { return (f(p * (1 + 1e-4)) - f(p * (1 - 1e-4))) / (2e-4 * p); };
    const double dw = central([&](double W) { return solve_stage(d, W / d.width, c, Rs).VD; }, Wtot);
    const double drs = central([&](double r) { return solve_stage(d, b, c, r).VD; }, Rs);
    const double drd = central(
        [&](double r) {
            Fet2Data e = d;
            e.Rd = r;
            return solve_stage(e, b, c, Rs).VD;
        },
        d.Rd);
    EXPECT_NEAR(value_at(plots[0], "vd").real(), solve_stage(d, b, c, Rs).VD, 1e-8);
    EXPECT_NEAR(value_at(plots[0], "dw").real(), dw, 1e-4 * std::abs(dw));
    EXPECT_NEAR(value_at(plots[0], "drs").real(), drs, 1e-4 * std::abs(drs));
    EXPECT_NEAR(value_at(plots[0], "drd").real(), drd, 1e-6);
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
}

// The AC sensitivity of the drain to Wtot at omega tau0 = 1 (data without
// resistances, tau0 = 1 us): the central difference of the AC answer, each
// side at its own operating point, so that the shift of the small-signal
// elements with the bias counts as well as their scale.
TEST(Zvfet2Netlists, AcSensitivityToTheWidth)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    const Fet2Data d = without_resistances(1e-6, 1e-3);
    const std::string data = files.write("acsens.raw", d);
    const double Wtot = 1.2e-4, w = 1 / d.tau0;
    NetlistRun run;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nmodel m ZV_FET2 File=\"" + data +
                         "\"\nV_Source:vdd vdd 0 Vdc=5\nR:rl vdd d R=1000\nV_Source:vg g 0 Vdc=1.5 Vac=1\n"
                         "m:X1 d g 0 Wtot=" + number(Wtot) + "\nvd = v(d)\ndw = deriv(\"v(d)\", \"X1.Wtot\")\n"
                         "AC:ac1 Freq=" + number(w / (2 * M_PI)) + " OutVar=\"vd\" OutVar=\"dw\"\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    auto drain = [&](double W) { return ac_answer(d, solve_stage(d, W / d.width, 1), w, W / d.width).vd; };
    const Cx expected = (drain(Wtot * (1 + 1e-4)) - drain(Wtot * (1 - 1e-4))) / (2e-4 * Wtot);
    EXPECT_NEAR(std::abs(value_at(plots.back(), "vd") - drain(Wtot)), 0, 1e-5 * std::abs(drain(Wtot)));
    const Cx dw = value_at(plots.back(), "dw");
    EXPECT_NEAR(std::abs(dw - expected), 0, 1e-4 * std::abs(expected)) << dw << " vs " << expected;
}

// With DC sources the transient stays at the DC point solved by hand: the
// derivative unknowns stay 0 and the drain branch current at Id.
TEST(Zvfet2Netlists, TransientWithDcSourcesStaysAtTheDcPoint)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    Fet2Data d;
    const std::string data = files.write("tran.raw", d);
    const Stage s = solve_stage(d, 1, 1);
    NetlistRun run;
    run_netlist_text(stage(data, "", "Tran:t1 StopTime=5e-9 MaxTimeStep=1e-10\n"), "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const TextPlot &plot = plots.back();
    ASSERT_GT(plot.points.size(), 10u);
    for (size_t k = 0; k < plot.points.size(); ++k) {
        EXPECT_NEAR(value_at(plot, "d", k).real(), s.VD, 1e-8) << k;
        EXPECT_NEAR(value_at(plot, "X1.Id", k).real(), s.Id, 1e-11) << k;
    }
}

// A gate ramp much slower than tau0 (1 V over 1 us, tau0 = 1 ns): V1dot is
// the ramp's slope and, to first order in tau0 times the rates, the drain
// branch current is
//   Ib = Id + Qdot + tau0 ((GmAc - Gm) V1dot + (GdsAc - Gds) V2dot),
//   Qdot = (Cm - Cgd) V1dot + (Cds + Cgd) V2dot,
// (the lag of Ib behind Id, tau0 dId/dt, against the high-frequency
// conductances' share), with V2dot = -RL Gm V1dot / (1 + RL Gds) the drain's
// rate and vd = 5 - RL Ib.
TEST(Zvfet2Netlists, TransientSlowRampFollowsTheDcTable)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    const Fet2Data d = without_resistances(1e-9, 0);
    const std::string data = files.write("ramp.raw", d);
    NetlistRun run;
    run_netlist_text(stage(data, "", "Tran:t1 StopTime=1e-6 MaxTimeStep=1e-8\n",
                           "V_Tran=pwl(time, 0, 1.0, 1e-6, 2.0)"),
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_FALSE(plots.empty()) << run.out;
    const TextPlot &plot = plots.back();
    ASSERT_GT(plot.points.size(), 10u);
    const double slope = 1e6, Gm = d.id.p, Gds = d.id.q, V2 = -1000 * Gm * slope / (1 + 1000 * Gds);
    for (size_t k = 0; k < plot.points.size(); ++k) {
        const double t = value_at(plot, "time", k).real();
        if (t < 1e-7)
            continue;
        const double vgs = 1.0 + slope * t;
        // The elements at the point (their drain dependence taken at the
        // first-order drain voltage).
        const double vd0 = (5 - 1000 * (d.id.a + d.id.p * vgs)) / (1 + 1000 * Gds);
        const double GmAc = d.gmac.at(vd0, vgs), GdsAc = d.gdsac.at(vd0, vgs);
        const double Cgd = d.cgd.at(vd0, vgs), Cds = d.cds.at(vd0, vgs), Cm = -d.tau.at(3.0, -0.5) * GmAc;
        const double E = (Cm - Cgd) * slope + (Cds + Cgd) * V2 + d.tau0 * ((GmAc - Gm) * slope + (GdsAc - Gds) * V2);
        const double vd = (5 - 1000 * (d.id.a + d.id.p * vgs + E)) / (1 + 1000 * Gds);
        EXPECT_NEAR(value_at(plot, "d", k).real(), vd, 1e-4) << t;
        EXPECT_NEAR(value_at(plot, "X1.V1dot", k).real(), slope, 1e-3 * slope) << t;
    }
}

// Bad input, each with its text naming the model.
TEST(Zvfet2Netlists, BadInputIsRefusedWithItsMessage)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    const std::string data = files.write("good.raw", Fet2Data{}), no_tau = files.write("no_tau.raw", Fet2Data{}, "tau");
    const std::string tail = "V_Source:vdd d 0 Vdc=5\nV_Source:vg g 0 Vdc=1.5\nM:X1 d g 0\nDC:dc1\n";
    struct Case {
        std::string model, message;
    } cases[] = {
        {"model M ZV_FET2 Rs=1", "    No library or library item is specified in `M'."},
        {"model M ZV_FET2 File=\"" + files.folder + "/none.raw\"",
         "    file `" + files.folder + "/none.raw' does not exist in `M'."},
        {"model M ZV_FET2 File=\"" + no_tau + "\"", "    Could not read `tau' data in `" + no_tau + "' in model `M'."},
        {"model M ZV_FET2 File=\"" + data + "\" Rs=0", "Value of `Rs' should be nonzero."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        NetlistRun run;
        run_netlist_text(c.model + "\n" + tail, "-N", run);
        EXPECT_NE(run.status, 0) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    }
}

// A drain bias beyond the table's 6 V extends it and warns once for the
// instance and check, in the kind's own words (ZV_FET where ZV_FET's say
// ZVFET); inside the table nothing is said.
TEST(Zvfet2Netlists, ExtrapolationWarnsOncePerInstance)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    const std::string data = files.write("wide.raw", Fet2Data{});
    for (const char *vdd : {"8", "3", "4 V[1]=3", "4 V[1]=1"}) {
        SCOPED_TRACE(vdd);
        // A tone: the DC point lies inside, the check over the solved
        // period warns when the crest passes 6 V.
        const bool hb = std::strchr(vdd, '[') != nullptr;
        const std::string warning = std::string("    Extrapolation of ") + (hb ? "HB" : "DC") +
                                    " data occurred while evaluating ZV_FET:\n\t    X1.\n";
        NetlistRun run;
        run_netlist_text("Options:opt0 GiveAllWarnings=yes\nmodel M ZV_FET2 File=\"" + data +
                             "\"\nV_Source:vdd d 0 Vdc=" + vdd + "\nV_Source:vg g 0 Vdc=1.5\nM:X1 d g 0\n" +
                             (hb ? "HB:hb1 Freq=1e6 Order=5\n" : "DC:dc1\n"),
                         "-N", run);
        ASSERT_EQ(run.status, 0) << run.out;
        const size_t at = run.out.find(warning);
        if (hb) {
            EXPECT_EQ(run.out.find("Extrapolation of DC data"), std::string::npos) << run.out;
        }
        if (std::string(vdd) == "3" || std::string(vdd) == "4 V[1]=1") {
            EXPECT_EQ(at, std::string::npos) << run.out;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(warning, at + 1), std::string::npos) << run.out;
    }
}

// Two instances of one model at one bias, so that the second takes the
// tables' values the first evaluated. Without access resistances the
// parasitic branches are 1e4 S and Vdsm = v(d', s'): each instance draws
// Id = 1e-4 + 1e-3 Vgsm + 1e-4 Vdsm = 1.6e-3 A and Ig = 1e-5 Vgsm =
// 1.5e-5 A (to 1e-10 of them), so that the drain branch drops Id/1e4 =
// 1.6e-7 V and the source branch (Id + Ig)/1e4 = 1.615e-7 V: with the drain
// source at 3.715e-7 V the measured Vdsm = 5e-8 V lies inside the table's
// 0 V edge, while the Newton loads' backward step 9.4e-8 V below it lies
// outside. The check evaluates the point alone and says nothing. At -1e-3 V
// the point lies outside too: one warning for each instance, the second's
// as well as the first's.
TEST(Zvfet2Netlists, ExtrapolationOfTheDifferenceStepAloneIsNotWarned)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    const std::string data = files.write("edge.raw", without_resistances(1e-9, 0));
    for (const char *drain : {"3.715e-7", "-1e-3"}) {
        SCOPED_TRACE(drain);
        expect_two_instances_warned("model M ZV_FET2 File=\"" + data + "\"", drain, "DC:dc1\n", "ZV_FET",
                                    std::string(drain) != "3.715e-7");
    }
}

// The same two instances held at 4 V inside the table: a tone of 3 V takes
// the crest beyond the table's 6 V, and the check over the solved period
// warns once for each instance (the second's samples from the model's
// records of the first's); a tone of 1 V stays inside and nothing is said.
TEST(Zvfet2Netlists, HarmonicBalanceExtrapolationWarnsEachInstance)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    const std::string data = files.write("wide.raw", Fet2Data{});
    for (const char *tone : {"3", "1"}) {
        SCOPED_TRACE(tone);
        expect_two_instances_warned("model M ZV_FET2 File=\"" + data + "\"", std::string("4 V[1]=") + tone,
                                    "HB:hb1 Freq=1e6 Order=5\n", "ZV_FET", std::string(tone) == "3");
    }
}

TEST(Zvfet2Netlists, HelpListsTheKind)
{
    NetlistRun run;
    run_netlist_text("", "-h ZV_FET2", run);
    for (const char *row : {"ZV_FET2", "Field Effect Transistor", "drain gate source", "Wtot  (m)", "N ",
                            "Ggs  (Siemens)", "dQd_dVgs", "File ", "Library ", "Item ", "Rs  (Ohms)", "Lg  (H)",
                            "Tnom  (C)"})
        EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
}

// The channel's rows and the measured voltages' unknowns are marked
// nonlinear: under the analysis's own update limiting the DC solve of a
// stage held by current sources beside 1 kOhm compresses their steps
// (limiting_marks.h).
TEST(Zvfet2Netlists, ChannelRowsAreMarkedNonlinear)
{
    Fet2Folder files;
    ASSERT_FALSE(files.folder.empty());
    const std::string data = files.write("marks.raw", Fet2Data{});
    expect_marks_steer_the_limiting("model m ZV_FET2 File=\"" + data +
                                        "\"\nI_Source:ig 0 g Idc=1.5e-3\nR:rg g 0 R=1k\n"
                                        "I_Source:id 0 d Idc=5e-3\nR:rd d 0 R=1k\nm:X1 d g 0\n"
                                        "DC:dc1 MaxDeltaV=0.5 LimitingMode=MODE StatusLevel=4\n",
                                    false, "ZV_FET2");
}

} // namespace
