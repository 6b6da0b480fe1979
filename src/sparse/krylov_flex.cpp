// The flex-block preconditioner of matrix-free harmonic balance: every
// element of the circuit matrix gets a striped conversion block holding its
// linear values and, for the derivative coefficients whose harmonics of the
// first fundamental stand out against their mean, the couplings up to the
// multiple where the spectrum has decayed. The matrix is made once per
// Krylov record (ordered on its DC values), then cleared, loaded and
// factored at every refresh and applied per Krylov step through its solve.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fourier/fourier.h"
#include "sparse/block_math.h"
#include "sparse/flex_block.h"
#include "sparse/krylov.h"
#include "sparse/sparse_internal.h"
#include "utils/utils.h"

namespace {

// Turns the angular frequencies into hertz for the status lines.
constexpr double kTwoPi = 6.283185307179586;

// The initial values are the defaults. INT_MAX for printbw keeps the per-element report off, and
// -1000 for printconv is the lowest code spkSolveSingleBlock returns for an element it cannot
// probe, so by default a report includes such elements too.
struct FlexSettings {
    double flexrel = 1.0, flexdecay = 0.01, tdlimrel = 0.0, printconv = -1000.0;
    int useabs = 0, printbw = INT_MAX, pcmagcoeffs = 0, custombwset = 0;
};

FlexSettings read_settings()
{
    FlexSettings s;
    cehGetRealVar("__flexrel", &s.flexrel);
    cehGetRealVar("__flexdecay", &s.flexdecay);
    cehGetIntegerVar("__useabs", &s.useabs);
    cehGetRealVar("__tdlimrel", &s.tdlimrel);
    cehGetIntegerVar("__printbw", &s.printbw);
    cehGetRealVar("__printconv", &s.printconv);
    cehGetIntegerVar("__pcmagcoeffs", &s.pcmagcoeffs);
    cehGetIntegerVar("__custombwset", &s.custombwset);
    return s;
}

int large_count() { return gCircuit->NumLargeSignalFreqs; }

// Number of two-sided bins needed to reach the highest bin in use: bins 0, 1, 2 and 5 give 2 * 5 +
// 1 = 11. The maximum is taken over the frequencies, so their bins need not ascend.
int grid_size()
{
    int grid = 1;
    for (int i = 1; i < large_count(); ++i)
        grid = std::max(grid, 2 * gCircuit->FFTBinOfFreq[i] + 1);
    return grid;
}

// The frequency of the tone's fundamental (the first frequency when the
// analysis has no tone map), and its FFT bin: the stride of every block.
int tone_index(int tone)
{
    int index = FundOmegaIndex(tone);
    return index >= 0 ? index : large_count() > 1 ? 1 : 0;
}
// The stride is kept at 1 or more because the stripe loops step by it and would not end with a
// step of zero.
int tone_stride(int tone) { return std::max(1, gCircuit->FFTBinOfFreq[tone_index(tone)]); }

// Sum of the absolute real and imaginary parts, not the modulus: (3, -4) gives 7, not 5.
// Thresholds compared with it have to be measured in the same way.
double bin_magnitude(const double *spectrum, int j) { return std::fabs(spectrum[2 * j]) + std::fabs(spectrum[2 * j + 1]); }

// Every record with a circuit-matrix element, column by column.
template <typename Visit> void for_each_record(KrylovInfo *info, Visit visit)
{
    // Columns start at 1 and rows below 1 are skipped, so the visitors never see a ground row or
    // column.
    for (int col = 1; col <= info->NodeCount; ++col)
        for (SymbElement *s = info->SymbColHeads[col]; s; s = s->NextInCol)
            if (s->Element && s->Row >= 1)
                visit(spkRecordOf(s), s->Element);
}

// The spectral norms of a record with coefficients, or null when none were
// measured.
const double *spectral_norms(const KrylovElement *e)
{
    return e->Blocks && e->Flex ? e->Flex->SpecNorms : nullptr;
}

void print_stripe_totals(KrylovInfo *info, int stripes, int blocks, int nonlinear, const std::vector<char> &marked)
{
    int columns = (int)std::count(marked.begin(), marked.end(), 1);
    status_printf("Nonlin stripes: %d, Nonlin blocks: %d of %d, cols: %d of %d\n", stripes, blocks, nonlinear, columns,
                  info->NodeCount);
}

// Data can also hold packed or frequency-domain values, so the pointer alone does not tell that
// there are NumTimeSamples samples to read or change.
bool holds_time_samples(const KrylovBlock *block, const KrylovInfo *info)
{
    return !info->UseSegments && !info->UsePacking && !block->IsFreqDomain && block->Data;
}

SpectralVector **as_spectra(double **table) { return reinterpret_cast<SpectralVector **>(table); }

// Per node, the solution vector of the flex solve that takes the node's
// right-hand side (spfbPlacedRhs); entry 0 null. A node the matrix does not
// hold writes into the ground's vector, which the solve never reads, as it
// never read that row.
std::vector<SpectralVector *> placed_rhs(KrylovInfo *info)
{
    auto *solution = reinterpret_cast<FlexValue **>(info->FlexPcSol);
    std::vector<SpectralVector *> placed((size_t)info->NodeCount + 1, nullptr);
    for (int node = 1; node <= info->NodeCount; ++node) {
        FlexValue *slot = spfbPlacedRhs(info->FlexPc, solution, node);
        placed[(size_t)node] = reinterpret_cast<SpectralVector *>(slot ? slot : solution[0]);
    }
    return placed;
}

} // namespace

// ---- Probes -----------------------------------------------------------------------------

void spkMultSingleBlock(SparseElement *e, double *y, double *x, KrylovInfo *info)
{
    // Applies one element alone to a flat vector: the linear values act per harmonic, and each
    // coefficient block acts by multiplying samples in time between its post-weight and its
    // pre-weight. Flat vectors hold the real DC value at 0 and harmonic k at 2k - 1 and 2k, so 3
    // frequencies take 5 entries. The result is cleared before x is read, so y and x must be
    // different arrays.
    KrylovElement *element = spkElementOf(e);
    int freqs = large_count(), n = info->NumTimeSamples;
    const int *bins = gCircuit->FFTBinOfFreq;
    std::fill(y, y + 2 * freqs - 1, 0.0);
    if (!element)
        return;
    const double *lin = spkLinValues(element);
    size_t stride = spkLinStride(element);
    y[0] += lin[0] * x[0];
    for (int k = 1; k < freqs; ++k) {
        y[2 * k - 1] += lin[stride * k] * x[2 * k - 1] - lin[stride * k + 1] * x[2 * k];
        y[2 * k] += lin[stride * k] * x[2 * k] + lin[stride * k + 1] * x[2 * k - 1];
    }
    // The two extra entries are for the in-place transform: n real samples become n/2 + 1 complex
    // bins. For n = 8 that is bins 0 to 4, or 10 doubles.
    std::vector<double> work((size_t)n + 2);
    for (KrylovBlock *block = element->Blocks; block; block = block->Next) {
        spkApplyPostWeight(work.data(), x, block->PostWeight, info);
        const double *g = Compute_tdSpectrum(block, info);
        if (!g)
            continue;
        for (int t = 0; t < n; ++t)
            work[(size_t)t] *= g[t];
        ffa(work.data(), work.data(), n);
        const double *w = block->PreWeight > 0 ? info->Weights[block->PreWeight] : nullptr;
        // Only the real part of the DC bin is used, since a flat vector has no place for an
        // imaginary part at DC.
        double dc = work[2 * (size_t)bins[0]];
        y[0] += w ? dc * w[0] : dc;
        // The product of samples fills bins beyond the analysed frequencies as well; the bin map
        // takes back only those that belong to a harmonic.
        for (int k = 1; k < freqs; ++k) {
            double vr = work[2 * (size_t)bins[k]], vi = work[2 * (size_t)bins[k] + 1];
            if (w) {
                y[2 * k - 1] += w[2 * k] * vr - w[2 * k + 1] * vi;
                y[2 * k] += w[2 * k] * vi + w[2 * k + 1] * vr;
            } else {
                y[2 * k - 1] += vr;
                y[2 * k] += vi;
            }
        }
    }
}

namespace {

// State that the two callbacks below reach through KrylovCallback::Data. It lives on the stack of
// spkSolveSingleBlock, so the callbacks are valid only during that call.
struct SingleBlock {
    SparseElement *element;
    KrylovInfo *info;
    std::vector<double> diagonal; // inverted, complex per harmonic
};

void single_block_product(double *out, KrylovCallback *self, double *in)
{
    auto *probe = static_cast<SingleBlock *>(self->Data);
    spkMultSingleBlock(probe->element, out, in, probe->info);
}

// The diagonal has two entries for every harmonic including DC, while the vectors have one for DC,
// so the pair at d[2k] acts on in[2k - 1] and in[2k]. The imaginary part reads in[2k - 1] after
// out[2k - 1] was written, so out and in must not be the same array.
void single_block_pc(double *out, KrylovCallback *self, double *in)
{
    const std::vector<double> &d = static_cast<SingleBlock *>(self->Data)->diagonal;
    out[0] = d[0] * in[0];
    for (size_t k = 1; 2 * k + 1 < d.size(); ++k) {
        out[2 * k - 1] = d[2 * k] * in[2 * k - 1] - d[2 * k + 1] * in[2 * k];
        out[2 * k] = d[2 * k] * in[2 * k] + d[2 * k + 1] * in[2 * k - 1];
    }
}

} // namespace

double spkSolveSingleBlock(SparseElement *e, KrylovInfo *info, int kind, double tolerance, int maxIters,
                           double *magnitude)
{
    *magnitude = 0.0;
    // Probes how well the inverted diagonal of one element serves as a preconditioner for that
    // element. Returns -1000 when there is no record or a purely linear element has a zero
    // harmonic, and 0 for any other purely linear element. After an iterative solve it returns
    // minus the iteration count if that is below 10, such as -4 for 4 iterations, and otherwise
    // the tolerance value the solve left.
    KrylovElement *element = spkElementOf(e);
    int freqs = large_count();
    if (!element)
        return -1000.0;
    std::vector<double> lin(2 * (size_t)freqs);
    spkCopyLinSpectrum(element, freqs, lin.data());
    if (!element->Blocks) {
        bool zero = false;
        for (int k = 0; k < freqs; ++k) {
            double a = std::fabs(lin[2 * (size_t)k]) + std::fabs(lin[2 * (size_t)k + 1]);
            *magnitude = std::max(*magnitude, a);
            // Without coefficient blocks the element is diagonal, so no iteration is needed: it
            // can be inverted exactly unless one harmonic is zero.
            zero = zero || a == 0.0;
        }
        return zero ? -1000.0 : 0.0;
    }
    // The diagonal starts as the linear spectrum, collects the block means below, and is then
    // inverted in place before the solve uses it.
    SingleBlock probe{e, info, lin};
    for (const KrylovBlock *b = element->Blocks; b; b = b->Next) {
        double g0 = 0.0, ignored = 0.0;
        spkBlockMean(b, info, &g0, &ignored);
        for (int k = 0; k < freqs; ++k) {
            // The mean of a coefficient is what couples a harmonic to itself, scaled by the
            // weights at that harmonic. A mean of 2 with a pre-weight of (0, 3) adds (0, 6).
            FlexValue v{g0, 0.0};
            if (b->PreWeight > 0)
                v = flex_mul(v, {info->Weights[b->PreWeight][2 * k], info->Weights[b->PreWeight][2 * k + 1]});
            if (b->PostWeight > 0)
                v = flex_mul(v, {info->Weights[b->PostWeight][2 * k], info->Weights[b->PostWeight][2 * k + 1]});
            probe.diagonal[2 * (size_t)k] += v.re;
            probe.diagonal[2 * (size_t)k + 1] += v.im;
        }
    }
    for (int k = 0; k < freqs; ++k) {
        FlexValue d{probe.diagonal[2 * (size_t)k], probe.diagonal[2 * (size_t)k + 1]};
        double a = flex_mag(d);
        *magnitude = std::max(*magnitude, a);
        // A harmonic with almost no diagonal is passed through unchanged instead of being divided
        // by a tiny number.
        FlexValue r = a > 1e-10 ? flex_recip(d) : FlexValue{1.0, 0.0};
        probe.diagonal[2 * (size_t)k] = r.re;
        probe.diagonal[2 * (size_t)k + 1] = r.im;
    }
    // The solve borrows the record's GMRES arrays and overwrites the solution and right-hand side
    // there, so it must not run while another solve still needs them.
    GmresArrays *g = info->Gmres;
    int length = 2 * freqs - 1;
    std::fill(g->Solution, g->Solution + length, 0.0);
    // A right-hand side of all ones excites every harmonic, in both its real and its imaginary
    // part.
    std::fill(g->Rhs, g->Rhs + length, 1.0);
    KrylovCallback product{single_block_product, 0, &probe}, preconditioner{single_block_pc, 0, &probe};
    int iterations = maxIters;
    double tol = tolerance;
    spkDoKrylovSolve(kind, g, length, &product, &preconditioner, &iterations, &tol, 10000, 0.0, 10.0, 0);
    return iterations >= 10 ? tol : -(double)iterations;
}

void spkComputePcMag(int columnA, int columnB, KrylovInfo *info, double *magnitudeA, double *magnitudeB)
{
    *magnitudeA = *magnitudeB = 0.0;
    // Each magnitude is the largest entry, over nodes and harmonics, in one column of the inverse
    // that the per-harmonic preconditioner stands for. It is found by solving for a unit vector,
    // so the preconditioner must be loaded and factored first; without one both results stay zero.
    if (!info->PcMatVec)
        return;
    int nodes = info->NodeCount;
    // Each node has a complex pair at twice its number, with the ground's pair at 0; hence two
    // entries more than the nodes need.
    std::vector<double> unit(2 * (size_t)nodes + 2), result(unit.size());
    for (int k = 0; k < std::min(large_count(), info->PcCount); ++k)
        for (auto [column, magnitude] : {std::pair{columnA, magnitudeA}, std::pair{columnB, magnitudeB}}) {
            // A ground index has no column in the matrix and leaves its magnitude at zero.
            if (column < 1 || column > nodes)
                continue;
            std::fill(unit.begin(), unit.end(), 0.0);
            std::fill(result.begin(), result.end(), 0.0);
            unit[2 * (size_t)column] = 1.0;
            spkSolveSingleDiagPc(info->GJN, info->PcMatVec, unit.data(), result.data(), k);
            for (int i = 1; i <= nodes; ++i)
                *magnitude = std::max(*magnitude, std::fabs(result[2 * (size_t)i]) + std::fabs(result[2 * (size_t)i + 1]));
        }
}

int spkGetCustomStripeCnt(int row, int col)
{
    // Row 3 and column 5 look up bw_3_5. The buffer has room for any two int values, and an unset
    // variable means no stripes.
    char name[64];
    std::snprintf(name, sizeof name, "bw_%d_%d", row, col);
    int count = 0;
    return cehGetIntegerVar(name, &count) ? count : 0;
}

// ---- Stripe counts ------------------------------------------------------------------------

void spkSetFlexPcBandwidths(int tone, double flexrel, double flexdecay, int *stride, double tdlimrel,
                            SparseMatrix *, KrylovInfo *info)
{
    // Counts stripes by each coefficient's own decay and stores the result in PcStripes for the
    // load. The thresholds come from the arguments; the settings read here only supply the
    // switches for the magnitudes and the custom counts.
    FlexSettings settings = read_settings();
    // The stride is handed back because the load has to step through the spectra by the same
    // number of bins as the counts were made with.
    int t = *stride = tone_stride(tone), half = info->NumTimeSamples / 2;
    if (settings.pcmagcoeffs) {
        // The magnitudes computed in the loop below solve with this preconditioner, so it is
        // loaded and factored before the first record is visited.
        spkLoadDiagPc(gCircuit->Matrix, info);
        spkFactorDiagPc(info);
    }
    if (settings.custombwset)
        status_printf("\n\t *** Using custom stripe counts!!! ***\n\n");
    status_printf("Base pc frequency: %e Hz\n", spkGetFreq(tone_index(tone)) / kTwoPi);
    int stripes = 0, blocks = 0, nonlinear = 0;
    std::vector<char> marked((size_t)info->NodeCount + 1, 0);
    for_each_record(info, [&](KrylovElement *e, SparseElement *) {
        int f = 0;
        if (e->Blocks) {
            if (KrylovFlexFields *flex = settings.pcmagcoeffs ? spkFlexFields(e) : nullptr)
                spkComputePcMag(spkEntryOf(e)->Row, spkEntryOf(e)->Col, info, &flex->NormA, &flex->NormB);
            for (KrylovBlock *c = e->Blocks; c; c = c->Next) {
                // The floor acts on the stored samples themselves, so the
                // products see it too; only samples held as such are floored.
                if (tdlimrel > 0.0 && holds_time_samples(c, info)) {
                    double largest = 0.0;
                    for (int i = 0; i < info->NumTimeSamples; ++i)
                        largest = std::max(largest, std::fabs(c->Data[i]));
                    // With tdlimrel 0.01 and a largest sample of 2 the floor is 0.02, so 0.005
                    // becomes 0.02 and -0.005 becomes -0.02.
                    double floor = tdlimrel * largest;
                    for (int i = 0; i < info->NumTimeSamples; ++i)
                        if (std::fabs(c->Data[i]) < floor)
                            c->Data[i] = c->Data[i] > 0.0 ? floor : -floor;
                }
                const double *d = spkGetFreqDomSpectrum(c, info);
                if (!d)
                    continue;
                double mean = bin_magnitude(d, 0), largest = 0.0;
                for (int j = t; j <= half; j += t)
                    largest = std::max(largest, bin_magnitude(d, j));
                // The mean is covered by the diagonal stripe, so a coefficient gets further
                // stripes only when some multiple of the stride exceeds flexrel times the mean. An
                // all-zero spectrum stops here too.
                if (largest <= flexrel * mean)
                    continue;
                f = std::max(f, 1);
                // The furthest multiple above the decay limit decides, even when nearer ones fall
                // below it. With stride 1, flexdecay 0.01 and magnitudes 5, 2, 0.04 and 0.06 in
                // bins 1 to 4, the limit is 0.05 and the count is 4. The element keeps the largest
                // count among its coefficients.
                for (int j = 2 * t; j <= half; j += t)
                    if (bin_magnitude(d, j) > flexdecay * largest)
                        f = std::max(f, j / t);
                marked[(size_t)spkEntryOf(e)->Col] = 1;
            }
            ++nonlinear;
        }
        // Custom counts replace the measured ones for every element, so an element without its own
        // variable drops to zero stripes.
        if (settings.custombwset)
            f = spkGetCustomStripeCnt(spkEntryOf(e)->Row, spkEntryOf(e)->Col);
        if (KrylovFlexFields *flex = spkFlexFields(e))
            flex->PcStripes = f;
        stripes += f;
        blocks += f > 0;
    });
    print_stripe_totals(info, stripes, blocks, nonlinear, marked);
}

void spkSetFlexPcSpectralNorms(SparseMatrix *, KrylovInfo *info)
{
    // Bounds how strongly each bin of an element's coefficients can couple harmonics: the bin
    // magnitudes are summed over the blocks, each scaled by the peak of its weights. A bin of
    // magnitude 0.5 with a pre-weight peaking at 4 and no post-weight contributes 2.
    int half = info->NumTimeSamples / 2;
    int count = gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : large_count();
    std::vector<double> scale((size_t)std::max(info->NumWeights, 1), 1.0);
    // Entry 0 stays at 1 and stands for no weight, which is also where a negative weight index is
    // sent below.
    for (int w = 1; w < info->NumWeights; ++w) {
        scale[(size_t)w] = 0.0;
        for (int j = 0; j < count && j < info->NumFreqs; ++j)
            scale[(size_t)w] = std::max(scale[(size_t)w], std::fabs(info->Weights[w][2 * j]) + std::fabs(info->Weights[w][2 * j + 1]));
    }
    for_each_record(info, [&](KrylovElement *e, SparseElement *) {
        KrylovFlexFields *flex = e->Blocks ? spkFlexFields(e) : nullptr;
        if (!flex)
            return;
        // The array is allocated once per record and reused at later refreshes, which is why it is
        // zeroed before the sums.
        if (!flex->SpecNorms)
            flex->SpecNorms = static_cast<double *>(std::calloc((size_t)half + 1, sizeof(double)));
        // A failed allocation raises the error level to at least 9 and leaves the norms null, so
        // the functions that read norms pass over this element.
        if (!flex->SpecNorms) {
            gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
            return;
        }
        std::fill(flex->SpecNorms, flex->SpecNorms + half + 1, 0.0);
        for (KrylovBlock *c = e->Blocks; c; c = c->Next) {
            // Norms from the spectrum whatever the storage of the block.
            const double *d = spkGetFreqDomSpectrum(c, info);
            if (!d)
                continue;
            double factor = scale[(size_t)std::max(c->PreWeight, 0)] * scale[(size_t)std::max(c->PostWeight, 0)];
            for (int j = 0; j <= half; ++j)
                flex->SpecNorms[j] += bin_magnitude(d, j) * factor;
        }
    });
}

void spkSortedArrayInsert(double value, double *array, int count)
{
    // Keeps a descending array of fixed length. Inserting 6 into 9, 5, 2 gives 9, 6, 5 and drops
    // the 2. A value equal to an entry goes after it, and one that exceeds no entry changes
    // nothing.
    int p = 0;
    while (p < count && !(array[p] < value))
        ++p;
    if (p >= count)
        return;
    for (int i = count - 1; i > p; --i)
        array[i] = array[i - 1];
    array[p] = value;
}

void spkFindLargestSpectralNorms(SparseMatrix *, KrylovInfo *info, double *largest, int count)
{
    // The list starts at zero, so only positive norms can enter it, and unused places stay zero at
    // the end. The count must be at least 1 because the last entry is read as the limit to beat.
    std::fill(largest, largest + count, 0.0);
    int half = info->NumTimeSamples / 2;
    for_each_record(info, [&](KrylovElement *e, SparseElement *) {
        const double *norms = spectral_norms(e);
        if (!norms)
            return;
        // Bin 0 is left out because it belongs to the diagonal, and so are bins that map to no
        // analysed frequency.
        for (int j = 1; j <= half; ++j)
            if (info->BinToFreq[j] >= 0 && norms[j] > largest[count - 1])
                spkSortedArrayInsert(norms[j], largest, count);
    });
}

void spkSetFlexPcBwBySpectralNorm(int tone, int *stride, double threshold, SparseMatrix *, KrylovInfo *info)
{
    // Counts stripes by comparing the norms with one threshold for the whole matrix, so strong
    // elements get more than weak ones. The norms must have been measured before this call.
    int t = *stride = tone_stride(tone), half = info->NumTimeSamples / 2;
    status_printf("Base pc frequency: %e Hz\n", spkGetFreq(tone_index(tone)) / kTwoPi);
    int stripes = 0, blocks = 0, nonlinear = 0;
    std::vector<char> marked((size_t)info->NodeCount + 1, 0);
    for_each_record(info, [&](KrylovElement *e, SparseElement *) {
        int b = 0;
        if (const double *norms = spectral_norms(e)) {
            // The bins ascend, so the last one above the threshold sets the count. Norms of 7, 1
            // and 4 at the first three multiples with threshold 3 give 3 stripes, including the
            // weak second one.
            for (int j = t; j <= half; j += t)
                if (info->BinToFreq[j] >= 0 && norms[j] > threshold)
                    b = j / t;
            ++nonlinear;
        }
        if (KrylovFlexFields *flex = spkFlexFields(e))
            flex->PcStripes = b;
        stripes += b;
        blocks += b > 0;
        if (b > 0)
            marked[(size_t)spkEntryOf(e)->Col] = 1;
    });
    print_stripe_totals(info, stripes, blocks, nonlinear, marked);
}

void spkPrintFlexPcSpectralNorms(SparseMatrix *)
{
    auto *info = static_cast<KrylovInfo *>(gCircuit->KrylovRecord);
    if (!info)
        return;
    for_each_record(info, [&](KrylovElement *e, SparseElement *) {
        const double *norms = spectral_norms(e);
        if (!norms)
            return;
        std::printf("\n-----\n\tRow %d, Col %d\n", spkEntryOf(e)->Row, spkEntryOf(e)->Col);
        for (int j = 0; j <= info->NumTimeSamples / 2; ++j)
            std::printf("[%3d]\t%e\n", j, norms[j]);
    });
}

int spkGetMaxDistortionIndex(SparseMatrix *, KrylovInfo *info)
{
    // The result is an FFT bin, not a harmonic index, and is 0 when no bin above DC holds
    // anything. The block weights are not applied, and the first bin found wins a tie.
    double maxLinear = 0.0, maxDistortion = 0.0;
    int maxIndex = 0;
    for_each_record(info, [&](KrylovElement *e, SparseElement *) {
        for (KrylovBlock *c = e->Blocks; c; c = c->Next) {
            const double *d = spkGetFreqDomSpectrum(c, info);
            if (!d)
                continue;
            maxLinear = std::max(maxLinear, bin_magnitude(d, 0));
            for (int j = 1; j <= info->NumTimeSamples / 2; ++j)
                if (bin_magnitude(d, j) > maxDistortion) {
                    maxDistortion = bin_magnitude(d, j);
                    maxIndex = j;
                }
        }
    });
    status_printf("MaxIndex = %d, MaxDistortion = %e, MaxLinear = %e\n", maxIndex, maxDistortion, maxLinear);
    return maxIndex;
}

// ---- Matrix -------------------------------------------------------------------------------

void spkGetDC_Val(const KrylovElement *element, const KrylovInfo *info, double *re, double *im)
{
    *re = spkLinValues(element)[0];
    *im = spkLinValues(element)[1];
    // Re11 and Im21 are the first column of the real 2x2 block, that is, its response to a purely
    // real input, read as one complex number. Only the head of the DC list is looked at.
    if (element->QuadTable && element->QuadTable[0] && element->QuadTable[0]->InputHarmonic == 0) {
        *re += element->QuadTable[0]->Re11;
        *im += element->QuadTable[0]->Im21;
    }
    // At DC a block acts through its mean times the DC entries of its weights.
    for (const KrylovBlock *c = element->Blocks; c; c = c->Next) {
        double wr = 0.0, wi = 0.0;
        spkBlockMean(c, info, &wr, &wi);
        FlexValue w{wr, wi};
        if (c->PreWeight > 0)
            w = flex_mul(w, {info->Weights[c->PreWeight][0], info->Weights[c->PreWeight][1]});
        if (c->PostWeight > 0)
            w = flex_mul(w, {info->Weights[c->PostWeight][0], info->Weights[c->PostWeight][1]});
        *re += w.re;
        *im += w.im;
    }
}

// Builds a complex matrix with one element per record, filled with DC values so that the scalar
// ordering has numbers to choose pivots from. The caller owns the result; on failure the partial
// matrix is destroyed and null is returned.
SparseMatrix *spkCreateFlexPcMatrix(SparseMatrix *, KrylovInfo *info)
{
    int status = 0;
    SparseMatrix *pc = spCreate(info->NodeCount, 1, &status);
    if (!pc || status > 3) {
        spDestroy(pc);
        return nullptr;
    }
    spSetComplex(pc);
    bool ok = true;
    for_each_record(info, [&](KrylovElement *e, SparseElement *) {
        // The visitor cannot stop the walk, so after a failure the remaining records are passed
        // over here.
        if (!ok || spkEntryOf(e)->Col < 1)
            return;
        KrylovFlexFields *flex = spkFlexFields(e);
        // The element pointer is kept on the record, so later loads reach the preconditioner's
        // element without searching the matrix for it.
        if (!flex || !(flex->PcElement = spGetElement(pc, spkEntryOf(e)->Row, spkEntryOf(e)->Col))) {
            ok = false;
            return;
        }
        spkGetDC_Val(e, info, &flex->PcElement->Real, &flex->PcElement->Imag);
    });
    if (!ok) {
        spDestroy(pc);
        return nullptr;
    }
    // The preordering needs the complete structure and its values and has to come before the
    // factorisation.
    spMNA_Preorder(pc);
    status = spOrderAndFactor(pc, nullptr, gCircuit->PivotRelThresh, gCircuit->PivotAbsThresh, 1);
    // The scalar order only starts the block factorisation, which searches
    // its own pivots while the matrix still needs ordering: a DC-valued
    // matrix that is singular (a node reached only through capacitors)
    // keeps its preconditioner. Exhausted memory does not.
    if (status > 7) {
        spDestroy(pc);
        return nullptr;
    }
    pc->BlockNeedsOrdering = 1;
    return pc;
}

int spkLoadFlexBlockPc(SparseMatrix *matrix, KrylovInfo *info)
{
    // Chooses the stripe counts by one of two criteria, then loads the matrix with them. Either
    // branch also sets the stride, which has to reach the load together with the counts.
    FlexSettings settings = read_settings();
    int stride = 1;
    if (settings.useabs < 1) {
        status_printf("Using InitialRelThresh = %e, DecayRelThresh = %e\n", settings.flexrel, settings.flexdecay);
        spkSetFlexPcBandwidths(1, settings.flexrel, settings.flexdecay, &stride, settings.tdlimrel, matrix, info);
    } else {
        status_printf("Using Abs criterion for bw selection: %d stripes.\n", settings.useabs);
        // The order matters: the norms are measured, the largest are collected from them, and the
        // last positive one becomes the threshold.
        spkSetFlexPcSpectralNorms(matrix, info);
        std::vector<double> largest((size_t)settings.useabs, 0.0);
        spkFindLargestSpectralNorms(matrix, info, largest.data(), settings.useabs);
        status_printf("\n\n --- Largest spectral norms ---\n");
        for (int i = 0; i < settings.useabs; ++i)
            status_printf("[%3d]\t%e\n", i, largest[(size_t)i]);
        status_printf("\n\n");
        int last = settings.useabs - 1;
        // When fewer norms than requested are positive, the search backs up to the last positive
        // one. Norms of 5, 3, 0 and 0 give a threshold of 3; if all are zero the threshold is 0.
        while (last > 0 && !(largest[(size_t)last] > 0.0))
            --last;
        double threshold = largest[(size_t)last] > 0.0 ? largest[(size_t)last] : 0.0;
        spkSetFlexPcBwBySpectralNorm(1, &stride, threshold, matrix, info);
    }
    return spkLoadFlexPcStripes(matrix, info, stride, settings.printbw, settings.printconv);
}

int spkLoadFlexPcStripes(SparseMatrix *matrix, KrylovInfo *info, int stride, int printbw, double printconv)
{
    // Harmonics are held two-sided, so 4 frequencies take 7 slots. Returns 1 on success, not 0,
    // and spNO_MEMORY when the matrix or its vectors cannot be made.
    int n = large_count(), slots = 2 * n - 1, grid = grid_size(), half = info->NumTimeSamples / 2;
    // The matrix and its solution vectors are made at the first load and kept. A failure on the
    // way releases them all and leaves FlexPc null, so the next load starts again from nothing.
    if (!info->FlexPc) {
        info->FlexPc = spkCreateFlexPcMatrix(matrix, info);
        if (!info->FlexPc)
            return spNO_MEMORY;
        if (spfbCreate(info->FlexPc, slots, grid, gCircuit->FFTBinOfFreq) != 0) {
            spkFreeFlexPc(info);
            return spNO_MEMORY;
        }
        // The solves write their right-hand side straight into the solution
        // vectors (spfbSolvePlaced).
        info->FlexPcSol = static_cast<double **>(std::calloc((size_t)info->NodeCount + 1, sizeof(double *)));
        // One vector per node plus the ground's, each with a real and an imaginary part per slot.
        // The table itself starts zeroed, so it can be released when only partly filled.
        for (int i = 0; info->FlexPcSol && i <= info->NodeCount; ++i)
            if (!(info->FlexPcSol[i] = static_cast<double *>(std::calloc(2 * (size_t)slots, sizeof(double))))) {
                spkFreeFlexPc(info);
                return spNO_MEMORY;
            }
        if (!info->FlexPcSol) {
            spkFreeFlexPc(info);
            return spNO_MEMORY;
        }
    }
    SparseMatrix *pc = info->FlexPc;
    // Several blocks and the linear values go into the same element, so each refresh has to start
    // from cleared values.
    spfbClear(pc);
    // Per harmonic, or per sideband in small-signal mode (as the record holds
    // its linear values).
    const int entries = info->NumFreqs;
    std::vector<double> diagonal(2 * (size_t)entries);
    for_each_record(info, [&](KrylovElement *e, SparseElement *circuitElement) {
        const KrylovFlexFields *flex = e->Flex;
        if (!flex || !flex->PcElement)
            return;
        // A stripe reaches offset k stride: inside the grid, and inside the
        // spectrum's bins 0..N/2 that it is read from.
        int k = flex->PcStripes;
        // With stride 2, a grid of 11 and half = 8, a count of 5 is cut to 4: offset 10 is inside
        // the grid but beyond bin 8. PcStripes itself keeps the requested count.
        while (k > 0 && (k * stride >= grid || k * stride > half))
            --k;
        if (k >= printbw) {
            double magnitude = 0.0;
            // This probe serves only the report. It runs a short solve for the element in the
            // shared GMRES arrays and does not change what is loaded.
            double conv = spkSolveSingleBlock(circuitElement, info, 0, 0.01, 10, &magnitude);
            status_printf("bw_%d_%d = %d ; mL=%g mR=%g ", spkEntryOf(e)->Row, spkEntryOf(e)->Col, k, flex->NormA, flex->NormB);
            if (conv >= printconv)
                status_printf("conv=%g mag=%g ", conv, magnitude);
            status_printf("\n");
        }
        for (KrylovBlock *c = e->Blocks; c; c = c->Next) {
            const double *pre = c->PreWeight > 0 ? info->Weights[c->PreWeight] : nullptr;
            const double *post = c->PostWeight > 0 ? info->Weights[c->PostWeight] : nullptr;
            const double *d = spkGetFreqDomSpectrum(c, info);
            if (!d)
                continue;
            // The coefficient is real in time, so its negative bins are the conjugates of the
            // positive ones and both stripes come from a single bin. For j = 2 and stride 3, that
            // is bin 6, read from d[12] and d[13].
            for (int j = k; j >= 1; --j) {
                FlexValue v{d[2 * j * stride], d[2 * j * stride + 1]};
                spfbLoadStripeVal(v, -j, stride, pre, post, flex->PcElement, pc);
                spfbLoadStripeVal({v.re, -v.im}, j, stride, pre, post, flex->PcElement, pc);
            }
            // The mean is loaded whatever the stripe count, so an element with zero stripes still
            // gets its diagonal part.
            spfbLoadStripeVal({d[0], d[1]}, 0, stride, pre, post, flex->PcElement, pc);
        }
        // The linear values with the same-harmonic part of the frequency
        // couplings (as the per-harmonic preconditioner takes them).
        spkCopyLinSpectrum(e, entries, diagonal.data());
        if (e->QuadTable)
            for (int h = 0; h < entries; ++h)
                for (const QuadElement *q = e->QuadTable[h]; q; q = q->Next)
                    if (q->InputHarmonic == h) {
                        diagonal[2 * (size_t)h] += q->Re11;
                        diagonal[2 * (size_t)h + 1] += q->Im21;
                    }
        spfbLoadDiagonal(diagonal.data(), stride, flex->PcElement, pc);
    });
    return 1;
}

int spkFactorFlexBlockPc(KrylovInfo *info)
{
    // Needs a matrix made by a load. The non-jagged variant takes precedence, so __useoldver has
    // no effect when __usenonjag is set.
    if (!info->FlexPc)
        return spNO_MEMORY;
    int useOld = 0, nonJag = 0;
    cehGetIntegerVar("__useoldver", &useOld);
    cehGetIntegerVar("__usenonjag", &nonJag);
    double rel = gCircuit->PivotRelThresh, abs = gCircuit->PivotAbsThresh;
    if (nonJag)
        return spfbNonJagOrderAndFactor(info->FlexPc, nullptr, rel, abs, 0.0, 0.0);
    return spfbOrderAndFactor(info->FlexPc, nullptr, rel, abs, 0.0, 0.0, useOld);
}

void spkSolveFlexBlockPc(KrylovInfo *info, double *out, const double *in)
{
    // Vectors are flat, with 2 * freqs - 1 values per node. The right-hand side is written into
    // the solution vectors at the places the matrix gives, solved there and copied out, so
    // FlexPcSol is overwritten by each solve.
    int nodes = info->NodeCount, freqs = large_count();
    if (!info->FlexPc || !info->FlexPc->BlockFactored) {
        // No factored matrix (its load or factorisation failed): identity.
        if (out != in)
            std::copy(in, in + (size_t)nodes * (2 * freqs - 1), out);
        return;
    }
    std::vector<SpectralVector *> placed = placed_rhs(info);
    CopyFlatVecToDblSidedVec(placed.data(), in, nodes, freqs);
    spfbSolvePlaced(info->FlexPc, reinterpret_cast<FlexValue **>(info->FlexPcSol));
    CopyDblSidedVecToFlatVec(out, as_spectra(info->FlexPcSol), nodes, freqs);
}

bool spkFlexPcFitsSidebands(const KrylovInfo *info)
{
    // Sideband 2i sits on slot C + i, sideband 2i - 1 on slot C - i: every
    // large-signal frequency needs both.
    return gCircuit && gCircuit->SmallSignalMode && info->NumFreqs == 2 * large_count() - 1 &&
           gCircuit->NumSmallSignalFreqs == info->NumFreqs;
}

void spkSolveSSFlexBlockPc(KrylovInfo *info, double *out, const double *in)
{
    // The centre slot holds sideband 0. With 3 large-signal frequencies there are 5 sidebands and
    // the centre is 2, so sidebands 0 to 4 go to slots 2, 1, 3, 0 and 4. The counts must match as
    // spkFlexPcFitsSidebands tests, or a slot would fall outside the vector.
    const int nodes = info->NodeCount, count = info->NumFreqs, centre = large_count() - 1;
    if (!info->FlexPc || !info->FlexPc->BlockFactored) {
        std::copy(in, in + 2 * (size_t)nodes * count, out);
        return;
    }
    // A lower sideband is held as the conjugate of its phasor at the
    // negative frequency: the block matrix works on the phasors themselves.
    auto *solution = reinterpret_cast<FlexValue **>(info->FlexPcSol);
    std::vector<SpectralVector *> placed = placed_rhs(info);
    for (int k = 1; k <= nodes; ++k) {
        // Here each sideband has a full complex pair, the first one included, so a node takes 2 *
        // count values instead of the 2n - 1 of the large-signal vectors.
        const double *x = in + 2 * (size_t)(k - 1) * count;
        auto *rhs = reinterpret_cast<FlexValue *>(placed[(size_t)k]);
        for (int m = 0; m < count; ++m) {
            int slot = m % 2 ? centre - (m + 1) / 2 : centre + m / 2;
            rhs[slot] = {x[2 * m], m % 2 ? -x[2 * m + 1] : x[2 * m + 1]};
        }
    }
    spfbSolvePlaced(info->FlexPc, solution);
    for (int k = 1; k <= nodes; ++k) {
        double *y = out + 2 * (size_t)(k - 1) * count;
        for (int m = 0; m < count; ++m) {
            // Uses the same slot mapping as the load above, and conjugates the odd sidebands again
            // to return to the form they came in. The two loops have to change together.
            FlexValue v = solution[k][m % 2 ? centre - (m + 1) / 2 : centre + m / 2];
            y[2 * m] = v.re;
            y[2 * m + 1] = m % 2 ? -v.im : v.im;
        }
    }
}

void spkFreeFlexPc(KrylovInfo *info)
{
    // NodeCount must still be what it was when the table was allocated. The table may be missing
    // or partly filled, as it is when a load fails halfway.
    if (info->FlexPcSol)
        for (int i = 0; i <= info->NodeCount; ++i)
            std::free(info->FlexPcSol[i]);
    std::free(info->FlexPcSol);
    info->FlexPcSol = nullptr;
    spfbDestroy(info->FlexPc);
    info->FlexPc = nullptr;
    // The element pointers on the records belong to the matrix just destroyed, so they are
    // cleared. Stripe counts and spectral norms stay with the records.
    if (info->Elements)
        for (KrylovElement *e : *info->Elements)
            if (e->Flex)
                e->Flex->PcElement = nullptr;
}
