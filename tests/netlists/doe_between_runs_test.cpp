// Changes to a design of experiments between its runs: an outer sweep of a
// factor's nominal value or range is taken by the next run of the design, and
// a change naming no factor is refused naming the parameter.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

std::string trimmed(const std::string &name) { return name.substr(name.find_first_not_of(' ')); }

// The divider ra over rb = 1 kOhm, ra the one factor of a sensitivity-free
// 2^2 design with rb (10 %), swept from outside by `sweep`.
std::string divider(const std::string &sweep_var, const std::string &plan)
{
    return "Options:opt0 ASCII_Rawfile=yes\nra = 1000\nrb = 1000\nV_Source:v1 in 0 Vdc=1\n"
           "R:r1 in out R=ra\nR:r2 out 0 R=rb\nDC:dc1\n"
           "DOE:doe1 SimInstanceName=\"dc1\" Type=2 Mode=1 FactorName[1]=\"ra\" FactorDeltaAbsolute[1]=200 "
           "FactorName[2]=\"rb\" FactorTol[2]=10\n"
           "SweepPlan:p1 " +
           plan + "\nParamSweep:s1 SweepVar=\"" + sweep_var + "\" SweepPlan=\"p1\" SimInstanceName=\"doe1\"\nDC:dc2\n";
}

struct Runs {
    std::vector<std::map<std::string, double>> factors; // each run's DOEFactors point
    std::vector<double> out;                            // each DC solution, in order
    std::string output;
    int status = -1;
};

Runs run_design(const std::string &netlist)
{
    Runs r;
    NetlistRun run;
    run_netlist_text(netlist, "-N -r out.raw", run);
    r.output = run.out;
    r.status = run.status;
    for (const TextPlot &plot : text_plots(run.file("out.raw"))) {
        if (plot.points.size() != 1)
            continue;
        std::string name = trimmed(plot.name);
        std::map<std::string, double> values;
        for (size_t k = 0; k < plot.names.size(); ++k)
            values[plot.names[k]] = plot.points[0][k].real();
        if (name.rfind("DOEFactors ", 0) == 0)
            r.factors.push_back(values);
        else if (name.rfind("DC ", 0) == 0 && values.count("out"))
            r.out.push_back(values["out"]);
    }
    return r;
}

// Each outer point runs the four corners of ra = nominal +- delta and rb =
// 1000 +- 10 %, A alternating fastest; the DC after the sweep sees both
// resistors at 1 kOhm again.
void expect_corners(const Runs &r, const std::vector<double> &nominals, const std::vector<double> &deltas)
{
    const double coded[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    ASSERT_EQ(r.factors.size(), 4 * nominals.size()) << r.output;
    ASSERT_EQ(r.out.size(), 4 * nominals.size() + 1) << r.output;
    for (size_t outer = 0; outer < nominals.size(); ++outer)
        for (int run = 0; run < 4; ++run) {
            size_t k = 4 * outer + run;
            double ra = nominals[outer] + deltas[outer] * coded[run][0], rb = 1000 + 100 * coded[run][1];
            EXPECT_NEAR(r.factors[k].at("ra"), ra, 1e-9) << k;
            EXPECT_NEAR(r.factors[k].at("rb"), rb, 1e-9) << k;
            EXPECT_NEAR(r.out[k], rb / (ra + rb), 1e-12) << k;
        }
    EXPECT_NEAR(r.out.back(), 0.5, 1e-12);
}

TEST(DoeBetweenRunsNetlists, AnOuterSweepOfTheNominalMovesEveryRun)
{
    Runs r = run_design(divider("doe1.FactorValue[1]", "Start=600 Stop=1400 Step=400"));
    EXPECT_EQ(r.status, 0) << r.output;
    expect_corners(r, {600, 1000, 1400}, {200, 200, 200});
}

TEST(DoeBetweenRunsNetlists, AnOuterSweepOfTheRangeWidensEveryRun)
{
    Runs r = run_design(divider("doe1.FactorDeltaAbsolute[1]", "Start=100 Stop=300 Step=200"));
    EXPECT_EQ(r.status, 0) << r.output;
    expect_corners(r, {1000, 1000}, {100, 300});
}

// A percentage given where an absolute range was: ra moves 5 % of 1 kOhm.
TEST(DoeBetweenRunsNetlists, APercentageReplacesTheAbsoluteRange)
{
    Runs r = run_design(divider("doe1.FactorTol[1]", "Start=5 Stop=5 Step=1"));
    EXPECT_EQ(r.status, 0) << r.output;
    expect_corners(r, {1000}, {50});
}

TEST(DoeBetweenRunsNetlists, ChangesNamingNoFactorOrAZeroRangeAreRefused)
{
    const struct {
        const char *sweep_var, *plan, *message;
    } cases[] = {
        {"doe1.FactorValue[3]", "Start=1 Stop=2 Step=1", "Cannot modify `FactorValue[3]'.\n        Factor number 3 not found."},
        {"doe1.FactorDeltaAbsolute[1]", "Start=0 Stop=100 Step=100",
         "Value of `FactorDeltaAbsolute[1]' should be nonzero."},
    };
    for (const auto &c : cases) {
        Runs r = run_design(divider(c.sweep_var, c.plan));
        EXPECT_NE(r.status, 0) << c.sweep_var << "\n" << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << c.sweep_var << "\n" << r.output;
    }
}

} // namespace
