// Frequency-domain n-ports in harmonic balance: a rational Y_Port, Y_Port
// and S_Port entries that are expressions of freq, and an SDD's weights H
// answer at every analysis frequency with their own response, as their AC
// loads do.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

// 1 V at DC, 1 V and 0.5 V peak at w and 2w (w = 1e6 rad/s) drive the
// branch Y(s) = 1e-3 / (1 + 1e-6 s) (1 kOhm + 1 mH) through R1 = 1 kOhm. As
// a one-port to ground: V(a) = V / (1 + R1 Y(jhw)); as a two-port from a to
// b with R2 = 1 kOhm to ground: V(b) = V R2 / (R1 + R2 + 1 / Y(jhw)). At DC
// Y = 1 mS; at w, 1 mS / (1 + j); at 2w, 1 mS / (1 + 2j): a branch taken at
// one frequency for all harmonics misses at least two of these. The one-port
// is given as a rational form, as a Y entry in freq, as a 50 Ohm
// reflection (Zl - 50) / (Zl + 50) in freq, and as an SDD current 1 mS v
// weighted by H[2] = 1 / (1 + 1e-6 s).
TEST(HbModelSynNetlists, FrequencyDomainPortsAnswerAtEveryHarmonic)
{
    struct Case {
        const char *netlist;
        const char *node;
        bool two_port;
    } cases[] = {
        {"hb_yport_rational.net", "a", false},
        {"hb_yport_rational_twoport.net", "b", true},
        {"hb_yport_frequency.net", "a", false},
        {"hb_sport_frequency.net", "a", false},
        {"hb_sdd_weight.net", "a", false},
    };
    const double w = 1e6, r = 1000.0;
    const std::complex<double> drive[4] = {1.0, 1.0, 0.5, 0.0};
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist(c.netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
        ASSERT_EQ(plots.size(), 1u) << run.out;
        size_t node = std::find(plots[0].names.begin(), plots[0].names.end(), c.node) - plots[0].names.begin();
        ASSERT_LT(node, plots[0].names.size());
        ASSERT_EQ(plots[0].points.size(), 4u);
        for (int h = 0; h < 4; ++h) {
            const std::complex<double> Y = 1e-3 / std::complex<double>(1.0, 1e-6 * h * w);
            const std::complex<double> expected =
                c.two_port ? drive[h] * r / (2.0 * r + 1.0 / Y) : drive[h] / (1.0 + r * Y);
            EXPECT_NEAR(std::abs(plots[0].points[(size_t)h][node] - expected), 0.0, 1e-12)
                << c.netlist << " harmonic " << h;
        }
    }
}

// The Y_Port entry g / (1 + 1e-6 s) with g swept over 0.5, 1 and 2 mS: each
// sweep point's harmonics follow its own g, V(a) = V / (1 + R1 Y(jhw)); a
// table kept from the first point would repeat its values.
TEST(HbModelSynNetlists, SweptEntryTakesItsOwnTable)
{
    NetlistRun run;
    run_netlist("hb_yport_frequency_swept.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    const double conductances[] = {0.5e-3, 1e-3, 2e-3};
    ASSERT_EQ(plots.size(), 3u) << run.out;
    const double w = 1e6, r = 1000.0;
    const std::complex<double> drive[4] = {1.0, 1.0, 0.5, 0.0};
    for (size_t p = 0; p < plots.size(); ++p) {
        EXPECT_DOUBLE_EQ(plots[p].sweep.at("g"), conductances[p]);
        size_t node = std::find(plots[p].names.begin(), plots[p].names.end(), "a") - plots[p].names.begin();
        ASSERT_LT(node, plots[p].names.size());
        ASSERT_EQ(plots[p].points.size(), 4u);
        for (int h = 0; h < 4; ++h) {
            const std::complex<double> Y = conductances[p] / std::complex<double>(1.0, 1e-6 * h * w);
            EXPECT_NEAR(std::abs(plots[p].points[(size_t)h][node] - drive[h] / (1.0 + r * Y)), 0.0, 1e-12)
                << "g " << conductances[p] << " harmonic " << h;
        }
    }
}

// A cubic SDD current 1e-3 v^3 weighted by H[2] = 1 / (1 + 1e-6 s) across
// 1 V cos(wt) (w = 1e6 rad/s): v^3 = 3/4 cos(wt) + 1/4 cos(3wt), so the
// source delivers H(jw) 0.75 mA at w and H(3jw) 0.25 mA at 3w (peak) and
// its branch current is minus that; no other harmonic and no DC.
TEST(HbModelSynNetlists, WeightedNonlinearSddTakesHAtEachHarmonic)
{
    NetlistRun run;
    run_netlist("hb_sdd_weight_cubic.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    ASSERT_EQ(plots.size(), 1u) << run.out;
    size_t branch = std::find(plots[0].names.begin(), plots[0].names.end(), "v1.i") - plots[0].names.begin();
    ASSERT_LT(branch, plots[0].names.size());
    ASSERT_EQ(plots[0].points.size(), 6u);
    const double w = 1e6;
    const double cubic[6] = {0.0, 0.75e-3, 0.0, 0.25e-3, 0.0, 0.0};
    for (int h = 0; h < 6; ++h) {
        const std::complex<double> H = 1.0 / std::complex<double>(1.0, 1e-6 * h * w);
        EXPECT_NEAR(std::abs(plots[0].points[(size_t)h][branch] + H * cubic[h]), 0.0, 1e-12) << "harmonic " << h;
    }
}
