// The bridge of the elevated and bridged rectangular spirals: its route over
// the turns worked out by hand from the corners, its inductances against
// the line over a ground plane (a wire's image, a strip's air capacitance)
// and Rosa's straight wire, its capacitance to the strip it crosses
// against the parallel plate and its fringe bound, the round wire's
// internal impedance against its deep- and shallow-skin limits, and the
// attachment of the bridge's pieces at the ports against the series
// impedances solved directly.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "devices/corva/microstrip/lib_mrindela.h"
#include "devices/corva/microstrip/ml_bridge.h"

namespace {

using namespace corva::mrindela;
constexpr double kPi = 3.141592653589793;
constexpr double kMu0 = 0.4 * kPi; // nH/mm
constexpr double kEps0 = 8.854e-6;  // nF/mm

// L1 = 11.4, L2 = 9.4, L3 = 7.4 mm at a 0.8 mm pitch; corners 1 to 13:
// (-3.2, 0), (8.2, 0), (8.2, 9.4), (0.8, 9.4), (0.8, 0.8), (7.4, 0.8),
// (7.4, 8.6), (1.6, 8.6), (1.6, 1.6), (6.6, 1.6), (6.6, 7.8), (2.4, 7.8),
// (2.4, 2.4): each side one pitch inside the one a turn further out.
Inputs spiral(int Ns, int Ab, double L1 = 11.4)
{
    Inputs in;
    in.Ns = Ns;
    in.L1 = L1, in.L2 = 9.4, in.L3 = 7.4, in.W = 0.45, in.S = 0.35, in.P = 0.8;
    in.Ab = Ab;
    in.Be = 4.0;
    in.bridge = true;
    return in;
}

struct Point {
    double u, v;
};

// Each case: the segment count and angle, the crossings (point and the
// first node of the crossed segment) and the far end of the extension
// (Be = 4). Ab 0 runs straight on from the innermost segment, 90 turns
// off it at a right angle, 45 runs diagonally over the corners.
TEST(CorvaBridge, RouteCrossesTheTurnsItPasses)
{
    const struct {
        int Ns, Ab;
        double L1;
        std::vector<Point> at;
        std::vector<int> seg;
        Point end;
    } cases[] = {
        // Inner end (1.6, 8.6) heading -x: over segment 4 at x = 0.8.
        {7, 0, 11.4, {{0.8, 8.6}}, {4}, {0.8 - 4, 8.6}},
        // Turning +y: over segment 3 at y = 9.4.
        {7, 90, 11.4, {{1.6, 9.4}}, {3}, {1.6, 9.4 + 4}},
        // Diagonally over corner 4.
        {7, 45, 11.4, {{0.8, 9.4}}, {4}, {0.8 - 4, 9.4 + 4}},
        // Inner end (7.4, 8.6) heading +y: over segment 3 at y = 9.4.
        {6, 0, 11.4, {{7.4, 9.4}}, {3}, {7.4, 9.4 + 4}},
        // Turning +x: over segment 2 at x = 8.2.
        {6, 90, 11.4, {{8.2, 8.6}}, {2}, {8.2 + 4, 8.6}},
        {6, 45, 11.4, {{8.2, 9.4}}, {3}, {8.2 + 4, 9.4 + 4}},
        // Inner end (6.6, 1.6) heading +x: over segments 6 and 2.
        {9, 0, 11.4, {{7.4, 1.6}, {8.2, 1.6}}, {6, 2}, {8.2 + 4, 1.6}},
        // Turning -y: over segments 5 and 1.
        {9, 90, 11.4, {{6.6, 0.8}, {6.6, 0.0}}, {5, 1}, {6.6, -4}},
        // Inner end (1.6, 1.6) heading -y: over segments 5 and 1.
        {8, 0, 11.4, {{1.6, 0.8}, {1.6, 0.0}}, {5, 1}, {1.6, -4}},
        // With corner 1 at x = 3.2 the outermost segment ends before x = 1.6.
        {8, 0, 5.0, {{1.6, 0.8}}, {5}, {1.6, 0.8 - 4}},
        // Turning -x: over segment 4 only.
        {8, 90, 11.4, {{0.8, 1.6}}, {4}, {0.8 - 4, 1.6}},
        // Diagonally over corner 5, then through the origin on segment 1
        // (corner 1 at -3.2, left of the diagonal) as node 12.
        {8, 45, 11.4, {{0.8, 0.8}, {0.0, 0.0}}, {5, 1}, {0.8 - 4, 0.8 - 4}},
        // Three segments: no turn to cross.
        {3, 0, 11.4, {}, {}, {0.8, 9.4}},
    };
    for (const auto &c : cases) {
        const Inputs in = spiral(c.Ns, c.Ab, c.L1);
        Geometry g;
        ASSERT_TRUE(nodes("L1", in, &g));
        g.Nc = brgnr(in, g);
        ASSERT_EQ(g.Nc, static_cast<int>(c.at.size())) << c.Ns << " " << c.Ab;
        ASSERT_TRUE(brgloc("L1", in, &g));
        ASSERT_TRUE(segleng(in, &g));
        // The point above the inner end, then the crossings.
        EXPECT_EQ(g.U[c.Ns + 2], g.U[c.Ns + 1]);
        EXPECT_EQ(g.V[c.Ns + 2], g.V[c.Ns + 1]);
        for (int k = 1; k <= g.Nc; ++k) {
            const int b = c.Ns + 2 + k;
            EXPECT_NEAR(g.U[b], c.at[k - 1].u, 1e-12) << c.Ns << " " << c.Ab << " " << k;
            EXPECT_NEAR(g.V[b], c.at[k - 1].v, 1e-12) << c.Ns << " " << c.Ab << " " << k;
            EXPECT_EQ(g.nsb[k], c.seg[k - 1]) << c.Ns << " " << c.Ab << " " << k;
            EXPECT_EQ(g.nbn[k], b);
        }
        EXPECT_NEAR(g.U[c.Ns + g.Nc + 3], c.end.u, 1e-12) << c.Ns << " " << c.Ab;
        EXPECT_NEAR(g.V[c.Ns + g.Nc + 3], c.end.v, 1e-12) << c.Ns << " " << c.Ab;
        EXPECT_EQ(g.nodes(), c.Ns + g.Nc + 2);
    }
    // Four segments cannot turn off at 90 degrees.
    const Inputs four = spiral(4, 90);
    Geometry g;
    ASSERT_TRUE(nodes("L1", four, &g));
    g.Nc = brgnr(four, g);
    EXPECT_FALSE(brgloc("L1", four, &g));
}

// Rosa's straight round wire of radius r and length l with its current on
// the surface: (mu0 / 2 pi) l (asinh(l / r) - sqrt(1 + r^2 / l^2) + r / l).
double rosa(double r, double l)
{
    return kMu0 / (2 * kPi) * l * (std::asinh(l / r) - std::sqrt(1 + r * r / (l * l)) + r / l);
}

TEST(CorvaBridge, WireIsALineOverItsImage)
{
    // A 25 um wire with its centre 0.118 mm above ground over a spiral of
    // 3 um metal on 0.1 mm: a line of L' = (mu0 / 2 pi) acosh(h / r), each
    // vertical connection a straight wire of the height between.
    Inputs in = spiral(7, 0);
    in.Hs = 0.1, in.Ts = 0.003, in.Dw = 0.025, in.Hb = 0.118;
    BridgeL L;
    ASSERT_EQ(brgind("L1", in, in.Hb, 0, 0, in.Dw, &L), 0);
    const double per = kMu0 / (2 * kPi) * std::acosh(in.Hb / (in.Dw / 2));
    EXPECT_NEAR(L.Lx, per * in.P, 1e-9 * per);
    EXPECT_NEAR(L.Le, per * in.Be, 1e-9 * per);
    EXPECT_NEAR(L.Lp, rosa(in.Dw / 2, in.Hb - in.Hs), 1e-6 * L.Lp);
    EXPECT_NEAR(L.Lv, L.Lp, 1e-12);
    // Diagonally each piece is sqrt(2) pitches long; the extension stays.
    in.Ab = 45;
    BridgeL diagonal;
    ASSERT_EQ(brgind("L1", in, in.Hb, 0, 0, in.Dw, &diagonal), 0);
    EXPECT_NEAR(diagonal.Lx, std::sqrt(2.0) * L.Lx, 1e-12);
    EXPECT_NEAR(diagonal.Le, L.Le, 1e-12);
    // The wire must clear the spiral's metal by its radius.
    in.Hb = in.Hs + in.Ts + in.Dw / 2;
    EXPECT_EQ(brgind("L1", in, in.Hb, 0, 0, in.Dw, &L), 2);
}

TEST(CorvaBridge, StripIsALineOfItsAirCapacitance)
{
    // L' = mu0 eps0 / C'(air): a wide strip has less than the parallel
    // plate's mu0 h / w (its fringe adds capacitance) and more than that
    // of the plate widened by 2 h at each edge (the fringe of a strip over
    // ground grows only as ln(w / h) / pi per edge, below 2 eps0 up to
    // w = 20 h).
    for (double u : {2.0, 5.0, 10.0, 20.0}) {
        Inputs in = spiral(7, 0);
        in.Hs = 0.1, in.Ts = 0.003, in.Hb = 0.01, in.Wb = u * in.Hb, in.Tb = 1e-9;
        BridgeL L;
        // An underpass 0.01 mm over ground under the spiral at 0.1 mm.
        ASSERT_EQ(brgind("L1", in, in.Hb, in.Wb, in.Tb, 0, &L), 0);
        const double per = L.Lx / in.P;
        EXPECT_LT(per, kMu0 * in.Hb / in.Wb) << u;
        EXPECT_GT(per, kMu0 * in.Hb / (in.Wb + 4 * in.Hb)) << u;
        // Its vertical connection is a post of the spiral's cross-section.
        EXPECT_GT(L.Lp, 0.0);
    }
    // A strip that meets the spiral's level is refused.
    Inputs in = spiral(7, 0);
    in.Hs = 0.1, in.Ts = 0.003, in.Hb = 0.099, in.Wb = 0.02, in.Tb = 0.003;
    BridgeL L;
    EXPECT_EQ(brgind("L1", in, in.Hb, in.Wb, in.Tb, 0, &L), 1);
}

TEST(CorvaBridge, CrossingCapacitanceIsThePlateAndItsFringe)
{
    // A strip bridge a gap D over a turn of width W (pitch P) in a
    // dielectric Er2: no less than the parallel plate eps0 Er2 Wb W / D over
    // one pitch of bridge, no more than that plate widened by 2 D at each of
    // its four edges.
    const struct {
        double Wb, W, D;
    } cases[] = {{0.05, 0.05, 0.005}, {0.1, 0.05, 0.005}, {0.05, 0.1, 0.01}, {0.2, 0.1, 0.004}};
    for (const auto &c : cases) {
        Inputs in = spiral(7, 0);
        in.W = c.W, in.S = 2 * c.W, in.P = 3 * c.W;
        in.Er1 = 12.9, in.Er2 = 3.5, in.Td1 = 0.002, in.Td2 = 0.0;
        in.Hs = 0.1, in.Ts = 0.001, in.Wb = c.Wb, in.Tb = 0.001, in.Hb = in.Hs + c.D, in.Be = 0.1;
        BridgeC C;
        ASSERT_TRUE(brgcap(in, &C));
        const double plate = kEps0 * 3.5 * c.Wb * c.W / c.D;
        const double fringe = kEps0 * 3.5 * (c.Wb + 4 * c.D) * (c.W + 4 * c.D) / c.D;
        EXPECT_GT(C.Cx.imag(), plate) << c.Wb << " " << c.W << " " << c.D;
        EXPECT_LT(C.Cx.imag(), fringe) << c.Wb << " " << c.W << " " << c.D;
        // The upper layer is lossless: no loss part across the gap.
        EXPECT_EQ(C.Cx.real(), 0.0);
        // To ground through the gaps, less than the bridge alone over the
        // ground plane; both positive.
        EXPECT_GT(C.Cg.imag(), 0.0);
        EXPECT_LT(C.Cg.imag() / in.P, C.Ce.imag() / in.Be);
        // At 45 degrees a piece is sqrt(2) pitches long.
        in.Ab = 45;
        BridgeC diagonal;
        ASSERT_TRUE(brgcap(in, &diagonal));
        EXPECT_NEAR(diagonal.Cx.imag(), std::sqrt(2.0) * C.Cx.imag(), 1e-12 * C.Cx.imag());
    }
    // A wire of radius a with its centre D over the turn: the crossing is
    // no more than the line over a full plane, 2 pi eps0 / acosh(D / a) per
    // length, over the pitch.
    Inputs in = spiral(7, 0);
    in.Er1 = 12.9, in.Er2 = 1.0, in.Hs = 0.1, in.Ts = 0.003, in.Dw = 0.025, in.Hb = 0.13, in.Be = 0.1;
    BridgeC C;
    ASSERT_TRUE(brgcap(in, &C));
    const double line = 2 * kPi * kEps0 / std::acosh(0.03 / 0.0125) * in.P;
    EXPECT_LT(C.Cx.imag(), line);
    EXPECT_GT(C.Cx.imag(), 0.2 * line * in.W / in.P);
}

TEST(CorvaBridge, WireInternalImpedanceLimits)
{
    // Gold-like r = 1.41 relative to copper (58000 S/mm), a 25 um wire.
    const double s = 58000, r = 1.41, Dw = 0.025, a = Dw / 2, R0 = r / (s * kPi * a * a);
    double R, X;
    // Deep skin (delta = 10 a): the DC resistance and the internal
    // inductance mu0 / 8 pi of a uniform current. delta^2 = 2 rho / (w mu0)
    // gives w.
    const double deep = 10 * a, w = 2 * (r / s) / (deep * deep * kMu0); // Grad/s with mu0 in nH/mm
    zintw(s, r, Dw, deep, &R, &X);
    EXPECT_NEAR(R, R0, 1e-3 * R0);
    EXPECT_NEAR(X / w, kMu0 / (8 * kPi), 0.01 * kMu0 / (8 * kPi));
    // Shallow skin (delta = a / 100): R = X, the surface resistance over
    // the circumference r / (sigma 2 pi a delta).
    const double shallow = a / 100;
    zintw(s, r, Dw, shallow, &R, &X);
    const double surface = r / (s * 2 * kPi * a * shallow);
    EXPECT_NEAR(R, surface, 1e-3 * surface);
    EXPECT_NEAR(X, surface, 1e-3 * surface);
    // No resistivity, no impedance.
    zintw(s, 0.0, Dw, shallow, &R, &X);
    EXPECT_EQ(R, 0.0);
    EXPECT_EQ(X, 0.0);
}

TEST(CorvaBridge, PiecesResistAsTheirMetalOverTheirLength)
{
    // At 1 MHz the skin (about 80 um in gold) is far deeper than a 10 x 2
    // um strip or a 25 um wire: every piece has its DC resistance
    // r l / (sigma A), the crossing pieces over a pitch, or its diagonal
    // at 45 degrees.
    const double sigma = 58000, r = 1.41;
    for (int Ab : {0, 45}) {
        for (bool wire : {false, true}) {
            Inputs in = spiral(7, Ab);
            in.Hs = 0.1, in.Ts = 0.003, in.rb = r;
            double area;
            if (wire)
                in.Dw = 0.025, in.Hb = 0.118, area = kPi * 0.0125 * 0.0125;
            else
                in.Wb = 0.01, in.Tb = 0.002, in.Hb = 0.108, area = 0.01 * 0.002;
            BridgeL L;
            ASSERT_EQ(brgind("L1", in, in.Hb, in.Wb, in.Tb, in.Dw, &L), 0);
            BridgeZ Z;
            ASSERT_TRUE(bintern("L1", in, 0.001, L, &Z));
            const double per = r / (sigma * area), piece = Ab == 45 ? std::sqrt(2.0) * in.P : in.P;
            EXPECT_NEAR(Z.Rx, per * piece, 1e-3 * per * piece) << Ab << wire;
            EXPECT_NEAR(Z.Re, per * in.Be, 1e-3 * per * in.Be) << Ab << wire;
            EXPECT_NEAR(Z.Rv, per * (in.Hb - in.Hs), 1e-3 * per * (in.Hb - in.Hs)) << Ab << wire;
            EXPECT_NEAR(Z.Rp, Z.Rv, 1e-3 * Z.Rv) << Ab << wire;
            EXPECT_NEAR(bridge_dc_resistance(in, 1), Z.Rx + Z.Re + Z.Rv + Z.Rp, 2e-3 * Z.Rx) << Ab << wire;
        }
    }
}

// The bridge's capacitances into the node matrix: a capacitance between
// two nodes draws no current when both sit at the same voltage, so with
// every node at 1 V only the capacitances to ground draw any: each row of
// the bridge's part of the nodal matrix sums to w times its node's own
// capacitance to ground (0 at the spiral's nodes, whose own ones the
// spiral's part holds).
TEST(CorvaBridge, CapacitancesBetweenNodesLoadBothEnds)
{
    for (int Ab : {0, 45, 90}) {
        Inputs in = spiral(9, Ab);
        in.Hs = 0.1, in.Ts = 0.003, in.Er1 = 12.9, in.Er2 = 3.5, in.Td1 = 0.002, in.Td2 = 0.002;
        in.Wb = 0.01, in.Tb = 0.002, in.Hb = 0.108;
        Network net;
        ASSERT_TRUE(nodes("L1", in, &net.geo));
        net.geo.Nc = brgnr(in, net.geo);
        ASSERT_TRUE(brgloc("L1", in, &net.geo));
        ASSERT_TRUE(segleng(in, &net.geo));
        ASSERT_TRUE(carrayb(in, &net));
        BridgeC C;
        ASSERT_TRUE(brgcap(in, &C));
        brgckt(in, C, &net);
        const int M = net.geo.nodes(), Ns = in.Ns;
        ASSERT_EQ(M, Ns + 4) << Ab; // two crossings
        Mat<cplx> yn;
        yn.resize(M);
        const double w = 2 * kPi * 5.0;
        brgload(net, w, BridgeY{}, &yn);
        for (int i = 1; i <= M; ++i) {
            cplx sum = 0.0;
            for (int j = 1; j <= M; ++j)
                sum += yn(i, j);
            const cplx own = i > Ns + 1 ? w * net.cckt(i, i) : cplx(0.0);
            EXPECT_NEAR(std::abs(sum - own), 0.0, 1e-12 * w * std::abs(C.Cx)) << Ab << " node " << i;
        }
        // Every crossing couples to the spiral with the whole Cx.
        for (int k = Ns + 3; k <= M; ++k) {
            cplx coupled = 0.0;
            for (int l = 1; l <= Ns + 1; ++l)
                coupled += net.cckt(k, l);
            EXPECT_NEAR(std::abs(coupled - C.Cx), 0.0, 1e-12 * std::abs(C.Cx)) << Ab << " node " << k;
        }
    }
}

// A series impedance Za at port 1 and Zb at port 2 of y: the inverse of
// y^-1 + diag(Za, Zb), solved directly.
void with_series(std::complex<double> y[4], std::complex<double> za, std::complex<double> zb)
{
    const std::complex<double> det = y[0] * y[3] - y[1] * y[2];
    std::complex<double> z[4] = {y[3] / det + za, -y[1] / det, -y[2] / det, y[0] / det + zb};
    const std::complex<double> dz = z[0] * z[3] - z[1] * z[2];
    y[0] = z[3] / dz, y[1] = -z[1] / dz, y[2] = -z[2] / dz, y[3] = z[0] / dz;
}

TEST(CorvaBridge, PortsTakeTheVerticalConnectionAndTheExtension)
{
    using C = std::complex<double>;
    const C y0[4] = {C(0.02, -0.3), C(-0.015, 0.28), C(-0.015, 0.28), C(0.025, -0.27)};
    const BridgePorts p{C(0.3, 4.0), C(0.1, 1.5)};
    const C Ce(1e-6, 2e-4);
    const double f = 5.0, w = 2 * kPi * f;
    // Under the spiral: the post at port 1, the extension at port 2 with
    // its capacitance at the port.
    C got[4] = {y0[0], y0[1], y0[2], y0[3]}, want[4] = {y0[0], y0[1], y0[2], y0[3]};
    ASSERT_TRUE(elevated_spiral(f, Ce, p, got));
    with_series(want, p.Zp, p.Ze);
    want[3] += w * Ce;
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(std::abs(got[k] - want[k]), 0.0, 1e-12 * std::abs(want[k])) << k;
    // Over the spiral: the extension, its capacitance, then the post, all
    // at port 2.
    C over[4] = {y0[0], y0[1], y0[2], y0[3]}, step[4] = {y0[0], y0[1], y0[2], y0[3]};
    ASSERT_TRUE(elevated_bridge(f, Ce, p, over));
    with_series(step, 0.0, p.Ze);
    step[3] += w * Ce;
    with_series(step, 0.0, p.Zp);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(std::abs(over[k] - step[k]), 0.0, 1e-12 * std::abs(step[k])) << k;
}

} // namespace
