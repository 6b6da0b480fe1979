// Whole runs of the program with the older library's coupled stripline
// pairs. The edge-coupled pair of zero thickness has Cohn's even and odd
// impedances Z = (30 pi / sqrt(Er)) K(k')/K(k), ke = tanh(pi W/2B)
// tanh(pi (W + S)/2B), ko = tanh(pi W/2B) / tanh(pi (W + S)/2B); in a
// homogeneous dielectric both modes travel at c/sqrt(Er), so the four-port
// is the superposition of two uniform lines: driven together at the ports
// of one end the pair is the even line, driven apart the odd line. Strip a
// runs from port 1 to 4, strip b from 2 to 3.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using two_port::Abcd;
using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kEr = 2.2, kB = 1.5748e-3, kL = 20e-3;

struct Modes {
    double ze, zo;
};
Modes cohn_pair(double W, double S)
{
    const double a = std::tanh(kPi * W / (2 * kB)), b = std::tanh(kPi * (W + S) / (2 * kB));
    const double z = 30 * kPi / std::sqrt(kEr);
    return {z / cohn::ratio(a * b), z / cohn::ratio(a / b)};
}

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

// The mode two-port seen at ports (first, first + 1) -> (first + 3, first + 2)
// when both strips are driven with the sign `sign`.
two_port::S2 mode_of(const SRun &run, size_t k, int first, double sign)
{
    two_port::S2 m;
    m.s11 = run.s(k, first, first) + sign * run.s(k, first, first + 1);
    m.s21 = run.s(k, first + 3, first) + sign * run.s(k, first + 3, first + 1);
    m.s12 = m.s21;
    m.s22 = run.s(k, first + 3, first + 3) + sign * run.s(k, first + 3, first + 2);
    return m;
}

// Each pair is symmetric, reciprocal and lossless; both its modes are
// uniform lines of electrical length w sqrt(Er) L / c0 (the A entry of the
// mode's chain matrix is cos(beta L)).
void expect_coupled_pair(const SRun &run, size_t k, int first, const std::string &what)
{
    const double beta = 2 * kPi * run.f(k) * std::sqrt(kEr) / cohn::kLight;
    for (int i = 0; i < 4; ++i) {
        double column = 0;
        for (int j = 0; j < 4; ++j) {
            column += std::norm(run.s(k, first + j, first + i));
            EXPECT_LE(std::abs(run.s(k, first + i, first + j) - run.s(k, first + j, first + i)), 1e-12) << what;
        }
        EXPECT_NEAR(column, 1.0, 1e-9) << what;
        expect_near(run.s(k, first + i, first + i), run.s(k, first, first), 1e-12, what + " symmetric");
    }
    for (double sign : {1.0, -1.0}) {
        const two_port::S2 m = mode_of(run, k, first, sign);
        const Cx A = ((1.0 + m.s11) * (1.0 - m.s22) + m.s12 * m.s21) / (2.0 * m.s21);
        expect_near(A, std::cos(beta * kL), 1e-6, what + " mode length");
    }
}

TEST(CorvaStriplineCoupled, EdgeCoupledPairIsItsEvenAndOddLines)
{
    const SRun run = s_points("corva_sl_coupled.net", 3);
    const Modes m = cohn_pair(1e-3, 0.3e-3);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double beta = 2 * kPi * run.f(k) * std::sqrt(kEr) / cohn::kLight;
        const Cx gl(0, beta * kL);
        for (const auto &[z, sign, what] : {std::tuple{m.ze, 1.0, "even"}, std::tuple{m.zo, -1.0, "odd"}}) {
            const two_port::S2 want =
                two_port::abcd_to_s({std::cosh(gl), z * std::sinh(gl), std::sinh(gl) / z, std::cosh(gl)}, 50, 50);
            const two_port::S2 got = mode_of(run, k, 1, sign);
            // Cohn's impedances through the library's K'/K to a few parts in 1e6.
            expect_near(got.s11, want.s11, 1e-5, std::string(what) + " S11");
            expect_near(got.s21, want.s21, 1e-5, std::string(what) + " S21");
        }
        expect_coupled_pair(run, k, 1, "SCLIN");
    }
}

TEST(CorvaStriplineCoupled, BroadsideAndOffsetPairsCoupleLessWithOffset)
{
    const SRun run = s_points("corva_sl_coupled.net", 3);
    for (size_t k = 0; k < run.points.size(); ++k) {
        for (int first : {5, 9, 13, 17})
            expect_coupled_pair(run, k, first, "pair at port " + std::to_string(first));
        // No offset is the broadside pair.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                expect_near(run.s(k, 9 + i, 9 + j), run.s(k, 5 + i, 5 + j), 1e-12, "SOCLIN WO=0");
    }
    // Near-end coupling at 2.5 GHz, about a quarter wave: falling with the offset.
    const double c0 = std::abs(run.s(1, 10, 9)), c1 = std::abs(run.s(1, 14, 13)), c2 = std::abs(run.s(1, 18, 17));
    EXPECT_GT(c0, c1);
    EXPECT_GT(c1, c2);
    EXPECT_GT(c2, 0.0);
}

// A step into strip a: each mode line is launched with (V/2) Z/(Z + 50)
// and arrives with its transmission 2 * 50/(Z + 50); before the first
// reflections return, the near end of strip b carries the even wave less
// the odd one, the far ends their sum and difference after L sqrt(Er)/c0.
TEST(CorvaStriplineCoupled, TransientCrosstalkFollowsTheTwoModeWaves)
{
    const TranPlot plot = run_tran("corva_sl_coupled_tran.net");
    const int a2 = plot.column("a2"), b1 = plot.column("b1"), b2 = plot.column("b2");
    ASSERT_GE(a2, 0) << plot.output;
    ASSERT_GE(b1, 0);
    ASSERT_GE(b2, 0);
    const Modes m = cohn_pair(1e-3, 0.3e-3);
    const double delay = 60e-3 * std::sqrt(kEr) / cohn::kLight;
    const double ve = 0.5 * m.ze / (m.ze + 50), vo = 0.5 * m.zo / (m.zo + 50);
    const double te = 100 / (m.ze + 50), to = 100 / (m.zo + 50);
    EXPECT_NEAR(tran_value_at(plot, a2, 0.8 * delay), 0.0, 1e-3);
    for (double t : {0.2e-9, 0.35e-9, 0.5e-9})
        EXPECT_NEAR(tran_value_at(plot, b1, t), ve - vo, 2e-3) << t;
    for (double t : {delay + 0.15e-9, delay + 0.3e-9, 2.8 * delay}) {
        EXPECT_NEAR(tran_value_at(plot, a2, t), ve * te + vo * to, 2e-3) << t;
        EXPECT_NEAR(tran_value_at(plot, b2, t), ve * te - vo * to, 2e-3) << t;
    }
}

TEST(CorvaStriplineCoupled, LineCalculatorReportsTheModes)
{
    NetlistRun run;
    run_netlist_text("_lcFreq = 1e9\nmodel sb SSUB Er=2.2 B=1.5748e-3 T=0 TanD=0\n"
                     "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                     "SCLIN:C1 1 2 3 4 Subst=\"sb\" W=1e-3 S=0.3e-3 L=0.1\nVadoZedaTest:lc1 Synth=no\nR:r1 1 0 "
                     "R=1k\nDC:dc1\n",
                     "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const Modes m = cohn_pair(1e-3, 0.3e-3);
    EXPECT_NEAR(line_calc_printed(run.out, "ZE"), m.ze, 1e-5 * m.ze) << run.out;
    EXPECT_NEAR(line_calc_printed(run.out, "ZO"), m.zo, 1e-5 * m.zo);
    const double c_db = 20 * std::log10((m.ze - m.zo) / (m.ze + m.zo));
    EXPECT_NEAR(line_calc_printed(run.out, "C_DB"), c_db, 1e-4 * std::fabs(c_db));
    const double degrees = 360 * 1e9 * std::sqrt(kEr) * 0.1 / 2.997925e8;
    EXPECT_NEAR(line_calc_printed(run.out, "E_Eff"), degrees, 1e-5 * degrees);
}

// A zero width or an offset pair's spacing at its exclusive bound B - 2T
// ends the run naming the instance; the help table lists the offset.
TEST(CorvaStriplineCoupled, RefusalsNameTheInstance)
{
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=1e9\n";
    const std::string ssub = "model sb SSUB Er=2.2 B=1.5e-3 T=0.1e-3\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {ssub + "SCLIN:C7 1 2 3 4 Subst=\"sb\" W=0 S=1e-4 L=1e-3\n", "for W in C7"},
        {ssub + "SBCLIN:C8 1 2 3 4 Subst=\"sb\" W=1e-3 S=1.3e-3 L=1e-3\n", "for S in C8"},
        {ssub + "SOCLIN:C9 1 2 3 4 Subst=\"sb\" W=1e-3 WO=1e-3 S=0 L=1e-3\n", "for S in C9"},
        {"SCLIN:C6 1 2 3 4 W=1e-3 S=1e-4 L=1e-3\n", "C6"},
    };
    for (const auto &c : cases)
        expect_text_refused(c.text + ports, c.message, c.message);
    NetlistRun help;
    run_netlist_text("", "-h SOCLIN", help);
    EXPECT_NE(help.out.find("Conductor offset"), std::string::npos) << help.out;
}

} // namespace
