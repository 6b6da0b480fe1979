// Small-signal mixer loads: a device linearised about the large-signal
// periodic state couples the small tone's sidebands through the spectrum G of
// its derivative waveform. Sideband 0 is the tone itself; for large-signal
// harmonic k, sideband 2k - 1 sits at w_k - w_s (lower) and 2k at w_k + w_s
// (upper). Two sidebands of one kind are linked by the difference of their
// harmonics, acting on the voltage; sidebands of opposite kinds by the sum,
// acting on the conjugate voltage (a lower sideband is the mirror image of an
// upper one). Every sideband carries a full complex value: there is no DC
// row or column and no folding at the Nyquist bin.
#include <algorithm>
#include <cmath>

#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_math.h"
#include "sparse/block_nonlinear.h"
#include "sparse/krylov.h"

namespace {

using cplx = spbComplex;

// FFT bin of the large-signal harmonic of sideband i.
int SidebandBin(int i) { return gCircuit->FFTBinOfFreq[(i + 1) / 2]; }

// The sideband conversion matrix of G, rows scaled by j w_r for a charge.
void LoadSidebands(ConversionMatrix *m, const double *g, int a, const SpectralVector *p, const SpectralVector *q,
                   bool capacitive)
{
    int ns = gCircuit->NumSmallSignalFreqs;
    // A reduced matrix holds only same-sideband blocks.
    if (spbIsReduced(m))
        a = std::min(a, 1);
    int limit = std::min(a, gCircuit->NumTimePoints / 2);
    if (limit <= 0)
        return;
    auto pre = [&](int r) {
        cplx w = spbWeight(p, r);
        return capacitive ? cplx(0.0, spbOmega(r)) * w : w;
    };
    cplx g0 = g[0];
    for (int i = ns - 1; i >= 0; --i)
        spbAddLinear(spbBlockAt(m, i, i), g0 * pre(i) * spbWeight(q, i));
    if (a == 1)
        return;
    for (int i = ns - 1; i >= 0; --i)
        for (int j = i - 2; j >= 0; j -= 2) {
            int d = SidebandBin(i) - SidebandBin(j);
            if (d > limit)
                break;
            cplx gd = spbBin(g, d);
            spbAddLinear(spbBlockAt(m, i, j), gd * pre(i) * spbWeight(q, j));
            spbAddLinear(spbBlockAt(m, j, i), std::conj(gd) * pre(j) * spbWeight(q, i));
        }
    for (int r = 0; r < ns; ++r) {
        if (SidebandBin(r) > limit)
            return;
        for (int c = r + 1; c < ns; c += 2) {
            int s = SidebandBin(r) + SidebandBin(c);
            if (s > limit)
                break;
            cplx gs = spbBin(g, s);
            spbAddConjugateLinear(spbBlockAt(m, r, c), gs * pre(r) * std::conj(spbWeight(q, c)));
            spbAddConjugateLinear(spbBlockAt(m, c, r), gs * pre(c) * std::conj(spbWeight(q, r)));
        }
    }
}

int LoadSidebandKernel(SparseElement *e, const double *g, int a, const SpectralVector *p, const SpectralVector *q,
                       bool capacitive)
{
    if (gCircuit->KrylovActive)
        return spkRouteNonlinear(e, const_cast<double *>(g), p, q, capacitive);
    if (e && e->ConversionMatrix) {
        if (int status = spbPrepareCouplings(e, a); status != 0)
            return status;
        LoadSidebands(e->ConversionMatrix, g, a, p, q, capacitive);
    }
    return 0;
}

// Transforms the waveform; the bandwidth is N - 1 sidebands unless SS_Thresh
// asks for the measured one: b harmonics reach sidebands up to 2b - 1 apart.
int SidebandBandwidth(double *waveform, double scale)
{
    FullTransformToFreq(waveform);
    int c = gCircuit->NumTimePoints - 1;
    if (gCircuit->SS_BandwidthTol != 0.0)
        c = 2 * FindBandwidth(waveform, gCircuit->NumTimePoints / 2, 0.0, scale) - 1;
    return c;
}

// The scale of a charge's bandwidth measure: |w| of sideband 1. The list holds
// it signed, and w_1 - w_s is negative when the tone lies above the first
// harmonic; a negative scale would make every spectrum look negligible.
double FirstSidebandOmega()
{
    return std::fabs(gCircuit->NumSmallSignalFreqs > 1 ? spbOmega(1) : spbOmega(0));
}

// Loads +G into the first `positives` elements and -G into the others with
// the kernel the weight and flags choose, then raises their bandwidth.
int LoadSidebandGroup(SparseElement *const *elements, int count, int positives, double *waveform, double scale,
                      const SpectralVector *p, const SpectralVector *q, bool capacitive)
{
    int c = SidebandBandwidth(waveform, scale);
    spbLoadSignedGroup(elements, count, positives, waveform,
                       [&](SparseElement *e) { return LoadSidebandKernel(e, waveform, c, p, q, capacitive); });
    int raise = std::min(gCircuit->NumSmallSignalFreqs, c);
    for (int i = 0; i < count; ++i)
        spbSetBandwidth(elements[i], raise);
    return 0;
}

int LoadWeighted(SparseElement *const *elements, int count, int positives, double *waveform, int pre,
                 const SpectralVector *weight, int capacitive)
{
    const SpectralVector *p = weight && pre ? weight : nullptr;
    const SpectralVector *q = weight && !pre ? weight : nullptr;
    return LoadSidebandGroup(elements, count, positives, waveform, FirstSidebandOmega(), p, q, capacitive != 0);
}

} // namespace

int SSLoadFreq_NonlinearR_Freq(SparseElement *e, double *g, int a, const SpectralVector *pre,
                               const SpectralVector *post)
{
    return LoadSidebandKernel(e, g, a, pre, post, false);
}

int SSLoadNonlinearR(SparseElement *e, double *g, int a) { return LoadSidebandKernel(e, g, a, nullptr, nullptr, false); }

int SSLoadFreq_NonlinearR(SparseElement *e, double *g, int a, const SpectralVector *w)
{
    return LoadSidebandKernel(e, g, a, w, nullptr, false);
}

int SSLoadNonlinearR_Freq(SparseElement *e, double *g, int a, const SpectralVector *w)
{
    return LoadSidebandKernel(e, g, a, nullptr, w, false);
}

int SSLoadNonlinearC(SparseElement *e, double *g, int a) { return LoadSidebandKernel(e, g, a, nullptr, nullptr, true); }

int SSLoadFreq_NonlinearC(SparseElement *e, double *g, int a, const SpectralVector *w)
{
    return LoadSidebandKernel(e, g, a, w, nullptr, true);
}

int SSLoadNonlinearC_Freq(SparseElement *e, double *g, int a, const SpectralVector *w)
{
    return LoadSidebandKernel(e, g, a, nullptr, w, true);
}

int spbSSLoadNonlinearResistor(ElementTemplate *t, double *waveform)
{
    SparseElement *elements[] = {t->Plus1, t->Plus2, t->Minus1, t->Minus2};
    return LoadSidebandGroup(elements, 4, 2, waveform, 1.0, nullptr, nullptr, false);
}

int spbSSLoadNonlinearCapacitor(ElementTemplate *t, double *waveform)
{
    SparseElement *elements[] = {t->Plus1, t->Plus2, t->Minus1, t->Minus2};
    return LoadSidebandGroup(elements, 4, 2, waveform, FirstSidebandOmega(), nullptr, nullptr, true);
}

int spbSSLoadNonlinearQuartet(ElementTemplate *t, double *waveform, int pre, const SpectralVector *weight,
                              int capacitive)
{
    SparseElement *elements[] = {t->Plus1, t->Plus2, t->Minus1, t->Minus2};
    return LoadWeighted(elements, 4, 2, waveform, pre, weight, capacitive);
}

int spbSSLoadNonlinearDuet(SparseElement **pair, double *waveform, int pre, const SpectralVector *weight,
                           int capacitive)
{
    return LoadWeighted(pair, 2, 1, waveform, pre, weight, capacitive);
}

int spbSSLoadNonlinearBlock(SparseElement *e, double *waveform, int pre, const SpectralVector *weight, int capacitive)
{
    return LoadWeighted(&e, 1, 1, waveform, pre, weight, capacitive);
}

int spbSSLoadDualWeightNonlinearBlock(SparseElement *e, double *waveform, const SpectralVector *pre,
                                      const SpectralVector *post)
{
    return LoadSidebandGroup(&e, 1, 1, waveform, FirstSidebandOmega(), pre, post, false);
}

int spbSSLoadDualWeightNonlinearQuartet(ElementTemplate *t, double *waveform, const SpectralVector *pre,
                                        const SpectralVector *post)
{
    SparseElement *elements[] = {t->Plus1, t->Plus2, t->Minus1, t->Minus2};
    return LoadSidebandGroup(elements, 4, 2, waveform, FirstSidebandOmega(), pre, post, false);
}
