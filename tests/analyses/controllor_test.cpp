// The ParamSweep controller and sweep variables, over a circuit variable that
// a test hierarchy holds: a divider's lower resistor swept through a DC child.
#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../output/file_text.h"
#include "output/output.h"
#include "qcl/qcl.h"
#include "run/signals.h"
#include "swept_dc.h"
#include "utils/run_control_hooks.h"
#include "sym/sym.h"
#include "test_circuit.h"
#include "utils/dq.h"

namespace {

using namespace test_circuit;

// One circuit variable of the test hierarchy; its id is its address.
struct TestVariable {
    // Matched by resolve against the requested name with a case-sensitive compare.
    const char *name;
    double value;
    // Zero marks a variable that depends on others; the sweep set-up refuses such a variable
    // before writing to it.
    int independent;
    // Counts the calls of alter, so a test can tell "not written" from "written again with the
    // same value".
    int alterations;
};
// These globals outlive a single test. The fixtures reset gR2, and ControllorFixture also
// gDcState, while gFreq and gDependent keep whatever the last test left, so no test may rely on
// their starting values.
TestVariable gR2{"R2", 500.0, 1, 0};
TestVariable gFreq{"freq", 0.0, 1, 0};
TestVariable gDependent{"Rdep", 1.0, 0, 0};
TestVariable gDcState{"_dc_state", 0.0, 1, 0};

// An id handed out by resolve is really the address of a TestVariable, so the cast is valid for
// those ids alone. Nothing may read such an id as a real ceh_id.
TestVariable *variable(const ceh_id *id) { return reinterpret_cast<TestVariable *>(const_cast<ceh_id *>(id)); }

// The first argument is ignored, since the hierarchy here is flat. An unknown name gives null,
// which the tests with "nothing" and "nowhere" depend on.
ceh_id *resolve(const char *, const char *name)
{
    for (TestVariable *v : {&gR2, &gFreq, &gDependent, &gDcState})
        if (!std::strcmp(v->name, name))
            return reinterpret_cast<ceh_id *>(v);
    return nullptr;
}
int is_independent(const ceh_id *id) { return variable(id)->independent; }
// Clears the whole value first so that no stale member of the union or its neighbours reaches the
// caller, then reports the variable as a real.
int get_value(const ceh_id *id, ip_pvalue *value)
{
    *value = {};
    value->type = SYM_REAL;
    value->value.r = variable(id)->value;
    return 1;
}
// Altering R2 changes the divider's lower conductance, as re-evaluation would.
int alter(const ceh_id *id, const ip_pvalue *value)
{
    TestVariable *v = variable(id);
    // A value that is not tagged as an integer is read as a real, so callers must pass a numeric
    // value.
    v->value = value->type == SYM_INTEGER ? value->value.i : value->value.r;
    ++v->alterations;
    // The size check keeps alter usable in tests that build no circuit. With the divider in place,
    // R2 = 2000 stores a conductance of 5e-4 in element 2, and the next solution sees it.
    if (v == &gR2 && gElements.size() > 2)
        gElements[2].value = 1.0 / v->value;
    return 1;
}
const char *format_name(const ceh_id *id, char *buffer, int size)
{
    std::snprintf(buffer, size, "%s", variable(id)->name);
    return buffer;
}
// Comparing addresses is enough because each variable has exactly one id.
int same(const ceh_id *a, const ceh_id *b) { return a == b; }
// Built-in variables such as "_dc_state" live in the same table as the others, so alterations made
// through this id are counted too.
const ceh_id *builtin(const char *name) { return resolve(nullptr, name); }
// The entries are positional and must stay in the order of the members of CircuitVariableServices;
// the null ones are services this test hierarchy does not provide.
const CircuitVariableServices kServices = {resolve, nullptr, is_independent, get_value, alter,
                                           format_name, same, nullptr, builtin, sweep_plan_points};

// Joins the test circuit to the variable services, an analysis queue, the output module and the
// run control. All of these are reached through global state, so whatever SetUp installs TearDown
// must take out again, or the next test would inherit it.
struct ControllorFixture : CircuitFixture {
    std::string path;
    void SetUp() override
    {
        CircuitFixture::SetUp();
        set_circuit_variable_services(&kServices);
        // The alteration counters must start at zero here, as a test below compares gDcState's
        // count with an exact number.
        gR2 = {"R2", 500.0, 1, 0};
        gDcState = {"_dc_state", 0.0, 1, 0};
        reinit_output();
        path = std::string("sweep_run.raw");
        data.AnalysisQueue = dq_init();
        // The controller runs its children through the run control.
        install_run_control_hooks();
    }
    // 1 V over R1 = 1 kOhm and R2 (500 Ohm nominal), written to an ASCII rawfile.
    void divider_with_rawfile()
    {
        circuit(2, 1, swept_divider());
        int handle = out_open_data(nullptr, path.c_str(), "sweep.net", 1, 15, 0);
        ASSERT_GE(handle, 0);
        out_select_handle(handle);
    }
    void TearDown() override
    {
        // The hooks and the queue go before the base fixture takes down the circuit that they work
        // on.
        set_run_control_hooks(nullptr);
        dq_free(data.AnalysisQueue);
        // Cleared so that the base TearDown cannot reach the freed queue.
        data.AnalysisQueue = nullptr;
        set_circuit_variable_services(nullptr);
        reinit_output();
        std::remove(path.c_str());
        CircuitFixture::TearDown();
    }
};

// Sweeping R2 over 1, 2 and 3 kOhm below R1 = 1 kOhm from 1 V gives one DC
// plot per point, each carrying R2 as its sweep variable and
// V(2) = R2 / (R1 + R2); R2 is back at 500 Ohm afterwards.
TEST_F(ControllorFixture, ParamSweepRunsItsChildAtEveryPoint)
{
    divider_with_rawfile();

    SweptDc sweep_run;
    // A fatal failure inside set_up returns only from set_up; the wrapper makes it end this test
    // as well.
    ASSERT_NO_FATAL_FAILURE(sweep_run.set_up(data));
    ASSERT_EQ(sweep_run.sweep->children.size(), 1u);
    EXPECT_EQ(sweep_run.dc_analysis.enabled, 0); // runs only under its controller
    sweep_run.run();
    EXPECT_DOUBLE_EQ(gR2.value, 500.0);
    // Three points times three alterations each give the 9.
    EXPECT_EQ(gDcState.alterations, 9); // per DC run: set, cleared after the point, cleared at the exit
    EXPECT_EQ(gDcState.value, 0.0);
    EXPECT_LT(data.ErrorLevel, 4);

    const std::string raw = read_file(path);
    // Holds pointers into plots, which is const and therefore never reallocates under them.
    std::vector<const TextPlot *> children;
    const std::vector<TextPlot> plots = text_plots(raw);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The leading blank belongs to the plot name.
    for (const TextPlot &plot : plots)
        if (plot.name.rfind(" DC Sweep1[1].DC1[", 0) == 0)
            children.push_back(&plot);
    ASSERT_EQ(children.size(), 3u) << raw << "|" << data.ErrorLevel;
    const double values[] = {1000.0, 2000.0, 3000.0};
    for (size_t k = 0; k < 3; ++k) {
        const TextPlot &plot = *children[k];
        const double r2 = values[k];
        // Checked before the lookup below, because at() throws when the key is absent.
        ASSERT_EQ(plot.sweep.count("R2"), 1u) << raw;
        EXPECT_DOUBLE_EQ(plot.sweep.at("R2"), r2);
        ASSERT_FALSE(plot.points.empty()) << raw;
        ASSERT_GE(plot.points[0].size(), 3u) << raw;
        // Each DC point begins with its frequency, 0.
        EXPECT_EQ(plot.points[0][0].real(), 0.0);
        expect_relative(plot.points[0][1].real(), 1.0);
        // The expected voltages are 0.5, 2/3 and 0.75 V for 1, 2 and 3 kOhm.
        expect_relative(plot.points[0][2].real(), r2 / (1000.0 + r2));
    }
}

TEST(Controllor, CreationChecks)
{
    // The parameter views below hold pointers to these values, so they must outlive the table of
    // cases.
    ip_pvalue child = text_value("DC1"), freq = text_value("freq"), r2 = text_value("R2"), plan = text_value("P");
    struct Case {
        std::vector<AnalysisParamView> params;
        const char *message;
    } cases[] = {
        {{}, "No analysis given."},
        {{{1, "SimInstanceName", &child, 0}, {3, "SweepVar", &r2, 0}},
         "`SweepVar' and `SweepPlan' parameters not both given.\n"},
        // A later check's message replaces an earlier one.
        {{{1, "SimInstanceName", &child, 0}, {3, "SweepVar", &freq, 0}},
         "The variable `freq' may not be swept by a controllor.\n"},
        {{{1, "SimInstanceName", &child, 0}, {3, "SweepVar", &freq, 0}, {2, "SweepPlan", &plan, 0}},
         "The variable `freq' may not be swept by a controllor.\n"},
    };
    for (const Case &c : cases) {
        // Reset for each case, so a message left by the previous one cannot satisfy the check.
        char *error = nullptr;
        EXPECT_EQ(CreateControllorFromViews("S1", static_cast<int>(c.params.size()), c.params.data(), &error), nullptr);
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error, c.message);
        qcl_free(error);
    }
}

TEST(Controllor, PrefixMarksClimbTheHierarchy)
{
    // One mark means the level that holds S1, here X1.X2, and each further mark drops one level.
    // "####A" has more marks than there are levels and stops at the top; a name without marks is
    // left as it is.
    const char *cases[][2] = {{"#A", "X1.X2.A"}, {"##A", "X1.A"}, {"###A", "A"}, {"A", "A"}, {"####A", "A"}};
    for (auto &c : cases) {
        char *result = StripPrefixes("X1.X2.S1", c[0]);
        EXPECT_STREQ(result, c[1]) << c[0];
        qcl_free(result);
    }
}

// Deeper analyses first, then DC before AC whatever the names, then by name.
TEST(Controllor, ChildOrder)
{
    AnalysisDescriptor dc_kind{}, ac_kind{};
    dc_kind.flags = 0x8245;
    ac_kind.flags = 0x8360;
    // The names work against the expected order: by name alone A1 would precede Z1, yet the DC
    // analysis must come first.
    Analysis ac{0x8360, const_cast<char *>("A1"), nullptr, nullptr, &ac_kind, 0, nullptr, nullptr, 1, 0, 0};
    Analysis dc{0x8245, const_cast<char *>("Z1"), nullptr, nullptr, &dc_kind, 0, nullptr, nullptr, 1, 0, 0};
    Analysis deep{0x8360, const_cast<char *>("X1.AC2"), nullptr, nullptr, &ac_kind, 0, nullptr, nullptr, 1, 0, 0};
    // The second number outranks the kind of analysis: "later" is a DC analysis with 1 and still
    // sorts after the AC analysis with 0.
    ControllorChild a{&ac, 0}, d{&dc, 0}, x{&deep, 0}, later{&dc, 1};
    EXPECT_LT(cmpAnalysis(&d, &a), 0);
    EXPECT_LT(cmpAnalysis(&x, &d), 0);
    EXPECT_LT(cmpAnalysis(&a, &later), 0);
}

// Provides just a bare CircuitData and the variable services, without a circuit to solve. gCircuit
// points into the fixture while a test runs, so the saved pointer must be put back before the
// fixture is destroyed.
struct SweepVariableFixture : ::testing::Test {
    CircuitData data{};
    CircuitData *saved = nullptr;
    double omega[2] = {0.0, 0.0};
    void SetUp() override
    {
        saved = gCircuit;
        gCircuit = &data;
        set_circuit_variable_services(&kServices);
    }
    void TearDown() override
    {
        set_circuit_variable_services(nullptr);
        gCircuit = saved;
    }
};

TEST_F(SweepVariableFixture, LinearSweepEndsExactlyAtStop)
{
    SweepVariable sv;
    // Start 0, step 1 and stop 10 give 11 points, both ends included, in an array with room for
    // 16.
    ASSERT_EQ(SetUpSweepVariable(nullptr, nullptr, &sv, 0.0, 1.0, 10.0), 1);
    EXPECT_EQ(sv.count, 11);
    EXPECT_EQ(sv.capacity, 16);
    EXPECT_EQ(sv.points[10], 10.0);
    // The points are released before the same variable is set up again.
    FreeSweepVariable(&sv);
    ASSERT_EQ(SetUpSweepVariable(nullptr, nullptr, &sv, 0.0, 3.0, 10.0), 1);
    ASSERT_EQ(sv.count, 5);
    // The steps reach 9 and the next would be 12, past the stop, so 10 itself is added as a
    // shorter last step.
    const double expected[] = {0, 3, 6, 9, 10};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(sv.points[i], expected[i]);
    FreeSweepVariable(&sv);
}

TEST_F(SweepVariableFixture, FrequencyPointSetsTheAngularFrequency)
{
    // The set-up writes the angular frequency through this list, so the list must be in place
    // before the call.
    data.OmegaList = omega;
    data.NumFreqs = 1;
    SweepVariable sv;
    const double points[] = {1e9};
    ASSERT_EQ(SetUpInitSweepVariables("freq", nullptr, &sv, points, 1), 1);
    EXPECT_TRUE(sv.is_frequency);
    // 2 pi times 1e9, compared exactly.
    EXPECT_EQ(omega[0], 6.283185307179586e9);
    EXPECT_EQ(gFreq.value, 1e9);
    FreeSweepVariable(&sv);
}

TEST_F(SweepVariableFixture, DependentVariableIsRefused)
{
    SweepVariable sv;
    // Comparing the count rather than the value shows that the refusal comes before any write.
    int before = gDependent.alterations;
    EXPECT_EQ(SetUpInitSweepVariables("Rdep", nullptr, &sv, nullptr, 0), 0);
    EXPECT_EQ(gDependent.alterations, before);
    EXPECT_EQ(SetUpInitSweepVariables("nothing", nullptr, &sv, nullptr, 0), 0);
}

TEST_F(SweepVariableFixture, TitlesProgressAndBounds)
{
    SweepVariable sv;
    // Until points are given, the bounds fall back to 0 and 1, as the next checks show.
    InitializeSweep(&sv, "R2");
    double minimum, maximum;
    GetSweepMinMax(&sv, &minimum, &maximum);
    EXPECT_EQ(minimum, 0.0);
    EXPECT_EQ(maximum, 1.0);
    const double points[] = {10.0, 30.0};
    ASSERT_EQ(SetUpInitSweepVariables("R2", nullptr, &sv, points, 2), 1);
    char buffer[256];
    // A third argument of 0 gives the whole range; 1 gives a single value, here the second point.
    EXPECT_STREQ(GenerateSweepTitle(buffer, &sv, 0, 1), " R2=(10->30)");
    EXPECT_STREQ(GenerateSweepTitle(buffer, &sv, 1, 1), " R2=30");
    // (20 - 10) / (30 - 10) is 50%, and index 0 is shown as point 1 of 2.
    EXPECT_STREQ(PercentOfSweep(buffer, 20.0, &sv, 0), "R2=20            50.00% 1/2");
    FreeSweepVariable(&sv);
    const double one[] = {5.0};
    ASSERT_EQ(SetUpInitSweepVariables("R2", nullptr, &sv, one, 1), 1);
    // With one point the minimum equals the maximum and the span would be zero, so the share is
    // taken from 0: 5 / 5 is 100%. The std::string operand makes this a comparison of text, not of
    // pointers.
    EXPECT_EQ(PercentOfSweep(buffer, 5.0, &sv, 0), "R2=5" + std::string(12, ' ') + "100.00% 1/1"); // against 0
    FreeSweepVariable(&sv);
}

} // namespace

namespace {

// Adds an analysis queue to the bare circuit, because an Unalter refers to its Alter by name.
struct AlterFixture : SweepVariableFixture {
    void SetUp() override
    {
        SweepVariableFixture::SetUp();
        gR2 = {"R2", 500.0, 1, 0};
        data.AnalysisQueue = dq_init();
    }
    void TearDown() override
    {
        dq_free(data.AnalysisQueue);
        SweepVariableFixture::TearDown();
    }
    AlterData *make_alter(const char *variable, double value)
    {
        ip_pvalue var = text_value(variable), number = real_value(value);
        AnalysisParamView params[] = {{1, "Var", &var, 0}, {2, "VarValue", &number, 0}};
        char *error = nullptr;
        auto *record = static_cast<AlterData *>(CreateParameterAlterFromViews("Alter1", 2, params, &error));
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_NE(record, nullptr) << (error ? error : "");
        return record;
    }
    UnalterData *make_unalter(const char *name)
    {
        ip_pvalue target = text_value(name);
        AnalysisParamView params[] = {{1, "AlterName", &target, 0}};
        char *error = nullptr;
        return static_cast<UnalterData *>(CreateUnAlterFromViews("Unalter1", 1, params, &error));
    }
};

// An Alter run twice keeps the value from before its first run, which the
// Unalter restores; a second Unalter has nothing left to restore.
TEST_F(AlterFixture, UnalterRestoresTheValueFromBeforeTheFirstAlter)
{
    AlterData *alter = make_alter("R2", 2000.0);
    UnalterData *unalter = make_unalter("Alter1");
    Analysis alter_analysis{0x8100, const_cast<char *>("Alter1"), &data, alter, &gAlterParameterDescriptor,
                            0,      nullptr, nullptr, 1, 0, 0};
    Analysis unalter_analysis{0x8700, const_cast<char *>("Unalter1"), &data, unalter, &gUnAlterParameterDescriptor,
                              0,      nullptr, nullptr, 1, 0, 0};
    // Both analyses are queued under their names: "Alter1" is the one to be undone, and "Unalter1"
    // is the target of the refused case further down.
    dq_put(data.AnalysisQueue, &alter_analysis);
    dq_put(data.AnalysisQueue, &unalter_analysis);
    DoAlter(&alter_analysis, nullptr, "", "", 1);
    EXPECT_EQ(gR2.value, 2000.0);
    gR2.value = 1234.0; // changed again by something else between the runs
    // The second run must not save 1234 as the value to restore; the 500 from before the first run
    // stays.
    DoAlter(&alter_analysis, nullptr, "", "", 2);
    EXPECT_EQ(gR2.value, 2000.0);
    EXPECT_EQ(DoUnalter(&unalter_analysis, nullptr, "", "", 1), 0);
    EXPECT_EQ(gR2.value, 500.0);
    // R2 already holds 500, so a needless second restore would show only in the count.
    int before = gR2.alterations;
    DoUnalter(&unalter_analysis, nullptr, "", "", 1);
    EXPECT_EQ(gR2.alterations, before);
    // Naming an analysis that is not an Alter is refused.
    UnalterData *wrong = make_unalter("Unalter1");
    Analysis wrong_analysis{0x8700, const_cast<char *>("Unalter2"), &data, wrong, &gUnAlterParameterDescriptor,
                            0,      nullptr, nullptr, 1, 0, 0};
    // "Unalter1" is in the queue but is of the wrong kind, which gives 3 where a successful
    // Unalter gives 0.
    EXPECT_EQ(DoUnalter(&wrong_analysis, nullptr, "", "", 1), 3);
    FreeAlter(alter);
    FreeUnalter(unalter);
    FreeUnalter(wrong);
}

TEST_F(AlterFixture, MissingVariableIsOnlyAWarning)
{
    // Creation succeeds for a name that resolve does not know; the missing variable matters only
    // when the Alter runs.
    AlterData *alter = make_alter("nowhere", 1.0);
    Analysis analysis{0x8100, const_cast<char *>("Alter1"), &data, alter, &gAlterParameterDescriptor,
                      0,      nullptr, nullptr, 1, 0, 0};
    DoAlter(&analysis, nullptr, "", "", 1);
    EXPECT_LT(data.ErrorLevel, 4);
    FreeAlter(alter);
    char *error = nullptr;
    // Without parameters no record is made, and the message is the caller's to free.
    EXPECT_EQ(CreateParameterAlterFromViews("Alter2", 0, nullptr, &error), nullptr);
    EXPECT_STREQ(error, "Parameter or expression name not given.");
    qcl_free(error);
    EXPECT_EQ(CreateUnAlterFromViews("Unalter2", 0, nullptr, &error), nullptr);
    EXPECT_STREQ(error, "Alter analysis name not given.");
    qcl_free(error);
}

} // namespace

namespace {

// A DC analysis that sweeps R2 itself writes one plot whose first variable is
// R2 and whose points follow the plan, each continuing from the last solution.
TEST_F(ControllorFixture, DcSweepWritesOnePointPerPlanValue)
{
    divider_with_rawfile();
    ip_pvalue var = text_value("R2"), plan = text_value("Plan1");
    // R2 is both the swept variable and the requested output, so it appears twice in the plot, as
    // variable 0 and as variable 3.
    AnalysisParamView params[] = {{1, "SweepVar", &var, 0}, {2, "SweepPlan", &plan, 0}, {9, "OutVar", &var, 0}};
    char *error = nullptr;
    auto *dc = static_cast<DcAnalysisData *>(dcCreateAnalysisFromViews("DC1", 3, params, &error));
    ASSERT_NE(dc, nullptr) << (error ? error : "");
    Analysis analysis{0x8245, const_cast<char *>("DC1"), &data, dc, &gDcDescriptor, 0, nullptr, nullptr, 1, 0, 0};
    dcSetUpAnalysis(&analysis);
    // The set-up must have resolved the name "R2" to an id before the analysis can sweep it.
    ASSERT_NE(dc->SweepVar, nullptr);
    dcDoAnalysis(&analysis, nullptr, "DC1[1]", "", 1);
    // The rawfile is closed before it is read back, so that buffered output is in it.
    out_close_all_data(15);
    // The sweep ends at 3000 and must then put the nominal value back.
    EXPECT_DOUBLE_EQ(gR2.value, 500.0);
    EXPECT_EQ(data.DC_SolutionValid, 1);

    std::string raw = read_file(path);
    EXPECT_NE(raw.find("Variables:\t0\tR2\t"), std::string::npos) << raw;
    EXPECT_NE(raw.find("3\tR2\tnone type=real indep=no mixop=none"), std::string::npos) << raw;
    EXPECT_NE(raw.find("DC DC1[1] <>   R2=(1000->3000)"), std::string::npos) << raw;
    const std::vector<TextPlot> plots = text_plots(raw);
    ASSERT_FALSE(plots.empty()) << raw;
    // Per point: the swept R2, the two node voltages and the OutVar.
    ASSERT_EQ(plots[0].names.size(), 4u) << raw;
    ASSERT_GE(plots[0].points.size(), 3u) << raw;
    const double values[] = {1000.0, 2000.0, 3000.0};
    for (size_t k = 0; k < 3; ++k) {
        // Columns are R2, V(1), V(2) and the OutVar. At the first point that is 1000, 1, 0.5 and
        // 1000.
        const std::vector<std::complex<double>> &point = plots[0].points[k];
        const double r2 = values[k];
        EXPECT_EQ(point[0].real(), r2);
        EXPECT_EQ(point[3].real(), r2); // the OutVar reads the variable at the point
        expect_relative(point[2].real(), r2 / (1000.0 + r2));
    }
    dcFreeData(dc);
}

} // namespace
