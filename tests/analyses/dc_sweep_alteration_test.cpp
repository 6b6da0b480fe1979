// A DC sweep alters its swept variable at every point (and again for the
// continuation's difference): what depends on the variable, directly or
// through another variable's definition, must reach the devices at every
// point, and nothing else. The divider's solutions are checked against the
// values written out by hand.
#include <cmath>
#include <string>
#include <vector>

#include "../netlists/netlist_run.h"

namespace {

std::vector<TextPlot> sweep_plots(const std::string &netlist, NetlistRun &run)
{
    run_netlist_text("Options:opt0 ASCII_Rawfile=yes\n" + netlist, "-N -r out.raw", run);
    EXPECT_EQ(run.status, 0) << run.out;
    return text_plots(run.file("out.raw"));
}

// y = k x + 1 feeds the source and R2 = 1 kOhm (1 + x) reads x itself, so
// that one alteration of x marks two parameters, one through y. Over
// R1 = 1 kOhm, out = y R2 / (R1 + R2) = (k x + 1)(1 + x)/(2 + x):
//   k = 1: x = 0, 1, 2 give 1/2, 2*2/3 = 4/3, 3*3/4 = 9/4;
//   k = 2: x = 0, 1, 2 give 1/2, 3*2/3 = 2, 5*3/4 = 15/4.
// The outer sweep alters k, a variable of y's definition, between the inner
// sweeps.
TEST(DcSweepAlteration, DependantsThroughADefinitionFollowEveryPoint)
{
    const std::string netlist = "k = 1\nx = 0\ny = k*x + 1\n"
                                "V_Source:v1 in 0 Vdc=y\nR:r1 in out R=1000\nR:r2 out 0 R=1000 + 1000*x\n"
                                "SweepPlan:px Start=0 Stop=2 Step=1\nSweepPlan:pk Start=1 Stop=2 Step=1\n"
                                "DC:dc1 SweepVar=\"x\" SweepPlan=\"px\"\n"
                                "ParamSweep:s1 SweepVar=\"k\" SweepPlan=\"pk\" SimInstanceName=\"dc1\"\n";
    NetlistRun run;
    std::vector<TextPlot> plots = sweep_plots(netlist, run);
    const double expected[2][3] = {{0.5, 4.0 / 3.0, 2.25}, {0.5, 2.0, 3.75}};
    std::vector<const TextPlot *> dc;
    for (const TextPlot &plot : plots)
        if (plot.points.size() == 3)
            dc.push_back(&plot);
    ASSERT_EQ(dc.size(), 2u) << run.out;
    for (size_t k = 0; k < 2; ++k)
        for (size_t x = 0; x < 3; ++x) {
            SCOPED_TRACE("k = " + std::to_string(k + 1) + ", x = " + std::to_string(x));
            EXPECT_NEAR(value_at(*dc[k], "out", x).real(), expected[k][x], 1e-12);
            EXPECT_NEAR(value_at(*dc[k], "in", x).real(), (k + 1.0) * x + 1.0, 1e-12);
        }
}

// The DC state variable is 1 while a point is solved. A source that reads
// it, Vdc = x + _dc_state, gives out = (x + 1)/2 over the two equal
// resistors at every point; one that does not read it gives x/2.
TEST(DcSweepAlteration, TheDcStateHoldsWhileEveryPointIsSolved)
{
    struct Case {
        const char *source;
        double offset;
    } cases[] = {{"x + _dc_state", 1.0}, {"x", 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        const std::string netlist = std::string("x = 0\nV_Source:v1 in 0 Vdc=") + c.source +
                                    "\nR:r1 in out R=1000\nR:r2 out 0 R=1000\n"
                                    "SweepPlan:px Start=0 Stop=3 Step=1\nDC:dc1 SweepVar=\"x\" SweepPlan=\"px\"\n";
        NetlistRun run;
        std::vector<TextPlot> plots = sweep_plots(netlist, run);
        ASSERT_FALSE(plots.empty()) << run.out;
        ASSERT_EQ(plots[0].points.size(), 4u) << run.out;
        for (size_t x = 0; x < 4; ++x)
            EXPECT_NEAR(value_at(plots[0], "out", x).real(), (x + c.offset) / 2.0, 1e-12) << x;
    }
}

// The AC state variable is 1 while an AC point is solved and 0 outside the
// analysis; the divider gives out = Vac / 2 at every frequency.
// Vac = 1 + _ac_state gives out = (1 + 1)/2 = 1 at each of the four points,
// and a DC analysis after the AC one, Vdc = 1 + _ac_state, finds the state 0
// again: out = 1/2. With Vac = 1 and Vdc = 1 nothing reads the state, which
// the sweep may then hold between points: out = 1/2 throughout.
TEST(AcAnalysisState, HoldsWhileEveryPointIsSolvedAndIsClearedAfter)
{
    struct Case {
        const char *vac;
        const char *vdc;
        double out;
    } cases[] = {{"1 + _ac_state", "1 + _ac_state", 1.0}, {"1", "1", 0.5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.vac);
        const std::string netlist = std::string("V_Source:v1 in 0 Vac=") + c.vac +
                                    " Vdc=" + c.vdc + "\nR:r1 in out R=1000\nR:r2 out 0 R=1000\n"
                                    "SweepPlan:pf Start=1e3 Stop=4e3 Step=1e3\n"
                                    "AC:ac1 SweepVar=\"freq\" SweepPlan=\"pf\"\nDC:dc1\n";
        NetlistRun run;
        std::vector<TextPlot> plots = sweep_plots(netlist, run);
        const TextPlot *ac = nullptr;
        const TextPlot *dc = nullptr;
        for (const TextPlot &plot : plots)
            (plot.points.size() == 4 ? ac : dc) = &plot;
        ASSERT_TRUE(ac && dc) << run.out;
        for (size_t f = 0; f < 4; ++f) {
            EXPECT_NEAR(value_at(*ac, "out", f).real(), c.out, 1e-12) << f;
            EXPECT_NEAR(value_at(*ac, "out", f).imag(), 0.0, 1e-12) << f;
        }
        EXPECT_NEAR(value_at(*dc, "out", 0).real(), 0.5, 1e-12);
    }
}

} // namespace
