// Circuit records: creating, cleaning up and naming the stage of a circuit's data.
#pragma once
#include "utils/records.h"

int create_circuitData(circuit *c, circuit *parent, circuit *copyFrom);
void clean_up_circuit(circuit *c);
void update_usermod_globals(circuit *c);
CircuitData *CreateCircuit();
void SetCircuitState(CircuitData *data, const char *stage);
void reinit_init();
