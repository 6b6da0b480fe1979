// Temporary stand-ins for the co-simulation split and binding until they are
// built: no data-flow framework is linked, so no circuit is ever split.
#include "admin/circuit_lookups.h"
#include "utils/records.h"

DeviceDescriptor gOutIfaceDescriptor = {
    .name = "OutSelector",
    .description = "output interface device",
    .terminalCount = 0,
    .classWord = 0x1000,
};

void install_dataflow_devices() {}
int res_sp_mod(circuit *) { return 0; }
int separate_circuit(circuit *) { return 0; }
int cosimulation_running() { return 0; }
