// Complex-admittance and branch-equation loads of linear devices, plain and
// envelope. A device's model records at harmonic k together stand for its
// admittance Y_k: each contributes a coefficient of the present voltage
// (into the matrix) and a history current (into the right-hand side only),
// advanced once per new time point and blended on a shortened step.
#include <cstring>

#include "sparse/block_envelope.h"
#include "sparse/block_loads.h"
#include "sparse/block_math.h"

namespace {

using cplx = EnvComplex;

// Null outside an envelope run, so a caller must either test the result or be reached only when
// the record exists.
const EnvelopeRecord *Envelope() { return static_cast<const EnvelopeRecord *>(gCircuit->EnvelopeRecord); }

cplx ToComplex(const SpectralVector &v) { return {v.Re, v.Im}; }
SpectralVector ToSpectral(cplx z) { return {z.real(), z.imag()}; }

// Controlled difference of a table of spectra, ground counting as zero.
cplx Difference(SpectralVector **x, int ca, int cb, int k)
{
    // Node 0 is ground and is skipped, and a missing table counts as zero voltage, so callers need
    // no special case for either.
    cplx d = 0.0;
    if (x && ca)
        d += ToComplex(x[ca][k]);
    if (x && cb)
        d -= ToComplex(x[cb][k]);
    return d;
}

// The history current of a record at the present point: the new one on the
// step grid, a blend with the previous one on a shortened step.
cplx Blend(double phi, cplx history, cplx previousHistory)
{
    // With phi = 0.25, a new history of 4 and a previous one of 8, the blend is 1 + 6 = 7. Callers
    // handle phi = 0, the initial point, before they get here.
    return phi >= 1.0 ? history : phi * history + (1.0 - phi) * previousHistory;
}

} // namespace

// Number of complex state slots a record of this kind occupies. spLoadEnvRecord advances through
// the state array by this count, so it must cover the highest slot used there: s[6] for the
// controller means 7. Kinds that keep no state give 0.
int EnvModelStateCount(int kind)
{
    switch (kind) {
    case kEnvMultiPole:
    case kEnvConvolution:
        return 3;
    case kEnvRecursive:
        return 5;
    case kEnvController:
        return 7;
    default:
        return 0;
    }
}

// Sums the model records of each harmonic into a current, a charge and an admittance. Current and
// charge are loaded here; the admittance is returned for the caller to put into the matrix. It
// lies in SpareVector3, so it must be used before that buffer is written again.
SpectralVector *spLoadEnvRecord(int loadMatrix, DeviceEnvelopeRecord *record, int na, int nb, int ca, int cb)
{
    const EnvelopeRecord *env = Envelope();
    double phi = env->phi, c0 = env->c0, h = env->h;
    // Histories advance on the first iteration of a step. Later iterations at the same point must
    // reuse them, or one step would be counted several times.
    bool newStep = gCircuit->FirstIterationOfStep != 0;
    SpectralVector *current = SpareVector1, *charge = SpareVector2, *admittance = SpareVector3;
    bool charges = false;
    // One pointer runs through the state of all records, harmonic by harmonic and in list order.
    // Changing a list's order or length between calls would give records the state of others.
    cplx *state = record->State;
    int n = gCircuit->NumLargeSignalFreqs;
    for (int k = 0; k < n; ++k) {
        const EnvModelRecord *list = record->ModelLists[k];
        cplx ydev = ToComplex(record->Admittance[k]);
        cplx dx = Difference(gCircuit->SolutionSpectrumList, ca, cb, k);
        cplx dxPrevious = Difference(gCircuit->SavedSpectrumList, ca, cb, k);
        cplx i = 0.0, q = 0.0, y = 0.0;
        // Past the initial point the records model the whole admittance.
        if (!list || phi == 0.0) {
            i = ydev * dx;
            y = ydev;
        }
        for (const EnvModelRecord *m = list; m; m = m->Next) {
            cplx *s = state;
            switch (m->Kind) {
            case kEnvCharge:
                charges = true;
                q += m->Charge * dx;
                y += c0 * m->Charge;
                // At the initial point the device admittance has already been added above; adding
                // it here as well would count it twice.
                if (phi != 0.0) {
                    i += ydev * dx;
                    y += ydev;
                }
                break;
            case kEnvMultiPole:
                // The charge is handled before the initial-point test, so it is loaded at the
                // initial point too.
                if (m->Charge != 0.0) {
                    charges = true;
                    q += m->Charge * dx;
                    y += c0 * m->Charge;
                }
                if (phi == 0.0) {
                    // The initial point seeds the state: the admittance as coefficient and the
                    // steady current as history. The imaginary part of s[2] remembers the phi last
                    // used, and its real part holds an index.
                    s[0] = ydev;
                    s[1] = i;
                    s[2].imag(0.0);
                    break;
                }
                // Besides a new step, a changed phi also forces an update, because the coefficient
                // and history kept in s[0] and s[1] were made for the old one. The last argument
                // tells HB_MPole whether phi changed.
                if (newStep || phi != s[2].imag()) {
                    int index = (int)s[2].real();
                    HB_MPole(&s[1], &s[0], m, dxPrevious, ca, cb, &index, k, phi, phi != s[2].imag());
                    s[2] = cplx((double)index, phi);
                }
                i += s[0] * dx + s[1];
                y += s[0];
                break;
            case kEnvConvolution:
                if (phi == 0.0) {
                    s[1] = 0.0;
                    break;
                }
                if (newStep) {
                    // The old history has to be saved first, since HBConvolve overwrites s[1] with
                    // the new one.
                    s[2] = s[1];
                    HBConvolve(&s[1], &s[0], m->Samples, m->SampleCount, ca, cb, k, m->Spacing);
                }
                i += s[0] * dx + Blend(phi, s[1], s[2]);
                y += s[0];
                break;
            case kEnvRecursive:
                if (phi == 0.0) {
                    s[1] = 0.0;
                    s[3] = i;
                    break;
                }
                if (newStep) {
                    int index = (int)s[4].real();
                    // At this point s[3] still holds this record's current from the last iteration
                    // of the previous step. It must be stored before the line after this block
                    // replaces it, and the index that comes back is kept in s[4].
                    StoreAuxHistory(&index, s[3]);
                    s[2] = s[1];
                    s[4].real((double)index);
                    HBRecursiveConvolve(&s[1], &s[0], m->Samples, m->SampleCount, m->Denominator,
                                        m->DenominatorCount, ca, cb, index, k, m->Spacing);
                }
                // Rewritten at every iteration, so the value left for the next step is the one
                // from the last iteration.
                s[3] = s[0] * dx + Blend(phi, s[1], s[2]);
                i += s[3];
                y += s[0];
                break;
            case kEnvDelay:
                if (phi == 0.0)
                    break;
                // The share of the present voltage falls linearly with the delay: a delay of h / 4
                // adds 0.75 of the coefficient to y, and a delay of h or more adds nothing.
                i += m->Coefficient * GetPastVoltage(ca, cb, k, m->Delay);
                // A delay within one step reaches back into the present point.
                if (m->Delay < h)
                    y += (1.0 - m->Delay / h) * m->Coefficient;
                break;
            case kEnvController:
                if (m->Charge != 0.0) {
                    charges = true;
                    q += m->Charge * dx;
                    y += c0 * m->Charge;
                }
                if (phi == 0.0) {
                    s[1] = 0.0;
                    s[3] = i;
                    s[4] = ydev;
                    break;
                }
                if (newStep) {
                    int index = (int)s[6].real();
                    // The update has to precede HBController, which takes the refreshed s[4], s[5]
                    // and index as inputs.
                    HBControllerUpdate(m, &s[4], &s[5], ca, cb, &index, k);
                    s[2] = s[1];
                    s[6].real((double)index);
                    HBController(&s[1], &s[0], &s[4], &s[5], m, dxPrevious, ca, cb, index, k);
                }
                // As in the recursive case, s[3] keeps the record's total current: the coefficient
                // times the present voltage plus the blended history.
                s[3] = s[0] * dx + Blend(phi, s[1], s[2]);
                i += s[3];
                y += s[0];
                break;
            default:
                break;
            }
            // This runs for every kind, including those that left the switch early at the initial
            // point, so the layout is the same at all time points.
            state += EnvModelStateCount(m->Kind);
        }
        current[k] = ToSpectral(i);
        charge[k] = ToSpectral(q);
        admittance[k] = ToSpectral(y);
    }
    spbLoadRHS(current, na, nb, 0);
    // One record with a charge at one harmonic is enough to load the whole vector; harmonics
    // without a charge contribute zeros.
    if (charges)
        spbLoadCharge(charge, na, nb);
    return admittance;
}

namespace {

// The admittance to load, after the current has been loaded.
const SpectralVector *LoadDeviceCurrent(int loadMatrix, DeviceEnvelopeRecord *record, int na, int nb, int ca, int cb)
{
    // The envelope path needs both a running envelope and model records for this device. Otherwise
    // the plain admittance is used, and in small-signal mode that path leaves the right-hand side
    // alone.
    if (gCircuit->EnvelopeRecord && record->ModelLists)
        return spLoadEnvRecord(loadMatrix, record, na, nb, ca, cb);
    if (!gCircuit->SmallSignalMode)
        spbLoadComplexRHS(record->Admittance, na, nb, ca, cb);
    return record->Admittance;
}

} // namespace

// Loads a device admittance between na and nb controlled by ca and cb. With both output nodes
// grounded there is no row to load. The right-hand side is handled even when loadMatrix is zero,
// so a solve that keeps its matrix still gets the present currents.
int spEnvLoadComplexQuartet(int loadMatrix, DeviceEnvelopeRecord *record, ElementTemplate *t, int na, int nb,
                            int ca, int cb)
{
    if (na == 0 && nb == 0)
        return 0;
    const SpectralVector *y = LoadDeviceCurrent(loadMatrix, record, na, nb, ca, cb);
    if (loadMatrix)
        spbLoadComplexQuartet(y, t);
    return 0;
}

// The two-element form for devices with one matrix column or one row to fill; the second element
// is loaded with the flag set, the first without it.
int spEnvLoadComplexDuet(int loadMatrix, DeviceEnvelopeRecord *record, SparseElement **pair, int na, int nb, int ca,
                         int cb)
{
    if (na == 0 && nb == 0)
        return 0;
    const SpectralVector *y = LoadDeviceCurrent(loadMatrix, record, na, nb, ca, cb);
    if (loadMatrix) {
        spbLoadComplex(y, pair[0], 0);
        spbLoadComplex(y, pair[1], 1);
    }
    return 0;
}

// The one-element form. intoNode decides whether n takes the place of the first or the second
// output node, and the same flag goes to the matrix load so that both sides agree in sign.
int spEnvLoadComplexElement(int loadMatrix, DeviceEnvelopeRecord *record, SparseElement *e, int n, int c,
                            int intoNode)
{
    if (n == 0)
        return 0;
    const SpectralVector *y =
        LoadDeviceCurrent(loadMatrix, record, intoNode ? 0 : n, intoNode ? n : 0, c, 0);
    if (loadMatrix)
        spbLoadComplex(y, e, intoNode);
    return 0;
}

// Loads the difference of unknowns e1 and e2 as a current from na to nb, matching matrix entries
// of plus and minus one.
void spEnvLoadOnesRHS(int na, int nb, int e1, int e2)
{
    SpectralVector **x = gCircuit->SolutionSpectrumList;
    if (e1 && e2) {
        for (int k = spbFrequencyCount() - 1; k >= 0; --k)
            SpareVector1[k] = {x[e1][k].Re - x[e2][k].Re, x[e1][k].Im - x[e2][k].Im};
        spbLoadRHS(SpareVector1, na, nb, 0);
    } else if (e2) {
        // With e2 alone the nodes are swapped, which gives the negative sign without copying the
        // spectrum.
        spbLoadRHS(x[e2], nb, na, 0);
    } else {
        spbLoadRHS(x[e1], na, nb, 0);
    }
}

// Puts a one into the matrix and, outside small-signal mode, the present value of the unknown into
// row na, so that matrix and right-hand side describe the same term.
void spEnvLoadOneElement(int loadMatrix, SparseElement *e, int na, int equation)
{
    if (loadMatrix)
        spbLoadReal(1.0, e);
    if (!gCircuit->SmallSignalMode)
        spEnvLoadOnesRHS(na, 0, equation, 0);
}

void spEnvLoadOnesDuet(int loadMatrix, SparseElement **pair, int na, int nb, int e1, int e2)
{
    if (loadMatrix) {
        spbLoadReal(1.0, pair[0]);
        spbLoadReal(-1.0, pair[1]);
    }
    if (!gCircuit->SmallSignalMode)
        spEnvLoadOnesRHS(na, nb, e1, e2);
}

void spEnvLoadOnesQuartet(int loadMatrix, ElementTemplate *t, int positive, int negative, int equation)
{
    if (loadMatrix)
        spbLoadOnesQuartet(t);
    if (gCircuit->SmallSignalMode)
        return;
    // The branch current leaves the positive node and enters the negative
    // one; the branch voltage is subtracted from the equation's row.
    spEnvLoadOnesRHS(positive, negative, equation, 0);
    spEnvLoadOnesRHS(equation, 0, positive, negative);
}

// Loads the source spectrum s between na and nb, multiplied by a weight or filtered by a
// continuous-pole record. On the envelope path weightOut receives the factor that relates the
// loaded value to the present s; the plain path leaves weightOut and history untouched.
void spbLoadRHS_EnvW(const SpectralVector *s, int na, int nb, const EnvWeightRecord *record,
                     SpectralVector *weightOut, SpectralVector *const *history)
{
    if (na == 0 && nb == 0)
        return;
    const EnvelopeRecord *env = Envelope();
    int n = spbFrequencyCount();
    SpectralVector *p = SpareVector1;
    if (!env || !record->Records) {
        if (!record->Weight) {
            spbLoadRHS(s, na, nb, 0);
            return;
        }
        for (int k = 0; k < n; ++k)
            p[k] = ToSpectral(ToComplex(s[k]) * ToComplex(record->Weight[k]));
        spbLoadRHS(p, na, nb, 0);
        return;
    }
    // history holds four spectra: states in 0 and 1, inputs in 2 and 3. With t = 0 the previous
    // values are read from 0 and 2 and the present ones written to 1 and 3, so repeated iterations
    // do not disturb the previous point.
    int t = env->toggle;
    for (int k = 0; k < n; ++k) {
        const EnvModelRecord *b = record->Records[k];
        cplx sk = ToComplex(s[k]), wk = record->Weight ? ToComplex(record->Weight[k]) : 1.0;
        if (!b || env->phi == 0.0) {
            p[k] = ToSpectral(sk * wk);
            weightOut[k] = ToSpectral(wk);
        } else {
            p[k] = weightOut[k] = {0.0, 0.0};
        }
        if (!b || b->Kind != kEnvContinuousPole)
            continue;
        if (env->phi == 0.0) {
            // State and input start at the steady-state input.
            history[1 - t][k] = history[3 - t][k] = s[k];
            continue;
        }
        // p dx/dt = u - x by backward Euler (order 1) or the trapezoidal rule.
        double step = env->h;
        // For order 1, u is the present input. The trapezoidal rule halves the step and adds the
        // previous input less the previous state, so both orders share the same update below.
        cplx u = sk;
        if (env->order > 1) {
            step = env->h / 2.0;
            u = sk + ToComplex(history[t + 2][k]) - ToComplex(history[t][k]);
        }
        // Solving x = xOld + g (u - x) for x gives (xOld + g u) / (1 + g). With order 1, g = 1,
        // xOld = 0 and s = 2, r is 0.5 and x is 1.
        cplx g = step * b->InversePole;
        cplx r = 1.0 / (1.0 + g);
        // The part of the output that follows the present input: the direct term plus the residue
        // times g / (1 + g). The old state is left out because it does not depend on s.
        weightOut[k] = ToSpectral(b->Direct + b->Residue * g * r);
        cplx x = (ToComplex(history[t][k]) + u * g) * r;
        p[k] = ToSpectral(b->Direct * sk + b->Residue * x);
        history[1 - t][k] = ToSpectral(x);
        history[3 - t][k] = s[k];
    }
    spbLoadRHS(p, na, nb, 0);
}
