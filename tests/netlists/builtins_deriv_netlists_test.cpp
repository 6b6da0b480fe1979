// Derivatives of circuit quantities read by output variables: `deriv', `sens'
// and `delay' over device parameters and netlist variables ask the analysis
// for the sensitivities of the voltages and currents inside their
// expressions, and the derivative forms of `v' and `i' read them back.
#include <cmath>
#include <complex>
#include <map>
#include <string>

#include "netlist_run.h"

namespace {

using Cx = std::complex<double>;

// The points of the text rawfile's first plot, by variable name.
std::vector<std::map<std::string, Cx>> points_of(const char *netlist, std::string *printed)
{
    NetlistRun run;
    run_netlist(netlist, "-N -r out.raw", run, ZV_TEST_DATA_DIR, true);
    *printed = run.out;
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<TextPlot> plots = text_plots(run.file("out.raw"));
    std::vector<std::map<std::string, Cx>> points;
    if (plots.empty())
        return points;
    for (const std::vector<Cx> &values : plots[0].points) {
        std::map<std::string, Cx> point;
        for (size_t k = 0; k < plots[0].names.size() && k < values.size(); ++k)
            point[plots[0].names[k]] = values[k];
        points.push_back(point);
    }
    return points;
}

// The attenuator's output is v = V r2 / (r1 + r2) and its source current
// i = k / (r1 + r2) (k = -V by the sign of a current into the source), so
//   dv/dr1 = -V r2 / (r1 + r2)^2,  dv/dr2 = V r1 / (r1 + r2)^2,
//   (r2 / v) dv/dr2 = r1 / (r1 + r2),  di/dr2 = -i / (r1 + r2),
// the variable a is r1 itself, and d(v^2 + a v(in))/da = 2 v dv/da + V.
TEST(BuiltinDerivNetlists, AttenuatorDerivativesAgainstTheClosedForm)
{
    std::string printed;
    auto points = points_of("builtins_deriv_attenuator.net", &printed);
    ASSERT_EQ(points.size(), 1u) << printed;
    std::map<std::string, Cx> &p = points[0];
    const double V = 10, r1 = 1000, r2 = 3000, sum = r1 + r2;
    const double v = V * r2 / sum, dv_dr1 = -V * r2 / (sum * sum), dv_dr2 = V * r1 / (sum * sum);
    ASSERT_TRUE(p.count("isrc")) << printed;
    const double i = p["isrc"].real();
    EXPECT_NEAR(std::abs(i), V / sum, 1e-12);
    const std::pair<const char *, double> expected[] = {
        {"vout", v},          {"dr1", dv_dr1},       {"dr2", dv_dr2},
        {"da", dv_dr1},       {"s2", r1 / sum},      {"di2", -i / sum},
        {"dmix", 2 * v * dv_dr1 + V},
    };
    for (const auto &[name, value] : expected) {
        ASSERT_TRUE(p.count(name)) << name << "\n" << printed;
        EXPECT_NEAR(p[name].real(), value, 1e-9 * std::abs(value)) << name;
    }
    // A derivative of a derivative function is refused when it is set up,
    // and its variable is left out of the plot.
    EXPECT_FALSE(p.count("xdep"));
    for (const char *message : {"error in function `deriv':  first argument depends on function `sens'",
                                "Expression `xdep' ignored."})
        EXPECT_NE(printed.find(message), std::string::npos) << message << "\n" << printed;
}

// A diode behind r1 = a: the derivatives at the middle point of the sweep
// against the central differences of the points one ohm either side, and
// against the closed form of the solved point: with g = (I + Is)/Vt the
// diode's conductance and I = (2 - v)/a, dv/da = -(I/a) / (1/a + g).
TEST(BuiltinDerivNetlists, DiodeDerivativesAgainstCentralDifferences)
{
    std::string printed;
    auto points = points_of("builtins_deriv_diode_sweep.net", &printed);
    ASSERT_EQ(points.size(), 3u) << printed;
    for (const char *name : {"vd", "isrc", "dvd", "dvr", "di"})
        ASSERT_TRUE(points[1].count(name)) << name << "\n" << printed;
    const double h = 1.0;
    const double central_v = (points[2]["vd"].real() - points[0]["vd"].real()) / (2 * h);
    const double central_i = (points[2]["isrc"].real() - points[0]["isrc"].real()) / (2 * h);
    std::map<std::string, Cx> &p = points[1];
    EXPECT_NEAR(p["dvd"].real(), central_v, 1e-5 * std::abs(central_v));
    EXPECT_NEAR(p["dvr"].real(), central_v, 1e-5 * std::abs(central_v));
    EXPECT_NEAR(p["di"].real(), central_i, 1e-5 * std::abs(central_i));
    const double vt = 1.380649e-23 * 298.15 / 1.602176634e-19, is = 1e-14, a = 1000;
    const double v = p["vd"].real(), current = (2 - v) / a, g = (current + is) / vt;
    const double dv_da = -(current / a) / (1 / a + g);
    EXPECT_NEAR(p["dvd"].real(), dv_da, 1e-4 * std::abs(dv_da));
}

// The low-pass H = 1 / (1 + jwRC): dv/dC = -jwR / (1 + jwRC)^2, dH/dR =
// -jwC / (1 + jwRC)^2, (R/H) dH/dR = -jwRC / (1 + jwRC); its source current
// is k jwC / (1 + jwRC), so di/dC = i / (C (1 + jwRC)); the group delay is
// RC / (1 + (wRC)^2).
TEST(BuiltinDerivNetlists, RcLowPassDerivativesSensitivityAndDelayInAc)
{
    std::string printed;
    auto points = points_of("builtins_deriv_rc_ac.net", &printed);
    ASSERT_EQ(points.size(), 3u) << printed;
    const double R = 1e3, C = 1e-9;
    for (std::map<std::string, Cx> &p : points) {
        for (const char *name : {"freq", "h", "isrc", "dc", "dr", "sr", "di", "gd"})
            ASSERT_TRUE(p.count(name)) << name << "\n" << printed;
        const double w = 6.283185307179586 * p["freq"].real();
        const Cx jw(0, w), d = 1.0 + jw * R * C;
        const Cx i = p["isrc"];
        const std::pair<const char *, Cx> expected[] = {
            {"h", 1.0 / d},
            {"dc", -jw * R / (d * d)},
            {"dr", -jw * C / (d * d)},
            {"sr", -jw * R * C / d},
            {"di", i / (C * d)},
            {"gd", R * C / (1 + w * R * C * w * R * C)},
        };
        for (const auto &[name, value] : expected)
            EXPECT_NEAR(std::abs(p[name] - value), 0.0, 1e-6 * std::abs(value)) << name << " at " << w;
    }
}

// R in series between two Z0 ports: S21 = 2 Z0 / (R + 2 Z0) and S11 =
// R / (R + 2 Z0), so dS21/dR = -dS11/dR = -2 Z0 / (R + 2 Z0)^2; Y12 = -1/R,
// dY12/dR = 1/R^2; (R / S21) dS21/dR = -R / (R + 2 Z0).
TEST(BuiltinDerivNetlists, NetworkParameterDerivativesAndDelayOfSeriesElements)
{
    std::string printed;
    auto points = points_of("builtins_deriv_sparam.net", &printed);
    ASSERT_EQ(points.size(), 1u) << printed;
    const double R = 50, Z0 = 50, sum = R + 2 * Z0;
    const std::pair<const char *, double> expected[] = {
        {"ds21", -2 * Z0 / (sum * sum)}, {"ds11", 2 * Z0 / (sum * sum)}, {"dy12", 1 / (R * R)}, {"ss21", -R / sum}};
    for (const auto &[name, value] : expected) {
        ASSERT_TRUE(points[0].count(name)) << name << "\n" << printed;
        EXPECT_NEAR(std::abs(points[0][name] - value), 0.0, 1e-9 * std::abs(value)) << name;
    }
    // A series L instead: S21 = 2 Z0 / (2 Z0 + jwL) delays by
    // (L / 2 Z0) / (1 + (wL / 2 Z0)^2).
    points = points_of("builtins_deriv_sparam_delay.net", &printed);
    ASSERT_EQ(points.size(), 1u) << printed;
    const double w = 6.283185307179586e8, tau = 100e-9 / (2 * Z0);
    ASSERT_TRUE(points[0].count("gd")) << printed;
    EXPECT_NEAR(points[0]["gd"].real(), tau / (1 + w * tau * w * tau), 1e-5 * tau);
}

// Two equal tones x = A cos w1 t + A cos w2 t through y = x + g3 x^3 (the
// load's voltage up to its sign): the line at w1 has the amplitude
// a = A + (9/4) g3 A^3 (3/4 of A^3 from x1^3 and 3/2 from 3 x1 x2^2) and
// the line at w1 - 2 w2 has c = (3/4) |g3| A^3, so toi = sqrt(a^3 / c).
TEST(BuiltinDerivNetlists, ThirdOrderInterceptOfATwoToneCubic)
{
    std::string printed;
    auto points = points_of("builtins_hb_toi_cubic.net", &printed);
    ASSERT_FALSE(points.empty()) << printed;
    const double A = 0.5, g3 = -0.1;
    const double a = std::abs(A + 2.25 * g3 * A * A * A), c = 0.75 * std::abs(g3) * A * A * A;
    for (std::map<std::string, Cx> &p : points) {
        EXPECT_NEAR(p["t"].real(), std::sqrt(a * a * a / c), 1e-9);
        EXPECT_EQ(p["tin"], 0.0);
        EXPECT_EQ(p["treal"], 0.0);
        EXPECT_NEAR(p["f1"].real(), 1e6, 1e-6);
        EXPECT_NEAR(p["f2"].real(), 1.1e6, 1e-6);
    }
    for (const char *message : {"function `toi':  third-order component is zero",
                                "function `toi':  expression `3' does not evaluate to a spectrum"})
        EXPECT_NE(printed.find(message), std::string::npos) << message << "\n" << printed;
}

// x = D + A cos wt (D = A = 1) through y = x + g3 x^3 (g3 = -0.1) has the
// lines  b0 = D + g3 (D^3 + 3/2 D A^2),  b1 = A + g3 (3 D^2 A + 3/4 A^3),
// b2 = 3/2 g3 D A^2,  b3 = g3 A^3 / 4.  The rms counts the DC line whole and
// each cosine by half its square (1 V DC plus a 1 V sine is sqrt(1.5) V
// rms); thd is sqrt(b2^2 + b3^2) / |b1|; norm is the plain vector length.
TEST(BuiltinDerivNetlists, RmsDistortionAndNormOfAHarmonicBalanceSpectrum)
{
    std::string printed;
    auto points = points_of("builtins_hb_rms_thd.net", &printed);
    ASSERT_EQ(points.size(), 4u) << printed;
    const double D = 1, A = 1, g3 = -0.1;
    const double b0 = D + g3 * (D * D * D + 1.5 * D * A * A), b1 = A + g3 * (3 * D * D * A + 0.75 * A * A * A);
    const double b2 = 1.5 * g3 * D * A * A, b3 = g3 * A * A * A / 4;
    const double harmonics = (b1 * b1 + b2 * b2 + b3 * b3) / 2;
    const std::pair<const char *, double> expected[] = {
        {"rin", std::sqrt(D * D + A * A / 2)},
        {"rout", std::sqrt(b0 * b0 + harmonics)},
        {"rharm", std::sqrt(harmonics)},
        {"dist", std::sqrt(b2 * b2 + b3 * b3) / std::abs(b1)},
        {"nout", std::sqrt(b0 * b0 + b1 * b1 + b2 * b2 + b3 * b3)},
    };
    for (std::map<std::string, Cx> &p : points)
        for (const auto &[name, value] : expected) {
            ASSERT_TRUE(p.count(name)) << name << "\n" << printed;
            EXPECT_NEAR(p[name].real(), value, 1e-12) << name;
        }
    for (const char *message : {"function `toi':  active analysis is not a two-tone analysis",
                                "Function `get_fund_freq': the requested fundamental (2) is not specified"})
        EXPECT_NE(printed.find(message), std::string::npos) << message << "\n" << printed;
}

// window() under a harmonic balance whose fundamentals have the orders 3
// and 2 weights harmonics 0..N of its fundamental: hamming e + (1 - e)
// cos(pi i/N) (1, 0.77, 0.31, 0.08 for e = 0.54, N = 3; the fifth data
// element dropped), gaussian exp(-(e pi i/N)^2), kaiser I0(e sqrt(1 -
// (i/N)^2)) / I0(e), ramp (N - i)/N over the second fundamental (N = 2),
// and a one-element array padded with zeros to N + 1. A third fundamental is
// refused by window() and get_fund_freq(), whose values are written as 0.
TEST(BuiltinDerivNetlists, WindowWeightsTheHarmonicsOfItsFundamental)
{
    std::string printed;
    auto points = points_of("builtins_hb_window.net", &printed);
    ASSERT_FALSE(points.empty()) << printed;
    const double pi = 3.141592653589793;
    const double hamming[] = {1.0, 0.77, 0.31, 0.08};
    const double kaiser = std::cyl_bessel_i(0.0, 2.0 * std::sqrt(1.0 - 4.0 / 9.0)) / std::cyl_bessel_i(0.0, 2.0);
    const std::pair<const char *, double> expected[] = {
        {"h0", 2 * hamming[0]}, {"h1", 2 * hamming[1]}, {"h2", 2 * hamming[2]}, {"h3", 2 * hamming[3]},
        {"hlen", 4 * (1.0 + 0.77 * 0.77 + 0.31 * 0.31 + 0.08 * 0.08)},
        {"g1", std::exp(-std::pow(0.5 * pi / 3, 2))},
        {"k2", kaiser},
        {"rmp1", 3 * 0.5},
        {"s", 4.0},
        {"bad", 0.0},
        {"fund1", 1e6},
        {"fund2", 1.3e6},
        {"fund3", 0.0},
    };
    for (std::map<std::string, Cx> &p : points)
        for (const auto &[name, value] : expected) {
            ASSERT_TRUE(p.count(name)) << name << "\n" << printed;
            // The Bessel function of the kaiser window is a polynomial
            // approximation good to 2e-7.
            EXPECT_NEAR(p[name].real(), value, 1e-6 * std::max(1.0, value)) << name;
        }
    for (const char *message : {"Component `wbad': invalid fundamental specified",
                                "Function `get_fund_freq': the requested fundamental (3) is not specified"})
        EXPECT_NE(printed.find(message), std::string::npos) << message << "\n" << printed;
}

} // namespace

