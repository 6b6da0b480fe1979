// The built-ins written for numbers (mag, dB, phase, real, imag, sqrt, ...)
// applied to a dataset value: the function is called at every element of
// every sweep point, the other arguments passed as they are, and the results
// make a value of the input's sweeps and leaf shape whose type is the widest
// the results took (Integer, Real, Complex). An element without a value stays
// without one.
#include <algorithm>
#include <vector>

#include "genfun/genfun.h"
#include "genfun/accessors.h"
#include "genfun/functions.h"
#include "genfun/leaf_walk.h"
#include "genfun/value_internal.h"
#include "ksl/element_kernels.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "qcl/aerr.h"

namespace {

struct Result {
    double re = 0, im = 0;
    bool assigned = false;
};

int rank_of(TYPE_DEFINITION *t) { return t == AvalInteger ? 1 : t == AvalReal ? 2 : t == AvalComplex ? 3 : 0; }

VALUE_HEADER *element_value(ZVdataType type, const ZVdataElement *e)
{
    if (type == ZV_INTEGER)
        return aval_create_raw_integer(e->value.integer);
    if (type == ZV_REAL)
        return aval_create_raw_real(e->value.real);
    return aval_create_raw_complex(e->value.complex_value[0], e->value.complex_value[1]);
}

// function(arguments) with the dataset argument replaced by `element`.
VALUE_HEADER *call_at(VALUE_HEADER *function, int count, VALUE_HEADER *const *arguments, int data,
                      VALUE_HEADER *element)
{
    arun_push_temp(function);
    for (int i = 0; i < count; ++i)
        arun_push_temp(i == data ? element : arguments[i]);
    if (!arun_call_op(18, count + 1))
        return nullptr;
    return arun_pop_temp();
}

// The leaves of a tree in walk order, without recursion.
template <class Visit> bool for_each_leaf(ZVdataNode *top, Visit visit)
{
    std::vector<ZVdataNode *> pending{top};
    while (!pending.empty()) {
        ZVdataNode *n = pending.back();
        pending.pop_back();
        if (!n)
            return false;
        if (arun_interrupt_requested())
            return false;
        if (n->level > 0) {
            for (int i = ZVdataNode_point_count(n) - 1; i >= 0; --i)
                pending.push_back(ZVdataNode_get_subnode(n, i, 0));
            continue;
        }
        if (!visit(n))
            return false;
    }
    return true;
}

int elements_of(const _KSLzvvar *v)
{
    if (!v->key || v->key->leaf_index_count == 0)
        return 1;
    if (v->key->leaf_index_count == 1)
        return v->key->last_index[0] + 1;
    return (v->key->last_index[0] + 1) * (v->key->last_index[1] + 1);
}

VALUE_HEADER *dataset_elementwise(VALUE_HEADER *function, int count, VALUE_HEADER *const *arguments)
{
    int data = -1;
    for (int i = 0; i < count; ++i)
        if (genfun_record_of(arguments[i])) {
            if (data >= 0) {
                aerr_set("KSL", 24, "a function of numbers takes one dataset value at a time", nullptr);
                return nullptr;
            }
            data = i;
        }
    _KSLzvvar *v = data >= 0 ? genfun_record_of(arguments[data]) : nullptr;
    if (!v || kslzvvar_invalid(v) || !v->key || v->key->kind != kKeyDependent ||
        (v->active_node && v->active_node != v->var->top_node))
        return nullptr;
    ZVdataType type = get_dependent_type_from_kslzvvar(v);
    if (type != ZV_INTEGER && type != ZV_REAL && type != ZV_COMPLEX)
        return nullptr;
    int elements = elements_of(v);
    // A word with a formula of its own over one number (mag, dB, phase) takes
    // it here without a call through the interpreter per element; where the
    // formula gives no number the word is called, and reports as it does.
    ElementKernel kernel = count == 1 ? arun_element_kernel(function) : nullptr;
    int in_rank = type == ZV_INTEGER ? 1 : type == ZV_REAL ? 2 : 3;
    std::vector<Result> results;
    size_t total = 0;
    for_each_leaf(v->var->top_node, [&](ZVdataNode *N) {
        total += (size_t)ZVdataNode_point_count(N) * (size_t)elements;
        return true;
    });
    results.reserve(total);
    int rank = 1;
    bool ok = for_each_leaf(v->var->top_node, [&](ZVdataNode *N) {
        FlatElem in(v);
        in.set_current_node(N);
        int points = ZVdataNode_point_count(N);
        for (int i = 0; i < points; ++i)
            for (int k = 0; k < elements; ++k) {
                in[i](k);
                Result r;
                const ZVdataElement *e = in.selected();
                if (e && e->assigned && kernel) {
                    ElementNumber x, y;
                    x.rank = in_rank;
                    if (in_rank == 1)
                        x.integer = e->value.integer;
                    else if (in_rank == 2)
                        x.re = e->value.real;
                    else {
                        x.re = e->value.complex_value[0];
                        x.im = e->value.complex_value[1];
                    }
                    if (kernel(x, y)) {
                        rank = std::max(rank, y.rank);
                        r.assigned = true;
                        r.re = y.rank == 1 ? (double)y.integer : y.re;
                        r.im = y.im;
                        results.push_back(r);
                        continue;
                    }
                }
                if (e && e->assigned) {
                    VALUE_HEADER *x = element_value(type, e);
                    VALUE_HEADER *y = x ? call_at(function, count, arguments, data, x) : nullptr;
                    aval_free_value(x);
                    int n = y ? rank_of(y->type) : 0;
                    if (!n) {
                        aval_free_value(y);
                        if (!AerrFlag)
                            aerr_set("KSL", 24, "the function gives no number at an element of the dataset value",
                                     nullptr);
                        return false;
                    }
                    rank = std::max(rank, n);
                    r.assigned = true;
                    int32_t whole = 0;
                    if (n == 3)
                        aval_complex_value(y, &r.re, &r.im);
                    else if (n == 2)
                        aval_real_value(y, &r.re);
                    else if (aval_integer_value(y, &whole))
                        r.re = whole;
                    aval_free_value(y);
                }
                results.push_back(r);
            }
        return true;
    });
    if (!ok)
        return nullptr;
    ZVdataType out_type = rank == 1 ? ZV_INTEGER : rank == 2 ? ZV_REAL : ZV_COMPLEX;
    ZVdataManager *manager = aexpr_dm();
    _KSLzvvar *result = kslzvvar_template(manager, v, out_type);
    if (!result)
        return nullptr;
    size_t next = 0;
    LeafWalk walked = walk_leaves(manager, result->var->top_node, v->var->top_node, [&](ZVdataNode *R, ZVdataNode *N) {
        FlatElem out(result);
        out.set_current_node(R);
        int points = ZVdataNode_point_count(N);
        for (int i = 0; i < points; ++i)
            for (int k = 0; k < elements; ++k) {
                out[i](k);
                ZVdataElement *e = out.selected();
                if (!e || next >= results.size())
                    return false;
                const Result &r = results[next++];
                e->assigned = r.assigned;
                if (!r.assigned)
                    continue;
                if (out_type == ZV_INTEGER)
                    e->value.integer = (int32_t)r.re;
                else if (out_type == ZV_REAL)
                    e->value.real = r.re;
                else {
                    e->value.complex_value[0] = r.re;
                    e->value.complex_value[1] = r.im;
                }
            }
        return true;
    });
    if (walked != LeafWalk::Done) {
        delete_kslzvvar(result);
        if (!AerrFlag)
            aerr_set("KSL", 24, "cannot apply the function to the dataset value", nullptr);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}

} // namespace

void install_elementwise_functions() { arun_install_dataset_autoloop(dataset_elementwise); }
