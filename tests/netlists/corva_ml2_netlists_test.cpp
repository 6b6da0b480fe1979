// Whole runs of the program with the older library's Lange couplers,
// asymmetric coupled lines and curved bends: S-parameters read back from
// the rawfile against the closed forms written here (Kirschning-Jansen
// pairs, the N-finger transformation of a Lange coupler, the lossless
// two-conductor line in modal form, the telegrapher's line of the arc
// length), DC, the transient waves, the help tables and the refusals by
// instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "../analyses/two_port_chain.h"
#include "../devices/corva/ml_closed_forms.h"
#include "netlist_run.h"
#include "nodal_circuit.h"
#include "s_run.h"

namespace {

using Cx = std::complex<double>;
using nodal::CMatrix;
constexpr double kPi = 3.141592653589793;
constexpr double kAluEr = 9.8, kAluH = 0.635e-3;

void expect_near(Cx got, Cx want, double tolerance, const std::string &what)
{
    EXPECT_TRUE(std::isfinite(got.real()) && std::isfinite(got.imag())) << what;
    EXPECT_LE(std::abs(got - want), tolerance) << what << ": " << got << " vs " << want;
}

// A mode of a symmetric coupled section: impedance and permittivity.
struct Mode {
    double z, eps;
};

// The N-finger Lange coupler from the pair of adjacent fingers (ze, zo,
// eps_e, eps_o) and the single finger (zs, es): with a = Z/(N - 1),
// x = a (N/2 - 1)/zs and r = sqrt(es/eps), p = 1 - r x, q = 1 - x/r, the
// coupler's mode has impedance a/sqrt(p q) and permittivity p eps/q.
Mode lange_mode(int fingers, Mode pair, double zs, double es)
{
    const double a = pair.z / (fingers - 1), x = a * (fingers / 2.0 - 1) / zs, r = std::sqrt(es / pair.eps);
    const double p = 1 - r * x, q = 1 - x / r;
    return {a / std::sqrt(p * q), p * pair.eps / q};
}

struct LangeModes {
    Mode even, odd;
};
LangeModes lange_of(int fingers, double W, double S)
{
    const ml_paper::Pair pair = ml_paper::coupled_statics(W / kAluH, S / kAluH, kAluEr);
    const ml_paper::Static finger = ml_paper::statics(W / kAluH, 0, kAluEr);
    return {lange_mode(fingers, {pair.ze, pair.eps_e}, finger.z0, finger.eeff),
            lange_mode(fingers, {pair.zo, pair.eps_o}, finger.z0, finger.eeff)};
}

// The four-port at `first` (strip a from first to first + 3, strip b from
// first + 1 to first + 2) is the symmetric pair of these modes: the even
// excitation sees a line of the even mode on 50 ohm, the odd one a line of
// the odd mode; and it is reciprocal and lossless.
void expect_symmetric_pair(const SRun &run, size_t k, int first, const LangeModes &m, double length,
                           const std::string &what)
{
    const double w = 2 * kPi * run.f(k);
    const struct {
        Mode mode;
        int sign;
        const char *name;
    } modes[] = {{m.even, 1, " even"}, {m.odd, -1, " odd"}};
    for (const auto &mode : modes) {
        const Cx gl(0, w * std::sqrt(mode.mode.eps) / ml_paper::kC0 * length);
        const ml_paper::Abcd2 t = ml_paper::line_abcd(mode.mode.z, gl);
        const two_port::S2 want = two_port::abcd_to_s({t.a, t.b, t.c, t.d}, 50, 50);
        expect_near(run.s(k, first, first) + double(mode.sign) * run.s(k, first, first + 1), want.s11, 2e-3,
                    what + mode.name + " S11");
        expect_near(run.s(k, first + 3, first) + double(mode.sign) * run.s(k, first + 3, first + 1), want.s21, 2e-3,
                    what + mode.name + " S21");
    }
}

// Every n-port block of a run reciprocal, passive (no column of S carries
// more power than it gets) and finite; lossless when asked.
void expect_reciprocal_passive(const SRun &run, int first, int ports, bool lossless)
{
    for (size_t k = 0; k < run.points.size(); ++k)
        for (int c = first; c < first + ports; ++c) {
            double power = 0;
            for (int r = first; r < first + ports; ++r) {
                const Cx s = run.s(k, r, c);
                EXPECT_TRUE(std::isfinite(s.real()) && std::isfinite(s.imag())) << r << "," << c;
                EXPECT_LE(std::abs(s - run.s(k, c, r)), 1e-9) << r << "," << c << " at " << run.f(k);
                power += std::norm(s);
            }
            EXPECT_LE(power, 1.0 + 1e-9) << "column " << c << " at " << run.f(k);
            if (lossless) {
                EXPECT_NEAR(power, 1.0, 1e-9) << "column " << c << " at " << run.f(k);
            }
        }
}

TEST(CorvaMicrostripNetlists2, LangeCouplersAreTheTransformedPairOfTheirFingers)
{
    const SRun run = s_points("corva_ml2_mlang_sparam.net", 2);
    const int fingers[] = {4, 6, 8};
    for (int c = 0; c < 3; ++c) {
        const LangeModes m = lange_of(fingers[c], 0.1e-3, 0.1e-3);
        // The transformation narrows the modes' impedances as fingers are added.
        EXPECT_GT(m.even.z, m.odd.z);
        for (size_t k = 0; k < run.points.size(); ++k)
            expect_symmetric_pair(run, k, 1 + 4 * c, m, 0.1, "N = " + std::to_string(fingers[c]));
        expect_reciprocal_passive(run, 1 + 4 * c, 4, true);
    }
}

// The two-conductor lossless line of per-unit-length capacitances C (in
// the dielectric) and Ca (in air), normalised by c: L = Ca^-1, the modes
// of L C with their voltage vectors Tv and permittivities lambda, and
// Y_near = L^-1 Tv diag(-j sqrt(lambda) cot theta) Tv^-1,
// Y_through = L^-1 Tv diag(j sqrt(lambda) csc theta) Tv^-1, theta = w sqrt(lambda) l / c.
CMatrix coupled_line_y(const double C[2][2], const double Ca[2][2], double length, double w)
{
    const double det_a = Ca[0][0] * Ca[1][1] - Ca[0][1] * Ca[1][0];
    const double L[2][2] = {{Ca[1][1] / det_a, -Ca[0][1] / det_a}, {-Ca[1][0] / det_a, Ca[0][0] / det_a}};
    double M[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            M[i][j] = L[i][0] * C[0][j] + L[i][1] * C[1][j];
    const double mean = (M[0][0] + M[1][1]) / 2, half = std::sqrt(std::pow((M[0][0] - M[1][1]) / 2, 2) + M[0][1] * M[1][0]);
    const double lambda[2] = {mean + half, mean - half};
    // Eigenvectors (M01, lambda - M00): the voltage on strip 2 over strip 1.
    const double tv[2][2] = {{M[0][1], M[0][1]}, {lambda[0] - M[0][0], lambda[1] - M[0][0]}};
    const double det_t = tv[0][0] * tv[1][1] - tv[0][1] * tv[1][0];
    const double ti[2][2] = {{tv[1][1] / det_t, -tv[0][1] / det_t}, {-tv[1][0] / det_t, tv[0][0] / det_t}};
    const auto block = [&](bool through) {
        Cx out[2][2] = {};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j)
                for (int k = 0; k < 2; ++k) {
                    const double theta = w * std::sqrt(lambda[k]) * length / ml_paper::kC0;
                    const Cx d = through ? Cx(0, std::sqrt(lambda[k]) / std::sin(theta))
                                         : Cx(0, -std::sqrt(lambda[k]) / std::tan(theta));
                    Cx lt = 0;
                    for (int r = 0; r < 2; ++r)
                        lt += Ca[i][r] * tv[r][k];
                    out[i][j] += lt * d * ti[k][j];
                }
        return std::vector<std::vector<Cx>>{{out[0][0], out[0][1]}, {out[1][0], out[1][1]}};
    };
    const auto near = block(false), through = block(true);
    // Ports 1, 2 the near ends of strips 1, 2; port 4 the far end of strip 1, port 3 of strip 2.
    const int end[2][2] = {{0, 1}, {3, 2}};
    CMatrix Y(4, std::vector<Cx>(4));
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    Y[end[a][i]][end[b][j]] = a == b ? near[i][j] : through[i][j];
    return Y;
}

// MACLIN of unequal widths is the lossless two-conductor line whose
// capacitances are those of the symmetric pairs of each width (each strip's
// own term the mean of its pair's even and odd capacitances, the mutual
// term the mean of the pairs' (Co - Ce)/2); of equal widths it agrees with
// MCLIN of that pair.
TEST(CorvaMicrostripNetlists2, AsymmetricPairIsItsTwoConductorLine)
{
    const SRun run = s_points("corva_ml2_maclin_sparam.net", 2);
    const double widths[2] = {0.6e-3, 0.3e-3}, S = 0.2e-3;
    double C[2][2] = {}, Ca[2][2] = {};
    for (int k = 0; k < 2; ++k) {
        const ml_paper::Pair p = ml_paper::coupled_statics(widths[k] / kAluH, S / kAluH, kAluEr);
        const double ce = std::sqrt(p.eps_e) / p.ze, co = std::sqrt(p.eps_o) / p.zo;
        C[k][k] = (ce + co) / 2;
        Ca[k][k] = (ce / p.eps_e + co / p.eps_o) / 2;
        C[0][1] -= (co - ce) / 4;
        Ca[0][1] -= (co / p.eps_o - ce / p.eps_e) / 4;
    }
    C[1][0] = C[0][1];
    Ca[1][0] = Ca[0][1];
    for (size_t k = 0; k < run.points.size(); ++k) {
        const CMatrix want = nodal::y_to_s(coupled_line_y(C, Ca, 0.1, 2 * kPi * run.f(k)), 50);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                expect_near(run.s(k, 1 + i, 1 + j), want[i][j], 2e-3,
                            "S" + std::to_string(i + 1) + std::to_string(j + 1));
                expect_near(run.s(k, 5 + i, 5 + j), run.s(k, 9 + i, 9 + j), 2e-3,
                            "equal widths S" + std::to_string(i + 1) + std::to_string(j + 1));
            }
    }
    expect_reciprocal_passive(run, 1, 4, true);
    expect_reciprocal_passive(run, 5, 4, true);
}

// MCURVE is the line of its arc length Radius |Angle| pi/180: on lossless
// alumina the Hammerstad-Jensen/Kirschning-Jansen line of 3.1416 mm, the
// same turned the other way; on a lossy substrate MLIN of the arc length.
TEST(CorvaMicrostripNetlists2, CurveIsTheLineOfItsArcLength)
{
    const SRun run = s_points("corva_ml2_mcurve_sparam.net", 3);
    const double u = 0.6e-3 / kAluH, length = 2e-3 * kPi / 2;
    const ml_paper::Static st = ml_paper::statics(u, 0, kAluEr);
    for (size_t k = 0; k < run.points.size(); ++k) {
        const double f = run.f(k), fn = f * kAluH * 1e-6;
        const double ef = ml_paper::eeff_f(u, kAluEr, st.eeff, fn);
        const double z = st.z0 * ml_paper::z_ratio_f(u, kAluEr, st.eeff, ef, fn);
        const ml_paper::Abcd2 t = ml_paper::line_abcd(z, Cx(0, 2 * kPi * f * std::sqrt(ef) / ml_paper::kC0 * length));
        const two_port::S2 want = two_port::abcd_to_s({t.a, t.b, t.c, t.d}, 50, 50);
        const Cx w[2][2] = {{want.s11, want.s12}, {want.s21, want.s22}};
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const std::string what = "S" + std::to_string(i + 1) + std::to_string(j + 1) + " at " + std::to_string(f);
                expect_near(run.s(k, 1 + i, 1 + j), w[i][j], 1e-6, what);
                expect_near(run.s(k, 3 + i, 3 + j), w[i][j], 1e-6, "turned " + what);
                expect_near(run.s(k, 5 + i, 5 + j), run.s(k, 7 + i, 7 + j), 1e-9, "lossy " + what);
            }
        EXPECT_LT(std::norm(run.s(k, 5, 5)) + std::norm(run.s(k, 6, 5)), 0.999) << "the lossy bend loses power";
    }
}

// On lossy GaAs every new element is reciprocal, passive and finite at 1, 5
// and 20 GHz.
TEST(CorvaMicrostripNetlists2, ElementsAreReciprocalAndPassiveOnGaas)
{
    const SRun run = s_points("corva_ml2_passive_sparam.net", 3);
    for (int first : {1, 5, 9})
        expect_reciprocal_passive(run, first, 4, false);
    expect_reciprocal_passive(run, 13, 4, true);
    expect_reciprocal_passive(run, 17, 2, false);
}

TEST(CorvaMicrostripNetlists2, DcIsThroughLinksAndTheStripResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("corva_ml2_dc.net", &output);
    for (const char *node : {"a1", "a2", "a3", "a4", "b1", "b2", "b3", "b4", "c1", "c2", "d1", "d2"})
        ASSERT_TRUE(dc.count(node)) << node << "\n" << output;
    // MLANG's strips are 1e-6 ohm links (the mode lines at zero length),
    // MACLIN's 1e-5 ohm; the other strip's ends see no coupling.
    for (const char *node : {"a1", "a4", "b1", "b4"})
        EXPECT_NEAR(dc.at(node), 0.5, 1e-6) << node;
    for (const char *node : {"a2", "a3", "b2", "b3"})
        EXPECT_NEAR(dc.at(node), 0.0, 1e-9) << node;
    const double r = (1 / 4.1e7) * (1e-3 * kPi / 2) / (70e-6 * 3e-6);
    EXPECT_NEAR(dc.at("c2"), 50 / (100 + r), 1e-6);
    EXPECT_NEAR(dc.at("c1") - dc.at("c2"), r / (100 + r), 2e-6);
    EXPECT_NEAR(dc.at("d2"), 0.5, 1e-4);
    // MCURVE2 of the same arc on the same strip.
    ASSERT_TRUE(dc.count("e1") && dc.count("e2") && dc.count("f2") && dc.count("g2") && dc.count("h1")) << output;
    EXPECT_NEAR(dc.at("e2"), 50 / (100 + r), 1e-6);
    for (const char *node : {"f1", "f2", "g1", "g2"})
        EXPECT_NEAR(dc.at(node), 0.5, 1e-6) << node;
    EXPECT_NEAR(dc.at("h1"), 1.0, 1e-9);
}

// The admittance matrix of a block of ports from the run's S on 50 ohm:
// 50 Y = (I + S)^-1 (I - S).
CMatrix y_of(const SRun &run, size_t k, int first, int ports)
{
    CMatrix plus(ports, std::vector<Cx>(ports)), minus(ports, std::vector<Cx>(ports));
    for (int i = 0; i < ports; ++i)
        for (int j = 0; j < ports; ++j) {
            const Cx s = run.s(k, first + i, first + j);
            plus[i][j] = (i == j ? 1.0 : 0.0) + s;
            minus[i][j] = (i == j ? 1.0 : 0.0) - s;
        }
    CMatrix y = nodal::solve(plus, minus);
    for (auto &row : y)
        for (Cx &v : row)
            v /= 50.0;
    return y;
}

// MACLIN3 short against the wavelength: the sum of the near-end block of Y
// and the block from the near to the far ends is j w l/2 C (C the Maxwell
// capacitance matrix), their difference -j 2/(w l) L^-1 = -j 2/(w l) c0^2 Ca
// (Ca the same matrix in air), to the second order in the electrical
// length. C is assembled from the symmetric pairs (Ce, Co) and single
// strips (Cs) of each width: each outer strip the mean of its pair's even
// and odd capacitances, the middle one the sum of its two pairs' means less
// its own strip's, adjacent couplings from the pairs' Co - Ce, the outer
// strips' coupling through the pair of the outer widths at the gap g1 + u2
// + g2, screened by 1/(1 + 3.5 u2 (1/g1 + 1/g2)).
TEST(CorvaMicrostripNetlists2, ThreeStripsAreTheirCapacitanceAndInductanceMatrices)
{
    const SRun run = s_points("corva_ml2_maclin3_sparam.net", 4);
    const double u1 = 0.6e-3 / kAluH, u2 = 0.3e-3 / kAluH, u3 = 0.4e-3 / kAluH;
    const double g1 = 0.2e-3 / kAluH, g2 = 0.3e-3 / kAluH, gt = g1 + u2 + g2;
    const double widths[6] = {u1, u2, u2, u3, u1, u3}, gaps[6] = {g1, g1, g2, g2, gt, gt};
    double matrices[2][3][3] = {};
    for (int air = 0; air < 2; ++air) {
        double ce[6], co[6], cs[6], dc[6];
        for (int k = 0; k < 6; ++k) {
            const ml_paper::Pair p = ml_paper::coupled_statics(widths[k], gaps[k], kAluEr);
            const ml_paper::Static st = ml_paper::statics(widths[k], 0, kAluEr);
            // Capacitance per length sqrt(eps)/(Z c0), in air over eps.
            ce[k] = std::sqrt(p.eps_e) / (p.ze * ml_paper::kC0) / (air ? p.eps_e : 1.0);
            co[k] = std::sqrt(p.eps_o) / (p.zo * ml_paper::kC0) / (air ? p.eps_o : 1.0);
            cs[k] = std::sqrt(st.eeff) / (st.z0 * ml_paper::kC0) / (air ? st.eeff : 1.0);
            dc[k] = co[k] - ce[k];
        }
        double (&c)[3][3] = matrices[air];
        c[0][0] = (ce[0] + co[0]) / 2;
        c[2][2] = (ce[3] + co[3]) / 2;
        c[1][1] = (ce[1] + co[1] - cs[1] + ce[2] + co[2] - cs[2]) / 2;
        c[0][1] = c[1][0] = -(g1 * std::sqrt(std::max(dc[0] * dc[1], 0.0)) / 2 + (dc[0] + dc[1]) * (1 - g1) / 4);
        c[1][2] = c[2][1] = -(g2 * std::sqrt(std::max(dc[2] * dc[3], 0.0)) / 2 + (dc[2] + dc[3]) * (1 - g2) / 4);
        c[0][2] = c[2][0] = -(dc[4] + dc[5]) / 4 / (1 + 3.5 * u2 * (1 / g1 + 1 / g2));
    }
    const double w = 2 * kPi * run.f(0), l = 10e-3;
    const CMatrix y = y_of(run, 0, 1, 6);
    const int far[3] = {5, 4, 3};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const Cx sum = y[i][j] + y[i][far[j]], difference = y[i][j] - y[i][far[j]];
            const double c = w * l / 2 * matrices[0][i][j];
            const double inverse_l = -2 / (w * l) * ml_paper::kC0 * ml_paper::kC0 * matrices[1][i][j];
            EXPECT_NEAR(sum.imag(), c, 2e-3 * std::fabs(matrices[0][i][i] * w * l / 2)) << i << j;
            EXPECT_NEAR(difference.imag(), inverse_l, 2e-3 * std::fabs(2 / (w * l) * ml_paper::kC0 * ml_paper::kC0 * matrices[1][i][i]))
                << i << j;
            EXPECT_NEAR(sum.real(), 0.0, 1e-9);
        }
    // Both sections are lossless six-ports at every frequency; the symmetric
    // one is unchanged when its outer strips are exchanged.
    expect_reciprocal_passive(run, 1, 6, true);
    expect_reciprocal_passive(run, 7, 6, true);
    for (size_t k = 0; k < run.points.size(); ++k) {
        EXPECT_LE(std::abs(run.s(k, 7, 7) - run.s(k, 9, 9)), 1e-9);
        EXPECT_LE(std::abs(run.s(k, 12, 7) - run.s(k, 10, 9)), 1e-9);
        EXPECT_LE(std::abs(run.s(k, 8, 7) - run.s(k, 8, 9)), 1e-9);
    }
}

// MCURVE2: a bend of a radius large against the strip is close to the line
// of its arc length (MCURVE); a tight bend and a lossy one are reciprocal,
// passive and finite, the lossless ones lossless in their fundamental mode
// at most.
TEST(CorvaMicrostripNetlists2, ModeMatchedBendIsNearItsArcWhenGentle)
{
    const SRun run = s_points("corva_ml2_mcurve2_sparam.net", 3);
    for (size_t k = 0; k < run.points.size(); ++k) {
        EXPECT_NEAR(std::abs(run.s(k, 2, 1)), 1.0, 0.02) << run.f(k);
        EXPECT_NEAR(std::abs(run.s(k, 1, 1)), std::abs(run.s(k, 3, 3)), 0.05) << run.f(k);
        // Within 1 % of the arc's electrical length (below 2 pi f sqrt(Er) len / c0).
        const double phase = std::arg(run.s(k, 2, 1) / run.s(k, 4, 3));
        const double length = 2 * kPi * run.f(k) * std::sqrt(kAluEr) * 20e-3 * kPi / 2 / ml_paper::kC0;
        EXPECT_LT(std::fabs(phase), 0.01 * length) << run.f(k);
    }
    for (int first : {1, 5, 7})
        expect_reciprocal_passive(run, first, 2, false);
    for (size_t k = 0; k < run.points.size(); ++k) {
        EXPECT_LE(std::abs(run.s(k, 1, 1) - run.s(k, 2, 2)), 1e-9);
        EXPECT_LT(std::norm(run.s(k, 7, 7)) + std::norm(run.s(k, 8, 7)), 1.0) << "the GaAs bend loses power";
    }
}

// The stubs at 10 MHz are their capacitances to ground: MRSTUB the sector's
// line capacitance integrated along its radius (a strip as wide as the arc
// at each radius, Hammerstad-Jensen) plus half the outer arc's fringing;
// MSOP's and MBSTUB's shunt admittance at least the parallel-plate
// capacitance of their area and less than twice it with Er for fringing. At
// 1, 5 and 20 GHz every stub is reciprocal, passive and finite, the
// lossless ones lossless.
TEST(CorvaMicrostripNetlists2, StubsAreTheirCapacitancesAndPassive)
{
    const SRun run = s_points("corva_ml2_stubs_sparam.net", 4);
    const double w = 2 * kPi * run.f(0), eps0 = 8.854185331e-12;
    {
        const double theta = kPi / 3, L = 3e-3, lp = (0.6e-3 / (2 * std::sin(theta / 2)) + L) * theta;
        double c = 0;
        const int steps = 20000;
        for (int i = 0; i < steps; ++i) {
            const double u = (lp - (i + 0.5) * L / steps * theta) / kAluH;
            const ml_paper::Static st = ml_paper::statics(u, 0, kAluEr);
            c += std::sqrt(st.eeff) / (st.z0 * ml_paper::kC0) * L / steps;
        }
        const double u = lp / kAluH, e = ml_paper::eps_e(u, kAluEr);
        c += eps0 / 2 * lp * (e / (ml_paper::z01(u)) - kAluEr * u);
        const Cx s = run.s(0, 1, 1), y = (1.0 - s) / (1.0 + s) / 50.0;
        EXPECT_NEAR(y.imag() / w, c, 0.01 * c);
    }
    const struct {
        int first;
        double area;
    } shunts[] = {{2, 1e-3 * 6e-3}, {4, kPi / 3 * (3e-3 * 3e-3 - std::pow(0.2e-3 / std::cos(kPi / 6), 2))}};
    for (const auto &stub : shunts) {
        const CMatrix y = y_of(run, 0, stub.first, 2);
        // Both ports at one voltage drive half the shunt branch each.
        const double c = 2 * (y[0][0] + y[0][1]).imag() / w, plate = eps0 * stub.area / kAluH;
        EXPECT_GT(c, plate) << stub.first;
        EXPECT_LT(c, 2 * kAluEr * plate) << stub.first;
    }
    SRun high = run;
    high.points.erase(high.points.begin());
    for (size_t k = 0; k < high.points.size(); ++k) {
        // The radial stub's sections are lossless lines.
        for (int port : {1, 8})
            EXPECT_NEAR(std::abs(high.s(k, port, port)), 1.0, 1e-9) << "MRSTUB " << port << " at " << high.f(k);
    }
    expect_reciprocal_passive(high, 2, 2, false);
    expect_reciprocal_passive(high, 4, 2, false);
    expect_reciprocal_passive(high, 6, 2, false);
}

// The Lange coupler's near- and far-end waves are the sums and differences
// of its two transformed mode lines, and MACLIN's of equal widths those of
// its pair's even and odd lines, each between 50 ohm ends (a step of
// 0.2 ns ramp reflected back and forth); the curve delays the step by its
// arc's electrical length 62.83 mm sqrt(eeff)/c0; the mode-matched bend
// and the radial stub settle at their DC values.
TEST(CorvaMicrostripNetlists2, LangeWavesFollowItsModesAndTheCurveDelays)
{
    const TranPlot plot = run_tran("corva_ml2_tran.net");
    const int c2 = plot.column("c2");
    ASSERT_TRUE(c2 >= 0) << plot.output;
    const LangeModes m = lange_of(4, 0.1e-3, 0.1e-3);
    const ml_paper::Pair pair = ml_paper::coupled_statics(0.6 / 0.635, 0.3 / 0.635, kAluEr);
    const LangeModes equal{{pair.ze, pair.eps_e}, {pair.zo, pair.eps_o}};
    const double R = 50, L = 0.1;
    const auto ramp = [](double t) { return std::clamp(t / 0.2e-9, 0.0, 1.0); };
    const auto wave = [&](const Mode &mode, double t, bool far) {
        const double tau = L * std::sqrt(mode.eps) / 299792458.0, gamma = (R - mode.z) / (R + mode.z);
        const double a0 = 0.5 * mode.z / (R + mode.z);
        double v = far ? 0.0 : a0 * ramp(t);
        for (int k = far ? 0 : 1; k < 40; ++k) {
            const double delay = far ? (2 * k + 1) * tau : 2 * k * tau;
            v += (1 + gamma) * std::pow(gamma, far ? 2 * k : 2 * k - 1) * a0 * ramp(t - delay);
        }
        return v;
    };
    const struct {
        const LangeModes &modes;
        const char *near1, *near2, *far3, *far4;
    } sections[] = {{m, "n1", "n2", "f3", "f4"}, {equal, "a1", "a2", "a3", "a4"}};
    for (const auto &section : sections) {
        const int c1 = plot.column(section.near1), c2 = plot.column(section.near2);
        const int c3 = plot.column(section.far3), c4 = plot.column(section.far4);
        ASSERT_TRUE(c1 >= 0 && c2 >= 0 && c3 >= 0 && c4 >= 0) << plot.output;
        const Mode &e = section.modes.even, &o = section.modes.odd;
        for (double t : {0.3e-9, 0.7e-9, 1.0e-9, 1.3e-9, 2.0e-9, 3.0e-9, 5.5e-9}) {
            EXPECT_NEAR(tran_value_at(plot, c1, t), wave(e, t, false) + wave(o, t, false), 0.01) << section.near1 << t;
            EXPECT_NEAR(tran_value_at(plot, c2, t), wave(e, t, false) - wave(o, t, false), 0.01) << section.near2 << t;
            EXPECT_NEAR(tran_value_at(plot, c4, t), wave(e, t, true) + wave(o, t, true), 0.01) << section.far4 << t;
            EXPECT_NEAR(tran_value_at(plot, c3, t), wave(e, t, true) - wave(o, t, true), 0.01) << section.far3 << t;
        }
    }
    // MACLIN3's driven strip settles as the through link into 50 ohm, the
    // others at rest.
    for (const char *node : {"t1", "t6"})
        EXPECT_NEAR(tran_value_at(plot, plot.column(node), 5.9e-9), 0.5, 0.02) << node;
    for (const char *node : {"t2", "t3", "t4", "t5"})
        EXPECT_NEAR(tran_value_at(plot, plot.column(node), 5.9e-9), 0.0, 0.02) << node;
    const ml_paper::Static st = ml_paper::statics(0.6e-3 / kAluH, 0, kAluEr);
    const double delay = 20e-3 * kPi * std::sqrt(st.eeff) / ml_paper::kC0;
    EXPECT_NEAR(tran_value_at(plot, c2, 0.9 * delay), 0.0, 0.01);
    EXPECT_NEAR(tran_value_at(plot, c2, delay + 0.1e-9), 0.25, 0.02);
    EXPECT_NEAR(tran_value_at(plot, c2, delay + 0.5e-9), 0.5, 0.02);
    const int m2 = plot.column("m2"), s1 = plot.column("s1");
    ASSERT_TRUE(m2 >= 0 && s1 >= 0) << plot.output;
    EXPECT_NEAR(tran_value_at(plot, m2, 5.5e-9), 0.5, 0.02);
    EXPECT_NEAR(tran_value_at(plot, s1, 5.5e-9), 1.0, 0.02);
}

// Each coupler, curve and stub kind's help listing and refusals.
// Out-of-range values, the stub pair on a substrate of Er = 1 (its
// resonator's plasma frequency divides by Er - 1), a radial stub of more
// than a million sections at the frequency and a missing substrate end the
// run naming the instance.
const std::string kAluSubstrate = "model alu MSUB Er=9.8 H=0.635e-3\n";
const std::vector<KindChecks> kCouplerKinds = {
    {"MLANG",
     {"MLANG [:Name] n1 n2 n3 n4 ;", "Microstrip Lange Coupler", "Conductor Spacing"},
     {{kAluSubstrate + "MLANG:L7 1 2 0 0 Subst=\"alu\" W=0 S=0.1e-3 L=1e-3\n",
       "UserValue(0.000000) <= MinLegalValue(0.000000) for W in L7"}}},
    {"MLANG6", {"MLANG6 [:Name] n1 n2 n3 n4 ;", "(6-Fingered)", "Conductor Length"}, {}},
    {"MLANG8",
     {"MLANG8 [:Name] n1 n2 n3 n4 ;", "(8-Fingered)", "Conductor Width"},
     {{"R:r1 1 2 R=5\nMLANG8:L8 1 2 0 0 Subst=\"r1\" W=0.1e-3 S=0.1e-3 L=1e-3\n", "L8"}}},
    {"MACLIN",
     {"MACLIN [:Name] n1 n2 n3 n4 ;", "Width of Conductor 2", "Conductor Spacing"},
     {{kAluSubstrate + "MACLIN:A7 1 2 0 0 Subst=\"alu\" W1=0.1e-3 W2=0.1e-3 S=0 L=1e-3\n",
       "UserValue(0.000000) <= MinLegalValue(0.000000) for S in A7"}}},
    {"MCURVE",
     {"MCURVE [:Name] n1 n2 ;", "Angle subtended by the bend", "Radius (measured to strip centerline)"},
     {{kAluSubstrate + "MCURVE:R7 1 2 Subst=\"alu\" W=0.1e-3 Angle=90 Radius=0\n",
       "UserValue(0.000000) <= MinLegalValue(0.000000) for Radius in R7"}}},
    {"MCURVE2",
     {"MCURVE2 [:Name] n1 n2 ;", "(preferred to MCURVE)", "Number of Nodes"},
     {{kAluSubstrate + "MCURVE2:R8 1 2 Subst=\"alu\" W=0.6e-3 Angle=90 Radius=2e-3 Nmode=-1\n",
       "In component `R8': Nmode = -1"},
      {kAluSubstrate + "MCURVE2:R9 1 2 Subst=\"alu\" W=0.6e-3 Angle=360 Radius=2e-3 Nmode=2\n", "for Angle in R9"}}},
    {"MACLIN3", {"MACLIN3 [:Name] n1 n2 n3 n4 n5 n6 ;", "Spacing between Conductors 2 and 3"}, {}},
    {"MRSTUB",
     {"MRSTUB [:Name] n1 ;", "Microstrip Radial Stub", "Angle subtended by stub"},
     {{kAluSubstrate + "MRSTUB:S7 1 Subst=\"alu\" Wi=0.6e-3 L=3e-3 Angle=9.99\n", "for Angle in S7"},
      {"model thick MSUB Er=9.8 H=1\nMRSTUB:S11 1 Subst=\"thick\" Wi=0.6 L=50 Angle=60\n"
       "Port:p3 1 0 Num=3 Z=50\nS_Param:sp2 Freq=1e12\n",
       "In component `S11': the stub is"}}},
    {"MSOP",
     {"MSOP [:Name] n1 n2 ", "Combined Length of Stubs", "Width of Output Line"},
     {{kAluSubstrate + "MSOP:S8 1 2 Subst=\"alu\" W1=0.6e-3 D1=0 W2=0.6e-3 D2=0 Ws=1e-3 Ls=0.59e-3\n",
       "for Ls in S8"},
      {"model air MSUB Er=1 H=0.635e-3\nMSOP:S10 1 2 Subst=\"air\" W1=0.6e-3 D1=0 W2=0.6e-3 D2=0 Ws=1e-3 "
       "Ls=6e-3\n",
       "In component `S10': the stub pair's resonator needs a substrate with Er above 1."}}},
    {"MBSTUB",
     {"MBSTUB [:Name] n1 n2 ", "Microstrip Butterfly Stub", "Insertion depth of Circular Sector"},
     {{kAluSubstrate + "MBSTUB:S9 1 2 Subst=\"alu\" W=0.6e-3 Ro=3e-3 Angle=90 D=0.2e-3\n", "for Angle in S9"}}},
};

TEST(CorvaMicrostripNetlists2, HelpListsTheCouplersAndTheCurve)
{
    expect_help_listings(kCouplerKinds);
}

TEST(CorvaMicrostripNetlists2, RefusalsNameTheInstance)
{
    expect_refusals(kCouplerKinds);
}

} // namespace
