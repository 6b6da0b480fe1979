// Inner products, rms values and harmonic distortion of spectra against
// sums worked by hand, with their refusals and derivatives.
#include <cmath>

#include "builtin_fixture.h"

namespace {

using SpectralFunctions = BuiltinTest;

TEST_F(SpectralFunctions, Values)
{
    const double half = std::sqrt(0.5);
    const std::pair<const char *, double> cases[] = {
        // 1·4 + 2·5 + 3·6; conj(a)·b of complex entries: (1 - j)(1 + j) = 2.
        {"innerprod(list(1, 2, 3), list(4, 5, 6))", 32},
        {"real(innerprod(list(1 + j), list(1 + j)))", 2},
        {"innerprod(list(1, 2, 3), list(4, 5, 6), 1, 2)", 28},
        // A reversed range is swapped, a negative lower end becomes 0 and an
        // upper end past the array stops at its last element.
        {"innerprod(list(1, 2, 3), list(4, 5, 6), 2, 1)", 28},
        {"innerprod(list(1, 2, 3), list(4, 5, 6), -3, 9)", 32},
        // Two scalars: their product, any range ignored.
        {"innerprod(3, 4, 7, 9)", 12},
        // A pure sine of peak 1: rms sqrt(1/2), no distortion.
        {"rms(list(0, 1))", half},
        {"thd(list(0, 1))", 0},
        // DC 1 V with a 1 V peak sine: sqrt(1 + 1/2), the DC counted whole.
        {"rms(list(1, 1))", std::sqrt(1.5)},
        {"rms(list(1, 1), 1, 1)", half},
        {"rms(list(2, 0, 0))", 2},
        // Harmonics 0.3 and 0.4 over a fundamental of 2: 0.5/2.
        {"thd(list(7, 2, 0.3, 0.4*j))", 0.25},
        {"thd(5)", 0},
        {"norm(list(3, 4))", 5},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_NEAR(real(text), expected, 1e-14) << text;
}

TEST_F(SpectralFunctions, Refusals)
{
    const std::pair<const char *, const char *> cases[] = {
        {"innerprod(list(1, 2), 3)", "    function `innerprod':  one argument is an array and one is not"},
        {"innerprod(list(1, 2), list(1, 2, 3))", "    function `innerprod':  arguments are arrays of different lengths"},
        {"innerprod('a', list(1, 2))", "    function `innerprod':  arguments are not real- or complex-valued"},
        {"innerprod('ab', list(1, 2))", "    function `innerprod':  arguments are arrays of different lengths"},
        {"innerprod(list(1, 2), list(1, 2), 1.5)", "    function `innerprod':  index is not an integer"},
        {"innerprod(list(1, 2), list(1, 2), list(1))", "    function `innerprod':  index is array-valued"},
        {"innerprod(1)", "    function `innerprod':  incorrect number of arguments specified"},
        {"rms()", "    function `rms':  incorrect number of arguments specified"},
        {"thd(list(0, 0, 1))", "    function `thd':  magnitude of fundamental is at, or near, zero"},
        {"toi(3)", "    function `toi':  first argument should be an expression\n        enclosed in single quotes"},
        {"toi('v(out)')", "    function `toi':  no active analysis"},
    };
    for (const auto &[text, message] : cases)
        EXPECT_EQ(failure(text), message) << text;
}

TEST_F(SpectralFunctions, DerivativesAgreeWithCentralDifferences)
{
    const std::pair<const char *, double> cases[] = {
        {"innerprod(list(x, 1), list(2, x*x))", 0.7},
        {"real(innerprod(list(x*j, 1), list(2, x)))", 0.7},
        {"rms(list(x, 2*x, 1))", 0.9},
        {"rms(list(1, x*x, 0.5), 1, 2)", 1.3},
        {"thd(list(1, x, 0.3, x*x))", 0.8},
        {"norm(list(x, 2))", 1.5},
    };
    for (const auto &[text, x0] : cases)
        expect_derivative_matches_difference(text, x0);
}

} // namespace
