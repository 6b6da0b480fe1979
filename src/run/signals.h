// Process preparation, signal handling and kills.
#pragma once
#include "utils/records.h"

void PreInitialize();
// Installs the handler of the stop and fault signals (PreInitialize does it
// too); the program calls it first thing, so that a stop signal during the
// start-up (a configuration script in a loop, say) ends the run in order.
void install_signal_handlers();
void top_level_signal_handler(int sig);
[[noreturn]] void kill_quorix();
void set_kill_active(int active);
// Installs the run control's hooks for the lower layers (utils/run_control_hooks.h):
// quitting, kill deferral, signal handling and the netlist-variable reader.
void install_run_control_hooks();
// Acts on a signal that the handler recorded (called by the periodic check).
void HandlePendingSignals();
int SignalPending();
