// Arithmetic, comparison and truth of typed values, with the promotion order
// integer < real < complex < rational function < character.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "sym/sym_internal.h"
#include "utils/utils.h"

namespace {

// The cast is unchecked, so callers must have established with sym_is_rat that the pointer really
// is a Rat.
Rat *rat_of(const ip_pvalue *value) { return static_cast<Rat *>(value->value.p); }

constexpr auto set_integer = sym_set_integer;
constexpr auto set_real = sym_set_real;
constexpr auto set_complex = sym_set_complex;
constexpr auto set_pointer = sym_set_pointer;

// Integer arithmetic wraps on overflow like the machine does, without the
// undefined behaviour of signed overflow.
int wrap_add(int a, int b) { return int(uint32_t(a) + uint32_t(b)); }
int wrap_sub(int a, int b) { return int(uint32_t(a) - uint32_t(b)); }
// Signed and unsigned factors share the same low 32 bits, so negative operands come out right: -3
// * 5 is computed as 4294967293 * 5, which wraps to 4294967281 and converts back to -15.
int wrap_mul(int a, int b) { return int(uint32_t(a) * uint32_t(b)); }

// Stops on scalars that carry no usable value: undefined, default argument, or a type code outside
// the known range. Arrays pass, because the callers have already dealt with ndims > 0. Functions
// in this file end some paths in _SYM_internal_error without a return value, so they rely on that
// call not coming back.
void check_operand(const ip_pvalue *value)
{
    if (value->ndims <= 0 && (value->type == SYM_UNDEFINED || value->type == SYM_DEFAULT_ARGUMENT ||
                              value->type > SYM_DEFAULT_ARGUMENT || value->type < 0))
        _SYM_internal_error("symarith", __LINE__);
}

// Valid for integer and real scalars only: any other type falls through to value.r, so callers
// must have narrowed the type first.
double as_real(const ip_pvalue *v) { return v->type == SYM_INTEGER ? double(v->value.i) : v->value.r; }

// Complex of an integer, real or complex scalar.
void as_complex(const ip_pvalue *v, double out[2])
{
    if (v->type == SYM_COMPLEX) {
        out[0] = v->value.c[0];
        out[1] = v->value.c[1];
    } else {
        out[0] = as_real(v);
        out[1] = 0.0;
    }
}

// The common start of the binary operations: a clean result and scalar operands.
int begin_operation(ip_pvalue *result, const ip_pvalue *left, const ip_pvalue *right)
{
    gsym_status = 0;
    // Clearing comes before the operand checks, so an operation that is refused still leaves a
    // cleared result rather than a stale one.
    sym_clear_result(result);
    if (left->ndims > 0 || right->ndims > 0)
        return gsym_status = SYM_ARRAY_IN_ARITHMETIC;
    check_operand(left);
    check_operand(right);
    return 0;
}

// Raises the operand of lower type to the type of the higher one, in place, so the caller's
// operand itself changes. For 2 + 3.5 the integer becomes the real 2.0 and both sides can then
// share one case of the caller's switch. Returns 0 or the status also stored in gsym_status.
int promote(ip_pvalue *a, ip_pvalue *b)
{
    gsym_status = 0;
    // Equal types return before the switch, so two characters or two non-Rat pointers pass without
    // error. What happens to them is left to the caller: sums refuse them, while comparisons
    // accept them.
    if (a->type == b->type)
        return 0;
    // This relies on the numeric order of the type codes matching the promotion order; renumbering
    // them would change which side is converted.
    ip_pvalue *low = a->type < b->type ? a : b;
    ip_pvalue *high = low == a ? b : a;
    switch (high->type) {
    case SYM_REAL:
        // With real as the higher type, the lower one is taken to be an integer, so callers must
        // filter out undefined operands beforehand.
        set_real(low, double(low->value.i));
        return 0;
    case SYM_COMPLEX: {
        double c[2];
        as_complex(low, c);
        set_complex(low, c[0], c[1]);
        return 0;
    }
    case SYM_POINTER: {
        // A number can be raised to a Rat but not to an arbitrary pointer, so mixing a number with
        // a non-Rat pointer is an error, in comparisons too.
        if (!sym_is_rat(high))
            return gsym_status = SYM_POINTER_IN_ARITHMETIC;
        double c[2];
        as_complex(low, c);
        Rat *rat = nullptr;
        if (!CpxToRat(&rat, c))
            return gsym_status = SYM_OUT_OF_MEMORY;
        set_pointer(low, rat);
        return 0;
    }
    case SYM_CHARACTER:
        return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
    default:
        _SYM_internal_error("symarith", __LINE__);
    }
}

using RatOperation = int (*)(Rat *, Rat *);

// Shared by addition and subtraction once the operands are promoted.
int combine_same_type(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right, bool subtract)
{
    switch (left->type) {
    case SYM_INTEGER:
        set_integer(result, subtract ? wrap_sub(left->value.i, right->value.i)
                                     : wrap_add(left->value.i, right->value.i));
        return 0;
    case SYM_REAL:
        set_real(result, subtract ? left->value.r - right->value.r : left->value.r + right->value.r);
        return 0;
    case SYM_COMPLEX: {
        double sign = subtract ? -1.0 : 1.0;
        set_complex(result, left->value.c[0] + sign * right->value.c[0],
                    left->value.c[1] + sign * right->value.c[1]);
        return 0;
    }
    case SYM_POINTER:
        if (!sym_is_rat(left) || !sym_is_rat(right))
            return gsym_status = SYM_POINTER_IN_ARITHMETIC;
        // A difference of Rats is formed as left + (-right). Both steps work on the operands
        // themselves: right stays negated and left's Rat holds the sum, which is why left's
        // pointer becomes the result. Callers must not count on either operand keeping its old
        // value.
        if (subtract)
            NegateRat(rat_of(right));
        if (!AddRat(rat_of(left), rat_of(right)))
            return gsym_status = SYM_POINTER_IN_ARITHMETIC;
        set_pointer(result, left->value.p);
        return 0;
    case SYM_CHARACTER:
        return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
    default:
        _SYM_internal_error("symarith", __LINE__);
    }
}

// Adding two strings is the one array case that is accepted, and it concatenates them. It has to
// be recognised before the scalar checks; subtracting strings is refused like other arrays. Mixed
// scalars are promoted first, which may rewrite one operand.
int add_or_subtract(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right, bool subtract)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (left->ndims > 0 || right->ndims > 0) {
        if (!subtract && sym_is_string(left) && sym_is_string(right))
            return add_strings(result, left, right);
        return gsym_status = SYM_ARRAY_IN_ARITHMETIC;
    }
    check_operand(left);
    check_operand(right);
    if (promote(left, right))
        return gsym_status;
    return combine_same_type(result, left, right, subtract);
}

// Multiplies a Rat by the complex constant k in place and hands its pointer to the result. The
// caller must have checked that the value is a Rat; division also comes through here, passing the
// reciprocal of the divisor as k.
int scale_rat_result(ip_pvalue *result, ip_pvalue *rat_value, const double k[2])
{
    ScaleRat(rat_of(rat_value), k);
    set_pointer(result, rat_value->value.p);
    return 0;
}

}  // namespace

// Raises x to an integer power by repeated squaring, taking one step per bit of |n|. For n = 5
// (binary 101) it multiplies x and then x^4 into the result. An exponent of 0 skips the loop and
// gives 1.0, even for x = 0, so callers that treat 0^0 as an error must test for it first.
double ipow(double x, int n)
{
    // Negating in unsigned arithmetic keeps the most negative int valid, where -n would overflow.
    // The sign is applied at the end by a reciprocal: ipow(2, -3) builds 8 and returns 0.125.
    unsigned bits = n < 0 ? 0u - unsigned(n) : unsigned(n);
    double result = 1.0;
    while (bits) {
        if (bits & 1u)
            result *= x;
        x *= x;
        bits >>= 1;
    }
    return n < 0 ? 1.0 / result : result;
}

int add_constants(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right)
{
    return add_or_subtract(result, left, right, false);
}

int subtract_constants(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right)
{
    return add_or_subtract(result, left, right, true);
}

// Concatenates two one-dimensional character arrays into a newly allocated block. Each copy stops
// at the terminator or at the array's declared size, so an unterminated array is not overrun. "ab"
// and "cd" with 3 elements each reserve 7 bytes, but the result gets dimension 5: four characters
// and one terminator.
int add_strings(ip_pvalue *result, const ip_pvalue *left, const ip_pvalue *right)
{
    gsym_status = 0;
    if (left->ndims != 1 || right->ndims != 1)
        return gsym_status = SYM_ARRAY_IN_ARITHMETIC;
    int left_size = left->dims[0], right_size = right->dims[0];
    auto *block = static_cast<char *>(MMalloc(left_size + right_size + 1));
    if (!block)
        return gsym_status = SYM_OUT_OF_MEMORY;
    const char *a = static_cast<const char *>(left->value.array);
    const char *b = static_cast<const char *>(right->value.array);
    int length = 0;
    for (int i = 0; i < left_size && a[i]; ++i)
        block[length++] = a[i];
    for (int i = 0; i < right_size && b[i]; ++i)
        block[length++] = b[i];
    block[length] = '\0';
    int size = length + 1;
    // The result is cleared only once the characters have been copied out of the operands.
    sym_clear_result(result);
    result->type = SYM_CHARACTER;
    if (sym_set_dimensions(result, 1, &size)) {
        // The block is not attached to the result yet, so it has to be freed here or it would be
        // lost.
        MMfree(block);
        return gsym_status;
    }
    result->value.array = block;
    return 0;
}

int sym_multiply_constants(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right)
{
    if (begin_operation(result, left, right))
        return gsym_status;
    // Multiplication is commutative, so the operands are merely sorted by type and the lower one
    // is read in the wider form. Unlike addition, nothing is promoted in place. On equal types
    // left counts as high, which decides whose Rat receives the product.
    ip_pvalue *high = left->type >= right->type ? left : right;
    ip_pvalue *low = high == left ? right : left;
    switch (high->type) {
    case SYM_INTEGER:
        set_integer(result, wrap_mul(high->value.i, low->value.i));
        return 0;
    case SYM_REAL:
        set_real(result, high->value.r * as_real(low));
        return 0;
    case SYM_COMPLEX: {
        double a[2], b[2];
        as_complex(high, a);
        as_complex(low, b);
        set_complex(result, a[0] * b[0] - a[1] * b[1], a[0] * b[1] + a[1] * b[0]);
        return 0;
    }
    case SYM_POINTER: {
        if (!sym_is_rat(high))
            return gsym_status = SYM_POINTER_IN_ARITHMETIC;
        if (low->type == SYM_POINTER) {
            if (!sym_is_rat(low))
                return gsym_status = SYM_POINTER_IN_ARITHMETIC;
            // The product is built in high's Rat, whose pointer then becomes the result, so that
            // operand no longer holds its old value.
            if (!MpyRat(rat_of(high), rat_of(low)))
                return gsym_status = SYM_OUT_OF_MEMORY;
            set_pointer(result, high->value.p);
            return 0;
        }
        double k[2];
        as_complex(low, k);
        // A zero factor gives the real 0.0 instead of a Rat, so callers cannot assume that a Rat
        // operand always produces a Rat result.
        if (k[0] == 0.0 && k[1] == 0.0) {
            set_real(result, 0.0);
            return 0;
        }
        return scale_rat_result(result, high, k);
    }
    case SYM_CHARACTER:
        return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
    default:
        _SYM_internal_error("symarith", __LINE__);
    }
}

// The divisor's type selects the method. Integers divide as reals, so 7 / 2 gives 3.5 and 6 / 3
// gives the real 2.0, not an integer. Rat operands are modified in place.
int sym_divide_constants(ip_pvalue *result, ip_pvalue *left, ip_pvalue *right)
{
    if (begin_operation(result, left, right))
        return gsym_status;
    if (left->type == SYM_CHARACTER)
        return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
    // Checking left here is what lets the later branches treat a pointer on the left as a Rat
    // without testing again.
    if (left->type == SYM_POINTER && !sym_is_rat(left))
        return gsym_status = SYM_POINTER_IN_ARITHMETIC;
    switch (right->type) {
    case SYM_INTEGER:
    case SYM_REAL: {
        double x = as_real(right);
        if (x == 0.0)
            return gsym_status = SYM_DIVIDE_BY_ZERO;
        switch (left->type) {
        case SYM_INTEGER:
        case SYM_REAL:
            set_real(result, as_real(left) / x);
            return 0;
        case SYM_COMPLEX:
            set_complex(result, left->value.c[0] / x, left->value.c[1] / x);
            return 0;
        default: {
            // Left can only be a Rat here, so dividing by x becomes scaling by the complex
            // constant 1/x.
            double k[2] = {1.0 / x, 0.0};
            return scale_rat_result(result, left, k);
        }
        }
    }
    case SYM_COMPLEX: {
        double c = right->value.c[0], d = right->value.c[1];
        double q = c * c + d * d;
        if (q == 0.0)
            return gsym_status = SYM_DIVIDE_BY_ZERO;
        if (left->type == SYM_POINTER) {
            double k[2];
            // Computes k = 1 / (c + di) by Smith's method, dividing by whichever of c and d has
            // the larger magnitude so the ratio r stays within 1 in size. The paired comparisons
            // choose that without calling fabs. For 3 + 4i the else branch runs: r = 0.75, m =
            // -0.16, so k = 0.12 - 0.16i.
            if ((c >= d && c > -d) || (c < d && c <= -d)) {
                double r = d / c, s = 1.0 / (c + d * r);
                k[0] = s;
                k[1] = -r * s;
            } else {
                double r = c / d, m = -1.0 / (d + c * r);
                k[0] = -r * m;
                k[1] = m;
            }
            return scale_rat_result(result, left, k);
        }
        // Uses left / right = left * conj(right) / |right|^2, with a copy so the caller's divisor
        // keeps its sign. For (1 + 2i) / (3 + 4i) the product is 11 + 2i and q is 25, giving 0.44
        // + 0.08i. The conjugate is complex, so the product is complex even when left is an
        // integer or real.
        ip_pvalue conjugate = *right;
        conjugate.value.c[1] = -d;
        if (sym_multiply_constants(result, left, &conjugate))
            return gsym_status;
        result->value.c[0] /= q;
        result->value.c[1] /= q;
        return 0;
    }
    case SYM_POINTER: {
        if (!sym_is_rat(right))
            return gsym_status = SYM_POINTER_IN_ARITHMETIC;
        // Division by a Rat inverts it in place and then multiplies, so right does not survive
        // unchanged. If left is a plain number, right's own Rat becomes the result, unless left is
        // zero and the product collapses to 0.0.
        InvertRat(rat_of(right));
        return sym_multiply_constants(result, left, right);
    }
    case SYM_CHARACTER:
        return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
    default:
        _SYM_internal_error("symarith", __LINE__);
    }
}

// The exponent's type is examined first, then the base's. Numeric bases give real or complex
// results, never integers: 2^3 is the real 8.0. A zero base needs an exponent with positive real
// part, so 0^0 is an error.
int power_constants(ip_pvalue *result, ip_pvalue *base, ip_pvalue *exponent)
{
    // Stricter than the test in begin_operation, which lets a negative ndims through as a scalar;
    // here anything but exactly 0 is refused.
    if (base->ndims != 0 || exponent->ndims != 0) {
        sym_clear_result(result);
        return gsym_status = SYM_ARRAY_IN_ARITHMETIC;
    }
    if (begin_operation(result, base, exponent))
        return gsym_status;
    // Raises x + iy to a real power in polar form. Since q is |z|^2, q^(e/2) is |z|^e, and the
    // angle is multiplied by e. A zero base is handled first because it has no usable angle.
    auto complex_power = [&](double x, double y, double e) {
        double q = x * x + y * y;
        if (q == 0.0) {
            if (e > 0) {
                set_complex(result, 0.0, 0.0);
                return 0;
            }
            return gsym_status = SYM_ZERO_TO_NONPOSITIVE_POWER;
        }
        double theta = (x == 0.0 && y == 0.0) ? 0.0 : std::atan2(y, x);
        double magnitude = std::pow(q, e / 2.0);
        set_complex(result, magnitude * std::cos(e * theta), magnitude * std::sin(e * theta));
        return 0;
    };
    switch (exponent->type) {
    case SYM_INTEGER: {
        int n = exponent->value.i;
        switch (base->type) {
        case SYM_INTEGER:
        case SYM_REAL: {
            double b = as_real(base);
            if (b == 0.0) {
                if (n > 0) {
                    set_real(result, 0.0);
                    return 0;
                }
                return gsym_status = SYM_ZERO_TO_NONPOSITIVE_POWER;
            }
            set_real(result, ipow(b, n));
            return 0;
        }
        case SYM_COMPLEX: {
            double x = base->value.c[0], y = base->value.c[1];
            double q = x * x + y * y;
            if (q == 0.0) {
                if (n > 0) {
                    set_complex(result, 0.0, 0.0);
                    return 0;
                }
                return gsym_status = SYM_ZERO_TO_NONPOSITIVE_POWER;
            }
            double theta = std::atan2(y, x);
            // |z|^n = q^(n/2): the square root only for odd n keeps even powers exact.
            double magnitude = (n % 2) ? std::sqrt(ipow(q, n)) : ipow(q, n / 2);
            // The odd test also holds for negative n, since -1 % 2 is -1: for z = 3 + 4i and n =
            // -1, q is 25 and the magnitude is sqrt(1/25) = 0.2. The angle is then multiplied by
            // n, following De Moivre's formula.
            set_complex(result, magnitude * std::cos(n * theta), magnitude * std::sin(n * theta));
            return 0;
        }
        case SYM_POINTER:
            if (!sym_is_rat(base))
                return gsym_status = SYM_POINTER_IN_ARITHMETIC;
            // The power is formed in the base's own Rat, which then serves as the result.
            if (!PowerRat(rat_of(base), n))
                return gsym_status = SYM_OUT_OF_MEMORY;
            set_pointer(result, base->value.p);
            return 0;
        default:
            return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
        }
    }
    case SYM_REAL: {
        double e = exponent->value.r;
        switch (base->type) {
        case SYM_INTEGER:
        case SYM_REAL: {
            double b = as_real(base);
            if (b > 0.0) {
                set_real(result, std::pow(b, e));
                return 0;
            }
            if (b == 0.0) {
                if (e > 0) {
                    set_real(result, 0.0);
                    return 0;
                }
                return gsym_status = SYM_ZERO_TO_NONPOSITIVE_POWER;
            }
            // A negative base with a real exponent is treated as complex with angle pi: (-4)^0.5
            // has q = 16, magnitude 16^0.25 = 2 and angle pi/2, so the result is about 2i. The
            // result is complex even when the exponent is whole, such as 2.0.
            return complex_power(b, 0.0, e);
        }
        case SYM_COMPLEX:
            return complex_power(base->value.c[0], base->value.c[1], e);
        case SYM_POINTER:
            // A Rat takes a real exponent only if it is a whole number that fits an int: 3.0 is
            // accepted and 2.5 refused. NaN fails the trunc comparison and infinity the range
            // test, so the cast below receives a representable value.
            if (!sym_is_rat(base) || e != std::trunc(e) || std::fabs(e) > 2147483647.0)
                return gsym_status = SYM_POINTER_IN_ARITHMETIC;
            if (!PowerRat(rat_of(base), int(e)))
                return gsym_status = SYM_OUT_OF_MEMORY;
            set_pointer(result, base->value.p);
            return 0;
        default:
            return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
        }
    }
    case SYM_COMPLEX: {
        if (base->type == SYM_POINTER)
            return gsym_status = SYM_POINTER_IN_ARITHMETIC;
        if (base->type == SYM_CHARACTER)
            return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
        double z[2];
        as_complex(base, z);
        double u = exponent->value.c[0], v = exponent->value.c[1];
        double q = z[0] * z[0] + z[1] * z[1];
        // Only the real part u of the exponent decides here; log(q) below would be infinite for a
        // zero base.
        if (q == 0.0) {
            if (u > 0) {
                set_complex(result, 0.0, 0.0);
                return 0;
            }
            return gsym_status = SYM_ZERO_TO_NONPOSITIVE_POWER;
        }
        double theta = std::atan2(z[1], z[0]);
        // Follows from z^w = exp(w * log z) with log z = ln(q)/2 + i*theta. The real part of the
        // product gives the magnitude and the imaginary part the phase. For i^i, q = 1, theta =
        // pi/2, u = 0 and v = 1, so the magnitude is exp(-pi/2), about 0.208, and the phase is 0.
        double magnitude = std::exp(-v * theta) * std::pow(q, u / 2.0);
        double phase = v * std::log(q) / 2.0 + u * theta;
        set_complex(result, magnitude * std::cos(phase), magnitude * std::sin(phase));
        return 0;
    }
    case SYM_POINTER:
        return gsym_status = SYM_POINTER_IN_ARITHMETIC;
    case SYM_CHARACTER:
        return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
    default:
        _SYM_internal_error("symarith", __LINE__);
    }
}

// Negates the value in place. On success gsym_status is left as it was, so the return value is
// what tells success from failure. Refused values do not keep their content: they are cleared or
// marked undefined.
int sym_negate_constant(ip_pvalue *value)
{
    if (value->ndims > 0) {
        sym_clear_constant(value);
        return gsym_status = SYM_ARRAY_IN_ARITHMETIC;
    }
    switch (value->type) {
    // The most negative int has no positive counterpart and wraps to itself.
    case SYM_INTEGER: value->value.i = wrap_sub(0, value->value.i); return 0;
    case SYM_REAL: value->value.r = -value->value.r; return 0;
    case SYM_COMPLEX:
        value->value.c[0] = -value->value.c[0];
        value->value.c[1] = -value->value.c[1];
        return 0;
    case SYM_POINTER:
        if (sym_is_rat(value)) {
            NegateRat(rat_of(value));
            return 0;
        }
        sym_clear_constant(value);
        return gsym_status = SYM_POINTER_IN_ARITHMETIC;
    case SYM_CHARACTER:
        value->type = SYM_UNDEFINED;
        return gsym_status = SYM_CHARACTER_IN_ARITHMETIC;
    default:
        _SYM_internal_error("symarith", __LINE__);
    }
}

int _SYM_evaluate_negate(ip_pvalue *result, sym_tree *operand)
{
    if (do_evaluate_tree(result, operand))
        return gsym_status;
    return sym_negate_constant(result);
}

// Arrays are equal only if type, rank and each dimension agree; no promotion takes place, so an
// integer array never equals a real one. Real and complex elements are compared as doubles, so a
// NaN makes an array unequal even to itself. Other types are compared byte by byte, which for
// strings includes whatever follows the terminator.
bool sym_array_constants_equal(const ip_pvalue *left, const ip_pvalue *right)
{
    if (left->type != right->type || left->ndims != right->ndims)
        return false;
    for (int i = 0; i < left->ndims; ++i)
        if (left->dims[i] != right->dims[i])
            return false;
    size_t bytes = size_t(sym_element_count(left)) * sym_element_size(left->type);
    if (left->type == SYM_REAL || left->type == SYM_COMPLEX) {
        // Compare by value so that 0.0 and -0.0 are equal.
        const double *a = static_cast<const double *>(left->value.array);
        const double *b = static_cast<const double *>(right->value.array);
        for (size_t i = 0; i < bytes / sizeof(double); ++i)
            if (a[i] != b[i])
                return false;
        return true;
    }
    return std::memcmp(left->value.array, right->value.array, bytes) == 0;
}

// Returns 1 for equal and 0 for unequal, but errors come back through the same int as a status
// code. Callers have to consult gsym_status, which is reset on entry, before reading a nonzero
// return as equality. An array never equals a scalar.
int sym_compare_constants(ip_pvalue *left, ip_pvalue *right)
{
    gsym_status = 0;
    if (left->ndims > 0 && right->ndims > 0)
        return sym_array_constants_equal(left, right);
    if (left->ndims > 0 || right->ndims > 0)
        return 0;
    if (left->type == SYM_UNDEFINED && right->type == SYM_UNDEFINED)
        return 1;
    if (left->type == SYM_UNDEFINED || right->type == SYM_UNDEFINED)
        return 0;
    // promote rewrites its arguments, so it works on copies and the caller's operands keep their
    // types: 2 == 2.0 is true and the 2 stays an integer.
    ip_pvalue a = *left, b = *right;
    if (promote(&a, &b))
        return gsym_status;
    switch (a.type) {
    case SYM_INTEGER: return a.value.i == b.value.i;
    case SYM_REAL: return a.value.r == b.value.r;
    case SYM_COMPLEX: return a.value.c[0] == b.value.c[0] && a.value.c[1] == b.value.c[1];
    case SYM_POINTER:
        // Rats have no equality here and raise an error; other pointers are equal when their
        // addresses are.
        if (sym_is_rat(&a) || sym_is_rat(&b))
            return gsym_status = SYM_POINTER_IN_ARITHMETIC;
        return a.value.p == b.value.p;
    case SYM_CHARACTER: return a.value.ch == b.value.ch;
    case SYM_DEFAULT_ARGUMENT: return 1;
    default: _SYM_internal_error("symarith", __LINE__);
    }
}

// Shared by < and <=. The truth value is worked out from copies and the result is written last, so
// on an error return the result is left untouched.
static int order_compare(ip_pvalue *result, ip_pvalue *a_in, ip_pvalue *b_in, bool or_equal)
{
    gsym_status = 0;
    if (a_in->ndims > 0 || b_in->ndims > 0)
        return gsym_status = SYM_ARRAY_IN_BOOLEAN;
    ip_pvalue a = *a_in, b = *b_in;
    if (a.type != SYM_UNDEFINED && b.type != SYM_UNDEFINED && promote(&a, &b))
        return gsym_status;
    int truth = 0;
    // Any ordering with an undefined value is false, even undefined <= undefined, although
    // sym_compare_constants calls two undefined values equal.
    if (a.type == SYM_UNDEFINED || b.type == SYM_UNDEFINED) {
        truth = 0;
    } else {
        switch (a.type) {
        case SYM_INTEGER:
            truth = or_equal ? a.value.i <= b.value.i : a.value.i < b.value.i;
            break;
        case SYM_REAL:
            truth = or_equal ? a.value.r <= b.value.r : a.value.r < b.value.r;
            break;
        case SYM_COMPLEX:
            return gsym_status = SYM_COMPLEX_RELATION;
        case SYM_POINTER: {
            if (sym_is_rat(&a) || sym_is_rat(&b))
                return gsym_status = SYM_POINTER_IN_ARITHMETIC;
            auto x = reinterpret_cast<uintptr_t>(a.value.p), y = reinterpret_cast<uintptr_t>(b.value.p);
            truth = or_equal ? x <= y : x < y;
            break;
        }
        case SYM_CHARACTER: {
            // Characters are ordered as signed bytes regardless of the platform's plain char: byte
            // 200 counts as -56 and sorts before 'A' (65).
            auto x = static_cast<signed char>(a.value.ch), y = static_cast<signed char>(b.value.ch);
            truth = or_equal ? x <= y : x < y;
            break;
        }
        default:
            _SYM_internal_error("symarith", __LINE__);
        }
    }
    sym_clear_result(result);
    set_integer(result, truth);
    return 0;
}

int less_than_constants(ip_pvalue *result, ip_pvalue *a, ip_pvalue *b)
{
    return order_compare(result, a, b, false);
}

int less_than_or_equals_constants(ip_pvalue *result, ip_pvalue *a, ip_pvalue *b)
{
    return order_compare(result, a, b, true);
}

// Returns 0 both for false and for an error, and does not reset gsym_status, so a caller that
// needs to tell them apart must clear the status first and check it afterwards. Undefined counts
// as false, and a real NaN as true because it differs from 0.0.
int constant_is_true(ip_pvalue *value)
{
    if (value->ndims > 0) {
        gsym_status = SYM_ARRAY_IN_BOOLEAN;
        return 0;
    }
    switch (value->type) {
    case SYM_UNDEFINED: return 0;
    case SYM_INTEGER: return value->value.i != 0;
    case SYM_REAL: return value->value.r != 0.0;
    case SYM_COMPLEX: return value->value.c[0] != 0.0 || value->value.c[1] != 0.0;
    case SYM_POINTER:
        if (sym_is_rat(value)) {
            gsym_status = SYM_POINTER_IN_ARITHMETIC;
            return 0;
        }
        return value->value.p != nullptr;
    case SYM_CHARACTER: return value->value.ch != 0;
    default: _SYM_internal_error("symarith", __LINE__);
    }
}
