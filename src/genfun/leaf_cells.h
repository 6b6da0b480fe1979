// The cells of one leaf of a dataset value for a loop over the whole leaf:
// one span where the store keeps the leaf's blocks in one buffer (a memory
// store), otherwise the store's windows taken a run of points at a time
// (gendata/point_runs.h), each point selected through the store only where
// no window can be had. Every way reaches the same cells, so a kernel
// written over at() gives the same bits from memory and from a file.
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
                  : nullptr),
          window(leaf, 0, points, slots * (int)sizeof(ZVdataElement))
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
        return selected(point, slot);
    }
    // The cells of element k at points [point, point + n) as one stretch,
    // each point's cell stride() cells after the one before: the first
    // cell, with n between 1 and `want` (no more than the run or window
    // holds from there), or null and n 0 where no run or window reaches the
    // point (at() then selects it through the store). A stretch of a window
    // stays good until its stream takes another window, or until 63 other
    // windows of the file stores have been taken (their 64 buffers rotate),
    // so a loop may hold the stretches of a few leaves at once.
    ZVdataElement *stretch(int point, int want, int &n, int k = 0) const
    {
        n = 0;
        int slot = first + k;
        if (slot < 0 || slot >= slots || want <= 0)
            return nullptr;
        if (run) {
            n = want;
            return run + (long)point * slots + slot;
        }
        ZVdataElement *block = windowed() ? window.at(point, slots * (int)sizeof(ZVdataElement), &n) : nullptr;
        if (!block)
            return nullptr;
        if (n > want)
            n = want;
        return block + slot;
    }
    int stride() const { return slots; }
    // Whether elements [0, elements) lie inside each point's block, so that
    // element k of a stretch is k cells after element 0.
    bool holds_elements(int elements) const { return first >= 0 && elements >= 1 && first + elements <= slots; }
    // Whether the last stretch taken is still good (see stretch()).
    bool still() const { return run || window.still(); }
    bool contiguous() const { return run != nullptr; }

  private:
    // Out of line: the store's windows, or the store's selection of one point.
    __attribute__((noinline)) ZVdataElement *selected(int point, int slot) const
    {
        ZVdataElement *block = windowed() ? window.at(point, slots * (int)sizeof(ZVdataElement)) : nullptr;
        if (!block)
            block = ZVdataNode_get_depdata_offset(leaf, point);
        return block ? block + slot : nullptr;
    }
    // Windows serve a leaf whose blocks are whole cells, as a run does.
    bool windowed() const
    {
        return slots > 0 && leaf->control->dependents->bytes_per_point == slots * (int)sizeof(ZVdataElement);
    }
    ZVdataNode *leaf;
    int first, slots;
    ZVdataElement *run;
    mutable PointWindow window;
};

// A node's independent cells of points [0, points), the same way.
class IndepCells {
  public:
    IndepCells(ZVdataNode *node, int points)
        : node(node), run(ZVdataNode_point_run(node, 1, points)), window(node, 1, points, (int)sizeof(ZVdataElement))
    {
    }
    ZVdataElement *at(int point) const { return run ? run + point : selected(point); }
    bool contiguous() const { return run != nullptr; }

  private:
    __attribute__((noinline)) ZVdataElement *selected(int point) const
    {
        ZVdataElement *cell = window.at(point, (int)sizeof(ZVdataElement));
        return cell ? cell : ZVdataNode_get_indepdata_offset(node, point);
    }
    ZVdataNode *node;
    ZVdataElement *run;
    mutable PointWindow window;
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
