/*
 * Exercises the value layer of the SYM expression evaluator, from status texts and constant trees
 * up to rational functions of a frequency f. The tests build tagged values, hand them to the
 * engine's arithmetic with a result slot, and then check the returned status, the result's type
 * tag and the member that tag selects. Failures also travel through the global gsym_status, so
 * some tests reset it before they start. Strings and arrays carry heap blocks that a test must
 * release itself, while rational functions are released together at the end of a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine_fixture.h"
#include "utils/utils.h"

namespace {

// The empty braces leave ndims at 0 and dims null, which is what makes the value a scalar; the
// type tag then says which member of value may be read.
ip_pvalue integer(int i) { ip_pvalue v{}; v.type = SYM_INTEGER; v.value.i = i; return v; }
ip_pvalue real(double r) { ip_pvalue v{}; v.type = SYM_REAL; v.value.r = r; return v; }
ip_pvalue cpx(double re, double im) { ip_pvalue v{}; v.type = SYM_COMPLEX; v.value.c[0] = re; v.value.c[1] = im; return v; }

// A string value owning its own block, as evaluation hands them out.
ip_pvalue text(const char *s)
{
    ip_pvalue v{};
    v.type = SYM_CHARACTER;
    // The dimension counts the terminating zero, so "ab" has size 3. Concatenation depends on
    // this: 3 + 3 gives 5 for "abcd", because one of the two terminators is dropped.
    int size = int(std::strlen(s)) + 1;
    sym_set_dimensions(&v, 1, &size);
    // The block belongs to the value, so whoever calls text must pass the value to
    // sym_clear_constant when done.
    v.value.array = MMalloc(size);
    std::memcpy(v.value.array, s, size);
    return v;
}

TEST(Status, MessagesAndReportBuffer)
{
    gsym_status = 3;
    EXPECT_STREQ(sym_message(), "divide by zero");
    gsym_status = 65;
    EXPECT_STREQ(sym_message(), "cannot use relational operators\n    (<, >, <=, >=) with complex numbers");
    gsym_status = 53;
    EXPECT_STREQ(sym_message(), "missing closing ' on string constant");
    // Fetching the message also leaves its text in sym_err_buf, so a later fetch overwrites it.
    EXPECT_STREQ(sym_err_buf, "missing closing ' on string constant");
    gsym_status = -1;
    EXPECT_STREQ(sym_message(), "serious internal SYM error--should never happen");

    // 1022 characters is the longest text kept whole. At that length a newline is appended, and
    // 2000 characters are cut to the same 1022 plus newline, whereas a short text comes back
    // without one.
    std::string exact(1022, 'a');
    sym_report_error(exact.c_str());
    // A reported text has status 54, and sym_message then returns that text instead of a fixed
    // one.
    EXPECT_EQ(gsym_status, 54);
    EXPECT_EQ(std::string(sym_message()), exact + "\n");
    std::string longer(2000, 'b');
    sym_report_error(longer.c_str());
    EXPECT_EQ(std::string(sym_message()), std::string(1022, 'b') + "\n");
    sym_report_error("short text");
    EXPECT_STREQ(sym_message(), "short text");

    // Starting from 0 shows that a warning leaves the error status alone: 54 turns up in the
    // warning status while gsym_status stays 0.
    gsym_status = 0;
    sym_report_warning("watch out");
    EXPECT_EQ(gsym_status, 0);
    EXPECT_EQ(sym_warning_status(), 54);
    EXPECT_STREQ(sym_warning_message(), "watch out");
    sym_record_warning(0);
    EXPECT_STREQ(sym_warning_message(), "no warning");
}

TEST(Trees, NegativeConstantsBecomeNegations)
{
    gsym_status = 0;
    sym_tree *minus_five = _SYM_alloc_integer(-5);
    ASSERT_EQ(minus_five->kind, SYM_NEGATE);
    EXPECT_EQ(minus_five->left.sub->left.value->value.i, 5);
    // Negative zero does not compare below zero, so it stays a plain constant and gets no negation
    // node.
    sym_tree *minus_zero = _SYM_alloc_real(-0.0);
    EXPECT_EQ(minus_zero->kind, SYM_CONSTANT);
    sym_tree *minus_real = _SYM_alloc_real(-2.5);
    ASSERT_EQ(minus_real->kind, SYM_NEGATE);
    EXPECT_EQ(minus_real->left.sub->left.value->value.r, 2.5);

    // A value record set negative directly comes back normalised by a copy.
    sym_tree *raw = _SYM_alloc_integer(7);
    // Writing into the node bypasses the allocator, which leaves a SYM_CONSTANT holding -7, a form
    // the allocator itself does not produce.
    raw->left.value->value.i = -7;
    sym_tree *copy = _SYM_copy_tree(raw);
    ASSERT_EQ(copy->kind, SYM_NEGATE);
    EXPECT_EQ(copy->left.sub->left.value->value.i, 7);

    sym_tree *x = _SYM_alloc_integer(1);
    EXPECT_EQ(_SYM_alloc_tree(SYM_ADD, x, nullptr), nullptr);  // x is released
    // Negation takes one operand, so a null right side is accepted here, while the same null makes
    // the binary SYM_ADD fail.
    sym_tree *negate = _SYM_alloc_tree(SYM_NEGATE, _SYM_alloc_integer(2), nullptr);
    ASSERT_NE(negate, nullptr);
    EXPECT_EQ(negate->kind, SYM_NEGATE);
    // x is left out of this list because the failed allocation already released it; freeing it
    // here would be a double free.
    for (sym_tree *t : {minus_five, minus_zero, minus_real, raw, copy, negate})
        _SYM_free_tree(t);
}

TEST(Values, CopyingAndDimensions)
{
    ip_pvalue destination = integer(4);
    ip_pvalue undefined{};
    // Copying an undefined value succeeds but leaves a scalar destination as it was. An array
    // destination behaves differently: further down it becomes undefined with no dimensions.
    EXPECT_EQ(sym_copy_constant(&destination, &undefined), 0);
    EXPECT_EQ(destination.type, SYM_INTEGER);
    EXPECT_EQ(destination.value.i, 4);

    ip_pvalue array{};
    array.type = SYM_REAL;
    int sizes[2] = {2, 3};
    sym_set_dimensions(&array, 2, sizes);
    // The block must match the dimensions, 2 x 3 = 6 doubles, since a copy has to work out its
    // size from them.
    auto *block = static_cast<double *>(MMalloc(6 * sizeof(double)));
    for (int i = 0; i < 6; ++i)
        block[i] = i;
    array.value.array = block;

    ip_pvalue copy{};
    ASSERT_EQ(sym_copy_constant(&copy, &array), 0);
    EXPECT_NE(copy.dims, array.dims);
    EXPECT_NE(copy.value.array, array.value.array);
    // Writing to the copy's last element and finding 5.0 still in the source shows that the data
    // was duplicated, not shared.
    static_cast<double *>(copy.value.array)[5] = 99.0;
    EXPECT_EQ(block[5], 5.0);

    ip_pvalue array_destination{};
    sym_copy_constant(&array_destination, &array);
    sym_copy_constant(&array_destination, &undefined);
    EXPECT_EQ(array_destination.type, SYM_UNDEFINED);
    EXPECT_EQ(array_destination.ndims, 0);

    ip_pvalue scalar = integer(1);
    sym_set_dimensions(&scalar, 0, nullptr);
    EXPECT_EQ(scalar.ndims, 0);
    // Setting zero dimensions drops dims but not the data, so the pointer is saved first and the
    // block is freed by hand.
    void *kept_block = copy.value.array;
    sym_set_dimensions(&copy, 0, nullptr);
    EXPECT_EQ(copy.ndims, 0);
    EXPECT_EQ(copy.dims, nullptr);
    EXPECT_EQ(copy.value.array, kept_block);  // the block stays
    MMfree(kept_block);
    sym_clear_constant(&array);
}

TEST(Arithmetic, PromotionAndResultTypes)
{
    // One row per operation: code picks the function, type is the expected tag. Division gives a
    // real even when it is exact (6/3 is 2.0), and so does a power of integers. A negative real to
    // a fractional power turns complex: -8 to the 1/3 is the principal root 2 e^(j pi/3), not -2.
    // Integer results wrap at 32 bits, so 65536 x 65536 = 2^32 gives 0.
    struct Case {
        int code;
        ip_pvalue left, right;
        int type;
        double re, im;
    } cases[] = {
        {SYM_DIVIDE, integer(7), integer(2), SYM_REAL, 3.5, 0},
        {SYM_DIVIDE, integer(6), integer(3), SYM_REAL, 2.0, 0},
        {SYM_ADD, integer(2), real(0.5), SYM_REAL, 2.5, 0},
        {SYM_ADD, integer(1), cpx(0, 1), SYM_COMPLEX, 1, 1},
        {SYM_SUBTRACT, cpx(1, 2), real(3), SYM_COMPLEX, -2, 2},
        {SYM_MULTIPLY, integer(3), integer(4), SYM_INTEGER, 12, 0},
        {SYM_MULTIPLY, cpx(1, 2), cpx(3, 4), SYM_COMPLEX, -5, 10},
        {SYM_DIVIDE, cpx(1, 2), cpx(3, 4), SYM_COMPLEX, 11.0 / 25, 2.0 / 25},
        {SYM_POWER, integer(2), integer(3), SYM_REAL, 8, 0},
        {SYM_POWER, integer(2), integer(-1), SYM_REAL, 0.5, 0},
        {SYM_POWER, integer(0), integer(2), SYM_REAL, 0, 0},
        {SYM_POWER, cpx(0, 1), integer(2), SYM_COMPLEX, -1, 0},
        {SYM_POWER, real(-8), real(1.0 / 3), SYM_COMPLEX, 2 * std::cos(M_PI / 3), 2 * std::sin(M_PI / 3)},
        {SYM_POWER, cpx(0, 1), cpx(0, 1), SYM_COMPLEX, std::exp(-M_PI / 2), 0},  // j^j is real
        {SYM_ADD, integer(2147483647), integer(1), SYM_INTEGER, -2147483648.0, 0},
        {SYM_MULTIPLY, integer(65536), integer(65536), SYM_INTEGER, 0, 0},
    };
    for (Case &test : cases) {
        ip_pvalue result{};
        int status = 0;
        switch (test.code) {
        case SYM_ADD: status = add_constants(&result, &test.left, &test.right); break;
        case SYM_SUBTRACT: status = subtract_constants(&result, &test.left, &test.right); break;
        case SYM_MULTIPLY: status = sym_multiply_constants(&result, &test.left, &test.right); break;
        case SYM_DIVIDE: status = sym_divide_constants(&result, &test.left, &test.right); break;
        case SYM_POWER: status = power_constants(&result, &test.left, &test.right); break;
        }
        ASSERT_EQ(status, 0) << test.code << " " << sym_message();
        EXPECT_EQ(result.type, test.type) << test.code;
        // The real part is read from the member the result's own type selects; im takes part in
        // the check for complex results alone.
        double re = result.type == SYM_INTEGER ? result.value.i : result.type == SYM_REAL ? result.value.r : result.value.c[0];
        EXPECT_NEAR(re, test.re, 1e-12) << test.code;
        if (result.type == SYM_COMPLEX) {
            EXPECT_NEAR(result.value.c[1], test.im, 1e-12) << test.code;
        }
    }
}

TEST(Arithmetic, ErrorsAreStatusesNeverCrashes)
{
    // These rows cover zero divisors in integer, real and complex form, zero raised to 0 or to a
    // negative power, and an ordering of complex numbers, which has no meaning.
    struct Case {
        int code;
        ip_pvalue left, right;
        int status;
    } cases[] = {
        {SYM_DIVIDE, integer(7), integer(0), SYM_DIVIDE_BY_ZERO},
        {SYM_DIVIDE, real(7), real(0), SYM_DIVIDE_BY_ZERO},
        {SYM_DIVIDE, real(7), cpx(0, 0), SYM_DIVIDE_BY_ZERO},
        {SYM_POWER, integer(0), integer(0), SYM_ZERO_TO_NONPOSITIVE_POWER},
        {SYM_POWER, real(0), real(-1), SYM_ZERO_TO_NONPOSITIVE_POWER},
        {SYM_POWER, cpx(0, 0), cpx(-1, 0), SYM_ZERO_TO_NONPOSITIVE_POWER},
        {SYM_LESS, cpx(1, 1), integer(2), SYM_COMPLEX_RELATION},
    };
    for (Case &test : cases) {
        ip_pvalue result{};
        int status = 0;
        switch (test.code) {
        case SYM_DIVIDE: status = sym_divide_constants(&result, &test.left, &test.right); break;
        case SYM_POWER: status = power_constants(&result, &test.left, &test.right); break;
        case SYM_LESS: status = less_than_constants(&result, &test.left, &test.right); break;
        }
        EXPECT_EQ(status, test.status) << test.code;
        // The status is both returned and left in gsym_status, so a caller may look at either.
        EXPECT_EQ(gsym_status, test.status);
    }
    ip_pvalue result{};
    ip_pvalue ab = text("ab"), cd = text("cd"), one = integer(1);
    // Two strings can be added, which joins them, but a string with a number, or any subtraction
    // of strings, is refused as array arithmetic.
    EXPECT_EQ(add_constants(&result, &ab, &one), SYM_ARRAY_IN_ARITHMETIC);
    EXPECT_EQ(subtract_constants(&result, &ab, &cd), SYM_ARRAY_IN_ARITHMETIC);
    ip_pvalue character{};
    character.type = SYM_CHARACTER;
    character.value.ch = 'c';
    EXPECT_EQ(add_constants(&result, &character, &one), SYM_CHARACTER_IN_ARITHMETIC);
    int opaque = 5;
    ip_pvalue pointer{};
    pointer.type = SYM_POINTER;
    // This pointer leads to a plain int, not a Rat. Multiplication accepts pointers to rational
    // functions, so it has to tell the two apart before using the target.
    pointer.value.p = &opaque;
    EXPECT_EQ(sym_multiply_constants(&result, &pointer, &one), SYM_POINTER_IN_ARITHMETIC);
    // The answer 0 is ambiguous: it stands for false and also for an array that has no truth
    // value. The status tells them apart.
    EXPECT_EQ(constant_is_true(&ab), 0);
    EXPECT_EQ(gsym_status, SYM_ARRAY_IN_BOOLEAN);

    ASSERT_EQ(add_constants(&result, &ab, &cd), 0);
    EXPECT_EQ(result.ndims, 1);
    EXPECT_EQ(result.dims[0], 5);
    EXPECT_STREQ(static_cast<char *>(result.value.array), "abcd");
    for (ip_pvalue *v : {&result, &ab, &cd})
        sym_clear_constant(v);
}

TEST(Arithmetic, ComparisonAndTruth)
{
    ip_pvalue result{};
    ip_pvalue one = integer(1), two_and_half = real(2.5);
    ASSERT_EQ(less_than_constants(&result, &one, &two_and_half), 0);
    EXPECT_EQ(result.type, SYM_INTEGER);
    EXPECT_EQ(result.value.i, 1);
    ip_pvalue two = integer(2), two_real = real(2.0);
    // Equality yields 1, unlike strcmp, and compares across number types, so 2 equals 2.0. A
    // string against a number is simply unequal.
    EXPECT_EQ(sym_compare_constants(&two, &two_real), 1);
    ip_pvalue a = text("ab"), b = text("ab"), c = text("ac");
    EXPECT_EQ(sym_compare_constants(&a, &b), 1);
    EXPECT_EQ(sym_compare_constants(&a, &c), 0);
    EXPECT_EQ(sym_compare_constants(&a, &two), 0);
    ip_pvalue undefined{};
    EXPECT_EQ(sym_compare_constants(&undefined, &undefined), 1);
    ip_pvalue complex_zero = cpx(0, 0), complex_j = cpx(0, 1);
    EXPECT_EQ(constant_is_true(&complex_zero), 0);
    // The real part of j is 0, so truth has to consider both parts of a complex value.
    EXPECT_EQ(constant_is_true(&complex_j), 1);
    EXPECT_EQ(ipow(2.0, 10), 1024.0);
    EXPECT_EQ(ipow(2.0, -2), 0.25);
    EXPECT_EQ(ipow(3.0, 0), 1.0);
    for (ip_pvalue *v : {&a, &b, &c})
        sym_clear_constant(v);
}

TEST(RationalFunctions, ArithmeticOnPolynomials)
{
    Rat *f = nullptr, *g = nullptr;
    ASSERT_TRUE(VarToRat(&f));
    ASSERT_TRUE(CopyRat(&g, f));
    // The product replaces the first operand. Using a separate copy as the second keeps the factor
    // intact while f is rewritten.
    ASSERT_TRUE(MpyRat(f, g));   // f^2
    Rat *h = nullptr;
    ASSERT_TRUE(CopyRat(&h, f));
    NegateRat(h);
    ASSERT_TRUE(AddRat(f, h));   // f^2 - f^2
    // Cancelled terms are trimmed away, so the zero polynomial has no coefficients at all rather
    // than a single 0.
    EXPECT_EQ(f->numerator.used, 0);

    // (1/(1 + f))^-2 = (1 + f)^2
    double one[2] = {1, 0};
    Rat *p = nullptr, *q = nullptr;
    VarToRat(&p);
    CpxToRat(&q, one);
    AddRat(p, q);                // 1 + f
    InvertRat(p);
    ASSERT_TRUE(PowerRat(p, -2));
    // used counts coefficients, not the degree: f^2 + 2f + 1 has three. They are stored from the
    // highest power down.
    ASSERT_EQ(p->numerator.used, 3);
    EXPECT_EQ(p->numerator.coefficients[0][0], 1.0);
    EXPECT_EQ(p->numerator.coefficients[1][0], 2.0);
    EXPECT_EQ(p->numerator.coefficients[2][0], 1.0);
    EXPECT_TRUE(IsPolyOne(&p->denominator));
    ASSERT_TRUE(PowerRat(p, 0));
    EXPECT_TRUE(IsPolyOne(&p->numerator));
    EXPECT_EQ(p->delay, 0.0);
    FreeAllRats();
}

TEST(RationalFunctions, DelaysFromExponentials)
{
    // exp(-j 2π τ f) is a pure delay τ.
    const double tau = 1e-9;
    Rat *r = nullptr;
    VarToRat(&r);
    double k[2] = {0, -2 * M_PI * tau};
    ScaleRat(r, k);
    ASSERT_TRUE(ExpRat(r));
    EXPECT_NEAR(r->delay, tau, 1e-24);
    EXPECT_TRUE(IsPolyOne(&r->numerator));
    EXPECT_TRUE(IsPolyOne(&r->denominator));
    double value[2];
    // Numerator and denominator are both 1 here, so the value comes from the delay alone: the
    // angle is 2 pi x 0.1, giving about 0.809 - 0.588j.
    EvalRat(r, 1e8, value);
    EXPECT_NEAR(value[0], std::cos(2 * M_PI * 1e8 * tau), 1e-12);
    EXPECT_NEAR(value[1], -std::sin(2 * M_PI * 1e8 * tau), 1e-12);

    Rat *bad = nullptr;
    VarToRat(&bad);
    double two[2] = {2, 0};
    ScaleRat(bad, two);
    EXPECT_FALSE(ExpRat(bad));   // exp(2f) is not a delay

    double j3[2] = {0, 3};
    Rat *c = nullptr;
    CpxToRat(&c, j3);
    // A constant exponent has no term in f, so the result is the plain number cos 3 + j sin 3 with
    // no delay.
    ASSERT_TRUE(ExpRat(c));
    EXPECT_EQ(c->delay, 0.0);
    EXPECT_NEAR(c->numerator.coefficients[0][0], std::cos(3.0), 1e-15);
    EXPECT_NEAR(c->numerator.coefficients[0][1], std::sin(3.0), 1e-15);

    Rat *d1 = nullptr, *d2 = nullptr;
    CpxToRat(&d1, two);
    CpxToRat(&d2, two);
    d1->delay = 1e-9;
    d2->delay = 2e-9;
    // A Rat holds one delay for the whole quotient, so terms delayed by 1 ns and 2 ns cannot be
    // merged; with equal delays the sum keeps the common one.
    EXPECT_FALSE(AddRat(d1, d2));
    d2->delay = 1e-9;
    EXPECT_TRUE(AddRat(d1, d2));
    EXPECT_EQ(d1->delay, 1e-9);
    FreeAllRats();
}

TEST(RationalFunctions, LaplaceConversionAndScaling)
{
    // (1 + j2πfτ)^-1 becomes 1/(sτ + 1), realisable.
    const double tau = 1e-6;
    double one[2] = {1, 0};
    Rat *r = nullptr, *c = nullptr;
    VarToRat(&r);
    double k[2] = {0, 2 * M_PI * tau};
    ScaleRat(r, k);
    CpxToRat(&c, one);
    AddRat(r, c);
    InvertRat(r);
    // The check also rewrites r in powers of s = j 2 pi f, with a leading denominator coefficient
    // of 1. Dividing 1/(s tau + 1) through by tau = 1e-6 gives 1e6/(s + 1e6), which the
    // coefficients below confirm.
    EXPECT_TRUE(CheckRealRat_S(r));
    ASSERT_EQ(r->denominator.used, 2);
    EXPECT_NEAR(r->denominator.coefficients[0][0], 1.0, 1e-12);
    EXPECT_NEAR(r->denominator.coefficients[1][0], 1.0 / tau, 1e-6);
    EXPECT_NEAR(r->numerator.coefficients[0][0], 1.0 / tau, 1e-6);

    Rat *quadratic = nullptr, *f = nullptr;
    VarToRat(&quadratic);
    VarToRat(&f);
    MpyRat(quadratic, f);        // f^2 over 1
    // The numerator's degree exceeds the denominator's, so f^2 is rejected.
    EXPECT_FALSE(CheckRealRat_S(quadratic));

    // 1/(1e-9 f + 1) scaled by s = 1e9 has the denominator (g + 1)·1e-9.
    Rat *low = nullptr;
    VarToRat(&low);
    double small[2] = {1e-9, 0};
    ScaleRat(low, small);
    Rat *unit = nullptr;
    CpxToRat(&unit, one);
    AddRat(low, unit);
    InvertRat(low);
    double scale = 0;
    // Before scaling, the denominator's coefficients are 1e-9 and 1; with f = 1e9 g they become
    // equal, apart from a common factor.
    NormRat(low, &scale);
    EXPECT_DOUBLE_EQ(scale, 1e9);
    EXPECT_DOUBLE_EQ(low->denominator.coefficients[0][0], 1e-9);
    EXPECT_DOUBLE_EQ(low->denominator.coefficients[1][0], 1e-9);
    FreeAllRats();
}

TEST(RationalFunctions, ValuesPromoteToRationalFunctions)
{
    // 2 / (1 + f) evaluated at f = 3 is 0.5; a rational function times 0 is 0.0.
    Rat *f = nullptr;
    VarToRat(&f);
    ip_pvalue rat{};
    // A rational function travels through the ordinary value type as a SYM_POINTER whose p is the
    // Rat.
    rat.type = SYM_POINTER;
    rat.value.p = f;
    ip_pvalue one = integer(1), result{}, sum{};
    ASSERT_EQ(add_constants(&sum, &one, &rat), 0);
    ASSERT_EQ(sum.type, SYM_POINTER);
    ip_pvalue two = integer(2);
    ASSERT_EQ(sym_divide_constants(&result, &two, &sum), 0);
    ASSERT_TRUE(sym_is_rat(&result));
    double value[2];
    EvalRat(static_cast<Rat *>(result.value.p), 3.0, value);
    EXPECT_DOUBLE_EQ(value[0], 0.5);
    ip_pvalue zero = integer(0), product{};
    ASSERT_EQ(sym_multiply_constants(&product, &result, &zero), 0);
    // Multiplying by zero collapses to a plain real, so the type must be checked before value.p is
    // used as a Rat.
    EXPECT_EQ(product.type, SYM_REAL);
    EXPECT_EQ(product.value.r, 0.0);

    // Dividing by a complex number scales by its reciprocal: 1/(1+j) = (0.5, -0.5).
    Rat *g = nullptr;
    VarToRat(&g);
    ip_pvalue grat{}, divisor = cpx(1, 1), quotient{};
    grat.type = SYM_POINTER;
    grat.value.p = g;
    ASSERT_EQ(sym_divide_constants(&quotient, &grat, &divisor), 0);
    // The scaling is done in g itself, not in a fresh Rat, so an operand passed as a pointer may
    // be changed by the division. Index 0 is the coefficient of f, the highest power.
    EXPECT_DOUBLE_EQ(g->numerator.coefficients[0][0], 0.5);
    EXPECT_DOUBLE_EQ(g->numerator.coefficients[0][1], -0.5);
    // No Rat is freed singly, so no Rat pointer, including those inside values, may be used after
    // this call.
    FreeAllRats();
}

}  // namespace
