// Whole runs of the microstrip spiral inductors. The inductance at low
// frequency is checked against the winding drawn out here segment by
// segment: every pair of parallel sides coupled by Neumann's integral at
// the strips' geometric mean distance, opposite currents subtracting, and
// each side's mirror image 2H below in the ground plane carrying the
// current reversed. The DC resistance is the strip's over the winding's
// length; the two-ports are reciprocal and passive at every frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "../devices/distributed/microstrip_closed_forms.h"
#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;
constexpr double kPi = 3.141592653589793;

// A straight strip: its centre, the unit vector of its current, its length.
struct Segment {
    double x, y, ux, uy, length;
};

// The geometric mean distance of two coplanar strips of width w whose
// centres are d apart, from the exact double integral of ln|x1 - x2|.
double strip_gmd(double w, double d)
{
    auto P = [](double u) { return u == 0 ? 0.0 : u * u * std::log(std::fabs(u)) / 2 - 0.75 * u * u; };
    return std::exp((P(d + w) + P(d - w) - 2 * P(d)) / (w * w));
}

// Neumann's integral of two parallel filaments d apart, along a common
// axis from a1 to a2 and from b1 to b2 (henries).
double filament_mutual(double a1, double a2, double b1, double b2, double d)
{
    auto F = [d](double u) { return u * std::asinh(u / d) - std::sqrt(u * u + d * d); };
    return 1e-7 * (F(a2 - b1) - F(a2 - b2) - F(a1 - b1) + F(a1 - b2));
}

// The mutual inductance of two parallel strips of width w, the second
// lowered by depth (0 in the plane); perpendicular strips do not couple.
// The filaments lie at the mean distance of two side-by-side strips whose
// centres are as far apart as these (the spiral takes that rule for its
// image too, where the strips are far apart against their width).
double mutual(const Segment &a, const Segment &b, double w, double depth)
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
double self_inductance(double l, double w, double t)
{
    return 2e-7 * l * (std::log(2 * l / (w + t)) + 0.499687048 + (w + t) / (3 * l));
}

// The low-frequency inductance of a set of segments in series over a
// ground plane H below.
double winding_inductance(const std::vector<Segment> &segments, double w, double t, double H)
{
    double L = 0;
    for (size_t a = 0; a < segments.size(); ++a)
        for (size_t b = 0; b < segments.size(); ++b) {
            L += a == b ? self_inductance(segments[a].length, w, t) : mutual(segments[a], segments[b], w, 0);
            L -= mutual(segments[a], segments[b], w, 2 * H);
        }
    return L;
}

// The corner-fed square spiral of n turns: turn k is a square of side
// centre line OD - W - 2(k - 1)(W + S) about the common centre, the first
// side shortened by a quarter pitch where the feed enters; the current
// runs round every turn the same way.
std::vector<Segment> side_fed_square(double W, double S, double OD, int n, double *length)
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
Bracket turn_capacitance(double W, double S, double H, double Er)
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
TwoPort two_port(const std::vector<std::string> &names, const std::vector<Cx> &point, const char *kind, int first)
{
    TwoPort t;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            t.m[i][j] = matrix_entry(names, point, kind, first + i, first + j);
    return t;
}

// Passive: I - S^H S has no negative eigenvalue.
void expect_passive(const TwoPort &s, const std::string &what)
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
void expect_reciprocal_and_passive(const std::vector<std::string> &names, const std::vector<std::vector<Cx>> &points,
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
Cx series_branch(const std::vector<std::string> &names, const std::vector<Cx> &point, int first)
{
    return -1.0 / two_port(names, point, "Y", first).m[0][1];
}

// Maxwell's coaxial circles, radii a and b, planes d apart:
// mu0 sqrt((a + b)^2 + d^2) ((1 - m/2) K(k) - E(k)), m = k^2 = 4ab / ((a +
// b)^2 + d^2), with K and E by the arithmetic-geometric mean (E = K (1 -
// sum 2^(n-1) c_n^2)).
double maxwell_circles(double a, double b, double d)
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

} // namespace

// At 1 MHz the phases along the winding are below 1e-3 rad: the series
// branch -1/Y12 = R + jwL holds the static inductance of the drawn winding.
// On the lossless substrate it has no resistance; on copper the skin
// effect can only raise it above the DC value. Y12 = Y21 and I - S^H S >= 0
// at every frequency; the lossless spiral's Y is purely imaginary. Its end
// capacitances, Y11 + Y12 and Y22 + Y21 over jw, add up to a winding's
// worth of turn capacitance.
TEST(MicrostripSpiralNetlists, SideFedSquareIsItsWinding)
{
    std::string output;
    const std::string raw = run_netlist("ms3_spirals.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    const double H = 0.254e-3;
    double length1, length2;
    const double L1 = winding_inductance(side_fed_square(0.1016e-3, 0.0508e-3, 1.5748e-3, 2, &length1), 0.1016e-3, 0, H);
    const double L2 = winding_inductance(side_fed_square(0.1e-3, 0.05e-3, 2e-3, 3, &length2), 0.1e-3, 5e-6, H);
    const double R2 = length2 / (5.8e7 * 5e-6 * 0.1e-3);
    expect_reciprocal_and_passive(names, points, 2, {1});
    const double w = 2 * kPi * points[0][0].real();
    const Cx z1 = series_branch(names, points[0], 1), z2 = series_branch(names, points[0], 3);
    EXPECT_NEAR(z1.imag() / w, L1, 1e-4 * L1) << "two turns";
    EXPECT_NEAR(z2.imag() / w, L2, 1e-4 * L2) << "three turns";
    EXPECT_GE(z2.real(), R2 * (1 - 1e-9));
    const TwoPort y1 = two_port(names, points[0], "Y", 1);
    const double c_outer = (y1.m[0][0] + y1.m[0][1]).imag() / w, c_inner = (y1.m[1][1] + y1.m[1][0]).imag() / w;
    const Bracket b = turn_capacitance(0.1016e-3, 0.0508e-3, H, 9.6);
    EXPECT_GT(c_outer + c_inner, b.low * length1);
    EXPECT_LT(c_outer + c_inner, b.high * length1);
}

// The centre-fed square of one turn: three whole sides and two half sides
// at the middle of the first, the feed's half side one pitch outside the
// turn and displaced along it by (L1 - W)/4, the return half side on the
// turn displaced by -(L1 - W)/4. At low frequency, with self terms Ls =
// 3 Ls(L1) + 2 Ls(L1/2), the opposite-side couplings B = 2 (N + F1 + F2)
// and their images D, and the same-side images C = 3 M(2H) + both half
// sides' own images: L = Ls - B - C + D. The round spiral: each circle's
// self-inductance is Maxwell's for two circles W/2 apart in radius, every
// pair couples by Maxwell's formula, and the image 2H below subtracts.
TEST(MicrostripSpiralNetlists, CentreFedAndRoundSpiralsAreTheirWindings)
{
    std::string output;
    const std::string raw = run_netlist("ms3_spirals_more.net", &output);
    ASSERT_FALSE(raw.empty()) << output;
    std::vector<std::string> names;
    const std::vector<std::vector<Cx>> points = complex_points(raw, &names);
    ASSERT_EQ(points.size(), 3u) << output;
    expect_reciprocal_and_passive(names, points, 4, {1, 3});
    const double H = 0.254e-3, W = 0.1e-3, S = 0.05e-3, p = W + S, w = 2 * kPi * points[0][0].real();
    // Parallel strips of lengths l1 and l2 whose centres are d apart.
    auto M = [W](double l1, double l2, double d) {
        return filament_mutual(-l1 / 2, l1 / 2, -l2 / 2, l2 / 2, strip_gmd(W, d));
    };
    const double L1 = 1.5e-3 - W - 0.5 * p, e = (L1 - W) / 4;
    const double Ls = 3 * self_inductance(L1, W, 0) + 2 * self_inductance(L1 / 2, W, 0);
    auto opposite = [&](double z) {
        return M(L1, L1, std::hypot(L1, z)) + M(L1 / 2, L1, std::sqrt((L1 + p) * (L1 + p) + e * e + z * z)) +
               M(L1 / 2, L1, std::sqrt(L1 * L1 + e * e + z * z));
    };
    const double C = 3 * M(L1, L1, 2 * H) + 2 * M(L1 / 2, L1 / 2, 2 * H);
    const double centre_fed = Ls - 2 * opposite(0) - C + 2 * opposite(2 * H);
    EXPECT_NEAR(series_branch(names, points[0], 1).imag() / w, centre_fed, 1e-6 * centre_fed);
    double round = 0;
    const double Ro = 1.5e-3, r[3] = {Ro - 0.5 * p, Ro - 1.5 * p, Ro - 2.5 * p};
    for (int i = 0; i < 3; ++i) {
        round += maxwell_circles(r[i] - W / 2, r[i], 0);
        for (int j = 0; j < 3; ++j)
            round += (i < j ? 2 * maxwell_circles(r[i], r[j], 0) : 0) - maxwell_circles(r[i], r[j], 2 * H);
    }
    // The library's E(k) is a three-term fit good to some 1e-5.
    EXPECT_NEAR(series_branch(names, points[0], 3).imag() / w, round, 2e-4 * round);
}

// At DC a spiral is its strip's resistance over the winding's length,
// l / (Cond T W), with the DC repair's 5e-5 ohm at each terminal: the
// corner-fed square's four sides a turn, the centre-fed square's half side,
// four sides a turn and three and a half in the last, the round spiral's
// circles.
TEST(MicrostripSpiralNetlists, SpiralsAtDcAreTheirStripsResistance)
{
    std::string output;
    const std::map<std::string, double> dc = dc_point("ms3_spirals_dc.net", &output);
    ASSERT_TRUE(dc.count("a") && dc.count("b") && dc.count("c")) << output;
    const double W = 0.1e-3, p = 0.15e-3, per_metre = 1 / (5.8e7 * 5e-6 * W);
    double side_fed;
    side_fed_square(W, 0.05e-3, 2e-3, 3, &side_fed);
    double L[3];
    for (int k = 0; k < 3; ++k)
        L[k] = 2e-3 - W - (2 * k + 0.5) * p;
    const double centre_fed = L[0] / 2 + 4 * (L[0] + L[1]) + 3.5 * L[2];
    const double round = 2 * kPi * ((1.5e-3 - 0.5 * p) + (1.5e-3 - 1.5 * p));
    const struct {
        const char *node;
        double length;
    } cases[] = {{"a", side_fed}, {"b", centre_fed}, {"c", round}};
    for (const auto &c : cases) {
        const double R = c.length * per_metre;
        EXPECT_NEAR(std::fabs(dc.at(c.node)), R + 1e-4, 1e-6 * R) << c.node;
    }
}

// The range warnings of a spiral name the instance and let the run go on;
// what the formulas cannot take (no whole turn, more turns than the tables
// hold, no gap inside the innermost turn, a strip too wide for the
// fringing-field formula, no gap between the turns) ends the run with the
// reason and the instance. The help lists the parameter table.
TEST(MicrostripSpiralNetlists, RangeReportsRefusalsAndHelp)
{
    const std::string head = "model sub1 MSUB Er=9.6 H=0.254e-3\nPort:p1 1 0 Num=1 Z=50\nPort:p2 2 0 Num=2 Z=50\n";
    const std::string tail = "\nS_Param:sp1 Freq=1e9\n";
    const struct {
        const char *element;
        const char *text;
        int status;
    } cases[] = {
        {"MSSPLS:l1 1 2 Subst=\"sub1\" N=2.5 OD=3e-3", "in MSSPLS instance `l1':\n      Non-integer number of turns.", 0},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" OD=0.7e-3", "in MSSPLS instance `l1':\n       OD<=((2N+1)*(W+S)) .", 0},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" W=0.02e-3", "in MSSPLS instance `l1':\n      W < 0.1*H.", 0},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" S=3e-3 OD=20e-3", "in MSSPLS instance `l1':\n      S > 10.0*H.", 0},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" N=0.5", "in MSSPLS instance `l1':\n      N < 1,\n      Simulation terminated.", 1},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" N=600 OD=1", "in MSSPLS instance `l1':\n      N > 500,", 1},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" OD=0.5e-3",
         "in MSSPLS instance `l1':\n      OD too small for N turns: no gap inside the innermost turn,", 1},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" W=2.5e-3 OD=20e-3", "in MSSPLS instance `l1':\n      W >= 9.68*H", 1},
        {"MSSPLS:l1 1 2 Subst=\"sub1\" S=0", "in MSSPLS instance `l1':\n      S <= 0.0,", 1},
        {"MSSPLR:l1 1 2 Subst=\"sub1\" Ro=0.4e-3 N=3", "in MSSPLR instance `l1':\n       Ro<=((N+0.5)*(W+S)) .", 1},
        {"MSSPLR:l1 1 2 Subst=\"sub1\" Ro=0.4e-3 N=3",
         "in MSSPLR instance `l1':\n      Ro too small for N turns: no gap inside the innermost turn,", 1},
        {"MSSPLC:l1 1 2 Subst=\"sub1\" N=3.5 OD=3e-3", "in MSSPLC instance `l1':\n      Non-integer number of turns.", 0},
    };
    for (const auto &c : cases) {
        NetlistRun run;
        run_netlist_text(head + c.element + tail, "-N", run);
        EXPECT_EQ(run.status, c.status) << c.element << "\n" << run.out;
        EXPECT_NE(run.out.find(c.text), std::string::npos) << c.element << "\n" << run.out;
        if (c.status != 0) {
            EXPECT_NE(run.out.find("Simulation finished with errors."), std::string::npos) << c.element << "\n" << run.out;
        }
    }
    const struct {
        const char *kind;
        std::vector<const char *> texts;
    } kinds[] = {
        {"MSSPLS",
         {"Microstrip Spiral Inductor (Square Side Feed).", "MSSPLS [:Name] outer inner ...", "Subst", "W  (m)",
          "Line Width", "S  (m)", "Gap", "OD  (m)", "Outer diameter", "Number of Turns"}},
        {"MSSPLC", {"Microstrip Spiral Inductor (Square Center Feed).", "MSSPLC [:Name] outer inner ...", "Outer diameter"}},
        {"MSSPLR", {"Microstrip Spiral Inductor (Round).", "MSSPLR [:Name] outer inner ...", "Ro  (m)", "Outer Radius"}},
    };
    for (const auto &k : kinds)
        expect_help_lists(k.kind, k.texts);
}
