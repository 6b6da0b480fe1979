// Noise of the measurement-table kinds run by the program on data sets
// written as text rawfiles. The tables are linear in both voltages (the
// spline reproduces a line exactly), so the small-signal device is a set of
// constant admittances between the internal nodes whatever the bias, and
// every noise transfer follows from the nodal equations solved in the test.
// The sources are the thermal noise of the parasitic R-L branches, of
// density 4kT Re 1/(R + jwL) as a current between the branch's ends, and
// the diode's shot noise 2q|I|.
#include <cmath>
#include <complex>
#include <string>
#include <utility>
#include <vector>

#include "netlist_run.h"
#include "nodal_circuit.h"
#include "../builtins/table_rawfile.h"
#include "../scratch_dir.h"

namespace {

using Cx = std::complex<double>;

constexpr double kFourKT290 = 4 * 1.380658e-23 * 290, kTwoQ = 3.20435466e-19, kTwoPi = 6.283185307179586;

std::string number(double x)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// A table a + p vgs + q vds.
struct Line {
    double a = 0, p = 0, q = 0;
    double at(double vds, double vgs) const { return a + p * vgs + q * vds; }
};

struct NoiseFolder : TableFolder {
    NoiseFolder() : TableFolder("table_noise_") {}

    // A transistor's data: block "cr" a gate sweep of the columns over the
    // drain voltage, block "para" the scalars in the order given.
    std::string write(const std::string &name, const std::vector<std::pair<std::string, Line>> &columns,
                      const std::vector<std::pair<std::string, double>> &para)
    {
        const TableGrid grid = table_grid(-1, 9);
        std::vector<std::string> names;
        for (const auto &c : columns)
            names.push_back(c.first);
        std::vector<TablePlot> plots =
            gate_sweep_plots(grid.gate, grid.drain, names, [&](const std::string &n, double vds, double vgs) {
                for (const auto &c : columns)
                    if (c.first == n)
                        return c.second.at(vds, vgs);
                return 0.0;
            });
        plots.push_back(scalar_block(para));
        return write_plots(name, plots);
    }

    // A diode's data: the junction current K2 (exp(V / 0.0259) - 1) + I0
    // (its fifth column V itself), a constant capacitance C0 and the series
    // resistance Rs, over -1 V to 1.2 V (Vmax 0.9 V, reference area 1e-10).
    std::string write_diode(const std::string &name, double K2, double C0, double Rs, double I0 = 0)
    {
        const double Vmax = 0.9, e = std::exp(Vmax / 0.0259);
        const DiodeTable d{Rs, 0, 1, 0, K2, I0, K2 * e / 0.0259, K2 * (e - 1) + I0, Vmax, 1e-10};
        return write_plots(name, diode_table_plots(d, [&](double) { return C0; }));
    }
};

// The small-signal transistor between its internal nodes d', g', s' (the
// data's access resistances 0, so the measured voltages are the internal
// ones): the drain current ydg vgs + ydd vds and the gate current
// ygg vgs + ygd vds, each from its node to s'.
struct Intrinsic {
    Cx ydg, ydd, ygg, ygd;
};

// ZV_FET with the tables id, ig, idh, qd, qg: the drain current follows the
// DC slopes below 1/tau and the high-frequency table's above it.
const Line kId{1e-3, 2e-3, 1e-4}, kIg{0, 1e-5, 0}, kIdh{0, 3e-3, 2e-4}, kQd{0, 0, 1e-13}, kQg{0, 1e-12, 0};
constexpr double kTau = 1e-6;

Intrinsic zvfet_intrinsic(double w)
{
    const Cx jw(0, w), low = 1.0 / (1.0 + jw * kTau), high = jw * kTau * low;
    return {kId.p * low + kIdh.p * high + jw * kQd.p, kId.q * low + kIdh.q * high + jw * kQd.q,
            kIg.p + jw * kQg.p, kIg.q + jw * kQg.q};
}

std::string zvfet_data(NoiseFolder &files)
{
    return files.write("fet.raw", {{"id", kId}, {"ig", kIg}, {"idh", kIdh}, {"qd", kQd}, {"qg", kQg}},
                       {{"width", 1e-4}, {"nfg", 1}, {"Rs", 0}, {"Rg", 0}, {"Rd", 0}, {"Ls", 0}, {"Lg", 0},
                        {"Ld", 0}, {"r1s", 0}, {"r2s", 0}, {"taug", 0}, {"tau", kTau}});
}

// ZV_FET2 with constant elements: by position after the drain voltage id,
// ig, an unused column, Cgs, an unused one, Cgd, an unused one, Cds, GdsAc,
// GmAc and the delay tau; the device vector Rs, Rg, Rd, Ls, Lg, Ld, r1s,
// r2s, nfg, width, tau0. The drain branch current is
//   (Gm vgs + Gds vds + jw tau0 (GmAc vgs + GdsAc vds))/(1 + jw tau0)
//     + jw ((Cm - Cgd) vgs + (Cds + Cgd) vds),  Cm = -tau GmAc,
// the gate current Ggs vgs + jw (Cgs + Cgd) vgs - jw Cgd vds.
const Line kId2{1e-3, 2e-3, 1e-4}, kIg2{0, 1e-5, 0}, kCgs{1e-12}, kCgd{2e-13}, kCds{1e-13}, kGdsAc{3e-4},
    kGmAc{4e-3}, kDelay{2e-12};
constexpr double kTau0 = 1e-9;

Intrinsic zvfet2_intrinsic(double w)
{
    const Cx jw(0, w), jwt(0, w * kTau0);
    const double Cm = -kDelay.a * kGmAc.a;
    return {(kId2.p + jwt * kGmAc.a) / (1.0 + jwt) + jw * (Cm - kCgd.a),
            (kId2.q + jwt * kGdsAc.a) / (1.0 + jwt) + jw * (kCds.a + kCgd.a), kIg2.p + jw * (kCgs.a + kCgd.a),
            kIg2.q - jw * kCgd.a};
}

std::string zvfet2_data(NoiseFolder &files)
{
    const Line none{};
    return files.write("fet2.raw",
                       {{"id", kId2}, {"ig", kIg2}, {"xa", none}, {"cgs", kCgs}, {"xb", none}, {"cgd", kCgd},
                        {"xc", none}, {"cds", kCds}, {"gdsac", kGdsAc}, {"gmac", kGmAc}, {"tau", kDelay}},
                       {{"Rs", 0}, {"Rg", 0}, {"Rd", 0}, {"Ls", 0}, {"Lg", 0}, {"Ld", 0}, {"r1s", 0}, {"r2s", 0},
                        {"nfg", 1}, {"width", 1e-4}, {"tau0", kTau0}});
}

// The parasitic branches of the card: resistance and inductance each.
struct Parasitics {
    double Rd, Rg, Rs, Ld, Lg, Ls;
    std::string card() const
    {
        std::string text = " Rd=" + number(Rd) + " Rg=" + number(Rg) + " Rs=" + number(Rs);
        for (const auto &[name, L] : {std::pair{"Ld", Ld}, {"Lg", Lg}, {"Ls", Ls}})
            if (L != 0)
                text += std::string(" ") + name + "=" + number(L);
        return text;
    }
};

// The stage: 5 V through RL = 1 kOhm into the drain, 1.5 V at the gate, the
// source grounded; vdd and vg are AC grounds. Nodes 1 D, 2 d', 3 g', 4 s'.
// Each branch's noise current between its terminal and internal node
// reaches the drain through the nodal impedance z = Y^-1 (e_a - e_b):
// its contribution is |z_D| sqrt(4kT Re y) over 1 Hz.
struct StageNoise {
    double rd, rg, rs, rl;
};
StageNoise stage_noise(const Intrinsic &x, const Parasitics &p, double w)
{
    const Cx yd = 1.0 / Cx(p.Rd, w * p.Ld), yg = 1.0 / Cx(p.Rg, w * p.Lg), ys = 1.0 / Cx(p.Rs, w * p.Ls);
    nodal::Nodal n(4);
    n.branch(1, 0, 1e-3);
    n.branch(1, 2, yd);
    n.branch(0, 3, yg);
    n.branch(0, 4, ys);
    n.transconductance(2, 4, 3, 4, x.ydg);
    n.transconductance(2, 4, 2, 4, x.ydd);
    n.transconductance(3, 4, 3, 4, x.ygg);
    n.transconductance(3, 4, 2, 4, x.ygd);
    auto at_drain = [&](size_t a, size_t b, Cx y) {
        nodal::CMatrix e(4, std::vector<Cx>(1));
        if (a)
            e[a - 1][0] += 1.0;
        if (b)
            e[b - 1][0] -= 1.0;
        return std::abs(nodal::solve(n.m, e)[0][0]) * std::sqrt(kFourKT290 * y.real());
    };
    return {at_drain(1, 2, yd), at_drain(0, 3, yg), at_drain(0, 4, ys), at_drain(1, 0, 1e-3)};
}

std::string stage(const std::string &kind, const std::string &data, const Parasitics &p, const std::string &analysis,
                  const std::string &tone)
{
    return "Options:opt0 ASCII_Rawfile=yes Temp=16.85\nmodel m " + kind + " File=\"" + data + "\"" + p.card() +
           "\nV_Source:vdd vdd 0 Vdc=5\nR:rl vdd d R=1000\nV_Source:vg g 0 Vdc=1.5" + tone + "\nm:X1 d g 0\n" +
           analysis;
}

// The drain noise of the loaded stage of each transistor kind: each
// parasitic resistance is a named source of 4kT/R without an inductance and
// 4kT R/(R^2 + w^2 L^2) with one (here w L = R, half of it), and the drain's
// total is the root sum of the squares with the load's own. Harmonic
// balance with a small tone on the gate (the tables are linear, so nothing
// converts) gives the same at its noise frequency.
TEST(TableNoiseNetlists, ParasiticThermalNoiseOfTheTransistors)
{
    NoiseFolder files;
    ASSERT_FALSE(files.folder.empty());
    struct Kind {
        const char *name;
        std::string data;
        Intrinsic (*intrinsic)(double);
    };
    const Kind kinds[] = {{"ZV_FET", zvfet_data(files), zvfet_intrinsic},
                          {"ZV_MOSFET", zvfet_data(files), zvfet_intrinsic},
                          {"ZV_FET2", zvfet2_data(files), zvfet2_intrinsic}};
    const double f_high = 1e9, w_high = kTwoPi * f_high;
    struct Case {
        double f;
        Parasitics p;
    } cases[] = {
        {1e3, {7, 20, 3, 0, 0, 0}},
        {f_high, {7, 20, 3, 7 / w_high, 20 / w_high, 3 / w_high}},
    };
    for (const Kind &kind : kinds)
        for (const Case &c : cases)
            for (const bool hb : {false, true}) {
                SCOPED_TRACE(std::string(kind.name) + " at " + number(c.f) + (hb ? " in HB" : " in AC"));
                const std::string analysis =
                    hb ? "HB:hb1 Freq=3.7e8 Order=3 NoiseNode=\"d\" SortNoise=2 FreqForNoise=" + number(c.f) + "\n"
                       : "AC:ac1 Freq=" + number(c.f) + " CalcNoise=yes NoiseNode=\"d\" SortNoise=2\n";
                NetlistRun run;
                run_netlist_text(stage(kind.name, kind.data, c.p, analysis, hb ? " V[1]=1e-4" : ""), "-N -r out.raw",
                                 run);
                ASSERT_EQ(run.status, 0) << run.out;
                const std::string raw = run.file("out.raw");
                Intrinsic x = kind.intrinsic(kTwoPi * c.f);
                if (std::string(kind.name) == "ZV_MOSFET") { // no gate current: the gate charge alone
                    x.ygg = Cx(0, kTwoPi * c.f * kQg.p);
                    x.ygd = Cx(0, kTwoPi * c.f * kQg.q);
                }
                const StageNoise e = stage_noise(x, c.p, kTwoPi * c.f);
                EXPECT_NEAR(contribution(raw, "X1.rd"), e.rd, 1e-5 * e.rd) << raw;
                EXPECT_NEAR(contribution(raw, "X1.rg"), e.rg, 1e-5 * e.rg);
                EXPECT_NEAR(contribution(raw, "X1.rs"), e.rs, 1e-5 * e.rs);
                const std::vector<TextPlot> plots = text_plots(raw.substr(0, raw.find("Plotname: NC")));
                const TextPlot *noise = plot_containing(plots, hb ? "HB_NOISE" : "AC");
                ASSERT_NE(noise, nullptr) << raw;
                const int total = column_index(*noise, "d.noise");
                ASSERT_GE(total, 0) << raw;
                const double expected = std::sqrt(e.rd * e.rd + e.rg * e.rg + e.rs * e.rs + e.rl * e.rl);
                EXPECT_NEAR(noise->points[0][(size_t)total].real(), expected, 1e-5 * expected);
            }
}

} // namespace

namespace {

// A diode straight across V0 + V1 cos(wt), its data's series resistance 0
// (the 1e-4 Ohm short): the source takes the junction's whole shot noise
// current at every sideband (all but G/1e4 of it), so the noise of its
// current is 2q times the time average of |I(t)|, with I = K2 (e^(v/Vt) - 1)
// and <e^(v/Vt)> = e^(V0/Vt) I_0(V1/Vt). A tone of 0.1 mV leaves the linear
// noise analysis's 2q I(V0) (to (V1/Vt)^2/4, 4e-6); one of 50 mV raises it
// by 4 %.
TEST(TableNoiseNetlists, PumpedDiodeShotNoiseIsItsTimeAverage)
{
    NoiseFolder files;
    ASSERT_FALSE(files.folder.empty());
    const double K2 = 1e-14, V0 = 0.656, Vt = 0.0259;
    const std::string data = files.write_diode("shot.raw", K2, 1e-12, 0);
    struct Case {
        double V1;
        bool hb;
    } cases[] = {{0, false}, {1e-4, true}, {0.05, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.V1);
        const std::string analysis = c.hb ? "HB:hb1 Freq=1e6 Order=15 NoiseNode=\"v1.i\" FreqForNoise=3.3e5\n"
                                          : "AC:ac1 Freq=3.3e5 CalcNoise=yes NoiseNode=\"v1.i\"\n";
        NetlistRun run;
        run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nmodel dm ZV_Diode File=\"" + data +
                             "\"\nV_Source:v1 a 0 Vdc=" + number(V0) + (c.hb ? " V[1]=" + number(c.V1) : "") +
                             "\ndm:d1 a 0\n" + analysis,
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        const TextPlot *noise = plot_containing(plots, c.hb ? "HB_NOISE" : "AC");
        ASSERT_NE(noise, nullptr) << run.out;
        const int at = column_index(*noise, "v1.i.noise");
        ASSERT_GE(at, 0);
        const double mean = K2 * (std::exp(V0 / Vt) * std::cyl_bessel_i(0.0, c.V1 / Vt) - 1);
        const double expected = std::sqrt(kTwoQ * mean);
        EXPECT_NEAR(noise->points[0][(size_t)at].real(), expected, 2e-5 * expected);
    }
}

// The series branch of a reverse-biased diode (its current 1e-14 A, its
// junction the table's 1 pF alone) fed through 1 kOhm: Rs = 50 Ohm with
// Ls = 0 and with w Ls = Rs at 1 GHz. Its thermal noise enters as the
// current 4kT Re Ys between anode and internal node, Ys = 1/(Rs + jw Ls),
// seen at the anode through Z of
//   [1/R + Ys, -Ys; -Ys, Ys + jwC];
// with the resistor's noise the anode's total is Nyquist's 4kT Re Z(a, a),
// the whole circuit being passive at 290 K. Linear noise and harmonic
// balance with a small tone on the source agree.
TEST(TableNoiseNetlists, DiodeSeriesBranchNoiseIsItsResistorsThroughTheInductance)
{
    NoiseFolder files;
    ASSERT_FALSE(files.folder.empty());
    const double Rs = 50, C = 1e-12, f = 1e9, w = kTwoPi * f;
    const std::string data = files.write_diode("series.raw", 1e-14, C, Rs);
    for (const double Ls : {0.0, Rs / w})
        for (const bool hb : {false, true}) {
            SCOPED_TRACE(std::string(Ls > 0 ? "with Ls" : "without Ls") + (hb ? " in HB" : " in AC"));
            const std::string analysis =
                hb ? "HB:hb1 Freq=3.7e8 Order=3 NoiseNode=\"a\" SortNoise=2 FreqForNoise=1e9\n"
                   : "AC:ac1 Freq=1e9 CalcNoise=yes NoiseNode=\"a\" SortNoise=2\n";
            NetlistRun run;
            run_netlist_text("Options:opt0 ASCII_Rawfile=yes Temp=16.85\nmodel dm ZV_Diode File=\"" + data + "\"" +
                                 (Ls > 0 ? " Rs=50 Ls=" + number(Ls) : "") + "\nV_Source:v1 in 0 Vdc=-1" +
                                 (hb ? " V[1]=1e-4" : "") + "\nR:r1 in a R=1000\ndm:d1 a 0\n" + analysis,
                             "-N -r out.raw", run);
            ASSERT_EQ(run.status, 0) << run.out;
            const std::string raw = run.file("out.raw");
            const Cx ys = 1.0 / Cx(Rs, w * Ls);
            nodal::Nodal n(2);
            n.branch(1, 0, 1e-3);
            n.branch(1, 2, ys);
            n.branch(2, 0, Cx(0, w * C));
            const nodal::CMatrix z = nodal::solve(n.m, {{1.0, 1.0}, {0.0, -1.0}});
            const double rd = std::abs(z[0][1]) * std::sqrt(kFourKT290 * ys.real());
            EXPECT_NEAR(contribution(raw, "d1.rd"), rd, 1e-6 * rd) << raw;
            const std::vector<TextPlot> plots = text_plots(raw.substr(0, raw.find("Plotname: NC")));
            const TextPlot *noise = plot_containing(plots, hb ? "HB_NOISE" : "AC");
            ASSERT_NE(noise, nullptr) << raw;
            const int at = column_index(*noise, "a.noise");
            ASSERT_GE(at, 0);
            const double nyquist = std::sqrt(kFourKT290 * z[0][0].real());
            EXPECT_NEAR(noise->points[0][(size_t)at].real(), nyquist, 1e-6 * nyquist);
        }
}

} // namespace

namespace {

// The LC oscillator of hb_osc_fm_noise.net (its tank at node 1), once with
// the tank's 1 kOhm as the only noise, 4kT/R at 25 C, and once with that
// resistor noiseless and a ZV_Diode from the tank to 10 V drawing the
// table's constant -0.1 mA (no conductance, no capacitance: the oscillation
// is the same), white shot noise 2q|I| into the tank. The FM phase noise is
// the sensitivity's weighting of a white density at the tank, so the two
// differ by 10 log10 of the densities' ratio at every offset.
TEST(TableNoiseNetlists, DiodeShotNoiseInAnOscillatorsFmNoise)
{
    NoiseFolder files;
    ASSERT_FALSE(files.folder.empty());
    const std::string data = files.write_diode("constant.raw", 0, 0, 0, -1e-4);
    auto run_fm = [&](bool table_diode) {
        const std::string text =
            std::string("Options:opt ASCII_Rawfile=yes\nmodel dlim Diode Is=1.7e-5 N=20\n") +
            "model zd ZV_Diode File=\"" + data + "\"\nL:l1 1 0 L=1u\nC:c1 1 0 C=25.330295910584444n\n" +
            "R:r1 1 0 R=1k" + (table_diode ? " Noise=no" : "") +
            "\nOscPort:o1 1 2 V=1.0\nR:rneg 2 0 R=-909.0909090909091 Noise=no\ndlim:d1 2 0 Noise=no\n"
            "dlim:d2 0 2 Noise=no\n" +
            (table_diode ? "V_Source:vr 3 0 Vdc=10\nzd:z1 1 3\n" : "") +
            "SweepPlan:nplan Start=1e3 Stop=1e5 Dec=1\n"
            "HB:hb1 Freq=1e6 Order=7 OscPortName=\"yes\" NoiseNode=\"1\" PhaseNoise=yes NoiseFreqPlan=\"nplan\"\n";
        NetlistRun run;
        run_netlist_text(text, "-N -r out.raw", run);
        EXPECT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find("no FM noise model"), std::string::npos) << run.out;
        std::vector<double> out;
        const std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        const TextPlot *noise = plot_containing(plots, "HB_NOISE");
        if (!noise || column_index(*noise, "1.pnfm") < 0)
            return out;
        for (const auto &point : noise->points)
            out.push_back(point[(size_t)column_index(*noise, "1.pnfm")].real());
        return out;
    };
    const std::vector<double> resistor = run_fm(false), diode = run_fm(true);
    ASSERT_EQ(resistor.size(), 3u);
    ASSERT_EQ(diode.size(), 3u);
    const double ratio = 10 * std::log10(kTwoQ * 1e-4 / (4 * 1.380658e-23 * 298.15 / 1e3));
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(diode[k] - resistor[k], ratio, 1e-4) << k;
}

} // namespace
