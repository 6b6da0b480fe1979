// The typed calls of the kinds' analysis entries. Each call walks the present
// circuit's kinds in registry order and calls the slot's entry of every kind
// that has one with the kind's anchor; a load stops at the first kind that
// returns failure and hands that status to the analysis, which reports it
// (device_failure_level) and stops as for any failed load.
#pragma once
#include "admin/circuit_lookups.h"
#include "utils/records.h"

// Selects kinds by their descriptor; null selects every kind.
using DeviceKindFilter = bool (*)(const DeviceDescriptor *kind);

// Circuit set-up: PreSetUp and Initialize get the first model of a kind that
// has instances, and kinds without instances are skipped.
int call_pre_set_up();
int call_initialize(int mode, int argument);

int call_ac_set_up();
int call_op_point();
int call_dc_loads(int load_matrix, DeviceKindFilter filter = nullptr);
int call_pwl_loads();
int call_ac_loads();
// The number of instances whose Newton update the kinds limited.
int call_dc_limiting();
// Operating-point warnings: every kind stores from *next_slot downwards while
// the budget lasts; the number of warnings stored.
int call_strange_dc(char **slots, int *next_slot, double *solution);
int call_linear_noise(ComplexPair **transfer, ComplexPair **correlation, int count);

int call_spectral_noise(SpectralVector ***adjoint, ComplexPair **correlation, int count, int sideband,
                        int input_sideband);
int call_fm_noise(SpectralVector **sensitivity, double frequency, double *total);
int call_spectral_set_up();
int call_spectral_init(int first_plan, int small_signal);
int call_spectral_loads(int load_jacobian, int full_bandwidth);
int call_ss_spectral_loads();
// Every kind with a transient table: load(anchor, table, context).
int call_transient_tables(int (*load)(ModelKnot *anchor, void *table, void *context), void *context);

// The kind whose entry returned the last failure status, or null.
const DeviceDescriptor *device_call_failed_kind();
// Acts on a call's status: a failure the kind did not report itself is
// reported as an error naming the kind and the entry. The circuit's error
// level afterwards (4 or more after any failure).
int device_failure_level(int status, const char *entry);
void reinit_device_calls();
