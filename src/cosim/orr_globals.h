// The engine's globals as the data-flow framework reads them: each accessor
// returns its global at the time of the call and changes nothing. The
// simulator itself never calls them.
#pragma once

#include "sym/sym.h"
#include "utils/records.h"

struct VALUE_HEADER;

class Orr {
public:
    static CircuitData *gCircuit();
    static circuit *new_circuit();
    static Sym_Data *gSym();
    static SymErrorTypeE gsym_status();
    static int gDeviceCount();
    static DeviceDescriptor **gDeviceDescriptor();
    static VALUE_HEADER *AvalTrue();
    static VALUE_HEADER *AvalFalse();
};

// Keeps the accessors linked into the program: 1.
int forceSymbolsIntoExecutable();
// x unchanged.
int zvtolemy_simulate(int x);
