// The device descriptor registry and the circuit's per-kind model lists.
#pragma once
#include "utils/records.h"

void add_new_device_descriptor(DeviceDescriptor *descriptor);
// Kinds of run control's own that every process registers after the device
// library's: the co-simulation kinds and the output selector.
void install_dataflow_devices();
extern DeviceDescriptor gOutIfaceDescriptor;
struct circuit;
void InitializeDeviceList(circuit *c);
ModelKnot *AddModelToDeviceList(circuit *c, DeviceDescriptor *descriptor);
void UninitializeDeviceList(circuit *c);
ModelKnot *GetModelKnotFromDescriptor(DeviceDescriptor *descriptor);
void reinit_registry();
