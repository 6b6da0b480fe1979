// The hooks through which lower layers reach the run control, with the
// defaults that hold before it installs them.
#include "utils/run_control_hooks.h"

#include "utils/records.h"
#include "utils/utils.h"

namespace {

int default_quit()
{
    status_flush_message();
    return gError > 3 || (gCircuit && gCircuit->ErrorLevel > 3) ? 1 : 0;
}

// Without the run control no kill can be pending; the deferral is still noted.
void default_set_kill_active(int active)
{
    if (gCircuit)
        gCircuit->KillDeferred = active ? 0 : 1;
}

void do_nothing() {}

// Without the run control no analysis can run: said, and failed.
int cannot_analyze(Analysis *, const char *, const char *, int, int)
{
    PrintErrorMessages(5, nullptr, "    No run control is installed to run the analyses.\n");
    return 5;
}

constexpr RunControlHooks kDefaultHooks = {
    .quit = default_quit,
    .set_kill_active = default_set_kill_active,
    .handle_pending_signals = do_nothing,
    .check_for_interrupt_kill = do_nothing,
    .analyze = cannot_analyze,
};
RunControlHooks hooks = kDefaultHooks;

int no_real(const char *, double *) { return 0; }
int no_integer(const char *, int *) { return 0; }
char *no_string(const char *) { return nullptr; }

constexpr NetlistVariableReader kNoVariables = {.real = no_real, .integer = no_integer, .string = no_string};
NetlistVariableReader variableReader = kNoVariables;

} // namespace

void set_run_control_hooks(const RunControlHooks *installed) { hooks = installed ? *installed : kDefaultHooks; }

int run_control_quit() { return hooks.quit(); }
void run_control_set_kill_active(int active) { hooks.set_kill_active(active); }
void run_control_handle_pending_signals() { hooks.handle_pending_signals(); }
void run_control_check_for_interrupt_kill() { hooks.check_for_interrupt_kill(); }
int run_control_analyze(Analysis *first, const char *prefix, const char *outputName, int index, int count)
{
    return hooks.analyze(first, prefix, outputName, index, count);
}

void set_netlist_variable_reader(const NetlistVariableReader *reader)
{
    variableReader = reader ? *reader : kNoVariables;
}

int cehGetRealVar(const char *name, double *x) { return variableReader.real(name, x); }
int cehGetIntegerVar(const char *name, int *i) { return variableReader.integer(name, i); }
char *cehGetStringVar(const char *name) { return variableReader.string(name); }
