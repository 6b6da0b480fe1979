/*
 * Evaluates complex quotients, moduli and roots in ratio form, dividing by the larger component so
 * that the ratio stays at most 1 in size. Cexp sits under the hyperbolic and circular functions,
 * which combine two exponentials and, for quotients, pass the results to Cdiv. The functions share
 * no state, and c_recip alone works in place.
 */
#include "xsec/complex_math.h"

#include <cmath>

namespace xsec {

Cvalue Cdiv(Cvalue a, Cvalue b)
{
    if (std::fabs(b.real()) >= std::fabs(b.imag())) {
        double r = b.imag() / b.real(), den = b.real() + r * b.imag();
        return {(a.real() + r * a.imag()) / den, (a.imag() - r * a.real()) / den};
    }
    // For (1+2j)/(3+4j) this branch has r = 0.75 and den = 6.25, giving 0.44+0.08j.
    double r = b.real() / b.imag(), den = b.imag() + r * b.real();
    return {(a.real() * r + a.imag()) / den, (a.imag() * r - a.real()) / den};
}

double Cabs(Cvalue z)
{
    double x = std::fabs(z.real()), y = std::fabs(z.imag());
    // With the zero cases gone, the ratio below cannot become 0/0.
    if (x == 0.0)
        return y;
    if (y == 0.0)
        return x;
    if (x > y) {
        double t = y / x;
        return x * std::sqrt(1.0 + t * t);
    }
    double t = x / y;
    return y * std::sqrt(1.0 + t * t);
}

Cvalue Csqrt(Cvalue z)
{
    if (z.real() == 0.0 && z.imag() == 0.0)
        return {0.0, 0.0};
    double x = std::fabs(z.real()), y = std::fabs(z.imag()), w;
    // w is sqrt((|Re z| + |z|) / 2), the larger part of the root. For z = -4, r = 0 and w = 2.
    if (x >= y) {
        double r = y / x;
        w = std::sqrt(x) * std::sqrt(0.5 * (1.0 + std::sqrt(1.0 + r * r)));
    } else {
        double r = x / y;
        w = std::sqrt(y) * std::sqrt(0.5 * (r + std::sqrt(1.0 + r * r)));
    }
    // The other part follows from 2 * re * im = Im z; w is not 0 here because z = 0 has already
    // returned.
    if (z.real() >= 0.0)
        return {w, z.imag() / (2.0 * w)};
    double v = z.imag() >= 0.0 ? w : -w;
    return {z.imag() / (2.0 * v), v};
}

Cvalue Cexp(Cvalue z)
{
    double modulus;
    if (z.real() >= 709.0)
        modulus = kSaturatedModulus;
    else if (z.real() <= -708.0)
        modulus = 0.0;
    else
        modulus = std::exp(z.real());
    return {modulus * std::cos(z.imag()), modulus * std::sin(z.imag())};
}

Cvalue Clog(Cvalue z)
{
    return {std::log(std::sqrt(z.real() * z.real() + z.imag() * z.imag())), std::atan2(z.imag(), z.real())};
}

Cvalue JY_Sinh(Cvalue z) { return 0.5 * (Cexp(z) - Cexp(-1.0 * z)); }
Cvalue Cosinh(Cvalue z) { return 0.5 * (Cexp(z) + Cexp(-1.0 * z)); }
Cvalue JY_Tanh(Cvalue z) { return Cdiv(JY_Sinh(z), Cosinh(z)); }
Cvalue Cotanh(Cvalue z) { return Cdiv(Cosinh(z), JY_Sinh(z)); }

Cvalue Csin(Cvalue z)
{
    const Cvalue i(0.0, 1.0);
    // Re(iz) is -Im z, so the clamp of Cexp acts on the imaginary part of z.
    Cvalue iz = i * z;
    return Cdiv(0.5 * (Cexp(iz) - Cexp(-iz)), i);
}

Cvalue Ccos(Cvalue z)
{
    const Cvalue i(0.0, 1.0);
    Cvalue iz = i * z;
    return 0.5 * (Cexp(iz) + Cexp(-iz));
}

int c_recip(Cvalue *z)
{
    double a = z->real(), b = z->imag();
    if (std::fabs(a) > 1e-15 || std::fabs(b) > 1e-15) {
        if (std::fabs(a) > std::fabs(b)) {
            double r = b / a, d = a + b * r;
            *z = Cvalue(1.0 / d, -r / d);
        } else {
            double r = a / b, d = b + a * r;
            *z = Cvalue(r / d, -1.0 / d);
        }
        return 1;
    }
    double re, im;
    if (std::fabs(a) > std::fabs(b)) {
        re = a > 0.0 ? 1e15 : -1e15;
        im = -(b / a) * re;
    } else if (std::fabs(a) < std::fabs(b)) {
        // 1/z has the sign of its imaginary part opposite to b, hence the reversed signs. For z =
        // 0 the last branch gives 1e15-1e15j.
        im = b >= 0.0 ? -1e15 : 1e15;
        re = -(a / b) * im;
    } else {
        re = a >= 0.0 ? 1e15 : -1e15;
        im = b >= 0.0 ? -1e15 : 1e15;
    }
    *z = Cvalue(re, im);
    return 0;
}

}  // namespace xsec
