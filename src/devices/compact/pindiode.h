// The PinDiode kind (pindiode.cpp): a P-I-N diode solved as a junction in a
// first DC pass and held at its intrinsic-region state for everything else.
// Internal to the devices library.
#pragma once

struct DeviceDescriptor;
extern DeviceDescriptor gPINDiodeDescriptor;
