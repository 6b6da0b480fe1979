// Concatenation of dataset values: braces {a, b} join the items' leaf
// matrices side by side (or stacked, order 1) at every sweep point; square
// brackets [a, b] append the items' points one after another along the
// innermost sweep. Items may be numbers, strings, sequences or dataset
// values; the result's element type is the widest of theirs.
#include <cstdio>
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/functions.h"
#include "genfun/indexing.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"

const char *const OperName_LeafCat = "{} concatenation operator";
const char *const OperName_TreeCat = "[] concatenation operator";

namespace {
// Owns the clones of the operands, so that the many early returns of the two concatenations
// release them without further code.
struct Items {
    std::vector<_KSLzvvar *> list;
    ~Items()
    {
        for (_KSLzvvar *v : list)
            delete_kslzvvar(v);
    }
};

// The items in expression order (the interpreter hands them last first).
bool setup_input_args(ZVdataManager *manager, int n, VALUE_HEADER **items, int as_vector, const char *operation,
                      Items &out)
{
    for (int k = 0; k < n; ++k) {
        _KSLzvvar *v = clone_kslzvvar(manager, items[n - 1 - k], 1, as_vector);
        // The rest of the code reads a row index and a column index from the key, so an operand
        // with any other number of leaf indices is turned away here.
        if (!v || !v->key || v->key->leaf_index_count != 2) {
            // The clone is not yet in the list, so the destructor of Items would miss it.
            delete_kslzvvar(v);
            operation_error(operation, ("data item number " + std::to_string(k + 1) + " is NULL").c_str());
            return false;
        }
        out.list.push_back(v);
    }
    return true;
}

// last_index holds the highest zero-based index, hence the + 1 in both helpers.
int rows_of(const _KSLzvvar *v) { return v->key->last_index[0] + 1; }
int cols_of(const _KSLzvvar *v) { return v->key->last_index[1] + 1; }

// The item whose sweep tree the result takes: the first with the most sweep
// levels, or, when none is swept, the last after the first whose leaf holds
// more than one point.
_KSLzvvar *base_item(const Items &items)
{
    // The strict comparison lets the earliest of equally deep items win.
    _KSLzvvar *base = items.list[0];
    for (_KSLzvvar *v : items.list)
        if (get_active_node(v)->level > get_active_node(base)->level)
            base = v;
    if (get_active_node(base)->level > 0)
        return base;
    // There is no break, so a later match replaces an earlier one: with 1, 5 and 3 points the
    // third item is chosen. If no later item has more than one point, the first stays.
    for (size_t k = 1; k < items.list.size(); ++k)
        if (ZVdataNode_point_count(get_active_node(items.list[k])) > 1)
            base = items.list[k];
    return base;
}

// The widest element type: Integer < Real < Complex, or String when every
// item is a string; strings mixed with numbers, or other types, are refused.
bool result_type(const Items &items, const char *operation, ZVdataType &type)
{
    int strings = 0;
    // Starts at the narrowest type, and the comparison below raises it; this relies on the
    // enumerators being ordered Integer, Real, Complex.
    type = ZV_INTEGER;
    for (_KSLzvvar *v : items.list) {
        ZVdataType t = get_dependent_type_from_kslzvvar(v);
        if (t == ZV_STRING) {
            ++strings;
        } else if (t != ZV_INTEGER && t != ZV_REAL && t != ZV_COMPLEX) {
            operation_error(operation, ("Cannot concatenate data of type " + std::to_string((int)t)).c_str());
            return false;
        } else if (t > type) {
            type = t;
        }
    }
    // Checked after the loop, when the strings are counted, so that a mixture is found wherever
    // the string stands among the items.
    if (strings > 0 && strings < (int)items.list.size()) {
        operation_error(operation, "Cannot concatenate strings and numeric types");
        return false;
    }
    if (strings)
        type = ZV_STRING;
    return true;
}

// One cell into a cell of the result type: same types copy the cell, Integer
// widens into Real and Integer or Real into Complex; an unassigned cell
// stays unassigned.
bool write_cell(ZVdataManager *manager, ZVdataType to_type, ZVdataElement *to, ZVdataType from_type,
                ZVdataElement *from)
{
    if (!to || !from)
        return false;
    // A gap in the data is a success, not an error; the target is marked unassigned even if it
    // held a value before.
    if (!from->assigned) {
        to->assigned = 0;
        return true;
    }
    if (to_type == from_type)
        return zvvar_element_copy(manager, to_type, to, from) != 0;
    // Here the types differ and the result type is the wider one, so the source can only be
    // Integer or Real. Strings do not get this far, because result_type admits them only when all
    // items are strings, and then the types are equal.
    double x = from_type == ZV_INTEGER ? (double)from->value.integer : from->value.real;
    if (to_type == ZV_REAL) {
        to->value.real = x;
    } else {
        to->value.complex_value[0] = x;
        to->value.complex_value[1] = 0;
    }
    to->assigned = 1;
    return true;
}

// What the cell writes need to know about the target: the manager and type for copying, and the
// result whose key gives the matrix layout.
struct Place {
    ZVdataManager *manager;
    ZVdataType type;
    const _KSLzvvar *result;
};

// Item point j's leaf into result point i at the offsets.
bool write_leaf_point(const Place &r, ZVdataNode *R, int i, const _KSLzvvar *item, ZVdataNode *S, int j,
                      int row_offset, int column_offset)
{
    NodeChange change(R);
    ZVdataElement *to = ZVdataNode_get_depdata_offset(R, i), *from = ZVdataNode_get_depdata_offset(S, j);
    if (!to || !from)
        return false;
    ZVdataType from_type = get_dependent_type_from_kslzvvar(item);
    // The row stride is that of the result, while the source below uses the item's own. If a 2x1
    // item is joined to the right of a 2x2 one, the stride is 3 and the column offset 2, so its
    // cells land at positions 2 and 5 after the key's index.
    int cols = cols_of(r.result);
    for (int k = 0; k < rows_of(item); ++k)
        for (int m = 0; m < cols_of(item); ++m)
            if (!write_cell(r.manager, r.type, &to[r.result->key->index + (row_offset + k) * cols + column_offset + m],
                            from_type, &from[item->key->index + k * cols_of(item) + m]))
                return false;
    return true;
}

using NodePairs = std::vector<std::pair<ZVdataNode *, ZVdataNode *>>;

// Walks the result's tree with the item's from the tops: visit(R, S, pending)
// handles one pair and pushes the pairs below it. An item with more sweep
// levels than the result has no place in it.
template <class Visit> bool walk_item(ZVdataNode *result_top, const _KSLzvvar *item, Visit visit)
{
    // An explicit stack replaces recursion. The last pair pushed is handled first, which is why
    // the visitors push their points in reverse: the sweep points are then visited in ascending
    // order.
    NodePairs pending{{result_top, get_active_node(item)}};
    while (!pending.empty()) {
        // An interrupt ends the walk as a failure, and the callers then delete the partly filled
        // result.
        if (arun_interrupt_requested())
            return false;
        auto [R, S] = pending.back();
        pending.pop_back();
        if (!R || !S || S->level > R->level || !visit(R, S, pending))
            return false;
    }
    return true;
}

// Writes one item into its block of the result's matrices at all sweep points. An item with fewer
// sweep levels is held in place while the result's tree is descended, so an unswept number is
// repeated under each point of the sweep. On the innermost level the point counts decide whether
// points are paired or one side is repeated.
bool leaf_concat_elements(const Place &r, ZVdataNode *result_top, const _KSLzvvar *item, int row_offset,
                          int column_offset)
{
    return walk_item(result_top, item, [&](ZVdataNode *R, ZVdataNode *S, NodePairs &pending) {
        int p = ZVdataNode_point_count(R), q = ZVdataNode_point_count(S);
        if (R->level > 0) {
            // Two sweeps of the same level are paired point by point, so their dimensions have to
            // agree first.
            if (S->level == R->level && !node_compare_dimension(R, S))
                return false;
            for (int i = p - 1; i >= 0; --i)
                pending.emplace_back(ZVdataNode_get_subnode(R, i, 0),
                                     S->level == R->level ? ZVdataNode_get_subnode(S, i, 0) : S);
            return true;
        }
        // Equal counts pair up point by point, and a leaf without points takes over the item's q
        // points.
        if (p == q || (p < q && p == 0)) {
            for (int i = 0; i < q; ++i)
                if (!write_leaf_point(r, R, i, item, S, i, row_offset, column_offset))
                    return false;
        } else if (p < q && p == 1) {
            // The new points repeat what the items before wrote at point 0,
            // so the result does not depend on the items' order.
            NodeChange change(R);
            ZVdataElement *first = ZVdataNode_get_depdata_offset(R, 0);
            // The whole matrix of point 0 is copied, including the block of the current item,
            // which the loop after this one overwrites. With one point held and an item of five,
            // points 1 to 4 are filled first and then the item is written at 0 to 4.
            int slots = r.result->key->element_count;
            for (int i = 1; i < q; ++i) {
                ZVdataElement *to = ZVdataNode_get_depdata_offset(R, i);
                first = ZVdataNode_get_depdata_offset(R, 0);
                for (int k = 0; to && first && k < slots; ++k)
                    if (!zvvar_element_copy(r.manager, r.type, &to[r.result->key->index + k],
                                            &first[r.result->key->index + k]))
                        return false;
            }
            for (int i = 0; i < q; ++i)
                if (!write_leaf_point(r, R, i, item, S, i, row_offset, column_offset))
                    return false;
        } else if (p > q && q == 1) {
            // A single-point item is repeated at each point the leaf holds.
            for (int i = 0; i < p; ++i)
                if (!write_leaf_point(r, R, i, item, S, 0, row_offset, column_offset))
                    return false;
        } else if (!(p > q && q == 0)) {
            // Reached when neither side can be repeated, such as 3 points against 5. An item
            // without points against a filled leaf does not come here: it writes nothing and
            // succeeds.
            return false;
        }
        return true;
    });
}

// Sizes the joined matrix first, builds an empty result with the sweeps of the base item, then
// writes the items one by one at a moving offset. Order 1 stacks rows; any other order joins
// columns.
VALUE_HEADER *kslzvvar_leaf_concat(ZVdataManager *manager, int n, VALUE_HEADER **values, int order)
{
    Items items;
    ZVdataType type;
    if (!setup_input_args(manager, n, values, 1, OperName_LeafCat, items) || !result_type(items, OperName_LeafCat, type))
        return nullptr;
    bool stacked = order == 1;
    const _KSLzvvar *first = items.list[0];
    // The joined dimension starts at 0 because the loop adds the first item too, while the other
    // is fixed by the first item. Side by side, 2x2 and 2x3 give 2 rows and 0 + 2 + 3 = 5 columns.
    long long rows = stacked ? 0 : rows_of(first), cols = stacked ? cols_of(first) : 0;
    for (_KSLzvvar *v : items.list) {
        if (stacked ? cols_of(v) != cols : rows_of(v) != rows) {
            operation_error(OperName_LeafCat, "Cannot concatenate matrices of different sizes.");
            return nullptr;
        }
        (stacked ? rows : cols) += stacked ? rows_of(v) : cols_of(v);
    }
    // The key stores the cell count as an int, so the product is tested in 64 bits before it is
    // narrowed.
    if (rows * cols > INT_MAX) {
        operation_memory_error(OperName_LeafCat);
        return nullptr;
    }
    // Taking the item with the most sweep levels matters: walk_item refuses an item deeper than
    // the result.
    _KSLzvvar *base = base_item(items);
    _KSLzvvarBuildTemplate *t = create_build_template(base);
    _DataKey *key = t ? allocate_datakey(kKeyDependent, 2) : nullptr;
    _KSLzvvar *result = nullptr;
    // A null key covers both a failed template and a failed key; result then stays null and the
    // common failure path below reports it.
    if (key) {
        key->last_index[0] = (int)rows - 1, key->last_index[1] = (int)cols - 1;
        key->step[0] = key->step[1] = 1;
        key->element_count = (int)(rows * cols);
        // The key made from the base is released before its pointer is overwritten by the one with
        // the joined dimensions.
        free_datakey(t->key);
        t->key = key;
        set_dep_type_kslzvvar_build_template(t, type);
        result = create_kslzvvar_from_build_template(manager, get_unique_name(), t);
    }
    delete_kslzvvar_build_template(t);
    if (!result || !copy_indep_and_create_nodes(manager, result->var->top_node, get_active_node(base))) {
        delete_kslzvvar(result);
        operation_memory_error(OperName_LeafCat);
        return nullptr;
    }
    Place place{genfun_manager_of(result->var), type, result};
    // Only one of the two offsets moves, by the size of the item just written; the other stays 0.
    int row_offset = 0, column_offset = 0;
    for (_KSLzvvar *v : items.list) {
        if (!leaf_concat_elements(place, result->var->top_node, v, row_offset, column_offset)) {
            operation_error(OperName_LeafCat, "Cannot concatenate data with incompatible sweep sizes.");
            delete_kslzvvar(result);
            return nullptr;
        }
        (stacked ? row_offset : column_offset) += stacked ? rows_of(v) : cols_of(v);
    }
    return return_kslzvvar_to_ksl(result, 1, 0);
}

// Appends the item's points after those the result's leaves hold.
bool tree_concat_elements(const Place &r, ZVdataNode *result_top, const _KSLzvvar *item)
{
    return walk_item(result_top, item, [&](ZVdataNode *R, ZVdataNode *S, NodePairs &pending) {
        // The count is taken before this item adds anything, so it is also the position of the
        // item's first new point.
        int n = ZVdataNode_point_count(R);
        if (R->level > 0) {
            if (S->level < R->level) {
                // An item with fewer sweep levels is appended under each point of the outer sweep.
                for (int i = n - 1; i >= 0; --i)
                    pending.emplace_back(ZVdataNode_get_subnode(R, i, 0), S);
            } else if (node_compare_dimension(R, S)) {
                check_indep(1, r.manager, R, R, S);
                for (int i = ZVdataNode_point_count(S) - 1; i >= 0; --i)
                    pending.emplace_back(ZVdataNode_get_subnode(R, i, 0), ZVdataNode_get_subnode(S, i, 0));
            } else {
                operation_error(OperName_TreeCat, "Cannot concatenate data with incompatible sweep sizes.");
                return false;
            }
            return true;
        }
        // The leaf grows from item to item: after one of 3 points, an item of 2 points is written
        // at positions 3 and 4.
        for (int i = 0; i < ZVdataNode_point_count(S); ++i)
            if (!write_leaf_point(r, R, n + i, item, S, i, 0, 0)) {
                operation_memory_error(OperName_TreeCat);
                return false;
            }
        return true;
    });
}

VALUE_HEADER *kslzvvar_tree_concat(ZVdataManager *manager, int n, VALUE_HEADER **values, int order)
{
    if (order > 0) {
        operation_error(OperName_TreeCat, "Cannot perform higher order concatenation");
        return nullptr;
    }
    Items items;
    ZVdataType type;
    if (!setup_input_args(manager, n, values, 0, OperName_TreeCat, items) || !result_type(items, OperName_TreeCat, type))
        return nullptr;
    // The points of all items share one matrix layout and are written at offset 0, so here both
    // dimensions must match, not just one.
    int rows = rows_of(items.list[0]), cols = cols_of(items.list[0]);
    for (_KSLzvvar *v : items.list)
        if (rows_of(v) != rows || cols_of(v) != cols) {
            operation_error(OperName_TreeCat, "Cannot concatenate matrices of different sizes.");
            return nullptr;
        }
    _KSLzvvar *base = base_item(items);
    BuildTemplate t(base->var->control->independents);
    _KSLzvvar *result = nullptr;
    // Each step runs only if the one before succeeded, and any failure leaves result null. The
    // column count is passed before the row count.
    if (t.tree_dim() == base->var->control->independents->count && t.add_dependent(DTag, type, 2, cols, rows, nullptr) &&
        t.set_indep_type(ZV_NONEXISTENT, 0) && t.set_indep_name(ITag, 0))
        result = t.mat_kslzvvar(manager, 0);
    if (!result || !copy_indep_and_create_nodes(manager, result->var->top_node, get_active_node(base))) {
        delete_kslzvvar(result);
        operation_memory_error(OperName_TreeCat);
        return nullptr;
    }
    Place place{genfun_manager_of(result->var), type, result};
    // The list is in expression order, and that order becomes the order of the points along the
    // innermost sweep.
    for (_KSLzvvar *v : items.list)
        if (!tree_concat_elements(place, result->var->top_node, v)) {
            delete_kslzvvar(result);
            return nullptr;
        }
    return return_kslzvvar_to_ksl(result, 1, 0);
}
} // namespace

VALUE_HEADER *kslzvvar_concat(ZVdataManager *manager, int n, VALUE_HEADER **items, int order, int leaf_form)
{
    // Both forms read the first item without a test, so an empty list must stop here.
    if (n < 1 || !items)
        return nullptr;
    return leaf_form ? kslzvvar_leaf_concat(manager, n, items, order) : kslzvvar_tree_concat(manager, n, items, order);
}
