// MSIND and SPIND: a round spiral inductor on a microstrip substrate.
// MSIND cuts the spiral into concentric rings, one per turn (the innermost
// possibly partial), each a uniform R-L-C line section: its inductance from
// the loop formulas of coaxial circles (self, mutual to every other ring,
// less the image in the ground plane), its resistance with the skin effect
// and its capacitance to ground from the coupled-strip formulas; the
// sections are cascaded from the outermost ring (port 1) to the innermost
// (port 2). SPIND is a lumped pi network: the flat coil's inductance with
// its surface resistance, a parallel capacitance across it and the strip's
// capacitance to ground at each port.
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"
#include "devices/corva/microstrip/ml_formulas.h"
#include "devices/corva/microstrip/ml_parts.h"
#include "utils/utils.h"

namespace corva {

namespace {

constexpr int kNoCheck = 7;

ModelParamDef u_msind_params[] = {
    ml_ratio("N", "Number of Turns", 2.0),
    ml_real("Ri", "Inner Radius measured to the center of the Conductor", 50.0),
    ml_real("W", "Conductor Width", 10.0),
    ml_real("S", "Conductor Spacing", 10.0),
    ml_subst(),
    ml_temp(),
};
ModelParamDef u_spind_params[] = {
    ml_real("Di", "Inner Diameter (centerline to centerline)", 0.0),
    ml_real("Do", "Outer Diameter (centerline to centerline)", 0.0),
    ml_real("W", "Conductor Width", 0.0),
    ml_real("S", "Conductor Spacing", 0.0),
    ml_subst(),
    ml_temp(),
};

// The complete elliptic integral of the second kind of parameter m
// (Abramowitz and Stegun 17.3.36); ok cleared for m >= 1.
double cellipi_2(double m, bool *ok)
{
    if (m >= 1.0) {
        *ok = false;
        PrintError(1, "<cellipi_2>: m = %13.6e exceeds upper limit = 1.0\n", m);
        return 1.0;
    }
    if (m >= 0.999999999)
        return 1.0;
    const double x = 1.0 - m;
    return 1.0 + x * (0.44325141463 + x * (0.0626060122 + x * (0.04757383546 + x * 0.01736506451))) -
           std::log(x) * x * (0.2499836831 + x * (0.09200180037 + x * (0.04069697526 + x * 0.00526449639)));
}

// Maxwell's mutual inductance of two coaxial circles over mu0 for the
// modulus k: sqrt(a b) ((2/k - k) K(k) - (2/k) E(k^2)).
double loop_form(double ab, double k, bool *ok)
{
    k = std::min(k, 0.999999999999);
    int status;
    const double K = ceint1(k, &status);
    if (!status)
        *ok = false;
    const double E = cellipi_2(k * k, ok);
    return std::sqrt(ab) * ((2.0 / k - k) * K - (2.0 / k) * E);
}

double incremental_mutual_inductance(double a, double b, bool *ok)
{
    return loop_form(a * b, 2.0 * std::sqrt(a * b) / (a + b), ok);
}

double incremental_image_inductance(double h, double a, double b, bool *ok)
{
    return loop_form(a * b, 2.0 * std::sqrt(a * b) / std::sqrt(4.0 * h * h + (a + b) * (a + b)), ok);
}

// A ring of radius r as two filaments at r and r - w.
double incremental_self_inductance(double w, double r, bool *ok)
{
    const double o = 2.0 * r - w, m = 4.0 * r * (r - w) / (o * o);
    int status;
    const double K = ceint1(std::sqrt(m), &status);
    if (!status)
        *ok = false;
    return o * ((1.0 - m / 2.0) * K - cellipi_2(m, ok));
}

// A two-port as (Y11, Y12, Y21, Y22).
struct Two {
    cplx y11, y12, y21, y22;
};

// A uniform line section of total series impedance R + jX and shunt
// admittance G + jB.
Two msind_ym(double R, double X, double G, double B)
{
    double qr, qi;
    cddiv(R, X, G, B, &qr, &qi);
    const cplx zc = cmpsqrt(cplx(qr, qi));
    cplx gamma = cmpsqrt(cplx(R, X) * cplx(G, B));
    gamma = {std::clamp(gamma.real(), -100.0, 100.0), gamma.imag()};
    const double ep = zexp(gamma.real()), em = zexp(-gamma.real());
    const cplx sh((ep - em) / 2.0 * std::cos(gamma.imag()), (ep + em) / 2.0 * std::sin(gamma.imag()));
    const cplx ch((ep + em) / 2.0 * std::cos(gamma.imag()), (ep - em) / 2.0 * std::sin(gamma.imag()));
    const cplx d = zc * sh;
    if (std::norm(d) < 1e-12)
        return {kShort, -kShort, -kShort, kShort};
    return {ch / d, -1.0 / d, -1.0 / d, ch / d};
}

// A followed by B (port 2 of A to port 1 of B).
Two msind_merge(const Two &a, const Two &b)
{
    double dr = (a.y22 + b.y11).real(), di = (a.y22 + b.y11).imag();
    c_recip(&dr, &di);
    const cplx d(dr, di);
    return {a.y11 - a.y12 * a.y21 * d, -a.y12 * b.y12 * d, -a.y21 * b.y21 * d, b.y22 - b.y21 * b.y12 * d};
}

// Every value positive, and the inner radius above half the width (legal
// above it, recommended from it), so that the first turn has a hole.
constexpr RangeRow kMsindRanges[] = {
    {"N", 0, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Ri", 1, 0, {0.5, 2}, {}, 0, {0.5, 2}, 1, {0.0}, 0},
    {"W", 2, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"S", 3, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
};

int msind_calc(const char *name, const UserParamValue *v)
{
    return check_ranges(name, kMsindRanges, [v](int key) { return real_at(v, key); });
}

// The strip's resistance per metre: the DC value blended into the surface
// resistance of the strip on its substrate as the skin depth falls below
// the thickness.
double msind_resistance(double w, const MlSubstrate &s, double W, bool dc)
{
    if (s.t == 0.0 || s.rho == 0.0)
        return 0.0;
    const double rdc = s.rho / (W * s.t);
    if (dc)
        return rdc;
    const double x = (s.t / 2.0) * std::sqrt(w * kMu0 / (2.0 * s.rho)), j = 1.0 / (x * x + 1.0);
    const double rs = std::sqrt(s.rho * w * kMu0 / 2.0);
    const double du1 = hjdelu1(W / s.h, s.t / s.h), acn = mlacn(W / s.h + du1, W / s.h, s.t / s.h);
    return j * rdc * x / (1.0 - zexp(-x)) + (1.0 - j) * 2.0 * rs * acn / s.h;
}

bool u_msind_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s, int mode)
{
    const bool dc = at_dc(w);
    if (dc)
        w = 0.0;
    if ((mode & kModeChanged) && !msind_calc(name, v))
        return false;
    const double N = real_at(v, 0), Ri = real_at(v, 1), W = real_at(v, 2), S = real_at(v, 3), P = W + S;
    const int rings = static_cast<int>(std::ceil(N));
    const double frac = std::floor(N) != std::ceil(N) ? N - std::floor(N) : 0.0;
    const double rp = msind_resistance(w, s, W, dc);
    if (dc) {
        const double rt = rp * kTwoPi * N * (Ri + P * N / 2.0);
        series_two_port(out, rt > 0.0 ? 1.0 / rt : kShort);
        return true;
    }
    // Capacitances per metre: alone, beside one neighbour, between two.
    double cs = 0.0, ce = 0.0, cm = 0.0;
    if (s.h > 0.0) {
        const double u = W / s.h, g = S / s.h, t = s.t / s.h;
        double u1 = u, ur = u, ue = u;
        if (t > 0.0) {
            const double du1 = hjdelu1(u, t), dur = hjdelur(s.er) * du1, dt = 2.0 * (s.t / S) / (s.er + 1.0);
            u1 = u + du1;
            ur = u + dur;
            ue = u + dur * (1.0 - 0.5 * std::exp(-0.69 * dur / dt));
        }
        cs = kEpsilon0 * epse(ur, s.er) * std::pow(hjz01(u1) / hjz01(ur), 2) / hjz01(u1);
        const double vv = u * (g * g + 20.0) / (g * g + 10.0) + g * std::exp(-g);
        double q4, q10;
        kjq4q10(ue, g, &q4, &q10);
        ce = kEpsilon0 * epse(vv, s.er) * (1.0 / hjz01(ue) - q4);
        cm = 2.0 * ce - cs;
    }
    const auto radius = [&](int m) { return Ri + N * P - (rings - m) * P; };
    const auto weight = [&](int m) { return m == 1 && frac != 0.0 ? frac : 1.0; };
    bool ok = true;
    Two total{};
    double r = Ri + N * P;
    for (int k = rings; k >= 1; --k) {
        const double rn = std::max(r - P, Ri);
        double self = r > W / 2.0 ? incremental_self_inductance(W / 2.0, r, &ok) : 0.0, mutual = 0.0, image = 0.0;
        for (int m = rings; m >= 1; --m) {
            const double rm = radius(m);
            if (r <= 0.0 || rm <= 0.0)
                continue;
            if (m != k)
                mutual += weight(m) * incremental_mutual_inductance(r, rm, &ok);
            if (s.h > 0.0)
                image += weight(m) * incremental_image_inductance(s.h, r, rm, &ok);
        }
        if (k == 1 && N > 1.0 && frac != 0.0) {
            self *= frac;
            mutual *= frac;
            image *= frac;
        }
        const double X = w * kMu0 * (self + mutual - image), len = kPi * (r * r - rn * rn) / P, R = rp * len;
        const double c = N <= 1.0 ? cs : (k == 1 || (N >= 2.0 && k == rings)) ? ce : cm;
        if (k == rings) {
            if (N > 1.0 && N < 2.0)
                total = msind_merge(msind_ym(R * frac, X * frac, 0.0, 0.6 * w * ce * len * frac),
                                    msind_ym(R * (1.0 - frac), X * (1.0 - frac), 0.0, 0.6 * w * cs * len * (1.0 - frac)));
            else
                total = msind_ym(R, X, 0.0, 0.6 * w * c * len);
        } else
            total = msind_merge(total, msind_ym(R, X, 0.0, 0.6 * w * c * len));
        r = rn;
    }
    if (!ok) {
        PrintError(2, "%s: Arithmetic Error Occured.", name);
        return false;
    }
    put(out, 2, 0, 0, total.y11);
    put(out, 2, 0, 1, total.y12);
    put(out, 2, 1, 0, total.y21);
    put(out, 2, 1, 1, total.y22);
    return true;
}

int u_msind_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    // The C-R-L-C network fitted at 50 MHz.
    if (mode & kModeLaplace)
        return ml_fitted_form(u_msind_eval, name, mode, 314159265.3589793, v, data, saved, out);
    return ml_evaluate_unsaved(name, "MSIND", mode, w, out, v, data, u_msind_func);
}

struct SpindBlock {
    double s0, l, cg, cp;
};

// Every value positive, the outer diameter above the inner one and
// recommended from 1.2 times it.
constexpr RangeRow kSpindRanges[] = {
    {"Di", 0, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Do", 1, 0, {1.2, 0}, {}, 0, {1.0, 0}, 1, {0.0}, 0},
    {"W", 2, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"S", 3, kNoCheck, {}, {}, 0, {0.0}, 1, {0.0}, 0},
};

int spind_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, SpindBlock *b)
{
    const double Di = real_at(v, 0), Do = real_at(v, 1), W = real_at(v, 2), S = real_at(v, 3);
    if (!check_ranges(name, kSpindRanges, [v](int key) { return real_at(v, key); }))
        return 0;
    const double a = (Do + Di) / 4.0, t = a / ((Do - Di) / 2.0), n = ((Do - Di) / (S + W) + 1.0) / 2.0;
    const double cprime = s.h > 0.0 ? 4.4270926655e-12 * epse(W / s.h, s.er) / hjz01(W / s.h) : 0.0;
    const double l8t = std::log(8.0 * t);
    *b = {n * kPi * a / W, (3.141592653589793e-6 / 2.54) * n * n * a * (l8t + (l8t + 3.583) / (24.0 * t * t) - 0.5),
          kTwoPi * a * n * cprime, (35.0 * Do + 0.06) * 1e-12};
    return 1;
}

int u_spind_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    return ml_evaluate<SpindBlock>(name, "SPIND", mode, data, saved, [&](const MlSubstrate &s, SpindBlock &b,
                                                                         bool recompute) {
        if (recompute && !spind_calc(name, v, s, &b))
            return false;
        // At DC (and for the rational form, which the transient asks for at
        // DC) the strip's own resistance rho l / (W T) over the spiral's
        // length 2 pi a n = 2 W s0; the surface resistance only above.
        const double W = real_at(v, 2);
        const bool dc = at_dc(w);
        double R = b.s0 * std::sqrt(std::fabs(w * kMu0 * s.rho / 2.0));
        if (dc)
            R = s.t > 0.0 ? s.rho * 2.0 * W * b.s0 / (W * s.t) : 0.0;
        if (mode & kModeLaplace) {
            const double L = std::max(b.l, 0.0), r = std::max(R, 0.0), cg = std::max(b.cg, 0.0),
                         cp = std::max(b.cp, 0.0);
            const int clamped = L != b.l || r != R || cg != b.cg || cp != b.cp;
            return ml_reciprocal_laplace(name, {(cp + cg) * L, (cp + cg) * r, 1.0}, {-cp * L, -cp * r, -1.0},
                                         {(cp + cg) * L, (cp + cg) * r, 1.0}, {L, r}, clamped, out) == 1;
        }
        const double X = dc ? 0.0 : w * b.l, d = R * R + X * X;
        if (d == 0.0) {
            series_two_port(out, kShort);
            return true;
        }
        const cplx ys = cplx(R, -X) / d, jwp(0.0, dc ? 0.0 : w * b.cp), jwg(0.0, dc ? 0.0 : w * b.cg);
        put(out, 2, 0, 0, ys + jwp + jwg);
        put(out, 2, 1, 1, ys + jwp + jwg);
        put(out, 2, 0, 1, -(ys + jwp));
        put(out, 2, 1, 0, -(ys + jwp));
        return true;
    });
}

} // namespace

USER_MODEL u_msind = {1, "MSIND", "Microstrip Round Spiral Inductor", 2, u_msind_params, 6, 0x8100e, u_msind_eval,
                      element_query, element_dispose};
USER_MODEL u_spind = {1, "SPIND", "Microstrip Round Spiral Inductor", 2, u_spind_params, 6, 0x5100e, u_spind_eval,
                      element_query, element_dispose};

} // namespace corva
