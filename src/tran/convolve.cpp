// Convolution kernels: the output of a response h driven by an input history
// x, split into the part fixed by the stored history and the part linear in
// the unknown present input, so that a device stamps y = y0 + g x_new.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tran/tran.h"
#include "utils/utils.h"

namespace {

// Breakpoints closer than this are one point.
constexpr double kTimeTolerance = 8.9e-14;

double lerp(double t, double t0, double v0, double t1, double v1)
{
    // Two points at the same time give v0 instead of a division by zero.
    return t1 == t0 ? v0 : v0 + (v1 - v0) * (t - t0) / (t1 - t0);
}

// The exact integral over a length L of the product of two linear pieces with
// end values (ha, xa) and (hb, xb).
double product_integral(double L, double ha, double hb, double xa, double xb)
{
    // The trapezoid of the end products less a correction: with L = 1 and both pieces rising from
    // 0 to 1 it gives 1/2 - 1/6 = 1/3, the integral of t squared.
    return L * ((ha * xa + hb * xb) / 2 - (hb - ha) * (xb - xa) / 6);
}

// Sums weight times input over the response samples at delays of one step or more. Shorter delays
// belong to sampled_present_part, which stops at the same limit, so no sample counts twice. Both
// time arrays must ascend, and x must hold at least one point.
double sampled_history_part(const Waveform *h, const ConvolveData *data, const Waveform *x)
{
    const double delta = data->t_new - data->t_old;
    const double *s = x->times, *xv = x->values;
    const int m = x->count - 1;
    double sum = 0.0;
    int j = 0;
    while (j < h->count && h->times[j] < delta)
        ++j;
    int k = m;
    for (; j < h->count && data->t_new - h->times[j] > s[0]; ++j) {
        double g = data->t_new - h->times[j];
        // g falls as j grows, so k only moves down and one pass over the history serves the whole
        // sum.
        while (k > 0 && s[k] > g)
            --k;
        double value;
        // A time on a stored point, or past the last one, takes the stored value; this also keeps
        // k + 1 in range below.
        if (g == s[k] || k == m)
            value = xv[k];
        else if (data->interpolation_order == 2 && k > 1 && k < m) {
            // Lagrange parabola through the points k - 1, k and k + 1.
            double a = s[k - 1], b = s[k], c = s[k + 1];
            value = xv[k - 1] * (g - b) * (g - c) / ((a - b) * (a - c)) +
                    xv[k] * (g - a) * (g - c) / ((b - a) * (b - c)) + xv[k + 1] * (g - a) * (g - b) / ((c - a) * (c - b));
        } else
            value = lerp(g, s[k], xv[k], s[k + 1], xv[k + 1]);
        sum += value * h->values[j];
    }
    for (; j < h->count; ++j)
        sum += h->values[j] * xv[0];
    return sum;
}

// Within the step the input is the line x_new + (x_old - x_new) * tau / delta, so two sums
// suffice. With delta = 2 and one sample of weight 4 at 0.5, B = 4 and C = 2: the derivative is 3
// and x_old carries the other 1.
double sampled_present_part(const Waveform *h, ConvolveData *data)
{
    const double delta = data->t_new - data->t_old;
    double B = 0.0, C = 0.0;
    for (int i = 0; i < h->count && h->times[i] < delta; ++i) {
        B += h->values[i];
        C += h->times[i] * h->values[i];
    }
    data->derivative = B - C / delta;
    return (data->x_old - data->x_new) * C / delta + data->x_new * B;
}

// The trapezoid area of h from tau to its end (h is zero before its first point).
double area_from(const Waveform *h, int i, double tau)
{
    const double *t = h->times, *v = h->values;
    double area = 0.0, left = tau, left_value = lerp(tau, t[i], v[i], t[i + 1], v[i + 1]);
    for (int k = i + 1; k < h->count; ++k) {
        area += (t[k] - left) * (left_value + v[k]) / 2;
        left = t[k];
        left_value = v[k];
    }
    return area;
}

double linear_history_part(const Waveform *h, const ConvolveData *data, const Waveform *x)
{
    const double delta = data->t_new - data->t_old;
    const int n = h->count;
    if (n < 2 || h->times[n - 1] <= delta)
        return 0.0;
    const double *tau = h->times, *hv = h->values, *s = x->times, *xv = x->values;
    double cur = std::max(delta, tau[0]);
    int i = 0;
    while (i + 2 < n && tau[i + 1] <= cur)
        ++i;
    int k = x->count - 1;
    // The tolerance passes over an input point that nearly coincides with the start and would give
    // a piece of almost no length.
    while (k > 0 && s[k - 1] >= data->t_new - cur - kTimeTolerance)
        --k;
    double sum = 0.0;
    for (;;) {
        if (k == 0) {
            // The input is constant at its first value before its history.
            sum += xv[0] * (area_from(h, i, cur) + h->tail_area);
            break;
        }
        double next_h = tau[i + 1], next_x = data->t_new - s[k - 1];
        double next = std::min(next_h, next_x);
        double ha = lerp(cur, tau[i], hv[i], tau[i + 1], hv[i + 1]);
        double hb = lerp(next, tau[i], hv[i], tau[i + 1], hv[i + 1]);
        double xa = lerp(data->t_new - cur, s[k - 1], xv[k - 1], s[k], xv[k]);
        double xb = lerp(data->t_new - next, s[k - 1], xv[k - 1], s[k], xv[k]);
        if (!(ha == 0.0 && hb == 0.0) && !(xa == 0.0 && xb == 0.0))
            sum += product_integral(next - cur, ha, hb, xa, xb);
        cur = next;
        // Breakpoints of input and response may coincide, so both tests run and k and i can
        // advance in the same pass.
        if (next_x <= next + kTimeTolerance) {
            --k;
        }
        if (next_h <= next + kTimeTolerance) {
            if (++i == n - 1)
                break; // h ends while the input remains: its tail is not used
        }
    }
    return sum;
}

// A0 is the integral of h over the step and A1 that of tau * h; they play the parts of B and C in
// sampled_present_part. For h = 1 throughout and delta = 2 both are 2, so the derivative is 1 and
// x_old and x_new weigh the same.
double linear_present_part(const Waveform *h, ConvolveData *data)
{
    const double delta = data->t_new - data->t_old;
    // Cleared before the early return, so a response that starts after the step reports no
    // conductance.
    data->derivative = 0.0;
    if (h->count < 2 || h->times[0] >= delta)
        return 0.0;
    double A0 = 0.0, A1 = 0.0;
    for (int i = 0; i + 1 < h->count && h->times[i] < delta; ++i) {
        double g = h->times[i], l = h->values[i];
        // The segment that crosses the end of the step is cut at delta; r is the rise of h over
        // what remains.
        double end = std::min(h->times[i + 1], delta);
        double L = end - g;
        double r = lerp(end, g, l, h->times[i + 1], h->values[i + 1]) - l;
        A0 += L * (2 * l + r) / 2;
        A1 += L * ((l * L + g * r) / 2 + g * l) + r * L * L / 3;
    }
    data->derivative = A0 - A1 / delta;
    return A1 * (data->x_old - data->x_new) / delta + data->x_new * A0;
}

} // namespace

void convolve_data_set_time(double t, ConvolveData *data) { data->t_old = t; }
void convolve_data_set_newtime(double t, ConvolveData *data) { data->t_new = t; }
void convolve_data_set_newvalue(double x, ConvolveData *data) { data->x_new = x; }
void convolve_data_set_value(double x, ConvolveData *data) { data->x_old = x; }

double waveform_convolve_without_last_point(const Waveform *h, const ConvolveData *data, const Waveform *x)
{
    if (x->count < 1)
        return 0.0;
    if (h->kind == 1)
        return sampled_history_part(h, data, x);
    if (h->kind == 2)
        return linear_history_part(h, data, x);
    return 0.0;
}

double waveform_convolve_with_last_point(const Waveform *h, ConvolveData *data)
{
    // Both kernels divide by t_new - t_old, so equal times must be caught before they are reached.
    if ((h->kind == 1 || h->kind == 2) && data->t_new == data->t_old) {
        // A step of zero length (time 0) sees only the response's constant.
        data->derivative = h->constant;
        return data->x_new * h->constant;
    }
    if (h->kind == 1)
        return sampled_present_part(h, data);
    if (h->kind == 2)
        return linear_present_part(h, data);
    return 0.0;
}

// With x_new at zero, the result is the part fixed by the past, while data->derivative receives
// the slope; the caller adds slope times present input. x_old comes from the last stored input,
// and x_new is still zero on return.
double waveform_convolve_incompletely(const Waveform *h, ConvolveData *data, const Waveform *x)
{
    if (h->kind == 4) {
        data->derivative = h->constant;
        return 0.0;
    }
    if (h->kind < 1 || h->kind > 3 || x->count < 1)
        return 0.0;
    data->x_old = x->values[x->count - 1];
    data->x_new = 0.0;
    // The cast is needed because the controller writes its step coefficients into h->times even
    // when update is 0; the states themselves stay unchanged.
    if (h->kind == 3)
        return waveform_canonic_controller(const_cast<Waveform *>(h), data, x, 0);
    return waveform_convolve_without_last_point(h, data, x) + waveform_convolve_with_last_point(h, data);
}

int waveform_convolve_inverse_of_a_plus_bs_new(double *y, double a, double b, double y_old, ConvolveData *data)
{
    return waveform_convolve_inverse_of_a_plus_bs_from_data(y, &data->derivative, a, b, data->t_old, data->x_old,
                                                            data->t_new, data->x_new, y_old);
}

int waveform_convolve_inverse_of_a_plus_bs(double *y, double a, double b, double y_old, ConvolveData *data,
                                           const Waveform *x)
{
    if (x->count > 0)
        data->x_old = x->values[x->count - 1];
    return waveform_convolve_inverse_of_a_plus_bs_new(y, a, b, y_old, data);
}

// Keeps a running integral over the window: the trapezoid of the new step is added and the stretch
// that slides out is taken off. Before time 0 the input counts as initial. With window = 4 and a
// step from 3 to 5, initial * 1 leaves first, then the area of x from 0 to 1.
int convolve_data_average(double initial, double previous, double previous_sum, ConvolveData *data, double window,
                          double *sum, double *average, const Waveform *x)
{
    // Written as a negation so that a NaN window is refused too.
    if (!(window > 0.0)) {
        PrintErrorMessages(5, nullptr, "%s", tran_get_message(117));
        return 0;
    }
    double H = (data->t_new - data->t_old) * (previous + data->x_new) / 2;
    if (data->t_old < window)
        H -= initial * (std::min(data->t_new, window) - data->t_old);
    if (data->t_new > window) {
        double area = 0.0;
        if (!waveform_area(&area, std::max(data->t_old - window, 0.0), data->t_new - window, x))
            return 0;
        H -= area;
    }
    *sum = previous_sum + H;
    *average = *sum / window;
    data->derivative = (data->t_new - data->t_old) / (2 * window);
    return 1;
}

double waveform_canonic_controller(Waveform *h, ConvolveData *data, const Waveform *x, int update)
{
    // Coefficients: denominator (leading one first) then numerator, n each,
    // and the time scale after them; states z_1 .. z_(n-1) and the two step
    // coefficients A, D live in the times array at 1 .. n + 1.
    const int n = h->count;
    const double *den = h->values, *num = h->values + n;
    const double w = h->values[2 * n];
    double *z = h->times;
    // The start is a steady state: with d non-zero the last state is x / d, the others are zero,
    // and the gain is c / d + num[0]. With d = 0 a large finite gain stands in, 1e8 for positive c
    // and -1e8 otherwise.
    if (data->t_new == 0.0) {
        if (n == 1) {
            data->derivative = num[0];
            return data->x_new * num[0];
        }
        const double d = den[n - 1], c = num[n - 1];
        const double e0 = d != 0.0 ? 1.0 / d : c > 0 ? 1e8 : -1e8;
        if (update) {
            for (int i = 0; i < n; ++i)
                z[i] = 0.0;
            if (d != 0.0)
                z[n - 1] = data->x_new / d;
            else if (c != 0.0) {
                z[n - 1] = e0 * data->x_new / c;
                if (n > 2)
                    z[n - 2] = data->x_new / den[n - 2];
            }
            return 0.0;
        }
        const double gain = d != 0.0 ? c * e0 + num[0] : e0;
        data->derivative = gain;
        return gain * data->x_new;
    }
    const double delta = data->t_new - data->t_old, delay = h->tbound;
    double u_new = data->x_new, u_old = data->x_old, fraction = 1.0;
    if (delay != 0.0) {
        // The share of the delayed input that still depends on x_new: delay = 1 and delta = 4 give
        // 0.75. A delay longer than the step reads stored input alone.
        fraction = delay > delta ? 0.0 : 1.0 - delay / delta;
        // In an update x_new arrives already delayed by waveform_step_rational; delaying it here
        // again would shift the states.
        if (!update) {
            u_old = waveform_get_delayed_value(delay, data->t_old, data->x_old, x);
            u_new = waveform_get_delayed_value(delay, data->t_new, data->x_new, x);
        }
    }
    const double m = delta * w, h2 = m / 2;
    if (!update) {
        // Putting the chain of trapezoidal integrators into the equation of the first state gives
        // z_1 = A u_new + D. With n = 2, den = 1, 1 and h2 = 1, P is 2, A is 0.5 and D is u_old /
        // 2, so z_1 is the mean of old and new input.
        double P = 0.0, Q = 0.0, power = 1.0;
        for (int k = 0; k < n; ++k, power *= h2) {
            P += den[k] * power;
            if (k >= 1)
                Q += num[k] * power;
        }
        data->derivative = (Q / P + num[0]) * fraction;
        double T = 0.0;
        for (int i = 2; i <= n - 1; ++i) {
            double inner = 0.0, hp = 1.0;
            for (int j = 0; j <= n - 1 - i; ++j, hp *= h2)
                inner += den[i + j] * hp;
            T += z[i] * inner;
        }
        z[n] = h2 / P;
        z[n + 1] = n > 1 ? ((2 - P) * z[1] + m * u_old / 2 - m * T) / P : 0.0;
    }
    // The first state from the step coefficients, the others a chain of
    // trapezoidal integrators of the one before.
    double result = num[0] * u_new, previous_old = 0.0, previous_new = 0.0;
    for (int i = 1; i < n; ++i) {
        // Read before an update overwrites it, since the next state needs both the old and the new
        // value of this one.
        double old_value = z[i];
        // z[n] and z[n + 1] were left by the last pass with update 0, so an update must follow
        // such a pass for the same step.
        double new_value = i == 1 ? z[n] * u_new + z[n + 1] : old_value + h2 * (previous_new + previous_old);
        result += num[i] * new_value;
        if (update)
            z[i] = new_value;
        previous_old = old_value;
        previous_new = new_value;
    }
    return update ? num[0] * u_new : result;
}

ConvolveData *convolve_data_open()
{
    auto *data = static_cast<ConvolveData *>(std::calloc(1, sizeof(ConvolveData)));
    if (!data)
        PrintErrorMessages(9, "waveform", "    Insufficient memory.\n");
    else
        data->interpolation_order = 1;
    return data;
}

void convolve_data_close(ConvolveData *data) { std::free(data); }

double waveform2_convolve_incompletely(const Waveform *h, Tran2Data *tran, const Waveform *x)
{
    return waveform_convolve_incompletely(h, tran->convolve, x);
}

// Reads the last stored values of the node histories, whereas present_difference reads the iterate
// in tran->x.
void w_get_voltage_value(double *value, int i, int j, const Tran2Data *tran)
{
    double vi = 0.0, vj = 0.0;
    tran_data_get_node_voltage_value(&vi, i, tran);
    if (j != 0)
        tran_data_get_node_voltage_value(&vj, j, tran);
    *value = vi - vj;
}

namespace {

double present_difference(const Tran2Data *tran, int i, int j)
{
    return (i > 0 ? tran->x[i] : 0.0) - (j > 0 ? tran->x[j] : 0.0);
}

// C·dx/dt of a response's derivative term through the integrator of its own
// state: the current, with its conductance in *conductance.
double derivative_term_current(const Waveform *h, Tran2Data *tran, int i, int j, double *conductance)
{
    *conductance = 0.0;
    if (h->kind == 4 || h->derivative_term == 0.0 || !(tran->time > 0.0))
        return 0.0;
    const double C = h->derivative_term;
    return tran_integrate(tran, h->derivative_state, C * present_difference(tran, i, j), C, conductance);
}

} // namespace

double wf2_convolve_cap_with_lp(const Waveform *h, Tran2Data *tran, int i, int j)
{
    ConvolveData *data = tran->convolve;
    double result = 0.0;
    // The conductance is added to this field below, and kinds 3 and 4 get no value from the
    // convolution, so a leftover from another response would enter the sum.
    data->derivative = 0.0;
    if (h->kind != 3) {
        data->x_new = present_difference(tran, i, j);
        w_get_voltage_value(&data->x_old, i, j, tran);
        result = waveform_convolve_with_last_point(h, data);
    }
    double conductance;
    result += derivative_term_current(h, tran, i, j, &conductance);
    data->derivative += conductance;
    return result;
}

// Replaces data->derivative instead of adding to it, so a slope left there by an earlier
// convolution must be read first.
double waveform2_convolve_remainder(const Waveform *h, Tran2Data *tran, int i, int j)
{
    double conductance;
    double result = derivative_term_current(h, tran, i, j, &conductance);
    tran->convolve->derivative = conductance;
    return result;
}

void waveform_step_rational(Waveform *h, Tran2Data *tran, double present, const Waveform *history)
{
    if (!h || h->kind != 3)
        return;
    ConvolveData *data = tran->convolve;
    data->x_new = h->tbound > 0 && history ? waveform_get_delayed_value(h->tbound, tran->time, present, history)
                                            : present;
    // Advances the states in place: after time 0, a second call for the same step would integrate
    // it twice.
    waveform_canonic_controller(h, data, history, 1);
}
