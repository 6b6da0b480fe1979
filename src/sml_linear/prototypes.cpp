// The normalised low-pass prototypes (poles and zeros), their orders and the
// frequency normalisation that puts an instance's edges on the prototype's
// edge value.
#include <cmath>
#include <cstring>

#include "sml_linear/filter_design.h"

namespace sml {

namespace {
constexpr double kPi = 3.14159265358979323846;

double pole_angle(int k, int n) { return kPi / 2.0 + (2.0 * k + 1.0) * kPi / (2.0 * n); }
} // namespace

int butterworth_poles(int n, double shift, Complex *poles)
{
    for (int k = 0; k < n; ++k)
        poles[k] = {std::cos(pole_angle(k, n)) - shift, std::sin(pole_angle(k, n))};
    return n;
}

int chebyshev_poles(int n, double shift, Complex *poles, double epsilon, double *first_node)
{
    const double v = std::log(1.0 / epsilon + std::sqrt(1.0 / (epsilon * epsilon) + 1.0));
    for (int k = 0; k < n; ++k)
        poles[k] = {std::sinh(v / n) * std::cos(pole_angle(k, n)) - shift, std::cosh(v / n) * std::sin(pole_angle(k, n))};
    *first_node = n % 2 ? 0.0 : std::cos(kPi / (2.0 * n));
    return n;
}

int elliptic_poles(int n, double wp, double ripple_db, double stop_db, Complex *poles, Complex *zeros,
                   double *stop_edge, double *gain)
{
    const double D = (std::pow(10.0, 0.1 * stop_db) - 1.0) / (std::pow(10.0, 0.1 * ripple_db) - 1.0);
    const double q = std::pow(16.0 * D, -1.0 / n);
    // q = q0 + 2 q0^5 + 15 q0^9 + 150 q0^13 solved for q0, written for -q0.
    Complex c[14] = {q / 150.0, 0.00666667, 0, 0, 0, 0.01333, 0, 0, 0, 0.1, 0, 0, 0, 1};
    Complex roots[13];
    if (!polyroots(13, c, roots))
        return 0;
    double q0 = 0.0;
    for (const Complex &r : roots)
        if (std::fabs(r.imag()) < 1e-10) {
            const double t = -r.real();
            if (t > 0.0 && t < q && t > q0)
                q0 = t;
        }
    const double ratio = (1.0 - 2.0 * q0) / (1.0 + 2.0 * q0);
    const double k = std::sqrt(1.0 - std::pow(ratio, 4));
    *stop_edge = wp / k;
    const double e05 = std::pow(10.0, 0.05 * ripple_db);
    const double L = std::log((e05 + 1.0) / (e05 - 1.0)) / (2.0 * n);
    double s1 = 0.0, s2 = 0.0;
    for (int m = 0; m <= 9; ++m)
        s1 += (m % 2 ? -1.0 : 1.0) * std::pow(q, m * (m + 1)) * std::sinh((2 * m + 1) * L);
    for (int m = 1; m <= 9; ++m)
        s2 += (m % 2 ? -1.0 : 1.0) * std::pow(q, m * m) * std::cosh(2 * m * L);
    const double q4 = std::pow(q, 0.25);
    const double sigma0 = std::fabs(2.0 * q4 * s1 / (1.0 + 2.0 * s2));
    const double W = std::sqrt((1.0 + k * sigma0 * sigma0) * (1.0 + sigma0 * sigma0 / k));
    const int r = n / 2;
    double h0 = 1.0;
    for (int i = 1; i <= r; ++i) {
        const double mu = n % 2 ? i : i - 0.5;
        double t1 = 0.0, t2 = 0.0;
        for (int m = 0; m <= 9; ++m)
            t1 += (m % 2 ? -1.0 : 1.0) * std::pow(q, m * (m + 1)) * std::sin((2 * m + 1) * kPi * mu / n);
        for (int m = 1; m <= 9; ++m)
            t2 += (m % 2 ? -1.0 : 1.0) * std::pow(q, m * m) * std::cos(2 * m * kPi * mu / n);
        const double omega = 2.0 * q4 * t1 / (1.0 + 2.0 * t2);
        const double V = std::sqrt((1.0 - k * omega * omega) * (1.0 - omega * omega / k));
        const double a0 = 1.0 / (omega * omega);
        const double d = 1.0 + sigma0 * sigma0 * omega * omega;
        const double b0 = ((sigma0 * V) * (sigma0 * V) + (omega * W) * (omega * W)) / (d * d);
        const double b1 = 2.0 * sigma0 * V / d;
        h0 *= b0 / a0;
        Complex quadratic[3] = {b0, b1, 1.0};
        if (!polyroots(2, quadratic, poles + 2 * (i - 1)))
            return 0;
        zeros[2 * (i - 1)] = {0.0, std::sqrt(a0)};
        zeros[2 * (i - 1) + 1] = {0.0, -std::sqrt(a0)};
    }
    if (n % 2) {
        poles[n - 1] = {-sigma0, 0.0};
        h0 *= sigma0;
    } else {
        h0 /= e05;
    }
    *gain = h0;
    return 1;
}

int butterworth_order(double pass_db, double stop_db, double k)
{
    return static_cast<int>(std::ceil(
        std::log(std::sqrt((std::pow(10.0, 0.1 * pass_db) - 1.0) / (std::pow(10.0, 0.1 * stop_db) - 1.0))) /
        std::log(k)));
}

int chebyshev_order(double ripple_db, double stop_db, double k)
{
    const double D = std::sqrt(std::fabs(std::pow(10.0, stop_db / 10.0) - 1.0)) /
                     std::sqrt(std::fabs(std::pow(10.0, ripple_db / 10.0) - 1.0));
    int n = static_cast<int>(std::ceil(cmplx_acosh(D).real() / cmplx_acosh(1.0 / k).real()));
    return n % 2 ? n : n + 1;
}

int elliptic_order(double ripple_db, double stop_db, double k)
{
    const double kp = std::sqrt(1.0 - k * k);
    const double q0 = (1.0 - std::sqrt(kp)) / (2.0 * (1.0 + std::sqrt(kp)));
    const double q = q0 + 2.0 * std::pow(q0, 5) + 15.0 * std::pow(q0, 9) + 150.0 * std::pow(q0, 13);
    const double D = (std::pow(10.0, 0.1 * stop_db) - 1.0) / (std::pow(10.0, 0.1 * ripple_db) - 1.0);
    int n = static_cast<int>(std::ceil(std::log(16.0 * D) / std::log(1.0 / q)));
    return n % 2 ? n : n + 1;
}

void normalization_params(const char *type, double edge, double f, double f_low, double f_high, Normalization *out)
{
    if (std::strcmp(type, "lp") == 0) {
        out->scale = 2.0 * kPi * f / edge;
    } else if (std::strcmp(type, "hp") == 0) {
        out->scale = 2.0 * kPi * edge * f;
    } else if (std::strcmp(type, "bp") == 0 || std::strcmp(type, "bs") == 0) {
        const double f0 = std::sqrt(f_low * f_high);
        out->centre = 2.0 * kPi * f0;
        out->bandwidth_factor =
            type[1] == 'p' ? (f_high / f0 - f0 / f_high) / edge : edge * (f0 / f_low - f_low / f0);
    }
}

double kfact_for_bp_bs(const char *type, double f_low, double f_high, double bw_stop)
{
    const double f0 = std::sqrt(f_low * f_high);
    const double h = f_high / f0 - f0 / f_high, l = (f_high - f_low) / f0;
    const double o = bw_stop / 2.0, u = o + std::sqrt(o * o + f0 * f0), v = u / f0 - f0 / u;
    if (std::strcmp(type, "bp") == 0)
        return (h / l) / (v / l);
    if (std::strcmp(type, "bs") == 0)
        return (l / h) / (l / v);
    return 0.0;
}

} // namespace sml
