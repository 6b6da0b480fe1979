// Whole runs whose netlist variables take measured data into expressions:
// data files the tests write (a two-level table and an S-parameter file,
// named by path and by bare name in the circuit's data folder) evaluated
// through DC OutVar values, and a dataset that one run writes and the next
// netlist reads. Expected values come from the files' own numbers and hand
// interpolation.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <utility>

#include "netlist_run.h"

namespace {

// A scratch folder the program runs in; removed with the record.
struct RunFolder {
    std::string path = make_scratch_dir("dacc_");
    ~RunFolder() { std::system(("rm -rf '" + path + "'").c_str()); }
    void write(const std::string &name, const std::string &text) const { std::ofstream(path + "/" + name) << text; }
    NetlistRun &run(const std::string &netlist, NetlistRun &result) const
    {
        std::string command = "cd '" + path + "' && '" + ZV_PROGRAM_PATH + "' -N -q -r out.raw " + netlist +
                              " > out.txt 2>&1 < /dev/null";
        int raw = std::system(command.c_str());
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        result.out = slurp(path + "/out.txt");
        return result;
    }
    std::string read(const std::string &name) const { return slurp(path + "/" + name); }
    // Runs `first`, which writes a dataset, then `second`, which reads it;
    // the rawfile of the second run, empty when either run failed.
    std::string run_reader_after(const std::string &first, const std::string &second) const
    {
        write("first.net", first);
        NetlistRun writer;
        run("first.net", writer);
        EXPECT_EQ(writer.status, 0) << writer.out;
        write("second.net", second);
        NetlistRun reader;
        run("second.net", reader);
        EXPECT_EQ(reader.status, 0) << reader.out;
        return writer.status == 0 && reader.status == 0 ? read("out.raw") : "";
    }
};

double out_value(const std::string &raw, const std::string &name)
{
    std::vector<TextPlot> plots = text_plots(raw);
    if (plots.empty())
        return NAN;
    const int column = column_index(plots[0], name);
    return column < 0 || plots[0].points.empty() ? NAN : plots[0].points[0][size_t(column)].real();
}

const char *kCircuit = "V_Source:v1 1 0 Vdc=1\nR:r1 1 0 R=1k\n";

} // namespace

// g(bias, freq) = freq^3 + 10 bias on bias 0, 1, 2 and freq 1 .. 4. The
// natural spline through the cube at 2.5 is 15.25 (second derivatives 12 and
// 24 at 2 and 3); across bias every method is exact on the line.
TEST(DaccNetlists, DataFileValuesReachOutputVariables)
{
    RunFolder folder;
    ASSERT_FALSE(folder.path.empty());
    ASSERT_EQ(mkdir((folder.path + "/data").c_str(), 0755), 0);
    std::string table;
    for (int bias = 0; bias <= 2; ++bias) {
        table += "VAR bias(real) = " + std::to_string(bias) + "\nBEGIN gain\n% freq(real) g(real)\n";
        for (int f = 1; f <= 4; ++f)
            table += std::to_string(f) + " " + std::to_string(f * f * f + 10 * bias) + "\n";
        table += "END\n";
    }
    folder.write("table.gtabf", table);
    // In the data folder, found by its bare name.
    folder.write("data/amp.s2p", "# GHz S MA R 50\n1 0.5 0 4 90 0.01 0 0.3 0\n2 0.25 0 2 90 0.02 0 0.5 0\n");
    folder.write("run.net", std::string("Options:opt0 ASCII_Rawfile=yes\n") +
                                "d = read_data(\"file\", \"" + folder.path + "/table.gtabf\", \"gtabf\")\n"
                                "gs = access_data(\"spline\", d, \"bias\", 0.5, \"freq\", 2.5)\n"
                                "gl = access_data(\"linear\", d, \"bias\", 1, \"freq\", 2.5)\n"
                                "gc = access_data(\"cubic\", d, \"bias\", 1.5, \"freq\", 2.5)\n"
                                "gi = access_data(\"index_lookup\", d, \"bias\", 2, \"freq\", 3)\n"
                                "np = get_max_points(d, \"freq\")\n"
                                "a = access_all_data(\"linear\", read_data(\"file\", \"amp.s2p\", \"optline\"), \"freq\", 1.5e9)\n"
                                "s21 = dep_data(a, \"S[2,1]\")\n"
                                "s21re = real(s21)\ns21im = imag(s21)\n"
                                "s11db = real(cxform(dep_data(a, 1), \"db\", \"ri\"))\n" +
                                kCircuit +
                                "DC:dc1 OutVar=\"gs\" OutVar=\"gl\" OutVar=\"gc\" OutVar=\"gi\" OutVar=\"np\" "
                                "OutVar=\"s21re\" OutVar=\"s21im\" OutVar=\"s11db\"\n");
    NetlistRun run;
    folder.run("run.net", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string raw = folder.read("out.raw");
    EXPECT_NEAR(out_value(raw, "gs"), 15.25 + 5, 1e-12) << raw;
    EXPECT_NEAR(out_value(raw, "gl"), (8 + 27) / 2.0 + 10, 1e-12);
    EXPECT_NEAR(out_value(raw, "gc"), 15.625 + 15, 1e-12); // central slopes reproduce the cube
    EXPECT_EQ(out_value(raw, "gi"), 64 + 20);
    EXPECT_EQ(out_value(raw, "np"), 4);
    // S21 of magnitude 4 and 2 at 90 degrees: halfway, j 3 (the file's MA
    // read as real and imaginary parts); S11 halfway is 0.375 on the real axis.
    EXPECT_NEAR(out_value(raw, "s21re"), 0, 1e-12);
    EXPECT_NEAR(out_value(raw, "s21im"), 3, 1e-12);
    EXPECT_NEAR(out_value(raw, "s11db"), 20 * std::log(0.375) / 2.302585093, 1e-12);
}

// read_lib takes an item of a model library (a folder of one file per item,
// as the netlist's library directives read it): the S-parameter file of the
// test above as item "amp" of library "models" gives the same S21 halfway
// between its points, j 3. An item the library does not hold, and a name
// that would leave the library, are refused naming library and item.
TEST(DaccNetlists, ReadLibTakesAnItemOfAModelLibrary)
{
    RunFolder folder;
    ASSERT_FALSE(folder.path.empty());
    ASSERT_EQ(mkdir((folder.path + "/models").c_str(), 0755), 0);
    folder.write("models/amp", "# GHz S MA R 50\n1 0.5 0 4 90 0.01 0 0.3 0\n2 0.25 0 2 90 0.02 0 0.5 0\n");
    folder.write("amp", "# GHz S MA R 50\n1 0.5 0 8 90 0.01 0 0.3 0\n2 0.25 0 8 90 0.02 0 0.5 0\n");
    auto netlist = [](const std::string &item) {
        return std::string("Options:opt0 ASCII_Rawfile=yes\n") + "a = access_all_data(\"linear\", read_lib(\"models\", \"" +
               item + "\", \"optline\"), \"freq\", 1.5e9)\n"
                      "s21im = imag(dep_data(a, \"S[2,1]\"))\n" +
               kCircuit + "DC:dc1 OutVar=\"s21im\"\n";
    };
    folder.write("run.net", netlist("amp"));
    NetlistRun run;
    folder.run("run.net", run);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NEAR(out_value(folder.read("out.raw"), "s21im"), 3, 1e-12) << run.out;
    const std::pair<const char *, const char *> refusals[] = {
        {"bjt", "Component \"bjt\" was not found in model library \"models\"."},
        {"../amp", "Component name \"../amp\" of model library \"models\" is not a plain name."},
    };
    for (const auto &[item, message] : refusals) {
        folder.write("bad.net", netlist(item));
        NetlistRun refused;
        folder.run("bad.net", refused);
        EXPECT_NE(refused.status, 0) << item << "\n" << refused.out;
        EXPECT_NE(refused.out.find(message), std::string::npos) << item << "\n" << refused.out;
    }
}

// Errors name the function and the data: a lookup of a value the file does
// not hold, a duplicated frequency under the spline, a missing dataset.
TEST(DaccNetlists, DataErrorsNameWhatFailed)
{
    RunFolder folder;
    ASSERT_FALSE(folder.path.empty());
    folder.write("dup.s1p", "# HZ S RI R 50\n1 0.1 0\n2 0.2 0\n2 0.3 0\n3 0.4 0\n");
    struct Case {
        std::string expression, message;
    } cases[] = {
        {"access_data(\"value_lookup\", read_data(\"file\", \"" + folder.path + "/dup.s1p\", \"optline\"), \"freq\", 1.5)",
         "Lookup value 1.5 for `freq' not found"},
        {"access_data(\"spline\", read_data(\"file\", \"" + folder.path + "/dup.s1p\", \"optline\"), \"freq\", 1.5)",
         "Spline coefficient matrix is singular.  This can occur\n    when an independent variable has duplicate values."},
        {"access_data(\"linear\", read_data(\"file\", \"" + folder.path + "/dup.s1p\", \"optline\"), \"freq\", 2)",
         "Independent variable `freq' has duplicate values 2."},
        {"read_data(\"dataset\", \"nosuchrun\")", "Dataset nosuchrun is not accessible"},
        // A misspelt keyword is a warning that leaves x undefined.
        {"read_data(\"flie\", \"" + folder.path + "/dup.s1p\", \"optline\")", "Unknown data storage type"},
        {"read_data(\"file\", \"" + folder.path + "/dup.s1p\", \"optlin\")",
         "function `read_data': unknown file type `optlin'"},
        {"stypexform(list(complex(1,0), complex(2,0), complex(3,0)), 2, 1, 50)",
         "function `stypexform': 3 values do not make a square 2-port matrix"},
    };
    for (const Case &c : cases) {
        folder.write("bad.net", "x = " + c.expression + "\n" + kCircuit + "DC:dc1 OutVar=\"x\"\n");
        NetlistRun run;
        folder.run("bad.net", run);
        const bool warning = c.message.find("nknown") != std::string::npos;
        if (warning) // the run goes on with x undefined
            EXPECT_NE(run.out.find("Warning detected"), std::string::npos) << c.expression << "\n" << run.out;
        else
            EXPECT_NE(run.status, 0) << c.expression << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.expression << "\n" << run.out;
        EXPECT_NE(run.out.find("While evaluating expression `x':"), std::string::npos) << run.out;
    }
}

// One run sweeps the load of a 1 kOhm divider into the dataset run1; the
// next netlist reads that dataset and interpolates v(2) = rl / (1k + rl)
// linearly between the stored loads 1k and 2k.
TEST(DaccNetlists, DatasetOfAnEarlierRunIsRead)
{
    RunFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string raw = folder.run_reader_after(
        "Options:opt TopDesignName=\"run1\"\nrl = 1k\nV_Source:v1 1 0 Vdc=1\nR:r1 1 2 R=1k\n"
        "R:rl 2 0 R=rl\nSweepPlan:plan1 Start=1k Stop=3k Step=1k\nDC:dc1\n"
        "ParamSweep:sweep1 SweepVar=\"rl\" SweepPlan=\"plan1\" SimInstanceName=\"dc1\"\n",
        std::string("Options:opt0 ASCII_Rawfile=yes\n") + "ds = read_data(\"dataset\", \"run1\")\n"
            "v2 = dep_data(access_all_data(\"linear\", ds, \"rl\", 1500, \"freq\", 0), \"2\")\n"
            "v3 = dep_data(access_all_data(\"value_lookup\", ds, \"rl\", 3000, \"freq\", 0), \"2\")\n"
            "loads = get_max_points(read_data(\"dataset\", \"run1\"), \"rl\")\n" +
            kCircuit + "DC:dc1 OutVar=\"v2\" OutVar=\"v3\" OutVar=\"loads\"\n");
    ASSERT_FALSE(raw.empty());
    EXPECT_NEAR(out_value(raw, "v2"), (0.5 + 2.0 / 3) / 2, 1e-12) << raw;
    EXPECT_NEAR(out_value(raw, "v3"), 0.75, 1e-12);
    EXPECT_EQ(out_value(raw, "loads"), 3);
}

// dsexpr evaluates a measurement expression over the dataset of an earlier
// run: the result is a dataset variable over the same sweep, so the data
// access functions interpolate it. run1 holds v(mid) = rl / (1k + rl) at rl
// = 1k, 2k, 3k; the path is "./run1", a bare name, or one through an
// environment variable.
TEST(DaccNetlists, DatasetExpressionOfAnEarlierRun)
{
    RunFolder folder;
    ASSERT_FALSE(folder.path.empty());
    folder.write("first.net", "Options:opt TopDesignName=\"run1\"\nrl = 1k\nV_Source:v1 1 0 Vdc=1\nR:r1 1 mid R=1k\n"
                              "R:rl mid 0 R=rl\nSweepPlan:plan1 Start=1k Stop=3k Step=1k\nDC:dc1\n"
                              "ParamSweep:sweep1 SweepVar=\"rl\" SweepPlan=\"plan1\" SimInstanceName=\"dc1\"\n");
    NetlistRun first;
    folder.run("first.net", first);
    ASSERT_EQ(first.status, 0) << first.out;
    setenv("ZV_DSEXPR_TEST_DIR", folder.path.c_str(), 1);
    folder.write("second.net", std::string("Options:opt0 ASCII_Rawfile=yes\n") +
                                   "d = dsexpr(\"mid\", \"./run1\")\n"
                                   "d2 = dsexpr(\"2*mid + 1\", \"run1\")\n"
                                   "d3 = dsexpr(\"mid/(1 - mid)\", \"$ZV_DSEXPR_TEST_DIR/run1\")\n"
                                   "v = dep_data(access_all_data(\"linear\", d, \"rl\", 1500, \"freq\", 0), 1)\n"
                                   "v2 = dep_data(access_all_data(\"value_lookup\", d2, \"rl\", 3000, \"freq\", 0), 1)\n"
                                   "v3 = dep_data(access_all_data(\"value_lookup\", d3, \"rl\", 2000, \"freq\", 0), 1)\n"
                                   "n = get_max_points(d, \"rl\")\n" +
                                   kCircuit + "DC:dc1 OutVar=\"v\" OutVar=\"v2\" OutVar=\"v3\" OutVar=\"n\"\n");
    NetlistRun second;
    folder.run("second.net", second);
    unsetenv("ZV_DSEXPR_TEST_DIR");
    ASSERT_EQ(second.status, 0) << second.out;
    const std::string raw = folder.read("out.raw");
    EXPECT_NEAR(out_value(raw, "v"), (0.5 + 2.0 / 3) / 2, 1e-12) << raw;
    EXPECT_NEAR(out_value(raw, "v2"), 2 * 0.75 + 1, 1e-12);
    EXPECT_NEAR(out_value(raw, "v3"), 2000.0 / 1000.0, 1e-12); // v/(1 - v) = rl/1k
    EXPECT_EQ(out_value(raw, "n"), 3);
    // A dataset that is not there, an expression the dataset cannot
    // evaluate, and an argument that is not a text each fail the run.
    const struct {
        std::string expression, message;
    } cases[] = {
        {"dsexpr(\"mid\", \"./nosuchrun\")", "Dataset nosuchrun is not accessible"},
        {"dsexpr(\"nosuchvar + 1\", \"./run1\")",
         "error in function `dsexpr': dataset expression failed to evaluate\n        nosuchvar + 1"},
        {"dsexpr(1, \"./run1\")", "mismatched argument type"},
    };
    for (const auto &c : cases) {
        folder.write("bad.net", "x = " + c.expression + "\n" + kCircuit + "DC:dc1 OutVar=\"x\"\n");
        NetlistRun run;
        folder.run("bad.net", run);
        EXPECT_NE(run.status, 0) << c.expression << "\n" << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.expression << "\n" << run.out;
        EXPECT_NE(run.out.find("While evaluating expression `x':"), std::string::npos) << run.out;
    }
}

// A frequency sweep past the range of an int (2.147 GHz) writes its dataset
// and the next netlist finds every frequency as the real it is (a sanitizer
// build stopped the first run, which read each frequency as an int). The RC
// low-pass of 50 Ohm and 1 pF gives v(mid) = 1 / (1 + j x), x = 2 pi f R C:
// x = 0.3 pi at 3 GHz and 0.4 pi at 4 GHz.
TEST(DaccNetlists, FrequencySweepBeyondTheRangeOfAnIntWritesItsDataset)
{
    RunFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string raw = folder.run_reader_after(
        "Options:opt TopDesignName=\"fsweep\"\nV_Source:v1 in 0 Vac=1\nR:r1 in mid R=50\nC:c1 mid 0 C=1p\n"
        "SweepPlan:plan1 Start=1e9 Stop=4e9 Step=1e9\nAC:ac1 SweepVar=\"freq\" SweepPlan=\"plan1\"\n",
        std::string("Options:opt0 ASCII_Rawfile=yes\n") + "ds = read_data(\"dataset\", \"fsweep\")\n"
            "v3 = dep_data(access_all_data(\"value_lookup\", ds, \"freq\", 3e9), \"mid\")\n"
            "v4 = dep_data(access_all_data(\"value_lookup\", ds, \"freq\", 4e9), \"mid\")\n"
            "v3r = real(v3)\nv3i = imag(v3)\nv4r = real(v4)\nv4i = imag(v4)\nn = get_max_points(ds, \"freq\")\n" +
            kCircuit + "DC:dc1 OutVar=\"v3r\" OutVar=\"v3i\" OutVar=\"v4r\" OutVar=\"v4i\" OutVar=\"n\"\n");
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(out_value(raw, "n"), 4) << raw;
    for (const auto &[name, x] : {std::pair{"v3", 0.3 * M_PI}, std::pair{"v4", 0.4 * M_PI}}) {
        SCOPED_TRACE(name);
        EXPECT_NEAR(out_value(raw, std::string(name) + "r"), 1 / (1 + x * x), 1e-12) << raw;
        EXPECT_NEAR(out_value(raw, std::string(name) + "i"), -x / (1 + x * x), 1e-12);
    }
}
