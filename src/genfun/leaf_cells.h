// The cells of one leaf of a dataset value for a loop over the whole leaf:
// one span where the store keeps the leaf's blocks in one buffer (a memory
// store), otherwise each point selected through the store's windows, as the
// element accessors do, or stretches of the points one window holds
// (gendata/point_runs.h) taken and marked exactly as those selections would.
// Every way reaches the same cells and leaves the store, and any file it
// writes, as selecting each point does, so a kernel written over at() gives
// the same bits from memory and from a file.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "gendata/point_runs.h"
#include "genfun/genfun.h"
#include "ksl/element_kernels.h"

class LeafCells {
  public:
    // Points [0, points) of a leaf; element 0 is the block's slot `first`
    // (the key's index). Inside a change of the leaf its run grows to
    // `points`, as writing each point would.
    LeafCells(ZVdataNode *leaf, int points, int first)
        : leaf(leaf), first(first),
          slots(leaf && leaf->control && leaf->control->dependents ? leaf->control->dependents->count : 0),
          run(whole_cells() ? ZVdataNode_point_run(leaf, 0, points) : nullptr), window(leaf, 0)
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
    // The cells of element k at points [point, point + n) as one stretch,
    // each point's cell stride() cells after the one before: the first
    // cell, with n between 1 and `want`, or null and n 0 where the point
    // cannot be selected. Point `point` is selected through the store as
    // at() selects it; the others lie in the same window, good until
    // anything else selects through the store. A loop over a few leaves
    // takes their stretches in the order it would select their points,
    // checks still() of each, and after reaching points up to `last` calls
    // finish(last) on each in the same order.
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
        ZVdataElement *block = nullptr;
        if (whole_cells()) {
            block = window.take(point, want, n);
        } else {
            // A block of other than whole cells: its point alone.
            block = ZVdataNode_get_depdata_offset(leaf, point);
            n = block ? 1 : 0;
        }
        return block ? block + slot : nullptr;
    }
    int stride() const { return slots; }
    // Whether elements [0, elements) lie inside each point's block, so that
    // element k of a stretch is k cells after element 0.
    bool holds_elements(int elements) const { return first >= 0 && elements >= 1 && first + elements <= slots; }
    // Whether the last stretch taken is still in its window (see stretch()).
    bool still() const { return run || !whole_cells() || window.still(); }
    // The marks of points up to `last` of the last stretch.
    void finish(int last) const
    {
        if (!run && whole_cells())
            window.finish(last);
    }
    bool contiguous() const { return run != nullptr; }
    // The node's dependent cells (which 0) or independent cells (which 1).
    ZVdataNode *node() const { return leaf; }
    // Whether each point's block is the one cell of element 0.
    bool one_cell() const { return slots == 1 && first == 0 && whole_cells(); }
    // Points [point, point + n) stored from whole blocks of cells, one after
    // another, as selecting each and copying its block in would store them
    // (ZVdataNode_store_points): the points stored, 0 where the leaf is not
    // of that form, -1 after a failed write.
    int store(int point, int n, const ZVdataElement *cells) const
    {
        return run || !whole_cells() || first != 0 ? 0 : ZVdataNode_store_points(leaf, 0, point, n, cells);
    }

  private:
    // A run or a window serves a leaf whose blocks are whole cells.
    bool whole_cells() const
    {
        return slots > 0 && leaf->control->dependents->bytes_per_point == slots * (int)sizeof(ZVdataElement);
    }
    ZVdataNode *leaf;
    int first, slots;
    ZVdataElement *run;
    mutable PointWindow window;
};

// A node's independent cells of points [0, points), the same way: one span
// in a memory store, otherwise each point selected through the store, or
// stretches of the points one window holds (see LeafCells::stretch).
class IndepCells {
  public:
    IndepCells(ZVdataNode *node, int points) : node(node), run(ZVdataNode_point_run(node, 1, points)), window(node, 1)
    {
    }
    ZVdataElement *at(int point) const { return run ? run + point : ZVdataNode_get_indepdata_offset(node, point); }
    ZVdataElement *stretch(int point, int want, int &n) const
    {
        n = 0;
        if (want <= 0)
            return nullptr;
        if (run) {
            n = want;
            return run + point;
        }
        return window.take(point, want, n);
    }
    int stride() const { return 1; }
    int store(int point, int n, const ZVdataElement *cells) const
    {
        return run ? 0 : ZVdataNode_store_points(node, 1, point, n, cells);
    }
    bool still() const { return run || window.still(); }
    void finish(int last) const
    {
        if (!run)
            window.finish(last);
    }
    bool contiguous() const { return run != nullptr; }

  private:
    ZVdataNode *node;
    ZVdataElement *run;
    mutable PointWindow window;
};

// For the life of a loop that writes every byte of the cells of points
// [0, points) of a fresh result's run (each cell whole, written over the
// zeros it was made with, so the bytes are those of writing its fields
// alone): a file store's windows loaded over them leave the zeros unwritten
// (ZVdataNode_expect_whole). A loop that stops early leaves cells it did not
// reach undefined: only for a result that is then dropped.
class WholeWrites {
  public:
    WholeWrites(ZVdataNode *node, int which, int points) : node(node), which(which)
    {
        ZVdataNode_expect_whole(node, which, 0, points);
    }
    ~WholeWrites() { ZVdataNode_expect_whole(node, which, 0, 0); }
    WholeWrites(const WholeWrites &) = delete;
    WholeWrites &operator=(const WholeWrites &) = delete;

  private:
    ZVdataNode *node;
    int which;
};

// Copies `count` cells of each of points [0, points) from `from` (elements
// 0 .. count - 1 of LeafCells, or IndepCells with a count of 1) into `to`,
// whole cells of numbers, as the loop
//     for each point i, for each element k: *to.at(i, k) = *from.at(i, k)
// (the source selected before the destination) would copy them, and with
// the same selections through the store: stretches where both runs lie in
// their windows, otherwise the point alone, its cell read before the
// destination is selected. False where a point cannot be selected.
// seen(cells, n, stride) is shown every source cell copied, element 0 of n
// points stride cells apart (with a count of 1, each cell once).
struct NoCellsSeen {
    void operator()(const ZVdataElement *, int, int) const {}
};
template <class To, class From, class Seen = NoCellsSeen>
bool copy_cells(To &to, From &from, int points, int count, Seen seen = {})
{
    auto cell = [](auto &c, int i, int k) {
        if constexpr (std::is_same_v<std::decay_t<decltype(c)>, IndepCells>)
            return c.at(i);
        else
            return c.at(i, k);
    };
    for (int i = 0; i < points;) {
        int nf = 0, nt = 0;
        const ZVdataElement *x = from.stretch(i, points - i, nf);
        ZVdataElement *y = to.stretch(i, points - i, nt);
        int n = std::min(nf, nt);
        if (!x || !y || n <= 0 || !from.still() || !to.still()) {
            for (int k = 0; k < count; ++k) {
                const ZVdataElement *source = cell(from, i, k);
                ZVdataElement saved{};
                if (source)
                    saved = *source;
                ZVdataElement *out = cell(to, i, k);
                if (!source || !out)
                    return false;
                if (k == 0)
                    seen(&saved, 1, 1);
                *out = saved;
            }
            ++i;
            continue;
        }
        int fs = from.stride(), ts = to.stride();
        seen(x, n, fs);
        if (count == 1)
            for (int j = 0; j < n; ++j)
                y[(long)j * ts] = x[(long)j * fs];
        else
            for (int j = 0; j < n; ++j)
                std::memmove(y + (long)j * ts, x + (long)j * fs, (size_t)count * sizeof(ZVdataElement));
        from.finish(i + n - 1);
        to.finish(i + n - 1);
        i += n;
        // The destination's window (a file store's) ends before the source's
        // stretch: the rest of the stretch, whole blocks on both sides, is
        // stored as one run, as the stretches that follow would store it.
        if (n < nf && fs == count && ts == count) {
            int more = to.store(i, nf - n, x + (long)n * fs);
            if (more < 0)
                return false;
            if (more > 0) {
                seen(x + (long)n * fs, more, fs);
                from.finish(i + more - 1);
                i += more;
            }
        }
    }
    return true;
}

// Whether a copy of `from`'s independent values into `to` is one of whole
// cells of numbers that IndepStretchCopy makes: both Integer, or both Real.
inline bool stretch_copyable(const ZVdataNode *to, const ZVdataNode *from)
{
    ZVdataType type = from && from->independent ? from->independent->type : ZV_NONEXISTENT;
    return to && to->independent && to->independent->type == type && (type == ZV_INTEGER || type == ZV_REAL);
}

// A node's independent numbers copied whole into a fresh result's, the
// copy copy_cells makes with a count of 1, taken stretch by stretch inside
// another loop over the same points (stretch_leaf), so that a file whose
// streams lie interleaved is read once for both: take() the stretches at a
// point (source, then destination) and how many points both hold, still()
// whether both are still in their windows, copy(n) their cells, alone(i)
// point i by itself (its cell read before the destination is selected),
// finish() their marks. With `nan_stops`, a Real run is looked through for
// a NaN as it goes: copy() and alone() answer false once one is seen,
// alone() also where the point cannot be selected. Without it they answer
// true, and a point that cannot be selected ends the copy where it is, as
// it ends copy_cells (copied() false), the loop going on without it.
// Every cell of the destination is written whole (WholeWrites) for the
// copy's life; note() records the copy on the destination, as a copy made
// before the loop records it.
class IndepStretchCopy {
  public:
    IndepStretchCopy(ZVdataNode *to, ZVdataNode *from, int points, bool nan_stops)
        : to(to, points), from(from, points), to_node(to), from_node(from), points(points), stops(nan_stops),
          real_nan(nan_stops && from->independent->type == ZV_REAL),
          whole(this->to.contiguous() ? nullptr : to, 1, points)
    {
    }
    int take(int point, int want)
    {
        if (!going)
            return want;
        int nf = 0, nt = 0;
        x = from.stretch(point, want, nf);
        y = to.stretch(point, want, nt);
        return x && y ? std::min(nf, nt) : 0;
    }
    bool still() const { return !going || (from.still() && to.still()); }
    bool copy(int n)
    {
        if (!going)
            return true;
        bool nan = false;
        for (int j = 0; j < n; ++j) {
            y[j] = x[j];
            nan |= real_nan && std::isnan(x[j].value.real);
        }
        return !nan;
    }
    bool alone(int point)
    {
        if (!going)
            return true;
        const ZVdataElement *source = from.at(point);
        ZVdataElement saved{};
        if (source)
            saved = *source;
        ZVdataElement *out = to.at(point);
        if (!source || !out) {
            going = false;
            return !stops;
        }
        *out = saved;
        return !(real_nan && std::isnan(saved.value.real));
    }
    void finish(int last) const
    {
        if (going) {
            from.finish(last);
            to.finish(last);
        }
    }
    // Every point's cell copied.
    bool copied() const { return going; }
    // The copy recorded on the destination: one of the source's values
    // where `done`, none otherwise.
    void note(bool done) const { ZVdataNode_note_independent_copy(to_node, done ? from_node : nullptr, points); }

  private:
    IndepCells to, from;
    ZVdataNode *to_node, *from_node;
    int points;
    // Whether the loop stops at a NaN (real_nan: a Real run looked through).
    bool stops, real_nan, going = true;
    const ZVdataElement *x = nullptr;
    ZVdataElement *y = nullptr;
    WholeWrites whole;
};

// The number of a cell of an Integer, Real or Complex leaf as an element
// kernel of the one-argument words takes it.
inline ElementNumber kernel_number(ZVdataType type, const ZVdataElement *e)
{
    ElementNumber x;
    x.rank = type == ZV_INTEGER ? 1 : type == ZV_REAL ? 2 : 3;
    if (type == ZV_INTEGER)
        x.integer = e->value.integer;
    else if (type == ZV_REAL)
        x.re = e->value.real;
    else {
        x.re = e->value.complex_value[0];
        x.im = e->value.complex_value[1];
    }
    return x;
}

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
