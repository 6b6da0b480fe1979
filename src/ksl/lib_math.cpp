// Mathematics, decibel conversions, rounding and integer conversions, number
// bases and type tests of the base vocabulary. Numeric words take integer, real
// and complex arguments; a complex first argument goes to the complex functions.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ksl/element_kernels.h"
#include "ksl/library.h"
#include "qcl/aerr.h"
#include "qcl/qcl.h"

// Set by the dataset function library's start-up (genfunlib_init).
double KSL_epsilon_for_db_function = 0;

namespace {
constexpr double kPi = 3.141592653589793;
constexpr double kDegree = 57.29577951308232;
constexpr int32_t kLongestPadding = 4096;

bool numeric(TYPE_DEFINITION *t) { return t == AvalInteger || t == AvalReal; }

// Doubles outside the 32-bit range saturate (and NaN gives 0) so that the
// integer conversions never reach undefined behaviour.
int32_t saturate(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return (int32_t)x;
}

Value *complex_arg_parts(double *re, double *im)
{
    Value *z;
    if (!arun_get_typed_parm(0, AvalComplex, &z))
        return nullptr;
    aval_complex_value(z, re, im);
    return z;
}

// The trigonometric rows: a real or integer argument takes the real formula, a
// complex one the complex function, anything else gives null.
Value *real_or_complex(double (*real)(double), Entry *complexFunction)
{
    TYPE_DEFINITION *t = arun_peek_parm(0);
    if (t == AvalComplex)
        return complexFunction();
    double x;
    if (!numeric(t) || !arun_get_real_parm(0, &x))
        return nullptr;
    return aval_create_raw_real(real(x));
}

// A real result of one real argument (the argument fetched as a real).
Value *real_function(double (*f)(double))
{
    double x;
    if (!arun_get_real_parm(0, &x))
        return nullptr;
    return aval_create_raw_real(f(x));
}

Value *integer_function(double (*f)(double))
{
    double x;
    if (!arun_get_real_parm(0, &x))
        return nullptr;
    return aval_create_raw_integer(saturate(f(x)));
}

Value *type_test(TYPE_DEFINITION *type)
{
    return arun_num_parm() > 0 && arun_peek_parm(0) == type && type ? AvalTrue : nullptr;
}

// Resistance of a reference impedance argument: |z|^2 / Re z; false for a
// non-positive real part or a non-numeric argument.
bool reference_resistance(int index, double *resistance)
{
    *resistance = 50;
    if (index >= arun_num_parm())
        return true;
    TYPE_DEFINITION *t = arun_peek_parm(index);
    double a, b = 0;
    if (t == AvalComplex) {
        Value *z;
        if (!arun_get_typed_parm(index, AvalComplex, &z))
            return false;
        aval_complex_value(z, &a, &b);
        aval_free_value(z);
    } else if (!numeric(t) || !arun_get_real_parm(index, &a))
        return false;
    if (!(a > 0))
        return false;
    *resistance = a + b * (b / a);
    return true;
}

// The magnitude of argument 0 plus the dB epsilon; false when it is not positive.
// Argument 0 as a number of the element-wise formulas; false (without a
// report) for a type they do not take, or after a failed fetch.
bool element_arg(ElementNumber *n)
{
    TYPE_DEFINITION *t = arun_peek_parm(0);
    if (t == AvalInteger) {
        n->rank = 1;
        return arun_get_int_parm(0, &n->integer);
    }
    if (t == AvalReal) {
        n->rank = 2;
        return arun_get_real_parm(0, &n->re);
    }
    if (t == AvalComplex) {
        n->rank = 3;
        Value *z = complex_arg_parts(&n->re, &n->im);
        aval_free_value(z);
        return z != nullptr;
    }
    return false;
}

Value *element_result(const ElementNumber &n)
{
    if (n.rank == 1)
        return aval_create_raw_integer(n.integer);
    if (n.rank == 2)
        return aval_create_raw_real(n.re);
    return aval_create_raw_complex(n.re, n.im);
}

// An element-wise formula applied to argument 0.
Value *by_formula(ElementKernel formula)
{
    ElementNumber in, out;
    if (!element_arg(&in) || !formula(in, out))
        return nullptr;
    return element_result(out);
}

bool db_magnitude(double *r)
{
    ElementNumber in;
    return element_arg(&in) && element_db_magnitude(in, r);
}

// Both arguments promoted to one numeric type: integer, real or complex.
TYPE_DEFINITION *common_numeric_type(TYPE_DEFINITION *a, TYPE_DEFINITION *b)
{
    auto rank = [](TYPE_DEFINITION *t) { return t == AvalInteger ? 1 : t == AvalReal ? 2 : t == AvalComplex ? 3 : 0; };
    int r = std::max(rank(a), rank(b));
    if (!rank(a) || !rank(b))
        return nullptr;
    return r == 1 ? AvalInteger : r == 2 ? AvalReal : AvalComplex;
}

Value *extreme(bool maximum)
{
    TYPE_DEFINITION *t = common_numeric_type(arun_peek_parm(0), arun_peek_parm(1));
    if (!t) {
        if (arun_num_parm() >= 2)
            arun_parm_error(304, 0, "wrong parameter type");
        return nullptr;
    }
    Value *a, *b;
    if (!arun_get_typed_parm(0, t, &a))
        return nullptr;
    if (!arun_get_typed_parm(1, t, &b)) {
        aval_free_value(a);
        return nullptr;
    }
    int order;
    Value *result = nullptr;
    if (!aval_compare_value(a, b, &order))
        arun_parm_error(304, 0, "wrong parameter type");
    else
        result = aval_dup_value((order > 0) == maximum ? a : b);
    aval_free_value(a);
    aval_free_value(b);
    return result;
}

Value *number_base(int bits, const char *digits)
{
    int32_t n;
    if (!arun_get_int_parm(0, &n))
        return nullptr;
    int32_t width = 32;
    bool padded = arun_num_parm() > 1;
    if (padded && !arun_get_int_parm(1, &width))
        return nullptr;
    if (width < 1)
        width = 32;
    // A padding width beyond any word's digits is refused rather than allocated.
    if (width > kLongestPadding)
        return nullptr;
    std::string text;
    if (bits == 1) {
        // Repeated signed division: a negative number gives the digits of its magnitude.
        int32_t m = n;
        if (m == 0)
            text = "0";
        while (m != 0 && (int)text.size() < width) {
            text.insert(text.begin(), digits[std::abs(m % 2)]);
            m /= 2;
        }
    } else {
        uint32_t u = (uint32_t)n;
        do {
            text.insert(text.begin(), digits[u & ((1u << bits) - 1)]);
            u >>= bits;
        } while (u);
    }
    if (padded && (int)text.size() < width)
        text.insert(0, (size_t)(width - (int)text.size()), '0');
    return afnlib_new_string(text);
}
} // namespace

Value *afnlib_sin() { return real_or_complex(gui_sin, afncx_sin); }
Value *afnlib_cos() { return real_or_complex(gui_cos, afncx_cos); }
Value *afnlib_tan() { return real_or_complex(gui_tan, afncx_tan); }
Value *afnlib_sinh() { return real_or_complex([](double x) { return std::sinh(x); }, afncx_sinh); }
Value *afnlib_cosh() { return real_or_complex([](double x) { return std::cosh(x); }, afncx_cosh); }
Value *afnlib_tanh() { return real_or_complex([](double x) { return std::tanh(x); }, afncx_tanh); }
Value *afnlib_atan() { return real_or_complex([](double x) { return std::atan(x); }, afncx_atan); }
Value *afnlib_asinh() { return real_or_complex([](double x) { return std::asinh(x); }, afncx_asinh); }
Value *afnlib_acosh() { return real_or_complex([](double x) { return std::acosh(x); }, afncx_acosh); }
Value *afnlib_atanh() { return real_or_complex([](double x) { return std::atanh(x); }, afncx_atanh); }

namespace {
// Arc sine or cosine: real inside [-1, 1], the complex function of (x, 0) outside.
Value *arc_function(double (*real)(double), Entry *complexFunction, bool sine)
{
    TYPE_DEFINITION *t = arun_peek_parm(0);
    if (t == AvalComplex)
        return complexFunction();
    double x;
    if (!numeric(t) || !arun_get_real_parm(0, &x))
        return nullptr;
    if (x >= -1 && x <= 1)
        return aval_create_raw_real(real(x));
    std::complex<double> w = sine ? std::asin(std::complex<double>(x, 0)) : std::acos(std::complex<double>(x, 0));
    return aval_create_raw_complex(w.real(), w.imag());
}

// A real result that may be undefined: `f` answers false for null.
template <typename F> Value *partial_real(F f, Entry *complexFunction)
{
    TYPE_DEFINITION *t = arun_peek_parm(0);
    if (t == AvalComplex)
        return complexFunction();
    double x, y;
    if (!numeric(t) || !arun_get_real_parm(0, &x) || !f(x, &y))
        return nullptr;
    return aval_create_raw_real(y);
}
} // namespace

Value *afnlib_asin() { return arc_function([](double x) { return std::asin(x); }, afncx_asin, true); }
Value *afnlib_acos() { return arc_function([](double x) { return std::acos(x); }, afncx_acos, false); }

namespace {
// 1/f(x), null where f(x) is 0.
Value *reciprocal(double (*f)(double), Entry *complexFunction)
{
    return partial_real(
        [f](double x, double *y) {
            double t = f(x);
            *y = 1 / t;
            return t != 0;
        },
        complexFunction);
}
} // namespace

Value *afnlib_cot() { return reciprocal(gui_tan, afncx_cot); }
Value *afnlib_coth() { return reciprocal([](double x) { return std::tanh(x); }, afncx_coth); }

Value *afnlib_acot()
{
    return partial_real(
        [](double x, double *y) {
            *y = std::atan2(1 / x, 1.0);
            return x != 0;
        },
        afncx_acot);
}

Value *afnlib_acoth()
{
    return partial_real(
        [](double x, double *y) {
            double m = std::fabs(x);
            *y = std::copysign(0.5 * std::log((m + 1) / (m - 1)), x);
            return m > 1;
        },
        afncx_acoth);
}

Value *afnlib_atan2()
{
    if (arun_peek_parm(0) == AvalComplex)
        return afncx_atan2();
    double y, x;
    if (!arun_get_real_parm(0, &y) || !arun_get_real_parm(1, &x))
        return nullptr;
    double a;
    if (x == 0)
        a = y > 0 ? kPi / 2 : -kPi / 2;
    else if (y == 0)
        a = x > 0 ? 0 : kPi;
    else
        a = std::atan2(y, x);
    return aval_create_raw_real(a);
}

Value *afnlib_exp()
{
    if (arun_peek_parm(0) == AvalComplex) {
        double a, b;
        Value *z = complex_arg_parts(&a, &b);
        if (!z)
            return nullptr;
        aval_free_value(z);
        double m = std::exp(a);
        return aval_create_raw_complex(m * std::cos(b), m * std::sin(b));
    }
    return real_function([](double x) { return std::exp(x); });
}

namespace {
// Natural (scale 1) or base-10 logarithm: a negative real gives a complex value
// with the angle pi, zero is an error.
Value *logarithm(bool decimal)
{
    constexpr double kHalfLog10e = 0.2171472409516259, kLog10e = 0.4342944819032518;
    if (arun_peek_parm(0) == AvalComplex) {
        double a, b;
        Value *z = complex_arg_parts(&a, &b);
        if (!z)
            return nullptr;
        aval_free_value(z);
        double angle = a == 0 && b == 0 ? 0 : std::atan2(b, a);
        if (decimal)
            return aval_create_raw_complex(kHalfLog10e * std::log(a * a + b * b), kLog10e * angle);
        return aval_create_raw_complex(std::log(aval_mag(a, b)), angle);
    }
    double x;
    if (!arun_get_real_parm(0, &x))
        return nullptr;
    if (x == 0) {
        arun_parm_error(319, 0, "log of zero");
        return nullptr;
    }
    if (x > 0)
        return aval_create_raw_real(decimal ? std::log10(x) : std::log(x));
    if (decimal)
        return aval_create_raw_complex(kHalfLog10e * std::log(x * x), kLog10e * kPi);
    return aval_create_raw_complex(std::log(-x), kPi);
}
} // namespace

Value *afnlib_ln() { return logarithm(false); }
Value *afnlib_log() { return logarithm(true); }

Value *afnlib_sqrt()
{
    TYPE_DEFINITION *t = arun_peek_parm(0);
    double a, b = 0;
    if (numeric(t)) {
        if (!arun_get_real_parm(0, &a))
            return nullptr;
        if (a >= 0)
            return aval_create_raw_real(std::sqrt(a));
    } else if (t == AvalComplex) {
        Value *z = complex_arg_parts(&a, &b);
        if (!z)
            return nullptr;
        aval_free_value(z);
    } else {
        arun_parm_error(308, 0, "numeric parameter expected");
        return nullptr;
    }
    if (a == 0 && b == 0)
        return aval_create_raw_real(0.0);
    double m = aval_mag(a, b), s = std::sqrt((std::fabs(a) + m) / 2);
    if (a >= 0)
        return aval_create_raw_complex(s, b / (2 * s));
    double u = b >= 0 ? s : -s;
    return aval_create_raw_complex(b / (2 * u), u);
}

Value *afnlib_pow()
{
    if (arun_peek_parm(0) == AvalComplex || arun_peek_parm(1) == AvalComplex) {
        Value *x, *y;
        if (!arun_get_typed_parm(0, AvalComplex, &x))
            return nullptr;
        if (!arun_get_typed_parm(1, AvalComplex, &y)) {
            aval_free_value(x);
            return nullptr;
        }
        double a, b, p, q;
        aval_complex_value(x, &a, &b);
        aval_complex_value(y, &p, &q);
        aval_free_value(x);
        aval_free_value(y);
        return aval_complex_power(a, b, p, q);
    }
    double base, exponent;
    if (!arun_get_real_parm(0, &base) || !arun_get_real_parm(1, &exponent))
        return nullptr;
    if (exponent == 0)
        return aval_create_raw_real(1.0);
    if (base == 0) {
        if (exponent > 0)
            return aval_create_raw_real(0.0);
        arun_parm_error(340, 1, "invalid exponent");
        return nullptr;
    }
    if (base < 0 && arun_peek_parm(1) == AvalReal) {
        double m = std::pow(-base, exponent), angle = kPi * exponent;
        return aval_create_raw_complex(m * std::cos(angle), m * std::sin(angle));
    }
    return aval_create_raw_real(std::pow(base, exponent));
}

Value *afnlib_abs() { return by_formula(element_mag); }

Value *afnlib_mag() { return afnlib_abs(); }

namespace {
// A value made from the parts of argument 0 fetched as a complex number.
Value *from_parts(Value *(*make)(double re, double im))
{
    double a, b;
    Value *z = complex_arg_parts(&a, &b);
    if (!z)
        return nullptr;
    aval_free_value(z);
    return make(a, b);
}
} // namespace

Value *afnlib_conj() { return from_parts([](double a, double b) { return aval_create_raw_complex(a, -b); }); }
Value *afnlib_real() { return from_parts([](double a, double) { return aval_create_raw_real(a); }); }
Value *afnlib_imag() { return from_parts([](double, double b) { return aval_create_raw_real(b); }); }

namespace {
// Phase of argument 0 with `halfTurn` the angle of a negative real (180 or pi).
Value *phase_of(double halfTurn, double scale)
{
    TYPE_DEFINITION *t = arun_peek_parm(0);
    if (t == AvalComplex) {
        Value *angle = afncx_atan2();
        double a;
        if (!angle || !aval_real_value(angle, &a)) {
            aval_free_value(angle);
            return nullptr;
        }
        aval_free_value(angle);
        return aval_create_raw_real(a * scale);
    }
    double x;
    if (!numeric(t) || !arun_get_real_parm(0, &x))
        return nullptr;
    return aval_create_raw_real(x >= 0 ? 0.0 : halfTurn);
}
} // namespace

Value *afnlib_phase() { return by_formula(element_phase_degrees); }
Value *afnlib_phaserad() { return phase_of(kPi, 1.0); }

Value *afnlib_polar()
{
    double m, a;
    if (!arun_get_real_parm(0, &m) || !arun_get_real_parm(1, &a))
        return nullptr;
    return aval_create_raw_complex(m * std::cos(a / kDegree), m * std::sin(a / kDegree));
}

Value *afnlib_cmplx()
{
    double re, im;
    if (!arun_get_real_parm(0, &re) || !arun_get_real_parm(1, &im))
        return nullptr;
    return aval_create_raw_complex(re, im);
}

Value *afnlib_deg() { return real_function([](double x) { return x * kDegree; }); }
Value *afnlib_rad() { return real_function([](double x) { return x / kDegree; }); }
Value *afnlib_erf() { return real_function([](double x) { return std::erf(x); }); }
Value *afnlib_float() { return real_function([](double x) { return x; }); }

Value *afnlib_erfc()
{
    return real_function([](double x) {
        if (x < 10)
            return std::erfc(x);
        if (x < 27)
            return std::exp(-x * x - 1 / (2 * x * x)) / std::sqrt(kPi) / x;
        return 0.0;
    });
}

Value *afnlib_sinc()
{
    return real_function([](double x) { return x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x); });
}

Value *afnlib_step()
{
    return real_function([](double x) { return x > 0 ? 1.0 : x == 0 ? 0.5 : 0.0; });
}

Value *afnlib_dB()
{
    double r, r1, r2;
    if (!db_magnitude(&r) || !reference_resistance(1, &r1) || !reference_resistance(2, &r2))
        return nullptr;
    return aval_create_raw_real(element_db(r, r1, r2));
}

Value *afnlib_dBm()
{
    double r, resistance;
    if (!db_magnitude(&r) || !reference_resistance(1, &resistance))
        return nullptr;
    return aval_create_raw_real(20 * std::log10(r) + 10 - 10 * std::log10(resistance / 50));
}

Value *afnlib_max2() { return extreme(true); }
Value *afnlib_min2() { return extreme(false); }

Value *afnlib_fix() { return integer_function([](double x) { return std::trunc(x); }); }
Value *afnlib_floor() { return integer_function([](double x) { return std::floor(x); }); }
Value *afnlib_ceil() { return integer_function([](double x) { return std::ceil(x); }); }
Value *afnlib_cint() { return integer_function([](double x) { return std::round(x); }); }
Value *afnlib_sgn() { return integer_function([](double x) { return x >= 0 ? 1.0 : -1.0; }); }

Value *afnlib_round()
{
    if (arun_num_parm() > 1) {
        int32_t n;
        if (!arun_get_int_parm(1, &n) || n != 0)
            return nullptr;
    }
    return integer_function([](double x) {
        double whole = std::trunc(x);
        return std::fabs(x - whole) >= 0.5 ? whole + (x < 0 ? -1 : 1) : whole;
    });
}

Value *afnlib_xor()
{
    int32_t a, b;
    if (!arun_get_int_parm(0, &a) || !arun_get_int_parm(1, &b))
        return nullptr;
    return aval_create_raw_integer(a ^ b);
}

Value *afnlib_chr()
{
    int32_t n;
    if (!arun_get_int_parm(0, &n))
        return nullptr;
    char text[2] = {(char)(n & 0xff), 0};
    return aval_create_string(text);
}

Value *afnlib_num()
{
    std::string s;
    if (!afnlib_string_arg(0, s))
        return nullptr;
    return aval_create_raw_integer(s.empty() ? 0 : (int32_t)(signed char)s[0]);
}

Value *afnlib_val()
{
    std::string s;
    if (!afnlib_string_arg(0, s))
        return nullptr;
    const char *start = s.c_str();
    char *end;
    double x = std::strtod(start, &end);
    while (end != start && (*end == ' ' || *end == '\t'))
        ++end;
    if (end == start || *end)
        return nullptr;
    return aval_create_raw_real(x);
}

Value *afnlib_convBin() { return number_base(1, "01"); }
Value *afnlib_convOct() { return number_base(3, "01234567"); }
Value *afnlib_convHex() { return number_base(4, "0123456789abcdef"); }

Value *afnlib_is_integer() { return type_test(AvalInteger); }
Value *afnlib_is_real() { return type_test(AvalReal); }
Value *afnlib_is_complex() { return type_test(AvalComplex); }
Value *afnlib_is_list() { return type_test(AvalList); }
Value *afnlib_is_string() { return type_test(AvalString); }
Value *afnlib_is_array() { return type_test(AvalArray); }
Value *afnlib_is_file() { return type_test(AvalFile); }
Value *afnlib_is_function() { return type_test(AprgFunction); }
Value *afnlib_is_voc() { return type_test(AvocVocabulary); }

Value *afnlib_is_word() { return type_test(AvocWord); }

Value *afnlib_is_type()
{
    std::string name;
    if (arun_num_parm() < 2 || !afnlib_string_arg(0, name))
        return nullptr;
    const char *actual = aval_type_name(arun_peek_parm(1));
    if (!actual)
        return nullptr;
    bool match = name == actual || (name == "real" && std::strcmp(actual, "double") == 0) ||
                 (name == "integer" && std::strcmp(actual, "int") == 0);
    return match ? AvalTrue : nullptr;
}

namespace {
// The element type of a result over several arguments: an array argument
// decides; otherwise the scalar types promoted together.
int promoted_test(Value **arguments, int count, TYPE_DEFINITION **type, bool integerToReal)
{
    TYPE_DEFINITION *result = AvalComplex;
    for (int i = 0; i < count; ++i) {
        TYPE_DEFINITION *t = aval_type(arguments[i]);
        if (t == AvalArray || (t && t == Avalzvvar)) {
            *type = t;
            return 1;
        }
        if (i == 0)
            result = t;
        result = common_numeric_type(t, result);
        if (!result)
            return 0;
    }
    *type = integerToReal && result == AvalInteger ? AvalReal : result;
    return 1;
}

int fixed_test(Value **arguments, int count, TYPE_DEFINITION **type, TYPE_DEFINITION *fixed)
{
    *type = fixed;
    for (int i = 0; i < count; ++i) {
        TYPE_DEFINITION *t = aval_type(arguments[i]);
        if (t == AvalArray || (t && t == Avalzvvar))
            *type = t;
    }
    return 1;
}
} // namespace

int afnlib_test_real_or_cplx(Value **arguments, int count, TYPE_DEFINITION **type)
{
    return promoted_test(arguments, count, type, true);
}
int afnlib_test_mirror(Value **arguments, int count, TYPE_DEFINITION **type)
{
    return promoted_test(arguments, count, type, false);
}
int afnlib_test_integer(Value **arguments, int count, TYPE_DEFINITION **type)
{
    return fixed_test(arguments, count, type, AvalInteger);
}
int afnlib_test_real(Value **arguments, int count, TYPE_DEFINITION **type)
{
    return fixed_test(arguments, count, type, AvalReal);
}
int afnlib_test_cplx(Value **arguments, int count, TYPE_DEFINITION **type)
{
    return fixed_test(arguments, count, type, AvalComplex);
}
