// The Monte Carlo and yield controllers end to end: each trial's random
// values and child solutions against the divider's closed form, the seed, and
// the statistics of many trials against the distributions they draw from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// The trials of a run: the random value of each ("MC" plots) and the divider
// output its DC child wrote ("DC" plots), in trial order.
struct Trials {
    std::vector<double> random, out, index;
    std::string output;
};

Trials run_trials(const char *netlist, const char *variable = "r2v")
{
    Trials t;
    std::vector<TextPlot> plots = run_plots(netlist, &t.output);
    for (const TextPlot &plot : plots) {
        if (plot.points.size() != 1)
            continue;
        std::string name = plot.name.substr(plot.name.find_first_not_of(' '));
        if (name.rfind("MC ", 0) == 0 && column_index(plot, variable) >= 0) {
            t.random.push_back(plot.points[0][column_index(plot, variable)].real());
            t.index.push_back(plot.sweep.at("mcindex"));
        } else if (name.rfind("DC ", 0) == 0 && column_index(plot, "out") >= 0) {
            t.out.push_back(plot.points[0][column_index(plot, "out")].real());
        }
    }
    return t;
}

std::string trimmed(const std::string &name) { return name.substr(name.find_first_not_of(' ')); }

double divider(double r2) { return r2 / (1000.0 + r2); }

// Simpson's rule over [a, b] in n (even) steps.
double integrate(const std::function<double(double)> &f, double a, double b, int n = 2000)
{
    double h = (b - a) / n, sum = f(a) + f(b);
    for (int i = 1; i < n; ++i)
        sum += (i % 2 ? 4 : 2) * f(a + i * h);
    return sum * h / 3;
}

struct Moments {
    double mean, variance, fourth; // the mean, the variance and the fourth central moment
};

Moments moments_of(const std::function<double(double)> &density, const std::function<double(double)> &g, double a,
                   double b)
{
    double mean = integrate([&](double x) { return density(x) * g(x); }, a, b);
    double variance = integrate([&](double x) { return density(x) * std::pow(g(x) - mean, 2); }, a, b);
    double fourth = integrate([&](double x) { return density(x) * std::pow(g(x) - mean, 4); }, a, b);
    return {mean, variance, fourth};
}

// The sample mean and variance of n draws lie within four standard errors
// of the distribution's: for the mean sqrt(variance / n), for the variance
// sqrt((fourth - variance^2) / n). A correct program fails this about once in
// 16000 runs of a new seed; the seeds here are fixed.
void expect_sample_of(const std::vector<double> &sample, const Moments &m, const std::string &what)
{
    double n = static_cast<double>(sample.size());
    double mean = 0, variance = 0;
    for (double x : sample)
        mean += x / n;
    for (double x : sample)
        variance += (x - mean) * (x - mean) / (n - 1);
    EXPECT_NEAR(mean, m.mean, 4 * std::sqrt(m.variance / n)) << what;
    EXPECT_NEAR(variance, m.variance, 4 * std::sqrt((m.fourth - m.variance * m.variance) / n)) << what;
}

TEST(OldMonteCarloNetlists, UniformResistorTrialsFollowTheSeedAndTheClosedForm)
{
    Trials t = run_trials("oldmc_uniform_divider.net");
    ASSERT_EQ(t.random.size(), 400u) << t.output;
    ASSERT_EQ(t.out.size(), 401u) << t.output; // the trials and the DC after them
    // Seed 11 seeds the stream as srand48(11) does: trial k draws the k-th number.
    srand48(11);
    for (size_t k = 0; k < t.random.size(); ++k) {
        EXPECT_EQ(t.index[k], k + 1.0);
        EXPECT_NEAR(t.random[k], 500 + 1000 * drand48(), 1e-9) << k;
        EXPECT_NEAR(t.out[k], divider(t.random[k]), 1e-12) << k;
    }
    // After the trials the resistor is back at its nominal value, the median.
    EXPECT_NEAR(t.out.back(), 0.5, 1e-12);
    auto uniform = [](double) { return 1.0 / 1000; };
    expect_sample_of(t.random, moments_of(uniform, [](double r) { return r; }, 500, 1500), "resistance");
    std::vector<double> outputs(t.out.begin(), t.out.end() - 1);
    Moments out = moments_of(uniform, divider, 500, 1500);
    // E[r / (1000 + r)] over U(500, 1500) = 1 - ln(5/3).
    EXPECT_NEAR(out.mean, 1 - std::log(5.0 / 3), 1e-12);
    expect_sample_of(outputs, out, "output");
}

TEST(OldMonteCarloNetlists, GaussianResistorOverTheIndexMatchesTheTruncatedNormal)
{
    Trials t = run_trials("oldmc_gauss_divider.net");
    ASSERT_EQ(t.random.size(), 400u) << t.output;
    ASSERT_EQ(t.out.size(), 400u) << t.output;
    for (size_t k = 0; k < t.random.size(); ++k) {
        EXPECT_NEAR(t.out[k], divider(t.random[k]), 1e-12) << k;
        EXPECT_LE(std::fabs(t.random[k] - 1000), 300 + 1e-9) << k;
    }
    // The normal of mean 1000 and deviation 100 cut at three deviations.
    double mass = std::erf(3 / std::sqrt(2.0));
    auto density = [mass](double r) {
        double z = (r - 1000) / 100;
        return std::exp(-z * z / 2) / (100 * std::sqrt(2 * M_PI)) / mass;
    };
    Moments r = moments_of(density, [](double x) { return x; }, 700, 1300);
    double phi3 = std::exp(-4.5) / std::sqrt(2 * M_PI);
    EXPECT_NEAR(r.variance, 1e4 * (1 - 6 * phi3 / mass), 1e-6);
    expect_sample_of(t.random, r, "resistance");
    expect_sample_of(t.out, moments_of(density, divider, 700, 1300), "output");
}

// The yield result point of a run: its values by name.
std::map<std::string, double> yield_result(const std::vector<TextPlot> &plots)
{
    std::map<std::string, double> result;
    for (const TextPlot &plot : plots)
        if (column_index(plot, "Yield") >= 0 && plot.points.size() == 1)
            for (size_t k = 0; k < plot.names.size(); ++k)
                result[plot.names[k]] = plot.points[0][k].real();
    return result;
}

// The mass of the beta distribution of S passes and F failures (a uniform
// prior) within d of S / (S + F), by Simpson's rule over its log-density.
double beta_confidence(double s, double f, double d)
{
    double p = s / (s + f);
    double lo = std::max(0.0, p - d), hi = std::min(1.0, p + d);
    double log_b = std::lgamma(s + 1) + std::lgamma(f + 1) - std::lgamma(s + f + 2);
    return integrate([&](double x) { return x <= 0 || x >= 1 ? 0.0 : std::exp(s * std::log(x) + f * std::log1p(-x) - log_b); },
                     lo, hi, 20000);
}

// P(r2 >= 923.08) for the normal of mean 1000 and deviation 100 cut at 3 deviations.
double pass_probability()
{
    double threshold = 0.48 * 1000 / 0.52;
    auto cdf = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    return (cdf(3) - cdf((threshold - 1000) / 100)) / (cdf(3) - cdf(-3));
}

TEST(OldYieldNetlists, FixedCountYieldCountsTheTrialsThatMeetTheGoal)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("oldmc_yield_divider.net", &output);
    std::map<std::string, double> y = yield_result(plots);
    ASSERT_FALSE(y.empty()) << output;
    EXPECT_EQ(y["Iterations"], 400);
    EXPECT_EQ(y["Successes"] + y["Failures"], 400);
    EXPECT_NEAR(y["Yield"], 100 * y["Successes"] / 400, 1e-12);
    // Each trial passes exactly when its drawn resistance meets the goal.
    int passes = 0, trials = 0;
    for (const TextPlot &plot : plots)
        if (column_index(plot, "r2v") >= 0 && plot.points.size() == 1) {
            ++trials;
            passes += divider(plot.points[0][column_index(plot, "r2v")].real()) >= 0.48;
        }
    EXPECT_EQ(trials, 400);
    EXPECT_EQ(passes, y["Successes"]);
    // Within four binomial deviations of the truncated normal's probability.
    double p = pass_probability();
    EXPECT_NEAR(p, 0.7798, 1e-3);
    EXPECT_NEAR(y["Yield"] / 100, p, 4 * std::sqrt(p * (1 - p) / 400));
    // A fixed count reports the half-width of the default 90 % level.
    EXPECT_EQ(y["ConfidenceLevel"], 90);
    EXPECT_NEAR(beta_confidence(y["Successes"], y["Failures"], y["ConfidenceDelta"] / 100), 0.90, 1e-6);
    EXPECT_NE(output.find("Yield = "), std::string::npos) << output;
    // Without SaveSolns the children write no solutions.
    EXPECT_EQ(plot_containing(plots, "DC "), nullptr);
}

TEST(OldYieldNetlists, ConfidenceDrivenYieldStopsAtItsEstimate)
{
    std::string output;
    std::map<std::string, double> y = yield_result(run_plots("oldmc_yield_confidence.net", &output));
    ASSERT_FALSE(y.empty()) << output;
    double n = y["Iterations"];
    EXPECT_EQ(y["Successes"] + y["Failures"], n);
    EXPECT_EQ(y["ConfidenceDelta"], 5);
    // Level 90 % and half-width 5 % take about z^2 p (1 - p) / d^2 trials
    // (z = 1.645): some 190 for a yield near 78 %, far below the 1000 allowed.
    EXPECT_GT(n, 120);
    EXPECT_LT(n, 260);
    EXPECT_NEAR(beta_confidence(y["Successes"], y["Failures"], 0.05), y["ConfidenceLevel"] / 100, 1e-6);
    EXPECT_GE(y["ConfidenceLevel"], 89.0);
    EXPECT_LE(y["ConfidenceLevel"], 91.5);
    double p = pass_probability();
    EXPECT_NEAR(y["Yield"] / 100, p, 4 * std::sqrt(p * (1 - p) / n));
}

// Extending a previous result: the trials run from 16 to 100 and the counts
// include the previous 10 passes and 5 failures.
TEST(OldYieldNetlists, ExtendingAPreviousResultCountsItsTrials)
{
    NetlistRun run;
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\nr2v = _randvar(_gaussian(1000, 100), mcindex)\n"
                     "V_Source:v1 in 0 Vdc=1\nR:r1 in out R=1000\nR:r2 out 0 R=r2v\nvout = v(out)\nDC:dc1\n"
                     "YieldSpecOld:spec1 Expr=\"vout\" SimInstanceName=\"dc1\" Min=0.48\n"
                     "OldYield:y1 NumIters=100 ExtendPrevResult=yes NumPrevSuccesses=10 NumPrevFailures=5 "
                     "SaveRandVars=yes\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    std::map<std::string, double> y = yield_result(plots);
    ASSERT_FALSE(y.empty()) << run.out;
    EXPECT_EQ(y["Iterations"], 100);
    int passes = 0;
    std::vector<double> indices;
    for (const TextPlot &plot : plots)
        if (column_index(plot, "r2v") >= 0 && plot.points.size() == 1) {
            indices.push_back(plot.sweep.at("mcindex"));
            passes += divider(plot.points[0][column_index(plot, "r2v")].real()) >= 0.48;
        }
    ASSERT_EQ(indices.size(), 85u);
    EXPECT_EQ(indices.front(), 16);
    EXPECT_EQ(indices.back(), 100);
    EXPECT_EQ(y["Successes"], 10 + passes);
    EXPECT_EQ(y["Failures"], 5 + 85 - passes);
}

const char *const kGaussianYieldCircuit =
    "Options:opt0 ASCII_Rawfile=yes\nr2v = _randvar(_gaussian(1000, 100), mcindex)\nV_Source:v1 in 0 Vdc=1\n"
    "R:r1 in out R=1000\nR:r2 out 0 R=r2v\nvout = v(out)\nDC:dc1\n"
    "YieldSpecOld:spec1 Expr=\"vout\" SimInstanceName=\"dc1\" Min=0.48\n";

std::map<std::string, double> yield_of(const std::string &controller, std::string *output)
{
    NetlistRun run;
    run_netlist_text(kGaussianYieldCircuit + controller + "\n", "-N -r out.raw", run);
    *output = run.out;
    return yield_result(text_plots(run.file("out.raw")));
}

// A shortcut ends a failed trial at its first failing point; with the same
// seed the trials, and so the counts, are those of the run without it.
TEST(OldYieldNetlists, ShortcutKeepsTheCountsOfTheSameTrials)
{
    std::string output;
    std::map<std::string, double> plain = yield_of("OldYield:y1 NumIters=50 Seed=3", &output);
    ASSERT_FALSE(plain.empty()) << output;
    std::map<std::string, double> shortcut = yield_of("OldYield:y1 NumIters=50 Seed=3 UseShortcut=yes", &output);
    ASSERT_FALSE(shortcut.empty()) << output;
    EXPECT_EQ(shortcut["Successes"], plain["Successes"]);
    EXPECT_EQ(shortcut["Failures"], plain["Failures"]);
    EXPECT_GT(plain["Failures"], 0);
    EXPECT_GT(plain["Successes"], 0);
}

// A Monte Carlo controller run by another one is refused, naming both.
TEST(OldMonteCarloNetlists, NestedMonteCarloIsRefused)
{
    std::string output;
    yield_of("OldMonteCarlo:outer SimInstanceName=\"mc2\" NumIters=2\n"
             "OldMonteCarlo:mc2 SimInstanceName=\"dc1\" NumIters=2",
             &output);
    EXPECT_NE(output.find("    Monte Carlo analysis `mc2' is called by Monte Carlo analysis `outer'.\n        This is "
                          "not allowed."),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Simulation finished with errors."), std::string::npos) << output;
}

// NumIters is sweepable: an outer sweep over 1, 2 and 3 trials runs six
// trials, numbered from 1 again in each run.
TEST(OldMonteCarloNetlists, AnOuterSweepChangesTheTrialCount)
{
    std::string output;
    std::vector<TextPlot> plots = run_plots("oldmc_swept_iterations.net", &output);
    std::vector<double> indices;
    for (const TextPlot &plot : plots)
        if (trimmed(plot.name).rfind("DC ", 0) == 0 && plot.name.find("mcindex=") != std::string::npos)
            indices.push_back(std::stod(plot.name.substr(plot.name.find("mcindex=") + 8)));
    EXPECT_EQ(indices, (std::vector<double>{1, 1, 2, 1, 2, 3})) << output;
}

// The help lists each kind's whole parameter table.
TEST(OldMonteCarloNetlists, HelpListsTheParameterTables)
{
    const struct {
        const char *kind;
        int rows;
        const char *row;
    } kinds[] = {
        {"OldMonteCarlo", 12, "SaveRandVars     s---b Send random variables to rawfile."},
        {"OldYield", 22, "ConfidenceDelta  smo-r Half the width of desired confidence interval (in percent)."},
        {"DOE", 21, "FactorDeltaAbsolute[] smo-r Delta value for factor (repeatable)."},
    };
    for (const auto &k : kinds) {
        NetlistRun run;
        run_netlist_text("", (std::string("-h ") + k.kind).c_str(), run);
        EXPECT_EQ(rows_after(run.out, "Parameters:"), k.rows) << k.kind << "\n" << run.out;
        EXPECT_NE(run.out.find(k.row), std::string::npos) << k.kind << "\n" << run.out;
    }
}

// The checks of a yield's parameters refuse the netlist naming the component.
TEST(OldYieldNetlists, CreationChecks)
{
    const std::string circuit = "r2v = randvar _uniform(500, 1500)\nV_Source:v1 in 0 Vdc=1\nR:r1 in out R=1000\n"
                                "R:r2 out 0 R=r2v\nvout = v(out)\nDC:dc1\n"
                                "YieldSpecOld:spec1 Expr=\"vout\" SimInstanceName=\"dc1\" Min=0.48\n";
    const struct {
        const char *parameters;
        const char *message;
    } cases[] = {
        {"NumIters=10 ConfidenceLevel=90 ConfidenceDelta=5",
         "`y1':  At most, two of `NumIters', `ConfidenceLevel',\n        and `ConfidenceDelta' may be specified."},
        {"UseShortcut=yes SaveSolns=yes", "`y1':  If `UseShortcut' is yes, then `SaveSolns' must be no."},
        {"NumIters=12 ExtendPrevResult=yes NumPrevSuccesses=10",
         "`y1':  Both `NumPrevSuccesses' and `NumPrevFailures' must be specified\n        when `ExtendPrevResult' is yes."},
        {"NumIters=12 ExtendPrevResult=yes NumPrevSuccesses=10 NumPrevFailures=5",
         "`y1':  `NumPrevSuccesses' plus `NumPrevFailures' equals or exceeds `NumIters'."},
        {"NumIters=100 ExtendPrevResult=yes NumPrevSuccesses=10 NumPrevFailures=5 PrevSeed1=3",
         "`y1':  None or all of `PrevSeed1', `PrevSeed2', and `PrevSeed3'\n        must be specified when "
         "`ExtendPrevResult' is yes."},
        {"ConfidenceLevel=120", "`y1':  `ConfidenceLevel' must be between 0.0 and 100.0 inclusive."},
        {"NumIters=0", "`y1':  Value of `NumIters' should be positive."},
    };
    for (const auto &c : cases)
        expect_text_refused(circuit + "OldYield:y1 " + c.parameters + "\n", c.message, c.parameters);
}

// The draws of a trial go to the random variables in the order of the
// devices that use them, whatever the memory layout: twenty variables, each
// uniform on [10k, 10k + 1) so that a value's fractional part is its draw,
// in a chain of resistors listed first to last or last to first, under file
// names of several lengths (the length alone moved the draws between the
// variables when they were taken in the order of their addresses). The k-th
// device's variable draws the same number in every run and trial.
TEST(OldMonteCarloNetlists, DrawsGoToTheVariablesInTheOrderOfTheirDevices)
{
    const int count = 20, trials = 3;
    auto netlist = [&](bool reversed) {
        std::string text = "Options:opt0 ASCII_Rawfile=yes\n";
        for (int k = 0; k < count; ++k)
            text += "r" + std::to_string(k) + "v = randvar _uniform(" + std::to_string(10 * k) + ", " +
                    std::to_string(10 * k + 1) + ")\n";
        text += "V_Source:v1 n0 0 Vdc=1\nR:rl n" + std::to_string(count) + " 0 R=1000\n";
        for (int i = 0; i < count; ++i) {
            int k = reversed ? count - 1 - i : i;
            text += "R:r" + std::to_string(k) + " n" + std::to_string(k) + " n" + std::to_string(k + 1) +
                    " R=1000+r" + std::to_string(k) + "v\n";
        }
        return text + "DC:dc1\nOldMonteCarlo:mc1 SimInstanceName=\"dc1\" NumIters=" + std::to_string(trials) +
               " Seed=11 SaveRandVars=yes\n";
    };
    // Each trial's draws in the order of the devices.
    auto draws = [&](const std::string &name, bool reversed) {
        std::string folder = make_scratch_dir("mc_order_");
        std::ofstream(folder + "/" + name) << netlist(reversed);
        NetlistRun run;
        run_netlist(name.c_str(), "-N -r out.raw", run, folder, true);
        std::system(("rm -rf '" + folder + "'").c_str());
        EXPECT_EQ(run.status, 0) << run.out;
        std::vector<std::vector<double>> result;
        for (const TextPlot &plot : text_plots(run.file("out.raw"))) {
            if (trimmed(plot.name).rfind("MC ", 0) != 0 || plot.points.size() != 1)
                continue;
            std::vector<double> trial;
            for (int i = 0; i < count; ++i) {
                int k = reversed ? count - 1 - i : i;
                int column = column_index(plot, "r" + std::to_string(k) + "v");
                EXPECT_GE(column, 0) << name;
                double value = column >= 0 ? plot.points[0][(size_t)column].real() : -1;
                EXPECT_GE(value, 10 * k) << name;
                EXPECT_LT(value, 10 * k + 1) << name;
                trial.push_back(value - 10 * k);
            }
            result.push_back(trial);
        }
        return result;
    };
    std::vector<std::vector<double>> first = draws("m.net", false);
    ASSERT_EQ(first.size(), (size_t)trials);
    const struct {
        const char *name;
        bool reversed;
    } runs[] = {{"mc.net", false}, {"mc20.net", false}, {"mc20000.net", false},
                {"a_much_longer_netlist_file_name.net", true}, {"mc2.net", true}};
    for (const auto &r : runs) {
        std::vector<std::vector<double>> other = draws(r.name, r.reversed);
        ASSERT_EQ(other.size(), (size_t)trials) << r.name;
        for (int t = 0; t < trials; ++t)
            for (int i = 0; i < count; ++i)
                EXPECT_NEAR(other[(size_t)t][(size_t)i], first[(size_t)t][(size_t)i], 1e-9)
                    << r.name << ", trial " << t + 1 << ", device " << i + 1;
    }
}

TEST(OldMonteCarloNetlists, RequiresActiveRandomVariables)
{
    expect_run({"oldmc_no_randvars.net",
                1,
                {"    There are no active random variables in the circuit.\n    OldMonteCarlo `mc1' requires active "
                 "random variables."},
                {}});
}

} // namespace
