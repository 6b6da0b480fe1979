/*
 * Defines expressions from text in the fixture's directory, evaluates them and compares status,
 * result type and value with closed forms; the later tests cover array arguments, the source-level
 * hook and the registration calls. A failure shows up in two ways: as the status sym_evaluate
 * returns, or as a null result with the reason in gsym_status. Checks of gsym_status therefore
 * directly follow the call they belong to.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine_fixture.h"
#include "utils/utils.h"

namespace {

using BuiltIns = EngineTest;

// A row that expects an error leaves type, re and im at zero, since they are compared only when
// status is 0. An integer result is compared through re.
struct Expected {
    const char *text;
    int status;
    int type;
    double re, im;
};

TEST_F(BuiltIns, ValuesByClosedForms)
{
    const double pi = M_PI;
    // Some rows pin conventions: cos(j) stays SYM_COMPLEX although its imaginary part is 0, and
    // polar takes degrees. The 1e200 row needs a magnitude that avoids squaring, because 1e400
    // overflows a double. For d_atan2(1, 2, 3, 4) the order is y, x, dy, dx, giving (2*3 - 1*4) /
    // (1 + 4) = 0.4.
    Expected cases[] = {
        {"sin(pi/6)", 0, SYM_REAL, 0.5, 0},
        {"cos(j)", 0, SYM_COMPLEX, std::cosh(1.0), 0},
        {"tan(pi/4)", 0, SYM_REAL, 1.0, 0},
        {"tan(1 + j)", 0, SYM_COMPLEX, 0.27175258531951174, 1.0839233273386946},
        {"cot(pi/4)", 0, SYM_REAL, 1.0, 0},
        {"cot(0)", SYM_DIVIDE_BY_ZERO, 0, 0, 0},
        {"sinh(1)", 0, SYM_REAL, std::sinh(1.0), 0},
        {"cosh(j*pi)", 0, SYM_COMPLEX, -1.0, 0},
        {"tanh(1 + j)", 0, SYM_COMPLEX, 1.0839233273386946, 0.27175258531951174},
        {"coth(2)", 0, SYM_REAL, 1.0 / std::tanh(2.0), 0},
        {"exp(j*pi/2)", 0, SYM_COMPLEX, 0.0, 1.0},
        {"ln(-1)", 0, SYM_COMPLEX, 0.0, pi},
        {"ln(0)", SYM_LOG_OF_ZERO, 0, 0, 0},
        {"ln(0*j)", SYM_LOG_OF_ZERO, 0, 0, 0},
        {"log(100)", 0, SYM_REAL, 2.0, 0},
        {"log(1000)", 0, SYM_REAL, 3.0, 0},
        {"sqrt(-4)", 0, SYM_COMPLEX, 0.0, 2.0},
        // The root whose imaginary part is not negative, not the principal one.
        {"sqrt(3 - 4*j)", 0, SYM_COMPLEX, -2.0, 1.0},
        {"conj(3 + 4*j)", 0, SYM_COMPLEX, 3.0, -4.0},
        {"mag(-3)", 0, SYM_INTEGER, 3, 0},
        {"mag(3 + 4*j)", 0, SYM_REAL, 5.0, 0},
        {"mag(1e200 + 1e200*j)", 0, SYM_REAL, std::sqrt(2.0) * 1e200, 0},
        {"phaserad(-2)", 0, SYM_REAL, pi, 0},
        {"phaserad(2)", 0, SYM_REAL, 0.0, 0},
        {"phasedeg(j)", 0, SYM_REAL, 90.0, 0},
        {"phase(-j)", 0, SYM_REAL, -90.0, 0},
        {"deg(pi)", 0, SYM_REAL, 180.0, 0},
        {"rad(180)", 0, SYM_REAL, pi, 0},
        {"deg(j)", SYM_MISMATCHED_ARGUMENT, 0, 0, 0},
        {"real(3)", 0, SYM_INTEGER, 3, 0},
        {"real(2 + 5*j)", 0, SYM_REAL, 2.0, 0},
        {"imag(2.5)", 0, SYM_REAL, 0.0, 0},
        {"imag(2 + 5*j)", 0, SYM_REAL, 5.0, 0},
        {"int(-2.7)", 0, SYM_INTEGER, -2, 0},
        {"int(1 + j)", SYM_MISMATCHED_ARGUMENT, 0, 0, 0},
        {"int(1e300)", SYM_MISMATCHED_ARGUMENT, 0, 0, 0},
        {"atan2(0, 0)", 0, SYM_REAL, 0.0, 0},
        {"atan2(1, -1)", 0, SYM_REAL, 3 * pi / 4, 0},
        {"atan2(j, 1)", SYM_MISMATCHED_ARGUMENT, 0, 0, 0},
        {"complex(1, 2)", 0, SYM_COMPLEX, 1.0, 2.0},
        {"polar(2, 90)", 0, SYM_COMPLEX, 0.0, 2.0},
        {"dbpolar(20, 180)", 0, SYM_COMPLEX, -10.0, 0.0},
        {"vswrpolar(3, 0)", 0, SYM_COMPLEX, 0.5, 0.0},
        {"ripple(2, 0, 4, 1)", 0, SYM_REAL, 2.0, 0},
        {"ripple(1, 0, 0, 1)", SYM_MISMATCHED_ARGUMENT, 0, 0, 0},
        {"d_atan2(1, 2, 3, 4)", 0, SYM_REAL, (2.0 * 3 - 1.0 * 4) / 5, 0},
        {"db(10)", 0, SYM_REAL, 20.0, 0},
        {"max(2, 3)", 0, SYM_INTEGER, 3, 0},
        {"min(2, 3)", 0, SYM_INTEGER, 2, 0},
    };
    int n = 0;
    for (const Expected &test : cases) {
        // Constant calls fold when defined, so an error may surface at definition.
        sym_entry *e = expression(("b" + std::to_string(n++)).c_str(), test.text);
        ip_pvalue result{};
        // If the definition already failed, gsym_status stands in for the evaluation status, so
        // cot(0) passes whether the error comes from folding or from evaluation.
        int status = e && gsym_status == 0 ? sym_evaluate(&result, e) : gsym_status;
        EXPECT_EQ(status, test.status) << test.text << ": " << sym_message();
        if (status != 0 || test.status != 0)
            continue;
        EXPECT_EQ(result.type, test.type) << test.text;
        double re = result.type == SYM_INTEGER ? result.value.i : result.type == SYM_REAL ? result.value.r : result.value.c[0];
        double im = result.type == SYM_COMPLEX ? result.value.c[1] : 0.0;
        // The tolerance is absolute up to magnitude 1 and relative above it: 1e-12 for 0.5, but
        // 2e-11 for db(10) = 20.
        double scale = std::fmax(1.0, std::fabs(test.re));
        EXPECT_NEAR(re, test.re, 1e-12 * scale) << test.text;
        EXPECT_NEAR(im, test.im, 1e-12) << test.text;
    }
}

TEST_F(BuiltIns, ArraysAreRefused)
{
    sym_entry *a = sym_define_variable(dir, "a1");
    int size = 1;
    // The engine takes the block over and frees it with the program's allocator.
    auto *block = static_cast<double *>(MMalloc(sizeof(double)));
    block[0] = 1.0;
    sym_set_real_array_by_reference(a, 1, &size, block);
    // The definition itself is expected to go through; the array is refused only on evaluation.
    sym_entry *e = expression("s", "sin(a1)");
    ip_pvalue result{};
    EXPECT_EQ(sym_evaluate(&result, e), SYM_FUNCTION_NO_ARRAYS);
}

double source_level() { return 0.5; }

TEST_F(BuiltIns, PhaseFollowsTheSourceLevel)
{
    sym_set_source_level_hook(source_level, nullptr);
    sym_entry *e = expression("p", "phaserad(j)");
    // The angle of j is pi/2, and with a source level of 0.5 the expected phase is half of that.
    EXPECT_NEAR(real_of(e), M_PI / 4, 1e-15);
    // The hook takes no directory, so it is cleared here to keep it from affecting later phase
    // evaluations.
    sym_set_source_level_hook(nullptr, nullptr);
}

TEST_F(BuiltIns, RegistrationChecks)
{
    sym_entry *sin_entry = sym_get_existing_function(sym_root_directory(), "sin");
    ASSERT_NE(sin_entry, nullptr);
    // The indexes 1 and 14 and the count 32 pin the table's order and size; adding or moving a
    // built-in means updating them.
    EXPECT_EQ(sin_entry->descriptor, &sym_built_in_descs[1]);
    EXPECT_EQ(sym_n_built_in_descs, 32);
    sym_entry *derivative = sym_built_in_descs[14].derivative_entry;  // the native one of mag
    ASSERT_NE(derivative, nullptr);
    EXPECT_EQ(sym_define_C_derivative(derivative, nullptr), nullptr);
    EXPECT_EQ(gsym_status, SYM_REDEFINING_DERIVATIVE);
    const char *names[] = {"x", "d_x"};
    sym_entry *text_function = sym_define_sym_function(dir, "tf", 1, names, "x*2");
    // A function defined by text does not accept a derivative supplied by hand, even with matching
    // argument names.
    EXPECT_EQ(sym_define_sym_derivative(text_function, names, "d_x*2", nullptr), nullptr);
    EXPECT_EQ(gsym_status, SYM_ILLEGAL_DERIVATIVE);

    sym_tree *call = sym_alloc_call(sin_entry, nullptr);
    EXPECT_EQ(sym_get_number_of_arguments(call), 0);
    sym_tree *constant = _SYM_alloc_integer(1);
    // A call without arguments counts 0, so -1 is left to mean that the node is no call at all.
    EXPECT_EQ(sym_get_number_of_arguments(constant), -1);
    EXPECT_EQ(gsym_status, SYM_NOT_FUNCTION);
    // Neither tree was attached to an entry, so the test frees both itself.
    _SYM_free_tree(call);
    _SYM_free_tree(constant);
}

}  // namespace
