// The result slots of the line calculator: an element evaluated in
// line-calculator mode (mode 0x11, no output matrix) stores its line
// properties here, and keeps its range and parameter messages quiet while
// the suppress flag is set. The slots and their report names are
//   0 Z0, 1 ZE, 2 ZO, 3 E_Eff, 4 A_DB, 5 AE_DB, 6 AO_DB, 7 C_DB, 8 K_Eff,
//   9 KE, 10 KO, 11 SkinDepth
// (angles in degrees, attenuations and coupling in dB, skin depth in metres).
// The older library (corva/line_calculator.cpp) defines them.
#pragma once

constexpr int kVadoZedaSlots = 12;

// Stores one result and marks its slot valid; returns the slot. A slot
// outside 0..11 stores nothing and returns -1.
int VadoZedaStore(int slot, double value);
// Nonzero while a line-calculator evaluation runs.
int VadoZedaSuppressError();
// The report name of a slot, null outside 0..11.
const char *GetVadoZedaParamName(int slot);

// For the analysis that runs the line calculator (and the tests): the
// suppress flag, a slot's validity and value, and clearing every slot.
void SetVadoZedaSuppressError(int on);
bool VadoZedaSlotValid(int slot);
double VadoZedaSlotValue(int slot);
void reinit_vadozeda_slots();
