// The start of a harmonic-balance solve and the points a swept run writes
// along its path: the AC estimate at the fundamentals against the DC
// operating point alone, and OutputAllSolns.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "../diode_waveform.h"
#include "hb_run.h"

namespace {

constexpr double kVt = 1.380658e-23 * 298.15 / 1.60217733e-19;

// The (Newton steps, factorisations) of every "Solve:" status line, in order.
std::vector<std::pair<int, int>> solve_counts(const std::string &out)
{
    std::vector<std::pair<int, int>> counts;
    const std::string tag = "    Solve: ";
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        int steps = 0, factorisations = 0;
        if (std::sscanf(out.c_str() + at, "    Solve: %d Newton steps, %d factorisations", &steps,
                        &factorisations) == 2)
            counts.emplace_back(steps, factorisations);
    }
    return counts;
}

} // namespace

// An RC low-pass (w R C = 2 at the fundamental) starts from the AC estimate
// at its fundamental. Driven there, the estimate is the solution: one
// factorisation confirms it and the one step it gives is zero. Driven on
// the second harmonic only, the estimate has nothing to add, and Newton
// from the DC guess takes the exact linear step and a second factorisation
// to confirm it. Either way node 2 holds 1 / (1 + j h w R C) at the driven
// harmonic h (peak phasor) and nothing elsewhere.
TEST(HbGuessNetlists, LinearCircuitStartsOnItsSolutionWhenDrivenAtTheFundamental)
{
    struct Case {
        const char *netlist;
        int harmonic;
        int steps, factorisations;
    } cases[] = {
        {"hb_guess_rc.net", 1, 1, 1},
        {"hb_guess_rc_harmonic.net", 2, 2, 2},
    };
    const double w = 2000.0, r = 1000.0, c = 1e-6;
    for (const Case &k : cases) {
        NetlistRun run;
        run_netlist(k.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        ASSERT_EQ(run.status, 0) << run.out;
        auto counts = solve_counts(run.out);
        ASSERT_EQ(counts.size(), 1u) << run.out;
        EXPECT_EQ(counts[0].first, k.steps) << k.netlist;
        EXPECT_EQ(counts[0].second, k.factorisations) << k.netlist;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_EQ(plots.size(), 1u);
        size_t node = column_of(plots[0], "2");
        ASSERT_LT(node, plots[0].names.size());
        ASSERT_EQ(plots[0].points.size(), 4u);
        for (int h = 0; h < 4; ++h) {
            std::complex<double> expected =
                h == k.harmonic ? 1.0 / std::complex<double>(1.0, h * w * r * c) : std::complex<double>(0.0);
            EXPECT_NEAR(std::abs(plots[0].points[(size_t)h][node] - expected), 0.0, 1e-12)
                << k.netlist << " harmonic " << h;
        }
    }
}

// A diode behind 1 k under 0.6 V + 0.3 V cos(wt): at the DC operating point
// every waveform is constant, so the Jacobian holds the small-signal
// admittances and Newton's first step from the DC guess is exactly the AC
// estimate. Started from the estimate (hb3) the solve therefore needs one
// step and one factorisation fewer than from the DC guess alone (hb2, read
// from the file hb1 wrote with the tone at 0), and both reach the same
// spectra.
TEST(HbGuessNetlists, DiodeSavesTheFirstNewtonStepFromTheEstimate)
{
    NetlistRun run;
    run_netlist("hb_guess_diode.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Read in solution from dc.hbs."), std::string::npos) << run.out;
    auto counts = solve_counts(run.out);
    ASSERT_EQ(counts.size(), 2u) << run.out;
    EXPECT_GE(counts[0].second, 3) << run.out; // a nonlinear solve, not a confirmation
    EXPECT_EQ(counts[1].first, counts[0].first - 1) << run.out;
    EXPECT_EQ(counts[1].second, counts[0].second - 1) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_GE(plots.size(), 3u);
    const TextPlot &from_dc = plots[plots.size() - 2], &from_estimate = plots.back();
    size_t node = column_of(from_estimate, "2");
    ASSERT_LT(node, from_estimate.names.size());
    ASSERT_EQ(from_dc.points.size(), from_estimate.points.size());
    const auto coefficients = diode_behind_resistor_harmonics(0.6, 0.3, 1e3, 1e-14, kVt, 4, 4096);
    for (int h = 0; h < 4; ++h) {
        std::complex<double> expected = (h == 0 ? 1.0 : 2.0) * coefficients[(size_t)h];
        EXPECT_NEAR(std::abs(from_estimate.points[(size_t)h][node] - expected), 0.0, 1e-6) << "harmonic " << h;
        EXPECT_NEAR(std::abs(from_dc.points[(size_t)h][node] - from_estimate.points[(size_t)h][node]), 0.0, 1e-9)
            << "harmonic " << h;
    }
}

// The diode behind 1 k with its amplitude swept over 0.1, 1.5 and 3 V and
// two factorisations per solve: the parameter steps fail and the sweep goes
// on by arc-length continuation. With OutputAllSolns the arc-length point
// beyond a sweep value is written before the next one, as a plot marked
// "path" at its own amplitude, strictly between its neighbours; every plot,
// path or not, holds the diode's pointwise-solved waveform at its amplitude.
// At StatusLevel 7 each predictor is written too, numbered over the run.
// Without OutputAllSolns only the three sweep values are written.
TEST(HbGuessNetlists, OutputAllSolnsWritesThePathPointsOfTheSweep)
{
    struct Case {
        const char *extra;
        bool paths, predictions;
    } cases[] = {
        {"", false, false},
        {"OutputAllSolns=yes", true, false},
        {"OutputAllSolns=yes StatusLevel=7", true, true},
    };
    for (const Case &k : cases) {
        std::string directory = make_scratch_dir("path_");
        ASSERT_FALSE(directory.empty());
        NetlistRun run;
        run_netlist("hb_path_points.net", "-N -r out.raw", run, hb_variant("hb_path_points.net", k.extra, directory),
                    true);
        std::system(("rm -rf '" + directory + "'").c_str());
        ASSERT_EQ(run.status, 0) << k.extra << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        std::vector<double> amplitudes; // of the plots of solutions, in order
        std::vector<bool> is_path;
        int predictions = 0;
        for (const TextPlot &plot : plots) {
            if (plot.name.find(".Extrapolation[") != std::string::npos) {
                ++predictions;
                EXPECT_NE(plot.name.find("HB hb1.Extrapolation[" + std::to_string(predictions) + "]"),
                          std::string::npos)
                    << plot.name;
                continue;
            }
            if (!plot.sweep.count("amp"))
                continue;
            amplitudes.push_back(plot.sweep.at("amp"));
            is_path.push_back(plot.name.size() >= 4 && plot.name.compare(plot.name.size() - 4, 4, "path") == 0);
            size_t node = column_of(plot, "2");
            ASSERT_LT(node, plot.names.size()) << plot.name;
            const auto coefficients =
                diode_behind_resistor_harmonics(0.6, amplitudes.back(), 1e3, 1e-14, kVt, 6, 4096);
            for (int h = 0; h < 6; ++h) {
                std::complex<double> expected = (h == 0 ? 1.0 : 2.0) * coefficients[(size_t)h];
                EXPECT_NEAR(std::abs(plot.points[(size_t)h][node] - expected), 0.0, 1e-5)
                    << k.extra << " amp " << amplitudes.back() << " harmonic " << h;
            }
        }
        std::vector<double> sweep_values;
        int paths = 0;
        for (size_t p = 0; p < amplitudes.size(); ++p) {
            if (!is_path[p]) {
                sweep_values.push_back(amplitudes[p]);
                continue;
            }
            ++paths;
            // Between the sweep value before and the one after it.
            ASSERT_GT(p, 0u);
            ASSERT_LT(p + 1, amplitudes.size());
            EXPECT_GT(amplitudes[p], amplitudes[p - 1]) << k.extra;
            EXPECT_LT(amplitudes[p], amplitudes[p + 1]) << k.extra;
        }
        EXPECT_EQ(sweep_values, (std::vector<double>{0.1, 1.5, 3.0})) << k.extra;
        EXPECT_EQ(paths > 0, k.paths) << k.extra << run.out;
        EXPECT_EQ(predictions > 0, k.predictions) << k.extra;
    }
}

// Above StatusLevel 5 the run lists its matrix indices: the RC low-pass has
// nodes 1 and 2 and the branch of v1 as unknown 3. At StatusLevel 5 nothing
// is listed.
TEST(HbGuessNetlists, HighStatusLevelsListTheMatrixIndices)
{
    const char *listing = "\nInternal matrix indices:\n  1 = 1\n  2 = 2\n  3 = v1.i\n\n";
    for (int level : {5, 6}) {
        std::string directory = make_scratch_dir("indices_");
        ASSERT_FALSE(directory.empty());
        NetlistRun run;
        run_netlist("hb_guess_rc.net", "-N -r out.raw", run,
                    hb_variant("hb_guess_rc.net", "StatusLevel=" + std::to_string(level), directory), true);
        std::system(("rm -rf '" + directory + "'").c_str());
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out.find(listing) != std::string::npos, level > 5) << run.out;
    }
}
