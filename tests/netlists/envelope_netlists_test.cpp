// Envelope analysis run end to end on an RC low-pass whose carrier amplitude
// steps. The complex envelope E of the output at the carrier w_c obeys
// tau dE/dt = V - (1 + j w_c tau) E, so from the steady state E0 of the first
// point it moves to the new steady state E1 = V1 / (1 + j w_c tau) as
// E(t) = E1 + (E0 - E1) exp(-(1/tau + j w_c) t).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

constexpr double kTau = 50.0 * 20e-12, kCarrier = 2.0 * M_PI * 1e8;

Cx steady(double volts) { return volts / Cx(1.0, kCarrier * kTau); }
Cx closed_form(double t) { return steady(2.0) + (steady(1.0) - steady(2.0)) * std::exp(-Cx(1.0 / kTau, kCarrier) * t); }

// The carrier harmonic of node 2 per time point of a run of `text`.
struct Envelope {
    std::vector<double> times;
    std::vector<Cx> values;
};

Envelope run_envelope(const std::string &text, std::string *output)
{
    NetlistRun run;
    run_netlist_text(text, "-N -r out.raw", run);
    *output = run.out;
    Envelope e;
    for (const TextPlot &plot : text_plots(run.file("out.raw"))) {
        int column = column_index(plot, "2");
        if (column < 0 || plot.points.size() < 2 || !plot.sweep.count("time"))
            continue;
        e.times.push_back(plot.sweep.at("time"));
        e.values.push_back(plot.points[1][(size_t)column]);
    }
    return e;
}

std::string netlist_with(const std::string &from, const std::string &to)
{
    std::string text = slurp(std::string(ZV_TEST_DATA_DIR) + "/envelope_rc_step.net");
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

// Each integration rule against the closed form over five time constants.
// With lambda h = (1/tau + j w_c) h = 0.02 + 0.0126j the global error of
// backward Euler is of the order of |lambda h| / 2 = 1.2 % of the change
// |E1 - E0| (bounded by 1 %, and well above the second-order rules' bound),
// that of the second-order rules of the order of |lambda h|^2 / 2 = 2.8e-4,
// their Euler first step included (bounded by 6e-4). The first point is
// plain HB.
TEST(EnvelopeNetlists, RcLowPassFollowsTheClosedFormWithEachRule)
{
    struct Case {
        const char *name;
        const char *settings;
        double bound, floor; // of the change
    };
    const Case cases[] = {
        {"trapezoidal with its Euler start", "", 6e-4, 0.0},
        {"backward Euler", " EnvIntegOrder=1", 1e-2, 2e-3},
        {"Gear", " UseGear=yes", 6e-4, 0.0},
    };
    const double change = std::abs(steady(2.0) - steady(1.0));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        Envelope e = run_envelope(netlist_with("SweepPlan=\"plan1\"", std::string("SweepPlan=\"plan1\"") + c.settings),
                                  &output);
        ASSERT_EQ(e.times.size(), 251u) << output;
        EXPECT_NEAR(std::abs(e.values[0] - steady(1.0)), 0.0, 1e-9) << "the first point is the plain HB point";
        double worst = 0.0;
        for (size_t i = 0; i < e.times.size(); ++i) {
            EXPECT_NEAR(e.times[i], 2e-11 * (double)i, 1e-20);
            worst = std::max(worst, std::abs(e.values[i] - closed_form(e.times[i])));
        }
        EXPECT_LT(worst, c.bound * change);
        EXPECT_GE(worst, c.floor * change) << "a first-order rule shows its first-order error";
        // The end is the new steady state.
        EXPECT_NEAR(std::abs(e.values.back() - closed_form(5e-9)), 0.0, c.bound * change);
    }
}

// A plan starting later is walked from 0 on its own grid and written from
// its start on, as a plan from 0 with SweepOffset is from the offset; a plan
// of one point has no step.
TEST(EnvelopeNetlists, PlanStartAndInvalidStep)
{
    std::string output;
    Envelope late = run_envelope(netlist_with("Start=0 Stop=5e-9", "Start=1e-9 Stop=2e-9"), &output);
    ASSERT_EQ(late.times.size(), 51u) << output;
    EXPECT_NEAR(late.times.front(), 1e-9, 1e-20);
    const double change = std::abs(steady(2.0) - steady(1.0));
    for (size_t i = 0; i < late.times.size(); ++i)
        EXPECT_NEAR(std::abs(late.values[i] - closed_form(late.times[i])), 0.0, 1e-3 * change) << late.times[i];

    // SweepOffset: the walk from 0, written from the offset on.
    Envelope offset = run_envelope(netlist_with("SweepPlan=\"plan1\"", "SweepPlan=\"plan1\" SweepOffset=4e-9"), &output);
    ASSERT_EQ(offset.times.size(), 51u) << output;
    EXPECT_NEAR(offset.times.front(), 4e-9, 1e-20);
    EXPECT_NEAR(std::abs(offset.values.front() - closed_form(4e-9)), 0.0, 1e-3 * change);

    NetlistRun run;
    run_netlist_text(netlist_with("Start=0 Stop=5e-9", "Start=1e-9 Stop=1e-9"), "-N -r out.raw", run);
    EXPECT_NE(run.out.find("Invalid stop or step time parameters for Envelope analysis"), std::string::npos)
        << run.out;
    EXPECT_TRUE(run_envelope(netlist_with("Start=0 Stop=5e-9", "Start=1e-9 Stop=1e-9"), &output).times.empty());
}
