/*
 * Calls two user-defined expression functions through sym_evaluate_function with argument values
 * built by hand. The tests take echo from index 0 of user_defined_function_descs and value from
 * index 1, so they depend on the order of that table. Array arguments and string results are given
 * back with sym_clear_constant once they have been compared.
 */
#include <cstring>
#include <string>

#include "parser_fixture.h"
#include "sym/sym.h"

extern BuiltInDesc *user_defined_function_descs[];

namespace {
// Gives a marker text for a value that is no string, so a wrong result type fails the comparison
// instead of having a number read as a pointer.
std::string text_of(const ip_pvalue &value)
{
    return sym_is_string(&value) ? static_cast<const char *>(value.value.array) : "<not a string>";
}
} // namespace

using UserHooks = ParserFixture;

TEST_F(UserHooks, ValueJoinsTheElementsOfItsArgument)
{
    sym_entry *value = user_defined_function_descs[1]->function_entry;
    ASSERT_NE(value, nullptr);
    ip_pvalue argument{}, result{};
    int size = 2;
    ASSERT_EQ(sym_set_dimensions(&argument, 1, &size), 0);
    argument.type = SYM_REAL;
    double *elements = static_cast<double *>(MMalloc(2 * sizeof(double)));
    elements[0] = 1.0;
    elements[1] = 2.5;
    argument.value.array = elements;
    ASSERT_EQ(sym_evaluate_function(&result, value, 1, &argument), 0) << sym_message();
    // The elements are written as 1 and 2.5 with nothing between them, which makes the text
    // "12.5", not a number.
    EXPECT_EQ(text_of(result), "12.5");
    sym_clear_constant(&argument);
    sym_clear_constant(&result);

    // A scalar sits inside the value itself, so this argument needs neither dimensions nor a clear
    // afterwards.
    ip_pvalue complex{};
    complex.type = SYM_COMPLEX;
    complex.value.c[0] = 1.0;
    complex.value.c[1] = 2.0;
    ASSERT_EQ(sym_evaluate_function(&result, value, 1, &complex), 0) << sym_message();
    EXPECT_EQ(text_of(result), "(1, 2)");
    sym_clear_constant(&result);
}

TEST_F(UserHooks, EchoPrintsItsTextAndRefusesNumbers)
{
    sym_entry *echo = user_defined_function_descs[0]->function_entry;
    ASSERT_NE(echo, nullptr);
    ip_pvalue real{}, result{};
    real.type = SYM_REAL;
    real.value.r = 1.0;
    EXPECT_EQ(sym_evaluate_function(&result, echo, 1, &real), SYM_MISMATCHED_ARGUMENT);

    ip_pvalue text{};
    // Five letters and the terminating zero, which memcpy copies along.
    int size = 6;
    ASSERT_EQ(sym_set_dimensions(&text, 1, &size), 0);
    text.type = SYM_CHARACTER;
    text.value.array = MMalloc(6);
    std::memcpy(text.value.array, "hello", 6);
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(sym_evaluate_function(&result, echo, 1, &text), 0) << sym_message();
    // Flushed before the capture ends, so that buffered text still lands in printed.
    status_fflush(stdout);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("hello\n"), std::string::npos) << printed;
    EXPECT_EQ(text_of(result), "hello");
    sym_clear_constant(&text);
    sym_clear_constant(&result);
}

TEST_F(UserHooks, TheirNamesAreReserved)
{
    EXPECT_NE(is_reserved_expression_name(ip_add_name("echo")), nullptr);
    EXPECT_STREQ(is_reserved_expression_name(ip_add_name("value")), "print-value function");
}
