// The package's small genetic-algorithm module: one population of
// fixed-width integer chromosomes, evaluated through a fitness callback,
// parents chosen by tournament or roulette, single-point crossover and
// single-bit mutation. Its arrays are charged to the current job.
#pragma once

#include <cstdint>

#include "vudovo/vudovo.h"

struct ChromDesc {
    int coding;    // 0 binary; 1 and 2 permutation
    int crossKind; // binary: 0 none, 1 single point; permutation: 2 or 4
    uint32_t maxWord;
    int bits;      // 1 to 32
    int words;
};

using GaFitness = int (*)(const ChromDesc *descs, const uint32_t *words, int member, double *value);
using GaOnBest = int (*)(const ChromDesc *descs, const uint32_t *words, int member, double *value, int generation);

struct GaSet {
    uint32_t *population;
    ChromDesc *descs;
    int numChrom;
    int memberWords;
    int totalBits;
    int popSize;
    int generation;
    uint32_t **matingPool;
    GaFitness fitnessFn;
    double *fitness;
    int *chromOffset;
    double bestEF;
    GaOnBest onBestFn;
    double crossProb;
    double mutProb;
    int sampling;
    // Counts kept for the reports and the tests: pairs crossed, pairs that
    // passed unchanged, bits flipped.
    long crossings, copies, mutations;
};

// Errors of the module, returned instead of ending the program.
enum GaError {
    kGaNoMemory = -1, kGaNoFreeSet = -2, kGaBadBits = -3, kGaShortPermutation = -4, kGaBadKind = -5,
    kGaBadProbability = -6, kGaBadSampling = -7, kGaBadSet = -8
};

int ga_create(const ChromDesc *descs, GaFitness fitnessFn, GaOnBest onBestFn, int popSize, int numChrom);
int ga_crossover(int id, double p);
int ga_mutation(int id, double p);
int ga_sampling(int id, int type);
int ga_setup_pop(int id);
GaSet *chk_id(int id);
uint32_t *chromloc(GaSet *set, int member, int chrom);
// Evaluates every member; fitness = (largest value - value) scaled by the
// mean, so the worst member scores 0. 0 when an evaluation failed.
int compute_fitness(OptJob *job, GaSet *set, double *sum, bool callBest);
void gaselect(GaSet *set, double sum);
// Selection and crossover of the whole population into `children`, which
// then replaces it.
void breed_and_crossover(GaSet *set, double sum, uint32_t *children);
void mutate(GaSet *set);
void gacrossover(GaSet *set, const uint32_t *p1, const uint32_t *p2, uint32_t *c1, uint32_t *c2);
uint32_t SGA_rand();
double ga_rand0to1();
// Clears the module's table of sets (one per job).
void ga_reset();

// The package's coding of one optimisation variable.
ChromDesc sga_descriptor(const OptJobInVar &in);
double sga_decode(const OptJobInVar &in, const ChromDesc &desc, uint32_t word);
