// The lookup words of the dataset function library: "marker" returns the
// point of one-dimensional data at an independent value (or nearest to an
// (independent, dependent) pair) as a one-point value, "find_index" the index
// of the point matching a value; "interp" resamples every innermost sweep of
// a Real value linearly on an even grid, "unwrap" removes the jumps of a
// periodic quantity along it. Numeric lookups bracket, then take the nearer
// neighbour; complex and string lookups scan.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "genfun/accessors.h"
#include "genfun/build_template.h"
#include "genfun/functions.h"
#include "genfun/leaf_cells.h"
#include "genfun/leaf_walk.h"
#include "genfun/lookup.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "qcl/qcl.h"

// The absolute part of the match tolerance in compare(). It lets values at or very near zero
// match, where a tolerance relative to their size would shrink to nothing.
const double MACHINE_RESOLUTION = 8.9e-15;
// The relative part of the same tolerance, multiplied by the larger of the two magnitudes
// compared.
const double SQRT_MACHINE_RESOLUTION = 9.4e-08;

namespace {
// Declared ahead because the descriptors below take the addresses of the entries, while the
// entries report their errors through those descriptors.
VALUE_HEADER *marker_entry();
VALUE_HEADER *find_index_entry();
VALUE_HEADER *interp_entry();
VALUE_HEADER *unwrap_entry();

// The two numbers are the fewest and the most arguments the word takes. They have to agree with
// the argument descriptions below and with the arg_specified() tests in the entries.
const KSLfunctionDesc markerDesc("marker", 2, 4, marker_entry);
const KSLfunctionDesc findIndexDesc("find_index", 2, 2, find_index_entry);
const KSLfunctionDesc interpDesc("interp", 1, 4, interp_entry);
const KSLfunctionDesc unwrapDesc("unwrap", 1, 2, unwrap_entry);
// The first number is the argument's position in the call, the same one that get_value() and
// arg_specified() are given. This description serves all four words, since each takes its data
// first.
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
const KSLfunctionArgumentDesc indepArg(1, "independent lookup value", 0);
const KSLfunctionArgumentDesc dependArg(2, "dependent lookup value", 1);
const KSLfunctionArgumentDesc guessArg(3, "initial guess of lookup index", 1, 0);
const KSLfunctionArgumentDesc lookupArg(1, "lookup value", 0);
const KSLfunctionArgumentDesc startArg(1, "start value", 1);
const KSLfunctionArgumentDesc stopArg(2, "stop value", 1);
const KSLfunctionArgumentDesc incrArg(3, "incr value", 1);
const KSLfunctionArgumentDesc jumpArg(1, "optional jump value", 1);

// Linear scans look at the interrupt this often.
constexpr int kInterruptStride = 1 << 16;
// The most points one resampled leaf may get.
constexpr long kMostGridPoints = INT_MAX / (int)(2 * sizeof(ZVdataElement));

// A lookup value or a data element, compared in its own kind: numbers by
// |a - b|, complex numbers by the modulus of the difference, texts exactly.
struct Datum {
    // The kind says which fields count: re alone for Number, re and im for Complex, text for Text.
    // Integer and Real share Number, so both compare as doubles.
    enum Kind { None, Number, Complex, Text } kind = None;
    double re = 0, im = 0;
    std::string text;
};

// Copies the cell's content out, text included, so the Datum stays good when another point is
// selected afterwards. A null cell, or a type without a lookup, gives kind None.
Datum datum_of(ZVdataType type, ZVdataElement *e)
{
    Datum d;
    if (!e)
        return d;
    switch (type) {
    case ZV_INTEGER: d.kind = Datum::Number, d.re = e->value.integer; break;
    case ZV_REAL: d.kind = Datum::Number, d.re = e->value.real; break;
    case ZV_COMPLEX:
        d.kind = Datum::Complex, d.re = e->value.complex_value[0], d.im = e->value.complex_value[1];
        break;
    case ZV_STRING: {
        const char *t = genfun_element_text(e);
        d.kind = Datum::Text;
        d.text = t ? t : "";
        break;
    }
    default: break;
    }
    return d;
}

// Argument i fetched in the kind that data of `type` compares in; false when
// it cannot be (or the type has no lookup).
bool fetch_datum(KSLStackInterface &stack, int i, ZVdataType type, Datum &d)
{
    // Integer data also fetches its lookup value as a double, so 2.5 can be looked up among
    // integers and is not cut to 2 first.
    if (type == ZV_INTEGER || type == ZV_REAL) {
        d.kind = Datum::Number;
        return stack.get_value(i, d.re) != 0;
    }
    if (type == ZV_COMPLEX) {
        complex z;
        if (!stack.get_value(i, z))
            return false;
        d.kind = Datum::Complex, d.re = z.re, d.im = z.im;
        return true;
    }
    if (type == ZV_STRING) {
        char *text = nullptr;
        if (!stack.get_value(i, text))
            return false;
        d.kind = Datum::Text;
        d.text = text ? text : "";
        // The fetched text is released here, once the Datum holds its own copy. A null text has
        // become an empty one by then.
        gmem_kv_free(text);
        return true;
    }
    return false;
}

// Whether a and b match, and their distance.
bool compare(const Datum &a, const Datum &b, double &distance)
{
    if (a.kind == Datum::Text) {
        // The size of the comparison result stands in for a distance between texts. It is zero
        // exactly when they match, and otherwise serves to rank points in exhaustive_search().
        int c = qcl_strcmp(a.text.c_str(), b.text.c_str());
        distance = std::fabs((double)c);
        return c == 0;
    }
    double size;
    if (a.kind == Datum::Complex) {
        distance = abs(complex(a.re - b.re, a.im - b.im));
        size = std::max(abs(complex(a.re, a.im)), abs(complex(b.re, b.im)));
    } else {
        distance = std::fabs(a.re - b.re);
        size = std::max(std::fabs(a.re), std::fabs(b.re));
    }
    // For 1000000 and 1000000.05 the limit is about 0.094, so a distance of 0.05 matches. For 0
    // and 5e-15 the relative part is negligible and the absolute 8.9e-15 decides, again a match.
    return distance < size * SQRT_MACHINE_RESOLUTION + MACHINE_RESOLUTION;
}

// What the searches read: the elements a value names at the points of one node.
struct NodeData {
    // Value and node are borrowed and must outlive this struct. The value's key decides which
    // element of a point at() reaches, so the same node can be read through different keys.
    const _KSLzvvar *value;
    ZVdataNode *node;
    ZVdataType type;
    int n;
    ZVdataElement *at(int i) const { return genfun_point_element(value, node, i); }
    double number(int i) const
    {
        ZVdataElement *e = at(i);
        // Reads any type but Integer as Real, so it is meant for those two types only; lookup()
        // tests the type before using it. A point without a cell reads as NaN.
        return !e ? NAN : type == ZV_INTEGER ? (double)e->value.integer : e->value.real;
    }
};

// The first point nearest to x (complex data) or equal to it (texts); -1
// when no text matches or an interrupt stops the scan.
int scan(const NodeData &data, const Datum &x)
{
    int best = -1;
    double nearest = 0;
    for (int i = 0; i < data.n; ++i) {
        // The test comes true first at i = 65535, so a shorter scan never asks about interrupts
        // and a long one asks once per 65536 points.
        if (i % kInterruptStride == kInterruptStride - 1 && arun_interrupt_requested())
            return -1;
        double d;
        bool match = compare(x, datum_of(data.type, data.at(i)), d);
        if (x.kind == Datum::Text) {
            // A text either matches or does not, so the first match ends the scan and a near miss
            // is never kept. Complex data ignores `match` and always runs to the end, looking for
            // the smallest distance.
            if (match)
                return i;
        } else if (best < 0 || d < nearest) {
            // The strict comparison keeps the earliest of several equally near points. `best < 0`
            // accepts the first point whatever its distance, as `nearest` holds nothing meaningful
            // until then.
            best = i;
            nearest = d;
        }
    }
    return best;
}

// The index of the point of numeric, complex or text data that x names;
// -1 without one.
int lookup(const NodeData &data, const Datum &x, int start)
{
    if (data.n <= 0)
        return -1;
    // Only this numeric search uses `start`, the index to begin from, with -1 standing for no
    // guess. The scan for complex numbers and texts begins at point 0 regardless.
    if (data.type == ZV_INTEGER || data.type == ZV_REAL)
        return search_data([&](int i) { return data.number(i); }, data.n, x.re, start);
    return scan(data, x);
}

// The first point where both the independent and the dependent match their
// lookup values, else the point of the smallest summed distance (the
// earliest on a tie).
int exhaustive_search(const NodeData &indep, const NodeData &dep, const Datum &x, const Datum &y)
{
    int best = -1;
    double nearest = 0;
    for (int i = 0; i < indep.n; ++i) {
        if (i % kInterruptStride == kInterruptStride - 1 && arun_interrupt_requested())
            return -1;
        double dx, dy;
        bool mx = compare(x, datum_of(indep.type, indep.at(i)), dx);
        bool my = compare(y, datum_of(dep.type, dep.at(i)), dy);
        // A point matching in both values wins at once, even if an earlier point had a smaller
        // summed distance within the tolerance.
        if (mx && my)
            return i;
        // With points (1,10), (2,20), (3,10) and the lookup (2.4,11) the sums are 2.4, 9.4 and
        // 1.6, so index 2 is returned although point 1 is nearer in the independent value alone.
        if (best < 0 || dx + dy < nearest) {
            best = i;
            nearest = dx + dy;
        }
    }
    return best;
}

// A lookup value as a position: below 0 the first point, halves rounding up,
// never past the last point.
int position_index(double x, int n)
{
    if (n <= 0)
        return -1;
    // Written as a negated test so that NaN lands on the first point too, and does not reach the
    // rounding.
    if (!(x >= 0))
        return 0;
    int i = nearest_int(x);
    // With n = 5, a lookup of 7.2 rounds to 7 and is held at index 4. The test below zero covers a
    // rounding result that is negative in spite of x being non-negative.
    return i > n - 1 ? n - 1 : i < 0 ? 0 : i;
}

bool has_values(const ZVdataNode *node) { return node && node->independent && node->independent->type != ZV_NONEXISTENT; }

// The index marker returns for a dependent value, -1 after a report.
int marker_for_depend(KSLStackInterface &stack, const _KSLzvvar *data, int guess)
{
    ZVdataNode *root = data->var->top_node;
    int n = ZVdataNode_point_count(root);
    ZVdataType indep_type = has_values(root) ? root->independent->type : ZV_NONEXISTENT;
    bool with_dependent = stack.arg_specified(2);
    // Without independent values the points have only their positions, so the lookup value is
    // taken as an index and there is nothing to pair a dependent value with.
    if (indep_type == ZV_NONEXISTENT) {
        if (with_dependent) {
            markerDesc.function_error("the data has no independent values to match a dependent value with", dependArg);
            return -1;
        }
        double x = 0;
        if (!stack.get_value(1, x)) {
            markerDesc.function_error("independent lookup type cannot be matched to independent data type", indepArg);
            return -1;
        }
        return position_index(x, n);
    }
    if (indep_type != ZV_INTEGER && indep_type != ZV_REAL && indep_type != ZV_COMPLEX && indep_type != ZV_STRING) {
        markerDesc.ERROR_data_unsupported_type(stack.get_value(0), dataArg);
        return -1;
    }
    Datum x;
    if (!fetch_datum(stack, 1, indep_type, x)) {
        markerDesc.function_error("independent lookup type cannot be matched to independent data type", indepArg);
        return -1;
    }
    // The independent values as the leaf's independent view of the data.
    _KSLzvvar indep_view = *data;
    // A shallow copy of the data given a key of its own makes genfun_point_element() deliver
    // independent values, so one search code serves both sides. View and key are locals, so
    // `independents` must not outlive this call.
    _DataKey indep_key{};
    indep_key.kind = kKeyIndependent;
    indep_key.element_count = 1;
    indep_view.key = &indep_key;
    NodeData independents{&indep_view, root, indep_type, n};
    int found;
    if (with_dependent) {
        ZVdataType dep_type = get_dependent_type_from_kslzvvar(data);
        if (dep_type != ZV_INTEGER && dep_type != ZV_REAL && dep_type != ZV_COMPLEX && dep_type != ZV_STRING) {
            markerDesc.ERROR_data_unsupported_type(stack.get_value(0), dataArg);
            return -1;
        }
        Datum y;
        if (!fetch_datum(stack, 2, dep_type, y)) {
            markerDesc.function_error("dependent lookup type cannot be matched to dependent data type", dependArg);
            return -1;
        }
        // Both NodeData walk the same node with the same n, so index i means the same point in
        // each. The guess plays no part in this search.
        found = exhaustive_search(independents, NodeData{data, root, dep_type, n}, x, y);
    } else {
        // The guess is passed on for Integer independents only; for the other types it is dropped
        // and the search starts without one.
        found = lookup(independents, x, indep_type == ZV_INTEGER ? guess : -1);
        if (found < 0 && indep_type == ZV_STRING)
            markerDesc.function_error("no point matches the lookup value", indepArg);
    }
    return found;
}

// The one-point result: the found point's independent value (or its index)
// and its element.
_KSLzvvar *marker_value(ZVdataManager *manager, const _KSLzvvar *data, int index)
{
    ZVdataNode *root = data->var->top_node;
    bool values = has_values(root);
    bool depend = kslzvvar_is_depend(data);
    // Falls back to Integer because, without independent values, the point's index is stored in
    // their place. The template's types must agree with what is written into the cells below.
    ZVdataType indep_type = values ? root->independent->type : ZV_INTEGER;
    BuildTemplate bt;
    ZVdataType dep_type = depend ? get_dependent_type_from_kslzvvar(data) : indep_type;
    // Take independents 10, 20, 30, dependents 1, 4, 9 and index 1. Dependent data gives the point
    // (20, 4). Data that is itself an independent gives (1, 20): the index becomes the independent
    // and the value the dependent.
    if (!bt.add_inner_indep(depend && values ? root->independent->name : ITag, depend ? indep_type : ZV_INTEGER) ||
        !bt.add_dependent(nullptr, dep_type, 0, 0, 0, nullptr))
        return nullptr;
    _KSLzvvar *result = bt.kslzvvar(manager, 0);
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        return nullptr;
    }
    ZVdataNode *top = result->var->top_node;
    bool ok;
    {
        // The change lasts for this block only, so it has ended before the result is deleted or
        // returned.
        NodeChange change(top);
        ZVdataElement *x = ZVdataNode_get_indepdata_offset(top, 0);
        ZVdataElement *block = ZVdataNode_get_depdata_offset(top, 0);
        ZVdataElement *y = block ? block + result->key->index : nullptr;
        ZVdataElement *source_x = values ? ZVdataNode_get_indepdata_offset(root, index) : nullptr;
        ok = x && y;
        auto store_index = [&](ZVdataElement *e) {
            e->value.integer = index;
            // A cell needs its assigned mark as well as its number, since a cell without the mark
            // counts as having no value, as interp_leaf() treats it.
            e->assigned = 1;
        };
        if (ok && depend) {
            if (values)
                ok = zvvar_element_copy(manager, indep_type, x, source_x);
            else
                store_index(x);
            ok = ok && zvvar_element_copy(manager, dep_type, y, genfun_point_element(data, root, index));
        } else if (ok) {
            store_index(x);
            if (values)
                ok = zvvar_element_copy(manager, dep_type, y, source_x);
            else
                store_index(y);
        }
    }
    if (!ok) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return result;
}

VALUE_HEADER *marker_entry()
{
    KSLStackInterface stack(&markerDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&indepArg);
    stack.arg_set(&dependArg);
    stack.arg_set(&guessArg);
    _KSLzvvar *data = stack.get_kslzvvar(0, aexpr_dm(), 0);
    if (kslzvvar_invalid(data) || !data->var->top_node) {
        markerDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    if (!kslzvvar_is_scalar(data) || kslzvvar_dim(data) != 1) {
        markerDesc.function_error("Data must be a 1-D scalar", dataArg);
        return nullptr;
    }
    int n = ZVdataNode_point_count(data->var->top_node);
    // Refusing empty data here means the code below can rely on index 0 and n - 1 being real
    // points.
    if (n == 0) {
        markerDesc.function_error("the data has no points", dataArg);
        return nullptr;
    }
    int guess = -1;
    if (stack.arg_specified(3)) {
        if (!stack.get_value(3, guess))
            return nullptr;
        // A negative guess is reported but does not end the call, which goes on as if no guess had
        // been given. A guess past the last point does end it.
        if (guess < 0) {
            markerDesc.ERROR_param_must_be_pos(guessArg);
            guess = -1;
        } else if (guess >= n) {
            markerDesc.function_error("the guess lies beyond the last point", guessArg);
            return nullptr;
        }
    }
    int index;
    // Dependent data is searched by value. Data that is itself an independent is addressed by
    // position instead, so there the lookup value is an index.
    if (kslzvvar_is_depend(data)) {
        index = marker_for_depend(stack, data, guess);
    } else {
        double x = 0;
        if (!stack.get_value(1, x)) {
            markerDesc.function_error("independent lookup type cannot be matched to independent data type", indepArg);
            return nullptr;
        }
        index = position_index(x, n);
    }
    if (index < 0)
        return nullptr;
    _KSLzvvar *result = marker_value(aexpr_dm(), data, index);
    if (!result) {
        markerDesc.ERROR_result_null();
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 0, 0);
}

VALUE_HEADER *find_index_entry()
{
    KSLStackInterface stack(&findIndexDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&lookupArg);
    _KSLzvvar *data = stack.get_kslzvvar(0, aexpr_dm(), 0);
    if (kslzvvar_invalid(data) || !data->var->top_node) {
        findIndexDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    int dimension = kslzvvar_dim(data);
    if (dimension != 1) {
        std::string text = std::to_string(dimension) + "-dimensional data not supported";
        findIndexDesc.function_error(text.c_str(), dataArg);
        return nullptr;
    }
    ZVdataNode *node = get_active_node(data);
    ZVdataType type = get_type_from_kslzvvar(data);
    bool depend = kslzvvar_is_depend(data);
    // Data without a type has no values to compare and is answered with index 0, before the point
    // count or the lookup value is looked at.
    if (type == ZV_NONEXISTENT)
        return aval_create_raw_integer(0);
    // These types have no Datum kind to compare in. Refusing them here gives a message about the
    // data, where fetch_datum() failing would blame the lookup value.
    if (type == ZV_BYTE16 || type == ZV_BOOLEAN || (depend && !data->key)) {
        findIndexDesc.ERROR_data_unsupported_type(stack.get_value(0), dataArg);
        return nullptr;
    }
    NodeData values{data, node, type, ZVdataNode_point_count(node)};
    if (values.n == 0) {
        findIndexDesc.function_error("the data has no points", dataArg);
        return nullptr;
    }
    Datum x;
    if (!fetch_datum(stack, 1, type, x)) {
        findIndexDesc.function_error("lookup type cannot be matched to data type", lookupArg);
        return nullptr;
    }
    int index = lookup(values, x, -1);
    if (index < 0) {
        if (type == ZV_STRING)
            findIndexDesc.function_error("no point matches the lookup value", lookupArg);
        return nullptr;
    }
    return aval_create_raw_integer(index);
}

// The grid an interp call asks for.
struct InterpArgs {
    // The numbers mean something only where the matching flag is set. Otherwise interp_leaf()
    // works out its own for each leaf, so sweeps of different extent get different grids.
    double start = 0, stop = 0, incr = 0;
    bool start_given = false, stop_given = false, incr_given = false;
};

// One leaf of Real data resampled into the result leaf; false after a report.
bool interp_leaf(ZVdataNode *R, int result_slot, const _KSLzvvar *data, ZVdataNode *N, const InterpArgs &args)
{
    const int n = ZVdataNode_point_count(N);
    if (n == 0) {
        interpDesc.function_error("an innermost sweep has no points", dataArg);
        return false;
    }
    auto x = [&](int i) {
        // An index outside the leaf reads as NaN and selects nothing, so a search or a neighbour
        // past the end cannot reach beyond the stored points.
        ZVdataElement *e = i >= 0 && i < n ? ZVdataNode_get_indepdata_offset(N, i) : nullptr;
        return e ? e->value.real : NAN;
    };
    auto y = [&](int i) { return genfun_point_element(data, N, i); };
    double start = args.start_given ? args.start : x(0);
    double stop = args.stop_given ? args.stop : x(n - 1);
    // lo and hi bound the points to interpolate between, and k is the number of grid points when
    // no increment is given. Unless both ends are given, k stays the leaf's own point count.
    int lo = 0, hi = n - 1, k = n;
    if (args.start_given && args.stop_given) {
        if (start > x(0))
            lo = bin_search_data(x, n, start, 1);
        if (stop < x(n - 1))
            hi = bin_search_data(x, n, stop, 1);
        // Counted before hi is widened below, so the extra neighbour does not add a grid point. If
        // start and stop fall on points 2 and 5, k is 4 and hi then becomes 6.
        k = hi - lo + 1;
        // The interval that holds stop is interpolated too, not held at its
        // lower end.
        hi = hi + 1 > n - 1 ? n - 1 : hi + 1;
        lo = lo < 0 ? 0 : lo;
    }
    // For x = 0, 1, 4 and no arguments, k is 3 and the step 2, giving the grid 0, 2, 4. With k of
    // 1 or less the step is 0, which avoids the division and leaves a single point at start.
    double step = args.incr_given ? args.incr : k <= 1 ? 0 : (stop - start) / (k - 1);
    // The floor leaves stop out when the step does not reach it: from 0 to 1 by 0.4 gives 3.5, so
    // three points, 0, 0.4 and 0.8.
    double span = step == 0 ? 0 : std::floor(std::fabs((stop - start) / step) + 1);
    // The negated comparison refuses a NaN span as well as one too large, so the cast to int below
    // gets only values that fit.
    if (!(span <= (double)kMostGridPoints)) {
        interpDesc.function_error("the grid has more points than a result can hold", incrArg);
        return false;
    }
    const int count = step == 0 ? 1 : (int)span;
    int j = lo;
    for (int i = 0; i < count; ++i) {
        if (i % kInterruptStride == kInterruptStride - 1 && arun_interrupt_requested())
            return false;
        // Computed from i, not by adding the step repeatedly, so rounding errors do not build up
        // along the grid.
        double xi = start + step * i;
        // Each search begins from the previous answer, which is near because the grid advances
        // evenly. The first begins at lo, and one following a negative answer at k / 2.
        j = bin_search_data(x, n, xi, i == 0 ? lo : j < 0 ? k / 2 : j);
        ZVdataElement *rx = ZVdataNode_get_indepdata_offset(R, i);
        ZVdataElement *block = ZVdataNode_get_depdata_offset(R, i);
        if (!rx || !block)
            return false;
        rx->value.real = xi;
        rx->assigned = 1;
        ZVdataElement *ry = block + result_slot;
        // Nothing is extrapolated: before lo the value of point lo is held, and from hi on that of
        // point j, at most the last. -1 means xi lies between points j and j + 1.
        int held = j < lo ? lo : j >= hi ? (j > n - 1 ? n - 1 : j) : -1;
        if (held >= 0) {
            ZVdataElement *source = y(held);
            if (source)
                *ry = *source;
            continue;
        }
        ZVdataElement *a = y(j), *b = y(j + 1);
        double x0 = x(j), x1 = x(j + 1);
        // An unassigned neighbour leaves the result point unassigned too, though its independent
        // value is still stored, so the grid stays complete.
        if (!a || !b || !a->assigned || !b->assigned) {
            ry->assigned = 0;
            continue;
        }
        // With y = 1 at x = 1 and y = 16 at x = 4, the grid point 2 gets 1 + 15 * 1 / 3 = 6. Two
        // points at the same x would divide by zero, so the lower one's value is taken.
        ry->value.real = x1 == x0 ? a->value.real
                                  : a->value.real + (b->value.real - a->value.real) * (xi - x0) / (x1 - x0);
        ry->assigned = 1;
    }
    return true;
}

VALUE_HEADER *interp_entry()
{
    KSLStackInterface stack(&interpDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&startArg);
    stack.arg_set(&stopArg);
    stack.arg_set(&incrArg);
    stack.arg_set(&dataArg);
    _KSLzvvar *data = stack.get_kslzvvar(0, aexpr_dm(), 1);
    if (kslzvvar_invalid(data) || !data->key || !has_values(data->var->top_node)) {
        interpDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    if (!kslzvvar_is_scalar(data)) {
        interpDesc.ERROR_data_scalar_only(stack.get_value(0), dataArg);
        return nullptr;
    }
    const ZVvariableList *indeps = data->var->control ? data->var->control->independents : nullptr;
    // The last independent in the list is the innermost, the one resampled. It and the dependent
    // must be Real because interp_leaf() reads and writes value.real without looking at the type.
    if (get_dependent_type_from_kslzvvar(data) != ZV_REAL || !indeps || indeps->count < 1 ||
        indeps->descriptions[indeps->count - 1]->type != ZV_REAL) {
        interpDesc.ERROR_data_unsupported_type(stack.get_value(0), dataArg);
        return nullptr;
    }
    InterpArgs args;
    const struct {
        int index;
        double *value;
        bool *given;
    } grid[] = {{1, &args.start, &args.start_given}, {2, &args.stop, &args.stop_given}, {3, &args.incr, &args.incr_given}};
    for (const auto &g : grid) {
        if (!stack.arg_specified(g.index))
            continue;
        if (!stack.get_value(g.index, *g.value))
            return nullptr;
        *g.given = true;
    }
    // Also refuses NaN. An increment of 0 must not get through, because interp_leaf() takes a zero
    // step to mean a single point.
    if (args.incr_given && !(args.incr > 0)) {
        interpDesc.ERROR_param_must_be_pos(incrArg);
        return nullptr;
    }
    // Built from the data's own independents, so the result has the same depth, which
    // walk_leaves() needs to pair the two trees node by node.
    BuildTemplate bt(indeps);
    _KSLzvvar *result = bt.add_dependent(nullptr, ZV_REAL, 0, 0, 0, nullptr) ? bt.kslzvvar(aexpr_dm(), 0) : nullptr;
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        interpDesc.ERROR_result_null();
        return nullptr;
    }
    LeafWalk walked = walk_leaves(aexpr_dm(), result->var->top_node, data->var->top_node,
                                  [&](ZVdataNode *R, ZVdataNode *N) {
                                      return interp_leaf(R, result->key->index, data, N, args);
                                  });
    if (walked != LeafWalk::Done) {
        // A missing node is the one outcome the walk leaves unreported. A partly filled result is
        // dropped for every outcome but Done.
        if (walked == LeafWalk::Missing)
            interpDesc.function_error("a sweep point of the data is missing", dataArg);
        delete_kslzvvar(result);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 0);
}

// One leaf of the copy unwrapped in place: a running correction per element
// slot, a step beyond the jump corrected by twice the jump. False after a
// report when a step exceeds twice the jump.
bool unwrap_leaf(ZVdataNode *leaf, int first_slot, int slots, double jump)
{
    const int n = ZVdataNode_point_count(leaf);
    std::vector<double> correction((size_t)slots, 0.0);
    // Opened before the cells are taken, because the leaf is written in place and LeafCells is set
    // up inside a change of it.
    NodeChange change(leaf);
    // The previous point's corrected values, kept apart from the store's
    // blocks, which a later selection may move.
    std::vector<double> previous((size_t)slots, 0.0);
    LeafCells cells(leaf, n, first_slot);
    // The first point is the reference and keeps its values. An empty leaf skips both loops and
    // counts as done.
    bool selected = n > 0 && cells.at(0);
    for (int c = 0; selected && c < slots; ++c) {
        const ZVdataElement *e = cells.at(0, c);
        if (!e)
            return false;
        previous[(size_t)c] = e->value.real;
    }
    for (int i = 1; selected && i < n; ++i) {
        if (i % kInterruptStride == 0 && arun_interrupt_requested())
            return false;
        for (int c = 0; c < slots; ++c) {
            ZVdataElement *e = cells.at(i, c);
            if (!e)
                return false;
            double &v = e->value.real;
            // The correction gathered so far is applied before the step is measured, so d compares
            // two corrected values. Each slot keeps its own, as the elements may wrap at different
            // points.
            v += correction[(size_t)c];
            double d = v - previous[(size_t)c];
            bool too_far = false;
            if (d > jump) {
                // With a jump of 180, the values 170, -170, -160 become 170, 190, 200: the step of
                // -340 adds 360 to the correction, which then carries on to the later points.
                correction[(size_t)c] -= 2 * jump;
                v -= 2 * jump;
                // One correction removes one period, twice the jump. For a positive jump that
                // brings a step of up to 360 at 180 back within the jump, but not a larger one,
                // which is therefore an error.
                too_far = d > 2 * jump;
            } else if (d < -jump) {
                correction[(size_t)c] += 2 * jump;
                v += 2 * jump;
                too_far = d < -2 * jump;
            }
            if (too_far) {
                unwrapDesc.function_error("a step of the data is larger than twice the jump value", jumpArg);
                return false;
            }
            previous[(size_t)c] = v;
        }
    }
    return true;
}

VALUE_HEADER *unwrap_entry()
{
    KSLStackInterface stack(&unwrapDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&jumpArg);
    _KSLzvvar *data = stack.get_kslzvvar(0, aexpr_dm(), 1);
    if (kslzvvar_invalid(data) || !data->key || !has_values(data->var->top_node)) {
        unwrapDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    if (get_dependent_type_from_kslzvvar(data) != ZV_REAL) {
        unwrapDesc.ERROR_data_unsupported_type(stack.get_value(0), dataArg);
        return nullptr;
    }
    // The default makes the period 360.
    double jump = 180;
    if (stack.arg_specified(1)) {
        _KSLzvvar *j = stack.get_kslzvvar(1, aexpr_dm(), 1);
        if (kslzvvar_invalid(j))
            return nullptr;
        ZVdataType t = get_dependent_type_from_kslzvvar(j);
        if (t != ZV_INTEGER && t != ZV_REAL) {
            unwrapDesc.ERROR_data_unsupported_type(stack.get_value(1), jumpArg);
            return nullptr;
        }
        // The jump arrives as a dataset value, so its type alone does not show that it holds just
        // one number; this conversion settles that.
        if (!kslzvvar_to_real(j, jump)) {
            unwrapDesc.function_error("the jump value must be a single number", jumpArg);
            return nullptr;
        }
    }
    // unwrap_leaf() writes in place, so it is given a copy and the caller's data keeps its values.
    // From here on each failing path must delete the copy.
    _KSLzvvar *copy = kslzvvar_copy(aexpr_dm(), data);
    if (!copy || !copy->var->top_node) {
        delete_kslzvvar(copy);
        unwrapDesc.ERROR_result_null();
        return nullptr;
    }
    // The elements the key names sit side by side from key->index on, and each is unwrapped
    // separately. A count of 0 or less is treated as a single element.
    const int slots = copy->key->element_count > 0 ? copy->key->element_count : 1;
    std::vector<ZVdataNode *> pending{copy->var->top_node};
    bool ok = true;
    while (ok && !pending.empty()) {
        ZVdataNode *node = pending.back();
        pending.pop_back();
        if (!node || arun_interrupt_requested()) {
            ok = false;
            break;
        }
        if (node->level == 0) {
            ok = unwrap_leaf(node, copy->key->index, slots, jump);
            continue;
        }
        // Pushed last to first, so that the subnodes are taken off the stack in ascending order.
        for (int i = ZVdataNode_point_count(node) - 1; i >= 0; --i)
            pending.push_back(ZVdataNode_get_subnode(node, i, 0));
    }
    if (!ok) {
        delete_kslzvvar(copy);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(copy, 1, 1);
}
} // namespace

// The entries are local to this file and are handed out here by position: marker, find_index,
// interp, unwrap. Code that uses the table relies on that order.
VALUE_HEADER *(*const genfun_lookup_entries[4])() = {marker_entry, find_index_entry, interp_entry, unwrap_entry};
