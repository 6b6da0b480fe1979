// Whole runs of the program on netlists of the coplanar linear models, each
// result read back from the rawfile against the conformal-mapping closed
// forms evaluated here: with k = W / (W + 2S) and K the complete elliptic
// integral, the air capacitance 4 eps0 K(k) / K(k'), the substrate's share
// through k1 = sinh(pi W / 4H) / sinh(pi (W + 2S) / 4H) (open) or
// k3 = tanh(pi W / 4H) / tanh(pi (W + 2S) / 4H) over a ground plane, and the
// dispersion law towards sqrt(Er) above the surface-wave cut-off.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/distributed/stripline_closed_forms.h"
#include "netlist_run.h"
#include "s_run.h"

namespace {

using namespace two_port;
using cohn::kLight;
using cohn::kPi;
using cohn::ratio;
constexpr double kEps0 = 8.854187817620389e-12;

struct Coplanar {
    double z0, r0; // static impedance and sqrt of the static permittivity
};

Coplanar from_capacitances(double C0, double C) { return {1 / (kLight * std::sqrt(C * C0)), std::sqrt(C / C0)}; }

Coplanar open_cpw(double W, double S, double H, double Er)
{
    const double k = W / (W + 2 * S), k1 = std::sinh(kPi * W / (4 * H)) / std::sinh(kPi * (W + 2 * S) / (4 * H));
    const double C0 = 4 * kEps0 * ratio(k);
    return from_capacitances(C0, C0 + 2 * kEps0 * (Er - 1) * ratio(k1));
}

Coplanar grounded_cpw(double W, double S, double H, double Er)
{
    const double k = W / (W + 2 * S), k3 = std::tanh(kPi * W / (4 * H)) / std::tanh(kPi * (W + 2 * S) / (4 * H));
    return from_capacitances(2 * kEps0 * (ratio(k) + ratio(k3)), 2 * kEps0 * (ratio(k) + Er * ratio(k3)));
}

// The dispersion law: sqrt(eeff) from r0 towards sqrt(Er) with the
// normalised frequency F = f / fTE, fTE = c / (4 H sqrt(Er - 1)).
double dispersed(double r0, double f, double W, double S, double H, double Er)
{
    const double F = f / (kLight / (4 * H * std::sqrt(Er - 1)));
    const double p = std::log(W / H), u = 0.54 - 0.64 * p + 0.015 * p * p, v = 0.43 - 0.86 * p + 0.54 * p * p;
    const double a = std::exp(u * std::log(W / S) + v);
    return r0 + (std::sqrt(Er) - r0) / (1 + a * std::pow(F, -1.8));
}

Abcd lossless_line(double z, double r, double f, double length)
{
    const double t = 2 * kPi * f * r / kLight * length;
    return {std::cos(t), Cx(0, z * std::sin(t)), Cx(0, std::sin(t) / z), std::cos(t)};
}

} // namespace

// CPWTL and GCPWTL keep the static impedance and slow down by the
// dispersion law: at 0.1 GHz nearly the static line, at 80 GHz much slower.
TEST(CoplanarNetlists, LinesFollowTheConformalMapAndTheirDispersion)
{
    const double W = 0.1e-3, S = 0.06e-3, H = 0.4e-3, Er = 12.9, L = 5e-3;
    SRun run;
    const std::string raw = run_netlist("cpw_lines.net", &run.output);
    run.points = complex_points(raw, &run.names);
    ASSERT_EQ(run.points.size(), 5u) << run.output;
    const Coplanar open = open_cpw(W, S, H, Er), grounded = grounded_cpw(W, S, H, Er);
    // The static values of this cross-section, as a sanity check of the
    // closed forms themselves: about 50 ohm and half of 1 + Er.
    EXPECT_NEAR(open.r0 * open.r0, (1 + Er) / 2, 0.3);
    EXPECT_LT(grounded.z0, open.z0);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        const struct {
            const Coplanar &line;
            int first;
        } lines[] = {{open, 1}, {grounded, 3}};
        for (const auto &l : lines) {
            const S2 want = abcd_to_s(lossless_line(l.line.z0, dispersed(l.line.r0, f, W, S, H, Er), f, L), 50.0, 50.0);
            EXPECT_LE(std::abs(run.s(k, l.first, l.first) - want.s11), 1e-5) << f << " " << l.first;
            EXPECT_LE(std::abs(run.s(k, l.first + 1, l.first) - want.s21), 1e-5) << f << " " << l.first;
        }
    }
}

// The help lists the coplanar models' parameters.
TEST(CoplanarNetlists, HelpListsTheModelsParameters)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"CPWTL", {"CPWTL [:Name] n1 n2", "W  (m)", "Width of Coplanar transmission line", "Space of Coplanar"}},
        {"GCPWTL", {"GCPWTL [:Name] n1 n2", "Width of grounded Coplanar transmission line"}},
        {"ACPWTL", {"ACPWTL [:Name] n1 n2", "Space 2 of asymmetry Coplanar transmission line"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}

// DC through the repair of the 1 rad/s matrix: the centre strip's DC
// resistance L / (Cond T W) in series.
TEST(CoplanarNetlists, CpwtlDcIsItsResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("cpw_cpwtl_dc.net", &output);
    const double r = 10e-3 / (4.1e7 * 3e-6 * 0.1e-3), current = 1 / (100 + r);
    ASSERT_TRUE(dc.count("a") && dc.count("b")) << output;
    EXPECT_NEAR(dc.at("a"), 1 - 50 * current, 1e-6);
    EXPECT_NEAR(dc.at("b"), 50 * current, 1e-6);
}

// CPWCTL: the odd impedance is the single guide's scaled by the coupling
// map, Zo = Z0 [K(k2') / K(k2)] / [K(k1') / K(k1)] with
// k1 = 2 sqrt(d e) / (d + e), d = W / 2, e = W / 2 + S, k2 = k1 / sqrt(1 - (S / D)^2),
// the even one as far above Z0, both at the guide's permittivity; the four
// ports are the half sums and differences of the two mode lines.
TEST(CoplanarNetlists, CpwctlModesSplitAboutTheSingleGuide)
{
    const double W = 0.1e-3, S = 0.05e-3, D = 0.5e-3, H = 0.5e-3, Er = 9.8, L = 4e-3;
    const Coplanar guide = open_cpw(W, S, H, Er);
    const double d = W / 2, e = W / 2 + S, k1 = 2 * std::sqrt(d * e) / (d + e), k2 = k1 / std::sqrt(1 - (S / D) * (S / D));
    const double zo = guide.z0 * (1 / ratio(k2)) / (1 / ratio(k1)), ze = 2 * guide.z0 - zo;
    EXPECT_LT(zo, guide.z0);
    SRun run;
    const std::string raw = run_netlist("cpw_cpwctl_modes.net", &run.output);
    run.points = complex_points(raw, &run.names);
    ASSERT_EQ(run.points.size(), 3u) << run.output;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        const S2 se = abcd_to_s(lossless_line(ze, guide.r0, f, L), 50.0, 50.0);
        const S2 so = abcd_to_s(lossless_line(zo, guide.r0, f, L), 50.0, 50.0);
        const Cx a = (se.s11 + so.s11) / 2.0, b = (se.s11 - so.s11) / 2.0, c = (se.s21 - so.s21) / 2.0,
                 dd = (se.s21 + so.s21) / 2.0;
        const Cx want[4][4] = {{a, b, c, dd}, {b, a, dd, c}, {c, dd, a, b}, {dd, c, b, a}};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_LE(std::abs(run.s(k, i + 1, j + 1) - want[i][j]), 1e-5) << f << " S" << i + 1 << j + 1;
    }
}

// Guides closer than W + S overlap: the coupling modulus would exceed 1 and
// give no numbers, so the evaluation fails with the instance named.
TEST(CoplanarNetlists, OverlappingCoupledGuidesFail)
{
    NetlistRun run;
    run_netlist_text("model alumina CPWSUB Er=9.8 H=0.5e-3 T=0\n"
                     "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\nPort:p4 4 0 Num=4 Z=50\n"
                     "CPWCTL:c1 1 2 3 4 W=0.1e-3 S=0.05e-3 D=0.12e-3 L=4e-3 Subst=\"alumina\"\n"
                     "S_Param:sp1 Freq=1e9\n",
                     "-N", run);
    EXPECT_NE(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("In component `c1': the CPWCTL guides overlap"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("nan"), std::string::npos) << run.out;
}

// A coplanar line without its substrate, or naming one that does not
// exist, ends the run before any analysis with the front end's texts: the
// linear model CPWTL and the element CPWTLFG alike.
TEST(CoplanarNetlists, MissingSubstrateEndsTheRunNamingTheInstance)
{
    const std::string head = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n", tail = "\nS_Param:sp1 Freq=1e9\n";
    const struct {
        const char *element, *message;
    } cases[] = {
        {"CPWTL:t1 1 2 W=0.1e-3 S=0.05e-3 L=1e-3", "`t1':  Required parameter `Subst' missing in model CPWTL."},
        {"CPWTLFG:t1 1 2 W=0.1e-3 G=0.05e-3 L=1e-3", "`t1':  Required parameter `Subst' missing in model CPWTLFG."},
        {"CPWTL:t1 1 2 Subst=\"nosuch\" W=0.1e-3 S=0.05e-3 L=1e-3",
         "Cannot find reference `nosuch'"},
        {"CPWTL:t1 1 2 Subst=\"nosuch\" W=0.1e-3 S=0.05e-3 L=1e-3",
         "`t1':  Expected a substrate model for parameter `Subst'."},
        {"CPWTLFG:t1 1 2 Subst=\"p1\" W=0.1e-3 G=0.05e-3 L=1e-3",
         "`t1':  Expected a substrate model for parameter `Subst'."},
    };
    for (const auto &c : cases)
        expect_text_refused(head + c.element + tail, c.message, c.element);
}

// On a substrate filling the lower half-space both strip elements are TEM
// lines at eeff = (1 + Er) / 2 with the half-space impedances: coplanar
// strips Z0 = eta0 / sqrt(eeff) K(k) / K(k'), k = S / (S + 2W); the guide
// with finite grounds Z0 = eta0 / (4 sqrt(eeff)) K(k') / K(k),
// k = (a / b) sqrt((c^2 - b^2) / (c^2 - a^2)) at the edges a = W / 2,
// b = a + S, c = b + G.
TEST(CoplanarNetlists, StripElementsOnAThickSubstrateAreTheHalfSpaceForms)
{
    const double Er = 4, root = std::sqrt((1 + Er) / 2), L = 5e-3;
    const double strips = cohn::kEta0 / root * ratio(0.1e-3 / (0.1e-3 + 2 * 0.2e-3));
    const double a = 0.05e-3, b = a + 0.05e-3, c = b + 0.3e-3;
    const double guide = cohn::kEta0 / (4 * root) / ratio(a / b * std::sqrt((c * c - b * b) / (c * c - a * a)));
    SRun run;
    const std::string raw = run_netlist("cpw_strips_thick.net", &run.output);
    run.points = complex_points(raw, &run.names);
    ASSERT_EQ(run.points.size(), 3u) << run.output;
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        const S2 ds = abcd_to_s(lossless_line(strips, root, f, L), 50.0, 50.0);
        const S2 fg = abcd_to_s(lossless_line(guide, root, f, L), 50.0, 50.0);
        EXPECT_LE(std::abs(run.s(k, 1, 1) - ds.s11), 1e-6) << f;
        EXPECT_LE(std::abs(run.s(k, 2, 1) - ds.s21), 1e-6) << f;
        EXPECT_LE(std::abs(run.s(k, 3, 3) - fg.s11), 1e-6) << f;
        EXPECT_LE(std::abs(run.s(k, 4, 3) - fg.s21), 1e-6) << f;
    }
}
