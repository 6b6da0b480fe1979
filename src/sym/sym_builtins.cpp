// The engine's own mathematical built-in functions and their derivatives.
#include <cmath>

#include "sym/sym_internal.h"

namespace {

// Evaluates numeric built-in functions on tagged integer, real and complex values, and supplies
// the table that registers them with their derivatives. A typical call clears gsym_status and the
// result, checks the argument, then picks a real or a complex formula by type. Composite functions
// run a simpler one first and adjust its result, so they rely on gsym_status to tell whether that
// step succeeded. Failures go through one helper that clears the result and records the status.
// The table rows pair a name with a native body or expression text, plus a derivative in either
// form, and registration walks the rows in order.
constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 180.0 / kPi;
constexpr double kRadiansPerDegree = kPi / 180.0;

constexpr auto set_real = sym_set_real;
constexpr auto set_integer = sym_set_integer;
constexpr auto set_complex = sym_set_complex;

int fail(ip_pvalue *result, int status)
{
    // The result is cleared as well as the status set, so a caller that ignores the status doesn't
    // go on with a half-built value.
    sym_clear_result(result);
    return gsym_status = status;
}

// The common argument checks: no arrays, and only the listed scalar types.
bool accept_argument(ip_pvalue *result, const ip_pvalue *argument, bool complex_allowed)
{
    // The array check comes before the type check, so an array of an unsupported type reports
    // SYM_FUNCTION_NO_ARRAYS, not SYM_MISMATCHED_ARGUMENT.
    if (argument->ndims > 0) {
        fail(result, SYM_FUNCTION_NO_ARRAYS);
        return false;
    }
    if (argument->type == SYM_INTEGER || argument->type == SYM_REAL ||
        (complex_allowed && argument->type == SYM_COMPLEX))
        return true;
    fail(result, SYM_MISMATCHED_ARGUMENT);
    return false;
}

// Any type but SYM_INTEGER is read through value.r, so callers must have ruled out complex and
// pointer values first.
double real_of(const ip_pvalue *v) { return v->type == SYM_INTEGER ? double(v->value.i) : v->value.r; }

// The start of every one-argument function: status and result cleared, then
// the argument checked.
bool start_unary(ip_pvalue *result, const ip_pvalue *argument, bool complex_allowed)
{
    // A status left by an earlier call must go first: reciprocal_in_place, do_log10 and
    // do_phasedeg test gsym_status after the inner function returns and would take an old error
    // for a new one.
    gsym_status = 0;
    sym_clear_result(result);
    return accept_argument(result, argument, complex_allowed);
}

// One-argument functions given by their real and complex forms.
using RealForm = double (*)(double);
using ComplexForm = void (*)(double a, double b, ip_pvalue *result);

void unary(ip_pvalue *result, ip_pvalue *arguments, RealForm real_form, ComplexForm complex_form)
{
    ip_pvalue *x = &arguments[0];
    // A null complex_form doubles as the flag that complex arguments are refused, so the call
    // through it below can't be reached with a null pointer. do_deg and do_rad use this.
    if (!start_unary(result, x, complex_form != nullptr))
        return;
    if (x->type == SYM_COMPLEX)
        complex_form(x->value.c[0], x->value.c[1], result);
    else
        set_real(result, real_form(real_of(x)));
}

// A function real on only part of the real line: real arguments outside
// `real_domain` take the complex form as well, with a zero imaginary part.
void unary_on_domain(ip_pvalue *result, ip_pvalue *arguments, bool (*real_domain)(double), RealForm real_form,
                     ComplexForm complex_form)
{
    ip_pvalue *x = &arguments[0];
    if (!start_unary(result, x, true))
        return;
    // The domain test applies to integers and reals alone; a value typed complex takes the complex
    // form even when its imaginary part is zero. For sqrt, 4 gives the real 2.0, while -4 fails x
    // >= 0 and goes on to complex_sqrt(-4, 0).
    if (x->type != SYM_COMPLEX && real_domain(real_of(x))) {
        set_real(result, real_form(real_of(x)));
        return;
    }
    if (x->type == SYM_COMPLEX)
        complex_form(x->value.c[0], x->value.c[1], result);
    else
        complex_form(real_of(x), 0.0, result);
}

// 1 / z for a function value already in result; a zero gives a division error.
void reciprocal_in_place(ip_pvalue *result)
{
    // Runs straight after the function that filled the result. If that one failed, its status is
    // kept and the cleared result isn't read.
    if (gsym_status)
        return;
    // Anything not SYM_REAL is read as complex, so the preceding function must leave one of those
    // two types.
    if (result->type == SYM_REAL) {
        if (result->value.r == 0.0) {
            fail(result, SYM_DIVIDE_BY_ZERO);
            return;
        }
        result->value.r = 1.0 / result->value.r;
        return;
    }
    // Both parts are copied out before set_complex overwrites them. The reciprocal is the
    // conjugate over the squared modulus: 3 + 4j gives q = 25 and so 0.12 - 0.16j.
    double re = result->value.c[0], im = result->value.c[1];
    double q = re * re + im * im;
    if (q == 0.0) {
        fail(result, SYM_DIVIDE_BY_ZERO);
        return;
    }
    set_complex(result, re / q, -im / q);
}

void complex_sin(double a, double b, ip_pvalue *r) { set_complex(r, std::sin(a) * std::cosh(b), std::cos(a) * std::sinh(b)); }
void complex_cos(double a, double b, ip_pvalue *r) { set_complex(r, std::cos(a) * std::cosh(b), -std::sin(a) * std::sinh(b)); }
void complex_tan(double a, double b, ip_pvalue *r)
{
    // From tan(a + jb) = (t + jh) / (1 - jth), multiplied above and below by 1 + jth. Using
    // tanh(b), which stays within -1 and 1, avoids the cosh and sinh terms that overflow for large
    // b.
    double t = std::tan(a), h = std::tanh(b), c = h * h;
    double d = 1.0 + t * t * c;
    set_complex(r, t * (1.0 - c) / d, h * (1.0 + t * t) / d);
}
void complex_sinh(double a, double b, ip_pvalue *r) { set_complex(r, std::sinh(a) * std::cos(b), std::cosh(a) * std::sin(b)); }
void complex_cosh(double a, double b, ip_pvalue *r) { set_complex(r, std::cosh(a) * std::cos(b), std::sinh(a) * std::sin(b)); }
void complex_tanh(double a, double b, ip_pvalue *r)
{
    // This is (1 - exp(-2z)) / (1 + exp(-2z)) with both halves multiplied by exp(2jb), which
    // leaves exp(-2a) as the one real exponential. At z = 0, e = 1, c = 1 and s = 0, so the
    // quotient is 0 / 2.
    double e = std::exp(-2.0 * a), c = std::cos(2.0 * b), s = std::sin(2.0 * b);
    ip_pvalue numerator{}, denominator{};
    set_complex(&numerator, c - e, s);
    set_complex(&denominator, c + e, s);
    sym_divide_constants(r, &numerator, &denominator);
}
void complex_exp(double a, double b, ip_pvalue *r)
{
    double m = std::exp(a);
    set_complex(r, m * std::cos(b), m * std::sin(b));
}
void complex_log(double a, double b, ip_pvalue *r)
{
    // m is the squared modulus, so half its logarithm is ln|z| and no square root is needed. For
    // -1, m = 1 and the result is 0 + j*pi.
    double m = a * a + b * b;
    // do_log sends a real or integer zero here too, because its domain test is x > 0; this is
    // where ln(0) gets its own status.
    if (m == 0.0) {
        fail(r, SYM_LOG_OF_ZERO);
        return;
    }
    set_complex(r, std::log(m) / 2.0, (a == 0.0 && b == 0.0) ? 0.0 : std::atan2(b, a));
}
void complex_sqrt(double a, double b, ip_pvalue *r)
{
    double m = std::sqrt(a * a + b * b);
    if (m == 0.0) {
        set_complex(r, 0.0, 0.0);
        return;
    }
    // The root with a non-negative imaginary part.
    double theta = std::atan2(b, a) / 2.0;
    // Halving atan2 gives an angle from -pi/2 to pi/2; adding pi to a negative one picks the
    // opposite root, which is equally valid. For -2j, theta is -pi/4, becomes 3*pi/4, and the root
    // is -1 + j. std::sqrt on std::complex would return 1 - j, so the two aren't interchangeable.
    if (theta < 0.0)
        theta += kPi;
    double root = std::sqrt(m);
    set_complex(r, root * std::cos(theta), root * std::sin(theta));
}

void do_sin(ip_pvalue *r, ip_pvalue *a, int) { unary(r, a, [](double x) { return std::sin(x); }, complex_sin); }
void do_cos(ip_pvalue *r, ip_pvalue *a, int) { unary(r, a, [](double x) { return std::cos(x); }, complex_cos); }
void do_tan(ip_pvalue *r, ip_pvalue *a, int) { unary(r, a, [](double x) { return std::tan(x); }, complex_tan); }
void do_cot(ip_pvalue *r, ip_pvalue *a, int)
{
    // The tangent is computed first and then inverted, so cot(0) reports SYM_DIVIDE_BY_ZERO.
    do_tan(r, a, 1);
    reciprocal_in_place(r);
}
void do_sinh(ip_pvalue *r, ip_pvalue *a, int) { unary(r, a, [](double x) { return std::sinh(x); }, complex_sinh); }
void do_cosh(ip_pvalue *r, ip_pvalue *a, int) { unary(r, a, [](double x) { return std::cosh(x); }, complex_cosh); }
void do_tanh(ip_pvalue *r, ip_pvalue *a, int) { unary(r, a, [](double x) { return std::tanh(x); }, complex_tanh); }
void do_coth(ip_pvalue *r, ip_pvalue *a, int)
{
    // Inverts the tanh result in the same way as do_cot, so coth(0) is a division error too.
    do_tanh(r, a, 1);
    reciprocal_in_place(r);
}

void do_exp(ip_pvalue *r, ip_pvalue *a, int)
{
    gsym_status = 0;
    sym_clear_result(r);
    // Pointers are handled before unary, whose argument check would refuse them. The sym_is_rat
    // test has to precede the cast, since only then may the pointer be treated as a Rat.
    if (a[0].type == SYM_POINTER && a[0].ndims <= 0) {
        // A linear exponent of frequency becomes a delay.
        if (!sym_is_rat(&a[0]) || !ExpRat(static_cast<Rat *>(a[0].value.p))) {
            fail(r, SYM_MISMATCHED_ARGUMENT);
            return;
        }
        // The result carries the same pointer as the argument; no copy is made here, so both refer
        // to one Rat object.
        r->type = SYM_POINTER;
        r->ndims = 0;
        r->value.p = a[0].value.p;
        return;
    }
    unary(r, a, [](double x) { return std::exp(x); }, complex_exp);
}

void do_log(ip_pvalue *r, ip_pvalue *a, int)
{
    unary_on_domain(r, a, [](double x) { return x > 0.0; }, [](double x) { return std::log(x); }, complex_log);
}

void do_log10(ip_pvalue *r, ip_pvalue *a, int)
{
    // Divides the natural logarithm by ln(10), so it inherits do_log's handling of zero and of
    // negative numbers: for -1 the result is 0 + j*pi/ln(10), about 1.364j.
    do_log(r, a, 1);
    if (gsym_status)
        return;
    if (r->type == SYM_REAL)
        r->value.r /= M_LN10;
    else
        set_complex(r, r->value.c[0] / M_LN10, r->value.c[1] / M_LN10);
}

void do_sqrt(ip_pvalue *r, ip_pvalue *a, int)
{
    unary_on_domain(r, a, [](double x) { return x >= 0.0; }, [](double x) { return std::sqrt(x); }, complex_sqrt);
}

void do_conj(ip_pvalue *r, ip_pvalue *a, int)
{
    gsym_status = 0;
    sym_clear_result(r);
    if (a[0].ndims > 0) {
        fail(r, SYM_FUNCTION_NO_ARRAYS);
        return;
    }
    // Real and integer values are their own conjugates and are copied whole, so an integer stays
    // an integer.
    if (a[0].type == SYM_INTEGER || a[0].type == SYM_REAL) {
        *r = a[0];
        return;
    }
    if (a[0].type == SYM_COMPLEX) {
        set_complex(r, a[0].value.c[0], -a[0].value.c[1]);
        return;
    }
    fail(r, SYM_MISMATCHED_ARGUMENT);
}

// |a + jb| scaled by the larger part so that neither square overflows.
double scaled_magnitude(double a, double b)
{
    // For 3e200 + j4e200, s is 4e200 and the root is sqrt(0.5625 + 1) = 1.25, giving 5e200,
    // whereas squaring the parts directly would overflow. The zero test below it prevents 0 / 0.
    double s = std::fmax(std::fabs(a), std::fabs(b));
    if (s == 0.0)
        return 0.0;
    return s * std::sqrt((a / s) * (a / s) + (b / s) * (b / s));
}

void do_mag(ip_pvalue *r, ip_pvalue *a, int)
{
    if (!start_unary(r, &a[0], true))
        return;
    // An integer keeps its type. The negation is done on unsigned values because negating the
    // smallest int as a signed value is undefined behaviour.
    if (a[0].type == SYM_INTEGER)
        set_integer(r, a[0].value.i < 0 ? int(0u - unsigned(a[0].value.i)) : a[0].value.i);
    else if (a[0].type == SYM_REAL)
        set_real(r, std::fabs(a[0].value.r));
    else
        set_real(r, scaled_magnitude(a[0].value.c[0], a[0].value.c[1]));
}

void do_phaserad(ip_pvalue *r, ip_pvalue *a, int)
{
    if (!start_unary(r, &a[0], true))
        return;
    double level = get_sourceLevel() * get_dcSourceLevel();
    if (a[0].type == SYM_COMPLEX) {
        double re = a[0].value.c[0], im = a[0].value.c[1];
        set_real(r, (re == 0.0 && im == 0.0) ? 0.0 : level * std::atan2(im, re));
    } else {
        set_real(r, real_of(&a[0]) < 0.0 ? level * kPi : 0.0);
    }
}

void do_phasedeg(ip_pvalue *r, ip_pvalue *a, int)
{
    do_phaserad(r, a, 1);
    // The factor is applied only on success, because after a failure the cleared result holds no
    // phase to convert.
    if (!gsym_status)
        r->value.r *= kDegreesPerRadian;
}

void do_deg(ip_pvalue *r, ip_pvalue *a, int) { unary(r, a, [](double x) { return x * kDegreesPerRadian; }, nullptr); }
void do_rad(ip_pvalue *r, ip_pvalue *a, int) { unary(r, a, [](double x) { return x * kRadiansPerDegree; }, nullptr); }

void do_real(ip_pvalue *r, ip_pvalue *a, int)
{
    if (!start_unary(r, &a[0], true))
        return;
    // A value that isn't complex is copied whole, so real(3) stays the integer 3 and doesn't
    // become 3.0.
    if (a[0].type == SYM_COMPLEX)
        set_real(r, a[0].value.c[0]);
    else
        *r = a[0];
}

void do_imag(ip_pvalue *r, ip_pvalue *a, int)
{
    if (!start_unary(r, &a[0], true))
        return;
    // The zero takes the argument's type: integer 0 for an integer, 0.0 for a real.
    if (a[0].type == SYM_COMPLEX)
        set_real(r, a[0].value.c[1]);
    else if (a[0].type == SYM_INTEGER)
        set_integer(r, 0);
    else
        set_real(r, 0.0);
}

void do_int(ip_pvalue *r, ip_pvalue *a, int)
{
    if (!start_unary(r, &a[0], false))
        return;
    if (a[0].type == SYM_INTEGER) {
        *r = a[0];
        return;
    }
    // Truncation is toward zero, so 2.7 gives 2 and -2.7 gives -2.
    double x = std::trunc(a[0].value.r);
    // A value outside the int range has no integer form.
    if (!(x >= -2147483648.0 && x <= 2147483647.0)) {
        fail(r, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    set_integer(r, int(x));
}

// Several real arguments, checked in order.
bool real_arguments(ip_pvalue *r, ip_pvalue *a, int count, double *out)
{
    gsym_status = 0;
    sym_clear_result(r);
    // `out` must have room for count values. Checking stops at the first bad argument, leaving the
    // later entries unset, so callers must not read `out` when this returns false. Integers are
    // widened to double and complex values refused.
    for (int i = 0; i < count; ++i) {
        if (!accept_argument(r, &a[i], false))
            return false;
        out[i] = real_of(&a[i]);
    }
    return true;
}

void do_atan2(ip_pvalue *r, ip_pvalue *a, int)
{
    double v[2];
    // The arguments come as y, then x, as in std::atan2. The pair (0, 0) is fixed at 0.0 whatever
    // the signs of the zeros; std::atan2 may give pi for a negative zero x.
    if (real_arguments(r, a, 2, v))
        set_real(r, (v[0] == 0.0 && v[1] == 0.0) ? 0.0 : std::atan2(v[0], v[1]));
}

void do_cplx(ip_pvalue *r, ip_pvalue *a, int)
{
    double v[2];
    if (real_arguments(r, a, 2, v))
        set_complex(r, v[0], v[1]);
}

void polar_form(ip_pvalue *r, double magnitude, double degrees)
{
    // The angle is in degrees: magnitude 2 at 90 degrees gives 2j, up to rounding in the cosine.
    double phi = degrees * kRadiansPerDegree;
    set_complex(r, magnitude * std::cos(phi), magnitude * std::sin(phi));
}

void do_polar(ip_pvalue *r, ip_pvalue *a, int)
{
    double v[2];
    if (real_arguments(r, a, 2, v))
        polar_form(r, v[0], v[1]);
}

void do_dbpolar(ip_pvalue *r, ip_pvalue *a, int)
{
    double v[2];
    // The first argument is in decibels of amplitude, hence the divisor 20: 20 dB becomes
    // magnitude 10, and -6 dB about 0.501.
    if (real_arguments(r, a, 2, v))
        polar_form(r, std::pow(10.0, v[0] / 20.0), v[1]);
}

void do_vswrpolar(ip_pvalue *r, ip_pvalue *a, int)
{
    double v[2];
    if (real_arguments(r, a, 2, v)) {
        // The sign of the ratio is dropped, which also keeps the denominator at 1 or more. A ratio
        // of 3 gives magnitude (3 - 1) / (3 + 1) = 0.5, and a ratio of 1 gives 0.
        double m = std::fabs(v[0]);
        polar_form(r, (m - 1.0) / (m + 1.0), v[1]);
    }
}

void do_ripple(ip_pvalue *r, ip_pvalue *a, int)
{
    double v[4];
    if (!real_arguments(r, a, 4, v))
        return;
    // The period divides the phase below, so zero is refused, and negative periods with it.
    if (v[2] <= 0.0) {
        fail(r, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    // The values are amplitude, intercept, period and variable in that order. With 2, 0, 4 and 1
    // the sine is taken at a quarter period and the result is 2.
    set_real(r, v[0] * std::sin(6.283185307179586 * (v[3] - v[1]) / v[2]));
}

void do_d_atan2(ip_pvalue *r, ip_pvalue *a, int)
{
    double v[4];
    if (!real_arguments(r, a, 4, v))
        return;
    // The order is y, x, then their derivatives, and derivative texts in the table must pass them
    // that way. For y = 0, x = 2, dy = 1 and dx = 0 the result is 2 / 4 = 0.5. At the origin the
    // quotient is undefined and 0.0 is returned, in step with do_atan2's value there.
    double y = v[0], x = v[1], dy = v[2], dx = v[3];
    double q = x * x + y * y;
    set_real(r, q == 0.0 ? 0.0 : (x * dy - y * dx) / q);
}

void do_dmag(ip_pvalue *r, ip_pvalue *a, int)
{
    gsym_status = 0;
    sym_clear_result(r);
    if (a[0].ndims > 0 || a[1].ndims > 0) {
        fail(r, SYM_FUNCTION_NO_ARRAYS);
        return;
    }
    const ip_pvalue &x = a[0], &dx = a[1];
    // c and d are the real and imaginary parts of the argument's derivative; a derivative that
    // isn't complex has d = 0.
    double c = dx.type == SYM_COMPLEX ? dx.value.c[0] : real_of(&dx);
    double d = dx.type == SYM_COMPLEX ? dx.value.c[1] : 0.0;
    if (x.type == SYM_INTEGER || x.type == SYM_REAL) {
        // For a real argument the derivative of |x| is the sign of x times dx. At x = 0, where it
        // has no derivative, the sign is taken as +1.
        int sign = real_of(&x) < 0.0 ? -1 : 1;
        if (dx.type == SYM_INTEGER)
            set_integer(r, sign * dx.value.i);
        else
            set_real(r, sign * c);
        return;
    }
    if (x.type != SYM_COMPLEX) {
        fail(r, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    double p = x.value.c[0], q = x.value.c[1];
    // Computes (p*c + q*d) / |x| with p and q scaled by the larger of them, as in
    // scaled_magnitude, so the squares can't overflow. For x = 3 + 4j and dx = 1, s is 4 and the
    // result is 0.75 / 1.25 = 0.6.
    double s = std::fmax(std::fabs(p), std::fabs(q));
    if (s == 0.0) {
        set_real(r, 0.0);
        return;
    }
    set_real(r, ((p / s) * c + (q / s) * d) / std::sqrt((p / s) * (p / s) + (q / s) * (q / s)));
}

// Each name list gives the arguments first and their derivatives after, in the same order. Bodies
// and derivative texts in the table refer to these names, so renaming one means changing the texts
// that use it.
const char *names_1[] = {"x", "d_x"};
// Separate from names_xy because atan2 takes y first; its derivative text relies on that order.
const char *names_yx[] = {"y", "x", "d_y", "d_x"};
const char *names_xy[] = {"x", "y", "d_x", "d_y"};
const char *names_4[] = {"x", "y", "z", "v", "d_x", "d_y", "d_z", "d_v"};

// kNative marks rows whose body is a C++ function and kText rows whose body is expression text.
// kTextDerivative goes with derivatives given as text; rows without a derivative pass 0.
constexpr int kNative = 0x148;
constexpr int kText = 0x108;
constexpr int kTextDerivative = 0x88;

template <typename F>
SymBody body(F f) { return SymBody(static_cast<sym_native_function>(f)); }

}  // namespace

// Row order matters: sym_ln_function finds ln by its index, so a new row belongs after it or that
// index must change too. A row's argument count must agree with its name list and with how many
// entries the native body reads from its argument array. The native bodies ignore the count they
// are passed, so nothing inside them would catch a mismatch.
BuiltInDesc sym_built_in_descs[] = {
    {"d_atan2", 4, nullptr, body(do_d_atan2), kNative, nullptr, 0, "derivative of atan2()", 0, nullptr, nullptr},
    {"sin", 1, names_1, body(do_sin), kNative, "cos(x)*d_x", kTextDerivative, "sine function", 0, nullptr, nullptr},
    {"cos", 1, names_1, body(do_cos), kNative, "-sin(x)*d_x", kTextDerivative, "cosine function", 0, nullptr, nullptr},
    {"tan", 1, names_1, body(do_tan), kNative, "d_x/cos(x)^2", kTextDerivative, "tangent function", 0, nullptr, nullptr},
    {"cot", 1, names_1, body(do_cot), kNative, "-d_x/sin(x)^2", kTextDerivative, "cotangent function", 0, nullptr, nullptr},
    {"sinh", 1, names_1, body(do_sinh), kNative, "cosh(x)*d_x", kTextDerivative, "hyperbolic sine function", 0, nullptr, nullptr},
    {"cosh", 1, names_1, body(do_cosh), kNative, "sinh(x)*d_x", kTextDerivative, "hyperbolic cosine function", 0, nullptr, nullptr},
    {"tanh", 1, names_1, body(do_tanh), kNative, "(1.0 - tanh(x)^2)*d_x", kTextDerivative, "hyperbolic tangent function", 0, nullptr, nullptr},
    {"coth", 1, names_1, body(do_coth), kNative, "(1.0 - coth(x)^2)*d_x", kTextDerivative, "hyperbolic cotangent function", 0, nullptr, nullptr},
    {"exp", 1, names_1, body(do_exp), kNative, "exp(x)*d_x", kTextDerivative, "exponential function", 0, nullptr, nullptr},
    {"ln", 1, names_1, body(do_log), kNative, "d_x/x", kTextDerivative, "natural log function", 0, nullptr, nullptr},
    {"log", 1, names_1, body(do_log10), kNative, "d_x/(2.30258509299404568401799145468436420760110148862877*x)", kTextDerivative, "log base 10 function", 0, nullptr, nullptr},
    {"sqrt", 1, names_1, body(do_sqrt), kNative, "d_x/(2.0*sqrt(x))", kTextDerivative, "square root function", 0, nullptr, nullptr},
    {"conj", 1, names_1, body(do_conj), kNative, "conj(d_x)", kTextDerivative, "complex-conjugate function", 0, nullptr, nullptr},
    {"mag", 1, names_1, body(do_mag), kNative, body(do_dmag), 0x48, "magnitude function", 0, nullptr, nullptr},
    {"phaserad", 1, names_1, body(do_phaserad), kNative, "d_atan2(imag(x), real(x), imag(d_x), real(d_x))", kTextDerivative, "phase (in radians) function", 0, nullptr, nullptr},
    {"phasedeg", 1, names_1, body(do_phasedeg), kNative, "d_atan2(imag(x),real(x),imag(d_x),real(d_x))*57.29577951308232", kTextDerivative, "phase (in degrees) function", 0, nullptr, nullptr},
    {"phase", 1, names_1, body(do_phasedeg), kNative, "d_atan2(imag(x),real(x),imag(d_x),real(d_x))*57.29577951308232", kTextDerivative, "phase (in degrees) function", 0, nullptr, nullptr},
    {"deg", 1, names_1, body(do_deg), kNative, "d_x*57.29577951308232", kTextDerivative, "radian-to-degree conversion function", 0, nullptr, nullptr},
    {"rad", 1, names_1, body(do_rad), kNative, "d_x*0.017453292519943295", kTextDerivative, "degree-to-radian conversion function", 0, nullptr, nullptr},
    {"real", 1, names_1, body(do_real), kNative, "real(d_x)", kTextDerivative, "real-part function", 0, nullptr, nullptr},
    {"imag", 1, names_1, body(do_imag), kNative, "imag(d_x)", kTextDerivative, "imaginary-part function", 0, nullptr, nullptr},
    {"int", 1, names_1, body(do_int), kNative, "0.0", kTextDerivative, "convert-to-integer function", 0, nullptr, nullptr},
    {"atan2", 2, names_yx, body(do_atan2), kNative, "d_atan2(y, x, d_y, d_x)", kTextDerivative, "arctangent function (two real arguments)", 0, nullptr, nullptr},
    {"complex", 2, names_xy, body(do_cplx), kNative, "d_x + j*d_y", kTextDerivative, "real-to-complex conversion function", 0, nullptr, nullptr},
    {"polar", 2, names_xy, body(do_polar), kNative, "(d_x + j*0.017453292519943295*x*d_y)*exp(j*0.017453292519943295*y)", kTextDerivative, "polar-to-rectangular conversion function", 0, nullptr, nullptr},
    {"dbpolar", 2, names_xy, body(do_dbpolar), kNative, nullptr, 0, "(dB,angle)-to-rectangular conversion function", 0, nullptr, nullptr},
    {"vswrpolar", 2, names_xy, body(do_vswrpolar), kNative, nullptr, 0, "(VSWR,angle)-to-rectangular conversion function", 0, nullptr, nullptr},
    // Every argument may move with the variable, so the derivative carries all four terms.
    {"ripple", 4, names_4, body(do_ripple), kNative,
     "sin(2*pi*(v-y)/z)*d_x + 2*pi*x*cos(2*pi*(v-y)/z)*((d_v - d_y)/z - (v-y)*d_z/z^2)",
     kTextDerivative, "ripple(amplitude, intercept, period, variable) sinusoidal ripple function", 0, nullptr, nullptr},
    {"db", 1, names_1, "20.0*log(mag(x) + tinyreal)", kText, nullptr, 0, "decibel function", 0, nullptr, nullptr},
    {"max", 2, names_xy, "if (x>y) then (x) else (y) endif", kText, nullptr, 0, "maximum function", 0, nullptr, nullptr},
    {"min", 2, names_xy, "if (x<y) then (x) else (y) endif", kText, nullptr, 0, "minimum function", 0, nullptr, nullptr},
};
const int sym_n_built_in_descs = sizeof(sym_built_in_descs) / sizeof(sym_built_in_descs[0]);

int sym_register_built_ins()
{
    // Stops at the first row that can't be defined and returns its status; rows defined before it
    // are not undone here.
    for (int i = 0; i < sym_n_built_in_descs; ++i)
        if (sym_define_built_in(&sym_built_in_descs[i]))
            return gsym_status;
    return 0;
}

// 10 is the position of the ln row, counting d_atan2 as 0.
sym_entry *sym_ln_function() { return sym_built_in_descs[10].function_entry; }
