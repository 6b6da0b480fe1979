// The VBIC equations: the diode, depletion-charge and limited-exponential
// functions, the temperature laws, and EvaluateVBIC, which runs the model on
// values carrying their derivatives so that every conductance, capacitance
// and thermal slope is the exact derivative of its current or charge.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <type_traits>

#include "devices/compact/vbic.h"
#include "utils/utils.h"

namespace devices::vbic {

namespace {

// The arithmetic on values with W derivatives: all kVarCount of them, or
// the leading ones alone where the rest are zero throughout (DualOf<W>).
// Each derivative is formed from the same derivative of the operands alone,
// so the ones carried come out the same whichever W carries them. The
// loops are unrolled (the loop's own count and branch were as many
// instructions as the arithmetic in them).
template <unsigned M> struct Sparse;
// The arithmetic of a value with a number, on either form (DualOf, or
// Sparse below): each derivative the operand's, scaled where the number
// multiplies or divides.
// kSlots<T>: the number of derivatives T carries (-1: no such value).
template <class T> constexpr int kSlots = -1;
template <int W> constexpr int kSlots<DualOf<W>> = W;
template <unsigned M> constexpr int kSlots<Sparse<M>> = std::popcount(M);
template <class T>
concept Carrying = kSlots<T> >= 0;
template <Carrying T> T operator*(const T &a, double b)
{
    T r(a.v * b, typename T::Unset{});
    if constexpr (kSlots<T> > 0) {
        #pragma GCC unroll 16
        for (int k = 0; k < kSlots<T>; ++k)
            r.d[k] = a.d[k] * b;
    }
    return r;
}
template <Carrying T> T operator*(double a, const T &b) { return b * a; }
template <Carrying T> T operator/(const T &a, double b)
{
    T r(a.v / b, typename T::Unset{});
    if constexpr (kSlots<T> > 0) {
        #pragma GCC unroll 16
        for (int k = 0; k < kSlots<T>; ++k)
            r.d[k] = a.d[k] / b;
    }
    return r;
}
template <Carrying T> T operator+(const T &a, double b)
{
    T r = a;
    r.v += b;
    return r;
}
template <Carrying T> T operator+(double a, const T &b) { return b + a; }
template <Carrying T> T operator-(const T &a, double b) { return a + (-b); }
template <Carrying T> double value(const T &x) { return x.v; }
// f(a) with slope s at a.
template <Carrying T> T chain(const T &a, double f, double s)
{
    T r(f, typename T::Unset{});
    if constexpr (kSlots<T> > 0) {
        #pragma GCC unroll 16
        for (int k = 0; k < kSlots<T>; ++k)
            r.d[k] = s * a.d[k];
    }
    return r;
}

template <int W> DualOf<W> operator+(const DualOf<W> &a, const DualOf<W> &b)
{
    DualOf<W> r(a.v + b.v, typename DualOf<W>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k)
        r.d[k] = a.d[k] + b.d[k];
    return r;
}
template <int W> DualOf<W> operator-(const DualOf<W> &a, const DualOf<W> &b)
{
    DualOf<W> r(a.v - b.v, typename DualOf<W>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k)
        r.d[k] = a.d[k] - b.d[k];
    return r;
}
template <int W> DualOf<W> operator*(const DualOf<W> &a, const DualOf<W> &b)
{
    DualOf<W> r(a.v * b.v, typename DualOf<W>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k)
        r.d[k] = a.d[k] * b.v + a.v * b.d[k];
    return r;
}
template <int W> DualOf<W> operator/(const DualOf<W> &a, const DualOf<W> &b)
{
    DualOf<W> r(a.v / b.v, typename DualOf<W>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k)
        r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
    return r;
}
// A number less or over a value: the number as a value without derivatives.
template <int W> DualOf<W> operator-(double a, const DualOf<W> &b) { return DualOf<W>(a) - b; }
template <int W> DualOf<W> operator/(double a, const DualOf<W> &b) { return DualOf<W>(a) / b; }

// The value and the k-th derivative of a number that may carry none.
inline double value(double x) { return x; }
inline double der(double, int) { return 0; }
inline double der(const Dual &x, int k) { return x.d[k]; }

double power(double base, double exponent) { return std::exp(exponent * std::log(base)); }

// A value with derivatives by the variables of the mask M alone (bit k:
// variable k), the others zero throughout and not carried: the transient's
// form of the equations, where most quantities depend on one to four of
// the twelve branch voltages. Each carried derivative is the dense form's
// own expression with the terms of an operand's uncarried (zero)
// derivative left out, so that every derivative that is not zero comes out
// the same bits; a zero one may differ only in the sign of its zero, which
// a matrix stamp (a sum into an entry cleared to +0) cannot see.
constexpr unsigned bit(int k) { return 1u << k; }
template <unsigned M> struct Sparse {
    static constexpr int kCount = std::popcount(M);
    double v;
    std::array<double, kCount> d;
    Sparse() = default; // NOLINT(cppcoreguidelines-pro-type-member-init)
    Sparse(double x) : v(x), d{} {} // NOLINT: constants mix freely with the variables
    struct Unset {};
    Sparse(double x, Unset) : v(x) {} // NOLINT(cppcoreguidelines-pro-type-member-init)
    // A value of fewer variables, the others zero.
    template <unsigned N>
        requires((N & ~M) == 0 && N != M)
    explicit Sparse(const Sparse<N> &a) : v(a.v), d{}
    {
        each<N>([&](auto k) { at<k>() = a.template at<k>(); });
    }
    // The position of variable k among the carried ones.
    template <int k> static constexpr int kSlot = std::popcount(M & (bit(k) - 1));
    template <int k> double &at() { return d[kSlot<k>]; }
    template <int k> const double &at() const { return d[kSlot<k>]; }
    // f(std::integral_constant<int, k>) for each variable k of the mask N.
    template <unsigned N, typename F> static void each(F &&f)
    {
        nonlinear::for_constants<0, kVarCount>([&](auto k) {
            if constexpr ((N & bit(k)) != 0)
                f(k);
        });
    }
};
template <unsigned A, unsigned B> Sparse<A | B> operator+(const Sparse<A> &a, const Sparse<B> &b)
{
    Sparse<A | B> r(a.v + b.v, typename Sparse<A | B>::Unset{});
    Sparse<A | B>::template each<A | B>([&](auto k) {
        if constexpr ((A & B & bit(k)) != 0)
            r.template at<k>() = a.template at<k>() + b.template at<k>();
        else if constexpr ((A & bit(k)) != 0)
            r.template at<k>() = a.template at<k>();
        else
            r.template at<k>() = b.template at<k>();
    });
    return r;
}
template <unsigned A, unsigned B> Sparse<A | B> operator-(const Sparse<A> &a, const Sparse<B> &b)
{
    Sparse<A | B> r(a.v - b.v, typename Sparse<A | B>::Unset{});
    Sparse<A | B>::template each<A | B>([&](auto k) {
        if constexpr ((A & B & bit(k)) != 0)
            r.template at<k>() = a.template at<k>() - b.template at<k>();
        else if constexpr ((A & bit(k)) != 0)
            r.template at<k>() = a.template at<k>();
        else
            r.template at<k>() = 0.0 - b.template at<k>();
    });
    return r;
}
template <unsigned A, unsigned B> Sparse<A | B> operator*(const Sparse<A> &a, const Sparse<B> &b)
{
    Sparse<A | B> r(a.v * b.v, typename Sparse<A | B>::Unset{});
    Sparse<A | B>::template each<A | B>([&](auto k) {
        if constexpr ((A & B & bit(k)) != 0)
            r.template at<k>() = a.template at<k>() * b.v + a.v * b.template at<k>();
        else if constexpr ((A & bit(k)) != 0)
            r.template at<k>() = a.template at<k>() * b.v;
        else
            r.template at<k>() = a.v * b.template at<k>();
    });
    return r;
}
template <unsigned A, unsigned B> Sparse<A | B> operator/(const Sparse<A> &a, const Sparse<B> &b)
{
    Sparse<A | B> r(a.v / b.v, typename Sparse<A | B>::Unset{});
    Sparse<A | B>::template each<A | B>([&](auto k) {
        if constexpr ((A & B & bit(k)) != 0)
            r.template at<k>() = (a.template at<k>() - r.v * b.template at<k>()) / b.v;
        else if constexpr ((A & bit(k)) != 0)
            r.template at<k>() = a.template at<k>() / b.v;
        else
            r.template at<k>() = (0.0 - r.v * b.template at<k>()) / b.v;
    });
    return r;
}
template <unsigned M> Sparse<M> operator-(double a, const Sparse<M> &b) { return Sparse<0>(a) - b; }
template <unsigned M> Sparse<M> operator/(double a, const Sparse<M> &b) { return Sparse<0>(a) / b; }
template <Carrying T> T sqrt(const T &a)
{
    const double f = std::sqrt(a.v);
    return chain(a, f, 0.5 / f);
}
template <Carrying T> T log(const T &a)
{
    return chain(a, std::log(a.v), 1 / a.v);
}
// a^p for a constant exponent, as exp(p ln a).
template <Carrying T> T pow(const T &a, double p)
{
    const double f = std::exp(p * std::log(a.v));
    return chain(a, f, p * f / a.v);
}
template <Carrying T> T explim(const T &x)
{
    bool limited = false;
    const double f = devices::vbic::explim(x.v, &limited);
    return chain(x, f, limited ? 2.6881e43 : f);
}

// The bodies of the diode and depletion functions, inlined into the public
// forms and into the value-and-slope forms below.
[[gnu::always_inline]] inline DiodeCurrent diode_current(double V, double IS, double Vt, double N, double log_ratio)
{
    const double nVt = N * Vt;
    const double Vmax = IS != 0 ? nVt * log_ratio : 0;
    DiodeCurrent c{};
    if (V > -10 * nVt && V > Vmax) {
        const double e = std::exp(Vmax / nVt);
        c.dV = IS * e / nVt;
        c.I = IS * (e - 1) + (V - Vmax) * c.dV;
        c.dIS = e - 1;
    } else if (V > -10 * nVt) {
        const double e = std::exp(V / nVt);
        c.I = IS * (e - 1);
        c.dV = IS * e / nVt;
        c.dIS = e - 1;
    } else {
        const double e = std::exp(-10.0);
        c.dV = IS * e / nVt;
        c.I = IS * (e - 1) + (V + 10 * nVt) * c.dV;
        c.dIS = (e - 1) + (V + 10 * nVt) * e / nVt;
    }
    c.dVt = -V * c.dV / Vt;
    c.dN = -V * c.dV / N;
    return c;
}

// (1 - FC)^-(1 + M), made again only when FC or M changed bit for bit.
double kept_forward_power(KeptPower *kept, double FC, double M)
{
    if (!kept->made || !same_bits(kept->FC, FC) || !same_bits(kept->M, M))
        *kept = {FC, M, power(1 - FC, -(1 + M)), true};
    return kept->value;
}

// The slope by P only when asked for (kSlopeP): in the smoothed form it
// takes two powers of its own. The forward line's factor is the kept one
// where one is given.
template <bool kSlopeP>
[[gnu::always_inline]] inline DepletionCharge depletion_charge(double V, double P, double M, double FC, double AJ,
                                                               KeptPower *kept = nullptr)
{
    DepletionCharge r{};
    if (AJ <= 0) {
        if (V <= FC * P) {
            const double u = 1 - V / P, C = power(u, -M);
            r.C = C;
            r.q = P * (1 - u * C) / (1 - M);
            r.dP = (r.q - V * C) / P;
        } else {
            const double F1 = kept ? kept_forward_power(kept, FC, M) : power(1 - FC, -(1 + M)),
                         F2 = 1 - FC * (1 + M);
            r.C = F1 * (F2 + M * V / P);
            r.q = F1 * (F2 * (V - FC * P) + M * (V * V - FC * FC * P * P) / (2 * P)) +
                  P * (1 - F1 * (1 - FC) * (1 - FC)) / (1 - M);
            r.dP = F1 * (-FC * F2 - M * ((V / P) * (V / P) + FC * FC) / 2) + (1 - F1 * (1 - FC) * (1 - FC)) / (1 - M);
        }
        return r;
    }
    const double dv0 = -P * FC, mv0 = std::sqrt(dv0 * dv0 + AJ), vl0 = P * FC + (dv0 - mv0) / 2;
    const double q0 = -P * power(1 - vl0 / P, 1 - M) / (1 - M);
    const double dv = V + dv0, mv = std::sqrt(dv * dv + AJ), vl = P * FC + (dv - mv) / 2;
    const double qlo = -P * power(1 - vl / P, 1 - M) / (1 - M);
    const double cfc = power(1 - FC, -M);
    r.q = qlo + cfc * (V - vl + vl0) - q0;
    const double s = (1 - dv / mv) / 2, cvl = power(1 - vl / P, -M);
    r.C = cvl * s + cfc * (1 - s);
    if constexpr (kSlopeP) {
        const double cvl0 = power(1 - vl0 / P, -M);
        const double dvl0 = FC * (1 + dv0 / mv0) / 2, dvl = FC * (1 - s);
        r.dP = (qlo - vl * cvl) / P + (dvl0 - dvl) * cfc + cvl * dvl - ((q0 - vl0 * cvl0) / P + dvl0 * cvl0);
    }
    return r;
}

// The value and the slope by V alone, the values the same bits as the full
// forms': where the saturation current, thermal voltage, emission
// coefficient and potential are plain numbers their slopes are never read,
// so are not formed (two divisions a diode; a depletion charge of the
// smoothed form, two powers).
struct ValueSlope {
    double value, slope;
};
[[gnu::noinline]] ValueSlope diode_value_slope(double V, double IS, double Vt, double N, double log_ratio)
{
    const DiodeCurrent c = diode_current(V, IS, Vt, N, log_ratio);
    return {c.I, c.dV};
}
[[gnu::noinline]] ValueSlope depletion_value_slope(double V, double P, double M, double FC, double AJ,
                                                   KeptPower *kept)
{
    const DepletionCharge c = depletion_charge<false>(V, P, M, FC, AJ, kept);
    return {c.q, c.C};
}

// The diode function on values with derivatives (the saturation current,
// thermal voltage and emission coefficient may be plain numbers).
template <int W, class A, class B, class C>
DualOf<W> diode(const DualOf<W> &V, const A &IS, const B &Vt, const C &N, double log_ratio)
{
    if constexpr (std::is_same_v<A, double> && std::is_same_v<B, double> && std::is_same_v<C, double>) {
        const ValueSlope c = diode_value_slope(V.v, IS, Vt, N, log_ratio);
        DualOf<W> r(c.value, typename DualOf<W>::Unset{});
        #pragma GCC unroll 16
        for (int k = 0; k < W; ++k)
            r.d[k] = c.slope * V.d[k];
        return r;
    }
    const DiodeCurrent c = vbic_diode_eqn_at(V.v, value(IS), value(Vt), value(N), log_ratio);
    DualOf<W> r(c.I, typename DualOf<W>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k) {
        double dk = c.dV * V.d[k];
        if constexpr (!std::is_same_v<A, double>)
            dk += c.dIS * IS.d[k];
        if constexpr (!std::is_same_v<B, double>)
            dk += c.dVt * Vt.d[k];
        if constexpr (!std::is_same_v<C, double>)
            dk += c.dN * N.d[k];
        r.d[k] = dk;
    }
    return r;
}
// A plain-number P takes the forward factor kept in `kept`.
template <int W, class A>
DualOf<W> depletion(const DualOf<W> &V, const A &P, double M, double FC, double AJ, KeptPower *kept)
{
    if constexpr (std::is_same_v<A, double>) {
        const ValueSlope c = depletion_value_slope(V.v, P, M, FC, AJ, kept);
        DualOf<W> r(c.value, typename DualOf<W>::Unset{});
        #pragma GCC unroll 16
        for (int k = 0; k < W; ++k)
            r.d[k] = c.slope * V.d[k];
        return r;
    }
    const DepletionCharge c = vbic_depletion_cap(V.v, value(P), M, FC, AJ);
    DualOf<W> r(c.q, typename DualOf<W>::Unset{});
    #pragma GCC unroll 16
    for (int k = 0; k < W; ++k) {
        double dk = c.C * V.d[k];
        if constexpr (!std::is_same_v<A, double>)
            dk += c.dP * P.d[k];
        r.d[k] = dk;
    }
    return r;
}

// The same on a value carrying the derivatives of its mask alone, at a
// fixed temperature (plain-number parameters).
template <unsigned M> Sparse<M> diode(const Sparse<M> &V, double IS, double Vt, double N, double log_ratio)
{
    const ValueSlope c = diode_value_slope(V.v, IS, Vt, N, log_ratio);
    return chain(V, c.value, c.slope);
}
template <unsigned M> Sparse<M> depletion(const Sparse<M> &V, double P, double M_, double FC, double AJ, KeptPower *kept)
{
    const ValueSlope c = depletion_value_slope(V.v, P, M_, FC, AJ, kept);
    return chain(V, c.value, c.slope);
}

// The scaled parameters as functions of the device temperature.
using TempDual = ScaledParams<Dual>;

void constant_record(const TempValues &t, TempDual *r)
{
    const double *from = &t.Rcx;
    Dual *to = &r->Rcx;
    static_assert(sizeof(TempValues) / sizeof(double) == sizeof(TempDual) / sizeof(Dual));
    for (size_t k = 0; k < sizeof(TempValues) / sizeof(double); ++k)
        to[k] = Dual(from[k]);
}

// The record at the temperature T, which carries its slope by the thermal
// node.
void scaled_record(const Model *m, const Dual &T, TempDual *r)
{
    TempValues t;
    EvaluateVBICtemp(&t, T.v, m);
    constant_record(t, r);
    if (!(T.v > 0))
        return;
    const double Tnom = m->Tnom, rT = T.v / Tnom;
    auto slope = [&](Dual &x, double s) {
        for (int k = 0; k < kVarCount; ++k)
            x.d[k] = s * T.d[k];
    };
    auto resistance = [&](Dual &R, double R0, double X) { slope(R, R0 * X * power(rT, X - 1) / Tnom); };
    resistance(r->Rcx, m->Rcx, m->Xrc);
    resistance(r->Rci, m->Rci, m->Xrc);
    resistance(r->Rbp, m->Rbp, m->Xrc);
    resistance(r->Rbx, m->Rbx, m->Xrb);
    resistance(r->Rbi, m->Rbi, m->Xrb);
    resistance(r->Re, m->Re, m->Xre);
    resistance(r->Rs, m->Rs, m->Xrs);
    resistance(r->Vo, m->Vo, m->Xvo);
    auto current = [&](Dual &I, double I0, double EA, double N, double XI) {
        double s = 0;
        model_tscale_ivbic(Tnom, T.v, EA, N, XI, &s);
        slope(I, I0 * s);
    };
    current(r->Is, m->Is, m->Ea, m->Nf, m->Xis);
    current(r->Isp, m->Isp, m->Ea, m->Nfp, m->Xis);
    current(r->Ibei, m->Ibei, m->Eaie, m->Nei, m->Xii);
    current(r->Iben, m->Iben, m->Eane, m->Nen, m->Xin);
    current(r->Ibci, m->Ibci, m->Eaic, m->Nci, m->Xii);
    current(r->Ibcn, m->Ibcn, m->Eanc, m->Ncn, m->Xin);
    current(r->Ibeip, m->Ibeip, m->Eaic, m->Nci, m->Xii);
    current(r->Ibenp, m->Ibenp, m->Eanc, m->Ncn, m->Xin);
    current(r->Ibcip, m->Ibcip, m->Eais, m->Ncip, m->Xii);
    current(r->Ibcnp, m->Ibcnp, m->Eans, m->Ncnp, m->Xin);
    current(r->Gamm, m->Gamm, m->Ea, 1, m->Xis);
    slope(r->Nf, m->Nf * m->Tnf);
    slope(r->Nr, m->Nr * m->Tnf);
    slope(r->Avc2, m->Avc2 * m->Tavc);
    auto potential = [&](Dual &P, double P0, double EA) {
        double s = 0;
        model_tscale_p(Tnom, T.v, P0, EA, &s);
        slope(P, s);
        return s;
    };
    const double dPe = potential(r->Pe, m->Pe, m->Eaie), dPc = potential(r->Pc, m->Pc, m->Eaic),
                 dPs = potential(r->Ps, m->Ps, m->Eais);
    auto capacitance = [&](Dual &Cj, double M, double P0, double PT, double dP) {
        slope(Cj, -Cj.v * M * dP / PT);
        (void)P0;
    };
    capacitance(r->Cje, m->Me, m->Pe, r->Pe.v, dPe);
    capacitance(r->Cjc, m->Mc, m->Pc, r->Pc.v, dPc);
    capacitance(r->Cjep, m->Mc, m->Pc, r->Pc.v, dPc);
    capacitance(r->Cjcp, m->Ms, m->Ps, r->Ps.v, dPs);
}

// The conductance of a linear series resistor at R(T): 10000 S below 0.1 mOhm.
template <class S> S series_conductance(const S &R)
{
    return value(R) < kLeastSeriesResistance ? S(kLargestSeriesConductance) : 1.0 / R;
}
// 1/x, or 0 when x is not positive.
template <class S> S reciprocal(const S &x) { return value(x) > 0 ? 1.0 / x : S(0); }
inline double sqrt(double x) { return std::sqrt(x); }
// ln(Imax/IS), kept: made again only when IS or Imax changed bit for bit.
double kept_log_ratio(KeptLog *kept, double IS, double Imax)
{
    if (!kept->made || !same_bits(kept->IS, IS) || !same_bits(kept->Imax, Imax))
        *kept = {IS, Imax, IS != 0 ? std::log(Imax / IS) : 0, true};
    return kept->value;
}
// *to = f x with every derivative, those past W zero; x itself for f = 1,
// a product that is exact (the same bits). Written in place: a value
// formed and then widened into the record was a tenth of an evaluation.
// (Read: the derivatives a load's stamps read, for the form below.)
template <unsigned Read, int W> void store(Dual *to, double f, const DualOf<W> &x)
{
    if (f == 1) {
        to->v = x.v;
        #pragma GCC unroll 16
        for (int k = 0; k < W; ++k)
            to->d[k] = x.d[k];
    } else {
        to->v = x.v * f;
        #pragma GCC unroll 16
        for (int k = 0; k < W; ++k)
            to->d[k] = x.d[k] * f;
    }
    #pragma GCC unroll 16
    for (int k = W; k < kVarCount; ++k)
        to->d[k] = 0;
}

} // namespace

double explim(double x, bool *limited)
{
    static const double xlim = std::log(2.6881e43);
    if (x < xlim) {
        *limited = false;
        return std::exp(x);
    }
    *limited = true;
    return 2.6881e43 * (x + 1 - xlim);
}

DiodeCurrent vbic_diode_eqn(double V, double IS, double Vt, double N, double Imax)
{
    return vbic_diode_eqn_at(V, IS, Vt, N, IS != 0 ? std::log(Imax / IS) : 0);
}

DiodeCurrent vbic_diode_eqn_at(double V, double IS, double Vt, double N, double log_ratio)
{
    return diode_current(V, IS, Vt, N, log_ratio);
}

DepletionCharge vbic_depletion_cap(double V, double P, double M, double FC, double AJ)
{
    return depletion_charge<true>(V, P, M, FC, AJ);
}

double model_tscale_ivbic(double Tnom, double T, double EA, double N, double XI, double *slope)
{
    *slope = 0;
    if (N == 0)
        return 1;
    const double Vt = kBoltzmannOverCharge * T, rT = T / Tnom;
    const double x = (XI / N) * std::log(rT) + EA * (rT - 1) / (N * Vt);
    if (x <= -708)
        return 0;
    const double f = std::exp(x);
    *slope = f * (EA / (N * Tnom * Vt) + XI / (N * T) - EA * (rT - 1) * kBoltzmannOverCharge / (N * Vt * Vt));
    return f;
}

double model_tscale_p(double Tnom, double T, double P, double EA, double *slope)
{
    *slope = 0;
    if (P == 0)
        return 1.0;
    const double k = kBoltzmannOverCharge, Vt = k * T, rT = T / Tnom;
    const double a = std::exp(P / (2 * Vt)), b = std::exp(-P / (2 * Vt));
    const double psiio = 2 * Vt * std::log(a - b);
    // d psiio/dT = 2k ln(a - b) + 2 Vt (a + b)/(a - b) * (-P/(2 Vt^2)) k.
    const double dpsiio = 2 * k * std::log(a - b) - (a + b) / (a - b) * P * k / Vt;
    const double psiin = psiio * rT - 3 * Vt * std::log(rT) - EA * (rT - 1);
    const double dpsiin = dpsiio * rT + psiio / Tnom - 3 * k * std::log(rT) - 3 * Vt / T - EA / Tnom;
    const double e = std::exp(-psiin / Vt), root = std::sqrt(1 + 4 * e), w = (1 + root) / 2;
    const double PT = psiin + 2 * Vt * std::log(w);
    // d e/dT = e * (-(dpsiin Vt - psiin k)/Vt^2).
    const double de = e * (-(dpsiin * Vt - psiin * k) / (Vt * Vt));
    const double dw = (2 * de / root) / 2;
    *slope = dpsiin + 2 * k * std::log(w) + 2 * Vt * dw / w;
    return PT;
}

void EvaluateVBICtemp(TempValues *t, double T, const Model *m)
{
    const double Tnom = m->Tnom;
    const bool scale = (T != Tnom || m->Rth > 0) && T > 0;
    if (!scale) {
        *t = {m->Rcx, m->Rci, m->Rbx, m->Rbi, m->Re,   m->Rs,   m->Rbp,   m->Is,   m->Isp,  m->Ibei,
              m->Iben, m->Ibci, m->Ibcn, m->Ibeip, m->Ibenp, m->Ibcip, m->Ibcnp, m->Nf, m->Nr, m->Avc2,
              m->Pe,  m->Pc,  m->Ps,  m->Cje, m->Cjc,  m->Cjep, m->Cjcp, m->Gamm, m->Vo};
        return;
    }
    const double rT = T / Tnom, dT = T - Tnom;
    double s = 0;
    auto f = [&](double EA, double N, double XI) { return model_tscale_ivbic(Tnom, T, EA, N, XI, &s); };
    t->Rcx = m->Rcx * power(rT, m->Xrc);
    t->Rci = m->Rci * power(rT, m->Xrc);
    t->Rbp = m->Rbp * power(rT, m->Xrc);
    t->Rbx = m->Rbx * power(rT, m->Xrb);
    t->Rbi = m->Rbi * power(rT, m->Xrb);
    t->Re = m->Re * power(rT, m->Xre);
    t->Rs = m->Rs * power(rT, m->Xrs);
    t->Is = m->Is * f(m->Ea, m->Nf, m->Xis);
    t->Isp = m->Isp * f(m->Ea, m->Nfp, m->Xis);
    t->Ibei = m->Ibei * f(m->Eaie, m->Nei, m->Xii);
    t->Iben = m->Iben * f(m->Eane, m->Nen, m->Xin);
    t->Ibci = m->Ibci * f(m->Eaic, m->Nci, m->Xii);
    t->Ibcn = m->Ibcn * f(m->Eanc, m->Ncn, m->Xin);
    t->Ibeip = m->Ibeip * f(m->Eaic, m->Nci, m->Xii);
    t->Ibenp = m->Ibenp * f(m->Eanc, m->Ncn, m->Xin);
    t->Ibcip = m->Ibcip * f(m->Eais, m->Ncip, m->Xii);
    t->Ibcnp = m->Ibcnp * f(m->Eans, m->Ncnp, m->Xin);
    t->Nf = m->Nf * (1 + m->Tnf * dT);
    t->Nr = m->Nr * (1 + m->Tnf * dT);
    t->Avc2 = m->Avc2 * (1 + m->Tavc * dT);
    t->Pe = model_tscale_p(Tnom, T, m->Pe, m->Eaie, &s);
    t->Pc = model_tscale_p(Tnom, T, m->Pc, m->Eaic, &s);
    t->Ps = model_tscale_p(Tnom, T, m->Ps, m->Eais, &s);
    t->Gamm = m->Gamm * f(m->Ea, 1, m->Xis);
    t->Vo = m->Vo * power(rT, m->Xvo);
    t->Cje = m->Cje * power(m->Pe / t->Pe, m->Me);
    t->Cjc = m->Cjc * power(m->Pc / t->Pc, m->Mc);
    t->Cjep = m->Cjep * power(m->Pc / t->Pc, m->Mc);
    t->Cjcp = m->Cjcp * power(m->Ps / t->Ps, m->Ms);
}

namespace {

// The variables of an evaluation, each in the NPN sense (the first eight
// times p) with its own slope (p or 1): all of them with the W leading
// derivatives, or (SparseVars) each with the derivative by itself alone,
// none where no slopes are asked for. D<M> is the type of a quantity of
// the variables of mask M.
template <int W> struct DenseVars {
    template <unsigned> using D = DualOf<W>;
    // Every derivative carried (the excess-phase and thermal nodes' too).
    static constexpr bool kAll = W == kVarCount;
    // Every derivative written into the record (not only those the stamps
    // read).
    static constexpr bool kForStamps = false;
    DualOf<W> x[kVarCount];
    template <int k> const DualOf<W> &get() const { return x[k]; }
    // Written in place, each derivative once: a variable formed and then
    // copied in was a twentieth of a transient evaluation.
    DenseVars(const double v[kVarCount], double p)
    {
        #pragma GCC unroll 16
        for (int k = 0; k < kVarCount; ++k) {
            x[k].v = k < 8 ? p * v[k] : v[k];
            #pragma GCC unroll 16
            for (int j = 0; j < W; ++j)
                x[k].d[j] = j == k ? (k < 8 ? p : 1) : 0;
        }
    }
};
template <bool Slopes> struct SparseVars {
    template <unsigned M> using D = Sparse<Slopes ? M : 0u>;
    static constexpr bool kAll = false, kForStamps = true;
    const double *v;
    double p;
    template <int k> D<bit(k)> get() const
    {
        D<bit(k)> r(k < 8 ? p * v[k] : v[k], typename D<bit(k)>::Unset{});
        if constexpr (Slopes)
            r.d[0] = k < 8 ? p : 1;
        return r;
    }
};

// *to = f x with the derivatives by the variables of Read alone (those the
// stamps read), those x does not carry zero; x itself for f = 1, a product
// that is exact (the same bits). The record's other derivatives are left
// as they were: no load of this form reads them.
template <unsigned Read, unsigned M> void store(Dual *to, double f, const Sparse<M> &x)
{
    to->v = f == 1 ? x.v : x.v * f;
    nonlinear::for_constants<0, kVarCount>([&](auto k) {
        if constexpr ((Read & bit(k)) == 0)
            return;
        else if constexpr ((M & bit(k)) != 0)
            to->d[k] = f == 1 ? x.template at<k>() : x.template at<k>() * f;
        else
            to->d[k] = 0;
    });
}
// The variables of a table's couplings of branch (or charge) b: the
// derivatives of b the stamps read.
template <const auto &Couplings> constexpr unsigned reads(int b)
{
    unsigned read = 0;
    for (const Coupling &c : Couplings)
        if (c.branch == b)
            read |= bit(c.var);
    return read;
}
template <int b, class T> void store_current(Results *r, double f, const T &x)
{
    store<reads<kCurrentCouplings>(b)>(&r->I[b], f, x);
}
template <int q, class T> void store_charge(Results *r, double f, const T &x)
{
    store<reads<kChargeCouplings>(q)>(&r->Q[q], f, x);
}

// The model at the branch variables x with the parameters t scaled to the
// device temperature, whose thermal voltage is Vt: S is a plain number at a
// fixed temperature, a value carrying its slope by the thermal node under
// self-heating.
template <class S, class X>
void evaluate(const X &x, const ScaledParams<S> &t, const S &Vt, double p, Results *r, Instance *d, const Model *m,
              int mode)
{
    // Self-heating is what makes the scaled parameters carry slopes.
    constexpr bool thermal = std::is_same_v<S, Dual>;
    static_assert(X::kAll || !thermal);
    // One declaration each: every voltage carries its own type (the slopes it
    // has), which one auto declaration of several may not deduce.
    const auto &Vbci = x.template get<kVbci>();
    const auto &Vbei = x.template get<kVbei>();
    const auto &Vbcp = x.template get<kVbcp>();
    const auto &Vbep = x.template get<kVbep>();
    const auto &Vbex = x.template get<kVbex>();
    const auto &Vrbi = x.template get<kVrbi>();
    const auto &Vrbp = x.template get<kVrbp>();
    const auto &Vrci = x.template get<kVrci>();
    const auto &Vrcx = x.template get<kVrcx>();
    const auto &Vrbx = x.template get<kVrbx>();
    const auto &Vre = x.template get<kVre>();
    const auto &Vrs = x.template get<kVrs>();
    const double Imax = m->Imax;
    // A diode without saturation current (nor its slope) carries nothing.
    // At a fixed temperature its ln(Imax/IS) is kept in the instance.
    auto junction = [&](const auto &V, const auto &IS, const auto &N, int slot) {
        using T = std::remove_cvref_t<decltype(V)>;
        if (value(IS) == 0 && der(IS, kDT) == 0)
            return T(0);
        const double log_ratio = thermal ? (value(IS) != 0 ? std::log(Imax / value(IS)) : 0)
                                         : kept_log_ratio(&d->keptLogs[slot], value(IS), Imax);
        return T(diode(V, IS, Vt, N, log_ratio));
    };

    // Linear series resistors.
    auto series = [&](bool given, const S &R, const auto &V) {
        using T = std::remove_cvref_t<decltype(V)>;
        return given ? T(series_conductance(R) * V) : T(0);
    };
    const auto Ircx = series(m->rcxGiven, t.Rcx, Vrcx);
    const auto Irbx = series(m->rbxGiven, t.Rbx, Vrbx);
    const auto Ire = series(m->reGiven, t.Re, Vre);
    const auto Irs = series(m->rsGiven, t.Rs, Vrs);

    const S IVO = reciprocal(t.Vo), Gci = reciprocal(t.Rci), Gbi = reciprocal(t.Rbi);
    const S Gbp = m->rbpGiven ? (value(t.Rbp) > 0 ? S(1.0 / t.Rbp) : S(1e4)) : S(0);

    // The intrinsic depletion charges, which the Early effect reads (the
    // others are formed with the charges).
    KeptPower *powers = d->keptPowers;
    const auto qdbe = depletion(Vbei, t.Pe, m->Me, m->Fc, m->Aje, &powers[kPowerE]);
    const auto qdbc = depletion(Vbci, t.Pc, m->Mc, m->Fc, m->Ajc, &powers[kPowerC]);

    // Transport current.
    const auto Ifi = junction(Vbei, t.Is, t.Nf, kLogIs);
    const auto Iri = junction(Vbci, t.Is, t.Nr, kLogIs);
    const auto q1z = 1 + qdbe * m->invVer + qdbc * m->invVef;
    const auto q1a = q1z - 1e-4;
    const auto q1 = (q1a + sqrt(q1a * q1a + 9.999999e-9)) / 2 + 1e-4;
    const auto q2 = Ifi * m->invIkf + Iri * m->invIkr;
    auto rr = q1 * q1 + 4 * q2;
    if (rr.v <= 1e-20)
        rr = decltype(rr)(1e-20);
    const auto qb = (q1 + sqrt(rr)) / 2;
    const auto Itzf = Ifi / qb, Itzr = Iri / qb;

    // Parasitic substrate transistor (none without Isp: qbp is then 1).
    using Forward = typename X::template D<bit(kVbep) | bit(kVbci)>;
    using Parasitic = typename X::template D<bit(kVbep) | bit(kVbci) | bit(kVbcp)>;
    Forward ifp(0), qbp(1);
    Parasitic Iccp(0);
    if (m->Isp != 0) {
        const auto e1 = explim(Vbep / (m->Nfp * Vt));
        const auto e2 = explim(Vbci / (m->Nfp * Vt));
        ifp = Forward(t.Isp * (m->Wsp * e1 + (1 - m->Wsp) * e2 - 1));
        const auto irp = junction(Vbcp, t.Isp, m->Nfp, kLogIsp);
        const auto q2p = ifp * m->invIkp;
        qbp = Forward((1 + sqrt(1 + 4 * q2p)) / 2);
        Iccp = Parasitic((ifp - irp) / qbp);
    }

    // Intrinsic collector resistance with quasi-saturation.
    // Without Gamm the epi charge terms vanish (Kbci = Kbcx = 1), and
    // without Vo the drift saturation does.
    const auto Vbcx = Vbci - Vrci;
    using Epi = std::remove_cvref_t<decltype(Vbcx)>;
    using Junction = std::remove_cvref_t<decltype(Vbci)>;
    const bool epi = m->Gamm != 0;
    const Junction Kbci = epi ? Junction(sqrt(1 + t.Gamm * explim(Vbci / Vt))) : Junction(1);
    const Epi Kbcx = epi ? Epi(sqrt(1 + t.Gamm * explim(Vbcx / Vt))) : Epi(1);
    const Epi Iohm = epi ? Epi((Vrci + Vt * (Kbci - Kbcx - log((1 + Kbci) / (1 + Kbcx)))) * Gci) : Epi(Vrci * Gci);
    auto Irci = Iohm;
    if (value(IVO) != 0) {
        const auto derf = IVO * t.Rci * Iohm / (1 + 0.5 * IVO * m->invHrcf * sqrt(Vrci * Vrci + 0.01));
        Irci = Iohm / sqrt(1 + derf * derf);
    }

    // Base resistances.
    const auto Irbi = Vrbi * qb * Gbi;
    using BaseParasitic = std::remove_cvref_t<decltype(Vrbp * qbp * Gbp)>;
    const BaseParasitic Irbp = m->rbpGiven ? BaseParasitic(Vrbp * qbp * Gbp) : BaseParasitic(0);

    // Base currents.
    const double Nei = m->Nei, Nen = m->Nen, Nci = m->Nci, Ncn = m->Ncn, Ncip = m->Ncip, Ncnp = m->Ncnp;
    const auto Ibe = m->Wbe * (junction(Vbei, t.Ibei, Nei, kLogIbei) + junction(Vbei, t.Iben, Nen, kLogIben));
    const auto Ibex = (1 - m->Wbe) * (junction(Vbex, t.Ibei, Nei, kLogIbei) + junction(Vbex, t.Iben, Nen, kLogIben));
    const auto Ibc0 = junction(Vbci, t.Ibci, Nci, kLogIbci) + junction(Vbci, t.Ibcn, Ncn, kLogIbcn);
    const auto Ibep = junction(Vbep, t.Ibeip, Nci, kLogIbeip) + junction(Vbep, t.Ibenp, Ncn, kLogIbenp);
    const auto Ibcp = junction(Vbcp, t.Ibcip, Ncip, kLogIbcip) + junction(Vbcp, t.Ibcnp, Ncnp, kLogIbcnp);

    // Weak avalanche.
    using Transport = std::remove_cvref_t<decltype(Itzf)>;
    Transport Igc(0);
    if (m->Avc1 != 0) {
        const auto a = t.Pc - Vbci;
        const auto vl = (a + sqrt(a * a + 0.01)) / 2;
        using T = std::remove_cvref_t<decltype(vl)>;
        const T vlm = vl.v == 0 ? T(0) : pow(vl, m->Mc - 1);
        const auto avf = m->Avc1 * vl * explim(-1.0 * (t.Avc2 * vlm));
        Igc = Transport(avf * (Itzf - Itzr - Ibc0));
    }
    const auto Ibc = Ibc0 - Igc;

    const double s = d->scale, ps = p * s;
    const auto Icc = Itzf - Itzr;
    // No stamp reads the transport currents' derivatives (the small-signal
    // outputs and the excess phase, which take the full form, do).
    store<0u>(&r->Itzf, ps, Itzf);
    store<0u>(&r->Itzr, ps, Itzr);
    Dual *I = r->I;
    store_current<kIcc>(r, ps, Icc);
    store_current<kIbe>(r, ps, Ibe);
    store_current<kIbex>(r, ps, Ibex);
    store_current<kIbc>(r, ps, Ibc);
    store_current<kIbep>(r, ps, Ibep);
    store_current<kIbcp>(r, ps, Ibcp);
    store_current<kIccp>(r, ps, Iccp);
    store_current<kIrbi>(r, ps, Irbi);
    store_current<kIrbp>(r, ps, Irbp);
    store_current<kIrci>(r, ps, Irci);
    store_current<kIrbx>(r, s, Irbx);
    store_current<kIrcx>(r, s, Ircx);
    store_current<kIre>(r, s, Ire);
    store_current<kIrs>(r, s, Irs);
    store_current<kIth>(r, 1, typename X::template D<0u>(0.0));
    store_current<kIxf>(r, 1, typename X::template D<0u>(0.0));

    // Excess phase: the node xf carries the forward transport current at
    // DC, and the collector sees V(xf) in its place.
    // (Those run with every derivative.)
    if constexpr (X::kAll) {
        if (m->tdEff > 0) {
            I[kIcc] = x.template get<kVxf>() - r->Itzr;
            I[kIxf] = x.template get<kVxf>() - r->Itzf;
        }
    }

    if (mode & kModeCharges) {
        const auto qdbex = depletion(Vbex, t.Pe, m->Me, m->Fc, m->Aje, &powers[kPowerE]);
        const auto qdbep = depletion(Vbep, t.Pc, m->Mc, m->Fc, m->Ajc, &powers[kPowerC]);
        const auto qdbcp = depletion(Vbcp, t.Ps, m->Ms, m->Fc, m->Ajs, &powers[kPowerS]);
        const double sgIf = Ifi.v > 0 ? 1 : 0;
        const auto xq = sgIf * m->invItf * Ifi;
        const auto m2 = (xq * xq) / ((1 + xq) * (1 + xq));
        const auto tff = m->Tf * (1 + m->Qtf * q1) *
                         (1 + m->Xtf * explim(Vbci * (m->invVtf * 0.6944444)) * (m2 + m->slTF) * sgIf);
        store_charge<kQbe>(r, ps, tff * Ifi / qb + t.Cje * m->Wbe * qdbe);
        store_charge<kQbex>(r, ps, t.Cje * (1 - m->Wbe) * qdbex);
        store_charge<kQbc>(r, ps, t.Cjc * qdbc + m->Tr * Iri + m->Qco * Kbci);
        store_charge<kQbcx>(r, ps, m->Qco * Kbcx);
        store_charge<kQbep>(r, ps, t.Cjep * qdbep + m->Tr * ifp);
        store_charge<kQbcp>(r, ps, t.Cjcp * qdbcp);
    } else {
        nonlinear::for_constants<0, kChargeCount>(
            [&](auto q) { store_charge<q>(r, 1, typename X::template D<0u>(0.0)); });
    }

    if constexpr (thermal) {
        const auto &DT = x.template get<kDT>();
        Dual P = Icc * (Vbei - Vbci) + Ibe * Vbei + Ibex * Vbex + Ibc * Vbci + Ibep * Vbep + Ibcp * Vbcp +
                 Iccp * (Vbep - Vbcp) + Irci * Vrci + Irbp * Vrbp + Irbi * Vrbi + Ircx * Vrcx + Irbx * Vrbx +
                 Ire * Vre + Irs * Vrs;
        r->Pdiss = s * P;
        I[kIth] = s * DT * m->invRth - r->Pdiss;
    } else if constexpr (X::kAll || !X::kForStamps) {
        r->Pdiss = Dual(0);
    }
}

} // namespace

void EvaluateVBIC(const double v[kVarCount], Results *r, Instance *d, const Model *m, int mode)
{
    // The branch variables, in the NPN sense: a PNP negates the first eight.
    const double p = m->pnp ? -1 : 1;
    if (!(m->Rth > 0) && !(m->tdEff > 0) && !(m->Td > 0)) {
        // At a fixed temperature and without excess phase nothing depends
        // on the last two variables (the thermal and excess-phase nodes):
        // their derivatives are left out, and zero in the record. An
        // evaluation asked for no slopes (the currents of a residual)
        // carries the first derivative alone: the values are the same.
        auto at = [&]<int W>() { evaluate(DenseVars<W>(v, p), d->tempRec->t, d->vt, p, r, d, m, mode); };
        if (mode & (nonlinear::kWantSlopes | nonlinear::kWantChargeSlopes))
            at.template operator()<kDT>();
        else
            at.template operator()<1>();
        return;
    }
    const DenseVars<kVarCount> x(v, p);
    if (m->Rth > 0) {
        Dual T = d->tempAmb + x.x[kDT];
        if (T.v < d->tempAmb)
            T = Dual(d->tempAmb);
        else if (T.v > d->tempAmb + 1000)
            T = Dual(d->tempAmb + 1000);
        d->tempDev = T.v;
        const Dual Vt = kBoltzmannOverCharge * T;
        d->vt = Vt.v;
        TempDual t;
        scaled_record(m, T, &t);
        evaluate(x, t, Vt, p, r, d, m, mode);
    } else {
        // At a fixed temperature the scaled parameters are plain numbers.
        evaluate(x, d->tempRec->t, d->vt, p, r, d, m, mode);
    }
}

void EvaluateVBICForStamps(const double v[kVarCount], Results *r, Instance *d, const Model *m, int mode)
{
    if (m->Rth > 0 || m->tdEff > 0 || m->Td > 0) {
        EvaluateVBIC(v, r, d, m, mode);
        return;
    }
    // Each quantity carries the derivatives of the variables it depends on
    // alone (a transport current two of the twelve, a series resistor's
    // current one), none where no slopes are asked for.
    const double p = m->pnp ? -1 : 1;
    if (mode & (nonlinear::kWantSlopes | nonlinear::kWantChargeSlopes))
        evaluate(SparseVars<true>{v, p}, d->tempRec->t, d->vt, p, r, d, m, mode);
    else
        evaluate(SparseVars<false>{v, p}, d->tempRec->t, d->vt, p, r, d, m, mode);
}

} // namespace devices::vbic
