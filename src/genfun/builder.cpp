// New dataset values from interpreter values and C data: variable naming, the
// plain build template, initial data, the clone family and the turning of an
// independent into a dependent.
#include <cstring>
#include <string>
#include <vector>

#include "genfun/accessors.h"
#include "genfun/build_template.h"
#include "genfun/genfun.h"
#include "genfun/value_internal.h"
#include "qcl/qcl.h"

// Placeholder names for an independent or a dependent that has no name of its own.
const char *const ITag = "__i";
const char *const DTag = "__d";

namespace {
// 64-bit and never decremented: a long optimisation or Monte Carlo run cannot
// issue the name of a variable that is still alive.
int64_t counter = 0;
} // namespace

// Reads the number that the next unnamed variable will take, without using it up.
int64_t genfun_next_name_number() { return counter; }

const char *get_unique_name() { return nullptr; }

// Takes both lists over in every case: on success they go to the variable, and on failure, which
// includes a null manager, they are deleted here, so a caller must not delete them again. A null
// name is replaced by a generated one, the first being __tmp_0, and its number is used up even if
// creation then fails.
ZVvar *new_zvvar(ZVdataManager *manager, ZVvariableList *indeps, ZVvariableList *deps, const char *name)
{
    // Declared outside the branch because name points into this text until ZVvar_new has run.
    std::string generated;
    if (!name) {
        generated = "__tmp_" + std::to_string(counter++);
        name = generated.c_str();
    }
    int error = 0;
    // The store hands the new variable out with its first reference, which the caller holds.
    ZVvar *var = manager ? ZVvar_new(name, manager, 0, indeps, deps, 1, &error) : nullptr;
    if (!var) {
        ZVvariableList_delete(indeps);
        ZVvariableList_delete(deps);
    }
    return var;
}

void delete_zvvar(ZVvar *var) { ZVvar_delete(var); }

// The key borrows name without copying it, so the text must outlive the key, and delete_treekey
// frees the key alone. The zeroed memory leaves next null, which ends the list.
_TreeKey *new_treekey(const char *name, ZVdataType type)
{
    auto *key = static_cast<_TreeKey *>(gmem_kv_calloc(1, sizeof(_TreeKey)));
    if (key) {
        key->name = name;
        key->type = type;
    }
    return key;
}

void delete_treekey(_TreeKey *key) { gmem_kv_free(key); }

namespace {
void delete_tree_keys(_TreeKey *key)
{
    while (key) {
        _TreeKey *next = key->next;
        delete_treekey(key);
        key = next;
    }
}
} // namespace

// The keys follow the order of the variable's independents, and their names point into its
// descriptions, so the list must not outlive the variable. A variable without independents gives
// null, just as a failed allocation does.
_TreeKey *build_tree_key(const ZVvar *var)
{
    ZVvariableList *list = var && var->control ? var->control->independents : nullptr;
    if (!list || list->count < 1)
        return nullptr;
    // tail points at the link to fill next, so the first key needs no case of its own. After a
    // failed allocation that link is null, and the partial list can be walked and freed.
    _TreeKey *first = nullptr, **tail = &first;
    for (int i = 0; i < list->count; ++i) {
        *tail = new_treekey(list->descriptions[i]->name, list->descriptions[i]->type);
        if (!*tail) {
            delete_tree_keys(first);
            return nullptr;
        }
        tail = &(*tail)->next;
    }
    return first;
}

namespace {
// The bounds are last indexes: a vector of 5 arrives as 0 and 4 and gets 5 elements, and an empty
// one arrives with last_column -1 and is refused. The key has two indexes whatever the shape, and
// the single independent is the untyped placeholder.
_KSLzvvarBuildTemplate *unswept_template(ZVdataType type, int last_row, int last_column, int step_row, int step_column)
{
    if (last_row < 0 || last_column < 0)
        return nullptr;
    auto *t = static_cast<_KSLzvvarBuildTemplate *>(gmem_kv_calloc(1, sizeof(_KSLzvvarBuildTemplate)));
    if (!t)
        return nullptr;
    t->indep_count = 1;
    t->indeps = new_treekey(ITag, ZV_NONEXISTENT);
    t->key = allocate_datakey(kKeyDependent, 2);
    t->dep_type = type;
    if (!t->indeps || !t->key) {
        delete_kslzvvar_build_template(t);
        return nullptr;
    }
    t->key->last_index[0] = last_row;
    t->key->last_index[1] = last_column;
    t->key->step[0] = step_row;
    t->key->step[1] = step_column;
    t->key->element_count = (last_row + 1) * (last_column + 1);
    return t;
}
} // namespace

_KSLzvvarBuildTemplate *create_scalar_build_template(ZVdataType type) { return unswept_template(type, 0, 0, 1, 1); }

_KSLzvvarBuildTemplate *create_vector_build_template(ZVdataType type, int n)
{
    return unswept_template(type, 0, n - 1, 1, 0);
}

// The 64-bit product is checked here because unswept_template multiplies the extents as int.
_KSLzvvarBuildTemplate *create_matrix_build_template(ZVdataType type, int rows, int columns)
{
    if (rows < 1 || columns < 1 || (long long)rows * columns > INT_MAX)
        return nullptr;
    return unswept_template(type, rows - 1, columns - 1, 0, 0);
}

// These overloads use only the type of the argument; its value is stored later by
// copy_data_into_kslzvvar.
_KSLzvvarBuildTemplate *create_build_template(int) { return create_scalar_build_template(ZV_INTEGER); }
_KSLzvvarBuildTemplate *create_build_template(double) { return create_scalar_build_template(ZV_REAL); }
_KSLzvvarBuildTemplate *create_build_template(const complex &) { return create_scalar_build_template(ZV_COMPLEX); }
_KSLzvvarBuildTemplate *create_build_template(const char *) { return create_scalar_build_template(ZV_STRING); }

_KSLzvvarBuildTemplate *create_build_template(const _IntSeq &s)
{
    int n = sequence_length(s);
    return n > 0 ? create_vector_build_template(ZV_INTEGER, n) : nullptr;
}

_KSLzvvarBuildTemplate *create_build_template(const _RealSeq &s)
{
    int n = sequence_length(s);
    return n > 0 ? create_vector_build_template(ZV_REAL, n) : nullptr;
}

_KSLzvvarBuildTemplate *create_build_template(const int *, int n) { return create_vector_build_template(ZV_INTEGER, n); }
_KSLzvvarBuildTemplate *create_build_template(const double *, int n) { return create_vector_build_template(ZV_REAL, n); }
_KSLzvvarBuildTemplate *create_build_template(const complex *, int n)
{
    return create_vector_build_template(ZV_COMPLEX, n);
}

// Describes a new value with the type, shape and independents of v, without its data. The
// independent names are borrowed from the variable of v, which must therefore outlive the
// template.
_KSLzvvarBuildTemplate *create_build_template(const _KSLzvvar *v)
{
    if (kslzvvar_invalid(v) || !v->key)
        return nullptr;
    auto *t = static_cast<_KSLzvvarBuildTemplate *>(gmem_kv_calloc(1, sizeof(_KSLzvvarBuildTemplate)));
    if (!t)
        return nullptr;
    t->indep_count = v->var->control && v->var->control->independents ? v->var->control->independents->count : 0;
    t->indeps = build_tree_key(v->var);
    t->key = copy_datakey(v->key);
    t->dep_type = get_dependent_type_from_kslzvvar(v);
    if (!t->indeps || !t->key) {
        delete_kslzvvar_build_template(t);
        return nullptr;
    }
    // The new variable will hold just these elements, so they start at 0 and not at their place in
    // the variable of v.
    t->key->index = 0;
    return t;
}

int remove_indep_from_build_template(_KSLzvvarBuildTemplate *t, int dim)
{
    // Positions past the list or the head itself name no removable key.
    if (!t || !t->indeps || dim < 1 || dim >= t->indep_count)
        return 0;
    if (!t->indeps->next)
        return 1;
    // dim counts from the innermost key. With three keys and dim 1, position is 2: before moves
    // one step to the second key, and the third is unlinked. With dim 2, position is 1, before
    // stays at the head, and the second key goes.
    int position = t->indep_count - dim;
    _TreeKey *before = t->indeps;
    for (int k = 1; k < position && before->next; ++k)
        before = before->next;
    _TreeKey *removed = before->next;
    if (removed) {
        before->next = removed->next;
        delete_treekey(removed);
    }
    return 1;
}

void set_dep_type_kslzvvar_build_template(_KSLzvvarBuildTemplate *t, ZVdataType type)
{
    if (t)
        t->dep_type = type;
}

void delete_kslzvvar_build_template(_KSLzvvarBuildTemplate *t)
{
    if (!t)
        return;
    delete_tree_keys(t->indeps);
    free_datakey(t->key);
    gmem_kv_free(t);
}

// Makes one dependent per element of the key, all named by DTag, and one independent per tree key,
// but writes no data. The template is only read and the value gets its own copy of the key, so the
// caller still has to delete the template. The name parameter is not used; the variable gets a
// generated name.
_KSLzvvar *create_kslzvvar_from_build_template(ZVdataManager *manager, const char *, const _KSLzvvarBuildTemplate *t)
{
    if (!t || !t->key || t->key->element_count < 1)
        return nullptr;
    ZVvariableList *ind = ZVvariableList_new();
    ZVvariableList *dep = ZVvariableList_new_with_size(t->key->element_count);
    bool ok = ind && dep;
    for (_TreeKey *k = t->indeps; ok && k; k = k->next)
        ok = ZVvarlist_add_variable(ind, k->name, k->type, 0) >= 0;
    for (int i = 0; ok && i < t->key->element_count; ++i)
        ok = ZVvarlist_add_variable_nocheck(dep, DTag, t->dep_type, 0) >= 0;
    if (ok)
        ZVvarlist_recalc_non_special_variables(dep);
    _KSLzvvar *v = ok ? allocate_kslzvvar() : nullptr;
    if (v)
        v->key = copy_datakey(t->key);
    // The lists have not been handed on yet, so they are deleted here. If new_zvvar fails below,
    // it has already deleted them and only v is left.
    if (!v || !v->key) {
        ZVvariableList_delete(ind);
        ZVvariableList_delete(dep);
        delete_kslzvvar(v);
        return nullptr;
    }
    v->var = new_zvvar(manager, ind, dep, nullptr);
    if (!v->var) {
        delete_kslzvvar(v);
        return nullptr;
    }
    return v;
}

// A refused shape needs no test of its own, as a null template passes through both calls.
_KSLzvvar *create_kslzvvar_matrix(ZVdataManager *manager, ZVdataType type, int rows, int columns)
{
    _KSLzvvarBuildTemplate *t = create_matrix_build_template(type, rows, columns);
    _KSLzvvar *v = create_kslzvvar_from_build_template(manager, nullptr, t);
    delete_kslzvvar_build_template(t);
    return v;
}

int bt_name_to_dim(_KSLzvvarBuildTemplate *, const char *) { return 0; }
const char *bt_get_indep_name(_KSLzvvarBuildTemplate *, int) { return nullptr; }
ZVdataType bt_get_indep_type(_KSLzvvarBuildTemplate *, int) { return ZV_NONEXISTENT; }
int bt_set_indep_name(_KSLzvvarBuildTemplate *, int i, const char *) { return i; }
int bt_set_indep_type(_KSLzvvarBuildTemplate *, int i, ZVdataType) { return i; }
int add_indep_to_build_template(_KSLzvvarBuildTemplate *, const char *, ZVdataType) { return 0; }

namespace {
// Point 0's dependent block of the top node, within a change; n slots must fit.
template <class Write> int write_block(_KSLzvvar *v, int n, Write write)
{
    // Filling starts at slot 0 whatever index the key of v holds, which suits values whose
    // variable was built for them alone. The bound on n keeps the writes within the dependents of
    // the point.
    if (kslzvvar_invalid(v) || !v->var->top_node || n < 1 || !v->var->control ||
        n > v->var->control->dependents->count)
        return 0;
    ZVdataNode *top = v->var->top_node;
    NodeChange change(top);
    ZVdataElement *block = ZVdataNode_get_depdata_offset(top, 0);
    if (!block)
        return 0;
    for (int k = 0; k < n; ++k) {
        // A failed write ends the loop at once; the elements before it stay written and assigned.
        if (!write(block[k], k))
            return 0;
        block[k].assigned = 1;
    }
    return 1;
}
} // namespace

// The comma expression assigns and then yields 1, so storing 0 is not taken for a failed write.
// Neither this function nor write_block checks the dependent's type, so the variable must have
// been built for the type of the overload.
int copy_data_into_kslzvvar(_KSLzvvar *v, int value)
{
    return write_block(v, 1, [&](ZVdataElement &e, int) { return e.value.integer = value, 1; });
}

int copy_data_into_kslzvvar(_KSLzvvar *v, double value)
{
    return write_block(v, 1, [&](ZVdataElement &e, int) { return e.value.real = value, 1; });
}

int copy_data_into_kslzvvar(_KSLzvvar *v, const complex &value)
{
    return write_block(v, 1, [&](ZVdataElement &e, int) {
        e.value.complex_value[0] = value.re;
        e.value.complex_value[1] = value.im;
        return 1;
    });
}

// Storing text can fail, unlike storing a number, so the result of genfun_set_text is passed on
// for write_block to test.
int copy_data_into_kslzvvar(_KSLzvvar *v, const char *text)
{
    ZVdataManager *manager = v ? genfun_manager_of(v->var) : nullptr;
    return write_block(v, 1, [&](ZVdataElement &e, int) { return genfun_set_text(manager, &e, text); });
}

// values must hold at least n elements; an n above the variable's dependent count is refused
// before any of them is read.
int copy_data_into_kslzvvar(_KSLzvvar *v, const int *values, int n)
{
    return write_block(v, n, [&](ZVdataElement &e, int k) { return e.value.integer = values[k], 1; });
}

int copy_data_into_kslzvvar(_KSLzvvar *v, const double *values, int n)
{
    return write_block(v, n, [&](ZVdataElement &e, int k) { return e.value.real = values[k], 1; });
}

int copy_data_into_kslzvvar(_KSLzvvar *v, const complex *values, int n)
{
    return write_block(v, n, [&](ZVdataElement &e, int k) {
        e.value.complex_value[0] = values[k].re;
        e.value.complex_value[1] = values[k].im;
        return 1;
    });
}

// value is carried from one call to the next, which works because write_block visits the slots in
// ascending order: start 2 and step 3 give 2, 5, 8.
int copy_data_into_kslzvvar(_KSLzvvar *v, const _IntSeq &s)
{
    int value = s.start;
    return write_block(v, sequence_length(s), [&](ZVdataElement &e, int) {
        e.value.integer = value;
        value = (int)((unsigned)value + (unsigned)s.step); // wraps instead of overflowing past the end
        return 1;
    });
}

// Adds the step repeatedly, as swept does, so the vector and the swept form of one sequence hold
// the same values.
int copy_data_into_kslzvvar(_KSLzvvar *v, const _RealSeq &s)
{
    double value = s.start;
    return write_block(v, sequence_length(s), [&](ZVdataElement &e, int) {
        e.value.real = value;
        value += s.step;
        return 1;
    });
}

namespace {
// Builds a value from its template and fills it; null (and nothing left) on any failure.
template <class Datum> _KSLzvvar *filled(ZVdataManager *manager, _KSLzvvarBuildTemplate *t, const Datum &datum)
{
    // t is taken over and freed whether or not the build succeeds, so callers can pass a new
    // template straight in, and a null one comes out as null.
    _KSLzvvar *v = create_kslzvvar_from_build_template(manager, nullptr, t);
    delete_kslzvvar_build_template(t);
    if (v && copy_data_into_kslzvvar(v, datum) != 1) {
        delete_kslzvvar(v);
        return nullptr;
    }
    return v;
}

template <class Datum>
_KSLzvvar *filled(ZVdataManager *manager, _KSLzvvarBuildTemplate *t, const Datum *values, int n)
{
    _KSLzvvar *v = create_kslzvvar_from_build_template(manager, nullptr, t);
    delete_kslzvvar_build_template(t);
    if (v && copy_data_into_kslzvvar(v, values, n) != 1) {
        delete_kslzvvar(v);
        return nullptr;
    }
    return v;
}

// A scalar swept over its placeholder independent: point i holds start + i x step.
template <class Sequence, class Number>
_KSLzvvar *swept(ZVdataManager *manager, const Sequence &s, _KSLzvvar *v, Number start)
{
    int n = sequence_length(s);
    if (!v || n < 1) {
        delete_kslzvvar(v);
        return nullptr;
    }
    ZVdataNode *top = v->var->top_node;
    NodeChange change(top);
    Number value = start;
    for (int i = 0; i < n; ++i) {
        ZVdataElement *block = ZVdataNode_get_depdata_offset(top, i);
        if (!block) {
            delete_kslzvvar(v);
            return nullptr;
        }
        // Number is the type of the sequence's start, and its size decides at compile time which
        // member of the element is written.
        if constexpr (sizeof(Number) == sizeof(double))
            block->value.real = value;
        else
            block->value.integer = value;
        block->assigned = 1;
        // The step is added once more after the last point. For a sequence that ends at 2147483647
        // with step 1, a signed sum would overflow there; the unsigned one wraps, and the result
        // is not stored.
        if constexpr (sizeof(Number) == sizeof(double))
            value += s.step;
        else
            value = (Number)((unsigned)value + (unsigned)s.step);
    }
    return v;
}
} // namespace

// The type of value picks both the template and the copy overload in filled, so the two agree.
_KSLzvvar *clone_kslzvvar_integer(ZVdataManager *manager, int value)
{
    return filled(manager, create_build_template(value), value);
}

_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, double value)
{
    return filled(manager, create_build_template(value), value);
}

_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const complex &value)
{
    return filled(manager, create_build_template(value), value);
}

_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const char *text)
{
    return filled(manager, create_build_template(text), text ? text : "");
}

_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const int *values, int n)
{
    return values ? filled(manager, create_build_template(values, n), values, n) : nullptr;
}

// With as_vector set, a sequence of 5 becomes one point with five dependents; otherwise it becomes
// five points with one dependent each.
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const _IntSeq &s, int as_vector)
{
    if (!verify_sequence(s) || sequence_length(s) < 1)
        return nullptr;
    if (as_vector)
        return filled(manager, create_build_template(s), s);
    // The 1 is only a filler that yields an Integer scalar; swept overwrites it at point 0 with
    // start.
    return swept(manager, s, clone_kslzvvar_integer(manager, 1), s.start);
}

_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const _RealSeq &s, int as_vector)
{
    if (!verify_sequence(s) || sequence_length(s) < 1)
        return nullptr;
    if (as_vector)
        return filled(manager, create_build_template(s), s);
    return swept(manager, s, clone_kslzvvar(manager, 1.0), s.start);
}

// With indep_to_dep set, an independent is first turned into a scalar dependent of a new variable.
// A dependent key of fewer than two indexes is then widened to two; independent keys and keys that
// already have two are returned as they are.
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, const _KSLzvvar *v, int indep_to_dep)
{
    if (kslzvvar_invalid(v))
        return nullptr;
    _KSLzvvar *result = kslzvvar_is_indep(v) && indep_to_dep ? kslzvvar_indep_to_depend(manager, v)
                                                              : kslzvvar_shallow_copy(v);
    if (!result || !result->key || result->key->kind != kKeyDependent || result->key->leaf_index_count >= 2)
        return result;
    _DataKey *old = result->key, *wide = allocate_datakey(old->kind, 2);
    if (!wide) {
        delete_kslzvvar(result);
        return nullptr;
    }
    // Index and element count carry over because the wider key must address the same elements. A
    // row of 4 keeps its last index 3, which moves from the single index to the column position.
    wide->index = old->index;
    wide->element_count = old->element_count;
    if (old->leaf_index_count == 0) {
        wide->step[0] = wide->step[1] = 1;
    } else {
        wide->last_index[1] = old->last_index[0];
        wide->step[0] = old->step[0];
        wide->step[1] = 1;
    }
    free_datakey(old);
    result->key = wide;
    return result;
}

// indep_to_dep matters only to a value that holds a record, and as_vector only to sequences. A
// Boolean becomes Integer 1 or 0. If a number or sequence cannot be read, the later tests still
// run, ending with the record lookup and then null.
_KSLzvvar *clone_kslzvvar(ZVdataManager *manager, VALUE_HEADER *value, int indep_to_dep, int as_vector)
{
    TYPE_DEFINITION *type = aval_type(value);
    if (!type)
        return nullptr;
    int32_t n;
    double x, y;
    int truth;
    if (type == AvalBoolean && aval_boolean_value(value, &truth))
        return clone_kslzvvar_integer(manager, truth ? 1 : 0);
    if (type == AvalInteger && aval_integer_value(value, &n))
        return clone_kslzvvar_integer(manager, n);
    if (type == AvalReal && aval_real_value(value, &x))
        return clone_kslzvvar(manager, x);
    if (type == AvalComplex && aval_complex_value(value, &x, &y))
        return clone_kslzvvar(manager, complex(x, y));
    if (type == AvalString) {
        std::string text = aval_string_text(value) ? aval_string_text(value) : "";
        return clone_kslzvvar(manager, text.c_str());
    }
    int32_t start, stop, step;
    // The limits are read as start, stop, step, but the sequence is initialised as start, step,
    // stop.
    if (type == AvalIntSeq && aval_get_intseq_limits(value, &start, &stop, &step))
        return clone_kslzvvar(manager, _IntSeq{start, step, stop}, as_vector);
    double rstart, rstop, rstep;
    if (type == AvalRealSeq && aval_get_realseq_limits(value, &rstart, &rstop, &rstep))
        return clone_kslzvvar(manager, _RealSeq{rstart, rstep, rstop}, as_vector);
    if (_KSLzvvar *record = genfun_record_of(value))
        return clone_kslzvvar(manager, record, indep_to_dep);
    return nullptr;
}

namespace {
// Copies the independent p values down to the result: at the source level
// that holds independent p (level_p), each point's value becomes the result's
// independent and its dependent element 0. Iterative over the tree.
bool copy_indep_to_depend(ZVdataManager *manager, int level_p, ZVdataNode *result_top, ZVdataNode *source_top)
{
    std::vector<std::pair<ZVdataNode *, ZVdataNode *>> pending{{result_top, source_top}};
    while (!pending.empty()) {
        auto [result, source] = pending.back();
        pending.pop_back();
        // An independent without a type has no values, so none are copied for it and only the
        // structure of the tree is followed.
        bool real_source = source->independent && source->independent->type != ZV_NONEXISTENT;
        ZVdataType type = real_source ? source->independent->type : ZV_NONEXISTENT;
        NodeChange change(result);
        int points = ZVdataNode_point_count(source);
        if (source->level == level_p) {
            for (int i = 0; i < points; ++i) {
                ZVdataElement *block = ZVdataNode_get_depdata_offset(result, i);
                ZVdataElement *from = ZVdataNode_get_indepdata_offset(source, i);
                if (!block || !from)
                    return false;
                if (!real_source)
                    continue;
                // The value is written twice: source points 1, 2, 5 become a sweep over 1, 2, 5
                // whose dependent is also 1, 2, 5.
                ZVdataElement *to = ZVdataNode_get_indepdata_offset(result, i);
                if (!to || !zvvar_element_copy(manager, type, to, from) ||
                    !zvvar_element_copy(manager, type, block, from))
                    return false;
            }
            continue;
        }
        for (int k = 0; k < points; ++k) {
            if (real_source) {
                ZVdataElement *from = ZVdataNode_get_indepdata_offset(source, k);
                ZVdataElement *to = ZVdataNode_get_indepdata_offset(result, k);
                if (!from || !to || !zvvar_element_copy(manager, type, to, from))
                    return false;
            }
            // A missing subnode on either side fails the whole copy; the caller then deletes the
            // partly filled result.
            ZVdataNode *sub = ZVdataNode_get_subnode(source, k, 0);
            ZVdataNode *target = result->level == 0 ? result : ZVdataNode_get_subnode(result, k, 1);
            if (!sub || !target)
                return false;
            pending.emplace_back(target, sub);
        }
    }
    return true;
}
} // namespace

// Makes a new variable swept over independents 0 to p, with one scalar dependent that repeats the
// values of independent p. An independent without a type has nothing to copy and gives null.
_KSLzvvar *kslzvvar_indep_to_depend(ZVdataManager *manager, const _KSLzvvar *v)
{
    if (kslzvvar_invalid(v) || !kslzvvar_is_indep(v) || !v->var->top_node)
        return nullptr;
    // For an independent, the key's index is its position in the variable's list, counted from the
    // outermost.
    int p = v->key->index;
    ZVvariableList *list = v->var->control->independents;
    if (p < 0 || !list || p >= list->count || list->descriptions[p]->type == ZV_NONEXISTENT)
        return nullptr;
    BuildTemplate t;
    // Adding each one as the new innermost keeps the order, so p comes last and forms the leaf
    // level of the result.
    for (int i = 0; i <= p; ++i)
        if (!t.add_inner_indep(list->descriptions[i]->name, list->descriptions[i]->type))
            return nullptr;
    if (!t.add_dependent(DTag, list->descriptions[p]->type, 0, 1, 1, nullptr))
        return nullptr;
    _KSLzvvar *result = t.kslzvvar(manager, 0);
    if (!result)
        return nullptr;
    // Levels count down to 0 at the innermost: with a top level of 2 and p = 1 the copy ends at
    // level 1, and the sweeps at level 0 are not read.
    int level = v->var->top_node->level;
    if (!copy_indep_to_depend(manager, level - p, result->var->top_node, v->var->top_node)) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return result;
}
