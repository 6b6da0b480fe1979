// MATLAB scripts of a sparse matrix (numbered files, the counter running over
// the process and advancing for the standard streams too, the names of the
// unknowns) and of a block matrix as real blocks and as complex blocks over
// the two-sided harmonics with a right-hand side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "sparse/sparse.h"
#include "sparse_test_support.h"
#include "utils/arrays.h"

namespace {

// A circuit of two unknowns, both branches, named "a" and "b", with two
// large-signal frequencies.
struct NamedCircuit {
    CircuitData *saved = gCircuit;
    CircuitData *data = static_cast<CircuitData *>(std::calloc(1, sizeof(CircuitData)));
    char a[2] = "a", b[2] = "b";
    char *names[3] = {nullptr, a, b};
    NamedCircuit()
    {
        data->NumUnknowns = data->NumBranches = 2;
        data->BranchNames = names;
        data->NumLargeSignalFreqs = data->NumFreqs = 2;
        gCircuit = data;
    }
    ~NamedCircuit()
    {
        gCircuit = saved;
        std::free(data);
    }
};

std::string read_file(const std::string &name)
{
    std::ifstream in(name);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    std::remove(name.c_str());
    return text;
}

TEST(MatlabDump, MatrixFilesAreNumberedAndNameTheUnknowns)
{
    NamedCircuit circuit;
    int status = 0;
    SparseMatrix *m = spCreate(2, 1, &status);
    SparseElement *e11 = spGetElement(m, 1, 1), *e21 = spGetElement(m, 2, 1), *e22 = spGetElement(m, 2, 2);
    e11->Real = 1.0;
    e11->Imag = 2.0;
    e21->Real = -0.5;
    e22->Real = 3.0;
    e22->Imag = -1.0;
    reinit_sp_matlab();
    std::string base = "zvmat" + std::to_string(getpid()) + "_";
    ASSERT_EQ(spMatLabMatrix(m, base.c_str(), "test", 0), 1);
    ASSERT_EQ(spMatLabMatrix(m, base.c_str(), "again", 0), 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(spMatLabMatrix(m, "stdout", "shown", 0), 1);
    std::string shown = testing::internal::GetCapturedStdout();
    const std::string body = "A =\tzeros(2);\n"
                             "A(1, 1) =\t1 +2i;\n"
                             "A(2, 1) =\t-0.5 +0i;\n"
                             "A(2, 2) =\t3 -1i;\n"
                             "NodeMap = str2mat( ...\n...\n  'a', ...\n  'b');\n";
    EXPECT_EQ(read_file(base + "1.m"), "% test 1\n" + body);
    EXPECT_EQ(read_file(base + "2.m"), "% again 2\n" + body);
    EXPECT_EQ(shown, "% shown 3\n" + body);
    // A name that would not fit the 128-character file name is refused.
    EXPECT_EQ(spMatLabMatrix(m, std::string(130, 'x').c_str(), "long", 0), 0);
    spDestroy(m);
}

TEST(MatlabDump, BlockMatrixAsRealAndComplexBlocks)
{
    NamedCircuit circuit;
    int status = 0;
    SparseMatrix *m = spCreate(1, 0, &status);
    SparseElement *e = spGetElement(m, 1, 1);
    std::string name = "zvblk" + std::to_string(getpid()) + ".m";
    EXPECT_EQ(spbBlockMatrixToMatlab(m, name.c_str()), 4);
    EXPECT_EQ(std::fopen(name.c_str(), "r"), nullptr);

    // Two frequencies; block (1, 1) is the complex value 2 + 3j entering as
    // (2, -3, 3, 2); block (0, 0) the real 5; the couplings 0 <-> 1 zero.
    double rows[2][8] = {{5, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 2, -3, 3, 2}};
    ConversionMatrix table[2] = {{rows[0]}, {rows[1]}};
    e->ConversionMatrix = table;
    m->IsBlockMatrix = 1;
    ASSERT_EQ(spbBlockMatrixToMatlab(m, name.c_str()), 0);
    std::string real = read_file(name);
    EXPECT_NE(real.find("n1 = 'a';\n\n\nB1_1 = zeros(4, 4);\n"), std::string::npos) << real;
    EXPECT_NE(real.find("B1_1(4,4) = 2.000000e+00;\nB1_1(4,3) = 3.000000e+00;\n"
                        "B1_1(3,4) = -3.000000e+00;\nB1_1(3,3) = 2.000000e+00;\n"),
              std::string::npos)
        << real;
    EXPECT_NE(real.find("B1_1(1,1) = 5.000000e+00;\n\n\n\nJ = [ \nB1_1 ;\n];"), std::string::npos) << real;

    // Harmonic +1 is row F + 1 = 3: P = 2 + 3j there, its conjugate at row
    // 1; the DC block enters as (5 + 0) / 2 doubled. The right-hand side of node
    // 1 (DC 0.5, harmonic 1 at 1 + 2j) lies on rows 3, 1 and 2 (DC doubled).
    SpectralVector spectrum[2] = {{0.5, 0.0}, {1.0, 2.0}};
    SpectralVector *rhs[2] = {nullptr, spectrum};
    ASSERT_EQ(spbBlockMatrixToComplexMatlab(m, rhs, name.c_str()), 0);
    std::string complex = read_file(name);
    for (const char *line : {"B1_1(3,3) = 2.000000e+00 + j*(3.000000e+00);\n",
                             "B1_1(1,3) = 0.000000e+00 + j*(-0.000000e+00);\n",
                             "B1_1(1,1) = 2.000000e+00 + j*(-3.000000e+00);\n",
                             "B1_1(2,2) = 5.000000e+00 + j*(0.000000e+00);\n",
                             "rhs(3,1) = 1.000000e+00 + j*(2.000000e+00);\n",
                             "rhs(1,1) = 1.000000e+00 + j*(-2.000000e+00);\n",
                             "rhs(2,1) = 1.000000e+00 + j*(0.000000e+00);\n"})
        EXPECT_NE(complex.find(line), std::string::npos) << line << complex;
    e->ConversionMatrix = nullptr;
    spDestroy(m);
}

} // namespace
