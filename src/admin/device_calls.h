// The typed calls of the kinds' analysis entries. Each call walks the present
// circuit's kinds in registry order and calls the slot's entry of every kind
// that has one with the kind's anchor; a load stops at the first kind that
// returns failure and hands that status to the analysis, which reports it
// (device_failure_level) and stops as for any failed load.
#pragma once
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"

// Selects kinds by their descriptor; null selects every kind.
using DeviceKindFilter = bool (*)(const DeviceDescriptor *kind);

// The analysis entries of a model's kind, or null for a kind without any.
inline const CktDevDescriptor *kind_entries(const ModelKnot *model)
{
    return model && model->descriptor ? model->descriptor->analysisTable : nullptr;
}

// Whether a model's kind has every bit of `trait` (KindTrait).
inline bool kind_has_trait(const DeviceDescriptor *kind, unsigned trait)
{
    return kind && (kind->traits & trait) == trait;
}
inline bool kind_has_trait(const ModelKnot *model, unsigned trait)
{
    return model && kind_has_trait(model->descriptor, trait);
}

// The kinds of the present circuit in registry order: visit(anchor, entries)
// for every kind with an anchor and a descriptor (entries null for a kind
// without analysis entries); stops at and returns the first nonzero.
template <class Visit> int each_present_kind(Visit visit)
{
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots)
        return 0;
    for (int kind = 0; kind < gDeviceCount; ++kind)
        if (ModelKnot *anchor = data->ModelKnots[kind]; anchor && anchor->descriptor)
            if (int status = visit(anchor, kind_entries(anchor)))
                return status;
    return 0;
}

// The first instance of a kind's models: the anchor's own, then each
// chained model's; null when the kind has none.
inline InstKnot *first_instance_of_kind(const ModelKnot *anchor)
{
    for (; anchor; anchor = anchor->next)
        if (anchor->first_instance)
            return anchor->first_instance;
    return nullptr;
}

// The registry indices of the present circuit's kinds that have an instance,
// in registry order; read again after any change of the instance lists.
const std::vector<int> &kinds_with_instances();

// each_present_kind over the kinds with instances only: the walk of the
// loads, where a kind without instances has nothing to add.
template <class Visit> int each_kind_with_instances(Visit visit)
{
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots)
        return 0;
    const std::vector<int> &kinds = kinds_with_instances();
    for (size_t k = 0; k < kinds.size(); ++k)
        if (ModelKnot *anchor = data->ModelKnots[kinds[k]]; anchor && anchor->descriptor)
            if (int status = visit(anchor, kind_entries(anchor)))
                return status;
    return 0;
}

// The first instance, in registry order, of the kinds whose entries `pick`
// selects (kinds without entries are never picked); null when none.
template <class Pick> InstKnot *first_instance_of_kinds(Pick pick)
{
    InstKnot *found = nullptr;
    each_present_kind([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
        if (entries && pick(anchor, entries))
            found = first_instance_of_kind(anchor);
        return found ? 1 : 0;
    });
    return found;
}

// One instance alone: a kind's entry walks a model list, so it is called with
// a list that holds only this instance. In place, the instance's own model and
// knot are cut out of their chains for the call and put back (a kind that
// keeps state by knot address still finds it); with copies, it is called with
// a copy of the model holding a copy of the instance, the circuit's lists
// untouched, and an instance without a record is skipped. The entry's status,
// or 0 when the kind has no such entry.
enum class AloneForm { InPlace, Copies };
// `model` is the knot the instance hangs on.
int call_dc_load_alone(ModelKnot *model, InstKnot *instance, int load_matrix, AloneForm form);
int call_ac_load_alone(ModelKnot *model, InstKnot *instance, AloneForm form);
int call_spectral_load_alone(ModelKnot *model, InstKnot *instance, int load_jacobian, int full_bandwidth,
                             AloneForm form);
int call_op_point_alone(ModelKnot *model, InstKnot *instance, AloneForm form);

// Circuit set-up: PreSetUp and Initialize get the first model of a kind that
// has instances, and kinds without instances are skipped.
int call_pre_set_up();
int call_initialize(int mode, int argument);

int call_ac_set_up();
int call_op_point();
int call_dc_loads(int load_matrix, DeviceKindFilter filter = nullptr);
int call_pwl_loads();
int call_ac_loads();
// The AC load of one kind of the present circuit (its anchor), remembering
// the kind when it fails as call_ac_loads does.
int call_ac_load_of_kind(ModelKnot *anchor);
// The number of instances whose Newton update the kinds limited.
int call_dc_limiting();
// Operating-point warnings: every kind stores from *next_slot downwards while
// the budget lasts; the number of warnings stored.
int call_strange_dc(char **slots, int *next_slot, double *solution);
// Spectral warnings of one time sample: every kind stores below `remaining`
// while it is not negative; what remains of the budget.
int call_strange_spectral(char **slots, int remaining, const double *values);
// The shift of the small-signal stamps with the operating point, every
// instance of the kinds the filter selects: stops at the first nonzero status,
// or at the error level when an entry raised the circuit's to 4 or more.
int call_op_point_shifts(int mode, bool (*filter)(const ModelKnot *anchor));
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
