// Eigenvalues and right eigenvectors of a general complex matrix held as
// separate real and imaginary parts: balancing, reduction to upper Hessenberg
// form by stabilised elementary similarity transformations, the modified LR
// iteration with its eigenvectors, and the back transformation for the
// balancing. The convergence tests compare a sub-diagonal element with its
// neighbours through a tolerance the caller gives, where a rounding test would
// compare it with the machine's precision. Indices run from 1 inside, as the
// routines were laid out; the caller's arrays are row-major from 0.
#include <algorithm>
#include <cmath>
#include <complex>
#include <utility>

#include "utils/param_words.h"
#include "utils/utils.h"
#include "xsec/dense.h"

namespace xsec {

namespace {

// |Re x| + |Im x|, the norm every test of the iteration uses.
inline double norm1(double re, double im) { return std::fabs(re) + std::fabs(im); }

// The caller's row-major array seen from index 1.
struct View {
    double *a;
    int n;
    double &operator()(int i, int j) const { return a[(size_t)(i - 1) * n + (j - 1)]; }
};

// Complex quotient (ar + j ai) / (br + j bi), scaled against overflow; a zero
// divisor gives 0.
void c_div(double ar, double ai, double br, double bi, double *cr, double *ci)
{
    const double s = std::fabs(br) + std::fabs(bi);
    if (s == 0.0) {
        *cr = *ci = 0.0;
        return;
    }
    const double ars = ar / s, ais = ai / s, brs = br / s, bis = bi / s;
    const double d = brs * brs + bis * bis;
    *cr = (ars * brs + ais * bis) / d;
    *ci = (ais * brs - ars * bis) / d;
}

constexpr double kRadix = 2.0;

// Exchanges column j with column m over rows 1..l and row j with row m over
// columns k..n, recording j in scale[m].
void exchange(const View &ar, const View &ai, int n, double *scale, int j, int m, int k, int l)
{
    scale[m - 1] = j;
    if (j == m)
        return;
    for (int i = 1; i <= l; ++i) {
        std::swap(ar(i, j), ar(i, m));
        std::swap(ai(i, j), ai(i, m));
    }
    for (int i = k; i <= n; ++i) {
        std::swap(ar(j, i), ar(m, i));
        std::swap(ai(j, i), ai(m, i));
    }
}

// Balancing: rows whose off-diagonal part is zero are pushed to the bottom
// and columns likewise to the left (their diagonal elements are eigenvalues
// already); the rows and columns low..high left are scaled by powers of two
// while a scaling brings their combined norm below 0.95 of its value. scale
// keeps the permutations (outside low..high) and the factors (inside).
void ebalac(const View &ar, const View &ai, int n, int *low, int *high, double *scale)
{
    int k = 1, l = n;
    bool found = true;
    while (found && l >= 1) {
        found = false;
        for (int j = l; j >= 1; --j) {
            bool isolated = true;
            for (int i = 1; i <= l && isolated; ++i)
                if (i != j && (ar(j, i) != 0.0 || ai(j, i) != 0.0))
                    isolated = false;
            if (!isolated)
                continue;
            exchange(ar, ai, n, scale, j, l, k, l);
            if (l == 1) {
                *low = k;
                *high = l;
                return;
            }
            --l;
            found = true;
            break;
        }
    }
    found = true;
    while (found) {
        found = false;
        for (int j = k; j <= l; ++j) {
            bool isolated = true;
            for (int i = k; i <= l && isolated; ++i)
                if (i != j && (ar(i, j) != 0.0 || ai(i, j) != 0.0))
                    isolated = false;
            if (!isolated)
                continue;
            exchange(ar, ai, n, scale, j, k, k, l);
            ++k;
            found = true;
            break;
        }
    }
    for (int i = k; i <= l; ++i)
        scale[i - 1] = 1.0;
    const double b2 = kRadix * kRadix;
    // Each pass changes some factor by a power of two and lowers a norm by
    // 5 %; the count only guards against a pass that never settles.
    for (int pass = 0; pass < 1000; ++pass) {
        bool changed = false;
        for (int i = k; i <= l; ++i) {
            double c = 0.0, r = 0.0;
            for (int j = k; j <= l; ++j) {
                if (j == i)
                    continue;
                c += norm1(ar(j, i), ai(j, i));
                r += norm1(ar(i, j), ai(i, j));
            }
            if (c == 0.0 || r == 0.0)
                continue;
            double g = r / kRadix, f = 1.0;
            const double s = c + r;
            while (c < g) {
                f *= kRadix;
                c *= b2;
            }
            g = r * kRadix;
            while (c >= g) {
                f /= kRadix;
                c /= b2;
            }
            if ((c + r) / f >= 0.95 * s)
                continue;
            g = 1.0 / f;
            scale[i - 1] *= f;
            changed = true;
            for (int j = k; j <= n; ++j) {
                ar(i, j) *= g;
                ai(i, j) *= g;
            }
            for (int j = 1; j <= l; ++j) {
                ar(j, i) *= f;
                ai(j, i) *= f;
            }
        }
        if (!changed)
            break;
    }
    *low = k;
    *high = l;
}

// Reduction of rows and columns low..high to upper Hessenberg form: for each
// column the largest element at or below the sub-diagonal is brought up as
// the pivot and the elements under it are eliminated; the multipliers are
// left below the sub-diagonal and the row exchanges in rows[].
void ehessc(const View &ar, const View &ai, int n, int low, int high, int *rows)
{
    for (int m = low + 1; m <= high - 1; ++m) {
        const int mm1 = m - 1;
        double xr = 0.0, xi = 0.0;
        int pivot = m;
        for (int j = m; j <= high; ++j)
            if (norm1(ar(j, mm1), ai(j, mm1)) > norm1(xr, xi)) {
                xr = ar(j, mm1);
                xi = ai(j, mm1);
                pivot = j;
            }
        rows[m - 1] = pivot;
        if (pivot != m) {
            for (int j = mm1; j <= n; ++j) {
                std::swap(ar(pivot, j), ar(m, j));
                std::swap(ai(pivot, j), ai(m, j));
            }
            for (int j = 1; j <= high; ++j) {
                std::swap(ar(j, pivot), ar(j, m));
                std::swap(ai(j, pivot), ai(j, m));
            }
        }
        if (xr == 0.0 && xi == 0.0)
            continue;
        for (int i = m + 1; i <= high; ++i) {
            double yr = ar(i, mm1), yi = ai(i, mm1);
            if (yr == 0.0 && yi == 0.0)
                continue;
            c_div(yr, yi, xr, xi, &yr, &yi);
            ar(i, mm1) = yr;
            ai(i, mm1) = yi;
            for (int j = m; j <= n; ++j) {
                ar(i, j) -= yr * ar(m, j) - yi * ai(m, j);
                ai(i, j) -= yr * ai(m, j) + yi * ar(m, j);
            }
            for (int j = 1; j <= high; ++j) {
                ar(j, m) += yr * ar(j, i) - yi * ai(j, i);
                ai(j, m) += yr * ai(j, i) + yi * ar(j, i);
            }
        }
    }
}

// The convergence test: from row en upward the first l > low whose
// sub-diagonal element is small beside its two diagonal neighbours; low when
// there is none.
int get_m(const View &hr, const View &hi, int low, int en, double tol)
{
    for (int l = en; l > low; --l) {
        const double beside = norm1(hr(l - 1, l - 1), hi(l - 1, l - 1)) + norm1(hr(l, l), hi(l, l));
        if (norm1(hr(l, l - 1), hi(l, l - 1)) <= tol * beside)
            return l;
    }
    return low;
}

// The row m (l <= m < en) at which the LR step may start: two consecutive
// sub-diagonal elements whose product is small beside the diagonal; l when
// there is none.
int get_mm(const View &hr, const View &hi, int l, int en, double tol)
{
    const int enm1 = en - 1;
    double xr = norm1(hr(enm1, enm1), hi(enm1, enm1));
    double yr = norm1(hr(en, enm1), hi(en, enm1));
    double zzr = norm1(hr(en, en), hi(en, en));
    for (int m = enm1; m > l; --m) {
        const double yi = yr;
        yr = norm1(hr(m, m - 1), hi(m, m - 1));
        const double xi = zzr;
        zzr = xr;
        xr = norm1(hr(m - 1, m - 1), hi(m - 1, m - 1));
        const double beside = zzr / yi * (zzr + xr + xi);
        if (yr <= tol * beside)
            return m;
    }
    return l;
}

constexpr int kIterationsPerValue = 100;

// Eigenvalues and eigenvectors of the Hessenberg matrix ehessc left, by the
// modified LR method: triangular decomposition with interchanges and
// recomposition, shifted by the eigenvalue of the trailing 2 x 2 block
// nearer its last element, with exceptional shifts at the 10th and 20th
// iteration of an eigenvalue. The eigenvectors of the triangular form are
// found by back substitution and taken back through the accumulated
// transformations. Returns 0, or the index of the eigenvalue that did not
// settle within 100 iterations.
int elrh2c(const char *name, const View &hr, const View &hi, int n, int low, int high, const int *rows,
           double *wr, double *wi, const View &zr, const View &zi, double tol)
{
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j)
            zr(i, j) = zi(i, j) = 0.0;
        zr(i, i) = 1.0;
    }
    // The transformations of the reduction, from its multipliers and exchanges.
    for (int i = high - 1; i > low; --i) {
        for (int k = i + 1; k <= high; ++k) {
            zr(k, i) = hr(k, i - 1);
            zi(k, i) = hi(k, i - 1);
        }
        const int j = rows[i - 1];
        if (i == j)
            continue;
        for (int k = i; k <= high; ++k) {
            zr(i, k) = zr(j, k);
            zi(i, k) = zi(j, k);
            zr(j, k) = zi(j, k) = 0.0;
        }
        zr(j, i) = 1.0;
    }
    // The eigenvalues the balancing isolated.
    for (int i = 1; i <= n; ++i)
        if (i < low || i > high) {
            wr[i - 1] = hr(i, i);
            wi[i - 1] = hi(i, i);
        }
    int en = high;
    double tr = 0.0, ti = 0.0;
    auto W = [&](int i) -> double & { return wr[i - 1]; };
    while (en >= low) {
        int its = 0;
        for (;;) {
            const int l = get_m(hr, hi, low, en, tol);
            if (l == en)
                break;
            if (its == kIterationsPerValue) {
                PrintErrorMessages(2, "<elrh2c>", "%s: Failure to converge\n    n = %2i nn = %2i k = %2i",
                                   name ? name : "eigcc", n, en, low);
                return en;
            }
            const int enm1 = en - 1;
            double sr, si;
            if (its == 10 || its == 20) {
                sr = std::fabs(hr(en, enm1)) + (enm1 - 1 >= 1 ? std::fabs(hr(enm1, enm1 - 1)) : 0.0);
                si = std::fabs(hi(en, enm1)) + (enm1 - 1 >= 1 ? std::fabs(hi(enm1, enm1 - 1)) : 0.0);
            } else {
                sr = hr(en, en);
                si = hi(en, en);
                double xr = hr(enm1, en) * hr(en, enm1) - hi(enm1, en) * hi(en, enm1);
                double xi = hr(enm1, en) * hi(en, enm1) + hi(enm1, en) * hr(en, enm1);
                if (xr != 0.0 || xi != 0.0) {
                    const double yr = (hr(enm1, enm1) - sr) / 2.0, yi = (hi(enm1, enm1) - si) / 2.0;
                    std::complex<double> root = std::sqrt(std::complex<double>(yr * yr - yi * yi + xr,
                                                                               2.0 * yr * yi + xi));
                    double zzr = root.real(), zzi = root.imag();
                    if (yr * zzr + yi * zzi < 0.0) {
                        zzr = -zzr;
                        zzi = -zzi;
                    }
                    c_div(xr, xi, yr + zzr, yi + zzi, &xr, &xi);
                    sr -= xr;
                    si -= xi;
                }
            }
            for (int i = low; i <= en; ++i) {
                hr(i, i) -= sr;
                hi(i, i) -= si;
            }
            tr += sr;
            ti += si;
            ++its;
            const int m = get_mm(hr, hi, l, en, tol);
            // Triangular decomposition H = L R, rows exchanged where the
            // sub-diagonal element is the larger; W(i) marks an exchange.
            for (int i = m + 1; i <= en; ++i) {
                const int im1 = i - 1;
                const double xr = hr(im1, im1), xi = hi(im1, im1), yr = hr(i, im1), yi = hi(i, im1);
                double zzr, zzi;
                if (norm1(xr, xi) >= norm1(yr, yi)) {
                    c_div(yr, yi, xr, xi, &zzr, &zzi);
                    W(i) = -1.0;
                } else {
                    for (int j = im1; j <= n; ++j) {
                        std::swap(hr(im1, j), hr(i, j));
                        std::swap(hi(im1, j), hi(i, j));
                    }
                    c_div(xr, xi, yr, yi, &zzr, &zzi);
                    W(i) = 1.0;
                }
                hr(i, im1) = zzr;
                hi(i, im1) = zzi;
                for (int j = i; j <= n; ++j) {
                    hr(i, j) = hr(i, j) - zzr * hr(im1, j) + zzi * hi(im1, j);
                    hi(i, j) = hi(i, j) - zzr * hi(im1, j) - zzi * hr(im1, j);
                }
            }
            // Composition R L, accumulating the transformations.
            for (int j = m + 1; j <= en; ++j) {
                const double xr = hr(j, j - 1), xi = hi(j, j - 1);
                hr(j, j - 1) = hi(j, j - 1) = 0.0;
                if (W(j) > 0.0) {
                    for (int i = 1; i <= j; ++i) {
                        std::swap(hr(i, j - 1), hr(i, j));
                        std::swap(hi(i, j - 1), hi(i, j));
                    }
                    for (int i = low; i <= high; ++i) {
                        std::swap(zr(i, j - 1), zr(i, j));
                        std::swap(zi(i, j - 1), zi(i, j));
                    }
                }
                for (int i = 1; i <= j; ++i) {
                    hr(i, j - 1) += xr * hr(i, j) - xi * hi(i, j);
                    hi(i, j - 1) += xr * hi(i, j) + xi * hr(i, j);
                }
                for (int i = low; i <= high; ++i) {
                    zr(i, j - 1) += xr * zr(i, j) - xi * zi(i, j);
                    zi(i, j - 1) += xr * zi(i, j) + xi * zr(i, j);
                }
            }
        }
        hr(en, en) += tr;
        hi(en, en) += ti;
        wr[en - 1] = hr(en, en);
        wi[en - 1] = hi(en, en);
        --en;
    }
    // Back substitution for the eigenvectors of the triangular form.
    double norm = 0.0;
    for (int i = 1; i <= n; ++i)
        for (int j = i; j <= n; ++j)
            norm = std::max(norm, norm1(hr(i, j), hi(i, j)));
    if (n == 1 || norm == 0.0)
        return 0;
    for (en = n; en >= 2; --en) {
        const double xr = wr[en - 1], xi = wi[en - 1];
        hr(en, en) = 1.0;
        hi(en, en) = 0.0;
        for (int i = en - 1; i >= 1; --i) {
            double zzr = 0.0, zzi = 0.0;
            for (int j = i + 1; j <= en; ++j) {
                zzr += hr(i, j) * hr(j, en) - hi(i, j) * hi(j, en);
                zzi += hr(i, j) * hi(j, en) + hi(i, j) * hr(j, en);
            }
            double yr = xr - wr[i - 1];
            const double yi = xi - wi[i - 1];
            if (yr == 0.0 && yi == 0.0) {
                // Equal eigenvalues: a divisor just above the rounding of the
                // matrix's norm.
                yr = norm;
                for (int k = 0; k < 1100 && norm + yr * 0.01 > norm; ++k)
                    yr *= 0.01;
                yr *= 0.01;
                if (yr == 0.0)
                    yr = norm * 1e-300;
            }
            c_div(zzr, zzi, yr, yi, &hr(i, en), &hi(i, en));
            // Keep the vector from overflowing.
            const double size = norm1(hr(i, en), hi(i, en));
            if (size == 0.0 || size + 1.0 / size > size)
                continue;
            for (int j = i; j <= en; ++j) {
                hr(j, en) /= size;
                hi(j, en) /= size;
            }
        }
    }
    // The vectors of the isolated eigenvalues.
    for (int i = 1; i <= n - 1; ++i) {
        if (i >= low && i <= high)
            continue;
        for (int j = i + 1; j <= n; ++j) {
            zr(i, j) = hr(i, j);
            zi(i, j) = hi(i, j);
        }
    }
    // Times the transformations: the vectors of the full matrix (column low
    // of the triangular form's vectors is the unit vector, so it stays).
    for (int j = n; j > low; --j) {
        const int m = std::min(j, high);
        for (int i = low; i <= high; ++i) {
            double zzr = 0.0, zzi = 0.0;
            for (int k = low; k <= m; ++k) {
                zzr += zr(i, k) * hr(k, j) - zi(i, k) * hi(k, j);
                zzi += zr(i, k) * hi(k, j) + zi(i, k) * hr(k, j);
            }
            zr(i, j) = zzr;
            zi(i, j) = zzi;
        }
    }
    return 0;
}

// Back transformation of the eigenvectors (columns 1..m) for the balancing:
// the scaling of rows low..high undone, then the exchanges in reverse.
void ebbckc(int n, int low, int high, const double *scale, int m, const View &zr, const View &zi)
{
    if (m == 0)
        return;
    if (high != low)
        for (int i = low; i <= high; ++i) {
            const double s = scale[i - 1];
            for (int j = 1; j <= m; ++j) {
                zr(i, j) *= s;
                zi(i, j) *= s;
            }
        }
    for (int ii = 1; ii <= n; ++ii) {
        int i = ii;
        if (i >= low && i <= high)
            continue;
        if (i < low)
            i = low - ii;
        const int k = (int)scale[i - 1];
        if (k == i)
            continue;
        for (int j = 1; j <= m; ++j) {
            std::swap(zr(i, j), zr(k, j));
            std::swap(zi(i, j), zi(k, j));
        }
    }
}

}  // namespace

int eigcc(const char *name, double *ar, double *ai, int n, double *wr, double *wi, double *zr, double *zi,
          double *scale, int *work, double tol)
{
    if (n <= 0)
        return 0;
    const View Ar{ar, n}, Ai{ai, n}, Zr{zr, n}, Zi{zi, n};
    int low = 1, high = n;
    ebalac(Ar, Ai, n, &low, &high, scale);
    ehessc(Ar, Ai, n, low, high, work);
    const int status = elrh2c(name, Ar, Ai, n, low, high, work, wr, wi, Zr, Zi, tol);
    if (status == 0)
        ebbckc(n, low, high, scale, n, Zr, Zi);
    return status;
}

}  // namespace xsec
