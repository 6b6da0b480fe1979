// Expression contexts against a stub resolver: reading, evaluation with
// caching, dependency tracking, cycles, unresolved names and the notify calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "captured_output.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "ksl/library.h"
#include "qcl/aerr.h"
#include "utils/utils.h"

namespace {
std::map<std::string, double> known;     // what the stub resolver can supply, by full (dotted) name
std::vector<std::string> asked;          // names the resolver was asked for
std::vector<std::string> askedFully;     // "name count full-name" of each question
std::vector<std::string> registered, unregistered;

int stub_resolver(const char *name, int count, AvalModEntry *, void *, void *, int *, Value **out,
                  const char *fullName)
{
    asked.push_back(name);
    askedFully.push_back(std::string(name) + " " + std::to_string(count) + " " + fullName);
    // One name stands for a list, so that accesses after the name index it.
    if (std::string(fullName) == "L.items") {
        if (out) {
            Value *list = nullptr;
            for (int x : {30, 20, 10}) {
                Value *item = aval_create_raw_integer(x);
                Value *longer = aval_insert_list_item(list, item);
                aval_free_value(item);
                aval_free_value(list);
                list = longer;
            }
            *out = list;
        }
        return 1;
    }
    auto it = known.find(fullName);
    if (it == known.end())
        return 0;
    if (out)
        *out = aval_create_raw_real(it->second);
    return 1;
}

int note_register(const char *name, int, AvalModEntry *, void *, Value *)
{
    registered.push_back(name);
    return 1;
}

int note_unregister(const char *name, int, AvalModEntry *, void *, Value *)
{
    unregistered.push_back(name);
    return 1;
}

const AexprNotifyOps kNotify = {nullptr, note_register, note_unregister};

std::string messages_of(const std::function<void()> &body) { return captured_output(body); }

// The number a result holds, integer or real.
double real_value(Value *v)
{
    double x = -1e300;
    int32_t n = 0;
    if (v && aval_type(v) == AvalInteger && aval_integer_value(v, &n))
        x = n;
    else
        EXPECT_TRUE(v && aval_real_value(v, &x)) << "no number";
    aval_free_value(v);
    return x;
}

// A fresh interpreter for the expression layer: words that scripts run earlier
// in the process declared would otherwise answer for the names these tests
// leave to the resolver or publish.
void fresh_interpreter()
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    aexpr_initialize();
}

class ExpressionContext : public ::testing::Test {
protected:
    void SetUp() override
    {
        fresh_interpreter();
        known.clear();
        asked.clear();
        askedFully.clear();
        registered.clear();
        unregistered.clear();
        static int serial = 0;
        name = "EXPRTEST" + std::to_string(serial++);
        context = aexpr_create_context(name.c_str(), "KSL", nullptr, stub_resolver, &kNotify);
    }
    void TearDown() override
    {
        for (Value *w : held)
            aval_free_value(w);
        aexpr_delete_context(context);
    }
    Value *read(const char *text)
    {
        Value *w = aexpr_read(context, nullptr, text, nullptr);
        if (w)
            held.push_back(w);
        return w;
    }
    Value *publish(const char *word, double value)
    {
        Value *v = aval_create_raw_real(value);
        Value *w = aexpr_add_expr(context, word, v);
        aval_free_value(v);
        if (w)
            held.push_back(w);
        return w;
    }
    double evaluate(Value *word) { return real_value(aexpr_evaluate(context, nullptr, word)); }
    // A word holding a dataset value without data.
    void publish_dataset(const char *word)
    {
        _KSLzvvar empty{};
        Value *dataset = aval_allocf_value(Avalzvvar, &empty);
        held.push_back(aexpr_add_expr(context, word, dataset));
        aval_free_value(dataset);
    }
    // Reads an expression whose evaluation fails, and answers the messages.
    std::string failure_of(const char *text)
    {
        Value *w = read(text);
        return messages_of([&] { EXPECT_EQ(aexpr_evaluate(context, nullptr, w), nullptr) << text; });
    }

    std::string name;
    int context = -1;
    std::vector<Value *> held;
};

TEST_F(ExpressionContext, EvaluatesCachesAndRecomputesAfterAChange)
{
    publish("b", 2);
    Value *a = read("a = b * 3 + 1");
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(avoc_get_word_undefined(a));
    EXPECT_TRUE(aval_value_flags(a) & kFlagDirty);
    EXPECT_DOUBLE_EQ(evaluate(a), 7.0);
    EXPECT_FALSE(aval_value_flags(a) & kFlagDirty);
    EXPECT_DOUBLE_EQ(evaluate(a), 7.0);
    // A new value of b makes a stale and modified; the next evaluation sees it.
    publish("b", 5);
    EXPECT_TRUE(aval_value_flags(a) & kFlagDirty);
    EXPECT_TRUE(aval_value_flags(a) & kFlagModified);
    EXPECT_DOUBLE_EQ(evaluate(a), 16.0);
    // The creator hears of modified expressions until the flags are reset.
    static std::vector<std::string> sent;
    sent.clear();
    send_callbacks_callback(context, [](Value *w) { sent.push_back(avoc_word_name(w)); }, kFlagModified);
    EXPECT_EQ(sent, std::vector<std::string>{"a"});
    aexpr_reset_modified_flag(context);
    EXPECT_FALSE(aval_value_flags(a) & kFlagModified);
    sent.clear();
    send_callbacks_callback(context, [](Value *w) { sent.push_back(avoc_word_name(w)); }, kFlagModified);
    EXPECT_TRUE(sent.empty());
}

TEST_F(ExpressionContext, StalenessTravelsThroughOtherExpressions)
{
    publish("b", 1);
    Value *a = read("a = b + 1");
    Value *c = read("c = a * 10");
    EXPECT_DOUBLE_EQ(evaluate(c), 20.0);
    publish("b", 4);
    EXPECT_TRUE(aval_value_flags(c) & kFlagDirty);
    EXPECT_DOUBLE_EQ(evaluate(c), 50.0);
    EXPECT_DOUBLE_EQ(evaluate(a), 5.0);
    // A redefinition of a reaches c as well.
    EXPECT_EQ(aexpr_modify(context, nullptr, a, "a = b - 1"), a);
    EXPECT_TRUE(aval_value_flags(a) & kFlagModified);
    EXPECT_DOUBLE_EQ(evaluate(c), 30.0);
}

// Integers divide, multiply and raise as reals inside a context; elsewhere 7/2 is 3.
TEST_F(ExpressionContext, IntegerArithmeticFollowsTheContextRules)
{
    struct Case {
        const char *text;
        double expected;
        bool integer;
    } cases[] = {
        {"h = 7 / 2", 3.5, false},
        {"p = 2 ** -1", 0.5, false},
        {"m = 7 % 2", 1, true},
        {"s = 7 - 9", -2, false},
    };
    for (const Case &k : cases) {
        Value *w = read(k.text);
        Value *v = aexpr_evaluate(context, nullptr, w);
        ASSERT_NE(v, nullptr) << k.text;
        EXPECT_EQ(aval_type(v) == AvalInteger, k.integer) << k.text;
        double x = 0;
        int32_t n = 0;
        if (k.integer && aval_integer_value(v, &n))
            x = n;
        else
            EXPECT_TRUE(aval_real_value(v, &x)) << k.text;
        EXPECT_DOUBLE_EQ(x, k.expected) << k.text;
        aval_free_value(v);
    }
    Value *outside = autil_evaluate("KSL", "7 / 2");
    int32_t n = 0;
    EXPECT_TRUE(aval_integer_value(outside, &n));
    EXPECT_EQ(n, 3);
    aval_free_value(outside);
}

// Inside a context || and && evaluate every operand and answer a truth value;
// outside one they stop at the deciding operand and answer it.
TEST_F(ExpressionContext, LogicalChainsEvaluateEveryOperand)
{
    known["yes"] = 1;
    struct Case {
        const char *text;
        Value *expected;
    } cases[] = {
        {"o1 = 2 || 3", AvalTrue},
        {"o2 = 0 && 5", AvalFalse},
        {"o3 = 0 || 0 || 4", AvalTrue},
        {"o4 = 1 && yes && 0", AvalFalse},
    };
    for (const Case &c : cases) {
        Value *word = read(c.text);
        ASSERT_NE(word, nullptr) << c.text;
        Value *v = aexpr_evaluate(context, nullptr, word);
        EXPECT_EQ(v, c.expected) << c.text;
        aval_free_value(v);
    }
    // Outside a context the deciding operand itself is the answer.
    EXPECT_EQ(evaluated_integer("2 || 3"), 2);
    EXPECT_EQ(evaluated_integer("0 && 5"), 0);
    EXPECT_EQ(evaluated_integer("0 || 0 || 4"), 4);
    // A right operand the left one decides is still evaluated in a context: the
    // resolver is asked for it.
    asked.clear();
    Value *decided = read("o5 = 0 && nowhere_known");
    messages_of([&] { aval_free_value(aexpr_evaluate(context, nullptr, decided)); });
    EXPECT_NE(std::find(asked.begin(), asked.end(), "nowhere_known"), asked.end());
}

TEST_F(ExpressionContext, UndefinedNamesGoToTheResolverAndTheNotifyTable)
{
    known["c"] = 10;
    Value *a = read("a = c + 1");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(registered, std::vector<std::string>{"c"});
    EXPECT_DOUBLE_EQ(evaluate(a), 11.0);
    EXPECT_EQ(asked, std::vector<std::string>{"c"});
    // A name the resolver does not know is listed by the check and fails the evaluation.
    Value *x = read("x = d + a");
    Value *missing = aexpr_terms_exist(context, nullptr, x);
    ASSERT_EQ(aval_list_length(missing), 1);
    Value *first = nullptr;
    aval_get_list_item(missing, 0, &first);
    EXPECT_STREQ(avoc_word_name(first), "d");
    aval_free_value(first);
    aval_free_value(missing);
    EXPECT_EQ(aexpr_terms_exist(context, nullptr, a), nullptr);
    std::string text = messages_of([&] { EXPECT_EQ(aexpr_evaluate(context, nullptr, x), nullptr); });
    EXPECT_NE(text.find("word undefined"), std::string::npos) << text;
    EXPECT_TRUE(aval_value_flags(x) & kFlagHasError);
}

// S.S21 reaches the resolver as the name S with the member S21 and the full
// name "S.S21"; it depends on the word of the dotted name, which stands for it
// once the context defines it; accesses after the name index the value.
TEST_F(ExpressionContext, MemberAccessesReachTheResolverWithTheirDottedName)
{
    known["S.S21"] = 3;
    Value *g = read("g = S.S21 * 2");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(registered, std::vector<std::string>{"S"});
    EXPECT_DOUBLE_EQ(evaluate(g), 6.0);
    EXPECT_EQ(askedFully, std::vector<std::string>{"S 1 S.S21"});
    // An undefined word with two members: one question with both accesses.
    known["S.SP.freq"] = 1e9;
    Value *f = read("f = S.SP.freq / 1e6");
    EXPECT_DOUBLE_EQ(evaluate(f), 1000.0);
    EXPECT_EQ(askedFully.back(), "S 2 S.SP.freq");
    // A list supplied for L.items is indexed by the access after the name:
    // L.items[1] is its second item (items 10, 20, 30).
    Value *item = read("item = L.items[1] + 1");
    EXPECT_DOUBLE_EQ(evaluate(item), 21.0);
    EXPECT_EQ(askedFully.back(), "L 2 L.items");
    // Unknown accesses are listed as accesses by the terms check, which asks
    // the resolver with the head name and the accesses.
    askedFully.clear();
    Value *h = read("h = T.X.Y + 1");
    Value *missing = aexpr_terms_exist(context, nullptr, h);
    ASSERT_EQ(aval_list_length(missing), 1);
    Value *first = nullptr;
    aval_get_list_item(missing, 0, &first);
    EXPECT_EQ(aval_type(first), AvalModifier);
    aval_free_value(first);
    aval_free_value(missing);
    EXPECT_EQ(askedFully, std::vector<std::string>{"T 2 T.X.Y"});
    std::string text = failure_of("h2 = T.X.Y + 2");
    EXPECT_NE(text.find("word undefined"), std::string::npos) << text;
    // A dotted word the context defines stands for the access, and a new value
    // of it makes the expression stale.
    publish("P.Q", 5);
    Value *k = read("k = P.Q + 1");
    askedFully.clear();
    EXPECT_DOUBLE_EQ(evaluate(k), 6.0);
    EXPECT_TRUE(askedFully.empty());
    publish("P.Q", 7);
    EXPECT_TRUE(aval_value_flags(k) & kFlagDirty);
    EXPECT_DOUBLE_EQ(evaluate(k), 8.0);
    // Outside a context an undefined head is an error of its own.
    EXPECT_EQ(messages_of([] { aval_free_value(autil_evaluate("KSL", "nowhere_at_all.member")); })
                  .find("word undefined") != std::string::npos,
              true);
}

// In a context the inline if evaluates the branch its condition picks, and
// only that one; chains of else-if parts and an inline if nested in a branch
// keep their meaning. A dataset condition asks for the point-by-point choice.
TEST_F(ExpressionContext, InlineIfPicksOneBranch)
{
    known["one"] = 1;
    known["zero"] = 0;
    known["five"] = 5;
    known["seven"] = 7;
    struct Case {
        const char *text;
        double expected;
        const char *unasked; // a name of the branch not taken
    } cases[] = {
        {"i1 = one ? five : nothing_known", 5, "nothing_known"},
        {"i2 = zero ? nothing_known : seven", 7, "nothing_known"},
        {"i3 = one ? (zero ? nothing_known : five) + 1 : seven", 6, "nothing_known"},
        {"i4 = if (zero) then 1 else if (one) then five * 2 else nothing_known", 10, "nothing_known"},
        {"i5 = if (zero) then 1 else if (zero) then 2 else seven + 0.5", 7.5, ""},
        {"i6 = (one ? five : seven) * 3", 15, ""},
    };
    for (const Case &c : cases) {
        asked.clear();
        Value *w = read(c.text);
        ASSERT_NE(w, nullptr) << c.text;
        EXPECT_DOUBLE_EQ(evaluate(w), c.expected) << c.text;
        EXPECT_EQ(std::find(asked.begin(), asked.end(), c.unasked), asked.end()) << c.text;
    }
    // A dataset value as the condition needs the dataset function library.
    publish_dataset("sweep");
    std::string text = failure_of("i7 = sweep ? 1 : 2");
    EXPECT_NE(text.find("if-then-else over dataset values"), std::string::npos) << text;
}

// A function compiled outside any context keeps its short-circuit code; called
// from a context, a left operand that decides is the answer as before, and one
// that does not is combined with the right operand (read through the
// function's own arguments) into a truth value.
TEST_F(ExpressionContext, LogicalMarkersOfCompiledFunctionsInAContext)
{
    ASSERT_TRUE(autil_perform("KSL", "defun ctx_either(x, y) = x || y; defun ctx_both(x, y) = x && y;"));
    EXPECT_EQ(evaluated_integer("ctx_either(0, 7)"), 7);
    EXPECT_EQ(evaluated_integer("ctx_both(3, 7)"), 7);
    struct Case {
        const char *text;
        Value *truth; // the answer when it is a truth value, else null
        int32_t integer;
    } cases[] = {
        {"l1 = ctx_either(0, 7)", AvalTrue, 0}, {"l2 = ctx_either(0, 0)", AvalFalse, 0},
        {"l3 = ctx_either(2, 7)", nullptr, 2}, {"l4 = ctx_both(3, 7)", AvalTrue, 0},
        {"l5 = ctx_both(3, 0)", AvalFalse, 0}, {"l6 = ctx_both(0, 7)", nullptr, 0},
    };
    for (const Case &c : cases) {
        Value *w = read(c.text);
        ASSERT_NE(w, nullptr) << c.text;
        Value *v = aexpr_evaluate(context, nullptr, w);
        int32_t n = -1;
        if (c.truth) {
            EXPECT_EQ(v, c.truth) << c.text;
        } else {
            EXPECT_TRUE(aval_type(v) == AvalInteger && aval_integer_value(v, &n)) << c.text;
            EXPECT_EQ(n, c.integer) << c.text;
        }
        aval_free_value(v);
    }
    // A dataset left operand is combined with the right one by the dataset operators.
    publish_dataset("sweep");
    std::string text = failure_of("l7 = ctx_both(sweep, 1)");
    EXPECT_NE(text.find("dataset operators are not available"), std::string::npos) << text;
}

// The memo records each expression word checked: a word found complete adds
// nothing and is not asked about again, one found incomplete adds the integer 10
// in place of its terms.
TEST_F(ExpressionContext, TermsCheckWithAMemo)
{
    known["c"] = 1;
    Value *good = read("good = c * 2");
    Value *bad = read("bad = nowhere + 1");
    Value *top = read("top = good + bad");
    ASSERT_TRUE(good && bad && top);
    AexprResolvedName *memo = nullptr;
    auto describe = [](Value *list) {
        std::string out;
        for (int i = 0; i < aval_list_length(list); ++i) {
            Value *item = nullptr;
            aval_get_list_item(list, i, &item);
            int32_t n = 0;
            out += std::string(out.empty() ? "" : " ") +
                   (avoc_word_name(item) ? avoc_word_name(item)
                    : aval_integer_value(item, &n) ? std::to_string(n) : "?");
            aval_free_value(item);
        }
        aval_free_value(list);
        return out;
    };
    EXPECT_EQ(describe(aexpr_terms_exist_with_list(context, nullptr, top, &memo)), "nowhere");
    ASSERT_NE(memo, nullptr);
    // Every expression word met is in the memo: good complete, bad and top not.
    std::map<std::string, int> flags;
    for (AexprResolvedName *m = memo; m; m = m->next)
        flags[m->name] = m->allExist;
    EXPECT_EQ(flags, (std::map<std::string, int>{{"bad", 0}, {"good", 1}, {"top", 0}}));
    asked.clear();
    // The words themselves answer from the memo without asking the resolver:
    // the integer 10 for one with missing terms, null for a complete one.
    Value *verdict = aexpr_terms_exist_with_list(context, nullptr, top, &memo);
    int32_t n = 0;
    EXPECT_TRUE(aval_integer_value(verdict, &n));
    EXPECT_EQ(n, 10);
    aval_free_value(verdict);
    EXPECT_EQ(aexpr_terms_exist_with_list(context, nullptr, good, &memo), nullptr);
    EXPECT_TRUE(asked.empty());
    // A new word over the same terms takes the memo's verdicts.
    Value *again = read("again = bad + good + c");
    asked.clear();
    EXPECT_EQ(describe(aexpr_terms_exist_with_list(context, nullptr, again, &memo)), "10");
    EXPECT_EQ(asked, std::vector<std::string>{"c"}); // its own plain term only
    memo = aexpr_free_resolved_list(memo);
    EXPECT_EQ(memo, nullptr);
}

TEST_F(ExpressionContext, CircularDefinitionsAreRefused)
{
    Value *p = nullptr;
    std::string text = messages_of([&] { p = read("p = p + 1"); });
    EXPECT_NE(text.find("KSL0260"), std::string::npos) << text;
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(avoc_get_word_undefined(p));
    Value *q = read("q = r * 2");
    ASSERT_FALSE(avoc_get_word_undefined(q));
    Value *r = nullptr;
    text = messages_of([&] { r = read("r = q + 1"); });
    EXPECT_NE(text.find("circular definition in expression"), std::string::npos) << text;
    EXPECT_TRUE(avoc_get_word_undefined(r));
}

TEST_F(ExpressionContext, NamesAndRedefinitions)
{
    Value *anonymous = read("x == 1");
    ASSERT_NE(anonymous, nullptr);
    EXPECT_STREQ(avoc_word_name(anonymous), "tmp");
    std::string text = messages_of([&] { EXPECT_EQ(read("2x = 1"), nullptr); });
    EXPECT_NE(text.find("invalid expression name"), std::string::npos) << text;
    Value *k = read("k = 1");
    ASSERT_NE(k, nullptr);
    text = messages_of([&] { EXPECT_EQ(read("k = 2"), nullptr); });
    EXPECT_NE(text.find("already defined as an expression"), std::string::npos) << text;
    text = messages_of([&] { EXPECT_EQ(read("sin = 2"), nullptr); });
    EXPECT_NE(text.find("already defined as a function"), std::string::npos) << text;
    EXPECT_EQ(aexpr_modify(context, nullptr, k, "k = 2"), k);
    EXPECT_DOUBLE_EQ(evaluate(k), 2.0);
    // Deleting leaves the word undefined and tells the notify table its dependents need it.
    read("j = k + 1");
    registered.clear();
    EXPECT_EQ(aexpr_delete(context, nullptr, k), 1);
    EXPECT_TRUE(avoc_get_word_undefined(k));
    EXPECT_EQ(registered, std::vector<std::string>{"k"});
    EXPECT_EQ(aexpr_evaluate(context, nullptr, k), nullptr);
}

TEST(ExpressionNames, NamesOfDefinitionsAndTheirValidity)
{
    fresh_interpreter();
    struct Case {
        const char *text;
        bool named;
        const char *name;
        int valid;
    } cases[] = {
        {"gain = dB(S21)", true, "gain", 1}, {" a b = 1", true, "ab", 1}, {"x == 1", false, "", 0},
        {"x != 1", false, "", 0},            {"x <= 1", false, "", 0},     {"x >= 1", false, "", 0},
        {"2x = 1", true, "2x", 0},           {".x = 1", true, ".x", 0},    {"a-b = 1", true, "a-b", 0},
        {"s.S21 = 1", true, "s.S21", 1},     {"no name", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string name;
        EXPECT_EQ(aexpr_getname_from_string(c.text, name), c.named) << c.text;
        if (c.named) {
            EXPECT_EQ(name, c.name) << c.text;
            EXPECT_EQ(aexpr_isvalid_name(name.c_str()), c.valid) << c.text;
        }
    }
    int column = 0;
    std::string message;
    EXPECT_EQ(aexpr_syntax_check("2y = 1", &column, message), 0);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(message, "ERROR:    (column 1) Invalid expression name.");
    EXPECT_EQ(aexpr_syntax_check("y = 1 +", &column, message), 0);
    EXPECT_EQ(message.rfind("ERROR", 0), 0u) << message;
    EXPECT_EQ(aexpr_syntax_check("y = 1 + 2", &column, message), 1);
}

// A freed slot is used again; the table grows by 20 when full.
TEST(ExpressionContexts, SlotsAreReusedAndTheTableGrows)
{
    fresh_interpreter();
    std::vector<int> slots;
    for (int i = 0; i < 5; ++i)
        slots.push_back(aexpr_create_context(("SLOTS" + std::to_string(i)).c_str(), "KSL", nullptr, nullptr, nullptr));
    aexpr_delete_context(slots[3]);
    int again = aexpr_create_context("SLOTS3B", "KSL", nullptr, nullptr, nullptr);
    EXPECT_EQ(again, slots[3]);
    slots[3] = again;
    for (int i = 0; i < 30; ++i)
        slots.push_back(aexpr_create_context(("MORE" + std::to_string(i)).c_str(), "KSL", nullptr, nullptr, nullptr));
    std::sort(slots.begin(), slots.end());
    EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end());
    EXPECT_GT(slots.back(), 20);
    for (int s : slots)
        aexpr_delete_context(s);
}
} // namespace

namespace {
TEST(DatasetValues, DependentNamesSplitIntoBaseAndIndices)
{
    struct Case {
        const char *name, *base;
        int dimension;
        std::vector<int> indexes;
    } cases[] = {
        {"S[1,2]", "S", 2, {2, 1}}, {"S", "S", 0, {}},        {"S(3)", "S", 1, {3}}, {" V [ 10 , 0 ] ", "V", 2, {0, 10}},
        {"S[a]", "S", -1, {}},      {"S[1,]", "S", -1, {}},    {"a.b[2]", "a.b", 1, {2}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(get_var_name_from_dependent_name(c.name), c.base) << c.name;
        EXPECT_EQ(get_dimension_from_dependent_name(c.name), c.dimension) << c.name;
        std::vector<int> indexes;
        if (get_indexes_from_dependent_name(c.name, indexes) > 0) {
            EXPECT_EQ(indexes, c.indexes) << c.name;
        }
    }
}

// A dataset value without a variable answers only its type, and its
// operators fail: code 13 is no operator for it at all.
TEST(DatasetValues, TheValueTypeAnswersOnlyItsType)
{
    fresh_interpreter();
    ASSERT_NE(Avalzvvar, nullptr);
    _KSLzvvar empty{};
    Value *v = aval_allocf_value(Avalzvvar, &empty);
    TYPE_DEFINITION *type = nullptr;
    EXPECT_EQ(aval_query_method(v, 0, &type), 1);
    EXPECT_EQ(type, Avalzvvar);
    EXPECT_EQ(aval_query_method(v, 7, &type), 0);
    Value *one = aval_create_raw_integer(1);
    EXPECT_EQ(Avalzvvar->modify(v, 0, nullptr, 13, one), nullptr);
    EXPECT_EQ(pending_error(), "24 invalid operator");
    // The result-type tests of the element-wise words let a dataset or array argument decide.
    Value *real = aval_create_raw_real(1.5), *complex = aval_create_raw_complex(1, 1);
    struct Case {
        int (*test)(Value **, int, TYPE_DEFINITION **);
        std::vector<Value *> arguments;
        TYPE_DEFINITION *expected;
    } cases[] = {
        {afnlib_test_real_or_cplx, {one}, AvalReal},          {afnlib_test_mirror, {one}, AvalInteger},
        {afnlib_test_real_or_cplx, {one, complex}, AvalComplex}, {afnlib_test_mirror, {one, real}, AvalReal},
        {afnlib_test_real_or_cplx, {v, one}, Avalzvvar},      {afnlib_test_integer, {real}, AvalInteger},
        {afnlib_test_real, {one, v}, Avalzvvar},              {afnlib_test_cplx, {one}, AvalComplex},
    };
    for (const Case &c : cases) {
        TYPE_DEFINITION *t = nullptr;
        std::vector<Value *> arguments = c.arguments;
        EXPECT_EQ(c.test(arguments.data(), (int)arguments.size(), &t), 1);
        EXPECT_EQ(t, c.expected);
    }
    aval_free_value(real);
    aval_free_value(complex);
    aval_free_value(one);
    aval_free_value(v);
}
} // namespace
