// ZGECO: factor with zgefa and estimate the reciprocal condition number in
// the 1-norm, by the LINPACK scheme: solve A^H w = e with the signs of e
// chosen for growth, then A y = w, rescaling against overflow as it goes.
#include "linpackz/complex_arithmetic.h"
#include "linpackz/linpackz.h"

namespace {

// |z1| in the direction of z2.
doublecomplex csign1(const doublecomplex &z1, const doublecomplex &z2)
{
    // The result has the size of z1, and z2 must not be zero. For z1 = 1 and z2 = -3 + 4i the
    // scale is 1/7, giving -3/7 + 4/7i.
    double scale = linpack_cabs1(z1) / linpack_cabs1(z2);
    return {scale * z2.r, scale * z2.i};
}

} // namespace

int zgeco(doublecomplex *a, int *lda_in, int *n_in, int *ipvt, double *rcond, doublecomplex *z)
{
    const long lda = *lda_in;
    const int n = *n_in;
    auto at = [a, lda](int i, int j) -> doublecomplex & { return a[(i - 1) + (j - 1) * lda]; };
    int one = 1, count = n;

    // The norm is the largest column sum and must be taken now, because zgefa overwrites the
    // matrix.
    double anorm = 0.0;
    for (int j = 1; j <= n; j++) {
        double column = dzasum(&count, &at(1, j), &one);
        if (column > anorm)
            anorm = column;
    }
    int info;
    // info is not consulted: the loops below handle zero pivots themselves, so a singular matrix
    // still gets an estimate.
    zgefa(a, lda_in, n_in, ipvt, &info);
    // A zero matrix has no finite estimate; the scheme below would divide by
    // zero sums.
    if (anorm == 0.0 || n < 1) {
        *rcond = 0.0;
        return 0;
    }
    // Scaling always covers the whole of z, since the partly solved vector only has meaning up to
    // one common factor.
    auto rescale = [&](double s) { zdscal(&count, &s, z, &one); };

    doublecomplex ek = {1.0, 0.0};
    for (int j = 0; j < n; j++)
        z[j] = {0.0, 0.0};
    // Forward solve with U^H. Entries of z not yet reached hold the running sums of the unknowns
    // already found, to be subtracted from ek.
    for (int k = 1; k <= n; k++) {
        doublecomplex &zk = z[k - 1];
        // Pointing ek away from zk makes the two add up in ek - zk, which favours growth.
        if (linpack_cabs1(zk) != 0.0)
            ek = csign1(ek, {-zk.r, -zk.i});
        double pivot = linpack_cabs1(at(k, k));
        doublecomplex gap = {ek.r - zk.r, ek.i - zk.i};
        // Shrinks z and ek together before the division, so that a small pivot cannot blow up the
        // quotient. A pivot of 0.5 against a gap of 2 scales by 0.25.
        if (linpack_cabs1(gap) > pivot) {
            double s = pivot / linpack_cabs1(gap);
            rescale(s);
            ek = {s * ek.r, s * ek.i};
        }
        // Two candidates for this unknown, one for each sign of ek; s and sm measure the growth
        // each would cause.
        doublecomplex wk = {ek.r - zk.r, ek.i - zk.i};
        doublecomplex wkm = {-ek.r - zk.r, -ek.i - zk.i};
        double s = linpack_cabs1(wk), sm = linpack_cabs1(wkm);
        if (pivot != 0.0) {
            wk = linpack_divide(wk, linpack_conj(at(k, k)));
            wkm = linpack_divide(wkm, linpack_conj(at(k, k)));
        } else {
            wk = {1.0, 0.0};
            wkm = {1.0, 0.0};
        }
        if (k < n) {
            // The sums in z are advanced with wk at once, while the effect of wkm is only
            // measured.
            for (int j = k + 1; j <= n; j++) {
                doublecomplex ckj = linpack_conj(at(k, j));
                doublecomplex minus = linpack_multiply(wkm, ckj);
                sm += linpack_cabs1({z[j - 1].r + minus.r, z[j - 1].i + minus.i});
                doublecomplex plus = linpack_multiply(wk, ckj);
                z[j - 1].r += plus.r;
                z[j - 1].i += plus.i;
                s += linpack_cabs1(z[j - 1]);
            }
            // When wkm grows more, adding the difference t times the row turns the wk update into
            // the wkm one without starting over.
            if (s < sm) {
                doublecomplex t = {wkm.r - wk.r, wkm.i - wk.i};
                wk = wkm;
                for (int j = k + 1; j <= n; j++) {
                    doublecomplex step = linpack_multiply(t, linpack_conj(at(k, j)));
                    z[j - 1].r += step.r;
                    z[j - 1].i += step.i;
                }
            }
        }
        zk = wk;
    }
    rescale(1.0 / dzasum(&count, z, &one));

    // L^H y = w.
    for (int k = n; k >= 1; k--) {
        // At k = n there are no multipliers, and z[k] would lie beyond the vector.
        if (k < n) {
            int below = n - k;
            doublecomplex t = zdotc(&below, &at(k + 1, k), &one, &z[k], &one);
            z[k - 1].r += t.r;
            z[k - 1].i += t.i;
        }
        if (linpack_cabs1(z[k - 1]) > 1.0)
            rescale(1.0 / linpack_cabs1(z[k - 1]));
        int l = ipvt[k - 1];
        doublecomplex t = z[l - 1];
        z[l - 1] = z[k - 1];
        z[k - 1] = t;
    }
    rescale(1.0 / dzasum(&count, z, &one));
    // From here z has unit norm, and ynorm collects each scale factor applied, so it ends as the
    // ratio of the starting norm to the solution's.
    double ynorm = 1.0;

    // L v = y.
    for (int k = 1; k <= n; k++) {
        int l = ipvt[k - 1];
        doublecomplex t = z[l - 1];
        z[l - 1] = z[k - 1];
        z[k - 1] = t;
        // t is the exchanged entry now at position k, taken before any rescaling, so the
        // elimination precedes the size check.
        if (k < n) {
            int below = n - k;
            zaxpy(&below, &t, &at(k + 1, k), &one, &z[k], &one);
        }
        if (linpack_cabs1(z[k - 1]) > 1.0) {
            double s = 1.0 / linpack_cabs1(z[k - 1]);
            rescale(s);
            ynorm *= s;
        }
    }
    double s = 1.0 / dzasum(&count, z, &one);
    rescale(s);
    ynorm *= s;

    // U z = v.
    for (int k = n; k >= 1; k--) {
        double pivot = linpack_cabs1(at(k, k));
        // Limits the coming quotient as in the first loop, but here the factor must also go into
        // ynorm.
        if (linpack_cabs1(z[k - 1]) > pivot) {
            s = pivot / linpack_cabs1(z[k - 1]);
            rescale(s);
            ynorm *= s;
        }
        if (pivot != 0.0)
            z[k - 1] = linpack_divide(z[k - 1], at(k, k));
        else
            z[k - 1] = {1.0, 0.0};
        // Removes the contribution of this unknown from the entries above it, as in the back
        // substitution of zgesl.
        doublecomplex t = {-z[k - 1].r, -z[k - 1].i};
        int above = k - 1;
        zaxpy(&above, &t, &at(1, k), &one, z, &one);
    }
    // After this last normalisation, ynorm approximates 1 over the norm of the inverse; a ynorm of
    // 0.01 with anorm 4 gives rcond 0.0025.
    s = 1.0 / dzasum(&count, z, &one);
    rescale(s);
    ynorm *= s;
    *rcond = ynorm / anorm;
    return 0;
}
