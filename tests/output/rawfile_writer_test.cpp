// The rawfile writer, byte for byte in header and layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "output/rawfile.h"
#include "qcl/memory_counts.h"
#include "utils/utils.h"

namespace {

// Everything after the "Date:" line, which holds the clock.
std::string after_date(const std::string &text)
{
    size_t date = text.find("Date: ");
    return text.substr(text.find('\n', date) + 1);
}

const double kInf = std::numeric_limits<double>::infinity();

// What a binary rawfile of the system dialect holds after "Binary:8:" and
// its byte-order mark (the points and the end line).
std::string system_binary_data(const std::string &path)
{
    std::string text = read_file(path);
    size_t at = text.find("\nBinary:8:");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no binary data in " << path;
        return "";
    }
    return text.substr(at + std::strlen("\nBinary:8:") + 8);
}

TEST(RawfileWriter, SystemDialectTextLayout)
{
    std::string path = temp_path("system.raw");
    wrd_file *w = wrd_open(path.c_str(), "amp.ckt", 1, 0, 0, 2);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(wrd_init("DC1[1]", 3, kRawReal, 0, w), 0);
    // Value indexes pick the values out of the caller's array in another order.
    wrd_output("v1", 3, 2, nullptr, w);
    wrd_output("i1", 4, 0, "", w);
    wrd_output("", 9, 1, "dB", w);
    double first[] = {2.0, 3.0, 1.0};
    double second[] = {1e-309, -kInf, 1.5e9};
    EXPECT_EQ(wrd_point(first, kRawValueReal, w), 0);
    EXPECT_EQ(wrd_point(second, kRawValueReal, w), 0);
    EXPECT_EQ(wrd_end(w), 0);
    EXPECT_EQ(w->non_finite_values, 1);
    EXPECT_EQ(wrd_data_was_written(w), 1);
    wrd_close(w);

    std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, 50), "File Format: NLQ\nRevision:  2.01\nTitle: amp.ckt\nDa");
    EXPECT_EQ(after_date(text), "Plotname: DC1[1]\n"
                                "Flags: real \n"
                                "No. Sweep Variables: 0\n"
                                "Sweep Variables:\t\n"
                                "No. Variables: 3\n"
                                "Variables:\t0\tv1\tvoltage \n"
                                "\t\t1\ti1\tcurrent \n"
                                "\t\t2\tgeneric2\tz-param dB\n"
                                "Values:\n"
                                "0\t1.000000000000000e+00\t2.000000000000000e+00\n"
                                "\t3.000000000000000e+00\n"
                                "1\t1.500000000000000e+09\t0.000000000000000e+00\n"
                                "\t-1.0e+300\n"
                                "#\n\n");
}

// Text values are the C library's "%.*e" of each value at every precision:
// ties between two decimals (1.25, 0.125), a rounding that carries into the
// exponent, negative zero (written as 0), the largest double, and precisions
// past 17 digits.
TEST(RawfileWriter, TextValuesAreThoseOfTheCFormat)
{
    const double values[] = {1.25,   0.125,  -2.5,   9.99995e10, 1.0 / 3.0, -0.0, 0.1,
                             1e-299, 6.02214076e23, std::numeric_limits<double>::max(), -7.0e-5};
    for (int precision : {1, 2, 4, 15, 17, 40, 60}) {
        SCOPED_TRACE(precision);
        std::string path = temp_path("precision.raw");
        wrd_file *w = wrd_open(path.c_str(), "p", 1, precision, 0, 0);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(wrd_init("p", 1, kRawReal, 0, w), 0);
        wrd_output("v", 3, 0, nullptr, w);
        std::string expected;
        int point = 0;
        for (double v : values) {
            EXPECT_EQ(wrd_point(&v, kRawValueReal, w), 0);
            char text[400];
            // Magnitudes below the smallest normal double, -0 among them, are written as 0.
            std::snprintf(text, sizeof text, "%d\t%.*e\n", point++, precision, v == 0.0 ? 0.0 : v);
            expected += text;
        }
        EXPECT_EQ(wrd_end(w), 0);
        wrd_close(w);
        std::string whole = read_file(path);
        size_t data = whole.find("Values:\n");
        ASSERT_NE(data, std::string::npos);
        EXPECT_EQ(whole.substr(data + 8, expected.size()), expected);
    }
}

TEST(RawfileWriter, EvenPointsEndWithEmptyLineAndComplexIsOnePerLine)
{
    std::string path = temp_path("pairs.raw");
    wrd_file *w = wrd_open(path.c_str(), nullptr, 1, 3, 0, 0);
    ASSERT_NE(w, nullptr);
    wrd_init("AC1[1]", 2, kRawComplex, 2, w);
    double outer = 25.0, complex_outer[] = {1.0, -2.0};
    wrd_sweep_variable("temp", 0, &outer, w);
    wrd_sweep_variable("", kRawSweepComplex, complex_outer, w);
    wrd_output("freq", 2, 0, nullptr, w);
    wrd_output("v(2)", 3, 1, nullptr, w);
    double point[] = {1e9, 0.0, 0.5, -0.25};
    wrd_point(point, kRawValueComplex, w);
    wrd_end(w);
    wrd_init("AC2[1]", 2, kRawReal, 0, w);
    wrd_output("a", 0, 0, nullptr, w);
    wrd_output("b", 0, 1, nullptr, w);
    double reals[] = {1.0, 2.0};
    wrd_point(reals, kRawValueReal, w);
    wrd_end(w);
    wrd_close(w);

    EXPECT_EQ(after_date(read_file(path)), "Plotname: AC1[1]\n"
                                           "Flags: complex \n"
                                           "No. Sweep Variables: 2\n"
                                           "Sweep Variables:\ttemp\t2.500e+01\n"
                                           "\t\t\tno_name1\t1.000e+00,-2.000e+00\n"
                                           "No. Variables: 2\n"
                                           "Variables:\t0\tfreq\tfrequency \n"
                                           "\t\t1\tv(2)\tvoltage \n"
                                           "Values:\n"
                                           "0\t1.000e+09,0.000e+00\n"
                                           "\t5.000e-01,-2.500e-01\n"
                                           "\n"
                                           "#\n\n"
                                           "Plotname: AC2[1]\n"
                                           "Flags: real \n"
                                           "No. Sweep Variables: 0\n"
                                           "Sweep Variables:\t\n"
                                           "No. Variables: 2\n"
                                           "Variables:\t0\ta\tnone \n"
                                           "\t\t1\tb\tnone \n"
                                           "Values:\n"
                                           "0\t1.000e+00\t2.000e+00\n"
                                           "\n"
                                           "#\n\n");
    EXPECT_NE(read_file(path).find("Title: Nameless plot\n"), std::string::npos);
}

TEST(RawfileWriter, NutmegForcedEndCompletesThePointAndPatchesCounts)
{
    std::string path = temp_path("nutmeg.raw");
    wrd_file *w = wrd_open(path.c_str(), "t", 1, 2, 1, 5);
    ASSERT_NE(w, nullptr);
    wrd_init("TRAN", 5, kRawReal, 1, w);
    double sweep = 3.0;
    wrd_sweep_variable("ignored", 0, &sweep, w); // the nutmeg dialect has none
    wrd_output("time", 1, 0, nullptr, w);
    wrd_output("v1", 3, 1, nullptr, w);
    wrd_output("v2", 3, 2, nullptr, w);
    wrd_output("n", 5, 3, nullptr, w);
    wrd_output("y", 8, 4, nullptr, w);
    double values[] = {1, 2, 3, 4, 5};
    for (int k = 0; k < 3; ++k)
        wrd_point(values, kRawValueReal, w);
    wrd_partial_point(2, values, kRawValueReal, w);
    EXPECT_EQ(wrd_force_end(w), 0);
    wrd_close(w);

    std::string text = read_file(path);
    EXPECT_EQ(text.substr(0, 8), "Title: t");
    EXPECT_EQ(after_date(text), "Plotname: TRAN\n"
                                "Flags: real \n"
                                "No. Variables: 5      \n"
                                "No. Points: 4       \n"
                                "Variables:\t0\ttime\ttime \n"
                                "\t\t1\tv1\tvoltage \n"
                                "\t\t2\tv2\tvoltage \n"
                                "\t\t3\tn\tv-noise \n"
                                "\t\t4\ty\tnone \n"
                                "Values:\n"
                                "0\t1.00e+00\t2.00e+00\n\t3.00e+00\t4.00e+00\n\t5.00e+00\n"
                                "1\t1.00e+00\t2.00e+00\n\t3.00e+00\t4.00e+00\n\t5.00e+00\n"
                                "2\t1.00e+00\t2.00e+00\n\t3.00e+00\t4.00e+00\n\t5.00e+00\n"
                                "3\t1.00e+00\t2.00e+00\n\t0.00e+00\t0.00e+00\n\t0.00e+00\n");
}

TEST(RawfileWriter, PlotWithoutPointsKeepsPlaceholdersAndHasNoEndLine)
{
    std::string path = temp_path("empty.raw");
    wrd_file *w = wrd_open(path.c_str(), "t", 1, 0, 1, 0);
    wrd_init("X", 1, kRawReal, 0, w);
    wrd_output("a", 0, 0, nullptr, w);
    EXPECT_EQ(wrd_force_end(w), 0);
    EXPECT_EQ(wrd_data_was_written(w), 0);
    wrd_close(w);
    EXPECT_EQ(after_date(read_file(path)), "Plotname: X\nFlags: real \nNo. Variables: 0      \nNo. Points: 0       \n"
                                           "Variables:\t0\ta\tnone ");
}

TEST(RawfileWriter, BinaryLayoutsOfBothDialects)
{
    double point[] = {1.0, std::nan(""), -2.0};
    for (int nutmeg : {0, 1}) {
        std::string path = temp_path(nutmeg ? "bin_nutmeg.raw" : "bin_system.raw");
        wrd_file *w = wrd_open(path.c_str(), "b", 0, 0, nutmeg, 0);
        wrd_init("B[1]", 3, kRawReal, 0, w);
        wrd_output("x", 0, 0, nullptr, w);
        wrd_output("y", 0, 1, nullptr, w);
        wrd_output("z", 0, 2, nullptr, w);
        wrd_point(point, kRawValueReal, w);
        wrd_point(point, kRawValueReal, w);
        wrd_end(w);
        EXPECT_EQ(w->non_finite_values, 2);
        wrd_close(w);

        std::string text = read_file(path);
        // The nutmeg form ends the keyword's line, as nutmeg readers expect.
        std::string marker = nutmeg ? "\nBinary:\n" : "\nBinary:8:";
        size_t at = text.find(marker);
        ASSERT_NE(at, std::string::npos);
        at += marker.size();
        if (!nutmeg) {
            uint64_t mark;
            std::memcpy(&mark, text.data() + at, 8);
            EXPECT_EQ(mark, kRawByteOrderMark);
            at += 8;
        }
        for (int p = 0; p < 2; ++p) {
            if (!nutmeg) {
                EXPECT_EQ(text[at++], '\n');
            }
            double values[3];
            std::memcpy(values, text.data() + at, sizeof values);
            at += sizeof values;
            EXPECT_EQ(values[0], 1.0);
            EXPECT_EQ(values[1], 1.0e300); // NaN without its sign bit
            EXPECT_EQ(values[2], -2.0);
        }
        EXPECT_EQ(text.substr(at), nutmeg ? "" : "#\n\n");
    }
}

// Binary complex points take each variable's pair through its value index;
// a part below the smallest normal double (a subnormal, -0) is written as +0
// and a part that is not finite as 1.0e+300 with its sign, each variable
// warned of once however many of its points and parts are not finite.
TEST(RawfileWriter, BinaryComplexPartsAreFlushedAndStoodInThroughTheirIndexes)
{
    const double smallest_normal = std::numeric_limits<double>::min();
    struct Case {
        double re, im, written_re, written_im;
        bool finite;
    };
    const Case cases[] = {
        {1.5, -2.5, 1.5, -2.5, true},
        {-0.0, 0.0, 0.0, 0.0, true},
        {2 * smallest_normal, -2 * smallest_normal, 2 * smallest_normal, -2 * smallest_normal, true},
        {smallest_normal / 4, -smallest_normal / 2, 0.0, 0.0, true},
        {std::numeric_limits<double>::max(), -1e-300, std::numeric_limits<double>::max(), -1e-300, true},
        {kInf, 3.0, 1.0e300, 3.0, false},
        {2.0, -kInf, 2.0, -1.0e300, false},
        {std::nan(""), -std::nan(""), 1.0e300, -1.0e300, false},
    };
    const int count = static_cast<int>(std::size(cases));
    std::string path = temp_path("bin_complex.raw");
    wrd_file *w = wrd_open(path.c_str(), "c", 0, 0, 0, 0);
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(wrd_init("AC[1]", count, kRawComplex, 0, w), 0);
    // Variable k reads the caller's pair count - 1 - k.
    for (int k = 0; k < count; ++k) {
        std::string name = "v" + std::to_string(k);
        ASSERT_EQ(wrd_output(name.c_str(), 3, count - 1 - k, nullptr, w), 0);
    }
    std::vector<double> point(2 * count);
    for (int k = 0; k < count; ++k) {
        point[2 * (count - 1 - k)] = cases[k].re;
        point[2 * (count - 1 - k) + 1] = cases[k].im;
    }
    const int points = 3;
    ClearErrors(); // a failure reported by an earlier test would keep warnings quiet
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    for (int p = 0; p < points; ++p)
        EXPECT_EQ(wrd_point(point.data(), kRawValueComplex, w), 0);
    std::string said = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    int non_finite_parts = 0;
    for (int k = 0; k < count; ++k) {
        non_finite_parts += (std::isfinite(cases[k].re) ? 0 : 1) + (std::isfinite(cases[k].im) ? 0 : 1);
        size_t first = said.find("Variable `v" + std::to_string(k) + "' of plot");
        EXPECT_EQ(first != std::string::npos, !cases[k].finite) << said;
        if (first != std::string::npos) {
            EXPECT_EQ(said.find("Variable `v" + std::to_string(k) + "' of plot", first + 1), std::string::npos);
        }
    }
    EXPECT_EQ(w->non_finite_values, points * non_finite_parts);
    ASSERT_EQ(wrd_end(w), 0);
    ASSERT_EQ(wrd_close(w), 0);

    std::string text = system_binary_data(path);
    size_t at = 0;
    for (int p = 0; p < points; ++p) {
        SCOPED_TRACE(p);
        ASSERT_EQ(text[at++], '\n');
        for (int k = 0; k < count; ++k) {
            double written[2];
            std::memcpy(written, text.data() + at, sizeof written);
            at += sizeof written;
            EXPECT_EQ(std::memcmp(&written[0], &cases[k].written_re, sizeof(double)), 0) << k << " " << written[0];
            EXPECT_EQ(std::memcmp(&written[1], &cases[k].written_im, sizeof(double)), 0) << k << " " << written[1];
        }
    }
    EXPECT_EQ(text.substr(at), "#\n\n");
    std::remove(path.c_str());
}

// The edges of the binary numbers written as they are: the smallest written
// magnitude is 2.22507385850721e-308 (the 15-digit decimal just above the
// smallest normal double), so the smallest normal itself and the double just
// below that magnitude are written as +0, that magnitude and the double just
// above it as they are; the largest finite double as it is and the
// infinities and NaNs as 1.0e+300 with their sign. Each case is written as a
// real variable and as the parts of a complex one (beside an ordinary part,
// on either side), the points in pieces that end and begin inside a point.
TEST(RawfileWriter, BinaryNumbersAtTheEdgesOfTheWrittenRange)
{
    const double lowest = 2.22507385850721e-308;
    const double largest = std::numeric_limits<double>::max();
    struct Case {
        double x, written;
    };
    const Case cases[] = {
        {lowest, lowest},
        {-lowest, -lowest},
        {std::nextafter(lowest, 0.0), 0.0},
        {-std::nextafter(lowest, 0.0), 0.0},
        {std::nextafter(lowest, 1.0), std::nextafter(lowest, 1.0)},
        {std::numeric_limits<double>::min(), 0.0},
        {std::numeric_limits<double>::denorm_min(), 0.0},
        {-0.0, 0.0},
        {largest, largest},
        {-largest, -largest},
        {kInf, 1.0e300},
        {-kInf, -1.0e300},
        {-std::nan(""), -1.0e300},
        {0.75, 0.75},
    };
    const int count = static_cast<int>(std::size(cases));
    auto bytes_of = [](double x) { return std::string(reinterpret_cast<const char *>(&x), sizeof x); };
    for (bool complex : {false, true}) {
        SCOPED_TRACE(complex ? "complex" : "real");
        // Complex variable k holds case k beside 0.5 (real part first for even k).
        std::vector<double> point;
        std::string expected_point = "\n";
        for (int k = 0; k < count; ++k) {
            if (!complex) {
                point.push_back(cases[k].x);
                expected_point += bytes_of(cases[k].written);
            } else if (k % 2 == 0) {
                point.insert(point.end(), {cases[k].x, 0.5});
                expected_point += bytes_of(cases[k].written) + bytes_of(0.5);
            } else {
                point.insert(point.end(), {0.5, cases[k].x});
                expected_point += bytes_of(0.5) + bytes_of(cases[k].written);
            }
        }
        std::string path = temp_path(complex ? "edges_complex.raw" : "edges_real.raw");
        wrd_file *w = wrd_open(path.c_str(), "e", 0, 0, 0, 0);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(wrd_init("E[1]", count, complex ? kRawComplex : kRawReal, 0, w), 0);
        for (int k = 0; k < count; ++k)
            ASSERT_EQ(wrd_output(("v" + std::to_string(k)).c_str(), 3, k, nullptr, w), 0);
        int kind = complex ? kRawValueComplex : kRawValueReal;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Two points: 1 + 4 + the rest, then 9 + the rest of the second point.
        EXPECT_EQ(wrd_partial_point(1, point.data(), kind, w), 0);
        EXPECT_EQ(wrd_partial_point(4, point.data(), kind, w), 0);
        EXPECT_EQ(wrd_partial_point(count - 5 + 9, point.data(), kind, w), 0);
        EXPECT_EQ(wrd_partial_point(count - 9, point.data(), kind, w), 0);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(w->points_written, 2);
        EXPECT_EQ(w->non_finite_values, 2 * 3);
        ASSERT_EQ(wrd_end(w), 0);
        ASSERT_EQ(wrd_close(w), 0);
        EXPECT_EQ(system_binary_data(path), expected_point + expected_point + "#\n\n");
        std::remove(path.c_str());
    }
}

TEST(RawfileWriter, StringsAndByte16)
{
    std::string path = temp_path("strings.raw");
    wrd_file *w = wrd_open(path.c_str(), "s", 1, 0, 0, 0);
    wrd_init("S[1]", 2, kRawStrings, 1, w);
    wrd_sweep_variable("mode", kRawSweepString, "fast", w);
    wrd_output("a", 0, 0, nullptr, w);
    wrd_output("b", 0, 1, nullptr, w);
    const char *texts[] = {"one", "two"};
    wrd_point(texts, kRawValueString, w);
    wrd_end(w);
    wrd_init("Q[1]", 2, 0, 0, w);
    wrd_output("p", 0, 0, nullptr, w);
    wrd_output("q", 0, 1, nullptr, w);
    unsigned char bytes[32] = {0x5, 0xab, 0, 0x10};
    wrd_point(bytes, kRawValueByte16, w);
    wrd_end(w);
    wrd_close(w);
    std::string text = read_file(path);
    EXPECT_NE(text.find("Sweep Variables:\tmode\t\"fast\"\n"), std::string::npos);
    EXPECT_NE(text.find("Values:\n0\t\"one\"\n\t\"two\"\n\n#\n\n"), std::string::npos);
    EXPECT_NE(text.find("Flags: \n"), std::string::npos);
    EXPECT_NE(text.find("Values:\n0\t0x5ab010\t0x0\n\n#"), std::string::npos);
}

// Points are staged and written whole. A point handed over in pieces (with a
// header-free sweep in between) must give the very bytes of the same points
// handed over whole, in every form; expected layout of the whole points is
// checked by the layout tests above.
TEST(RawfileWriter, PointsInPiecesGiveTheBytesOfWholePoints)
{
    struct Form {
        int ascii, nutmeg, flags, kind;
    };
    const Form forms[] = {{1, 0, kRawReal, kRawValueReal},     {0, 0, kRawReal, kRawValueReal},
                          {1, 1, kRawReal, kRawValueReal},     {0, 1, kRawReal, kRawValueReal},
                          {1, 0, kRawComplex, kRawValueComplex}, {0, 1, kRawComplex, kRawValueComplex}};
    // Three complex values, or six real ones of which the first three are used.
    const double values[] = {1.25, -kInf, 3e-310, 7.0, std::nan(""), 2.5e12};
    // pieces 0: whole points; 1: each point in two pieces; 2: pieces of two
    // that run across the ends of points.
    auto write = [&](const Form &form, const char *name, int pieces) {
        std::string path = temp_path(name);
        wrd_file *w = wrd_open(path.c_str(), "t", form.ascii, 0, form.nutmeg, 0);
        EXPECT_EQ(wrd_init("P[1]", 3, form.flags, 0, w), 0);
        for (const char *variable : {"a", "b", "c"})
            wrd_output(variable, 3, variable[0] - 'a', nullptr, w);
        if (pieces == 2) {
            for (int piece = 0; piece < 4; ++piece)
                EXPECT_EQ(wrd_partial_point(2, values, form.kind, w), 0);
            EXPECT_EQ(wrd_partial_point(1, values, form.kind, w), 0);
        }
        for (int point = 0; point < 3 && pieces != 2; ++point) {
            if (pieces) {
                EXPECT_EQ(wrd_partial_point(1, values, form.kind, w), 0);
                EXPECT_EQ(wrd_partial_point(2, values, form.kind, w), 0);
            } else {
                EXPECT_EQ(wrd_point(values, form.kind, w), 0);
            }
        }
        // A last point left half done is completed with zeros at the end.
        EXPECT_EQ(wrd_partial_point(2, values, form.kind, w), 0);
        EXPECT_EQ(wrd_force_end(w), 0);
        EXPECT_EQ(wrd_close(w), 0);
        return after_date(read_file(path));
    };
    for (const Form &form : forms) {
        SCOPED_TRACE(testing::Message() << "ascii " << form.ascii << " nutmeg " << form.nutmeg << " kind "
                                        << form.kind);
        std::string whole = write(form, "whole.raw", 0), pieces = write(form, "pieces.raw", 1);
        EXPECT_EQ(whole, pieces);
        EXPECT_EQ(whole, write(form, "across.raw", 2));
        // Four points of three values reached the file.
        size_t data = whole.find(form.ascii ? "Values:\n" : "Binary:");
        ASSERT_NE(data, std::string::npos);
        if (!form.ascii) {
            size_t width = form.kind == kRawValueComplex ? 16 : 8;
            size_t header = whole.find('\n', data) + 1;
            if (!form.nutmeg)
                header = data + std::strlen("Binary:8:") + 8;
            size_t separators = form.nutmeg ? 0 : 4;
            size_t trailer = form.nutmeg ? 0 : 3;
            EXPECT_EQ(whole.size() - header, 4 * 3 * width + separators + trailer);
        } else {
            EXPECT_NE(whole.find("\n3\t"), std::string::npos);
        }
    }
}

// Every write is checked: on a device that takes no bytes, the points or at
// the latest the close report the failure.
TEST(RawfileWriter, FailedWritesAreReported)
{
    for (int ascii : {0, 1}) {
        wrd_file *w = wrd_open("/dev/full", "full", ascii, 0, 0, 0);
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(wrd_init("F[1]", 2, kRawReal, 0, w), 0);
        wrd_output("a", 3, 0, nullptr, w);
        wrd_output("b", 3, 1, nullptr, w);
        const double values[] = {1.0, 2.0};
        int failed_points = 0;
        // Far more than the stream's buffer holds.
        for (int point = 0; point < 100000; ++point)
            failed_points += wrd_point(values, kRawValueReal, w) != 0;
        int end = wrd_end(w);
        EXPECT_TRUE(failed_points > 0 || end != 0);
        EXPECT_EQ(w->write_failed, 1);
        EXPECT_EQ(wrd_close(w), 4);
    }
}

TEST(RawfileWriter, MoreVariablesThanAnnouncedAreRefused)
{
    std::string path = temp_path("extra.raw");
    wrd_file *w = wrd_open(path.c_str(), "t", 1, 0, 0, 0);
    wrd_init("X[1]", 1, kRawReal, 0, w);
    EXPECT_EQ(wrd_output("a", 0, 0, nullptr, w), 0);
    EXPECT_EQ(wrd_output("b", 0, 1, nullptr, w), 4);
    double values[] = {7.0, 8.0};
    wrd_point(values, kRawValueReal, w);
    wrd_end(w);
    wrd_close(w);
    EXPECT_EQ(after_date(read_file(path)), "Plotname: X[1]\nFlags: real \nNo. Sweep Variables: 0\nSweep Variables:\t\n"
                                           "No. Variables: 1\nVariables:\t0\ta\tnone \nValues:\n"
                                           "0\t7.000000000000000e+00\n#\n\n");
}

// A plot's variable names are kept in one growing block: 4,000 names of up to
// 60 characters (about 150 KB) take a number of blocks that grows with the
// logarithm of their total length, 256 bytes doubled up to 256 KB being 11;
// one copy per name would be 4,000. The warning about a non-finite value
// names its own variable from that block.
TEST(RawfileWriter, VariableNamesOfAPlotShareOneBlock)
{
    std::string path = temp_path("names.raw");
    wrd_file *w = wrd_open(path.c_str(), "t", 1, 0, 0, 0);
    ASSERT_NE(w, nullptr);
    constexpr int kCount = 4000;
    long before = 0, after = 0;
    MMcounts(&before, nullptr);
    ASSERT_EQ(wrd_init("X[1]", kCount, kRawReal, 0, w), 0);
    std::vector<std::string> names(kCount);
    for (int k = 0; k < kCount; ++k) {
        names[k] = "v" + std::to_string(k) + std::string(k % 55, 'y');
        ASSERT_EQ(wrd_output(names[k].c_str(), 3, k, nullptr, w), 0);
    }
    MMcounts(&after, nullptr);
    EXPECT_LE(after - before, 4 + 11);
    std::vector<double> values(kCount, 1.0);
    values[2777] = std::nan("");
    ClearErrors(); // a failure reported by an earlier test would keep warnings quiet
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(wrd_point(values.data(), kRawValueReal, w), 0);
    std::string said = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Variable `" + names[2777] + "' of plot `X[1]' is not a number at point 0"),
              std::string::npos)
        << said;
    EXPECT_EQ(wrd_end(w), 0);
    EXPECT_EQ(wrd_close(w), 0);
    std::string text = read_file(path);
    EXPECT_NE(text.find("\t\t3999\t" + names[3999] + "\tvoltage \n"), std::string::npos);
    std::remove(path.c_str());
}

TEST(RawfileWriter, OpenFailuresAndTypeNames)
{
    EXPECT_EQ(wrd_open("/nonexistent-folder/x.raw", "t", 1, 0, 0, 0), nullptr);
    EXPECT_EQ(wrd_open(temp_path("rev.raw").c_str(), "t", 1, 0, 0, 3), nullptr);
    EXPECT_STREQ(wrd_type_name(9, 0), "z-param");
    EXPECT_STREQ(wrd_type_name(9, 1), "none");
    EXPECT_STREQ(wrd_type_name(14, 1), "dbc-noise");
    EXPECT_STREQ(wrd_type_name(15, 0), "none");
    EXPECT_STREQ(wrd_type_name(-1, 0), "none");
    EXPECT_EQ(is_infinite(-kInf), -1);
    EXPECT_EQ(is_infinite(kInf), 1);
    EXPECT_EQ(is_infinite(1.0), 0);
    EXPECT_EQ(is_finite(std::nan("")), 0);
}

} // namespace
