// Complex trigonometric and hyperbolic functions: each reads the running
// built-in's argument 0 as a complex number and answers the principal value.
#include <cmath>
#include <complex>

#include "ksl/element_kernels.h"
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

Value *afncx_sin() { return apply(element_complex::sin); }
Value *afncx_cos() { return apply(element_complex::cos); }
Value *afncx_tan() { return apply(element_complex::tan); }
Value *afncx_cot() { return apply(element_complex::cot); }
Value *afncx_asin() { return apply(element_complex::asin); }
Value *afncx_acos() { return apply(element_complex::acos); }
Value *afncx_atan() { return apply(element_complex::atan); }
Value *afncx_acot() { return apply(element_complex::acot); }
Value *afncx_sinh() { return apply(element_complex::sinh); }
Value *afncx_cosh() { return apply(element_complex::cosh); }
Value *afncx_tanh() { return apply(element_complex::tanh); }
Value *afncx_coth() { return apply(element_complex::coth); }
Value *afncx_asinh() { return apply(element_complex::asinh); }
Value *afncx_acosh() { return apply(element_complex::acosh); }
Value *afncx_atanh() { return apply(element_complex::atanh); }
Value *afncx_acoth() { return apply(element_complex::acoth); }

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
