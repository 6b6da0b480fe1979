// Small questions about the circuit being simulated that many subsystems ask:
// parameter names with their index suffix for messages.
// Netlist variables read by name are in utils/run_control_hooks.h, for the
// layers below the circuit hierarchy.
#pragma once
#include <string>

struct ceh_id;
struct ip_param;

// The parameter's name with an index suffix for messages: its own indices, or
// `count` ones without an index list; no suffix for count 0. The text lives in
// a buffer that the next call reuses.
const char *get_parameter_name(const ip_param *param, int count);

// Installs the netlist-variable reader of the lower layers.
void install_netlist_variable_reader();

// Name of unknown k (1..N) for messages: node, internal node or branch name.
std::string ac_unknown_name(int k);
