// Re-initialisation of changed device models before the next analysis.
#pragma once
#include "utils/records.h"

void Reinitialize(ModelKnot *model, InstKnot *instance);
void ReinitializeDevices(int argument);
// Number of re-initialisation records held for a descriptor (tests).
int ReinitRecordCount(CircuitData *data, DeviceDescriptor *descriptor, int *instanceCopies);
