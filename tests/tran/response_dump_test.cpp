// The debug dumps of synthesised responses: files named after the instance
// stay in the working directory whatever its path holds.
#include <gtest/gtest.h>

#include <complex>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tran/impulse_synthesis.h"
#include "tran/tran.h"

namespace {

std::string read(const std::string &name)
{
    std::ifstream in(name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ResponseDumps, InstancePathsStayInTheWorkingDirectory)
{
    Waveform *w = waveform_open(2, 2);
    w->kind = 1;
    w->times[1] = 1e-9;
    w->values[0] = 0.5;
    w->values[1] = 0.25;
    // "../x1/y1" would climb out of the directory: '/' becomes '_' and ".."
    // loses its dots.
    const std::string safe = tran_safe_file_name("../x1/y1");
    EXPECT_EQ(safe.find('/'), std::string::npos);
    EXPECT_EQ(safe.find(".."), std::string::npos);
    ASSERT_EQ(PrintImpResp("IMP", 3, "../x1/y1", w), 1);
    const std::string text = read("IMP3_" + safe);
    EXPECT_EQ(text.rfind("\"wf size =   2", 0), 0u) << text;
    EXPECT_NE(text.find("1e-09\t0.25"), std::string::npos) << text;
    EXPECT_EQ(PrintImpResp("IMP", 3, "x", nullptr), 0);
    std::remove(("IMP3_" + safe).c_str());
    waveform_close(w);
    // Spectra: one file per part, a line per point at f_k = 2 k fm / N.
    const std::complex<double> values[2] = {1.0, std::complex<double>(0.0, 2.0)};
    ASSERT_EQ(FreqRespOutFile("OR", 0, "../x1/y1", values, 2, 4, 1e9), 1);
    const char *expected[4][2] = {{".re", "5e+08\t0"}, {".im", "5e+08\t2"}, {".mg", "5e+08\t2"}, {".ph", "5e+08\t90"}};
    for (const auto &e : expected) {
        const std::string name = "OR0_" + safe + e[0];
        const std::string part = read(name);
        EXPECT_EQ(part.rfind("\"wf size =   2", 0), 0u) << name;
        EXPECT_NE(part.find(e[1]), std::string::npos) << name << "\n" << part;
        std::remove(name.c_str());
    }
}

} // namespace
