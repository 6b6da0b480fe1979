// The microstrip spiral inductors: a square spiral fed at a corner (MSSPLS)
// or at the middle of its outer side (MSSPLC), and a round one of
// concentric turns (MSSPLR). Each is one series branch R + jwL between
// "outer" and "inner" with a shunt capacitance at each end. L sums the
// straight segments' (or circular turns') self and mutual inductances, each
// mutual term weighted by the cosine of the phase between the two centres
// along the winding, less the mutual inductances with the winding's image
// 2H below in the ground plane. R is the strip's skin-effect resistance per
// metre times the winding's length; the end capacitances combine the
// coupled-strip fringing capacitances turn by turn with the same phases.
#include <cmath>
#include <string>
#include <vector>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/line_math.h"
#include "devices/distributed/ms_formulas.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// The turn counts an evaluation takes: its sums cost n^2 segment formulas
// per frequency, and no drawn spiral comes near.
constexpr double kMaxTurns = 500;

ParamDef SquareSpiralParams[] = {
    kRequiredSubstRow,
    {0, "W", 0, "Line Width", kElementValueAttributes, gMeters, kTypeReal},
    {1, "S", 0, "Gap", kElementValueAttributes, gMeters, kTypeReal},
    {2, "OD", 0, "Outer diameter", kElementValueAttributes, gMeters, kTypeReal},
    {3, "N", 0, "Number of Turns", kElementValueAttributes, nullptr, kTypeReal},
};
const char *SpiralTerminals[] = {"outer", "inner"};

enum class Shape { SideFed, CentreFed, Round };

// The computed block: the four capacitance coefficients (F/m), the phase
// factor sqrt(eeff)/c (s/m), the strip's DC resistance per metre and its
// skin-effect constants.
struct SpiralStatic {
    double c0, c1, c2, c3, phase, Rdc, s[6];
};
static_assert(sizeof(SpiralStatic) == 12 * sizeof(double));

// What the geometry of a spiral gives the common frame: the winding's
// length, the gap across the innermost turn, and its turn lengths and
// phases for the end capacitances.
struct Winding {
    double length = 0, inner_gap = 0;
    std::vector<double> turn_length, turn_phase;
};

// The values of an evaluation the shapes share.
struct Spiral {
    double W, S, size, N, H, T, p, beta;
    int n;
};

[[noreturn]] void refuse(const char *text)
{
    enterwarninfo(5, text);
    throw ElementEscape{1};
}

// The side-fed square: n concentric square turns of four equal sides, the
// first shortened by a quarter pitch where the feed enters. Side k lies at
// x_k from one edge and y_k = OD - x_k on the opposite side.
struct SideFed {
    std::vector<double> L, x, y;
};

SideFed side_fed_sides(const Spiral &g, Winding *out)
{
    const int n = g.n;
    SideFed sides{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n)};
    for (int k = 0; k < n; ++k) {
        sides.L[k] = k == 0 ? g.size - g.W - g.p / 4 : g.size - g.W - 2 * k * g.p;
        sides.x[k] = k * g.p + g.W / 2;
        sides.y[k] = g.size - sides.x[k];
        out->length += 4 * sides.L[k];
    }
    out->inner_gap = sides.L[n - 1] - g.W;
    out->turn_length = sides.L;
    return sides;
}

// Same side: the sides of two turns carry the current one way; opposite
// sides carry it the other way; the image carries it reversed.
double side_fed_inductance(const Spiral &g, const SideFed &sides, Winding *out)
{
    const int n = g.n;
    const double W = g.W, beta = g.beta, image = 2 * g.H;
    const std::vector<double> &L = sides.L, &x = sides.x, &y = sides.y;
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

// The end capacitances from the turn lengths a_k and phases: a turn's
// ground coefficient combined with its coupling kc to the neighbours, the
// free edges of the first and last turns added, split between the ends by
// the difference of those edges.
void end_capacitances(const SpiralStatic &b, const Winding &w, double kc, double *outer, double *inner)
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

void evaluate_spiral(Evaluation &e, Shape shape)
{
    const SubstrateData *s = e.substrate;
    const double W = e.values[0], S = e.values[1], size = e.values[2], N = e.values[3], w = e.w;
    const double H = getsubstdata(s, kH), Er = getsubstdata(s, kEr), T = getsubstdata(s, kT),
                 Cond = getsubstdata(s, kCond);
    const bool square = shape != Shape::Round;
    const double Hu = H * 1e5, Hl = H * 1e-8, p = W + S;
    if (N != std::trunc(N))
        enterwarninfo(1, "Non-integer number of turns");
    if (above(Er, 50))
        enterwarninfo(1, "Er > 50.0");
    warn_outside(W / H, 0.1, "W < 0.1*H", 10, "W > 10.0*H");
    if (square)
        warn_outside(S / H, 0.1, "S < 0.1*H", 10, "S > 10.0*H");
    if (above(H * w * 1e-6 / kTwoPi, 25))
        enterwarninfo(1, "(freq*H) > 25 (GHz*mm)");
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
    if (!(W < cfeo_widest_period(Hl, H)))
        refuse("W >= 9.68*H: no room for the fringing fields");
    SpiralStatic &b = *reinterpret_cast<SpiralStatic *>(e.computed);
    Spiral g{W, S, size, N, H, T, p, 0, static_cast<int>(N)};
    Winding winding;
    SideFed sides;
    switch (shape) {
    case Shape::SideFed:
        sides = side_fed_sides(g, &winding);
        break;
    default:
        break;
    }
    if (!(winding.inner_gap > 0))
        refuse("OD too small for N turns: no gap inside the innermost turn");
    if (e.recompute) {
        const double gi = winding.inner_gap;
        const double Ce = Cfeven(W, S, Er, Hl, H, Hu), Co = Cfodd(W, S, Er, Hl, H, Hu);
        const double Cin = Cfeven(W, gi, Er, Hl, H, Hu), Ciso = Cfeven(W, 1000 * gi, Er, Hl, H, Hu);
        const double Cpp = (1 / (H / Er + Hl) + 1 / Hu) * W * 0.08841941282883074;
        MtpStatic line;
        ComputeMtpParameters(W, s, &line);
        const double edge = square ? 8e-10 : 2e-10, ground = square ? 4e-10 : 1e-10;
        b.c0 = (Ciso - Ce) * edge;
        b.c1 = (Cin - Ce) * edge;
        b.c2 = (4 * Ce + Cpp) * ground;
        b.c3 = (Co - Ce) * 1e-10;
        b.phase = std::sqrt(line.eeff) / kLightSpeed;
        b.Rdc = line.Rdc;
        for (int k = 0; k < 6; ++k)
            b.s[k] = line.s[k];
    }
    g.beta = w * b.phase;
    double L = 0;
    switch (shape) {
    case Shape::SideFed:
        L = side_fed_inductance(g, sides, &winding);
        break;
    default:
        break;
    }
    double r, x;
    SkEffect(w / kTwoPi, T, Cond, b.Rdc, b.s[4], b.s[5], b.s[0], b.s[1], b.s[2], b.s[3], &r, &x);
    double outer, inner;
    end_capacitances(b, winding, square ? 4 * b.c3 : b.c3, &outer, &inner);
    YSPIL(w, r * winding.length, L, outer, inner, e.Y);
}

void evaluate_msspls(Evaluation &e) { evaluate_spiral(e, Shape::SideFed); }

} // namespace

DeviceDescriptor gMssplsDescriptor = element_descriptor("MSSPLS", "Microstrip Spiral Inductor (Square Side Feed)",
                                                        SquareSpiralParams, 5, SpiralTerminals, -2, 4127);

namespace {

const ElementKind kMsspls{4127, 0x6, 12, evaluate_msspls, {0.0001016, 5.08e-05, 0.0015748, 2}, &gMssplsDescriptor};
const ElementKind *const kSpiralsRegistered[] = {register_element_kind(&kMsspls)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kMSSPLSKind =
    distributed::element_registration("MSSPLS", &distributed::gMssplsDescriptor);
