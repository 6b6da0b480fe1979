// access_data, access_all_data and dep_data: dataset variables evaluated at
// one point of their independents, by linear, spline or cubic interpolation
// over the sweep tree or by lookup of a stored point, with the derivatives
// the engine asks for through the access point.
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstring>
#include <deque>
#include <string>
#include <strings.h>
#include <unordered_map>
#include <vector>

#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "builtins/data_access.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "qcl/memory.h"
#include "sym/sym.h"
#include "utils/table_extrapolation.h"

using C = std::complex<double>;

namespace {

// Relative tolerance of value lookup and relative step of the spline's
// backward differences.
constexpr double kRelativeTolerance = 9.4e-8;
// A real argument equal to this counts as not given.
const double kUnsetReal = 1.79769313486231e308 / 3.142592654;

// The numbers are the codes a numeric first argument carries, and they match the order of the
// names in read_method.
enum Method { kLinear = 0, kSpline = 1, kCubic = 2, kIndexLookup = 3, kValueLookup = 4 };

// A copy is one more reference to the same record, so the cells of a record that has been handed
// out are shared by all its holders.
void *copy_access(void *raw)
{
    auto *access = static_cast<ZVvarAccess *>(raw);
    access->references++;
    return access;
}

// The last reference frees the search cells, the value cells and the record. A record must
// therefore own both arrays outright.
void free_access(void *raw)
{
    auto *access = static_cast<ZVvarAccess *>(raw);
    if (--access->references > 0)
        return;
    MMfree(access->search);
    MMfree(access->values);
    MMfree(access);
}

int independent_type(const ZVdataNode *node)
{
    // A level without a description has the type ZV_NONEXISTENT and is addressed by point number.
    return node && node->independent ? node->independent->type : ZV_NONEXISTENT;
}

const char *independent_name(const ZVdataNode *node)
{
    return node && node->independent && node->independent->name ? node->independent->name : "";
}

// The numeric position of a point: its value for an integer or real
// independent, its index for any other.
double abscissa(ZVdataNode *node, int point)
{
    int type = independent_type(node);
    if (type != ZV_REAL && type != ZV_INTEGER)
        return point;
    // A point without a stored cell falls back to its index.
    const ZVdataElement *cell = ZVdataNode_get_indepdata_offset(node, point);
    if (!cell)
        return point;
    return type == ZV_REAL ? cell->value.real : double(cell->value.integer);
}

// The bracketing index of x among the node's abscissae: a galloping hunt from
// `start', then bisection. -1 below the first point, L at or beyond the last.
int search_node(ZVdataNode *node, double x, int start)
{
    const int last = node->highest_index;
    // A node with one point has no interval. It returns 0 for any x, so callers see neither end.
    if (last <= 0)
        return 0;
    // The direction is taken from the first two points, and the search assumes the rest follow it.
    const bool ascending = abscissa(node, 1) > abscissa(node, 0);
    // The search keeps above(lo) true and above(hi) false, where lo = -1 and hi = last + 1 stand
    // for the open ends.
    auto above = [&](int i) { return ascending ? x >= abscissa(node, i) : x < abscissa(node, i); };
    const int g = start < 0 ? 0 : start > last ? last : start;
    int lo, hi;
    // In ascending data an x equal to the start point goes down and gets the interval below it.
    // With points 0, 1, 2, start 1 and x = 1 the result is 0, so a caller looking for an exact
    // point must also try the next one.
    if (ascending ? x <= abscissa(node, g) : x > abscissa(node, g)) {
        hi = g;
        lo = g - 1;
        // The stride doubles until the bracket holds x. With points 0 to 9, start 5 and x = 0.5,
        // the pair (lo, hi) goes from (4, 5) to (2, 4) and (-2, 2). The low end is then cut to -1
        // and bisection ends at 0.
        for (int step = 1; lo >= 0 && !above(lo); step *= 2) {
            hi = lo;
            lo = hi - 2 * step;
        }
        if (lo < -1)
            lo = -1;
    } else {
        lo = g;
        hi = g + 1;
        for (int step = 1; hi <= last && above(hi); step *= 2) {
            lo = hi;
            hi = lo + 2 * step;
        }
        if (hi > last + 1)
            hi = last + 1;
    }
    // The middle lies strictly between the two ends, hence within 0 and last, so no point outside
    // the node is read.
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (above(mid))
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

const char *cell_text(ZVdataNode *node, ZVdataElement *cell)
{
    // Null for a cell that is absent or unassigned.
    return cell && cell->assigned ? ZVdata_string_text(node->control ? node->control->manager : nullptr, cell)
                                  : nullptr;
}

const char *search_text(const ZVdataElement &value)
{
    const char *text = nullptr;
    // A search cell of a string level holds a plain pointer in its bytes, not a text of the data
    // manager, so ZVdata_string_text does not apply to it. The pointer is good only as long as the
    // text it came from.
    std::memcpy(&text, value.value.bytes, sizeof text);
    return text;
}

// The point whose independent value equals the search value, or -1.
int find_point(ZVdataNode *node, const ZVdataElement &value)
{
    const int type = independent_type(node);
    if (type == ZV_INTEGER || type == ZV_REAL) {
        const double x = type == ZV_INTEGER ? double(value.value.integer) : value.value.real;
        // Starting in the middle gives a start of at least 1 when there are two points or more, so
        // an ascending first point is found in the interval above it.
        const int e = search_node(node, x, (node->highest_index + 1) / 2);
        if (e < 0)
            return -1;
        auto matches = [&](int i) {
            double v = abscissa(node, i);
            // The tolerance scales with the stored value: 94 at 1e9, while a stored 0 needs an
            // exact match.
            return std::fabs(x - v) <= kRelativeTolerance * std::fabs(v);
        };
        if (matches(e))
            return e;
        // The bracket starts one point too low when x is a rounding error under the next point or
        // equals the start of the search. With points 1, 2, 3 and x = 1.9999999 the bracket is 0
        // and point 1 matches.
        if (node->highest_index >= 1 && e < node->highest_index && matches(e + 1))
            return e + 1;
        return -1;
    }
    if (type == ZV_STRING) {
        const char *wanted = search_text(value);
        // Texts must agree exactly, including case, and the first match wins. A null search text
        // finds nothing.
        for (int i = 0; wanted && i <= node->highest_index; ++i) {
            const char *text = cell_text(node, ZVdataNode_get_indepdata_offset(node, i));
            if (text && std::strcmp(text, wanted) == 0)
                return i;
        }
    }
    return -1;
}

// ---- Lookup ------------------------------------------------------------------

bool lookup(int method, ZVdataNode *node, const ZVdataElement *search, ZVdataElement *out, int dependents)
{
    while (node) {
        // Search cells are indexed by level, 0 being the innermost, so each step down reads a
        // lower cell.
        const int slot = node->level;
        int point;
        if (method == kIndexLookup) {
            point = search[slot].value.integer;
            // An index outside the node is clamped, not refused: -3 takes the first point and 99
            // the last of a shorter node.
            point = point < 0 ? 0 : point > node->highest_index ? node->highest_index : point;
        } else {
            point = find_point(node, search[slot]);
            if (point < 0) {
                const int type = independent_type(node);
                if (type == ZV_STRING)
                    report_error("Lookup value `%s' for `%s' not found", search_text(search[slot]) ? search_text(search[slot]) : "",
                                 independent_name(node));
                else
                    report_error("Lookup value %g for `%s' not found",
                                 type == ZV_REAL ? search[slot].value.real : double(search[slot].value.integer),
                                 independent_name(node));
                return false;
            }
        }
        if (node->level == 0) {
            ZVdataElement *cells = ZVdataNode_get_depdata_offset(node, point);
            if (!cells)
                return false;
            // Cells are copied bit by bit, so a string cell still refers to the variable's own
            // store and is read through that variable's manager.
            std::memcpy(out, cells, sizeof(ZVdataElement) * size_t(dependents));
            return true;
        }
        node = ZVdataNode_get_subnode(node, point, 0);
    }
    return false;
}

// ---- Interpolation -------------------------------------------------------------

// One evaluation: the dependents' types and a scratch frame per level, sized
// once per call so that the recursion allocates nothing.
struct Interpolation {
    int dependents = 0;
    const int *types = nullptr;
    const double *x = nullptr;  // the access point, one real per level
    const double *dx = nullptr; // its derivative, or null
    std::vector<C> scratch;
    // Each level has its own ten rows of one value per dependent, because a node's values must
    // survive the calls for its subnodes. The cubic method needs the most, with four rows of
    // values and four of derivatives.
    C *frame(int level) { return scratch.data() + size_t(level) * 10 * size_t(dependents); }
};

void leaf_values(const Interpolation &in, ZVdataNode *leaf, int point, C *out)
{
    const ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, point);
    // Numbers of each type are carried as complex, so the methods need one code path. Missing
    // cells, unassigned cells and strings count as 0.
    for (int k = 0; k < in.dependents; ++k) {
        out[k] = 0.0;
        if (!cells || !cells[k].assigned)
            continue;
        switch (in.types[k]) {
        case ZV_INTEGER: out[k] = double(cells[k].value.integer); break;
        case ZV_REAL: out[k] = cells[k].value.real; break;
        case ZV_COMPLEX: out[k] = C(cells[k].value.complex_value[0], cells[k].value.complex_value[1]); break;
        default: break;
        }
    }
}

// The bracket of the linear and cubic methods: clamped to an interval of the
// data, raising the extrapolation indicator whenever the point lies outside
// (or on the last point).
int clamped_bracket(ZVdataNode *node, double x)
{
    const int last = node->highest_index;
    // The start in the middle has the same effect as in find_point: an ascending x on the first
    // point gets interval 0 and is not taken for extrapolation.
    int b = search_node(node, x, (last + 1) / 2);
    if (b < 0) {
        b = 0;
        raise_table_extrapolation();
    }
    // The last interval is continued as it is. With points 0, 1, 2 and x = 3 the bracket is 1 and
    // the linear weight is 2, which extends the final segment. A node with one point keeps bracket
    // 0 and raises nothing.
    if (last > 0 && b >= last) {
        b = last - 1;
        raise_table_extrapolation();
    }
    return b;
}

// The value of point `point' of a node: a leaf's dependents or the method
// applied to the subnode.
using NodeFunction = int (*)(Interpolation &, ZVdataNode *, C *, C *);

int point_values(Interpolation &in, NodeFunction function, ZVdataNode *node, int point, C *out, C *dout)
{
    if (node->level == 0) {
        leaf_values(in, node, point, out);
        // Stored values are constants, so derivatives start at zero here and arise in the levels
        // as the access point moves.
        if (dout)
            for (int k = 0; k < in.dependents; ++k)
                dout[k] = 0.0;
        return 1;
    }
    ZVdataNode *sub = ZVdataNode_get_subnode(node, point, 0);
    return sub ? function(in, sub, out, dout) : 0;
}

int linear_node(Interpolation &in, ZVdataNode *node, C *out, C *dout)
{
    const int n = in.dependents, points = node->highest_index + 1;
    const double x = in.x[node->level];
    const int b = clamped_bracket(node, x);
    // The frame is divided into lower values, upper values and the derivatives of each, one row of
    // n apiece.
    C *lower = in.frame(node->level), *upper = lower + n, *dlower = upper + n, *dupper = dlower + n;
    C *dl = dout ? dlower : nullptr, *du = dout ? dupper : nullptr;
    int status = point_values(in, linear_node, node, b, lower, dl);
    if (status != 1)
        return status;
    // With a single point the result does not depend on this level's x, so value and derivative
    // pass through.
    if (points == 1) {
        for (int k = 0; k < n; ++k) {
            out[k] = lower[k];
            if (dout)
                dout[k] = dlower[k];
        }
        return 1;
    }
    if ((status = point_values(in, linear_node, node, b + 1, upper, du)) != 1)
        return status;
    const double x0 = abscissa(node, b), x1 = abscissa(node, b + 1);
    // Duplicate points would divide by zero below, so they are reported and the evaluation stops
    // with a status other than 1.
    if (std::fabs(x1 - x0) <= DBL_MIN) {
        report_error("Linear interpolation:\n    Independent variable `%s' has duplicate values %g.\n",
                     independent_name(node), x0);
        return 5;
    }
    const double t = (x - x0) / (x1 - x0);
    // The derivative blends those of the two subnodes and adds this level's slope times its dx.
    // With values 10 and 20 at 1 and 3, x = 1.5 gives t = 0.25 and 12.5; dx = 1 adds 5 to the
    // derivative.
    for (int k = 0; k < n; ++k) {
        out[k] = lower[k] + t * (upper[k] - lower[k]);
        if (dout)
            dout[k] = t * dupper[k] + (1 - t) * dlower[k] + (upper[k] - lower[k]) * (in.dx[node->level] / (x1 - x0));
    }
    return 1;
}

// The four-point cubic: a Hermite step with central-difference slopes on
// interior intervals, a straight line on the end intervals.
int cubic_node(Interpolation &in, ZVdataNode *node, C *out, C *dout)
{
    const int n = in.dependents, last = node->highest_index;
    const double x = in.x[node->level];
    const int c = clamped_bracket(node, x);
    C *y = in.frame(node->level), *dy = y + 4 * n; // points c-1 .. c+2
    if (last == 0) {
        return point_values(in, cubic_node, node, 0, out, dout);
    }
    // The cubic needs a point on each side of the interval. With five points (last = 4), intervals
    // 1 and 2 are cubic, 0 and 3 straight.
    const bool interior = c >= 1 && c <= last - 2;
    const int first = interior ? c - 1 : c, count = interior ? 4 : 2;
    // Row 0 holds point c - 1 on an interior interval but point c on an end one, which is why the
    // two cases below index y differently.
    for (int j = 0; j < count; ++j) {
        int status = point_values(in, cubic_node, node, first + j, y + j * n, dout ? dy + j * n : nullptr);
        if (status != 1)
            return status;
    }
    const double x0 = abscissa(node, c), x1 = abscissa(node, c + 1);
    const double level_dx = dout ? in.dx[node->level] : 0.0;
    if (!interior) {
        const double t = (x - x0) / (x1 - x0);
        for (int k = 0; k < n; ++k) {
            C y0 = y[k], y1 = y[n + k];
            out[k] = y0 + t * (y1 - y0);
            if (dout)
                dout[k] = dy[k] + t * (dy[n + k] - dy[k]) + (y1 - y0) / (x1 - x0) * level_dx;
        }
        return 1;
    }
    const double xm = abscissa(node, c - 1), x2 = abscissa(node, c + 2);
    const double h = x1 - x0, u = x - x0;
    // A polynomial in u = x - x0 that passes through y0 and y1 with the slopes m0 and m1. For y =
    // x^2 at 0, 1, 2, 3 and x = 1.5 the slopes are 2 and 4, c2 is 1 and c3 is 0, which gives 2.25.
    auto hermite = [&](C ym, C y0, C y1, C y2, C *slope) {
        C s = (y1 - y0) / h, m0 = (y1 - ym) / (x1 - xm), m1 = (y2 - y0) / (x2 - x0);
        C c2 = (3.0 * s - 2.0 * m0 - m1) / h, c3 = (m0 + m1 - 2.0 * s) / (h * h);
        if (slope)
            *slope = (3.0 * c3 * u + 2.0 * c2) * u + m0;
        return ((c3 * u + c2) * u + m0) * u + y0;
    };
    for (int k = 0; k < n; ++k) {
        C partial;
        out[k] = hermite(y[k], y[n + k], y[2 * n + k], y[3 * n + k], &partial);
        // Applying the same step to the point derivatives gives the part due to the lower levels;
        // the slope times dx adds the part due to this one.
        if (dout) // the interpolant is linear in the point values
            dout[k] = hermite(dy[k], dy[n + k], dy[2 * n + k], dy[3 * n + k], nullptr) + partial * level_dx;
    }
    return 1;
}

// ---- Spline -------------------------------------------------------------------

// The natural-spline slopes of one leaf, per point and dependent, computed
// once. The entry is keyed by the leaf itself and checked against its point
// count and end values, so a slope table never serves another node.
struct LeafSlopes {
    // These fields identify the leaf the slopes were made for. `singular` is remembered too, so
    // bad data is not factored again at each evaluation.
    const ZVvarControl *control = nullptr;
    int points = 0;
    double first = 0, last = 0;
    bool singular = false;
    std::vector<C> slopes;
};
// Kept across calls until reinit_data_access clears it. Entries stay in place when others are
// added, so the pointer from slopes_of holds until then.
std::unordered_map<const ZVdataNode *, LeafSlopes> leaf_slopes;

const LeafSlopes *slopes_of(Interpolation &in, ZVdataNode *leaf)
{
    const int points = leaf->highest_index + 1, n = in.dependents;
    LeafSlopes &entry = leaf_slopes[leaf];
    const double first = abscissa(leaf, 0), last = abscissa(leaf, points - 1);
    // A hit needs the same control, point count and end values, and a slope table of the size this
    // call expects.
    if (entry.control == leaf->control && entry.points == points && entry.first == first && entry.last == last &&
        (entry.singular || entry.slopes.size() == size_t(points) * size_t(n)))
        return &entry;
    entry = LeafSlopes{leaf->control, points, first, last, false, {}};
    // One point has no slope; spline_node deals with that case before it asks for a table.
    if (points < 2)
        return &entry;
    const int intervals = points - 1;
    const size_t size = static_cast<size_t>(points);
    std::vector<double> h(size), diagonal(size), super(size), sub(size), multiplier(size);
    for (int i = 1; i <= intervals; ++i) {
        // h[i] is the width of the interval that ends at point i, and h[0] is unused.
        h[i] = abscissa(leaf, i) - abscissa(leaf, i - 1);
        if (std::fabs(h[i]) < DBL_MIN)
            entry.singular = true;
    }
    if (!entry.singular) {
        // The first and last rows, 2 d0 + d1 = 3 s and its mirror image, make the second
        // derivative zero at the ends. The rows between make it continuous at each inner point.
        diagonal[0] = 2;
        super[0] = 1;
        for (int i = 1; i < intervals; ++i) {
            sub[i] = h[i + 1];
            diagonal[i] = 2 * (h[i] + h[i + 1]);
            super[i] = h[i];
        }
        sub[intervals] = 1;
        diagonal[intervals] = 2;
        // The matrix depends on the independent alone, so it is eliminated once and the
        // multipliers are kept to replay on each dependent's right side.
        for (int i = 1; i <= intervals && !entry.singular; ++i) {
            if (diagonal[i - 1] == 0.0) {
                entry.singular = true;
                break;
            }
            multiplier[i] = sub[i] / diagonal[i - 1];
            diagonal[i] -= multiplier[i] * super[i - 1];
        }
        if (diagonal[intervals] == 0.0)
            entry.singular = true;
    }
    if (entry.singular)
        return &entry;
    entry.slopes.assign(size_t(points) * size_t(n), 0.0);
    std::vector<C> y(size * static_cast<size_t>(n)), rhs(size);
    for (int i = 0; i < points; ++i)
        leaf_values(in, leaf, i, &y[size_t(i) * n]);
    for (int k = 0; k < n; ++k) {
        auto secant = [&](int i) { return (y[size_t(i) * n + k] - y[size_t(i - 1) * n + k]) / h[i]; };
        // For the points (0, 0), (1, 1), (2, 0) the right sides are 3, 0 and -3, and the slopes
        // come out as 1.5, 0 and -1.5.
        rhs[0] = 3.0 * secant(1);
        for (int i = 1; i < intervals; ++i)
            rhs[i] = 3.0 * (h[i + 1] * secant(i) + h[i] * secant(i + 1));
        rhs[intervals] = 3.0 * secant(intervals);
        // Forward elimination with the stored multipliers, then back substitution from the last
        // point. Slopes are stored point by point, with the n dependents side by side.
        for (int i = 1; i <= intervals; ++i)
            rhs[i] -= multiplier[i] * rhs[i - 1];
        entry.slopes[size_t(intervals) * n + k] = rhs[intervals] / diagonal[intervals];
        for (int i = intervals - 1; i >= 0; --i)
            entry.slopes[size_t(i) * n + k] = (rhs[i] - super[i] * entry.slopes[size_t(i + 1) * n + k]) / diagonal[i];
    }
    return &entry;
}

struct SplinePlace {
    int index = 0;    // bracket, or the end point outside the data
    int position = 0; // -1 below, 0 inside, +1 at or beyond the last point
    // Interval width and the weights of the lower and upper point, which add up to 1 and are set
    // only inside the data.
    double h = 0, a = 0, b = 0;
    double offset = 0; // x minus the end point outside the data
};

SplinePlace spline_place(ZVdataNode *node, double x)
{
    SplinePlace p;
    const int last = node->highest_index;
    // With one point h stays 0 while the position reads as inside, so callers must handle that
    // case before spline_step divides by h.
    if (last == 0)
        return p;
    int b = search_node(node, x, 0);
    // An ascending x equal to the first point also comes here, because the hunt starts at that
    // point. Its offset is 0, so the stored value is returned.
    if (b < 0) {
        p.position = -1;
        p.index = 0;
        p.offset = x - abscissa(node, 0);
    } else if (b >= last) {
        p.position = 1;
        p.index = last;
        p.offset = x - abscissa(node, last);
    } else {
        p.index = b;
        const double x0 = abscissa(node, b), x1 = abscissa(node, b + 1);
        p.h = x1 - x0;
        p.a = (x1 - x) / p.h;
        p.b = (x - x0) / p.h;
    }
    return p;
}

// A cubic Hermite step in slope form inside, a straight line with the end
// slope outside.
C spline_step(const SplinePlace &p, C y0, C y1, C d0, C d1)
{
    if (p.position != 0)
        return y0 + d0 * p.offset;
    // `s` is the secant of the interval, and the last term bends the straight blend to meet both
    // end slopes. With y 0 and 1, h = 1, slopes 1.5 and 0 and x in the middle, the result is
    // 0.6875.
    const C s = (y1 - y0) / p.h;
    return p.a * y0 + p.b * y1 + p.a * p.b * p.h * (p.a * (d0 - s) - p.b * (d1 - s));
}

int spline_node(Interpolation &in, ZVdataNode *node, C *out, C *)
{
    const int n = in.dependents, last = node->highest_index;
    const double x = in.x[node->level];
    // The last parameter is unnamed because this method yields values only; interpolate() forms
    // the spline's derivatives by differences.
    const SplinePlace p = spline_place(node, x);
    if (node->level == 0) {
        if (last == 0) {
            leaf_values(in, node, 0, out);
            return 1;
        }
        const LeafSlopes *slopes = slopes_of(in, node);
        if (slopes->singular) {
            report_error("Spline interpolation:\n    Spline coefficient matrix is singular.  This can occur\n"
                         "    when an independent variable has duplicate values.\n");
            return 0;
        }
        if (p.position != 0)
            raise_table_extrapolation();
        C *y = in.frame(0), *y1 = y + n;
        leaf_values(in, node, p.index, y);
        // Outside the data there is no next point to read, and spline_step then uses just the
        // first value and slope.
        if (p.position == 0)
            leaf_values(in, node, p.index + 1, y1);
        const C *d = &slopes->slopes[size_t(p.index) * n];
        for (int k = 0; k < n; ++k)
            out[k] = spline_step(p, y[k], p.position == 0 ? y1[k] : y[k], d[k], p.position == 0 ? d[n + k] : d[k]);
        return 1;
    }
    // Above a leaf: the four subnodes around the bracket, with slopes by
    // finite differences between them.
    C *frame = in.frame(node->level);
    if (last == 0) {
        raise_table_extrapolation();
        // A single subnode is evaluated straight into `out`.
        return point_values(in, spline_node, node, 0, out, nullptr);
    }
    if (p.position != 0)
        raise_table_extrapolation();
    const int b = p.index;
    // The range is cut to the points that exist, so near an end fewer than four subnodes are
    // evaluated.
    const int lo = b - 1 < 0 ? 0 : b - 1, hi = b + 2 > last ? last : b + 2;
    C *values[4];
    for (int j = lo; j <= hi; ++j) {
        // Slot j - (b - 1) is fixed by the distance from the bracket, while the storage is packed
        // from `lo`. With b = 0 slot 0 stays unset, and no formula below asks for point -1.
        values[j - (b - 1)] = frame + size_t(j - lo) * n;
        int status = point_values(in, spline_node, node, j, values[j - (b - 1)], nullptr);
        if (status != 1)
            return status;
    }
    auto Y = [&](int j, int k) { return values[j - (b - 1)][k]; };
    auto slope = [&](int i, int j, int k) {
        double span = abscissa(node, j) - abscissa(node, i);
        // Equal abscissae give a slope of 0 and not a division by zero.
        return span == 0.0 ? C(0.0) : (Y(j, k) - Y(i, k)) / span;
    };
    for (int k = 0; k < n; ++k) {
        if (p.position < 0) {
            out[k] = Y(0, k) + slope(0, 1, k) * p.offset;
            continue;
        }
        if (p.position > 0) {
            out[k] = Y(last, k) + slope(last - 1, last, k) * p.offset;
            continue;
        }
        // Slopes are central differences where both neighbours exist and one-sided at the ends.
        // With three points and b = 0, d0 spans points 0 to 1 and d1 spans 0 to 2.
        C d0 = b >= 1 ? slope(b - 1, b + 1, k) : slope(0, 1, k);
        C d1 = b + 2 <= last ? slope(b, b + 2, k) : slope(last - 1, last, k);
        out[k] = spline_step(p, Y(b, k), Y(b + 1, k), d0, d1);
    }
    return 1;
}

// ---- The access point -----------------------------------------------------------

// The start node below the string levels that lie above every numeric level
// (each chooses its subnode by text), and the access point as one real per
// level. False when a level cannot be interpolated.
bool real_access_point(ZVvar *variable, const ZVdataElement *search, const ZVdataElement *derivative,
                       ZVdataNode **start, std::vector<double> *x, std::vector<double> *dx)
{
    ZVdataNode *node = variable->top_node;
    *start = node;
    const int levels = node ? node->level + 1 : 0;
    // Sized for the whole tree, because slots are level numbers even when the start node moves
    // down.
    x->assign(size_t(levels), 0.0);
    dx->assign(size_t(levels), 0.0);
    bool numeric = false;
    while (node) {
        const int slot = node->level, type = independent_type(node);
        if (type == ZV_INTEGER || type == ZV_REAL) {
            numeric = true;
            (*x)[slot] = type == ZV_INTEGER ? double(search[slot].value.integer) : search[slot].value.real;
            if (derivative)
                (*dx)[slot] = type == ZV_INTEGER ? double(derivative[slot].value.integer) : derivative[slot].value.real;
            // The innermost level is numeric, so each level from the start node down can be
            // interpolated.
            if (node->level == 0)
                return true;
            // The first subnode stands for all of them here: the walk only collects the type and
            // search value of each level.
            node = ZVdataNode_get_subnode(node, 0, 0);
        } else if (type == ZV_STRING && !numeric) {
            // A text that is not found takes the first subnode. A string level below a numeric one
            // ends in the refusal instead, since it would lie under several blended subnodes.
            int point = find_point(node, search[slot]);
            ZVdataNode *sub = node->level == 0 ? nullptr : ZVdataNode_get_subnode(node, point < 0 ? 0 : point, 0);
            if (!sub)
                return false;
            // The start moves below the string level, so the numeric methods do not meet a text.
            node = *start = sub;
        } else
            return false;
    }
    return false;
}

int dependent_count(const ZVvar *variable)
{
    return variable->control && variable->control->dependents ? variable->control->dependents->count : 0;
}

std::vector<int> dependent_types(const ZVvar *variable)
{
    // With no dependents the vector is empty and the loop does not touch the control.
    std::vector<int> types(size_t(dependent_count(variable)));
    for (size_t k = 0; k < types.size(); ++k)
        types[k] = variable->control->dependents->descriptions[k]->type;
    return types;
}

// Fills `out' (one cell per dependent) with the interpolated values, or their
// derivatives along the access point when `derivative' is given.
bool interpolate(int method, ZVvar *variable, const ZVdataElement *search, const ZVdataElement *derivative,
                 ZVdataElement *out)
{
    ZVdataNode *start;
    std::vector<double> x, dx;
    if (!variable->top_node || !real_access_point(variable, search, derivative, &start, &x, &dx))
        return false;
    std::vector<int> types = dependent_types(variable);
    Interpolation in;
    in.dependents = int(types.size());
    in.types = types.data();
    in.x = x.data();
    in.dx = dx.data();
    // Room for ten rows per level from the start node down; the extra element keeps the buffer
    // from being empty when there are no dependents.
    in.scratch.assign(size_t(start->level + 1) * 10 * size_t(in.dependents) + 1, 0.0);
    std::vector<C> values(types.size()), derivatives(types.size());
    int status;
    if (method == kSpline) {
        status = spline_node(in, start, values.data(), nullptr);
        if (status == 1 && derivative) {
            // Backward differences in every level the access point moves along.
            std::vector<C> stepped(types.size());
            std::vector<double> shifted = x;
            // The evaluation reads the shifted point from here on, while x keeps the original to
            // restore from.
            in.x = shifted.data();
            for (int slot = 0; status == 1 && slot <= start->level; ++slot) {
                if (dx[slot] == 0.0)
                    continue;
                // The step has a floor, so an access point at 0 still moves: h is 9.4e-8 there and
                // 94 at 1e9.
                const double h = std::fmax(std::fabs(x[slot]) * kRelativeTolerance, kRelativeTolerance);
                shifted[slot] = x[slot] - h;
                status = spline_node(in, start, stepped.data(), nullptr);
                // Each level is moved alone and put back before the next, so the sum adds up
                // partial derivatives times dx.
                shifted[slot] = x[slot];
                for (size_t k = 0; k < types.size(); ++k)
                    derivatives[k] += (values[k] - stepped[k]) * (dx[slot] / h);
            }
        }
    } else {
        NodeFunction function = method == kLinear ? linear_node : cubic_node;
        // These two methods carry the derivative through the recursion and need no extra
        // evaluations.
        status = function(in, start, values.data(), derivative ? derivatives.data() : nullptr);
    }
    if (status != 1)
        return false;
    const std::vector<C> &result = derivative ? derivatives : values;
    for (size_t k = 0; k < types.size(); ++k) {
        ZVdataElement &cell = out[k];
        std::memset(&cell, 0, sizeof cell);
        switch (types[k]) {
        // Truncates toward zero, so an interpolated 2.9 is stored as 2.
        case ZV_INTEGER: cell.value.integer = int(result[k].real()); break;
        case ZV_REAL: cell.value.real = result[k].real(); break;
        case ZV_COMPLEX:
            cell.value.complex_value[0] = result[k].real();
            cell.value.complex_value[1] = result[k].imag();
            break;
        // Leaves this cell zeroed and unassigned, and goes on with the next dependent.
        default: continue; // strings and the like do not interpolate
        }
        cell.assigned = 1;
    }
    return true;
}

// ---- Arguments -------------------------------------------------------------------

std::string trimmed(const char *text)
{
    std::string s = text ? text : "";
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    // A text of blanks alone gives an empty string.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The method of the first argument; an unknown one falls back to the spline
// with a warning. False (status 15) for an argument of another type.
bool read_method(const ip_pvalue *argument, int *method)
{
    std::string given;
    if (argument->ndims == 0 && (argument->type == SYM_INTEGER || argument->type == SYM_REAL)) {
        // A real code is truncated, so 1.9 selects the spline.
        int value = argument->type == SYM_INTEGER ? argument->value.i : int(argument->value.r);
        if (value >= 0 && value <= 4) {
            *method = value;
            return true;
        }
        given = std::to_string(value);
    } else if (sym_is_string(argument)) {
        static const char *const names[] = {"linear", "spline", "cubic", "index_lookup", "value_lookup"};
        given = trimmed(string_of(argument));
        for (int i = 0; i < 5; ++i)
            if (strcasecmp(given.c_str(), names[i]) == 0) {
                *method = i;
                return true;
            }
        // The warning shows the text as it was given, before trimming.
        given = string_of(argument);
    } else {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return false;
    }
    report_warning("Invalid access type `%s' in function `%s'; using %s interpolation", given.c_str(), "access_data",
                   "Spline");
    *method = kSpline;
    return true;
}

// The level of an independent named by text (exact case first, then any
// case) or by its position from the innermost (1); -1 when none.
int level_of(ZVvar *variable, const ip_pvalue *argument)
{
    const int levels = independent_count(variable);
    // Position 1 is the innermost independent, which is slot 0.
    if (argument->ndims == 0 && argument->type == SYM_INTEGER)
        return argument->value.i >= 1 && argument->value.i <= levels ? argument->value.i - 1 : -1;
    if (!sym_is_string(argument))
        return -1;
    std::string name = trimmed(string_of(argument));
    // The first pass covers all levels before the second begins, so with independents F and f each
    // is found by its own case.
    for (int pass = 0; pass < 2; ++pass)
        for (int slot = 0; slot < levels; ++slot) {
            const ZVvariableDescription *d = independent_at(variable, slot);
            if (d && d->name && (pass == 0 ? std::strcmp(d->name, name.c_str()) == 0
                                           : strcasecmp(d->name, name.c_str()) == 0))
                return slot;
        }
    return -1;
}

bool is_omitted(const ip_pvalue *v)
{
    // An exact comparison, since the marker is a fixed value and not the result of a calculation.
    return v->type == SYM_DEFAULT_ARGUMENT || v->type == SYM_UNDEFINED ||
           (v->ndims == 0 && v->type == SYM_REAL && v->value.r == kUnsetReal);
}

// One search value from an argument, by the independent's type and the
// method; false (status 15) when the argument does not fit.
bool search_value(int method, int type, ip_pvalue *argument, ZVdataElement *cell)
{
    // An omitted argument leaves the cell unassigned, which makes read_access fill in the first
    // point.
    std::memset(cell, 0, sizeof *cell);
    if (is_omitted(argument))
        return true;
    const bool scalar = argument->ndims == 0;
    const bool integer = scalar && argument->type == SYM_INTEGER, real = scalar && argument->type == SYM_REAL;
    if (method == kIndexLookup) {
        if (!integer && !real)
            return false;
        // The type of the independent does not matter for an index, and a real index is truncated:
        // 2.7 becomes 2.
        cell->value.integer = integer ? argument->value.i : int(argument->value.r);
    } else if (type == ZV_NONEXISTENT) {
        if (!integer && !real)
            return false;
        // A dimension without a description takes the nearest whole number, with halves going up:
        // 2.5 becomes 3.
        cell->value.integer = integer ? argument->value.i : int(std::floor(argument->value.r + 0.5));
    } else if (type == ZV_INTEGER) {
        if (integer)
            cell->value.integer = argument->value.i;
        else if (real && argument->value.r == std::trunc(argument->value.r))
            cell->value.integer = int(argument->value.r);
        else
            return false;
    } else if (type == ZV_REAL) {
        if (!integer && !real)
            return false;
        cell->value.real = real_value(argument);
    } else if (type == ZV_COMPLEX) {
        if (integer || real)
            cell->value.complex_value[0] = real_value(argument);
        else if (scalar && argument->type == SYM_COMPLEX) {
            cell->value.complex_value[0] = argument->value.c[0];
            cell->value.complex_value[1] = argument->value.c[1];
        } else
            return false;
    } else if (type == ZV_STRING) {
        if (!sym_is_string(argument))
            return false;
        // Trimmed in place: the search value points into the argument.
        char *text = static_cast<char *>(argument->value.array);
        std::string t = trimmed(text);
        // The trimmed text is no longer than the original, so it fits with its terminator. The
        // cell then points into the argument, which must outlive the search.
        std::memcpy(text, t.c_str(), t.size() + 1);
        std::memcpy(cell->value.bytes, &text, sizeof text);
    } else
        return true;
    cell->assigned = 1;
    return true;
}

// The variable and the access point of a call: `values' holds the call's
// arguments, `derivatives' (or null) their derivatives. False with the
// status set or the message reported.
bool read_access(const char *function, ip_pvalue *values, ip_pvalue *derivatives, int count, int *method,
                 ZVvar **variable, std::vector<ZVdataElement> *search)
{
    if (count < 2) {
        report_error("function `%s': not enough arguments specified.\n"
                     "    Expected at least 2 arguments, but only %d %s given.",
                     function, count, "was");
        return false;
    }
    if (!read_method(&values[0], method))
        return false;
    *variable = zvvar_of(&values[1], true);
    // After the method and the variable come pairs of independent and value, so the rest must be
    // even in number.
    if (!*variable || (count - 2) % 2 != 0) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return false;
    }
    const int levels = independent_count(*variable);
    // With derivatives the vector has two halves of `levels` cells: the access point first, its
    // derivative after it. evaluate_access relies on that offset.
    search->assign(size_t(levels) * (derivatives ? 2 : 1), ZVdataElement{});
    for (int i = 2; i < count; i += 2) {
        const int slot = level_of(*variable, &values[i]);
        // A name or position that fits no level is passed over without a message.
        if (slot < 0)
            continue;
        const ZVvariableDescription *d = independent_at(*variable, slot);
        const int type = d ? d->type : ZV_NONEXISTENT;
        // The cell is reset on each pair, so a level named twice keeps its last one. A string
        // level has no derivative, and its cell in the second half stays zero.
        if (!search_value(*method, type, &values[i + 1], &(*search)[slot]) ||
            (derivatives && type != ZV_STRING &&
             !search_value(*method, type, &derivatives[i + 1], &(*search)[size_t(levels) + slot]))) {
            gsym_status = SYM_MISMATCHED_ARGUMENT;
            return false;
        }
    }
    // A level without a value takes its first point, with a warning.
    ZVdataNode *node = (*variable)->top_node;
    // Walks from the outermost level inwards along the first subnodes, so `node` keeps step with
    // `slot`.
    for (int slot = levels - 1; slot >= 0 && node; --slot) {
        ZVdataElement &cell = (*search)[slot];
        if (!cell.assigned) {
            const int type = independent_type(node);
            const ZVdataElement *first = ZVdataNode_get_indepdata_offset(node, 0);
            if (*method == kIndexLookup) {
                // An index method needs the number of the first point, not its value.
                cell.value.integer = 0;
                cell.assigned = 1;
            } else if (type == ZV_STRING) {
                // The same pointer layout as search_value writes, but pointing at the stored text
                // instead of an argument.
                const char *text = cell_text(node, const_cast<ZVdataElement *>(first));
                std::memcpy(cell.value.bytes, &text, sizeof text);
                cell.assigned = 1;
            } else if (type != ZV_NONEXISTENT && first) {
                std::memcpy(cell.value.bytes, first->value.bytes, sizeof cell.value.bytes);
                cell.assigned = 1;
            }
            if (type != ZV_NONEXISTENT && node->independent)
                report_warning("Warning in function \"%s()\". Access value not specified for \"%s\",\n"
                               "%s() will use the first value\n",
                               "access_data", independent_name(node), "access_data");
            else
                report_warning("Warning in function \"%s()\". Access value not specified for dimension %d,\n"
                               "%s() will use the first value\n",
                               "access_data", slot + 1, "access_data");
        }
        node = node->level > 0 ? ZVdataNode_get_subnode(node, 0, 0) : nullptr;
    }
    return true;
}

// The dependents' values at the access point into `cells' (one per dependent).
bool evaluate_access(int method, ZVvar *variable, const std::vector<ZVdataElement> &search, bool derivative,
                     ZVdataElement *cells)
{
    const int levels = independent_count(variable), dependents = dependent_count(variable);
    if (method == kIndexLookup || method == kValueLookup) {
        if (!derivative)
            return lookup(method, variable->top_node, search.data(), cells, dependents);
        // A stored point does not move with the access point.
        for (int k = 0; k < dependents; ++k)
            std::memset(&cells[k], 0, sizeof cells[k]), cells[k].assigned = 1;
        return true;
    }
    // The second half of the search cells is the direction of the derivative; it exists only if
    // read_access was given derivatives.
    return interpolate(method, variable, search.data(), derivative ? search.data() + levels : nullptr, cells);
}

// The dependents' values as the engine's value: the widest numeric type, a
// scalar for one dependent, an array in dependent order for several.
void assign_result(ip_pvalue *result, ZVvar *variable, const ZVdataElement *cells)
{
    std::vector<int> types = dependent_types(variable);
    int widest = 0;
    bool text = false;
    for (int type : types) {
        // Taking the maximum relies on the type codes rising from integer through real to complex.
        if (type == ZV_INTEGER || type == ZV_REAL || type == ZV_COMPLEX)
            widest = std::max(widest, type);
        else if (type == ZV_STRING)
            text = true;
    }
    // One engine value cannot hold numbers and texts together, so a mixed variable is refused.
    // With texts alone the result stays cleared.
    if (widest && text) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    if (!widest)
        return;
    auto number = [&](size_t k) {
        switch (types[k]) {
        case ZV_INTEGER: return C(cells[k].value.integer);
        case ZV_REAL: return C(cells[k].value.real);
        case ZV_COMPLEX: return C(cells[k].value.complex_value[0], cells[k].value.complex_value[1]);
        default: return C(0.0);
        }
    };
    if (types.size() == 1) {
        C v = number(0);
        // A single integer is taken straight from its cell and does not pass through a double.
        if (widest == ZV_INTEGER)
            set_integer(result, cells[0].value.integer);
        else if (widest == ZV_REAL)
            set_real(result, v.real());
        else
            set_complex(result, v.real(), v.imag());
        return;
    }
    if (widest == ZV_COMPLEX) {
        std::vector<C> values(types.size());
        for (size_t k = 0; k < types.size(); ++k)
            values[k] = number(k);
        set_complex_array(result, values);
    } else if (widest == ZV_REAL) {
        std::vector<double> values(types.size());
        for (size_t k = 0; k < types.size(); ++k)
            values[k] = number(k).real();
        set_real_array(result, values);
    } else {
        std::vector<int> values(types.size());
        for (size_t k = 0; k < types.size(); ++k)
            values[k] = cells[k].value.integer;
        set_array(result, SYM_INTEGER, {int(values.size())}, values.data(), values.size() * sizeof(int));
    }
}

void access_function(ip_pvalue *result, ip_pvalue *arguments, int count, bool derivative, bool record)
{
    sym_clear_result(result);
    const char *function = record ? "access_all_data" : "access_data";
    // A derivative call brings the arguments first and their derivatives in the second half.
    const int values = derivative ? count / 2 : count;
    int method = 0;
    ZVvar *variable = nullptr;
    std::vector<ZVdataElement> search;
    if (!read_access(function, arguments, derivative ? arguments + values : nullptr, values, &method, &variable,
                     &search))
        return;
    const int dependents = dependent_count(variable);
    auto *cells = static_cast<ZVdataElement *>(MMcalloc(size_t(dependents > 0 ? dependents : 1), sizeof(ZVdataElement)));
    if (!cells) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    if (!evaluate_access(method, variable, search, derivative, cells)) {
        // `cells` belong to this function until a record takes them, so each exit before that
        // point frees them.
        MMfree(cells);
        return;
    }
    if (!record) {
        // A looked-up value is constant, so its derivative is a scalar 0 whatever the number of
        // dependents.
        if (derivative && (method == kIndexLookup || method == kValueLookup))
            set_real(result, 0.0);
        else
            assign_result(result, variable, cells);
        MMfree(cells);
        return;
    }
    // The record keeps the access point without texts, which point into the
    // call's arguments.
    for (int slot = 0; slot < int(search.size()); ++slot) {
        // The remainder maps the derivative half onto the same levels, and the lower bound of 1
        // avoids a division by zero for a variable without independents.
        const ZVvariableDescription *d = independent_at(variable, slot % std::max(1, independent_count(variable)));
        if (d && d->type == ZV_STRING)
            std::memset(&search[slot], 0, sizeof search[slot]);
    }
    // The access point is kept with the record because get_cell_pdf later reads the row from it.
    // The extra cell avoids a request for zero bytes.
    auto *kept = static_cast<ZVdataElement *>(MMalloc(sizeof(ZVdataElement) * (search.size() + 1)));
    if (kept)
        std::memcpy(kept, search.data(), sizeof(ZVdataElement) * search.size());
    // Ownership splits here: without `kept` the cells are freed on the spot, otherwise new_access
    // takes both arrays and frees them if it fails.
    ZVvarAccess *access = kept ? new_access(variable, cells, kept) : (MMfree(cells), nullptr);
    if (!access) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    set_access_result(result, access);
}

// The dependent a dep_data call names: 1-based or by name; -1 with the
// status set.
int chosen_dependent(ZVvar *variable, const ip_pvalue *argument, bool case_sensitive)
{
    const int dependents = dependent_count(variable);
    if (argument->ndims == 0 && argument->type == SYM_INTEGER) {
        if (argument->value.i >= 1 && argument->value.i <= dependents)
            return argument->value.i - 1;
        gsym_status = SYM_ILLEGAL_ARGUMENT_TYPE;
        return -1;
    }
    if (!sym_is_string(argument)) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return -1;
    }
    const char *name = string_of(argument);
    // The first match in dependent order wins, so names that differ only in case need the
    // case-sensitive form.
    for (int k = 0; k < dependents; ++k) {
        const char *d = variable->control->dependents->descriptions[k]->name;
        if (d && (case_sensitive ? std::strcmp(d, name) == 0 : strcasecmp(d, name) == 0))
            return k;
    }
    gsym_status = SYM_ILLEGAL_ARGUMENT_TYPE;
    return -1;
}

void dependent_value(ip_pvalue *result, ZVvarAccess *access, int k)
{
    const ZVdataElement &cell = access->values[k];
    switch (access->variable->control->dependents->descriptions[k]->type) {
    case ZV_INTEGER: set_integer(result, cell.value.integer); break;
    case ZV_REAL: set_real(result, cell.value.real); break;
    case ZV_COMPLEX: set_complex(result, cell.value.complex_value[0], cell.value.complex_value[1]); break;
    case ZV_STRING: {
        // The text lives in the store of the variable's data manager; an unassigned cell gives an
        // empty string.
        const char *text = cell.assigned ? ZVdata_string_text(access->variable->control->manager,
                                                              const_cast<ZVdataElement *>(&cell))
                                         : nullptr;
        set_string(result, text ? text : "");
        break;
    }
    default: gsym_status = SYM_MISMATCHED_ARGUMENT;
    }
}

// ---- PDF cells ----------------------------------------------------------------

bool has_prefix(const ZVvar *variable, const char *prefix)
{
    // False for a missing or unnamed variable, so callers need no check of their own.
    return variable && variable->name && std::strncmp(variable->name, prefix, std::strlen(prefix)) == 0;
}

// The subnode of `node' at the point whose independent equals `key', or null.
ZVdataNode *subnode_at(ZVdataNode *node, int key)
{
    // A leaf has points but no subnodes, so level 0 yields null.
    if (!node || node->level <= 0)
        return nullptr;
    ZVdataElement value{};
    value.assigned = 1;
    // The key is written in the member that find_point reads for this type of independent.
    if (independent_type(node) == ZV_REAL)
        value.value.real = key;
    else
        value.value.integer = key;
    int point = find_point(node, value);
    return point < 0 ? nullptr : ZVdataNode_get_subnode(node, point, 0);
}

// The statistics ranges the hook makes; they live as long as the records of
// the circuit's variable table that point at them.
std::deque<ip_range> cell_ranges;

constexpr int kNamedDistribution = 5;
// The parameter number of a variable that is no device or model parameter.
constexpr int kNoParameterNumber = -1234;
constexpr int kNominalNotConstant = 9;

// A cell of a descriptive table (a variable named "DSCR_...") whose chain
// continues with its densities ("PDF_...", over row, column and point):
// the netlist variable being defined by this dep_data call becomes a
// statistical variable drawn from the cell's density, once.
void get_cell_pdf(ZVvarAccess *access, int k)
{
    ZVvar *table = access->variable;
    ZVvar *pdf = table ? table->next : nullptr;
    // Any other variable, or a record without an access point, leaves here silently, so an
    // ordinary dep_data call just returns its value.
    if (!has_prefix(table, "DSCR_") || !has_prefix(pdf, "PDF_") || independent_count(pdf) != 3 || !access->search ||
        !gSym)
        return;
    // The table's innermost search cell is read as a zero-based index and the densities count rows
    // and columns from 1. Index 2 with the first dependent (k = 0) leads to row 3, column 1.
    ZVdataNode *row = subnode_at(pdf->top_node, access->search[0].value.integer + 1);
    ZVdataNode *density = subnode_at(row, k + 1);
    if (!density)
        return;
    sym_entry *entry = gSym->entry_under_evaluation;
    // An entry that already has its statistics is left alone, so evaluating the expression again
    // adds no second record.
    if (!entry || ceh_opk_invar(entry))
        return;
    // A variable of the top level is number 0; one of a subcircuit's
    // expressions (its copy under the instance's path) is set through its
    // own entry, as the parser's statistical variables there are.
    const bool top_level = entry->parent == sym_root_directory();
    OpkInvarRange *record = alloc_range_opkinvar(2, entry, top_level ? -1 : 0, top_level ? 0 : kNoParameterNumber);
    OpkInvar *invar = ceh_opk_invar(entry);
    if (!record || !invar)
        return;
    try {
        // A deque does not move its elements when it grows at the end, so the pointers held by
        // earlier records stay good.
        cell_ranges.emplace_back();
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    ip_range &range = cell_ranges.back();
    range = ip_range{};
    range.form = RANGE_NOMINAL;
    range.range_class = 2;
    range.distribution = kNamedDistribution;
    range.enabled = 1;
    record->parsed = &range;
    // The record points at the density node itself and not at a copy, so the dataset must stay in
    // memory as long as the record is used.
    record->distribution = density;
    invar->marker = kNominalNotConstant;
}

} // namespace

// ---- Shared with the other data-access units -----------------------------------

ZVvar *zvvar_of(const ip_pvalue *value, bool through_access)
{
    if (value->ndims != 0 || value->type != SYM_POINTER || !value->value.p)
        return nullptr;
    // Variables and access records both begin with an integer tag, which is read before the
    // pointer is given a type.
    const int tag = *static_cast<const int *>(value->value.p);
    if (tag == kZVvarTag)
        return static_cast<ZVvar *>(value->value.p);
    // A record is followed to its variable only on request. read_access asks for that;
    // do_transform does not, so it cannot rewrite a dataset through a record.
    if (tag == SYM_ZVVAR_MARKER && through_access)
        return static_cast<ZVvarAccess *>(value->value.p)->variable;
    return nullptr;
}

ZVvarAccess *access_of(const ip_pvalue *value)
{
    if (value->ndims != 0 || value->type != SYM_POINTER || !value->value.p ||
        *static_cast<const int *>(value->value.p) != SYM_ZVVAR_MARKER)
        return nullptr;
    auto *access = static_cast<ZVvarAccess *>(value->value.p);
    // A record counts only while its variable still carries the variable tag.
    return access->variable && access->variable->status == kZVvarTag ? access : nullptr;
}

ZVvarAccess *new_access(ZVvar *variable, ZVdataElement *values, ZVdataElement *search)
{
    auto *access = static_cast<ZVvarAccess *>(MMalloc(sizeof(ZVvarAccess)));
    if (!access) {
        // The arrays belong to this function from the call on, even when it fails, so callers must
        // not free them afterwards.
        MMfree(values);
        MMfree(search);
        return nullptr;
    }
    *access = {SYM_ZVVAR_MARKER, variable, values, search, 1};
    return access;
}

void set_access_result(ip_pvalue *result, ZVvarAccess *access)
{
    // Hands over the reference the record was created with and adds none, so the caller must not
    // release it too.
    result->type = SYM_POINTER;
    result->ndims = 0;
    result->value.p = access;
}

void install_access_hooks()
{
    // Static, because the engine is given a pointer to the table and not a copy.
    static const sym_zvvar_hooks hooks = {copy_access, free_access};
    sym_set_zvvar_hooks(&hooks);
}

int independent_count(const ZVvar *variable)
{
    // Special independents are left out of the count, and a variable without a control or a list
    // has none.
    return variable && variable->control && variable->control->independents
               ? variable->control->independents->non_special_count
               : 0;
}

ZVvariableDescription *independent_at(const ZVvar *variable, int slot)
{
    const int levels = independent_count(variable);
    if (slot < 0 || slot >= levels)
        return nullptr;
    // Descriptions run from the outermost independent to the innermost while slots count the other
    // way: with three levels, slot 0 is description 2.
    return variable->control->independents->descriptions[levels - 1 - slot];
}

void reinit_data_access() { leaf_slopes.clear(); }

// ---- The functions ---------------------------------------------------------------

void do_access_data(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    access_function(result, arguments, count, false, false);
}

void deriv_access_data(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    access_function(result, arguments, count, true, false);
}

void do_access_all_data(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    access_function(result, arguments, count, false, true);
}

void deriv_access_all_data(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    access_function(result, arguments, count, true, true);
}

void do_dep_data(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    // The first argument must be a record made by access_all_data or cxform; a bare dataset
    // variable has no values at a point.
    ZVvarAccess *access = count >= 2 ? access_of(&arguments[0]) : nullptr;
    if (!access || count > 3) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    // Matching ignores case unless the third argument is a nonzero integer.
    const bool case_sensitive = count == 3 && arguments[2].ndims == 0 && arguments[2].type == SYM_INTEGER &&
                                arguments[2].value.i != 0;
    const int k = chosen_dependent(access->variable, &arguments[1], case_sensitive);
    if (k < 0)
        return;
    dependent_value(result, access, k);
    // Only a real dependent can be tied to a density, and this comes after its value has been set
    // as the result.
    if (access->variable->control->dependents->descriptions[k]->type == ZV_REAL)
        get_cell_pdf(access, k);
}

// The arguments (record, dependent) come with their derivatives; the
// derivative record is the third.
void deriv_dep_data(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_result(result);
    // The value is read from the derivative record in place of the original, with the dependent
    // chosen by the original second argument.
    ZVvarAccess *access = count == 4 ? access_of(&arguments[2]) : nullptr;
    if (!access) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    const int k = chosen_dependent(access->variable, &arguments[1], false);
    if (k < 0)
        return;
    dependent_value(result, access, k);
    if (access->variable->control->dependents->descriptions[k]->type == ZV_REAL)
        get_cell_pdf(access, k);
}
