// Start-up and termination of the extension-language layer and the
// simulation server. The simksl library installs its entries
// (install_ksl_layer, called by main before the run) and the run control and
// the language library call them through these functions; without the layer
// they do nothing, and termination ends the process.
#pragma once
#include "utils/records.h"

extern int read_orrlib;
extern int analysis_in_progress;
extern double ksl_version;

struct KslLayer {
    void (*init)(int argc, char **argv, int server) = nullptr;
    void (*start_server)(int argc, char **argv) = nullptr;
    void (*check_for_interrupt_kill)() = nullptr;
    void (*terminate)(int notice) = nullptr; // does not return
};
void set_ksl_layer(const KslLayer &layer);

void init_KSL(int argc, char **argv, int server);
void start_simulation_server(int argc, char **argv);
void CheckForIntrKill();
void CheckForIntrKillInternal(int notice);
[[noreturn]] void TerminateSimulator(int notice);
// The configuration script announces the language version it was written for.
void SetSimulatorKSLversion(double version);
