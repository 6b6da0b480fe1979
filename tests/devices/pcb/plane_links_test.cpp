// The plane links against the parallel-plate line they stand for, the dense
// complex inversion against a direct inverse, and the port solution of
// small networks against their closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "devices/pcb/plane_links.h"
#include "devices/pcb/plane_ports.h"
#include "sparse/sparse.h"
#include "utils/utils.h"

namespace {

using namespace pcb::plane;
using Cx = std::complex<double>;

constexpr double kPi = 3.141592653589793;
constexpr double kMu0 = 4e-7 * kPi;
constexpr double kC0 = 299792458.0;
constexpr double kEps0 = 1.0 / (kMu0 * kC0 * kC0);
// The links' impedance constant 532.78... is sqrt(2) eta0 with eta0 from
// eps0 = 8.854e-12: their impedances agree with this eta0 to 2e-5.
constexpr double kEta0 = kMu0 * kC0;
constexpr double kEtaMatch = 2e-5;

// A link of the TLM mesh is a parallel-plate line of length c / sqrt(2)
// and impedance sqrt(2) eta0 d / (c sqrt(er)): the capacitance of the link,
// half at each end, is er eps0 c^2 / (2 d), its inductance mu0 d.
TEST(PlaneLinks, SinglePlaneLinkIsItsParallelPlateLine)
{
    const double er = 4.5, d = 0.2e-3, c = 1e-3;
    const PlaneStatics s = statictlpar(er, 0, 5.8e7, d, c);
    EXPECT_NEAR(s.Z, std::sqrt(2.0) * kEta0 * d / (c * std::sqrt(er)), kEtaMatch * s.Z);
    EXPECT_EQ(s.Z2, 2 * s.Z);
    EXPECT_EQ(s.Rdc, 0.0);
    for (double f : {1e6, 3e9}) {
        const double w = 2 * kPi * f, theta = w * c / std::sqrt(2.0) * std::sqrt(er) / kC0;
        LinkAdmittance in, edge;
        tlypar(w, c, 0, 5.8e7, s, &in, &edge);
        const double Z = std::sqrt(2.0) * kEta0 * d / (c * std::sqrt(er));
        EXPECT_NEAR(in.Ys.imag(), -1 / (Z * std::tan(theta)), kEtaMatch * std::abs(in.Ys));
        EXPECT_NEAR(in.Yt.imag(), 1 / (Z * std::sin(theta)), kEtaMatch * std::abs(in.Yt));
        EXPECT_EQ(in.Ys.real(), 1e-150);
        EXPECT_NEAR(edge.Yt.imag(), in.Yt.imag() / 2, 1e-9 * std::abs(in.Yt));
        if (f < 1e7) {
            EXPECT_NEAR((in.Ys + in.Yt).imag() / w, er * kEps0 * c * c / (4 * d), kEtaMatch * er * kEps0 * c * c / d);
            EXPECT_NEAR(1 / (w * in.Yt.imag()), kMu0 * d, kEtaMatch * kMu0 * d);
        }
    }
    // Zero and sub-1 rad/s frequencies are evaluated at 1 rad/s.
    LinkAdmittance a, b, e;
    tlypar(0.0, c, 0, 5.8e7, s, &a, &e);
    tlypar(1.0, c, 0, 5.8e7, s, &b, &e);
    EXPECT_EQ(a.Ys, b.Ys);
}

// A lossy plane: the series resistance per length of the cell-wide strip,
// Re(-1/Yt) / c for a short link, is the DC resistance 2 / (T sigma c) of
// both plates at a low frequency and 2 sqrt(pi f mu0 / sigma) / c where the
// skin depth is far below the thickness. (The surface impedance of a thin
// plate, (1 + j) / (1 - exp(-(1 + j) x)) in units of its skin resistance,
// is its DC resistance times 1 + x/2 for x = T / skin depth: at 1 Hz that
// is 3e-4 above.)
TEST(PlaneLinks, LossyPlaneResistanceFromDcToSkinEffect)
{
    const double er = 4.5, d = 0.2e-3, c = 0.1e-3, T = 35e-6, sigma = 5.8e7;
    const PlaneStatics s = statictlpar(er, T, sigma, d, c);
    EXPECT_NEAR(s.Rdc, 2 / (T * sigma * c), 1e-12 * s.Rdc);
    const struct {
        double f, want;
    } cases[] = {{1.0, 2 / (T * sigma * c)}, {1e9, 2 * std::sqrt(kPi * 1e9 * kMu0 / sigma) / c}};
    for (const auto &k : cases) {
        LinkAdmittance in, edge;
        tlypar(2 * kPi * k.f, c, T, sigma, s, &in, &edge);
        EXPECT_NEAR((-1.0 / in.Yt).real() / c, k.want, 2e-3 * k.want) << k.f;
    }
}

PlanePairGeometry pair(double epg, double d, double eu, double hu, double el, double hl)
{
    return {epg, d, eu, hu, el, hl, 0, 5.8e7, 0, 5.8e7, 0, 1.1e153, 0, 1.1e153};
}

// The coupled link of a plane pair at a low frequency: the self plus
// transfer blocks are a quarter of the cell's capacitance matrix
// eps0 c^2 [[eu/hu + epg/d, -epg/d], [-epg/d, el/hl + epg/d]] (half the
// link's, at each end), the transfer block -1/(j w c) times the inverse of
// the inductance matrix, which is c0^2 times the air capacitance per length.
TEST(PlaneLinks, PlanePairLinkIsItsCoupledParallelPlates)
{
    const double c = 1e-3, f = 1e6, w = 2 * kPi * f;
    const struct {
        double epg, d, eu, hu, el, hl;
    } cases[] = {{4.5, 0.2e-3, 4.5, 0.5e-3, 4.5, 0.3e-3}, {4.5, 0.2e-3, 3.0, 0.5e-3, 2.2, 0.3e-3}};
    for (const auto &k : cases) {
        const PlanePairStatics s = staticctlpar(pair(k.epg, k.d, k.eu, k.hu, k.el, k.hl), c);
        const SkinTerms r = skineff(w, s, c);
        PairAdmittance in, edge;
        ctlypar(w, c, s, r, &in, &edge);
        const double scale = kEps0 * c * c / 4;
        const double C11 = scale * (k.eu / k.hu + k.epg / k.d), C22 = scale * (k.el / k.hl + k.epg / k.d),
                     C12 = -scale * k.epg / k.d;
        EXPECT_NEAR((in.A + in.D).imag() / w, C11, 1e-5 * C11);
        EXPECT_NEAR((in.E + in.F).imag() / w, C22, 1e-5 * C22);
        EXPECT_NEAR((in.B + in.C).imag() / w, C12, 1e-5 * C11);
        const double air = kEps0 * c;
        const Cx k_t(0, -w * c);
        EXPECT_NEAR((in.D * k_t).real() / (kC0 * kC0), air * (1 / k.hu + 1 / k.d), 1e-5 * air / k.d);
        EXPECT_NEAR((in.F * k_t).real() / (kC0 * kC0), air * (1 / k.hl + 1 / k.d), 1e-5 * air / k.d);
        EXPECT_NEAR((in.C * k_t).real() / (kC0 * kC0), -air / k.d, 1e-5 * air / k.d);
        // The edge link: half the admittance in imaginary part.
        EXPECT_NEAR(edge.A.imag(), in.A.imag() / 2, 1e-9 * std::abs(in.A));
    }
}

// Outer regions of equal stiffness far softer than the pair (Xu / Xp <
// 0.0004 at rho = 1): the lower region is stiffened to Xl = 0.0004 Xp and
// the upper to Xu = 0.0025 Xl, heights that the inductance matrix shows.
TEST(PlaneLinks, SoftOuterRegionsAreStiffened)
{
    const double c = 1e-3, d = 0.1e-3, epg = 4.0;
    const PlanePairStatics s = staticctlpar(pair(epg, d, 1.0, 0.1, 1.0, 0.1), c);
    const double hl = d * std::sqrt(1.0 / (0.0004 * epg)), hu = hl / std::sqrt(0.0025);
    double L11, L22, L12;
    leval(c, d, hu, hl, &L11, &L22, &L12);
    EXPECT_NEAR(s.L11, L11, 1e-9 * L11);
    EXPECT_NEAR(s.L22, L22, 1e-9 * L22);
    EXPECT_NEAR(s.L12, L12, 1e-9 * L12);
}

// Conductor loss of the pair: at a low frequency the path resistance per
// length of the cell-wide strip is its DC value R1dc / c (R1dc = 1 / (sigma
// T) of the one lossy plane), at a high one sqrt(f) W11.
TEST(PlaneLinks, PlanePairSkinTermsFromDcToSkinEffect)
{
    const double c = 1e-3, T = 35e-6, sigma = 5.8e7;
    PlanePairGeometry g = pair(4.5, 0.2e-3, 4.5, 0.5e-3, 4.5, 0.3e-3);
    g.T1 = T;
    g.s1 = sigma;
    const PlanePairStatics s = staticctlpar(g, c);
    EXPECT_NEAR(s.R1dc, 1 / (sigma * T), 1e-12 * s.R1dc);
    EXPECT_EQ(s.R2dc, 0.0);
    ASSERT_GT(s.W11, 0.0);
    const SkinTerms low = skineff(2 * kPi * 1.0, s, c);
    EXPECT_NEAR(low.R11a, s.R1dc / c, 1e-3 * s.R1dc / c);
    const double f = 1e10;
    const SkinTerms high = skineff(2 * kPi * f, s, c);
    EXPECT_NEAR(high.R11a, std::sqrt(f) * s.W11, 1e-6 * std::sqrt(f) * s.W11);
    EXPECT_NEAR(high.R11b, std::sqrt(f) * s.W11, 1e-6 * std::sqrt(f) * s.W11);
    // The W11 of a lone lossy plane with its surfaces facing the pair and
    // the upper region: Rs / mu0 times the growth of L11 with d and hu.
    double L11, L22, L12, Ld, Lu, x;
    leval(c, 0.2e-3, 0.5e-3, 0.3e-3, &L11, &L22, &L12);
    leval(c, 0.2e-3 * 1.001, 0.5e-3, 0.3e-3, &Ld, &x, &x);
    leval(c, 0.2e-3, 0.5e-3 * 1.001, 0.3e-3, &Lu, &x, &x);
    const double q = std::sqrt(kPi / (kMu0 * sigma));
    EXPECT_NEAR(s.W11, q * ((Ld - L11) / (0.2e-6) + (Lu - L11) / (0.5e-6)), 1e-6 * s.W11);
}

// A direct inverse by Gauss-Jordan elimination with full row swaps.
ComplexRows direct_inverse(ComplexRows a)
{
    const size_t n = a.size();
    ComplexRows inv(n, std::vector<Cx>(n));
    for (size_t i = 0; i < n; ++i)
        inv[i][i] = 1.0;
    for (size_t k = 0; k < n; ++k) {
        size_t p = k;
        for (size_t i = k; i < n; ++i)
            if (std::abs(a[i][k]) > std::abs(a[p][k]))
                p = i;
        std::swap(a[k], a[p]);
        std::swap(inv[k], inv[p]);
        const Cx pivot = a[k][k];
        for (size_t j = 0; j < n; ++j) {
            a[k][j] /= pivot;
            inv[k][j] /= pivot;
        }
        for (size_t i = 0; i < n; ++i)
            if (i != k) {
                const Cx m = a[i][k];
                for (size_t j = 0; j < n; ++j) {
                    a[i][j] -= m * a[k][j];
                    inv[i][j] -= m * inv[k][j];
                }
            }
    }
    return inv;
}

TEST(PlanePorts, ComplexInverseEqualsDirectInverse)
{
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (size_t n : {1u, 2u, 5u, 9u}) {
        ComplexRows a(n, std::vector<Cx>(n));
        for (auto &row : a)
            for (Cx &z : row)
                z = {u(generator), u(generator)};
        a[0][0] = 1e-9; // a small leading entry forces a row exchange
        const ComplexRows want = direct_inverse(a);
        ComplexRows copy = a, got;
        ASSERT_EQ(cmxinv(got, copy), 1);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = 0; j < n; ++j)
                EXPECT_LT(std::abs(got[i][j] - want[i][j]), 1e-10 * (1 + std::abs(want[i][j]))) << n;
    }
    ComplexRows singular = {{1, 2}, {0, 0}}, result;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(cmxinv(result, singular), 0);
    std::string text = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Singular matrix--Null row!"), std::string::npos) << text;
    gError = 0;
}

// One node per port, joined as the case says, solved through the sparse
// package with the ports terminated in 50 ohm.
std::vector<Cx> solve(int ports, const std::vector<std::tuple<int, int, Cx>> &entries)
{
    int status = 0;
    SparseMatrix *m = spCreate(ports, 1, &status);
    EXPECT_NE(m, nullptr);
    spSetComplex(m);
    std::vector<SparseElement *> diagonals;
    std::vector<int> nodes;
    for (int k = 1; k <= ports; ++k) {
        diagonals.push_back(spGetElement(m, k, k));
        nodes.push_back(k);
    }
    for (const auto &[r, col, y] : entries) {
        SparseElement *e = spGetElement(m, r, col);
        e->Real += y.real();
        e->Imag += y.imag();
    }
    PortWork work;
    work.resize(ports, ports);
    std::vector<double> out(2 * static_cast<size_t>(ports) * (ports + 1));
    EXPECT_EQ(solve_ports("X1", m, diagonals, nodes, work, out.data()), 1);
    spDestroy(m);
    std::vector<Cx> s;
    for (size_t k = 0; k < out.size() / 2; ++k)
        s.emplace_back(out[2 * k], out[2 * k + 1]);
    return s;
}

// One port with a shunt Y: g = (1 - 50 Y) / (1 + 50 Y), then the series
// 5e-5 ohm: Z = 50 (1 + g) / (1 - g) + 5e-5, g' = (Z - 50) / (Z + 50). An
// open port reflects 1 (its Z does not exist).
TEST(PlanePorts, OnePortIsItsTerminatedAdmittance)
{
    for (Cx y : {Cx(0.01, 0.03), Cx(1e-6, -0.2), Cx(0, 0)}) {
        const std::vector<Cx> s = solve(1, {{1, 1, y}});
        const Cx g = (1.0 - 50.0 * y) / (1.0 + 50.0 * y);
        const Cx want = y == Cx(0, 0) ? Cx(1, 0) : [&] {
            const Cx Z = 50.0 * (1.0 + g) / (1.0 - g) + 5e-5;
            return (Z - 50.0) / (Z + 50.0);
        }();
        EXPECT_LT(std::abs(s[0] - want), 1e-12) << y;
        EXPECT_EQ(s[1], Cx(50, 0));
    }
}

// Two ports joined by a series admittance Y: the path 2 R + 1/Y between
// two 50 ohm terminations, S11 = Zs / (Zs + 100), S21 = 100 / (Zs + 100).
TEST(PlanePorts, SeriesAdmittanceBetweenTwoPorts)
{
    const Cx y(0.05, -0.02);
    const std::vector<Cx> s = solve(2, {{1, 1, y}, {2, 2, y}, {1, 2, -y}, {2, 1, -y}});
    const Cx zs = 2 * 5e-5 + 1.0 / y;
    EXPECT_LT(std::abs(s[0] - zs / (zs + 100.0)), 1e-12);
    EXPECT_LT(std::abs(s[1] - 100.0 / (zs + 100.0)), 1e-12);
    EXPECT_LT(std::abs(s[2] - s[1]), 1e-14);
    EXPECT_LT(std::abs(s[3] - s[0]), 1e-12);
    EXPECT_EQ(s[4], Cx(50, 0));
    EXPECT_EQ(s[5], Cx(50, 0));
}

} // namespace
