// The built-ins written for numbers (mag, dB, phase, real, imag, sqrt, ...)
// applied to a dataset value: the function is called at every element of
// every sweep point, the other arguments passed as they are, and the results
// make a value of the input's sweeps and leaf shape whose type is the widest
// the results took (Integer, Real, Complex). An element without a value stays
// without one.
#include <algorithm>
// <cmath> before the layer's complex overloads of sqrt and log10 are declared,
// so that the compiler keeps the library's own as built-ins in the inline
// kernels (a root without a call, log10 of a constant folded).
#include <cmath>
#include <optional>
#include <vector>

#include "genfun/genfun.h"
#include "genfun/accessors.h"
#include "genfun/functions.h"
#include "genfun/leaf_cells.h"
#include "genfun/leaf_walk.h"
#include "genfun/value_internal.h"
#include "ksl/element_kernels.h"
#include "ksl/expressions.h"
#include "ksl/ksl.h"
#include "qcl/aerr.h"

namespace {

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

// Labels a result built as Complex cells with the narrower type its numbers
// took: every numeric cell has the same size, so a Real keeps its cells (the
// real part is its value, the imaginary part never written) and an Integer
// has its whole numbers moved into place.
bool label_cells(_KSLzvvar *result, ZVdataType type, int elements)
{
    ZVvariableList *deps = result->var->control ? result->var->control->dependents : nullptr;
    if (!deps)
        return false;
    for (int i = 0; i < deps->count; ++i)
        deps->descriptions[i]->type = type;
    if (type != ZV_INTEGER)
        return true;
    return for_each_leaf(result->var->top_node, [&](ZVdataNode *R) {
        NodeChange change(R);
        int points = ZVdataNode_point_count(R);
        LeafCells out(R, points, result->key ? result->key->index : 0);
        for (int i = 0; i < points; ++i)
            for (int k = 0; k < elements; ++k) {
                ZVdataElement *e = out.at(i, k);
                if (!e)
                    return false;
                if (e->assigned) {
                    double whole = e->value.complex_value[0];
                    e->value.complex_value[0] = 0;
                    e->value.integer = (int32_t)whole;
                }
            }
        return true;
    });
}

// A number argument as the kernels take it; false for any other value.
bool number_of(VALUE_HEADER *v, ElementNumber *n)
{
    n->rank = v ? rank_of(v->type) : 0;
    if (n->rank == 1)
        return aval_integer_value(v, &n->integer);
    if (n->rank == 2)
        return aval_real_value(v, &n->re);
    return n->rank == 3 && aval_complex_value(v, &n->re, &n->im);
}

// The number of kernel k (a kernel or its inline form) at one cell into
// `to`, its rank taken into `rank`; false where it gives none. Inline in
// every loop, whatever the kernel's size.
template <class K>
[[gnu::always_inline]] inline bool kernel_cell(K k, ZVdataType type, const ZVdataElement *e, ZVdataElement *to,
                                               int &rank)
{
    ElementNumber y;
    if (!k(kernel_number(type, e), y))
        return false;
    rank = std::max(rank, y.rank);
    to->assigned = 1;
    to->value.complex_value[0] = y.rank == 1 ? (double)y.integer : y.re;
    if (y.rank == 3)
        to->value.complex_value[1] = y.im;
    return true;
}

// Kernel k over n points of blocks of `elements` cells, read from `from`
// and written to `to` a stride of points apart, each result cell first
// written whole as the zeros of a fresh result; the points done, fewer than
// n where k gives no number at a cell of the next one.
template <class K>
int kernel_stretch(K k, ZVdataType type, const ZVdataElement *from, long in_stride, ZVdataElement *to, long out_stride,
                   int n, int elements, int &rank)
{
    int done = 0;
    if (elements == 1) {
        for (; done < n; ++done) {
            const ZVdataElement *e = from + done * in_stride;
            ZVdataElement *t = to + done * out_stride;
            *t = ZVdataElement{};
            if (e->assigned && !kernel_cell(k, type, e, t, rank))
                break;
        }
        return done;
    }
    for (; done < n; ++done) {
        const ZVdataElement *e = from + done * in_stride;
        ZVdataElement *t = to + done * out_stride;
        bool numbered = true;
        for (int j = 0; j < elements && numbered; ++j) {
            t[j] = ZVdataElement{};
            numbered = !e[j].assigned || kernel_cell(k, type, e + j, t + j, rank);
        }
        if (!numbered)
            break;
    }
    return done;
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
    // So does a word of two numbers (pow, atan2, max2) called with a number
    // beside the dataset value, that number held in its place.
    ElementNumber other;
    PairKernel pair = count == 2 && number_of(arguments[1 - data], &other) ? arun_pair_kernel(function) : nullptr;
    bool kerneled = kernel || pair;
    // f(k) with k the call's formula over one number of the dataset value,
    // inline where it is one the kernels header defines.
    auto with_kernel = [&](auto f) {
        if (kernel)
            return with_element_kernel(kernel, f);
        return with_pair_kernel(pair, [&](auto two) {
            if (data == 0)
                return f([two, &other](const ElementNumber &in, ElementNumber &out) { return two(in, other, out); });
            return f([two, &other](const ElementNumber &in, ElementNumber &out) { return two(other, in, out); });
        });
    };
    // The results go straight into a value of the input's shape: each cell
    // holds its number as a complex pair (the real part where a Real keeps
    // its value), the imaginary part written only for a Complex number. Once
    // the widest type the results took is known the cells are labelled with
    // it; only an Integer result needs a second pass over its cells.
    // A file store's leaf sweep values, copied into the result cell by cell,
    // are left to the leaves' own pass (below), which reads the file once.
    ZVdataManager *manager = aexpr_dm();
    LeftLeaves left;
    _KSLzvvar *result = kslzvvar_template(manager, v, ZV_COMPLEX, &left);
    if (!result)
        return nullptr;
    // A sweep value that could not be copied leaves no result and no report,
    // as it leaves the template.
    bool unmade = false;
    int rank = 1;
    // One cell, the word called through the interpreter where the kernel
    // gives no number; false after a failure. Each result cell is first
    // written whole as the zeros of the fresh result (WholeWrites).
    auto by_word = [&](const ZVdataElement *e, ZVdataElement *to) {
        *to = ZVdataElement{};
        if (!e || !e->assigned)
            return true;
        if (kerneled && with_kernel([&](auto k) { return kernel_cell(k, type, e, to, rank); }))
            return true;
        VALUE_HEADER *x = element_value(type, e);
        VALUE_HEADER *y = x ? call_at(function, count, arguments, data, x) : nullptr;
        aval_free_value(x);
        int n = y ? rank_of(y->type) : 0;
        if (!n) {
            aval_free_value(y);
            if (!AerrFlag)
                aerr_set("KSL", 24, "the function gives no number at an element of the dataset value", nullptr);
            return false;
        }
        rank = std::max(rank, n);
        to->assigned = 1;
        double re = 0, im = 0;
        int32_t whole = 0;
        if (n == 3)
            aval_complex_value(y, &re, &im);
        else if (n == 2)
            aval_real_value(y, &re);
        else if (aval_integer_value(y, &whole))
            re = whole;
        aval_free_value(y);
        to->value.complex_value[0] = re;
        if (n == 3)
            to->value.complex_value[1] = im;
        return true;
    };
    LeafWalk walked = walk_leaves(manager, result->var->top_node, v->var->top_node, [&](ZVdataNode *R, ZVdataNode *N) {
        int points = ZVdataNode_point_count(N);
        LeafCells in(N, points, v->key->index), out(R, points, result->key ? result->key->index : 0);
        bool whole_blocks = in.holds_elements(elements) && out.holds_elements(elements);
        bool stretches = kerneled && whole_blocks;
        // The sweep values left to the leaf: copied beside its cells where
        // the kernel runs over stretches, before them (as the template
        // copies them) where every point goes alone.
        bool beside = left.holds(R);
        if (beside && !stretches) {
            beside = false;
            if (!copy_indep_and_create_nodes(manager, R, N)) {
                unmade = true;
                return false;
            }
        }
        std::optional<IndepStretchCopy> values;
        if (beside)
            values.emplace(R, N, points, false);
        WholeWrites fresh(out.one_cell() ? R : nullptr, 0, points);
        for (int i = 0; i < points;) {
            // The kernel over stretches of both leaves' cells, taken in the
            // order the point alone selects them (the sweep values left to
            // the leaf, source then result, then the input, then the
            // result); a call of the word may select through the store, so
            // it runs on its point alone.
            int n_values = values ? values->take(i, points - i) : points - i;
            int n_in = 0, n_out = 0;
            const ZVdataElement *from = stretches ? in.stretch(i, points - i, n_in) : nullptr;
            ZVdataElement *to = from ? out.stretch(i, points - i, n_out) : nullptr;
            // A window taken after another may have taken its buffer.
            bool still = in.still() && (!values || values->still());
            int n = to && still ? std::min(std::min(n_in, n_out), n_values) : 0, done = 0;
            // A plain loop of the kernel, inline where it is one of the
            // formulas the kernels header defines.
            if (n > 0)
                done = with_kernel([&](auto k) {
                    return kernel_stretch(k, type, from, in.stride(), to, out.stride(), n, elements, rank);
                });
            if (done > 0) {
                // The sweep values of the points done, their windows still
                // held (the kernel selects nothing).
                if (values) {
                    values->copy(done);
                    values->finish(i + done - 1);
                }
                in.finish(i + done - 1);
                out.finish(i + done - 1);
            }
            i += done;
            if (done == n && n > 0)
                continue;
            // Point i alone: its sweep value copied, then each cell selected
            // through at(), the input's number read before the result's
            // selection may move its window.
            if (values) {
                values->alone(i);
                if (!values->copied()) {
                    unmade = true;
                    return false;
                }
            }
            for (int k = 0; k < elements; ++k) {
                const ZVdataElement *e = in.at(i, k);
                ZVdataElement cell{};
                if (e) {
                    cell = *e;
                    e = &cell;
                }
                ZVdataElement *t = out.at(i, k);
                if (!t || !by_word(e, t))
                    return false;
            }
            ++i;
        }
        // Every sweep value copied: recorded as the template records its copy.
        if (values)
            values->note(true);
        return true;
    });
    if (walked != LeafWalk::Done) {
        delete_kslzvvar(result);
        if (!unmade && !AerrFlag && walked != LeafWalk::Interrupted)
            aerr_set("KSL", 24, "cannot apply the function to the dataset value", nullptr);
        return nullptr;
    }
    ZVdataType out_type = rank == 1 ? ZV_INTEGER : rank == 2 ? ZV_REAL : ZV_COMPLEX;
    if (out_type != ZV_COMPLEX && !label_cells(result, out_type, elements)) {
        delete_kslzvvar(result);
        aerr_set("KSL", 24, "cannot apply the function to the dataset value", nullptr);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}

} // namespace

void install_elementwise_functions() { arun_install_dataset_autoloop(dataset_elementwise); }
