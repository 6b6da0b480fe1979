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
