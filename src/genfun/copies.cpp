// Copies of dataset values and their elements, the independent values of
// result nodes, and the regularity checks of sweep trees. Every walk keeps its
// pending nodes on a list of its own, so no tree nests it deeper than the stack.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "genfun/accessors.h"
#include "genfun/genfun.h"
#include "genfun/leaf_cells.h"
#include "genfun/value_internal.h"
#include "qcl/qcl.h"

int zvvar_element_copy(ZVdataManager *manager, ZVdataType type, ZVdataElement *dst, ZVdataElement *src)
{
    if (!dst || !src)
        return 0;
    if (dst == src)
        return 1;
    if (type == ZV_STRING) {
        if (!manager || !ZVstring_copy(manager->strings, &dst->value.string, &src->value.string))
            return 0;
        dst->assigned = src->assigned;
        return 1;
    }
    std::memcpy(dst, src, sizeof(ZVdataElement));
    return 1;
}

int zvvar_element_swap(ZVdataManager *manager, ZVdataType type, ZVdataElement *a, ZVdataElement *b)
{
    if (!a || !b)
        return 0;
    if (a == b)
        return 1;
    if (type == ZV_STRING) {
        char *saved = ZV_stringcopy(genfun_element_text(a));
        unsigned char a_flag = a->assigned;
        int ok = manager && saved && ZVstring_copy(manager->strings, &a->value.string, &b->value.string);
        if (!ok) {
            gmem_kv_free(saved);
            return 0;
        }
        a->assigned = b->assigned;
        if (!b->value.string.buffer && !ZVstring_init(manager->strings, &b->value.string, 0, 0)) {
            gmem_kv_free(saved);
            return 0;
        }
        if (!ZVstring_set_ptr(&b->value.string, saved))
            gmem_kv_free(saved);
        b->assigned = a_flag;
        return 1;
    }
    ZVdataElement t;
    std::memcpy(&t, a, sizeof t);
    std::memcpy(a, b, sizeof t);
    std::memcpy(b, &t, sizeof t);
    return 1;
}

namespace {
bool real_independent(const ZVdataNode *n) { return n && n->independent && n->independent->type != ZV_NONEXISTENT; }

// The independent value of point i copied from src to dst (strings through the store).
bool copy_indep_point(ZVdataManager *manager, ZVdataNode *dst, ZVdataNode *src, int i)
{
    if (!real_independent(src) || !real_independent(dst))
        return true;
    return zvvar_element_copy(manager, src->independent->type, ZVdataNode_get_indepdata_offset(dst, i),
                              ZVdataNode_get_indepdata_offset(src, i)) != 0;
}

// Points [0, points) of src's independent numbers copied into dst as whole
// cells. The copy is recorded on dst, so that comparing the two runs later
// can be known to find them equal without reading either.
bool copy_indep_numbers(ZVdataNode *dst, ZVdataNode *src, int points)
{
    IndepCells to(dst, points), from(src, points);
    bool copied;
    {
        // Every cell is copied whole.
        WholeWrites whole(to.contiguous() ? nullptr : dst, 1, points);
        copied = copy_cells(to, from, points, 1);
    }
    ZVdataNode_note_independent_copy(dst, copied ? src : nullptr, points);
    return copied;
}

// The independent values of points [0, points) copied from src to dst.
// With `left`, a copy of Integer or Real cells of one type on both sides
// that is not shared is left to the caller (*left set), which makes it
// as copy_indep_numbers makes it (an IndepStretchCopy beside its own pass).
bool copy_indep_points(ZVdataManager *manager, ZVdataNode *dst, ZVdataNode *src, int points, bool *left = nullptr)
{
    if (!real_independent(src) || !real_independent(dst))
        return true;
    // All of a memory store's numbers: shared, copied only when either side writes.
    if (points > 0 && points - 1 == src->highest_independent_written && ZVdataNode_share_independents(dst, src))
        return true;
    if (left && stretch_copyable(dst, src)) {
        *left = true;
        return true;
    }
    if (src->independent->type != ZV_STRING)
        return copy_indep_numbers(dst, src, points);
    IndepCells to(dst, points), from(src, points);
    for (int i = 0; i < points; ++i)
        if (!zvvar_element_copy(manager, src->independent->type, to.at(i), from.at(i)))
            return false;
    return true;
}

ZVdataType dependent_type(ZVdataNode *node, int slot)
{
    ZVvariableList *deps = node && node->control ? node->control->dependents : nullptr;
    return deps && slot >= 0 && slot < deps->count ? deps->descriptions[slot]->type : ZV_NONEXISTENT;
}

int slot_count(ZVdataNode *node)
{
    return node && node->control && node->control->dependents ? node->control->dependents->count : 0;
}

// Walks two trees in step from (dst, src): `inner` sees each inner pair,
// `leaf` each leaf pair; the destination's subnodes are created as needed.
template <class Leaf> bool walk_pairs(ZVdataManager *manager, ZVdataNode *dst, ZVdataNode *src, Leaf leaf)
{
    std::vector<std::pair<ZVdataNode *, ZVdataNode *>> pending{{dst, src}};
    while (!pending.empty()) {
        auto [d, s] = pending.back();
        pending.pop_back();
        if (!d || !s)
            continue;
        if (s->level == 0 || d->level == 0) {
            if (!leaf(d, s))
                return false;
            continue;
        }
        NodeChange change(d);
        for (int i = 0; i < ZVdataNode_point_count(s); ++i) {
            ZVdataNode *from = ZVdataNode_get_subnode(s, i, 0), *to = ZVdataNode_get_subnode(d, i, 1);
            if (!copy_indep_point(manager, d, s, i))
                return false;
            if (from && to)
                pending.emplace_back(to, from);
        }
    }
    return true;
}
} // namespace

int copy_dependents(ZVdataManager *manager, ZVdataNode *dst, ZVdataNode *src, int first_slot, int count)
{
    return walk_pairs(manager, dst, src, [&](ZVdataNode *d, ZVdataNode *s) {
        if (first_slot < 0 || count < 0 || first_slot + count > slot_count(s) || count > slot_count(d))
            return false;
        int points = ZVdataNode_point_count(s);
        // One change of the leaf for all its points: ending a change writes
        // the node's record.
        NodeChange change(d);
        if (!copy_indep_points(manager, d, s, points))
            return false;
        LeafCells to(d, points, 0), from(s, points, first_slot);
        bool numbers = to.holds_elements(count) && from.holds_elements(count);
        for (int k = 0; k < count && numbers; ++k)
            numbers = dependent_type(s, first_slot + k) != ZV_STRING;
        if (numbers)
            return copy_cells(to, from, points, count);
        for (int i = 0; i < points; ++i)
            for (int k = 0; k < count; ++k)
                if (!zvvar_element_copy(manager, dependent_type(s, first_slot + k), to.at(i, k), from.at(i, k)))
                    return false;
        return true;
    });
}

void reserve_leaf_points(ZVdataNode *leaf, int points)
{
    if (!leaf || leaf->level != 0 || points <= ZVdataNode_point_count(leaf))
        return;
    if (real_independent(leaf))
        ZVdataNode_get_indepdata_offset(leaf, points - 1);
    ZVdataNode_get_depdata_offset(leaf, points - 1);
}

namespace {
// copy_indep_and_create_nodes, with the copies of leaves that copy_indep_points
// leaves to its caller named in `left` (null: none left).
int create_nodes_leaving(ZVdataManager *manager, ZVdataNode *dst, ZVdataNode *src, bool fresh, LeftLeaves *left)
{
    return walk_pairs(manager, dst, src, [&](ZVdataNode *d, ZVdataNode *s) {
        NodeChange change(d);
        if (fresh)
            reserve_leaf_points(d, ZVdataNode_point_count(s));
        bool leave = false;
        if (!copy_indep_points(manager, d, s, ZVdataNode_point_count(s), left ? &leave : nullptr))
            return false;
        if (leave)
            left->leaves.push_back(d);
        return true;
    });
}
} // namespace

int copy_indep_and_create_nodes(ZVdataManager *manager, ZVdataNode *dst, ZVdataNode *src, bool fresh)
{
    return create_nodes_leaving(manager, dst, src, fresh, nullptr);
}

bool LeftLeaves::holds(const ZVdataNode *leaf)
{
    if (!sorted) {
        std::sort(leaves.begin(), leaves.end(), std::less<const ZVdataNode *>());
        sorted = true;
    }
    return std::binary_search(leaves.begin(), leaves.end(), leaf, std::less<const ZVdataNode *>());
}

int copy_kslzvvar_data(ZVdataManager *manager, const _DataKey *dst_key, ZVdataNode *dst, const _DataKey *src_key,
                       ZVdataNode *src)
{
    if (!dst_key || !src_key)
        return 0;
    return walk_pairs(manager, dst, src, [&](ZVdataNode *d, ZVdataNode *s) {
        int n = src_key->element_count;
        if (src_key->index < 0 || dst_key->index < 0 || src_key->index + n > slot_count(s) ||
            dst_key->index + n > slot_count(d))
            return false;
        ZVdataType type = dependent_type(s, src_key->index);
        int points = ZVdataNode_point_count(s);
        NodeChange change(d);
        if (!copy_indep_points(manager, d, s, points))
            return false;
        LeafCells to(d, points, dst_key->index), from(s, points, src_key->index);
        if (type != ZV_STRING && to.holds_elements(n) && from.holds_elements(n))
            return copy_cells(to, from, points, n);
        for (int i = 0; i < points; ++i)
            for (int k = 0; k < n; ++k)
                if (!zvvar_element_copy(manager, type, to.at(i, k), from.at(i, k)))
                    return false;
        return true;
    });
}

_KSLzvvar *kslzvvar_copy(ZVdataManager *manager, const _KSLzvvar *v)
{
    if (kslzvvar_invalid(v) || !v->key)
        return nullptr;
    _KSLzvvarBuildTemplate *t = create_build_template(v);
    _KSLzvvar *copy = create_kslzvvar_from_build_template(manager, nullptr, t);
    delete_kslzvvar_build_template(t);
    if (!copy)
        return nullptr;
    int count = v->key->element_count > 0 ? v->key->element_count : 1;
    if (!copy_dependents(manager, copy->var->top_node, v->var->top_node, v->key->index, count)) {
        delete_kslzvvar(copy);
        return nullptr;
    }
    return copy;
}

_KSLzvvar *kslzvvar_template(ZVdataManager *manager, const _KSLzvvar *v, ZVdataType type, LeftLeaves *left)
{
    _KSLzvvarBuildTemplate *t = create_build_template(v);
    if (t && type != ZV_NONEXISTENT)
        set_dep_type_kslzvvar_build_template(t, type);
    _KSLzvvar *copy = create_kslzvvar_from_build_template(manager, nullptr, t);
    delete_kslzvvar_build_template(t);
    if (copy && !create_nodes_leaving(manager, copy->var->top_node, v->var->top_node, true, left)) {
        delete_kslzvvar(copy);
        return nullptr;
    }
    return copy;
}

int kslzvvar_to_kslzvvar_copy(_KSLzvvar *dst, const _KSLzvvar *src)
{
    if (kslzvvar_invalid(dst) || kslzvvar_invalid(src))
        return 0;
    return copy_kslzvvar_data(genfun_manager_of(dst->var), dst->key, get_active_node(dst), src->key,
                              get_active_node(src));
}

int kslzvvar_to_vector(const _KSLzvvar *v, double *&values, int &count)
{
    if (kslzvvar_invalid(v) || !v->key || kslzvvar_dim(v) > 1 || v->key->leaf_index_count != 2)
        return 0;
    ZVdataType type = get_dependent_type_from_kslzvvar(v);
    ZVdataNode *top = v->var->top_node;
    if ((type != ZV_INTEGER && type != ZV_REAL) || !top || top->level != 0 || !genfun_slots_in_range(v))
        return 0;
    int rows = v->key->last_index[0] + 1, columns = v->key->last_index[1] + 1, points = ZVdataNode_point_count(top);
    long long n = (long long)points * rows * columns;
    if (rows < 1 || columns < 1 || n > INT_MAX || (long long)rows * columns > v->key->element_count)
        return 0;
    auto *out = static_cast<double *>(gmem_kv_malloc(n > 0 ? (size_t)n : 1, sizeof(double)));
    if (!out)
        return 0;
    long long k = 0;
    for (int i = 0; i < points; ++i) {
        ZVdataElement *block = ZVdataNode_get_depdata_offset(top, i);
        if (!block) {
            gmem_kv_free(out);
            return 0;
        }
        for (int e = 0; e < rows * columns; ++e) {
            ZVdataElement &cell = block[v->key->index + e];
            out[k++] = type == ZV_INTEGER ? (double)cell.value.integer : cell.value.real;
        }
    }
    values = out;
    count = (int)n;
    return 1;
}

namespace {
// The merge of two operands' independent values of one pair of types,
// point i of a, of b and of r selected in that order, as stretches of the
// points their windows hold while all three stay in them.
template <class Read> void merge_points(ZVdataNode *r, ZVdataNode *a, ZVdataNode *b, ZVdataType result_type, Read read)
{
    NodeChange change(r);
    int points = ZVdataNode_point_count(a);
    IndepCells xs(a, points), ys(b, points), outs(r, points);
    bool widened = result_type == ZV_REAL && a->independent->type == ZV_INTEGER;
    // A result of its own (not one merged with itself in place) is fresh:
    // its cells are written whole, their other bytes the zeros it was made
    // with. Merged in place, a point without a value keeps its old number.
    bool fresh = r != a && r != b;
    WholeWrites whole(fresh && !outs.contiguous() ? r : nullptr, 1, points);
    auto unassigned = [&](ZVdataElement *out) {
        if (fresh)
            *out = ZVdataElement{};
        else
            out->assigned = 0;
    };
    auto one = [&](ZVdataElement *out, const ZVdataElement *x, const ZVdataElement *y) {
        if (!x || !y) {
            unassigned(out);
            return;
        }
        double u = read(a, x), w = read(b, y);
        if (u != w) {
            unassigned(out);
        } else if (widened) {
            ZVdataElement c{};
            c.value.real = u;
            c.assigned = 1;
            *out = c;
        } else {
            std::memcpy(out, x, sizeof(ZVdataElement));
        }
    };
    for (int i = 0; i < points;) {
        int na = 0, nb = 0, nr = 0;
        const ZVdataElement *x = xs.stretch(i, points - i, na), *y = ys.stretch(i, points - i, nb);
        ZVdataElement *out = outs.stretch(i, points - i, nr);
        int n = std::min(nr, std::min(na, nb));
        if (!x || !y || !out || n <= 0 || !xs.still() || !ys.still() || !outs.still()) {
            // Point i alone: the operands' cells read before the result is selected.
            const ZVdataElement *xa = xs.at(i), *yb = ys.at(i);
            ZVdataElement xc{}, yc{};
            if (xa)
                xc = *xa;
            if (yb)
                yc = *yb;
            ZVdataElement *o = outs.at(i);
            if (!o)
                return;
            one(o, xa ? &xc : nullptr, yb ? &yc : nullptr);
            ++i;
            continue;
        }
        for (int j = 0; j < n; ++j)
            one(out + j, x + j, y + j);
        xs.finish(i + n - 1);
        ys.finish(i + n - 1);
        outs.finish(i + n - 1);
        i += n;
    }
}

double as_double(ZVdataNode *n, const ZVdataElement *e)
{
    return n->independent->type == ZV_INTEGER ? (double)e->value.integer : e->value.real;
}

// The merge of a run of numbers with itself into a fresh result r: each cell
// copied whole but where its number is NaN, which matches nothing. Copied as
// a whole run (recorded as a copy of `from`) when no cell is NaN; true then.
// False after a NaN or a point that cannot be selected: the caller merges
// (over the cells copied, each written again as the merge writes it).
bool copy_without_nan(ZVdataNode *r, ZVdataNode *from)
{
    int points = ZVdataNode_point_count(from);
    bool real = from->independent->type == ZV_REAL, nan = false;
    IndepCells to(r, points), source(from, points);
    bool copied;
    {
        WholeWrites whole(to.contiguous() ? nullptr : r, 1, points);
        copied = copy_cells(to, source, points, 1, [&](const ZVdataElement *x, int n, int stride) {
            if (real)
                for (int j = 0; j < n; ++j)
                    nan |= std::isnan(x[(long)j * stride].value.real);
        });
    }
    ZVdataNode_note_independent_copy(r, copied && !nan ? from : nullptr, points);
    return copied && !nan;
}

void copy_all(ZVdataManager *manager, ZVdataNode *r, ZVdataNode *from)
{
    NodeChange change(r);
    // A memory store's numbers are shared, copied only when either side writes.
    if (ZVdataNode_share_independents(r, from))
        return;
    int points = ZVdataNode_point_count(from);
    if (from->independent->type != ZV_STRING) {
        copy_indep_numbers(r, from, points);
        return;
    }
    IndepCells to(r, points), source(from, points);
    for (int i = 0; i < points; ++i)
        if (!zvvar_element_copy(manager, from->independent->type, to.at(i), source.at(i)))
            return;
}

void copy_check_indep(ZVdataManager *manager, ZVdataNode *r, ZVdataNode *a, ZVdataNode *b)
{
    bool ra = real_independent(a), rb = real_independent(b);
    if (ra && rb) {
        ZVdataType ta = a->independent->type, tb = b->independent->type;
        bool numeric_a = ta == ZV_INTEGER || ta == ZV_REAL, numeric_b = tb == ZV_INTEGER || tb == ZV_REAL;
        // One run a whole copy of the other's (a result made on the other's
        // sweep): their cells are the same bit for bit, so the merge is that
        // of the copy with itself, which reads one run instead of two; a NaN
        // still matches nothing.
        ZVdataNode *copy = ZVdataNode_independents_copy_of(a, b)   ? a
                           : ZVdataNode_independents_copy_of(b, a) ? b
                                                                   : nullptr;
        if (copy && ta == tb && numeric_a) {
            NodeChange change(r);
            if (r != copy && copy_without_nan(r, copy))
                return;
            merge_points(r, copy, copy, ta, [](ZVdataNode *n, const ZVdataElement *e) { return as_double(n, e); });
        } else if (numeric_a && numeric_b) {
            merge_points(r, a, b, ta == tb ? ta : ZV_REAL,
                         [](ZVdataNode *n, const ZVdataElement *e) { return as_double(n, e); });
        } else if (ta == ZV_STRING && tb == ZV_STRING) {
            NodeChange change(r);
            for (int i = 0; i < ZVdataNode_point_count(a); ++i) {
                ZVdataElement *x = ZVdataNode_get_indepdata_offset(a, i), *y = ZVdataNode_get_indepdata_offset(b, i);
                ZVdataElement *out = ZVdataNode_get_indepdata_offset(r, i);
                if (!out)
                    return;
                const char *s = genfun_element_text(x), *t = genfun_element_text(y);
                if (x && x->assigned && s && t && qcl_strcmp(s, t) == 0 && genfun_set_text(manager, out, s))
                    out->assigned = 1;
                else
                    out->assigned = 0;
            }
        }
    } else if (rb) {
        copy_all(manager, r, b);
    } else if (ra) {
        copy_all(manager, r, a);
    }
}
} // namespace

void check_indep(int check, ZVdataManager *manager, ZVdataNode *result, ZVdataNode *a, ZVdataNode *b)
{
    if (!result || !a)
        return;
    if (check && b)
        copy_check_indep(manager, result, a, b);
    else if (real_independent(a))
        copy_all(manager, result, a);
}

int *setup_referance_length_vector(const ZVvar *var)
{
    ZVdataNode *node = var ? var->top_node : nullptr;
    if (!node || node->level < 0)
        return nullptr;
    auto *lengths = static_cast<int *>(gmem_kv_calloc((size_t)node->level + 1, sizeof(int)));
    if (!lengths)
        return nullptr;
    while (node) {
        lengths[node->level] = ZVdataNode_point_count(node);
        node = node->level > 0 && ZVdataNode_point_count(node) > 0 ? ZVdataNode_get_subnode(node, 0, 0) : nullptr;
    }
    return lengths;
}

int zvvar_shape_check(const ZVvar *var, const int *levels, int n)
{
    int *lengths = setup_referance_length_vector(var);
    if (!lengths)
        return 0;
    int top_level = var->top_node->level;
    std::vector<char> checked((size_t)top_level + 1, 0);
    for (int k = 0; k < n; ++k)
        if (levels[k] >= 0 && levels[k] <= top_level)
            checked[(size_t)levels[k]] = 1;
    int ok = 1;
    std::vector<ZVdataNode *> pending{var->top_node};
    while (ok && !pending.empty()) {
        ZVdataNode *node = pending.back();
        pending.pop_back();
        int points = ZVdataNode_point_count(node);
        if (checked[(size_t)node->level] && points != lengths[node->level])
            ok = 0;
        for (int i = 0; ok && node->level > 0 && i < points; ++i)
            if (ZVdataNode *sub = ZVdataNode_get_subnode(node, i, 0))
                pending.push_back(sub);
    }
    gmem_kv_free(lengths);
    return ok;
}

int zvvar_shape_check_all_dims(const ZVvar *var)
{
    if (!var || !var->top_node)
        return 0;
    std::vector<int> levels;
    for (int level = 0; level <= var->top_node->level; ++level)
        levels.push_back(level);
    return zvvar_shape_check(var, levels.data(), (int)levels.size());
}

int zvvar_shape_check_at_dim(const ZVvar *var, int level) { return zvvar_shape_check(var, &level, 1); }

int zvvar_shape_check_below_dim(const ZVvar *, int) { return 0; }

_KSLzvvar *calculate_size_vector(ZVdataManager *manager, const _KSLzvvar *v)
{
    if (kslzvvar_invalid(v) || !zvvar_shape_check_all_dims(v->var))
        return nullptr;
    int *lengths = setup_referance_length_vector(v->var);
    _KSLzvvar *sizes = lengths ? clone_kslzvvar(manager, lengths, v->var->top_node->level + 1) : nullptr;
    gmem_kv_free(lengths);
    return sizes;
}

int node_compare_dimension(const ZVdataNode *a, const ZVdataNode *b)
{
    return a && b && a->level == b->level && ZVdataNode_point_count(a) == ZVdataNode_point_count(b);
}

int ZVvar_compare_dimensionality(const ZVvar *a, const ZVvar *b)
{
    return a && b && a->top_node && b->top_node && node_compare_dimension(a->top_node, b->top_node);
}
