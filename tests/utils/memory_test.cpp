#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "qcl/sanitizer.h"
#include "utils/utils.h"

namespace {

// Faults are reported and the caller continues, so that the report can be read.
class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MM_abort_on_error = 0;
        malloc_fill_byte = -1;
        malloc_free_fill_byte = -1;
        MM_do_paranoid = 0;
    }
    void TearDown() override
    {
        MM_abort_on_error = 1;
        malloc_fill_byte = -1;
        malloc_free_fill_byte = -1;
        MM_do_paranoid = 0;
    }
};

// A block needs the rounded request plus 40 bytes (32-byte header for 64-bit
// links, trailing guard, alignment). Classes up to 256 step by 8 bytes; above,
// each octave has 32 steps of 1/64 of its upper bound.
TEST_F(AllocatorTest, SizeClassesFollowTheRoundedRequest)
{
    struct Case {
        size_t request;
        int sizeClass;
        long blockSize;
    } cases[] = {
        {0, 5, 40},       // empty user area
        {1, 6, 48},       // rounded to 8
        {8, 6, 48},
        {2008, 256, 2048}, // last of the 8-byte steps
        {2009, 257, 2112}, // first octave above 2048: 2048 + 1*64
        {4056, 288, 4096}, // 2048 + 32*64
        {4057, 321, 4224}, // 4096 + 1*128
    };
    for (const Case &c : cases) {
        EXPECT_EQ(MMsizeClass(c.request), c.sizeClass) << c.request;
        EXPECT_EQ(MMclassBlockSize(c.sizeClass), c.blockSize) << c.request;
        EXPECT_GE(MMclassBlockSize(c.sizeClass), (long)((c.request + 7) / 8 * 8 + 40));
    }
}

TEST_F(AllocatorTest, ZeroSizeGivesAValidBlock)
{
    void *p = MMalloc(0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MMisValid(p), 1);
    MMfree(p);
}

TEST_F(AllocatorTest, StatisticsCountLiveBlocksAndBytes)
{
    long objects0, chunks0, active0, allocated0, max0;
    MMstats(&objects0, &chunks0, &active0, &allocated0, &max0);
    void *a = MMalloc(100); // rounded to 104
    void *b = MMalloc(3);   // rounded to 8
    long objects, chunks, active, allocated, maxActive;
    MMstats(&objects, &chunks, &active, &allocated, &maxActive);
    EXPECT_EQ(objects - objects0, 2);
    EXPECT_EQ(active - active0, 112);
    EXPECT_GE(allocated, 524288);
    EXPECT_EQ(allocated % 524288, 0);
    MMfree(a);
    MMfree(b);
    MMstats(&objects, &chunks, &active, &allocated, &maxActive);
    EXPECT_EQ(objects, objects0);
    EXPECT_EQ(active, active0);
    EXPECT_GE(maxActive, active0 + 112);
}

TEST_F(AllocatorTest, FreedBlocksAreReusedByTheirClass)
{
    void *a = MMalloc(64);
    MMfree(a);
    void *b = MMalloc(60);
    EXPECT_EQ(a, b); // same class: popped from its free list
    MMfree(b);
    // Above 2048 bytes one class serves several rounded sizes: a shorter
    // request reuses the block with its guard moved in.
    char *longer = static_cast<char *>(MMalloc(2070));
    MMfree(longer);
    char *shorter = static_cast<char *>(MMalloc(2009));
    EXPECT_EQ(shorter, longer);
    shorter[2008] = 1;
    EXPECT_EQ(MMisValid(shorter), 1);
    MMfree(shorter);
}

TEST_F(AllocatorTest, CallocZeroesAndRefusesOverflow)
{
    unsigned char *p = static_cast<unsigned char *>(MMcalloc(10, 10));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(p[i], 0);
    MMfree(p);
    EXPECT_EQ(MMcalloc(0x10000, 0x10000), nullptr);
}

TEST_F(AllocatorTest, ReallocShrinksInPlaceAndMovesWhenOutgrown)
{
    char *p = static_cast<char *>(MMalloc(200));
    std::memset(p, 'q', 200);
    EXPECT_EQ(MMrealloc(p, 50), p);
    EXPECT_EQ(MMrealloc(p, 200), p); // still within the class capacity
    char *moved = static_cast<char *>(MMrealloc(p, 5000));
    ASSERT_NE(moved, nullptr);
    EXPECT_NE(moved, p);
    for (int i = 0; i < 50; ++i) // what the shrunken block still held
        ASSERT_EQ(moved[i], 'q');
    EXPECT_EQ(MMisValid(moved), 1);
    MMfree(moved);
    void *fresh = MMrealloc(nullptr, 16);
    EXPECT_EQ(MMisValid(fresh), 1);
    MMfree(fresh);
}

TEST_F(AllocatorTest, MisuseIsReported)
{
    char *p = static_cast<char *>(MMalloc(16));
    ::testing::internal::CaptureStderr();
    MMfree(p);
    MMfree(p);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("MMfree: attempt to free pointer that is already free."),
              std::string::npos);

    char *q = static_cast<char *>(MMalloc(16));
    q[16] = 'x'; // one byte past the rounded size
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MMisValid(q), 0);
    MMfree(q);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("MMfree: corrupt pointer (write past end of object)."),
              std::string::npos);

#if !defined(ZV_ADDRESS_SANITIZER) // the sanitizer itself stops writes into the slack
    char *r = static_cast<char *>(MMalloc(13));
    r[14] = 'x'; // inside the rounding slack: not a fault of the guards
    EXPECT_EQ(MMisValid(r), 1);
    ::testing::internal::CaptureStderr();
    MMfree(r);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
#endif

    char *s = static_cast<char *>(MMalloc(16));
    s[-4] = 'x'; // the front guard
    ::testing::internal::CaptureStderr();
    MMfree(s);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("write before beginning of object"), std::string::npos);

    int local = 0;
    ::testing::internal::CaptureStderr();
    MMfree(&local);
    EXPECT_EQ(MMrealloc(&local, 8), nullptr);
    std::string bogus = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(bogus.find("MMfree: attempt to free bogus pointer."), std::string::npos);
    EXPECT_NE(bogus.find("MMrealloc: attempt to realloc bogus pointer."), std::string::npos);
}

TEST_F(AllocatorTest, FillBytesMarkNewAndFreedBlocks)
{
    setenv("_ZV_VRT_MALLOC_FILL_BYTE", "cd", 1);
    setenv("_ZV_VRT_MALLOC_FREE_FILL_BYTE", "dd", 1);
    MM_initialize_environment();
    unsigned char *p = static_cast<unsigned char *>(MMalloc(24));
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(p[i], 0xcd);
    MMfree(p);
#if !defined(ZV_ADDRESS_SANITIZER) // freed memory is not readable under the sanitizer
    for (int i = 0; i < 24; ++i)
        ASSERT_EQ(p[i], 0xdd);
#endif
    unsetenv("_ZV_VRT_MALLOC_FILL_BYTE");
    unsetenv("_ZV_VRT_MALLOC_FREE_FILL_BYTE");
}

TEST_F(AllocatorTest, ParanoidKeyLetters)
{
    struct Case {
        const char *value;
        int paranoid;
    } cases[] = {{"s", 1}, {"s!s", 0}, {"!ss", 1}, {"x", 0}};
    for (const Case &c : cases) {
        MM_do_paranoid = 0;
        setenv("_ZV_VRT_MALLOC", c.value, 1);
        MM_initialize_environment();
        EXPECT_EQ(MM_do_paranoid, c.paranoid) << c.value;
    }
    unsetenv("_ZV_VRT_MALLOC");
    MM_do_paranoid = 0;
}

TEST_F(AllocatorTest, ParanoidCheckFindsDamagedLiveBlock)
{
    char *p = static_cast<char *>(MMalloc(32));
    p[32] = 1;
    ::testing::internal::CaptureStderr();
    MM_super_paranoid();
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("corrupt active block"), std::string::npos);
    // Repair the guard before freeing: the word is 0xa5 in every byte.
    std::memset(p + 32, 0xa5, 4);
    MMfree(p);
}

TEST_F(AllocatorTest, OversizedRequestsFailAndStatisticsPrintInKilobytes)
{
    EXPECT_EQ(MMalloc((size_t)0x80000000u), nullptr);
    EXPECT_EQ(MMsizeClass((size_t)0x80000000u), -1);
    void *p = MMalloc(16);
    EXPECT_EQ(MMrealloc(p, (size_t)0x80000000u), nullptr); // the old block stays
    EXPECT_EQ(MMisValid(p), 1);
    MMfree(p);
    ::testing::internal::CaptureStderr();
    MMprintStats();
    std::string line = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(line.find("K bytes ("), std::string::npos);
    EXPECT_NE(line.find(" objects) active out of "), std::string::npos);
    EXPECT_EQ(line.back(), '\n');
    ::testing::internal::CaptureStderr();
    MM_block_stats(nullptr, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Pointer is NULL\n");
}

TEST_F(AllocatorTest, LargeBlocksComeFromTheirOwnChunks)
{
    void *big = MMalloc(3 * 1024 * 1024);
    ASSERT_NE(big, nullptr);
    std::memset(big, 1, 3 * 1024 * 1024);
    EXPECT_EQ(MMisValid(big), 1);
    MMfree(big);
}

// A large zero-filled block comes from memory mapped for it and not yet
// written: it reads as zeros without being cleared, and its pages become
// resident only as they are written (a vector that is never used costs no
// memory). Only the pages of the header and the trailing guard are written,
// which with transparent huge pages may bring in 2 MiB each, so of 16 MiB at
// most a quarter may be resident. Freed and handed out again, or with a fill
// byte set, it is cleared.
TEST_F(AllocatorTest, LargeZeroFilledBlocksStayUntouchedUntilWritten)
{
    const size_t bytes = 16u << 20;
    auto *fresh = static_cast<unsigned char *>(MMcalloc(bytes, 1));
    ASSERT_NE(fresh, nullptr);
    long page = sysconf(_SC_PAGESIZE);
    uintptr_t first = (reinterpret_cast<uintptr_t>(fresh) + page - 1) & ~static_cast<uintptr_t>(page - 1);
    size_t pages = (bytes - page) / page - 1;
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(mincore(reinterpret_cast<void *>(first), pages * page, resident.data()), 0);
    size_t touched = 0;
    for (unsigned char r : resident)
        touched += r & 1;
    EXPECT_LE(touched, pages / 4);
    for (size_t i = 0; i < bytes; i += 4096)
        ASSERT_EQ(fresh[i], 0) << i;
    EXPECT_EQ(fresh[bytes - 1], 0);
    EXPECT_EQ(MMisValid(fresh), 1);
    std::memset(fresh, 7, bytes);
    MMfree(fresh);

    auto *reused = static_cast<unsigned char *>(MMcalloc(bytes, 1));
    ASSERT_EQ(reused, fresh);
    for (size_t i = 0; i < bytes; ++i)
        ASSERT_EQ(reused[i], 0) << i;
    MMfree(reused);

    malloc_fill_byte = 0x5c;
    auto *filled = static_cast<unsigned char *>(MMcalloc(bytes / 2 + 8, 1));
    ASSERT_NE(filled, nullptr);
    for (size_t i = 0; i < bytes / 2 + 8; ++i)
        ASSERT_EQ(filled[i], 0) << i;
    MMfree(filled);
}

// Pages of `block` from its first whole page on, `count` of them, that are resident.
size_t resident_pages(const void *block, size_t count)
{
    long page = sysconf(_SC_PAGESIZE);
    uintptr_t first = (reinterpret_cast<uintptr_t>(block) + page - 1) & ~static_cast<uintptr_t>(page - 1);
    std::vector<unsigned char> resident(count);
    if (mincore(reinterpret_cast<void *>(first), count * page, resident.data()) != 0)
        return count + 1;
    size_t n = 0;
    for (unsigned char r : resident)
        n += r & 1;
    return n;
}

// A discarded block gives the whole pages of its user area back: written
// through (all 64 inner pages resident), after the discard none of them is,
// and handed out again from its class the block reads as zeros there while
// the header and trailing guard stay sound (the paranoid walk and the block
// check find nothing wrong).
TEST_F(AllocatorTest, DiscardedBlocksGiveTheirPagesBack)
{
    long page = sysconf(_SC_PAGESIZE);
    const size_t bytes = 66 * static_cast<size_t>(page);
    auto *block = static_cast<unsigned char *>(MMalloc(bytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x33, bytes);
    EXPECT_EQ(resident_pages(block, 64), 64u);
    MMdiscard(block);
    EXPECT_EQ(resident_pages(block, 64), 0u);
    MM_do_paranoid = 1;
    auto *again = static_cast<unsigned char *>(MMalloc(bytes));
    ASSERT_EQ(again, block);
    EXPECT_EQ(MMisValid(again), 1);
    size_t inner = static_cast<size_t>(page) - reinterpret_cast<uintptr_t>(again) % static_cast<size_t>(page);
    for (size_t i = inner; i < inner + 64 * static_cast<size_t>(page); ++i)
        ASSERT_EQ(again[i], 0) << i;
    MMfree(again);
    MM_do_paranoid = 0;
}

// A block of 256 KiB and more that MMrealloc moves gives its pages back: the
// contents arrive whole in the new block and the old block's inner pages are
// no longer resident. A smaller block keeps its pages for its class.
TEST_F(AllocatorTest, OutgrownLargeBlocksGiveTheirPagesBack)
{
    long page = sysconf(_SC_PAGESIZE);
    struct Case {
        size_t bytes;
        bool discarded;
    };
    for (Case c : {Case{300 * 1024, true}, Case{64 * 1024, false}}) {
        auto *block = static_cast<unsigned char *>(MMalloc(c.bytes));
        ASSERT_NE(block, nullptr);
        for (size_t i = 0; i < c.bytes; ++i)
            block[i] = static_cast<unsigned char>(i * 7);
        size_t inner = c.bytes / static_cast<size_t>(page) - 2;
        EXPECT_EQ(resident_pages(block, inner), inner);
        auto *grown = static_cast<unsigned char *>(MMrealloc(block, 2 * c.bytes));
        ASSERT_NE(grown, nullptr);
        ASSERT_NE(grown, block);
        for (size_t i = 0; i < c.bytes; ++i)
            ASSERT_EQ(grown[i], static_cast<unsigned char>(i * 7)) << i;
        EXPECT_EQ(resident_pages(block, inner), c.discarded ? 0u : inner) << c.bytes;
        MMfree(grown);
    }
}

#if !defined(ZV_ADDRESS_SANITIZER)
// With a free fill byte the discard is a plain free: the freed block keeps
// the fill, so a read after the release still shows it (the sanitizer build
// forbids the read itself).
TEST_F(AllocatorTest, DiscardKeepsTheFreeFillVisible)
{
    malloc_free_fill_byte = 0xdd;
    const size_t bytes = 1 << 20;
    auto *block = static_cast<unsigned char *>(MMalloc(bytes));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x11, bytes);
    MMdiscard(block);
    for (size_t i = 0; i < bytes; i += 997)
        ASSERT_EQ(block[i], 0xdd) << i;
    EXPECT_EQ(MMisValid(block), 0);
}
#endif

#if !defined(ZV_ADDRESS_SANITIZER)
// A trim gives back the whole pages of blocks that were freed with MMfree
// (they stayed resident until then) and touches nothing else: the live blocks
// carved between them keep every byte and their guards, a freed block keeps
// its header and trailing guard (the block check still knows it as a freed
// block), and asked for again each size gets its own block back from its
// class, whole and writable.
TEST_F(AllocatorTest, TrimGivesFreedPagesBackAndKeepsLiveBlocks)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Odd sizes, so that the classes hold no blocks of other tests.
    const size_t freed[] = {21 * page + 120, 9 * page + 56};
    const size_t live[] = {3 * page + 200, 1000, 5 * page + 8};
    unsigned char *live_block[3];
    unsigned char *freed_block[2];
    live_block[0] = static_cast<unsigned char *>(MMalloc(live[0]));
    freed_block[0] = static_cast<unsigned char *>(MMalloc(freed[0]));
    live_block[1] = static_cast<unsigned char *>(MMalloc(live[1]));
    freed_block[1] = static_cast<unsigned char *>(MMalloc(freed[1]));
    live_block[2] = static_cast<unsigned char *>(MMalloc(live[2]));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(live_block[i], nullptr);
        std::memset(live_block[i], 0x40 + i, live[i]);
    }
    for (int i = 0; i < 2; ++i) {
        ASSERT_NE(freed_block[i], nullptr);
        std::memset(freed_block[i], 0x77, freed[i]);
        MMfree(freed_block[i]);
    }
    // Whole pages from the first page boundary inside each freed user area.
    const size_t inner[] = {freed[0] / page - 1, freed[1] / page - 1};
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(resident_pages(freed_block[i], inner[i]), inner[i]) << i;

    EXPECT_GE(MMtrim(), static_cast<long>((inner[0] + inner[1]) * page));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(resident_pages(freed_block[i], inner[i]), 0u) << i;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(MMisValid(freed_block[i]), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Block is valid, but FREE!\n") << i;
    }
    ::testing::internal::CaptureStderr();
    MM_super_paranoid();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(MMisValid(live_block[i]), 1) << i;
        for (size_t k = 0; k < live[i]; ++k)
            ASSERT_EQ(live_block[i][k], 0x40 + i) << i << " " << k;
    }

    MM_do_paranoid = 1;
    for (int i = 0; i < 2; ++i) {
        auto *again = static_cast<unsigned char *>(MMalloc(freed[i]));
        ASSERT_EQ(again, freed_block[i]) << i;
        EXPECT_EQ(MMisValid(again), 1);
        std::memset(again, 0x5a, freed[i]);
        for (size_t k = 0; k < freed[i]; k += 61)
            ASSERT_EQ(again[k], 0x5a) << k;
        MMfree(again);
    }
    MM_do_paranoid = 0;
    for (unsigned char *block : live_block)
        MMfree(block);
}

// Whether this system maps pages in on request (madvise MADV_POPULATE_WRITE)
// and backs anonymous memory with huge pages only where asked.
bool populate_on_request()
{
#if defined(MADV_POPULATE_WRITE)
    long page = sysconf(_SC_PAGESIZE);
    void *probe = mmap(nullptr, (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED)
        return false;
    bool works = madvise(probe, (size_t)page, MADV_POPULATE_WRITE) == 0;
    munmap(probe, (size_t)page);
    std::string huge;
    if (FILE *f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        char text[128] = {};
        huge = std::fgets(text, sizeof text, f) ? text : "";
        std::fclose(f);
    }
    return works && huge.find("[always]") == std::string::npos;
#else
    return false;
#endif
}

// A chunk carved into blocks has its pages mapped in as the blocks reach
// them, 64 KiB at a time: a block is resident whole as it is handed out, the
// rest of the chunk beyond the stretch is not. A block of 450,000 bytes
// (458,752 with its class) leaves less of any chunk than the next block of
// 300,000 (303,104) needs, so that one opens a fresh 512 KiB chunk; the
// blocks after it come from that partly used chunk, and after a trim has
// given the uncut rest back a block there is mapped in again. The guards
// still report writes past either end.
TEST_F(AllocatorTest, CarvedBlocksAreMappedInAndTheUncutRestIsNot)
{
    if (!populate_on_request())
        GTEST_SKIP() << "no MADV_POPULATE_WRITE, or huge pages always";
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t unit = 524288, header = 32;
    auto *filler = static_cast<char *>(MMalloc(450000));
    auto *fresh = static_cast<char *>(MMalloc(300000));
    ASSERT_NE(filler, nullptr);
    ASSERT_NE(fresh, nullptr);
    char *chunk = fresh - header;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(chunk) % page, 0u) << "not the start of a fresh chunk";
    // The block's 74 pages (303,104 bytes) are resident untouched; from the
    // end of the stretch after it (at most 64 KiB on) to the chunk's end none is.
    EXPECT_EQ(resident_pages(chunk, 303104 / page), 303104 / page);
    size_t untouched = (unit - 303104 - 65536) / page;
    EXPECT_EQ(resident_pages(chunk + 303104 + 65536, untouched), 0u);

    // Carved next, from the same chunk: a large block crossing the stretch
    // and a small one after it.
    auto *large = static_cast<char *>(MMalloc(100000)); // 100,352 with its class
    ASSERT_EQ(large - header, chunk + 303104);
    EXPECT_EQ(resident_pages(large - header, 100352 / page), 100352 / page);
    auto *small = static_cast<char *>(MMalloc(24));
    ASSERT_NE(small, nullptr);

    // The trim gives the uncut rest back; a block carved there afterwards is
    // mapped in whole again.
    MMtrim();
    auto *after_trim = static_cast<char *>(MMalloc(60000)); // 60,416 with its class
    ASSERT_NE(after_trim, nullptr);
    ASSERT_GE(after_trim - header, large - header + 100352);
    ASSERT_LE(after_trim - header + 60416, chunk + unit);
    // Its whole pages from the first page boundary on.
    EXPECT_EQ(resident_pages(after_trim - header, 60416 / page - 1), 60416 / page - 1);

    struct Damage {
        char *block;
        long at;
        const char *report;
    } damages[] = {
        {fresh, 300000, "MMfree: corrupt pointer (write past end of object)."},
        {large, -4, "MMfree: corrupt pointer (write before beginning of object)."},
        {small, 24, "MMfree: corrupt pointer (write past end of object)."},
        {after_trim, 60000, "MMfree: corrupt pointer (write past end of object)."},
    };
    for (const Damage &d : damages) {
        d.block[d.at] = 'x';
        ::testing::internal::CaptureStderr();
        MMfree(d.block);
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(d.report), std::string::npos) << d.at;
    }
    MMfree(filler);
}

// The zero-page release gives back exactly the resident pages that hold
// nothing but zeros: a live block cleared except for one byte in one page
// and a few bytes across a page boundary loses its other whole pages, reads
// the same bytes afterwards (zeros and the marks), keeps its guards and is
// written again as usual; a block of nonzero bytes keeps all its pages.
TEST_F(AllocatorTest, ZeroPagesGoBackAndBlocksKeepTheirBytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = 17 * page + 24; // an odd size: a class of its own
    auto *cleared = static_cast<unsigned char *>(MMalloc(bytes));
    auto *filled = static_cast<unsigned char *>(MMalloc(bytes + 8));
    ASSERT_NE(cleared, nullptr);
    ASSERT_NE(filled, nullptr);
    std::memset(cleared, 0, bytes);
    std::memset(filled, 0x31, bytes + 8);
    // The first whole page inside the block, and the marks.
    auto *first = reinterpret_cast<unsigned char *>((reinterpret_cast<uintptr_t>(cleared) + page - 1) & ~(page - 1));
    const size_t whole = (size_t)(cleared + bytes - first) / page;
    ASSERT_GE(whole, 16u);
    first[3 * page + 100] = 7;                  // page 3
    first[8 * page - 1] = first[8 * page] = 9;  // pages 7 and 8
    EXPECT_EQ(resident_pages(first, whole), whole);

    EXPECT_GE(MMreleaseZeroPages(), static_cast<long>((whole - 3) * page));
    for (size_t p = 0; p < whole; ++p)
        EXPECT_EQ(resident_pages(first + p * page, 1), p == 3 || p == 7 || p == 8 ? 1u : 0u) << p;
    EXPECT_EQ(resident_pages(reinterpret_cast<unsigned char *>(
                                 (reinterpret_cast<uintptr_t>(filled) + page - 1) & ~(page - 1)),
                             16),
              16u);
    for (size_t k = 0; k < bytes; ++k) {
        size_t at = (size_t)(cleared + k - first);
        unsigned char want = cleared + k < first ? 0 : at == 3 * page + 100 ? 7 : at == 8 * page - 1 || at == 8 * page ? 9 : 0;
        ASSERT_EQ(cleared[k], want) << k;
    }
    for (size_t k = 0; k < bytes + 8; ++k)
        ASSERT_EQ(filled[k], 0x31) << k;
    EXPECT_EQ(MMisValid(cleared), 1);
    EXPECT_EQ(MMisValid(filled), 1);
    std::memset(cleared, 0x5a, bytes);
    for (size_t k = 0; k < bytes; k += 61)
        ASSERT_EQ(cleared[k], 0x5a) << k;
    MMfree(cleared);
    MMfree(filled);
}

// With a free fill byte a trim gives nothing back, so that a read after a
// free still shows the fill.
TEST_F(AllocatorTest, TrimKeepsTheFreeFillVisible)
{
    malloc_free_fill_byte = 0xdd;
    const size_t bytes = 40 * static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto *block = static_cast<unsigned char *>(MMalloc(bytes));
    ASSERT_NE(block, nullptr);
    MMfree(block);
    EXPECT_EQ(MMtrim(), 0);
    for (size_t i = 0; i < bytes; i += 997)
        ASSERT_EQ(block[i], 0xdd) << i;
}
#endif

#if defined(ZV_ADDRESS_SANITIZER)
TEST(AllocatorDeathTest, SanitizerSeesUseAfterFreeAndOverrun)
{
    EXPECT_DEATH(
        {
            volatile char *p = static_cast<char *>(MMalloc(24));
            MMfree(const_cast<char *>(p));
            p[3] = 1;
        },
        "AddressSanitizer");
    EXPECT_DEATH(
        {
            volatile char *p = static_cast<char *>(MMalloc(13));
            p[13] = 1;
        },
        "AddressSanitizer");
}
#endif

TEST(AllocatorDeathTest, DoubleFreeAbortsByDefault)
{
    EXPECT_DEATH(
        {
            void *p = MMalloc(8);
            MMfree(p);
            MMfree(p);
        },
        "attempt to free pointer that is already free");
}

} // namespace
