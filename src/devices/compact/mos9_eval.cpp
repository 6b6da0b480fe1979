// The MOS Model 9 equations: the scaled parameter set of an instance at its
// geometry and temperature, and the one evaluation of currents, charges and
// their exact derivatives at a bias point. The currents carry first
// derivatives; the charges need the derivatives of the threshold's and the
// gate drive's own slopes (the body-effect factor and the drive factor of
// the charge model), so the threshold section runs with second derivatives
// whenever charges are asked for.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/compact/mos9.h"
#include "devices/mos/mosfet_dual.h"

namespace devices::mos9 {

namespace {

using mosfet::Dual;

// A value with its gradient and Hessian in the three bias directions, the
// Hessian's upper triangle stored by rows: (0,0), (0,1), (0,2), (1,1),
// (1,2), (2,2). The arithmetic is small and hot: always inlined.
#define ZV_JET [[gnu::always_inline]] inline
// Slot k is the second derivative by directions kHessianRow[k] and kHessianColumn[k], so slot 4
// pairs Vgs with Vsb. The table in hessian() is the inverse of this map, and the two must change
// together.
constexpr int kHessianRow[6] = {0, 0, 0, 1, 1, 2}, kHessianColumn[6] = {0, 1, 2, 1, 2, 2};
struct Jet {
    double v = 0, g[3] = {0, 0, 0}, h[6] = {0, 0, 0, 0, 0, 0};
    Jet() = default;
    // A plain number converts to a constant with zero derivatives. An independent variable needs
    // its own gradient entry set to 1 by the caller afterwards.
    Jet(double value) : v(value) {}
};
ZV_JET double hessian(const Jet &a, int i, int j)
{
    static constexpr int kAt[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    return a.h[kAt[i][j]];
}

// f(a) with f' = f1 and f'' = f2 at a.
ZV_JET Jet chain(const Jet &a, double f, double f1, double f2)
{
    Jet r(f);
    for (int i = 0; i < 3; ++i)
        r.g[i] = f1 * a.g[i];
    // Second-order chain rule: the curvature of a scaled by the slope of f, plus the curvature of
    // f times the product of the two gradients.
    for (int k = 0; k < 6; ++k)
        r.h[k] = f1 * a.h[k] + f2 * a.g[kHessianRow[k]] * a.g[kHessianColumn[k]];
    return r;
}
ZV_JET Jet operator+(const Jet &a, const Jet &b)
{
    Jet r(a.v + b.v);
    for (int i = 0; i < 3; ++i)
        r.g[i] = a.g[i] + b.g[i];
    for (int k = 0; k < 6; ++k)
        r.h[k] = a.h[k] + b.h[k];
    return r;
}
ZV_JET Jet operator*(const Jet &a, double b)
{
    Jet r(a.v * b);
    for (int i = 0; i < 3; ++i)
        r.g[i] = a.g[i] * b;
    for (int k = 0; k < 6; ++k)
        r.h[k] = a.h[k] * b;
    return r;
}
ZV_JET Jet operator*(double b, const Jet &a) { return a * b; }
ZV_JET Jet operator-(const Jet &a) { return a * -1.0; }
ZV_JET Jet operator-(const Jet &a, const Jet &b) { return a + (-b); }
ZV_JET Jet operator+(const Jet &a, double b)
{
    Jet r = a;
    r.v += b;
    return r;
}
ZV_JET Jet operator+(double b, const Jet &a) { return a + b; }
ZV_JET Jet operator-(const Jet &a, double b) { return a + -b; }
ZV_JET Jet operator*(const Jet &a, const Jet &b)
{
    Jet r(a.v * b.v);
    for (int i = 0; i < 3; ++i)
        r.g[i] = a.g[i] * b.v + a.v * b.g[i];
    for (int k = 0; k < 6; ++k) {
        const int i = kHessianRow[k], j = kHessianColumn[k];
        // On the diagonal i equals j, so the two cross terms coincide and give the usual 2 a' b'.
        r.h[k] = a.h[k] * b.v + a.g[i] * b.g[j] + a.g[j] * b.g[i] + a.v * b.h[k];
    }
    return r;
}
ZV_JET Jet reciprocal(const Jet &a)
{
    const double r = 1.0 / a.v;
    return chain(a, r, -r * r, 2.0 * r * r * r);
}
ZV_JET Jet operator/(const Jet &a, const Jet &b) { return a * reciprocal(b); }
ZV_JET Jet operator/(const Jet &a, double b) { return a * (1.0 / b); }
ZV_JET Jet operator/(double a, const Jet &b) { return a * reciprocal(b); }
// Both derivatives divide by the root, so the argument must be strictly positive, not merely
// non-negative.
ZV_JET Jet sqrt(const Jet &a)
{
    const double s = std::sqrt(a.v);
    return chain(a, s, 0.5 / s, -0.25 / (s * a.v));
}
ZV_JET Jet exp(const Jet &a)
{
    const double e = std::exp(a.v);
    return chain(a, e, e, e);
}
ZV_JET Jet log(const Jet &a) { return chain(a, std::log(a.v), 1.0 / a.v, -1.0 / (a.v * a.v)); }
ZV_JET Jet pow(const Jet &a, double n)
{
    if (n == 0.0)
        return Jet(1.0);
    const double p = std::pow(a.v, n);
    return chain(a, p, n * p / a.v, n * (n - 1.0) * p / (a.v * a.v));
}
#undef ZV_JET

// Drops the Hessian. Together with the overload for Dual it lets channel() take a front of either
// order and still compute in first derivatives.
Dual first_order(const Jet &a)
{
    Dual r(a.v);
    for (int i = 0; i < 3; ++i)
        r.d[i] = a.g[i];
    return r;
}
Dual first_order(const Dual &a) { return a; }
// The default exponents are 0 and 2: those take no call of pow.
Dual power(const Dual &a, double n) { return n == 0.0 ? Dual(1.0) : n == 2.0 ? a * a : mosfet::pow(a, n); }
Jet power(const Jet &a, double n) { return n == 2.0 ? a * a : pow(a, n); }

template <typename T> T square(const T &x) { return x * x; }

// (a + b - sqrt((a - b)^2 + 4 w^2))/2 and its counterpart: the smooth
// minimum and maximum of width w.
template <typename T> T smooth_min(const T &a, const T &b, double w)
{
    using std::sqrt;
    // Where a equals b the result lies w below both: a = b = 1 with w = 0.01 gives (2 - 0.02) / 2
    // = 0.99. Far from the crossing it approaches the smaller argument.
    return (a + b - sqrt(square(a - b) + 4.0 * w * w)) * 0.5;
}

// The threshold at zero drain bias with the dual body factor: KO at low
// back bias, K above VSBX, joined smoothly; US^2 is the smooth maximum of
// VSB + PHIB and PHIB/2.
template <typename T> T threshold_at(const T &VSB, const Scaled &s, T *US2_out)
{
    using std::sqrt;
    const double U0 = std::sqrt(s.PHIB), UX = std::sqrt(s.VSBX + s.PHIB), ratio = s.K / s.KO;
    // S1 is the root of the smooth maximum, of width 0.01. With PHIB = 0.8 and VSB = 0, S1 is
    // about 0.4005 and US2 about 0.8002; at VSB = -2, US2 is about 0.4001, so its square root
    // stays real under forward back bias.
    const T S1 = sqrt(square(VSB + 0.5 * s.PHIB) + 4.0 * 0.01 * 0.01);
    const T US2 = VSB * 0.5 + 0.75 * s.PHIB + S1 * 0.5;
    const T S2 = sqrt(square(VSB - s.VSBX) + 4.0 * 0.1 * 0.1);
    // S3 is the value of S2 at VSB = 0. Subtracting it makes X1 equal US2 and X2 equal ratio^2
    // UX^2 there, so the K term vanishes at zero back bias and the threshold is VTO up to the
    // small smoothing offset in US2.
    const double S3 = std::sqrt(s.VSBX * s.VSBX + 4.0 * 0.1 * 0.1);
    // X1 grows with VSB up to about VSBX and then levels off, while X2 starts to grow there. Their
    // sum is US2 plus a constant, so what one root loses the other takes over.
    const T X1 = US2 - VSB * 0.5 - S2 * 0.5 + 0.5 * S3;
    const T X2 = VSB * 0.5 + S2 * 0.5 - 0.5 * S3 + ratio * ratio * UX * UX;
    if (US2_out)
        *US2_out = US2;
    return s.VTO + s.K * (sqrt(X2) - ratio * UX) + s.KO * (sqrt(X1) - U0);
}

// The terms of the evaluation that depend on the back bias alone: the
// threshold at zero drain bias, US, its smooth minimum with UT, the
// drain-induced shift at zero gate drive and the subthreshold factor.
template <typename T> struct BackBias {
    T VT1, US, UST, GAMO, m;
};

template <typename T> BackBias<T> back_bias(const T &VSB, const Scaled &s)
{
    using std::sqrt;
    const double U0 = std::sqrt(s.PHIB), UT = std::sqrt(s.VSBT + s.PHIB);
    BackBias<T> b;
    T US2;
    b.VT1 = threshold_at(VSB, s, &US2);
    b.US = sqrt(US2);
    // The cap makes GAMO and m stop following the back bias once VSB passes about VSBT.
    b.UST = smooth_min(b.US, T(UT), 0.01);
    b.GAMO = s.GAMOO * power(b.UST / U0, s.ETAGAM);
    b.m = 1.0 + s.MO * power(U0 / b.UST, s.ETAM);
    return b;
}

// The five terms in the order the instance keeps them.
template <typename T> void for_each_term(BackBias<T> &b, auto visit)
{
    // This order is the first index of zeroBackBias and zeroBackBiasSecond. Storing and loading
    // both go through this function, so they cannot disagree about it.
    T *terms[5] = {&b.VT1, &b.US, &b.UST, &b.GAMO, &b.m};
    for (int k = 0; k < 5; ++k)
        visit(k, *terms[k]);
}

void store_jet(const Jet &x, double out[10])
{
    out[0] = x.v;
    std::copy(x.g, x.g + 3, out + 1);
    std::copy(x.h, x.h + 6, out + 4);
}
Jet load_jet(const double in[10])
{
    Jet x(in[0]);
    std::copy(in + 1, in + 4, x.g);
    std::copy(in + 4, in + 10, x.h);
    return x;
}

void store_dual(const Dual &x, double out[4])
{
    out[0] = x.v;
    for (int k = 0; k < 3; ++k)
        out[k + 1] = x.d[k];
}
Dual load_dual(const double in[4])
{
    Dual x(in[0]);
    for (int k = 0; k < 3; ++k)
        x.d[k] = in[k + 1];
    return x;
}

// The back-bias terms at VSB: those kept for zero back bias where an
// evaluation meets it (the same numbers, made once).
Dual load_term(const double *in, const Dual *) { return load_dual(in); }
Jet load_term(const double *in, const Jet *) { return load_jet(in); }
// The unnamed pointer only selects the overload: Dual reads the first-order table and Jet the one
// with Hessians.
const double *kept_terms(const Instance *d, const Dual *, int k) { return d->zeroBackBias[k]; }
const double *kept_terms(const Instance *d, const Jet *, int k) { return d->zeroBackBiasSecond[k]; }

// The kept terms carry a unit derivative by Vsb and none by the others, so VSB must be the seeded
// variable itself, not an expression that happens to be zero. The instance must have been
// prepared.
template <typename T> BackBias<T> back_bias_of(const T &VSB, const Instance *d)
{
    if (VSB.v != 0.0)
        return back_bias(VSB, d->s);
    BackBias<T> b;
    for_each_term(b, [&](int k, T &term) { term = load_term(kept_terms(d, &term, k), &term); });
    return b;
}

// The bias-dependent threshold, the drain-induced shift, the subthreshold
// factor and the effective gate drive.
template <typename T> struct Front {
    T US, UST, VT1, VGT1, VT, m, E, VGTE;
    bool weak;
};

// Runs with Dual when only currents are wanted and with Jet when charges are, since charges()
// differentiates the slopes of VT and VGTE once more. All voltages are those of the device
// orientation, with VDS not negative.
template <typename T> Front<T> front(const T &VDS, const T &VGS, const T &VSB, const Instance *d)
{
    using std::exp;
    using std::log;
    using std::sqrt;
    const Scaled &s = d->s;
    Front<T> f;
    const BackBias<T> b = back_bias_of(VSB, d);
    f.VT1 = b.VT1;
    f.US = b.US;
    f.UST = b.UST;
    const T &GAMO = b.GAMO;
    const T drive = VGS - f.VT1;
    // Smooth maximum of the drive and zero. It is 0.0005 at zero drive, which keeps it positive
    // and differentiable through turn-on.
    f.VGT1 = (drive + sqrt(drive * drive + 4.0 * 0.0005 * 0.0005)) * 0.5;
    const T V2 = f.VGT1 * f.VGT1;
    constexpr double kHalf = 0.707106781 * 0.707106781;
    // The weight V2 / (V2 + 0.5) moves the coefficient from GAMO at low drive to the GAM1 term at
    // high drive; at VGT1 = 0.707 it is one half. The 0.0001 keeps the power finite at VDS = 0
    // when ETADS is below 1. VDS^2 / (VDS + 0.1) makes the shift and its slope vanish at zero
    // drain bias.
    const T shift = -(GAMO + (s.GAM1 * power(VDS + 0.0001, s.ETADS - 1.0) - GAMO) * V2 / (V2 + kHalf)) * VDS * VDS /
                    (VDS + 0.1);
    f.VT = f.VT1 + shift;
    const T VGT = VGS - f.VT;
    f.m = b.m;
    // The limit puts the exponent of E at 37. Beyond it log(1 + E) equals the exponent to about
    // double precision, so the branches meet without a visible step and the exponential cannot
    // overflow.
    f.weak = VGT.v < 74.0 * f.m.v * s.Vt;
    if (f.weak) {
        f.E = exp(VGT / (2.0 * f.m * s.Vt));
        // The 1e-8 keeps VGTE positive far below threshold, where the logarithm can round to zero;
        // the saturation voltage derived from it is a divisor later. At VGT = 0, E is 1 and VGTE
        // is about 2 m Vt ln 2.
        f.VGTE = 2.0 * f.m * s.Vt * log(1.0 + f.E) + 1e-8;
    } else {
        f.E = T(0.0);
        f.VGTE = VGT + 1e-8;
    }
    return f;
}

// The drain current and weak-avalanche current of the device orientation.
struct Channel {
    Dual Ids, Iav;
    double gn = 0, Nth = 0;
};

template <typename T> Channel channel(const Dual &VDS, const Dual &VSB, const Front<T> &ft, const Scaled &s, bool noise)
{
    using mosfet::exp;
    using mosfet::log;
    using mosfet::sqrt;
    const double U0 = std::sqrt(s.PHIB);
    const Dual US = first_order(ft.US), VGT1 = first_order(ft.VGT1), E = first_order(ft.E),
               VGTE = first_order(ft.VGTE);
    const double X2 = s.VSBX * s.VSBX;
    // The body factor inside the brackets moves from KO at low back bias towards K when VSB + 0.1
    // VGT1 is large against VSBX.
    const Dual delta1 = 1.0 + (0.3 / US) * (s.K + (s.KO - s.K) * X2 / (X2 + square(VSB + 0.1 * VGT1)));
    const Dual r = VGTE / delta1;
    // This form of the quadratic's root stays finite without velocity saturation: with THE3 = 0 it
    // reduces to VDSS = r.
    const Dual VDSS = 2.0 * r / (1.0 + sqrt(1.0 + 2.0 * s.THE3 * r));
    const Dual eps = 0.3 * VDSS / (1.0 + VDSS);
    // Because e2 * VDSS equals eps^2, the root in VDS1 is exactly VDSS + e2 at VDS = 0, so VDS1
    // and with it the current are zero at zero drain bias. Without this offset the smoothing would
    // leave a residual current.
    const Dual e2 = eps * eps / VDSS;
    const Dual VDS1 = (VDSS + VDS + e2 - sqrt(square(VDSS - VDS - e2) + 4.0 * eps * eps)) * 0.5;
    const Dual Lm = 1.0 + s.ALP * log(1.0 + (VDS - VDS1) / s.VP);
    Dual G = Lm;
    if (ft.weak) {
        const Dual X = -VDS.v / s.Vt >= -37.0 ? exp(-VDS / s.Vt) : Dual(0.0);
        // For large E the factor tends to Lm, the value used outside the weak branch. For small E
        // it tends to ZET1^2 (1 - X), which vanishes at VDS = 0.
        G = (s.ZET1 * (1.0 - X) + E * Lm) / (1.0 / s.ZET1 + E);
    }
    const Dual mobility = (1.0 + s.THE1 * VGT1 + s.THE2 * (US - U0)) * (1.0 + s.THE3 * VDS1);
    Channel c;
    c.Ids = s.BETM * G * (VGTE * VDS1 - delta1 * VDS1 * VDS1 * 0.5) / mobility;
    const double onset = VDS.v - s.A3 * VDSS.v;
    // Iav stays zero, derivatives included, until VDS exceeds A3 * VDSS by enough that the
    // exponent reaches -37. With A2 = 20 that takes an onset of about 0.54. The test also keeps
    // the division away from zero.
    if (onset > 0.0 && -s.A2 / onset >= -37.0)
        c.Iav = s.A1 * c.Ids * exp(-s.A2 / (VDS - s.A3 * VDSS));
    if (noise) {
        // The slope by Vgs in the device orientation, before any mapping to the terminals and
        // without the avalanche current.
        c.gn = c.Ids.d[kGS];
        const double t3 = 1.0 + s.THE3 * VDS1.v;
        // At VDS1 = 0 both t3 and A are 1. The minimum below caps the factor at VDSS / (2 Vt),
        // which matters at low drive, where VDSS is small.
        const double A =
            t3 + delta1.v * delta1.v * t3 * t3 * VDS1.v * VDS1.v / (3.0 * square(2.0 * VGTE.v - delta1.v * VDS1.v));
        c.Nth = s.BETM * G.v * (VGTE.v - delta1.v * VDS1.v * 0.5) / mobility.v * std::min(A, VDSS.v / (2.0 * s.Vt));
    }
    return c;
}

// The bulk charge at one end of the channel from the gate-bulk voltage over
// the flat band, with the local threshold VTx and channel potential Vx.
Dual bulk_charge(const Dual &VGS, const Dual &VSB, const Dual &Vx, const Dual &VTx, const Scaled &s, double C,
                 bool accumulation)
{
    using mosfet::sqrt;
    // c0 is the negated flat-band voltage, so VGS + VSB + c0 is the gate-bulk voltage over flat
    // band.
    const double c0 = -s.VTO + s.PHIB + s.KO * std::sqrt(s.PHIB);
    const Dual R1 = sqrt(square(VGS - Vx - VTx) + 4.0 * 0.03 * 0.03);
    const Dual R2 = sqrt(square(Vx + VSB + VTx + c0) + 4.0 * 0.03 * 0.03);
    // Smoothing aside, and with R2's argument positive, Y is min(VGS, Vx + VTx) + VSB + c0: the
    // bulk charge follows the gate up to the local threshold and then stops, as the inversion
    // layer takes the rest.
    const Dual Y = (VGS + VSB + c0 - R1 + R2) * 0.5;
    if (accumulation)
        return -C * Y;
    Dual root = s.KO * s.KO * 0.25 + Y;
    // Just above flat band the smoothing can take the radicand a hair below
    // zero; the depletion charge is zero there.
    if (root.v < 1e-30)
        root = Dual(1e-30);
    // The difference is zero at Y = 0, so the depletion charge starts from nothing at flat band.
    // With KO = 0.5 and Y = 0.5 the radicand is 0.5625, its root 0.75, and the charge is -C * 0.5
    // * (0.75 - 0.25) = -0.25 C.
    return -C * s.KO * (sqrt(root) - s.KO * 0.5);
}

struct Charges {
    Dual QD, QS, QB, QG;
};

Charges charges(const Dual &VDS, const Dual &VGS, const Dual &VSB, const Front<Jet> &ft, const Scaled &s)
{
    using mosfet::sqrt;
    const double C = s.COXM;
    // The slope factors of the charge model are derivatives of the threshold
    // and of the effective drive along the channel potential.
    Dual dT(1.0 + ft.VT.g[kSB] - ft.VT.g[kGS] - ft.VT.g[kDS]);
    Dual dE(ft.VGTE.g[kGS] + ft.VGTE.g[kDS] - ft.VGTE.g[kSB]);
    for (int k = 0; k < 3; ++k) {
        // The factors are built from gradient entries, so their own derivatives must come from the
        // Hessian. Leaving them out would make the capacitances disagree with the charges.
        dT.d[k] = hessian(ft.VT, kSB, k) - hessian(ft.VT, kGS, k) - hessian(ft.VT, kDS, k);
        dE.d[k] = hessian(ft.VGTE, kGS, k) + hessian(ft.VGTE, kDS, k) - hessian(ft.VGTE, kSB, k);
    }
    const Dual VGTE = first_order(ft.VGTE);
    const Dual r = VGTE / dT;
    // The same limiting as in channel(), but with dT in place of delta1 and a narrower 0.1
    // transition, so VDS1q differs from the current's VDS1.
    const Dual VDSSq = 2.0 * r / (1.0 + sqrt(1.0 + 2.0 * s.THE3 * r));
    const Dual eps = 0.1 * VDSSq / (1.0 + VDSSq);
    const Dual e2 = eps * eps / VDSSq;
    const Dual VDS1q = (VDSSq + VDS + e2 - sqrt(square(VDSSq - VDS - e2) + 4.0 * eps * eps)) * 0.5;
    // F runs from 0 at VDS = 0 to about 1 in saturation when THE3 = 0, where VDS1q is near VGTE /
    // dT and the denominator near VGTE.
    const Dual F = dT * (1.0 + s.THE3 * VDS1q) * VDS1q / (2.0 * VGTE - dT * VDS1q);
    Charges q;
    // At VDS = 0 drain and source each hold -C VGTE / 2. In saturation with F = 1, THE3 = 0 and dE
    // = dT, the drain holds -(4/15) C VGTE and the source -(6/15) C VGTE, a 40/60 split of the
    // total of two thirds.
    q.QD = -C * (VGTE * 0.5 + dE * VDS1q * (F / 12.0 + F * F / 60.0 - 1.0 / 3.0));
    q.QS = -C * (VGTE * 0.5 + dE * VDS1q * (F / 12.0 - F * F / 60.0 - 1.0 / 6.0));
    // Decided once from the gate-bulk voltage against flat band, so both channel ends use the same
    // charge formula.
    const bool accumulation = VGS.v + VSB.v < s.VTO - s.PHIB - s.KO * std::sqrt(s.PHIB);
    const Dual QBs = bulk_charge(VGS, VSB, Dual(0.0), first_order(ft.VT1), s, C, accumulation);
    // The drain end sees the back bias VSB + VDS. Both ends use the threshold without the
    // drain-induced shift.
    const Dual VTD = threshold_at<Dual>(VSB + VDS, s, nullptr);
    const Dual QBd = bulk_charge(VGS, VSB, VDS1q, VTD, s, C, accumulation);
    q.QB = (QBs + QBd) * 0.5;
    // The gate charge closes the balance, so the four intrinsic charges, and their derivatives,
    // sum to zero.
    q.QG = -(q.QD + q.QS + q.QB);
    return q;
}

// Derivatives of the device orientation (drain and source exchanged) back
// to the terminal voltages: Vds' = -Vds, Vgs' = Vgs - Vds, Vsb' = Vsb + Vds.
void to_terminals(const Dual &a, bool reversed, double out[3])
{
    if (!reversed) {
        out[kDS] = a.d[kDS];
        out[kGS] = a.d[kGS];
        out[kSB] = a.d[kSB];
        return;
    }
    // A change of the terminal Vds moves all three device voltages, so this entry gathers three
    // terms. Vgs and Vsb each move only their own counterpart and pass through unchanged.
    out[kDS] = -a.d[kDS] - a.d[kGS] + a.d[kSB];
    out[kGS] = a.d[kGS];
    out[kSB] = a.d[kSB];
}

void add_junction(const Instance *d, double V, bool charges, double sign, double *I, double *g, double *Q, double *C)
{
    // The kept zero-voltage point was evaluated with charges, so it serves calls of either kind.
    const juncap::JuncapPoint p = V == 0.0 ? d->zeroJunction : juncap::evaluate_junction(d->junction, V, charges);
    *I = sign * p.I;
    *g = p.G;
    if (charges) {
        *Q = sign * p.Q;
        *C = p.C;
    }
}

} // namespace

// Voltages are first turned to NMOS polarity, then drain and source are exchanged if Vds is
// negative, so the equations see VDS >= 0 only. Afterwards currents, charges and slopes are mapped
// back, and the overlaps and junctions are added from the unexchanged node voltages.
void EvaluateMOS9(double Vd, double Vg, double Vs, double Vb, Point *p, const Instance *d, const Model *m, int mode)
{
    const Scaled &s = d->s;
    const double sign = m->sign;
    double vds = sign * (Vd - Vs), vsb = sign * (Vs - Vb), vgs = sign * (Vg - Vs);
    const bool reversed = vds < 0.0;
    // vgs and vsb need the original negative vds, so it is negated last. For vds = -1, vgs = 2,
    // vsb = 3 the device sees 1, 3 and 2.
    if (reversed) {
        vgs -= vds;
        vsb += vds;
        vds = -vds;
    }
    const bool with_charges = (mode & (kModeCharges | kModeCapacitances)) != 0;
    const Dual VDS(vds, kDS), VGS(vgs, kGS), VSB(vsb, kSB);
    Channel ch;
    Charges q;
    if (with_charges) {
        Jet jds(vds), jgs(vgs), jsb(vsb);
        jds.g[kDS] = jgs.g[kGS] = jsb.g[kSB] = 1.0;
        const Front<Jet> ft = front(jds, jgs, jsb, d);
        ch = channel(VDS, VSB, ft, s, true);
        q = charges(VDS, VGS, VSB, ft, s);
    } else {
        const Front<Dual> ft = front(VDS, VGS, VSB, d);
        ch = channel(VDS, VSB, ft, s, false);
    }
    const Dual total = ch.Ids + ch.Iav;
    double gIds[3], gTotal[3], gIav[3];
    to_terminals(ch.Ids, reversed, gIds);
    to_terminals(total, reversed, gTotal);
    to_terminals(ch.Iav, reversed, gIav);
    // The avalanche current flows between the device's drain and the bulk, so the total belongs to
    // whichever terminal is acting as drain, the source when reversed.
    const double *drainSide = reversed ? gIds : gTotal, *sourceSide = reversed ? gTotal : gIds;
    p->Id = reversed ? -sign * ch.Ids.v : sign * total.v;
    p->Is = reversed ? sign * total.v : -sign * ch.Ids.v;
    p->Ib = -sign * ch.Iav.v;
    // No polarity sign appears here: it multiplies both current and voltage and cancels in the
    // derivative. The three rows sum to zero, as the currents do.
    for (int k = 0; k < 3; ++k) {
        p->G[kRowD][k] = reversed ? -drainSide[k] : drainSide[k];
        p->G[kRowS][k] = reversed ? sourceSide[k] : -sourceSide[k];
        p->G[kRowB][k] = -gIav[k];
    }
    if (with_charges) {
        p->gn = ch.gn;
        p->Nth = ch.Nth;
        const Dual &QDd = reversed ? q.QS : q.QD, &QSd = reversed ? q.QD : q.QS;
        p->Qd = sign * QDd.v;
        p->Qs = sign * QSd.v;
        p->Qb = sign * q.QB.v;
        p->Qg = sign * q.QG.v;
        to_terminals(QDd, reversed, p->C[kRowD]);
        to_terminals(QSd, reversed, p->C[kRowS]);
        to_terminals(q.QB, reversed, p->C[kRowB]);
        to_terminals(q.QG, reversed, p->C[kRowG]);
        // The overlap charges are linear in the node voltages whatever the
        // polarity and orientation.
        const double Qovd = s.CGDOM * (Vd - Vg), Qovs = s.CGSOM * (Vs - Vg);
        p->Qd += Qovd;
        p->Qs += Qovs;
        p->Qg -= Qovd + Qovs;
        // Qovd is CGDOM (Vds - Vgs) and Qovs is -CGSOM Vgs, which gives these entries; the gate
        // row takes the opposite of the drain and source rows.
        p->C[kRowD][kDS] += s.CGDOM;
        p->C[kRowD][kGS] -= s.CGDOM;
        p->C[kRowG][kDS] -= s.CGDOM;
        p->C[kRowS][kGS] -= s.CGSOM;
        p->C[kRowG][kGS] += s.CGDOM + s.CGSOM;
    }
    // The junction currents are kept apart from Id, Is and Ib; Kind::terminal_currents combines
    // them.
    add_junction(d, sign * (Vb - Vs), with_charges, sign, &p->Ibs, &p->gbs, &p->Qbs, &p->Cbs);
    add_junction(d, sign * (Vb - Vd), with_charges, sign, &p->Ibd, &p->gbd, &p->Qbd, &p->Cbd);
}

// ---- Initialisation --------------------------------------------------------------------------

namespace {

// A temperature on the model overrides the instance's own, which overrides the circuit's. The
// result is in kelvin.
double device_temperature(const Instance *d, const Model *m)
{
    if (m->TaGiven)
        return m->Ta;
    return d->TempGiven ? d->Temp : circuit_temperature();
}

void clamp_parameters(Scaled &s)
{
    // The negated comparison also replaces a NaN by the limit.
    auto at_least = [](double &x, double lo) {
        if (!(x > lo))
            x = lo;
    };
    at_least(s.KO, 1e-12);
    at_least(s.PHIB, 1e-12);
    at_least(s.VSBX, 1e-12);
    // The smallest K for which X2 in threshold_at() stays non-negative however negative VSB
    // becomes; 0.04 is 4 * 0.1 * 0.1 from S2. It depends on KO, PHIB and VSBX, so those are
    // clamped first.
    const double Kmin = s.KO * std::sqrt((std::sqrt(s.VSBX * s.VSBX + 0.04) - s.VSBX) / 2) / std::sqrt(s.VSBX + s.PHIB);
    at_least(s.K, Kmin);
    if (!(s.THE1 > 0))
        s.THE1 = 0;
    if (!(s.THE2 > 0))
        s.THE2 = 0;
    else if (s.THE2 >= 1)
        s.THE2 = 1;
    for (double *x : {&s.THE3, &s.GAM1, &s.ALP})
        if (!(*x > 0))
            *x = 0;
    at_least(s.VP, 1e-12);
    if (!(s.GAMOO > 0))
        s.GAMOO = 0;
    at_least(s.MO, 1e-12);
    at_least(s.GAM1, 1e-12);
    for (double *x : {&s.VSBT, &s.A1})
        if (!(*x > 0))
            *x = 0;
    at_least(s.A2, 1e-12);
    if (!(s.A3 > 0))
        s.A3 = 0;
}

// Instance length and width play no part here, and temperature enters only through PHIB and Vt,
// which the caller has already set.
void single_device(Scaled &s, const Model *m)
{
    s.VTO = m->Vtor, s.KO = m->Kor, s.K = m->Kr, s.VSBX = m->Vsbxr, s.BET = m->Betsq, s.THE1 = m->The1r;
    s.THE2 = m->The2r, s.THE3 = m->The3r, s.GAM1 = m->Gam1r, s.ETADS = m->Etadsr, s.ALP = m->Alpr, s.VP = m->Vpr;
    s.GAMOO = m->Gamoor, s.ETAGAM = m->Etagamr, s.MO = m->Mor, s.ETAM = m->Etamr, s.ZET1 = m->Zet1r;
    s.VSBT = m->Vsbtr, s.A1 = m->A1r, s.A2 = m->A2r, s.A3 = m->A3r;
    s.COX = m->Cox, s.CGDO = m->Cgdo, s.CGSO = m->Cgso, s.NT = m->Ntr, s.NF = m->Nfr;
}

void process_based(Scaled &s, const Model *m, const Instance *d, double T)
{
    const double Le = d->L + m->Lvar - 2 * m->Lap, We = d->W + m->Wvar - 2 * m->Wot;
    // SL, SW and SL2 are zero at the reference geometry and dT at the reference temperature, so
    // there the additive rules return the card's values. Le = 1e-6 against Ler = 1e-5 gives SL =
    // 1e6 - 1e5 = 9e5. Le and We must be nonzero.
    const double SL = 1 / Le - 1 / m->Ler, SW = 1 / We - 1 / m->Wer;
    const double SL2 = 1 / (Le * Le) - 1 / (m->Ler * m->Ler), dT = T - m->Tr;
    s.VTO = m->Vtor + m->Stvto * dT + m->Slvto * SL + m->Sl2vto * SL2 + m->Swvto * SW;
    s.KO = m->Kor + m->Slko * SL + m->Swko * SW;
    s.K = m->Kr + m->Slk * SL + m->Swk * SW;
    s.VSBX = m->Vsbxr + m->Slvsbx * SL + m->Swvsbx * SW;
    s.BET = m->Betsq * (We / Le) * std::pow(m->Tr / T, m->Etabet);
    const double the1L = m->Slthe1r + m->Stlthe1 * dT;
    s.THE1 = m->The1r + m->Stthe1r * dT + the1L * SL + m->Swthe1 * SW;
    // The test uses the drawn width, but both widths in the correction carry the same offsets, so
    // it reaches zero as W approaches Wdog and THE1 has no step there.
    if (d->W < m->Wdog) {
        const double Wdoge = m->Wdog + m->Wvar - 2 * m->Wot;
        s.THE1 += the1L * m->Fthe1 * (We / Wdoge - 1) / Le;
    }
    s.THE2 = m->The2r + m->Stthe2r * dT + (m->Slthe2r + m->Stlthe2 * dT) * SL + m->Swthe2 * SW;
    s.THE3 = m->The3r + m->Stthe3r * dT + (m->Slthe3r + m->Stlthe3 * dT) * SL + m->Swthe3 * SW;
    s.GAM1 = m->Gam1r + m->Slgam1 * SL + m->Swgam1 * SW;
    s.ETADS = m->Etadsr;
    s.ALP = m->Alpr + m->Slalp * (1 / std::pow(Le, m->Etaalp) - 1 / std::pow(m->Ler, m->Etaalp)) + m->Swalp * SW;
    s.VP = m->Vpr * Le / m->Ler;
    s.GAMOO = m->Gamoor + m->Slgamoo * SL2;
    s.ETAGAM = m->Etagamr;
    s.MO = m->Mor + m->Stmo * dT + m->Slmo * (1 / std::sqrt(Le) - 1 / std::sqrt(m->Ler));
    s.ETAM = m->Etamr;
    s.ZET1 = m->Zet1r + m->Slzet1 * (1 / std::pow(Le, m->Etazet) - 1 / std::pow(m->Ler, m->Etazet));
    s.VSBT = m->Vsbtr + m->Slvsbt * SL;
    s.A1 = m->A1r + m->Sta1 * dT + m->Sla1 * SL + m->Swa1 * SW;
    s.A2 = m->A2r + m->Sla2 * SL + m->Swa2 * SW;
    s.A3 = m->A3r + m->Sla3 * SL + m->Swa3 * SW;
    s.COX = kOxidePermittivity * Le * We / m->Tox;
    s.CGDO = s.CGSO = We * m->Col;
    s.NT = m->Ntr * T / m->Tr;
    s.NF = m->Nfr * m->Ler * m->Wer / (Le * We);
}

juncap::JuncapJunction junctions(const Model *m, const Instance *d, double T)
{
    using namespace juncap;
    // Only the process-based card uses the instance's Ab, Ls and Lg and scales the junctions from
    // Tr.
    if (m->Type == 2) {
        const ComponentParams params[kComponents] = {
            {m->Jsgbr, m->Jsdbr, m->Cjbr, m->Vdbr, m->Pb, m->Nb, d->Ab},
            {m->Jsgsr, m->Jsdsr, m->Cjsr, m->Vdsr, m->Ps, m->Ns, d->Ls},
            {m->Jsggr, m->Jsdgr, m->Cjgr, m->Vdgr, m->Pg, m->Ng, d->Lg},
        };
        return prepare_junction(T, m->Tr, m->Vr, params);
    }
    // A single-device card gives the junctions' values as they stand.
    JuncapJunction j{};
    j.PhiT = kBoltzmann * T / kCharge;
    const double values[kComponents][6] = {{m->Jsgbr, m->Jsdbr, m->Cjbr, m->Vdbr, m->Pb, m->Nb},
                                           {m->Jsgsr, m->Jsdsr, m->Cjsr, m->Vdsr, m->Ps, m->Ns},
                                           {m->Jsggr, m->Jsdgr, m->Cjgr, m->Vdgr, m->Pg, m->Ng}};
    for (int k = 0; k < kComponents; ++k) {
        PreparedComponent &c = j.c[k];
        c.IsGen = values[k][0], c.IsDif = values[k][1], c.Cj0 = values[k][2], c.Vd = values[k][3];
        c.P = values[k][4], c.N = values[k][5];
        c.Fc = extension_fraction(c.P);
        complete_component(c);
    }
    return j;
}

} // namespace

// The new set is built in locals and copied to the instance only after the junction check, so a
// failed call leaves the instance as it was.
bool prepare_instance(InstKnot *instance, const Model *m, Instance *d)
{
    const double T = device_temperature(d, m);
    // Scaled holds nothing but doubles and starts zeroed, which makes the bytewise comparison
    // below meaningful.
    Scaled s{};
    s.Vt = kBoltzmann * T / kCharge;
    // The surface potential follows the band gap from the fixed 300.15 K,
    // whatever the reference temperature of the card.
    s.PHIB = m->Phibr + (T - 300.15) * (m->Phibr - 1.13 - 0.0750375) / 300.0;
    if (m->Type == 2)
        process_based(s, m, d, T);
    else
        single_device(s, m);
    const juncap::JuncapJunction j = junctions(m, d, T);
    if (!(juncap::lowest_diffusion_voltage(j) > 0.0)) {
        PrintErrorMessages(kLevelError, kKindName,
                           "    MOS9 %s: a junction diffusion voltage is not positive at %g C; the junctions cannot "
                           "be evaluated at that temperature.\n\n",
                           instance_path(instance), T - kCelsiusToKelvin);
        return false;
    }
    s.BETM = d->Mult * s.BET;
    s.COXM = d->Mult * s.COX;
    s.CGDOM = d->Mult * s.CGDO;
    s.CGSOM = d->Mult * s.CGSO;
    s.NFM = s.NF / d->Mult;
    // Must precede back_bias(), which divides by KO and takes roots of PHIB.
    clamp_parameters(s);
    // The solutions go stale only when the instance's values changed: a
    // re-initialisation that reproduces them leaves a solved circuit solved.
    const bool changed = !d->prepared || std::memcmp(&s, &d->s, sizeof s) != 0 ||
                         std::memcmp(&j, &d->junction, sizeof j) != 0;
    d->s = s;
    d->junction = j;
    // Seeded by Vsb exactly as EvaluateMOS9 seeds it, so the kept derivatives can stand in for
    // computed ones. These tables must be remade whenever s changes.
    BackBias<Dual> zero = back_bias(Dual(0.0, kSB), s);
    for_each_term(zero, [&](int k, Dual &term) { store_dual(term, d->zeroBackBias[k]); });
    Jet origin(0.0);
    origin.g[kSB] = 1.0;
    BackBias<Jet> second = back_bias(origin, s);
    for_each_term(second, [&](int k, Jet &term) { store_jet(term, d->zeroBackBiasSecond[k]); });
    d->zeroJunction = juncap::evaluate_junction(j, 0.0, true);
    d->prepared = true;
    // The remembered evaluation belongs to the previous parameters, so its epoch is reset.
    d->repeat.epoch = 0;
    if (changed && T != m->Tr && gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return true;
}

int InitializeMOS9s(ModelKnot *first, int type, int)
{
    if (type == 0)
        return 0;
    return for_each_model<Model>(first, [&](ModelKnot *knot, Model *m) {
        // Set before the early return, so the polarity is refreshed even for a model whose
        // instances are skipped.
        m->sign = m->pmos ? -1 : 1;
        // Type 1 prepares only models marked as changed; other nonzero types prepare them all.
        if (type == 1 && m->changed == 0)
            return 0;
        int status = 0;
        for_each_instance_of(knot, [&](InstKnot *instance) {
            Instance *d = record_of<Instance>(instance);
            // After the first failure the model's remaining instances are not prepared in this
            // call.
            if (d && status == 0 && !prepare_instance(instance, m, d))
                status = kLevelError;
        });
        m->changed = 0;
        return status;
    });
}

} // namespace devices::mos9
