// Array and polynomial built-ins: building arrays from values or slices,
// counting elements, and evaluating a polynomial given by its coefficients,
// its derivative or its integral.
#include <climits>
#include <cmath>
#include <complex>
#include <cstring>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/distributions.h"
#include "utils/utils.h"

namespace {

using Complex = std::complex<double>;

// The kinds match the first argument of makearray, which is range-checked to 1 to 3 before use.
// Kinds 1 and 2 go to list_elements and kind 3 to make_strings.
enum ListKind { kRealList = 1, kComplexList = 2, kStringList = 3 };

// Text is a one-dimensional character array, so a scalar or a table of characters does not count
// as a string.
bool is_string(const ip_pvalue *v) { return v->type == SYM_CHARACTER && v->ndims == 1; }

// Elements of a real or complex list from `count` values; false after the
// kind's message.
bool list_elements(ip_pvalue *result, ip_pvalue *values, int count, int kind)
{
    std::vector<double> reals;
    std::vector<Complex> complexes;
    // Both vectors are filled in the same pass, and the kind decides at the end which one becomes
    // the result. Nothing is written to the result before every value has passed its type check.
    for (int k = 0; k < count; ++k) {
        const ip_pvalue *v = &values[k];
        bool number = v->type == SYM_INTEGER || v->type == SYM_REAL;
        if (kind == kRealList && !number) {
            report_error("    Function `%s': Illegal datatype in real-number list.\n"
                         "    Datatypes must be either integer or real.",
                         "makearray");
            return false;
        }
        if (kind == kComplexList && !number && v->type != SYM_COMPLEX) {
            report_error("    Function `%s': Illegal datatype in complex-number list.\n"
                         "    Datatypes must be either integer, real, or complex.",
                         "makearray");
            return false;
        }
        // For a real list each value passed the check above, so it has no imaginary part to lose
        // here. For a complex list this vector is filled but not used.
        reals.push_back(element_of(v, 0).real());
        complexes.push_back(v->type == SYM_COMPLEX ? element_of(v, 0) : Complex(real_value(v), 0.0));
    }
    return kind == kRealList ? set_real_array(result, reals) : set_complex_array(result, complexes);
}

// The slice form: elements start to stop (from 1) of an array.
bool make_slice(ip_pvalue *result, ip_pvalue *arguments)
{
    const ip_pvalue *array = &arguments[0];
    long size = array->dims[0];
    bool typed = array->type == SYM_INTEGER || array->type == SYM_REAL || array->type == SYM_COMPLEX ||
                 array->type == SYM_POINTER;
    // The call counts from 1 with both ends included, the code from 0. Start 2 and stop 4 of a
    // five-element array give s = 1 and e = 3, so three elements are copied from offset 1.
    int s = arguments[1].value.i - 1, e = arguments[2].value.i - 1;
    // An empty slice is refused as well: s may equal e, which yields one element, but may not
    // exceed it. Character arrays fail the type test, so a string cannot be sliced.
    if (!typed || s < 0 || s > e || e >= size) {
        report_error("Incorrect/out of range arguments to makearray()\n");
        return false;
    }
    size_t element = static_cast<size_t>(sym_element_size(array->type));
    // String elements are shared with the source array, as pointers.
    return set_array(result, array->type, {e - s + 1}, static_cast<const char *>(array->value.array) + s * element,
                     static_cast<size_t>(e - s + 1) * element);
}

bool make_strings(ip_pvalue *result, ip_pvalue *values, int count)
{
    // Holds the strings made so far until the result's pointer block takes them over. A bad value
    // or a failed allocation part way through has to free them, because nothing else refers to
    // them yet.
    std::vector<char *> copies;
    for (int k = 0; k < count; ++k) {
        if (!is_string(&values[k])) {
            for (char *copy : copies)
                MMfree(copy);
            report_error("    Function `%s': Illegal datatype in string list.\n    Datatypes must be string.",
                         "makearray");
            return false;
        }
        // The terminator is counted and copied too, so each copy is a complete C string, and an
        // empty one still takes one byte.
        size_t size = std::strlen(string_of(&values[k])) + 1;
        char *copy = static_cast<char *>(MMalloc(size));
        if (!copy) {
            for (char *made : copies)
                MMfree(made);
            return fail(result, SYM_OUT_OF_MEMORY);
        }
        std::memcpy(copy, string_of(&values[k]), size);
        copies.push_back(copy);
    }
    return set_array(result, SYM_POINTER, {count}, copies.data(), copies.size() * sizeof(char *));
}

// x^p: exactly by multiplication up to the fourth power, beyond through the
// logarithm (0 where it would underflow).
double power(double x, int p)
{
    // Zero is settled first because the logarithm below has no value there. Power 0 gives 1 even
    // for x = 0, which keeps a variable with exponent 0 from wiping out its term.
    if (x == 0)
        return p == 0 ? 1.0 : 0.0;
    if (p <= 4) {
        double value = 1.0;
        for (int k = 0; k < p; ++k)
            value *= x;
        return value;
    }
    // The logarithm works on the absolute value, so the sign is put back at the end for odd
    // powers. For (-2)^5 the exponent is 5 ln 2, about 3.466, its exponential is 32 up to
    // rounding, and the result is -32.
    double exponent = p * std::log(std::fabs(x));
    // Magnitudes below e^-200, about 1e-87, count as 0. With x = 0.01 and p = 50 the exponent is
    // about -230, so the result is 0.
    if (exponent < -200)
        return 0.0;
    double value = std::exp(exponent);
    return x < 0 && p % 2 ? -value : value;
}

// The next exponent vector in graded descending lexicographic order.
void next_monomial(std::vector<int> &e)
{
    size_t v = e.size();
    size_t last = v - 1;
    bool all_zero = true;
    for (int x : e)
        all_zero = all_zero && x == 0;
    if (all_zero) {
        e[0] = 1;
        return;
    }
    // With the last exponent at zero, one unit moves from the last nonzero variable to its right
    // neighbour, as in (2,0) to (1,1). The search stops in range because the all-zero vector has
    // already been handled.
    if (e[last] == 0) {
        size_t k = last;
        while (e[k] == 0)
            --k;
        --e[k];
        ++e[k + 1];
        return;
    }
    long earlier = -1;
    for (size_t k = 0; k < last; ++k)
        if (e[k] != 0)
            earlier = static_cast<long>(k);
    // The last variable's exponent is gathered and put, with one unit taken from the nearest
    // earlier nonzero variable, just right of that variable: (1,0,1) becomes (0,2,0). The total
    // degree stays the same.
    if (earlier >= 0) {
        int gathered = e[last];
        // Cleared before the write to earlier + 1, since that can be the last position itself:
        // (1,1) becomes (0,2).
        e[last] = 0;
        --e[earlier];
        e[earlier + 1] = gathered + 1;
        return;
    }
    // The whole degree sits in the last variable, so this degree is finished. The next one starts
    // with everything in the first variable: (0,2) becomes (3,0).
    int gathered = e[last];
    e[last] = 0;
    e[0] = gathered + 1;
}

// The polynomial (mode 0), its derivative by variable `mode` (from 1), or
// for mode < 0 its integral from 0 in one variable. Status 1 for more than
// 20 variables in value mode.
int evaluate_polynomial(int mode, const double *c, int n, const double *x, int variables, double *value)
{
    // Coefficient i - 1 belongs to x^(i-1) and integrates to x^i / i, with the power built up step
    // by step. For coefficients 1, 2 and x = 3 the sum is 3 + 2·9/2 = 12.
    if (mode < 0) {
        double sum = 0, xp = 1;
        for (int i = 1; i <= n; ++i) {
            xp *= x[0];
            sum += c[i - 1] * xp / i;
        }
        *value = sum;
        return 0;
    }
    if (mode == 0 && variables > 20)
        return 1;
    std::vector<int> e(static_cast<size_t>(variables), 0);
    // The constant term starts the value and drops out of a derivative. c[0] is read whatever n
    // is, so the caller must supply at least one element; coefficients_of sees to that with its
    // padding.
    double sum = mode == 0 ? c[0] : 0.0;
    for (int k = 1; k < n; ++k) {
        // Advances before the zero test, because a skipped coefficient still uses up its monomial.
        // Moving it below the test would pair all later coefficients with the wrong exponents.
        next_monomial(e);
        if (c[k] == 0)
            continue;
        // For coefficients 1, 2, 3 and x = 2 in one variable, the value is 1 + 4 + 12 = 17.
        if (mode == 0) {
            double term = c[k];
            for (int j = 0; j < variables; ++j)
                term *= power(x[j], e[j]);
            sum += term;
        } else if (mode <= variables && e[mode - 1] > 0) {
            // The exponent comes down as a factor and drops by one, and the test for e > 0 keeps
            // it from going negative. For coefficients 1, 2, 3 and x = 2 the derivative is 2 +
            // 3·2·2 = 14. A mode above the number of variables adds nothing, so the sum stays 0.
            double term = c[k] * e[mode - 1];
            for (int j = 0; j < variables; ++j)
                term *= power(x[j], j == mode - 1 ? e[j] - 1 : e[j]);
            sum += term;
        }
    }
    *value = sum;
    return 0;
}

bool coefficients_of(ip_pvalue *result, const ip_pvalue *c, std::vector<double> *coefficients)
{
    // A scalar or a list of another type gets a message, while an array of more dimensions gets
    // only the mismatch status.
    if (c->ndims == 0 || (c->ndims == 1 && c->type != SYM_REAL)) {
        report_error("The '%s' function requires a real input array", "eval_poly");
        return false;
    }
    if (c->ndims != 1)
        return fail(result, SYM_MISMATCHED_ARGUMENT);
    const double *values = static_cast<const double *>(c->value.array);
    coefficients->assign(values, values + c->dims[0]);
    // One zero beyond the coefficients keeps c[0] readable for an empty array. Callers pass size()
    // - 1 as the count, so the padding is never taken as a coefficient.
    coefficients->push_back(0.0);
    return true;
}

// The variable: an integer is taken as the real it stands for.
bool variable_of(ip_pvalue *result, const ip_pvalue *x, double *value)
{
    if (!is_scalar_number(x))
        return fail(result, SYM_MISMATCHED_ARGUMENT);
    *value = real_value(x);
    return true;
}

bool mode_of(ip_pvalue *result, const ip_pvalue *m, int *mode)
{
    // The full int range is accepted because negative modes are meaningful: they select the
    // integral.
    int status = get_integer_sym_val("eval_poly", m, INT_MIN, INT_MAX, mode);
    if (status != 0)
        gsym_status = status;
    return status == 0;
}

} // namespace

void do_makearray(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (count == 0) {
        report_error("    Function `%s': array type parameter is missing", "makearray");
        return;
    }
    if (count == 1) {
        report_error("    Function `%s': at least one array value must be specified", "makearray");
        return;
    }
    // The slice form is recognised before the kind is read, since its first argument is an array
    // and not a kind number. With a scalar first, as in makearray(1, 2, 4), the call builds the
    // real list 2, 4.
    if (count == 3 && arguments[0].ndims == 1 && arguments[1].type == SYM_INTEGER && arguments[1].ndims == 0 &&
        arguments[2].type == SYM_INTEGER && arguments[2].ndims == 0) {
        make_slice(result, arguments);
        return;
    }
    int kind = 0;
    if ((gsym_status = get_integer_sym_val("makearray", &arguments[0], 1, 3, &kind)) != 0)
        return;
    if (kind == kStringList)
        make_strings(result, arguments + 1, count - 1);
    else
        list_elements(result, arguments + 1, count - 1, kind);
}

void deriv_makearray(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    // The arguments are the call's values followed by as many derivatives. With six of them n is
    // 3, the kind is argument 0, and the elements are the derivatives at 4 and 5; the one at 3
    // belongs to the kind and is skipped.
    int n = count / 2, kind = 0;
    if (n < 2)
        return;
    if ((gsym_status = get_integer_sym_val("makearray", &arguments[0], 1, 3, &kind)) != 0)
        return;
    if (kind == kStringList) {
        report_error("    Function `%s': Datatype `%d' unknown or not supported.", "makearray", kind);
        return;
    }
    list_elements(result, arguments + n + 1, n - 1, kind);
}

// A real array, or a complex one when any value is complex.
static void numeric_list(ip_pvalue *result, ip_pvalue *values, int count)
{
    // The types are checked here under the name `list', so the checks in list_elements, which name
    // makearray, do not fail for these values. The whole list is scanned first because one complex
    // value makes every element complex.
    bool complex_values = false;
    for (int k = 0; k < count; ++k) {
        if (!is_numeric_type(values[k].type)) {
            report_error("    Function `%s': Illegal datatype in list.\n"
                         "    Datatypes must be either integer, real, or complex.",
                         "list");
            return;
        }
        complex_values = complex_values || values[k].type == SYM_COMPLEX;
    }
    list_elements(result, values, count, complex_values ? kComplexList : kRealList);
}

void do_list(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (count == 0) {
        report_error("    Function `%s': at least one array value must be specified", "list");
        return;
    }
    numeric_list(result, arguments, count);
}

void deriv_list(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (count < 2)
        return;
    // The second half of the arguments holds the derivatives. The element type follows from them,
    // not from the values in the first half.
    numeric_list(result, arguments + count / 2, count / 2);
}

void do_length(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *x = &arguments[0];
    // A scalar has length 0, not 1. An array with no elements or with more than one dimension is a
    // mismatch.
    if (x->ndims == 0)
        set_integer(result, 0);
    else if (is_vector(x))
        set_integer(result, x->dims[0]);
    else
        fail(result, SYM_MISMATCHED_ARGUMENT);
}

void do_get_array_size(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    // Stricter than do_length about the type, but an empty real array is accepted here and gives
    // 0.
    if (count == 1 && arguments[0].ndims == 1 && arguments[0].type == SYM_REAL)
        set_integer(result, arguments[0].dims[0]);
    else
        fail(result, SYM_MISMATCHED_ARGUMENT);
}

void do_eval_poly(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    std::vector<double> c;
    double x = 0;
    int mode = 0;
    // The readers run in argument order and stop at the first failure, whose status or message
    // then stands.
    if (!coefficients_of(result, &arguments[0], &c) || !variable_of(result, &arguments[1], &x) ||
        !mode_of(result, &arguments[2], &mode))
        return;
    double value = 0;
    // With one variable there is no second one to differentiate by, so these modes give 0.
    if (mode >= 2)
        value = 0.0;
    else
        evaluate_polynomial(mode, c.data(), static_cast<int>(c.size()) - 1, &x, 1, &value);
    set_real(result, value);
}

void deriv_eval_poly(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    std::vector<double> c, dc;
    double x = 0, dx = 0;
    int mode = 0;
    // Arguments 0 to 2 are the values and 3 to 5 their derivatives, in the same order. The mode's
    // derivative, argument 5, is not read.
    if (!coefficients_of(result, &arguments[0], &c) || !variable_of(result, &arguments[1], &x) ||
        !mode_of(result, &arguments[2], &mode) || !variable_of(result, &arguments[4], &dx))
        return;
    int n = static_cast<int>(c.size()) - 1;
    // d/dx of the mode-m value is the mode m + 1 value: the integral's
    // derivative is the polynomial, the polynomial's its first derivative.
    double slope = 0;
    if (mode + 1 < 2)
        evaluate_polynomial(mode + 1, c.data(), n, &x, 1, &slope);
    double value = slope * dx;
    const ip_pvalue *coefficient_derivatives = &arguments[3];
    // The polynomial is linear in its coefficients, so their share is the same evaluation with the
    // derivatives in their place. Coefficients 1, 2, 3 at x = 2 in mode 0 with dx = 0.5 give
    // 14·0.5 = 7, and coefficient derivatives 1, 0, 0 add 1, for 8. Anything but a real list here
    // adds nothing.
    if (coefficient_derivatives->ndims == 1 && coefficient_derivatives->type == SYM_REAL) {
        const double *d = static_cast<const double *>(coefficient_derivatives->value.array);
        dc.assign(d, d + coefficient_derivatives->dims[0]);
        dc.push_back(0.0);
        double part = 0;
        if (mode < 2)
            evaluate_polynomial(mode, dc.data(), static_cast<int>(dc.size()) - 1, &x, 1, &part);
        value += part;
    }
    set_real(result, value);
}
