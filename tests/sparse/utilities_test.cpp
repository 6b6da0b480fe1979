// Products, fill-in removal, deletion, conjugation, factored-state queries,
// error messages, norms, condition estimates and the index frame.
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "sparse/sparse_internal.h"
#include "sparse_test_support.h"

namespace {

using Complex = std::complex<double>;

// Builds a sparse matrix holding the values of dense. The structure is stamped before the values
// are loaded because loading writes through the element pointers that stamping returned. Those
// pointers run parallel to dense.values and can be null, so callers that walk them must check. The
// caller owns the returned matrix and must pass it to spDestroy.
SparseMatrix *from_dense(const DenseMatrix &dense, bool complex, std::vector<SparseElement *> *out = nullptr)
{
    int status;
    SparseMatrix *matrix = spCreate(dense.n, complex, &status);
    auto elements = stamp_structure(matrix, dense);
    load_values(elements, dense);
    if (out)
        *out = elements;
    return matrix;
}

TEST(Utilities, ComplexProductOfOneByOne)
{
    DenseMatrix dense = make_dense(1);
    dense.at(1, 1) = {1, 2};
    SparseMatrix *matrix = from_dense(dense, true);
    // Vectors are 1-based with interleaved real and imaginary parts, so the pair at index 0
    // belongs to no unknown. The -7 markers in it show that the product leaves the pair alone. By
    // hand, (1+2i)(3+4i) = (3-8) + (4+6)i = -5+10i.
    double input[4] = {0, 0, 3, 4}, result[4] = {-7, -7, 0, 0};
    spMultiply(matrix, result, input);
    EXPECT_EQ(result[0], -7);
    EXPECT_EQ(result[1], -7);
    EXPECT_EQ(result[2], -5);
    EXPECT_EQ(result[3], 10);
    spDestroy(matrix);
}

TEST(Utilities, ProductsMatchTheDenseMatrixAfterOrdering)
{
    for (bool complex : {false, true}) {
        DenseMatrix dense = random_sparse(25, 0.15, complex, 21);
        std::vector<SparseElement *> elements;
        SparseMatrix *matrix = from_dense(dense, complex, &elements);
        // Ordering may permute rows and columns and add fill-ins, yet the products below are
        // compared in the original numbering. This checks that the multiply routines map between
        // internal and external indices.
        spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1);
        // Products read the loaded values: load again after the factorisation.
        spClear(matrix);
        load_values(elements, dense);
        // One extra slot, or one extra pair for complex, covers the unused index 0: 2 * (25 + 1) =
        // 52 and 25 + 1 = 26.
        std::vector<double> x(complex ? 52 : 26), y(x.size()), yt(x.size());
        for (int i = 1; i <= 25; i++) {
            if (complex) {
                x[2 * i] = i;
                x[2 * i + 1] = -0.5 * i;
            } else {
                x[i] = i;
            }
        }
        spMultiply(matrix, y.data(), x.data());
        spMultTransposed(matrix, yt.data(), x.data());
        for (int i = 1; i <= 25; i++) {
            Complex sum = 0, sum_t = 0;
            for (int j = 1; j <= 25; j++) {
                Complex xj = complex ? Complex(x[2 * j], x[2 * j + 1]) : Complex(x[j], 0);
                sum += dense.at(i, j) * xj;
                // The indices are swapped but the entry is not conjugated: spMultTransposed is the
                // plain transpose, also for complex matrices.
                sum_t += dense.at(j, i) * xj;
            }
            Complex got = complex ? Complex(y[2 * i], y[2 * i + 1]) : Complex(y[i], 0);
            Complex got_t = complex ? Complex(yt[2 * i], yt[2 * i + 1]) : Complex(yt[i], 0);
            EXPECT_NEAR(std::abs(got - sum), 0, 1e-12);
            EXPECT_NEAR(std::abs(got_t - sum_t), 0, 1e-12);
        }
        spDestroy(matrix);
    }
}

TEST(Utilities, StripFillsRemovesFillinDiagonalsAndMarksForOrdering)
{
    DenseMatrix dense = random_sparse(60, 0.08, false, 12);
    SparseMatrix *matrix = from_dense(dense, false);
    // Taken before the factorisation, which adds fill-ins, so this is the count that stripping has
    // to restore.
    int original = spElementCount(matrix);
    // Results up to 2 are accepted because code 2 is only a warning, as its text in ErrorMessages
    // shows.
    ASSERT_LE(spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1), 2);
    ASSERT_GT(spFillinCount(matrix), 0);
    // Recognises a fill-in by its address: it lies within the first Count elements of one of the
    // matrix's fill-in blocks. A null pointer matches no block.
    auto is_fillin = [&](SparseElement *e) {
        for (FillinBlock *b = matrix->FirstFillinBlock; b; b = b->Next)
            if (e >= b->Elements && e < b->Elements + b->Count)
                return true;
        return false;
    };
    // Collected before stripping, since the diagonal pointers that identify these positions are
    // expected to be null afterwards.
    std::vector<int> fillin_diagonals;
    for (int i = 1; i <= matrix->Size; i++)
        if (is_fillin(matrix->DiagElems[i]))
            fillin_diagonals.push_back(i);
    // Without at least one diagonal created as a fill-in, the null check after stripping would
    // pass without testing anything.
    ASSERT_FALSE(fillin_diagonals.empty());
    spStripFills(matrix);
    EXPECT_EQ(matrix->NeedsReorder, 1);
    EXPECT_EQ(matrix->BlockNeedsOrdering, 1);
    EXPECT_EQ(spFillinCount(matrix), 0);
    for (int i : fillin_diagonals)
        EXPECT_EQ(matrix->DiagElems[i], nullptr);
    // Elements are linked separately by column and by row. Counting both ways catches a fill-in
    // that was unlinked from one list but left in the other.
    int in_columns = 0, in_rows = 0;
    for (int i = 1; i <= matrix->Size; i++) {
        for (SparseElement *e = matrix->ColHeads[i]; e; e = e->ColNext, in_columns++)
            EXPECT_FALSE(is_fillin(e));
        for (SparseElement *e = matrix->RowHeads[i]; e; e = e->RowNext)
            in_rows++;
    }
    EXPECT_EQ(in_columns, original);
    EXPECT_EQ(in_rows, original);
    EXPECT_EQ(spElementCount(matrix), original);
    // Stripping again changes nothing but the flags.
    matrix->NeedsReorder = 0;
    spStripFills(matrix);
    EXPECT_EQ(matrix->NeedsReorder, 1);
    EXPECT_EQ(spElementCount(matrix), original);
    spDestroy(matrix);
}

TEST(Utilities, DeleteRowAndColumnShrinksAndUnmaps)
{
    // The first pair removes a diagonal position. The second removes row 1 and column 3, leaving
    // rows 2 and 3 with columns 1 and 2, so the remaining rows and columns no longer share the
    // same external numbers.
    for (auto [row, col] : {std::pair{2, 2}, std::pair{1, 3}}) {
        DenseMatrix dense = make_dense(3);
        double values[3][3] = {{4, 1, 2}, {1, 5, 1}, {2, 1, 6}};
        for (int i = 1; i <= 3; i++)
            for (int j = 1; j <= 3; j++)
                dense.at(i, j) = values[i - 1][j - 1];
        SparseMatrix *matrix = from_dense(dense, false);
        // Row and column are external numbers. The survivors keep theirs, which is why the vectors
        // below still have room for three unknowns plus the unused index 0.
        spDeleteRowAndCol(matrix, row, col);
        EXPECT_EQ(matrix->Size, 2);
        EXPECT_EQ(matrix->ExtToIntRow[row], -1);
        EXPECT_EQ(matrix->ExtToIntCol[col], -1);
        EXPECT_EQ(matrix->NeedsReorder, 1);
        // The remaining 2 × 2 system solves as the dense one without that row and column.
        EXPECT_LE(spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1), 2);
        double rhs[4] = {0, 1, 1, 1}, x[4] = {0, 0, 0, 0};
        spSolve(matrix, rhs, x);
        std::vector<int> rows, cols;
        for (int i = 1; i <= 3; i++) {
            if (i != row)
                rows.push_back(i);
            if (i != col)
                cols.push_back(i);
        }
        // Checks each remaining equation with the original numbers. For the pair (1, 3) these are
        // x1 + 5 x2 = 1 and 2 x1 + x2 = 1, giving x1 = 4/9 and x2 = 1/9.
        for (int r : rows) {
            double sum = 0;
            for (int c : cols)
                sum += values[r - 1][c - 1] * x[c];
            EXPECT_NEAR(sum, 1.0, 1e-14);
        }
        spDestroy(matrix);
    }
}

TEST(Utilities, ConjugateFlipsEveryImaginaryPartButTheTrashCan)
{
    DenseMatrix dense = random_sparse(6, 0.3, true, 3);
    std::vector<SparseElement *> elements;
    SparseMatrix *matrix = from_dense(dense, true, &elements);
    // Must be nonzero for the final check to mean anything: a flipped zero would still compare
    // equal to zero.
    matrix->TrashCanElement.Imag = 1.0;
    spConjugate(matrix);
    for (size_t k = 0; k < elements.size(); k++)
        if (elements[k]) {
            // Exact comparison is fine here, because negating a double does not round.
            EXPECT_EQ(elements[k]->Imag, -dense.values[k].imag());
        }
    EXPECT_EQ(matrix->TrashCanElement.Imag, 1.0);
    spDestroy(matrix);
}

TEST(Utilities, FactoredStateQueries)
{
    DenseMatrix dense = make_dense(2);
    dense.at(1, 1) = 2;
    dense.at(2, 2) = 3;
    SparseMatrix *matrix = from_dense(dense, false);
    EXPECT_EQ(spMatrixIsRealAndFactored(matrix), 0);
    spFactor(matrix);
    EXPECT_EQ(spMatrixIsRealAndFactored(matrix), 1);
    EXPECT_EQ(spMatrixIsComplexAndFactored(matrix), 0);
    // Setting the code by hand on an already factored matrix isolates its effect: a small pivot
    // still counts as factored, while a singular result does not.
    matrix->ErrorCode = spSMALL_PIVOT;
    EXPECT_EQ(spMatrixIsRealAndFactored(matrix), 1);
    matrix->ErrorCode = spSINGULAR;
    EXPECT_EQ(spMatrixIsRealAndFactored(matrix), 0);
    EXPECT_EQ(spMatrixIsRealAndFactored(nullptr), 0);
    spDestroy(matrix);
}

TEST(Utilities, ErrorMessages)
{
    // The originator has three forms: a name becomes the prefix, null falls back to "sparse", and
    // an empty string drops the prefix together with its colon. Code 0 prints nothing at all.
    struct Case {
        int code;
        const char *originator;
        const char *expected;
    } cases[] = {
        {0, "dc", ""},
        {2, "dc", "dc: warning, unable to find a pivot that larger than absolute threshold.\n"},
        {7, nullptr, "sparse: error, singular matrix detected at row 4 and column 5.\n"},
        {9, "", "error, insufficient memory available.\n"},
        {10, "ac", "ac: error, Sparse called improperly.\n"},
    };
    int status;
    SparseMatrix *matrix = spCreate(1, 0, &status);
    for (const Case &c : cases) {
        matrix->ErrorCode = c.code;
        // Set for each case, though of the texts tested only the singular-matrix message prints
        // the position.
        matrix->SingularAtRow = 4;
        matrix->SingularAtCol = 5;
        testing::internal::CaptureStderr();
        spErrorMessage(matrix, c.originator);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    testing::internal::CaptureStderr();
    // With no matrix there is no error code to read, and the call reports insufficient memory.
    spErrorMessage(nullptr, "x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "x: error, insufficient memory available.\n");
    spDestroy(matrix);
}

TEST(Norm, RowSumsOfMagnitudes)
{
    DenseMatrix dense = make_dense(2);
    dense.at(1, 1) = {1, -2};
    dense.at(1, 2) = {-3, 0};
    dense.at(2, 2) = {0, 1};
    SparseMatrix *matrix = from_dense(dense, true);
    // Magnitude here is |re| + |im|, not the modulus. Row 1 gives (1+2) + 3 = 6 and row 2 gives 1,
    // so the largest row sum is 6; the modulus would give about 5.24.
    EXPECT_EQ(spNorm(matrix), 6.0);
    // Once the matrix is real the imaginary parts no longer count: row 1 gives 1 + 3 = 4 and row 2
    // gives 0.
    spSetReal(matrix);
    EXPECT_EQ(spNorm(matrix), 4.0);
    spDestroy(matrix);
    int status;
    SparseMatrix *empty = spCreate(0, 0, &status);
    EXPECT_EQ(spNorm(empty), 0.0);
    spDestroy(empty);
}

// One diagonal matrix with its hand-computed answer. The norm is passed to the estimator as given,
// and tolerance is relative, since the check multiplies it by the expected value.
struct ConditionCase {
    std::vector<double> diagonal;
    double norm;
    double expected;
    double tolerance;
};

class DiagonalCondition : public ::testing::TestWithParam<ConditionCase> {};

// For a diagonal matrix the estimator's answer follows by hand: with entries
// d_i it solves to y_i = 1/d_i, then z_i = 1/d_i^2, giving
// (sum 1/|d_i|) / (sum 1/d_i^2) / norm. The complex estimate also bounds it by
// E / max|y| = min|d_i| / norm.
TEST_P(DiagonalCondition, MatchesTheHandEstimate)
{
    const ConditionCase c = GetParam();
    for (bool complex : {false, true}) {
        int n = static_cast<int>(c.diagonal.size()), status;
        SparseMatrix *matrix = spCreate(n, complex, &status);
        // Only real parts are set, so the real and complex runs work on the same numbers and
        // differ only in the estimator's path.
        for (int i = 1; i <= n; i++)
            spGetElement(matrix, i, i)->Real = c.diagonal[i - 1];
        ASSERT_EQ(spFactor(matrix), 0);
        // Starts at a value other than 0, so the check below fails if spCondition never writes the
        // code.
        int error = -1;
        double rcond = spCondition(matrix, c.norm, &error);
        EXPECT_EQ(error, 0);
        double smallest = std::abs(c.diagonal[0]);
        for (double d : c.diagonal)
            smallest = std::min(smallest, std::abs(d));
        // For {2, 5} with norm 5, the sums are 0.7 and 0.29, giving 0.7 / 0.29 / 5 = 14/29, about
        // 0.483. The complex bound is 2/5 = 0.4, which is smaller, so the complex run expects 0.4.
        double expected = complex ? std::min(c.expected, smallest / c.norm) : c.expected;
        EXPECT_NEAR(rcond, expected, c.tolerance * expected) << "complex " << complex;
        spDestroy(matrix);
    }
}

// A single entry gives 1 whatever its size, so the cases 1e-7 and 2e9 exercise scaling alone. In
// the last case the sums are about 1.000001e6 and 1e12, and dividing by the norm 1e6 gives
// 1.000001e-12.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagonalCondition,
    ::testing::Values(ConditionCase{{1e-7}, 1e-7, 1.0, 1e-12}, ConditionCase{{2e9}, 2e9, 1.0, 1e-12},
                      ConditionCase{{3.0}, 3.0, 1.0, 1e-12},
                      ConditionCase{{2.0, 5.0}, 5.0, 14.0 / 29.0, 1e-12},
                      ConditionCase{{1e-6, 1.0, 1e6}, 1e6, 1.000001e-12, 1e-6}));

TEST(Condition, ErrorsComeBackWithoutAnEstimate)
{
    int status;
    SparseMatrix *matrix = spCreate(1, 1, &status);
    spGetElement(matrix, 1, 1)->Real = 2.0;
    int error = -1;
    // Not factored yet: refused.
    EXPECT_EQ(spCondition(matrix, 2.0, &error), 0.0);
    EXPECT_EQ(error, spPANIC);
    spFactor(matrix);
    // A zero norm is reported as singular even though the factorisation itself succeeded.
    EXPECT_EQ(spCondition(matrix, 0.0, &error), 0.0);
    EXPECT_EQ(error, spSINGULAR);
    // A small pivot does not block the estimate: it is still computed, here (1/2) / (1/4) / 2 = 1,
    // and the warning is passed on through error.
    matrix->ErrorCode = spSMALL_PIVOT;
    EXPECT_NEAR(spCondition(matrix, 2.0, &error), 1.0, 1e-12);
    EXPECT_EQ(error, spSMALL_PIVOT);
    // Clearing zeroes the only entry, so the next factorisation meets a zero pivot; spCondition
    // then returns that error with no estimate.
    spClear(matrix);
    EXPECT_EQ(spFactor(matrix), spSINGULAR);
    EXPECT_EQ(spCondition(matrix, 2.0, &error), 0.0);
    EXPECT_EQ(error, spSINGULAR);
    spDestroy(matrix);
}

// The estimate tracks the true reciprocal condition number within the usual
// factor of the LINPACK estimator on a random matrix.
TEST(Condition, RandomMatrixEstimateIsOfTheRightSize)
{
    for (bool complex : {false, true}) {
        DenseMatrix dense = random_sparse(30, 0.1, complex, 8);
        SparseMatrix *matrix = from_dense(dense, complex);
        // The norm has to be taken before factoring, which overwrites the values it is summed
        // from.
        double norm = spNorm(matrix);
        ASSERT_LE(spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1), 2);
        int error;
        double rcond = spCondition(matrix, norm, &error);
        // ||A^-1||_inf by solving for every unit vector of A^T... of A: row sums of the inverse.
        std::vector<std::vector<Complex>> inverse;
        double inverse_norm = 0;
        // Each solve below yields one column of the inverse, so the row sums build up across
        // solves and are final only after the last one. They use |re| + |im| to match spNorm.
        std::vector<double> row_sums(31, 0.0);
        for (int j = 1; j <= 30; j++) {
            std::vector<Complex> e(31, 0.0);
            e[j] = 1.0;
            auto column = lapack_solve(dense, e);
            for (int i = 1; i <= 30; i++)
                row_sums[i] += std::abs(column[i].real()) + std::abs(column[i].imag());
        }
        for (int i = 1; i <= 30; i++)
            inverse_norm = std::max(inverse_norm, row_sums[i]);
        double truth = 1.0 / (norm * inverse_norm);
        EXPECT_GT(rcond, truth / 30);
        EXPECT_LT(rcond, truth * 30);
        spDestroy(matrix);
    }
}

// A random complex matrix of 40 unknowns, ordered, factored and with its
// frame; null (the failure reported) when one of the steps failed.
SparseMatrix *ordered_with_frame(unsigned seed, DenseMatrix &dense, std::vector<SparseElement *> &elements)
{
    dense = random_sparse(40, 0.08, true, seed);
    SparseMatrix *matrix = from_dense(dense, true, &elements);
    int ordered = spOrderAndFactor(matrix, nullptr, 1e-3, 0, 1);
    EXPECT_LE(ordered, 2);
    int framed = spiCreateIntFrame(matrix);
    EXPECT_EQ(framed, 0);
    if (ordered <= 2 && framed == 0)
        return matrix;
    spDestroy(matrix);
    return nullptr;
}

// The loaded values of an ordered matrix by frame number.
std::vector<double> frame_values(SparseMatrix *matrix, int length)
{
    // Slot k holds its real part at 2k and its imaginary part at 2k + 1. Walking the column lists
    // includes fill-ins, which need slots too because the factorisation writes into them.
    std::vector<double> values(2 * length);
    for (int col = 1; col <= matrix->Size; col++)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            values[2 * e->FrameNumber] = e->Real;
            values[2 * e->FrameNumber + 1] = e->Imag;
        }
    return values;
}

TEST(IndexFrame, OneByOne)
{
    int status;
    SparseMatrix *matrix = spCreate(1, 1, &status);
    spGetElement(matrix, 1, 1)->Real = 4.0;
    spOrderAndFactor(matrix, nullptr, 0, 0, 1);
    ASSERT_EQ(spiCreateIntFrame(matrix), 0);
    EXPECT_EQ(spiGetFrameMatVecLen(matrix), 1);
    // The frame factors the vector it is given, here 2i, not the 4.0 stored in the element. The
    // pivot is kept as its reciprocal: 1/(2i) = -0.5i.
    double v[2] = {0, 2};
    EXPECT_EQ(spiFactorComplexMatrix(matrix, v), 0);
    EXPECT_DOUBLE_EQ(v[0], 0.0);
    EXPECT_DOUBLE_EQ(v[1], -0.5);
    double zero[2] = {0, 0};
    EXPECT_EQ(spiFactorComplexMatrix(matrix, zero), spSINGULAR);
    int row, col;
    matrix->ErrorCode = spSINGULAR;
    spWhereSingular(matrix, &row, &col);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(col, 1);
    spDestroy(matrix);
}

// The frame factors exactly as spFactor does, and its solves follow the
// permutations of the ordered matrix.
TEST(IndexFrame, SameNumbersAsTheComplexFactorisation)
{
    DenseMatrix dense;
    std::vector<SparseElement *> elements;
    SparseMatrix *matrix = ordered_with_frame(13, dense, elements);
    ASSERT_NE(matrix, nullptr);
    int length = spiGetFrameMatVecLen(matrix);
    EXPECT_EQ(length, spElementCount(matrix));
    // New numbers on the same structure: the pivot order was chosen for other values and is reused
    // here by both factorisations.
    revalue(dense, true, 99);
    // Needed before loading: elements holds only the stamped entries, so fill-ins would otherwise
    // keep numbers from the ordering run.
    spClear(matrix);
    load_values(elements, dense);
    // Copied before spFactor runs, because that overwrites the elements with factors.
    std::vector<double> values = frame_values(matrix, length);
    ASSERT_EQ(spiFactorComplexMatrix(matrix, values.data()), 0);
    ASSERT_EQ(spFactor(matrix), 0);
    // The comparison below reads the factors from Real and Imag of the elements, so this has to
    // run first.
    spcFactorsToElements(matrix);
    for (int col = 1; col <= matrix->Size; col++)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext) {
            // Exact equality is intended: both factorisations must agree without any rounding
            // difference.
            EXPECT_EQ(values[2 * e->FrameNumber], e->Real);
            EXPECT_EQ(values[2 * e->FrameNumber + 1], e->Imag);
        }
    std::vector<double> rhs(82), x(82), xt(82), reference(82), reference_t(82);
    for (int i = 1; i <= 40; i++) {
        rhs[2 * i] = std::sin(i);
        rhs[2 * i + 1] = std::cos(3 * i);
    }
    spiSolveComplexMatrix(matrix, values.data(), rhs.data(), x.data());
    spiSolveComplexTransposedMatrix(matrix, values.data(), rhs.data(), xt.data());
    spSolve(matrix, rhs.data(), reference.data());
    spSolveTransposed(matrix, rhs.data(), reference_t.data());
    EXPECT_EQ(x, reference);
    EXPECT_EQ(xt, reference_t);
    spiDestroyIntFrame(matrix);
    spDestroy(matrix);
}

// A holder that took the frame over factors and solves every value vector to
// the same bits as the ordered matrix's own frame, holds no element, and
// reports a zero pivot at the same external position; the matrix it came
// from is left without a frame.
TEST(IndexFrame, FrameOnlyHolderGivesTheSameNumbers)
{
    DenseMatrix dense;
    std::vector<SparseElement *> elements;
    SparseMatrix *matrix = ordered_with_frame(21, dense, elements);
    ASSERT_NE(matrix, nullptr);
    int length = spiGetFrameMatVecLen(matrix);
    std::vector<double> values = frame_values(matrix, length);
    // Factoring works in place, so each run gets its own copy and values stays as the common
    // starting point.
    std::vector<double> own = values;
    ASSERT_EQ(spiFactorComplexMatrix(matrix, own.data()), 0);
    std::vector<double> rhs(82), x(82), xt(82), reference(82), reference_t(82);
    for (int i = 1; i <= 40; i++) {
        rhs[2 * i] = std::cos(0.7 * i);
        rhs[2 * i + 1] = std::sin(2.0 * i);
    }
    spiSolveComplexMatrix(matrix, own.data(), rhs.data(), reference.data());
    spiSolveComplexTransposedMatrix(matrix, own.data(), rhs.data(), reference_t.data());
    // The external position of the last pivot, where a zeroed column stops.
    int last = matrix->Size, last_row = matrix->IntToExtRow[last], last_col = matrix->IntToExtCol[last];

    SparseMatrix *holder = spiFrameOnly(matrix);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(matrix->FrameValid, 0);
    // The frame can be handed over only once; a second request finds none and returns null.
    EXPECT_EQ(spiFrameOnly(matrix), nullptr);
    // Destroyed before the holder is used, so the holder must own all it needs.
    spDestroy(matrix);
    EXPECT_EQ(spElementCount(holder), 0);
    EXPECT_EQ(spiGetFrameMatVecLen(holder), length);
    std::vector<double> moved = values;
    ASSERT_EQ(spiFactorComplexMatrix(holder, moved.data()), 0);
    EXPECT_EQ(moved, own);
    spiSolveComplexMatrix(holder, moved.data(), rhs.data(), x.data());
    spiSolveComplexTransposedMatrix(holder, moved.data(), rhs.data(), xt.data());
    EXPECT_EQ(x, reference);
    EXPECT_EQ(xt, reference_t);
    std::vector<double> singular = values;
    // Zeroes the whole last column, not just its diagonal. Updates to that column are products
    // with its own entries, so it stays zero, earlier pivots are unaffected, and the factorisation
    // fails exactly at the last step.
    for (int p = 0; p < length; ++p)
        if (holder->FrameCol[p] == last)
            singular[2 * p] = singular[2 * p + 1] = 0.0;
    EXPECT_EQ(spiFactorComplexMatrix(holder, singular.data()), spSINGULAR);
    // Set by hand so that the position query sees a singular matrix, whatever the factor call
    // itself stored.
    holder->ErrorCode = spSINGULAR;
    int row, col;
    spWhereSingular(holder, &row, &col);
    EXPECT_EQ(row, last_row);
    EXPECT_EQ(col, last_col);
    spDestroy(holder);
}

} // namespace
