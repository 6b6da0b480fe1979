// Inside the output layer: what the sweeps and plots need of a handle.
#pragma once
#include "output/output.h"

int out_handle_nutmeg(int handle);
wrd_file *out_handle_rawfile(int handle);
// The handle's sweep head, created when absent; null without an output stack.
sweep *out_ensure_sweep_head(int handle);
void out_clear_sweep_head_of(int handle, sweep *head);

struct ZVdataManager;
struct ZVvar;
// The handle's dataset manager and the chain of variables it created; null
// when the handle has no dataset.
ZVdataManager *out_handle_dataset_manager(int handle);
ZVvar **out_handle_variable_chain(int handle);
// Reports a failed write of the handle's dataset and keeps its file from
// replacing an older dataset when the handle closes.
void out_dataset_write_failed(int handle);
// Opens the plot's dataset variable and its data node (the head's dataset
// leaf): 0, 4 when the node cannot be had, 9 when the variable cannot.
int zvvar_find_node(int handle, sweep *head, const int *outputKinds);
// Stores one point of the open plot into the head's dataset leaf; 0 or 4.
int zvvar_write_point(sweep *head, void *const *solution);
