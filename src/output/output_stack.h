// Inside the output layer: what the sweeps and plots need of a handle.
#pragma once
#include "output/output.h"

int out_handle_nutmeg(int handle);
wrd_file *out_handle_rawfile(int handle);
// The handle's sweep head, created when absent; null without an output stack.
sweep *out_ensure_sweep_head(int handle);
void out_clear_sweep_head_of(int handle, sweep *head);
