// The command server's extension-language words: argument splitting and the
// bag, run as statements of the interpreter in this process.
#include <gtest/gtest.h>

#include <string>

#include "genserver/genserver.h"
#include "ksl/ksl.h"

namespace {

struct KslWords : ::testing::Test {
    static void SetUpTestSuite() { ASSERT_TRUE(amisc_initialize()); }
    // A statement's value rendered as source text ("NULL" when it failed).
    std::string value_of(const std::string &expression)
    {
        ::testing::internal::CaptureStderr();
        VALUE_HEADER *value = autil_evaluate("KSL", expression.c_str());
        errors = ::testing::internal::GetCapturedStderr();
        char text[512] = "";
        autil_identify(value, text, sizeof text);
        aval_free_value(value);
        return text;
    }
    std::string errors;
};

TEST_F(KslWords, ArgumentSplitting)
{
    struct Case {
        const char *expression, *value;
    } cases[] = {
        {"genserver_parse_args(\"a \\\"b c\\\" d\\\\\\\"e\")", "list(\"a\",\"b c\",\"d\\\"e\")"},
        {"genserver_parse_args(\"x\\\\ y\")", "list(\"x y\")"},
        {"genserver_parse_args(\"   \")", "NULL"},
        {"genserver_parse_args(\"a \\\"\")", "list(\"a\")"},
        {"genserver_parse_args(5)", "NULL"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(value_of(c.expression), c.value) << c.expression << errors;
}

TEST_F(KslWords, BagsKeepKeysInSlotOrder)
{
    ASSERT_TRUE(autil_perform("KSL", "decl bag = bag_create();"));
    EXPECT_EQ(value_of("is_bag(bag)"), "TRUE");
    EXPECT_EQ(value_of("is_bag(5)"), "FALSE");
    EXPECT_EQ(value_of("bag_create(1)"), "NULL");
    EXPECT_EQ(value_of("bag_get_keys(bag)"), "NULL");
    for (const char *key : {"one", "two", "three"})
        EXPECT_EQ(value_of(std::string("bag_set(bag, \"") + key + "\", \"" + key + "-value\")"), "TRUE");
    EXPECT_EQ(value_of("bag_set(bag, \"\", 1)"), "FALSE");
    EXPECT_EQ(value_of("bag_get(bag, \"two\")"), "\"two-value\"");
    // The freed first slot takes the next new key.
    EXPECT_EQ(value_of("bag_delete(bag, \"one\")"), "TRUE");
    EXPECT_EQ(value_of("bag_delete(bag, \"one\")"), "FALSE");
    EXPECT_EQ(value_of("bag_set(bag, \"four\", 4)"), "TRUE");
    EXPECT_EQ(value_of("bag_get_keys(bag)"), "list(\"four\",\"two\",\"three\")");
    // Replacing a value; a key of 1,500 characters works like a short one.
    EXPECT_EQ(value_of("bag_set(bag, \"two\", 2.5)"), "TRUE");
    EXPECT_EQ(value_of("bag_get(bag, \"two\")"), "2.5");
    std::string long_key(1500, 'k');
    EXPECT_EQ(value_of("bag_set(bag, \"" + long_key + "\", 7)"), "TRUE");
    EXPECT_EQ(value_of("bag_get(bag, \"" + long_key + "\")"), "7");
    EXPECT_EQ(value_of("bag_key_exists(bag, \"" + long_key + "\")"), "TRUE");
    // Eleven keys grow the slots from 10 to 20.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(value_of("bag_set(bag, \"k" + std::to_string(i) + "\", " + std::to_string(i) + ")"), "TRUE");
    EXPECT_EQ(value_of("bag_get(bag, \"k7\")"), "7");
    EXPECT_EQ(value_of("bag_key_exists(bag, \"absent\")"), "FALSE");
    EXPECT_EQ(value_of("bag_clear(bag)"), "TRUE");
    EXPECT_EQ(value_of("bag_get_keys(bag)"), "NULL");
    // A first argument that is not a bag is a parameter error.
    EXPECT_EQ(value_of("bag_get(5, \"a\")"), "NULL");
    EXPECT_NE(errors.find("wrong type of parameter"), std::string::npos) << errors;
}

TEST_F(KslWords, SendersRefuseWrongArguments)
{
    EXPECT_EQ(value_of("orrx_send_done()"), "FALSE");
    EXPECT_EQ(value_of("orrx_send_command(5, 1)"), "FALSE");
}

} // namespace
