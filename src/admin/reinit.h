// Re-initialisation of devices and of the simulator between runs.
#pragma once
#include "utils/records.h"

void Reinitialize(ModelKnot *model, InstKnot *instance);
void ReinitializeDevices(int argument);
void reinit_admin();
void reinitialize_simulator(int argument);
// Number of re-initialisation records held for a descriptor (tests).
int ReinitRecordCount(CircuitData *data, DeviceDescriptor *descriptor, int *instanceCopies);
