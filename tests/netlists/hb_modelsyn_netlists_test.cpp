// Frequency-domain n-ports in harmonic balance: a rational Y_Port answers at
// every analysis frequency with its own response, as its AC load does.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

// 1 V at DC, 1 V and 0.5 V peak at w and 2w (w = 1e6 rad/s) drive the
// branch Y(s) = 1e-3 / (1 + 1e-6 s) through R1 = 1 kOhm. As a one-port to
// ground: V(a) = V / (1 + R1 Y(jhw)); as a two-port from a to b with
// R2 = 1 kOhm to ground: V(b) = V R2 / (R1 + R2 + 1 / Y(jhw)). At DC
// Y = 1 mS; at w, 1 mS / (1 + j); at 2w, 1 mS / (1 + 2j): a branch taken at
// one frequency for all harmonics misses at least two of these.
TEST(HbModelSynNetlists, RationalYPortAnswersAtEveryHarmonic)
{
    struct Case {
        const char *netlist;
        const char *node;
        bool two_port;
    } cases[] = {
        {"hb_yport_rational.net", "a", false},
        {"hb_yport_rational_twoport.net", "b", true},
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
