// Value builders, the build template and the copies: types, leaf shapes,
// names and values of what they make, and sources left untouched.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "genfun/accessors.h"
#include "genfun/build_template.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

namespace {
// A null node stands for the variable's top node, which is the leaf itself for values with a
// single sweep level, so the record must then hold a variable.
ZVdataElement *block_of(const _KSLzvvar *v, ZVdataNode *node, int point)
{
    return ZVdataNode_get_depdata_offset(node ? node : v->var->top_node, point);
}

// Copies the names in the order of the descriptions, so that a whole list can be compared at once
// and outlives the variable.
std::vector<std::string> dependent_names(const ZVvar *var)
{
    std::vector<std::string> names;
    for (int k = 0; k < var->control->dependents->count; ++k)
        names.push_back(var->control->dependents->descriptions[k]->name);
    return names;
}

TEST(Builders, ScalarsSequencesAndArraysHaveTheirShapes)
{
    start_interpreter();
    MemoryManager m;
    // Read before the first build: the scalar must take exactly this number for its "__tmp_" name
    // and move the counter on by one, so no other builder may run before the second reading.
    int64_t first = genfun_next_name_number();
    _KSLzvvar *seven = clone_kslzvvar_integer(m.manager, 7);
    ASSERT_NE(seven, nullptr);
    EXPECT_EQ(std::string(seven->var->name), "__tmp_" + std::to_string(first));
    EXPECT_EQ(genfun_next_name_number(), first + 1);
    ZVvariableList *ind = seven->var->control->independents;
    // A value without a sweep still has one independent, a placeholder of no type, and its single
    // point hangs on that.
    EXPECT_STREQ(ind->descriptions[0]->name, "__i");
    EXPECT_EQ(ind->descriptions[0]->type, ZV_NONEXISTENT);
    EXPECT_EQ(dependent_names(seven->var), (std::vector<std::string>{"__d"}));
    EXPECT_EQ(get_dependent_type_from_kslzvvar(seven), ZV_INTEGER);
    EXPECT_EQ(block_of(seven, nullptr, 0)->value.integer, 7);
    EXPECT_EQ(block_of(seven, nullptr, 0)->assigned, 1);
    // The last indices are inclusive: two indices ending at 0 and 0 describe a 1 x 1 value.
    EXPECT_EQ(seven->key->leaf_index_count, 2);
    EXPECT_EQ(seven->key->last_index[0], 0);
    EXPECT_EQ(seven->key->last_index[1], 0);
    // An integer sequence as a vector, and as a sweep of a scalar.
    _KSLzvvar *row = clone_kslzvvar(m.manager, _IntSeq{1, 2, 5}, 1);
    // 1, 3, 5 laid out as a vector: one point whose block holds three elements, the column index
    // running 0 to 2.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->key->last_index[1], 2);
    EXPECT_EQ(row->key->element_count, 3);
    EXPECT_EQ(ZVdataNode_point_count(row->var->top_node), 1);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(block_of(row, nullptr, 0)[k].value.integer, 1 + 2 * k);
    // With 0 as the last argument the same three values run along the sweep instead, so the loop
    // below steps through points, where the one above stepped through elements.
    _KSLzvvar *sweep = clone_kslzvvar(m.manager, _IntSeq{1, 2, 5}, 0);
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(ZVdataNode_point_count(sweep->var->top_node), 3);
    EXPECT_EQ(sweep->key->element_count, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(block_of(sweep, nullptr, i)->value.integer, 1 + 2 * i);
    _KSLzvvar *reals = clone_kslzvvar(m.manager, _RealSeq{0, 0.25, 1}, 1);
    ASSERT_NE(reals, nullptr);
    // Multiples of 0.25 are exact in binary, which is why plain equality works here: 0, 0.25, 0.5,
    // 0.75, 1.
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(block_of(reals, nullptr, 0)[k].value.real, 0.25 * k);
    EXPECT_EQ(clone_kslzvvar(m.manager, _IntSeq{1, -1, 5}, 1), nullptr); // inconsistent
    const int values[] = {4, 5, 6, 7};
    _KSLzvvar *array = clone_kslzvvar(m.manager, values, 4);
    EXPECT_EQ(array->key->last_index[1], 3);
    EXPECT_EQ(block_of(array, nullptr, 0)[3].value.integer, 7);
    _KSLzvvar *text = clone_kslzvvar(m.manager, "hello");
    char *out = nullptr;
    EXPECT_EQ(kslzvvar_to_string(text, out), 1);
    EXPECT_STREQ(out, "hello");
    _KSLzvvar *z = clone_kslzvvar(m.manager, complex(1, -1));
    EXPECT_EQ(get_dependent_type_from_kslzvvar(z), ZV_COMPLEX);
    // The cast picks the overload for doubles. With no data to read, the template still takes Real
    // from the pointer's type and its element count from the 3.
    _KSLzvvarBuildTemplate *t = create_build_template(static_cast<const double *>(nullptr), 3);
    EXPECT_EQ(t->dep_type, ZV_REAL);
    EXPECT_EQ(t->key->element_count, 3);
    delete_kslzvvar_build_template(t);
    for (_KSLzvvar *v : {seven, row, sweep, reals, array, text, z})
        delete_kslzvvar(v);
}

TEST(Builders, InterpreterValuesAndOperandForms)
{
    start_interpreter();
    MemoryManager m;
    // The last argument 1 of the clone makes sequences vectors, so points stays 1 and only
    // elements grows. The interpreter's sequences take the step last, unlike _IntSeq, which has it
    // in the middle: (1, 5, 2) is 1, 3, 5.
    struct Case {
        VALUE_HEADER *value;
        ZVdataType type;
        int points, elements;
    } cases[] = {
        {AvalTrue, ZV_INTEGER, 1, 1},
        {aval_create_raw_real(2.5), ZV_REAL, 1, 1},
        {aval_create_raw_complex(1, 2), ZV_COMPLEX, 1, 1},
        {aval_create_string("abc"), ZV_STRING, 1, 1},
        {aval_create_intseq(1, 5, 2), ZV_INTEGER, 1, 3},
        {aval_create_realseq(0, 1, 0.5), ZV_REAL, 1, 3},
    };
    for (const Case &c : cases) {
        _KSLzvvar *v = clone_kslzvvar(m.manager, c.value, 1, 1);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(get_dependent_type_from_kslzvvar(v), c.type);
        EXPECT_EQ(ZVdataNode_point_count(v->var->top_node), c.points);
        EXPECT_EQ(v->key->element_count, c.elements);
        delete_kslzvvar(v);
        aval_free_value(c.value);
    }
    // The table above checks type and shape only; this looks at the content, true being held as
    // the Integer 1.
    _KSLzvvar *truth = clone_kslzvvar(m.manager, AvalTrue, 1, 1);
    EXPECT_EQ(block_of(truth, nullptr, 0)->value.integer, 1);
    delete_kslzvvar(truth);
    // A list has no form as a variable: the builder answers null, and the list stays with the
    // caller, who frees it.
    VALUE_HEADER *list = aval_create_list(0);
    EXPECT_EQ(clone_kslzvvar(m.manager, list, 1, 1), nullptr);
    aval_free_value(list);
    // The operand form of a value widens its key: one index (4, step 1) to (0, 4), step (1, 1).
    ZVvar *var = make_variable(m.manager, "wide", {{"__i", ZV_NONEXISTENT}},
                               {{"a", ZV_REAL}, {"b", ZV_REAL}, {"c", ZV_REAL}, {"d", ZV_REAL}, {"e", ZV_REAL}});
    _KSLzvvar *vector = record_on(var, kKeyDependent, 0, {4});
    _KSLzvvar *wide = clone_kslzvvar(m.manager, vector, 1);
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->var, var); // shares the variable
    EXPECT_EQ(wide->key->leaf_index_count, 2);
    EXPECT_EQ(wide->key->last_index[0], 0);
    EXPECT_EQ(wide->key->last_index[1], 4);
    EXPECT_EQ(wide->key->step[0], 1);
    EXPECT_EQ(wide->key->step[1], 1);
    EXPECT_EQ(vector->key->leaf_index_count, 1); // the source is untouched
    // Both records point at the same variable, so they go first and the variable is deleted once,
    // after them.
    delete_kslzvvar(wide);
    delete_kslzvvar(vector);
    ZVvar_delete(var);
}

// The middle independent of a three-level variable becomes a dependent over
// the outer two whose leaf holds its own values.
TEST(Builders, AnIndependentBecomesADependentAndKeepsItsValues)
{
    start_interpreter();
    MemoryManager m;
    ZVvar *var = make_variable(m.manager, "three", {{"a", ZV_REAL}, {"b", ZV_REAL}, {"c", ZV_REAL}}, {{"y", ZV_REAL}});
    ZVdataNode *top = var->top_node;
    ZVvar_start_change(top);
    // Each value tells its place: b runs 10, 11, 12 under a = 100 and 20, 21, 22 under a = 200, so
    // a leaf copied from the wrong outer point would show.
    for (int i = 0; i < 2; ++i) {
        set_real(*ZVdataNode_get_indepdata_offset(top, i), 100.0 * (i + 1));
        // The fill passes 1 to get nodes of a tree that is still empty; the checks further down
        // pass 0 and test the result for null.
        ZVdataNode *mid = ZVdataNode_get_subnode(top, i, 1);
        ZVvar_start_change(mid);
        for (int j = 0; j < 3; ++j) {
            set_real(*ZVdataNode_get_indepdata_offset(mid, j), 10.0 * (i + 1) + j);
            ZVdataNode *leaf = ZVdataNode_get_subnode(mid, j, 1);
            for (int k = 0; k < 2; ++k)
                write_point(leaf, k, k, [&](ZVdataElement *b) { set_real(b[0], 0); });
        }
        ZVvar_end_change(mid);
    }
    ZVvar_end_change(top);
    // Index 1 is b whether a, b, c are counted from the outside or from the inside.
    _KSLzvvar *b = record_on(var, kKeyIndependent, 1);
    _KSLzvvar *dep = kslzvvar_indep_to_depend(m.manager, b);
    ASSERT_NE(dep, nullptr);
    ZVvariableList *ind = dep->var->control->independents;
    // c lies inside b and has no part in b's values, so its level is dropped and b becomes the
    // innermost sweep.
    ASSERT_EQ(ind->count, 2);
    EXPECT_STREQ(ind->descriptions[0]->name, "a");
    EXPECT_STREQ(ind->descriptions[1]->name, "b");
    ZVdataNode *rtop = dep->var->top_node;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(ZVdataNode_get_indepdata_offset(rtop, i)->value.real, 100.0 * (i + 1));
        ZVdataNode *leaf = ZVdataNode_get_subnode(rtop, i, 0);
        ASSERT_NE(leaf, nullptr);
        ASSERT_EQ(ZVdataNode_point_count(leaf), 3);
        // Dependent and independent of the new leaf hold the same number at each point: for i = 1,
        // j = 2 both are 22.
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(ZVdataNode_get_depdata_offset(leaf, j)->value.real, 10.0 * (i + 1) + j);
            EXPECT_EQ(ZVdataNode_get_indepdata_offset(leaf, j)->value.real, 10.0 * (i + 1) + j);
        }
    }
    // Through the operand form, with indep_to_dep.
    _KSLzvvar *operand = clone_kslzvvar(m.manager, b, 1);
    // Turning an independent needs a variable of its own, whereas the operand form of a dependent
    // shares its source's variable.
    ASSERT_NE(operand, nullptr);
    EXPECT_NE(operand->var, var);
    EXPECT_EQ(operand->key->leaf_index_count, 2);
    // An Implicit independent has no values to turn.
    ZVvar *pt = one_point(m.manager);
    _KSLzvvar *implicit = record_on(pt, kKeyIndependent, 0);
    EXPECT_EQ(kslzvvar_indep_to_depend(m.manager, implicit), nullptr);
    for (_KSLzvvar *v : {b, dep, operand, implicit})
        delete_kslzvvar(v);
    ZVvar_delete(var);
    ZVvar_delete(pt);
}

TEST(BuildTemplates, NamesPositionsAndShapes)
{
    MemoryManager m;
    BuildTemplate t;
    // Deleting from a template without independents is answered with 0 and changes nothing.
    EXPECT_EQ(t.delete_inner_indep(), 0);
    t.add_outer_indep("temp", ZV_REAL);
    t.add_inner_indep("freq", ZV_REAL);
    // Positions count from the innermost sweep outwards, so freq is 0 and temp 1, and a position
    // past the last gives null. The finished variable lists them the other way round, temp first.
    EXPECT_STREQ(t.get_indep_name(0), "freq");
    EXPECT_STREQ(t.get_indep_name(1), "temp");
    EXPECT_EQ(t.get_indep_name(2), nullptr);
    _DataKey *two_by_two = allocate_datakey(kKeyDependent, 2);
    // Last indices of 1 and 1 make 2 x 2, four elements.
    two_by_two->last_index[0] = two_by_two->last_index[1] = 1;
    ASSERT_EQ(t.add_dependent("S", ZV_COMPLEX, two_by_two), 1);
    // The key can be freed at once: the template goes on to name all four elements of S without
    // it.
    free_datakey(two_by_two);
    _KSLzvvar *second = nullptr;
    // The shape reads as number of indices, columns, rows: 2, 3, 2 is two rows of three, hence
    // last indices 1 and 2. A null name becomes "__d".
    ASSERT_EQ(t.add_dependent(nullptr, ZV_COMPLEX, 2, 3, 2, &second), 1);
    ASSERT_NE(second, nullptr);
    // There is no variable until the template is built, but the key already knows its place: S
    // takes dependents 0 to 3, so this one starts at 4.
    EXPECT_EQ(second->var, nullptr);
    EXPECT_EQ(second->key->index, 4);
    EXPECT_EQ(second->key->last_index[0], 1);
    EXPECT_EQ(second->key->last_index[1], 2);
    EXPECT_STREQ(t.get_depend_name(1), "__d");
    EXPECT_EQ(t.get_depend_type(5), ZV_NONEXISTENT);
    // Shapes whose element count no int holds, and empty ones, are refused.
    EXPECT_EQ(t.add_dependent("huge", ZV_REAL, 2, 1 << 20, 1 << 20, nullptr), 0);
    EXPECT_EQ(t.add_dependent("none", ZV_REAL, 1, 0, 0, nullptr), 0);
    EXPECT_EQ(t.add_dependent("odd", ZV_REAL, 3, 1, 1, nullptr), 0);
    // A refused shape leaves no trace, or the positions and the count of names below would shift.
    EXPECT_EQ(t.depend_count(), 2);
    ZVvar *var = t.zvvar(m.manager, 1);
    ASSERT_NE(var, nullptr);
    EXPECT_STREQ(var->control->independents->descriptions[0]->name, "temp");
    std::vector<std::string> names = dependent_names(var);
    // 4 elements of S and 6 of "__d", row by row with indices from 1: "__d(2,3)" stands at 4 + 1 *
    // 3 + 2 = 9.
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"S(1,1)", "S(1,2)", "S(2,1)", "S(2,2)"}));
    EXPECT_EQ(names[4], "__d(1,1)");
    EXPECT_EQ(names[9], "__d(2,3)");
    // Element names are sized for each name, however long.
    std::string long_name(3000, 'q');
    t.set_depend_name(long_name.c_str(), 0);
    // One row with last column 2. A single row is named with one index, the element number plus 1,
    // and without a range check: 2 gives "(3)" and -1 gives "(0)".
    DependKey row(ZV_REAL, long_name.c_str(), 0, 0, 2);
    EXPECT_EQ(std::string(row.var_name(2)), long_name + "(3)");
    EXPECT_EQ(std::string(row.var_name(-1)), long_name + "(0)");
    _DataKey *orrery = row.create_orrery_datakey();
    EXPECT_EQ(orrery->leaf_index_count, 1);
    free_datakey(orrery);
    _KSLzvvar *scalar_row = nullptr;
    BuildTemplate u;
    ASSERT_EQ(u.add_dependent("x", ZV_REAL, 1, 1, 0, &scalar_row), 1);
    // Although asked for with one index, the record's key has two, like the scalars of the
    // builders.
    EXPECT_EQ(scalar_row->key->leaf_index_count, 2);
    EXPECT_EQ(scalar_row->key->last_index[1], 0);
    // A 3 x 3 Complex value: nine dependents named after the key.
    BuildTemplate w;
    w.add_dependent("Y", ZV_COMPLEX, 2, 3, 3, nullptr);
    // The second argument is the position of the dependent: 0 finds Y, and 1 below gives null
    // because there is no other. Here the nine elements all bear the plain name, without indices.
    _KSLzvvar *y = w.kslzvvar(m.manager, 0);
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->key->element_count, 9);
    EXPECT_EQ(y->key->last_index[0], 2);
    EXPECT_EQ(dependent_names(y->var), std::vector<std::string>(9, "Y"));
    EXPECT_STREQ(y->var->control->independents->descriptions[0]->name, "__i");
    EXPECT_EQ(w.kslzvvar(m.manager, 1), nullptr);
    // The invalid value is a well-formed Integer scalar whose only element is marked unassigned,
    // so readers must look at the flag before the value.
    _KSLzvvar *missing = create_invalid_kslzvvar(m.manager);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(block_of(missing, nullptr, 0)->assigned, 0);
    EXPECT_EQ(get_dependent_type_from_kslzvvar(missing), ZV_INTEGER);
    for (_KSLzvvar *v : {second, scalar_row, y, missing})
        delete_kslzvvar(v);
    ZVvar_delete(var);
}

TEST(BuildTemplates, PlainTemplatesDropIndependents)
{
    MemoryManager m;
    ZVvar *var = make_variable(m.manager, "tri", {{"a", ZV_REAL}, {"b", ZV_REAL}, {"c", ZV_REAL}}, {{"y", ZV_REAL}});
    _KSLzvvar *v = record_on(var, kKeyDependent, 0);
    _KSLzvvarBuildTemplate *t = create_build_template(v);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->indep_count, 3);
    // The innermost sweep c goes; the list, linked from the outermost inwards, keeps a and b.
    EXPECT_EQ(remove_indep_from_build_template(t, 1), 1);
    EXPECT_STREQ(t->indeps->name, "a");
    EXPECT_STREQ(t->indeps->next->name, "b");
    EXPECT_EQ(t->indeps->next->next, nullptr);
    // 0 names nothing to remove and 3 is more than the two that are left; both are refused.
    EXPECT_EQ(remove_indep_from_build_template(t, 0), 0);
    EXPECT_EQ(remove_indep_from_build_template(t, 3), 0);
    delete_kslzvvar_build_template(t);
    delete_kslzvvar(v);
    ZVvar_delete(var);
}
} // namespace
