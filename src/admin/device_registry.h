// The device descriptor registry and the circuit's per-kind model lists.
#pragma once
#include "utils/records.h"

void add_new_device_descriptor(DeviceDescriptor *descriptor);
// The output selector, registered after the device library's kinds and the
// co-simulation framework's (admin/cosim_layer.h).
extern DeviceDescriptor gOutIfaceDescriptor;
struct circuit;
void InitializeDeviceList(circuit *c);
ModelKnot *AddModelToDeviceList(circuit *c, DeviceDescriptor *descriptor);
void UninitializeDeviceList(circuit *c);
ModelKnot *GetModelKnotFromDescriptor(DeviceDescriptor *descriptor);
void reinit_registry();
