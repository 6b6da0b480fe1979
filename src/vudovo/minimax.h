// What the min-max optimiser shares with its error form: the form hands it
// every weighted residual value of each evaluation.
#pragma once

#include "vudovo/vudovo.h"

// Makes the optimiser's record (sized by the state's numResidValues) once
// per job; 0 with status 2 when memory runs out.
int Init_kvMM(OptJob *job);
void kvMM_clear_values(OptJob *job);
// false when the evaluation gives more values than the job counted.
bool kvMM_store_value(OptJob *job, double value);
// The stage-1 subproblem at the accepted point (the step in the record).
void linear_minimax(OptJob *job);
