// The harmonic-balance solution file: a solved two-tone RC low-pass is
// written and read back exactly, read by a plan of other orders (each
// shared mixing product lands on its frequency), read in the other byte
// order, and files that are not whole solution files are refused by name
// at level 5 without reading past their data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "analyses/hb/hb_solution_file.h"
#include "analyses/hb/hb_solve.h"
#include "fourier/fourier.h"
#include "../devices/device_fixture.h"
#include "../scratch_dir.h"
#include "devices/network/netdevices.h"

namespace {

constexpr double kW1 = 1000.0, kW2 = 1300.0, kR = 1e3, kC = 1e-6;

SpectralPlan two_tones(int order1, int order2, int max_order)
{
    SpectralPlan plan;
    plan.name = "HB1";
    plan.max_order = max_order;
    plan.fundamentals = {{kW1, order1, 1.0}, {kW2, order2, 1.0}};
    return plan;
}

// V1 = cos(w1 t) + 0.5 cos(w2 t) at node 1, R 1 k to node 2, C 1 uF to ground.
struct TwoToneRc {
    DeviceCircuit c{2};
    SpectralSystem system;
    std::string directory = make_scratch_dir("hb_file_");
    TwoToneRc()
    {
        c.add(&gVoltageSourceDescriptor, "V1", {1, 0}, {real(5, "V", 1.0, {1, 0}), real(5, "V", 0.5, {0, 1})});
        c.add(&gResistorDescriptor, "R1", {1, 2}, {real(1, "R", kR)});
        c.add(&gCapacitorDescriptor, "C1", {2, 0}, {real(1, "C", kC)});
        c.set_up();
        c.data().OmegaList = c.data().OmegaListInUse = nullptr;
        c.data().MaxSpectralSize = 64;
    }
    ~TwoToneRc()
    {
        spectral_release(&system);
        std::filesystem::remove_all(directory);
    }
    void plan(const SpectralPlan &p)
    {
        spectral_release(&system);
        ASSERT_EQ(spectral_set_up(p, &system), 0);
    }
    void solve()
    {
        SpectralNewtonResult result;
        ASSERT_EQ(spectral_solve(&system, SpectralNewtonSettings{}, &result), 0);
        ASSERT_TRUE(result.converged);
    }
    void clear()
    {
        for (int i = 1; i <= system.unknowns; ++i)
            std::fill(system.solution[i], system.solution[i] + system.count, SpectralVector{0.0, 0.0});
    }
    // The physical phasor (two-sided) of row i at position k.
    std::complex<double> physical(int i, int k) const
    {
        const SpectralVector &x = system.solution[i][k];
        return {x.Re, gCircuit->OmegaList[k] < 0 ? -x.Im : x.Im};
    }
    // What the RC gives at position k: the drive at w1 and w2 only.
    std::complex<double> expected_v2(int k) const
    {
        int vector[kMaxFundamentals] = {};
        EXPECT_TRUE(GetOmegaVector(k, vector));
        double drive = 0.0;
        if (std::abs(vector[0]) == 1 && vector[1] == 0)
            drive = 0.5;
        if (vector[0] == 0 && std::abs(vector[1]) == 1)
            drive = 0.25;
        double w = std::fabs(gCircuit->OmegaList[k]);
        return drive / std::complex<double>(1.0, w * kR * kC);
    }
    std::string path(const char *name) const { return directory + "/" + name; }
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

TEST(SolutionFile, WrittenAndReadBackExactly)
{
    TwoToneRc rc;
    ASSERT_NO_FATAL_FAILURE(rc.plan(two_tones(2, 2, 3)));
    ASSERT_NO_FATAL_FAILURE(rc.solve());
    for (int k = 0; k < rc.system.count; ++k)
        EXPECT_NEAR(std::abs(rc.physical(2, k) - rc.expected_v2(k)), 0.0, 1e-12) << k;
    std::vector<SpectralVector> before;
    for (int i = 1; i <= rc.system.unknowns; ++i)
        before.insert(before.end(), rc.system.solution[i], rc.system.solution[i] + rc.system.count);

    testing::internal::CaptureStdout();
    SaveBinaryHB_Solution(rc.path("sol.bin").c_str(), 2);
    std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("** Wrote solution to " + rc.path("sol.bin") + ". **"), std::string::npos) << said;

    // The layout: tag, probe, counts, then per frequency "Tone", two mixing
    // indices and three phasors.
    std::string bytes = slurp(rc.path("sol.bin"));
    int n = rc.system.unknowns, f = rc.system.count;
    ASSERT_EQ(bytes.size(), 16u + 8 + 12 + (size_t)f * (4 + 8 + 16 * (size_t)n));
    EXPECT_EQ(bytes.substr(0, 16), "HB_Solution_File");
    double probe;
    std::memcpy(&probe, bytes.data() + 16, 8);
    EXPECT_EQ(probe, 3.14159);
    std::int32_t counts[3];
    std::memcpy(counts, bytes.data() + 24, 12);
    EXPECT_EQ(counts[0], n);
    EXPECT_EQ(counts[1], f);
    EXPECT_EQ(counts[2], 2);
    EXPECT_EQ(bytes.substr(36, 4), "Tone");

    rc.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadBinaryHB_Solution(rc.path("sol.bin").c_str(), 2), 0);
    said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("** Read in solution from " + rc.path("sol.bin") + ". **"), std::string::npos) << said;
    size_t at = 0;
    for (int i = 1; i <= rc.system.unknowns; ++i)
        for (int k = 0; k < rc.system.count; ++k, ++at) {
            EXPECT_EQ(rc.system.solution[i][k].Re, before[at].Re) << i << " " << k;
            EXPECT_EQ(rc.system.solution[i][k].Im, before[at].Im) << i << " " << k;
        }

    // The same file with every number byte-reversed reads the same.
    std::string swapped = bytes;
    auto reverse = [&](size_t offset, size_t size) {
        std::reverse(swapped.begin() + (long)offset, swapped.begin() + (long)(offset + size));
    };
    reverse(16, 8);
    for (size_t offset = 24; offset < 36; offset += 4)
        reverse(offset, 4);
    for (int k = 0; k < f; ++k) {
        size_t record = 36 + (size_t)k * (4 + 8 + 16 * (size_t)n);
        reverse(record + 4, 4);
        reverse(record + 8, 4);
        for (int v = 0; v < 2 * n; ++v)
            reverse(record + 12 + 8 * (size_t)v, 8);
    }
    spit(rc.path("swapped.bin"), swapped);
    rc.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadBinaryHB_Solution(rc.path("swapped.bin").c_str(), 2), 0);
    testing::internal::GetCapturedStdout();
    for (int k = 0; k < rc.system.count; ++k)
        EXPECT_NEAR(std::abs(rc.physical(2, k) - rc.expected_v2(k)), 0.0, 1e-12) << k;
}

// A plan with other orders reads the products it shares with the file's
// plan, each on its own frequency (with its own orientation), and keeps
// zero where the file has nothing.
TEST(SolutionFile, APlanOfOtherOrdersTakesOverTheSharedProducts)
{
    TwoToneRc rc;
    ASSERT_NO_FATAL_FAILURE(rc.plan(two_tones(2, 2, 3)));
    ASSERT_NO_FATAL_FAILURE(rc.solve());
    testing::internal::CaptureStdout();
    SaveBinaryHB_Solution(rc.path("sol.bin").c_str(), 2);
    ASSERT_NO_FATAL_FAILURE(rc.plan(two_tones(4, 1, 4)));
    rc.clear();
    EXPECT_EQ(LoadBinaryHB_Solution(rc.path("sol.bin").c_str(), 2), 0);
    testing::internal::GetCapturedStdout();
    int checked = 0;
    for (int k = 0; k < rc.system.count; ++k) {
        EXPECT_NEAR(std::abs(rc.physical(2, k) - rc.expected_v2(k)), 0.0, 1e-12) << k;
        checked += std::abs(rc.expected_v2(k)) > 0.0;
    }
    EXPECT_EQ(checked, 2); // both tones were in the file and in the new plan
}

TEST(SolutionFile, WhatIsNotAWholeSolutionFileIsRefused)
{
    TwoToneRc rc;
    ASSERT_NO_FATAL_FAILURE(rc.plan(two_tones(2, 2, 3)));
    ASSERT_NO_FATAL_FAILURE(rc.solve());
    testing::internal::CaptureStdout();
    SaveBinaryHB_Solution(rc.path("sol.bin").c_str(), 2);
    testing::internal::GetCapturedStdout();
    std::string good = slurp(rc.path("sol.bin"));
    auto with_int = [&](size_t offset, std::int32_t value) {
        std::string bytes = good;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    std::string bad_tag = good, bad_tone = good;
    bad_tag[0] = 'X';
    bad_tone[36] = 'X';
    struct Case {
        const char *name;
        std::string bytes;
        const char *message;
    } cases[] = {
        {"tag.bin", bad_tag, "Unrecognized format in HB solution file"},
        {"unknowns.bin", with_int(24, rc.system.unknowns + 1), "is incompatible with circuit"},
        {"thirteen.bin", with_int(32, 13), "Bad format in HB solution file"},
        {"negative.bin", with_int(28, -1), "Bad format in HB solution file"},
        {"tone.bin", bad_tone, "Bad format in HB solution file"},
        {"short.bin", good.substr(0, good.size() - 5), "Bad format in HB solution file"},
        {"many.bin", with_int(28, 1 << 30), "Bad format in HB solution file"},
        {"empty.bin", "", "Unrecognized format in HB solution file"},
    };
    for (const Case &c : cases) {
        std::string path = rc.path(c.name);
        spit(path, c.bytes);
        int saved = gCircuit->ErrorLevel;
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_EQ(LoadBinaryHB_Solution(path.c_str(), 2), 4) << c.name;
        std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(std::string(c.message) + (std::strstr(c.message, "HB solution file") ? " " + path : "")),
                  std::string::npos)
            << c.name << ": " << said;
        EXPECT_EQ(gCircuit->ErrorLevel, 4) << c.name; // an error stops the run
        gCircuit->ErrorLevel = saved;
    }
    // A file that is not there is named too.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadBinaryHB_Solution(rc.path("missing.bin").c_str(), 2), 4);
    std::string said = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("Unable to open HB solution file " + rc.path("missing.bin")), std::string::npos) << said;
    gCircuit->ErrorLevel = 0;
}

} // namespace
