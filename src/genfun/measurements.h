// Measurement expressions of a netlist, evaluated over the results of the
// analyses and saved in the run's output dataset.
#pragma once

struct ip_ksledef;

// Compiles the blocks of the level being flattened and runs their statements.
void load_measurement_blocks(int count, ip_ksledef **blocks);
// Registers the engine vocabulary "ORRERY_KSLE" (the word set) and installs
// the evaluator with the measurement-expression layer.
void install_measurement_engine();
