// Per-process preparation and signal handling. Handlers only leave a note
// (reporting, allocating or exiting inside a handler is not safe); the note is
// acted on by the periodic check, the point writes and between the run steps.
// Interrupt, termination, hang-up and quit all stop the run in order: the
// partial results are kept and the process ends with status 128 + signal, so
// that a script can tell a stopped run from a finished one. Faults that cannot
// return to the program (segmentation, bus, illegal instruction, arithmetic)
// write their report with plain system calls and end the process at once.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "admin/circuit_lookups.h"
#include "admin/device_registry.h"
#include "devices/devices.h"
#include "admin/ksl_startup.h"
#include "analyses/analyses.h"
#include "analyses/statistical_controllers.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"
#include "run/signals.h"
#include "builtins/builtins.h"
#include "builtins/distributions.h"
#include "orrx/orrx.h"
#include "output/output.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

namespace {

// The signal that asked for a stop; 0 when none waits.
volatile sig_atomic_t pendingStop = 0;

const int kHandledSignals[] = {SIGFPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGILL, SIGBUS, SIGSEGV};
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Async-signal-safe appends into a fixed buffer.
struct SafeText {
    char buffer[512];
    size_t length = 0;
    void add(const char *text)
    {
        while (text && *text && length + 1 < sizeof buffer)
            buffer[length++] = *text++;
    }
    void add_number(int n)
    {
        char digits[16];
        int count = 0;
        unsigned value = n < 0 ? (unsigned)-n : (unsigned)n;
        do {
            digits[count++] = (char)('0' + value % 10);
            value /= 10;
        } while (value && count < 15);
        if (n < 0)
            add("-");
        while (count > 0 && length + 1 < sizeof buffer)
            buffer[length++] = digits[--count];
    }
};

[[noreturn]] void fatal_fault(int sig)
{
    SafeText text;
    text.add("\nError detected by ");
    text.add(gProgramName ? gProgramName : "the simulator");
    if (gCircuit && gCircuit->StageName) {
        text.add(" during ");
        text.add(gCircuit->StageName);
    }
    text.add(".\n    Program exited due to:\n        ");
    text.add(signal_to_string(sig));
    text.add(" (signal ");
    text.add_number(sig);
    text.add(")\n");
    ssize_t written = write(STDOUT_FILENO, text.buffer, text.length);
    (void)written;
    _exit(255);
}

void install(int sig, void (*handler)(int))
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

void ignore_stop_signals()
{
    for (int sig : kStopSignals)
        install(sig, SIG_IGN);
}

} // namespace

void top_level_signal_handler(int sig)
{
    if (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)
        fatal_fault(sig);
    // Only the first stop request counts.
    ignore_stop_signals();
    pendingStop = sig;
    if (gCircuit)
        gCircuit->KillRequested = 1;
    // The next periodic check reads the clock and acts at once, instead of
    // after the many calls a fast loop lets pass between two readings.
    sim_check_skip_calls = 1;
    sim_check_last_time = 0;
}

int SignalPending() { return pendingStop != 0; }

void HandlePendingSignals()
{
    if (pendingStop || (gCircuit && gCircuit->KillRequested)) {
        if (gCircuit && gCircuit->KillDeferred)
            return; // carried out by set_kill_active(1)
        kill_quorix();
    }
}

void kill_quorix()
{
    ignore_stop_signals();
    int sig = pendingStop ? static_cast<int>(pendingStop) : SIGINT;
    pendingStop = 0;
    if (gCircuit)
        gCircuit->KillRequested = 0;
    PrintErrorMessages(1, nullptr, "    Program stopped by user.");
    // The partial results are closed (and reported, should a write fail)
    // before the closing line, which says that the run did not finish.
    out_close_all_data(15);
    PrintClosingLine("Simulation stopped by user");
    Quit();
    // A server says farewell to its environment, which would otherwise wait
    // for answers that never come.
    if (ORRX_mode != 0)
        orrx_announce_exit();
    std::exit(128 + sig);
}

void set_kill_active(int active)
{
    if (!gCircuit)
        return;
    if (gCircuit->KillRequested || pendingStop)
        kill_quorix();
    gCircuit->KillDeferred = active ? 0 : 1;
}

void install_run_control_hooks()
{
    static constexpr RunControlHooks kHooks = {
        .quit = Quit,
        .set_kill_active = set_kill_active,
        .handle_pending_signals = HandlePendingSignals,
        .check_for_interrupt_kill = CheckForIntrKill,
        .analyze = Analyze,
    };
    set_run_control_hooks(&kHooks);
    install_netlist_variable_reader();
    install_analysis_kinds();
}

namespace {

int monte_carlo_confidence(int *trials_given, double *trials, int *level_given, double *level, int *delta_given,
                           double *delta, unsigned passes, unsigned fails)
{
    OptionalReal count{*trials_given, *trials}, confidence{*level_given, *level}, halfwidth{*delta_given, *delta};
    int changed = 0;
    if (!calculate_monte_carlo_confidence(&count, &confidence, &halfwidth, passes, fails, &changed))
        return 0;
    *trials_given = count.given;
    *trials = count.value;
    *level_given = confidence.given;
    *level = confidence.value;
    *delta_given = halfwidth.given;
    *delta = halfwidth.value;
    return 1;
}

// The Monte Carlo controllers reach the random variables of the built-in
// functions through this table.
void install_monte_carlo_services()
{
    static const MonteCarloServices services = {
        .active_random_variables = get_active_randvars,
        .generator_state = random_number_state,
        .set_generator_state = seed_random_numbers48,
        .confidence = monte_carlo_confidence,
    };
    set_monte_carlo_services(&services);
}

} // namespace

void PreInitialize()
{
    install_run_control_hooks();
    CleanUpParser();
    lib_release_components();
    clean_up_caches();
    lib_reset();
    initialize_device_descriptors();
    // The netlist built-in functions are registered when the parser starts
    // its expression engine.
    ip_services.define_built_ins = define_built_ins;
    install_dataset_record_cells();
    ip_services.seed_random_numbers48 = seed_random_numbers48;
    ip_services.seed_random_numbers = seed_random_numbers;
    // Device noise draws (envelope noise) follow the run's seed.
    set_normal_uniform_source(generate_random_number);
    install_monte_carlo_services();
    install_signal_handlers();
}

void install_signal_handlers()
{
    for (int sig : kHandledSignals)
        install(sig, top_level_signal_handler);
}
