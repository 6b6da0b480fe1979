// The parser's two small-record allocators: a block manager with one free list
// per size class (mm_*) and a stack allocator that frees back to a mark (sm_*).
// Both take large chunks from the support library and never search for a block.
// A block manager with small chunks cuts each into blocks of one class; with
// chunks of 16 KiB and more it cuts blocks of any class from its newest chunk
// as they are first asked for, so a large chunk costs only what is used of
// it. A release gives the chunks' pages back to the system.
#pragma once
#include <cstddef>

struct mm_descriptor {
    int last_class;      // number of size classes minus 1
    int chunk_size;      // bytes per chunk
    int granularity;     // bytes, a multiple of 8
    void **free_lists;   // one head per class
    void *chunks;        // newest first, linked through each chunk's first word
    int magic;           // -4 while valid, 4 after release
    int header_size;     // one granule in front of every block, holding its class
    char *carve;         // next uncut byte of the newest chunk (shared chunks)
    char *carve_end;     // one past the newest chunk (shared chunks)
};

struct sm_descriptor {
    int chunk_size;      // bytes, a multiple of the granularity
    int granularity;
    char *top;           // next free byte of the current chunk
    char *end;           // one past the last byte of the current chunk
    char *current;       // current chunk; its header links the previous one
    int magic;           // -5
};

mm_descriptor *mm_init(int largest, int granularity, int chunk);
void *mm_alloc(mm_descriptor *mm, int size);
void mm_free(mm_descriptor *mm, void *block);
void mm_release_all(mm_descriptor *mm);

// Small records that live as long as the circuit set-up that made them
// (symbol directories and entries, instance records): cut from one shared
// block manager with an 8-byte header each instead of the allocator's 40.
// Under the allocator's checking modes (fill bytes, the paranoid walk) and
// under the address sanitizer each record is a guarded block of its own, so
// those checks see it as before. Records are zero-filled; null when memory
// runs out. When the last record goes, the manager's chunks go with it.
void *record_alloc(size_t bytes);
void record_free(void *record);
long record_count();       // records alive
long record_pool_blocks(); // the allocator's blocks the shared manager holds

sm_descriptor *sm_init(int granularity, int chunk);
void *sm_alloc(sm_descriptor *sm, int size);
void sm_free(sm_descriptor *sm, void *block);
void sm_release_all(sm_descriptor *sm);
