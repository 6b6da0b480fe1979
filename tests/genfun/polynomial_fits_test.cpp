// The local polynomials of the spectrum words: the Taylor coefficients of
// an interpolant, the integral of a polynomial against e^{-j w t}, and the
// fs direct transform and fspot with fits of degree 1 to 3 on unevenly
// sampled waveforms, each against the waveform's closed-form Fourier
// integral (2 / T) * integral of y(t) e^{-j w t} dt (1 / T at w = 0).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "genfun/time_to_freq.h"
#include "word_scripts.h"

namespace {
using cplx = std::complex<double>;

// The antiderivative of t^q e^{s t}: e^{s t} sum_r (-1)^r q! / (q - r)! t^{q - r} / s^{r + 1}.
cplx power_antiderivative(int q, double t, cplx s)
{
    cplx sum = 0;
    double falling = 1;
    for (int r = 0; r <= q; ++r) {
        sum += (r % 2 ? -1.0 : 1.0) * falling * std::pow(t, q - r) / std::pow(s, r + 1);
        falling *= q - r;
    }
    return std::exp(s * t) * sum;
}

// The integral over [a, b] of sum_q p[q] t^q e^{-j w t}, in closed form.
cplx polynomial_fourier(const std::vector<double> &p, double a, double b, double w)
{
    cplx sum = 0;
    for (size_t q = 0; q < p.size(); ++q)
        sum += p[q] * (w == 0 ? (std::pow(b, (double)q + 1) - std::pow(a, (double)q + 1)) / ((double)q + 1)
                              : power_antiderivative((int)q, b, cplx(0, -w)) - power_antiderivative((int)q, a, cplx(0, -w)));
    return sum;
}

cplx gauss_legendre(const std::vector<double> &p, double a, double b, double w)
{
    const double x[] = {0, -0.5384693101056831, 0.5384693101056831, -0.9061798459386640, 0.9061798459386640};
    const double g[] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665, 0.2369268850561891,
                        0.2369268850561891};
    const int panels = 64;
    const double h = (b - a) / panels;
    cplx sum = 0;
    for (int k = 0; k < panels; ++k)
        for (int i = 0; i < 5; ++i) {
            double t = a + h * (k + 0.5 + 0.5 * x[i]);
            double y = 0;
            for (size_t q = p.size(); q-- > 0;)
                y = y * t + p[q];
            sum += g[i] * 0.5 * h * y * std::polar(1.0, -w * t);
        }
    return sum;
}

TEST(PolynomialFits, TaylorCoefficientsOfTheInterpolant)
{
    // 1 + 2x + 3x^2 about x0 = 1: 6 + 8 (x - 1) + 3 (x - 1)^2.
    const double x[] = {0, 0.5, 2};
    const cplx y[] = {1, 1 + 1 + 0.75, 1 + 4 + 12};
    cplx c[3];
    t2f_compute_predictor3_z(2, x, y, c, 1);
    EXPECT_NEAR(std::abs(c[0] - 6.0), 0, 1e-13);
    EXPECT_NEAR(std::abs(c[1] - 8.0), 0, 1e-13);
    EXPECT_NEAR(std::abs(c[2] - 3.0), 0, 1e-13);
    // A cubic through five uneven points about x0 = -0.3: its top coefficient is 0.
    auto cubic = [](double t) { return 2 - t + 0.5 * t * t - 4 * t * t * t; };
    const double xs[] = {-1, -0.2, 0.1, 0.7, 1.5};
    cplx ys[5], d[5];
    for (int i = 0; i < 5; ++i)
        ys[i] = cubic(xs[i]);
    t2f_compute_predictor3_z(4, xs, ys, d, -0.3);
    const double x0 = -0.3;
    const double expected[] = {cubic(x0), -1 + x0 - 12 * x0 * x0, 0.5 - 12 * x0, -4, 0};
    for (int q = 0; q < 5; ++q)
        EXPECT_NEAR(std::abs(d[q] - expected[q]), 0, 1e-12) << q;
}

// The interval integral of each power against its closed form, short
// intervals (the series side, |w h| < 1) and long ones (by parts) alike.
TEST(PolynomialFits, IntegralOfAPolynomialAgainstTheKernel)
{
    const double t0 = 0.37;
    const cplx c[] = {1.5, -2, 0.75, 3};
    for (double h : {1e-6, 1e-3, 0.2, 1.0})
        for (double w : {0.0, 0.5, 4.9, 5.1, 60.0, 2e3}) {
            // p(t - t0) multiplied out into powers of t.
            const std::vector<double> p = {1.5 + 2 * t0 + 0.75 * t0 * t0 - 3 * t0 * t0 * t0, -2 - 1.5 * t0 + 9 * t0 * t0,
                                           0.75 - 9 * t0, 3};
            // Short intervals: the closed form's antiderivatives cancel, so
            // 5-point Gauss-Legendre over 64 panels instead.
            cplx expected = w * h >= 1 || w == 0 ? polynomial_fourier(p, t0, t0 + h, w) : gauss_legendre(p, t0, t0 + h, w);
            cplx got = poly_integral(t0, h, c, 3, w);
            EXPECT_NEAR(std::abs(got - expected), 0, 1e-12 * std::max(h, std::abs(expected)) + 1e-15)
                << "h " << h << " w " << w;
        }
}

// n + 1 samples over [0, T] at t = u + 0.1 T sin(2 pi u / T) / (2 pi), u
// uniform: steps varying by a factor 1.2, as a variable-step transient writes.
std::vector<double> uneven_times(int n, double T)
{
    std::vector<double> t((size_t)n + 1);
    for (int i = 0; i <= n; ++i) {
        double u = T * i / n;
        t[(size_t)i] = u + 0.1 * T * std::sin(2 * M_PI * u / T) / (2 * M_PI);
    }
    t[(size_t)n] = T;
    return t;
}

// A transient-like variable: "time", the waveform and, when order > 0, a
// "tranorder" dependent of that order at every sample.
ZVvar *waveform(ZVdataManager *manager, const char *name, const char *dep, int n, double T,
                const std::function<double(double)> &y, int order)
{
    std::vector<Member> deps = {{dep, ZV_REAL}};
    if (order > 0)
        deps.push_back({"tranorder", ZV_INTEGER});
    ZVvar *v = make_variable(manager, name, {{"time", ZV_REAL}}, deps);
    const std::vector<double> t = uneven_times(n, T);
    for (int i = 0; v && i <= n; ++i)
        write_point(v->top_node, i, t[(size_t)i], [&](ZVdataElement *b) {
            set_real(b[0], y(t[(size_t)i]));
            if (order > 0) {
                b[1].value.integer = order;
                b[1].assigned = 1;
            }
        });
    return v;
}

double decay(double t) { return std::exp(-t / 0.5); }
double sine(double t) { return 0.2 + std::sin(2 * M_PI * 3 * t); }
double quadratic(double t) { return 1 + 2 * t - 3 * t * t; }
double cubic(double t) { return 0.5 - t + 4 * t * t - 2.5 * t * t * t; }

class PolynomialFitWords : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {
            [](ZVdataManager *m) { return waveform(m, "dk", "vd", 64, 1, decay, 0); },
            [](ZVdataManager *m) { return waveform(m, "sn", "vn", 256, 1, sine, 3); },
            [](ZVdataManager *m) { return waveform(m, "qd", "vq", 20, 1, quadratic, 0); },
            [](ZVdataManager *m) { return waveform(m, "cb", "vc", 20, 2, cubic, 0); },
            [](ZVdataManager *m) { return waveform(m, "cbo", "vo", 20, 2, cubic, 3); },
        };
    }
};

// fs by the direct method (method 2) over 0 .. 10 Hz: the decay
// e^{-2t} has (2 / T)(1 - e^{-(2 + j w) T}) / (2 + j w) (half that at 0);
// degree-3 fits (the order argument) reach it to the fits' h^4, the lines
// only to h^2. The sine's "tranorder" of 3 gives degree 3 with no order
// argument: 0.2 at 0 Hz and -j at 3 Hz (sin = cos(w t - pi / 2)).
TEST_F(PolynomialFitWords, DirectSpectrumAgainstTheFourierIntegral)
{
    evaluate({"s = fs(vd, 0, 10, 11, 0, 0, 0, 0, 1, 3, 2)", "s = fs(vd, 0, 10, 11, 0, 0, 0, 0, 1, 1, 2)",
              "s = fs(vn, 0, 10, 11, 0, 0, 0, 0, 1, 0, 2)", "s = fs(vq, 0, 10, 11, 0, 0, 0, 0, 1, 2, 2)"});
    ASSERT_EQ(results.size(), 4u) << output;
    for (size_t r : {0u, 1u, 3u})
        ASSERT_EQ(results[r].re.size(), 11u) << r << output;
    double worst_cubic = 0, worst_line = 0;
    for (int g = 0; g <= 10; ++g) {
        const double w = 2 * M_PI * g;
        const cplx a(2, w);
        const cplx expected = (g == 0 ? 1.0 : 2.0) * (1.0 - std::exp(-a)) / a;
        worst_cubic = std::max(worst_cubic, std::abs(cplx(results[0].re[(size_t)g], results[0].im[(size_t)g]) - expected));
        worst_line = std::max(worst_line, std::abs(cplx(results[1].re[(size_t)g], results[1].im[(size_t)g]) - expected));
        EXPECT_NEAR(results[0].inner[(size_t)g], g, 1e-12);
    }
    EXPECT_LT(worst_cubic, 1e-7);
    EXPECT_GT(worst_line, 1e-5); // the lines' h^2 error, which the fits remove
    ASSERT_EQ(results[2].re.size(), 11u) << output;
    for (int g = 0; g <= 10; ++g) {
        const cplx expected = g == 0 ? cplx(0.2) : g == 3 ? cplx(0, -1) : cplx(0);
        EXPECT_NEAR(std::abs(cplx(results[2].re[(size_t)g], results[2].im[(size_t)g]) - expected), 0, 1e-6) << g;
    }
    // A quadratic is its own degree-2 fit: exact at every bin.
    for (int g = 0; g <= 10; ++g) {
        const cplx expected = (g == 0 ? 1.0 : 2.0) * polynomial_fourier({1, 2, -3}, 0, 1, 2 * M_PI * g);
        EXPECT_NEAR(std::abs(cplx(results[3].re[(size_t)g], results[3].im[(size_t)g]) - expected), 0, 1e-12) << g;
    }
}

// fspot with fits of the waveform's own degree reproduces a polynomial
// exactly, whole record or a period between samples (its ends interpolated
// with the same degree), by the order argument or by "tranorder"; the lines
// do not.
TEST_F(PolynomialFitWords, FspotFitsReproduceAPolynomial)
{
    evaluate({"c = fspot(vq, 1, 1, 0, 0, 2)", "c = fspot(vq, 1, 0, 0, 0, 2)", "c = fspot(vc, 1, 2, 0, 0, 3, 0.37)",
              "c = fspot(vo, 1, 2, 0, 0, 0, 0.37)", "c = fspot(vo, 1, 2, 0, 0, 1, 0.37)", "c = fspot(vq, 1, 1, 0, 0, 3)"});
    ASSERT_EQ(results.size(), 6u) << output;
    auto got = [&](size_t r) { return cplx(results[r].re.at(0), results[r].im.at(0)); };
    const cplx q1 = 2.0 * polynomial_fourier({1, 2, -3}, 0, 1, 2 * M_PI);
    EXPECT_NEAR(std::abs(got(0) - q1), 0, 1e-12);
    EXPECT_NEAR(std::abs(got(1) - polynomial_fourier({1, 2, -3}, 0, 1, 0)), 0, 1e-12);
    const cplx c2 = 2.0 * polynomial_fourier({0.5, -1, 4, -2.5}, 0.37, 1.37, 4 * M_PI);
    EXPECT_NEAR(std::abs(got(2) - c2), 0, 1e-11);
    EXPECT_NEAR(std::abs(got(3) - c2), 0, 1e-11);
    EXPECT_GT(std::abs(got(4) - c2), 1e-4);
    EXPECT_NEAR(std::abs(got(5) - q1), 0, 1e-12);
}
} // namespace

namespace {
// An envelope-like value: "time" outside (33 uniform samples over 0 .. 1
// s), "h" = 0, 1 inside, y = (h + 1)(0.5 + 2 cos(2 pi 4 t + 0.3)).
ZVvar *outer_time(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "envl", {{"time", ZV_REAL}, {"h", ZV_REAL}}, {{"ye", ZV_REAL}});
    for (int i = 0; v && i <= 32; ++i) {
        const double t = i / 32.0;
        ZVdataNode *leaf = outer_point(v->top_node, i, t);
        for (int h = 0; h < 2; ++h)
            write_point(leaf, h, h, [&](ZVdataElement *b) {
                set_real(b[0], (h + 1) * (0.5 + 2 * std::cos(2 * M_PI * 4 * t + 0.3)));
            });
    }
    return v;
}

class SweepDimension : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {outer_time, [](ZVdataManager *m) { return waveform(m, "dk", "vd", 64, 1, decay, 0); }};
    }
};

// fs along dimension 2 transforms each h over the outer "time", which
// comes back in its place as "freq": (h + 1) 0.5 at 0 Hz and
// (h + 1) 2 e^{j 0.3} at 4 Hz, nothing at the other grid lines. A
// dimension the data do not have is reported and the innermost is used.
TEST_F(SweepDimension, TransformAlongAnOuterSweep)
{
    evaluate({"s = fs(ye, 0, 8, 9, 2)", "s = fs(vd, 0, 10, 11, 2)"});
    ASSERT_EQ(results.size(), 2u) << output;
    const WordResult &r = results[0];
    ASSERT_EQ(r.re.size(), 18u) << output;
    EXPECT_EQ(r.inner_name, "h");
    std::vector<double> outer = r.outer;
    std::sort(outer.begin(), outer.end());
    expect_near_all(outer, {0, 1, 2, 3, 4, 5, 6, 7, 8}, "freq outside", 1e-12);
    for (size_t k = 0; k < 18; ++k) {
        const double f = r.outer[k / 2], h = r.inner[k];
        const cplx expected = f == 0 ? cplx((h + 1) * 0.5) : std::fabs(f - 4) < 1e-9 ? (h + 1) * std::polar(2.0, 0.3) : 0.0;
        EXPECT_NEAR(std::abs(cplx(r.re[k], r.im[k]) - expected), 0, 1e-12) << "f " << f << " h " << h;
    }
    EXPECT_EQ(results[1].re.size(), 11u) << output;
    EXPECT_NE(output.find("Specified dimension not found or out of range for data, defaulting to dimension 1"),
              std::string::npos)
        << output;
}

// The dimension given by its independent's name is the numbered one:
// "time" of the envelope is dimension 2 (its spectrum the closed form
// above), "time" of a plain waveform dimension 1, the same as no dimension.
// A name the data do not have, and "row" or "column" (leaf positions, not
// sweeps), are reported and the innermost dimension is used.
TEST_F(SweepDimension, DimensionGivenByName)
{
    evaluate({"s = fs(ye, 0, 8, 9, \"time\")", "s = fs(ye, 0, 8, 9, 2)", "s = fs(vd, 0, 10, 11, \"time\")",
              "s = fs(vd, 0, 10, 11)", "s = fs(vd, 0, 10, 11, 1)"});
    ASSERT_EQ(results.size(), 5u) << output;
    EXPECT_EQ(output.find("Specified dimension"), std::string::npos) << output;
    const WordResult &named = results[0];
    ASSERT_EQ(named.re.size(), 18u) << output;
    EXPECT_EQ(named.inner_name, "h");
    EXPECT_EQ(named.outer, results[1].outer);
    EXPECT_EQ(named.inner, results[1].inner);
    for (size_t k = 0; k < 18; ++k) {
        const double f = named.outer[k / 2], h = named.inner[k];
        const cplx expected = f == 0 ? cplx((h + 1) * 0.5) : std::fabs(f - 4) < 1e-9 ? (h + 1) * std::polar(2.0, 0.3) : 0.0;
        EXPECT_NEAR(std::abs(cplx(named.re[k], named.im[k]) - expected), 0, 1e-12) << "f " << f << " h " << h;
        EXPECT_EQ(named.re[k], results[1].re[k]);
        EXPECT_EQ(named.im[k], results[1].im[k]);
    }
    for (size_t r : {3u, 4u}) {
        ASSERT_EQ(results[r].re.size(), 11u) << output;
        EXPECT_EQ(results[2].re, results[r].re);
        EXPECT_EQ(results[2].im, results[r].im);
        EXPECT_EQ(results[2].inner, results[r].inner);
    }
    const std::vector<double> innermost = results[2].re;
    for (const char *name : {"nosuch", "row", "column"}) {
        evaluate({std::string("s = fs(vd, 0, 10, 11, \"") + name + "\")"});
        ASSERT_EQ(results.size(), 1u) << name;
        EXPECT_EQ(results[0].re, innermost) << name;
        EXPECT_NE(output.find("Specified dimension not found or out of range for data, defaulting to dimension 1"),
                  std::string::npos)
            << name << "\n" << output;
    }
}
} // namespace
