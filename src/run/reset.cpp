// The reset chain between runs.
#include "run/reset.h"

#include "admin/device_calls.h"
#include "analyses/analyses.h"
#include "builtins/builtins.h"
#include "devices/devices.h"
#include "run/circuit_data.h"
#include "run/main_routine.h"
#include "run/run_sequence.h"

// Calls each module's reset function in a fixed order: the six run-control modules first, then
// analyses and built-ins, and last the devices, which alone receive the caller's argument.
void reinit_run_control()
{
    reinit_analyze();
    reinit_device_calls();
    reinit_globals();
    reinit_init();
    reinit_main();
    reinit_preprocess();
}

void reinitialize_simulator(int argument)
{
    reinit_run_control();
    reinit_analyses();
    reinit_builtins();
    reinit_devices(argument);
}
