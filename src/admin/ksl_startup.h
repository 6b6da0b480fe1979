// Start-up and termination of the extension-language layer and the
// simulation server. The simksl library, linked in the same group, defines
// them; the run control starts and stops that layer through these calls.
#pragma once
#include "utils/records.h"

extern int read_orrlib;
extern int analysis_in_progress;
extern double ksl_version;
void init_KSL(int argc, char **argv, int server);
void start_simulation_server(int argc, char **argv);
void CheckForIntrKill();
void CheckForIntrKillInternal(int notice);
[[noreturn]] void TerminateSimulator(int notice);
void SetSimulatorKSLversion(double version);
