// Matrix-free Jacobian products of harmonic balance and the copies between
// per-node spectra and the flat vectors the Krylov solvers iterate on. A
// time-varying coefficient g(t) acts through the time domain: the weighted
// input is transformed to samples, multiplied by g sample by sample and
// transformed back, which is the product with its full conversion matrix
// (all sums and differences of harmonics, folded at the Nyquist bin).
#include <algorithm>
#include <cstdlib>

#include "sparse/block_math.h"
#include "fourier/fourier.h"
#include "sparse/krylov.h"

namespace {

int large_count() { return gCircuit->NumLargeSignalFreqs; }

// In small-signal mode this counts sideband positions (lower and upper ones separately); otherwise
// it counts harmonics with DC included. The products take their loop bounds and segment lengths
// from it, so the mode has to match the layout of the vectors passed in.
int active_count()
{
    return gCircuit->SmallSignalMode ? gCircuit->NumSmallSignalFreqs : gCircuit->NumLargeSignalFreqs;
}

// Sizes the per-node waveform buffers and the weight accumulators for a
// product that uses LENGTH reals of each: n + 2 for the large-signal product
// (half-complex spectrum of n real samples), 2n + 2 for the small-signal
// ones (n complex samples). They start at the large-signal size and grow
// only when a small-signal product first runs: the node buffers are caches
// (every product marks them stale first) and are simply made again; the
// accumulators are cleared before each use. False when memory ran out.
bool fit_product_buffers(KrylovInfo *info, int length)
{
    // The buffers never shrink. Once a small-signal product has enlarged them, the large-signal
    // product also passes here and simply uses the front part of each.
    if (info->WaveformLength >= length)
        return true;
    // Index 0 is included because the node arrays are 1-based and hold NodeCount + 1 entries. The
    // pointers are left null, and assign_input_buffers allocates again those that are needed, so
    // it has to run after this function.
    for (int i = 0; i <= info->NodeCount; ++i) {
        std::free(info->NodeWaveforms[i]);
        info->NodeWaveforms[i] = nullptr;
    }
    std::free(info->WaveformScratch);
    info->WaveformScratch = nullptr;
    for (int m = 0; m < info->WeightCapacity; ++m) {
        if (!info->WeightAccum[m])
            continue;
        // When realloc fails the old block is still valid and still owned by WeightAccum[m], so
        // the result goes through a separate pointer first.
        auto *grown = static_cast<double *>(std::realloc(info->WeightAccum[m], length * sizeof(double)));
        if (!grown) {
            gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
            return false;
        }
        info->WeightAccum[m] = grown;
    }
    // The new length is recorded only after every accumulator has grown. After a failure part way,
    // the old length stays in place and the next product tries the whole resize again.
    info->WaveformLength = length;
    return true;
}

// Before a product: a node keeps a waveform buffer of its own only when
// blocks of two or more rows read its weighted input (its column holds them;
// for the transposed product, its row). Only such an input is read again
// after another node's was made, so every other node makes its input in the
// one shared buffer, where the uses that follow each other find it: the
// same transforms as one buffer per node, in memory that follows the
// coupling rather than the node count. Marks every input stale. False when
// memory ran out.
bool assign_input_buffers(KrylovInfo *info, bool transposed)
{
    // Weight indices start at 0, so -1 matches no request and forces the first use of every input
    // to be computed. This matters because x changes between products while the buffers stay
    // allocated.
    std::fill(info->NodePostWeight, info->NodePostWeight + info->NodeCount + 1, -1);
    info->WaveformScratchNode = info->WaveformScratchWeight = -1;
    auto fail = [] {
        gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, 9);
        return false;
    };
    for (int node = 1; node <= info->NodeCount; ++node) {
        // Counting stops at two, since the only question is whether the input is shared by several
        // blocks' elements. Elements with a linear part or quads alone don't count: those read x
        // directly and never a waveform.
        int readers = 0;
        for (SymbElement *s = transposed ? info->SymbRowHeads[node] : info->SymbColHeads[node]; s && readers < 2;
             s = transposed ? s->NextInRow : s->NextInCol)
            readers += spkRecordOf(s)->Blocks != nullptr;
        double *&own = info->NodeWaveforms[node];
        // The direct and the transposed product count along different lists, so a node may need
        // its own buffer in one and not in the other. A buffer that is no longer needed is
        // released here.
        if (readers < 2) {
            std::free(own);
            own = nullptr;
        } else if (!own && !(own = static_cast<double *>(std::calloc(info->WaveformLength, sizeof(double))))) {
            return fail();
        }
    }
    if (!info->WaveformScratch &&
        !(info->WaveformScratch = static_cast<double *>(std::calloc(info->WaveformLength, sizeof(double)))))
        return fail();
    return true;
}

// The buffer that holds, or is to hold, the node's input at WEIGHT; STALE
// says it must be made first.
double *input_buffer(KrylovInfo *info, int node, int weight, bool *stale)
{
    // The node and weight are recorded as present before the data is there, so a caller that gets
    // STALE must fill the buffer at once. A node's own buffer remembers one weight, and asking for
    // another weight overwrites it.
    if (double *own = info->NodeWaveforms[node]) {
        *stale = info->NodePostWeight[node] != weight;
        info->NodePostWeight[node] = weight;
        return own;
    }
    *stale = info->WaveformScratchNode != node || info->WaveformScratchWeight != weight;
    info->WaveformScratchNode = node;
    info->WaveformScratchWeight = weight;
    return info->WaveformScratch;
}

// The 2x2 quad applied to input harmonic M of segment x (flat harmonic
// layout; M = 0 reads the DC value with a zero imaginary part).
void quad_input(const double *x, int m, double *re, double *im)
{
    *re = m == 0 ? x[0] : x[2 * m - 1];
    *im = m == 0 ? 0.0 : x[2 * m];
}

// Adds the parts of one element that need no transform: a complex multiplication per harmonic and
// the explicit harmonic-to-harmonic quads. With l = (2, 1) and an input of 3 + 4i, the row gains
// 2*3 - 1*4 = 2 in the real part and 2*4 + 1*3 = 11 in the imaginary part.
void linear_and_quads(const KrylovElement *element, const double *xc, double *yr, int freqs)
{
    const double *lin = spkLinValues(element);
    size_t stride = spkLinStride(element);
    // A flat segment has a single real slot for DC, so the imaginary part of the DC value has
    // nowhere to go and harmonic 1 begins at index 1.
    yr[0] += lin[0] * xc[0];
    for (int k = 1; k < freqs; ++k) {
        double re = xc[2 * k - 1], im = xc[2 * k];
        const double *l = lin + stride * k;
        yr[2 * k - 1] += l[0] * re - l[1] * im;
        yr[2 * k] += l[0] * im + l[1] * re;
    }
    if (!element->QuadTable)
        return;
    for (int k = 0; k < freqs; ++k)
        for (const QuadElement *q = element->QuadTable[k]; q; q = q->Next) {
            // A quad that reads a harmonic outside the current set is skipped. Its index, 2 *
            // InputHarmonic - 1, would already lie past this node's 2 * freqs - 1 reals and pick
            // up the next node's values.
            if (q->InputHarmonic >= freqs)
                continue;
            double re, im;
            quad_input(xc, q->InputHarmonic, &re, &im);
            // The DC row has no imaginary slot, so Im21 and Re22 are not used for it.
            if (k == 0) {
                yr[0] += q->Re11 * re + q->Im12 * im;
            } else {
                yr[2 * k - 1] += q->Re11 * re + q->Im12 * im;
                yr[2 * k] += q->Im21 * re + q->Re22 * im;
            }
        }
}

// Complex multiply-add of (a) times (b) into out.
inline void cmac(double *out, const double *a, double br, double bi)
{
    out[0] += a[0] * br - a[1] * bi;
    out[1] += a[0] * bi + a[1] * br;
}

// Sideband position m to its FFT bin on the complex transform of n points.
int sideband_bin(int m, int n)
{
    // Position 0 is the centre, odd positions are the lower sidebands and even ones the upper:
    // positions 3 and 4 both use frequency 2. If that frequency has bin 2 and n is 16, position 4
    // maps to bin 2 and position 3 to bin 14. The modulo keeps a bin of 0 at 0 instead of n, which
    // would be past the end.
    int b = gCircuit->FFTBinOfFreq[(m + 1) / 2];
    return m % 2 ? (n - b) % n : b;
}

// The weighted input of one node in complex time samples: the sideband
// values (times the weight, or its conjugate for the transposed product)
// placed on their bins, odd positions conjugated, transformed to time.
void ss_apply_weight(double *out, const double *x, int weight, KrylovInfo *info, bool conjugateWeight)
{
    int n = info->NumTimeSamples, count = active_count();
    // Weight index 0 stands for no weighting at all, so Weights[0] is not read.
    const double *w = weight > 0 ? info->Weights[weight] : nullptr;
    std::fill(out, out + 2 * n, 0.0);
    for (int m = 0; m < count; ++m) {
        double re = x[2 * m], im = x[2 * m + 1];
        if (w) {
            double wr = w[2 * m], wi = conjugateWeight ? -w[2 * m + 1] : w[2 * m + 1];
            // The new real part is held back in r because the imaginary part still needs the old
            // one.
            double r = re * wr - im * wi;
            im = re * wi + im * wr;
            re = r;
        }
        // The weight was applied to the value as stored, and only then is an odd position
        // conjugated. ss_output mirrors this order: it conjugates first and weights afterwards.
        int b = sideband_bin(m, n);
        out[2 * b] += re;
        out[2 * b + 1] += m % 2 ? -im : im;
    }
    cfft(out, n, 0);
}

// The conjugateWeight flag is not part of what the buffer remembers. That works because one
// product uses a single setting throughout and assign_input_buffers marks all inputs stale before
// the next one. The result has to be consumed before the signal of another node is requested.
double *ss_weighted_signal(const double *x, int weight, int node, KrylovInfo *info, bool conjugateWeight)
{
    bool stale = false;
    double *buffer = input_buffer(info, node, weight, &stale);
    if (stale)
        ss_apply_weight(buffer, x, weight, info, conjugateWeight);
    return buffer;
}

void ss_multiply_block(KrylovBlock *block, double *accum, const double *u, KrylovInfo *info)
{
    // The coefficient is real in time, so the same g[t] scales the real and the imaginary part of
    // each complex sample. Without samples the block adds nothing.
    const double *g = Compute_tdSpectrum(block, info);
    if (!g)
        return;
    for (int t = 0; t < info->NumTimeSamples; ++t) {
        accum[2 * t] += g[t] * u[2 * t];
        accum[2 * t + 1] += g[t] * u[2 * t + 1];
    }
}

// Transforms the accumulators in use and adds them, weighted, to segment y.
void ss_output(double *y, KrylovInfo *info, bool conjugateWeight)
{
    int n = info->NumTimeSamples, count = active_count();
    for (int m = 0; m < info->NumWeights; ++m) {
        // An accumulator not marked in use still holds data from an earlier row, so it must not be
        // read. A row without blocks therefore costs no transform here.
        if (!info->WeightAccumUsed[m])
            continue;
        double *Y = info->WeightAccum[m];
        // The transform is done in place and destroys the accumulated samples. The callers reset
        // the flags for each row, which makes the next use clear the accumulator first.
        cfft(Y, n, 1);
        const double *w = m > 0 ? info->Weights[m] : nullptr;
        for (int s = 0; s < count; ++s) {
            int b = sideband_bin(s, n);
            // Odd positions are conjugated again on the way out, undoing what ss_apply_weight did
            // on the way in, so x and y share one convention.
            double vr = Y[2 * b], vi = s % 2 ? -Y[2 * b + 1] : Y[2 * b + 1];
            if (w) {
                double wr = w[2 * s], wi = conjugateWeight ? -w[2 * s + 1] : w[2 * s + 1];
                y[2 * s] += wr * vr - wi * vi;
                y[2 * s + 1] += wr * vi + wi * vr;
            } else {
                y[2 * s] += vr;
                y[2 * s + 1] += vi;
            }
        }
    }
}

} // namespace

// ---- Copies -------------------------------------------------------------------------

void CopySpectralVecToFlatVec(double *flat, SpectralVector **spectra, int nodes, int freqs)
{
    // Each node takes 2 * freqs - 1 reals: DC, then real and imaginary pairs. With freqs = 4 that
    // is 7, so node 2 starts at flat[7] and its harmonic 3 sits at flat[12] and flat[13]. Node 0
    // has no segment.
    int b = 2 * freqs - 1;
    for (int i = 1; i <= nodes; ++i) {
        double *seg = flat + (size_t)(i - 1) * b;
        const SpectralVector *s = spectra[i];
        seg[0] = s[0].Re;
        for (int k = 1; k < freqs; ++k) {
            seg[2 * k - 1] = s[k].Re;
            seg[2 * k] = s[k].Im;
        }
    }
}

// The difference, spectra minus flat, replaces the contents of flat; the spectra are left
// unchanged. An imaginary part at DC is ignored.
void SubtractFlatVecFromSpectralVec(double *flat, SpectralVector **spectra, int nodes, int freqs)
{
    int b = 2 * freqs - 1;
    for (int i = 1; i <= nodes; ++i) {
        double *seg = flat + (size_t)(i - 1) * b;
        const SpectralVector *s = spectra[i];
        seg[0] = s[0].Re - seg[0];
        for (int k = 1; k < freqs; ++k) {
            seg[2 * k - 1] = s[k].Re - seg[2 * k - 1];
            seg[2 * k] = s[k].Im - seg[2 * k];
        }
    }
}

// The node number is 1-based, so node 0 must not be passed. The DC imaginary part is set to zero
// because the flat layout doesn't carry it.
void CopyFlatSegmentToSpectrum(SpectralVector *spectrum, const double *flat, int node, int freqs)
{
    const double *seg = flat + (size_t)(node - 1) * (2 * freqs - 1);
    spectrum[0] = {seg[0], 0.0};
    for (int k = 1; k < freqs; ++k)
        spectrum[k] = {seg[2 * k - 1], seg[2 * k]};
}

void CopyFlatVecToSpectralVec(SpectralVector **spectra, const double *flat, int nodes, int freqs)
{
    for (int i = 1; i <= nodes; ++i)
        CopyFlatSegmentToSpectrum(spectra[i], flat, i, freqs);
}

// The small-signal layout stores full complex pairs for every position, the first included, so a
// node takes 2 * sidebands reals. With 5 sidebands, node 2 at position 1 starts at flat[12].
void ssCopySpectralVecToFlatVec(double *flat, SpectralVector **spectra, int nodes, int sidebands)
{
    for (int i = 1; i <= nodes; ++i)
        for (int m = 0; m < sidebands; ++m) {
            flat[2 * ((size_t)(i - 1) * sidebands + m)] = spectra[i][m].Re;
            flat[2 * ((size_t)(i - 1) * sidebands + m) + 1] = spectra[i][m].Im;
        }
}

void ssCopyFlatVecToSpectralVec(SpectralVector **spectra, const double *flat, int nodes, int sidebands)
{
    for (int i = 1; i <= nodes; ++i)
        for (int m = 0; m < sidebands; ++m)
            spectra[i][m] = {flat[2 * ((size_t)(i - 1) * sidebands + m)],
                             flat[2 * ((size_t)(i - 1) * sidebands + m) + 1]};
}

// Reorders a spectrum running from the lowest to the highest sideband into centre, lower 1, upper
// 1, lower 2, upper 2 and so on, with the lower ones conjugated. This is the order sideband_bin
// expects. With 5 sidebands h is 2: p[2] goes to position 0, p[1] conjugated to 1, p[3] to 2, p[0]
// conjugated to 3 and p[4] to 4. The pairing covers 2h + 1 positions, so the count has to be odd.
void ssCopyPermSpectralVecToFlatVec(double *flat, SpectralVector **spectra, int nodes, int sidebands)
{
    int h = (sidebands - 1) / 2;
    for (int i = 1; i <= nodes; ++i) {
        double *seg = flat + 2 * (size_t)(i - 1) * sidebands;
        const SpectralVector *p = spectra[i];
        seg[0] = p[h].Re;
        seg[1] = p[h].Im;
        for (int j = 1; j <= h; ++j) {
            seg[4 * j] = p[h + j].Re;
            seg[4 * j + 1] = p[h + j].Im;
            seg[4 * j - 2] = p[h - j].Re;
            seg[4 * j - 1] = -p[h - j].Im;
        }
    }
}

// The exact inverse of ssCopyPermSpectralVecToFlatVec; the two must change together, the sign of
// the lower sidebands included.
void ssCopyFlatVecToPermSpectralVec(SpectralVector **spectra, const double *flat, int nodes, int sidebands)
{
    int h = (sidebands - 1) / 2;
    for (int i = 1; i <= nodes; ++i) {
        const double *seg = flat + 2 * (size_t)(i - 1) * sidebands;
        SpectralVector *p = spectra[i];
        p[h] = {seg[0], seg[1]};
        for (int j = 1; j <= h; ++j) {
            p[h + j] = {seg[4 * j], seg[4 * j + 1]};
            p[h - j] = {seg[4 * j - 2], -seg[4 * j - 1]};
        }
    }
}

// Expands each segment to 2 * freqs - 1 entries with DC in the middle. The negative side is the
// conjugate of the positive one, as for any real signal. With freqs = 3, DC lands at index 2,
// harmonic 2 at index 4 and its conjugate at index 0.
void CopyFlatVecToDblSidedVec(SpectralVector **dbl, const double *flat, int nodes, int freqs)
{
    int b = 2 * freqs - 1, center = freqs - 1;
    // Row 0 has no counterpart in the flat vector, so it is cleared when it exists and skipped
    // when it is null.
    if (dbl[0])
        std::fill(dbl[0], dbl[0] + b, SpectralVector{0.0, 0.0});
    for (int i = 1; i <= nodes; ++i) {
        const double *seg = flat + (size_t)(i - 1) * b;
        SpectralVector *d = dbl[i];
        d[center] = {seg[0], 0.0};
        for (int k = 1; k < freqs; ++k) {
            d[center + k] = {seg[2 * k - 1], seg[2 * k]};
            d[center - k] = {seg[2 * k - 1], -seg[2 * k]};
        }
    }
}

// Reads only the centre and the upper half. Changes made to the lower half alone are lost, since
// it is taken to be the conjugate of the upper.
void CopyDblSidedVecToFlatVec(double *flat, SpectralVector **dbl, int nodes, int freqs)
{
    int b = 2 * freqs - 1, center = freqs - 1;
    for (int i = 1; i <= nodes; ++i) {
        double *seg = flat + (size_t)(i - 1) * b;
        const SpectralVector *d = dbl[i];
        seg[0] = d[center].Re;
        for (int k = 1; k < freqs; ++k) {
            seg[2 * k - 1] = d[center + k].Re;
            seg[2 * k] = d[center + k].Im;
        }
    }
}

// Writes harmonic k alone and leaves the others in flat as they were, so a complete vector takes
// one call per harmonic. The complex vector is 1-based: node i is at cx[2 * i], and cx[0] and
// cx[1] are not read. At k = 0 the imaginary part is dropped.
void CopyCxVecHmToFlatVec(double *flat, const double *cx, int k, int nodes, int freqs)
{
    int b = 2 * freqs - 1;
    for (int i = 1; i <= nodes; ++i) {
        double *seg = flat + (size_t)(i - 1) * b;
        if (k == 0) {
            seg[0] = cx[2 * i];
        } else {
            seg[2 * k - 1] = cx[2 * i];
            seg[2 * k] = cx[2 * i + 1];
        }
    }
}

// The entries cx[0] and cx[1] are not written, so a caller that needs them zero has to clear them
// itself, as spkSolveDiagPcFlat does.
void CopyFlatVecHmToCxVec(double *cx, const double *flat, int k, int nodes, int freqs)
{
    int b = 2 * freqs - 1;
    for (int i = 1; i <= nodes; ++i) {
        const double *seg = flat + (size_t)(i - 1) * b;
        cx[2 * i] = k == 0 ? seg[0] : seg[2 * k - 1];
        cx[2 * i + 1] = k == 0 ? 0.0 : seg[2 * k];
    }
}

// ---- Products ---------------------------------------------------------------------

void spkMultiply(SparseMatrix *, SparseMatrix *, double *y, double *x, int, KrylovInfo *info)
{
    // Computes y as the Jacobian times x. Since y is cleared before x is read, the two must not
    // overlap.
    int freqs = std::min(active_count(), info->NumFreqs), nodes = info->NodeCount, n = info->NumTimeSamples;
    int b = 2 * freqs - 1;
    const int *bins = gCircuit->FFTBinOfFreq;
    std::fill(y, y + (size_t)nodes * b, 0.0);
    // The order of the two calls matters: the first sets the length with which the second
    // allocates. If either runs out of memory, y stays all zero and ErrorLevel is at least 9,
    // which is the only sign of failure the caller gets.
    if (!fit_product_buffers(info, n + 2) || !assign_input_buffers(info, false))
        return;
    // The post-weight is the outermost loop because a node's own buffer holds one weight at a
    // time. Within a pass all rows reuse the same transformed input, whereas with the rows
    // outermost each change of weight would overwrite it and force new transforms.
    for (int i = 0; i < info->NumWeights; ++i)
        for (int r = 1; r <= nodes; ++r) {
            SymbElement *row = info->SymbRowHeads[r];
            if (!row)
                continue;
            // The accumulators belong to one row in one pass. Resetting the flags is enough, as
            // each accumulator is cleared when it is first used.
            std::fill(info->WeightAccumUsed, info->WeightAccumUsed + info->NumWeights, 0);
            double *yr = y + (size_t)(r - 1) * b;
            for (SymbElement *s = row; s; s = s->NextInRow) {
                KrylovElement *element = spkRecordOf(s);
                if (!element || s->Col < 1)
                    continue;
                const double *xc = x + (size_t)(s->Col - 1) * b;
                // The linear values and quads don't depend on the post-weight, so they are added
                // in the first pass only; otherwise they would be counted once per weight.
                if (i == 0)
                    linear_and_quads(element, xc, yr, freqs);
                for (KrylovBlock *block = element->Blocks; block; block = block->Next) {
                    if (block->PostWeight != i)
                        continue;
                    bool stale = false;
                    double *buffer = input_buffer(info, s->Col, i, &stale);
                    if (stale)
                        spkApplyPostWeight(buffer, xc, i, info);
                    // Products are summed in time by pre-weight, so the row needs one transform
                    // back for each pre-weight in use, however many blocks contribute to it.
                    int m = block->PreWeight;
                    double *accum = info->WeightAccum[m];
                    if (!info->WeightAccumUsed[m]) {
                        info->WeightAccumUsed[m] = 1;
                        // The two extra reals make room for the half-complex spectrum that ffa
                        // writes over the n samples.
                        std::fill(accum, accum + n + 2, 0.0);
                    }
                    if (const double *g = Compute_tdSpectrum(block, info))
                        for (int t = 0; t < n; ++t)
                            accum[t] += g[t] * buffer[t];
                }
            }
            for (int m = 0; m < info->NumWeights; ++m) {
                if (!info->WeightAccumUsed[m])
                    continue;
                double *Y = info->WeightAccum[m];
                ffa(Y, Y, n);
                const double *w = m > 0 ? info->Weights[m] : nullptr;
                // At DC only the real part of the weight takes part, matching the single real slot
                // of the row.
                yr[0] += w ? Y[2 * bins[0]] * w[0] : Y[2 * bins[0]];
                for (int k = 1; k < large_count() && k < freqs; ++k) {
                    // The harmonic is picked from its FFT bin and multiplied by the pre-weight as
                    // a complex number. With a weight of (0, 2) and a bin value of 3 + 4i, the row
                    // gains -8 in the real part and 6 in the imaginary part.
                    double vr = Y[2 * bins[k]], vi = Y[2 * bins[k] + 1];
                    if (w) {
                        yr[2 * k - 1] += w[2 * k] * vr - w[2 * k + 1] * vi;
                        yr[2 * k] += w[2 * k] * vi + w[2 * k + 1] * vr;
                    } else {
                        yr[2 * k - 1] += vr;
                        yr[2 * k] += vi;
                    }
                }
            }
        }
}

void spkSS_Multiply(SparseMatrix *, void *, double *y, double *x, int, KrylovInfo *info)
{
    // Follows the same scheme as spkMultiply, but on complex samples and with 2 * count reals per
    // node. Here too y is cleared first and must not overlap x.
    int count = active_count(), nodes = info->NodeCount, n = info->NumTimeSamples;
    std::fill(y, y + 2 * (size_t)nodes * count, 0.0);
    // The complex signal needs 2n reals where the large-signal product needs n + 2. This call is
    // what makes the buffers grow.
    if (!fit_product_buffers(info, 2 * n + 2) || !assign_input_buffers(info, false))
        return;
    for (int i = 0; i < info->NumWeights; ++i)
        for (int r = 1; r <= nodes; ++r) {
            std::fill(info->WeightAccumUsed, info->WeightAccumUsed + info->NumWeights, 0);
            double *yr = y + 2 * (size_t)(r - 1) * count;
            for (SymbElement *s = info->SymbRowHeads[r]; s; s = s->NextInRow) {
                KrylovElement *element = spkRecordOf(s);
                if (!element)
                    continue;
                const double *xc = x + 2 * (size_t)(s->Col - 1) * count;
                if (i == 0) {
                    // The second bound keeps the index inside the NumFreqs entries of the linear
                    // values. Positions beyond it receive contributions from the blocks only.
                    for (int m = 0; m < count && m < info->NumFreqs; ++m)
                        cmac(yr + 2 * m, spkLinValues(element) + spkLinStride(element) * m, xc[2 * m], xc[2 * m + 1]);
                    if (element->QuadTable)
                        for (int m = 0; m < count && m < info->NumFreqs; ++m)
                            for (const QuadElement *q = element->QuadTable[m]; q; q = q->Next) {
                                if (q->InputHarmonic >= count)
                                    continue;
                                double re = xc[2 * q->InputHarmonic], im = xc[2 * q->InputHarmonic + 1];
                                // A quad is a real 2x2 matrix acting on the real and imaginary
                                // parts, so it can also express a dependence on the conjugate of
                                // the input, which a single complex factor can't.
                                yr[2 * m] += q->Re11 * re + q->Im12 * im;
                                yr[2 * m + 1] += q->Im21 * re + q->Re22 * im;
                            }
                }
                for (KrylovBlock *block = element->Blocks; block; block = block->Next) {
                    if (block->PostWeight != i)
                        continue;
                    // The signal is fetched anew for each block, but it is transformed only if the
                    // buffer holds another node or weight, so successive blocks of an element
                    // share one transform.
                    const double *u = ss_weighted_signal(xc, i, s->Col, info, false);
                    double *accum = info->WeightAccum[block->PreWeight];
                    if (!info->WeightAccumUsed[block->PreWeight]) {
                        info->WeightAccumUsed[block->PreWeight] = 1;
                        std::fill(accum, accum + 2 * n, 0.0);
                    }
                    ss_multiply_block(block, accum, u, info);
                }
            }
            ss_output(yr, info, false);
        }
}

void spkSS_TranspMultiply(SparseMatrix *, void *, double *y, double *x, KrylovInfo *info)
{
    // Applies the transpose of spkSS_Multiply taken over the real and imaginary parts, which for a
    // complex factor means its conjugate. Columns are walked instead of rows, and the two weights
    // change places: the input takes the conjugated pre-weight and the output the conjugated
    // post-weight.
    int count = active_count(), nodes = info->NodeCount, n = info->NumTimeSamples;
    std::fill(y, y + 2 * (size_t)nodes * count, 0.0);
    // Passing true counts the readers along rows, because here the input is indexed by s->Row. It
    // has to agree with the node given to ss_weighted_signal below.
    if (!fit_product_buffers(info, 2 * n + 2) || !assign_input_buffers(info, true))
        return;
    for (int i = 0; i < info->NumWeights; ++i)
        for (int j = 1; j <= nodes; ++j) {
            std::fill(info->WeightAccumUsed, info->WeightAccumUsed + info->NumWeights, 0);
            double *yj = y + 2 * (size_t)(j - 1) * count;
            for (SymbElement *s = info->SymbColHeads[j]; s; s = s->NextInCol) {
                KrylovElement *element = spkRecordOf(s);
                if (!element)
                    continue;
                const double *xb = x + 2 * (size_t)(s->Row - 1) * count;
                if (i == 0) {
                    for (int m = 0; m < count && m < info->NumFreqs; ++m) {
                        const double *l = spkLinValues(element) + spkLinStride(element) * m;
                        // A factor a + bi acts on the two parts as the matrix [a -b; b a]. Its
                        // transpose [a b; -b a] is multiplication by a - bi, hence the sign
                        // change.
                        double conj[2] = {l[0], -l[1]};
                        cmac(yj + 2 * m, conj, xb[2 * m], xb[2 * m + 1]);
                    }
                    if (element->QuadTable)
                        for (int k = 0; k < count && k < info->NumFreqs; ++k)
                            for (const QuadElement *q = element->QuadTable[k]; q; q = q->Next) {
                                int M = q->InputHarmonic;
                                if (M >= count)
                                    continue;
                                // Both levels of the quad are transposed: harmonic k is now read
                                // and M written, and Im12 and Im21 trade places. For a quad with
                                // Im12 = 5 alone, the direct product adds 5 times the input's
                                // imaginary part to the output's real part; here 5 times the real
                                // part of xb at k goes to the imaginary part of yj at M.
                                yj[2 * M] += q->Re11 * xb[2 * k] + q->Im21 * xb[2 * k + 1];
                                yj[2 * M + 1] += q->Im12 * xb[2 * k] + q->Re22 * xb[2 * k + 1];
                            }
                }
                for (KrylovBlock *block = element->Blocks; block; block = block->Next) {
                    // The outer loop now runs over pre-weights, since these weight the input here,
                    // and the accumulators are grouped by post-weight.
                    if (block->PreWeight != i)
                        continue;
                    const double *u = ss_weighted_signal(xb, i, s->Row, info, true);
                    double *accum = info->WeightAccum[block->PostWeight];
                    if (!info->WeightAccumUsed[block->PostWeight]) {
                        info->WeightAccumUsed[block->PostWeight] = 1;
                        std::fill(accum, accum + 2 * n, 0.0);
                    }
                    // Multiplying by a real g[t] sample by sample is its own transpose, so the
                    // block step is the same as in the direct product.
                    ss_multiply_block(block, accum, u, info);
                }
            }
            ss_output(yj, info, true);
        }
}
