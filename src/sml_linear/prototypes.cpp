// The normalised low-pass prototypes (poles and zeros), their orders and the
// frequency normalisation that puts an instance's edges on the prototype's
// edge value.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sml_linear/filter_design.h"

namespace sml {

namespace {
// Places the poles and zeros of normalised low-pass prototypes, finds how large an order must be,
// and works out the factors that tie a prototype to real frequencies. The closed-form order
// functions use decibel limits and a selectivity k. The group-delay search instead designs one
// order after another and measures the response through jtool_pztos21 and give_me_gd. A Bessel or
// Gaussian design first places its poles, then gets an edge ratio whose reciprocal is the edge
// passed to normalization_params. Results go into storage the caller must have sized, and no state
// is kept between calls.
constexpr double kPi = 3.14159265358979323846;
// The order searches stop here (the designs hold at most 15 poles).
constexpr int kMaxSearchOrder = 15;

// The angle runs strictly between pi/2 and 3 pi/2 for k = 0 to n - 1, so its cosine is negative
// and the poles land in the left half-plane. For n = 2 the angles are 3 pi/4 and 5 pi/4.
double pole_angle(int k, int n) { return kPi / 2.0 + (2.0 * k + 1.0) * kPi / (2.0 * n); }
} // namespace

// Spaces the poles evenly on the unit half-circle, then moves them left by shift. With n = 3 and
// no shift they are -0.5 + 0.866j, -1 and -0.5 - 0.866j.
int butterworth_poles(int n, double shift, Complex *poles)
{
    for (int k = 0; k < n; ++k)
        poles[k] = {std::cos(pole_angle(k, n)) - shift, std::sin(pole_angle(k, n))};
    return n;
}

// Squeezes the Butterworth circle into an ellipse with half-axes sinh(v/n) and cosh(v/n), where v
// is asinh(1/epsilon), so epsilon must be above 0. first_node is 0 for odd n, else the highest
// zero of the Chebyshev polynomial, 0.7071 for n = 2.
int chebyshev_poles(int n, double shift, Complex *poles, double epsilon, double *first_node)
{
    const double v = std::log(1.0 / epsilon + std::sqrt(1.0 / (epsilon * epsilon) + 1.0));
    for (int k = 0; k < n; ++k)
        poles[k] = {std::sinh(v / n) * std::cos(pole_angle(k, n)) - shift, std::cosh(v / n) * std::sin(pole_angle(k, n))};
    *first_node = n % 2 ? 0.0 : std::cos(kPi / (2.0 * n));
    return n;
}

// Takes the order as fixed and lets the stopband edge follow from it, the reverse of
// elliptic_order. wp scales nothing but stop_edge; poles and zeros stay in the design's own
// normalisation. On failure some poles may already be written, while gain is not.
int elliptic_poles(int n, double wp, double ripple_db, double stop_db, Complex *poles, Complex *zeros,
                   double *stop_edge, double *gain)
{
    const double D = (std::pow(10.0, 0.1 * stop_db) - 1.0) / (std::pow(10.0, 0.1 * ripple_db) - 1.0);
    // This is the relation of elliptic_order solved for q: 16 D = q^(-n). Ripple 1 dB, stopband 40
    // dB and n = 5 give D near 38600 and q near 0.07.
    const double q = std::pow(16.0 * D, -1.0 / n);
    // q = q0 + 2 q0^5 + 15 q0^9 + 150 q0^13 solved for q0, written for -q0.
    Complex c[14] = {q / 150.0, 0.00666667, 0, 0, 0, 0.01333, 0, 0, 0, 0.1, 0, 0, 0, 1};
    Complex roots[13];
    if (!polyroots(13, c, roots))
        return 0;
    // The unknown was negated in the polynomial, so the sign is turned back here. The other series
    // terms are positive, hence q0 must lie between 0 and q.
    double q0 = 0.0;
    for (const Complex &r : roots)
        if (std::fabs(r.imag()) < 1e-10) {
            const double t = -r.real();
            if (t > 0.0 && t < q && t > q0)
                q0 = t;
        }
    // Inverts q0 = (1 - sqrt(k')) / (2 (1 + sqrt(k'))): the ratio is sqrt(k'), and k^2 = 1 - k'^2
    // explains the fourth power.
    const double ratio = (1.0 - 2.0 * q0) / (1.0 + 2.0 * q0);
    const double k = std::sqrt(1.0 - std::pow(ratio, 4));
    *stop_edge = wp / k;
    const double e05 = std::pow(10.0, 0.05 * ripple_db);
    const double L = std::log((e05 + 1.0) / (e05 - 1.0)) / (2.0 * n);
    // Theta series cut off after m = 9; the exponents m(m + 1) and m^2 make the terms shrink very
    // quickly for q well below 1.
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
        // Odd orders have a real pole besides the pairs, so mu is 1, 2 for n = 5; even orders use
        // half steps, 0.5 and 1.5 for n = 4.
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
        // A section (s^2 + a0) / (s^2 + b1 s + b0) equals a0/b0 at s = 0, so this factor brings it
        // to 1 there.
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
        // An even order starts at the bottom of the ripple, so its gain at zero frequency is
        // 10^(-ripple/20), 0.891 for 1 dB.
        h0 /= e05;
    }
    *gain = h0;
    return 1;
}

// k is the passband to stopband frequency ratio, below 1, so both logarithms are negative. For 3
// dB, 40 dB and k = 0.5 the quotient is 6.65 and the order 7.
int butterworth_order(double pass_db, double stop_db, double k)
{
    return static_cast<int>(std::ceil(
        std::log(std::sqrt((std::pow(10.0, 0.1 * pass_db) - 1.0) / (std::pow(10.0, 0.1 * stop_db) - 1.0))) /
        std::log(k)));
}

// Rounds up to the next odd order, where the response has no ripple loss at zero frequency. Ripple
// 1 dB, stopband 30 dB and k = 0.5 give 3.66, then 4, then 5.
int chebyshev_order(double ripple_db, double stop_db, double k)
{
    const double D = std::sqrt(std::fabs(std::pow(10.0, stop_db / 10.0) - 1.0)) /
                     std::sqrt(std::fabs(std::pow(10.0, ripple_db / 10.0) - 1.0));
    int n = static_cast<int>(std::ceil(cmplx_acosh(D).real() / cmplx_acosh(1.0 / k).real()));
    return n % 2 ? n : n + 1;
}

// Needs k strictly between 0 and 1. The limits 1 dB and 30 dB with k = 0.5 give q near 0.018 and a
// quotient of 2.75, so order 3. An even result is raised by one.
int elliptic_order(double ripple_db, double stop_db, double k)
{
    const double kp = std::sqrt(1.0 - k * k);
    const double q0 = (1.0 - std::sqrt(kp)) / (2.0 * (1.0 + std::sqrt(kp)));
    const double q = q0 + 2.0 * std::pow(q0, 5) + 15.0 * std::pow(q0, 9) + 150.0 * std::pow(q0, 13);
    const double D = (std::pow(10.0, 0.1 * stop_db) - 1.0) / (std::pow(10.0, 0.1 * ripple_db) - 1.0);
    int n = static_cast<int>(std::ceil(std::log(16.0 * D) / std::log(1.0 / q)));
    return n % 2 ? n : n + 1;
}

int jtool_btpz(Complex *poles, int n, std::vector<Complex> *squared)
{
    // c_k = (2n - k)! / (2^(n - k) k! (n - k)!), s^0 first, by the ratio
    // c_k / c_(k-1) = 2 (n - k + 1) / (k (2n - k + 1)).
    std::vector<Complex> c(static_cast<size_t>(n) + 1), m(static_cast<size_t>(n) + 1);
    // The product (n + 1)...(2n) over 2^n is c_0 without forming full factorials. For n = 3 it is
    // 120 / 8 = 15, and the ratio then yields 15, 6 and 1.
    double ck = 1.0;
    for (int k = n + 1; k <= 2 * n; ++k)
        ck *= k;
    ck /= std::pow(2.0, n);
    for (int k = 0; k <= n; ++k) {
        if (k > 0)
            ck *= 2.0 * (n - k + 1) / (k * (2.0 * n - k + 1));
        c[static_cast<size_t>(k)] = ck;
        // These are the coefficients of -B(-s): even powers change sign, odd ones keep it.
        m[static_cast<size_t>(k)] = k % 2 ? ck : -ck;
    }
    if (!polyroots(n, c.data(), poles))
        return 0;
    check_roots(n, poles);
    *squared = polymult(c, m);
    // The product is even in s, so whatever stands in the odd places is rounding error.
    for (size_t k = 1; k < squared->size(); k += 2)
        (*squared)[k] = 0.0;
    return 1;
}

// Kinds 1 and 2 write through zeros, which must then hold n entries; kind 3 never touches it and
// may get null. Another kind writes nothing and still returns 1.
int jtool_filterpz(Complex *poles, Complex *zeros, int kind, int n, double ripple_db)
{
    auto phi = [n](int i) { return (2.0 * i + 1.0) * kPi / (2.0 * n); };
    if (kind == 1) {
        const double e = std::sqrt(std::pow(10.0, ripple_db / 10.0) - 1.0);
        // g and h are reciprocals, g being exp(asinh(1/e)), so sh and ch are the half-axes of
        // chebyshev_poles. The ripple must be above 0 dB.
        const double g = std::sqrt(1.0 / (e * e) + 1.0) + 1.0 / e, h = std::sqrt(1.0 / (e * e) + 1.0) - 1.0 / e;
        const double sh = (std::pow(g, 1.0 / n) - std::pow(h, 1.0 / n)) / 2.0;
        const double ch = (std::pow(g, 1.0 / n) + std::pow(h, 1.0 / n)) / 2.0;
        for (int i = 0; i < n; ++i) {
            poles[i] = {-sh * std::sin(phi(i)), ch * std::cos(phi(i))};
            // Here the Chebyshev polynomial vanishes and transmission is full, so these are zeros
            // of reflection, not of transmission.
            zeros[i] = {0.0, -std::cos(phi(i))};
        }
    } else if (kind == 2) {
        for (int i = 0; i < n; ++i) {
            poles[i] = {-std::sin(phi(i)), std::cos(phi(i))};
            zeros[i] = 0.0;
        }
    } else if (kind == 3) {
        // The series of exp(-0.6932 y) in y = s^2 truncated after y^n.
        std::vector<Complex> series(static_cast<size_t>(n) + 1), y(static_cast<size_t>(n));
        double term = 1.0;
        for (int k = 0; k <= n; ++k) {
            if (k > 0)
                term *= -0.6932 / k;
            series[static_cast<size_t>(k)] = term;
        }
        if (!polyroots(n, series.data(), y.data()))
            return 0;
        for (int i = 0; i < n; ++i) {
            // Each y stands for two values of s, r and -r. The principal root has no negative real
            // part, so flipping that part picks the left half-plane; conjugate y values keep the
            // set complete.
            const Complex r = std::sqrt(y[static_cast<size_t>(i)]);
            poles[i] = {-r.real(), r.imag()};
        }
        check_roots(n, poles);
    }
    return 1;
}

namespace {

// The largest real positive root (imaginary part below 1e-10) of the
// polynomial, not below `least`; -1 when the root search fails.
double largest_real_root(std::vector<Complex> p, double least)
{
    // The root search divides by the leading coefficient in effect, so the degree must be that of
    // the last nonzero one.
    while (p.size() > 1 && p.back() == 0.0)
        p.pop_back();
    const int d = static_cast<int>(p.size()) - 1;
    std::vector<Complex> roots(static_cast<size_t>(std::max(d, 0)));
    if (d > 0 && !polyroots(d, p.data(), roots.data()))
        return -1.0;
    double y = least;
    for (const Complex &r : roots)
        if (std::fabs(r.imag()) < 1e-10 && r.real() > 0.0 && r.real() > y)
            y = r.real();
    return y;
}

} // namespace

// Taking magnitudes undoes the alternating signs that s^2 = -w^2 brings. For n = 2 and 3 dB the
// polynomial is y^2 + 3y - 8.96, so y = 1.848 and the ratio is 0.736.
double jtool_wc_ratio_bessel(double a_db, int n, const std::vector<Complex> &squared)
{
    // |B(jw)|^2 - 10^(A/10) |B(0)|^2 in y = w^2.
    std::vector<Complex> p(static_cast<size_t>(n) + 1, 0.0);
    for (int j = 0; j <= n && static_cast<size_t>(2 * j) < squared.size(); ++j)
        p[static_cast<size_t>(j)] = std::fabs(squared[static_cast<size_t>(2 * j)].real());
    p[0] = std::abs(squared[0]) * (1.0 - std::pow(10.0, a_db / 10.0));
    const double y = largest_real_root(p, std::sqrt(std::pow(10.0, a_db / 10.0) - 1.0));
    return y > 0.0 ? 1.0 / std::sqrt(y) : 0.0;
}

// Works on the magnitude, not its square, hence A/20 and half of 0.6932. An attenuation of 0 dB
// has no positive root and gives 0, just like a failed search.
double jtool_wc_ratio_gaussian(double a_db, int n)
{
    // The truncated series of exp(0.3466 y) = 10^(A/20).
    std::vector<Complex> p(static_cast<size_t>(n) + 1);
    double term = 1.0;
    p[0] = 1.0 - std::pow(10.0, a_db / 20.0);
    for (int k = 1; k <= n; ++k) {
        term *= 0.3466 / k;
        p[static_cast<size_t>(k)] = term;
    }
    const double y = largest_real_root(p, 0.0);
    return y > 0.0 ? 1.0 / std::sqrt(y) : 0.0;
}

// Divides the phase step by the angular step 2 pi f 1e-6, so the second sample must lie at
// 1.000001 f and f must not be 0. A vanishing transmission has no usable angle and counts as 0.
double give_me_gd(Complex s21_f, Complex s21_next, double f)
{
    double phi1 = std::abs(s21_f) > 1e-37 ? std::arg(s21_f) : 0.0;
    double phi2 = std::abs(s21_next) > 1e-37 ? std::arg(s21_next) : 0.0;
    // A step across the branch cut of the angle is unwrapped.
    if (std::fabs(phi1 - phi2) > kPi) {
        if (phi1 < phi2)
            phi1 = 2.0 * kPi - std::fabs(phi1);
        else
            phi2 = 2.0 * kPi - std::fabs(phi2);
    }
    return std::fabs((phi1 - phi2) / (2.0 * kPi) / (f * 1e-6));
}

Complex jtool_pztos21(double v, const Complex *poles, int kind, int n, double f1, double f2)
{
    if (n <= 0)
        return 1.0;
    // The first three kinds divide by v; the low-pass does not and accepts 0.
    if (kind >= 1 && kind <= 3 && v < 0.001)
        v = 0.001;
    double x = v;
    const double vc = std::sqrt(f1 * f2);
    if (kind == 1 || kind == 2) {
        // The band edges map to -1 and 1. With f1 = 1, f2 = 4 and v = 4: vc = 2 and u = (2 - 0.5)
        // 2 / 3 = 1.
        const double u = (v / vc - vc / v) * vc / (f2 - f1);
        x = kind == 1 ? u : std::fabs(u) >= 1e-6 ? 1.0 / u : u >= 0.0 ? 1e6 : -1e6;
    } else if (kind == 3) {
        x = f1 / v;
    } else if (kind == 4) {
        x = v / f2;
    }
    Complex num = 1.0, den = 1.0;
    for (int k = 0; k < n; ++k) {
        num *= poles[k];
        den *= Complex(0.0, x) - poles[k];
    }
    const Complex s21 = num / den;
    // High-pass and band-stop maps invert the frequency and so reverse its sign, which x above
    // leaves out. For conjugate pole pairs the conjugate gives the response at -x.
    return kind == 2 || kind == 3 ? std::conj(s21) : s21;
}

namespace {

// The order search of the group-delay designs; `design` places the poles of
// order n and gives the edge ratio (0 when its root search failed).
template <typename Design>
int group_delay_order(int start, double f, double a_db, double gd, double reference, Design design)
{
    std::vector<Complex> poles;
    for (int n = std::max(start, 1);; ++n) {
        poles.assign(static_cast<size_t>(n), 0.0);
        const double ratio = design(n, poles.data());
        // With cutoff g the frequency f falls on x = 1/ratio, the point where the prototype
        // attenuates a_db.
        const double g = f * ratio;
        const Complex s_edge = jtool_pztos21(f, poles.data(), 4, n, g, g);
        const double mag2 = std::norm(s_edge);
        const double attenuation = mag2 <= 1e-200 ? 2000.0 : 10.0 * std::fabs(std::log10(mag2));
        const double tau_e = give_me_gd(s_edge, jtool_pztos21(1.000001 * f, poles.data(), 4, n, g, g), f);
        const double f0 = f / 1000.0;
        const double tau_0 = give_me_gd(jtool_pztos21(f0, poles.data(), 4, n, g, g),
                                        jtool_pztos21(1.000001 * f0, poles.data(), 4, n, g, g), f0);
        // The delay test amounts to tau_e / tau_0 >= gd / reference. The edge was placed exactly
        // at a_db, so the small margin keeps rounding from rejecting it. At order 15 the search
        // ends whether or not the tests hold.
        if (n >= kMaxSearchOrder ||
            (1.0 - tau_e / tau_0 <= 1.0 - gd / reference && attenuation <= a_db * 1.000001))
            return n;
    }
}

} // namespace

int compute_bessel_order(int start, double f, double a_db, double gd, double reference)
{
    return group_delay_order(start, f, a_db, gd, reference, [a_db](int n, Complex *poles) {
        std::vector<Complex> squared;
        if (!jtool_btpz(poles, n, &squared))
            return 0.0;
        return jtool_wc_ratio_bessel(a_db, n, squared);
    });
}

int compute_gauss_order(int start, double f, double a_db, double gd, double reference)
{
    return group_delay_order(start, f, a_db, gd, reference, [a_db](int n, Complex *poles) {
        if (!jtool_filterpz(poles, nullptr, 3, n, 0.0))
            return 0.0;
        return jtool_wc_ratio_gaussian(a_db, n);
    });
}

// For lp, w / scale equals edge at f; for hp, scale / w does. Since f0^2 = f_low f_high, both band
// terms are equal, 1.5 for edges 1 and 4; bp divides it by edge and bs multiplies. Any other type
// leaves out unchanged.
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
    // u is the upper stopband edge of a band of width bw_stop centred geometrically on f0, which
    // makes v = bw_stop / f0. Edges 1 and 4 with bw_stop = 6 give v = 3 and h = 1.5, so k = 0.5
    // for bp; bs takes the inverse ratio.
    const double o = bw_stop / 2.0, u = o + std::sqrt(o * o + f0 * f0), v = u / f0 - f0 / u;
    if (std::strcmp(type, "bp") == 0)
        return (h / l) / (v / l);
    if (std::strcmp(type, "bs") == 0)
        return (l / h) / (l / v);
    return 0.0;
}

} // namespace sml
