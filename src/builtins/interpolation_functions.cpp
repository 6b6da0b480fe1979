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
#include <string>
#include <vector>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/distributions.h"
#include "output/rawfile.h"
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
    double h, inverse_h, t1, t2, w, d;
};

Interval spline_prep(const VectorSetInterpCache *cache, const double *xs, int n, double x)
{
    Interval iv{};
    int c = search_net(x, cache->search_start, xs, n);
    if (c >= 0 && c < n - 1) {
        iv.c = c;
        iv.inside = true;
        iv.h = xs[c + 1] - xs[c];
        iv.inverse_h = 1.0 / iv.h;
        iv.t1 = (x - xs[c]) * iv.inverse_h;
        iv.t2 = (xs[c + 1] - x) * iv.inverse_h;
        iv.w = (x - xs[c]) * (xs[c + 1] - x) * iv.inverse_h;
    } else {
        iv.c = c < 0 ? 0 : n - 1;
        iv.d = x - xs[iv.c];
    }
    return iv;
}

// The cubic through (x[c], y0) and (x[c+1], y1) with end slopes k0 and k1.
inline double hermite(const Interval &iv, double y0, double y1, double k0, double k1)
{
    double s = (y1 - y0) * iv.inverse_h;
    return iv.w * (iv.t2 * (k0 - s) - iv.t1 * (k1 - s)) + iv.t2 * y0 + iv.t1 * y1;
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
// without pivoting and solved for each variable and part.
bool build_slopes(VectorSet *leaf, VectorSetInterpCache *cache)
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
        if (diagonal[i] == 0.0 || !std::isfinite(diagonal[i]) || (i > 0 && spacing[i] == 0.0)) {
            report_error("    Spline coefficient matrix is singular.\n"
                         "        This can occur when two independent variables\n"
                         "        in the dataset have the same value.");
            return false;
        }
    auto **slopes = static_cast<double **>(MMcalloc(static_cast<size_t>(variables), sizeof(double *)));
    if (!slopes) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return false;
    }
    for (int k = 0; k < variables; ++k) {
        slopes[k] = static_cast<double *>(MMcalloc(static_cast<size_t>(n) * stride, sizeof(double)));
        if (!slopes[k]) {
            free_slopes(slopes, variables);
            gsym_status = SYM_OUT_OF_MEMORY;
            return false;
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
    cache->slopes = slopes;
    return true;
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

// The spline value of record v at the values x (x[level] for each level)
// into out; frame is this level's scratch, the levels below use what follows.
bool spline_record(VectorSet *v, const double *x, double *out, double *frame, const char *function)
{
    if (v->level == 0)
        return spline_leaf(v, x[0], out, function);
    const int n = v->count, w = width();
    if (!v->first_child) {
        report_error("    function `%s': the sweep `%s' holds no data.", function, v->name ? v->name : "<no name>");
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
    Interval iv = spline_prep(cache, v->independent, n, x[v->level]);
    const int c = iv.c;
    const int index[4] = {c == 0 ? c : c - 1, c, std::min(c + 1, n - 1), std::min(c + 2, n - 1)};
    double *Y[4];
    VectorSet *child = v->first_child;
    int at = 0;
    for (int j = 0; j < 4; ++j) {
        Y[j] = frame + j * w;
        if (j > 0 && index[j] == index[j - 1]) {
            std::copy(Y[j - 1], Y[j - 1] + w, Y[j]);
            continue;
        }
        while (at < index[j] && child->next) {
            child = child->next;
            ++at;
        }
        if (!spline_record(child, x, Y[j], below, function))
            return false;
    }
    const double *xs = v->independent;
    const bool one_sided = c == 0 || c + 1 >= n;
    if (one_sided || !iv.inside)
        raise_extrapolation();
    // The slope at child c from the pair (first, second) of the four, and at
    // child c + 1 likewise; a zero spacing gives a zero slope.
    const double *k0_high = c == 0 ? Y[2] : c + 1 >= n ? Y[1] : Y[2];
    const double *k0_low = c == 0 ? Y[1] : c + 1 >= n ? Y[0] : Y[0];
    const double k0_span = c == 0 ? xs[1] - xs[0] : c + 1 >= n ? xs[n - 1] - xs[n - 2] : xs[c + 1] - xs[c - 1];
    const double k0_scale = slope_of(1.0, k0_span);
    if (!iv.inside) {
        for (int q = 0; q < w; ++q)
            out[q] = Y[1][q] + (k0_high[q] - k0_low[q]) * k0_scale * iv.d;
        return true;
    }
    const bool last = c + 2 >= n;
    const double *k1_high = last ? Y[2] : Y[3];
    const double k1_scale = slope_of(1.0, last ? xs[n - 1] - xs[n - 2] : xs[c + 2] - xs[c]);
    for (int q = 0; q < w; ++q)
        out[q] = hermite(iv, Y[1][q], Y[2][q], (k0_high[q] - k0_low[q]) * k0_scale,
                         (k1_high[q] - Y[1][q]) * k1_scale);
    return true;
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
