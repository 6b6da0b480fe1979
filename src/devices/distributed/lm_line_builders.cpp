// The line and coupled-pair networks of the linear line models (see
// lm_line_builders.h).
#include "devices/distributed/lm_line_builders.h"

#include <cmath>

#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace distributed {

namespace {

cplx from(Complex z) { return {z.re, z.im}; }
Complex to(cplx z) { return {z.real(), z.imag()}; }

// sin and cos of a line angle reduced into (-pi, pi], the sine kept at least
// kLineAngleGuard in magnitude at 0 and at a half wave.
void guarded_sin_cos(double theta, double *s, double *c)
{
    const double t = reduce_angle(theta);
    *s = std::sin(t);
    *c = std::cos(t);
    if (std::fabs(t) < kLineAngleGuard) {
        *s = std::copysign(kLineAngleGuard, t == 0 ? 1.0 : t);
        *c = 1;
    } else if (kPi - std::fabs(t) < kLineAngleGuard) {
        *s = std::copysign(kLineAngleGuard, t);
        *c = -1;
    }
}

// cosh and sinh of x through the clamped exponential, so a long lossy line
// does not overflow.
void cosh_sinh(cplx x, cplx *ch, cplx *sh)
{
    const double ea = zexp(x.real()), eb = zexp(-x.real());
    const double c = (ea + eb) / 2, s = (ea - eb) / 2, cb = std::cos(x.imag()), sb = std::sin(x.imag());
    *ch = {c * cb, s * sb};
    *sh = {s * cb, c * sb};
}

// The skin law of the ideal lines: the series resistance and internal
// reactance per metre of r at w.
void ideal_skin(double w, double r, double freq, double *rs, double *xs)
{
    *rs = r;
    *xs = 0;
    if (freq > 0)
        SkinEffect(w / kTwoPi, freq, r, rs, xs);
}

LineMode ideal_mode(double w, double z, double velocity, double rs, double xs, double g)
{
    return {z, velocity, cplx(rs, w * z / velocity + xs), cplx(g, w / (velocity * z))};
}

// The coupled pair's mode at w with the skin term r sqrt(f / freq) added to
// both parts of its series impedance.
LineMode pair_mode(double w, double z, double v, double r, double freq, double g)
{
    const double skin = freq == 0 ? 0.0 : r * std::sqrt(w / kTwoPi / freq);
    return ideal_mode(w, z, v * kLightSpeed, r + skin, skin, g);
}

} // namespace

void mode_line_y(double w, double length, const LineMode &m, bool lossless, cplx *Y)
{
    if (lossless) {
        double s, c;
        guarded_sin_cos(w * length / m.velocity, &s, &c);
        at(Y, 0, 0) = at(Y, 1, 1) = {0.0, -(c / s) / m.z};
        at(Y, 0, 1) = at(Y, 1, 0) = {0.0, 1 / (s * m.z)};
        return;
    }
    const cplx yc = csqrt_branch(m.shunt / m.series, 0);
    cplx x = csqrt_branch(m.series * m.shunt, 0) * length;
    // A vanishing electrical length: the same finite short as the lossless
    // guard.
    if (std::fabs(x.imag() * m.z) < kLineAngleGuard)
        x.imag(std::copysign(kLineAngleGuard / m.z, length < 0 ? -1.0 : 1.0));
    at(Y, 0, 0) = at(Y, 1, 1) = yc * from(ccoth(to(x)));
    at(Y, 0, 1) = at(Y, 1, 0) = -yc * from(ccsch(to(x)));
}

void mode_line_s(double w, double length, const LineMode &m, bool lossless, double zr, cplx *S)
{
    const double g = (zr - m.z) / (zr + m.z);
    cplx s11, s21;
    if (lossless) {
        const double t = reduce_angle(w * length / m.velocity), s = std::sin(t), c = std::cos(t);
        const cplx e1(c, -s), e2(c * c - s * s, -2 * s * c), d = 1.0 - g * g * e2;
        s11 = g * (e2 - 1.0) / d;
        s21 = (1 - g * g) * e1 / d;
    } else {
        // First referred to the mode's own impedance, then renormalised to
        // zr: each eigenvalue p of the symmetric pair (p11 +- p21) becomes
        // (p - g) / (1 - g p).
        const cplx x = csqrt_branch(m.series * m.shunt, 0) * length;
        const cplx y = csqrt_branch(m.shunt / m.series, 0) * m.z;
        cplx ch, sh;
        cosh_sinh(x, &ch, &sh);
        const cplx d = 2.0 * y * ch + (1.0 + y * y) * sh;
        const cplx p11 = (1.0 - y * y) * sh / d, p21 = 2.0 * y / d;
        const cplx n = (1.0 - g * p11) * (1.0 - g * p11) - g * g * p21 * p21;
        s11 = ((1.0 - g * p11) * (p11 - g) + g * p21 * p21) / n;
        s21 = (1 - g * g) * p21 / n;
    }
    at(S, 0, 0) = at(S, 1, 1) = s11;
    at(S, 0, 1) = at(S, 1, 0) = s21;
}

namespace {

// The four-port of a symmetric pair from the two-ports of its modes: a
// self term (a), the coupling at one end (b), and the two transfers (c from
// one strip to the other, d along a strip).
void place_pair(const cplx *even, const cplx *odd, cplx *M)
{
    const cplx a = (at(even, 0, 0) + at(odd, 0, 0)) / 2.0, b = (at(even, 0, 0) - at(odd, 0, 0)) / 2.0;
    const cplx c = (at(even, 0, 1) - at(odd, 0, 1)) / 2.0, d = (at(even, 0, 1) + at(odd, 0, 1)) / 2.0;
    const cplx rows[4][4] = {{a, b, c, d}, {b, a, d, c}, {c, d, a, b}, {d, c, b, a}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            at(M, i, j) = rows[i][j];
}

} // namespace

void mode_pair_y(double w, double length, const LineMode &even, const LineMode &odd, bool lossless, cplx *Y)
{
    cplx e[kRow * 2] = {}, o[kRow * 2] = {};
    mode_line_y(w, length, even, lossless, e);
    mode_line_y(w, length, odd, lossless, o);
    place_pair(e, o, Y);
}

void mode_pair_s(double w, double length, const LineMode &even, const LineMode &odd, bool lossless, double zr,
                 cplx *S)
{
    cplx e[kRow * 2] = {}, o[kRow * 2] = {};
    mode_line_s(w, length, even, lossless, zr, e);
    mode_line_s(w, length, odd, lossless, zr, o);
    place_pair(e, o, S);
}

namespace {

// One line at w: lossless when it has neither series nor shunt loss; a
// lossy line without shunt loss is taken at 1 rad/s for DC.
struct LineAt {
    double w;
    bool lossless;
    LineMode mode;
};

LineAt ideal_line_at(double w, double z, double v, double r, double freq, double g)
{
    const bool lossless = r == 0 && g == 0;
    if (!lossless && w == 0 && g == 0)
        w = 1.0;
    double rs, xs;
    ideal_skin(w, r, freq, &rs, &xs);
    return {w, lossless, ideal_mode(w, z, v * kLightSpeed, rs, xs, g)};
}

LineAt rlgc_line_at(double w, double r, double l, double g, double c)
{
    const bool lossless = r == 0 && g == 0;
    if (!lossless && w == 0 && g == 0)
        w = 1.0;
    return {w, lossless, {std::sqrt(l / c), 1 / std::sqrt(l * c), cplx(r, w * l), cplx(g, w * c)}};
}

struct PairAt {
    double w;
    bool lossless;
    LineMode even, odd;
};

PairAt pair_at(double w, double ze, double zo, double ve, double vo, double re, double ro, double freq, double ge,
               double go)
{
    const bool lossless = re == 0 && ro == 0 && ge == 0 && go == 0;
    if (!lossless && w == 0 && ge == 0 && go == 0)
        w = 1.0;
    return {w, lossless, pair_mode(w, ze, ve, re, freq, ge), pair_mode(w, zo, vo, ro, freq, go)};
}

} // namespace

void Y_TL(double w, double length, double z, double v, double r, double freq, double g, cplx *Y)
{
    const LineAt a = ideal_line_at(w, z, v, r, freq, g);
    mode_line_y(a.w, length, a.mode, a.lossless, Y);
}

void S_TL(double w, double length, double z, double v, double r, double freq, double g, cplx *S)
{
    const LineAt a = ideal_line_at(w, z, v, r, freq, g);
    mode_line_s(a.w, length, a.mode, a.lossless, z, S);
}

void ctlsY_CTL(double w, double ze, double zo, double length, double ve, double vo, double re, double ro,
               double freq, double ge, double go, cplx *Y)
{
    const PairAt a = pair_at(w, ze, zo, ve, vo, re, ro, freq, ge, go);
    mode_pair_y(a.w, length, a.even, a.odd, a.lossless, Y);
}

void ctlsS_CTL(double w, double ze, double zo, double length, double ve, double vo, double re, double ro,
               double freq, double ge, double go, cplx *S)
{
    const PairAt a = pair_at(w, ze, zo, ve, vo, re, ro, freq, ge, go);
    mode_pair_s(a.w, length, a.even, a.odd, a.lossless, std::sqrt(ze * zo), S);
}

void YM_SingleLine(double w, double length, double r, double l, double g, double c, cplx *Y)
{
    const LineAt a = rlgc_line_at(w, r, l, g, c);
    mode_line_y(a.w, length, a.mode, a.lossless, Y);
}

void SM_SingleLine(double w, double length, double r, double l, double g, double c, double zr, cplx *S)
{
    const LineAt a = rlgc_line_at(w, r, l, g, c);
    mode_line_s(a.w, length, a.mode, a.lossless, zr, S);
}

void CTL_line_form(double w, double ze, double zo, double length, double ve, double vo, double re, double ro,
                   double freq, double ge, double go, double *out)
{
    const double skin = freq == 0 ? 0.0 : std::sqrt(w / kTwoPi / freq);
    TLP_CTL1(w, ze, zo, length, ve, vo, re * (1 + skin), ro * (1 + skin), re * skin, ro * skin, ge, go, 1, out);
}

void TL_line_form(double w, double length, double z, double v, double r, double freq, double g, double *out)
{
    double rs, xs;
    ideal_skin(w, r, freq, &rs, &xs);
    TLP_TL1(w, z, length, v, rs, xs, g, out);
}

void single_line_form(double w, double length, double r, double l, double g, double c, double *out)
{
    TLP_TL1(w, std::sqrt(l / c), length, 1 / (std::sqrt(l * c) * kLightSpeed), r, 0, g, out);
}

void single_line_result(bool s_form, double w, double length, double r, double l, double g, double c, double zr,
                        int n, double *out)
{
    cplx M[kRow * 2] = {};
    if (s_form) {
        SM_SingleLine(w, length, r, l, g, c, zr, M);
        write_matrix(M, n, out);
        write_references(zr, n, out);
    } else {
        YM_SingleLine(w, length, r, l, g, c, M);
        write_matrix(M, n, out);
    }
}

} // namespace distributed
