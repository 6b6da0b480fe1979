// The cross-section solver against closed forms: the layered-medium
// spectral function, pipes, single and coupled strips over ground and
// between ground planes, the resistance and the line matrices.
#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "xsec/medium.h"
#include "xsec/solver_context.h"
#include "xsec/xsec.h"
#include "line_closed_forms.h"
#include "lossless_line.h"

namespace {

using xsec::Cvalue;
using line_closed_forms::cohn_coupled;
using line_closed_forms::cohn_single;

using line_closed_forms::kEta0;

// One strip stack with zero-thickness strips.
xsec::StripStack stack_of(int layers, std::vector<double> er, std::vector<double> h, std::vector<double> widths,
                          std::vector<double> lefts, int position)
{
    xsec::StripStack s;
    s.layers = layers;
    for (int i = 0; i < layers; ++i) {
        s.er[i] = er[(size_t)i];
        s.h[i] = h[(size_t)i];
    }
    s.width = widths;
    s.left = lefts;
    s.thickness.assign(widths.size(), 0.0);
    s.position.assign(widths.size(), position);
    return s;
}

// Characteristic impedance from the solver's normalised capacitances:
// Z0 = 1 / (c sqrt(C C0)) = eta0 / sqrt(C/eps0 * C0/eps0).
double impedance(double c, double c0) { return kEta0 / std::sqrt(c * c0); }

using line_closed_forms::hammerstad_jensen;

TEST(XsecMedium, GroundedSlabAgainstItsClosedForm)
{
    // Ground, a slab of er 4 and thickness h, vacuum above: the static TM
    // function for source and field inside the slab (zs <= zf) is
    // 2 sinh(t zs) [er cosh(t (h - zf)) + sinh(t (h - zf))] / [er cosh(t h) + sinh(t h)].
    const double h = 1e-3, er = 4.0, zs = 0.3e-3, zf = 0.7e-3;
    xsec::LayeredMedium m;
    Cvalue eps[5] = {1e10, er, 1.0, 1.0, 1.0};
    double thickness[5] = {0.0, h, h, h, 0.0};
    m.load(eps, thickness, 2);
    EXPECT_EQ(m.layer_of(zs), 1);
    EXPECT_EQ(m.layer_of(h), 2);  // on the interface: the vacuum side
    m.irs = m.irf = 1;
    m.zsource = zs;
    m.zfield = zf;
    m.epsrs = m.epsrf = er;
    for (double t : {10.0, 800.0, 3000.0}) {
        Cvalue value = m.fPhi_dc(t);
        double expected = 2.0 * std::sinh(t * zs) * (er * std::cosh(t * (h - zf)) + std::sinh(t * (h - zf))) /
                          (er * std::cosh(t * h) + std::sinh(t * h));
        EXPECT_NEAR(value.real(), expected, 1e-12 * std::max(1.0, std::fabs(expected))) << t;
        EXPECT_NEAR(value.imag(), 0.0, 1e-12);
    }
    // The static TE function sees only the conducting lid: exp(-t d) - exp(-t (zs + zf)).
    Cvalue te = m.fA_dc(1000.0);
    EXPECT_NEAR(te.real(), std::exp(-1000.0 * (zf - zs)) - std::exp(-1000.0 * (zs + zf)), 1e-12);
    // A stack of vacuum only: the direct term alone.
    Cvalue vacuum[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
    m.load(vacuum, thickness, 2);
    EXPECT_NEAR(m.fPhi_dc(2000.0).real(), std::exp(-2000.0 * (zf - zs)), 1e-14);
    EXPECT_FALSE(m.failed);
    EXPECT_EQ(m.layer_of(0.0), 0);
    EXPECT_TRUE(m.failed);
}

TEST(XsecMedium, DynamicFunctionsOfAVacuumStack)
{
    // The dynamic path (reached only by a dispersion solve, which no element
    // runs): in vacuum the TE function on the path t (kz = -j k0 t) is the
    // direct wave exp(-k0 t d), and below |t| = 0.001 both functions are 0.
    const double zs = 0.2e-3, zf = 0.5e-3, k0 = 2.0 * M_PI * 10e9 / 299792458.0;
    xsec::LayeredMedium m;
    Cvalue eps[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
    double thickness[5] = {0.0, 1e-3, 1e-3, 1e-3, 0.0};
    m.load(eps, thickness, 2);
    m.k0 = k0;
    m.irs = m.irf = 1;
    m.zsource = zs;
    m.zfield = zf;
    m.epsrs = m.epsrf = 1.0;
    for (double t : {0.5, 3.0, 12.0})
        EXPECT_NEAR(std::abs(m.fA(t) - std::exp(-k0 * t * (zf - zs))), 0.0, 1e-12) << t;
    EXPECT_EQ(m.fA(0.0005), Cvalue(0.0, 0.0));
    EXPECT_EQ(m.fPhi(0.0005), Cvalue(0.0, 0.0));
    // With the direct wave known, nothing remains.
    m.known = {{1.0, Cvalue(-(zf - zs), 0.0)}};
    EXPECT_NEAR(std::abs(m.fA(3.0)), 0.0, 1e-12);
    EXPECT_FALSE(m.failed);
}

TEST(XsecGeometry, PipesAtChebyshevZerosWithEquivalentWidths)
{
    xsec::SolverContext context;
    xsec::SolverReport report;
    context.report = &report;
    // A strip 1 mm wide on 1 mm of substrate: three pipes across (order
    // trunc(W/h) + 3 = 4).
    ASSERT_EQ(xsec::build_strip_stack(&context, stack_of(2, {9.6, 1.0}, {1e-3, 0.0}, {1e-3}, {0.0}, 1)), 0);
    ASSERT_EQ(xsec::set_pipes(&context), 0);
    ASSERT_EQ(context.pipes.size(), 4u);
    // Equal charges on the four pipes are equipotential in free space: the
    // log sum over the other pipes plus the own equivalent width is
    // ln(W / 4) for each of them.
    for (size_t m = 0; m < 4; ++m) {
        double sum = std::log(context.pipes[m].width);
        for (size_t c = 0; c < 4; ++c)
            if (c != m)
                sum += std::log(std::fabs(context.pipes[m].x - context.pipes[c].x));
        EXPECT_NEAR(sum / 4.0, std::log(1e-3 / 4.0), 1e-12);
    }
    ASSERT_EQ(context.metals.size(), 1u);
    EXPECT_EQ(context.metals[0].layer, 2);  // on the interface, on the air side
    // A loss tangent above the permittivity is refused with its message.
    xsec::SolverContext refused;
    refused.report = &report;
    xsec::StripStack lossy = stack_of(2, {2.0, 1.0}, {1e-3, 0.0}, {1e-3}, {0.0}, 1);
    lossy.tan_delta[0] = 3.0;
    EXPECT_NE(xsec::build_strip_stack(&refused, lossy), 0);
    EXPECT_EQ(report.error, "Loss tangent of 3 is greater than dielectric constant of 2 ");
}

TEST(XsecSolver, GreenFunctionBetweenPlanesAcrossLevels)
{
    // Thick strips hanging into layer 1, on layer 1 and on layer 2 of a
    // homogeneous stack between planes b apart: between any two pipes of
    // different levels the images and remainder must give the exact line
    // charge potential between planes,
    // (1 / 4 pi er) ln[(cosh(pi d/b) - cos(pi (y + y0)/b)) / (cosh(pi d/b) - cos(pi (y - y0)/b))].
    for (double er : {1.0, 3.0}) {
        xsec::SolverContext context;
        xsec::SolverReport report;
        context.report = &report;
        xsec::StripStack stack;
        stack.layers = 3;
        const double b = 2e-3;
        for (int i = 0; i < 3; ++i)
            stack.er[i] = er;
        stack.h[0] = 0.6e-3;
        stack.h[1] = 0.5e-3;
        stack.h[2] = 0.9e-3;
        stack.width = {0.4e-3, 0.4e-3, 0.3e-3};
        stack.left = {0.0, 1e-3, -1e-3};
        stack.thickness = {50e-6, 50e-6, 50e-6};
        stack.position = {2, 3, 1};
        ASSERT_EQ(xsec::build_strip_stack(&context, stack), 0) << report.error;
        ASSERT_EQ(xsec::set_pipes(&context), 0) << report.error;
        context.with_dielectrics = true;
        ASSERT_EQ(xsec::set_static_images(&context, 2, false), 0) << report.error;
        int compared = 0;
        for (size_t i = 0; i < context.pipes.size(); i += 3)
            for (size_t k = i + 1; k < context.pipes.size(); k += 5) {
                const xsec::Pipe &a = context.pipes[i], &p = context.pipes[k];
                const double d = std::fabs(a.x - p.x);
                if (a.level == p.level || std::hypot(d, a.y - p.y) < 2.0 * (a.width + p.width))
                    continue;
                Cvalue g;
                ASSERT_EQ(xsec::green_static(&context, a, p, &g), 0);
                double exact = std::log((std::cosh(M_PI * d / b) - std::cos(M_PI * (a.y + p.y) / b)) /
                                        (std::cosh(M_PI * d / b) - std::cos(M_PI * (a.y - p.y) / b))) /
                               (4.0 * M_PI * er);
                EXPECT_NEAR(g.real() / exact, 1.0, 2e-3) << er << " " << i << " " << k;
                ++compared;
            }
        EXPECT_GT(compared, 10);
    }
}

TEST(XsecSolver, RefusalsOfTheStripStack)
{
    struct Case {
        xsec::StripStack stack;
        const char *message;
    } cases[] = {
        {stack_of(2, {9.6, 1.0}, {0.635e-3, 0.0}, {5e-8}, {0.0}, 1), "Numerical error due to a tiny W of 0.05 um."},
        {stack_of(3, {1.0, 2.2, 1.0}, {0.5e-3, 0.25e-3, 0.1e-3}, {1e-3}, {0.0}, 2),
         "Line thickness of 0.0002 m is greater than dielectric thickness of 0.0001 m"},
        {stack_of(3, {1.0, 2.2, 1.0}, {0.1e-3, 0.25e-3, 0.5e-3}, {1e-3}, {0.0}, 3),
         "Line thickness of -0.0002 m is greater than dielectric thickness of 0.0001 m"},
    };
    cases[1].stack.thickness = {0.2e-3};
    cases[2].stack.thickness = {0.2e-3};
    for (const Case &c : cases) {
        xsec::LineParameters lines;
        xsec::SolverReport report;
        EXPECT_NE(xsec::XSV2(c.stack, &lines, &report), 0) << c.message;
        EXPECT_EQ(report.error, c.message);
    }
}

TEST(XsecSolver, RemainderWithoutToleranceAddsNothing)
{
    xsec::SolverContext context;
    xsec::SolverReport report;
    context.report = &report;
    ASSERT_EQ(xsec::build_strip_stack(&context, stack_of(2, {9.6, 1.0}, {1e-3, 0.0}, {1e-3}, {0.0}, 1)), 0);
    ASSERT_EQ(xsec::set_pipes(&context), 0);
    context.with_dielectrics = true;
    ASSERT_EQ(xsec::set_static_images(&context, 2, false), 0);
    for (double tol : {0.0, -1.0}) {
        Cvalue accumulator(0.25, -0.5);
        EXPECT_EQ(xsec::remainder_integral(&context, 0, 0, 1e-4, 0.001, tol, &accumulator), 0);
        EXPECT_EQ(accumulator, Cvalue(0.25, -0.5));
    }
    // With a tolerance the remainder is small beside the images it corrects.
    Cvalue accumulator(1.0, 0.0);
    EXPECT_EQ(xsec::remainder_integral(&context, 0, 0, 1e-4, 0.001, 0.01, &accumulator), 0);
    EXPECT_NEAR(accumulator.real(), 1.0, 0.05);
}

TEST(XsecSolver, MicrostripAgainstHammerstadJensen)
{
    struct Case {
        double u, er;
    } cases[] = {{1.0, 9.6}, {0.3, 9.6}, {3.0, 2.2}, {1.0, 1.0}};
    const double h = 0.635e-3;
    for (const Case &c : cases) {
        xsec::LineParameters lines;
        xsec::SolverReport report;
        ASSERT_EQ(xsec::XSV2(stack_of(2, {c.er, 1.0}, {h, 0.0}, {c.u * h}, {0.0}, 1), &lines, &report), 0)
            << report.error;
        double z0, eeff;
        hammerstad_jensen(c.u, c.er, &z0, &eeff);
        EXPECT_NEAR(impedance(lines.C[0], lines.C0[0]) / z0, 1.0, 0.01) << c.u << " " << c.er;
        EXPECT_NEAR(lines.C[0] / lines.C0[0] / eeff, 1.0, 0.01) << c.u << " " << c.er;
        EXPECT_GE(lines.C[0], lines.C0[0]);
        EXPECT_EQ(lines.G[0], 0.0);  // lossless stack
    }
}

TEST(XsecSolver, CoupledMicrostripAgainstKirschningJansen)
{
    struct Case {
        double u, g, er;
    } cases[] = {{1.0, 0.5, 9.8}, {0.5, 0.5, 2.2}, {2.0, 0.3, 9.8}, {0.3, 1.0, 9.8}, {1.0, 1.0, 2.2}};
    const double h = 0.635e-3;
    for (const Case &c : cases) {
        xsec::LineParameters lines;
        xsec::SolverReport report;
        ASSERT_EQ(xsec::XSV2(stack_of(2, {c.er, 1.0}, {h, 0.0}, {c.u * h, c.u * h}, {0.0, (c.u + c.g) * h}, 1), &lines,
                             &report),
                  0);
        const line_closed_forms::CoupledModes kj = line_closed_forms::kirschning_jansen(c.u, c.g, c.er);
        double ce = lines.C[0] + lines.C[1], co = lines.C[0] - lines.C[1];
        double c0e = lines.C0[0] + lines.C0[1], c0o = lines.C0[0] - lines.C0[1];
        EXPECT_NEAR(impedance(ce, c0e) / kj.z_even, 1.0, 0.01) << c.u << " " << c.g << " " << c.er;
        EXPECT_NEAR(impedance(co, c0o) / kj.z_odd, 1.0, 0.01) << c.u << " " << c.g << " " << c.er;
        EXPECT_NEAR(ce / c0e / kj.eeff_even, 1.0, 0.01) << c.u << " " << c.g << " " << c.er;
        EXPECT_NEAR(co / c0o / kj.eeff_odd, 1.0, 0.01) << c.u << " " << c.g << " " << c.er;
    }
}

TEST(XsecSolver, StriplineAgainstCohn)
{
    // Planes b apart, the strips on the centre plane (layers b/2, b/4, b/4).
    const double b = 2e-3, er = 2.2;
    for (double w : {0.5e-3, 2e-3}) {
        xsec::LineParameters lines;
        xsec::SolverReport report;
        ASSERT_EQ(xsec::XSV2(stack_of(3, {er, er, er}, {b / 2, b / 4, b / 4}, {w}, {0.0}, 1), &lines, &report), 0)
            << report.error;
        EXPECT_NEAR(impedance(lines.C[0], lines.C0[0]) / cohn_single(w, b, er), 1.0, 0.01) << w;
        // A homogeneous dielectric: C = er C0.
        EXPECT_NEAR(lines.C[0] / lines.C0[0], er, 1e-3 * er);
    }
    // Coupled strips: even and odd modes against Cohn.
    const double w = 1e-3, s = 0.5e-3;
    xsec::LineParameters lines;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2(stack_of(3, {er, er, er}, {b / 2, b / 4, b / 4}, {w, w}, {0.0, w + s}, 1), &lines, &report), 0);
    ASSERT_EQ(lines.n, 2);
    EXPECT_LT(lines.C[1], 0.0);
    EXPECT_DOUBLE_EQ(lines.C[1], lines.C[2]);
    double z_even, z_odd;
    cohn_coupled(w, s, b, er, &z_even, &z_odd);
    double ce = lines.C[0] + lines.C[1], co = lines.C[0] - lines.C[1];
    double c0e = lines.C0[0] + lines.C0[1], c0o = lines.C0[0] - lines.C0[1];
    EXPECT_NEAR(impedance(ce, c0e) / z_even, 1.0, 0.01);
    EXPECT_NEAR(impedance(co, c0o) / z_odd, 1.0, 0.01);
}

TEST(XsecSolver, ResistanceOfAThickStrip)
{
    // 100 um x 10 um copper over ground: Rdc = 1 / (sigma W T) = 17.24 ohm/m.
    xsec::StripStack s = stack_of(2, {9.6, 1.0}, {0.635e-3, 0.0}, {100e-6}, {0.0}, 1);
    s.thickness = {10e-6};
    s.conductivity = 5.8e7;
    xsec::LineParameters lines;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2(s, &lines, &report), 0) << report.error;
    EXPECT_NEAR(lines.R[1], 1.0 / (5.8e7 * 100e-6 * 10e-6), 1e-9);
    // The skin resistance at 1 GHz lies above the surface resistance over
    // the perimeter, Rs / (2 (W + T)), and below Rs / W (current on one face).
    double rs = std::sqrt(M_PI * 1e9 * 4e-7 * M_PI / 5.8e7);
    EXPECT_GT(lines.R[0], rs / (2.0 * (100e-6 + 10e-6)));
    EXPECT_LT(lines.R[0], rs / 100e-6 * 1.5);
    EXPECT_NEAR(xsec::Rs_XSV2(1.256637062e-6, 1.0, 5.8e7, 35e-6), 3.56e6, 0.01e6);
    EXPECT_EQ(xsec::Rs_XSV2(1.256637062e-6, 1.0, 0.0, 35e-6), 0.0);
}

TEST(XsecLines, KeptLosslessModesGiveTheSameAdmittance)
{
    // Three unequal coupled microstrips without loss: the modes kept once
    // give at every frequency the Y that a decomposition at that frequency gives.
    xsec::LineParameters lines;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2(stack_of(2, {9.8, 1.0}, {0.635e-3, 0.0}, {0.4e-3, 0.7e-3, 0.5e-3}, {0.0, 0.7e-3, 1.7e-3}, 1),
                         &lines, &report),
              0);
    xsec::SectionModes modes;
    ASSERT_EQ(xsec::lossless_modes(lines, &modes), 0);
    for (double f : {1e6, 3e9, 17e9}) {
        Cvalue kept[60] = {}, fresh[60] = {};
        ASSERT_EQ(xsec::XSV2_RLGCtoY(lines, 0.012, f, kept, &report, &modes), 0);
        ASSERT_EQ(xsec::XSV2_RLGCtoY(lines, 0.012, f, fresh, &report), 0);
        for (int i = 0; i < 6; ++i)
            for (int k = 0; k < 6; ++k) {
                EXPECT_NEAR(std::abs(kept[10 * i + k] - fresh[10 * i + k]), 0.0, 1e-9 * std::abs(fresh[10 * i + i]))
                    << f << " " << i << " " << k;
                EXPECT_EQ(kept[10 * i + k], kept[10 * k + i]);
            }
    }
    // Lines with loss have no frequency-independent modes.
    lines.R[0] = 1.0;
    EXPECT_NE(xsec::lossless_modes(lines, &modes), 0);
}

// The solver's normalisation of a line's per-length Z and Y: Zn = Z / (omega
// mu0) = R / (omega mu0) + j (C0^-1 + Xs / (omega mu0)), Yn = Y / (omega eps0)
// = G + j C (G, C and C0 divided by eps0, G by omega too), and gamma =
// k0 sqrt(Zn Yn), Y0 = sqrt(Yn / Zn) / eta0 with its k0 = omega / 3e8 and eta0.
constexpr double kMu0 = 1.2566370614359173e-6, kSolverEta0 = 376.7303664;

using Cd = std::complex<double>;
using Block = std::vector<Cd>;  // n x n row-major

Block product(const Block &a, const Block &b, int n)
{
    Block c((size_t)n * n);
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < n; ++k)
            for (int j = 0; j < n; ++j)
                c[(size_t)i * n + j] += a[(size_t)i * n + k] * b[(size_t)k * n + j];
    return c;
}

// exp(A) of a small complex matrix by scaling and squaring of its Taylor series.
Block expm(Block a, int n)
{
    double norm = 0.0;
    for (Cd v : a)
        norm = std::max(norm, std::abs(v));
    int squarings = 0;
    while (norm * n > 0.5)
        norm /= 2.0, ++squarings;
    for (Cd &v : a)
        v /= std::ldexp(1.0, squarings);
    Block sum((size_t)n * n), term((size_t)n * n);
    for (int i = 0; i < n; ++i)
        sum[(size_t)i * n + i] = term[(size_t)i * n + i] = 1.0;
    for (int k = 1; k <= 30; ++k) {
        term = product(term, a, n);
        for (Cd &v : term)
            v /= (double)k;
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += term[i];
    }
    for (int s = 0; s < squarings; ++s)
        sum = product(sum, sum, n);
    return sum;
}

// Two lines' per-length matrices (C0, C and G over eps0, row-major) with
// each line's own Rhf (ohm/m at 1 GHz) and Rdc, no mutual resistance and
// no skin frequency.
xsec::LineParameters two_lines(std::vector<double> c0, std::vector<double> c, std::vector<double> g,
                               const double (&rhf)[2], const double (&rdc)[2])
{
    xsec::LineParameters lines;
    lines.n = 2;
    lines.C0 = std::move(c0);
    lines.C = std::move(c);
    lines.G = std::move(g);
    lines.R = {rhf[0], 0.0, 0.0, rhf[1], rdc[0], 0.0, 0.0, rdc[1]};
    lines.Fs = {0.0, 0.0};
    return lines;
}

TEST(XsecLines, LossyCoupledLinesSolveTheTelegraphersEquations)
{
    // Two unequal lossy lines (resistance, skin reactance, conductance; no
    // symmetry, so Zn Yn has no simple eigenvectors and the general complex
    // eigen solver finds the modes). The 4-port Y must be the one of the
    // telegrapher's equations d/dx [V; I] = -[0, Z; Y, 0] [V; I] over the
    // length: with Phi = exp(-[0, Z; Y, 0] l), I1 = Phi12^-1 (V2 - Phi11 V1)
    // and I2 = -(Phi21 V1 + Phi22 I1).
    const xsec::LineParameters lines =
        two_lines({2.0, -0.5, -0.5, 1.6}, {7.0, -1.1, -1.1, 5.0}, {0.02, -0.004, -0.004, 0.01}, {3.0, 5.0},
                  {20.0, 35.0});
    const int n = 2;
    for (double f : {50e6, 2e9}) {
        const double omega = 2.0 * M_PI * f, f_ghz = f / 1e9, k0 = omega / 3e8, length = 0.03;
        const double det0 = 2.0 * 1.6 - 0.25;
        const Cd inverse_c0[4] = {1.6 / det0, 0.5 / det0, 0.5 / det0, 2.0 / det0};
        Block Z((size_t)4), Y((size_t)4);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const size_t k = (size_t)i * n + j;
                Cd zn = Cd(0.0, inverse_c0[k].real());
                if (i == j) {
                    const double rhf = lines.R[k] * std::sqrt(f_ghz), rdc = lines.R[4 + k];
                    zn += Cd(rdc + rhf, rhf) / (omega * kMu0);
                }
                // Z and Y with the solver's k0 eta0 standing for omega mu0.
                Z[k] = k0 * kSolverEta0 * zn;
                Y[k] = k0 / kSolverEta0 * Cd(lines.G[k], lines.C[k]);
            }
        Block A((size_t)16);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                A[(size_t)i * 4 + 2 + j] = -Z[(size_t)i * n + j] * length;
                A[(size_t)(2 + i) * 4 + j] = -Y[(size_t)i * n + j] * length;
            }
        const Block phi = expm(A, 4);
        auto part = [&](int r, int c) {
            Block b((size_t)4);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    b[(size_t)i * n + j] = phi[(size_t)(2 * r + i) * 4 + 2 * c + j];
            return b;
        };
        const Block p11 = part(0, 0), p12 = part(0, 1), p21 = part(1, 0), p22 = part(1, 1);
        const Cd d = p12[0] * p12[3] - p12[1] * p12[2];
        const Block p12_inverse = {p12[3] / d, -p12[1] / d, -p12[2] / d, p12[0] / d};
        Block y11 = product(p12_inverse, p11, n), y21 = product(p22, y11, n), y22 = product(p22, p12_inverse, n);
        for (int k = 0; k < 4; ++k) {
            y11[(size_t)k] = -y11[(size_t)k];
            y21[(size_t)k] -= p21[(size_t)k];
            y22[(size_t)k] = -y22[(size_t)k];
        }
        std::vector<Cvalue> y;
        ASSERT_EQ(xsec::Lc2y(lines, length, omega, &y), 0) << f;
        auto expected = [&](int r, int c) {
            const int i = r % n, j = c % n;
            const Block &b = r < n ? (c < n ? y11 : p12_inverse) : (c < n ? y21 : y22);
            return b[(size_t)i * n + j];
        };
        double scale = std::abs(expected(0, 0));
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(std::abs(Cd(y[(size_t)r * 4 + c]) - expected(r, c)), 0.0, 1e-9 * scale)
                    << f << " " << r << " " << c;
    }
}

TEST(XsecLines, LossySymmetricPairHasTheEvenAndOddTelegrapherModes)
{
    // A symmetric lossy pair: the even (1, 1) and odd (1, -1) modes each
    // obey the one-line telegrapher form, gamma_m = sqrt(Z_m Y_m) with
    // Z_m = R + j omega mu0 / (c0 -+ c0m) + j Xs and Y_m = omega eps0
    // ((g -+ gm) + j (c -+ cm)), each in the solver's normalisation above.
    const xsec::LineParameters lines =
        two_lines({2.0, -0.4, -0.4, 2.0}, {6.0, -0.9, -0.9, 6.0}, {0.05, -0.01, -0.01, 0.05}, {4.0, 4.0}, {30.0, 30.0});
    const double f = 3e9, omega = 2.0 * M_PI * f, k0 = omega / 3e8;
    std::vector<Cvalue> modal;
    ASSERT_EQ(xsec::Lc2modal(lines, omega, &modal), 0);
    // The modal form takes the skin reactance as Rhf times f in GHz.
    const double r = 30.0 + 4.0 * std::sqrt(3.0), xs = 4.0 * 3.0;
    struct Mode {
        double c0, c, g, second;  // the mode's C0, C, G and the second component of its vector
    } modes[2] = {{2.0 - 0.4, 6.0 - 0.9, 0.05 - 0.01, 1.0}, {2.0 + 0.4, 6.0 + 0.9, 0.05 + 0.01, -1.0}};
    for (const Mode &m : modes) {
        const Cd zn = Cd(r / (omega * kMu0), 1.0 / m.c0 + xs / (omega * kMu0)), yn(m.g, m.c);
        // Row 1 is eta0 q / (T^T Yn T): with T = (1, +-1) half of each line's own
        // modal impedance eta0 q / y_m.
        const Cd q = std::sqrt(zn * yn), gamma = k0 * q, z0 = kSolverEta0 * q / (2.0 * yn);
        int found = -1;
        for (int k = 0; k < 2; ++k)
            if (std::abs(Cd(modal[(size_t)k]) - gamma) < 1e-9 * std::abs(gamma))
                found = k;
        ASSERT_GE(found, 0) << m.second;
        EXPECT_GT(gamma.real(), 0.0);
        EXPECT_NEAR(std::abs(Cd(modal[(size_t)(2 + found)]) - z0), 0.0, 1e-9 * std::abs(z0)) << m.second;
        // T's column: first component 1, the second +-1.
        const size_t t_block = (size_t)(3 * 2 + 2) * 2;  // rows 3n + 2 .. 4n + 1 hold T
        EXPECT_NEAR(std::abs(Cd(modal[t_block + found]) - 1.0), 0.0, 1e-12);
        EXPECT_NEAR(std::abs(Cd(modal[t_block + 2 + found]) - m.second), 0.0, 1e-9);
    }
}

TEST(XsecLines, OneLosslessLineIsTheTextbookTwoPort)
{
    // C0/eps0 = 2, C/eps0 = 8: eeff = 4, Yc = sqrt(C C0) / eta0 in the
    // solver's constant (376.7303664), beta = k0 sqrt(eeff) with k0 = omega / 3e8.
    xsec::LineParameters lines = one_lossless_line();
    const double f = 1e9, length = 0.01, omega = 2.0 * M_PI * f;
    std::vector<Cvalue> y;
    ASSERT_EQ(xsec::Lc2y(lines, length, omega, &y), 0);
    double yc = 4.0 / 376.7303664, beta = omega / 3e8 * 2.0;
    EXPECT_NEAR(y[0].real(), 0.0, 1e-12);
    EXPECT_NEAR(y[0].imag(), -yc / std::tan(beta * length), 1e-9);
    EXPECT_NEAR(y[1].imag(), yc / std::sin(beta * length), 1e-9);
    EXPECT_EQ(y[1], y[2]);
    // The modal form of the same line: gamma = j beta, Z = 1 / Yc.
    std::vector<Cvalue> modal;
    ASSERT_EQ(xsec::Lc2modal(lines, omega, &modal), 0);
    EXPECT_NEAR(modal[0].imag(), beta, 1e-9);
    EXPECT_NEAR(modal[1].real(), 1.0 / yc, 1e-6);
    // At 0 Hz: series resistors only, of at least 1e-6 ohm.
    ASSERT_EQ(xsec::Lc2y(lines, length, 0.0, &y), 0);
    EXPECT_EQ(y[0], Cvalue(1e6, 0.0));
    EXPECT_EQ(y[1], Cvalue(-1e6, 0.0));
    // A zero length is replaced by 0.1 um with a warning.
    xsec::SolverReport report;
    Cvalue rows[40];
    ASSERT_EQ(xsec::XSV2_RLGCtoY(lines, 0.0, f, rows, &report), 0);
    ASSERT_EQ(report.warnings.size(), 1u);
    EXPECT_EQ(report.warnings[0], "Zero length has been replaced by 0.1 um.");
}

}  // namespace
