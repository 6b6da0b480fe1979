// The "sort" word: a copy of a value whose every innermost sweep is ordered
// by the data (the independent values moving along), or by the innermost
// independent's own values when that independent is named. Integer and Real
// data order by value, Complex by squared modulus, String without regard to
// case; a NaN never precedes anything. The order of equal keys is the one a
// quicksort with the middle point as pivot gives.
#include <strings.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "genfun/functions.h"
#include "genfun/sort.h"
#include "genfun/value_internal.h"
#include "ksl/ksl.h"
#include "qcl/qcl.h"

namespace {
VALUE_HEADER *sort_entry();
const KSLfunctionDesc sortDesc("sort", 1, 3, sort_entry);
const KSLfunctionArgumentDesc dataArg(0, "data", 0);
const KSLfunctionArgumentDesc directionArg(1, "sort direction", 1);
const KSLfunctionArgumentDesc nameArg(2, "sorting independent name", 1);

// Whether key x precedes key y in ascending order.
bool precedes(ZVdataType type, ZVdataElement *x, ZVdataElement *y)
{
    switch (type) {
    case ZV_INTEGER: return x->value.integer < y->value.integer;
    case ZV_REAL: return x->value.real < y->value.real;
    case ZV_COMPLEX: {
        const double *a = x->value.complex_value, *b = y->value.complex_value;
        return a[0] * a[0] + a[1] * a[1] < b[0] * b[0] + b[1] * b[1];
    }
    case ZV_STRING: {
        const char *s = genfun_element_text(x), *t = genfun_element_text(y);
        return s && t && strcasecmp(s, t) < 0;
    }
    default: return false;
    }
}

// The points of one leaf ordered in place by key(i) (the independent's or
// the data's cell of point i): each partition's left part waits on a list
// instead of the stack, so the depth does not follow the data.
struct LeafSort {
    ZVdataManager *manager;
    ZVdataNode *leaf;
    bool by_independent;
    int slot;
    bool descending;

    ZVdataElement *key(int i) const
    {
        if (by_independent)
            return ZVdataNode_get_indepdata_offset(leaf, i);
        ZVdataElement *block = ZVdataNode_get_depdata_offset(leaf, i);
        return block ? block + slot : nullptr;
    }
    ZVdataType key_type() const
    {
        if (by_independent)
            return leaf->independent ? leaf->independent->type : ZV_NONEXISTENT;
        const ZVvariableList *deps = leaf->control ? leaf->control->dependents : nullptr;
        return deps && slot < deps->count ? deps->descriptions[slot]->type : ZV_NONEXISTENT;
    }
    // Exchanges two whole points: the independent value and every dependent.
    bool exchange(int i, int j) const
    {
        if (i == j)
            return true;
        if (leaf->independent && leaf->independent->type != ZV_NONEXISTENT &&
            !zvvar_element_swap(manager, leaf->independent->type, ZVdataNode_get_indepdata_offset(leaf, i),
                                ZVdataNode_get_indepdata_offset(leaf, j)))
            return false;
        ZVdataElement *a = ZVdataNode_get_depdata_offset(leaf, i), *b = ZVdataNode_get_depdata_offset(leaf, j);
        const ZVvariableList *deps = leaf->control->dependents;
        if (!a || !b)
            return false;
        for (int k = 0; k < deps->count; ++k)
            if (!zvvar_element_swap(manager, deps->descriptions[k]->type, a + k, b + k))
                return false;
        return true;
    }
    bool before(ZVdataType type, int i, int pivot) const
    {
        ZVdataElement *x = key(i), *y = key(pivot);
        if (!x || !y)
            return false;
        return descending ? precedes(type, y, x) : precedes(type, x, y);
    }
    bool run() const
    {
        ZVdataType type = key_type();
        std::vector<std::pair<int, int>> ranges{{0, ZVdataNode_point_count(leaf) - 1}};
        while (!ranges.empty()) {
            auto [l, r] = ranges.back();
            ranges.pop_back();
            while (l < r) {
                if (!exchange(l, (l + r) / 2))
                    return false;
                int last = l;
                for (int i = l + 1; i <= r; ++i)
                    if (before(type, i, l) && !exchange(++last, i))
                        return false;
                if (!exchange(l, last))
                    return false;
                ranges.emplace_back(l, last - 1);
                l = last + 1;
            }
        }
        return true;
    }
};

// Argument i as text; false when it is not one (the fetcher has reported).
bool text_argument(KSLStackInterface &stack, int i, std::string &out)
{
    char *text = nullptr;
    if (!stack.get_value(i, text))
        return false;
    out = text;
    gmem_kv_free(text);
    return true;
}

VALUE_HEADER *sort_entry()
{
    KSLStackInterface stack(&sortDesc);
    if (KSLStackInterface::error_occured)
        return nullptr;
    stack.arg_set(&dataArg);
    stack.arg_set(&directionArg);
    stack.arg_set(&nameArg);
    _KSLzvvar *v = stack.get_kslzvvar(0, aexpr_dm(), 1);
    if (kslzvvar_invalid(v) || !v->key) {
        sortDesc.ERROR_data_null(dataArg);
        return nullptr;
    }
    ZVdataType type = get_dependent_type_from_kslzvvar(v);
    if (type != ZV_INTEGER && type != ZV_REAL && type != ZV_COMPLEX && type != ZV_STRING) {
        sortDesc.ERROR_data_unsupported_type(stack.get_value(0), dataArg);
        return nullptr;
    }
    bool descending = false;
    if (stack.arg_specified(1)) {
        std::string text;
        if (!text_argument(stack, 1, text))
            return nullptr;
        if (strcasecmp(text.c_str(), "descending") == 0) {
            descending = true;
        } else if (strcasecmp(text.c_str(), "ascending") != 0) {
            sortDesc.function_error((" sort direction \"" + text +
                                     "\" not supported, it must be \"ascending\" or \"descending\"")
                                        .c_str());
            return nullptr;
        }
    }
    bool by_independent = false;
    if (stack.arg_specified(2)) {
        std::string text;
        if (!text_argument(stack, 2, text))
            return nullptr;
        ZVdataNode *leaf = v->var->top_node;
        while (leaf && leaf->level > 0)
            leaf = ZVdataNode_point_count(leaf) > 0 ? ZVdataNode_get_subnode(leaf, 0, 0) : nullptr;
        const ZVvariableList *list = v->var->control ? v->var->control->independents : nullptr;
        const char *innermost = list && list->count > 0 ? list->descriptions[list->count - 1]->name : nullptr;
        bool outer = false;
        for (int i = 0; list && i + 1 < list->count; ++i)
            outer = outer || (list->descriptions[i]->name && strcasecmp(list->descriptions[i]->name, text.c_str()) == 0);
        if (!innermost || strcasecmp(innermost, text.c_str()) != 0) {
            // The sort named must be of the innermost sweep; an outer one would
            // move whole sub-trees, which this word does not do.
            sortDesc.function_error(outer ? ("sorting by the outer independent \"" + text + "\" is not available").c_str()
                                          : ("the independant name " + text + " is invalid").c_str(),
                                    nameArg);
            return nullptr;
        }
        by_independent = true;
    } else if (!kslzvvar_is_scalar(v)) {
        sortDesc.ERROR_data_scalar_only(stack.get_value(0), dataArg);
        return nullptr;
    }
    _KSLzvvar *copy = kslzvvar_copy(aexpr_dm(), v);
    if (!copy) {
        sortDesc.ERROR_result_null();
        return nullptr;
    }
    ZVdataManager *manager = genfun_manager_of(copy->var);
    // Every leaf of the copy sorted in place.
    std::vector<ZVdataNode *> pending{copy->var->top_node};
    while (!pending.empty()) {
        ZVdataNode *node = pending.back();
        pending.pop_back();
        bool ok = node && !arun_interrupt_requested();
        if (ok && node->level > 0) {
            for (int i = 0; i < ZVdataNode_point_count(node); ++i)
                pending.push_back(ZVdataNode_get_subnode(node, i, 0));
            continue;
        }
        if (ok) {
            NodeChange change(node);
            ok = LeafSort{manager, node, by_independent, copy->key->index, descending}.run();
            if (!ok)
                sortDesc.function_error("a point of the data cannot be moved");
        }
        if (!ok) {
            delete_kslzvvar(copy);
            return nullptr;
        }
    }
    return return_kslzvvar_to_ksl(copy, 1, 1);
}
} // namespace

VALUE_HEADER *(*const genfun_sort_entry)() = sort_entry;
