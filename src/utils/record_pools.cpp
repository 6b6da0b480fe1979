#include "utils/record_pools.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "qcl/qcl.h"
#include "qcl/sanitizer.h"
#include "utils/utils.h"

namespace {

constexpr int kMmValid = -4;
constexpr int kMmReleased = 4;
constexpr int kSmValid = -5;
// Chunks from this size on are shared by all classes of a block manager.
constexpr int kSharedChunk = 16 * 1024;

int round_up(int value, int step) { return (value + step - 1) / step * step; }

// A damaged descriptor means memory has been overwritten; going on would only
// spread the damage, so the program stops here.
void check_mm(const mm_descriptor *mm)
{
    if (!mm || mm->magic != kMmValid) {
        status_printf("ipmm: bad descriptor\n");
        std::abort();
    }
}

void check_sm(const sm_descriptor *sm)
{
    if (!sm || sm->magic != kSmValid) {
        status_printf("ipsm:  bad descriptor\n");
        std::abort();
    }
}

// A small chunk is cut into blocks of one class at once, linked in address
// order: every class keeps the slack of its own chunks, so a manager that
// lives from one netlist to the next settles at the chunks it needs.
bool refill_class(mm_descriptor *mm, int size_class)
{
    char *chunk = static_cast<char *>(qcl_malloc(mm->chunk_size));
    if (!chunk)
        return false;
    *reinterpret_cast<void **>(chunk) = mm->chunks;
    mm->chunks = chunk;
    int block_size = mm->header_size + (size_class + 1) * mm->granularity;
    int count = (mm->chunk_size - mm->granularity) / block_size;
    void **link = &mm->free_lists[size_class];
    char *block = chunk + mm->granularity;
    for (int i = 0; i < count; ++i, block += block_size) {
        *reinterpret_cast<int *>(block) = size_class;
        void *user = block + mm->header_size;
        *link = user;
        link = reinterpret_cast<void **>(user);
    }
    *link = nullptr;
    return true;
}

// A large chunk is shared by all classes: one block at a time is cut from
// the newest chunk, a fresh one taken when the rest of the newest is too
// short (that rest is left unused). Blocks of one class asked for in a row lie
// in address order.
void *carve_block(mm_descriptor *mm, int size_class)
{
    int block_size = mm->header_size + (size_class + 1) * mm->granularity;
    if (mm->carve_end - mm->carve < block_size) {
        char *chunk = static_cast<char *>(qcl_malloc(mm->chunk_size));
        if (!chunk)
            return nullptr;
        *reinterpret_cast<void **>(chunk) = mm->chunks;
        mm->chunks = chunk;
        mm->carve = chunk + mm->granularity;
        mm->carve_end = chunk + mm->chunk_size;
    }
    char *block = mm->carve;
    mm->carve += block_size;
    *reinterpret_cast<int *>(block) = size_class;
    return block + mm->header_size;
}

// The saved top is kept as an offset so that the header stays 16 bytes.
struct sm_chunk_header {
    char *previous;
    int size;
    int saved_top;
};

int sm_header_size(const sm_descriptor *sm) { return round_up((int)sizeof(sm_chunk_header), sm->granularity); }

sm_chunk_header *chunk_header(char *chunk) { return reinterpret_cast<sm_chunk_header *>(chunk); }

char *new_sm_chunk(sm_descriptor *sm, int size, char *previous)
{
    char *chunk = static_cast<char *>(qcl_malloc(size));
    if (!chunk)
        return nullptr;
    sm_chunk_header *header = chunk_header(chunk);
    header->previous = previous;
    header->size = size;
    header->saved_top = sm_header_size(sm);
    return chunk;
}

}  // namespace

mm_descriptor *mm_init(int largest, int granularity, int chunk)
{
    if (largest <= 0)
        largest = 200;
    granularity = granularity <= 8 ? 8 : round_up(granularity, 8);
    if (chunk <= 0)
        chunk = 2040;
    if (chunk < 4 * largest)
        chunk = 4 * largest;
    auto *mm = static_cast<mm_descriptor *>(qcl_calloc(1, sizeof(mm_descriptor)));
    if (!mm)
        return nullptr;
    int classes = (largest + granularity - 1) / granularity;
    mm->free_lists = static_cast<void **>(qcl_calloc(classes, sizeof(void *)));
    if (!mm->free_lists) {
        MMfree(mm);
        return nullptr;
    }
    mm->last_class = classes - 1;
    mm->chunk_size = chunk;
    mm->granularity = granularity;
    mm->header_size = granularity;
    mm->magic = kMmValid;
    return mm;
}

void *mm_alloc(mm_descriptor *mm, int size)
{
    check_mm(mm);
    if (size <= 0)
        return nullptr;
    // A request whose rounding would pass INT_MAX cannot be had.
    int granule = mm->granularity;
    if (size > INT_MAX - 2 * granule)
        return nullptr;
    // Every manager the program makes counts in granules of 8 bytes: a shift
    // instead of a division on the parser's and the set-up records' hot path.
    int size_class = (granule == 8 ? (size + 7) >> 3 : (size + granule - 1) / granule) - 1;
    if (size_class > mm->last_class) {
        // Too large to pool: a block of its own, released on mm_free.
        char *block = static_cast<char *>(
            qcl_malloc(mm->header_size + round_up(size, mm->granularity)));
        if (!block)
            return nullptr;
        *reinterpret_cast<int *>(block) = size_class;
        return block + mm->header_size;
    }
    void *user = mm->free_lists[size_class];
    if (!user) {
        if (mm->chunk_size >= kSharedChunk)
            return carve_block(mm, size_class);
        if (!refill_class(mm, size_class))
            return nullptr;
        user = mm->free_lists[size_class];
    }
    mm->free_lists[size_class] = *static_cast<void **>(user);
    return user;
}

void mm_free(mm_descriptor *mm, void *block)
{
    check_mm(mm);
    if (!block)
        return;
    char *header = static_cast<char *>(block) - mm->header_size;
    int size_class = *reinterpret_cast<int *>(header);
    if (size_class > mm->last_class) {
        MMfree(header);
        return;
    }
    *static_cast<void **>(block) = mm->free_lists[size_class];
    mm->free_lists[size_class] = block;
}

void mm_release_all(mm_descriptor *mm)
{
    check_mm(mm);
    mm->magic = kMmReleased;
    void *chunk = mm->chunks;
    while (chunk) {
        void *next = *static_cast<void **>(chunk);
        MMdiscard(chunk);
        chunk = next;
    }
    MMfree(mm->free_lists);
    MMfree(mm);
}

namespace {

#if defined(ZV_ADDRESS_SANITIZER)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr int kLargestRecord = 256;
constexpr int kRecordChunk = 64 * 1024;
// The class word of a record that is a block of its own.
constexpr int kOwnBlock = INT_MAX;

mm_descriptor *records = nullptr;
long live_records = 0;
long record_chunks = 0;

bool records_checked()
{
    return kSanitized || malloc_fill_byte != -1 || malloc_free_fill_byte != -1 || MM_do_paranoid;
}

} // namespace

void *record_alloc(size_t bytes)
{
    if (!records) {
        // Creating the manager reads the allocator's environment keys first.
        records = mm_init(kLargestRecord, 8, kRecordChunk);
        if (!records)
            return nullptr;
        record_chunks = 0;
    }
    void *record;
    if (bytes > kLargestRecord || records_checked()) {
        // Header granule, then the record: the guards of the block are the record's.
        if (bytes > static_cast<size_t>(INT_MAX) - 8)
            return nullptr;
        char *block = static_cast<char *>(MMcalloc(1, bytes + 8));
        if (!block)
            return nullptr;
        *reinterpret_cast<int *>(block) = kOwnBlock;
        record = block + 8;
    } else {
        void *newest = records->chunks;
        record = mm_alloc(records, bytes > 0 ? static_cast<int>(bytes) : 1);
        if (!record)
            return nullptr;
        if (records->chunks != newest)
            ++record_chunks;
        std::memset(record, 0, bytes);
    }
    ++live_records;
    return record;
}

void record_free(void *record)
{
    if (!record)
        return;
    char *header = static_cast<char *>(record) - 8;
    if (*reinterpret_cast<int *>(header) == kOwnBlock)
        MMfree(header);
    else
        mm_free(records, record);
    if (--live_records == 0) {
        mm_release_all(records);
        records = nullptr;
        record_chunks = 0;
    }
}

long record_count() { return live_records; }

long record_pool_blocks() { return records ? record_chunks + 2 : 0; }

sm_descriptor *sm_init(int granularity, int chunk)
{
    if (granularity <= 0)
        granularity = 4;
    if (chunk <= 0)
        chunk = 2040;
    auto *sm = static_cast<sm_descriptor *>(qcl_calloc(1, sizeof(sm_descriptor)));
    if (!sm)
        return nullptr;
    sm->granularity = granularity;
    sm->chunk_size = round_up(chunk, granularity);
    sm->magic = kSmValid;
    char *first = new_sm_chunk(sm, sm->chunk_size, nullptr);
    if (!first) {
        MMfree(sm);
        return nullptr;
    }
    sm->current = first;
    sm->top = first + sm_header_size(sm);
    sm->end = first + sm->chunk_size;
    return sm;
}

void *sm_alloc(sm_descriptor *sm, int size)
{
    check_sm(sm);
    if (size < 0)
        return nullptr;
    size = round_up(size, sm->granularity);
    if (sm->end - sm->top < size) {
        int header = sm_header_size(sm);
        int chunk_size = header + size > sm->chunk_size ? header + size : sm->chunk_size;
        char *chunk = new_sm_chunk(sm, chunk_size, sm->current);
        if (!chunk)
            return nullptr;  // the descriptor stays as it was
        chunk_header(sm->current)->saved_top = int(sm->top - sm->current);
        sm->current = chunk;
        sm->top = chunk + header;
        sm->end = chunk + chunk_size;
    }
    char *block = sm->top;
    sm->top += size;
    chunk_header(sm->current)->saved_top = int(sm->top - sm->current);
    return block;
}

void sm_free(sm_descriptor *sm, void *pointer)
{
    check_sm(sm);
    char *block = static_cast<char *>(pointer);
    int header = sm_header_size(sm);
    // Everything allocated after the block goes with it, so chunks opened after
    // the block's own chunk are released whole before the top moves back.
    char *chunk = sm->current;
    while (chunk && !(block >= chunk + header && block <= chunk + chunk_header(chunk)->size))
        chunk = chunk_header(chunk)->previous;
    if (!chunk) {
        status_fflush(status_stderr());
        std::fputs("SM: Bad ptr handed to sm_free\n", status_stderr());
        std::abort();
    }
    while (sm->current != chunk) {
        char *previous = chunk_header(sm->current)->previous;
        MMfree(sm->current);
        sm->current = previous;
    }
    sm->top = block;
    sm->end = chunk + chunk_header(chunk)->size;
    chunk_header(chunk)->saved_top = int(block - chunk);
}

void sm_release_all(sm_descriptor *sm)
{
    check_sm(sm);
    sm->magic = 0;
    char *chunk = sm->current;
    while (chunk) {
        char *previous = chunk_header(chunk)->previous;
        MMdiscard(chunk);
        chunk = previous;
    }
    MMfree(sm);
}
