// Element accessors: slot addressing of the views, writes and the assigned
// flag, and the magnitude comparisons.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "genfun/accessors.h"

namespace {
// Twelve Integer dependents d0 .. d11 over one unswept point, slot k holding k.
ZVvar *twelve_slots(ZVdataManager *manager)
{
    std::vector<std::string> names;
    std::vector<Member> dependents;
    for (int k = 0; k < 12; ++k)
        names.push_back("d" + std::to_string(k));
    // The names are complete before their pointers are taken: a later push_back could move the
    // strings and leave earlier pointers dangling.
    for (const std::string &n : names)
        dependents.push_back({n.c_str(), ZV_INTEGER});
    ZVvar *v = make_variable(manager, "slots", {{"__i", ZV_NONEXISTENT}}, dependents);
    write_point(v->top_node, 0, 0, [](ZVdataElement *b) {
        for (int k = 0; k < 12; ++k)
            b[k].value.integer = k, b[k].assigned = 1;
    });
    return v;
}

TEST(Accessors, ViewsAddressTheKeysSlots)
{
    MemoryManager m;
    ZVvar *var = twelve_slots(m.manager);
    // The record starts at slot 4, and {1, 2} are the highest row and column indices, so the view
    // has 2 rows of 3 columns.
    _KSLzvvar *v = record_on(var, kKeyDependent, 4, {1, 2});
    IntMatElem mat(v);
    mat.set_current_node(var->top_node);
    // Elements lie row by row: (1, 0) is slot 4 + 1 * 3 + 0 = 7. As slot k holds k, the value read
    // tells which slot was addressed.
    EXPECT_EQ(static_cast<int>(mat[0](1, 0)), 7);
    EXPECT_EQ(static_cast<int>(mat[0](1, 2)), 9);
    EXPECT_EQ(static_cast<double>(mat[0](0, 1)), 5.0); // read as a double too
    EXPECT_EQ(mat.cols(), 3);
    IntFlatElem flat(v);
    flat.set_current_node(var->top_node);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(static_cast<int>(flat[0](k)), 4 + k);
    // No selection reaches past the point's block.
    EXPECT_EQ(flat[0](8).selected(), nullptr);
    // Index 8 meant slot 4 + 8 = 12, one past the last. The view keeps that empty selection, so
    // converting the view itself gives 0.
    EXPECT_EQ(static_cast<int>(flat), 0);
    _KSLzvvar *three = record_on(var, kKeyDependent, 3);
    IntScalElem scal(three);
    scal.set_current_node(var->top_node);
    ZVvar_start_change(var->top_node);
    ZVdataElement *cell = ZVdataNode_get_depdata_offset(var->top_node, 0) + 3;
    // The set-up had marked this slot as assigned; clearing the flag lets the later check show
    // that the write through the view sets it.
    cell->assigned = 0;
    scal[0] = 5;
    ZVvar_end_change(var->top_node);
    EXPECT_EQ(cell->value.integer, 5);
    EXPECT_EQ(cell->assigned, 1);
    EXPECT_EQ(scal.shape(), kLeafScalar);
    EXPECT_EQ(mat.shape(), kLeafMatrix);
    // The shape comes from the record and not from the view's class: indices {0, 0} make a 1 by 1
    // matrix even under a scalar view.
    _KSLzvvar *square = record_on(var, kKeyDependent, 0, {0, 0});
    EXPECT_EQ(IntScalElem(square).shape(), kLeafMatrix);
    for (_KSLzvvar *r : {v, three, square})
        delete_kslzvvar(r);
    ZVvar_delete(var);
}

TEST(Accessors, WritesAndComparisons)
{
    MemoryManager m;
    ZVvar *var = make_variable(m.manager, "mixed", {{"__i", ZV_NONEXISTENT}},
                               {{"c", ZV_COMPLEX}, {"c2", ZV_COMPLEX}, {"i", ZV_INTEGER}, {"r", ZV_REAL},
                                {"s", ZV_STRING}, {"t", ZV_STRING}});
    write_point(var->top_node, 0, 0, [](ZVdataElement *b) {
        set_complex(b[0], 1, 1);
        set_complex(b[1], 0, 5);
        b[2].value.integer = 3, b[2].assigned = 1;
        set_real(b[3], 4.5);
        // The two strings start with opposite flags, so copying s to t has to change t's flag.
        b[4].assigned = 0;
        b[5].assigned = 1;
    });
    ZVdataNode *top = var->top_node;
    ZVvar_start_change(top);
    // Each record is a 1 by 1 matrix at its dependent's own slot, which leaves (0, 0) as the one
    // valid element.
    _KSLzvvar *c = record_on(var, kKeyDependent, 0, {0, 0}), *c2 = record_on(var, kKeyDependent, 1, {0, 0}),
              *i = record_on(var, kKeyDependent, 2, {0, 0}), *r = record_on(var, kKeyDependent, 3, {0, 0}),
              *s = record_on(var, kKeyDependent, 4, {0, 0}), *t = record_on(var, kKeyDependent, 5, {0, 0});
    ComplexMatElem a(c), b(c2);
    IntMatElem n(i);
    RealMatElem x(r);
    StringMatElem from(s), to(t);
    // The list type is spelled out because the pointers have different types, from which no common
    // element type could be deduced.
    for (KSLzvvarInterface *e : std::initializer_list<KSLzvvarInterface *>{&a, &b, &n, &x, &from, &to})
        e->set_current_node(top);
    a[0](0, 0) += 2.0;
    complex z = a[0](0, 0);
    EXPECT_EQ(z.re, 3.0);
    EXPECT_EQ(z.im, 1.0);
    // Assigning a real number replaces both parts, so the imaginary 1 that survived the += above
    // becomes 0.
    a[0](0, 0) = 2.0;
    z = a[0](0, 0);
    EXPECT_EQ(z.re, 2.0);
    EXPECT_EQ(z.im, 0.0);
    a[0](0, 0) += complex(1, 4); // (3, 4)
    // Magnitudes: 3 < |(0, 4)|, |(3, 4)| = 5 > |-4.5|, |(3, 4)| >= |(0, 5)|.
    EXPECT_EQ(n[0](0, 0) < complex(0, 4), 1);
    EXPECT_EQ(n[0](0, 0) >= complex(0, 4), 0);
    EXPECT_EQ(a[0](0, 0) > -4.5, 1);
    // Both magnitudes are 5, so >= holds and > does not, although the two values differ.
    EXPECT_EQ(a[0](0, 0) >= b[0](0, 0), 1);
    EXPECT_EQ(a[0](0, 0) > b[0](0, 0), 0);
    EXPECT_EQ(x[0](0, 0) <= complex(3, 4), 1);
    n[0](0, 0) += 4;
    // The view without indices stands for the element selected last, here the one just raised from
    // 3 to 4 more.
    EXPECT_EQ(static_cast<int>(n), 7);
    x[0](0, 0) += 0.5;
    EXPECT_EQ(static_cast<double>(x), 5.0);
    // A string copied from an unassigned element leaves this one unassigned.
    from[0](0, 0);
    // The bare call before this selects the element, so that from alone can stand for it as the
    // source.
    to[0](0, 0) = from;
    EXPECT_EQ(to.assigned(), 0);
    // This writes to the selected element of s and marks it assigned, so the next copy carries
    // both text and flag.
    from = "copied";
    to = from;
    EXPECT_EQ(to.assigned(), 1);
    EXPECT_STREQ(static_cast<const char *>(to), "copied");
    ZVvar_end_change(top);
    for (_KSLzvvar *v : {c, c2, i, r, s, t})
        delete_kslzvvar(v);
    ZVvar_delete(var);
}

TEST(Accessors, IndependentViews)
{
    MemoryManager m;
    ZVvar *var = one_level_sweep(m.manager);
    // An independent view is built on the node itself and takes just one index, with no record and
    // no set_current_node call.
    RealIndepElem freq(var->top_node);
    EXPECT_EQ(static_cast<double>(freq[2]), 3.0);
    ZVvar_start_change(var->top_node);
    freq[1] = 20.0;
    ZVvar_end_change(var->top_node);
    EXPECT_EQ(static_cast<double>(freq[1]), 20.0);
    ZVvar *pt = one_point(m.manager);
    IntIndepElem none(pt->top_node); // an Implicit independent has no values
    EXPECT_EQ(none[0].selected(), nullptr);
    ZVvar_delete(var);
    ZVvar_delete(pt);
}
} // namespace
