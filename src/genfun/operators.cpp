// The operator entries of dataset values, the result builder with its shape
// rules, the sweep walks that pair the points of two operands, and the matrix
// inverse behind division by a matrix.
#include "genfun/operators.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "genfun/accessors.h"
#include "genfun/functions.h"
#include "genfun/leaf_cells.h"
#include "genfun/operator_kernels.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "qcl/qcl.h"

extern "C" {
void dgetrf_(const int *m, const int *n, double *a, const int *lda, int *ipiv, int *info);
void dgetri_(const int *n, double *a, const int *lda, const int *ipiv, double *work, const int *lwork, int *info);
void zgetrf_(const int *m, const int *n, std::complex<double> *a, const int *lda, int *ipiv, int *info);
void zgetri_(const int *n, std::complex<double> *a, const int *lda, const int *ipiv, std::complex<double> *work,
             const int *lwork, int *info);
}

using namespace dsops;

const char *operator_name(int code)
{
    switch (code) {
    case 1: return "|| operator";
    case 2: return "&& operator";
    case 3: return "! operator";
    case 4: return "== operator";
    case 5: return "!= operator";
    case 6: return ">= operator";
    case 7: return "<= operator";
    case 8: return "> operator";
    case 9: return "< operator";
    case 10: return "+ operator";
    case 11: return "- operator";
    case 12: return "* operator";
    case 14: return "/ operator";
    case 15: return "unary - operator";
    case 24: return "** operator";
    case 26: return ".* operator";
    case 27: return "./ operator";
    case 28: return ".** operator";
    case 29: return ".+ operator";
    case 30: return ".- operator";
    default: return "dataset operator";
    }
}

namespace {
int rows_of(const _DataKey *k) { return k->last_index[0] + 1; }
int cols_of(const _DataKey *k) { return k->last_index[1] + 1; }
bool one_by_one(const _DataKey *k) { return k->last_index[0] == 0 && k->last_index[1] == 0; }

// Whether a rows x columns leaf has an element count an int holds: only the
// matrix product makes a leaf larger than either operand's.
bool fits(int rows, int columns) { return (long long)rows * (long long)columns <= INT_MAX; }

_DataKey *shape_key(int rows, int columns)
{
    if (!fits(rows, columns))
        return nullptr;
    _DataKey *key = allocate_datakey(kKeyDependent, 2);
    if (!key)
        return nullptr;
    key->last_index[0] = rows - 1;
    key->last_index[1] = columns - 1;
    key->step[0] = key->step[1] = 1;
    key->element_count = rows * columns;
    return key;
}
_DataKey *shape_of(const _DataKey *k) { return shape_key(rows_of(k), cols_of(k)); }


bool numeric(ZVdataType type) { return type == ZV_INTEGER || type == ZV_REAL || type == ZV_COMPLEX; }
bool typed(const ZVdataNode *n) { return n && n->independent && n->independent->type != ZV_NONEXISTENT; }
int level_of(const _KSLzvvar *v) { return v->var->top_node->level; }

std::string shape_text(const _DataKey *k) { return std::to_string(rows_of(k)) + "x" + std::to_string(cols_of(k)); }

// The type of a two-index numeric operand to invert or transpose, or none
// (ZV_NONEXISTENT) after a report.
ZVdataType matrix_operand_type(const _KSLzvvar *v, const char *operation, const char *verb)
{
    if (kslzvvar_invalid(v) || !v->key || v->key->leaf_index_count != 2 || !v->var->top_node) {
        operation_error(operation, (std::string("cannot ") + verb + " data without a value").c_str());
        return ZV_NONEXISTENT;
    }
    ZVdataType type = get_dependent_type_from_kslzvvar(v);
    if (!numeric(type)) {
        operation_error(operation, (std::string("cannot ") + verb + " " + genfun_type_name(type) + " data").c_str());
        return ZV_NONEXISTENT;
    }
    return type;
}

// An operand in the form the operators compute on: a dependent with a
// two-index key on Integer, Real or Complex data. Anything else is null,
// with what it is in `data` (false: no data at all) and `type`.
_KSLzvvar *operand_form(ZVdataManager *manager, VALUE_HEADER *value, bool &data, ZVdataType &type)
{
    _KSLzvvar *v = value ? clone_kslzvvar(manager, value, 1, 1) : nullptr;
    data = v && !kslzvvar_invalid(v) && v->key && v->var->top_node;
    type = data ? get_dependent_type_from_kslzvvar(v) : ZV_NONEXISTENT;
    if (!data || v->key->kind != kKeyDependent || v->key->leaf_index_count != 2 || !numeric(type) ||
        !genfun_slots_in_range(v)) {
        delete_kslzvvar(v);
        return nullptr;
    }
    return v;
}

// The operand (operand_form), anything else reported.
_KSLzvvar *operand(ZVdataManager *manager, VALUE_HEADER *value, const char *operation)
{
    bool data = false;
    ZVdataType type = ZV_NONEXISTENT;
    _KSLzvvar *v = operand_form(manager, value, data, type);
    if (!v && !data)
        operation_error(operation, "operand cannot be used as data");
    else if (!v)
        operation_error(operation, (std::string("cannot compute with ") + genfun_type_name(type) + " data").c_str());
    return v;
}

// The independent values of `from` given to R, converted to R's type: an
// Integer sweep into a Real one as reals, never raw cells of another type.
void copy_independents(ZVdataManager *manager, ZVdataNode *R, ZVdataNode *from)
{
    if (!typed(R) || !typed(from))
        return;
    ZVdataType to = R->independent->type, type = from->independent->type;
    if (to == type) {
        check_indep(0, manager, R, from, nullptr);
        return;
    }
    if (to != ZV_REAL || type != ZV_INTEGER)
        return;
    NodeChange change(R);
    for (int i = 0; i < ZVdataNode_point_count(from); ++i) {
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(from, i), *out = ZVdataNode_get_indepdata_offset(R, i);
        if (!out)
            return;
        out->value.real = x ? (double)x->value.integer : 0.0;
        out->assigned = x && x->assigned;
    }
}

// Whether two operand levels hold one independent run (results made on one
// variable's sweep share it) of Integer or Real numbers without a NaN, so
// that comparing them point by point would find them equal everywhere.
bool one_run(ZVdataNode *A, ZVdataNode *B)
{
    ZVdataType type = A->independent->type;
    int points = A->highest_independent_written + 1;
    if (A->independent_stream != B->independent_stream || A->independent_offset != B->independent_offset ||
        A->highest_independent_written != B->highest_independent_written || type != B->independent->type ||
        (type != ZV_INTEGER && type != ZV_REAL) || points != ZVdataNode_point_count(A) ||
        points != ZVdataNode_point_count(B))
        return false;
    IndepCells xs(A, points);
    if (!xs.contiguous())
        return false;
    if (type == ZV_REAL)
        for (int i = 0; i < points; ++i)
            if (std::isnan(xs.at(i)->value.real))
                return false;
    return true;
}

// Two operand levels walked point by point: the values where they agree,
// none where they differ, or the one operand's values when only it has any.
// Two operands on the same node (a * b of one variable's dependents) agree
// everywhere, so its values are copied without being compared.
void pair_independents(int check, ZVdataManager *manager, ZVdataNode *R, ZVdataNode *A, ZVdataNode *B)
{
    if (!typed(R))
        return;
    if (!check)
        return;
    if (A == B)
        copy_independents(manager, R, A);
    else if (typed(A) && typed(B) && one_run(A, B) && ZVdataNode_share_independents(R, A))
        return;
    else if (typed(A) && typed(B))
        check_indep(1, manager, R, A, B);
    else if (typed(A) || typed(B))
        copy_independents(manager, R, typed(A) ? A : B);
}

// The independent values a leaf gives its result R itself: those of
// `from` (null: none left to give), copied as copy_independents copies
// them, by give() before the leaf's own loop, or by that loop beside its
// cells (IndepStretchCopy, recorded by its note()).
struct LeafValues {
    ZVdataManager *manager;
    ZVdataNode *R, *from;
    void give() const
    {
        if (from)
            copy_independents(manager, R, from);
    }
};

// copy_independents(R, from), but for a copy of a file store's Integer or
// Real numbers cell by cell (a memory store's are shared), which is left to
// the caller: `from` then, null when the values are given.
ZVdataNode *copy_or_leave(ZVdataManager *manager, ZVdataNode *R, ZVdataNode *from)
{
    if (!stretch_copyable(R, from)) {
        copy_independents(manager, R, from);
        return nullptr;
    }
    NodeChange change(R);
    // A memory store's numbers are shared, copied only when either side writes.
    return ZVdataNode_share_independents(R, from) ? nullptr : from;
}

struct Failure {
    enum Kind { None, Sweep, Missing, Memory, Interrupted } kind = None;
    int first_points = 0, second_points = 0;
};

// Leaf pairing: point i of the result meets point i of both operands, or
// point 0 of a one-point operand.
enum LeafPairing { kEachPoint, kFirstOnePoint, kSecondOnePoint };

struct Triple {
    ZVdataNode *r, *a, *b;
};

// The walk over the sweep trees of the result and the two operands, a at
// least as deep as b. An explicit list of pending nodes keeps it off the
// stack however deep the sweep. leaf(R, A, B, points, pairing) fills one
// result leaf, false when it stopped for an interrupt. With LeafPairs the
// leaf gives R its independent values itself (pair_independents' values).
// With LeafCopies a copy of a file store's numbers into R (copy_independents
// of a one-point pairing) is left to the leaf, which is called with a
// LeafValues that names it, as leaf(R, A, B, points, pairing, values).
// The points between two questions whether to stop inside one leaf (the
// interpreter itself asks its check only every few hundred questions).
constexpr int kPointsPerCheck = 64;

template <bool LeafPairs = false, bool LeafCopies = false, class Leaf>
int walk(ZVdataManager *manager, ZVdataNode *rtop, ZVdataNode *atop, ZVdataNode *btop, int check, Failure &failure,
         Leaf leaf)
{
    std::vector<Triple> pending{{rtop, atop, btop}};
    while (!pending.empty()) {
        Triple t = pending.back();
        pending.pop_back();
        if (!t.r || !t.a || !t.b || t.b->level > t.a->level) {
            failure.kind = t.r ? Failure::Missing : Failure::Memory;
            return 0;
        }
        if (arun_interrupt_requested()) {
            failure.kind = Failure::Interrupted;
            return 0;
        }
        int na = ZVdataNode_point_count(t.a), nb = ZVdataNode_point_count(t.b);
        if (t.a->level > 0) {
            bool same = t.a->level == t.b->level;
            if (same && !node_compare_dimension(t.a, t.b)) {
                failure = {Failure::Sweep, na, nb};
                return 0;
            }
            // A result built in a's own tree keeps a's values, which are
            // those it would be given (in_place_result).
            if (t.r != t.a) {
                if (same)
                    pair_independents(check, manager, t.r, t.a, t.b);
                else
                    copy_independents(manager, t.r, t.a);
            }
            NodeChange change(t.r);
            size_t first = pending.size();
            for (int i = 0; i < na; ++i) {
                ZVdataNode *r = ZVdataNode_get_subnode(t.r, i, 1), *a = ZVdataNode_get_subnode(t.a, i, 0);
                ZVdataNode *b = same ? ZVdataNode_get_subnode(t.b, i, 0) : t.b;
                if (!r || !a || !b) {
                    failure.kind = r ? Failure::Missing : Failure::Memory;
                    return 0;
                }
                pending.push_back({r, a, b});
            }
            std::reverse(pending.begin() + (long)first, pending.end());
            continue;
        }
        LeafPairing pairing = na == nb ? kEachPoint : na == 1 ? kFirstOnePoint : kSecondOnePoint;
        if (na != nb && na != 1 && nb != 1) {
            failure = {Failure::Sweep, na, nb};
            return 0;
        }
        int points = pairing == kFirstOnePoint ? nb : na;
        // The result leaf takes its last point first, so that its store is
        // sized once instead of growing point by point.
        NodeChange change(t.r);
        // a's own leaf (in_place_result) is of the result's size already.
        LeafValues values{manager, t.r, nullptr};
        if (t.r != t.a) {
            if (points > 0) {
                ZVdataNode_get_depdata_offset(t.r, points - 1);
                if (typed(t.r))
                    ZVdataNode_get_indepdata_offset(t.r, points - 1);
            }
            ZVdataNode *from = pairing == kFirstOnePoint ? t.b : t.a;
            if (!LeafPairs && pairing == kEachPoint)
                pair_independents(check, manager, t.r, t.a, t.b);
            else if (LeafCopies)
                values.from = copy_or_leave(manager, t.r, from);
            else if (!LeafPairs)
                copy_independents(manager, t.r, from);
        }
        bool going;
        if constexpr (LeafCopies)
            going = leaf(t.r, t.a, t.b, points, pairing, values);
        else
            going = leaf(t.r, t.a, t.b, points, pairing);
        if (!going) {
            failure.kind = Failure::Interrupted;
            return 0;
        }
    }
    return 1;
}

// Runs kernel(r, x, y) at every point of one leaf; with `restored` and the
// swap flag the operands go back to source order.
template <class R, class A, class B, class Kernel>
bool leaf_points(R &r, A &a, B &b, int points, LeafPairing pairing, bool restore, Kernel kernel)
{
    for (int i = 0; i < points; ++i) {
        if (i > 0 && i % kPointsPerCheck == 0 && arun_interrupt_requested())
            return false;
        r[i];
        a[pairing == kFirstOnePoint ? 0 : i];
        b[pairing == kSecondOnePoint ? 0 : i];
        if (restore)
            kernel(r, b, a);
        else
            kernel(r, a, b);
    }
    return true;
}

#define ZV_KERNEL(name) [](auto &r, auto &x, auto &y) { name(r, x, y); }

// The walk of one operation with its three accessors: at each leaf the
// accessors move to the leaf's nodes and run(points, pairing, values)
// calls the operator's kernel at every point, the result's independent
// values given as `values` says (LeafValues).
template <class R, class A, class B, class Run>
int accessor_walk(ZVdataManager *manager, _KSLzvvar *result, R &r, _KSLzvvar *va, A &a, _KSLzvvar *vb, B &b,
                  int check, Failure &failure, Run run)
{
    return walk<false, true>(
        manager, result->var->top_node, va->var->top_node, vb->var->top_node, check, failure,
        [&](ZVdataNode *RN, ZVdataNode *AN, ZVdataNode *BN, int points, LeafPairing pairing, const LeafValues &values) {
            r.set_current_node(RN);
            a.set_current_node(AN);
            b.set_current_node(BN);
            return run(points, pairing, values);
        });
}

template <class E> constexpr ZVdataType kAccessorType = std::is_same_v<E, IntMatElem>    ? ZV_INTEGER
                                                         : std::is_same_v<E, RealMatElem> ? ZV_REAL
                                                                                          : ZV_COMPLEX;

// A result cell written as the typed accessors write it: a Real cell its
// real part, a Complex cell both parts (a real number with a zero imaginary
// part); a missing value is zero with the assigned flag cleared. Each is
// written whole, its other bytes the zeros a fresh result's cell holds
// (WholeWrites).
// The bytes after a cell's number: the unused word, the flag, the padding.
inline void put_tail(ZVdataElement *e, unsigned char assigned)
{
    e->unused = 0;
    e->assigned = assigned;
    e->padding[0] = e->padding[1] = e->padding[2] = 0;
}
inline void put(ZVdataElement *e, double x, bool)
{
    e->value.complex_value[0] = x;
    e->value.complex_value[1] = 0.0;
    put_tail(e, 1);
}
inline void put(ZVdataElement *e, const complex &z, bool)
{
    e->value.complex_value[0] = z.re;
    e->value.complex_value[1] = z.im;
    put_tail(e, 1);
}
inline void put_missing(ZVdataElement *e, bool)
{
    *e = ZVdataElement{};
}
// An Integer result cell as IntMatElem writes it: 1 or 0, or, without a
// value, 0 with the assigned flag cleared.
inline void put_truth(ZVdataElement *e, bool t, bool assigned = true)
{
    ZVdataElement c{};
    c.value.integer = t ? 1 : 0;
    c.assigned = assigned ? 1 : 0;
    *e = c;
}

bool single(const MatElem &m) { return m.rows() == 1 && m.cols() == 1; }

// The missing cell of a result of accessor class R.
template <class R> void put_none(ZVdataElement *out)
{
    if constexpr (std::is_same_v<R, IntMatElem>)
        put_truth(out, false, false);
    else
        put_missing(out, std::is_same_v<R, ComplexMatElem>);
}

// f(out, numbers...) over n points of cells that are all there, each a
// stride after the one before: the numbers of the operands' cells (of
// accessor classes E...) where all hold a value, otherwise the result type's
// missing cell.
template <class R, class... E, size_t... K, class F>
void cells_loop(ZVdataElement *out, const ZVdataElement *const *x, const long *strides, int n, long r_stride, F f,
                std::index_sequence<K...>)
{
    // The strides held here: a cell written through `out` could otherwise
    // alias them, and they would be read again at every point.
    const ZVdataElement *at[] = {x[K]...};
    const long step[] = {strides[K]...};
    for (int j = 0; j < n; ++j, out += r_stride) {
        if (!(at[K]->assigned && ...))
            put_none<R>(out);
        else
            f(out, cell_number<kAccessorType<E>>(at[K])...);
        ((at[K] += step[K]), ...);
    }
}
template <class R, class... E, class F>
void cells_loop(ZVdataElement *out, const ZVdataElement *const *x, const long *strides, int n, long r_stride, F f)
{
    cells_loop<R, E...>(out, x, strides, n, r_stride, f, std::index_sequence_for<E...>{});
}

// One leaf's points walked as stretches of the result's cells `rc` and of
// N operands' cells `in` (spans or windows, LeafCells) in any store, which
// is left as selecting each point leaves it: run(out, x, strides, n,
// r_stride) over n points whose cells are all there, the operands' first
// cells in x (an operand marked in `one` has one point, which serves every
// point: a stride of 0); none(out) where a point of the result is there and
// an operand's is not. Without result cells (rc null) run and none get a
// null `out` and a stride of 0, and make what they will of the points.
// With `beside`, another node's independent cells are copied in the same
// stretches (their windows taken first, as a copy made before the loop
// takes them), and a NaN among them, or a point of them that cannot be
// selected, stops the loop. 0 after an interrupt or such a stop, 1 when
// done.
template <size_t N, class Run, class None>
int stretch_leaf(const LeafCells *rc, const LeafCells *const (&in)[N], const bool (&one)[N], int points, Run run,
                 None none, IndepStretchCopy *beside = nullptr)
{
    long strides[N];
    for (size_t k = 0; k < N; ++k)
        strides[k] = one[k] ? 0 : in[k]->stride();
    for (int i = 0; i < points;) {
        if (i > 0 && i % kPointsPerCheck == 0 && arun_interrupt_requested())
            return 0;
        // As far as every stretch reaches (the question whether to stop is
        // asked inside, at the same points). The stretches are taken in the
        // order the accessors select the point (result, then the operands),
        // so the store takes the windows it takes for them.
        int want = points - i, nr = want;
        int nb = beside ? beside->take(i, want) : want;
        ZVdataElement *out = rc ? rc->stretch(i, want, nr) : nullptr;
        const ZVdataElement *x[N];
        int n = std::min(nr, nb);
        bool there = !rc || out != nullptr;
        for (size_t k = 0; k < N; ++k) {
            int nk = want;
            x[k] = strides[k] ? in[k]->stretch(i, want, nk) : in[k]->stretch(0, 1, nk);
            there = there && x[k];
            if (strides[k])
                n = std::min(n, nk);
        }
        // An operand's window may have taken the buffer of a window taken
        // before it (the file stores' buffers rotate).
        bool still = (!rc || rc->still()) && (!beside || beside->still());
        for (size_t k = 0; k < N; ++k)
            still = still && in[k]->still();
        if (!there || n <= 0 || !still) {
            // Point i alone: the operands' numbers read, then the result
            // selected and written, so no selection moves a cell in use.
            if (beside && !beside->alone(i))
                return 0;
            ZVdataElement cells[N];
            const ZVdataElement *copies[N];
            long none_stride[N] = {};
            bool all = true;
            for (size_t k = 0; k < N; ++k) {
                const ZVdataElement *c = in[k]->at(one[k] ? 0 : i);
                cells[k] = c ? *c : ZVdataElement{};
                copies[k] = &cells[k];
                all = all && c;
            }
            ZVdataElement *o = rc ? rc->at(i) : nullptr;
            if ((o || !rc) && all)
                run(o, copies, none_stride, 1, 0);
            else if (o || !rc)
                none(o);
            ++i;
            continue;
        }
        if (beside && !beside->copy(n))
            return 0;
        // The stretch in pieces that end where the question whether to stop
        // is asked, each a plain loop over cells known to be there.
        long r_stride = rc ? rc->stride() : 0;
        for (int j = 0; j < n;) {
            if (j > 0 && arun_interrupt_requested())
                return 0;
            int end = std::min(n, j + kPointsPerCheck - (i + j) % kPointsPerCheck);
            const ZVdataElement *from[N];
            for (size_t k = 0; k < N; ++k)
                from[k] = x[k] + (long)j * strides[k];
            run(out ? out + j * r_stride : nullptr, from, strides, end - j, r_stride);
            j = end;
        }
        if (beside)
            beside->finish(i + n - 1);
        if (rc)
            rc->finish(i + n - 1);
        for (size_t k = 0; k < N; ++k)
            if (strides[k])
                in[k]->finish(i + n - 1);
        i += n;
    }
    return 1;
}

// One leaf of 1 x 1 operands and result, its cells walked as stretches
// (stretch_leaf), the store left as the accessors leave it: f(out, u, v) at
// every point where both operands hold a value, u and v in source order
// when `ordered` (an order-dependent code undoes a swap); a point where
// either holds none gets the result type's missing cell. The result's
// independent values left to the leaf (`values`) are copied in the same
// pass. -1 when the leaf is not of that form (nothing done: the accessors
// then run), 0 after an interrupt, 1 when done.
template <class R, class A, class B, class F>
int span_leaf(R &r, A &a, B &b, int points, LeafPairing pairing, bool restore, bool ordered, const LeafValues &values,
              F f)
{
    if (!single(r) || !single(a) || !single(b))
        return -1;
    // The sweep values left to the leaf are those of its operand of
    // `points` points, each copied whole, as copy_independents copies them.
    std::optional<IndepStretchCopy> copy;
    if (values.from)
        copy.emplace(values.R, values.from, points, false);
    LeafCells rc = r.cells(points), ac = a.cells(pairing == kFirstOnePoint ? 1 : points),
              bc = b.cells(pairing == kSecondOnePoint ? 1 : points);
    // Every point's one cell is written whole (the result is fresh; after an
    // interrupt it is dropped). A result in an operand's own cells reads
    // them first: their windows load the file's bytes.
    bool own = rc.node() == ac.node() || rc.node() == bc.node();
    WholeWrites fresh(rc.one_cell() && !own ? rc.node() : nullptr, 0, points);
    const LeafCells *in[2] = {&ac, &bc};
    const bool one[2] = {pairing == kFirstOnePoint, pairing == kSecondOnePoint};
    // f over n points of cells that are there, the operands in source order.
    auto run = [&](ZVdataElement *out, const ZVdataElement *const *x, const long *strides, int n, long r_stride) {
        if (ordered && restore)
            cells_loop<R, A, B>(out, x, strides, n, r_stride, [&](ZVdataElement *c, auto p, auto q) { f(c, q, p); });
        else
            cells_loop<R, A, B>(out, x, strides, n, r_stride, f);
    };
    int done = stretch_leaf(&rc, in, one, points, run, [](ZVdataElement *o) { put_none<R>(o); }, copy ? &*copy : nullptr);
    if (copy)
        copy->note(copy->copied());
    return done;
}

// The number the sum (10), difference (11), product (12) or element-wise
// product (26) of 1 x 1 leaves gives for u and v in source order, into a
// result cell that is Complex when ComplexCell: the product is the matrix
// product's sum of its one term from +0.0 (which makes a -0.0 term +0.0).
template <int Code, bool ComplexCell, class U, class V> auto combine(const U &u, const V &v)
{
    if constexpr (Code == 10)
        return add(u, v);
    else if constexpr (Code == 11)
        return sub(u, v);
    else if constexpr (Code == 26)
        return mul(u, v);
    else if constexpr (ComplexCell)
        return add(complex(0.0, 0.0), mul(u, v));
    else
        return add(0.0, mul(u, v));
}

// The arithmetic of the kernels below applied to span cells, with their
// rules for missing values, zero divisors and the product's sum from +0.0.
template <class R, class A, class B>
int span_math_leaf(int code, R &r, A &a, B &b, int points, LeafPairing pairing, bool restore,
                   const LeafValues &values)
{
    // A type, not a constant: a generic lambda names it without capturing it.
    using Cell = std::bool_constant<std::is_same_v<R, ComplexMatElem>>;
    auto each = [&](bool ordered, auto f) {
        return span_leaf(r, a, b, points, pairing, restore, ordered, values, f);
    };
    switch (code) {
    case 10: return each(false, [](ZVdataElement *o, auto u, auto v) { put(o, combine<10, Cell::value>(u, v), Cell::value); });
    case 11: return each(true, [](ZVdataElement *o, auto u, auto v) { put(o, combine<11, Cell::value>(u, v), Cell::value); });
    case 12:
    case 14:
        return each(true, [](ZVdataElement *o, auto u, auto v) { put(o, combine<12, Cell::value>(u, v), Cell::value); });
    case 15: return each(false, [](ZVdataElement *o, auto u, auto v) { put(o, sub(v, u), Cell::value); });
    case 24:
    case 28: return each(true, [](ZVdataElement *o, auto u, auto v) { put(o, power(u, v), Cell::value); });
    case 26: return each(false, [](ZVdataElement *o, auto u, auto v) { put(o, combine<26, Cell::value>(u, v), Cell::value); });
    case 27:
        return each(true, [](ZVdataElement *o, auto u, auto v) {
            if (is_zero(v))
                put_missing(o, Cell::value);
            else
                put(o, quotient(u, v), Cell::value);
        });
    default: return -1;
    }
}

// The kernel of each arithmetic code; the order-dependent ones get their
// operands back in source order after a swap.
template <class R, class A, class B>
bool math_leaf(int code, R &r, A &a, B &b, int points, LeafPairing pairing, bool restore, const LeafValues &values)
{
    int spans = span_math_leaf(code, r, a, b, points, pairing, restore, values);
    if (spans >= 0)
        return spans == 1;
    values.give();
    switch (code) {
    case 10: return leaf_points(r, a, b, points, pairing, false, ZV_KERNEL(matrix_add));
    case 11: return leaf_points(r, a, b, points, pairing, restore, ZV_KERNEL(matrix_sub));
    case 12:
    case 14: return leaf_points(r, a, b, points, pairing, restore, ZV_KERNEL(matrix_mult));
    case 15: return leaf_points(r, a, b, points, pairing, false, ZV_KERNEL(matrix_neg));
    case 24:
    case 28: return leaf_points(r, a, b, points, pairing, restore, ZV_KERNEL(matrix_ele_pow));
    case 26: return leaf_points(r, a, b, points, pairing, false, ZV_KERNEL(matrix_ele_mult));
    case 27: return leaf_points(r, a, b, points, pairing, restore, ZV_KERNEL(matrix_ele_div));
    default: return true;
    }
}

// The kernel of each comparison and logical code; the orderings get their
// operands back in source order after a swap.
template <class A, class B>
int span_comparison_leaf(int code, IntMatElem &r, A &a, B &b, int points, LeafPairing pairing, bool restore,
                         const LeafValues &values)
{
    auto each = [&](bool ordered, auto test) {
        return span_leaf(r, a, b, points, pairing, restore, ordered, values,
                         [&](ZVdataElement *o, auto u, auto v) { put_truth(o, test(u, v)); });
    };
    // A Complex modulus is taken through its power only where the near one
    // leaves the ordering open (near_ordered).
    auto order = [&](auto compare) {
        return each(true, [compare](auto u, auto v) {
            double l, g;
            if (!near_ordered(u, v, l, g))
                ordered(u, v, l, g);
            return compare(l, g);
        });
    };
    switch (code) {
    case 1: return each(false, [](auto u, auto v) { return truth(u) || truth(v); });
    case 2: return each(false, [](auto u, auto v) { return truth(u) && truth(v); });
    // Not: the operand equal to the Integer 0 the entry gives as second.
    case 3: return each(false, [](auto u, auto v) { return equal(u, v); });
    case 4: return each(false, [](auto u, auto v) { return equal(u, v); });
    case 5: return each(false, [](auto u, auto v) { return !equal(u, v); });
    case 6: return order([](double l, double g) { return l >= g; });
    case 7: return order([](double l, double g) { return l <= g; });
    case 8: return order([](double l, double g) { return l > g; });
    case 9: return order([](double l, double g) { return l < g; });
    default: return -1;
    }
}

template <class A, class B>
bool comparison_leaf(int code, IntMatElem &r, A &a, B &b, int points, LeafPairing pairing, bool restore,
                     const LeafValues &values)
{
    int spans = span_comparison_leaf(code, r, a, b, points, pairing, restore, values);
    if (spans >= 0)
        return spans == 1;
    values.give();
    switch (code) {
    case 1: return leaf_points(r, a, b, points, pairing, false, ZV_KERNEL(matrix_lor));
    case 2: return leaf_points(r, a, b, points, pairing, false, ZV_KERNEL(matrix_land));
    case 3: return leaf_points(r, a, b, points, pairing, false, ZV_KERNEL(matrix_not));
    case 4: return leaf_points(r, a, b, points, pairing, false, ZV_KERNEL(matrix_eq));
    case 5: return leaf_points(r, a, b, points, pairing, false, ZV_KERNEL(matrix_neq));
    case 6: return leaf_points(r, a, b, points, pairing, restore, ZV_KERNEL(matrix_gte));
    case 7: return leaf_points(r, a, b, points, pairing, restore, ZV_KERNEL(matrix_lte));
    case 8: return leaf_points(r, a, b, points, pairing, restore, ZV_KERNEL(matrix_gt));
    case 9: return leaf_points(r, a, b, points, pairing, restore, ZV_KERNEL(matrix_lt));
    default: return true;
    }
}

template <class T> struct Tag {
    using type = T;
};

// Calls f(Tag<E>) with the accessor class E of an element type.
template <class F> auto with_accessor(ZVdataType type, F f)
{
    switch (type) {
    case ZV_INTEGER: return f(Tag<IntMatElem>{});
    case ZV_REAL: return f(Tag<RealMatElem>{});
    default: return f(Tag<ComplexMatElem>{});
    }
}
// Calls f(Tag<A>, Tag<B>) with the accessor classes of the two element types.
template <class F> auto with_accessors(ZVdataType ta, ZVdataType tb, F f)
{
    return with_accessor(ta, [&](auto at) { return with_accessor(tb, [&](auto bt) { return f(at, bt); }); });
}

// The operands (a chain's third in c) and the result an entry owns until it
// hands the result over.
struct Owned {
    _KSLzvvar *a = nullptr, *b = nullptr, *c = nullptr, *result = nullptr;
    ~Owned()
    {
        delete_kslzvvar(a);
        delete_kslzvvar(b);
        delete_kslzvvar(c);
        delete_kslzvvar(result);
    }
};

enum class Fit { Ok, Shapes, TooLarge, Points, Memory };

// The operand whose independents the result takes: the deeper (a on a tie);
// between unswept operands the one with more points, or the one with a
// sweep value at equal counts; none when both have several points of their own.
const _KSLzvvar *template_source(const _KSLzvvar *a, const _KSLzvvar *b)
{
    ZVdataNode *ta = a->var->top_node, *tb = b->var->top_node;
    if (ta->level > 0 || tb->level > 0)
        return ta->level >= tb->level ? a : b;
    int na = ZVdataNode_point_count(ta), nb = ZVdataNode_point_count(tb);
    if (na == nb)
        return !typed(ta) && typed(tb) ? b : a;
    if (nb == 1)
        return a;
    if (na == 1)
        return b;
    return nullptr;
}

// Where the source's level meets a level of the other operand (innermost
// first) and one sweeps Integer values and the other Real ones, the result's
// independent is Real.
void widen_independents(_KSLzvvarBuildTemplate *t, const _KSLzvvar *other)
{
    const ZVvariableList *list = other->var->control ? other->var->control->independents : nullptr;
    if (!list)
        return;
    std::vector<_TreeKey *> keys;
    for (_TreeKey *k = t->indeps; k; k = k->next)
        keys.push_back(k);
    for (int level = 0; level < (int)keys.size() && level < list->count; ++level) {
        _TreeKey *mine = keys[keys.size() - 1 - (size_t)level];
        ZVdataType theirs = list->descriptions[list->count - 1 - level]->type;
        if ((mine->type == ZV_INTEGER && theirs == ZV_REAL) || (mine->type == ZV_REAL && theirs == ZV_INTEGER))
            mine->type = ZV_REAL;
    }
}

} // namespace

_KSLzvvar *create_result_like(ZVdataManager *manager, const _KSLzvvar *source, _DataKey *key, ZVdataType type,
                              const _KSLzvvar *other)
{
    _KSLzvvarBuildTemplate *t = key ? create_build_template(source) : nullptr;
    _KSLzvvar *result = nullptr;
    if (t) {
        free_datakey(t->key);
        t->key = key;
        key = nullptr;
        t->dep_type = type;
        if (other)
            widen_independents(t, other);
        result = create_kslzvvar_from_build_template(manager, get_unique_name(), t);
    }
    free_datakey(key);
    delete_kslzvvar_build_template(t);
    if (result && !result->var->top_node) {
        delete_kslzvvar(result);
        result = nullptr;
    }
    return result;
}

_KSLzvvar *create_result_with_inner(ZVdataManager *manager, const _KSLzvvar *source, ZVdataType inner_type,
                                    ZVdataType type)
{
    _KSLzvvarBuildTemplate *t = create_build_template(source);
    _TreeKey **last = t ? &t->indeps : nullptr;
    while (last && *last && (*last)->next)
        last = &(*last)->next;
    _TreeKey *inner = last && *last ? new_treekey(ITag, inner_type) : nullptr;
    _KSLzvvar *result = nullptr;
    if (inner) {
        delete_treekey(*last);
        *last = inner;
        t->dep_type = type;
        result = create_kslzvvar_from_build_template(manager, get_unique_name(), t);
    }
    delete_kslzvvar_build_template(t);
    if (result && !result->var->top_node) {
        delete_kslzvvar(result);
        result = nullptr;
    }
    return result;
}

namespace {
// The leaf shape of code's result on a and b, a fresh key; null where the
// shapes do not fit (`fit` says why).
_DataKey *result_key(int code, const _KSLzvvar *a, const _KSLzvvar *b, Fit &fit)
{
    _DataKey *key = nullptr;
    if (code >= 1 && code <= 9) {
        key = same_or_scalar(a->key, b->key);
    } else if (code == 12) {
        if (cols_of(a->key) == rows_of(b->key) && !fits(rows_of(a->key), cols_of(b->key))) {
            fit = Fit::TooLarge;
            return nullptr;
        }
        key = mult_compat(a->key, b->key);
    } else if (code == 14) {
        key = div_compat(a->key, b->key);
    } else {
        key = same_or_scalar(a->key, b->key);
        if (!key)
            key = same_in_one_dim(a->key, b->key);
    }
    if (!key)
        fit = Fit::Shapes;
    return key;
}

_KSLzvvar *build_result(ZVdataManager *manager, int code, const _KSLzvvar *a, const _KSLzvvar *b, Fit &fit)
{
    fit = Fit::Ok;
    const _KSLzvvar *source = template_source(a, b);
    if (!source) {
        fit = Fit::Points;
        return nullptr;
    }
    ZVdataType ta = get_dependent_type_from_kslzvvar(a), tb = get_dependent_type_from_kslzvvar(b);
    ZVdataType type = std::max(ta, tb);
    if (type == ZV_INTEGER)
        type = ZV_REAL;
    if (code >= 1 && code <= 9)
        type = ZV_INTEGER;
    _DataKey *key = result_key(code, a, b, fit);
    if (!key)
        return nullptr;
    _KSLzvvar *result = create_result_like(manager, source, key, type, source == a ? b : a);
    if (!result)
        fit = Fit::Memory;
    return result;
}

void report_fit(const char *operation, Fit fit, const _KSLzvvar *a, const _KSLzvvar *b)
{
    if (fit == Fit::Memory) {
        operation_memory_error(operation);
    } else if (fit == Fit::Shapes) {
        operation_error(operation,
                        ("incompatible leaf shapes " + shape_text(a->key) + " and " + shape_text(b->key)).c_str());
    } else if (fit == Fit::TooLarge) {
        operation_error(operation, ("the " + std::to_string(rows_of(a->key)) + "x" + std::to_string(cols_of(b->key)) +
                                    " product has more elements than a value can hold")
                                       .c_str());
    } else if (fit == Fit::Points) {
        operation_error(operation, ("incompatible sweep sizes " +
                                    std::to_string(ZVdataNode_point_count(a->var->top_node)) + " and " +
                                    std::to_string(ZVdataNode_point_count(b->var->top_node)) + " points")
                                       .c_str());
    }
}

void report_walk(const char *operation, const Failure &failure)
{
    switch (failure.kind) {
    case Failure::Sweep:
        operation_error(operation, ("incompatible sweep sizes " + std::to_string(failure.first_points) + " and " +
                                    std::to_string(failure.second_points) + " points")
                                       .c_str());
        break;
    case Failure::Missing: operation_error(operation, "a sweep point of an operand is missing"); break;
    case Failure::Memory: operation_memory_error(operation); break;
    default: break; // an interrupt has its own error pending
    }
}

// The part the two entries share once the operands are made: the result, the
// order of the walk and the hand-back.
template <class Run>
VALUE_HEADER *run_operation(ZVdataManager *manager, int code, const char *operation, Owned &owned, Run run)
{
    Fit fit = Fit::Ok;
    if (!owned.result)
        owned.result = build_result(manager, code, owned.a, owned.b, fit);
    if (!owned.result) {
        report_fit(operation, fit, owned.a, owned.b);
        return nullptr;
    }
    int swap = 0;
    if (level_of(owned.a) < level_of(owned.b)) {
        std::swap(owned.a, owned.b);
        swap = 1;
    }
    Failure failure;
    if (!run(swap, failure)) {
        report_walk(operation, failure);
        return nullptr;
    }
    _KSLzvvar *result = owned.result;
    owned.result = nullptr;
    return return_kslzvvar_to_ksl(result, 1, 0);
}

// The walk made for the operands' element types (chosen once here):
// leaf(r, a, b, points, pairing) at every leaf, with an Integer result for a
// truth-valued operator, otherwise Complex when an operand is Complex and Real
// when none is.
template <bool Truth, class Leaf>
int typed_walk(ZVdataManager *manager, Owned &owned, int check, Failure &failure, Leaf leaf)
{
    ZVdataType ta = get_dependent_type_from_kslzvvar(owned.a), tb = get_dependent_type_from_kslzvvar(owned.b);
    return with_accessors(ta, tb, [&](auto at, auto bt) {
        using A = typename decltype(at)::type;
        using B = typename decltype(bt)::type;
        constexpr bool complex_data = std::is_same_v<A, ComplexMatElem> || std::is_same_v<B, ComplexMatElem>;
        using R = std::conditional_t<Truth, IntMatElem, std::conditional_t<complex_data, ComplexMatElem, RealMatElem>>;
        R r(owned.result);
        A a(owned.a);
        B b(owned.b);
        return accessor_walk(manager, owned.result, r, owned.a, a, owned.b, b, check, failure,
                             [&](int points, LeafPairing pairing, const LeafValues &values) {
                                 return leaf(r, a, b, points, pairing, values);
                             });
    });
}

// Both operands; a unary operator's second is the Integer 0.
bool make_operands(ZVdataManager *manager, VALUE_HEADER *first, VALUE_HEADER *second, bool unary,
                   const char *operation, Owned &owned)
{
    owned.a = operand(manager, first, operation);
    if (!owned.a)
        return false;
    owned.b = unary ? clone_kslzvvar_integer(manager, 0) : operand(manager, second, operation);
    if (!owned.b && unary)
        operation_memory_error(operation);
    return owned.b != nullptr;
}

// Whether a node's Real independent values can all be read and none is a NaN.
bool no_nan(ZVdataNode *A)
{
    int points = ZVdataNode_point_count(A);
    IndepCells xs(A, points);
    for (int i = 0; i < points;) {
        int n = 0;
        const ZVdataElement *x = xs.stretch(i, points - i, n);
        if (!x || n <= 0)
            return false;
        for (int j = 0; j < n; ++j)
            if (std::isnan(x[j].value.real))
                return false;
        xs.finish(i + n - 1);
        i += n;
    }
    return true;
}

// Whether the fresh result of a with b would be given, at every node pair
// (A, B) of one level the walk meets, the independent cells A holds, bit for
// bit (pair_independents): one node, an untyped side, or runs of one
// numeric type that are one shared run or a recorded copy of each other
// without a NaN (a NaN matches nothing).
bool pairs_to_own(ZVdataManager *manager, ZVdataNode *A, ZVdataNode *B)
{
    if (A == B || !typed(A) || !typed(B))
        return true;
    ZVdataType type = A->independent->type;
    if (type != B->independent->type || (type != ZV_INTEGER && type != ZV_REAL))
        return false;
    // A memory store's one run: the fresh result shares it.
    if (one_run(A, B))
        return !A->control->stream_mode && A->independent_stream->control == manager->store;
    if (!ZVdataNode_independents_copy_of(A, B) && !ZVdataNode_independents_copy_of(B, A))
        return false;
    return type == ZV_INTEGER || no_nan(A);
}

// Whether the walk of a (the deeper operand, never swapped) with b meets
// every leaf of a with a leaf of as many points or of one point, finds no
// sweep it would refuse, and gives the result a's independent cells, so
// that the result built in a's own tree is the fresh one's, cell for cell.
bool walk_keeps_own(ZVdataManager *manager, ZVdataNode *atop, ZVdataNode *btop)
{
    std::vector<std::pair<ZVdataNode *, ZVdataNode *>> pending{{atop, btop}};
    while (!pending.empty()) {
        auto [A, B] = pending.back();
        pending.pop_back();
        if (!A || !B || B->level > A->level)
            return false;
        int na = ZVdataNode_point_count(A), nb = ZVdataNode_point_count(B);
        bool same = A->level == B->level;
        if (A->level == 0) {
            if (na == nb ? !pairs_to_own(manager, A, B) : nb != 1)
                return false;
            continue;
        }
        if (same && (!node_compare_dimension(A, B) || !pairs_to_own(manager, A, B)))
            return false;
        for (int i = 0; i < na; ++i)
            pending.push_back({ZVdataNode_get_subnode(A, i, 0), same ? ZVdataNode_get_subnode(B, i, 0) : B});
    }
    return true;
}

// The result of an element-wise arithmetic code built in the cells of the
// left operand `left` (held by `a`, its clone) when the interpreter drops it
// after the call and nothing else holds its variable: a 1 x 1 leaf of the
// result's type in the interpreter's store, the template of the result, the
// lists a fresh result would get and the walk giving a's own independent
// cells. A new record of the variable, or null for a fresh result.
_KSLzvvar *in_place_result(ZVdataManager *manager, int code, int check, VALUE_HEADER *left, const _KSLzvvar *a,
                           const _KSLzvvar *b)
{
    bool elementwise = code == 10 || code == 11 || code == 12 || code == 15 || code == 24 || (code >= 26 && code <= 28);
    const _KSLzvvar *record = genfun_record_of(left);
    if (!check || !elementwise || !record || record->var != a->var || record->active_node ||
        a->var->references != 2 || !one_by_one(a->key) || !one_by_one(b->key) || a->key->index != 0)
        return nullptr;
    ZVvarControl *control = a->var->control;
    const char *name = get_dependent_name_from_kslzvvar(a);
    if (!control || control->manager != manager || !control->dependents || control->dependents->count != 1 ||
        !name || std::string(name) != DTag || a->var->attributes.count != 0)
        return nullptr;
    ZVdataType ta = get_dependent_type_from_kslzvvar(a), tb = get_dependent_type_from_kslzvvar(b);
    if (ta == ZV_INTEGER || std::max(ta, tb) != ta || template_source(a, b) != a || level_of(a) < level_of(b))
        return nullptr;
    // No independent the fresh result would widen from Integer to Real.
    const ZVvariableList *mine = control->independents;
    const ZVvariableList *theirs = b->var->control ? b->var->control->independents : nullptr;
    for (int level = 0; mine && theirs && level < mine->count && level < theirs->count; ++level)
        if (mine->descriptions[mine->count - 1 - level]->type == ZV_INTEGER &&
            theirs->descriptions[theirs->count - 1 - level]->type == ZV_REAL)
            return nullptr;
    if (!walk_keeps_own(manager, a->var->top_node, b->var->top_node))
        return nullptr;
    return kslzvvar_shallow_copy(a);
}

bool math_code(int code) { return (code >= 10 && code <= 12) || code == 14 || code == 15 || code == 24 || (code >= 26 && code <= 30); }
} // namespace

_DataKey *mult_compat(const _DataKey *a, const _DataKey *b)
{
    if (cols_of(a) == rows_of(b))
        return shape_key(rows_of(a), cols_of(b));
    if (one_by_one(a))
        return shape_of(b);
    if (one_by_one(b))
        return shape_of(a);
    return nullptr;
}

_DataKey *div_compat(const _DataKey *a, const _DataKey *b)
{
    bool square = rows_of(b) == cols_of(b);
    if (square && cols_of(a) == rows_of(b))
        return shape_key(rows_of(a), cols_of(b));
    if (one_by_one(a) && square)
        return shape_of(b);
    if (one_by_one(b))
        return shape_of(a);
    return nullptr;
}

_DataKey *same_in_one_dim(const _DataKey *a, const _DataKey *b)
{
    if (rows_of(a) == rows_of(b)) {
        if (cols_of(a) == 1)
            return shape_of(b);
        if (cols_of(b) == 1)
            return shape_of(a);
        return nullptr;
    }
    if (cols_of(a) != cols_of(b))
        return nullptr;
    if (rows_of(a) == 1)
        return shape_of(b);
    if (rows_of(b) == 1)
        return shape_of(a);
    return nullptr;
}

_KSLzvvar *create_return_var(ZVdataManager *manager, int code, const _KSLzvvar *a, const _KSLzvvar *b)
{
    Fit fit;
    return build_result(manager, code, a, b, fit);
}

VALUE_HEADER *kslzvvar_binary_math_oper(int code, ZVdataManager *manager, VALUE_HEADER *first, VALUE_HEADER *second,
                                        int check, int left_dropped)
{
    const char *operation = operator_name(code);
    if (!math_code(code)) {
        operation_error(operation, ("invalid operator code " + std::to_string(code)).c_str());
        return nullptr;
    }
    // The element-wise sum and difference are the sum and difference.
    if (code == 29 || code == 30)
        code = code == 29 ? 10 : 11;
    Owned owned;
    if (!make_operands(manager, first, second, code == 15, operation, owned))
        return nullptr;
    // Division by a scalar is the element-wise quotient; by a matrix, the
    // product with its inverse.
    if (code == 14) {
        if (kslzvvar_is_scalar(owned.b)) {
            code = 27;
        } else {
            _KSLzvvar *inverse = do_matrix_inverse(manager, owned.b, operation);
            if (!inverse)
                return nullptr;
            delete_kslzvvar(owned.b);
            owned.b = inverse;
        }
    }
    if (left_dropped)
        owned.result = in_place_result(manager, code, check, first, owned.a, owned.b);
    return run_operation(manager, code, operation, owned, [&](int swap, Failure &failure) {
        return typed_walk<false>(manager, owned, check, failure,
                                 [&](auto &r, auto &a, auto &b, int n, LeafPairing p, const LeafValues &values) {
                                     return math_leaf(code, r, a, b, n, p, swap != 0, values);
                                 });
    });
}

VALUE_HEADER *kslzvvar_binary_comparison_oper(int code, ZVdataManager *manager, VALUE_HEADER *first,
                                              VALUE_HEADER *second, int check, int)
{
    const char *operation = operator_name(code);
    if (code < 1 || code > 9) {
        operation_error(operation, ("invalid operator code " + std::to_string(code)).c_str());
        return nullptr;
    }
    Owned owned;
    if (!make_operands(manager, first, second, code == 3, operation, owned))
        return nullptr;
    return run_operation(manager, code, operation, owned, [&](int swap, Failure &failure) {
        return typed_walk<true>(manager, owned, check, failure,
                                [&](auto &r, auto &a, auto &b, int n, LeafPairing p, const LeafValues &values) {
                                    return comparison_leaf(code, r, a, b, n, p, swap != 0, values);
                                });
    });
}

namespace {
using ChainLoop = MathChainLoop;

// (a First b) Second c at each point, each operator's arithmetic as its own
// walk does it: the first's number is the one its result cell would hold
// and the second would read back (a Real or Complex cell, as the result
// here, which the right operand's type does not widen); no value where a,
// b or c holds none.
template <int First, int Second, class A, class B, class C>
void chain_loop(ZVdataElement *out, const ZVdataElement *const *x, const long *strides, int n, long r_stride)
{
    constexpr bool complex_cell = std::is_same_v<A, ComplexMatElem> || std::is_same_v<B, ComplexMatElem>;
    using R = std::conditional_t<complex_cell, ComplexMatElem, RealMatElem>;
    cells_loop<R, A, B, C>(out, x, strides, n, r_stride, [](ZVdataElement *o, auto u, auto v, auto w) {
        put(o, combine<Second, complex_cell>(combine<First, complex_cell>(u, v), w), complex_cell);
    });
}

// f(std::integral_constant<int, code>) for a code a chain takes (sum,
// difference, product, element-wise product); null for any other.
template <class F> ChainLoop with_chain_code(int code, F f)
{
    switch (code) {
    case 10: return f(std::integral_constant<int, 10>{});
    case 11: return f(std::integral_constant<int, 11>{});
    case 12: return f(std::integral_constant<int, 12>{});
    case 26: return f(std::integral_constant<int, 26>{});
    default: return nullptr;
    }
}

ChainLoop chain_loop_of(int first, int second, ZVdataType ta, ZVdataType tb, ZVdataType tc)
{
    return with_chain_code(first, [&](auto one) {
        return with_chain_code(second, [&](auto two) {
            return with_accessors(ta, tb, [&](auto at, auto bt) {
                return with_accessor(tc, [&](auto ct) -> ChainLoop {
                    return &chain_loop<decltype(one)::value, decltype(two)::value, typename decltype(at)::type,
                                       typename decltype(bt)::type, typename decltype(ct)::type>;
                });
            });
        });
    });
}

// Whether every independent value of a sweep tree is of a type whose runs a
// result pairs as its own (Integer, or Real without a NaN), or untyped; with
// `leaves` false a NaN among the leaves' own values is let through.
bool pairs_as_own(ZVdataNode *top, bool leaves)
{
    std::vector<ZVdataNode *> pending{top};
    while (!pending.empty()) {
        ZVdataNode *node = pending.back();
        pending.pop_back();
        if (!node)
            return false;
        ZVdataType type = typed(node) ? node->independent->type : ZV_INTEGER;
        if ((type != ZV_INTEGER && type != ZV_REAL) || (type == ZV_REAL && (leaves || node->level > 0) && !no_nan(node)))
            return false;
        for (int i = 0; node->level > 0 && i < ZVdataNode_point_count(node); ++i)
            pending.push_back(ZVdataNode_get_subnode(node, i, 0));
    }
    return true;
}

// A chain's leaf A (its operands' one node) gives the fresh result leaf R
// its independent values as pairing A with itself gives them
// (pair_independents): false where a NaN among them would have refused the
// chain (pairs_as_own with its leaves). A Real run that is not shared is
// left to the chain's own pass (`beside` set), which copies it and looks
// for a NaN in the same stretches as it reads A's cells (IndepStretchCopy).
bool own_leaf_independents(ZVdataManager *manager, ZVdataNode *R, ZVdataNode *A, bool &beside)
{
    beside = false;
    bool real = typed(A) && A->independent->type == ZV_REAL;
    if (!real || !typed(R) || R->independent->type != ZV_REAL) {
        pair_independents(1, manager, R, A, A);
        return !real || no_nan(A);
    }
    NodeChange change(R);
    // A memory store's numbers are shared, copied only when either side writes.
    if (ZVdataNode_share_independents(R, A))
        return no_nan(A);
    beside = true;
    return true;
}
} // namespace

MathChain::~MathChain()
{
    delete_kslzvvar(a);
    delete_kslzvvar(b);
    delete_kslzvvar(c);
}

bool MathChain::read(int first_code, int second_code, ZVdataManager *manager, VALUE_HEADER *left,
                     VALUE_HEADER *middle, VALUE_HEADER *right, bool reduced)
{
    // The element-wise sum and difference are the sum and difference.
    auto sum_code = [](int code) { return code == 29 ? 10 : code == 30 ? 11 : code; };
    first = sum_code(first_code);
    int second = sum_code(second_code);
    // One variable's 1 x 1 dependents, c one of them or a number: the first
    // result has a's sweep and independents, and the second is built in its
    // cells (in_place_result), where c's type does not widen it and the
    // sweep's values pair as the first result's own (a number's one point
    // pairs with none of them); anything else runs as the two operators.
    // Nothing is made before that is known (a number's value is made, as the
    // second operator makes it, after the result), so that the operators
    // that run instead make what they always make.
    const _KSLzvvar *va = genfun_record_of(left), *vb = genfun_record_of(middle), *vc = genfun_record_of(right);
    TYPE_DEFINITION *number = aval_type(right);
    plain = !vc && (number == AvalInteger || number == AvalReal || number == AvalComplex);
    auto dependent_of = [&](const _KSLzvvar *v) {
        return v && va && !kslzvvar_invalid(v) && v->var == va->var && !v->active_node && v->key &&
               v->key->kind == kKeyDependent;
    };
    if (!dependent_of(va) || !dependent_of(vb) || (!plain && !dependent_of(vc)))
        return false;
    bool data = false;
    ZVdataType ta = ZV_NONEXISTENT, tb = ZV_NONEXISTENT;
    a = operand_form(manager, left, data, ta);
    b = a ? operand_form(manager, middle, data, tb) : nullptr;
    c = b && !plain ? operand_form(manager, right, data, right_type) : nullptr;
    if (plain)
        right_type = number == AvalInteger ? ZV_INTEGER : number == AvalReal ? ZV_REAL : ZV_COMPLEX;
    ZVdataType first_type = std::max(std::max(ta, tb), (ZVdataType)ZV_REAL);
    type = first_type;
    // A Real less a Complex negates the imaginary part, and a compiler may
    // fold that negation into the second operator's arithmetic in one
    // expression (x + -y as x - y), which can give a NaN of the other sign
    // than the first result's cell read back.
    bool negated = first == 11 && ta != ZV_COMPLEX && tb == ZV_COMPLEX;
    loop = b && (plain || c) && !negated ? chain_loop_of(first, second, ta, tb, right_type) : nullptr;
    return loop && one_by_one(a->key) && one_by_one(b->key) && (!c || one_by_one(c->key)) &&
           right_type <= first_type && (plain || pairs_as_own(a->var->top_node, !reduced));
}

bool MathChain::read_number(ZVdataManager *manager, VALUE_HEADER *right)
{
    bool data = false;
    if (plain)
        c = operand_form(manager, right, data, right_type);
    ZVdataNode *ctop = c ? c->var->top_node : nullptr;
    return c && (!plain || (ctop->level == 0 && ZVdataNode_point_count(ctop) == 1 && !typed(ctop) &&
                            one_by_one(c->key)));
}

_DataKey *MathChain::leaf_key() const
{
    Fit fit;
    return ::result_key(first, a, b, fit);
}

int MathChain::leaf(const LeafCells *result, ZVdataNode *node, int points,
                    const std::function<bool(const ZVdataElement *, int)> &take, IndepStretchCopy *beside) const
{
    LeafCells ac(node, points, a->key->index), bc(node, points, b->key->index),
        cc(plain ? c->var->top_node : node, plain ? 1 : points, c->key->index);
    const LeafCells *in[3] = {&ac, &bc, &cc};
    const bool one[3] = {false, false, plain};
    if (result)
        return stretch_leaf(result, in, one, points, loop, [](ZVdataElement *o) { put_missing(o, false); }, beside);
    // Without a result leaf each piece's cells are made in a buffer, as
    // they would be in the result's cells, and handed on from there.
    ZVdataElement cells[kPointsPerCheck];
    bool going = true;
    int done = stretch_leaf(
        nullptr, in, one, points,
        [&](ZVdataElement *, const ZVdataElement *const *x, const long *strides, int n, long) {
            if (going) {
                loop(cells, x, strides, n, 1);
                going = take(cells, n);
            }
        },
        [&](ZVdataElement *) {
            if (going) {
                cells[0] = ZVdataElement{};
                put_missing(cells, false);
                going = take(cells, 1);
            }
        });
    return done == 1 && going ? 1 : 0;
}

VALUE_HEADER *kslzvvar_math_chain(int first, int second, ZVdataManager *manager, VALUE_HEADER *left,
                                  VALUE_HEADER *middle, VALUE_HEADER *right)
{
    // The leaves' sweep values are looked through for a NaN as they are
    // copied into the result, in the pass that reads the operands' cells,
    // instead of before: a NaN leaves the result unmade all the same, and
    // the two operators run.
    MathChain chain;
    if (!chain.read(first, second, manager, left, middle, right, true))
        return nullptr;
    const _KSLzvvar *a = chain.source(), *b = chain.middle();
    Fit fit;
    Owned owned;
    owned.result = build_result(manager, chain.first_code(), a, b, fit);
    if (!owned.result || !chain.read_number(manager, right))
        return nullptr;
    int r_index = owned.result->key->index;
    Failure failure;
    int done = walk<true>(manager, owned.result->var->top_node, a->var->top_node, b->var->top_node, 1, failure,
                          [&](ZVdataNode *RN, ZVdataNode *AN, ZVdataNode *, int points, LeafPairing) {
                        bool beside = false;
                        if (!own_leaf_independents(manager, RN, AN, beside))
                            return false;
                        // A's sweep values copied whole into R's in the chain's
                        // own pass, the copy check_indep makes, recorded as one
                        // of A's where no value is NaN.
                        std::optional<IndepStretchCopy> values;
                        if (beside)
                            values.emplace(RN, AN, points, true);
                        LeafCells rc(RN, points, r_index);
                        // Every point's one cell is written whole (the result is fresh).
                        WholeWrites fresh(rc.one_cell() ? rc.node() : nullptr, 0, points);
                        bool done = chain.leaf(&rc, AN, points, {}, values ? &*values : nullptr) == 1;
                        if (values)
                            values->note(done);
                        return done;
                    });
    // A walk the operators would refuse is theirs to report; an interrupt
    // has its error pending.
    if (!done)
        return nullptr;
    _KSLzvvar *result = owned.result;
    owned.result = nullptr;
    return return_kslzvvar_to_ksl(result, 1, 0);
}

namespace {
// One leaf matrix inverted in place (row-major n x n). Inverting the
// transpose that LAPACK's column-major order sees gives the transposed
// inverse, which read row-major is the inverse itself.
bool invert(std::vector<double> &m, int n)
{
    std::vector<int> pivots((size_t)n);
    int info = 0, lwork = std::max(1, n * 8);
    dgetrf_(&n, &n, m.data(), &n, pivots.data(), &info);
    if (info != 0)
        return false;
    std::vector<double> work((size_t)lwork);
    dgetri_(&n, m.data(), &n, pivots.data(), work.data(), &lwork, &info);
    return info == 0;
}
bool invert(std::vector<std::complex<double>> &m, int n)
{
    std::vector<int> pivots((size_t)n);
    int info = 0, lwork = std::max(1, n * 8);
    zgetrf_(&n, &n, m.data(), &n, pivots.data(), &info);
    if (info != 0)
        return false;
    std::vector<std::complex<double>> work((size_t)lwork);
    zgetri_(&n, m.data(), &n, pivots.data(), work.data(), &lwork, &info);
    return info == 0;
}
inline std::complex<double> to_std(const complex &z) { return {z.re, z.im}; }
inline std::complex<double> to_std(double x) { return {x, 0.0}; }
inline void store(RealMatElem &r, double x) { r = x; }
inline void store(ComplexMatElem &r, const std::complex<double> &z) { r = complex(z.real(), z.imag()); }

// Inverts every point of one leaf. Returns false when a point was singular.
template <class R, class A> bool invert_leaf(R &r, A &a, int points)
{
    using Number = std::conditional_t<std::is_same_v<R, ComplexMatElem>, std::complex<double>, double>;
    bool all_regular = true;
    int rows = a.rows(), columns = a.cols();
    std::vector<Number> m;
    for (int p = 0; p < points; ++p) {
        r[p];
        a[p];
        if (rows == 1 || columns == 1) {
            for (int i = 0; i < rows; ++i)
                for (int j = 0; j < columns; ++j) {
                    a(i, j);
                    r(i, j);
                    if (!a.assigned() || is_zero(read(a)))
                        store_missing(r);
                    else
                        r = quotient(1.0, read(a));
                }
            continue;
        }
        int n = rows;
        m.assign((size_t)n * (size_t)n, Number{});
        bool present = true;
        for (int k = 0; k < n * n && present; ++k) {
            a(k / n, k % n);
            present = a.assigned();
            if constexpr (std::is_same_v<Number, double>)
                m[(size_t)k] = (double)read(a);
            else
                m[(size_t)k] = to_std(read(a));
        }
        bool regular = present && invert(m, n);
        all_regular = all_regular && (regular || !present);
        for (int k = 0; k < n * n; ++k) {
            r(k / n, k % n);
            if (regular)
                store(r, m[(size_t)k]);
            else
                store_missing(r);
        }
    }
    return all_regular;
}
} // namespace

_KSLzvvar *do_matrix_inverse(ZVdataManager *manager, const _KSLzvvar *v, const char *operation)
{
    ZVdataType type = matrix_operand_type(v, operation, "invert");
    if (type == ZV_NONEXISTENT)
        return nullptr;
    int rows = rows_of(v->key), columns = cols_of(v->key);
    if (rows > 1 && columns > 1 && rows != columns) {
        operation_error(operation, ("cannot invert a " + shape_text(v->key) + " matrix, it is not square").c_str());
        return nullptr;
    }
    _KSLzvvar *result = create_result_like(manager, v, shape_of(v->key), type == ZV_COMPLEX ? ZV_COMPLEX : ZV_REAL);
    if (!result) {
        operation_memory_error(operation);
        return nullptr;
    }
    bool regular = true;
    Failure failure;
    ZVdataNode *top = v->var->top_node;
    // The value walked against itself gives the result its sweep and values.
    int ok = with_accessors(type, ZV_INTEGER, [&](auto at, auto) {
        using A = typename decltype(at)::type;
        using R = std::conditional_t<std::is_same_v<A, ComplexMatElem>, ComplexMatElem, RealMatElem>;
        R r(result);
        A a(const_cast<_KSLzvvar *>(v));
        return walk(manager, result->var->top_node, top, top, 1, failure,
                    [&](ZVdataNode *RN, ZVdataNode *AN, ZVdataNode *, int points, LeafPairing) {
                        r.set_current_node(RN);
                        a.set_current_node(AN);
                        regular = invert_leaf(r, a, points) && regular;
                        return true;
                    });
    });
    if (!ok) {
        report_walk(operation, failure);
        delete_kslzvvar(result);
        return nullptr;
    }
    if (!regular)
        operation_warning(operation, "singular matrix, its inverse has no value");
    return result;
}

_KSLzvvar *do_matrix_transpose(ZVdataManager *manager, const _KSLzvvar *value, const char *operation)
{
    _KSLzvvar *v = const_cast<_KSLzvvar *>(value);
    ZVdataType type = matrix_operand_type(v, operation, "transpose");
    if (type == ZV_NONEXISTENT)
        return nullptr;
    _KSLzvvar *result = create_result_like(manager, v, shape_key(cols_of(v->key), rows_of(v->key)), type);
    if (!result) {
        operation_memory_error(operation);
        return nullptr;
    }
    Failure failure;
    ZVdataNode *top = v->var->top_node;
    // Element (i, k) moves to (k, i) whole, an element without a value too.
    int ok = with_accessors(type, ZV_INTEGER, [&](auto at, auto) {
        using A = typename decltype(at)::type;
        A r(result), a(v);
        return walk(manager, result->var->top_node, top, top, 1, failure,
                    [&](ZVdataNode *RN, ZVdataNode *AN, ZVdataNode *, int points, LeafPairing) {
                        r.set_current_node(RN);
                        a.set_current_node(AN);
                        for (int p = 0; p < points; ++p) {
                            r[p];
                            a[p];
                            for (int i = 0; i < a.rows(); ++i)
                                for (int k = 0; k < a.cols(); ++k) {
                                    a(i, k);
                                    r(k, i);
                                    if (a.selected() && r.selected())
                                        *r.selected() = *a.selected();
                                }
                        }
                        return true;
                    });
    });
    if (!ok) {
        report_walk(operation, failure);
        delete_kslzvvar(result);
        return nullptr;
    }
    return result;
}

VALUE_HEADER *kslzvvar_transpose_oper(VALUE_HEADER *value)
{
    const char *operation = "' transpose operator";
    _KSLzvvar *v = operand(aexpr_dm(), value, operation);
    _KSLzvvar *result = v ? do_matrix_transpose(aexpr_dm(), v, operation) : nullptr;
    delete_kslzvvar(v);
    return return_kslzvvar_to_ksl(result, 1, 0);
}
