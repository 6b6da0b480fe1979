// The KV_MOS1 kind in the device fixture: DC and AC sensitivities (the
// parameter term and the operating-point term) against a central difference
// of the whole solution, for parameters of both channel sets, the dispersion
// branch, the gate charge, the drain-source depletion charge (a charge on the
// output conductance's nodes, reached apart from the channel current) and a
// given series resistance.
#include <gtest/gtest.h>

#include <cmath>

#include "../device_fixture.h"
#include "../junction_sensitivity.h"
#include "devices/compact/kvmos1.h"
#include "devices/devices.h"

// The gate at 3 V with a unit AC drive through 50 Ohm, the drain fed from
// 10 V through 1 kOhm, at 1 kHz (near the dispersion corner of Rdb 1 GOhm
// and Cbs 0.16 pF, so both channel sets reach the AC solution). Rd is given.
TEST(KVMOS1Kind, DcAndAcSensitivitiesMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
        double frequency;
    } cases[] = {{1001, "Vto", 1.0, 1e3},     {1004, "Gmmax", 0.01, 1e3},   {1007, "Lambda", 0.02, 1e3},
                 {1024, "Gmmaxac", 0.05, 1e3}, {1027, "Lambdaac", 0.04, 1e3}, {1019, "Rdb", 1e9, 1e3},
                 {1038, "Rd", 5.0, 1e3},       {1008, "Vsatm", 10.0, 1e3},    {1002, "Gamma", 0.02, 1e3},
                 {1030, "Cgsmax", 1e-12, 1e9}, {1032, "Cgdo", 1e-13, 1e9},    {1033, "Vinfl", 2.0, 1e9},
                 {1012, "Cdso", 1e-12, 1e9}};
    for (const Case &p : cases) {
        SensitivityBuild build = [&](DeviceCircuit &c, double value) {
            std::vector<TestParam> card = {real(1016, "Kbo", 0), real(1010, "Is", 0), real(1038, "Rd", 5),
                                           real(1007, "Lambda", 0.02), real(1027, "Lambdaac", 0.04),
                                           real(1002, "Gamma", 0.02)};
            std::erase_if(card, [&](const TestParam &t) { return t.id == p.id; });
            card.push_back(real(p.id, p.name, value));
            ModelKnot *model = c.add_model(&gKVMOS1_Descriptor, "km", card);
            c.add(&gVoltageSourceDescriptor, "vg", {1, 0}, {real(1, "Vdc", 3), real(2, "Vac", 1)});
            c.add(&gResistorDescriptor, "rg", {1, 2}, {real(1, "R", 50)});
            c.add(&gVoltageSourceDescriptor, "vdd", {3, 0}, {real(1, "Vdc", 10)});
            c.add(&gResistorDescriptor, "rl", {3, 4}, {real(1, "R", 1000)});
            c.add(&gKVMOS1_Descriptor, "m1", {4, 2, 0}, {}, model);
            return FakeId{DeviceIdView{nullptr, model, p.id, 0, nullptr}};
        };
        expect_sensitivities(&gKVMOS1_Descriptor, 4, build, p.value, 2 * M_PI * p.frequency, p.name);
    }
}

// The dispersion branch passes no DC current, however large its own
// conductance: with Gdbm = 1 mS the drain fed from 10 V through 1 kOhm
// settles where the load line meets the DC channel alone. At Vgs = 3 V
// (below Vbreak) with the default set (Vto 1, Gamma 0, Vgo 7, Gmmax 10 mS,
// Vgm 5, Vsatm 10, Lambda 0): u = Vgs - Vgo = -4, D = Vto - Vgo = -6,
// Idsat = Gmmax (u (1 - u^2/(3 D^2)) - 2 D/3) = 0.01 * 16/27, Vsat =
// Vsatm tanh(3 (Vgs - Vto)/Vgm) = 10 tanh(1.2), Ids = Idsat tanh(3 Vds/Vsat).
// Stamped at DC, the branch would add Gdbm Vds, some milliamperes.
TEST(KVMOS1Kind, DispersionBranchCarriesNoDcCurrent)
{
    DeviceCircuit c(3);
    ModelKnot *model = c.add_model(&gKVMOS1_Descriptor, "km",
                                   {real(1016, "Kbo", 0), real(1010, "Is", 0), real(1021, "Gdbm", 1e-3)});
    c.add(&gVoltageSourceDescriptor, "vg", {1, 0}, {real(1, "Vdc", 3)});
    c.add(&gVoltageSourceDescriptor, "vdd", {2, 0}, {real(1, "Vdc", 10)});
    c.add(&gResistorDescriptor, "rl", {2, 3}, {real(1, "R", 1000)});
    c.add(&gKVMOS1_Descriptor, "m1", {3, 1, 0}, {}, model);
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    const double Vds = c.solution[3];
    const double Idsat = 0.01 * 16.0 / 27.0, Vsat = 10.0 * std::tanh(1.2);
    const double Ids = Idsat * std::tanh(3.0 * Vds / Vsat);
    // Far from the channel's knee, where Gdbm Vds would exceed 1 mA.
    EXPECT_GT(Vds, 1.0);
    EXPECT_NEAR((10.0 - Vds) / 1000.0, Ids, 1e-12);
}
