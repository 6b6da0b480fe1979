// The concatenation and assignment entries called directly, for the forms a
// script cannot reach (the stacked order of braces, orders above 0 of
// brackets) and for cells and independent values the scripts cannot show
// (unassigned cells, differing outer independent values, read-only data).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../ksl/captured_output.h"
#include "fixtures.h"
#include "genfun/indexing.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

namespace {
// A dataset value of the record (which it takes over).
VALUE_HEADER *wrap(_KSLzvvar *record)
{
    VALUE_HEADER *value = genfun_wrap_record(record);
    gmem_kv_free(record);
    return value;
}

// The cells of point `point` of a value's top node (its key's elements).
std::vector<ZVdataElement> cells(VALUE_HEADER *value, int point = 0)
{
    _KSLzvvar *v = genfun_record_of(value);
    ZVdataElement *block = v ? ZVdataNode_get_depdata_offset(v->var->top_node, point) : nullptr;
    if (!block)
        return {};
    return std::vector<ZVdataElement>(block + v->key->index, block + v->key->index + v->key->element_count);
}

// Items in expression order handed over last first, as the interpreter does.
VALUE_HEADER *concat(std::vector<VALUE_HEADER *> items, int order, int leaf_form, std::string *report = nullptr)
{
    std::vector<VALUE_HEADER *> reversed(items.rbegin(), items.rend());
    VALUE_HEADER *result = nullptr;
    std::string text = captured_output(
        [&] { result = kslzvvar_concat(aexpr_dm(), (int)reversed.size(), reversed.data(), order, leaf_form); });
    if (report)
        *report = text;
    for (VALUE_HEADER *item : items)
        aval_free_value(item);
    return result;
}

VALUE_HEADER *integer(int n) { return aval_create_raw_integer(n); }

// Braces with order 1 stack rows: (1, 2) over (3, 4) is the 2 x 2 Integer
// matrix [[1, 2], [3, 4]] in row order; rows of different lengths do not
// stack, and the failure is reported.
TEST(Concatenation, StackedBraces)
{
    start_interpreter();
    VALUE_HEADER *top = concat({integer(1), integer(2)}, 0, 1), *bottom = concat({integer(3), integer(4)}, 0, 1);
    ASSERT_NE(top, nullptr);
    ASSERT_NE(bottom, nullptr);
    VALUE_HEADER *matrix = concat({top, bottom}, 1, 1);
    ASSERT_NE(matrix, nullptr);
    _KSLzvvar *m = genfun_record_of(matrix);
    ASSERT_EQ(m->key->leaf_index_count, 2);
    EXPECT_EQ(m->key->last_index[0], 1);
    EXPECT_EQ(m->key->last_index[1], 1);
    EXPECT_EQ(get_dependent_type_from_kslzvvar(m), ZV_INTEGER);
    std::vector<int> values;
    for (const ZVdataElement &e : cells(matrix))
        values.push_back(e.assigned ? e.value.integer : -1);
    EXPECT_EQ(values, (std::vector<int>{1, 2, 3, 4}));
    aval_free_value(matrix);

    std::string report;
    VALUE_HEADER *pair = concat({integer(1), integer(2)}, 0, 1), *triple = concat({integer(1), integer(2), integer(3)}, 0, 1);
    EXPECT_EQ(concat({pair, triple}, 1, 1, &report), nullptr);
    EXPECT_NE(report.find("Operation \"{} concatenation operator\", Cannot concatenate matrices of different sizes."),
              std::string::npos)
        << report;
}

// Brackets take no order above 0; an unassigned cell stays unassigned and an
// Integer item in a Real result becomes a present Real cell.
TEST(Concatenation, BracketCells)
{
    start_interpreter();
    std::string report;
    EXPECT_EQ(concat({integer(1), integer(2)}, 1, 0, &report), nullptr);
    EXPECT_NE(report.find("Operation \"[] concatenation operator\", Cannot perform higher order concatenation"),
              std::string::npos)
        << report;

    MemoryManager mm;
    ZVvar *u = make_variable(mm.manager, "u", {{"freq", ZV_REAL}}, {{"r", ZV_REAL}});
    write_point(u->top_node, 0, 1.0, [](ZVdataElement *b) { b[0].assigned = 0; });
    VALUE_HEADER *joined = concat({wrap(record_on(u, kKeyDependent, 0)), integer(5)}, 0, 0);
    ASSERT_NE(joined, nullptr);
    _KSLzvvar *j = genfun_record_of(joined);
    EXPECT_EQ(get_dependent_type_from_kslzvvar(j), ZV_REAL);
    ASSERT_EQ(ZVdataNode_point_count(j->var->top_node), 2);
    EXPECT_FALSE(cells(joined, 0)[0].assigned);
    ZVdataElement five = cells(joined, 1)[0];
    EXPECT_TRUE(five.assigned);
    EXPECT_EQ(five.value.real, 5.0);
    aval_free_value(joined);
    ZVvar_delete(u);
}

// Two values over temp (outer, 2 points) and freq: where the second's temp
// differs (75 against 80 at point 1) the joined temp value is unassigned,
// where it agrees (25) it stays; each temp holds 3 + 3 points.
TEST(Concatenation, BracketOuterIndependents)
{
    start_interpreter();
    MemoryManager mm;
    ZVvar *a = two_level_sweep(mm.manager, "a"), *b = two_level_sweep(mm.manager, "b");
    ASSERT_EQ(ZVvar_start_change(b->top_node), 1);
    ZVdataNode_get_indepdata_offset(b->top_node, 1)->value.real = 80.0;
    ZVvar_end_change(b->top_node);
    VALUE_HEADER *joined =
        concat({wrap(record_on(a, kKeyDependent, 0)), wrap(record_on(b, kKeyDependent, 0))}, 0, 0);
    ASSERT_NE(joined, nullptr);
    ZVdataNode *top = genfun_record_of(joined)->var->top_node;
    ASSERT_EQ(top->level, 1);
    ASSERT_EQ(ZVdataNode_point_count(top), 2);
    ZVdataElement *t0 = ZVdataNode_get_indepdata_offset(top, 0), *t1 = ZVdataNode_get_indepdata_offset(top, 1);
    EXPECT_TRUE(t0->assigned);
    EXPECT_EQ(t0->value.real, 25.0);
    EXPECT_FALSE(t1->assigned);
    for (int t = 0; t < 2; ++t)
        EXPECT_EQ(ZVdataNode_point_count(ZVdataNode_get_subnode(top, t, 0)), 6);
    aval_free_value(joined);
    ZVvar_delete(a);
    ZVvar_delete(b);
}

// A failed assignment reports and hands back nothing; the target's variable
// keeps every value (the range 0, 2, 4 over three points fails at 4 after
// two positions were walked).
TEST(Assignment, FailureLeavesTheVariable)
{
    start_interpreter();
    MemoryManager mm;
    ZVvar *s = one_level_sweep(mm.manager);
    _KSLzvvar *target = record_on(s, kKeyDependent, 0);
    VALUE_HEADER *range = aval_create_intseq(0, 4, 2), *nine = integer(9);
    VALUE_HEADER *result = reinterpret_cast<VALUE_HEADER *>(1);
    std::string report = captured_output(
        [&] { result = kslzvvar_data_assignment(aexpr_dm(), target, 1, &range, 0, nullptr, nine); });
    EXPECT_EQ(result, nullptr);
    EXPECT_NE(report.find("must use an index in the range 0 <= index < 3"), std::string::npos) << report;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(ZVdataNode_get_depdata_offset(s->top_node, i)[0].value.real, 10.0 * (i + 1)) << i;
    EXPECT_EQ(ZVdataNode_point_count(s->top_node), 3);
    aval_free_value(range);
    delete_kslzvvar(target);
    ZVvar_delete(s);
}
} // namespace

namespace {
// sweep2's inner independent freq (list position 1) read at point 1 keeps
// the outer temp sweep: 2 at temp 25 and at temp 75. A real sequence
// 0.4::1.0::2.4 selects the rounded points 0, 1, 2 of freq (1, 2, 3).
TEST(Indexing, InnerIndependentAndRealRange)
{
    start_interpreter();
    MemoryManager mm;
    ZVvar *s2 = two_level_sweep(mm.manager);
    _KSLzvvar *inner = record_on(s2, kKeyIndependent, 1);
    VALUE_HEADER *one = integer(1);
    VALUE_HEADER *picked = kslzvvar_data_access(aexpr_dm(), inner, 1, &one, 0, nullptr);
    ASSERT_NE(picked, nullptr);
    _KSLzvvar *p = genfun_record_of(picked);
    ASSERT_NE(p, nullptr);
    ZVdataNode *top = p->var->top_node;
    ASSERT_EQ(top->level, 0);
    ASSERT_EQ(ZVdataNode_point_count(top), 2);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, t)->value.real, 25.0 + 50.0 * t);
        EXPECT_EQ(cells(picked, t)[0].value.real, 2.0);
    }
    aval_free_value(picked);
    delete_kslzvvar(inner);

    ZVvar *s1 = one_level_sweep(mm.manager);
    _KSLzvvar *gain = record_on(s1, kKeyDependent, 0);
    VALUE_HEADER *range = aval_create_realseq(0.4, 2.4, 1.0);
    VALUE_HEADER *all = kslzvvar_data_access(aexpr_dm(), gain, 1, &range, 0, nullptr);
    ASSERT_NE(all, nullptr);
    ZVdataNode *leaf = genfun_record_of(all)->var->top_node;
    ASSERT_EQ(ZVdataNode_point_count(leaf), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ZVdataNode_get_indepdata_offset(leaf, i)->value.real, i + 1.0);
        EXPECT_EQ(cells(all, i)[0].value.real, 10.0 * (i + 1));
    }
    aval_free_value(all);
    aval_free_value(range);
    aval_free_value(one);
    delete_kslzvvar(gain);
    ZVvar_delete(s1);
    ZVvar_delete(s2);
}
} // namespace
