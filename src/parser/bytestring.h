// A small growable text buffer for messages, path names and expression texts
// of unknown length.
#pragma once

// Invariant: length < capacity and data[length] == 0.
struct bs {
    int capacity;
    int length;
    char *data;
};

bs *bs_init();                           // capacity 20, empty; null on exhausted memory
bs *bs_clear(bs *buffer);                // empties the text; null stays null
int bs_expand(bs *buffer, int n);        // room for n more bytes; 1 or 0
int bs_grow(bs *buffer, int n);          // bs_expand, then the length grows by n
int bs_catn(bs *buffer, const char *text, int n);
int bs_cat(bs *buffer, const char *text);
int bs_truncate(bs *buffer, int n);      // drops the last n bytes; 0 when n is out of range
void bs_free(bs *buffer);
