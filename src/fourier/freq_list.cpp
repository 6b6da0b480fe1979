// The frequency list of a harmonic-balance analysis (one entry per mixing
// product, ascending in FFT bin, each with its signed angular frequency) and
// the lookups that devices, sources and the noise analysis make on it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fourier/fourier.h"
#include "utils/arrays.h"
#include "utils/records.h"
#include "utils/run_control_hooks.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
// Order that GetOrderOfFund reports for each transient fundamental, since a transient analysis
// passes frequencies without orders.
constexpr int kTransientOrder = 256;

// While this is above 0, GetNumberOfFunds, GetOrderOfFund and GetOmegaOfFund answer from the
// transient values. GetFFTAddress and GetIndices keep reading the circuit's map.
int transientFundamentalCount = 0;
std::vector<double> transientOmegas;
// An active envelope analysis replaces the tight frequency tolerances of GetSrcHarmonicOmega and
// WithinListTolerance by one derived from envelopeStep.
bool envelopeActive = false;
double envelopeStep = 0.0;

// Null without a current circuit or before its map is built, so callers test the result before
// using a spacing or an order.
const FrequencyMap *Map() { return gCircuit ? gCircuit->FreqMap : nullptr; }

int MapFundamentalCount()
{
    const FrequencyMap *map = Map();
    return map ? map->LastFundamental + 1 : 0;
}

// Options value of MaxSpectralSize; the circuit keeps it divided by 8.
int MaxSpectralSizeOption() { return gCircuit ? 8 * gCircuit->MaxSpectralSize : 512; }

// Marked noreturn because the callers go on to use a count or a size that would be invalid if this
// came back.
[[noreturn]] void EndProgram()
{
    std::exit(run_control_quit());
}

// Number of mixing products of the map for the too-many message, counted
// without enumerating them (saturating at INT_MAX): DC, the pure harmonics up
// to each Order, and half of the vectors with two or more non-zero entries
// whose orders sum to at most MaxOrder (the half whose first non-zero entry is
// positive). Budgets beyond kCountBudgetLimit are not counted: INT_MAX.
constexpr long long kCountBudgetLimit = 1 << 22;

// Example: orders 2 and 2 with MaxOrder 2. ways goes from 1,0,0 to 1,2,2 to 1,4,8, so within is
// 13, single 8 and pure 5. The total is 5 + (13 - 1 - 8) / 2 = 7: DC, four pure harmonics, (1,1)
// and (1,-1).
long long CountProducts(const FrequencyMap *map)
{
    int count = map->LastFundamental + 1;
    long long orderSum = 0;
    for (int f = 0; f < count; ++f)
        orderSum += map->Order[f];
    // No vector can have a larger order sum than all the orders together, so this bound loses
    // nothing and keeps the work arrays small when MaxOrder is huge.
    long long budget = std::min<long long>(std::max(map->MaxOrder, 0), orderSum);
    if (budget > kCountBudgetLimit)
        return INT_MAX;
    // Saturation value for the long long sums. It lies far enough above INT_MAX that a saturated
    // count, after the subtraction and halving at the end, still reports INT_MAX.
    const long long cap = (long long)INT_MAX * 4;
    // ways[b]: vectors over the fundamentals so far with sum |k| = b.
    std::vector<long long> ways(budget + 1, 0), next(budget + 1), prefix(budget + 2);
    ways[0] = 1;
    long long single = 0, pure = 1;
    for (int f = 0; f < count; ++f) {
        long long order = map->Order[f];
        // Pure harmonics are bounded by their own Order and not by MaxOrder, so they are counted
        // apart from the budgeted vectors.
        pure += order;
        // Counts the single-entry vectors of both signs that lie within the budget. They are part
        // of within and must come out again, because pure already has them.
        single += 2 * std::min<long long>(order, budget);
        prefix[0] = 0;
        for (long long b = 0; b <= budget; ++b)
            prefix[b + 1] = std::min(cap, prefix[b] + ways[b]);
        // next[b] = ways[b] + 2 (ways[b - 1] + ... + ways[b - min(order, b)])
        for (long long b = 0; b <= budget; ++b) {
            // The window of earlier sums is cut at 0. The prefix sums turn it into one
            // subtraction, so the cost per budget value does not grow with the order.
            long long low = b - std::min(order, b);
            next[b] = std::min(cap, ways[b] + 2 * (prefix[b] - prefix[low]));
        }
        ways.swap(next);
    }
    long long within = 0;
    for (long long b = 0; b <= budget; ++b)
        within = std::min(cap, within + ways[b]);
    // Removes the zero vector and the single-entry vectors, then halves the rest, since each
    // remaining vector occurs together with its negative.
    long long total = pure + (within - 1 - single) / 2;
    return std::min<long long>(total, INT_MAX);
}

// State shared by all levels of the DoComputeFreqs recursion. With bins null the walk just counts;
// otherwise bins and omegas must have room for every product found.
struct Enumeration {
    const FrequencyMap *map;
    // Number of fundamentals, which is also the recursion depth at which a vector is complete.
    int count;
    int *bins;
    double *omegas;
    int stored;
    int stopAt; // counting ends once this many products are found
};

// Products in the analysis order: fundamental 1 outermost, each index
// ascending; while all earlier indices are 0 an index runs 0..Order, after
// that -Order..Order. Ranges that would make two or more non-zero entries
// exceed MaxOrder are cut before the loop, so the work follows the product
// count.
void DoComputeFreqs(Enumeration *e, int depth, int nonZero, int orderSum, long long bin, double omega)
{
    // Ends the remaining recursion as soon as the limit is reached, so an enormous map costs no
    // more than the products up to stopAt.
    if (e->stored >= e->stopAt)
        return;
    if (depth == e->count) {
        if (e->bins) {
            e->bins[e->stored] = int(bin);
            e->omegas[e->stored] = omega;
        }
        ++e->stored;
        return;
    }
    // A pure harmonic may exceed MaxOrder. With Order 5 and MaxOrder 3, index 4 is kept for the
    // first fundamental, but the later indices then have a reach of 0, so it joins no mixing
    // product.
    int order = e->map->Order[depth];
    // A non-zero index here joins at least one other non-zero one only when
    // nonZero >= 1; then orderSum + |k| must stay within MaxOrder.
    int reach = nonZero == 0 ? order : std::min(order, std::max(0, e->map->MaxOrder - orderSum));
    if (nonZero >= 2 && orderSum > e->map->MaxOrder)
        reach = 0;
    // Starting at 0 while nothing is non-zero yet lists one vector of each conjugate pair: (1,-1)
    // appears and (-1,1) does not.
    int low = nonZero ? -reach : 0;
    for (int k = low; k <= reach && e->stored < e->stopAt; ++k)
        DoComputeFreqs(e, depth + 1, nonZero + (k != 0), orderSum + std::abs(k),
                       bin + (long long)k * e->map->Spacing[depth], omega + k * e->map->Omega[depth]);
}

// Compares by bin alone. Comparisons replace a subtraction, which could overflow, and products
// that share a bin end up adjacent in no particular order.
int IntDblCompare(const void *a, const void *b)
{
    int x = static_cast<const std::pair<int, double> *>(a)->first;
    int y = static_cast<const std::pair<int, double> *>(b)->first;
    return (x > y) - (x < y);
}

// Manual and compact maps are the user's or the generator's choice; the
// spectral routines need distinct bins below half the FFT size, so a map
// that breaks this is refused here, naming the variables that set it.
int CheckMapBins(const FrequencyMap *map, int count, const int *bins, int fftSize)
{
    if (map->MapKind != kManualMap && map->MapKind != kCompactMap)
        return 0;
    const char *variables = map->MapKind == kManualMap ? "__ManualFreqMap, __fmap<i> and __fftsize"
                                                        : "__CompactFreqMap";
    for (int i = 0; i < count; ++i) {
        if (bins[i] >= fftSize / 2)
            return PrintErrorMessages(5, nullptr,
                                      "    The frequency map set by %s puts a mixing product at FFT bin %d,\n"
                                      "    at or above half the FFT size %d.\n",
                                      variables, bins[i], fftSize);
        if (i > 0 && bins[i] == bins[i - 1])
            return PrintErrorMessages(5, nullptr,
                                      "    The frequency map set by %s puts two mixing products on FFT bin %d.\n",
                                      variables, bins[i]);
    }
    return 0;
}

// Returns 0 for an all-zero vector, so DC counts as neither negative nor positive.
int SignOfFirstNonZero(const int *vector, int count)
{
    for (int i = 0; i < count; ++i)
        if (vector[i] != 0)
            return vector[i] < 0 ? -1 : 1;
    return 0;
}

// Splits a bin into indices, dividing by one spacing per level. With spacings 10 and 1, orders 3
// and MaxOrder 3, bin 9 first tries 0 and 9, which breaks the budget, then overshoots to 1 with 10
// - 9 = 1 left, giving (1,-1). The vector is written on success alone, so a failed attempt leaves
// no entries behind.
bool DoGetIndices(const FrequencyMap *map, int depth, int remaining, int budget, int *vector)
{
    int count = map->LastFundamental + 1;
    if (remaining == 0)
        return true;
    if (depth > count - 1)
        return false;
    int spacing = map->Spacing[depth];
    // A zero spacing would make the division below fail.
    if (spacing <= 0)
        return false;
    int q = remaining / spacing;
    // The overshoot q + 1 would break the same limits, so there is no point in trying it either.
    if (budget < q || map->Order[depth] < q)
        return false;
    // An exact division ends the search here. The deeper entries then keep the zeros that
    // GetIndices has put there.
    if (remaining % spacing == 0 || DoGetIndices(map, depth + 1, remaining % spacing, budget - q, vector)) {
        vector[depth] = q;
        return true;
    }
    // Second attempt: step past the target and let the later fundamentals make up the surplus. The
    // product is formed in long long because spacing times q + 1 can exceed an int before the
    // subtraction.
    if (q + 1 <= budget && q + 1 <= map->Order[depth] &&
        DoGetIndices(map, depth + 1, int((long long)spacing * (q + 1) - remaining), budget - q - 1, vector)) {
        vector[depth] = q + 1;
        // The deeper levels solved for the surplus as a positive number, so their indices enter
        // the bin with the opposite sign.
        for (int i = depth + 1; i < count; ++i)
            vector[i] = -vector[i];
        return true;
    }
    return false;
}

// Sign t and large-signal position of small-signal sideband x.
void Sideband(int x, int *sign, int *position)
{
    *sign = x % 2 == 0 ? 1 : -1;
    *position = x % 2 == 0 ? x / 2 : (x + 1) / 2;
}

// FFT bin of the correlation term between sidebands a and b (may be beyond
// the spectrum, then |d| > N/2 - 1); false when the term does not exist.
bool CorrelationBin(int a, int b, int *bin, int *conjugate)
{
    const FrequencyMap *map = Map();
    if (!map || a < 0 || b < 0 || a >= gCircuit->NumSmallSignalFreqs || b >= gCircuit->NumSmallSignalFreqs)
        return false;
    // Each large-signal position p has an upper sideband 2p and a lower one 2p - 1: sideband 4
    // gives sign 1 and position 2, sideband 3 gives sign -1 and position 2.
    int ta, pa, tb, pb;
    Sideband(a, &ta, &pa);
    Sideband(b, &tb, &pb);
    if (pa >= gCircuit->NumLargeSignalFreqs || pb >= gCircuit->NumLargeSignalFreqs)
        return false;
    const int *bins = gCircuit->FFTBinOfFreq;
    *conjugate = 0;
    int count = GetNumberOfFunds();
    if (count == 1) {
        // With one fundamental the bins can be subtracted directly. For bins equal to positions,
        // sidebands 3 and 2 give -2 - 1 = -3, hence bin 3 with the conjugate flag set.
        long long d = (long long)ta * bins[pa] - (long long)tb * bins[pb];
        if (d < 0) {
            d = -d;
            *conjugate = 1;
        }
        *bin = int(std::min<long long>(d, INT_MAX));
        return true;
    }
    int va[kMaxFundamentals], vb[kMaxFundamentals], v[kMaxFundamentals] = {};
    // With several fundamentals the difference is formed on the index vectors, so that
    // GetFFTAddress can check each index against its Order.
    if (!GetIndices(bins[pa], va) || !GetIndices(bins[pb], vb))
        return false;
    for (int i = 0; i < count; ++i)
        v[i] = ta * va[i] - tb * vb[i];
    // A computed map takes the conjugate from the first non-zero index, matching the half of the
    // vectors that DoComputeFreqs lists. A map with a given FFT size takes it from the sign of the
    // address instead.
    if (map->ManualFFTSize == 0 && SignOfFirstNonZero(v, count) < 0) {
        for (int i = 0; i < count; ++i)
            v[i] = -v[i];
        *conjugate = 1;
    }
    int addressConjugate = 0;
    // Fails when a combined index exceeds its Order. With Order 3, indices 2 and -2 differ by 4,
    // and the term is reported as absent.
    if (!GetFFTAddress(0, count, v, bin, &addressConjugate))
        return false;
    if (map->ManualFFTSize > 0)
        *conjugate = addressConjugate;
    return true;
}

} // namespace

// Meant to be called twice: first without arrays to learn the count, then with arrays of that
// length. Exceeding the spectral size limit ends the program, so a returned count is within it.
int ComputeFrequencies(const FrequencyMap *map, int *bins, double *omegas)
{
    int limit = MaxSpectralSizeOption();
    bool fill = bins && omegas;
    // One more than the limit is enough to detect an excess without enumerating the whole map.
    Enumeration e{map, map->LastFundamental + 1, fill ? bins : nullptr, omegas, 0, limit + 1};
    DoComputeFreqs(&e, 0, 0, 0, 0, 0.0);
    if (e.stored > limit) {
        // The enumeration stopped early, so the full number for the message comes from
        // CountProducts.
        ReportTooManyFrequencies(int(CountProducts(map)), limit);
        EndProgram();
    }
    if (fill) {
        ArrangeAndCorrectFreqs(e.stored, bins, omegas);
        // Sums of index times Omega that should cancel can leave a rounding residue, which is set
        // to exact zero here.
        for (int i = 0; i < e.stored; ++i)
            if (std::fabs(omegas[i]) <= 1e-4)
                omegas[i] = 0.0;
    }
    return e.stored;
}

// Folds negative bins to positive ones by negating the frequency too: bin -3 at 2 rad/s becomes
// bin 3 at -2 rad/s. The negative sign is what later lookups read as the conjugate flag.
void ArrangeAndCorrectFreqs(int count, int *bins, double *omegas)
{
    bool ordered = true;
    // The strict comparison sends lists with equal bins through the sort as well. A list that is
    // already ascending and non-negative needs no work memory.
    for (int i = 0; i < count && ordered; ++i)
        ordered = bins[i] >= 0 && (i == 0 || bins[i] > bins[i - 1]);
    if (ordered)
        return;
    auto *work = static_cast<std::pair<int, double> *>(std::malloc(sizeof(std::pair<int, double>) * count));
    if (!work) {
        PrintErrorMessages(9, nullptr, nullptr);
        return;
    }
    for (int i = 0; i < count; ++i)
        work[i] = bins[i] < 0 ? std::make_pair(-bins[i], -omegas[i]) : std::make_pair(bins[i], omegas[i]);
    std::qsort(work, count, sizeof *work, IntDblCompare);
    for (int i = 0; i < count; ++i) {
        bins[i] = work[i].first;
        omegas[i] = work[i].second;
    }
    std::free(work);
}

// Accepts a null circuit and can be repeated, since each pointer is cleared after its release. The
// counts keep their values; FindIndex, FindIndexClosestToFreq and GetOmegaVector test the pointers
// first.
void FreeSpectralFrequencies(CircuitData *circuit)
{
    if (!circuit)
        return;
    std::free(circuit->FreqMap);
    circuit->FreqMap = nullptr;
    // OmegaListInUse may point at the same array, and must be cleared before that array goes. A
    // different list is not owned here and stays in place.
    if (circuit->OmegaListInUse == circuit->OmegaList)
        circuit->OmegaListInUse = nullptr;
    std::free(circuit->OmegaList);
    circuit->OmegaList = nullptr;
    std::free(circuit->FFTBinOfFreq);
    circuit->FFTBinOfFreq = nullptr;
}

// The order of steps matters: spacings, then the FFT size, then the product count, then the
// allocation and filling of the lists, and last the check of the finished bins.
int GenerateSpectralFrequencies(const SpectralPlanRequest *analysis)
{
    CircuitData *circuit = gCircuit;
    std::free(circuit->FreqMap);
    // Zeroed memory makes ManualFFTSize start as 0, which stands for a computed size.
    circuit->FreqMap = static_cast<FrequencyMap *>(std::calloc(1, sizeof(FrequencyMap)));
    FrequencyMap *map = circuit->FreqMap;
    if (!map) {
        PrintErrorMessages(9, nullptr, nullptr);
        return circuit->ErrorLevel;
    }
    // Stays 0 when no spacings can be found, which leads to the same message and program end as an
    // oversized FFT.
    int size = 0;
    if (CalculateFreqOrdersAndSpacing(map, analysis)) {
        size = CalculateFFTSize(map->Spacing[0], map, analysis);
        int count = map->LastFundamental + 1;
        if (size > 0 && count > 3 && map->ManualFFTSize == 0) {
            // A power-of-two outer spacing costs nothing when the size stays.
            long long raised = 1;
            // A spacing of 100 is raised to 128, for example, and kept if CalculateFFTSize still
            // returns the same size.
            while (raised < map->Spacing[0])
                raised *= 2;
            if (raised <= INT_MAX && CalculateFFTSize(int(raised), map, analysis) == size)
                map->Spacing[0] = int(raised);
        }
        // The size is doubled for a small-signal mixer frequency. The bound keeps the doubling
        // within an int, and the result must still pass the limit below.
        if (size > 0 && count <= 3 && analysis->SS_FreqGiven && map->ManualFFTSize == 0 &&
            size <= INT_MAX / 2)
            size *= 2;
    }
    if (size <= 0 || size > max_fft_size()) {
        PrintErrorMessages(5, nullptr,
                           "    This circuit requires an FFT of %d points, but the size of an FFT is\n"
                           "    limited to %d.  Please lower one or more of the attribute values of\n"
                           "    \"Order\", \"MaxOrder\", or \"Oversample\" on the analysis component.\n",
                           size < 1 ? INT_MAX : size, max_fft_size());
        EndProgram();
    }
    int count = ComputeFrequencies(map, nullptr, nullptr);
    auto *omegas = static_cast<double *>(std::malloc(sizeof(double) * count));
    auto *bins = static_cast<int *>(std::malloc(sizeof(int) * count));
    if (!omegas || !bins) {
        std::free(omegas);
        std::free(bins);
        PrintErrorMessages(9, "Fourier set-up", nullptr);
        return 9;
    }
    circuit->NumFundamentals = map->LastFundamental + 1;
    circuit->NumFreqs = count;
    circuit->NumLargeSignalFreqs = count;
    circuit->NumTimePoints = size;
    // The old lists are released here, after both new arrays exist, with the same alias check as
    // in FreeSpectralFrequencies.
    if (circuit->OmegaListInUse == circuit->OmegaList)
        circuit->OmegaListInUse = nullptr;
    std::free(circuit->OmegaList);
    std::free(circuit->FFTBinOfFreq);
    circuit->OmegaList = omegas;
    circuit->OmegaListInUse = omegas;
    circuit->FFTBinOfFreq = bins;
    ComputeFrequencies(map, bins, omegas);
    // The arrays already belong to the circuit at this point, so after a refusal they are released
    // by FreeSpectralFrequencies or by the next set-up.
    return CheckMapBins(map, count, bins, size);
}

// The binary search depends on the ascending order made by ArrangeAndCorrectFreqs. Returns -1 for
// a bin that carries no product.
int FindIndex(int bin)
{
    if (!gCircuit || !gCircuit->FFTBinOfFreq)
        return -1;
    const int *bins = gCircuit->FFTBinOfFreq;
    const int *end = bins + gCircuit->NumLargeSignalFreqs;
    const int *found = std::lower_bound(bins, end, bin);
    return found != end && *found == bin ? int(found - bins) : -1;
}

// Compares magnitudes, so an entry stored as a conjugate is found by its positive frequency. The
// nearest entry is returned however far off it is, so callers that need a match must check the
// distance themselves.
int FindIndexClosestToFreq(double omega)
{
    if (!gCircuit || !gCircuit->OmegaList)
        return -1;
    const double *list = gCircuit->OmegaList;
    int best = -1;
    double bestDistance = 0.0;
    for (int i = 0; i < gCircuit->NumLargeSignalFreqs; ++i) {
        double distance = std::fabs(std::fabs(list[i]) - omega);
        // Within 1 rad/s the first entry wins, even if a later one is closer.
        if (distance < 1.0)
            return i;
        if (best < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

// With fundamental 1 or above, vector[0] is a harmonic of that tone alone; with 0 the vector holds
// one index per fundamental. For spacings 10 and 1, (-1,1) gives address -9, which is returned as
// bin 9 with conjugate 1.
bool GetFFTAddress(int fundamental, int count, const int *vector, int *bin, int *conjugate)
{
    const FrequencyMap *map = Map();
    if (!map)
        return false;
    int funds = map->LastFundamental + 1;
    long long address = 0;
    if (fundamental >= 1) {
        if (fundamental > funds || std::abs(vector[0]) > map->Order[fundamental - 1])
            return false;
        address = (long long)vector[0] * map->Spacing[fundamental - 1];
    } else {
        // Indices beyond the map's fundamentals must be zero, while a vector shorter than the map
        // counts as filled up with zeros.
        for (int i = funds; i < count; ++i)
            if (vector[i] != 0)
                return false;
        for (int i = 0; i < std::min(funds, count); ++i) {
            if (std::abs(vector[i]) > map->Order[i])
                return false;
            address += (long long)vector[i] * map->Spacing[i];
        }
    }
    *conjugate = address < 0;
    address = std::llabs(address);
    if (address > INT_MAX)
        return false;
    *bin = int(address);
    return true;
}

bool GetOmegaIndex(int fundamental, int count, int *vector, int *position, const double *list,
                   int *conjugate)
{
    const FrequencyMap *map = Map();
    if (!map || count < 1 || count > kMaxFundamentals)
        return false;
    // A first entry of -10001 names list entry 1 and -10002 entry 2. The second entry counts
    // harmonics from 0, so 0 means the listed frequency itself. The conjugate flag is not written
    // on this path; GetToneOmegaIndex sets it from the frequency found.
    if (vector[0] < kListReferenceBase) {
        if (!list)
            return false;
        int entry = kListReferenceBase - vector[0]; // from 1
        int harmonic = (count > 1 ? vector[1] : 0) + 1;
        *position = FindIndexClosestToFreq(harmonic * list[entry - 1]);
        return *position >= 0;
    }
    int sign = 0;
    // Negates the caller's vector in place when its first non-zero index is negative, as in (-1,2)
    // to (1,-2), so that it matches the listed half of the products. The caller sees the changed
    // vector.
    if (map->ManualFFTSize == 0) {
        int lead = count - 1;
        for (int i = 0; i < count - 1; ++i)
            if (vector[i] != 0) {
                lead = i;
                break;
            }
        if (vector[lead] < 0) {
            for (int i = 0; i < count; ++i)
                vector[i] = -vector[i];
            sign = 1;
        }
    }
    int bin = 0, addressConjugate = 0;
    if (!GetFFTAddress(fundamental, count, vector, &bin, &addressConjugate))
        return false;
    // With a given FFT size the vector is left as it came, and the sign of its address decides.
    if (map->ManualFFTSize > 0)
        sign = addressConjugate;
    if (conjugate)
        *conjugate = sign;
    *position = FindIndex(bin);
    return *position >= 0;
}

// Makes the first non-zero index positive and returns true if it had to negate: (0,-1,2) becomes
// (0,1,-2). List references are left alone, as their negative first entry is no index.
bool AdjustMixingVector(int *vector)
{
    if (vector[0] < kListReferenceBase)
        return false;
    for (int i = 0; i < kMaxFundamentals; ++i) {
        if (vector[i] == 0)
            continue;
        if (vector[i] > 0)
            return false;
        for (int j = i; j < kMaxFundamentals; ++j)
            vector[j] = -vector[j];
        return true;
    }
    return false;
}

bool GetIndices(int bin, int *vector)
{
    const FrequencyMap *map = Map();
    for (int i = 0; i < kMaxFundamentals; ++i)
        vector[i] = 0;
    if (!map || bin < 0)
        return false;
    int count = map->LastFundamental + 1;
    // Pure harmonics are tried first because they may exceed MaxOrder, which the search below
    // would refuse. Bin 0 also ends here, with the all-zero vector.
    for (int i = 0; i < count; ++i) {
        int spacing = map->Spacing[i];
        if (spacing > 0 && bin % spacing == 0 && bin / spacing <= map->Order[i]) {
            vector[i] = bin / spacing;
            return true;
        }
    }
    return DoGetIndices(map, 0, bin, map->MaxOrder, vector);
}

// In small-signal mode position 3 with two fundamentals means the lower sideband of large-signal
// position 2: the first two entries hold its indices and the third holds -1.
bool GetOmegaVector(int position, int *vector)
{
    if (position < 0 || !gCircuit || !gCircuit->FFTBinOfFreq)
        return false;
    int largePosition = position, sign = 1;
    bool smallSignal = gCircuit->SmallSignalMode != 0;
    if (smallSignal) {
        // The sideband sign goes in the entry after the fundamentals, so
        // twelve fundamentals leave it no room.
        if (position >= gCircuit->NumSmallSignalFreqs || GetNumberOfFunds() >= kMaxFundamentals)
            return false;
        Sideband(position, &sign, &largePosition);
        if (largePosition >= gCircuit->NumLargeSignalFreqs)
            return false;
    } else if (position >= gCircuit->NumFreqs) {
        return false;
    }
    if (!GetIndices(gCircuit->FFTBinOfFreq[largePosition], vector))
        return false;
    if (smallSignal)
        vector[GetNumberOfFunds()] = sign;
    return true;
}

// A tone's first harmonic lies on the bin equal to its spacing. A spacing of 0 is refused because
// the lookup would otherwise find DC.
int FundOmegaIndex(int fundamental)
{
    const FrequencyMap *map = Map();
    if (fundamental < 1 || fundamental > kMaxFundamentals || !map || map->Spacing[fundamental - 1] == 0)
        return -1;
    return FindIndex(map->Spacing[fundamental - 1]);
}

void GetSrcHarmonicOmega(double omega, int harmonic, int *position, int *conjugate)
{
    double target = harmonic * omega;
    int found = FindIndexClosestToFreq(target);
    *position = found;
    if (found < 0)
        return;
    // Outside an envelope analysis the tolerance covers rounding alone. With an envelope step it
    // is pi / step in rad/s, half the sampling rate of that step: 1 ns allows 0.5 GHz.
    double listed = gCircuit->OmegaList[found];
    double tolerance = envelopeActive ? (envelopeStep != 0.0 ? kPi / envelopeStep : 1.0)
                                      : 8.9e-14 * std::fabs(listed);
    *conjugate = listed < 0;
    if (std::fabs(std::fabs(listed) - target) > tolerance)
        *position = -1;
}

// The envelope step plays no part here; a multiple of a listed frequency must match another entry
// to within rounding.
void GetFDDIndexedOmegaIndex(int listPosition, int multiplier, int *position, int *conjugate)
{
    *position = -1;
    if (!gCircuit || !gCircuit->OmegaList || listPosition < 0 || listPosition >= gCircuit->NumLargeSignalFreqs)
        return;
    double target = multiplier * gCircuit->OmegaList[listPosition];
    int found = FindIndexClosestToFreq(target);
    if (found < 0)
        return;
    double listed = gCircuit->OmegaList[found];
    *conjugate = listed < 0;
    if (std::fabs(listed - target) <= 8.9e-14 * std::fabs(listed))
        *position = found;
}

namespace {

// A frequency taken from a caller's list matches the analysis frequency
// `listed` within 1 ppm (at least 1 mHz), or within the envelope step's
// resolution; distance and allowance in Hz.
bool WithinListTolerance(double listed, double target, double *distance, double *allowed)
{
    *distance = std::fabs(std::fabs(listed) - target) / kTwoPi;
    *allowed = envelopeActive ? (envelopeStep != 0.0 ? 0.5 / envelopeStep : 1.0)
                              : std::max(std::fabs(listed) * 1e-6 / kTwoPi, 0.001);
    // At 1 GHz the allowance is 1 kHz, and below 1 kHz the floor of 1 mHz takes over. An envelope
    // step of 1 us allows 500 kHz.
    return *distance <= *allowed;
}

} // namespace

void GetFDDOmegaIndex(int count, int *vector, int *position, const double *list, int *conjugate,
                      const char *instanceName)
{
    *position = -1;
    // List references are written differently here: the first entry is minus the list number and
    // the second the multiplier itself. So (-2,3) asks for three times list[1], and a lone -2 for
    // list[1].
    if (list && count >= 1 && count <= 2 && vector[0] < 0) {
        int multiplier = count == 2 ? vector[1] : 1;
        int entry = -vector[0]; // from 1
        double target = multiplier * list[entry - 1];
        int found = FindIndexClosestToFreq(target);
        if (found < 0)
            return;
        double listed = gCircuit->OmegaList[found];
        *conjugate = listed < 0;
        double distance = 0.0, allowed = 0.0;
        if (!WithinListTolerance(listed, target, &distance, &allowed)) {
            PrintErrorMessages(3, nullptr,
                               "    In FDD instance `%s', (%d x freq[%d])=%g Hz is %g Hz \n"
                               "        away from the closest analysis frequency at %g Hz.\n"
                               "        The maximum frequency difference for analysis time step is %g Hz.\n"
                               "        This term is ignored and set to 0 for this simulation.\n",
                               instanceName, multiplier, entry, target / kTwoPi, distance, listed / kTwoPi,
                               allowed);
            return;
        }
        *position = found;
        return;
    }
    // A local result keeps the caller's position at -1 when the lookup fails.
    int found = -1;
    if (GetOmegaIndex(0, count, vector, &found, list, conjugate)) {
        *position = found;
        return;
    }
    std::string indices;
    for (int i = 0; i < count; ++i)
        indices += (i ? "," : "") + std::to_string(vector[i]);
    PrintErrorMessages(3, nullptr,
                       "    In FDD instance %s, harmonic index[%s] is \n"
                       "        not included in this analysis. This term is set to 0.\n",
                       instanceName, indices.c_str());
}

int GetToneOmegaIndex(const char *sourceName, int kind, int *vector, const double *list, int *conjugate)
{
    int position = -1;
    if (!GetOmegaIndex(0, kMaxFundamentals, vector, &position, list, conjugate))
        return -1;
    // GetOmegaIndex takes the closest frequency without limit for a list reference, so the
    // distance is judged here. The list cannot be null at this point, because that call would have
    // failed.
    if (vector[0] < kListReferenceBase) {
        int entry = kListReferenceBase - vector[0], harmonic = vector[1] + 1;
        double target = harmonic * list[entry - 1], listed = gCircuit->OmegaList[position];
        *conjugate = listed < 0;
        double distance = 0.0, allowed = 0.0;
        if (!WithinListTolerance(listed, target, &distance, &allowed)) {
            PrintErrorMessages(3, nullptr,
                               "    For source `%s', (%d x freq[%d])=%g Hz is %g Hz \n"
                               "        away from the closest analysis frequency at %g Hz.\n"
                               "        The maximum frequency difference for analysis time step is %g Hz.\n"
                               "        This spectral component is turned off for this simulation.\n",
                               sourceName, harmonic, entry, target / kTwoPi, distance, listed / kTwoPi, allowed);
            return -1;
        }
    }
    // The inverse of Sideband: position 2 gives 4 for kind 6 and 3 for kind 7. DC has no lower
    // sideband, since 2 * 0 - 1 is negative and is refused below.
    if (kind == 6 || kind == 7) {
        // Upper and lower sideband of large-signal position p.
        position = kind == 6 ? 2 * position : 2 * position - 1;
        if (position < 0 || position >= gCircuit->NumSmallSignalFreqs)
            return -1;
    }
    return position;
}

// Entry 0 is the DC position. A harmonic above the fundamental's Order gets -1, as does one whose
// bin is not in the list.
void GetHarmonicListDataOmegaIndices(int fundamental, int count, int *positions)
{
    for (int i = 0; i < count; ++i) {
        int vector[kMaxFundamentals] = {i};
        int position = -1;
        positions[i] = GetOmegaIndex(fundamental, 1, vector, &position, nullptr, nullptr) ? position : -1;
    }
}

int GetNumberOfFunds()
{
    if (transientFundamentalCount > 0)
        return transientFundamentalCount;
    return MapFundamentalCount();
}

int GetOrderOfFund(int fundamental)
{
    if (fundamental < 1 || fundamental > GetNumberOfFunds())
        return 0;
    if (transientFundamentalCount > 0)
        return kTransientOrder;
    // The map cannot be null here: without one the number of fundamentals is 0 and the range check
    // has already returned.
    return Map()->Order[fundamental - 1];
}

double GetOmegaOfFund(int fundamental)
{
    if (fundamental < 1 || fundamental > GetNumberOfFunds())
        return 0.0;
    if (transientFundamentalCount > 0)
        return transientOmegas[fundamental - 1];
    return Map()->Omega[fundamental - 1];
}

// The frequencies are copied, so the caller's array need not outlive the call. With a count of 0
// or less nothing is read and the stored list becomes empty.
void SetTransientFundamentals(int count, const double *omegas)
{
    transientFundamentalCount = count > 0 ? count : 0;
    transientOmegas.assign(omegas, omegas + transientFundamentalCount);
}

// An active step of 0 makes the tolerances fall back to 1, in rad/s for GetSrcHarmonicOmega and in
// Hz for WithinListTolerance.
void SetEnvelopeLookupStep(int active, double timeStep)
{
    envelopeActive = active != 0;
    envelopeStep = timeStep;
}

void get_noise_correlation(std::complex<double> *out, const std::complex<double> *spectrum, int a, int b)
{
    *out = 0.0;
    int bin = 0, conjugate = 0;
    // The result stays 0 for a term that does not exist or lies beyond the spectrum. With 64 time
    // points the last bin read is 31.
    if (!CorrelationBin(a, b, &bin, &conjugate) || bin > gCircuit->NumTimePoints / 2 - 1)
        return;
    *out = conjugate ? std::conj(spectrum[bin]) : spectrum[bin];
}

double get_noise_corr_omega(int a, int b)
{
    int bin = 0, conjugate = 0;
    if (!CorrelationBin(a, b, &bin, &conjugate) || bin == 0 || bin > gCircuit->NumTimePoints / 2 - 1)
        return 0.0;
    const double *list = gCircuit->OmegaList;
    if (GetNumberOfFunds() == 1) {
        // Here bin and list position are taken as the same number. Differences of two sidebands
        // can reach past the list, so with four entries bin 5 is five times list[1].
        double omega = bin < gCircuit->NumLargeSignalFreqs ? list[bin] : bin * list[1];
        return conjugate ? -omega : omega;
    }
    // Several fundamentals: bin d need not be in the list. The term's
    // frequency is the difference of the two sidebands' large-signal
    // frequencies, t_a w_a - t_b w_b, which is the conjugate-signed value the
    // one-fundamental branch gives as well.
    int ta, pa, tb, pb;
    // CorrelationBin has already checked both positions against the large-signal count, so the
    // list can be read directly.
    Sideband(a, &ta, &pa);
    Sideband(b, &tb, &pb);
    return ta * list[pa] - tb * list[pb];
}

// Prints one row per sideband, with absent terms as zeros. Without a current circuit the output is
// a single line break.
void PrNoiseCorMat(const std::complex<double> *spectrum)
{
    int count = gCircuit ? gCircuit->NumSmallSignalFreqs : 0;
    for (int i = 0; i < count; ++i) {
        status_printf("\n");
        for (int k = 0; k < count; ++k) {
            std::complex<double> term;
            get_noise_correlation(&term, spectrum, i, k);
            status_printf("(%1.1e j%1.1e) ", term.real(), term.imag());
        }
    }
    status_printf("\n");
}

// Resets the transient and envelope state of these lookups between runs. The circuit's map and
// lists are not touched; FreeSpectralFrequencies releases those.
void reinit_fftinit()
{
    transientFundamentalCount = 0;
    transientOmegas.clear();
    envelopeActive = false;
    envelopeStep = 0.0;
}
