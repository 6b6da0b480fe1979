// The "dcop.inf" operating-point report, from a test device kind whose
// instances report known values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "analyses/dc/op_point.h"
#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "../output/file_text.h"
#include "output/output.h"
#include "parser/parser.h"

namespace {

const char *const kNames[] = {"I", "Power"};

// Each instance reports its number in milliamperes and the square as power.
void load_values(ModelKnot *, InstKnot *instance, int level, const double *, double *values)
{
    // R1 carries 1 and the long-named instance 2, so the report must show 1e-3 and 2e-3 for I, and
    // 1e-6 and 4e-6 for Power.
    double current = instance->reserved * 1e-3;
    values[0] = current;
    // Power is filled in only at level 4, the level the report test passes; at any other level the
    // second slot keeps whatever the caller had in it.
    if (level == 4)
        values[1] = current * current;
}

// Builds a circuit of one device kind from its own members and points the global circuit at it, so
// the members must outlive every report call. gtest makes a new fixture per test, which gives each
// one fresh knots.
struct DcopFixture : ::testing::Test {
    DcopDevDescriptor dcop{{2, 2, 1, 1}, kNames, load_values};
    CktDevDescriptor table{};
    DeviceDescriptor kind{};
    ModelKnot anchor{}, model{};
    InstKnot r1{}, r2{};
    ModelKnot *anchors[1] = {&anchor};
    CircuitData data{};
    CircuitData *saved = nullptr;
    int saved_count = 0;
    std::string cwd, directory;

    void SetUp() override
    {
        table.OpPointTable = &dcop;
        kind.name = "Resistor";
        kind.description = "Linear resistor";
        kind.analysisTable = &table;
        anchor.descriptor = model.descriptor = &kind;
        // One instance hangs on the anchor itself and the other on the model chained after it, so
        // a report that skipped either knot would lose a column.
        anchor.first_instance = &r1;
        anchor.next = &model;
        model.first_instance = &r2;
        r1.path = const_cast<char *>("R1");
        r1.reserved = 1;
        r2.path = const_cast<char *>("abcdefghijKLMNOPQRSTuvw"); // 23 characters: three rows
        r2.reserved = 2;
        data.ModelKnots = anchors;
        saved = gCircuit;
        saved_count = gDeviceCount;
        gCircuit = &data;
        gDeviceCount = 1;
        char buffer[4096];
        cwd = getcwd(buffer, sizeof buffer);
        // The report is opened by a bare file name, so the test moves into a directory of its own;
        // the old one is recorded first for the way back.
        directory = temp_path("dcop_report");
        std::string command = "mkdir -p " + directory;
        ASSERT_EQ(std::system(command.c_str()), 0);
        ASSERT_EQ(chdir(directory.c_str()), 0);
        // Reports are appended, so a file left by an earlier run would break the exact comparison.
        std::remove("dcop.inf");
    }
    void TearDown() override
    {
        // Must come before the directory change, since the name is relative.
        std::remove("dcop.inf");
        (void)chdir(cwd.c_str());
        gCircuit = saved;
        gDeviceCount = saved_count;
    }
};

// One value cell, 12 characters wide like the name cells: 1e-3 becomes two blanks, "1.000e-03" and
// a closing blank.
std::string value(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "% 11.3e ", v);
    return text;
}

TEST_F(DcopFixture, ReportLaysOutNamesInRowsOfTenAndValuesPerName)
{
    EXPECT_EQ(getDcopDataSize(4), 4);
    EXPECT_EQ(dcop_max_numdcop(2), 1);
    EXPECT_EQ(dcop_outputDevInfo(4, nullptr), 1);
    EXPECT_EQ(dcop_outputDevInfo(4, nullptr), 1); // appended, one report per point
    std::string blanks15(15, ' ');
    // The 23-character name splits into 10, 10 and 3 characters, each padded to 12; R1 is used up
    // in the first row, so its cell is blank in the other two.
    std::string report = "\n\n\nLinear resistor : Resistor\n" +
                         ("\n" + blanks15 + "R1          " + "abcdefghij  ") +
                         ("\n" + blanks15 + std::string(12, ' ') + "KLMNOPQRST  ") +
                         ("\n" + blanks15 + std::string(12, ' ') + "uvw         ") + "\n" +
                         "\nI            " + value(1e-3) + value(2e-3) +
                         "\nPower        " + value(1e-6) + value(4e-6) + "\n";
    EXPECT_EQ(read_file("dcop.inf"), report + report);
}

TEST_F(DcopFixture, OperatingPointAnalysisIsRememberedForSimulatingKinds)
{
    Analysis dc{};
    dc.class_word = 0x8245;
    Analysis sweep{};
    sweep.class_word = 0x8600;
    dcop_put_analysis(&dc);
    EXPECT_EQ(dcop_operating_point_available(), 1);
    EXPECT_EQ(dcop_get_analysis(), &dc);
    dcop_put_analysis(&sweep);
    EXPECT_EQ(dcop_operating_point_available(), 0);
}

} // namespace
