// Circuit set-up: unknowns, vectors, the matrix, temperature and the topology
// checks.
#pragma once
#include "utils/records.h"

// Circuit set-up (unknowns, vectors, matrix, topology checks).
int SetUpCircuit(int cosim);
int AllocateVectors();
void SetUpTemperature();
Topology *CreateTopology(int nodes, int branches, int neighbours);
void DestroyTopology(Topology *t);
void DescribeTopology(Topology *t, int nodeA, int attachA, int nodeB, int attachB, int kind);
// 0 when no fault was found; 1 when a fault was reported or the check could not run.
int CheckTopology(Topology *t);
