// Constructors of the envelope records. A multi-pole record keeps poles as
// decay rates lambda = -(p - j carrier) so that each state obeys
// dz/dt = -lambda (z - x) with unit gain at zero envelope frequency, and
// residues scaled to match: c / (s' - p) = (c / lambda') lambda' / (s' + lambda').
#include "devices/symbolic/env_records.h"
#include "devices/symbolic/env_poly.h"

#include <algorithm>
#include <new>

#include "utils/param_words.h"
#include "utils/utils.h"

namespace {

// Turns fitted rationals, poles, taps and delays into heap-allocated envelope records and hooks
// them into a caller's list. The constructors that need arrays obtain them first and call Install
// last, so a failed allocation leaves the list head as it was. Records and arrays belong to the
// EnvRecordStore; the lists hold bare pointers. AddMPoleRec hands over to AddConRec for repeated
// roots and to AddDelayRec when only a delay remains.
int OutOfMemory()
{
    PrintErrorMessages(kLevelMemory, "envelope model synthesis", "    Insufficient memory for envelope records.");
    return kLevelMemory;
}

// Replaces the first record and keeps the rest: with a list A, B, installing R gives R, B. A stays
// in the store with its own link intact, so another list that starts at A still works. On
// exhausted memory the result is null and the list is untouched.
EnvModelRecord *Install(EnvRecordStore *store, EnvModelRecord **head, int kind)
{
    try {
        store->records.push_back(std::make_unique<EnvModelRecord>());
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    EnvModelRecord *record = store->records.back().get();
    record->Kind = kind;
    record->Next = *head ? (*head)->Next : nullptr;
    *head = record;
    return record;
}

// Elements start at zero. A count of zero or less still allocates one element, so a null result
// means exhausted memory and nothing else.
EnvComplex *Array(EnvRecordStore *store, int count)
{
    try {
        store->arrays.push_back(std::make_unique<EnvComplex[]>((size_t)(count > 0 ? count : 1)));
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    return store->arrays.back().get();
}

// The copy protects the caller's polynomial, because the constructors divide and scale in place.
Poly AsComplex(const Poly *p) { return PolyFromCoeffs(EnvCoefficients(*p), true); }

} // namespace

int AddDelayRec(EnvRecordStore *store, EnvModelRecord **head, EnvComplex gain, double delay)
{
    EnvModelRecord *record = Install(store, head, kEnvDelay);
    if (!record)
        return OutOfMemory();
    record->Coefficient = gain;
    record->Delay = delay;
    return 0;
}

int AddConRec(EnvRecordStore *store, EnvModelRecord **head, const Poly *numeratorIn, const Poly *denominatorIn,
              double scale, double delay)
{
    Poly numerator = AsComplex(numeratorIn), denominator = AsComplex(denominatorIn);
    int c = denominator.count;
    StripLeadingZeros(&denominator);
    EnvComplex derivative = 0.0, direct = 0.0;
    // Order matters: the s' term comes off first, and the direct test then reads the count that
    // division left. For (s'^2 + 3s' + 5) / (s' + 1) the quotient is s' + 2, so derivative becomes
    // 1 / scale, as s' = s / scale, and direct becomes 2.
    if (numerator.count > c && denominator.count > 0) {
        SimplePolyDivide(&numerator, &denominator, &derivative);
        derivative /= scale;
    }
    if (numerator.count == c && denominator.count > 0)
        SimplePolyDivide(&numerator, &denominator, &direct);
    // Make the denominator monic. Both polynomials take the same factor, so their ratio holds and
    // the quotients already taken need no change.
    if (c > 1 && denominator.count > 0 && denominator.at(0) != PolyComplex(1.0, 0.0)) {
        PolyComplex inverse = 1.0 / denominator.at(0);
        PolyScale(&numerator, inverse);
        PolyScale(&denominator, inverse);
    }
    EnvComplex *n = nullptr, *d = nullptr;
    if (c >= 2) {
        n = Array(store, c - 1);
        d = Array(store, c);
        if (!n || !d)
            return OutOfMemory();
        // The stripped denominator is right-aligned in the c coefficients
        // kept, leading zeros restored.
        for (int j = 0; j < c; ++j) {
            int i = j - (c - denominator.count);
            d[j] = i >= 0 ? denominator.at(i) : EnvComplex(0.0);
        }
        for (int j = 0; j < c - 1; ++j) {
            // Right-aligned too: with c = 3 and a one-term numerator, j = 0 gives i = -1 and
            // stores 0, and j = 1 stores the constant.
            int i = numerator.count - c + 1 + j;
            n[j] = i >= 0 ? numerator.at(i) : EnvComplex(0.0);
        }
    }
    EnvModelRecord *record = Install(store, head, kEnvController);
    if (!record)
        return OutOfMemory();
    record->Delay = delay;
    record->Scale = scale;
    record->Charge = derivative;
    record->Direct = direct;
    record->DenominatorCount = c;
    record->Denominator = d;
    record->SampleCount = c >= 2 ? c - 1 : 0;
    record->Samples = n;
    return 0;
}

int AddMPoleRec(EnvRecordStore *store, EnvModelRecord **head, const Poly *numeratorIn, const Poly *denominatorIn,
                const PolyComplex *roots, int m, const PolyComplex *constant, double scale, double carrier,
                double centre, double delay)
{
    Poly numerator = AsComplex(numeratorIn), denominator = AsComplex(denominatorIn);
    EnvComplex derivative = 0.0, direct = 0.0;
    if (numerator.count > m + 1 && denominator.count > 0) {
        SimplePolyDivide(&numerator, &denominator, &derivative);
        derivative /= scale;
    }
    if (numerator.count == m + 1 && denominator.count > 0)
        SimplePolyDivide(&numerator, &denominator, &direct);
    if (constant)
        direct += *constant;
    // The products of root differences below equal the denominator's derivative at a root only
    // when its leading coefficient is 1.
    if (m > 0 && denominator.at(0) != PolyComplex(1.0, 0.0)) {
        PolyComplex inverse = 1.0 / denominator.at(0);
        PolyScale(&numerator, inverse);
        PolyScale(&denominator, inverse);
    }
    // Without poles a derivative becomes a charge record, else a delay becomes a delay record, and
    // with neither the list stays as it was.
    if (m <= 0) {
        if (derivative != 0.0) {
            EnvModelRecord *record = Install(store, head, kEnvCharge);
            if (!record)
                return OutOfMemory();
            record->Charge = derivative;
        } else if (delay != 0.0)
            return AddDelayRec(store, head, direct, delay);
        return 0;
    }
    int stored = centre != 0.0 ? 2 * m : m;
    EnvComplex *residues = Array(store, stored), *poles = Array(store, stored);
    if (!residues || !poles)
        return OutOfMemory();
    int next = 0;
    for (int k = 1; k <= m; ++k) {
        // The residue is N(p_k) over the product of all p_k - p_j. With N = 2 and roots -1 and -3
        // the residues are 2 / 2 = 1 and 2 / -2 = -1.
        PolyComplex v = PolyEvaluate(&numerator, roots[k], 1), q = 1.0;
        for (int j = 1; j <= m; ++j)
            if (j != k)
                q *= roots[k] - roots[j];
        if (q == PolyComplex(0.0)) {
            // A repeated root has no partial fractions: the controller form
            // holds the whole rational function instead.
            if (constant && *constant != PolyComplex(0.0)) {
                // ConPlusPoly keeps the kind of its first operand: make it
                // complex, or the imaginary parts of constant * D are lost.
                Poly sum, whole = AsComplex(numeratorIn), under = AsComplex(denominatorIn);
                ConPlusPoly(&sum, &whole, &under, *constant);
                return AddConRec(store, head, &sum, denominatorIn, scale, delay);
            }
            // The untouched inputs go in, since the local copies have already lost their quotient
            // terms and AddConRec takes those out itself.
            return AddConRec(store, head, numeratorIn, denominatorIn, scale, delay);
        }
        PolyComplex c = v / q;
        if (centre == 0.0) {
            EnvComplex lambda(-roots[k].real(), carrier - roots[k].imag());
            // A pole exactly at the carrier has no finite gain at zero envelope frequency, so c *
            // scale is kept beside a pole of 0 instead of a division by lambda.
            if (lambda == EnvComplex(0.0)) {
                residues[next] = c * scale;
                poles[next++] = 0.0;
            } else {
                residues[next] = c / lambda;
                poles[next++] = scale * lambda;
            }
            continue;
        }
        // Low-pass to band-pass, s' -> s' + u^2 / s': each root splits in two.
        double u = centre;
        // The new poles solve s'^2 - p s' + u^2 = 0, which gives -u (z + w) and -u (z - w). With p
        // = -2, u = 0.8 and carrier 0, z is 1.25, w is 0.75 and the decay rates are 1.6 and 0.4,
        // whose product is u^2.
        PolyComplex z = (-0.5 / u) * roots[k], w = std::sqrt(z * z - 1.0), half = c / (2.0 * w);
        PolyComplex lambda1 = u * (z + w) + PolyComplex(0.0, carrier);
        PolyComplex lambda2 = -u * (w - z) + PolyComplex(0.0, carrier);
        residues[next] = half * (w + z) / lambda1;
        poles[next++] = scale * lambda1;
        residues[next] = half * (w - z) / lambda2;
        poles[next++] = scale * lambda2;
    }
    EnvModelRecord *record = Install(store, head, kEnvMultiPole);
    if (!record)
        return OutOfMemory();
    record->Delay = delay;
    record->Charge = derivative;
    record->Direct = direct;
    record->PoleCount = stored;
    record->Residues = residues;
    record->Poles = poles;
    return 0;
}

int AddFIRRec(EnvRecordStore *store, EnvModelRecord **head, double spacing, const EnvComplex *taps, int count)
{
    // The copy lets the caller reuse its buffer, as EnvImpSyn does for the next harmonic.
    EnvComplex *copy = Array(store, count);
    if (!copy)
        return OutOfMemory();
    std::copy(taps, taps + count, copy);
    EnvModelRecord *record = Install(store, head, kEnvConvolution);
    if (!record)
        return OutOfMemory();
    record->Spacing = spacing;
    record->Samples = copy;
    record->SampleCount = count;
    return 0;
}

int AddIIRRec(EnvRecordStore *store, EnvModelRecord **head, double period, const Poly *numerator,
              const Poly *denominator)
{
    const int nc = std::max(numerator->count, 0), dc = std::max(denominator->count, 0);
    EnvComplex *n = Array(store, nc), *d = Array(store, dc);
    if (!n || !d)
        return OutOfMemory();
    for (int i = 0; i < nc; ++i)
        n[i] = numerator->at(i);
    for (int i = 0; i < dc; ++i)
        d[i] = denominator->at(i);
    EnvModelRecord *record = Install(store, head, kEnvRecursive);
    if (!record)
        return OutOfMemory();
    record->Spacing = period;
    record->Samples = n;
    record->SampleCount = nc;
    record->Denominator = d;
    record->DenominatorCount = dc;
    return 0;
}

int AddConPoleRec(EnvRecordStore *store, EnvModelRecord **head, EnvComplex z, EnvComplex a, EnvComplex b)
{
    EnvModelRecord *record = Install(store, head, kEnvContinuousPole);
    if (!record)
        return OutOfMemory();
    record->Direct = b;
    record->Residue = a;
    // The scaled (Smith) reciprocal, safe for large and small parts alike.
    double re = z.real(), im = z.imag();
    // Divide by the part of larger magnitude, so that |r| <= 1 and no square is formed that could
    // overflow. For z = 3 + 4j the other branch runs: r = 0.75, d = 6.25, giving 0.12 - 0.16j. z
    // must not be 0.
    if ((re >= im && re > -im) || (re < im && re <= -im)) {
        double r = im / re, d = re + im * r;
        record->InversePole = EnvComplex(1.0 / d, -r / d);
    } else {
        double r = re / im, d = im + re * r;
        record->InversePole = EnvComplex(r / d, -1.0 / d);
    }
    return 0;
}
