// The entries and time-domain builders every element of the library shares.
#include "devices/line_element.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "devices/device_support.h"

#include "devices/corva/lib_func.h"

namespace corva {

namespace {

// Both bits have to be set. The line builders below read this from arb->kind, so the kind must be
// in place before they are called.
bool holds_impedances(const ArbConv *arb) { return (arb->kind & kArbWaveForm) && (arb->kind & kArbLineSet); }

} // namespace

int element_query(int, int, UserParamValue *, void *, void **, void *result)
{
    if (result)
        static_cast<UserQueryResult *>(result)->type = 0;
    return 1;
}

// The block is released with std::free, so it has to come from the malloc family. Clearing the
// slot makes a second call do nothing.
int element_dispose(void **saved)
{
    if (saved && *saved) {
        std::free(*saved);
        *saved = nullptr;
    }
    return 0;
}

// Returning kEvalFailed lets a builder report and fail in one return statement.
int refuse_time_domain(const char *instance, const char *form)
{
    PrintError(2, "The %s time-domain form of `%s' cannot be built.\n", form, instance ? instance : "");
    return kEvalFailed;
}

// The vectors are taken by value because CoeffsToArbConv gets writable pointers into them. out
// must point at an ArbConv, despite its type.
int series_rational_form(const char *instance, std::vector<double> numerator, std::vector<double> denominator,
                         double *out)
{
    double *coefficients[2] = {numerator.data(), denominator.data()};
    const int counts[2] = {static_cast<int>(numerator.size()), static_cast<int>(denominator.size())};
    if (!CoeffsToArbConv(2, 2, coefficients, counts, reinterpret_cast<ArbConv *>(out)))
        return refuse_time_domain(instance, "rational");
    return 1;
}

void TLtoArbConv(cplx z0, cplx prop, double delay, ArbConv *arb)
{
    arb->propagation.assign(1, prop);
    arb->delays.assign(1, delay);
    arb->line_variant = 0;
    arb->modal_transform.assign(1, cplx(1.0, 0.0));
    // With z0 = 50 this stores 50 when impedances are held and 0.02 otherwise.
    arb->modal_admittance.assign(1, holds_impedances(arb) ? z0 : cmprecip(z0));
}

int TLtoArbConv1(cplx z0, cplx prop, double delay, ArbConv *arb, int flags)
{
    TLtoArbConv(z0, prop, delay, arb);
    arb->time_domain_flags = flags;
    return flags;
}

void TLStubtoArbConv(cplx z0, cplx prop, double delay, ArbConv *arb, int end)
{
    TLtoArbConv(z0, prop, delay, arb);
    // Set after the call, because TLtoArbConv resets line_variant to 0.
    arb->line_variant = end;
}

void CTLtoArbConv(cplx ze, cplx zo, cplx prop_e, cplx prop_o, double delay_e, double delay_o, ArbConv *arb,
                  int marker)
{
    arb->propagation = {prop_e, prop_o};
    arb->delays = {delay_e, delay_o};
    arb->line_variant = marker;
    // Row by row, the admittance form times this transform gives (Ye + Yo)/2 on the diagonal and
    // (Ye - Yo)/2 off it. The impedance form is the matrix inverse of the admittance form: ze =
    // 100, zo = 50 give {50, 50, 25, -25} against {0.01, 0.02, 0.01, -0.02}.
    arb->modal_transform = {0.5, 0.5, 0.5, -0.5};
    if (holds_impedances(arb))
        arb->modal_admittance = {ze / 2.0, ze / 2.0, zo / 2.0, -zo / 2.0};
    else
        arb->modal_admittance = {cmprecip(ze), cmprecip(zo), cmprecip(ze), -cmprecip(zo)};
}

int CTLtoArbConv1(cplx ze, cplx zo, cplx prop_e, cplx prop_o, double delay_e, double delay_o, ArbConv *arb,
                  int marker, int flags)
{
    CTLtoArbConv(ze, zo, prop_e, prop_o, delay_e, delay_o, arb, marker);
    arb->time_domain_flags = flags;
    return flags;
}

// y and t are m x m, and all modes share one delay. When impedances are held, y is inverted first;
// a failed inversion returns 0 before anything in arb has changed.
int NTLtoArbConv(int m, const cplx *prop, double delay, const cplx *y, const cplx *t, ArbConv *arb, int variant)
{
    const size_t cells = static_cast<size_t>(m) * m;
    std::vector<cplx> modal(y, y + cells);
    if (holds_impedances(arb)) {
        std::vector<double> re(cells), im(cells);
        for (size_t k = 0; k < cells; ++k) {
            re[k] = y[k].real();
            im[k] = y[k].imag();
        }
        if (lu_invert(re, im, m) != 0)
            return 0;
        for (size_t k = 0; k < cells; ++k)
            modal[k] = cplx(re[k], im[k]);
    }
    arb->propagation.assign(prop, prop + m);
    arb->delays.assign(static_cast<size_t>(m), delay);
    arb->line_variant = variant;
    arb->modal_transform.assign(t, t + cells);
    arb->modal_admittance = std::move(modal);
    return 1;
}

// Drops leading zero coefficients: {0, 0, 3, 1} is stored as {3, 1} with count 2. An all-zero row
// becomes an empty polynomial unless force is set. Returns 0, or 9 when memory runs out.
int CopyCpxCoeffs(Poly *p, int count, cplx *c, int negate, int force)
{
    int first = 0;
    while (first < count && c[first] == cplx(0.0, 0.0))
        ++first;
    if (first == count) {
        if (!force || count <= 0) {
            p->complex = true;
            p->count = 0;
            return 0;
        }
        // A forced all-zero row becomes the constant 1, which keeps a denominator from vanishing.
        // This writes into the caller's array.
        c[count - 1].real(1.0);
        first = count - 1;
    }
    try {
        p->storage.resize(2 * static_cast<size_t>(count - first));
    } catch (const std::bad_alloc &) {
        return 9;
    }
    p->complex = true;
    p->count = count - first;
    for (int i = first; i < count; ++i)
        p->put(i - first, negate ? -c[i] : c[i]);
    return 0;
}

// The last row, c[k - 1], is the common denominator. The rows before it are the n * n numerators,
// so k is n * n + 1, except in the series case, where c[0] alone fills all four entries as y, -y,
// -y, y.
int LaplaceCpxYtoArbConv(int n, int k, cplx **c, const int *counts, ArbConv *arb, int approx, const char *, int kind)
{
    arb->approximate = approx;
    bool failed = CopyCpxCoeffs(&arb->denominator, counts[k - 1], c[k - 1], 0, 1) != 0;
    try {
        if (!failed && static_cast<int>(arb->numerators.size()) < n * n)
            arb->numerators.resize(static_cast<size_t>(n) * n);
    } catch (const std::bad_alloc &) {
        failed = true;
    }
    // A series element: one admittance with the signs of a branch.
    const bool series = n == 2 && k == 2;
    for (int e = 0; e < n * n && !failed; ++e)
        failed = series ? CopyCpxCoeffs(&arb->numerators[static_cast<size_t>(e)], counts[0], c[0], e == 1 || e == 2, 0)
                        : CopyCpxCoeffs(&arb->numerators[static_cast<size_t>(e)], counts[e], c[e], 0, 0);
    if (failed) {
        devices::raise_memory_error();
        return 0;
    }
    if (!arb->reference_impedances.empty())
        arb->reference_impedances.assign(arb->reference_impedances.size(), cplx(50.0, 0.0));
    arb->kind = kind;
    return 1;
}

// c needs k + 1 rows: the extra one, c[k], holds the n reference impedances, which replace the 50
// ohm values set by the call below.
int LaplaceStoArbConv(int n, int k, cplx **c, const int *counts, ArbConv *arb, int approx, const char *name,
                      int flags)
{
    // The imaginary parts are cleared in the caller's own rows; c[k] is outside the loop and keeps
    // its complex values.
    if (!(flags & kArbPerFrequency))
        for (int a = 0; a < k; ++a)
            for (int i = 0; i < counts[a]; ++i)
                c[a][i].imag(0.0);
    if (!LaplaceCpxYtoArbConv(n, k, c, counts, arb, approx, name, flags))
        return 0;
    arb->reference_impedances.assign(c[k], c[k] + n);
    arb->frequency_scale = 1.0;
    arb->frequency_shift = 0.0;
    arb->inverse = 0;
    return 1;
}

} // namespace corva
