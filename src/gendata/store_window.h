// The fast path of a store's window, for the layers that select a cell at
// every point: the pointer to bytes [position, position + length) of a
// stream when its window holds them now, otherwise ZVvm_get_pointer's full
// path (a window loaded, grown or flushed).
#pragma once
#include <climits>

#include "gendata/gendata.h"

inline void *ZVvm_window_pointer(ZVvm *stream, int position, int length)
{
    if (stream && position >= 0 && length >= 0 && long(position) + length <= INT_MAX && stream->buffer &&
        stream->buffer->owner == stream && stream->window_start <= position &&
        position + length <= stream->window_end) {
        if (stream->data_mark < stream->window_end && stream->data_mark < position + length)
            stream->data_mark = position + length;
        return stream->buffer->data + (position - stream->window_start);
    }
    return ZVvm_get_pointer(stream, position, length);
}

// Bytes [position, position + length) of a file stream stored from `source`
// as a loop that selects each piece of `unit` bytes in turn through the
// window (ZVvm_window_pointer) and copies it in would store them: the same
// windows written back, with the same bytes, at the same points of the loop,
// and the stream left with the window the loop ends in, marked as it would
// be. The stream's callbacks must leave the bytes as they are (numbers in the
// host's order), for they are not called on the windows that go to the back
// end straight from the source. The stream must hold its window. The bytes
// stored (whole pieces; fewer where the stream lost its window), or -1 after
// a failed read or write.
int ZVvm_store_run(ZVvm *stream, int position, const void *source, int length, int unit);
