// Whole runs of the program with the older library's stripline T and cross
// junctions and the mitred bend of any angle. At low frequency the
// junctions are ideal stars (S_ii = 2/n - 1, S_ij = 2/n) and the bend a
// through connection; every one is lossless and reciprocal; the tee's main
// arms enter only by their geometric mean width; the bend depends on the
// size of its angle only. The mitred right angle is the chain line, N2, N1,
// N2, line of pi networks built here from the strip's parallel-plate
// equivalent: width d = B K(k)/K(k'), k = tanh(pi W/2B), extension
// e = (d - W)/2 and air-filled impedance Za = eta0 B / (4 d).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/stripline_closed_forms.h"
#include "devices/corva/stripline/sl_lib.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using two_port::Abcd;
using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kEr = 2.2;

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

// Ports first ... first + n - 1: reciprocal and lossless.
void expect_lossless(const SRun &run, size_t k, int first, int n, const std::string &what)
{
    for (int i = 0; i < n; ++i) {
        double column = 0;
        for (int j = 0; j < n; ++j) {
            column += std::norm(run.s(k, first + j, first + i));
            EXPECT_LE(std::abs(run.s(k, first + i, first + j) - run.s(k, first + j, first + i)), 1e-12) << what;
        }
        EXPECT_NEAR(column, 1.0, 1e-9) << what << " at " << run.f(k);
    }
}

TEST(CorvaStriplineJunctions, JunctionsAreStarsAtLowFrequencyAndLossless)
{
    const SRun run = s_points("corva_sl_junctions.net", 4);
    for (const auto &[first, n] : {std::pair{1, 3}, std::pair{7, 4}})
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                expect_near(run.s(0, first + i, first + j), i == j ? 2.0 / n - 1 : 2.0 / n, 1e-3,
                            "ideal star of " + std::to_string(n));
    for (size_t k = 0; k < run.points.size(); ++k) {
        expect_lossless(run, k, 1, 3, "STEE");
        expect_lossless(run, k, 4, 3, "STEE of unequal arms");
        expect_lossless(run, k, 7, 4, "SCROS");
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                expect_near(run.s(k, 4 + i, 4 + j), run.s(k, 1 + i, 1 + j), 1e-12, "geometric mean of the arms");
        // The equal cross is symmetric under the exchange of its lines.
        expect_near(run.s(k, 7, 7), run.s(k, 8, 8), 1e-12, "SCROS S11 = S22");
        expect_near(run.s(k, 9, 7), run.s(k, 10, 8), 1e-12, "SCROS S31 = S42");
    }
    // Above the low-frequency limit the junction's reactances show.
    EXPECT_GT(std::abs(run.s(3, 1, 1) - (-1.0 / 3)), 1e-3);
}

// The pi network of shunt C, series L, shunt C.
Abcd pi_network(double w, double C, double L)
{
    const Abcd shunt{1, 0, Cx(0, w * C), 1}, series{1, Cx(0, w * L), 0, 1};
    return shunt * series * shunt;
}

TEST(CorvaStriplineJunctions, MitredBendIsItsChainOfNetworks)
{
    const SRun run = s_points("corva_sl_junctions.net", 4);
    // The 90 degree bend with the mitre 0.6, in millimetres.
    const double B = 1.5748, W = 1.2, M = 0.6, phi = kPi / 4;
    const double d = B * cohn::ratio(std::tanh(kPi * W / (2 * B))), e = (d - W) / 2;
    const double za = 376.7303664 * B / (4 * d);
    const double c = std::cos(phi), s = std::sin(phi), t = std::tan(phi);
    const double D = 1 - ((1 - M) * W / c + e * (1 / c + 1)) / (d / c);
    const double X = corva::tabterp2(90, D);
    const double light = 299.792654; // mm/ns
    const double C1 = 500 * kEr * d * t * (1 - (D / s) * (D / s)) / (light * za) * 1e-12;
    const double L1 = 2 * X * za * d / light * 1e-9;
    const double C2 = -1000 * kEr * e * t / (2 * light * za) * 1e-12, L2 = -za * e * t / light * 1e-9;
    // The mitre leaves (M / (cos sin) - tan) W of line on each side.
    const double tau = std::sqrt(kEr) * (M / (c * s) - t) * W * 1e-3 / 2.997925e8;
    const double z0 = za / std::sqrt(kEr);
    ASSERT_GT(tau, 0);
    for (size_t k = 1; k < run.points.size(); ++k) {
        const double w = 2 * kPi * run.f(k), theta = w * tau;
        const Abcd line{std::cos(theta), Cx(0, z0 * std::sin(theta)), Cx(0, std::sin(theta) / z0), std::cos(theta)};
        const Abcd n2 = pi_network(w, C2, L2), n1 = pi_network(w, C1, L1);
        const two_port::S2 want = two_port::abcd_to_s(line * n2 * n1 * n2 * line, 50, 50);
        expect_near(run.s(k, 11, 11), want.s11, 1e-6, "SBEND2 S11 at " + std::to_string(run.f(k)));
        expect_near(run.s(k, 12, 11), want.s21, 1e-6, "SBEND2 S21 at " + std::to_string(run.f(k)));
    }
    for (size_t k = 0; k < run.points.size(); ++k) {
        for (int first : {11, 13, 15})
            expect_lossless(run, k, first, 2, "SBEND2 at port " + std::to_string(first));
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                expect_near(run.s(k, 13 + i, 13 + j), run.s(k, 11 + i, 11 + j), 1e-12, "SBEND2 at -90 deg");
    }
    // A through connection at 1 MHz; the mitre's line sections keep at
    // least 1 mrad each (the shallow mitre has none).
    EXPECT_LE(std::abs(run.s(0, 12, 11) - 1.0), 2.5e-3);
    EXPECT_LE(std::abs(run.s(0, 16, 15) - 1.0), 1e-3);
}

TEST(CorvaStriplineJunctions, TransientJunctionsAreIdealStars)
{
    const TranPlot plot = run_tran("corva_sl_junctions_tran.net");
    const int t2 = plot.column("t2"), t3 = plot.column("t3"), x3 = plot.column("x3");
    ASSERT_GE(t2, 0) << plot.output;
    ASSERT_GE(t3, 0);
    ASSERT_GE(x3, 0);
    for (double t : {0.5e-9, 0.99e-9}) {
        EXPECT_NEAR(tran_value_at(plot, t2, t), 1.0 / 3, 1e-3) << t;
        EXPECT_NEAR(tran_value_at(plot, t3, t), 1.0 / 3, 1e-3) << t;
        EXPECT_NEAR(tran_value_at(plot, x3, t), 1.0 / 4, 1e-3) << t;
    }
}

TEST(CorvaStriplineJunctions, RangesNameTheInstance)
{
    const std::string sub = "model sb SSUB Er=2.2 B=1.5748e-3 T=0\n";
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=1e9\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {sub + "SBEND2:B7 1 2 Subst=\"sb\" W=1.2e-3 Angle=10 M=0.1\n", "for |Angle| in B7"},
        {sub + "SBEND2:B8 1 2 Subst=\"sb\" W=1.2e-3 Angle=60 M=0.7\n", "for M in B8"},
        {sub + "SBEND2:B9 1 2 Subst=\"sb\" W=10e-3 Angle=60 M=0.3\n", "for W in B9"},
        {sub + "STEE:T7 1 2 3 Subst=\"sb\" W1=1e-3 W2=0 W3=1e-3\n", "for W2 in T7"},
        {sub + "SCROS:X7 1 2 3 4 Subst=\"sb\" W1=1e-3 W2=1e-3 W3=1e-3 W4=-1e-3\n", "for W4 in X7"},
    };
    for (const auto &c : cases)
        expect_text_refused(c.text + ports, c.message, c.message);
    NetlistRun help;
    run_netlist_text("", "-h SBEND2", help);
    EXPECT_NE(help.out.find("Miter fraction"), std::string::npos) << help.out;
}

} // namespace
