// Whole runs of the microstrip vias: their admittances read back from the
// rawfile against the networks of the via's closed forms (the strip's
// inductance over the hole, the barrel's post inductance and skin-effect
// resistance, the pad capacitance) evaluated here, and their DC values in
// resistive dividers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../devices/distributed/microstrip_closed_forms.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;
constexpr double kLight = 299792458.0;
constexpr double kMu0 = 4e-7 * kPi;
constexpr double H = 0.254e-3, Er = 9.6, OD = 0.127e-3, W = 0.254e-3;

// The inductance of the strip over the hole, 0.5 D^2 (Er / eeff) Z01^2 /
// (c H eta0) NS(D/W)^2, and the post's 2e-7 (H asinh(2H/D) + D/2 -
// sqrt(D^2/4 + H^2)) NP(W/H, D/W), of a strip of width Ws.
void via_inductances(double Ws, double *Ls, double *Lp)
{
    const double u = Ws / H, x = OD / Ws, z01 = hj::z01(u);
    const double ns = 1.292379707 - 1.454073189 * x + 5.075379084 * x * x - 7.665024069 * std::pow(x, 3) +
                      3.986672232 * std::pow(x, 4);
    *Ls = 0.5 * OD * OD * (Er / hj::eeff(u, Er)) * z01 * z01 / (kLight * H * hj::kEta0) * ns * ns;
    const double P[5][5] = {{-0.0667149, -1.1300768, 0.9214851, 0.8531934, -4.2254855},
                            {0.0047839, -0.2641956, 1.0050857, 0.8230534, -7.4990781},
                            {0.0169419, -0.0014721, -0.1589259, 0.1459014, 1.6628785},
                            {-0.0066438, -0.0254347, -0.3035319, -0.0198904, 2.5588881},
                            {0.0008767, 0.0058293, 0.0762987, -0.0000517, -0.6556952}};
    double np = 0.4809477847662574;
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 5; ++k)
            np += P[i][k] * std::pow(u - 2.05, i) * std::pow(x - 0.45, k);
    *Lp = 2e-7 * (H * std::asinh(2 * H / OD) + OD / 2 - std::sqrt(OD * OD / 4 + H * H)) * np;
}

// The open-end extension of Kirschning, Jansen and Koster.
double open_end(double u, double e0)
{
    const double x1 = 0.434907 * (std::pow(e0, 0.81) + 0.26) * (std::pow(u, 0.8544) + 0.236) /
                      ((std::pow(e0, 0.81) - 0.189) * (std::pow(u, 0.8544) + 0.87));
    const double x2 = 1 + std::pow(u, 0.371) / (2.358 * Er + 1);
    const double x3 = 1 + 0.5274 * std::atan(0.084 * std::pow(u, 1.9413 / x2)) / std::pow(e0, 0.9236);
    const double x4 = 1 + 0.0377 * std::atan(0.067 * std::pow(u, 1.456)) * (6 - 5 * std::exp(0.036 * (1 - Er)));
    const double x5 = 1 - 0.218 * std::exp(-7.5 * u);
    return H * x1 * x3 * x5 / x4;
}

// One via's values: the two inductances, and on metal T thick of Cond the
// barrel's DC resistance H / (pi Cond T OD), the frequency where the skin
// depth is T and the internal inductance mu0 H T / (8 pi^2 OD); the pad's
// capacitance sqrt(eeff) (dl + (W - OD) / 2) / (Z0 c).
struct Via {
    double Ls, Lp, Rdc = 0, fdelta = 0, Li = 0, Cv;
};

Via via(double T, double cond)
{
    Via v;
    double Ws = W, dur = 0;
    if (T > 0) {
        Ws = W + 0.3978874 * T * (1 + std::log(2 * H / T));
        v.Rdc = H / (kPi * cond * T * OD);
        v.fdelta = 1 / (kPi * kMu0 * cond * T * T);
        v.Li = kMu0 * H * T / (8 * kPi * kPi * OD);
        // The line's width correction for thickness, reduced for the
        // dielectric.
        const double t = T / H, c = 1 / std::tanh(std::sqrt(6.517 * W / H));
        const double du1 = t / kPi * std::log(1 + 4 * std::exp(1.0) / (t * c * c));
        dur = du1 * (1 + 1 / std::cosh(std::sqrt(Er - 1))) / 2;
    }
    via_inductances(Ws, &v.Ls, &v.Lp);
    const double e0 = hj::eeff(W / H, Er), z0 = hj::z01(W / H + dur) / std::sqrt(e0);
    v.Cv = std::sqrt(e0) * (open_end(W / H, e0) + (W - OD) / 2) / (z0 * kLight);
    return v;
}

// The barrel's series impedance at w: its skin-effect law (thickness one
// skin depth at fdelta) with the internal inductance as the floor of the
// reactance, plus the post inductance.
Cx barrel(const Via &v, double w)
{
    double R = 0, X = 0;
    if (v.Rdc > 0) {
        const double m = w / (2 * kPi * v.fdelta), u = 2 * std::sqrt(m), A = v.Rdc * std::sqrt(m);
        const double D = std::cosh(u) - std::cos(u);
        R = A * (std::sinh(u) + std::sin(u)) / D;
        X = std::max(A * (std::sinh(u) - std::sin(u)) / D, w * v.Li);
    }
    return Cx(R, X + w * v.Lp);
}

void expect_close(Cx got, Cx want, double relative, const std::string &what)
{
    EXPECT_LE(std::abs(got - want), relative * std::abs(want)) << what << ": " << got << " vs " << want;
}

} // namespace

// The shunt via: -j w Ls in series with the barrel, which the pad's Cv
// shunts, to ground. The through via: a tee of -j w Ls in each arm and the
// barrel to ground. On the lossless substrate the barrel is j w Lp alone;
// on 5 um of copper it adds its skin-effect resistance.
TEST(MicrostripViaNetlists, ViasAreTheirNetworks)
{
    std::string output;
    const std::string raw = run_netlist("ms2_vias.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    const struct {
        Via v;
        int shunt_port, through_port;
        const char *what;
    } cases[] = {{via(0, 0), 1, 2, "lossless"}, {via(5e-6, 5.8e7), 4, 5, "copper"}};
    for (const std::vector<Cx> &point : points) {
        const double w = 2 * kPi * point[0].real();
        for (const auto &c : cases) {
            const Cx arm(0, -w * c.v.Ls), post = barrel(c.v, w);
            const Cx shunt = 1.0 / (arm + 1.0 / (1.0 / post + Cx(0, w * c.v.Cv)));
            const std::string at = std::string(c.what) + " at " + std::to_string(point[0].real());
            const int s = c.shunt_port, t = c.through_port;
            auto y = [&](int i, int j) { return matrix_entry(names, point, "Y", i, j); };
            // The library's permittivity fit carries six-digit coefficients
            // (0.0204082 for 1/49): a few parts in 1e9 of Ls, which the
            // tee's difference 2 Lp - Ls enlarges.
            expect_close(y(s, s), shunt, 1e-7, "MSVIA " + at);
            // The tee's Z matrix [[arm + post, post], [post, arm + post]] inverted.
            const Cx z11 = arm + post, z12 = post, det = z11 * z11 - z12 * z12;
            expect_close(y(t, t), z11 / det, 1e-7, "MSSVIA Y11 " + at);
            expect_close(y(t + 1, t + 1), z11 / det, 1e-7, "MSSVIA Y22 " + at);
            expect_close(y(t, t + 1), -z12 / det, 1e-7, "MSSVIA Y12 " + at);
            expect_close(y(t + 1, t), -z12 / det, 1e-7, "MSSVIA Y21 " + at);
        }
    }
}

// At DC a via is its barrel's resistance (1e-4 ohm for the shunt via, 5e-5
// for the through via, at the least) with the spreading resistance Rx = R
// pi OD^2 / (2 H (W - OD / 2)): in series for the shunt via, in each arm of
// the through via's tee. Driven by 1 kA each. The DC repair of the matrix
// evaluated at 1 rad/s adds its 5e-5 ohm at each terminal; for the through
// via's tee that is a series resistance only to about 1e-3.
TEST(MicrostripViaNetlists, ViasAtDc)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("ms2_vias_dc.net", &output);
    ASSERT_TRUE(dc.count("a") && dc.count("b") && dc.count("c")) << output;
    const double spread = kPi * OD * OD / (2 * H * (W - OD / 2)), I = 1000;
    EXPECT_NEAR(std::fabs(dc.at("a")), I * (1e-4 * (1 + spread) + 5e-5), 1e-9);
    // b - Rx - m - Rx - c with R from m to ground and r = 10 mohm from c.
    const double R = std::max(via(5e-6, 5.8e7).Rdc, 5e-5), Rx = R * spread + 5e-5, r = 0.01;
    const double vb = I * (Rx + R * (Rx + r) / (R + Rx + r)), vc = I * R / (R + Rx + r) * r;
    EXPECT_NEAR(std::fabs(dc.at("b")), vb, 1e-3 * vb);
    EXPECT_NEAR(std::fabs(dc.at("c")), vc, 1e-3 * vc);
}

// The range reports of the vias and the asymmetric gap, and the help tables.
TEST(MicrostripViaNetlists, RangeReportsAndHelp)
{
    const std::string head = "model sub1 MSUB Er=9.6 H=0.254e-3\nmodel sub2 MSUB Er=4 H=0.254e-3\n"
                             "model sub3 MSUB Er=15 H=0.254e-3\nmodel sub4 MSUB Er=9.6 H=15e-3\n"
                             "Port:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
    const struct {
        const char *element;
        const char *text;
    } cases[] = {
        {"MSVIA:v1 1 Subst=\"sub1\" OD=0.01e-3", "in MSVIA instance `v1':\n      OD < 0.1*W."},
        {"MSVIA:v1 1 Subst=\"sub1\" OD=0.25e-3 W=0.3e-3", "in MSVIA instance `v1':\n      OD > 0.8*W."},
        {"MSSVIA:v1 1 2 Subst=\"sub1\" W=0.1e-3 OD=0.05e-3", "in MSSVIA instance `v1':\n      W < 0.5*H."},
        {"MSSVIA:v1 1 2 Subst=\"sub1\" W=2e-3 OD=0.5e-3", "in MSSVIA instance `v1':\n      W > 6.0*H."},
        {"MSAGAP:g1 1 2 Subst=\"sub2\"", "in MSAGAP instance `g1':\n      Er < 6.0."},
        {"MSAGAP:g1 1 2 Subst=\"sub3\"", "in MSAGAP instance `g1':\n      Er > 13.0."},
        {"MSAGAP:g1 1 2 Subst=\"sub1\" W1=0.02e-3 W2=0.05e-3", "in MSAGAP instance `g1':\n      W1 < 0.1*H."},
        {"MSAGAP:g1 1 2 Subst=\"sub1\" W1=0.8e-3 W2=0.7e-3", "in MSAGAP instance `g1':\n      W1 > 3.0*H."},
        {"MSAGAP:g1 1 2 Subst=\"sub1\" W1=0.05e-3 W2=0.02e-3", "in MSAGAP instance `g1':\n      W2 < 0.1*H."},
        {"MSAGAP:g1 1 2 Subst=\"sub1\" W1=0.7e-3 W2=0.8e-3", "in MSAGAP instance `g1':\n      W2 > 3.0*H."},
        {"MSAGAP:g1 1 2 Subst=\"sub1\" G=0.04e-3", "in MSAGAP instance `g1':\n      G < 0.2*H."},
        {"MSAGAP:g1 1 2 Subst=\"sub1\" W1=0.1e-3 W2=0.5e-3",
         "in MSAGAP instance `g1':\n      W(LARGE)/W(SMALL) > 3.0."},
        {"MSAGAP:g1 1 2 Subst=\"sub4\" W1=7.5e-3 W2=15e-3 G=15e-3",
         "in MSAGAP instance `g1':\n      (freq*H) > 12 (GHz*mm)."},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(head + c.element + "\nS_Param:sp1 Freq=1e9\n", "-N", run);
        EXPECT_EQ(run.status, 0) << c.element << "\n" << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << c.element << "\n" << run.out;
    }
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"MSVIA", {"Microstrip Via, Shunt.", "MSVIA [:Name] top ...", "OD  (m)", "Outside Diameter", "Conductor Width"}},
        {"MSSVIA", {"Microstrip Via, Thru.", "MSSVIA [:Name] top bottom ...", "Outside Diameter"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}

// The asymmetric gap: the series Cs and each line's open-end capacitance
// sqrt(eeff(f)) dl / (Z0(f) c), the wide one times (Q2 + Q4) / (Q2 + 1) and
// the narrow one times (Q2 + Q3) / (Q2 + 1); turned round, its ports
// exchange. The strap of perfect metal is the inductance 2e-7 H (ln(2/g) +
// 0.2235 g + 0.5) of a flat strap of length H, g = (W + T) / H, to ground.
TEST(MicrostripViaNetlists, AsymmetricGapAndGroundStrap)
{
    std::string output;
    const std::string raw = run_netlist("ms2_gap_strap.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    const double Wn = 0.127e-3, Ww = 0.254e-3, G = 0.1e-3, s = G / H, un = Wn / H, r = Ww / Wn;
    const double a1 = 1.23 / (1 + 0.12 * std::pow(r - 1, 0.9)), t = std::pow(r, 1.35);
    const double Q1 = 0.04598 * (0.03 + std::pow(un, a1)) * (0.272 + 0.07 * Er);
    const double Q2 = 0.107 * (un + 9) * std::pow(s, 3.23) + 2.09 * std::pow(s, 1.05) * (1.5 + 0.3 * un) / (1 + 0.6 * un);
    const double Q3 = std::exp(-0.5978 * t) - 0.55, Q4 = std::exp(-0.5978 / t) - 0.55;
    const double Cs = 5e-10 * H * std::exp(-1.86 * s) * Q1 * (1 + 4.19 * (1 - std::exp(-0.785 * r / std::sqrt(un))));
    const double g = (0.254e-3 + 25.4e-6) / H, Lstrap = 2e-7 * H * (std::log(2 / g) + 0.2235 * g + 0.5);
    for (const std::vector<Cx> &point : points) {
        const double f = point[0].real(), w = 2 * kPi * f;
        auto end = [&](double width) {
            const hj::Line l = hj::at(width / H, 0, Er, H, f);
            return std::sqrt(l.eeff) * open_end(width / H, hj::eeff(width / H, Er)) / (l.z0 * kLight);
        };
        const double Cw = end(Ww) * (Q2 + Q4) / (Q2 + 1), Cn = end(Wn) * (Q2 + Q3) / (Q2 + 1);
        auto y = [&](int i, int j) { return matrix_entry(names, point, "Y", i, j); };
        const std::string at = " at " + std::to_string(f);
        // Six-digit coefficients of the library's permittivity fit, as above.
        expect_close(y(1, 1), Cx(0, w * (Cn + Cs)), 1e-7, "MSAGAP Y11" + at);
        expect_close(y(2, 2), Cx(0, w * (Cw + Cs)), 1e-7, "MSAGAP Y22" + at);
        expect_close(y(1, 2), Cx(0, -w * Cs), 1e-12, "MSAGAP Y12" + at);
        expect_close(y(4, 4), y(1, 1), 1e-12, "MSAGAP turned round Y22" + at);
        expect_close(y(3, 3), y(2, 2), 1e-12, "MSAGAP turned round Y11" + at);
        expect_close(y(4, 3), y(1, 2), 1e-12, "MSAGAP turned round Y21" + at);
        expect_close(y(5, 5), Cx(0, -1 / (w * Lstrap)), 1e-12, "MSWRAP" + at);
    }
}

// The strap of 25.4 um copper: its skin depth equals its thickness at
// f0 = 1 / (pi mu0 Cond T^2), some 6.8 kHz. Far below, at 0.5 Hz, the strap
// is its DC resistance H / (Cond T W) with the internal inductance
// mu0 H T / (3 W) of a slab of uniform current beside the external 2e-7 H
// (ln(2/g) + 0.2235 g + 0.5); far above, at 1 GHz, the current flows in a
// skin depth: R = H / (Cond W delta) and an equal internal reactance.
TEST(MicrostripViaNetlists, LossyGroundStrapFollowsItsSkinDepth)
{
    const double H = 0.254e-3, W = 0.254e-3, T = 25.4e-6, cond = 5.8e7, mu0 = 4e-7 * 3.141592653589793;
    const double g = (W + T) / H, Lp = 2e-7 * H * (std::log(2 / g) + 0.2235 * g + 0.5), Rdc = H / (cond * T * W);
    for (const double f : {0.5, 1e9}) {
        NetlistRun run;
        run_netlist_text("model sub1 MSUB Er=9.6 Mur=1 H=0.254e-3\nPort:p1 1 0 Num=1 Z=50\n"
                         "MSWRAP:w1 1 Subst=\"sub1\" W=0.254e-3 T=25.4e-6 Cond=5.8e7\nS_Param:sp1 Freq=" +
                             std::to_string(f) + " CalcY=yes\n",
                         "-N -r out.raw", run);
        ASSERT_EQ(run.status, 0) << run.out;
        std::vector<std::string> names;
        const std::vector<std::vector<Cx>> points = complex_points(run.file("out.raw"), &names);
        ASSERT_EQ(points.size(), 1u) << run.out;
        const double w = 2 * 3.141592653589793 * f;
        const Cx z = 1.0 / matrix_entry(names, points[0], "Y", 1, 1);
        if (f < 1) {
            EXPECT_NEAR(z.real(), Rdc, 1e-6 * Rdc);
            const double L = Lp + mu0 * H * T / (3 * W);
            EXPECT_NEAR(z.imag() / w, L, 1e-4 * L);
        } else {
            const double delta = std::sqrt(2 / (w * mu0 * cond)), R = H / (cond * W * delta);
            EXPECT_NEAR(z.real(), R, 1e-2 * R);
            EXPECT_NEAR(z.imag(), R + w * Lp, 1e-2 * R);
        }
    }
}

namespace {

// The time-domain forms of the strap and the shunt via, as rational
// admittances in s: the strap 1 / (R + s L), the shunt via Cv s + 1 / (R +
// s (L' - Ls)), the strip's negative -Ls taken into the barrel (in the
// network itself it makes the admittance unstable). Perfect metal keeps
// R = 1e-4 ohm.
constexpr double kFormR = 1e-4;
Cx strap_form(double L, Cx s) { return 1.0 / (kFormR + s * L); }
Cx via_form(const Via &v, Cx s) { return s * v.Cv + 1.0 / (kFormR + s * (v.Lp - v.Ls)); }
double strap_inductance()
{
    const double g = (0.254e-3 + 25.4e-6) / H;
    return 2e-7 * H * (std::log(2 / g) + 0.2235 * g + 0.5);
}

} // namespace

// The forms against the elements' own AC admittance at 1, 5 and 9 GHz. The
// strap's differs by its R alone, relatively R / (w L). The via's differs
// from its network, to first order, by w^2 Cv (Lp^2 - (Lp - Ls)^2) /
// (Lp - Ls) of the impedance (the pad shunting Lp against Lp - Ls). The
// network's own rational form is not usable in time: its impedance R + s
// (Lp - Ls) - s^2 R Cv Ls - s^3 Lp Cv Ls is positive at s = 0 and negative
// for large real s, so its admittance has a pole at a positive real s.
TEST(MicrostripViaNetlists, RationalFormsFollowTheAcAdmittance)
{
    std::vector<std::string> names;
    std::string output;
    const std::string raw = run_netlist("ms2_vias.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    const std::vector<std::vector<Cx>> vias = complex_points(raw, &names);
    ASSERT_EQ(vias.size(), 3u) << output;
    std::vector<std::string> strap_names;
    const std::string strap_raw = run_netlist("ms2_gap_strap.net", &output);
    const std::vector<std::vector<Cx>> straps = complex_points(strap_raw, &strap_names);
    ASSERT_EQ(straps.size(), 3u) << output;
    const Via v = via(0, 0);
    const double L = strap_inductance();
    for (size_t k = 0; k < 3; ++k) {
        const double f = vias[k][0].real(), w = 2 * kPi * f;
        const Cx s(0, w);
        const double bound = w * w * v.Cv * (v.Lp * v.Lp - (v.Lp - v.Ls) * (v.Lp - v.Ls)) / (v.Lp - v.Ls);
        ASSERT_LT(bound, 2e-3) << f;
        const Cx ac_via = matrix_entry(names, vias[k], "Y", 1, 1);
        EXPECT_LE(std::abs(1.0 / via_form(v, s) - 1.0 / ac_via), 1.1 * bound * std::abs(1.0 / ac_via) + 1e-4)
            << f;
        EXPECT_GT(std::abs(1.0 / via_form(v, s) - 1.0 / ac_via), 0.5 * bound * std::abs(1.0 / ac_via)) << f;
        const Cx ac_strap = matrix_entry(strap_names, straps[k], "Y", 5, 5);
        EXPECT_NEAR(std::abs(strap_form(L, s) / ac_strap - 1.0), kFormR / (w * L), 1e-3 * kFormR / (w * L)) << f;
    }
    auto network = [&](double s) { return kFormR + s * (v.Lp - v.Ls) - s * s * kFormR * v.Cv * v.Ls -
                                          s * s * s * v.Lp * v.Cv * v.Ls; };
    EXPECT_GT(network(0), 0);
    EXPECT_LT(network(1e13), 0);
}

// Both forms in a transient, fed a 1 A current ramp of 0.2 ns beside 50
// ohm: the node voltages against the forms' own responses integrated here
// (fourth-order Runge-Kutta in 1e-15 s steps). The via: node v and barrel
// current i with C dv/dt = I - v / 50 - i and (Lp - Ls) di/dt = v - R i;
// the strap: L di/dt = 50 (I - i) - R i and v = 50 (I - i). Both settle at
// R I (the 50 ohm in parallel), the form's R, not the DC repair's. Via 2
// on its reference terminal at 0.2 V follows via 1 shifted by 0.2 V.
TEST(MicrostripViaNetlists, RationalFormsInATransient)
{
    const TranPlot plot = run_tran("ms2_vias_tran.net");
    const int a = plot.column("a"), b = plot.column("b"), a2 = plot.column("a2");
    ASSERT_TRUE(a > 0 && b > 0 && a2 > 0) << plot.output;
    const Via v = via(0, 0);
    const double Ln = v.Lp - v.Ls, L = strap_inductance(), R0 = 50, R = kFormR;
    auto drive = [](double t) { return std::clamp(t / 2e-10, 0.0, 1.0); };
    double t = 0, vv = 0, iv = 0, is = 0;
    const double dt = 1e-15;
    auto via_rate = [&](double time, double x, double i, double *dx, double *di) {
        *dx = (drive(time) - x / R0 - i) / v.Cv;
        *di = (x - R * i) / Ln;
    };
    auto strap_rate = [&](double time, double i) { return (R0 * (drive(time) - i) - R * i) / L; };
    double peak = 0;
    for (double probe : {0.05e-9, 0.1e-9, 0.15e-9, 0.19e-9, 0.25e-9, 0.4e-9, 0.9e-9}) {
        while (t < probe - dt / 2) {
            double k1x, k1i, k2x, k2i, k3x, k3i, k4x, k4i;
            via_rate(t, vv, iv, &k1x, &k1i);
            via_rate(t + dt / 2, vv + dt / 2 * k1x, iv + dt / 2 * k1i, &k2x, &k2i);
            via_rate(t + dt / 2, vv + dt / 2 * k2x, iv + dt / 2 * k2i, &k3x, &k3i);
            via_rate(t + dt, vv + dt * k3x, iv + dt * k3i, &k4x, &k4i);
            vv += dt / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
            iv += dt / 6 * (k1i + 2 * k2i + 2 * k3i + k4i);
            const double s1 = strap_rate(t, is), s2 = strap_rate(t + dt / 2, is + dt / 2 * s1),
                         s3 = strap_rate(t + dt / 2, is + dt / 2 * s2), s4 = strap_rate(t + dt, is + dt * s3);
            is += dt / 6 * (s1 + 2 * s2 + 2 * s3 + s4);
            t += dt;
        }
        const double vs = R0 * (drive(t) - is);
        peak = std::max(peak, vv);
        EXPECT_NEAR(tran_value_at(plot, a, probe), vv, 1e-3 * 0.09 + 2e-6) << probe << plot.output;
        EXPECT_NEAR(tran_value_at(plot, b, probe), vs, 1e-3 * 0.34 + 2e-6) << probe;
        EXPECT_NEAR(tran_value_at(plot, a2, probe) - 0.2, tran_value_at(plot, a, probe), 1e-6) << probe;
    }
    // The ramp's plateau L dI/dt, and the settling at R I.
    EXPECT_NEAR(peak, Ln * 5e9, 0.02 * Ln * 5e9);
    EXPECT_NEAR(tran_value_at(plot, a, 0.9e-9), R * R0 / (R + R0), 2e-6);
    EXPECT_NEAR(tran_value_at(plot, b, 0.9e-9), R * R0 / (R + R0), 2e-6);
}
