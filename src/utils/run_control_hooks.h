// Run-control actions that lower layers ask for and the run control carries
// out: ending the program with its closing status, deferring a user kill
// around a write, acting on signals and kill requests at the periodic check,
// and running the analyses a controller holds. The run control installs them at start-up; until then each does only
// what the lower layer can do by itself.
#pragma once

struct Analysis;

struct RunControlHooks {
    int (*quit)();                        // closes the outputs; the exit status
    void (*set_kill_active)(int active);  // 0 defers a user kill, 1 carries it out
    void (*handle_pending_signals)();
    void (*check_for_interrupt_kill)();
    // Runs a list of analyses as the run sequence does, titled with the
    // prefix and the point (index of count); the status of the runs.
    int (*analyze)(Analysis *first, const char *prefix, const char *outputName, int index, int count);
};
// Null restores the defaults.
void set_run_control_hooks(const RunControlHooks *hooks);

int run_control_quit();
void run_control_set_kill_active(int active);
void run_control_handle_pending_signals();
void run_control_check_for_interrupt_kill();
int run_control_analyze(Analysis *first, const char *prefix, const char *outputName, int index, int count);

// Netlist variables read by name from the top scope, for the layers below the
// circuit hierarchy (solver and spectral options). Each answers 0 (or null)
// when the name is not a variable of that type; until the run control installs
// its reader, no variable is found.
struct NetlistVariableReader {
    int (*real)(const char *name, double *x);
    int (*integer)(const char *name, int *i);
    char *(*string)(const char *name);  // a copy, released with qcl_free
};
// Null restores the default.
void set_netlist_variable_reader(const NetlistVariableReader *reader);
