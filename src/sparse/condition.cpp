// Norm and reciprocal condition estimate of a factored matrix: the LINPACK
// estimator worked on the sparse factors. It solves A y = e with the signs of e
// chosen for growth, then A^T z = y, rescaling all along against overflow.
#include <complex>

#include "qcl/qcl.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

namespace {

constexpr double GROWTH_LIMIT = 1e4;
constexpr double RESCALE_FLOOR = 1e8;
constexpr double NORM_TARGET = 1e4;
constexpr double RESET_NORM = 1e-4;

using Complex = std::complex<double>;

double mag(Complex z) { return std::abs(z.real()) + std::abs(z.imag()); }
Complex value(const SparseElement *e) { return {e->Real, e->Imag}; }

// Complex product written out, as the factorisation forms it.
Complex times(Complex a, Complex b)
{
    double re, im;
    spcCmplxMult(a.real(), a.imag(), b.real(), b.imag(), &re, &im);
    return {re, im};
}

double rescale_factor(double m) { return 1.0 / (m > RESCALE_FLOOR ? m : RESCALE_FLOOR); }

template <typename T> void scale(T *t, int n, double s)
{
    for (int i = 1; i <= n; i++)
        t[i] *= s;
}

double sum_magnitudes(const double *t, int n)
{
    double sum = 0.0;
    for (int i = 1; i <= n; i++)
        sum += spcAbs(t[i]);
    return sum;
}

double sum_magnitudes(const Complex *t, int n)
{
    double sum = 0.0;
    for (int i = 1; i <= n; i++)
        sum += mag(t[i]);
    return sum;
}

double real_condition(SparseMatrix *matrix, double norm)
{
    int n = matrix->Size;
    double *t = matrix->IntermediateVector;
    double *tm = matrix->IntermediateVector + n;
    SparseElement **diagonal = matrix->DiagElems;
    for (int i = 1; i <= n; i++)
        t[i] = 0.0;
    double e = 1.0;

    for (int i = 1; i <= n; i++) {
        double pivot = diagonal[i]->Real;
        double em = t[i] < 0.0 ? -e : e;
        double wm = (em + t[i]) * pivot;
        if (spcAbs(wm) > GROWTH_LIMIT) {
            double s = rescale_factor(spcAbs(wm));
            scale(t, n, s);
            e *= s;
            em *= s;
            wm = (em + t[i]) * pivot;
        }
        double wp = (t[i] - em) * pivot;
        double asp = spcAbs(t[i] - em), asm_ = spcAbs(em + t[i]);
        for (SparseElement *l = diagonal[i]->ColNext; l; l = l->ColNext) {
            int r = l->Row;
            tm[r] = t[r] - wm * l->Real;
            t[r] -= wp * l->Real;
            asp += spcAbs(t[r]);
            asm_ += spcAbs(tm[r]);
        }
        if (asm_ > asp) {
            t[i] = wm;
            for (SparseElement *l = diagonal[i]->ColNext; l; l = l->ColNext)
                t[l->Row] = tm[l->Row];
        } else {
            t[i] = wp;
        }
    }
    double s = 1.0 / (NORM_TARGET * sum_magnitudes(t, n));
    if (s < 0.5)
        scale(t, n, s);

    for (int i = n; i >= 1; i--) {
        for (SparseElement *u = diagonal[i]->RowNext; u; u = u->RowNext)
            t[i] -= u->Real * t[u->Col];
        if (spcAbs(t[i]) > GROWTH_LIMIT)
            scale(t, n, rescale_factor(spcAbs(t[i])));
    }
    double asy = sum_magnitudes(t, n);
    s = 1.0 / (NORM_TARGET * asy);
    if (s < 0.5) {
        scale(t, n, s);
        asy = RESET_NORM;
    }

    for (int i = 1; i <= n; i++) {
        for (SparseElement *u = diagonal[i]->RowNext; u; u = u->RowNext)
            t[u->Col] -= t[i] * u->Real;
        if (spcAbs(t[i]) > GROWTH_LIMIT) {
            s = rescale_factor(spcAbs(t[i]));
            scale(t, n, s);
            asy *= s;
        }
    }
    s = 1.0 / (NORM_TARGET * sum_magnitudes(t, n));
    if (s < 0.5) {
        scale(t, n, s);
        asy *= s;
    }

    for (int i = n; i >= 1; i--) {
        for (SparseElement *l = diagonal[i]->ColNext; l; l = l->ColNext)
            t[i] -= l->Real * t[l->Row];
        t[i] *= diagonal[i]->Real;
        if (spcAbs(t[i]) > GROWTH_LIMIT) {
            s = rescale_factor(spcAbs(t[i]));
            scale(t, n, s);
            asy *= s;
        }
    }
    double asz = sum_magnitudes(t, n);
    return (asy / asz) / norm;
}

double ComplexCondition(SparseMatrix *matrix, double norm, int *error)
{
    int n = matrix->Size;
    auto *tm = static_cast<Complex *>(qcl_malloc((n + 1) * sizeof(Complex)));
    if (!tm) {
        *error = spNO_MEMORY;
        return 0.0;
    }
    // The intermediate vector holds n + 1 complex numbers as (real, imaginary) pairs.
    auto *t = reinterpret_cast<Complex *>(matrix->IntermediateVector);
    SparseElement **diagonal = matrix->DiagElems;
    for (int i = 1; i <= n; i++)
        t[i] = 0.0;
    double e = 1.0;

    for (int i = 1; i <= n; i++) {
        Complex pivot = value(diagonal[i]);
        double em = t[i].real() < 0.0 ? -e : e;
        Complex wm = t[i] + em;
        double asm_ = mag(wm);
        wm = times(wm, pivot);
        if (mag(wm) > GROWTH_LIMIT) {
            double s = rescale_factor(mag(wm));
            scale(t, n, s);
            e *= s;
            em *= s;
            asm_ *= s;
            wm *= s;
        }
        Complex wp = t[i] - em;
        double asp = mag(wp);
        wp = times(wp, pivot);
        for (SparseElement *l = diagonal[i]->ColNext; l; l = l->ColNext) {
            int r = l->Row;
            tm[r] = t[r] - times(wm, value(l));
            t[r] -= times(wp, value(l));
            asp += mag(t[r]);
            asm_ += mag(tm[r]);
        }
        if (asm_ > asp) {
            t[i] = wm;
            for (SparseElement *l = diagonal[i]->ColNext; l; l = l->ColNext)
                t[l->Row] = tm[l->Row];
        } else {
            t[i] = wp;
        }
    }
    double s = 1.0 / (NORM_TARGET * sum_magnitudes(t, n));
    if (s < 0.5) {
        scale(t, n, s);
        e *= s;
    }

    for (int i = n; i >= 1; i--) {
        for (SparseElement *u = diagonal[i]->RowNext; u; u = u->RowNext)
            t[i] -= times(value(u), t[u->Col]);
        if (mag(t[i]) > GROWTH_LIMIT) {
            s = rescale_factor(mag(t[i]));
            scale(t, n, s);
            e *= s;
        }
    }
    double asy = sum_magnitudes(t, n);
    s = 1.0 / (NORM_TARGET * asy);
    if (s < 0.5) {
        scale(t, n, s);
        asy = RESET_NORM;
        e *= s;
    }
    double max_y = 0.0;
    for (int i = 1; i <= n; i++)
        if (mag(t[i]) > max_y)
            max_y = mag(t[i]);

    for (int i = 1; i <= n; i++) {
        for (SparseElement *u = diagonal[i]->RowNext; u; u = u->RowNext)
            t[u->Col] -= times(t[i], value(u));
        if (mag(t[i]) > GROWTH_LIMIT) {
            s = rescale_factor(mag(t[i]));
            scale(t, n, s);
            asy *= s;
        }
    }
    s = 1.0 / (NORM_TARGET * sum_magnitudes(t, n));
    if (s < 0.5) {
        scale(t, n, s);
        asy *= s;
    }
    for (int i = n; i >= 1; i--) {
        for (SparseElement *l = diagonal[i]->ColNext; l; l = l->ColNext)
            t[i] -= times(value(l), t[l->Row]);
        t[i] = times(t[i], value(diagonal[i]));
        if (mag(t[i]) > GROWTH_LIMIT) {
            s = rescale_factor(mag(t[i]));
            scale(t, n, s);
            asy *= s;
        }
    }
    double asz = sum_magnitudes(t, n);
    MMfree(tm);
    double linpack = asy / asz, growth = e / max_y;
    return (linpack < growth ? linpack : growth) / norm;
}

} // namespace

double spNorm(SparseMatrix *matrix)
{
    if (!matrix->RowsAreLinked)
        spcLinkRows(matrix);
    spcFactorsToElements(matrix);
    double largest = 0.0;
    for (int i = matrix->Size; i >= 1; i--) {
        double sum = 0.0;
        for (SparseElement *e = matrix->RowHeads[i]; e; e = e->RowNext)
            sum += matrix->IsComplex ? spcCmplxMagnitude(e) : spcAbs(e->Real);
        if (sum > largest)
            largest = sum;
    }
    return largest;
}

double spCondition(SparseMatrix *matrix, double norm, int *error)
{
    *error = matrix->ErrorCode;
    if (matrix->ErrorCode >= 4)
        return 0.0;
    if (norm == 0.0) {
        *error = spSINGULAR;
        return 0.0;
    }
    // The estimate works on factors; an unfactored matrix is refused.
    if (!matrix->IsFactored || !matrix->IntermediateVector) {
        *error = spPANIC;
        return 0.0;
    }
    spcFactorsToElements(matrix);
    if (matrix->IsComplex)
        return ComplexCondition(matrix, norm, error);
    return real_condition(matrix, norm);
}
