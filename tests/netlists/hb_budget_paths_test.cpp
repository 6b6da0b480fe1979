// Harmonic-balance budgets of runs that reach their solution another way:
// a sweep, the gain-compression search and the source level stepped up to
// its full value. Each budget must be that of the point written.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

// The values of one plot by name at each harmonic of 1 MHz.
struct Budget {
    std::vector<std::map<std::string, Cx>> harmonics;
    Cx at(size_t k, const std::string &name) const
    {
        auto found = harmonics.at(k).find(name);
        EXPECT_NE(found, harmonics.at(k).end()) << name;
        return found == harmonics.at(k).end() ? Cx(NAN, NAN) : found->second;
    }
};

std::vector<Budget> budgets_of(const char *netlist, std::string *output)
{
    std::string raw = run_netlist(netlist, output);
    EXPECT_FALSE(raw.empty()) << *output;
    std::vector<Budget> budgets;
    for (const TextPlot &plot : text_plots(raw)) {
        Budget b;
        for (const auto &point : plot.points) {
            size_t k = (size_t)std::lround(point[0].real() / 1e6);
            if (b.harmonics.size() <= k)
                b.harmonics.resize(k + 1);
            for (size_t i = 0; i < plot.names.size(); ++i)
                b.harmonics[k][plot.names[i]] = point[i];
        }
        budgets.push_back(b);
    }
    return budgets;
}

void expect_value(Cx actual, double expected, double tolerance, const std::string &what)
{
    EXPECT_NEAR(actual.real(), expected, tolerance) << what;
    EXPECT_NEAR(actual.imag(), 0.0, tolerance) << what;
}

} // namespace

// The chain of hb_budget_cubic_chain.net at drives of 0.5 V and 1 V: node 3
// at 0.4 of the drive (a), the cubic's current g1 a - 3/4 g3 a^3 at the
// fundamental and -g3 a^3 / 4 at the third harmonic (g1 = 0.02, g3 = 0.1),
// the load at -50 Ohm times it; each plot has the budget of its own level,
// whether the analysis sweeps the drive or a ParamSweep runs it at each
// level (each run making its frequency maps again: the second run's maps
// read the first run's freed frequency list before).
TEST(HbBudgetPaths, SweptDriveGivesABudgetPerPoint)
{
    for (const char *netlist : {"hb_budget_swept.net", "hb_budget_param_sweep.net"}) {
        SCOPED_TRACE(netlist);
        std::string output;
        std::vector<Budget> budgets = budgets_of(netlist, &output);
        ASSERT_EQ(budgets.size(), 2u) << output;
        EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
        for (size_t p = 0; p < 2; ++p) {
            const double drive = 0.5 * (double)(p + 1), a = 0.4 * drive, i = drive / 250.0;
            const Budget &b = budgets[p];
            ASSERT_GE(b.harmonics.size(), 4u);
            const double sdd[4] = {0.0, 0.02 * a - 0.75 * 0.1 * a * a * a, 0.0, -0.25 * 0.1 * a * a * a};
            for (size_t k = 0; k < 4; ++k) {
                const std::string at = " at " + std::to_string(drive) + " V, harmonic " + std::to_string(k);
                expect_value(b.at(k, "v1.t1.v"), k == 1 ? drive : 0.0, 1e-12, "v1.t1.v" + at);
                expect_value(b.at(k, "rs.t1.i"), k == 1 ? i : 0.0, 1e-12, "rs.t1.i" + at);
                expect_value(b.at(k, "r2.t1.v"), k == 1 ? a : 0.0, 1e-12, "r2.t1.v" + at);
                expect_value(b.at(k, "d1.t3.i"), sdd[k], 1e-9, "d1.t3.i" + at);
                expect_value(b.at(k, "rl.t1.v"), -50.0 * sdd[k], 1e-9, "rl.t1.v" + at);
                expect_value(b.at(k, "rl.t1.f[1]"), k == 1 ? 1.0 : 0.0, 0.0, "rl.t1.f[1]" + at);
            }
        }
    }
}

// Gain compression writes its last point; the budget there: the terminals
// carry the node spectra, the cubic draws g1 a - 3/4 g3 a^3 (g1 = g3 =
// 0.02) at the written input level a, and port 2 takes it in.
TEST(HbBudgetPaths, GainCompressionBudgetIsThatOfTheWrittenPoint)
{
    std::string output;
    std::vector<Budget> budgets = budgets_of("hb_budget_gain_compression.net", &output);
    ASSERT_EQ(budgets.size(), 1u) << output;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
    const Budget &b = budgets[0];
    ASSERT_GE(b.harmonics.size(), 4u);
    const double a = b.at(1, "1").real();
    // Near 1 dB: 20 log10(1 - 3/4 a^2) is about -1.
    EXPECT_NEAR(20.0 * std::log10(1.0 - 0.75 * a * a), -1.0, 0.01);
    const double sdd[4] = {0.0, 0.02 * a - 0.75 * 0.02 * a * a * a, 0.0, -0.25 * 0.02 * a * a * a};
    for (size_t k = 0; k < 4; ++k) {
        const std::string at = " harmonic " + std::to_string(k);
        EXPECT_NEAR(std::abs(b.at(k, "p1.t1.v") - b.at(k, "1")), 0.0, 1e-15) << at;
        EXPECT_NEAR(std::abs(b.at(k, "p2.t1.v") - b.at(k, "2")), 0.0, 1e-15) << at;
        expect_value(b.at(k, "d1.t3.i"), sdd[k], 1e-9, "d1.t3.i" + at);
        EXPECT_NEAR(std::abs(b.at(k, "d1.t3.i") + b.at(k, "p2.t1.i")), 0.0, 1e-12) << at;
        expect_value(b.at(k, "p2.t1.v"), -50.0 * sdd[k], 1e-9, "p2.t1.v" + at);
    }
}

// The source level is stepped up to 1 before the budget: the source's
// terminal holds the full 0.6 V + 2 V cos(wt), r1's current is (v1 - v2) /
// 1 kOhm at every harmonic and the diode takes all of it.
TEST(HbBudgetPaths, SourceSteppingBudgetHasTheFullDrive)
{
    std::string output;
    std::vector<Budget> budgets = budgets_of("hb_budget_source_stepping.net", &output);
    ASSERT_EQ(budgets.size(), 1u) << output;
    EXPECT_NE(output.find("sourceLevel"), std::string::npos) << output;
    const Budget &b = budgets[0];
    ASSERT_GE(b.harmonics.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        const std::string at = " harmonic " + std::to_string(k);
        expect_value(b.at(k, "v1.t1.v"), k == 0 ? 0.6 : k == 1 ? 2.0 : 0.0, 1e-12, "v1.t1.v" + at);
        const Cx i = (b.at(k, "1") - b.at(k, "2")) / 1000.0;
        EXPECT_NEAR(std::abs(b.at(k, "r1.t1.i") - i), 0.0, 1e-15) << at;
        EXPECT_NEAR(std::abs(b.at(k, "d1.t1.i") - i), 0.0, 1e-12) << at;
        EXPECT_NEAR(std::abs(b.at(k, "v1.t1.i") + i), 0.0, 1e-15) << at;
    }
    // The diode conducts: a large harmonic current flows.
    EXPECT_GT(std::abs(b.at(2, "r1.t1.i")), 1e-5);
}
