// The Juncap kind in the device fixture: DC and AC sensitivities against a
// central difference of the whole solution, and the model left as it was
// found by a sensitivity step.
#include <gtest/gtest.h>

#include <cmath>

#include "../device_fixture.h"
#include "../junction_sensitivity.h"
#include "../tran_bypass_fixture.h"
#include "devices/compact/juncap.h"
#include "devices/devices.h"

namespace {

ip_pvalue real_value(double x)
{
    ip_pvalue v{};
    v.type = SYM_REAL;
    v.value.r = x;
    return v;
}

} // namespace

// 0.45 V with an AC drive through 100 Ohm into a junction at 75 C (away
// from the reference temperature, so every parameter reaches the
// preparation's temperature factors), at 100 MHz.
TEST(JuncapKind, DcAndAcSensitivitiesMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
        bool instance;
    } cases[] = {{1005, "Jsgsr", 2e-3, false}, {1006, "Jsdsr", 1.5e-3, false}, {1009, "Nb", 1.1, false},
                 {1013, "Cjsr", 1e-9, false},  {1016, "Vdsr", 0.9, false},    {1019, "Ps", 0.35, false},
                 {1001, "Tr", 30, false},      {1002, "Vr", 0.5, false},      {1, "Ab", 4e-10, true}};
    for (const Case &p : cases) {
        SensitivityBuild build = [&](DeviceCircuit &c, double value) {
            std::vector<TestParam> card = {real(1013, "Cjsr", 1e-9)};
            std::vector<TestParam> own = {real(7, "Temp", 75)};
            (p.instance ? own : card).push_back(real(p.id, p.name, value));
            ModelKnot *model = c.add_model(&gJuncapDescriptor, "jm", card);
            c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 0.45), real(2, "Vac", 1)});
            c.add(&gResistorDescriptor, "r1", {1, 2}, {real(1, "R", 100)});
            InstKnot *j = c.add(&gJuncapDescriptor, "j1", {2, 0}, own, model);
            return FakeId{DeviceIdView{p.instance ? j : nullptr, model, p.id, 0, nullptr}};
        };
        expect_sensitivities(&gJuncapDescriptor, 2, build, p.value, 2 * M_PI * 1e8, p.name);
    }
}

// A sensitivity step leaves the model's values and what was derived from
// them as they were: the same solution loads no residual afterwards.
TEST(JuncapKind, SensitivityStepLeavesTheModelAsFound)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    DeviceCircuit c(2);
    ModelKnot *model = c.add_model(&gJuncapDescriptor, "jm", {});
    c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 0.5)});
    c.add(&gResistorDescriptor, "r1", {1, 2}, {real(1, "R", 100)});
    c.add(&gJuncapDescriptor, "j1", {2, 0}, {real(7, "Temp", 60)}, model);
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    ip_pvalue one = real_value(1.0);
    for (int id : {1022, 1004, 1018}) {
        c.load_dc();
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        FakeId handle{DeviceIdView{nullptr, model, id, 0, nullptr}};
        EXPECT_EQ(gJuncapDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&handle), 1, &one), 0);
        c.load_dc();
        for (int k = 1; k <= c.unknowns; ++k)
            EXPECT_NEAR(c.rhs[(size_t)k], 0.0, 1e-12) << id;
    }
    gDeviceServices = kept;
}

// Temperatures are given in Celsius and held in kelvin; a grading of 1 is
// refused by a change, which keeps the old value; Gd is evaluated at the
// present solution when the DC solution is not valid.
TEST(JuncapKind, QueriesAndChanges)
{
    DeviceCircuit c(1);
    ModelKnot *model = c.add_model(&gJuncapDescriptor, "jm", {real(1001, "Tr", 27)});
    InstKnot *j = c.add(&gJuncapDescriptor, "j1", {1, 0}, {real(7, "Temp", 27)}, model);
    c.set_up();
    ip_pvalue value{};
    ASSERT_EQ(device_query_model(model, 1001, &value), 0);
    EXPECT_NEAR(value.value.r, 27.0, 1e-12);
    ASSERT_EQ(device_query(j, kQueryParamValue, 7, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 27.0, 1e-12);
    ip_pvalue one = real_value(1.0);
    EXPECT_NE(device_modify(j, 1018, nullptr, 0, &one), 0);
    ASSERT_EQ(device_query_model(model, 1018, &value), 0);
    EXPECT_EQ(value.value.r, 0.4);
    // At zero bias G is the sum of the saturation currents over PhiT, plus
    // the leakage (T = Tr: A = 1, D = 1).
    c.solution[1] = 0.0;
    c.data().DC_SolutionValid = 0;
    ASSERT_EQ(device_query(j, kQueryParamValue, 5, 0, nullptr, 0, &value), 0);
    const double PhiT = 1.3806226e-23 * 300.15 / 1.6021918e-19;
    const double G = 2 * 2.000001e-9 / PhiT + 1e-15;
    EXPECT_NEAR(value.value.r, G, 1e-9 * G);
}

// An instance away from the reference temperature marks the solutions stale
// when its junction is prepared anew, not at every re-initialisation that
// reproduces the same values: a solved circuit stays solved.
TEST(JuncapKind, ReinitialisationKeepsASolvedCircuitSolved)
{
    DeviceCircuit c(1);
    ModelKnot *model = c.add_model(&gJuncapDescriptor, "jm", {});
    InstKnot *j = c.add(&gJuncapDescriptor, "j1", {1, 0}, {real(7, "Temp", 75)}, model);
    c.set_up();
    c.data().DC_SolutionValid = 1;
    c.data().HB_SolutionValid = 1;
    gJuncapDescriptor.analysisTable->Initialize(c.anchor(&gJuncapDescriptor), 3, 0);
    EXPECT_EQ(c.data().DC_SolutionValid, 1);
    EXPECT_EQ(c.data().HB_SolutionValid, 1);
    // A change of the temperature does make them stale.
    ip_pvalue hotter = real_value(80.0);
    ASSERT_EQ(device_modify(j, 7, nullptr, 0, &hotter), 0);
    gJuncapDescriptor.analysisTable->Initialize(c.anchor(&gJuncapDescriptor), 3, 0);
    EXPECT_EQ(c.data().DC_SolutionValid, 0);
}

// Transient bypass at a later iteration of a time point, against the same
// loads with bypass off: unmoved, the stored evaluation gives the very
// stamps (one bypass); moved by 1 mV (beyond 1e-3 of the current's change)
// the junction is evaluated again and the loads agree bit for bit.
TEST(JuncapKind, TransientBypassReusesTheLastEvaluation)
{
    for (double dV : {0.0, 1e-3}) {
        std::vector<double> rhs[2];
        double G[2] = {};
        int bypassed[2] = {};
        for (int run = 0; run < 2; ++run) {
            DeviceCircuit c(1);
            ModelKnot *model = c.add_model(&gJuncapDescriptor, "jm", {real(1012, "Cjbr", 1e-3)});
            c.add(&gJuncapDescriptor, "j1", {1, 0}, {real(1, "Ab", 1e-9)}, model);
            c.set_up();
            BypassTran context(c, &gJuncapDescriptor, c.anchor(&gJuncapDescriptor), run == 0);
            c.solution[1] = 0.3;
            context.load(1);
            context.load(2);
            c.solution[1] += dV;
            context.load(3);
            bypassed[run] = context.tran.bypassed;
            rhs[run] = c.rhs;
            G[run] = c.at(1, 1).real();
        }
        EXPECT_EQ(bypassed[0], dV == 0.0 ? 2 : 1) << dV;
        EXPECT_EQ(bypassed[1], 0);
        EXPECT_EQ(rhs[0][1], rhs[1][1]) << dV;
        EXPECT_EQ(G[0], G[1]) << dV;
    }
}

// The piecewise-linear start: an on junction is the conductance
// (1 A + S)/NVt in series with 25 NVt, an off one is open; the region
// follows the voltage with one NVt of hysteresis unless Region was given.
TEST(JuncapKind, PiecewiseLinearStart)
{
    const double NVt = 1.3806226e-23 * 298.15 / 1.6021918e-19, S = 4.000002e-9, Gon = (1 + S) / NVt;
    struct Case {
        const char *what;
        double V;
        std::vector<TestParam> own;
        bool on_after;
    } cases[] = {
        {"on at zero turns off", 0.0, {}, false},
        {"on at 25.5 NVt stays on", 25.5 * NVt, {}, true},
        {"given off keeps off at 26 NVt", 26 * NVt, {integer(4, "Region", 0)}, false},
        {"given on keeps on at zero", 0.0, {integer(4, "Region", 1)}, true},
    };
    for (const Case &k : cases) {
        DeviceCircuit c(1);
        ModelKnot *model = c.add_model(&gJuncapDescriptor, "jm", {});
        c.add(&gJuncapDescriptor, "j1", {1, 0}, k.own, model);
        c.set_up();
        c.solution[1] = k.V;
        spClear(c.data().Matrix);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        gJuncapDescriptor.analysisTable->PWL_Load(c.anchor(&gJuncapDescriptor));
        EXPECT_NEAR(c.at(1, 1).real(), k.on_after ? Gon : 0.0, 1e-9 * Gon) << k.what;
        EXPECT_NEAR(c.rhs[1], k.on_after ? Gon * 25 * NVt : 0.0, 1e-9) << k.what;
    }
    // An off junction turns on just above 26 NVt.
    DeviceCircuit c(1);
    ModelKnot *model = c.add_model(&gJuncapDescriptor, "jm", {});
    c.add(&gJuncapDescriptor, "j1", {1, 0}, {}, model);
    c.set_up();
    for (double V : {0.0, 26.01 * NVt}) {
        c.solution[1] = V;
        spClear(c.data().Matrix);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        gJuncapDescriptor.analysisTable->PWL_Load(c.anchor(&gJuncapDescriptor));
    }
    EXPECT_NEAR(c.at(1, 1).real(), Gon, 1e-9 * Gon);
}

// A Temp changed on an instance created without one holds from then on
// (it is not stored and then ignored): the saturation currents grow with
// the intrinsic density, A^2 of about 1e3 at 75 C.
TEST(JuncapKind, ChangedTemperatureApplies)
{
    DeviceCircuit c(1);
    ModelKnot *model = c.add_model(&gJuncapDescriptor, "jm", {});
    InstKnot *j = c.add(&gJuncapDescriptor, "j1", {1, 0}, {}, model);
    c.set_up();
    c.solution[1] = 0.0;
    c.data().DC_SolutionValid = 0;
    ip_pvalue before{}, after{};
    ASSERT_EQ(device_query(j, kQueryParamValue, 5, 0, nullptr, 0, &before), 0);
    ip_pvalue hot = real_value(75.0);
    ASSERT_EQ(device_modify(j, 7, nullptr, 0, &hot), 0);
    call_initialize(1, 0);
    c.data().DC_SolutionValid = 0;
    ASSERT_EQ(device_query(j, kQueryParamValue, 5, 0, nullptr, 0, &after), 0);
    EXPECT_GT(after.value.r, 100 * before.value.r);
    ASSERT_EQ(device_query(j, kQueryParamValue, 7, 0, nullptr, 0, &after), 0);
    EXPECT_NEAR(after.value.r, 75.0, 1e-12);
}
