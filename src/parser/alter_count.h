// How many times the circuit's own values (netlist variables, device, model
// and analysis parameters, the temperature) have been altered since the
// program started; alterations of the built-in variables (freq, time, the
// trial and iteration counters) are not counted. Work that is valid only
// for an unchanged circuit compares two readings.
#pragma once

unsigned long ceh_alteration_count();
