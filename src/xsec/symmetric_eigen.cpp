// The symmetric eigenproblem of the solver's per-length matrices: Householder
// tridiagonalisation, QL with implicit shifts and a descending sort, on
// 1-based work arrays (index 0 unused).
#include <cmath>
#include <vector>

#include "xsec/dense.h"

namespace xsec {

namespace {

// Sweeps of one eigenvalue before the QL iteration counts as failed: a
// converging iteration needs two or three.
constexpr int kSweeps = 60;

// Row and column 0 are allocated but unused, so the routines can index from 1 to n. For n = 3
// there are 16 values and (3, 3) is the last, at 3 * 4 + 3 = 15.
struct Square {
    int n;
    std::vector<double> v;
    explicit Square(int order) : n(order), v((size_t)(order + 1) * (order + 1), 0.0) {}
    double &operator()(int i, int j) { return v[(size_t)i * (n + 1) + j]; }
};

// Reduces a to tridiagonal form from the last row upward, reading only its lower triangle. On
// return d holds the diagonal, e[2..n] the subdiagonal, and a the accumulated orthogonal
// transformation that tqli needs as its starting z.
void tred2(Square &a, int n, std::vector<double> &d, std::vector<double> &e)
{
    for (int i = n; i >= 2; --i) {
        const int l = i - 1;
        double h = 0.0, scale = 0.0;
        if (l > 1) {
            for (int k = 1; k <= l; ++k)
                scale += std::fabs(a(i, k));
            // The row is already zero left of the diagonal. h stays 0, which later tells the
            // accumulation loop that there is no reflection to apply.
            if (scale == 0.0) {
                e[i] = a(i, l);
            } else {
                for (int k = 1; k <= l; ++k) {
                    a(i, k) /= scale;
                    h += a(i, k) * a(i, k);
                }
                double f = a(i, l);
                // g takes the sign opposite to f so that f - g cannot cancel. A row (3, 4) has
                // scale 7 and gives e[i] = -5, its length with the sign turned.
                double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
                e[i] = scale * g;
                h -= f * g;
                a(i, l) = f - g;
                f = 0.0;
                for (int j = 1; j <= l; ++j) {
                    // Column i keeps the reflection vector divided by h, while row i keeps the
                    // vector itself; the accumulation below uses both.
                    a(j, i) = a(i, j) / h;
                    g = 0.0;
                    for (int k = 1; k <= j; ++k)
                        g += a(j, k) * a(i, k);
                    for (int k = j + 1; k <= l; ++k)
                        g += a(k, j) * a(i, k);
                    // e[1..j] serves as scratch space here; the passes for smaller i overwrite it
                    // with final values.
                    e[j] = g / h;
                    f += e[j] * a(i, j);
                }
                const double hh = f / (h + h);
                for (int j = 1; j <= l; ++j) {
                    f = a(i, j);
                    e[j] = g = e[j] - hh * f;
                    for (int k = 1; k <= j; ++k)
                        a(j, k) -= f * e[k] + g * a(i, k);
                }
            }
        } else {
            e[i] = a(i, l);
        }
        d[i] = h;
    }
    d[1] = 0.0;
    e[1] = 0.0;
    for (int i = 1; i <= n; ++i) {
        const int l = i - 1;
        // d[i] still holds h from the reduction at this point and receives the true diagonal
        // element only after the reflection is applied.
        if (d[i] != 0.0)
            for (int j = 1; j <= l; ++j) {
                double g = 0.0;
                for (int k = 1; k <= l; ++k)
                    g += a(i, k) * a(k, j);
                for (int k = 1; k <= l; ++k)
                    a(k, j) -= g * a(k, i);
            }
        d[i] = a(i, i);
        a(i, i) = 1.0;
        for (int j = 1; j <= l; ++j)
            a(j, i) = a(i, j) = 0.0;
    }
}

bool tqli(std::vector<double> &d, std::vector<double> &e, int n, Square &z)
{
    // After the shift e[m] couples d[m] with d[m + 1], the pairing used below.
    for (int i = 2; i <= n; ++i)
        e[i - 1] = e[i];
    e[n] = 0.0;
    for (int l = 1; l <= n; ++l) {
        int sweeps = 0, m;
        do {
            for (m = l; m <= n - 1; ++m) {
                const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
                // An element counts as zero when adding it does not change dd, for example 1e-17
                // beside 2. If m stops at l, d[l] is a finished eigenvalue.
                if (std::fabs(e[m]) + dd == dd)
                    break;
            }
            if (m != l) {
                if (++sweeps > kSweeps || !std::isfinite(d[l]) || !std::isfinite(e[l]))
                    return false;
                double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
                double r = std::hypot(g, 1.0);
                // The shift comes from the 2 x 2 block at l. For d[l] = d[l + 1] = 2 and e[l] = 1,
                // g and r are 0 and 1, so the shift is 2 - 1 = 1, an eigenvalue of that block.
                // Matching the signs of g and r avoids cancellation.
                g = d[m] - d[l] + e[l] / (g + (g >= 0.0 ? std::fabs(r) : -std::fabs(r)));
                double s = 1.0, c = 1.0, p = 0.0;
                int i;
                for (i = m - 1; i >= l; --i) {
                    double f = s * e[i], b = c * e[i];
                    e[i + 1] = r = std::hypot(f, g);
                    // The rotation has broken down early: the pending p is taken back and the
                    // matrix splits at m.
                    if (r == 0.0) {
                        d[i + 1] -= p;
                        e[m] = 0.0;
                        break;
                    }
                    s = f / r;
                    c = g / r;
                    g = d[i + 1] - p;
                    r = (d[i] - g) * s + 2.0 * c * b;
                    d[i + 1] = g + (p = s * r);
                    g = c * r - b;
                    // The same rotation is applied to columns i and i + 1 of z, so its columns end
                    // as the eigenvectors.
                    for (int k = 1; k <= n; ++k) {
                        f = z(k, i + 1);
                        z(k, i + 1) = s * z(k, i) + c * f;
                        z(k, i) = c * z(k, i) - s * f;
                    }
                }
                // continue jumps to the loop condition, where m != l holds, so the search for a
                // split starts again. i >= l tells an early break from a completed sweep.
                if (r == 0.0 && i >= l)
                    continue;
                d[l] -= p;
                e[l] = g;
                e[m] = 0.0;
            }
        } while (m != l);
    }
    return true;
}

// Descending order; the last of equal maxima is taken first.
void eigsrt(std::vector<double> &d, Square &v, int n)
{
    for (int i = 1; i < n; ++i) {
        int k = i;
        double p = d[i];
        for (int j = i + 1; j <= n; ++j)
            if (d[j] >= p)
                p = d[k = j];
        // The vector columns must move with their eigenvalues, or the pairs would no longer match.
        if (k != i) {
            d[k] = d[i];
            d[i] = p;
            for (int j = 1; j <= n; ++j)
                std::swap(v(j, i), v(j, k));
        }
    }
}

}  // namespace

int Cmatrix_eign(const ComplexMatrix &m, std::vector<Cvalue> *values, ComplexMatrix *vectors)
{
    const int n = m.n;
    Square a(n);
    std::vector<double> d((size_t)n + 1, 0.0), e((size_t)n + 1, 0.0);
    // Imaginary parts are ignored. As tred2 reads only the lower triangle of a, only entries m(p,
    // q) with p <= q affect the result.
    for (int i = 1; i <= n; ++i)
        for (int k = 1; k <= n; ++k)
            a(i, k) = m(k - 1, i - 1).real();
    tred2(a, n, d, e);
    // Sorting and copying go ahead even when the iteration fails, so the outputs are filled either
    // way and only the return value of 0 tells the caller.
    const bool settled = tqli(d, e, n, a);
    eigsrt(d, a, n);
    values->assign((size_t)n, Cvalue(0.0));
    *vectors = ComplexMatrix(n);
    for (int k = 0; k < n; ++k) {
        (*values)[(size_t)k] = Cvalue(d[(size_t)k + 1], 0.0);
        // The first index selects the eigenvector, matching the position of its eigenvalue in
        // values.
        for (int i = 0; i < n; ++i)
            (*vectors)(k, i) = Cvalue(a(i + 1, k + 1), 0.0);
    }
    return settled ? 1 : 0;
}

}  // namespace xsec
