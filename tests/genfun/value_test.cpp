// The value record: keys, queries, single-point conversions, the hand-back of
// results and the dB epsilon of genfunlib_init.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "fixtures.h"
#include "ksl/library.h"

namespace {
_DataKey *two_index(int r, int c)
{
    _DataKey *k = allocate_datakey(kKeyDependent, 2);
    k->last_index[0] = r;
    k->last_index[1] = c;
    k->element_count = (r + 1) * (c + 1);
    return k;
}

TEST(DataKeys, ScalarTestAndElementWiseShapes)
{
    struct Case {
        std::vector<int> last;
        int scalar;
    } cases[] = {{{}, 1}, {{0}, 1}, {{3}, 0}, {{0, 0}, 1}, {{0, 4}, 0}, {{2, 0}, 0}};
    for (const Case &c : cases) {
        _DataKey *k = allocate_datakey(kKeyDependent, (int)c.last.size());
        for (size_t i = 0; i < c.last.size(); ++i)
            k->last_index[i] = c.last[i];
        EXPECT_EQ(datakey_is_scalar(k), c.scalar);
        free_datakey(k);
    }
    _DataKey *s = two_index(0, 0), *m = two_index(2, 3), *t = two_index(3, 2);
    _DataKey *r = same_or_scalar(s, m);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->last_index[0], 2);
    EXPECT_EQ(r->last_index[1], 3);
    EXPECT_EQ(r->element_count, 12);
    EXPECT_EQ(r->step[0], 1);
    free_datakey(r);
    r = same_or_scalar(m, m);
    EXPECT_EQ(r->element_count, 12);
    free_datakey(r);
    EXPECT_EQ(same_or_scalar(m, t), nullptr);
    _DataKey *copy = copy_datakey(m);
    m->last_index[0] = 9; // the copy is independent
    EXPECT_EQ(copy->last_index[0], 2);
    for (_DataKey *k : {s, m, t, copy})
        free_datakey(k);
    EXPECT_EQ(allocate_datakey(kKeyDependent, -1), nullptr);
    free_datakey(nullptr);
}

TEST(DataKeys, UncloneNarrowsToTheInterpreterForm)
{
    MemoryManager m;
    ZVvar *var = one_point(m.manager);
    struct Case {
        std::vector<int> last;
        int result, leaves, last0, count;
    } cases[] = {{{0, 4}, 1, 1, 4, 5}, {{0, 0}, 1, 0, 0, 1}, {{2, 3}, 0, 2, 2, 12}, {{0}, 1, 0, 0, 1},
                 {{5}, 1, 1, 5, 6}, {{}, 0, 0, 0, 1}};
    for (const Case &c : cases) {
        _KSLzvvar *v = record_on(var, kKeyDependent, 0, c.last);
        EXPECT_EQ(unclone_kslzvvar(v), c.result);
        EXPECT_EQ(v->key->leaf_index_count, c.leaves);
        if (c.leaves > 0) {
            EXPECT_EQ(v->key->last_index[0], c.last0);
        }
        EXPECT_EQ(v->key->element_count, c.count);
        delete_kslzvvar(v);
    }
    ZVvar_delete(var);
}

TEST(ValueRecords, QueriesAndSinglePointConversions)
{
    MemoryManager m;
    ZVvar *pt = one_point(m.manager), *sweep = one_level_sweep(m.manager), *two = two_level_sweep(m.manager);
    _KSLzvvar *n = record_on(pt, kKeyDependent, 0), *x = record_on(pt, kKeyDependent, 1),
              *z = record_on(pt, kKeyDependent, 2), *s = record_on(pt, kKeyDependent, 3);
    int i = 0;
    double d = 0;
    complex c;
    char *text = nullptr;
    EXPECT_EQ(kslzvvar_to_int(n, i), 1);
    EXPECT_EQ(i, 7);
    EXPECT_EQ(kslzvvar_to_int(x, i), 1);
    EXPECT_EQ(i, -2); // truncated toward zero
    EXPECT_EQ(kslzvvar_to_real(x, d), 1);
    EXPECT_EQ(d, -2.7);
    EXPECT_EQ(kslzvvar_to_complex(x, c), 1);
    EXPECT_EQ(c.re, -2.7);
    EXPECT_EQ(c.im, 0.0);
    EXPECT_EQ(kslzvvar_to_complex(z, c), 1);
    EXPECT_EQ(c.im, 4.0);
    EXPECT_EQ(kslzvvar_to_string(s, text), 1);
    EXPECT_STREQ(text, "text");
    i = 99;
    EXPECT_EQ(kslzvvar_to_int(s, i), 0);
    EXPECT_EQ(kslzvvar_to_int(z, i), 0);
    EXPECT_EQ(i, 99); // untouched on failure
    EXPECT_EQ(kslzvvar_to_real(s, d), 0);
    // Multi-point values are no single point.
    _KSLzvvar *gain = record_on(sweep, kKeyDependent, 0), *freq = record_on(sweep, kKeyIndependent, 0);
    EXPECT_EQ(kslzvvar_is_single_point(gain), 0);
    EXPECT_EQ(kslzvvar_to_real(gain, d), 0);
    EXPECT_EQ(kslzvvar_dim(gain), 1);
    EXPECT_EQ(get_type_from_kslzvvar(freq), ZV_REAL);
    EXPECT_EQ(kslzvvar_is_indep(freq), 1);
    EXPECT_EQ(kslzvvar_is_depend(gain), 1);
    EXPECT_STREQ(get_dependent_name_from_kslzvvar(gain), "gain");
    _KSLzvvar *outer = record_on(two, kKeyIndependent, 0), *inner = record_on(two, kKeyIndependent, 1),
              *vv = record_on(two, kKeyDependent, 0);
    EXPECT_EQ(kslzvvar_dim(outer), 1);
    EXPECT_EQ(kslzvvar_dim(inner), 2);
    EXPECT_EQ(kslzvvar_dim(vv), 2);
    // A key whose slots lie past the dependent block converts nothing.
    _KSLzvvar *beyond = record_on(pt, kKeyDependent, 9);
    EXPECT_EQ(kslzvvar_to_int(beyond, i), 0);
    // A whole variable (no key) has no type and is no scalar.
    _KSLzvvar whole{sweep, nullptr, nullptr, nullptr};
    EXPECT_EQ(get_type_from_kslzvvar(&whole), ZV_NONEXISTENT);
    EXPECT_EQ(kslzvvar_is_scalar(&whole), 0);
    // A shallow copy of a record without a variable fails cleanly.
    _KSLzvvar empty{};
    EXPECT_EQ(kslzvvar_shallow_copy(&empty), nullptr);
    EXPECT_EQ(kslzvvar_shallow_copy(nullptr), nullptr);
    for (_KSLzvvar *v : {n, x, z, s, gain, freq, outer, inner, vv, beyond})
        delete_kslzvvar(v);
    for (ZVvar *v : {pt, sweep, two})
        ZVvar_delete(v);
}

TEST(ValueRecords, ResultsGoBackAsPlainOrDatasetValues)
{
    start_interpreter();
    MemoryManager m;
    ZVvar *pt = one_point(m.manager);
    ZVvar *swept = make_variable(m.manager, "swept1", {{"f", ZV_REAL}}, {{"y", ZV_REAL}});
    write_point(swept->top_node, 0, 5.0, [](ZVdataElement *b) { set_real(b[0], 2.5); });
    // A one-point unswept Real result becomes a plain real and the record goes.
    VALUE_HEADER *plain = return_kslzvvar_to_ksl(record_on(pt, kKeyDependent, 1), 0, 1);
    double d = 0;
    ASSERT_TRUE(aval_real_value(plain, &d));
    EXPECT_EQ(d, -2.7);
    aval_free_value(plain);
    // Swept over a Real independent, it stays a dataset value, whose scalar form is the plain real.
    VALUE_HEADER *kept = return_kslzvvar_to_ksl(record_on(swept, kKeyDependent, 0, {0, 0}), 1, 1);
    ASSERT_EQ(aval_type(kept), Avalzvvar);
    _KSLzvvar *record = genfun_record_of(kept);
    EXPECT_EQ(record->key->leaf_index_count, 0); // narrowed by unclone
    VALUE_HEADER *scalar = kslzvvar_to_scalar_valuet(record);
    ASSERT_TRUE(aval_real_value(scalar, &d));
    EXPECT_EQ(d, 2.5);
    aval_free_value(scalar);
    aval_free_value(kept);
    // A Boolean point stays a dataset value.
    ZVvar *flag = make_variable(m.manager, "flag1", {{"__i", ZV_NONEXISTENT}}, {{"b", ZV_BOOLEAN}});
    write_point(flag->top_node, 0, 0, [](ZVdataElement *b) { b[0].value.boolean = 1, b[0].assigned = 1; });
    VALUE_HEADER *boolean = return_kslzvvar_to_ksl(record_on(flag, kKeyDependent, 0), 0, 1);
    EXPECT_EQ(aval_type(boolean), Avalzvvar);
    aval_free_value(boolean);
    EXPECT_EQ(return_kslzvvar_to_ksl(nullptr, 1, 1), nullptr);
    // build_return_valuet: one Integer dependent of one point is a plain integer.
    ZVvar *single = make_variable(m.manager, "single1", {{"__i", ZV_NONEXISTENT}}, {{"k", ZV_INTEGER}});
    write_point(single->top_node, 0, 0, [](ZVdataElement *b) { b[0].value.integer = 11, b[0].assigned = 1; });
    _KSLzvvar *k = record_on(single, kKeyDependent, 0);
    VALUE_HEADER *eleven = build_return_valuet_from_kslzvvar(k);
    int32_t n = 0;
    ASSERT_TRUE(aval_integer_value(eleven, &n));
    EXPECT_EQ(n, 11);
    EXPECT_EQ(k->var, nullptr); // its reference went with the conversion
    delete_kslzvvar(k);
    for (ZVvar *v : {pt, swept, flag, single})
        ZVvar_delete(v);
}

// A value may outlive both the variable's owner and the manager's: the last
// release frees everything once (ASan checks the order).
TEST(ValueRecords, ValuesOutliveTheirManagerAndVariable)
{
    start_interpreter();
    MemoryManager m;
    ZVvar *sweep = one_level_sweep(m.manager, "outlive1");
    VALUE_HEADER *value = return_kslzvvar_to_ksl(record_on(sweep, kKeyDependent, 0), 0, 0);
    // An independent's copy shares the variable.
    VALUE_HEADER *freq = return_kslzvvar_to_ksl(record_on(sweep, kKeyIndependent, 0), 0, 0);
    VALUE_HEADER *freq_copy = aval_clone_value(freq);
    ASSERT_NE(freq_copy, nullptr);
    EXPECT_EQ(genfun_record_of(freq_copy)->var, sweep);
    EXPECT_EQ(genfun_record_of(freq_copy)->key->kind, kKeyIndependent);
    aval_free_value(freq);
    aval_free_value(freq_copy);
    ZVvar_delete(sweep);
    m.release();
    _KSLzvvar *record = genfun_record_of(value);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->var->name, "outlive1");
    VALUE_HEADER *copy = aval_clone_value(value); // a deep copy in the expressions' manager
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(genfun_record_of(copy)->var, record->var);
    aval_free_value(value);
    long points = 0;
    EXPECT_EQ(aval_query_method(copy, 7, &points), 1);
    EXPECT_EQ(points, 3);
    aval_free_value(copy);
}

TEST(Vocabulary, TheDbEpsilonFollowsTheLocation)
{
    genfunlib_init(2);
    uint64_t bits;
    std::memcpy(&bits, &KSL_epsilon_for_db_function, sizeof bits);
    EXPECT_EQ(bits, 0x0010000000000011ull);
    EXPECT_EQ(GENFUN_ExpressionLocation, 2);
    genfunlib_init(1);
    EXPECT_EQ(KSL_epsilon_for_db_function, 0.0);
    EXPECT_EQ(std::signbit(KSL_epsilon_for_db_function), false);
    genfunlib_init(2);
}
} // namespace
