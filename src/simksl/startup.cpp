// Loading of the simulator's extension-language configuration, the start of
// server mode, interrupt and kill requests of the design environment, the
// orderly termination of the program and its restart.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "analyses/dc/op_point.h"
#include "admin/cosim_layer.h"
#include "admin/ksl_startup.h"
#include "genfun/dataset_expression.h"
#include "genfun/genfun.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "run/signals.h"
#include "genserver/genserver.h"
#include "ksl/ksl.h"
#include "ksl/library.h"
#include "newoutput/newoutput.h"
#include "orrx/orrx.h"
#include "output/output.h"
#include "simksl/simksl.h"
#include "utils/utils.h"


namespace {

void terminate_program_from_ORRX(const char *, int, const char *) { TerminateSimulator(0); }

void interrupt_callback(const char *, int, const char *)
{
    if (!analysis_in_progress)
        CheckForIntrKillInternal(0);
}

// Back-annotation talks to the environment through the messaging library.
int messenger_send(int handle, int category, const char *text)
{
    return orrx_send_msg(handle, category, text, 0);
}

int messenger_wait(int handle, int *category, int assumed)
{
    char reply[4096];
    int length = 0;
    return orrx_wait(handle, category, reply, sizeof reply, &length, assumed, 0);
}

void messenger_sleep(int seconds, int microseconds) { orrx_sleep(seconds, microseconds / 1000); }

const DcopMessenger kOrrxMessenger = {messenger_send, messenger_wait, messenger_sleep};

// Set while a running script asks whether it must stop; an interrupt request
// that arrives then stops the script, not the program.
bool scriptAsking = false;
bool scriptInterruptRequested = false;

// The extension-language machine's interrupt check: the throttled periodic
// check (requests of the environment, kill requests), and a stop signal at
// once, even while the configuration script loads, before the run control's
// hooks are in.
int script_interrupt_check()
{
    scriptAsking = true;
    SimCheck();
    scriptAsking = false;
    HandlePendingSignals();
    bool stop = scriptInterruptRequested;
    scriptInterruptRequested = false;
    return stop ? 1 : 0;
}

} // namespace

namespace {

void start_ksl(int argc, char **argv, int server)
{
    ksl_version = 0;
    // The simulator runs the dataset functions in its own location, where dB(0) is finite.
    set_dataset_library_init(genfunlib_init);
    genfunlib_init(2);
    aexpr_initialize();
    genfunlib_init(2);
    ksle_setup_vocab();
    arun_set_interrupt_check(script_interrupt_check);
    genserver_init("zvkelvosim", "SIM", &argc, argv, nullptr, ServerVocs, 1, server ? 0 : 1, 0);
    if (ksl_version < 0.0001) {
        PrintErrorMessages(10, "Initialization",
                           "    Incorrect simulator KSL configuration file found.\n"
                           "    The file that was used either encountered errors while loading,\n"
                           "    or it is old/obsolete:\n        `%s'\n",
                           genserver_get_init_file_name());
        std::exit(Quit());
    }
}

void start_server(int argc, char **argv)
{
    read_orrlib = 1;
    genserver_set_shutdown_hook(nullptr);
    genserver_set_kill_hook(terminate_program_from_ORRX);
    genserver_set_interrupt_hook(interrupt_callback);
    // Standard output may be the packet channel: script output goes to the
    // error stream so that it never breaks the framing.
    autil_set_output_streams(stderr, stderr);
    dcop_set_messenger(&kOrrxMessenger);
    orrx_set_signal_check(HandlePendingSignals);
    init_KSL(argc, argv, 1);
    analysis_in_progress = 0;
}

void check_interrupt_kill() { CheckForIntrKillInternal(1); }

} // namespace

void CheckForIntrKillInternal(int notice)
{
    genserver_poll_interrupts();
    if (ServerFBreak < 1)
        return;
    if (std::strcmp(ServerFBreakMsg, "KILL") != 0) {
        ServerFBreak = 0;
        // A running script's command is what an interrupt stops; an
        // analysis goes on unless the request says KILL.
        if (scriptAsking) {
            scriptInterruptRequested = true;
            return;
        }
        std::fprintf(stderr, "\nUnknown interrupt message received: \"%s\"\n\n", ServerFBreakMsg);
        return;
    }
    status_flush_message();
    gAbortAnalysis = 1;
    if (!cosim_layer().running())
        TerminateSimulator(notice);
    std::longjmp(abortJmp, 1);
}

namespace {

[[noreturn]] void terminate_simulator(int notice)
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

} // namespace

void install_ksl_layer()
{
    // Netlist expressions (dsexpr) reach the dataset expression service in
    // this process through the same calls as the measurement equations.
    ksle_install_local_dexpr_service();
    set_ksl_layer({.init = start_ksl, .start_server = start_server, .check_for_interrupt_kill = check_interrupt_kill,
                   .terminate = terminate_simulator});
}

// Starts the program again in place of this process with the arguments it
// was started with. The program's own file is executed (/proc/self/exe), not
// whatever a search of PATH finds under argument 0.
void xreexec_program()
{
    status_fflush(stdout);
    ORRXdisable();
    orrx_restore_standard_output();
    char **argv = nullptr;
    get_original_args(&argv);
    if (!argv || !argv[0]) {
        std::fprintf(stderr, "\n***** Unable to execvp(\"%s\")", "");
        std::exit(1);
    }
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "\n***** Unable to execve(\"%s\")!\n\n", "/proc/self/exe");
    execvp(argv[0], argv);
    int saved = errno;
    std::fprintf(stderr, "\n***** Unable to execvp(\"%s\"): %s\n", argv[0], std::strerror(saved));
    std::exit(1);
}
