// The calls into the extension-language layer, through the entries it installs.
#include "admin/ksl_startup.h"

#include <cstdlib>

int read_orrlib = 0;
int analysis_in_progress = 0;
double ksl_version = 0;

namespace {

KslLayer installed;

} // namespace

void set_ksl_layer(const KslLayer &layer) { installed = layer; }

void init_KSL(int argc, char **argv, int server)
{
    if (installed.init)
        installed.init(argc, argv, server);
}

void start_simulation_server(int argc, char **argv)
{
    if (installed.start_server)
        installed.start_server(argc, argv);
}

void CheckForIntrKill()
{
    if (installed.check_for_interrupt_kill)
        installed.check_for_interrupt_kill();
}

void TerminateSimulator(int notice)
{
    if (installed.terminate)
        installed.terminate(notice);
    std::exit(1);
}

void SetSimulatorKSLversion(double version) { ksl_version = version; }
