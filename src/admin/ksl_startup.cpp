// Loading of the simulator's extension-language configuration, the start of
// server mode, interrupt and kill requests of the design environment, and the
// orderly termination of the program.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "admin/admin.h"
#include "genserver/genserver.h"
#include "ksl/ksl.h"
#include "newoutput/newoutput.h"
#include "orrx/orrx.h"

int read_orrlib = 0;
int analysis_in_progress = 0;
double ksl_version = 0;

int cosimulation_running();

namespace {

void terminate_program_from_ORRX(const char *, int, const char *) { TerminateSimulator(0); }

void interrupt_callback(const char *, int, const char *)
{
    if (!analysis_in_progress)
        CheckForIntrKillInternal(0);
}

} // namespace

void SetSimulatorKSLversion(double version) { ksl_version = version; }

void init_KSL(int argc, char **argv, int server)
{
    ksl_version = 0;
    aexpr_initialize();
    ksle_setup_vocab();
    genserver_init("zvkelvosim", "SIM", &argc, argv, nullptr, nullptr, 0, server ? 0 : 1, 0);
    if (ksl_version < 0.0001) {
        PrintErrorMessages(10, "Initialization",
                           "    Incorrect simulator KSL configuration file found.\n"
                           "    The file that was used either encountered errors while loading,\n"
                           "    or it is old/obsolete:\n        `%s'\n",
                           genserver_get_init_file_name());
        std::exit(Quit());
    }
}

void start_simulation_server(int argc, char **argv)
{
    read_orrlib = 1;
    genserver_set_kill_hook(terminate_program_from_ORRX);
    genserver_set_interrupt_hook(interrupt_callback);
    init_KSL(argc, argv, 1);
    analysis_in_progress = 0;
}

void CheckForIntrKill() { CheckForIntrKillInternal(1); }

void CheckForIntrKillInternal(int notice)
{
    genserver_poll_interrupts();
    if (ServerFBreak < 1)
        return;
    if (std::strcmp(ServerFBreakMsg, "KILL") != 0) {
        std::fprintf(stderr, "\nUnknown interrupt message received: \"%s\"\n\n", ServerFBreakMsg);
        ServerFBreak = 0;
        return;
    }
    status_flush_message();
    gAbortAnalysis = 1;
    if (!cosimulation_running())
        TerminateSimulator(notice);
    std::longjmp(abortJmp, 1);
}

void TerminateSimulator(int notice)
{
    if (notice)
        status_printf("\nFlushing data buffers for abort ... please wait ...\n"
                      "... (this could take up to several minutes, depending on simulation size) ...\n");
    status_flush_message();
    int status = Quit();
    if (notice)
        ResetStatus();
    orrx_deinit();
    std::exit(status);
}
