// An oscillator port in the budget of a driven harmonic-balance run.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

// The idle port is an ideal connection that converts no frequency: its
// terminals are planned at the source's 1 MHz like the resistors', and at
// 1 MHz the 1 V tone drives 0.5 mA through r1, the port and r2 (0.5 V on
// both sides of the port); the terminal currents at each node add to zero.
TEST(HbOscPortBudget, IdlePortMapsItsTerminalsOntoTheSourceFrequency)
{
    std::string output;
    std::string raw = run_netlist("hb_osc_port_budget.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
    std::vector<TextPlot> plots = text_plots(raw);
    ASSERT_EQ(plots.size(), 1u) << output;
    const TextPlot &plot = plots[0];
    auto at = [&](size_t k, const std::string &name) {
        for (size_t i = 0; i < plot.names.size(); ++i)
            if (plot.names[i] == name)
                return plot.points[k][i];
        ADD_FAILURE() << "no column " << name;
        return std::complex<double>(NAN, NAN);
    };
    ASSERT_EQ(plot.points.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
        for (const char *terminal : {"v1.t1", "r1.t1", "r1.t2", "o1.t1", "o1.t2", "r2.t1"})
            EXPECT_EQ(at(k, std::string(terminal) + ".f[1]").real(), k == 1 ? 1.0 : 0.0) << terminal << k;
        EXPECT_NEAR(std::abs(at(k, "r1.t2.i") + at(k, "o1.t1.i")), 0.0, 1e-15) << k;
        EXPECT_NEAR(std::abs(at(k, "o1.t2.i") + at(k, "r2.t1.i")), 0.0, 1e-15) << k;
    }
    EXPECT_NEAR(std::abs(at(1, "o1.t1.i")), 0.5e-3, 1e-15);
    EXPECT_NEAR(std::abs(at(1, "o1.t1.v") - 0.5), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(at(1, "o1.t2.v") - 0.5), 0.0, 1e-12);
}
