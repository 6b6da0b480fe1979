// The reset chain that returns the run control's modules, and with
// reinitialize_simulator every layer below it, to their start.
#pragma once

void reinit_run_control();
void reinitialize_simulator(int argument);
