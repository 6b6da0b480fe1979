// The simulator's own words of the extension language: the commands through
// which the design environment runs a simulation step by step, tunes it and
// ends the program, and the start of server mode.
#pragma once
#include <cstddef>

struct VocDef;

// The "KSL" vocabulary of the simulator's 41 words, handed to the command server.
extern const VocDef ServerVocs[];
extern const int kSimulatorWordCount;

// Output names of the last AnalyzeCircuit that asked for tune mode (empty when unset).
extern char Tune_Dataset[1024];
extern char Tune_Rawfile[1024];

// Alters netlist variables ("name expression|" pairs) and re-runs the
// analyses of the circuit left set up; the error level, or 5.
int perform_tune(const char *requests, const char *datasetName, const char *rawfileName);

// Forgets the circuit of the last run and returns every module to its start,
// so that the next netlist runs as in a fresh process.
void reinitialize_for_next_run();

void reinit_simksl();

// Installs the layer's start-up, server, interrupt check and termination
// for the run control (admin/ksl_startup.h); main calls it before the run.
void install_ksl_layer();
