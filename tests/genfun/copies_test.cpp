// Copies of values and elements, the independent values of results and the
// shape checks of sweep trees.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "qcl/qcl.h"

namespace {
// temp = 1, 2 outside, freq = 1, 2 inside; eight Complex dependents, slot k of
// the point (t, f) holding (k, 10 t + f).
ZVvar *eight_slots(ZVdataManager *manager)
{
    // The member list below keeps only c_str() pointers, so the strings must stay alive until
    // make_variable returns. All names are pushed before any pointer is taken, because a growing
    // vector moves its strings and could leave earlier pointers dangling.
    std::vector<std::string> names;
    for (int k = 0; k < 8; ++k)
        names.push_back("e" + std::to_string(k));
    std::vector<Member> deps;
    for (const std::string &n : names)
        deps.push_back({n.c_str(), ZV_COMPLEX});
    ZVvar *v = make_variable(manager, "eight", {{"temp", ZV_REAL}, {"freq", ZV_REAL}}, deps);
    ZVdataNode *top = v->top_node;
    for (int t = 0; t < 2; ++t) {
        // The outer value and the inner node are set up between start and end of a change on the
        // top node. The leaf's points are written after that change is closed.
        ZVvar_start_change(top);
        set_real(*ZVdataNode_get_indepdata_offset(top, t), t + 1.0);
        // The last argument is 1 while the sweep is being built; the tests that only read an
        // existing leaf pass 0.
        ZVdataNode *leaf = ZVdataNode_get_subnode(top, t, 1);
        ZVvar_end_change(top);
        for (int f = 0; f < 2; ++f)
            write_point(leaf, f, f + 1.0, [&](ZVdataElement *b) {
                // For t = 1, f = 0 the imaginary part is 10 * 2 + 0 + 1 = 21 in all eight slots,
                // while the real part is the slot number. A wrong slot thus shows in the real part
                // and a wrong point in the imaginary part.
                for (int k = 0; k < 8; ++k)
                    set_complex(b[k], k, 10.0 * (t + 1) + f + 1);
            });
    }
    return v;
}

TEST(Copies, DeepCopyMovesTheValuesSlotsToTheFront)
{
    start_interpreter();
    MemoryManager m;
    ZVvar *var = eight_slots(m.manager);
    // The record starts at slot 4 and spans four slots, e4 to e7, leaving e0 to e3 outside it.
    _KSLzvvar *v = record_on(var, kKeyDependent, 4, {1, 1});
    _KSLzvvar *copy = kslzvvar_copy(m.manager, v);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->var, var);
    // The copy gets a variable of its own with just the four selected dependents, so its key has
    // to restart at 0 instead of keeping 4.
    EXPECT_EQ(copy->key->index, 0);
    EXPECT_EQ(copy->var->control->dependents->count, 4);
    ZVdataNode *top = copy->var->top_node;
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, t)->value.real, t + 1.0);
        ZVdataNode *leaf = ZVdataNode_get_subnode(top, t, 0);
        for (int f = 0; f < 2; ++f) {
            EXPECT_EQ(ZVdataNode_get_indepdata_offset(leaf, f)->value.real, f + 1.0);
            ZVdataElement *b = ZVdataNode_get_depdata_offset(leaf, f);
            // Slot k of the copy comes from slot 4 + k of the source: at t = 1, f = 1, k = 2 the
            // expected value is (6, 22).
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(b[k].value.complex_value[0], 4.0 + k);
                EXPECT_EQ(b[k].value.complex_value[1], 10.0 * (t + 1) + f + 1);
            }
        }
    }
    // A template has the sweep and its values but no dependent data.
    _KSLzvvar *shape = kslzvvar_template(m.manager, v, ZV_REAL);
    // The requested type replaces the Complex type of the source. The leaf is then fetched with 0,
    // so the template must already contain its inner nodes.
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(get_dependent_type_from_kslzvvar(shape), ZV_REAL);
    ZVdataNode *leaf = ZVdataNode_get_subnode(shape->var->top_node, 1, 0);
    ASSERT_NE(leaf, nullptr);
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(leaf, 1)->value.real, 2.0);
    // Element copy from one value into another, key index to key index.
    _KSLzvvar *target = record_on(var, kKeyDependent, 0, {1, 1});
    // Both records lie on the same variable, so this overwrites e0 to e3 with e4 to e7 in place.
    EXPECT_EQ(kslzvvar_to_kslzvvar_copy(target, v), 1);
    ZVdataNode *source_leaf = ZVdataNode_get_subnode(var->top_node, 1, 0);
    // Slot 2 held 2 before the copy and now holds the 6 of slot 6.
    EXPECT_EQ(ZVdataNode_get_depdata_offset(source_leaf, 1)[2].value.complex_value[0], 6.0);
    EXPECT_EQ(ZVdataNode_get_depdata_offset(source_leaf, 1)[6].value.complex_value[0], 6.0); // source kept
    // Two of these records share var, which is deleted by itself afterwards, so deleting a record
    // made by record_on must leave its variable alone.
    for (_KSLzvvar *r : {v, copy, shape, target})
        delete_kslzvvar(r);
    ZVvar_delete(var);
}

TEST(Copies, StringsKeepTheirTextsAndFlags)
{
    MemoryManager m;
    ZVvar *var = make_variable(m.manager, "texts", {{"k", ZV_REAL}}, {{"s", ZV_STRING}});
    for (int i = 0; i < 2; ++i)
        write_point(var->top_node, i, i, [&](ZVdataElement *b) {
            ZVstring_set(&b[0].value.string, i ? "second" : "first");
            // The second point has a text but is marked unassigned, so a copy that derived the
            // flag from the text would be caught.
            b[0].assigned = i == 0;
        });
    _KSLzvvar *v = record_on(var, kKeyDependent, 0);
    _KSLzvvar *copy = kslzvvar_copy(m.manager, v);
    ASSERT_NE(copy, nullptr);
    ZVdataElement *a = ZVdataNode_get_depdata_offset(copy->var->top_node, 0);
    ZVdataElement *b = ZVdataNode_get_depdata_offset(copy->var->top_node, 1);
    EXPECT_STREQ(ZVstring_load(&a->value.string), "first");
    EXPECT_EQ(a->assigned, 1);
    EXPECT_STREQ(ZVstring_load(&b->value.string), "second");
    EXPECT_EQ(b->assigned, 0);
    // Two String elements swap their texts and flags; the source is left alone.
    ZVvar_start_change(copy->var->top_node);
    // The elements are fetched again once the change is open, instead of reusing the pointers
    // taken before it.
    a = ZVdataNode_get_depdata_offset(copy->var->top_node, 0);
    b = ZVdataNode_get_depdata_offset(copy->var->top_node, 1);
    EXPECT_EQ(zvvar_element_swap(m.manager, ZV_STRING, a, b), 1);
    ZVvar_end_change(copy->var->top_node);
    EXPECT_STREQ(ZVstring_load(&a->value.string), "second");
    EXPECT_EQ(a->assigned, 0);
    EXPECT_STREQ(ZVstring_load(&b->value.string), "first");
    EXPECT_EQ(b->assigned, 1);
    // The swap worked on the copy's elements, so the source still reading "first" shows that the
    // two variables do not share their texts.
    EXPECT_STREQ(ZVstring_load(&ZVdataNode_get_depdata_offset(var->top_node, 0)->value.string), "first");
    // These elements belong to no variable and start zeroed, so only their integer values differ
    // and only those are compared.
    ZVdataElement x{}, y{};
    x.value.integer = 1;
    y.value.integer = 2;
    EXPECT_EQ(zvvar_element_swap(m.manager, ZV_INTEGER, &x, &y), 1);
    EXPECT_EQ(x.value.integer, 2);
    EXPECT_EQ(y.value.integer, 1);
    delete_kslzvvar(v);
    delete_kslzvvar(copy);
    ZVvar_delete(var);
}

// Three one-level variables with the values given as their independents.
ZVvar *indep_variable(ZVdataManager *manager, const char *name, ZVdataType type, std::vector<double> values)
{
    ZVvar *v = make_variable(manager, name, {{"x", type}}, {{"y", ZV_REAL}});
    ZVvar_start_change(v->top_node);
    for (size_t i = 0; i < values.size(); ++i) {
        ZVdataElement *e = ZVdataNode_get_indepdata_offset(v->top_node, (int)i);
        if (type == ZV_INTEGER)
            e->value.integer = (int)values[i];
        else
            e->value.real = values[i];
        // Values are stored directly into the elements here, so the flags are set by hand. The
        // tests using this helper look only at x, so y is marked assigned without being given a
        // number.
        e->assigned = 1;
        ZVdataNode_get_depdata_offset(v->top_node, (int)i)->assigned = 1;
    }
    ZVvar_end_change(v->top_node);
    return v;
}

TEST(Copies, CheckedIndependentsMarkDifferencesUnassigned)
{
    MemoryManager m;
    ZVvar *a = indep_variable(m.manager, "ia", ZV_REAL, {1, 2, 3});
    ZVvar *b = indep_variable(m.manager, "ib", ZV_REAL, {1, 2.5, 3});
    // The result starts with three zero points, so the 1 and 3 found later must have been written
    // by the check.
    ZVvar *r = indep_variable(m.manager, "ir", ZV_REAL, {0, 0, 0});
    check_indep(1, m.manager, r->top_node, a->top_node, b->top_node);
    ZVdataNode *top = r->top_node;
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 0)->value.real, 1.0);
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 0)->assigned, 1);
    // Here 2 meets 2.5. Only the flag is tested, since the value of a mismatched point is not
    // something to rely on.
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 1)->assigned, 0);
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(top, 2)->value.real, 3.0);
    // Integer (1, 2) against Real (1.0, 2.0) gives Real values 1.0, 2.0.
    ZVvar *ints = indep_variable(m.manager, "ic", ZV_INTEGER, {1, 2});
    ZVvar *reals = indep_variable(m.manager, "id", ZV_REAL, {1, 2});
    ZVvar *out = indep_variable(m.manager, "ie", ZV_REAL, {0, 0});
    check_indep(1, m.manager, out->top_node, ints->top_node, reals->top_node);
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(out->top_node, 0)->value.real, 1.0);
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(out->top_node, 1)->value.real, 2.0);
    // Unchecked: a's values.
    check_indep(0, m.manager, out->top_node, b->top_node, nullptr);
    // The previous call left 2.0 at this point, so 2.5 can only have come from b. The second input
    // may be null when nothing is compared.
    EXPECT_EQ(ZVdataNode_get_indepdata_offset(out->top_node, 1)->value.real, 2.5);
    for (ZVvar *v : {a, b, r, ints, reals, out})
        ZVvar_delete(v);
}

TEST(Copies, ShapeChecksAndVectors)
{
    start_interpreter();
    MemoryManager m;
    // Three outer points with 5, 5 and 4 inner points.
    ZVvar *var = make_variable(m.manager, "ragged", {{"o", ZV_REAL}, {"i", ZV_REAL}}, {{"y", ZV_REAL}});
    const int counts[] = {5, 5, 4};
    for (int t = 0; t < 3; ++t) {
        ZVvar_start_change(var->top_node);
        set_real(*ZVdataNode_get_indepdata_offset(var->top_node, t), t);
        ZVdataNode *leaf = ZVdataNode_get_subnode(var->top_node, t, 1);
        ZVvar_end_change(var->top_node);
        for (int i = 0; i < counts[t]; ++i)
            write_point(leaf, i, i, [&](ZVdataElement *b) { set_real(b[0], i); });
    }
    EXPECT_EQ(zvvar_shape_check_all_dims(var), 0);
    // Dimension 0 is the innermost one. The outer level is a single node and passes, while the
    // leaves of 5, 5 and 4 points fail at dimension 0 and so make the check over all dimensions
    // fail.
    EXPECT_EQ(zvvar_shape_check_at_dim(var, 1), 1);
    EXPECT_EQ(zvvar_shape_check_at_dim(var, 0), 0);
    int *lengths = setup_referance_length_vector(var);
    // Lengths run from the innermost level outwards. With 5, 5 and 4 points the first leaf is also
    // the longest, so this does not tell which of the two is used. The caller frees the array.
    EXPECT_EQ(lengths[0], 5);
    EXPECT_EQ(lengths[1], 3);
    gmem_kv_free(lengths);
    ZVvar *regular = two_level_sweep(m.manager);
    EXPECT_EQ(zvvar_shape_check_all_dims(regular), 1);
    _KSLzvvar *rv = record_on(regular, kKeyDependent, 0, {0, 0});
    // The sizes come back as a record with its own variable, holding one Integer dependent per
    // sweep level at its first point.
    _KSLzvvar *sizes = calculate_size_vector(m.manager, rv);
    ASSERT_NE(sizes, nullptr);
    ZVdataElement *b = ZVdataNode_get_depdata_offset(sizes->var->top_node, 0);
    EXPECT_EQ(b[0].value.integer, 3); // innermost first
    EXPECT_EQ(b[1].value.integer, 2);
    // Top nodes only: equal at the top, different in one leaf, still equal.
    EXPECT_EQ(node_compare_dimension(var->top_node, var->top_node), 1);
    // Both are two-level sweeps, but with 3 and 2 outer points.
    EXPECT_EQ(ZVvar_compare_dimensionality(var, regular), 0);
    // A swept Real scalar of 3 points as a vector; a Complex value gives 0.
    ZVvar *sweep = one_level_sweep(m.manager);
    _KSLzvvar *gain = record_on(sweep, kKeyDependent, 0, {0, 0});
    double *values = nullptr;
    int count = 0;
    // The call allocates the array and sets both arguments by reference. A failure must stop the
    // test here, because values[2] is read next.
    ASSERT_EQ(kslzvvar_to_vector(gain, values, count), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(values[2], 30.0);
    gmem_kv_free(values);
    ZVvar *sp = s_parameters(m.manager);
    _KSLzvvar *s = record_on(sp, kKeyDependent, 0, {1, 1});
    // The array was freed above, so after this refused call neither values nor count is used
    // again.
    EXPECT_EQ(kslzvvar_to_vector(s, values, count), 0);
    for (_KSLzvvar *r : {rv, sizes, gain, s})
        delete_kslzvvar(r);
    for (ZVvar *v : {var, regular, sweep, sp})
        ZVvar_delete(v);
}
} // namespace
