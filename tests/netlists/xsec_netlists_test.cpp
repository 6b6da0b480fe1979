// Whole runs of the coupled-line kinds that the cross-section solver serves,
// each result read back from the rawfile against a closed form evaluated
// here.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../xsec/line_closed_forms.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;
using line_closed_forms::cohn_coupled;

// The points of a run by variable name.
struct Points {
    std::vector<std::string> names;
    std::vector<std::vector<Cx>> points;
    Cx at(size_t point, const std::string &name) const
    {
        for (size_t k = 0; k < names.size(); ++k)
            if (names[k] == name)
                return points[point][k];
        ADD_FAILURE() << "no variable " << name;
        return 0.0;
    }
};

Points read_points(const std::string &raw, size_t count, const std::string &output)
{
    Points run;
    EXPECT_FALSE(raw.empty()) << output;
    if (!raw.empty())
        run.points = complex_points(raw, &run.names);
    EXPECT_EQ(run.points.size(), count) << output;
    return run;
}

// A symmetric pair of modal admittances ye (even) and yo (odd) travelling at
// ve and vo: with theta = w L / v of each mode the 4-port (ports l1 l2 r1 r2)
// is Y11 = -j (Ye cot te + Yo cot to)/2, Y12 = -j (Ye cot te - Yo cot to)/2,
// Y13 = j (Ye / sin te + Yo / sin to)/2, Y14 = j (Ye / sin te - Yo / sin to)/2.
void expect_coupled_modes(const Points &run, double ye, double yo, double ve, double vo, double length,
                          double tolerance)
{
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.points[k][0].real();
        const double te = 2.0 * M_PI * f * length / ve, to = 2.0 * M_PI * f * length / vo;
        const double ce = ye / std::tan(te), co = yo / std::tan(to), se = ye / std::sin(te), so = yo / std::sin(to);
        const std::map<std::string, Cx> expected = {
            {"Y[1,1]", Cx(0, -(ce + co) / 2)}, {"Y[1,2]", Cx(0, -(ce - co) / 2)}, {"Y[1,3]", Cx(0, (se + so) / 2)},
            {"Y[1,4]", Cx(0, (se - so) / 2)},  {"Y[2,2]", Cx(0, -(ce + co) / 2)}, {"Y[3,4]", Cx(0, -(ce - co) / 2)},
            {"Y[2,4]", Cx(0, (se + so) / 2)},  {"Y[4,4]", Cx(0, -(ce + co) / 2)},
        };
        for (const auto &[name, want] : expected)
            EXPECT_LE(std::abs(run.at(k, name) - want), tolerance * std::abs(want) + 1e-6)
                << name << " at " << f << ": " << run.at(k, name) << " vs " << want;
    }
}

void expect_coupled_pair(const Points &run, double ye, double yo, double velocity, double length, double tolerance)
{
    expect_coupled_modes(run, ye, yo, velocity, velocity, length, tolerance);
}

// Every Y of a run is reciprocal, and the section is the same seen from
// either end: Y(l_i, l_j) = Y(r_i, r_j) and Y(l_i, r_j) = Y(r_i, l_j).
void expect_symmetric_section(const Points &run, int n, const std::string &what)
{
    auto y = [&](int i, int j) { return run.at(0, "Y[" + std::to_string(i) + "," + std::to_string(j) + "]"); };
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j) {
            const double scale = std::abs(y(i, i));
            EXPECT_LE(std::abs(y(i, j) - y(j, i)), 1e-9 * scale) << what << " " << i << "," << j;
            EXPECT_LE(std::abs(y(i, n + j) - y(n + j, i)), 1e-9 * scale) << what << " " << i << "," << n + j;
            EXPECT_LE(std::abs(y(i, j) - y(n + i, n + j)), 1e-6 * scale) << what << " " << i << "," << j;
            EXPECT_LE(std::abs(y(i, n + j) - y(n + i, j)), 1e-6 * scale) << what << " " << i << "," << n + j;
        }
}

TEST(XsecNetlists, CoveredAirPairIsCohnsCoupledStripline)
{
    std::string output;
    const Points run = read_points(run_netlist("xsec_ms2ctl_air_cover.net", &output), 4, output);
    double z_even, z_odd;
    cohn_coupled(1e-3, 0.5e-3, 2e-3, 1.0, &z_even, &z_odd);
    expect_coupled_pair(run, 1.0 / z_even, 1.0 / z_odd, 299792458.0, 0.03, 0.015);
    if (!run.points.empty())
        expect_symmetric_section(run, 2, "MS2CTL");
}

// The same pair on an Er = 1 suspended substrate centred between its
// covers; and on a substrate without a lower gap, where the suspended kind is
// the coupled microstrip (1 mm of Er = 1 under a cover 1 mm above the strips).
TEST(XsecNetlists, SuspendedAirPairIsCohnsCoupledStripline)
{
    double z_even, z_odd;
    cohn_coupled(1e-3, 0.5e-3, 2e-3, 1.0, &z_even, &z_odd);
    for (const char *netlist : {"xsec_ssactl_air.net", "xsec_ssactl_no_gap.net"}) {
        std::string output;
        const Points run = read_points(run_netlist(netlist, &output), 4, output);
        expect_coupled_pair(run, 1.0 / z_even, 1.0 / z_odd, 299792458.0, 0.03, 0.015);
    }
}

// In a homogeneous dielectric both modes of the pair travel at c / sqrt(Er).
TEST(XsecNetlists, UnbalancedStriplinePairIsCohnsInAHomogeneousDielectric)
{
    std::string output;
    const Points run = read_points(run_netlist("xsec_sluctl_cohn.net", &output), 4, output);
    double z_even, z_odd;
    cohn_coupled(1e-3, 0.5e-3, 2e-3, 2.2, &z_even, &z_odd);
    expect_coupled_pair(run, 1.0 / z_even, 1.0 / z_odd, 299792458.0 / std::sqrt(2.2), 0.02, 0.015);
}

// A dielectric pair against Kirschning and Jansen's even and odd modes.
TEST(XsecNetlists, AluminaPairIsKirschningJansen)
{
    std::string output;
    const Points run = read_points(run_netlist("xsec_ms2ctl_alumina.net", &output), 3, output);
    const line_closed_forms::CoupledModes kj = line_closed_forms::kirschning_jansen(1.0, 0.5, 9.8);
    const double c = 299792458.0;
    expect_coupled_modes(run, 1.0 / kj.z_even, 1.0 / kj.z_odd, c / std::sqrt(kj.eeff_even), c / std::sqrt(kj.eeff_odd),
                         0.01, 0.02);
}

// Strips far apart (9.5 planes' spacings) are each the single stripline:
// Y(l_i, l_i) = -j cot(theta) / Z0, Y(l_i, r_i) = j / (Z0 sin theta), no coupling.
TEST(XsecNetlists, WidelySpacedStriplinesAreSingleLines)
{
    std::string output;
    const Points run = read_points(run_netlist("xsec_sl3ctl_wide.net", &output), 1, output);
    if (run.points.empty())
        return;
    const double theta = 2.0 * M_PI * 1e9 * 0.02 * std::sqrt(2.2) / 299792458.0;
    const double widths[3] = {1e-3, 1.5e-3, 1e-3};
    for (int i = 0; i < 3; ++i) {
        const double z0 = line_closed_forms::cohn_single(widths[i], 2e-3, 2.2);
        const std::string self = "Y[" + std::to_string(i + 1) + "," + std::to_string(i + 1) + "]";
        const std::string through = "Y[" + std::to_string(i + 1) + "," + std::to_string(i + 4) + "]";
        EXPECT_NEAR(run.at(0, self).imag() * z0 * std::tan(theta), -1.0, 0.015) << self;
        EXPECT_NEAR(run.at(0, through).imag() * z0 * std::sin(theta), 1.0, 0.015) << through;
    }
    EXPECT_LE(std::abs(run.at(0, "Y[1,2]")), 1e-4 * std::abs(run.at(0, "Y[1,1]")));
    expect_symmetric_section(run, 3, "SL3CTL");
}

// Every member's 2n-port is reciprocal and the same from either end.
TEST(XsecNetlists, EveryMemberIsASymmetricReciprocalSection)
{
    struct Case {
        const char *substrate, *kind, *values;
        int n;
    } cases[] = {
        {"MSUB Er=9.8 H=0.635e-3", "MS3CTL", "W1=0.4e-3 W2=0.6e-3 W3=0.4e-3 S1=0.2e-3 S2=0.3e-3", 3},
        {"MSUB Er=9.8 H=0.635e-3 T=5e-6 Cond=5.8e7", "MS4CTL",
         "W1=0.4e-3 W2=0.6e-3 W3=0.4e-3 W4=0.5e-3 S1=0.2e-3 S2=0.3e-3 S3=0.25e-3", 4},
        {"MSUB Er=4.5 H=0.5e-3 TanD=0.01", "MS5CTL",
         "W1=0.4e-3 W2=0.6e-3 W3=0.4e-3 W4=0.5e-3 W5=0.3e-3 S1=0.2e-3 S2=0.3e-3 S3=0.25e-3 S4=0.2e-3", 5},
        {"SSUB Er=2.2 B=2e-3", "SL4CTL", "W1=0.6e-3 W2=1e-3 W3=0.8e-3 W4=1.4e-3 S1=0.4e-3 S2=0.4e-3 S3=0.4e-3 Hs=1e-3",
         4},
        {"SSUB Er=2.2 B=2e-3", "SL5CTL",
         "W1=0.6e-3 W2=1e-3 W3=0.8e-3 W4=1.4e-3 W5=0.5e-3 S1=0.4e-3 S2=0.4e-3 S3=0.4e-3 S4=0.3e-3 Hs=0.8e-3", 5},
        {"SSSUB Er=3.8 H=0.25e-3 Hu=1e-3 Hl=0.6e-3", "SS3CTL", "W1=0.4e-3 W2=0.6e-3 W3=0.4e-3 S1=0.2e-3 S2=0.3e-3", 3},
        {"SSSUB Er=3.8 H=0.25e-3 Hu=1e-3 Hl=0.6e-3 T=5e-6 Cond=5.8e7", "SS4CTL",
         "W1=0.4e-3 W2=0.6e-3 W3=0.4e-3 W4=0.5e-3 S1=0.2e-3 S2=0.3e-3 S3=0.25e-3", 4},
        {"SSSUB Er=3.8 H=0.25e-3 Hu=1 Hl=0.6e-3", "SS5CTL",
         "W1=0.4e-3 W2=0.6e-3 W3=0.4e-3 W4=0.5e-3 W5=0.3e-3 S1=0.2e-3 S2=0.3e-3 S3=0.25e-3 S4=0.2e-3", 5},
        {"SSSUB Er=2.2 H=0.25e-3 Hu=1e-3 Hl=1e-3", "BROCTL", "W1=0.5e-3 W2=0.5e-3 S=0.2e-3 Eru=1.5 Erl=2", 2},
        {"SSSUB Er=2.2 H=0.25e-3 Hu=1e-3 Hl=1e-3", "BR3CTL", "W1u=0.4e-3 W2u=0.4e-3 W3l=0.6e-3 Su=0.2e-3 S=0.1e-3", 3},
        {"SSSUB Er=2.2 H=0.25e-3 Hu=1e-3 Hl=1e-3 T=5e-6 Cond=5.8e7", "BR4CTL",
         "W1u=0.4e-3 W2u=0.4e-3 W3l=0.4e-3 W4l=0.4e-3 Su=0.2e-3 Sl=0.2e-3 S=0", 4},
    };
    for (const Case &c : cases) {
        std::string text = std::string("model sub ") + c.substrate + "\n";
        std::string nodes;
        for (int p = 1; p <= 2 * c.n; ++p) {
            text += "Port:p" + std::to_string(p) + " " + std::to_string(p) + " 0 Num=" + std::to_string(p) + " Z=50\n";
            nodes += " " + std::to_string(p);
        }
        text += std::string(c.kind) + ":c1" + nodes + " " + c.values + " L=0.01 Subst=\"sub\"\n";
        text += "S_Param:sp1 Freq=2e9 CalcY=yes\n";
        NetlistRun run;
        run_netlist_text(text, "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << c.kind << "\n" << run.out;
        const Points points = read_points(run.file("out.raw"), 1, run.out);
        if (!points.points.empty())
            expect_symmetric_section(points, c.n, c.kind);
    }
}

// At DC one copper strip is its resistance L / (sigma W T) between the two
// 50 ohm resistors.
TEST(XsecNetlists, DcDividerThroughACopperStrip)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("xsec_ms2ctl_dc.net", &output);
    const double r = 0.1 / (5.8e7 * 0.2e-3 * 5e-6), current = 1.0 / (100.0 + r);
    ASSERT_TRUE(dc.count("a") && dc.count("b")) << output;
    EXPECT_NEAR(dc.at("a"), 1.0 - 50.0 * current, 1e-4);
    EXPECT_NEAR(dc.at("b"), 50.0 * current, 1e-4);
}

// A failed range check ends the run with errors, naming the check and the
// instance; an Er out of range is reported and the solution goes on.
TEST(XsecNetlists, RangeChecksStopTheRun)
{
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\n"
                              "Port:p4 4 0 Num=4 Z=50\nS_Param:sp1 Freq=1e9\n";
    struct Case {
        const char *substrate, *kind, *instance, *message;
        bool solved;
    } cases[] = {
        {"MSUB Er=9.8 H=0.635e-3", "MS2CTL", "W1=1e-3 W2=1e-3 S=0.01e-3", "S < 0.1 * W1", false},
        {"MSUB Er=9.8 H=0.635e-3 T=0.1e-3", "MS2CTL", "W1=1e-3 W2=1e-3 S=0.5e-3", "T > 0.1 * H", false},
        {"MSUB Er=9.8 H=0.1e-3", "MS2CTL", "W1=1.1e-3 W2=1e-3 S=0.5e-3", "W1 > 10.0 * H", false},
        {"MSUB Er=9.8 H=0.1e-3", "MS2CTL", "W1=0.9e-3 W2=0.9e-3 S=0.8e-3", "(W1 + S + W2) > 25 * H", false},
        {"MSUB Er=130 H=0.635e-3", "MS2CTL", "W1=0.5e-3 W2=0.5e-3 S=0.5e-3", "Er > 120.0", true},
        // Hs = T / 2: the strip would touch the lower plane.
        {"SSUB Er=2.2 B=2e-3 T=10e-6", "SLUCTL", "W1=1e-3 W2=1e-3 S=0.5e-3 Hs=5e-6", "Hs < T / 2", false},
        {"SSUB Er=2.2 B=2e-3 T=10e-6", "SLUCTL", "W1=1e-3 W2=1e-3 S=0.5e-3 Hs=1.998e-3", "Hs > B - (T / 2)", false},
        {"SSUB Er=2.2 B=2e-3", "SLUCTL", "W1=1e-3 W2=1e-3 S=0.05e-3 Hs=1e-3", "S < 0.1 * W1", false},
        {"SSSUB Er=2.2 H=0.25e-3 Hu=0 Hl=1e-3", "BROCTL", "W1=0.5e-3 W2=0.5e-3 S=0.2e-3", "Hu <= 0.0", false},
    };
    for (const Case &c : cases) {
        NetlistRun run;
        run_netlist_text(std::string("model sub ") + c.substrate + "\n" + ports + c.kind + ":c1 1 2 3 4 " +
                             c.instance + " L=0.01 Subst=\"sub\"\n",
                         "-N -r out.raw", run);
        EXPECT_NE(run.out.find(c.message), std::string::npos) << c.message << "\n" << run.out;
        EXPECT_NE(run.out.find("Simulation terminated."), std::string::npos) << c.message;
        EXPECT_NE(run.out.find("c1"), std::string::npos) << c.message;
        EXPECT_NE(run.status, 0) << c.message;
        if (c.solved) {
            EXPECT_EQ(run.out.find("An error occurred in instance"), std::string::npos) << run.out;
        }
    }
}

}  // namespace
