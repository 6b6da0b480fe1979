// The dataset value record and its key: allocation and release, queries,
// single-point conversions, the hand-back of results to the interpreter and
// the optional sweep-dimension argument.
#include <cstring>
#include <vector>

#include "genfun/genfun.h"
#include "genfun/value_internal.h"
#include "qcl/qcl.h"

// Manages records that pair a data tree (var) with a key saying which part of the tree the value
// stands for. The key's kind selects an independent or a dependent, index is its position or first
// slot, and last_index holds the upper bound of each leaf index. The queries read key and tree
// together, and the conversions go through genfun_point_element, which checks bounds before giving
// out a cell. Finished results leave through return_kslzvvar_to_ksl or
// build_return_valuet_from_kslzvvar, as a plain value or a wrapped record.
int GENFUN_ExpressionLocation = 0;

// The memory is zeroed, so a new key has index 0, upper bounds of 0 and steps of 0; callers fill
// in what differs. With n = 0 both arrays stay null.
_DataKey *allocate_datakey(int kind, int n)
{
    if (n < 0)
        return nullptr;
    auto *key = static_cast<_DataKey *>(gmem_kv_calloc(1, sizeof(_DataKey)));
    if (!key)
        return nullptr;
    key->kind = kind;
    key->leaf_index_count = n;
    if (n > 0) {
        key->last_index = static_cast<int *>(gmem_kv_calloc((size_t)n, sizeof(int)));
        key->step = static_cast<int *>(gmem_kv_calloc((size_t)n, sizeof(int)));
        // One array may exist while the other failed; free_datakey releases the key with whatever
        // it holds.
        if (!key->last_index || !key->step) {
            free_datakey(key);
            return nullptr;
        }
    }
    return key;
}

// The copy has arrays of its own, so either key can be freed first. Null comes back for a null key
// and also when memory runs out, so a caller that cares must test its source, as
// kslzvvar_shallow_copy does.
_DataKey *copy_datakey(const _DataKey *key)
{
    if (!key)
        return nullptr;
    _DataKey *copy = allocate_datakey(key->kind, key->leaf_index_count);
    if (!copy)
        return nullptr;
    copy->index = key->index;
    copy->element_count = key->element_count;
    for (int k = 0; k < key->leaf_index_count; ++k) {
        copy->last_index[k] = key->last_index[k];
        copy->step[k] = key->step[k];
    }
    return copy;
}

void free_datakey(_DataKey *key)
{
    if (!key)
        return;
    gmem_kv_free(key->last_index);
    gmem_kv_free(key->step);
    gmem_kv_free(key);
}

// An upper bound of 0 means a single element, so bounds {0, 0} are scalar and {1, 0} are not. A
// key without leaf indices is scalar, whereas a null key is not.
int datakey_is_scalar(const _DataKey *key)
{
    if (!key)
        return 0;
    if (key->leaf_index_count <= 0)
        return 1;
    if (key->leaf_index_count == 1)
        return key->last_index[0] == 0;
    return key->last_index[0] == 0 && key->last_index[1] == 0;
}

// Finds the shape two matrix operands combine to. Bounds {1, 1} with {0, 0} give {1, 1} in either
// order, and {1, 1} with {1, 2} give null. Both keys must have exactly two leaf indices. The
// caller owns the new key, which has slot index 0 and unit steps whatever the operands had.
_DataKey *same_or_scalar(const _DataKey *a, const _DataKey *b)
{
    if (!a || !b || a->leaf_index_count != 2 || b->leaf_index_count != 2)
        return nullptr;
    const _DataKey *taken;
    bool a_scalar = a->last_index[0] == 0 && a->last_index[1] == 0;
    bool b_scalar = b->last_index[0] == 0 && b->last_index[1] == 0;
    if (a->last_index[0] == b->last_index[0] && a->last_index[1] == b->last_index[1])
        taken = a;
    else if (!a_scalar)
        taken = b_scalar ? a : nullptr;
    else
        taken = b;
    if (!taken)
        return nullptr;
    _DataKey *key = allocate_datakey(kKeyDependent, 2);
    if (!key)
        return nullptr;
    key->last_index[0] = taken->last_index[0];
    key->last_index[1] = taken->last_index[1];
    key->step[0] = key->step[1] = 1;
    key->element_count = taken->element_count;
    return key;
}

_KSLzvvar *allocate_kslzvvar() { return static_cast<_KSLzvvar *>(gmem_kv_calloc(1, sizeof(_KSLzvvar))); }

// Clears the pointers after release, so a second call, or a later delete_kslzvvar, does not free
// them twice. The record itself stays allocated.
void delete_kslzvvar_contents(_KSLzvvar *v)
{
    if (!v)
        return;
    if (v->var) {
        ZVvar_delete(v->var);
        v->var = nullptr;
    }
    free_datakey(v->key);
    v->key = nullptr;
}

void delete_kslzvvar(_KSLzvvar *v)
{
    delete_kslzvvar_contents(v);
    gmem_kv_free(v);
}

// Tests only the record and its tree. A valid record may still have a null key, so code that reads
// the key needs its own check.
int kslzvvar_invalid(const _KSLzvvar *v) { return !v || !v->var; }

// Duplicates the key but hands the tree to ZVdata_var_assign_debug. The active node is not carried
// over, so get_active_node on the copy starts at the top node.
_KSLzvvar *kslzvvar_shallow_copy(const _KSLzvvar *v)
{
    if (kslzvvar_invalid(v))
        return nullptr;
    _KSLzvvar *copy = allocate_kslzvvar();
    if (!copy)
        return nullptr;
    copy->key = copy_datakey(v->key);
    // A null key is legitimate when the source has none; only a failed copy ends here, before the
    // tree has been assigned, so the bare record is all there is to free.
    if (v->key && !copy->key) {
        gmem_kv_free(copy);
        return nullptr;
    }
    copy->var = ZVdata_var_assign_debug(v->var);
    return copy;
}

// An explicitly chosen node wins over the top of the tree.
ZVdataNode *get_active_node(const _KSLzvvar *v)
{
    if (!v)
        return nullptr;
    return v->active_node ? v->active_node : v->var ? v->var->top_node : nullptr;
}

namespace {
ZVvariableDescription *description(ZVvariableList *list, int index)
{
    // Every position outside the list, negative ones included, yields null, which lets the type
    // and name queries pass a key's index on unchecked.
    return list && index >= 0 && index < list->count ? list->descriptions[index] : nullptr;
}

// A new key with no leaf index, for the scalar forms of unclone.
bool narrow_to(_KSLzvvar *v, int n, int last, int step, int count)
{
    // The new key is made before the old one is freed, so running out of memory leaves v
    // unchanged.
    _DataKey *key = allocate_datakey(v->key->kind, n);
    if (!key)
        return false;
    key->index = v->key->index;
    key->element_count = count;
    if (n == 1) {
        key->last_index[0] = last;
        key->step[0] = step;
    }
    free_datakey(v->key);
    v->key = key;
    return true;
}
} // namespace

ZVvariableDescription *genfun_dependent_description(const _KSLzvvar *v, int slot)
{
    return v && v->var && v->var->control ? description(v->var->control->dependents, slot) : nullptr;
}

ZVvariableDescription *genfun_independent_description(const _KSLzvvar *v, int position)
{
    return v && v->var && v->var->control ? description(v->var->control->independents, position) : nullptr;
}

// Drops leaf indices of length one. Bounds {0, 2} become the single index {2}, while {0, 0} and
// {0} become a key with no index. A single index longer than one is already narrow and returns 1.
// A matrix with several rows, or a key that has no index at all, is left alone and returns 0, as
// is one whose new key cannot be allocated.
int unclone_kslzvvar(_KSLzvvar *v)
{
    if (!v || !v->key)
        return 0;
    _DataKey *key = v->key;
    if (key->leaf_index_count == 1) {
        if (key->last_index[0] != 0)
            return 1;
        return narrow_to(v, 0, 0, 0, 1);
    }
    if (key->leaf_index_count != 2 || key->last_index[0] != 0)
        return 0;
    if (key->last_index[1] != 0)
        return narrow_to(v, 1, key->last_index[1], key->step[0], key->element_count);
    return narrow_to(v, 0, 0, 0, 1);
}

// Uses the key's index as a dependent slot without looking at its kind; get_type_from_kslzvvar
// picks the right list.
ZVdataType get_dependent_type_from_kslzvvar(const _KSLzvvar *v)
{
    ZVvariableDescription *d = v && v->key ? genfun_dependent_description(v, v->key->index) : nullptr;
    return d ? d->type : ZV_NONEXISTENT;
}

const char *get_dependent_name_from_kslzvvar(const _KSLzvvar *v)
{
    ZVvariableDescription *d = v && v->key ? genfun_dependent_description(v, v->key->index) : nullptr;
    return d ? d->name : nullptr;
}

ZVdataType get_independent_type_from_kslzvvar(const _KSLzvvar *v)
{
    ZVvariableDescription *d = v && v->key ? genfun_independent_description(v, v->key->index) : nullptr;
    return d ? d->type : ZV_NONEXISTENT;
}

ZVdataType get_type_from_kslzvvar(const _KSLzvvar *v)
{
    return kslzvvar_is_indep(v) ? get_independent_type_from_kslzvvar(v) : get_dependent_type_from_kslzvvar(v);
}

int kslzvvar_is_indep(const _KSLzvvar *v) { return v && v->key && v->key->kind == kKeyIndependent; }

int kslzvvar_is_depend(const _KSLzvvar *v) { return v && v->key && v->key->kind == kKeyDependent; }

int kslzvvar_is_scalar(const _KSLzvvar *v) { return v && datakey_is_scalar(v->key); }

// An independent at position p depends on the p positions outside it, so position 1 has dimension
// 2. For other values a leaf at level 0 counts as one dimension, and a missing tree gives 0.
int kslzvvar_dim(const _KSLzvvar *v)
{
    if (kslzvvar_is_indep(v))
        return v->key->index + 1;
    ZVdataNode *top = v && v->var ? v->var->top_node : nullptr;
    return top ? top->level + 1 : 0;
}

// An empty node also passes, since the test is for at most one point. The conversions still fail
// on it, because genfun_point_element finds no point 0.
int kslzvvar_is_single_point(const _KSLzvvar *v)
{
    ZVdataNode *node = get_active_node(v);
    return !kslzvvar_invalid(v) && node && kslzvvar_is_scalar(v) && kslzvvar_dim(v) <= 1 &&
           ZVdataNode_point_count(node) <= 1;
}

int genfun_slots_in_range(const _KSLzvvar *v)
{
    if (!v || !v->key || !v->var || !v->var->control || !v->var->control->dependents)
        return 0;
    // The sum is formed in long long so that a large index and count cannot overflow int. An
    // element count of 0 is taken as one slot: index 2 with count 4 needs at least 6 dependents.
    long long last = (long long)v->key->index + (v->key->element_count > 0 ? v->key->element_count : 1);
    return v->key->index >= 0 && last <= v->var->control->dependents->count;
}

// Returns a pointer into the node, not a copy. An independent can be read at any level, but
// dependents are stored at level 0 only, so a higher node gives null for them.
ZVdataElement *genfun_point_element(const _KSLzvvar *v, ZVdataNode *node, int point)
{
    if (!v || !v->key || !node || point < 0 || point >= ZVdataNode_point_count(node))
        return nullptr;
    if (v->key->kind == kKeyIndependent) {
        if (!node->independent || node->independent->type == ZV_NONEXISTENT)
            return nullptr;
        return ZVdataNode_get_indepdata_offset(node, point);
    }
    if (v->key->kind != kKeyDependent || node->level != 0 || !genfun_slots_in_range(v))
        return nullptr;
    ZVdataElement *block = ZVdataNode_get_depdata_offset(node, point);
    // A point's block holds the dependents side by side, and the key's index selects the first
    // slot of this value.
    return block ? block + v->key->index : nullptr;
}

const char *genfun_element_text(ZVdataElement *cell)
{
    return cell ? ZVstring_load(&cell->value.string) : nullptr;
}

namespace {
// Point 0 of the active node of a single-point value, and its type.
ZVdataElement *single_element(const _KSLzvvar *v, ZVdataType &type)
{
    // On this exit type is left unset, so callers must test the returned element before they look
    // at type.
    if (!kslzvvar_is_single_point(v))
        return nullptr;
    type = get_type_from_kslzvvar(v);
    return genfun_point_element(v, get_active_node(v), 0);
}
} // namespace

// Like the other conversions, writes out only on success, so a caller's default survives a
// failure. Reals pass through genfun_truncate; complex and string values are refused.
int kslzvvar_to_int(const _KSLzvvar *v, int &out)
{
    ZVdataType type;
    ZVdataElement *e = single_element(v, type);
    if (!e)
        return 0;
    if (type == ZV_INTEGER)
        out = e->value.integer;
    else if (type == ZV_REAL)
        out = genfun_truncate(e->value.real);
    else
        return 0;
    return 1;
}

int kslzvvar_to_real(const _KSLzvvar *v, double &out)
{
    ZVdataType type;
    ZVdataElement *e = single_element(v, type);
    // The null test comes first because type has no value when there is no element.
    if (!e || (type != ZV_INTEGER && type != ZV_REAL))
        return 0;
    out = type == ZV_INTEGER ? (double)e->value.integer : e->value.real;
    return 1;
}

// Integers and reals widen to a zero imaginary part, so this accepts all that kslzvvar_to_real
// does and complex values as well.
int kslzvvar_to_complex(const _KSLzvvar *v, complex &out)
{
    ZVdataType type;
    ZVdataElement *e = single_element(v, type);
    if (!e)
        return 0;
    if (type == ZV_INTEGER)
        out = complex(e->value.integer, 0);
    else if (type == ZV_REAL)
        out = complex(e->value.real, 0);
    else if (type == ZV_COMPLEX)
        out = complex(e->value.complex_value[0], e->value.complex_value[1]);
    else
        return 0;
    return 1;
}

int kslzvvar_to_string(const _KSLzvvar *v, char *&out)
{
    ZVdataType type;
    ZVdataElement *e = single_element(v, type);
    const char *text = e && type == ZV_STRING ? genfun_element_text(e) : nullptr;
    if (!text)
        return 0;
    // Hands out the pointer the element gave, not a copy, so the caller must not free it.
    out = const_cast<char *>(text);
    return 1;
}

VALUE_HEADER *genfun_plain_value(ZVdataType type, ZVdataElement *e)
{
    if (!e)
        return nullptr;
    switch (type) {
    case ZV_INTEGER: return aval_create_raw_integer(e->value.integer);
    case ZV_REAL: return aval_create_raw_real(e->value.real);
    case ZV_COMPLEX: return aval_create_raw_complex(e->value.complex_value[0], e->value.complex_value[1]);
    case ZV_STRING: {
        const char *text = genfun_element_text(e);
        return text ? aval_create_string(text) : nullptr;
    }
    default: return nullptr;
    }
}

// With any_sweep 0, a dependent that sits under a real sweep is refused, because a plain value
// would lose the sweep point. An independent is refused when the tree has no independent to read.
VALUE_HEADER *do_kslzvvar_to_scalar_valuet(const _KSLzvvar *v, int any_sweep)
{
    if (!kslzvvar_is_single_point(v))
        return nullptr;
    ZVdataNode *top = v->var->top_node;
    bool swept = top->independent && top->independent->type != ZV_NONEXISTENT;
    // The key can be read without a test here: kslzvvar_is_single_point fails for a null key.
    if (v->key->kind == kKeyDependent && !any_sweep && swept)
        return nullptr;
    if (v->key->kind == kKeyIndependent && !swept)
        return nullptr;
    return genfun_plain_value(get_type_from_kslzvvar(v), genfun_point_element(v, top, 0));
}

VALUE_HEADER *kslzvvar_to_scalar_valuet(const _KSLzvvar *v) { return do_kslzvvar_to_scalar_valuet(v, 1); }

VALUE_HEADER *return_kslzvvar_to_ksl(_KSLzvvar *v, int unclone, int make_scalar)
{
    if (kslzvvar_invalid(v))
        return nullptr;
    // Narrowing comes before both ways out, and its result is ignored because a key that cannot be
    // narrowed is still usable.
    if (unclone)
        unclone_kslzvvar(v);
    if (make_scalar) {
        // The plain value is built before the record is deleted, since it is read from the
        // record's tree.
        if (VALUE_HEADER *plain = do_kslzvvar_to_scalar_valuet(v, 0)) {
            delete_kslzvvar(v);
            return plain;
        }
    }
    VALUE_HEADER *value = genfun_wrap_record(v);
    if (!value)
        return nullptr;
    // Frees just the outer record; its tree and key must live on for the wrapped value. After a
    // successful return the caller must not touch v.
    gmem_kv_free(v);
    return value;
}

// Collapses a leaf with one point and one numeric dependent, dropping any sweep value with it.
// Strings and larger data are wrapped. This test reads the tree alone and ignores the key.
VALUE_HEADER *build_return_valuet_from_kslzvvar(_KSLzvvar *v)
{
    if (kslzvvar_invalid(v))
        return nullptr;
    ZVdataNode *top = v->var->top_node;
    ZVvariableList *deps = v->var->control ? v->var->control->dependents : nullptr;
    if (!top || top->level != 0 || ZVdataNode_point_count(top) != 1 || !deps || deps->count != 1)
        return genfun_wrap_record(v);
    ZVdataType type = deps->descriptions[0]->type;
    if (type != ZV_INTEGER && type != ZV_REAL && type != ZV_COMPLEX)
        return genfun_wrap_record(v);
    VALUE_HEADER *plain = genfun_plain_value(type, ZVdataNode_get_depdata_offset(top, 0));
    if (plain) {
        // The tree is released and cleared but the record and its key remain, so a later
        // delete_kslzvvar frees only those.
        ZVvar_delete(v->var);
        v->var = nullptr;
    }
    return plain;
}

// Positive dimensions count from the innermost independent and negative ones name leaf indices,
// with -1 the column and -2 the row. A missing argument leaves dim at 1 and returns 0, the same
// result as an argument that does not fit.
int find_user_specified_dimension(const _KSLzvvar *v, int position, int &dim)
{
    dim = 1;
    TYPE_DEFINITION *type = nullptr;
    VALUE_HEADER *argument = nullptr;
    if (!arun_get_parm(position, &type, &argument)) {
        dim = 1;
        return 0;
    }
    int n = v && v->var && v->var->control && v->var->control->independents ? v->var->control->independents->count : 0;
    int leaves = v && v->key ? v->key->leaf_index_count : 0;
    int result = 0;
    int32_t number;
    double real;
    // A real is rounded to the nearest integer, so 1.6 asks for dimension 2. The comma expression
    // ends in 1 so that a rounded value of 0 still takes this branch.
    if (aval_integer_value(argument, &number) || (aval_real_value(argument, &real) && ((number = nearest_int(real)), 1))) {
        dim = number;
        // With three independents and two leaf indices the accepted range is -2 to 3, zero
        // included. A number outside it is still left in dim.
        result = -leaves <= dim && dim <= n;
    } else if (const char *text = aval_string_text(argument)) {
        // These words are tested first, in exact case, so an independent of the same name cannot
        // be chosen by name.
        if (std::strcmp(text, "row") == 0) {
            dim = -2;
            result = 1;
        } else if (std::strcmp(text, "column") == 0) {
            dim = -1;
            result = 1;
        } else {
            for (int p = 0; p < n; ++p) {
                ZVvariableDescription *d = v->var->control->independents->descriptions[p];
                if (d->name && qcl_strcmp(text, d->name) == 0) {
                    // The list runs outermost first, so of three names the first is dimension 3
                    // and the last is dimension 1.
                    dim = n - p;
                    result = 1;
                    break;
                }
            }
        }
    } else {
        arun_parm_error(304, 1, "invalid type");
    }
    // Released only here because text may point into the argument.
    aval_free_value(argument);
    return result;
}

// Calls the type's current hook when there is one; otherwise the same value comes back.
VALUE_HEADER *fudgy_func(VALUE_HEADER *value)
{
    if (value && value->type && value->type->current)
        return value->type->current(value, 0, nullptr);
    return value;
}

// Sums leaf points only, so three outer points over leaves of five give 15. An explicit stack
// replaces recursion, and null nodes, a null top included, add nothing.
long genfun_total_points(ZVdataNode *top)
{
    long total = 0;
    std::vector<ZVdataNode *> pending{top};
    while (!pending.empty()) {
        ZVdataNode *node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        int points = ZVdataNode_point_count(node);
        if (node->level == 0) {
            total += points;
            continue;
        }
        for (int i = 0; i < points; ++i)
            pending.push_back(ZVdataNode_get_subnode(node, i, 0));
    }
    return total;
}
