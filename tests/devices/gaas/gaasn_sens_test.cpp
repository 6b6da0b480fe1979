// The GaAs MESFET's DC and AC sensitivities (parameter term and the shift of
// the small-signal stamps along the operating point) against central
// differences of the whole solution, and a sensitivity run that leaves the
// model as it found it.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "../junction_sensitivity.h"
#include "devices/gaas/gaasn.h"

namespace {

// 10 V through 1 kOhm to the drain and -1 V at the gate, both with AC
// drives; a Statz device in its linear region (Vds below 3/Alpha) with Rd,
// Rs, both gate capacitances, a transit delay and the backgate factor, at
// 100 MHz.
std::vector<TestParam> card()
{
    return {real(1064, "Vto", -2),    real(1065, "Beta", 1.2e-2), real(1066, "Lambda", 0.03), real(1076, "B", 0.3),
            real(1010, "Rd", 30),     real(1011, "Rs", 20),       real(1027, "Cgs", 1e-12),   real(1028, "Cgd", 2e-13),
            real(1047, "Tau", 5e-12), complex_value(1046, "Bgf", cplx(0.02, 0.01))};
}

// The card's device at 10 V through 1 kOhm on the drain and -1 V on the
// gate, set up.
ModelKnot *biased(DeviceCircuit &c, const std::vector<TestParam> &model_card)
{
    ModelKnot *model = c.add_model(&gGaAsNDescriptor, "gm", model_card);
    c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 10)});
    c.add(&gVoltageSourceDescriptor, "v2", {2, 0}, {real(1, "Vdc", -1)});
    c.add(&gResistorDescriptor, "r1", {1, 3}, {real(1, "R", 1000)});
    c.add(&gGaAsNDescriptor, "f1", {3, 2, 0}, {}, model);
    c.set_up();
    return model;
}

TEST(GaAsNSensitivity, DcAndAcMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
    } cases[] = {{1064, "Vto", -2},  {1065, "Beta", 1.2e-2}, {1066, "Lambda", 0.03},  {1067, "Alpha", 2},
                 {1076, "B", 0.3},   {1011, "Rs", 20},       {1010, "Rd", 30},        {1027, "Cgs", 1e-12},
                 {1047, "Tau", 5e-12}};
    for (const Case &p : cases) {
        SensitivityBuild build = [&](DeviceCircuit &c, double value) {
            std::vector<TestParam> own = card();
            own.push_back(real(p.id, p.name, value));
            ModelKnot *model = c.add_model(&gGaAsNDescriptor, "gm", own);
            c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 10), real(2, "Vac", 1)});
            c.add(&gVoltageSourceDescriptor, "v2", {2, 0}, {real(1, "Vdc", -1), real(2, "Vac", 0.5)});
            c.add(&gResistorDescriptor, "r1", {1, 3}, {real(1, "R", 1000)});
            c.add(&gGaAsNDescriptor, "f1", {3, 2, 0}, {}, model);
            return FakeId{DeviceIdView{nullptr, model, p.id, 0, nullptr}};
        };
        expect_sensitivities(&gGaAsNDescriptor, 3, build, p.value, 2 * M_PI * 1e8, p.name);
    }
}

// A sensitivity of R2 on a card without it steps the value without marking
// it given: the instance took no branch elements for it at set-up, and a
// later load must not use them. The complex Bgf (given) and Vcf (not given)
// are counted given only while stepped, and keep their values.
TEST(GaAsNSensitivity, AStepLeavesTheModelAsFound)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    DeviceCircuit c(3);
    ModelKnot *model = biased(c, card());
    ASSERT_GT(c.solve_dc(), 0);
    const std::vector<double> before = c.solution;
    for (int id : {1041, 1048, 1073, 1010, 1046, 1105}) {
        c.load_dc();
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        FakeId handle{DeviceIdView{nullptr, model, id, 0, nullptr}};
        ip_pvalue one{};
        one.type = SYM_REAL;
        one.value.r = 1.0;
        EXPECT_EQ(gGaAsNDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&handle), 1, &one), 0);
    }
    const gaasn::GaAsN_ModelData *m = gaasn::model_of(model);
    EXPECT_FALSE(m->R2Given);
    EXPECT_FALSE(m->A5Given);
    EXPECT_FALSE(m->Rds0Given);
    EXPECT_EQ(m->Rd, 30);
    EXPECT_TRUE(m->BgfGiven);
    EXPECT_FALSE(m->VcfGiven);
    EXPECT_EQ(m->Bgf, cplx(0.02, 0.01));
    // The same solution as before the steps.
    c.solution = before;
    EXPECT_EQ(c.solve_dc(), 1);
    for (size_t k = 1; k < before.size(); ++k)
        EXPECT_NEAR(c.solution[k], before[k], 1e-12) << k;
    gDeviceServices = kept;
}

// Parameters that cannot move a DC current have a DC sensitivity of exactly
// zero, though the step of a capacitance or an inductance is tiny and the
// difference quotient divides by it: the gate capacitances and the transit
// delay act on charges and phases alone, the series inductances carry no DC
// current (their part loads nothing at DC), and without gate diodes the
// saturation current reaches nothing. A rounding left between the loads at
// -w/h and +w/h would show here times 1/h.
TEST(GaAsNSensitivity, ParametersWithoutDcEffectLoadExactlyZero)
{
    const DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    DeviceCircuit c(3);
    std::vector<TestParam> own = card();
    own.push_back(real(1013, "Ld", 1e-10));
    own.push_back(real(1012, "Rg", 5));
    own.push_back(real(1015, "Lg", 2e-10));
    ModelKnot *model = biased(c, own);
    ASSERT_GT(c.solve_dc(), 0);
    ip_pvalue one{};
    one.type = SYM_REAL;
    one.value.r = 1.0;
    for (const auto &[id, name] : {std::pair{1027, "Cgs"}, std::pair{1028, "Cgd"}, std::pair{1047, "Tau"},
                                   std::pair{1013, "Ld"}, std::pair{1015, "Lg"}, std::pair{1031, "Is"}}) {
        FakeId handle{DeviceIdView{nullptr, model, id, 0, nullptr}};
        std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
        ASSERT_EQ(gGaAsNDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&handle), 1, &one), 0);
        for (double r : c.rhs)
            EXPECT_EQ(r, 0.0) << name;
    }
    // The channel's do not.
    FakeId beta{DeviceIdView{nullptr, model, 1065, 0, nullptr}};
    std::fill(c.rhs.begin(), c.rhs.end(), 0.0);
    ASSERT_EQ(gGaAsNDescriptor.analysisTable->dI_dParam(reinterpret_cast<ceh_id *>(&beta), 1, &one), 0);
    double largest = 0;
    for (double r : c.rhs)
        largest = std::max(largest, std::fabs(r));
    EXPECT_GT(largest, 0.0);
    gDeviceServices = kept;
}

} // namespace
