// Whole runs of the program with the older library's coplanar waveguides.
// The line of centre width W and gaps G on a substrate of height H is the
// conformal map with k0 = a/b (a = W/2, b = a + G) and, for the substrate,
// k1 = sinh(pi a/2H) / sinh(pi b/2H): eeff = 1 + (Er - 1)/2 r(k1)/r(k0),
// Z0 = 30 pi / (sqrt(eeff) r(k0)) with r(k) = K(k)/K(k'); over a ground plane
// k3 = tanh(pi a/2H) / tanh(pi b/2H), q = r(k3)/r(k0),
// eeff = (Er q + 1)/(q + 1), Z0 = 60 pi / (sqrt(eeff) (r(k0) + r(k3))). The
// discontinuities are the line ended in the fitted capacitance or
// inductance of the end, the gap a pi network of its fitted capacitances.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using two_port::Abcd;
using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793, kC = 2.997925e8, kEta0 = 376.7303664;
constexpr double kEr = 9.8, kH = 0.635e-3, kW = 0.3e-3, kG = 0.15e-3;

struct Line {
    double z0, eeff;
};
Line coplanar(bool grounded)
{
    const double a = kW / 2, b = a + kG, r0 = cohn::ratio(a / b);
    if (!grounded) {
        const double r1 = cohn::ratio(std::sinh(kPi * a / (2 * kH)) / std::sinh(kPi * b / (2 * kH)));
        const double eeff = 1 + (kEr - 1) / 2 * r1 / r0;
        return {30 * kPi / (std::sqrt(eeff) * r0), eeff};
    }
    const double r3 = cohn::ratio(std::tanh(kPi * a / (2 * kH)) / std::tanh(kPi * b / (2 * kH)));
    const double q = r3 / r0, eeff = (kEr * q + 1) / (q + 1);
    return {60 * kPi / (std::sqrt(eeff) * (r0 + r3)), eeff};
}

Abcd line_abcd(const Line &l, double f, double length)
{
    const double theta = 2 * kPi * f * std::sqrt(l.eeff) * length / kC;
    return {std::cos(theta), Cx(0, l.z0 * std::sin(theta)), Cx(0, std::sin(theta) / l.z0), std::cos(theta)};
}

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

// The input reflection at 50 ohm of a line ended in the admittance y_end.
Cx stub_reflection(const Abcd &t, Cx y_end)
{
    const Cx yin = (t.c + t.d * y_end) / (t.a + t.b * y_end);
    return (1.0 - 50.0 * yin) / (1.0 + 50.0 * yin);
}

TEST(CorvaCoplanar, LinesAreTheirConformalMaps)
{
    const SRun run = s_points("corva_cpw.net", 3);
    for (const auto &[first, grounded] : {std::pair{1, false}, std::pair{3, true}}) {
        const Line l = coplanar(grounded);
        for (size_t k = 0; k < run.points.size(); ++k) {
            const two_port::S2 want = two_port::abcd_to_s(line_abcd(l, run.f(k), 10e-3), 50, 50);
            const std::string what = std::string(grounded ? "CPWG" : "CPW") + " at " + std::to_string(run.f(k));
            // The library's K/K' approximation to a few parts in 1e6.
            expect_near(run.s(k, first, first), want.s11, 1e-5, what + " S11");
            expect_near(run.s(k, first + 1, first), want.s21, 1e-5, what + " S21");
            expect_near(run.s(k, first + 1, first + 1), want.s22, 1e-5, what + " S22");
        }
    }
    // The ground plane lowers the impedance.
    EXPECT_LT(coplanar(true).z0, coplanar(false).z0);
}

// The end fits at T = 0, with q = Z0 sqrt(eeff) / eta0, f = tanh(pi / (4 q)),
// g = sqrt(1 - f^2) and the fringe term
// capb = 4000 0.008854 W eeff ln(1 + tanh u) (1.29 - W/(2 (W + 2G))) / pi
// with u = pi S / (8 W Z0 sqrt(eeff) / eta0) (in pF):
// gap Cs = eeff max(A1 + A2, 0) / 35.481 pF with A1 = -100 (W + G)(1 + f - g),
// A2 = 200 o (ln((t + 1)/p) + p - t), o = W + 0.75 G, p = S/(4 o),
// t = sqrt(p^2 + 1), and Cp = capb; end gap: the same with o = 0.553 W +
// 0.23 (W + 2G) and the factor W on A2, divided by (2S/(W + 2G))^4 + 1, plus
// capb; open end W (1.29 - W/(2 (W + 2G))) eeff 0.008854 0.882542 nF;
// shorted end 4e-7 (W + 2G) q^2 (1 + f - g) H.
TEST(CorvaCoplanar, DiscontinuitiesAreTheLineWithItsEnd)
{
    const SRun run = s_points("corva_cpw.net", 3);
    const Line l = coplanar(false);
    const double W = kW, G = kG, S = 0.35e-3, e = l.eeff;
    const double q = l.z0 * std::sqrt(e) / kEta0, f = std::tanh(kPi / (4 * q)), g = std::sqrt(1 - f * f);
    const double A1 = -100 * (W + G) * (1 + f - g);
    const auto gap_term = [&](double o) {
        const double p = S / (4 * o), t = std::sqrt(p * p + 1);
        return std::log((t + 1) / p) + p - t;
    };
    const double u = kPi * S / (2 * (4 * W * l.z0 * std::sqrt(e) / kEta0));
    const double capb = 4000 * 0.008854 * W * e * std::log(1 + std::tanh(u)) * (1.29 - 0.5 * W / (W + 2 * G)) / kPi;
    const double o = W + 0.75 * G;
    const double Cs = e * std::max(A1 + 200 * o * gap_term(o), 0.0) / 35.481 * 1e-12, Cp = capb * 1e-12;
    const double l2 = 0.553 * W + 0.23 * (W + 2 * G), m4 = std::pow(2 * S / (W + 2 * G), 4);
    const double Ceg = (capb + e * std::max(A1 + 200 * W * l2 * gap_term(l2), 0.0) / (35.481 * (m4 + 1))) * 1e-12;
    const double Coc = W * (1.29 - 0.5 * W / (W + 2 * G)) * e * 0.008854 * 0.882542 * 1e-9;
    const double Lsc = 4e-7 * (W + 2 * G) * q * q * (1 + f - g);
    EXPECT_GT(Cs, 0);
    EXPECT_GT(Coc, 0);
    EXPECT_GT(Lsc, 0);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double w = 2 * kPi * run.f(k);
        const std::string at = " at " + std::to_string(run.f(k));
        const Abcd gap{1, 0, Cx(0, w * Cp), 1}, series{1, 1.0 / Cx(0, w * Cs), 0, 1};
        const two_port::S2 want = two_port::abcd_to_s(gap * series * gap, 50, 50);
        expect_near(run.s(k, 5, 5), want.s11, 1e-9, "CPWCGAP S11" + at);
        expect_near(run.s(k, 6, 5), want.s21, 1e-9, "CPWCGAP S21" + at);
        const Abcd stub = line_abcd(l, run.f(k), 3e-3);
        expect_near(run.s(k, 7, 7), stub_reflection(stub, Cx(0, w * Coc)), 2e-5, "CPWEF" + at);
        expect_near(run.s(k, 8, 8), stub_reflection(stub, Cx(0, w * Ceg)), 2e-5, "CPWEGAP" + at);
        expect_near(run.s(k, 9, 9), stub_reflection(stub, 0.0), 2e-5, "CPWOC" + at);
        expect_near(run.s(k, 10, 10), stub_reflection(stub, 1.0 / Cx(0, w * Lsc)), 2e-5, "CPWSC" + at);
        // The open end makes the stub electrically longer than the plain one.
        EXPECT_GT(std::abs(run.s(k, 7, 7) - run.s(k, 9, 9)), 1e-4) << at;
    }
}

// A 5 mm line on a substrate with TanD 1e-3 and 3 um of metal: the line
// calculator's loss is the dielectric TanD Er sqrt(eeff)(eeff - 1) w /
// (2 c (Er - 1) eeff) plus a positive conductor loss; E_Eff the electrical
// length in degrees, K_Eff the permittivity.
TEST(CorvaCoplanar, LineCalculatorReportsTheLine)
{
    const std::string sub = "model alu CPWSUB Er=9.8 Mur=1 H=0.635e-3 T=%s Cond=5.8e7 TanD=1e-3 Rough=0\n";
    const auto run_with = [&](const char *t) {
        char head[200];
        std::snprintf(head, sizeof head, sub.c_str(), t);
        NetlistRun run;
        run_netlist_text(std::string("_lcFreq = 10e9\n") + head +
                             "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                             "CPW:C1 1 2 Subst=\"alu\" W=0.3e-3 G=0.15e-3 L=5e-3\nVadoZedaTest:lc1 Synth=no\n"
                             "R:r1 1 0 R=1k\nDC:dc1\n",
                         "-N", run);
        EXPECT_EQ(run.status, 0) << run.out;
        return run.out;
    };
    const std::string thin = run_with("0"), thick = run_with("3e-6");
    const Line l = coplanar(false);
    const double w = 2 * kPi * 10e9, L = 5e-3;
    EXPECT_NEAR(line_calc_printed(thin, "Z0"), l.z0, 1e-5 * l.z0) << thin;
    EXPECT_NEAR(line_calc_printed(thin, "K_Eff"), l.eeff, 1e-5 * l.eeff);
    const double degrees = std::sqrt(l.eeff) * w * L * 180 / kPi / kC;
    EXPECT_NEAR(line_calc_printed(thin, "E_Eff"), degrees, 1e-5 * degrees);
    const double ad = 1e-3 * kEr * std::sqrt(l.eeff) * (l.eeff - 1) * w / (2 * kC) / ((kEr - 1) * l.eeff);
    EXPECT_NEAR(line_calc_printed(thin, "A_DB"), ad * L * 8.685889638, 1e-4 * ad * L * 8.685889638);
    // Metal lowers the impedance and adds conductor loss.
    EXPECT_LT(line_calc_printed(thick, "Z0"), l.z0);
    EXPECT_GT(line_calc_printed(thick, "A_DB"), 1.5 * line_calc_printed(thin, "A_DB"));
}

TEST(CorvaCoplanar, GapIsOpenAtDcAndRangesNameTheInstance)
{
    const std::string sub = "model alu CPWSUB Er=9.8 H=0.635e-3 T=0\n";
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_cpw_dc.net", &output);
    ASSERT_TRUE(dc.count("a") && dc.count("b")) << output;
    EXPECT_NEAR(dc.at("a"), 1.0, 1e-9);
    EXPECT_NEAR(dc.at("b"), 0.0, 1e-9);
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=1e9\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {sub + "CPW:C7 1 2 Subst=\"alu\" W=0 G=0.15e-3 L=1e-3\n", "for W in C7"},
        {sub + "CPWG:C8 1 2 Subst=\"alu\" W=0.3e-3 G=0 L=1e-3\n", "for G in C8"},
        {sub + "CPWCGAP:C9 1 2 Subst=\"alu\" W=0.3e-3 G=0.15e-3 S=0\n", "for S in C9"},
        {"model ms MSUB Er=9.8 H=0.635e-3\nCPWOC:C6 1 Subst=\"ms\" W=0.3e-3 G=0.15e-3 L=1e-3\n",
         "In component `C6': the CPWOC needs a coplanar waveguide substrate"},
    };
    for (const auto &c : cases)
        expect_text_refused(c.text + ports, c.message, c.message);
    NetlistRun help;
    run_netlist_text("", "-h CPWEGAP", help);
    EXPECT_NE(help.out.find("Gap between end of center conductor and ground plane"), std::string::npos) << help.out;
}

} // namespace

namespace {

// The line calculator's slots of one coupler instance at 1 GHz.
std::string coupler_slots(const std::string &substrate, const std::string &element)
{
    NetlistRun run;
    run_netlist_text("_lcFreq = 1e9\n" + substrate + "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n" + element +
                         "VadoZedaTest:lc1 Synth=no\nR:r1 1 0 R=1k\nDC:dc1\n",
                     "-N", run);
    EXPECT_EQ(run.status, 0) << run.out;
    return run.out;
}

// Two centre conductors in air (x1 = S/2, x2 = x1 + W, x3 = x2 + G): by the
// symmetry plane the even mode is the map of modulus
// ke = sqrt((x2^2 - x1^2)/(x3^2 - x1^2)), the odd mode ko = (x3/x2) ke, each
// mode's capacitance 2 eps0 K(k)/K(k'), Z = eta0 / (2 K/K'). On a substrate
// at least 250 x3 thick each mode has eeff = (Er + 1)/2; on one 100 x3 thick
// the substrate's map gives nearly that.
TEST(CorvaCoplanarCouplers, TwoConductorsAreTheirConformalMaps)
{
    const double W = 0.2e-3, G = 0.1e-3, S = 0.05e-3;
    const double x1 = S / 2, x2 = x1 + W, x3 = x2 + G;
    const double ke = std::sqrt((x2 * x2 - x1 * x1) / (x3 * x3 - x1 * x1)), ko = x3 / x2 * ke;
    const std::string element = "CPWCPL2:K1 1 2 3 4 Subst=\"s\" W=0.2e-3 G=0.1e-3 S=0.05e-3 L=5e-3\n";
    const std::string air = coupler_slots("model s CPWSUB Er=1 H=0.635e-3 T=0\n", element);
    const double ze = kEta0 / (2 * cohn::ratio(ke)), zo = kEta0 / (2 * cohn::ratio(ko));
    EXPECT_NEAR(line_calc_printed(air, "ZE"), ze, 1e-5 * ze) << air;
    EXPECT_NEAR(line_calc_printed(air, "ZO"), zo, 1e-5 * zo);
    EXPECT_NEAR(line_calc_printed(air, "KE"), 1.0, 1e-6);
    EXPECT_NEAR(line_calc_printed(air, "KO"), 1.0, 1e-6);
    const double c_db = 20 * std::log10((ze - zo) / (ze + zo));
    EXPECT_NEAR(line_calc_printed(air, "C_DB"), c_db, 1e-4 * std::fabs(c_db));
    const std::string thick = coupler_slots("model s CPWSUB Er=9.8 H=0.2 T=0\n", element);
    EXPECT_NEAR(line_calc_printed(thick, "KE"), 5.4, 1e-5);
    EXPECT_NEAR(line_calc_printed(thick, "KO"), 5.4, 1e-5);
    char h[64];
    std::snprintf(h, sizeof h, "model s CPWSUB Er=9.8 H=%.9g T=0\n", 100 * x3);
    const std::string mapped = coupler_slots(h, element);
    EXPECT_NEAR(line_calc_printed(mapped, "KE"), 5.4, 0.05) << mapped;
    EXPECT_NEAR(line_calc_printed(mapped, "KO"), 5.4, 0.05);
    // A thin substrate holds less of the field.
    const std::string thin = coupler_slots("model s CPWSUB Er=9.8 H=0.1e-3 T=0\n", element);
    EXPECT_LT(line_calc_printed(thin, "KE"), line_calc_printed(mapped, "KE") - 0.1) << thin;
    EXPECT_GT(line_calc_printed(thin, "KE"), 1.0);
    // Metal lowers both impedances and brings a conductor loss.
    const std::string metal = coupler_slots("model s CPWSUB Er=9.8 H=0.635e-3 T=3e-6 Cond=5.8e7\n", element);
    const std::string bare = coupler_slots("model s CPWSUB Er=9.8 H=0.635e-3 T=0 Cond=5.8e7\n", element);
    EXPECT_LT(line_calc_printed(metal, "ZO"), line_calc_printed(bare, "ZO")) << metal;
    EXPECT_GT(line_calc_printed(metal, "AO_DB"), 0.0);
    EXPECT_EQ(line_calc_printed(bare, "AO_DB"), 0.0);
}

// Both couplers in S-parameters: symmetric, reciprocal and lossless; the
// four-conductor coupler on its thick substrate has eeff = (Er + 1)/2 in both
// modes, the even mode above the odd.
TEST(CorvaCoplanarCouplers, CouplersAreSymmetricLosslessFourPorts)
{
    NetlistRun run;
    run_netlist_text("model s CPWSUB Er=9.8 H=0.635e-3 T=0\n"
                     "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\n"
                     "Port:p5 5 0 Num=5 Z=50\nPort:p6 6 0 Num=6 Z=50\nPort:p7 7 0 Num=7 Z=50\nPort:p8 8 0 Num=8 Z=50\n"
                     "CPWCPL2:K1 1 2 3 4 Subst=\"s\" W=0.2e-3 G=0.1e-3 S=0.05e-3 L=5e-3\n"
                     "CPWCPL4:K2 5 6 7 8 Subst=\"s\" W=0.1e-3 G=0.1e-3 S=0.03e-3 Wi=0.05e-3 Si=0.03e-3 L=5e-3\n"
                     "S_Param:sp1 Freq=5e9\n",
                     "-N -r out.raw", run);
    ASSERT_EQ(run.status, 0) << run.out;
    std::vector<std::string> names;
    const auto points = complex_points(run.file("out.raw"), &names);
    ASSERT_EQ(points.size(), 1u) << run.out;
    const auto s = [&](int i, int j) {
        const auto at = std::find(names.begin(), names.end(), "S[" + std::to_string(i) + "," + std::to_string(j) + "]");
        return at == names.end() ? Cx(NAN, NAN) : points[0][static_cast<size_t>(at - names.begin())];
    };
    for (int first : {1, 5}) {
        for (int i = 0; i < 4; ++i) {
            double column = 0;
            for (int j = 0; j < 4; ++j) {
                column += std::norm(s(first + j, first + i));
                EXPECT_LE(std::abs(s(first + i, first + j) - s(first + j, first + i)), 1e-12);
            }
            EXPECT_NEAR(column, 1.0, 1e-9) << first;
            expect_near(s(first + i, first + i), s(first, first), 1e-12, "symmetric");
        }
    }
    const std::string four = coupler_slots(
        "model s CPWSUB Er=9.8 H=0.635e-3 T=0\n",
        "CPWCPL4:K2 1 2 3 4 Subst=\"s\" W=0.1e-3 G=0.1e-3 S=0.03e-3 Wi=0.05e-3 Si=0.03e-3 L=5e-3\n");
    EXPECT_NEAR(line_calc_printed(four, "KE"), 5.4, 1e-6) << four;
    EXPECT_NEAR(line_calc_printed(four, "KO"), 5.4, 1e-6);
    EXPECT_GT(line_calc_printed(four, "ZE"), line_calc_printed(four, "ZO"));
    EXPECT_GT(line_calc_printed(four, "ZO"), 0.0);
}

TEST(CorvaCoplanarCouplers, ZeroGapOrWidthEndsTheRunNamingTheInstance)
{
    const std::string sub = "model s CPWSUB Er=9.8 H=0.635e-3 T=0\n";
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=1e9\n";
    expect_text_refused(sub + "CPWCPL2:K7 1 2 3 4 Subst=\"s\" W=0.2e-3 G=0 S=0.05e-3 L=5e-3\n" + ports, "for G in K7",
                        "G");
    expect_text_refused(sub + "CPWCPL2:K8 1 2 3 4 Subst=\"s\" W=0 G=0.1e-3 S=0.05e-3 L=5e-3\n" + ports, "for W in K8",
                        "W");
    expect_text_refused(
        sub + "CPWCPL4:K9 1 2 3 4 Subst=\"s\" W=0.1e-3 G=0.1e-3 S=0.03e-3 Wi=0.05e-3 Si=0 L=5e-3\n" + ports,
        "for SI in K9", "SI");
}

} // namespace
