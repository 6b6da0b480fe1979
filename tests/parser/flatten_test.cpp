// Flattening a parsed netlist into instances of the registered kinds, the
// hierarchy names that resolve to them, alteration through netlist variables,
// and the errors that stop a run after flattening.
#include <gtest/gtest.h>

#include "fresh_parse.h"

#include <cmath>
#include <string>
#include <vector>

#include "admin/circuit_setup.h"
#include "admin/device_registry.h"
#include "run/run_sequence.h"
#include "analyses/analyses.h"
#include "devices/devices.h"
#include "gendata/gendata.h"
#include "output/output.h"
#include "parser/ceh_internal.h"
#include "utils/circuit_variables.h"
#include "utils/dq.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser_fixture.h"
#include "parser/parser.h"
#include "parser/st.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/sewer.h"
#include "utils/utils.h"

namespace {

struct Flatten : ::testing::Test {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(start_fresh_parse([this] { register_kinds(); }));
    }
    virtual void register_kinds() {}
    void TearDown() override
    {
        release_parsed_circuit();
        end_fresh_parse();
    }
    // Parses and flattens; the messages printed are kept in `output`.
    int flatten(const char *text, int allowNoAnalysis = 0) { return parse_and_flatten(text, &output, allowNoAnalysis); }
    ceh_id resolve(const char *name) { return id_of_name(name); }
    double value_of(const char *name) { return value_of_name(name); }
    InstKnot *instance(const char *name)
    {
        ceh_id id = resolve(name);
        return id.kind == CEH_DEVICE ? static_cast<InstKnot *>(id.owner) : nullptr;
    }
    bool alter(const char *name, double x) { return alter_by_name(name, x); }
    std::string output;
};

// Two calls of `outer`, each calling `inner` twice: every resistor's value is
// an expression over the parameters passed down and the top-level rload.
const char *const kNested = "rload = 100\n"
                            "define inner (a b)\n"
                            "parameters r=10\n"
                            "R:ra a m R=r\n"
                            "R:rb m b R=2*r\n"
                            "end inner\n"
                            "define outer (p q)\n"
                            "parameters k=1\n"
                            "inner:x1 p mid r=k*rload\n"
                            "inner:x2 mid q r=k*rload/2\n"
                            "end outer\n"
                            "V_Source:v1 in 0 Vdc=3\n"
                            "outer:top1 in out k=1\n"
                            "outer:top2 out 0 k=2\n"
                            "R:fixed out 0 R=7\n"
                            "DC:dc1\n";

} // namespace

TEST_F(Flatten, NestedCallsGiveHierarchicalNamesNodesAndValues)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    // Root nodes first (ground, in, out), then each call's internal nodes in
    // the order the calls are flattened.
    EXPECT_EQ(ip_num_nets, 9);
    EXPECT_EQ(gCircuit->NumNodes, 8);
    const char *names[] = {"0", "in", "out", "top1.mid", "top1.x1.m", "top1.x2.m", "top2.mid", "top2.x1.m",
                           "top2.x2.m"};
    for (int n = 0; n < 9; ++n)
        EXPECT_STREQ(ip_number_to_name(n), names[n]) << n;

    struct Case {
        const char *path;
        int a, b;
        double ohms; // k·rload for ra of x1, half that for x2, rb twice ra
    };
    const Case cases[] = {
        {"top1.x1.ra", 1, 4, 100}, {"top1.x1.rb", 4, 3, 200}, {"top1.x2.ra", 3, 5, 50},  {"top1.x2.rb", 5, 2, 100},
        {"top2.x1.ra", 2, 7, 200}, {"top2.x1.rb", 7, 6, 400}, {"top2.x2.ra", 6, 8, 100}, {"top2.x2.rb", 8, 0, 200},
    };
    for (const Case &c : cases) {
        InstKnot *r = instance(c.path);
        ASSERT_NE(r, nullptr) << c.path;
        EXPECT_STREQ(ceh_get_instance_pathname(r), c.path);
        ASSERT_EQ(r->node_count, 2);
        EXPECT_EQ(r->nodes[0], c.a) << c.path;
        EXPECT_EQ(r->nodes[1], c.b) << c.path;
        EXPECT_DOUBLE_EQ(value_of((std::string(c.path) + ".r").c_str()), c.ohms) << c.path;
    }
    ceh_id k = resolve("top2.k");
    EXPECT_EQ(k.kind, CEH_VARIABLE);
    EXPECT_DOUBLE_EQ(value_of("top2.k"), 2);
    EXPECT_EQ(resolve("top1.x1").kind, CEH_SUBCIRCUIT_CALL);
    EXPECT_EQ(resolve("top1.x1.m").kind, CEH_ROOT_DIRECTORY); // an internal node of the call
    EXPECT_EQ(resolve("top1.x1.m").number, 4);
    EXPECT_EQ(resolve("nosuch").kind, CEH_UNKNOWN);
    ASSERT_NE(gCircuit->AnalysisQueue, nullptr);
    EXPECT_EQ(gCircuit->AnalysisQueue->count, 1);
    // Each call is recorded with its own instance name (newest first); the
    // full path lives in the hierarchy, so deep nesting costs no path copies.
    std::vector<std::string> calls;
    for (InstKnot *call = get_call_list(new_circuit->FlatDesign); call; call = call->next)
        calls.push_back(call->path);
    EXPECT_EQ(calls, (std::vector<std::string>{"x2", "x1", "top2", "x2", "x1", "top1"}));
}

TEST_F(Flatten, AlteringAVariableUpdatesExactlyItsDependants)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    ceh_id rload = resolve("rload");
    ASSERT_EQ(rload.kind, CEH_VARIABLE);
    ceh_id **dependants = nullptr;
    // Both resistors of all four inner calls read rload.
    EXPECT_EQ(ceh_get_dependencies(&dependants, &rload), 8);
    qcl_free(dependants);

    ASSERT_TRUE(alter("rload", 50));
    EXPECT_EQ(ceh_dirty_count(), 0);
    EXPECT_DOUBLE_EQ(value_of("top1.x1.ra.r"), 50);
    EXPECT_DOUBLE_EQ(value_of("top2.x2.rb.r"), 100); // 2 · (2 · 50 / 2)
    EXPECT_DOUBLE_EQ(value_of("fixed.r"), 7);

    // A parameter of one call reaches only that call's devices.
    ASSERT_TRUE(alter("top1.k", 3));
    EXPECT_DOUBLE_EQ(value_of("top1.x1.ra.r"), 150);
    EXPECT_DOUBLE_EQ(value_of("top1.x2.rb.r"), 150);
    EXPECT_DOUBLE_EQ(value_of("top2.x1.ra.r"), 100);

    // The definition's name stands for the same name in every call.
    ceh_id list = resolve("outer.k");
    ASSERT_EQ(list.kind, CEH_LIST);
    EXPECT_EQ(list.number, 2);
    ip_pvalue one{};
    one.type = SYM_REAL;
    one.value.r = 1;
    ASSERT_EQ(ceh_alter(&list, &one), 1);
    EXPECT_DOUBLE_EQ(value_of("top1.x1.ra.r"), 50);
    EXPECT_DOUBLE_EQ(value_of("top2.x1.ra.r"), 50);
    qcl_free(list.owner);
}

// A sweep alters two or three variables in turn at every point; each
// alteration must reach its own variable's dependants and no other's, in
// whichever order the variables come.
TEST_F(Flatten, VariablesAlteredInTurnEachReachTheirOwnDependants)
{
    ASSERT_EQ(flatten("a = 1\n"
                      "b = 2\n"
                      "c = 3\n"
                      "V_Source:v1 n 0 Vdc=1\n"
                      "R:ra n 0 R=10*a\n"
                      "R:rb n 0 R=100*b\n"
                      "R:rab n 0 R=a+b\n"
                      "R:rc n 0 R=1000*c\n"
                      "DC:dc1\n"),
              0)
        << output;
    struct Step {
        const char *name;
        double value;
        double ra, rb, rab, rc; // 10a, 100b, a + b, 1000c after the step
    };
    const Step steps[] = {
        {"a", 2, 20, 200, 4, 3000}, {"b", 3, 20, 300, 5, 3000}, {"a", 5, 50, 300, 8, 3000},
        {"a", 6, 60, 300, 9, 3000}, {"c", 4, 60, 300, 9, 4000}, {"b", 1, 60, 100, 7, 4000},
        {"a", 0.5, 5, 100, 1.5, 4000}, {"c", 1, 5, 100, 1.5, 1000},
    };
    for (const Step &s : steps) {
        ASSERT_TRUE(alter(s.name, s.value)) << s.name << "=" << s.value;
        EXPECT_DOUBLE_EQ(value_of("ra.r"), s.ra) << s.name << "=" << s.value;
        EXPECT_DOUBLE_EQ(value_of("rb.r"), s.rb) << s.name << "=" << s.value;
        EXPECT_DOUBLE_EQ(value_of("rab.r"), s.rab) << s.name << "=" << s.value;
        EXPECT_DOUBLE_EQ(value_of("rc.r"), s.rc) << s.name << "=" << s.value;
    }
}

// An alteration whose update fails at one dependant still carries the value
// to every other dependant, leaves nothing marked, and the next alteration
// reaches them all again.
TEST_F(Flatten, ADependantThatFailsLeavesTheOthersUpdatedAndNothingMarked)
{
    ASSERT_EQ(flatten("a = 1\n"
                      "V_Source:v1 n 0 Vdc=1\n"
                      "R:ra n 0 R=10*a\n"
                      "R:rb n 0 R=1/(a-2)\n"
                      "R:rc n 0 R=100*a\n"
                      "DC:dc1\n"),
              0)
        << output;
    ::testing::internal::CaptureStdout();
    bool altered = alter("a", 2);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(altered);
    EXPECT_EQ(ceh_dirty_count(), 0);
    EXPECT_DOUBLE_EQ(value_of("ra.r"), 20);
    EXPECT_DOUBLE_EQ(value_of("rb.r"), -1); // 1/(1 - 2), kept
    EXPECT_DOUBLE_EQ(value_of("rc.r"), 200);
    ASSERT_TRUE(alter("a", 3));
    EXPECT_DOUBLE_EQ(value_of("ra.r"), 30);
    EXPECT_DOUBLE_EQ(value_of("rb.r"), 1);
    EXPECT_DOUBLE_EQ(value_of("rc.r"), 300);
}

// The scope "." is the root from whichever directory is current; no scope is
// the current directory, from which names are looked up through its parents.
TEST_F(Flatten, TheRootScopeAndTheCurrentDirectoryResolveTheirOwnNames)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    ASSERT_NE(sym_push_directory(sym_root_directory(), "top2"), nullptr);
    struct Case {
        const char *scope;
        const char *name;
        int kind;
        double value; // of a variable found
    };
    const Case cases[] = {
        {".", "rload", CEH_VARIABLE, 100}, {nullptr, "rload", CEH_VARIABLE, 100}, // through top2's parent
        {".", "k", CEH_UNKNOWN, 0},        {nullptr, "k", CEH_VARIABLE, 2},       // top2's own k = 2
        {".", "top1.k", CEH_VARIABLE, 1},  {".", "x1.ra", CEH_UNKNOWN, 0},
        {nullptr, "x1.ra", CEH_DEVICE, 0},
    };
    for (const Case &c : cases) {
        std::string text = c.name;
        ceh_id id;
        ceh_name_to_id(c.scope, text.data(), &id);
        EXPECT_EQ(text, c.name); // the name is given back as it came
        EXPECT_EQ(id.kind, c.kind) << (c.scope ? c.scope : "(none)") << " " << c.name;
        if (c.kind == CEH_VARIABLE && id.kind == CEH_VARIABLE) {
            ip_pvalue v{};
            ceh_get_value(&id, &v);
            EXPECT_DOUBLE_EQ(v.type == SYM_INTEGER ? v.value.i : v.value.r, c.value) << c.name;
        }
    }
    // The analyses' resolution: no instance path is the root (whatever the
    // current directory), an instance's path the directory holding it.
    const CircuitVariableServices *services = circuit_variable_services();
    ASSERT_NE(services, nullptr);
    struct Resolved {
        const char *path;
        const char *name;
        bool found;
        double value;
    };
    const Resolved resolved[] = {
        {nullptr, "rload", true, 100}, {nullptr, "k", false, 0}, {"top2.x1", "k", true, 2},
        {"top1.x2", "k", true, 1},     {"v1", "rload", true, 100},
    };
    for (const Resolved &r : resolved) {
        ceh_id *id = services->resolve(r.path, r.name);
        EXPECT_EQ(id != nullptr, r.found) << (r.path ? r.path : "(none)") << " " << r.name;
        if (id && r.found) {
            ip_pvalue v{};
            ASSERT_EQ(services->get_value(id, &v), 1) << r.name;
            EXPECT_DOUBLE_EQ(v.type == SYM_INTEGER ? v.value.i : v.value.r, r.value) << r.name;
        }
        services->release(id);
    }
    sym_pop_directory();
}

// The dependants of a variable are those of the dependency table in force: a
// table made later (a cluster's, or the netlist's next one, which may take
// the freed table's address) knows nothing of an entry asked of another.
TEST_F(Flatten, DependantsComeFromTheTableInForce)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    ceh_id rload = resolve("rload");
    ASSERT_EQ(rload.kind, CEH_VARIABLE);
    std::vector<ceh_id *> *queue = ceh::dependants_of(rload.entry, false);
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->size(), 8u); // ra and rb of the four inner calls
    st_table *netlist = ceh_dependencies;
    for (int round = 0; round < 2; ++round) {
        ceh_dependencies = st_init_table(st_ptrcmp, st_ptrhash);
        ASSERT_NE(ceh_dependencies, nullptr);
        EXPECT_EQ(ceh::dependants_of(rload.entry, false), nullptr) << round;
        std::vector<ceh_id *> *fresh = ceh::dependants_of(rload.entry, true);
        ASSERT_NE(fresh, nullptr);
        EXPECT_NE(fresh, queue);
        EXPECT_TRUE(fresh->empty());
        EXPECT_EQ(ceh::dependants_of(rload.entry, false), fresh) << round;
        st_free_table(ceh_dependencies);
    }
    ceh_dependencies = netlist;
    EXPECT_EQ(ceh::dependants_of(rload.entry, false), queue);
    ASSERT_TRUE(alter("rload", 40));
    EXPECT_DOUBLE_EQ(value_of("top2.x2.rb.r"), 80); // 2 · (2 · 40 / 2)
}

TEST_F(Flatten, ParameterNamesFormatBackWithTheirIndices)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    char buffer[1024];
    ceh_id r = resolve("top1.x2.rb.r");
    ASSERT_EQ(r.kind, CEH_DEVICE_PARAMETER);
    EXPECT_STREQ(ceh_format_name(buffer, &r), "top1.x2.rb.R");
    ceh_id indexed = resolve("fixed.r[2,3]");
    ASSERT_EQ(indexed.kind, CEH_DEVICE_PARAMETER);
    ASSERT_EQ(indexed.n_indices, 2);
    EXPECT_EQ(indexed.indices[1], 3);
    EXPECT_STREQ(ceh_format_name(buffer, &indexed), "fixed.R[2,3]");
    EXPECT_EQ(resolve("fixed.r[2,3]x").kind, CEH_UNKNOWN);
    EXPECT_EQ(resolve("fixed.r[2").kind, CEH_UNKNOWN);
    ceh_id fourteen = resolve("fixed.r[1,2,3,4,5,6,7,8,9,10,11,12,13,14]");
    EXPECT_EQ(fourteen.n_indices, 13);
    ceh_id device = resolve("top2.x1.ra");
    EXPECT_STREQ(ceh_format_name(buffer, &device), "top2.x1.ra");
    ceh_id node = resolve("top2.mid");
    EXPECT_STREQ(ceh_format_name(buffer, &node), "top2.mid");

    ceh_id ids[5];
    ids[0] = resolve("fixed.r");
    ids[1] = resolve("top1.x1.ra.r");
    ids[2] = resolve("fixed.r");
    ceh_clear_id(&ids[3]);
    ids[4] = resolve("top1.x1.ra.r");
    EXPECT_EQ(ceh_eliminate_duplicate_ids(5, ids), 2);
    EXPECT_EQ(ids[1].owner, instance("top1.x1.ra"));
}

TEST_F(Flatten, GroundAliasesAndGlobalNodesAreShared)
{
    const char *netlist = "globalnode vdd\n"
                          "ground gnd\n"
                          "define cell (p)\n"
                          "R:up vdd p R=1\n"
                          "R:down p gnd R=1\n"
                          "end cell\n"
                          "V_Source:vs vdd 0 Vdc=1\n"
                          "cell:c1 n1\n"
                          "cell:c2 n1\n"
                          "DC:dc1\n";
    ASSERT_EQ(flatten(netlist), 0) << output;
    InstKnot *vs = instance("vs");
    ASSERT_NE(vs, nullptr);
    int vdd = vs->nodes[0];
    EXPECT_GT(vdd, 0);
    for (const char *path : {"c1.up", "c2.up"}) {
        ASSERT_NE(instance(path), nullptr) << path;
        EXPECT_EQ(instance(path)->nodes[0], vdd) << path;
    }
    for (const char *path : {"c1.down", "c2.down"}) {
        ASSERT_NE(instance(path), nullptr) << path;
        EXPECT_EQ(instance(path)->nodes[1], 0) << path;
        EXPECT_EQ(instance(path)->nodes[0], instance("c1.down")->nodes[0]);
    }
}

TEST_F(Flatten, NetlistErrorsNameTheInstanceAndStopAfterFlattening)
{
    struct Case {
        const char *netlist;
        const char *message;
    };
    const Case cases[] = {
        {"nosuch:x1 1 0\nDC:dc1\n", "`x1' is an instance of an undefined model `nosuch'."},
        {"R:r1 1 0 R=1 bogus=2\nDC:dc1\n", "`bogus' is not a valid parameter for an instance of `r'."},
        {"R:r1 1 0 2 R=1\nDC:dc1\n", "Incorrect number of terminals specified for `r1'."},
        {"define s (a b)\nR:r a b R=1\nend s\ns:x1 1\nDC:dc1\n", "Incorrect number of terminals specified for `x1'."},
        {"R:r1 1 0 R=nowhere\nDC:dc1\n", "Undefined parameter `nowhere' used by `r1.r'."},
        {"R:r1 1 0 R=1\n", "No Simulation Component specified."},
        {"define loop (a)\nloop:inner a\nend loop\nloop:x1 1\nR:r 1 0 R=1\nDC:dc1\n",
         "The subcircuit `loop' contains itself."},
        {"R:r1 1 0 R=1\nR:r1 1 0 R=2\nDC:dc1\n", "r1"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        EXPECT_NE(flatten(c.netlist), 0) << c.netlist;
        EXPECT_NE(output.find(c.message), std::string::npos) << c.netlist << "\n" << output;
        EXPECT_GT(ip_fatal_errors, 0) << c.netlist;
    }
}

TEST_F(Flatten, ACircuitWithOnlyGroundIsNoCircuit)
{
    EXPECT_NE(flatten("DC:dc1\n"), 0);
    EXPECT_NE(output.find("No circuit given."), std::string::npos) << output;
}

namespace {
// top1 is 300 + 150 ohms, top2 600 + 300 ohms in parallel with 7 ohms.
const double kTop2 = 1.0 / (1.0 / 900.0 + 1.0 / 7.0);
const double kSourceCurrent = 3.0 / (450.0 + kTop2);
} // namespace

TEST_F(Flatten, TheOperatingPointOfTheNestedDividerMatchesHandAnalysis)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    ASSERT_EQ(SetUpCircuit(0), 0);
    ASSERT_EQ(dcFindOpPoint("dc", 0, nullptr, 0, nullptr), 0);
    const double top2 = kTop2, current = kSourceCurrent;
    const double *x = gCircuit->Solution;
    EXPECT_NEAR(x[1], 3.0, 1e-9);
    EXPECT_NEAR(x[2], current * top2, 1e-9);
    EXPECT_NEAR(x[3], 3.0 - 300.0 * current, 1e-9);
    EXPECT_NEAR(x[4], 3.0 - 100.0 * current, 1e-9);
}

TEST_F(Flatten, CallErrorsGiveTheLineTheCallWasWrittenOn)
{
    EXPECT_NE(flatten("V_Source:v1 1 0 Vdc=1\nR:r2 1 0 2 R=1\n\nDC:dc1\n"), 0);
    EXPECT_NE(output.find("at, or just before, line 2.\n    Incorrect number of terminals specified for `r2'."),
              std::string::npos)
        << output;
    TearDown();
    SetUp();
    EXPECT_NE(flatten("V_Source:v1 1 0 Vdc=1\nDC:dc1\nR:r1 1 0 R=1 bogus=2\n"), 0);
    EXPECT_NE(output.find("at, or just before, line 3."), std::string::npos) << output;
    TearDown();
    SetUp();
    // An unresolved name is reported once, at the call that used it.
    EXPECT_NE(flatten("V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=2*nowhere\nDC:dc1\n"), 0);
    EXPECT_NE(output.find("at, or just before, line 2.\n    Unresolved references:\n        r1.nowhere\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Unresolved references:"), output.rfind("Unresolved references:")) << output;
}

namespace {

// A test-only kind: at least two terminals, an instance parameter g and a model
// parameter scale; an instance with g = 0 leaves no instance record behind.
struct ProbeModel {
    ModelKnot head;
    double scale;
};
struct ProbeInstance {
    double g;
    double scale;
};

double scalar(const ip_pvalue *value)
{
    return value->type == SYM_INTEGER ? value->value.i : value->type == SYM_REAL ? value->value.r : std::nan("");
}

int create_probe(InstKnot *instance, int count, ip_param *params, char **)
{
    const auto *records = reinterpret_cast<const DeviceParamRecord *>(params);
    double g = 1;
    for (int i = 0; i < count; ++i)
        if (records[i].id == 1)
            g = scalar(records[i].value);
    if (g == 0)
        return 0;
    auto *record = static_cast<ProbeInstance *>(qcl_calloc(1, sizeof(ProbeInstance)));
    record->g = g;
    record->scale = instance->model && instance->model->model_data ? reinterpret_cast<ProbeModel *>(instance->model)->scale : 1;
    instance->instance_data = record;
    return 0;
}

ModelKnot *create_probe_model(const char *, ModelKnot *anchor, int count, ip_param *params, char **)
{
    auto *model = static_cast<ProbeModel *>(qcl_calloc(1, sizeof(ProbeModel)));
    model->scale = 1;
    const auto *records = reinterpret_cast<const DeviceParamRecord *>(params);
    for (int i = 0; i < count; ++i)
        if (records[i].id == 1001)
            model->scale = scalar(records[i].value);
    model->head.model_data = model;
    model->head.next = anchor->next;
    anchor->next = &model->head;
    return &model->head;
}

void destroy_probe(InstKnot *instance)
{
    qcl_free(instance->instance_data);
    instance->instance_data = nullptr;
}
void destroy_probe_model(ModelKnot *model) { qcl_free(model); }

ParamDef probe_params[] = {{1, "g", 0, "conductance", 0x7, nullptr, 0x4}};
ParamDef probe_model_params[] = {{1001, "scale", 0, "scale of g", 0x7, nullptr, 0x4}};
DeviceDescriptor probe_kind = {
    "Probe", "test probe", 1, probe_params, -2, nullptr, 1, probe_model_params, kClassLinear, create_probe,
    create_probe_model, destroy_probe, destroy_probe_model, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0,
    kDeviceMarker};

struct FlattenWithProbe : Flatten {
    void register_kinds() override { add_new_device_descriptor(&probe_kind); }
    ProbeInstance *probe(const char *path)
    {
        InstKnot *knot = instance(path);
        return knot ? static_cast<ProbeInstance *>(knot->instance_data) : nullptr;
    }
};

} // namespace

TEST_F(FlattenWithProbe, ModelsAreMadePerCallAndTerminalCountsAreLowerBounds)
{
    const char *netlist = "model pm Probe scale=2\n"
                          "define cell (a)\n"
                          "parameters s=1\n"
                          "model lm Probe scale=3*s\n"
                          "lm:q a 0 g=1\n"
                          "end cell\n"
                          "V_Source:v1 1 0 Vdc=1\n"
                          "pm:p1 1 0 2 g=5\n"
                          "pm:p2 1 0 g=0\n"
                          "cell:c1 1 s=4\n"
                          "cell:c2 1 s=6\n"
                          "DC:dc1\n";
    ASSERT_EQ(flatten(netlist), 0) << output;
    ASSERT_NE(probe("p1"), nullptr);
    EXPECT_EQ(instance("p1")->node_count, 3);
    EXPECT_DOUBLE_EQ(probe("p1")->g, 5);
    EXPECT_DOUBLE_EQ(probe("p1")->scale, 2);
    EXPECT_EQ(instance("p2"), nullptr); // discarded: no instance record
    ASSERT_NE(probe("c1.q"), nullptr);
    EXPECT_DOUBLE_EQ(probe("c1.q")->scale, 12);
    EXPECT_DOUBLE_EQ(probe("c2.q")->scale, 18);

    // Terminals of a kind with a variable count: tN is terminal N - 1, pN the
    // first terminal of port N; an index beyond the instance's pins is none.
    ceh_id t = resolve("p1.t2");
    ASSERT_EQ(t.kind, CEH_TERMINAL);
    EXPECT_EQ(t.number, 1);
    ceh_id port = resolve("p1.p2");
    ASSERT_EQ(port.kind, CEH_TERMINAL);
    EXPECT_EQ(port.number, 2);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(resolve("p1.t4").kind, CEH_UNKNOWN);
    EXPECT_EQ(resolve("p1.t0x").kind, CEH_UNKNOWN);
    CleanupErrorMessages();
    ::testing::internal::GetCapturedStdout();
    char buffer[1024];
    EXPECT_STREQ(ceh_format_name(buffer, &t), "p1.t1");
}

// Instances one after another whose values alternate between whole numbers,
// reals and expressions over a variable: each instance reads its own value
// (x = 3, so x*2 is 6), whatever kind of value the instance before it had.
TEST_F(FlattenWithProbe, EachInstanceReadsItsOwnValueWhateverTheOneBeforeHad)
{
    const char *netlist = "x = 3\n"
                          "model pm Probe scale=1\n"
                          "V_Source:v1 1 0 Vdc=1\n"
                          "pm:p1 1 0 g=2\n"
                          "pm:p2 1 0 g=0.5\n"
                          "pm:p3 1 0 g=x*2\n"
                          "pm:p4 1 0 g=7\n"
                          "pm:p5 1 0 g=x\n"
                          "pm:p6 1 0 g=1.25\n"
                          "pm:p7 1 0\n"
                          "pm:p8 1 0 g=40000\n"
                          "DC:dc1\n";
    ASSERT_EQ(flatten(netlist), 0) << output;
    const std::pair<const char *, double> expected[] = {{"p1", 2},    {"p2", 0.5}, {"p3", 6}, {"p4", 7},
                                                        {"p5", 3},    {"p6", 1.25}, {"p7", 1}, {"p8", 40000}};
    for (const auto &[name, g] : expected) {
        ASSERT_NE(probe(name), nullptr) << name;
        EXPECT_DOUBLE_EQ(probe(name)->g, g) << name;
    }
}

TEST_F(FlattenWithProbe, AKindWithModelParametersNeedsAModelAndItsTerminals)
{
    EXPECT_NE(flatten("V_Source:v1 1 0 Vdc=1\nProbe:p3 1 0 g=1\nDC:dc1\n"), 0);
    EXPECT_NE(output.find("`p3':  a model statement is needed for `probe' instances."), std::string::npos) << output;
    TearDown();
    SetUp();
    EXPECT_NE(flatten("V_Source:v1 1 0 Vdc=1\nmodel pm Probe\npm:p4 1 g=1\nDC:dc1\n"), 0);
    EXPECT_NE(output.find("Too few terminals specified for `p4'."), std::string::npos) << output;
}

TEST_F(Flatten, ASecondParseOnTheSameEngineStartsFromAnEmptyHierarchy)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    ASSERT_TRUE(alter("rload", 10));
    // The run sequence keeps the engine from one parse to the next.
    release_parsed_circuit();
    DeInitializeParser();
    global_input = sewer_open(1, "", nullptr, 0);
    ASSERT_EQ(InitializeParser(), 0);
    ASSERT_EQ(InitializeNewCircuit(), 0);
    ParseInit();
    ClearErrors();
    ASSERT_EQ(flatten(kNested), 0) << output;
    EXPECT_DOUBLE_EQ(value_of("rload"), 100);
    EXPECT_DOUBLE_EQ(value_of("top2.x1.rb.r"), 400);
    ASSERT_TRUE(alter("rload", 50));
    EXPECT_DOUBLE_EQ(value_of("top2.x1.rb.r"), 200);
    ceh_id rload = resolve("rload");
    ceh_id **dependants = nullptr;
    EXPECT_EQ(ceh_get_dependencies(&dependants, &rload), 8);
    qcl_free(dependants);
}

// Closing the parser releases the netlist's records, its interned names and
// its expression trees. What the run still reads afterwards is held apart:
// node names (output headers, messages), the file the messages name, and the
// tables an expression parsed during the run needs (tune requests, built-in
// functions reading their arguments as netlist text).
TEST_F(Flatten, NamesAndMessagesOutliveTheClosedParser)
{
    std::string text = std::string("# 1 \"deck.net\"\n") + kNested;
    ASSERT_EQ(flatten(text.c_str()), 0) << output;
    ASSERT_NE(ip_look_name("top1"), nullptr);
    DeInitializeParser();
    EXPECT_EQ(ip_root_def, nullptr);
    EXPECT_EQ(ip_look_name("top1"), nullptr);

    const char *names[] = {"0", "in", "out", "top1.mid", "top1.x1.m", "top1.x2.m", "top2.mid", "top2.x1.m",
                           "top2.x2.m"};
    for (int n = 0; n < 9; ++n)
        EXPECT_STREQ(ip_number_to_name(n), names[n]) << n;
    EXPECT_EQ(ip_number_to_name(9), nullptr);
    EXPECT_EQ(ip_name_to_number("top2.x1.m"), 7);
    // By position: the root's third call is top2 (after v1 and top1).
    EXPECT_EQ(ip_name_to_number("#3.x2.m"), 8);
    EXPECT_EQ(ip_name_to_number("top2.x3.m"), -1);
    char buffer[256];
    ceh_id node = resolve("top2.x1.m");
    EXPECT_STREQ(ceh_format_name(buffer, &node), "top2.x1.m");

    // "pi" is reserved for every netlist, so it is reserved again at once.
    EXPECT_NE(is_reserved_expression_name(ip_add_name("pi")), nullptr);
    int position = 0;
    expr_node *tree = ceh_encode_expr_string("v(top1.mid)", &position);
    ASSERT_NE(tree, nullptr) << position;
    char *rendered = expr_to_string(tree);
    EXPECT_STREQ(rendered, "v('top1.mid')");
    expr_free_string(rendered);

    ::testing::internal::CaptureStdout();
    ip_error_with_line_number(1, "    A warning after the parse.");
    std::string message = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(message.find("In file `deck.net' at, or just before, line"), std::string::npos) << message;
}

TEST_F(Flatten, NumbersAreFormattedWithTheUnitOfTheirQuantity)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    char buffer[256];
    ceh_id r = resolve("top1.x1.ra.r");
    std::string resistance = ceh_format_real_number(buffer, &r, 1500.0, 6);
    EXPECT_NE(resistance.find("Ohm"), std::string::npos) << resistance;
    ceh_id freq = resolve("freq");
    std::string frequency = ceh_format_real_number(buffer, &freq, 2e9, 6);
    EXPECT_NE(frequency.find("Hz"), std::string::npos) << frequency;
    ceh_id k = resolve("top1.k");
    ip_pvalue three{};
    three.type = SYM_INTEGER;
    three.value.i = 3;
    EXPECT_STREQ(ceh_format_number(buffer, &k, &three, 6), ceh_format_real_number(buffer + 128, &k, 3.0, 6));
}

TEST_F(Flatten, AModelParameterFollowsTheVariableItReads)
{
    const char *netlist = "rm = 20\n"
                          "model mr R_Model R=rm\n"
                          "V_Source:v1 1 0 Vdc=1\n"
                          "mr:r1 1 0\n"
                          "R:r2 1 0 R=rm\n"
                          "DC:dc1\n";
    ASSERT_EQ(flatten(netlist), 0) << output;
    ceh_id parameter = resolve("mr.r");
    ASSERT_EQ(parameter.kind, CEH_MODEL_PARAMETER);
    EXPECT_DOUBLE_EQ(value_of("mr.r"), 20);
    ceh_id rm = resolve("rm");
    ceh_id **dependants = nullptr;
    ASSERT_EQ(ceh_get_dependencies(&dependants, &rm), 2);
    EXPECT_EQ(dependants[0]->kind, CEH_DEVICE_PARAMETER); // the latest loaded first
    EXPECT_EQ(dependants[1]->kind, CEH_MODEL_PARAMETER);
    qcl_free(dependants);
    ASSERT_TRUE(alter("rm", 40));
    EXPECT_DOUBLE_EQ(value_of("mr.r"), 40);
    EXPECT_DOUBLE_EQ(value_of("r2.r"), 40);
}

TEST_F(Flatten, TheCurrentIntoASourceTerminalIsItsBranchSolution)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    ASSERT_EQ(SetUpCircuit(0), 0);
    ASSERT_EQ(dcFindOpPoint("dc", 0, nullptr, 0, nullptr), 0);
    const double current = kSourceCurrent;
    ceh_id plus = resolve("v1.t1");
    ceh_id minus = resolve("v1.t2");
    ASSERT_EQ(plus.kind, CEH_TERMINAL);
    ip_pvalue into{}, out{};
    ceh_get_current(&into, &plus, &gDcDescriptor);
    ceh_get_current(&out, &minus, &gDcDescriptor);
    ASSERT_EQ(into.type, SYM_REAL);
    ASSERT_EQ(out.type, SYM_REAL);
    // The source drives the current out of its plus terminal into the circuit.
    EXPECT_NEAR(std::fabs(into.value.r), current, 1e-12);
    EXPECT_NEAR(into.value.r, -out.value.r, 1e-15);
}

namespace {
int rebuilt = 0;
int count_rebuild(int, InstKnot **, int, InstKnot **)
{
    ++rebuilt;
    return 1;
}
} // namespace

TEST_F(Flatten, AlteringAReplacedDeviceRerunsItsReplacementAfterTheUpdate)
{
    ASSERT_EQ(flatten("rm = 20\nV_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=rm\nR:r2 1 0 R=5\nR:r3 1 0 R=6\nDC:dc1\n"), 0) << output;
    InstKnot *r1 = instance("r1");
    InstKnot *r2 = instance("r2");
    ASSERT_NE(r1, nullptr);
    ASSERT_EQ(install_rpl_knot(new_circuit->FlatDesign, 1, &r1, 1, &r2, count_rebuild), 1);
    rebuilt = 0;
    ASSERT_TRUE(alter("rm", 40));
    EXPECT_EQ(rebuilt, 1);
    EXPECT_DOUBLE_EQ(value_of("r1.r"), 40);
    ASSERT_TRUE(alter("r3.r", 8)); // r3 has no record
    EXPECT_EQ(rebuilt, 1);
    ASSERT_TRUE(alter("r2.r", 8)); // an output is a key of its record too
    EXPECT_EQ(rebuilt, 2);
}

TEST_F(FlattenWithProbe, ADeviceFlattensToTheModelItsCallPasses)
{
    const char *netlist = "model pm Probe scale=2\n"
                          "model qm Probe scale=5\n"
                          "define inner (a)\n"
                          "parameters mm=pm\n"
                          "mm:q a 0 g=1\n"
                          "end inner\n"
                          "define cell (a)\n"
                          "parameters m=pm\n"
                          "m:q a 0 g=1\n"
                          "inner:y a mm=m\n"
                          "end cell\n"
                          "V_Source:v1 1 0 Vdc=1\n"
                          "cell:c1 1 m=qm\n"
                          "cell:c2 1\n"
                          "DC:dc1\n";
    ASSERT_EQ(flatten(netlist), 0) << output;
    struct Case {
        const char *path;
        double scale;
    } cases[] = {{"c1.q", 5}, {"c1.y.q", 5}, {"c2.q", 2}, {"c2.y.q", 2}};
    for (const Case &c : cases) {
        ASSERT_NE(probe(c.path), nullptr) << c.path;
        EXPECT_DOUBLE_EQ(probe(c.path)->scale, c.scale) << c.path;
    }
    EXPECT_EQ(instance("c1.q")->model, instance("c1.y.q")->model);
    EXPECT_NE(instance("c1.q")->model, instance("c2.q")->model);
}

TEST_F(FlattenWithProbe, AVariableOfTheSameNameIsNotAModel)
{
    // A netlist variable named like a model wins: m is the number 4.
    const char *netlist = "model pm Probe scale=2\n"
                          "pm = 4\n"
                          "define cell (a)\n"
                          "parameters m=1\n"
                          "m:q a 0 g=1\n"
                          "end cell\n"
                          "V_Source:v1 1 0 Vdc=1\n"
                          "cell:c1 1 m=pm\n"
                          "DC:dc1\n";
    EXPECT_NE(flatten(netlist), 0);
    EXPECT_NE(output.find("undefined model `m'"), std::string::npos) << output;
}

namespace {

// One row of a dataset variable as the data-access functions hand it to
// AllParams: the access record and the dependents' cells at its point.
struct AccessRow {
    int tag = SYM_ZVVAR_MARKER;
    ZVvar *variable = nullptr;
    ZVdataElement *values = nullptr;
    void *search = nullptr;
    int references = 1;
};

struct RowData {
    ZVvar variable{};
    ZVvarControl control{};
    ZVdataElement cells[5]{};
    AccessRow row;
    RowData()
    {
        control.dependents = ZVvariableList_new();
        // r matches the parameter R only without regard to case; bogus names
        // no parameter; Tnom has no value; a boolean is never a parameter value.
        const struct {
            const char *name;
            int type;
        } columns[] = {{"r", ZV_REAL}, {"TC1", ZV_INTEGER}, {"bogus", ZV_REAL}, {"Tnom", ZV_REAL}, {"Temp", ZV_BOOLEAN}};
        for (const auto &c : columns)
            ZVvarlist_add_variable(control.dependents, c.name, c.type, 0);
        cells[0].value.real = 250;
        cells[1].value.integer = 2;
        cells[2].value.real = 1;
        cells[3].value.real = 77; // not assigned
        cells[4].value.boolean = 1;
        for (int i : {0, 1, 2, 4})
            cells[i].assigned = 1;
        variable.status = 101;
        variable.control = &control;
        row.variable = &variable;
        row.values = cells;
    }
    ~RowData() { ZVvariableList_delete(control.dependents); }
};
RowData *current_row = nullptr;

// test_row(k): the row's resistance is 250 k.
void row_function(ip_pvalue *result, ip_pvalue *arguments, int)
{
    double k = arguments[0].type == SYM_INTEGER ? arguments[0].value.i : arguments[0].value.r;
    current_row->cells[0].value.real = 250 * k;
    result->type = SYM_POINTER;
    result->value.p = &current_row->row;
}

struct FlattenWithRow : Flatten {
    void register_kinds() override
    {
        current_row = &data;
        install_dataset_record_cells();
    }
    int flatten_with_row(const char *text)
    {
        sym_define_C_function(sym_root_directory(), "test_row", 1, 0, row_function);
        return flatten(text);
    }
    dac_ref *reference(void *record)
    {
        void *found = nullptr;
        return DAC_RefTab && st_lookup(DAC_RefTab, static_cast<const char *>(record), &found)
                   ? static_cast<dac_ref *>(found)
                   : nullptr;
    }
    RowData data;
};

} // namespace

TEST_F(FlattenWithRow, AllParamsSetsTheParametersTheRowNamesUnlessWritten)
{
    const char *netlist = "k = 1\n"
                          "V_Source:v1 1 0 Vdc=1\n"
                          "R:r1 1 0 AllParams=test_row(k)\n"
                          "R:r2 1 0 R=100 AllParams=test_row(k)\n"
                          "model mr R_Model AllParams=test_row(k)\n"
                          "mr:r3 1 0\n"
                          "DC:dc1\n";
    ASSERT_EQ(flatten_with_row(netlist), 0) << output;
    EXPECT_DOUBLE_EQ(value_of("r1.r"), 250);
    EXPECT_DOUBLE_EQ(value_of("r1.tc1"), 2);
    EXPECT_DOUBLE_EQ(value_of("r2.r"), 100);
    EXPECT_DOUBLE_EQ(value_of("r2.tc1"), 2);
    EXPECT_DOUBLE_EQ(value_of("mr.r"), 250);

    // The table remembers which parameters were written: R is entry 0.
    dac_ref *first = reference(instance("r1"));
    dac_ref *second = reference(instance("r2"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->is_model, 0);
    EXPECT_EQ(first->given[0] & 1, 0);
    EXPECT_EQ(second->given[0] & 1, 1);
    ceh_id model = resolve("mr");
    ASSERT_EQ(model.kind, CEH_MODEL);
    dac_ref *third = reference(model.owner);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->is_model, 1);
    EXPECT_EQ(reference(instance("v1")), nullptr);

    // A new row sets again what was not written.
    ASSERT_TRUE(alter("k", 2)) << output;
    EXPECT_DOUBLE_EQ(value_of("r1.r"), 500);
    EXPECT_DOUBLE_EQ(value_of("r2.r"), 100);
    EXPECT_DOUBLE_EQ(value_of("mr.r"), 500);
}

TEST_F(FlattenWithRow, AllParamsMustReferToADataAccessRow)
{
    EXPECT_NE(flatten_with_row("V_Source:v1 1 0 Vdc=1\nR:r4 1 0 R=5 AllParams=7\nDC:dc1\n"), 0);
    EXPECT_NE(output.find("`r4':  Referenced object is not a DAC"), std::string::npos) << output;
    EXPECT_EQ(instance("r4"), nullptr);
}

TEST_F(Flatten, ADataAccessComponentOnlyDefinesTheRowItsCallerReads)
{
    // The cell reads the row before the component's call is written.
    const char *netlist = "define DAC ()\n"
                          "parameters scale=1\n"
                          "_DAC = scale*3\n"
                          "R:inner 1 0 R=1\n"
                          "end DAC\n"
                          "define cell (a)\n"
                          "row = d1._DAC\n"
                          "R:r1 a 0 R=row\n"
                          "R:r2 a 0 R=d1._DAC+1\n"
                          "R:r3 a 0 R=d1._DAC\n"
                          "DAC:d1 scale=2\n"
                          "end cell\n"
                          "V_Source:v1 1 0 Vdc=1\n"
                          "cell:x1 1\n"
                          "DC:dc1\n";
    ASSERT_EQ(flatten(netlist), 0) << output;
    EXPECT_DOUBLE_EQ(value_of("x1.r1.r"), 6);
    // Devices read the row by its path from their cell.
    EXPECT_DOUBLE_EQ(value_of("x1.r2.r"), 7);
    EXPECT_DOUBLE_EQ(value_of("x1.r3.r"), 6);
    EXPECT_EQ(instance("x1.d1.inner"), nullptr);
    for (InstKnot *call = get_call_list(new_circuit->FlatDesign); call; call = call->next)
        EXPECT_STRNE(call->path, "d1");
    ASSERT_TRUE(alter("x1.d1.scale", 5));
    EXPECT_DOUBLE_EQ(value_of("x1.r1.r"), 15);
    EXPECT_DOUBLE_EQ(value_of("x1.r2.r"), 16);
}

// A change to an infinite or undefined number, of the parameter itself or of
// the variable it reads, is refused and leaves the value the kind holds.
TEST_F(Flatten, AlteringToANonFiniteNumberIsRefused)
{
    ASSERT_EQ(flatten(kNested), 0) << output;
    EXPECT_FALSE(alter("rload", HUGE_VAL * 0.0));
    EXPECT_DOUBLE_EQ(value_of("top1.x1.ra.r"), 100);
    EXPECT_FALSE(alter("fixed.r", -HUGE_VAL));
    EXPECT_DOUBLE_EQ(value_of("fixed.r"), 7);
    // The circuit temperature would make every thermal voltage infinite.
    EXPECT_FALSE(alter("temp", HUGE_VAL));
    EXPECT_TRUE(std::isfinite(gCircuit->Temp));
    EXPECT_TRUE(alter("fixed.r", 8));
    EXPECT_DOUBLE_EQ(value_of("fixed.r"), 8);
}

// Every element of an array value is looked at, both parts of a complex one.
TEST(NonFiniteValue, LooksAtEveryElementAndNamesTheIndices)
{
    double reals[3] = {1, 2, HUGE_VAL};
    double complexes[4] = {1, 2, 3, std::nan("")};
    int three = 3, two = 2;
    ip_pvalue array{};
    array.type = SYM_REAL;
    ASSERT_EQ(sym_set_dimensions(&array, 1, &three), 0);
    array.value.array = reals;
    EXPECT_EQ(non_finite_value("T", nullptr, 0, &array), "Value of `T' should be a finite number.\n");
    reals[2] = 3;
    EXPECT_EQ(non_finite_value("T", nullptr, 0, &array), "");
    array.type = SYM_COMPLEX;
    array.dims[0] = two;
    array.value.array = complexes;
    int indices[2] = {2, 1};
    EXPECT_EQ(non_finite_value("S", indices, 2, &array), "Value of `S[2,1]' should be a finite number.\n");
    array.value.array = nullptr;
    sym_clear_constant(&array);
}
