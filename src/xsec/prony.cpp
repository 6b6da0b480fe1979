/*
 * Fits sums of complex exponentials to equally spaced samples and finds polynomial roots. prony
 * solves one linear system for the prediction coefficients, takes the logarithms of that
 * polynomial's roots as exponents, and solves a second system for the amplitudes. Both systems go
 * through solve_complete_pivoting, and the roots come from zroots, which calls laguer once per
 * deflated degree and again per root when polishing. Cpoly_roots and Dmatrix_solve put plain
 * double arrays in front of the same two routines.
 */
#include "xsec/prony.h"

#include <cmath>

namespace xsec {

namespace {

double modulus(Cvalue z) { return Cabs(z); }
bool finite(Cvalue z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// One root of a[0] + ... + a[m] z^m near x by Laguerre's method. Returns 1
// when the iteration converged (or stalled at round-off), 0 when it ran out
// of passes.
int laguer(const std::vector<Cvalue> &a, int m, Cvalue *x, double eps, bool polish)
{
    constexpr int kPasses = 100;
    double previous_step = 0.0;
    for (int pass = 1; pass <= kPasses; ++pass) {
        // Horner's scheme carries three values at once: b ends as P(x), d as P'(x) and f as half
        // of P''(x), hence the factor 2 in h. The order f, d, b matters because each update needs
        // the old value of the next one. err accumulates term sizes as a round-off bound for b.
        Cvalue b = a[(size_t)m], d = 0.0, f = 0.0;
        double err = modulus(b), abx = modulus(*x);
        for (int j = m - 1; j >= 0; --j) {
            f = *x * f + d;
            d = *x * d + b;
            b = *x * b + a[(size_t)j];
            err = modulus(b) + abx * err;
        }
        err *= 6e-12;
        if (modulus(b) <= err)
            return 1;
        Cvalue g = Cdiv(d, b), g2 = g * g, h = g2 - 2.0 * Cdiv(f, b);
        Cvalue sq = Csqrt(double(m - 1) * (double(m) * h - g2));
        Cvalue gp = g + sq, gm = g - sq;
        if (modulus(gp) < modulus(gm))
            gp = gm;
        // Both denominators vanish for z^3 + 1 at x = 0, for example. A step of length 1 + abx, at
        // an angle that changes with pass, then moves the iterate off such a point.
        Cvalue dx = modulus(gp) > 0.0 ? Cdiv(Cvalue(double(m), 0.0), gp)
                                      : std::polar(1.0 + abx, double(pass));
        Cvalue x1 = *x - dx;
        // *x is left at its last finite value.
        if (!finite(x1))
            return 0;
        if (x1 == *x)
            return 1;
        *x = x1;
        double step = modulus(dx);
        // Early steps may grow legitimately, so a step that fails to shrink counts as a round-off
        // stall only after six passes.
        if (pass > 6 && step >= previous_step)
            return 1;
        previous_step = step;
        if (!polish && step <= eps * modulus(*x))
            return 1;
    }
    return 0;
}

}  // namespace

int zroots(const std::vector<Cvalue> &a, std::vector<Cvalue> *roots, bool polish)
{
    int m = (int)a.size() - 1;
    roots->assign((size_t)std::max(m, 0), 0.0);
    if (m < 1)
        return 0;
    int unconverged = 0;
    std::vector<Cvalue> work(a);
    for (int j = m; j >= 1; --j) {
        // Starting close to zero tends to find the small roots first, which keeps the error added
        // by deflation low.
        Cvalue x(1e-5, 0.0);
        if (!laguer(work, j, &x, 2e-12, false))
            ++unconverged;
        if (std::fabs(x.imag()) <= 4e-12 * std::fabs(x.real()))
            x.imag(0.0);
        (*roots)[(size_t)j - 1] = x;
        // Deflation by (z - x), synthetic division from the top coefficient.
        Cvalue b = work[(size_t)j];
        // For 2 - 3z + z^2 and x = 1, work goes from {2, -3, 1} to {-2, 1}, that is z - 2. The
        // last b is the remainder and is dropped.
        for (int k = j - 1; k >= 0; --k) {
            Cvalue c = work[(size_t)k];
            work[(size_t)k] = b;
            b = x * b + c;
        }
        work.resize((size_t)j);
    }
    // Deflation errors build up in work, so polishing goes back to the untouched coefficients in
    // a.
    if (polish)
        for (int j = 0; j < m; ++j)
            laguer(a, m, &(*roots)[(size_t)j], 2e-12, true);
    for (int j = 1; j < m; ++j) {
        Cvalue x = (*roots)[(size_t)j];
        int i = j - 1;
        for (; i >= 0 && (*roots)[(size_t)i].real() > x.real(); --i)
            (*roots)[(size_t)i + 1] = (*roots)[(size_t)i];
        (*roots)[(size_t)i + 1] = x;
    }
    return unconverged;
}

// The matrix is taken by value because the factors overwrite it. x must not be the same vector as
// rhs, since it is zeroed before rhs is read; on a singular matrix it stays zero.
int solve_complete_pivoting(std::vector<Cvalue> m, const std::vector<Cvalue> &rhs, int n, std::vector<Cvalue> *x)
{
    x->assign((size_t)n, 0.0);
    if (n <= 0)
        return 0;
    std::vector<int> rowp((size_t)n), colp((size_t)n);
    for (int i = 0; i < n; ++i)
        rowp[(size_t)i] = colp[(size_t)i] = i;
    auto at = [&](int r, int c) -> Cvalue & { return m[(size_t)rowp[(size_t)r] * n + colp[(size_t)c]]; };
    for (int k = 0; k < n; ++k) {
        // Largest remaining element becomes the pivot (row and column exchange
        // through the permutations, the data stays in place).
        int pr = k, pc = k;
        double largest = -1.0;
        for (int r = k; r < n; ++r)
            for (int c = k; c < n; ++c)
                if (modulus(at(r, c)) > largest) {
                    largest = modulus(at(r, c));
                    pr = r;
                    pc = c;
                }
        // Written as a negated comparison so that a block of NaN, which leaves largest at -1, is
        // refused too.
        if (!(largest > 0.0) || !std::isfinite(largest))
            return 1;
        std::swap(rowp[(size_t)k], rowp[(size_t)pr]);
        std::swap(colp[(size_t)k], colp[(size_t)pc]);
        Cvalue inverse = Cdiv(1.0, at(k, k));
        // The diagonal keeps the reciprocal of the pivot, so back substitution multiplies by it
        // instead of dividing.
        at(k, k) = inverse;
        for (int r = k + 1; r < n; ++r) {
            Cvalue l = at(r, k) * inverse;
            at(r, k) = l;
            for (int c = k + 1; c < n; ++c)
                at(r, c) -= l * at(k, c);
        }
    }
    std::vector<Cvalue> &out = *x;
    // Rows are read through rowp and unknowns stored through colp, so the solution comes out in
    // the caller's order. For rows (0, 2), (4, 0) and rhs (2, 8), the pivot 4 puts 8 in out[0] and
    // 2 in out[1], which end as 2 and 1.
    for (int i = 0; i < n; ++i)
        out[(size_t)colp[(size_t)i]] = rhs[(size_t)rowp[(size_t)i]];
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j)
            out[(size_t)colp[(size_t)i]] -= at(i, j) * out[(size_t)colp[(size_t)j]];
    for (int j = n - 1; j >= 0; --j) {
        Cvalue sum = out[(size_t)colp[(size_t)j]];
        for (int k = j + 1; k < n; ++k)
            sum -= at(j, k) * out[(size_t)colp[(size_t)k]];
        out[(size_t)colp[(size_t)j]] = sum * at(j, j);
    }
    return 0;
}

int prony(const SpectralFunction &f, Cvalue z0, Cvalue z1, int terms, ExponentialFit *fit)
{
    fit->A.assign((size_t)std::max(terms, 0), 0.0);
    fit->B.assign((size_t)std::max(terms, 0), 0.0);
    if (terms < 1)
        return 0;
    const int n = terms;
    Cvalue h = (z1 - z0) / double(2 * n - 1);
    std::vector<Cvalue> s((size_t)2 * n);
    Cvalue sum = 0.0;
    for (int k = 0; k < 2 * n; ++k) {
        s[(size_t)k] = f(z0 + double(k) * h);
        if (!finite(s[(size_t)k]))
            return 1;
        if (k <= 2 * n - 2)
            sum += s[(size_t)k];
    }
    if (modulus(sum) < 1e-6)
        return 0;
    // Linear prediction: the samples obey s(k + n) + sum c_j s(k + j) = 0.
    std::vector<Cvalue> d((size_t)n * n), e((size_t)n), c;
    // With one term and samples 1 and 0.5, the system gives c = -0.5, the polynomial z - 0.5 has
    // the root 0.5, and the exponent per step is log 0.5.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            d[(size_t)i * n + j] = s[(size_t)i + j];
        e[(size_t)i] = -s[(size_t)n + i];
    }
    if (solve_complete_pivoting(d, e, n, &c))
        return 1;
    std::vector<Cvalue> polynomial(c);
    polynomial.push_back(1.0);
    std::vector<Cvalue> roots;
    zroots(polynomial, &roots, true);
    std::vector<Cvalue> b((size_t)n);
    // log(0) is infinite and would spoil the amplitude system, so a zero root gets a finite
    // exponent. The principal logarithm limits the phase change per sample to at most pi.
    for (int k = 0; k < n; ++k)
        b[(size_t)k] = modulus(roots[(size_t)k]) == 0.0 ? Cvalue(-1e-5, 0.0) : std::log(roots[(size_t)k]);
    // Amplitudes from the first n samples: V A = s with V[i][k] = exp(i b_k).
    std::vector<Cvalue> v((size_t)n * n), rhs((size_t)n), amplitudes;
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < n; ++k)
            v[(size_t)i * n + k] = Cexp(double(i) * b[(size_t)k]);
        rhs[(size_t)i] = s[(size_t)i];
    }
    if (solve_complete_pivoting(v, rhs, n, &amplitudes))
        return 1;
    for (int k = 0; k < n; ++k) {
        // b counts per sample from z0, whereas the fit is in z itself: dividing by h rescales the
        // exponent, and exp(-z0 B) moves the amplitude's origin to z = 0.
        Cvalue exponent = b[(size_t)k] / h;
        Cvalue amplitude = amplitudes[(size_t)k] * Cexp(-z0 * exponent);
        // Earlier terms may already be stored, so the whole fit is cleared.
        if (!finite(exponent) || !finite(amplitude)) {
            fit->A.assign((size_t)n, 0.0);
            fit->B.assign((size_t)n, 0.0);
            return 1;
        }
        fit->A[(size_t)k] = amplitude;
        fit->B[(size_t)k] = exponent;
    }
    return 0;
}

}  // namespace xsec

int Cpoly_roots(const double *re, const double *im, int degree, double *root_re, double *root_im)
{
    if (degree < 1)
        return 0;
    std::vector<xsec::Cvalue> a((size_t)degree + 1), roots;
    for (int i = 0; i <= degree; ++i)
        a[(size_t)i] = {re[i], im ? im[i] : 0.0};
    xsec::zroots(a, &roots, true);
    for (int i = 0; i < degree; ++i) {
        root_re[i] = roots[(size_t)i].real();
        root_im[i] = roots[(size_t)i].imag();
    }
    return 1;
}

int Dmatrix_solve(const double *matrix, double *x, const double *rhs, int n)
{
    if (n <= 0)
        return 0;
    std::vector<xsec::Cvalue> m((size_t)n * n), b((size_t)n), solution;
    for (int k = 0; k < n * n; ++k)
        m[(size_t)k] = matrix[k];
    for (int k = 0; k < n; ++k)
        b[(size_t)k] = rhs[k];
    // x is written only after success, and rhs has been copied by then, so the two may be the same
    // array.
    if (xsec::solve_complete_pivoting(std::move(m), b, n, &solution))
        return 1;
    for (int k = 0; k < n; ++k)
        x[k] = solution[(size_t)k].real();
    return 0;
}
