// The "contour" word: the lines along which surface data (one number per
// point over its two innermost sweeps, rows the values of the outer of the
// two) equal given levels, or 5 levels spread over the data's range. The
// result keeps the data's outer sweeps and adds a sweep "level", inside it a
// sweep "number" counting the lines of that level from 1, and innermost the
// x coordinate of each point (named as the data's innermost independent)
// with y as the value. The lines join the points where the level crosses the
// grid's triangle edges: straight, or smoothed by a cubic spline through them
// or a B-spline of order 3 ("interpolation method" "linear", "spline" or
// "bspline", or the numbers 0, 1, 2). A polar surface, whose innermost
// independent is Complex (a point's position x + jy, such as r e^(j theta)
// over a grid of radius and angle), is contoured in the plane of its
// positions: x and y are their real and imaginary parts. A line of more
// points than "maximum points per contour" (99 unless given) is stored as
// numbered pieces sharing their end points.
#include <strings.h>

#include <cmath>
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/contour.h"
#include "genfun/contour_tracer.h"
#include "genfun/functions.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "qcl/qcl.h"

namespace {
VALUE_HEADER *contour_entry();
const KSLfunctionDesc contourDesc("contour", 1, 6, contour_entry);
const KSLfunctionArgumentDesc surfaceArg(0, "surface data", 0);
const KSLfunctionArgumentDesc levelsArg(1, "contour levels", 1);
const KSLfunctionArgumentDesc coloursArg(2, "contour colours", 1);
const KSLfunctionArgumentDesc lineTypesArg(3, "contour line types", 1);
const KSLfunctionArgumentDesc methodArg(4, "interpolation method", 1);
const KSLfunctionArgumentDesc maxPointsArg(5, "maximum points per contour", 1);
constexpr int kAutomaticLevels = 5;
constexpr int kApproximationPoints = 100; // per interval of a smoothed line
constexpr int kBSplineOrder = 3;
const char *const kCannotContour = "Unable to contour the surface. This may be due to an invalid surface";

double number(ZVdataType type, const ZVdataElement *e)
{
    return type == ZV_INTEGER ? (double)e->value.integer
                              : type == ZV_COMPLEX ? e->value.complex_value[0] : e->value.real;
}

// A node's independent value i as a coordinate; a level without stored
// values counts its points.
double coordinate(ZVdataNode *node, int i)
{
    const ZVdataType type = node->independent ? node->independent->type : ZV_NONEXISTENT;
    if (type != ZV_INTEGER && type != ZV_REAL)
        return i;
    const ZVdataElement *e = ZVdataNode_get_indepdata_offset(node, i);
    return e ? number(type, e) : i;
}

struct Surface {
    const _KSLzvvar *data;
    ZVdataType type;
    const std::vector<double> &levels;
    ContourOutput output;
    bool polar;
    std::string error; // why the last surface gave no line
};

// The position of point j of a polar surface's row: its Complex independent
// value; false when the point has none.
bool polar_position(ZVdataNode *row, int j, double &x, double &y)
{
    const ZVdataElement *e = ZVdataNode_get_indepdata_offset(row, j);
    if (!e || e->assigned != 1)
        return false;
    x = e->value.complex_value[0];
    y = e->value.complex_value[1];
    return true;
}

// The rows of one surface node; points whose value is missing are left out.
std::vector<std::vector<ContourPoint>> rows_of(Surface &s, ZVdataNode *node)
{
    std::vector<std::vector<ContourPoint>> rows;
    const int row_count = ZVdataNode_point_count(node);
    for (int i = 0; i < row_count; ++i) {
        ZVdataNode *row = ZVdataNode_get_subnode(node, i, 0);
        rows.emplace_back();
        if (!row)
            continue;
        const double y = coordinate(node, i);
        const int n = ZVdataNode_point_count(row);
        for (int j = 0; j < n; ++j) {
            const ZVdataElement *e = genfun_point_element(s.data, row, j);
            if (!e || e->assigned != 1)
                continue;
            ContourPoint p{coordinate(row, j), y, number(s.type, e)};
            if (s.polar && !polar_position(row, j, p.x, p.y))
                continue;
            rows.back().push_back(p);
        }
    }
    return rows;
}

// The point of the output node holding `level` (the first equal one, or a
// new one at the end), and under it a new line numbered after the others.
ZVdataNode *line_node(ZVdataNode *out, double level)
{
    NodeChange change(out);
    const int levels = ZVdataNode_point_count(out);
    int at = levels;
    for (int i = 0; i < levels; ++i) {
        // A new node may show a point that holds no level yet.
        const ZVdataElement *e = ZVdataNode_get_indepdata_offset(out, i);
        if (e && (!e->assigned || e->value.real == level)) {
            at = i;
            break;
        }
    }
    ZVdataElement *value = ZVdataNode_get_indepdata_offset(out, at);
    if (!value)
        return nullptr;
    value->value.real = level;
    value->assigned = 1;
    ZVdataNode *numbers = ZVdataNode_get_subnode(out, at, 1);
    if (!numbers)
        return nullptr;
    NodeChange number_change(numbers);
    int index = ZVdataNode_point_count(numbers);
    if (index > 0) {
        const ZVdataElement *last = ZVdataNode_get_indepdata_offset(numbers, index - 1);
        if (last && !last->assigned)
            --index;
    }
    ZVdataElement *n = ZVdataNode_get_indepdata_offset(numbers, index);
    if (!n)
        return nullptr;
    n->value.integer = index + 1;
    n->assigned = 1;
    return ZVdataNode_get_subnode(numbers, index, 1);
}

bool store_lines(const _KSLzvvar *result, const std::vector<TracedContour> &lines, ZVdataNode *out)
{
    for (const TracedContour &line : lines) {
        ZVdataNode *leaf = line.points.empty() ? nullptr : line_node(out, line.points[0].z);
        if (!leaf)
            return false;
        NodeChange change(leaf);
        for (size_t j = 0; j < line.points.size(); ++j) {
            ZVdataElement *x = ZVdataNode_get_indepdata_offset(leaf, (int)j);
            ZVdataElement *block = ZVdataNode_get_depdata_offset(leaf, (int)j);
            if (!x || !block)
                return false;
            x->value.real = line.points[j].x;
            x->assigned = 1;
            block[result->key->index].value.real = line.points[j].y;
            block[result->key->index].assigned = 1;
        }
    }
    return true;
}

bool contour_surface(Surface &s, const _KSLzvvar *result, ZVdataNode *in, ZVdataNode *out)
{
    std::vector<TracedContour> lines;
    std::string error;
    std::vector<std::string> notes;
    const bool traced = trace_contours(rows_of(s, in), kAutomaticLevels, s.levels, lines, error, s.output, &notes);
    for (const std::string &note : notes)
        operation_warning("contour", note.c_str());
    if (!traced) {
        s.error = error;
        return false;
    }
    if (lines.empty()) {
        s.error.clear();
        return false;
    }
    return store_lines(result, lines, out);
}

// The outer sweeps walked with an explicit stack (their depth is the data's
// number of sweeps); each surface under them is contoured by itself, one
// that gives no line leaving its part of the result empty.
bool contour_outer(Surface &s, ZVdataManager *manager, const _KSLzvvar *result, ZVdataNode *top_in,
                   ZVdataNode *top_out)
{
    std::vector<std::pair<ZVdataNode *, ZVdataNode *>> pending{{top_in, top_out}};
    while (!pending.empty()) {
        auto [in, out] = pending.back();
        pending.pop_back();
        if (arun_interrupt_requested())
            return false;
        if (in->level <= 1) {
            contour_surface(s, result, in, out);
            continue;
        }
        const int n = ZVdataNode_point_count(in);
        const bool has_values = in->independent && in->independent->type != ZV_NONEXISTENT;
        NodeChange change(out);
        for (int i = n - 1; i >= 0; --i) {
            if (has_values && !zvvar_element_copy(manager, in->independent->type,
                                                   ZVdataNode_get_indepdata_offset(out, i),
                                                   ZVdataNode_get_indepdata_offset(in, i)))
                return false;
            ZVdataNode *sub_in = ZVdataNode_get_subnode(in, i, 0);
            ZVdataNode *sub_out = sub_in ? ZVdataNode_get_subnode(out, i, 1) : nullptr;
            if (sub_in && sub_out)
                pending.push_back({sub_in, sub_out});
        }
    }
    return true;
}

_KSLzvvar *contour_result(const _KSLzvvar *surface)
{
    // The data's outer sweeps, outermost first, then the three of the lines.
    const ZVvariableList *independents = surface->var->control->independents;
    const int count = independents->count;
    BuildTemplate bt;
    for (int i = 0; i < count - 2; ++i)
        if (!bt.add_inner_indep(independents->descriptions[i]->name, independents->descriptions[i]->type))
            return nullptr;
    const char *inner = independents->descriptions[count - 1]->name;
    if (!bt.add_inner_indep("level", ZV_REAL) || !bt.add_inner_indep("number", ZV_INTEGER) ||
        !bt.add_inner_indep(inner ? inner : "__i", ZV_REAL) || !bt.add_dependent(nullptr, ZV_REAL, 0, 0, 0, nullptr))
        return nullptr;
    return bt.kslzvvar(aexpr_dm(), 0);
}

// The "interpolation method": a keyword in any letter case, or the number
// of the tracer's output kind; false after a report.
bool output_kind(KSLStackInterface &stack, ContourOutput &output)
{
    const int i = methodArg.index;
    std::string name;
    int kind = -1;
    if (stack.get_type(i) == AvalString) {
        char *text = nullptr;
        if (!stack.get_value(i, text))
            return false;
        name = text ? text : "";
        gmem_kv_free(text);
        for (const auto &[word, k] : {std::pair<const char *, int>{"linear", 0}, {"straight", 0}, {"spline", 1},
                                      {"cubic", 1}, {"bspline", 2}})
            if (strcasecmp(name.c_str(), word) == 0)
                kind = k;
    } else {
        if (!stack.get_value(i, kind)) {
            contourDesc.ERROR_data_unsupported_type(stack.get_value(i), methodArg);
            return false;
        }
        name = std::to_string(kind);
        if (kind < 0 || kind > 2)
            kind = -1;
    }
    if (kind < 0) {
        contourDesc.function_error((" interpolation method \"" + name +
                                    "\" not supported, it must be \"linear\", \"spline\" or \"bspline\"")
                                       .c_str(),
                                   methodArg);
        return false;
    }
    output.kind = (ContourKind)kind;
    output.points = kApproximationPoints;
    output.order = kBSplineOrder;
    return true;
}

VALUE_HEADER *contour_entry()
{
    KSLStackInterface stack(&contourDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    for (const KSLfunctionArgumentDesc *arg : {&surfaceArg, &levelsArg, &coloursArg, &lineTypesArg, &methodArg,
                                               &maxPointsArg})
        stack.arg_set(arg);
    _KSLzvvar *surface = stack.get_kslzvvar(0, aexpr_dm(), 1);
    if (kslzvvar_invalid(surface) || !surface->key || !surface->var->top_node) {
        contourDesc.ERROR_data_null(surfaceArg);
        return nullptr;
    }
    if (!kslzvvar_is_scalar(surface)) {
        contourDesc.ERROR_data_scalar_only(stack.get_value(0), surfaceArg);
        return nullptr;
    }
    const ZVvariableList *independents = surface->var->control->independents;
    const int count = independents ? independents->count : 0;
    auto type_at = [&](int from_inner) {
        return count > from_inner ? independents->descriptions[count - 1 - from_inner]->type : ZV_NONEXISTENT;
    };
    auto plain = [](ZVdataType t) { return t == ZV_NONEXISTENT || t == ZV_INTEGER || t == ZV_REAL; };
    const ZVdataType type = get_dependent_type_from_kslzvvar(surface);
    const bool polar = type_at(0) == ZV_COMPLEX;
    if (kslzvvar_dim(surface) < 2 || count < 2) {
        contourDesc.function_error("Data must be two dimensional", surfaceArg);
        return nullptr;
    }
    if (!polar && !plain(type_at(0))) {
        contourDesc.function_error("Unsupported second dimension independent type", surfaceArg);
        return nullptr;
    }
    if (!plain(type_at(1))) {
        contourDesc.function_error("Unsupported inner independent type", surfaceArg);
        return nullptr;
    }
    if (type != ZV_INTEGER && type != ZV_REAL && type != ZV_COMPLEX) {
        contourDesc.ERROR_data_unsupported_type(stack.get_value(0), surfaceArg);
        return nullptr;
    }
    std::vector<double> levels;
    if (stack.arg_specified(1)) {
        _KSLzvvar *given = stack.get_kslzvvar(1, aexpr_dm(), 1);
        if (kslzvvar_invalid(given)) {
            contourDesc.ERROR_data_null(levelsArg);
            return nullptr;
        }
        const ZVdataType level_type = get_dependent_type_from_kslzvvar(given);
        if (level_type != ZV_INTEGER && level_type != ZV_REAL) {
            contourDesc.ERROR_data_unsupported_type(stack.get_value(1), levelsArg);
            return nullptr;
        }
        double *values = nullptr;
        int n = 0;
        if (!kslzvvar_to_vector(given, values, n)) {
            contourDesc.function_error("vector expected", levelsArg);
            return nullptr;
        }
        levels.assign(values, values + n);
        gmem_kv_free(values);
    }
    ContourOutput output;
    if (stack.arg_specified(methodArg.index) && !output_kind(stack, output))
        return nullptr;
    if (stack.arg_specified(maxPointsArg.index)) {
        // The most points of one stored line; a longer one is split into
        // pieces that share their end points.
        int most = 0;
        if (!stack.get_value(maxPointsArg.index, most)) {
            contourDesc.ERROR_data_unsupported_type(stack.get_value(maxPointsArg.index), maxPointsArg);
            return nullptr;
        }
        if (most < 2) {
            contourDesc.function_error("must be at least 2", maxPointsArg);
            return nullptr;
        }
        output.piece_length = most;
    }
    _KSLzvvar *result = contour_result(surface);
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        contourDesc.function_error(kCannotContour, surfaceArg);
        return nullptr;
    }
    Surface s{surface, type, levels, output, polar, ""};
    ZVdataNode *top = surface->var->top_node;
    bool ok;
    if (top->level <= 1) {
        ok = contour_surface(s, result, top, result->var->top_node);
    } else {
        ok = contour_outer(s, aexpr_dm(), result, top, result->var->top_node);
    }
    if (!ok) {
        delete_kslzvvar(result);
        if (!s.error.empty())
            contourDesc.function_error(s.error.c_str(), surfaceArg);
        contourDesc.function_error(kCannotContour, surfaceArg);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}
} // namespace

VALUE_HEADER *(*const genfun_contour_entry)() = contour_entry;
