// The cells of one leaf of a dataset value for a loop over the whole leaf:
// one span where the store keeps the leaf's blocks in one buffer (a memory
// store), otherwise each point selected through the store's windows, as the
// element accessors do. Both ways reach the same cells, so a kernel written
// over at() gives the same bits either way.
#pragma once
#include "gendata/point_runs.h"
#include "genfun/genfun.h"

class LeafCells {
  public:
    // Points [0, points) of a leaf; element 0 is the block's slot `first`
    // (the key's index). Inside a change of the leaf its run grows to
    // `points`, as writing each point would.
    LeafCells(ZVdataNode *leaf, int points, int first)
        : leaf(leaf), first(first),
          slots(leaf && leaf->control && leaf->control->dependents ? leaf->control->dependents->count : 0),
          run(slots > 0 && leaf->control->dependents->bytes_per_point == slots * (int)sizeof(ZVdataElement)
                  ? ZVdataNode_point_run(leaf, 0, points)
                  : nullptr)
    {
    }
    // The cell of element k of a point, or null when the point cannot be
    // selected or the slot lies outside the point's block.
    ZVdataElement *at(int point, int k = 0) const
    {
        int slot = first + k;
        if (slot < 0 || slot >= slots)
            return nullptr;
        if (run)
            return run + (long)point * slots + slot;
        ZVdataElement *block = ZVdataNode_get_depdata_offset(leaf, point);
        return block ? block + slot : nullptr;
    }
    bool contiguous() const { return run != nullptr; }

  private:
    ZVdataNode *leaf;
    int first, slots;
    ZVdataElement *run;
};

// A node's independent cells of points [0, points), the same way.
class IndepCells {
  public:
    IndepCells(ZVdataNode *node, int points) : node(node), run(ZVdataNode_point_run(node, 1, points)) {}
    ZVdataElement *at(int point) const { return run ? run + point : ZVdataNode_get_indepdata_offset(node, point); }
    bool contiguous() const { return run != nullptr; }

  private:
    ZVdataNode *node;
    ZVdataElement *run;
};

// The number of a cell of an element type in the arithmetic form of the
// dataset words: Integer and Real as double, Complex as complex.
template <ZVdataType T> auto cell_number(const ZVdataElement *e)
{
    if constexpr (T == ZV_INTEGER)
        return (double)e->value.integer;
    else if constexpr (T == ZV_REAL)
        return e->value.real;
    else
        return complex(e->value.complex_value[0], e->value.complex_value[1]);
}
