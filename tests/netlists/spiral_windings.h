// The spiral inductors' windings drawn out segment by segment for the
// whole-run tests of the microstrip and suspended-substrate spirals: every
// pair of parallel sides coupled by Neumann's integral at the strips'
// geometric mean distance, opposite currents subtracting, each side's mirror
// image in the ground plane carrying the current reversed; Maxwell's
// coaxial circles for the round spirals; the two-port checks they share.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../devices/distributed/microstrip_closed_forms.h"
#include "netlist_run.h"

namespace spiral_windings {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// A straight strip: its centre, the unit vector of its current, its length.
struct Segment {
    double x, y, ux, uy, length;
};

// The geometric mean distance of two coplanar strips of width w whose
// centres are d apart, from the exact double integral of ln|x1 - x2|.
inline double strip_gmd(double w, double d)
{
    auto P = [](double u) { return u == 0 ? 0.0 : u * u * std::log(std::fabs(u)) / 2 - 0.75 * u * u; };
    return std::exp((P(d + w) + P(d - w) - 2 * P(d)) / (w * w));
}

// Neumann's integral of two parallel filaments d apart, along a common
// axis from a1 to a2 and from b1 to b2 (henries).
inline double filament_mutual(double a1, double a2, double b1, double b2, double d)
{
    auto F = [d](double u) { return u * std::asinh(u / d) - std::sqrt(u * u + d * d); };
    return 1e-7 * (F(a2 - b1) - F(a2 - b2) - F(a1 - b1) + F(a1 - b2));
}

// The mutual inductance of two parallel strips of width w, the second
// lowered by depth (0 in the plane); perpendicular strips do not couple.
// The filaments lie at the mean distance of two side-by-side strips whose
// centres are as far apart as these (the spiral takes that rule for its
// image too, where the strips are far apart against their width).
inline double mutual(const Segment &a, const Segment &b, double w, double depth)
{
    const double dot = a.ux * b.ux + a.uy * b.uy;
    if (std::fabs(dot) < 0.5)
        return 0;
    // Along the axis of a, and across it.
    const double along = (b.x - a.x) * a.ux + (b.y - a.y) * a.uy;
    const double across = std::fabs((b.x - a.x) * a.uy - (b.y - a.y) * a.ux);
    const double d = strip_gmd(w, std::hypot(across, depth));
    return dot * filament_mutual(-a.length / 2, a.length / 2, along - b.length / 2, along + b.length / 2, d);
}

// A strip's self-inductance as the spiral takes it, 2e-7 l (ln(2l/(w + t))
// + 0.499687048 + (w + t)/(3l)), the rectangular-bar form.
inline double self_inductance(double l, double w, double t)
{
    return 2e-7 * l * (std::log(2 * l / (w + t)) + 0.499687048 + (w + t) / (3 * l));
}

// The low-frequency inductance of a set of segments in series whose image
// lies `image` below them.
inline double winding_inductance(const std::vector<Segment> &segments, double w, double t, double image)
{
    double L = 0;
    for (size_t a = 0; a < segments.size(); ++a)
        for (size_t b = 0; b < segments.size(); ++b) {
            L += a == b ? self_inductance(segments[a].length, w, t) : mutual(segments[a], segments[b], w, 0);
            L -= mutual(segments[a], segments[b], w, image);
        }
    return L;
}

// The corner-fed square spiral of n turns: turn k is a square of side
// centre line OD - W - 2(k - 1)(W + S) about the common centre, the first
// side shortened by a quarter pitch where the feed enters; the current
// runs round every turn the same way.
inline std::vector<Segment> side_fed_square(double W, double S, double OD, int n, double *length)
{
    std::vector<Segment> segments;
    const double p = W + S;
    *length = 0;
    for (int k = 0; k < n; ++k) {
        const double half = (OD - W) / 2 - k * p, side = k == 0 ? OD - W - p / 4 : OD - W - 2 * k * p;
        segments.push_back({0, -half, 1, 0, side});
        segments.push_back({half, 0, 0, 1, side});
        segments.push_back({0, half, -1, 0, side});
        segments.push_back({-half, 0, 0, -1, side});
        *length += 4 * side;
    }
    return segments;
}

// Per metre, the ground capacitance of a turn lies between that of an
// isolated microstrip, sqrt(eeff) / (c Z0), and that of a strip in an
// array of its neighbours at its own potential, whose two edges are the
// inner edges of an even-mode coupled pair: Garg and Bahl's
// Cf' = Cf / (1 + A (H/S) tanh(8 S/H)) sqrt(Er / eeff), A = exp(-0.1
// exp(2.33 - 2.53 W/H)), beside the parallel plates Cp = eps0 Er W / H,
// Cf = sqrt(eeff) / (2 c Z0) - Cp / 2.
struct Bracket {
    double low, high;
};
inline Bracket turn_capacitance(double W, double S, double H, double Er)
{
    const double u = W / H, e = hj::eeff(u, Er), z0 = hj::z01(u) / std::sqrt(e);
    const double isolated = std::sqrt(e) / (hj::kLight * z0), Cp = 8.854187817e-12 * Er * u, Cf = isolated / 2 - Cp / 2;
    const double A = std::exp(-0.1 * std::exp(2.33 - 2.53 * u));
    const double inner = Cf / (1 + A * (H / S) * std::tanh(8 * S / H)) * std::sqrt(Er / e);
    return {Cp + 2 * inner, isolated};
}

// The two-port's matrix from ports (i, i + 1) of a point.
struct TwoPort {
    Cx m[2][2];
};
inline TwoPort two_port(const std::vector<std::string> &names, const std::vector<Cx> &point, const char *kind, int first)
{
    TwoPort t;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            t.m[i][j] = matrix_entry(names, point, kind, first + i, first + j);
    return t;
}

// Passive: I - S^H S has no negative eigenvalue.
inline void expect_passive(const TwoPort &s, const std::string &what)
{
    Cx q[2][2];
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j) {
            q[i][j] = i == j ? 1.0 : 0.0;
            for (int k = 0; k < 2; ++k)
                q[i][j] -= std::conj(s.m[k][i]) * s.m[k][j];
        }
    const double trace = (q[0][0] + q[1][1]).real(), det = (q[0][0] * q[1][1] - q[0][1] * q[1][0]).real();
    const double smallest = trace / 2 - std::sqrt(std::max(0.0, trace * trace / 4 - det));
    EXPECT_GE(smallest, -1e-10) << what;
}

// Every two-port of a run reciprocal and passive at every point, and the
// listed lossless ones with a purely imaginary Y.
inline void expect_reciprocal_and_passive(const std::vector<std::string> &names, const std::vector<std::vector<Cx>> &points,
                                   int pairs, const std::vector<int> &lossless)
{
    for (const std::vector<Cx> &point : points) {
        const std::string at = " at " + std::to_string(point[0].real());
        for (int first = 1; first < 2 * pairs; first += 2) {
            const TwoPort y = two_port(names, point, "Y", first);
            EXPECT_LE(std::abs(y.m[0][1] - y.m[1][0]), 1e-12 * std::abs(y.m[0][1])) << "reciprocal " << first << at;
            expect_passive(two_port(names, point, "S", first), "passive " + std::to_string(first) + at);
        }
        for (int first : lossless) {
            const TwoPort y = two_port(names, point, "Y", first);
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j)
                    EXPECT_LE(std::fabs(y.m[i][j].real()), 1e-12 * std::abs(y.m[i][j])) << "lossless " << first << at;
        }
    }
}

// The series branch -1/Y12 = R + jwL of the pair of ports from `first`.
inline Cx series_branch(const std::vector<std::string> &names, const std::vector<Cx> &point, int first)
{
    return -1.0 / two_port(names, point, "Y", first).m[0][1];
}

// Maxwell's coaxial circles, radii a and b, planes d apart:
// mu0 sqrt((a + b)^2 + d^2) ((1 - m/2) K(k) - E(k)), m = k^2 = 4ab / ((a +
// b)^2 + d^2), with K and E by the arithmetic-geometric mean (E = K (1 -
// sum 2^(n-1) c_n^2)).
inline double maxwell_circles(double a, double b, double d)
{
    const double s = (a + b) * (a + b) + d * d, m = 4 * a * b / s;
    double an = 1, bn = std::sqrt(1 - m), cn = std::sqrt(m), sum = m / 2, power = 0.5;
    for (int i = 0; i < 30 && cn > 1e-17; ++i) {
        const double next = (an + bn) / 2;
        cn = (an - bn) / 2;
        bn = std::sqrt(an * bn);
        an = next;
        power *= 2;
        sum += power * cn * cn;
    }
    const double K = kPi / (2 * an), E = K * (1 - sum);
    return 4e-7 * kPi * std::sqrt(s) * ((1 - m / 2) * K - E);
}


// The centre-fed square of one turn (side centre line L1 = OD - W - p/2):
// three whole sides and two half sides at the middle of the first, the
// feed's half side one pitch outside the turn and displaced along it by
// (L1 - W)/4, the return half side on the turn displaced by -(L1 - W)/4. At
// low frequency, with self terms Ls = 3 Ls(L1) + 2 Ls(L1/2), the
// opposite-side couplings B = 2 (N + F1 + F2) and their images D, and the
// same-side images C = 3 M(image) + both half sides' own images:
// L = Ls - B - C + D.
inline double centre_fed_one_turn(double W, double S, double OD, double image)
{
    const double p = W + S;
    // Parallel strips of lengths l1 and l2 whose centres are d apart.
    auto M = [W](double l1, double l2, double d) {
        return filament_mutual(-l1 / 2, l1 / 2, -l2 / 2, l2 / 2, strip_gmd(W, d));
    };
    const double L1 = OD - W - 0.5 * p, e = (L1 - W) / 4;
    const double Ls = 3 * self_inductance(L1, W, 0) + 2 * self_inductance(L1 / 2, W, 0);
    auto opposite = [&](double z) {
        return M(L1, L1, std::hypot(L1, z)) + M(L1 / 2, L1, std::sqrt((L1 + p) * (L1 + p) + e * e + z * z)) +
               M(L1 / 2, L1, std::sqrt(L1 * L1 + e * e + z * z));
    };
    const double C = 3 * M(L1, L1, image) + 2 * M(L1 / 2, L1 / 2, image);
    return Ls - 2 * opposite(0) - C + 2 * opposite(image);
}

// The round spiral of n circles of radius Ro - (k + 1/2)(W + S): each
// circle's self-inductance is Maxwell's for two circles W/2 apart in
// radius, every pair couples by Maxwell's formula, and the image
// subtracts.
inline double round_spiral(double W, double S, double Ro, int n, double image)
{
    double L = 0;
    std::vector<double> r(n);
    for (int k = 0; k < n; ++k)
        r[k] = Ro - (k + 0.5) * (W + S);
    for (int i = 0; i < n; ++i) {
        L += maxwell_circles(r[i] - W / 2, r[i], 0);
        for (int j = 0; j < n; ++j)
            L += (i < j ? 2 * maxwell_circles(r[i], r[j], 0) : 0) - maxwell_circles(r[i], r[j], image);
    }
    return L;
}

} // namespace spiral_windings
