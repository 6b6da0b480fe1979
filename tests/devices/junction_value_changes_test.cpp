// Changes during a run (sweeps, optimisation) of a junction device's values
// to ones no device can have are refused and leave the value as it was, as
// the netlist refuses them at creation: a negative area, emission
// coefficient, beta, series resistance, junction capacitance or transit time.
// The refusal names the parameter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/junction/bjt.h"
#include "devices/junction/junction.h"

namespace {

double queried(InstKnot *instance, int id)
{
    ip_pvalue value{};
    EXPECT_EQ(device_query(instance, kQueryParamValue, id, 0, nullptr, 0, &value), 0) << id;
    return value.value.r;
}

} // namespace

TEST(JunctionValueChanges, ImpossibleValuesAreRefusedAndKept)
{
    struct Case {
        DeviceDescriptor *kind;
        std::vector<int> nodes;
        int id;
        const char *name;
        double refused, accepted;
    } cases[] = {
        {&gDiodeDescriptor, {1, 0}, 1, "Area", -1, 2},
        {&gDiodeDescriptor, {1, 0}, 1003, "N", -1, 1.5},
        {&gDiodeDescriptor, {1, 0}, 1002, "Rs", -5, 5},
        {&gDiodeDescriptor, {1, 0}, 1005, "Cjo", -1e-12, 1e-12},
        {&gDiodeDescriptor, {1, 0}, 1004, "Tt", -1e-9, 1e-9},
        {&gJFETDescriptor, {1, 2, 0}, 1, "Area", -1, 2},
        {&gJFETDescriptor, {1, 2, 0}, 1004, "Beta", -1e-3, 2e-3},
        {&gJFETDescriptor, {1, 2, 0}, 1009, "Cgs", -1e-12, 1e-12},
        {&gJFETDescriptor, {1, 2, 0}, 1017, "N", -1, 1.5},
        {&gBJT_Descriptor, {1, 2, 0}, 1, "Area", -2, 2},
        {&gBJT_Descriptor, {1, 2, 0}, 1004, "Bf", -100, 50},
        {&gBJT_Descriptor, {1, 2, 0}, 1022, "Cje", -1e-12, 1e-12},
        {&gBJT_Descriptor, {1, 2, 0}, 1025, "Cjc", -1e-12, 1e-12},
        {&gBJT_Descriptor, {1, 2, 0}, 1033, "Tf", -1e-10, 1e-10},
        {&gKVBJT2_Descriptor, {1, 2, 0}, 1, "Area", -1, 3},
    };
    for (const Case &c : cases) {
        DeviceCircuit circuit(2);
        ModelKnot *model = circuit.add_model(c.kind, "m", {});
        ASSERT_NE(model, nullptr) << c.name;
        InstKnot *instance = circuit.add(c.kind, "x1", c.nodes, {}, model);
        ASSERT_NE(instance, nullptr) << c.name;
        const double before = queried(instance, c.id);
        ip_pvalue refused = real_number(c.refused), accepted = real_number(c.accepted);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        circuit.data().ErrorLevel = 0; // an error already reported silences the next
        EXPECT_EQ(device_modify(instance, c.id, nullptr, 0, &refused), kRefused) << c.kind->name << " " << c.name;
        // The refusal names the parameter, a model one included.
        std::string said = testing::internal::GetCapturedStdout();
        said += testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("Value refused for parameter `" + std::string(c.name) + "' of `x1'."), std::string::npos)
            << said;
        EXPECT_EQ(queried(instance, c.id), before) << c.kind->name << " " << c.name;
        EXPECT_EQ(device_modify(instance, c.id, nullptr, 0, &accepted), 0) << c.kind->name << " " << c.name;
        EXPECT_EQ(queried(instance, c.id), c.accepted) << c.kind->name << " " << c.name;
    }
}

// The rows decide what a diode or JFET instance changes: its area and
// temperature (read back in Celsius, the circuit's 25 C until one is given);
// an operating-point output or a value read only at creation is refused; a
// model value passes the kind's transforms (a diode's Fc is capped at 0.99).
TEST(JunctionValueChanges, RowsDecideWhatChanges)
{
    struct Case {
        DeviceDescriptor *kind;
        std::vector<int> nodes;
        int temperature, output, create_only;
    } cases[] = {
        {&gDiodeDescriptor, {1, 0}, 5, 3, 2},
        {&gJFETDescriptor, {1, 2, 0}, 16, 6, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind->name);
        DeviceCircuit circuit(2);
        ModelKnot *model = circuit.add_model(c.kind, "m", {});
        ASSERT_NE(model, nullptr);
        InstKnot *instance = circuit.add(c.kind, "x1", c.nodes, {}, model);
        ASSERT_NE(instance, nullptr);
        EXPECT_NEAR(queried(instance, c.temperature), 25.0, 1e-12);
        ip_pvalue hot = real_number(75);
        EXPECT_EQ(device_modify(instance, c.temperature, nullptr, 0, &hot), 0);
        EXPECT_NEAR(queried(instance, c.temperature), 75.0, 1e-12);
        ip_pvalue one = real_number(1);
        EXPECT_EQ(device_modify(instance, c.output, nullptr, 0, &one), kRefused);
        EXPECT_EQ(device_modify(instance, c.create_only, nullptr, 0, &one), kRefused);
        ip_pvalue answer{};
        EXPECT_EQ(device_query(instance, kQueryParamValue, c.create_only, 0, nullptr, 0, &answer), kRefused);
    }
    DeviceCircuit circuit(2);
    ModelKnot *diode = circuit.add_model(&gDiodeDescriptor, "d", {});
    InstKnot *d1 = circuit.add(&gDiodeDescriptor, "d1", {1, 0}, {}, diode);
    ASSERT_NE(d1, nullptr);
    ip_pvalue fc = real_number(0.995);
    ASSERT_EQ(device_modify(d1, 1012, nullptr, 0, &fc), 0);
    EXPECT_EQ(queried(d1, 1012), 0.99);
}
