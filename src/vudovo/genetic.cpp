// Simple genetic algorithm over the optimisation variables: each variable is
// one binary word (its discrete list's index, or a level across its range),
// a population of 30 members is evaluated once per generation, parents are
// chosen by binary tournament, pairs are crossed at one point with
// probability 0.6 and every bit flips with probability 0.03.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vudovo/genetic.h"
#include "vudovo/vudovo_internal.h"

namespace {

using opk_internal::hook_answer;

constexpr int ChrMaxWidth = 32;
constexpr int kPopulation = 30;
// The widest word a continuous variable gets: 16 bits resolve 1/65535 of its
// range, finer than any part tolerance.
constexpr int kMostContinuousBits = 16;

// The module has a single slot: gaSet is meaningful only while gasets is 1, and the one id that
// chk_id accepts is 0.
GaSet *gaSet = nullptr;
int gasets = 0;

// Per-job state held in algState. children is a second buffer as large as the population, into
// which each new generation is written before it replaces the old one.
struct SgaState {
    int setId;
    double bestEF;
    ChromDesc *descriptors;
    uint32_t *children;
};

// The fitness and best-member callbacks take no job argument, so they find it here. InitSGA has to
// set it on every call, resumed ones included, before anything is evaluated.
OptJob *mgTheJobP = nullptr;
int mgNumVars = 0;

int chromosome_bits(const ChromDesc &d) { return d.coding == 0 ? d.bits * d.words : d.bits * (int)d.maxWord; }

// Both pointers address the start of a whole member; the chromosome's offset is added to each of
// them here.
void copy_chromosome(const GaSet *set, int chrom, const uint32_t *from, uint32_t *to)
{
    int offset = set->chromOffset[chrom];
    std::memcpy(to + offset, from + offset, sizeof(uint32_t) * (size_t)set->descs[chrom].words);
}

// Single-point crossover inside one binary chromosome, n bits from its end.
void cross_single(const ChromDesc &d, int n, const uint32_t *p1, const uint32_t *p2, uint32_t *c1, uint32_t *c2)
{
    int w = 0;
    for (; w < d.words && n >= d.bits; ++w, n -= d.bits) {
        c1[w] = p1[w];
        c2[w] = p2[w];
    }
    if (w < d.words) {
        // The mask covers the low n bits, which the children exchange. For a one-word chromosome
        // of 8 bits with n = 3 the mask is 7: parents 10110101 and 01001010 give children 10110010
        // and 01001101.
        uint32_t mask = n >= 32 ? 0xffffffffu : (uint32_t)((1ull << n) - 1);
        c1[w] = (p1[w] & ~mask) | (p2[w] & mask);
        c2[w] = (p2[w] & ~mask) | (p1[w] & mask);
        ++w;
    }
    for (; w < d.words; ++w) {
        c1[w] = p2[w];
        c2[w] = p1[w];
    }
}

// Draws two members with replacement, possibly the same one twice, and keeps the fitter; a tie
// goes to the first draw. The pool receives pointers into the population, not copies, so the
// population must stay untouched until the children are complete.
void gaselect_stochtourn(GaSet *set)
{
    for (int i = 0; i < set->popSize; ++i) {
        int a = (int)(SGA_rand() % (uint32_t)set->popSize);
        int b = (int)(SGA_rand() % (uint32_t)set->popSize);
        int chosen = set->fitness[b] > set->fitness[a] ? b : a;
        set->matingPool[i] = set->population + (size_t)chosen * set->memberWords;
    }
}

// Walks the running total of fitness until it reaches a random share of sum, so a member's chance
// grows with its fitness. sum has to be the total that compute_fitness returned for these same
// values.
void gaselect_roulette(GaSet *set, double sum)
{
    for (int i = 0; i < set->popSize; ++i) {
        double r = ga_rand0to1() * sum, total = 0;
        // The last member is the fallback when rounding leaves the running total just short of r.
        int chosen = set->popSize - 1;
        for (int n = 0; n < set->popSize; ++n) {
            total += set->fitness[n];
            if (total >= r) {
                chosen = n;
                break;
            }
        }
        set->matingPool[i] = set->population + (size_t)chosen * set->memberWords;
    }
}

} // namespace

uint32_t SGA_rand() { return (uint32_t)std::floor(urand() * 2147483648.0); }

// Gives multiples of 0.000001 from 0 to 0.999999 and never 1, so a probability of 1 makes every
// crossover or mutation test succeed.
double ga_rand0to1() { return (double)(SGA_rand() % 1000000u) * 1e-6; }

// Only forgets the set so that ga_create can succeed again; the arrays are not released here.
void ga_reset()
{
    gaSet = nullptr;
    gasets = 0;
}

GaSet *chk_id(int id) { return id == 0 && gasets == 1 ? gaSet : nullptr; }

uint32_t *chromloc(GaSet *set, int member, int chrom)
{
    return set->population + (size_t)member * set->memberWords + set->chromOffset[chrom];
}

// Checks all descriptors before allocating anything, then copies them, so the caller's array is
// not needed for the set's own use. The set is published in gaSet only once all of its arrays
// exist; after a failure the slot is still free.
int ga_create(const ChromDesc *descs, GaFitness fitnessFn, GaOnBest onBestFn, int popSize, int numChrom)
{
    if (gasets >= 1)
        return kGaNoFreeSet;
    if (numChrom <= 0 || popSize <= 0 || popSize > (1 << 20))
        return kGaBadKind;
    long memberWords = 0, totalBits = 0;
    for (int c = 0; c < numChrom; ++c) {
        const ChromDesc &d = descs[c];
        if (d.bits < 1 || d.bits > ChrMaxWidth)
            return kGaBadBits;
        if (d.coding < 0 || d.coding > 2 || d.crossKind < 0 || d.crossKind > 4 || (d.coding == 0 && d.crossKind > 1) ||
            (d.coding != 0 && d.crossKind <= 1) || d.words < 1)
            return kGaBadKind;
        if (d.coding != 0 && (uint32_t)d.words < d.maxWord)
            return kGaShortPermutation;
        memberWords += d.words;
        totalBits += chromosome_bits(d);
        if (memberWords > (1 << 24) || totalBits > (1L << 30))
            return kGaBadKind;
    }
    auto *set = static_cast<GaSet *>(OPK_alloc(1, sizeof(GaSet)));
    if (!set)
        return kGaNoMemory;
    // Breeding works on pairs, so an odd size is rounded up: 7 members become 8.
    set->popSize = popSize + popSize % 2;
    set->numChrom = numChrom;
    set->memberWords = (int)memberWords;
    set->totalBits = (int)totalBits;
    set->descs = static_cast<ChromDesc *>(OPK_alloc(numChrom, sizeof(ChromDesc)));
    set->population = static_cast<uint32_t *>(OPK_alloc((long)set->popSize * memberWords, sizeof(uint32_t)));
    set->matingPool = static_cast<uint32_t **>(OPK_alloc(set->popSize, sizeof(uint32_t *)));
    set->fitness = static_cast<double *>(OPK_alloc(set->popSize, sizeof(double)));
    set->chromOffset = static_cast<int *>(OPK_alloc(numChrom, sizeof(int)));
    if (!set->descs || !set->population || !set->matingPool || !set->fitness || !set->chromOffset)
        return kGaNoMemory;
    int offset = 0;
    for (int c = 0; c < numChrom; ++c) {
        set->descs[c] = descs[c];
        set->chromOffset[c] = offset;
        offset += descs[c].words;
    }
    set->generation = -1;
    set->fitnessFn = fitnessFn;
    set->onBestFn = onBestFn;
    set->bestEF = DBL_MAX;
    // The value -1 marks settings not chosen yet. Until they are set, breeding copies every pair,
    // mutate does nothing and gaselect falls to the tournament.
    set->crossProb = set->mutProb = -1;
    set->sampling = -1;
    gaSet = set;
    gasets = 1;
    return 0;
}

// A probability outside [0, 1] or an unknown selection is refused with its
// message; the program goes on.
int ga_crossover(int id, double p)
{
    GaSet *set = chk_id(id);
    if (!set)
        return kGaBadSet;
    // Written as a negated range test so that a NaN is refused as well.
    if (!(p >= 0 && p <= 1)) {
        std::fprintf(stderr, "\n###  Invalid crossover probability %f (should be 0.0-1.0) ###\n", p);
        return kGaBadProbability;
    }
    set->crossProb = p;
    return 0;
}

int ga_mutation(int id, double p)
{
    GaSet *set = chk_id(id);
    if (!set)
        return kGaBadSet;
    if (!(p >= 0 && p <= 1)) {
        std::fprintf(stderr, "\n###  Invalid mutation probability %f (should be 0.0-1.0) ###\n", p);
        return kGaBadProbability;
    }
    set->mutProb = p;
    return 0;
}

int ga_sampling(int id, int type)
{
    GaSet *set = chk_id(id);
    if (!set)
        return kGaBadSet;
    if (type != 0 && type != 1) {
        std::fprintf(stderr, "\n###  Unknown sample type  ###\n");
        return kGaBadSampling;
    }
    set->sampling = type;
    return 0;
}

// Fills the population at random. Binary words are drawn from 0 to maxWord; a permutation starts
// as 0, 1, 2 and so on and is then shuffled, so each number occurs exactly once.
int ga_setup_pop(int id)
{
    GaSet *set = chk_id(id);
    if (!set)
        return kGaBadSet;
    set->generation = 0;
    for (int member = 0; member < set->popSize; ++member)
        for (int c = 0; c < set->numChrom; ++c) {
            const ChromDesc &d = set->descs[c];
            uint32_t *words = chromloc(set, member, c);
            if (d.coding == 0) {
                // Computed in 64 bits because maxWord + 1 would wrap to 0 in 32 bits, and the
                // modulo below would then divide by zero.
                uint64_t levels = (uint64_t)d.maxWord + 1;
                for (int w = 0; w < d.words; ++w)
                    words[w] = levels > 0xffffffffull ? SGA_rand() : (uint32_t)(SGA_rand() % levels);
            } else {
                for (int w = 0; w < d.words; ++w)
                    words[w] = (uint32_t)w;
                for (int m = 0; m + 1 < d.words; ++m) {
                    // The shuffle fills places from the end and swaps each with a place at or
                    // before it. With 4 words, place 3 swaps with one of 0 to 3, place 2 with one
                    // of 0 to 2, and place 1 with 0 or 1.
                    int at = d.words - m - 1;
                    int other = (int)(SGA_rand() % (uint32_t)(d.words - m));
                    uint32_t keep = words[at];
                    words[at] = words[other];
                    words[other] = keep;
                }
            }
        }
    return 0;
}

// Error values are minimised but selection prefers large fitness, so the values are turned round
// here. Values 4, 1 and 3 become 0, 3 and 1; their mean 4/3 scales them to 0, 4 and 4/3, and sum
// is 16/3. If all members are equal, every fitness is 0.
int compute_fitness(OptJob *job, GaSet *set, double *sum, bool callBest)
{
    OptJobState *s = job->jobState;
    double largest = -1, smallest = DBL_MAX;
    int best = 0;
    for (int n = 0; n < set->popSize; ++n) {
        double value = 0;
        if (!set->fitnessFn(set->descs, set->population + (size_t)n * set->memberWords, n, &value))
            return 0;
        set->fitness[n] = value;
        if (value > largest)
            largest = value;
        if (value < smallest) {
            smallest = value;
            best = n;
        }
    }
    double total = 0;
    for (int n = 0; n < set->popSize; ++n) {
        set->fitness[n] = largest - set->fitness[n];
        total += set->fitness[n];
    }
    double mean = total / set->popSize;
    total = 0;
    for (int n = 0; n < set->popSize; ++n) {
        set->fitness[n] *= mean;
        total += set->fitness[n];
    }
    *sum = total;
    // The count goes up before the best-member callback runs, because onBest files its history
    // entry and lastImproveIter under the new number.
    ++s->iterCount;
    ++set->generation;
    // Compared with the best of all generations so far, not just this one. Without an improvement
    // the previous history entry is carried forward, so the entry before iterCount must already
    // exist.
    if (smallest < set->bestEF) {
        set->bestEF = smallest;
        if (auto *r = static_cast<SgaState *>(s->algState))
            r->bestEF = smallest;
        if (callBest) {
            double value = smallest;
            if (!set->onBestFn(set->descs, set->population + (size_t)best * set->memberWords, best, &value,
                               set->generation))
                return 0;
        }
    } else if (!opk_internal::set_history(s, s->iterCount, s->efHistory[s->iterCount - 1])) {
        return 0;
    }
    return 1;
}

void gaselect(GaSet *set, double sum)
{
    if (set->sampling == 0)
        gaselect_roulette(set, sum);
    else
        gaselect_stochtourn(set);
}

// Picks one cut over the bits of the whole member and finds the chromosome k it falls in.
// Chromosomes before k stay with their parent, k is split, and later ones change sides. With three
// 8-bit chromosomes and b = 11, the first stays, the second exchanges its last 5 bits, and the
// third is swapped whole.
void gacrossover(GaSet *set, const uint32_t *p1, const uint32_t *p2, uint32_t *c1, uint32_t *c2)
{
    // A member of a single bit has no point to cut at: it passes unchanged.
    if (set->totalBits < 2) {
        std::memcpy(c1, p1, sizeof(uint32_t) * (size_t)set->memberWords);
        std::memcpy(c2, p2, sizeof(uint32_t) * (size_t)set->memberWords);
        return;
    }
    // The range 1 to totalBits - 1 leaves at least one bit on either side of the cut.
    int b = (int)(SGA_rand() % (uint32_t)(set->totalBits - 1)) + 1;
    int total = 0, k = 0;
    for (; k < set->numChrom; ++k) {
        total += chromosome_bits(set->descs[k]);
        if (total >= b)
            break;
    }
    for (int c = 0; c < set->numChrom; ++c) {
        const ChromDesc &d = set->descs[c];
        int offset = set->chromOffset[c];
        // A cut exactly on the end of chromosome k leaves it whole, and a chromosome with
        // crossKind 0 is never exchanged, even beyond the cut.
        if (c < k || (c == k && total == b) || d.crossKind == 0) {
            copy_chromosome(set, c, p1, c1);
            copy_chromosome(set, c, p2, c2);
        } else if (c == k) {
            cross_single(d, total - b, p1 + offset, p2 + offset, c1 + offset, c2 + offset);
        } else {
            copy_chromosome(set, c, p2, c1);
            copy_chromosome(set, c, p1, c2);
        }
    }
}

void breed_and_crossover(GaSet *set, double sum, uint32_t *children)
{
    gaselect(set, sum);
    size_t words = (size_t)set->memberWords;
    for (int i = 0; i + 1 < set->popSize; i += 2) {
        const uint32_t *p1 = set->matingPool[i], *p2 = set->matingPool[i + 1];
        uint32_t *c1 = children + (size_t)i * words, *c2 = c1 + words;
        // The separate test for 0 is needed because the random number can be exactly 0, which is
        // not greater than a probability of 0 and would let the pair cross.
        if (set->crossProb == 0 || ga_rand0to1() > set->crossProb) {
            std::memcpy(c1, p1, sizeof(uint32_t) * words);
            std::memcpy(c2, p2, sizeof(uint32_t) * words);
            ++set->copies;
        } else {
            gacrossover(set, p1, p2, c1, c2);
            ++set->crossings;
        }
    }
    // Overwriting waits until here because the parents in the mating pool are pointers into this
    // array. All members are replaced, so the best one is not carried over; it survives in the
    // job's bestVal.
    std::memcpy(set->population, children, sizeof(uint32_t) * words * (size_t)set->popSize);
}

// Tests each bit of the binary chromosomes separately; permutations are passed over, since a
// flipped bit could duplicate a number. The fitness values no longer match the population until
// compute_fitness runs again.
void mutate(GaSet *set)
{
    if (!(set->mutProb > 0))
        return;
    for (int member = 0; member < set->popSize; ++member)
        for (int c = 0; c < set->numChrom; ++c) {
            const ChromDesc &d = set->descs[c];
            if (d.coding != 0)
                continue;
            uint32_t *words = chromloc(set, member, c);
            for (int w = 0; w < d.words; ++w)
                for (int m = 0; m < d.bits; ++m) {
                    if (!(ga_rand0to1() < set->mutProb))
                        continue;
                    uint32_t bit = 1u << m;
                    if (words[w] & bit) {
                        words[w] &= ~bit;
                        ++set->mutations;
                    } else if ((words[w] | bit) <= d.maxWord) {
                        words[w] |= bit;
                        ++set->mutations;
                    }
                }
        }
}

ChromDesc sga_descriptor(const OptJobInVar &in)
{
    ChromDesc d{0, 1, 255, 8, 1};
    if (in.discreteList && in.discreteLen > 0) {
        // Enough bits to index the list; a single value still takes one bit.
        int bits = 1;
        // A list of 5 values ends with 3 bits and maxWord 7; sga_decode spreads the surplus words
        // over the list.
        while (bits < 31 && (1L << bits) < in.discreteLen)
            ++bits;
        d.bits = bits;
        d.maxWord = (uint32_t)((1ull << bits) - 1);
        return d;
    }
    // A continuous variable gets 8 bits, and more while a level is coarser
    // than 1 % of its lower bound's size: a range of 1 to 50 pF would
    // otherwise step by 0.2 pF and never reach 1.5 pF.
    double low = std::abs(in.minVal);
    // With a lower bound of 1 and a range of 49 the loop stops at 13 bits, where a step is
    // 49/8191, about 0.006. A lower bound of 0 gives no size to compare with, so such a variable
    // keeps 8 bits.
    while (d.bits < kMostContinuousBits && low > 0 && in.range / (double)d.maxWord > 0.01 * low) {
        ++d.bits;
        d.maxWord = (uint32_t)((1ull << d.bits) - 1);
    }
    return d;
}

// Scales the word to a fraction from 0 to 1 of the list or range. For 5 values and maxWord 7,
// words 0 to 7 give the indices 0, 0, 1, 1, 2, 2, 3, 4. In a continuous range, word 0 gives minVal
// and maxWord gives minVal + range.
double sga_decode(const OptJobInVar &in, const ChromDesc &desc, uint32_t word)
{
    double fraction = desc.maxWord ? (double)word / (double)desc.maxWord : 0;
    if (in.discreteList && in.discreteLen > 0) {
        long index = (long)std::floor(fraction * (in.discreteLen - 1));
        if (index < 0)
            index = 0;
        if (index > in.discreteLen - 1)
            index = in.discreteLen - 1;
        return in.discreteList[index];
    }
    return in.minVal + fraction * in.range;
}

namespace {

// Only deterministic variables own a chromosome, so c advances separately from k. The order must
// match the one in which InitSGA builds the descriptors.
void decode_member(OptJob *job, const ChromDesc *descs, const uint32_t *words)
{
    GaSet *set = chk_id(0);
    for (int k = 0, c = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        if (in.kind != kOpkDeterministic)
            continue;
        double v = sga_decode(in, descs[c], words[set->chromOffset[c]]);
        in.sampleVal = in.trialVal = v;
        ++c;
    }
}

int fitFun(const ChromDesc *descs, const uint32_t *words, int, double *value)
{
    OptJob *job = mgTheJobP;
    decode_member(job, descs, words);
    return OPK_sim(job) && job->jobState->efFn(job, value) ? 1 : 0;
}

int onBest(const ChromDesc *descs, const uint32_t *words, int, double *value, int)
{
    OptJob *job = mgTheJobP;
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    s->lastImproveIter = (int)s->iterCount;
    if (!opk_internal::set_history(s, s->iterCount, *value))
        return 0;
    // The generation's later members have been decoded since the best one was evaluated, so the
    // trial values are rebuilt from its words before they are passed on as the best.
    decode_member(job, descs, words);
    for (int k = 0; k < job->numInVars; ++k) {
        OptJobInVar &in = job->inVars[k];
        if (in.kind != kOpkDeterministic)
            continue;
        if (side.PutInVar)
            side.PutInVar(in.simInVar, &in.trialVal);
        in.bestVal = in.trialVal;
    }
    return hook_answer(side.DoAftImprove);
}

SgaState *InitSGA(OptJob *job)
{
    OptJobState *s = job->jobState;
    s->lastImproveIter = 0;
    mgTheJobP = job;
    mgNumVars = job->numInVars;
    RNG_PutSeed((unsigned)s->seed);
    if (s->algState)
        return static_cast<SgaState *>(s->algState);
    // A new job needs the slot emptied first, or ga_create would refuse with kGaNoFreeSet.
    ga_reset();
    int n = 0;
    for (int k = 0; k < job->numInVars; ++k)
        n += job->inVars[k].kind == kOpkDeterministic;
    auto *r = n > 0 ? static_cast<SgaState *>(OPK_alloc(1, sizeof(SgaState))) : nullptr;
    ChromDesc *d = r ? static_cast<ChromDesc *>(OPK_alloc(n, sizeof(ChromDesc))) : nullptr;
    if (!d) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    for (int k = 0, c = 0; k < job->numInVars; ++k)
        if (job->inVars[k].kind == kOpkDeterministic)
            d[c++] = sga_descriptor(job->inVars[k]);
    r->descriptors = d;
    int id = ga_create(d, fitFun, onBest, kPopulation, n);
    GaSet *set = id == 0 ? chk_id(0) : nullptr;
    r->children = set ? static_cast<uint32_t *>(OPK_alloc((long)set->popSize * set->memberWords, sizeof(uint32_t)))
                      : nullptr;
    if (!r->children || ga_crossover(0, 0.6) || ga_mutation(0, 0.03) || ga_sampling(0, 1) || ga_setup_pop(0)) {
        OPK_put_status_string(kOpkMemoryError);
        return nullptr;
    }
    r->setId = 0;
    // Stored last, so a setup that failed halfway is not taken for a usable state by the next
    // call.
    s->algState = r;
    return r;
}

} // namespace

// Evaluates the random first population, then repeats breeding, mutation and evaluation until the
// iteration limit or the goal is reached. That order matters: selection needs fitness values that
// belong to the present population.
int kv_sga(OptJob *job)
{
    OptJobState *s = job->jobState;
    const OpkSimulatorSide &side = opk_internal::simulator();
    SgaState *r = InitSGA(job);
    if (!r)
        return 0;
    GaSet *set = chk_id(r->setId);
    if (!set)
        return 0;
    // On a resumed run this is still 0 at the first breeding. That does no harm because only the
    // roulette reads it, and InitSGA selects the tournament.
    double sum = 0;
    auto generation = [&]() {
        return hook_answer(side.DoB4Iter) && compute_fitness(job, set, &sum, true) && hook_answer(side.DoAftIter);
    };
    if (s->resumeFlag != 1) {
        double ef = 0;
        if (!s->efFn(job, &ef) || !opk_internal::set_history(s, s->iterCount, ef))
            return 0;
        // The starting design sets the mark, so a generation counts as an improvement only if it
        // beats the values the user began with.
        r->bestEF = set->bestEF = ef;
        if (!generation())
            return 0;
    }
    while (s->iterCount < s->iterLimit && s->efHistory[s->lastImproveIter] > s->efGoal) {
        breed_and_crossover(set, sum, r->children);
        mutate(set);
        if (!generation())
            return 0;
    }
    if (s->efHistory[s->lastImproveIter] <= s->efGoal)
        OPK_put_status_string(kOpkGoalAchieved);
    s->resumeFlag = 1;
    // Saves the generator's position, which InitSGA puts back when the run is resumed.
    s->seed = (int)RNG_GetSeed();
    return 1;
}
