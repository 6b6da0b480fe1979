// The co-simulation layer's entries, stand-ins until the co-simulation
// library installs its own; and the output selector kind, registered with
// the built-in kinds, whose parameters and entries that library installs.
#include "admin/circuit_lookups.h"
#include "admin/cosim_layer.h"
#include "admin/device_registry.h"
#include "utils/records.h"

DeviceDescriptor gOutIfaceDescriptor = {
    .name = "OutSelector",
    .description = "output interface device",
    .terminalCount = 0,
    .classWord = 0x1000,
};

namespace {

int no_arguments(int index, int, char **) { return index - 1; }
void no_devices() {}
int nothing_to_do(circuit *) { return 0; }
int not_running() { return 0; }

CosimLayer installed = {no_arguments, no_devices, nothing_to_do, nothing_to_do, not_running};

} // namespace

void set_cosim_layer(const CosimLayer &layer)
{
    installed.process_arg = layer.process_arg ? layer.process_arg : no_arguments;
    installed.install_devices = layer.install_devices ? layer.install_devices : no_devices;
    installed.adapt_circuit = layer.adapt_circuit ? layer.adapt_circuit : nothing_to_do;
    installed.split_circuit = layer.split_circuit ? layer.split_circuit : nothing_to_do;
    installed.running = layer.running ? layer.running : not_running;
}

const CosimLayer &cosim_layer() { return installed; }
