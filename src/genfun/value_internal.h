// Pieces the dataset layer's units share and nothing else calls.
#pragma once
#include <climits>
#include <cmath>

#include "genfun/genfun.h"

// The description of a dependent slot or an independent position; null outside the lists.
ZVvariableDescription *genfun_dependent_description(const _KSLzvvar *v, int slot);
ZVvariableDescription *genfun_independent_description(const _KSLzvvar *v, int position);
// Whether the key's slots lie inside the variable's dependent block.
int genfun_slots_in_range(const _KSLzvvar *v);
// The element the value names at an existing point of a node: the node's
// independent value (kind 100) or the key's slot of a leaf's block (kind 200).
ZVdataElement *genfun_point_element(const _KSLzvvar *v, ZVdataNode *node, int point);
// The points of every leaf under a node, summed without recursion.
long genfun_total_points(ZVdataNode *top);
// The text of a string cell (owned by the store), or null.
const char *genfun_element_text(ZVdataElement *cell);
// Sets a string cell to a copy of text, giving it a record in the store when
// it has none; the assigned flag is not touched.
int genfun_set_text(ZVdataManager *manager, ZVdataElement *cell, const char *text);
// A plain interpreter value of an Integer, Real, Complex or String element; null otherwise.
VALUE_HEADER *genfun_plain_value(ZVdataType type, ZVdataElement *e);
// The name of an element type as the words write it.
inline const char *genfun_type_name(ZVdataType type)
{
    switch (type) {
    case ZV_BOOLEAN: return "Boolean";
    case ZV_INTEGER: return "Integer";
    case ZV_REAL: return "Real";
    case ZV_COMPLEX: return "Complex";
    case ZV_STRING: return "String";
    case ZV_BYTE16: return "Byte16";
    default: return "Implicit";
    }
}
// The data manager of a value's variable.
inline ZVdataManager *genfun_manager_of(const ZVvar *var) { return var && var->control ? var->control->manager : nullptr; }

// A double truncated toward zero, saturated to the int range (NaN gives 0).
inline int genfun_truncate(double x)
{
    if (std::isnan(x))
        return 0;
    if (x >= (double)INT_MAX)
        return INT_MAX;
    if (x <= (double)INT_MIN)
        return INT_MIN;
    return (int)x;
}

// A change of a node for as long as the scope lasts; a node already being
// changed is left to its owner.
class NodeChange {
  public:
    explicit NodeChange(ZVdataNode *node) : node(node && !node->in_change && ZVvar_start_change(node) ? node : nullptr) {}
    ~NodeChange()
    {
        if (node)
            ZVvar_end_change(node);
    }
    NodeChange(const NodeChange &) = delete;
    NodeChange &operator=(const NodeChange &) = delete;

  private:
    ZVdataNode *node;
};
