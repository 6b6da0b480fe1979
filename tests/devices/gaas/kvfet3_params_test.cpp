// KV_FET3 parameters: defaults, queries (outputs, the instance's Ugw, Kmod,
// a secured model), the Noise flag's rounding, and changes: a failing check
// refused with nothing stored, a series resistor the card did not give
// staying out of the circuit until the next set-up, Tau turned on; the
// cards' own words and the values they warn of.
#include <cmath>
#include <string>
#include <vector>

#include "../device_fixture.h"
#include "devices/gaas/kvfet3.h"

namespace {

struct Stage {
    DeviceCircuit c{3};
    ModelKnot *model;
    InstKnot *fet;
    explicit Stage(std::vector<TestParam> card, std::vector<TestParam> instance = {})
    {
        model = c.add_model(&gKVFET3_Descriptor, "fm", std::move(card));
        c.add(&gVoltageSourceDescriptor, "v1", {1, 0}, {real(1, "Vdc", 5)});
        c.add(&gVoltageSourceDescriptor, "v2", {2, 0}, {real(1, "Vdc", -0.5)});
        c.add(&gResistorDescriptor, "r1", {1, 3}, {real(1, "R", 10)});
        fet = c.add(&gKVFET3_Descriptor, "f1", {3, 2, 0}, std::move(instance), model);
        c.set_up();
    }
    const kvfet3::KVFET3_InstData *record() const
    {
        return static_cast<const kvfet3::KVFET3_InstData *>(fet->instance_data);
    }
};

TEST(KVFET3Params, DefaultsAndQueries)
{
    Stage s({});
    expect_model_params(s.model, {{1001, -1.5}, {1006, 0.07}, {1018, 1e9}, {1019, 1.6e-13}, {1023, 0.06},
                                  {1024, 0.0}, {1025, 10.0}, {1042, 1.0}, {1045, 0.0}, {1053, 0.001}});
    ip_pvalue value{};
    // Ugw, N and Noise through an instance answer no value; Kmod is no row.
    for (int id : {1, 2, 16}) {
        EXPECT_EQ(device_query(s.fet, kQueryParamValue, id, 0, nullptr, 0, &value), 0) << id;
        EXPECT_EQ(value.type, 0) << id;
    }
    EXPECT_EQ(device_query(s.fet, kQueryParamValue, 1054, 0, nullptr, 0, &value), 5);
    // The outputs read the operating point.
    ASSERT_GT(s.c.solve_dc(), 0);
    s.c.data().DC_SolutionValid = 0;
    ASSERT_EQ(device_query(s.fet, kQueryParamValue, 6, 0, nullptr, 0, &value), 0);
    EXPECT_GT(value.value.r, 0.0);
    // A secured model answers no model parameter.
    Stage secured({integer(1056, "Secured", 1)});
    EXPECT_EQ(device_query_model(secured.model, 1001, &value), 5);
}

TEST(KVFET3Params, NoiseFlagRounding)
{
    for (const auto &[given, on] : {std::pair{0.4, false}, std::pair{-0.6, true}, std::pair{0.0, false},
                                    std::pair{1.0, true}}) {
        Stage s({}, {real(16, "Noise", given)});
        EXPECT_EQ(s.record()->Noise, on) << given;
    }
}

// The cards' own words and the values they do not take: the library model
// and version numbers rounded half away from zero, Secured a nonzero
// rounding; a word that is no number refused; an instance value the card
// does not take (an output the table only reports) warned of under the kind
// of the instance's model, its path quoted, and the card goes on.
TEST(KVFET3Params, CardWordsAndValuesNotTaken)
{
    DeviceCircuit c(3);
    ModelKnot *fet = c.add_model(&gKVFET3_Descriptor, "fa",
                                 {real(1054, "Kmod", 2.5), real(1055, "Kver", -1.5), real(1056, "Secured", 0.6)});
    ASSERT_NE(fet, nullptr) << c.error();
    const auto *m = static_cast<const kvfet3::KVFET3_ModelData *>(fet->model_data);
    EXPECT_EQ(m->Kmod, 3);
    EXPECT_EQ(m->Kver, -2);
    EXPECT_TRUE(m->Secured);
    c.add_model(&gKVFET3_Descriptor, "fb", {text(1055, "Kver", "v")});
    EXPECT_EQ(c.error(), "Expected a real number for parameter `Kver'.\n");
    ModelKnot *hemt = c.add_model(&gKVHEMT1_Descriptor, "ha", {});
    ASSERT_NE(hemt, nullptr);
    testing::internal::CaptureStdout();
    InstKnot *f1 = c.add(&gKVFET3_Descriptor, "f1", {1, 2, 0}, {real(6, "Gm", 1), real(1, "Ugw", 2e-4)}, fet);
    InstKnot *h1 = c.add(&gKVHEMT1_Descriptor, "h1", {1, 2, 0}, {real(3, "Ggs", 1), real(2, "N", 4)}, hemt);
    const std::string said = testing::internal::GetCapturedStdout();
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(h1, nullptr);
    EXPECT_EQ(static_cast<const kvfet3::KVFET3_InstData *>(f1->instance_data)->Ugw, 2e-4);
    EXPECT_EQ(static_cast<const kvfet3::KVFET3_InstData *>(h1->instance_data)->N, 4.0);
    EXPECT_NE(said.find("Warning: parameter `Gm' for KV_FET3 `f1' is not currently supported."), std::string::npos)
        << said;
    EXPECT_NE(said.find("Warning: parameter `Ggs' for KV_HEMT1 `h1' is not currently supported."), std::string::npos)
        << said;
}

TEST(KVFET3Params, ChangesKeepToWhatSetUpTook)
{
    Stage s({});
    ASSERT_GT(s.c.solve_dc(), 0);
    const std::vector<double> before = s.c.solution;
    // A failing check is refused and stores nothing.
    ip_pvalue bad = real_number(-1.0);
    EXPECT_EQ(device_modify(s.fet, 1008, nullptr, 0, &bad), 5);
    ip_pvalue value{};
    ASSERT_EQ(device_query_model(s.model, 1008, &value), 0);
    EXPECT_EQ(value.value.r, 1.0);
    // Rg and Rs were not given: set-up took no node and no element for them.
    // Changing them is stored but leaves the circuit as it was until the
    // next set-up (before, the loads stamped elements never taken).
    for (int id : {1043, 1044, 1014}) {
        ip_pvalue r = real_number(5.0);
        EXPECT_EQ(device_modify(s.fet, id, nullptr, 0, &r), 0) << id;
    }
    // Said once, at the first such change.
    EXPECT_TRUE(static_cast<const kvfet3::KVFET3_ModelData *>(s.model->model_data)->SeriesChangeWarned);
    call_initialize(1, 0);
    ASSERT_GT(s.c.solve_dc(), 0);
    for (size_t k = 0; k < before.size(); ++k)
        EXPECT_NEAR(s.c.solution[k], before[k], 1e-12) << k;
    // Tau raised from 0 turns the delay on at once.
    EXPECT_FALSE(static_cast<const kvfet3::KVFET3_ModelData *>(s.model->model_data)->TauOn);
    ip_pvalue tau = real_number(5e-12);
    EXPECT_EQ(device_modify(s.fet, 1016, nullptr, 0, &tau), 0);
    EXPECT_TRUE(static_cast<const kvfet3::KVFET3_ModelData *>(s.model->model_data)->TauOn);
    // A change that would make the model divide by zero is refused.
    ip_pvalue vdelt = real_number(0.3), vto = real_number(0.0);
    EXPECT_EQ(device_modify(s.fet, 1004, nullptr, 0, &vdelt), 0);
    EXPECT_EQ(device_modify(s.fet, 1001, nullptr, 0, &vto), 5);
}

} // namespace

namespace {

// Internal nodes exist exactly for the given resistors, named after them;
// Rd given as 0 still takes its node (a 1e4 S branch).
TEST(KVFET3Params, InternalNodesOfTheGivenResistors)
{
    struct Case {
        std::vector<TestParam> card;
        std::vector<std::string> names;
    } cases[] = {
        {{}, {}},
        {{real(1042, "Rd", 0.0)}, {"f1.d"}},
        {{real(1044, "Rg", 2), real(1014, "Ris", 0.5), real(1042, "Rd", 1)}, {"f1.d", "f1.g", "f1.c"}},
        {{real(1043, "Rs", 1), real(1015, "Rid", 1), real(1014, "Ris", 1), real(1044, "Rg", 1), real(1042, "Rd", 1)},
         {"f1.d", "f1.s", "f1.g", "f1.y", "f1.c"}},
    };
    for (const Case &t : cases) {
        Stage s(t.card);
        ASSERT_EQ(s.c.data().NumInternalNodes, (int)t.names.size());
        for (size_t k = 0; k < t.names.size(); ++k)
            EXPECT_STREQ(s.c.data().InternalNodeNames[k + 1], t.names[k].c_str());
    }
    Stage zero({real(1042, "Rd", 0.0)});
    EXPECT_EQ(zero.record()->Gd, 1e4);
}

// While the circuit re-evaluates parameters over frequency a change is
// refused.
TEST(KVFET3Params, NoChangeWhileFollowingFrequency)
{
    Stage s({});
    s.c.data().AlteringFrequency = 1;
    ip_pvalue v = real_number(-1.2);
    EXPECT_EQ(device_modify(s.fet, 1001, nullptr, 0, &v), 5);
    s.c.data().AlteringFrequency = 0;
    EXPECT_EQ(device_modify(s.fet, 1001, nullptr, 0, &v), 0);
}

} // namespace
