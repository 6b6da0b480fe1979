// The stage and the component that the circuit's messages name while an
// analysis or a component runs; the names before come back at the end of the
// scope, whichever way it is left.
#pragma once
#include "admin/circuit_lookups.h"
#include "utils/records.h"

struct StageScope {
    CircuitData *data;
    const char *saved_stage;
    const char *saved_instance;
    StageScope(CircuitData *circuit, const char *stage, const char *instance)
        : data(circuit), saved_stage(circuit->StageName), saved_instance(circuit->InstanceName)
    {
        circuit->StageName = stage;
        circuit->InstanceName = instance;
    }
    ~StageScope()
    {
        data->StageName = saved_stage;
        data->InstanceName = saved_instance;
    }
    StageScope(const StageScope &) = delete;
    StageScope &operator=(const StageScope &) = delete;
};
