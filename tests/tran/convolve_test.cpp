// Convolution kernels against convolutions integrated by hand: piecewise-linear
// products integrate exactly, sampled impulses read the input at shifted times.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "tran/tran.h"

namespace {

// A Waveform over caller-owned vectors.
struct Wave {
    std::vector<double> t, v;
    Waveform record{};
    Wave(int kind, std::vector<double> times, std::vector<double> values, double tail = 0.0) : t(times), v(values)
    {
        record.kind = kind;
        record.times = t.data();
        record.values = v.data();
        record.count = static_cast<int>(t.size());
        record.capacity = record.count;
        record.tail_area = tail;
    }
};

Wave sampled_history(double from, double to, double step, const std::function<double(double)> &f)
{
    std::vector<double> t, v;
    for (int k = 0; from + k * step <= to + 1e-12; ++k) {
        t.push_back(from + k * step);
        v.push_back(f(t.back()));
    }
    return Wave(2, t, v);
}

// The full output splits into y0 (x_new = 0) plus derivative x x_new.
void expect_split(const Waveform &h, const Waveform &x, double t_new, double x_new, int order, double expected,
                  double expected_derivative)
{
    ConvolveData data{};
    data.t_old = x.times[x.count - 1];
    data.t_new = t_new;
    data.interpolation_order = order;
    double y0 = waveform_convolve_incompletely(&h, &data, &x);
    EXPECT_NEAR(y0 + data.derivative * x_new, expected, 1e-12);
    EXPECT_NEAR(data.derivative, expected_derivative, 1e-12);
}

TEST(ConvolutionKernels, PiecewiseLinearResponses)
{
    auto ramp = [](double t) { return t; };
    // Box of height 1 on [0, 1] against x = t: y(2) = integral over [1, 2] of t = 1.5;
    // the present part over Delta = 0.1 has derivative A0 - A1/Delta = 0.1 - 0.005/0.1.
    Wave box(2, {0.0, 1.0}, {1.0, 1.0});
    expect_split(box.record, sampled_history(0.0, 1.9, 0.1, ramp).record, 2.0, 2.0, 1, 1.5, 0.05);
    // Triangle of unit area centred at tau = 1 against x = t, the history on a
    // grid unaligned with the response: y(3.3) = 3.3 x 1 - 1 = 2.3; derivative
    // A0 - A1/Delta with A0 = 0.3^2/2, A1 = 0.3^3/3 over Delta = 0.3.
    Wave triangle(2, {0.0, 1.0, 2.0}, {0.0, 1.0, 0.0});
    expect_split(triangle.record, sampled_history(0.0, 3.0, 0.25, ramp).record, 3.3, 3.3, 1, 2.3,
                 0.045 - 0.009 / 0.3);
    // Input x = t from t = 1 on, constant 1 before: box on [0, 2] at t = 2.5 gives
    // 0.5 x 1 + integral over [1, 2.5] of t = 0.5 + 2.625; derivative Delta/2.
    Wave long_box(2, {0.0, 2.0}, {1.0, 1.0});
    expect_split(long_box.record, sampled_history(1.0, 2.0, 0.5, ramp).record, 2.5, 2.5, 1, 3.125, 0.25);
}

TEST(ConvolutionKernels, PiecewiseLinearEdges)
{
    Wave box(2, {0.0, 1.0}, {1.0, 1.0}, 0.5);
    ConvolveData data{0.0, 0.25, 2.0, 0.0, 0.0, 2.0, 1};
    // One stored point: x_0 times (the area of h beyond Delta plus its tail).
    Wave single(2, {0.0}, {2.0});
    EXPECT_NEAR(waveform_convolve_without_last_point(&box.record, &data, &single.record), 2.0 * (0.75 + 0.5), 1e-14);
    // A response that ends within the present step has no history part.
    data = {1.0, 2.5, 0.0, 0.0, 0.0, 0.0, 1};
    Wave history(2, {0.0, 1.0}, {3.0, 3.0});
    EXPECT_EQ(waveform_convolve_without_last_point(&box.record, &data, &history.record), 0.0);
    // A step of zero length: the response's constant and x_new times it.
    Wave with_constant = box;
    with_constant.record.times = with_constant.t.data();
    with_constant.record.values = with_constant.v.data();
    with_constant.record.constant = 4.0;
    data = {1.0, 1.0, 0.5, 0.0, 0.0, 0.2, 1};
    EXPECT_EQ(waveform_convolve_with_last_point(&with_constant.record, &data), 2.0);
    EXPECT_EQ(data.derivative, 4.0);
    // A constant kind: no history part, its constant as derivative.
    Wave constant(4, {}, {});
    constant.record.constant = 7.0;
    data = {1.0, 1.5, 0.0, 0.0, 0.0, 0.0, 1};
    EXPECT_EQ(waveform_convolve_incompletely(&constant.record, &data, &history.record), 0.0);
    EXPECT_EQ(data.derivative, 7.0);
}

TEST(ConvolutionKernels, SampledImpulses)
{
    // h = d(tau - 0.05) + 2 d(tau - 0.3) + 0.5 d(tau - 0.75) + d(tau - 1.05) + 3 d(tau - 5)
    // against x = t^2 + 1 stored at 0, 0.1, .., 1, t_new = 1.1 with x_new = 2.21:
    // the present impulse reads x linearly between (1, 2) and (1.1, 2.21) at 1.05: 2.105;
    // t = 0.8 is a stored point: 1.64; t = 0.35 lies between 0.3 and 0.4: linear
    // 1.125, the parabola through 0.3, 0.4, 0.5 is exact: 1.1225; t = 0.05 lies in
    // the first interval, linear in both orders: 1.005; t = -3.9 reads x_0 = 1.
    Wave impulses(1, {0.05, 0.3, 0.75, 1.05, 5.0}, {1.0, 2.0, 0.5, 1.0, 3.0});
    Wave history = sampled_history(0.0, 1.0, 0.1, [](double t) { return t * t + 1; });
    const double common = 2.105 + 2 * 1.64 + 1.005 + 3 * 1.0;
    // Derivative of the present part: B - C/Delta = 1 - 0.05/0.1.
    expect_split(impulses.record, history.record, 1.1, 2.21, 1, common + 0.5 * 1.125, 0.5);
    expect_split(impulses.record, history.record, 1.1, 2.21, 2, common + 0.5 * 1.1225, 0.5);
}

TEST(ConvolutionKernels, FirstOrderStepFromRecord)
{
    Wave history(2, {0.0, 1.0}, {0.0, 2.0});
    struct Case {
        double a, b, expected_y, expected_g;
    } cases[] = {
        // a = 0: trapezoidal integral of x over b: y_old + Delta (x_old + x_new) / (2b).
        {0.0, 2.0, 1.0 + 0.5 * (2.0 + 4.0) / 4.0, 0.5 / 4.0},
        // b = 0: x_new / a.
        {4.0, 0.0, 1.0, 0.25},
        // a = 1, b = 1: E = exp(-0.5), y = E y_old + K x_old + J (x_new - x_old).
        {1.0, 1.0,
         std::exp(-0.5) * 1.0 + (1 - std::exp(-0.5)) * 2.0 + (1 - std::exp(-0.5) - 0.5) / -0.5 * 2.0,
         (1 - std::exp(-0.5) - 0.5) / -0.5},
    };
    for (const Case &c : cases) {
        ConvolveData data{1.0, 1.5, 4.0, 0.0, 0.0, 0.0, 1};
        double y = 0.0;
        EXPECT_EQ(waveform_convolve_inverse_of_a_plus_bs(&y, c.a, c.b, 1.0, &data, &history.record), 0);
        EXPECT_NEAR(y, c.expected_y, 1e-14) << c.a << " " << c.b;
        EXPECT_NEAR(data.derivative, c.expected_g, 1e-14) << c.a << " " << c.b;
    }
}

TEST(ConvolutionKernels, MovingAverage)
{
    // x = t, window 1: the sum over [1, 2] is 1.5, over [1.5, 2.5] it is 2.
    Wave history(2, {0.0, 1.0, 2.0}, {0.0, 1.0, 2.0});
    ConvolveData data{2.0, 2.5, 2.5, 0.0, 0.0, 2.0, 1};
    double sum = 0.0, average = 0.0;
    ASSERT_EQ(convolve_data_average(0.0, 2.0, 1.5, &data, 1.0, &sum, &average, &history.record), 1);
    EXPECT_NEAR(sum, 2.0, 1e-14);
    EXPECT_NEAR(average, 2.0, 1e-14);
    EXPECT_NEAR(data.derivative, 0.25, 1e-14);
    // Inside the first window the value before time 0 (here 1) leaves the sum:
    // from [-1, 0] (sum 1) to [-0.5, 0.5] with x = t after 0: 0.5 + 0.125.
    ConvolveData early{0.0, 0.5, 0.5, 0.0, 0.0, 0.0, 1};
    ASSERT_EQ(convolve_data_average(1.0, 0.0, 1.0, &early, 1.0, &sum, &average, &history.record), 1);
    EXPECT_NEAR(sum, 0.625, 1e-14);
    EXPECT_EQ(convolve_data_average(0.0, 2.0, 1.5, &data, 0.0, &sum, &average, &history.record), 0);
}

} // namespace

namespace {

// A canonic controller of n coefficients: den (leading 1 first), num, the time
// scale, and room for the states and step coefficients in the times array.
struct Controller {
    std::vector<double> values, states;
    Waveform record{};
    Controller(std::vector<double> den, std::vector<double> num, double scale)
    {
        values = den;
        values.insert(values.end(), num.begin(), num.end());
        values.push_back(scale);
        states.assign(den.size() + 2, 0.0);
        record.kind = 3;
        record.count = static_cast<int>(den.size());
        record.values = values.data();
        record.times = states.data();
    }
};

// Steps the controller through a unit step from rest at time 0 with step dt,
// and returns the outputs at the accepted points 1 .. steps.
std::vector<double> unit_step_outputs(Controller &controller, double dt, int steps)
{
    Wave history(2, {0.0}, {0.0});
    ConvolveData data{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1};
    waveform_canonic_controller(&controller.record, &data, &history.record, 1);
    std::vector<double> outputs;
    for (int k = 1; k <= steps; ++k) {
        data.t_old = (k - 1) * dt;
        data.t_new = k * dt;
        double y0 = waveform_convolve_incompletely(&controller.record, &data, &history.record);
        outputs.push_back(y0 + data.derivative * 1.0);
        data.x_new = 1.0;
        waveform_canonic_controller(&controller.record, &data, &history.record, 1);
        history.t.push_back(k * dt);
        history.v.push_back(1.0);
        history.record.times = history.t.data();
        history.record.values = history.v.data();
        history.record.count = k + 1;
    }
    return outputs;
}

TEST(ConvolutionKernels, CanonicControllerFirstOrder)
{
    // a/(s + a) as den (1, a), num (0, a), driven by u = 0 at time 0 and 1 after.
    // The trapezoidal rule gives z_1 = h2/(1 + a h2) after the first step and
    // z_k = 1/a - (1/a - z_1) r^(k-1) with r = (1 - a h2)/(1 + a h2); y = a z.
    const double a = 2.0, dt = 0.05;
    Controller low_pass({1.0, a}, {0.0, a}, 1.0);
    std::vector<double> y = unit_step_outputs(low_pass, dt, 40);
    const double h2 = dt / 2, r = (1 - a * h2) / (1 + a * h2);
    const double z1 = h2 / (1 + a * h2);
    for (int k = 1; k <= 40; ++k)
        EXPECT_NEAR(y[k - 1], a * (1 / a - (1 / a - z1) * std::pow(r, k - 1)), 1e-13) << k;
    // And it follows the continuous step response to second order in dt.
    EXPECT_NEAR(y[39], 1 - std::exp(-a * 2.0), 2e-3);
}

TEST(ConvolutionKernels, CanonicControllerTimeZero)
{
    // Second order w0^2/(s^2 + 2 zeta w0 s + w0^2) with a direct term 0.5: the
    // DC gain is 1.5, and the initial states put z_2 = x/d at the DC solution.
    const double w0 = 3.0, zeta = 0.4;
    Controller second({1.0, 2 * zeta * w0, w0 * w0}, {0.5, 0.0, w0 * w0}, 1.0);
    Wave history(2, {0.0}, {2.0});
    ConvolveData data{0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 1};
    EXPECT_NEAR(waveform_canonic_controller(&second.record, &data, &history.record, 0), 3.0, 1e-14);
    EXPECT_NEAR(data.derivative, 1.5, 1e-14);
    waveform_canonic_controller(&second.record, &data, &history.record, 1);
    EXPECT_EQ(second.states[1], 0.0);
    EXPECT_NEAR(second.states[2], 2.0 / (w0 * w0), 1e-16);
    // A step at the DC solution stays there: output 1.5 x 2.
    data = {0.0, 0.01, 2.0, 0.0, 0.0, 2.0, 1};
    EXPECT_NEAR(waveform_canonic_controller(&second.record, &data, &history.record, 0), 3.0, 1e-13);
}

} // namespace

// A response with a derivative term C adds C·dv/dt of its input to the
// present part: with backward Euler over h = 0.1, C = 2e-3 and the input
// stepping from 1 to 2, the term carries C·1/h = 0.02 A and conducts C/h.
TEST(ConvolutionKernels, DerivativeTermIntegratesItsInput)
{
    Tran2Data tran{};
    double x[3] = {0.0, 3.0, 1.0}; // v1 - v2 = 2
    double q0[1] = {0.0}, q1[1] = {2e-3 * 1.0}, iq0[1] = {0.0}, iq1[1] = {0.0};
    tran.x = x;
    tran.size = 2;
    tran.q[0] = q0;
    tran.q[1] = q1;
    tran.iq0 = iq0;
    tran.iq1 = iq1;
    tran.order = 1;
    tran.coef[1] = 1 / 0.1;
    tran.coef[2] = -1 / 0.1;
    tran.time = 0.1;
    ConvolveData *data = convolve_data_open();
    ASSERT_NE(data, nullptr);
    data->t_old = 0.0;
    data->t_new = 0.1;
    tran.convolve = data;
    // One impulse of weight 0.5 at tau = 0: the present part is 0.5 x_new.
    Wave h(1, {0.0}, {0.5});
    h.record.derivative_term = 2e-3;
    h.record.derivative_state = 0;
    EXPECT_NEAR(wf2_convolve_cap_with_lp(&h.record, &tran, 1, 2), 0.5 * 2 + 0.02, 1e-12);
    EXPECT_NEAR(data->derivative, 0.5 + 0.02, 1e-12);
    EXPECT_NEAR(waveform2_convolve_remainder(&h.record, &tran, 1, 2), 0.02, 1e-12);
    EXPECT_NEAR(data->derivative, 0.02, 1e-12);
    // At time 0, or for a constant response, the term is absent.
    tran.time = 0.0;
    EXPECT_EQ(waveform2_convolve_remainder(&h.record, &tran, 1, 2), 0.0);
    EXPECT_EQ(data->derivative, 0.0);
    tran.time = 0.1;
    h.record.kind = 4;
    EXPECT_EQ(waveform2_convolve_remainder(&h.record, &tran, 1, 2), 0.0);
    convolve_data_close(data);
}

// Scaling a sampled or linear response scales everything it answers: its
// values, its tail, and its value at zero frequency, which a step of zero
// length (time 0) reads alone. Left unscaled, the time-0 solution of a
// scaled kernel (an S-parameter block referred to unequal impedances) used
// the response before scaling.
TEST(ConvolutionKernels, ScalingReachesTheTimeZeroResponse)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        Wave h(kind, {0.0, 0.5, 1.0}, {1.0, 2.0, 0.5}, 0.25);
        h.record.constant = 3.5;
        waveform_scale(2.0, &h.record);
        EXPECT_EQ(h.v, (std::vector<double>{2.0, 4.0, 1.0}));
        EXPECT_EQ(h.record.tail_area, 0.5);
        EXPECT_EQ(h.record.constant, 7.0);
        ConvolveData data{};
        data.t_old = data.t_new = 0.0;
        data.x_new = 1.5;
        EXPECT_EQ(waveform_convolve_with_last_point(&h.record, &data), 1.5 * 7.0);
        EXPECT_EQ(data.derivative, 7.0);
    }
}
