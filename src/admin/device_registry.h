// The device descriptor registry and the circuit's per-kind model lists.
#pragma once
#include "utils/records.h"

void add_new_device_descriptor(DeviceDescriptor *descriptor);
void initialize_device_descriptors();
struct circuit;
void InitializeDeviceList(circuit *c);
ModelKnot *AddModelToDeviceList(circuit *c, DeviceDescriptor *descriptor);
void UninitializeDeviceList(circuit *c);
ModelKnot *GetModelKnotFromDescriptor(DeviceDescriptor *descriptor);
void reinit_registry();
