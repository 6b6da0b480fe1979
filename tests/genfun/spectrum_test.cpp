// The time-to-frequency numerics (windows, I0, the bracket, interpolation,
// the chirp-z transform against the plain DFT) and the fs word on sampled
// cosines, every expected value from the closed form beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "genfun/time_to_freq.h"
#include "word_scripts.h"

namespace {
using cplx = std::complex<double>;

// The ends of each window (x = 0 and 1) and its middle (x = 0.5, always 1).
TEST(TimeToFrequency, WindowsAtTheirEnds)
{
    const struct {
        const char *name;
        double end;
    } cases[] = {{"none", 1},        {"Hamming", 0.08},           {"HANNING", 0},       {"gaussian", std::exp(-9.869604401089358 * 0.5625)},
                 {"kaiser", 1 / t2f_i0_kaiser(7.865)}, {"taper6", 1 / t2f_i0_kaiser(6.0)}, {"blackman", 0},
                 {"blackman-harris", 0.00006}};
    for (const auto &c : cases) {
        int code = t2f_lookup_window_name(c.name);
        EXPECT_NEAR(t2f_window_eval(code, 0, 0, 0), c.end, 1e-9) << c.name;
        EXPECT_NEAR(t2f_window_eval(code, 0, 0, 1), c.end, 1e-9) << c.name;
        EXPECT_NEAR(t2f_window_eval(code, 0, 0, 0.5), 1, 1e-9) << c.name;
    }
    EXPECT_EQ(t2f_lookup_window_name("triangle"), 0);
    // taper6 keeps beta = 6 whatever the caller gives.
    EXPECT_DOUBLE_EQ(t2f_window_eval(5, 1, 2.0, 0.1), t2f_window_eval(5, 0, 0, 0.1));
}

// I0(x) = sum (x/2)^2k / (k!)^2: I0(1) = 1.2660658777520082, I0(7.865) from
// the same series summed to convergence here.
TEST(TimeToFrequency, BesselI0)
{
    EXPECT_NEAR(t2f_i0_kaiser(0), 1, 0);
    EXPECT_NEAR(t2f_i0_kaiser(1), 1.2660658777520082, 1e-8);
    double sum = 0, term = 1;
    for (int k = 0; k < 60; ++k) {
        sum += term;
        term *= (7.865 / 2) * (7.865 / 2) / ((k + 1.0) * (k + 1.0));
    }
    EXPECT_NEAR(t2f_i0_kaiser(7.865), sum, 1e-8 * sum);
}

// The window means over 101 uniform samples: hanning 0.5, hamming 0.54
// (the trapezoid of a raised cosine over whole periods).
TEST(TimeToFrequency, WindowMeans)
{
    std::vector<double> t(101);
    std::vector<cplx> y(101, 1.0);
    for (int i = 0; i < 101; ++i)
        t[(size_t)i] = i * 0.01;
    std::vector<cplx> copy = y;
    EXPECT_DOUBLE_EQ(t2f_window_z(0, 100, t.data(), copy.data(), 0, 0, 0), 1);
    EXPECT_EQ(copy, y);
    EXPECT_NEAR(t2f_window_z(0, 100, t.data(), copy.data(), 2, 0, 0), 0.5, 1e-12);
    copy = y;
    EXPECT_NEAR(t2f_window_z(0, 100, t.data(), copy.data(), 1, 0, 0), 0.54, 1e-12);
}

TEST(TimeToFrequency, BracketAndInterpolation)
{
    const double t[] = {0, 1, 2, 3};
    const struct {
        double x;
        int index;
    } cases[] = {{-1, 0}, {1.5, 1}, {2 - 1e-9, 2}, {5, 3}, {3, 3}, {0, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(t2f_bracket(3, t, c.x), c.index) << c.x;
    // Order 1 between (0, 0) and (1, 2); order 3 reproduces a cubic.
    const cplx line[] = {0.0, 2.0};
    EXPECT_NEAR(t2f_interp_z(0.25, t, line, 1, 1).real(), 0.5, 1e-15);
    auto cubic = [](double x) { return 1 - x + 2 * x * x * x; };
    const cplx ys[] = {cubic(0), cubic(1), cubic(2), cubic(3)};
    EXPECT_NEAR(t2f_interp_z(2.5, t, ys, 3, 3).real(), cubic(2.5), 1e-12);
    EXPECT_EQ(t2f_next_pow_2(1), 1);
    EXPECT_EQ(t2f_next_pow_2(9), 16);
    EXPECT_EQ(t2f_next_pow_2(0), 2);
}

// The chirp-z transform equals the DFT sum over arbitrary start and step.
TEST(TimeToFrequency, ChirpZEqualsTheDft)
{
    const int n = 37, m = 23;
    const double phi = 0.013, theta = -0.21;
    std::vector<cplx> x(n);
    for (int s = 0; s < n; ++s)
        x[(size_t)s] = cplx(std::sin(0.3 * s) + 0.1 * s, std::cos(1.7 * s));
    std::vector<cplx> X;
    ASSERT_TRUE(czt(x.data(), n, m, phi, theta, X));
    ASSERT_EQ(X.size(), (size_t)m);
    for (int k = 0; k < m; ++k) {
        cplx sum = 0;
        for (int s = 0; s < n; ++s)
            sum += x[(size_t)s] * std::polar(1.0, -2 * M_PI * (theta + k * phi) * s);
        EXPECT_NEAR(std::abs(X[(size_t)k] - sum), 0, 1e-10 * (1 + std::abs(sum))) << k;
    }
}

// y = 0.5 + 2 cos(2 pi 5 t + 0.3) at 129 samples over t = 0 .. 1 (128
// intervals): the chirp-z and FFT paths give 0.5 at f = 0 and 2 e^{j 0.3} at
// 5 Hz; the direct transform integrates the samples' lines, whose spectrum
// is the samples' times sinc^2(pi f dt).
ZVvar *cosine_samples(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "tr", {{"time", ZV_REAL}}, {{"vt", ZV_REAL}});
    for (int i = 0; v && i <= 128; ++i) {
        double t = i / 128.0;
        write_point(v->top_node, i, t, [&](ZVdataElement *b) { set_real(b[0], 0.5 + 2 * std::cos(2 * M_PI * 5 * t + 0.3)); });
    }
    return v;
}

class Spectrum : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {cosine_samples,
                     [](ZVdataManager *m) { return real_table(m, "short", "ts4", "y4", {0, 1, 2, 3}, {1, 2, 3, 4}); }};
    }
};

TEST_F(Spectrum, CosineOnEveryPath)
{
    evaluate({"s = fs(vt)", "s = fs(vt, 0, 10, 11, 0, 0, 0, 0, 1, 0, 3)", "s = fs(vt, 0, 10, 11, 0, 0, 0, 0, 1, 0, 2)",
              "s = fs(3.5)"});
    ASSERT_EQ(results.size(), 4u) << output;
    const WordResult &czt = results[0];
    EXPECT_EQ(czt.inner_name, "freq");
    ASSERT_EQ(czt.re.size(), 65u) << output; // 0 .. 64 Hz by 1 Hz
    EXPECT_NEAR(czt.inner[5], 5, 1e-12);
    EXPECT_NEAR(czt.re[0], 0.5, 1e-12);
    EXPECT_NEAR(czt.re[5], 2 * std::cos(0.3), 1e-12);
    EXPECT_NEAR(czt.im[5], 2 * std::sin(0.3), 1e-12);
    EXPECT_NEAR(std::hypot(czt.re[7], czt.im[7]), 0, 1e-12);
    const WordResult &fft = results[1];
    ASSERT_EQ(fft.re.size(), 11u) << output;
    EXPECT_NEAR(fft.re[0], 0.5, 1e-12);
    EXPECT_NEAR(fft.re[5], 2 * std::cos(0.3), 1e-12);
    EXPECT_NEAR(fft.im[5], 2 * std::sin(0.3), 1e-12);
    const WordResult &direct = results[2];
    ASSERT_EQ(direct.re.size(), 11u) << output;
    const double x = M_PI * 5 / 128, sinc2 = std::pow(std::sin(x) / x, 2);
    EXPECT_NEAR(direct.re[0], 0.5, 1e-12);
    EXPECT_NEAR(direct.re[5], 2 * std::cos(0.3) * sinc2, 1e-9);
    EXPECT_NEAR(direct.im[5], 2 * std::sin(0.3) * sinc2, 1e-9);
    EXPECT_TRUE(results[3].plain);
    expect_near_all(results[3].re, {3.5}, "a number is its own spectrum");
}

// A hanning window halves the samples' mean gain, which fs divides out.
TEST_F(Spectrum, WindowGainIsUndone)
{
    evaluate({"s = fs(vt, 0, 10, 11, 0, \"Hanning\")"});
    ASSERT_EQ(results[0].re.size(), 11u) << output;
    EXPECT_NEAR(std::hypot(results[0].re[5], results[0].im[5]), 2, 0.02);
}

TEST_F(Spectrum, Refusals)
{
    const char *cases[][2] = {
        {"s = fs(y4)", "not enough time points for fs"},
        {"s = fs(vt, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20)", "parameter count mismatch"},
        {"s = fs(\"text\")", "Null data or parent specified"},
    };
    expect_refusals(cases);
}
} // namespace

namespace {
// freq = 0, 1e9 with V = 1, 2: ts gives 101 points over two periods of the
// line spacing (0 .. 2 ns) of 1 + 2 cos(2 pi 1e9 t), over "time".
ZVvar *two_lines(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "hbsp", {{"freq", ZV_REAL}}, {{"vf", ZV_COMPLEX}});
    const double f[] = {0, 1e9}, V[][2] = {{1, 0}, {2, 0}};
    for (int i = 0; v && i < 2; ++i)
        write_point(v->top_node, i, f[i], [&](ZVdataElement *b) { set_complex(b[0], V[i][0], V[i][1]); });
    return v;
}

// An envelope: time = 0, 1 us outside, freq = 0, 1e6 inside; the line at
// 1 MHz grows from 0 to 1 V while the DC term stays 0.5.
ZVvar *envelope(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "env", {{"time", ZV_REAL}, {"freq", ZV_REAL}}, {{"ve", ZV_COMPLEX}});
    for (int j = 0; v && j < 2; ++j) {
        ZVdataNode *leaf = outer_point(v->top_node, j, j * 1e-6);
        write_point(leaf, 0, 0, [&](ZVdataElement *b) { set_complex(b[0], 0.5, 0); });
        write_point(leaf, 1, 1e6, [&](ZVdataElement *b) { set_complex(b[0], j, 0); });
    }
    return v;
}

class Waveforms : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {two_lines, envelope};
    }
};

TEST_F(Waveforms, SpectrumAndEnvelope)
{
    evaluate({"w = ts(vf)", "w = ts(vf, 5e-9, 1e-9, 5)", "w = ts(vf, 0, 1e-9, 3, 0, \"hanning\")", "w = ts(ve, 0, 1e-6, 5)"});
    ASSERT_EQ(results.size(), 4u) << output;
    const WordResult &w = results[0];
    EXPECT_EQ(w.inner_name, "time");
    ASSERT_EQ(w.re.size(), 101u) << output;
    for (size_t j = 0; j < 101; ++j) {
        double t = 2e-9 * (double)j / 100;
        EXPECT_NEAR(w.inner[j], t, 1e-22);
        EXPECT_NEAR(w.re[j], 1 + 2 * std::cos(2 * M_PI * 1e9 * t), 1e-9) << j;
    }
    // Start 5 ns and stop 1 ns are exchanged: 1, 2, 3, 4, 5 ns, each at a cosine peak.
    expect_near_all(results[1].inner, {1e-9, 2e-9, 3e-9, 4e-9, 5e-9}, "swapped grid", 1e-9);
    expect_near_all(results[1].re, {3, 3, 3, 3, 3}, "peaks", 1e-9);
    // Hanning: weight 1 at the first line, 0 at the last used.
    expect_near_all(results[2].re, {1, 1, 1}, "windowed", 1e-12);
    // t = 0, 0.25, 0.5, 0.75, 1 us: 0.5 + (t / 1 us) cos(2 pi 1e6 t).
    ASSERT_EQ(results[3].re.size(), 5u) << output;
    for (size_t i = 0; i < 5; ++i) {
        double t = 0.25e-6 * (double)i;
        EXPECT_NEAR(results[3].re[i], 0.5 + (t / 1e-6) * std::cos(2 * M_PI * 1e6 * t), 1e-9) << i;
    }
}
} // namespace

namespace {
// 0.5 + 2 cos(2 pi 5 t + 0.3) sampled at 129 points over t = 0 .. 1, and
// under an outer sweep a = 1, 2 the same scaled by a.
ZVvar *swept_cosine(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "trs", {{"a", ZV_REAL}, {"time", ZV_REAL}}, {{"va", ZV_REAL}});
    for (int a = 1; v && a <= 2; ++a) {
        ZVdataNode *leaf = outer_point(v->top_node, a - 1, a);
        for (int i = 0; i <= 128; ++i) {
            double t = i / 128.0;
            write_point(leaf, i, t, [&](ZVdataElement *b) { set_real(b[0], a * (0.5 + 2 * std::cos(2 * M_PI * 5 * t + 0.3))); });
        }
    }
    return v;
}

// e^{+j 2 pi 5 t} and e^{-j 2 pi 5 t} + 1 + 2j sampled at 129 points over
// t = 0 .. 1: the same integral as real data, so a complex record is not
// cut to its real part and the two directions of turn are told apart.
ZVvar *turning_phasors(ZVdataManager *manager)
{
    ZVvar *v = make_variable(manager, "trz", {{"time", ZV_REAL}}, {{"zf", ZV_COMPLEX}, {"zb", ZV_COMPLEX}});
    for (int i = 0; v && i <= 128; ++i) {
        double t = i / 128.0, w = 2 * M_PI * 5 * t;
        write_point(v->top_node, i, t, [&](ZVdataElement *b) {
            set_complex(b[0], std::cos(w), std::sin(w));
            set_complex(b[1], 1 + std::cos(w), 2 - std::sin(w));
        });
    }
    return v;
}

class Fspot : public WordScripts {
  protected:
    void SetUp() override
    {
        WordScripts::SetUp();
        variables = {cosine_samples, swept_cosine, turning_phasors};
    }
};

// (2 / T) times the integral of y e^{-j w t}: the forward phasor gives 2
// (times the lines' sinc^2), the backward one nothing at +5 Hz and its
// conjugate line at harmonic -5; harmonic 0 gives the mean 1 + 2j.
TEST_F(Fspot, ComplexDataAtAHarmonic)
{
    evaluate({"c = fspot(zf, 1, 5)", "c = fspot(zb, 1, 5)", "c = fspot(zb, 1, -5)", "c = fspot(zb, 1, 0)"});
    ASSERT_EQ(results.size(), 4u) << output;
    const double x = M_PI * 5 / 128, sinc2 = std::pow(std::sin(x) / x, 2);
    expect_near_all(results[0].re, {2 * sinc2}, "forward re", 1e-12);
    expect_near_all(results[0].im, {0}, "forward im", 1e-12);
    expect_near_all(results[1].re, {0}, "backward at +5 re", 1e-12);
    expect_near_all(results[1].im, {0}, "backward at +5 im", 1e-12);
    expect_near_all(results[2].re, {2 * sinc2}, "backward at -5 re", 1e-12);
    expect_near_all(results[2].im, {0}, "backward at -5 im", 1e-12);
    expect_near_all(results[3].re, {1}, "mean re", 1e-12);
    expect_near_all(results[3].im, {2}, "mean im", 1e-12);
}

// The lines through the samples have the samples' coefficient times
// sinc^2(pi m f dt): A e^{j phi} sinc^2 at harmonic 5 of 1 Hz; harmonic 0 is
// the mean 0.5 exactly (the trapezoid of whole periods); with a fundamental
// of 5 Hz the last period 0.8 .. 1 s gives about the same line; a
// hanning window's mean is divided out of the mean.
TEST_F(Fspot, CoefficientsOfACosine)
{
    evaluate({"c = fspot(vt, 1, 5)", "c = fspot(vt, 1, 0)", "c = fspot(vt, 5, 1)", "c = fspot(va, 1, 5)",
              "c = fspot(vt, 1, 0, \"hanning\")", "c = fspot(2.5)"});
    ASSERT_EQ(results.size(), 6u) << output;
    const double x = M_PI * 5 / 128, sinc2 = std::pow(std::sin(x) / x, 2);
    const cplx line = std::polar(2.0, 0.3) * sinc2;
    expect_near_all(results[0].re, {line.real()}, "re", 1e-12);
    expect_near_all(results[0].im, {line.imag()}, "im", 1e-12);
    expect_near_all(results[1].re, {0.5}, "mean", 1e-12);
    expect_near_all(results[1].im, {0}, "mean im", 1e-12);
    // 0.8 s lies between samples: the interpolated end moves the value a little.
    expect_near_all(results[2].re, {line.real()}, "last period re", 1e-2);
    expect_near_all(results[2].im, {line.imag()}, "last period im", 1e-2);
    expect_near_all(results[3].inner, {1, 2}, "outer sweep");
    expect_near_all(results[3].re, {line.real(), 2 * line.real()}, "per point", 1e-12);
    EXPECT_NEAR(results[4].re[0], 0.5, 0.02);
    EXPECT_TRUE(results[5].plain);
}
} // namespace
