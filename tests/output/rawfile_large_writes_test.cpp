// Rawfiles far larger than the writer's stream buffer: the bytes of every
// point where they belong, the nutmeg counts patched over data written out
// long before, and a write that fails half way through such a file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <dirent.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "output/rawfile.h"

namespace {

constexpr int kVariables = 40;
// 40 doubles a point: 1,500 points hold 480,000 bytes, nearly twice the
// writer's 256 KiB buffer, so each plot is written out in several pieces.
constexpr int kPoints = 1500;

// A value that tells its plot, point and variable apart.
double value_of(int plot, int point, int variable) { return plot * 1.0e6 + point * 100.0 + variable + 0.25; }

std::string bytes_of(double x)
{
    std::string text(sizeof x, '\0');
    std::memcpy(text.data(), &x, sizeof x);
    return text;
}

// Writes `plots` plots of kPoints binary points each to path.
int write_plots(const std::string &path, int nutmeg, int plots)
{
    wrd_file *w = wrd_open(path.c_str(), "big", 0, 0, nutmeg, 0);
    if (!w)
        return -1;
    int status = 0;
    std::vector<double> values(kVariables);
    for (int plot = 0; plot < plots; ++plot) {
        std::string name = "P[" + std::to_string(plot + 1) + "]";
        status |= wrd_init(name.c_str(), kVariables, kRawReal, 0, w);
        for (int v = 0; v < kVariables; ++v)
            wrd_output(("v" + std::to_string(v)).c_str(), 3, v, nullptr, w);
        for (int point = 0; point < kPoints; ++point) {
            for (int v = 0; v < kVariables; ++v)
                values[v] = value_of(plot, point, v);
            status |= wrd_point(values.data(), kRawValueReal, w);
        }
        status |= wrd_end(w);
    }
    status |= wrd_close(w);
    return status;
}

// The points of one plot as the binary form lays them out: in the system
// dialect each point opens with a newline and the plot ends with "#\n\n".
std::string plot_data(int plot, int nutmeg)
{
    std::string data;
    for (int point = 0; point < kPoints; ++point) {
        if (!nutmeg)
            data += '\n';
        for (int v = 0; v < kVariables; ++v)
            data += bytes_of(value_of(plot, point, v));
    }
    if (!nutmeg)
        data += "#\n\n";
    return data;
}

std::vector<std::string> names_in_folder(const std::string &prefix)
{
    std::vector<std::string> names;
    if (DIR *folder = opendir(".")) {
        while (dirent *entry = readdir(folder))
            if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0)
                names.push_back(entry->d_name);
        closedir(folder);
    }
    return names;
}

TEST(RawfileLargeWrites, SeveralPlotsEachLargerThanTheBufferKeepEveryByte)
{
    const std::string mark(reinterpret_cast<const char *>(&kRawByteOrderMark), sizeof kRawByteOrderMark);
    for (int nutmeg : {0, 1}) {
        SCOPED_TRACE(nutmeg ? "nutmeg" : "system");
        std::string path = temp_path(nutmeg ? "large_nutmeg.raw" : "large_system.raw");
        ASSERT_EQ(write_plots(path, nutmeg, 2), 0);
        std::string text = read_file(path);
        // Each plot's header ends at its binary keyword; its points follow.
        std::string keyword = nutmeg ? "\nBinary:\n" : "\nBinary:8:";
        size_t first = text.find(keyword);
        ASSERT_NE(first, std::string::npos);
        size_t data = first + keyword.size();
        if (!nutmeg) {
            EXPECT_EQ(text.substr(data, 8), mark);
            data += 8;
        }
        std::string expected = plot_data(0, nutmeg);
        ASSERT_GE(text.size(), data + expected.size());
        EXPECT_TRUE(text.compare(data, expected.size(), expected) == 0) << "first plot's points differ";
        size_t second = text.find(keyword, data + expected.size());
        ASSERT_NE(second, std::string::npos);
        // The second plot's header names it.
        EXPECT_NE(text.substr(data + expected.size(), second - data - expected.size()).find("Plotname: P[2]\n"),
                  std::string::npos);
        data = second + keyword.size() + (nutmeg ? 0 : 8);
        expected = plot_data(1, nutmeg);
        EXPECT_EQ(text.size(), data + expected.size());
        EXPECT_TRUE(text.compare(data, std::string::npos, expected) == 0) << "second plot's points differ";
        if (nutmeg) {
            // Both counts were patched after their plot's points went out,
            // the first one over 480,000 bytes behind the end of the file.
            size_t points = text.find("No. Points: ");
            ASSERT_NE(points, std::string::npos);
            EXPECT_EQ(text.substr(points, 21), "No. Points: 1500    \n");
            points = text.find("No. Points: ", points + 1);
            ASSERT_NE(points, std::string::npos);
            EXPECT_EQ(text.substr(points, 21), "No. Points: 1500    \n");
        }
    }
}

// A file size limit stops the writes partway through a plot larger than the
// buffer: the failure is reported, the old file stays as it was and no
// temporary is left beside it.
TEST(RawfileLargeWrites, AWriteFailingHalfWayLeavesTheOldFile)
{
    const std::string path = temp_path("limited.raw");
    const std::string old_text = "Title: the old results\n";
    {
        std::ofstream old(path, std::ios::binary | std::ios::trunc);
        old << old_text;
    }
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*saved_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Past the first buffer's worth, short of the plot.
    limited.rlim_cur = 300000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    int status = write_plots(path, 0, 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, saved_handler);
    EXPECT_NE(status, 0);
    EXPECT_EQ(read_file(path), old_text);
    EXPECT_EQ(names_in_folder(path), std::vector<std::string>{path});
}

} // namespace
