// The layout tool's online requests and the acknowledgement lines they
// write to the status channel (standard output in batch mode).
#include <gtest/gtest.h>

#include <string>

#include "parser_fixture.h"

namespace {

struct Online : ParserFixture {
    void SetUp() override
    {
        ParserFixture::SetUp();
        processing_for_layout = 1;
        lo_install();
        lo_init_ack();
    }
    void TearDown() override
    {
        processing_for_layout = 0;
        set_layout_message_brackets(nullptr, nullptr);
        lo_handle_syntax_error_hook = nullptr;
        ip_fatal_errors = 0;
        sym_change_directory(sym_root_directory(), nullptr);
        ParserFixture::TearDown();
    }
    // Runs a step and returns what it wrote on the status channel.
    template <typename Step> std::string written(Step step)
    {
        ::testing::internal::CaptureStdout();
        step();
        status_fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }
    std::string response()
    {
        return written([] { lo_send_response(); });
    }
    // Evaluates an expression text; the value text lands in `result`.
    const char *eval(const char *text, std::string &result)
    {
        expr_node *tree = return_ceh_struc(text);
        return tree ? lo_eval(tree, result) : "no tree";
    }
};

TEST_F(Online, DirectoriesAndTheirErrors)
{
    ASSERT_NE(sym_make_directory("a.b"), nullptr);
    EXPECT_EQ(lo_pwd(), ".");
    EXPECT_STREQ(lo_cd("a"), "success");
    EXPECT_EQ(lo_pwd(), ".a");
    EXPECT_STREQ(lo_push("b"), "success");
    EXPECT_EQ(lo_pwd(), ".a.b");
    EXPECT_STREQ(lo_pop(), "success");
    EXPECT_EQ(lo_pwd(), ".a");
    EXPECT_STREQ(lo_cd(""), "success");
    EXPECT_EQ(lo_pwd(), ".");
    EXPECT_EQ(response(), "$ack\n");

    struct Case {
        const char *(*request)();
        const char *answer, *block;
    } cases[] = {
        {[] { return lo_cd("nosuch"); }, "cd_error", "$wak\nThere is no subcircuit named `nosuch'.\n$end\n"},
        {[] { return lo_push("nosuch"); }, "push_error", "$wak\nThere is no subcircuit named `nosuch'.\n$end\n"},
        {[] { return lo_pop(); }, "pop_error", "$wak\nThe subcircuit stack is empty.\n$end\n"},
    };
    for (const Case &c : cases) {
        const char *answer = nullptr;
        EXPECT_EQ(written([&] { answer = c.request(); }), c.block);
        EXPECT_STREQ(answer, c.answer);
        EXPECT_EQ(response(), "$nak 2 -1 \"\"\n");
        EXPECT_EQ(ip_fatal_errors, 1); // a nak of 2 counts as a parse error
        ip_fatal_errors = 0;
    }
}

TEST_F(Online, ValuesAndTheirAcknowledgements)
{
    ASSERT_NE(sym_define_expression(sym_root_directory(), "x", "3"), nullptr);
    ASSERT_NE(sym_define_expression(sym_root_directory(), "y", "2.5"), nullptr);
    std::string result;
    // An integer is acknowledged with the type name "real".
    EXPECT_STREQ(eval("x * 2", result), "success");
    EXPECT_EQ(result, "6");
    ip_pvalue six{};
    six.type = SYM_INTEGER;
    six.value.i = 6;
    lo_ack_with_result(&six);
    EXPECT_EQ(response(), "$ack real  6\n");
    EXPECT_STREQ(eval("y + 1", result), "success");
    EXPECT_EQ(result, "3.500000000000000e+00");
    lo_ack_with_string("hello");
    EXPECT_EQ(response(), "$ack string hello\n");

    // An unresolved reference: a block naming it, "success" with
    // "eval_error", and a nak of status 1.
    std::string block = written([&] { EXPECT_STREQ(eval("zz + 1", result), "success"); });
    EXPECT_EQ(result, "eval_error");
    EXPECT_EQ(block, "$wak\nThere are unresolved references:\n        zz\n$end\n");
    EXPECT_EQ(response(), "$nak 1 -1 \"\"\n");
    EXPECT_EQ(ip_fatal_errors, 0);

    // Outside the mode a value has no text and nothing is written.
    processing_for_layout = 0;
    EXPECT_EQ(written([&] { eval("x", result); }), "");
    EXPECT_EQ(result, "eval_error");
    EXPECT_EQ(response(), "");
}

TEST_F(Online, OnlyTheFirstSyntaxErrorReachesTheNak)
{
    lo_handle_syntax_error(1, "  first message", 4, 0);
    lo_handle_syntax_error(2, "second message", 7, 0);
    EXPECT_EQ(lo_status(), 2);
    EXPECT_EQ(response(), "$nak 2 4 \"first message\"\n");
    EXPECT_EQ(lo_status(), 0);
    lo_ack_sync();
    EXPECT_EQ(response(), "$sync\n");

    // The expression parser reports through the same record in layout mode.
    std::string result;
    EXPECT_STREQ(lo_eval_text("(1 +", result), "eval_error");
    EXPECT_EQ(result, "eval_error");
    EXPECT_EQ(lo_status(), 2);
    std::string nak = response();
    EXPECT_EQ(nak.rfind("$nak 2 ", 0), 0u) << nak;
    EXPECT_NE(nak.find("(1 +"), std::string::npos) << nak;
}

TEST_F(Online, ReportsInLayoutModeAreBracketed)
{
    std::string text = written([] { PrintErrorMessages(3, nullptr, "    a layout warning\n"); });
    EXPECT_EQ(text.rfind("$wak\n", 0), 0u) << text;
    EXPECT_NE(text.find("a layout warning\n$end\n"), std::string::npos) << text;
    EXPECT_EQ(response(), "$ack\n");
    written([] { PrintErrorMessages(5, nullptr, "    a layout error\n"); });
    EXPECT_EQ(response(), "$nak 2 -1 \"\"\n");
}

} // namespace
