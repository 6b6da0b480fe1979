// FINLINE, a unilateral finline, as an element of the bridge: a metal box
// A x B split by a dielectric slab Dw at Wl from the left wall, whose far
// face carries two fins with a slot G between them. A transverse-resonance
// analysis over 100 Fourier harmonics of a uniform slot field gives the
// dominant mode's cut-off and, above it, its propagation constant and one of
// three impedances; below the cut-off the section is evanescent.
#include <algorithm>
#include <cmath>

#include "devices/distributed/bridge.h"
#include "devices/distributed/distributed.h"
#include "devices/distributed/lines/special_lines.h"
#include "devices/kind_registry.h"
#include "utils/units.h"

namespace distributed {

namespace {

// Ids 1 and 2 swap against the listing: the bridge stores L under 1, B under 2.
constexpr ElementParam FinlineParams[] = {
    {{0, "A", 0, "Width", kElementValueAttributes, gMeters, kTypeReal}, 0.00254},
    {{2, "B", 0, "Height", kElementValueAttributes, gMeters, kTypeReal}, 0.00127},
    {{1, "L", 0, "Length", kElementValueAttributes, gMeters, kTypeReal}, 0.0508},
    {{3, "Er", 0, "Permittivity", kElementValueAttributes, nullptr, kTypeReal}, 3},
    {{4, "G", 0, "Gap", kElementValueAttributes, gMeters, kTypeReal}, 0.000254},
    {{5, "Dw", 0, "Dielectric thickness", kElementValueAttributes, gMeters, kTypeReal}, 0.000127},
    {{6, "Wl", 0, "Distance from left wall to dielectric", kElementValueAttributes, gMeters, kTypeReal}, 0.001143},
    {{7, "Code", 0, "Impedance Definition 1, 2 or 3", kElementValueAttributes, nullptr, kTypeReal}, 1},
};
const char *FinlineTerminals[] = {"t1", "t2"};

constexpr int kHarmonics = 100;
constexpr double kMu0 = 1.2566370614359173e-06, kEps0 = 8.854187817620389e-12;

// The cross-section: box, slab, slot and the air region h = A - Dw - Wl
// beyond the slab.
struct Finline {
    double Er, A, B, Dw, Wl, h, G;
};

// One harmonic's term of the transverse-resonance function at k0^2, beta^2
// and wavenumber kn; `strict' takes the tangent forms only for g < 0 (the
// beta = 0 form).
double harmonic_term(const Finline &s, double kn, double k2, double beta2, bool zeroth, bool strict)
{
    const double a = k2 - beta2, e = s.Er * k2 - beta2, kn2 = kn * kn;
    const double g2 = kn2 - a, g1 = kn2 - e;
    const double c = zeroth ? 0.0 : (s.Er - 1) * (s.Er - 1) * kn2 * k2 * beta2;
    const bool dielectric_tan = zeroth || (strict ? g1 < 0 : g1 <= 0);
    const bool air_tan = strict ? g2 < 0 : g2 <= 0;
    double q, T1;
    if (dielectric_tan) {
        q = zeroth ? std::sqrt(e) : std::sqrt(-g1);
        T1 = std::tan(q * s.Dw);
    } else {
        q = std::sqrt(g1);
        T1 = std::tanh(q * s.Dw);
    }
    const double t1 = T1 / q;
    double p, T2, Yh;
    if (air_tan) {
        p = std::sqrt(-g2);
        T2 = std::tan(p * s.Wl);
        Yh = a / (p * std::tan(p * s.h));
    } else {
        p = std::sqrt(g2);
        T2 = std::tanh(p * s.Wl);
        Yh = -a / (p * std::tanh(p * s.h));
    }
    const double base = (g2 * e * e + g1 * s.Er * a * a - c) * t1;
    double N, Den;
    if (dielectric_tan && air_tan) {
        N = ((t1 * g2 * e + (1 / T2 - s.Er * T2) * p * a) * t1 * e + s.Er * a * a) * e;
        Den = base - (T1 * T1 / T2 + s.Er * T2) * p * e * a;
    } else {
        N = ((t1 * g2 * e + (1 / T2 + s.Er * T2) * p * a) * t1 * e + s.Er * a * a) * e;
        Den = dielectric_tan ? base + (s.Er * T2 - T1 * T1 / T2) * p * e * a
                             : base + (T1 * T1 / T2 + s.Er * T2) * p * e * a;
    }
    return Yh - N / Den + c * t1 * t1 * e / Den;
}

double sinc(double x) { return x == 0 ? 1.0 : std::sin(x) / x; }

// D(f, beta): the zeroth harmonic's half and the slot-weighted sum of the rest.
double resonance(const Finline &s, double f, double beta, bool at_zero)
{
    const double k0 = kTwoPi * f / kLightSpeed, k2 = k0 * k0, beta2 = beta * beta;
    double sum = harmonic_term(s, 0, k2, beta2, true, at_zero) / 2;
    for (int n = 1; n <= kHarmonics; ++n) {
        const double kn = kTwoPi * n / s.B, w = sinc(kn * s.G / 2);
        sum += w * w * harmonic_term(s, kn, k2, beta2, false, at_zero);
    }
    return sum;
}

double resonance0(const Finline &s, double f) { return resonance(s, f, 0, true); }

// False position between lo and hi, moving one end to the first estimate.
template <typename F>
double false_position(F &&d, double lo, double hi, double vlo, double vhi)
{
    const double f1 = (lo * vhi - hi * vlo) / (vhi - vlo), d1 = d(f1);
    if (vlo * d1 <= 0) {
        hi = f1;
        vhi = d1;
    } else {
        lo = f1;
        vlo = d1;
    }
    return (lo * vhi - hi * vlo) / (vhi - vlo);
}

// Newton steps with a forward difference at 1.0001 x (1e-4 about 0) until
// |D| < tol; a step that makes |D| grow is undone and the search ends after
// one more step.
template <typename F>
double newton(F &&d, double x, double tol)
{
    double value = d(x), previous_x = x, previous_value = std::fabs(value);
    bool last = false;
    for (int step = 0; step < 250; ++step) {
        if (std::fabs(value) < tol)
            break;
        if (step > 0 && std::fabs(value) > previous_value) {
            x = previous_x;
            value = d(x);
            if (last)
                break;
            last = true;
        }
        const double xd = x == 0 ? 1e-4 : 1.0001 * x, slope = (d(xd) - value) / (xd - x);
        if (slope == 0 || !std::isfinite(slope))
            break;
        previous_x = x;
        previous_value = std::fabs(value);
        x -= value / slope;
        value = d(x);
    }
    return x;
}

// The cut-off: a 1 GHz scan for a sign change from positive to negative, refined
// once; else a 0.5 GHz scan refined by Newton.
double finline_cutoff(const Finline &s)
{
    const auto d = [&](double f) { return resonance0(s, f); };
    const int r = static_cast<int>(kLightSpeed * 5.5e-10 / std::max(s.A, s.B) + 2);
    const double v0 = d(1e8);
    const auto brackets = [](double previous, double value) {
        return previous * value <= 0 && !(previous < 0 && value > 0);
    };
    double previous = v0;
    for (int i = 1; i <= r - 1; ++i) {
        const double fi = i * 1e9 + 1e8, value = d(fi);
        if (brackets(previous, value)) {
            const double tol = 1e-4 * std::min(std::fabs(previous), std::fabs(value));
            double f = false_position(d, fi - 1e9, fi, previous, value);
            const double df = d(f);
            if (std::fabs(df) >= tol) {
                const double slope = (d(1.0001 * f) - df) / (0.0001 * f);
                if (slope != 0 && std::isfinite(slope))
                    f -= df / slope;
            }
            return f;
        }
        previous = value;
    }
    previous = v0;
    double fj = 1e8;
    for (int j = 1; j <= 2 * r - 1; ++j) {
        fj = j * 5e8 + 1e8;
        const double value = d(fj);
        if (brackets(previous, value)) {
            const double tol = 1e-4 * std::min(std::fabs(previous), std::fabs(value));
            return newton(d, false_position(d, fj - 5e8, fj, previous, value), tol);
        }
        previous = value;
    }
    return fj;
}

// The propagation constant at f, from the saved root when `start' is not
// negative.
double finline_beta(const Finline &s, double f, double start)
{
    const double k0 = kTwoPi * f / kLightSpeed;
    const auto d = [&](double beta) { return resonance(s, f, beta, false); };
    double lo = start >= 0 ? start : k0 * 1e-6;
    const double hi = 0.9999 * std::sqrt(s.Er) * k0, vhi = d(hi);
    double vlo = d(lo);
    if (vlo * vhi > 0) {
        bool found = false;
        for (double divisions : {20.0, 100.0, 1000.0}) {
            const double step = (hi - k0 * 1e-6) / divisions;
            for (int i = 1; i <= 10 && !found; ++i) {
                const double beta = k0 * 1e-6 + i * step, value = d(beta);
                vlo = value;
                if (value * vhi < 0) {
                    lo = beta;
                    found = true;
                }
            }
            if (found)
                break;
        }
    }
    const double tol = 1e-4 * std::min(std::fabs(vlo), std::fabs(vhi));
    return newton(d, false_position(d, lo, hi, vlo, vhi), tol);
}

// The tangent (sign +1) or hyperbolic tangent (-1) of x.
double tangent(int sign, double x) { return sign > 0 ? std::tan(x) : std::tanh(x); }

struct Harmonic {
    double power, current;
};

// Harmonic 0's power and fin current; u and v keep the dielectric plus far
// air and the near air powers for the higher harmonics' fallback.
Harmonic zeroth_power(const Finline &s, double Zh, double k2, double a, double e, double *u, double *v)
{
    const double Er = s.Er;
    const double q = std::sqrt(e), td = q * s.Dw, T1 = std::tan(td), t1 = T1 / q, S1 = std::sqrt(1 + T1 * T1);
    const double T1d = std::tan(2 * td), S1d = std::sqrt(1 + T1d * T1d);
    const int sigma = a > 0 ? 1 : -1;
    const double p = std::sqrt(std::fabs(a));
    const double T2 = tangent(sigma, p * s.Wl), T3 = tangent(sigma, p * s.h), T2d = tangent(sigma, 2 * p * s.Wl),
                 T3d = tangent(sigma, 2 * p * s.h);
    const double C2 = std::sqrt(1 + sigma * T2 * T2), C3 = std::sqrt(1 + sigma * T3 * T3),
                 C2d = std::sqrt(1 + sigma * T2d * T2d), C3d = std::sqrt(1 + sigma * T3d * T3d);
    const double Den = (-a * e * e - Er * a * a * e) * t1 - (sigma * Er * T2 + T1 * T1 / T2) * p * a * e;
    const double K = Er * a + p * t1 * e / T2;
    const double A1 = K * S1 * e / Den, A2 = K * a / Den, A3 = (-a * e * e * t1 - sigma * Er * T2 * p * a * e) / (Den * q);
    const double ph = p * s.h, pw = p * s.Wl;
    const double Ph = sigma > 0 ? (2 * ph - std::sin(2 * ph)) / (2 * (1 - std::cos(2 * ph)) * p * Zh)
                                : (T3d - 2 * ph * C3d) / (2 * (1 - C3d) * p * Zh);
    const double PWl = sigma > 0 ? (2 * pw - std::sin(2 * pw)) * std::fabs(a) * A1 * A1 / (2 * Zh * (1 + std::cos(2 * pw)) * p)
                                 : (T2d - 2 * pw * C2d) * std::fabs(a) * A1 * A1 / (2 * Zh * (1 + C2d) * p);
    const double E = std::fabs(e) / Zh;
    const double Pd = ((A3 * A3 - A2 * A2) * E * T1d + (A2 * A2 + A3 * A3) * E * S1d * 2 * td - 2 * (S1d - 1) * E * A3 * A2) /
                      (2 * (S1d + 1) * q);
    *u = Pd + Ph;
    *v = PWl;
    const double I0 = (1 - C2) * A1 / Zh + (A3 * T1 + (1 - S1) * A2) / Zh + sigma * (C3 - 1) / (T3 * p * Zh);
    (void)k2;
    return {std::fabs(Pd + PWl + Ph), I0};
}

// Harmonic n's power and fin current, weighted by the slot's sinc.
Harmonic harmonic_power(const Finline &s, int n, double beta, double w, double Zh, double k2, double a, double e,
                        double u, double v)
{
    const double Er = s.Er, kn = kTwoPi * n / s.B, kn2 = kn * kn, k0 = std::sqrt(k2);
    const double g2 = kn2 - a, g1 = kn2 - e, c = (Er - 1) * (Er - 1) * kn2 * beta * beta * k2;
    const int s1 = g1 < 0 ? 1 : -1;
    const double q = std::sqrt(std::fabs(g1)), td = q * s.Dw, T1 = tangent(s1, td), t1 = T1 / q,
                 T1d = tangent(s1, 2 * td);
    const double C1 = std::sqrt(1 + s1 * T1 * T1), C1d = std::sqrt(1 + s1 * T1d * T1d);
    const int s2 = g2 < 0 ? -1 : 1;
    const double p = std::sqrt(std::fabs(g2));
    const double T2 = tangent(-s2, p * s.Wl), T3 = tangent(-s2, p * s.h), T2d = tangent(-s2, 2 * p * s.Wl),
                 T3d = tangent(-s2, 2 * p * s.h);
    const double C2 = std::sqrt(1 - s2 * T2 * T2), C3 = std::sqrt(1 - s2 * T3 * T3),
                 C2d = std::sqrt(1 - s2 * T2d * T2d), C3d = std::sqrt(1 - s2 * T3d * T3d);
    const double Den = (g2 * e * e + g1 * Er * a * a - c) * t1 + (s2 * Er * T2 - s1 * T1 * T1 / T2) * p * a * e;
    const double K = Er * a + p * t1 * e / T2;
    const double A1 = K * C1 * e / Den, A2 = K * a / Den, A3 = ((g2 * e * e - c) * t1 + s2 * Er * T2 * p * a * e) / (Den * q);
    const double B1 = (Er - 1) * s2 * C1 * t1 * kn * beta * e / (Den * T2), B2 = (Er - 1) * t1 * kn * beta * a / Den,
                 B3 = (Er - 1) * s1 * kn * beta * a / (Den * q);
    const double ag2 = std::fabs(g2), ag1 = std::fabs(g1), ph = p * s.h, pw = p * s.Wl, wmu = w * kMu0;
    const double Ph = s2 * ((s2 * ag2 + kn2) * T3d + (kn2 - s2 * ag2) * C3d * 2 * ph) / (2 * (1 - C3d) * ag2 * p * Zh);
    const double E1 = B1 * B1 * beta * w * kEps0, H1 = A1 * A1 / Zh;
    const double M = 2 * (beta * beta + k2) * A1 * B1 * p * kn / wmu;
    double Q1, Q2;
    if (g2 < 0) {
        Q1 = M + (E1 - H1) * (ag2 - kn2);
        Q2 = (H1 + E1) * (ag2 + kn2);
    } else {
        Q1 = (H1 + E1) * (ag2 + kn2) - M;
        Q2 = (E1 - H1) * (ag2 - kn2);
    }
    const double W1 = (A2 * A2 + A3 * A3) / Zh + (B2 * B2 + B3 * B3) * beta * w * Er * kEps0;
    const double W2 = (A2 * A2 - A3 * A3) / Zh + (B2 * B2 - B3 * B3) * beta * w * Er * kEps0;
    const double N1 = (Er * k2 + beta * beta) * q * kn;
    double R1, R2;
    if (g1 < 0) {
        R1 = W1 * (ag1 + kn2);
        R2 = 2 * (B3 * A2 - A3 * B2) * N1 / wmu + W2 * (kn2 - ag1);
    } else {
        R1 = W1 * (ag1 + kn2) - 2 * (A3 * B2 + B3 * A2) * N1 / wmu;
        R2 = W2 * (kn2 - ag1);
    }
    const double R3 = 2 * (A2 * B2 + A3 * B3) * N1 * s1 / wmu +
                      2 * (B3 * B2 * beta * w * Er * kEps0 - s1 * A3 * A2 / Zh) * (ag1 - s1 * kn2);
    const double Pd = (R1 * T1d + R2 * C1d * 2 * td + s1 * (C1d - 1) * R3) / (2 * (C1d + 1) * q);
    double PWl = (Q1 * T2d + Q2 * C2d * 2 * pw) / (2 * (C2d + 1) * p);
    if (PWl < 0)
        PWl = (Pd + Ph) * v / (2 * u);
    const double sn = sinc(kn * s.G / 2);
    const double In = sn * ((1 - C2) * (A1 / Zh - B1 * kn * w * kEps0 / p) +
                            (1 - C1) * (A2 / Zh - B3 * kn * w * Er * kEps0 / q) +
                            (A3 / Zh - B2 * kn * w * Er * kEps0 / q) * T1 + s2 * (1 - C3) / (T3 * p * Zh));
    (void)k0;
    return {std::fabs(Pd + PWl + Ph) * sn * sn, In};
}

// The impedance of definition `code' (1 power-voltage, 2 power-current,
// 3 voltage-current) at the root beta.
double finline_impedance(const Finline &s, double f, double beta, int code)
{
    const double w = kTwoPi * f, k0 = w / kLightSpeed, k2 = k0 * k0, Zh = w * kMu0 / beta;
    const double a = k2 - beta * beta, e = s.Er * k2 - beta * beta;
    double u, v;
    const Harmonic h0 = zeroth_power(s, Zh, k2, a, e, &u, &v);
    double P = h0.power, I = h0.current;
    for (int n = 1; n <= kHarmonics; ++n) {
        const Harmonic hn = harmonic_power(s, n, beta, w, Zh, k2, a, e, u, v);
        P += 2 * hn.power;
        I += 2 * hn.current;
    }
    const double current = std::fabs(s.G / s.B) * I, power = P * s.G * s.G / (2 * s.B);
    switch (code) {
    case 2:
        return 2 * power / (current * current);
    case 3:
        return s.G / current;
    default:
        return s.G * s.G / (2 * power);
    }
}

// The box, the slab and the slot against each other; the impedance code is
// one of a list, checked by the evaluator, before the length.
using enum RangeTest;
constexpr int kFinA = value_id(FinlineParams, "A"), kFinB = value_id(FinlineParams, "B"),
              kFinL = value_id(FinlineParams, "L"), kFinEr = value_id(FinlineParams, "Er"),
              kFinG = value_id(FinlineParams, "G"), kFinDw = value_id(FinlineParams, "Dw"),
              kFinWl = value_id(FinlineParams, "Wl");
constexpr RangeRow kFinlineRanges[] = {
    {kFinA, bound(Less, 0, "A <= 0.0")},
    {kFinB, bound(Less, 0, "B <= 0.0"), bound_times(Greater, 1.00000000000001, kFinA, "B > A")},
    {kFinEr, bound(Less, 1.00000000000001, "Er <= 1.0")},
    {kFinG, bound(Less, 0, "G <= 0.0"), bound_times(Greater, 0.99999999999999, kFinB, "G >= B")},
    {kFinDw, bound(Less, 0, "Dw <=0.0"), bound_times(Greater, 0.99999999999999, kFinB, "Dw > B")},
    {kFinWl, bound(Less, 0, "Wl <=0.0"), bound_times(Greater, 0.99999999999999, kFinA, "Wl >= A")},
};
constexpr RangeRow kFinlineLengthRange[] = {{kFinL, bound(Equal, 0, "L = 0.0")}};

void evaluate_finline(Evaluation &e)
{
    const double *x = e.values;
    const double A = x[0], length = x[1], B = x[2], Er = x[3], G = x[4], Dw = x[5], Wl = x[6];
    const int code = static_cast<int>(x[7]);
    check_ranges(e, kFinlineRanges);
    if (code <= 0)
        enterwarninfo(1, "Code < 1");
    if (code > 3)
        enterwarninfo(1, "Code > 3");
    check_ranges(e, kFinlineLengthRange);
    const Finline s{Er, A, B, Dw, Wl, A - Dw - Wl, G};
    // A box of no size, a slot of no width or no air beyond the slab leaves
    // the resonance without a root to find.
    if (!(A > 0) || !(B > 0) || !(G > 0) || !(s.h > 0) || !(Er > 0))
        throw ElementEscape{1};
    const double f = e.w / kTwoPi;
    double &fc = e.computed[0], &saved_beta = e.computed[1];
    if (e.recompute) {
        fc = finline_cutoff(s);
        saved_beta = -1;
    }
    if (f > fc) {
        const double beta = finline_beta(s, f, saved_beta);
        saved_beta = beta;
        // Codes outside 1 to 3 take the power-voltage impedance.
        const double zc = finline_impedance(s, f, beta, code >= 1 && code <= 3 ? code : 1);
        if (!std::isfinite(beta) || !(beta > 0) || !std::isfinite(zc))
            throw ElementEscape{2};
        guide_line(zc, cplx(0, beta), length, e.Y);
    } else if (f < fc) {
        saved_beta = -1;
        const double r = std::sqrt((fc / f) * (fc / f) - 1);
        guide_line(cplx(0, -kEta0 / r), -(kTwoPi * f / kLightSpeed) * r, length, e.Y);
    } else {
        // Exactly at cut-off the mode neither propagates nor decays.
        throw ElementEscape{2};
    }
}

} // namespace

DeviceDescriptor gFinlineDescriptor =
    element_descriptor<FinlineParams>("FINLINE", "Finline Transmission Line", FinlineTerminals, -2, 4152);

namespace {

const ElementKind kFinline{4152, kFlagAdmittance, 2, evaluate_finline, FinlineParams, &gFinlineDescriptor};
const ElementKind *const kFinlineRegistered[] = {register_element_kind(&kFinline)};

} // namespace

} // namespace distributed

constinit const devices::KindRegistration devices::kFINLINEKind =
    distributed::element_registration("FINLINE", &distributed::gFinlineDescriptor);
