// Compiled elements with a nonlinear definition, written only for the tests
// and registered the way the model index registers the shipped models: a
// two-pin element i = a·v + b·v³ (the linear part through add_lin_y, the
// cubic through add_nl_iq and add_nl_gc; q = c·v in its small-signal
// admittance) and a diode I = Is (exp(V/Vt) - 1) behind a series resistance
// to an internal node. They solve DC circuits against closed forms, give the
// small-signal admittance at the operating point in AC, and an element that
// hands a value that is not finite fails the analysis naming the instance.
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "../devices/device_fixture.h"
#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/usermod/usermod.h"

namespace {

double param(const ArdentInfo *info, int k)
{
    return info->params[k].type == ARDENT_REAL ? info->params[k].value.real : 0.0;
}

// The cubic element between pins 0 and 1: a, b, c.
ARDENT_PARAM CubicParams[] = {{"A", ARDENT_REAL}, {"B", ARDENT_REAL}, {"C", ARDENT_REAL}};

// A conductance between two pins as four admittance stamps.
int two_pin_admittance(ArdentInfo *info, int p, int n, ArdentComplex y)
{
    const ArdentComplex minus{-y.real, -y.imag};
    return add_lin_y(info, p, p, y) && add_lin_y(info, n, n, y) && add_lin_y(info, p, n, minus) &&
           add_lin_y(info, n, p, minus);
}
int two_pin_conductance(ArdentInfo *info, int p, int n, double g)
{
    return add_nl_gc(info, p, p, g, 0) && add_nl_gc(info, n, n, g, 0) && add_nl_gc(info, p, n, -g, 0) &&
           add_nl_gc(info, n, p, -g, 0);
}
int two_pin_current(ArdentInfo *info, int p, int n, double i)
{
    return add_nl_iq(info, p, i, 0) && add_nl_iq(info, n, -i, 0);
}

int cubic_lin(ArdentInfo *info, double, int) { return two_pin_admittance(info, 0, 1, {param(info, 0), 0}); }
int cubic_nl(ArdentInfo *info, double *v)
{
    const double b = param(info, 1), u = v[0] - v[1];
    return two_pin_current(info, 0, 1, b * u * u * u) && two_pin_conductance(info, 0, 1, 3 * b * u * u);
}
int cubic_ac(ArdentInfo *info, double *v, double w)
{
    const double a = param(info, 0), b = param(info, 1), c = param(info, 2), u = v[0] - v[1];
    return two_pin_admittance(info, 0, 1, {a + 3 * b * u * u, w * c});
}
ARDENT_NL_DEF CubicDefinition = {0, cubic_lin, cubic_nl, cubic_ac, nullptr, nullptr};

// The diode: IS, VT, RS; pin 0 the anode terminal, pin 1 the cathode, pin 2
// the internal anode behind RS.
ARDENT_PARAM DiodeParams[] = {{"IS", ARDENT_REAL}, {"VT", ARDENT_REAL}, {"RS", ARDENT_REAL}};
int diode_lin(ArdentInfo *info, double, int) { return two_pin_admittance(info, 0, 2, {1 / param(info, 2), 0}); }
int diode_nl(ArdentInfo *info, double *v)
{
    const double is = param(info, 0), vt = param(info, 1), e = std::exp((v[2] - v[1]) / vt);
    return two_pin_current(info, 2, 1, is * (e - 1)) && two_pin_conductance(info, 2, 1, is * e / vt);
}
ARDENT_NL_DEF DiodeDefinition = {1, diode_lin, diode_nl, nullptr, nullptr, nullptr};

// An element without a linear part or a small-signal function.
ARDENT_NL_DEF CubicOnlyDefinition = {0, nullptr, cubic_nl, nullptr, nullptr, nullptr};

// An element whose small-signal function hands a conductance, which has no
// place in AC.
int gc_in_ac(ArdentInfo *info, double *, double) { return two_pin_conductance(info, 0, 1, 1e-3); }
ARDENT_NL_DEF WrongModeDefinition = {0, nullptr, cubic_nl, gc_in_ac, nullptr, nullptr};

ARDENT_ELEMENT NonlinearElements[] = {
    {"UM_TEST_NL_WRONG_MODE", 2, 3, CubicParams, nullptr, nullptr, nullptr, nullptr, &WrongModeDefinition, nullptr,
     nullptr},
    {"UM_TEST_CUBIC", 2, 3, CubicParams, nullptr, nullptr, nullptr, nullptr, &CubicDefinition, nullptr, nullptr},
    {"UM_TEST_NL_DIODE", 2, 3, DiodeParams, nullptr, nullptr, nullptr, nullptr, &DiodeDefinition, nullptr,
     nullptr},
    {"UM_TEST_CUBIC_ONLY", 2, 3, CubicParams, nullptr, nullptr, nullptr, nullptr, &CubicOnlyDefinition, nullptr,
     nullptr},
};

DeviceDescriptor *registered(const char *name)
{
    for (int k = 0; k < gDeviceCount; ++k)
        if (std::strcmp(gDeviceDescriptor[k]->name, name) == 0)
            return gDeviceDescriptor[k];
    return nullptr;
}

// The principal branch of Lambert's W for x > 0, by Newton on w + ln w = ln x
// (the diode's argument is far too large for exp to hold).
double lambert_w_of_log(double log_x)
{
    double w = log_x > 1 ? log_x - std::log(log_x) : 0.5;
    for (int k = 0; k < 100; ++k) {
        const double step = (w + std::log(w) - log_x) / (1 + 1 / w);
        w -= step;
        if (std::fabs(step) < 1e-15 * w)
            break;
    }
    return w;
}

class NonlinearElementKinds : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (gDeviceCount == 0)
            initialize_device_descriptors();
        if (!registered("UM_TEST_CUBIC")) {
            ASSERT_EQ(load_elements(NonlinearElements, static_cast<int>(std::size(NonlinearElements))), 1);
        }
    }

    // V1 (Vdc = Vac = V) at node 1, R1 from node 1 to node 2, the element
    // from node 2 to ground.
    InstKnot *divider(DeviceCircuit &c, const char *kind, double V, double R1, std::vector<TestParam> params)
    {
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", V), real(2, "Vac", V)});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", R1), integer(6, "Noise", 0)});
        InstKnot *x = c.add(registered(kind), "x1", {2, 0}, std::move(params));
        EXPECT_NE(x, nullptr) << c.error();
        c.set_up();
        return x;
    }
};

TEST_F(NonlinearElementKinds, TheCubicLawSolvesDcAndGivesItsSmallSignalAdmittanceInAc)
{
    // (V - v) / R1 = a v + b v³: the source chosen for v = 1.5 V,
    // V = v + R1 (a v + b v³). In AC, the small-signal admittance at v,
    // y = a + 3 b v² + j w c, divides V against R1.
    const double a = 1e-3, b = 2e-3, cap = 1e-9, R1 = 100, v = 1.5, V = v + R1 * (a * v + b * v * v * v);
    for (const char *kind : {"UM_TEST_CUBIC", "UM_TEST_CUBIC_ONLY"}) {
        SCOPED_TRACE(kind);
        const bool linear = std::strcmp(kind, "UM_TEST_CUBIC") == 0;
        const double source = linear ? V : v + R1 * b * v * v * v;
        DeviceCircuit c(2);
        divider(c, kind, source, R1, {real(0, "A", a), real(1, "B", b), real(2, "C", cap)});
        ASSERT_GT(c.solve_dc(), 0);
        EXPECT_NEAR(c.solution[2], v, 1e-9);
        if (!linear)
            continue;
        const double w = 2 * M_PI * 1e6;
        c.load_ac(w);
        std::vector<cplx> rhs;
        for (const ComplexPair &r : c.ac_rhs)
            rhs.emplace_back(r.re, r.im);
        const cplx y(a + 3 * b * v * v, w * cap);
        const cplx expected = V / (1.0 + R1 * y);
        EXPECT_NEAR(std::abs(DeviceCircuit::solve(c.dense(), rhs)[2] - expected), 0, 1e-9 * std::abs(expected));
    }
}

TEST_F(NonlinearElementKinds, ADiodeBehindAnInternalSeriesResistanceSolvesDcAgainstLambertW)
{
    // I = Is (exp((V - I R) / Vt) - 1) with R = R1 + RS: u = I + Is obeys
    // (u R / Vt) exp(u R / Vt) = (Is R / Vt) exp((V + Is R) / Vt), so
    // I = (Vt / R) W((Is R / Vt) exp((V + Is R) / Vt)) - Is.
    const double Is = 1e-14, Vt = 0.025852, RS = 10, R1 = 1000, V = 5, R = R1 + RS;
    const double log_x = std::log(Is * R / Vt) + (V + Is * R) / Vt;
    const double I = Vt / R * lambert_w_of_log(log_x) - Is;
    DeviceCircuit c(2);
    divider(c, "UM_TEST_NL_DIODE", V, R1, {real(0, "IS", Is), real(1, "VT", Vt), real(2, "RS", RS)});
    ASSERT_EQ(c.unknowns, 4); // nodes 1, 2, the internal anode and V1's branch
    // Plain Newton without limiting comes down the exponential about Vt a
    // step from its first overshoot.
    ASSERT_GT(c.solve_dc(1000), 0);
    EXPECT_NEAR((V - c.solution[2]) / R1, I, 1e-12 * I);
    // The internal anode sits RS·I below the terminal.
    EXPECT_NEAR(c.solution[2] - c.solution[3], RS * I, 1e-9);
}

TEST_F(NonlinearElementKinds, ThePwlPassLoadsCurrentsWithoutTheMatrix)
{
    // At v = 2 V the element's current a v + b v³ enters the right-hand side
    // with its sign of the residual, and no matrix entry is written.
    const double a = 1e-3, b = 2e-3, v = 2;
    DeviceCircuit c(2);
    divider(c, "UM_TEST_CUBIC", 1.0, 100, {real(0, "A", a), real(1, "B", b)});
    DeviceDescriptor *kind = registered("UM_TEST_CUBIC");
    spClear(c.data().Matrix);
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    c.solution[2] = v;
    ASSERT_EQ(kind->analysisTable->PWL_Load(c.anchor(kind)), 0);
    EXPECT_NEAR(c.rhs[2], -(a * v + b * v * v * v), 1e-15);
    for (int r = 1; r <= c.unknowns; ++r)
        for (int col = 1; col <= c.unknowns; ++col)
            EXPECT_EQ(c.at(r, col), cplx(0.0)) << r << "," << col;
}

TEST_F(NonlinearElementKinds, ANonFiniteValueFailsTheLoadNamingTheInstance)
{
    // exp(10 / 1e-3) overflows: the element's current and conductance are
    // infinite, and the load refuses them instead of stamping them.
    DeviceCircuit c(2);
    divider(c, "UM_TEST_NL_DIODE", 1.0, 100, {real(0, "IS", 1e-14), real(1, "VT", 1e-3), real(2, "RS", 1)});
    DeviceDescriptor *kind = registered("UM_TEST_NL_DIODE");
    spClear(c.data().Matrix);
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    c.solution[3] = 10;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = kind->analysisTable->DC_Load(c.anchor(kind), 1);
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(printed.find("Compiled element `x1' handed a value that is not finite to add_nl_iq()"),
              std::string::npos)
        << printed;
    for (int r = 1; r <= c.unknowns; ++r)
        EXPECT_TRUE(std::isfinite(c.rhs[(size_t)r]));
}

TEST_F(NonlinearElementKinds, AStampInAnAnalysisWithoutAPlaceForItFailsTheCall)
{
    DeviceCircuit c(2);
    divider(c, "UM_TEST_NL_WRONG_MODE", 1.0, 100, {real(1, "B", 2e-3)});
    DeviceDescriptor *kind = registered("UM_TEST_NL_WRONG_MODE");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = kind->analysisTable->AC_Load(c.anchor(kind));
    const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(printed.find("add_nl_gc() call"), std::string::npos) << printed;
    EXPECT_NE(printed.find("    Function must not be called by `x1' in this analysis"), std::string::npos) << printed;
}

} // namespace
