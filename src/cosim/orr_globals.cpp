/*
 * Reads the engine's globals for the class's static accessors; the leading :: is needed because
 * the bare name would find the member function of the same name.
 */
#include "cosim/orr_globals.h"

#include "ksl/ksl.h"

CircuitData *Orr::gCircuit() { return ::gCircuit; }
circuit *Orr::new_circuit() { return ::new_circuit; }
Sym_Data *Orr::gSym() { return ::gSym; }
SymErrorTypeE Orr::gsym_status() { return ::gsym_status; }
int Orr::gDeviceCount() { return ::gDeviceCount; }
DeviceDescriptor **Orr::gDeviceDescriptor() { return ::gDeviceDescriptor; }
VALUE_HEADER *Orr::AvalTrue() { return ::AvalTrue; }
VALUE_HEADER *Orr::AvalFalse() { return ::AvalFalse; }

int forceSymbolsIntoExecutable() { return 1; }
int zvtolemy_simulate(int x) { return x; }
