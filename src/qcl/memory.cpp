// The program's own allocator behind MMalloc/MMcalloc/MMrealloc/MMfree.
//
// Requests are served from power-of-two-spaced size classes with one free
// list per class; chunks of 512 KiB units come from anonymous mappings (the C
// library keeps its own heap for LAPACK, FFTW and the C++ runtime, which do
// not come through here). Every block carries a class tag and guard words so
// that double frees, stray frees and writes past either end are caught; fill
// bytes and an all-blocks check are switched on by environment keys.
//
// Block layout for 64-bit pointers (the user area is 8-byte aligned):
//   next (8) | prev (8) | tag (4) | size (4) | request (4) | front guard (4) |
//   user area (r bytes, r a multiple of 8) | trailing guard (4) | pad (4)
// so a block needs r + 40 bytes.
//
// Under AddressSanitizer the user areas are poisoned outside the bytes asked
// for, and freed blocks whole, so that the sanitizer sees overruns and uses
// after free in memory it did not hand out itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qcl/sanitizer.h"

#if defined(ZV_ADDRESS_SANITIZER)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#define MM_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define MM_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define MM_POISON(address, size) ((void)(address), (void)(size))
#define MM_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

#include "qcl/memory.h"
#include "qcl/memory_counts.h"

int malloc_fill_byte = -1;
int malloc_free_fill_byte = -1;
int MM_do_paranoid = 0;
int MM_abort_on_error = 1;
void (*MMoutOfMemory)(long size) = nullptr;

namespace {

struct BlockHeader {
    BlockHeader *next; // free list or active list
    BlockHeader *prev; // active list only
    uint32_t tag;
    uint32_t size; // rounded request size r
    uint32_t request; // the size asked for, unrounded
    uint32_t frontGuard; // directly before the user area, so short underruns hit it
};
static_assert(sizeof(BlockHeader) == 32, "block header must stay 32 bytes");

constexpr uint32_t kGuard = 0xa5a5a5a5u;
constexpr uint32_t kTagBase = 0xa5a5a000u;
constexpr int kClassCount = 2305;
constexpr size_t kOverhead = sizeof(BlockHeader) + 8; // trailing guard word plus alignment
constexpr size_t kUnit = 524288;                      // 512 KiB
constexpr int kRegionCount = 8192;

BlockHeader *activeList[kClassCount];
BlockHeader *freeList[kClassCount];

char *carveNext = nullptr;
long carveRemaining = 0;
// When the carve area is a one-unit chunk, its pages are mapped in ahead of
// the blocks cut from it, a stretch at a time, up to carvePopulated: the part
// of a chunk that is never carved (the rest of the last chunk of a run) is
// never made resident. Other carve areas fault in as they are touched.
bool carvePopulates = false;
char *carvePopulated = nullptr;
constexpr long kPopulateStretch = 65536;
// Large zero-filled requests are carved from chunks of their own that are
// mapped lazily: mapped memory is zero already, so such a block is neither
// cleared nor made resident until its user writes to it (vectors of analyses
// that never run stay untouched). Nothing else is carved there.
constexpr long kLazyZeroedBlock = 65536;
// Blocks from this size on give their pages back when MMrealloc moves them.
constexpr long kDiscardOnMove = 262144;
char *lazyNext = nullptr;
long lazyRemaining = 0;
uintptr_t lowWater = UINTPTR_MAX;
uintptr_t highWater = 0;

struct Region {
    char *start;
    long units;
    long unitsFree;
};
Region regions[kRegionCount];
int regionCount = 0;

long obj_active = 0;
long obj_allocated = 0;
long bytes_active = 0;
long bytes_allocated = 0;
long max_bytes_active = 0;
long requests_served = 0; // every block handed out, reallocations that moved included
long blocks_released = 0;

int environmentRead = 0;
int nesting = 0;

char *user_area(BlockHeader *block) { return reinterpret_cast<char *>(block) + sizeof(BlockHeader); }
BlockHeader *header_of(void *pointer)
{
    return reinterpret_cast<BlockHeader *>(static_cast<char *>(pointer) - sizeof(BlockHeader));
}
uint32_t *trailing_guard(BlockHeader *block)
{
    return reinterpret_cast<uint32_t *>(user_area(block) + block->size);
}

bool is_bogus(BlockHeader *block)
{
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    return address < lowWater || address + sizeof(BlockHeader) > highWater;
}

bool valid_tag(uint32_t tag) { return (tag & 0xfffff000u) == kTagBase && (tag & 0xfffu) < (uint32_t)kClassCount; }

bool on_free_list(BlockHeader *block)
{
    for (int c = 0; c < kClassCount; ++c)
        for (BlockHeader *b = freeList[c]; b; b = b->next)
            if (b == block)
                return true;
    return false;
}

// Fault report: every misuse or damage comes through here.
void abrt(const char *name, const char *text)
{
    // Plain flush: the status window's queue would allocate from this very heap.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s.\n", name, text);
    std::fflush(stderr);
    if (MM_abort_on_error)
        std::abort();
}

int read_hex(const char *text)
{
    unsigned value = 0;
    if (std::sscanf(text, "%x", &value) != 1)
        return 0;
    return (int)value;
}

// Chunks come from anonymous mappings; nothing is returned to the system.
char *mm_sbrk(long units, bool lazy)
{
    for (int i = 0; i < regionCount; ++i)
        if (regions[i].unitsFree >= units) {
            char *start = regions[i].start + (regions[i].units - regions[i].unitsFree) * (long)kUnit;
            regions[i].unitsFree -= units;
            return start;
        }
    if (regionCount >= kRegionCount)
        return nullptr;
    size_t bytes = (size_t)units * kUnit;
    // Mapped lazily: a one-unit chunk is carved into small blocks front to
    // back and has its pages mapped in as the carving reaches them
    // (populate_ahead); larger chunks hold one big block that may be touched
    // only in part (reserved arrays).
    void *chunk = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED)
        return nullptr;
    regions[regionCount++] = Region{static_cast<char *>(chunk), units, 0};
#if defined(ZV_ADDRESS_SANITIZER)
    // Objects of the C++ heap that only this heap points at are still reachable.
    __lsan_register_root_region(chunk, bytes);
#endif
    return static_cast<char *>(chunk);
}

struct NestingGuard {
    NestingGuard()
    {
        if (nesting != 0) {
            std::fputs("FATAL ERROR: malloc() not reentrant!\n", stderr);
            std::abort();
        }
        ++nesting;
    }
    ~NestingGuard() { --nesting; }
};

void check_guards(BlockHeader *block, const char *name)
{
    if (block->frontGuard != kGuard)
        abrt(name, "corrupt pointer (write before beginning of object)");
    if (*trailing_guard(block) != kGuard)
        abrt(name, "corrupt pointer (write past end of object)");
}

void unlink_active(BlockHeader *block, int sizeClass)
{
    if (block->prev)
        block->prev->next = block->next;
    else
        activeList[sizeClass] = block->next;
    if (block->next)
        block->next->prev = block->prev;
}

// Puts a leftover piece of a chunk onto the free list of the largest class
// whose blocks fit in it.
void keep_leftover(char *start, long bytes)
{
    if (bytes < (long)kOverhead)
        return; // smaller than any block a request can use
    int c = MMsizeClass((size_t)bytes - kOverhead);
    if (c < 0)
        c = kClassCount - 1;
    while (c > 4 && MMclassBlockSize(c) > bytes)
        --c;
    BlockHeader *block = reinterpret_cast<BlockHeader *>(start);
    block->tag = 0;
    block->size = 0;
    block->prev = nullptr;
    block->next = freeList[c];
    freeList[c] = block;
}

// Maps in the pages of the carve area up to its next `bytes` bytes, rounded
// up to a whole stretch within the area, unless they are mapped already:
// the blocks carved there are written at once (their headers and guards), and
// one call that maps a stretch costs far less than a fault per page. Where
// the system cannot do it the pages fault in as they are touched.
void populate_ahead(long bytes)
{
    char *end = carveNext + bytes;
    if (!carvePopulates || end <= carvePopulated)
        return;
    char *start = carvePopulated > carveNext ? carvePopulated : carveNext;
    char *areaEnd = carveNext + carveRemaining;
    uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t from = reinterpret_cast<uintptr_t>(start) & ~(page - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(end) + (uintptr_t)kPopulateStretch - 1) & ~((uintptr_t)kPopulateStretch - 1);
    if (to > reinterpret_cast<uintptr_t>(areaEnd))
        to = reinterpret_cast<uintptr_t>(areaEnd);
#if defined(MADV_POPULATE_WRITE)
    madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#endif
    carvePopulated = reinterpret_cast<char *>(to);
}

// Maps a fresh chunk for blockSize bytes and makes it a carve area.
bool take_chunk(long blockSize, bool lazy, char **next, long *remaining)
{
    long units = blockSize / (long)kUnit + 1;
    char *chunk = mm_sbrk(units, lazy);
    if (!chunk)
        return false;
    *next = chunk;
    *remaining = units * (long)kUnit;
    uintptr_t start = reinterpret_cast<uintptr_t>(chunk);
    if (start < lowWater)
        lowWater = start;
    if (start + (uintptr_t)*remaining > highWater)
        highWater = start + (uintptr_t)*remaining;
    ++obj_allocated;
    bytes_allocated += *remaining;
    return true;
}

// Makes room for a block of blockSize bytes in the lazy area; false when no
// chunk can be mapped (the request then takes the ordinary path).
bool lazy_room(long blockSize)
{
    if (lazyRemaining >= blockSize)
        return true;
    if (lazyRemaining > 0)
        keep_leftover(lazyNext, lazyRemaining);
    lazyRemaining = 0;
    return take_chunk(blockSize, true, &lazyNext, &lazyRemaining);
}

// Serves a request; with `zeroed` a large block may come from lazily mapped
// memory, and *fresh then tells that its user area still holds zeros.
void *allocate(size_t size, bool zeroed = false, bool *fresh = nullptr)
{
    if (!environmentRead)
        MM_initialize_environment();
    if (MM_do_paranoid)
        MM_super_paranoid();
    if (size > 0x7fffffffu - kOverhead)
        return nullptr;
    size_t rounded = (size + 7) & ~(size_t)7;
    int sizeClass = MMsizeClass(size);
    if (sizeClass < 0)
        return nullptr;
    long blockSize = MMclassBlockSize(sizeClass);
    BlockHeader *block = freeList[sizeClass];
    bool untouched = false;
    if (block) {
        freeList[sizeClass] = block->next;
    } else if (zeroed && blockSize >= kLazyZeroedBlock && lazy_room(blockSize)) {
        block = reinterpret_cast<BlockHeader *>(lazyNext);
        lazyNext += blockSize;
        lazyRemaining -= blockSize;
        untouched = true;
    } else {
        if (carveRemaining < blockSize) {
            if (carveRemaining > 0)
                keep_leftover(carveNext, carveRemaining);
            long units = blockSize / (long)kUnit + 1;
            carvePopulates = units == 1;
            if (!take_chunk(blockSize, false, &carveNext, &carveRemaining)) {
                carvePopulates = false;
                BlockHeader *spare = nullptr;
                int spareClass = sizeClass + 1;
                for (; spareClass < kClassCount; ++spareClass)
                    if (freeList[spareClass]) {
                        spare = freeList[spareClass];
                        freeList[spareClass] = spare->next;
                        break;
                    }
                if (!spare) {
                    if (MMoutOfMemory)
                        MMoutOfMemory(units * (long)kUnit);
                    carveRemaining = -1;
                    return nullptr;
                }
                carveNext = reinterpret_cast<char *>(spare);
                carveRemaining = MMclassBlockSize(spareClass);
                MM_UNPOISON(carveNext, (size_t)carveRemaining);
            }
            carvePopulated = carveNext;
        }
        populate_ahead(blockSize);
        block = reinterpret_cast<BlockHeader *>(carveNext);
        carveNext += blockSize;
        carveRemaining -= blockSize;
    }
    ++obj_active;
    ++requests_served;
    bytes_active += (long)rounded;
    if (bytes_active > max_bytes_active)
        max_bytes_active = bytes_active;
    if (is_bogus(block)) {
        abrt("MMalloc", "free list was corrupted somehow ...");
        return nullptr;
    }
    // A block of this class may have held a longer request before.
    MM_UNPOISON(user_area(block), (size_t)blockSize - sizeof(BlockHeader));
    block->tag = kTagBase | (uint32_t)sizeClass;
    block->size = (uint32_t)rounded;
    block->frontGuard = kGuard;
    block->request = (uint32_t)size;
    *trailing_guard(block) = kGuard;
    block->prev = nullptr;
    block->next = activeList[sizeClass];
    if (block->next)
        block->next->prev = block;
    activeList[sizeClass] = block;
    if (malloc_fill_byte != -1)
        std::memset(user_area(block), malloc_fill_byte & 0xff, rounded);
    if (fresh)
        *fresh = untouched && malloc_fill_byte == -1;
    MM_POISON(user_area(block), rounded);
    MM_UNPOISON(user_area(block), size);
    return user_area(block);
}

// Gives the whole pages strictly inside a block's user area back to the
// system. The header and the trailing guard lie outside that range, so the
// free list and the checks read them as before.

// Gives back the whole pages inside [start, end); the bytes handed back.
long discard_range(uintptr_t start, uintptr_t end)
{
    return (long)release_resident_pages(reinterpret_cast<void *>(start), end - start);
}

void release(void *pointer, bool discard = false)
{
    if (MM_do_paranoid)
        MM_super_paranoid();
    if (!pointer)
        return;
    BlockHeader *block = header_of(pointer);
    if (is_bogus(block)) {
        abrt("MMfree", "attempt to free bogus pointer");
        return;
    }
    if (!valid_tag(block->tag)) {
        abrt("MMfree", on_free_list(block) ? "attempt to free pointer that is already free"
                                           : "attempt to free corrupt pointer");
        return;
    }
    MM_UNPOISON(user_area(block), block->size);
    if (malloc_free_fill_byte != -1)
        std::memset(user_area(block), malloc_free_fill_byte & 0xff, block->size);
    MM_POISON(user_area(block), block->size);
    check_guards(block, "MMfree");
    if (discard && malloc_free_fill_byte == -1) {
        // The header and the trailing guard lie outside the user area, so the
        // free list and the checks read them as before.
        uintptr_t start = reinterpret_cast<uintptr_t>(user_area(block));
        discard_range(start, start + block->size);
    }
    int sizeClass = (int)(block->tag & 0xfffu);
    unlink_active(block, sizeClass);
    block->tag = 0;
    block->prev = nullptr;
    block->next = freeList[sizeClass];
    freeList[sizeClass] = block;
    --obj_active;
    ++blocks_released;
    bytes_active -= block->size;
}

} // namespace

int MMsizeClass(size_t size)
{
    if (size > 0x7fffffffu - kOverhead)
        return -1;
    size_t rounded = (size + 7) & ~(size_t)7;
    size_t t = rounded + kOverhead;
    if (t <= 2048)
        return (int)(t / 8);
    size_t q = (t - 1) / 2048;
    int bits = 0;
    while (q) {
        ++bits;
        q >>= 1;
    }
    int e = 11 + bits;
    size_t base = (size_t)1 << (e - 1);
    size_t step = (size_t)1 << (e - 6);
    size_t k = (t - base + step - 1) / step;
    if (k == 0)
        k = 1;
    int c = 64 * (e - 8) + (int)k;
    return c < kClassCount ? c : -1;
}

long MMclassBlockSize(int sizeClass)
{
    if (sizeClass <= 256)
        return 8L * sizeClass;
    int j = sizeClass - 256;
    int o = j / 64;
    int k = j % 64;
    return (1L << (o + 11)) + (long)k * (1L << (o + 6));
}

void MM_initialize_environment()
{
    environmentRead = 1;
    if (const char *flags = std::getenv("_ZV_VRT_MALLOC")) {
        bool negate = false;
        for (const char *p = flags; *p; ++p) {
            if (*p == '!') {
                negate = true;
                continue;
            }
            if (*p == 's')
                MM_do_paranoid = negate ? 0 : 1;
            else if (*p == 'w')
                std::fputs("WARNING: malloc() trace dump cannot be enabled, as it was not compiled into\n"
                           "this code.\n",
                           stderr);
            negate = false;
        }
    }
    if (const char *fill = std::getenv("_ZV_VRT_MALLOC_FILL_BYTE"))
        malloc_fill_byte = malloc_free_fill_byte = read_hex(fill);
    if (const char *fill = std::getenv("_ZV_VRT_MALLOC_FREE_FILL_BYTE"))
        malloc_free_fill_byte = read_hex(fill);
}

void *MMalloc(size_t size)
{
    NestingGuard guard;
    return allocate(size);
}

void *MMcalloc(size_t count, size_t size)
{
    if (size != 0 && count > 0xffffffffu / size)
        return nullptr;
    bool fresh = false;
    void *block;
    {
        NestingGuard guard;
        block = allocate(count * size, true, &fresh);
    }
    if (block && !fresh)
        std::memset(block, 0, count * size);
    return block;
}

void *MMrealloc(void *pointer, size_t size)
{
    if (!pointer)
        return MMalloc(size);
    long capacity = 0;
    {
        NestingGuard guard;
        if (MM_do_paranoid)
            MM_super_paranoid();
        BlockHeader *block = header_of(pointer);
        if (is_bogus(block)) {
            abrt("MMrealloc", "attempt to realloc bogus pointer");
            return nullptr;
        }
        if (!valid_tag(block->tag)) {
            abrt("MMrealloc", on_free_list(block) ? "attempt to realloc pointer which is already free"
                                                  : "attempt to realloc corrupt pointer");
            return nullptr;
        }
        check_guards(block, "MMrealloc");
        if (size > 0x7fffffffu - kOverhead)
            return nullptr;
        int sizeClass = (int)(block->tag & 0xfffu);
        capacity = MMclassBlockSize(sizeClass) - (long)kOverhead;
        size_t rounded = (size + 7) & ~(size_t)7;
        if ((long)rounded <= capacity) {
            bytes_active += (long)rounded - (long)block->size;
            if (bytes_active > max_bytes_active)
                max_bytes_active = bytes_active;
            MM_UNPOISON(user_area(block), (size_t)capacity);
            block->size = (uint32_t)rounded;
            block->request = (uint32_t)size;
            block->frontGuard = kGuard;
            *trailing_guard(block) = kGuard;
            MM_POISON(user_area(block), rounded);
            MM_UNPOISON(user_area(block), size);
            return pointer;
        }
    }
    void *moved = MMalloc(size);
    if (!moved)
        return nullptr;
#if defined(ZV_ADDRESS_SANITIZER)
    // Only the bytes asked for are addressable under the sanitizer.
    std::memcpy(moved, pointer, header_of(pointer)->request);
#else
    std::memcpy(moved, pointer, (size_t)capacity);
#endif
    // A large block outgrown (a text or table that doubles as it fills) is
    // rarely asked for again at its old size: its pages go back at once.
    if (capacity >= kDiscardOnMove)
        MMdiscard(pointer);
    else
        MMfree(pointer);
    return moved;
}

void MMfree(void *pointer)
{
    NestingGuard guard;
    release(pointer);
}

void MMdiscard(void *pointer)
{
    NestingGuard guard;
    release(pointer, true);
}

long MMtrim()
{
    NestingGuard guard;
    if (!environmentRead)
        MM_initialize_environment();
#if defined(ZV_ADDRESS_SANITIZER)
    return 0; // freed blocks stay as the sanitizer poisoned them
#else
    if (malloc_free_fill_byte != -1)
        return 0;
    const long page = sysconf(_SC_PAGESIZE);
    long released = 0;
    for (int c = 0; c < kClassCount; ++c) {
        long blockSize = MMclassBlockSize(c);
        if (blockSize < (long)sizeof(BlockHeader) + page)
            continue; // no whole page can lie inside
        for (BlockHeader *b = freeList[c]; b; b = b->next) {
            // A freed block keeps its size and trailing guard (the block check
            // reads them); a leftover piece has size 0 and no guard at all.
            uintptr_t user = reinterpret_cast<uintptr_t>(user_area(b));
            uintptr_t end = reinterpret_cast<uintptr_t>(b) + (uintptr_t)blockSize;
            uintptr_t guardEnd = user + b->size + (b->size ? sizeof(uint32_t) : 0);
            if (guardEnd > end)
                continue; // a damaged header: leave the block alone
            released += discard_range(user, user + b->size) + discard_range(guardEnd, end);
        }
    }
    // The uncut rests of the carve areas hold nothing yet.
    if (carveRemaining > 0) {
        released += discard_range(reinterpret_cast<uintptr_t>(carveNext),
                                  reinterpret_cast<uintptr_t>(carveNext) + (uintptr_t)carveRemaining);
        carvePopulated = carveNext; // a one-unit area maps them in again as the carving goes on
    }
    if (lazyRemaining > 0)
        released += discard_range(reinterpret_cast<uintptr_t>(lazyNext),
                                  reinterpret_cast<uintptr_t>(lazyNext) + (uintptr_t)lazyRemaining);
    return released;
#endif
}

long MMreleaseZeroPages()
{
    NestingGuard guard;
#if defined(ZV_ADDRESS_SANITIZER)
    return 0; // the scan would read the poisoned areas
#else
    long released = 0;
    // The part of each region handed out as chunks; the rest was never touched.
    for (int i = 0; i < regionCount; ++i)
        released += (long)release_zero_pages(regions[i].start,
                                              (size_t)(regions[i].units - regions[i].unitsFree) * kUnit);
    return released;
#endif
}

void release_free_memory()
{
    MMtrim();
    malloc_trim(0);
}

void MMstats(long *objActive, long *chunks, long *bytesActive, long *bytesAllocated,
             long *maxBytesActive)
{
    if (objActive)
        *objActive = obj_active;
    if (chunks)
        *chunks = obj_allocated;
    if (bytesActive)
        *bytesActive = bytes_active;
    if (bytesAllocated)
        *bytesAllocated = bytes_allocated;
    if (maxBytesActive)
        *maxBytesActive = max_bytes_active;
}

void MMcounts(long *requests, long *releases)
{
    if (requests)
        *requests = requests_served;
    if (releases)
        *releases = blocks_released;
}

void MMprintStats()
{
    std::fprintf(stderr, "    %ldK bytes (%ld objects) active", (bytes_active + 512) / 1024, obj_active);
    std::fprintf(stderr, " out of %ldK (%ldK) bytes allocated.\n", (max_bytes_active + 512) / 1024,
                 (bytes_allocated + 512) / 1024);
}

int MMisValid(void *pointer)
{
    if (!pointer)
        return 0;
    BlockHeader *block = header_of(pointer);
    if (is_bogus(block))
        return 0;
    if (block->tag == 0) {
        // A freed block keeps its size and guards until it is reused.
        if (block->frontGuard == kGuard && block->size <= 0x7fffffffu &&
            reinterpret_cast<uintptr_t>(trailing_guard(block)) + 4 <= highWater &&
            *trailing_guard(block) == kGuard)
            std::fputs("Block is valid, but FREE!\n", stderr);
        return 0;
    }
    if (!valid_tag(block->tag))
        return 0;
    if (block->frontGuard != kGuard || *trailing_guard(block) != kGuard)
        return 0;
    return 1;
}

void MM_super_paranoid()
{
    for (int c = 0; c < kClassCount; ++c) {
        bool bad = false;
        for (BlockHeader *b = activeList[c]; b; b = b->next)
            if (!MMisValid(user_area(b))) {
                char text[64];
                std::snprintf(text, sizeof text, "corrupt active block 0x%08lx found",
                              (unsigned long)reinterpret_cast<uintptr_t>(b));
                abrt("MM_super_paranoid", text);
                bad = true;
            }
        if (bad)
            return;
    }
}

void MM_block_stats(void *pointer, int checkGuards)
{
    if (!pointer) {
        std::fputs("Pointer is NULL\n", stderr);
        return;
    }
    BlockHeader *block = header_of(pointer);
    if (is_bogus(block)) {
        std::fprintf(stderr, "Pointer %08lX is bogus\n", (unsigned long)reinterpret_cast<uintptr_t>(pointer));
        return;
    }
    std::fprintf(stderr, "Info for block at %08lX:\n", (unsigned long)reinterpret_cast<uintptr_t>(block));
    std::fprintf(stderr, "\tBlock size = %ld\n", (long)block->size);
    std::fputs(block->tag == 0 ? "\tBlock is FREE!\n" : "\tBlock is in use.\n", stderr);
    std::fprintf(stderr, "\tBin = %08lX\n", (unsigned long)block->tag);
    std::fprintf(stderr, "\tPrev block = %08lX, Next block = %08lX\n",
                 (unsigned long)reinterpret_cast<uintptr_t>(block->prev),
                 (unsigned long)reinterpret_cast<uintptr_t>(block->next));
    std::fputs("\n", stderr);
    if (checkGuards)
        check_guards(block, "MMfree");
}

void MMout_of_memory(long size)
{
    std::fflush(stderr);
    std::fprintf(stderr, "Out of memory allocating %ld bytes.\n", size);
    MMprintStats();
    std::exit(1);
}

void MMrelease() { std::abort(); }

namespace {

// The whole pages inside [start, start + bytes): false when there are none.
bool whole_pages(void *start, size_t bytes, uintptr_t *first, uintptr_t *end, long *page)
{
    *page = sysconf(_SC_PAGESIZE);
    if (!start || *page <= 0)
        return false;
    *first = (reinterpret_cast<uintptr_t>(start) + (uintptr_t)*page - 1) & ~((uintptr_t)*page - 1);
    *end = (reinterpret_cast<uintptr_t>(start) + bytes) & ~((uintptr_t)*page - 1);
    return *end > *first;
}

} // namespace

size_t release_resident_pages(void *start, size_t bytes)
{
    uintptr_t first = 0, end = 0;
    long page = 0;
    if (!whole_pages(start, bytes, &first, &end, &page) ||
        madvise(reinterpret_cast<void *>(first), end - first, MADV_DONTNEED) != 0)
        return 0;
    return end - first;
}

size_t release_zero_pages(void *start, size_t bytes)
{
    uintptr_t first = 0, end = 0;
    long page = 0;
    if (!whole_pages(start, bytes, &first, &end, &page))
        return 0;
    size_t pages = (end - first) / (size_t)page, words = (size_t)page / sizeof(uint64_t), released = 0;
    // Pages that are not resident are not read (a read would map them).
    std::vector<unsigned char> residency(pages);
    if (mincore(reinterpret_cast<void *>(first), end - first, residency.data()) != 0)
        return 0;
    size_t run = 0; // zero pages in a row before page p
    auto flush = [&](size_t p) {
        if (run)
            released += release_resident_pages(reinterpret_cast<void *>(first + (p - run) * (size_t)page),
                                               run * (size_t)page);
        run = 0;
    };
    for (size_t p = 0; p < pages; ++p) {
        uint64_t any = 1;
        if (residency[p] & 1) {
            const auto *w = reinterpret_cast<const uint64_t *>(first + p * (size_t)page);
            any = 0;
            for (size_t k = 0; k < words; ++k)
                any |= w[k];
        }
        if (any == 0)
            ++run;
        else
            flush(p);
    }
    flush(pages);
    return released;
}
