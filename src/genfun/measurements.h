// Measurement expressions of a netlist, evaluated over the results of the
// analyses and saved in the run's output dataset.
#pragma once

struct ip_ksledef;
struct VALUE_HEADER;

// Compiles the blocks of the level being flattened and runs their statements.
void load_measurement_blocks(int count, ip_ksledef **blocks);
// Registers the engine vocabulary "ORRERY_KSLE" (the word set) and installs
// the evaluator with the measurement-expression layer.
void install_measurement_engine();
// Evaluates `text` over the solution caches as the analyses have written
// them so far (read while a sweep runs, it sees the points written up to
// now): the names the run's measurement expressions ask for. A new value,
// or null when it cannot be evaluated.
VALUE_HEADER *ksle_written_value(const char *text);
