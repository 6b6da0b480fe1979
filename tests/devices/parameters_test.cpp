// Registration, creation errors, source tones, parameter changes and queries,
// node sets and operating-point warnings.
#include <cmath>
#include <cstring>

#include "device_fixture.h"
#include "devices/network/netdevices.h"
#include "devices/source_tones.h"

namespace {

TEST(DeviceRegistration, KindsStandInTheirFixedPlaces)
{
    if (gDeviceCount == 0)
        initialize_device_descriptors();
    struct Kind {
        int index;
        DeviceDescriptor *descriptor;
        const char *name;
        int terminals;
        int parameters;
        int model_parameters;
        int class_word;
    };
    const Kind kinds[] = {
        {0, &gResistorDescriptor, "R", 2, 9, 0, 0x1000},
        {1, &gResistorWithModelDescriptor, "R_Model", 2, 11, 10, 0x1000},
        {4, &gInductorDescriptor, "L", 2, 8, 0, 0x1000},
        {5, &gMutIndDescriptor, "Mutual", 0, 4, 0, 0x1000},
        {6, &gCurrentSourceDescriptor, "I_Source", 2, 11, 0, 0x2000},
        {7, &gVoltageSourceDescriptor, "V_Source", 2, 12, 0, 0x2000},
        {9, &gSHORT_Descriptor, "Short", 2, 6, 0, 0x1000},
        {26, &gSDD_Descriptor, "SDD", -2, 20, 0, 0x3000},
        {28, &gNodesetDescriptor, "NodeSet", 0, 3, 0, 0},
        {29, &gICDescriptor, "InitCond", 0, 3, 0, 0},
        {98, &gNcorDescriptor, "NoiseCorr2Port", 0, 3, 0, 0x1000},
        {10, &gStimDescriptor, "SweepPlan", 0, 12, 0, 0x1000},
        {15, &gZPortDescriptor, "Z_Port", -2, 13, 0, 0x1000},
        {108, &gPerfDescriptor, "YieldSpecOld", 0, 10, 0, 0},
    };
    for (const Kind &k : kinds) {
        ASSERT_EQ(gQuorixDeviceDescriptor[k.index], k.descriptor) << k.name;
        EXPECT_STREQ(k.descriptor->name, k.name);
        EXPECT_EQ(k.descriptor->terminalCount, k.terminals) << k.name;
        EXPECT_EQ(k.descriptor->instanceParamCount, k.parameters) << k.name;
        EXPECT_EQ(k.descriptor->modelParamCount, k.model_parameters) << k.name;
        EXPECT_EQ(k.descriptor->marker, kDeviceMarker) << k.name;
        // Outside a circuit the class word is the kind's own.
        EXPECT_EQ(k.descriptor->classWord, k.class_word) << k.name;
    }
    // A few rows in full: name, unit, type and attribute bits.
    const ParamDef &r = gResistorDescriptor.instanceParams[0];
    EXPECT_STREQ(r.name, "R");
    EXPECT_STREQ(r.unit, "Ohms");
    EXPECT_EQ(r.attributes, 0x3f);
    EXPECT_EQ(gResistorWithModelDescriptor.instanceParams[0].attributes, 0x37);
    EXPECT_STREQ(gResistorWithModelDescriptor.instanceParams[6].name, "Width");
    EXPECT_STREQ(gResistorWithModelDescriptor.modelParams[2].description, "Default Length ");
    const ParamDef &v = gVoltageSourceDescriptor.instanceParams[2];
    EXPECT_STREQ(v.name, "V");
    EXPECT_EQ(v.type, 0x1c8);
    EXPECT_EQ(gCurrentSourceDescriptor.instanceParams[0].attributes, 0x17);
    EXPECT_STREQ(gCurrentSourceDescriptor.terminalNames[0], "sink");
}

struct ErrorCase {
    const char *name;
    DeviceDescriptor *kind;
    std::vector<int> nodes;
    std::vector<TestParam> params;
    const char *message; // empty: refused silently
};

TEST(DeviceCreation, BadValuesAreRefusedWithTheirMessages)
{
    std::vector<ErrorCase> cases = {
        {"resistor without R", &gResistorDescriptor, {1, 0}, {real(2, "Temp", 25)}, "Resistance not specified."},
        {"resistor with a text", &gResistorDescriptor, {1, 0}, {text(1, "R", "50")},
         "Expected a real number for parameter `R'.\n"},
        {"shorted resistor", &gResistorDescriptor, {1, 1}, {real(1, "R", 50)}, ""},
        {"inductor with a text", &gInductorDescriptor, {1, 0}, {text(2, "R", "x")},
         "Expected a real number for parameter `R'.\n"},
        {"DC block with C = 0", &gSHORT_Descriptor, {1, 2}, {real(1, "Mode", 1), real(3, "C", 0)},
         "Value of `C' should be positive.\n"},
        {"short with a text save flag", &gSHORT_Descriptor, {1, 2}, {text(6, "SaveCurrent", "yes")},
         "Expected a `yes'  or `no' for parameter `SaveCurrent'.\n"},
        {"source on one node", &gVoltageSourceDescriptor, {1, 1}, {real(1, "Vdc", 1)}, "Nodes must be distinct."},
        {"fundamental 13", &gVoltageSourceDescriptor, {1, 0}, {integer(3, "FundIndex", 13)},
         "Value of `FundIndex' should not be greater than 12"},
        {"fundamental -0.5", &gVoltageSourceDescriptor, {1, 0}, {real(3, "FundIndex", -0.5)},
         "Value of `FundIndex' should be positive.\n"},
        {"Freq with FundIndex", &gCurrentSourceDescriptor, {1, 0},
         {real(10, "Freq", 1e9, {1}), integer(3, "FundIndex", 1), real(5, "I", 1, {1})},
         "Frequency used with FundIndex or multi-dimensions.\n"},
        {"tone beyond the Freq list", &gVoltageSourceDescriptor, {1, 0},
         {real(10, "Freq", 1e9, {1}), real(10, "Freq", 2e9, {2}), real(5, "V", 1, {3})},
         "Source index exceeds number of given frequencies.\n"},
        {"opposite tones", &gVoltageSourceDescriptor, {1, 0}, {real(5, "V", 1, {1}), real(5, "V", 1, {-1})},
         "Spectral Source duplicated.\n"},
        {"Freq tone without index", &gVoltageSourceDescriptor, {1, 0}, {real(10, "Freq", 1e9), real(5, "V", 1)},
         "Illegal fundamental number for `V'.\n"},
        {"Freq tone with three indices", &gVoltageSourceDescriptor, {1, 0},
         {real(10, "Freq", 1e9), real(5, "V", 1, {1, 1, 1})}, "Only two source indices allowed when Freq is used.\n"},
        {"harmonic array on a mixed tone", &gVoltageSourceDescriptor, {1, 0},
         {real(5, "V", 1, {1, 2}), real_array(9, "HarmList", {1, 2})},
         "The fundamental number (`FundIndex') for the source must be specified\n"
         "    if a harmonic array is specified.\n"},
        {"empty harmonic array", &gVoltageSourceDescriptor, {1, 0}, {real_array(9, "HarmList", {})},
         "Expected a non-empty array for parameter `HarmList'\n"},
        {"negative frequency", &gVoltageSourceDescriptor, {1, 0}, {real(10, "Freq", -1)},
         "Value of `Freq' should not be negative.\n"},
        {"node set with R = 0", &gNodesetDescriptor, {}, {text(4, "NodeName", "out", {1}), real(3, "R", 0, {1})},
         "Value of `R' should be positive.\n"},
        {"node set V twice", &gNodesetDescriptor, {}, {real(2, "V", 1, {1}), real(2, "V", 2, {1})},
         "Duplicate index for parameter `V'."},
        {"node set index 0", &gNodesetDescriptor, {}, {real(2, "V", 1, {0})}, "Index of `V' should be positive.\n"},
        {"node set two dimensions", &gICDescriptor, {}, {real(1, "V", 1, {1, 2})},
         "Expected only one dimension for parameter `V'.\n"},
        {"mutual with a numeric name", &gMutIndDescriptor, {}, {real(3, "Inductor1", 1)},
         "Expected a quoted string for parameter `Inductor1'.\n"},
        {"correlation with a text", &gNcorDescriptor, {}, {text(1, "CorrCoeff", "1")},
         "Expected a complex value for `CorrCoeff'.\n"},
    };
    for (ErrorCase &k : cases) {
        DeviceCircuit c(2);
        EXPECT_EQ(c.refusal(k.kind, "X1", k.nodes, k.params), k.message) << k.name;
    }
}

TEST(DeviceCreation, SheetResistorModelChecksItsDefaults)
{
    DeviceCircuit c(1);
    EXPECT_NE(c.add_model(&gResistorWithModelDescriptor, "m", {real(1004, "Width", -1e-6)}), nullptr);
    EXPECT_EQ(c.error(), "Default width must be positive");
    EXPECT_NE(c.add_model(&gResistorWithModelDescriptor, "m2", {real(1003, "Length", -1)}), nullptr);
    EXPECT_EQ(c.error(), "Default length must be positive");
}

// The DC source voltages bound the node voltages a solution may need: a
// floating source of value E may lift either of its nodes by ±|E|; one tied to
// ground at n fixes V(p) = E, and one tied to ground at p fixes V(n) = −E.
TEST(DeviceCreation, SourcesWidenTheCircuitsSourceVoltageRange)
{
    struct Case {
        const char *name;
        DeviceDescriptor *kind;
        std::vector<int> nodes;
        std::vector<TestParam> params;
        double vmax, vmin;
    } cases[] = {
        {"floating voltage source", &gVoltageSourceDescriptor, {1, 2}, {real(1, "Vdc", -2)}, 2, -2},
        {"voltage source to ground", &gVoltageSourceDescriptor, {1, 0}, {real(1, "Vdc", 3)}, 3, 0},
        {"voltage source from ground", &gVoltageSourceDescriptor, {0, 1}, {real(1, "Vdc", 3)}, 0, -3},
        {"current source", &gCurrentSourceDescriptor, {1, 0}, {real(1, "Idc", 5)}, 0, 0},
        {"floating port", &gPortDescriptor, {1, 2}, {real(1, "Vdc", 1.5)}, 1.5, -1.5},
        {"port to ground", &gPortDescriptor, {1, 0}, {real(1, "Vdc", -1.5)}, 0, -1.5},
    };
    for (Case &k : cases) {
        DeviceCircuit c(2);
        ASSERT_NE(c.add(k.kind, "X1", k.nodes, k.params), nullptr) << k.name << ": " << c.error();
        EXPECT_EQ(c.data().SourceVmax, k.vmax) << k.name;
        EXPECT_EQ(c.data().SourceVmin, k.vmin) << k.name;
    }
}

TEST(SourceTones, MixingVectorsFromIndexLists)
{
    using namespace devices;
    struct Case {
        std::vector<int> indices;
        int fundamental; // 0-based, -1 with a Freq list
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{3}, 1, {0, 3}},
        {{}, 1, {0, 1}},
        {{1, 2}, 4, {1, 2}},
        {{0}, 0, {0}},
        {{2}, -1, {-10002, 0}},
        {{2, 3}, -1, {-10002, 2}},
    };
    for (const Case &k : cases) {
        int mixing[kMixingSize];
        ASSERT_EQ(ConvertVectorToMixingVector(mixing, (int)k.indices.size(), k.indices.data(), k.fundamental),
                  nullptr);
        for (int i = 0; i < kMixingSize; ++i)
            EXPECT_EQ(mixing[i], i < (int)k.expected.size() ? k.expected[(size_t)i] : 0);
    }
    int mixing[kMixingSize];
    std::vector<int> thirteen(13, 1);
    EXPECT_STREQ(ConvertVectorToMixingVector(mixing, 13, thirteen.data(), 0), "Improper dimension for `%s'.\n");
    EXPECT_STREQ(ConvertVectorToMixingVector(mixing, 1, thirteen.data(), 12), "Illegal fundamental number for `%s'.\n");
}

TEST(SourceTones, OppositeToneIsStoredConjugatedAndKindsAreSeparate)
{
    DeviceCircuit c(1);
    InstKnot *v = c.add(&gVoltageSourceDescriptor, "V1", {1, 0},
                        {complex_value(5, "V", {2, 4}, {-1}), complex_value(6, "V_USB", {1, 0}, {1})});
    ASSERT_NE(v, nullptr) << c.error();
    auto *s = static_cast<devices::SourceInstance *>(v->instance_data);
    int tones = 0;
    for (devices::SpectralSourceEntry *e = s->tones; e; e = e->next, ++tones) {
        EXPECT_EQ(e->mixing[0], 1);
        if (e->kind == 5) {
            EXPECT_EQ(e->value, cplx(1, -2)); // half amplitude, conjugated
            EXPECT_TRUE(e->negated);
        }
    }
    EXPECT_EQ(tones, 2);
    // A tone on a zero Freq is a DC tone; only the first in list order counts.
    InstKnot *i = c.add(&gCurrentSourceDescriptor, "I1", {0, 1},
                        {real(10, "Freq", 0, {1}), real(10, "Freq", 1e9, {2}), real(5, "I", 1, {1, 1}),
                         real(5, "I", 5, {1, 2})});
    ASSERT_NE(i, nullptr) << c.error();
    // I[1,2] is installed last, so it stands first in the list.
    EXPECT_DOUBLE_EQ(devices::GetDCsourceValue(static_cast<devices::SourceInstance *>(i->instance_data)), 5);
}

TEST(DeviceParameters, ChangesAndQueries)
{
    DeviceCircuit c(2);
    InstKnot *r = c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", 50), real(2, "Temp", 25)});
    InstKnot *l = c.add(&gInductorDescriptor, "L1", {1, 0},
                        {real(1, "L", 1e-9), real(5, "TC1", 0.01), real(6, "TC2", 0.009), real(3, "Temp", 35)});
    InstKnot *v = c.add(&gVoltageSourceDescriptor, "V1", {2, 0}, {real(5, "V", 1, {1})});
    InstKnot *secured = c.add(&gResistorDescriptor, "RS", {1, 0}, {real(1, "R", 5), integer(9, "Secured", 1)});
    c.set_up();
    ip_pvalue value{};
    ASSERT_EQ(device_query(r, 2, 2, 0, nullptr, 0, &value), 0);
    EXPECT_DOUBLE_EQ(value.value.r, 25); // in the Celsius it was given in, not the kelvin it is held in
    // 1 + TC1·dT + TC2·dT² with dT = 10 K doubles the inductance.
    ASSERT_EQ(device_query(l, 2, 1, 0, nullptr, 0, &value), 0);
    EXPECT_NEAR(value.value.r, 2e-9, 1e-24);
    EXPECT_EQ(device_query(secured, 2, 1, 0, nullptr, 0, &value), 5);
    ASSERT_EQ(device_query(v, 4, 0, 1, nullptr, 0, &value), 0);
    EXPECT_EQ(value.value.i, -4); // terminal n: minus the branch row

    c.data().DC_SolutionValid = 1;
    ip_pvalue same{};
    same.type = SYM_REAL;
    same.value.r = 50;
    EXPECT_EQ(device_modify(r, 1, nullptr, 0, &same), 0);
    EXPECT_EQ(c.data().DC_SolutionValid, 1); // unchanged value: nothing disturbed
    ip_pvalue zero{};
    zero.type = SYM_INTEGER;
    EXPECT_EQ(device_modify(r, 1, nullptr, 0, &zero), 5); // a conductance cannot become 0
    ip_pvalue hundred{};
    hundred.type = SYM_REAL;
    hundred.value.r = 100;
    EXPECT_EQ(device_modify(r, 1, nullptr, 0, &hundred), 0);
    EXPECT_EQ(c.data().DC_SolutionValid, 0);
    c.load_dc();
    EXPECT_NEAR(c.at(1, 1).real(), 0.01 + 0.2, 1e-15); // the new conductance beside RS

    EXPECT_EQ(device_modify(l, 7, nullptr, 0, &hundred), 5); // InitCond cannot change
    int tone[] = {1};
    EXPECT_EQ(device_modify(v, 5, tone, 1, &hundred), 0);
    int missing[] = {2};
    EXPECT_EQ(device_modify(v, 5, missing, 1, &hundred), 5); // no V[2] to change
}

// A source answers the values its record holds as given (V_All whole,
// though the spectrum takes half of it per frequency) and the defaults of
// what was not: SaveCurrent on for a voltage source, which a current source
// does not have; FundIndex is not readable. A change of a real parameter to
// a complex value keeps its real part.
TEST(DeviceParameters, SourcesAnswerTheirValuesAndDefaults)
{
    DeviceCircuit c(2);
    InstKnot *v = c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 1)});
    InstKnot *w = c.add(&gVoltageSourceDescriptor, "V2", {2, 0},
                        {complex_value(4, "V_All", {0.4, -0.1}), integer(14, "SaveCurrent", 0), real(8, "V_Noise", 2e-9)});
    InstKnot *i = c.add(&gCurrentSourceDescriptor, "I1", {0, 2}, {real(1, "Idc", 1e-3)});
    ASSERT_TRUE(v && w && i) << c.error();
    struct Case {
        InstKnot *instance;
        int id;
        int status;
        cplx value;
    } cases[] = {
        {v, 1, 0, 1},           {v, 14, 0, 1},     {v, 8, 0, 0},    {v, 4, 0, 0},     {v, 12, 0, 0},
        {v, 3, 5, 0},           {w, 4, 0, {0.4, -0.1}}, {w, 14, 0, 0}, {w, 8, 0, 2e-9}, {i, 1, 0, 1e-3},
        {i, 14, 5, 0},          {i, 3, 5, 0},
    };
    for (const Case &k : cases) {
        ip_pvalue value{};
        ASSERT_EQ(device_query(k.instance, 2, k.id, 0, nullptr, 0, &value), k.status) << k.id;
        if (k.status != 0)
            continue;
        cplx got = value.type == SYM_COMPLEX   ? cplx(value.value.c[0], value.value.c[1])
                   : value.type == SYM_INTEGER ? cplx(value.value.i)
                                               : cplx(value.value.r);
        EXPECT_EQ(got, k.value) << k.instance->path << " " << k.id;
    }
    ip_pvalue z{};
    z.type = SYM_COMPLEX;
    z.value.c[0] = 0.6;
    z.value.c[1] = 0.2;
    ASSERT_EQ(device_modify(w, 4, nullptr, 0, &z), 0);
    ASSERT_EQ(device_modify(v, 1, nullptr, 0, &z), 0);
    ip_pvalue all{}, dc{};
    ASSERT_EQ(device_query(w, 2, 4, 0, nullptr, 0, &all), 0);
    EXPECT_EQ(cplx(all.value.c[0], all.value.c[1]), cplx(0.6, 0.2));
    ASSERT_EQ(device_query(v, 2, 1, 0, nullptr, 0, &dc), 0);
    EXPECT_EQ(dc.type, SYM_REAL);
    EXPECT_EQ(dc.value.r, 0.6);
}

TEST(DeviceParameters, OperatingPointWarnings)
{
    DeviceCircuit c(2);
    c.add(&gResistorDescriptor, "RP", {1, 2}, {real(1, "R", 1), real(11, "wImax", 1)});
    c.add(&gResistorDescriptor, "RN", {2, 1}, {real(1, "R", 1), real(11, "wImax", 1)});
    c.add(&gSHORT_Descriptor, "S1", {2, 0}, {real(7, "wImax", 1e-3), real(5, "Gain", 3)});
    c.set_up();
    c.solution[1] = 2; // 2 A from node 1 to node 2 through RP, against RN
    c.solution[3] = 2e-3;
    char *slots[8] = {};
    int next = 7;
    int stored = 0;
    for (DeviceDescriptor *kind : {&gResistorDescriptor, &gSHORT_Descriptor})
        stored += kind->analysisTable->StrangeDC_Behavior(c.anchor(kind), slots, &next, c.solution.data());
    ASSERT_EQ(stored, 1); // the short's limit is scaled by its gain
    EXPECT_STREQ(slots[7], "Resistor RP maximum current exceeded");
    qcl_free(slots[7]);
}

int node_named(const char *, const char *name) { return std::strcmp(name, "out") == 0 ? 1 : -1; }
double scale_two() { return 2; }

TEST(DeviceNodesets, TieNodesWhileLoadingIsOn)
{
    DeviceServices kept = gDeviceServices;
    gDeviceServices.find_node = node_named;
    DeviceCircuit c(1);
    c.add(&gNodesetDescriptor, "NS", {}, {text(4, "NodeName", " out ", {1}), real(2, "V", 1.5, {1})});
    c.add(&gICDescriptor, "IC", {}, {text(4, "NodeName", "out", {1}), real(1, "V", 3, {1}), real(3, "R", 50, {1})});
    c.set_up();
    EXPECT_EQ(gNodesetFlags.nodesets_present, 1);
    EXPECT_EQ(gNodesetFlags.initial_conditions_present, 1);
    load_context()->initial_condition_loading = 0;
    c.solution[1] = 1;
    c.load_dc();
    EXPECT_NEAR(c.at(1, 1).real(), 1, 1e-15); // 1 Ohm by default
    EXPECT_NEAR(c.rhs[1], -(1 - 1.5), 1e-15);
    load_context()->nodeset_loading = 0;
    load_context()->initial_condition_loading = 1;
    c.load_dc();
    EXPECT_NEAR(c.at(1, 1).real(), 1.0 / 50, 1e-15);
    EXPECT_NEAR(c.rhs[1], -(1 - 3) / 50.0, 1e-15);
    load_context()->initial_condition_loading = 0;
    load_context()->nodeset_loading = 1;
    gDeviceServices.log_nodeset_scale = scale_two;
    c.load_dc();
    EXPECT_NEAR(c.at(1, 1).real(), 0.01, 1e-15);
    gDeviceServices = kept;
    reinit_devices(0);
    EXPECT_EQ(load_context()->nodeset_loading, 0);
}

} // namespace

namespace {

TEST(DeviceOperatingPoint, ValuesPerLevel)
{
    // 2 V across 100 Ohm; 1 mA from ground into node 2 through 1 kOhm.
    DeviceCircuit c(2);
    c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(1, "Vdc", 2)});
    c.add(&gResistorDescriptor, "R1", {1, 0}, {real(1, "R", 100)});
    c.add(&gCurrentSourceDescriptor, "I1", {0, 2}, {real(1, "Idc", 1e-3)});
    c.add(&gResistorDescriptor, "R2", {2, 0}, {real(1, "R", 1000)});
    c.set_up();
    ASSERT_GT(c.solve_dc(), 0);
    auto load = [&](DeviceDescriptor *kind, int level) {
        auto *table = static_cast<DcopDevDescriptor *>(kind->analysisTable->OpPointTable);
        std::vector<double> values(4, 0.0);
        ModelKnot *anchor = c.anchor(kind);
        table->load(anchor, anchor->first_instance, level, c.solution.data(), values.data());
        return values;
    };
    EXPECT_EQ(static_cast<DcopDevDescriptor *>(gVoltageSourceDescriptor.analysisTable->OpPointTable)->names[1],
              std::string("Power"));
    std::vector<double> v = load(&gVoltageSourceDescriptor, 4);
    EXPECT_NEAR(v[0], -0.02, 1e-15); // the current enters the source at p
    EXPECT_NEAR(v[1], -0.04, 1e-15);
    EXPECT_NEAR(v[2], 2, 1e-15);
    std::vector<double> i = load(&gCurrentSourceDescriptor, 3);
    EXPECT_NEAR(i[0], 1e-3, 1e-18);
    EXPECT_NEAR(i[2], 0 - 1.0, 1e-12); // sink (ground) minus source (1 V)
    EXPECT_NEAR(i[1], -1e-3, 1e-15);
    std::vector<double> brief = load(&gVoltageSourceDescriptor, 1);
    EXPECT_EQ(brief[1], 0); // CURRENT reports the current only
    EXPECT_NEAR(load(&gResistorDescriptor, 1)[0], 1e-3, 1e-15); // R2, the newest resistor
}

} // namespace

namespace {

TEST(DeviceParameters, DescriptorEntriesReadHierarchyIdentifiers)
{
    DeviceServices kept = gDeviceServices;
    gDeviceServices.id_view = fake_id_view;
    DeviceCircuit c(2);
    ModelKnot *sheet = c.add_model(&gResistorWithModelDescriptor, "sheet",
                                   {real(1002, "Rsh", 100), real(1003, "Length", 3e-6), real(1004, "Width", 1e-6)});
    InstKnot *r = c.add(&gResistorWithModelDescriptor, "R1", {1, 2}, {}, sheet);
    ASSERT_NE(r, nullptr) << c.error();
    c.set_up();
    ip_pvalue value{};
    FakeId total{{r, nullptr, 1, 0, nullptr}};
    ASSERT_EQ(gResistorWithModelDescriptor.Query(&value, 2, reinterpret_cast<ceh_id *>(&total), nullptr), 0);
    EXPECT_DOUBLE_EQ(value.value.r, 300);
    // A model parameter change reaches the model's instances.
    FakeId rsh{{nullptr, sheet, 1002, 0, nullptr}};
    ip_pvalue fifty{};
    fifty.type = SYM_REAL;
    fifty.value.r = 50;
    ASSERT_EQ(gResistorWithModelDescriptor.ModifyParam(reinterpret_cast<ceh_id *>(&rsh), &fifty), 0);
    ASSERT_EQ(gResistorWithModelDescriptor.Query(&value, 2, reinterpret_cast<ceh_id *>(&total), nullptr), 0);
    EXPECT_DOUBLE_EQ(value.value.r, 150);
    // Terminal 1 is node 2.
    FakeId terminal{{r, nullptr, 1, 0, nullptr}};
    ASSERT_EQ(gResistorWithModelDescriptor.Query(&value, 5, reinterpret_cast<ceh_id *>(&terminal), nullptr), 0);
    EXPECT_EQ(value.value.i, 2);
    // No reader installed: nothing is answered.
    gDeviceServices = kept;
    EXPECT_EQ(gResistorWithModelDescriptor.Query(&value, 2, reinterpret_cast<ceh_id *>(&total), nullptr), 5);
}

} // namespace
