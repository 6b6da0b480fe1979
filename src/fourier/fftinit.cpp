// FFT size and frequency map of a multi-tone harmonic-balance analysis. Every
// mixing product k of the analysis is mapped onto one bin of a real FFT,
// bin(k) = sum k_i s_i, by the spacings s_i chosen here: packed (default), box,
// manual (netlist variables) or a generated compact map.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "fourier/fourier.h"
#include "utils/utils.h"

namespace {

// Products of spacings, orders and sizes are kept in 64 bits and checked
// against this, so an overflow is a failure and never wraps.
constexpr long long kIntLimit = INT_MAX;

int FundamentalCount(const FrequencyMap *map) { return map->LastFundamental + 1; }

// Smallest power of two >= value, or 0 past the int range.
long long NextPowerOfTwo(long long value)
{
    // Any value up to 1 gives 1. The largest result is 2^30, since the next doubling passes
    // INT_MAX, so every value above 2^30 gives 0 and callers must test for that.
    long long p = 1;
    while (p < value) {
        p *= 2;
        if (p > kIntLimit)
            return 0;
    }
    return p;
}

// Takes the spacings from __fmap1, __fmap2 and so on, one per fundamental and each required.
// __fftsize is optional: without it ManualFFTSize keeps the 0 set by
// CalculateFreqOrdersAndSpacing, and CalculateFFTSize then derives the size from the first
// spacing.
int ReadManualMap(FrequencyMap *map)
{
    int count = FundamentalCount(map);
    for (int i = 1; i <= count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "__fmap%d", i);
        int spacing = 0;
        if (!cehGetIntegerVar(name, &spacing)) {
            PrintErrorMessages(5, nullptr, "Variable %s wasn't specified.\n", name);
            return 0;
        }
        map->Spacing[i - 1] = spacing;
    }
    int size = 0;
    if (cehGetIntegerVar("__fftsize", &size)) {
        if (size < 1) {
            PrintErrorMessages(5, nullptr, "Invalid __fftsize specified.\n");
            return 0;
        }
        map->ManualFFTSize = size;
        status_printf("Read in manually specified FFT size of %d\n", size);
    }
    return 1;
}

// Mixing products in the order of the compact-map generator: while all earlier
// entries are zero an entry runs 0..Order, after that it is limited by what is
// left of MaxOrder.
void GenerateMix(int depth, int count, const int *orders, int maxOrder, bool allZero, int orderSum,
                 int *vector, std::vector<int> *products)
{
    if (depth == count) {
        products->insert(products->end(), vector, vector + count);
        return;
    }
    // The first non-zero entry is never negative, so of a product and its mirror image only one is
    // listed. With orders 1, 1 and MaxOrder 2 the list is (0,0), (0,1), (1,-1), (1,0), (1,1).
    int low = 0, high = orders[depth];
    if (!allZero) {
        // The first non-zero entry may itself exceed MaxOrder, as only its own order bounds it.
        // The inner max then turns the negative remainder into 0, which forces the later entries
        // to zero.
        high = std::min(orders[depth], std::max(0, maxOrder - orderSum));
        low = -high;
    }
    for (int k = low; k <= high; ++k) {
        vector[depth] = k;
        GenerateMix(depth + 1, count, orders, maxOrder, allZero && k == 0, orderSum + std::abs(k), vector,
                    products);
    }
    vector[depth] = 0;
}

// Largest |c_i|, |c_j|, and |c_i| + |c_j| where both are non-zero, over the
// products' coefficients on pseudo-fundamentals i and j.
void determineTwoToneOrders(const std::vector<long long> &coefficients, int pseudoCount, int i, int j,
                            long long *a, long long *b, long long *c)
{
    *a = *b = *c = 0;
    // The coefficients lie flat, pseudoCount of them per product, so p steps from one product to
    // the next.
    for (size_t p = 0; p < coefficients.size(); p += pseudoCount) {
        long long ci = std::llabs(coefficients[p + i]), cj = std::llabs(coefficients[p + j]);
        *a = std::max(*a, ci);
        *b = std::max(*b, cj);
        if (ci != 0 && cj != 0)
            *c = std::max(*c, ci + cj);
    }
}

// Spacings of the pseudo-fundamentals whose basis rows are given (each row a
// combination of the real fundamentals); false on overflow.
bool DoGenerateMap(const std::vector<std::vector<long long>> &rows, const std::vector<int> &products,
                   int count, std::vector<long long> *spacings)
{
    // Each call joins the two pseudo-fundamentals that share the shortest two-tone map into one,
    // solves the smaller problem by recursion, and spreads the joint spacing back over the pair.
    // One row fewer per level ends the recursion at a single row, whose spacing is 1.
    int pseudoCount = int(rows.size());
    if (pseudoCount == 1) {
        spacings->assign(1, 1);
        return true;
    }
    // Rewrites each product in terms of the current rows. A joined row carries the coefficient ti
    // * c_i + tj * c_j, which is the position doMap gave that pair.
    std::vector<long long> coefficients(products.size() / count * pseudoCount);
    for (size_t p = 0, q = 0; p < products.size(); p += count, q += pseudoCount)
        for (int r = 0; r < pseudoCount; ++r) {
            long long sum = 0;
            for (int f = 0; f < count; ++f)
                sum += rows[r][f] * products[p + f];
            coefficients[q + r] = sum;
        }
    int bestI = -1, bestJ = -1, bestLength = 0, bestTi = 0, bestTj = 0;
    for (int i = 0; i < pseudoCount; ++i)
        for (int j = i + 1; j < pseudoCount; ++j) {
            long long a, b, c;
            determineTwoToneOrders(coefficients, pseudoCount, i, j, &a, &b, &c);
            // Keeps the three orders well inside int for the casts below, and the 64-bit products
            // inside doMap far from overflow.
            if (a > kIntLimit / 4 || b > kIntLimit / 4 || c > kIntLimit / 4)
                return false;
            int ti, tj;
            int length = doMap(int(a), int(b), int(c), &ti, &tj);
            if (length <= 0)
                return false;
            // The strict comparison keeps the first pair found among equally short ones, so the
            // result depends on the order of the fundamentals.
            if (bestI < 0 || length < bestLength) {
                bestI = i, bestJ = j, bestLength = length, bestTi = ti, bestTj = tj;
            }
        }
    std::vector<std::vector<long long>> merged;
    for (int r = 0; r < pseudoCount; ++r) {
        if (r == bestJ)
            continue;
        if (r != bestI) {
            merged.push_back(rows[r]);
            continue;
        }
        std::vector<long long> row(count);
        for (int f = 0; f < count; ++f) {
            row[f] = bestTi * rows[bestI][f] + bestTj * rows[bestJ][f];
            if (std::llabs(row[f]) > kIntLimit)
                return false;
        }
        merged.push_back(row);
    }
    std::vector<long long> inner;
    if (!DoGenerateMap(merged, products, count, &inner))
        return false;
    spacings->assign(pseudoCount, 0);
    for (int r = 0, m = 0; r < pseudoCount; ++r) {
        if (r == bestJ)
            continue;
        (*spacings)[r] = inner[m++];
    }
    // bestI is less than bestJ, so dropping row bestJ leaves the joined row at index bestI in the
    // smaller problem too.
    long long mergedSpacing = inner[bestI];
    (*spacings)[bestI] = bestTi * mergedSpacing;
    (*spacings)[bestJ] = bestTj * mergedSpacing;
    // Only these two spacings are new at this level. The others come unchanged from the inner
    // call, which has already checked them.
    return (*spacings)[bestI] <= kIntLimit && (*spacings)[bestJ] <= kIntLimit;
}

// Length of a two-tone map with spacings p and q: the highest bin is reached with one tone at its
// full order and the other at what the combined order c leaves it. The 1 added counts bin 0.
long long computeLen(long long p, long long q, long long a, long long b, long long c)
{
    long long first = p * a + q * std::min(b, std::max(0LL, c - a));
    long long second = q * b + p * std::min(a, std::max(0LL, c - b));
    return std::max(first, second) + 1;
}

} // namespace

// Picks the shortest of four candidate maps for tones of orders a and b whose mixed products reach
// the combined order c. It returns the number of bins from 0 to the highest, or 0 with the
// spacings untouched when a value passes the int range.
int doMap(int a, int b, int c, int *spacing1, int *spacing2)
{
    long long A = a, B = b, C = c;
    // Box map, both orientations: one tone at spacing 1, the other spaced to
    // clear its combined products.
    long long e1 = C == 0 ? A + 1 : A + std::min(C - 1, A) + 1;
    // The highest bin has the widely spaced tone at its full order plus whatever the combined
    // order still allows the other. For a = b = 1, c = 2, e1 is 3 and the length 3 + 1 + 1 = 5:
    // products (0,1), (1,-1), (1,0), (1,1) fall on bins 1 to 4.
    long long l1 = B * e1 + std::max(0LL, std::min(A, C - B)) + 1;
    long long e2 = C == 0 ? B + 1 : B + std::min(C - 1, B) + 1;
    long long l2 = A * e2 + std::max(0LL, std::min(B, C - A)) + 1;
    long long length, t1, t2;
    if (l2 < l1 || (l2 == l1 && e1 >= e2))
        length = l2, t1 = e2, t2 = 1;
    else
        length = l1, t1 = 1, t2 = e1;
    // Diamond map: neighbouring spacings E + 1 and E.
    long long e = std::max({A, B, C});
    long long diamondA = computeLen(e + 1, e, A, B, C);
    long long diamondB = computeLen(e, e + 1, A, B, C);
    long long dLength = diamondA < diamondB ? diamondA : diamondB;
    // The diamond must be strictly shorter to replace the box. For a = b = c = 3 the box needs 19
    // bins, the diamond 13 with spacings 3 and 4.
    if (dLength < length) {
        length = dLength;
        t1 = diamondA < diamondB ? e + 1 : e;
        t2 = diamondA < diamondB ? e : e + 1;
    }
    if (length > kIntLimit || t1 > kIntLimit || t2 > kIntLimit)
        return 0;
    *spacing1 = int(t1);
    *spacing2 = int(t2);
    return int(length);
}

// Returns 0 on success, 5 when a spacing or the size leaves the int range, and 9 when memory runs
// out. Spacings and size are written only on success. The count must lie between 1 and
// kMaxFundamentals, the length of the work vector.
int GenerateMap(int fundamentalCount, const int *orders, int maxOrder, int *spacings, int *count,
                int *fftSize)
{
    std::vector<int> products;
    int vector[kMaxFundamentals] = {};
    std::vector<long long> found;
    // The product list and the merge tables are the only allocations; their
    // exhaustion is reported as exhausted memory.
    try {
        GenerateMix(0, fundamentalCount, orders, maxOrder, true, 0, vector, &products);
        std::vector<std::vector<long long>> identity(fundamentalCount,
                                                     std::vector<long long>(fundamentalCount, 0));
        for (int f = 0; f < fundamentalCount; ++f)
            identity[f][f] = 1;
        if (!DoGenerateMap(identity, products, fundamentalCount, &found))
            return 5;
    } catch (const std::bad_alloc &) {
        return 9;
    }
    *count = int(products.size() / fundamentalCount);
    long long largest = 1;
    for (size_t p = 0; p < products.size(); p += fundamentalCount) {
        long long bin = 0;
        for (int f = 0; f < fundamentalCount; ++f)
            bin += found[f] * products[p + f];
        largest = std::max(largest, bin + 1);
    }
    // A real FFT of size n has its bins up to n/2, so twice the bin count keeps every product
    // below n/2. A highest bin of 4 gives 5 bins, then 10, then size 16.
    long long size = NextPowerOfTwo(2 * largest);
    if (size == 0)
        return 5;
    for (int f = 0; f < fundamentalCount; ++f)
        spacings[f] = int(found[f]);
    *fftSize = int(size);
    return 0;
}

// Highest bin the fundamentals from number first (counted from 1) onward can reach with a total
// order of budget. It reads their spacings, which must already be set. Zero stands for a bad index
// or overflow as well as for an empty reach.
int MaxIndex(int budget, int first, const FrequencyMap *map)
{
    int count = FundamentalCount(map);
    if (first < 1 || first > count)
        return 0;
    long long allocation[kMaxFundamentals] = {};
    // With the full budget, a single fundamental whose order reaches MaxOrder is counted at its
    // whole order, even beyond MaxOrder. This matches GenerateMix, which does not cap the first
    // non-zero entry.
    if (budget == map->MaxOrder && map->Order[first - 1] >= budget) {
        allocation[first - 1] = map->Order[first - 1];
    } else {
        // The budget goes to the earlier fundamentals first, because packed and box spacings grow
        // toward the front. Orders 2 and 2 with spacings 5 and 1 and a budget of 3 give 2 * 5 + 1
        // * 1 = 11.
        long long remaining = std::max(budget, 0);
        for (int i = first - 1; i < count && remaining > 0; ++i) {
            allocation[i] = std::min<long long>(map->Order[i], remaining);
            remaining -= allocation[i];
        }
    }
    long long sum = 0;
    for (int i = first - 1; i < count; ++i) {
        sum += allocation[i] * map->Spacing[i];
        if (sum > kIntLimit)
            return 0;
    }
    return int(sum);
}

int ComputeFreqSpacing(int depth, FrequencyMap *map, const SpectralPlanRequest *analysis)
{
    int count = FundamentalCount(map);
    // The kind of map is settled once, at the outermost call. A manual or compact map fills all
    // spacings here and skips the recursion; manual wins if both are requested.
    if (depth == 0) {
        int manual = 0, compact = 0;
        cehGetIntegerVar("__ManualFreqMap", &manual);
        cehGetIntegerVar("__CompactFreqMap", &compact);
        if (manual) {
            map->MapKind = kManualMap;
            return ReadManualMap(map);
        }
        if (compact) {
            map->MapKind = kCompactMap;
            int products = 0, size = 0;
            int status = GenerateMap(count, map->Order, map->MaxOrder, map->Spacing, &products, &size);
            if (status == 9)
                PrintErrorMessages(9, "Fourier set-up", nullptr);
            if (status != 0)
                return 0;
            map->ManualFFTSize = size;
            return 1;
        }
        map->MapKind = analysis->PackFFT ? kPackedMap : kBoxMap;
    }
    int i = depth; // fundamental i + 1 of the analysis
    if (i == count - 1) {
        map->Spacing[i] = 1;
        return 1;
    }
    // Spacings are built from the last fundamental, at 1, back to the first, since each one
    // depends on those after it.
    if (!ComputeFreqSpacing(depth + 1, map, analysis))
        return 0;
    long long spacing;
    if (analysis->PackFFT) {
        // With k_i = 0 the later fundamentals reach MaxIndex(MaxOrder); with
        // k_i = 1 they reach down to -MaxIndex(MaxOrder - 1): the spacing
        // separates the two ranges.
        long long upper = MaxIndex(map->MaxOrder, i + 2, map);
        if (upper == 0)
            return 0;
        // Two tones of order 3 with MaxOrder 3 give 3 + 2 + 1 = 6: k_1 = 0 uses bins up to 3, and
        // k_1 = 1 starts at 6 - 2 = 4.
        spacing = upper + MaxIndex(map->MaxOrder - 1, i + 2, map) + 1;
    } else {
        // The box leaves room for every k from -Order to Order of the next fundamental, whatever
        // MaxOrder says: order 3 at spacing 1 gives 7.
        spacing = (long long)map->Spacing[i + 1] * (2LL * map->Order[i + 1] + 1);
    }
    // This uses the oversampling of the next fundamental; that of the first enters in
    // CalculateFFTSize.
    if (spacing > 1) {
        // An oversampling below 1 would put products on one bin; it counts as 1.
        long long oversample = std::max(1LL, (long long)analysis->Fundamentals[i + 1].Oversample);
        spacing *= oversample;
    }
    if (spacing > kIntLimit)
        return 0;
    map->Spacing[i] = int(spacing);
    return 1;
}

int CalculateFreqOrdersAndSpacing(FrequencyMap *map, const SpectralPlanRequest *analysis)
{
    int count = analysis->FundamentalCount;
    if (count < 1 || count > kMaxFundamentals) {
        PrintErrorMessages(5, nullptr, "    The analysis has %d fundamentals; from 1 to %d are possible.\n",
                           count, kMaxFundamentals);
        return 0;
    }
    // The orders and the count must be in place before ComputeFreqSpacing runs, as the recursion
    // and MaxIndex read them from the map.
    map->MaxOrder = analysis->MaxOrder;
    map->LastFundamental = count - 1;
    map->ManualFFTSize = 0;
    for (int i = 0; i < kMaxFundamentals; ++i) {
        map->Order[i] = i < count ? analysis->Fundamentals[i].Order : 0;
        map->Omega[i] = i < count ? analysis->Fundamentals[i].Omega : 0.0;
        map->Spacing[i] = 0;
    }
    if (!ComputeFreqSpacing(0, map, analysis))
        return 0;
    // In a box map, widening the first spacing only moves the groups of products further apart, so
    // no two meet: 7 becomes 8. If no power of two fits in an int, the spacing stays as it was.
    if (!analysis->PackFFT && count <= 3) {
        long long raised = NextPowerOfTwo(map->Spacing[0]);
        if (raised != 0)
            map->Spacing[0] = int(raised);
    }
    return 1;
}

int CalculateFFTSize(int spacing1, const FrequencyMap *map, const SpectralPlanRequest *analysis)
{
    // A size set by __fftsize or by the compact map is returned as it stands, without oversampling
    // or rounding.
    if (map->ManualFFTSize > 0)
        return map->ManualFFTSize;
    // Spacing 6 and order 3 give n = 42, hence 22 bins for one side; with oversampling 1 that
    // rounds up to 32 and the size is 64.
    long long n = (long long)spacing1 * (2LL * map->Order[0] + 1);
    if (n > kIntLimit)
        return 0;
    double scaled = double(n / 2 + 1) * analysis->Fundamentals[0].Oversample;
    // The negated test also refuses a NaN, and it keeps the conversion to an integer below within
    // range.
    if (!(scaled < double(kIntLimit)))
        return 0;
    long long c = (long long)std::floor(scaled + 0.5);
    long long power = NextPowerOfTwo(std::max(c, 1LL));
    // The doubled result must fit too, so 2^30 is the largest size returned; beyond that the
    // answer is 0.
    if (power == 0 || 2 * power > kIntLimit)
        return 0;
    return int(2 * power);
}
