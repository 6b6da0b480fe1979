// The inline if-then-else over dataset values: where the condition is
// non-zero a point's element comes from the true value, elsewhere from the
// false value. The three operands may differ in sweeps, leaf shape and
// element type; a Real or Complex condition counts as condition != 0.
#include <algorithm>
#include <array>
#include <string>
#include <type_traits>
#include <vector>

#include "genfun/accessors.h"
#include "genfun/functions.h"
#include "genfun/operator_kernels.h"
#include "genfun/operators.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"

const char *const OperName_IfThenElse = "if-then-else";

namespace {
using dsops::store_missing;

// The condition as an Integer operand: an Integer condition as it is, a Real
// or Complex one compared with 0.
_KSLzvvar *reduce_condition(ZVdataManager *manager, VALUE_HEADER *condition)
{
    _KSLzvvar *c = condition ? clone_kslzvvar(manager, condition, 1, 1) : nullptr;
    ZVdataType type = c && !kslzvvar_invalid(c) && c->key && c->key->leaf_index_count == 2
                          ? get_dependent_type_from_kslzvvar(c)
                          : ZV_NONEXISTENT;
    if (type == ZV_INTEGER)
        return c;
    delete_kslzvvar(c);
    c = nullptr;
    if (type == ZV_REAL || type == ZV_COMPLEX) {
        VALUE_HEADER *zero = aval_create_raw_integer(0);
        VALUE_HEADER *truth = kslzvvar_binary_comparison_oper(5, manager, condition, zero, 1, 0);
        c = truth ? clone_kslzvvar(manager, truth, 1, 1) : nullptr;
        aval_free_value(truth);
        aval_free_value(zero);
    }
    if (!c)
        operation_error(OperName_IfThenElse, "unsupported condition type");
    return c;
}

_KSLzvvar *branch(ZVdataManager *manager, VALUE_HEADER *value, const char *null_text)
{
    _KSLzvvar *v = value ? clone_kslzvvar(manager, value, 1, 1) : nullptr;
    if (!v || kslzvvar_invalid(v) || !v->key || v->key->leaf_index_count != 2 || !v->var->top_node ||
        !genfun_slots_in_range(v)) {
        delete_kslzvvar(v);
        operation_error(OperName_IfThenElse, null_text);
        return nullptr;
    }
    return v;
}

bool numeric(ZVdataType t) { return t == ZV_INTEGER || t == ZV_REAL || t == ZV_COMPLEX; }

// Operands in the order condition, true, false.
using Operands = std::array<_KSLzvvar *, 3>;

// The result: the independents of the deepest operand (then the one with most
// points at its node; a tie to false before true before the condition), the
// larger element type of the branches (two strings give a String), the one
// shape all non-single operands share.
_KSLzvvar *create_if_result_var(ZVdataManager *manager, const Operands &ops, ZVdataType &type)
{
    const _KSLzvvar *source = ops[2];
    for (int k : {1, 0}) {
        ZVdataNode *n = ops[(size_t)k]->var->top_node, *s = source->var->top_node;
        if (n->level > s->level || (n->level == s->level && ZVdataNode_point_count(n) > ZVdataNode_point_count(s)))
            source = ops[(size_t)k];
    }
    ZVdataType t = get_dependent_type_from_kslzvvar(ops[1]), f = get_dependent_type_from_kslzvvar(ops[2]);
    if (t == ZV_STRING && f == ZV_STRING)
        type = ZV_STRING;
    else if (numeric(t) && numeric(f))
        type = std::max(t, f);
    else {
        operation_error(OperName_IfThenElse, "true and false expressions have incompatible types");
        return nullptr;
    }
    _DataKey *k1 = same_or_scalar(ops[0]->key, ops[1]->key);
    _DataKey *key = k1 ? same_or_scalar(k1, ops[2]->key) : nullptr;
    free_datakey(k1);
    if (!key) {
        operation_error(OperName_IfThenElse, "the condition, true & false expressions have incompatible sizes");
        return nullptr;
    }
    _KSLzvvar *result = create_result_like(manager, source, key, type);
    if (!result)
        operation_memory_error(OperName_IfThenElse);
    return result;
}

// One element copied into the result: like types whole, Integer into Real
// and Integer or Real into Complex converted; an element without a value
// stays without one.
template <class R, class S> void assign(R &r, const S &s)
{
    if (!s.assigned())
        store_missing(r);
    else
        r = dsops::read(s);
}
inline void assign(IntMatElem &r, const IntMatElem &s)
{
    if (!s.assigned())
        store_missing(r);
    else
        r = static_cast<int>(s);
}
inline void assign(StringMatElem &r, const StringMatElem &s) { r = s; }

// The element kernel at one selected point of each accessor: every element
// of the result from the true or the false element the condition picks. A
// single operand's one element meets every position.
template <class R, class T, class F> void leaf_if(R &r, IntMatElem &c, T &t, F &f)
{
    int rows = r.rows(), columns = r.cols();
    bool cs = c.rows() == 1 && c.cols() == 1, ts = t.rows() == 1 && t.cols() == 1, fs = f.rows() == 1 && f.cols() == 1;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            c(cs ? 0 : i, cs ? 0 : j);
            r(i, j);
            if (!c.assigned()) {
                r.set_unassigned();
                continue;
            }
            if ((double)static_cast<int>(c) != 0.0)
                assign(r, t(ts ? 0 : i, ts ? 0 : j));
            else
                assign(r, f(fs ? 0 : i, fs ? 0 : j));
        }
}

struct Quad {
    ZVdataNode *r;
    std::array<ZVdataNode *, 3> n; // condition, true, false
};

// Result independents from one operand, or merged from two where they agree.
void give_independents(ZVdataManager *manager, ZVdataNode *r, ZVdataNode *x, ZVdataNode *y)
{
    if (r->independent && r->independent->type != ZV_NONEXISTENT)
        check_indep(1, manager, r, x, y);
}

// The walk over the four sweep trees. Operands at the highest level are
// walked point by point (equal point counts required); the others are held.
// At the leaves a one-point operand meets every point of the others.
template <class R, class T, class F>
int if_walk(ZVdataManager *manager, ZVdataNode *rtop, R &r, const std::array<ZVdataNode *, 3> &tops, IntMatElem &c,
            T &t, F &f, int &interrupted)
{
    std::vector<Quad> pending{{rtop, tops}};
    while (!pending.empty()) {
        Quad q = pending.back();
        pending.pop_back();
        if (!q.r || !q.n[0] || !q.n[1] || !q.n[2])
            return 0;
        if (arun_interrupt_requested()) {
            interrupted = 1;
            return 0;
        }
        int top = std::max({q.n[0]->level, q.n[1]->level, q.n[2]->level});
        if (top > 0) {
            std::vector<int> walked;
            for (int k = 0; k < 3; ++k)
                if (q.n[(size_t)k]->level == top)
                    walked.push_back(k);
            ZVdataNode *x = q.n[(size_t)walked[0]];
            for (size_t w = 1; w < walked.size(); ++w)
                if (!node_compare_dimension(x, q.n[(size_t)walked[w]]))
                    return 0;
            if (walked.size() == 1)
                give_independents(manager, q.r, x, nullptr);
            for (size_t w = 1; w < walked.size(); ++w)
                give_independents(manager, q.r, x, q.n[(size_t)walked[w]]);
            NodeChange change(q.r);
            size_t first = pending.size();
            for (int i = 0; i < ZVdataNode_point_count(x); ++i) {
                Quad child{ZVdataNode_get_subnode(q.r, i, 1), q.n};
                for (int k : walked)
                    child.n[(size_t)k] = ZVdataNode_get_subnode(q.n[(size_t)k], i, 0);
                pending.push_back(child);
            }
            std::reverse(pending.begin() + (long)first, pending.end());
            continue;
        }
        ZVdataNode *C = q.n[0], *Tn = q.n[1], *Fn = q.n[2];
        int nc = ZVdataNode_point_count(C), nt = ZVdataNode_point_count(Tn), nf = ZVdataNode_point_count(Fn);
        // Whether each operand gives its point 0 to every result point.
        std::array<bool, 3> one{false, false, false};
        std::array<int, 3> counts{nc, nt, nf};
        int points = 0;
        // Two operands x and y with equal point counts: the third one, z,
        // has one point and meets all of theirs, or x and y have one point
        // each and meet all of z's.
        auto pair_two = [&](int x, int y, int z) {
            if (counts[(size_t)z] == 1) {
                give_independents(manager, q.r, q.n[(size_t)x], q.n[(size_t)y]);
                one[(size_t)z] = true;
                points = counts[(size_t)x];
            } else if (counts[(size_t)x] == 1) {
                give_independents(manager, q.r, q.n[(size_t)z], nullptr);
                one[(size_t)x] = one[(size_t)y] = true;
                points = counts[(size_t)z];
            } else {
                return false;
            }
            return true;
        };
        if (nc == nt && nt == nf) {
            give_independents(manager, q.r, C, Tn);
            give_independents(manager, q.r, C, Fn);
            points = nc;
        } else if (nt == nf || nc == nf || nc == nt) {
            bool paired = nt == nf ? pair_two(1, 2, 0) : nc == nf ? pair_two(0, 2, 1) : pair_two(0, 1, 2);
            if (!paired)
                return 0;
        } else {
            // Three different counts: a single 1 x 1 condition picks one
            // branch whole.
            if (nc != 1 || c.rows() != 1 || c.cols() != 1)
                return 0;
            c.set_current_node(C);
            c[0];
            c(0, 0);
            bool pick_true = c.assigned() && (double)static_cast<int>(c) != 0.0;
            points = pick_true ? nt : nf;
            give_independents(manager, q.r, pick_true ? Tn : Fn, nullptr);
            r.set_current_node(q.r);
            c.set_current_node(C);
            NodeChange change(q.r);
            auto take_whole = [&](auto &branch, ZVdataNode *node) {
                branch.set_current_node(node);
                for (int i = 0; i < points; ++i) {
                    r[i];
                    c[0];
                    branch[i];
                    leaf_if(r, c, branch, branch);
                }
            };
            if (pick_true)
                take_whole(t, Tn);
            else
                take_whole(f, Fn);
            continue;
        }
        r.set_current_node(q.r);
        c.set_current_node(C);
        t.set_current_node(Tn);
        f.set_current_node(Fn);
        NodeChange change(q.r);
        for (int i = 0; i < points; ++i) {
            r[i];
            c[one[0] ? 0 : i];
            t[one[1] ? 0 : i];
            f[one[2] ? 0 : i];
            leaf_if(r, c, t, f);
        }
    }
    return 1;
}

template <class R, class T, class F> int run_walk(ZVdataManager *manager, _KSLzvvar *result, const Operands &ops, int &interrupted)
{
    R r(result);
    IntMatElem c(ops[0]);
    T t(ops[1]);
    F f(ops[2]);
    return if_walk(manager, result->var->top_node, r,
                   {ops[0]->var->top_node, ops[1]->var->top_node, ops[2]->var->top_node}, c, t, f, interrupted);
}

template <class E> constexpr int rank_of()
{
    return std::is_same_v<E, IntMatElem> ? 1 : std::is_same_v<E, RealMatElem> ? 2 : 3;
}

// The walk made for the result's and the branches' element types; a result
// type always holds both branches' types (the larger of the two).
int do_kslzvvar_if_oper(ZVdataManager *manager, _KSLzvvar *result, ZVdataType type, const Operands &ops,
                        int &interrupted)
{
    if (type == ZV_STRING)
        return run_walk<StringMatElem, StringMatElem, StringMatElem>(manager, result, ops, interrupted);
    auto tag_of = [](ZVdataType t, auto f) {
        switch (t) {
        case ZV_INTEGER: return f(std::type_identity<IntMatElem>{});
        case ZV_REAL: return f(std::type_identity<RealMatElem>{});
        default: return f(std::type_identity<ComplexMatElem>{});
        }
    };
    return tag_of(type, [&](auto rt) {
        return tag_of(get_dependent_type_from_kslzvvar(ops[1]), [&](auto tt) {
            return tag_of(get_dependent_type_from_kslzvvar(ops[2]), [&](auto ft) {
                using R = typename decltype(rt)::type;
                using T = typename decltype(tt)::type;
                using F = typename decltype(ft)::type;
                if constexpr (rank_of<R>() >= rank_of<T>() && rank_of<R>() >= rank_of<F>())
                    return run_walk<R, T, F>(manager, result, ops, interrupted);
                else
                    return 0;
            });
        });
    });
}
} // namespace

VALUE_HEADER *kslzvvar_if_oper(VALUE_HEADER *condition, VALUE_HEADER *true_value, VALUE_HEADER *false_value)
{
    ZVdataManager *manager = aexpr_dm();
    Operands ops{};
    ops[0] = reduce_condition(manager, condition);
    if (!ops[0])
        return nullptr;
    ops[1] = branch(manager, true_value, "true expression is null");
    ops[2] = ops[1] ? branch(manager, false_value, "false expression is null") : nullptr;
    ZVdataType type = ZV_NONEXISTENT;
    _KSLzvvar *result = ops[2] ? create_if_result_var(manager, ops, type) : nullptr;
    int ok = 0, interrupted = 0;
    if (result) {
        ok = do_kslzvvar_if_oper(manager, result, type, ops, interrupted);
        if (!ok && !interrupted)
            operation_error(OperName_IfThenElse,
                            "the condition, true & false expressions have incompatible sweep shapes");
    }
    for (_KSLzvvar *v : ops)
        delete_kslzvvar(v);
    if (!ok) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 0);
}
