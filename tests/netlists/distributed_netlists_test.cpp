// Whole runs of the program on netlists of distributed elements: each result
// read back from the rawfile against the element's closed form evaluated
// here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "netlist_run.h"

namespace {

using namespace two_port;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLight = 299792458.0;

struct Columns {
    std::vector<std::string> names;
    int operator()(const std::string &name) const
    {
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                return static_cast<int>(i);
        ADD_FAILURE() << "no variable " << name;
        return 0;
    }
};

// The chain matrix of a lossless line of impedance z and electrical length
// w l / (v c).
Abcd ideal_line(double f, double z, double length, double v)
{
    const double theta = kTwoPi * f * length / (v * kLight);
    return {std::cos(theta), Cx(0, z * std::sin(theta)), Cx(0, std::sin(theta) / z), std::cos(theta)};
}

// Every point's S against the chain matrix between references z1 and z2.
void expect_line_sparameters(const char *netlist, double z1, double z2, double z, double length, double v,
                             size_t count, double tolerance)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    ASSERT_FALSE(raw.empty()) << output;
    Columns column;
    std::vector<std::vector<Cx>> points = complex_points(raw, &column.names);
    ASSERT_EQ(points.size(), count) << output;
    const int at[4] = {column("S[1,1]"), column("S[1,2]"), column("S[2,1]"), column("S[2,2]")};
    for (const std::vector<Cx> &point : points) {
        const double f = point[0].real();
        const S2 s = abcd_to_s(ideal_line(f, z, length, v), z1, z2);
        const Cx expected[4] = {s.s11, s.s12, s.s21, s.s22};
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(std::isfinite(point[at[k]].real()) && std::isfinite(point[at[k]].imag())) << netlist;
            EXPECT_LE(std::abs(point[at[k]] - expected[k]), tolerance)
                << netlist << " " << column.names[at[k]] << " at " << f << ": " << point[at[k]] << " vs "
                << expected[k];
        }
    }
}

// The Y or S entries of a run, by frequency: entry(point, "Y", i, j).
struct Matrices {
    Columns column;
    std::vector<std::vector<Cx>> points;
    Cx entry(size_t point, const char *letter, int i, int j) const
    {
        return points[point][column(std::string(letter) + "[" + std::to_string(i) + "," + std::to_string(j) + "]")];
    }
};

Matrices run_matrices(const char *netlist, size_t count)
{
    std::string output;
    std::string raw = run_netlist(netlist, &output);
    Matrices m;
    EXPECT_FALSE(raw.empty()) << output;
    m.points = complex_points(raw, &m.column.names);
    EXPECT_EQ(m.points.size(), count) << output;
    if (m.points.size() != count)
        m.points.assign(count, std::vector<Cx>(m.column.names.size() + 1));
    return m;
}

void expect_close(Cx got, Cx expected, double relative, const std::string &what)
{
    EXPECT_LE(std::abs(got - expected), relative * std::abs(expected) + 1e-18) << what << ": " << got << " vs " << expected;
}

// The gap's pi of capacitances (even- and odd-mode fits).
void gap_capacitances(double W, double G, double H, double Er, double *Cp, double *Cg)
{
    const double g = G / W, u = W / H;
    const double mo = u * (0.619 * std::log10(u) - 0.3853), ko = 4.26 - 1.453 * std::log10(u);
    const double me = g > 0.3 ? 1.565 / std::pow(u, 0.16) - 1 : 0.8675;
    const double ke = g > 0.3 ? 4.49 - 0.03 / u : 4.83 * std::pow(u, 0.12);
    const double Co = W * 1e-12 * std::pow(Er / 9.6, 0.8) * std::pow(g, mo) * std::exp(ko);
    const double Ce = W * 1e-12 * std::pow(Er / 9.6, 0.9) * std::pow(g, me) * std::exp(ke);
    *Cp = Ce / 2;
    *Cg = (Co - Ce / 2) / 2;
}

} // namespace

// A quarter-wave line of sqrt(50 x 100) ohm matches 50 ohm to 100 ohm at
// 1 GHz; at the other frequencies S follows the line's chain matrix. The
// outer conductors grounded or floating give the same answer: the line
// carries equal and opposite currents on its conductors.
TEST(DistributedNetlists, QuarterWaveLineTransformer)
{
    const double z = std::sqrt(50.0 * 100.0), length = kLight / 1e9 / 4;
    for (const char *netlist : {"tl_quarter_wave.net", "tl_quarter_wave_floating.net"})
        expect_line_sparameters(netlist, 50, 100, z, length, 1, 5, 1e-9);
    std::string output;
    std::string raw = run_netlist("tl_quarter_wave.net", &output);
    Columns column;
    std::vector<std::vector<Cx>> points = complex_points(raw, &column.names);
    ASSERT_EQ(points.size(), 5u);
    EXPECT_NEAR(points[2][0].real(), 1e9, 1);
    EXPECT_LT(std::abs(points[2][column("S[1,1]")]), 1e-9);
}

// At its half-wave frequency the admittance of a lossless line is infinite;
// the guard keeps it large and finite, so S21 = -1 and S11 = 0 there to
// within the guard's 1e-7 instead of NaN.
TEST(DistributedNetlists, HalfWaveLineStaysFinite)
{
    const double length = 0.7 * kLight / 1e9 / 2;
    expect_line_sparameters("tl_half_wave.net", 50, 50, 50, length, 0.7, 3, 1e-6);
}

// DC through a line: evaluated at 1 rad/s and repaired, a lossless line is a
// through connection with 5e-5 ohm at each of its four terminals (2e-4 ohm in
// the loop), and a line with 10 ohm/m over 1 m is that resistance in series.
TEST(DistributedNetlists, LinesInResistiveDividersAtDc)
{
    NetlistRun run;
    run_netlist("tl_dc_dividers.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].points.size(), 1u);
    auto value = [&](const char *name) {
        for (size_t i = 0; i < plots[0].names.size(); ++i)
            if (plots[0].names[i] == name)
                return plots[0].points[0][i].real();
        ADD_FAILURE() << name;
        return 0.0;
    };
    EXPECT_NEAR(value("b"), 50 / (100 + 4 * 5e-5), 1e-9);
    EXPECT_NEAR(value("a") - value("b"), 4 * 5e-5 * value("b") / 50, 1e-9);
    EXPECT_NEAR(value("d"), 50.0 / 110, 1e-5);
}

// The gap on both branches of its fit (G/W 0.2 and 0.5), and the narrow gap
// again with its reference terminal on a floating node: the port matrix is
// the pi of Cp and Cg.
TEST(DistributedNetlists, MicrostripGapOnBothBranches)
{
    const double W = 0.254e-3, H = 0.254e-3, Er = 9.6;
    struct Case {
        const char *netlist;
        int first_port;
        double G;
    } cases[] = {{"ms_gap_branches.net", 1, 0.0508e-3}, {"ms_gap_branches.net", 3, 0.127e-3},
                 {"ms_gap_reference.net", 1, 0.0508e-3}};
    for (const Case &c : cases) {
        Matrices m = run_matrices(c.netlist, 3);
        double Cp, Cg;
        gap_capacitances(W, c.G, H, Er, &Cp, &Cg);
        EXPECT_GT(Cg, 0.0);
        for (size_t k = 0; k < 3; ++k) {
            const double w = kTwoPi * m.points[k][0].real();
            const int a = c.first_port, b = c.first_port + 1;
            const std::string what = std::string(c.netlist) + " at " + std::to_string(w);
            expect_close(m.entry(k, "Y", a, a), Cx(0, w * (Cp + Cg)), 1e-9, what + " Y11");
            expect_close(m.entry(k, "Y", b, b), Cx(0, w * (Cp + Cg)), 1e-9, what + " Y22");
            expect_close(m.entry(k, "Y", a, b), Cx(0, -w * Cg), 1e-9, what + " Y12");
            expect_close(m.entry(k, "Y", b, a), Cx(0, -w * Cg), 1e-9, what + " Y21");
        }
    }
}

// Bend and corner: the tee of L, C, L (5e-5 ohm in each inductor) with the
// chamfered and the square coefficients; the slit with T = 0: a series Ls
// with Cs at each port.
TEST(DistributedNetlists, MicrostripBendCornerAndSlit)
{
    const double W = 0.6e-3, H = 0.635e-3, Er = 9.8, u = W / H;
    Matrices m = run_matrices("ms_bend_corner_slit.net", 3);
    struct Tee {
        int port;
        double C, L;
    } tees[] = {
        {1, ((7.6 * Er + 3.8) + (3.93 * Er + 0.62) * u) * u * H * 1e-12,
         4.4e-7 * H * (1 - 1.062 / std::exp(0.177 * std::pow(u, 0.947)))},
        {3, ((2.6 * Er + 5.64) + (10.35 * Er + 2.5) * u) * u * H * 1e-12,
         2.2e-7 * H * (1 - 1.35 / std::exp(0.18 * std::pow(u, 1.39)))},
    };
    // The slit: impedances of the air-filled strips of width W and W - D.
    auto z_air = [H](double w) {
        const double x = w / H;
        const double F = 6 + (kTwoPi - 6) * std::exp(-std::pow(30.666 / x, 0.7528));
        return 376.7343091821065 / kTwoPi * std::log(F / x + std::sqrt(1 + 4 / (x * x)));
    };
    auto eeff = [H, Er](double w) {
        const double x = w / H;
        const double a = 1 + 0.0204082 * std::log((std::pow(x, 4) + std::pow(x / 52, 2)) / (std::pow(x, 4) + 0.432)) +
                         0.0534759 * std::log(1 + std::pow(x / 18.1, 3));
        const double b = 0.564 * std::pow((Er - 0.9) / (Er + 3), 0.053);
        return (Er + 1) / 2 + (Er - 1) / 2 * std::pow(1 + 10 / x, -a * b);
    };
    const double L = 0.05e-3, D = 0.3e-3, Z1 = z_air(W), Z2 = z_air(W - D);
    const double Ls = 1.9739208802178715e-06 * H * std::pow(1 - Z1 / Z2, 2);
    const double Cs = eeff(W - D) * L / (2 * kLight * Z2);
    for (size_t k = 0; k < 3; ++k) {
        const double w = kTwoPi * m.points[k][0].real();
        for (const Tee &t : tees) {
            const Cx z(5e-5, w * t.L), yc(0, w * t.C);
            const Cx y11 = 1.0 / (z + 1.0 / (yc + 1.0 / z)), y12 = -y11 / (1.0 + z * yc);
            expect_close(m.entry(k, "Y", t.port, t.port), y11, 1e-9, "tee Y11");
            expect_close(m.entry(k, "Y", t.port + 1, t.port + 1), y11, 1e-9, "tee Y22");
            expect_close(m.entry(k, "Y", t.port, t.port + 1), y12, 1e-9, "tee Y12");
        }
        expect_close(m.entry(k, "Y", 5, 6), Cx(0, 1 / (w * Ls)), 1e-9, "slit Y12");
        expect_close(m.entry(k, "Y", 5, 5), Cx(0, w * Cs - 1 / (w * Ls)), 1e-9, "slit Y11");
    }
}

// The step: turned round, its matrix is the transpose (S11 and S22
// exchange); of equal widths it is a near short.
TEST(DistributedNetlists, MicrostripStepTurnedRoundAndOfEqualWidths)
{
    Matrices m = run_matrices("ms_step_exchanged.net", 3);
    for (size_t k = 0; k < 3; ++k) {
        expect_close(m.entry(k, "Y", 1, 1), m.entry(k, "Y", 4, 4), 1e-9, "Y11 of the step, Y22 turned round");
        expect_close(m.entry(k, "Y", 2, 2), m.entry(k, "Y", 3, 3), 1e-9, "Y22 of the step, Y11 turned round");
        expect_close(m.entry(k, "Y", 2, 1), m.entry(k, "Y", 3, 4), 1e-9, "Y21");
        EXPECT_LE(std::abs(m.entry(k, "S", 1, 1) - m.entry(k, "S", 4, 4)), 1e-12);
        EXPECT_LE(std::abs(m.entry(k, "S", 2, 2) - m.entry(k, "S", 3, 3)), 1e-12);
        // The step is not symmetric: its reference planes move by different
        // amounts on the wide and the narrow side.
        EXPECT_GT(std::abs(m.entry(k, "Y", 1, 1) - m.entry(k, "Y", 2, 2)), 1e-6 * std::abs(m.entry(k, "Y", 1, 1)));
        // Lossless: |S11|^2 + |S21|^2 = 1.
        EXPECT_NEAR(std::norm(m.entry(k, "S", 1, 1)) + std::norm(m.entry(k, "S", 2, 1)), 1.0, 1e-9);
        expect_close(m.entry(k, "Y", 5, 5), Cx(0, 1e6), 1e-12, "equal widths Y11");
        expect_close(m.entry(k, "Y", 5, 6), Cx(0, -1e6), 1e-12, "equal widths Y12");
        EXPECT_LT(std::abs(m.entry(k, "S", 6, 5) - 1.0), 1e-4);
    }
}

// An open stub on a lossless substrate: Y = j tan(beta (L + dl)) / Z0(f) with
// the dispersive Z0 and eeff of the line and the open-end extension dl.
TEST(DistributedNetlists, MicrostripOpenStub)
{
    const double W = 0.6e-3, H = 0.635e-3, Er = 9.8, L = 5e-3, u = W / H;
    const double F = 6 + (kTwoPi - 6) * std::exp(-std::pow(30.666 / u, 0.7528));
    const double a = 1 + 0.0204082 * std::log((std::pow(u, 4) + std::pow(u / 52, 2)) / (std::pow(u, 4) + 0.432)) +
                     0.0534759 * std::log(1 + std::pow(u / 18.1, 3));
    const double b = 0.564 * std::pow((Er - 0.9) / (Er + 3), 0.053);
    const double e0 = (Er + 1) / 2 + (Er - 1) / 2 * std::pow(1 + 10 / u, -a * b);
    const double z0 = 376.7343091821065 / (kTwoPi * std::sqrt(e0)) * std::log(F / u + std::sqrt(1 + 4 / (u * u)));
    const double G = std::sqrt(kTwoPi * z0 / 376.7343091821065) * (Er - 1) * kTwoPi * kTwoPi / 4 / (12 * e0);
    const double wp = z0 * 2.5e6 / H;
    // The open-end extension of Kirschning, Jansen and Koster.
    const double x1 = 0.434907 * (std::pow(e0, 0.81) + 0.26) * (std::pow(u, 0.8544) + 0.236) /
                      ((std::pow(e0, 0.81) - 0.189) * (std::pow(u, 0.8544) + 0.87));
    const double x2 = 1 + std::pow(u, 0.371) / (2.358 * Er + 1);
    const double x3 = 1 + 0.5274 * std::atan(0.084 * std::pow(u, 1.9413 / x2)) / std::pow(e0, 0.9236);
    const double x4 = 1 + 0.0377 * std::atan(0.067 * std::pow(u, 1.456)) * (6 - 5 * std::exp(0.036 * (1 - Er)));
    const double x5 = 1 - 0.218 * std::exp(-7.5 * u);
    const double dl = H * x1 * x3 * x5 / x4;
    Matrices m = run_matrices("ms_open_stub.net", 3);
    for (size_t k = 0; k < 3; ++k) {
        const double w = kTwoPi * m.points[k][0].real();
        const double ef = Er - (Er - e0) / (1 + G * std::pow(w / wp, 2));
        const double zf = z0 * std::sqrt(e0 / ef) * (ef - 1) / (e0 - 1);
        const double beta = w * std::sqrt(ef) / kLight;
        expect_close(m.entry(k, "Y", 1, 1), Cx(0, std::tan(beta * (L + dl)) / zf), 1e-8, "open stub");
    }
}

// The substrate height swept through a netlist variable: the gap and the
// bend that refer to the substrate both follow, each point equal to the
// formulas at that height.
TEST(DistributedNetlists, SubstrateSweepReachesEveryElement)
{
    NetlistRun run;
    run_netlist("ms_substrate_sweep.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 3u);
    const double W = 0.254e-3, G = 0.0508e-3, Er = 9.6, w = kTwoPi * 5e9;
    for (const TextPlot &plot : plots) {
        ASSERT_EQ(plot.points.size(), 1u);
        const double H = plot.sweep.at("h");
        auto value = [&](const char *name) {
            for (size_t i = 0; i < plot.names.size(); ++i)
                if (plot.names[i] == name)
                    return plot.points[0][i];
            ADD_FAILURE() << name;
            return Cx(0.0);
        };
        double Cp, Cg;
        gap_capacitances(W, G, H, Er, &Cp, &Cg);
        expect_close(value("Y[1,2]"), Cx(0, -w * Cg), 1e-9, "gap at H " + std::to_string(H));
        const double u = W / H;
        const double C = ((7.6 * Er + 3.8) + (3.93 * Er + 0.62) * u) * u * H * 1e-12;
        const double L = 4.4e-7 * H * (1 - 1.062 / std::exp(0.177 * std::pow(u, 0.947)));
        const Cx z(5e-5, w * L), yc(0, w * C);
        expect_close(value("Y[3,3]"), 1.0 / (z + 1.0 / (yc + 1.0 / z)), 1e-9, "bend at H " + std::to_string(H));
    }
}

namespace {

// The noise contribution `name` in the plot of analysis `analysis` of a text
// rawfile; -1 when it is not listed.
double noise_contribution(const std::string &raw, const std::string &analysis, const std::string &name)
{
    const std::vector<TextPlot> plots = text_plots(raw);
    const TextPlot *table = plot_containing(plots, " NC " + analysis + "[");
    return table ? contribution_of(*table, name) : -1;
}

} // namespace

// The thermal noise 2kT (Y + Y^H) of a thin-film resistor equals that of the
// resistor it is at low frequency; a lossless line adds none.
TEST(DistributedNetlists, ThinFilmResistorNoiseAndLosslessLine)
{
    NetlistRun run;
    run_netlist("tfr_noise.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string raw = run.file("out.raw");
    const double T = 290, k = 1.380658e-23, parallel = 500.0 * 1000 / 1500;
    const double expected = std::sqrt(4 * k * T / 500) * parallel;
    EXPECT_NEAR(noise_contribution(raw, "ac2", "rr"), expected, 1e-6 * expected);
    EXPECT_NEAR(noise_contribution(raw, "ac1", "f1"), expected, 1e-6 * expected);
    // Through the line: the two 50 ohm resistors alone, each 4kT/50 into 25 ohm.
    const double each = std::sqrt(4 * k * T / 50) * 25;
    EXPECT_NEAR(noise_contribution(raw, "ac3", "rs"), each, 1e-6 * each);
    EXPECT_NEAR(noise_contribution(raw, "ac3", "_total"), each * std::sqrt(2.0), 1e-6 * each);
    const double line = noise_contribution(raw, "ac3", "t1");
    EXPECT_TRUE(line == -1 || line < 1e-6 * each) << line;
}

// A thin-film resistor of 10 squares of 50 ohm is 500 ohm at DC; with no sheet
// resistance it is the microstrip line of its width.
TEST(DistributedNetlists, ThinFilmResistorAsResistorAndAsLine)
{
    NetlistRun run;
    run_netlist("tfr_dc_and_line.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string raw = run.file("out.raw");
    std::vector<std::string> names;
    // The DC plot comes first (binary real), then the S plot.
    const size_t second = raw.find("Plotname:", raw.find("Plotname:") + 1);
    ASSERT_NE(second, std::string::npos);
    std::vector<std::vector<double>> dc = binary_points<double>(raw.substr(0, second), &names);
    ASSERT_EQ(dc.size(), 1u);
    double b = 0;
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == "b")
            b = dc[0][i];
    EXPECT_NEAR(b, 50.0 / 600, 1e-6);
    const double W = 0.6e-3, H = 0.635e-3, Er = 9.8, u = W / H;
    const double F = 6 + (kTwoPi - 6) * std::exp(-std::pow(30.666 / u, 0.7528));
    const double a = 1 + 0.0204082 * std::log((std::pow(u, 4) + std::pow(u / 52, 2)) / (std::pow(u, 4) + 0.432)) +
                     0.0534759 * std::log(1 + std::pow(u / 18.1, 3));
    const double bb = 0.564 * std::pow((Er - 0.9) / (Er + 3), 0.053);
    const double e0 = (Er + 1) / 2 + (Er - 1) / 2 * std::pow(1 + 10 / u, -a * bb);
    const double z0 = 376.7343091821065 / (kTwoPi * std::sqrt(e0)) * std::log(F / u + std::sqrt(1 + 4 / (u * u)));
    Columns column;
    std::vector<std::vector<Cx>> points = complex_points(raw.substr(second), &column.names);
    ASSERT_EQ(points.size(), 3u);
    for (const std::vector<Cx> &point : points) {
        const S2 s = abcd_to_s(ideal_line(point[0].real(), z0, 10e-3, 1 / std::sqrt(e0)), 50, 50);
        EXPECT_LE(std::abs(point[column("S[1,1]")] - s.s11), 1e-9);
        EXPECT_LE(std::abs(point[column("S[2,1]")] - s.s21), 1e-9);
    }
}

// A line between a diode and its load in harmonic balance: at a drive of
// 10 uV the fundamental equals the AC answer about the same operating point
// (the second-order terms are (10 uV / Vt)^2, about 1.5e-7, below).
TEST(DistributedNetlists, HarmonicBalanceWithALineEqualsAcAtSmallDrive)
{
    NetlistRun run;
    run_netlist("tl_hb_diode.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u);
    const TextPlot &hb = plots[0], &ac = plots[1];
    ASSERT_GE(hb.points.size(), 2u);
    ASSERT_EQ(ac.points.size(), 1u);
    auto column = [](const TextPlot &plot, const char *name) {
        for (size_t i = 0; i < plot.names.size(); ++i)
            if (plot.names[i] == name)
                return i;
        ADD_FAILURE() << name;
        return size_t(0);
    };
    for (const char *node : {"2", "3"}) {
        const Cx fundamental = hb.points[1][column(hb, node)], small_signal = ac.points[0][column(ac, node)];
        EXPECT_LE(std::abs(fundamental - small_signal), 1e-6 * std::abs(small_signal)) << node;
    }
    // At DC the line is a through connection: the load sees the diode's node
    // less the repair's 2e-4 ohm loop resistance times the load current.
    const double v2 = hb.points[0][column(hb, "2")].real(), v3 = hb.points[0][column(hb, "3")].real();
    EXPECT_NEAR(v2 - v3, 4 * 5e-5 * v3 / 100, 1e-12);
}

// With ForceS_Params the kinds not marked to stay in the admittance form
// take the wave form (a branch unknown per terminal and S at 50 ohm): the
// S-parameters, the DC solution and the harmonic-balance answer are those of
// the admittance form.
TEST(DistributedNetlists, WaveFormGivesTheSameAnswers)
{
    NetlistRun y_form, wave_form;
    run_netlist("ms_chain_y_form.net", "-N -r out.raw", y_form);
    run_netlist("ms_chain_wave_form.net", "-N -r out.raw", wave_form);
    ASSERT_EQ(y_form.status, 0) << y_form.out;
    ASSERT_EQ(wave_form.status, 0) << wave_form.out;
    const std::string a = y_form.file("out.raw"), b = wave_form.file("out.raw");
    auto second_plot = [](const std::string &raw) { return raw.find("Plotname:", raw.find("Plotname:") + 1); };
    Columns ca, cb;
    std::vector<std::vector<Cx>> pa = complex_points(a.substr(0, second_plot(a)), &ca.names),
                                 pb = complex_points(b.substr(0, second_plot(b)), &cb.names);
    ASSERT_EQ(pa.size(), 5u);
    ASSERT_EQ(pb.size(), 5u);
    for (size_t k = 0; k < pa.size(); ++k)
        for (const char *name : {"S[1,1]", "S[1,2]", "S[2,1]", "S[2,2]"})
            EXPECT_LE(std::abs(pa[k][ca(name)] - pb[k][cb(name)]), 1e-9) << name << " at " << pa[k][0];
    // The DC plot follows the S plot.
    auto dc_of = [&](const std::string &raw, Columns *column) {
        return binary_points<double>(raw.substr(second_plot(raw)), &column->names);
    };
    Columns da, db;
    std::vector<std::vector<double>> dca = dc_of(a, &da), dcb = dc_of(b, &db);
    ASSERT_EQ(dca.size(), 1u);
    ASSERT_EQ(dcb.size(), 1u);
    for (const char *node : {"2", "3", "4", "5"})
        EXPECT_NEAR(dca[0][da(node)], dcb[0][db(node)], 1e-9) << node;
    NetlistRun hb_y, hb_wave;
    run_netlist("tl_hb_diode.net", "-N -r out.raw", hb_y);
    run_netlist("tl_hb_diode_wave_form.net", "-N -r out.raw", hb_wave);
    ASSERT_EQ(hb_wave.status, 0) << hb_wave.out;
    std::vector<TextPlot> py = text_plots(hb_y.file("out.raw")), pw = text_plots(hb_wave.file("out.raw"));
    ASSERT_EQ(py.size(), 2u);
    ASSERT_EQ(pw.size(), 2u);
    for (size_t plot = 0; plot < 2; ++plot)
        for (size_t point = 0; point < std::min<size_t>(2, py[plot].points.size()); ++point)
            for (size_t i = 1; i < py[plot].names.size() && i < pw[plot].names.size(); ++i) {
                ASSERT_EQ(py[plot].names[i], pw[plot].names[i]);
                const Cx x = py[plot].points[point][i], y = pw[plot].points[point][i];
                EXPECT_LE(std::abs(x - y), 1e-9 * std::abs(x) + 1e-15) << py[plot].names[i] << " plot " << plot;
            }
}

// A ribbon in air is the line of its width at its height; a wire in air the
// line of impedance 59.952 acosh(B/R); over a substrate the wire's
// permittivity is ln(2H/R)/ln(2B/(R Er) + 2(B - H)/R).
TEST(DistributedNetlists, RibbonAndWireLineImpedances)
{
    std::string output;
    std::string raw = run_netlist("ms_ribbon_wire.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    Columns column;
    std::vector<std::vector<Cx>> points = complex_points(raw, &column.names);
    ASSERT_EQ(points.size(), 3u);
    const double W = 0.1e-3, B = 0.3e-3, u = W / B;
    const double F = 6 + (kTwoPi - 6) * std::exp(-std::pow(30.666 / u, 0.7528));
    const double z_ribbon = 376.7343091821065 / kTwoPi * std::log(F / u + std::sqrt(1 + 4 / (u * u)));
    const double R = 12.7e-6, z_wire = 59.952 * std::acosh(B / R);
    const double H = 0.254e-3, Er = 9.8, B2 = 0.5e-3;
    const double ew = std::log(2 * H / R) / std::log(2 * B2 / (R * Er) + 2 * (B2 - H) / R);
    const double z_over = 59.952 * std::acosh(B2 / R) / std::sqrt(ew);
    const struct {
        int port;
        double z, v;
    } lines[] = {{1, z_ribbon, 1}, {3, z_wire, 1}, {5, z_over, 1 / std::sqrt(ew)}};
    for (const std::vector<Cx> &point : points)
        for (const auto &line : lines) {
            const S2 s = abcd_to_s(ideal_line(point[0].real(), line.z, 2e-3, line.v), 50, 50);
            const std::string a = std::to_string(line.port), b = std::to_string(line.port + 1);
            EXPECT_LE(std::abs(point[column("S[" + a + "," + a + "]")] - s.s11), 1e-9) << line.port;
            EXPECT_LE(std::abs(point[column("S[" + b + "," + a + "]")] - s.s21), 1e-9) << line.port;
        }
}

// Derivatives of node voltages over an element's value and over its
// substrate's: at DC the output of a 1 m line of R ohm/m between 50 ohm
// and 50 ohm, in AC the output behind a gap, each against a central
// difference of the closed form.
TEST(DistributedNetlists, DerivativesOverElementAndSubstrateValues)
{
    NetlistRun run;
    run_netlist("ms_sensitivities.net", "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u);
    auto value = [](const TextPlot &plot, const char *name) {
        for (size_t i = 0; i < plot.names.size(); ++i)
            if (plot.names[i] == name)
                return plot.points[0][i];
        ADD_FAILURE() << name;
        return Cx(0.0);
    };
    // V(d) = 50 / (100 + R) with the repair's 2e-4 ohm loop (negligible here).
    auto vd = [](double R) { return 50 / (100 + R * 1.0); };
    const double h = 1e-4;
    const double dc = (vd(10 + h) - vd(10 - h)) / (2 * h);
    EXPECT_NEAR(value(plots[0], "d1").real(), dc, 1e-5 * std::fabs(dc));
    // The gap is open at DC: nothing there follows the substrate.
    EXPECT_LT(std::fabs(value(plots[0], "d2").real()), 1e-20);
    // V(f) of the gap's pi between two 50 ohm resistors, 1 V drive.
    const double W = 0.254e-3, G = 0.0508e-3, H = 0.254e-3, w = kTwoPi * 5e9;
    auto vf = [&](double gap, double height) {
        double Cp, Cg;
        gap_capacitances(W, gap, height, 9.6, &Cp, &Cg);
        const Cx a = 1.0 / 50 + Cx(0, w * (Cp + Cg)), b = Cx(0, -w * Cg);
        return -b * (1.0 / 50) / (a * a - b * b);
    };
    const Cx dh = (vf(G, H * (1 + h)) - vf(G, H * (1 - h))) / (2 * h * H);
    const Cx dg = (vf(G * (1 + h), H) - vf(G * (1 - h), H)) / (2 * h * G);
    EXPECT_LE(std::abs(value(plots[1], "d2") - dh), 1e-4 * std::abs(dh)) << value(plots[1], "d2") << " vs " << dh;
    EXPECT_LE(std::abs(value(plots[1], "d3") - dg), 1e-4 * std::abs(dg)) << value(plots[1], "d3") << " vs " << dg;
}

// The optimum-chamfer bend: the cascade of an arm line, series L, shunt C,
// series L and an arm line, every value from the open zero-thickness strip
// of Hammerstad and Jensen.
TEST(DistributedNetlists, OptimizedMicrostripBend)
{
    const double W = 0.6e-3, H = 0.635e-3, Er = 9.8;
    auto strip = [&](double width, double *z0, double *eeff) {
        const double u = width / H;
        const double F = 6 + (kTwoPi - 6) * std::exp(-std::pow(30.666 / u, 0.7528));
        const double a = 1 + 0.0204082 * std::log((std::pow(u, 4) + std::pow(u / 52, 2)) / (std::pow(u, 4) + 0.432)) +
                         0.0534759 * std::log(1 + std::pow(u / 18.1, 3));
        const double b = 0.564 * std::pow((Er - 0.9) / (Er + 3), 0.053);
        *eeff = (Er + 1) / 2 + (Er - 1) / 2 * std::pow(1 + 10 / u, -a * b);
        *z0 = 376.7343091821065 / (kTwoPi * std::sqrt(*eeff)) * std::log(F / u + std::sqrt(1 + 4 / (u * u)));
    };
    const double m2 = 1.04 + 1.3 * std::exp(-1.35 * W / H), arm_length = m2 * W - W, b = W - arm_length;
    const double d = b / std::sqrt(2.0);
    double z1, e1, z2, e2;
    strip((W + b) / 2, &z1, &e1);
    strip(d, &z2, &e2);
    const double L = std::sqrt(e2) * z2 * d / (2 * kLight), C = std::sqrt(e2) * d / (z2 * kLight);
    std::string output;
    std::string raw = run_netlist("ms_optimized_bend.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    Columns column;
    std::vector<std::vector<Cx>> points = complex_points(raw, &column.names);
    ASSERT_EQ(points.size(), 3u);
    for (const std::vector<Cx> &point : points) {
        const double f = point[0].real(), w = kTwoPi * f;
        const Abcd arm = ideal_line(f, z1, arm_length, 1 / std::sqrt(e1));
        const Abcd chain = arm * series(Cx(0, w * L)) * shunt(Cx(0, w * C)) * series(Cx(0, w * L)) * arm;
        const S2 s = abcd_to_s(chain, 50, 50);
        EXPECT_LE(std::abs(point[column("S[1,1]")] - s.s11), 1e-9) << f;
        EXPECT_LE(std::abs(point[column("S[2,1]")] - s.s21), 1e-9) << f;
        EXPECT_LE(std::abs(point[column("S[2,2]")] - s.s22), 1e-9) << f;
    }
}
