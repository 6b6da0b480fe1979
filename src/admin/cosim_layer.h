// The co-simulation layer's entries that the lower layers reach: the command
// line's framework arguments, the framework's device kinds, the circuit
// split and the step-in-progress flag. The co-simulation library installs
// them at start-up (install_cosim_layer); until then no framework is linked
// and nothing is split.
#pragma once

struct circuit;

struct CosimLayer {
    // Reads the framework's arguments from argv[index]; the index of the last
    // one taken (index - 1 for none).
    int (*process_arg)(int index, int argc, char **argv) = nullptr;
    // Registers the framework's device kinds (called by the registry fill).
    void (*install_devices)() = nullptr;
    // Lets the framework adapt a circuit that holds a data-flow analysis.
    int (*adapt_circuit)(circuit *c) = nullptr;
    // Cuts the clusters out of the top circuit: 0 or the failure's level.
    int (*split_circuit)(circuit *c) = nullptr;
    // 1 while a co-simulation step runs.
    int (*running)() = nullptr;
};

void set_cosim_layer(const CosimLayer &layer);
// The installed entries, every one set (stand-ins where none was installed).
const CosimLayer &cosim_layer();
