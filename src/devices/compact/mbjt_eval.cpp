// The Mextram 503 equations (EvaluateMBJT) and their temperature scaling and
// initialisation (EvaluateMBJTtemp, InitializeMBJTs).
//
// The equations are written once, on numbers that carry their partial
// derivatives with respect to the eight branch voltages (forward-mode
// differentiation): every result's derivative is the exact chain rule of the
// expressions that give its value, with no differencing and no second copy
// of the physics to keep in step.
#include <cmath>
#include <cstdio>

#include "devices/compact/mbjt.h"
#include "devices/limiting.h"
#include "utils/utils.h"

namespace devices::mbjt {

namespace {

// A value and its partial derivatives with respect to N voltages: V1..V8
// (D), or the one voltage of a function of a single branch (S), whose
// result is then carried onto the eight at once.
template <int N> struct Dn {
    double v;
    double d[N];
    Dn() : v(0), d{} {}
    Dn(double x) : v(x), d{} {} // NOLINT: constants mix freely with the voltages
    // A value whose derivatives the caller writes, all of them, next: the
    // arithmetic's results, which would otherwise be zeroed only to be
    // overwritten.
    struct Unset {};
    Dn(double x, Unset) : v(x) {} // NOLINT(cppcoreguidelines-pro-type-member-init)
};
using D = Dn<8>;
using S = Dn<1>;

// Voltage k at x; past the derivatives carried its value alone.
template <int N> inline Dn<N> var(double x, int k)
{
    Dn<N> r(x);
    if (k < N)
        r.d[k] = 1;
    return r;
}
// The k-th derivative, 0 past those carried.
template <int N> inline double der(const Dn<N> &x, int k) { return k < N ? x.d[k] : 0.0; }
// The arithmetic's loops over the derivatives are unrolled (the loop's own
// count and branch were as many instructions as the arithmetic in them).
// f(a) with slope s at a.
template <int N> inline Dn<N> chain(const Dn<N> &a, double f, double s)
{
    Dn<N> r(f, typename Dn<N>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < N; ++k)
        r.d[k] = s * a.d[k];
    return r;
}
template <int N> inline Dn<N> operator+(const Dn<N> &a, const Dn<N> &b)
{
    Dn<N> r(a.v + b.v, typename Dn<N>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < N; ++k)
        r.d[k] = a.d[k] + b.d[k];
    return r;
}
template <int N> inline Dn<N> operator-(const Dn<N> &a, const Dn<N> &b)
{
    Dn<N> r(a.v - b.v, typename Dn<N>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < N; ++k)
        r.d[k] = a.d[k] - b.d[k];
    return r;
}
template <int N> inline Dn<N> operator-(const Dn<N> &a) { return chain(a, -a.v, -1); }
template <int N> inline Dn<N> operator*(const Dn<N> &a, const Dn<N> &b)
{
    Dn<N> r(a.v * b.v, typename Dn<N>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < N; ++k)
        r.d[k] = a.d[k] * b.v + a.v * b.d[k];
    return r;
}
template <int N> inline Dn<N> operator/(const Dn<N> &a, const Dn<N> &b)
{
    const double q = a.v / b.v;
    Dn<N> r(q, typename Dn<N>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < N; ++k)
        r.d[k] = (a.d[k] - q * b.d[k]) / b.v;
    return r;
}
template <int N> inline Dn<N> operator*(double c, const Dn<N> &a) { return chain(a, c * a.v, c); }
template <int N> inline Dn<N> operator*(const Dn<N> &a, double c) { return chain(a, c * a.v, c); }
template <int N> inline Dn<N> operator/(const Dn<N> &a, double c) { return chain(a, a.v / c, 1 / c); }
template <int N> inline Dn<N> operator/(double c, const Dn<N> &a) { return Dn<N>(c) / a; }
template <int N> inline Dn<N> operator+(const Dn<N> &a, double c)
{
    Dn<N> r = a;
    r.v += c;
    return r;
}
template <int N> inline Dn<N> operator+(double c, const Dn<N> &a) { return a + c; }
template <int N> inline Dn<N> operator-(const Dn<N> &a, double c) { return a + (-c); }
template <int N> inline Dn<N> operator-(double c, const Dn<N> &a) { return chain(a, c - a.v, -1); }

template <int N> inline Dn<N> sqrt(const Dn<N> &a)
{
    const double s = std::sqrt(a.v);
    return chain(a, s, s > 0 ? 0.5 / s : 0);
}
template <int N> inline Dn<N> log(const Dn<N> &a) { return chain(a, std::log(a.v), 1 / a.v); }
template <int N> inline Dn<N> cos(const Dn<N> &a) { return chain(a, std::cos(a.v), -std::sin(a.v)); }
template <int N> inline Dn<N> atan(const Dn<N> &a) { return chain(a, std::atan(a.v), 1 / (1 + a.v * a.v)); }

constexpr double kLn1e30 = 69.07755278982137;

template <int N> inline Dn<N> expd(const Dn<N> &a)
{
    if (a.v < kLn1e30) {
        const double e = std::exp(a.v);
        return chain(a, e, e);
    }
    return chain(a, 1e30 * (a.v + 1 - kLn1e30), 1e30);
}

// The limited exponential of the current equations: 0 below -50, the
// straight line e50*(z - 49) above 50.
constexpr double kE50 = 5.184705e21;
template <int N> inline Dn<N> E(const Dn<N> &z)
{
    if (z.v <= -50)
        return Dn<N>(0.0);
    if (z.v >= 50)
        return chain(z, kE50 * (z.v - 49), kE50);
    return expd(z);
}
template <int N> inline Dn<N> E25(const Dn<N> &z) { return z.v >= -25 ? expd(z) : Dn<N>(0.0); }
template <int N> inline Dn<N> fmax0(const Dn<N> &a) { return a.v > 0 ? a : Dn<N>(0.0); }

// f(V) of a single branch voltage V: evaluated on one derivative, then
// carried onto V's eight.
template <typename F, int N> inline Dn<N> lift(const Dn<N> &V, F f)
{
    S x(V.v);
    x.d[0] = 1;
    const S y = f(x);
    return chain(V, y.v, y.d[0]);
}

// The guarded power: 1 for a zero exponent, 0 at a zero base, and for a
// negative base a finite 0 after one report per instance (the flag is the
// instance's, so a Newton loop does not repeat it every iteration).
struct PowerGuard {
    bool *reported;
    const char *model;
};
double powdum_value(double x, double p, const PowerGuard *guard)
{
    if (p == 0)
        return 1;
    if (x > 0)
        return std::pow(x, p);
    if (x == 0)
        return 0;
    if (!guard || !guard->reported || !*guard->reported) {
        status_printf(" arg is smaller then 0 in pow function result will be unreliable\n");
        status_printf("arg = %e\n", x);
        status_printf("power = %e\n", p);
        if (guard && guard->reported)
            *guard->reported = true;
    }
    return 0;
}
template <int N> inline Dn<N> powdum(const Dn<N> &x, double p, const PowerGuard *guard)
{
    if (p == 0)
        return Dn<N>(1.0);
    if (!(x.v > 0))
        return Dn<N>(powdum_value(x.v, p, guard));
    const double y = std::pow(x.v, p);
    return chain(x, y, p * y / x.v);
}
template <int N> inline Dn<N> cube_root(const Dn<N> &a)
{
    // A root of exactly zero has no finite slope; it stands as 1 with none.
    if (a.v == 0)
        return Dn<N>(1.0);
    const double c = std::cbrt(a.v);
    return chain(a, c, 1 / (3 * c * c));
}

// base^exponent, kept: made again only when the base or the exponent
// changed bit for bit (a temperature, a changed or swept parameter).
double kept_pow(KeptPower *kept, double base, double exponent)
{
    if (!kept->made || !same_bits(kept->base, base) || !same_bits(kept->exponent, exponent))
        *kept = {base, exponent, std::pow(base, exponent), true};
    return kept->value;
}

// Depletion charge with smoothing constant c and grading p at u = 1 -/+ V/Vd:
// Vd*((1 + c)/(1 + c - p))*(1 - (1 + c)^(p/2)*u*(u^2 + c)^(-p/2)); the
// power of constants is kept in `kept`.
template <int N>
Dn<N> depletion(const Dn<N> &u, double Vd, double c, double p, const PowerGuard *g, KeptPower *kept)
{
    // A function of u alone: its value and slope in plain numbers, carried
    // onto u's derivatives in one step.
    const double k = Vd * (1 + c) / (1 + c - p) * kept_pow(kept, 1 + c, p / 2);
    const double s = u.v * u.v + c, w = powdum_value(s, -p / 2, g);
    const double value = Vd * (1 + c) / (1 + c - p) - k * u.v * w;
    const double slope = -k * w * (1 - p * u.v * u.v / s);
    return chain(u, value, slope);
}

} // namespace

double expdum(double x) { return x < kLn1e30 ? std::exp(x) : 1e30 * (x + 1 - kLn1e30); }

namespace {

// The equations carrying the derivatives by the first N voltages: all eight,
// or the first alone where no slope is read (its values are the same).
// The intrinsic transistor (the main, epilayer, avalanche and base-resistance
// currents and the charges of b2) depends on V1..V4 alone, and each outer
// branch (the side-wall base current, the extrinsic and substrate currents
// and charges) on one of V5..V8: so the first carry the derivatives by
// V1..V4 (D) and each of the others the one by its own voltage (O). Each
// derivative is formed from the same derivative of the operands alone, so
// every one carried is the same bits as in the eight-wide form, whose other
// derivatives of these quantities are zero throughout and never read.
template <int N> void evaluate(const Bias &bias, Results *r, Instance *d, const Model *m, bool charges)
{
    constexpr int kInner = N < 4 ? N : 4;
    using D = Dn<kInner>;
    using O = Dn<1>;
    const TempData *t = d->tempData;
    const PowerGuard guard{&d->powerReported, m->name};
    const PowerGuard *g = &guard;
    const double s = m->pnp ? -1 : 1;
    const D V1 = var<kInner>(s * bias.v[0], 0), V2 = var<kInner>(s * bias.v[1], 1),
            V3 = var<kInner>(s * bias.v[2], 2), V4 = var<kInner>(s * bias.v[3], 3);
    // An outer voltage with its own derivative (none where no slope is read).
    auto outer = [&](int k) { return var<1>(s * bias.v[k], N > 1 ? 0 : 1); };
    const O V5 = outer(4), V6 = outer(5), V7 = outer(6), V8 = outer(7);
    // An outer quantity's derivative by its own voltage.
    auto own = [](const O &x) { return N > 1 ? x.d[0] : 0.0; };
    const double invVt = t->invVt, Vt = 1 / invVt, vdc = t->vdcTemp, xp = t->xpTemp, bf = t->bfTemp;
    const bool exmod = m->Exmod > 0.5, exphi = m->Exphi > 0.5, exavl = m->Exavl > 0.5;
    const double isA = d->isA, ihc = d->ihcA, rcv = d->rcvT, scrcv = d->scrcvA, qb0 = d->qb0A, ikEta = d->ikEtaA;

    // Main currents and the epilayer.
    const D If = isA * E(V1 * invVt), Ir = isA * E(-V2 * invVt);
    auto ec_root = [&](const D &V) {
        return lift(V, [&](const S &x) { return sqrt(1.0 + 4.0 * E(-(x + vdc) * invVt)); });
    };
    const D s2 = ec_root(V2), s3 = ec_root(V3);
    const D ec = Vt * (s2 - s3 - log((1.0 + s2) / (1.0 + s3)));
    D Iepi;
    const D diff = V3 - V2;
    if (V3.v <= V2.v) {
        Iepi = (diff + ec) / rcv;
    } else {
        const D x = diff / (ihc * rcv);
        const double h = rcv / scrcv;
        if (ec.v <= 0) {
            Iepi = ihc * x * (1.0 + x * h) / (1.0 + x);
        } else {
            const D gg = ec / (ihc * rcv);
            const double w = 2 * m->Sfh / (m->Sfh + 1);
            const D C = -2.0 * gg - (x * (1.0 + x * h) + gg) / (1.0 + x);
            const D B = (2.0 * x * gg + gg * gg * (x + 3.0) - h * w * x * x * gg) / (1.0 + x);
            const D A0 = -(gg * gg * (x + gg)) / (1.0 + x);
            const D F = 3.0 * B / (C * C) - 1.0;
            const D I = 1.0 - 4.5 * (B * C - 3.0 * A0) / (C * C * C);
            const D J = F * F * F + I * I;
            D R1, R2;
            if (J.v >= 0) {
                const D root = sqrt(J);
                R1 = cube_root(I + root);
                R2 = J.v == 0 ? R1 : cube_root(I - root);
            } else {
                D theta;
                if (I.v == 0)
                    theta = chain(I, 1.5707963267948966, 0);
                else
                    theta = atan(sqrt(-J) / I) + (I.v < 0 ? 3.141592653589793 : 0.0);
                R1 = R2 = sqrt(-F) * cos(theta / 3.0);
            }
            Iepi = ihc * C * (-(1.0 + R1 + R2) / 3.0);
        }
    }
    const D xi = std::fabs(Iepi.v) > 1e-12 ? ec / (Iepi * rcv) : D(0.0);

    // Depletion charges.
    const D Qte = d->cjeA * depletion(1.0 - V1 / t->vdeTemp, t->vdeTemp, 0.01, m->Pe, g, &d->keptPowers[kPowerEmitter]);
    const D QteP = m->Xcje > 0 ? (1 - m->Xcje) * Qte : Qte;
    const double c0 = 0.1;
    D l, c, dl;
    if (diff.v > 0) {
        const D den = ihc * rcv + diff;
        l = ihc * diff / den;
        c = c0 + l / ihc;
        dl = ihc * ihc * rcv / (den * den);
    } else {
        l = diff / rcv;
        c = D(c0);
        dl = D(1 / rcv);
    }
    const D u = 1.0 + V2 / vdc;
    const double K = m->Xcjc * d->cjcA, Aq = (1 - xp) * vdc * (1 + c0) / (1 + c0 - m->Pc),
                 G0 = kept_pow(&d->keptPowers[kPowerCollector], 1 + c0, m->Pc / 2);
    const D base_w = 1.0 - l / ihc, w = powdum(base_w, m->Mc, g), z = powdum(u * u + c, -m->Pc / 2, g);
    D Qtc = K * (Aq * (1.0 - G0 * u * w * z) - xp * (rcv * l + V2));
    if (ec.v > 0 && V3.v > V2.v) {
        // Quasi-saturation: the charge of the injected epilayer, through the
        // partial derivative of Qtc with respect to V2 at fixed V3.
        const D dc = diff.v > 0 ? dl / ihc : D(0.0);
        const D dw = m->Mc * powdum(base_w, m->Mc - 1, g) * dl / ihc;
        const D dz = (-m->Pc / 2) * powdum(u * u + c, -m->Pc / 2 - 1, g) * (2.0 * u / vdc - dc);
        const D duwz = w * z / vdc + u * z * dw + u * w * dz;
        const D dQtc_dV2 = K * (-Aq * G0 * duwz - xp * (1.0 - rcv * dl));
        const D root = sqrt(((ihc - Iepi) * scrcv) * ((ihc - Iepi) * scrcv) + 4.0 * Iepi * scrcv * ihc * rcv);
        const D Vx = ((Iepi - ihc) * scrcv + root) / 2.0;
        const D hr = ihc * rcv + Vx;
        const D S = scrcv * hr * hr / (ihc * ihc * scrcv * rcv + 2.0 * Vx * ihc * rcv + Vx * Vx);
        const D Iohm = diff * (ihc * scrcv + diff) / (scrcv * (ihc * rcv + diff));
        Qtc = Qtc + (-dQtc_dV2) * S * (Iepi - Iohm);
    }
    auto Qtex = [&](const O &V) {
        const O uu = 1.0 + V / vdc;
        const O q = depletion(uu, vdc, 0.1, m->Pc, g, &d->keptPowers[kPowerExtrinsic]);
        return (1 - m->Xcjc) * d->cjcA * ((1 - xp) * q - xp * V);
    };

    // Base charge and main current.
    const D tq = 1.0 + (QteP + Qtc) / qb0;
    const D q1 = (tq + sqrt(tq * tq + 0.01)) / 2.0;
    const double etaF = m->etaFactor, invEtaF = m->invEtaFactor, eMinus = m->expMinusEta;
    const D nF = 2.0 * (If / ikEta) / (1.0 + sqrt(1.0 + 4.0 * If / ikEta));
    const double a = etaF / 4 + 0.5;
    const D Qbe = q1 * qb0 * invEtaF * nF * (nF + a) / (nF + a * invEtaF / m->etaWeightE);
    const double Kc = ikEta * eMinus * eMinus;
    const D nc = eMinus * 2.0 * (Ir / Kc) / (1.0 + sqrt(1.0 + 4.0 * Ir / Kc));
    const D Qbc = q1 * qb0 * invEtaF * nc * (nc + eMinus * m->etaWeightC) / (nc + eMinus * invEtaF);
    const D q2 = (Qbe + Qbc) / qb0;
    const D qB = q1 + q2;
    const D In = qB.v == 0 ? D(0.0) : (If - Ir) / qB;

    // Forward base currents.
    D Ib1 = (If - isA) / bf;
    if (m->Xibi > 0)
        Ib1 = (1 - m->Xibi) * Ib1;
    const D cf = E25(V1 * (invVt / 2));
    const D Ib2 = d->ibfA * (cf * cf - 1.0) / (cf + t->expHalfVlf) + 1e-12 * V1;
    const O Ib1s = m->Xibi > 0 ? m->Xibi * (isA / bf) * (E(V5 * invVt) - 1.0) : O(0.0);

    // Avalanche.
    D Iavl(0.0);
    {
        const D J = diff.v <= 0 ? diff / rcv : ihc * diff / (ihc * rcv + diff);
        const D L = V3 - rcv * J;
        if (In.v > 0 && L.v > -0.9 * vdc && J.v > 0) {
            const double Bn = m->pnp ? 2.04e6 : 1.23e6, An = m->pnp ? 1.58e6 : 7.03e5;
            const double avl = t->avlTemp;
            const D O = 1.0 / (xp + (1 - xp) * powdum(1.0 - J / ihc, m->Mc, g) / powdum(1.0 + L / vdc, m->Pc, g));
            const D S = O * avl / Bn;
            const D U = (L + vdc) / S;
            const double M = rcv * xp * Bn / avl;
            const D W = J * M + U;
            D X = J * M + (1.0 - J / ihc) * O * vdc * Bn / avl + U;
            if (exavl) {
                const D tt = (V3 + vdc) / ((xi * xi / 4.0 + 1.0 - xi) * S);
                const D o = 1.0 + 2 * m->Sfh * (1.0 + 2.0 * xi);
                const D mm = m->Efi - In / (ihc * o);
                const D Z = tt - (1.0 - xi) * mm * O * vdc * Bn / avl - X;
                X = X + (Z + sqrt(Z * Z + 0.1 * J * W * W / ihc)) / 2.0;
            }
            const D Wp = 2.0 * (X - W) / (X * S);
            const D uu = E(-Bn * (1.0 + S * Wp) / X);
            if (-Bn / X.v > -50) {
                const D v = E(-Bn / X);
                const D Gav = (An / Bn) * (X / Wp) * (v - uu);
                const D Rb = 3.0 * d->rbvT / qB + d->rbcT;
                const D Gl = d->reA / Rb + Vt / (In * Rb) + qB / bf;
                const D wl = Gav * Gl / (Gl + (1.0 + Gl) * Gav);
                if (wl.v >= 1e-10)
                    Iavl = In * wl;
            }
        }
    }

    // Variable base resistance.
    D Ib1b2(0.0);
    if (d->rbvT != 0) {
        const D gb = qB / (3 * d->rbvT);
        d->gb1b2 = gb.v;
        Ib1b2 = gb * (V4 + 2 * Vt * (E25(V4 * invVt) - 1.0));
    } else {
        d->gb1b2 = 0;
    }

    // Extrinsic region and substrate.
    const O cr = E25(-V6 * (invVt / 2));
    const O Ib3 = d->ibrA * (cr * cr - 1.0) / (cr + t->expHalfVlr) - 1e-12 * V6;
    auto nbex_of = [&](const O &V) {
        return lift(V, [&](const S &x) {
            const S k = (4 * isA / (ikEta * eMinus * eMinus)) * E(-x * invVt);
            return eMinus * k / (2.0 * (1.0 + sqrt(1.0 + k)));
        });
    };
    auto Iex_of = [&](const O &nb) {
        if (nb.v > 2.5e-9)
            return etaF * nb * (ikEta * m->invBri) * (nb + eMinus) / (nb + etaF) - isA * m->invBri;
        return nb * (ikEta * m->invBri * eMinus) - isA * m->invBri;
    };
    auto Isub_of = [&](const O &V) {
        return lift(V, [&](const S &x) {
            const S e = E(-x * invVt);
            S I = d->issA * (e - 1.0);
            if (d->iksA > 0 && e.v > 0)
                I = I / (0.5 + sqrt(fmax0(0.25 + isA * (e - 1.0) / d->iksA)));
            return I;
        });
    };
    auto pW_of = [&](const auto &V) {
        return lift(V, [&](const S &x) {
            const S F = E(-(x + vdc) * invVt);
            return 2.0 * F / (1.0 + sqrt(1.0 + 4.0 * F));
        });
    };
    auto Qex_of = [&](const O &nb, const O &pw) {
        if (m->Xcjc <= 0 || m->Xcjc >= 1)
            return O(0.0);
        const double cq = (1 - m->Xcjc) * qb0 / m->Xcjc, e = invVt * d->isVdcA * rcv;
        if (nb.v > 2.5e-9)
            return cq * (e * pw + nb * (nb + m->etaWeightC * eMinus) * invEtaF / (nb + eMinus * invEtaF));
        return cq * (e * pw + nb * m->etaWeightC);
    };
    const O nb6 = nbex_of(V6);
    O Iex = Iex_of(nb6), Isub = Isub_of(V6);
    const double xext = m->Xext;
    O XIex(0.0), XIsub(0.0), extr(1.0);
    if (exmod) {
        Iex = (1 - xext) * Iex;
        Isub = (1 - xext) * Isub;
        const O nb7 = nbex_of(V7);
        const O Iex7 = xext * Iex_of(nb7), Isub7 = xext * Isub_of(V7);
        if (d->rccT > 0 && V7.v < 0 && xext > 0) {
            const O y = -V7 + Vt * (std::log(d->rccT * (isA * m->invBri + d->issA) * xext / Vt) - 2);
            const O gq = (y + sqrt(y * y + 0.01)) / (2 * d->rccT);
            extr = gq / (gq + Iex7 + Isub7);
        }
        XIex = Iex7 * extr;
        XIsub = Isub7 * extr;
    }
    const O Isf = d->issA * (expd(-V8 * invVt) - 1.0);
    // Of three voltages: its value alone is read.
    const double Isubtot = Isub.v + XIsub.v - Isf.v;

    // Results: currents in circuit polarity, derivatives as they are (the
    // sign of a PNP cancels in them).
    r->In = s * In.v;
    r->Ib1 = s * Ib1.v;
    r->Ib2 = s * Ib2.v;
    r->Iavl = s * Iavl.v;
    r->Ib1b2 = s * Ib1b2.v;
    r->Ib1s = s * Ib1s.v;
    r->Iepi = s * Iepi.v;
    r->Iex = s * Iex.v;
    r->Isub = s * Isub.v;
    r->Ib3 = s * Ib3.v;
    r->XIex = s * XIex.v;
    r->XIsub = s * XIsub.v;
    r->Isubtot = s * Isubtot;
    r->Gx = In.d[0];
    r->Gy = -der(In, 1);
    r->Gz = -der(In, 2);
    r->Grcvx = 0;
    r->Grcvy = -der(Iepi, 1);
    r->Grcvz = -der(Iepi, 2);
    r->Gpi = Ib1.d[0] + Ib2.d[0];
    r->Gmux = -Iavl.d[0];
    r->Gmuy = der(Iavl, 1);
    r->Gmuz = der(Iavl, 2);
    r->Gbv = der(Ib1b2, 3);
    r->Grbvx = Ib1b2.d[0];
    r->Grbvy = -der(Ib1b2, 1);
    r->Grbvz = -der(Ib1b2, 2);
    r->Cb1b2x = 0;
    r->Sgpi = own(Ib1s);
    r->Gpnp = -own(Isub);
    r->Xgpnp = -own(XIsub);
    r->Gsub = -own(Isf);
    r->Gmuex = -own(Iex + Isub + Ib3);
    r->Xgmuex = -own(XIex + XIsub);
    if (!charges) {
        // The charges that feed no current (the extrinsic, substrate,
        // epilayer and neutral ones) are not formed; the record holds none.
        r->Qb2e1 = r->Qb2c2 = r->Qb1b2 = r->Qb1e1 = r->Qb1c1 = r->Qbc1 = r->Qc1s = 0;
        r->Cbex = r->Cbey = r->Cbez = r->Cbcx = r->Cbcy = r->Cbcz = r->Cb1b2 = r->Scte = r->Cts = r->Cbcex =
            r->Xcbcex = 0;
        return;
    }

    // Extrinsic and substrate depletion charges.
    const O Qts =
        d->cjsA * depletion(1.0 + V8 / t->vdsTemp, t->vdsTemp, 0.01, m->Ps, g, &d->keptPowers[kPowerSubstrate]);
    const O pW6 = pW_of(V6);
    const O Qb1c1 = (1 - xext) * Qtex(V6) + (exmod ? 1 - xext : 1.0) * Qex_of(nb6, pW6);
    O Qbc1 = xext * extr * Qtex(V7);
    if (exmod)
        Qbc1 = Qbc1 + xext * extr * Qex_of(nbex_of(V7), pW_of(V7));

    // Epilayer, neutral and high-frequency charges.
    D Qepi(0.0);
    if (std::fabs(diff.v) > 1e-8) {
        auto cut = [&](const D &z) { return z.v <= -50 ? D(0.0) : expd(z); };
        const D e2 = cut(-V2 * invVt), e3 = cut(-V3 * invVt);
        if (e2.v != 0 || e3.v != 0)
            Qepi = (qb0 * isA / Iepi) * (e2 - e3);
    } else {
        const D pw = pW_of(V2) + pW_of(V3);
        Qepi = Iepi * 0.0 + (0.5 * d->isVdcA * qb0 * rcv * invVt) * pw;
    }
    const D qnArg = V1 * (invVt / t->mtauTemp);
    const D Qn = d->tauneA * ((qnArg.v > -25 ? expd(qnArg) : D(0.0)) - 1.0);
    double xqb = 0;
    if (exphi) {
        const double eta = m->Eta;
        if (eta <= 0) {
            xqb = 1.0 / 3;
        } else {
            const double ee = expdum(eta);
            xqb = ((eta + 2) - (2 - eta) * ee) / ((2 - eta) - (1 - eta) * ee - std::exp(-eta));
        }
    }
    const D Qb2e1 = QteP + (1 - xqb) * Qbe + Qn;
    const D Qb2c2 = Qtc + xqb * Qbe + Qbc + Qepi;
    // The distributed base charge: 0.2 of the emitter-side capacitance
    // across the variable base resistance, differentiated in V4 only.
    const double c02 = exphi ? 0.2 * (QteP.d[0] + Qbe.d[0] + Qn.d[0]) : 0.0;
    // Xcje*Qte is Xcje/(1 - Xcje)*Qte' without the division, so Xcje = 1 stays finite.
    const D Qb1e1 = m->Xcje * Qte;
    const O Qc1s = -Qts;

    r->Qb2e1 = s * Qb2e1.v;
    r->Qb2c2 = s * Qb2c2.v;
    r->Qb1b2 = s * c02 * V4.v;
    r->Qb1e1 = s * Qb1e1.v;
    r->Qb1c1 = s * Qb1c1.v;
    r->Qbc1 = s * Qbc1.v;
    r->Qc1s = s * Qc1s.v;
    r->Cbex = Qb2e1.d[0];
    r->Cbey = -der(Qb2e1, 1);
    r->Cbez = -der(Qb2e1, 2);
    r->Cbcx = Qb2c2.d[0];
    r->Cbcy = -der(Qb2c2, 1);
    r->Cbcz = -der(Qb2c2, 2);
    r->Cb1b2 = c02;
    r->Scte = Qb1e1.d[0];
    r->Cts = own(Qc1s);
    r->Cbcex = -own(Qb1c1);
    r->Xcbcex = -own(Qbc1);
}

} // namespace

void EvaluateMBJT(const Bias &bias, Results *r, Instance *d, const Model *m, bool charges, bool slopes)
{
    if (slopes)
        evaluate<kVarCount>(bias, r, d, m, charges);
    else
        evaluate<1>(bias, r, d, m, charges);
}

namespace {

double pw(double x, double p, bool *reported)
{
    const PowerGuard guard{reported, nullptr};
    return powdum_value(x, p, &guard);
}

// A diffusion voltage that scales to zero or below at an extreme
// temperature would divide the depletion charges by zero or take roots of
// negative numbers: it is held at a small positive value, with a warning
// naming the model and parameter.
double usable_potential(double V, const Model *m, const char *name, double T)
{
    if (V > 0.05)
        return V;
    PrintErrorMessages(kLevelWarning, nullptr,
                       "    Temperature adjusted parameter %s for MextramBJT model %s\n"
                       "    is %11.3e at %4.2fC; 0.05 V will be used.\n",
                       name, m->name, V, T - 273.15);
    return 0.05;
}

} // namespace

void EvaluateMBJTtemp(TempData *t, const Instance *d, const Model *m)
{
    bool reported = false;
    const double T = d->temp + m->Dta, Tr = m->Tref + 273.15;
    const double Vt = T * kBoltzmann / kCharge, tN = T / Tr, dT = 1 / Tr - 1 / T;
    t->invVt = 1 / Vt;
    t->tempKey = d->temp;
    auto p = [&](double x, double e) { return pw(x, e, &reported); };
    t->rccTemp = m->Rcc * p(tN, m->Ac);
    t->rcvTemp = m->Rcv * p(tN, m->Aepi);
    t->rbcTemp = m->Rbc * p(tN, m->Aex);
    t->rbvTemp = m->Rbv * p(tN, m->Ab);
    const double lnT = std::log(tN);
    t->vdeTemp = usable_potential(-3 * Vt * lnT + m->Vde * tN + (1 - tN) * m->Vgb, m, "Vde", T);
    t->cjeTemp = m->Cje * p(m->Vde / t->vdeTemp, m->Pe);
    t->vdcTemp = usable_potential(-3 * Vt * lnT + m->Vdc * tN + (1 - tN) * m->Vgc, m, "Vdc", T);
    t->cjcTemp = m->Cjc * ((1 - m->Xp) * p(m->Vdc / t->vdcTemp, m->Pc) + m->Xp);
    t->vdsTemp = usable_potential(-3 * Vt * lnT + m->Vds * tN + (1 - tN) * m->Vgs, m, "Vds", T);
    t->cjsTemp = m->Cjs * p(m->Vds / t->vdsTemp, m->Ps);
    t->xpTemp = m->Xp * m->Cjc / t->cjcTemp;
    auto nq = [&](double th) { return std::pow(th, 1.5) * (4.82e15 / m->Na) * expdum(-m->Vi * kChargeOverBoltzmann / th); };
    auto fq = [&](double th) {
        const double n = nq(th);
        return (-n + std::sqrt(n * n + 8 * n)) / 4;
    };
    const double ratio = fq(T) / fq(Tr);
    t->qb0Temp = ratio * (m->Qb0 + (1 - m->Xcje) * m->Cje * m->Vde / (1 - m->Pe) +
                          m->Xcjc * m->Cjc * m->Vdc * ((1 - m->Xp) / (1 - m->Pc) + m->Xp)) -
                 (1 - m->Xcje) * t->cjeTemp * t->vdeTemp / (1 - m->Pe) -
                 m->Xcjc * t->cjcTemp * t->vdcTemp * ((1 - t->xpTemp) / (1 - m->Pc) + t->xpTemp);
    t->bfTemp = m->Bf * p(tN, 0.03 - 1.5 * m->Ab) * expdum((m->Vgb - m->Vge) * kChargeOverBoltzmann * dT);
    t->isTemp = m->Is * p(tN, 3.8 - 1.5 * m->Ab) * expdum(m->Vgb * kChargeOverBoltzmann * dT);
    t->ibfTemp = m->Ibf * tN * tN * expdum(0.5 * m->Vgj * kChargeOverBoltzmann * dT);
    t->ikTemp = m->Ik * p(tN, 1 - m->Ab);
    t->ibrTemp = m->Ibr * tN * tN * expdum(0.5 * m->Vgc * kChargeOverBoltzmann * dT);
    t->iksTemp = m->Iks * p(tN, 1 - m->As);
    t->issTemp = m->Iss * p(tN, m->As + 3.5) * expdum(m->Vgs * kChargeOverBoltzmann * dT);
    t->vlfTemp = m->Vlf - m->Er * (T - Tr);
    t->vlrTemp = m->Vlr - m->Er * (T - Tr);
    t->expHalfVlf = expdum(t->vlfTemp / (2 * Vt));
    t->expHalfVlr = expdum(t->vlrTemp / (2 * Vt));
    const double mtau_den = m->Mtau - tN * (m->Mtau - 1);
    double mtau = mtau_den > 0 ? m->Mtau / mtau_den : HUGE_VAL;
    // Mtau is refused outside [1, 2) on the card, but its temperature value
    // leaves that range far enough from the reference (and its denominator
    // reaches zero): it is held inside, where the neutral charge is defined.
    if (!(mtau >= 1 && mtau < 1.999)) {
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    Temperature adjusted parameter Mtau for MextramBJT model %s\n"
                           "    is %11.3e at %4.2fC; it is held between 1 and 1.999.\n",
                           m->name, mtau, T - 273.15);
        // Beyond its pole (tN (Mtau - 1) >= Mtau) the value has grown past
        // every bound: it stops at the top.
        mtau = !(mtau >= 1) ? 1 : 1.999;
    }
    t->mtauTemp = mtau;
    t->tauneTemp = m->Taune * p(tN, m->Ab + 1) * std::pow(p(Tr, 1 / m->Mtau) / p(T, 1 / mtau), 3) *
                   expdum(kChargeOverBoltzmann * (m->Vgj * dT + m->Vgb * (1 / (mtau * T) - 1 / (m->Mtau * Tr))));
    const double dC = T - 298.15, Dr = m->Tref - 25;
    t->avlTemp = m->Avl * ((1 + 0.00072 * dC - 1.6e-6 * dC * dC) / (1 + 0.00072 * Dr - 1.6e-6 * Dr * Dr)) * m->Cjc /
                 t->cjcTemp;
}

namespace {

// The Eta constants; at Eta = 0 their limits (a flat base).
void model_constants(Model *m)
{
    const double eta = m->Eta;
    if (eta < 1e-6) {
        m->etaFactor = 2;
        m->expMinusEta = 1;
        m->etaWeightE = 0.5;
        m->etaWeightC = 0.5;
    } else {
        const double e = expdum(-eta), o = 1 - e;
        m->etaFactor = 2 * o / eta;
        m->expMinusEta = e;
        m->etaWeightE = (eta - o) / (o * o);
        m->etaWeightC = (1 - (eta + 1) * e) / (o * o);
    }
    m->invEtaFactor = 1 / m->etaFactor;
    m->invBri = 1 / m->Bri;
}

void instance_values(Instance *d, const Model *m, unsigned f)
{
    const TempData *t = d->tempData;
    const double A = d->area;
    if (f & (kMaskTemperature | kMaskArea)) {
        if (m->hasRcc) {
            d->rccT = t->rccTemp / A;
            d->Gcc = 1 / d->rccT;
        }
        if (m->hasRcv)
            d->rcvT = t->rcvTemp / A;
        if (m->hasScrcv)
            d->scrcvA = m->Scrcv / A;
        if (m->hasRbc) {
            d->rbcT = t->rbcTemp / A;
            d->Gbc = 1 / d->rbcT;
        }
        if (m->hasRbv)
            d->rbvT = t->rbvTemp / A;
        if (m->hasRe) {
            d->reA = m->Re / A;
            d->Ge = 1 / d->reA;
        }
        d->isA = A * t->isTemp;
        d->ibfA = A * t->ibfTemp;
        d->ikA = A * t->ikTemp;
        d->ibrA = A * t->ibrTemp;
        d->qb0A = A * t->qb0Temp;
        d->iksA = A * t->iksTemp;
        d->issA = A * t->issTemp;
        d->ihcA = A * m->Ihc;
    }
    if (f & (kMaskTemperature | kMaskArea | kMaskCapacitance)) {
        d->cjeA = A * t->cjeTemp;
        d->cjcA = A * t->cjcTemp;
        d->cjsA = A * t->cjsTemp;
    }
    d->isVdcA = d->isA * expdum(t->vdcTemp * t->invVt);
    const double Vt = 1 / t->invVt;
    d->vcritLimit = pnjlim_critical(d->isA > 0 ? Vt * std::log(Vt / (1.4142135623730951 * d->isA)) : 0);
    d->ikEtaA = d->ikA / (m->etaFactor * m->etaFactor);
    const double mt = t->mtauTemp;
    if (mt == 1.0) {
        d->tauneA = d->isA * t->tauneTemp;
    } else {
        bool reported = false;
        d->tauneA = t->tauneTemp * d->ikA * pw(d->isA / d->ikA, 1 / mt, &reported) * std::sqrt(mt * (2 - mt)) *
                    pw((mt - 1) / (2 * (2 - mt)), 1 - 1 / mt, &reported);
    }
}

} // namespace

int InitializeMBJTs(ModelKnot *first, int mode, int)
{
    bool changed = false;
    for_each_model<Model>(first, [&](ModelKnot *knot, Model *m) {
        const unsigned f = mode == 1 ? m->reinitMask : mode == 2 ? kMaskTemperature : mode == 3 ? kMaskAll : 0;
        if (f == 0)
            return;
        model_constants(m);
        compact::free_temperature_records(&m->tempList);
        for_each_instance_of(knot, [&](InstKnot *instance) {
            Instance *d = instance_of(instance);
            if (!d)
                return;
            if (!d->tempGiven)
                d->temp = circuit_temperature();
            bool fresh = false;
            d->tempData = compact::temperature_record(&m->tempList, d->temp, &fresh);
            if (!d->tempData)
                return;
            if (fresh) {
                EvaluateMBJTtemp(d->tempData, d, m);
                changed = true;
            }
            // The list is new: every instance value follows its new record.
            instance_values(d, m, f | kMaskTemperature);
            d->powerReported = false;
        });
        m->reinitMask = 0;
    });
    // Stored operating-point values follow the new records once recomputed.
    if (changed && gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return gCircuit && gCircuit->ErrorLevel >= kLevelMemory ? gCircuit->ErrorLevel : 0;
}

} // namespace devices::mbjt
