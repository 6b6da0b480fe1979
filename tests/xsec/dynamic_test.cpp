// The dynamic path of the cross-section solver and its numerics: the
// symmetric eigen solver, the complex root finders, K0 through the Hankel
// function, the transfer-matrix kernel of the layered medium, the dynamic
// images and the dispersion solve.
#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xsec/bessel.h"
#include "xsec/dense.h"
#include "xsec/dispersion.h"
#include "xsec/layer_kernel.h"
#include "xsec/roots.h"
#include "xsec/solver_context.h"
#include "xsec/xsec.h"
#include "../devices/corva/ml_closed_forms.h"

namespace {

using xsec::Cvalue;

TEST(XsecEigen, SymmetricMatricesWithKnownSpectra)
{
    // A diagonal matrix comes back sorted, its unit vectors permuted alike;
    // imaginary parts are not read.
    xsec::ComplexMatrix d(3);
    d(0, 0) = Cvalue(1.0, 5.0), d(1, 1) = Cvalue(3.0, -2.0), d(2, 2) = 2.0;
    std::vector<Cvalue> values;
    xsec::ComplexMatrix vectors;
    ASSERT_EQ(xsec::Cmatrix_eign(d, &values, &vectors), 1);
    EXPECT_EQ(values, (std::vector<Cvalue>{3.0, 2.0, 1.0}));
    EXPECT_NEAR(std::abs(vectors(0, 1)), 1.0, 1e-15);
    EXPECT_NEAR(std::abs(vectors(1, 2)), 1.0, 1e-15);
    EXPECT_NEAR(std::abs(vectors(2, 0)), 1.0, 1e-15);
    // n = 1.
    xsec::ComplexMatrix one(1);
    one(0, 0) = Cvalue(-4.0, 1.0);
    ASSERT_EQ(xsec::Cmatrix_eign(one, &values, &vectors), 1);
    EXPECT_EQ(values[0], Cvalue(-4.0, 0.0));
    EXPECT_EQ(vectors(0, 0), Cvalue(1.0, 0.0));
    // A value that is not a number ends the QL iteration as a failure
    // instead of sweeping for ever.
    xsec::ComplexMatrix bad(3);
    bad(0, 0) = bad(1, 1) = bad(2, 2) = 1.0;
    bad(0, 1) = bad(1, 0) = NAN;
    EXPECT_EQ(xsec::Cmatrix_eign(bad, &values, &vectors), 0);
    // The second-difference matrix (2 on the diagonal, -1 beside it) has
    // the eigenvalues 2 - 2 cos(k pi / (n + 1)); every row of vectors is a
    // unit eigenvector, orthogonal to the others.
    const int n = 7;
    xsec::ComplexMatrix t(n);
    for (int i = 0; i < n; ++i) {
        t(i, i) = 2.0;
        if (i + 1 < n)
            t(i, i + 1) = t(i + 1, i) = -1.0;
    }
    ASSERT_EQ(xsec::Cmatrix_eign(t, &values, &vectors), 1);
    for (int k = 0; k < n; ++k) {
        EXPECT_NEAR(values[(size_t)k].real(), 2.0 - 2.0 * std::cos((n - k) * M_PI / (n + 1)), 1e-13) << k;
        for (int i = 0; i < n; ++i) {
            Cvalue av = 0.0;
            for (int m = 0; m < n; ++m)
                av += t(i, m) * vectors(k, m);
            EXPECT_NEAR(std::abs(av - values[(size_t)k] * vectors(k, i)), 0.0, 1e-13);
        }
        for (int l = 0; l < n; ++l) {
            double dot = 0.0;
            for (int i = 0; i < n; ++i)
                dot += vectors(k, i).real() * vectors(l, i).real();
            EXPECT_NEAR(dot, k == l ? 1.0 : 0.0, 1e-13);
        }
    }
}

TEST(XsecRoots, MullerFindsKnownRoots)
{
    struct Case {
        const char *name;
        xsec::ComplexFunction f;
        Cvalue start, root;
    };
    const Case cases[] = {
        {"z^2 + 1", [](Cvalue z) { return z * z + 1.0; }, {0.3, 0.6}, {0.0, 1.0}},
        {"(z-1)(z-2)(z-3)", [](Cvalue z) { return (z - 1.0) * (z - 2.0) * (z - 3.0); }, {2.2, 0.0}, {2.0, 0.0}},
        {"e^z - 2", [](Cvalue z) { return std::exp(z) - 2.0; }, {1.5, 0.5}, {std::log(2.0), 0.0}},
        {"z^3 - 8j", [](Cvalue z) { return z * z * z - Cvalue(0.0, 8.0); }, {-1.5, -1.5}, {0.0, -2.0}},
    };
    for (const Case &c : cases) {
        Cvalue root = c.start;
        EXPECT_EQ(xsec::Muller(&root, 50, 1e-12, 0.0, c.f), 0) << c.name;
        EXPECT_NEAR(std::abs(root - c.root), 0.0, 1e-10) << c.name;
    }
    // Fewer evaluations than the three starting ones: one new point, not
    // evaluated, and the limit reported.
    Cvalue root(0.3, 0.6);
    EXPECT_EQ(xsec::Muller(&root, 2, 1e-12, 0.0, cases[0].f), 1);
    EXPECT_NE(root, Cvalue(0.3, 0.6));
    // A function that stops being finite ends the search.
    root = 1.0;
    EXPECT_EQ(xsec::Muller(&root, 50, 1e-12, 0.0, [](Cvalue) { return Cvalue(NAN, 0.0); }), 2);
}

TEST(XsecRoots, BisectionScansASegment)
{
    // sin on the real axis: its imaginary part is 0 (no sign change), its
    // real part changes sign at pi, 2 pi and 3 pi.
    auto s = [](Cvalue z) { return std::sin(z); };
    std::vector<Cvalue> roots = xsec::Bisection(0.5, 10.0, 19, 1e-12, 1e-9, s, 200);
    ASSERT_EQ(roots.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(std::abs(roots[(size_t)k] - (k + 1) * M_PI), 0.0, 1e-9);
    // No sign change of either part: nothing.
    EXPECT_TRUE(xsec::Bisection(0.1, 3.0, 10, 1e-12, 1e-9, [](Cvalue z) { return z * z + 1.0; }, 200).empty());
    // (1 + j)(z - 2) on the real axis: both parts change sign at 2; one root.
    roots = xsec::Bisection(0.0, 3.7, 5, 1e-12, 1e-9, [](Cvalue z) { return Cvalue(1.0, 1.0) * (z - 2.0); }, 200);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_NEAR(std::abs(roots[0] - 2.0), 0.0, 1e-9);
}

// K0(x) = integral over t > 0 of exp(-x cosh t), for Re x > 0, by the
// trapezoid rule (exponentially accurate for this integrand).
Cvalue k0_integral(Cvalue x)
{
    Cvalue sum = 0.5 * std::exp(-x);
    const double h = 0.005;
    for (int k = 1; k < 4000; ++k)
        sum += std::exp(-x * std::cosh(k * h));
    return sum * h;
}

TEST(XsecBessel, HankelOfImaginaryArgumentIsTheModifiedBessel)
{
    // H0(2)(-j x) = (2j / pi) K0(x): the form a bound mode's Green function
    // takes, on both sides of the switch to the asymptotic expansion. Below
    // |x| = 20 the series sums J0 and Y0 of size e^|x| to a value of size
    // e^-|x|: relative accuracy for small |x|, absolute (1e-5 of the
    // series' stop) toward 20.
    struct Case {
        Cvalue x;
        bool relative;
    } cases[] = {{{0.05, 0.0}, true}, {{1.3, 0.0}, true},  {{2.0, 1.0}, true},  {{4.0, -1.5}, true},
                 {{8.0, -3.0}, false}, {{19.0, 4.0}, false}, {{25.0, 3.0}, true}, {{40.0, 0.0}, true}};
    for (const Case &c : cases) {
        Cvalue expected = Cvalue(0.0, 2.0 / M_PI) * k0_integral(c.x);
        Cvalue h = xsec::Hankel20(Cvalue(0.0, -1.0) * c.x);
        EXPECT_NEAR(std::abs(h - expected), 0.0, c.relative ? 1e-9 * std::abs(expected) : 1e-5) << c.x;
    }
}

// Strata of a stack from the bottom: (thickness mm, er); the first and last
// are the half-spaces (thickness 0).
std::vector<xsec::Stratum> strata_of(const std::vector<std::pair<double, double>> &layers)
{
    std::vector<xsec::Stratum> out;
    double height = 0.0;
    for (const auto &l : layers) {
        xsec::Stratum s;
        s.bottom = height;
        height += l.first;
        s.top = height;
        s.er = l.second;
        out.push_back(s);
    }
    return out;
}

TEST(XsecLayerKernel, GroundedSlabAgainstItsClosedForms)
{
    // Ground, a dielectric of er and thickness h, air; static wavenumbers.
    const double er = 4.5, h = 1e-3, r = (er - 1.0) / (er + 1.0);
    xsec::LayerKernel k;
    k.load(strata_of({{0.0, 1e10}, {1.0, er}, {0.0, 1.0}}), true);
    k.em_type = 2;
    k.src_type = 1;
    for (double z : {50.0, 800.0, 4000.0}) {
        const double E = std::exp(-2.0 * z * h);
        k.set_static_wavenumbers(z);
        k.src = k.fld = h;
        EXPECT_NEAR(std::abs(k.r_multi(2, 0) - (r + E) / (1.0 + r * E)), 0.0, 1e-14);
        Cvalue surface = 2.0 * (1.0 - E) / ((er + 1.0) * (1.0 + r * E));
        EXPECT_NEAR(std::abs(k.t_multi() - surface), 0.0, 1e-14 * std::abs(surface)) << z;
        // With no images known the static kernel is the bare one.
        EXPECT_NEAR(std::abs(k.sdf_gee_dc(z) - surface), 0.0, 1e-14 * std::abs(surface)) << z;
        const double s = 0.4e-3, f = 1.7e-3;
        k.src = s, k.fld = f;
        k.set_static_wavenumbers(z);
        Cvalue across = 2.0 / (er + 1.0) * std::exp(-z * (f - s)) * (1.0 - std::exp(-2.0 * z * s)) / (1.0 + r * E);
        EXPECT_NEAR(std::abs(k.t_multi() - across), 0.0, 1e-13 * std::abs(across)) << z;
    }
    EXPECT_FALSE(k.failed);
    // A height on the interface belongs to the air, one just inside the
    // dielectric to the dielectric, one above the stack to the top region.
    EXPECT_EQ(k.layer_of(h), 2);
    EXPECT_EQ(k.layer_of(h - 1e-6), 1);
    EXPECT_EQ(k.layer_of(1.0), 2);
    // A plane between two levels: no coupling.
    xsec::LayerKernel shielded;
    shielded.load(strata_of({{0.0, 1e10}, {1.0, er}, {0.1, 1e10}, {1.0, 2.2}, {0.0, 1e10}}), true);
    shielded.set_static_wavenumbers(300.0);
    shielded.src = 0.5e-3, shielded.fld = 1.6e-3;
    EXPECT_FALSE(shielded.interacts(shielded.src, shielded.fld));
    EXPECT_EQ(shielded.t_multi(), Cvalue(0.0));
    // A permittivity of exactly 1e5 is not a conductor.
    xsec::LayerKernel edge;
    edge.load(strata_of({{0.0, 1e10}, {1.0, 1e5}, {0.0, 1.0}}), true);
    EXPECT_FALSE(edge.conductor(1));
    EXPECT_TRUE(edge.conductor(0));
}

TEST(XsecLayerKernel, DynamicChainAgreesWithTheReflectionRecursion)
{
    // Ground, three dielectrics, an open top: at a dynamic spectral value
    // the transfer-matrix chain and the generalised-reflection recursion of
    // the strip solver are two derivations of one function.
    const std::vector<std::pair<double, double>> layers = {{0.0, 1e10}, {0.5, 9.8}, {0.3, 2.2}, {0.8, 4.0}, {0.0, 1.0}};
    xsec::LayerKernel k;
    k.load(strata_of(layers), true);
    k.k0 = 2.0 * M_PI * 30e9 / 2.99792458e8;
    xsec::LayeredMedium m;
    std::vector<Cvalue> eps;
    std::vector<double> thick;
    for (const auto &l : layers)
        eps.push_back(l.second), thick.push_back(l.first * 1e-3);
    m.load(eps.data(), thick.data(), 2, (int)layers.size());
    m.k0 = k.k0;
    struct Pair {
        double s, f;
        int rs, rf;
    } pairs[] = {{0.2e-3, 0.4e-3, 1, 1}, {0.2e-3, 0.65e-3, 1, 2}, {0.1e-3, 1.5e-3, 1, 3}, {0.9e-3, 1.2e-3, 3, 3}};
    for (const Pair &p : pairs)
        for (int pol : {1, 2})
            for (Cvalue z : {Cvalue(3.5, 0.0), Cvalue(1.2, 0.3), Cvalue(0.4, 0.0)}) {
                k.src = p.s, k.fld = p.f, k.em_type = pol, k.src_type = 1;
                k.set_dynamic_wavenumbers(z);
                m.irs = p.rs, m.irf = p.rf, m.zsource = p.s, m.zfield = p.f;
                m.epsrs = eps[(size_t)p.rs], m.epsrf = eps[(size_t)p.rf];
                m.polarisation = pol;
                m.set_wavenumbers(k.k0 * z, k.k0 * k.k0);
                Cvalue a = k.t_multi(), b = m.transfer();
                EXPECT_NEAR(std::abs(a - b), 0.0, 1e-11 * std::abs(b)) << p.s << " " << p.f << " " << pol << " " << z;
            }
}

TEST(XsecLayerKernel, DynamicKernelsTendToTheStaticOnes)
{
    // Ground, 0.635 mm of er = 9.8, air: a source inside the substrate and
    // the field on its surface.
    const std::vector<xsec::Stratum> strata = strata_of({{0.0, 1e10}, {0.635, 9.8}, {0.635, 1.0}, {0.0, 1.0}});
    xsec::LayerKernel k;
    k.load(strata, true);
    k.src = 0.3e-3, k.fld = 0.635e-3;
    // At 1 MHz a transverse wavenumber t (rad/m) is z = t / k0 far beyond
    // every branch point: the dynamic kernels are the static ones, with
    // corrections of order er (k0 / t)^2.
    k.k0 = 2.0 * M_PI * 1e6 / 2.99792458e8;
    for (double t : {300.0, 3000.0, 20000.0}) {
        const Cvalue gee = k.sdf_gee(t / k.k0), gee_dc = k.sdf_gee_dc(t);
        const Cvalue gme = k.sdf_gme(t / k.k0), gme_dc = k.sdf_gme_dc(t);
        EXPECT_NEAR(std::abs(gee - gee_dc), 0.0, 1e-8 * std::abs(gee_dc)) << t;
        EXPECT_NEAR(std::abs(gme - gme_dc), 0.0, 1e-8 * std::abs(gme_dc)) << t;
    }
    // At 10 GHz the value at z = 0 is the second-difference limit, which
    // the direct formula approaches (it never divides by z^2 there).
    k.k0 = 2.0 * M_PI * 10e9 / 2.99792458e8;
    const Cvalue at0 = k.sdf_gee(0.0), near = k.sdf_gee(1e-3);
    EXPECT_TRUE(std::isfinite(at0.real()) && std::isfinite(at0.imag()));
    EXPECT_NEAR(std::abs(at0 - near), 0.0, 1e-3 * std::abs(near));
    // The image variable's neighbourhood of 0 gives 0.
    EXPECT_EQ(k.func_gee(Cvalue(5e-4, 0.0)), Cvalue(0.0));
    EXPECT_EQ(k.func_gme(Cvalue(0.0, 9e-4)), Cvalue(0.0));
}

// A zero-thickness microstrip of width w on h of er, no cover.
xsec::StripStack microstrip(double w, double h, double er)
{
    xsec::StripStack s;
    s.layers = 2;
    s.er[0] = er;
    s.h[0] = h;
    s.width = {w};
    s.left = {0.0};
    s.thickness = {0.0};
    s.position = {1};
    return s;
}

// Two such strips of 0.6 mm, 0.3 mm apart, on 0.635 mm of er.
xsec::StripStack coupled_microstrip(double er)
{
    xsec::StripStack s = microstrip(0.6e-3, 0.635e-3, er);
    s.width = {0.6e-3, 0.6e-3};
    s.left = {0.0, 0.9e-3};
    s.thickness = {0.0, 0.0};
    s.position = {1, 1};
    return s;
}

TEST(XsecDynamicImages, ReproduceTheFunctionsTheyFit)
{
    xsec::SolverContext context;
    xsec::SolverReport report;
    context.report = &report;
    ASSERT_EQ(xsec::build_strip_stack(&context, microstrip(0.6e-3, 0.635e-3, 9.8)), 0);
    ASSERT_EQ(xsec::set_pipes(&context), 0);
    context.with_dielectrics = true;
    ASSERT_EQ(xsec::set_static_images(&context, 2, true), 0);
    xsec::LayerKernel k;
    std::vector<xsec::DynamicImageSet> dynamic;
    const double k0 = 2.0 * M_PI * 20e9 / 2.99792458e8, a = 2.7;
    ASSERT_EQ(xsec::set_dynamic_images(&context, &k, k0, a, &dynamic), 0) << report.error;
    ASSERT_EQ(dynamic.size(), 1u);
    const xsec::StaticImageSet &S = context.images[0];
    std::vector<xsec::ImageTerm> gee = S.thin;
    gee.insert(gee.end(), S.phi.begin(), S.phi.end());
    k.src = k.fld = context.metals[0].height;
    Cvalue ws, we;
    xsec::path_for_prony(k.eps[(size_t)k.layer_of(k.fld)], a, 15.0, &ws, &we);
    EXPECT_NEAR(std::abs(ws - std::sqrt(a * a - 1.0)), 0.0, 1e-14);
    EXPECT_NEAR(std::abs(we - std::sqrt(226.0 + a * a - 1.0)), 0.0, 1e-12);
    // At the ten sample points of the fit, what the static images leave of
    // each dynamic kernel is what the dynamic images give.
    for (int which = 0; which < 2; ++which) {
        const std::vector<xsec::ImageTerm> &known = which == 0 ? S.vec : gee;
        const std::vector<xsec::ImageTerm> &fitted = which == 0 ? dynamic[0].gme : dynamic[0].gee;
        ASSERT_FALSE(fitted.empty()) << which;
        double largest = 0.0;
        for (int s = 0; s < 10; ++s) {
            const Cvalue w = ws + double(s) * (we - ws) / 9.0;
            k.known = known;
            const Cvalue left = which == 0 ? k.func_gme(w) : k.func_gee(w);
            Cvalue images = 0.0;
            for (const xsec::ImageTerm &t : fitted)
                images += t.A * std::exp(t.alpha * (k0 * w));
            largest = std::max(largest, std::abs(left));
            EXPECT_NEAR(std::abs(images - left), 0.0, 1e-6 + 1e-4 * std::abs(left)) << which << " " << s;
        }
        EXPECT_GT(largest, 1e-4) << which;
    }
    // The remainder after both sets vanishes at the branch point z^2 = eps_f.
    Cvalue A, B, w;
    xsec::Sdf1_dyn(&k, S.vec, gee, dynamic[0], 1.0, &A, &B, &w);
    EXPECT_EQ(w, Cvalue(0.0));
    EXPECT_EQ(A, Cvalue(0.0));
    EXPECT_EQ(B, Cvalue(0.0));
}

TEST(XsecDispersion, LowFrequencyReproducesTheStaticMatrices)
{
    // A single microstrip and a coupled pair at 10 MHz at their static
    // indices: the charge matrix is the static C, the current's matrix the
    // vacuum C0 (both per eps0), to 5e-5 of the diagonal.
    for (int lines : {1, 2}) {
        const xsec::StripStack s = lines == 1 ? microstrip(0.6e-3, 0.635e-3, 9.8) : coupled_microstrip(9.8);
        xsec::LineParameters p;
        xsec::SolverReport report;
        ASSERT_EQ(xsec::XSV2(s, &p, &report), 0) << report.error;
        const double neff = std::sqrt(p.C[0] / p.C0[0]);
        std::vector<Cvalue> C, CA;
        ASSERT_EQ(xsec::XSV2_dynamic_matrices(s, 10e6, neff, &C, &CA, &report), 0) << report.error;
        for (int k = 0; k < lines * lines; ++k) {
            EXPECT_NEAR(std::abs(C[(size_t)k]), std::fabs(p.C[(size_t)k]), 5e-5 * p.C[0]) << lines << " " << k;
            EXPECT_NEAR(std::abs(CA[(size_t)k]), std::fabs(p.C0[(size_t)k]), 5e-5 * p.C0[0]) << lines << " " << k;
        }
    }
}

TEST(XsecDispersion, MicrostripPermittivityRisesTowardErAsKirschningJansen)
{
    const double w = 0.6e-3, h = 0.635e-3, er = 9.8;
    xsec::StripStack s = microstrip(w, h, er);
    xsec::LineParameters p;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2(s, &p, &report), 0);
    const double eeff0 = p.C[0] / p.C0[0];
    double previous = eeff0;
    for (double f : {1e9, 10e9, 20e9, 40e9}) {
        std::vector<Cvalue> neff;
        ASSERT_EQ(xsec::XSV2_dispersion(s, f, &neff, &report), 0) << report.error;
        ASSERT_EQ(neff.size(), 1u);
        const double eeff = std::norm(neff[0]);
        // Kirschning and Jansen's dispersion (f in GHz, h in mm) from our static value.
        const double expected = ml_paper::eeff_f(w / h, er, eeff0, f / 1e9 * h * 1e3);
        EXPECT_NEAR(eeff, expected, 0.01 * expected) << f;
        EXPECT_GT(eeff, previous - 1e-6) << f;
        EXPECT_LT(eeff, er) << f;
        EXPECT_NEAR(neff[0].imag(), 0.0, 1e-6) << f;
        previous = eeff;
    }
}

TEST(XsecDispersion, BoardMicrostripAsKirschningJansen)
{
    // The same alumina microstrip as the top layer of a two-layer board
    // (signal over a plane): its stack is cut and built by the board's
    // rules, its dispersion the microstrip's.
    const double w = 0.6e-3, h = 0.635e-3, er = 9.8;
    xsec::BoardStack b;
    b.type = {2, 1};
    b.thickness = {0.0, 0.0};
    b.conductivity = {5.8e7, 5.8e7};
    b.er = {er};
    b.tan_delta = {0.0};
    b.h = {h};
    b.mur = {1.0};
    b.width = {w};
    b.spacing = {0.0};
    b.layer = {1};
    xsec::LineParameters p;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_FOR_PCB(b, &p, &report), 0) << report.error;
    const double eeff0 = p.C[0] / p.C0[0];
    for (double f : {5e9, 30e9}) {
        std::vector<Cvalue> neff;
        ASSERT_EQ(xsec::XSV2_FOR_PCB_dispersion(b, f, &neff, &report), 0) << report.error;
        const double expected = ml_paper::eeff_f(w / h, er, eeff0, f / 1e9 * h * 1e3);
        EXPECT_NEAR(std::norm(neff[0]), expected, 0.01 * expected) << f;
    }
}

TEST(XsecDispersion, LossySubstrateAttenuatesByItsFillingFactor)
{
    // tan(delta) = 1e-3 under the alumina microstrip at 1 GHz: the mode's
    // dielectric attenuation is k0 er (eeff - 1) tan(delta) / (2 sqrt(eeff)
    // (er - 1)), so Im neff is minus that over k0.
    const double er = 9.8, tand = 1e-3;
    xsec::StripStack s = microstrip(0.6e-3, 0.635e-3, er);
    s.tan_delta[0] = tand;
    std::vector<Cvalue> neff;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_dispersion(s, 1e9, &neff, &report), 0) << report.error;
    const double eeff = std::norm(neff[0]);
    const double expected = -er * (eeff - 1.0) * tand / (2.0 * std::sqrt(eeff) * (er - 1.0));
    EXPECT_NEAR(neff[0].imag(), expected, 1.5e-2 * std::fabs(expected));
}

TEST(XsecDispersion, HomogeneousStriplineIsTem)
{
    // A coupled stripline in one dielectric: both modes at sqrt(er).
    xsec::StripStack s;
    s.layers = 2;
    s.er[0] = s.er[1] = 2.2;
    s.h[0] = 1e-3, s.h[1] = 2e-3;
    s.width = {1e-3, 1e-3};
    s.left = {0.0, 1.5e-3};
    s.thickness = {0.0, 0.0};
    s.position = {1, 1};
    std::vector<Cvalue> neff;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_dispersion(s, 10e9, &neff, &report), 0) << report.error;
    ASSERT_EQ(neff.size(), 2u);
    for (Cvalue v : neff)
        EXPECT_NEAR(std::abs(v - std::sqrt(2.2)), 0.0, 1e-12);
    // Below 1 kHz the solve is refused by its reason.
    EXPECT_NE(xsec::XSV2_dispersion(s, 100.0, &neff, &report), 0);
    EXPECT_EQ(report.error, "The dispersion solve needs a frequency of 1 kHz or more.");
}

TEST(XsecDispersion, CoupledPairModesBothDisperse)
{
    // A symmetric pair: the even mode (more of its field in the substrate)
    // stays above the odd one, both rise with frequency from their static
    // values and stay below er.
    xsec::StripStack s = coupled_microstrip(9.8);
    xsec::SolverReport report;
    std::vector<Cvalue> low, high;
    ASSERT_EQ(xsec::XSV2_dispersion(s, 1e6, &low, &report), 0) << report.error;
    ASSERT_EQ(xsec::XSV2_dispersion(s, 20e9, &high, &report), 0) << report.error;
    ASSERT_EQ(high.size(), 2u);
    xsec::LineParameters p;
    ASSERT_EQ(xsec::XSV2(s, &p, &report), 0);
    // The static modes: eigenvalues of C0^-1 C of the symmetric pair.
    const double even = (p.C[0] + p.C[1]) / (p.C0[0] + p.C0[1]), odd = (p.C[0] - p.C[1]) / (p.C0[0] - p.C0[1]);
    EXPECT_NEAR(std::norm(low[0]), even, 2e-3 * even);
    EXPECT_NEAR(std::norm(low[1]), odd, 2e-3 * odd);
    EXPECT_GT(std::norm(high[0]), even + 0.1);
    EXPECT_GT(std::norm(high[1]), odd + 0.1);
    EXPECT_GT(std::norm(high[0]), std::norm(high[1]));
    EXPECT_LT(std::norm(high[0]), 9.8);
}

// The index of a grounded slab's TM0 surface wave: the root n in (1,
// sqrt(er)) of er sqrt(n^2 - 1) = sqrt(er - n^2) tan(k0 h sqrt(er - n^2)) on
// the tangent's first branch, by plain bisection.
double tm0_index(double er, double h, double f)
{
    const double k0 = 2.0 * M_PI * f / 2.99792458e8;
    auto g = [&](double n) {
        const double kx = std::sqrt(er - n * n);
        return er * std::sqrt(n * n - 1.0) * std::cos(k0 * h * kx) - kx * std::sin(k0 * h * kx);
    };
    // The first branch: k0 h kx below pi / 2.
    double lo = std::max(1.0, std::sqrt(std::max(0.0, er - std::pow(M_PI / 2.0 / (k0 * h), 2)))), hi = std::sqrt(er);
    lo += 1e-15;
    for (int k = 0; k < 200; ++k) {
        const double m = 0.5 * (lo + hi);
        (g(lo) * g(m) <= 0.0 ? hi : lo) = m;
    }
    return 0.5 * (lo + hi);
}

TEST(XsecDispersion, GuidedWavesOfTheStackBoundTheModes)
{
    // The alumina microstrip's stack guides the slab's TM0 wave (its TE1
    // wave is cut off below c / (4 h sqrt(er - 1)) = 39.8 GHz and then
    // barely above index 1), and its open top has index 1.
    const double w = 0.6e-3, h = 0.635e-3, er = 9.8;
    for (double f : {10e9, 20e9, 35e9}) {
        double open = 0.0, surface = 0.0;
        xsec::SolverReport report;
        ASSERT_EQ(xsec::XSV2_guided_waves(microstrip(w, h, er), f, &open, &surface, &report), 0) << report.error;
        EXPECT_EQ(open, 1.0);
        const double expected = tm0_index(er, h, f);
        EXPECT_NEAR(surface, expected, 1e-8 * expected) << f;
    }
    // A closed homogeneous stack's parallel-plate TEM wave lies at sqrt(er)
    // itself: scanned up to its end, it adds no limit below.
    xsec::StripStack closed = microstrip(w, h, er);
    closed.er[1] = er;
    closed.h[1] = h;
    double open = -1.0, surface = -1.0;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_guided_waves(closed, 10e9, &open, &surface, &report), 0) << report.error;
    EXPECT_EQ(open, 0.0);
    EXPECT_LT(surface, std::sqrt(er));
}

TEST(XsecDispersion, LossyModesFollowTheirLosslessSlopeInTheComplexPlane)
{
    // The dispersion relation is analytic in the substrate's permittivity:
    // er (1 - j t) moves each mode by -j t er d neff / d er to first order,
    // at any frequency, so the complex root search must land there from
    // its real static start. d neff / d er by central differences of
    // lossless solves. (The shift is mostly the filling factor's: the
    // kernels' own dependence on the complex beta is checked below.)
    const double er = 9.8, t = 0.02, d = 0.05, f = 20e9;
    xsec::StripStack s = coupled_microstrip(er);
    std::vector<Cvalue> up, down, lossy;
    xsec::SolverReport report;
    s.er[0] = er + d;
    ASSERT_EQ(xsec::XSV2_dispersion(s, f, &up, &report), 0) << report.error;
    s.er[0] = er - d;
    ASSERT_EQ(xsec::XSV2_dispersion(s, f, &down, &report), 0) << report.error;
    s.er[0] = er;
    s.tan_delta[0] = t;
    ASSERT_EQ(xsec::XSV2_dispersion(s, f, &lossy, &report), 0) << report.error;
    ASSERT_EQ(lossy.size(), 2u);
    for (int m = 0; m < 2; ++m) {
        const double slope = (up[(size_t)m].real() - down[(size_t)m].real()) / (2.0 * d);
        const double expected = -t * er * slope;
        EXPECT_NEAR(lossy[(size_t)m].imag(), expected, 2e-2 * std::fabs(expected)) << m;
        EXPECT_NEAR(lossy[(size_t)m].real(), 0.5 * (up[(size_t)m].real() + down[(size_t)m].real()), 1e-3) << m;
    }
}

TEST(XsecDispersion, DynamicMatricesAreAnalyticInTheComplexIndex)
{
    // Above every wave of the stack the spectral integrands are analytic
    // in beta, so C(neff) and C_A(neff) are too: by Cauchy-Riemann the
    // derivative along the imaginary axis is j times the one along the
    // real axis. Central differences of step h on both axes agree to
    // h^2 / 3 times the third derivative (about 2e-4 of the derivative
    // here). A solver that took the kernels at the real part of neff only
    // would show no change along the imaginary axis at all; one that
    // conjugated the image variable below the real axis, instead of taking
    // the root on the decaying branch, misses by about 1%. The point lies
    // off the real axis (an attenuated mode), so that no difference
    // crosses it.
    xsec::StripStack s = coupled_microstrip(9.8);
    const double f = 30e9, h = 0.005;
    const Cvalue n0(2.8, -0.1);
    std::vector<Cvalue> C[4], CA[4];
    const Cvalue steps[4] = {Cvalue(h, 0.0), Cvalue(-h, 0.0), Cvalue(0.0, h), Cvalue(0.0, -h)};
    xsec::SolverReport report;
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(xsec::XSV2_dynamic_matrices(s, f, n0 + steps[k], &C[k], &CA[k], &report), 0) << report.error;
    for (int which = 0; which < 2; ++which) {
        const std::vector<Cvalue> *m = which == 0 ? C : CA;
        for (size_t e = 0; e < 4; ++e) {
            const Cvalue along_real = (m[0][e] - m[1][e]) / (2.0 * h);
            const Cvalue along_imag = (m[2][e] - m[3][e]) / (2.0 * h);
            // The pair's matrices do change with the index at 30 GHz.
            EXPECT_GT(std::abs(along_real), 1e-3 * std::abs(m[0][0])) << which << " " << e;
            EXPECT_NEAR(std::abs(along_imag - Cvalue(0.0, 1.0) * along_real), 0.0, 1e-3 * std::abs(along_real))
                << which << " " << e;
        }
    }
}

TEST(XsecDispersion, AStripBelowTheParallelPlateWaveIsRefusedAsLeaky)
{
    // An inverted strip: ground, 0.2 mm of air, the strip, 1 mm of er = 9.8
    // and a cover. Between the planes the stack guides a TM0 wave of index
    // sqrt((h1 + h2) / (h1 / 1 + h2 / er)) at low frequency (the series
    // capacitance of the two layers), while the strip's field stays mostly
    // in the air gap: the strip's mode is slower than nothing and leaks
    // sideways into that wave, so the solve refuses it by name.
    xsec::StripStack s;
    s.layers = 2;
    s.er[0] = 1.0, s.er[1] = 9.8;
    s.h[0] = 0.2e-3, s.h[1] = 1e-3;
    s.width = {1e-3};
    s.left = {0.0};
    s.thickness = {0.0};
    s.position = {1};
    double open = -1.0, surface = 0.0;
    xsec::SolverReport report;
    ASSERT_EQ(xsec::XSV2_guided_waves(s, 100e6, &open, &surface, &report), 0) << report.error;
    EXPECT_EQ(open, 0.0);
    const double series = std::sqrt(1.2e-3 / (0.2e-3 + 1e-3 / 9.8));
    EXPECT_NEAR(surface, series, 1e-4 * series);
    xsec::LineParameters p;
    ASSERT_EQ(xsec::XSV2(s, &p, &report), 0) << report.error;
    ASSERT_LT(std::sqrt(p.C[0] / p.C0[0]), series);
    std::vector<Cvalue> neff;
    xsec::SolverReport refused;
    EXPECT_NE(xsec::XSV2_dispersion(s, 5e9, &neff, &refused), 0);
    EXPECT_EQ(refused.error.rfind("Mode 1 is leaky: its effective index ", 0), 0u) << refused.error;
}

TEST(XsecDispersion, AModeAtTheOpenRegionsIndexIsBelowCutoff)
{
    // A strip on a layer of er = 0.5 under an open top: its static index
    // lies below the air's 1, so it is not guided at all.
    xsec::StripStack s = microstrip(0.6e-3, 0.635e-3, 0.5);
    std::vector<Cvalue> neff;
    xsec::SolverReport report;
    EXPECT_NE(xsec::XSV2_dispersion(s, 5e9, &neff, &report), 0);
    EXPECT_EQ(report.error.rfind("Mode 1 is below cutoff: its effective index ", 0), 0u) << report.error;
    EXPECT_NE(report.error.find("does not exceed the open region's index 1."), std::string::npos) << report.error;
}

}  // namespace
