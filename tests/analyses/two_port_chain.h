// Closed forms of two-ports for the tests: chain (ABCD) matrices and the
// power-wave S-parameters they give between two reference impedances.
#pragma once
#include <cmath>
#include <complex>

namespace two_port {

using Cx = std::complex<double>;

// Power-wave S-parameters of a two-port given by its chain matrix, for
// complex reference impedances z1, z2.
struct Abcd {
    Cx a, b, c, d;
};
inline Abcd operator*(const Abcd &x, const Abcd &y)
{
    return {x.a * y.a + x.b * y.c, x.a * y.b + x.b * y.d, x.c * y.a + x.d * y.c, x.c * y.b + x.d * y.d};
}
inline Abcd series(Cx z) { return {1.0, z, 0.0, 1.0}; }
inline Abcd shunt(Cx y) { return {1.0, 0.0, y, 1.0}; }

struct S2 {
    Cx s11, s21, s12, s22;
};
inline S2 abcd_to_s(const Abcd &t, Cx z1, Cx z2)
{
    Cx delta = t.a * z2 + t.b + t.c * z1 * z2 + t.d * z1;
    double root = std::sqrt(z1.real() * z2.real());
    return {(t.a * z2 + t.b - t.c * std::conj(z1) * z2 - t.d * std::conj(z1)) / delta, 2.0 * root / delta,
            2.0 * (t.a * t.d - t.b * t.c) * root / delta,
            (-t.a * std::conj(z2) + t.b - t.c * z1 * std::conj(z2) + t.d * z1) / delta};
}

} // namespace two_port
