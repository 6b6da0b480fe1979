// The board entry of the cross-section solver against closed forms: a
// microstrip on the top layer (Hammerstad-Jensen), a stripline between two
// planes and a coupled pair there (Cohn), the cut at the enclosing planes,
// the symmetry of two equal strips, the refusals of the stack, and the
// 2n-port conversion in admittance and scattering form.
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xsec/xsec.h"
#include "line_closed_forms.h"
#include "lossless_line.h"

namespace {

using line_closed_forms::kEta0;
using xsec::Cvalue;

double impedance(double c, double c0) { return kEta0 / std::sqrt(c * c0); }

// A board of the given metal types (from the top) with one dielectric of
// er and h between each pair of metal layers, zero-thickness copper.
xsec::BoardStack board_of(std::vector<int> type, double er, double h, std::vector<double> widths,
                          std::vector<double> gaps, std::vector<int> layers)
{
    xsec::BoardStack b;
    const size_t L = type.size();
    b.type = type;
    b.thickness.assign(L, 0.0);
    b.conductivity.assign(L, 5.8e7);
    b.er.assign(L - 1, er);
    b.tan_delta.assign(L - 1, 0.0);
    b.h.assign(L - 1, h);
    b.mur.assign(L - 1, 1.0);
    b.width = widths;
    b.spacing = gaps;
    b.layer = layers;
    return b;
}

TEST(XsecBoard, TopLayerStripIsTheMicrostrip)
{
    struct Case {
        double u, er;
    } cases[] = {{1.0, 4.5}, {0.4, 9.6}, {2.5, 2.2}};
    const double h = 0.8e-3;
    for (const Case &c : cases) {
        xsec::LineParameters lines;
        xsec::SolverReport report;
        ASSERT_EQ(xsec::XSV2_FOR_PCB(board_of({2, 1}, c.er, h, {c.u * h}, {0.0}, {1}), &lines, &report), 0)
            << report.error;
        ASSERT_EQ(lines.n, 1);
        double z0, eeff;
        line_closed_forms::hammerstad_jensen(c.u, c.er, &z0, &eeff);
        EXPECT_NEAR(impedance(lines.C[0], lines.C0[0]) / z0, 1.0, 0.01) << c.u << " " << c.er;
        EXPECT_NEAR(lines.C[0] / lines.C0[0] / eeff, 1.0, 0.01) << c.u << " " << c.er;
        EXPECT_EQ(lines.G[0], 0.0);
        // Zero-thickness copper has no area: no d.c. resistance, and no skin frequency.
        EXPECT_EQ(lines.R[1], 0.0);
        EXPECT_EQ(lines.Fs[0], 0.0);
    }
}

TEST(XsecBoard, PlanesShieldWhatLiesBeyondThem)
{
    // The same microstrip on a four-layer board (planes on layers 2 and 3,
    // another dielectric and a signal layer below): the plane under the
    // strip ends its field, so the lines are those of the two-layer board.
    const double h = 0.5e-3, w = 0.9e-3;
    xsec::LineParameters two, four;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_FOR_PCB(board_of({2, 1}, 4.2, h, {w}, {0.0}, {1}), &two, &report), 0) << report.error;
    xsec::BoardStack b = board_of({2, 1, 1, 2}, 4.2, h, {w}, {0.0}, {1});
    b.er = {4.2, 3.0, 6.0};
    b.h = {h, 0.2e-3, 1.1e-3};
    ASSERT_EQ(xsec::XSV2_FOR_PCB(b, &four, &report), 0) << report.error;
    EXPECT_NEAR(four.C[0] / two.C[0], 1.0, 1e-9);
    EXPECT_NEAR(four.C0[0] / two.C0[0], 1.0, 1e-9);
}

TEST(XsecBoard, StriplineAndCoupledStriplineAgainstCohn)
{
    // Planes on layers 1 and 3, the strips on layer 2 half-way between them.
    const double b = 1.6e-3, er = 3.6;
    for (double w : {0.4e-3, 1.5e-3}) {
        xsec::LineParameters lines;
        xsec::SolverReport report;
        ASSERT_EQ(xsec::XSV2_FOR_PCB(board_of({1, 2, 1}, er, b / 2, {w}, {0.0}, {2}), &lines, &report), 0)
            << report.error;
        EXPECT_NEAR(impedance(lines.C[0], lines.C0[0]) / line_closed_forms::cohn_single(w, b, er), 1.0, 0.01) << w;
        EXPECT_NEAR(lines.C[0] / lines.C0[0], er, 1e-3 * er);
    }
    const double w = 0.6e-3, s = 0.3e-3;
    xsec::LineParameters lines;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_FOR_PCB(board_of({1, 2, 1}, er, b / 2, {w, w}, {s, 0.0}, {2, 2}), &lines, &report), 0)
        << report.error;
    ASSERT_EQ(lines.n, 2);
    // Two equal strips: equal diagonals, one negative coupling both ways.
    EXPECT_NEAR(lines.C[0] / lines.C[3], 1.0, 1e-9);
    EXPECT_NEAR(lines.C0[0] / lines.C0[3], 1.0, 1e-9);
    EXPECT_LT(lines.C[1], 0.0);
    EXPECT_DOUBLE_EQ(lines.C[1], lines.C[2]);
    double z_even, z_odd;
    line_closed_forms::cohn_coupled(w, s, b, er, &z_even, &z_odd);
    EXPECT_NEAR(impedance(lines.C[0] + lines.C[1], lines.C0[0] + lines.C0[1]) / z_even, 1.0, 0.01);
    EXPECT_NEAR(impedance(lines.C[0] - lines.C[1], lines.C0[0] - lines.C0[1]) / z_odd, 1.0, 0.01);
}

TEST(XsecBoard, ThickCopperHasItsResistanceAndSkinFrequency)
{
    // 35 um copper, 200 um wide, on the top layer: Rdc = 1/(sigma W T);
    // the skin depth equals T at 1/(pi mu0 sigma T^2) = 3.56 MHz.
    xsec::BoardStack b = board_of({2, 1}, 4.5, 0.3e-3, {200e-6}, {0.0}, {1});
    b.thickness = {35e-6, 35e-6};
    xsec::LineParameters lines;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_FOR_PCB(b, &lines, &report), 0) << report.error;
    EXPECT_NEAR(lines.R[1], 1.0 / (5.8e7 * 200e-6 * 35e-6), 1e-9);
    EXPECT_GT(lines.R[0], 0.0);
    EXPECT_NEAR(lines.Fs[0], 1.0 / (M_PI * 1.256637062e-6 * 5.8e7 * 35e-6 * 35e-6), 1.0);
    // The same copper hanging from a buried layer into the dielectric below
    // is a stripline again: more capacitance than on the open top layer.
    xsec::BoardStack buried = board_of({1, 2, 1}, 4.5, 0.3e-3, {200e-6}, {0.0}, {2});
    buried.thickness = {35e-6, -35e-6, 35e-6};
    xsec::LineParameters inner;
    ASSERT_EQ(xsec::XSV2_FOR_PCB(buried, &inner, &report), 0) << report.error;
    EXPECT_GT(inner.C[0], lines.C[0]);
    EXPECT_NEAR(inner.C[0] / inner.C0[0], 4.5, 4.5e-3);
}

TEST(XsecBoard, RefusalsOfTheStack)
{
    struct Case {
        const char *what;
        xsec::BoardStack board;
        std::string message;
    };
    std::vector<Case> cases;
    xsec::BoardStack b = board_of({2, 1}, 4.5, 0.5e-3, {1e-3}, {0.0}, {1});
    b.tan_delta = {5.0};
    cases.push_back({"loss tangent", b, "Loss tangent of 5 is greater than dielectric constant of 4.5 "});
    b = board_of({2, 1}, 4.5, 0.5e-3, {1e-3}, {0.0}, {1});
    b.thickness = {0.6e-3, 0.0};
    cases.push_back({"thick metal", b, "Line thickness of 0.0006 m is greater than dielectric thickness of 0.0005 m"});
    b = board_of({1, 2, 1}, 4.5, 0.5e-3, {1e-3}, {0.0}, {2});
    b.thickness = {0.0, -0.7e-3, 0.0};
    cases.push_back({"hanging metal", b, "Line thickness of -0.0007 m is greater than dielectric thickness of 0.0005 m"});
    cases.push_back({"tiny W", board_of({2, 1}, 4.5, 0.5e-3, {5e-8}, {0.0}, {1}),
                     "Numerical error due to a tiny W of 0.05 um."});
    cases.push_back({"bottom type", board_of({2, 3}, 4.5, 0.5e-3, {1e-3}, {0.0}, {1}),
                     "Metal layer 2 of the board has type 3; it must be 0 (blank), 1 (plane) or 2 (signal)."});
    cases.push_back({"on a plane", board_of({2, 1}, 4.5, 0.5e-3, {1e-3}, {0.0}, {2}),
                     "Signal line(s) on layer 2 coincide with the pwr/gnd plane"});
    cases.push_back({"outside", board_of({2, 1}, 4.5, 0.5e-3, {1e-3}, {0.0}, {3}),
                     "Strip 1 lies on layer 3; the board has 2 metal layers."});
    b = board_of({2, 1}, 4.5, 0.5e-3, {1e-3}, {0.0}, {1});
    b.h = {0.0};
    cases.push_back({"no height", b, "Dielectric 1 of the board needs Er >= 1, H > 0, Mur > 0 and TanD >= 0."});
    cases.push_back({"huge", board_of({2, 1}, 4.5, 1e-5, {1.0}, {0.0}, {1}),
                     "The strips need more than 6000 charge elements; the solver takes at most 6000."});
    for (const Case &c : cases) {
        xsec::LineParameters lines;
        xsec::SolverReport report;
        EXPECT_NE(xsec::XSV2_FOR_PCB(c.board, &lines, &report), 0) << c.what;
        EXPECT_EQ(report.error, c.message) << c.what;
    }
}

TEST(XsecBoard, ScatteringFormOfTheSection)
{
    // One lossless line of C0/eps0 = 2, C/eps0 = 8: Yc = 4/eta0 and
    // beta = 2 omega/3e8 in the solver's constants; S referred to 50 ohm is
    // S11 = j (z - 1/z) sin(theta) / (2 cos(theta) + j (z + 1/z) sin(theta)),
    // S21 = 2 / (2 cos(theta) + j (z + 1/z) sin(theta)) with z = Z0/50.
    xsec::LineParameters lines = one_lossless_line();
    const double f = 2e9, length = 0.013;
    std::vector<Cvalue> s, y;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_RLGCtoY_for_PCB(lines, length, f, true, &s, &report), 0);
    ASSERT_EQ(s.size(), 6u);
    const double z = 376.7303664 / 4.0 / 50.0, theta = 2.0 * 2.0 * M_PI * f / 3e8 * length;
    const Cvalue j(0.0, 1.0), d = 2.0 * std::cos(theta) + j * (z + 1.0 / z) * std::sin(theta);
    EXPECT_NEAR(std::abs(s[0] - j * (z - 1.0 / z) * std::sin(theta) / d), 0.0, 1e-9);
    EXPECT_NEAR(std::abs(s[1] - 2.0 / d), 0.0, 1e-9);
    EXPECT_EQ(s[4], Cvalue(50.0, 0.0));
    EXPECT_EQ(s[5], Cvalue(50.0, 0.0));
    // The admittance form holds the same section as XSV2_RLGCtoY.
    ASSERT_EQ(xsec::XSV2_RLGCtoY_for_PCB(lines, length, f, false, &y, &report), 0);
    ASSERT_EQ(y.size(), 4u);
    Cvalue rows[40];
    ASSERT_EQ(xsec::XSV2_RLGCtoY(lines, length, f, rows, &report), 0);
    EXPECT_EQ(y[0], rows[0]);
    EXPECT_EQ(y[1], rows[1]);
    EXPECT_EQ(y[3], rows[11]);
    // Two lines: 16 scattering entries, then four references of 50 ohm.
    xsec::LineParameters pair;
    pair.n = 2;
    pair.C0 = {2.0, -0.3, -0.3, 2.0};
    pair.C = {8.0, -1.0, -1.0, 8.0};
    pair.G.assign(4, 0.0);
    pair.R.assign(8, 0.0);
    pair.Fs.assign(2, 0.0);
    ASSERT_EQ(xsec::XSV2_RLGCtoY_for_PCB(pair, length, f, true, &s, &report), 0);
    ASSERT_EQ(s.size(), 20u);
    for (int k = 16; k < 20; ++k)
        EXPECT_EQ(s[(size_t)k], Cvalue(50.0, 0.0));
    // Lossless and reciprocal: S symmetric and unitary.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(std::abs(s[(size_t)(4 * r + c)] - s[(size_t)(4 * c + r)]), 0.0, 1e-12);
            Cvalue dot = 0.0;
            for (int k = 0; k < 4; ++k)
                dot += s[(size_t)(4 * k + r)] * std::conj(s[(size_t)(4 * k + c)]);
            EXPECT_NEAR(std::abs(dot - (r == c ? 1.0 : 0.0)), 0.0, 1e-9);
        }
}

TEST(XsecBoard, CrossingOfTwoConductors)
{
    // Without C12 conductor A is a shunt capacitor between its two ports:
    // S21 = 2 / (2 + 50 j w C), S11 = -50 j w C / (2 + 50 j w C); nothing
    // reaches conductor B, itself a shunt C2.
    const double w = 2 * M_PI * 3e9, C1 = 2e-3, C2 = 5e-3, eps0 = 8.854e-12;
    Cvalue s[16];
    ASSERT_EQ(xsec::CrossOverSpar(w, C1, C2, 0.0, 50.0, s), 0);
    const Cvalue j(0.0, 1.0), ya = j * w * C1 * eps0 * 50.0, yb = j * w * C2 * eps0 * 50.0;
    EXPECT_NEAR(std::abs(s[1] - 2.0 / (2.0 + ya)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(s[0] + ya / (2.0 + ya)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(s[11] - 2.0 / (2.0 + yb)), 0.0, 1e-12);
    EXPECT_NEAR(std::abs(s[2]), 0.0, 1e-12);
    // A coupling capacitance couples them, the same both ways.
    ASSERT_EQ(xsec::CrossOverSpar(w, C1, C2, 1e-3, 50.0, s), 0);
    EXPECT_GT(std::abs(s[2]), 1e-4);
    EXPECT_NEAR(std::abs(s[2] - s[8]), 0.0, 1e-15);
}

}  // namespace

namespace {

// Wheeler's impedance of a centred stripline of width w and thickness t
// between planes b apart, in air (quoted to 0.5 % for w / (b - t) < 10).
double wheeler_stripline(double w, double b, double t)
{
    const double x = t / b, m = 2.0 / (1.0 + (2.0 / 3.0) * x / (1.0 - x));
    const double dw = x / (M_PI * (1.0 - x)) *
                      (1.0 - 0.5 * std::log(std::pow(x / (2.0 - x), 2) + std::pow(0.0796 * x / (w / b + 1.1 * x), m)));
    const double u = w / (b - t) + dw, a = 8.0 / (M_PI * u);
    return kEta0 / (4.0 * M_PI) * std::log(1.0 + 4.0 / (M_PI * u) * (a + std::sqrt(a * a + 6.27)));
}

TEST(XsecBoard, APlaneBetweenStripsCountsItsLossForBoth)
{
    // Two centred striplines in air stacked over one another, sharing the
    // middle plane: metal layers plane, strip, plane, strip, plane; each
    // strip (35 um copper rising from its layer) between two planes.
    const double w = 0.8e-3, H = 0.2e-3, t = 35e-6, sigma = 5.8e7;
    xsec::BoardStack stacked = board_of({1, 2, 1, 2, 1}, 1.0, H, {w, w}, {0.0, 0.0}, {2, 4});
    stacked.h = {H + t, H, H + t, H};
    stacked.thickness.assign(5, t);
    xsec::BoardStack single = board_of({1, 2, 1}, 1.0, H, {w}, {0.0}, {2});
    single.h = {H + t, H};
    single.thickness.assign(3, t);
    xsec::LineParameters both, alone;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_FOR_PCB(stacked, &both, &report), 0) << report.error;
    ASSERT_EQ(xsec::XSV2_FOR_PCB(single, &alone, &report), 0) << report.error;
    // The incremental-inductance rule on Wheeler's impedance: every surface
    // (strip and both planes) receding by d changes L = Z0 / c by dL, and
    // Rhf = (Rs / mu0) dL / d with Rs at 1 GHz.
    const double mu0 = 4e-7 * M_PI, c = 2.99792458e8, d = 1e-8, b = 2.0 * H + t;
    const double rs = std::sqrt(M_PI * 1e9 * mu0 / sigma);
    const double dL = (wheeler_stripline(w - 2 * d, b + 2 * d, t - 2 * d) - wheeler_stripline(w + 2 * d, b - 2 * d, t + 2 * d)) / c;
    const double expected = rs / mu0 * dL / (2.0 * d);
    EXPECT_NEAR(alone.R[0], expected, 0.05 * expected);
    // Each strip of the stack loses what the single stripline loses (the
    // upper one within the 0.03 % its static solution differs by, which the
    // incremental rule magnifies to 1.1 %); a middle plane left ungrown
    // takes 16 % away.
    for (int line : {0, 1}) {
        EXPECT_NEAR(both.R[(size_t)line * 3], alone.R[0], 1.5e-2 * alone.R[0]) << line;
        EXPECT_NEAR(both.C0[(size_t)line * 3], alone.C0[0], 2e-3 * alone.C0[0]) << line;
    }
}

}  // namespace
