// Reading selected points and elements of a dataset value. The index records
// pick sweep points level by level from the outermost; a leaf chain picks
// rows and columns of each point's leaf. A read that keeps every point and
// picks one element shares the variable under a new key; any other read
// copies the selection into a new variable. The walks keep their pending
// nodes on a list of their own, so no tree nests them deeper than the stack.
#include "genfun/indexing.h"

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/functions.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "ksl/ksl_internal.h"
#include "qcl/qcl.h"

// An access call is first turned into two chains of index records, one for sweep levels and one
// for leaf dimensions, each padded with wildcards to the full number of dimensions. Those chains
// decide both the shape of the result and the cells that go into it: a single position removes its
// level, while a range or wildcard keeps it. For a copy, a template builds an empty variable from
// the kept levels, and one walk over the source fills it through a callback that differs for
// dependents and independents. Failures travel back as null or false, and the function that holds
// a chain, key or half-filled variable at that point releases it.
const char *const OperName_TreeAccess = "[ ] sweep access";
const char *const OperName_LeafAccess = "( ) leaf access";
const char *const OperName_DataAccess = "[ ]( ) data access";

namespace {
// The first call only measures, so the arguments are taken by value and used twice. The second
// call writes its terminator into the string's own closing position, which is why the size passed
// is one more than the length. A negative length from the first call yields an empty string.
std::string format(const char *pattern, auto... args)
{
    int n = std::snprintf(nullptr, 0, pattern, args...);
    std::string out(n > 0 ? (size_t)n : 0, '\0');
    std::snprintf(out.data(), out.size() + 1, pattern, args...);
    return out;
}

_Index *new_record(int kind)
{
    // The empty braces zero the record, so a new one starts with no successor, a count of 0 and a
    // step of 0. The chain code relies on that null link to find the end.
    auto *r = new (std::nothrow) _Index{};
    if (r)
        r->index_kind = kind;
    return r;
}

// The record of one interpreter index value, or null after a report.
_Index *record_of(VALUE_HEADER *given, const char *operation)
{
    // This may hand back a different value from the one given, and only then is it ours to free.
    // The release waits until the end because the branches below still read limits, names and
    // records from it.
    VALUE_HEADER *value = fudgy_func(given);
    auto release = [&] {
        if (value != given)
            aval_free_value(value);
    };
    TYPE_DEFINITION *type = aval_type(value);
    _Index *r = nullptr;
    auto single = [&](ZVdataType t, double x) {
        r = new_record(kIndexSingle);
        if (r) {
            r->value_type = t;
            r->values[0] = x;
            r->count = 1;
        }
    };
    int32_t i = 0, istop = 0, istep = 0;
    double x = 0, xstop = 0, xstep = 0;
    if (type == AvalInteger && aval_integer_value(value, &i)) {
        single(ZV_INTEGER, i);
    } else if (type == AvalReal && aval_real_value(value, &x)) {
        single(ZV_REAL, x);
    } else if (type == AvalIntSeq) {
        if (!aval_get_intseq_limits(value, &i, &istop, &istep)) {
            // The limits arrive as start, stop, step, but the sequence structs take start, step,
            // stop. The record keeps the first order, so its step sits in the third slot, where
            // index_position reads it.
            operation_error(operation, "invalid sequence specified");
        } else if (!verify_sequence(_IntSeq{i, istep, istop})) {
            operation_error(operation, format("invalid sequence \"%d::%d::%d\"", i, istep, istop).c_str());
        } else if (i == istop) {
            // A sequence whose ends meet becomes a single position, not a range of one. The
            // difference shows in the result: 2::1::2 removes its dimension just as a plain 2
            // does.
            single(ZV_INTEGER, i);
        } else if ((r = new_record(kIndexRange))) {
            r->value_type = ZV_INTEGER;
            r->values[0] = i, r->values[1] = istop, r->values[2] = istep;
            r->count = sequence_length(_IntSeq{i, istep, istop});
        }
    } else if (type == AvalRealSeq) {
        if (!aval_get_realseq_limits(value, &x, &xstop, &xstep)) {
            operation_error(operation, "invalid sequence specified");
        } else if (!verify_sequence(_RealSeq{x, xstep, xstop})) {
            operation_error(operation, format("invalid sequence \"%g::%g::%g\"", x, xstep, xstop).c_str());
        } else if (x == xstop) {
            single(ZV_REAL, x);
        } else if ((r = new_record(kIndexRange))) {
            r->value_type = ZV_REAL;
            r->values[0] = x, r->values[1] = xstop, r->values[2] = xstep;
            r->count = sequence_length(_RealSeq{x, xstep, xstop});
        }
    } else if (type && type == Avalzvvar) {
        // Testing the type first keeps a value without a type from matching a type variable that
        // is itself null. The dataset value must convert to one real number, which then acts as a
        // Real index.
        if (kslzvvar_to_real(genfun_record_of(value), x))
            single(ZV_REAL, x);
        else
            operation_error(operation, "unsupported index type");
    } else if (type && type == AvocMember && avoc_member_name(value) &&
               std::string(avoc_member_name(value)) == "*") {
        r = new_record(kIndexWildcard);
    } else {
        operation_error(operation, "unsupported index type");
    }
    release();
    return r;
}
} // namespace

_Index *generate_wildcard_index(int n, const char *operation)
{
    // The tail always points at the link to fill next, so the first record needs no special case.
    // A failed allocation stores null in that link, which leaves a properly ended chain for
    // free_index. A count of 0 gives null without a report.
    _Index *head = nullptr, **tail = &head;
    for (int k = 0; k < n; ++k) {
        if (!(*tail = new_record(kIndexWildcard))) {
            operation_memory_error(operation);
            free_index(head);
            return nullptr;
        }
        tail = &(*tail)->next;
    }
    return head;
}

void free_index(_Index *chain)
{
    while (chain) {
        _Index *next = chain->next;
        delete chain;
        chain = next;
    }
}

_Index *build_index(int dir, int dims, int n, VALUE_HEADER **values, const char *operation, bool &ok)
{
    // The flag stays false until the whole chain stands, because a null return alone is ambiguous:
    // data with no dimensions has a legitimate empty chain. On failure, whatever was built is
    // already freed here, so a caller has nothing of this chain to release.
    ok = false;
    if (n > dims) {
        operation_error(operation, format("%d indices supplied for %d dimensional data", n, dims).c_str());
        return nullptr;
    }
    _Index *head = nullptr, **tail = &head;
    // The loop runs to the end of what was added, so a single record and a whole run of wildcards
    // are appended the same way.
    auto append = [&](_Index *chain) {
        *tail = chain;
        while (*tail)
            tail = &(*tail)->next;
    };
    // For three sweep levels and one given index 2, this produces the chain *, *, 2, so the index
    // applies to the innermost level. Leaf indices go the other way: a matrix read with (2)
    // becomes 2, *, which is the whole second row.
    if (dir == kWildcardsFirst && dims > n) {
        append(generate_wildcard_index(dims - n, operation));
        if (!head)
            return nullptr;
    }
    for (int k = 0; k < n; ++k) {
        _Index *r = record_of(values[k], operation);
        if (!r) {
            free_index(head);
            return nullptr;
        }
        append(r);
    }
    if (dir == kWildcardsLast && dims > n) {
        _Index *rest = generate_wildcard_index(dims - n, operation);
        if (!rest) {
            free_index(head);
            return nullptr;
        }
        append(rest);
    }
    ok = true;
    return head;
}

int index_position(const _Index &record, int i)
{
    if (record.value_type == ZV_INTEGER && record.index_kind == kIndexSingle)
        return (int)record.values[0];
    // The sequence 1::2::7 holds start 1, stop 7 and step 2, so position 2 is 1 + 2 + 2 = 5. The
    // stop is not checked here; callers keep i below index_count. A Real result is rounded only
    // after the last addition, so fractional steps accumulate before rounding.
    double at = record.values[0];
    for (int k = 0; k < i; ++k)
        at += record.values[2];
    return record.value_type == ZV_INTEGER ? (int)at : nearest_int(at);
}

int index_count(const _Index &record, int points)
{
    // A wildcard record keeps a count of 0 because its extent depends on the node or leaf it
    // meets, so the caller must supply that extent.
    return record.index_kind == kIndexWildcard ? points : record.count;
}

void operation_error_tree_index_out_of_range(const char *operation, int dimension, const char *independent_name,
                                             int points)
{
    // The implicit independent of an unswept level has no name to show.
    const char *name = independent_name && qcl_strcmp(independent_name, ITag) != 0 ? independent_name : "(none)";
    operation_error(operation, format("index out of range in dimension %d, independent \"%s\" must use an index in "
                                      "the range 0 <= index < %d",
                                      dimension, name, points)
                                   .c_str());
}

namespace {
void leaf_out_of_range(const char *name, int n)
{
    operation_error(OperName_LeafAccess,
                    format("%s index out of range, must use an index in the range 1 <= index <= %d", name, n).c_str());
}

// Tests the node and its independent for null before looking at the type, so callers may follow
// the independent pointer once this returns true. A false result marks a level with no independent
// values to copy.
bool real_independent(const ZVdataNode *n) { return n && n->independent && n->independent->type != ZV_NONEXISTENT; }

// Position m of node S in range, else the sweep range report.
bool sweep_position_ok(ZVdataNode *S, int m, const char *operation)
{
    int p = ZVdataNode_point_count(S);
    if (m >= 0 && m < p)
        return true;
    // Levels count down to 0 at the leaf node, so adding 1 makes the innermost sweep dimension 1
    // in the message.
    operation_error_tree_index_out_of_range(operation, S->level + 1, S->independent ? S->independent->name : nullptr, p);
    return false;
}

// True when the read can be expressed by a key alone, with no data copied. An empty chain passes
// its loop, so scalar data read with wildcards on all sweeps qualifies. One wildcard or range
// among the leaf records is enough to force a copy, even if the sweeps are untouched.
bool full_indexing_required(const _Index *sweep, const _Index *leaf)
{
    for (; sweep; sweep = sweep->next)
        if (sweep->index_kind != kIndexWildcard)
            return false;
    for (; leaf; leaf = leaf->next)
        if (leaf->index_kind != kIndexSingle)
            return false;
    return true;
}

_DataKey *scalar_indexed_datakey(const _Index *leaf, const _DataKey *key)
{
    if (key->leaf_index_count == 0 || !leaf)
        return copy_datakey(key);
    int offset = 0;
    if (key->leaf_index_count == 1) {
        // The key stores the last valid index counted from 0, so 1 is added to get the extent.
        // User positions count from 1.
        int n = key->last_index[0] + 1, i = index_position(*leaf, 0);
        if (i < 1 || i > n) {
            operation_error(OperName_LeafAccess,
                            format("vector index out of bounds must be 1 <= index <= %d", n).c_str());
            return nullptr;
        }
        offset = i - 1;
    } else {
        int rows = key->last_index[0] + 1, cols = key->last_index[1] + 1;
        int r = index_position(*leaf, 0), c = leaf->next ? index_position(*leaf->next, 0) : 1;
        bool ok = true;
        if (r < 1 || r > rows) {
            operation_error(OperName_LeafAccess,
                            format("matrix row index out of bounds must be 1 <= index <= %d", rows).c_str());
            ok = false;
        }
        if (c < 1 || c > cols) {
            operation_error(OperName_LeafAccess,
                            format("matrix column index out of bounds must be 1 <= index <= %d", cols).c_str());
            ok = false;
        }
        // Row and column are both tested before giving up, so a read that misses in both
        // directions reports both.
        if (!ok)
            return nullptr;
        // Elements lie row by row. In a matrix of 2 rows and 3 columns, position (2, 3) gives (2 -
        // 1) * 3 + 3 - 1 = 5, the last of the six elements.
        offset = (r - 1) * cols + c - 1;
    }
    _DataKey *out = allocate_datakey(kKeyDependent, 0);
    if (!out) {
        operation_memory_error(OperName_LeafAccess);
        return nullptr;
    }
    // The offset is added to the old key's own start, because that key may already point into the
    // middle of a leaf. The new key has no leaf dimensions, and a later copy through it takes the
    // one element at this index.
    out->index = key->index + offset;
    out->element_count = 1;
    return out;
}

// The key of a copied selection: a single value drops its index (a single
// column after a kept row stays with extent 1), ranges and wildcards keep it.
_DataKey *indexed_data_key(const _Index *leaf, const _DataKey *key)
{
    std::vector<int> kept_last, kept_step;
    // The product is kept in a wider type so that two large extents cannot wrap before the INT_MAX
    // test below.
    long long count = 1;
    bool row_kept = false;
    const _Index *r = leaf;
    for (int i = 0; i < key->leaf_index_count && r; ++i, r = r->next) {
        if (r->index_kind == kIndexSingle) {
            // For a matrix of 4 rows and 3 columns, (*, 2) keeps extents 4 and 1, so the result is
            // still a column. (2, *) drops the row and leaves a vector of 3, and (2, 2) leaves no
            // dimension at all.
            if (i == 1 && row_kept) {
                kept_last.push_back(0);
                kept_step.push_back(key->step[i]);
            }
            continue;
        }
        // A range contributes the number of positions it names, without a check against the leaf.
        // Positions past the end are caught later by copy_vector or by the row test in
        // copy_dependent_data, and the new variable is then discarded.
        int extent = r->index_kind == kIndexRange ? r->count : key->last_index[i] + 1;
        count *= extent;
        kept_last.push_back(extent - 1);
        kept_step.push_back(key->step[i]);
        if (i == 0)
            row_kept = true;
    }
    _DataKey *out = count <= INT_MAX ? allocate_datakey(kKeyDependent, (int)kept_last.size()) : nullptr;
    if (!out) {
        operation_memory_error(OperName_DataAccess);
        return nullptr;
    }
    // The selected cells are packed from the front of the new leaf, so the source key's starting
    // index must not be carried over.
    out->index = 0;
    out->element_count = (int)count;
    for (size_t k = 0; k < kept_last.size(); ++k) {
        out->last_index[k] = kept_last[k];
        out->step[k] = kept_step[k];
    }
    return out;
}

// The selected cells of one leaf row (or a vector) appended to `result`.
bool copy_vector(ZVdataManager *manager, ZVdataType type, const _Index *r, ZVdataElement *source,
                 ZVdataElement *result, int n, int offset, int &position, const char *name)
{
    int count = r ? index_count(*r, n) : n;
    for (int i = 0; i < count; ++i) {
        int c = !r || r->index_kind == kIndexWildcard ? i + 1 : index_position(*r, i);
        if (c < 1 || c > n) {
            leaf_out_of_range(name, n);
            return false;
        }
        // The result position is shared by reference across calls, so successive rows of a matrix
        // follow one another without gaps. The source side converts the position counted from 1 to
        // an offset from the start of the row.
        if (!zvvar_element_copy(manager, type, &result[position++], &source[offset + c - 1])) {
            operation_memory_error(OperName_LeafAccess);
            return false;
        }
    }
    return true;
}

bool copy_dependent_data(ZVdataManager *manager, ZVdataType type, const _Index *leaf, ZVdataElement *source,
                         ZVdataElement *result, const _DataKey *key)
{
    int position = 0;
    switch (key->leaf_index_count) {
    case 0:
        if (!zvvar_element_copy(manager, type, &result[0], &source[key->index])) {
            operation_memory_error(OperName_DataAccess);
            return false;
        }
        return true;
    case 1: return copy_vector(manager, type, leaf, source, result, key->last_index[0] + 1, key->index, position, "column");
    default: {
        int rows = key->last_index[0] + 1, cols = key->last_index[1] + 1;
        // The row record exists here because build_index padded the leaf chain to the key's number
        // of dimensions. Rows form the outer loop and columns the inner, matching the order of
        // extents in indexed_data_key.
        int count = index_count(*leaf, rows);
        for (int i = 0; i < count; ++i) {
            int row = leaf->index_kind == kIndexWildcard ? i + 1 : index_position(*leaf, i);
            if (row < 1 || row > rows) {
                leaf_out_of_range("row", rows);
                return false;
            }
            // With 3 columns and a key starting at 0, row 3 begins at offset 0 + 3 * (3 - 1) = 6.
            if (!copy_vector(manager, type, leaf->next, source, result, cols, key->index + cols * (row - 1), position,
                             "column"))
                return false;
        }
        return true;
    }
    }
}

// One step of a walk: the record for S's level, the result node R, and the
// independent value to copy into R before the step (from point `from` of
// `from_node` into point `into` of R; -1 for none).
struct Step {
    const _Index *record;
    ZVdataNode *R, *S;
    ZVdataNode *from_node;
    int from, into;
};

// Walks the sweep records over the source from the top, building the result's
// levels, and calls write(R, point, S, m) for each selected point m of a node
// S at `write_level`.
template <class Write>
bool walk_selection(ZVdataManager *manager, const _Index *chain, ZVdataNode *R, ZVdataNode *S, int write_level,
                    const char *operation, Write write)
{
    std::vector<Step> pending{{chain, R, S, nullptr, -1, -1}};
    auto copy_indep = [&](ZVdataNode *to, int into, ZVdataNode *from, int m) {
        // A level without stored independent values on either side has nothing to copy, and that
        // counts as success.
        if (!real_independent(from) || !real_independent(to))
            return true;
        NodeChange change(to);
        if (zvvar_element_copy(manager, from->independent->type, ZVdataNode_get_indepdata_offset(to, into),
                               ZVdataNode_get_indepdata_offset(from, m)))
            return true;
        operation_memory_error(operation);
        return false;
    };
    while (!pending.empty()) {
        if (arun_interrupt_requested())
            return false;
        Step step = pending.back();
        pending.pop_back();
        // The postponed copy must come before this step's elements are written, since the choice
        // of point further down looks at how many points the result node has by then.
        if (step.from_node && !copy_indep(step.R, step.into, step.from_node, step.from))
            return false;
        const _Index *rec = step.record;
        ZVdataNode *node = step.S, *result = step.R;
        // A chain that ends before the write level, or a missing source node, stops the walk. Both
        // chain and tree are stepped down together, one record for each level.
        if (!rec || !node)
            return false;
        int count = index_count(*rec, ZVdataNode_point_count(node));
        // Above the write level nothing is written except independents; the node only yields child
        // steps. Dependents use write level 0, so their walk goes down to the source leaf nodes.
        if (node->level > write_level) {
            std::vector<Step> children;
            for (int i = 0; i < count; ++i) {
                int m = rec->index_kind == kIndexWildcard ? i : index_position(*rec, i);
                if (!sweep_position_ok(node, m, operation))
                    return false;
                ZVdataNode *sub = ZVdataNode_get_subnode(node, m, 0);
                // A single position adds no level to the result, so the child step continues with
                // the same result node while the source moves one level down.
                if (rec->index_kind == kIndexSingle) {
                    children.push_back({rec->next, result, sub, nullptr, -1, -1});
                    continue;
                }
                if (result->level == 0) {
                    // R is the result's leaf: point i of it takes the value
                    // when the step is taken, before its elements are written.
                    children.push_back({rec->next, result, sub, node, m, i});
                    continue;
                }
                ZVdataNode *into;
                {
                    // The inner block ends this change before copy_indep opens its own on the same
                    // result node. The subnode request passes 1 for the result, where the source
                    // lookup above passes 0.
                    NodeChange change(result);
                    into = ZVdataNode_get_subnode(result, i, 1);
                }
                if (!into) {
                    operation_memory_error(operation);
                    return false;
                }
                if (!copy_indep(result, i, node, m))
                    return false;
                children.push_back({rec->next, into, sub, nullptr, -1, -1});
            }
            // The list is taken from its end, so pushing the children backwards makes them run in
            // source order. Points that are placed by the current count of the result node would
            // otherwise land in reverse.
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                pending.push_back(*it);
            continue;
        }
        for (int i = 0; i < count; ++i) {
            int m = rec->index_kind == kIndexWildcard ? i : index_position(*rec, i);
            if (!sweep_position_ok(node, m, operation))
                return false;
            int point;
            if (rec->index_kind == kIndexSingle) {
                // Take an outer sweep of 3 points read as [*, 2]. The result has one level, and
                // before each write the postponed copy has stored the outer value for that point,
                // so the last point is the one to fill: 0, then 1, then 2. Without real
                // independents no such copy happens, and the next free point is the count itself.
                // The clamp covers a node that is still empty.
                point = real_independent(result) ? ZVdataNode_point_count(result) - 1 : ZVdataNode_point_count(result);
                if (point < 0)
                    point = 0;
            } else {
                point = i;
                if (!copy_indep(result, i, node, m))
                    return false;
            }
            if (!write(result, point, node, m))
                return false;
        }
    }
    return true;
}

ZVvar *indexed_depend_copy(ZVdataManager *manager, const _KSLzvvar *v, const _Index *sweep, const _Index *leaf,
                           const _DataKey *new_key)
{
    BuildTemplate t;
    ZVvariableList *indeps = v->var->control->independents;
    int k = 0;
    // Records and independents both run from the outermost level inwards, so k pairs them by
    // position. It must advance for single positions too, although these add nothing to the
    // template; [*, 2, *] keeps independents 0 and 2.
    for (const _Index *r = sweep; r; r = r->next, ++k)
        if (r->index_kind != kIndexSingle) {
            ZVvariableDescription *d = k < indeps->count ? indeps->descriptions[k] : nullptr;
            if (!d || !t.add_inner_indep(d->name, d->type)) {
                operation_memory_error(OperName_DataAccess);
                return nullptr;
            }
        }
    ZVdataType type = get_dependent_type_from_kslzvvar(v);
    if (!t.add_dependent(nullptr, type, new_key)) {
        operation_memory_error(OperName_DataAccess);
        return nullptr;
    }
    ZVvar *var = t.zvvar(manager, 0);
    if (!var) {
        operation_memory_error(OperName_DataAccess);
        return nullptr;
    }
    ZVdataManager *result_manager = genfun_manager_of(var);
    bool ok = walk_selection(result_manager, sweep, var->top_node, get_active_node(v), 0, OperName_TreeAccess,
                             [&](ZVdataNode *R, int point, ZVdataNode *S, int m) {
                                 NodeChange change(R);
                                 ZVdataElement *to = ZVdataNode_get_depdata_offset(R, point);
                                 ZVdataElement *from = ZVdataNode_get_depdata_offset(S, m);
                                 if (!to || !from) {
                                     operation_memory_error(OperName_DataAccess);
                                     return false;
                                 }
                                 // The cells are chosen by the source value's key, while the new
                                 // key has already fixed the size of the destination leaf. The two
                                 // agree because both come from the same leaf chain.
                                 return copy_dependent_data(result_manager, type, leaf, from, to, v->key);
                             });
    if (!ok) {
        // A range error or interrupt can come after some points are filled, so the partial
        // variable is dropped whole. The new key is left alone here, as hand_back frees it when it
        // receives a null variable.
        ZVvar_delete(var);
        return nullptr;
    }
    return var;
}

// Takes over both the variable and the key. Whichever step fails, what has been handed in is
// released before null is returned, so the caller must not touch either afterwards.
VALUE_HEADER *hand_back(ZVvar *var, _DataKey *key)
{
    if (!var) {
        free_datakey(key);
        return nullptr;
    }
    _KSLzvvar *out = allocate_kslzvvar();
    if (!out) {
        free_datakey(key);
        ZVvar_delete(var);
        return nullptr;
    }
    out->var = var;
    out->key = key;
    return return_kslzvvar_to_ksl(out, 0, 1);
}

VALUE_HEADER *kslzvvar_depend_data_access(ZVdataManager *manager, _KSLzvvar *v, int n_sweep, VALUE_HEADER **sweep,
                                          int n_leaf, VALUE_HEADER **leaf)
{
    bool ok;
    _Index *sweep_chain =
        build_index(kWildcardsFirst, get_active_node(v)->level + 1, n_sweep, sweep, OperName_TreeAccess, ok);
    if (!ok)
        return nullptr;
    const _DataKey *key = v->key;
    if (n_leaf > key->leaf_index_count) {
        operation_error(OperName_LeafAccess,
                        format("%d indices supplied for %d dimensional data", n_leaf, key->leaf_index_count).c_str());
        free_index(sweep_chain);
        return nullptr;
    }
    _Index *leaf_chain = build_index(kWildcardsLast, key->leaf_index_count, n_leaf, leaf, OperName_LeafAccess, ok);
    if (!ok) {
        free_index(sweep_chain);
        return nullptr;
    }
    ZVvar *var = nullptr;
    _DataKey *new_key = nullptr;
    if (full_indexing_required(sweep_chain, leaf_chain)) {
        new_key = scalar_indexed_datakey(leaf_chain, key);
        // The shared variable is requested only once the key exists, so an out-of-range leaf index
        // leaves no extra hold on it to undo.
        var = new_key ? ZVdata_var_assign_debug(v->var) : nullptr;
    } else {
        new_key = indexed_data_key(leaf_chain, key);
        var = new_key ? indexed_depend_copy(manager, v, sweep_chain, leaf_chain, new_key) : nullptr;
    }
    // Both chains serve only to shape and fill the result, which keeps no pointer into them, so
    // they can go on success and failure alike.
    free_index(sweep_chain);
    free_index(leaf_chain);
    return hand_back(var, new_key);
}

VALUE_HEADER *kslzvvar_indep_data_access(ZVdataManager *manager, _KSLzvvar *v, int n_sweep, VALUE_HEADER **sweep)
{
    // The key's index is the independent's position counted from the outermost, 0 first. Its
    // values vary only with its own level and those outside it, so k + 1 records are enough and
    // deeper levels cannot be indexed.
    int k = v->key->index;
    ZVdataNode *top = get_active_node(v);
    bool ok;
    _Index *chain = build_index(kWildcardsFirst, k + 1, n_sweep, sweep, OperName_TreeAccess, ok);
    if (!ok)
        return nullptr;
    BuildTemplate t;
    ZVvariableList *indeps = v->var->control->independents;
    int level = 0;
    bool built = true;
    for (const _Index *r = chain; r && built; r = r->next, ++level)
        if (r->index_kind != kIndexSingle) {
            ZVvariableDescription *d = level < indeps->count ? indeps->descriptions[level] : nullptr;
            built = d && t.add_inner_indep(d->name, d->type);
        }
    ZVdataType type = get_independent_type_from_kslzvvar(v);
    _KSLzvvar *result = nullptr;
    // The independent's values become a scalar dependent of the new value, swept over the levels
    // that were kept. If its own level is kept, the same numbers also appear there as the
    // independent.
    if (built && t.add_dependent(nullptr, type, 0, 1, 1, nullptr))
        result = t.kslzvvar(manager, 0);
    if (!result) {
        operation_memory_error(OperName_DataAccess);
        free_index(chain);
        return nullptr;
    }
    ZVdataManager *result_manager = genfun_manager_of(result->var);
    // With a top level of 2 and the second independent, k is 1 and the walk stops at level 1. For
    // the outermost, k is 0 and the top node itself is read, without going down at all.
    int write_level = top->level - k;
    ok = walk_selection(result_manager, chain, result->var->top_node, top, write_level, OperName_TreeAccess,
                        [&](ZVdataNode *R, int point, ZVdataNode *S, int m) {
                            NodeChange change(R);
                            ZVdataElement *to = ZVdataNode_get_depdata_offset(R, point);
                            // Unlike the dependent read, the source here is the point's
                            // independent value on the node, so a node without real independents
                            // ends the read as a failure.
                            ZVdataElement *from = real_independent(S) ? ZVdataNode_get_indepdata_offset(S, m) : nullptr;
                            if (!to || !from ||
                                !zvvar_element_copy(result_manager, S->independent->type, to, from)) {
                                operation_memory_error(OperName_DataAccess);
                                return false;
                            }
                            return true;
                        });
    free_index(chain);
    if (!ok) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 0, 1);
}
} // namespace

VALUE_HEADER *kslzvvar_data_access(ZVdataManager *manager, _KSLzvvar *value, int n_sweep, VALUE_HEADER **sweep,
                                   int n_leaf, VALUE_HEADER **leaf)
{
    // An unusable value gives null without a message from this function. The test has to come
    // first, because both reads below use the key and the active node without checking them again.
    if (kslzvvar_invalid(value) || !value->key || !get_active_node(value))
        return nullptr;
    if (value->key->kind == kKeyDependent)
        return kslzvvar_depend_data_access(manager, value, n_sweep, sweep, n_leaf, leaf);
    if (value->key->kind != kKeyIndependent)
        return nullptr;
    // An independent holds one number for each point and so has no rows or columns to pick from.
    // Refusing here means the independent read needs no leaf arguments.
    if (n_leaf > 0) {
        operation_error(OperName_LeafAccess,
                        format("%d  data indices supplied for independent data, use sweep indexing \"[ ]\" only",
                               n_leaf)
                            .c_str());
        return nullptr;
    }
    return kslzvvar_indep_data_access(manager, value, n_sweep, sweep);
}

void install_indexing_operations()
{
    // The braces clear the whole struct, so a form that is not set below reaches the interpreter
    // as zero and not as an undefined pointer.
    AexprDatasetForms forms{};
    forms.access = kslzvvar_data_access;
    forms.assign = kslzvvar_data_assignment;
    forms.concat = kslzvvar_concat;
    aexpr_install_dataset_forms(forms);
}
