// KV_FET3 sensitivities against a central difference of the whole DC and AC
// solution (intrinsic, series-resistor, charge, dispersion, delay and size
// parameters), the exactly zero sensitivity of a resistor the card did not
// give, and the model as it was afterwards.
#include <cmath>
#include <vector>

#include "../device_fixture.h"
#include "../junction_sensitivity.h"
#include "devices/gaas/kvfet3.h"

namespace {

// 10 V through 100 Ohm to the drain and -0.5 V at the gate, both with AC
// drives, Rd, Rs, Rg, Rid and Ris given, the delay on, at 100 MHz.
std::vector<TestParam> card()
{
    return {real(1042, "Rd", 2),       real(1043, "Rs", 1),      real(1044, "Rg", 3),
            real(1015, "Rid", 0.5),    real(1014, "Ris", 0.25),  real(1016, "Tau", 5e-12),
            real(1018, "Rdb", 1e3),    real(1019, "Cbs", 1e-12), real(1045, "Ugw", 100e-6),
            real(1046, "Ngf", 4),      real(1024, "Kapaac", 0.3)};
}

TEST(KVFET3Sensitivity, DcAndAcSensitivitiesMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
        bool instance;
    } cases[] = {{1001, "Vto", -1.4, false},   {1006, "Gmmax", 0.08, false}, {1009, "Kapa", 0.9, false},
                 {1042, "Rd", 2.5, false},     {1043, "Rs", 1.2, false},     {1044, "Rg", 2.0, false},
                 {1015, "Rid", 0.6, false},    {1037, "Cgdsat", 6e-14, false}, {1016, "Tau", 6e-12, false},
                 {1018, "Rdb", 1.2e3, false}, {1030, "C11o", 4e-13, false}, {1, "Ugw", 60e-6, true},
                 {2, "N", 5, true}};
    for (DeviceDescriptor *kind : {&gKVFET3_Descriptor, &gKVHEMT1_Descriptor})
        for (const Case &p : cases) {
            SensitivityBuild build = [&](DeviceCircuit &c, double value) {
                std::vector<TestParam> model_card = card(), own = {real(1, "Ugw", 50e-6), real(2, "N", 6)};
                (p.instance ? own : model_card).push_back(real(p.id, p.name, value));
                ModelKnot *model = c.add_model(kind, "fm", model_card);
                c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 10), real(2, "Vac", 1)});
                c.add(&gVoltageSourceDescriptor, "v2", {2, 0}, {real(1, "Vdc", -0.5), real(2, "Vac", 0.5)});
                c.add(&gResistorDescriptor, "r1", {1, 3}, {real(1, "R", 100)});
                InstKnot *fet = c.add(kind, "f1", {3, 2, 0}, own, model);
                return FakeId{DeviceIdView{p.instance ? fet : nullptr, model, p.id, 0, nullptr}};
            };
            expect_sensitivities(kind, 3, build, p.value, 2 * M_PI * 1e8, p.name);
        }
}

// A resistor the card did not give is not in the circuit: its sensitivity is
// exactly zero, and the step leaves the model as it found it (not given, the
// same value, no internal node asked for at the next set-up).
TEST(KVFET3Sensitivity, ResistorNotGivenHasNoSensitivity)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    DeviceCircuit c(3);
    ModelKnot *model = c.add_model(&gKVFET3_Descriptor, "fm", {real(1042, "Rd", 2)});
    c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 10)});
    c.add(&gVoltageSourceDescriptor, "v2", {2, 0}, {real(1, "Vdc", -0.5)});
    c.add(&gResistorDescriptor, "r1", {1, 3}, {real(1, "R", 100)});
    c.add(&gKVFET3_Descriptor, "f1", {3, 2, 0}, {}, model);
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    const auto *m = static_cast<const kvfet3::KVFET3_ModelData *>(model->model_data);
    ip_pvalue one{};
    one.type = SYM_REAL;
    one.value.r = 1.0;
    for (const auto &[id, name] : {std::pair{1043, "Rs"}, std::pair{1044, "Rg"}, std::pair{1014, "Ris"}}) {
        FakeId handle{DeviceIdView{nullptr, model, id, 0, nullptr}};
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        ASSERT_EQ(gKVFET3_Descriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&handle), 1, &one), 0);
        for (double r : c.rhs)
            EXPECT_EQ(r, 0.0) << name;
    }
    EXPECT_FALSE(m->RsGiven || m->RgGiven || m->RisGiven);
    EXPECT_EQ(m->Rs, 1.0);
    EXPECT_EQ(m->Rg, 1.0);
    EXPECT_EQ(m->Ris, 0.0);
    // A given one does have a sensitivity.
    FakeId rd{DeviceIdView{nullptr, model, 1042, 0, nullptr}};
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    ASSERT_EQ(gKVFET3_Descriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&rd), 1, &one), 0);
    double largest = 0;
    for (double r : c.rhs)
        largest = std::max(largest, std::fabs(r));
    EXPECT_GT(largest, 0.0);
    EXPECT_EQ(m->Rd, 2.0);
    gDeviceServices = kept;
}

} // namespace
