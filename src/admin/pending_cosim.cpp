// Temporary stand-ins for the co-simulation split and binding until they are
// built: no data-flow framework is linked, so no circuit is ever split.
#include "admin/admin.h"

DeviceDescriptor gOutIfaceDescriptor = {
    "OutSelector", "output interface device", 0, nullptr, 0, nullptr, 0, nullptr, 0x1000, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, kDeviceMarker,
};

void install_dataflow_devices() {}
int res_sp_mod(circuit *) { return 0; }
int separate_circuit(circuit *) { return 0; }
int cosimulation_running() { return 0; }
