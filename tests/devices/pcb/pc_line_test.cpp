// PC_Line's evaluation entry as the framework calls it: one field solution
// per parameter set (a frequency sweep converts the kept matrices, a
// parameter change or a changed substrate value solves once more), the
// RLGC matrix file written after a solve and read instead of one, and the
// terminal order with the far ends numbered backwards.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <vector>

#include "../../scratch_dir.h"
#include "devices/distributed/distributed.h"
#include "devices/pcb/pc_line.h"
#include "xsec/xsec.h"

namespace {

using Cx = std::complex<double>;

// The values of a PC_Line of n lines, as the framework hands them.
struct Values {
    std::vector<double> W, Layer, S;
    UserParamArray arrays[3] = {};
    unsigned char given[3][8] = {};
    std::vector<UserParamValue> v = std::vector<UserParamValue>(8);
    std::string file;
    Values(int n, double w, int layer, double s, double length)
        : W((size_t)n, w), Layer((size_t)n, layer), S((size_t)n, s)
    {
        v[0].type = USER_INTEGER;
        v[0].value.integer = n;
        std::vector<double> *lists[3] = {&W, &Layer, &S};
        for (int k = 0; k < 3; ++k) {
            arrays[k] = {USER_REAL_ARRAY, n, n, lists[k]->data(), given[k]};
            v[(size_t)k + 1].type = USER_REAL_ARRAY;
            v[(size_t)k + 1].value.array = &arrays[k];
        }
        v[4].type = USER_REAL;
        v[4].value.real = length;
        v[6].type = USER_STRING;
        v[6].value.text = nullptr;
        v[7].type = USER_INTEGER;
        v[7].value.integer = 0;
    }
    void rlgc(const std::string &path, int reuse)
    {
        file = path;
        v[6].value.text = file.data();
        v[7].value.integer = reuse;
    }
};

// A signal layer over a plane: 0.8 mm of Er 4.5 (and more layers below).
distributed::SubstrateData board(int layers)
{
    distributed::SubstrateData s;
    s.name = "brd";
    s.layer_count = layers;
    s.layer_types.assign((size_t)layers, 2);
    s.layer_types[1] = 1;
    const double values[] = {4.5, 1.0, 0.8e-3, 0, 0, 0.0, 1e21, 0.0};
    for (int slot = 0; slot <= distributed::kTanD; ++slot) {
        s.values[slot] = values[slot];
        s.layers[slot].assign((size_t)layers, values[slot]);
    }
    return s;
}

struct Instance {
    void *saved = nullptr;
    std::vector<double> out;
    ~Instance() { pcb::u_pclin.dispose(&saved); }
    int eval(Values &values, distributed::SubstrateData &s, double f, int mode)
    {
        const int n = 2 * values.v[0].value.integer;
        out.assign((size_t)2 * n * n, 0.0);
        return pcb::u_pclin.eval("TL1", mode, 2 * M_PI * f, out.data(), n, values.v.data(), &s, &saved);
    }
    Cx y(int n, int i, int j) const { return {out[(size_t)2 * (i * n + j)], out[(size_t)2 * (i * n + j) + 1]}; }
};

TEST(PcbLine, OneFieldSolutionPerParameterSet)
{
    distributed::SubstrateData s = board(2);
    Values values(2, 0.6e-3, 1, 0.3e-3, 0.02);
    Instance line;
    const long before = xsec::field_solution_count();
    ASSERT_EQ(line.eval(values, s, 1e8, USER_MODE_CHANGED), 1);
    for (int k = 1; k < 1000; ++k)
        ASSERT_EQ(line.eval(values, s, 1e8 * (1.0 + 0.01 * k), 0), 1);
    EXPECT_EQ(xsec::field_solution_count(), before + 1);
    // Reciprocal, and end to end: terminal 4 faces terminal 1.
    EXPECT_EQ(line.y(4, 0, 3), line.y(4, 3, 0));
    EXPECT_NEAR(std::abs(line.y(4, 0, 0) - line.y(4, 3, 3)), 0.0, 1e-9 * std::abs(line.y(4, 0, 0)));
    EXPECT_GT(std::abs(line.y(4, 0, 3)), std::abs(line.y(4, 0, 2)));
    // A changed parameter solves once more; so does a changed substrate
    // value with no parameter changed.
    values.W[0] = 0.5e-3;
    ASSERT_EQ(line.eval(values, s, 1e9, USER_MODE_CHANGED), 1);
    EXPECT_EQ(xsec::field_solution_count(), before + 2);
    s.layers[distributed::kH][0] = 0.7e-3;
    ASSERT_EQ(line.eval(values, s, 1e9, 0), 1);
    ASSERT_EQ(line.eval(values, s, 2e9, 0), 1);
    EXPECT_EQ(xsec::field_solution_count(), before + 3);
}

TEST(PcbLine, RlgcFileIsWrittenAfterASolveAndReadInsteadOfOne)
{
    const std::string path = make_scratch_dir("pclin_") + "/pair.rlgc";
    distributed::SubstrateData s = board(2);
    Values values(2, 0.6e-3, 1, 0.3e-3, 0.02);
    values.rlgc(path, 0);
    Instance solved;
    const long before = xsec::field_solution_count();
    ASSERT_EQ(solved.eval(values, s, 1e9, USER_MODE_CHANGED), 1);
    EXPECT_EQ(xsec::field_solution_count(), before + 1);
    std::ifstream written(path);
    std::string first;
    std::getline(written, first);
    EXPECT_EQ(first, "BEGIN DSCR(RLGC)");
    // Reused: no solve, the same lines to the file's six digits.
    values.rlgc(path, 1);
    Instance reused;
    ASSERT_EQ(reused.eval(values, s, 1e9, USER_MODE_CHANGED), 1);
    EXPECT_EQ(xsec::field_solution_count(), before + 1);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(std::abs(reused.y(4, i, j) - solved.y(4, i, j)), 0.0, 2e-5 * std::abs(solved.y(4, 0, 0)))
                << i << "," << j;
    // A file that does not read falls back to the solve.
    values.rlgc(path + ".missing", 1);
    Instance fallback;
    ASSERT_EQ(fallback.eval(values, s, 1e9, USER_MODE_CHANGED), 1);
    EXPECT_EQ(xsec::field_solution_count(), before + 2);
}

TEST(PcbLine, OneLineAgreesWithTheSolversOwnSection)
{
    // N = 1: terminals 1 (near) and 2 (far), the solver's 2-port with the
    // DC resistance floored at 0.001 ohm/m.
    distributed::SubstrateData s = board(2);
    Values values(1, 1.5e-3, 1, 0.0, 0.02);
    Instance line;
    ASSERT_EQ(line.eval(values, s, 1e9, USER_MODE_CHANGED), 1);
    xsec::BoardStack b;
    b.type = {2, 1};
    b.thickness = {0, 0};
    b.conductivity = {1e21, 1e21};
    b.er = {4.5};
    b.tan_delta = {0};
    b.h = {0.8e-3};
    b.mur = {1};
    b.width = {1.5e-3};
    b.spacing = {0};
    b.layer = {1};
    xsec::LineParameters lines;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_FOR_PCB(b, &lines, &report), 0);
    lines.R[1] = 1e-3;
    std::vector<xsec::Cvalue> y;
    ASSERT_EQ(xsec::XSV2_RLGCtoY_for_PCB(lines, 0.02, 1e9, false, &y, &report), 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(std::abs(line.y(2, k / 2, k % 2) - y[(size_t)k]), 0.0, 1e-12 * std::abs(y[0])) << k;
    // Below 1e-5 rad/s the lines are evaluated at 1 rad/s.
    ASSERT_EQ(line.eval(values, s, 0.0, 0), 1);
    const Cx at_zero = line.y(2, 0, 0);
    ASSERT_EQ(line.eval(values, s, 1.0 / (2 * M_PI), 0), 1);
    EXPECT_EQ(at_zero, line.y(2, 0, 0));
}

} // namespace
