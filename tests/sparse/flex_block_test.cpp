// Flex-block matrices: the frequency map and row maps of a grid with gaps
// against hand-counted positions, stripe and diagonal loads with weights,
// the bandwidth estimate, and the block LU with its solve against a dense
// solve of the same striped matrix on several stripe layouts and sparsity
// patterns (fill-ins, off-diagonal blocks wider and narrower than the
// pivots), with the order kept on a refactorisation, the gap-free path and
// the truncating steps where they are exact.
#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <string>
#include <vector>

#include "sparse/flex_block.h"
#include "sparse/sparse.h"
#include "sparse_test_support.h"

namespace {

using cx = std::complex<double>;

struct FlexMatrix {
    SparseMatrix *matrix = nullptr;
    FlexMap *map = nullptr;
    int slots = 0;

    FlexMatrix(int size, const std::vector<int> &bins)
    {
        int status = 0;
        matrix = spCreate(size, 1, &status);
        int n = (int)bins.size(), grid = 1;
        for (int i = 1; i < n; ++i)
            grid = std::max(grid, 2 * bins[(size_t)i] + 1);
        slots = 2 * n - 1;
        EXPECT_EQ(spfbCreate(matrix, slots, grid, bins.data()), 0);
        map = spfbMapOf(matrix);
    }
    ~FlexMatrix() { spfbDestroy(matrix); }
};

// Bins 0, 2, 3, 5: slots 0..6 sit at grid positions 0, 2, 3, 5, 7, 8, 10 of
// an 11-position grid (centre 5).
TEST(FlexBlockMap, SlotsRowMapsAndStripeLengthsOfAGridWithGaps)
{
    FlexMatrix f(1, {0, 2, 3, 5});
    ASSERT_EQ(f.map->NumSlots, 7);
    ASSERT_EQ(f.map->GridSize, 11);
    const int grid[] = {0, 2, 3, 5, 7, 8, 10};
    for (int s = 0; s < 7; ++s) {
        EXPECT_EQ(f.map->SlotToGrid[(size_t)s], grid[s]);
        EXPECT_EQ(f.map->GridToSlot[(size_t)grid[s]], s);
    }
    for (int p : {1, 4, 6, 9})
        EXPECT_EQ(f.map->GridToSlot[(size_t)p], kFlexUnset);
    struct Case {
        int d;
        std::vector<int> plus, minus;
        int length;
    } cases[] = {
        // +1: positions 2->3 and 7->8 exist; -1: 3->2 and 8->7.
        {1, {-1000, 0, -1000, -1000, 1, -1000, -1000}, {-1000, -1000, 0, -1000, -1000, 1, -1000}, 2},
        // +2: 0->2, 3->5, 5->7, 8->10; -2: 2->0, 5->3, 7->5, 10->8.
        {2, {0, -1000, 1, 2, -1000, 3, -1000}, {-1000, 0, -1000, 1, 2, -1000, 3}, 4},
        // +10: 0->10 only.
        {10, {0, -1000, -1000, -1000, -1000, -1000, -1000}, {-1000, -1000, -1000, -1000, -1000, -1000, 0}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.d);
        ASSERT_EQ(spfbGenerateMapPosFromStripeAndRow(c.d, f.map), 0);
        EXPECT_EQ(f.map->StripeLen[(size_t)c.d], c.length);
        for (int s = 0; s < 7; ++s) {
            EXPECT_EQ(f.map->RowMap(c.d)[s], c.plus[(size_t)s]) << s;
            EXPECT_EQ(f.map->RowMap(-c.d)[s], c.minus[(size_t)s]) << s;
        }
    }
    EXPECT_EQ(spfbVerifyStripeIntegrity(f.map), 0);
}

// A stripe value loaded into an element without a block creates it with
// exactly |k| stripes; the pre-weight scales the row (output) slot, the
// post-weight the column slot, negative slots taking conjugates; a slot
// whose partner position is unoccupied gets nothing. The linear diagonal
// conjugates the negative slots.
TEST(FlexBlockMap, StripeAndDiagonalLoadsWithWeights)
{
    FlexMatrix f(1, {0, 2, 3, 5});
    SparseElement *e = spGetElement(f.matrix, 1, 1);
    // Weights per frequency (DC, f1, f2, f3) as complex pairs.
    const double pre[] = {1.0, 0.0, 0.0, 1.0, 2.0, 0.0, 1.0, 1.0};
    const double post[] = {3.0, 0.0, 1.0, -1.0, 0.5, 0.0, 0.0, 2.0};
    FlexValue v{2.0, 1.0};
    ASSERT_EQ(spfbLoadStripeVal(v, -2, 1, pre, post, e, f.matrix), 0);
    FlexBlock *block = spfbBlockOf(f.matrix, e);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->NumStripes, 2);
    EXPECT_EQ(block->AllocStripes, 2);
    auto value = [&](int s, int p) {
        FlexValue x = spfbValueAt(f.map, block, s, p);
        return cx(x.re, x.im);
    };
    // Row slot 5 (frequency +2, position 8): position 6 is unoccupied.
    EXPECT_EQ(value(5, 6), cx(0.0));
    // Row slot 3 (DC, position 5) from column slot 2 (frequency -1, position
    // 3): v * pre(DC) * conj(post(f1)) = (2 + j)(1)(1 + j).
    EXPECT_EQ(value(3, 3), cx(2.0, 1.0) * cx(1.0, 0.0) * cx(1.0, 1.0));
    // Row slot 6 (frequency +3, position 10) from slot 5 (+2, position 8):
    // v (1 + j)(0.5).
    EXPECT_EQ(value(6, 8), cx(2.0, 1.0) * cx(1.0, 1.0) * cx(0.5, 0.0));
    // Row slot 1 (-2, position 2) from slot 0 (-3, position 0):
    // v conj(2) conj(2j) = (2 + j)(2)(-2j).
    EXPECT_EQ(value(1, 0), cx(2.0, 1.0) * cx(2.0, 0.0) * cx(0.0, -2.0));
    // Stripes beyond those loaded stay zero.
    EXPECT_EQ(value(3, 5), cx(0.0));
    // An offset beyond the grid (11 positions: at most 10) is refused and
    // leaves the block as it was.
    EXPECT_GT(spfbLoadStripeVal(v, 11, 1, nullptr, nullptr, e, f.matrix), 3);
    EXPECT_EQ(block->NumStripes, 2);

    const double linear[] = {4.0, 0.0, 1.0, 2.0, 3.0, -1.0, 0.0, 5.0};
    ASSERT_EQ(spfbLoadDiagonal(linear, 1, e, f.matrix), 0);
    const cx expected[] = {{0.0, -5.0}, {3.0, 1.0}, {1.0, -2.0}, {4.0, 0.0}, {1.0, 2.0}, {3.0, -1.0}, {0.0, 5.0}};
    for (int s = 0; s < 7; ++s)
        EXPECT_EQ(value(s, f.map->SlotToGrid[(size_t)s]), expected[s]) << s;
}

// The estimate is the highest stripe holding an entry strictly above
// abs + rel * mean |diagonal|; a block with no stripes in use gives 0.
TEST(FlexBlockMap, BandwidthEstimate)
{
    FlexMatrix f(1, {0, 1, 2, 3});
    FlexBlock *b = spfbGetNewFlexBlock(3, 1, f.map);
    ASSERT_NE(b, nullptr);
    for (int s = 0; s < 7; ++s)
        b->Stripes[0][s] = {2.0, 0.0}; // mean |diagonal| 2
    b->Stripes[-1][0] = {0.5, 0.0};
    b->Stripes[2][3] = {0.0, 0.2};
    struct Case {
        double rel, abs;
        int expected;
    } cases[] = {
        {0.0, 0.0, 2}, {0.1, 0.0, 1}, // threshold 0.2 equals the stripe-2 entry: it does not count
        {0.25, 0.0, 0},              // 0.5 is not above 0.5
        {0.0, 0.3, 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(spfbCalcFlexBlockBw(b, f.map, c.rel, c.abs, nullptr), c.expected) << c.rel << " " << c.abs;
    b->NumStripes = 0;
    EXPECT_EQ(spfbCalcFlexBlockBw(b, f.map, 0.0, 0.0, nullptr), 0);
    spfbFreeFlexBlock(b);
}

struct Layout {
    const char *name;
    std::vector<int> bins;
    int stride;
};

// One tone on consecutive bins (gap-free), grids with gaps on stride 1,
// a stride-2 grid and a stride-3 grid whose slots lie on several residues.
const Layout kLayouts[] = {
    {"one tone", {0, 1, 2, 3}, 1},
    {"gaps", {0, 2, 3, 5}, 1},
    {"three-tone-like", {0, 1, 3, 4, 7}, 1},
    {"stride 2", {0, 2, 4, 6}, 2},
    {"stride 3", {0, 3, 4, 6, 9}, 3},
};

// A 5x5 pattern whose elimination creates fill-ins: the diagonal, a cycle
// 1->3->5->2->4->1 and a few more couplings.
const int kPattern[][2] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {1, 3}, {3, 5}, {5, 2},
                           {2, 4}, {4, 1}, {2, 1}, {1, 5}, {3, 2}};

struct Loaded {
    std::vector<cx> dense; // (size S) x (size S), row-major
    int order = 0;
};

// Random blocks with stripe counts from `counts` (capped at W), diagonal
// blocks made dominant, written into the matrix and into the dense copy.
Loaded load_random(FlexMatrix &f, int size, int t, const std::vector<int> &counts, unsigned seed, bool dominant = true)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    int S = f.slots, W = (f.map->GridSize - 1) / t;
    Loaded out;
    out.order = size * S;
    out.dense.assign((size_t)out.order * out.order, 0.0);
    spfbClear(f.matrix);
    size_t which = 0;
    for (const auto &rc : kPattern) {
        if (rc[0] > size || rc[1] > size)
            continue;
        SparseElement *e = spGetElement(f.matrix, rc[0], rc[1]);
        int n = std::min(counts[which++ % counts.size()], W);
        FlexBlock *b = spfbBlockOf(f.matrix, e);
        if (!b) {
            b = spfbGetNewFlexBlock(n, t, f.map);
            EXPECT_EQ(spfbAttachBlock(f.matrix, e, b), 0);
        } else {
            EXPECT_EQ(spfbExpandFlexBlock(b, n, f.map), 0);
        }
        for (int s = 0; s < S; ++s)
            for (int k = -n; k <= n; ++k) {
                int p = f.map->SlotToGrid[(size_t)s] + k * t;
                FlexValue *entry = spfbEntryAt(f.map, b, s, p);
                if (!entry)
                    continue;
                cx v(uniform(random), uniform(random));
                if (k == 0 && rc[0] == rc[1] && dominant)
                    v += cx(20.0 * (1 + 2 * n), 3.0);
                *entry = {v.real(), v.imag()};
                int c = f.map->Slot(p);
                out.dense[(size_t)((rc[0] - 1) * S + s) * out.order + (size_t)((rc[1] - 1) * S + c)] = v;
            }
    }
    return out;
}

std::vector<cx> dense_solve(std::vector<cx> a, std::vector<cx> b, int n)
{
    // zgesv works column-major: transpose the row-major copy.
    std::vector<cx> columns((size_t)n * n);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            columns[(size_t)c * n + r] = a[(size_t)r * n + c];
    std::vector<int> pivots((size_t)n);
    int one = 1, info = 0;
    zgesv_(&n, &one, columns.data(), &n, pivots.data(), b.data(), &n, &info);
    EXPECT_EQ(info, 0);
    return b;
}

// Solves the factored matrix for a random right-hand side (one node's
// vector left null) and compares with the dense solve. The solve with the
// right-hand side placed in the solution vectors gives the same values.
void expect_dense_solution(FlexMatrix &f, const Loaded &loaded, int size, unsigned seed, const std::string &what)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    int S = f.slots;
    std::vector<std::vector<FlexValue>> rhs((size_t)size + 1, std::vector<FlexValue>((size_t)S)),
        solution = rhs;
    std::vector<FlexValue *> rhsPointers((size_t)size + 1, nullptr), solutionPointers((size_t)size + 1);
    std::vector<cx> b((size_t)loaded.order, 0.0);
    for (int i = 1; i <= size; ++i) {
        solutionPointers[(size_t)i] = solution[(size_t)i].data();
        if (i == 2)
            continue; // a null right-hand side is a zero vector
        rhsPointers[(size_t)i] = rhs[(size_t)i].data();
        for (int s = 0; s < S; ++s) {
            rhs[(size_t)i][(size_t)s] = {uniform(random), uniform(random)};
            b[(size_t)((i - 1) * S + s)] = {rhs[(size_t)i][(size_t)s].re, rhs[(size_t)i][(size_t)s].im};
        }
    }
    std::vector<cx> x = dense_solve(loaded.dense, b, loaded.order);
    ASSERT_EQ(spfbSolve(f.matrix, rhsPointers.data(), solutionPointers.data()), 0);
    std::vector<std::vector<FlexValue>> placed((size_t)size + 1, std::vector<FlexValue>((size_t)S, {7.0, 7.0}));
    std::vector<FlexValue *> placedPointers((size_t)size + 1);
    for (int i = 0; i <= size; ++i)
        placedPointers[(size_t)i] = placed[(size_t)i].data();
    EXPECT_EQ(spfbPlacedRhs(f.matrix, placedPointers.data(), 0), nullptr);
    for (int i = 1; i <= size; ++i) {
        FlexValue *to = spfbPlacedRhs(f.matrix, placedPointers.data(), i);
        ASSERT_NE(to, nullptr);
        for (int s = 0; s < S; ++s)
            to[s] = rhsPointers[(size_t)i] ? rhsPointers[(size_t)i][s] : FlexValue{0.0, 0.0};
    }
    ASSERT_EQ(spfbSolvePlaced(f.matrix, placedPointers.data()), 0);
    for (int i = 1; i <= size; ++i)
        for (int s = 0; s < S; ++s) {
            EXPECT_EQ(placed[(size_t)i][(size_t)s].re, solution[(size_t)i][(size_t)s].re) << what << " node " << i;
            EXPECT_EQ(placed[(size_t)i][(size_t)s].im, solution[(size_t)i][(size_t)s].im) << what << " node " << i;
        }
    double scale = 0.0;
    for (const cx &v : x)
        scale = std::max(scale, std::abs(v));
    for (int i = 1; i <= size; ++i)
        for (int s = 0; s < S; ++s) {
            cx got(solution[(size_t)i][(size_t)s].re, solution[(size_t)i][(size_t)s].im);
            EXPECT_NEAR(std::abs(got - x[(size_t)((i - 1) * S + s)]), 0.0, 1e-11 * scale)
                << what << " node " << i << " slot " << s;
        }
}

TEST(FlexBlockFactor, SolveEqualsDenseSolveOnEveryLayout)
{
    // Stripe counts per element in pattern order: diagonal pivots with and
    // without stripes, off-diagonal blocks narrower and wider than them.
    const std::vector<int> countSets[] = {{0}, {1}, {2, 0, 1, 3, 0, 2, 1}, {99}, {0, 0, 0, 0, 0, 2, 1, 3}};
    for (const Layout &layout : kLayouts)
        for (size_t set = 0; set < std::size(countSets); ++set)
            for (int size : {1, 3, 5}) {
                std::string what = std::string(layout.name) + " set " + std::to_string(set) + " size " +
                                   std::to_string(size);
                SCOPED_TRACE(what);
                FlexMatrix f(size, layout.bins);
                Loaded loaded = load_random(f, size, layout.stride, countSets[set], 7u + (unsigned)set);
                ASSERT_EQ(spfbOrderAndFactor(f.matrix, nullptr, 1e-3, 0.0, 0.0, 0.0, 0), 0);
                expect_dense_solution(f, loaded, size, 11u, what);
                // A reload with other values factors in the kept order.
                loaded = load_random(f, size, layout.stride, countSets[set], 100u + (unsigned)set);
                EXPECT_EQ(f.matrix->BlockNeedsOrdering, 0);
                ASSERT_EQ(spfbOrderAndFactor(f.matrix, nullptr, 1e-3, 0.0, 0.0, 0.0, 0), 0);
                expect_dense_solution(f, loaded, size, 12u, what + " refactored");
            }
}

// Weak diagonal blocks force pivots off the kept order (and the Markowitz
// search to run again) without changing the solution.
TEST(FlexBlockFactor, WeakPivotsReorderAndStillSolve)
{
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        FlexMatrix f(5, layout.bins);
        Loaded loaded = load_random(f, 5, layout.stride, {1, 2, 0}, 3u, false);
        ASSERT_EQ(spfbOrderAndFactor(f.matrix, nullptr, 0.5, 0.0, 0.0, 0.0, 0), 0);
        expect_dense_solution(f, loaded, 5, 4u, layout.name);
    }
}

// Where both apply (one fundamental on consecutive bins, stride 1) the
// gap-free path factors to the same solution; on a grid with gaps it
// takes the default path.
TEST(FlexBlockFactor, GapFreePathAgreesWithTheDefaultPath)
{
    const std::vector<int> countSets[] = {{0}, {2, 0, 1, 3}, {99}};
    for (const Layout &layout : {kLayouts[0], kLayouts[1]})
        for (const auto &counts : countSets) {
            SCOPED_TRACE(layout.name);
            FlexMatrix f(5, layout.bins);
            Loaded loaded = load_random(f, 5, layout.stride, counts, 21u);
            ASSERT_EQ(spfbNonJagOrderAndFactor(f.matrix, nullptr, 1e-3, 0.0, 0.0, 0.0), 0);
            expect_dense_solution(f, loaded, 5, 22u, layout.name);
        }
}

// The truncating steps drop only products beyond the widest operand: with
// every block at full width nothing is dropped and the solve is exact.
TEST(FlexBlockFactor, TruncatingStepsAreExactAtFullWidth)
{
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        FlexMatrix f(5, layout.bins);
        Loaded loaded = load_random(f, 5, layout.stride, {99}, 31u);
        ASSERT_EQ(spfbOrderAndFactor(f.matrix, nullptr, 1e-3, 0.0, 0.0, 0.0, 1), 0);
        expect_dense_solution(f, loaded, 5, 32u, layout.name);
    }
}

// A pivot block whose diagonal entry is exactly zero is singular, on both
// factor paths of the pivot block, and the failing step is reported.
TEST(FlexBlockFactor, ZeroPivotIsSingular)
{
    FlexMatrix f(1, {0, 1, 2});
    SparseElement *e = spGetElement(f.matrix, 1, 1);
    FlexBlock *b = spfbGetNewFlexBlock(1, 1, f.map);
    ASSERT_EQ(spfbAttachBlock(f.matrix, e, b), 0);
    for (int s = 0; s < 5; ++s)
        b->Stripes[0][s] = {1.0, 0.0};
    // The updated pivot of slot 1 is 1 - l u = 1 - 1 * 1 = 0.
    b->Stripes[1][0] = {1.0, 0.0};
    b->Stripes[-1][0] = {1.0, 0.0};
    std::vector<FlexValue> pivots(5);
    FlexBlock *copy = spfbGetNewFlexBlock(1, 1, f.map);
    ASSERT_EQ(spfbOverwriteFlexBlock(copy, b, 1, f.map), 0);
    EXPECT_EQ(spfbNonJagCroutFactorFlexBlock(copy, pivots.data(), f.map), 7);
    spfbFreeFlexBlock(copy);
    EXPECT_EQ(spfbOrderAndFactor(f.matrix, nullptr, 1e-3, 0.0, 0.0, 0.0, 0), 7);
    int row = 0, col = 0;
    spWhereSingular(f.matrix, &row, &col);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 1);
}

// The test aids agree with each other and catch a changed entry.
TEST(FlexBlockMap, RandomBlockAidMatchesItsDenseCopy)
{
    FlexMatrix f(1, {0, 1, 2, 3});
    FlexBlock *b = spfbGetNewFlexBlock(2, 1, f.map);
    std::vector<double> dense(4 * 7 * 7, 0.0);
    FillOutRandomBlocks(b, dense.data(), 7);
    EXPECT_EQ(CompareBlocks(b, dense.data(), 7), 0);
    b->Stripes[-2][1].im += 1e-6;
    EXPECT_EQ(CompareBlocks(b, dense.data(), 7), 1);
    spfbFreeFlexBlock(b);
}

// The inverse factors of a factored block in row form: with L^-1 read on and
// below the diagonal and U'^-1 (unit diagonal) above it, L^-1 B U'^-1 is the
// identity for the block B as loaded (B = L U'). Grids with and without
// gaps, strides 1 and 2, and a block of stripe 0 alone.
TEST(FlexBlockFactor, InverseFactorsInRowFormInvertTheBlock)
{
    struct Case {
        std::vector<int> bins;
        int stripes, stride;
    } cases[] = {{{0, 1, 2, 3}, 2, 1}, {{0, 2, 3, 5}, 3, 1}, {{0, 1, 2, 3, 4}, 2, 2}, {{0, 2, 3, 5}, 0, 1}};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (const Case &c : cases) {
        FlexMatrix f(1, c.bins);
        const int S = f.slots, t = c.stride, W = (f.map->GridSize - 1) / t;
        FlexBlock *block = spfbGetNewFlexBlock(c.stripes, t, f.map);
        ASSERT_NE(block, nullptr);
        // Diagonally dominant, so every pivot of the banded LU is sound.
        std::vector<std::vector<cx>> dense((size_t)S, std::vector<cx>((size_t)S, 0.0));
        for (int s = 0; s < S; ++s)
            for (int col = 0; col < S; ++col) {
                int g = f.map->SlotToGrid[(size_t)s], p = f.map->SlotToGrid[(size_t)col];
                FlexValue *entry = spfbEntryAt(f.map, block, s, p);
                if (!entry)
                    continue;
                *entry = s == col ? FlexValue{10.0 + uniform(random), uniform(random)}
                                  : FlexValue{uniform(random), uniform(random)};
                EXPECT_EQ((p - g) % t, 0);
                dense[(size_t)s][(size_t)col] = {entry->re, entry->im};
            }
        std::vector<FlexValue> pivots((size_t)S);
        ASSERT_EQ(spfbFactorFlexBlock(block, pivots.data(), f.map), 0);
        FlexRep *rep = AllocNewFlexRep(f.map, t);
        ASSERT_NE(rep, nullptr);
        ASSERT_EQ(FormLUInRowColRep(rep, block, f.map), 0);
        EXPECT_EQ(rep->Kind, 3);
        std::vector<std::vector<cx>> linv((size_t)S, std::vector<cx>((size_t)S, 0.0)), uinv = linv;
        for (int s = 0; s < S; ++s) {
            uinv[(size_t)s][(size_t)s] = 1.0;
            for (int col = 0; col < S; ++col) {
                int offset = f.map->SlotToGrid[(size_t)col] - f.map->SlotToGrid[(size_t)s];
                if (offset % t || std::abs(offset / t) > W)
                    continue;
                FlexValue v = rep->Rows[s][W + offset / t];
                (col <= s ? linv : uinv)[(size_t)s][(size_t)col] = {v.re, v.im};
            }
        }
        for (int i = 0; i < S; ++i)
            for (int j = 0; j < S; ++j) {
                cx sum = 0.0;
                for (int a = 0; a < S; ++a)
                    for (int b = 0; b < S; ++b)
                        sum += linv[(size_t)i][(size_t)a] * dense[(size_t)a][(size_t)b] * uinv[(size_t)b][(size_t)j];
                EXPECT_NEAR(std::abs(sum - (i == j ? 1.0 : 0.0)), 0.0, 1e-12)
                    << "stripes " << c.stripes << " stride " << t << " at " << i << "," << j;
            }
        // A representation of another stride is refused.
        FlexRep *other = AllocNewFlexRep(f.map, t + 1);
        EXPECT_EQ(FormLUInRowColRep(other, block, f.map), 10);
        FreeFlexRep(other, f.map);
        FreeFlexRep(rep, f.map);
        spfbFreeFlexBlock(block);
    }
}

} // namespace
