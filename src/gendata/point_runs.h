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

// Points [first, first + count) of a node's independent (which 1) or
// dependent (which 0) run as one span of cells in the host's layout, in any
// store, or null; the marks and the written points are those of selecting
// each of the points in turn. Over a memory store the span is good as
// ZVdataNode_point_run's is; over any other it lies in the stream's window,
// good only while PointWindow::holds says the window is still there.
ZVdataElement *ZVdataNode_point_span(ZVdataNode *node, int which, int first, int count);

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

// Gives `to` the independent values of `from` by sharing `from`'s run
// instead of copying it: both nodes in one memory store, outside stream
// mode, of one numeric independent type, `to` holding no more independent
// points than `from`. The run is copied on the first write of either node,
// so a write on one side never shows on the other. 1 when shared (`to` then
// holds `from`'s points), 0 when the caller must copy.
int ZVdataNode_share_independents(ZVdataNode *to, ZVdataNode *from);

// A window of a node's points taken by ZVdataNode_point_span, for a loop that
// walks a leaf through a store that keeps it in windows: the points of one
// window are reached directly, and a new window is taken when the loop
// leaves it or when the store moved it (another stream took the buffer).
// Points inside a change are marked written as the window is taken, and its
// stream is marked modified at every selection, as selecting each point
// through the store would.
class PointWindow {
  public:
    // Windows of about this many bytes.
    static constexpr int kWindowBytes = 1 << 16;

    PointWindow(ZVdataNode *node, int which, int points, int bytes_per_point)
        : node(node), which(which), points(points),
          per_window(bytes_per_point > 0 && bytes_per_point < kWindowBytes ? kWindowBytes / bytes_per_point : 1)
    {
    }
    // The cells of point `point` (its block, for a dependent run), or null
    // when no window can be taken there; with `left`, how many points the
    // window holds from `point` on.
    ZVdataElement *at(int point, int bytes_per_point, int *left = nullptr)
    {
        if (!node)
            return nullptr;
        ZVvm *stream = which ? node->independent_stream : node->dependent_stream;
        if (!(point >= first && point < first + count && holds(stream)) && !take(point))
            return nullptr;
        if (node->in_change)
            taken_stream->modified = 1;
        if (left)
            *left = first + count - point;
        return reinterpret_cast<ZVdataElement *>(reinterpret_cast<unsigned char *>(cells) +
                                                 (long)(point - first) * bytes_per_point);
    }

    // Whether the window last taken is still where it was taken: another
    // window of the same stream (a second leaf the stream keeps) moves it.
    bool still() const
    {
        return node && count > 0 && holds(which ? node->independent_stream : node->dependent_stream);
    }

  private:
    bool holds(const ZVvm *stream) const
    {
        return stream == taken_stream && stream->buffer && stream->buffer->owner == stream &&
               stream->buffer->data == data && stream->window_start == window_start;
    }
    // Out of line: a loop takes a window once per few thousand points.
    __attribute__((noinline)) bool take(int point)
    {
        count = 0;
        if (!node || point < 0 || point >= points)
            return false;
        int n = points - point < per_window ? points - point : per_window;
        cells = ZVdataNode_point_span(node, which, point, n);
        if (!cells)
            return false;
        taken_stream = which ? node->independent_stream : node->dependent_stream;
        data = taken_stream->buffer ? taken_stream->buffer->data : nullptr;
        window_start = taken_stream->window_start;
        first = point;
        count = n;
        return true;
    }

    ZVdataNode *node;
    int which, points, per_window;
    int first = 0, count = 0;
    ZVdataElement *cells = nullptr;
    ZVvm *taken_stream = nullptr;
    const unsigned char *data = nullptr;
    int window_start = 0;
};
