// The parameter records the flattener hands to the kinds' create entries: the
// evaluated value of each assignment, its evaluated indices and the engine
// expression it is bound to. The layout is the one the device kinds' default
// reader understands (DeviceParamRecord); the analysis kinds get a reader for
// it installed by install_flat_param_readers.
#pragma once

struct ip_pvalue;
struct sym_entry;
struct ip_param;

struct FlatParam {
    int id;
    const char *name;
    ip_pvalue *value;
    int *index_list; // count first, then the indices; null for none
    sym_entry *expression;
};

inline ip_param *as_param_list(FlatParam *list) { return reinterpret_cast<ip_param *>(list); }
void install_flat_param_readers();
// The hierarchy's table for the analyses' sweeps and alters.
void install_circuit_variable_services();
