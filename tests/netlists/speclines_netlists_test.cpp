// Whole runs of the program on netlists of the ideal and special lines
// (TL_New, CTL, DRC, SLOTTL, COAXTL, ETAPER), each result read back from the
// rawfile against closed forms evaluated here: a line of series impedance
// Zs and shunt admittance Ys per metre is the chain matrix
// [cosh gl, Zc sinh gl; sinh gl / Zc, cosh gl] with g = sqrt(Zs Ys) and
// Zc = sqrt(Zs / Ys); a symmetric pair is the half sums and differences of
// its even and odd lines; the power-wave S follow at the ports' impedances.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "hb_run.h"
#include "nodal_circuit.h"
#include "netlist_run.h"
#include "s_run.h"
#include "two_port_checks.h"

namespace {

using namespace two_port;
constexpr double kPi = 3.141592653589793, kLight = 299792458.0, kBoltzmann = 1.380658e-23;
constexpr double kMu0 = 1.2566370614359173e-06, kEps0 = 8.854187817620389e-12;

Abcd line(Cx zs, Cx ys, double length) { return wave_line(std::sqrt(zs / ys), std::sqrt(zs * ys), length); }

// A TEM line of impedance z and relative velocity v with series loss r and
// shunt loss g per metre, at f.
Abcd tem(double z, double v, double r, double g, double f, double length)
{
    const double w = 2 * kPi * f, speed = v * kLight;
    return line(Cx(r, w * z / speed), Cx(g, w / (speed * z)), length);
}

// The four-port of a symmetric pair from its even and odd lines at the
// reference z of every port (ports 1, 2 at one end on strips 1 and 2, port 3
// strip 2 and port 4 strip 1 at the other).
void expect_pair(const SRun &run, size_t k, int first, const Abcd &even, const Abcd &odd, double z,
                 double tolerance, const char *what)
{
    const S2 se = abcd_to_s(even, z, z), so = abcd_to_s(odd, z, z);
    const Cx a = (se.s11 + so.s11) / 2.0, b = (se.s11 - so.s11) / 2.0, c = (se.s21 - so.s21) / 2.0,
             d = (se.s21 + so.s21) / 2.0;
    const Cx want[4][4] = {{a, b, c, d}, {b, a, d, c}, {c, d, a, b}, {d, c, b, a}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_LE(std::abs(run.s(k, first + i, first + j) - want[i][j]), tolerance)
                << what << " at " << run.f(k) << " S" << i + 1 << j + 1;
}

// The single S point of a netlist given as text (empty after a reported
// failure).
SRun s_text(const std::string &netlist)
{
    NetlistRun run;
    run_netlist_text(netlist, "-N -r out.raw", run);
    SRun s;
    s.output = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    if (run.status == 0)
        s.points = complex_points(run.file("out.raw"), &s.names);
    EXPECT_EQ(s.points.size(), 1u) << run.out;
    return s;
}

} // namespace

// TL_New and CTL answer S referred to their own Z and sqrt(Ze Zo); at ports
// of other impedances the run gives the lines' own networks. The matched
// 10 dB coupler at its quarter-wave frequency couples k = 10^(-1/2) to the
// port beside the input and nothing to the isolated one.
TEST(SpecialLinesNetlists, IdealLinesAtForeignPorts)
{
    const SRun run = s_points("speclines_lines.net", 7);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        expect_two_port(run, k, 1, abcd_to_s(tem(75, 0.7, 0, 0, f, 10e-3), 50.0, 50.0), 1e-9, "lossless TL_New");
        expect_two_port(run, k, 3, abcd_to_s(tem(75, 0.7, 5, 1e-3, f, 10e-3), 50.0, 50.0), 1e-9, "lossy TL_New");
        expect_pair(run, k, 5, tem(69.371, 1, 0, 0, f, 37.474057e-3), tem(36.038, 1, 0, 0, f, 37.474057e-3), 50,
                    1e-9, "coupler");
        const double w = 2 * kPi * f, ve = 0.8 * kLight, vo = 0.9 * kLight;
        const Abcd even = line(Cx(3, w * 90 / ve), Cx(1e-4, w / (ve * 90)), 20e-3);
        const Abcd odd = line(Cx(4, w * 40 / vo), Cx(2e-4, w / (vo * 40)), 20e-3);
        expect_pair(run, k, 9, even, odd, 75, 1e-9, "lossy pair at 75 ohm");
    }
    ASSERT_NEAR(run.f(3), 2e9, 1);
    const double coupling = std::pow(10.0, -0.5);
    EXPECT_NEAR(std::abs(run.s(3, 6, 5)), coupling, 1e-5);
    EXPECT_LE(std::abs(run.s(3, 5, 5)), 1e-5);
    EXPECT_LE(std::abs(run.s(3, 7, 5)), 1e-5);
    EXPECT_NEAR(std::abs(run.s(3, 8, 5)), std::sqrt(1 - coupling * coupling), 1e-5);
}

namespace {

// Garg and Gupta's slot line for W / H >= 0.2: the wavelength ratio and the
// impedance at f, h = 100 H / lambda0.
void slot_line(double f, double W, double H, double Er, double *ratio, double *z)
{
    const double u = W / H, h = 100 * H * f / kLight, le = std::log(Er);
    *ratio = 0.987 - 0.21 * le + (0.111 - 0.0022 * Er) * u - (0.053 + 0.041 * u - 0.0014 * Er) * std::log(h);
    const double q = 10.25 - 2.171 * le + (2.1 - 0.617 * le) * u - h;
    *z = 113.19 - 23.257 * le + 1.25 * u * (114.59 - 22.531 * le) + 20 * (u - 0.2) * (1 - u) -
         (0.15 + 0.1 * le + (0.899 * le - 0.79) * u) * q * q;
}

// The exponential taper as 4000 uniform sections of its impedance at their
// midpoints.
Abcd fine_taper(double z1, double z2, double length, double v, double f)
{
    constexpr int kSections = 4000;
    const double t = 2 * kPi * f / (v * kLight) * length / kSections;
    Abcd m{1.0, 0.0, 0.0, 1.0};
    for (int k = 0; k < kSections; ++k) {
        const double z = z1 * std::exp((k + 0.5) / kSections * std::log(z2 / z1));
        m = m * Abcd{std::cos(t), Cx(0, z * std::sin(t)), Cx(0, std::sin(t) / z), std::cos(t)};
    }
    return m;
}

} // namespace

// DRC is the RC line (Zs = R, Ys = jwC); SLOTTL the lossless line of the
// slot-line forms at each frequency; the lossless COAXTL has
// Z0 = (eta0 / 2 pi) ln(Ri / A) / sqrt(Er), eta0 = mu0 c, at c / sqrt(Er); ETAPER agrees
// with a fine cascade of the exponential profile to its 15 sections' error.
TEST(SpecialLinesNetlists, SpecialLinesAreTheirClosedForms)
{
    const SRun run = s_points("speclines_special.net", 4);
    const double z_coax = kMu0 * kLight / (2 * kPi) * std::log(1.75 / 0.5) / std::sqrt(2.1);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), w = 2 * kPi * f;
        expect_two_port(run, k, 1, abcd_to_s(line(1000.0, Cx(0, w * 1e-9), 0.1), 50.0, 50.0), 1e-9, "DRC");
        double ratio, z;
        slot_line(f, 0.2e-3, 0.635e-3, 12, &ratio, &z);
        expect_two_port(run, k, 3, abcd_to_s(tem(z, ratio, 0, 0, f, 8e-3), 50.0, 50.0), 1e-9, "SLOTTL");
        expect_two_port(run, k, 5, abcd_to_s(tem(z_coax, 1 / std::sqrt(2.1), 0, 0, f, 0.1), 50.0, 50.0), 1e-9,
                        "COAXTL");
        expect_two_port(run, k, 7, abcd_to_s(fine_taper(25, 100, 30e-3, 0.8, f), 50.0, 50.0), 6e-3, "ETAPER");
    }
}

namespace {

// The surface impedance of a plated conductor: the plating (sigma1,
// thickness t) as a line of wave impedance eta1 = (1 + j) / (sigma1 delta1)
// ending in the base metal's eta2.
Cx plated_surface(double w, double s1, double s2, double t)
{
    const double d1 = std::sqrt(2 / (w * kMu0 * s1)), d2 = std::sqrt(2 / (w * kMu0 * s2));
    const Cx eta1 = Cx(1, 1) / (s1 * d1), eta2 = Cx(1, 1) / (s2 * d2), th = std::tanh(Cx(1, 1) * t / d1);
    return eta1 * (eta2 + eta1 * th) / (eta1 + eta2 * th);
}

// The coax of the default radii at w with the surface impedance zs of its
// conductors and the loss tangent tand.
Abcd coax(double w, Cx zs, double er, double tand, double length)
{
    const double A = 0.00151892, Ri = 0.00350012, ln = std::log(Ri / A);
    const double C = 2 * kPi * kEps0 * er / ln, L = kMu0 * ln / (2 * kPi);
    return line(zs * (1 / A + 1 / Ri) / (2 * kPi) + Cx(0, w * L), Cx(w * C * tand, w * C), length);
}

} // namespace

// The conductor loss of COAXTL in its surface rules: copper alone, a
// plating thick against its skin depth (the plating alone), and a 3 um
// plating whose base metal shows through; and the dielectric loss w C tanD.
TEST(SpecialLinesNetlists, CoaxLossFollowsItsSurfaceRules)
{
    const SRun run = s_points("speclines_coax_loss.net", 1);
    const double w = 2 * kPi * 1e9, length = 0.3048;
    const double d_cu = std::sqrt(2 / (w * kMu0 * 5.8e7));
    // The worked value of the copper line: R = Rs (1/A + 1/Ri) / 2 pi.
    EXPECT_NEAR(1 / (5.8e7 * d_cu) * (1 / 0.00151892 + 1 / 0.00350012) / (2 * kPi), 1.239621, 1e-6);
    const Cx copper = Cx(1, 1) / (5.8e7 * d_cu), gold = Cx(1, 1) / (4.1e7 * std::sqrt(2 / (w * kMu0 * 4.1e7)));
    expect_two_port(run, 0, 1, abcd_to_s(coax(w, copper, 1, 0, length), 50.0, 50.0), 1e-9, "copper");
    expect_two_port(run, 0, 3, abcd_to_s(coax(w, gold, 1, 0, length), 50.0, 50.0), 1e-9, "thick plating");
    // A thick plating is its own metal: the layered form agrees to e^-40.
    EXPECT_LE(std::abs(plated_surface(w, 4.1e7, 1e6, 50e-6) - gold), 1e-12);
    expect_two_port(run, 0, 5, abcd_to_s(coax(w, plated_surface(w, 4.1e7, 1e6, 3e-6), 1, 0, length), 50.0, 50.0),
                    1e-9, "thin plating");
    expect_two_port(run, 0, 7, abcd_to_s(coax(w, 0, 2.1, 1e-3, length), 50.0, 50.0), 1e-9, "lossy dielectric");
}

// COAXTL whose skin depth is far larger than its conductors (1e5 S/m at
// 100 Hz: the exact Bessel rule) is, to (k r)^4, the line of the conductors'
// DC resistances and internal inductances: the centre wire's 1/(sigma pi A^2)
// and mu0/(8 pi), the tube's 1/(sigma pi (Ro^2 - Ri^2)) and
// (mu0/2 pi) (Ro^4 ln(Ro/Ri)/(Ro^2 - Ri^2)^2 - (3 Ro^2 - Ri^2)/(4 (Ro^2 - Ri^2))).
// The internal inductances move S by some 4e-6 here, eight times the
// tolerance.
TEST(SpecialLinesNetlists, CoaxBesselRuleIsItsConductorsLowFrequencyImpedance)
{
    const double A = 0.00151892, Ri = 0.00350012, Ro = 0.0068707, sigma = 1e5, f = 100, length = 10;
    const SRun run = s_text("Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                            "COAXTL:x1 1 2 A=0.00151892 Ri=0.00350012 Ro=0.0068707 L=10 Cond1=1e5 Cond2=1e5 T=0 "
                            "Er=1\nS_Param:sp1 Freq=100 CalcS=yes\n");
    ASSERT_EQ(run.points.size(), 1u);
    const double w = 2 * kPi * f, ln = std::log(Ri / A);
    const double C = 2 * kPi * kEps0 / ln, L = kMu0 * ln / (2 * kPi);
    const double tube = Ro * Ro - Ri * Ri;
    const double R = 1 / (sigma * kPi * A * A) + 1 / (sigma * kPi * tube);
    const double internal = kMu0 / (8 * kPi) + kMu0 / (2 * kPi) *
                                                   (std::pow(Ro, 4) * std::log(Ro / Ri) / (tube * tube) -
                                                    (3 * Ro * Ro - Ri * Ri) / (4 * tube));
    expect_two_port(run, 0, 1, abcd_to_s(line(Cx(R, w * (L + internal)), Cx(0, w * C), length), 50.0, 50.0), 5e-7,
                    "Bessel rule");
    const S2 bare = abcd_to_s(line(Cx(R, w * L), Cx(0, w * C), length), 50.0, 50.0);
    EXPECT_GT(std::abs(run.s(0, 2, 1) - bare.s21) + std::abs(run.s(0, 1, 1) - bare.s11), 2e-6);
}

// The transient takes COAXTL as a delay line: the wave reaches the far end
// one lossless delay tau0 = l sqrt(Er Mur) / c after it left, times the
// line's transmission e^(-alpha l) and against the magnitude Zr of its
// impedance, both at the form's frequency f0 (10 MHz for this 1 us run).
// The line of the surface rule has Z = R + j (w L + R), R = Rs (1/A + 1/Ri)
// / 2 pi with Rs = sqrt(w mu0 / 2 sigma), and Y = j w C; Zc = sqrt(Z / Y),
// gamma = sqrt(Z Y). Between 50 ohm ends a sine at f settles at
//   V2 / Vs = Zr / (Zr + 50) (1 + rho) T / (1 - rho^2 T^2),
//   T = e^(-alpha l - j w tau0), rho = (50 - Zr) / (50 + Zr),
// its phasor read back by least squares over the last fifth of the run.
// Against AC (S21 / 2 between 50 ohm ports) at f0 that keeps the loss, to
// the 0.2 % that |Zc| leaves of the complex Zc, and leads AC's phase by
// Im(gamma l) - w tau0 (2.5 degrees, less the 0.17 degrees that the angle
// of Zc makes at the ends): that is the internal inductance's share, which
// the form leaves out, as it vanishes at the front of a skin-effect line.
// At 4 f0 AC's loss has doubled (R grows as sqrt f) while the form keeps
// f0's, so the transient stands 4 % above AC there.
TEST(SpecialLinesNetlists, CoaxTransientIsItsLineFormAtTheFormFrequency)
{
    const double A = 3e-3, Ri = 7e-3, sigma = 1e5, length = 3, f0 = 1e7;
    const double ln = std::log(Ri / A), C = 2 * kPi * kEps0 / ln, L = kMu0 * ln / (2 * kPi);
    struct Values {
        Cx zc, gamma;
    };
    auto surface = [&](double f) {
        const double w = 2 * kPi * f, R = std::sqrt(w * kMu0 / (2 * sigma)) * (1 / A + 1 / Ri) / (2 * kPi);
        const Cx Z(R, w * L + R), Y(0, w * C);
        return Values{std::sqrt(Z / Y), std::sqrt(Z * Y)};
    };
    // The surface rule holds at f0: the skin depth lies below A / 5.
    EXPECT_LT(std::sqrt(2 / (2 * kPi * f0 * kMu0 * sigma)), A / 5);
    const Values at_f0 = surface(f0);
    const double Zr = std::abs(at_f0.zc), rho = (50 - Zr) / (50 + Zr), tau0 = length / kLight;
    const double transmission = std::exp(-at_f0.gamma.real() * length);
    auto form = [&](double f) {
        const Cx T = transmission * std::exp(Cx(0, -2 * kPi * f * tau0));
        return Zr / (Zr + 50) * (1 + rho) * T / (1.0 - rho * rho * T * T);
    };
    TranPlot plot = run_tran("speclines_coax_tran_sine.net");
    ASSERT_FALSE(plot.points.empty()) << plot.output;
    const struct {
        const char *node;
        double f;
    } lines[] = {{"a2", f0}, {"b2", 4 * f0}};
    Cx settled[2];
    for (int i = 0; i < 2; ++i) {
        // v = Re H sin wt + Im H cos wt, by the normal equations.
        const int column = plot.column(lines[i].node);
        ASSERT_GE(column, 0) << lines[i].node;
        const double w = 2 * kPi * lines[i].f;
        double ss = 0, sc = 0, cc = 0, sv = 0, cv = 0;
        for (const std::vector<double> &point : plot.points) {
            if (point[0] < 0.8e-6)
                continue;
            const double s = std::sin(w * point[0]), c = std::cos(w * point[0]), v = point[(size_t)column];
            ss += s * s, sc += s * c, cc += c * c, sv += s * v, cv += c * v;
        }
        const double det = ss * cc - sc * sc;
        settled[i] = Cx((sv * cc - cv * sc) / det, (cv * ss - sv * sc) / det);
        EXPECT_LE(std::abs(settled[i] - form(lines[i].f)), 2e-4) << lines[i].node << " " << settled[i];
    }
    Cx ac[2];
    for (int i = 0; i < 2; ++i) {
        const SRun run = s_text("Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n"
                                "COAXTL:x1 1 2 A=3e-3 Ri=7e-3 Ro=10e-3 L=3 Cond1=1e5 Cond2=1e5 T=0 Er=1\n"
                                "S_Param:sp1 Freq=" +
                                std::to_string(lines[i].f) + " CalcS=yes\n");
        ASSERT_EQ(run.points.size(), 1u);
        const Values v = surface(lines[i].f);
        expect_two_port(run, 0, 1, abcd_to_s(wave_line(v.zc, v.gamma, length), 50.0, 50.0), 1e-9, lines[i].node);
        ac[i] = run.s(0, 2, 1) / 2.0;
    }
    EXPECT_NEAR(std::abs(settled[0]) / std::abs(ac[0]), 1, 2e-3);
    const double lead = at_f0.gamma.imag() * length - 2 * kPi * f0 * tau0;
    EXPECT_GT(lead, 0.04);
    EXPECT_NEAR(std::arg(settled[0] / ac[0]), lead, 4e-3);
    EXPECT_GT(std::abs(settled[1]) / std::abs(ac[1]), 1.035);
    EXPECT_NEAR(std::abs(settled[1]), std::abs(settled[0]), 1e-3);
}

// DC through each model as a series resistance between 50 ohm and 50 ohm:
// DRC and the lossy TL_New their R L; COAXTL of 1e5 S/m (skin depth metres
// at 1 rad/s, the exact Bessel rule) the DC resistances of its centre wire,
// 1 / (sigma pi A^2), and of its tube, 1 / (sigma pi (Ro^2 - Ri^2)); the
// lossless CTL a short along each strip and none between them; the guide
// an open.
TEST(SpecialLinesNetlists, DcIsEachLinesResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("speclines_dc.net", &output);
    const double A = 0.00151892, Ri = 0.00350012, Ro = 0.0068707;
    const double coax = 10 * (1 / (1e5 * kPi * A * A) + 1 / (1e5 * kPi * (Ro * Ro - Ri * Ri)));
    const struct {
        const char *node;
        double r;
    } cases[] = {{"b1", 100}, {"b2", 20}, {"b3", coax}, {"b4", 0}, {"b5", 1e300}};
    for (const auto &c : cases) {
        ASSERT_TRUE(dc.count(c.node)) << output;
        EXPECT_NEAR(dc.at(c.node), 50 / (100 + c.r), 1e-6) << c.node << "\n" << output;
    }
    EXPECT_NEAR(dc.at("n2"), 0, 1e-9);
}

// At DC the lossless slot line, exponential taper and broadside pair join
// their ends (each conductor a through connection, the DC repair's 1e-4 ohm
// at most), so the 50 ohm divider gives half the source at both ends and
// the pair's other strip stays at 0; the foundry capacitor passes nothing,
// and the foundry switch turned off is its 20 kohm between drain and
// source, the gate branches capacitive.
TEST(SpecialLinesNetlists, LosslessLinesAreThroughsAndTheCapacitorOpenAtDc)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("speclines_dc_more.net", &output);
    const struct {
        const char *near, *far;
        double v_near, v_far;
    } cases[] = {{"a1", "b1", 0.5, 0.5}, {"a2", "b2", 0.5, 0.5}, {"a3", "b3", 1.0, 0.0}, {"a4", "b4", 0.5, 0.5},
                 {"n2", "n3", 0.0, 0.0}, {"a5", "b5", 1 - 50.0 / 20100, 50.0 / 20100}};
    for (const auto &c : cases) {
        ASSERT_TRUE(dc.count(c.near) && dc.count(c.far)) << output;
        EXPECT_NEAR(dc.at(c.near), c.v_near, 2e-6) << c.near << "\n" << output;
        EXPECT_NEAR(dc.at(c.far), c.v_far, 2e-6) << c.far;
    }
    EXPECT_NEAR(dc.at("g5"), 0.0, 1e-9);
}

// The noise at the input of the open lossy TL_New beside 50 ohm is the
// thermal noise 4 k T Re(Z) of the two in parallel, Zin = Zc coth(g L);
// harmonic balance under a small tone gives the AC divider through the line.
TEST(SpecialLinesNetlists, NoiseAndHarmonicBalanceFollowTheLossyLine)
{
    const Abcd t = tem(50, 0.7, 20, 2e-3, 1e9, 30e-3);
    const Cx zin = t.a / t.c, zp = 1.0 / (1.0 / zin + 1.0 / 50.0);
    NetlistRun run;
    run_netlist("speclines_noise.net", "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    ASSERT_EQ(run.status, 0) << run.out;
    const double expected = std::sqrt(4 * kBoltzmann * 290.0 * zp.real());
    EXPECT_NEAR(noise_at(run, "a"), expected, 1e-6 * expected) << run.out;
    const Cx vb = 1e-3 / (t.a + t.b / 50.0 + 50.0 * (t.c + t.d / 50.0));
    expect_node_phasors("speclines_hb.net", "b", {0.0, vb, 0.0, 0.0}, 1e-6 * std::abs(vb));
}

// The help lists each model's parameters with their units.
TEST(SpecialLinesNetlists, HelpListsTheModelsParameters)
{
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"TL_New", {"Length of transmission line", "Relative velocity of transmission line", "Freq"}},
        {"CTL", {"Ze", "Even mode impedance of coupled transmission line", "Go", "Sie/m"}},
        {"COAXTL", {"Center conductor radius of coax transmission line", "Cond2", "Loss Tangent"}},
        {"DRC", {"Capacitance of distributed RC line", "f/m"}},
        {"SLOTTL", {"Width of slot line", "Substrate label"}},
        {"ETAPER", {"Impedance of port 2 of exponential tapered line"}},
        {"RWGTL", {"RWGTL [:Name] t1 t2", "Width", "Conductivity per meter", "Code for characteristic impedance type"}},
        {"TQRES", {"TQRES [:Name] t1 t2", "Resistance Value", "Resistor  Width", "GaAs Substrate Height"}},
        {"TQIND", {"Inductor Value", "GaAs Substrate Height"}},
        {"TQAVIA", {"TQAVIA [:Name] n1 n2", "AVIA  Width"}},
        {"TQSVIA", {"TQSVIA [:Name] n1"}},
        {"TQTL", {"TQTL [:Name] n1 n2", "TL  Width", "TL Height", "TL Type"}},
        {"TQFET", {"TQFET [:Name] td tg ts", "Gate  Width", "Number of Gate Fingers", "Fraction of Idss, Xids", "(V)"}},
        {"TQSWH", {"TQSWH [:Name] td tg ts", "Gate to Source Voltage"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}

// The range warnings name the instance and keep their margins; values that
// leave no finite network (a zero impedance or velocity, a coax whose bore
// is inside its centre wire, a taper to no impedance) fail
// the run with the instance named instead of reaching the matrix.
TEST(SpecialLinesNetlists, RangeReportsAndRefusals)
{
    const std::string kCoaxMetal = " Cond1=5.8e7 Cond2=5.8e7 T=0 ";
    const std::string ports = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nPort:p3 3 0 Num=3 Z=50\n"
                              "Port:p4 4 0 Num=4 Z=50\n";
    const struct {
        std::string netlist;
        const char *text;
        bool expected, fails;
        const char *analysis = "S_Param:sp1 Freq=1e9\n";
    } cases[] = {
        {"TL_New:x1 1 2 L=1e-3 Z=50 V=1.0000000000005\n", "Relative Velocity > 1", false, false},
        {"TL_New:x1 1 2 L=1e-3 Z=50 V=1.01\n", "In component `x1': Relative Velocity > 1", true, false},
        {"TL_New:x1 1 2 L=1e-3 Z=50 V=-0.5\n", "In component `x1': Relative Velocity < 0", true, false},
        {"TL_New:x1 1 2 L=1e-3 Z=0 V=1\n", "In component `x1': the TL_New has no finite network", true, true},
        {"TL_New:x1 1 2 L=1e-3 Z=50 V=0 R=1\n", "In component `x1': the TL_New has no finite network", true, true},
        // The lossy pair of no length keeps its guarded, finite short in Y.
        {"CTL:x1 1 2 3 4 Ze=90 Zo=40 L=0 Ve=1 Vo=1 Re=1 Ro=1\n", "no finite network", false, false,
         "V_Source:v1 1 0 Vac=1\nAC:ac1 Freq=1e9\n"},
        {"ETAPER:x1 1 2 Z1=50 Z2=50.000000001 L=1e-2 V=1\n", "In component `x1': Z1 = Z2", true, false},
        {"ETAPER:x1 1 2 Z1=50 Z2=50.00001 L=1e-2 V=1\n", "Z1 = Z2", false, false},
        {"ETAPER:x1 1 2 Z1=-5 Z2=50 L=1e-2 V=1\n", "In component `x1': the ETAPER needs positive Z1, Z2 and V", true,
         true},
        {"ETAPER:x1 1 2 Z1=1 Z2=1000 L=1e3 V=1\n", "In component `x1': the taper needs", true, false},
        {"COAXTL:x1 1 2 A=2e-3 Ri=1e-3 Ro=3e-3 L=0.1" + kCoaxMetal + "Er=1\n", "In component `x1': Ri <= (2T+A) or Ri >= Ro", true, true},
        {"COAXTL:x1 1 2 A=1e-3 Ri=3e-3 Ro=4e-3 L=0.1" + kCoaxMetal + "Er=0.5\n", "In component `x1': Er < 1.0", true, false},
        {"DRC:x1 1 2 R=1000 C=1e-9 L=0\n", "In component `x1': L = 0.0", true, false},
        {"model s MSUB Er=12 H=0.635e-3\nSLOTTL:x1 1 2 W=0.8e-3 L=1e-3 Subst=\"s\"\n",
         "In component `x1': W/H < 0.02 or W/H > 1.0", true, false},
        {"model s MSUB Er=9.7 H=0.635e-3\nSLOTTL:x1 1 2 W=0.2e-3 L=1e-3 Subst=\"s\"\n",
         "In component `x1': Er < 9.7 or Er > 20.0", true, false},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(c.netlist + ports + c.analysis, "-N", run);
        EXPECT_EQ(run.status != 0, c.fails) << c.netlist << run.out;
        EXPECT_EQ(run.out.find(c.text) != std::string::npos, c.expected) << c.netlist << run.out;
        EXPECT_EQ(run.out.find("nan"), std::string::npos) << c.netlist << run.out;
    }
}

// The default taper at 10 GHz as its 15 sections give it (beta L = 0.532345
// rad): S11 = 0.027821 - j0.016671, S21 = 0.855141 - j0.517381,
// S22 = -0.027678 + j0.016907 at sqrt(25 * 50); swapped ends swap S11 and S22.
TEST(SpecialLinesNetlists, DefaultTaperAndItsMirror)
{
    const SRun s = s_text("ETAPER:e1 1 2 Z1=25 Z2=50 L=2.54e-3 V=1\nETAPER:e2 3 4 Z1=50 Z2=25 L=2.54e-3 V=1\n"
                          "Port:p1 1 0 Num=1 Z=35.35533905932738\nPort:p2 2 0 Num=2 Z=35.35533905932738\n"
                          "Port:p3 3 0 Num=3 Z=35.35533905932738\nPort:p4 4 0 Num=4 Z=35.35533905932738\n"
                          "S_Param:sp1 Freq=10e9 CalcS=yes\n");
    ASSERT_EQ(s.points.size(), 1u);
    EXPECT_LE(std::abs(s.s(0, 1, 1) - Cx(0.027821, -0.016671)), 2e-6);
    EXPECT_LE(std::abs(s.s(0, 2, 1) - Cx(0.855141, -0.517381)), 2e-6);
    EXPECT_LE(std::abs(s.s(0, 1, 2) - Cx(0.855141, -0.517381)), 2e-6);
    EXPECT_LE(std::abs(s.s(0, 2, 2) - Cx(-0.027678, 0.016907)), 2e-6);
    EXPECT_LE(std::abs(s.s(0, 3, 3) - s.s(0, 2, 2)), 1e-12);
    EXPECT_LE(std::abs(s.s(0, 4, 4) - s.s(0, 1, 1)), 1e-12);
}

namespace {

// A mode of a symmetric pair read back from its S at 50 ohm: the two-port
// of the mode (sign +1 even, -1 odd) gives its impedance sqrt(B / C) and
// permittivity from its electrical length acosh(A) = j theta.
struct Mode {
    double z, eps;
};

Mode mode_of(const SRun &run, int first, double sign, double f, double length)
{
    const Cx s11 = run.s(0, first, first) + sign * run.s(0, first + 1, first);
    const Cx s21 = run.s(0, first + 3, first) + sign * run.s(0, first + 2, first);
    const Cx a = ((1.0 + s11) * (1.0 - s11) + s21 * s21) / (2.0 * s21);
    const Cx b = 50.0 * ((1.0 + s11) * (1.0 + s11) - s21 * s21) / (2.0 * s21);
    const Cx c = ((1.0 - s11) * (1.0 - s11) - s21 * s21) / (2.0 * 50.0 * s21);
    const double theta = std::acos(a.real()), k = theta * kLight / (2 * kPi * f * length);
    return {std::sqrt((b / c).real()), k * k};
}

} // namespace

// BRCTL's modes read back from its four-port match the cross-section's
// worked values: Ze 133.9, Zo 39.39 ohm, eps_e 1.159, eps_o 1.816 on the
// sheet; in air Ze 144.1, Zo 53.09 ohm at the speed of light.
TEST(SpecialLinesNetlists, BroadsideModesFromItsNetwork)
{
    const SRun run = s_points("speclines_brctl.net", 1);
    const struct {
        int first;
        double sign, z, eps;
    } cases[] = {{1, 1, 133.9, 1.159}, {1, -1, 39.39, 1.816}, {5, 1, 144.1, 1}, {5, -1, 53.09, 1}};
    for (const auto &c : cases) {
        const Mode m = mode_of(run, c.first, c.sign, 1e9, 10e-3);
        EXPECT_NEAR(m.z, c.z, 1e-3 * c.z) << c.first << " " << c.sign;
        EXPECT_NEAR(m.eps, c.eps, 1e-3) << c.first << " " << c.sign;
    }
    EXPECT_NE(run.output.find("In component `b2': Er(cavity) = Er(substrate)"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("In component `b1': Er(cavity)"), std::string::npos) << run.output;
}

namespace {

// The TE(m, n) mode of an air-filled guide A x B with walls of sigma at f,
// after Collin: cut-off kc = pi sqrt((m/A)^2 + (n/B)^2), wave impedance
// eta / sqrt(P) with P = 1 - (fc/f)^2 and the wall loss
// 2 Rs / (B eta sqrt(P)) [(1 + B/A) K + P B (B m^2 + A n^2) / (B^2 m^2 + A^2 n^2)],
// K = (fc/f)^2 (for n = 0: Rs (1 + 2 B K / A) / (B eta sqrt(P))); below
// cut-off the evanescent k sqrt(K - 1) and a reactive impedance.
Abcd te_guide(double A, double B, int m, int n, double sigma, double factor, double f, double length)
{
    // The line library's free-space impedance, 1.06e-5 above mu0 c.
    const double eta = 376.7343091821065, w = 2 * kPi * f, k = w / kLight;
    const double kc = kPi * std::hypot(m / A, n / B), K = (kc / k) * (kc / k), Rs = std::sqrt(w * kMu0 / (2 * sigma));
    if (K > 1)
        return wave_line(Cx(0, factor * eta / std::sqrt(K - 1)), k * std::sqrt(K - 1), length);
    const double P = 1 - K;
    const double alpha = n == 0 ? Rs * (1 + 2 * B * K / A) / (B * eta * std::sqrt(P))
                                : 2 * Rs / (B * eta * std::sqrt(P)) *
                                      ((1 + B / A) * K + P * B * (B * m * m + A * n * n) / (B * B * m * m + A * A * n * n));
    return wave_line(factor * eta / std::sqrt(P), Cx(alpha, k * std::sqrt(P)), length);
}

} // namespace

// RWGTL in WR-90: below the TE10 cut-off a reactive, evanescent section;
// above it the mode's line with the wall loss, its impedance scaled by
// 2B/A (code 1, power-voltage), pi^2 B / 8A (2, power-current), pi B / 2A
// (3, voltage-current) or 1 (4, the wave impedance); TE11 above its own
// cut-off with the loss of both wall pairs.
TEST(SpecialLinesNetlists, RectangularGuideModes)
{
    const double A = 22.86e-3, B = 10.16e-3, L = 50e-3;
    const double factors[] = {2 * B / A, kPi * kPi * B / (8 * A), kPi * B / (2 * A), 1};
    const SRun run = s_points("speclines_rwgtl.net", 3);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k);
        for (int code = 0; code < 4; ++code) {
            const S2 want = abcd_to_s(te_guide(A, B, 1, 0, 5.8e7, factors[code], f, L), 50.0, 50.0);
            expect_two_port(run, k, 2 * code + 1, want, 1e-9, ("TE10 code " + std::to_string(code + 1)).c_str());
        }
        expect_two_port(run, k, 9, abcd_to_s(te_guide(A, B, 1, 1, 5.8e7, 1, f, L), 50.0, 50.0), 1e-9, "TE11");
    }
    // Below cut-off the section passes almost nothing: e^(-alpha L) with
    // alpha = k sqrt((fc/f)^2 - 1) about 88 Np/m at 5 GHz.
    EXPECT_LT(std::abs(run.s(0, 2, 1)), std::exp(-88.0 * L));
    EXPECT_GT(std::abs(run.s(1, 2, 1)), 10 * std::abs(run.s(0, 2, 1)));
}

// RWGTL's range warnings (shown with GiveAllWarnings) name the instance;
// walls of no conductivity leave the guide's ends uncoupled instead of an
// overflowing exponential, and a guide of no width fails with the instance
// named.
TEST(SpecialLinesNetlists, GuideWarningsAndRefusals)
{
    const std::string guide = " B=10.16e-3 L=50e-3 M=1 N=0 Er=1 Mur=1 Mu=1 Code=1\n";
    const std::string tail = "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=10e9\n";
    const struct {
        std::string element;
        const char *text;
        bool fails;
    } cases[] = {
        {"RWGTL:g1 1 2 A=22.86e-3 Cond=0" + guide, "RWGTL instance `g1':\n      Cond <= 0.0", false},
        {"RWGTL:g1 1 2 A=-22.86e-3 Cond=5.8e7" + guide, "RWGTL instance `g1':\n      A <= 0.0", false},
        {"RWGTL:g1 1 2 A=22.86e-3 Cond=5.8e7 B=10.16e-3 L=50e-3 M=0 N=0 Er=1 Mur=1 Mu=1 Code=1\n",
         "RWGTL instance `g1':\n      M = 0 and N = 0", false},
        {"RWGTL:g1 1 2 A=0 Cond=5.8e7" + guide, "An error occurred in instance `g1' of model `RWGTL'", true},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text("Options:opt0 GiveAllWarnings=yes\n" + c.element + tail, "-N -r out.raw", run);
        EXPECT_EQ(run.status != 0, c.fails) << c.element << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << c.element << run.out;
    }
    const SRun s = s_text("RWGTL:g1 1 2 A=22.86e-3 Cond=0" + guide + tail);
    ASSERT_EQ(s.points.size(), 1u);
    EXPECT_EQ(std::abs(s.s(0, 2, 1)), 0.0);
}

namespace {

// The process microstrip of zero thickness (Hammerstad and Jensen with the
// foundry's literal constants): effective permittivity and impedance of
// width-to-height ratio u on Er.
double hj_permittivity(double u, double er)
{
    const double a = 1 + std::log((std::pow(u, 4) + std::pow(u / 52, 2)) / (std::pow(u, 4) + 0.432)) / 49 +
                     std::log(1 + std::pow(u / 18.1, 3)) / 18.7;
    const double b = 0.564 * std::pow((er - 0.9) / (er + 3), 0.053);
    return (er + 1) / 2 + (er - 1) / 2 * std::pow(1 + 10 / u, -a * b);
}

double hj_impedance(double u, double eeff)
{
    const double F = 6 + (2 * kPi - 6) * std::exp(-std::pow(30.666 / u, 0.7528));
    return 376.7343091821065 / (2 * kPi * std::sqrt(eeff)) * std::log(F / u + std::sqrt(1 + 4 / (u * u)));
}

// The MIM capacitor's side (um), plate capacitances (fF) and feed
// inductance (pH) by the foundry's fitted rationals, 4 mil (k = 0) or 7 mil.
double rational(const double *a, const double *b, double s)
{
    return (a[0] + a[1] * s + a[2] * s * s + a[3] * s * s * s) / (b[0] + b[1] * s + b[2] * s * s + b[3] * s * s * s);
}

Abcd mim_capacitor(double C, int k, double f)
{
    const double cp = C * 1e12, q = std::sqrt(cp), w = 2 * kPi * f;
    const double s = (9.999476e-06 + 100.0138 * q + 1.000237e-05 * cp + 1.002172e-05 * cp * q) /
                     (1.658471 + 9.858717e-06 * q + 8.696687e-06 * cp - 9.749351e-07 * cp * q);
    const double a1[2][4] = {{0.0002960955, -0.0002155394, 0.004609736, 1.486323e-07},
                             {0.0003305141, -0.0002378168, 0.002738799, 1.300374e-07}};
    const double b1[2][4] = {{4.093649, 0.0002019871, -9.303799e-08, -4.831614e-11},
                             {4.251366, 0.0003212478, -1.72031e-07, -5.808362e-11}};
    const double a2[2][4] = {{-0.4036002, 0.2678703, 0.001211585, -1.461786e-06},
                             {-0.06213866, 0.3044783, 0.04558538, 3.46785e-05}};
    const double b2[2][4] = {{1.399368, 0.002802785, -1.195324e-06, -3.846932e-09},
                             {2.731894, 0.2201131, -1.615891e-06, 1.428412e-07}};
    const double a3[2][4] = {{0.05421074, 1.177278, 0.0384367, 0.0001436531},
                             {2.473156, 1.621194, 0.01905669, 0.000243706}};
    const double b3[2][4] = {{1.985501, 0.1423016, 0.001205584, 2.50305e-06},
                             {3.341774, 0.06901057, 0.0009809305, 2.564454e-06}};
    const double c1 = rational(a1[k], b1[k], s) * 1e-15, c2 = rational(a2[k], b2[k], s) * 1e-15,
                 lf = rational(a3[k], b3[k], s) * 1e-12;
    return series(Cx(0, w * lf)) * shunt(Cx(0, w * c1)) * series(1.0 / Cx(0, w * C)) * shunt(Cx(0, w * c2)) *
           series(Cx(0, w * lf));
}

// A table inductor: L1 in series with R1 parallel to (R2 + j w L2), the
// winding capacitance C across.
Abcd table_inductor(double L1, double L2, double R1, double R2, double C, double f)
{
    const double w = 2 * kPi * f;
    const Cx inner(R2, w * L2 * 1e-12), z = Cx(0, w * L1 * 1e-12) + R1 * inner / (R1 + inner);
    return series(1.0 / (1.0 / z + Cx(0, w * C * 1e-15)));
}

} // namespace

// The foundry passives at their tables' printed points: the NiCr resistor
// of 1000 ohm and 10 um is a 200 um line of 5e6 ohm/m on 4 mil of GaAs; the
// MIM capacitor is its feed inductances and plate capacitances about C; the
// inductor rows of 100 pH at 7 mil (91, 7 pH, 1.7, 0.3 ohm, 18 fF), 150 pH
// (not listed: the 4-mil row of 100 pH), 2005 pH at 25 mil and 7000 pH (the
// 4-mil row of 6000 pH); the substrate via 50 pH to ground; the air-bridge
// via a 1 mOhm short.
TEST(SpecialLinesNetlists, FoundryPassivesAtTheirTables)
{
    const SRun run = s_points("speclines_foundry.net", 2);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), w = 2 * kPi * f;
        const double u = 10e-6 / 101.6e-6, eeff = hj_permittivity(u, 12.9), z0 = hj_impedance(u, eeff);
        const double v = kLight / std::sqrt(eeff), g = w * 12.9 * 0.0005 * (eeff - 1) / (std::sqrt(eeff) * z0 * kLight * 11.9);
        // The foundry's constants 0.0204082 and 0.0534759 round 1/49 and
        // 1/18.7 at the seventh digit.
        expect_two_port(run, k, 1, abcd_to_s(line(Cx(5e6, w * z0 / v), Cx(g, w / (z0 * v)), 200e-6), 50.0, 50.0),
                        1e-8, "TQRES");
        expect_two_port(run, k, 3, abcd_to_s(mim_capacitor(1e-12, 0, f), 50.0, 50.0), 1e-9, "TQCAP");
        expect_two_port(run, k, 5, abcd_to_s(table_inductor(91, 7, 1.7, 0.3, 18, f), 50.0, 50.0), 1e-9, "100 pH");
        expect_two_port(run, k, 7, abcd_to_s(table_inductor(91, 8, 1.7, 0.3, 18, f), 50.0, 50.0), 1e-9, "150 pH");
        expect_two_port(run, k, 9, abcd_to_s(table_inductor(1702, 412, 42.14, 7.02, 16, f), 50.0, 50.0), 1e-9,
                        "2005 pH");
        expect_two_port(run, k, 11, abcd_to_s(table_inductor(5059, 1093, 75.32, 12.55, 36, f), 50.0, 50.0), 1e-9,
                        "7000 pH");
        const Cx via = 1.0 / Cx(0, w * 5e-11);
        EXPECT_LE(std::abs(run.s(k, 13, 13) - (1.0 - 50.0 * via) / (1.0 + 50.0 * via)), 1e-9) << f;
        const S2 avia = abcd_to_s(series(Cx(1e-3, w * 1e-15)), 50.0, 50.0);
        EXPECT_LE(std::abs(run.s(k, 15, 14) - avia.s21), 1e-9) << f;
        const Abcd cap = mim_capacitor(2e-12, 1, f);
        const Cx y = cap.d / cap.b;
        EXPECT_LE(std::abs(run.s(k, 16, 16) - (1.0 - 50.0 * y) / (1.0 + 50.0 * y)), 1e-9) << f;
    }
}

// DC through the foundry passives: the resistor its R, the inductor
// R1 parallel to R2, the air-bridge via its 1 mOhm, the substrate via a
// short to ground, the foundry line its metal's 1 / (sigma W t) per metre.
TEST(SpecialLinesNetlists, FoundryPassivesAtDc)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("speclines_foundry_dc.net", &output);
    const struct {
        const char *node;
        double r;
    } cases[] = {{"b1", 1000}, {"b2", 1.7 * 0.3 / 2.0}, {"b3", 1e-3}, {"b5", 1e-3 / (1.025e7 * 12e-6 * 5e-7)}};
    for (const auto &c : cases) {
        ASSERT_TRUE(dc.count(c.node)) << output;
        EXPECT_NEAR(dc.at(c.node), 50 / (100 + c.r), 1e-6) << c.node << "\n" << output;
    }
    ASSERT_TRUE(dc.count("a4")) << output;
    EXPECT_NEAR(dc.at("a4"), 0, 1e-6);
}

// The foundry's range and membership warnings, shown with GiveAllWarnings,
// name the instance; a value off the inductor list reports both of its
// messages and falls back to a listed row.
TEST(SpecialLinesNetlists, FoundryWarnings)
{
    const struct {
        const char *element;
        const char *text;
        bool expected;
    } cases[] = {
        {"TQIND:x1 1 2 L=150e-12 H=177.8e-6", "TQIND instance `x1':\n      L value is not in the available list .", true},
        {"TQIND:x1 1 2 L=150e-12 H=177.8e-6", "TQIND instance `x1':\n      L value is not in the available list.", true},
        {"TQIND:x1 1 2 L=100e-12 H=177.8e-6", "not in the available list", false},
        {"TQIND:x1 1 2 L=100e-12 H=200e-6", "TQIND instance `x1':\n      H not one of 4.0, 7.0 or 25.0 mils", true},
        {"TQRES:x1 1 2 R=500 W=10e-6 H=101.6e-6 Type=3", "TQRES instance `x1':\n      N-, D- or E-  R not in 1000 to 100000 Ohm", true},
        {"TQRES:x1 1 2 R=500 W=10e-6 H=101.6e-6 Type=1", "R not in", false},
        {"TQRES:x1 1 2 R=500 W=3.99999999999997e-6 H=101.6e-6 Type=1", "W not in the range", true},
        {"TQRES:x1 1 2 R=500 W=5e-6 H=101.6e-6 Type=1", "W not in the range", false},
        {"TQCAP:x1 1 2 C=1e-12 H=635e-6", "TQCAP instance `x1':\n      H not either 4 or 7 mils ", true},
        {"TQCAP:x1 1 2 C=100e-12 H=101.6e-6", "C not in the range of 0.0275 to 68.75pF ", true},
        {"TQAVIA:x1 1 2 W=3e-6 L=10e-6", "W not in the range of 4.00 to 20.00 um", true},
        {"TQTL:x1 1 2 W=50e-6 H=101.6e-6 L=1e-3 Type=1", "W not in the range", false},
        {"TQTL:x1 1 2 W=50e-6 H=101.6e-6 L=1e-3 Type=2", "TQTL instance `x1':\n      W not in the range of 4.00 to 20.00 um", true},
        {"TQTL:x1 1 2 W=2e-6 H=101.6e-6 L=1e-3 Type=1", "W is less than 3.00 um", true},
        {"TQTL:x1 1 2 W=20e-6 H=200e-6 L=1e-3 Type=3", "Height, H is not 4, 7 or 25 mil", true},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(std::string("Options:opt0 GiveAllWarnings=yes\n") + c.element +
                             "\nPort:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\nS_Param:sp1 Freq=1e9\n",
                         "-N", run);
        EXPECT_EQ(run.status, 0) << c.element << run.out;
        EXPECT_EQ(run.out.find(c.text) != std::string::npos, c.expected) << c.element << "\n" << run.out;
    }
}

// TQTL: a type outside 1 to 3 is type 2's metal and thick-strip line; the
// type-3 fits switch from the narrow to the wide rows at 14 um; a line of no
// length is a through connection.
TEST(SpecialLinesNetlists, FoundryLineTypes)
{
    const SRun s = s_text("TQTL:x1 1 2 W=10e-6 H=101.6e-6 L=1e-3 Type=2\nTQTL:x2 3 4 W=10e-6 H=101.6e-6 L=1e-3 Type=4\n"
                          "TQTL:x3 5 6 W=14e-6 H=177.8e-6 L=1e-3 Type=3\nTQTL:x4 7 8 W=13.9e-6 H=177.8e-6 L=1e-3 Type=3\n"
                          "TQTL:x5 9 10 W=10e-6 H=101.6e-6 L=0 Type=1\n"
                          "Port:p1 1 0 Num=1\nPort:p2 2 0 Num=2\nPort:p3 3 0 Num=3\nPort:p4 4 0 Num=4\n"
                          "Port:p5 5 0 Num=5\nPort:p6 6 0 Num=6\nPort:p7 7 0 Num=7\nPort:p8 8 0 Num=8\n"
                          "Port:p9 9 0 Num=9\nPort:p10 10 0 Num=10\nS_Param:sp1 Freq=5e9 CalcS=yes\n");
    ASSERT_EQ(s.points.size(), 1u);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j)
            EXPECT_EQ(s.s(0, i, j), s.s(0, i + 2, j + 2)) << i << j;
    // 0.1 um of width does not move a fitted line by the 1e-3 the two fits
    // differ by at their seam.
    EXPECT_GT(std::abs(s.s(0, 6, 5) - s.s(0, 8, 7)), 1e-3);
    // (The 1e10 S short converts to S through a matrix of condition 1e11.)
    EXPECT_LT(std::abs(s.s(0, 10, 9) - 1.0), 1e-4);
}

using namespace nodal;

// TQFET at its printed point, gm0 = 59.6 mS (transit 3.8 ps), Rds 310, Ri 2.5,
// Rg 1.5 ohm, Cgs 728, Cgd 60, Cds 101.2 fF with the feeds Rd = 300 / 400,
// Rs = 360 / 400 ohm and Lg 29.5, Ld 13.7, Ls 2.25 pH, solved here as a nodal
// circuit with the node between Ri and Cgs kept; TQSWH on and off as its
// gate branches Rg + Cg to drain and source and Rds with 80 fF between them.
TEST(SpecialLinesNetlists, FoundryFetsAreTheirCircuits)
{
    const SRun run = s_points("speclines_fets.net", 2);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), w = 2 * kPi * f;
        const Cx j(0, w);
        // Nodes: 1 td, 2 tg, 3 d', 4 g', 5 s', 6 the node between Ri and Cgs.
        Nodal fet(6);
        fet.branch(1, 3, 1.0 / (0.75 + j * 13.7e-12));
        fet.branch(2, 4, 1.0 / (1.5 + j * 29.5e-12));
        fet.branch(5, 0, 1.0 / (0.9 + j * 2.25e-12));
        fet.branch(4, 6, 1 / 2.5);
        fet.branch(6, 5, 1e-5 + j * 728e-15);
        fet.branch(4, 3, j * 60e-15);
        fet.branch(3, 5, 1 / 310.0 + j * 101.2e-15);
        fet.transconductance(3, 5, 6, 5, 0.0596 * std::exp(-j * 3.8e-12));
        const CMatrix s = y_to_s(fet.reduced(2), 50);
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
                EXPECT_LE(std::abs(run.s(k, a + 1, b + 1) - s[a][b]), 1e-9) << "TQFET " << f << " S" << a + 1 << b + 1;
        const struct {
            int first;
            double rds, cg, rg;
        } switches[] = {
            {3, 0.1042027 / 0.00978822, 1.549215676e-13, 0.02286288 / 0.007534532},
            {6, 20000, 0, 0},
        };
        for (const auto &sw : switches) {
            double cg = sw.cg, rg = sw.rg;
            if (sw.first == 6) {
                const double V = -3;
                cg = (0.2607632 - 0.2049763 * V + 1.000454e-05 * V * V + 9.258857e-05 * V * V * V) * 1e-15 /
                     (0.002484657 + 6.03487e-05 * V + 0.0007974142 * V * V + 1.088028e-06 * V * V * V);
                rg = (0.02286288 - 0.003050332 * V + 6.525883e-07 * V * V + 1.292377e-05 * V * V * V) /
                     (0.007534532 + 6.086556e-06 * V + 3.979556e-05 * V * V - 6.222453e-07 * V * V * V);
            }
            // Nodes: 1 td, 2 tg, 3 ts, 4 and 5 between each Rg and its Cg.
            Nodal swh(5);
            swh.branch(2, 4, 1 / rg);
            swh.branch(4, 1, j * cg);
            swh.branch(2, 5, 1 / rg);
            swh.branch(5, 3, j * cg);
            swh.branch(1, 3, 1 / sw.rds + j * 8e-14);
            const CMatrix ss = y_to_s(swh.reduced(3), 50);
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b)
                    EXPECT_LE(std::abs(run.s(k, sw.first + a, sw.first + b) - ss[a][b]), 2e-6)
                        << "TQSWH " << sw.first << " " << f << " S" << a + 1 << b + 1;
        }
    }
    // At 1 GHz the switch on passes from drain to source; off, it isolates.
    EXPECT_GT(std::abs(run.s(0, 5, 3)), 0.8);
    EXPECT_LT(std::abs(run.s(0, 8, 6)), std::abs(run.s(0, 5, 3)) / 2);
}

// TL_New reports a relative velocity above 1 once for a sweep, not at each
// of its frequencies.
TEST(SpecialLinesNetlists, VelocityWarningOncePerSweep)
{
    NetlistRun run;
    run_netlist_text("TL_New:x1 1 2 L=1e-3 Z=50 V=1.2\nPort:p1 1 0 Num=1\nPort:p2 2 0 Num=2\n"
                     "SweepPlan:lin Start=1e9 Stop=5e9 Lin=5\nS_Param:sp1 SweepVar=\"freq\" SweepPlan=\"lin\"\n",
                     "-N", run);
    ASSERT_EQ(run.status, 0) << run.out;
    const std::string text = "In component `x1': Relative Velocity > 1";
    const size_t first = run.out.find(text);
    ASSERT_NE(first, std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(text, first + 1), std::string::npos) << run.out;
}
