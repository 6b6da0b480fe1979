// Updates of an LDL' factor without refactoring: each change costs O(n^2)
// and nothing is allocated after the factor itself except the scratch
// triangle of the first row deletion.
#include "optimizer/cholesky.h"

#include <cmath>
#include <new>

namespace {

// Row i starts after the 0 + 1 + ... + (i-1) entries of the rows above it, so (3, 1) sits at 3 + 1
// = 4. It needs k < i; the unit diagonal is not stored. The place does not depend on n, so a row
// appended at the end moves nothing.
inline size_t at(int i, int k) { return (size_t)i * (size_t)(i - 1) / 2 + (size_t)k; }

void update_extremes(CholeskyFactor *f)
{
    // With no rows both stay 1, which callers comparing their ratio can use as it is.
    f->smallest = f->largest = 1.0;
    for (int i = 0; i < f->n; ++i) {
        if (i == 0 || f->d[i] < f->smallest)
            f->smallest = f->d[i];
        if (i == 0 || f->d[i] > f->largest)
            f->largest = f->d[i];
    }
}

// H <- H + z z' on the factor rows first..n-1, z in factor order (z is
// overwritten).
int positive_update(double *z, int first, CholeskyFactor *f)
{
    // t is 1 plus the sum of p^2 / d over the rows done. One row with d = 4 and z = 2 gives t1 = 2
    // and d = 4 * 2 / 1 = 8, which is 4 + 2^2.
    double t = 1.0;
    for (int i = first; i < f->n; ++i) {
        double p = z[i];
        double di = f->d[i];
        if (di == 0 || t == 0)
            return 0;
        double t1 = t + p * p / di;
        if (t1 == 0)
            return 0;
        f->d[i] = di * t1 / t;
        // Written as a negation so that a NaN fails too.
        if (!(f->d[i] > 0))
            return 0;
        double beta = p / (di * t1);
        for (int j = i + 1; j < f->n; ++j) {
            double &l = f->lower[at(j, i)];
            // z[j] must lose its share of the old l before l changes, and l then uses the reduced
            // z[j].
            z[j] -= p * l;
            l += beta * z[j];
        }
        t = t1;
    }
    return 1;
}

// H <- H - z z'. The forward pass solves L w = z and finds t = 1 - sum of w^2 / d; the backward
// pass then changes D and L from the last row up while t climbs back towards 1. With d = 4 and z =
// 1, t is 0.75, t1 is 1 and d becomes 3.
int negative_update(double *z, CholeskyFactor *f)
{
    int n = f->n;
    double *w = f->work2.data();
    double t = 1.0;
    for (int i = 0; i < n; ++i) {
        double s = z[i];
        for (int k = 0; k < i; ++k)
            s -= f->lower[at(i, k)] * w[k];
        w[i] = s;
        if (f->d[i] == 0)
            return 0;
        t -= s * s / f->d[i];
    }
    // At t <= 0 the result would be singular or indefinite; the floor keeps each new d = di * t /
    // t1 positive. The quasi-Newton update gets here in normal use, since taking out g g' / |g'p|
    // with H p = -g gives t = 0 in exact arithmetic.
    if (t < 8.9e-15)
        t = 8.9e-15;
    // u carries the entries j > i from the steps before; it starts as w.
    double *u = z;
    for (int i = 0; i < n; ++i)
        u[i] = w[i];
    for (int i = n - 1; i >= 0; --i) {
        double p = w[i];
        double di = f->d[i];
        if (di == 0)
            return 0;
        double t1 = t + p * p / di;
        if (t1 == 0)
            return 0;
        f->d[i] = di * t / t1;
        if (!(f->d[i] > 0))
            return 0;
        double beta = -p / (di * t);
        u[i] = p;
        for (int j = i + 1; j < n; ++j) {
            double &l = f->lower[at(j, i)];
            // u[j] has to grow by the entry as it was before this step.
            double old = l;
            l += beta * u[j];
            u[j] += p * old;
        }
        t = t1;
    }
    return 1;
}

} // namespace

CholeskyFactor *cholesky_alloc(int capacity)
{
    if (capacity <= 0)
        return nullptr;
    auto *f = new (std::nothrow) CholeskyFactor();
    if (!f)
        return nullptr;
    try {
        // Everything is sized for the full capacity here, so later insertions never reallocate. A
        // capacity of 1 has an empty triangle.
        size_t c = (size_t)capacity;
        f->perm.assign(c, 0);
        f->lower.assign(c * (c - 1) / 2, 0.0);
        f->d.assign(c, 0.0);
        f->work1.assign(c, 0.0);
        f->work2.assign(c, 0.0);
    } catch (const std::bad_alloc &) {
        delete f;
        return nullptr;
    }
    f->capacity = capacity;
    return f;
}

void cholesky_free(CholeskyFactor *factor)
{
    delete factor;
}

int cholesky_set_to_diagonal(int n, const double *diagonal, CholeskyFactor *f)
{
    if (n < 0 || n > f->capacity)
        return 0;
    f->n = n;
    for (double &l : f->lower)
        l = 0;
    for (int i = 0; i < n; ++i) {
        f->d[i] = diagonal[i];
        f->perm[i] = i;
    }
    update_extremes(f);
    return n == 0 || f->smallest > 0;
}

int cholesky_rank_one_update(const double *v, int positive, CholeskyFactor *f)
{
    double *z = f->work1.data();
    // v comes in variable numbering and is gathered into factor order, which also leaves the
    // caller's vector unchanged.
    for (int i = 0; i < f->n; ++i)
        z[i] = v[f->perm[i]];
    int ok = positive ? positive_update(z, 0, f) : negative_update(z, f);
    update_extremes(f);
    return ok && (f->n == 0 || f->smallest > 0);
}

// Solves H x = b by a forward pass with L, a division by D and a backward pass with L'. b is read
// completely before x is first written, so both may be the same array. A zero pivot returns 0 with
// x possibly half written.
int cholesky_solve(double *x, const double *b, CholeskyFactor *f)
{
    int n = f->n;
    double *y = f->work1.data();
    for (int i = 0; i < n; ++i) {
        double s = b[f->perm[i]];
        for (int k = 0; k < i; ++k)
            s -= f->lower[at(i, k)] * y[k];
        y[i] = s;
    }
    for (int i = n - 1; i >= 0; --i) {
        if (f->d[i] == 0)
            return 0;
        double s = y[i] / f->d[i];
        for (int j = i + 1; j < n; ++j)
            s -= f->lower[at(j, i)] * x[f->perm[j]];
        x[f->perm[i]] = s;
    }
    return 1;
}

// Rows before the deleted factor row j stay as they are. The rows after it lose column j, whose
// contribution D_j l l' is put back by a positive update of the trailing block.
int cholesky_delete_row(int variable, CholeskyFactor *f)
{
    int n = f->n, j = -1;
    for (int i = 0; i < n; ++i)
        if (f->perm[i] == variable)
            j = i;
    if (j < 0)
        return 0;
    if (f->scratch.empty() && f->capacity > 1) {
        try {
            f->scratch.assign((size_t)f->capacity * (size_t)(f->capacity - 1) / 2, 0.0);
        } catch (const std::bad_alloc &) {
            // Nothing has been changed yet, so the factor is still valid after this failure.
            return 0;
        }
    }
    // The trailing rows become the factor of L2 D2 L2' + D_j l l'.
    double *z = f->work1.data();
    double dj = f->d[j];
    double root = dj > 0 ? std::sqrt(dj) : 0;
    for (int i = j + 1; i < n; ++i)
        z[i] = f->lower[at(i, j)] * root;
    if (root > 0)
        positive_update(z, j + 1, f);
    // Rows and columns after j move up by one.
    for (int i = 0; i < n - 1; ++i) {
        // With n = 4 and j = 1 the new rows 0, 1, 2 come from the old rows 0, 2, 3.
        int si = i < j ? i : i + 1;
        for (int k = 0; k < i; ++k) {
            int sk = k < j ? k : k + 1;
            f->scratch[at(i, k)] = f->lower[at(si, sk)];
        }
    }
    for (int i = 1; i < n - 1; ++i)
        for (int k = 0; k < i; ++k)
            f->lower[at(i, k)] = f->scratch[at(i, k)];
    for (int i = j; i < n - 1; ++i) {
        f->d[i] = f->d[i + 1];
        f->perm[i] = f->perm[i + 1];
    }
    f->n = n - 1;
    // Closes the gap in the numbering: perm {2, 0, 1} without variable 0 is first {2, 1} and then
    // {1, 0}.
    for (int i = 0; i < f->n; ++i)
        if (f->perm[i] > variable)
            --f->perm[i];
    update_extremes(f);
    return 1;
}

// The new variable becomes the last factor row whatever its number, and variables numbered
// `variable` or above move up by one. `row` is in the new numbering with the diagonal at
// row[variable]. For H = [4] and row {2, 5} as variable 1, l = 2 / 4 = 0.5 and the new pivot is 5
// - 0.25 * 4 = 4.
int cholesky_insert_row(int variable, const double *row, CholeskyFactor *f)
{
    int m = f->n;
    if (variable < 0 || variable > m || m >= f->capacity)
        return 0;
    for (int i = 0; i < m; ++i)
        if (f->perm[i] >= variable)
            ++f->perm[i];
    f->perm[m] = variable;
    for (int i = 0; i < m; ++i) {
        if (f->d[i] == 0)
            return 0;
        double s = row[f->perm[i]];
        for (int k = 0; k < i; ++k)
            s -= f->lower[at(m, k)] * f->lower[at(i, k)] * f->d[k];
        f->lower[at(m, i)] = s / f->d[i];
    }
    double dm = row[variable];
    for (int i = 0; i < m; ++i)
        dm -= f->lower[at(m, i)] * f->lower[at(m, i)] * f->d[i];
    f->d[m] = dm;
    f->n = m + 1;
    if (m == 0)
        f->smallest = f->largest = dm;
    else if (dm < f->smallest)
        f->smallest = dm;
    else if (dm > f->largest)
        f->largest = dm;
    // A pivot <= 0 gives 0, but by now the row and the new n are in place.
    return f->smallest > 0;
}

void cholesky_unfactor(double *out, const CholeskyFactor *f)
{
    int n = f->n;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double s = 0;
            // L has zeros beyond its diagonal, so with j <= i the sum can stop at k = j.
            for (int k = 0; k <= j; ++k) {
                double lik = k == i ? 1.0 : f->lower[at(i, k)];
                double ljk = k == j ? 1.0 : f->lower[at(j, k)];
                s += lik * f->d[k] * ljk;
            }
            out[(size_t)f->perm[i] * n + f->perm[j]] = s;
            out[(size_t)f->perm[j] * n + f->perm[i]] = s;
        }
}
