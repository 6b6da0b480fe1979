// Whole runs of the program with MSACTL, the asymmetric coupled microstrip
// lines. Lossless pairs are reciprocal and lossless four-ports; equal
// widths make all four ports alike; in air both modes travel at the speed
// of light, so every far-end admittance is the near-end one over
// -cos(w L / c); strips far apart are each the microstrip line of
// Hammerstad and Jensen's impedance and permittivity (within the few
// percent of the fringe model); metal and dielectric loss take power.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/corva/ml_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793, kLength = 10e-3, kH = 0.635e-3;

// The 4 x 4 S of ports first ... first + 3 at point k.
std::vector<std::vector<Cx>> four_port(const SRun &run, size_t k, int first)
{
    std::vector<std::vector<Cx>> S(4, std::vector<Cx>(4));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            S[i][j] = run.s(k, first + i, first + j);
    return S;
}

// Y = (1/50) (I - S)(I + S)^-1, by Gauss-Jordan elimination on [I + S | I - S]
// transposed: Y^T solves (I + S)^T Y^T = (I - S)^T; S and Y are symmetric
// here, so the transposes drop out.
std::vector<std::vector<Cx>> admittances(const std::vector<std::vector<Cx>> &S)
{
    std::vector<std::vector<Cx>> a(4, std::vector<Cx>(8));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            a[i][j] = (i == j ? 1.0 : 0.0) + S[i][j];
            a[i][4 + j] = (i == j ? 1.0 : 0.0) - S[i][j];
        }
    for (int c = 0; c < 4; ++c) {
        int p = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        std::swap(a[c], a[p]);
        for (int r = 0; r < 4; ++r)
            if (r != c) {
                const Cx f = a[r][c] / a[c][c];
                for (int j = 0; j < 8; ++j)
                    a[r][j] -= f * a[c][j];
            }
    }
    std::vector<std::vector<Cx>> Y(4, std::vector<Cx>(4));
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            Y[i][j] = a[i][4 + j] / a[i][i] / 50.0;
    return Y;
}

void expect_lossless_reciprocal(const std::vector<std::vector<Cx>> &S, const std::string &what)
{
    for (int i = 0; i < 4; ++i) {
        double column = 0;
        for (int j = 0; j < 4; ++j) {
            column += std::norm(S[j][i]);
            EXPECT_LE(std::abs(S[i][j] - S[j][i]), 1e-12) << what;
        }
        EXPECT_NEAR(column, 1.0, 1e-9) << what;
    }
}

TEST(MsactlNetlists, LosslessPairsAndTheirSymmetries)
{
    const SRun run = s_points("ms_asym_coupled.net", 2);
    for (size_t k = 0; k < run.points.size(); ++k) {
        for (int first : {1, 5, 9, 13})
            expect_lossless_reciprocal(four_port(run, k, first), "pair at " + std::to_string(first));
        // Equal widths: Y00 = Y11 = Y22 = Y33, so every port reflects alike.
        const auto S = four_port(run, k, 5);
        for (int i = 1; i < 4; ++i)
            EXPECT_LE(std::abs(S[i][i] - S[0][0]), 1e-9) << i;
        // Unequal widths: the wide line's ports differ from the narrow one's.
        const auto A = four_port(run, k, 1);
        EXPECT_GT(std::abs(A[1][1] - A[0][0]), 1e-3);
        EXPECT_LE(std::abs(A[3][3] - A[0][0]), 1e-9);
        EXPECT_LE(std::abs(A[2][2] - A[1][1]), 1e-9);
        // Metal and dielectric loss take power.
        const auto L = four_port(run, k, 17);
        double column = 0;
        for (int j = 0; j < 4; ++j)
            column += std::norm(L[j][0]);
        EXPECT_LT(column, 1.0 - 1e-4) << run.f(k);
    }
}

TEST(MsactlNetlists, InAirBothModesTravelAtTheSpeedOfLight)
{
    const SRun run = s_points("ms_asym_coupled.net", 2);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const auto Y = admittances(four_port(run, k, 9));
        const double c = std::cos(2 * kPi * run.f(k) * kLength / 299792458.0);
        // Line 1 from port 0 to 3, line 2 from 1 to 2.
        for (const auto &[far, near] : {std::pair{Y[0][3], Y[0][0]}, std::pair{Y[1][2], Y[1][1]},
                                        std::pair{Y[0][2], Y[0][1]}, std::pair{Y[1][3], Y[1][0]}})
            EXPECT_LE(std::abs(far + near / c), 1e-6 * std::abs(near / c)) << far << " vs " << -near / c;
        EXPECT_GT(std::abs(Y[0][1]), 1e-4) << "the lines are coupled";
    }
}

TEST(MsactlNetlists, FarApartEachStripIsItsMicrostrip)
{
    const SRun run = s_points("ms_asym_coupled.net", 2);
    const double f = run.f(0);
    for (const auto &[W, near, far] : {std::tuple{0.3e-3, 13, 16}, std::tuple{0.6e-3, 14, 15}}) {
        const ml_paper::Static st = ml_paper::statics(W / kH, 0, 9.8);
        const Cx gl(0, 2 * kPi * f * std::sqrt(st.eeff) * kLength / ml_paper::kC0);
        const two_port::S2 want = two_port::abcd_to_s(
            {std::cosh(gl), st.z0 * std::sinh(gl), std::sinh(gl) / st.z0, std::cosh(gl)}, 50, 50);
        EXPECT_LE(std::abs(run.s(0, far, near) - want.s21), 0.05) << W << ": " << run.s(0, far, near) << " vs "
                                                                  << want.s21;
        EXPECT_LE(std::abs(run.s(0, near, near) - want.s11), 0.05) << W;
    }
    // And they hardly couple.
    EXPECT_LT(std::abs(run.s(0, 14, 13)), 1e-2);
}

TEST(MsactlNetlists, RangeWarningsAndHelp)
{
    NetlistRun run;
    run_netlist_text("model alu MSUB Er=9.8 H=0.635e-3 T=0\nPort:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                     "Port:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\n"
                     "MSACTL:A7 1 2 3 4 W1=0.03e-3 W2=0.6e-3 S=0.2e-3 L=1e-3 Subst=\"alu\"\nS_Param:sp1 Freq=1e9\n",
                     "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("W1 < 0.1*H"), std::string::npos) << run.out;
    NetlistRun help;
    run_netlist_text("", "-h MSACTL", help);
    EXPECT_NE(help.out.find("Line Width at terminal 2"), std::string::npos) << help.out;
}

} // namespace
