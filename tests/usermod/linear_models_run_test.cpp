// Linear models written only for the tests, run in process: in transient on
// netlists that use them, a Laplace-form series RC against its step
// response, models with their own transient loads (on their terminals, an
// internal node, a branch) against their step responses, line-form stubs
// and lines against their reflections after their delays, frequency-form
// models (a matched S one-port, a conductance, a coupling model) as the
// resistive networks they are, the lbtran reference-impedance warning, and
// models that fail while their response is synthesised or their transient
// is set up; in harmonic balance, models in their S form against the DC and
// AC solutions of the same circuit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../analyses/hb_plan.h"
#include "../devices/device_fixture.h"
#include "../tran/tran_cluster.h"
#include "admin/circuit_lookups.h"
#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "sym/sym.h"
#include "coupling_record.h"
#include "step_response.h"
#include "tran/arbconv.h"
#include "tran/tran.h"
#include "utils/utils.h"

namespace {

using Complex = std::complex<double>;
constexpr int kAll = USER_SETTABLE | USER_MODIFIABLE | USER_READABLE;

double real_of(const UserParamValue &v) { return v.type == USER_REAL ? v.value.real : 0.0; }

void put(double *out, int k, Complex z)
{
    out[2 * k] = z.real();
    out[2 * k + 1] = z.imag();
}

int laplace_requests = 0;

// A series R and C to ground: Y = s C / (1 + s R C); its Laplace form the
// same, numerator C s + 0 over R C s + 1.
int series_rc_eval(const char *, int mode, double w, double *out, int, UserParamValue *values, void *, void **)
{
    const double R = real_of(values[0]), C = real_of(values[1]);
    if (mode & USER_MODE_LAPLACE) {
        ++laplace_requests;
        double numerator[2] = {C, 0.0}, denominator[2] = {R * C, 1.0};
        double *c[2] = {numerator, denominator};
        const int counts[2] = {2, 2};
        LaplaceYtoArbConv(1, 2, c, counts, reinterpret_cast<ArbConv *>(out), 0);
        return 0;
    }
    put(out, 0, Complex(0, w * C) / Complex(1, w * R * C));
    return 0;
}

// An ideal line of impedance Z0 and delay TD: with one terminal a stub open
// at its far end (S = e^(-2 j w TD)), with two a line between them (S11 =
// S22 = 0, S12 = S21 = e^(-j w TD)); Z0 the reference of every port. Its
// line form is one mode of the given delay.
int line_eval(const char *, int mode, double w, double *out, int n, UserParamValue *values, void *, void **)
{
    const double Z0 = real_of(values[0]), TD = real_of(values[1]);
    if (mode & USER_MODE_LINE) {
        ArbConv *arb = reinterpret_cast<ArbConv *>(out);
        arb->time_domain_flags = 1;
        arb->delays[0] = TD;
        arb->propagation[0] = Complex(0, -w * TD);
        arb->modal_transform[0] = 1.0;
        arb->modal_admittance[0] = Z0; // impedances in the S form
        arb->reference_impedances[0] = Z0;
        return 0;
    }
    const Complex through = std::polar(1.0, -w * TD);
    if (n == 1)
        put(out, 0, through * through);
    else
        for (int k = 0; k < 4; ++k)
            put(out, k, k == 1 || k == 2 ? through : 0.0);
    for (int k = 0; k < n; ++k)
        put(out, n * n + k, Z0);
    return 0;
}

// S = 0 against the reference R: the resistor R.
int matched_eval(const char *, int, double, double *out, int, UserParamValue *values, void *, void **)
{
    put(out, 0, 0.0);
    put(out, 1, real_of(values[0]));
    return 0;
}

// A conductance that cannot answer above 1 MHz.
int failing_eval(const char *, int, double w, double *out, int, UserParamValue *values, void *, void **)
{
    if (w > 6.283185307179586e6)
        return 5;
    put(out, 0, real_of(values[0]));
    return 0;
}

int conductance_eval(const char *, int, double, double *out, int, UserParamValue *values, void *, void **)
{
    put(out, 0, real_of(values[0]));
    return 0;
}

ModelParamDef RcParams[] = {
    {"R", nullptr, "Ohm", kAll, USER_REAL, 0, 50, 0, nullptr, nullptr},
    {"C", nullptr, "F", kAll, USER_REAL, 0, 1e-9, 0, nullptr, nullptr},
};
ModelParamDef LineParams[] = {
    {"Z0", nullptr, "Ohm", kAll, USER_REAL, 0, 50, 0, nullptr, nullptr},
    {"TD", nullptr, "s", kAll, USER_REAL, 0, 5e-9, 0, nullptr, nullptr},
};
ModelParamDef ResistanceParams[] = {{"R", nullptr, "Ohm", kAll, USER_REAL, 0, 50, 0, nullptr, nullptr}};
ModelParamDef ConductanceParams[] = {{"G", nullptr, "S", kAll, USER_REAL, 0, 0.02, 0, nullptr, nullptr}};

// A resistance R in parallel with a capacitance C, one-port: Y = 1/R + j w
// C, and a transient load of its own stamping the same. Fail = 1 makes the
// load fail, Fail = 2 hand a pin the model does not have.
int own_loads = 0;
int parallel_rc_eval(const char *, int, double w, double *out, int, UserParamValue *values, void *, void **)
{
    put(out, 0, Complex(1.0 / real_of(values[0]), w * real_of(values[1])));
    return 0;
}
int parallel_rc_load(UserTranInstance *instance, const UserTranStamps *tran)
{
    ++own_loads;
    const double R = real_of(instance->values[0]), C = real_of(instance->values[1]);
    const double fail = real_of(instance->values[2]);
    if (fail == 1)
        return 0;
    const double v = instance->x[0];
    return tran->add_gc(instance, fail == 2 ? 1 : 0, 0, 1 / R, C) && tran->add_iq(instance, 0, v / R, C * v);
}
ModelParamDef OwnRcParams[] = {
    {"R", nullptr, "Ohm", kAll, USER_REAL, 0, 50, 0, nullptr, nullptr},
    {"C", nullptr, "F", kAll, USER_REAL, 0, 1e-9, 0, nullptr, nullptr},
    {"Fail", nullptr, nullptr, kAll, USER_REAL, 0, 0, 0, nullptr, nullptr},
};

// The same series R and C with a transient load of its own whose capacitor
// node is an internal node (pin 1): R between the terminal and it, C from
// it to ground.
int internal_rc_eval(const char *, int, double w, double *out, int, UserParamValue *values, void *, void **)
{
    const double R = real_of(values[0]), C = real_of(values[1]);
    put(out, 0, Complex(0, w * C) / Complex(1, w * R * C));
    return 0;
}
int internal_rc_load(UserTranInstance *instance, const UserTranStamps *tran)
{
    const double R = real_of(instance->values[0]), C = real_of(instance->values[1]);
    const double va = instance->x[0], vm = instance->x[1], i = (va - vm) / R;
    return tran->add_iq(instance, 0, i, 0) && tran->add_iq(instance, 1, -i, C * vm) &&
           tran->add_gc(instance, 0, 0, 1 / R, 0) && tran->add_gc(instance, 0, 1, -1 / R, 0) &&
           tran->add_gc(instance, 1, 0, -1 / R, 0) && tran->add_gc(instance, 1, 1, 1 / R, C);
}

// A series R and L to ground whose transient load carries the inductor's
// current in a branch unknown (pin 1): the terminal's current is I, the
// branch row V - R I - L dI/dt = 0, its flux -L I integrated as the row's
// charge. L comes from the data the set-up pass before the first time point
// keeps (dependent[0]); Fail = 1 makes that pass fail.
int presetups = 0;
double presetup_stop_time = 0;
int series_rl_eval(const char *, int, double w, double *out, int, UserParamValue *values, void *, void **)
{
    put(out, 0, 1.0 / Complex(real_of(values[0]), w * real_of(values[1])));
    return 0;
}
int series_rl_presetup(UserTranInstance *instance, const UserTranRun *run)
{
    ++presetups;
    presetup_stop_time = run->stop_time;
    if (real_of(instance->values[2]) == 1 || !instance->dependent || instance->x || instance->unknowns != 2)
        return 0;
    instance->dependent[0] = real_of(instance->values[1]);
    return 1;
}
int series_rl_load(UserTranInstance *instance, const UserTranStamps *tran)
{
    const double R = real_of(instance->values[0]), L = instance->dependent[0];
    const double va = instance->x[0], I = instance->x[1];
    return tran->add_iq(instance, 0, I, 0) && tran->add_gc(instance, 0, 1, 1, 0) &&
           tran->add_iq(instance, 1, va - R * I, -L * I) && tran->add_gc(instance, 1, 0, 1, 0) &&
           tran->add_gc(instance, 1, 1, -R, -L);
}
ModelParamDef RlParams[] = {
    {"R", nullptr, "Ohm", kAll, USER_REAL, 0, 10, 0, nullptr, nullptr},
    {"L", nullptr, "H", kAll, USER_REAL, 0, 1e-6, 0, nullptr, nullptr},
    {"Fail", nullptr, nullptr, kAll, USER_REAL, 0, 0, 0, nullptr, nullptr},
};

// S = 0 against the reference impedance (R + j X)(1 + f / Fz) (Fz = 0: no
// frequency dependence).
int reference_eval(const char *, int, double w, double *out, int, UserParamValue *values, void *, void **)
{
    const double Fz = real_of(values[2]), f = w / 6.283185307179586;
    put(out, 0, 0.0);
    put(out, 1, Complex(real_of(values[0]), real_of(values[1])) * (Fz > 0 ? 1 + f / Fz : 1.0));
    return 0;
}
ModelParamDef ReferenceParams[] = {
    {"R", nullptr, "Ohm", kAll, USER_REAL, 0, 50, 0, nullptr, nullptr},
    {"X", nullptr, "Ohm", kAll, USER_REAL, 0, 0, 0, nullptr, nullptr},
    {"Fz", nullptr, "Hz", kAll, USER_REAL, 0, 0, 0, nullptr, nullptr},
};

USER_MODEL SeriesRc = {2, "UMT_RC", nullptr, 1, RcParams, 2, USER_Y_PARAMETERS | USER_LAPLACE, series_rc_eval};
USER_MODEL Line = {2, "UMT_LINE", nullptr, -1, LineParams, 2, USER_S_PARAMETERS | USER_LINE, line_eval};
USER_MODEL Matched = {2, "UMT_MATCHED", nullptr, 1, ResistanceParams, 1, USER_S_PARAMETERS, matched_eval};
USER_MODEL Failing = {2, "UMT_FAILING", nullptr, 1, ConductanceParams, 1, USER_Y_PARAMETERS, failing_eval};
USER_MODEL Conductance = {2, "UMT_G", nullptr, 1, ConductanceParams, 1, USER_Y_PARAMETERS, conductance_eval};
USER_MODEL Member = {2, "UMT_MEMBER", nullptr, 1, ConductanceParams, 1, USER_Y_PARAMETERS | USER_DISABLEABLE,
                     conductance_eval};
USER_MODEL Coupler = {2, "UMT_COUPLER", nullptr, 0, CouplerParams, 4, USER_Y_PARAMETERS | USER_COUPLED,
                      coupler_eval};

USER_MODEL OwnRc = {2, "UMT_OWN_RC", nullptr, 1, OwnRcParams, 3, USER_Y_PARAMETERS, parallel_rc_eval,
                    nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, parallel_rc_load};

USER_MODEL InternalRc = {2, "UMT_OWN_RCI", nullptr, 1, RcParams, 2, USER_Y_PARAMETERS, internal_rc_eval,
                         nullptr, nullptr, nullptr, nullptr, 1, 0, 0, 0, internal_rc_load};
USER_MODEL SeriesRl = {2, "UMT_OWN_RL", nullptr, 1, RlParams, 3, USER_Y_PARAMETERS, series_rl_eval,
                       nullptr, nullptr, nullptr, nullptr, 0, 1, 0, 1, series_rl_load, series_rl_presetup};
// The same load declaring a negative count of internal nodes.
USER_MODEL NegativeRc = {2, "UMT_OWN_BAD", nullptr, 1, RcParams, 2, USER_Y_PARAMETERS, internal_rc_eval,
                         nullptr, nullptr, nullptr, nullptr, -1, 0, 0, 0, internal_rc_load};
USER_MODEL Reference = {2, "UMT_ZREF", nullptr, 1, ReferenceParams, 3, USER_S_PARAMETERS, reference_eval};

DeviceDescriptor *kind_named(const char *name)
{
    for (int k = 0; k < gDeviceCount; ++k)
        if (std::string(gDeviceDescriptor[k]->name) == name)
            return gDeviceDescriptor[k];
    return nullptr;
}

// Registers the test kinds that the present registry lacks.
void install_test_kinds()
{
    for (USER_MODEL *m : {&SeriesRc, &OwnRc, &InternalRc, &SeriesRl, &NegativeRc, &Reference, &Line, &Matched,
                          &Failing, &Conductance, &Member, &Coupler})
        if (!kind_named(m->name))
            define_linear_model(m);
}

// The unknown of terminal `terminal` of instance `name`.
int terminal_node(const char *name, int terminal)
{
    DeviceDescriptor *kind = nullptr;
    InstKnot *instance = devices::find_instance_in_scope("", name, &kind);
    EXPECT_NE(instance, nullptr) << name;
    return instance && terminal < instance->node_count ? instance->nodes[terminal] : 0;
}

// The unknown named `name` (an internal node or a branch), or 0.
int named_unknown(const char *name)
{
    for (int k = 1; gCircuit && k <= gCircuit->NumUnknowns; ++k)
        if (const char *signal = SignalName(k); signal && std::string(signal) == name)
            return k;
    ADD_FAILURE() << "no unknown named " << name;
    return 0;
}

// A terminal of an instance, or (with `unknown`) the unknown of that name.
struct Probe {
    const char *instance;
    int terminal;
    const char *unknown = nullptr;
};

// The source v1 of a netlist, driven as a co-simulation input: a ramp from
// 0 to 1 V over the first nanosecond, then held.
constexpr double kRise = 1e-9;
void set_transient_value(void *source, double value)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = value;
    devices::ModifySourceParam(static_cast<InstKnot *>(source), 12, nullptr, 0, &v);
}

// The transient of `netlist` with the test kinds, run in co-simulation
// intervals that end at each of `times` (all at or after the rise): the
// value of every probe at every time (empty when the run failed). With
// `as_lbtran` the netlist's Tran runs as the lbtran analysis (same entries,
// same settings).
std::vector<std::vector<double>> voltages_at(const std::string &netlist, const std::vector<Probe> &probes,
                                             const std::vector<double> &times, bool as_lbtran = false)
{
    std::vector<std::vector<double>> values;
    Cluster cluster;
    if (!cluster.read(netlist, install_test_kinds)) {
        ADD_FAILURE() << "the netlist was not read";
        return values;
    }
    if (as_lbtran)
        cluster.analysis->descriptor = &gLbtranDescriptor;
    std::vector<int> nodes;
    for (const Probe &probe : probes)
        nodes.push_back(probe.unknown ? named_unknown(probe.unknown) : terminal_node(probe.instance, probe.terminal));
    DeviceDescriptor *kind = nullptr;
    InstKnot *source = devices::find_instance_in_scope("", "v1", &kind);
    TranCosimStep step;
    if (source)
        step.inputs = {{1.0 / kRise, 0.0, set_transient_value, source}};
    cluster.tran->cosim_step = &step;
    // The preparing call solves time zero.
    if (lbTranDoAnalysis(cluster.analysis, nullptr, "t1", "", 0) != 0 || gCircuit->ErrorLevel >= 4) {
        tran_cosim_end(cluster.analysis);
        return values;
    }
    auto advance = [&](double t) {
        step.end_time = t;
        EXPECT_EQ(lbTranDoAnalysis(cluster.analysis, nullptr, "t1", "", 0), 0) << t;
        EXPECT_LT(gCircuit->ErrorLevel, 4) << t;
        EXPECT_NEAR(cluster.tran->time, t, 1e-6 * t);
        std::vector<double> at;
        for (int node : nodes)
            at.push_back(cluster.tran->x[node]);
        return at;
    };
    // The ramp's end is a point of every run; the source then holds 1 V.
    const std::vector<double> at_rise = advance(kRise);
    if (source)
        step.inputs[0] = {0.0, 1.0, set_transient_value, source};
    for (double t : times)
        values.push_back(t > kRise ? advance(t) : at_rise);
    tran_cosim_end(cluster.analysis);
    return values;
}

// The input: a source whose value the run sets, at node `in`.
const char *const kStep = "V_Source:v1 in 0 V_Tran=0\n";

} // namespace

TEST(LinearModelTransient, LaplaceFormSeriesRcFollowsItsStepResponse)
{
    // The node behind Rs = 50 ohm sees H = (1 + s R C) / (1 + s tau) with
    // tau = (R + Rs) C: H = c0 + ((1 - c0) / tau) / (s + 1/tau), c0 = R C / tau.
    const double Rs = 50, R = 50, C = 1e-9, tau = (R + Rs) * C, c0 = R * C / tau;
    const PoleResponse node{c0, {{(1 - c0) / tau, -1 / tau}}};
    laplace_requests = 0;
    const std::vector<double> times = {5e-9, 20e-9, 50e-9, 100e-9, 200e-9, 400e-9};
    std::vector<std::vector<double>> v = voltages_at(std::string(kStep) +
                                                         "R:rs in a R=50\n"
                                                         "UMT_RC:x1 a R=50 C=1e-9\n"
                                                         "Tran:t1 StopTime=400e-9 MaxTimeStep=1e-9\n",
                                                     {{"x1", 0}}, times);
    ASSERT_EQ(v.size(), times.size());
    EXPECT_GT(laplace_requests, 0); // the kernel came from the Laplace form
    for (size_t k = 0; k < times.size(); ++k)
        EXPECT_NEAR(v[k][0], node.step(times[k], 1e-9), 1e-4) << times[k];
}

TEST(LinearModelTransient, AModelsOwnTransientLoadGivesItsRcStepResponse)
{
    // R || C behind Rs: the node is H = K / (1 + s tau), K = R / (R + Rs),
    // tau = C Rs R / (R + Rs). Two instances side by side are R/2 || 2C:
    // each integrates its charge in states of its own (shared states would
    // make one capacitor of two halves' charges).
    struct Case {
        const char *devices;
        double R, C;
    };
    const double Rs = 100;
    for (const Case &c : {Case{"UMT_OWN_RC:x1 a R=300 C=2e-9\n", 300, 2e-9},
                          Case{"UMT_OWN_RC:x1 a R=300 C=2e-9\nUMT_OWN_RC:x2 a R=300 C=2e-9\n", 150, 4e-9}}) {
        const double K = c.R / (c.R + Rs), tau = c.C * Rs * c.R / (c.R + Rs);
        const PoleResponse node{0.0, {{K / tau, -1 / tau}}};
        own_loads = 0;
        const std::vector<double> times = {5e-9, 50e-9, 150e-9, 300e-9, 600e-9};
        std::vector<std::vector<double>> v = voltages_at(std::string(kStep) + "R:rs in a R=100\n" + c.devices +
                                                             "Tran:t1 StopTime=600e-9 MaxTimeStep=1e-9\n",
                                                         {{"x1", 0}}, times);
        ASSERT_EQ(v.size(), times.size()) << c.devices;
        EXPECT_GT(own_loads, 600); // stamped at every point, not convolved
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(v[k][0], node.step(times[k], kRise), 2e-4) << c.devices << times[k];
    }
}

TEST(LinearModelTransient, AFailingOwnTransientLoadEndsTheRunNamingIt)
{
    for (const char *fail : {"1", "2"}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::vector<std::vector<double>> v = voltages_at(std::string(kStep) + "R:r1 in a R=100\n" +
                                                             "UMT_OWN_RC:x1 a Fail=" + fail +
                                                             "\nTran:t1 StopTime=10e-9 MaxTimeStep=1e-10\n",
                                                         {{"x1", 0}}, {1e-9});
        std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_TRUE(v.empty()) << fail;
        EXPECT_NE(out.find("The transient load of user-defined model `UMT_OWN_RC', instance `x1' " +
                           std::string(fail[0] == '1' ? "failed." : "handed add_gc a pin it does not have")),
                  std::string::npos)
            << out;
    }
}

TEST(LinearModelTransient, OwnTransientLoadsWithAnInternalNodeAndABranch)
{
    // Behind Rs from the 1 ns ramp to 1 V:
    // - R in series with C to ground, C's node internal: the terminal is
    //   (1 + s R C) / (1 + s tau), tau = (Rs + R) C, the internal node
    //   1 / (1 + s tau);
    // - R in series with L, the current in a branch: the terminal is
    //   (R + s L) / (Rs + R + s L) = 1 - (Rs / L) / (s + (Rs + R) / L), the
    //   branch current (1 / L) / (s + (Rs + R) / L).
    const double Rs = 100, R = 50, C = 2e-9, L = 20e-6, tau = (Rs + R) * C, c0 = R * C / tau;
    const PoleResponse rc_terminal{c0, {{(1 - c0) / tau, -1 / tau}}}, rc_internal{0.0, {{1 / tau, -1 / tau}}};
    const double p = -(Rs + R) / L;
    const PoleResponse rl_terminal{1.0, {{-Rs / L, p}}}, rl_current{0.0, {{1 / L, p}}};
    presetups = 0;
    presetup_stop_time = 0;
    const std::vector<double> times = {5e-9, 50e-9, 150e-9, 300e-9, 600e-9};
    std::vector<std::vector<double>> v =
        voltages_at(std::string(kStep) +
                        "R:rs in a R=100\n"
                        "UMT_OWN_RCI:x1 a R=50 C=2e-9\n"
                        "R:rs2 in b R=100\n"
                        "UMT_OWN_RL:x2 b R=50 L=20e-6\n"
                        "Tran:t1 StopTime=600e-9 MaxTimeStep=1e-9\n",
                    {{"x1", 0}, {"x1", 0, "x1.n1"}, {"x2", 0}, {"x2", 0, "x2.i1"}}, times);
    ASSERT_EQ(v.size(), times.size());
    // The set-up pass ran once, before the first point, with the run's
    // settings; the load's L is the one it kept.
    EXPECT_EQ(presetups, 1);
    EXPECT_EQ(presetup_stop_time, 600e-9);
    for (size_t k = 0; k < times.size(); ++k) {
        const double t = times[k];
        EXPECT_NEAR(v[k][0], rc_terminal.step(t, kRise), 5e-5) << t;
        EXPECT_NEAR(v[k][1], rc_internal.step(t, kRise), 5e-5) << t;
        EXPECT_NEAR(v[k][2], rl_terminal.step(t, kRise), 5e-5) << t;
        EXPECT_NEAR(v[k][3], rl_current.step(t, kRise), 5e-5 / Rs) << t;
    }
}

TEST(LinearModelTransient, AFailingSetUpBeforeTheFirstPointEndsTheSetUpNamingIt)
{
    // A set-up pass that fails, and a record whose counts cannot be given.
    struct Case {
        const char *device, *text;
    };
    for (const Case &c : {Case{"UMT_OWN_RL:x1 a Fail=1", "`UMT_OWN_RL', instance `x1' failed in its set-up before "
                                                         "the first time point."},
                          Case{"UMT_OWN_BAD:x1 a", "`UMT_OWN_BAD', instance `x1' declares a negative count of "
                                                   "unknowns, states or data."}}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            Cluster cluster;
            EXPECT_FALSE(cluster.read(std::string(kStep) + "R:rs in a R=100\n" + c.device +
                                          "\nTran:t1 StopTime=10e-9 MaxTimeStep=1e-10\n",
                                      install_test_kinds));
        }
        std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_NE(out.find(std::string("The transient load of user-defined model ") + c.text), std::string::npos)
            << out;
    }
}

TEST(LinearModelTransient, AnLbtranRunWarnsOfReferenceImpedancesThatAreNotItsResistances)
{
    // An S = 0 one-port behind 50 ohm: its waves are referred to Re Z0 at
    // DC. Under lbtran a complex Z0, or one that follows frequency, is
    // warned of once; a constant real Z0, or the Tran analysis, is not.
    const std::string warning = "User-defined model `UMT_ZREF', instance `x1':\n    A frequency dependent or complex "
                                "port reference impedance was\n    detected.  This is not recommended for a "
                                "convolution-based device.\n";
    struct Case {
        const char *device;
        bool lbtran, warned;
    };
    for (const Case &c : {Case{"UMT_ZREF:x1 a R=50", true, false}, Case{"UMT_ZREF:x1 a R=50 X=10", true, true},
                          Case{"UMT_ZREF:x1 a R=50 Fz=1e9", true, true}, Case{"UMT_ZREF:x1 a R=50 X=10", false, false}}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        std::vector<std::vector<double>> v =
            voltages_at(std::string(kStep) + "R:rs in a R=50\n" + c.device +
                            "\nTran:t1 StopTime=10e-9 MaxTimeStep=1e-10\n",
                        {{"x1", 0}}, {5e-9}, c.lbtran);
        std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        ASSERT_EQ(v.size(), 1u) << c.device << out;
        // The run goes on: S = 0 against Re Z0 = 50 ohm halves the step.
        EXPECT_NEAR(v[0][0], 0.5, 1e-6) << c.device;
        const size_t at = out.find(warning);
        EXPECT_EQ(at != std::string::npos, c.warned) << c.device << " lbtran " << c.lbtran << out;
        if (at != std::string::npos) {
            EXPECT_EQ(out.find(warning, at + 1), std::string::npos) << c.device << out;
        }
    }
}

TEST(LinearModelTransient, LineFormsReflectAfterTheirDelays)
{
    // u(t): the source's 1 ns ramp to 1 V; A = 0.999999906 the largest
    // transmission the line form keeps. Behind Rs = Z0 the stub's port sees
    // V - Z0 I = A^2 (V + Z0 I)(t - 2 TD) with V + Z0 I = u, so
    // V = (u(t) + A^2 u(t - 2 TD)) / 2. The line into RL = 3 Z0 (reflection
    // 1/2) gives V2 = (3/4) A u(t - TD) and V1 = u(t)/2 + (1/4) A^2 u(t - 2 TD).
    const double A = 0.999999906, TD = 5e-9;
    auto u = [](double t) { return std::clamp(t / 1e-9, 0.0, 1.0); };
    const std::vector<double> times = {3e-9, 5.5e-9, 8e-9, 9.5e-9, 12e-9, 16e-9, 25e-9};
    std::vector<std::vector<double>> stub = voltages_at(std::string(kStep) +
                                                            "R:rs in a R=50\n"
                                                            "UMT_LINE:x1 a Z0=50 TD=5e-9\n"
                                                            "Tran:t1 StopTime=25e-9 MaxTimeStep=1e-10\n",
                                                        {{"x1", 0}}, times);
    std::vector<std::vector<double>> line = voltages_at(std::string(kStep) +
                                                            "R:rs in a R=50\n"
                                                            "UMT_LINE:x1 a b Z0=50 TD=5e-9\n"
                                                            "R:rl b 0 R=150\n"
                                                            "Tran:t1 StopTime=25e-9 MaxTimeStep=1e-10\n",
                                                        {{"x1", 0}, {"x1", 1}}, times);
    ASSERT_EQ(stub.size(), times.size());
    ASSERT_EQ(line.size(), times.size());
    for (size_t k = 0; k < times.size(); ++k) {
        const double t = times[k];
        EXPECT_NEAR(stub[k][0], (u(t) + A * A * u(t - 2 * TD)) / 2, 1e-9) << t;
        EXPECT_NEAR(line[k][0], u(t) / 2 + A * A * u(t - 2 * TD) / 4, 1e-9) << t;
        EXPECT_NEAR(line[k][1], 0.75 * A * u(t - TD), 1e-9) << t;
    }
}

TEST(LinearModelTransient, FrequencyFormModelsAreTheirResistiveNetworks)
{
    // A matched S one-port is its reference resistance: 50 / (150 + 50) of
    // the step. A conductance G = 0.02 behind 100 ohm: 1 / (1 + 100 G) (its
    // DC answer carries the repair's 5e-5 ohm, a part in 1e6).
    const std::vector<double> times = {1e-9, 2e-9, 10e-9};
    std::vector<std::vector<double>> v = voltages_at(std::string(kStep) +
                                                         "R:r1 in a R=150\n"
                                                         "UMT_MATCHED:x1 a R=50\n"
                                                         "R:r2 in b R=100\n"
                                                         "UMT_G:x2 b G=0.02\n"
                                                         "Tran:t1 StopTime=10e-9 MaxTimeStep=1e-10\n",
                                                     {{"x1", 0}, {"x2", 0}}, times);
    ASSERT_EQ(v.size(), times.size());
    for (size_t k = 0; k < times.size(); ++k) {
        const double u = std::min(times[k] / 1e-9, 1.0);
        EXPECT_NEAR(v[k][0], 0.25 * u, 1e-9) << times[k];
        EXPECT_NEAR(v[k][1], u / 3, 2e-6) << times[k];
    }
}

TEST(LinearModelTransient, ACouplingDeviceLoadsItsMembersTerminalsAlone)
{
    // 2 V behind 100 ohm at a, 1 V behind 50 ohm at b; the coupler's Y =
    // [[G1 + g, -g], [-g, G2 + g]] between them, the members' own G = 1 S
    // not counting: the nodal equations solved by hand.
    const double G1 = 0.01, G2 = 0.02, g = 0.005;
    const double a11 = 1.0 / 100 + G1 + g, a22 = 1.0 / 50 + G2 + g, a12 = -g;
    const double r1 = 2.0 / 100, r2 = 1.0 / 50, det = a11 * a22 - a12 * a12;
    const double va = (r1 * a22 - a12 * r2) / det, vb = (a11 * r2 - a12 * r1) / det;
    std::vector<std::vector<double>> v = voltages_at("V_Source:va s1 0 Vdc=2\n"
                                                     "R:r1 s1 a R=100\n"
                                                     "V_Source:vb s2 0 Vdc=1\n"
                                                     "R:r2 s2 b R=50\n"
                                                     "UMT_MEMBER:m1 a G=1\n"
                                                     "UMT_MEMBER:m2 b G=1\n"
                                                     "UMT_COUPLER:k1 Parts[1]=\"m1\" Parts[2]=\"m2\"\n"
                                                     "Tran:t1 StopTime=10e-9 MaxTimeStep=1e-9\n",
                                                     {{"m1", 0}, {"m2", 0}}, {5e-9, 10e-9});
    ASSERT_EQ(v.size(), 2u);
    for (const std::vector<double> &at : v) {
        EXPECT_NEAR(at[0], va, 1e-5);
        EXPECT_NEAR(at[1], vb, 1e-5);
    }
}

TEST(LinearModelTransient, AModelFailingDuringItsSynthesisEndsTheRunNamingIt)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::vector<double>> v = voltages_at(std::string(kStep) +
                                                         "R:r1 in a R=100\n"
                                                         "UMT_FAILING:x1 a G=0.02\n"
                                                         "Tran:t1 StopTime=10e-9 MaxTimeStep=1e-10\n",
                                                     {{"x1", 0}}, {1e-9});
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_TRUE(v.empty());
    EXPECT_NE(out.find("Problem computing system matrix for user-defined model `UMT_FAILING', instance `x1'."),
              std::string::npos)
        << out;
    // Reported once, not at every frequency the synthesis asks for.
    EXPECT_EQ(out.find("Problem computing system matrix", out.find("Problem computing system matrix") + 1),
              std::string::npos)
        << out;
}

namespace {

// The fixture's circuit solved three ways: DC, AC at w, and harmonic balance
// of one tone at w; a linear circuit's spectrum is its DC solution at 0 and
// half its AC response at the fundamental (a cosine of the AC amplitude,
// held two-sided).
void expect_hb_is_dc_and_ac(DeviceCircuit &c, double w)
{
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    const std::vector<double> dc = c.solution;
    c.load_ac(w);
    std::vector<cplx> b;
    for (const ComplexPair &z : c.ac_rhs)
        b.emplace_back(z.re, z.im);
    const std::vector<cplx> ac = DeviceCircuit::solve(c.dense(), b);
    CircuitData &data = c.data();
    data.OmegaList = data.OmegaListInUse = nullptr;
    data.MaxSpectralSize = 64;
    data.V_RelTol = data.I_RelTol = 1e-9;
    SpectralSystem system;
    ASSERT_EQ(spectral_set_up(one_tone(w, 3), &system), 0);
    SpectralNewtonSettings settings;
    settings.max_iters = 50;
    settings.reltol = 1e-10;
    settings.vabstol = 1e-14;
    settings.iabstol = 1e-18;
    SpectralNewtonResult result;
    EXPECT_EQ(spectral_solve(&system, settings, &result), 0);
    EXPECT_TRUE(result.converged);
    for (int row = 1; row <= c.unknowns; ++row) {
        const cplx at_dc(system.solution[static_cast<size_t>(row)][0].Re, system.solution[static_cast<size_t>(row)][0].Im);
        const cplx at_w(system.solution[static_cast<size_t>(row)][1].Re, system.solution[static_cast<size_t>(row)][1].Im);
        EXPECT_NEAR(std::abs(at_dc - dc[static_cast<size_t>(row)]), 0.0, 1e-9 * (std::fabs(dc[static_cast<size_t>(row)]) + 1e-9))
            << "row " << row;
        EXPECT_NEAR(std::abs(at_w - 0.5 * ac[static_cast<size_t>(row)]), 0.0, 1e-9 * (std::abs(ac[static_cast<size_t>(row)]) + 1e-12))
            << "row " << row;
    }
    spectral_release(&system);
}

} // namespace

TEST(LinearModelSpectral, SFormModelsInHarmonicBalanceAreTheirDcAndAcAnswers)
{
    if (gDeviceCount == 0)
        initialize_device_descriptors();
    install_test_kinds();
    // 1 V DC and a 1 V cosine behind 50 ohm into a line of 50 ohm and 0.3 ns
    // (its S follows frequency: a different S at every harmonic) loaded by
    // 150 ohm, and beside it a matched one-port of 75 ohm behind 25 ohm.
    DeviceCircuit c(4);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0},
          {real(1, "Vdc", 1.0), complex_value(2, "Vac", cplx(1.0, 0.0)), real(5, "V", 1.0, {1})});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50)});
    ASSERT_NE(c.add(kind_named("UMT_LINE"), "x1", {2, 3}, {real(0, "Z0", 50), real(1, "TD", 0.3e-9)}), nullptr)
        << c.error();
    c.add(&gResistorDescriptor, "R2", {3, 0}, {real(1, "R", 150)});
    c.add(&gResistorDescriptor, "R3", {1, 4}, {real(1, "R", 25)});
    ASSERT_NE(c.add(kind_named("UMT_MATCHED"), "x2", {4}, {real(0, "R", 75)}), nullptr) << c.error();
    expect_hb_is_dc_and_ac(c, 6.283185307179586 * 1e8);
}

TEST(LinearModelSpectral, AYModelForcedIntoItsSFormInHarmonicBalance)
{
    // With S-parameters forced the conductance takes its S at 50 ohm.
    if (gDeviceCount == 0)
        initialize_device_descriptors();
    install_test_kinds();
    DeviceCircuit c(2);
    c.data().ForceS_Params = 1;
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0},
          {real(1, "Vdc", 2.0), complex_value(2, "Vac", cplx(1.0, 0.0)), real(5, "V", 1.0, {1})});
    c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 100)});
    ASSERT_NE(c.add(kind_named("UMT_G"), "x1", {2}, {real(0, "G", 0.01)}), nullptr) << c.error();
    expect_hb_is_dc_and_ac(c, 6.283185307179586 * 1e6);
}

TEST(LinearModelSpectral, ThermalNoiseAtEverySidebandInBothForms)
{
    // Sidebands at +1 MHz and -3 MHz; one output whose transfer is t at the
    // matched one-port's branch row (R = 75 ohm: the wave's kT (1 - |S|^2)
    // times (2 sqrt R)^2 is 4kTR there) and u at the conductance's node
    // (4kTG): the output's noise is the sum over the sidebands of |t|^2 4kTR
    // + |u|^2 4kTG, the noiseless parts of either left out.
    if (gDeviceCount == 0)
        initialize_device_descriptors();
    install_test_kinds();
    const double kT4 = 4 * 1.380658e-23 * 290.0, R = 75, G = 0.02;
    DeviceCircuit c(2);
    c.data().Temp = 290;
    ASSERT_NE(c.add(kind_named("UMT_MATCHED"), "x1", {1}, {real(0, "R", R)}), nullptr) << c.error();
    ASSERT_NE(c.add(kind_named("UMT_G"), "x2", {2}, {real(0, "G", G)}), nullptr) << c.error();
    c.set_up();
    int branch = 0;
    for (int row = 3; row <= c.unknowns; ++row)
        if (c.data().BranchNames[row - c.data().NumNodes] &&
            std::string(c.data().BranchNames[row - c.data().NumNodes]) == "x1.i1")
            branch = row;
    ASSERT_GT(branch, 0);
    double omegas[2] = {6.283185307179586e6, -6.283185307179586 * 3e6};
    c.data().OmegaList = omegas;
    c.data().NumSmallSignalFreqs = 2;
    const cplx t[2] = {1.0, cplx(0, 0.5)}, u[2] = {cplx(0.3, 0.4), 2.0};
    std::vector<std::vector<SpectralVector>> rows(static_cast<size_t>(c.unknowns) + 1,
                                                  std::vector<SpectralVector>(2, SpectralVector{0, 0}));
    for (int s = 0; s < 2; ++s) {
        rows[static_cast<size_t>(branch)][static_cast<size_t>(s)] = {t[s].real(), t[s].imag()};
        rows[2][static_cast<size_t>(s)] = {u[s].real(), u[s].imag()};
    }
    std::vector<SpectralVector *> slot;
    for (auto &row : rows)
        slot.push_back(row.data());
    SpectralVector **adjoint[1] = {slot.data()};
    ComplexPair out[1] = {{0, 0}};
    ComplexPair *correlation[1] = {out};
    for (const char *kind : {"UMT_MATCHED", "UMT_G"}) {
        DeviceDescriptor *d = kind_named(kind);
        ASSERT_EQ(d->analysisTable->SpectralNoise(c.anchor(d), adjoint, correlation, 1, 0, 0), 0) << kind;
    }
    const double expected = (std::norm(t[0]) + std::norm(t[1])) * kT4 * R + (std::norm(u[0]) + std::norm(u[1])) * kT4 * G;
    EXPECT_NEAR(out[0].re, expected, 1e-9 * expected);
    EXPECT_NEAR(out[0].im, 0.0, 1e-9 * expected);
    c.data().OmegaList = nullptr;
}
