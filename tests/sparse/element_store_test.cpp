// The matrix frame: creation, translation, growth, templates and clearing.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "sparse/sparse_internal.h"
#include "sparse_test_support.h"

namespace {

struct MatrixDeleter {
    void operator()(SparseMatrix *matrix) const { spDestroy(matrix); }
};
using MatrixPtr = std::unique_ptr<SparseMatrix, MatrixDeleter>;

MatrixPtr create(int size, int complex = 0)
{
    int status = -1;
    MatrixPtr matrix(spCreate(size, complex, &status));
    EXPECT_EQ(status, 0);
    return matrix;
}

void expect_maps_consistent(SparseMatrix *matrix)
{
    for (int e = 1; e <= matrix->AllocExtSize; e++) {
        if (matrix->ExtToIntRow[e] > 0) {
            EXPECT_EQ(matrix->IntToExtRow[matrix->ExtToIntRow[e]], e);
        }
        if (matrix->ExtToIntCol[e] > 0) {
            EXPECT_EQ(matrix->IntToExtCol[matrix->ExtToIntCol[e]], e);
        }
    }
}

TEST(ElementStore, CreationSetsTheInitialFrame)
{
    auto matrix = create(0);
    EXPECT_EQ(matrix->Size, 0);
    EXPECT_EQ(matrix->AllocSize, 6);
    EXPECT_EQ(matrix->MatrixId, 0x772773u);
    EXPECT_EQ(matrix->NeedsReorder, 1);
    EXPECT_EQ(matrix->RelPivotThreshold, 1e-3);
    EXPECT_EQ(matrix->FillinsLeft, 24);
    EXPECT_EQ(spError(matrix.get()), 0);
    EXPECT_EQ(spError(nullptr), spNO_MEMORY);
    int status = 0;
    EXPECT_EQ(spCreate(-1, 0, &status), nullptr);
    EXPECT_EQ(status, spPANIC);
}

TEST(ElementStore, GroundGivesTheTrashCanAndCreatesNothing)
{
    auto matrix = create(3);
    EXPECT_EQ(spGetElement(matrix.get(), 0, 2), &matrix->TrashCanElement);
    EXPECT_EQ(spGetElement(matrix.get(), 2, 0), &matrix->TrashCanElement);
    EXPECT_EQ(spElementCount(matrix.get()), 0);
    EXPECT_EQ(matrix->UsedSize, 0);
}

TEST(ElementStore, NumbersAreGivenInOrderOfFirstAppearance)
{
    auto matrix = create(0);
    SparseElement *e = spGetElement(matrix.get(), 5, 3);
    EXPECT_EQ(e, spGetElement(matrix.get(), 5, 3));
    EXPECT_EQ(matrix->ExtToIntRow[5], 1);
    EXPECT_EQ(matrix->ExtToIntCol[3], 2);
    EXPECT_EQ(matrix->Size, 2);
    EXPECT_EQ(spElementCount(matrix.get()), 1);
    expect_maps_consistent(matrix.get());
}

TEST(ElementStore, LargeExternalNumbersGrowOnlyTheTranslation)
{
    auto matrix = create(3);
    spGetElement(matrix.get(), 100, 100);
    EXPECT_EQ(matrix->ExtToIntRow[100], 1);
    EXPECT_EQ(matrix->ExtSize, 100);
    EXPECT_EQ(matrix->AllocExtSize, 100);
    EXPECT_EQ(matrix->Size, 3);
    spGetElement(matrix.get(), 7, 8);
    spGetElement(matrix.get(), 9, 9);
    EXPECT_EQ(matrix->Size, 4);
    EXPECT_EQ(spGetSize(matrix.get(), 1), 100);
    EXPECT_EQ(spGetSize(matrix.get(), 0), 4);
    expect_maps_consistent(matrix.get());
}

TEST(ElementStore, InternalArraysGrowByHalfOrToTheRequest)
{
    auto matrix = create(0);
    for (int i = 1; i <= 7; i++)
        spGetElement(matrix.get(), i, i);
    EXPECT_EQ(matrix->AllocSize, 9);
    auto other = create(0);
    spGetElement(other.get(), 1, 1);
    // A direct jump: Size follows the numbers handed out, one by one here.
    for (int i = 2; i <= 20; i++)
        spGetElement(other.get(), i, 1);
    EXPECT_EQ(other->Size, 20);
    EXPECT_GE(other->AllocSize, 20);
    expect_maps_consistent(other.get());
}

TEST(ElementStore, AdmittanceAndQuartetTemplatesPutGroundLast)
{
    auto matrix = create(3);
    ElementTemplate t;
    ASSERT_EQ(spGetAdmittance(matrix.get(), 0, 2, &t), 0);
    EXPECT_EQ(t.Plus1, spGetElement(matrix.get(), 2, 2));
    EXPECT_EQ(t.Plus2, &matrix->TrashCanElement);
    EXPECT_EQ(t.Minus1, &matrix->TrashCanElement);
    EXPECT_EQ(t.Minus2, &matrix->TrashCanElement);
    ASSERT_EQ(spGetAdmittance(matrix.get(), 2, 0, &t), 0);
    EXPECT_EQ(t.Plus1, spGetElement(matrix.get(), 2, 2));
    EXPECT_EQ(t.Plus2, &matrix->TrashCanElement);
    ASSERT_EQ(spGetQuartet(matrix.get(), 0, 1, 2, 3, &t), 0);
    EXPECT_EQ(t.Plus1, spGetElement(matrix.get(), 1, 3));
    EXPECT_EQ(t.Plus2, &matrix->TrashCanElement);
    EXPECT_EQ(t.Minus1, spGetElement(matrix.get(), 1, 2));
}

TEST(ElementStore, OnesAreStampedAndClearedLikeEveryValue)
{
    auto matrix = create(2);
    ElementTemplate t;
    ASSERT_EQ(spGetOnes(matrix.get(), 1, 0, 2, &t), 0);
    EXPECT_EQ(t.Plus1->Real, 1.0);
    EXPECT_EQ(t.Plus2->Real, 1.0);
    EXPECT_EQ(matrix->TrashCanElement.Real, -2.0);
    spClear(matrix.get());
    EXPECT_EQ(t.Plus1->Real, 0.0);
    EXPECT_EQ(matrix->TrashCanElement.Real, 0.0);
}

TEST(ElementStore, ClearZeroesImaginaryPartsOnlyAfterComplexUse)
{
    auto matrix = create(1);
    SparseElement *e = spGetElement(matrix.get(), 1, 1);
    e->Real = 1;
    e->Imag = 2;
    spClear(matrix.get());
    EXPECT_EQ(e->Imag, 2.0);
    spSetComplex(matrix.get());
    e->Imag = 3;
    spClear(matrix.get());
    spSetReal(matrix.get());
    e->Imag = 4;
    // WasComplex still says the last load was complex.
    spClear(matrix.get());
    EXPECT_EQ(e->Imag, 0.0);
}

TEST(ElementStore, ElementAfterOrderingIsLinkedInRowAndColumn)
{
    auto matrix = create(3);
    for (int i = 1; i <= 3; i++)
        spGetElement(matrix.get(), i, i)->Real = i + 1.0;
    spGetElement(matrix.get(), 1, 3)->Real = 1.0;
    ASSERT_EQ(spOrderAndFactor(matrix.get(), nullptr, 0, 0, 1), 0);
    int count = spElementCount(matrix.get());
    SparseElement *e = spGetElement(matrix.get(), 3, 2);
    EXPECT_EQ(matrix->NeedsReorder, 1);
    EXPECT_EQ(spElementCount(matrix.get()), count + 1);
    int r = matrix->ExtToIntRow[3], c = matrix->ExtToIntCol[2];
    bool in_row = false, in_col = false;
    int previous = 0;
    for (SparseElement *x = matrix->RowHeads[r]; x; x = x->RowNext) {
        EXPECT_GT(x->Col, previous);
        previous = x->Col;
        in_row |= x == e;
    }
    previous = 0;
    for (SparseElement *x = matrix->ColHeads[c]; x; x = x->ColNext) {
        EXPECT_GT(x->Row, previous);
        previous = x->Row;
        in_col |= x == e;
    }
    EXPECT_TRUE(in_row);
    EXPECT_TRUE(in_col);
    int row, col;
    spWhereSingular(matrix.get(), &row, &col);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(col, 0);
}

// A random pattern makes more fill-ins than the first run of 4 × AllocSize
// holds, so more runs follow, each half as large as all before it (31 at
// least); after a strip the same runs serve again before any new one is
// allocated.
TEST(ElementStore, FillinRunsGrowAndAreReusedAfterAStrip)
{
    DenseMatrix dense = random_sparse(60, 0.08, false, 11);
    auto matrix = create(60);
    auto elements = stamp_structure(matrix.get(), dense);
    load_values(elements, dense);
    ASSERT_LE(spOrderAndFactor(matrix.get(), nullptr, 1e-3, 0, 1), 2);
    int fillins = spFillinCount(matrix.get());
    ASSERT_GT(fillins, 4 * 60 + 31);
    auto count_blocks = [&] {
        int blocks = 0;
        for (FillinBlock *b = matrix->FirstFillinBlock; b; b = b->Next)
            blocks++;
        return blocks;
    };
    int blocks = count_blocks();
    int expected_blocks = 1;
    for (int capacity = 240; capacity < fillins; expected_blocks++)
        capacity += capacity / 2 < 31 ? 31 : capacity / 2;
    EXPECT_EQ(blocks, expected_blocks);
    EXPECT_EQ(matrix->FirstFillinBlock->Next->Count, 120);
    EXPECT_EQ(matrix->FirstFillinBlock->Next->Next->Count, 180);
    int elements_before = spElementCount(matrix.get());
    spStripFills(matrix.get());
    EXPECT_EQ(spFillinCount(matrix.get()), 0);
    EXPECT_EQ(spElementCount(matrix.get()), elements_before - fillins);
    EXPECT_EQ(matrix->NeedsReorder, 1);
    spClear(matrix.get());
    load_values(elements, dense);
    ASSERT_LE(spOrderAndFactor(matrix.get(), nullptr, 1e-3, 0, 1), 2);
    EXPECT_EQ(spFillinCount(matrix.get()), fillins);
    EXPECT_EQ(count_blocks(), blocks);
}

// Pages of a reserved run that no element was taken from go back and read
// as zeros; elements and fill-ins taken from there afterwards are whole: a
// second structure on the same matrix, stamped after the release over runs
// left full of stale bytes, factors and solves to the dense solution.
TEST(ElementStore, UntakenRunsGiveTheirPagesBack)
{
    const int n = 600;
    auto matrix = create(n);
    for (int i = 1; i <= n; i++)
        spGetElement(matrix.get(), i, i);
    ASSERT_GT(matrix->ElementsLeft, 1000);
    ASSERT_GT(matrix->FillinsLeft, 1000);
    // Whatever the allocator left there must not matter.
    std::memset(static_cast<void *>(matrix->NextFreeElement), 0x5a,
                static_cast<size_t>(matrix->ElementsLeft) * sizeof(SparseElement));
    std::memset(static_cast<void *>(matrix->NextFreeFillin), 0x5a,
                static_cast<size_t>(matrix->FillinsLeft) * sizeof(SparseElement));
    char *untaken = reinterpret_cast<char *>(matrix->NextFreeElement);
    size_t bytes = static_cast<size_t>(matrix->ElementsLeft) * sizeof(SparseElement);
    EXPECT_GE(spReleaseUntakenElements(matrix.get()), bytes - 2 * static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    long page = sysconf(_SC_PAGESIZE);
    uintptr_t first = (reinterpret_cast<uintptr_t>(untaken) + page - 1) & ~static_cast<uintptr_t>(page - 1);
    unsigned char resident[8] = {};
    ASSERT_EQ(mincore(reinterpret_cast<void *>(first), 8 * page, resident), 0);
    for (unsigned char r : resident)
        EXPECT_EQ(r & 1, 0);

    DenseMatrix dense = random_sparse(n, 0.01, false, 5);
    auto elements = stamp_structure(matrix.get(), dense);
    load_values(elements, dense);
    ASSERT_LE(spOrderAndFactor(matrix.get(), nullptr, 1e-3, 0, 1), 2);
    ASSERT_GT(spFillinCount(matrix.get()), 0);
    std::vector<double> rhs(n + 1, 0.0), x(n + 1, 0.0);
    std::vector<std::complex<double>> complex_rhs(n + 1, 0.0), complex_x(n + 1, 0.0);
    for (int i = 1; i <= n; i++)
        complex_rhs[i] = rhs[i] = std::sin(0.37 * i);
    spSolve(matrix.get(), rhs.data(), x.data());
    for (int i = 1; i <= n; i++)
        complex_x[i] = x[i];
    EXPECT_LT(relative_residual(dense, complex_x, complex_rhs), 1e-13);
}

} // namespace

// A supply column as an inverter chain's set-up fills it: node 1 is the
// supply; device k (k = 1..N) on it has its drain at node k + 2 and its gate
// at node k + 1 and asks for drain, gate, supply and bulk rows of the supply
// column, so every gate lookup lands below the column's hint. Some lookups
// below the hint create rows between existing ones; a voltage source's branch equation
// on the supply makes the preorder swap the supply column away, and lookups
// after it go on in the column's new place, and in the branch column that
// took its place. Every lookup of a position gives
// the element it gave the first time, the columns stay sorted without
// repeats, and the elements are exactly the positions asked for.
TEST(ElementStore, LookupsBelowTheHintInALongColumnFindTheirElements)
{
    constexpr int devices = 300;
    const int branch = devices + 3;
    auto matrix = create(0);
    std::map<std::pair<int, int>, SparseElement *> seen;
    auto ask = [&](int row, int col) {
        SparseElement *e = spGetElement(matrix.get(), row, col);
        ASSERT_NE(e, nullptr);
        auto [it, fresh] = seen.emplace(std::make_pair(row, col), e);
        EXPECT_EQ(it->second, e) << row << "," << col;
    };
    auto device = [&](int k) {
        const int drain = k + 2, gate = k + 1;
        for (int row : {drain, gate, 1, 1})
            for (int col : {drain, gate, 1})
                ask(row, col);
    };
    // Now and then a row of the device's drain column alone, which joins the
    // supply column later between rows it has.
    std::vector<int> extra;
    for (int k = 1; k <= devices; ++k) {
        device(k);
        if (k % 37 == 0)
            ask(extra.emplace_back(branch + k), k + 2);
    }
    EXPECT_NE(matrix->Fingers, nullptr); // the gate lookups walked far
    ask(devices + 2, 1);
    for (auto row = extra.rbegin(); row != extra.rend(); ++row)
        ask(*row, 1);
    ask(1, branch);
    ask(branch, 1);
    spGetElement(matrix.get(), 1, branch)->Real = spGetElement(matrix.get(), branch, 1)->Real = 1.0;
    for (int k = 1; k <= devices; k += 29)
        device(k);
    const int supply = matrix->ExtToIntCol[1];
    spMNA_Preorder(matrix.get());
    ASSERT_NE(matrix->ExtToIntCol[1], supply); // the supply column moved
    EXPECT_EQ(matrix->Fingers, nullptr); // they held elements of the moved columns
    for (int k = devices; k >= 1; k -= 13)
        device(k);
    // The branch column took the supply column's old place: lookups below
    // its hint start from its own elements.
    for (int k = devices; k >= 1; k -= 11)
        ask(k + 1, branch);
    for (int k = 2; k <= devices; k += 7)
        ask(branch + k, 1);

    EXPECT_EQ(spElementCount(matrix.get()), static_cast<int>(seen.size()));
    for (int col = 1; col <= matrix->Size; ++col) {
        int previous = 0;
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            EXPECT_GT(e->Row, previous) << "column " << col;
            previous = e->Row;
            const int row = matrix->IntToExtRow[e->Row], ext_col = matrix->IntToExtCol[col];
            auto it = seen.find({row, ext_col});
            ASSERT_NE(it, seen.end()) << row << "," << ext_col;
            EXPECT_EQ(it->second, e);
        }
    }
    for (const auto &[position, e] : seen)
        EXPECT_EQ(spGetElement(matrix.get(), position.first, position.second), e);
}
