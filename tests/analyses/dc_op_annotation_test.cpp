// Operating-point queries and the back-annotation of a DC solution: the
// three-digit numbers the schematic shows, and the message blocks sent for a
// device's operating point and for one level's voltages and currents.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <string>
#include <vector>

#include "analyses/dc/op_point.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "sym/sym.h"
#include "dc_test_variables.h"
#include "test_circuit.h"

namespace {

using namespace test_circuit;

TEST(DcopFormatting, ThreeSignificantDigits)
{
    struct Case {
        double value;
        const char *unit;
        const char *expected;
    };
    const Case cases[] = {
        {12.3456e-3, "A", "12.3 mA"}, {12.35e-3, "A", "12.4 mA"}, {1.2345, "V", "1.23 V"},
        {-12.3456e-3, "A", "-12.3 mA"}, {123.456, "V", "123 V"}, {5.0, "V", "5 V"},
        // Rounding reaches 1000: up one prefix, unless the prefix has none above
        // it in the list (k).
        {999.7e-6, "A", "1 mA"}, {-999.7e-6, "A", "-1 mA"}, {999.7e3, "V", "1000 kV"},
        // Below the range of the prefixes.
        {1e-20, "A", "0 A"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dcop_format_value(c.value, c.unit), c.expected) << c.value;
    EXPECT_EQ(dcop_strip_N("_N12"), "12");
    EXPECT_EQ(dcop_strip_N("_n7"), "7");
    EXPECT_EQ(dcop_strip_N("_NET"), "_NET");
    EXPECT_EQ(dcop_strip_N("_N"), "_N");
}

struct Message {
    int handle, category;
    std::string text;
};
std::vector<Message> gMessages;
int gReply = 8;

int record_send(int handle, int category, const char *text)
{
    gMessages.push_back({handle, category, text});
    return 1;
}
int reply(int, int *category, int)
{
    *category = gReply;
    return 1;
}
void no_pause(int, int) {}
const DcopMessenger kMessenger = {record_send, reply, no_pause};

// A two-terminal conductance kind whose load, like every kind's, walks the
// instances of the models it is given; instance_data holds the conductance.
int conductance_load(ModelKnot *first, int)
{
    for (ModelKnot *model = first; model; model = model->next)
        for (InstKnot *instance = model->first_instance; instance; instance = instance->next) {
            double g = *static_cast<double *>(instance->instance_data);
            int a = instance->nodes[0], b = instance->nodes[1];
            double current = g * (gCircuit->Solution[a] - gCircuit->Solution[b]);
            leave(a, current);
            leave(b, -current);
        }
    return 0;
}
const char *const kNames[] = {"I", "Power"};
// I at every level, the power as well at MEDIUM (3) and DETAIL (4).
void conductance_op(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    double g = *static_cast<double *>(instance->instance_data);
    double v = x[instance->nodes[0]] - x[instance->nodes[1]];
    values[0] = g * v;
    if (level >= 3)
        values[1] = g * v * v;
}

// 5 V at node 1 over R1 = 1 kOhm and R2 = 4 kOhm: 4 V at node 2, 1 mA.
struct BackAnnotationFixture : CircuitFixture {
    CktDevDescriptor resistor_table{};
    DeviceDescriptor resistor_kind{};
    ModelKnot resistors{};
    ModelKnot *both[2] = {&anchor, &resistors};
    DcopDevDescriptor dcop{{2, 2, 1, 1}, kNames, conductance_op};
    double g1 = 1e-3, g2 = 0.25e-3;
    int nodes1[2] = {1, 2}, nodes2[2] = {2, 0};
    InstKnot r1{}, r2{};
    Analysis analysis{};

    void SetUp() override
    {
        CircuitFixture::SetUp();
        gMessages.clear();
        gReply = 8;
        dcop_set_messenger(&kMessenger);
        resistor_table.DC_Load = &conductance_load;
        resistor_table.OpPointTable = &dcop;
        resistor_kind.name = "Res";
        resistor_kind.analysisTable = &resistor_table;
        resistors.descriptor = &resistor_kind;
        r1 = InstKnot{const_cast<char *>("R1"), 0, 2, nodes1, 0, &g1, &resistors, nullptr, &r2};
        r2 = InstKnot{const_cast<char *>("R2"), 0, 2, nodes2, 0, &g2, &resistors, nullptr, nullptr};
        resistors.first_instance = &r1;
        data.ModelKnots = both;
        gDeviceCount = 2;
        circuit(2, 1, {});
        data.Solution[1] = 5.0;
        data.Solution[2] = 4.0;
        data.Solution[3] = -1e-3;
        analysis.class_word = 0x8245;
        dcop_put_analysis(&analysis);
    }
    void TearDown() override
    {
        reinit_dcop_queries();
        dcop_put_analysis(nullptr);
        CircuitFixture::TearDown();
    }
    int annotate(std::vector<const char *> words) { return dcopBackAnnotate(7, static_cast<int>(words.size()), words.data()); }
};

TEST_F(BackAnnotationFixture, OperatingPointOfOneDeviceAtTwoLevels)
{
    EXPECT_EQ(annotate({"DC_OP_POINT", "R2", "BRIEF"}), 0);
    ASSERT_EQ(gMessages.size(), 5u);
    EXPECT_EQ(gMessages[0].category, 8);
    EXPECT_EQ(gMessages[0].text, "BACK_ANNOTATE DC_OP_POINT");
    EXPECT_EQ(gMessages[1].category, 9);
    EXPECT_EQ(gMessages[2].text, "RES    R2");
    EXPECT_EQ(gMessages[3].text, "I    0.001");
    EXPECT_EQ(gMessages[4].category, 10);
    EXPECT_EQ(gMessages[0].handle, 7);

    gMessages.clear();
    EXPECT_EQ(annotate({"DC_OP_POINT", "R1", "DETAIL"}), 0);
    ASSERT_EQ(gMessages.size(), 6u);
    EXPECT_EQ(gMessages[3].text, "I    0.001");
    EXPECT_EQ(gMessages[4].text, "Power    0.001");
}

TEST_F(BackAnnotationFixture, FailuresAnswerWithTheirErrorText)
{
    // No such instance: nothing to send.
    EXPECT_EQ(annotate({"DC_OP_POINT", "R9", "BRIEF"}), 5);
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0].category, 12);
    EXPECT_EQ(gMessages[0].text, "No data is available");

    // The peer refuses the block.
    gMessages.clear();
    gReply = 12;
    EXPECT_EQ(annotate({"DC_OP_POINT", "R1", "CURRENT"}), 5);
    EXPECT_EQ(gMessages.back().text, "Problem to send the back-annotation data");

    // The last analysis gave no operating point.
    gMessages.clear();
    Analysis options{};
    options.class_word = 0x8000;
    dcop_put_analysis(&options);
    EXPECT_EQ(annotate({"DC_SOLUTION", "."}), 5);
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0].text, DcopErrorMessage[2]);

    // An unknown request sends nothing.
    gMessages.clear();
    dcop_put_analysis(&analysis);
    EXPECT_EQ(annotate({"DC_SOMETHING"}), 0);
    EXPECT_TRUE(gMessages.empty());
}

// After a DC sweep of R2's conductance (element 0 here) the block describes
// the sweep's last point, says so, and leaves the conductance at its nominal
// value: 4 V across 0.5 mS is 2 mA.
TEST_F(BackAnnotationFixture, SweptAnalysisAnnotatesItsLastPoint)
{
    test_variables::Installed variables;
    circuit(2, 1, {{Element::Conductance, 2, 0, 0, g2}});
    data.Solution[1] = 5.0;
    data.Solution[2] = 4.0;
    r2.instance_data = &gElements[0].value;
    double plan[] = {0.25e-3, 0.5e-3};
    DcSweepPlan sweep_plan{nullptr, 0, plan, 2};
    DcAnalysisData record{};
    record.SweepVar = const_cast<char *>("g0");
    record.SweepPlan = &sweep_plan;
    analysis.private_record = &record;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(annotate({"DC_OP_POINT", "R2", "CURRENT"}), 0);
    std::string text = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(gMessages.size(), 5u);
    EXPECT_EQ(gMessages[3].text, "I    0.002");
    EXPECT_NE(text.find("Annotate DC solution at g0 = 5.000e-04"), std::string::npos) << text;
    EXPECT_DOUBLE_EQ(gElements[0].value, g2);
    analysis.private_record = nullptr;
}

// The developer's query loop: a device at two levels, then "quit" twice.
TEST_F(BackAnnotationFixture, DebugLoopDumpsTheQueries)
{
    std::string path = "dcop_debug_input.txt"; // in the test's own scratch directory
    FILE *input = std::fopen(path.c_str(), "w");
    ASSERT_NE(input, nullptr);
    std::fputs("R1 1 4\nR9 2\nquit\nquit\n", input);
    std::fclose(input);
    ASSERT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
    ::testing::internal::CaptureStdout();
    dcopDebugTest();
    std::string text = ::testing::internal::GetCapturedStdout();
    std::freopen("/dev/null", "r", stdin);
    std::remove(path.c_str());
    EXPECT_NE(text.find("****** R1*****type=1\n I    0.001\n****** R1*****type=4\n I    0.001\n Power    0.001\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("****** R9*****type=2\nFailed to locate the instance\n"), std::string::npos) << text;
}

// The hierarchy: R1 at the top, R2 inside the call X1, whose one terminal (its
// local node a) is node 2.
struct HierarchyFixture : BackAnnotationFixture {
    bool initialised = false;
    InstKnot x1{};
    int x1_nodes[1] = {2};
    std::vector<dir_info> infos;
    std::vector<sym_directory *> made;

    void SetUp() override
    {
        BackAnnotationFixture::SetUp();
        initialised = sym_root_directory() == nullptr;
        if (initialised) {
            ASSERT_EQ(sym_initialize(), 0);
        }
        x1 = InstKnot{const_cast<char *>("X1"), 0, 1, x1_nodes, 0, nullptr, nullptr, nullptr, nullptr};
        r2.path = const_cast<char *>("X1.R2");
        infos = {{5, reinterpret_cast<void *>(intptr_t{1})},
                 {4, reinterpret_cast<void *>(intptr_t{2})},
                 {2, &r1},
                 {1, &x1},
                 {5, reinterpret_cast<void *>(intptr_t{2})},
                 {2, &r2}};
        const char *paths[] = {".1", "._N2", ".R1", ".X1", ".X1.a", ".X1.R2"};
        for (size_t i = 0; i < infos.size(); ++i) {
            sym_directory *d = sym_make_directory(paths[i]);
            ASSERT_NE(d, nullptr) << paths[i];
            d->info = &infos[i];
            made.push_back(d);
        }
    }
    void TearDown() override
    {
        for (auto d = made.rbegin(); d != made.rend(); ++d) {
            (*d)->info = nullptr;
            sym_remove_directory(*d);
        }
        if (initialised)
            sym_uninitialize();
        BackAnnotationFixture::TearDown();
    }
    std::vector<std::string> data_lines(std::vector<const char *> words)
    {
        gMessages.clear();
        EXPECT_EQ(annotate(words), 0);
        std::vector<std::string> lines;
        for (const Message &m : gMessages)
            if (m.category == 11)
                lines.push_back(m.text);
        return lines;
    }
};

void expect_lines(const std::vector<std::string> &lines, std::vector<const char *> expected)
{
    EXPECT_EQ(lines.size(), expected.size());
    for (const char *line : expected)
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

// The top level: every node with its voltage (the generated node _N2 shown as
// 2), and the current into the first terminal of each direct child, loaded
// alone: R1 carries 1 mA, and so does X1's terminal, which feeds R2. No ground
// entry at the top level.
TEST_F(HierarchyFixture, TopLevelSolution)
{
    expect_lines(data_lines({"DC_SOLUTION", "."}),
                 {"VDC  1  5 V", "VDC  2  4 V", "IDC  R1  1 mA  ", "IDC  X1  1 mA  "});
    EXPECT_EQ(gMessages.front().text, "BACK_ANNOTATE DC_SOLUTION");
}

// Inside X1: its node by its local name, then ground; R2 by its name below X1.
TEST_F(HierarchyFixture, SubcircuitLevelSolution)
{
    expect_lines(data_lines({"DC_SOLUTION", "X1"}), {"VDC  a  4 V", "VDC  0  0 V", "IDC  R2  1 mA  "});
}

} // namespace
