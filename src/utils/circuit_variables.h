// The circuit hierarchy's services for reading and altering circuit variables,
// installed by the hierarchy for the layers that cannot call it directly.
#pragma once

struct ceh_id;
struct ip_pvalue;

// What the analyses and the output layer need of the circuit hierarchy to read and alter circuit
// variables. The hierarchy installs it; ids it hands out are released with
// release().
struct CircuitVariableServices {
    // Resolves a name relative to an instance path (null: the top level).
    ceh_id *(*resolve)(const char *path, const char *name);
    void (*release)(ceh_id *id);
    int (*is_independent)(const ceh_id *id);
    // Fills value with the present value; 0 on failure.
    int (*get_value)(const ceh_id *id, ip_pvalue *value);
    // Sets the variable and re-evaluates what depends on it; 0 on failure.
    int (*alter)(const ceh_id *id, const ip_pvalue *value);
    const char *(*format_name)(const ceh_id *id, char *buffer, int size);
    int (*same)(const ceh_id *a, const ceh_id *b);
    // The value with the unit of the quantity the id names.
    const char *(*format_number)(const ceh_id *id, double value, char *buffer, int size);
    // The ids of the built-in variables freq and time (null when absent).
    const ceh_id *(*builtin)(const char *name);
    // The points of the SweepPlan instances named relative to an instance path,
    // in plan order (allocated with gmem_kv_malloc); 0 when none was found.
    int (*plan_points)(const char *path, char *const *names, int count, double **points, int *pointCount);
};
void set_circuit_variable_services(const CircuitVariableServices *services);
const CircuitVariableServices *circuit_variable_services();
