// Whole runs of a node's points as one span of cells, for loops over a leaf
// that would otherwise select every point through the store's windows.
#pragma once
#include "gendata/gendata.h"

// Points [0, count) of a node's independent run (which 1) or dependent run
// (which 0, a leaf's blocks of bytes_per_point) as one span of cells in the
// host's layout, or null. Only a memory store keeps a stream in one buffer
// of its own; the windows of any other store move as other streams are
// read, so there the caller goes point by point. Outside a change the points
// must exist; inside one the run grows to count points, as writing each of
// them would. The span stays valid until the node's stream grows again.
ZVdataElement *ZVdataNode_point_run(ZVdataNode *node, int which, int count);

// Point `first` of a node's independent (which 1) or dependent (which 0)
// run selected exactly as ZVdataNode_get_indepdata_offset or
// ZVdataNode_get_depdata_offset selects it (the same window of the store
// taken, with the same length, and the same marks), and in `n` how many
// points from it on, up to `want`, lie in that window as the cells that
// follow: the points that selecting each in turn would find there without
// taking another window. A loop may reach them directly as long as nothing
// else selects through the store, then marks them with
// ZVdataNode_get_*data_offset of the last one reached (inside the window,
// that takes nothing and sets every mark the points in between would). So
// the store's windows, its writes to a file and the bytes of the file are
// those of the loop that selects each point. Null and n 0 where the point
// cannot be selected.
ZVdataElement *ZVdataNode_point_stretch(ZVdataNode *node, int which, int first, int want, int *n);

// Points [first, first + count) of a node's independent (which 1) or
// dependent run (which 0) of a file store, inside a change of the node and
// outside stream mode, stored from `cells` (count blocks of whole cells of
// numbers, one after another) exactly as selecting each point in turn with
// ZVdataNode_get_*data_offset and copying its block in would store them
// (ZVvm_store_run: the windows the loop fills whole go to the file in one
// write). Meant for a loop that has just selected point `first` (the stream
// holds its window). The points stored, 0 where this form does not apply
// (nothing done: the caller selects each point), -1 after a failed write.
int ZVdataNode_store_points(ZVdataNode *node, int which, int first, int count, const ZVdataElement *cells);

// Where the buffer behind a node's independent (which 1) or dependent run
// lies now: a span taken from ZVdataNode_point_run is still good while this
// stays what it was when the span was taken (a memory stream's window always
// starts at its first byte, so a buffer that grew in place keeps the cells
// where they were).
inline const unsigned char *ZVdataNode_run_buffer(const ZVdataNode *node, int which)
{
    const ZVvm *stream = !node ? nullptr : which ? node->independent_stream : node->dependent_stream;
    return stream && stream->buffer && stream->buffer->owner == stream ? stream->buffer->data : nullptr;
}

// Points [first, first + count) of a node's independent (which 1) or
// dependent run (which 0) are about to be written whole, every byte of each
// point's block, before anything reads them (a loop filling a result's
// cells, a block of one cell a point): the windows of a file store loaded over them leave the zeros of
// the file's holes and of the bytes past its end unwritten there, for the
// loop writes over them. Only a node outside stream mode whose stream's
// callbacks leave the bytes as they are; elsewhere nothing changes. A count
// of 0 ends it; a loop that stops early must end it before anything reads
// the points it did not write.
void ZVdataNode_expect_whole(ZVdataNode *node, int which, int first, int count);

// Gives `to` the independent values of `from` by sharing `from`'s run
// instead of copying it: both nodes in one memory store, outside stream
// mode, of one numeric independent type, `to` holding no more independent
// points than `from`. The run is copied on the first write of either node,
// so a write on one side never shows on the other. 1 when shared (`to` then
// holds `from`'s points), 0 when the caller must copy.
int ZVdataNode_share_independents(ZVdataNode *to, ZVdataNode *from);

// Records that node `to`'s independent run has just been written as a whole
// copy, cell for cell, of points [0, points) of `from`'s (a null `from`
// clears the record). Any later selection of either run for writing, or a
// change of either's point count, ends the record.
void ZVdataNode_note_independent_copy(ZVdataNode *to, const ZVdataNode *from, int points);

// 1 when `node`'s independent run is still the copy of `from`'s that it
// recorded (neither written since, the same point count and type, Integer
// or Real), so that its cells are those of `from` bit for bit and comparing
// the two runs point by point is comparing `node`'s with themselves; 0
// otherwise. A node is identified by its number, never by its address, so a
// node made where another was freed is never taken for it.
int ZVdataNode_independents_copy_of(const ZVdataNode *node, const ZVdataNode *from);

// The stretches of one run of a node's points (ZVdataNode_point_stretch)
// for a loop over the run: take() selects a point and tells how many of the
// following cells the loop may reach directly, still() whether they are
// still there after other runs took theirs, finish() marks those it reached.
class PointWindow {
  public:
    PointWindow(ZVdataNode *node, int which) : node(node), which(which) {}

    ZVdataElement *take(int point, int want, int &n)
    {
        n = 0;
        cells = node ? ZVdataNode_point_stretch(node, which, point, want, &n) : nullptr;
        stream = cells ? (which ? node->independent_stream : node->dependent_stream) : nullptr;
        data = stream && stream->buffer ? stream->buffer->data : nullptr;
        window_start = stream ? stream->window_start : 0;
        return cells;
    }
    // Whether the stretch last taken is still in its stream's window: a
    // window another stream takes may take its buffer.
    bool still() const
    {
        return cells && stream && stream->buffer && stream->buffer->owner == stream && stream->buffer->data == data &&
               stream->window_start == window_start;
    }
    // Points up to `last` of the stretch were reached: their marks.
    void finish(int last) const
    {
        if (which)
            ZVdataNode_get_indepdata_offset(node, last);
        else
            ZVdataNode_get_depdata_offset(node, last);
    }

  private:
    ZVdataNode *node;
    int which;
    ZVdataElement *cells = nullptr;
    ZVvm *stream = nullptr;
    const unsigned char *data = nullptr;
    int window_start = 0;
};
