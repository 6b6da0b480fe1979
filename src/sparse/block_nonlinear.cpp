// Nonlinear harmonic-balance loads: the derivative waveform dI/dV (or dQ/dV)
// of a device, sampled over one period, becomes through its spectrum G the
// conversion matrix of the linearised device. A product g(t) v(t) couples
// voltage harmonic c to current harmonic r through G at the difference and
// at the sum of their bins; sums beyond N/2 fold back as conjugates.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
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

// One conversion matrix of a load and the post-weight of its columns.
struct ConversionTarget {
    ConversionMatrix *matrix;
    const SpectralVector *post;
};

bool Finite(cplx z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// The two terms of entry (r, c), r and c from 1: the first, linear, at the
// difference of their bins (conjugated above the diagonal; on the diagonal
// G_0 with its imaginary part dropped), and the second, conjugate-linear, at
// their sum or, beyond N/2, at the folded sum N - s conjugated; -1 where the
// entry has none. Bins ascend with the frequency index, so a term exists
// exactly where its bin lies within the limit. The slots index the table of
// LoadConversions: m the bin m, h + m its conjugate, 2 h the real G_0.
struct EntryTerms {
    int first, second;
};
inline EntryTerms TermsOf(int r, int c, const int *bins, int limit, int size, int h, bool diagonalOnly)
{
    EntryTerms t{-1, -1};
    if (r == c)
        t.first = 2 * h;
    else if (diagonalOnly)
        return t;
    else {
        const int d = bins[r] - bins[c];
        if (d >= 0 ? d < limit : -d < limit)
            t.first = d >= 0 ? d : h - d;
    }
    if (diagonalOnly)
        return t;
    const int s = bins[r] + bins[c];
    if (s <= limit)
        t.second = s;
    else if (size - s < limit)
        t.second = h + size - s;
    return t;
}

// The entries of harmonics 1 and up of every target, entry by entry, in the
// complex arithmetic of any value, each entry summed in the order of its
// terms (first, then second).
void FillConversions(const ConversionTarget *targets, int count, const cplx *slots, int h, int limit,
                     bool diagonalOnly, const cplx *pre, const cplx *const *weights)
{
    const int n = gCircuit->NumLargeSignalFreqs, size = gCircuit->NumTimePoints;
    const int *bins = gCircuit->FFTBinOfFreq;
    for (int r = 1; r < n; ++r)
        for (int c = diagonalOnly ? r : 1; c < (diagonalOnly ? r + 1 : n); ++c) {
            const EntryTerms t = TermsOf(r, c, bins, limit, size, h, diagonalOnly);
            if (t.first >= 0) {
                const cplx u = slots[t.first] * pre[r];
                for (int k = 0; k < count; ++k)
                    spbAddLinear(spbBlockAt(targets[k].matrix, r, c), u * weights[k][c]);
            }
            if (t.second >= 0) {
                const cplx u = slots[t.second] * pre[r];
                for (int k = 0; k < count; ++k)
                    spbAddConjugateLinear(spbBlockAt(targets[k].matrix, r, c), u * std::conj(weights[k][c]));
            }
        }
}

// One entry (r, c) that has a term, and the slot pair of its terms (TermsOf's,
// a missing term pointing at the slot 2 h + 1, which holds 0).
struct RowEntry {
    int column, first, second;
};

// The entries of row r that have a term, in column order. As the bins
// ascend, the columns of each kind of term are one run: |b_r - b_c| < limit,
// b_c <= limit - b_r (the sum) and b_c > N - limit - b_r (the folded sum),
// so a row costs the entries it has rather than the n columns.
void AddRowTerms(int r, int limit, int h, std::vector<RowEntry> *entries)
{
    const int n = gCircuit->NumLargeSignalFreqs, size = gCircuit->NumTimePoints;
    const int *bins = gCircuit->FFTBinOfFreq, *begin = bins + 1, *end = bins + n;
    const int br = bins[r], zero = 2 * h + 1;
    auto after = [&](int value) { return (int)(std::upper_bound(begin, end, value) - bins); };
    const int near_from = after(br - limit), near_to = (int)(std::lower_bound(begin, end, br + limit) - bins);
    const int sum_to = after(limit - br), folded_from = after(size - limit - br);
    for (int c = 1; c < n;) {
        const bool near = c >= near_from && c < near_to, sum = c < sum_to, folded = c >= folded_from;
        if (!near && !sum && !folded) {
            c = std::min(near_from > c ? near_from : n, folded_from > c ? folded_from : n);
            continue;
        }
        const int first = !near ? zero : c == r ? 2 * h : c < r ? br - bins[c] : h + bins[c] - br;
        const int second = sum ? br + bins[c] : folded ? h + size - br - bins[c] : zero;
        entries->push_back({c, first, second});
        ++c;
    }
}

// The entries with a term of every row for one grid and bandwidth, row r
// from start[r - 1] to start[r]. A table is kept while its grid and
// bandwidth stay; a few are kept side by side, as the waveforms of one
// circuit differ in bandwidth.
struct TermTable {
    int n = 0, size = 0, limit = 0;
    std::vector<int> bins, start;
    std::vector<RowEntry> entries;
};

const TermTable &TermsFor(int limit)
{
    static TermTable tables[4];
    static int next = 0;
    const int n = gCircuit->NumLargeSignalFreqs, size = gCircuit->NumTimePoints;
    const int *bins = gCircuit->FFTBinOfFreq;
    for (const TermTable &t : tables)
        if (t.limit == limit && t.n == n && t.size == size && std::equal(bins, bins + n, t.bins.begin(), t.bins.end()))
            return t;
    TermTable &t = tables[next];
    next = (next + 1) % 4;
    t.n = n;
    t.size = size;
    t.limit = limit;
    t.bins.assign(bins, bins + n);
    t.entries.clear();
    t.start.assign(1, 0);
    for (int r = 1; r < n; ++r) {
        AddRowTerms(r, limit, limit + 1, &t.entries);
        t.start.push_back((int)t.entries.size());
    }
    return t;
}

// x y as the complex product forms it when no part overflows (no NaN to
// recover from), and with a real y, whose zero imaginary part then changes
// nothing but the sign of a zero, the real scaling it reduces to.
template <bool real>
inline cplx Times(cplx x, cplx y)
{
    if constexpr (real)
        return {x.real() * y.real(), x.imag() * y.real()};
    else
        return {x.real() * y.real() - x.imag() * y.imag(), x.real() * y.imag() + x.imag() * y.real()};
}

// The terms of one row into one target through complex column weights: each
// entry adds its first term, then its second, the sums of FillConversions.
// `terms` holds the two terms of each entry, times the row factor.
void AddRow(double *__restrict row, const cplx *__restrict weight, const cplx *__restrict conjugateWeight,
            const RowEntry *__restrict entries, int count, const cplx *__restrict terms)
{
    for (int i = 0; i < count; ++i) {
        const int c = entries[i].column;
        const cplx a = Times<false>(terms[2 * i], weight[c]), b = Times<false>(terms[2 * i + 1], conjugateWeight[c]);
        double *block = row + 4 * c;
        block[0] = block[0] + a.real() + b.real();
        block[1] = block[1] - a.imag() + b.imag();
        block[2] = block[2] + a.imag() + b.imag();
        block[3] = block[3] + a.real() - b.real();
    }
}

// The two terms z and u of an entry laid out as the parts of the blocks they
// add, (Re z, -Im z, Im z, Re z) and (Re u, Im u, Im u, -Re u).
inline void LayOutParts(double *parts, cplx z, cplx u)
{
    parts[0] = z.real();
    parts[1] = -z.imag();
    parts[2] = z.imag();
    parts[3] = z.real();
    parts[4] = u.real();
    parts[5] = u.imag();
    parts[6] = u.imag();
    parts[7] = -u.real();
}

// The same through real column weights w_c: with the two terms z and u of
// an entry laid out as the blocks they add, (Re z, -Im z, Im z, Re z) and
// (Re u, Im u, Im u, -Re u), each part is w_c times one of them, a negated
// product being the product of the negated part.
void AddRowReal(double *__restrict row, const cplx *__restrict weight, const RowEntry *__restrict entries, int count,
                const double *__restrict parts)
{
    for (int i = 0; i < count; ++i) {
        const int c = entries[i].column;
        const double w = weight[c].real(), *t = parts + 8 * i;
        double *block = row + 4 * c;
        block[0] = block[0] + t[0] * w + t[4] * w;
        block[1] = block[1] + t[1] * w + t[5] * w;
        block[2] = block[2] + t[2] * w + t[6] * w;
        block[3] = block[3] + t[3] * w + t[7] * w;
    }
}

// The same entries row by row, every row factor, weight and spectrum value
// below kTame in magnitude, so that no product or sum overflows: a missing
// term then adds a zero, which leaves an entry as it is (entries accumulate
// from +0, so none is -0). The terms of a row, times its factor, are formed
// once for every target.
constexpr double kTame = 1e100;
constexpr int kAhead = 1;

// The blocks are far larger than the caches: the entries row r + kAhead of
// every target will add to are asked for while row r's are added.
void PrefetchAhead(const TermTable &table, const ConversionTarget *targets, int count, int r)
{
    if (r + kAhead >= table.n)
        return;
    const int ahead = r + kAhead;
    const RowEntry *next = table.entries.data() + table.start[(size_t)(ahead - 1)];
    const int next_width = table.start[(size_t)ahead] - table.start[(size_t)(ahead - 1)];
    if (next_width == 0)
        return;
    for (int k = 0; k < count; ++k) {
        const double *from = targets[k].matrix[ahead].Row + 4 * next[0].column;
        const double *to = targets[k].matrix[ahead].Row + 4 * next[next_width - 1].column + 4;
        for (const double *line = from; line < to; line += 8)
            __builtin_prefetch(line, 1);
    }
}

// Two or four doubles side by side: the element-wise sums and products of a
// vector are those of its lanes, each the one IEEE operation on its own.
typedef double Pair __attribute__((vector_size(2 * sizeof(double))));
typedef double Quad __attribute__((vector_size(4 * sizeof(double))));

template <typename Lanes> __attribute__((always_inline)) inline void LoadLanes(Lanes *lanes, const double *from)
{
    std::memcpy(lanes, from, sizeof *lanes);
}

template <typename Lanes> __attribute__((always_inline)) inline void Broadcast(Lanes *lanes, double value)
{
    for (size_t j = 0; j < sizeof *lanes / sizeof value; ++j)
        (*lanes)[j] = value;
}

// The rows when every target's column weights are real: in one pass over a
// row's entries the two terms of each, times the row factor, are laid out
// once as the parts AddRowReal reads, (Re z, -Im z, Im z, Re z) and (Re u,
// Im u, Im u, -Re u), and added into the block of every target with its
// sums, part times weight lane by lane, so each entry of each target sees the
// same operations in the same order. With real row factors x the parts are
// those of the slots, laid out once per load in `slotParts` (8 per slot: the
// first term's, then the second's), times x: (-Im g) x is -(Im g x), as the
// sign of a product is that of its factors and its rounding symmetric (every
// value here is finite). `Lanes` is the width the block is added in: two
// halves of two doubles, or the whole block of four where the processor has
// the wider registers; the operations on each double, and so every result,
// are the same for both.
template <bool realRows, int count, typename Lanes>
__attribute__((always_inline)) inline void FillRowsRealColumnsIn(const ConversionTarget *targets, const cplx *slots,
                                                                 const double *slotParts, const TermTable &table,
                                                                 const cplx *pre, const double *columnParts)
{
    constexpr int width = sizeof(Lanes) / sizeof(double), pieces = 4 / width;
    for (int r = 1; r < table.n; ++r) {
        const RowEntry *entries = table.entries.data() + table.start[(size_t)(r - 1)];
        const int row_width = table.start[(size_t)r] - table.start[(size_t)(r - 1)];
        double *rows[count];
        const double *columnWeights[count];
        for (int k = 0; k < count; ++k) {
            rows[k] = targets[k].matrix[r].Row;
            columnWeights[k] = columnParts + 4 * (size_t)table.n * (size_t)k;
        }
        PrefetchAhead(table, targets, count, r);
        const cplx x = pre[r];
        Lanes row_factor;
        Broadcast(&row_factor, x.real());
        for (int i = 0; i < row_width; ++i) {
            const RowEntry e = entries[i];
            Lanes z_lanes[pieces], u_lanes[pieces];
            if constexpr (realRows) {
                for (int j = 0; j < pieces; ++j) {
                    LoadLanes(&z_lanes[j], slotParts + 8 * (size_t)e.first + width * j);
                    LoadLanes(&u_lanes[j], slotParts + 8 * (size_t)e.second + 4 + width * j);
                    z_lanes[j] = z_lanes[j] * row_factor;
                    u_lanes[j] = u_lanes[j] * row_factor;
                }
            } else {
                double parts[8];
                LayOutParts(parts, Times<false>(slots[e.first], x), Times<false>(slots[e.second], x));
                for (int j = 0; j < pieces; ++j) {
                    LoadLanes(&z_lanes[j], parts + width * j);
                    LoadLanes(&u_lanes[j], parts + 4 + width * j);
                }
            }
#pragma GCC unroll 4
            for (int k = 0; k < count; ++k) {
                Lanes weight;
                LoadLanes(&weight, columnWeights[k] + 4 * (size_t)e.column);
                double *block = rows[k] + 4 * (size_t)e.column;
                for (int j = 0; j < pieces; ++j) {
                    Lanes sum;
                    LoadLanes(&sum, block + width * j);
                    sum = sum + z_lanes[j] * weight + u_lanes[j] * weight;
                    std::memcpy(block + width * j, &sum, sizeof sum);
                }
            }
        }
    }
}

template <bool realRows, int count>
void FillRowsRealColumns(const ConversionTarget *targets, const cplx *slots, const double *slotParts,
                         const TermTable &table, const cplx *pre, const double *columnParts)
{
    FillRowsRealColumnsIn<realRows, count, Pair>(targets, slots, slotParts, table, pre, columnParts);
}

template <bool realRows, int count>
__attribute__((target("avx"))) void FillRowsRealColumnsWide(const ConversionTarget *targets, const cplx *slots,
                                                            const double *slotParts, const TermTable &table,
                                                            const cplx *pre, const double *columnParts)
{
    FillRowsRealColumnsIn<realRows, count, Quad>(targets, slots, slotParts, table, pre, columnParts);
}

int blockFillLanes = 0;

// The real-column rows for `count` targets, in the widest lanes the
// processor offers unless pairs are asked for.
template <bool realRows, int count>
void FillRowsRealColumnsAnyWidth(const ConversionTarget *targets, const cplx *slots, const double *slotParts,
                                 const TermTable &table, const cplx *pre, const double *columnParts)
{
    static const bool wide = __builtin_cpu_supports("avx");
    if (wide && blockFillLanes != 2)
        FillRowsRealColumnsWide<realRows, count>(targets, slots, slotParts, table, pre, columnParts);
    else
        FillRowsRealColumns<realRows, count>(targets, slots, slotParts, table, pre, columnParts);
}

template <bool realRows>
void FillRows(const ConversionTarget *targets, int count, const cplx *slots, int limit, const cplx *pre,
              const cplx *const *weights, const cplx *const *conjugateWeights, const bool *realColumns)
{
    const TermTable &table = TermsFor(limit);
    if (std::all_of(realColumns, realColumns + count, [](bool x) { return x; })) {
        // The parts of every slot (bins 0..limit, their conjugates, the
        // real G_0 and the 0) for real row factors.
        static std::vector<double> slot_parts;
        if constexpr (realRows) {
            const size_t slot_count = 2 * (size_t)(limit + 1) + 2;
            slot_parts.resize(8 * slot_count);
            for (size_t m = 0; m < slot_count; ++m)
                LayOutParts(slot_parts.data() + 8 * m, slots[m], slots[m]);
        }
        // Each target's column weights four times over, a whole block's.
        static std::vector<double> column_parts;
        column_parts.resize(4 * (size_t)table.n * (size_t)count);
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < table.n; ++c)
                std::fill_n(column_parts.data() + 4 * ((size_t)table.n * k + c), 4, weights[k][c].real());
        const double *parts = slot_parts.data(), *columns = column_parts.data();
        switch (count) {
        case 1:
            return FillRowsRealColumnsAnyWidth<realRows, 1>(targets, slots, parts, table, pre, columns);
        case 2:
            return FillRowsRealColumnsAnyWidth<realRows, 2>(targets, slots, parts, table, pre, columns);
        case 3:
            return FillRowsRealColumnsAnyWidth<realRows, 3>(targets, slots, parts, table, pre, columns);
        default:
            return FillRowsRealColumnsAnyWidth<realRows, 4>(targets, slots, parts, table, pre, columns);
        }
    }
    static std::vector<cplx> terms;
    static std::vector<double> parts;
    terms.resize(2 * (size_t)table.n);
    parts.resize(8 * (size_t)table.n);
    // The terms in the layout each kind of column weight reads.
    const bool anyReal = std::any_of(realColumns, realColumns + count, [](bool x) { return x; });
    const bool anyComplex = !std::all_of(realColumns, realColumns + count, [](bool x) { return x; });
    for (int r = 1; r < table.n; ++r) {
        const RowEntry *entries = table.entries.data() + table.start[(size_t)(r - 1)];
        const int width = table.start[(size_t)r] - table.start[(size_t)(r - 1)];
        for (int i = 0; i < width; ++i) {
            const cplx z = Times<realRows>(slots[entries[i].first], pre[r]);
            const cplx u = Times<realRows>(slots[entries[i].second], pre[r]);
            if (anyComplex) {
                terms[2 * (size_t)i] = z;
                terms[2 * (size_t)i + 1] = u;
            }
            if (anyReal)
                LayOutParts(parts.data() + 8 * (size_t)i, z, u);
        }
        PrefetchAhead(table, targets, count, r);
        for (int k = 0; k < count; ++k) {
            double *row = targets[k].matrix[r].Row;
            if (realColumns[k])
                AddRowReal(row, weights[k], entries, width, parts.data());
            else
                AddRow(row, weights[k], conjugateWeights[k], entries, width, terms.data());
        }
    }
}

// The conversion matrices of one derivative spectrum g at bandwidth a into
// every target: `capacitive` multiplies every entry of row r by j omega_r
// (a charge), P is the pre-weight shared by the targets, each target's
// post-weight its own. The products that do not depend on the target are
// formed once for all of them. Terms at bins whose value is exactly 0 are
// left out when every weight is finite: they would add a zero to an entry,
// which leaves it as it is (entries accumulate from +0, so none is -0). A
// constant waveform thus loads its diagonal alone, and a zero one nothing.
void LoadConversions(const ConversionTarget *targets, int count, const double *g, int a, const SpectralVector *p,
                     bool capacitive)
{
    int n = gCircuit->NumLargeSignalFreqs, size = gCircuit->NumTimePoints;
    const int *bins = gCircuit->FFTBinOfFreq;
    int limit = std::min(a, size / 2);
    if (limit == 0 || count == 0)
        return;
    // The row factors (j omega for a charge, times the row weight) and the
    // column weights, once per load rather than once per entry.
    static std::vector<cplx> pre_of, weight_of[4], conjugate_of[4], slots;
    const cplx *weights[4], *conjugates[4];
    bool real_columns[4];
    pre_of.resize((size_t)n);
    auto tame = [](cplx z) { return std::fabs(z.real()) <= kTame && std::fabs(z.imag()) <= kTame; };
    bool finite = true, bounded = true, real_rows = true;
    for (int r = 0; r < n; ++r) {
        const cplx row = capacitive ? kJ * spbOmega(r) : cplx(1.0, 0.0);
        const cplx x = row * spbWeight(p, r);
        pre_of[(size_t)r] = x;
        finite = finite && Finite(x);
        bounded = bounded && tame(x);
        real_rows = real_rows && (r == 0 || x.imag() == 0.0);
    }
    for (int k = 0; k < count; ++k) {
        weight_of[k].resize((size_t)n);
        conjugate_of[k].resize((size_t)n);
        real_columns[k] = true;
        for (int c = 0; c < n; ++c) {
            const cplx w = spbWeight(targets[k].post, c);
            weight_of[k][(size_t)c] = w;
            conjugate_of[k][(size_t)c] = std::conj(w);
            finite = finite && Finite(w);
            bounded = bounded && tame(w);
            real_columns[k] = real_columns[k] && (c == 0 || w.imag() == 0.0);
        }
        weights[k] = weight_of[k].data();
        conjugates[k] = conjugate_of[k].data();
    }
    if (finite) {
        int top = limit;
        while (top >= 0 && g[2 * top] == 0.0 && g[2 * top + 1] == 0.0)
            --top;
        if (top < 0)
            return;
        limit = std::min(limit, top + 1);
    }
    // The slots: bins 0..limit, their conjugates, the real G_0 and a 0.
    const int h = limit + 1;
    slots.resize(2 * (size_t)h + 2);
    for (int m = 0; m < h; ++m) {
        slots[(size_t)m] = spbBin(g, m);
        slots[(size_t)(h + m)] = std::conj(slots[(size_t)m]);
        bounded = bounded && tame(slots[(size_t)m]);
    }
    slots[2 * (size_t)h] = g[0];
    slots[2 * (size_t)h + 1] = 0.0;
    const cplx *pre = pre_of.data();
    const bool diagonalOnly = a == 1;
    if (!diagonalOnly && bounded) {
        if (real_rows)
            FillRows<true>(targets, count, slots.data(), limit, pre, weights, conjugates, real_columns);
        else
            FillRows<false>(targets, count, slots.data(), limit, pre, weights, conjugates, real_columns);
    } else
        FillConversions(targets, count, slots.data(), h, limit, diagonalOnly, pre, weights);
    const cplx g0 = g[0];
    for (int k = 0; k < count; ++k) {
        ConversionMatrix *m = targets[k].matrix;
        const SpectralVector *q = targets[k].post;
        const cplx *wq = weights[k];
        if (!capacitive)
            spbBlockAt(m, 0, 0)[0] += g0.real() * (spbWeight(p, 0) * spbWeight(q, 0)).real();
        if (diagonalOnly)
            continue;
        // DC row and column: the DC current collects each harmonic product
        // from both halves of the two-sided spectrum, hence the 2 on the
        // row. A charge has no DC current, so the capacitive row stays empty.
        for (int j = 1; j < n; ++j) {
            if (bins[j] >= limit)
                break;
            cplx gj = spbBin(g, bins[j]);
            if (!capacitive) {
                cplx z = gj * spbWeight(p, 0) * std::conj(wq[j]);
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
}

// The loads of one element through LoadConversions. A reduced matrix holds
// only same-frequency blocks: a wider load is restricted to them instead of
// writing couplings into its shared row.
void LoadConversion(ConversionMatrix *m, const double *g, int a, const SpectralVector *p, const SpectralVector *q,
                    bool capacitive)
{
    const ConversionTarget target{m, q};
    LoadConversions(&target, 1, g, spbIsReduced(m) ? std::min(a, 1) : a, p, capacitive);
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

void spbSetBlockFillLanes(int lanes) { blockFillLanes = lanes; }

int Load_FreqNonlinearR_Freq(SparseElement *e, double *g, int a, const SpectralVector *p, const SpectralVector *q)
{
    if (gCircuit->KrylovActive)
        return spkRouteNonlinear(e, g, p, q, false);
    if (!HasBlock(e))
        return 0;
    if (int status = spbPrepareCouplings(e, a); status != 0)
        return status;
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
    if (int status = spbPrepareCouplings(e, a); status != 0)
        return status;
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

namespace {

bool FiniteWeight(const SpectralVector *w)
{
    const int n = gCircuit->NumLargeSignalFreqs;
    return !w || std::all_of(w, w + n, [](const SpectralVector &x) { return std::isfinite(x.Re) && std::isfinite(x.Im); });
}

} // namespace

int spbLoadDualWeightNonlinearBlocks(SparseElement *const *elements, const SpectralVector *const *posts, int count,
                                     double *waveform, int full, const SpectralVector *p)
{
    const int samples = gCircuit->NumTimePoints;
    // A waveform of zeros has a spectrum of zeros, which adds nothing through
    // finite weights: it is not transformed, and it is given the bandwidth a
    // transform would have given it.
    const bool routed = gCircuit->KrylovActive != 0;
    const bool zero = !routed && std::all_of(waveform, waveform + samples, [](double x) { return x == 0.0; }) &&
                      FiniteWeight(p) && std::all_of(posts, posts + count, FiniteWeight);
    const int b = zero ? (full ? samples / 2 + 1 : 0) : PrepareSpectrum(waveform, full, LargestOmega());
    if (!zero) {
        // Elements of distinct matrices share their products. An element the
        // shared kernel does not serve (routed, without a block or reduced)
        // is loaded on its own; one whose matrix is pending loads the pending
        // ones first, so that every matrix receives its loads in order.
        // Marked elements take their full matrices before the kernel is
        // chosen, so that they share it as full ones.
        for (int i = 0; i < count; ++i)
            if (!routed)
                if (int status = spbPrepareCouplings(elements[i], b); status != 0)
                    return status;
        ConversionTarget targets[4];
        int pending = 0;
        auto flush = [&]() {
            LoadConversions(targets, pending, waveform, b, p, false);
            pending = 0;
        };
        for (int i = 0; i < count; ++i) {
            SparseElement *e = elements[i];
            if (routed || !HasBlock(e) || spbIsReduced(e->ConversionMatrix)) {
                Load_FreqNonlinearR_Freq(e, waveform, b, p, posts[i]);
                continue;
            }
            if (pending == 4 || std::any_of(targets, targets + pending, [&](const ConversionTarget &t) {
                    return t.matrix == e->ConversionMatrix;
                }))
                flush();
            targets[pending++] = {e->ConversionMatrix, posts[i]};
        }
        flush();
    }
    if (b > 0)
        for (int i = 0; i < count; ++i)
            spbSetBandwidth(elements[i], std::min(SmallSignalCount(), b));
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
