// The P2D file writer, read back by a parser of its own: the blocks and
// their headers line by line, every number in its field, and the values
// written against the data handed in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../p2d_lines.h"
#include "../scratch_dir.h"
#include "analyses/hb/p2d.h"

namespace {

using cplx = std::complex<double>;

// Runs the test in a fresh directory (the writer creates its file in the
// current one) and goes back afterwards.
struct InScratch {
    std::string old = std::filesystem::current_path().string();
    std::string dir = make_scratch_dir("p2d_");
    InScratch() { EXPECT_EQ(chdir(dir.c_str()), 0); }
    ~InScratch() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

std::string read_file(const std::string &name)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::string written(double x)
{
    InScratch scratch;
    P2dFile f;
    P2dOpenP2dFile(f, "number");
    P2dPutReal(f, x);
    EXPECT_TRUE(CloseP2dFile(f));
    return read_file("number.p2d");
}

TEST(P2dWriter, NumbersTakeTheirFields)
{
    const std::pair<double, const char *> cases[] = {
        {0.0, "0.00000e+00   "},  {1000.0, "1000       "},   {12345.0, "1.23450e+04   "},
        {-0.05, "-5.00000e-02  "}, {0.1, "0.1        "},      {9999.5, "9999.5     "},
        {-3.25, "-3.25      "},    {1e-20, "1.00000e-20   "},
    };
    for (const auto &[value, text] : cases)
        EXPECT_EQ(written(value), text) << value;
}

TEST(P2dWriter, FileNameGoesToTheCurrentDirectory)
{
    EXPECT_EQ(p2d_file_name("out/amp"), "amp.p2d");
    EXPECT_EQ(p2d_file_name("amp.p2d"), "amp.p2d");
    EXPECT_EQ(p2d_file_name("a/b/amp.p2d"), "amp.p2d");
    EXPECT_EQ(p2d_file_name("amp.p2"), "amp.p2.p2d");
    InScratch scratch;
    P2dFile f;
    P2dOpenP2dFile(f, "somewhere/else/amp");
    ASSERT_NE(f.file, nullptr);
    EXPECT_TRUE(CloseP2dFile(f));
    EXPECT_TRUE(std::filesystem::exists("amp.p2d"));
    // A name that cannot be created leaves the run without a file: every
    // writer does nothing and closing succeeds.
    std::filesystem::create_directory("taken.p2d");
    P2dOpenP2dFile(f, "taken");
    EXPECT_EQ(f.file, nullptr);
    WriteP2dLinearSparamsToP2dFile(f, {P2dLinearEntry{}});
    EXPECT_TRUE(CloseP2dFile(f));
    // No name, no file.
    P2dOpenP2dFile(f, "");
    EXPECT_EQ(f.file, nullptr);
}

// What the independent reading of a whole file finds.
struct ParsedP2d {
    std::string ac_header, noise_header;
    std::vector<std::vector<double>> linear;
    std::vector<double> block_frequencies;
    std::vector<std::vector<std::vector<double>>> blocks;
    int power_headings = 0;
    bool ac_ended = false;
    std::vector<std::vector<double>> noise;
};

ParsedP2d parse(const std::vector<std::string> &lines)
{
    ParsedP2d p;
    enum { kNone, kLinear, kBlockFrequency, kBlock, kNoise } state = kNone;
    for (const std::string &line : lines) {
        if (line == "BEGIN ACDATA" || line == "! small signal s-parameter" || line == "! noise parameters" ||
            line == "BEGIN NDATA" || line == "END   NDATA")
            continue;
        if (line.rfind("# AC(", 0) == 0) {
            (state == kNone ? p.ac_header : p.noise_header) = line;
            continue;
        }
        if (line == "% F n11x n11y n21x n21y n12x n12y n22x n22y")
            state = kLinear;
        else if (line == "! power dependent s-parameter")
            ++p.power_headings;
        else if (line == "% F")
            state = kBlockFrequency;
        else if (line == "% P1 P2 n11x n11y n21x n21y n12x n12y n22x n22y")
            state = kBlock, p.blocks.emplace_back();
        else if (line == "END   ACDATA")
            p.ac_ended = true;
        else if (line == "% F NFMIN N11X N11Y RN")
            state = kNoise;
        else if (state == kLinear)
            p.linear.push_back(p2d_numbers(line));
        else if (state == kBlockFrequency)
            p.block_frequencies.push_back(p2d_numbers(line).at(0));
        else if (state == kBlock)
            p.blocks.back().push_back(p2d_numbers(line));
        else if (state == kNoise)
            p.noise.push_back(p2d_numbers(line));
        else
            ADD_FAILURE() << "unexpected line \"" << line << "\"";
    }
    return p;
}

// Two frequencies and three power points: one small-signal table of two
// lines, two power blocks of three lines (only the first headed "! power
// dependent s-parameter", only the second followed by END ACDATA) and a
// noise table of two lines; Rn is written over the reference resistance.
TEST(P2dWriter, WholeFileReadsBack)
{
    struct Case {
        double r1;
        const char *ac_header, *noise_header;
        double rn_divisor;
    } cases[] = {
        {50.0, "# AC( MHZ  S  RI  R 50     FC 1 0 )", "# AC( MHZ  S  MA  R 50    )", 50.0},
        {0.0, "# AC( MHZ  S  RI  R 0     FC 1 0 )", "# AC( MHZ  S  MA  R 1    )", 1.0},
    };
    for (const Case &c : cases) {
        std::vector<P2dLinearEntry> linear(2);
        for (int k = 0; k < 2; ++k) {
            P2dLinearEntry &e = linear[(size_t)k];
            e.frequency = 1e9 * (k + 1);
            e.S11 = cplx(0.5, -0.25 * k);
            e.S21 = cplx(3.5, 1.5);
            e.S12 = cplx(0.01, 0.02);
            e.S22 = cplx(-0.3, 0.4);
            e.Z1 = c.r1;
            e.Z2 = 50.0;
            e.Rn = 20.0 + k;
            e.NFmin = 1.5;
            e.Sopt = k == 0 ? cplx(0.0, 0.5) : cplx(0.0, 0.0);
        }
        InScratch scratch;
        P2dFile f;
        P2dOpenP2dFile(f, "dir/amp");
        WriteP2dLinearSparamsToP2dFile(f, linear);
        for (int k = 0; k < 2; ++k) {
            f.frequency = linear[(size_t)k].frequency;
            f.first = k == 0;
            f.last = k == 1;
            std::vector<P2dPowerPoint> points(3);
            for (int p = 0; p < 3; ++p)
                points[(size_t)p] = {-10.0 + 5 * p, -20.0 + p, cplx(0.1 * p, 0), cplx(3.0 - p, 0.5), cplx(0, 0.01),
                                     cplx(-0.2, 0)};
            WriteP2dNonlinearSparams(f, points);
        }
        WriteP2dLinearNoiseData(f, linear);
        ASSERT_TRUE(CloseP2dFile(f));
        std::vector<std::string> lines = lines_of(read_file("amp.p2d"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "BEGIN ACDATA");
        EXPECT_EQ(lines.back(), "END   NDATA");
        ParsedP2d p = parse(lines);
        EXPECT_EQ(p.ac_header, c.ac_header);
        EXPECT_EQ(p.noise_header, c.noise_header);
        ASSERT_EQ(p.linear.size(), 2u);
        for (int k = 0; k < 2; ++k) {
            const P2dLinearEntry &e = linear[(size_t)k];
            // F in MHz, then S11, S21, S12, S22.
            std::vector<double> row{e.frequency / 1e6, e.S11.real(), e.S11.imag(), e.S21.real(), e.S21.imag(),
                                    e.S12.real(),      e.S12.imag(), e.S22.real(), e.S22.imag()};
            ASSERT_EQ(p.linear[(size_t)k].size(), row.size());
            for (size_t i = 0; i < row.size(); ++i)
                EXPECT_NEAR(p.linear[(size_t)k][i], row[i], 1e-5 * std::fabs(row[i])) << k << " " << i;
        }
        EXPECT_EQ(p.power_headings, 1);
        EXPECT_TRUE(p.ac_ended);
        ASSERT_EQ(p.blocks.size(), 2u);
        EXPECT_EQ(p.block_frequencies, (std::vector<double>{1000.0, 2000.0}));
        for (const auto &block : p.blocks) {
            ASSERT_EQ(block.size(), 3u);
            for (int q = 0; q < 3; ++q) {
                ASSERT_EQ(block[(size_t)q].size(), 10u);
                EXPECT_DOUBLE_EQ(block[(size_t)q][0], -10.0 + 5 * q);
                EXPECT_DOUBLE_EQ(block[(size_t)q][1], -20.0 + q);
                EXPECT_NEAR(block[(size_t)q][4], 3.0 - q, 1e-12); // Re S21
            }
        }
        // "END   ACDATA" closes the power blocks, before the noise block.
        auto end = std::find(lines.begin(), lines.end(), "END   ACDATA");
        auto noise = std::find(lines.begin(), lines.end(), "BEGIN NDATA");
        EXPECT_LT(end, noise);
        ASSERT_EQ(p.noise.size(), 2u);
        // F, NFmin, |Sopt|, its angle in degrees (0 for Sopt = 0), Rn / R.
        EXPECT_EQ(p.noise[0], (std::vector<double>{1000.0, 1.5, 0.5, 90.0, 20.0 / c.rn_divisor}));
        EXPECT_EQ(p.noise[1], (std::vector<double>{2000.0, 1.5, 0.0, 0.0, 21.0 / c.rn_divisor}));
    }
}

// A power sweep that fails ends the file after the blocks written so far:
// no END ACDATA and no noise block.
TEST(P2dWriter, FailedSweepLeavesThePartialFile)
{
    InScratch scratch;
    P2dFile f;
    P2dOpenP2dFile(f, "part");
    std::vector<P2dLinearEntry> linear(2);
    linear[0].frequency = 1e6;
    linear[1].frequency = 2e6;
    WriteP2dLinearSparamsToP2dFile(f, linear);
    f.frequency = 1e6;
    f.first = true;
    WriteP2dNonlinearSparams(f, {P2dPowerPoint{}});
    ASSERT_TRUE(CloseP2dFile(f));
    std::string text = read_file("part.p2d");
    EXPECT_EQ(text.find("END   ACDATA"), std::string::npos);
    EXPECT_EQ(text.find("NDATA"), std::string::npos);
    EXPECT_NE(text.find("! power dependent s-parameter\n% F\n1          \n"), std::string::npos) << text;
}

} // namespace
