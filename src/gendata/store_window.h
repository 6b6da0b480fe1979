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
