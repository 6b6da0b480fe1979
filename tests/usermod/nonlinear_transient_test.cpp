// Compiled elements with a nonlinear and a transient definition, written only
// for the tests and run in transient in process: the cubic law
// i = a·v + b·v³ with the charge q = c·v (through add_tr_iq and add_tr_gc, or
// through add_tr_capacitor), and a diode I = Is (exp(V/Vt) - 1) with the
// charge TT·I + CJ·V behind a series resistance to an internal node, and an
// inductor on a branch of its own, each behind a resistor from a source that
// ramps up and holds, against the ODE of the circuit solved here by
// Runge-Kutta. Stamps that have no place in
// transient, an element without a transient function and more capacitors
// than the definition declares are refused naming the instance; two
// capacitors integrate in consecutive states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../devices/device_fixture.h"
#include "../netlists/netlist_run.h"
#include "../tran/tran_cluster.h"
#include "compiled_elements.h"
#include "admin/circuit_lookups.h"
#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "sym/sym.h"
#include "tran/tran.h"

namespace {

constexpr auto param = real_param;

// A conductance g and capacitance c between pins p and n as four stamps, in
// DC and in transient.
int nl_pair(ArdentInfo *info, int p, int n, double g)
{
    return add_nl_gc(info, p, p, g, 0) && add_nl_gc(info, n, n, g, 0) && add_nl_gc(info, p, n, -g, 0) &&
           add_nl_gc(info, n, p, -g, 0);
}
int tr_pair(ArdentInfo *info, int p, int n, double g, double c)
{
    return add_tr_gc(info, p, p, g, c) && add_tr_gc(info, n, n, g, c) && add_tr_gc(info, p, n, -g, -c) &&
           add_tr_gc(info, n, p, -g, -c);
}
// A current i and charge q from pin p through the element to pin n.
int tr_flow(ArdentInfo *info, int p, int n, double i, double q)
{
    return add_tr_iq(info, p, i, q) && add_tr_iq(info, n, -i, -q);
}

// The cubic element: A, B, C between pins 0 and 1. Its DC definition gives
// the whole law through add_nl_iq and add_nl_gc.
ARDENT_PARAM CubicParams[] = {{"A", ARDENT_REAL}, {"B", ARDENT_REAL}, {"C", ARDENT_REAL}};
int cubic_nl(ArdentInfo *info, double *v)
{
    const double a = param(info, 0), b = param(info, 1), u = v[0] - v[1], i = a * u + b * u * u * u;
    return add_nl_iq(info, 0, i, 0) && add_nl_iq(info, 1, -i, 0) && nl_pair(info, 0, 1, a + 3 * b * u * u);
}
int cubic_tr(ArdentInfo *info, double *v)
{
    const double a = param(info, 0), b = param(info, 1), c = param(info, 2), u = v[0] - v[1];
    return tr_flow(info, 0, 1, a * u + b * u * u * u, c * u) && tr_pair(info, 0, 1, a + 3 * b * u * u, c);
}
// The same with the linear charge as an ideal capacitor.
int cubic_capacitor_tr(ArdentInfo *info, double *v)
{
    const double a = param(info, 0), b = param(info, 1), u = v[0] - v[1];
    return tr_flow(info, 0, 1, a * u + b * u * u * u, 0) && tr_pair(info, 0, 1, a + 3 * b * u * u, 0) &&
           add_tr_capacitor(info, 0, 1, param(info, 2));
}
ARDENT_NL_DEF CubicDefinition = {0, nullptr, cubic_nl, nullptr, nullptr, nullptr};
ARDENT_TR_DEF CubicTransient = {0, 0, 0, 0, nullptr, cubic_tr, nullptr};
ARDENT_TR_DEF CubicCapacitorTransient = {0, 1, 0, 0, nullptr, cubic_capacitor_tr, nullptr};

// The diode: IS, VT, RS, TT, CJ; pin 0 the anode terminal, pin 1 the
// cathode, pin 2 the internal anode behind RS.
ARDENT_PARAM DiodeParams[] = {
    {"IS", ARDENT_REAL}, {"VT", ARDENT_REAL}, {"RS", ARDENT_REAL}, {"TT", ARDENT_REAL}, {"CJ", ARDENT_REAL}};
int diode_lin(ArdentInfo *info, double, int)
{
    const double g = 1 / param(info, 2);
    const ArdentComplex y{g, 0}, minus{-g, 0};
    return add_lin_y(info, 0, 0, y) && add_lin_y(info, 2, 2, y) && add_lin_y(info, 0, 2, minus) &&
           add_lin_y(info, 2, 0, minus);
}
int diode_nl(ArdentInfo *info, double *v)
{
    const double is = param(info, 0), vt = param(info, 1), e = std::exp((v[2] - v[1]) / vt);
    return add_nl_iq(info, 2, is * (e - 1), 0) && add_nl_iq(info, 1, -is * (e - 1), 0) &&
           nl_pair(info, 2, 1, is * e / vt);
}
int diode_tr(ArdentInfo *info, double *v)
{
    const double is = param(info, 0), vt = param(info, 1), tt = param(info, 3), cj = param(info, 4);
    const double u = v[2] - v[1], e = std::exp(u / vt), i = is * (e - 1), g = is * e / vt;
    return add_tr_resistor(info, 0, 2, param(info, 2)) && tr_flow(info, 2, 1, i, tt * i + cj * u) &&
           tr_pair(info, 2, 1, g, tt * g + cj);
}
ARDENT_NL_DEF DiodeDefinition = {1, diode_lin, diode_nl, nullptr, nullptr, nullptr};
ARDENT_TR_DEF DiodeTransient = {1, 0, 0, 0, nullptr, diode_tr, nullptr};

// A transient function that stamps the DC way: add_lin_y has no place there.
int lin_y_in_tr(ArdentInfo *info, double *) { return add_lin_y(info, 0, 0, {1e-3, 0}); }
ARDENT_TR_DEF LinYTransient = {0, 0, 0, 0, nullptr, lin_y_in_tr, nullptr};

// Three pins, C1 between pins 0 and 1 and C2 between pins 1 and 2, with the
// two charges declared; and the same declaring one.
ARDENT_PARAM TwoCapParams[] = {{"C1", ARDENT_REAL}, {"C2", ARDENT_REAL}};
int two_cap_nl(ArdentInfo *info, double *) { return nl_pair(info, 0, 1, 0) && nl_pair(info, 1, 2, 0); }
int two_cap_tr(ArdentInfo *info, double *)
{
    return add_tr_capacitor(info, 0, 1, param(info, 0)) && add_tr_capacitor(info, 1, 2, param(info, 1));
}
ARDENT_NL_DEF TwoCapDefinition = {0, nullptr, two_cap_nl, nullptr, nullptr, nullptr};
ARDENT_TR_DEF TwoCapTransient = {0, 2, 0, 0, nullptr, two_cap_tr, nullptr};
ARDENT_TR_DEF OneCapTransient = {0, 1, 0, 0, nullptr, two_cap_tr, nullptr};

// The queries: a conductance G on the voltage get_delay_v gives for pins 0
// and 1 (delayed by TAU), and in transient a current K·t on top, t from
// get_tr_time; each transient load notes its time and first_iteration().
ARDENT_PARAM QueryParams[] = {{"G", ARDENT_REAL}, {"K", ARDENT_REAL}, {"TAU", ARDENT_REAL}};
struct QueryLoad {
    double time;
    int first;
};
std::vector<QueryLoad> query_loads;
int query_nl(ArdentInfo *info, double *)
{
    double vd = -1;
    const double g = param(info, 0);
    return get_delay_v(info, 0, 1, param(info, 2), &vd) && add_nl_iq(info, 0, g * vd, 0) &&
           add_nl_iq(info, 1, -g * vd, 0) && nl_pair(info, 0, 1, g);
}
int query_tr(ArdentInfo *info, double *)
{
    double vd = -1;
    const double g = param(info, 0), t = get_tr_time();
    query_loads.push_back({t, first_iteration()});
    return get_delay_v(info, 0, 1, param(info, 2), &vd) && tr_flow(info, 0, 1, g * vd + param(info, 1) * t, 0) &&
           tr_pair(info, 0, 1, g, 0);
}
ARDENT_NL_DEF QueryDefinition = {0, nullptr, query_nl, nullptr, nullptr, nullptr};
ARDENT_TR_DEF QueryTransient = {0, 0, 0, 0, nullptr, query_tr, nullptr};

// An inductor L from pin 0 to pin 1 in transient (add_tr_inductor on the
// definition's one branch); at DC a conductance G stands in for it. With
// LINES = 1 the definition declares a line as well, which is refused.
ARDENT_PARAM InductorParams[] = {{"L", ARDENT_REAL}, {"G", ARDENT_REAL}};
int inductor_nl(ArdentInfo *info, double *v)
{
    const double g = param(info, 1), i = g * (v[0] - v[1]);
    return add_nl_iq(info, 0, i, 0) && add_nl_iq(info, 1, -i, 0) && nl_pair(info, 0, 1, g);
}
int inductor_tr(ArdentInfo *info, double *) { return add_tr_inductor(info, 0, 1, param(info, 0)); }
int two_inductors_tr(ArdentInfo *info, double *v) { return inductor_tr(info, v) && inductor_tr(info, v); }
ARDENT_NL_DEF InductorDefinition = {0, nullptr, inductor_nl, nullptr, nullptr, nullptr};
ARDENT_TR_DEF InductorTransient = {0, 1, 1, 0, nullptr, inductor_tr, nullptr};
ARDENT_TR_DEF TwoInductorsTransient = {0, 2, 1, 0, nullptr, two_inductors_tr, nullptr};
ARDENT_TR_DEF LineTransient = {0, 1, 1, 1, nullptr, inductor_tr, nullptr};

ARDENT_ELEMENT TransientElements[] = {
    {"UM_TRAN_INDUCTOR", 2, 2, InductorParams, nullptr, nullptr, nullptr, nullptr, &InductorDefinition, nullptr,
     &InductorTransient},
    {"UM_TRAN_TWO_INDUCTORS", 2, 2, InductorParams, nullptr, nullptr, nullptr, nullptr, &InductorDefinition,
     nullptr, &TwoInductorsTransient},
    {"UM_TRAN_LINE", 2, 2, InductorParams, nullptr, nullptr, nullptr, nullptr, &InductorDefinition, nullptr,
     &LineTransient},
    {"UM_TRAN_QUERIES", 2, 3, QueryParams, nullptr, nullptr, nullptr, nullptr, &QueryDefinition, nullptr,
     &QueryTransient},
    {"UM_TRAN_CUBIC", 2, 3, CubicParams, nullptr, nullptr, nullptr, nullptr, &CubicDefinition, nullptr,
     &CubicTransient},
    {"UM_TRAN_CUBIC_CAP", 2, 3, CubicParams, nullptr, nullptr, nullptr, nullptr, &CubicDefinition, nullptr,
     &CubicCapacitorTransient},
    {"UM_TRAN_DIODE", 2, 5, DiodeParams, nullptr, nullptr, nullptr, nullptr, &DiodeDefinition, nullptr,
     &DiodeTransient},
    {"UM_TRAN_NONE", 2, 3, CubicParams, nullptr, nullptr, nullptr, nullptr, &CubicDefinition, nullptr, nullptr},
    {"UM_TRAN_LIN_Y", 2, 3, CubicParams, nullptr, nullptr, nullptr, nullptr, &CubicDefinition, nullptr,
     &LinYTransient},
    {"UM_TRAN_TWO_CAPS", 3, 2, TwoCapParams, nullptr, nullptr, nullptr, nullptr, &TwoCapDefinition, nullptr,
     &TwoCapTransient},
    {"UM_TRAN_TOO_MANY_CAPS", 3, 2, TwoCapParams, nullptr, nullptr, nullptr, nullptr, &TwoCapDefinition,
     nullptr, &OneCapTransient},
};

void install_transient_elements() { register_elements(TransientElements); }

// The source v1 as a co-simulation input: a ramp from 0 to kLevel over
// kRise, then held.
constexpr double kRise = 1e-9;
double ramp(double t, double level) { return level * std::clamp(t / kRise, 0.0, 1.0); }

using TransientRun = RampedRun;

// The transient of `netlist` (with the source v1 ramping to `level`) stopped
// at each of `times` (after the rise): the voltage at each of `nodes`
// (instance, terminal) there; with `charge_states`, the run's charge states
// and their values at the last accepted point.
TransientRun run_to(const std::string &netlist, double level, const std::vector<std::pair<const char *, int>> &nodes,
           const std::vector<double> &times, int *charge_states = nullptr, std::vector<double> *charges = nullptr)
{
    return run_ramped(netlist, install_transient_elements, level, kRise, nodes, times, [&](Tran2Data *tran) {
        if (!charge_states)
            return;
        *charge_states = tran->n_charge_states;
        // The accepted point has moved one place down the history.
        charges->assign(tran->q[1], tran->q[1] + tran->n_charge_states);
    });
}

const char *const kSource = "V_Source:v1 in 0 V_Tran=0\n";

TEST(NonlinearElementTransient, TheCubicLawWithItsChargeFollowsItsOde)
{
    // c dv/dt = (u(t) - v) / R - a v - b v³ at the element's node, u the
    // source's ramp to 2 V; both forms of the charge (add_tr_iq with
    // add_tr_gc, an ideal capacitor) solve the same equation.
    const double R = 100, a = 1e-3, b = 2e-3, c = 1e-9, level = 2;
    auto slope = [&](double t, double v) { return ((ramp(t, level) - v) / R - a * v - b * v * v * v) / c; };
    const std::vector<double> times = {20e-9, 50e-9, 100e-9, 200e-9, 400e-9};
    std::vector<double> expected;
    double v = 0, t = 0;
    for (double at : times) {
        v = runge_kutta(slope, t, v, at, 1e-11);
        t = at;
        expected.push_back(v);
    }
    for (const char *kind : {"UM_TRAN_CUBIC", "UM_TRAN_CUBIC_CAP"}) {
        SCOPED_TRACE(kind);
        const TransientRun run = run_to(std::string(kSource) + "R:r1 in a R=100\n" + kind +
                                   ":x1 a 0 A=1e-3 B=2e-3 C=1e-9\n"
                                   "Tran:t1 StopTime=400e-9 MaxTimeStep=1e-9\n",
                               level, {{"x1", 0}}, times);
        ASSERT_EQ(run.values.size(), times.size()) << run.printed;
        EXPECT_EQ(run.printed.find("cannot take part"), std::string::npos) << run.printed;
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(run.values[k][0], expected[k], 2e-4) << times[k];
    }
}

TEST(NonlinearElementTransient, ADiodeWithChargeBehindAnInternalResistanceFollowsItsOde)
{
    // The internal anode w: the current through R1 + RS feeds the junction
    // and its charge TT·I + CJ·w, so
    //   dw/dt = ((u - w) / (R1 + RS) - I(w)) / (TT·I'(w) + CJ),
    // and the terminal sits RS·(u - w) / (R1 + RS) above w.
    const double Is = 1e-14, Vt = 0.025852, RS = 10, TT = 1e-9, CJ = 1e-12, R1 = 1000, level = 2;
    auto slope = [&](double t, double w) {
        const double e = std::exp(w / Vt);
        return ((ramp(t, level) - w) / (R1 + RS) - Is * (e - 1)) / (TT * Is * e / Vt + CJ);
    };
    const std::vector<double> times = {2e-9, 5e-9, 10e-9, 20e-9, 40e-9};
    const TransientRun run = run_to(std::string(kSource) +
                               "R:r1 in a R=1000\n"
                               "UM_TRAN_DIODE:x1 a 0 IS=1e-14 VT=0.025852 RS=10 TT=1e-9 CJ=1e-12\n"
                               "Tran:t1 StopTime=40e-9 MaxTimeStep=1e-10\n",
                           level, {{"x1", 0}, {"v1", 0}}, times);
    ASSERT_EQ(run.values.size(), times.size()) << run.printed;
    double w = 0, t = 0;
    for (size_t k = 0; k < times.size(); ++k) {
        w = runge_kutta(slope, t, w, times[k], 1e-13);
        t = times[k];
        const double terminal = w + RS * (level - w) / (R1 + RS);
        EXPECT_NEAR(run.values[k][0], terminal, 1e-4) << times[k];
    }
}

TEST(NonlinearElementTransient, AnInductorOnItsBranchFollowsTheRlOde)
{
    // The source's ramp u(t) to 1 V behind R into L: L di/dt = u - R i, the
    // element's node at u - R i. The inductor's current is the branch
    // "x1.i1" the element declared; at time zero it is a short.
    const double R = 100, L = 1e-6, level = 1;
    auto slope = [&](double t, double i) { return (ramp(t, level) - R * i) / L; };
    const std::vector<double> times = {2e-9, 5e-9, 10e-9, 20e-9, 40e-9};
    const TransientRun run = run_to(std::string(kSource) +
                                        "R:r1 in a R=100\n"
                                        "UM_TRAN_INDUCTOR:x1 a 0 L=1e-6 G=1\n"
                                        "Tran:t1 StopTime=40e-9 MaxTimeStep=1e-11\n",
                                    level, {{"x1", 0}}, times);
    ASSERT_EQ(run.values.size(), times.size()) << run.printed;
    double i = 0, t = 0;
    for (size_t k = 0; k < times.size(); ++k) {
        i = runge_kutta(slope, t, i, times[k], 1e-13);
        t = times[k];
        EXPECT_NEAR(run.values[k][0], level - R * i, 2e-4) << times[k];
    }
}

TEST(NonlinearElementTransient, TwoCapacitorsIntegrateInConsecutiveStates)
{
    // With the source's 1 V at pin 0 (pin 2 grounded), the states that follow
    // the element's three pin states hold C1 (v0 - v1) and C2 (v1 - v2),
    // the middle pin the capacitive divider v1 = v0 C1 / (C1 + C2). The
    // element is the only device with charge states.
    const double C1 = 1e-12, C2 = 3e-12, level = 1;
    int states = 0;
    std::vector<double> q;
    const TransientRun run = run_to(std::string(kSource) +
                                        "R:r1 in a R=1\n"
                                        "UM_TRAN_TWO_CAPS:x1 a m 0 C1=1e-12 C2=3e-12\n"
                                        "R:rm m 0 R=1e12\n"
                                        "Tran:t1 StopTime=5e-9 MaxTimeStep=1e-10\n",
                                    level, {{"x1", 0}, {"x1", 1}}, {5e-9}, &states, &q);
    ASSERT_EQ(run.values.size(), 1u) << run.printed;
    const double v0 = run.values[0][0], v1 = run.values[0][1];
    EXPECT_NEAR(v0, level, 1e-3);
    EXPECT_NEAR(v1, v0 * C1 / (C1 + C2), 1e-6);
    ASSERT_EQ(states, 3 + 2);
    EXPECT_NEAR(q[3], C1 * (v0 - v1), 1e-6 * C1);
    EXPECT_NEAR(q[4], C2 * v1, 1e-6 * C2);
}

TEST(NonlinearElementTransient, ElementsTheTransientCannotStampAreRefusedByName)
{
    struct Case {
        const char *kind, *parameters;
        std::vector<const char *> messages;
    } cases[] = {
        {"UM_TRAN_NONE", "A=1e-3",
         {"Compiled element `x1' cannot take part in transient analysis: it gives no transient function."}},
        {"UM_TRAN_LIN_Y", "A=1e-3",
         {"add_lin_y() call", "    Function must not be called by `x1' in this analysis",
          "Fatal error occurred while evaluating model `UM_TRAN_LIN_Y', instance `x1'."}},
        {"UM_TRAN_TOO_MANY_CAPS", "C1=1e-12 C2=1e-12",
         {"add_tr_capacitor() call", "`x1' adds more capacitors than the 1 charges of its transient definition",
          "Fatal error occurred while evaluating model `UM_TRAN_TOO_MANY_CAPS', instance `x1'."}},
        {"UM_TRAN_TWO_INDUCTORS", "L=1e-6 G=1",
         {"add_tr_inductor() call", "`x1' adds more inductors than the 1 branches of its transient definition"}},
        {"UM_TRAN_LINE", "L=1e-6 G=1",
         {"Compiled element `x1' cannot take part in transient analysis: its transient definition has 1 lines."}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        const bool three = std::strcmp(c.kind, "UM_TRAN_TOO_MANY_CAPS") == 0;
        const TransientRun run = run_to(std::string(kSource) + "R:r1 in a R=100\n" + c.kind + ":x1 a " +
                                   (three ? "m 0 " : "0 ") + c.parameters + "\n" + (three ? "R:rm m 0 R=1e3\n" : "") +
                                   "Tran:t1 StopTime=10e-9 MaxTimeStep=1e-9\n",
                               1, {{"x1", 0}}, {5e-9});
        EXPECT_TRUE(run.values.empty());
        for (const char *message : c.messages)
            EXPECT_NE(run.printed.find(message), std::string::npos) << message << "\n" << run.printed;
    }
}

TEST(NonlinearElementTransient, TheQueriesGiveTheTimeTheIterationAndTheUndelayedVoltage)
{
    // At DC the delayed voltage is the DC one: V behind R divides as
    // V / (1 + R G).
    {
        install_transient_elements();
        DeviceCircuit c(2);
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1.0)});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 100), integer(6, "Noise", 0)});
        DeviceDescriptor *kind = registered_kind("UM_TRAN_QUERIES");
        ASSERT_NE(kind, nullptr);
        ASSERT_NE(c.add(kind, "x1", {2, 0}, {real(0, "G", 1e-2), real(2, "TAU", 1e-9)}), nullptr) << c.error();
        c.set_up();
        ASSERT_GT(c.solve_dc(), 0);
        EXPECT_NEAR(c.solution[2], 1.0 / (1 + 100 * 1e-2), 1e-12);
    }
    // In transient the present voltage stands in for the delayed one, with
    // one warning, and the current K·t follows the time of the point:
    // (u - v) / R = G v + K t, so v = (u - R K t) / (1 + R G) once the
    // source holds u = 1 V.
    const double R = 100, G = 1e-2, K = 1e4, level = 1;
    const std::vector<double> times = {10e-9, 50e-9, 100e-9};
    query_loads.clear();
    const TransientRun run = run_to(std::string(kSource) +
                                        "R:r1 in a R=100\n"
                                        "UM_TRAN_QUERIES:x1 a 0 G=1e-2 K=1e4 TAU=1e-9\n"
                                        "Tran:t1 StopTime=100e-9 MaxTimeStep=1e-9\n",
                                    level, {{"x1", 0}}, times);
    ASSERT_EQ(run.values.size(), times.size()) << run.printed;
    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_NEAR(run.values[k][0], (level - R * K * times[k]) / (1 + R * G), 1e-9) << times[k];
    const std::string warning = "    get_delay_v() will use non-delayed values";
    const size_t first = run.printed.find(warning);
    EXPECT_NE(first, std::string::npos) << run.printed;
    EXPECT_EQ(run.printed.find(warning, first + 1), std::string::npos) << run.printed;
    EXPECT_NE(run.printed.find("get_delay_v() call"), std::string::npos) << run.printed;
    EXPECT_NE(run.printed.find("    Function must not be called by `x1' in this analysis"), std::string::npos);
    // first_iteration is raised for the first load of a point alone.
    int raised = 0;
    for (size_t k = 0; k < query_loads.size(); ++k) {
        if (!query_loads[k].first)
            continue;
        ++raised;
        EXPECT_GT(query_loads[k].time, 0.0);
        if (k > 0) {
            EXPECT_NE(query_loads[k - 1].time, query_loads[k].time) << k;
        }
        if (k + 1 < query_loads.size() && query_loads[k + 1].time == query_loads[k].time) {
            EXPECT_EQ(query_loads[k + 1].first, 0) << k;
        }
    }
    EXPECT_GT(raised, 0);
    EXPECT_EQ(query_loads.front().time, 0.0); // time zero is loaded first
}

} // namespace
