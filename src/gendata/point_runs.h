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
