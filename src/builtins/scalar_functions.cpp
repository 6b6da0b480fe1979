// Scalar numeric built-ins: functions that map one or a few numbers to a number.
#include <cmath>
#include <complex>
#include <utility>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLargest = 1.79769313486231e308;
// The value the netlist front end gives a quantity that was not set.
constexpr double kNoValue = 5.720414106403973e307;

// American Wire Gauge diameters in inches, gauges 9 to 46.
constexpr double kWireGaugeInches[] = {
    0.1144,  0.1019,  0.09074, 0.08081, 0.07196, 0.06408,  0.05707,  0.05082, 0.04526, 0.0403,
    0.03589, 0.03196, 0.02846, 0.02535, 0.02257, 0.0201,   0.0179,   0.01594, 0.0142,  0.01264,
    0.01126, 0.01003, 0.008928, 0.00795, 0.00708, 0.006305, 0.005615, 0.005,   0.004453, 0.003965,
    0.003531, 0.003145, 0.0028,  0.00249, 0.00222, 0.00197,  0.00176,  0.00157};

// The opening of every function here: status and result cleared, then the
// first `count` arguments checked as scalars.
bool start(ip_pvalue *result, ip_pvalue *arguments, int count, bool complex_allowed)
{
    gsym_status = 0;
    sym_clear_result(result);
    for (int k = 0; k < count; ++k)
        if (!accept_scalar(result, &arguments[k], complex_allowed))
            return false;
    return true;
}

std::complex<double> complex_value(const ip_pvalue *v)
{
    if (v->type == SYM_COMPLEX)
        return {v->value.c[0], v->value.c[1]};
    return {real_value(v), 0.0};
}

// The principal root of z² + 1, the derivative of arcsinh being its reciprocal.
std::complex<double> root_of_square_plus_one(std::complex<double> z) { return std::sqrt(z * z + 1.0); }

double real_arcsinh(double x)
{
    double a = std::fabs(x);
    if (a < 2.58e-8)
        return x;
    double value = a > 1.34e8 ? std::log(a) + 0.6931471805599453 : std::log(a + std::sqrt(a * a + 1.0));
    return x <= 0 ? -value : value;
}

struct LimitSelection {
    double value;
    int source;   // slot the value came from: 0 the value, 3 the default
    double lower;
    double upper;
    bool swapped;
};

} // namespace

void do_abs(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 1, false))
        return;
    const ip_pvalue *x = &arguments[0];
    if (x->type == SYM_INTEGER)
        set_integer(result, x->value.i < 0 ? -x->value.i : x->value.i);
    else
        set_real(result, x->value.r > 0 ? x->value.r : x->value.r < 0 ? -x->value.r : 0.0);
}

void do_sgn(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 1, false))
        return;
    const ip_pvalue *x = &arguments[0];
    if (x->type == SYM_INTEGER)
        set_integer(result, (x->value.i > 0) - (x->value.i < 0));
    else
        set_real(result, x->value.r > 0 ? 1.0 : x->value.r < 0 ? -1.0 : 0.0);
}

void do_step(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 1, false))
        return;
    const ip_pvalue *x = &arguments[0];
    if (x->type == SYM_INTEGER && x->value.i != 0)
        set_integer(result, x->value.i > 0 ? 1 : 0);
    else
        set_real(result, real_value(x) > 0 ? 1.0 : real_value(x) < 0 ? 0.0 : 0.5);
}

void do_ramp(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 1, false))
        return;
    const ip_pvalue *x = &arguments[0];
    if (x->type == SYM_INTEGER)
        set_integer(result, x->value.i > 0 ? x->value.i : 0);
    else
        set_real(result, x->value.r > 0 ? x->value.r : 0.0);
}

void do_rect(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 3, false))
        return;
    double x = real_value(&arguments[0]), centre = real_value(&arguments[1]), width = real_value(&arguments[2]);
    if (width == 0) {
        set_real(result, x == centre ? 1.0 : 0.0);
        return;
    }
    // A negative width trades inside and outside.
    double half = 0.5 * std::fabs(width);
    double inside = width > 0 ? 1.0 : 0.0;
    double lo = centre - half, hi = centre + half;
    if (x == lo || x == hi)
        set_real(result, 0.5);
    else
        set_real(result, x > lo && x < hi ? inside : 1.0 - inside);
}

void do_sinc(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 1, false))
        return;
    double x = real_value(&arguments[0]);
    set_real(result, std::fabs(x) >= 1e-6 ? std::sin(x) / x : 1.0 - x * x / 6.0);
}

void deriv_sinc(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 2, false))
        return;
    double x = real_value(&arguments[0]), dx = real_value(&arguments[1]);
    if (std::fabs(x) >= 1e-5)
        set_real(result, (x * std::cos(x) - std::sin(x)) * dx / (x * x));
    else
        set_real(result, -x * dx / 3.0);
}

void do_arcsinh(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 1, true))
        return;
    const ip_pvalue *x = &arguments[0];
    if (x->type != SYM_COMPLEX) {
        set_real(result, real_arcsinh(real_value(x)));
        return;
    }
    std::complex<double> z = complex_value(x);
    std::complex<double> u = z + root_of_square_plus_one(z);
    double size = std::norm(u);
    if (size == 0) {
        fail(result, SYM_LOG_OF_ZERO);
        return;
    }
    set_complex(result, 0.5 * std::log(size), std::atan2(u.imag(), u.real()));
}

void deriv_arcsinh(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!accept_scalar(result, &arguments[0], true) || !accept_scalar(result, &arguments[1], true))
        return;
    std::complex<double> dx = complex_value(&arguments[1]);
    std::complex<double> derivative;
    if (arguments[0].type != SYM_COMPLEX) {
        double x = real_value(&arguments[0]), a = std::fabs(x);
        double factor = a < 1.49e-8 ? 1.0 : a > 9.49e7 ? 1.0 / a : 1.0 / std::sqrt(x * x + 1.0);
        derivative = factor * dx;
        if (arguments[1].type != SYM_COMPLEX) {
            set_real(result, derivative.real());
            return;
        }
    } else {
        derivative = dx / root_of_square_plus_one(complex_value(&arguments[0]));
    }
    set_complex(result, derivative.real(), derivative.imag());
}

void do_jn(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (arguments[0].ndims > 0 || arguments[1].ndims > 0) {
        fail(result, SYM_FUNCTION_NO_ARRAYS);
        return;
    }
    const ip_pvalue *order = &arguments[0];
    bool integral = order->type == SYM_INTEGER ||
                    (order->type == SYM_REAL && order->value.r == std::trunc(order->value.r) &&
                     std::fabs(order->value.r) < 2147483647.0);
    if (!integral || !accept_scalar(result, &arguments[1], false)) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    set_real(result, ::jn(static_cast<int>(real_value(order)), real_value(&arguments[1])));
}

void do_rem(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!one_or_two_arguments("rem", count) || !start(result, arguments, count, true))
        return;
    double x = std::abs(complex_value(&arguments[0]));
    if (arguments[0].type != SYM_COMPLEX)
        x = real_value(&arguments[0]);
    double y = 0.0;
    if (count == 2)
        y = arguments[1].type == SYM_COMPLEX ? std::abs(complex_value(&arguments[1])) : real_value(&arguments[1]);
    // fmod is x - trunc(x/y)·y computed exactly, for quotients of any size.
    set_real(result, y == 0 ? x : std::fmod(x, y));
}

void deriv_rem(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    if (!start(result, arguments, count, false))
        return;
    set_real(result, real_value(&arguments[count / 2]));
}

void do_dphase(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 2, true))
        return;
    auto phase = [](const ip_pvalue *v) {
        std::complex<double> z = complex_value(v);
        return z.real() == 0 && z.imag() == 0 ? 0.0 : std::atan2(z.imag(), z.real());
    };
    double d = phase(&arguments[0]) - phase(&arguments[1]);
    if (d > kPi)
        d -= kTwoPi;
    else if (!(d >= -kPi))
        d += kTwoPi;
    set_real(result, d);
}

void do_awg_dia(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 1, false))
        return;
    double gauge = std::trunc(real_value(&arguments[0]));
    if (gauge >= 9 && gauge <= 46)
        set_real(result, kWireGaugeInches[static_cast<int>(gauge) - 9] * 0.0254);
    else
        set_real(result, 0.0);
}

void do_setDT(ip_pvalue *result, ip_pvalue *arguments, int)
{
    if (!start(result, arguments, 1, false))
        return;
    // The transient then puts its points on the multiples of the output step.
    if (gCircuit)
        gCircuit->SetDTUsed = 1;
    set_real(result, real_value(&arguments[0]));
}

void do_qinterp(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *table = &arguments[1];
    if (!is_scalar_number(&arguments[0]) || table->type != SYM_REAL || table->ndims != 2 || table->dims[1] != 2 ||
        table->dims[0] < 1) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    double x = real_value(&arguments[0]);
    const double *rows = static_cast<const double *>(table->value.array);
    int n = table->dims[0];
    int i = 0;
    while (i < n && !(rows[2 * i] >= x))
        ++i;
    if (i == 0 || i == n) {
        set_real(result, rows[2 * (i == 0 ? 0 : n - 1) + 1]);
        return;
    }
    double x0 = rows[2 * (i - 1)], y0 = rows[2 * (i - 1) + 1], x1 = rows[2 * i], y1 = rows[2 * i + 1];
    if (y1 == y0)
        set_real(result, y1);
    else if (x1 == x0)
        set_real(result, 0.5 * (y1 + y0));
    else
        set_real(result, y1 + (y1 - y0) / (x1 - x0) * (x - x1));
}

void do_n_state(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const ip_pvalue *array = &arguments[0];
    if (array->ndims != 1 || array->dims[0] < 1 ||
        !(array->type == SYM_INTEGER || array->type == SYM_REAL || array->type == SYM_COMPLEX)) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    if (!accept_scalar(result, &arguments[1], true))
        return;
    std::complex<double> target = complex_value(&arguments[1]);
    double best = kLargest;
    int index = 0;
    for (int k = 0; k < array->dims[0]; ++k) {
        std::complex<double> element;
        if (array->type == SYM_INTEGER)
            element = static_cast<const int *>(array->value.array)[k];
        else if (array->type == SYM_REAL)
            element = static_cast<const double *>(array->value.array)[k];
        else
            element = {static_cast<const double *>(array->value.array)[2 * k],
                       static_cast<const double *>(array->value.array)[2 * k + 1]};
        double distance = std::norm(element - target);
        if (distance < best) {
            best = distance;
            index = k;
        }
    }
    set_integer(result, index);
}

namespace {

// The value, default and bounds of limit_warn from its four numeric slots;
// false after reporting a missing value.
bool select_limits(const OptionalReal *slots, LimitSelection *selection)
{
    if (slots[0].given && slots[0].value != kNoValue) {
        selection->value = slots[0].value;
        selection->source = 0;
    } else if (slots[3].given) {
        selection->value = slots[3].value;
        selection->source = 3;
    } else {
        report_error("`%s': value or default must be supplied", "limit_warn");
        return false;
    }
    selection->lower = slots[1].given ? slots[1].value : -kLargest;
    selection->upper = slots[2].given ? slots[2].value : kLargest;
    selection->swapped = selection->upper < selection->lower;
    if (selection->swapped)
        std::swap(selection->lower, selection->upper);
    return true;
}

} // namespace

void do_limit_warn(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    const BuiltInDesc *descriptor = built_in_row(kRowLimitWarn);
    OptionalReal slots[4];
    if (!process_real_arguments(count < 4 ? count : 4, 0, arguments, 4, slots, descriptor))
        return;
    const char *name = nullptr;
    if (count >= 5 && arguments[4].type != SYM_DEFAULT_ARGUMENT) {
        if (!sym_is_string(&arguments[4])) {
            fail(result, SYM_MISMATCHED_ARGUMENT);
            return;
        }
        name = static_cast<const char *>(arguments[4].value.array);
    }
    LimitSelection limits;
    if (!select_limits(slots, &limits))
        return;
    double value = limits.value;
    if (value < limits.lower || value > limits.upper) {
        value = value < limits.lower ? limits.lower : limits.upper;
        if (name)
            report_warning("`%s' limited to %g", name, value);
    }
    set_real(result, value);
}

void deriv_limit_warn(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    gsym_status = 0;
    sym_clear_result(result);
    const BuiltInDesc *descriptor = built_in_row(kRowLimitWarn);
    int n = count / 2, used = n < 4 ? n : 4;
    OptionalReal values[4], derivatives[4];
    if (!process_real_arguments(used, 0, arguments, 4, values, descriptor) ||
        !process_real_arguments(used, n, arguments + n, 4, derivatives, descriptor))
        return;
    LimitSelection limits;
    if (!select_limits(values, &limits))
        return;
    auto derivative = [&](int slot) { return derivatives[slot].given ? derivatives[slot].value : 0.0; };
    double lower_derivative = values[1].given ? derivative(1) : 0.0;
    double upper_derivative = values[2].given ? derivative(2) : 0.0;
    if (limits.swapped)
        std::swap(lower_derivative, upper_derivative);
    if (limits.value < limits.lower)
        set_real(result, lower_derivative);
    else if (limits.value > limits.upper)
        set_real(result, upper_derivative);
    else
        set_real(result, derivative(limits.source));
}
