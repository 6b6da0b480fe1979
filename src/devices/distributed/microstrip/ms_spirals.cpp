// The spiral inductors on microstrip (MSSPLS, MSSPLC, MSSPLR) and on a
// suspended substrate (SSSPLS, SSSPLC, SSSPLR): a square spiral fed at a
// corner or at the middle of its outer side, and a round one of concentric
// turns. Each is one series branch R + jwL between "outer" and "inner" with
// a shunt capacitance at each end. L sums the straight segments' (or
// circular turns') self and mutual inductances, each mutual term weighted by
// the cosine of the phase between the two centres along the winding, less
// the mutual inductances with the winding's image in the ground plane (2H
// below on microstrip, 2 (H + Hl) below a suspended sheet). R is the strip's
// skin-effect resistance per metre times the winding's length; the end
// capacitances combine the coupled-strip fringing capacitances turn by turn
// with the same phases. The two families share the winding and differ in
// their cross-section: its heights, the line they take the phase and the
// resistance from, and their range reports.
#include <cmath>
#include <string>
#include <vector>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "devices/distributed/microstrip/ms_formulas.h"
#include "devices/distributed/lines/special_lines.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// The turn counts an evaluation takes: its sums cost n^2 segment formulas
// per frequency, and no drawn spiral comes near.
constexpr double kMaxTurns = 500;

constexpr ElementParam SquareSpiralParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}, 0.0001016},
    {{1, "S", 0, "Gap", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
    {{2, "OD", 0, "Outer diameter", kElementValueAttributes, gMeters, kTypeReal}, 0.0015748},
    {{3, "N", 0, "Number of Turns", kElementValueAttributes, nullptr, kTypeReal}, 2},
};
constexpr ElementParam RoundSpiralParams[] = {
    {kRequiredSubstRow},
    {{0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal}, 0.0001016},
    {{1, "S", 0, "Gap", kElementValueAttributes, gMeters, kTypeReal}, 5.08e-05},
    {{2, "Ro", 0, "Outer Radius", kElementValueAttributes, gMeters, kTypeReal}, 0.0015748},
    {{3, "N", 0, "Number of Turns", kElementValueAttributes, nullptr, kTypeReal}, 3},
};
const char *SpiralTerminals[] = {"outer", "inner"};

enum class Shape { SideFed, CentreFed, Round };

// The head of both computed blocks: the four capacitance coefficients
// (F/m) and the phase factor sqrt(eeff)/c (s/m).
struct SpiralCaps {
    double c0, c1, c2, c3, phase;
};
// The microstrip block adds the strip's DC resistance per metre and its
// skin-effect constants; the suspended one its resistance per metre and
// skin frequency.
struct SpiralStatic {
    SpiralCaps caps;
    double Rdc, s[6];
};
static_assert(sizeof(SpiralStatic) == 12 * sizeof(double));
struct SuspendedSpiralStatic {
    SpiralCaps caps;
    double r, fskin;
};
static_assert(sizeof(SuspendedSpiralStatic) == 7 * sizeof(double));

// The cross-section under a winding as the formulas take it: the sheet's
// permittivity and height, the air below it, the cover height of the
// fringing capacitances, the metal thickness, and the distance from the
// strips to their image in the ground plane; and the refusal of a strip
// too wide for the fringing formulas, in the family's heights.
struct SpiralMedium {
    double Er, H, Hl, Hu, T, image;
    const char *too_wide;
};

// What the geometry of a spiral gives the common frame: the winding's
// length, the gap across the innermost turn, and its turn lengths and
// phases for the end capacitances.
struct Winding {
    double length = 0, inner_gap = 0;
    std::vector<double> turn_length, turn_phase;
};

// The values of an evaluation the shapes share.
struct Spiral {
    double W, S, size, N, image, T, p, beta;
    int n;
    // The round suspended spiral adds the internal inductance of a strip of
    // thickness T to its self terms.
    bool thickness_term;
};

[[noreturn]] void refuse(const char *text)
{
    enterwarninfo(5, text);
    throw ElementEscape{1};
}

// The tables of a winding: the side lengths of the square spirals with
// the positions x_k of their sides and y_k of the opposite sides, or the
// radii of the round one.
struct Turns {
    std::vector<double> L, x, y;
};

// The side-fed square: n concentric square turns of four equal sides, the
// first shortened by a quarter pitch where the feed enters.
Turns side_fed_turns(const Spiral &g, Winding *out)
{
    const int n = g.n;
    Turns t{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (int k = 0; k < n; ++k) {
        t.L[k] = k == 0 ? g.size - g.W - g.p / 4 : g.size - g.W - 2 * k * g.p;
        t.x[k] = k * g.p + g.W / 2;
        t.y[k] = g.size - t.x[k];
        out->length += 4 * t.L[k];
    }
    out->inner_gap = t.L[n - 1] - g.W;
    out->turn_length = t.L;
    return t;
}

// Same side: the sides of two turns carry the current one way; opposite
// sides carry it the other way; the image carries it reversed.
double side_fed_inductance(const Spiral &g, const Turns &t, Winding *out)
{
    const int n = g.n;
    const double W = g.W, beta = g.beta, image = g.image;
    const std::vector<double> &L = t.L, &x = t.x, &y = t.y;
    std::vector<double> P(n), Q(n);
    double along = 0, self = 0;
    for (int k = 0; k < n; ++k) {
        P[k] = beta * (along + L[k] / 2);
        Q[k] = P[k] + 2 * beta * L[k];
        along += 4 * L[k];
        self += LSSPL(L[k], W, g.T);
    }
    double same = 0, rest = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double cp = std::cos(P[i] - P[j]), cq = std::cos(P[i] - Q[j]);
            if (i < j)
                same += cp * MLSPL(W, L[i], L[j], x[i], 0, x[j], 0);
            rest += cq * (MLSPL(W, L[i], L[j], x[i], 0, y[j], image) - MLSPL(W, L[i], L[j], x[i], 0, y[j], 0)) -
                    cp * MLSPL(W, L[i], L[j], x[i], 0, x[j], image);
        }
    out->turn_phase = P;
    return 4e-9 * (self + 2 * same + rest);
}

// The centre-fed square: the winding starts with half a side at the
// middle of the outer side, every turn but the last counts four sides, the
// last three and a half. Sides lie at x_k = (k - 1) p, opposite sides at
// y_k = L_1 - (k - 1) p.
Turns centre_fed_turns(const Spiral &g, Winding *out)
{
    const int n = g.n;
    Turns t{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (int k = 0; k < n; ++k)
        t.L[k] = g.size - g.W - (2 * k + 0.5) * g.p;
    for (int k = 0; k < n; ++k) {
        t.x[k] = k * g.p;
        t.y[k] = t.L[0] - k * g.p;
        out->length += k + 1 < n ? 4 * t.L[k] : 3.5 * t.L[k];
    }
    out->length += t.L[0] / 2;
    out->inner_gap = t.L[n - 1] - g.W;
    out->turn_length.resize(n);
    for (int k = 0; k < n; ++k)
        out->turn_length[k] = t.L[k] + (k == 0 ? g.p / 4 : g.p / 2);
    return t;
}

// The sums of the centre-fed square: same-side coupling A, opposite-side
// coupling B and their images C and D, with the two half sides E and F;
// the last turn's three sides weigh its couplings 6, 4 and 2, and 3 in
// the images.
double centre_fed_inductance(const Spiral &g, const Turns &t, Winding *out)
{
    const int n = g.n, m = n - 1; // the full turns are 0 .. m - 1, the last is m
    const double W = g.W, beta = g.beta, image = g.image, p = g.p;
    const std::vector<double> &L = t.L, &x = t.x, &y = t.y;
    const double half1 = L[0] / 2, halfn = L[m] / 2, xh1 = -p, e1 = (L[0] - W) / 4, e2 = (W - L[m]) / 4;
    std::vector<double> P(n), Q(n);
    double along = L[0] / 2, self = LSSPL(half1, W, g.T) + 3 * LSSPL(L[m], W, g.T) + LSSPL(halfn, W, g.T);
    for (int k = 0; k < n; ++k) {
        Q[k] = beta * (along + 1.5 * L[k]);
        P[k] = beta * (along + 3.5 * L[k]);
        along += 4 * L[k];
        if (k < m)
            self += 4 * LSSPL(L[k], W, g.T);
    }
    const double phi1 = beta * L[0] / 4, phi2 = P[m] - beta * L[m] / 4;
    auto c = [](double u) { return std::cos(u); };
    auto M = [&](int i, int j, double z) { return MLSPL(W, L[i], L[j], x[i], 0, x[j], z); };
    auto N = [&](int i, int j, double z) { return MLSPL(W, L[i], L[j], x[i], 0, y[j], z); };
    auto E1 = [&](int i, double z) { return MLYSPL(W, L[i], half1, x[i], 0, 0, xh1, e1, z); };
    auto E2 = [&](int i, double z) { return MLYSPL(W, L[i], halfn, x[i], 0, 0, x[m], e2, z); };
    auto F1 = [&](int j, double z) { return MLYSPL(W, half1, L[j], xh1, e1, 0, y[j], 0, z); };
    auto F2 = [&](int j, double z) { return MLYSPL(W, halfn, L[j], x[m], e2, 0, y[j], 0, z); };
    double A = 0, B = 0, C = 0, D = 0;
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < m; ++j) {
            if (i < j)
                A += 8 * c(P[i] - P[j]) * M(i, j, 0);
            B += 4 * c(P[i] - Q[j]) * N(i, j, 0);
            C += 4 * c(P[i] - P[j]) * M(i, j, image);
            D += 4 * c(P[i] - Q[j]) * N(i, j, image);
        }
        A += 6 * c(P[i] - P[m]) * M(i, m, 0) + 2 * (c(P[i] - phi2) * E2(i, 0) + c(P[i] - phi1) * E1(i, 0));
        B += 4 * c(P[i] - Q[m]) * N(i, m, 0) + 2 * c(P[m] - Q[i]) * N(m, i, 0);
        C += 3 * c(P[m] - P[i]) * (M(i, m, image) + M(m, i, image)) +
             2 * (c(P[i] - phi2) * E2(i, image) + c(P[i] - phi1) * E1(i, image));
        D += 3 * (c(P[i] - Q[m]) * N(i, m, image) + c(P[m] - Q[i]) * N(m, i, image));
    }
    B += 2 * c(P[m] - Q[m]) * N(m, m, 0);
    C += 3 * M(m, m, image) + MLSPL(W, half1, half1, xh1, 0, xh1, image) + MLSPL(W, halfn, halfn, x[m], 0, x[m], image);
    D += 2 * c(P[m] - Q[m]) * N(m, m, image);
    for (int j = 0; j < n; ++j) {
        B += 2 * (c(phi2 - Q[j]) * F2(j, 0) + c(phi1 - Q[j]) * F1(j, 0));
        D += 2 * (c(phi2 - Q[j]) * F2(j, image) + c(phi1 - Q[j]) * F1(j, image));
    }
    // The end capacitances' turn phases follow the turn lengths.
    out->turn_phase.resize(n);
    double before = 0;
    for (int k = 0; k < n; ++k) {
        out->turn_phase[k] = beta * (4 * before + out->turn_length[k] / 2);
        before += out->turn_length[k];
    }
    return (A + self - B - C + D) * 1e-9;
}

// Maxwell's mutual inductance (henries) of two coaxial circles of radii a
// and b whose planes are d apart.
double ML(double a, double b, double d)
{
    const double s = (a + b) * (a + b) + d * d, m = 4 * a * b / s, k = std::sqrt(m);
    return 1.2566370614359173e-06 * std::sqrt(s) * ((1 - m / 2) * ELIP1(k) - ELIP2(k));
}

// The round spiral: n concentric circles of radius r_k = Ro - (k - 0.5) p,
// each one's self-inductance that of two circles W/2 apart in radius.
Turns round_turns(const Spiral &g, Winding *out)
{
    const int n = g.n;
    Turns t{std::vector<double>(n), {}, {}};
    out->turn_length.resize(n);
    for (int k = 0; k < n; ++k) {
        t.L[k] = g.size - (k + 0.5) * g.p;
        out->turn_length[k] = kTwoPi * t.L[k];
        out->length += out->turn_length[k];
    }
    out->inner_gap = 2 * t.L[n - 1] - g.W;
    return t;
}

double round_inductance(const Spiral &g, const Turns &t, Winding *out)
{
    const int n = g.n;
    const std::vector<double> &r = t.L;
    std::vector<double> P(n);
    double before = 0, L = 0;
    for (int k = 0; k < n; ++k) {
        P[k] = g.beta * (kPi * r[k] + kTwoPi * before);
        before += r[k];
        L += ML(r[k] - g.W / 2, r[k], 0);
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double cp = std::cos(P[i] - P[j]);
            if (i < j)
                L += 2 * cp * ML(r[i], r[j], 0);
            L -= cp * ML(r[i], r[j], g.image);
        }
    if (g.thickness_term && g.T != 0)
        L += 1.2566370614359173e-06 * out->length * g.T / (8 * kPi * g.W);
    out->turn_phase = P;
    return L;
}

// The end capacitances from the turn lengths a_k and phases: a turn's
// ground coefficient combined with its coupling kc to the neighbours, the
// free edges of the first and last turns added, split between the ends by
// the difference of those edges.
void end_capacitances(const SpiralCaps &b, const Winding &w, double kc, double *outer, double *inner)
{
    const std::vector<double> &a = w.turn_length, &phi = w.turn_phase;
    const size_t n = a.size();
    double total;
    if (n == 1) {
        total = (b.c0 + b.c1 + b.c2) * a[0];
    } else {
        total = CAPSPL(b.c0 + b.c2, kc, phi[1] - phi[0], 0) * a[0] +
                CAPSPL(b.c1 + b.c2, kc, phi[n - 1] - phi[n - 2], 0) * a[n - 1];
        for (size_t k = 1; k + 1 < n; ++k)
            total += CAPSPL(b.c2, kc, phi[k] - phi[k - 1], phi[k + 1] - phi[k]) * a[k];
    }
    const double difference = (a[0] * b.c0 - a[n - 1] * b.c1) / 2;
    *outer = total / 2 + difference;
    *inner = total / 2 - difference;
}

// What both families report, refuse and compute alike before the frequency
// enters: the outer size against the turns, the turn count, the strip and gap widths, the winding's tables and, when
// the parameters changed, the capacitance coefficients.
void prepare_spiral(Evaluation &e, Shape shape, const SpiralMedium &m, SpiralCaps *b, Spiral *g, Turns *turns,
                    Winding *winding)
{
    const double W = e.values[0], S = e.values[1], size = e.values[2], N = e.values[3];
    const bool square = shape != Shape::Round;
    const double p = W + S;
    if (square && size < (2 * N + 1) * p * 1.00000000000001)
        enterwarninfo(1, " OD<=((2N+1)*(W+S)) ");
    if (!square && size < (N + 0.5) * p * 1.00000000000001)
        enterwarninfo(1, " Ro<=((N+0.5)*(W+S)) ");
    // What the formulas cannot take: no turn, more turns than the working
    // tables are sized for, a strip or gap of no width, and a strip as wide
    // as the period of the coupled-strip capacitances.
    if (!(N >= 1))
        refuse("N < 1");
    if (N > kMaxTurns)
        refuse("N > 500");
    if (!(W > 0))
        refuse("W <= 0.0");
    if (!(S > 0))
        refuse("S <= 0.0");
    if (!(W < cfeo_widest_period(m.Hl, m.H)))
        refuse(m.too_wide);
    *g = Spiral{W, S, size, N, m.image, m.T, p, 0, static_cast<int>(N), false};
    *turns = shape == Shape::SideFed     ? side_fed_turns(*g, winding)
             : shape == Shape::CentreFed ? centre_fed_turns(*g, winding)
                                         : round_turns(*g, winding);
    if (!(winding->inner_gap > 0))
        refuse(square ? "OD too small for N turns: no gap inside the innermost turn"
                      : "Ro too small for N turns: no gap inside the innermost turn");
    if (e.recompute) {
        const double gi = winding->inner_gap, Er = m.Er, Hl = m.Hl, H = m.H, Hu = m.Hu;
        const double Ce = Cfeven(W, S, Er, Hl, H, Hu), Co = Cfodd(W, S, Er, Hl, H, Hu);
        const double Cin = Cfeven(W, gi, Er, Hl, H, Hu), Ciso = Cfeven(W, 1000 * gi, Er, Hl, H, Hu);
        const double Cpp = (1 / (H / Er + Hl) + 1 / Hu) * W * 0.08841941282883074;
        const double edge = square ? 8e-10 : 2e-10, ground = square ? 4e-10 : 1e-10;
        b->c0 = (Ciso - Ce) * edge;
        b->c1 = (Cin - Ce) * edge;
        b->c2 = (4 * Ce + Cpp) * ground;
        b->c3 = (Co - Ce) * 1e-10;
    }
}

// The winding's inductance at w and the two-port of the series branch with
// its resistance per metre r and the end capacitances.
void finish_spiral(Evaluation &e, Shape shape, Spiral &g, const Turns &turns, Winding &winding, const SpiralCaps &b,
                   double r)
{
    g.beta = e.w * b.phase;
    const double L = shape == Shape::SideFed     ? side_fed_inductance(g, turns, &winding)
                     : shape == Shape::CentreFed ? centre_fed_inductance(g, turns, &winding)
                                                 : round_inductance(g, turns, &winding);
    double outer, inner;
    end_capacitances(b, winding, shape != Shape::Round ? 4 * b.c3 : b.c3, &outer, &inner);
    YSPIL(e.w, r * winding.length, L, outer, inner, e.Y);
}

// The square and the round spirals share their rows' ids; the round one
// holds no range of its spacing.
using enum RangeTest;
constexpr int kSpiralW = value_id(SquareSpiralParams, "W"), kSpiralS = value_id(SquareSpiralParams, "S");
static_assert(kSpiralW == value_id(RoundSpiralParams, "W"));
constexpr RangeRow kSpiralRanges[] = {
    {.quantity = kSubstrateEr, .high = bound(Above, 50, "Er > 50.0")},
    {kSpiralW, bound_per(Below, 0.1, kSubstrateH, "W < 0.1*H"), bound_per(Above, 10, kSubstrateH, "W > 10.0*H")},
};
constexpr RangeRow kSquareSpiralRanges[] = {
    {kSpiralS, bound_per(Below, 0.1, kSubstrateH, "S < 0.1*H"), bound_per(Above, 10, kSubstrateH, "S > 10.0*H")},
};
// Above the air gap the widths count against H + Hl, sums the evaluator
// checks itself.
constexpr RangeRow kSuspendedSpiralRanges[] = {
    {kSubstrateEr, bound(Below, 1, "Er < 1.0"), bound(Above, 50, "Er > 50.0")},
};

void evaluate_spiral(Evaluation &e, Shape shape)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], N = e.values[3], w = e.w;
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr), T = getsubstdata(s, kT),
                 Cond = getsubstdata(s, kCond);
    const bool square = shape != Shape::Round;
    if (N != std::trunc(N))
        enterwarninfo(1, "Non-integer number of turns");
    check_ranges(e, kSpiralRanges);
    if (square)
        check_ranges(e, kSquareSpiralRanges);
    if (above(H * w * 1e-6 / kTwoPi, 25))
        enterwarninfo(1, "(freq*H) > 25 (GHz*mm)");
    // Microstrip: no air below the strips' sheet and no cover.
    const SpiralMedium m{Er, H, H * 1e-8, H * 1e5, T, 2 * H, "W >= 9.68*H: no room for the fringing fields"};
    SpiralStatic &b = *reinterpret_cast<SpiralStatic *>(e.computed);
    Spiral g;
    Turns turns;
    Winding winding;
    prepare_spiral(e, shape, m, &b.caps, &g, &turns, &winding);
    if (e.recompute) {
        MtpStatic line;
        ComputeMtpParameters(W, s, &line);
        b.caps.phase = std::sqrt(line.eeff) / kLightSpeed;
        b.Rdc = line.Rdc;
        for (int k = 0; k < 6; ++k)
            b.s[k] = line.s[k];
    }
    double r, x;
    SkEffect(w / kTwoPi, T, Cond, b.Rdc, b.s[4], b.s[5], b.s[0], b.s[1], b.s[2], b.s[3], &r, &x);
    finish_spiral(e, shape, g, turns, winding, b.caps, r);
}

// The suspended spirals: the sheet H of Er over the air gap Hl, the
// capacitances without a cover, the image 2 (H + Hl) below, the phase and
// the resistance of the suspended strip's line.
void evaluate_suspended_spiral(Evaluation &e, Shape shape)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], S = e.values[1], N = e.values[3], w = e.w;
    const double H = getsubstdata(s, kH), Hl = getsubstdata(s, kHl), Er = getsubstdata(s, kEr),
                 T = getsubstdata(s, kT), Hs = H + Hl;
    if (N != std::trunc(N))
        enterwarninfo(1, "Non-integer number of turns");
    check_ranges(e, kSuspendedSpiralRanges);
    warn_outside(W / Hs, 0.1, "W < 0.1*(H+Hl)", 9, "W > 9.0*(H+Hl)");
    warn_outside(S / Hs, 0.1, "S < 0.1*(H+Hl)", 10, "S > 10.0*(H+Hl)");
    if (above(w * Hs * 1e-6 / kTwoPi, 25))
        enterwarninfo(1, "(freq*(H+Hl)) > 25 * (GHz*mm)");
    const SpiralMedium m{Er, H, Hl, H * 1e5, T, 2 * Hs, "W >= 9.68*(H+Hl): no room for the fringing fields"};
    SuspendedSpiralStatic &b = *reinterpret_cast<SuspendedSpiralStatic *>(e.computed);
    Spiral g;
    Turns turns;
    Winding winding;
    prepare_spiral(e, shape, m, &b.caps, &g, &turns, &winding);
    g.thickness_term = shape == Shape::Round;
    if (e.recompute) {
        const SuspendedLine line = StaticSuspendedSubZ0(W, s);
        b.caps.phase = std::sqrt(line.eeff) / kLightSpeed;
        b.r = line.r;
        b.fskin = line.fskin;
    }
    double r, x;
    SkinEffect(w / kTwoPi, b.fskin, b.r, &r, &x);
    finish_spiral(e, shape, g, turns, winding, b.caps, r);
}

void evaluate_mssplc(Evaluation &e) { evaluate_spiral(e, Shape::CentreFed); }
void evaluate_msspls(Evaluation &e) { evaluate_spiral(e, Shape::SideFed); }
void evaluate_mssplr(Evaluation &e) { evaluate_spiral(e, Shape::Round); }
void evaluate_sssplc(Evaluation &e) { evaluate_suspended_spiral(e, Shape::CentreFed); }
void evaluate_ssspls(Evaluation &e) { evaluate_suspended_spiral(e, Shape::SideFed); }
void evaluate_sssplr(Evaluation &e) { evaluate_suspended_spiral(e, Shape::Round); }

} // namespace

DeviceDescriptor gMssplcDescriptor = element_descriptor<SquareSpiralParams>(
    "MSSPLC", "Microstrip Spiral Inductor (Square Center Feed)", SpiralTerminals, -2, 4126);
DeviceDescriptor gMssplsDescriptor = element_descriptor<SquareSpiralParams>(
    "MSSPLS", "Microstrip Spiral Inductor (Square Side Feed)", SpiralTerminals, -2, 4127);
DeviceDescriptor gMssplrDescriptor =
    element_descriptor<RoundSpiralParams>("MSSPLR", "Microstrip Spiral Inductor (Round)", SpiralTerminals, -2, 4128);
DeviceDescriptor gSssplcDescriptor = element_descriptor<SquareSpiralParams>(
    "SSSPLC", "Suspended Substrate Square Spiral-Center Feed", SpiralTerminals, -2, 4129);
DeviceDescriptor gSssplsDescriptor = element_descriptor<SquareSpiralParams>(
    "SSSPLS", "Suspended Substrate Square Spiral-Side Feed", SpiralTerminals, -2, 4130);
DeviceDescriptor gSssplrDescriptor = element_descriptor<RoundSpiralParams>(
    "SSSPLR", "Suspended Substrate Round Spiral Inductor", SpiralTerminals, -2, 4131);

namespace {

const ElementKind kMssplc{4126, 0x6, 12, evaluate_mssplc, SquareSpiralParams, &gMssplcDescriptor};
const ElementKind kMsspls{4127, 0x6, 12, evaluate_msspls, SquareSpiralParams, &gMssplsDescriptor};
const ElementKind kMssplr{4128, 0x6, 12, evaluate_mssplr, RoundSpiralParams, &gMssplrDescriptor};
const ElementKind kSssplc{4129, 0x6, 7, evaluate_sssplc, SquareSpiralParams, &gSssplcDescriptor};
const ElementKind kSsspls{4130, 0x6, 7, evaluate_ssspls, SquareSpiralParams, &gSssplsDescriptor};
const ElementKind kSssplr{4131, 0x6, 7, evaluate_sssplr, RoundSpiralParams, &gSssplrDescriptor};
const ElementKind *const kSpiralsRegistered[] = {
    register_element_kind(&kMssplc), register_element_kind(&kMsspls), register_element_kind(&kMssplr),
    register_element_kind(&kSssplc), register_element_kind(&kSsspls), register_element_kind(&kSssplr)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kMSSPLCKind =
    distributed::element_registration("MSSPLC", &distributed::gMssplcDescriptor);
constinit const devices::KindRegistration devices::kMSSPLSKind =
    distributed::element_registration("MSSPLS", &distributed::gMssplsDescriptor);
constinit const devices::KindRegistration devices::kMSSPLRKind =
    distributed::element_registration("MSSPLR", &distributed::gMssplrDescriptor);
constinit const devices::KindRegistration devices::kSSSPLCKind =
    distributed::element_registration("SSSPLC", &distributed::gSssplcDescriptor);
constinit const devices::KindRegistration devices::kSSSPLSKind =
    distributed::element_registration("SSSPLS", &distributed::gSssplsDescriptor);
constinit const devices::KindRegistration devices::kSSSPLRKind =
    distributed::element_registration("SSSPLR", &distributed::gSssplrDescriptor);
