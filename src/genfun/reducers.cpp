// The one-dimensional reducers of the dataset function library: "max",
// "max_index", "min", "min_index", "mean", "sum" and "prod" reduce the
// innermost sweep of a scalar value to one number per outer point;
// "cum_sum" and "cum_prod" accumulate along it. Complex elements compare by
// modulus; of equal extremes the first wins, and a NaN never replaces the
// extreme found (a NaN first element stays the result). A result computed
// from an element without a value has no value itself.
// <cmath> before the layer's complex overloads of sqrt and log10 are declared,
// so that the compiler keeps the library's own as built-ins in the inline
// kernels (a root without a call, log10 of a constant folded).
#include <cmath>
#include <optional>
#include <type_traits>
#include <vector>

#include "genfun/accessors.h"
#include "genfun/functions.h"
#include "genfun/leaf_cells.h"
#include "genfun/operator_kernels.h"
#include "genfun/operators.h"
#include "genfun/reducers.h"
#include "genfun/value_internal.h"
#include "ksl/element_kernels.h"
#include "ksl/ksl.h"

namespace {
enum class Fun { Max, MaxIndex, Min, MinIndex, Mean, Sum, CumSum, Prod, CumProd };

bool cumulative(Fun f) { return f == Fun::CumSum || f == Fun::CumProd; }

inline bool beyond(double x, double y, bool above) { return above ? x > y : x < y; }
// The sum of the numbers taken so far and the next one. Where both are NaN
// the sum keeps the first NaN, whichever operand the compiled addition puts
// first (which decides the NaN it gives), so that every walk that reduces
// gives the same bits.
inline double accumulate(double sum, double x)
{
    double next = sum + x;
    return std::isnan(sum) ? sum : next;
}
inline complex accumulate(const complex &sum, const complex &x)
{
    return complex(accumulate(sum.re, x.re), accumulate(sum.im, x.im));
}

// What the extremes compare: a Complex element its modulus.
inline double measure(double x) { return x; }
inline double measure(const complex &x) { return abs(x); }

// What one leaf reduces to: a value, the index of an extreme, or nothing
// when an element it needs has no value.
template <class V> struct Reduced {
    bool present = false;
    V value{};
    int index = 0;
};

// The reduction of one leaf's numbers, taken in point order.
template <class V> class Reduction {
  public:
    explicit Reduction(Fun f) : f(f) {}
    void take(int i, V x) { take(f, i, x); }
    // The same for the reducer `g`, this reduction's own: a constant of a
    // loop's form lets the compiler leave out the others.
    void take(Fun g, int i, V x)
    {
        if (i == 0) {
            accumulated = g == Fun::Mean || g == Fun::Sum ? dsops::add(V{}, x) : x;
            if (g == Fun::Max || g == Fun::MaxIndex || g == Fun::Min || g == Fun::MinIndex)
                extreme = measure(x);
            return;
        }
        switch (g) {
        case Fun::Max:
        case Fun::MaxIndex:
        case Fun::Min:
        case Fun::MinIndex: {
            double m = measure(x);
            if (beyond(m, extreme, g == Fun::Max || g == Fun::MaxIndex)) {
                accumulated = x;
                extreme = m;
                out.index = i;
            }
            break;
        }
        case Fun::Prod: accumulated = dsops::mul(accumulated, x); break;
        default: accumulated = accumulate(accumulated, x); break;
        }
    }
    // What n numbers taken reduce to.
    Reduced<V> result(int n)
    {
        out.present = n > 0;
        out.value = f == Fun::Mean ? dsops::quotient(accumulated, (double)n) : accumulated;
        return out;
    }

  private:
    Fun f;
    Reduced<V> out;
    V accumulated{};
    // The extreme's measure, kept beside it rather than taken again at every point.
    double extreme = 0;
};

template <ZVdataType T> auto reduce_leaf(const LeafCells &in, int n, Fun f)
{
    using V = decltype(cell_number<T>(nullptr));
    Reduction<V> reduction(f);
    // The leaf's cells a stretch at a time, read as selecting each point
    // in turn reads them: up to the first without a value, which ends the
    // reduction with none.
    for (int i = 0; i < n;) {
        int got = 0;
        const ZVdataElement *e = in.stretch(i, n - i, got);
        if (!e)
            return Reduced<V>{};
        for (int j = 0; j < got; ++j, ++i) {
            const ZVdataElement *cell = e + (long)j * in.stride();
            if (!cell->assigned) {
                in.finish(i);
                return Reduced<V>{};
            }
            reduction.take(i, cell_number<T>(cell));
        }
        in.finish(i - 1);
    }
    return reduction.result(n);
}

// The reduction of the Real numbers an element kernel gives at the cells of
// one leaf of a Real or Complex value, taken a run of cells at a time in
// point order: what reduce_leaf gives over the leaf the element-wise word
// would make of it (each number its cell's, a cell without a value giving
// none, which ends the reduction with none). Every cell is taken, for the
// element-wise word applies the kernel at each: take() answers false where
// the kernel gives no Real number at a cell with a value (the word would
// call itself there); `numbered` is set at a cell with a value.
// (The reducer, the input's type and the kernel are constants of each form,
// so that the loop tests neither at every cell and runs an inline kernel
// without a call.)
template <Fun F, ZVdataType T, class K> class ReductionThrough {
  public:
    ReductionThrough(K kernel, bool &numbered) : kernel(kernel), numbered(numbered) {}
    bool take(const ZVdataElement *e, int count, long stride)
    {
        // The state in locals for the loop, where a write through `numbered`
        // would otherwise make the compiler read the members again.
        Reduction<double> r = reduction;
        bool gap = missing, any = false;
        int at = taken;
        for (int j = 0; j < count; ++j, ++at) {
            const ZVdataElement *cell = e + (long)j * stride;
            if (!cell->assigned) {
                gap = true;
                continue;
            }
            ElementNumber y;
            if (!kernel(kernel_number(T, cell), y) || y.rank != 2)
                return false;
            any = true;
            if (!gap)
                r.take(F, at, y.re);
        }
        reduction = r;
        missing = gap;
        taken = at;
        numbered = numbered || any;
        return true;
    }
    Reduced<double> result() { return missing ? Reduced<double>{} : reduction.result(taken); }

  private:
    K kernel;
    bool &numbered;
    Reduction<double> reduction{F};
    bool missing = false;
    int taken = 0;
};

// The reduction through the kernel of the cells cells(take) hands to
// take(e, count, stride) in point order; false where take or cells failed.
template <Fun F, ZVdataType T, class K, class Cells>
bool reduce_through(K kernel, Cells cells, Reduced<double> &reduced, bool &numbered)
{
    ReductionThrough<F, T, K> reduction(kernel, numbered);
    if (!cells([&](const ZVdataElement *e, int count, long stride) { return reduction.take(e, count, stride); }))
        return false;
    reduced = reduction.result();
    return true;
}

template <ZVdataType T, class K, class Cells>
bool reduce_through(Fun f, K kernel, Cells cells, Reduced<double> &reduced, bool &numbered)
{
    switch (f) {
    case Fun::Max: return reduce_through<Fun::Max, T>(kernel, cells, reduced, numbered);
    case Fun::Min: return reduce_through<Fun::Min, T>(kernel, cells, reduced, numbered);
    case Fun::Mean: return reduce_through<Fun::Mean, T>(kernel, cells, reduced, numbered);
    case Fun::Sum: return reduce_through<Fun::Sum, T>(kernel, cells, reduced, numbered);
    default: return false;
    }
}

// A leaf's cells a stretch at a time, as reduce_leaf reads them; false where
// a point cannot be read or take stops.
auto stretches_of(const LeafCells &in, int n)
{
    return [&in, n](auto take) {
        for (int i = 0; i < n;) {
            int got = 0;
            const ZVdataElement *e = in.stretch(i, n - i, got);
            if (!e || !take(e, got, in.stride()))
                return false;
            i += got;
            in.finish(i - 1);
        }
        return true;
    };
}

// The result element of one reduction.
template <class Out, class V> void store(Out &r, const Reduced<V> &x, Fun f)
{
    if (!x.present)
        dsops::store_missing(r);
    else if (f == Fun::MaxIndex || f == Fun::MinIndex)
        r = x.index;
    else if constexpr (std::is_same_v<Out, ComplexScalElem> || std::is_same_v<V, double>)
        r = x.value; // an Integer max or min keeps its integer
}

// The running sum or product along one leaf; an element without a value
// leaves it and every later one without a value.
template <ZVdataType T, class Out> void accumulate_leaf(Out &r, const LeafCells &in, int n, Fun f)
{
    using V = decltype(cell_number<T>(nullptr));
    V running{};
    bool present = true;
    for (int i = 0; i < n; ++i) {
        const ZVdataElement *e = in.at(i);
        r[i];
        present = present && e && e->assigned;
        if (!present) {
            dsops::store_missing(r);
            continue;
        }
        V x = cell_number<T>(e);
        running = i == 0 ? x : f == Fun::CumSum ? dsops::add(running, x) : dsops::mul(running, x);
        r = running;
    }
}

struct Pair {
    ZVdataNode *r, *n;
};

// The walk over the result's and the input's trees; a reduction's result
// has one level fewer. Failure (a missing node, an empty innermost sweep)
// gives 0, an interrupt -1.
// reduce(leaf, n) gives what the input's leaf node of n points reduces to,
// or fails the walk by answering no value.
template <class Out, ZVdataType T, class Reduce>
int reduce_tree(ZVdataManager *manager, _KSLzvvar *result, const _KSLzvvar *input, Fun f, Reduce reduce)
{
    Out r(result);
    const int first = input->key ? input->key->index : 0;
    bool reduction = !cumulative(f);
    std::vector<Pair> pending{{result->var->top_node, input->var->top_node}};
    while (!pending.empty()) {
        Pair p = pending.back();
        pending.pop_back();
        if (!p.r || !p.n)
            return 0;
        if (arun_interrupt_requested())
            return -1;
        int points = ZVdataNode_point_count(p.n);
        NodeChange change(p.r);
        if (p.n->level > (reduction ? 1 : 0)) {
            check_indep(0, manager, p.r, p.n, nullptr);
            for (int i = points - 1; i >= 0; --i)
                pending.push_back({ZVdataNode_get_subnode(p.r, i, 1), ZVdataNode_get_subnode(p.n, i, 0)});
            continue;
        }
        r.set_current_node(p.r);
        if (!reduction) {
            if (points == 0)
                return 0;
            if constexpr (!std::is_same_v<Out, IntScalElem>)
                accumulate_leaf<T>(r, LeafCells(p.n, points, first), points, f);
            check_indep(0, manager, p.r, p.n, nullptr);
        } else if (p.n->level == 1) {
            check_indep(0, manager, p.r, p.n, nullptr);
            for (int i = 0; i < points; ++i) {
                ZVdataNode *leaf = ZVdataNode_get_subnode(p.n, i, 0);
                if (!leaf || ZVdataNode_point_count(leaf) == 0)
                    return 0;
                int n = ZVdataNode_point_count(leaf);
                auto x = reduce(leaf, n);
                if (!x)
                    return 0;
                r[i];
                store(r, *x, f);
            }
        } else {
            if (points == 0)
                return 0;
            auto x = reduce(p.n, points);
            if (!x)
                return 0;
            r[0];
            store(r, *x, f);
        }
    }
    return 1;
}

// The result variable: the input's independents (the innermost dropped by a
// reduction, "__i" standing in when none is left) and one "__d" of `type`;
// its leaf key the input's, or `key` (taken over) where given.
_KSLzvvar *reducer_result(ZVdataManager *manager, const _KSLzvvar *input, Fun f, ZVdataType type,
                          _DataKey *key = nullptr)
{
    _KSLzvvarBuildTemplate *t = create_build_template(input);
    if (t && key) {
        free_datakey(t->key);
        t->key = key;
        key = nullptr;
    }
    free_datakey(key);
    if (!t)
        return nullptr;
    if (!cumulative(f)) {
        _TreeKey **last = &t->indeps;
        while (*last && (*last)->next)
            last = &(*last)->next;
        delete_treekey(*last);
        *last = nullptr;
        t->indep_count -= 1;
        if (!t->indeps) {
            t->indeps = new_treekey(ITag, ZV_NONEXISTENT);
            t->indep_count = 1;
        }
    }
    t->dep_type = type;
    _KSLzvvar *result = t->indeps ? create_kslzvvar_from_build_template(manager, get_unique_name(), t) : nullptr;
    delete_kslzvvar_build_template(t);
    if (result && !result->var->top_node) {
        delete_kslzvvar(result);
        result = nullptr;
    }
    return result;
}

_KSLzvvar *do_oned_reducer_function(ZVdataManager *manager, _KSLzvvar *input, Fun f, int &status)
{
    ZVdataType in_type = get_dependent_type_from_kslzvvar(input);
    ZVdataType type = in_type;
    if (f == Fun::MaxIndex || f == Fun::MinIndex)
        type = ZV_INTEGER;
    else if (f != Fun::Max && f != Fun::Min && type == ZV_INTEGER)
        type = ZV_REAL;
    _KSLzvvar *result = reducer_result(manager, input, f, type);
    if (!result) {
        status = 0;
        return nullptr;
    }
    auto run = [&](auto in_tag) {
        constexpr ZVdataType In = decltype(in_tag)::value;
        const int first = input->key ? input->key->index : 0;
        auto reduce = [f, first](ZVdataNode *leaf, int n) {
            return std::optional(reduce_leaf<In>(LeafCells(leaf, n, first), n, f));
        };
        if (type == ZV_INTEGER)
            return reduce_tree<IntScalElem, In>(manager, result, input, f, reduce);
        if constexpr (In != ZV_COMPLEX) {
            return reduce_tree<RealScalElem, In>(manager, result, input, f, reduce);
        } else {
            return reduce_tree<ComplexScalElem, In>(manager, result, input, f, reduce);
        }
    };
    status = in_type == ZV_INTEGER ? run(std::integral_constant<ZVdataType, ZV_INTEGER>{})
             : in_type == ZV_REAL  ? run(std::integral_constant<ZVdataType, ZV_REAL>{})
                                   : run(std::integral_constant<ZVdataType, ZV_COMPLEX>{});
    if (status != 1) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return result;
}

const KSLfunctionArgumentDesc dataArg(0, "data", 0);

VALUE_HEADER *one_d_wrapper(const KSLfunctionDesc &desc, Fun f)
{
    KSLStackInterface stack(&desc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    _KSLzvvar *v = fetch_numeric_data(stack, dataArg, true);
    if (!v)
        return nullptr;
    int status = 1;
    _KSLzvvar *result = do_oned_reducer_function(aexpr_dm(), v, f, status);
    if (!result && status == 0)
        desc.function_error("the innermost sweep has no points to reduce", dataArg);
    return return_kslzvvar_to_ksl(result, 1, 1);
}

#define ZV_REDUCER(word, fun)                                                                                          \
    VALUE_HEADER *word##_entry();                                                                                     \
    const KSLfunctionDesc word##Desc(#word, 1, 1, word##_entry);                                                       \
    VALUE_HEADER *word##_entry() { return one_d_wrapper(word##Desc, fun); }

ZV_REDUCER(max, Fun::Max)
ZV_REDUCER(max_index, Fun::MaxIndex)
ZV_REDUCER(min, Fun::Min)
ZV_REDUCER(min_index, Fun::MinIndex)
ZV_REDUCER(mean, Fun::Mean)
ZV_REDUCER(sum, Fun::Sum)
ZV_REDUCER(cum_sum, Fun::CumSum)
ZV_REDUCER(prod, Fun::Prod)
ZV_REDUCER(cum_prod, Fun::CumProd)
} // namespace

namespace {
// mean, max, min or sum of what a one-argument element-wise word with a
// kernel makes of a dataset value, computed from the value's own cells
// through the kernel, without the element-wise result: the same Real result
// as reducing that result (its leaves the input's, each cell the kernel's
// number at the input's cell or none), read in one pass over the input.
// Only where the element-wise word would take the kernel at every cell and
// make a Real result of one element a point, and the reducer would take
// that result and reduce every leaf; null (nothing reported) otherwise, and
// the calls then run as written, with their own messages.
// The input is `argument`, or without it the result of `chain`, whose cells
// are made a few at a time from its operands' and never held: the result
// the chain entry would make has the left operand's sweeps and values and
// a fresh leaf key.
VALUE_HEADER *fused_reduction(VALUE_HEADER *(*reducer)(), ElementKernel kernel, VALUE_HEADER *argument,
                              const ArunChainOperands *chain)
{
    Fun f = Fun::Max;
    if (reducer == max_entry)
        f = Fun::Max;
    else if (reducer == min_entry)
        f = Fun::Min;
    else if (reducer == mean_entry)
        f = Fun::Mean;
    else if (reducer == sum_entry)
        f = Fun::Sum;
    else
        return nullptr;
    ZVdataManager *manager = aexpr_dm();
    MathChain operands;
    const _KSLzvvar *v = nullptr;
    ZVdataType type = ZV_NONEXISTENT;
    _KSLzvvar *result = nullptr;
    if (chain) {
        if (!operands.read(chain->first, chain->second, manager, chain->left, chain->middle, chain->right, true) ||
            !operands.read_number(manager, chain->right))
            return nullptr;
        v = operands.source();
        type = operands.result_type();
        _DataKey *key = operands.leaf_key();
        result = key ? reducer_result(manager, v, f, ZV_REAL, key) : nullptr;
    } else {
        v = genfun_record_of(argument);
        if (!v || kslzvvar_invalid(v) || !v->key || v->key->kind != kKeyDependent ||
            (v->active_node && v->active_node != v->var->top_node) || !kslzvvar_is_scalar(v) ||
            (v->key->leaf_index_count > 0 && v->key->last_index[0] != 0) ||
            (v->key->leaf_index_count > 1 && v->key->last_index[1] != 0))
            return nullptr;
        type = get_dependent_type_from_kslzvvar(v);
        if (type != ZV_REAL && type != ZV_COMPLEX)
            return nullptr;
        result = reducer_result(manager, v, f, ZV_REAL);
    }
    if (!result)
        return nullptr;
    const int first = v->key ? v->key->index : 0;
    bool numbered = false, taken = true;
    auto reduce = [&](ZVdataNode *leaf, int n) {
        Reduced<double> x;
        taken = taken && with_element_kernel(kernel, [&](auto k) {
                    auto through = [&](auto cells) {
                        return type == ZV_REAL ? reduce_through<ZV_REAL>(f, k, cells, x, numbered)
                                               : reduce_through<ZV_COMPLEX>(f, k, cells, x, numbered);
                    };
                    if (chain)
                        return through([&](auto take) {
                            return operands.leaf(nullptr, leaf, n, [&](const ZVdataElement *cells, int count) {
                                       return take(cells, count, 1);
                                   }) == 1;
                        });
                    LeafCells in(leaf, n, first);
                    return through(stretches_of(in, n));
                });
        return taken ? std::optional(x) : std::nullopt;
    };
    // With no cell of a value the element-wise result would be an Integer one.
    if (reduce_tree<RealScalElem, ZV_REAL>(manager, result, v, f, reduce) != 1 || !numbered) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}
} // namespace

void install_fused_reductions() { arun_install_fused_reduction(fused_reduction); }

VALUE_HEADER *(*const genfun_reducer_entries[9])() = {max_entry,  max_index_entry, min_entry,
                                                       min_index_entry, mean_entry, sum_entry,
                                                       cum_sum_entry,   prod_entry, cum_prod_entry};
