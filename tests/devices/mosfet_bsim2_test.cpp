// The BSIM2 MOSFET: with its second-order terms off the drain current is the
// bulk-charge square law; each term switched on alone gives its closed form
// (vertical-field mobility, velocity saturation, the drain-voltage beta that
// reaches Betas at Vdd, the hot-electron factor, the subthreshold
// exponential); the effective gate drive and the current are continuous
// with their slopes across the region boundaries; the conductances and
// capacitances are the derivatives of the currents and charges; the charge
// sheet with the 40/60 partition; the clamps of the size record and the
// fit's range.
#include <cmath>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "devices/mos/mosfet.h"
#include "mosfet_bench.h"

namespace {

constexpr double kK = 1.380658e-23, kQ = 1.60217733e-19, kT = 298.15;
const double kVt = kK * kT / kQ;

// Tox = 0.02 um (Cox = 1.7266e-7 F/cm^2), Uo = 600 cm^2/Vs, W/L = 10:
// Beta0 = 1.036e-3 A/V^2.
constexpr double kVfb = -0.8, kPhi = 0.7, kK1 = 0.6, kCoxWoverL = 3.45314379969e-9 / 0.02 * 10,
                 kBeta = kCoxWoverL * 600;
const std::vector<TestParam> kGeometry = {real(1, "L", 1e-6), real(2, "W", 1e-5)};

// Every second-order term off: no DIBL (Eta0, X2e), no mobility reduction
// (Ua0, Ub0), no velocity saturation (U1), no Mu2..Mu4 terms (with Mu20 = 0
// the tanh is 0 and beta is Beta0, whatever Mus), no subthreshold form
// (N0 = 0), no hot-electron factor.
std::vector<TestParam> plain_card(std::vector<TestParam> extra = {})
{
    std::vector<TestParam> p = {integer(1003, "Idsmod", 5), real(1045, "Vfb", kVfb), real(1007, "Phi", kPhi),
                                real(1050, "K1", kK1),      real(1053, "K2", 0.0),   real(1056, "Eta0", 0.0),
                                real(1070, "X2e", 0.0),     real(1061, "U0", 0.0),   real(1064, "U1", 0.0),
                                real(1082, "Mus", 600),     real(1095, "N0", 0.0)};
    p.insert(p.end(), extra.begin(), extra.end());
    return p;
}

// Threshold and body factor of the type-normalised device at Vbs: the
// surface potential Phi - Vbs, continued for forward bias as Phi^2/(Phi +
// Vbs) with the square root Phi^1.5/(Phi + Vbs/2).
struct Body {
    double Vth, A;
};
Body body(double Vbs)
{
    const double Phis = Vbs <= 0 ? kPhi - Vbs : kPhi * kPhi / (kPhi + Vbs);
    const double root = Vbs <= 0 ? std::sqrt(Phis) : std::pow(kPhi, 1.5) / (kPhi + 0.5 * Vbs);
    const double G = 1 - 1 / (1.744 + 0.8364 * Phis);
    return {kVfb + kPhi + kK1 * root, 1 + 0.5 * G * kK1 / root};
}

double square_law(double Vgs, double Vds, double Vbs)
{
    const Body b = body(Vbs);
    const double Vgst = Vgs - b.Vth;
    if (Vgst <= 0)
        return 0;
    return Vds >= Vgst / b.A ? 0.5 * kBeta * Vgst * Vgst / b.A : kBeta * (Vgst - 0.5 * b.A * Vds) * Vds;
}

// The bulk-drain junction with the 1e-15 A floor of its saturation current
// (no area), exponential above -10 Vt and its tangent below, plus 1e-12 S.
double drain_junction(double V)
{
    const double Is = 1e-15, V10 = -10 * kVt;
    if (V > V10)
        return Is * (std::exp(V / kVt) - 1) + 1e-12 * V;
    return Is * (std::exp(-10.0) - 1) + Is * std::exp(-10.0) / kVt * (V - V10) + 1e-12 * V;
}

double channel_current(MosBench &n, double Vgs, double Vds, double Vbs)
{
    return n.at(Vgs, Vds, Vbs).Id + drain_junction(Vbs - Vds);
}

TEST(Bsim2, SquareLawWithItsBodyFactor)
{
    auto card = [](bool pmos) {
        return pmos ? plain_card({integer(1002, "PMOS", 1)}) : plain_card();
    };
    expect_mirrored_law(card, kGeometry, square_law, drain_junction,
                        {{"saturation", 2.0, 3.0, 0.0},
                         {"linear", 3.0, 0.5, 0.0},
                         {"body effect", 2.5, 4.0, -2.0},
                         {"forward body bias", 1.5, 2.0, 0.3},
                         {"inverse saturation", 1.0, -3.0, -3.5},
                         {"inverse linear", 2.5, -0.4, -1.0},
                         {"cut-off", 0.3, 2.0, 0.0}});
}

// One second-order term at a time, each against its closed form at Vbs = 0
// (threshold Vt0, body factor A0) and Vgs = 2.5 V.
TEST(Bsim2, EachTermAloneGivesItsClosedForm)
{
    const Body b = body(0.0);
    const double Vgs = 2.5, X = Vgs - b.Vth, A = b.A;
    // Velocity saturation: Vc = U1 X/A, K = (1 + Vc + sqrt(1 + 2 Vc))/2.
    const double U1 = 0.3, Vc = U1 * X / A, Kk = 0.5 * (1 + Vc + std::sqrt(1 + 2 * Vc));
    // Below Vdsat = X/(A sqrt(K)) the coefficient is U1 (1 - U1d (Vds/Vdsat - 1)^2).
    const double U1d = 0.4, Vdsat = X / (A * std::sqrt(Kk));
    // The drain-voltage beta: Beta0 + Beta1 tanh(Mu2 Vds/Vdsat) + Vds (Beta3
    // - Beta4 Vds), Beta1 chosen so that it is Betas at Vdd = 5 V.
    const double Mus = 700, Mu2 = 3, Mu3 = 4, Mu4 = 0.5, Vdd = 5;
    auto drain_beta = [&](double Vds) {
        const double B3 = kCoxWoverL * Mu3, B4 = kCoxWoverL * Mu4, Bs = kCoxWoverL * Mus;
        const double B1 = Bs - (kBeta + Vdd * (B3 - Vdd * B4));
        return kBeta + B1 * std::tanh(Mu2 * Vds / (X / A)) + Vds * (B3 - B4 * Vds);
    };
    const double Ai = 0.5, Bi = 2.0;
    struct Case {
        const char *what;
        std::vector<TestParam> extra;
        double Vds, expected;
    } cases[] = {
        {"vertical field", {real(1061, "U0", 0.1), real(1134, "Ub0", 0.02)}, 4.0,
         0.5 * kBeta * X * X / A / (1 + 0.1 * X + 0.02 * X * X)},
        {"velocity saturation, saturated", {real(1064, "U1", U1)}, 4.0, 0.5 * kBeta * X * X / (A * Kk)},
        {"velocity saturation, linear", {real(1064, "U1", U1)}, 0.3,
         kBeta * 0.3 * (X - 0.5 * A * 0.3) / (1 + U1 * 0.3)},
        {"velocity saturation falling below Vdsat", {real(1064, "U1", U1), real(1091, "U1d", U1d)}, 0.3,
         kBeta * 0.3 * (X - 0.5 * A * 0.3) / (1 + U1 * (1 - U1d * (0.3 / Vdsat - 1) * (0.3 / Vdsat - 1)) * 0.3)},
        {"U1d leaves saturation alone", {real(1064, "U1", U1), real(1091, "U1d", U1d)}, 4.0,
         0.5 * kBeta * X * X / (A * Kk)},
        {"both, linear", {real(1061, "U0", 0.1), real(1064, "U1", U1)}, 0.3,
         kBeta * 0.3 * (X - 0.5 * A * 0.3) / ((1 + 0.1 * X) * (1 + U1 / (1 + 0.1 * X) * 0.3))},
        {"beta at Vdd is Betas",
         {real(1082, "Mus", Mus), real(1107, "Mu20", 50), real(1116, "Mu30", Mu3), real(1125, "Mu40", Mu4)}, Vdd,
         0.5 * kCoxWoverL * Mus * X * X / A},
        {"beta below Vdd",
         {real(1082, "Mus", Mus), real(1107, "Mu20", Mu2), real(1116, "Mu30", Mu3), real(1125, "Mu40", Mu4)}, 3.0,
         0.5 * drain_beta(3.0) * X * X / A},
        {"beta in the linear region",
         {real(1082, "Mus", Mus), real(1107, "Mu20", Mu2), real(1116, "Mu30", Mu3), real(1125, "Mu40", Mu4)}, 0.4,
         drain_beta(0.4) * 0.4 * (X - 0.5 * A * 0.4)},
        {"hot electrons", {real(1149, "Ai0", Ai), real(1155, "Bi0", Bi)}, 4.0,
         0.5 * kBeta * X * X / A * (1 + Ai * std::exp(-Bi / (4.0 - X / A)))},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        MosBench n(plain_card(k.extra), kGeometry);
        EXPECT_NEAR(channel_current(n, Vgs, k.Vds, 0.0), k.expected, 1e-9 * k.expected);
    }
}

// Below Vglow the current is Beta0 Vt^2 e^(Vof + Vgst/(n Vt)) (1 - e^(-Vds/Vt))
// with n = N0 + Nb/sqrt(Phi - Vbs) + Nd Vds and Vof = Vof0 + Vofb Vbs + Vofd Vds.
TEST(Bsim2, SubthresholdExponential)
{
    const double N0 = 1.4, Nb = 0.3, Nd = 0.05, Vof0 = 1.8, Vofb = 0.1, Vofd = -0.2;
    MosBench n(plain_card({real(1095, "N0", N0), real(1098, "Nb", Nb), real(1101, "Nd", Nd), real(1140, "Vof0", Vof0),
                           real(1143, "Vofb", Vofb), real(1146, "Vofd", Vofd), real(1161, "Vghigh", 0.2),
                           real(1164, "Vglow", -0.15)}),
               kGeometry);
    const struct Bias {
        double Vgst, Vds, Vbs;
    } biases[] = {{-0.2, 1.0, 0.0}, {-0.4, 0.05, -1.0}, {-0.3, 0.01, 0.0}, {-0.6, 2.0, -0.5}};
    for (const Bias &b : biases) {
        SCOPED_TRACE(b.Vgst);
        const double Vgs = body(b.Vbs).Vth + b.Vgst;
        const double nn = N0 + Nb / std::sqrt(kPhi - b.Vbs) + Nd * b.Vds, Vof = Vof0 + Vofb * b.Vbs + Vofd * b.Vds;
        const double expected =
            kBeta * kVt * kVt * std::exp(Vof + b.Vgst / (nn * kVt)) * (1 - std::exp(-b.Vds / kVt));
        EXPECT_NEAR(channel_current(n, Vgs, b.Vds, b.Vbs), expected, 1e-8 * expected);
    }
}

// Every term on: the drain current's conductances against central
// differences, the twelve capacitances against the charges', at biases in
// every region, including the cubic join, forward body bias, the
// hot-electron region and inverse mode.
std::vector<TestParam> full_card(double xpart)
{
    return {integer(1003, "Idsmod", 5), real(1045, "Vfb", -0.8), real(1007, "Phi", 0.7),   real(1050, "K1", 0.6),
            real(1053, "K2", 0.05),     real(1056, "Eta0", 0.02), real(1070, "X2e", -0.01), real(1061, "U0", 0.08),
            real(1076, "X2u0", -0.01),  real(1134, "Ub0", 0.01),  real(1064, "U1", 0.2),    real(1079, "X2u1", 0.01), real(1091, "U1d", 0.3),
            real(1067, "X2mz", 10),     real(1082, "Mus", 700),   real(1085, "X2ms", 5),    real(1107, "Mu20", 2),
            real(1110, "Mu2b", 0.1),    real(1113, "Mu2g", 0.2),  real(1116, "Mu30", 5),    real(1119, "Mu3b", 0.5),
            real(1122, "Mu3g", 0.3),    real(1125, "Mu40", 0.2),  real(1131, "Mu4g", 0.05), real(1095, "N0", 1.4),
            real(1098, "Nb", 0.3),      real(1101, "Nd", 0.05),   real(1140, "Vof0", 1.8),  real(1146, "Vofd", -0.1),
            real(1149, "Ai0", 0.5),     real(1152, "Aib", 0.05),  real(1155, "Bi0", 2.0),   real(1161, "Vghigh", 0.2),
            real(1164, "Vglow", -0.15), real(1016, "Cgdo", 3e-10), real(1015, "Cgso", 2e-10), real(1044, "Xpart", xpart)};
}

TEST(Bsim2, ConductancesAndCapacitancesAreDerivatives)
{
    const struct Bias {
        const char *what;
        double Vgst, Vds, Vbs; // Vgst over the threshold at Vds = 0
    } biases[] = {{"subthreshold", -0.3, 1.0, -0.5}, {"cubic join", 0.05, 1.5, -0.5}, {"saturation", 1.5, 4.0, -1.0},
                  {"linear", 2.0, 0.3, -0.5},       {"forward body", 1.0, 2.0, 0.2}, {"inverse", 1.2, -1.2, -0.5}};
    MosBench n(full_card(1.0), kGeometry);
    for (const Bias &b : biases) {
        SCOPED_TRACE(b.what);
        const double Vgs = n.point(0.0, 0.0, b.Vbs).Von + b.Vgst;
        const MosBench::Rows s = n.rows(Vgs, b.Vds, b.Vbs);
        const double V[3] = {b.Vds, Vgs, b.Vbs};
        for (int k = 0; k < 3; ++k) {
            const double h = 1e-6;
            double up[3] = {V[0], V[1], V[2]}, down[3] = {V[0], V[1], V[2]};
            up[k] += h, down[k] -= h;
            const double dId = (n.rows(up[1], up[0], up[2]).Id - n.rows(down[1], down[0], down[2]).Id) / (2 * h);
            EXPECT_NEAR(s.dId[k], dId, 1e-5 * std::fabs(dId) + 1e-13) << "drain column " << k;
        }
        expect_capacitances_are_derivatives(n, Vgs, b.Vds, b.Vbs, 1e-6);
    }
}

// Across Vgst = Vglow and Vghigh the effective drive joins with its value
// and slope; across Vds = Vdsat the current joins with its value. The
// current and gm on either side of each boundary agree to first order.
TEST(Bsim2, ContinuousAcrossRegionBoundaries)
{
    MosBench n(full_card(1.0), kGeometry);
    const double Vds = 2.0, Vbs = -0.5, Vth = n.point(0.0, Vds, Vbs).Von, d = 1e-9;
    for (double edge : {-0.15, 0.2}) {
        SCOPED_TRACE(edge);
        const mosfet::MosPoint below = n.point(Vth + edge - d, Vds, Vbs), above = n.point(Vth + edge + d, Vds, Vbs);
        EXPECT_NEAR(below.Ids, above.Ids, 4 * d * above.Gm + 1e-15);
        EXPECT_NEAR(below.Gm, above.Gm, 1e-5 * above.Gm);
    }
    // Linear to saturation, without DIBL so that Vdsat does not move with Vds;
    // the U1d term and its slope vanish at Vdsat.
    MosBench s(plain_card({real(1061, "U0", 0.1), real(1064, "U1", 0.3), real(1091, "U1d", 0.4), real(1082, "Mus", 700),
                           real(1107, "Mu20", 2), real(1116, "Mu30", 4)}),
               kGeometry);
    const double Vgs = 2.5, Vdsat = s.point(Vgs, 5.0, 0.0).Vdsat;
    const mosfet::MosPoint lin = s.point(Vgs, Vdsat - d, 0.0), sat = s.point(Vgs, Vdsat + d, 0.0);
    EXPECT_NEAR(lin.Ids, sat.Ids, 2 * d * (lin.Gds + sat.Gds) + 1e-13 * sat.Ids);
    EXPECT_NEAR(lin.Gds, sat.Gds, 1e-5 * sat.Gds);
}

// Long channel without body charge (K1 = 0, so A = 1): the charge sheet
// with the 40/60 partition: at Vds = 0 Qg = C Vgst and the drain takes half
// the channel, in saturation Qg = 2/3 C Vgst and Qd = -4/15 C Vgst; below
// flat band the gate holds C (Vgb - Vfb). Xpart above 1 leaves no charges.
TEST(Bsim2, ChargeSheetWithFortySixtyPartition)
{
    const double C = 3.45314379969e-9 / 0.02 * 1e-6 * 1e-5 * 1e4, Vth = kVfb + kPhi;
    MosBench n(plain_card({real(1050, "K1", 0.0)}), kGeometry);
    const double Vgst = 1.5;
    const mosfet::MosPoint zero = n.point(Vth + Vgst, 0.0, 0.0), sat = n.point(Vth + Vgst, 4.0, 0.0),
                           acc = n.point(-1.5, 0.0, 0.0);
    EXPECT_NEAR(zero.Qg, C * Vgst, 1e-9 * C);
    EXPECT_NEAR(zero.Qd, -0.5 * C * Vgst, 1e-9 * C);
    EXPECT_NEAR(sat.Qg, 2.0 / 3.0 * C * Vgst, 1e-9 * C);
    EXPECT_NEAR(sat.Qd, -4.0 / 15.0 * C * Vgst, 1e-9 * C);
    EXPECT_NEAR(sat.Qs, -6.0 / 15.0 * C * Vgst, 1e-9 * C);
    EXPECT_NEAR(acc.Qg, C * (-1.5 - kVfb), 1e-9 * C);
    EXPECT_NEAR(acc.Qb, -C * (-1.5 - kVfb), 1e-9 * C);
    MosBench none(plain_card({real(1050, "K1", 0.0), real(1044, "Xpart", 2.0)}), kGeometry);
    const mosfet::MosPoint q = none.point(Vth + Vgst, 4.0, 0.0);
    EXPECT_EQ(q.Qg, 0.0);
    EXPECT_EQ(q.Cggb, 0.0);
    EXPECT_EQ(q.Cdgb, 0.0);
}

// The fit's range: Vds beyond 2 Vdd evaluates as at 2 Vdd (the drain no
// longer moves the current: Gds takes its floor); in deep cut-off without a
// subthreshold form the current and Gds take their floors, never 0.
TEST(Bsim2, FitRangeAndFloors)
{
    MosBench n(plain_card({real(1094, "Vdd", 2.0), real(1056, "Eta0", 0.01)}), kGeometry);
    const mosfet::MosPoint edge = n.point(2.5, 4.0, 0.0), beyond = n.point(2.5, 6.0, 0.0);
    EXPECT_EQ(beyond.Ids, edge.Ids);
    EXPECT_EQ(beyond.Gds, 1e-20);
    const mosfet::MosPoint off = n.point(-2.0, 1.0, 0.0);
    EXPECT_EQ(off.Ids, 1e-50);
    EXPECT_EQ(off.Gds, 1e-20);
    EXPECT_EQ(off.Gm, 0.0);
}

// The size record: Mus below Uo is raised to 1.01 Uo; the body coefficient
// of Mus is lowered until Mus + X2ms Vbb reaches Uo + X2mz Vbb at the
// fit's deepest body bias Vbb = -5 V: T = 606 - 600 + 5 (-4) = -14 gives
// X2ms = -T/Vbb = -2.8. Length binning in micrometres: Lmu30 = 1 over
// Leff = 0.5 um adds 2, and Beta3 is CoxW/L times Mu30 while Beta2 is Mu20.
TEST(Bsim2, SizeRecordClampsAndBinning)
{
    MosBench n({integer(1003, "Idsmod", 5), real(1082, "Mus", 500), real(1067, "X2mz", -4), real(1116, "Mu30", 3),
                real(1117, "Lmu30", 1), real(1107, "Mu20", 2), real(1095, "N0", -1)},
               {real(1, "L", 0.5e-6), real(2, "W", 1e-5)});
    const mosfet::BsimSize *r = n.j()->BsimRec;
    ASSERT_NE(r, nullptr);
    EXPECT_NEAR(r->Mus, 606, 1e-9);
    EXPECT_NEAR(r->X2ms, -2.8, 1e-12);
    EXPECT_EQ(r->N0, 0.0);
    const double CoxWoverL = 3.45314379969e-9 / 0.02 * 20;
    EXPECT_NEAR(r->Beta30, CoxWoverL * 5, 1e-12 * CoxWoverL);
    EXPECT_NEAR(r->Beta20, 2, 1e-15);
    EXPECT_NEAR(r->Betas0, CoxWoverL * 606, 1e-9 * CoxWoverL);
}

} // namespace

#include "junction_sensitivity.h"

namespace {

// DC and AC sensitivities of a BSIM2 common-source stage (10 V through
// 1 kOhm, gate at 2 V, 100 MHz) to model and instance parameters agree with
// re-solved circuits at the parameter moved up and down: the AC part needs
// the operating-point term of the size record's instances.
TEST(Bsim2, SensitivitiesMatchCentralDifferences)
{
    struct Case {
        int id;
        const char *name;
        double value;
        bool instance;
    } cases[] = {{1045, "Vfb", -0.8, false},  {1050, "K1", 0.6, false},   {1061, "U0", 0.08, false},
                 {1116, "Mu30", 5, false},    {1016, "Cgdo", 3e-10, false}, {2, "W", 1e-5, true},
                 {1, "L", 1e-6, true}};
    for (const Case &p : cases) {
        const SensitivityBuild build = stage_with_parameter(
            {integer(1003, "Idsmod", 5), real(1045, "Vfb", -0.8), real(1050, "K1", 0.6), real(1061, "U0", 0.08),
             real(1116, "Mu30", 5), real(1107, "Mu20", 2), real(1082, "Mus", 700), real(1016, "Cgdo", 3e-10),
             real(1095, "N0", 0.0)},
            {real(1, "L", 1e-6), real(2, "W", 1e-5)}, p.id, p.name, p.instance);
        expect_sensitivities(&gMOSFETDescriptor, 3, build, p.value, 2 * M_PI * 1e8, p.name);
    }
}

} // namespace
