// The sweep-shape words of the dataset function library: "circle" draws a
// closed polygon of complex points around a centre per sweep point, "expand"
// turns the elements of a vector or matrix leaf into the points of a new
// innermost sweep, and "vs" re-sweeps a dependent against the data of
// another value, whose data become the innermost independent.
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/functions.h"
#include "genfun/sweep_shape.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"

namespace {
// Declared ahead because each descriptor takes its entry's address while each entry names its
// descriptor.
VALUE_HEADER *circle_entry();
VALUE_HEADER *expand_entry();
VALUE_HEADER *vs_entry();

const KSLfunctionDesc circleDesc("circle", 0, 3, circle_entry);
const KSLfunctionDesc expandDesc("expand", 1, 1, expand_entry);
const KSLfunctionDesc vsDesc("vs", 2, 2, vs_entry);
// The first number is the argument's position, which fetch_value passes to the stack. The entries
// also read positions 2 (circle) and 1 (vs) as literals, so the two must stay in step.
const KSLfunctionArgumentDesc centreArg(0, "centre", 1, 0);
const KSLfunctionArgumentDesc radiusArg(1, "radius", 1, 1);
const KSLfunctionArgumentDesc pointsArg(2, "number of points", 1, 51);
const KSLfunctionArgumentDesc expandArg(0, "data to expand", 0);
const KSLfunctionArgumentDesc dependentArg(0, "dependent data", 0);
const KSLfunctionArgumentDesc independentArg(1, "independent data", 0);

// The most elements one leaf of the store holds.
constexpr long kMostLeafElements = INT_MAX / (long)sizeof(ZVdataElement);

// Strings are not numeric: circle leaves its result undrawn for them, while expand admits them by
// a separate test.
bool numeric(ZVdataType t) { return t == ZV_BOOLEAN || t == ZV_INTEGER || t == ZV_REAL || t == ZV_COMPLEX; }

// A null element or a type without a number becomes 0 rather than an error. Booleans are read
// through the integer member.
complex complex_of(ZVdataType type, const ZVdataElement *e)
{
    if (!e)
        return complex();
    switch (type) {
    case ZV_BOOLEAN:
    case ZV_INTEGER: return complex((double)e->value.integer, 0);
    case ZV_REAL: return complex(e->value.real, 0);
    case ZV_COMPLEX: return complex(e->value.complex_value[0], e->value.complex_value[1]);
    default: return complex();
    }
}

// Null means the error has already been reported, so callers just return. A non-null value has a
// key and a top node, which the tree walks below use without checking again.
_KSLzvvar *fetch_value(KSLStackInterface &stack, const KSLfunctionArgumentDesc &arg)
{
    stack.arg_set(&arg);
    _KSLzvvar *v = stack.get_kslzvvar(arg.index, aexpr_dm(), 1);
    if (kslzvvar_invalid(v) || !v->key || !v->var->top_node) {
        stack.desc->ERROR_data_null(arg);
        return nullptr;
    }
    return v;
}

// One circle: c + r z for z = 1 rotated N times by 2 pi / N, by repeated
// rotation, into elements 0 .. N of a point.
void generate_circle(ZVdataElement *row, complex c, double r, int N, complex w)
{
    // N + 1 elements are written, the last one closing the polygon. For N = 4, z runs through 1,
    // j, -1, -j and back to 1, up to the rounding that repeated rotation gathers.
    complex z(1, 0);
    for (int j = 0; j <= N; ++j) {
        row[j].value.complex_value[0] = c.re + r * z.re;
        row[j].value.complex_value[1] = c.im + r * z.im;
        row[j].assigned = 1;
        z = complex(z.re * w.re - z.im * w.im, z.re * w.im + z.im * w.re);
    }
}

// The walk of the centre's and the radius's trees; a shape that does not
// pair ends it, keeping what was drawn.
void generate_circles(_KSLzvvar *result, const _KSLzvvar *c, const _KSLzvvar *r, int N)
{
    ZVdataManager *manager = aexpr_dm();
    ZVdataType ct = get_dependent_type_from_kslzvvar(c), rt = get_dependent_type_from_kslzvvar(r);
    // With N = 0 the step is infinite and w is not a number, but generate_circle then writes only
    // element 0, which uses the starting z = 1 before w comes in.
    const double step = 6.283185307179586 / N;
    const complex w(std::cos(step), std::sin(step));
    struct Step {
        ZVdataNode *out, *c, *r;
    };
    // An explicit stack replaces recursion. Children are pushed last to first, so they are popped,
    // and their subtrees finished, in sweep order.
    std::vector<Step> pending{{result->var->top_node, c->var->top_node, r->var->top_node}};
    while (!pending.empty()) {
        Step s = pending.back();
        pending.pop_back();
        if (!s.out || !s.c || !s.r || arun_interrupt_requested())
            return;
        NodeChange change(s.out);
        if (s.c->level == 0) {
            if (s.r->level != 0)
                return;
            // Two leaves pair when their point counts agree or one of them has a single point,
            // which is then reused. One centre with 5 radii gives 5 circles, while 3 centres with
            // 5 radii end the walk.
            int pc = ZVdataNode_point_count(s.c), pr = ZVdataNode_point_count(s.r), n;
            if (pc == pr) {
                check_indep(1, manager, s.out, s.c, s.r);
                n = pc;
            } else if (pc == 1) {
                check_indep(0, manager, s.out, s.r, nullptr);
                n = pr;
            } else if (pr == 1) {
                check_indep(0, manager, s.out, s.c, nullptr);
                n = pc;
            } else {
                return;
            }
            for (int i = 0; i < n; ++i) {
                ZVdataElement *block = ZVdataNode_get_depdata_offset(s.out, i);
                if (!block)
                    return;
                complex centre = complex_of(ct, genfun_point_element(c, s.c, pc == 1 ? 0 : i));
                double radius = complex_of(rt, genfun_point_element(r, s.r, pr == 1 ? 0 : i)).re;
                // Writing starts at the dependent's own index within the point's block and takes N
                // + 1 consecutive elements, the size circle_entry declared for it.
                generate_circle(block + result->key->index, centre, radius, N, w);
            }
            continue;
        }
        // At equal levels both trees descend together, so the same index i must be valid in each;
        // the dimension check comes first for that reason.
        if (s.r->level == s.c->level) {
            if (!node_compare_dimension(s.c, s.r))
                return;
            check_indep(1, manager, s.out, s.c, s.r);
            for (int i = ZVdataNode_point_count(s.c) - 1; i >= 0; --i)
                pending.push_back({ZVdataNode_get_subnode(s.out, i, 1), ZVdataNode_get_subnode(s.c, i, 0),
                                   ZVdataNode_get_subnode(s.r, i, 0)});
        } else if (s.r->level < s.c->level) {
            // Only the centre descends, and the same radius node goes along with each child until
            // the levels meet. A radius that is a single leaf is thus applied to each of the
            // centre's leaves in turn.
            check_indep(0, manager, s.out, s.c, nullptr);
            for (int i = ZVdataNode_point_count(s.c) - 1; i >= 0; --i)
                pending.push_back({ZVdataNode_get_subnode(s.out, i, 1), ZVdataNode_get_subnode(s.c, i, 0), s.r});
        }
    }
}

VALUE_HEADER *circle_entry()
{
    KSLStackInterface stack(&circleDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    // The count is read with get_value and not through fetch_value, which registers its own
    // descriptor, so this one is registered by hand.
    stack.arg_set(&pointsArg);
    _KSLzvvar *c = fetch_value(stack, centreArg);
    if (!c)
        return nullptr;
    _KSLzvvar *r = fetch_value(stack, radiusArg);
    if (!r)
        return nullptr;
    int N = 0;
    if (!stack.get_value(2, N))
        return nullptr;
    // Zero is let through and yields a single point, centre plus radius.
    if (N < 0) {
        circleDesc.ERROR_param_must_be_pos(pointsArg);
        return nullptr;
    }
    // The test counts the closing point too, as each point of the result holds N + 1 elements. The
    // sum is formed as long so that the largest int does not overflow where long is wider.
    if ((long)N + 1 > kMostLeafElements) {
        circleDesc.function_error("more points than a leaf can hold", pointsArg);
        return nullptr;
    }
    ZVdataNode *ctop = c->var->top_node, *rtop = r->var->top_node;
    // Picks the argument whose sweeps the result copies. Between two leaves it is the one with
    // more points, otherwise the one with the higher level; the radius wins ties. One centre point
    // against 5 radii therefore takes the radius's sweep.
    bool from_centre = ctop->level == 0 && rtop->level == 0
                           ? ZVdataNode_point_count(ctop) > ZVdataNode_point_count(rtop)
                           : ctop->level > rtop->level;
    const _KSLzvvar *source = from_centre ? c : r;
    BuildTemplate bt(source->var->control->independents);
    _KSLzvvar *result = bt.add_dependent(nullptr, ZV_COMPLEX, 2, N + 1, 1, nullptr) ? bt.mat_kslzvvar(aexpr_dm(), 0)
                                                                                    : nullptr;
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        circleDesc.ERROR_result_null();
        return nullptr;
    }
    ZVdataType ct = get_dependent_type_from_kslzvvar(c), rt = get_dependent_type_from_kslzvvar(r);
    // The radius may not be complex because only its real part would be used. With unsuitable
    // types the result is returned as built, without circles and without a report.
    if (numeric(ct) && numeric(rt) && rt != ZV_COMPLEX)
        generate_circles(result, c, r, N);
    return return_kslzvvar_to_ksl(result, 1, 1);
}

VALUE_HEADER *expand_entry()
{
    KSLStackInterface stack(&expandDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    _KSLzvvar *v = fetch_value(stack, expandArg);
    if (!v)
        return nullptr;
    ZVdataType type = get_dependent_type_from_kslzvvar(v);
    // The result copies the input's independents and gains one more innermost, so each of its
    // nodes sits one level above the input node it is paired with. The walk below relies on that
    // offset.
    BuildTemplate bt(v->var->control->independents);
    _KSLzvvar *result = bt.add_inner_indep(ITag, ZV_NONEXISTENT) && bt.add_dependent(nullptr, type, 0, 0, 0, nullptr)
                            ? bt.kslzvvar(aexpr_dm(), 0)
                            : nullptr;
    if (!result || !result->var->top_node) {
        delete_kslzvvar(result);
        expandDesc.ERROR_result_null();
        return nullptr;
    }
    // Elements of other types are not copied; the result goes back with its structure only.
    if (!numeric(type) && type != ZV_STRING)
        return return_kslzvvar_to_ksl(result, 1, 1);
    ZVdataManager *manager = aexpr_dm();
    // A count of zero or less is taken as one element per point, so a scalar expands into sweeps
    // of one point.
    const int E = v->key->element_count > 0 ? v->key->element_count : 1;
    struct Step {
        ZVdataNode *out, *in;
    };
    std::vector<Step> pending{{result->var->top_node, v->var->top_node}};
    bool ok = true;
    while (ok && !pending.empty()) {
        Step s = pending.back();
        pending.pop_back();
        // Unlike circle, which keeps what was drawn, a missing node or an interrupt here discards
        // the whole result.
        if (!s.out || !s.in || arun_interrupt_requested()) {
            ok = false;
            break;
        }
        NodeChange change(s.out);
        check_indep(0, manager, s.out, s.in, nullptr);
        const int points = ZVdataNode_point_count(s.in);
        if (s.in->level > 0) {
            // Above the leaves the two trees have the same shape, so children pair by index.
            for (int i = points - 1; i >= 0; --i)
                pending.push_back({ZVdataNode_get_subnode(s.out, i, 1), ZVdataNode_get_subnode(s.in, i, 0)});
            continue;
        }
        // The input leaf's points become the points of the level above the
        // result's leaves, each with its elements as the leaf's points.
        for (int i = 0; ok && i < points; ++i) {
            // A leaf of 3 points holding 2 by 2 matrices becomes 3 leaves of 4 points each, in the
            // order the elements are stored.
            ZVdataNode *leaf = ZVdataNode_get_subnode(s.out, i, 1);
            ZVdataElement *source = genfun_point_element(v, s.in, i);
            ok = leaf && source;
            NodeChange leaf_change(leaf);
            for (int j = 0; ok && j < E; ++j) {
                ZVdataElement *block = ZVdataNode_get_depdata_offset(leaf, j);
                ok = block && zvvar_element_copy(manager, type, block + result->key->index, source + j);
            }
        }
    }
    // The partly filled result is still owned here, so it is deleted before the error is reported.
    if (!ok) {
        delete_kslzvvar(result);
        expandDesc.ERROR_result_null();
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}

// The walk of vs over the result and the two arguments' trees; false after a
// report or on a shape mismatch.
bool attach(_KSLzvvar *result, const _KSLzvvar *x, const _KSLzvvar *y)
{
    ZVdataManager *manager = aexpr_dm();
    ZVdataType xt = get_dependent_type_from_kslzvvar(x), yt = get_dependent_type_from_kslzvvar(y);
    // The number of elements copied for each point of y; a count of zero or less is treated as a
    // scalar's one.
    const int E = y->key->element_count > 0 ? y->key->element_count : 1;
    struct Step {
        ZVdataNode *out, *x, *y;
    };
    std::vector<Step> pending{{result->var->top_node, x->var->top_node, y->var->top_node}};
    while (!pending.empty()) {
        Step s = pending.back();
        pending.pop_back();
        if (!s.out || !s.x || !s.y || arun_interrupt_requested())
            return false;
        const int px = ZVdataNode_point_count(s.x), py = ZVdataNode_point_count(s.y);
        // Lengths agree when equal or when one side has a single point to repeat: 1 against 5
        // gives 5 points, 3 against 5 does not fit.
        const bool fits = px == py || px == 1 || py == 1;
        const int n = px == py ? py : std::max(px, py);
        // A mismatch matters only at equal levels. At different levels one side descends alone, so
        // the two counts describe different sweeps and need not agree.
        if (!fits && s.x->level == s.y->level) {
            std::string text = "Cannot match data. Sweeps of different lengths, the dependent has " + std::to_string(py) +
                               " points and the independent has " + std::to_string(px);
            vsDesc.function_error(text.c_str());
            return false;
        }
        NodeChange change(s.out);
        if ((s.x->level > 0 || s.y->level > 0) && s.x->level != s.y->level) {
            // Only the higher node descends, and the lower one is paired unchanged with each of
            // its children. If y is a family of 4 curves and x a single leaf, all 4 curves get the
            // same x data.
            bool x_higher = s.x->level > s.y->level;
            ZVdataNode *h = x_higher ? s.x : s.y;
            check_indep(0, manager, s.out, h, nullptr);
            for (int i = ZVdataNode_point_count(h) - 1; i >= 0; --i) {
                ZVdataNode *sub = ZVdataNode_get_subnode(h, i, 0);
                pending.push_back({ZVdataNode_get_subnode(s.out, i, 1), x_higher ? sub : s.x, x_higher ? s.y : sub});
            }
            continue;
        }
        if (s.x->level > 0) {
            // A single point is not repeated above the leaves: inner nodes must match in
            // dimension, because the loop below uses x's count to index all three trees.
            if (!node_compare_dimension(s.x, s.y))
                return false;
            check_indep(1, manager, s.out, s.x, s.y);
            for (int i = px - 1; i >= 0; --i)
                pending.push_back({ZVdataNode_get_subnode(s.out, i, 1), ZVdataNode_get_subnode(s.x, i, 0),
                                   ZVdataNode_get_subnode(s.y, i, 0)});
            continue;
        }
        for (int i = 0; i < n; ++i) {
            // A side with one point supplies its point 0 for each i.
            ZVdataElement *xe = genfun_point_element(x, s.x, px == 1 ? 0 : i);
            ZVdataElement *ye = genfun_point_element(y, s.y, py == 1 ? 0 : i);
            ZVdataElement *to_x = ZVdataNode_get_indepdata_offset(s.out, i);
            ZVdataElement *block = ZVdataNode_get_depdata_offset(s.out, i);
            // The value of x goes into the result's independent, whose type vs_entry set to x's
            // own, so the copy needs no conversion.
            if (!xe || !ye || !to_x || !block || !zvvar_element_copy(manager, xt, to_x, xe))
                return false;
            // All of y's elements for the point are copied, so a vector or matrix dependent keeps
            // its shape against the new sweep.
            for (int k = 0; k < E; ++k)
                if (!zvvar_element_copy(manager, yt, block + result->key->index + k, ye + k))
                    return false;
        }
    }
    return true;
}

VALUE_HEADER *vs_entry()
{
    KSLStackInterface stack(&vsDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    _KSLzvvar *y = fetch_value(stack, dependentArg);
    if (!y)
        return nullptr;
    _KSLzvvar *x = fetch_value(stack, independentArg);
    if (!x)
        return nullptr;
    // An independent holds one element per point, so a vector or matrix cannot serve as one. The
    // dependent has no such limit.
    if (!kslzvvar_is_scalar(x)) {
        vsDesc.ERROR_data_scalar_only(stack.get_value(1), independentArg);
        return nullptr;
    }
    ZVdataType xt = get_dependent_type_from_kslzvvar(x);
    // The deeper tree supplies the outer sweeps; at equal levels they come from the dependent.
    const _KSLzvvar *source = x->var->top_node->level > y->var->top_node->level ? x : y;
    BuildTemplate bt(source->var->control->independents);
    // Independent 0 is the innermost. It is renamed and given x's type before the result is built,
    // since attach copies x's elements into it under that type.
    bool ok = bt.set_indep_name(ITag, 0) && bt.set_indep_type(xt, 0) &&
              bt.add_dependent(nullptr, get_dependent_type_from_kslzvvar(y), y->key);
    _KSLzvvar *result = ok ? bt.kslzvvar(aexpr_dm(), 0) : nullptr;
    // The order of the tests matters: attach reads the result's top node, so it runs only once the
    // node is known to exist. If it fails, the partly filled result is deleted.
    if (!result || !result->var->top_node || !attach(result, x, y)) {
        delete_kslzvvar(result);
        vsDesc.ERROR_result_null();
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}
} // namespace

// The entries are local to this file, so other files reach them here by position; the order must
// agree with the one given in the header.
VALUE_HEADER *(*const genfun_sweep_shape_entries[3])() = {circle_entry, expand_entry, vs_entry};
