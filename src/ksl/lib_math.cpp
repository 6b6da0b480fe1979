// Mathematics, decibel conversions, rounding and integer conversions, number
// bases and type tests of the base vocabulary. Numeric words take integer, real
// and complex arguments; a complex first argument goes to the complex functions.
#include <algorithm>
#include <cmath>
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
// Degrees in one radian, 180/pi; dividing by it turns degrees into radians.
constexpr double kDegree = 57.29577951308232;
constexpr int32_t kLongestPadding = 4096;

// Complex is left out on purpose: callers that accept it test for it separately.
bool numeric(TYPE_DEFINITION *t) { return t == AvalInteger || t == AvalReal; }

// Reads argument 0 and answers the fetched value itself, which the caller must release. After
// null, *re and *im have not been set.
Value *complex_arg_parts(double *re, double *im)
{
    Value *z;
    if (!arun_get_typed_parm(0, AvalComplex, &z))
        return nullptr;
    aval_complex_value(z, re, im);
    return z;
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
    // Saturation replaces a plain cast because converting a double outside the int32 range is
    // undefined in C++.
    return aval_create_raw_integer(element_saturate(f(x)));
}

Value *type_test(TYPE_DEFINITION *type)
{
    // Answers true or null, never AvalFalse. The final `type` test keeps a null type descriptor
    // from matching a null peeked type.
    return arun_num_parm() > 0 && arun_peek_parm(0) == type && type ? AvalTrue : nullptr;
}

// Resistance of a reference impedance argument: |z|^2 / Re z; false for a
// non-positive real part or a non-numeric argument.
bool reference_resistance(int index, double *resistance)
{
    *resistance = 50;
    // An omitted impedance means 50, which was stored before any argument was looked at.
    if (index >= arun_num_parm())
        return true;
    TYPE_DEFINITION *t = arun_peek_parm(index);
    // `b` stays 0 for integer and real arguments, so |z|^2 / Re z reduces to the argument itself.
    double a, b = 0;
    if (t == AvalComplex) {
        Value *z;
        if (!arun_get_typed_parm(index, AvalComplex, &z))
            return false;
        aval_complex_value(z, &a, &b);
        aval_free_value(z);
    } else if (!numeric(t) || !arun_get_real_parm(index, &a))
        return false;
    return element_reference_resistance(a, b, resistance);
}

// Argument `index` as a number of the element-wise formulas; false (without
// a report) for a type they do not take, or after a failed fetch.
bool element_arg(ElementNumber *n, int index = 0)
{
    TYPE_DEFINITION *t = arun_peek_parm(index);
    if (t == AvalInteger) {
        // The rank tells the formulas which fields are filled: 1 means `integer`, 2 means `re`, 3
        // means `re` and `im`. The other fields are not set here, so a reader must test the rank
        // first.
        n->rank = 1;
        return arun_get_int_parm(index, &n->integer);
    }
    if (t == AvalReal) {
        n->rank = 2;
        return arun_get_real_parm(index, &n->re);
    }
    if (t == AvalComplex) {
        n->rank = 3;
        Value *z;
        if (!arun_get_typed_parm(index, AvalComplex, &z))
            return false;
        aval_complex_value(z, &n->re, &n->im);
        aval_free_value(z);
        return true;
    }
    return false;
}

// The result type follows the rank the formula wrote, not the argument's type, so a formula can
// answer another type than it was given.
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
    // A type that element_arg does not take and a refusal by the formula both answer null, with no
    // report made here.
    if (!element_arg(&in) || !formula(in, out))
        return nullptr;
    return element_result(out);
}

// Argument 0 as the words of a real or complex number fetch it: a Complex as
// it is, anything else as a Real (reported where it is none).
bool real_or_complex_arg(ElementNumber *n)
{
    if (arun_peek_parm(0) == AvalComplex) {
        n->rank = 3;
        Value *z = complex_arg_parts(&n->re, &n->im);
        aval_free_value(z);
        // The value is already released here; its pointer is merely compared with null to tell
        // whether the fetch worked.
        return z != nullptr;
    }
    n->rank = 2;
    return arun_get_real_parm(0, &n->re);
}

// The magnitude both decibel words start from; false if the argument's type is not taken or the
// kernel refuses it.
bool db_magnitude(double *r)
{
    ElementNumber in;
    return element_arg(&in) && element_db_magnitude(in, r);
}

// Both arguments promoted to one numeric type: integer, real or complex.
TYPE_DEFINITION *common_numeric_type(TYPE_DEFINITION *a, TYPE_DEFINITION *b)
{
    auto rank = [](TYPE_DEFINITION *t) { return t == AvalInteger ? 1 : t == AvalReal ? 2 : t == AvalComplex ? 3 : 0; };
    // The wider rank wins: integer with complex gives max(1, 3) = 3, hence complex. A type outside
    // the three has rank 0 and makes the answer null, whatever the other one is.
    int r = std::max(rank(a), rank(b));
    if (!rank(a) || !rank(b))
        return nullptr;
    return r == 1 ? AvalInteger : r == 2 ? AvalReal : AvalComplex;
}

Value *extreme(bool maximum)
{
    // The common type serves only as a check that both arguments are numbers; the result's type
    // comes from the formula's output.
    TYPE_DEFINITION *t = common_numeric_type(arun_peek_parm(0), arun_peek_parm(1));
    if (!t) {
        // With fewer than two arguments the word answers null silently; the error is kept for
        // arguments of a wrong type.
        if (arun_num_parm() >= 2)
            arun_parm_error(304, 0, "wrong parameter type");
        return nullptr;
    }
    // Both numbers, each taken to the wider type by the formula itself.
    ElementNumber a, b, out;
    if (!element_arg(&a, 0) || !element_arg(&b, 1))
        return nullptr;
    // The direction is a template parameter, so the runtime flag has to choose between two
    // instantiations.
    if (!(maximum ? element_extreme<true>(a, b, out) : element_extreme<false>(a, b, out)))
        return nullptr;
    return element_result(out);
}

// `bits` is the number of bits one digit stands for, and `digits` must hold 2^bits characters.
// Base 2 takes a path of its own with different rules for negative numbers and for the width.
Value *number_base(int bits, const char *digits)
{
    int32_t n;
    if (!arun_get_int_parm(0, &n))
        return nullptr;
    int32_t width = 32;
    bool padded = arun_num_parm() > 1;
    if (padded && !arun_get_int_parm(1, &width))
        return nullptr;
    // A width of 0 or less is read as 32; since `padded` stays true, the text is then filled up to
    // 32 digits.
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
        // The width also caps the digits here, keeping the lowest: 10 with width 3 gives "010".
        // std::abs is needed because the remainder of a negative number is negative: -5 yields
        // remainders -1, 0, -1 and so "101".
        while (m != 0 && (int)text.size() < width) {
            text.insert(text.begin(), digits[std::abs(m % 2)]);
            m /= 2;
        }
    } else {
        // The other bases work on the unsigned bit pattern, so -1 in hexadecimal is "ffffffff". An
        // unsigned shift brings in zeros, which is what ends the loop for negative numbers.
        uint32_t u = (uint32_t)n;
        // The body runs at least once, so 0 gives "0" and not an empty text.
        do {
            text.insert(text.begin(), digits[u & ((1u << bits) - 1)]);
            u >>= bits;
        } while (u);
    }
    // Padding only lengthens: 255 in hexadecimal with width 4 becomes "00ff", and with width 1 it
    // remains "ff".
    if (padded && (int)text.size() < width)
        text.insert(0, (size_t)(width - (int)text.size()), '0');
    return afnlib_new_string(text);
}
} // namespace

// These words differ only in their kernel. Fetching, the choice by rank and the result type lie in
// by_formula, so a new function of one number needs just a kernel and a line like these.
Value *afnlib_sin() { return by_formula(element_sin); }
Value *afnlib_cos() { return by_formula(element_cos); }
Value *afnlib_tan() { return by_formula(element_tan); }
Value *afnlib_sinh() { return by_formula(element_sinh); }
Value *afnlib_cosh() { return by_formula(element_cosh); }
Value *afnlib_tanh() { return by_formula(element_tanh); }
Value *afnlib_atan() { return by_formula(element_atan); }
Value *afnlib_asinh() { return by_formula(element_asinh); }
Value *afnlib_acosh() { return by_formula(element_acosh); }
Value *afnlib_atanh() { return by_formula(element_atanh); }
Value *afnlib_asin() { return by_formula(element_asin); }
Value *afnlib_acos() { return by_formula(element_acos); }
Value *afnlib_cot() { return by_formula(element_cot); }
Value *afnlib_coth() { return by_formula(element_coth); }
Value *afnlib_acot() { return by_formula(element_acot); }
Value *afnlib_acoth() { return by_formula(element_acoth); }

Value *afnlib_atan2()
{
    // Only the first argument's type is looked at; a complex second argument behind a real first
    // one goes to the real fetch below.
    if (arun_peek_parm(0) == AvalComplex)
        return afncx_atan2();
    // The ordinate comes first, as in the C function.
    double y, x;
    if (!arun_get_real_parm(0, &y) || !arun_get_real_parm(1, &x))
        return nullptr;
    return aval_create_raw_real(element_atan2_of(y, x));
}

Value *afnlib_exp()
{
    ElementNumber in, out;
    if (!real_or_complex_arg(&in) || !element_exp(in, out))
        return nullptr;
    return element_result(out);
}

namespace {
// Natural or base-10 logarithm; zero is an error.
Value *logarithm(ElementKernel formula)
{
    ElementNumber in, out;
    if (!real_or_complex_arg(&in))
        return nullptr;
    // The fetch was tested separately above, so this report is made for a refusal by the formula
    // and not repeated for an argument that could not be read.
    if (!formula(in, out)) {
        arun_parm_error(319, 0, "log of zero");
        return nullptr;
    }
    return element_result(out);
}
} // namespace

Value *afnlib_ln() { return logarithm(element_ln); }
Value *afnlib_log() { return logarithm(element_log10); }

Value *afnlib_sqrt()
{
    TYPE_DEFINITION *t = arun_peek_parm(0);
    // Checked ahead of the fetch so that a wrong type is reported under this word's own number and
    // text.
    if (!numeric(t) && t != AvalComplex) {
        arun_parm_error(308, 0, "numeric parameter expected");
        return nullptr;
    }
    ElementNumber in, out;
    if (!real_or_complex_arg(&in) || !element_sqrt(in, out))
        return nullptr;
    return element_result(out);
}

Value *afnlib_pow()
{
    // One complex operand is enough to have both fetched as complex.
    if (arun_peek_parm(0) == AvalComplex || arun_peek_parm(1) == AvalComplex) {
        Value *x, *y;
        if (!arun_get_typed_parm(0, AvalComplex, &x))
            return nullptr;
        if (!arun_get_typed_parm(1, AvalComplex, &y)) {
            // The first operand is already held at this point and must be released when the second
            // cannot be fetched.
            aval_free_value(x);
            return nullptr;
        }
        double a, b, p, q;
        aval_complex_value(x, &a, &b);
        aval_complex_value(y, &p, &q);
        aval_free_value(x);
        aval_free_value(y);
        ElementNumber out;
        element_complex_power(a, b, p, q, out);
        return element_result(out);
    }
    double base, exponent;
    if (!arun_get_real_parm(0, &base) || !arun_get_real_parm(1, &exponent))
        return nullptr;
    ElementNumber out;
    // Both numbers have become doubles, so the kernel can no longer tell 2 from 2.0. The peeked
    // type passes on whether the exponent was given as a real.
    if (!element_real_power(base, exponent, arun_peek_parm(1) == AvalReal, out)) {
        arun_parm_error(340, 1, "invalid exponent");
        return nullptr;
    }
    return element_result(out);
}

Value *afnlib_abs() { return by_formula(element_mag); }

Value *afnlib_mag() { return afnlib_abs(); }

namespace {
// A part of argument 0 fetched as a complex number.
Value *from_parts(ElementKernel formula)
{
    ElementNumber in, out;
    in.rank = 3;
    Value *z = complex_arg_parts(&in.re, &in.im);
    if (!z)
        return nullptr;
    aval_free_value(z);
    if (!formula(in, out))
        return nullptr;
    return element_result(out);
}
} // namespace

Value *afnlib_conj() { return from_parts(element_conjugate); }
Value *afnlib_real() { return from_parts(element_real_part); }
Value *afnlib_imag() { return from_parts(element_imaginary_part); }

Value *afnlib_phase() { return by_formula(element_phase_degrees); }
Value *afnlib_phaserad() { return by_formula(element_phase_radians); }

// Magnitude and angle in degrees become a complex number: (2, 90) gives a real part of about 0 and
// an imaginary part of 2.
Value *afnlib_polar()
{
    double m, a;
    if (!arun_get_real_parm(0, &m) || !arun_get_real_parm(1, &a))
        return nullptr;
    return aval_create_raw_complex(m * std::cos(a / kDegree), m * std::sin(a / kDegree));
}

Value *afnlib_cmplx()
{
    ElementNumber re, im, out;
    // The ranks are set by hand because the arguments are fetched straight into the `re` fields.
    // The imaginary part therefore travels in im.re, not in im.im.
    re.rank = im.rank = 2;
    if (!arun_get_real_parm(0, &re.re) || !arun_get_real_parm(1, &im.re) || !element_cmplx(re, im, out))
        return nullptr;
    return element_result(out);
}

Value *afnlib_deg() { return real_function(element_real::degrees); }
Value *afnlib_rad() { return real_function(element_real::radians); }
Value *afnlib_erf() { return real_function(element_real::erf); }
// The conversion has already happened when the argument is fetched as a real; the function applied
// to it is named `same`.
Value *afnlib_float() { return real_function(element_real::same); }
Value *afnlib_erfc() { return real_function(element_real::erfc); }
Value *afnlib_sinc() { return real_function(element_real::sinc); }
Value *afnlib_step() { return real_function(element_real::step); }

Value *afnlib_dB()
{
    double r, r1, r2;
    // Arguments 1 and 2 are separate reference impedances, and each falls back to 50 when omitted.
    if (!db_magnitude(&r) || !reference_resistance(1, &r1) || !reference_resistance(2, &r2))
        return nullptr;
    return aval_create_raw_real(element_db(r, r1, r2));
}

Value *afnlib_dBm()
{
    double r, resistance;
    if (!db_magnitude(&r) || !reference_resistance(1, &resistance))
        return nullptr;
    return aval_create_raw_real(element_dbm(r, resistance));
}

Value *afnlib_max2() { return extreme(true); }
Value *afnlib_min2() { return extreme(false); }

// The argument is fetched as a real and the result saturated to an integer, so these words answer
// integers even for real input.
Value *afnlib_fix() { return integer_function(element_real::trunc); }
Value *afnlib_floor() { return integer_function(element_real::floor); }
Value *afnlib_ceil() { return integer_function(element_real::ceil); }
Value *afnlib_cint() { return integer_function(element_real::nearest); }
Value *afnlib_sgn() { return integer_function(element_real::sign); }

Value *afnlib_round()
{
    if (arun_num_parm() > 1) {
        int32_t n;
        // A second argument is accepted only if it is 0; any other number of places answers null.
        if (!arun_get_int_parm(1, &n) || n != 0)
            return nullptr;
    }
    return integer_function(element_real::rounded);
}

Value *afnlib_xor()
{
    int32_t a, b;
    if (!arun_get_int_parm(0, &a) || !arun_get_int_parm(1, &b))
        return nullptr;
    // Works bit by bit, not as a logical test: 6 and 3 give 5.
    return aval_create_raw_integer(a ^ b);
}

Value *afnlib_chr()
{
    int32_t n;
    if (!arun_get_int_parm(0, &n))
        return nullptr;
    // Only the low byte counts, so 321 gives "A" (321 - 256 = 65). A low byte of 0 is the
    // terminator itself and leaves the text empty.
    char text[2] = {(char)(n & 0xff), 0};
    return aval_create_string(text);
}

Value *afnlib_num()
{
    std::string s;
    if (!afnlib_string_arg(0, s))
        return nullptr;
    // Bytes above 127 come out negative: 0xE9 gives -23. afnlib_chr masks with 0xff and so turns
    // -23 back into the same byte. An empty string gives 0.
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
    // Trailing blanks and tabs are allowed, any other remainder is not: "12 " gives 12, "12x"
    // gives null. When strtod converted nothing, `end` must stay at `start` for the test below to
    // notice it.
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
    // A script may write "real" or "integer" where the type table has "double" or "int"; any other
    // name must match exactly.
    bool match = name == actual || (name == "real" && std::strcmp(actual, "double") == 0) ||
                 (name == "integer" && std::strcmp(actual, "int") == 0);
    return match ? AvalTrue : nullptr;
}

namespace {
// The element type of a result over several arguments: an array argument
// decides; otherwise the scalar types promoted together.
int promoted_test(Value **arguments, int count, TYPE_DEFINITION **type, bool integerToReal)
{
    // This initial type is the answer only when there are no arguments; otherwise the first one
    // replaces it.
    TYPE_DEFINITION *result = AvalComplex;
    for (int i = 0; i < count; ++i) {
        TYPE_DEFINITION *t = aval_type(arguments[i]);
        // An array ends the scan at once, so arguments after it are not checked, whereas a
        // non-numeric one before it has already answered 0. The `t &&` part keeps a null type from
        // matching while Avalzvvar is null.
        if (t == AvalArray || (t && t == Avalzvvar)) {
            *type = t;
            return 1;
        }
        if (i == 0)
            result = t;
        // For the first argument this compares the type with itself, which is how a lone string is
        // refused.
        result = common_numeric_type(t, result);
        if (!result)
            return 0;
    }
    *type = integerToReal && result == AvalInteger ? AvalReal : result;
    return 1;
}

// Accepts everything and always answers 1. The scalar type is fixed beforehand; an array argument
// overrides it, the last one winning if their types differ.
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
    // The flag is the sole difference from afnlib_test_mirror: two integers give real here and
    // integer there.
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
