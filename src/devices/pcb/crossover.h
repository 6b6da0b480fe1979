// Crossover, two board lines crossing on different layers, and the three
// capacitances of a crossing.
#pragma once
#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"

namespace pcb {

extern USER_MODEL u_crossover;   // Crossover
extern USER_MODEL u_pccrossover; // PC_Crossover

// The excess capacitances to ground of lines 1 and 2 and the capacitance
// between them where they cross (each divided by eps0, in m): from one
// solve of each line alone and one of the pair, at the narrower width,
// times the wider width. 0, or 5 after an error naming the instance.
int CalcOneCrossoverCaps(const char *instance, const distributed::SubstrateData *substrate, double W1, double W2,
                         int layer1, int layer2, double *C1g, double *C2g, double *C12);

} // namespace pcb
