// The rawfile reader: files written by the writer read back with equal values
// in every dialect, form and byte order, and small hand-written rawfiles.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "file_text.h"
#include "output/rawfile.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

namespace {

// Binary mode writes newlines and raw doubles byte for byte, and "wb" empties the file first, so a
// test can rewrite one path for case after case.
void write_text(const std::string &path, const std::string &text)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Reads with a fresh cache so that files rewritten under the same name are
// read again.
VectorSet *readraw(const std::string &path, const char *plot, const char *vector)
{
    // Pointers from an earlier call should not be used after this one. The tests that need two
    // results side by side call readvs_call themselves.
    reinit_rawfile_reader();
    const char *args[] = {path.c_str(), plot, vector};
    VectorSet *result = nullptr;
    // The status is dropped here. A failed read shows as the null that result started with, and
    // the reason is then in rawfile_reader_message() and rawfile_reader_status().
    readvs_call("readraw", 3, args, &result);
    return result;
}

// The value of point k of a complex plot: v1 = (k + sweep, -k), freq = 1e9 (k + 1).
double frequency(int k) { return 1e9 * (k + 1); }

// Writes three plots Sweep1[1].AC1[j] (j = 1..3) of four complex points each,
// with the outer sweep variable vdd = 0.5 j; the nutmeg dialect has no sweep
// variables, so there the plots are AC1[j] alone.
std::string write_swept_file(const char *name, int ascii, int nutmeg)
{
    std::string path = temp_path(name);
    wrd_file *w = wrd_open(path.c_str(), "swept", ascii, 0, nutmeg, 2);
    for (int j = 1; j <= 3; ++j) {
        char plot[64];
        // The number of bracket groups decides the shape read back: two groups put the plots under
        // one sweep root, one group leaves them as a flat chain. The sweep count given to wrd_init
        // must agree with it, 1 for two groups and 0 for one.
        std::snprintf(plot, sizeof plot, nutmeg ? "AC1[%d]" : "Sweep1[1].AC1[%d]", j);
        wrd_init(plot, 3, kRawComplex, nutmeg ? 0 : 1, w);
        double vdd = 0.5 * j;
        wrd_sweep_variable("vdd", 0, &vdd, w);
        // The first output is the independent variable, and the third argument is each output's
        // column, so this order must match the order of the pairs in values.
        wrd_output("freq", 2, 0, nullptr, w);
        wrd_output("v1", 3, 1, nullptr, w);
        wrd_output("i1", 4, 2, nullptr, w);
        for (int k = 0; k < 4; ++k) {
            // Each variable takes a real and an imaginary part, so three variables need six
            // numbers. For j = 2 and k = 3 they are 4e9, 0, 4, -3, 0.003, 0. Adding vdd to v1 lets
            // the nutmeg plots be told apart as well, though they carry no sweep value.
            double values[] = {frequency(k), 0.0, k + vdd, -1.0 * k, 1e-3 * k, 0.0};
            wrd_point(values, kRawValueComplex, w);
        }
        // Every plot is ended before the next wrd_init, and the file is closed before its path is
        // handed back for reading.
        wrd_end(w);
    }
    wrd_close(w);
    return path;
}

// Checks one plot of write_swept_file, read with v1 as the only chosen vector. A failed ASSERT
// returns from this helper alone, so the null and count checks come before the reads that depend
// on them.
void expect_leaf(const VectorSet *leaf, double vdd)
{
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(leaf->kind, kVectorSetKind);
    // Level 0 is the innermost level, whose independent values are the points themselves. A set
    // that holds sweep values is one level higher.
    EXPECT_EQ(leaf->level, 0);
    ASSERT_EQ(leaf->count, 4);
    EXPECT_STREQ(leaf->name, "freq");
    EXPECT_EQ(leaf->value_kind, 2);
    ASSERT_EQ(leaf->variable_count, 1);
    EXPECT_STREQ(leaf->variable_names[0], "v1");
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(leaf->independent[k], frequency(k));
        // The independent variable keeps one real number per point even in a complex plot, while
        // data interleaves the pairs: point k has its real part at 2k and its imaginary part at 2k
        // + 1. Exact comparison works for the text form too, because values such as 2.5 have short
        // exact decimals.
        EXPECT_EQ(leaf->data[0][2 * k], k + vdd);
        // At k = 0 the writer was given -0.0, which compares equal to 0.
        EXPECT_EQ(leaf->data[0][2 * k + 1], -k);
    }
}

TEST(RawfileReader, ReadsBackWhatTheWriterWrote)
{
    // The four cases cross text and binary form with the two dialects. The values are the same in
    // each, so any difference comes from the format.
    struct Case {
        const char *file;
        int ascii, nutmeg;
    } cases[] = {{"rt_system_text.raw", 1, 0},
                 {"rt_system_binary.raw", 0, 0},
                 {"rt_nutmeg_text.raw", 1, 1},
                 {"rt_nutmeg_binary.raw", 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string path = write_swept_file(c.file, c.ascii, c.nutmeg);
        // The file says v1 and the request V1, so variable names must match without regard to
        // case. AC1 alone also finds Sweep1[1].AC1[j], by the last part of the plot name and for
        // every index.
        VectorSet *tree = readraw(path, "AC1", "V1");
        ASSERT_NE(tree, nullptr) << rawfile_reader_message();
        if (c.nutmeg) {
            // Three plots of one level: leaves on the root chain.
            const VectorSet *leaf = tree;
            // The chain keeps file order, so the j-th leaf must carry index j and the values
            // written with vdd = 0.5 j.
            for (int j = 1; j <= 3; ++j, leaf = leaf->next) {
                expect_leaf(leaf, 0.5 * j);
                EXPECT_EQ(leaf->index, j);
            }
            continue;
        }
        // The three plots share Sweep1[1], so they gather under a single root whose independent
        // values are the vdd values 0.5, 1 and 1.5.
        EXPECT_EQ(tree->level, 1);
        EXPECT_STREQ(tree->name, "vdd");
        ASSERT_EQ(tree->count, 3);
        EXPECT_EQ(tree->next, nullptr);
        const VectorSet *leaf = tree->first_child;
        for (int j = 1; j <= 3; ++j, leaf = leaf->next) {
            EXPECT_EQ(tree->independent[j - 1], 0.5 * j);
            // The sweep value is kept twice, in the root's array and in the leaf itself. Both
            // follow the order of the child chain.
            EXPECT_EQ(leaf->sweep_value, 0.5 * j);
            expect_leaf(leaf, 0.5 * j);
        }
    }
    reinit_rawfile_reader();
}

// A system-dialect binary file as a machine of the other byte order writes it.
TEST(RawfileReader, BinaryOfTheOtherByteOrder)
{
    // The bytes go through an integer because a swapped double may be a bit pattern that does not
    // survive being handled as a double. The explicit length of 8 keeps zero bytes in the string.
    auto swapped = [](double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, 8);
        bits = __builtin_bswap64(bits);
        return std::string(reinterpret_cast<const char *>(&bits), 8);
    };
    // The mark is swapped like the values, since it is what tells the reader that the numbers need
    // turning round.
    uint64_t mark = __builtin_bswap64(kRawByteOrderMark);
    // This header has no "No. Points" line, so the number of points has to come from the data: a
    // newline opens each point and "#" ends the plot.
    std::string text = "File Format: NLQ\nRevision:  2.01\nTitle: t\nDate: now\n"
                       "Plotname: DC1[1]\nFlags: real \nNo. Sweep Variables: 0\nSweep Variables:\t\n"
                       "No. Variables: 2\nVariables:\t0\tvin\tvoltage \n\t\t1\tvout\tvoltage \nBinary:8:";
    text += std::string(reinterpret_cast<const char *>(&mark), 8);
    // The point for k = 2 is a newline, then 0.5 and -6 as eight swapped bytes each.
    for (int k = 0; k < 3; ++k)
        text += "\n" + swapped(k * 0.25) + swapped(-3.0 * k);
    text += "#\n\n";
    std::string path = temp_path("swapped.raw");
    write_text(path, text);
    VectorSet *tree = readraw(path, "DC1", "vout");
    ASSERT_NE(tree, nullptr) << rawfile_reader_message();
    ASSERT_EQ(tree->count, 3);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(tree->independent[k], k * 0.25);
        EXPECT_EQ(tree->data[0][k], -3.0 * k);
    }
    reinit_rawfile_reader();
}

// The older binary form of the system dialect: each point after its index and
// a tab, in the reading machine's order, without a byte-order mark.
TEST(RawfileReader, IndexedBinaryPoints)
{
    // Here the header does give the point count, and no "#" follows the data, so the count of 2
    // bounds the reading.
    std::string text = "File Format: NLQ\nTitle: t\nDate: now\nPlotname: DC1[1]\nFlags: real\n"
                       "No. Points: 2\nNo. Variables: 2\nVariables:\t0\tx\tnone\n\t\t1\ty\tnone\nBinary:\n";
    for (int k = 0; k < 2; ++k) {
        double values[2] = {1.0 + k, 10.0 * k};
        // Point 1 is the text "1", a tab and the 16 bytes of 2.0 and 10.0. The length must be
        // passed because the doubles contain zero bytes.
        text += std::to_string(k) + "\t" + std::string(reinterpret_cast<const char *>(values), sizeof values);
    }
    std::string path = temp_path("indexed.raw");
    write_text(path, text);
    VectorSet *tree = readraw(path, "DC1", "y");
    ASSERT_NE(tree, nullptr) << rawfile_reader_message();
    ASSERT_EQ(tree->count, 2);
    EXPECT_EQ(tree->independent[1], 2.0);
    EXPECT_EQ(tree->data[0][1], 10.0);
    reinit_rawfile_reader();
}

// The "File Format" line marks the system dialect. Tests that want nutmeg begin with "Title:"
// instead.
const char kHeader[] = "File Format: NLQ\nTitle: t\nDate: now\n";

// Nutmeg binary plots with and without the line end after "Binary:"; the
// first value's first byte is itself a newline, so only the value count can
// tell the line end from the data.
TEST(RawfileReader, NutmegBinaryWithAndWithoutLineEnd)
{
    uint64_t bits = 0x3FF000000000000AULL; // 1 + 10 ulp; its low byte is '\n'
    double first;
    std::memcpy(&first, &bits, 8);
    ASSERT_EQ(reinterpret_cast<const unsigned char *>(&first)[0], '\n'); // a little-endian machine
    // All four combinations matter. With a second plot the file goes on after the data, so the
    // distance to the end of the file does not by itself show whether a line end was there.
    for (bool line_end : {true, false})
        for (bool second_plot : {false, true}) {
            SCOPED_TRACE(std::to_string(line_end) + std::to_string(second_plot));
            // Two variables and two points make four doubles, 32 bytes. After "Binary:" the first
            // plot therefore holds 33 bytes with the line end and 32 without.
            std::string plot = "Plotname: DC1[1]\nFlags: real\nNo. Variables: 2\nNo. Points: 2\n"
                               "Variables:\t0\tx\tvoltage\n\t1\ty\tvoltage\n";
            plot += line_end ? "Binary:\n" : "Binary:";
            double values[4] = {first, 3.0, 2.0, -4.0};
            plot += std::string(reinterpret_cast<const char *>(values), sizeof values);
            std::string text = "Title: t\nDate: now\n" + plot;
            if (second_plot)
                text += "Plotname: DC2[1]\nFlags: real\nNo. Variables: 1\nNo. Points: 1\n"
                        "Variables:\t0\tx\tvoltage\nValues:\n0\t1\n";
            std::string path = temp_path("nutmeg_line_end.raw");
            write_text(path, text);
            VectorSet *tree = readraw(path, "DC1", "y");
            ASSERT_NE(tree, nullptr) << rawfile_reader_message();
            ASSERT_EQ(tree->count, 2);
            // Taking the value's own newline byte for the line end would shift every later byte by
            // one, which the exact comparisons here would show.
            EXPECT_EQ(tree->independent[0], first);
            EXPECT_EQ(tree->independent[1], 2.0);
            EXPECT_EQ(tree->data[0][0], 3.0);
            EXPECT_EQ(tree->data[0][1], -4.0);
        }
    reinit_rawfile_reader();
}

// A plot index longer than an int reads as the largest int instead of
// wrapping; header counts beyond an int are refused as bad counts.
TEST(RawfileReader, LongNumbersAreBounded)
{
    // Leading blanks are skipped and the first character that is not a digit ends the number. The
    // largest int itself passes unchanged, and one more already gives the limit.
    EXPECT_EQ(scannum("  2147483647"), 2147483647);
    EXPECT_EQ(scannum("2147483648"), 2147483647);
    EXPECT_EQ(scannum("99999999999999999999999999"), 2147483647);
    EXPECT_EQ(scannum("12]"), 12);
    std::string text = std::string(kHeader) + "Plotname: DC1[99999999999999999999]\nFlags: real\n"
                       "No. Sweep Variables: 0\nSweep Variables:\nNo. Variables: 1\nNo. Points: 2\n"
                       "Variables:\t0\tx\tnone\nValues:\n0\t1\n1\t2\n#\n";
    std::string path = temp_path("long_index.raw");
    write_text(path, text);
    // The request uses the same overlong index as the file and must still find the plot.
    VectorSet *tree = readraw(path, "DC1[99999999999999999999]", "x");
    ASSERT_NE(tree, nullptr) << rawfile_reader_message();
    EXPECT_EQ(tree->index, 2147483647);
    EXPECT_EQ(tree->count, 2);
    std::string huge = std::string(kHeader) + "Plotname: DC1[1]\nFlags: real\n"
                       "No. Sweep Variables: 0\nSweep Variables:\nNo. Variables: 1\nNo. Points: 99999999999\n"
                       "Variables:\t0\tx\tnone\nValues:\n0\t1\n#\n";
    write_text(path, huge);
    EXPECT_EQ(readraw(path, "DC1", "x"), nullptr);
    // The count that does not fit is reported as -1, not as whatever it would wrap to.
    EXPECT_NE(std::string(rawfile_reader_message()).find("Bad number of points (-1)"), std::string::npos)
        << rawfile_reader_message();
    // A count that shrinks after the variable list was read is refused, not
    // used to size points that hold fewer values than were matched.
    std::string shrunk = std::string(kHeader) + "Plotname: DC1[1]\nFlags: real\nNo. Variables: 2\nNo. Points: 1\n"
                         "Variables:\t0\tx\tnone\n\t1\ty\tnone\nNo. Variables: 1\nValues:\n0\t1\t2\n#\n";
    write_text(path, shrunk);
    EXPECT_EQ(readraw(path, "DC1", "y"), nullptr);
    reinit_rawfile_reader();
}


// A one-level system-dialect text plot with the given variables and rows.
std::string text_plot(const std::string &plot, const std::string &variables, const std::string &values)
{
    // The variables text brings its own "No. Variables" line, and the values text brings the
    // closing "#". Callers can so leave out or spoil either part to build a malformed file.
    return "Plotname: " + plot + "\nFlags: real\nNo. Sweep Variables: 0\nSweep Variables:\n" + variables +
           "Values:\n" + values;
}

TEST(RawfileReader, VariableNamesAndPatterns)
{
    std::string path = temp_path("names.raw");
    // The first point is spread over two lines, index 0 with 1, 2, 3, 4, so line ends do not
    // separate points. The second is index 1 with 2, 3, 4, 5. The comment line inside the variable
    // list must not count as a variable.
    write_text(path, std::string(kHeader) +
                         text_plot("OP X1.DC1[1]",
                                   "No. Variables: 4\nVariables:\t0\tsweep\tnone\n; a comment\n\t\t1\t3\tvoltage\n"
                                   "\t\t2\tI_in\tcurrent\n\t\t3\tiout\tcurrent\n",
                                   "0 1 2\n 3 4\n1 2 3 4 5\n#\n"));
    // A voltage stored under the bare name 3 is found as v(3), and the result carries the
    // requested spelling. Its value at point 1 is 3.
    VectorSet *tree = readraw(path, "DC1", "v(3)");
    ASSERT_NE(tree, nullptr) << rawfile_reader_message();
    ASSERT_EQ(tree->variable_count, 1);
    EXPECT_STREQ(tree->variable_names[0], "v(3)");
    EXPECT_EQ(tree->data[0][1], 3.0);

    // The pattern ignores case and keeps file order: I_in first, then iout, whose value at point 1
    // is 5. The first variable, sweep, does not match but still supplies the independent values.
    tree = readraw(path, "DC1", "i*");
    ASSERT_NE(tree, nullptr) << rawfile_reader_message();
    ASSERT_EQ(tree->variable_count, 2);
    EXPECT_STREQ(tree->variable_names[0], "I_in");
    EXPECT_STREQ(tree->variable_names[1], "iout");
    EXPECT_EQ(tree->data[1][1], 5.0);
    EXPECT_STREQ(tree->name, "sweep");

    // Two failures are kept apart: the plot exists but no variable matches, or no plot has the
    // name at all. The second message prints the request with empty brackets when no index was
    // given.
    EXPECT_EQ(readraw(path, "DC1", "nothing"), nullptr);
    EXPECT_NE(std::string(rawfile_reader_message()).find("No variables were read"), std::string::npos);
    EXPECT_EQ(readraw(path, "DC2", "i*"), nullptr);
    EXPECT_STREQ(rawfile_reader_message(), "Unable to find any vector set named `DC2[]'.");
    // A pattern name is compared whole: DC10 is not DC1.
    EXPECT_EQ(readraw(path, "DC10", "i*"), nullptr);
    // Without brackets a request takes any index, with brackets only that one.
    EXPECT_NE(readraw(path, "DC1[1]", "i*"), nullptr);
    EXPECT_EQ(readraw(path, "DC1[2]", "i*"), nullptr);
    reinit_rawfile_reader();
}

TEST(RawfileReader, DifferentBracketCountsAndMonotonicity)
{
    std::string vars = "No. Variables: 2\nVariables:\t0\tx\tnone\n\t\t1\ty\tnone\n";
    std::string path = temp_path("mono.raw");
    // Each row is the point index, x and y. In the first plot x falls 3, 2, 1, in the last it
    // rises 4, 5, so the direction is judged plot by plot. The constant y values show that only x
    // has to be monotonic.
    write_text(path, std::string(kHeader) + text_plot("A.DC1[1]", vars, "0 3 1\n1 2 1\n2 1 1\n#\n") +
                         "Plotname: B[1].DC1[2]\nFlags: real\n" + vars + "Values:\n0 9 9\n#\n" +
                         text_plot("DC1[3]", vars, "0 4 0\n1 5 0\n#\n"));
    VectorSet *tree = readraw(path, "DC1", "y");
    ASSERT_NE(tree, nullptr) << rawfile_reader_message();
    // The plot with two bracket groups is skipped; decreasing values pass.
    EXPECT_EQ(tree->index, 1);
    ASSERT_NE(tree->next, nullptr);
    EXPECT_EQ(tree->next->index, 3);
    EXPECT_EQ(tree->next->next, nullptr);

    // x runs 1, 2, 2, 3, and the one repeated value is enough to refuse the whole request.
    write_text(path, std::string(kHeader) + text_plot("DC1[1]", vars, "0 1 0\n1 2 0\n2 2 0\n3 3 0\n#\n"));
    EXPECT_EQ(readraw(path, "DC1", "y"), nullptr);
    EXPECT_EQ(std::string(rawfile_reader_message()),
                 "In function `readraw':  independent variable `x' is not strictly monotonic\n"
                 "    in file/library `" + path + "'.");
    reinit_rawfile_reader();
}

TEST(RawfileReader, MalformedFilesFailWithTheirMessages)
{
    std::string vars = "No. Variables: 2\nVariables:\t0\tx\tnone\n\t\t1\ty\tnone\n";
    // The cases go from data errors to header errors. Several files stop right after the bad
    // header line, so the message has to come as that line is read. A plot name with n bracket
    // groups calls for n - 1 sweep variables, which is why DC1[1] expects 0. Two billion points of
    // two doubles would need 32 GB.
    struct Case {
        std::string text;
        const char *message_start;
    } cases[] = {
        {std::string(kHeader) + text_plot("DC1[1]", vars, "0 1 2\n1 2 3\n"), "Bad data format in rawfile."},
        {std::string(kHeader) + text_plot("DC1[1]", vars, "0 1 2\n2 2 3\n#\n"),
         "Rawfile data vector index is incorrect, `1' expected, `2' found."},
        {std::string(kHeader) + "Plotname: DC1[1]\nNo. Variables: 3\nVariables:\t0\tx\tnone\n\t\t1\ty\tnone\n",
         "Bad line in rawfile:"},
        {std::string(kHeader) + "Plotname: DC1[1]\nNo. Variables: 0\n", "Bad number of variables (0)"},
        // A point count far beyond what the file holds is refused, not allocated.
        {std::string(kHeader) + "Plotname: DC1[1]\nNo. Points: 2000000000\n" + vars + "Values:\n0 1 2\n",
         "Bad data format in rawfile (perhaps EOF was encountered?)."},
        {std::string(kHeader) + "Plotname: DC1[1]\nNo. Points: 0\n", "Bad number of points (0)"},
        {std::string(kHeader) + "Plotname: DC1[1]\nNo. Variables: 2\nVariables:\t0\tx\tnone\n\t\t2\ty\tnone\n",
         "Rawfile variable index is incorrect, `1' expected, `2' found."},
        {std::string(kHeader) + "Plotname: DC1[1]\nNo. Sweep Variables: 1\nSweep Variables:\ta 1\n",
         "Bad number of sweep variables in rawfile, `0' expected, `1' found."},
        {std::string(kHeader) + "Plotname: DC1[1]\nWhatever: 1\n", "Bad line in rawfile: \"Whatever: 1\""},
        {"Title: t\nDate: d\nPlotname: S[1].DC1[1]\nFlags: real\n",
         "Error in `readraw':   File/library `"},
    };
    std::string path = temp_path("bad.raw");
    for (const Case &c : cases) {
        write_text(path, c.text);
        EXPECT_EQ(readraw(path, "DC1", "y"), nullptr) << c.text;
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // rest of a message may hold the path or the offending line.
        EXPECT_EQ(std::string(rawfile_reader_message()).rfind(c.message_start, 0), 0u)
            << rawfile_reader_message() << "\n--- for ---\n"
            << c.text;
        EXPECT_EQ(rawfile_reader_status(), kRawReadReport);
    }
    // Nothing in this test writes that name, so the open itself fails and the message must name
    // the file.
    EXPECT_EQ(readraw(temp_path("missing.raw"), "DC1", "y"), nullptr);
    EXPECT_NE(std::string(rawfile_reader_message()).find("missing.raw"), std::string::npos);
    reinit_rawfile_reader();
}

TEST(RawfileReader, CacheAndArguments)
{
    std::string path = temp_path("cached.raw");
    write_text(path, std::string(kHeader) +
                         text_plot("DC1[1]", "No. Variables: 2\nVariables:\t0\tx\tnone\n\t\t1\ty\tnone\n",
                                   "0 1 2\n1 2 3\n#\n"));
    reinit_rawfile_reader();
    // The blanks around the arguments must be trimmed before the cache is searched: the unpadded
    // readdata call further down finds the same record.
    std::string padded = "  " + path + " ";
    const char *raw_args[] = {padded.c_str(), " DC1", "y "};
    VectorSet *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(readvs_call("readraw", 3, raw_args, &first), 0) << rawfile_reader_message();
    // With the file gone a new reading would fail, so success below can only come from the cache.
    std::remove(path.c_str());
    // The second identical call does not read the file again.
    ASSERT_EQ(readvs_call("readraw", 3, raw_args, &second), 0);
    EXPECT_EQ(first, second);
    // readdata takes the plot and vector first and the source last, while readraw starts with the
    // path. Both orders must lead to one record, hence the same pointer.
    const char *data_args[] = {"DC1", "y", path.c_str()};
    ASSERT_EQ(readvs_call("readdata", 3, data_args, &third), 0);
    EXPECT_EQ(third, first);

    // The argument count rules here, not the array, which does hold a third entry. Three arguments
    // name a file, four a library and its item.
    EXPECT_EQ(readvs_call("readdata", 2, data_args, &third), kRawReadReport);
    EXPECT_STREQ(rawfile_reader_message(), "Function `readdata': not enough arguments specified.\n"
                                           "    Expected at either 3 or 4 arguments, but only 2 were given.");
    // A null entry stands for an argument that is not a string and gets a status of its own, apart
    // from the ordinary report.
    const char *typed_args[] = {path.c_str(), nullptr, "y"};
    EXPECT_EQ(readvs_call("readraw", 3, typed_args, &third), kRawReadArgumentType);
    const char *lib_args[] = {"lib", "item", "DC1", "y"};
    EXPECT_EQ(readvs_call("readlib", 4, lib_args, &third), kRawReadReport);
    char buffer[128];
    EXPECT_STREQ(readvs_no_derivative_message("readlib", buffer, sizeof buffer),
                 "    derivative of function `readlib' is not supported");
    reinit_rawfile_reader();
}

// A table model asks for each plot of its data file in turn: the plots after
// the first are cut from the first reading while the file is unchanged (its
// size and modification time), and a rewritten file is read again.
TEST(RawfileReader, PlotsOfOneFileComeFromOneReading)
{
    std::string path = temp_path("two_plots.raw");
    auto plots = [](const char *y1, const char *y2) {
        const char *vars = "No. Variables: 2\nVariables:\t0\tx\tnone\n\t\t1\ty\tnone\n";
        return std::string(kHeader) + text_plot("DC1[1]", vars, std::string("0 1 ") + y1 + "\n#\n") +
               text_plot("DC2[1]", vars, std::string("0 1 ") + y2 + "\n#\n");
    };
    write_text(path, plots("2", "3"));
    // The times are taken before the rewrite so that they can be put back afterwards.
    struct stat original {};
    ASSERT_EQ(::stat(path.c_str(), &original), 0);
    reinit_rawfile_reader();
    const char *first_args[] = {"DC1", "y", path.c_str()};
    VectorSet *first = nullptr, *second = nullptr, *third = nullptr;
    ASSERT_EQ(readvs_call("readdata", 3, first_args, &first), 0) << rawfile_reader_message();
    EXPECT_EQ(first->data[0][0], 2.0);
    // Same size and time: the second plot comes from the text already read.
    write_text(path, plots("8", "9"));
    // utimensat expects the access time first, then the modification time. The new text has the
    // same length, so with the old time restored the file looks unchanged.
    const timespec times[2] = {original.st_atim, original.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    const char *second_args[] = {"DC2", "y", path.c_str()};
    ASSERT_EQ(readvs_call("readdata", 3, second_args, &second), 0) << rawfile_reader_message();
    // The file now holds 9 for this plot. Getting 3 proves that the text of the first reading was
    // used.
    EXPECT_EQ(second->data[0][0], 3.0);
    // A rewritten file (another size) is read again.
    write_text(path, plots("8.5", "9.5"));
    // The pattern y* differs from y, so the DC2 record already cached cannot answer and the file
    // has to be looked at. Each new number is two characters longer, which changes the size.
    const char *third_args[] = {"DC2", "y*", path.c_str()};
    ASSERT_EQ(readvs_call("readdata", 3, third_args, &third), 0) << rawfile_reader_message();
    EXPECT_EQ(third->data[0][0], 9.5);
    VectorSet *again = nullptr;
    // A request with the same arguments returns its old record, with y still 2, even though the
    // file has changed since.
    ASSERT_EQ(readvs_call("readdata", 3, first_args, &again), 0);
    EXPECT_EQ(again, first) << "records already read stay cached";
    reinit_rawfile_reader();
    std::remove(path.c_str());
}

// Stands in for a library with one item. Success returns 0 with contents and length set, failure
// returns 1 with a text in error, which is cut to size.
int fake_library(const char *library, const char *item, char **contents, long *length, char *error, int size)
{
    if (std::strcmp(library, "models") != 0 || std::strcmp(item, "diode") != 0) {
        std::snprintf(error, static_cast<size_t>(size), "no item `%s' in library `%s'", item, library);
        return 1;
    }
    std::string text = std::string(kHeader) +
                       text_plot("DC1[1]", "No. Variables: 2\nVariables:\t0\tv\tnone\n\t\t1\ti\tnone\n",
                                 "0 0 0\n1 0.7 1e-3\n#\n");
    *contents = static_cast<char *>(MMalloc(text.size()));
    // The buffer has no closing zero, so length alone marks its end. No pointer to it is kept
    // here, so it belongs to the caller.
    std::memcpy(*contents, text.data(), text.size());
    *length = static_cast<long>(text.size());
    return 0;
}

TEST(RawfileReader, LibraryItemsReadLikeFiles)
{
    reinit_rawfile_reader();
    set_rawfile_library_reader(fake_library);
    // readlib takes the library and item first, while readdata below takes them last, after the
    // plot and vector.
    const char *args[] = {"models", "diode", "DC1", "i"};
    VectorSet *tree = nullptr;
    ASSERT_EQ(readvs_call("readlib", 4, args, &tree), 0) << rawfile_reader_message();
    EXPECT_EQ(tree->data[0][1], 1e-3);
    const char *missing[] = {"DC1", "i", "models", "bjt"};
    EXPECT_EQ(readvs_call("readdata", 4, missing, &tree), kRawReadReport);
    // The library reader's own text must come through as the message unchanged.
    EXPECT_STREQ(rawfile_reader_message(), "no item `bjt' in library `models'");
    // The installed function outlives the test, so it is taken out again before other tests run.
    set_rawfile_library_reader(nullptr);
    reinit_rawfile_reader();
}

TEST(RawfileReader, CopyIsDeepAndIndependent)
{
    std::string path = write_swept_file("copy.raw", 1, 0);
    // The star matches the independent variable too, so data[0] is freq, data[1] is v1 and data[2]
    // is i1.
    VectorSet *tree = readraw(path, "AC1", "*");
    ASSERT_NE(tree, nullptr) << rawfile_reader_message();
    VectorSet *copy = copy_vectorset(tree);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->first_child, tree->first_child);
    EXPECT_EQ(copy->first_child->variable_count, 3);
    EXPECT_STREQ(copy->first_child->variable_names[2], "i1");
    // Writing into the copy must leave the original at 0.5, the real part of v1 at point 0 for vdd
    // = 0.5.
    copy->first_child->data[1][0] = 99.0;
    EXPECT_EQ(tree->first_child->data[1][0], 0.5);
    EXPECT_EQ(copy->independent[2], 1.5);
    // Only the copy is freed by hand. The tree stays with the reader, whose reset follows.
    free_vectorset(copy);
    reinit_rawfile_reader();
}

TEST(RawfileReader, TextHelpers)
{
    EXPECT_TRUE(ciequal("Plot", "pLOT"));
    EXPECT_FALSE(ciequal("Plot", "Plots"));
    // cieq tests whether the text begins with its second argument, whereas ciequal needs both
    // strings to be equal to the end.
    EXPECT_TRUE(cieq("No. Points: 3", "no. points:"));
    // The third character counts: the end of "ab" differs from c.
    EXPECT_FALSE(cieqn("ab", "abc", 3));
    // ciprefix takes the prefix first and returns the place in the text after it and the blanks
    // that follow, or null when the prefix is not there.
    EXPECT_STREQ(ciprefix("flags:", "Flags:   real"), "real");
    EXPECT_EQ(ciprefix("flags:", "Flag"), nullptr);
    EXPECT_EQ(scannum("  42]"), 42);
    // Text without a number gives 0, the same as a written zero.
    EXPECT_EQ(scannum("x"), 0);
    EXPECT_TRUE(is_comment("  ; note"));
    EXPECT_FALSE(is_comment("a;"));
    const char *cursor = "  one two";
    const char *token = scantok(&cursor);
    // The token is compared by length because it is not a string of its own. The scan also moves
    // the cursor on, so the next call starts after "one".
    EXPECT_EQ(std::string(token, 3), "one");
    char *copy = gettok(&cursor);
    EXPECT_STREQ(copy, "two");
    // gettok returns an allocated, terminated copy that the caller must release with this
    // function.
    gmem_kv_free(copy);
}

} // namespace
