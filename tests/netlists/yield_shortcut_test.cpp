// UseShortcut of the older yield and of the package Yield: a trial whose goal
// fails at the first point of a swept child runs no more of that sweep, and
// the yield's verdict is the one of the run that simulates every point.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// A divider whose lower resistor is uniform over 500..1500 Ohms. dc1 runs
// once at vin = 2 (every draw passes there: out >= 2/3) and then six times
// under s1, vin = 1, 1.2, ..., 2. The goal out >= 0.48 is hardest at vin = 1,
// so a trial fails exactly when it fails at the sweep's first point, that is
// when r2 < 0.48 x 1000 / 0.52 Ohms. dc1 prints one convergence line a run.
std::string divider(const std::string &yield)
{
    return "Options:opt0 ASCII_Rawfile=yes\n"
           "r2v = _randvar(_uniform(500, 1500), mcindex)\nvin = 2\n"
           "V_Source:v1 in 0 Vdc=vin\nR:r1 in out R=1000\nR:r2 out 0 R=r2v\nvout = v(out)\n"
           "DC:dc1 StatusLevel=2\n"
           "SweepPlan:p1 Start=1 Stop=2 Step=0.2\n"
           "ParamSweep:s1 SweepVar=\"vin\" SweepPlan=\"p1\" SimInstanceName=\"dc1\"\n"
           "YieldSpecOld:spec1 Expr=\"vout\" SimInstanceName=\"dc1\" Min=0.48\n"
           "OldYield:y1 SimInstanceName=\"s1\" NumIters=40 Seed=11 YieldSpecName=\"spec1\" StatusLevel=1 " +
           yield + "\n";
}

struct YieldRun {
    std::map<std::string, double> result; // the yield's summary point
    std::vector<double> draws;             // r2v of each trial (SaveRandVars)
    int dc_runs = 0;                       // convergence lines printed by dc1
    std::string out;
};

// The trials that pass, by the closed form: r2 >= 0.48 x 1000 / 0.52 Ohms.
int passing_draws(const YieldRun &y)
{
    const double threshold = 0.48 * 1000 / 0.52;
    int passes = 0;
    for (double r2 : y.draws)
        passes += r2 >= threshold;
    return passes;
}

// Runs the netlist, keeping its output in `y`; the plots of its rawfile.
std::vector<TextPlot> run_plots(const std::string &netlist, YieldRun &y)
{
    NetlistRun run;
    run_netlist_text(netlist, "-N -r out.raw", run);
    y.out = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    return text_plots(run.file("out.raw"));
}

YieldRun run_yield(const std::string &yield)
{
    YieldRun y;
    for (const TextPlot &plot : run_plots(divider(yield), y)) {
        if (plot.points.size() != 1)
            continue;
        if (column_index(plot, "Yield") >= 0)
            for (size_t k = 0; k < plot.names.size(); ++k)
                y.result[plot.names[k]] = plot.points[0][k].real();
        else if (column_index(plot, "r2v") >= 0)
            y.draws.push_back(plot.points[0][column_index(plot, "r2v")].real());
    }
    for (size_t at = y.out.find("Convergence achieved"); at != std::string::npos;
         at = y.out.find("Convergence achieved", at + 1))
        ++y.dc_runs;
    return y;
}

TEST(YieldShortcutNetlists, AFailedFirstPointEndsTheSweptChildAndKeepsTheVerdict)
{
    YieldRun full = run_yield("SaveRandVars=yes");
    YieldRun cut = run_yield("UseShortcut=yes");
    ASSERT_FALSE(full.result.empty()) << full.out;
    ASSERT_FALSE(cut.result.empty()) << cut.out;
    ASSERT_EQ(full.draws.size(), 40u) << full.out;
    // The full run's verdict from the draws by the closed form.
    const int passes = passing_draws(full);
    ASSERT_GT(passes, 0);
    ASSERT_LT(passes, 40); // both kinds of trial occur
    EXPECT_EQ(full.result["Successes"], passes);
    EXPECT_EQ(full.result["Failures"], 40 - passes);
    // The same seed draws the same values: the verdicts are equal.
    EXPECT_EQ(cut.result["Successes"], full.result["Successes"]);
    EXPECT_EQ(cut.result["Failures"], full.result["Failures"]);
    EXPECT_EQ(cut.result["Yield"], full.result["Yield"]);
    // Every trial of the full run simulates dc1 once plus six sweep points; a
    // failed trial of the cut run stops after the sweep's first point.
    EXPECT_EQ(full.dc_runs, 7 * 40) << full.out;
    EXPECT_EQ(cut.dc_runs, 7 * passes + 2 * (40 - passes)) << cut.out;
}

// The package Yield over the same divider: R2v uniform on 500..1500 Ohm
// (stat{}), dc1 sweeping vin over 1, 1.2, ..., 2 itself. The yield goal out >= 0.48
// is hardest at vin = 1, the sweep's first point, so a trial fails exactly
// when R2v < 0.48 x 1000 / 0.52 Ohms and then fails there.
// With `swept_by_controller` the sweep is a ParamSweep s1 over dc1 instead,
// and the goal belongs to s1.
std::string package_divider(const std::string &yield, bool swept_by_controller = false)
{
    const std::string sweep = swept_by_controller
                                  ? "DC:dc1\nParamSweep:s1 SweepVar=\"vin\" SweepPlan=\"p1\" SimInstanceName=\"dc1\"\n"
                                    "YieldSpec:S1 Expr=\"out\" SimInstanceName=\"s1\" Min=0.48\n"
                                  : "DC:dc1 SweepVar=\"vin\" SweepPlan=\"p1\"\n"
                                    "YieldSpec:S1 Expr=\"out\" SimInstanceName=\"dc1\" Min=0.48\n";
    return "Options:opt0 ASCII_Rawfile=yes\n"
           "R2v = 1 k stat{ uniform 500 to 1500 }\nvin = 1\n"
           "V_Source:v1 in 0 Vdc=vin\nR:r1 in out R=1000\nR:r2 out 0 R=R2v\n"
           "SweepPlan:p1 Start=1 Stop=2 Step=0.2\n" +
           sweep + "Yield:Y1 NumIters=40 Seed=11 StatusLevel=1 SaveRandVars=yes " + yield + "\n";
}

YieldRun run_package_yield(const std::string &yield, bool swept_by_controller = false)
{
    YieldRun y;
    bool nominal = true;
    for (const TextPlot &plot : run_plots(package_divider(yield, swept_by_controller), y)) {
        if (plot.points.size() != 1)
            continue;
        if (plot.name.find("SUMMARY Y1") != std::string::npos)
            for (size_t k = 0; k < plot.names.size(); ++k)
                y.result[plot.names[k]] = plot.points[0][k].real();
        else if (column_index(plot, "R2v") >= 0) {
            // The first point of drawn values is the nominal's.
            if (!nominal)
                y.draws.push_back(plot.points[0][column_index(plot, "R2v")].real());
            nominal = false;
        }
    }
    return y;
}

TEST(YieldShortcutNetlists, PackageYieldEndsAFailedTrialsSweepAndKeepsItsCounts)
{
    YieldRun full = run_package_yield("");
    YieldRun cut = run_package_yield("UseShortcut=yes");
    ASSERT_EQ(full.draws.size(), 40u) << full.out;
    const int passes = passing_draws(full);
    ASSERT_GT(passes, 0);
    ASSERT_LT(passes, 40);
    EXPECT_EQ(full.result["NumPass"], passes) << full.out;
    EXPECT_EQ(full.result["NumFail"], 40 - passes);
    // The same seed draws the same values, and the verdicts are equal.
    EXPECT_EQ(cut.draws, full.draws);
    EXPECT_EQ(cut.result["NumPass"], full.result["NumPass"]) << cut.out;
    EXPECT_EQ(cut.result["NumFail"], full.result["NumFail"]);
    EXPECT_EQ(cut.result["Yield"], full.result["Yield"]);
    // Every trial of the full run simulates the six points of dc1 (240); a
    // failed trial of the cut run stops after the first.
    std::string line = "UseShortcut of `Y1': " + std::to_string(40 - passes) + " failed trials ended early, " +
                       std::to_string(6 * passes + (40 - passes)) + " analysis points simulated.";
    EXPECT_NE(cut.out.find(line), std::string::npos) << line << "\n" << cut.out;
    EXPECT_EQ(full.out.find("UseShortcut"), std::string::npos) << full.out;
}

// The same trials with the sweep in a ParamSweep child: a failed trial ends
// the controller's walk too, not only the DC run of its first point, so it
// simulates one point where a passing trial simulates six.
TEST(YieldShortcutNetlists, PackageYieldEndsAFailedTrialsParamSweep)
{
    YieldRun full = run_package_yield("", true);
    YieldRun cut = run_package_yield("UseShortcut=yes", true);
    ASSERT_EQ(full.draws.size(), 40u) << full.out;
    const int passes = passing_draws(full);
    ASSERT_GT(passes, 0);
    ASSERT_LT(passes, 40);
    EXPECT_EQ(full.result["NumPass"], passes) << full.out;
    EXPECT_EQ(cut.draws, full.draws);
    EXPECT_EQ(cut.result["NumPass"], full.result["NumPass"]) << cut.out;
    EXPECT_EQ(cut.result["NumFail"], full.result["NumFail"]);
    std::string line = "UseShortcut of `Y1': " + std::to_string(40 - passes) + " failed trials ended early, " +
                       std::to_string(6 * passes + (40 - passes)) + " analysis points simulated.";
    EXPECT_NE(cut.out.find(line), std::string::npos) << line << "\n" << cut.out;
}

// Where cutting a trial would change what the run reads or writes, the
// setting is reported and every trial runs whole, with the same counts.
TEST(YieldShortcutNetlists, PackageYieldShortcutThatCannotApplyIsReported)
{
    YieldRun full = run_package_yield("");
    struct Case {
        const char *settings;
        const char *reason;
    };
    const std::vector<Case> cases = {
        {"UseShortcut=yes SaveSpecs=yes", "SaveSpecs writes every value of the specs"},
        {"UseShortcut=yes SaveSolns=yes", "SaveSolns writes every point of the analyses"},
        {"UseShortcut=yes PPT_Mode=\"ppt\"", "post-production tuning compares the errors of whole analyses"},
    };
    for (const Case &c : cases) {
        YieldRun run = run_package_yield(c.settings);
        std::string warning = std::string("UseShortcut of `Y1' does not apply: ") + c.reason + ".";
        EXPECT_NE(run.out.find(warning), std::string::npos) << c.settings << "\n" << run.out;
        EXPECT_EQ(run.out.find("ended early"), std::string::npos) << c.settings;
        EXPECT_EQ(run.result["NumPass"], full.result["NumPass"]) << c.settings << "\n" << run.out;
        EXPECT_EQ(run.result["NumFail"], full.result["NumFail"]) << c.settings;
    }
}

} // namespace
