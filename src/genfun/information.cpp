// The information words of the dataset function library: the sweep
// dimensions and sizes of a value, its leaf size and type, a value naming
// one of its independents, whether two values share a variable, and copies
// and releases.
#include <string>
#include <vector>

#include "genfun/functions.h"
#include "genfun/information.h"
#include "genfun/value_internal.h"
#include "qcl/qcl.h"

namespace {
VALUE_HEADER *sweep_dim_entry();
VALUE_HEADER *sweep_size_entry();
VALUE_HEADER *size_entry();
VALUE_HEADER *type_entry();
VALUE_HEADER *indep_entry();
VALUE_HEADER *related_entry();
VALUE_HEADER *copy_entry();
VALUE_HEADER *delete_entry();

const KSLfunctionDesc sweepDimDesc("sweep_dim", 1, 1, sweep_dim_entry);
const KSLfunctionDesc sweepSizeDesc("sweep_size", 1, 1, sweep_size_entry);
const KSLfunctionDesc sizeDesc("size", 1, 1, size_entry);
const KSLfunctionDesc typeDesc("type", 1, 1, type_entry);
const KSLfunctionDesc indepDesc("indep", 1, 2, indep_entry);
const KSLfunctionDesc relatedDesc("related", 2, 2, related_entry);
const KSLfunctionDesc copyDesc("copy", 1, 1, copy_entry);
const KSLfunctionDesc deleteDesc("delete", 1, 1, delete_entry);
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
const KSLfunctionArgumentDesc dimensionArg(1, "dimension name/number", 1);
const KSLfunctionArgumentDesc firstArg(0, "first data elememt", 0);
const KSLfunctionArgumentDesc secondArg(1, "second data element", 0);

// Argument `arg` as a value (an independent stays one), or null after the
// null-parameter report.
_KSLzvvar *value_argument(KSLStackInterface &stack, const KSLfunctionArgumentDesc &arg, bool report = true)
{
    stack.arg_set(&arg);
    _KSLzvvar *v = stack.get_kslzvvar(arg.index, aexpr_dm(), 0);
    if (kslzvvar_invalid(v)) {
        if (report)
            stack.desc->ERROR_data_null(arg);
        return nullptr;
    }
    return v;
}

// The one-argument call pattern: the value, then body(value).
template <class Body> VALUE_HEADER *with_value(const KSLfunctionDesc &desc, bool report, Body body)
{
    KSLStackInterface stack(&desc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    _KSLzvvar *v = value_argument(stack, dataArg, report);
    return v ? body(v) : nullptr;
}

// An unswept Integer vector of the counts, or a plain integer for one.
VALUE_HEADER *integer_vector(const std::vector<int> &counts)
{
    if (counts.size() == 1)
        return aval_create_raw_integer(counts[0]);
    return return_kslzvvar_to_ksl(clone_kslzvvar(aexpr_dm(), counts.data(), (int)counts.size()), 1, 1);
}


VALUE_HEADER *sweep_dim_entry()
{
    return with_value(sweepDimDesc, true, [](_KSLzvvar *v) {
        int d = kslzvvar_dim(v);
        if (d == 1 && ZVdataNode_point_count(v->var->top_node) == 1)
            d = 0;
        return aval_create_raw_integer(d);
    });
}

// The point counts on the first branch, outermost first; null without a
// message for a dependent whose sweeps are not regular.
VALUE_HEADER *sweep_size_entry()
{
    return with_value(sweepSizeDesc, true, [](_KSLzvvar *v) -> VALUE_HEADER * {
        if (kslzvvar_is_depend(v) && !zvvar_shape_check_all_dims(v->var))
            return nullptr;
        int *lengths = setup_referance_length_vector(v->var);
        if (!lengths)
            return nullptr;
        int top = v->var->top_node->level, d = kslzvvar_dim(v);
        std::vector<int> counts;
        for (int k = 0; k < d && top - k >= 0; ++k)
            counts.push_back(lengths[top - k]);
        gmem_kv_free(lengths);
        return counts.empty() ? nullptr : integer_vector(counts);
    });
}

// The leaf's extents as the interpreter sees them: rows and columns of a
// matrix, the length of a row, 1 for a scalar.
VALUE_HEADER *size_entry()
{
    return with_value(sizeDesc, true, [](_KSLzvvar *v) -> VALUE_HEADER * {
        const _DataKey *k = v->key;
        std::vector<int> extents;
        for (int i = 0; k && i < k->leaf_index_count; ++i)
            extents.push_back(k->last_index[i] + 1);
        if (extents.size() == 2 && extents[0] == 1)
            extents.erase(extents.begin());
        if (extents.empty() || (extents.size() == 1 && extents[0] == 1))
            return aval_create_raw_integer(1);
        return integer_vector(extents);
    });
}

VALUE_HEADER *type_entry()
{
    return with_value(typeDesc, true,
                      [](_KSLzvvar *v) { return aval_create_string(genfun_type_name(get_type_from_kslzvvar(v))); });
}

// A value naming one independent of a dependent's variable: by number, 1
// the innermost; by exact name; the innermost without a second argument.
VALUE_HEADER *indep_entry()
{
    KSLStackInterface stack(&indepDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    _KSLzvvar *v = value_argument(stack, dataArg);
    stack.arg_set(&dimensionArg);
    if (!v || !kslzvvar_is_depend(v) || !v->var->control || !v->var->control->independents)
        return nullptr;
    const ZVvariableList *list = v->var->control->independents;
    int n = list->count, position = n - 1;
    if (stack.arg_specified(1)) {
        if (stack.get_type(1) == AvalString) {
            char *name = nullptr;
            if (!stack.get_value(1, name))
                return nullptr;
            position = -1;
            for (int i = 0; i < n && position < 0; ++i)
                if (list->descriptions[i]->name && qcl_strcmp(list->descriptions[i]->name, name) == 0)
                    position = i;
            gmem_kv_free(name);
        } else {
            int d = 0;
            if (!stack.get_value(1, d))
                return nullptr;
            position = d >= 1 && d <= n ? n - d : -1;
        }
    }
    if (position < 0)
        return nullptr;
    _KSLzvvar *result = kslzvvar_shallow_copy(v);
    _DataKey *key = result ? allocate_datakey(kKeyIndependent, 0) : nullptr;
    if (!key) {
        delete_kslzvvar(result);
        indepDesc.ERROR_result_null();
        return nullptr;
    }
    key->index = position;
    key->element_count = 1;
    free_datakey(result->key);
    result->key = key;
    return return_kslzvvar_to_ksl(result, 0, 0);
}

VALUE_HEADER *related_entry()
{
    KSLStackInterface stack(&relatedDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    _KSLzvvar *a = value_argument(stack, firstArg);
    if (!a)
        return nullptr;
    _KSLzvvar *b = value_argument(stack, secondArg);
    if (!b)
        return nullptr;
    return aval_create_raw_integer(a->var == b->var ? 1 : 0);
}

VALUE_HEADER *copy_entry()
{
    return with_value(copyDesc, false,
                      [](_KSLzvvar *v) { return return_kslzvvar_to_ksl(kslzvvar_copy(aexpr_dm(), v), 1, 1); });
}

// The call's own copy of the argument goes with the call; the caller's value
// stays valid until its last reference goes.
VALUE_HEADER *delete_entry()
{
    return with_value(deleteDesc, false, [](_KSLzvvar *) { return aval_create_raw_integer(1); });
}
} // namespace

VALUE_HEADER *(*const genfun_information_entries[8])() = {sweep_dim_entry, sweep_size_entry, size_entry,
                                                           type_entry,      indep_entry,      related_entry,
                                                           copy_entry,      delete_entry};
