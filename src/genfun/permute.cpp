// The "permute" word: the sweep dimensions of a regular value in another
// nesting, every point moving with its independent values. A map lists,
// from the result's innermost dimension outwards, the dimensions (1 the
// innermost) of the argument that go there; without one the nesting is
// reversed.
#include <string>
#include <vector>

#include "genfun/build_template.h"
#include "genfun/functions.h"
#include "genfun/permute.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "qcl/qcl.h"

namespace {
VALUE_HEADER *permute_entry();
const KSLfunctionDesc permuteDesc("permute", 1, 2, permute_entry);
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
const KSLfunctionArgumentDesc mapArg(1, "permute dimensions", 1);

// M[a]: the argument level that becomes level a of the result (0 the leaves).
bool setup_map(KSLStackInterface &stack, int n, std::vector<int> &M)
{
    M.assign((size_t)n, 0);
    if (!stack.arg_specified(1)) {
        for (int a = 0; a < n; ++a)
            M[(size_t)a] = n - 1 - a;
        return true;
    }
    for (int a = 0; a < n; ++a)
        M[(size_t)a] = a;
    _KSLzvvar *map = stack.get_kslzvvar(1, aexpr_dm(), 1);
    double *values = nullptr, single = 0;
    int count = 0;
    ZVdataType type = kslzvvar_invalid(map) ? ZV_NONEXISTENT : get_dependent_type_from_kslzvvar(map);
    if (type != ZV_INTEGER && type != ZV_REAL)
        return false;
    if (!kslzvvar_to_vector(map, values, count)) {
        // A single number is a map of one entry.
        if (!kslzvvar_to_real(map, single))
            return false;
        values = static_cast<double *>(gmem_kv_malloc(1, sizeof(double)));
        if (!values)
            return false;
        values[0] = single;
        count = 1;
    }
    bool ok = count <= n;
    for (int i = 0; ok && i < count; ++i) {
        int level = nearest_int(values[i]) - 1;
        ok = level >= 0 && level < n;
        if (ok)
            M[(size_t)i] = level;
    }
    gmem_kv_free(values);
    for (int a = 0; ok && a < n; ++a)
        for (int b = a + 1; ok && b < n; ++b)
            ok = M[(size_t)a] != M[(size_t)b];
    return ok;
}

// Every point of the argument into its place: the result point whose index
// at level a is the argument's index at level M[a], for every a.
bool permute_points(const _KSLzvvar *data, _KSLzvvar *result, const std::vector<int> &M)
{
    ZVdataManager *manager = aexpr_dm();
    const int n = (int)M.size();
    const ZVdataType type = get_dependent_type_from_kslzvvar(data);
    const int E = data->key->element_count > 0 ? data->key->element_count : 1;
    // The argument's nodes and indices along the path walked, by level.
    std::vector<ZVdataNode *> nodes((size_t)n, nullptr);
    std::vector<int> index((size_t)n, 0);
    int level = n - 1;
    nodes[(size_t)level] = data->var->top_node;
    while (level < n) {
        ZVdataNode *node = nodes[(size_t)level];
        if (!node || index[(size_t)level] >= ZVdataNode_point_count(node)) {
            index[(size_t)level] = 0;
            if (++level < n)
                ++index[(size_t)level];
            continue;
        }
        if (level > 0) {
            nodes[(size_t)level - 1] = ZVdataNode_get_subnode(node, index[(size_t)level], 0);
            if (!nodes[(size_t)level - 1])
                return false;
            --level;
            continue;
        }
        if (arun_interrupt_requested())
            return false;
        // The leaf point at `index`: down the result tree to its place.
        ZVdataNode *out = result->var->top_node;
        for (int a = n - 1; a >= 0; --a) {
            const int from = M[(size_t)a], p = index[(size_t)from];
            ZVdataNode *source = nodes[(size_t)from];
            if (!out)
                return false;
            NodeChange change(out);
            if (out->independent && out->independent->type != ZV_NONEXISTENT && source->independent &&
                source->independent->type != ZV_NONEXISTENT &&
                !zvvar_element_copy(manager, out->independent->type, ZVdataNode_get_indepdata_offset(out, p),
                                    ZVdataNode_get_indepdata_offset(source, p)))
                return false;
            if (a > 0) {
                out = ZVdataNode_get_subnode(out, p, 1);
                continue;
            }
            ZVdataElement *to = ZVdataNode_get_depdata_offset(out, p);
            ZVdataElement *from_block = genfun_point_element(data, nodes[0], index[0]);
            if (!to || !from_block)
                return false;
            for (int k = 0; k < E; ++k)
                if (!zvvar_element_copy(manager, type, to + result->key->index + k, from_block + k))
                    return false;
        }
        ++index[0];
    }
    return true;
}

VALUE_HEADER *permute_entry()
{
    KSLStackInterface stack(&permuteDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&mapArg);
    _KSLzvvar *data = stack.get_kslzvvar(0, aexpr_dm(), 1);
    if (kslzvvar_invalid(data) || !data->key || !data->var->top_node) {
        permuteDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    if (!zvvar_shape_check_all_dims(data->var)) {
        permuteDesc.function_error("Cannot permute irregular data", dataArg);
        return nullptr;
    }
    const ZVvariableList *indeps = data->var->control->independents;
    const int n = data->var->top_node->level + 1;
    if (!indeps || indeps->count != n) {
        permuteDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    std::vector<int> M;
    if (!setup_map(stack, n, M)) {
        permuteDesc.function_error("valid permute vector", mapArg);
        return nullptr;
    }
    _KSLzvvar *result = permute_kslzvvar(data, M);
    if (!result) {
        permuteDesc.ERROR_result_null();
        return nullptr;
    }
    return return_kslzvvar_to_ksl(result, 1, 1);
}
} // namespace

_KSLzvvar *permute_kslzvvar(const _KSLzvvar *data, const std::vector<int> &M)
{
    const ZVvariableList *indeps = data->var->control->independents;
    const int n = (int)M.size();
    // Level l of the argument is independent n - 1 - l of its list.
    BuildTemplate bt;
    bool ok = true;
    for (int a = 0; ok && a < n; ++a) {
        const ZVvariableDescription *d = indeps->descriptions[n - 1 - M[(size_t)a]];
        ok = bt.add_outer_indep(d->name, d->type);
    }
    ok = ok && bt.add_dependent(nullptr, get_dependent_type_from_kslzvvar(data), data->key);
    _KSLzvvar *result = ok ? bt.kslzvvar(aexpr_dm(), 0) : nullptr;
    if (!result || !result->var->top_node || !permute_points(data, result, M)) {
        delete_kslzvvar(result);
        return nullptr;
    }
    return result;
}

VALUE_HEADER *(*const genfun_permute_entry)() = permute_entry;
