// Complex trigonometric and hyperbolic functions: each reads the running
// built-in's argument 0 as a complex number and answers the principal value.
#include <cmath>
#include <complex>

#include "ksl/library.h"

namespace {
using Complex = std::complex<double>;

bool argument(Complex *z)
{
    Value *v;
    if (!arun_get_typed_parm(0, AvalComplex, &v))
        return false;
    double re, im;
    bool ok = aval_complex_value(v, &re, &im);
    aval_free_value(v);
    *z = Complex(re, im);
    return ok;
}

Value *apply(Complex (*f)(Complex))
{
    Complex z;
    if (!argument(&z))
        return nullptr;
    Complex w = f(z);
    return aval_create_raw_complex(w.real(), w.imag());
}
} // namespace

Value *afncx_sin() { return apply([](Complex z) { return std::sin(z); }); }
Value *afncx_cos() { return apply([](Complex z) { return std::cos(z); }); }
Value *afncx_tan() { return apply([](Complex z) { return std::tan(z); }); }
Value *afncx_cot() { return apply([](Complex z) { return 1.0 / std::tan(z); }); }
Value *afncx_asin() { return apply([](Complex z) { return std::asin(z); }); }
Value *afncx_acos() { return apply([](Complex z) { return std::acos(z); }); }
Value *afncx_atan() { return apply([](Complex z) { return std::atan(z); }); }
Value *afncx_acot() { return apply([](Complex z) { return std::atan(1.0 / z); }); }
Value *afncx_sinh() { return apply([](Complex z) { return std::sinh(z); }); }
Value *afncx_cosh() { return apply([](Complex z) { return std::cosh(z); }); }
Value *afncx_tanh() { return apply([](Complex z) { return std::tanh(z); }); }
Value *afncx_coth() { return apply([](Complex z) { return 1.0 / std::tanh(z); }); }
Value *afncx_asinh() { return apply([](Complex z) { return std::asinh(z); }); }
Value *afncx_acosh() { return apply([](Complex z) { return std::acosh(z); }); }
Value *afncx_atanh() { return apply([](Complex z) { return std::atanh(z); }); }
Value *afncx_acoth() { return apply([](Complex z) { return std::atanh(1.0 / z); }); }

// The quadrant is chosen from the signs of the parts, a negative zero counting
// as not negative, so the angle runs from -pi to pi with pi for the negative axis.
double afncx_angle(double x, double y)
{
    constexpr double kHalfPi = 1.5707963267948966, kPi = 3.141592653589793;
    double a;
    if (std::fabs(y) < std::fabs(x))
        a = std::atan(std::fabs(y / x));
    else if (x != 0 || y != 0)
        a = kHalfPi - std::atan(std::fabs(x / y));
    else
        a = 0;
    if (x >= 0)
        return y >= 0 ? a : -a;
    return y >= 0 ? kPi - a : a - kPi;
}

Value *afncx_atan2()
{
    Complex z;
    if (!argument(&z))
        return nullptr;
    return aval_create_raw_real(afncx_angle(z.real(), z.imag()));
}
