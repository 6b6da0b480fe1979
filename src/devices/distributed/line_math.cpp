// The shared closed forms of the distributed elements (see line_math.h).
#include "devices/distributed/line_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "devices/line_element.h"
#include "tran/arbconv.h"
#include "utils/utils.h"

namespace distributed {

namespace {

constexpr double kLargest = 1.79769313486231e308;
constexpr double kSmallest = 2.22507385850721e-308;
// MatrixDivision uses this value in two ways: as the smallest pivot accepted relative to its row's
// largest entry, and as the absolute value written in place of a rejected pivot.
constexpr double kTinyPivot = 9.4e-8;

// The sum of the two parts lies within a factor sqrt(2) of the modulus and needs no square root,
// which is enough for ranking pivots.
double magnitude(cplx a) { return std::fabs(a.real()) + std::fabs(a.imag()); }

} // namespace

// Within this file branch 1 is asked for propagation constants, and branch 0 for impedances,
// admittances and the Bessel amplitude.
cplx csqrt_branch(cplx a, int branch)
{
    Complex r = CmplxSqrt({a.real(), a.imag()}, branch);
    return {r.re, r.im};
}

double reduce_angle(double theta)
{
    double a = std::fabs(theta);
    // 7 becomes 7 - 2 pi = 0.717. A rest above pi is moved to the other side of zero below, so 4
    // gives -2.283 and -4 gives 2.283. An angle of 0 comes back as -0.0, so callers must not take
    // a direction from the sign of a zero result.
    if (a > kTwoPi)
        a -= std::trunc(a / kTwoPi) * kTwoPi;
    if (a <= kPi)
        return theta > 0 ? a : -a;
    return theta > 0 ? a - kTwoPi : kTwoPi - a;
}

void SkinEffect(double f, double f0, double rdc, double *r, double *x)
{
    if (f0 <= 0 || f == 0) {
        *r = rdc;
        *x = 0;
        return;
    }
    const double t = std::fabs(f / f0);
    // The general formula tends to 0/0 as t falls, so small ratios use its expansion: r tends to
    // rdc and x to rdc * t / 1.5. From t = 1000 on, sinh and cosh swamp the sine and cosine, and
    // both parts become rdc * sqrt(t).
    if (t < 1e-4) {
        *r = rdc * (1 + t * t / 7.5) / (1 + t * t / 22.5);
        *x = rdc * (t / 1.5) / (1 + t * t / 22.5);
    } else if (t >= 1000) {
        *r = *x = rdc * std::sqrt(t);
    } else {
        // At f = f0, s = 1 and u = 2, which gives r = 1.086 rdc and x = 0.65 rdc.
        const double s = std::sqrt(t), u = 2 * s, e = zexp(u);
        const double sh = (e - 1 / e) / 2, ch = (e + 1 / e) / 2, d = ch - std::cos(u);
        *r = rdc * s * (sh + std::sin(u)) / d;
        *x = rdc * s * (sh - std::sin(u)) / d;
    }
}

cplx SkinEffect_Slab(double f, double a, double b, double rdc)
{
    // d plays the part of sqrt(t) in SkinEffect, so t * t below is d to the fourth power and the
    // two functions share one law.
    const double d = std::sqrt(f) * a / b;
    if (d < 0.001) {
        const double t = d * d;
        return {rdc * (1 + t * t / 7.5) / (1 + t * t / 22.5), rdc * (t / 1.5) / (1 + t * t / 22.5)};
    }
    if (d > 30)
        return {d * rdc, d * rdc};
    // Numerator and denominator of the sinh/cosh form are multiplied by 2 exp(-2d), so only
    // decaying exponentials occur and nothing grows with d.
    const double e = zexp(-2 * d), u = 1 - e * e, s = 2 * e * std::sin(2 * d), v = 1 + e * e - 2 * e * std::cos(2 * d);
    return {rdc * d * (u + s) / v, rdc * d * (u - s) / v};
}

void SkEffect(double f, double t, double cond, double rdc, double k, double p5, double p6, double p7,
              double f_high, double f_low, double *r, double *x)
{
    if (p6 == 0) {
        *r = rdc;
        *x = 0;
        return;
    }
    const double root = k * std::sqrt(f);
    // Above f_high the DC resistance no longer enters, and resistance and reactance are equal.
    // Below f_low the resistance is exactly rdc while the reactance still follows the square root,
    // at half its size.
    if (f > f_high) {
        *r = *x = root;
        return;
    }
    if (f < f_low) {
        *r = rdc;
        *x = root / 2;
        return;
    }
    const double q = std::sqrt(f * p7 / p6);
    const double theta = t * std::sqrt(kPiMu0 * cond) * q / 2;
    // Whole turns are taken off before the cosine and sine, leaving an angle in [-pi, pi): theta =
    // 4 gives 4 - 2 pi = -2.283. The decay e still uses the full theta.
    const double angle = theta - std::floor(theta / kTwoPi + 0.5) * kTwoPi;
    const double e = zexp(-theta), c = std::cos(angle), s = std::sin(angle);
    const double B = 1 / (1 - 2 * e * c + e * e);
    // This weight tends to 0 for small q and to 1 once p5 * q outweighs rdc, so it fades the
    // resistance in; the reactance does not carry it.
    const double w = p5 * q / (p5 * q + rdc);
    *r = (root + rdc) * w * B * (1 - e * (c - s));
    *x = root * B * (1 - e * (s + c));
}

double Shunt_G(double f, double er, double tand, double eeff, double z0)
{
    // q is the share of the dielectric loss that the line sees: er = 4 and eeff = 3 give (2/3) /
    // (3/4) = 0.889. With er at 1 the quotient would divide by zero, so the share is taken as 1.
    // The factor sqrt(eeff) / (c0 * z0) in the result is the line's capacitance per metre.
    const double q = std::fabs(er - 1) < 1e-10 ? 1.0 : (1 - 1 / eeff) / (1 - 1 / er);
    return kTwoPi * f * tand * std::sqrt(eeff) * q / (kLightSpeed * z0);
}

double Power(double x, double y)
{
    double result;
    // The bound keeps the exponent within nine bits, so the loop runs at most nine times. A power
    // of 0 skips the loop and gives 1 for any x, 0 included.
    if (std::fabs(y) < 512 && y == std::trunc(y)) {
        long m = static_cast<long>(std::fabs(y));
        // Negative powers invert x first: 2 to the -3 starts from 0.5, and exponent bits 1 and 1
        // give 0.5 * 0.25 = 0.125. For x = 0 the inverse is infinite and ends as kLargest below.
        double base = y > 0 ? x : 1 / x;
        result = 1;
        while (m > 0) {
            if (m & 1)
                result *= base;
            m >>= 1;
            // The squaring after the last bit is skipped because its value would go unused and
            // might overflow.
            if (m > 0)
                base *= base;
        }
    } else {
        result = x > 0 ? zexp(y * std::log(x)) : 0.0;
    }
    if (std::isinf(result) || std::isnan(result))
        return kLargest;
    if (result != 0 && std::fabs(result) < kSmallest)
        return kSmallest;
    // Restricted to the whole powers done by squaring, so that the deliberate 0 of the other
    // branch for x <= 0 stays 0.
    if (result == 0 && x != 0 && y == std::trunc(y) && std::fabs(y) < 512)
        return kSmallest; // the squaring underflowed
    return result;
}

double ELIP1(double k)
{
    // Near k = 1, K tends to ln(4 / k') with k' * k' close to 2 (1 - k), which is this expression.
    // It avoids forming 1 - k * k from nearly equal numbers.
    if (k > 0.999999999)
        return 0.5 * std::log(8 / (1 - k));
    if (k >= 1e-9) {
        // The polynomial runs in the complementary parameter 1 - k * k, not in k. At k = 0, m1 is
        // 1, the logarithm vanishes and the constants add up to pi / 2.
        const double m1 = 1 - k * k;
        return (1.38629436112 +
                m1 * (0.09666344259 + m1 * (0.03590092383 + m1 * (0.03742563713 + m1 * 0.01451196212)))) +
               std::log(1 / m1) *
                   (0.5 + m1 * (0.12498593597 + m1 * (0.06880248576 + m1 * (0.03328355346 + m1 * 0.00441787012))));
    }
    return kPi / 2;
}

double ELIP2(double k)
{
    // At k = 1 the product m1 * log(m1) would be 0 times minus infinity, so the limit E = 1 is
    // returned directly.
    if (k >= 0.999999999)
        return 1;
    const double m1 = 1 - k * k;
    return 1 + m1 * (0.44479204 + m1 * (0.085099193 + m1 * 0.040905094)) -
           m1 * std::log(m1) * (0.24969795 + m1 * (0.08150224 + m1 * 0.01382999));
}

cplx Hankel(int n, double x)
{
    if (x == 0)
        return {n == 0 ? 1.0 : 0.0, -kLargest};
    // z to the power k drives both series, and P = z^n rescales the finite sum of Yn, so that one
    // common factor S = (x/2)^n can be applied at the end.
    const double z = x * x / 4, lz = std::log(z), P = zexp(n * lz);
    // Starting values for k = 0: H becomes H_0 + H_n, a becomes 1/n! and c becomes (n - 1)!. For n
    // = 2 they are 1.5, 0.5 and 1.
    double H = 0, a = 1, c = 1;
    for (int k = 1; k <= n; ++k) {
        H += 1.0 / k;
        a /= k;
    }
    for (int k = 1; k < n; ++k)
        c *= k; // (n - 1)!
    if (n == 0)
        c = 0;
    double t = 1, sJ = 0, sY = 0;
    // The series settles within a few hundred terms for any argument whose
    // terms stay finite; beyond the cap the argument is out of its reach.
    constexpr int kMaxTerms = 2000;
    for (int k = 0;; ++k) {
        // Checked before each term, so an overflowing sum or a series that has not settled leaves
        // by the exception and no partial value is returned.
        if (k >= kMaxTerms || !std::isfinite(sY) || !std::isfinite(sJ))
            throw ElementEscape{1201};
        sJ += a * t;
        const double w = k < n ? c / P : 0.0;
        const double before = sY;
        // lz + 1.1544... is 2 (ln(x/2) + Euler's constant), and H is the matching pair of harmonic
        // numbers. The w part is the finite sum of Yn, which is present only while k < n.
        sY += ((lz + 1.1544313298106572 - H) * a - w) * t;
        t = z * t / (k + 1);
        // The step carries a from (-1)^k / (n + k)! to the next term, with t as z^k / k!. H grows
        // by one reciprocal for each of its two harmonic numbers, so t, a and H must move
        // together.
        a = -a / (k + 1 + n);
        H += 1.0 / (k + 1 + n) + 1.0 / (k + 1);
        if (k + 1 < n)
            c /= (n - k - 1);
        // Terms below n belong to the finite sum and must all be taken, even if one leaves sY
        // unchanged. After that the series ends when a term no longer alters the double.
        if (k >= n && sY == before)
            break;
    }
    const double S = zexp(n * std::log(x / 2));
    return {S * sJ, S * sY / kPi};
}

void bessel(cplx z, cplx *j0, cplx *j1, cplx *y0, cplx *y1)
{
    // From modulus 20 on, the leading large-argument forms replace the series, whose alternating
    // terms would grow large and cancel.
    if (std::abs(z) >= 20) {
        const cplx s = csqrt_branch(2.0 / (kPi * z), 0);
        *j0 = s * std::cos(z - kPi / 4);
        *y0 = s * std::sin(z - kPi / 4);
        *j1 = s * std::cos(z - 3 * kPi / 4);
        *y1 = s * std::sin(z - 3 * kPi / 4);
        return;
    }
    // The minus sign in q makes the terms alternate. t0 is then q^k / (k!)^2, and t1 is (z/2) q^k
    // / (k! (k+1)!).
    const cplx q = -(z / 2.0) * (z / 2.0);
    cplx t0 = 1, t1 = z / 2.0, sJ0 = 1, sJ1 = t1, sY0 = 0, sY1 = 0;
    double h = 0; // harmonic sum H_k
    // Y1 series part: sum of (H_k + H_{k+1}) t1_k; k = 0 term is H_1 t1.
    sY1 = 1.0 * t1;
    for (int k = 1; k < 200; ++k) {
        t0 *= q / double(k * k);
        t1 *= q / double(k * (k + 1));
        const double hk = h + 1.0 / k, hk1 = hk + 1.0 / (k + 1);
        const cplx y0term = -hk * t0, y1term = (hk + hk1) * t1;
        sJ0 += t0;
        sJ1 += t1;
        sY0 += y0term;
        sY1 += y1term;
        h = hk;
        // All four terms must be negligible, because the harmonic factors make the Y terms larger
        // than the J terms. Below modulus 20, |q| is under 100, so the terms shrink from about k =
        // 10 on.
        if (std::abs(t0) < 5e-30 && std::abs(t1) < 5e-35 && std::abs(y0term) < 5e-35 && std::abs(y1term) < 5e-35)
            break;
    }
    constexpr double kEuler = 0.5772156649015329;
    const cplx lg = std::log(z / 2.0) + kEuler;
    *j0 = sJ0;
    *j1 = sJ1;
    // Y0 = (2/pi)[(ln(z/2) + g) J0 + sum (-1)^(k+1) H_k (z^2/4)^k / (k!)^2]
    *y0 = (2 / kPi) * (lg * sJ0 + sY0);
    // Y1 = (2/pi)(ln(z/2) + g) J1 - 2/(pi z) - (1/pi) sum (-1)^k (H_k + H_{k+1}) (z/2)^(2k+1)/(k!(k+1)!)
    *y1 = (2 / kPi) * lg * sJ1 - 2.0 / (kPi * z) - (1 / kPi) * sY1;
}

int relEqual(double a, double b, int n)
{
    // Zeros are settled first because the quotient below divides by one of the values.
    if (a == 0 && b == 0)
        return 1;
    if (a == 0 || b == 0)
        return 0;
    // The tolerance is 10^-n. 1000 and 999 differ by 0.001 of the larger, so they agree for n = 2
    // but not for n = 4.
    const double d = zexp(-n * 2.302585093);
    return (a >= b ? 1 - b / a : 1 - a / b) < d ? 1 : 0;
}

double LSSPL(double l, double w, double t)
{
    // The factor 200 is mu0 / (2 pi) in nanohenries per metre, so lengths are in metres. For l = 1
    // mm and w + t = 0.1 mm the bracket is 2.996 + 0.500 + 0.033, giving 0.706 nH.
    return 200 * l * (std::log(2 * l / (w + t)) + 0.499687048 + (w + t) / (3 * l));
}

namespace {

// Grover's mutual inductance of two parallel filaments of lengths l1 and l2
// centred on one normal, with the centre distance d replaced by the
// geometric mean distance of two strips of width w.
double parallel_strip_mutual(double w, double l1, double l2, double d)
{
    // d must not be 0. The correction shortens d slightly, and it fades as the strips move apart.
    const double q = (w / d) * (w / d);
    const double G = d / std::exp(q * (1.0 / 12 + q / 60 + q * q / 168));
    auto F = [G](double m) {
        return 200 * m * (std::log(m / G + std::sqrt(1 + (m / G) * (m / G))) - std::sqrt(1 + (G / m) * (G / m)) + G / m);
    };
    // F(m) is the mutual inductance of two equal, aligned filaments of length m. Unequal lengths
    // combine two of them: l1 = 1 and l2 = 3 give F(2) - F(1). For equal lengths the second term
    // would be F(0), which divides by zero, so it is left out.
    double result = F((l1 + l2) / 2);
    if (l1 != l2)
        result -= F(std::fabs(l2 - l1) / 2);
    return result;
}

} // namespace

double MLSPL(double w, double l1, double l2, double x1, double y1, double x2, double y2)
{
    return parallel_strip_mutual(w, l1, l2, std::hypot(x2 - x1, y2 - y1));
}

double MLYSPL(double w, double l1, double l2, double x1, double y1, double z1, double x2, double y2, double z2)
{
    const double dx = x2 - x1, dy = y2 - y1, dz = z2 - z1;
    return parallel_strip_mutual(w, l1, l2, std::sqrt(dx * dx + dy * dy + dz * dz));
}

double CAPSPL(double a, double c, double t1, double t2)
{
    const double re = a + c * (2 - std::cos(t1) - std::cos(t2)), im = c * (std::sin(t1) + std::sin(t2));
    return std::sqrt(re * re + im * im);
}

double SN(double u, double k)
{
    if (k >= 1) {
        const double e = zexp(-2 * u);
        return (1 - e) / (1 + e);
    }
    const double kp = std::sqrt(1 - k * k);
    // Descending Landen moduli until the last is below 1e-8, where sn is
    // the sine; the moduli fall quadratically, so a handful occur for any
    // k below 1 and the cap only bounds the loop.
    constexpr int kMaxModuli = 16;
    double m[kMaxModuli];
    int count = 0;
    // For k = 0.8 the moduli are 0.25, 0.0161, 6.5e-5 and 1.1e-9, and the loop stops there. Each
    // one also divides u, including the last.
    double mj = (1 - kp) / (1 + kp);
    while (count < kMaxModuli) {
        m[count++] = mj;
        u /= 1 + mj;
        if (mj < 1e-8)
            break;
        const double r = std::sqrt(1 - mj * mj);
        mj = (1 - r) / (1 + r);
    }
    double s = std::sin(u);
    // The moduli are undone from the last to the first, since each step turns the sn of one
    // modulus into that of the larger one before it.
    for (int j = count - 1; j >= 0; --j)
        s = (1 + m[j]) * s / (1 + m[j] * s * s);
    return s;
}

double GN(double x, double a, double b, double Er) { return 1 + Er * std::tanh(x) / std::tanh(a); }

// GN / GD is the reciprocal of coth b, for the layer under the cover, plus the admittance of the
// substrate and the gap below it. At x = 0, with the substrate on the ground plane, it is 1 /
// (coth b + Er coth a).
double GD(double x, double a, double b, double Er)
{
    const double coth_a = 1 / std::tanh(a), coth_b = 1 / std::tanh(b), tanh_x = std::tanh(x);
    return coth_b + Er * coth_a + Er * tanh_x * (Er + coth_b * coth_a);
}

// This follows from 2 (Hl + H) / (W + S) = K(k') / K(k), with K(k') at its limit pi / 2. CFEO must
// use the same modulus cap, or its capped gap would not match.
double cfeo_widest_period(double Hl, double H) { return 4 * ELIP1(0.999998) * (Hl + H) / kPi; }

double CFEO(int kind, double W, double S, double Er, double Hl, double H, double Hu)
{
    W = std::min(W, 3e10);
    Hu = std::min(Hu, 6e10);
    // The modulus k whose ratio K(k')/K(k) is the aspect ratio of the
    // cross-section's period, by a stepped search with shrinking steps.
    const double m = 2 * (Hl + H) / (W + S);
    double k = 0.0021, dk = 0.1;
    bool found = false;
    while (k >= 0) {
        if (k >= 0.999998) {
            // Stepping past the cap is undone and retried with a fifth of the step. Only when the
            // step is down to 1e-6 is the period taken as too wide.
            k -= dk;
            dk /= 5;
            if (dk <= 1e-6) {
                // The period is capped where the modulus reaches 0.999998;
                // a strip as wide as the capped period leaves no gap, and
                // the series would give a meaningless number.
                k = 0.999998;
                S = cfeo_widest_period(Hl, H) - W;
                if (!(S > 0))
                    throw ElementEscape{1};
                found = true;
                break;
            }
        } else {
            const double kp = std::sqrt(1 - k * k);
            if (kp >= 0.999998)
                break;
            const double r = ELIP1(kp) / ELIP1(k);
            if (std::fabs(m - r) < 0.001 || m == r) {
                found = true;
                break;
            }
            // An overshoot goes back one step and continues with a third of it. If even the first
            // k overshoots, k turns negative and the loop ends with nothing found: m = 5 does
            // this, as the ratio at 0.0021 is about 4.81.
            if (r <= m) {
                k -= dk;
                dk /= 3;
            }
        }
        k += dk;
    }
    // Reached for periods that are small against the height. The odd mode can take the limit k =
    // 0, where sn is the sine. In the even mode k = 0 would make R zero, so k stays at 0.002 and W
    // is changed to the width whose period fits that modulus.
    if (!found) {
        if (kind == 1) {
            k = 0;
        } else {
            k = 0.002;
            W = kPi * (Hl + H) / ELIP1(std::sqrt(0.999996)) - S;
        }
    }
    // V is the strip edge in the transformed coordinate, and s1 is its sn. The strip runs from 0
    // to V.
    const double K = ELIP1(k), P = 2 * K / kPi, V = K * W / (W + S), s1 = SN(V, k);
    const double x = kind == 1 ? s1 : k * s1;
    const double K1 = ELIP1(x), K1p = ELIP1(std::sqrt(1 - x * x)), R = 4 * K1 / K1p;
    const double period = W + S, A = kPi * W / period, B = kPi * S / period, Dl = kPi * Hl / period,
                 Dh = kPi * H / period, Du = kPi * Hu / period, E = V / 28;
    // The charge weight on the strip at 28 steps, for Simpson's rule; its
    // singular end at the strip edge is left out.
    double g[28];
    for (int i = 0; i < 28; ++i) {
        const double si = SN(i * E, k), ri = kind == 1 ? k * si : si, qi = si / s1;
        g[i] = std::sqrt((1 - ri * ri) / (1 - qi * qi));
    }
    double total = 0;
    // The odd mode sums harmonics 1, 3, 5 and so on, the even mode 2, 4, 6 and so on, because q
    // starts at kind.
    for (int q = kind; q <= 200; q += 2) {
        // For high harmonics GN / GD tends to 1 / (Er + 1). Taking that part off makes U fall
        // quickly, so the sum can stop early; the removed part returns in closed form through D.
        const double U = GN(q * Dl, q * Dh, q * Du, Er) / GD(q * Dl, q * Dh, q * Du, Er) -
                         std::tanh(q * Dh + q * Dl) / (Er + 1);
        if (std::fabs(U / (Er + 1)) < 1e-5)
            break;
        // Subtracting the edge value of the cosine makes the integrand vanish where the charge
        // weight is singular. The part taken away integrates to c0 * K1 * s1, which is added back
        // in a.
        const double c0 = std::cos(q * V / P);
        auto term = [&](int i) { return (std::cos(q * i * E / P) - c0) * g[i]; };
        // The first term needs no table entry because g[0] is 1, and the 29th point is zero.
        double I = (1 - c0) + 4 * term(27);
        for (int i = 2; i <= 26; i += 2)
            I += 4 * term(i - 1) + 2 * term(i);
        I *= E / 3;
        const double a = 8 * (I + c0 * K1 * s1) / (K1p * s1 * kPi);
        total += a * a * U / q;
    }
    const double Cpp = A / Du + A / (Dh / Er + Dl);
    const double D = kind == 1 ? 2 / ((Er + 1) * R)
                               : A / ((A + B) * Cpp) + 2 * (1 / R - (Dh + Dl) / (2 * kPi)) / (Er + 1);
    return (1 / (D + total * kPi / (2 * R * R)) - Cpp) * 10 / 452.3893421169302;
}

double Cfodd(double W, double S, double Er, double Hl, double H, double Hu) { return CFEO(1, W, S, Er, Hl, H, Hu); }
double Cfeven(double W, double S, double Er, double Hl, double H, double Hu) { return CFEO(2, W, S, Er, Hl, H, Hu); }

// The method is LU factorisation with row exchanges, done in place, so both A and B are
// overwritten. n must lie between 1 and kRow.
void MatrixDivision(cplx *A, cplx *B, int n, int *singular, int side)
{
    *singular = 0;
    double scale[kRow];
    int pivot[kRow];
    for (int r = 0; r < n; ++r) {
        double s = 0;
        for (int c = 0; c < n; ++c)
            s = std::max(s, magnitude(at(B, r, c)));
        if (s == 0) {
            s = kTinyPivot;
            *singular = 1;
        }
        scale[r] = s;
    }
    if (*singular)
        for (int k = 0; k < n; ++k)
            if (at(B, k, k) == 0.0)
                at(B, k, k) = kTinyPivot;
    for (int k = 0; k + 1 < n; ++k) {
        int p = k;
        double best = -1;
        for (int r = k; r < n; ++r) {
            const double candidate = magnitude(at(B, r, k)) / scale[r];
            if (candidate > best) {
                best = candidate;
                p = r;
            }
        }
        if (best < kTinyPivot) {
            *singular = 1;
            at(B, k, k) = kTinyPivot;
        }
        // Once the matrix counts as singular no more rows are exchanged, and elimination goes on
        // along the diagonal.
        if (*singular)
            p = k;
        pivot[k] = p;
        // Only columns from k on are exchanged, so earlier multipliers stay in their old rows. The
        // solves below must therefore apply each exchange together with its own elimination step,
        // not all exchanges first.
        if (p != k)
            for (int c = k; c < n; ++c)
                std::swap(at(B, k, c), at(B, p, c));
        for (int r = k + 1; r < n; ++r) {
            const cplx m = at(B, r, k) / at(B, k, k);
            at(B, r, k) = m;
            for (int c = k + 1; c < n; ++c)
                at(B, r, c) -= m * at(B, k, c);
        }
    }
    // The loop above ends before the last pivot, so that one is guarded here.
    if (at(B, n - 1, n - 1) == 0.0)
        at(B, n - 1, n - 1) = kTinyPivot;
    if (side == 0) {
        for (int k = 0; k + 1 < n; ++k) {
            if (pivot[k] != k)
                for (int c = 0; c < n; ++c)
                    std::swap(at(A, k, c), at(A, pivot[k], c));
            for (int r = k + 1; r < n; ++r)
                for (int c = 0; c < n; ++c)
                    at(A, r, c) -= at(B, r, k) * at(A, k, c);
        }
        for (int k = n - 1; k >= 0; --k)
            for (int c = 0; c < n; ++c) {
                cplx sum = at(A, k, c);
                for (int j = k + 1; j < n; ++j)
                    sum -= at(B, k, j) * at(A, j, c);
                at(A, k, c) = sum / at(B, k, k);
            }
    } else {
        // Solves X U = A column by column; column k needs the finished columns to its left.
        for (int k = 0; k < n; ++k)
            for (int r = 0; r < n; ++r) {
                cplx sum = at(A, r, k);
                for (int j = 0; j < k; ++j)
                    sum -= at(A, r, j) * at(B, j, k);
                at(A, r, k) = sum / at(B, k, k);
            }
        // The lower factor and the exchanges are undone in reverse order: column k is corrected
        // from the columns to its right, then exchanged.
        for (int k = n - 2; k >= 0; --k) {
            for (int r = 0; r < n; ++r) {
                cplx sum = 0;
                for (int j = k + 1; j < n; ++j)
                    sum += at(A, r, j) * at(B, j, k);
                at(A, r, k) -= sum;
            }
            if (pivot[k] != k)
                for (int r = 0; r < n; ++r)
                    std::swap(at(A, r, k), at(A, r, pivot[k]));
        }
    }
}

void polint5(const double *h, const double *s, double *value, double *error)
{
    double c[5], d[5];
    int ns = 0;
    // The tableau starts from the estimate whose step is nearest zero. The steps must all differ,
    // because their differences are divisors.
    double dif = std::fabs(h[0]);
    for (int i = 0; i < 5; ++i) {
        const double dift = std::fabs(h[i]);
        if (dift < dif) {
            ns = i;
            dif = dift;
        }
        c[i] = d[i] = s[i];
    }
    double y = s[ns--], dy = 0;
    for (int m = 1; m < 5; ++m) {
        for (int i = 0; i < 5 - m; ++i) {
            const double ho = h[i], hp = h[i + m], w = c[i + 1] - d[i], den = ho - hp;
            const double ratio = w / den;
            d[i] = hp * ratio;
            c[i] = ho * ratio;
        }
        // Takes the correction that keeps the path central in the tableau. With steps shrinking as
        // in romberg, ns starts at 4 and the path uses d[3], d[2], d[1] and d[0].
        dy = 2 * (ns + 1) < 5 - m ? c[ns + 1] : d[ns--];
        y += dy;
    }
    *value = y;
    *error = dy;
}

void YtoS(const cplx *Y, cplx *S, const cplx *z0, int n)
{
    // T = (I + Y Z0)^-1 (I - Y Z0*), S = D T D^-1 with D = diag(sqrt(Re z0)).
    cplx left[kRow * kRow], right[kRow * kRow];
    // Y is read completely before S is written, so both may be the same matrix. Each z0 needs a
    // positive real part for the square roots and the division. A one-port of 0.02 S at 50 ohms
    // gives 0 / 2 = 0.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const cplx delta = i == j ? 1.0 : 0.0;
            at(left, i, j) = delta + at(Y, i, j) * z0[j];
            at(right, i, j) = delta - at(Y, i, j) * std::conj(z0[j]);
        }
    int singular;
    MatrixDivision(right, left, n, &singular, 0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            at(S, i, j) = at(right, i, j) * std::sqrt(z0[i].real()) / std::sqrt(z0[j].real());
}

void StoY(const cplx *S, cplx *Y, const cplx *z0, int n)
{
    // T = D^-1 S D; Y = (I - T)(Z0 T + Z0*)^-1.
    cplx T[kRow * kRow], B[kRow * kRow];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            at(T, i, j) = at(S, i, j) * std::sqrt(z0[j].real()) / std::sqrt(z0[i].real());
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // The numerator is built directly in Y and then divided from the right. A short, S =
            // -1 at 50 ohms, makes B zero; the substituted pivot then gives a large finite
            // admittance of about 2.1e7.
            at(B, i, j) = z0[i] * at(T, i, j) + (i == j ? std::conj(z0[i]) : 0.0);
            at(Y, i, j) = (i == j ? 1.0 : 0.0) - at(T, i, j);
        }
    int singular;
    MatrixDivision(Y, B, n, &singular, 1);
}

void YSPIL(double w, double r, double l, double c1, double c2, cplx *Y)
{
    // The floor on w keeps the branch finite at DC when r is 0 and l is not. The shunt
    // capacitances use the same raised value.
    const double g = std::max(w, 1.0);
    const double h = 1 / ((l * g) * (l * g) + r * r);
    at(Y, 0, 0) = {r * h, c1 * g - l * g * h};
    at(Y, 1, 1) = {r * h, c2 * g - l * g * h};
    at(Y, 0, 1) = at(Y, 1, 0) = {-r * h, l * g * h};
}

void Ygap(double w, double c1, double cg, double c2, cplx *Y)
{
    at(Y, 0, 0) = {0, w * (c1 + cg)};
    at(Y, 0, 1) = at(Y, 1, 0) = {0, -w * cg};
    at(Y, 1, 1) = {0, w * (cg + c2)};
}

void EGTL(cplx z0, cplx gamma, double length, cplx *Y)
{
    // gamma * length must not be 0, since E - Ei is then a zero divisor.
    const cplx y = 1.0 / z0, E = std::exp(gamma * length), Ei = 1.0 / E;
    at(Y, 0, 0) = at(Y, 1, 1) = y * (E + Ei) / (E - Ei);
    at(Y, 0, 1) = at(Y, 1, 0) = -2.0 * y / (E - Ei);
}

// An open second port carries no current, so its voltage is -Y21 / Y22 times the first; Y22 must
// not be 0.
cplx Y11open(const cplx *Y) { return at(Y, 0, 0) - at(Y, 1, 0) * at(Y, 0, 1) / at(Y, 1, 1); }

void tl_two_port(double w, double length, double z, double v, double r, double freq, double g, cplx *Y)
{
    const double velocity = v * kLightSpeed;
    if (r == 0 && g == 0) {
        // At w = 0 the reduced angle is -0.0, and the test for s == 0 below then picks the
        // positive sign. A quarter-wave line of 50 ohms gives Y11 near 0 and Y12 = j 0.02.
        const double t = reduce_angle(w / velocity * length);
        double s = std::sin(t);
        const double c = std::cos(t);
        // A line of whole half waves keeps a large, finite admittance.
        if (std::fabs(s * z) < 1e-7)
            s = std::copysign(1e-7 / std::fabs(z), s == 0 ? 1.0 : s);
        at(Y, 0, 0) = at(Y, 1, 1) = {0.0, -(c / s) / z};
        at(Y, 0, 1) = at(Y, 1, 0) = {0.0, 1 / (s * z)};
        return;
    }
    double rs = r, xs = 0;
    if (freq > 0)
        SkinEffect(w / kTwoPi, freq, r, &rs, &xs);
    const cplx zs(rs, w * z / velocity + xs), ys(g, w / (z * velocity));
    // A very short line is lengthened until its series impedance reaches 1e-7, keeping its sign,
    // so that sinh x does not become a zero divisor.
    if (std::abs(zs) * std::fabs(length) < 1e-7)
        length = std::copysign(1e-7 / std::abs(zs), length == 0 ? 1.0 : length);
    const cplx gamma = csqrt_branch(zs * ys, 1), x = gamma * length;
    const cplx y0 = csqrt_branch(ys / zs, 0);
    cplx coth, csch;
    // For tiny x the two exponentials nearly cancel, so sinh and cosh come from their first series
    // terms.
    if (std::fabs(x.real()) <= 9.4e-6 && std::fabs(x.imag()) <= 9.4e-6) {
        const cplx sh = x + x * x * x / 6.0, ch = 1.0 + x * x / 2.0;
        coth = ch / sh;
        csch = 1.0 / sh;
    } else {
        const cplx e = std::exp(x), ei = 1.0 / e;
        coth = (e + ei) / (e - ei);
        csch = 2.0 / (e - ei);
    }
    at(Y, 0, 0) = at(Y, 1, 1) = y0 * coth;
    at(Y, 0, 1) = at(Y, 1, 0) = -(y0 * csch);
}

void TL_ROUGH(double w, double t, double cond, double length, double z0, double v, double r0, double c12,
              double c13, double c8, double c9, double c10, double c11, double gd, double kr, double rough,
              cplx *Y)
{
    const double velocity = v * kLightSpeed;
    if (r0 == 0 && gd == 0) {
        const double a = reduce_angle(w * length / velocity);
        double s = std::sin(a), c = std::cos(a);
        if (std::fabs(a) < 1e-32) {
            s = std::copysign(1e-32, a == 0 ? 1.0 : a);
            c = 1;
        } else if (kPi - std::fabs(a) < 1e-32) {
            s = std::copysign(1e-32, a);
            c = -1;
        }
        at(Y, 0, 0) = at(Y, 1, 1) = {0.0, -(c / s) / z0};
        at(Y, 0, 1) = at(Y, 1, 0) = {0.0, 1 / (s * z0)};
        return;
    }
    double rs = r0, xs = 0;
    if (c8 > 0) {
        // The arguments go by position: c12 is k, c13 is p5, c8 is p6, c9 is p7, c10 is f_high and
        // c11 is f_low.
        SkEffect(w / kTwoPi, t, cond, r0, c12, c13, c8, c9, c10, c11, &rs, &xs);
        // The factor is 1 + (2 / pi) atan(...), so for non-negative input it starts at 1 and stays
        // below 2; an argument of 1 gives 1.5.
        const double k = 1 + 0.6366197723675814 * std::atan(w * kr * rough * rough);
        rs *= k;
        xs *= k;
    }
    const cplx zs(rs, w * z0 / velocity + xs), ys(gd, w / (z0 * velocity));
    const cplx gamma = csqrt_branch(zs * ys, 1), y0 = csqrt_branch(ys / zs, 0);
    cplx x = gamma * length;
    // A minimum phase keeps e - ei from being exactly zero when the real part of x is zero too.
    if (std::fabs(x.imag() * z0) < 1e-32)
        x.imag(1e-32 / z0);
    const cplx e = std::exp(x), ei = 1.0 / e;
    at(Y, 0, 0) = at(Y, 1, 1) = y0 * (e + ei) / (e - ei);
    at(Y, 0, 1) = at(Y, 1, 0) = -(y0 * 2.0 / (e - ei));
}

void CTL1(double w, double ze, double zo, double length, double ve, double vo, double re, double ro, double xe,
          double xo, double ge, double go, cplx *Y)
{
    cplx A, B, C, D;
    if (re == 0 && ro == 0 && ge == 0 && go == 0) {
        auto mode = [&](double z, double v, double *cot_over_z, double *csc_over_z) {
            const double t = reduce_angle(w * length / (v * kLightSpeed));
            double s = std::sin(t), c = std::cos(t);
            if (std::fabs(t) < 1e-10) {
                s = std::copysign(1e-10, t == 0 ? 1.0 : t);
                c = 1;
            } else if (kPi - std::fabs(t) < 1e-10) {
                s = std::copysign(1e-10, t);
                c = -1;
            }
            *cot_over_z = c / s / z;
            *csc_over_z = 1 / (s * z);
        };
        double ce, se, co, so;
        mode(ze, ve, &ce, &se);
        mode(zo, vo, &co, &so);
        // At one end the even mode sees A + B and the odd mode A - B; across the line they see D +
        // C and D - C. If both modes are equal, B and C vanish and two separate lines remain,
        // joining ports 0 and 3 and ports 1 and 2.
        A = {0, -(co + ce) / 2};
        B = {0, (co - ce) / 2};
        C = {0, (se - so) / 2};
        D = {0, (se + so) / 2};
    } else {
        auto mode = [&](double z, double v, double r, double x, double g, cplx *y0_coth, cplx *y0_csch) {
            const cplx zs(r, w * z / (v * kLightSpeed) + x), ys(g, w / (v * kLightSpeed * z));
            const cplx gamma = csqrt_branch(zs * ys, 1), y0 = csqrt_branch(ys / zs, 0), arg = gamma * length;
            *y0_coth = y0 * std::cosh(arg) / std::sinh(arg);
            *y0_csch = y0 / std::sinh(arg);
        };
        cplx ce, se, co, so;
        mode(ze, ve, re, xe, ge, &ce, &se);
        mode(zo, vo, ro, xo, go, &co, &so);
        // The same combinations as in the lossless case, but with the transfer signs turned,
        // because a line's transfer admittance is -y0 csch.
        A = (ce + co) / 2.0;
        B = (ce - co) / 2.0;
        C = (so - se) / 2.0;
        D = -(se + so) / 2.0;
    }
    for (int i = 0; i < 4; ++i)
        at(Y, i, i) = A;
    at(Y, 0, 1) = at(Y, 1, 0) = at(Y, 2, 3) = at(Y, 3, 2) = B;
    at(Y, 0, 2) = at(Y, 2, 0) = at(Y, 1, 3) = at(Y, 3, 1) = C;
    at(Y, 0, 3) = at(Y, 3, 0) = at(Y, 1, 2) = at(Y, 2, 1) = D;
}

namespace {

// One mode line of a line form at w: impedance z0 and velocity factor v,
// series loss r + j x and shunt loss g per metre; its impedance, its
// propagation term -gamma L and its delay L / (v c0). `lossless` keeps the
// real impedance and the pure delay.
struct ModeLine {
    cplx z, propagation;
    double delay;
};

ModeLine mode_line(double w, double length, bool lossless, double z0, double v, double r, double x, double g)
{
    // The delay is L / (v c0) in the lossy case too; losses change only the impedance and the
    // propagation term.
    ModeLine l{cplx(z0, 0.0), cplx(0.0, 0.0), length / (v * kLightSpeed)};
    if (lossless) {
        l.propagation = cplx(0.0, -w * l.delay);
        return l;
    }
    const cplx series(r, w * z0 / (v * kLightSpeed) + x), shunt(g, w / (z0 * v * kLightSpeed));
    l.propagation = -length * csqrt_branch(series * shunt, 1);
    // At DC without shunt loss the quotient would divide by zero, so the given real impedance is
    // kept.
    if (w != 0 || g != 0)
        l.z = csqrt_branch(series / shunt, 0);
    return l;
}

} // namespace

void TLP_CTL1(double w, double ze, double zo, double length, double ve, double vo, double re, double ro, double xe,
              double xo, double ge, double go, int variant, void *record)
{
    // Decided for the pair as a whole: a single lossy mode sends both through the complex
    // formulas. The reactances xe and xo do not count here and have no effect on a lossless pair.
    const bool lossless = re == 0 && ro == 0 && ge == 0 && go == 0;
    const ModeLine even = mode_line(w, length, lossless, ze, ve, re, xe, ge),
                   odd = mode_line(w, length, lossless, zo, vo, ro, xo, go);
    // The cast is unchecked, so record must point to an ArbConv.
    corva::CTLtoArbConv(even.z, odd.z, even.propagation, odd.propagation, even.delay, odd.delay,
                        static_cast<ArbConv *>(record), variant);
}

void TLP_TL1(double w, double z, double length, double v, double r, double x, double g, void *record)
{
    const ModeLine l = mode_line(w, length, r == 0 && g == 0, z, v, r, x, g);
    corva::TLtoArbConv1(l.z, l.propagation, l.delay, static_cast<ArbConv *>(record), 1);
}

} // namespace distributed
