// The RLGC matrix file: what the writer puts where (column by column, L as
// the inverse of Cair, the two halves of R in their order), what the
// reader takes back (comments anywhere, BEGIN and END in any case, tokens
// past the fifth ignored) and every way a file holds too little.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../../scratch_dir.h"
#include "devices/pcb/rlgc_file.h"
#include "utils/utils.h"

namespace {

std::string directory()
{
    static const std::string made = make_scratch_dir("rlgc_");
    return made;
}

std::string write_text(const char *name, const std::string &text)
{
    const std::string path = directory() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

std::string read_text(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Matrices {
    int n;
    std::vector<double> C, Cair, R, G;
    explicit Matrices(int order) : n(order), C(n * n), Cair(n * n), R(2 * n * n), G(n * n) {}
};

// Symmetric matrices of n lines: Maxwell C and Cair (off-diagonals
// negative), skin and DC resistances, conductances.
Matrices lines(int n)
{
    Matrices m(n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k) {
            const int at = i * n + k, d = std::abs(i - k);
            m.C[at] = i == k ? 4.5 + 0.25 * i : -0.6 / d;
            m.Cair[at] = i == k ? 1.25 + 0.125 * i : -0.2 / d;
            m.R[at] = i == k ? 3.5 : 0.75 / d;
            m.R[n * n + at] = i == k ? 0.125 : 0.0625 / d;
            m.G[at] = i == k ? 0.09 : -0.01 / d;
        }
    return m;
}

struct Read {
    int result;
    std::string printed;
    Matrices m;
};

Read read_back(const std::string &path, int n)
{
    Matrices m(n);
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const int result = pcb::read_rlgc_file(path.c_str(), n, m.C.data(), m.Cair.data(), m.R.data(), m.G.data());
    std::fflush(stdout);
    return {result, testing::internal::GetCapturedStdout(), m};
}

TEST(RlgcFile, RoundTripKeepsEveryMatrixToItsDigits)
{
    for (int n : {1, 2, 3}) {
        const Matrices m = lines(n);
        const std::string path = directory() + "/lines" + std::to_string(n) + ".rlgc";
        ASSERT_EQ(pcb::write_rlgc_file(path.c_str(), n, m.C.data(), m.Cair.data(), m.R.data(), m.G.data()), 1);
        const Read r = read_back(path, n);
        ASSERT_EQ(r.result, 1) << r.printed;
        EXPECT_EQ(r.printed, "");
        for (int k = 0; k < n * n; ++k) {
            EXPECT_NEAR(r.m.C[k], m.C[k], 1e-5 * std::abs(m.C[k])) << n << " " << k;
            EXPECT_NEAR(r.m.R[k], m.R[k], 1e-5 * std::abs(m.R[k])) << n << " " << k;
            EXPECT_NEAR(r.m.R[n * n + k], m.R[n * n + k], 1e-5 * std::abs(m.R[n * n + k])) << n << " " << k;
            EXPECT_NEAR(r.m.G[k], m.G[k], 1e-5 * std::abs(m.G[k])) << n << " " << k;
            // Cair comes back through L = Cair^-1 printed to six digits.
            EXPECT_NEAR(r.m.Cair[k], m.Cair[k], 1e-5) << n << " " << k;
        }
    }
}

TEST(RlgcFile, WriterListsColumnsWithLAsTheInverseOfCair)
{
    // Two lines: Cair = [[2, -1], [-1, 2]] has the inverse [[2, 1], [1, 2]] / 3.
    Matrices m(2);
    m.Cair = {2, -1, -1, 2};
    // Entries told apart by position (C not symmetric, to see the order).
    m.C = {11, 12, 21, 22};
    m.R = {1, 2, 3, 4, 5, 6, 7, 8};
    m.G = {0.5, 0.25, 0.25, 0.5};
    const std::string path = directory() + "/columns.rlgc";
    ASSERT_EQ(pcb::write_rlgc_file(path.c_str(), 2, m.C.data(), m.Cair.data(), m.R.data(), m.G.data()), 1);
    const std::string text = read_text(path);
    const std::string want = "BEGIN DSCR(RLGC)\n"
                             "! C[i][j]/eps0  L[i][j]/mu0  Rdc[i][j]  Rhf[i][j]/sqrt(f_GHz) G[i][j]/omega*eps0\n"
                             "% C(real)  L(real)  Rdc(real)  Rhf(real) G(real)\n"
                             "11 0.666667 1 5 0.5\n"
                             "21 0.333333 3 7 0.25\n"
                             "12 0.333333 2 6 0.25\n"
                             "22 0.666667 4 8 0.5\n"
                             "END\n";
    EXPECT_EQ(text, want);
    // No scratch file stays beside it.
    EXPECT_FALSE(std::ifstream(path + ".part").good());
}

TEST(RlgcFile, ReaderTakesCommentsAnywhereAndWordsInAnyCase)
{
    const std::string path = write_text("hand.rlgc", "a title line\n"
                                                     "begin whatever\n"
                                                     "! first comment\n"
                                                     "4 0.5 0.1 0.01 0.02 and more words\n"
                                                     "% between the data lines\n"
                                                     "\t-1   0.25 0.2 0.02 0.03\n"
                                                     "   !indented comment\n"
                                                     "-1 0.25 0.2 0.02 0.03\n"
                                                     "4 0.5 0.1 0.01 0.02\n"
                                                     "end\n"
                                                     "not read 1 2 3\n");
    const Read r = read_back(path, 2);
    ASSERT_EQ(r.result, 1) << r.printed;
    EXPECT_EQ(r.m.C, (std::vector<double>{4, -1, -1, 4}));
    EXPECT_EQ(r.m.R, (std::vector<double>{0.1, 0.2, 0.2, 0.1, 0.01, 0.02, 0.02, 0.01}));
    EXPECT_EQ(r.m.G, (std::vector<double>{0.02, 0.03, 0.03, 0.02}));
    // L/mu0 = [[0.5, 0.25], [0.25, 0.5]]: its inverse is [[8, -4], [-4, 8]] / 3.
    const double want[] = {8.0 / 3, -4.0 / 3, -4.0 / 3, 8.0 / 3};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(r.m.Cair[k], want[k], 1e-12) << k;
}

TEST(RlgcFile, FilesHoldingTooLittleAreReported)
{
    const std::string data = "1 0.5 0.1 0.01 0.02\n";
    const std::string long_line(2000, '1');
    const struct {
        const char *name;
        std::string text;
        std::string message; // with the path after "in file " or "in "
    } cases[] = {
        {"short_end.rlgc", "BEGIN\n" + data + data + data + "END\n", "Found only 3 lines of data in %, 4 required\n"},
        {"short.rlgc", "BEGIN\n" + data + data + data, "Found only 3 lines of data in %, 4 required\n"},
        {"no_begin.rlgc", data + data + data + data, "Found only 0 lines of data in %, 4 required\n"},
        {"four.rlgc", "BEGIN\n" + data + "1 0.5 0.1 0.01\n" + data + data, "Invalid/insufficient data in file %\n"},
        {"word.rlgc", "BEGIN\n" + data + "1 0.5 abc 0.01 0.02\n" + data + data, "Invalid/insufficient data in file %\n"},
        {"blank.rlgc", "BEGIN\n" + data + "  \n" + data + data, "Invalid/insufficient data in file %\n"},
        {"long.rlgc", "BEGIN\n" + data + long_line + "\n" + data + data, "is longer than 1023 characters"},
    };
    for (const auto &c : cases) {
        const std::string path = write_text(c.name, c.text);
        std::string message = c.message;
        const size_t at = message.find('%');
        if (at != std::string::npos)
            message.replace(at, 1, path);
        const Read r = read_back(path, 2);
        EXPECT_EQ(r.result, 0) << c.name;
        EXPECT_NE(r.printed.find(message), std::string::npos) << c.name << ": " << r.printed;
    }
    // A file that is not there fails silently: the caller solves instead.
    const Read missing = read_back(directory() + "/missing.rlgc", 2);
    EXPECT_EQ(missing.result, 0);
    EXPECT_EQ(missing.printed, "");
}

// Values no line can have are refused naming the file and the line: NaN or
// Inf in any column, a line's own capacitance or inductance that is not
// positive. A positive mutual capacitance is warned of and read.
TEST(RlgcFile, ValuesNoLineCanHaveAreRefusedNamingTheLine)
{
    const std::string head = "BEGIN DSCR(RLGC)\n% C L Rhf Rdc G\n";
    const std::string own = "4 0.5 0.1 0.01 0.02\n", mutual = "-1 0.25 0.2 0.02 0.03\n";
    const struct {
        const char *name;
        std::string text;
        const char *fault; // null: read, with a warning
    } cases[] = {
        {"nan.rlgc", head + own + "nan 0.25 0.2 0.02 0.03\n" + mutual + own, "line 4 holds a value that is not finite"},
        {"inf.rlgc", head + own + mutual + mutual + "4 0.5 0.1 0.01 -Inf\n", "line 6 holds a value that is not finite"},
        {"big.rlgc", head + own + mutual + mutual + "4 0.5 1e999 0.01 0.02\n", nullptr},
        {"negative_c.rlgc", head + "-4 0.5 0.1 0.01 0.02\n" + mutual + mutual + own,
         "line 3 gives a line's own capacitance (C on the diagonal) that is not positive"},
        {"zero_l.rlgc", head + own + mutual + mutual + "4 0 0.1 0.01 0.02\n",
         "line 6 gives a line's own inductance (L on the diagonal) that is not positive"},
        {"positive_mutual.rlgc", head + own + "1 0.25 0.2 0.02 0.03\n" + "1 0.25 0.2 0.02 0.03\n" + own, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write_text(c.name, c.text);
        gError = 0;
        const Read r = read_back(path, 2);
        if (std::string(c.name) == "big.rlgc") {
            // A number beyond the doubles is no number, as before.
            EXPECT_EQ(r.result, 0);
            EXPECT_NE(r.printed.find("Invalid/insufficient data in file " + path + "\n"), std::string::npos)
                << r.printed;
        } else if (c.fault) {
            EXPECT_EQ(r.result, 0);
            EXPECT_NE(r.printed.find("Invalid/insufficient data in file " + path + ": " + c.fault + "\n"),
                      std::string::npos)
                << r.printed;
        } else {
            EXPECT_EQ(r.result, 1) << r.printed;
            EXPECT_EQ(r.m.C, (std::vector<double>{4, 1, 1, 4}));
            EXPECT_NE(r.printed.find("In the RLGC file " + path + ", line 4: the mutual capacitance C[1][2]/eps0 = 1 "
                                     "is positive"),
                      std::string::npos)
                << r.printed;
            EXPECT_LT(gError, 4); // a warning
        }
        gError = 0;
    }
}

// What is not a regular file is neither read (a device would never end, a
// pipe would block the open) nor replaced by the writer.
TEST(RlgcFile, NoDevicePipeOrFolderIsReadOrReplaced)
{
    const std::string pipe = directory() + "/pipe.rlgc", folder = directory() + "/folder.rlgc";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const Matrices good = lines(1);
    for (const std::string &path : {std::string("/dev/zero"), pipe, folder}) {
        SCOPED_TRACE(path);
        const Read r = read_back(path, 1);
        EXPECT_EQ(r.result, 0);
        EXPECT_NE(r.printed.find("Cannot read the RLGC file " + path + ": not a regular file\n"), std::string::npos)
            << r.printed;
        gError = 0;
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int written =
            pcb::write_rlgc_file(path.c_str(), 1, good.C.data(), good.Cair.data(), good.R.data(), good.G.data());
        const std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(written, 0);
        EXPECT_NE(printed.find("Cannot write " + path + ": not a regular file"), std::string::npos) << printed;
        EXPECT_LT(gError, 4); // a warning: the run goes on
        struct stat info {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode));
        EXPECT_NE(access((path + ".part").c_str(), F_OK), 0);
    }
    gError = 0;
}

TEST(RlgcFile, FailedWriteLeavesTheOldFile)
{
    const std::string path = write_text("kept.rlgc", "the old contents\n");
    Matrices m(2);
    m.Cair = {1, 1, 1, 1}; // singular: no L to write
    gError = 0;
    EXPECT_EQ(pcb::write_rlgc_file(path.c_str(), 2, m.C.data(), m.Cair.data(), m.R.data(), m.G.data()), 0);
    EXPECT_EQ(read_text(path), "the old contents\n");
    const Matrices good = lines(2);
    const std::string nowhere = directory() + "/no/such/folder/x.rlgc";
    EXPECT_EQ(pcb::write_rlgc_file(nowhere.c_str(), 2, good.C.data(), good.Cair.data(), good.R.data(),
                                   good.G.data()),
              0);
    EXPECT_LT(gError, 4); // a warning: the run goes on
    gError = 0;
}

} // namespace
