// The program's own allocator (MMalloc, MMcalloc, MMrealloc, MMfree) and its
// statistics, settings and checks; qcl_malloc and its kin call it.
#pragma once
#include <cstddef>

void *MMalloc(size_t size);
void *MMcalloc(size_t count, size_t size);
void *MMrealloc(void *block, size_t size);
void MMfree(void *block);
// Frees a block and hands the whole pages inside its user area back to the
// system: they stop counting as resident memory, and the block reads as zeros
// when it is handed out again. For large blocks whose contents are dead for
// good (the parser's chunks once a netlist is set up). With a free fill byte
// set it is MMfree, so that the fill stays visible to a use after the free.
void MMdiscard(void *block);
// Hands back to the system the whole pages inside every free block and inside
// the uncut rest of the allocator's chunks, keeping each block's header and
// guards: freed memory stops counting as resident and reads as zeros when it
// is handed out again. Nothing when a free fill byte is set (the fill must
// stay visible) or under the address sanitizer. Returns the bytes given back.
long MMtrim();
// Hands back to the system every resident page of the allocator's chunks
// that holds only zeros: arrays cleared but not written since (lists of
// analyses that do not run, tables of null pointers) stop counting as
// resident memory and read as the same zeros when next read; a write makes
// the page resident again. Blocks in use keep their contents, headers and
// guards bit for bit. Nothing under the address sanitizer. Returns the bytes
// given back.
long MMreleaseZeroPages();
// MMtrim, and the C library's heap trimmed as well: for an analysis about to
// make its own large arrays after a set-up that freed much.
void release_free_memory();
void MMstats(long *objActive, long *chunks, long *bytesActive, long *bytesAllocated,
             long *maxBytesActive);
void MMprintStats();
int MMisValid(void *block);
void MM_super_paranoid();
void MM_block_stats(void *block, int checkGuards);
void MMout_of_memory(long size);
[[noreturn]] void MMrelease();
// Size class of a request and the block size of a class (exposed for tests).
int MMsizeClass(size_t size);
long MMclassBlockSize(int sizeClass);
extern int malloc_fill_byte;
extern int malloc_free_fill_byte;
extern int MM_do_paranoid;
extern int MM_abort_on_error;
extern void (*MMoutOfMemory)(long size);
// Reads the allocator's environment keys again (normally done by the first call).
void MM_initialize_environment();
// Gives the whole pages inside [start, start + bytes) back to the system: an
// array whose contents are dead until it is written again stops counting as
// resident, and those pages read as zeros afterwards. Returns the bytes given back.
size_t release_resident_pages(void *start, size_t bytes);
// Gives back the resident whole pages inside [start, start + bytes) that
// hold only zeros: they read as the same zeros afterwards, and a write makes
// a page resident again, so the memory's contents stay as they were. Only
// for memory of this process that nothing else writes meanwhile. Returns the
// bytes given back.
size_t release_zero_pages(void *start, size_t bytes);
