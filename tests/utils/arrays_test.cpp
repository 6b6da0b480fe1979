// Spectral array pools: capacities, hand-out and return, doubling in place
// with every holder's pointer rewritten, matrix forms, and destruction.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "utils/arrays.h"

namespace {

struct Pool : ::testing::Test {
    CircuitData *saved = nullptr;
    CircuitData *data = nullptr;
    ArrayMemoryManager *pool = nullptr;
    void SetUp() override
    {
        saved = gCircuit;
        data = static_cast<CircuitData *>(std::calloc(1, sizeof(CircuitData)));
        data->MaxSpectralSize = 64; // U: MaxSpectralSize 512 divided by 8
        gCircuit = data;
    }
    void TearDown() override
    {
        DestroySpectralArrays(pool);
        std::free(data);
        gCircuit = saved;
        gHarmonicRelaxation = 0;
    }
    void Make(int count) { ASSERT_EQ(InitializeArrayMemoryManager(count, &pool), 0); }
    // Destroying clears the holders' pointers, so a test whose holders are
    // its own locals destroys the pool before they go.
    void Finish()
    {
        DestroySpectralArrays(pool);
        pool = nullptr;
    }
    int Capacity() { return ReportNumOfFreqsAllocated(pool); }
};

// A value that tells holder i, entry k apart from every other.
double Mark(int i, int k) { return 1000.0 * (i + 1) + k; }

TEST_F(Pool, CapacityIsThePowerOfTwoAtLeastTheCountAndEight)
{
    for (auto [count, capacity] : {std::pair{3, 8}, {9, 16}, {16, 16}, {0, 8}, {512, 512}}) {
        ArrayMemoryManager *m = nullptr;
        ASSERT_EQ(InitializeArrayMemoryManager(count, &m), 0);
        EXPECT_EQ(ReportNumOfFreqsAllocated(m), capacity) << count;
        EXPECT_EQ(SpectralArrayCount(m), count);
        DestroySpectralArrays(m);
    }
    EXPECT_EQ(ReportNumOfFreqsAllocated(nullptr), 0);
    DestroySpectralArrays(nullptr);
    ArrayMemoryManager *m = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(InitializeArrayMemoryManager(513, &m), 5);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(m, nullptr);
}

TEST_F(Pool, DoublingMovesOddSlotsAndRewritesEveryHolder)
{
    Make(8);
    // 70 vectors at capacity 8: a chunk of 64 slots and 6 of the next.
    std::vector<SpectralVector *> holders(70, nullptr);
    for (int i = 0; i < 70; ++i) {
        ASSERT_EQ(GetSpectralVector(&holders[i], pool), 0);
        EXPECT_EQ(SpectralSlotKind(holders[i]), kSpectralVectorKind);
        for (int k = 0; k < 8; ++k)
            holders[i][k] = {Mark(i, k), -Mark(i, k)};
    }
    int vectors, rows, tables;
    SpectralArrayChunkCounts(pool, &vectors, &rows, &tables);
    EXPECT_EQ(vectors, 2);
    // The second chunk has more than half its slots free: one chunk is
    // reserved, for the odd slots of the first.
    int capacity = 0;
    ASSERT_EQ(EnlargeSpectralArrays(16, &capacity, pool), 0);
    EXPECT_EQ(capacity, 16);
    SpectralArrayChunkCounts(pool, &vectors, &rows, &tables);
    EXPECT_EQ(vectors, 3);
    for (int i = 0; i < 70; ++i) {
        for (int k = 0; k < 8; ++k) {
            ASSERT_EQ(holders[i][k].Re, Mark(i, k)) << i << " " << k;
            ASSERT_EQ(holders[i][k].Im, -Mark(i, k));
        }
        for (int k = 8; k < 16; ++k)
            ASSERT_EQ(holders[i][k].Re, 0.0) << "tail of " << i << " entry " << k;
    }
    // Every vector now has room for 16 values of its own.
    for (int i = 0; i < 70; ++i)
        for (int k = 0; k < 16; ++k)
            holders[i][k] = {Mark(i, k), 0.0};
    for (int i = 0; i < 70; ++i)
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(holders[i][k].Re, Mark(i, k));
    Finish();
}

// A row keeps its blocks through a doubling, the ones that move to another
// chunk too (a holder may keep other data in a row between its loads).
TEST_F(Pool, DoublingKeepsEveryRowsBlocks)
{
    Make(8);
    std::vector<double *> rows(70, nullptr);
    for (int i = 0; i < 70; ++i) {
        ASSERT_EQ(GetConversionRow(&rows[i], pool), 0);
        for (int j = 0; j < 4 * 8; ++j)
            rows[i][j] = Mark(i, j);
    }
    int capacity = 0;
    ASSERT_EQ(EnlargeSpectralArrays(16, &capacity, pool), 0);
    ASSERT_EQ(capacity, 16);
    for (int i = 0; i < 70; ++i)
        for (int j = 0; j < 4 * 8; ++j)
            ASSERT_EQ(rows[i][j], Mark(i, j)) << "row " << i << " double " << j;
    Finish();
}

TEST_F(Pool, LowerCountClearsTailsAndTheLimitRefusesWithTheMessage)
{
    Make(8);
    SpectralVector *v = nullptr;
    ASSERT_EQ(GetSpectralVector(&v, pool), 0);
    for (int k = 0; k < 8; ++k)
        v[k] = {1.0 + k, 2.0};
    int capacity = 0;
    ASSERT_EQ(EnlargeSpectralArrays(5, &capacity, pool), 0);
    EXPECT_EQ(capacity, 8);
    EXPECT_EQ(SpectralArrayCount(pool), 5);
    EXPECT_EQ(v[4].Re, 5.0);
    EXPECT_EQ(v[5].Re, 0.0);
    EXPECT_EQ(v[7].Im, 0.0);

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(EnlargeSpectralArrays(600, &capacity, pool), 5);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("`600' are needed, and there is currently a maximum of `512'"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("(the current value is 512)"), std::string::npos);
    EXPECT_EQ(capacity, 8);
    EXPECT_EQ(Capacity(), 8);
    EXPECT_EQ(SpectralArrayCount(pool), 5);
    Finish();
}

TEST_F(Pool, ReturnedVectorMovedByADoublingIsHandedOutAtItsNewPlace)
{
    Make(8);
    SpectralVector *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(GetSpectralVector(&a, pool), 0);
    ASSERT_EQ(GetSpectralVector(&b, pool), 0);
    SpectralVector *oldB = b;
    ReturnSpectralVector(b, pool);
    int capacity = 0;
    ASSERT_EQ(EnlargeSpectralArrays(9, &capacity, pool), 0);
    ASSERT_EQ(GetSpectralVector(&c, pool), 0);
    // Slot 1 of two used moves to new slot 1, which begins where old slot 2 was.
    auto step = reinterpret_cast<std::uintptr_t>(oldB) - reinterpret_cast<std::uintptr_t>(a);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c), reinterpret_cast<std::uintptr_t>(a) + 2 * step);
    SpectralVector *d = nullptr;
    ASSERT_EQ(GetSpectralVector(&d, pool), 0);
    EXPECT_NE(d, c);
    EXPECT_NE(d, a);
    Finish();
}

// Fills a matrix entry (row k, column j) with a block that names it.
void FillBlock(ConversionMatrix *m, int k, int j, double base)
{
    for (int e = 0; e < 4; ++e)
        m[k].Row[4 * j + e] = base + 10.0 * k + 0.1 * j + 0.01 * e;
}

TEST_F(Pool, InflateKeepsTheDiagonalAndDeflateDropsTheRest)
{
    Make(8);
    ConversionMatrix *reduced = nullptr;
    ASSERT_EQ(GetConversionMatrix(&reduced, 0, pool), 0);
    EXPECT_EQ(SpectralSlotKind(reduced), kReducedMatrixKind);
    for (int k = 1; k < 8; ++k)
        EXPECT_EQ(reduced[k].Row, reduced[0].Row);
    for (int k = 0; k < 8; ++k)
        FillBlock(reduced, 0, k, 1.0); // diagonal term k in column k of the shared row
    ASSERT_EQ(ReturnConversionMatrix(reduced, pool), 0);

    ConversionMatrix *full = nullptr;
    ASSERT_EQ(GetConversionMatrix(&full, 1, pool), 0);
    EXPECT_EQ(SpectralSlotKind(full), kFullMatrixKind);
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            for (int e = 0; e < 4; ++e) {
                double expected = j == k ? 1.0 + 0.1 * k + 0.01 * e : 0.0;
                ASSERT_DOUBLE_EQ(full[k].Row[4 * j + e], expected) << k << " " << j;
            }
    for (int k = 0; k < 8; ++k)
        for (int j = 0; j < 8; ++j)
            FillBlock(full, k, j, 100.0);
    ASSERT_EQ(ReturnConversionMatrix(full, pool), 0);

    ConversionMatrix *again = nullptr;
    ASSERT_EQ(GetConversionMatrix(&again, 0, pool), 0);
    EXPECT_EQ(SpectralSlotKind(again), kReducedMatrixKind);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(again[k].Row, again[0].Row);
        EXPECT_DOUBLE_EQ(again[0].Row[4 * k + 3], 100.0 + 10.0 * k + 0.1 * k + 0.03);
    }
    // Improper tables are reported, never aborted on.
    SpectralVector *v = nullptr;
    ASSERT_EQ(GetSpectralVector(&v, pool), 0);
    auto *notATable = reinterpret_cast<ConversionMatrix *>(v);
    EXPECT_EQ(ReturnConversionMatrix(notATable, pool), 10);
    EXPECT_EQ(InflateConversionMatrix(notATable, pool), 10);
    EXPECT_EQ(DeflateConversionMatrix(notATable, pool), 10);
    Finish();
}

// A table's note word is its holder's: it starts at 0 in a fresh table and in
// one taken again from a free list (full and reduced alike), it stays through
// inflating and deflating, and it moves with the table when a doubling moves
// the odd tables to other chunks.
TEST_F(Pool, MatrixNoteIsTheHoldersAndMovesWithTheTable)
{
    Make(8);
    // 130 tables: more than the 64 of a chunk at capacity 8, so a doubling
    // moves the odd ones of full chunks into reserved chunks.
    std::vector<ConversionMatrix *> tables(130, nullptr);
    for (int i = 0; i < 130; ++i) {
        ASSERT_EQ(GetConversionMatrix(&tables[i], i % 2, pool), 0);
        EXPECT_EQ(ConversionMatrixNote(tables[i]), 0) << i;
        ConversionMatrixNote(tables[i]) = i + 1;
    }
    ASSERT_EQ(InflateConversionMatrix(tables[2], pool), 0);
    ASSERT_EQ(DeflateConversionMatrix(tables[3], pool), 0);
    EXPECT_EQ(ConversionMatrixNote(tables[2]), 3);
    EXPECT_EQ(ConversionMatrixNote(tables[3]), 4);
    const ConversionMatrix *before = tables[1];
    int capacity = 0;
    ASSERT_EQ(EnlargeSpectralArrays(16, &capacity, pool), 0);
    ASSERT_EQ(capacity, 16);
    EXPECT_NE(tables[1], before) << "an odd table moves";
    for (int i = 0; i < 130; ++i)
        ASSERT_EQ(ConversionMatrixNote(tables[i]), i + 1) << i;
    // Given back and taken again, by the same form and by the other.
    for (int i : {10, 11}) {
        ASSERT_EQ(ReturnConversionMatrix(tables[i], pool), 0);
        tables[i] = nullptr;
    }
    ASSERT_EQ(GetConversionMatrix(&tables[10], 1, pool), 0);
    ASSERT_EQ(GetConversionMatrix(&tables[11], 1, pool), 0);
    EXPECT_EQ(ConversionMatrixNote(tables[10]), 0);
    EXPECT_EQ(ConversionMatrixNote(tables[11]), 0);
    Finish();
}

TEST_F(Pool, HarmonicRelaxationHandsOutReducedMatrices)
{
    Make(8);
    gHarmonicRelaxation = 1;
    ConversionMatrix *m = nullptr;
    ASSERT_EQ(GetConversionMatrix(&m, 1, pool), 0);
    EXPECT_EQ(SpectralSlotKind(m), kReducedMatrixKind);
    EXPECT_EQ(GetConversionMatrixSize(0, pool), GetConversionRowSize(pool));
    // A full matrix is estimated at C / S + 1 row chunks, S = 8 U / C = 64.
    EXPECT_EQ(GetConversionMatrixSize(1, pool), GetConversionRowSize(pool) * (8 / 64 + 1));
    Finish();
}

TEST_F(Pool, MatricesAndRowsSurviveTwoDoublings)
{
    Make(8);
    // Holders live in fixed places: the pool rewrites them.
    struct Holder {
        ConversionMatrix *full = nullptr;
        ConversionMatrix *reduced = nullptr;
        double *row = nullptr;
        SpectralVector *vector = nullptr;
    };
    std::vector<Holder> holders(40);
    for (Holder &h : holders) {
        ASSERT_EQ(GetConversionMatrix(&h.full, 1, pool), 0);
        ASSERT_EQ(GetConversionMatrix(&h.reduced, 0, pool), 0);
        ASSERT_EQ(GetConversionRow(&h.row, pool), 0);
        ASSERT_EQ(GetSpectralVector(&h.vector, pool), 0);
    }
    ReturnConversionMatrix(holders[3].full, pool);
    holders[3].full = nullptr;
    ReturnConversionMatrix(holders[4].reduced, pool);
    holders[4].reduced = nullptr;
    int capacity = 0;
    ASSERT_EQ(EnlargeSpectralArrays(20, &capacity, pool), 0);
    EXPECT_EQ(capacity, 32);
    EXPECT_EQ(SpectralArrayCount(pool), 20);

    // Every piece has its own room at capacity 32: write everything, then read it back.
    const int c = 32;
    for (size_t i = 0; i < holders.size(); ++i) {
        Holder &h = holders[i];
        if (h.full) {
            ASSERT_EQ(SpectralSlotKind(h.full), kFullMatrixKind);
            for (int k = 0; k < c; ++k)
                for (int j = 0; j < c; ++j)
                    FillBlock(h.full, k, j, 1e4 * double(i));
        }
        if (h.reduced) {
            ASSERT_EQ(SpectralSlotKind(h.reduced), kReducedMatrixKind);
            for (int k = 1; k < c; ++k)
                ASSERT_EQ(h.reduced[k].Row, h.reduced[0].Row);
            for (int j = 0; j < c; ++j)
                FillBlock(h.reduced, 0, j, -1e4 * double(i));
        }
        for (int j = 0; j < 4 * c; ++j)
            h.row[j] = 7e6 + 100.0 * double(i) + j;
        for (int k = 0; k < c; ++k)
            h.vector[k] = {9e6 + double(i), double(k)};
    }
    for (size_t i = 0; i < holders.size(); ++i) {
        Holder &h = holders[i];
        if (h.full) {
            for (int k = 0; k < c; ++k)
                for (int j = 0; j < c; ++j)
                    ASSERT_DOUBLE_EQ(h.full[k].Row[4 * j + 2], 1e4 * double(i) + 10.0 * k + 0.1 * j + 0.02);
        }
        if (h.reduced) {
            for (int j = 0; j < c; ++j)
                ASSERT_DOUBLE_EQ(h.reduced[j].Row[4 * j], -1e4 * double(i) + 0.1 * j);
        }
        for (int j = 0; j < 4 * c; ++j)
            ASSERT_EQ(h.row[j], 7e6 + 100.0 * double(i) + j);
        for (int k = 0; k < c; ++k)
            ASSERT_EQ(h.vector[k].Re, 9e6 + double(i));
    }
    // The returned matrices come back whole at the new capacity.
    ConversionMatrix *reused = nullptr;
    ASSERT_EQ(GetConversionMatrix(&reused, 1, pool), 0);
    for (int k = 0; k < c; ++k)
        for (int j = 0; j < c; ++j)
            FillBlock(reused, k, j, 5.0);
    EXPECT_DOUBLE_EQ(holders[0].full[c - 1].Row[4 * (c - 1)], 10.0 * (c - 1) + 0.1 * (c - 1));

    Finish();
    for (const Holder &h : holders) {
        EXPECT_EQ(h.full, nullptr);
        EXPECT_EQ(h.reduced, nullptr);
        EXPECT_EQ(h.vector, nullptr);
    }
    EXPECT_EQ(reused, nullptr);
}

// A pool sized for its starting capacity B: vector slots a header and B + 1
// values apart, rows a header and 4 B doubles, tables a header and B cells;
// a chunk holds 8U / B of them. Every piece keeps its own room, a vector
// including its value at index C, at the start and through two doublings.
TEST_F(Pool, SlotsFitTheStartingCapacityAndKeepTheirRoomWhenDoubled)
{
    for (int start : {8, 20, 32, 128}) {
        Make(start);
        const int base = Capacity();
        const size_t header = 16;
        EXPECT_EQ(GetSpectralVectorSize(pool), header + size_t(8 * 64 / base) * (header + 16 * size_t(base + 1)))
            << start;
        EXPECT_EQ(GetConversionRowSize(pool), header + size_t(8 * 64 / base) * (header + 32 * size_t(base))) << start;
        // More pieces than one chunk holds.
        const int n = 8 * 64 / base + 3;
        std::vector<SpectralVector *> vectors(n, nullptr);
        std::vector<double *> rows(n, nullptr);
        std::vector<ConversionMatrix *> tables(n, nullptr);
        // Rows first: a reduced table takes its shared row from the same family.
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(GetSpectralVector(&vectors[i], pool), 0);
            ASSERT_EQ(GetConversionRow(&rows[i], pool), 0);
        }
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(GetConversionMatrix(&tables[i], 0, pool), 0);
        auto spacing = [](const void *a, const void *b) {
            return size_t(reinterpret_cast<std::uintptr_t>(b) - reinterpret_cast<std::uintptr_t>(a));
        };
        EXPECT_EQ(spacing(vectors[0], vectors[1]), header + 16 * size_t(base + 1)) << start;
        EXPECT_EQ(spacing(rows[0], rows[1]), header + 32 * size_t(base)) << start;
        EXPECT_EQ(spacing(tables[0], tables[1]), header + 8 * size_t(base)) << start;
        for (int round = 0; round < 3; ++round) {
            const int c = Capacity();
            for (int i = 0; i < n; ++i) {
                ASSERT_EQ(SpectralSlotKind(vectors[i]), kSpectralVectorKind);
                ASSERT_EQ(SpectralSlotKind(tables[i]), kReducedMatrixKind);
                for (int k = 0; k <= c; ++k)
                    vectors[i][k] = {Mark(i, k), -Mark(i, k)};
                for (int j = 0; j < 4 * c; ++j)
                    rows[i][j] = Mark(i, j) + 0.5;
            }
            for (int i = 0; i < n; ++i) {
                for (int k = 0; k <= c; ++k)
                    ASSERT_EQ(vectors[i][k].Im, -Mark(i, k)) << start << " " << c << " " << i << " " << k;
                for (int j = 0; j < 4 * c; ++j)
                    ASSERT_EQ(rows[i][j], Mark(i, j) + 0.5) << start << " " << c << " " << i << " " << j;
                for (int k = 1; k < c; ++k)
                    ASSERT_EQ(tables[i][k].Row, tables[i][0].Row);
            }
            if (round < 2) {
                const int count = SpectralArrayCount(pool);
                int capacity = 0;
                ASSERT_EQ(EnlargeSpectralArrays(2 * c, &capacity, pool), 0);
                ASSERT_EQ(capacity, 2 * c);
                // The counted values survive the move, odd slots' included.
                for (int i = 0; i < n; ++i)
                    for (int k = 0; k < count; ++k)
                        ASSERT_EQ(vectors[i][k].Re, Mark(i, k)) << start << " " << i << " " << k;
            }
        }
        Finish();
        EXPECT_EQ(vectors[0], nullptr);
    }
}

} // namespace
