// String, file, complex-array, array and polynomial built-ins against hand
// values, with their refusals and derivatives.
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>

#include "builtin_fixture.h"
#include "../scratch_dir.h"
#include "utils/utils.h"

namespace {

using StringsArrays = BuiltinTest;

// Copies the characters out before clearing the value, so the returned string stays valid. The
// caller's own copy of the value must not be used afterwards. Anything but a one-dimensional
// character array gives a marker text, which makes a comparison fail readably.
std::string text_of(ip_pvalue value)
{
    std::string text = value.type == SYM_CHARACTER && value.ndims == 1 ? static_cast<const char *>(value.value.array)
                                                                        : "<not a string>";
    sym_clear_result(&value);
    return text;
}

// Turns a scalar or array into complex numbers, so that real and complex results can be compared
// in one form, then clears the value. Callers that also check the type must read it first.
std::vector<std::complex<double>> elements(ip_pvalue value)
{
    std::vector<std::complex<double>> out;
    // A scalar counts as one element. For an array only the first dimension is read, so this suits
    // one-dimensional results.
    long n = value.ndims == 0 ? 1 : value.dims[0];
    for (long k = 0; k < n; ++k) {
        // Complex arrays hold real and imaginary parts in turn, so element k sits at 2k and 2k +
        // 1. An array that is neither real nor complex adds nothing, and the empty vector then
        // fails the comparison.
        if (value.ndims == 0)
            out.push_back(value.type == SYM_COMPLEX ? std::complex<double>(value.value.c[0], value.value.c[1])
                                                    : std::complex<double>(value.type == SYM_INTEGER ? value.value.i
                                                                                                     : value.value.r));
        else if (value.type == SYM_REAL)
            out.push_back(static_cast<double *>(value.value.array)[k]);
        else if (value.type == SYM_COMPLEX)
            out.push_back({static_cast<double *>(value.value.array)[2 * k],
                           static_cast<double *>(value.value.array)[2 * k + 1]});
    }
    sym_clear_result(&value);
    return out;
}

TEST_F(StringsArrays, FormattedPrinting)
{
    // A list repeats the whole format for each element, hence "1,2,3,", while a complex number
    // supplies two values to one pass of the format.
    const std::pair<const char *, const char *> cases[] = {
        // The letter after the first % follows the value: %f prints an integer with d.
        {"sprintf('%f', 3)", "3"},
        {"sprintf('%d', 2.5)", "2.5"},
        {"sprintf('x=%5.2f', 2.5)", "x= 2.50"},
        {"sprintf('%g,', list(1, 2, 3))", "1,2,3,"},
        {"sprintf('(%g, %g)', 1 + 2*j)", "(1, 2)"},
        {"sprintf('[%s]', 'abc')", "[abc]"},
        {"sprintf('100%% of %d', 7)", "100% of 7"},
        {"sprintf('plain', 7)", "plain"},
        // Wider than any fixed buffer.
        {"sprintf('%300d', 1)", nullptr},
    };
    // A null expectation marks the wide case, whose text is built here: 299 spaces and the digit
    // make up the width of 300.
    for (const auto &[text, expected] : cases) {
        std::string got = text_of(evaluate(text));
        ASSERT_EQ(gsym_status, 0) << text << ": " << sym_message();
        if (expected)
            EXPECT_EQ(got, expected) << text;
        else
            EXPECT_EQ(got, std::string(299, ' ') + "1") << text;
    }
    // A format that does not take what the value supplies is refused.
    for (const char *text : {"sprintf('%n', 3)", "sprintf('%d %d', 3)", "sprintf('%s', 3)", "sprintf('%5.2f', 3)",
                             "sprintf('%*d', 3)", "sprintf('%ld', 3)", "sprintf('%g', 'a')"})
        EXPECT_NE(failure(text).find("does not take a value of this type"), std::string::npos) << text;
    failure("sprintf(3, 3)");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);
}

TEST_F(StringsArrays, StringsAndBinaryDigits)
{
    ip_pvalue joined = evaluate("strcat('a', 'bc')");
    ASSERT_EQ(joined.ndims, 1);
    // Three characters and the terminating null. The dimension is checked before text_of, which
    // clears the value.
    EXPECT_EQ(joined.dims[0], 4);
    EXPECT_EQ(text_of(joined), "abc");
    EXPECT_EQ(failure("strcat()"), "At least one string needed for strcat()");
    failure("strcat('a', 1)");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);
    // Thirty-two ones give 2^32 - 1 = 4294967295, which a signed 32-bit integer could not hold;
    // one digit more is refused below. system() returns the wait status, where exit code 3 stands
    // as 3 * 256 = 768, hence the division.
    const std::pair<const char *, double> numbers[] = {
        {"bin('101')", 5}, {"bin('')", 0}, {"bin('11111111111111111111111111111111')", 4294967295.0},
        {"system('exit 3') / 256", 3}, {"system('true')", 0},
    };
    for (const auto &[text, expected] : numbers)
        EXPECT_EQ(real(text), expected) << text;
    EXPECT_EQ(failure("bin('12')"), "The 'bin' function requires a binary input");
    EXPECT_EQ(failure("bin(5)"), "The 'bin' function requires a character array");
    EXPECT_EQ(failure("bin('111111111111111111111111111111111')"), "The 'bin' function only accepts order <= 32 ");
    // A negative number gives the digits of its magnitude, without a sign. The second argument is
    // a minimum width: 8 pads 101 with zeros, while 2 does not shorten it.
    const std::pair<const char *, const char *> digits[] = {
        {"itob(4)", "100"}, {"itob(5)", "101"}, {"itob(0)", "0"}, {"itob(-5)", "101"}, {"itob(5, 8)", "00000101"},
        {"itob(5, 2)", "101"},
    };
    for (const auto &[text, expected] : digits)
        EXPECT_EQ(text_of(evaluate(text)), expected) << text;
    EXPECT_EQ(failure("itob(2.5)"), "The 'itob' function requires an integer");
}

TEST_F(StringsArrays, ReadingTwoColumnFiles)
{
    std::string folder = make_scratch_dir("fread_");
    // With an empty name the table would be written to the root directory, so the test stops here.
    ASSERT_FALSE(folder.empty());
    std::string path = folder + "/table.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // fread opens it. The rows vary in leading blanks and number format on purpose.
    std::ofstream(path) << "1 10\n2.5 20e0\n  3   -1\n4\n";
    ip_pvalue table = evaluate("fread('" + path + "')");
    ASSERT_EQ(gsym_status, 0) << sym_message();
    ASSERT_EQ(table.ndims, 2);
    EXPECT_EQ(table.dims[0], 3);   // the single number at the end is no pair
    EXPECT_EQ(table.dims[1], 2);
    const double *rows = static_cast<const double *>(table.value.array);
    const double expected[6] = {1, 10, 2.5, 20, 3, -1};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(rows[k], expected[k]) << k;
    sym_clear_result(&table);
    // The table form that qinterp reads.
    EXPECT_DOUBLE_EQ(real("qinterp(2, fread('" + path + "'))"), 20 + 10 / 1.5 * (2 - 2.5));
    // A file that cannot be opened fails the call with its message.
    EXPECT_EQ(failure("fread('" + folder + "/missing.txt')"), "Unable to open file `" + folder + "/missing.txt'.");
    std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(StringsArrays, PolarScaleAndDeembed)
{
    // The real part is the magnitude and the imaginary part the angle in radians, so 2 at pi/2
    // lands on 2j. The cosine of the rounded pi/2 is not exactly 0, hence the tolerance.
    auto z = elements(evaluate("polarcpx(2 + pi/2*j)"));
    EXPECT_NEAR(z[0].real(), 0, 1e-15);
    EXPECT_NEAR(z[0].imag(), 2, 1e-15);
    ip_pvalue three = evaluate("polarcpx(3)");
    EXPECT_EQ(three.type, SYM_COMPLEX);
    EXPECT_EQ(elements(three)[0], std::complex<double>(3, 0));
    // With a second argument of 1 real input stays real; without it, as just above, even a plain 3
    // comes back complex.
    ip_pvalue real_three = evaluate("polarcpx(3, 1)");
    EXPECT_EQ(real_three.type, SYM_REAL);
    EXPECT_EQ(real_three.value.r, 3.0);
    ip_pvalue reals = evaluate("polarcpx(list(1, 2, 3), 1)");
    EXPECT_EQ(reals.type, SYM_REAL);
    EXPECT_EQ(elements(reals), (std::vector<std::complex<double>>{1, 2, 3}));
    EXPECT_EQ(failure("polarcpx()"), "function `polarcpx': not enough arguments specified.\n"
                                     "    Expected one or two arguments, but none were given.");
    EXPECT_EQ(failure("polarcpx(1, 2)"), "function `polarcpx': integer argument (`2') out of bounds [0 .. 1]");
    EXPECT_EQ(elements(evaluate("scalearray(2*j, list(1, 2))")),
              (std::vector<std::complex<double>>{{0, 2}, {0, 4}}));
    failure("scalearray(list(1), list(1, 2))");
    EXPECT_EQ(gsym_status, SYM_FUNCTION_NO_ARRAYS);
    // A matched through line is its own inverse: D = -1.
    EXPECT_EQ(elements(evaluate("deembed(list(0*j, 1, 1, 0))")),
              (std::vector<std::complex<double>>{0, 1, 1, 0}));
    // A 6 dB attenuator, S11 = S22 = 0, S21 = S12 = 0.5: its inverse gains 6 dB.
    EXPECT_EQ(elements(evaluate("deembed(list(0*j, 0.5, 0.5, 0))")),
              (std::vector<std::complex<double>>{0, 2, 2, 0}));
    // The inverse divides by S11*S22 - S12*S21. For the attenuator that is -0.25, and 0.5/0.25
    // gives the 2 above; here it is 0. The 0*j is what makes each of these lists complex.
    EXPECT_EQ(failure("deembed(list(0*j, 0, 0, 0))"),
              "The 'deembed' function requires a two-port whose S-parameter determinant is not zero");
    // This list is both too short and real, and the length is what gets reported. With four real
    // elements the type is refused instead.
    EXPECT_EQ(failure("deembed(list(1, 2, 3))"), "The 'deembed' function only supports two port data");
    EXPECT_EQ(failure("deembed(list(1, 2, 3, 4))"), "The 'deembed' function requires a complex array");
    EXPECT_EQ(failure("deembed(1)"), "The 'deembed' function requires a complex array");
}

TEST_F(StringsArrays, ArraysAndLists)
{
    // A scalar first argument chooses the element type: 1 real, 2 complex, 3 string. An array
    // there asks for a slice instead, with both ends counted from 1 and included, so 2 to 4 of (1,
    // 2, 3, 4, 5) is (2, 3, 4).
    EXPECT_EQ(elements(evaluate("makearray(1, 1, 2.5)")), (std::vector<std::complex<double>>{1, 2.5}));
    EXPECT_EQ(elements(evaluate("makearray(2, 1, j)")), (std::vector<std::complex<double>>{1, {0, 1}}));
    EXPECT_EQ(elements(evaluate("makearray(list(1, 2, 3, 4, 5), 2, 4)")),
              (std::vector<std::complex<double>>{2, 3, 4}));
    ip_pvalue strings = evaluate("makearray(3, 'ab', 'c')");
    ASSERT_EQ(strings.type, SYM_POINTER);
    ASSERT_EQ(strings.dims[0], 2);
    EXPECT_STREQ(static_cast<char **>(strings.value.array)[1], "c");
    // The array holds pointers to separately allocated strings. They are freed before the array is
    // cleared, since the pointers are reached through it.
    for (int k = 0; k < 2; ++k)
        MMfree(static_cast<char **>(strings.value.array)[k]);
    sym_clear_result(&strings);
    EXPECT_EQ(elements(evaluate("list(1, j)")), (std::vector<std::complex<double>>{1, {0, 1}}));
    // The text is left open after the last number; the length() call below closes both the list
    // and itself.
    std::string forty = "list(1";
    for (int k = 2; k <= 40; ++k)
        forty += ", " + std::to_string(k);
    EXPECT_EQ(real("length(" + forty + "))"), 40);
    EXPECT_EQ(real("length(5)"), 0);
    EXPECT_EQ(real("get_array_size(list(1, 2, 3))"), 3);
    // A slice with reversed ends, or one starting at 0, is refused and not adjusted to fit.
    const std::pair<const char *, const char *> refusals[] = {
        {"makearray()", "    Function `makearray': array type parameter is missing"},
        {"makearray(1)", "    Function `makearray': at least one array value must be specified"},
        {"makearray(list(1, 2, 3, 4, 5), 4, 2)", "Incorrect/out of range arguments to makearray()"},
        {"makearray(list(1, 2, 3, 4, 5), 0, 3)", "Incorrect/out of range arguments to makearray()"},
        {"makearray(4, 1)", "function `makearray': integer argument (`4') out of bounds [1 .. 3]"},
        {"makearray(1, j)", "    Function `makearray': Illegal datatype in real-number list.\n"
                            "    Datatypes must be either integer or real."},
        {"makearray(3, 1)", "    Function `makearray': Illegal datatype in string list.\n    Datatypes must be string."},
        {"list()", "    Function `list': at least one array value must be specified"},
        {"list(1, 'a')", "    Function `list': Illegal datatype in list.\n"
                         "    Datatypes must be either integer, real, or complex."},
    };
    for (const auto &[text, message] : refusals)
        EXPECT_EQ(failure(text), message) << text;
    failure("get_array_size(list(j))");
    EXPECT_EQ(gsym_status, SYM_MISMATCHED_ARGUMENT);
}

TEST_F(StringsArrays, PolynomialValuesDerivativesAndIntegrals)
{
    // 1 + 2x + 3x² at x = 2: 17; its derivative 2 + 6x = 14; its integral
    // x + x² + x³ = 14; mode 2 names a second variable: 0.
    const std::pair<const char *, double> cases[] = {
        {"eval_poly(list(1, 2, 3), 2.0, 0)", 17},  {"eval_poly(list(1, 2, 3), 2.0, 1)", 14},
        {"eval_poly(list(1, 2, 3), 2.0, -1)", 14}, {"eval_poly(list(1, 2, 3), 2.0, 2)", 0},
        // An integer x is the real it stands for.
        {"eval_poly(list(1, 2, 3), 2, 0)", 17},
        // x^5 of -2 through the logarithm.
        {"eval_poly(list(0, 0, 0, 0, 0, 1), -2.0, 0)", -32},
    };
    // The power taken through the logarithm does not come out exactly, so the values are compared
    // within 1e-12.
    for (const auto &[text, expected] : cases)
        EXPECT_NEAR(real(text), expected, 1e-12) << text;
    EXPECT_EQ(failure("eval_poly(1, 2.0, 0)"), "The 'eval_poly' function requires a real input array");
}

TEST_F(StringsArrays, DerivativesAgreeWithCentralDifferences)
{
    // x enters once as the argument and once as a coefficient: the slope is 2 + 6*0.7 = 6.2 in the
    // first case, and 2.0, the power that x multiplies, in the third.
    const std::pair<const char *, double> cases[] = {
        {"eval_poly(list(1, 2, 3), x, 0)", 0.7},
        {"eval_poly(list(1, 2, 3), x*x, -1)", 1.3},
        {"eval_poly(list(1, x, 3), 2.0, 0)", 0.4},
        {"real(polarcpx(x + 0.3*j))", 1.1},
        {"imag(polarcpx(2 + x*j))", 0.6},
    };
    for (const auto &[text, x0] : cases)
        expect_derivative_matches_difference(text, x0);
}

// The array-valued derivatives, called as the engine calls them: the
// arguments, then their derivatives.
TEST_F(StringsArrays, ArrayDerivativesFollowTheChainRule)
{
    // Evaluates the argument texts, finds the built-in by name and calls its derivative entry with
    // all the values. The texts must list the arguments first and then one derivative for each, in
    // the same order.
    auto call = [&](const char *name, std::vector<std::string> texts) {
        std::vector<ip_pvalue> values;
        for (const std::string &text : texts)
            values.push_back(evaluate(text));
        // Stays null for a name that is not in the table and is used unchecked below, so callers
        // must pass an existing built-in.
        const BuiltInDesc *row = nullptr;
        for (int k = 0; k < n_built_in_descs; ++k)
            if (std::string(built_in_descs[k].name) == name)
                row = &built_in_descs[k];
        ip_pvalue result{};
        sym_evaluate_function(&result, row->derivative_entry, static_cast<int>(values.size()), values.data());
        EXPECT_EQ(gsym_status, 0) << name << ": " << sym_message();
        // The arguments are cleared before the result is read, so the result must not share
        // storage with them. The result itself is cleared by elements().
        for (ip_pvalue &v : values)
            sym_clear_result(&v);
        return elements(result);
    };
    using V = std::vector<std::complex<double>>;
    // d(s·a) = a·ds + s·da with s = 2, a = (1, 3), ds = 0.5, da = (1, 0).
    EXPECT_EQ(call("scalearray", {"2", "list(1, 3)", "0.5", "list(1, 0)"}), (V{2.5, 1.5}));
    // An independent array argument's derivative is a scalar 0.
    EXPECT_EQ(call("scalearray", {"2", "list(1, 3)", "0.5", "0"}), (V{0.5, 1.5}));
    EXPECT_EQ(call("list", {"1", "2", "3", "j"}), (V{3, {0, 1}}));
    // The constant type argument 1 also has its derivative slot, the 0, which keeps 2 and 3 lined
    // up with the values 4 and 5.
    EXPECT_EQ(call("makearray", {"1", "4", "5", "0", "2", "3"}), (V{2, 3}));
    // polar (2, pi/2) moving by (1, 0.5): (cos a - 2·0.5 sin a, sin a + 2·0.5 cos a) = (-1, 1).
    V polar = call("polarcpx", {"2 + pi/2*j", "1 + 0.5*j"});
    EXPECT_NEAR(polar[0].real(), -1, 1e-15);
    EXPECT_NEAR(polar[0].imag(), 1, 1e-15);
}

} // namespace
