// The PinDiode kind in the device fixture (two DC passes): DC and AC
// sensitivities against a central difference of the whole solution, for a
// forward diode (its conductance set by the bias current over Vi) and a
// reverse one (Rr over the area).
#include <gtest/gtest.h>

#include "../device_fixture.h"
#include "../junction_sensitivity.h"
#include "devices/compact/pindiode.h"
#include "devices/devices.h"

// 1 V with an AC drive through 100 Ohm into a forward diode with Rs = 5 Ohm
// and Cjo = 1 pF, at 100 MHz; the same drive at -1 V into a reverse one.
// Vi and Rr move the region's conductance at a fixed bias: a DC step
// before the AC one must leave the conductance as it found it.
TEST(PinDiodeKind, DcAndAcSensitivitiesMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
        bool instance;
        double bias;
    } cases[] = {{1002, "Rs", 5, false, 1},        {1, "Area", 1.5, true, 1},    {1009, "Cjo", 1e-12, false, 1},
                 {1007, "Cmin", 1e-12, false, -1}, {1006, "Rr", 200, false, -1}, {1003, "Vi", 0.2, false, 1},
                 {1, "Area", 2, true, -1}};
    for (const Case &p : cases) {
        SensitivityBuild build = [&](DeviceCircuit &c, double value) {
            std::vector<TestParam> card = {real(1003, "Vi", 0.2), real(1002, "Rs", 5), real(1009, "Cjo", 1e-12),
                                           real(1006, "Rr", 200), real(1007, "Cmin", 1e-12)};
            std::vector<TestParam> own;
            if (p.instance)
                own.push_back(real(p.id, p.name, value));
            else
                for (TestParam &row : card)
                    if (row.id == p.id)
                        row = real(p.id, p.name, value);
            ModelKnot *model = c.add_model(&gPINDiodeDescriptor, "pm", card);
            c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", p.bias), real(2, "Vac", 1)});
            c.add(&gResistorDescriptor, "r1", {1, 2}, {real(1, "R", 100)});
            InstKnot *d = c.add(&gPINDiodeDescriptor, "d1", {2, 0}, own, model);
            return FakeId{DeviceIdView{p.instance ? d : nullptr, model, p.id, 0, nullptr}};
        };
        expect_sensitivities(&gPINDiodeDescriptor, 2, build, p.value, 2 * M_PI * 1e8, p.name);
    }
}

// The piecewise-linear start, with Rs = 5 Ohm and Rr = 200 Ohm: an on
// region is the conductance Area (Is + Imax)/vt in series with 25 vt, an
// off one is open; the region follows the junction voltage with one vt of
// hysteresis unless Region was given. The series resistance is its linear
// conductance and current, the branch unknown's row holds Rr alone.
// Nodes: 1 the anode, 2 the internal anode, 3 the branch unknown.
TEST(PinDiodeKind, PiecewiseLinearStart)
{
    const double vt = 1.380658e-23 * 298.15 / 1.60217733e-19, Gon = (1e-14 + 1.0) / vt, gs = 1.0 / 5.0;
    struct Case {
        const char *what;
        double Vj;
        std::vector<TestParam> own;
        bool on_after;
    } cases[] = {
        {"on at zero turns off", 0.0, {}, false},
        {"on at 25.5 vt stays on", 25.5 * vt, {}, true},
        {"given off keeps off at 26 vt", 26 * vt, {integer(2, "Region", 0)}, false},
        {"given on keeps on at zero", 0.0, {integer(2, "Region", 1)}, true},
    };
    for (const Case &k : cases) {
        DeviceCircuit c(1);
        ModelKnot *model = c.add_model(&gPINDiodeDescriptor, "pm",
                                       {real(1003, "Vi", 0.2), real(1002, "Rs", 5), real(1006, "Rr", 200)});
        c.add(&gPINDiodeDescriptor, "d1", {1, 0}, k.own, model);
        c.set_up();
        // 0.1 V across the series resistance.
        c.solution[2] = k.Vj;
        c.solution[1] = k.Vj + 0.1;
        spClear(c.data().Matrix);
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        EXPECT_EQ(gPINDiodeDescriptor.analysisTable->PWL_Load(c.anchor(&gPINDiodeDescriptor)), 0) << k.what;
        const double G = k.on_after ? Gon : 0.0;
        EXPECT_NEAR(c.at(2, 2).real(), G + gs, 1e-9 * (Gon + gs)) << k.what;
        EXPECT_NEAR(c.at(1, 1).real(), gs, 1e-12) << k.what;
        EXPECT_NEAR(c.at(1, 2).real(), -gs, 1e-12) << k.what;
        EXPECT_NEAR(c.at(3, 3).real(), 200.0, 1e-9) << k.what;
        EXPECT_NEAR(c.rhs[2], G * 25 * vt + gs * 0.1, 1e-9) << k.what;
        EXPECT_NEAR(c.rhs[1], -gs * 0.1, 1e-12) << k.what;
    }
}
