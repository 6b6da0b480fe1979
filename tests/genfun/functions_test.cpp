// The argument fetcher and the reports, through built-in words whose
// descriptors the test defines and Ksl texts that call them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures.h"
#include "genfun/functions.h"
#include "ksl/ksl_internal.h"
#include "qcl/aerr.h"
#include "qcl/qcl.h"

namespace {
// The kind field tells which handler caught the message, since errors and warnings share one list
// and keep their order of arrival.
struct Report {
    std::string kind, error_class, message;
};
std::vector<Report> reports;
// A null class or message is stored as empty text, because a std::string cannot be built from a
// null pointer.
void error_report(const char *c, int, const char *m, const char *) { reports.push_back({"error", c ? c : "", m ? m : ""}); }
void warning_report(const char *c, int, const char *m, const char *) { reports.push_back({"warning", c, m}); }

// What the test words saw, as text.
std::vector<std::string> seen;

VALUE_HEADER *fft_entry();
// The word is called fft_test in scripts, but reports take the name given here, so the tests
// expect "fft()". The counts are the least and the most arguments: 1 and 2 give "expects 2
// arguments, 1 of which are optional".
const KSLfunctionDesc fftDesc("fft", 1, 2, fft_entry);
// Positions count from 0 here and from 1 in reports, so pointsArg at 1 is reported as argument 2.
// Its last value, 5, is what the fetch yields when the script passes no points.
const KSLfunctionArgumentDesc dataArg(0, "data", 0), pointsArg(1, "points", 0, 5);

// fft_test(data [, points]), described as fft: the data as a double (or "scalar parameter only"),
// the points as an int from the argument or its default.
VALUE_HEADER *fft_entry()
{
    // Constructing the stack also checks the argument count. A wrong count is reported and leaves
    // error_occured set, so the flag has to be tested before anything is fetched.
    KSLStackInterface stack(&fftDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&pointsArg);
    double x = 0;
    int points = 0;
    if (!stack.get_value(0, x)) {
        fftDesc.ERROR_data_scalar_only(stack.get_value(0), dataArg);
        return nullptr;
    }
    int again = 0;
    stack.get_value(0, again); // fetched once, converted again
    stack.get_value(1, points);
    seen.push_back(std::to_string(x) + " " + std::to_string(points) + " " + std::to_string(again));
    return aval_create_raw_real(x);
}

VALUE_HEADER *text_entry();
const KSLfunctionDesc textDesc("text_of", 1, 1, text_entry);
const KSLfunctionArgumentDesc textArg(0, "value", 0);

// text_of(value): the value as a new text, which the caller frees.
VALUE_HEADER *text_entry()
{
    KSLStackInterface stack(&textDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&textArg);
    char *text = nullptr;
    // The fetch hands over a separate copy of the text, which this function must free once it
    // succeeds.
    if (!stack.get_value(0, text)) {
        textDesc.ERROR_data_unsupported_type(nullptr, textArg);
        return nullptr;
    }
    // Both the result and the seen entry are made from the text before it is freed.
    VALUE_HEADER *result = aval_create_string(text);
    seen.push_back(text);
    gmem_kv_free(text);
    return result;
}

const WordDef testWords[] = {
    {"fft_test", 0, fft_entry, nullptr, 0, nullptr, nullptr, 0},
    {"text_of", 0, text_entry, nullptr, 0, nullptr, nullptr, 0},
};
const VocDef testVocs[] = {{"FETCHTEST", nullptr, testWords, 2}};

class Fetcher : public ::testing::Test {
  protected:
    void SetUp() override
    {
        start_interpreter();
        // SetUp runs before every test, but the function-local static registers the vocabulary
        // only once per process.
        static bool registered = autil_initialize(nullptr, 0, nullptr, 1, testVocs);
        ASSERT_TRUE(registered);
        reports.clear();
        seen.clear();
        previous_error = aerr_set_error_function(error_report);
        previous_warning = aerr_set_warning_function(warning_report);
    }
    void TearDown() override
    {
        aerr_set_error_function(previous_error);
        aerr_set_warning_function(previous_warning);
    }
    // Runs a statement in the test vocabulary; a dataset value may be bound to "d".
    void run(const char *text, VALUE_HEADER *d = nullptr)
    {
        // The binding lasts beyond this call, and a null d leaves an earlier one in place. Tests
        // that bind a dataset value therefore set the word to AvalFalse before they end.
        if (d)
            autil_set_word_value("FETCHTEST", "d", d);
        autil_perform("FETCHTEST", text);
    }
    AerrReportFn previous_error = nullptr, previous_warning = nullptr;
};

TEST_F(Fetcher, ArgumentCountTextIsExact)
{
    run("fft_test(1, 2, 3);");
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0].error_class, "Expressions");
    EXPECT_EQ(reports[0].message,
              "Function fft(), : 3 parameter(s) passed, fft() expects 2 arguments, 1 of which are optional ");
    EXPECT_EQ(KSLStackInterface::error_occured, 1);
    EXPECT_TRUE(seen.empty());
}

TEST_F(Fetcher, ConversionsDefaultsAndTheScalarReport)
{
    run("fft_test(3);");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "3.000000 5 3"); // integer 3 as 3.0; the default 5
    MemoryManager m;
    ZVvar *swept = make_variable(m.manager, "onept", {{"f", ZV_REAL}}, {{"y", ZV_REAL}});
    // One point on a sweep still counts as a scalar: 2.5 is fetched as a double, and as an int it
    // becomes 2. The 8 passed replaces the default 5.
    write_point(swept->top_node, 0, 9.0, [](ZVdataElement *b) { set_real(b[0], 2.5); });
    VALUE_HEADER *single = return_kslzvvar_to_ksl(record_on(swept, kKeyDependent, 0), 0, 0);
    run("fft_test(d, 8);", single);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "2.500000 8 2");
    EXPECT_TRUE(reports.empty());
    // A swept value is no scalar: the argument form of the report, null result.
    ZVvar *sweep = one_level_sweep(m.manager);
    VALUE_HEADER *multi = return_kslzvvar_to_ksl(record_on(sweep, kKeyDependent, 0), 0, 0);
    run("fft_test(d);", multi);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Function fft(), argument 1 (\"data\") : scalar parameter only ");
    // The count stays at 2 because fft_entry returns before it records anything.
    EXPECT_EQ(seen.size(), 2u);
    aval_free_value(single);
    aval_free_value(multi);
    autil_set_word_value("FETCHTEST", "d", AvalFalse);
    ZVvar_delete(swept);
    ZVvar_delete(sweep);
}

TEST_F(Fetcher, TextsAreCopiesTheCallerMayFree)
{
    MemoryManager m;
    ZVvar *pt = one_point(m.manager);
    // Dependent 3 of the point is s, the String member after n, x and z.
    VALUE_HEADER *s = return_kslzvvar_to_ksl(record_on(pt, kKeyDependent, 3), 0, 0);
    run("text_of(d);", s);
    run("text_of(d);", s); // the dataset's text is still there
    // A number is not turned into text: the fetch fails, so this call adds a report and no seen
    // entry.
    run("text_of(1);");
    EXPECT_EQ(seen, (std::vector<std::string>{"text", "text"}));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Function text_of(), argument 1 (\"value\") : unsupported parameter type ");
    char *text = nullptr;
    _KSLzvvar *record = genfun_record_of(s);
    // Reads the record directly, without a script, after two calls have each freed their copy.
    EXPECT_EQ(kslzvvar_to_string(record, text), 1);
    EXPECT_STREQ(text, "text");
    aval_free_value(s);
    autil_set_word_value("FETCHTEST", "d", AvalFalse);
    ZVvar_delete(pt);
}

TEST_F(Fetcher, OperationAndShortFormReports)
{
    // These reports are raised without running a script. They arrive in call order, so entry i of
    // the list belongs to the i-th call, counting from 0.
    operation_memory_error("[] concatenation operator");
    fftDesc.ERROR_result_null();
    fftDesc.ERROR_param_must_be_pos(pointsArg);
    fftDesc.ERROR_data_null(dataArg);
    operation_warning("+", "shapes differ");
    std::string long_name(5000, 'n');
    KSLfunctionDesc long_desc(long_name.c_str(), 0, 0, nullptr);
    long_desc.function_error("failed");
    ASSERT_EQ(reports.size(), 6u);
    EXPECT_EQ(reports[0].message, "Operation \"[] concatenation operator\", out of memory");
    EXPECT_EQ(reports[1].message, "Function fft(), : function failed ");
    EXPECT_EQ(reports[2].message, "Function fft(), argument 2 (\"points\") : parameter must be positive ");
    EXPECT_EQ(reports[3].message, "Function fft(), argument 1 (\"data\") : parameter is null ");
    // This one came through the warning handler, between errors.
    EXPECT_EQ(reports[4].kind, "warning");
    EXPECT_EQ(reports[5].message, "Function " + long_name + "(), : failed "); // grows to fit
}
} // namespace
