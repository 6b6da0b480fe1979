// The interpolation functions of netlist expressions over the trees that the
// rawfile reader returns: interp1 .. interp4 (a natural cubic spline along the
// points, Hermite steps across sweep levels), interp (linear, spline or a
// four-point cubic), lookup (stored points only), rawtoarray and rpsmooth,
// and their derivative entries. Every evaluation outside a table extends it
// linearly and raises the circuit's extrapolation indicator.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/distributions.h"
#include "output/rawfile.h"
#include "output/table_spline.h"
#include "qcl/memory.h"
#include "sym/sym.h"
#include "utils/table_extrapolation.h"

namespace {

// Relative step of the backward differences and tolerance of lookup.
constexpr double kRelativeStep = 9.4e-8;

// The tree being evaluated: its number of variables and doubles per value
// (1 real, 2 complex), taken from its first leaf.
int VarSize = 0;
int VarCpx = 1;
// Scratch of the recursive evaluations, one frame per level; sized before
// each evaluation so that no load allocates once it has grown.
std::vector<double> work;

// Smoothed copies made by rpsmooth, one per source tree, kept until the reset
// between runs so that a call made at every evaluation does not copy again.
struct SmoothedCopy {
    const VectorSet *source;
    VectorSet *copy;
};
std::vector<SmoothedCopy> smoothed;

int width() { return VarSize * VarCpx; }

void raise_extrapolation() { raise_table_extrapolation(); }

const char *plural_verb(int count) { return count < 2 ? "was" : "were"; }

// The record behind a table argument, or null after setting status 15.
VectorSet *table_argument(const ip_pvalue *argument)
{
    if (argument->ndims != 0 || argument->type != SYM_POINTER || argument->value.p == nullptr ||
        *static_cast<const int *>(argument->value.p) != kVectorSetKind) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return nullptr;
    }
    return static_cast<VectorSet *>(argument->value.p);
}

// An independent value: an integer or real scalar (49 for a numeric array,
// 15 for any other type, a string included).
bool independent_argument(const ip_pvalue *argument, double *out)
{
    if (argument->ndims != 0 && !sym_is_string(argument)) {
        gsym_status = SYM_FUNCTION_NO_ARRAYS;
        return false;
    }
    if (argument->type != SYM_INTEGER && argument->type != SYM_REAL) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return false;
    }
    *out = real_value(argument);
    return true;
}

VectorSet *first_leaf(VectorSet *v)
{
    while (v && v->level > 0)
        v = v->first_child;
    return v;
}

// A leaf that can be evaluated: at least one point and its arrays.
bool usable_leaf(const VectorSet *leaf, const char *function)
{
    if (leaf && leaf->count >= 1 && leaf->independent && leaf->variable_count >= 1 && leaf->data)
        return true;
    report_error("    function `%s': the table `%s' holds no data.", function,
                 leaf && leaf->name ? leaf->name : "<no name>");
    return false;
}

// Takes the variable count and value kind from the tree's first leaf and
// sizes the scratch for a walk through `levels' sweep levels.
bool prepare_tree(VectorSet *root, int levels, const char *function)
{
    VectorSet *leaf = first_leaf(root);
    if (!usable_leaf(leaf, function))
        return false;
    VarSize = leaf->variable_count;
    VarCpx = leaf->value_kind == 2 ? 2 : 1;
    size_t needed = static_cast<size_t>(levels + 2) * 8 * width();
    if (work.size() < needed)
        work.resize(needed);
    return true;
}

// The record that the value of level `levels - 1' addresses: levels above it
// are replaced by their first child (their first sweep value).
VectorSet *addressed_root(VectorSet *root, int levels)
{
    while (root && root->level > levels - 1 && root->level > 0)
        root = root->first_child;
    return root;
}

VectorSetInterpCache *cache_of(VectorSet *v)
{
    if (!v->interp) {
        v->interp = static_cast<VectorSetInterpCache *>(MMcalloc(1, sizeof(VectorSetInterpCache)));
        if (!v->interp)
            gsym_status = SYM_OUT_OF_MEMORY;
    }
    return v->interp;
}

// Part p (0 real, 1 imaginary) of variable k at point i of a leaf; what the
// leaf does not hold reads as 0.
inline double leaf_value(const VectorSet *leaf, int k, int i, int p)
{
    if (k >= leaf->variable_count || p >= leaf->value_kind)
        return 0.0;
    return leaf->data[k][static_cast<size_t>(i) * leaf->value_kind + p];
}

inline double slope_of(double dy, double dx) { return dx == 0.0 ? 0.0 : dy / dx; }

} // namespace

// The interval of x in a strictly monotonic table: -1 before the first point
// to n-1 at or beyond the last. A galloping search from `start' brackets x,
// then bisection narrows the bracket.
int search_net(double x, int start, const double *values, int n)
{
    if (n <= 1)
        return 0;
    const bool increasing = values[1] > values[0];
    auto passed = [&](int i) { return increasing ? x >= values[i] : x < values[i]; };
    start = std::clamp(start, 0, n - 1);
    int low, high;
    const bool above = x > values[start];
    if (increasing ? !above : above) {
        int last = start, step = 1, i = start - 1;
        for (;;) {
            if (i < 0) {
                low = -1;
                high = last;
                break;
            }
            if (passed(i)) {
                low = i;
                high = last;
                break;
            }
            last = i;
            step *= 2;
            i -= step;
        }
    } else {
        int last = start, step = 1, i = start + 1;
        for (;;) {
            if (i >= n) {
                low = last;
                high = n;
                break;
            }
            if (!passed(i)) {
                low = last;
                high = i;
                break;
            }
            last = i;
            step *= 2;
            i += step;
        }
    }
    while (high - low > 1) {
        int middle = (low + high) / 2;
        if (passed(middle))
            low = middle;
        else
            high = middle;
    }
    return low;
}

namespace {

// ---- Spline method ----------------------------------------------------------

struct Interval {
    int c;
    bool inside;
    double inverse_h, t1, t2, w, d;
};

// The interval of x found at c (search_net's answer) and its weights; the
// reciprocals of the spacings, where given, are 1 / (xs[c + 1] - xs[c])
// kept for each interval.
inline Interval interval_at(int c, const double *xs, int n, double x, const double *inverse_spacing = nullptr)
{
    Interval iv{};
    if (c >= 0 && c < n - 1) {
        iv.c = c;
        iv.inside = true;
        iv.inverse_h = inverse_spacing ? inverse_spacing[c] : 1.0 / (xs[c + 1] - xs[c]);
        iv.t1 = (x - xs[c]) * iv.inverse_h;
        iv.t2 = (xs[c + 1] - x) * iv.inverse_h;
        iv.w = (x - xs[c]) * (xs[c + 1] - x) * iv.inverse_h;
    } else {
        iv.c = c < 0 ? 0 : n - 1;
        iv.d = x - xs[iv.c];
    }
    return iv;
}

Interval spline_prep(const VectorSetInterpCache *cache, const double *xs, int n, double x)
{
    return interval_at(search_net(x, cache->search_start, xs, n), xs, n, x);
}

// The scales of the slopes at children c and c + 1 of a sweep level of n
// children at independent values xs (n >= 2): the reciprocals of the spans
// of the differences that give them, a zero span giving a zero slope. At
// the first child the slope is the first difference, at the last the last
// one, elsewhere the central difference.
struct AcrossScales {
    double low, high;
};

AcrossScales across_scales(const double *xs, int n, int c)
{
    const double low_span = c == 0 ? xs[1] - xs[0] : c + 1 >= n ? xs[n - 1] - xs[n - 2] : xs[c + 1] - xs[c - 1];
    const double high_span = c + 2 >= n ? xs[n - 1] - xs[n - 2] : xs[c + 2] - xs[c];
    return {slope_of(1.0, low_span), slope_of(1.0, high_span)};
}

// A device evaluates one table at every bias point, three times per point
// (the point and a backward step in each voltage), and the next point lies
// near the last. A prepared table keeps, for each set of independent values
// (the leaves whose points are equal share one), a cursor on the interval
// last found and the reciprocals of its spacings, and for each leaf its
// values at the last two points. Every value is computed as
// the plain walk computes it, so that what is kept equals what would be
// computed again.

bool same_value(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct Grid {
    const double *xs;
    int n;
    // Strictly monotonic in the direction search_net takes from the first
    // two values: then one interval holds x and a check at the cursor finds
    // what the search finds. Otherwise every value is searched as the plain
    // walk searches it.
    bool monotonic;
    bool increasing;
    bool leaves = false;
    int cursor = 0;
    // 1 / (xs[c + 1] - xs[c]) for each interval c, and the slope scales of
    // a sweep level (across_scales) for each child c.
    std::vector<double> inverse_spacing;
    std::vector<AcrossScales> scales;
};

bool strictly_monotonic(const double *xs, int n)
{
    if (n < 2)
        return false;
    const bool increasing = xs[1] > xs[0];
    for (int i = 1; i < n; ++i)
        if (increasing ? !(xs[i] > xs[i - 1]) : !(xs[i] < xs[i - 1]))
            return false;
    return true;
}

// Whether c is what search_net(x, 0, ...) answers on strictly monotonic
// values. From the first point the search steps downward, to -1, unless x
// lies beyond it in the table's direction (above it, or for decreasing values
// not above it); from there it answers the last point that x has passed (x at
// or above it, for decreasing values below it), the first point counting as
// passed. So a value equal to a point lies in the interval it starts, the
// first point's excepted where the values increase.
bool searched_from_first(const double *xs, int n, double x, int c)
{
    const bool increasing = xs[1] > xs[0];
    const bool upward = increasing ? x > xs[0] : !(x > xs[0]);
    if (!upward)
        return c == -1;
    auto passed = [&](int i) { return i < n && (i == 0 || (increasing ? x >= xs[i] : x < xs[i])); };
    return c >= 0 && c < n && passed(c) && !passed(c + 1);
}

// search_net's interval of x from the first point: where the values are
// monotonic, at the cursor or next to it when the check above holds there.
int grid_search_from(Grid &g, const VectorSetInterpCache *cache, double x)
{
    if (g.monotonic && cache->search_start == 0)
        for (int c : {g.cursor, g.cursor + 1, g.cursor - 1})
            if (searched_from_first(g.xs, g.n, x, c))
                return g.cursor = c;
    const int c = search_net(x, cache->search_start, g.xs, g.n);
    g.cursor = c;
    return c;
}

// The check above for increasing values at an inner interval, the common
// case, first: x beyond the first point, passed the cursor's and short of
// the next.
inline int grid_search(Grid &g, const VectorSetInterpCache *cache, double x)
{
    const int c = g.cursor;
    if (g.increasing && g.monotonic && c >= 0 && c < g.n - 1 && x > g.xs[0] && (c == 0 || x >= g.xs[c]) &&
        x < g.xs[c + 1] && cache->search_start == 0)
        return c;
    return grid_search_from(g, cache, x);
}

// Inline at each use: the walk finds three or four intervals per call.
[[gnu::always_inline]] inline Interval grid_prep(Grid &g, const VectorSetInterpCache *cache, double x)
{
    return interval_at(grid_search(g, cache, x), g.xs, g.n, x, g.inverse_spacing.data());
}

// One record of a prepared tree: its set of independent values (null for a
// record the walk does not interpolate along), its children, and for a leaf
// its values (width doubles each) at the last two points with whether each
// lay outside.
struct Node {
    VectorSet *record = nullptr;
    Grid *grid = nullptr;
    Node *first_child = nullptr; // the children follow it
    int children = 0;
    // A leaf whose data usable_leaf accepts (it does not change), and the
    // coefficients of its cubics, built at its first evaluation.
    bool usable = false;
    // Coefficients that could not be allocated leave the leaf to the plain
    // walk, which needs none.
    bool coefficients_refused = false;
    int variables = 0;
    std::vector<double> coefficients;
    double kept_x[2] = {};
    bool kept_outside[2] = {};
    int kept_count = 0, kept_next = 0;
    double *kept_values = nullptr;
};

// The cubic through (x[c], y0) and (x[c+1], y1) whose end slopes less the
// secant are e0 and e1.
inline double hermite_from(const Interval &iv, double y0, double y1, double e0, double e1)
{
    return iv.w * (iv.t2 * e0 - iv.t1 * e1) + iv.t2 * y0 + iv.t1 * y1;
}

// body.operator()<N>(q) for positions q .. q + N - 1 of [from, end), two at a
// time and the last alone. A body that loads its N positions into arrays,
// computes each lane from them and stores them last lets the compiler
// take the two lanes in one vector operation; each lane is computed by the
// operations a single position takes, so the values are the same.
template <class Body> inline void by_pairs(int from, int end, Body body)
{
    int q = from;
    for (; q + 1 < end; q += 2)
        body.template operator()<2>(q);
    if (q < end)
        body.template operator()<1>(q);
}

// The cubic through (x[c], y0) and (x[c+1], y1) with end slopes k0 and k1.
inline double hermite(const Interval &iv, double y0, double y1, double k0, double k1)
{
    double s = (y1 - y0) * iv.inverse_h;
    return hermite_from(iv, y0, y1, k0 - s, k1 - s);
}

void free_slopes(double **slopes, int count)
{
    if (!slopes)
        return;
    for (int k = 0; k < count; ++k)
        MMfree(slopes[k]);
    MMfree(slopes);
}

// The slopes of the natural cubic spline (zero second derivative at both
// ends) of every variable of a leaf: one tridiagonal system, factored once
// without pivoting and solved for each variable and part. Quiet: the caller
// reports a failure.
enum class SlopeBuild { Built, Singular, NoMemory };

SlopeBuild natural_slopes(const VectorSet *leaf, double ***built)
{
    const int n = leaf->count, stride = leaf->value_kind, variables = leaf->variable_count;
    const double *x = leaf->independent;
    std::vector<double> sub(n), diagonal(n), super(n), multiplier(n), rhs(n), secant(n), spacing(n);
    for (int i = 1; i < n; ++i)
        spacing[i] = x[i] - x[i - 1];
    diagonal[0] = 2;
    super[0] = 1;
    for (int i = 1; i < n - 1; ++i) {
        sub[i] = spacing[i + 1];
        diagonal[i] = 2 * (x[i + 1] - x[i - 1]);
        super[i] = spacing[i];
    }
    sub[n - 1] = 1;
    diagonal[n - 1] = 2;
    for (int i = 1; i < n; ++i) {
        if (diagonal[i - 1] == 0.0 || !std::isfinite(diagonal[i - 1]))
            diagonal[i - 1] = 0.0;
        else {
            multiplier[i] = sub[i] / diagonal[i - 1];
            diagonal[i] -= multiplier[i] * super[i - 1];
        }
        if (diagonal[i - 1] == 0.0)
            break;
    }
    for (int i = 0; i < n; ++i)
        if (diagonal[i] == 0.0 || !std::isfinite(diagonal[i]) || (i > 0 && spacing[i] == 0.0))
            return SlopeBuild::Singular;
    auto **slopes = static_cast<double **>(MMcalloc(static_cast<size_t>(variables), sizeof(double *)));
    if (!slopes)
        return SlopeBuild::NoMemory;
    for (int k = 0; k < variables; ++k) {
        slopes[k] = static_cast<double *>(MMcalloc(static_cast<size_t>(n) * stride, sizeof(double)));
        if (!slopes[k]) {
            free_slopes(slopes, variables);
            return SlopeBuild::NoMemory;
        }
        for (int p = 0; p < stride; ++p) {
            const double *y = leaf->data[k];
            for (int i = 1; i < n; ++i)
                secant[i] = (y[i * stride + p] - y[(i - 1) * stride + p]) / spacing[i];
            rhs[0] = 3 * secant[1];
            for (int i = 1; i < n - 1; ++i)
                rhs[i] = 3 * (spacing[i] * secant[i + 1] + spacing[i + 1] * secant[i]);
            rhs[n - 1] = 3 * secant[n - 1];
            for (int i = 1; i < n; ++i)
                rhs[i] -= multiplier[i] * rhs[i - 1];
            double *out = slopes[k];
            out[(n - 1) * stride + p] = rhs[n - 1] / diagonal[n - 1];
            for (int i = n - 2; i >= 0; --i)
                out[i * stride + p] = (rhs[i] - super[i] * out[(i + 1) * stride + p]) / diagonal[i];
        }
    }
    *built = slopes;
    return SlopeBuild::Built;
}

// natural_slopes into the leaf's cache, or false after the message (or the
// status of exhausted memory).
bool build_slopes(VectorSet *leaf, VectorSetInterpCache *cache)
{
    double **slopes = nullptr;
    switch (natural_slopes(leaf, &slopes)) {
    case SlopeBuild::Built:
        cache->slopes = slopes;
        return true;
    case SlopeBuild::Singular:
        report_error("    Spline coefficient matrix is singular.\n"
                     "        This can occur when two independent variables\n"
                     "        in the dataset have the same value.");
        return false;
    case SlopeBuild::NoMemory:
        break;
    }
    gsym_status = SYM_OUT_OF_MEMORY;
    return false;
}

bool spline_leaf(VectorSet *leaf, double x, double *out, const char *function)
{
    if (!usable_leaf(leaf, function))
        return false;
    const int n = leaf->count, stride = leaf->value_kind;
    if (n == 1) {
        for (int k = 0; k < VarSize; ++k)
            for (int p = 0; p < VarCpx; ++p)
                out[k * VarCpx + p] = leaf_value(leaf, k, 0, p);
        return true;
    }
    VectorSetInterpCache *cache = cache_of(leaf);
    if (!cache || (!cache->slopes && !build_slopes(leaf, cache)))
        return false;
    Interval iv = spline_prep(cache, leaf->independent, n, x);
    if (!iv.inside)
        raise_extrapolation();
    const int c = iv.c;
    for (int k = 0; k < VarSize; ++k)
        for (int p = 0; p < VarCpx; ++p) {
            double &value = out[k * VarCpx + p];
            if (k >= leaf->variable_count || p >= stride) {
                value = 0.0;
                continue;
            }
            const double *y = leaf->data[k] + p, *slope = cache->slopes[k] + p;
            if (iv.inside)
                value = hermite(iv, y[c * stride], y[(c + 1) * stride], slope[c * stride], slope[(c + 1) * stride]);
            else
                value = y[c * stride] + slope[c * stride] * iv.d;
        }
    return true;
}

// Child i of a sweep level (the last one when there are fewer).
VectorSet *child_at(VectorSet *v, int i)
{
    VectorSet *child = v->first_child;
    for (int j = 0; j < i && child && child->next; ++j)
        child = child->next;
    return child;
}

// The children of a sweep level that its interval c reads: c - 1 to c + 2,
// each within the level.
struct Neighbours {
    int index[4];
};

Neighbours neighbours_of(int c, int n) { return {{c == 0 ? c : c - 1, c, std::min(c + 1, n - 1), std::min(c + 2, n - 1)}}; }

// One position of the step across a sweep level inside its interval:
// the Hermite step from y1 (child c) to y2 (child c + 1) whose end slopes
// are the differences (y2 - y0) and (y3 - y1) at the scales, where y0 is
// child c - 1 (child c at the first interval) and y3 child c + 2 (child
// c + 1 at the last). Its end slopes less the secant go into e0 and e1.
inline double across_inside(const Interval &iv, const AcrossScales &scale, double y0, double y1, double y2, double y3,
                            double &e0, double &e1)
{
    const double s = (y2 - y1) * iv.inverse_h;
    e0 = (y2 - y0) * scale.low - s;
    e1 = (y3 - y1) * scale.high - s;
    return hermite_from(iv, y1, y2, e0, e1);
}

// The spline value of a sweep level of n children at independent values xs
// from the values Y of its four neighbours (neighbours_of) into out (w
// doubles, from position `from` up to, not including, `end` where that is
// given), at the scales of its interval: a Hermite step between children c
// and c + 1 whose end slopes are differences of the neighbours. Inside the
// level, with `kept` given, the end slopes less the secant go into
// kept[0 .. w) and kept[w .. 2w) as well: another value in the same interval
// from the same neighbours takes them (across_kept).
void across_level(const Interval &interval, const AcrossScales &scale, int n, const double *const Y[4], double *out,
                  int w, double *kept = nullptr, int from = 0, int end = -1)
{
    const Interval iv = interval;
    const int c = iv.c;
    const int last = end < 0 ? w : end;
    const bool one_sided = c == 0 || c + 1 >= n;
    if (one_sided || !iv.inside)
        raise_extrapolation();
    if (!iv.inside) {
        // The slope at child c from the pair (high, low) of the four.
        const double *k0_high = c + 1 >= n ? Y[1] : Y[2], *k0_low = c == 0 ? Y[1] : Y[0];
        for (int q = from; q < last; ++q)
            out[q] = Y[1][q] + (k0_high[q] - k0_low[q]) * scale.low * iv.d;
        return;
    }
    const double *low = c == 0 ? Y[1] : Y[0], *high = c + 2 >= n ? Y[2] : Y[3];
    by_pairs(from, last, [&]<int N>(int q) {
        double y0[N], y1[N], y2[N], y3[N], e0[N], e1[N], value[N];
        for (int j = 0; j < N; ++j) {
            y0[j] = low[q + j];
            y1[j] = Y[1][q + j];
            y2[j] = Y[2][q + j];
            y3[j] = high[q + j];
        }
        for (int j = 0; j < N; ++j)
            value[j] = across_inside(iv, scale, y0[j], y1[j], y2[j], y3[j], e0[j], e1[j]);
        for (int j = 0; j < N; ++j) {
            if (kept) {
                kept[q + j] = e0[j];
                kept[w + q + j] = e1[j];
            }
            out[q + j] = value[j];
        }
    });
}

// across_level at another value inside the same interval (of n children)
// from the same neighbours Y, whose end slopes less the secant an earlier
// across_level kept, at positions from to end.
void across_kept(const Interval &interval, int n, const double *const Y[4], const double *kept, double *out, int w,
                 int from, int end)
{
    const Interval iv = interval;
    if (iv.c == 0 || iv.c + 1 >= n)
        raise_extrapolation();
    by_pairs(from, end, [&]<int N>(int q) {
        double y0[N], y1[N], e0[N], e1[N], value[N];
        for (int j = 0; j < N; ++j) {
            y0[j] = Y[1][q + j];
            y1[j] = Y[2][q + j];
            e0[j] = kept[q + j];
            e1[j] = kept[w + q + j];
        }
        for (int j = 0; j < N; ++j)
            value[j] = hermite_from(iv, y0[j], y1[j], e0[j], e1[j]);
        for (int j = 0; j < N; ++j)
            out[q + j] = value[j];
    });
}

// The refusal of a sweep level without children.
void report_empty_sweep(const VectorSet *v, const char *function)
{
    report_error("    function `%s': the sweep `%s' holds no data.", function, v->name ? v->name : "<no name>");
}

// The spline value of record v at the values x (x[level] for each level)
// into out; frame is this level's scratch, the levels below use what follows.
bool spline_record(VectorSet *v, const double *x, double *out, double *frame, const char *function)
{
    if (v->level == 0)
        return spline_leaf(v, x[0], out, function);
    const int n = v->count, w = width();
    if (!v->first_child) {
        report_empty_sweep(v, function);
        return false;
    }
    double *below = frame + 4 * w;
    if (n < 2 || !v->independent) {
        raise_extrapolation();
        return spline_record(v->first_child, x, out, below, function);
    }
    VectorSetInterpCache *cache = cache_of(v);
    if (!cache)
        return false;
    const Interval iv = spline_prep(cache, v->independent, n, x[v->level]);
    const Neighbours around = neighbours_of(iv.c, n);
    const double *Y[4];
    VectorSet *child = v->first_child;
    int at = 0;
    for (int j = 0; j < 4; ++j) {
        if (j > 0 && around.index[j] == around.index[j - 1]) {
            Y[j] = Y[j - 1];
            continue;
        }
        while (at < around.index[j] && child->next) {
            child = child->next;
            ++at;
        }
        if (!spline_record(child, x, frame + j * w, below, function))
            return false;
        Y[j] = frame + j * w;
    }
    across_level(iv, across_scales(v->independent, n, iv.c), n, Y, out, w);
    return true;
}

// The values of a prepared leaf at x, kept for its last two points: the
// slot that holds them (raising the indicator as their evaluation did), or
// null.
const double *kept_leaf_values(const Node *node, double x)
{
    for (int k = 0; k < node->kept_count; ++k)
        if (same_value(node->kept_x[k], x)) {
            if (node->kept_outside[k])
                raise_extrapolation();
            return node->kept_values + k * width();
        }
    return nullptr;
}

// The slot for the values of a leaf at x, which replaces the older of the
// two kept.
double *keep_leaf_values(Node *node, double x, bool outside)
{
    const int k = node->kept_next;
    node->kept_x[k] = x;
    node->kept_outside[k] = outside;
    node->kept_next = 1 - k;
    node->kept_count = std::min(node->kept_count + 1, 2);
    return node->kept_values + k * width();
}

// The coefficients of the cubics of a prepared leaf: for each interval the
// end values of every variable (the first `variables`), then their end
// slopes less the secant (each computed as hermite() computes it), so
// that the variables' cubics read neighbouring values.
bool build_coefficients(const VectorSet *leaf, const VectorSetInterpCache *cache, Node *node)
{
    const int n = leaf->count, stride = leaf->value_kind;
    const int variables = std::min(VarSize, leaf->variable_count);
    const double *xs = leaf->independent;
    node->variables = variables;
    try {
        node->coefficients.resize(static_cast<size_t>(n - 1) * static_cast<size_t>(variables) * 4);
    } catch (const std::bad_alloc &) {
        node->coefficients_refused = true;
        return false;
    }
    double *q = node->coefficients.data();
    for (int c = 0; c < n - 1; ++c, q += 4 * variables) {
        const double inverse_h = 1.0 / (xs[c + 1] - xs[c]);
        for (int k = 0; k < variables; ++k) {
            const double *y = leaf->data[k], *slope = cache->slopes[k];
            const double y0 = y[c * stride], y1 = y[(c + 1) * stride], secant = (y1 - y0) * inverse_h;
            q[k] = y0;
            q[variables + k] = y1;
            q[2 * variables + k] = slope[c * stride] - secant;
            q[3 * variables + k] = slope[(c + 1) * stride] - secant;
        }
    }
    return true;
}

// The values of variables `from` up to, not including, `last` (at most
// node->variables) of a prepared leaf whose coefficients are built in its
// interval iv into out: its cubics inside, outside its linear extension,
// raising the indicator.
void leaf_cubics(const Node *node, const VectorSetInterpCache *cache, const Interval &interval, double *out,
                 int from, int last)
{
    const Interval iv = interval;
    const VectorSet *leaf = node->record;
    const int c = iv.c, variables = node->variables, stride = leaf->value_kind;
    if (iv.inside) {
        const double *q = node->coefficients.data() + static_cast<size_t>(c) * static_cast<size_t>(variables) * 4;
        by_pairs(from, last, [&]<int N>(int k) {
            double y0[N], y1[N], e0[N], e1[N], value[N];
            for (int j = 0; j < N; ++j) {
                y0[j] = q[k + j];
                y1[j] = q[variables + k + j];
                e0[j] = q[2 * variables + k + j];
                e1[j] = q[3 * variables + k + j];
            }
            for (int j = 0; j < N; ++j)
                value[j] = hermite_from(iv, y0[j], y1[j], e0[j], e1[j]);
            for (int j = 0; j < N; ++j)
                out[k + j] = value[j];
        });
    } else {
        raise_extrapolation();
        for (int k = from; k < last; ++k)
            out[k] = leaf->data[k][c * stride] + cache->slopes[k][c * stride] * iv.d;
    }
}

// The spline values of a prepared leaf at x, as spline_leaf gives them: the
// values at its last two points kept, its interval from its set of values
// and its cubics from their coefficients. Where the coefficients could not
// be had the leaf is walked as spline_leaf walks it, into scratch. Null
// where it cannot be evaluated.
const double *prepared_leaf(Node *node, double x, double *scratch, const char *function)
{
    if (const double *kept = kept_leaf_values(node, x))
        return kept;
    VectorSet *leaf = node->record;
    if (!node->usable || leaf->count == 1 || node->coefficients_refused)
        return spline_leaf(leaf, x, scratch, function) ? scratch : nullptr;
    VectorSetInterpCache *cache = cache_of(leaf);
    if (!cache || (!cache->slopes && !build_slopes(leaf, cache)))
        return nullptr;
    if (node->coefficients.empty() && !build_coefficients(leaf, cache, node))
        return spline_leaf(leaf, x, scratch, function) ? scratch : nullptr;
    const Interval iv = grid_prep(*node->grid, cache, x);
    double *out = keep_leaf_values(node, x, !iv.inside);
    leaf_cubics(node, cache, iv, out, 0, node->variables);
    std::fill(out + node->variables, out + VarSize, 0.0);
    return out;
}

// spline_record over a prepared tree: the values of record node->record at
// x, in out or in a leaf's kept slot; null where it cannot be evaluated.
const double *prepared_record(Node *node, const double *x, double *out, double *frame, const char *function)
{
    VectorSet *v = node->record;
    if (v->level == 0)
        return prepared_leaf(node, x[0], out, function);
    const int n = v->count, w = width();
    if (!v->first_child) {
        report_empty_sweep(v, function);
        return nullptr;
    }
    double *below = frame + 4 * w;
    if (n < 2 || !v->independent) {
        raise_extrapolation();
        return prepared_record(node->first_child, x, out, below, function);
    }
    VectorSetInterpCache *cache = cache_of(v);
    if (!cache)
        return nullptr;
    const Interval iv = grid_prep(*node->grid, cache, x[v->level]);
    const Neighbours around = neighbours_of(iv.c, n);
    const double *Y[4];
    for (int j = 0; j < 4; ++j) {
        if (j > 0 && around.index[j] == around.index[j - 1]) {
            Y[j] = Y[j - 1];
            continue;
        }
        Node *child = node->first_child + std::min(around.index[j], node->children - 1);
        if (!(Y[j] = prepared_record(child, x, frame + j * w, below, function)))
            return nullptr;
    }
    across_level(iv, node->grid->scales[static_cast<size_t>(iv.c)], n, Y, out, w);
    return out;
}

// ---- Linear and cubic methods --------------------------------------------

// Value Y and derivative D of record v at x (x[level]), dx the derivatives
// of the independent values (null: no derivative wanted).
bool stepped_record(VectorSet *v, int method, const double *x, const double *dx, double *Y, double *D,
                    double *frame, const char *function)
{
    const int w = width();
    const bool leaf = v->level == 0;
    if (leaf ? !usable_leaf(v, function) : !v->first_child || !v->independent) {
        if (!leaf)
            report_error("    function `%s': the sweep `%s' holds no data.", function,
                         v->name ? v->name : "<no name>");
        return false;
    }
    const int n = v->count;
    const double *xs = v->independent;
    const double at_x = x[v->level], d_x = dx ? dx[v->level] : 0.0;
    double *below = frame + 8 * w;
    // The values (and inner derivatives) at point i of this level.
    double *P[4], *DP[4];
    auto fetch = [&](int slot, int i) -> bool {
        P[slot] = frame + slot * w;
        DP[slot] = frame + (4 + slot) * w;
        if (leaf) {
            for (int k = 0; k < VarSize; ++k)
                for (int p = 0; p < VarCpx; ++p) {
                    P[slot][k * VarCpx + p] = leaf_value(v, k, i, p);
                    DP[slot][k * VarCpx + p] = 0.0;
                }
            return true;
        }
        return stepped_record(child_at(v, i), method, x, dx, P[slot], DP[slot], below, function);
    };
    if (n < 2) {
        if (!fetch(0, 0))
            return false;
        std::copy(P[0], P[0] + w, Y);
        std::fill(D, D + w, 0.0);
        return true;
    }
    int c = search_net(at_x, n / 2, xs, n);
    if (c < 0 || c >= n - 1) {
        c = c < 0 ? 0 : n - 2;
        raise_extrapolation();
    }
    const double h = xs[c + 1] - xs[c];
    if (method == 2 && c >= 1 && c <= n - 3) {
        for (int j = 0; j < 4; ++j)
            if (!fetch(j, c - 1 + j))
                return false;
        const double d = at_x - xs[c], left = xs[c + 1] - xs[c - 1], right = xs[c + 2] - xs[c];
        // The cubic through the middle pair with the central-difference
        // slopes; as every coefficient is linear in the values, the inner
        // derivatives follow by the same formula.
        auto cubic = [&](double *const *V, int q, double *partial) {
            double k0 = (V[2][q] - V[0][q]) / left, k1 = (V[3][q] - V[1][q]) / right;
            double s = (V[2][q] - V[1][q]) / h;
            double c2 = (3 * s - 2 * k0 - k1) / h, c3 = (k0 + k1 - 2 * s) / (h * h);
            if (partial)
                *partial = k0 + 2 * c2 * d + 3 * c3 * d * d;
            return V[1][q] + k0 * d + c2 * d * d + c3 * d * d * d;
        };
        for (int q = 0; q < w; ++q) {
            double partial = 0;
            Y[q] = cubic(P, q, &partial);
            D[q] = cubic(DP, q, nullptr) + partial * d_x;
        }
        return true;
    }
    if (!fetch(0, c) || !fetch(1, c + 1))
        return false;
    const double weight = (at_x - xs[c]) / h;
    for (int q = 0; q < w; ++q) {
        double rise = P[1][q] - P[0][q];
        Y[q] = P[0][q] + rise * weight;
        D[q] = (1 - weight) * DP[0][q] + weight * DP[1][q] + rise * d_x / h;
    }
    return true;
}

// ---- Calls -----------------------------------------------------------------

bool set_values(ip_pvalue *result, const double *values)
{
    if (VarSize == 1) {
        if (VarCpx == 2)
            set_complex(result, values[0], values[1]);
        else
            set_real(result, values[0]);
        return true;
    }
    return set_array(result, VarCpx == 2 ? SYM_COMPLEX : SYM_REAL, {VarSize}, values,
                     static_cast<size_t>(width()) * sizeof(double));
}

// The arguments of one interpolation: the table and k independent values.
struct Call {
    VectorSet *root = nullptr;
    std::vector<double> x;
};

bool read_call(ip_pvalue *table, ip_pvalue *independent, int k, Call *call)
{
    call->root = table_argument(table);
    if (!call->root)
        return false;
    call->x.resize(static_cast<size_t>(std::max(k, 1)));
    for (int i = 0; i < k; ++i)
        if (!independent_argument(&independent[i], &call->x[i]))
            return false;
    return true;
}

// Evaluates method 0, 1 or 2 at the call's values into out (width doubles),
// and for methods 0 and 2 the derivative into derivative when dx is given.
bool evaluate(const Call &call, int method, const double *dx, double *out, double *derivative,
              const char *function)
{
    const int k = static_cast<int>(call.x.size());
    VectorSet *root = addressed_root(call.root, k);
    if (!root || !prepare_tree(root, root->level, function))
        return false;
    // The values by level: level L reads the value L; a tree shallower than
    // the values given leaves the outer ones unused.
    double *frame = work.data();
    if (method == 1)
        return spline_record(root, call.x.data(), out, frame, function);
    std::vector<double> unused;
    if (!derivative) {
        unused.resize(static_cast<size_t>(width()));
        derivative = unused.data();
    }
    return stepped_record(root, method, call.x.data(), dx, out, derivative, frame, function);
}

// The spline derivative by backward differences in each value whose
// derivative is nonzero.
bool spline_derivative(Call &call, const double *dx, double *out, const char *function)
{
    std::vector<double> base, stepped;
    VectorSet *root = addressed_root(call.root, static_cast<int>(call.x.size()));
    if (!root || !prepare_tree(root, root->level, function))
        return false;
    const int w = width();
    base.resize(static_cast<size_t>(w));
    stepped.resize(static_cast<size_t>(w));
    if (!evaluate(call, 1, nullptr, base.data(), nullptr, function))
        return false;
    std::fill(out, out + w, 0.0);
    for (size_t i = 0; i < call.x.size(); ++i) {
        if (dx[i] == 0.0)
            continue;
        const double x = call.x[i], h = std::max(std::fabs(x) * kRelativeStep, kRelativeStep);
        call.x[i] = x - h;
        bool ok = evaluate(call, 1, nullptr, stepped.data(), nullptr, function);
        call.x[i] = x;
        if (!ok)
            return false;
        for (int q = 0; q < w; ++q)
            out[q] += (base[q] - stepped[q]) * dx[i] / h;
    }
    return true;
}

bool derivative_values(const ip_pvalue *derivatives, int k, std::vector<double> *dx)
{
    dx->assign(static_cast<size_t>(std::max(k, 1)), 0.0);
    for (int i = 0; i < k; ++i)
        if (!independent_argument(&derivatives[i], &(*dx)[i]))
            return false;
    return true;
}

// The call of the device loads: its arguments and results are kept between
// calls, so that an evaluation allocates nothing but the result it returns.
Call spline_call;
std::vector<double> spline_values;

void interp_n(ip_pvalue *result, ip_pvalue *arguments, int count, const char *function)
{
    sym_clear_result(result);
    Call &call = spline_call;
    if (count < 1 || !read_call(&arguments[0], &arguments[1], count - 1, &call))
        return;
    VectorSet *root = addressed_root(call.root, count - 1);
    if (!root || !prepare_tree(root, root->level, function))
        return;
    spline_values.resize(static_cast<size_t>(width()));
    if (evaluate(call, 1, nullptr, spline_values.data(), nullptr, function))
        set_values(result, spline_values.data());
}

void interp_n_derivative(ip_pvalue *result, ip_pvalue *arguments, int count, const char *function)
{
    sym_clear_result(result);
    const int n = count / 2, k = n - 1;
    Call call;
    std::vector<double> dx;
    if (n < 1 || !read_call(&arguments[0], &arguments[1], k, &call) ||
        !derivative_values(&arguments[n + 1], k, &dx))
        return;
    VectorSet *root = addressed_root(call.root, k);
    if (!root || !prepare_tree(root, root->level, function))
        return;
    std::vector<double> values(static_cast<size_t>(width()));
    if (spline_derivative(call, dx.data(), values.data(), function))
        set_values(result, values.data());
}

bool argument_count_at_least(const char *function, int count, int least)
{
    if (count >= least)
        return true;
    report_error("function `%s': not enough arguments specified.\n"
                 "    Expected at least %d arguments, but only %d %s given.",
                 function, least, count, plural_verb(count));
    return false;
}

bool read_method(const ip_pvalue *argument, int *method)
{
    int status = get_integer_sym_val("interp", argument, 0, 2, method);
    if (status != 0) {
        if (status != SYM_REPORTED)
            gsym_status = status;
        return false;
    }
    return true;
}

// ---- Lookup --------------------------------------------------------------

// The point of a level whose value equals x within the relative tolerance,
// or -1.
int matching_point(const double *xs, int n, double x)
{
    int c = search_net(x, n / 2, xs, n);
    auto matches = [&](int i) { return std::fabs(x - xs[i]) <= std::fabs(xs[i]) * kRelativeStep; };
    if (c < 0 || c > n - 1)
        return -1;
    if (matches(c))
        return c;
    if (c + 1 < n && matches(c + 1))
        return c + 1;
    return -1;
}

// ---- Phase smoothing -------------------------------------------------------

void drop_caches(VectorSet *v)
{
    for (; v; v = v->next) {
        if (v->interp) {
            if (v->level == 0)
                free_slopes(v->interp->slopes, v->variable_count);
            else
                free_slopes(v->interp->slopes, 0);
            MMfree(v->interp->last_results);
            MMfree(v->interp);
            v->interp = nullptr;
        }
        if (v->level > 0)
            drop_caches(v->first_child);
    }
}

// Every complex value of every leaf becomes (magnitude, phase), the phase
// unwrapped along the points: at most one turn of 2 pi per point.
void smooth_phases(VectorSet *v)
{
    constexpr double kTurn = 6.283185307179586, kLimit = 3.1415936535897933;
    for (; v; v = v->next) {
        if (v->level > 0) {
            smooth_phases(v->first_child);
            continue;
        }
        if (v->value_kind != 2 || !v->data)
            continue;
        for (int k = 0; k < v->variable_count; ++k) {
            double *y = v->data[k], correction = 0, previous = 0;
            for (int i = 0; i < v->count; ++i) {
                double re = y[2 * i], im = y[2 * i + 1];
                double phase = re == 0.0 && im == 0.0 ? 0.0 : std::atan2(im, re);
                y[2 * i] = std::sqrt(re * re + im * im);
                phase += correction;
                if (i > 0) {
                    if (phase - previous > kLimit) {
                        phase -= kTurn;
                        correction -= kTurn;
                    } else if (phase - previous < -kLimit) {
                        phase += kTurn;
                        correction += kTurn;
                    }
                }
                y[2 * i + 1] = phase;
                previous = phase;
            }
        }
    }
}

std::string trimmed(const char *text)
{
    std::string s = text ? text : "";
    size_t first = s.find_first_not_of(" \t\r\n"), last = s.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

bool same_text(const std::string &a, const char *b)
{
    if (!b || a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

void do_interp1(ip_pvalue *result, ip_pvalue *arguments, int count) { interp_n(result, arguments, count, "interp1"); }
void do_interp2(ip_pvalue *result, ip_pvalue *arguments, int count) { interp_n(result, arguments, count, "interp2"); }
void do_interp3(ip_pvalue *result, ip_pvalue *arguments, int count) { interp_n(result, arguments, count, "interp3"); }
void do_interp4(ip_pvalue *result, ip_pvalue *arguments, int count) { interp_n(result, arguments, count, "interp4"); }

void deriv_interp1(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    interp_n_derivative(result, arguments, count, "interp1");
}
void deriv_interp2(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    interp_n_derivative(result, arguments, count, "interp2");
}
void deriv_interp3(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    interp_n_derivative(result, arguments, count, "interp3");
}
void deriv_interp4(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    interp_n_derivative(result, arguments, count, "interp4");
}

// interp(method, table, x1, ..., xk): 0 linear, 1 spline, 2 cubic.
void do_interp(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    if (!argument_count_at_least("interp", count, 3))
        return;
    int method = 0;
    Call call;
    if (!read_method(&arguments[0], &method) || !read_call(&arguments[1], &arguments[2], count - 2, &call))
        return;
    VectorSet *root = addressed_root(call.root, count - 2);
    if (!root || !prepare_tree(root, root->level, "interp"))
        return;
    std::vector<double> values(static_cast<size_t>(width()));
    if (evaluate(call, method, nullptr, values.data(), nullptr, "interp"))
        set_values(result, values.data());
}

void deriv_interp(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    const int n = count / 2;
    if (!argument_count_at_least("interp", n, 3))
        return;
    const int k = n - 2;
    int method = 0;
    Call call;
    std::vector<double> dx;
    if (!read_method(&arguments[0], &method) || !read_call(&arguments[1], &arguments[2], k, &call) ||
        !derivative_values(&arguments[n + 2], k, &dx))
        return;
    VectorSet *root = addressed_root(call.root, k);
    if (!root || !prepare_tree(root, root->level, "interp"))
        return;
    std::vector<double> values(static_cast<size_t>(width())), derivative(values.size());
    bool ok = method == 1 ? spline_derivative(call, dx.data(), derivative.data(), "interp")
                          : evaluate(call, method, dx.data(), values.data(), derivative.data(), "interp");
    if (ok)
        set_values(result, derivative.data());
}

// lookup(table, x1, ..., xk): the stored values of the point whose
// independent values equal x1 ... xk, or the real 0 when there is none.
void do_lookup(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    if (!argument_count_at_least("lookup", count, 2))
        return;
    Call call;
    if (!read_call(&arguments[0], &arguments[1], count - 1, &call))
        return;
    VectorSet *v = addressed_root(call.root, count - 1);
    if (!v || !prepare_tree(v, v->level, "lookup"))
        return;
    while (v->level > 0) {
        int i = v->independent && v->first_child ? matching_point(v->independent, v->count, call.x[v->level]) : -1;
        if (i < 0) {
            set_real(result, 0.0);
            return;
        }
        v = child_at(v, i);
    }
    if (!usable_leaf(v, "lookup"))
        return;
    int i = matching_point(v->independent, v->count, call.x[0]);
    if (i < 0) {
        set_real(result, 0.0);
        return;
    }
    std::vector<double> values(static_cast<size_t>(width()));
    for (int k = 0; k < VarSize; ++k)
        for (int p = 0; p < VarCpx; ++p)
            values[k * VarCpx + p] = leaf_value(v, k, i, p);
    set_values(result, values.data());
}

// rawtoarray(leaf [, name]): one variable at every point of a leaf.
void do_rawtoarray(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    if (count < 1 || count > 2) {
        report_error("    function `%s': illegal number of arguments", "rawtoarray");
        return;
    }
    VectorSet *leaf = table_argument(&arguments[0]);
    if (!leaf)
        return;
    if (leaf->level != 0) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    if (!usable_leaf(leaf, "rawtoarray"))
        return;
    int chosen = 0;
    if (count == 2) {
        if (!sym_is_string(&arguments[1])) {
            gsym_status = SYM_MISMATCHED_ARGUMENT;
            return;
        }
        std::string name = trimmed(string_of(&arguments[1]));
        if (!name.empty()) {
            chosen = -1;
            for (int k = 0; k < leaf->variable_count && chosen < 0; ++k)
                if (leaf->variable_names && same_text(name, leaf->variable_names[k]))
                    chosen = k;
            if (chosen < 0) {
                gsym_status = SYM_INVALID_VARIABLE_NAME;
                return;
            }
        }
    }
    const int stride = leaf->value_kind == 2 ? 2 : 1;
    set_array(result, stride == 2 ? SYM_COMPLEX : SYM_REAL, {leaf->count}, leaf->data[chosen],
              static_cast<size_t>(leaf->count) * stride * sizeof(double));
}

void deriv_rawtoarray(ip_pvalue *result, ip_pvalue *, int)
{
    sym_clear_result(result);
    set_real(result, 0.0);
}

// rpsmooth(table): a copy with complex values as magnitude and unwrapped
// phase. The copy is made once per source tree and kept until the reset.
void do_rpsmooth(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    VectorSet *source = count == 1 ? table_argument(&arguments[0]) : nullptr;
    if (!source) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    VectorSet *copy = nullptr;
    for (const SmoothedCopy &made : smoothed)
        if (made.source == source)
            copy = made.copy;
    if (!copy) {
        copy = copy_vectorset(source);
        if (!copy) {
            gsym_status = SYM_OUT_OF_MEMORY;
            return;
        }
        // The slopes of the copy belong to the values it replaces.
        drop_caches(copy);
        smooth_phases(copy);
        smoothed.push_back({source, copy});
    }
    result->type = SYM_POINTER;
    result->ndims = 0;
    result->value.p = copy;
}

void reinit_interpolation_functions()
{
    for (const SmoothedCopy &made : smoothed)
        free_vectorset(made.copy);
    smoothed.clear();
    work.clear();
    work.shrink_to_fit();
    spline_call = Call{};
    spline_values = std::vector<double>{};
    VarSize = 0;
    VarCpx = 1;
}

// A table prepared for a device: the record its values address, a node for
// each record below it, the sets of independent values, and the scratch of
// one evaluation.
struct TableSpline {
    VectorSet *root = nullptr;
    int values = 1, variables = 1;
    const char *function = "interp1";
    std::vector<Node> nodes;
    std::vector<Grid> grids;
    std::vector<double> kept, work, result;
    // Whether the device's three points go by stepped_values_at (0 not yet
    // known, 1 they do, -1 each goes by values_at), and their scratch: the
    // three points' values, the end slopes the first one kept, its values
    // of the children either side and the values of each point's four
    // leaves.
    int stepped = 0;
    std::vector<double> steps;
    // For each interval c of a sweep level the leaves the walk reads there:
    // its four neighbours (neighbours_of, within the children), the rows
    // across_inside reads of them, and whether the four share their values.
    struct Around {
        const Node *child[4], *rows[4];
        bool shared;
    };
    std::vector<Around> around;
    // The last call of values_at, of stepped_values_at and of the latter
    // for a point alone: its points, steps and first position (by their
    // bits), its values (count -1: none kept) and whether it raised the
    // indicator (and at its first point).
    struct KeptCall {
        double key[5] = {};
        int count = -1;
        bool raised = false, first_raised = false;
        std::vector<double> values;
    } point, steps_kept, point_alone;
    // Whether the indicator stood raised after the first point of the last
    // walk (the walk starts with it lowered).
    bool first_raised = false;
};

namespace {

// The set of independent values of a record, shared with an earlier leaf of
// equal points; null where the walk does not interpolate along the record.
Grid *grid_of(TableSpline *s, const VectorSet *v, size_t *next_grid)
{
    if (v->count < 2 || !v->independent)
        return nullptr;
    const size_t bytes = static_cast<size_t>(v->count) * sizeof(double);
    if (v->level == 0)
        for (size_t k = 0; k < *next_grid; ++k) {
            Grid &g = s->grids[k];
            if (g.n == v->count && g.leaves && std::memcmp(g.xs, v->independent, bytes) == 0)
                return &g;
        }
    Grid &g = s->grids[(*next_grid)++];
    g.xs = v->independent;
    g.n = v->count;
    g.leaves = v->level == 0;
    g.monotonic = strictly_monotonic(v->independent, v->count);
    g.increasing = v->independent[1] > v->independent[0];
    g.inverse_spacing.resize(static_cast<size_t>(v->count - 1));
    for (int c = 0; c + 1 < v->count; ++c)
        g.inverse_spacing[static_cast<size_t>(c)] = 1.0 / (v->independent[c + 1] - v->independent[c]);
    if (v->level > 0) {
        g.scales.resize(static_cast<size_t>(v->count));
        for (int c = 0; c < v->count; ++c)
            g.scales[static_cast<size_t>(c)] = across_scales(v->independent, v->count, c);
    }
    return &g;
}

TableSpline *prepare_spline(const ip_pvalue *table, int values)
{
    if (!table || table->ndims != 0 || table->type != SYM_POINTER || !table->value.p ||
        *static_cast<const int *>(table->value.p) != kVectorSetKind || values < 1 || values > 2)
        return nullptr;
    VectorSet *root = addressed_root(static_cast<VectorSet *>(table->value.p), values);
    const VectorSet *leaf = root ? first_leaf(root) : nullptr;
    if (!leaf || leaf->count < 1 || !leaf->independent || leaf->variable_count < 1 || !leaf->data ||
        leaf->value_kind != 1)
        return nullptr;
    try {
        auto s = std::make_unique<TableSpline>();
        s->root = root;
        s->values = values;
        s->variables = leaf->variable_count;
        s->function = values == 2 ? "interp2" : "interp1";
        // The records below the root, each once and level by level, so that
        // the children of a record stand together; a sweep level's children
        // are a list, walked without recursion.
        std::vector<VectorSet *> records{root};
        for (size_t k = 0; k < records.size(); ++k) {
            const VectorSet *v = records[k];
            // The walk reads a leaf's values with the stride of its kind;
            // any other kind stays with the netlist function.
            if (v->level == 0 && v->data && v->value_kind != 1 && v->value_kind != 2)
                return nullptr;
            if (v->level > 0)
                for (VectorSet *child = v->first_child; child; child = child->next)
                    records.push_back(child);
        }
        s->nodes.resize(records.size());
        s->grids.resize(records.size());
        s->kept.assign(records.size() * 2 * static_cast<size_t>(s->variables), 0.0);
        size_t next_grid = 0;
        for (size_t k = 0, child = 1; k < records.size(); ++k) {
            VectorSet *v = records[k];
            Node &node = s->nodes[k];
            node.record = v;
            node.grid = grid_of(s.get(), v, &next_grid);
            node.kept_values = s->kept.data() + k * 2 * static_cast<size_t>(s->variables);
            node.usable = v->level == 0 && v->count >= 1 && v->independent && v->variable_count >= 1 && v->data;
            if (v->level > 0 && v->first_child) {
                // Its children are the next records not yet taken.
                node.first_child = &s->nodes[child];
                for (VectorSet *c = v->first_child; c; c = c->next, ++child)
                    ++node.children;
            }
        }
        s->work.resize(static_cast<size_t>(root->level + 2) * 8 * static_cast<size_t>(s->variables));
        s->result.resize(static_cast<size_t>(s->variables));
        return s.release();
    } catch (const std::bad_alloc &) {
        // Without the room to prepare it the table is evaluated as before.
        return nullptr;
    }
}

// The values of the last call at `key' (count doubles for each point asked
// for), or the walk's: as the walk left them, the indicator raised again
// where the walk raised it, so that the instances of one model at one bias
// point walk the table once. A failed walk keeps nothing.
template <class Walk>
bool kept_or_walked(TableSpline::KeptCall &kept, const double (&key)[5], int count, size_t size, double *out,
                    Walk walk)
{
    if (kept.count == count && std::memcmp(kept.key, key, sizeof key) == 0) {
        std::copy(kept.values.begin(), kept.values.begin() + static_cast<std::ptrdiff_t>(size), out);
        if (kept.raised)
            raise_extrapolation();
        return true;
    }
    const bool raised = table_extrapolation_raised();
    clear_table_extrapolation();
    const bool walked = walk();
    kept.raised = table_extrapolation_raised();
    if (raised)
        raise_extrapolation();
    kept.count = -1;
    if (!walked)
        return false;
    if (kept.values.size() < size) {
        try {
            kept.values.resize(size);
        } catch (const std::bad_alloc &) {
            return true;
        }
    }
    std::copy(out, out + size, kept.values.begin());
    kept.count = count;
    std::copy(std::begin(key), std::end(key), kept.key);
    return true;
}

// As interp1 and interp2 through the engine: the status lowered first, the
// scalar or array result read into out by position.
bool spline_values_at(TableSpline *s, const double *x, double *out, int count)
{
    gsym_status = 0;
    VarSize = s->variables;
    VarCpx = 1;
    const double key[5] = {x[0], s->values == 2 ? x[1] : 0.0, 0.0, 0.0, 0.0};
    return kept_or_walked(s->point, key, count, static_cast<size_t>(count), out, [&] {
        const double *values = prepared_record(s->nodes.data(), x, s->result.data(), s->work.data(), s->function);
        if (!values)
            return false;
        for (int k = 0; k < count; ++k)
            out[k] = k < VarSize ? values[k] : 0.0;
        return true;
    });
}

// Whether a prepared table can take the device's three points in one walk:
// a leaf, or one sweep level of at least two values over leaves, every leaf
// of at least two points holding every variable, with its slopes and the
// coefficients of its cubics. Then no evaluation of it can fail, so that
// nothing but the values and the indicator is to be reproduced. The slopes
// are built here as their first evaluation builds them; a leaf whose slopes
// fail leaves the table to values_at, which reports it where it is reached.
bool stepped_ready(TableSpline *s)
{
    if (s->stepped != 0)
        return s->stepped > 0;
    s->stepped = -1;
    VarSize = s->variables;
    VarCpx = 1;
    const Node &root = s->nodes.front();
    const VectorSet *v = root.record;
    if (v->level > 1 || (v->level == 1 && (!v->first_child || v->count < 2 || !v->independent || !root.grid ||
                                           root.children < 1 || !cache_of(root.record))))
        return false;
    for (Node &node : s->nodes) {
        VectorSet *leaf = node.record;
        if (leaf->level != 0)
            continue;
        if (!node.usable || leaf->count < 2 || leaf->variable_count < s->variables || !node.grid)
            return false;
        VectorSetInterpCache *cache = cache_of(leaf);
        if (!cache)
            return false;
        double **slopes = nullptr;
        if (!cache->slopes) {
            if (natural_slopes(leaf, &slopes) != SlopeBuild::Built)
                return false;
            cache->slopes = slopes;
        }
        if (node.coefficients.empty() && !build_coefficients(leaf, cache, &node))
            return false;
    }
    try {
        s->steps.resize(static_cast<size_t>(s->variables) * 19);
        if (v->level == 1) {
            const int n = v->count;
            s->around.resize(static_cast<size_t>(n));
            for (int c = 0; c < n; ++c) {
                TableSpline::Around &a = s->around[static_cast<size_t>(c)];
                const Neighbours around = neighbours_of(c, n);
                a.shared = true;
                for (int j = 0; j < 4; ++j) {
                    a.child[j] = root.first_child + std::min(around.index[j], root.children - 1);
                    a.shared = a.shared && (j == 0 || a.child[j]->grid == a.child[j - 1]->grid);
                }
                const int low = c == 0 ? 1 : 0, high = c + 2 >= n ? 2 : 3;
                const Node *rows[4] = {a.child[low], a.child[1], a.child[2], a.child[high]};
                std::copy(rows, rows + 4, a.rows);
            }
        }
    } catch (const std::bad_alloc &) {
        return false;
    }
    s->stepped = 1;
    return true;
}

// across_level inside a sweep level's interval iv, at its scales, from the
// cubics of four leaves inside one interval of the values they share (the
// neighbours across_inside reads: child c - 1 or c, c, c + 1, c + 2 or
// c + 1), which are not kept: each position's four leaf values and its step
// across are computed together, for M points of the leaves (inner[m], into
// out[m]) in that one interval, which read the coefficients once. With
// `kept` given, the first point's end slopes less the secant go into
// kept[0 .. w) and kept[w .. 2w), and its values of children c and c + 1
// into middle[0 .. w) and middle[w .. 2w), for across_kept. Positions from
// to end.
template <int M>
void across_cubics(const Interval &interval, const AcrossScales &scale, const Node *const leaf[4],
                   const Interval (&inner)[M], double *const (&out)[M], int w, int from, int end, double *kept,
                   double *middle)
{
    const Interval iv = interval;
    Interval at[M];
    std::copy(inner, inner + M, at);
    if (iv.c == 0)
        raise_extrapolation();
    const size_t block = static_cast<size_t>(at[0].c) * static_cast<size_t>(w) * 4;
    const double *q[4] = {leaf[0]->coefficients.data() + block, leaf[1]->coefficients.data() + block,
                          leaf[2]->coefficients.data() + block, leaf[3]->coefficients.data() + block};
    by_pairs(from, end, [&]<int N>(int k) {
        double y[M][4][N], e0[N], e1[N], value[M][N];
        auto cubics = [&](int j) {
            double y0[N], y1[N], d0[N], d1[N];
            for (int l = 0; l < N; ++l) {
                y0[l] = q[j][k + l];
                y1[l] = q[j][w + k + l];
                d0[l] = q[j][2 * w + k + l];
                d1[l] = q[j][3 * w + k + l];
            }
            for (int m = 0; m < M; ++m)
                for (int l = 0; l < N; ++l)
                    y[m][j][l] = hermite_from(at[m], y0[l], y1[l], d0[l], d1[l]);
        };
        cubics(0);
        cubics(1);
        cubics(2);
        cubics(3);
        for (int l = 0; l < N; ++l)
            value[0][l] = across_inside(iv, scale, y[0][0][l], y[0][1][l], y[0][2][l], y[0][3][l], e0[l], e1[l]);
        for (int l = 0; l < N; ++l) {
            if (kept) {
                kept[k + l] = e0[l];
                kept[w + k + l] = e1[l];
                middle[k + l] = y[0][1][l];
                middle[w + k + l] = y[0][2][l];
            }
            out[0][k + l] = value[0][l];
        }
        for (int m = 1; m < M; ++m) {
            for (int l = 0; l < N; ++l)
                value[m][l] = across_inside(iv, scale, y[m][0][l], y[m][1][l], y[m][2][l], y[m][3][l], e0[l], e1[l]);
            for (int l = 0; l < N; ++l)
                out[m][k + l] = value[m][l];
        }
    });
}

// The values at x, at (x[0] - h[0], x[1]) and, for two values, at (x[0],
// x[1] - h[1]): each what spline_values_at gives there, into out, out +
// count and out + 2 count. The three share the intervals and leaf values
// they have in common, and the first and the last, in one interval of the
// sweep, its end slopes. Positions before `from` are not computed and read
// 0; over a sweep level, positions from count on, which are not delivered,
// are not computed either (a leaf's values are kept for its later points,
// so it computes them all). On a table that stepped_ready takes.
void stepped_walk(TableSpline *s, const double *x, const double *h, int from, double *out, int count)
{
    const int w = s->variables, points = !h ? 1 : s->values == 2 ? 3 : 2;
    const double at[3][2] = {{x[0], x[1]}, {x[0] - (h ? h[0] : 0.0), x[1]}, {x[0], x[1] - (h ? h[1] : 0.0)}};
    double *values = s->steps.data(), *kept = values + 3 * w, *middle = kept + 2 * w, *leaves = middle + 2 * w;
    Node *root = s->nodes.data();
    const VectorSet *v = root->record;
    // Point p's values into out, those before `from` read as 0.
    auto deliver = [&](int p, const double *point) {
        for (int k = 0; k < count; ++k)
            out[p * count + k] = k >= from && k < w ? point[k] : 0.0;
    };
    if (v->level == 0) {
        for (int p = 0; p < points; ++p) {
            deliver(p, prepared_leaf(root, at[p][0], values, s->function));
            if (p == 0)
                s->first_raised = table_extrapolation_raised();
        }
        return;
    }
    const int n = v->count, end = std::max(std::min(w, count), from);
    Grid &sweep = *root->grid;
    Interval iv[3];
    iv[0] = iv[1] = grid_prep(sweep, v->interp, at[0][1]);
    if (points == 3)
        iv[2] = grid_prep(sweep, v->interp, at[2][1]);
    // The first point's values of children c and c + 1, which across_kept
    // reads at the last point.
    const double *first[4] = {};
    // Whether the drain step went with the first point.
    bool paired = false;
    for (int p = 0; p < points; ++p) {
        const bool direct = count >= w;
        double *into = direct ? out + p * count : values + p * w;
        const AcrossScales &scale = sweep.scales[static_cast<size_t>(iv[p].c)];
        if (p == 1 && paired) {
            // Computed with the first point.
        } else if (p == 2 && iv[2].inside && iv[0].inside && iv[2].c == iv[0].c) {
            // The first point's neighbours at the same drain value, and its
            // end slopes.
            across_kept(iv[2], n, first, kept, into, w, from, end);
        } else {
            const TableSpline::Around &around = s->around[static_cast<size_t>(iv[p].c)];
            const Node *const *child = around.child;
            // Each neighbour's interval at this point, found once for each
            // set of values the leaves share.
            Interval inner[4];
            inner[0] = grid_prep(*child[0]->grid, child[0]->record->interp, at[p][0]);
            if (around.shared && iv[p].inside && inner[0].inside) {
                // The drain step, where it lies in the same leaf interval,
                // with the point: the leaves' coefficients read once.
                Interval step{};
                if (p == 0 && points > 1)
                    step = grid_prep(*child[0]->grid, child[0]->record->interp, at[1][0]);
                if (p == 0 && points > 1 && step.inside && step.c == inner[0].c) {
                    const Interval both[2] = {inner[0], step};
                    double *const into_both[2] = {into, direct ? out + count : values + w};
                    across_cubics<2>(iv[0], scale, around.rows, both, into_both, w, from, end, kept, middle);
                    paired = true;
                } else {
                    const Interval one[1] = {inner[0]};
                    double *const into_one[1] = {into};
                    across_cubics<1>(iv[p], scale, around.rows, one, into_one, w, from, end,
                                     p == 0 ? kept : nullptr, middle);
                }
                if (p == 0) {
                    first[1] = middle;
                    first[2] = middle + w;
                }
            } else {
                for (int j = 1; j < 4; ++j)
                    inner[j] = child[j]->grid == child[j - 1]->grid
                                   ? inner[j - 1]
                                   : grid_prep(*child[j]->grid, child[j]->record->interp, at[p][0]);
                const double *Y[4];
                for (int j = 0; j < 4; ++j) {
                    if (j > 0 && child[j] == child[j - 1]) {
                        Y[j] = Y[j - 1];
                        continue;
                    }
                    double *leaf = leaves + (p * 4 + j) * w;
                    leaf_cubics(child[j], child[j]->record->interp, inner[j], leaf, from,
                                std::min(end, child[j]->variables));
                    Y[j] = leaf;
                }
                across_level(iv[p], scale, n, Y, into, w, p == 0 ? kept : nullptr, from, end);
                if (p == 0)
                    std::copy(Y, Y + 4, first);
            }
        }
        if (direct) {
            std::fill(into, into + from, 0.0);
            std::fill(into + w, into + count, 0.0);
        } else {
            deliver(p, into);
        }
        if (p == 0)
            s->first_raised = table_extrapolation_raised();
    }
}

// stepped_walk, or the values of the last call where it asked for the same
// points and positions; false, with nothing evaluated, for a table that stepped_ready
// refuses.
bool spline_stepped_values_at(TableSpline *s, const double *x, const double *h, int from, double *out, int count)
{
    if (!stepped_ready(s))
        return false;
    gsym_status = 0;
    VarSize = s->variables;
    VarCpx = 1;
    from = std::clamp(from, 0, s->variables);
    const double x1 = s->values == 2 ? x[1] : 0.0;
    TableSpline::KeptCall &steps = s->steps_kept;
    if (!h) {
        // The point alone: the first of the kept steps where they were
        // asked for at it, with the indicator as their first point left it.
        const double key[2] = {x[0], x1};
        if (steps.count == count && std::memcmp(steps.key, key, sizeof key) == 0 &&
            same_value(steps.key[4], static_cast<double>(from))) {
            std::copy(steps.values.begin(), steps.values.begin() + count, out);
            if (steps.first_raised)
                raise_extrapolation();
            return true;
        }
        const double point[5] = {x[0], x1, 0.0, 0.0, static_cast<double>(from)};
        return kept_or_walked(s->point_alone, point, count, static_cast<size_t>(count), out, [&] {
            stepped_walk(s, x, nullptr, from, out, count);
            return true;
        });
    }
    const size_t size = static_cast<size_t>(s->values == 2 ? 3 : 2) * static_cast<size_t>(count);
    const double key[5] = {x[0], x1, h[0], s->values == 2 ? h[1] : 0.0, static_cast<double>(from)};
    return kept_or_walked(steps, key, count, size, out, [&] {
        stepped_walk(s, x, h, from, out, count);
        steps.first_raised = s->first_raised;
        return true;
    });
}

void release_spline(TableSpline *s) { delete s; }

const TableSplineEntries kTableSplineEntries = {
    .prepare = prepare_spline,
    .values_at = spline_values_at,
    .stepped_values_at = spline_stepped_values_at,
    .release = release_spline,
    .interp1 = do_interp1,
    .interp2 = do_interp2,
};

} // namespace

void install_table_spline_entries() { set_table_spline_entries(&kTableSplineEntries); }
