// write, read_data, dump and print_voc: files the test writes, stored in a
// dataset file and read back as words of the context, with their numbers,
// and the printed texts of dump and print_voc.
#include <gtest/gtest.h>

#include <unistd.h>

#include <complex>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../src/datasetint/dataset_expressions.h"
#include "../../src/genfun/dataset_expression.h"
#include "../netlists/netlist_run.h"
#include "word_scripts.h"

namespace {
class DataFiles : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        char pattern[] = "/tmp/zv_data_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        directory = pattern;
    }
    void TearDown() override
    {
        for (const std::string &file : files)
            std::remove(file.c_str());
        rmdir(directory.c_str());
    }
    std::string file(const std::string &name, const std::string &text = "")
    {
        std::string path = directory + "/" + name;
        files.push_back(path);
        if (!text.empty()) {
            std::ofstream out(path);
            out << text;
        }
        return path;
    }
    std::string directory;
    std::vector<std::string> files;
};

// One package: G at 1 MHz is 0.5 + 0.25j, at 2 MHz 1 - 1j (real, imaginary).
const char *const kGainPackage = "KIRIFILE A.01.00\nNAME gain\nVAR freq MAG 2\nDATA G RI\n"
                                 "VAR_LIST_BEGIN\n1e6\n2e6\nVAR_LIST_END\nBEGIN\n0.5,0.25\n1,-1\nEND\n";

// A KIRI file stored in a dataset file and read back: the variable (named
// after the package and the file) becomes a word of the context with the
// file's numbers, and the dataset's variable is printed.
TEST_F(DataFiles, WrittenDatasetReadsBackEqual)
{
    std::string kiri = file("g.kiri", kGainPackage), dataset = file("g.ds");
    evaluate({"a = write(\"" + kiri + "\", \"" + dataset + "\")", "b = read_data(\"" + dataset + "\", 5)",
              "c = G", "d = freq"});
    ASSERT_EQ(results.size(), 4u) << output;
    ASSERT_TRUE(results[0].plain) << output;
    EXPECT_EQ(results[0].re[0], 1);
    ASSERT_TRUE(results[1].plain) << output;
    EXPECT_GE(results[1].re[0], 1);
    ASSERT_TRUE(results[2].present) << output;
    expect_near_all(results[2].re, {0.5, 1}, "G real");
    expect_near_all(results[2].im, {0.25, -1}, "G imaginary");
    expect_near_all(results[2].inner, {1e6, 2e6}, "frequencies");
    expect_near_all(results[3].re, {1e6, 2e6}, "freq word");
    EXPECT_NE(output.find("gain_g"), std::string::npos) << output;
}

// A dataset the simulator wrote: an RC low-pass with its cut-off at 1 kHz
// (R = 1 kOhm, C = 1/(2 pi 1e6) F) gives vout = 1 / (1 + j f / 1 kHz) at
// every frequency of the sweep, read back as the word vout.
TEST_F(DataFiles, DatasetTheSimulatorWroteReadsAsWords)
{
    NetlistRun run;
    run_netlist_text("Options:opt0 TopDesignName=\"rcread\"\nV_Source:v1 vin 0 Vac=1\nR:r1 vin vout R=1k\n"
                     "C:c1 vout 0 C=159.15494309189535n\nSweepPlan:lin Start=500 Stop=2000 Lin=4\n"
                     "AC:ac1 SweepVar=\"freq\" SweepPlan=\"lin\"\n",
                     "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string dataset = run.directory + "/rcread.ds";
    evaluate({"r = read_data(\"" + dataset + "\", 5)", "v = vout"});
    ASSERT_EQ(results.size(), 2u) << output;
    ASSERT_TRUE(results[0].plain) << output;
    EXPECT_GE(results[0].re[0], 1);
    const WordResult &v = results[1];
    ASSERT_TRUE(v.present) << output;
    ASSERT_GE(v.inner.size(), 2u) << output;
    ASSERT_EQ(v.re.size(), v.inner.size());
    for (size_t k = 0; k < v.inner.size(); ++k) {
        std::complex<double> expected = 1.0 / std::complex<double>(1, v.inner[k] / 1000);
        EXPECT_NEAR(v.re[k], expected.real(), 1e-9) << v.inner[k];
        EXPECT_NEAR(v.im[k], expected.imag(), 1e-9) << v.inner[k];
    }
}

// A file of each kind read straight into the context: an S-parameter file
// (option line: Hz, real-imaginary) and a KIRI file; a TABF file is not read.
TEST_F(DataFiles, DataFileKindsReadWithTheirNumbers)
{
    std::string s1p = file("stub.s1p", "# HZ S RI R 50\n1e9 0.5 0.1\n2e9 -0.2 0.3\n");
    std::string kiri = file("k.kiri", kGainPackage);
    std::string tabf = file("t.tabf", "anything\n");
    evaluate({"a = read_data(\"" + s1p + "\", 1)", "b = S", "c = read_data(\"" + kiri + "\", 3)", "d = G",
              "e = read_data(\"" + tabf + "\", 2)"});
    ASSERT_EQ(results.size(), 5u) << output;
    ASSERT_TRUE(results[0].plain) << output;
    EXPECT_GE(results[0].re[0], 1);
    ASSERT_TRUE(results[1].present) << output;
    expect_near_all(results[1].re, {0.5, -0.2}, "S real");
    expect_near_all(results[1].im, {0.1, 0.3}, "S imaginary");
    expect_near_all(results[1].inner, {1e9, 2e9}, "S frequencies");
    expect_near_all(results[3].re, {0.5, 1}, "G real");
    expect_near_all(results[3].im, {0.25, -1}, "G imaginary");
    ASSERT_TRUE(results[4].plain) << output;
    EXPECT_EQ(results[4].re[0], 0);
}

// The in-process expression service answers the dexpr_* calls of the
// dataset server's client for a context created on the local server: var of
// the dependent G of a stored dataset gives its numbers, an expression
// changed to an evaluated text reads the same dataset through the context
// words (2 G), the node-by-node reads are refused for it, and a deleted
// context takes no more expressions.
TEST_F(DataFiles, LocalExpressionServiceAnswersTheClientCalls)
{
    std::string kiri = file("local.kiri", kGainPackage), dataset = file("local.ds");
    evaluate({"a = write(\"" + kiri + "\", \"" + dataset + "\")"});
    ASSERT_EQ(results.size(), 1u) << output;
    ksle_install_local_dexpr_service();
    int slot = dexpr_create_context(dexpr_local_server(), directory.c_str(), "local");
    ASSERT_GE(slot, 0);
    __dexpr_expression *expression = dexpr_create_expression(slot, "axx=var(\"G\")");
    ASSERT_NE(expression, nullptr);
    EXPECT_EQ(dexpr_evaluate_expression(expression), 1);
    EXPECT_EQ(dexpr_get_number_of_points(expression, nullptr), -1);
    auto values = [&](const char *name) {
        std::vector<std::complex<double>> read;
        ZVvar *variable = dexpr_read_data_into_ZVvar(expression, name, aexpr_dm());
        ZVdataNode *top = variable ? variable->top_node : nullptr;
        for (int i = 0; top && i < 2; ++i)
            if (ZVdataElement *e = ZVdataNode_get_depdata_offset(top, i))
                read.emplace_back(e->value.complex_value[0], e->value.complex_value[1]);
        if (variable)
            ZVvar_delete(variable);
        return read;
    };
    using C = std::complex<double>;
    EXPECT_EQ(values("local_1"), (std::vector<C>{C(0.5, 0.25), C(1, -1)}));
    ASSERT_EQ(dexpr_update_expression(expression, "axx=evaluate(\"var(\\\"G\\\") * 2\")"), 1);
    EXPECT_EQ(values("local_2"), (std::vector<C>{C(1, 0.5), C(2, -2)}));
    EXPECT_EQ(dexpr_delete_expression(expression), 1);
    EXPECT_EQ(dexpr_delete_context(slot), 1);
    EXPECT_EQ(dexpr_create_expression(slot, "axx=var(\"G\")"), nullptr);
}

// Reading a dataset file twice keeps the first copy and names the second.
TEST_F(DataFiles, SecondReadOfADatasetIsRenamed)
{
    std::string kiri = file("twice.kiri", kGainPackage), dataset = file("twice.ds");
    evaluate({"a = write(\"" + kiri + "\", \"" + dataset + "\")", "b = read_data(\"" + dataset + "\", 5)",
              "c = read_data(\"" + dataset + "\", 5)"});
    ASSERT_EQ(results.size(), 3u) << output;
    EXPECT_NE(output.find("is already read; this copy is `gain_twice_2'"), std::string::npos) << output;
    ASSERT_TRUE(results[2].plain) << output;
    EXPECT_GE(results[2].re[0], 1);
}

// Every failure is reported naming the file or the argument, gives no result
// and the process goes on to the next case.
TEST_F(DataFiles, Refusals)
{
    std::string missing = directory + "/missing.ds", kiri = file("r.kiri", kGainPackage);
    std::string bad = file("bad.kiri", "just text\n");
    std::string c1 = "a = read_data(\"" + missing + "\", 5)", m1 = "cannot read the dataset file `" + missing + "'";
    std::string c2 = "a = read_data(\"" + kiri + "\", 9)", m2 = "unknown data-file kind 9 for `" + kiri + "'";
    std::string c3 = "a = read_data(\"" + missing + "\", 1)", m3 = missing;
    std::string c4 = "a = write(\"" + bad + "\", \"" + directory + "/bad.ds\")", m4 = bad;
    std::string c5 = "a = write(3, \"" + directory + "/x.ds\")", m5 = "invalid type";
    std::string c6 = "a = read_data(\"" + kiri + "\", 1.5)", m6 = "invalid type";
    std::string c7 = "a = read_data(\"" + kiri + "\")", m7 = "parameter count mismatch";
    const char *cases[][2] = {{c1.c_str(), m1.c_str()}, {c2.c_str(), m2.c_str()}, {c3.c_str(), m3.c_str()},
                              {c4.c_str(), m4.c_str()}, {c5.c_str(), m5.c_str()}, {c6.c_str(), m6.c_str()},
                              {c7.c_str(), m7.c_str()}};
    expect_refusals(cases);
    EXPECT_NE(access((directory + "/x.ds").c_str(), F_OK), 0);
}

// dump prints the key of the value then its variable: a 2 x 2 matrix
// dependent, an independent, and nothing for a plain number.
TEST_F(DataFiles, DumpTexts)
{
    variables = {[](ZVdataManager *m) { return s_parameters(m); }};
    evaluate({"a = dump(S)"});
    EXPECT_NE(output.find("\n\n***** KSLZVvar info *****\n\n* Dimension = 2\n* Size = 2x2\n* Offset = 0\n"
                          "* Data Cat = dependent\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("S[2,1]"), std::string::npos) << output;
    evaluate({"a = dump(freq)"});
    EXPECT_NE(output.find("* Data Cat = independent\n"), std::string::npos) << output;
    evaluate({"a = dump(3)"});
    EXPECT_EQ(output.find("KSLZVvar"), std::string::npos) << output;
}

// print_voc lists the words of the library's vocabulary between its frame
// lines; an unknown vocabulary prints nothing.
TEST_F(DataFiles, PrintVocTexts)
{
    evaluate({"a = print_voc(\"KSL\")"});
    const std::string stars(36, '*');
    EXPECT_EQ(output.find("\n" + stars + "\nVocabulary Name : KSL\n\tWords in this Vocabulary:"), 0u) << output;
    for (const char *word : {"sweep_dim", "contour", "fft", "read_data", "dump"})
        EXPECT_NE(output.find(std::string("\n\t\t") + word + "\n"), std::string::npos) << word;
    EXPECT_NE(output.find("\n" + stars + "\n"), std::string::npos);
    evaluate({"a = print_voc(\"NO_SUCH_VOCABULARY\")"});
    EXPECT_EQ(output.find("Vocabulary Name"), std::string::npos) << output;
}
} // namespace
