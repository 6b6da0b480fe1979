// Whole runs of the program with the suspended-substrate lines SSTL and
// SSCTL. In air, with the strips midway between the ground plane and the
// cover, the cross-section is a stripline of plate spacing B = 2 Hu: the
// strip has Cohn's impedance (eta0/4) K(k')/K(k), k = tanh(pi W/2B), and
// the pair his even and odd ones with ke = tanh(pi W/2B) tanh(pi (W + S)/2B),
// ko = tanh(pi W/2B) / tanh(pi (W + S)/2B), every mode at the speed of
// light. On a dielectric sheet each mode is slower, but not slower than in
// the sheet's own material; a lossy strip loses power.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793, kL = 20e-3, kB = 2e-3, kW = 1e-3, kS = 0.5e-3;

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

two_port::S2 air_line(double z, double f)
{
    const Cx gl(0, 2 * kPi * f * kL / cohn::kLight);
    return two_port::abcd_to_s({std::cosh(gl), z * std::sinh(gl), std::sinh(gl) / z, std::cosh(gl)}, 50, 50);
}

// The electrical length of a lossless symmetric two-port from its S: the
// A entry of its chain matrix is cos(beta L).
double electrical_length(Cx s11, Cx s21, Cx s12, Cx s22)
{
    const Cx A = ((1.0 + s11) * (1.0 - s22) + s12 * s21) / (2.0 * s21);
    return std::acos(std::clamp(A.real(), -1.0, 1.0));
}

TEST(SuspendedLines, CentredInAirTheyAreCohnsStriplines)
{
    const SRun run = s_points("ss_lines.net", 2);
    const double z0 = cohn::z0(kW, kB, 1.0);
    const double a = std::tanh(kPi * kW / (2 * kB)), b = std::tanh(kPi * (kW + kS) / (2 * kB));
    const double ze = cohn::air_impedance(a * b), zo = cohn::air_impedance(a / b);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        const two_port::S2 line = air_line(z0, f);
        expect_near(run.s(k, 1, 1), line.s11, 2e-3, "SSTL S11");
        expect_near(run.s(k, 2, 1), line.s21, 2e-3, "SSTL S21");
        for (const auto &[z, sign, what] : {std::tuple{ze, 1.0, "even"}, std::tuple{zo, -1.0, "odd"}}) {
            const two_port::S2 mode = air_line(z, f);
            // The inner edges' fringe is good to half a percent of a strip's.
            expect_near(run.s(k, 5, 5) + sign * run.s(k, 5, 6), mode.s11, 1e-2, std::string(what) + " S11");
            expect_near(run.s(k, 8, 5) + sign * run.s(k, 8, 6), mode.s21, 1e-2, std::string(what) + " S21");
        }
    }
}

TEST(SuspendedLines, OnASheetTheModesAreSlowerAndTheCopperLoses)
{
    const SRun run = s_points("ss_lines.net", 2);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double beta0 = 2 * kPi * run.f(k) / cohn::kLight * kL;
        const double theta = electrical_length(run.s(k, 3, 3), run.s(k, 4, 3), run.s(k, 3, 4), run.s(k, 4, 4));
        // 20 mm stays under half a wave at 5 GHz for any filling up to 3.78.
        EXPECT_GT(theta, beta0 * 1.001) << run.f(k);
        EXPECT_LT(theta, beta0 * std::sqrt(3.78)) << run.f(k);
        EXPECT_NEAR(std::norm(run.s(k, 3, 3)) + std::norm(run.s(k, 4, 3)), 1.0, 1e-9);
        EXPECT_LE(std::abs(run.s(k, 4, 3) - run.s(k, 3, 4)), 1e-12);
        // The pair on the sheet: symmetric, reciprocal, lossless.
        double column = 0;
        for (int i = 9; i <= 12; ++i) {
            column += std::norm(run.s(k, i, 9));
            expect_near(run.s(k, i, i), run.s(k, 9, 9), 1e-12, "SSCTL symmetric");
        }
        EXPECT_NEAR(column, 1.0, 1e-9);
        EXPECT_LT(std::norm(run.s(k, 13, 13)) + std::norm(run.s(k, 14, 13)), 1.0 - 1e-4) << run.f(k);
    }
}

TEST(SuspendedLines, RangeWarningsAndHelp)
{
    NetlistRun run;
    run_netlist_text("model ss SSSUB Er=3.78 H=0.1e-3 Hu=1e-3 Hl=0.9e-3 T=0\nPort:p1 1 0 Num=1 Z=50\n"
                     "Port:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\n"
                     "SSTL:S7 1 2 W=0.05e-3 L=1e-3 Subst=\"ss\"\nSSCTL:C7 1 2 3 4 W=1e-3 S=20e-3 L=1e-3 Subst=\"ss\"\n"
                     "S_Param:sp1 Freq=1e9\n",
                     "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("In component `S7': W < 0.1*(H+Hl)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("In component `C7': S > 10*W"), std::string::npos) << run.out;
    NetlistRun help;
    run_netlist_text("", "-h SSCTL", help);
    EXPECT_NE(help.out.find("Space of Suspended substrate coupled line"), std::string::npos) << help.out;
}

// The thin-film resistor in the air channel is the stripline of Cohn's Z0
// at the speed of light with the film's series resistance Rs/W per metre:
// the telegrapher's line of L' = Z0/c, C' = 1/(Z0 c), R' = Rs/W.
TEST(SuspendedElements, ThinFilmResistorIsTheLossyStripline)
{
    const SRun run = s_points("ss_elements.net", 2);
    const double z0 = cohn::z0(kW, kB, 1.0), c = cohn::kLight;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double w = 2 * kPi * run.f(k);
        for (const auto &[rs, first] : {std::pair{0.0, 1}, std::pair{10.0, 3}}) {
            const Cx series(rs / kW, w * z0 / c), shunt(0, w / (z0 * c));
            const Cx zc = std::sqrt(series / shunt), gl = std::sqrt(series * shunt) * kL;
            const two_port::S2 want =
                two_port::abcd_to_s({std::cosh(gl), zc * std::sinh(gl), std::sinh(gl) / zc, std::cosh(gl)}, 50, 50);
            expect_near(run.s(k, first, first), want.s11, 2e-3, "SSTFR S11 Rs " + std::to_string(rs));
            expect_near(run.s(k, first + 1, first), want.s21, 2e-3, "SSTFR S21 Rs " + std::to_string(rs));
        }
    }
}

// Two fingers are a plain coupled pair: SSLANGE with N = 2 is SSCTL on a
// substrate without cover; four fingers couple more strongly, and every
// coupler is a symmetric, reciprocal, lossless four-port.
TEST(SuspendedElements, LangeOfTwoFingersIsThePairAndMoreFingersCoupleMore)
{
    const SRun run = s_points("ss_elements.net", 2);
    for (size_t k = 0; k < run.points.size(); ++k) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                expect_near(run.s(k, 5 + i, 5 + j), run.s(k, 9 + i, 9 + j), 1e-9, "SSLANGE N=2 against SSCTL");
        for (int first : {5, 13}) {
            double column = 0;
            for (int i = 0; i < 4; ++i) {
                column += std::norm(run.s(k, first + i, first));
                expect_near(run.s(k, first + i, first + i), run.s(k, first, first), 1e-12, "symmetric");
                expect_near(run.s(k, first + i, first), run.s(k, first, first + i), 1e-12, "reciprocal");
            }
            EXPECT_NEAR(column, 1.0, 1e-9) << first;
        }
        EXPECT_GT(std::abs(run.s(k, 14, 13)), 1.1 * std::abs(run.s(k, 6, 5))) << run.f(k);
    }
}

TEST(SuspendedElements, FingerWarningsAndHelp)
{
    NetlistRun run;
    run_netlist_text("model ss SSSUB Er=3.78 H=0.1e-3 Hu=1e-3 Hl=0.9e-3 T=0\nPort:p1 1 0 Num=1 Z=50\n"
                     "Port:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\n"
                     "SSLANGE:K7 1 2 3 4 Wf=0.3e-3 S=0.2e-3 L=1e-3 N=5 Subst=\"ss\"\n"
                     "S_Param:sp1 Freq=1e9\n",
                     "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("Number of Fingers is Odd"), std::string::npos) << run.out;
    NetlistRun help;
    run_netlist_text("", "-h SSTFR", help);
    EXPECT_NE(help.out.find("Sheet Resistivity"), std::string::npos) << help.out;
}

} // namespace
