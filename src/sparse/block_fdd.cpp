// Loads of frequency-domain-defined devices: a port current stated as a
// function of the port voltage spectra couples an input harmonic to another
// output harmonic through one real 2 x 2 block (dRe I_out, dIm I_out by
// dRe V_in, dIm V_in). In the mixer analysis each coupling spreads over the
// upper and lower sidebands of both harmonics: a real block is the sum of the
// complex-linear map of alpha and the conjugate-linear map of beta, and the
// conjugate-linear part is what links an upper sideband to a lower one.
#include <algorithm>
#include <cstdlib>

#include "sparse/block_loads.h"
#include "sparse/krylov.h"
#include "sparse/block_math.h"

namespace {

using cplx = spbComplex;

double EnvelopeC0()
{
    const void *record = gCircuit->EnvelopeRecord;
    return record ? *static_cast<const double *>(record) : 0.0;
}

// Block (row, column) of the element, or null when the element cannot hold
// it. A reduced matrix shares one row between all frequencies, so a coupling
// between two of them first makes the matrix full; under harmonic relaxation
// only same-frequency couplings are kept.
double *Target(SparseElement *e, int row, int column)
{
    if (e && gCircuit->KrylovActive)
        return spkGetFDD_Quad(e, row, column);
    if (!e || !e->ConversionMatrix)
        return nullptr;
    if (row != column && spbIsReduced(e->ConversionMatrix)) {
        if (gHarmonicRelaxation || InflateConversionMatrix(e->ConversionMatrix, gCircuit->ArrayManager) != 0)
            return nullptr;
    }
    return spbBlockAt(e, row, column);
}

void AddScaled(double *block, const double *p, double factor)
{
    for (int i = 0; i < 4; ++i)
        block[i] += factor * p[i];
}

// alpha and beta of a real block: M = complex-linear(alpha) + conjugate-linear(beta).
void Split(const double *m, cplx *alpha, cplx *beta)
{
    *alpha = cplx((m[0] + m[3]) / 2.0, (m[2] - m[1]) / 2.0);
    *beta = cplx((m[0] - m[3]) / 2.0, (m[2] + m[1]) / 2.0);
}

// The sideband walk shared by current and charge derivatives; `rowFactor`
// scales every block of a row (j w' of the row for a charge).
template <typename RowFactor>
void LoadSidebandBlocks(cplx alpha1, cplx beta1, cplx alpha2, cplx beta2, SparseElement *e, int a, int b,
                        RowFactor rowFactor)
{
    int ns = gCircuit->NumSmallSignalFreqs;
    for (int i = a < 0 ? 1 : 0; i <= 1; ++i)
        for (int j = b < 0 ? 1 : 0; j <= 1; ++j) {
            int row = b + j, column = a + i;
            if (row >= ns || column >= ns)
                continue;
            double *block = Target(e, row, column);
            if (!block)
                return;
            cplx factor = rowFactor(row);
            if (a == -1) {
                // The DC input has no lower sideband of its own: its
                // conjugate is sideband 0 itself.
                if (j == 1)
                    spbAddLinear(block, factor * (alpha1 + beta2));
                else
                    spbAddConjugateLinear(block, factor * (beta1 + alpha2));
            } else if (i == j) {
                spbAddLinear(block, factor * (i == 1 ? alpha1 : alpha2));
            } else {
                spbAddConjugateLinear(block, factor * (i == 1 ? beta1 : beta2));
            }
        }
}

bool InRange(int k, int count) { return k >= 0 && k < count; }

} // namespace

int spbLoadFDD_Element(const double *p, SparseElement *e, int neg, int in, int out, int charge)
{
    if (gCircuit->SmallSignalMode)
        return spbSSLoadFDD_Element(p, e, neg, in, out, charge);
    int n = gCircuit->NumLargeSignalFreqs;
    if (!InRange(in, n) || !InRange(out, n))
        return 0;
    double *block = Target(e, out, in);
    if (!block)
        return 0;
    double sign = neg ? -1.0 : 1.0;
    if (!charge) {
        AddScaled(block, p, sign);
    } else {
        // A charge reaches the matrix only through the envelope step's c0 Q.
        double c0 = EnvelopeC0();
        if (c0 != 0.0)
            AddScaled(block, p, sign * c0);
    }
    spbSetBandwidth(e, std::abs(out - in) + 1);
    return 1;
}

int spbLoadFDD_Duet(const double *p, SparseElement **pair, int in, int out, int charge)
{
    spbLoadFDD_Element(p, pair[0], 0, in, out, charge);
    return spbLoadFDD_Element(p, pair[1], 1, in, out, charge);
}

int spbLoadFDD_Quartet(const double *p, ElementTemplate *t, int in, int out, int charge)
{
    spbLoadFDD_Element(p, t->Plus1, 0, in, out, charge);
    spbLoadFDD_Element(p, t->Plus2, 0, in, out, charge);
    spbLoadFDD_Element(p, t->Minus1, 1, in, out, charge);
    return spbLoadFDD_Element(p, t->Minus2, 1, in, out, charge);
}

int spbSSLoadFDD_Element(const double *p, SparseElement *e, int neg, int in, int out, int charge)
{
    if (!spbCarriesBlock(e))
        return 0;
    cplx alpha1, beta1, alpha2, beta2;
    Split(p, &alpha1, &beta1);
    Split(p + 4, &alpha2, &beta2);
    if (neg) {
        alpha1 = -alpha1;
        beta1 = -beta1;
        alpha2 = -alpha2;
        beta2 = -beta2;
    }
    int a = 2 * in - 1, b = 2 * out - 1;
    if (charge)
        spbSSLoadFDD_Cap(alpha1, beta1, alpha2, beta2, e, a, b);
    else
        spbSSLoadFDD_Adm(alpha1, beta1, alpha2, beta2, e, a, b);
    spbSetBandwidth(e, std::min(gCircuit->NumSmallSignalFreqs, std::abs(b - a) + 2));
    return 1;
}

void spbSSLoadFDD_Adm(spbComplex alpha1, spbComplex beta1, spbComplex alpha2, spbComplex beta2, SparseElement *e,
                      int a, int b)
{
    LoadSidebandBlocks(alpha1, beta1, alpha2, beta2, e, a, b, [](int) { return cplx(1.0, 0.0); });
}

void spbSSLoadFDD_Cap(spbComplex alpha1, spbComplex beta1, spbComplex alpha2, spbComplex beta2, SparseElement *e,
                      int a, int b)
{
    LoadSidebandBlocks(alpha1, beta1, alpha2, beta2, e, a, b, [](int row) { return cplx(0.0, spbOmega(row)); });
}
