// The design library of the behavioural filter models: polynomial roots and
// products, the normalised low-pass prototypes and their orders, the input
// checks, the gain adjustment and the design record that turns a prototype
// into S-parameters at one frequency. Coefficient arrays hold the
// coefficient of s^0 first.
#pragma once

#include <complex>
#include <vector>

struct ArbConv;

namespace sml {

using Complex = std::complex<double>;

// Values at or above this count as not given (the defaults are the largest
// double).
constexpr double kNotGiven = 1e200;
inline bool given(double v) { return v < kNotGiven; }

// ---- roots and products ----
// The n roots of c[0] + c[1] x + ... + c[n] x^n (damped Newton with
// deflation); 1 found, 0 failed. Work storage follows n.
int polyroots(int n, const Complex *c, Complex *roots);
// Makes exact conjugate pairs in the left half-plane of a root set.
void check_roots(int n, Complex *roots);
// a x product of (s - r_i), n + 1 coefficients.
std::vector<Complex> rootmult(int n, double a, const Complex *roots);
std::vector<Complex> polymult(const std::vector<Complex> &a, const std::vector<Complex> &b);
// 1 when no root of the count coefficients has a real part above 1e-5 (a
// failed root search counts as stable).
int poly_is_stable(int count, const Complex *c);
Complex cmplx_acosh(Complex z);
Complex cmplx_cosh(Complex z);
// j^k for any integer k.
Complex j_to_n(int k);

// ---- prototypes and orders ----
int butterworth_poles(int n, double shift, Complex *poles);
int chebyshev_poles(int n, double shift, Complex *poles, double epsilon, double *first_node);
// The classical nome design: poles (n), zeros (2 floor(n/2)), the stopband
// edge and the gain constant; 1 done, 0 when a root search failed.
int elliptic_poles(int n, double wp, double ripple_db, double stop_db, Complex *poles, Complex *zeros,
                   double *stop_edge, double *gain);
int butterworth_order(double pass_db, double stop_db, double k);
int chebyshev_order(double ripple_db, double stop_db, double k);
int elliptic_order(double ripple_db, double stop_db, double k);

// Bessel poles (the roots of the reverse Bessel polynomial of degree n) and
// the even polynomial -B(s)B(-s) (2n + 1 coefficients) that sizes the edge;
// 1 done, 0 when the root search failed.
int jtool_btpz(Complex *poles, int n, std::vector<Complex> *squared);
// The prototypes by kind: 1 Chebyshev (ripple in dB), 2 Butterworth, 3
// Gaussian (the poles of the truncated series of exp(0.6932 s^2)); zeros are
// written by kinds 1 and 2 only. 1 done, 0 when a root search failed.
int jtool_filterpz(Complex *poles, Complex *zeros, int kind, int n, double ripple_db);
// The factor that puts the attenuation a_db of a Bessel (from its -B(s)B(-s))
// or Gaussian prototype of order n on the normalised frequency 1; 0 when the
// root search fails.
double jtool_wc_ratio_bessel(double a_db, int n, const std::vector<Complex> &squared);
double jtool_wc_ratio_gaussian(double a_db, int n);
// The smallest order from `start` up (at most 15 unless start is more) whose
// prototype, cut off to attenuate a_db at f, keeps a group delay at f of at
// least gd / reference of its low-frequency delay.
int compute_bessel_order(int start, double f, double a_db, double gd, double reference);
int compute_gauss_order(int start, double f, double a_db, double gd, double reference);
// The group delay from the transmissions at f and 1.000001 f.
double give_me_gd(Complex s21_f, Complex s21_next, double f);
// The transmission of an all-pole design at frequency v: kinds 1 band-pass,
// 2 band-stop, 3 high-pass, 4 low-pass between the edges f1 and f2; 1 at
// zero frequency in magnitude.
Complex jtool_pztos21(double v, const Complex *poles, int kind, int n, double f1, double f2);

struct Normalization {
    double scale = 0.0;  // rad/s, low-pass and high-pass
    double centre = 0.0; // rad/s, band-pass and band-stop
    double bandwidth_factor = 0.0;
};
// Ties the prototype frequency `edge` to the instance's edge frequencies.
void normalization_params(const char *type, double edge, double f, double f_low, double f_high, Normalization *out);
// The selectivity of a band design for the order formulas.
double kfact_for_bp_bs(const char *type, double f_low, double f_high, double bw_stop);

// ---- checks ----
int cequal(const char *a, const char *b);
int check_lp_hp_input(const char *type, int order, double f_pass, double db_pass, double f_stop, double db_stop,
                      double ripple, const char *name);
int check_bp_bs_input(const char *type, int order, double *f_low, double *f_high, double f_center, double bw_pass,
                      double db_pass, double ripple, double bw_stop, double db_stop, const char *name);
int check_misc_input(double q, double z1, double z2, const char *name);
// 5 after the message when the relative group delay is at least the limit.
int check_gd_input(const char *type, double gd, double limit, const char *name);
// Lowers k so that k max |N(jw)/D(jw)| over w >= 0 is at most 1; 1 done, 0
// when the roots of D cannot be found (k unchanged).
int adjust_gain_factor(double *k, const std::vector<Complex> &num, const std::vector<Complex> &den);

// ---- design record ----
struct FilterData {
    const char *type = "";
    int stop_open = 1;
    Normalization norm;
    double edge = 0.0;
    double loss = 1.0;
    double transmission_scale = 1.0;
    double reflection_scale = 1.0;
    std::vector<Complex> poles, zeros;
    std::vector<Complex> transmission, reflection, denominator;
    double z1 = 50.0, z2 = 50.0;
    double floor = 0.0;
};
// S21 = k N / E of a lossless two-port gives the reflection numerator F with
// F(s)F(-s) = E(s)E(-s) - k^2 N(s)N(-s), its roots in the left half-plane;
// false when the root search fails.
bool s11_numerator_poly(double k, const std::vector<Complex> &num, const std::vector<Complex> &den, bool open,
                        std::vector<Complex> *out);
// Builds the polynomials from the poles and zeros; false after a message
// when a gain adjustment fails.
bool make_polynomial(FilterData *d, const char *type, const char *name);
// The 2 x 2 S-matrix at angular frequency w, row by row, then (Z1, 0), (Z2, 0).
int filter_data_to_freq_matrix(const FilterData &d, double w, int n, double *out);
// Writes the 2 x 2 S-matrix s (row order) and the real port impedances Z1,
// Z2 as an evaluation entry's output for n = 2 ports.
void write_two_port(const Complex s[4], double z1, double z2, int n, double *out);
// The Laplace form in the prototype variable with the frequency map of the
// response type; 0, or 9 when memory runs out.
int filter_data_to_arbconv(const FilterData &d, ArbConv *arb);
// The raised-cosine magnitude at the normalised frequency x (1 at the
// half-amplitude point) with roll-off beta and exponent e, times the x/sin x
// correction of input pulses of duty factor c (raised to e when
// exponent_on_correction is 1).
double jmath_raised_cosine(int exponent_on_correction, double x, double beta, double e, double c);
// Raises |S21| of s (S11, S21, S12, S22) to the floor 10^(-rejection/20)
// (angle kept), copies it to S12 and limits the reflections so that
// |S11|^2 + |S21|^2 / largest^2 stays at most 1.
void jtool_lower_limit(Complex *s, double rejection_db, double largest);
// S21 of a lossless pole-zero prototype at s = jx (unit scale).
Complex prototype_s21(const std::vector<Complex> &poles, const std::vector<Complex> &zeros, double x);

// ---- windows ----
// A one-sided taper of n samples, full weight at the first: 1 Gaussian,
// 2 linear, 3 Kaiser, 4 Hanning, 5 half flat and half cosine, 6 rectangular
// (any other type warns and gives 6). The parameter is not used.
void window(int type, double parameter, int n, double *out);
// The modified Bessel function I0 (polynomial approximation).
double BesselI0(double x);

} // namespace sml
