// Whole runs of the voltage-controlled switch: its conductance law in DC,
// transient and harmonic balance, its small-signal stamps and its messages,
// against the law worked out in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

// The law for V1 < V2: 1/R1 below V1, 1/R2 above V2, in between
// ln R = ln R1 + w ln(R2/R1) with w = 2 r^2 up to r = 1/2 and
// 1 - 2 (r - 1)^2 after it, r = (vc - V1)/(V2 - V1).
double law(double vc, double V1 = 1, double V2 = 2, double R1 = 10, double R2 = 1000)
{
    if (vc < V1)
        return 1 / R1;
    if (vc > V2)
        return 1 / R2;
    const double r = (vc - V1) / (V2 - V1), w = r < 0.5 ? 2 * r * r : 1 - 2 * (r - 1) * (r - 1);
    return 1 / (R1 * std::pow(R2 / R1, w));
}

} // namespace

// Below V1, at a quarter (R = R1 (R2/R1)^(1/8)), half (sqrt(R1 R2)) and
// three quarters of the way, and beyond V2; the pair given reversed holds the
// same law, and so does a SwitchV_Model instance taking its card's values;
// one overriding R2 = 10 kOhm is sqrt(10 x 10000) Ohm halfway.
TEST(SwitchVNetlists, ConductanceLawInDc)
{
    std::string output;
    std::map<std::string, double> point = dc_point("dc_switchv_law.net", &output);
    const double controls[] = {0.5, 1.25, 1.5, 1.75, 2.5};
    const double hand[] = {0.1, 1 / (10 * std::pow(100.0, 0.125)), 0.01, 1 / (10 * std::pow(100.0, 0.875)), 1e-3};
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        const double g = law(controls[i - 1]);
        EXPECT_NEAR(g, hand[i - 1], 1e-15);
        for (const char *source : {"vs", "vr", "vm"})
            EXPECT_NEAR(point[source + std::to_string(i) + ".i"], -g, 1e-12) << source << "\n" << output;
    }
    EXPECT_NEAR(point["vo.i"], -1 / std::sqrt(1e5), 1e-12);
}

// At the halfway point dG/dvc = -G ln(R2/R1) dw/dvc with dw/dvc = 2 per volt:
// a control signal of 1 V moves the current by that times the 1 V across
// the switch; a signal across it by G = 0.01 S.
TEST(SwitchVNetlists, SmallSignalStampsAreTheCurrentsSlopes)
{
    std::vector<TextPlot> plots = run_plots("ac_switchv.net");
    ASSERT_EQ(plots.size(), 1u);
    ASSERT_EQ(plots[0].points.size(), 1u);
    const std::vector<Cx> &p = plots[0].points[0];
    const double slope = -0.01 * std::log(100.0) * 2;
    EXPECT_NEAR(std::abs(p[(size_t)column_index(plots[0], "vs1.i")] - (-slope)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(p[(size_t)column_index(plots[0], "vs2.i")] - (-0.01)), 0.0, 1e-12);
}

// A control ramp of 1 V/us: at every point the current through the switch
// is G(vc) times the 1 V across it.
TEST(SwitchVNetlists, TransientFollowsTheLaw)
{
    TranPlot plot = run_tran("tran_switchv.net");
    const int c = plot.column("c"), i = plot.column("vs.i");
    ASSERT_TRUE(c >= 0 && i >= 0) << plot.output;
    ASSERT_GT(plot.points.size(), 100u);
    for (const std::vector<double> &p : plot.points)
        EXPECT_NEAR(p[(size_t)i], -law(p[(size_t)c]), 1e-12) << p[0];
}

// A control tone 1.5 + 0.4 cos(wt) with 1 V across: the current's harmonics
// are those of G(t), here from a fine sampling of the law over the period
// (the law's second derivative jumps at V1 and halfway, so the harmonic
// balance's 32 samples alias the higher harmonics at the 1e-6 level).
TEST(SwitchVNetlists, HarmonicBalanceCurrentIsTheLawsSpectrum)
{
    std::vector<TextPlot> plots = run_plots("hb_switchv.net");
    ASSERT_EQ(plots.size(), 1u);
    const TextPlot &plot = plots[0];
    ASSERT_GE(plot.points.size(), 4u);
    const size_t i = (size_t)column_index(plot, "vs.i");
    const int N = 100000;
    for (int k = 0; k < 4; ++k) {
        double c = 0;
        for (int j = 0; j < N; ++j)
            c += law(1.5 + 0.4 * std::cos(2 * M_PI * j / N)) * std::cos(2 * M_PI * k * j / N);
        c = (k == 0 ? 1.0 : 2.0) * c / N;
        EXPECT_NEAR(std::abs(plot.points[(size_t)k][i] - (-c)), 0.0, 2e-6) << k;
    }
}

// Creation refusals, each ending the run; a switch whose control pair is
// tied is warned of and dropped, and the run goes on without it.
TEST(SwitchVNetlists, MessagesOfCreation)
{
    const std::string head = "V_Source:v1 a 0 Vdc=1\nV_Source:v2 c 0 Vdc=1\n";
    struct Case {
        const char *lines, *message;
    } cases[] = {
        {"SwitchV:s1 a 0 c 0 R1=10 R2=100", "Switching voltages V1 and V2 cannot be the same."},
        {"SwitchV:s1 a 0 c 0 R1=0 V2=1", "Value of `R1' should be greater than zero."},
        {"model sw SwitchV_Model R2=-1 V2=1\nsw:s1 a 0 c 0", "Value of `R2' should be greater than zero."},
        {"model sw SwitchV_Model R2=100\nsw:s1 a 0 c 0", "Switching voltages V1 and V2 cannot be the same."},
    };
    for (const Case &c : cases)
        expect_text_refused(head + c.lines + "\nDC:dc1\n", c.message, c.lines);
    NetlistRun run;
    run_netlist_text(head + "SwitchV:s1 a 0 c c V2=1\nR:r1 a 0 R=1\nDC:dc1\n", "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("SwitchV s1 is shorted."), std::string::npos) << run.out;
}
