// Linear stamps of harmonic-balance block matrices. A linear device couples
// each harmonic only to itself, so its stamps land on the same-frequency
// blocks (k, k) of the elements it took at set-up; a complex admittance
// g + jb enters as the block (g, -b, b, g). Every loader raises the bandwidth
// of the elements it visits to 1.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <vector>

#include "sparse/block_loads.h"
#include "sparse/block_math.h"
#include "sparse/krylov.h"
#include "sparse/sparse_internal.h"

SpectralVector *SpareVector1 = nullptr;
SpectralVector *SpareVector2 = nullptr;
SpectralVector *SpareVector3 = nullptr;

namespace {

// Adds sign (g + jb) at frequency k.
void AddAdmittance(ConversionMatrix *table, int k, double g, double b, double sign)
{
    double *block = spbBlockAt(table, k, k);
    block[0] += sign * g;
    block[1] -= sign * b;
    block[2] += sign * b;
    block[3] += sign * g;
}

template <typename Value> void LoadEach(SparseElement *e, double sign, Value value)
{
    ConversionMatrix *table = spbGetDiagBlock(e);
    if (table) {
        for (int k = spbFrequencyCount() - 1; k >= 0; --k) {
            double g, b;
            value(k, &g, &b);
            AddAdmittance(table, k, g, b, sign);
        }
        spbUnloadDiagBlock(e);
    }
    spbSetBandwidth(e, 1);
}

// Quartet of y: added into t0 and t1, subtracted from t2 and t3.
template <typename Value> void LoadQuartet(ElementTemplate *t, Value value)
{
    LoadEach(t->Plus1, 1.0, value);
    LoadEach(t->Plus2, 1.0, value);
    LoadEach(t->Minus1, -1.0, value);
    LoadEach(t->Minus2, -1.0, value);
}

double Sign(int neg) { return neg ? -1.0 : 1.0; }

// The envelope integration coefficient of the present step, 0 outside an
// envelope analysis.
double EnvelopeC0()
{
    const void *record = gCircuit ? gCircuit->EnvelopeRecord : nullptr;
    return record ? *static_cast<const double *>(record) : 0.0;
}

auto Capacitive(double c)
{
    double c0 = EnvelopeC0();
    return [c, c0](int k, double *g, double *b) {
        *g = c0 != 0.0 ? c0 * c : 0.0;
        *b = c * spbOmega(k);
    };
}

auto Spectrum(const SpectralVector *y, bool imaginaryOnly)
{
    return [y, imaginaryOnly](int k, double *g, double *b) {
        *g = imaginaryOnly ? 0.0 : y[k].Re;
        *b = y[k].Im;
    };
}

auto Constant(double re, double im)
{
    return [re, im](int, double *g, double *b) {
        *g = re;
        *b = im;
    };
}

// Stores +-value on a00 and a11 of every same-frequency block.
void StoreUnit(SparseElement *e, double value)
{
    ConversionMatrix *table = spbGetDiagBlock(e);
    if (table) {
        for (int k = spbFrequencyCount() - 1; k >= 0; --k) {
            double *block = spbBlockAt(table, k, k);
            block[0] = block[3] = value;
        }
        spbUnloadDiagBlock(e);
    }
}

void LoadOneFrequency(SparseElement *e, int k, double re, double im, double sign)
{
    ConversionMatrix *table = spbGetDiagBlock(e);
    if (table && k >= 0 && k < spbFrequencyCount()) {
        AddAdmittance(table, k, re, im, sign);
        spbUnloadDiagBlock(e);
    }
    spbSetBandwidth(e, 1);
}

} // namespace

double spbOmega(int k)
{
    const double *list = gCircuit->OmegaListInUse ? gCircuit->OmegaListInUse : gCircuit->OmegaList;
    return list ? list[k] : 0.0;
}

int spbInitialize()
{
    ArrayMemoryManager *pool = gCircuit->ArrayManager;
    for (SpectralVector **spare : {&SpareVector1, &SpareVector2, &SpareVector3}) {
        int status = GetSpectralVector(spare, pool);
        if (status)
            return status;
    }
    return 0;
}

// While Krylov loads are active the same-frequency blocks go through the
// Krylov record's scratch row and are summed into the element's linear
// values; otherwise into the element's own conversion matrix.
ConversionMatrix *spbGetDiagBlock(SparseElement *e)
{
    if (e && gCircuit && gCircuit->KrylovActive)
        return spkGetDiagScratch(e);
    return e ? e->ConversionMatrix : nullptr;
}

void spbUnloadDiagBlock(SparseElement *e)
{
    if (e && gCircuit && gCircuit->KrylovActive)
        spkUnloadDiagScratch(e);
}

SparseElement *spbLoadReal(double g, SparseElement *e)
{
    LoadEach(e, 1.0, Constant(g, 0.0));
    return e;
}

SparseElement *spbLoadImag(const SpectralVector *b, SparseElement *e, int neg)
{
    LoadEach(e, Sign(neg), Spectrum(b, true));
    return e;
}

SparseElement *spbLoadLinearC(double c, SparseElement *e, int neg)
{
    LoadEach(e, Sign(neg), Capacitive(c));
    return e;
}

SparseElement *spbLoadComplex(const SpectralVector *y, SparseElement *e, int neg)
{
    LoadEach(e, Sign(neg), Spectrum(y, false));
    return e;
}

ElementTemplate *spbLoadRealQuartet(double g, ElementTemplate *t)
{
    LoadQuartet(t, Constant(g, 0.0));
    return t;
}

ElementTemplate *spbLoadCapQuartet(double c, ElementTemplate *t)
{
    LoadQuartet(t, Capacitive(c));
    return t;
}

ElementTemplate *spbLoadImagQuartet(const SpectralVector *b, ElementTemplate *t)
{
    LoadQuartet(t, Spectrum(b, true));
    return t;
}

ElementTemplate *spbLoadComplexQuartet(const SpectralVector *y, ElementTemplate *t)
{
    LoadQuartet(t, Spectrum(y, false));
    return t;
}

ElementTemplate *spbLoadLinearRLQuartet(double r, double l, ElementTemplate *t)
{
    LoadQuartet(t, [r, l](int k, double *g, double *b) {
        // 1 / (R + j w L) = g - j u g with u = w L / R, g = 1 / (R (u^2 + 1)).
        double u = spbOmega(k) * l / r;
        *g = 1.0 / (r * (u * u + 1.0));
        *b = -u * *g;
    });
    return t;
}

ElementTemplate *spbLoadSingleComplexQuartet(double re, double im, ElementTemplate *t)
{
    LoadQuartet(t, Constant(re, im));
    return t;
}

ElementTemplate *spbLoadOneGainQuartet(ElementTemplate *t, double gain)
{
    // Branch-equation unit entries are stored, not added; a pair whose first
    // element has no block is the ground pair.
    if (spbCarriesBlock(t->Plus1)) {
        StoreUnit(t->Plus1, 1.0);
        StoreUnit(t->Plus2, 1.0);
    }
    if (spbCarriesBlock(t->Minus1)) {
        StoreUnit(t->Minus1, -1.0);
        StoreUnit(t->Minus2, -gain);
    }
    spbSetQuartetBandwidth(t, 1);
    return t;
}

ElementTemplate *spbLoadOnesQuartet(ElementTemplate *t) { return spbLoadOneGainQuartet(t, 1.0); }

SparseElement *spbLoadRealFreq(double g, SparseElement *e, int k)
{
    LoadOneFrequency(e, k, g, 0.0, 1.0);
    return e;
}

SparseElement *spbLoadComplexFreq(double re, double im, SparseElement *e, int neg, int k)
{
    LoadOneFrequency(e, k, re, im, Sign(neg));
    return e;
}

SparseElement **spbLoadComplexDuetFreq(double re, double im, SparseElement **pair, int neg, int k)
{
    LoadOneFrequency(pair[0], k, re, im, Sign(neg));
    LoadOneFrequency(pair[1], k, re, im, -Sign(neg));
    return pair;
}

ElementTemplate *spbLoadComplexQuartetFreq(double re, double im, ElementTemplate *t, int k)
{
    LoadOneFrequency(t->Plus1, k, re, im, 1.0);
    LoadOneFrequency(t->Plus2, k, re, im, 1.0);
    LoadOneFrequency(t->Minus1, k, re, im, -1.0);
    LoadOneFrequency(t->Minus2, k, re, im, -1.0);
    return t;
}

ElementTemplate *spbLoadRealQuartet_W(ElementTemplate *t, double g, const SpectralVector *w, int capacitive)
{
    if (w) {
        for (int k = spbFrequencyCount() - 1; k >= 0; --k)
            SpareVector1[k] = {g * w[k].Re, g * w[k].Im};
        return spbLoadComplexQuartet(SpareVector1, t);
    }
    if (capacitive) {
        LoadQuartet(t, [g](int k, double *re, double *im) {
            *re = 0.0;
            *im = g * spbOmega(k);
        });
        double c0 = EnvelopeC0();
        if (c0 != 0.0)
            spbLoadRealQuartet(g * c0, t);
        return t;
    }
    return spbLoadRealQuartet(g, t);
}

SparseElement *spbLoadReal_W(SparseElement *e, double g, const SpectralVector *w, int neg, int capacitive)
{
    double v = neg ? -g : g;
    if (w) {
        for (int k = spbFrequencyCount() - 1; k >= 0; --k)
            SpareVector1[k] = {v * w[k].Re, v * w[k].Im};
        return spbLoadComplex(SpareVector1, e, 0);
    }
    if (capacitive) {
        LoadEach(e, 1.0, [v](int k, double *re, double *im) {
            *re = 0.0;
            *im = v * spbOmega(k);
        });
        double c0 = EnvelopeC0();
        if (c0 != 0.0)
            spbLoadReal(v * c0, e);
        return e;
    }
    return spbLoadReal(v, e);
}

SparseElement *spbSetBandwidth(SparseElement *e, int bandwidth)
{
    if (e && e->Bandwidth < bandwidth)
        e->Bandwidth = bandwidth;
    return e;
}

SparseElement **spbSetDuetBandwidth(SparseElement **pair, int bandwidth)
{
    spbSetBandwidth(pair[0], bandwidth);
    spbSetBandwidth(pair[1], bandwidth);
    return pair;
}

ElementTemplate *spbSetQuartetBandwidth(ElementTemplate *t, int bandwidth)
{
    for (SparseElement *e : {t->Plus1, t->Plus2, t->Minus1, t->Minus2})
        spbSetBandwidth(e, bandwidth);
    return t;
}

namespace {

// Whether an element asked for full blocks needs its present matrix made
// full (now, or at its first coupling): not before the block matrix exists
// (the element then asks spbCreate for a full one), nor for the trash can, an
// element without a matrix or the matrix-free solve with the per-harmonic
// preconditioner, which never loads couplings between harmonics into the
// blocks.
bool TakesFullBlocks(SparseMatrix *matrix, SparseElement *e)
{
    if (!matrix->IsBlockMatrix) {
        e->Bandwidth = -2;
        return false;
    }
    return e != &matrix->TrashCanElement && e->ConversionMatrix && !gKrylovSameFrequencyBlocks;
}

} // namespace

int spbMakeBlockFull(SparseMatrix *matrix, SparseElement *e)
{
    if (!TakesFullBlocks(matrix, e))
        return 0;
    return InflateConversionMatrix(e->ConversionMatrix, matrix->ArrayManager);
}

int spbMakeQuartetBlocksFull(SparseMatrix *matrix, ElementTemplate *t)
{
    int status = 0;
    for (SparseElement *e : {t->Plus1, t->Plus2, t->Minus1, t->Minus2}) {
        if (!matrix->IsBlockMatrix)
            e->Bandwidth = -2;
        else if (status < 4)
            status = spbMakeBlockFull(matrix, e);
    }
    return status;
}

namespace {

// The elements marked by spbMarkQuartetForCouplings and the matrix they
// belong to: addresses, sorted (and without repeats) before the first
// look-up after a mark. A look-up comes only for a reduced matrix under a
// wide load, so a few per element and analysis.
const SparseMatrix *couplingMatrix = nullptr;
std::vector<const SparseElement *> couplingElements;
bool couplingSorted = true;

bool Marked(const SparseElement *e)
{
    if (!couplingSorted) {
        std::sort(couplingElements.begin(), couplingElements.end(), std::less<const SparseElement *>());
        couplingElements.erase(std::unique(couplingElements.begin(), couplingElements.end()), couplingElements.end());
        couplingSorted = true;
    }
    return std::binary_search(couplingElements.begin(), couplingElements.end(), e,
                              std::less<const SparseElement *>());
}

} // namespace

void spbForgetCouplingMarks()
{
    couplingMatrix = nullptr;
    couplingElements = {};
    couplingSorted = true;
}

void spbForgetCouplingMarksOf(const SparseMatrix *matrix)
{
    if (matrix == couplingMatrix)
        spbForgetCouplingMarks();
}

int spbMarkElementForCouplings(SparseMatrix *matrix, SparseElement *e)
{
    if (!TakesFullBlocks(matrix, e))
        return 0;
    if (couplingMatrix != matrix) {
        spbForgetCouplingMarks();
        couplingMatrix = matrix;
    }
    try {
        couplingElements.push_back(e);
    } catch (const std::bad_alloc &) {
        // Without room for the mark the matrix is made full now.
        return InflateConversionMatrix(e->ConversionMatrix, matrix->ArrayManager);
    }
    couplingSorted = false;
    return 0;
}

int spbMarkQuartetForCouplings(SparseMatrix *matrix, ElementTemplate *t)
{
    for (SparseElement *e : {t->Plus1, t->Plus2, t->Minus1, t->Minus2})
        if (int status = spbMarkElementForCouplings(matrix, e); status != 0)
            return status;
    return 0;
}

int spbPrepareCouplings(SparseElement *e, int bandwidth)
{
    if (bandwidth < 2 || !e || !e->ConversionMatrix || !couplingMatrix || gKrylovSameFrequencyBlocks)
        return 0;
    ConversionMatrix *table = e->ConversionMatrix;
    if (table[0].Row != table[1].Row || !Marked(e))
        return 0;
    return InflateConversionMatrix(table, couplingMatrix->ArrayManager);
}

bool spbFullAgainAtLoad(const SparseMatrix *matrix, const SparseElement *e)
{
    return matrix == couplingMatrix && !gKrylovSameFrequencyBlocks && Marked(e);
}

int ClearVectors(SpectralVector **table)
{
    int n = spbFrequencyCount();
    for (int i = gCircuit->NumNodes; i >= 1; --i)
        if (table[i])
            std::memset(static_cast<void *>(table[i]), 0, sizeof(SpectralVector) * (size_t)n);
    return 1;
}

int spbLoadFromAC(int k, int loadMatrix)
{
    SparseMatrix *matrix = gCircuit->Matrix;
    int visited = 0;
    for (int col = 1; col <= matrix->Size; ++col)
        for (SparseElement *e = matrix->ColHeads[col]; e; e = e->ColNext, ++visited) {
            double re = e->Real, im = e->Imag;
            if (re == 0.0 && im == 0.0)
                continue;
            if (loadMatrix)
                LoadOneFrequency(e, k, re, im, 1.0);
            int row = matrix->IntToExtRow[e->Row], column = matrix->IntToExtCol[col];
            const SpectralVector &x = gCircuit->SolutionSpectrumList[column][k];
            double pr = re * x.Re - im * x.Im, pi = re * x.Im + im * x.Re;
            SpectralVector &r = gCircuit->RHS_SpectrumList[row][k];
            r.Re -= pr;
            r.Im -= pi;
            gCircuit->CurrentScale[row] += std::fabs(pr) + std::fabs(pi);
        }
    return visited;
}
