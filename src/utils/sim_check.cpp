// The periodic simulation check that long loops run between iterations.
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

unsigned sim_check_skip_count = 0;
unsigned sim_check_skip_calls = 1;
time_t sim_check_last_time = 0;
int sim_check_delay_time = 1;

namespace {
time_t wall_clock() { return std::time(nullptr); }
} // namespace

time_t (*sim_check_clock)() = wall_clock;

int DoPeriodicSimCheck(time_t)
{
    // Signals only leave a note in their handler; they are acted on here, in
    // the program's own flow, where reporting and exiting are safe.
    run_control_handle_pending_signals();
    run_control_check_for_interrupt_kill();
    status_flush_message_maybe();
    return 1;
}

void reinit_sim_check()
{
    sim_check_skip_count = 0;
    sim_check_skip_calls = 1;
    sim_check_last_time = 0;
    sim_check_delay_time = 1;
    sim_check_clock = wall_clock;
}
