// Whole runs of the program on harmonic-balance netlists: the analysis
// component is read with its checks, and a run never ends as a success
// without its spectra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <complex>
#include <string>
#include <vector>

#include "../diode_waveform.h"
#include "netlist_run.h"
#include "plot_columns.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

} // namespace

TEST(HbNetlists, RefusalsAndUnsolvedRunsEndWithAnError)
{
    struct Case {
        const char *netlist;
        const char *message;
    } cases[] = {
        {"hb_too_many_fundamentals.net", "Index of `Freq' is above the 12 fundamentals an analysis may have."},
        {"hb_krylov_refused.net", "Harmonic relaxation ('UseRelaxation=yes') may not be simultaneously"},
        {"hb_missing_solution_file.net", "Unable to open HB solution file no_such_file.hbs."},
        {"hb_freq_dependent_refused.net",
         "instance `a1' depends on freq, which the harmonic-balance loads do not follow yet."},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist(c.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        EXPECT_NE(run.status, 0) << c.netlist << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        // Neither closing line of a successful run.
        EXPECT_EQ(run.out.find("Simulation finished."), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Simulation finished:"), std::string::npos) << run.out;
    }
}

// A misspelt plan turns the sweep off with a warning; the one unswept solve
// of the 1 V source on 50 ohms still runs and finishes.
TEST(HbNetlists, MisspeltPlanWarnsAndSolvesOnce)
{
    NetlistRun run;
    run_netlist("hb_misspelt_plan.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("No SweepPlan instances found.  Sweep is disabled."), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
    std::vector<std::string> names;
    auto points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "mix_1", "1", "v1.i"}));
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points[0][1], 0.0); // the DC point: harmonic 0 of the one fundamental
    EXPECT_NEAR(std::abs(points[0][2] - 1.0), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(points[0][3] + 1.0 / 50.0), 0.0, 1e-12); // the source drives 20 mA into r1
}

// An RC low-pass (R = 1 k, C = 1 uF) under a 1 V cosine at w = 2000 rad/s
// (w R C = 2): one point per harmonic, each the phasor of the cosine there.
// At the fundamental V2 = 1 / (1 + j w R C) and the source current is
// -(1 - V2) / R; DC and the higher harmonics are zero.
TEST(HbNetlists, RcLowPassPhasorsMatchTheClosedForm)
{
    std::string output;
    std::string raw = run_netlist("hb_rc_lowpass.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    EXPECT_NE(output.find("Simulation finished."), std::string::npos) << output;
    std::vector<std::string> names;
    std::vector<std::vector<std::complex<double>>> points = complex_points(raw, &names);
    // A one-tone plot carries the harmonic index of each point as mix_1.
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "mix_1", "1", "2", "v1.i"}));
    ASSERT_EQ(points.size(), 4u) << output;
    const double w = 2000.0, r = 1000.0, c = 1e-6;
    const std::complex<double> v2 = 1.0 / std::complex<double>(1.0, w * r * c), i1 = -(1.0 - v2) / r;
    for (size_t k = 0; k < points.size(); ++k) {
        EXPECT_NEAR(points[k][0].real(), k * w / 6.283185307179586, 1e-9) << k;
        EXPECT_EQ(points[k][1], (double)k) << k;
        std::complex<double> expected[3] = {k == 1 ? 1.0 : 0.0, k == 1 ? v2 : 0.0, k == 1 ? i1 : 0.0};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(std::abs(points[k][(size_t)i + 2] - expected[i]), 0.0, 1e-9 * (i == 2 ? 1e-3 : 1.0))
                << "harmonic " << k << " column " << i + 2;
    }
    EXPECT_NEAR(std::abs(points[1][3]), 1.0 / std::sqrt(5.0), 1e-9); // |V2| at w R C = 2
    EXPECT_NEAR(std::arg(points[1][3]), -std::atan(2.0), 1e-9);
}

// A kind without a harmonic-balance load is refused by name
// (tests/devices/recipe_kind_test.cpp: every built-in kind with a small-signal
// stamp now has one).

// Two cosines into the RC low-pass (w1 R C = 1, w2 R C = 1.3): each tone's
// line carries its own phasor, every mixing product is zero, the points run
// in ascending frequency with the mixing indices of each product (negated
// for a product stored at a negative frequency). A DC divider under the
// same two-tone plan gives its DC value and nothing else.
TEST(HbNetlists, TwoTonesEachLineAtItsClosedForm)
{
    std::string output;
    std::string raw = run_netlist("hb_two_tone_rc.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    auto points = complex_points(raw, &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "mix_1", "mix_2", "1", "2", "v1.i"}));
    // Orders 2 and 2 with at most third-order products: DC, w2 - w1,
    // 2 w1 - w2, w1, w2, 2 w2 - w1, 2 w1, w1 + w2, 2 w2, 2 w1 + w2, w1 + 2 w2.
    const double w1 = 1000.0, w2 = 1300.0, r = 1000.0, c = 1e-6;
    struct Line {
        int m1, m2;
    } lines[] = {{0, 0}, {-1, 1}, {2, -1}, {1, 0}, {0, 1}, {-1, 2}, {2, 0}, {1, 1}, {0, 2}, {2, 1}, {1, 2}};
    ASSERT_EQ(points.size(), std::size(lines)) << output;
    for (size_t k = 0; k < points.size(); ++k) {
        const Line &l = lines[k];
        double w = l.m1 * w1 + l.m2 * w2;
        EXPECT_NEAR(points[k][0].real(), w / kTwoPi, 1e-9) << k;
        EXPECT_EQ(points[k][1].real(), l.m1) << k;
        EXPECT_EQ(points[k][2].real(), l.m2) << k;
        double drive = (l.m1 == 1 && l.m2 == 0) ? 1.0 : (l.m1 == 0 && l.m2 == 1) ? 0.5 : 0.0;
        std::complex<double> v2 = drive / std::complex<double>(1.0, w * r * c);
        std::complex<double> i1 = -(drive - v2) / r;
        EXPECT_NEAR(std::abs(points[k][3] - drive), 0.0, 1e-12) << k;
        EXPECT_NEAR(std::abs(points[k][4] - v2), 0.0, 1e-12) << k;
        EXPECT_NEAR(std::abs(points[k][5] - i1), 0.0, 1e-15) << k;
    }
    EXPECT_NEAR(std::abs(points[3][4] - std::complex<double>(0.5, -0.5)), 0.0, 1e-12); // 1 / (1 + j)

    raw = run_netlist("hb_two_tone_divider.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    names.clear();
    points = complex_points(raw, &names);
    ASSERT_EQ(names, (std::vector<std::string>{"freq", "mix_1", "mix_2", "1", "2", "v1.i"}));
    ASSERT_GT(points.size(), 1u);
    EXPECT_NEAR(std::abs(points[0][4] - 0.5), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(points[0][5] + 0.01), 0.0, 1e-15);
    for (size_t k = 1; k < points.size(); ++k)
        for (int i = 3; i < 6; ++i)
            EXPECT_EQ(std::abs(points[k][(size_t)i]), 0.0) << k;
}

// A swept resistor: one spectrum per value of the plan, each point its own
// plot under the swept value, V2 = 1 / (1 + j w R C) at the fundamental.
TEST(HbNetlists, SweptResistorGivesOneSpectrumPerValue)
{
    NetlistRun run;
    run_netlist("hb_swept_rc.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Simulation finished."), std::string::npos) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 3u) << run.out;
    for (size_t p = 0; p < plots.size(); ++p) {
        double r = 500.0 * (double)(p + 1), w = 1000.0, c = 1e-6;
        ASSERT_EQ(plots[p].sweep.count("rval"), 1u);
        EXPECT_DOUBLE_EQ(plots[p].sweep["rval"], r);
        ASSERT_EQ(plots[p].names, (std::vector<std::string>{"freq", "mix_1", "1", "2", "v1.i"}));
        ASSERT_EQ(plots[p].points.size(), 3u);
        std::complex<double> v2 = 1.0 / std::complex<double>(1.0, w * r * c);
        EXPECT_NEAR(plots[p].points[1][0].real(), w / kTwoPi, 1e-9);
        EXPECT_EQ(plots[p].points[1][1], 1.0);
        EXPECT_NEAR(std::abs(plots[p].points[1][3] - v2), 0.0, 1e-12) << r;
        EXPECT_NEAR(std::abs(plots[p].points[1][4] + (1.0 - v2) / r), 0.0, 1e-15) << r;
        for (size_t k : {0, 2})
            EXPECT_EQ(std::abs(plots[p].points[k][3]), 0.0) << r << " " << k;
    }
}

// The first analysis saves its solution; the second, with more harmonics,
// starts from it (the harmonics the two share) and solves the same circuit.
TEST(HbNetlists, SolutionFileWrittenThenReadByAnotherPlan)
{
    NetlistRun run;
    run_netlist("hb_solution_file_round_trip.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    size_t wrote = run.out.find("** Wrote solution to saved.hbs. **");
    size_t read = run.out.find("** Read in solution from saved.hbs. **");
    ASSERT_NE(wrote, std::string::npos) << run.out;
    ASSERT_NE(read, std::string::npos) << run.out;
    EXPECT_LT(wrote, read);
    EXPECT_EQ(run.file("saved.hbs").size(), 16u + 8 + 12 + 3 * (4 + 4 + 3 * 16)); // three unknowns, harmonics 0..2
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u);
    ASSERT_EQ(plots[1].points.size(), 5u);
    std::complex<double> v2(0.5, -0.5); // 1 / (1 + j w R C), w R C = 1
    for (size_t k = 0; k < 5; ++k)
        EXPECT_NEAR(std::abs(plots[1].points[k][column(plots[1], "2")] - (k == 1 ? v2 : 0.0)), 0.0, 1e-12) << k;
}

// Output variables are evaluated at every analysis frequency with freq set
// to it: twice = 2 freq, lag = 1 / (1 + j freq / 100) (complex), a fixed
// parameter, and an unknown name dropped with a warning.
TEST(HbNetlists, OutputVariablesAtEveryFrequency)
{
    NetlistRun run;
    run_netlist("hb_outvars.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Unknown variable or parameter `nothing' ignored."), std::string::npos) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].names, (std::vector<std::string>{"freq", "mix_1", "1", "v1.i", "twice", "lag", "rload"}));
    ASSERT_EQ(plots[0].points.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        const auto &p = plots[0].points[k];
        double f = 100.0 * (double)k;
        EXPECT_NEAR(p[0].real(), f, 1e-9);
        EXPECT_NEAR(std::abs(p[4] - 2.0 * f), 0.0, 1e-9) << k;
        EXPECT_NEAR(std::abs(p[5] - 1.0 / std::complex<double>(1.0, f / 100.0)), 0.0, 1e-12) << k;
        EXPECT_NEAR(std::abs(p[6] - 50.0), 0.0, 1e-12) << k;
    }
    EXPECT_NE(run.file("out.raw").find("lag\tnone type=complex"), std::string::npos);
}

// A fundamental that follows the swept variable: the frequency list moves
// with each point (w R C = 1, then 2) and each spectrum is written against
// its harmonic index as well as its frequency.
TEST(HbNetlists, SweptFundamentalMovesTheFrequencies)
{
    NetlistRun run;
    run_netlist("hb_swept_frequency.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 2u) << run.out;
    for (size_t p = 0; p < plots.size(); ++p) {
        double w = 1000.0 * (double)(p + 1), r = 1000.0, c = 1e-6;
        ASSERT_EQ(plots[p].names, (std::vector<std::string>{"harmindex", "freq", "mix_1", "1", "2", "v1.i"}));
        ASSERT_EQ(plots[p].points.size(), 3u);
        for (size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(plots[p].points[k][0].real(), (double)k);
            EXPECT_NEAR(plots[p].points[k][1].real(), (double)k * w / kTwoPi, 1e-9);
            EXPECT_EQ(plots[p].points[k][2].real(), (double)k);
        }
        std::complex<double> v2 = 1.0 / std::complex<double>(1.0, w * r * c);
        EXPECT_NEAR(std::abs(plots[p].points[1][4] - v2), 0.0, 1e-12) << w;
    }
}

// A sweep that would change the number of harmonics fails at its second
// point, with an error and no success line; the solution file still holds
// the first, solved point (harmonics 0..2, V2 = 0.5 / (1 + j) two-sided at
// the fundamental) in the frequency plan its spectra were solved in.
TEST(HbNetlists, FailedSweepKeepsTheLastSolvedPointInTheFile)
{
    NetlistRun run;
    run_netlist("hb_swept_order_kept_file.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("the number of analysis frequencies may not change during a sweep"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("Simulation finished."), std::string::npos) << run.out;
    std::string file = run.file("kept.hbs");
    const int n = 3;
    ASSERT_EQ(file.size(), 36u + 3 * (4 + 4 + 16 * n)) << run.out;
    double values[2 * n];
    std::memcpy(values, file.data() + 36 + (4 + 4 + 16 * n) + 8, sizeof values);
    EXPECT_NEAR(values[0], 0.5, 1e-12);  // the source: 1 V cosine, two-sided
    EXPECT_NEAR(values[2], 0.25, 1e-12); // V2 = 0.5 / (1 + j)
    EXPECT_NEAR(values[3], -0.25, 1e-12);
}

// A diode behind 1 k under 0.6 V + 2 V cos(wt), three factorisations
// allowed: Newton from the operating point does not get there, source
// stepping does. The junction has no charge, so at every instant
// v + R (Is (e^(v/Vt) - 1) + 1e-12 v) = V(t) (with the 1 pS junction shunt);
// the peak phasors are twice the Fourier coefficients of that waveform,
// solved here instant by instant. Skipped while the diode kind has no
// harmonic-balance load in the build.
TEST(HbNetlists, DiodeUnderAStrongToneIsReachedBySourceStepping)
{
    NetlistRun run;
    run_netlist("hb_diode_source_stepping.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    if (run.out.find("has no harmonic-balance model in this build") != std::string::npos)
        GTEST_SKIP() << "the diode has no harmonic-balance load in this build";
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Switching to arc-length continuation."), std::string::npos) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].points.size(), 64u);
    const double vt = 1.380658e-23 * 298.15 / 1.60217733e-19;
    const auto coefficients = diode_behind_resistor_harmonics(0.6, 2.0, 1e3, 1e-14, vt, 6, 4096);
    for (int k = 0; k < 6; ++k) {
        std::complex<double> expected = (k == 0 ? 1.0 : 2.0) * coefficients[(size_t)k];
        // Order 63 of a clipped waveform: its aliasing stays near 3e-6 V.
        EXPECT_NEAR(std::abs(plots[0].points[(size_t)k][column(plots[0], "2")] - expected), 0.0, 1e-5)
            << "harmonic " << k;
    }
}

// _freq1 and _freq2 follow the fundamentals: r1 = _freq1 x 1e-3 is 1 k only
// at 1 MHz, so the divider halves the tone (V2 = 0.5 V; with the variable's
// value before the run, 1e-6, it would pass the whole volt), and the output
// variable _freq2 reads 300 kHz at every frequency.
TEST(HbNetlists, FundamentalVariablesHoldTheFundamentals)
{
    NetlistRun run;
    run_netlist("hb_fundamental_variables.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].names, (std::vector<std::string>{"freq", "mix_1", "mix_2", "1", "2", "v1.i", "_freq2"}));
    bool found = false;
    for (const auto &p : plots[0].points) {
        EXPECT_EQ(p[6], std::complex<double>(3e5, 0.0));
        if (p[1].real() == 1.0 && p[2].real() == 0.0) {
            found = true;
            EXPECT_NEAR(p[0].real(), 1e6, 1e-6);
            EXPECT_NEAR(std::abs(p[4] - 0.5), 0.0, 1e-12);
        }
    }
    EXPECT_TRUE(found);
}

// DevOpPtLevel=5 appends the devices' DC operating points to dcop.inf once:
// 10 V over 1 k + 2 k drives 10/3 mA through both resistors.
TEST(HbNetlists, DeviceOperatingPointsAtTheDcSolution)
{
    NetlistRun run;
    run_netlist("hb_operating_point.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::string report = run.file("dcop.inf");
    size_t resistors = report.find("\n\n\nLinear Two Terminal Resistor : R\n");
    ASSERT_NE(resistors, std::string::npos) << report;
    char row[64];
    std::snprintf(row, sizeof row, "\nI%-12s% 11.3e % 11.3e \n", "", 10.0 / 3000.0, 10.0 / 3000.0);
    EXPECT_NE(report.find(row, resistors), std::string::npos) << report;
    size_t source = report.find("\n\n\nIndependent Voltage Source : V_Source\n");
    ASSERT_NE(source, std::string::npos) << report;
    std::snprintf(row, sizeof row, "\nVs%-11s% 11.3e \n", "", 10.0);
    EXPECT_NE(report.find(row, source), std::string::npos) << report;
    // Written once, not once per frequency.
    EXPECT_EQ(report.find("Independent Voltage Source : V_Source", source + 10), std::string::npos);
}

// v() and i() as output variables of a harmonic-balance run: without indices
// they give the phasor of the line being written, with indices the phasor of
// that mixing product at every line (twice the stored two-sided term, the DC
// term as it is, a product the list holds at a negative frequency
// conjugated back). Each against V2 = drive / (1 + j w R C). A product the
// plan lacks is reported and written as 0; a sideband form is 0 while no
// small-signal result exists.
TEST(HbNetlists, NodeAndBranchFunctionsReadTheSpectra)
{
    NetlistRun run;
    run_netlist("hb_node_functions.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].names, (std::vector<std::string>{"freq", "mix_1", "mix_2", "in", "out", "v1.i", "vout", "vfirst",
                                                        "vdiff", "vdc", "isrc", "vbad", "vlow"}));
    EXPECT_NE(run.out.find("function `v':  harmonic indices out of range"), std::string::npos) << run.out;
    const double w1 = 1000.0, w2 = 1300.0, r = 1000.0, c = 1e-6;
    auto out_at = [&](double w, double drive) { return drive / std::complex<double>(1.0, w * r * c); };
    const std::complex<double> first = out_at(w1, 1.0), diff = out_at(w2 - w1, 0.2);
    ASSERT_GT(plots[0].points.size(), 3u);
    for (const auto &p : plots[0].points) {
        const int m1 = (int)p[1].real(), m2 = (int)p[2].real();
        const double w = m1 * w1 + m2 * w2;
        const double drive = m1 == 1 && m2 == 0 ? 1.0 : m1 == 0 && m2 == 1 ? 0.5 : m1 == -1 && m2 == 1 ? 0.2 : 0.0;
        SCOPED_TRACE(std::to_string(m1) + "," + std::to_string(m2));
        EXPECT_NEAR(std::abs(p[6] - out_at(w, drive)), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(p[7] - first), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(p[8] - diff), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(p[9]), 0.0, 1e-15);
        EXPECT_NEAR(std::abs(p[10] + (drive - out_at(w, drive)) / r), 0.0, 1e-15);
        EXPECT_EQ(p[11], 0.0) << "the third harmonic is outside Order[1] = 2";
        EXPECT_EQ(p[12], 0.0) << "no small-signal sidebands";
    }
}
