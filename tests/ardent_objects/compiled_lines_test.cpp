// Compiled elements with ideal lines of their own in transient: a test
// element stamps a line between its two terminals (add_tr_tline, its
// impedance and delay given by fix_tr through set_tr_tline), driven by a
// ramp through a source resistance into a load. The far end is 0 until the
// delay, then the bounce series of the two reflection factors; the near end
// starts at the divider of the source resistance and the line. A second
// element carries a line and an inductor (add_tr_inductor) side by side, so
// the line's nodes and branches and the inductor's branch must not meet:
// the inductor's node follows the RL ramp response. Elements that misuse
// the line stamps are refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../tran/tran_cluster.h"
#include "../usermod/compiled_elements.h"
#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "tran/tran.h"

namespace {

constexpr auto param = real_param;

// A conductance g between pins p and n for the DC set-up pass and DC.
int dc_pair(ArdentInfo *info, double *v, int p, int n, double g)
{
    const double i = g * (v[p] - v[n]);
    return add_nl_iq(info, p, i, 0) && add_nl_iq(info, n, -i, 0) && add_nl_gc(info, p, p, g, 0) &&
           add_nl_gc(info, n, n, g, 0) && add_nl_gc(info, p, n, -g, 0) && add_nl_gc(info, n, p, -g, 0);
}

// UMT_LINE: Z0 and TD, a line from pin 0 to pin 1 (a through at DC).
ARDENT_PARAM LineParams[] = {{"Z0", ARDENT_REAL}, {"TD", ARDENT_REAL}, {"L", ARDENT_REAL}};
int line_nl(ArdentInfo *info, double *v) { return dc_pair(info, v, 0, 1, 1.0); }
int line_fix(ArdentInfo *info) { return set_tr_tline(info, 0, param(info, 0), param(info, 1)); }
int line_tr(ArdentInfo *info, double *) { return add_tr_tline(info, 0, 1); }
ARDENT_NL_DEF LineDefinition = {0, nullptr, line_nl, nullptr, nullptr, nullptr};
ARDENT_TR_DEF LineTransient = {0, 0, 0, 1, nullptr, line_tr, line_fix};

// UMT_LINE_L: the line from pin 0 to pin 1 and an inductor L from pin 2 to
// pin 3 (a conductance of 1 S at DC).
int line_l_nl(ArdentInfo *info, double *v) { return dc_pair(info, v, 0, 1, 1.0) && dc_pair(info, v, 2, 3, 1.0); }
int line_l_tr(ArdentInfo *info, double *)
{
    return add_tr_inductor(info, 2, 3, param(info, 2)) && add_tr_tline(info, 0, 1);
}
ARDENT_NL_DEF LineLDefinition = {0, nullptr, line_l_nl, nullptr, nullptr, nullptr};
ARDENT_TR_DEF LineLTransient = {0, 1, 1, 1, nullptr, line_l_tr, line_fix};

// Misuses: the impedance given at a load; two lines stamped where one is
// declared; no fix_tr to give the impedance; a declared line never stamped.
int line_set_in_load(ArdentInfo *info, double *v) { return line_fix(info) && line_tr(info, v); }
int two_lines_tr(ArdentInfo *info, double *v) { return line_tr(info, v) && line_tr(info, v); }
int no_line_tr(ArdentInfo *, double *) { return 1; }
ARDENT_TR_DEF SetInLoadTransient = {0, 0, 0, 1, nullptr, line_set_in_load, line_fix};
ARDENT_TR_DEF TwoLinesTransient = {0, 0, 0, 1, nullptr, two_lines_tr, line_fix};
ARDENT_TR_DEF NoFixTransient = {0, 0, 0, 1, nullptr, line_tr, nullptr};
ARDENT_TR_DEF UnstampedTransient = {0, 0, 0, 1, nullptr, no_line_tr, line_fix};

ARDENT_ELEMENT LineElements[] = {
    {"UMT_LINE", 2, 3, LineParams, nullptr, nullptr, nullptr, nullptr, &LineDefinition, nullptr, &LineTransient},
    {"UMT_LINE_L", 4, 3, LineParams, nullptr, nullptr, nullptr, nullptr, &LineLDefinition, nullptr,
     &LineLTransient},
    {"UMT_LINE_SET_IN_LOAD", 2, 3, LineParams, nullptr, nullptr, nullptr, nullptr, &LineDefinition, nullptr,
     &SetInLoadTransient},
    {"UMT_LINE_TWICE", 2, 3, LineParams, nullptr, nullptr, nullptr, nullptr, &LineDefinition, nullptr,
     &TwoLinesTransient},
    {"UMT_LINE_NO_FIX", 2, 3, LineParams, nullptr, nullptr, nullptr, nullptr, &LineDefinition, nullptr,
     &NoFixTransient},
    {"UMT_LINE_UNSTAMPED", 2, 3, LineParams, nullptr, nullptr, nullptr, nullptr, &LineDefinition, nullptr,
     &UnstampedTransient},
};

void install_line_elements() { register_elements(LineElements); }

constexpr double kRise = 0.2e-9, kZ0 = 50, kDelay = 2e-9;

// The transient stopped at each of `times`: the voltages of `nodes`.
RampedRun run_to(const std::string &netlist, const std::vector<std::pair<const char *, int>> &nodes,
                 const std::vector<double> &times)
{
    return run_ramped(netlist, install_line_elements, 1.0, kRise, nodes, times);
}

// The source's ramp to 1 V over kRise, then held.
double ramp(double t) { return std::clamp(t / kRise, 0.0, 1.0); }

// The ideal line's far end behind Rs into RL: each arrival (2k + 1) TD
// brings the launched wave Z0 / (Rs + Z0), times (1 + GL) and (GL GS)^k.
double far_end(double t, double rs, double rl)
{
    const double gs = (rs - kZ0) / (rs + kZ0), gl = (rl - kZ0) / (rl + kZ0);
    double v = 0, bounce = kZ0 / (rs + kZ0) * (1 + gl);
    for (int k = 0; (2 * k + 1) * kDelay < t; ++k, bounce *= gl * gs)
        v += bounce * ramp(t - (2 * k + 1) * kDelay);
    return v;
}

std::string line_netlist(const char *kind, double rs, double rl, const char *extra = "")
{
    return "V_Source:v1 in 0 V_Tran=0\n"
           "R:rs in a R=" +
           std::to_string(rs) + "\n" + kind + ":x1 a b " + extra + " Z0=50 TD=2e-9 L=1e-6\n" +
           "R:rl b 0 R=" + std::to_string(rl) +
           "\n"
           "Tran:t1 StopTime=20e-9 MaxTimeStep=0.02e-9\n";
}

TEST(CompiledLines, TheFarEndWaitsForTheDelayThenFollowsTheBounceSeries)
{
    struct Case {
        double rs, rl;
    } cases[] = {{50, 50}, {50, 150}, {25, 150}, {200, 10}};
    // Before the first arrival, then in the middle of each flat stretch
    // between arrivals (2k + 1) TD + rise and (2k + 3) TD.
    const std::vector<double> times = {1.5e-9, 3e-9, 4e-9, 7e-9, 11e-9, 15e-9, 19e-9};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.rs) + " ohm into " + std::to_string(c.rl) + " ohm");
        const RampedRun run = run_to(line_netlist("UMT_LINE", c.rs, c.rl), {{"x1", 0}, {"x1", 1}}, times);
        ASSERT_EQ(run.values.size(), times.size()) << run.printed;
        EXPECT_NEAR(run.values[0][1], 0.0, 1e-9);
        // The near end holds the divider of Rs and Z0 until the reflection
        // is back at 2 TD.
        EXPECT_NEAR(run.values[0][0], kZ0 / (c.rs + kZ0), 1e-4);
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(run.values[k][1], far_end(times[k], c.rs, c.rl), 1e-4) << times[k];
    }
}

TEST(CompiledLines, AnInductorBesideTheLineFollowsTheRlStep)
{
    // The inductor from pin 2 (node m, behind 100 ohm from the same ramp)
    // to ground: i = (r(t) - r(t - tr)) / tr with the ramp's response
    // r(t) = (t - tau (1 - e^(-t / tau))) / R, tau = L / R; the node at
    // u - R i. The line keeps its far end meanwhile.
    const double R = 100, L = 1e-6, tau = L / R;
    auto ramp_current = [&](double t) { return t <= 0 ? 0.0 : (t - tau * (1 - std::exp(-t / tau))) / R; };
    std::string netlist = line_netlist("UMT_LINE_L", 50, 150, "m 0");
    netlist.insert(netlist.find("R:rl"), "R:rm in m R=100\n");
    const std::vector<double> times = {1e-9, 5e-9, 10e-9, 19e-9};
    const RampedRun run = run_to(netlist, {{"x1", 2}, {"x1", 1}}, times);
    ASSERT_EQ(run.values.size(), times.size()) << run.printed;
    for (size_t k = 0; k < times.size(); ++k) {
        const double t = times[k], i = (ramp_current(t) - ramp_current(t - kRise)) / kRise;
        EXPECT_NEAR(run.values[k][0], ramp(t) - R * i, 2e-4) << t;
        EXPECT_NEAR(run.values[k][1], far_end(t, 50, 150), 1e-4) << t;
    }
}

TEST(CompiledLines, ElementsMisusingTheLineStampsAreRefusedByName)
{
    struct Case {
        const char *kind;
        std::vector<const char *> messages;
    } cases[] = {
        {"UMT_LINE_SET_IN_LOAD", {"set_tr_tline() call", "    Function must not be called by `x1' in this analysis"}},
        {"UMT_LINE_TWICE", {"add_tr_tline() call", "`x1' adds more lines than the 1 lines of its transient definition"}},
        {"UMT_LINE_NO_FIX",
         {"Compiled element `x1' cannot take part in transient analysis: its transient definition has 1 lines. "
          "Line 1 was given no impedance by set_tr_tline() in its fix_tr()."}},
        {"UMT_LINE_UNSTAMPED", {"Compiled element `x1' stamped 0 of the 1 lines of its transient definition."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const RampedRun run = run_to(line_netlist(c.kind, 50, 50), {{"x1", 1}}, {5e-9});
        EXPECT_TRUE(run.values.empty());
        for (const char *message : c.messages)
            EXPECT_NE(run.printed.find(message), std::string::npos) << message << "\n" << run.printed;
    }
    // An impedance that is not positive is refused where fix_tr gives it.
    std::string netlist = line_netlist("UMT_LINE", 50, 50);
    netlist.replace(netlist.find("Z0=50"), 5, "Z0=0");
    const RampedRun run = run_to(netlist, {{"x1", 1}}, {5e-9});
    EXPECT_TRUE(run.values.empty());
    EXPECT_NE(run.printed.find("`x1' gives line 1 of its 1 an impedance of 0 ohm and a delay of 2e-09 s"),
              std::string::npos)
        << run.printed;
}

} // namespace
