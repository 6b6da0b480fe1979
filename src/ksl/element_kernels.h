// The formulas of the one-argument element-wise words (mag/abs, dB, phase,
// real, imag, conj, sqrt, exp, the logarithms, the trigonometric and
// hyperbolic words, the real-argument words and the rounding words) over one
// number, and of the words of two numbers (pow, atan2, max2, min2, cmplx,
// dBm), shared by the words' own entries and by callers that apply a word
// to many numbers at once (the dataset values' element loop), so that both
// give the same bits.
#pragma once
#include <cmath>
#include <complex>
#include <cstdint>

#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "ksl/library.h"
#include "qcl/qcl.h"

struct ElementNumber {
    int rank = 0; // 1 Integer, 2 Real, 3 Complex
    int32_t integer = 0;
    double re = 0, im = 0;
};

// The word's result at `in`; false where the word gives no number there (the
// caller then calls the word itself, which reports as it always does).
using ElementKernel = bool (*)(const ElementNumber &in, ElementNumber &out);

// The kernel of a built-in word called with one argument, or null when the word
// has none.
ElementKernel arun_element_kernel(VALUE_HEADER *function);

// The result of a word of two numbers (pow, atan2, max2, min2, cmplx, dBm
// with its reference resistance) at (a, b); false where the word gives no
// number there or reports.
using PairKernel = bool (*)(const ElementNumber &a, const ElementNumber &b, ElementNumber &out);

// The kernel of a built-in word called with two arguments, or null when the
// word has none.
PairKernel arun_pair_kernel(VALUE_HEADER *function);

// The operands of a chain of two operators, (left first middle) second
// right, as the dataset layer's chain entry takes them.
struct ArunChainOperands {
    int first, second;
    VALUE_HEADER *left, *middle, *right;
};

// A reducer word of the dataset layer (mean, max, min, sum) called directly on
// the result of a one-argument element-wise word with a kernel (mean(mag(x))):
// given the reducer's entry, the kernel and the element-wise word's argument
// (or, with a null argument, the chain whose result is the argument:
// max(dB(a * b + c))), the hook answers the reducer's result computed
// through the kernel without making the element-wise result or the
// chain's, or null (no error set) where it does not take the call, which
// then runs as written.
using ArunFusedReduction = VALUE_HEADER *(*)(VALUE_HEADER *(*reducer)(), ElementKernel kernel,
                                             VALUE_HEADER *argument, const ArunChainOperands *chain);
void arun_install_fused_reduction(ArunFusedReduction hook);
ArunFusedReduction arun_fused_reduction();

// The formulas themselves, defined here so that a loop over many numbers
// instantiated for one of them (with_element_kernel) runs it inline.
namespace element_kernel_detail {
constexpr double kDegree = 57.29577951308232;

inline double as_real(const ElementNumber &in) { return in.rank == 1 ? (double)in.integer : in.re; }

inline void set_real(ElementNumber &out, double x)
{
    out.rank = 2;
    out.re = x;
    out.im = 0;
}

inline void set_complex(ElementNumber &out, double re, double im)
{
    out.rank = 3;
    out.re = re;
    out.im = im;
}

inline void set_complex(ElementNumber &out, std::complex<double> w) { set_complex(out, w.real(), w.imag()); }

// The number as the interpreter converts an argument fetched as a Real: an
// Integer exactly, a Complex only with a zero imaginary part; false where the
// fetch would fail (and report).
inline bool real_argument(const ElementNumber &in, double *x)
{
    if (in.rank == 1 || in.rank == 2 || (in.rank == 3 && in.im == 0)) {
        *x = as_real(in);
        return true;
    }
    return false;
}

// The number as the interpreter converts an argument fetched as a Complex:
// an Integer or Real with a zero imaginary part.
inline std::complex<double> complex_argument(const ElementNumber &in)
{
    return {as_real(in), in.rank == 3 ? in.im : 0.0};
}
} // namespace element_kernel_detail

// A double as a 32-bit Integer: outside the range it saturates and NaN gives
// 0, so that the integer conversions never reach undefined behaviour.
inline int32_t element_saturate(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)x;
}

inline bool element_mag(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 1) {
        // Negated in unsigned arithmetic: the most negative integer stays itself.
        out.rank = 1;
        out.integer = in.integer < 0 ? (int32_t)(0u - (uint32_t)in.integer) : in.integer;
        return true;
    }
    if (in.rank == 2) {
        element_kernel_detail::set_real(out, std::fabs(in.re));
        return true;
    }
    if (in.rank == 3) {
        element_kernel_detail::set_real(out, aval_mag(in.re, in.im));
        return true;
    }
    return false;
}

inline bool element_phase_degrees(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 3) {
        element_kernel_detail::set_real(out, afncx_angle(in.re, in.im) * element_kernel_detail::kDegree);
        return true;
    }
    if (in.rank != 1 && in.rank != 2)
        return false;
    element_kernel_detail::set_real(out, element_kernel_detail::as_real(in) >= 0 ? 0.0 : 180.0);
    return true;
}

// |x| + the dB epsilon; false when it is not above 0.
inline bool element_db_magnitude(const ElementNumber &in, double *magnitude)
{
    if (in.rank == 3)
        *magnitude = aval_mag(in.re, in.im);
    else if (in.rank == 1 || in.rank == 2)
        *magnitude = std::fabs(element_kernel_detail::as_real(in));
    else
        return false;
    *magnitude += KSL_epsilon_for_db_function;
    return *magnitude > 0;
}

// 20 log10(magnitude) - 10 log10(r1 / r2).
inline double element_db(double magnitude, double r1, double r2)
{
    return 20 * std::log10(magnitude) - 10 * std::log10(r1 / r2);
}

inline bool element_db50(const ElementNumber &in, ElementNumber &out)
{
    double r;
    if (!element_db_magnitude(in, &r))
        return false;
    element_kernel_detail::set_real(out, element_db(r, 50, 50));
    return true;
}

// The resistance of a reference impedance re + j im: |z|^2 / Re z, false
// where the real part is not above 0.
inline bool element_reference_resistance(double re, double im, double *resistance)
{
    if (!(re > 0))
        return false;
    *resistance = re + im * (im / re);
    return true;
}

// The power in dBm of a voltage of `magnitude` across `resistance`:
// 20 log10(magnitude) + 10 - 10 log10(resistance / 50).
inline double element_dbm(double magnitude, double resistance)
{
    return 20 * std::log10(magnitude) + 10 - 10 * std::log10(resistance / 50);
}

inline bool element_dbm50(const ElementNumber &in, ElementNumber &out)
{
    double r;
    if (!element_db_magnitude(in, &r))
        return false;
    element_kernel_detail::set_real(out, element_dbm(r, 50));
    return true;
}

// dBm of `in` over the reference impedance `reference` (an Integer, Real or
// Complex number).
inline bool element_dbm_over(const ElementNumber &in, const ElementNumber &reference, ElementNumber &out)
{
    double r, resistance;
    double im = reference.rank == 3 ? reference.im : 0.0;
    if (reference.rank < 1 || reference.rank > 3 || !element_db_magnitude(in, &r) ||
        !element_reference_resistance(element_kernel_detail::as_real(reference), im, &resistance))
        return false;
    element_kernel_detail::set_real(out, element_dbm(r, resistance));
    return true;
}

// The parts of a number fetched as a Complex: real, imag, conj.
inline bool element_real_part(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank < 1 || in.rank > 3)
        return false;
    element_kernel_detail::set_real(out, element_kernel_detail::complex_argument(in).real());
    return true;
}

inline bool element_imaginary_part(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank < 1 || in.rank > 3)
        return false;
    element_kernel_detail::set_real(out, element_kernel_detail::complex_argument(in).imag());
    return true;
}

inline bool element_conjugate(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank < 1 || in.rank > 3)
        return false;
    std::complex<double> z = element_kernel_detail::complex_argument(in);
    element_kernel_detail::set_complex(out, z.real(), -z.imag());
    return true;
}

// The principal root: a Real where the argument is a number not below zero
// and for a complex zero, a Complex otherwise.
inline bool element_sqrt(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank < 1 || in.rank > 3)
        return false;
    double a = element_kernel_detail::as_real(in), b = in.rank == 3 ? in.im : 0.0;
    if (in.rank != 3 && a >= 0) {
        element_kernel_detail::set_real(out, std::sqrt(a));
        return true;
    }
    if (a == 0 && b == 0) {
        element_kernel_detail::set_real(out, 0.0);
        return true;
    }
    double m = aval_mag(a, b), s = std::sqrt((std::fabs(a) + m) / 2);
    if (a >= 0) {
        element_kernel_detail::set_complex(out, s, b / (2 * s));
        return true;
    }
    double u = b >= 0 ? s : -s;
    element_kernel_detail::set_complex(out, b / (2 * u), u);
    return true;
}

inline bool element_exp(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 3) {
        double m = std::exp(in.re);
        element_kernel_detail::set_complex(out, m * std::cos(in.im), m * std::sin(in.im));
        return true;
    }
    if (in.rank != 1 && in.rank != 2)
        return false;
    element_kernel_detail::set_real(out, std::exp(element_kernel_detail::as_real(in)));
    return true;
}

// Natural or base-10 logarithm: a negative real gives a complex value with
// the angle pi; false for a real zero (an error of the word).
template <bool Decimal> inline bool element_logarithm(const ElementNumber &in, ElementNumber &out)
{
    constexpr double kHalfLog10e = 0.2171472409516259, kLog10e = 0.4342944819032518, kPi = 3.141592653589793;
    if (in.rank == 3) {
        double a = in.re, b = in.im;
        double angle = a == 0 && b == 0 ? 0 : std::atan2(b, a);
        if (Decimal)
            element_kernel_detail::set_complex(out, kHalfLog10e * std::log(a * a + b * b), kLog10e * angle);
        else
            element_kernel_detail::set_complex(out, std::log(aval_mag(a, b)), angle);
        return true;
    }
    if (in.rank != 1 && in.rank != 2)
        return false;
    double x = element_kernel_detail::as_real(in);
    if (x == 0)
        return false;
    if (x > 0)
        element_kernel_detail::set_real(out, Decimal ? std::log10(x) : std::log(x));
    else if (Decimal)
        element_kernel_detail::set_complex(out, kHalfLog10e * std::log(x * x), kLog10e * kPi);
    else
        element_kernel_detail::set_complex(out, std::log(-x), kPi);
    return true;
}

// The complex trigonometric and hyperbolic functions (principal values).
namespace element_complex {
using Complex = std::complex<double>;
inline Complex sin(Complex z) { return std::sin(z); }
inline Complex cos(Complex z) { return std::cos(z); }
inline Complex tan(Complex z) { return std::tan(z); }
inline Complex cot(Complex z) { return 1.0 / std::tan(z); }
inline Complex asin(Complex z) { return std::asin(z); }
inline Complex acos(Complex z) { return std::acos(z); }
inline Complex atan(Complex z) { return std::atan(z); }
inline Complex acot(Complex z) { return std::atan(1.0 / z); }
inline Complex sinh(Complex z) { return std::sinh(z); }
inline Complex cosh(Complex z) { return std::cosh(z); }
inline Complex tanh(Complex z) { return std::tanh(z); }
inline Complex coth(Complex z) { return 1.0 / std::tanh(z); }
inline Complex asinh(Complex z) { return std::asinh(z); }
inline Complex acosh(Complex z) { return std::acosh(z); }
inline Complex atanh(Complex z) { return std::atanh(z); }
inline Complex acoth(Complex z) { return std::atanh(1.0 / z); }
} // namespace element_complex

// Their real forms over a real argument; a partial one answers false where
// it gives no number.
namespace element_real {
inline double sinh(double x) { return std::sinh(x); }
inline double cosh(double x) { return std::cosh(x); }
inline double tanh(double x) { return std::tanh(x); }
inline double atan(double x) { return std::atan(x); }
inline double asinh(double x) { return std::asinh(x); }
inline double acosh(double x) { return std::acosh(x); }
inline double atanh(double x) { return std::atanh(x); }
inline double asin(double x) { return std::asin(x); }
inline double acos(double x) { return std::acos(x); }

inline bool cot(double x, double *y)
{
    double t = gui_tan(x);
    *y = 1 / t;
    return t != 0;
}
inline bool coth(double x, double *y)
{
    double t = std::tanh(x);
    *y = 1 / t;
    return t != 0;
}
inline bool acot(double x, double *y)
{
    *y = std::atan2(1 / x, 1.0);
    return x != 0;
}
inline bool acoth(double x, double *y)
{
    double m = std::fabs(x);
    *y = std::copysign(0.5 * std::log((m + 1) / (m - 1)), x);
    return m > 1;
}
} // namespace element_real

// A trigonometric or hyperbolic word: the real formula for an Integer or
// Real, the complex function for a Complex.
template <double (*Real)(double), std::complex<double> (*Cplx)(std::complex<double>)>
inline bool element_real_or_complex(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 3)
        element_kernel_detail::set_complex(out, Cplx({in.re, in.im}));
    else if (in.rank == 1 || in.rank == 2)
        element_kernel_detail::set_real(out, Real(element_kernel_detail::as_real(in)));
    else
        return false;
    return true;
}

// One whose real formula gives no number somewhere (cot at a zero tangent).
template <bool (*Real)(double, double *), std::complex<double> (*Cplx)(std::complex<double>)>
inline bool element_partial(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 3) {
        element_kernel_detail::set_complex(out, Cplx({in.re, in.im}));
        return true;
    }
    double y;
    if ((in.rank != 1 && in.rank != 2) || !Real(element_kernel_detail::as_real(in), &y))
        return false;
    element_kernel_detail::set_real(out, y);
    return true;
}

// Arc sine or cosine: real inside [-1, 1], the complex function of (x, 0)
// outside.
template <double (*Real)(double), std::complex<double> (*Cplx)(std::complex<double>)>
inline bool element_arc(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 3) {
        element_kernel_detail::set_complex(out, Cplx({in.re, in.im}));
        return true;
    }
    if (in.rank != 1 && in.rank != 2)
        return false;
    double x = element_kernel_detail::as_real(in);
    if (x >= -1 && x <= 1)
        element_kernel_detail::set_real(out, Real(x));
    else
        element_kernel_detail::set_complex(out, Cplx({x, 0}));
    return true;
}

// The words of one real argument with a Real result (deg, rad, erf, ...) and
// the rounding words with an Integer one.
namespace element_real {
constexpr double kPi = 3.141592653589793;
inline double degrees(double x) { return x * element_kernel_detail::kDegree; }
inline double radians(double x) { return x / element_kernel_detail::kDegree; }
inline double erf(double x) { return std::erf(x); }
inline double same(double x) { return x; }
inline double erfc(double x)
{
    if (x < 10)
        return std::erfc(x);
    if (x < 27)
        return std::exp(-x * x - 1 / (2 * x * x)) / std::sqrt(kPi) / x;
    return 0.0;
}
inline double sinc(double x) { return x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }
inline double step(double x) { return x > 0 ? 1.0 : x == 0 ? 0.5 : 0.0; }

inline double trunc(double x) { return std::trunc(x); }
inline double floor(double x) { return std::floor(x); }
inline double ceil(double x) { return std::ceil(x); }
inline double nearest(double x) { return std::round(x); }
inline double sign(double x) { return x >= 0 ? 1.0 : -1.0; }
// Half away from zero, from the whole part.
inline double rounded(double x)
{
    double whole = std::trunc(x);
    return std::fabs(x - whole) >= 0.5 ? whole + (x < 0 ? -1 : 1) : whole;
}
} // namespace element_real

template <double (*F)(double)> inline bool element_real_function(const ElementNumber &in, ElementNumber &out)
{
    double x;
    if (!element_kernel_detail::real_argument(in, &x))
        return false;
    element_kernel_detail::set_real(out, F(x));
    return true;
}

template <double (*F)(double)> inline bool element_integer_function(const ElementNumber &in, ElementNumber &out)
{
    double x;
    if (!element_kernel_detail::real_argument(in, &x))
        return false;
    out.rank = 1;
    out.integer = element_saturate(F(x));
    return true;
}

// The phase in radians: the angle of a Complex, 0 or pi for a real.
inline bool element_phase_radians(const ElementNumber &in, ElementNumber &out)
{
    if (in.rank == 3) {
        element_kernel_detail::set_real(out, afncx_angle(in.re, in.im));
        return true;
    }
    if (in.rank != 1 && in.rank != 2)
        return false;
    element_kernel_detail::set_real(out, element_kernel_detail::as_real(in) >= 0 ? 0.0 : element_real::kPi);
    return true;
}

// The words of two numbers.
namespace element_kernel_detail {
inline bool numeric(const ElementNumber &n) { return n.rank >= 1 && n.rank <= 3; }
} // namespace element_kernel_detail

// (a + jb) to the power (p + jq) over the principal logarithm: 1 + 0j for a
// zero exponent, a Real 0 for a zero base.
inline void element_complex_power(double a, double b, double p, double q, ElementNumber &out)
{
    if (p == 0 && q == 0) {
        element_kernel_detail::set_complex(out, 1, 0);
        return;
    }
    if (a == 0 && b == 0) {
        element_kernel_detail::set_real(out, 0.0);
        return;
    }
    double r = aval_mag(a, b), theta = std::atan2(b, a), w, phi;
    if (q != 0) {
        w = std::exp(p * std::log(r) - q * theta);
        phi = q * std::log(r) + p * theta;
    } else {
        w = std::pow(r, p);
        phi = p * theta;
    }
    element_kernel_detail::set_complex(out, w * std::cos(phi), w * std::sin(phi));
}

// x to the power y over reals: 1 for a zero exponent, 0 for a zero base
// under a positive one (no number under any other: an error of the word),
// a Complex for a negative base under an exponent given as a Real (one given
// otherwise, as an Integer, is whole and the power stays real).
inline bool element_real_power(double x, double y, bool real_exponent, ElementNumber &out)
{
    using namespace element_kernel_detail;
    constexpr double kPi = 3.141592653589793;
    if (y == 0)
        set_real(out, 1.0);
    else if (x == 0 && !(y > 0))
        return false;
    else if (x == 0)
        set_real(out, 0.0);
    else if (x < 0 && real_exponent) {
        double m = std::pow(-x, y), angle = kPi * y;
        set_complex(out, m * std::cos(angle), m * std::sin(angle));
    } else
        set_real(out, std::pow(x, y));
    return true;
}

// pow(base, exponent): the complex power where either is a Complex, else
// the power over reals.
inline bool element_pow(const ElementNumber &base, const ElementNumber &exponent, ElementNumber &out)
{
    using namespace element_kernel_detail;
    if (!numeric(base) || !numeric(exponent))
        return false;
    if (base.rank == 3 || exponent.rank == 3) {
        std::complex<double> z = complex_argument(base), w = complex_argument(exponent);
        element_complex_power(z.real(), z.imag(), w.real(), w.imag(), out);
        return true;
    }
    return element_real_power(as_real(base), as_real(exponent), exponent.rank == 2, out);
}

// atan2(y, x) of two reals: +-pi/2 on the imaginary axis (-pi/2 at the
// origin), 0 or pi on the real axis.
inline double element_atan2_of(double y, double x)
{
    constexpr double kPi = 3.141592653589793;
    if (x == 0)
        return y > 0 ? kPi / 2 : -kPi / 2;
    if (y == 0)
        return x > 0 ? 0 : kPi;
    return std::atan2(y, x);
}

// atan2(y, x): the angle of y where it is a Complex (x unread), else of the
// two numbers as reals (a Complex x only with a zero imaginary part).
inline bool element_atan2(const ElementNumber &y, const ElementNumber &x, ElementNumber &out)
{
    if (y.rank == 3) {
        element_kernel_detail::set_real(out, afncx_angle(y.re, y.im));
        return true;
    }
    double a, b;
    if (!element_kernel_detail::numeric(y) || !element_kernel_detail::real_argument(y, &a) ||
        !element_kernel_detail::real_argument(x, &b))
        return false;
    element_kernel_detail::set_real(out, element_atan2_of(a, b));
    return true;
}

// cmplx(re, im) of two reals (a Complex only with a zero imaginary part).
inline bool element_cmplx(const ElementNumber &re, const ElementNumber &im, ElementNumber &out)
{
    double a, b;
    if (!element_kernel_detail::real_argument(re, &a) || !element_kernel_detail::real_argument(im, &b))
        return false;
    element_kernel_detail::set_complex(out, a, b);
    return true;
}

// max2 or min2: both numbers in the wider of their types, the first where
// it orders above the second (max2) or not above it (min2), else the
// second. Reals order by the sign of their difference (a NaN orders with
// nothing), Complex numbers are equal part for part or order by magnitude.
template <bool Maximum> inline bool element_extreme(const ElementNumber &a, const ElementNumber &b, ElementNumber &out)
{
    using namespace element_kernel_detail;
    if (!numeric(a) || !numeric(b))
        return false;
    auto sign = [](double d) { return d < 0 ? -1 : d > 0 ? 1 : 0; };
    int rank = a.rank > b.rank ? a.rank : b.rank, order;
    if (rank == 1) {
        order = a.integer < b.integer ? -1 : a.integer > b.integer;
        out.rank = 1;
        out.integer = (order > 0) == Maximum ? a.integer : b.integer;
    } else if (rank == 2) {
        double x = as_real(a), y = as_real(b);
        order = sign(x - y);
        set_real(out, (order > 0) == Maximum ? x : y);
    } else {
        std::complex<double> x = complex_argument(a), y = complex_argument(b);
        order = x.real() == y.real() && x.imag() == y.imag()
                    ? 0
                    : sign(aval_mag(x.real(), x.imag()) - aval_mag(y.real(), y.imag()));
        set_complex(out, (order > 0) == Maximum ? x : y);
    }
    return true;
}

// Each word's kernel, named once for the word's entry and the kernel table.
inline constexpr ElementKernel element_sin = element_real_or_complex<gui_sin, element_complex::sin>;
inline constexpr ElementKernel element_cos = element_real_or_complex<gui_cos, element_complex::cos>;
inline constexpr ElementKernel element_tan = element_real_or_complex<gui_tan, element_complex::tan>;
inline constexpr ElementKernel element_sinh = element_real_or_complex<element_real::sinh, element_complex::sinh>;
inline constexpr ElementKernel element_cosh = element_real_or_complex<element_real::cosh, element_complex::cosh>;
inline constexpr ElementKernel element_tanh = element_real_or_complex<element_real::tanh, element_complex::tanh>;
inline constexpr ElementKernel element_atan = element_real_or_complex<element_real::atan, element_complex::atan>;
inline constexpr ElementKernel element_asinh = element_real_or_complex<element_real::asinh, element_complex::asinh>;
inline constexpr ElementKernel element_acosh = element_real_or_complex<element_real::acosh, element_complex::acosh>;
inline constexpr ElementKernel element_atanh = element_real_or_complex<element_real::atanh, element_complex::atanh>;
inline constexpr ElementKernel element_cot = element_partial<element_real::cot, element_complex::cot>;
inline constexpr ElementKernel element_coth = element_partial<element_real::coth, element_complex::coth>;
inline constexpr ElementKernel element_acot = element_partial<element_real::acot, element_complex::acot>;
inline constexpr ElementKernel element_acoth = element_partial<element_real::acoth, element_complex::acoth>;
inline constexpr ElementKernel element_asin = element_arc<element_real::asin, element_complex::asin>;
inline constexpr ElementKernel element_acos = element_arc<element_real::acos, element_complex::acos>;
inline constexpr ElementKernel element_ln = element_logarithm<false>;
inline constexpr ElementKernel element_log10 = element_logarithm<true>;

// f(k) with k a callable of the kernel's signature: for each kernel above a
// stateless one that runs it inline, so that a loop f makes over many
// numbers calls no function per number; for any other, the pointer itself.
template <ElementKernel K> struct InlineKernel {
    bool operator()(const ElementNumber &in, ElementNumber &out) const { return K(in, out); }
};
template <class F> decltype(auto) with_element_kernel(ElementKernel kernel, F f)
{
    if (kernel == element_mag)
        return f(InlineKernel<element_mag>{});
    if (kernel == element_db50)
        return f(InlineKernel<element_db50>{});
    if (kernel == element_phase_degrees)
        return f(InlineKernel<element_phase_degrees>{});
    if (kernel == element_real_part)
        return f(InlineKernel<element_real_part>{});
    if (kernel == element_imaginary_part)
        return f(InlineKernel<element_imaginary_part>{});
    if (kernel == element_sqrt)
        return f(InlineKernel<element_sqrt>{});
    if (kernel == element_dbm50)
        return f(InlineKernel<element_dbm50>{});
    return f(kernel);
}

// The same for the kernels of two numbers: f(k) with k a callable of
// PairKernel's signature, inline for each kernel above.
template <PairKernel K> struct InlinePairKernel {
    bool operator()(const ElementNumber &a, const ElementNumber &b, ElementNumber &out) const { return K(a, b, out); }
};
template <class F> decltype(auto) with_pair_kernel(PairKernel kernel, F f)
{
    if (kernel == element_pow)
        return f(InlinePairKernel<element_pow>{});
    if (kernel == element_atan2)
        return f(InlinePairKernel<element_atan2>{});
    if (kernel == element_extreme<true>)
        return f(InlinePairKernel<element_extreme<true>>{});
    if (kernel == element_extreme<false>)
        return f(InlinePairKernel<element_extreme<false>>{});
    if (kernel == element_cmplx)
        return f(InlinePairKernel<element_cmplx>{});
    if (kernel == element_dbm_over)
        return f(InlinePairKernel<element_dbm_over>{});
    return f(kernel);
}
