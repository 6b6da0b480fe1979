// The printed-circuit board solver against closed forms: the grid's
// capacitance of a wide strip between two planes grows by the parallel-plate
// law eps ΔW (1/h1 + 1/h2) when the strip widens; a thin strip centred
// between plates B apart approaches Cohn's conformal map
// C = 4 eps0 K(k)/K(k'), k = tanh(pi W / 2B), as the grid is refined; the
// strip admittance matrix is symmetric with the signs of a Maxwell
// capacitance matrix; the grid is sized as the library sizes it (halves
// round down, about 1500 cells across the larger extent, at least one cell
// per critical dimension) and refused when it would be too large to solve;
// and the coupled-line 2n-port of two symmetric strips, lossy or not, is the
// superposition of its even and odd lines.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "../distributed/stripline_closed_forms.h"
#include "devices/corva/pcboard/pc_lib.h"

namespace {

using corva::PcGrid;
using corva::PcPerLength;
using corva::PcStack;
using corva::PcStrip;
using Cx = std::complex<double>;

constexpr double kEps0 = 8.854185331e-12, kOmega0 = 2 * 3.141592653589793 * 1e9, kMm = 1e-3;
constexpr double kC = 2.997925e8, kMu0 = 1.256637062e-6;

PcStack stack(std::vector<double> h, double er, double hu, double hl, double wall)
{
    PcStack s;
    s.metal_layers = static_cast<int>(h.size()) + 1;
    s.h = std::move(h);
    s.er = er;
    s.hu = hu;
    s.hl = hl;
    s.wall = wall;
    return s;
}

// Per-length capacitance (F/m) of entry (i, j) of a solution.
double cap(const PcPerLength &p, int i, int j, bool vacuum = false)
{
    return (vacuum ? p.ya : p.yd)[static_cast<size_t>(i * p.n + j)].imag() / kOmega0;
}

PcPerLength solved(const PcStack &s, const std::vector<PcStrip> &strips, bool coupled = false, PcGrid *grid = nullptr)
{
    PcPerLength p{};
    EXPECT_EQ(corva::pc_solve("X1", s, strips, coupled, &p, grid), 1);
    return p;
}

TEST(PcBoardSolver, WideStripFollowsTheParallelPlateLaw)
{
    // Two 1 mm layers of Er 4 between planes; a centred strip 10 and 20 mm wide.
    const PcStack s = stack({1 * kMm, 1 * kMm}, 4.0, 0, 0, 60 * kMm);
    PcGrid grid;
    const PcPerLength narrow = solved(s, {{10 * kMm, 25 * kMm, 2}}, false, &grid);
    const PcPerLength wide = solved(s, {{20 * kMm, 20 * kMm, 2}});
    EXPECT_EQ(grid.cells, 10);
    EXPECT_EQ(grid.columns, 600);
    const double expected = kEps0 * 4.0 * 10 * kMm * (1 / (1 * kMm) + 1 / (1 * kMm));
    EXPECT_NEAR((cap(wide, 0, 0) - cap(narrow, 0, 0)) / expected, 1.0, 1e-6);
    // One dielectric throughout: the stack's matrix is Er times the vacuum's,
    // and without Sigma it has no conductance.
    EXPECT_NEAR(cap(wide, 0, 0) / cap(wide, 0, 0, true), 4.0, 1e-9);
    EXPECT_EQ(wide.yd[0].real(), 0.0);
}

TEST(PcBoardSolver, ThinStripConvergesToTheConformalMap)
{
    // A 1 mm strip centred between plates 2 mm apart, in air, on grids of
    // 0.1, 0.05 and 0.025 mm (thinner layers of the same air refine the grid).
    const double B = 2 * kMm, W = 1 * kMm, wall = 20 * kMm, S = (wall - W) / 2;
    const double exact = 4 * kEps0 * cohn::ratio(std::tanh(cohn::kPi * W / (2 * B)));
    struct Case {
        PcStack stack;
        int layer;
    };
    const double q = 0.25 * kMm;
    const Case cases[] = {{stack({1 * kMm, 1 * kMm}, 1.0, 0, 0, wall), 2},
                          {stack({0.5 * kMm, 0.5 * kMm, 0.5 * kMm, 0.5 * kMm}, 1.0, 0, 0, wall), 3},
                          {stack({q, q, q, q, q, q}, 1.0, q, q, wall), 4}};
    double last_error = 1.0, last = 0.0, extrapolated = 0.0;
    for (const Case &c : cases) {
        PcGrid grid;
        const PcPerLength p = solved(c.stack, {{W, S, c.layer}}, false, &grid);
        const double error = std::fabs(cap(p, 0, 0) / exact - 1.0);
        SCOPED_TRACE(grid.crit);
        EXPECT_LT(error, last_error * 0.75) << cap(p, 0, 0) << " vs " << exact;
        last_error = error;
        // The edge of a strip of no thickness makes the error first order in
        // the cell: halving the cell, 2 C(h/2) - C(h) removes it.
        extrapolated = 2.0 * cap(p, 0, 0) - last;
        last = cap(p, 0, 0);
    }
    EXPECT_LT(last_error, 0.012);
    EXPECT_NEAR(extrapolated / exact, 1.0, 1e-3);
}

TEST(PcBoardSolver, MutualAdmittancesAreSymmetric)
{
    // Two strips of different widths on different interfaces under an air layer.
    PcStack s = stack({0.5 * kMm, 0.5 * kMm, 0.5 * kMm}, 4.5, 1 * kMm, 0, 10 * kMm);
    s.sigma = 1e-3;
    const PcPerLength p = solved(s, {{1.2 * kMm, 3.8 * kMm, 3}, {0.6 * kMm, 3 * kMm, 2}}, true);
    // Solver order: the strip on the upper interface first.
    EXPECT_EQ(p.order[0], 1);
    EXPECT_EQ(p.order[1], 0);
    for (const auto *m : {&p.yd, &p.ya})
        EXPECT_LE(std::abs((*m)[1] - (*m)[2]), 1e-9 * std::abs((*m)[1]));
    EXPECT_GT(cap(p, 0, 0), 0);
    EXPECT_LT(cap(p, 0, 1), 0);
    EXPECT_GT(cap(p, 0, 0) + cap(p, 0, 1), 0);
    EXPECT_GT(cap(p, 1, 1) + cap(p, 1, 0), 0);
    // Sigma gives the dielectric pass a conductance; the vacuum pass has none.
    EXPECT_GT(p.yd[0].real(), 0);
    EXPECT_EQ(p.ya[0].real(), 0);
}

TEST(PcBoardSolver, GridIsSizedAndRefused)
{
    EXPECT_EQ(corva::pc_round(2.5), 2);
    EXPECT_EQ(corva::pc_round(2.51), 3);
    EXPECT_EQ(corva::pc_round(3.0), 3);
    // A 1 mm strip in a 300 mm box, crit 0.1 mm: g = 100 cells per mm, 30000
    // columns estimated, cells = round(0.5) = 0, raised to 1.
    PcGrid grid;
    solved(stack({0.1 * kMm, 0.1 * kMm}, 4, 0, 0, 300 * kMm), {{1 * kMm, 149.5 * kMm, 2}}, false, &grid);
    EXPECT_EQ(grid.cells, 1);
    EXPECT_EQ(grid.columns, 3000);
    // An open top counts as a layer with no rows.
    solved(stack({1 * kMm}, 4, 2e6, 0, 20 * kMm), {{1 * kMm, 9.5 * kMm, 1}}, false, &grid);
    ASSERT_EQ(grid.rows.size(), 2u);
    EXPECT_EQ(grid.rows[0], -1);
    EXPECT_EQ(grid.rows[1], 10);
    // Too many columns, or too many strip nodes, are refused before solving.
    PcPerLength p{};
    EXPECT_EQ(corva::pc_solve("X2", stack({0.1 * kMm, 0.1 * kMm}, 4, 0, 0, 1000 * kMm), {{1 * kMm, 499 * kMm, 2}},
                              false, &p, &grid),
              0);
    EXPECT_EQ(grid.columns, -1);
    EXPECT_EQ(corva::pc_solve("X3", stack({0.1 * kMm, 0.1 * kMm, 0.1 * kMm}, 4, 0, 0, 30 * kMm),
                              {{29 * kMm, 0.5 * kMm, 2}, {29 * kMm, 0.5 * kMm, 3}}, false, &p, &grid),
              0);
    EXPECT_EQ(grid.nodes, -1);
}

TEST(PcBoardSolver, RefusesStripsOnPlanesAndOverlaps)
{
    PcPerLength p{};
    const PcStack s = stack({1 * kMm, 1 * kMm}, 4, 0, 0, 20 * kMm);
    // Hu = 0: CLayer 1 lies on the cover, CLayer 3 on the bottom plane.
    EXPECT_EQ(corva::pc_solve("X1", s, {{1 * kMm, 5 * kMm, 1}}, false, &p), 0);
    EXPECT_EQ(corva::pc_solve("X1", s, {{1 * kMm, 5 * kMm, 3}}, false, &p), 0);
    // Two strips touching on one layer: no clearance.
    EXPECT_EQ(corva::pc_solve("X1", s, {{1 * kMm, 5 * kMm, 2}, {1 * kMm, 6 * kMm, 2}}, false, &p), 0);
    // A strip through the right wall.
    EXPECT_EQ(corva::pc_solve("X1", s, {{1 * kMm, 19.5 * kMm, 2}}, false, &p), 0);
}

// The two-port of a uniform line of series impedance z and shunt admittance
// y per metre: y11 = coth(gl)/Zc, y12 = -csch(gl)/Zc.
struct TwoPort {
    Cx y11, y12;
};
TwoPort line(Cx z, Cx y, double length)
{
    const Cx gamma = std::sqrt(z * y), zc = gamma / y, gl = gamma * length;
    return {std::cosh(gl) / (zc * std::sinh(gl)), -1.0 / (zc * std::sinh(gl))};
}

TEST(PcCoupledLines, SymmetricPairIsItsEvenAndOddLines)
{
    PcStack s = stack({0.5 * kMm, 0.5 * kMm}, 4.0, 1 * kMm, 0, 12 * kMm);
    s.sigma = 2e-3;
    const PcPerLength p = solved(s, {{1 * kMm, 4.5 * kMm, 2}, {1 * kMm, 6.5 * kMm, 2}}, true);
    const double f = 3e9, w = 2 * cohn::kPi * f, length = 20 * kMm;
    for (double R : {0.0, 40.0}) {
        SCOPED_TRACE(R);
        std::vector<Cx> y;
        ASSERT_EQ(corva::pc_line_matrix("X1", p, {R, R}, length, w, &y), 1);
        // Even and odd modes: C = C11 +- C12 (dielectric, and vacuum for
        // L = mu0 eps0 / C0 = 1 / (c0^2 C0)), each a line of z = R + j w L,
        // y = G + j w C.
        TwoPort mode[2];
        for (int m = 0; m < 2; ++m) {
            const double sign = m == 0 ? 1.0 : -1.0;
            const double C = cap(p, 0, 0) + sign * cap(p, 0, 1), C0 = cap(p, 0, 0, true) + sign * cap(p, 0, 1, true);
            const double G = p.yd[0].real() + sign * p.yd[1].real();
            const Cx z(R, w / (kC * kC * C0)), ym(G, w * C);
            mode[m] = line(z, ym, length);
        }
        // Ports: near ends 0, 1, far ends 2, 3.
        const auto Y = [&](int i, int j) { return y[static_cast<size_t>(i * 4 + j)]; };
        const auto near = [](Cx a, Cx b) { return std::abs(a - b) <= 1e-7 * (std::abs(a) + std::abs(b)); };
        EXPECT_PRED2(near, Y(0, 0), (mode[0].y11 + mode[1].y11) / 2.0);
        EXPECT_PRED2(near, Y(0, 1), (mode[0].y11 - mode[1].y11) / 2.0);
        EXPECT_PRED2(near, Y(0, 2), (mode[0].y12 + mode[1].y12) / 2.0);
        EXPECT_PRED2(near, Y(0, 3), (mode[0].y12 - mode[1].y12) / 2.0);
        EXPECT_PRED2(near, Y(1, 1), Y(0, 0));
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_PRED2(near, Y(i, j), Y(j, i));
    }
}

TEST(PcCoupledLines, DirectCurrentFormIsTheStripResistance)
{
    PcPerLength p{};
    p.n = 1;
    for (double w : {0.0, 1.0}) {
        std::vector<Cx> y;
        ASSERT_EQ(corva::pc_line_matrix("X1", p, {0.5}, 1.0, w, &y), 1);
        EXPECT_EQ(y[0], Cx(2.0));
        EXPECT_EQ(y[1], Cx(-2.0));
        ASSERT_EQ(corva::pc_line_matrix("X1", p, {0.0}, 1.0, w, &y), 1);
        EXPECT_EQ(y[0], Cx(1e6));
        EXPECT_EQ(y[1], Cx(-1e6));
    }
    // The strip's resistance: rho / (W T) at DC, Rs / W when thick.
    const double rho = 1.724e-8, W = 1e-3;
    EXPECT_DOUBLE_EQ(corva::pc_strip_resistance(W, 35e-6, rho, 0.0), rho / (W * 35e-6));
    const double w = 2 * cohn::kPi * 10e9, Rs = std::sqrt(rho * w * kMu0 / 2);
    EXPECT_NEAR(corva::pc_strip_resistance(W, 1e-3, rho, w) / (Rs / W), 1.0, 1e-2);
    EXPECT_NEAR(corva::pc_strip_resistance(W, 1e-9, rho, w) / (rho / (W * 1e-9)), 1.0, 1e-3);
}

} // namespace
