// The closed forms the spiral inductors and the suspended-substrate lines
// share: the segment mutual inductances against Grover's filament formula,
// the turn coupling, the Jacobi sn against the inverted elliptic integral,
// and the coupled-strip fringing capacitances against the conformal maps of
// a strip between two ground planes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "devices/distributed/line_math.h"
#include "microstrip_closed_forms.h"
#include "stripline_closed_forms.h"

using namespace distributed;

namespace {

constexpr double kEpsilon0PerCm = 10 / (36 * kPi); // pF/cm

// Neumann's integral of two parallel filaments on the z axis, from a1 to a2
// and from b1 to b2, d apart, in nanohenries: (mu0 / 4 pi) times the
// double antiderivative F(u) = u asinh(u/d) - sqrt(u^2 + d^2) of
// 1/sqrt(u^2 + d^2) taken at the four end distances.
double filament_mutual(double a1, double a2, double b1, double b2, double d)
{
    auto F = [d](double u) { return u * std::asinh(u / d) - std::sqrt(u * u + d * d); };
    return 100 * (F(a2 - b1) - F(a2 - b2) - F(a1 - b1) + F(a1 - b2));
}

// The geometric mean distance of two coplanar strips of width w whose
// centres are d apart: ln G = (1/w^2) double integral of ln|x1 - x2|, with
// the double antiderivative u^2 ln|u| / 2 - 3 u^2 / 4.
double strip_gmd(double w, double d)
{
    auto P = [](double u) { return u == 0 ? 0.0 : u * u * std::log(std::fabs(u)) / 2 - 0.75 * u * u; };
    return std::exp((P(d + w) + P(d - w) - 2 * P(d)) / (w * w));
}

// F(phi, k) by Simpson's rule on 2000 intervals: sn(F(phi, k), k) = sin phi.
double incomplete_first_kind(double phi, double k)
{
    const int n = 2000;
    const double h = phi / n;
    double sum = 0;
    for (int i = 0; i <= n; ++i) {
        const double s = std::sin(i * h), f = 1 / std::sqrt(1 - k * k * s * s);
        sum += f * (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2));
    }
    return sum * h / 3;
}

// The fringe of a zero-thickness strip in air in pF/cm, its whole
// per-length capacitance less the parallel-plate part, for Cohn's coupled
// striplines, ground planes b apart: a strip of the pair has
// C / eps0 = 4 K(k) / K(k'), k = tanh(pi W / 2b) tanh(pi (W + S) / 2b)
// (even) or tanh(pi W / 2b) coth(pi (W + S) / 2b) (odd), and the isolated
// strip k = tanh(pi W / 2b); the parallel plates give 4 W / b.
double cohn_fringe(double k, double W, double b) { return (4 * cohn::ratio(k) - 4 * W / b) * kEpsilon0PerCm; }

} // namespace

TEST(SpiralHelpers, SegmentMutualInductancesAreGroversFilaments)
{
    // Centred segments (MLSPL) and segments displaced along their axis or
    // out of the plane (MLYSPL) against Neumann's integral: a very narrow
    // strip is a filament, so its distance is the centre distance.
    const struct {
        double l1, l2, dx, dy, dz;
    } cases[] = {
        {1e-3, 1e-3, 0.2e-3, 0, 0},      // equal lengths: nothing subtracted
        {1e-3, 0.4e-3, 0.15e-3, 0, 0},   // unequal, centred
        {2e-3, 0.5e-3, 0.1e-3, 0, 0.3e-3}, // an image plane below
        {0.6e-3, 1.5e-3, 0.3e-3, 0, 0},  // the second longer
    };
    for (const auto &c : cases) {
        const double d = std::sqrt(c.dx * c.dx + c.dz * c.dz);
        const double want = filament_mutual(-c.l1 / 2, c.l1 / 2, -c.l2 / 2, c.l2 / 2, d);
        if (c.dz == 0) {
            EXPECT_NEAR(MLSPL(1e-12, c.l1, c.l2, 0, 0, c.dx, 0), want, 1e-9 * want) << c.l1 << " " << c.l2;
        }
        EXPECT_NEAR(MLYSPL(1e-12, c.l1, c.l2, 0, 0, 0, c.dx, 0, c.dz), want, 1e-9 * want) << c.l1 << " " << c.l2;
    }
    // A strip of width w is a filament at the strips' geometric mean
    // distance; the library's three-term series of ln G against the exact
    // double integral, w / d = 0.5 (the next term is of order 1e-5).
    const double w = 0.1e-3, d = 0.2e-3, l = 1e-3;
    const double gmd = filament_mutual(-l / 2, l / 2, -l / 2, l / 2, strip_gmd(w, d));
    EXPECT_NEAR(MLSPL(w, l, l, 0, 0, d, 0), gmd, 2e-5 * gmd);
    EXPECT_NEAR(MLYSPL(w, l, l, 0, 0, 0, 0, d, 0), gmd, 2e-5 * gmd);
}

TEST(SpiralHelpers, TurnCouplingIsTheMagnitudeOfItsPhasors)
{
    // |a + c (1 - e^-j t1) + c (1 - e^-j t2)| with the imaginary part of the
    // two couplings added: sqrt((a + c(2 - cos t1 - cos t2))^2 + (c(sin t1 + sin t2))^2).
    const struct {
        double a, c, t1, t2;
    } cases[] = {{1, 0, 0.7, 0.2}, {1, 2, 0, 0}, {0.5, 0.3, 0.4, 0}, {2, 1.5, 1.1, 2.5}};
    for (const auto &c : cases) {
        const std::complex<double> j(0, 1);
        const double want = std::abs(c.a + c.c * (1.0 - std::exp(-j * c.t1)) + c.c * (1.0 - std::exp(-j * c.t2)));
        EXPECT_NEAR(CAPSPL(c.a, c.c, c.t1, c.t2), want, 1e-14 * want);
    }
    // In phase the coupling carries no current: the ground part alone.
    EXPECT_DOUBLE_EQ(CAPSPL(0.25, 7, 0, 0), 0.25);
}

TEST(SpiralHelpers, JacobiSnInvertsTheEllipticIntegral)
{
    for (double k : {0.1, 0.5, 0.9, 0.99, 0.999999})
        for (double phi : {0.3, 1.0, 1.5}) {
            const double u = incomplete_first_kind(phi, k);
            EXPECT_NEAR(SN(u, k), std::sin(phi), 1e-10) << "k " << k << " phi " << phi;
        }
    EXPECT_DOUBLE_EQ(SN(0.7, 0), std::sin(0.7));
    EXPECT_NEAR(SN(0.7, 1), std::tanh(0.7), 1e-15);
    EXPECT_NEAR(SN(30, 1), 1.0, 1e-15);
}

// In air with the strips half-way between the ground and the cover the
// structure is a pair of coupled striplines, whose conformal map is exact
// (Cohn). A strip's fringe there is two edges, each to two planes; the
// routine gives the share of one edge to one plane. Spaced widely, odd and
// even both give the isolated strip's; close, the inner edge's share is
// half of what the pair adds to the outer edge's (strips wide enough,
// W = b, that their edges do not see each other).
TEST(SpiralHelpers, CoupledStripFringeInAirIsCohnsStripline)
{
    const double b = 2e-3;
    for (double W : {0.2e-3, 0.5e-3, 1e-3, 2e-3}) {
        const double isolated = cohn_fringe(std::tanh(kPi * W / (2 * b)), W, b) / 4;
        EXPECT_NEAR(Cfodd(W, 20e-3, 1, 0, b / 2, b / 2), isolated, 1e-4 * isolated) << W;
        EXPECT_NEAR(Cfeven(W, 20e-3, 1, 0, b / 2, b / 2), isolated, 1e-4 * isolated) << W;
    }
    const double W = b, t = std::tanh(kPi * W / (2 * b)), outer = cohn_fringe(t, W, b) / 4;
    for (double S : {0.05e-3, 0.2e-3, 1e-3, 2e-3}) {
        const double u = std::tanh(kPi * (W + S) / (2 * b));
        const double odd = (cohn_fringe(t / u, W, b) - 2 * outer) / 2;
        const double even = (cohn_fringe(t * u, W, b) - 2 * outer) / 2;
        // The modulus search stops within 1e-3 of the aspect ratio.
        EXPECT_NEAR(Cfodd(W, S, 1, 0, b / 2, b / 2), odd, 5e-3 * outer) << S;
        EXPECT_NEAR(Cfeven(W, S, 1, 0, b / 2, b / 2), even, 5e-3 * outer) << S;
    }
}

// Off the centre plane, the edge of a wide strip h1 above the ground and
// h2 below the cover (d = h1 + h2) has the fringe worked out from the
// Schwarz-Christoffel map dw/dt = (d/pi)(t - c)/(t(t - 1)), c = h2/d: the
// tip lies at x = (d/pi)(c ln c + (1 - c) ln(1 - c)), so the charge short
// of the parallel plates gives C / eps0 = (1/pi)((d/h1) ln(d/h2) + (d/h2)
// ln(d/h1)) for both planes, half of it per plane on average. In air a
// layer of substrate is air too: splitting the height between Hl and H
// changes nothing.
TEST(SpiralHelpers, CoupledStripFringeOffCentreAndSuspended)
{
    const double d = 1e-3, W = 1e-3, S = 0.1;
    for (double p : {0.4, 0.45, 0.55, 0.6}) {
        const double h1 = p * d, h2 = d - h1;
        const double edge = ((d / h1) * std::log(d / h2) + (d / h2) * std::log(d / h1)) / kPi * kEpsilon0PerCm / 2;
        EXPECT_NEAR(Cfodd(W, S, 1, 0, h1, h2), edge, 3e-3 * edge) << p;
        EXPECT_NEAR(Cfeven(W, S, 1, 0, h1, h2), edge, 3e-3 * edge) << p;
    }
    for (double S2 : {0.1e-3, 1e-3}) {
        EXPECT_NEAR(Cfodd(W, S2, 1, 0.3e-3, 0.2e-3, 0.7e-3), Cfodd(W, S2, 1, 0, 0.5e-3, 0.7e-3), 1e-12);
        EXPECT_NEAR(Cfeven(W, S2, 1, 0.3e-3, 0.2e-3, 0.7e-3), Cfeven(W, S2, 1, 0, 0.5e-3, 0.7e-3), 1e-12);
    }
}

// With the cover far away (as the spirals call it) the strip is a
// microstrip in air, whose whole capacitance eps0 eta0 / Z01 follows from
// Hammerstad's Z01 (0.01 % accurate): the routine's isolated edge is a
// quarter of the fringe, odd and even on either side of it within the
// spacing the modulus search can reach. A substrate adds to the fringe.
TEST(SpiralHelpers, CoupledStripFringeUnderAFarCoverIsAMicrostrips)
{
    const double H = 1e-3;
    for (double u : {0.1, 0.3, 1.0}) {
        const double W = u * H, quarter = (hj::kEta0 / hj::z01(u) - u) * kEpsilon0PerCm / 4;
        const double odd = Cfodd(W, 1000 * W, 1, H * 1e-8, H, H * 1e5),
                     even = Cfeven(W, 1000 * W, 1, H * 1e-8, H, H * 1e5);
        EXPECT_GE(odd, even) << u;
        EXPECT_NEAR(odd, quarter, 0.03 * quarter) << u;
        EXPECT_NEAR(even, quarter, 0.05 * quarter) << u;
        EXPECT_GT(Cfeven(W, 1000 * W, 9.8, H * 1e-8, H, H * 1e5), even);
    }
}

// Past the widest period the routine can represent, a spacing is taken at
// that period; a strip as wide as it leaves no gap and is refused instead
// of giving a negative capacitance.
TEST(SpiralHelpers, CoupledStripFringeRefusesAStripWiderThanItsPeriod)
{
    const double H = 0.5e-3, widest = cfeo_widest_period(0, H);
    EXPECT_NEAR(widest, 4 * cohn::K(0.999998) * H / kPi, 1e-6 * widest);
    EXPECT_DOUBLE_EQ(Cfeven(0.3e-3, 1, 1, 0, H, H), Cfeven(0.3e-3, widest - 0.3e-3, 1, 0, H, H));
    EXPECT_THROW(Cfeven(1.01 * widest, 1e-3, 1, 0, H, H), ElementEscape);
    EXPECT_THROW(Cfodd(1.01 * widest, 1e-3, 1, 0, H, H), ElementEscape);
}
