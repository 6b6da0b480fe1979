// Multiplier and mixer polynomials and the logarithmic amplifiers against
// trigonometric identities and stage-by-stage hand values.
#include <cmath>

#include "builtin_fixture.h"

namespace {

using MultiplierLogAmp = BuiltinTest;

std::vector<double> reals(ip_pvalue value)
{
    std::vector<double> out;
    if (value.ndims == 1 && value.type == SYM_REAL)
        out.assign(static_cast<double *>(value.value.array), static_cast<double *>(value.value.array) + value.dims[0]);
    sym_clear_result(&value);
    return out;
}

void expect_reals(const std::vector<double> &got, const std::vector<double> &expected, const std::string &what)
{
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], expected[k], 1e-12) << what << " [" << k << "]";
}

TEST_F(MultiplierLogAmp, MultiplierCoefficientsReproduceTheHarmonics)
{
    // cos θ; 2cos²θ - 1 = cos 2θ; cos²θ = (1 + cos 2θ)/2; 4cos³θ - 3cos θ = cos 3θ.
    const std::pair<const char *, std::vector<double>> cases[] = {
        {"freq_mult_coef(list(0, 1))", {0, 1}},
        {"freq_mult_coef(list(0, 0, 1))", {-1, 0, 2}},
        {"freq_mult_coef(list(0.5, 0, 0.5))", {0, 0, 1}},
        {"freq_mult_coef(list(0, 0, 0, 1))", {0, -3, 0, 4}},
    };
    for (const auto &[text, expected] : cases)
        expect_reals(reals(evaluate(text)), expected, text);
    EXPECT_EQ(real("freq_mult_poly(list(1, 2, 3), 2.0)"), 17.0);
    EXPECT_EQ(failure("freq_mult_coef(list(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11))"),
              "The 'freq_multiplier' function only accepts order <= 10 ");
    EXPECT_EQ(failure("freq_mult_coef(3)"), "The 'freq_multiplier' function requires a real input array");
}

TEST_F(MultiplierLogAmp, MixerCoefficientsReproduceTheProductTerm)
{
    // Only the product of the two fundamentals: y = 2ab, whose drive
    // cos θa cos θb puts amplitude 1/2 on each of the sum and difference.
    expect_reals(reals(evaluate("miximt_coef(1, 1, list(0, 0, 0, 1), 1, 1)")), {0, 0, 0, 2}, "product");
    EXPECT_EQ(real("miximt_poly(1, 1, list(0, 0, 0, 2), 1, 1)"), 2.0);
    // Amplitudes 2 and 3 scale the monomial a·b by 1/(A·B).
    expect_reals(reals(evaluate("miximt_coef(1, 1, list(0, 0, 0, 1), 2, 3)")), {0, 0, 0, 2.0 / 6}, "scaled");
    // A first-tone fundamental alone: y = a/A.
    expect_reals(reals(evaluate("miximt_coef(1, 1, list(0, 1, 0, 0), 2, 3)")), {0, 0.5, 0, 0}, "linear");
    EXPECT_EQ(real("miximt_poly(1, 1, list(1, 2, 3, 4), 0.5, 2)"), 1 + 2 * 0.5 + 3 * 2 + 4 * 0.5 * 2);
    std::string big = "list(0";
    for (int k = 1; k < 257; ++k)
        big += ", 0";
    EXPECT_EQ(failure("miximt_coef(15, 15, " + big + "), 1, 1)"),
              "The 'miximt_coef' function accepts at most (M+1)*(N+1) = 256 table entries");
    EXPECT_EQ(failure("miximt_coef(1, 1, list(0, 0, 1), 1, 1)"),
              "The 'miximt_coef' function requires (M, N, Array[(M+1)*(N+1)], A, B as arguments");
    // A zero tone amplitude leaves the system singular: refused, not NaN.
    EXPECT_EQ(failure("miximt_coef(1, 1, list(0, 0, 0, 1), 0, 1)"),
              "function `miximt_coef':  the tone amplitudes A and B must not be zero");
}

TEST_F(MultiplierLogAmp, TrueLogarithmicCascade)
{
    // 20 dB stages limiting at 0.1 V: linear 0.01, 0.1, then 1.0 at the edge;
    // from 0.05: 0.5, 0.5 + 9·0.1 = 1.4, 2.3; symmetric below.
    const std::pair<const char *, double> cases[] = {
        {"log_amp_cas(0.001, 3, 20, 0.1)", 1.0},   {"log_amp_cas(0.05, 3, 20, 0.1)", 2.3},
        {"log_amp_cas(-0.05, 3, 20, 0.1)", -2.3},  {"log_amp_cas(0.05, 0, 20, 0.1)", 0.05},
        {"log_amp(0.01, 0, 10, 1)", 0.0},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_NEAR(real(text), expected, 1e-12) << text;
    EXPECT_EQ(failure("log_amp(0.1, 2.5, 10, 1)"), "An integer must be used");
    EXPECT_EQ(failure("log_amp(0.1, 2, j, 1)"), "Invalid gain per stage specified");
    EXPECT_EQ(failure("log_amp(0.1, 2, 10, j)"), "Invalid slope specified");
    EXPECT_EQ(failure("log_amp_cas(0.1, 2, 10, j)"), "Invalid limiting voltage specified");
}

TEST_F(MultiplierLogAmp, SuccessiveDetectionIsLogarithmicInItsRange)
{
    // Each decade of input within the chain's range adds about slope·gain/20
    // (here 1 V per 20 dB stage): the output steps by close to 1 per decade.
    double low = real("log_amp(1e-4, 6, 20, 1)");
    double middle = real("log_amp(1e-3, 6, 20, 1)");
    double high = real("log_amp(1e-2, 6, 20, 1)");
    EXPECT_NEAR(middle - low, 1.0, 0.15);
    EXPECT_NEAR(high - middle, 1.0, 0.15);
}

TEST_F(MultiplierLogAmp, DerivativesAgreeWithCentralDifferences)
{
    const std::pair<const char *, double> cases[] = {
        {"freq_mult_poly(list(1, 2, 3), x)", 0.3},
        {"freq_mult_poly(freq_mult_coef(list(0, x, 1)), 0.4)", 0.7},
        {"miximt_poly(1, 1, list(1, 2, 3, 4), x, 2*x)", 0.6},
        {"miximt_poly(1, 1, miximt_coef(1, 1, list(0, x, 0, 1), 2, 3), 0.5, 0.5)", 0.2},
        {"log_amp(x, 4, 20, 1)", 3e-3},
        {"log_amp_cas(x, 3, 20, 0.1)", 0.05},
        {"log_amp_cas(x, 3, 20, 0.1)", 0.0005},
    };
    for (const auto &[text, x0] : cases)
        expect_derivative_matches_difference(text, x0);
}

TEST_F(MultiplierLogAmp, SetVariableRefusals)
{
    EXPECT_EQ(failure("sym_set(3, 2.5)"), "The first argument of 'sym_set' function must be a string");
}

} // namespace
