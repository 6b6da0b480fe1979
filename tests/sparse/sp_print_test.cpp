// The printed matrix summary and the text dumps of a matrix, a vector and
// the matrix statistics.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "sparse/sparse.h"
#include "utils/arrays.h"
#include "utils/utils.h"
#include "sparse_test_support.h"

namespace {

// External pattern and values (the backslash marks an element with a reduced
// conversion matrix):
//   row 1:  2    .    -1
//   row 2:  .    4\    .
//   row 3: -1   0.5    3
// The elements are requested from external 3 downwards, so internal index i
// is external 4 - i and the internal order is the external one reversed.
class PrintedMatrix : public ::testing::Test {
protected:
    // The matrix starts at size 0 and grows as spGetElement meets new external numbers, so the
    // order of the requests fixes the internal numbering.
    void SetUp() override
    {
        reinit_status();
        int status;
        matrix = spCreate(0, 0, &status);
        // The three diagonals come first and number all rows and columns; the off-diagonals then
        // find their numbers given. Moving {1, 3} to the front would change the internal order
        // that the tests expect.
        struct Entry {
            int row, col;
            double value;
        } entries[] = {{3, 3, 3}, {2, 2, 4}, {1, 1, 2}, {1, 3, -1}, {3, 1, -1}, {3, 2, 0.5}};
        for (const Entry &entry : entries)
            spGetElement(matrix, entry.row, entry.col)->Real = entry.value;
        // The position exists already, so this finds the element that holds 4 and adds none; the
        // statistics test still counts six.
        reduced = spGetElement(matrix, 2, 2);
        // Both rows point at the same storage, and this sharing makes the element print as a
        // backslash instead of an x.
        shared_row[0].Row = shared_row[1].Row = block_values;
        reduced->ConversionMatrix = shared_row;
    }
    void TearDown() override
    {
        // The rows are members of the fixture, not memory of the matrix, so the element must let
        // go of them before spDestroy runs.
        reduced->ConversionMatrix = nullptr;
        spDestroy(matrix);
    }
    // Runs spPrint with stdout captured and returns the exact text. The flush moves what stdio
    // still buffers into the capture before it is read.
    std::string Printed(int reordered, int data, int header)
    {
        ::testing::internal::CaptureStdout();
        spPrint(matrix, reordered, data, header);
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    SparseMatrix *matrix = nullptr;
    SparseElement *reduced = nullptr;
    // Storage behind the reduced element's conversion matrix; it has to live as long as the
    // element points to it, that is until TearDown.
    ConversionMatrix shared_row[2];
    double block_values[8] = {};
};

// With header 0 only the pattern is printed. Reordered, the first line is external row 3 with its
// columns read 3, 2, 1, and the last is external row 1: -1, nothing, 2, hence x.x.
TEST_F(PrintedMatrix, PatternInExternalAndInternalOrder)
{
    EXPECT_EQ(Printed(0, 0, 0), "x.x\n.\\.\nxxx\n\n\n");
    EXPECT_EQ(Printed(1, 0, 0), "xxx\n.\\.\nx.x\n\n\n");
}

// The whole text is compared, empty lines included. The smallest element, 0.5, lies off the
// diagonal, so the smallest pivot differs from it.
TEST_F(PrintedMatrix, SummaryWithPattern)
{
    // Magnitudes 2, 4, 1, 1, 1, 0.5, 3 over six elements of nine; the
    // diagonal holds 2, 4 and 3. A matrix never ordered gives no fill-in line.
    EXPECT_EQ(Printed(0, 0, 1), "MATRIX SUMMARY\n\n"
                                "Size of matrix = 3 x 3.\n\n"
                                "Matrix before factorization:\n"
                                "Columns 1 to 3.\n"
                                "   1 x.x\n"
                                "   2 .\\.\n"
                                "   3 xxx\n"
                                "\n"
                                "\nLargest element in matrix = 4.\n"
                                "Smallest element in matrix = 0.5.\n"
                                "\nLargest pivot element = 4.\n"
                                "Smallest pivot element = 2.\n"
                                "\nDensity = 66.67%.\n"
                                "\n");
}

TEST_F(PrintedMatrix, ValuesWithColumnHeadings)
{
    // Four characters for the row number, then ten for each column; an absent element shows as
    // three dots.
    std::string expected = "    " + std::string("         1         2         3") + "\n\n"
                           "   1         2       ...        -1\n"
                           "   2       ...         4       ...\n"
                           "   3        -1       0.5         3\n"
                           "\n";
    std::string printed = Printed(0, 1, 1);
    size_t start = printed.find("Matrix before factorization:\n");
    // This has to stop the test: npos + 29 would wrap round to 28, and the comparison below would
    // look at unrelated text.
    ASSERT_NE(start, std::string::npos);
    // The searched line is 28 characters and a newline long, so the values begin 29 after its
    // start.
    EXPECT_EQ(printed.substr(start + 29, expected.size()), expected);
}

// In a complex matrix each row takes two lines, real parts above imaginary ones. An absent element
// is dots in the first and ten blanks in the second, while a present one with no imaginary part
// gives 0j.
TEST(SparsePrint, ComplexValuesGetAnImaginaryLine)
{
    reinit_status();
    int status;
    SparseMatrix *matrix = spCreate(0, 1, &status);
    SparseElement *e = spGetElement(matrix, 1, 1);
    e->Real = 1.5;
    e->Imag = -0.25;
    spGetElement(matrix, 2, 2)->Real = 2;
    ::testing::internal::CaptureStdout();
    spPrint(matrix, 0, 1, 0);
    std::fflush(stdout);
    // The imaginary lines are indented by four blanks even without row numbers: 4 + 10 + 10 = 24
    // characters against 20 for the real parts.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "       1.5       ...\n"
                                                        "        -0.25j          \n"
                                                        "       ...         2\n"
                                                        "              "
                                                        "        0j\n"
                                                        "\n\n");
    spDestroy(matrix);
}

// Without a header there are no row numbers, so a line is ten characters for each column of its
// group: 13 columns give 130, the last 4 give 40.
TEST(SparsePrint, WideMatrixWithValuesPrintsGroupsOfThirteenColumns)
{
    reinit_status();
    int status;
    SparseMatrix *matrix = spCreate(0, 0, &status);
    for (int i = 1; i <= 30; ++i)
        spGetElement(matrix, i, i)->Real = i;
    ::testing::internal::CaptureStdout();
    spPrint(matrix, 0, 1, 0);
    std::fflush(stdout);
    std::istringstream lines(::testing::internal::GetCapturedStdout());
    // Groups of 13, 13 and 4 columns: 30 rows each and an empty line after.
    const size_t widths[] = {130, 130, 40};
    std::string line;
    for (size_t width : widths) {
        for (int row = 1; row <= 30; ++row) {
            // Ends the test at the first missing line, so that a short print does not report a
            // failure for every remaining row.
            ASSERT_TRUE(std::getline(lines, line));
            EXPECT_EQ(line.size(), width) << row;
        }
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(line, "");
    }
    spDestroy(matrix);
}

TEST(SparsePrint, EmptyMatrixPrintsOnlyTheSummary)
{
    reinit_status();
    int status;
    SparseMatrix *matrix = spCreate(0, 0, &status);
    ::testing::internal::CaptureStdout();
    spPrint(matrix, 0, 0, 1);
    std::fflush(stdout);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Columns"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the printed text begins with this string.
    EXPECT_EQ(printed.rfind("MATRIX SUMMARY\n\nSize of matrix = 0 x 0.\n\nMatrix before factorization:\n"
                            "\nLargest element in matrix = 0.\nSmallest element in matrix = 0.\n",
                            0),
              0u);
    spDestroy(matrix);
}

TEST_F(PrintedMatrix, FileDumpWalksColumnsInInternalOrder)
{
    // Internal column 1 is external 3, its elements in internal row order.
    const char *name = "sp_print_matrix.txt";
    ASSERT_EQ(spFileMatrix(matrix, name, "label", 0, 1, 1), 1);
    EXPECT_EQ(ReadFile(name), "label\n3\treal\n"
                              "3\t3\t3\n1\t3\t-1\n"
                              "3\t2\t0.5\n2\t2\t4\n"
                              "3\t1\t-1\n1\t1\t2\n"
                              "0\t0\t0.0\n");
    // Without label, data and header only the positions remain, now in internal numbers, and the
    // closing zero line goes too. The same file name shows that a matrix dump replaces the earlier
    // text.
    ASSERT_EQ(spFileMatrix(matrix, name, "", 1, 0, 0), 1);
    EXPECT_EQ(ReadFile(name), "1\t1\n3\t1\n1\t2\n2\t2\n1\t3\n3\t3\n");
    std::remove(name);
}

// A path through the parent directory, one into a directory that must not exist and an empty name
// each have to return 0 from all three writers.
TEST_F(PrintedMatrix, RefusedOrUnopenableDumpNamesFail)
{
    double vector[4] = {0, 1, 2, 3};
    for (const char *name : {"../sp_print.txt", "no_such_directory/sp_print.txt", ""}) {
        EXPECT_EQ(spFileMatrix(matrix, name, "label", 0, 1, 1), 0) << name;
        EXPECT_EQ(spFileVector(matrix, name, vector), 0) << name;
        EXPECT_EQ(spFileStats(matrix, name, "label"), 0) << name;
    }
}

TEST_F(PrintedMatrix, VectorAndStatisticsAreAppended)
{
    const char *name = "sp_print_stats.txt";
    // The vector and the statistics are added to the end of the file, so a file left by an earlier
    // run would spoil the comparison.
    std::remove(name);
    // Entry 0 is unused; entries 1 to 3 are written in index order, not reversed as the internal
    // numbering is.
    double vector[4] = {0, 1.25, -2, 3};
    ASSERT_EQ(spFileVector(matrix, name, vector), 1);
    ASSERT_EQ(spFileStats(matrix, name, "first"), 1);
    // Six elements, no fill-ins, magnitudes from 0.5 to 4; spCreate's
    // thresholds are read back from the matrix itself.
    char thresholds[200];
    std::snprintf(thresholds, sizeof thresholds, "     Relative Threshold = %e\n     Absolute Threshold = %e\n",
                  matrix->RelPivotThreshold, matrix->AbsPivotThreshold);
    // The averages are 6 elements / 3 rows = 2 and the density is 6 / 9. The vector's lines come
    // first because its call came first.
    EXPECT_EQ(ReadFile(name), std::string("1.25\n-2\n3\n"
                                          "Matrix has not been factored.\n"
                                          "|||  Starting new matrix  |||\n"
                                          "first\n"
                                          "Matrix is real.\n"
                                          "     Size = 3\n"
                                          "     Initial number of elements = 6\n"
                                          "     Initial average number of elements per row = 2.000000\n"
                                          "     Fill-ins = 0\n"
                                          "     Average number of fill-ins per row = 0.000000%\n"
                                          "     Total number of elements = 6\n"
                                          "     Average number of elements per row = 2.000000\n"
                                          "     Density = 66.666667%\n") +
                                  thresholds +
                                  "     Largest Element = 4.000000e+00\n"
                                  "     Smallest Element = 5.000000e-01\n\n\n");
    std::remove(name);
}

// The matrix has size 2 but no element to compare, and both the largest and the smallest must then
// be reported as 0.
TEST(SparsePrint, StatisticsOfAMatrixWithoutElements)
{
    int status;
    SparseMatrix *matrix = spCreate(2, 1, &status);
    const char *name = "sp_print_empty_stats.txt";
    std::remove(name);
    ASSERT_EQ(spFileStats(matrix, name, "empty"), 1);
    std::string text = ReadFile(name);
    EXPECT_NE(text.find("Matrix is complex.\n"), std::string::npos);
    EXPECT_NE(text.find("     Largest Element = 0.000000e+00\n     Smallest Element = 0.000000e+00\n"),
              std::string::npos);
    std::remove(name);
    spDestroy(matrix);
}

} // namespace
