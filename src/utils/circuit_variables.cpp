// Where the circuit hierarchy's variable services are kept once installed.
#include "utils/circuit_variables.h"

namespace {
const CircuitVariableServices *services = nullptr;
} // namespace

void set_circuit_variable_services(const CircuitVariableServices *table) { services = table; }
const CircuitVariableServices *circuit_variable_services() { return services; }
