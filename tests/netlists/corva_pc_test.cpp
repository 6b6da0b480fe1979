// Whole runs of the program with the older library's printed-circuit lines
// and junctions, read back against closed forms: on a board of Er 1
// throughout a trace a quarter wave long (L = c0 / 4f) has
// arg S21 = -90 degrees whatever its width and grid, and is a centred
// stripline of spacing B = 1 mm, Cohn's Z0 = (eta0/4) K(k')/K(k),
// k = tanh(pi W / 2B), to within the grid's resolution; the coupled pair
// there has even and odd modes of one velocity; a lossless pair is
// reciprocal and loses no power, a pair with copper strips loses some; at
// DC a trace is its strip resistance L / (Cond W T); the junctions are
// ideal stars, S_ii = 2/n - 1.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793, kC0 = 2.997925e8;

// The impedance and electrical length of a symmetric line from its two-port
// S at 50 ohm: y11 = -j cot(theta)/Z, y12 = j/(Z sin theta).
struct Line {
    double z0, theta;
};
Line line_from_s(Cx s11, Cx s21)
{
    const Cx den = (1.0 + s11) * (1.0 + s11) - s21 * s21;
    const Cx y11 = ((1.0 - s11) * (1.0 + s11) + s21 * s21) / den / 50.0, y12 = -2.0 * s21 / den / 50.0;
    const double theta = std::acos((-y11 / y12).real());
    return {1.0 / (y12.imag() * std::sin(theta)), theta};
}

TEST(CorvaPrintedCircuitNetlists, QuarterWaveTraceOnAnAirBoard)
{
    const SRun run = s_points("corva_pc_sparam.net", 2);
    // The quarter wave at 1 GHz: arg S21 = -90 degrees for both widths.
    for (int first : {1, 3}) {
        SCOPED_TRACE(first);
        EXPECT_NEAR(std::arg(run.s(0, first + 1, first)) * 180 / kPi, -90.0, 1e-6);
        // At 2 GHz the half wave: S21 = -1 whatever Z0.
        EXPECT_NEAR(std::abs(run.s(1, first + 1, first) + 1.0), 0.0, 1e-6);
    }
    // Cohn's stripline: the air layer above and the Er 1 layer below are
    // one medium 1 mm high, the strip in its middle.
    for (const auto &[first, W] : {std::pair{1, 1e-3}, std::pair{3, 2e-3}}) {
        const Line line = line_from_s(run.s(0, first, first), run.s(0, first + 1, first));
        const double z0 = cohn::air_impedance(std::tanh(kPi * W / (2 * 1e-3))) * kC0 / cohn::kLight;
        // A strip of no thickness on the node grid is wider by a part of a
        // cell (the error falls with the cell, see the solver's tests).
        EXPECT_NEAR(line.z0 / z0, 1.0, 0.03) << line.z0 << " vs " << z0;
        EXPECT_NEAR(line.theta, kPi / 2, 1e-6);
    }
    // PCLIN1 is the same trace; its stack's permittivity is raised by 0.1 %
    // in every second layer (the coupled-line path of a homogeneous stack).
    for (size_t k = 0; k < 2; ++k) {
        EXPECT_LE(std::abs(run.s(k, 6, 5) - run.s(k, 2, 1)), 2e-3);
        EXPECT_LE(std::abs(run.s(k, 5, 5) - run.s(k, 1, 1)), 2e-3);
    }
}

// The taper is the trace of its mean width, the curve the trace of its arc.
// A board with its cover left at the default 1000 m is a microstrip in air:
// the 1 mm trace on 0.5 mm is Hammerstad's Z01(u = 2) = eta0/(2 pi)
// ln(F/u + sqrt(1 + 4/u^2)), within the grid's resolution. The air up to
// the cover does not coarsen the grid (it once left one cell per critical
// dimension and gave 72 ohm).
TEST(CorvaPrintedCircuitNetlists, UncoveredTraceIsAMicrostripInAir)
{
    NetlistRun run;
    run_netlist_text("model open PCSUB N=2 Er=1 H=0.5e-3 Hl=0 T=0 W=20e-3\nPort:p1 1 0 Num=1 Z=50\n"
                     "Port:p2 2 0 Num=2 Z=50\nPCTRACE:t1 1 2 Subst=\"open\" W=1e-3 L=74.948125e-3 CLayer=1\n"
                     "S_Param:sp1 Freq=1e9\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 1u) << run.out;
    const Line line = line_from_s(matrix_entry(names, points[0], "S", 1, 1), matrix_entry(names, points[0], "S", 2, 1));
    const double u = 2, F = 6 + (2 * kPi - 6) * std::exp(-std::pow(30.666 / u, 0.7528));
    const double z01 = 376.7303134617706 / (2 * kPi) * std::log(F / u + std::sqrt(1 + 4 / (u * u)));
    EXPECT_NEAR(line.z0 / z01, 1.0, 0.03) << line.z0 << " vs " << z01;
    EXPECT_NEAR(line.theta, kPi / 2, 1e-5);
}

TEST(CorvaPrintedCircuitNetlists, TaperAndCurveAreTraces)
{
    const SRun run = s_points("corva_pc_sparam.net", 2);
    for (size_t k = 0; k < 2; ++k)
        for (const auto &[i, j] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}}) {
            EXPECT_LE(std::abs(run.s(k, 28 + i, 28 + j) - run.s(k, 3 + i, 3 + j)), 1e-12);
            EXPECT_LE(std::abs(run.s(k, 30 + i, 30 + j) - run.s(k, 32 + i, 32 + j)), 1e-12);
        }
}

TEST(CorvaPrintedCircuitNetlists, CoupledPairModesOnAnAirBoard)
{
    const SRun run = s_points("corva_pc_sparam.net", 2);
    // Ports 7, 8 the near ends of lines 1, 2; 10, 9 their far ends. The
    // even and odd two-ports are driven at (7 + 8) and (7 - 8):
    // S_e = S(10,7) + S(10,8) into the far ends together, S_o likewise.
    for (size_t k = 0; k < 2; ++k) {
        const Cx s_even = run.s(k, 10, 7) + run.s(k, 9, 7), s_odd = run.s(k, 10, 7) - run.s(k, 9, 7);
        const Cx r_even = run.s(k, 7, 7) + run.s(k, 8, 7), r_odd = run.s(k, 7, 7) - run.s(k, 8, 7);
        const Line even = line_from_s(r_even, s_even), odd = line_from_s(r_odd, s_odd);
        SCOPED_TRACE(k);
        // One velocity: the same electrical length, a quarter (half) wave.
        EXPECT_NEAR(even.theta, odd.theta, 2e-3);
        if (k == 0) {
            EXPECT_NEAR(even.theta, kPi / 2, 2e-3);
            EXPECT_GT(even.z0, odd.z0);
        }
        // Symmetric: both lines alike.
        EXPECT_LE(std::abs(run.s(k, 8, 8) - run.s(k, 7, 7)), 1e-9);
    }
}

// Pins 1, 2 are the near ends of lines 1, 2 and pins 4, 3 their far ends;
// exchanging the two lines' parameters exchanges their pins and nothing
// else, though the solver orders the strips by layer and position.
TEST(CorvaPrintedCircuitNetlists, ExchangedLinesExchangeTheirPins)
{
    const SRun run = s_points("corva_pc_sparam.net", 2);
    const int moved[4] = {39, 38, 41, 40}; // where pins 34..37 went
    for (size_t k = 0; k < 2; ++k)
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_LE(std::abs(run.s(k, 34 + i, 34 + j) - run.s(k, moved[i], moved[j])), 1e-12) << i << j;
    // The strips differ: the exchange is seen.
    EXPECT_GT(std::abs(run.s(0, 34, 34) - run.s(0, 35, 35)), 1e-3);
}

TEST(CorvaPrintedCircuitNetlists, LossyPairLosesPowerLosslessDoesNot)
{
    const SRun run = s_points("corva_pc_sparam.net", 2);
    for (size_t k = 0; k < 2; ++k)
        for (int j = 0; j < 4; ++j) {
            SCOPED_TRACE(j);
            double lossy = 0, ideal = 0;
            for (int i = 0; i < 4; ++i) {
                lossy += std::norm(run.s(k, 11 + i, 11 + j));
                ideal += std::norm(run.s(k, 15 + i, 15 + j));
                EXPECT_LE(std::abs(run.s(k, 11 + i, 11 + j) - run.s(k, 11 + j, 11 + i)), 1e-9) << "reciprocal";
                EXPECT_LE(std::abs(run.s(k, 15 + i, 15 + j) - run.s(k, 15 + j, 15 + i)), 1e-9) << "reciprocal";
            }
            EXPECT_NEAR(ideal, 1.0, 1e-9);
            EXPECT_LT(lossy, 1.0 - 1e-3);
            EXPECT_GT(lossy, 0.8);
        }
}

TEST(CorvaPrintedCircuitNetlists, JunctionsAreIdealStars)
{
    const SRun run = s_points("corva_pc_sparam.net", 2);
    const struct {
        int first, n;
    } stars[] = {{19, 3}, {22, 4}, {26, 2}};
    for (size_t k = 0; k < 2; ++k)
        for (const auto &star : stars)
            for (int i = 0; i < star.n; ++i)
                for (int j = 0; j < star.n; ++j) {
                    const double expected = 2.0 / star.n - (i == j ? 1.0 : 0.0);
                    EXPECT_NEAR(std::abs(run.s(k, star.first + i, star.first + j) - expected), 0.0, 1e-5)
                        << star.first << " " << i << " " << j;
                }
}

TEST(CorvaPrintedCircuitNetlists, DirectCurrentIsTheStripResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_pc_dc.net", &output);
    ASSERT_FALSE(dc.empty()) << output;
    // The strip, and the framework's DC repair of a frequency-domain model,
    // which patches 5e-5 ohm in series at each end.
    const auto strip = [](double W) { return 0.1 / (5.8e7 * W * 35e-6) + 2 * 5e-5; };
    EXPECT_NEAR(dc.at("b"), 50 / (100 + strip(0.1e-3)), 1e-7);
    EXPECT_NEAR(dc.at("d"), 50 / (100 + strip(0.1e-3)), 1e-7);
    EXPECT_NEAR(dc.at("h1"), 50 / (100 + strip(0.2e-3)), 1e-7);
    EXPECT_NEAR(dc.at("g1"), 50 / (100 + strip(0.1e-3)), 1e-7);
    EXPECT_NEAR(dc.at("j1"), 0.5, 1e-6);
    EXPECT_NEAR(dc.at("k1"), 0.5, 1e-6);
}

// The trace's line in the time domain: nothing at the load before
// L / c0, then the step 2 Z0 / (Z0 + 50) x 50 / (Z0 + 50) until the echo
// returns at 3 L / c0 (Z0 Cohn's, to the grid's resolution); the tee is a
// node joining its pins at every instant.
TEST(CorvaPrintedCircuitNetlists, TraceDelaysItsStep)
{
    const TranPlot plot = run_tran("corva_pc_tran.net");
    const int b = plot.column("b"), c = plot.column("c"), d = plot.column("d1");
    ASSERT_GE(b, 0) << plot.output;
    ASSERT_GE(c, 0);
    ASSERT_GE(d, 0);
    const double delay = 0.074948125 / kC0;
    const double z0 = cohn::air_impedance(std::tanh(kPi * 1e-3 / (2 * 1e-3))) * kC0 / cohn::kLight;
    EXPECT_NEAR(tran_value_at(plot, b, 0.8 * delay), 0.0, 1e-3);
    for (double t : {delay + 0.15e-9, delay + 0.3e-9, 2.6 * delay})
        EXPECT_NEAR(tran_value_at(plot, b, t), 100 * z0 / ((z0 + 50) * (z0 + 50)), 3e-3) << t;
    for (double t : {0.2e-9, 0.6e-9}) {
        EXPECT_NEAR(tran_value_at(plot, c, t), 0.5, 1e-4) << t;
        EXPECT_NEAR(tran_value_at(plot, d, t), 0.5, 1e-4) << t;
    }
    // The other single-strip lines are fitted from their own admittances the
    // same way: each far end follows the trace's.
    for (const char *end : {"g", "k", "n"}) {
        const int e = plot.column(end);
        ASSERT_GE(e, 0) << end;
        EXPECT_NEAR(tran_value_at(plot, e, 0.8 * delay), 0.0, 1e-3) << end;
        for (double t : {delay + 0.15e-9, delay + 0.3e-9, 2.6 * delay})
            EXPECT_NEAR(tran_value_at(plot, e, t), 100 * z0 / ((z0 + 50) * (z0 + 50)), 3e-3) << end << " " << t;
    }
}

TEST(CorvaPrintedCircuitNetlists, HelpTablesListTheParameters)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"PCLIN1", {"PCLIN1 [:Name] n1 n2", "Distance from line to left wall", "Printed circuit substrate"}},
        {"PCLIN3", {"PCLIN3 [:Name] n1 n2 n3 n4 n5 n6", "Width of line #3", "Conductor layer number - line #2"}},
        {"PCTRACE", {"PCTRACE [:Name] n1 n2", "Width of the line", "Length of the line"}},
        {"PCCURVE", {"Radius (measured to the center of conductor)"}},
        {"PCTEE", {"PCTEE [:Name] n1 n2 n3", "Width of line #3"}},
        {"PCILC", {"Diameter of via hole"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}

// Each refusal ends the run with exit status 1 and names the instance.
TEST(CorvaPrintedCircuitNetlists, RefusalsNameTheInstance)
{
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=1e9\n";
    const std::string board = "model b PCSUB N=3 Er=4.3 H=0.4e-3 Hu=1e-3 Hl=0 T=0 W=10e-3\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {"model deep PCSUB N=9 Er=4.3 H=0.2e-3 Hu=1e-3 Hl=0 W=10e-3\n"
         "PCTRACE:X1 1 2 Subst=\"deep\" W=1e-3 CLayer=1 L=1e-2\n",
         "In component `X1': the substrate `deep' has 9 metal layers"},
        {"model deep PCSUB N=9 Er=4.3 H=0.2e-3 Hu=1e-3 Hl=0 W=10e-3\n"
         "PCSTEP:X1 1 2 Subst=\"deep\" W1=1e-3 W2=2e-3 CLayer=1\n",
         "Number of Layers cannot be > 7"},
        {board + "PCLIN1:X2 1 2 Subst=\"b\" W=1e-3 S1=4e-3 CLayer1=0 L=1e-2\n", "X2: CLayer1 = 0 out of range [1,3]"},
        {board + "PCBEND:X3 1 2 Subst=\"b\" W=1e-3 CLayer=1 Angle=91 M=0\n", "for Angle in X3"},
        {board + "PCTRACE:X4 1 2 Subst=\"b\" W=1e-3 CLayer=1 L=0\n", "for L in X4"},
        {board + "PCLIN1:X5 1 2 Subst=\"b\" W=1e-3 S1=4e-3 CLayer1=1 L=0\n", "for L in X5"},
        {"PCTRACE:X6 1 2 W=1e-3 CLayer=1 L=1e-2\n", "X6"},
        {"model alu MSUB Er=9.8 H=0.635e-3\nPCTRACE:X7 1 2 Subst=\"alu\" W=1e-3 CLayer=1 L=1e-2\n",
         "In component `X7': the PCTRACE needs a printed circuit substrate"},
        {board + "PCLIN2:X8 1 2 3 4 Subst=\"b\" W1=1e-3 S1=4e-3 CLayer1=1 W2=1e-3 S2=5e-3 CLayer2=1 L=1e-2\n",
         "X8: Invalid min spacing"},
        {board + "PCCURVE:X10 1 2 Subst=\"b\" W=1e-3 CLayer=1 Angle=181 Radius=1e-2\n", "for Angle in X10"},
        {board + "PCCURVE:X11 1 2 Subst=\"b\" W=1e-3 CLayer=1 Angle=90 Radius=0.4e-3\n", "for Radius in X11"},
        {"model flat PCSUB Er=4.3 H=0.4e-3 Hu=1e-3 Hl=0 W=10e-3\n"
         "PCTRACE:X12 1 2 Subst=\"flat\" W=1e-3 CLayer=1 L=1e-2\n",
         "In component `X12': the substrate `flat' needs N of at least 2 metal layers"},
        {board + "PCCROS:X9 1 2 3 4 Subst=\"b\" W1=1e-3 W2=1e-3 W3=1e-3 W4=0 CLayer=1\n", "for W4 in X9"},
    };
    for (const auto &c : cases)
        expect_text_refused(c.text + ports, c.message, c.message);
}

} // namespace
