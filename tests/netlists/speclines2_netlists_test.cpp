// Whole runs of the program on netlists of the finline and the foundry's
// bias-table FET, each result read back from the rawfile against closed
// forms or circuits solved here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "netlist_run.h"
#include "nodal_circuit.h"
#include "s_run.h"
#include "two_port_checks.h"

namespace {

using namespace two_port;
using namespace nodal;
constexpr double kPi = 3.141592653589793, kLight = 299792458.0, kEta = 376.7343091821065;

// The chain matrix of the two-port between ports first and first + 1 at 50 ohm.
Abcd chain_of(const SRun &run, size_t k, int first)
{
    const Cx s11 = run.s(k, first, first), s21 = run.s(k, first + 1, first), s12 = run.s(k, first, first + 1),
             s22 = run.s(k, first + 1, first + 1);
    return {((1.0 + s11) * (1.0 - s22) + s12 * s21) / (2.0 * s21),
            50.0 * ((1.0 + s11) * (1.0 + s22) - s12 * s21) / (2.0 * s21),
            ((1.0 - s11) * (1.0 - s22) - s12 * s21) / (2.0 * 50.0 * s21),
            ((1.0 - s11) * (1.0 + s22) + s12 * s21) / (2.0 * s21)};
}

// kx cot(kx W) of a shorted region of width W for kx^2 = k2, continued to
// kx = j alpha (alpha coth(alpha W)) below the region's own cut-off.
double shorted_region(double k2, double W)
{
    if (k2 > 0) {
        const double k = std::sqrt(k2);
        return k / std::tan(k * W);
    }
    const double alpha = std::sqrt(-k2);
    return alpha / std::tanh(alpha * W);
}

// Transverse resonance of the slab-loaded box without fins (the LSE10
// mode): air Wl from the left wall, the slab Dw of Er, air h to the right
// wall; the reactance looking left from the slab's far face, the air Wl
// turned through the slab, cancels that of the air h.
double slab_resonance(double f, double beta, double Er, double Wl, double Dw, double h)
{
    const double k2 = std::pow(2 * kPi * f / kLight, 2), b2 = beta * beta;
    const double kd = std::sqrt(Er * k2 - b2), t = std::tan(kd * Dw), left = shorted_region(k2 - b2, Wl);
    return kd * (left - kd * t) / (kd + left * t) + shorted_region(k2 - b2, h);
}

// A root of g between lo and hi by bisection.
double bisect(const std::function<double(double)> &g, double lo, double hi)
{
    double glo = g(lo);
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2, gm = g(mid);
        if ((gm < 0) == (glo < 0)) {
            lo = mid;
            glo = gm;
        } else {
            hi = mid;
        }
    }
    return (lo + hi) / 2;
}

// S^H S = I: a lossless two-port.
void expect_lossless(const SRun &run, size_t k, int first, double tolerance, const char *what)
{
    const Cx s[2][2] = {{run.s(k, first, first), run.s(k, first, first + 1)},
                        {run.s(k, first + 1, first), run.s(k, first + 1, first + 1)}};
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            const Cx sum = std::conj(s[0][i]) * s[0][j] + std::conj(s[1][i]) * s[1][j];
            EXPECT_LE(std::abs(sum - (i == j ? 1.0 : 0.0)), tolerance) << what << " at " << run.f(k) << " " << i << j;
        }
    EXPECT_LE(std::abs(s[0][1] - s[1][0]), tolerance) << what << " at " << run.f(k);
}

} // namespace

// FINLINE without fins is the slab-loaded guide: empty, its cut-off is
// c / 2A and above it the TE10 line of beta = k sqrt(1 - (fc/f)^2) whose
// power-voltage impedance at the centre plane is (2B/A) eta / sqrt(1 - (fc/f)^2);
// below it the evanescent section of impedance eta / sqrt((fc/f)^2 - 1).
// The voltage-current impedance is the geometric mean of the other two
// (B/I against B/P and B P / I^2). With a slab the cut-off and beta solve
// the transverse resonance of the three regions. The finline proper is
// lossless and reciprocal at every frequency.
TEST(FinlineNetlists, CutoffAndImpedanceOfTheSlabLoadedGuide)
{
    const SRun run = s_points("speclines2_finline.net", 3);
    const double A = 22.86e-3, B = 10.16e-3, L = 15e-3, fc = kLight / (2 * A);
    const double fc_slab = bisect([](double f) { return slab_resonance(f, 0, 2.22, 9.86e-3, 1.57e-3, 11.43e-3); },
                                  4e9, 6.5e9);
    EXPECT_LT(fc_slab, fc);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), k0 = 2 * kPi * f / kLight, K = (fc / f) * (fc / f);
        const Abcd empty = f < fc ? wave_line(Cx(0, -kEta / std::sqrt(K - 1)), -k0 * std::sqrt(K - 1), L)
                                  : wave_line(2 * B / A * kEta / std::sqrt(1 - K), Cx(0, k0 * std::sqrt(1 - K)), L);
        // Above the cut-off the search for beta stops where the resonance is
        // below 1e-4 of its bracket's values, some 1e-6 of beta.
        expect_two_port(run, k, 1, abcd_to_s(empty, 50.0, 50.0), f < fc ? 1e-6 : 1e-5, "empty guide");
        const Abcd slab = chain_of(run, k, 3);
        if (f < fc_slab) {
            const double r = std::sqrt((fc_slab / f) * (fc_slab / f) - 1);
            EXPECT_NEAR(slab.a.real(), std::cosh(k0 * r * L), 1e-6 * std::cosh(k0 * r * L)) << f;
            EXPECT_NEAR(std::abs(std::sqrt(slab.b / slab.c)), kEta / r, 1e-6 * kEta / r) << f;
        } else {
            const double beta = bisect([&](double b) { return slab_resonance(f, b, 2.22, 9.86e-3, 1.57e-3, 11.43e-3); },
                                       0.5 * k0, 1.2 * k0);
            EXPECT_NEAR(std::acos(slab.a.real()), beta * L, 1e-6) << f;
        }
        expect_lossless(run, k, 9, 1e-9, "finline");
        expect_lossless(run, k, 3, 1e-9, "slab-loaded guide");
    }
    // Above the cut-off, the three impedances of the empty guide.
    const Abcd pv = chain_of(run, 2, 1), pi = chain_of(run, 2, 5), vi = chain_of(run, 2, 7);
    const double zpv = std::sqrt(pv.b / pv.c).real(), zpi = std::sqrt(pi.b / pi.c).real(),
                 zvi = std::sqrt(vi.b / vi.c).real();
    EXPECT_NEAR(zvi, std::sqrt(zpv * zpi), 1e-6 * zvi);
    EXPECT_GT(std::abs(zpi - zpv), 1e-3 * zpv);
    // The finline's fins load the slot: it passes 10 GHz, not 2 GHz.
    EXPECT_LT(std::abs(run.s(0, 10, 9)), 0.5);
    EXPECT_GT(std::abs(run.s(2, 10, 9)), 0.5);
}

// DC: the fins and the walls are one conductor, so each end of the guide
// is a short to ground (below the cut-off the section is inductive).
TEST(FinlineNetlists, DcShortsEachEnd)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("speclines2_finline_dc.net", &output);
    ASSERT_TRUE(dc.count("b1") && dc.count("a1")) << output;
    EXPECT_NEAR(dc.at("b1"), 0, 1e-6) << output;
    EXPECT_LT(std::fabs(dc.at("a1")), 1e-4) << output;
}

// The finline's range warnings (with GiveAllWarnings) name the instance; a
// code outside 1 to 3 takes the power-voltage impedance; a box with no air
// beyond the slab fails with the instance named.
TEST(FinlineNetlists, WarningsAndRefusals)
{
    const std::string box = "A=22.86e-3 B=10.16e-3 L=15e-3 Er=2.22 Dw=0.254e-3 Wl=11.176e-3 ";
    const std::string tail = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=10e9\n";
    const struct {
        std::string element;
        const char *text;
        bool expected, fails;
    } cases[] = {
        {"FINLINE:x1 1 2 " + box + "G=10.16e-3 Code=1\n", "FINLINE instance `x1':\n      G >= B", true, false},
        {"FINLINE:x1 1 2 " + box + "G=1e-3 Code=1\n", "Parameter(s) outside valid range", false, false},
        {"FINLINE:x1 1 2 " + box + "G=1e-3 Code=4\n", "FINLINE instance `x1':\n      Code > 3", true, false},
        {"FINLINE:x1 1 2 " + box + "G=1e-3 Code=0\n", "FINLINE instance `x1':\n      Code < 1", true, false},
        {"FINLINE:x1 1 2 A=22.86e-3 B=10.16e-3 L=0 Er=2.22 Dw=0.254e-3 Wl=11.176e-3 G=1e-3 Code=1\n",
         "FINLINE instance `x1':\n      L = 0.0", true, true},
        {"FINLINE:x1 1 2 A=22.86e-3 B=10.16e-3 L=15e-3 Er=1 Dw=0.254e-3 Wl=11.176e-3 G=1e-3 Code=1\n",
         "FINLINE instance `x1':\n      Er <= 1.0", true, false},
        {"FINLINE:x1 1 2 A=22.86e-3 B=10.16e-3 L=15e-3 Er=2.22 Dw=0.254e-3 Wl=23e-3 G=1e-3 Code=1\n",
         "An error occurred in instance `x1' of model `FINLINE'", true, true},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text("Options:opt0 GiveAllWarnings=yes\n" + c.element + tail, "-N -r out.raw", run);
        EXPECT_EQ(run.status != 0, c.fails) << c.element << run.out;
        EXPECT_EQ(run.out.find(c.text) != std::string::npos, c.expected) << c.element << run.out;
        EXPECT_EQ(run.out.find("nan"), std::string::npos) << c.element << run.out;
    }
    NetlistRun run;
    run_netlist_text("FINLINE:x1 1 2 " + box + "G=1e-3 Code=7\nFINLINE:x2 3 4 " + box + "G=1e-3 Code=1\n" +
                         "Port:p1 1 0 Num=1\nPort:p2 2 0 Num=2\nPort:p3 3 0 Num=3\nPort:p4 4 0 Num=4\n"
                         "S_Param:sp1 Freq=10e9 CalcS=yes\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    SRun s;
    s.output = run.out;
    s.points = complex_points(run.file("out.raw"), &s.names);
    ASSERT_EQ(s.points.size(), 1u);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j)
            EXPECT_EQ(s.s(0, i, j), s.s(0, i + 2, j + 2)) << i << j;
}

// The help lists the element's parameters and units.
TEST(FinlineNetlists, HelpListsTheParameters)
{
    NetlistRun run;
    run_netlist_text("", "-h FINLINE", run);
    for (const char *text : {"FINLINE [:Name] t1 t2", "Dielectric thickness", "Distance from left wall to dielectric",
                             "Impedance Definition 1, 2 or 3", "(m)"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
}

namespace {

// The printed type-4 rows (Vgs = 0.7, 0, -0.3, -0.5 V) of one table at one
// Vds: gm, Cgs, Cgd, Cds, tt, Ri, Rs, Rds, Rd, Lg, Ls, Ld.
struct Fet2Row {
    double values[12][4];
};
const Fet2Row kRow4V = {{{72.05, 44.76, 32.44, 21.73},
                         {871.82, 491.84, 386.46, 314.3},
                         {46.73, 57.02, 61.65, 64.74},
                         {76.99, 77.79, 77.51, 77.03},
                         {4.03, 3.74, 3.92, 4.39},
                         {3.34, 4.45, 5.22, 5.76},
                         {0.26, 0.52, 0.55, 0.44},
                         {594.12, 516.08, 563.11, 732.89},
                         {0.03, 0.67, 0.94, 0.99},
                         {38.49, 36.78, 35.67, 34.31},
                         {7.72, 5.89, 4.39, 3.02},
                         {21.93, 24.02, 24.85, 26.85}}};
const Fet2Row kRow1V2 = {{{75.28, 43.95, 28.02, 14.75},
                          {659.67, 377.01, 300.39, 249.54},
                          {145.12, 110.15, 108.4, 107.62},
                          {81.31, 79.72, 79.26, 79.29},
                          {1.89, 1.96, 2.39, 3.16},
                          {2.99, 3.68, 4.37, 4.73},
                          {0.3, 0.37, 0.22, 0.07},
                          {110.66, 254.63, 391.76, 790.75},
                          {1.58, 2.23, 2.12, 1.73},
                          {38.76, 37.62, 36.59, 35.37},
                          {6.55, 5.18, 3.82, 2.85},
                          {26.23, 25.76, 26.41, 28.36}}};
const Fet2Row kRow0V2 = {{{26.49, 20.26, 14.91, 7.63},
                          {1212.28, 296.1, 263.93, 236.39},
                          {293.06, 298.44, 209.76, 163.82},
                          {81.31, 79.72, 79.26, 79.29},
                          {1.53, 0.36, 1.28, 3.38},
                          {0.85, 0.95, 3.98, 5.97},
                          {3.62, 2.48, 0.8, 0.01},
                          {4.89, 21.8, 101.38, 473.52},
                          {1.73, 4.72, 3.75, 1.31},
                          {38.76, 37.62, 36.59, 35.37},
                          {6.55, 5.18, 3.82, 2.85},
                          {26.23, 25.76, 26.41, 28.36}}};

// The cubic through the four Vgs points at v, in Lagrange's form.
double cubic(const double *y, double v)
{
    const double x[4] = {0.7, 0, -0.3, -0.5};
    double sum = 0;
    for (int i = 0; i < 4; ++i) {
        double term = y[i];
        for (int j = 0; j < 4; ++j)
            if (j != i)
                term *= (v - x[j]) / (x[i] - x[j]);
        sum += term;
    }
    return sum;
}

// The S of the FET at f: the reference device's values scaled to the gate
// (P = W N um: gm and the capacitances by P / 300 plus N fF of fringe,
// 0.3 N for Cds; resistances by 300 / P; feed inductances by 0.12 W / N;
// Rg = 0.06 W / N), in TQFET's circuit with 1 / Rgs across Cgs.
CMatrix fet2_s(const double *t, double W, double N, double rgs, double f)
{
    const double P = W * N, s = P / 300, feed = 0.12 * W / N * 1e-12;
    const Cx j(0, 2 * kPi * f);
    Nodal fet(6); // 1 td, 2 tg, 3 d', 4 g', 5 s', 6 between Ri and Cgs
    fet.branch(1, 3, 1.0 / (t[8] / s + j * t[11] * feed));
    fet.branch(2, 4, 1.0 / (0.06 * W / N + j * t[9] * feed));
    fet.branch(5, 0, 1.0 / (t[6] / s + j * t[10] * feed));
    fet.branch(4, 6, s / t[5]);
    fet.branch(6, 5, 1 / rgs + j * (t[1] * s + N) * 1e-15);
    fet.branch(4, 3, j * (t[2] * s + N) * 1e-15);
    fet.branch(3, 5, s / t[7] + j * (t[3] * s + 0.3 * N) * 1e-15);
    fet.transconductance(3, 5, 6, 5, t[0] * s * 1e-3 * std::exp(-j * t[4] * 1e-12));
    return y_to_s(fet.reduced(2), 50);
}

} // namespace

// TQFET2 of type 4 on its tables' printed rows: at (4 V, 0.7 V) with the
// reference gate the stored values (gm 72.05 mS, Cgs 875.82 fF, Rds 594.12,
// Rgs 180 ohm); between the Vgs points the cubic through the row, with
// Rgs = 100 kohm at a negative Vgs; at Vgs = 0.3 V, Rgs is linear in Vgs from
// 100 kohm at 0 V to the 0.7 V value (20 ohm at 0.2 V).
TEST(FoundryFet2Netlists, BiasTablesAtTheirPrintedRows)
{
    const SRun run = s_points("speclines2_fet2.net", 2);
    double mid[12], low[12];
    for (int i = 0; i < 12; ++i) {
        mid[i] = cubic(kRow1V2.values[i], -0.2);
        low[i] = cubic(kRow0V2.values[i], 0.3);
        if (low[i] < 0)
            low[i] = 1e-6;
    }
    double top[12];
    for (int i = 0; i < 12; ++i)
        top[i] = kRow4V.values[i][0];
    const double rgs_low = (0.4 * 100 + 0.3 * 0.02) / 0.7 * 1000;
    const struct {
        int first;
        const double *t;
        double W, N, rgs;
    } cases[] = {{1, top, 75, 4, 180}, {3, mid, 30, 5, 1e5}, {5, low, 75, 4, rgs_low}};
    for (size_t k = 0; k < run.points.size(); ++k)
        for (const auto &c : cases) {
            const CMatrix s = fet2_s(c.t, c.W, c.N, c.rgs, run.f(k));
            for (int a = 0; a < 2; ++a)
                for (int b = 0; b < 2; ++b)
                    EXPECT_LE(std::abs(run.s(k, c.first + a, c.first + b) - s[a][b]), 1e-6)
                        << c.first << " at " << run.f(k) << " S" << a + 1 << b + 1;
        }
    // The FET amplifies at 1 GHz.
    EXPECT_GT(std::abs(run.s(0, 1, 2)), 1.0);
}

// The bias range and type warnings (with GiveAllWarnings) name the instance;
// a bias point whose interpolation needs a cell the tables do not hold, and
// types 5 and 6, whose tables are not held, are refused naming the cell.
TEST(FoundryFet2Netlists, WarningsAndRefusedCells)
{
    const struct {
        const char *element;
        const char *text;
        bool fails, expected = true;
    } cases[] = {
        {"TQFET2:x1 1 2 0 Type=4 W=75e-6 N=4 Vds=4 Vgs=0.8", "TQFET2 instance `x1':\n      Vgs not in the range of -0.5 to 0.7 V",
         false},
        {"TQFET2:x1 1 2 0 Type=7 W=75e-6 N=4 Vds=4 Vgs=0", "TQFET2 instance `x1':\n      GaAs FET type is not 4, 5 or 6",
         false},
        {"TQFET2:x1 1 2 0 Type=4 W=5e-6 N=4 Vds=4 Vgs=0", "TQFET2 instance `x1':\n      W not in the range of 10.0 to 100.0 um",
         false},
        {"TQFET2:x1 1 2 0 Type=4 W=75e-6 N=4 Vds=1.2 Vgs=0", "Parameter(s) outside valid range", false, false},
        {"TQFET2:x1 1 2 0 Type=4 W=75e-6 N=4 Vds=3.5 Vgs=0",
         "TQFET2 instance `x1':\n      the gm table has no value at Vds = 2.5 V, Vgs = 0 V", true},
        {"TQFET2:x1 1 2 0 Type=5 W=75e-6 N=4 Vds=4 Vgs=0.5", "the gm table has no value at Vds = 4 V, Vgs = 0.5 V",
         true},
        {"TQFET2:x1 1 2 0 Type=6 W=75e-6 N=4 Vds=1.2 Vgs=-1", "the gm table has no value at Vds = 1.2 V, Vgs = -1 V",
         true},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(std::string("Options:opt0 GiveAllWarnings=yes\n") + c.element +
                             "\nPort:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=1e9\n",
                         "-N", run);
        EXPECT_EQ(run.status != 0, c.fails) << c.element << run.out;
        EXPECT_EQ(run.out.find(c.text) != std::string::npos, c.expected) << c.element << "\n" << run.out;
        EXPECT_EQ(run.out.find("nan"), std::string::npos) << c.element << run.out;
    }
}

// The help lists TQFET2's parameters and units.
TEST(FoundryFet2Netlists, HelpListsTheParameters)
{
    NetlistRun run;
    run_netlist_text("", "-h TQFET2", run);
    for (const char *text : {"TQFET2 [:Name] td tg ts", "FET type", "Gate  Width", "Number of Gate Fingers",
                             "Gate to Source Voltage", "(V)"})
        EXPECT_NE(run.out.find(text), std::string::npos) << text << "\n" << run.out;
}
