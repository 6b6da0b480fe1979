// Small questions about the circuit being simulated that many subsystems ask:
// parameter names with their index suffix for messages and the port list.
// Netlist variables read by name are in utils/run_control_hooks.h, for the
// layers below the circuit hierarchy.
#pragma once

struct ceh_id;
struct ip_param;

// The parameter's name with an index suffix for messages: its own indices, or
// `count` ones without an index list; no suffix for count 0. The text lives in
// a buffer that the next call reuses.
const char *get_parameter_name(const ip_param *param, int count);

// The port list of the current circuit (Port instances in port-number order).
int GetNumberOfPorts();
// Position (from 0) of the port with that number and its instance data, or -1.
int FindPortIndex(int number, void **port);
const char *PortNumberToName(int number);
// 1 when the id is the impedance of a Port, or a variable such an impedance
// depends on.
int PortImpedanceDependsOnVariable(const ceh_id *id);

// Installs the netlist-variable reader of the lower layers.
void install_netlist_variable_reader();
