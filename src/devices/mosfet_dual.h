// Forward-mode differentiation for the MOSFET kernels: a value carried with
// its derivatives with respect to three voltages, so that conductances and
// capacitances are the exact derivatives of the currents and charges.
#pragma once

#include <cmath>

namespace mosfet {

// A value with its derivatives with respect to (Vds, Vgs, Vbs).
struct Dual {
    // d[k] is the partial derivative in the order Vds, Vgs, Vbs, and every operator below relies
    // on that order.
    double v = 0, d[3] = {0, 0, 0};
    Dual() = default;
    // Left implicit so that a plain number can stand as a constant, with all three derivatives
    // zero.
    Dual(double value) : v(value) {}
    // Seeds an independent voltage. which must be 0, 1 or 2: Dual(0.7, 1) is Vgs = 0.7 with d =
    // {0, 1, 0}.
    Dual(double value, int which) : v(value) { d[which] = 1.0; }
};

inline Dual operator+(const Dual &a, const Dual &b)
{
    Dual r(a.v + b.v);
    for (int k = 0; k < 3; ++k)
        r.d[k] = a.d[k] + b.d[k];
    return r;
}
inline Dual operator-(const Dual &a, const Dual &b)
{
    Dual r(a.v - b.v);
    for (int k = 0; k < 3; ++k)
        r.d[k] = a.d[k] - b.d[k];
    return r;
}
inline Dual operator-(const Dual &a)
{
    Dual r(-a.v);
    for (int k = 0; k < 3; ++k)
        r.d[k] = -a.d[k];
    return r;
}
inline Dual operator*(const Dual &a, const Dual &b)
{
    Dual r(a.v * b.v);
    for (int k = 0; k < 3; ++k)
        r.d[k] = a.d[k] * b.v + a.v * b.d[k];
    return r;
}
inline Dual operator/(const Dual &a, const Dual &b)
{
    Dual r(a.v / b.v);
    // The quotient rule written with the quotient already in r.v: for a = 6, b = 2 and both
    // derivatives 1, (1 - 3 * 1) / 2 = -1.
    for (int k = 0; k < 3; ++k)
        r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
    return r;
}
inline Dual operator+(const Dual &a, double b) { return a + Dual(b); }
inline Dual operator+(double a, const Dual &b) { return Dual(a) + b; }
inline Dual operator-(const Dual &a, double b) { return a - Dual(b); }
inline Dual operator-(double a, const Dual &b) { return Dual(a) - b; }
inline Dual operator*(const Dual &a, double b)
{
    Dual r(a.v * b);
    for (int k = 0; k < 3; ++k)
        r.d[k] = a.d[k] * b;
    return r;
}
inline Dual operator*(double a, const Dual &b) { return b * a; }
inline Dual operator/(const Dual &a, double b) { return a * (1.0 / b); }
inline Dual operator/(double a, const Dual &b) { return Dual(a) / b; }

// Chain rule shared by the functions below: the caller supplies f(a.v) as value and f'(a.v) as
// slope.
inline Dual scaled(const Dual &a, double value, double slope)
{
    Dual r(value);
    for (int k = 0; k < 3; ++k)
        r.d[k] = slope * a.d[k];
    return r;
}
inline Dual sqrt(const Dual &a)
{
    // a.v must be above zero, since the slope divides by the root.
    const double s = std::sqrt(a.v);
    return scaled(a, s, 0.5 / s);
}
inline Dual exp(const Dual &a)
{
    const double e = std::exp(a.v);
    return scaled(a, e, e);
}
inline Dual log(const Dual &a) { return scaled(a, std::log(a.v), 1.0 / a.v); }
inline Dual pow(const Dual &a, double n)
{
    const double p = std::pow(a.v, n);
    // Reuses p for the slope n * a^(n-1), so a.v must not be zero: a = 3, n = 2 gives 2 * 9 / 3 =
    // 6.
    return scaled(a, p, n * p / a.v);
}

inline Dual atan(const Dual &a) { return scaled(a, std::atan(a.v), 1.0 / (1.0 + a.v * a.v)); }

} // namespace mosfet
