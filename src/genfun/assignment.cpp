// Indexed assignment x[i, j] = y into a dataset value. The right-hand side
// is converted to a dependent value and written into the selected points,
// one index record per sweep level from the outermost; a position one past
// the last point appends a point, and Integer widens into Real or Complex,
// Real into Complex. The writes go into a copy of x's variable, which x takes
// over only when the whole assignment succeeded: a failed assignment leaves
// x as it was, and no other value sharing the variable sees the change.
#include <cstdio>
#include <string>
#include <vector>

#include "genfun/functions.h"
#include "genfun/indexing.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "qcl/qcl.h"

const char *const OperName_TreeAssignment = "lvalue [] sweep assignment";
const char *const OperName_LeafAssignment = "lvalue () leaf assignment";
const char *const OperName_DataAssignment = "lvalue []() data assignment";

namespace {
void size_mismatch() { operation_error(OperName_TreeAssignment, "Data size mismatch in assignment"); }
void type_mismatch() { operation_error(OperName_TreeAssignment, "Data type mismatch in assignment"); }

// How a source cell enters a target cell of the target's type.
enum class Write { Whole, ToReal, ToComplex, Text, Skip };

// The write of a (target, source) type pair; false after a report.
bool choose_write(ZVdataType target, ZVdataType source, bool independent, Write &write)
{
    switch (target) {
    case ZV_INTEGER:
        if (source != ZV_INTEGER)
            break;
        write = Write::Whole;
        return true;
    case ZV_REAL:
        if (source == ZV_INTEGER)
            write = Write::ToReal;
        else if (source == ZV_REAL)
            write = Write::Whole;
        else
            break;
        return true;
    case ZV_COMPLEX:
        if (independent) {
            operation_error(OperName_TreeAssignment, "Complex Independent assignment not supported");
            return false;
        }
        if (source != ZV_INTEGER && source != ZV_REAL && source != ZV_COMPLEX)
            break;
        write = source == ZV_COMPLEX ? Write::Whole : Write::ToComplex;
        return true;
    case ZV_STRING:
        if (source != ZV_STRING)
            break;
        write = Write::Text;
        return true;
    default: write = Write::Skip; return true;
    }
    type_mismatch();
    return false;
}

struct Cells {
    ZVdataManager *manager;
    Write write;
    ZVdataType source_type;
};

bool write_cell(const Cells &c, ZVdataElement *to, ZVdataElement *from)
{
    if (!to || !from)
        return false;
    switch (c.write) {
    case Write::Whole:
        if (c.source_type == ZV_STRING)
            return zvvar_element_copy(c.manager, ZV_STRING, to, from) != 0;
        *to = *from;
        return true;
    case Write::ToReal:
        to->value.real = c.source_type == ZV_INTEGER ? (double)from->value.integer : from->value.real;
        to->assigned = 1;
        return true;
    case Write::ToComplex:
        to->value.complex_value[0] = c.source_type == ZV_INTEGER ? (double)from->value.integer : from->value.real;
        to->value.complex_value[1] = 0;
        to->assigned = 1;
        return true;
    case Write::Text: {
        const char *text = from->assigned ? genfun_element_text(from) : nullptr;
        if (!text) {
            to->assigned = 0;
            return true;
        }
        if (!genfun_set_text(c.manager, to, text))
            return false;
        to->assigned = 1;
        return true;
    }
    case Write::Skip: return true;
    }
    return false;
}

int leaf_rows(const _DataKey *k) { return k->leaf_index_count == 2 ? k->last_index[0] + 1 : 1; }
int leaf_cols(const _DataKey *k)
{
    return k->leaf_index_count == 2 ? k->last_index[1] + 1 : k->leaf_index_count == 1 ? k->last_index[0] + 1 : 1;
}

// One leaf into one leaf: equal shapes element by element, a 1 x 1 source
// into every element.
bool write_leaf(const Cells &c, ZVdataElement *to, const _DataKey *tk, ZVdataElement *from, const _DataKey *sk)
{
    int tr = leaf_rows(tk), tc = leaf_cols(tk), sr = leaf_rows(sk), sc = leaf_cols(sk);
    bool one = sr == 1 && sc == 1;
    if (!(tr == sr && tc == sc) && !(one && (tr > 1 || tc > 1))) {
        size_mismatch();
        return false;
    }
    for (int k = 0; k < tr * tc; ++k)
        if (!write_cell(c, &to[tk->index + k], &from[sk->index + (one ? 0 : k)])) {
            operation_memory_error(OperName_TreeAssignment);
            return false;
        }
    return true;
}

bool real_independent(const ZVdataNode *n) { return n && n->independent && n->independent->type != ZV_NONEXISTENT; }

// Position m of target node T, valid up to its point count (which appends).
bool target_position_ok(ZVdataNode *T, int m)
{
    int p = ZVdataNode_point_count(T);
    if (m >= 0 && m <= p)
        return true;
    operation_error_tree_index_out_of_range(OperName_TreeAssignment, T->level + 1,
                                            T->independent ? T->independent->name : nullptr, p);
    return false;
}

// The source child for the i-th of n positions: S itself when S is on a
// lower level, its only point, or its point i; null for counts that differ.
ZVdataNode *source_child(ZVdataNode *T, ZVdataNode *S, int i, int n)
{
    if (S->level < T->level)
        return S;
    int q = ZVdataNode_point_count(S);
    if (q == 1)
        return ZVdataNode_get_subnode(S, 0, 0);
    if (q == n)
        return ZVdataNode_get_subnode(S, i, 0);
    return nullptr;
}

struct Step {
    const _Index *record;
    ZVdataNode *T, *S;
    int ranged_above; // range and wildcard levels above, each adding a size report on failure
};

// The walk over the target from its top; writes happen at `write_level`
// through write(T, m, S, s).
template <class WritePoint>
bool assignment_walk(const _Index *chain, ZVdataNode *target, ZVdataNode *source, int write_level, WritePoint write)
{
    std::vector<Step> pending{{chain, target, source, 0}};
    while (!pending.empty()) {
        Step step = pending.back();
        pending.pop_back();
        ZVdataNode *T = step.T, *S = step.S;
        const _Index *rec = step.record;
        auto fail = [&] {
            for (int k = 0; k < step.ranged_above; ++k)
                size_mismatch();
            return false;
        };
        if (!rec || !T || !S)
            return fail();
        if (S->level > T->level) {
            // A right-hand side with more sweeps than the target has no leaf
            // to meet the target's.
            size_mismatch();
            return fail();
        }
        bool aligned = S->level == T->level;
        int p = ZVdataNode_point_count(T), q = ZVdataNode_point_count(S);
        int n = rec->index_kind == kIndexWildcard ? (p > 0 ? p : aligned ? q : 1) : rec->count;
        if (T->level > write_level) {
            std::vector<Step> children;
            int ranged = step.ranged_above + (rec->index_kind == kIndexSingle ? 0 : 1);
            for (int i = 0; i < n; ++i) {
                if (arun_interrupt_requested())
                    return false;
                int m = rec->index_kind == kIndexWildcard ? i : index_position(*rec, i);
                if (!target_position_ok(T, m))
                    return fail();
                ZVdataNode *from;
                if (rec->index_kind == kIndexSingle) {
                    if (aligned && q > 1) {
                        size_mismatch();
                        return fail();
                    }
                    from = aligned ? ZVdataNode_get_subnode(S, 0, 0) : S;
                } else if (!(from = source_child(T, S, i, n))) {
                    size_mismatch();
                    return fail();
                }
                ZVdataNode *into;
                {
                    NodeChange change(T);
                    into = ZVdataNode_get_subnode(T, m, 1);
                }
                if (!into) {
                    operation_memory_error(OperName_TreeAssignment);
                    return fail();
                }
                children.push_back({rec->next, into, from, ranged});
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.push_back(*it);
            continue;
        }
        if (S->level != 0) {
            size_mismatch();
            return fail();
        }
        bool fits = rec->index_kind == kIndexSingle ? q == 1
                    : rec->index_kind == kIndexRange ? q == n || q == 1
                                                      : q == p || q == 1 || (p == 0 && q > 0);
        if (!fits) {
            size_mismatch();
            return fail();
        }
        for (int i = 0; i < n; ++i) {
            // A range may append as many points as it names: a stop asked
            // for from outside ends the walk.
            if (arun_interrupt_requested())
                return false;
            int m = rec->index_kind == kIndexWildcard ? i : index_position(*rec, i);
            if (!target_position_ok(T, m) || !write(T, m, S, q == 1 ? 0 : i))
                return fail();
        }
    }
    return true;
}

// A copy of the whole variable (every independent and dependent) in the manager.
ZVvar *copy_whole_variable(ZVdataManager *manager, ZVvar *var)
{
    ZVvariableList *ind = ZVvariableList_new(), *dep = ZVvariableList_new();
    bool ok = ind && dep;
    for (ZVvariableList *from : {var->control->independents, var->control->dependents})
        for (int k = 0; ok && k < from->count; ++k)
            ok = ZVvarlist_add_variable(from == var->control->independents ? ind : dep, from->descriptions[k]->name,
                                        from->descriptions[k]->type, 0) >= 0;
    if (!ok) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        return nullptr;
    }
    ZVvar *copy = new_zvvar(manager, ind, dep, nullptr);
    if (copy && !copy_dependents(manager, copy->top_node, var->top_node, 0, var->control->dependents->count)) {
        ZVvar_delete(copy);
        return nullptr;
    }
    return copy;
}

bool assign(ZVdataManager *manager, _KSLzvvar *target, int n_sweep, VALUE_HEADER **sweep, _KSLzvvar *source)
{
    bool independent = target->key->kind == kKeyIndependent;
    ZVdataNode *top = get_active_node(target);
    int dims = independent ? kslzvvar_dim(target) : top->level + 1;
    bool ok;
    _Index *chain = build_index(kWildcardsFirst, dims, n_sweep, sweep, OperName_TreeAssignment, ok);
    if (!ok)
        return false;
    ZVdataType target_type =
        independent ? get_independent_type_from_kslzvvar(target) : get_dependent_type_from_kslzvvar(target);
    Cells cells{manager, Write::Skip, get_dependent_type_from_kslzvvar(source)};
    if (!choose_write(target_type, cells.source_type, independent, cells.write)) {
        free_index(chain);
        return false;
    }
    if (cells.write == Write::Skip) {
        free_index(chain);
        return true;
    }
    ZVdataNode *from_top = get_active_node(source);
    const _DataKey *tk = target->key, *sk = source->key;
    if (independent) {
        int write_level = top->level - tk->index;
        ok = assignment_walk(chain, top, from_top, write_level, [&](ZVdataNode *T, int m, ZVdataNode *S, int s) {
            if (!real_independent(T))
                return true;
            NodeChange change(T);
            ZVdataElement *to = ZVdataNode_get_indepdata_offset(T, m), *block = ZVdataNode_get_depdata_offset(S, s);
            if (!to || !block || !write_cell(cells, to, &block[sk->index])) {
                size_mismatch();
                return false;
            }
            to->assigned = 1;
            return true;
        });
    } else {
        ok = assignment_walk(chain, top, from_top, 0, [&](ZVdataNode *T, int m, ZVdataNode *S, int s) {
            NodeChange change(T);
            ZVdataElement *to = ZVdataNode_get_depdata_offset(T, m), *from = ZVdataNode_get_depdata_offset(S, s);
            if (!to || !from) {
                size_mismatch();
                return false;
            }
            return write_leaf(cells, to, tk, from, sk);
        });
    }
    free_index(chain);
    return ok;
}
} // namespace

VALUE_HEADER *kslzvvar_data_assignment(ZVdataManager *manager, _KSLzvvar *x, int n_sweep, VALUE_HEADER **sweep,
                                       int n_leaf, VALUE_HEADER **, VALUE_HEADER *rhs)
{
    if (kslzvvar_invalid(x) || !x->key || (x->key->kind != kKeyDependent && x->key->kind != kKeyIndependent))
        return nullptr;
    if (ZVdataManager_is_read_only(genfun_manager_of(x->var))) {
        operation_error(OperName_LeafAssignment, "Cannot assign read only data, use copy() to generate a writeable copy ");
        return nullptr;
    }
    if (n_leaf > 0) {
        operation_error(OperName_LeafAssignment, "Matrix/Vector assignment unavailable");
        return nullptr;
    }
    _KSLzvvar *source = clone_kslzvvar(manager, rhs, 1, 0);
    if (!source) {
        operation_error(OperName_DataAssignment, "rhs is NULL");
        return nullptr;
    }
    // The writes go into a copy of the variable; x's own stays as it was.
    _KSLzvvar *result = allocate_kslzvvar();
    if (result) {
        result->var = copy_whole_variable(manager, x->var);
        result->key = result->var ? copy_datakey(x->key) : nullptr;
    }
    _KSLzvvar *target = result && result->key ? clone_kslzvvar(manager, result, 0) : nullptr;
    if (!target) {
        operation_memory_error(OperName_DataAssignment);
        delete_kslzvvar(source);
        delete_kslzvvar(result);
        return nullptr;
    }
    bool ok = assign(manager, target, n_sweep, sweep, source);
    delete_kslzvvar(target);
    delete_kslzvvar(source);
    if (!ok) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 0, 0);
}
