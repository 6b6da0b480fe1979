// cxform, transform and stypexform against closed forms: the seven complex
// forms worked out from the magnitude and angle, a dataset variable converted
// in place and in a copy, and S-parameters of resistor networks at 50 ohms.
#include <cmath>
#include <complex>
#include <fstream>
#include <string>
#include <vector>

#include "builtin_fixture.h"
#include "../scratch_dir.h"

namespace {

using C = std::complex<double>;

class ComplexFormsTest : public BuiltinTest {
protected:
    std::vector<C> complex_values(const std::string &text)
    {
        ip_pvalue v = evaluate(text);
        std::vector<C> out;
        EXPECT_EQ(gsym_status, 0) << text << ": " << sym_message();
        if (v.type == SYM_COMPLEX && v.ndims == 0)
            out.push_back(C(v.value.c[0], v.value.c[1]));
        else if (v.type == SYM_COMPLEX && v.ndims == 1) {
            const double *d = static_cast<const double *>(v.value.array);
            for (int k = 0; k < v.dims[0]; ++k)
                out.push_back(C(d[2 * k], d[2 * k + 1]));
        } else
            ADD_FAILURE() << text << " gave type " << v.type;
        sym_clear_result(&v);
        return out;
    }
    static std::string literal(C z) { return "complex(" + number(z.real()) + ", " + number(z.imag()) + ")"; }
    static std::string number(double x)
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", x);
        return text;
    }
};

// The pair of one number in each form, from its magnitude m and angle t.
C in_form(C z, int form)
{
    const double pi = 3.141592653589793;
    double m = std::abs(z), t = std::arg(z), db = 20 * std::log(m) / 2.302585093;
    switch (form) {
    case 0: return z;
    case 1: return {m, t * 180 / pi};
    case 2: return {m, t};
    case 3: return {db, t * 180 / pi};
    default: return {db, t};
    }
}

TEST_F(ComplexFormsTest, EveryPairOfFormsOnScalarsAndArrays)
{
    const char *names[] = {"'ri'", "'MA'", "'mar'", "'dB'", "'dbr'"};
    const C z(0.3, -0.4), w(-2, 0.5);
    for (int target = 0; target < 5; ++target)
        for (int source = 0; source < 5; ++source) {
            std::string text = "cxform(" + literal(in_form(z, source)) + ", " + names[target] + ", " + names[source] + ")";
            std::vector<C> got = complex_values(text);
            ASSERT_EQ(got.size(), 1u) << text;
            C want = in_form(z, target);
            EXPECT_NEAR(got[0].real(), want.real(), 1e-9) << text;
            EXPECT_NEAR(got[0].imag(), want.imag(), 1e-9) << text;
            // The same through an array and through the forms' numbers.
            text = "cxform(list(" + literal(in_form(z, source)) + ", " + literal(in_form(w, source)) + "), " +
                   std::to_string(target) + ", " + std::to_string(source) + ".7)";
            got = complex_values(text);
            ASSERT_EQ(got.size(), 2u) << text;
            EXPECT_NEAR(std::abs(got[1] - in_form(w, target)), 0, 1e-9) << text;
        }
    // The standing-wave forms go into ri through 10^(x/20) and (m-1)/(m+1).
    std::vector<C> swr = complex_values("cxform(complex(3, 0), 'ri', 'swr')");
    EXPECT_NEAR(swr[0].real(), (std::pow(10, 0.15) - 1) / (std::pow(10, 0.15) + 1), 1e-15);
    // dB by the natural logarithm over 2.302585093, not log10.
    std::vector<C> half = complex_values("cxform(complex(0.5, 0), 'db', '')");
    EXPECT_NEAR(half[0].real(), 20 * std::log(0.5) / 2.302585093, 1e-15);
    EXPECT_NE(half[0].real(), 20 * std::log10(0.5));
    EXPECT_EQ(failure("cxform(complex(1, 1), 'polar', 'ri')"), "mismatched argument type");
    EXPECT_EQ(failure("cxform(1, 'ma', 'ri')"), "mismatched argument type");
}

TEST_F(ComplexFormsTest, DerivativeOfTheConversionIntoRi)
{
    // d/dx of the real part of cxform((2, 30 x), ri, ma) is -2 sin(30x deg) 30 pi/180.
    sym_entry *x = sym_define_variable(dir, "x");
    ASSERT_NE(x, nullptr);
    expect_derivative_matches_difference("real(cxform(complex(2 * x, 30 * x), 'ri', 'ma'))", 1.3, 1e-6);
    expect_derivative_matches_difference("imag(cxform(complex(x, 90 * x), 'ri', 'dbr'))", 0.2, 1e-6);
}

TEST_F(ComplexFormsTest, TransformOfADatasetVariable)
{
    std::string folder = make_scratch_dir("transform");
    // Angles of 170 and -170 degrees: unwrapped they run on to 190.
    std::ofstream(folder + "/t.s1p") << "# HZ S RI R 50\n1 " << number(std::cos(170 * M_PI / 180)) << " "
                                     << number(std::sin(170 * M_PI / 180)) << "\n2 "
                                     << number(2 * std::cos(-170 * M_PI / 180)) << " "
                                     << number(2 * std::sin(-170 * M_PI / 180)) << "\n";
    std::string data = "read_data('file', '" + folder + "/t.s1p', 'optline')";
    auto at = [&](const std::string &variable, double f) {
        return complex_values("access_data('linear', " + variable + ", 'freq', " + number(f) + ")")[0];
    };
    // A copy without smoothing leaves the variable as read.
    std::string copy = "transform(" + data + ", 'ma', 'ri', 0, 0)";
    EXPECT_NEAR(at(copy, 2).imag(), -170, 1e-9);
    EXPECT_NEAR(at(copy, 2).real(), 2, 1e-12);
    EXPECT_NEAR(at(data, 2).real(), 2 * std::cos(-170 * M_PI / 180), 1e-12);
    // In place with smoothing: the variable itself now holds unwrapped MA.
    std::string moved = "transform(" + data + ", 'ma', 'ri')";
    EXPECT_NEAR(at(moved, 2).imag(), 190, 1e-9);
    EXPECT_NEAR(at(data, 1).imag(), 170, 1e-9);
    ip_pvalue format = evaluate("get_attribute(" + data + ", 'data_format', 'string')");
    ASSERT_TRUE(sym_is_string(&format)) << sym_message();
    EXPECT_STREQ(static_cast<const char *>(format.value.array), "ma");
    sym_clear_result(&format);
    std::system(("rm -rf '" + folder + "'").c_str());
}

// S of a network from its Y or Z matrix at z0, worked out independently:
// S = (Z - z0)(Z + z0)^-1 by the 2x2 or 3x3 inverse of the adjugate.
TEST_F(ComplexFormsTest, NetworkParametersToS)
{
    const double z0 = 50;
    auto matrix = [&](const std::vector<double> &m) {
        std::string text = "list(";
        for (size_t k = 0; k < m.size(); ++k)
            text += (k ? ", " : "") + literal(C(m[k], 0));
        return text + ")";
    };
    auto s = [&](const std::vector<double> &m, int n, int kind) {
        return complex_values("stypexform(" + (n == 1 ? literal(C(m[0], 0)) : matrix(m)) + ", " + std::to_string(n) +
                              ", " + std::to_string(kind) + ", " + number(z0) + ")");
    };
    // One-ports: a 100-ohm load, its admittance, a matched one.
    EXPECT_NEAR(s({100}, 1, 1)[0].real(), 1.0 / 3, 1e-15);
    EXPECT_NEAR(s({0.01}, 1, 0)[0].real(), 1.0 / 3, 1e-15);
    EXPECT_NEAR(std::abs(s({0.02}, 1, 0)[0]), 0, 1e-15);
    // A series resistor R as Y = [1 -1; -1 1]/R: S11 = R/(R + 2 z0), S21 = 2 z0/(R + 2 z0).
    const double R = 30;
    std::vector<C> series = s({1 / R, -1 / R, -1 / R, 1 / R}, 2, 0);
    EXPECT_NEAR(series[0].real(), R / (R + 2 * z0), 1e-14);
    EXPECT_NEAR(series[2].real(), 2 * z0 / (R + 2 * z0), 1e-14);
    // A shunt resistor as Z = R everywhere: S11 = -z0/(2R + z0), S21 = 2R/(2R + z0).
    std::vector<C> shunt = s({R, R, R, R}, 2, 1);
    EXPECT_NEAR(shunt[0].real(), -z0 / (2 * R + z0), 1e-14);
    EXPECT_NEAR(shunt[1].real(), 2 * R / (2 * R + z0), 1e-14);
    // The series resistor as H = [R 1; -1 0] gives the same S.
    std::vector<C> h = s({R, 1, -1, 0}, 2, 2);
    EXPECT_NEAR(h[0].real(), R / (R + 2 * z0), 1e-14);
    EXPECT_NEAR(h[2].real(), 2 * z0 / (R + 2 * z0), 1e-14);
    // A shunt resistor as G = [1/R -1; 1 0] has no admittance form.
    EXPECT_EQ(failure("stypexform(" + matrix({1 / R, -1, 1, 0}) + ", 2, 3, 50)"),
              "    function `stypexform': the G parameters have no admittance form");
    // A T pad (arms a, shunt b): Z = [a+b b; b a+b], and as inverse hybrid
    // g11 = 1/z11, g12 = -z12/z11, g21 = z21/z11, g22 = det Z / z11.
    const double a = 8.55, b = 141.9;
    const double z11 = a + b, z12 = b, detz = z11 * z11 - z12 * z12;
    std::vector<C> g = s({1 / z11, -z12 / z11, z12 / z11, detz / z11}, 2, 3);
    std::vector<C> tz = s({z11, z12, z12, z11}, 2, 1);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(std::abs(g[k] - tz[k]), 0, 1e-12) << k;
    // The same pad: S11 = ((z11^2 - z12^2) - z0^2) / ((z11 + z0)^2 - z12^2).
    EXPECT_NEAR(tz[0].real(), (detz - z0 * z0) / ((z11 + z0) * (z11 + z0) - z12 * z12), 1e-14);
    EXPECT_NEAR(tz[2].real(), 2 * z12 * z0 / ((z11 + z0) * (z11 + z0) - z12 * z12), 1e-14);
    // A three-port: a star of three resistors to a floating common node.
    const double r1 = 10, r2 = 20, r3 = 40;
    // Star admittance: Y = g g^T / sum(g) subtracted from diag(g).
    const double g1 = 1 / r1, g2 = 1 / r2, g3 = 1 / r3, sum = g1 + g2 + g3;
    std::vector<double> y = {g1 - g1 * g1 / sum, -g1 * g2 / sum, -g1 * g3 / sum,
                             -g2 * g1 / sum, g2 - g2 * g2 / sum, -g2 * g3 / sum,
                             -g3 * g1 / sum, -g3 * g2 / sum, g3 - g3 * g3 / sum};
    std::vector<C> star = s(y, 3, 0);
    // Port 1 sees r1 + (r2 + z0) || (r3 + z0).
    const double zin = r1 + (r2 + z0) * (r3 + z0) / (r2 + r3 + 2 * z0);
    EXPECT_NEAR(star[0].real(), (zin - z0) / (zin + z0), 1e-13);
    // Reciprocal: S12 = S21.
    EXPECT_NEAR(std::abs(star[1] - star[3]), 0, 1e-14);
    EXPECT_EQ(failure("stypexform(" + matrix({1, 2, 3}) + ", 2, 1, 50)"),
              "    function `stypexform': 3 values do not make a square 2-port matrix");
    // Y = -I/z0 makes I/z0 + Y singular.
    EXPECT_EQ(failure("stypexform(" + matrix({-0.02, 0, 0, 0, -0.02, 0, 0, 0, -0.02}) + ", 3, 0, 50)"),
              "    function `stypexform': the Y matrix plus the reference is singular");
}

} // namespace
