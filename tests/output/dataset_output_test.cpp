// Analyses writing datasets: a swept DC run writes its local dataset beside
// its rawfile, and the dataset read back in a new data manager holds the same
// values; value conversions into dataset cells; where handles put datasets.
#include <filesystem>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../analyses/swept_dc.h"
#include "../analyses/test_circuit.h"
#include "file_text.h"
#include "gendata/gendata.h"
#include "output/output.h"
#include "qcl/qcl.h"
#include "run/signals.h"
#include "sym/sym.h"
#include "utils/dq.h"
#include "utils/run_control_hooks.h"

namespace {

using namespace test_circuit;

// The circuit variables of the test hierarchy: the divider's lower resistor
// and the state flag the DC analysis sets around its runs.
double gR2 = 500.0;
double gDcState = 0.0;
ceh_id *const kR2 = reinterpret_cast<ceh_id *>(&gR2);

ceh_id *resolve(const char *, const char *name)
{
    if (!std::strcmp(name, "R2"))
        return kR2;
    return std::strcmp(name, "_dc_state") ? nullptr : reinterpret_cast<ceh_id *>(&gDcState);
}
int is_independent(const ceh_id *) { return 1; }
int get_value(const ceh_id *id, ip_pvalue *value)
{
    *value = {};
    value->type = SYM_REAL;
    value->value.r = *reinterpret_cast<const double *>(id);
    return 1;
}
int alter(const ceh_id *id, const ip_pvalue *value)
{
    double number = value->type == SYM_INTEGER ? value->value.i : value->value.r;
    if (id != kR2) {
        gDcState = number;
        return 1;
    }
    gR2 = number;
    if (gElements.size() > 2)
        gElements[2].value = 1.0 / gR2;
    return 1;
}
const char *format_name(const ceh_id *id, char *buffer, int size)
{
    std::snprintf(buffer, size, "%s", id == kR2 ? "R2" : "_dc_state");
    return buffer;
}
int same(const ceh_id *a, const ceh_id *b) { return a == b; }
const ceh_id *builtin(const char *) { return nullptr; }
const CircuitVariableServices kServices = {resolve, nullptr, is_independent, get_value, alter,
                                           format_name, same, nullptr, builtin, sweep_plan_points};

struct DatasetRunFixture : CircuitFixture {
    std::string directory;
    std::string rawfile;
    std::string dataset_file;
    char project[1024] = "";

    void SetUp() override
    {
        CircuitFixture::SetUp();
        set_circuit_variable_services(&kServices);
        gR2 = 500.0;
        reinit_output();
        directory = std::filesystem::current_path().string(); // the process's own scratch directory
        if (!directory.empty() && directory.back() == '/')
            directory.pop_back();
        std::snprintf(project, sizeof project, "%s", directory.c_str());
        data.ProjectDirectory = project;
        rawfile = directory + "/dsrun.raw";
        dataset_file = directory + "/dsrun.ds";
        std::remove(dataset_file.c_str());
        data.AnalysisQueue = dq_init();
        // The controller runs its children through the run control.
        install_run_control_hooks();
    }
    void TearDown() override
    {
        set_run_control_hooks(nullptr);
        dq_free(data.AnalysisQueue);
        data.AnalysisQueue = nullptr;
        set_circuit_variable_services(nullptr);
        reinit_output();
        std::remove(rawfile.c_str());
        std::remove(dataset_file.c_str());
        data.ProjectDirectory = nullptr;
        CircuitFixture::TearDown();
    }
};

// R2 swept over 1, 2 and 3 kOhm below R1 = 1 kOhm from 1 V: every DC point
// lands in one dataset variable with R2 as its outer independent, and the
// middle node holds R2 / (R1 + R2), the same number the rawfile holds.
TEST_F(DatasetRunFixture, SweptDcRunWritesItsDatasetBesideItsRawfile)
{
    circuit(2, 1, swept_divider());
    int handle = out_open_data("dsrun", rawfile.c_str(), "sweep.net", 1, 15, 0);
    ASSERT_GE(handle, 0);
    out_select_handle(handle);
    EXPECT_STREQ(get_dataset_name(), "dsrun");

    SweptDc sweep_run;
    ASSERT_NO_FATAL_FAILURE(sweep_run.set_up(data));
    sweep_run.run();
    ASSERT_LT(data.ErrorLevel, 4);

    std::vector<RawPlotText> raw = read_plots(rawfile);
    ASSERT_EQ(raw.size(), 3u);

    ZVvmLocalParams store{};
    store.path = dataset_file.c_str();
    store.block_size = 512;
    store.read_only = 1;
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_FILE, &store));
    ASSERT_NE(manager, nullptr) << dataset_file;
    int count = 0;
    char **names = nullptr;
    ASSERT_EQ(ZVdataManager_list_vars(manager, &count, &names), 1);
    ASSERT_EQ(count, 1);
    std::string name = names[0];
    ZV_free_character_array(names, count);
    EXPECT_EQ(name.substr(name.size() - 3), ".DC") << name;

    int status = 0;
    ZVvar *variable = ZVvar_new(name.c_str(), manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &status);
    ASSERT_NE(variable, nullptr) << status;
    ZVvariableList *independents = variable->control->independents;
    ZVvariableList *dependents = variable->control->dependents;
    ASSERT_EQ(independents->count, 2);
    EXPECT_STREQ(independents->descriptions[0]->name, "R2");
    EXPECT_EQ(independents->descriptions[0]->type, ZV_REAL);
    EXPECT_STREQ(ZVattribute_get_variable(&independents->descriptions[0]->attributes, "flags"),
                 "type=real indep=yes");
    ASSERT_EQ(dependents->count, static_cast<int>(raw[0].names.size()));
    for (int k = 0; k < dependents->count; ++k) {
        EXPECT_EQ(dependents->descriptions[k]->name, raw[0].names[k]);
        EXPECT_EQ(dependents->descriptions[k]->type, ZV_REAL);
    }
    EXPECT_STREQ(ZVattribute_get_variable(&dependents->descriptions[0]->attributes, "flags"),
                 "voltage type=real indep=no");

    ZVdataNode *top = variable->top_node;
    ASSERT_EQ(top->level, 1);
    ASSERT_EQ(ZVdataNode_point_count(top), 3);
    for (int i = 0; i < 3; ++i) {
        ZVdataElement *swept = ZVdataNode_get_indepdata_offset(top, i);
        ASSERT_NE(swept, nullptr);
        EXPECT_TRUE(swept->assigned);
        EXPECT_DOUBLE_EQ(swept->value.real, kSweepPlan[i]);
        ZVdataNode *leaf = ZVdataNode_get_subnode(top, i, 0);
        ASSERT_NE(leaf, nullptr);
        ASSERT_EQ(ZVdataNode_point_count(leaf), 1);
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, 0);
        ASSERT_NE(cells, nullptr);
        for (int k = 0; k < dependents->count; ++k) {
            EXPECT_TRUE(cells[k].assigned);
            // The rawfile holds 15 significant digits; the dataset the double.
            double written = raw[i].number(k);
            EXPECT_NEAR(cells[k].value.real, written, 1e-14 * std::fabs(written) + 1e-300);
        }
        expect_relative(cells[1].value.real, kSweepPlan[i] / (1000.0 + kSweepPlan[i]));
    }
    ZVvar_delete(variable);
    ZVdataManager_delete(manager);
}

// The file a dataset name becomes: ".ds" added to a bare name, a name with a
// dot kept as it is, both in the dataset directory; "-" is kept in memory.
TEST_F(DatasetRunFixture, DatasetNamesAndTheirFiles)
{
    struct Case {
        const char *name;
        const char *file;
    } cases[] = {{"run1", "run1.ds"}, {"run1.old", "run1.old"}};
    for (const Case &c : cases) {
        std::string file = directory + "/" + c.file;
        std::remove(file.c_str());
        int handle = out_open_data(c.name, "-", "t", 1, 15, 0);
        ASSERT_GE(handle, 0) << c.name;
        out_select_handle(handle);
        EXPECT_STREQ(get_dataset_name(), c.name);
        out_close_data(15);
        EXPECT_EQ(ZVvmFile_exists(file.c_str(), nullptr), 1) << file;
        std::remove(file.c_str());
    }
    // A dataset file has one writer at a time.
    int first = out_open_data("run1", "-", "t", 1, 15, 0);
    ASSERT_GE(first, 0);
    EXPECT_EQ(out_open_data("run1", "-", "t", 1, 15, 0), -1);
    out_select_handle(first);
    out_close_data(15);
    std::remove((directory + "/run1.ds").c_str());

    int memory = out_open_data("-", "-", "t", 1, 15, 0);
    ASSERT_GE(memory, 0);
    out_select_handle(memory);
    EXPECT_STREQ(get_dataset_name(), "-");
    out_close_data(15);
    EXPECT_EQ(get_dataset_name(), nullptr);
}

// A plot whose points carry every slot kind: each value reaches its dataset
// cell in the dependent's type, and a second point of the outer sweep fills a
// new data node of the same variable.
TEST_F(DatasetRunFixture, PointsOfEveryKindReachTheirCells)
{
    int handle = out_open_data("-", "-", "t", 1, 15, 0);
    ASSERT_GE(handle, 0);
    out_select_handle(handle);
    out_sweep *outer = out_open_sweep_named("", "SWEEP Outer", "vdd", nullptr, 1);
    for (int i = 0; i < 2; ++i) {
        ip_pvalue vdd{};
        vdd.type = SYM_INTEGER;
        vdd.value.i = 3 + i;
        out_set_sweep_value(outer, &vdd);
        out_sweep *inner = out_open_sweep_named("", "AC AC1[1]", "freq", nullptr, 1);
        const char *complex_names[] = {"S[1,1]", ""};
        const char *real_names[] = {"PORTZ[1]"};
        const char *text_names[] = {"label"};
        out_define_solution(2, 4, 2, kOutComplex, complex_names, nullptr, 0, 0, 0, nullptr);
        out_define_solution(24, 10, 1, kOutInteger, real_names, nullptr, 2, 0, 0, nullptr);
        out_define_solution(30, 0, 1, kOutString, text_names, nullptr, 0, 0, 0, nullptr);
        for (int j = 0; j < 2; ++j) {
            ip_pvalue frequency{};
            frequency.type = SYM_REAL;
            frequency.value.r = 1e9 * (j + 1);
            out_set_sweep_value(inner, &frequency);
            double s[4] = {0.5 * j, -0.25, 1.0 + i, 2.0};
            double z[1] = {-7.9};
            std::string label = "p" + std::to_string(i) + std::to_string(j);
            const char *labels[1] = {label.c_str()};
            void *solution[kSolutionSlotCount] = {};
            solution[2] = s;
            solution[24] = z;
            solution[30] = labels;
            ASSERT_EQ(out_write_solution_vector(solution, nullptr), 0);
        }
        out_close_sweep(inner, nullptr);
    }
    ZVvar *variable = out_get_tree(handle, "AC1.AC");
    ASSERT_NE(variable, nullptr);
    ZVvariableList *dependents = variable->control->dependents;
    ASSERT_EQ(dependents->count, 4);
    EXPECT_STREQ(dependents->descriptions[0]->name, "S[1,1]");
    EXPECT_STREQ(dependents->descriptions[1]->name, "generic1");
    EXPECT_STREQ(dependents->descriptions[2]->name, "PORTZ[1]"); // the rawfile spelling is the rawfile's only
    EXPECT_EQ(dependents->descriptions[2]->type, ZV_INTEGER); // an integer slot carries reals, truncated
    EXPECT_STREQ(ZVattribute_get_variable(&dependents->descriptions[2]->attributes, "TraceType"), "Scatter");
    EXPECT_EQ(dependents->descriptions[3]->type, ZV_STRING);
    EXPECT_EQ(variable->control->independents->descriptions[0]->type, ZV_INTEGER);
    EXPECT_STREQ(ZVattribute_get_variable(&variable->control->independents->descriptions[1]->attributes, "flags"),
                 "frequency type=real indep=yes mixop=neg");
    for (int i = 0; i < 2; ++i) {
        int indices[2] = {i, 0};
        ZVdataNode *leaf = out_get_node(variable, indices);
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(ZVdataNode_get_indepdata_offset(variable->top_node, i)->value.integer, 3 + i);
        ASSERT_EQ(ZVdataNode_point_count(leaf), 2);
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(ZVdataNode_get_indepdata_offset(leaf, j)->value.real, 1e9 * (j + 1));
            ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, j);
            EXPECT_EQ(cells[0].value.complex_value[0], 0.5 * j);
            EXPECT_EQ(cells[0].value.complex_value[1], -0.25);
            EXPECT_EQ(cells[1].value.complex_value[0], 1.0 + i);
            EXPECT_EQ(cells[2].value.integer, -7);
            EXPECT_STREQ(ZVdata_string_text(variable->control->manager, &cells[3]),
                         ("p" + std::to_string(i) + std::to_string(j)).c_str());
        }
    }
    out_close_sweep(outer, nullptr);
    out_close_data(15);
}

// Output variables are typed by their value when the plot opens (real here,
// with no hierarchy to ask); one that turns complex keeps its real part.
TEST_F(DatasetRunFixture, ComplexOutputVariableKeepsItsRealPart)
{
    int handle = out_open_data("-", "-", "t", 1, 15, 0);
    ASSERT_GE(handle, 0);
    out_select_handle(handle);
    out_sweep *inner = out_open_sweep_named("", "DC DC1[1]", nullptr, nullptr, 0);
    const char *names[] = {"gain_dB", "phase"};
    out_define_solution(25, 12, 2, kOutComplex, names, nullptr, 0, 0, 0, nullptr);
    double values[4] = {12.5, 0.0, -3.0, 4.0};
    void *solution[kSolutionSlotCount] = {};
    solution[25] = values;
    const int kinds[2] = {1, 2};
    ClearErrors();
    out_set_sweep_value(inner, nullptr);
    EXPECT_EQ(out_write_solution_vector(solution, kinds), 0);
    EXPECT_TRUE(WarningsOccurred());
    ZVvar *variable = out_get_tree(handle, "DC1.DC");
    ASSERT_NE(variable, nullptr);
    ZVvariableList *dependents = variable->control->dependents;
    ASSERT_EQ(dependents->count, 2);
    EXPECT_EQ(dependents->descriptions[1]->type, ZV_REAL);
    EXPECT_STREQ(ZVattribute_get_variable(&dependents->descriptions[1]->attributes, "flags"),
                 "none type=complex indep=no mixop=none");
    EXPECT_EQ(variable->control->independents->descriptions[0]->type, ZV_NONEXISTENT);
    ZVdataElement *cells = ZVdataNode_get_depdata_offset(variable->top_node, 0);
    EXPECT_EQ(cells[0].value.real, 12.5);
    EXPECT_EQ(cells[1].value.real, -3.0);
    out_close_sweep(inner, nullptr);
    out_close_data(15);
    ClearErrors();
}

// Releasing the variables in the middle of a plot: the next point opens the
// stored variable again and goes on filling the same leaf.
TEST_F(DatasetRunFixture, FlushInTheMiddleOfAPlotKeepsEveryPoint)
{
    for (const char *dataset : {"dsflush", "-"}) {
        int handle = out_open_data(dataset, "-", "t", 1, 15, 0);
        ASSERT_GE(handle, 0);
        out_select_handle(handle);
        out_sweep *inner = out_open_sweep_named("", "TRAN TRAN1[1]", "time", nullptr, 1);
        const char *names[] = {"vout"};
        out_define_solution(0, 3, 1, kOutReal, names, nullptr, 0, 0, 0, nullptr);
        for (int p = 0; p < 3; ++p) {
            ip_pvalue time{};
            time.type = SYM_REAL;
            time.value.r = 1e-9 * (p + 1);
            out_set_sweep_value(inner, &time);
            double v[1] = {0.5 * p + 1.0};
            void *solution[kSolutionSlotCount] = {v};
            ASSERT_EQ(out_write_solution_vector(solution, nullptr), 0);
            if (p == 0)
                out_flush_dataset();
        }
        out_close_sweep(inner, nullptr);
        ZVvar *variable = out_get_tree(handle, "TRAN1.TRAN");
        ASSERT_NE(variable, nullptr) << dataset;
        ZVdataNode *leaf = variable->top_node;
        ASSERT_EQ(ZVdataNode_point_count(leaf), 3) << dataset;
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(ZVdataNode_get_indepdata_offset(leaf, p)->value.real, 1e-9 * (p + 1)) << dataset;
            ZVdataElement *cell = ZVdataNode_get_depdata_offset(leaf, p);
            EXPECT_TRUE(cell->assigned) << dataset;
            EXPECT_EQ(cell->value.real, 0.5 * p + 1.0) << dataset;
        }
        EXPECT_STREQ(ZVattribute_get_variable(&variable->control->independents->descriptions[0]->attributes, "flags"),
                     "time type=real indep=yes");
        out_close_data(15);
    }
    std::remove((directory + "/dsflush.ds").c_str());
}

TEST(DatasetCells, ConversionsBetweenValueTypes)
{
    const int32_t integer = -7;
    const double real = -2.75;
    const double nan = std::nan("");
    const double pair[2] = {3.5, -1.5};
    const double nan_pair[2] = {nan, 1.0};
    struct Case {
        int destination;
        int source_type;
        const void *source;
        int status;
        int32_t integer;
        double re, im;
    } cases[] = {
        {ZV_INTEGER, ZV_INTEGER, &integer, 0, -7, 0, 0},
        {ZV_REAL, ZV_INTEGER, &integer, 0, 0, -7.0, 0},
        {ZV_COMPLEX, ZV_INTEGER, &integer, 0, 0, -7.0, 0.0},
        {ZV_INTEGER, ZV_REAL, &real, 0, -2, 0, 0}, // toward zero
        {ZV_INTEGER, ZV_REAL, &nan, 0, INT_MAX, 0, 0},
        {ZV_COMPLEX, ZV_REAL, &real, 0, 0, -2.75, 0.0},
        {ZV_INTEGER, ZV_COMPLEX, pair, 0, 3, 0, 0},
        {ZV_INTEGER, ZV_COMPLEX, nan_pair, 0, INT_MAX, 0, 0},
        {ZV_REAL, ZV_COMPLEX, pair, 0, 0, 3.5, 0},
        {ZV_COMPLEX, ZV_COMPLEX, pair, 0, 0, 3.5, -1.5},
        {ZV_STRING, ZV_REAL, &real, 4, 0, 0, 0},
        {ZV_BYTE16, ZV_INTEGER, &integer, 4, 0, 0, 0},
        {ZV_REAL, ZV_REAL, nullptr, 4, 0, 0, 0},
    };
    for (const Case &c : cases) {
        ZVdataElement cell{};
        cell.assigned = 1;
        EXPECT_EQ(set_elem_value(c.destination, &cell, c.source_type, c.source, 0), c.status)
            << c.destination << " from " << c.source_type;
        EXPECT_EQ(cell.assigned, c.status == 0 ? 1 : 0);
        if (c.status)
            continue;
        if (c.destination == ZV_INTEGER)
            EXPECT_EQ(cell.value.integer, c.integer);
        else if (c.destination == ZV_REAL)
            EXPECT_EQ(cell.value.real, c.re);
        else {
            EXPECT_EQ(cell.value.complex_value[0], c.re);
            EXPECT_EQ(cell.value.complex_value[1], c.im);
        }
    }
    unsigned char bytes[32];
    for (int b = 0; b < 32; ++b)
        bytes[b] = static_cast<unsigned char>(b);
    ZVdataElement cell{};
    EXPECT_EQ(set_elem_value(ZV_BYTE16, &cell, ZV_BYTE16, bytes, 1), 0); // the second record
    EXPECT_EQ(cell.value.bytes[0], 16);
    EXPECT_EQ(cell.value.bytes[15], 31);
}

} // namespace
