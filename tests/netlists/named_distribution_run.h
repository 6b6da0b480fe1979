// A yield divider whose lower resistor draws from the triangle 800 / 900 /
// 1300 Ohm, and the checks of its draws against the triangle's closed forms.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace named_distribution {

// The triangle of the tests: zero at 800 and 1300 Ohm, its peak at 900.
// Mean (a + b + c) / 3, variance (a^2 + b^2 + c^2 - ab - ac - bc) / 18,
// fourth central moment 2.4 sigma^4 (excess kurtosis -3/5), and
// P(R >= 1000) = (b - 1000)^2 / ((b - a)(b - c)) = 0.45.
inline constexpr double kLow = 800, kPeak = 900, kHigh = 1300;
inline const double kMean = (kLow + kPeak + kHigh) / 3;
inline const double kVariance =
    (kLow * kLow + kPeak * kPeak + kHigh * kHigh - kLow * kPeak - kLow * kHigh - kPeak * kHigh) / 18;
inline const double kPassing = (kHigh - 1000) * (kHigh - 1000) / ((kHigh - kLow) * (kHigh - kPeak));

inline const char *const kDensityRows = "1000\n"
                                        "% x p\n"
                                        "800 0\n"
                                        "900 1\n"
                                        "1300 0\n";

struct Folder {
    std::string path = make_scratch_dir("named_dist_");
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    void write(const std::string &name, const std::string &text) const { std::ofstream(path + "/" + name) << text; }
    // Runs the netlist, standard error with standard output.
    int run(const std::string &netlist, std::string *out) const
    {
        write("run.net", netlist);
        std::string command = "cd '" + path + "' && '" + ZV_PROGRAM_PATH +
                              "' -N -r out.raw run.net > out.txt 2>&1 < /dev/null";
        int raw = std::system(command.c_str());
        *out = slurp(path + "/out.txt");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::vector<TextPlot> plots() const { return text_plots(slurp(path + "/out.raw")); }
};

// The yield divider over `value`, its SaveRandVars points and summary.
inline std::string divider(const std::string &definitions, const std::string &value, int trials, int seed)
{
    return "Options:opt0 ASCII_Rawfile=yes\n" + definitions +
           "V_Source:v1 in 0 Vdc=1\n"
           "R:r1 in out R=1k\n"
           "R:r2 out 0 R=" +
           value +
           "\n"
           "DC:dc1\n"
           "YieldSpec:S1 Expr=\"out\" SimInstanceName=\"dc1\" Min=0.5\n"
           "Yield:Y1 NumIters=" +
           std::to_string(trials) + " Seed=" + std::to_string(seed) + " SaveRandVars=1\n";
}

struct Draws {
    std::vector<double> values; // one per trial, the nominal left out
    double yield = -1;
    double pass = -1;
};

// The drawn values of the one statistical variable `name`: every Yield
// point of drawn values must hold the trial index and that variable alone
// (the others hold the yield goals' values).
inline Draws draws_of(const std::vector<TextPlot> &plots, const std::string &name)
{
    Draws d;
    bool nominal = true;
    for (const TextPlot &plot : plots) {
        if (plot.name.find("YIELD Y1") != std::string::npos &&
            std::find(plot.names.begin(), plot.names.end(), name) != plot.names.end()) {
            EXPECT_EQ(plot.names, (std::vector<std::string>{"mcTrial", name})) << plot.name;
            if (plot.points.size() == 1 && !nominal)
                d.values.push_back(plot.points[0][1].real());
            nominal = false;
        }
        if (plot.name.find("SUMMARY Y1") != std::string::npos && plot.points.size() == 1)
            for (size_t i = 0; i < plot.names.size(); ++i) {
                if (plot.names[i] == "Yield")
                    d.yield = plot.points[0][i].real();
                if (plot.names[i] == "NumPass")
                    d.pass = plot.points[0][i].real();
            }
    }
    return d;
}

// The sample follows the triangle: every value inside it, the mean and the
// variance within four standard errors of the closed forms, the passing
// share within four binomial deviations of 0.45, and the passing count the
// values at or above 1 k.
inline void expect_triangle(const Draws &d, int trials)
{
    ASSERT_EQ(d.values.size(), (size_t)trials);
    double sum = 0;
    int passing = 0;
    for (double v : d.values) {
        EXPECT_GE(v, kLow);
        EXPECT_LE(v, kHigh);
        sum += v;
        passing += v >= 1000;
    }
    double mean = sum / trials, squares = 0;
    for (double v : d.values)
        squares += (v - mean) * (v - mean);
    double variance = squares / (trials - 1);
    EXPECT_NEAR(mean, kMean, 4 * std::sqrt(kVariance / trials));
    EXPECT_NEAR(variance, kVariance, 4 * kVariance * std::sqrt(1.4 / trials));
    EXPECT_EQ(passing, d.pass);
    EXPECT_NEAR(d.yield / 100, kPassing, 4 * std::sqrt(kPassing * (1 - kPassing) / trials));
}

} // namespace named_distribution
