// Dataset variables for the dataset-layer tests, built in an in-memory manager
// with known values: a one-level Real sweep, a two-level sweep, a swept 2 x 2
// Complex group S[1,1] .. S[2,2], and unswept one-point values of each type.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gendata/gendata.h"
#include "genfun/genfun.h"
#include "ksl/ksl.h"

struct Member {
    const char *name;
    ZVdataType type;
};

class MemoryManager {
  public:
    MemoryManager() : manager(ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_MEMORY, nullptr))) {}
    ~MemoryManager() { release(); }
    void release()
    {
        ZVdataManager_delete(manager);
        manager = nullptr;
    }
    ZVdataManager *manager;
};

inline ZVvar *make_variable(ZVdataManager *manager, const char *name, const std::vector<Member> &independents,
                            const std::vector<Member> &dependents)
{
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    for (const Member &m : independents)
        ZVvarlist_add_variable(ind, m.name, m.type, 0);
    for (const Member &m : dependents)
        ZVvarlist_add_variable(dep, m.name, m.type, 0);
    int error = 0;
    ZVvar *variable = ZVvar_new(name, manager, 0, ind, dep, 1, &error);
    EXPECT_NE(variable, nullptr) << name << " " << error;
    return variable;
}

// Writes point i of a leaf: its independent value (when real) and its block.
template <class Fill> void write_point(ZVdataNode *leaf, int i, double independent, Fill fill)
{
    ASSERT_EQ(ZVvar_start_change(leaf), 1);
    if (leaf->independent && leaf->independent->type != ZV_NONEXISTENT) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, i);
        ASSERT_NE(x, nullptr);
        x->value.real = independent;
        x->assigned = 1;
    }
    ZVdataElement *block = ZVdataNode_get_depdata_offset(leaf, i);
    ASSERT_NE(block, nullptr);
    fill(block);
    ZVvar_end_change(leaf);
}

inline void set_real(ZVdataElement &e, double x)
{
    e.value.real = x;
    e.assigned = 1;
}

// freq = 1, 2, 3; gain = 10 x freq.
inline ZVvar *one_level_sweep(ZVdataManager *manager, const char *name = "sweep1")
{
    ZVvar *v = make_variable(manager, name, {{"freq", ZV_REAL}}, {{"gain", ZV_REAL}});
    for (int i = 0; v && i < 3; ++i)
        write_point(v->top_node, i, i + 1.0, [&](ZVdataElement *b) { set_real(b[0], 10.0 * (i + 1)); });
    return v;
}

// temp = 25, 75 outside, freq = 1, 2, 3 inside; v = temp + freq.
inline ZVvar *two_level_sweep(ZVdataManager *manager, const char *name = "sweep2")
{
    ZVvar *v = make_variable(manager, name, {{"temp", ZV_REAL}, {"freq", ZV_REAL}}, {{"v", ZV_REAL}});
    if (!v)
        return v;
    ZVdataNode *top = v->top_node;
    for (int t = 0; t < 2; ++t) {
        double temp = 25.0 + 50.0 * t;
        EXPECT_EQ(ZVvar_start_change(top), 1);
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(top, t);
        set_real(*x, temp);
        ZVdataNode *leaf = ZVdataNode_get_subnode(top, t, 1);
        ZVvar_end_change(top);
        EXPECT_NE(leaf, nullptr);
        for (int i = 0; leaf && i < 3; ++i)
            write_point(leaf, i, i + 1.0, [&](ZVdataElement *b) { set_real(b[0], temp + i + 1.0); });
    }
    return v;
}

inline void set_complex(ZVdataElement &e, double re, double im)
{
    e.value.complex_value[0] = re;
    e.value.complex_value[1] = im;
    e.assigned = 1;
}

// freq = 1, 2; S[r,c] = (10 r + c, freq).
inline ZVvar *s_parameters(ZVdataManager *manager, const char *name = "sp")
{
    ZVvar *v = make_variable(manager, name, {{"freq", ZV_REAL}},
                             {{"S[1,1]", ZV_COMPLEX}, {"S[1,2]", ZV_COMPLEX}, {"S[2,1]", ZV_COMPLEX},
                              {"S[2,2]", ZV_COMPLEX}});
    for (int i = 0; v && i < 2; ++i)
        write_point(v->top_node, i, i + 1.0, [&](ZVdataElement *b) {
            for (int k = 0; k < 4; ++k)
                set_complex(b[k], 10.0 * (k / 2 + 1) + (k % 2 + 1), i + 1.0);
        });
    return v;
}

// One unswept point: n = 7, x = -2.7, z = (3, 4), s = "text".
inline ZVvar *one_point(ZVdataManager *manager, const char *name = "pt")
{
    ZVvar *v = make_variable(manager, name, {{"__i", ZV_NONEXISTENT}},
                             {{"n", ZV_INTEGER}, {"x", ZV_REAL}, {"z", ZV_COMPLEX}, {"s", ZV_STRING}});
    if (v)
        write_point(v->top_node, 0, 0, [&](ZVdataElement *b) {
            b[0].value.integer = 7;
            b[0].assigned = 1;
            set_real(b[1], -2.7);
            set_complex(b[2], 3, 4);
            ZVstring_set(&b[3].value.string, "text");
            b[3].assigned = 1;
        });
    return v;
}

// A record on the variable (one more reference) with a key of the kind,
// index and leaf extents given (none: no leaf index).
inline _KSLzvvar *record_on(ZVvar *var, int kind, int index, std::vector<int> last = {})
{
    _KSLzvvar *v = allocate_kslzvvar();
    v->var = ZVdata_var_assign_debug(var);
    v->key = allocate_datakey(kind, (int)last.size());
    v->key->index = index;
    v->key->element_count = 1;
    for (size_t k = 0; k < last.size(); ++k) {
        v->key->last_index[k] = last[k];
        v->key->step[k] = 1;
        v->key->element_count *= last[k] + 1;
    }
    return v;
}

inline void start_interpreter()
{
    autil_initialize(nullptr, 0, nullptr, 0, nullptr);
    autil_restart();
    aexpr_initialize();
    genfunlib_init(2);
}
