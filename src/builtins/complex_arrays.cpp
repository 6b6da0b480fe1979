// Complex-array built-ins: polar to rectangular conversion, scaling an array
// and de-embedding a two-port given by its S-parameters.
#include <cmath>
#include <complex>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/distributions.h"

namespace {

using Complex = std::complex<double>;

// Reads the first dimension alone, so the callers check that the value is a scalar or
// one-dimensional before they loop up to this count.
long element_count(const ip_pvalue *v) { return v->ndims == 0 ? 1 : v->dims[0]; }

// A scalar or a one-dimensional array of at least one numeric element.
bool numeric_scalar_or_vector(const ip_pvalue *v)
{
    return is_numeric_type(v->type) && (v->ndims == 0 || is_vector(v));
}

// A complex (m, a) is magnitude m at angle a in radians.
Complex rectangular(Complex polar, bool complex_element)
{
    // A real element is a magnitude at angle 0, which is its own rectangular form.
    if (!complex_element)
        return polar;
    // The unit vector is scaled afterwards because std::polar is not defined for a negative
    // magnitude; (-2, 0) gives -2 here.
    return std::polar(1.0, polar.imag()) * polar.real();
}

// The result in the shape of `shape`: a scalar or an array.
void set_shaped(ip_pvalue *result, const ip_pvalue *shape, const std::vector<Complex> &values, bool real)
{
    // Needs at least one value, since the scalar case reads values[0]. With `real` set the
    // imaginary parts are dropped.
    if (shape->ndims == 0) {
        if (real)
            set_real(result, values[0].real());
        else
            set_complex(result, values[0].real(), values[0].imag());
        return;
    }
    if (!real) {
        set_complex_array(result, values);
        return;
    }
    std::vector<double> reals;
    for (const Complex &z : values)
        reals.push_back(z.real());
    set_real_array(result, reals);
}

} // namespace

void do_polarcpx(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!one_or_two_arguments("polarcpx", count))
        return;
    int real_flag = 0;
    // The status of a refused flag stays in gsym_status, and the result stays cleared.
    if (count == 2 && (gsym_status = get_integer_sym_val("polarcpx", &arguments[1], 0, 1, &real_flag)) != 0)
        return;
    const ip_pvalue *v = &arguments[0];
    if (!numeric_scalar_or_vector(v)) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    std::vector<Complex> values;
    for (long k = 0; k < element_count(v); ++k)
        values.push_back(rectangular(element_of(v, k), v->type == SYM_COMPLEX));
    // The real flag has an effect only on real input: a complex argument gives a complex result
    // even with the flag at 1.
    set_shaped(result, v, values, real_flag == 1 && v->type != SYM_COMPLEX);
}

void deriv_polarcpx(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    // The arguments come first and their derivatives after them, so with two arguments (count 4)
    // the derivative of the first is arguments[2]. The flag and its derivative are not read.
    int n = count / 2;
    if (n < 1) {
        fail(result, SYM_WRONG_ARGUMENT_COUNT);
        return;
    }
    const ip_pvalue *v = &arguments[0], *dv = &arguments[n];
    // The derivative must be a scalar or match the value's length, because the loop reads element
    // k of both.
    if (!numeric_scalar_or_vector(v) || !is_numeric_type(dv->type) ||
        (dv->ndims != 0 && (dv->ndims != 1 || dv->dims[0] != element_count(v)))) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    std::vector<Complex> values;
    for (long k = 0; k < element_count(v); ++k) {
        // An independent argument's derivative arrives as a scalar 0.
        Complex dz = dv->ndims == 0 && v->ndims != 0 ? element_of(dv, 0) : element_of(dv, k);
        if (v->type == SYM_COMPLEX) {
            Complex z = element_of(v, k);
            double m = z.real(), a = z.imag();
            double dm = dz.real(), da = dz.imag();
            // The product rule on m cos a and m sin a. At m = 2, a = 0 with dm = 0, da = 1 the
            // derivative is (0, 2).
            values.push_back({dm * std::cos(a) - m * da * std::sin(a), dm * std::sin(a) + m * da * std::cos(a)});
        } else {
            values.push_back({dz.real(), 0.0});
        }
    }
    // The derivative is stored as complex even where the function itself returned a real value.
    set_shaped(result, v, values, false);
}

void do_scalearray(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *s = &arguments[0], *a = &arguments[1];
    if (!is_vector(a) || !is_numeric_type(a->type)) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    if (!accept_scalar(result, s, true))
        return;
    std::vector<Complex> values;
    for (long k = 0; k < a->dims[0]; ++k)
        values.push_back(element_of(s, 0) * element_of(a, k));
    // The product is stored as complex even when the scalar and the array are both real.
    set_complex_array(result, values);
}

void deriv_scalearray(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *s = &arguments[0], *a = &arguments[1], *ds = &arguments[2], *da = &arguments[3];
    if (!is_vector(a) || !is_numeric_type(a->type) || !is_numeric_type(da->type) ||
        (da->ndims != 0 && (da->ndims != 1 || da->dims[0] != a->dims[0]))) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    if (!accept_scalar(result, s, true) || !accept_scalar(result, ds, true))
        return;
    std::vector<Complex> values;
    for (long k = 0; k < a->dims[0]; ++k) {
        // Only an array derivative is read element by element; a scalar one contributes nothing to
        // the sum.
        Complex dak = da->ndims == 0 ? Complex(0.0) : element_of(da, k);
        // The product rule: a[k] ds + s da[k].
        values.push_back(element_of(a, k) * element_of(ds, 0) + element_of(s, 0) * dak);
    }
    set_complex_array(result, values);
}

// The S-parameters of the two-port whose cascade with S is a through line.
void do_deembed(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *S = &arguments[0];
    // The scalar case is tested before the length and the element type last, so that each wrong
    // argument gets its own message.
    if (S->ndims == 0) {
        report_error("The '%s' function requires a complex array", "deembed");
        return;
    }
    if (S->ndims != 1 || S->dims[0] != 4) {
        report_error("The '%s' function only supports two port data", "deembed");
        return;
    }
    if (S->type != SYM_COMPLEX) {
        report_error("The '%s' function requires a complex array", "deembed");
        return;
    }
    // The order is S11, S12, S21, S22.
    Complex a = element_of(S, 0), b = element_of(S, 1), c = element_of(S, 2), d = element_of(S, 3);
    Complex D = a * d - b * c;
    if (D == 0.0) {
        report_error("The '%s' function requires a two-port whose S-parameter determinant is not zero", "deembed");
        return;
    }
    // This is the S form of the inverted transfer matrix, so the two transmission terms change
    // places. With S11 = S22 = 0 and S12 = S21 = 0.5, D is -0.25 and both transmissions become 2,
    // which undoes the loss of one half.
    set_complex_array(result, {a / D, -c / D, -b / D, d / D});
}
