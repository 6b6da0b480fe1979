// Polynomial roots and products of the filter designs.
#include <cmath>

#include "sml_linear/filter_design.h"

namespace sml {

namespace {

// Horner's rule, working down from the highest coefficient; a holds the constant term first and
// needs at least d + 1 entries. With a = {6, 5, 1}, d = 2 and x = 1, f goes 1, then 1 + 5 = 6,
// then 6 + 6 = 12.
Complex horner(const std::vector<Complex> &a, int d, Complex x)
{
    Complex f = a[static_cast<size_t>(d)];
    for (int k = d - 1; k >= 0; --k)
        f = f * x + a[static_cast<size_t>(k)];
    return f;
}

// The same scheme run on the derivative's coefficients k * a[k]. It ends at k = 1 because the
// constant term drops out: {6, 5, 1} at x = 1 gives 2, then 2 + 5 = 7.
Complex horner_derivative(const std::vector<Complex> &a, int d, Complex x)
{
    Complex f = static_cast<double>(d) * a[static_cast<size_t>(d)];
    for (int k = d - 1; k >= 1; --k)
        f = f * x + static_cast<double>(k) * a[static_cast<size_t>(k)];
    return f;
}

// One root of the degree-d polynomial a by damped Newton steps from a fixed
// start; false when it does not converge.
bool newton_root(const std::vector<Complex> &a, int d, Complex *root)
{
    Complex base(0.1, 1.0);
    for (int steps = 1;; ++steps) {
        const Complex f = horner(a, d, base), fp = horner_derivative(a, d, base);
        const double fp2 = std::norm(fp);
        // The Newton step -f / f' is written with the conjugate so that the divisor is real. Where
        // the derivative is exactly zero, the tiny divisor makes h zero instead of NaN, and the
        // base is then judged by its residual below.
        Complex h = -f * std::conj(fp) / (fp2 == 0.0 ? 1e-33 : fp2);
        const double fb = std::norm(f);
        for (int quarter = 0;; ++quarter) {
            const Complex trial = base + h, ft = horner(a, d, trial);
            if (std::norm(ft) < fb) {
                // Convergence is tested on an accepted step, so the returned trial already has a
                // smaller residual than the base it came from.
                if (std::fabs(h.real()) < 1e-8 && std::fabs(h.imag()) < 1e-8) {
                    *root = trial;
                    return true;
                }
                if (steps > 40)
                    return false;
                base = trial;
                break;
            }
            // After twenty quarterings the step is about 1e-12 of the full one, so further damping
            // is pointless. The point counts as a root if both parts of the residual are within
            // 1e-6.
            if (quarter == 20) {
                *root = trial;
                return std::fabs(ft.real()) <= 1e-6 && std::fabs(ft.imag()) <= 1e-6;
            }
            h /= 4.0;
        }
    }
}

} // namespace

// Finds the n roots of c[0] + c[1] x + ... + c[n] x^n and returns 1, or 0 on failure. c needs n +
// 1 entries and roots needs room for n.
int polyroots(int n, const Complex *c, Complex *roots)
{
    if (n <= 0)
        return 1;
    if (c[n] == 0.0)
        return 0;
    int zeros = 0;
    // A zero constant term means a root at zero, which can be split off exactly. For c = {0, 0, 2,
    // 1} two roots are zero, and the remaining {2, 1} gives -2.
    while (zeros < n && c[zeros] == 0.0)
        roots[zeros++] = 0.0;
    const int m = n - zeros;
    if (m == 0)
        return 1;
    std::vector<Complex> a(c + zeros, c + n + 1);
    // Scaling all coefficients by the same factor leaves the roots where they are. The division is
    // defined because the loop above stopped at a nonzero coefficient.
    if (a[0] != 1.0) {
        for (int k = 1; k <= m; ++k)
            if (a[static_cast<size_t>(k)] != 0.0)
                a[static_cast<size_t>(k)] /= a[0];
        a[0] = 1.0;
    }
    // slot[d] holds the root found at working degree d.
    std::vector<Complex> slot(static_cast<size_t>(m) + 1, Complex(1e33, 1e33));
    bool ok = true;
    for (int d = m; d >= 2 && ok; --d) {
        Complex r;
        if (!newton_root(a, d, &r)) {
            ok = false;
            break;
        }
        slot[static_cast<size_t>(d)] = r;
        // Synthetic division by (x - r) with the remainder dropped, which lowers the degree by one
        // for the next search. For a = {6, 5, 1} and r = -2, q[1] = 1 and q[0] = 5 - 2 = 3,
        // leaving x + 3.
        std::vector<Complex> q(static_cast<size_t>(d));
        q[static_cast<size_t>(d) - 1] = a[static_cast<size_t>(d)];
        for (int i = d - 2; i >= 0; --i)
            q[static_cast<size_t>(i)] = a[static_cast<size_t>(i) + 1] + r * q[static_cast<size_t>(i) + 1];
        a.assign(q.begin(), q.end());
    }
    if (ok)
        slot[1] = -a[0] / a[1];
    // The copy comes before the failure return, so a failed call still hands back the roots found,
    // with 1e33 in the slots that were not reached.
    for (int k = 1; k <= m; ++k)
        roots[zeros + k - 1] = slot[static_cast<size_t>(k)];
    if (!ok)
        return 0;
    for (int k = 1; k <= m; ++k)
        if (slot[static_cast<size_t>(k)].real() >= 1e33)
            return 0;
    return 1;
}

// Cleans up computed roots in place: nearly real ones become real, and complex ones become exact
// conjugate pairs in the left half plane.
void check_roots(int n, Complex *roots)
{
    for (int k = 0; k < n; ++k)
        if (std::fabs(roots[k].imag()) < 1e-5)
            roots[k] = {roots[k].real(), 0.0};
    std::vector<bool> paired(static_cast<size_t>(n > 0 ? n : 0), false);
    for (int k = 0; k < n; ++k) {
        if (paired[static_cast<size_t>(k)] || roots[k].imag() == 0.0)
            continue;
        // The partner is the later root nearest in |Re| and |Im| together:
        // asking both differences to shrink at once would pair two distinct
        // roots on the imaginary axis (equal real parts) and average them
        // into a double root.
        int best = -1;
        double best_distance = 0.0;
        for (int j = k + 1; j < n; ++j) {
            if (paired[static_cast<size_t>(j)] || roots[j].imag() == 0.0)
                continue;
            const double distance = std::fabs(std::fabs(roots[j].real()) - std::fabs(roots[k].real())) +
                                    std::fabs(std::fabs(roots[j].imag()) - std::fabs(roots[k].imag()));
            if (best < 0 || distance < best_distance) {
                best = j;
                best_distance = distance;
            }
        }
        // A complex root without a partner stays as it is.
        if (best < 0)
            continue;
        // Averaging magnitudes and negating the real part puts the pair on the left whatever side
        // it came from: -0.5 + 0.8j and 0.5 - 0.8002j become -0.5 +/- 0.8001j.
        const double re = -(std::fabs(roots[k].real()) + std::fabs(roots[best].real())) / 2.0;
        const double im = (std::fabs(roots[k].imag()) + std::fabs(roots[best].imag())) / 2.0;
        roots[k] = {re, im};
        roots[best] = {re, -im};
        // Marking the partner is enough, since the search for later roots looks past k.
        paired[static_cast<size_t>(best)] = true;
    }
}

// Expands a times the product of (x - roots[i]), constant term first, into n + 1 coefficients; n =
// 0 gives {a}. Roots -2 and -3 with a = 1 go from {1} to {2, 1} to {6, 5, 1}.
std::vector<Complex> rootmult(int n, double a, const Complex *roots)
{
    std::vector<Complex> p{1.0};
    for (int i = 0; i < n; ++i) {
        std::vector<Complex> q(p.size() + 1, 0.0);
        for (size_t k = 0; k < p.size(); ++k) {
            q[k + 1] += p[k];
            q[k] -= roots[i] * p[k];
        }
        p.swap(q);
    }
    for (Complex &c : p)
        c *= a;
    return p;
}

std::vector<Complex> polymult(const std::vector<Complex> &a, const std::vector<Complex> &b)
{
    // Two empty inputs would make the unsigned size below wrap around.
    if (a.empty() || b.empty())
        return {};
    std::vector<Complex> r(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t k = 0; k < b.size(); ++k)
            r[i + k] += a[i] * b[k];
    return r;
}

int poly_is_stable(int count, const Complex *c)
{
    const int n = count - 1;
    if (n < 1)
        return 1;
    std::vector<Complex> roots(static_cast<size_t>(n));
    if (!polyroots(n, c, roots.data()))
        return 1;
    // The 1e-5 margin keeps a root on the imaginary axis from being refused because of rounding.
    for (const Complex &r : roots)
        if (r.real() > 1e-5)
            return 0;
    return 1;
}

Complex cmplx_acosh(Complex z) { return std::log(z + std::sqrt(z * z - 1.0)); }

Complex cmplx_cosh(Complex z)
{
    return {std::cosh(z.real()) * std::cos(z.imag()), std::sinh(z.real()) * std::sin(z.imag())};
}

// Masking with 3 reduces the exponent modulo four and also works for negative k: -1 & 3 is 3,
// which gives -j.
Complex j_to_n(int k)
{
    static const Complex powers[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    return powers[k & 3];
}

} // namespace sml
