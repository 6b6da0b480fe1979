// Harmonic-balance right-hand side: the currents devices carry at the present
// solution, loaded between two nodes with the per-node current scale that the
// convergence test compares the residual with, and the charges of capacitive
// branches during an envelope analysis.
#include <cmath>

#include "sparse/block_loads.h"
#include "sparse/block_math.h"

namespace {

// Indexed [node][k] like the right-hand side. The pointer is only borrowed: nothing here allocates
// or frees the table, so it must outlive its use, and null turns charge recording off.
SpectralVector **chargeSpectra = nullptr;

bool EnvelopeActive() { return gCircuit->EnvelopeRecord != nullptr && chargeSpectra != nullptr; }

SpectralVector **Rhs() { return gCircuit->RHS_SpectrumList; }

// Controlled difference X[ca]_k - X[cb]_k, ground counting as zero.
SpectralVector Difference(int ca, int cb, int k)
{
    // Node 0 is ground and is never read, so with ca = 5 and cb = 0 the result is X[5]_k itself,
    // and with both 0 it is zero.
    SpectralVector **x = gCircuit->SolutionSpectrumList;
    SpectralVector d{0.0, 0.0};
    if (ca) {
        d.Re += x[ca][k].Re;
        d.Im += x[ca][k].Im;
    }
    if (cb) {
        d.Re -= x[cb][k].Re;
        d.Im -= x[cb][k].Im;
    }
    return d;
}

// Current (g + jb) times the controlled difference, into SpareVector1.
template <typename Value> SpectralVector **LoadControlled(int na, int nb, int ca, int cb, Value value)
{
    int n = spbFrequencyCount();
    // The callback must set both g and b in each bin, since neither has an initial value.
    for (int k = n - 1; k >= 0; --k) {
        double g, b;
        value(k, &g, &b);
        SpectralVector d = Difference(ca, cb, k);
        SpareVector1[k] = {g * d.Re - b * d.Im, g * d.Im + b * d.Re};
    }
    // The coefficient already holds any factor of omega, so charge is 0 here; passing 1 would
    // differentiate a second time.
    return spbLoadRHS(SpareVector1, na, nb, 0);
}

// Subtracts p at na and adds it at nb in entry k of a per-node table.
void MoveBetween(SpectralVector **table, int na, int nb, int k, double re, double im)
{
    // Ground has no equation, so its share is dropped.
    if (na) {
        table[na][k].Re -= re;
        table[na][k].Im -= im;
    }
    if (nb) {
        table[nb][k].Re += re;
        table[nb][k].Im += im;
    }
}

void AddScale(int na, int nb, double magnitude)
{
    // Unlike MoveBetween this does not test for ground: entry 0 must exist and collects the
    // magnitudes of grounded branches.
    gCircuit->CurrentScale[na] += magnitude;
    gCircuit->CurrentScale[nb] += magnitude;
}

} // namespace

void spbSetChargeSpectra(SpectralVector **charges) { chargeSpectra = charges; }

SpectralVector **spbLoadRHS(const SpectralVector *s, int na, int nb, int charge)
{
    if (na == 0 && nb == 0)
        return Rhs();
    // Every sideband the loaders form is loaded: n is the current count,
    // which in small-signal mode is the sideband count.
    int n = spbFrequencyCount();
    if (charge) {
        // The charge is recorded before the loop below, which may overwrite it: s can be
        // SpareVector1 itself.
        if (EnvelopeActive())
            spbLoadCharge(s, na, nb);
        for (int k = n - 1; k >= 0; --k) {
            double w = spbOmega(k);
            // Current is j * w * q: with w = 2, a charge of 3 + 4j gives -8 + 6j. Both parts are
            // read before the entry is stored, so s may alias SpareVector1.
            SpareVector1[k] = {-w * s[k].Im, w * s[k].Re};
        }
        s = SpareVector1;
    }
    SpectralVector **r = Rhs();
    double magnitude = 0.0;
    for (int k = n - 1; k >= 0; --k) {
        MoveBetween(r, na, nb, k, s[k].Re, s[k].Im);
        // A bin of 3 - 4j adds 7. Summing magnitudes keeps bins of opposite sign from cancelling
        // in the scale.
        magnitude += std::fabs(s[k].Re) + std::fabs(s[k].Im);
    }
    AddScale(na, nb, magnitude);
    return r;
}

SpectralVector **spbLoadRHS_W(const SpectralVector *s, int na, int nb, const SpectralVector *w, int charge)
{
    if (na == 0 && nb == 0)
        return Rhs();
    // The weighted product is loaded as a current, so charge takes effect only when w is null.
    if (w) {
        for (int k = 0; k < spbFrequencyCount(); ++k)
            SpareVector1[k] = {s[k].Re * w[k].Re - s[k].Im * w[k].Im, s[k].Re * w[k].Im + s[k].Im * w[k].Re};
        return spbLoadRHS(SpareVector1, na, nb, 0);
    }
    return spbLoadRHS(s, na, nb, charge);
}

SpectralVector **spbLoadRealRHS(double g, int na, int nb, int ca, int cb)
{
    if (spbSmallSignal())
        return Rhs();
    return LoadControlled(na, nb, ca, cb, [g](int, double *re, double *im) {
        *re = g;
        *im = 0.0;
    });
}

SpectralVector **spbLoadImagRHS(const SpectralVector *b, int na, int nb, int ca, int cb)
{
    return LoadControlled(na, nb, ca, cb, [b](int k, double *re, double *im) {
        *re = 0.0;
        *im = b[k].Im;
    });
}

SpectralVector **spbLoadComplexRHS(const SpectralVector *y, int na, int nb, int ca, int cb)
{
    return LoadControlled(na, nb, ca, cb, [y](int k, double *re, double *im) {
        *re = y[k].Re;
        *im = y[k].Im;
    });
}

SpectralVector **spbLoadLinearC_RHS(double c, int na, int nb, int ca, int cb)
{
    SpectralVector **r = LoadControlled(na, nb, ca, cb, [c](int k, double *re, double *im) {
        *re = 0.0;
        *im = spbOmega(k) * c;
    });
    // LoadControlled passes on a current, not a charge, so the charge c * V is recorded
    // separately. SpareVector1 is free for reuse because the current has already been added.
    if (EnvelopeActive())
        spbLoadRealCharge(c, na, nb, ca, cb);
    return r;
}

SpectralVector **spbLoadRealCharge(double c, int na, int nb, int ca, int cb)
{
    if (na == 0 && nb == 0)
        return chargeSpectra;
    for (int k = spbFrequencyCount() - 1; k >= 0; --k) {
        SpectralVector d = Difference(ca, cb, k);
        SpareVector1[k] = {c * d.Re, c * d.Im};
    }
    return spbLoadCharge(SpareVector1, na, nb);
}

SpectralVector **spbLoadLinearRLRHS(double r, double l, int na, int nb, int ca, int cb)
{
    if (spbSmallSignal())
        return Rhs();
    return LoadControlled(na, nb, ca, cb, [r, l](int k, double *re, double *im) {
        // Admittance of r and l in series, 1 / (r + j * omega * l); r must not be zero. With r = 2
        // and omega * l = 2, u is 1 and the result is 0.25 - 0.25j.
        double u = spbOmega(k) * l / r;
        *re = 1.0 / (r * (u * u + 1.0));
        *im = -u * *re;
    });
}

SpectralVector **spbLoadScaleRHS(double factor, const SpectralVector *s, double dc, int na, int nb)
{
    if (factor == 1.0)
        return spbLoadRHS(s, na, nb, 0);
    // Harmonics scale from 0; the real DC term moves from dc (factor 0) to
    // the source's own DC term (factor 1).
    for (int k = spbFrequencyCount() - 1; k >= 1; --k)
        SpareVector1[k] = {factor * s[k].Re, factor * s[k].Im};
    // With dc = 1, a source term of 5 and factor 0.25 this gives 2. The imaginary part is passed
    // on unscaled.
    SpareVector1[0] = {dc + factor * (s[0].Re - dc), s[0].Im};
    return spbLoadRHS(SpareVector1, na, nb, 0);
}

SpectralVector **spbLoadOnesRHS(int na, int nb, int e)
{
    return spbLoadRHS(gCircuit->SolutionSpectrumList[e], na, nb, 0);
}

SpectralVector **spbLoadOneGainRHS(int na, int nb, int e, double gain)
{
    const SpectralVector *x = gCircuit->SolutionSpectrumList[e];
    // Two loads, each with ground at the other end, because the currents differ: x leaves na while
    // gain * x enters nb.
    spbLoadRHS(x, na, 0, 0);
    for (int k = spbFrequencyCount() - 1; k >= 0; --k)
        SpareVector3[k] = {gain * x[k].Re, gain * x[k].Im};
    return spbLoadRHS(SpareVector3, 0, nb, 0);
}

int spbLoadFDD_RHS(double re, double im, int na, int nb, int k, int charge)
{
    if (na == 0 && nb == 0)
        return 0;
    // A charge goes only to the charge table and leaves the right-hand side and the scale alone.
    if (charge) {
        if (EnvelopeActive())
            spbLoadCharge_Index(re, im, na, nb, k);
        return 0;
    }
    MoveBetween(Rhs(), na, nb, k, re, im);
    AddScale(na, nb, std::fabs(re) + std::fabs(im));
    return 0;
}

SpectralVector **spbLoadCharge(const SpectralVector *s, int na, int nb)
{
    for (int k = spbFrequencyCount() - 1; k >= 0; --k)
        spbLoadCharge_Index(s[k].Re, s[k].Im, na, nb, k);
    return chargeSpectra;
}

SpectralVector **spbLoadCharge_Index(double re, double im, int na, int nb, int k)
{
    // Only the table is tested here, so a direct call records even without an EnvelopeRecord.
    if (chargeSpectra)
        MoveBetween(chargeSpectra, na, nb, k, re, im);
    return chargeSpectra;
}
