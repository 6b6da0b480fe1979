// Statistical values drawn from a density given as data: a named
// distribution (stat{ distcompname = ... } over a density file) and the
// cell of a descriptive table whose density follows it in the same file,
// which dep_data turns into a statistical variable. Both draw a triangle
// whose moments and tail are closed forms.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

// The triangle of the tests: zero at 800 and 1300 Ohm, its peak at 900.
// Mean (a + b + c) / 3, variance (a^2 + b^2 + c^2 - ab - ac - bc) / 18,
// fourth central moment 2.4 sigma^4 (excess kurtosis -3/5), and
// P(R >= 1000) = (b - 1000)^2 / ((b - a)(b - c)) = 0.45.
constexpr double kLow = 800, kPeak = 900, kHigh = 1300;
const double kMean = (kLow + kPeak + kHigh) / 3;
const double kVariance =
    (kLow * kLow + kPeak * kPeak + kHigh * kHigh - kLow * kPeak - kLow * kHigh - kPeak * kHigh) / 18;
const double kPassing = (kHigh - 1000) * (kHigh - 1000) / ((kHigh - kLow) * (kHigh - kPeak));

const char *const kDensityRows = "1000\n"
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
std::string divider(const std::string &definitions, const std::string &value, int trials, int seed)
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
// (the others hold the specifications' values).
Draws draws_of(const std::vector<TextPlot> &plots, const std::string &name)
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
void expect_triangle(const Draws &d, int trials)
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

TEST(NamedDistributionNetlists, DensityFileDrawsTheTriangleAndRepeatsFromItsSeed)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    folder.write("tri.pdf", std::string("BEGIN ABSOLUTE\n") + kDensityRows + "END\n");
    const int trials = 2000;
    std::string netlist = divider("tri = read_data(\"file\", \"" + folder.path + "/tri.pdf\", \"pdf\")\n"
                                  "R2v = 1 k stat{ distcompname = tri }\n",
                                  "R2v", trials, 17);
    std::string out;
    ASSERT_EQ(folder.run(netlist, &out), 0) << out;
    Draws first = draws_of(folder.plots(), "R2v");
    expect_triangle(first, trials);
    ASSERT_EQ(folder.run(netlist, &out), 0) << out;
    EXPECT_EQ(draws_of(folder.plots(), "R2v").values, first.values);
}

TEST(NamedDistributionNetlists, ANamedDistributionThatIsNoDensityIsRefusedByName)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    // The density does not fall to zero at its upper end.
    folder.write("bad.pdf", "BEGIN ABSOLUTE\n1000\n% x p\n800 0\n900 1\n1300 0.5\nEND\n");
    std::string out;
    int status = folder.run(divider("tri = read_data(\"file\", \"" + folder.path + "/bad.pdf\", \"pdf\")\n"
                                    "R2v = 1 k stat{ distcompname = tri }\n",
                                    "R2v", 10, 1),
                            &out);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("`R2v': its named distribution does not fall to zero at both ends."), std::string::npos)
        << out;
}

TEST(NamedDistributionNetlists, DescriptiveTableCellBecomesAStatisticalVariableOnce)
{
    Folder folder;
    ASSERT_FALSE(folder.path.empty());
    // Row R1's "value" column has the triangle as its density; x reads that
    // cell (row index 0) and is used twice, so it is evaluated more than once.
    folder.write("parts.dscr", std::string("BEGIN DSCRDATA\n"
                                           "% index value note\n"
                                           "R1 1000 carbon\n"
                                           "R2 2000 film\n"
                                           "END\n"
                                           "VAR INDEX = R1\n"
                                           "VAR PARNAME = value\n"
                                           "BEGIN ABSOLUTE\n") +
                                   kDensityRows + "END\n");
    const int trials = 2000;
    std::string netlist =
        divider("x = dep_data(access_all_data(\"index_lookup\", read_data(\"file\", \"" + folder.path +
                    "/parts.dscr\", \"dscr\"), 1, 0), \"value\")\n"
                    "R:r3 in 0 R=x\n",
                "x", trials, 5);
    std::string out;
    ASSERT_EQ(folder.run(netlist, &out), 0) << out;
    Draws d = draws_of(folder.plots(), "x");
    expect_triangle(d, trials);
    // The cell of the other row has no density: its value stays plain and
    // there is nothing to draw.
    std::string plain = divider("x = dep_data(access_all_data(\"index_lookup\", read_data(\"file\", \"" +
                                    folder.path + "/parts.dscr\", \"dscr\"), 1, 1), \"value\")\n",
                                "x", 10, 5);
    EXPECT_NE(folder.run(plain, &out), 0) << out;
    EXPECT_NE(out.find("Unable to locate any Optimization/Statistics variable(s)"), std::string::npos) << out;
}

} // namespace
