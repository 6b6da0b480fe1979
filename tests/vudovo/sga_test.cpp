// The genetic algorithm: its coding of the variables, the frequencies of its
// tournament, crossover and mutation against their probabilities, the bits
// its crossover exchanges, repeatable runs from one seed and the global
// minimum of a function with two minima.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "minimax_closed_form.h"
#include "vudovo/genetic.h"

namespace {

using closed_form::both_signs;
using closed_form::Problem;
using closed_form::Values;
using closed_form::variable;

TEST(GeneticCoding, DiscreteListsAndRangesToWords)
{
    double five[] = {1, 2, 3, 4, 5};
    OptJobInVar list{};
    list.kind = kOpkDeterministic;
    list.discreteList = five;
    list.discreteLen = 5;
    ChromDesc d = sga_descriptor(list);
    // 5 values need 3 bits; word w decodes to index floor(w / 7 * 4).
    EXPECT_EQ(d.bits, 3);
    EXPECT_EQ(d.maxWord, 7u);
    EXPECT_EQ(sga_decode(list, d, 7), 5);
    EXPECT_EQ(sga_decode(list, d, 3), 2);
    EXPECT_EQ(sga_decode(list, d, 0), 1);
    // A single value still takes one bit and always decodes to it.
    list.discreteLen = 1;
    d = sga_descriptor(list);
    EXPECT_EQ(d.bits, 1);
    EXPECT_EQ(sga_decode(list, d, 1), 1);
    // A range [0, 10]: 8 bits, 255 levels.
    OptJobInVar range{};
    range.kind = kOpkDeterministic;
    range.minVal = 0, range.maxVal = 10, range.range = 10;
    d = sga_descriptor(range);
    EXPECT_EQ(d.bits, 8);
    EXPECT_EQ(sga_decode(range, d, 255), 10);
    EXPECT_EQ(sga_decode(range, d, 0), 0);
    // 1 pF to 50 pF: 8 bits would step by 0.19 pF, a fifth of the lower
    // bound; the level must not pass 1 % of it: 49 / (2^b - 1) <= 0.01
    // first holds at b = 13 (49 / 4095 = 0.012 at b = 12).
    range.minVal = 1e-12, range.maxVal = 50e-12, range.range = 49e-12;
    d = sga_descriptor(range);
    EXPECT_EQ(d.bits, 13);
    EXPECT_EQ(d.maxWord, 8191u);
    EXPECT_NEAR(sga_decode(range, d, 8191), 50e-12, 1e-24);
}

// A GA set on a job of its own, the fitness filled by the test.
class GeneticSet : public ::testing::Test {
protected:
    OptJob *job = nullptr;
    GaSet *set = nullptr;
    void SetUp() override
    {
        reinit_vudovo();
        ga_reset();
        job = static_cast<OptJob *>(std::calloc(1, sizeof(OptJob)));
        OPK_put_OP_state(job);
    }
    void TearDown() override
    {
        OPK_put_OP_state(nullptr);
        OPK_free_job_rec(job);
        ga_reset();
    }
    void make(ChromDesc d, int members = 30)
    {
        ASSERT_EQ(ga_create(&d, nullptr, nullptr, members, 1), 0);
        set = chk_id(0);
        ASSERT_TRUE(set);
        ASSERT_EQ(ga_setup_pop(0), 0);
    }
};

TEST_F(GeneticSet, TournamentPicksEachRankAsOftenAsTheoryGives)
{
    make({0, 1, 255, 8, 1});
    ASSERT_EQ(ga_sampling(0, 1), 0);
    const int N = set->popSize;
    for (int n = 0; n < N; ++n)
        set->fitness[n] = n;
    // Of two uniform draws the fitter one wins: rank r from the top (r = 0
    // the best) is taken with probability (2 (N - r) - 1) / N^2.
    std::vector<long> taken(N, 0);
    const int rounds = 4000;
    for (int k = 0; k < rounds; ++k) {
        gaselect(set, 0);
        for (int i = 0; i < N; ++i)
            ++taken[(set->matingPool[i] - set->population) / set->memberWords];
    }
    double draws = (double)rounds * N;
    for (int r : {0, 5, 15, N - 1}) {
        double p = (2.0 * (N - r) - 1) / (N * N);
        double sigma = std::sqrt(draws * p * (1 - p));
        EXPECT_NEAR((double)taken[N - 1 - r], draws * p, 5 * sigma) << r;
    }
}

TEST_F(GeneticSet, CrossoverAndMutationFollowTheirProbabilities)
{
    make({0, 1, 7, 3, 1});
    ASSERT_EQ(ga_crossover(0, 0.6), 0);
    ASSERT_EQ(ga_mutation(0, 0.03), 0);
    ASSERT_EQ(ga_sampling(0, 1), 0);
    std::vector<uint32_t> children((size_t)set->popSize * set->memberWords);
    const int generations = 3000;
    for (int g = 0; g < generations; ++g) {
        for (int n = 0; n < set->popSize; ++n)
            set->fitness[n] = 1;
        breed_and_crossover(set, set->popSize, children.data());
        mutate(set);
    }
    double pairs = (double)generations * set->popSize / 2;
    EXPECT_EQ(set->crossings + set->copies, (long)pairs);
    EXPECT_NEAR(set->crossings / pairs, 0.6, 5 * std::sqrt(0.24 / pairs));
    // With every word allowed up to 7, each of the 3 bits of a member flips
    // with probability 0.03.
    double tries = (double)generations * set->popSize * 3;
    EXPECT_NEAR((double)set->mutations, 0.03 * tries, 5 * std::sqrt(0.03 * 0.97 * tries));
    // With words up to 4 only, a clear bit that would raise a word past 4
    // stays clear.
    set->descs[0].maxWord = 4;
    for (int n = 0; n < set->popSize; ++n)
        set->population[n] = (uint32_t)n % 5;
    for (int g = 0; g < generations; ++g) {
        mutate(set);
        for (int n = 0; n < set->popSize; ++n)
            ASSERT_LE(set->population[n], 4u);
    }
    // Bad settings are refused with their message, and the program goes on.
    EXPECT_EQ(ga_crossover(0, 1.5), kGaBadProbability);
    EXPECT_EQ(ga_mutation(0, -0.1), kGaBadProbability);
    EXPECT_EQ(ga_sampling(0, 7), kGaBadSampling);
    EXPECT_EQ(chk_id(3), nullptr);
    EXPECT_EQ(ga_create(set->descs, nullptr, nullptr, 30, 1), kGaNoFreeSet);
}

TEST_F(GeneticSet, SinglePointCrossoverExchangesTheBitsAfterTheCut)
{
    // Two chromosomes of 8 bits each: 16 bits, the cut b in 1 .. 15 counted
    // from the start; bits after it are exchanged.
    ChromDesc d[2] = {{0, 1, 255, 8, 1}, {0, 1, 255, 8, 1}};
    ASSERT_EQ(ga_create(d, nullptr, nullptr, 2, 2), 0);
    set = chk_id(0);
    uint32_t p1[2] = {0xAA, 0x0F}, p2[2] = {0x55, 0xF0}, c1[2], c2[2];
    for (int trial = 0; trial < 40; ++trial) {
        unsigned seed = RNG_GetSeed();
        int b = (int)(SGA_rand() % 15u) + 1;
        RNG_PutSeed(seed);
        gacrossover(set, p1, p2, c1, c2);
        uint64_t a = (uint64_t)p1[0] << 8 | p1[1], c = (uint64_t)p2[0] << 8 | p2[1];
        uint64_t tail = (1ull << (16 - b)) - 1;
        uint64_t e1 = (a & ~tail) | (c & tail), e2 = (c & ~tail) | (a & tail);
        EXPECT_EQ((uint64_t)c1[0] << 8 | c1[1], e1 & 0xffff) << b;
        EXPECT_EQ((uint64_t)c2[0] << 8 | c2[1], e2 & 0xffff) << b;
    }
}

// Two minima: (x - 1)^2 (x + 2)^2 + (x + 2)^2 / 4, halved by the records'
// two values each, is 0 at x = -2 and has a local minimum of about 1.1 near
// x = 1, behind a ridge (2.8 at x = -0.5).
closed_form::Record valley = [](const Values &v) {
    double x = v[0].value;
    return both_signs({(x - 1) * (x + 2)});
};
closed_form::Record slope_record = [](const Values &v) { return both_signs({0.5 * (v[0].value + 2)}); };

Problem two_minima(int seed_runs)
{
    Problem p;
    // On [-4, 4.5] a level is 8.5 / 255 = 1/30, so word 60 is x = -2.
    p.variables = {variable(1, -4, 4.5)};
    p.records = {valley, slope_record};
    p.algorithm = kOpkGenetic;
    p.ef_type = kOpkL2;
    p.iterations = seed_runs;
    p.termination = 1e-12;
    return p;
}

TEST(Genetic, ReachesTheGlobalOfTwoMinima)
{
    Problem p = two_minima(60);
    closed_form::run(p);
    ASSERT_EQ(p.start_result, 1);
    EXPECT_NEAR(p.variables[0].value, -2, 1.0 / 30 + 1e-9);
    EXPECT_LT(p.history.back(), 0.01);
    // One generation costs one simulation per member; the history holds the
    // start and one entry per generation, never rising.
    EXPECT_EQ(p.evaluations, 30 * (p.history.size() - 1));
    for (size_t k = 1; k < p.history.size(); ++k)
        EXPECT_LE(p.history[k], p.history[k - 1]);
    EXPECT_EQ(p.improvements, (int)p.improved.size());
}

TEST(Genetic, OneSeedRepeatsTheRun)
{
    Problem a = two_minima(8), b = two_minima(8);
    closed_form::run(a);
    closed_form::run(b);
    EXPECT_EQ(a.history, b.history);
    EXPECT_EQ(a.variables[0].value, b.variables[0].value);
    ASSERT_EQ(a.improved.size(), b.improved.size());
    EXPECT_EQ(a.evaluations, b.evaluations);
}

} // namespace
