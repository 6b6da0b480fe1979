// Scalar numeric built-ins against hand values, their refusals, and their
// derivatives against central differences.
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>

#include "builtin_fixture.h"

namespace {

using ScalarFunctions = BuiltinTest;

// One row of the table below: the expression as the engine reads it, the type its result must
// have, and its value. Integer results are kept as doubles too, so one comparison serves both
// types.
struct Case {
    const char *text;
    int type;
    double expected;
};

TEST_F(ScalarFunctions, ValuesAndResultTypes)
{
    const double pi = M_PI;
    // The result's type can depend on the value: step(3) stays an integer, but step(0) is real
    // because its halfway value 0.5 has no integer form.
    const Case cases[] = {
        {"abs(-3)", SYM_INTEGER, 3},
        {"abs(-2.5)", SYM_REAL, 2.5},
        {"sgn(-4)", SYM_INTEGER, -1},
        {"sgn(0)", SYM_INTEGER, 0},
        {"sgn(2.5)", SYM_REAL, 1.0},
        {"sgn(-0.0)", SYM_REAL, 0.0},
        {"step(0)", SYM_REAL, 0.5},
        {"step(3)", SYM_INTEGER, 1},
        {"step(-2)", SYM_INTEGER, 0},
        {"step(-0.1)", SYM_REAL, 0.0},
        {"ramp(-3)", SYM_INTEGER, 0},
        {"ramp(4)", SYM_INTEGER, 4},
        {"ramp(2.5)", SYM_REAL, 2.5},
        // rect(x, centre, width): inside 1, on an edge 0.5, outside 0; a
        // negative width trades inside and outside.
        {"rect(1, 1, 2)", SYM_REAL, 1.0},
        {"rect(0, 1, 2)", SYM_REAL, 0.5},
        {"rect(3, 1, 2)", SYM_REAL, 0.0},
        {"rect(1, 1, 0)", SYM_REAL, 1.0},
        {"rect(1.5, 1, 0)", SYM_REAL, 0.0},
        {"rect(1, 1, -2)", SYM_REAL, 0.0},
        {"rect(2, 1, -2)", SYM_REAL, 0.5},
        {"rect(3, 1, -2)", SYM_REAL, 1.0},
        {"sinc(0)", SYM_REAL, 1.0},
        {"sinc(1e-7)", SYM_REAL, 1.0 - 1e-14 / 6},
        {"sinc(pi/2)", SYM_REAL, 2 / pi},
        {"arcsinh(0.75)", SYM_REAL, std::log(0.75 + std::sqrt(1.5625))},
        {"arcsinh(-2)", SYM_REAL, -std::log(2 + std::sqrt(5.0))},
        {"arcsinh(1e-9)", SYM_REAL, 1e-9},
        {"arcsinh(1e9)", SYM_REAL, std::log(1e9) + std::log(2.0)},
        // J0(1) and J1(2) from tables; J(-1)(x) = -J1(x).
        {"jn(0, 1)", SYM_REAL, 0.7651976865579666},
        {"jn(1, 2)", SYM_REAL, 0.5767248077568734},
        {"jn(-1, 2)", SYM_REAL, -0.5767248077568734},
        {"jn(2.0, 0)", SYM_REAL, 0.0},
        {"rem(7, 2)", SYM_REAL, 1.0},
        {"rem(-7, 2)", SYM_REAL, -1.0},
        {"rem(5.5, 0)", SYM_REAL, 5.5},
        {"rem(7.5, 2)", SYM_REAL, 1.5},
        {"rem(4)", SYM_REAL, 4.0},
        {"rem(3 + 4*j, 3)", SYM_REAL, 2.0},
        // Beyond a 32-bit quotient the remainder is still the true one:
        // 3e10 = 30000000000 is a multiple of 1, and 1e10 + 3 leaves 3 by 5.
        {"rem(3e10, 1)", SYM_REAL, 0.0},
        {"rem(1e10 + 3, 5)", SYM_REAL, 3.0},
        // 170 degrees against -170 degrees is -20 degrees, not 340.
        {"dphase(exp(j*170*pi/180), exp(-j*170*pi/180))", SYM_REAL, -20 * pi / 180},
        {"dphase(j, 1)", SYM_REAL, pi / 2},
        {"dphase(0, -1)", SYM_REAL, -pi},
        {"awg_dia(36)", SYM_REAL, 0.005 * 0.0254},
        {"awg_dia(36.9)", SYM_REAL, 0.005 * 0.0254},
        {"awg_dia(9)", SYM_REAL, 0.1144 * 0.0254},
        {"awg_dia(46)", SYM_REAL, 0.00157 * 0.0254},
        {"awg_dia(8)", SYM_REAL, 0.0},
        {"awg_dia(47)", SYM_REAL, 0.0},
        {"setDT(2)", SYM_REAL, 2.0},
        // limit_warn(value, lower, upper, default, name)
        {"limit_warn(5, 0, 3)", SYM_REAL, 3.0},
        {"limit_warn(5, 3, 0)", SYM_REAL, 3.0},
        {"limit_warn(-1, 0, 3)", SYM_REAL, 0.0},
        {"limit_warn(2, 0, 3)", SYM_REAL, 2.0},
        {"limit_warn(, 0, 3, 1)", SYM_REAL, 1.0},
        {"limit_warn(5.720414106403973e307, 0, 3, 2)", SYM_REAL, 2.0},
        {"limit_warn(1e300)", SYM_REAL, 1e300},
    };
    for (const Case &c : cases) {
        ip_pvalue value = evaluate(c.text);
        // A failed evaluation leaves no value worth comparing, so this stops the whole test, while
        // the EXPECT checks below only report and let the remaining cases run.
        ASSERT_EQ(gsym_status, 0) << c.text << ": " << sym_message();
        EXPECT_EQ(value.type, c.type) << c.text;
        // The type says which member holds the number. A result of any other type is read as a
        // real, but the check above has then already reported it.
        double got = value.type == SYM_INTEGER ? value.value.i : value.value.r;
        // The tolerance is absolute near zero and relative for large values: 2e-15 for an expected
        // 1, about 1e285 for the 1e300 case.
        EXPECT_NEAR(got, c.expected, 1e-15 * (1 + std::fabs(c.expected))) << c.text;
        sym_clear_result(&value);
    }
}

TEST_F(ScalarFunctions, ComplexArcsinhIsThePrincipalValue)
{
    const std::complex<double> points[] = {{0.5, 0.25}, {1, -0.1}, {-2, -3}, {-0.3, 2}};
    for (std::complex<double> z : points) {
        // The imaginary part goes in parentheses because it may be negative: 1 - 0.1j becomes
        // "1.000000 + (-0.100000)*j". std::to_string keeps six decimals, enough for these points,
        // so the engine and std::asinh work on the same numbers.
        std::string text = "arcsinh(" + std::to_string(z.real()) + " + (" + std::to_string(z.imag()) + ")*j)";
        ip_pvalue value = evaluate(text);
        ASSERT_EQ(gsym_status, 0) << text;
        std::complex<double> expected = std::asinh(z);
        EXPECT_NEAR(value.value.c[0], expected.real(), 1e-14) << text;
        EXPECT_NEAR(value.value.c[1], expected.imag(), 1e-14) << text;
    }
}

TEST_F(ScalarFunctions, TableInterpolationAndNearestElement)
{
    // Rows (x, y): (1, 10) (2, 20) (2, 30) (4, 30) (5, 0).
    sym_entry *table = sym_define_variable(dir, "rows");
    int sizes[2] = {5, 2};
    double *block = static_cast<double *>(std::malloc(10 * sizeof(double)));
    // Row by row, x at the even positions and y at the odd ones, to match the sizes {5, 2}.
    const double values[10] = {1, 10, 2, 20, 2, 30, 4, 30, 5, 0};
    std::memcpy(block, values, sizeof values);
    ASSERT_EQ(sym_set_real_array_by_reference(table, 2, sizes, block), 0);
    // Outside the table the end value holds: 10 below x = 1 and 0 above x = 5. Between rows the
    // line is followed, so 1.5 gives (10 + 20)/2 = 15. At the repeated x = 2 the first of the two
    // rows wins, giving 20 and not 30.
    const std::pair<const char *, double> cases[] = {
        {"qinterp(0, rows)", 10.0},   {"qinterp(1, rows)", 10.0},  {"qinterp(1.5, rows)", 15.0},
        {"qinterp(2, rows)", 20.0},   {"qinterp(3, rows)", 30.0},  {"qinterp(4.5, rows)", 15.0},
        {"qinterp(9, rows)", 0.0},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_NEAR(real(text), expected, 1e-12) << text;
    failure("qinterp(1, 2)");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);

    sym_entry *levels = sym_define_variable(dir, "levels");
    int size[1] = {3};
    double *three = static_cast<double *>(std::malloc(3 * sizeof(double)));
    three[0] = 1, three[1] = 2, three[2] = 3;
    ASSERT_EQ(sym_set_real_array_by_reference(levels, 1, size, three), 0);
    // 2.5 is as near to 2 as to 3: the first wins.
    EXPECT_EQ(real("_n_state(levels, 2.5)"), 1.0);
    // The result is a position counted from 0: 2.6 lies 0.4 from the level 3 and 0.6 from the
    // level 2, so the answer is 2.
    EXPECT_EQ(real("_n_state(levels, 2.6)"), 2.0);
    // The level 1 is nearest, at distance 5 against about 5.1 and 5.4 for the others. Comparing by
    // magnitude, about 5.1, would pick position 2 instead.
    EXPECT_EQ(real("_n_state(levels, 1 + 5*j)"), 0.0);
    failure("_n_state(2, 1)");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);
    // An array is required as the first argument but refused as the second, and the two refusals
    // carry different statuses.
    failure("_n_state(levels, levels)");
    EXPECT_EQ(gsym_status, SYM_FUNCTION_NO_ARRAYS);
}

TEST_F(ScalarFunctions, LimitWarnWarnsWithItsName)
{
    // Cleared before each call, so that the status read afterwards belongs to that call. Without
    // the second reset, the warning for 5 would still stand when the in-range 2 is checked.
    sym_warning = 0;
    EXPECT_EQ(real("limit_warn(5, 0, 3, , 'gain')"), 3.0);
    EXPECT_EQ(sym_warning_status(), SYM_REPORTED);
    // The expected text has 19 characters and the cut is at 20, so a message that went on after
    // the 3 would fail here.
    EXPECT_EQ(std::string(sym_warning_message()).substr(0, 20), "`gain' limited to 3");
    sym_warning = 0;
    EXPECT_EQ(real("limit_warn(2, 0, 3, , 'gain')"), 2.0);
    EXPECT_EQ(sym_warning_status(), 0);
}

TEST_F(ScalarFunctions, Refusals)
{
    const std::pair<const char *, const char *> reported[] = {
        {"limit_warn()", "`limit_warn': value or default must be supplied"},
        {"limit_warn(, 0, 3)", "`limit_warn': value or default must be supplied"},
        {"limit_warn(1, 'x')", "function `limit_warn':  arguments must not be arrays"},
        {"limit_warn(1, j)", "function `limit_warn':  argument `A1' is not a real number"},
        {"rem()", "function `rem': not enough arguments specified.\n"
                  "    Expected one or two arguments, but none were given."},
        {"rem(1, 2, 3)", "function `rem': too many arguments specified.\n"
                         "    Expected one or two arguments, but 3 were given."},
    };
    for (const auto &[text, message] : reported)
        EXPECT_EQ(failure(text), message) << text;
    // For these only the status is compared, so failure() is called for its effect on gsym_status
    // and its text is dropped.
    const std::pair<const char *, int> statuses[] = {
        {"abs(j)", SYM_MISMATCHED_ARGUMENT},     {"sgn('a')", SYM_FUNCTION_NO_ARRAYS},
        {"jn(1.5, 2)", SYM_MISMATCHED_ARGUMENT}, {"jn(1, j)", SYM_MISMATCHED_ARGUMENT},
        {"sinc(1, 2)", SYM_WRONG_ARGUMENT_COUNT}, {"rect(1, 2)", SYM_WRONG_ARGUMENT_COUNT},
        {"limit_warn(1, 0, 3, 2, 5)", SYM_MISMATCHED_ARGUMENT},
    };
    for (const auto &[text, status] : statuses) {
        failure(text);
        EXPECT_EQ(gsym_status, status) << text;
    }
}

TEST_F(ScalarFunctions, DerivativesAgreeWithCentralDifferences)
{
    // The points keep clear of kinks and jumps, where a central difference would straddle two
    // slopes: rem(x, 3) is taken at 4.2, well away from 3 and 6. The limit_warn cases let x reach
    // the result as value, bound and default in turn. In limit_warn(5, x, 3) at x = 4 the bounds
    // are reversed, so x acts as the upper one and the slope is 1.
    const std::pair<const char *, double> cases[] = {
        {"abs(x)", -2.0},
        {"abs(3*x)", 0.7},
        {"ramp(x*x - 1)", 1.5},
        {"sinc(x)", 0.8},
        {"sinc(x)", 3e-6},
        {"arcsinh(2*x)", 0.4},
        {"arcsinh(x)", -3e8},
        {"jn(2, x)", 1.3},
        {"jn(0, x*x)", 0.9},
        {"rem(x, 3)", 4.2},
        {"dphase(exp(j*x), 1)", 0.5},
        {"limit_warn(x, 0, 3)", 1.0},
        {"limit_warn(5, x, 3)", 4.0},
        {"limit_warn(5, 0, x)", 2.0},
        {"limit_warn(-1, 2*x, 0)", 1.0},
        {"limit_warn(, 0, 3, x*x)", 1.2},
    };
    for (const auto &[text, x0] : cases)
        expect_derivative_matches_difference(text, x0);
}

} // namespace
