// The flattened form of an expression against the tree walk: over a table of
// expressions (every operator, the engine's built-ins, references to other
// expressions, conditionals and booleans that skip a failing operand, calls
// of tree-bodied and native functions, failures) both give the same status
// and the same bits, the functions they call see the same engine state in
// the same order, and a tree changed after the form was made is followed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "engine_fixture.h"
#include "sym/sym_flat.h"
#include "utils/dq.h"

namespace {

using Flat = EngineTest;

// Every call of `seen' records what a function can read of the engine.
using Seen = std::tuple<const void *, const void *, int, int, int, double>;
std::vector<Seen> seen;
int ticks = 0;

void see(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    double x = count > 0 && arguments[0].type == SYM_REAL ? arguments[0].value.r : -1;
    seen.emplace_back(gSym->node_under_evaluation, gSym->entry_under_evaluation, gSym->argument_attribute,
                      gSym->call_stack ? dq_count(gSym->call_stack) : -1, gSym->evaluation_depth, x);
    sym_clear_result(result);
    result->type = SYM_REAL;
    result->value.r = x;
}

void tick(ip_pvalue *result, ip_pvalue *, int)
{
    sym_clear_result(result);
    result->type = SYM_REAL;
    result->value.r = ++ticks;
}

// Evaluates the expression being evaluated once more from inside itself
// (through its flattened form when one is set), after a tree is made and
// freed, which asks the form to be remade while it runs.
sym_entry *nested_entry = nullptr;
SymFlatExpression *nested_flat = nullptr;
int nesting = 0;
void nest(ip_pvalue *result, ip_pvalue *arguments, int)
{
    double x = arguments[0].value.r;
    if (nesting == 0 && nested_entry) {
        ++nesting;
        _SYM_free_tree(_SYM_alloc_real(1.0));
        ip_pvalue inner{};
        int status = nested_flat ? nested_flat->evaluate(&inner) : sym_evaluate(&inner, nested_entry);
        x += status == 0 && inner.type == SYM_REAL ? 10 * inner.value.r : -1000;
        sym_clear_result(&inner);
        --nesting;
    }
    sym_clear_result(result);
    result->type = SYM_REAL;
    result->value.r = x;
}

void refuse(ip_pvalue *result, ip_pvalue *, int)
{
    sym_clear_result(result);
    sym_report_error("refused");
}

// The same record: status, type, shape and every byte of the value.
void expect_same(const ip_pvalue &a, int status_a, const ip_pvalue &b, int status_b, const std::string &what)
{
    EXPECT_EQ(status_a, status_b) << what;
    EXPECT_EQ(a.type, b.type) << what;
    EXPECT_EQ(a.ndims, b.ndims) << what;
    if (a.type != b.type || a.ndims != b.ndims)
        return;
    if (a.ndims > 0) {
        long n = sym_element_count(&a);
        ASSERT_EQ(n, sym_element_count(&b)) << what;
        EXPECT_EQ(std::memcmp(a.value.array, b.value.array, size_t(n) * sym_element_size(a.type)), 0) << what;
    } else if (a.type == SYM_INTEGER) {
        EXPECT_EQ(a.value.i, b.value.i) << what;
    } else if (a.type == SYM_REAL || a.type == SYM_COMPLEX) {
        EXPECT_EQ(std::memcmp(&a.value, &b.value, a.type == SYM_REAL ? 8 : 16), 0) << what;
    }
}

class FlatTable : public Flat {
protected:
    void SetUp() override
    {
        Flat::SetUp();
        sym_define_C_function(dir, "see", 1, 0, see);
        sym_define_C_function(dir, "tick", 0, 0, tick);
        sym_define_C_function(dir, "refuse", 0, 0, refuse);
        sym_define_C_function(dir, "nest", 1, 0, nest);
        const char *names[] = {"u", "w"};
        sym_define_sym_function(dir, "twice", 2, names, "see(u)*2 + w");
        variable("a", 0.75);
        variable("b", -3.5);
        sym_set_integer_variable_by_value(sym_define_variable(dir, "k"), 7);
        sym_set_complex_variable_by_value(sym_define_variable(dir, "z"), 1.5, -2.0);
        expression("ref", "a*b + 1");
        expression("cref", "z*z - a");
    }

    // Evaluates `text' by the tree walk and by its flattened form from the
    // same start (dirty, counters reset) and compares all that is seen.
    void compare(const char *text, bool flattened = true)
    {
        static int counter = 0;
        std::string name = "e" + std::to_string(counter++);
        sym_entry *entry = expression(name.c_str(), text);
        ASSERT_NE(entry, nullptr) << text << ": " << sym_message();
        ASSERT_EQ(gsym_status, 0) << text << ": " << sym_message();

        entry->flags |= SYM_DIRTY;
        seen.clear();
        ticks = 0;
        ip_pvalue walked{};
        int walked_status = sym_evaluate(&walked, entry);
        std::vector<Seen> walked_seen = seen;
        bool walked_clean = !(entry->flags & SYM_DIRTY);

        entry->flags |= SYM_DIRTY;
        seen.clear();
        ticks = 0;
        SymFlatExpression flat(entry);
        ip_pvalue ran{};
        int ran_status = flat.evaluate(&ran);
        EXPECT_EQ(flat.flattened(), flattened) << text;
        expect_same(walked, walked_status, ran, ran_status, text);
        EXPECT_EQ(walked_seen, seen) << text;
        EXPECT_EQ(walked_clean, !(entry->flags & SYM_DIRTY)) << text;
        EXPECT_EQ(gSym->evaluation_depth, 0) << text;
        EXPECT_EQ(gSym->call_stack ? dq_count(gSym->call_stack) : 0, 0) << text;
        sym_clear_result(&walked);
        sym_clear_result(&ran);
        gsym_status = 0;
    }
};

TEST_F(FlatTable, EveryOperatorGivesTheTreeWalksBits)
{
    for (const char *text : {
             "1.25", "k", "a", "z", "-a", "-z", "-k",
             "a + b", "a - b", "a * b", "a / b", "k / 2", "k * 3 - 1", "a ^ 3.5", "k ^ 2", "z ^ 2", "2 ^ (-1)", "(-a) ^ 0.5", "b ^ 3",
             "a + b * a - b / 3 + k", "((a + 1) * (b - 2)) / (a * a + 0.125)",
             "if (a equals b) then (1) else (2) endif", "if ((a) notequals (b)) then (k) else (a) endif",
             "if (a > b) then (a) else (b) endif", "if (a < b) then (a) else (b) endif",
             "if (a >= b) then (z) else (b) endif", "if (a <= b) then (a) else (z) endif",
             "if (k equals 7) then (k * 2) else (0) endif", "if ((1 + j) < 2) then (1) else (2) endif",
             "if ((a > 0) and (b > 0)) then (1) else (2) endif", "if ((a > 0) or (b > 0)) then (1) else (2) endif",
             "if (not (a > 0)) then (1) else (2) endif", "if (not (k)) then (1) else (2) endif",
             "if (0 and (1/0)) then (1) else (2) endif", "if (1 or (1/0)) then (1) else (2) endif",
             "if (1 and (1/0)) then (1) else (2) endif", "if (0 or (1/0)) then (1) else (2) endif",
             "if (a > 0) then (a) else (1/0) endif", "if (a < 0) then (1/0) else (b) endif",
             "if (k) then (if (a > b) then (z) else (a) endif) else (0) endif",
             "if ((tick() > 1) or (tick() > 1)) then (tick()) else (tick() * 10) endif",
             "if ('x' equals 'x') then (1) else (2) endif",
             "z * a + cref / (ref + 3)", "ref * ref", "ref + cref * z",
             "sin(a) + cos(b) * exp(a) - ln(k) + sqrt(a * 4)", "mag(z) + phase(z) + real(z) - imag(z)",
             "polar(2, 30) * z", "atan2(a, b) + tan(a) + log(k) + int(b)", "db(z) + max(a, b) - min(a, k) + conj(z)",
             "1 / 0", "ln(0)", "0 ^ (-1)", "a / (b - b)", "a + refuse()", "refuse() + tick()", "twice(a, b)",
             "twice(twice(a, 1), b) + see(k * 1.0)", "see(tick() - 2 * tick()) + tick()",
             "see(a) + see(ref) + see(1.5) + see(see(b))", "'text' + 's'", "'text' + 1",
         })
        compare(text);
}

TEST_F(FlatTable, DeepNestingKeepsTheTreeWalkAndLongChainsAreWrittenOut)
{
    // Nested deeper than the written-out form goes: the walk evaluates it.
    std::string deep = "a";
    for (int i = 0; i < kSymFlatMostDepth + 5; ++i)
        deep = "see(" + deep + ")";
    compare(deep.c_str(), false);
    // A sum as long as its text nests only one level in the walk.
    std::string sum = "a";
    for (int i = 0; i < 5000; ++i)
        sum += i % 3 ? " + b" : " * a";
    compare(sum.c_str());
}

TEST_F(FlatTable, AnEvaluationInsideItsOwnRunWalksTheTree)
{
    sym_entry *entry = expression("self", "nest(a) + 1");
    ASSERT_NE(entry, nullptr) << sym_message();
    nested_entry = entry;
    entry->flags |= SYM_DIRTY;
    ip_pvalue walked{};
    ASSERT_EQ(sym_evaluate(&walked, entry), 0) << sym_message();
    EXPECT_EQ(walked.value.r, 0.75 + 10 * (0.75 + 1) + 1);

    entry->flags |= SYM_DIRTY;
    SymFlatExpression flat(entry);
    nested_flat = &flat;
    ip_pvalue ran{};
    ASSERT_EQ(flat.evaluate(&ran), 0) << sym_message();
    EXPECT_TRUE(flat.flattened());
    expect_same(walked, 0, ran, 0, "nest(a) + 1");
    nested_entry = nullptr;
    nested_flat = nullptr;
}

TEST_F(Flat, CachesAndFollowsATreeChangedAfterItWasMade)
{
    sym_entry *a = variable("a", 2.0);
    sym_entry *e = expression("e", "a * 3");
    ASSERT_NE(e, nullptr);
    SymFlatExpression flat(e);
    ip_pvalue value{};
    ASSERT_EQ(flat.evaluate(&value), 0);
    EXPECT_TRUE(flat.flattened());
    EXPECT_EQ(value.value.r, 6.0);
    EXPECT_FALSE(e->flags & SYM_DIRTY);  // cached as the walk caches it
    ASSERT_EQ(flat.evaluate(&value), 0);
    EXPECT_FALSE(flat.flattened());      // a clean expression gives its cached value
    EXPECT_EQ(value.value.r, 6.0);

    sym_set_real_variable_by_value(a, 5.0);
    ASSERT_EQ(flat.evaluate(&value), 0);
    EXPECT_EQ(value.value.r, 15.0);

    // The expression given a new tree: the old one is freed and the new one read.
    _SYM_remove_references(e->tree, e);
    _SYM_free_tree(e->tree);
    e->tree = _SYM_encode_tree("a - 1", e);
    ASSERT_NE(e->tree, nullptr) << sym_message();
    ASSERT_EQ(_SYM_update_references(e->tree, e), 0);
    e->flags |= SYM_DIRTY;
    ASSERT_EQ(flat.evaluate(&value), 0);
    EXPECT_TRUE(flat.flattened());
    EXPECT_EQ(value.value.r, 4.0);
    sym_clear_result(&value);
}

// A port-like function of the owner: port([state,] n) gives n / 2 with
// its last argument n; the native body and the owner's answer agree, and the
// native counts its runs.
int port_runs = 0;
void port(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    ++port_runs;
    sym_clear_result(result);
    result->type = SYM_REAL;
    result->ndims = 0;
    result->value.r = arguments[count - 1].value.i / 2.0;
}

// Answers the calls of `port` whose arguments but a leading entry are
// integer constants.
class PortOwner final : public SymFlatCalls {
public:
    explicit PortOwner(const sym_entry *function) : function_(function) {}
    bool bind(int slot, const sym_entry *function, int count, const ip_pvalue *const *constants) override
    {
        ++binds;
        if (function != function_ || count < 1)
            return false;
        for (int k = 1; k < count; ++k)
            if (!constants[k])
                return false;
        const ip_pvalue *n = constants[count - 1];
        if (!n || n->ndims != 0 || n->type != SYM_INTEGER)
            return false;
        if (ports.size() <= (size_t)slot)
            ports.resize((size_t)slot + 1);
        ports[(size_t)slot] = n->value.i;
        return true;
    }
    // Port n gives n / 2, and under a perturbation (port, step) of its
    // port that plus the step.
    double value_under(int slot, int j) const
    {
        int n = ports[(size_t)slot];
        double x = n / 2.0;
        return j >= 0 && perturbations[(size_t)j].first == n ? x + perturbations[(size_t)j].second : x;
    }
    bool answer(int slot, double *value) override
    {
        if (declining)
            return false;
        *value = value_under(slot, active);
        return true;
    }
    bool perturbed_answers(int slot, int count, double *values) override
    {
        for (int j = 0; j < count; ++j)
            values[j] = value_under(slot, j);
        return true;
    }
    std::vector<int> ports;
    std::vector<std::pair<int, double>> perturbations;
    int active = -1; // the perturbation answer() answers under
    int binds = 0;
    bool declining = false;

private:
    const sym_entry *function_;
};

class FlatScalar : public Flat {
protected:
    void SetUp() override
    {
        Flat::SetUp();
        function = sym_define_C_function(dir, "port", -1, 0, port);
        ASSERT_NE(function, nullptr);
        variable("a", 0.75);
        sym_set_integer_variable_by_value(sym_define_variable(dir, "k"), 7);
        state = sym_define_variable(dir, "s");
        sym_set_integer_variable_by_value(state, 1);
        sym_make_variable_volatile(state);
    }

    // The scalar evaluation of `text' against the tree walk from the same
    // start: the same status, bits, caching and accumulator; `answered':
    // the owner gave every call and the native never ran.
    void compare(const char *text, bool answered, bool declining = false)
    {
        static int counter = 0;
        std::string name = "s" + std::to_string(counter++);
        sym_entry *entry = expression(name.c_str(), text);
        ASSERT_NE(entry, nullptr) << text << ": " << sym_message();
        ASSERT_EQ(gsym_status, 0) << text << ": " << sym_message();

        entry->flags |= SYM_DIRTY;
        gSym->always_dirty = 0;
        port_runs = 0;
        ip_pvalue walked{};
        int walked_status = sym_evaluate(&walked, entry);
        bool walked_clean = !(entry->flags & SYM_DIRTY);
        int walked_accumulator = gSym->always_dirty;
        int walked_runs = port_runs;

        entry->flags |= SYM_DIRTY;
        gSym->always_dirty = 0;
        port_runs = 0;
        SymFlatExpression flat(entry);
        PortOwner owner(function);
        owner.declining = declining;
        ip_pvalue ran{};
        int ran_status = flat.evaluate_scalar(&ran, owner);
        expect_same(walked, walked_status, ran, ran_status, text);
        EXPECT_EQ(walked_clean, !(entry->flags & SYM_DIRTY)) << text;
        EXPECT_EQ(walked_accumulator, gSym->always_dirty) << text;
        EXPECT_EQ(port_runs, answered ? 0 : walked_runs) << text;
        EXPECT_EQ(gSym->evaluation_depth, 0) << text;
        sym_clear_result(&walked);
        sym_clear_result(&ran);
        gsym_status = 0;
        gSym->always_dirty = 0;
    }

    sym_entry *function = nullptr, *state = nullptr;
};

TEST_F(FlatScalar, AnsweredCallsGiveTheTreeWalksBits)
{
    // Scalar ground: real and integer constants, the arithmetic of two
    // scalars, negation of a real, answered calls (with a volatile state
    // argument that keeps the result out of the cache, or without).
    for (const char *text : {
             "1e-3 * port(s, 1) * port(s, 1)", "port(3) + port(1) * 2.5", "-port(s, 2) / 4.0", "2 ^ port(2)",
             "port(s, 5) ^ 3", "(port(s, 1) - 0.25) * (port(s, 7) + 3.0) / port(s, 9)", "2.5 * 4", "port(1)",
             "port(s, 4) * 2 - 1.5",
         })
        compare(text, true);
    // Off that ground the evaluation goes the whole way: an integer operand
    // of a sum or a quotient, which the scalar arithmetic leaves to the
    // engine, a division by zero, a zero base under an integer power and a
    // negative one under a real power, a variable, a call whose argument
    // is not a constant or an entry (a negative number is a negation), a
    // call the owner does not bind.
    for (const char *text : {
             "port(s, -3) ^ 2", "k + port(s, 1)", "port(s, 7) + 3", "port(s, 2) / 4", "port(s, 0) ^ 2",
             "port(s, 1) / (port(s, 2) - port(s, 2))", "port(s, -2) ^ 0.5", "a * port(s, 1)",
             "-k", "port(s, 1 + 1)", "port(s, a)", "port(s, 1.5)",
         })
        compare(text, false);
    // An owner that declines at the evaluation.
    compare("1e-3 * port(s, 1) * port(s, 1)", false, true);
}

TEST_F(FlatScalar, ValuesByHandAndARemadeTree)
{
    sym_entry *e = expression("e", "1e-3 * port(s, 4) * port(s, 4) - port(s, 1)");
    ASSERT_NE(e, nullptr) << sym_message();
    SymFlatExpression flat(e);
    PortOwner owner(function);
    ip_pvalue value{};
    // 1e-3 * 2 * 2 - 0.5: every product by a power of two is exact.
    port_runs = 0;
    ASSERT_EQ(flat.evaluate_scalar(&value, owner), 0);
    EXPECT_EQ(value.type, SYM_REAL);
    EXPECT_EQ(value.value.r, 4e-3 - 0.5);
    EXPECT_EQ(port_runs, 0);
    EXPECT_TRUE(flat.flattened());
    int binds = owner.binds;
    // A second evaluation binds nothing again.
    ASSERT_EQ(flat.evaluate_scalar(&value, owner), 0);
    EXPECT_EQ(owner.binds, binds);

    // A new tree: the calls are bound again, in their new order.
    _SYM_remove_references(e->tree, e);
    _SYM_free_tree(e->tree);
    e->tree = _SYM_encode_tree("port(s, 3) - port(s, 2)", e);
    ASSERT_NE(e->tree, nullptr) << sym_message();
    ASSERT_EQ(_SYM_update_references(e->tree, e), 0);
    e->flags |= SYM_DIRTY;
    ASSERT_EQ(flat.evaluate_scalar(&value, owner), 0);
    EXPECT_EQ(value.value.r, 0.5);
    EXPECT_EQ(owner.binds, binds + 2);
    EXPECT_EQ(port_runs, 0);
    sym_clear_result(&value);
}

// One pass under perturbations against one scalar evaluation per
// perturbation: the same bits, or nothing done and nothing changed.
TEST_F(FlatScalar, APerturbedPassGivesEachEvaluationsBits)
{
    const std::vector<std::pair<int, double>> perturbations = {{1, 0.125}, {3, 1e-7}, {9, 0.5}, {7, -3.5}};
    port_runs = 0;
    for (const char *text : {
             "1e-3 * port(s, 1) * port(s, 1)", "port(s, 1) * port(s, 3) - port(s, 7) / 2.5", "-port(s, 3) ^ 3",
             "(port(s, 7) + 0.25) * port(s, 1) ^ 2.5 + 2 ^ port(s, 3)", "port(s, 5) * 2", "1.5 + port(s, 9) * 2",
         }) {
        static int counter = 0;
        sym_entry *entry = expression(("p" + std::to_string(counter++)).c_str(), text);
        ASSERT_NE(entry, nullptr) << text << ": " << sym_message();
        SymFlatExpression flat(entry);
        PortOwner owner(function);
        owner.perturbations = perturbations;
        double now, under[4];
        gSym->always_dirty = 0;
        ASSERT_TRUE(flat.evaluate_scalar_perturbed(&now, 4, under, owner)) << text;
        EXPECT_EQ(gSym->always_dirty, 1) << text;
        for (int j = -1; j < 4; ++j) {
            owner.active = j;
            ip_pvalue alone{};
            ASSERT_EQ(flat.evaluate_scalar(&alone, owner), 0) << text;
            ASSERT_EQ(alone.type, SYM_REAL) << text;
            double got = j < 0 ? now : under[j];
            EXPECT_EQ(std::memcmp(&got, &alone.value.r, sizeof got), 0) << text << " under " << j;
        }
        EXPECT_EQ(port_runs, 0) << text;
    }

    // By hand: 0.5 * 1.5, then (0.5 + 0.125) * 1.5 and 0.5 * (1.5 + 0.5).
    sym_entry *product = expression("product", "port(s, 1) * port(s, 3)");
    ASSERT_NE(product, nullptr);
    SymFlatExpression flat(product);
    PortOwner owner(function);
    owner.perturbations = {{1, 0.125}, {3, 0.5}};
    double now, under[2];
    ASSERT_TRUE(flat.evaluate_scalar_perturbed(&now, 2, under, owner));
    EXPECT_EQ(now, 0.75);
    EXPECT_EQ(under[0], 0.9375);
    EXPECT_EQ(under[1], 1.0);
}

TEST_F(FlatScalar, APerturbedPassNotDoneChangesNothing)
{
    struct Case {
        const char *text;
        std::vector<std::pair<int, double>> perturbations;
    } cases[] = {
        // 1 / (1.5 - 2): the step of port 3 by 0.5 divides by zero.
        {"1.0 / (port(s, 3) - 2.0)", {{1, 0.25}, {3, 0.5}}},
        // Nothing always dirty: the first evaluation would be cached.
        {"port(3) * 2.5", {{3, 0.5}}},
        // Off the scalar ground, and more perturbations than a pass takes.
        {"k + port(s, 1)", {{1, 0.5}}},
        {"port(s, 1) * 2.5", std::vector<std::pair<int, double>>(kSymFlatMostPerturbations + 1, {1, 0.5})},
    };
    for (const Case &c : cases) {
        sym_entry *entry = expression(("q" + std::to_string(&c - cases)).c_str(), c.text);
        ASSERT_NE(entry, nullptr) << c.text;
        entry->flags |= SYM_DIRTY;
        SymFlatExpression flat(entry);
        PortOwner owner(function);
        owner.perturbations = c.perturbations;
        std::vector<double> under(c.perturbations.size());
        double now;
        gSym->always_dirty = 0;
        gsym_status = 0;
        port_runs = 0;
        EXPECT_FALSE(flat.evaluate_scalar_perturbed(&now, (int)under.size(), under.data(), owner)) << c.text;
        EXPECT_TRUE(entry->flags & SYM_DIRTY) << c.text;
        EXPECT_EQ(gSym->always_dirty, 0) << c.text;
        EXPECT_EQ(gsym_status, 0) << c.text;
        EXPECT_EQ(port_runs, 0) << c.text;
    }
}

} // namespace
