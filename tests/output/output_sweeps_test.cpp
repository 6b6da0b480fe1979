// Output handles, sweeps, solution slots and points as they reach the rawfile.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../analyses/param_values.h"
#include "file_text.h"
#include "output/output.h"
#include "sym/sym.h"
#include "qcl/memory_counts.h"
#include "utils/utils.h"

namespace {

struct OutputFixture : ::testing::Test {
    void SetUp() override { reinit_output(); }
    void TearDown() override { reinit_output(); }
    int open_ascii(const std::string &path, int nutmeg = 0)
    {
        int handle = out_open_data(nullptr, path.c_str(), "sweep.net", 1, 6, nutmeg);
        EXPECT_GE(handle, 0);
        out_select_handle(handle);
        return handle;
    }
};

TEST_F(OutputFixture, HandlesAreReusedAndSelectionStaysInTheTable)
{
    EXPECT_EQ(out_current_handle(), -1);
    EXPECT_EQ(out_sweep_head(), nullptr);
    int memory = out_open_data("-", "-", "t", 1, 15, 0);
    EXPECT_EQ(memory, 0);
    EXPECT_EQ(out_select_handle(0), 1);
    EXPECT_EQ(out_rawfile_ptr(), nullptr); // "-" means no rawfile
    EXPECT_STREQ(get_dataset_name(), "-");
    EXPECT_EQ(out_open_data(nullptr, "-", "t", 1, 15, 0), 1);
    EXPECT_EQ(out_select_handle(5), 0);
    EXPECT_EQ(out_current_handle(), 0);
    out_close_data(15);
    EXPECT_EQ(out_open_data(nullptr, "-", "t", 1, 15, 0), 0); // the freed entry comes back first
    EXPECT_EQ(out_open_data(nullptr, "-", "t", 1, 15, 0), 2);
    out_close_all_data(15);
    EXPECT_EQ(out_current_handle(), 2);
    EXPECT_EQ(out_open_data(nullptr, "-", "t", 1, 15, 0), 0);
}

TEST_F(OutputFixture, ResultNamesOfTitles)
{
    int count = 0;
    int indices[4] = {};
    EXPECT_STREQ(out_get_name_indices("AC AC1", &count, indices), "AC1.AC");
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(out_get_name_indices("HB1[2]", &count, indices), "HB1");
    EXPECT_EQ(count, 1);
    EXPECT_EQ(indices[0], 2);
    EXPECT_STREQ(out_get_name_indices("DC DC1[1] <x> more", &count, indices), "DC1.DC");
}

// A parameter sweep around a DC point: each outer value gives one plot whose
// sweep variable carries that value; the solution values follow their indices.
TEST_F(OutputFixture, OuterSweepValuesBecomeSweepVariablesOfEachPlot)
{
    std::string path = temp_path("sweeps.raw");
    open_ascii(path);
    out_sweep *outer = out_open_sweep_named("", "R1", "R1.R", nullptr, 1);
    ASSERT_NE(outer, nullptr);
    const char *names[] = {"v1", "v2", "PORTZ[1]"};
    const int indices[] = {2, 1, 3};
    for (double r : {50.0, 100.0}) {
        ip_pvalue value = real_value(r);
        out_set_sweep_value(outer, &value);
        out_sweep *inner = out_open_sweep_named("", "DC DC1[1]", nullptr, nullptr, 1);
        ASSERT_NE(inner, nullptr);
        ASSERT_EQ(out_define_solution(0, 3, 3, kOutReal, names, indices, 0, 0, 0, nullptr), 0);
        out_set_sweep_value(inner, nullptr);
        double voltages[4] = {0.0, r / 1000.0, 1.0, 7.0};
        void *solution[kSolutionSlotCount] = {voltages};
        EXPECT_EQ(out_write_solution_vector(solution, nullptr), 0);
        out_close_sweep(inner, nullptr);
        EXPECT_NE(out_sweep_head(), nullptr);
    }
    out_close_sweep(outer, nullptr);
    EXPECT_EQ(out_sweep_head(), nullptr);
    out_close_all_data(15);

    std::string text = read_file(path);
    EXPECT_NE(text.find("Plotname: DC DC1[1]\nFlags: real \nNo. Sweep Variables: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("R1.R"), std::string::npos);
    EXPECT_NE(text.find("5.000000e+01"), std::string::npos) << text;
    EXPECT_NE(text.find("1.000000e+02"), std::string::npos) << text;
    EXPECT_NE(text.find("PortZ[1]"), std::string::npos);
    EXPECT_NE(text.find("type=real indep=no"), std::string::npos) << text;
    // v1 is index 2 (1 V), v2 index 1 (r/1000), PortZ[1] index 3 (7).
    EXPECT_NE(text.find("0\t1.000000e+00\t5.000000e-02\n\t7.000000e+00"), std::string::npos) << text;
    EXPECT_NE(text.find("0\t1.000000e+00\t1.000000e-01\n\t7.000000e+00"), std::string::npos) << text;
    std::remove(path.c_str());
}

// Slots whose output-selection flag is off are not defined, and a real slot
// in a complex point is written with zero imaginary parts.
TEST_F(OutputFixture, ComplexPointWidensRealSlots)
{
    std::string path = temp_path("complex.raw");
    open_ascii(path);
    out_sweep *frequency = out_open_sweep_named("", "AC AC1[1]", "freq", nullptr, 1);
    const char *voltage_names[] = {"out"};
    const char *current_names[] = {"V1.i"};
    ASSERT_EQ(out_define_solution(0, 3, 1, kOutComplex, voltage_names, nullptr, 0, 0, 0, nullptr), 0);
    ASSERT_EQ(out_define_solution(1, 4, 1, kOutReal, current_names, nullptr, 0, 0, 0, nullptr), 0);
    ip_pvalue f = real_value(1e9);
    out_set_sweep_value(frequency, &f);
    double voltage[2] = {0.5, -0.25};
    double current[1] = {2e-3};
    void *solution[kSolutionSlotCount] = {voltage, current};
    EXPECT_EQ(out_write_solution_vector(solution, nullptr), 0);
    out_close_sweep(frequency, nullptr);
    out_close_all_data(15);
    std::string text = read_file(path);
    EXPECT_NE(text.find("Flags: complex"), std::string::npos) << text;
    // The styles keep each quantity's own kind; the Flags line makes every
    // number of the plot a pair.
    EXPECT_NE(text.find("freq\tfrequency type=real indep=yes mixop=neg"), std::string::npos) << text;
    EXPECT_NE(text.find("1.000000e+09,0.000000e+00\n\t5.000000e-01,-2.500000e-01\n\t2.000000e-03,0.000000e+00"),
              std::string::npos)
        << text;
    std::remove(path.c_str());
}

// The nutmeg dialect writes an outer sweep's values as a plot of their own.
TEST_F(OutputFixture, NutmegOuterSweepWritesItsValuesPlot)
{
    std::string path = temp_path("nutmeg.raw");
    open_ascii(path, 1);
    out_sweep *outer = out_open_sweep_named("", "Sweep1", "temp", nullptr, 1);
    const char *names[] = {"v1"};
    for (double t : {25.0, 85.0}) {
        ip_pvalue value = real_value(t);
        out_set_sweep_value(outer, &value);
        out_sweep *inner = out_open_sweep_named("", "DC1", nullptr, nullptr, 1);
        out_define_solution(0, 3, 1, kOutReal, names, nullptr, 2, 3, 0, nullptr);
        double v[1] = {t};
        void *solution[kSolutionSlotCount] = {v};
        out_write_solution_vector(solution, nullptr);
        out_close_sweep(inner, nullptr);
    }
    out_close_sweep(outer, nullptr);
    out_close_all_data(15);
    std::string text = read_file(path);
    EXPECT_NE(text.find("plot=2 grid=3"), std::string::npos) << text;
    size_t values_plot = text.find("Plotname: Sweep1");
    ASSERT_NE(values_plot, std::string::npos) << text;
    EXPECT_NE(text.find("8.500000e+01", values_plot), std::string::npos) << text;
    std::remove(path.c_str());
}

// A slot keeps its indices, names and attributes in one block whatever their
// number, and the plot's declarations read them back in order (the fault: one
// block per name and per attribute, 2n + 3 for n values).
TEST_F(OutputFixture, SlotOfManyValuesIsOneBlockAndItsNamesReadBack)
{
    std::string path = temp_path("many_names.raw");
    open_ascii(path);
    constexpr int kCount = 3000;
    std::vector<std::string> names(kCount), attributes(kCount);
    std::vector<const char *> name_pointers(kCount), attribute_pointers(kCount);
    std::vector<int> indices(kCount);
    for (int j = 0; j < kCount; ++j) {
        names[j] = "node" + std::to_string(j) + std::string(j % 37, 'x');
        attributes[j] = "unit=" + std::to_string(j);
        name_pointers[j] = names[j].c_str();
        // every third value has no attribute, and the empty name falls back
        attribute_pointers[j] = j % 3 == 0 ? nullptr : attributes[j].c_str();
        indices[j] = kCount - 1 - j;
    }
    name_pointers[5] = nullptr;
    out_sweep *inner = out_open_sweep_named("", "DC DC1[1]", nullptr, nullptr, 1);
    ASSERT_NE(inner, nullptr);
    long before = 0, after = 0;
    MMcounts(&before, nullptr);
    ASSERT_EQ(out_define_solution(0, 3, kCount, kOutReal, name_pointers.data(), indices.data(), 0, 0, 0,
                                  attribute_pointers.data()),
              0);
    MMcounts(&after, nullptr);
    EXPECT_LE(after - before, 2); // the slot table may grow once, then one block
    const out_solution_descriptor &d = out_sweep_head()->slots[0];
    ASSERT_EQ(d.count, kCount);
    EXPECT_EQ(d.largest_index, kCount - 1);
    for (int j = 0; j < kCount; ++j) {
        EXPECT_STREQ(d.names[j], j == 5 ? "" : names[j].c_str()) << j;
        EXPECT_EQ(d.indices[j], kCount - 1 - j);
        if (j % 3 == 0)
            EXPECT_EQ(d.attributes[j], nullptr) << j;
        else
            EXPECT_STREQ(d.attributes[j], attributes[j].c_str()) << j;
    }
    std::vector<double> values(kCount);
    for (int j = 0; j < kCount; ++j)
        values[j] = j;
    void *solution[kSolutionSlotCount] = {values.data()};
    EXPECT_EQ(out_write_solution_vector(solution, nullptr), 0);
    out_close_sweep(inner, nullptr);
    out_close_all_data(15);
    std::string text = read_file(path);
    EXPECT_NE(text.find("\t\t1\tnode1x\tvoltage type=real indep=no unit=1\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t3\tnode3xxx\tvoltage type=real indep=no\n"), std::string::npos);
    EXPECT_NE(text.find("\t\t5\tgeneric5\tvoltage type=real indep=no unit=5\n"), std::string::npos);
    // Value j is written from index kCount - 1 - j, whose value is that index.
    EXPECT_NE(text.find("Values:\n0\t2.999000e+03\t2.998000e+03\n\t2.997000e+03\t"), std::string::npos);
    std::remove(path.c_str());
}

TEST(PlotVariables, StyleTexts)
{
    char text[128];
    EXPECT_STREQ(get_variable_style_string(text, "frequency", "real", 1, -1, 1, 0, 0),
                 "frequency type=real indep=yes mixop=neg");
    EXPECT_STREQ(get_variable_style_string(text, nullptr, "int", 0, 2, -1, 0, 0), "type=int indep=no mix=2");
    EXPECT_STREQ(get_variable_style_string(text, "", "complex", 0, -1, 0, 1, 13),
                 "type=complex indep=no mixop=none opt_var=yes");
    EXPECT_STREQ(type_kwd(kOutInteger | kOutReal), "int");
    EXPECT_STREQ(type_kwd(0x8), "none");
}

} // namespace
