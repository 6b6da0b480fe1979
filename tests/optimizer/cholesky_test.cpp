// The LDL' factor updates against the matrix they should represent, formed
// directly and compared entry by entry (a refactorisation gives the same
// matrix, so comparing H is comparing the factors' meaning).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "optimizer/cholesky.h"

namespace {

using Matrix = std::vector<double>;

Matrix unfactored(const CholeskyFactor *f)
{
    Matrix h((size_t)f->n * f->n);
    cholesky_unfactor(h.data(), f);
    return h;
}

void expect_matrix(const Matrix &got, const Matrix &want, const char *what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-10 * (1 + std::fabs(want[i]))) << what << " entry " << i;
}

// Builds the factor of a given SPD matrix through a diagonal and rank-one
// updates: H = diag + sum v v'.
struct Fixture {
    int n = 4;
    Matrix h;
    CholeskyFactor *f = cholesky_alloc(6);
    Fixture()
    {
        const double diag[] = {2, 3, 1.5, 4};
        const double vs[2][4] = {{1, -0.5, 2, 0.25}, {0.3, 1.2, -0.7, 1}};
        h.assign(16, 0);
        for (int i = 0; i < 4; ++i)
            h[i * 4 + i] = diag[i];
        EXPECT_EQ(cholesky_set_to_diagonal(4, diag, f), 1);
        for (const auto &v : vs) {
            EXPECT_EQ(cholesky_rank_one_update(v, 1, f), 1);
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    h[i * 4 + j] += v[i] * v[j];
        }
    }
    ~Fixture() { cholesky_free(f); }
};

TEST(Cholesky, RankOneUpAndDown)
{
    Fixture x;
    expect_matrix(unfactored(x.f), x.h, "up");
    const double v[] = {0.4, -0.2, 0.5, 0.1};
    ASSERT_EQ(cholesky_rank_one_update(v, 0, x.f), 1);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            x.h[i * 4 + j] -= v[i] * v[j];
    expect_matrix(unfactored(x.f), x.h, "down");
    // Solve H x = b and check H x.
    const double b[] = {1, 2, -1, 0.5};
    double sol[4];
    ASSERT_EQ(cholesky_solve(sol, b, x.f), 1);
    for (int i = 0; i < 4; ++i) {
        double s = 0;
        for (int j = 0; j < 4; ++j)
            s += x.h[i * 4 + j] * sol[j];
        EXPECT_NEAR(s, b[i], 1e-10);
    }
    // Removing more than the matrix holds: the update is held back at the
    // edge (t = 8.9e-15) and the factor stays positive definite.
    const double big[] = {10, 0, 0, 0};
    EXPECT_EQ(cholesky_rank_one_update(big, 0, x.f), 1);
    EXPECT_GT(x.f->smallest, 0);
}

TEST(Cholesky, DeleteAndInsertRows)
{
    for (int gone = 0; gone < 4; ++gone) {
        Fixture x;
        ASSERT_EQ(cholesky_delete_row(gone, x.f), 1);
        ASSERT_EQ(x.f->n, 3);
        Matrix want;
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                if (i != gone && j != gone)
                    want.push_back(x.h[i * 4 + j]);
        expect_matrix(unfactored(x.f), want, "delete");
        // Insert a row back at the same number, in the middle of the numbering.
        double row[4];
        for (int j = 0; j < 4; ++j)
            row[j] = x.h[gone * 4 + j];
        ASSERT_EQ(cholesky_insert_row(gone, row, x.f), 1);
        expect_matrix(unfactored(x.f), x.h, "insert");
    }
    Fixture x;
    EXPECT_EQ(cholesky_delete_row(7, x.f), 0);
    // A unit row for a new variable: D = 1 and no coupling.
    double unit[5] = {0, 0, 1, 0, 0};
    ASSERT_EQ(cholesky_insert_row(2, unit, x.f), 1);
    Matrix h = unfactored(x.f);
    for (int j = 0; j < 5; ++j)
        EXPECT_NEAR(h[2 * 5 + j], j == 2 ? 1 : 0, 1e-14);
    EXPECT_EQ(cholesky_insert_row(9, unit, x.f), 0);
}

TEST(Cholesky, EmptyingAndDiagonalExtremes)
{
    CholeskyFactor *f = cholesky_alloc(2);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(cholesky_alloc(0), nullptr);
    const double diag[] = {5, 0.5};
    ASSERT_EQ(cholesky_set_to_diagonal(2, diag, f), 1);
    EXPECT_EQ(f->smallest, 0.5);
    EXPECT_EQ(f->largest, 5);
    EXPECT_EQ(cholesky_set_to_diagonal(3, diag, f), 0);
    ASSERT_EQ(cholesky_delete_row(1, f), 1);
    ASSERT_EQ(cholesky_delete_row(0, f), 1);
    EXPECT_EQ(f->n, 0);
    EXPECT_EQ(f->smallest, 1.0);
    EXPECT_EQ(f->largest, 1.0);
    cholesky_free(f);
    cholesky_free(nullptr);
}

} // namespace
