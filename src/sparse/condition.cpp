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

double mag(double x) { return spcAbs(x); }
double mag(Complex z) { return std::abs(z.real()) + std::abs(z.imag()); }

template <typename T> T value(const SparseElement *e);
template <> double value<double>(const SparseElement *e) { return e->Real; }
template <> Complex value<Complex>(const SparseElement *e) { return {e->Real, e->Imag}; }

double times(double a, double b) { return a * b; }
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

template <typename T> double sum_magnitudes(const T *t, int n)
{
    double sum = 0.0;
    for (int i = 1; i <= n; i++)
        sum += mag(t[i]);
    return sum;
}

// Scales the whole vector down when entry i has grown past the limit and
// returns the factor used (1 when none was needed), for the running norms.
template <typename T> double limit_growth(T *t, int n, int i)
{
    if (!(mag(t[i]) > GROWTH_LIMIT))
        return 1.0;
    double s = rescale_factor(mag(t[i]));
    scale(t, n, s);
    return s;
}

// Brings the vector's norm down to about 1 / NORM_TARGET when it is larger,
// and returns the factor used (1 when none was needed).
template <typename T> double normalise(T *t, int n)
{
    double s = 1.0 / (NORM_TARGET * sum_magnitudes(t, n));
    if (!(s < 0.5))
        return 1.0;
    scale(t, n, s);
    return s;
}

// Ends step i of the solve with L: the right-hand side entry has been tried
// with both signs (wm, wp scaled by the pivot; asm_, asp their magnitudes),
// and the sign whose updated column has the larger sum of magnitudes is kept.
template <typename T>
void keep_larger_sign(const SparseElement *pivot, T *t, T *tm, int i, T wm, T wp, double asm_, double asp)
{
    for (SparseElement *l = pivot->ColNext; l; l = l->ColNext) {
        int r = l->Row;
        tm[r] = t[r] - times(wm, value<T>(l));
        t[r] -= times(wp, value<T>(l));
        asp += mag(t[r]);
        asm_ += mag(tm[r]);
    }
    if (asm_ > asp) {
        t[i] = wm;
        for (SparseElement *l = pivot->ColNext; l; l = l->ColNext)
            t[l->Row] = tm[l->Row];
    } else {
        t[i] = wp;
    }
}

struct Estimate {
    double linpack; // norm of y over norm of z
    double growth;  // size of e over the largest entry of y
};

// The solves after L's: U y = (L's result), then U^T and L^T for z, rescaling
// against overflow and tracking the norm of e along the way.
template <typename T> Estimate finish_estimate(SparseMatrix *matrix, T *t, double e)
{
    int n = matrix->Size;
    SparseElement **diagonal = matrix->DiagElems;
    e *= normalise(t, n);

    for (int i = n; i >= 1; i--) {
        for (SparseElement *u = diagonal[i]->RowNext; u; u = u->RowNext)
            t[i] -= times(value<T>(u), t[u->Col]);
        e *= limit_growth(t, n, i);
    }
    double asy = sum_magnitudes(t, n);
    double s = 1.0 / (NORM_TARGET * asy);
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
            t[u->Col] -= times(t[i], value<T>(u));
        asy *= limit_growth(t, n, i);
    }
    asy *= normalise(t, n);

    for (int i = n; i >= 1; i--) {
        for (SparseElement *l = diagonal[i]->ColNext; l; l = l->ColNext)
            t[i] -= times(value<T>(l), t[l->Row]);
        t[i] = times(t[i], value<T>(diagonal[i]));
        asy *= limit_growth(t, n, i);
    }
    double asz = sum_magnitudes(t, n);
    return {asy / asz, e / max_y};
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
        keep_larger_sign(diagonal[i], t, tm, i, wm, wp, spcAbs(em + t[i]), spcAbs(t[i] - em));
    }
    return finish_estimate(matrix, t, e).linpack / norm;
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
        Complex pivot = value<Complex>(diagonal[i]);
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
        keep_larger_sign(diagonal[i], t, tm, i, wm, wp, asm_, asp);
    }
    Estimate estimate = finish_estimate(matrix, t, e);
    MMfree(tm);
    return (estimate.linpack < estimate.growth ? estimate.linpack : estimate.growth) / norm;
}

} // namespace

double spNorm(SparseMatrix *matrix)
{
    spcLeaveSlots(matrix);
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
    spcLeaveSlots(matrix);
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
