// Nonlinear harmonic-balance loads: the derivative waveform dI/dV (or dQ/dV)
// of a device, sampled over one period, becomes through its spectrum G the
// conversion matrix of the linearised device. A product g(t) v(t) couples
// voltage harmonic c to current harmonic r through G at the difference and
// at the sum of their bins; sums beyond N/2 fold back as conjugates.
#include <algorithm>
#include <complex>
#include <vector>

#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_math.h"
#include "sparse/block_nonlinear.h"
#include "sparse/krylov.h"

namespace {

using cplx = spbComplex;
const cplx kJ(0.0, 1.0);

std::vector<double> envelopeBuffer;

double EnvelopeC0()
{
    const void *record = gCircuit->EnvelopeRecord;
    return record ? *static_cast<const double *>(record) : 0.0;
}

// The coupling loops shared by the resistive and capacitive kernels. `rowFactor`
// multiplies every entry of row r (1 for currents, j omega_r for charges);
// P is the pre-weight, Q the post-weight.
void LoadConversion(ConversionMatrix *m, const double *g, int a, const SpectralVector *p, const SpectralVector *q,
                    bool capacitive)
{
    int n = gCircuit->NumLargeSignalFreqs, size = gCircuit->NumTimePoints;
    const int *bins = gCircuit->FFTBinOfFreq;
    // A reduced matrix holds only same-frequency blocks: a wider load is
    // restricted to them instead of writing couplings into its shared row.
    if (spbIsReduced(m))
        a = std::min(a, 1);
    int limit = std::min(a, size / 2);
    if (limit == 0)
        return;
    // The row factors (j omega for a charge, times the row weight) and the
    // column weights, once per load rather than once per entry.
    static std::vector<cplx> pre_of, weight_of, conj_weight_of;
    pre_of.resize((size_t)n);
    weight_of.resize((size_t)n);
    conj_weight_of.resize((size_t)n);
    for (int r = 0; r < n; ++r) {
        const cplx row = capacitive ? kJ * spbOmega(r) : cplx(1.0, 0.0);
        pre_of[(size_t)r] = row * spbWeight(p, r);
        weight_of[(size_t)r] = spbWeight(q, r);
        conj_weight_of[(size_t)r] = std::conj(weight_of[(size_t)r]);
    }
    const cplx *pre = pre_of.data(), *wq = weight_of.data(), *cwq = conj_weight_of.data();
    cplx g0 = g[0];
    for (int k = n - 1; k >= 1; --k)
        spbAddLinear(spbBlockAt(m, k, k), g0 * pre[k] * wq[k]);
    if (!capacitive)
        spbBlockAt(m, 0, 0)[0] += g0.real() * (spbWeight(p, 0) * spbWeight(q, 0)).real();
    if (a == 1)
        return;
    // Differences b_i - b_j below the bound.
    for (int i = n - 1; i >= 1; --i)
        for (int j = i - 1; j >= 1; --j) {
            int d = bins[i] - bins[j];
            if (d >= limit)
                break;
            cplx gd = spbBin(g, d);
            spbAddLinear(spbBlockAt(m, i, j), gd * pre[i] * wq[j]);
            spbAddLinear(spbBlockAt(m, j, i), std::conj(gd) * pre[j] * wq[i]);
        }
    // Sums b_i + b_j up to the bound.
    for (int i = 1; i < n; ++i) {
        if (2 * bins[i] > limit)
            break;
        spbAddConjugateLinear(spbBlockAt(m, i, i), spbBin(g, 2 * bins[i]) * pre[i] * cwq[i]);
        for (int j = i + 1; j < n; ++j) {
            int s = bins[i] + bins[j];
            if (s > limit)
                break;
            cplx gs = spbBin(g, s);
            spbAddConjugateLinear(spbBlockAt(m, i, j), gs * pre[i] * cwq[j]);
            spbAddConjugateLinear(spbBlockAt(m, j, i), gs * pre[j] * cwq[i]);
        }
    }
    // Sums beyond N/2 alias to N - s, whose coefficient is the conjugate.
    for (int i = n - 1; i >= 1; --i) {
        if (size - 2 * bins[i] >= limit)
            break;
        spbAddConjugateLinear(spbBlockAt(m, i, i), std::conj(spbBin(g, size - 2 * bins[i])) * pre[i] * cwq[i]);
        for (int j = i - 1; j >= 1; --j) {
            int s = size - bins[i] - bins[j];
            if (s >= limit)
                break;
            cplx h = std::conj(spbBin(g, s));
            spbAddConjugateLinear(spbBlockAt(m, i, j), h * pre[i] * cwq[j]);
            spbAddConjugateLinear(spbBlockAt(m, j, i), h * pre[j] * cwq[i]);
        }
    }
    // DC row and column: the DC current collects each harmonic product from
    // both halves of the two-sided spectrum, hence the 2 on the row. A
    // charge has no DC current, so the capacitive row stays empty.
    for (int j = 1; j < n; ++j) {
        if (bins[j] >= limit)
            return;
        cplx gj = spbBin(g, bins[j]);
        if (!capacitive) {
            cplx z = gj * spbWeight(p, 0) * cwq[j];
            double *block = spbBlockAt(m, 0, j);
            block[0] += 2.0 * z.real();
            block[1] += 2.0 * z.imag();
        }
        cplx w = gj * pre[j] * wq[0];
        double *block = spbBlockAt(m, j, 0);
        block[0] += w.real();
        block[2] += w.imag();
    }
}

// Kernel chosen by the weight, the pre flag and the capacitive flag; 10 for
// the pre-weighted capacitive load, which has no large-signal form.
int LoadKernel(SparseElement *e, double *g, int a, int pre, const SpectralVector *weight, int capacitive)
{
    if (weight && pre && capacitive)
        return 10;
    if (!capacitive)
        return pre ? LoadFreq_NonlinearR(e, g, a, weight) : LoadNonlinearR_Freq(e, g, a, weight);
    return LoadNonlinearC_Freq(e, g, a, weight);
}

int SmallSignalCount()
{
    return gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumLargeSignalFreqs;
}

// Transforms the waveform and finds its bandwidth: N/2 + 1 with the full flag.
int PrepareSpectrum(double *waveform, int full, double scale)
{
    int half = gCircuit->NumTimePoints / 2;
    FullTransformToFreq(waveform);
    if (full)
        return half + 1;
    return FindBandwidth(waveform, half, 0.0, scale);
}

bool HasBlock(SparseElement *e) { return e && e->ConversionMatrix; }

int LoadGroup(SparseElement *const *elements, int count, int positives, double *g, int b, int pre,
              const SpectralVector *weight, int capacitive)
{
    return spbLoadSignedGroup(elements, count, positives, g,
                              [&](SparseElement *e) { return LoadKernel(e, g, b, pre, weight, capacitive); });
}

double LargestOmega() { return spbOmega(gCircuit->NumLargeSignalFreqs - 1); }

void RaiseGroup(SparseElement *const *elements, int count, int bandwidth)
{
    for (int i = 0; i < count; ++i)
        spbSetBandwidth(elements[i], bandwidth);
}

int LoadElements(SparseElement *const *elements, int count, int positives, double *waveform, int full, int pre,
                 const SpectralVector *weight, int capacitive, double scale, int cap)
{
    if (weight && pre && capacitive)
        return 10;
    int b = PrepareSpectrum(waveform, full, scale);
    int status = LoadGroup(elements, count, positives, waveform, b, pre, weight, capacitive);
    if (b > 0)
        RaiseGroup(elements, count, std::min(cap, b));
    return status;
}

// R_k = x (V_ca,k - V_cb,k) for the harmonics, a ground node giving 0.
void HarmonicsOfLinearBranch(SpectralVector *r, double x, int ca, int cb)
{
    SpectralVector **v = gCircuit->SolutionSpectrumList;
    for (int k = gCircuit->NumLargeSignalFreqs - 1; k >= 1; --k) {
        double re = 0.0, im = 0.0;
        if (ca) {
            re += v[ca][k].Re;
            im += v[ca][k].Im;
        }
        if (cb) {
            re -= v[cb][k].Re;
            im -= v[cb][k].Im;
        }
        r[k] = {x * re, x * im};
    }
}

} // namespace

int Load_FreqNonlinearR_Freq(SparseElement *e, double *g, int a, const SpectralVector *p, const SpectralVector *q)
{
    if (gCircuit->KrylovActive)
        return spkRouteNonlinear(e, g, p, q, false);
    if (!HasBlock(e))
        return 0;
    LoadConversion(e->ConversionMatrix, g, a, p, q, false);
    return 0;
}

int LoadNonlinearR(SparseElement *e, double *g, int a) { return Load_FreqNonlinearR_Freq(e, g, a, nullptr, nullptr); }

int LoadFreq_NonlinearR(SparseElement *e, double *g, int a, const SpectralVector *w)
{
    return Load_FreqNonlinearR_Freq(e, g, a, w, nullptr);
}

int LoadNonlinearR_Freq(SparseElement *e, double *g, int a, const SpectralVector *w)
{
    return Load_FreqNonlinearR_Freq(e, g, a, nullptr, w);
}

int LoadNonlinearC(SparseElement *e, double *g, int a) { return LoadNonlinearC_Freq(e, g, a, nullptr); }

int LoadNonlinearC_Freq(SparseElement *e, double *g, int a, const SpectralVector *q)
{
    if (gCircuit->KrylovActive)
        return spkRouteNonlinear(e, g, nullptr, q, true);
    if (!HasBlock(e) || std::min(a, gCircuit->NumTimePoints / 2) == 0)
        return 0;
    double c0 = EnvelopeC0();
    if (c0 != 0.0) {
        // The charge term of the envelope step: c0 times the capacitance matrix.
        int half = gCircuit->NumTimePoints / 2, top = std::min(a, half);
        envelopeBuffer.assign(gCircuit->NumTimePoints + 2, 0.0);
        for (int m = 0; m <= top; ++m) {
            envelopeBuffer[2 * m] = c0 * g[2 * m];
            envelopeBuffer[2 * m + 1] = c0 * g[2 * m + 1];
        }
        LoadConversion(e->ConversionMatrix, envelopeBuffer.data(), a, nullptr, q, false);
    }
    LoadConversion(e->ConversionMatrix, g, a, nullptr, q, true);
    return 0;
}

int spbLoadNonlinearResistor(ElementTemplate *t, double *waveform, int full)
{
    if (gCircuit->SmallSignalMode)
        return spbSSLoadNonlinearResistor(t, waveform);
    SparseElement *elements[] = {t->Plus1, t->Plus2, t->Minus1, t->Minus2};
    return LoadElements(elements, 4, 2, waveform, full, 0, nullptr, 0, 1.0, gCircuit->NumLargeSignalFreqs);
}

int spbLoadNonlinearCapacitor(ElementTemplate *t, double *waveform, int full)
{
    if (gCircuit->SmallSignalMode)
        return spbSSLoadNonlinearCapacitor(t, waveform);
    SparseElement *elements[] = {t->Plus1, t->Plus2, t->Minus1, t->Minus2};
    return LoadElements(elements, 4, 2, waveform, full, 0, nullptr, 1, LargestOmega(),
                        gCircuit->NumLargeSignalFreqs);
}

int spbLoadNonlinearQuartet(ElementTemplate *t, double *waveform, int full, int pre, const SpectralVector *weight,
                            int capacitive)
{
    SparseElement *elements[] = {t->Plus1, t->Plus2, t->Minus1, t->Minus2};
    return LoadElements(elements, 4, 2, waveform, full, pre, weight, capacitive, LargestOmega(), SmallSignalCount());
}

int spbLoadNonlinearDuet(SparseElement **pair, double *waveform, int full, int pre, const SpectralVector *weight,
                         int capacitive)
{
    return LoadElements(pair, 2, 1, waveform, full, pre, weight, capacitive, LargestOmega(), SmallSignalCount());
}

int spbLoadNonlinearBlock(SparseElement *e, double *waveform, int full, int pre, const SpectralVector *weight,
                          int capacitive)
{
    return LoadElements(&e, 1, 1, waveform, full, pre, weight, capacitive, LargestOmega(), SmallSignalCount());
}

int spbLoadDualWeightNonlinearBlock(SparseElement *e, double *waveform, int full, const SpectralVector *p,
                                    const SpectralVector *q)
{
    int b = PrepareSpectrum(waveform, full, LargestOmega());
    Load_FreqNonlinearR_Freq(e, waveform, b, p, q);
    if (b > 0)
        spbSetBandwidth(e, std::min(SmallSignalCount(), b));
    return 0;
}

int spbLoadDualWeightNonlinearQuartet(ElementTemplate *t, double *waveform, int full, const SpectralVector *p,
                                      const SpectralVector *q)
{
    int b = PrepareSpectrum(waveform, full, LargestOmega());
    SparseElement *elements[] = {t->Plus1, t->Plus2, t->Minus1, t->Minus2};
    spbLoadSignedGroup(elements, 4, 2, waveform,
                       [&](SparseElement *e) { return Load_FreqNonlinearR_Freq(e, waveform, b, p, q); });
    if (b > 0)
        RaiseGroup(elements, 4, std::min(SmallSignalCount(), b));
    return 0;
}

namespace {

// The device loaders of one branch: Jacobian through `loadJacobian`, the
// right-hand side from the current (or charge) waveform. In small-signal mode
// only the sideband matrices are loaded.
template <typename LoadJacobian, typename LoadDcOnly, typename LoadSmallSignal>
int NonlinearBranch(int na, int nb, int ca, int cb, double *current, double *derivative, int jacobian,
                    const SpectralVector *weight, int charge, bool alwaysSpare, LoadJacobian loadJacobian,
                    LoadDcOnly loadDcOnly, LoadSmallSignal loadSmallSignal)
{
    int n = gCircuit->NumLargeSignalFreqs;
    if (gCircuit->NumTimePoints == 2) {
        // One time point: the DC operating point with linear harmonics.
        double x = derivative[0];
        if (jacobian)
            loadDcOnly(x);
        if (gCircuit->SmallSignalMode)
            return 0;
        if (!current && n < 2)
            return 0;
        SpectralVector *r = SpareVector3;
        if (current && !alwaysSpare)
            r = reinterpret_cast<SpectralVector *>(current);
        else
            r[0].Re = current ? current[0] : 0.0;
        r[0].Im = 0.0;
        HarmonicsOfLinearBranch(r, x, ca, cb);
        spbLoadRHS_W(r, na, nb, weight, charge);
        return 0;
    }
    if (gCircuit->SmallSignalMode)
        return loadSmallSignal();
    int status = 0;
    if (jacobian)
        status = loadJacobian();
    if (current) {
        TransformToFreq(current);
        spbLoadRHS_W(reinterpret_cast<SpectralVector *>(current), na, nb, weight, charge);
    }
    return status;
}

} // namespace

int spbNonlinearResistor(ElementTemplate *t, int na, int nb, int ca, int cb, double *current, double *conductance,
                         int jacobian, int full)
{
    return NonlinearBranch(
        na, nb, ca, cb, current, conductance, jacobian, nullptr, 0, false,
        [&] { return spbLoadNonlinearResistor(t, conductance, full); },
        [&](double x) { spbLoadRealQuartet(x, t); }, [&] { return spbSSLoadNonlinearResistor(t, conductance); });
}

int spbNonlinearCapacitor(ElementTemplate *t, int na, int nb, int ca, int cb, double *charge, double *capacitance,
                          int jacobian, int full)
{
    return NonlinearBranch(
        na, nb, ca, cb, charge, capacitance, jacobian, nullptr, 1, false,
        [&] { return spbLoadNonlinearCapacitor(t, capacitance, full); },
        [&](double x) { spbLoadCapQuartet(x, t); }, [&] { return spbSSLoadNonlinearCapacitor(t, capacitance); });
}

int spbNonlinearQuartet(ElementTemplate *t, int na, int nb, int ca, int cb, double *current, double *derivative,
                        int jacobian, int full, int pre, const SpectralVector *weight, int capacitive)
{
    if (weight && pre && capacitive && jacobian && !gCircuit->SmallSignalMode)
        return 10;
    return NonlinearBranch(
        na, nb, ca, cb, current, derivative, jacobian, weight, capacitive, true,
        [&] { return spbLoadNonlinearQuartet(t, derivative, full, pre, weight, capacitive); },
        [&](double x) { spbLoadRealQuartet_W(t, x, weight, capacitive); },
        [&] { return spbSSLoadNonlinearQuartet(t, derivative, pre, weight, capacitive); });
}

int spbNonlinearDuet(SparseElement **pair, int na, int nb, int ca, int cb, double *current, double *derivative,
                     int jacobian, int full, int pre, const SpectralVector *weight, int capacitive)
{
    if (weight && pre && capacitive && jacobian && !gCircuit->SmallSignalMode)
        return 10;
    return NonlinearBranch(
        na, nb, ca, cb, current, derivative, jacobian, weight, capacitive, true,
        [&] { return spbLoadNonlinearDuet(pair, derivative, full, pre, weight, capacitive); },
        [&](double x) {
            spbLoadReal_W(pair[0], x, weight, 0, capacitive);
            spbLoadReal_W(pair[1], x, weight, 1, capacitive);
        },
        [&] { return spbSSLoadNonlinearDuet(pair, derivative, pre, weight, capacitive); });
}

void spbResistor(double g, ElementTemplate *t, int na, int nb, int jacobian)
{
    if (jacobian) {
        spbLoadRealQuartet(g, t);
        if (gCircuit->SmallSignalMode)
            return;
    }
    spbLoadRealRHS(g, na, nb, na, nb);
}

void spbCapacitor(double c, ElementTemplate *t, int na, int nb, int jacobian)
{
    if (jacobian) {
        spbLoadCapQuartet(c, t);
        if (gCircuit->SmallSignalMode)
            return;
    }
    spbLoadLinearC_RHS(c, na, nb, na, nb);
}
