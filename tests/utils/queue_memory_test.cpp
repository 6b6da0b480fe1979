#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "utils/dq.h"
#include "utils/record_pools.h"
#include "qcl/sanitizer.h"
#include "utils/utils.h"

namespace {

std::vector<std::string> items_of(dq *queue)
{
    std::vector<std::string> out;
    for (dq_node *node = queue->head; node; node = node->next)
        out.push_back(static_cast<const char *>(node->item));
    return out;
}

char a[] = "a", b[] = "b", c[] = "c", x[] = "x", y[] = "y";

TEST(Queue, PushPutAndPullOrder)
{
    dq *pushed = dq_init();
    dq_push(pushed, a);
    dq_push(pushed, b);
    EXPECT_EQ(dq_push(pushed, c), 3);
    EXPECT_EQ(items_of(pushed), (std::vector<std::string>{"c", "b", "a"}));

    dq *put = dq_init();
    dq_put(put, a);
    dq_put(put, b);
    dq_put(put, c);
    EXPECT_EQ(items_of(put), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(dq_pull(put, nullptr), c);
    EXPECT_EQ(items_of(put), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(put->tail->item, b);
    EXPECT_EQ(dq_pull(put, b), b);
    EXPECT_EQ(put->tail->item, a);
    EXPECT_EQ(dq_pull(put, c), nullptr);
    EXPECT_EQ(dq_get(put), a);
    EXPECT_EQ(dq_get(put), nullptr);
    EXPECT_EQ(put->head, nullptr);
    EXPECT_EQ(put->tail, nullptr);
    dq_free(put);
    dq_free(pushed);
}

TEST(Queue, InsertQueueAfterPosition)
{
    struct Case {
        int after;
        int status;
        std::vector<std::string> expected;
    } cases[] = {
        {2, 0, {"a", "b", "x", "y", "c"}},
        {3, 0, {"a", "b", "c", "x", "y"}},
        {4, -1, {"a", "b", "c"}},
        {0, 0, {"y", "x", "a", "b", "c"}},
    };
    for (const Case &test : cases) {
        dq *queue = dq_init();
        dq *other = dq_init();
        dq_put(queue, a);
        dq_put(queue, b);
        dq_put(queue, c);
        dq_put(other, x);
        dq_put(other, y);
        EXPECT_EQ(dq_insert_q(queue, other, test.after), test.status) << test.after;
        EXPECT_EQ(items_of(queue), test.expected) << test.after;
        EXPECT_EQ(dq_count(queue), int(test.expected.size()));
        EXPECT_EQ(std::string(static_cast<char *>(queue->tail->item)), test.expected.back());
        EXPECT_EQ(items_of(other), (std::vector<std::string>{"x", "y"}));
        dq_free(other);
        dq_free(queue);
    }
}

TEST(Queue, ForeachUnlinksAndStops)
{
    dq *queue = dq_init();
    dq_put(queue, a);
    dq_put(queue, b);
    dq_put(queue, c);
    static int visits;
    visits = 0;
    dq_foreach(queue, [](void *item) { ++visits; return item == b ? 3 : 0; });
    EXPECT_EQ(visits, 2);
    dq_foreach(queue, [](void *item) { return item == c ? 2 : 0; });
    EXPECT_EQ(items_of(queue), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(queue->tail->item, b);
    dq_foreach_with_ptr(queue, [](void *, void *) { return 2; }, nullptr);
    EXPECT_EQ(dq_count(queue), 0);
    EXPECT_EQ(queue->head, nullptr);
    EXPECT_EQ(queue->tail, nullptr);
    dq_put(queue, y);
    EXPECT_EQ(dq_search(queue, "y", [](const void *key, const void *item) {
                  return std::string(static_cast<const char *>(key)) == static_cast<const char *>(item) ? 0 : 1;
              }),
              y);
    dq_free(queue);
}

TEST(Queue, PoolIsRenewedAfterLastQueue)
{
    dq *first = dq_init();
    dq_put(first, a);
    dq_free(first);
    dq *second = dq_init();
    ASSERT_NE(second, nullptr);
    dq_put(second, b);
    EXPECT_EQ(dq_top(second), b);
    dq_free(second);
    EXPECT_EQ(dq_top(nullptr), nullptr);
}

long allocator_bytes()
{
    long bytes = 0;
    MMstats(nullptr, nullptr, &bytes, nullptr, nullptr);
    return bytes;
}

// The nodes of a long queue (a parse's) cost 24 bytes each, their slab's
// address and the node; once it is freed, the slabs it filled go back to the
// allocator, except those that a node of a queue that outlives it still
// holds (one every 20,000 nodes here: at most six of the largest slabs, 32
// KiB) and the one empty slab kept for reuse. The surviving queue reads
// back whole, and a new long queue fills the freed room again.
TEST(Queue, SlabsOfFreedNodesGoBack)
{
    dq *kept = dq_init();
    ASSERT_NE(kept, nullptr);
    long before = allocator_bytes();
    dq *parse = dq_init();
    const int count = 100000;
    for (int i = 0; i < count; ++i) {
        ASSERT_NE(dq_put(parse, b), nullptr);
        if (i % 20000 == 0)
            dq_put(kept, i == 0 ? a : c);
    }
    long during = allocator_bytes() - before;
    EXPECT_GE(during, 24L * count);
    EXPECT_LE(during, 25L * count + 32768);
    dq_free(parse);
    long after = allocator_bytes() - before;
    EXPECT_LE(after, 7L * 32768);
    EXPECT_EQ(items_of(kept), (std::vector<std::string>{"a", "c", "c", "c", "c"}));
    dq *again = dq_init();
    for (int i = 0; i < count; ++i)
        dq_push(again, x);
    EXPECT_EQ(dq_count(again), count);
    EXPECT_LE(allocator_bytes() - before, during + 32768);
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(dq_get(again), x);
    dq_free(again);
    dq_free(kept);
}

TEST(BlockManager, ClassesChunksAndReuse)
{
    mm_descriptor *mm = mm_init(12, 8, 0);
    ASSERT_NE(mm, nullptr);
    EXPECT_EQ(mm->last_class, 1);
    EXPECT_EQ(mm->chunk_size, 2040);
    EXPECT_EQ(mm->header_size, 8);
    // A 12-byte request takes a 16-byte block, 24 bytes with its header: 84 per chunk.
    std::vector<char *> blocks;
    for (int i = 0; i < 84; ++i)
        blocks.push_back(static_cast<char *>(mm_alloc(mm, 12)));
    for (int i = 1; i < 84; ++i)
        EXPECT_EQ(blocks[i] - blocks[i - 1], 24);
    char *next_chunk = static_cast<char *>(mm_alloc(mm, 12));
    EXPECT_NE(next_chunk - blocks.back(), 24);
    mm_free(mm, blocks[10]);
    mm_free(mm, blocks[20]);
    EXPECT_EQ(mm_alloc(mm, 16), blocks[20]);
    EXPECT_EQ(mm_alloc(mm, 9), blocks[10]);
    EXPECT_EQ(mm_alloc(mm, 0), nullptr);
    mm_release_all(mm);

    mm_descriptor *large = mm_init(0, 0, 0);
    void *big = mm_alloc(large, 201);
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x5a, 201);
    mm_free(large, big);
    // A request whose rounding to granules would pass INT_MAX is refused
    // (its class must not wrap to a negative index).
    EXPECT_EQ(mm_alloc(large, INT_MAX), nullptr);
    EXPECT_EQ(mm_alloc(large, INT_MAX - 8), nullptr);
    mm_release_all(large);

    // Granules of 24 bytes: 1..24 bytes are one class, 25..48 the next.
    mm_descriptor *coarse = mm_init(48, 24, 0);
    ASSERT_NE(coarse, nullptr);
    EXPECT_EQ(coarse->last_class, 1);
    char *wide = static_cast<char *>(mm_alloc(coarse, 25));
    char *narrow = static_cast<char *>(mm_alloc(coarse, 24));
    mm_free(coarse, wide);
    mm_free(coarse, narrow);
    EXPECT_EQ(mm_alloc(coarse, 48), wide);
    EXPECT_EQ(mm_alloc(coarse, 1), narrow);
    mm_release_all(coarse);
}

// With a large chunk the first blocks of different classes share it, each
// cut right behind the one before (16-byte block + 8-byte header, then a
// 40-byte block), and the rest of the chunk is not cut up; a freed block is
// taken again by its own class first. The release gives the chunk's pages
// back to the system.
TEST(BlockManager, ClassesShareTheNewestChunk)
{
    mm_descriptor *mm = mm_init(200, 8, 64 * 1024);
    ASSERT_NE(mm, nullptr);
    char *small = static_cast<char *>(mm_alloc(mm, 12));
    char *larger = static_cast<char *>(mm_alloc(mm, 40));
    char *small2 = static_cast<char *>(mm_alloc(mm, 16));
    char *chunk = static_cast<char *>(mm->chunks);
    EXPECT_EQ(small - chunk, 16);  // the chunk's link granule, then the block's header
    EXPECT_EQ(larger - small, 24);
    EXPECT_EQ(small2 - larger, 48);
    EXPECT_EQ(mm->carve_end - chunk, 64 * 1024);
    // The 65,432 bytes left after those 104 hold 2,726 more 24-byte blocks.
    for (int i = 0; i < 2726; ++i)
        mm_alloc(mm, 16);
    EXPECT_EQ(mm->chunks, chunk);
    EXPECT_EQ(mm->carve_end - mm->carve, 65432 - 2726 * 24);
    mm_alloc(mm, 16);
    EXPECT_NE(mm->chunks, chunk);
    mm_free(mm, larger);
    EXPECT_EQ(mm_alloc(mm, 33), larger);
    std::memset(chunk + 4096, 0x7e, 8 * 4096);
    mm_release_all(mm);
    long page = sysconf(_SC_PAGESIZE);
    uintptr_t first = (reinterpret_cast<uintptr_t>(chunk) + 4096 + page - 1) & ~static_cast<uintptr_t>(page - 1);
    unsigned char resident[4] = {};
    ASSERT_EQ(mincore(reinterpret_cast<void *>(first), 4 * page, resident), 0);
    for (unsigned char r : resident)
        EXPECT_EQ(r & 1, 0);
}

long live_blocks()
{
    long active = 0;
    MMstats(&active, nullptr, nullptr, nullptr, nullptr);
    return active;
}

// Set-up records come from the shared manager: zero-filled whatever was there
// before, records of one size cut one behind the other 8 bytes apart beyond
// their size (the allocator would put 40 between them), every size up to the
// largest pooled one and beyond it reads back, and when the last record goes
// the manager's blocks go too.
TEST(SetUpRecords, PooledRecordsReadBackAndGoWithTheLast)
{
    long blocks = live_blocks(), records = record_count();
    std::vector<char *> made;
    for (size_t bytes : {1, 8, 72, 73, 256, 257, 4000}) {
        char *record = static_cast<char *>(record_alloc(bytes));
        ASSERT_NE(record, nullptr) << bytes;
        for (size_t i = 0; i < bytes; ++i)
            ASSERT_EQ(record[i], 0) << bytes << " " << i;
        std::memset(record, 0x6b, bytes);
        made.push_back(record);
    }
    EXPECT_EQ(record_count(), records + 7);
    char *a = static_cast<char *>(record_alloc(80));
    char *b = static_cast<char *>(record_alloc(80));
#if !defined(ZV_ADDRESS_SANITIZER)
    EXPECT_EQ(b - a, 88);
#endif
    record_free(a);
    char *again = static_cast<char *>(record_alloc(77));
    EXPECT_EQ(again, a);
    for (size_t i = 0; i < 77; ++i)
        ASSERT_EQ(again[i], 0) << i;
    record_free(again);
    record_free(b);
    for (char *record : made)
        record_free(record);
    EXPECT_EQ(record_count(), records);
    if (records == 0) {
        EXPECT_EQ(record_pool_blocks(), 0);
        EXPECT_EQ(live_blocks(), blocks);
    }
}

#if !defined(ZV_ADDRESS_SANITIZER)
// Under the allocator's checks each record is a guarded block of its own: a
// write past its end is found by the block check, and the record still goes
// back through record_free.
TEST(SetUpRecords, CheckedRecordsAreGuardedBlocks)
{
    malloc_fill_byte = 0x5c;
    char *record = static_cast<char *>(record_alloc(40));
    ASSERT_NE(record, nullptr);
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(record[i], 0) << i;
    EXPECT_EQ(MMisValid(record - 8), 1);
    record[40] = 1;
    record[41] = 2;
    record[42] = 3;
    record[43] = 4;
    EXPECT_EQ(MMisValid(record - 8), 0);
    record[40] = record[41] = record[42] = record[43] = static_cast<char>(0xa5);
    EXPECT_EQ(MMisValid(record - 8), 1);
    malloc_fill_byte = -1;
    record_free(record);
}
#endif

TEST(StackAllocator, ChunksAndUnwinding)
{
    sm_descriptor *sm = sm_init(8, 0);
    ASSERT_NE(sm, nullptr);
    char *first_chunk = sm->current;
    char *block = static_cast<char *>(sm_alloc(sm, 10));
    EXPECT_EQ(block - first_chunk, 16);  // after a 16-byte chunk header
    char *later = static_cast<char *>(sm_alloc(sm, 8));
    EXPECT_EQ(later - block, 16);        // 10 rounded up to 16
    sm_free(sm, block);
    EXPECT_EQ(sm_alloc(sm, 4), block);

    char *big = static_cast<char *>(sm_alloc(sm, 3000));
    EXPECT_NE(sm->current, first_chunk);
    EXPECT_EQ(big - sm->current, 16);
    EXPECT_EQ(sm->end - sm->current, 3016);
    sm_alloc(sm, 100);
    // Unwinding to a block of the first chunk releases the newer chunk with it.
    sm_free(sm, block);
    EXPECT_EQ(sm->current, first_chunk);
    EXPECT_EQ(sm_alloc(sm, 4), block);
    sm_release_all(sm);
}

TEST(ParserMemoryDeathTest, DamagedDescriptorsAbort)
{
    mm_descriptor bad_mm{};
    EXPECT_DEATH(mm_alloc(&bad_mm, 8), "");
    sm_descriptor *sm = sm_init(8, 0);
    char outside[16];
    EXPECT_DEATH(sm_free(sm, outside), "SM: Bad ptr handed to sm_free");
    sm_release_all(sm);
}

}  // namespace
