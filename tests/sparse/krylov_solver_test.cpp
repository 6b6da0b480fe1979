// The Krylov solvers on small dense systems whose solution is known (b is
// made from it), their stopping codes, and the settings they refuse.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "sparse/krylov.h"

namespace {

struct Dense {
    int n;
    std::vector<double> a; // row-major
    bool poison = false;   // the product returns NaN
};

void dense_product(double *out, KrylovCallback *self, double *in)
{
    auto *m = static_cast<Dense *>(self->Data);
    for (int r = 0; r < m->n; ++r) {
        double sum = 0.0;
        for (int c = 0; c < m->n; ++c)
            sum += m->a[(size_t)r * m->n + c] * in[c];
        out[r] = m->poison ? std::numeric_limits<double>::quiet_NaN() : sum;
    }
}

void identity(double *out, KrylovCallback *self, double *in)
{
    int n = *static_cast<int *>(self->Data);
    for (int i = 0; i < n; ++i)
        out[i] = in[i];
}

// A diagonally dominant nonsymmetric matrix.
Dense well_conditioned(int n)
{
    Dense m{n, std::vector<double>((size_t)n * n, 0.0)};
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            m.a[(size_t)r * n + c] = r == c ? 4.0 + r : 1.0 / (1.0 + r + 2.0 * c) - (r > c ? 0.3 : 0.0);
    return m;
}

struct Solve {
    int code = -1, iterations = 0;
    double tolerance = 0.0;
    std::vector<double> x;
    // With `poisoned`: Work2 and every basis vector start as NaN; how many
    // basis vectors were written and whether Work2 was.
    int basisWritten = 0;
    bool work2Written = false;
};

bool all_nan(const double *v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isnan(v[i]))
            return false;
    return true;
}

Solve run(int kind, Dense &m, const std::vector<double> &b, int maxIters, double tol, int restart, int looseIters,
          double looseTol, double ratio, int pack = 0, int useFloat = 0, bool poisoned = false)
{
    int n = m.n;
    GmresArrays *g = spkAllocGMRES_Arrays(n, restart, 0, pack, 0.0, useFloat);
    EXPECT_NE(g, nullptr);
    Solve s;
    if (!g)
        return s;
    for (int i = 0; i < n; ++i) {
        g->Rhs[i] = b[(size_t)i];
        g->Solution[i] = 0.0;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (poisoned && g->Basis) {
        std::fill(g->Work2, g->Work2 + n, nan);
        for (int j = 0; j <= restart; ++j)
            std::fill(g->Basis[j], g->Basis[j] + n, nan);
    }
    KrylovCallback a{dense_product, 0, &m}, pc{identity, 0, &n};
    s.iterations = maxIters;
    s.tolerance = tol;
    s.code = spkDoKrylovSolve(kind, g, n, &a, &pc, &s.iterations, &s.tolerance, looseIters, looseTol, ratio, 0);
    s.x.assign(g->Solution, g->Solution + n);
    if (poisoned && g->Basis) {
        s.work2Written = !all_nan(g->Work2, n);
        for (int j = 0; j <= restart; ++j)
            s.basisWritten += !all_nan(g->Basis[j], n);
    }
    spFreeGMRES_Arrays(g);
    return s;
}

std::vector<double> rhs_of(Dense &m, const std::vector<double> &x)
{
    std::vector<double> b(x.size());
    KrylovCallback a{dense_product, 0, &m};
    std::vector<double> copy = x;
    dense_product(b.data(), &a, copy.data());
    return b;
}

TEST(KrylovSolver, EveryMethodSolvesAWellConditionedSystem)
{
    struct Case {
        int kind, pack, useFloat;
        double accuracy;
    } cases[] = {{0, 0, 0, 1e-9}, {1, 0, 0, 1e-9}, {2, 0, 0, 1e-9}, {2, 1, 0, 1e-9}, {2, 0, 1, 1e-5}, {3, 0, 0, 1e-9}};
    Dense m = well_conditioned(8);
    std::vector<double> truth{1.0, -2.0, 0.5, 3.0, -1.5, 0.25, 2.0, -0.75};
    std::vector<double> b = rhs_of(m, truth);
    for (const Case &c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " pack " + std::to_string(c.pack) + " float " +
                     std::to_string(c.useFloat));
        Solve s = run(c.kind, m, b, 100, c.useFloat ? 1e-6 : 1e-12, 6, 1000, 0.0, 0.9, c.pack, c.useFloat);
        EXPECT_EQ(s.code, 0);
        EXPECT_GT(s.iterations, 0);
        for (size_t i = 0; i < truth.size(); ++i)
            EXPECT_NEAR(s.x[i], truth[i], c.accuracy) << i;
    }
}

TEST(KrylovSolver, StoppingCodes)
{
    Dense m = well_conditioned(8);
    std::vector<double> b = rhs_of(m, {1, 2, 3, 4, 5, 6, 7, 8});
    // A zero right-hand side is solved by x = 0 at once.
    for (int kind : {0, 2, 3}) {
        Solve s = run(kind, m, std::vector<double>(8, 0.0), 50, 1e-8, 6, 1000, 0.0, 0.9);
        EXPECT_EQ(s.code, 0) << kind;
        EXPECT_EQ(s.iterations, 0) << kind;
    }
    // No iterations allowed: the limit, with the initial residual (1 for x = 0).
    for (int kind : {0, 2}) {
        Solve s = run(kind, m, b, 0, 1e-8, 6, 1000, 0.0, 0.9);
        EXPECT_EQ(s.code, 2) << kind;
        EXPECT_NEAR(s.tolerance, 1.0, 1e-12) << kind;
    }
    EXPECT_EQ(run(3, m, b, 0, 1e-8, 6, 1000, 0.0, 0.9).code, 2);
    // The loose criterion: any residual below 0.99 after the first step.
    for (int kind : {0, 2}) {
        Solve s = run(kind, m, b, 50, 1e-14, 6, 1, 0.99, 0.9);
        EXPECT_EQ(s.code, 1) << kind;
        EXPECT_EQ(s.iterations, 1) << kind;
    }
    // A quarter turn: the residual of GMRES(1) never falls, which the rate
    // test sees at the end of the first cycle.
    Dense turn{2, {0.0, 1.0, -1.0, 0.0}};
    Solve stalled = run(0, turn, {1.0, 0.0}, 50, 1e-8, 1, 1000, 0.0, 0.9);
    EXPECT_EQ(stalled.code, 3);
    EXPECT_NEAR(stalled.tolerance, 1.0, 1e-12);
    // A product that gives NaN is a failure, never convergence.
    Dense poisoned = well_conditioned(8);
    poisoned.poison = true;
    for (int kind : {0, 2, 3})
        EXPECT_NE(run(kind, poisoned, b, 20, 1e-8, 6, 1000, 0.0, 0.9).code, 0) << kind;
}

// Gram-Schmidt GMRES makes each vector where it ends: the residual in the
// first basis vector, each new direction in the next one. A solve that
// converges within one cycle after i steps writes basis vectors 0..i and
// nothing else (no vector is read before it is made: they all start as NaN),
// and never touches Work2; over several cycles every vector is used and the
// answer is still right.
TEST(KrylovSolver, GramSchmidtKeepsItsVectorsInTheBasisOnly)
{
    Dense m = well_conditioned(8);
    std::vector<double> truth{1.0, -2.0, 0.5, 3.0, -1.5, 0.25, 2.0, -0.75};
    std::vector<double> b = rhs_of(m, truth);
    struct Case {
        int restart;
        bool oneCycle;
    } cases[] = {{10, true}, {3, false}};
    for (int kind : {0, 1})
        for (const Case &c : cases) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " restart " + std::to_string(c.restart));
            Solve s = run(kind, m, b, 100, 1e-12, c.restart, 1000, 0.0, 100.0, 0, 0, true);
            EXPECT_EQ(s.code, 0);
            EXPECT_FALSE(s.work2Written);
            if (c.oneCycle) {
                EXPECT_LE(s.iterations, m.n);
                EXPECT_EQ(s.basisWritten, s.iterations + 1);
            } else {
                EXPECT_GT(s.iterations, c.restart);
                EXPECT_EQ(s.basisWritten, c.restart + 1);
            }
            for (size_t i = 0; i < truth.size(); ++i)
                EXPECT_NEAR(s.x[i], truth[i], 1e-9) << i;
        }
}

// The inverse of the matrix's diagonal: each entry reads only its own input,
// so output and input may be one vector.
void jacobi(double *out, KrylovCallback *self, double *in)
{
    auto *m = static_cast<Dense *>(self->Data);
    for (int i = 0; i < m->n; ++i)
        out[i] = in[i] / m->a[(size_t)i * m->n + i];
}

// A preconditioner that solves in place lets Gram-Schmidt GMRES make each
// product where its preconditioned direction ends: Work1 is never written,
// and every number is the same as with the work vector.
TEST(KrylovSolver, InPlacePreconditionerLeavesTheWorkVectorUntouched)
{
    Dense m = well_conditioned(9);
    std::vector<double> truth{1.0, -2.0, 0.5, 3.0, -1.5, 0.25, 2.0, -0.75, 4.0};
    std::vector<double> b = rhs_of(m, truth);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int kind : {0, 1})
        for (int restart : {20, 3}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " restart " + std::to_string(restart));
            std::vector<double> x[2];
            int iterations[2] = {0, 0};
            for (int inPlace : {0, 1}) {
                GmresArrays *g = spkAllocGMRES_Arrays(m.n, restart, 0, 0, 0.0, 0);
                ASSERT_NE(g, nullptr);
                std::copy(b.begin(), b.end(), g->Rhs);
                std::fill(g->Work1, g->Work1 + m.n, nan);
                KrylovCallback a{dense_product, 0, &m}, pc{jacobi, 0, &m, inPlace};
                int its = 100;
                double tol = 1e-13;
                EXPECT_EQ(spkDoKrylovSolve(kind, g, m.n, &a, &pc, &its, &tol, 1000, 0.0, 100.0, 0), 0);
                iterations[inPlace] = its;
                x[inPlace].assign(g->Solution, g->Solution + m.n);
                if (inPlace) {
                    EXPECT_TRUE(all_nan(g->Work1, m.n));
                }
                spFreeGMRES_Arrays(g);
            }
            EXPECT_EQ(iterations[0], iterations[1]);
            for (int i = 0; i < m.n; ++i) {
                EXPECT_EQ(x[0][(size_t)i], x[1][(size_t)i]) << i;
                EXPECT_NEAR(x[1][(size_t)i], truth[(size_t)i], 1e-9) << i;
            }
        }
}

// A banded system large enough for its vectors to span many pages.
struct Banded {
    int n;
};

void banded_product(double *out, KrylovCallback *self, double *in)
{
    int n = static_cast<Banded *>(self->Data)->n;
    for (int i = 0; i < n; ++i)
        out[i] = (4.0 + i % 7) * in[i] + (i > 0 ? 0.5 * in[i - 1] : 0.0) - (i + 1 < n ? 0.3 * in[i + 1] : 0.0);
}

void banded_jacobi(double *out, KrylovCallback *self, double *in)
{
    int n = static_cast<Banded *>(self->Data)->n;
    for (int i = 0; i < n; ++i)
        out[i] = in[i] / (4.0 + i % 7);
}

// A smooth right-hand side for the banded system: 1 + sin(step i).
std::vector<double> smooth_rhs(int n, double step)
{
    std::vector<double> b((size_t)n);
    for (int i = 0; i < n; ++i)
        b[(size_t)i] = 1.0 + std::sin(step * i);
    return b;
}

// Between two solves the record's vectors hold nothing a solve reads: with
// their pages given back to the system, or filled with NaN, the next solve
// of the same system (its right-hand side and start written again, as a
// caller does) gives the same numbers bit for bit, with every method.
TEST(KrylovSolver, VectorsAreDeadBetweenSolves)
{
    Banded system{3000};
    int n = system.n;
    std::vector<double> b = smooth_rhs(n, 0.01);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int kind : {0, 1, 2, 3}) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        GmresArrays *g = spkAllocGMRES_Arrays(n, 8, 0, 0, 0.0, 0);
        ASSERT_NE(g, nullptr);
        KrylovCallback a{banded_product, 0, &system}, pc{banded_jacobi, 0, &system, 1};
        auto solve = [&](std::vector<double> &x) {
            std::copy(b.begin(), b.end(), g->Rhs);
            std::fill(g->Solution, g->Solution + n, 0.0);
            int its = 200;
            double tol = 1e-12;
            EXPECT_EQ(spkDoKrylovSolve(kind, g, n, &a, &pc, &its, &tol, 1000, 0.0, 100.0, 0), 0);
            x.assign(g->Solution, g->Solution + n);
            return its;
        };
        std::vector<double> first, released, poisoned;
        int iterations = solve(first);
        ASSERT_NE(g->Basis[0][n / 2], 0.0);
        spkReleaseGMRES_Pages(g);
        EXPECT_EQ(g->Basis[0][n / 2], 0.0);
        EXPECT_EQ(g->Solution[n / 2], 0.0);
        EXPECT_EQ(solve(released), iterations);
        for (double *v : {g->Solution, g->Rhs, g->Work1, g->Work2})
            std::fill(v, v + n, nan);
        for (int j = 0; j <= g->Restart; ++j)
            std::fill(g->Basis[j], g->Basis[j] + n, nan);
        EXPECT_EQ(solve(poisoned), iterations);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(released[(size_t)i], first[(size_t)i]) << i;
            ASSERT_EQ(poisoned[(size_t)i], first[(size_t)i]) << i;
        }
        spFreeGMRES_Arrays(g);
    }
}

TEST(KrylovSolver, GramSchmidtKindsAgreeAndIdentityBreaksDownToTheSolution)
{
    Dense m = well_conditioned(8);
    std::vector<double> b = rhs_of(m, {1, 0, 0, 2, 0, 0, 3, 0});
    Solve a = run(0, m, b, 100, 1e-10, 4, 1000, 0.0, 0.9), c = run(1, m, b, 100, 1e-10, 4, 1000, 0.0, 0.9);
    EXPECT_EQ(a.iterations, c.iterations);
    EXPECT_EQ(a.x, c.x);
    // With A = I the first basis vector spans the solution: the next
    // Householder vector and the Gram-Schmidt remainder are zero.
    Dense one{4, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    for (int kind : {0, 2}) {
        Solve s = run(kind, one, {0.5, -1.0, 2.0, 0.0}, 10, 1e-12, 2, 1000, 0.0, 0.9);
        EXPECT_EQ(s.code, 0) << kind;
        EXPECT_NEAR(s.x[0], 0.5, 1e-14) << kind;
        EXPECT_NEAR(s.x[2], 2.0, 1e-14) << kind;
        for (double v : s.x)
            EXPECT_TRUE(std::isfinite(v));
    }
}

TEST(KrylovSolver, SettingsTheSolversCannotCarryAreRefused)
{
    struct Case {
        int kind, restart, length, pack, useFloat, status;
    } cases[] = {
        {0, 10, 100, 0, 0, 0}, {2, 10, 100, 1, 1, 0}, {3, 6, 100, 0, 0, 0},
        {0, 10, 100, 1, 0, 5}, {1, 10, 100, 0, 1, 5}, {3, 10, 100, 1, 0, 5}, // packed or float basis
        {3, 5, 100, 0, 0, 5},                                                // fewer than seven vectors
        {2, 1024, 5000, 0, 0, 5}, {2, 99, 100, 0, 0, 5},                     // table size, problem size
        {4, 10, 100, 0, 0, 5},
    };
    for (const Case &c : cases)
        EXPECT_EQ(spkCheckKrylovSettings(c.kind, c.restart, c.length, c.pack, c.useFloat), c.status)
            << c.kind << " " << c.restart << " " << c.length;
}

// The window takes the harmonics of largest residual, DC always among them,
// ascending; equal residuals go by index. Compacting and expanding keeps
// the window's values and zeroes the rest.
TEST(KrylovWindow, ChoiceCompactAndExpand)
{
    struct Case {
        int size;
        std::vector<double> norms;
        std::vector<int> window;
    } cases[] = {
        {1, {0.1, 5.0, 3.0, 4.0}, {0}},
        {3, {0.1, 5.0, 3.0, 4.0}, {0, 1, 3}},       // DC smallest takes the last place
        {3, {9.0, 5.0, 3.0, 4.0}, {0, 1, 3}},
        {2, {1.0, 2.0, 2.0, 2.0}, {0, 1}},          // a tie goes to the lower index
        {4, {1.0, 2.0, 3.0, 4.0}, {0, 1, 2, 3}},
    };
    for (const Case &c : cases) {
        int h = (int)c.norms.size();
        WindowInfo *window = spkAllocWindowInfo(c.size, h);
        ASSERT_NE(window, nullptr);
        std::vector<SpectralVector> values((size_t)h);
        for (int k = 0; k < h; ++k)
            values[(size_t)k] = {c.norms[(size_t)k] / 2, -c.norms[(size_t)k] / 2};
        SpectralVector *table[2] = {nullptr, values.data()};
        spkSetWindowByNorm(window, table, 1);
        EXPECT_EQ(std::vector<int>(window->Harmonics, window->Harmonics + c.size), c.window);
        spkFreeWindowInfo(window);
    }
    WindowInfo *window = spkAllocWindowInfo(3, 7);
    ASSERT_NE(window, nullptr);
    window->Harmonics[0] = 0;
    window->Harmonics[1] = 3;
    window->Harmonics[2] = 5;
    std::vector<SpectralVector> v(7);
    for (int k = 0; k < 7; ++k)
        v[(size_t)k] = {1.0 + k, -1.0 - k};
    SpectralVector *table[2] = {nullptr, v.data()};
    spkMoveVecToWindow(window, table, 1);
    EXPECT_EQ(v[1].Re, 4.0);
    EXPECT_EQ(v[2].Re, 6.0);
    spkUnfoldWindowedVec(window, table, 1);
    for (int k = 0; k < 7; ++k) {
        bool in = k == 0 || k == 3 || k == 5;
        EXPECT_EQ(v[(size_t)k].Re, in ? 1.0 + k : 0.0) << k;
        EXPECT_EQ(v[(size_t)k].Im, in ? -1.0 - k : 0.0) << k;
    }
    spkFreeWindowInfo(window);
    EXPECT_EQ(spkAllocWindowInfo(0, 4), nullptr);
    EXPECT_EQ(spkAllocWindowInfo(5, 4), nullptr);
}

} // namespace

// b from the caller's storage through RhsSource: every method gives the
// numbers of a copy in Rhs bit for bit, with a preconditioner that solves in
// place and with one that does not, and Rhs is never read or written (it
// stays NaN).
TEST(KrylovSolver, RightHandSideReadFromTheCallersStorage)
{
    Banded system{700};
    int n = system.n;
    std::vector<double> b = smooth_rhs(n, 0.03);
    struct Source {
        static void read(double *out, int subtract, void *data)
        {
            const auto &rhs = *static_cast<const std::vector<double> *>(data);
            for (size_t i = 0; i < rhs.size(); ++i)
                out[i] = subtract ? rhs[i] - out[i] : rhs[i];
        }
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int kind : {0, 1, 2, 3})
        for (int inPlace : {0, 1}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " in place " + std::to_string(inPlace));
            std::vector<double> x[2];
            int iterations[2] = {0, 0};
            for (int sourced : {0, 1}) {
                GmresArrays *g = spkAllocGMRES_Arrays(n, 8, 0, 0, 0.0, 0);
                ASSERT_NE(g, nullptr);
                if (sourced) {
                    std::fill(g->Rhs, g->Rhs + n, nan);
                    g->RhsSource = Source::read;
                    g->RhsData = &b;
                } else {
                    std::copy(b.begin(), b.end(), g->Rhs);
                }
                KrylovCallback a{banded_product, 0, &system}, pc{banded_jacobi, 0, &system, inPlace};
                int its = 200;
                double tol = 1e-12;
                EXPECT_EQ(spkDoKrylovSolve(kind, g, n, &a, &pc, &its, &tol, 1000, 0.0, 100.0, 0), 0);
                iterations[sourced] = its;
                x[sourced].assign(g->Solution, g->Solution + n);
                if (sourced) {
                    EXPECT_TRUE(all_nan(g->Rhs, n));
                }
                spFreeGMRES_Arrays(g);
            }
            EXPECT_EQ(iterations[0], iterations[1]);
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(x[0][(size_t)i], x[1][(size_t)i]) << i;
        }
}

// Gram-Schmidt GMRES reads its start and forms the result in the first basis
// vector: from a start that is not zero it still reaches the solution, and
// within one cycle the start's own vector is never written (it still holds
// the start when the solve returns); over several cycles it serves as a basis
// vector and the answer is the same.
TEST(KrylovSolver, GramSchmidtFormsItsResultWithoutWritingTheStart)
{
    Dense m = well_conditioned(8);
    std::vector<double> truth{1.0, -2.0, 0.5, 3.0, -1.5, 0.25, 2.0, -0.75};
    std::vector<double> b = rhs_of(m, truth), start{0.5, 0.5, -1.0, 2.0, 0.0, 1.0, -3.0, 0.25};
    for (int kind : {0, 1})
        for (int restart : {10, 3}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + " restart " + std::to_string(restart));
            GmresArrays *g = spkAllocGMRES_Arrays(m.n, restart, 0, 0, 0.0, 0);
            ASSERT_NE(g, nullptr);
            std::copy(b.begin(), b.end(), g->Rhs);
            std::copy(start.begin(), start.end(), g->Solution);
            double *startVector = g->Solution;
            KrylovCallback a{dense_product, 0, &m}, pc{jacobi, 0, &m, 1};
            int its = 100;
            double tol = 1e-13;
            EXPECT_EQ(spkDoKrylovSolve(kind, g, m.n, &a, &pc, &its, &tol, 1000, 0.0, 100.0, 0), 0);
            for (int i = 0; i < m.n; ++i)
                EXPECT_NEAR(g->Solution[i], truth[(size_t)i], 1e-9) << i;
            if (its <= restart) {
                EXPECT_NE(g->Solution, startVector);
                for (int i = 0; i < m.n; ++i)
                    EXPECT_EQ(startVector[i], start[(size_t)i]) << i;
            } else {
                EXPECT_GT(its, restart);
            }
            spFreeGMRES_Arrays(g);
        }
}

// The cleared start reads as zeros everywhere, in whole pages given back and
// in the part pages at the ends, for a vector within one page and for one
// over many.
TEST(KrylovSolver, ClearedSolutionReadsAsZeros)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (int n : {5, 3000, 100001}) {
        GmresArrays *g = spkAllocGMRES_Arrays(n, 2, 0, 0, 0.0, 0);
        ASSERT_NE(g, nullptr);
        std::fill(g->Solution, g->Solution + n, nan);
        spkClearGMRES_Solution(g);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(g->Solution[i], 0.0) << n << " " << i;
        spFreeGMRES_Arrays(g);
    }
}
