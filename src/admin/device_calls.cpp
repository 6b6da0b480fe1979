// The typed calls of the kinds' analysis entries, and the load context.
#include "admin/device_calls.h"

#include "admin/load_context.h"
#include "parser/parser.h"
#include "utils/instance_set.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

namespace {

LoadContext context;
const DeviceDescriptor *failed_kind = nullptr;

// The anchor and analysis table of a kind of the present circuit, or null.
inline const CktDevDescriptor *kind_table(const CircuitData *data, int kind, ModelKnot **anchor)
{
    *anchor = data->ModelKnots[kind];
    return *anchor && (*anchor)->descriptor ? (*anchor)->descriptor->analysisTable : nullptr;
}

// The first model of a kind that has instances: set-up skips kinds without.
ModelKnot *first_with_instances(ModelKnot *knot)
{
    while (knot && !knot->first_instance)
        knot = knot->next;
    return knot;
}

// The kinds of the present circuit that have an instance, in registry order
// (the order the loads stamp in, which the last bits of the sums keep). A
// load entry of a kind without instances has nothing to stamp, yet walking
// every registered kind on every load costs more than a small circuit's own
// devices; so the list is read once and again only when the circuit's
// anchors, the registry or an instance list changed.
struct PresentKinds {
    ModelKnot *const *anchors = nullptr;
    int registered = -1;
    unsigned long long epoch = 0;
    std::vector<int> kinds;
};
PresentKinds present;

void read_present_kinds(const CircuitData *data)
{
    present.kinds.clear();
    for (int kind = 0; kind < gDeviceCount; ++kind)
        if (first_instance_of_kind(data->ModelKnots[kind]))
            present.kinds.push_back(kind);
    present.anchors = data->ModelKnots;
    present.registered = gDeviceCount;
    present.epoch = gInstanceSetEpoch;
}

const std::vector<int> &present_kinds(const CircuitData *data)
{
    if (present.anchors != data->ModelKnots || present.registered != gDeviceCount ||
        present.epoch != gInstanceSetEpoch)
        read_present_kinds(data);
    return present.kinds;
}

// Calls call(anchor, entry) for every kind with instances and the entry in
// `slot`; stops at and returns the first nonzero status, remembering the kind.
template <class Entry, class Call>
int each_kind(Entry CktDevDescriptor::*slot, Call call, DeviceKindFilter filter = nullptr)
{
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots)
        return 0;
    // By position: an entry that changes the instance lists leaves the walk
    // on the list read again.
    const std::vector<int> &kinds = present_kinds(data);
    for (size_t k = 0; k < kinds.size(); ++k) {
        const int kind = kinds[k];
        ModelKnot *anchor;
        const CktDevDescriptor *table = kind_table(data, kind, &anchor);
        if (!table || !(table->*slot) || (filter && !filter(anchor->descriptor)))
            continue;
        if (int status = call(anchor, table->*slot)) {
            failed_kind = anchor->descriptor;
            return status;
        }
    }
    return 0;
}

// The set-up walk: the registry's descriptor of each kind, called with the
// kind's first model that has instances.
template <class Entry, class Call> int each_set_up_kind(Entry CktDevDescriptor::*slot, Call call)
{
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots)
        return 0;
    int first_status = 0;
    for (int kind = 0; kind < gDeviceCount; ++kind) {
        SimCheck();
        ModelKnot *first = first_with_instances(data->ModelKnots[kind]);
        const DeviceDescriptor *d = gDeviceDescriptor[kind];
        if (!first || !d || !d->analysisTable || !(d->analysisTable->*slot))
            continue;
        // Set-up lets every kind count its unknowns and report its own
        // faults before the circuit's error level decides.
        if (int status = call(first, d->analysisTable->*slot); status && !first_status) {
            failed_kind = d;
            first_status = status;
        }
    }
    return first_status;
}

// Calls call(list, entry) with a model list holding only the instance (see
// AloneForm); 0 when its kind lacks the entry.
template <class Entry, class Call>
int call_alone(ModelKnot *model, InstKnot *instance, Entry CktDevDescriptor::*slot, AloneForm form, Call call)
{
    const CktDevDescriptor *table = instance ? kind_entries(model) : nullptr;
    if (!table)
        return 0;
    if (form == AloneForm::Copies) {
        if (!instance->instance_data || !(table->*slot))
            return 0;
        InstKnot alone = *instance;
        alone.next = nullptr;
        ModelKnot single = *model;
        single.next = nullptr;
        single.first_instance = &alone;
        return call(&single, table->*slot);
    }
    if (!(table->*slot))
        return 0;
    InstKnot *first = model->first_instance;
    InstKnot *next = instance->next;
    ModelKnot *next_model = model->next;
    model->first_instance = instance;
    instance->next = nullptr;
    model->next = nullptr;
    int status = call(model, table->*slot);
    model->first_instance = first;
    instance->next = next;
    model->next = next_model;
    return status;
}

} // namespace

int call_dc_load_alone(ModelKnot *model, InstKnot *instance, int load_matrix, AloneForm form)
{
    return call_alone(model, instance, &CktDevDescriptor::DC_Load, form,
                      [=](ModelKnot *list, DeviceLoadEntry entry) { return entry(list, load_matrix); });
}

int call_ac_load_alone(ModelKnot *model, InstKnot *instance, AloneForm form)
{
    return call_alone(model, instance, &CktDevDescriptor::AC_Load, form,
                      [](ModelKnot *list, DeviceAC_LoadEntry entry) { return entry(list); });
}

int call_spectral_load_alone(ModelKnot *model, InstKnot *instance, int load_jacobian, int full_bandwidth,
                             AloneForm form)
{
    return call_alone(model, instance, &CktDevDescriptor::SpectralLoad, form,
                      [=](ModelKnot *list, DeviceSpectralLoadEntry entry) {
                          return entry(list, load_jacobian, full_bandwidth);
                      });
}

int call_op_point_alone(ModelKnot *model, InstKnot *instance, AloneForm form)
{
    return call_alone(model, instance, &CktDevDescriptor::OpPoint, form,
                      [](ModelKnot *list, DeviceOpPointEntry entry) { return entry(list); });
}

LoadContext *load_context() { return &context; }

const std::vector<int> &kinds_with_instances()
{
    static const std::vector<int> none;
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots)
        return none;
    return present_kinds(data);
}

void reinit_load_context() { context = LoadContext{}; }

namespace {
// Never 0 and never given twice in a run of the program.
unsigned long long last_repeat_epoch = 0;
} // namespace

RepeatEpochScope::RepeatEpochScope() : saved_(context.repeat_epoch) { context.repeat_epoch = ++last_repeat_epoch; }

RepeatEpochScope::~RepeatEpochScope() { context.repeat_epoch = saved_; }

int call_pre_set_up()
{
    // Set-up reads the instance lists afresh, whatever changed them.
    if (gCircuit && gCircuit->ModelKnots)
        read_present_kinds(gCircuit);
    return each_set_up_kind(&CktDevDescriptor::PreSetUp, [](ModelKnot *first, DeviceSetUpEntry entry) {
        return entry(first);
    });
}

int call_initialize(int mode, int argument)
{
    return each_set_up_kind(&CktDevDescriptor::Initialize, [&](ModelKnot *first, DeviceInitializeEntry entry) {
        return entry(first, mode, argument);
    });
}

int call_ac_set_up()
{
    return each_kind(&CktDevDescriptor::AC_SetUp, [](ModelKnot *anchor, DeviceSetUpEntry entry) {
        run_control_check_for_interrupt_kill();
        return entry(anchor);
    });
}

int call_op_point()
{
    return each_kind(&CktDevDescriptor::OpPoint, [](ModelKnot *anchor, DeviceOpPointEntry entry) {
        SimCheck();
        return entry(anchor);
    });
}

int call_dc_loads(int load_matrix, DeviceKindFilter filter)
{
    return each_kind(
        &CktDevDescriptor::DC_Load,
        [=](ModelKnot *anchor, DeviceLoadEntry entry) { return entry(anchor, load_matrix); }, filter);
}

int call_pwl_loads()
{
    return each_kind(&CktDevDescriptor::PWL_Load, [](ModelKnot *anchor, DevicePWL_LoadEntry entry) {
        return entry(anchor);
    });
}

int call_ac_loads()
{
    return each_kind(&CktDevDescriptor::AC_Load, [](ModelKnot *anchor, DeviceAC_LoadEntry entry) {
        return entry(anchor);
    });
}

int call_ac_load_of_kind(ModelKnot *anchor)
{
    const CktDevDescriptor *table = kind_entries(anchor);
    if (!table || !table->AC_Load)
        return 0;
    int status = table->AC_Load(anchor);
    if (status)
        failed_kind = anchor->descriptor;
    return status;
}

int call_dc_limiting()
{
    int limited = 0;
    each_kind(&CktDevDescriptor::DC_Limiting, [&](ModelKnot *anchor, DeviceLimitingEntry entry) {
        limited += entry(anchor);
        return 0;
    });
    return limited;
}

int call_strange_dc(char **slots, int *next_slot, double *solution)
{
    int stored = 0;
    each_kind(&CktDevDescriptor::StrangeDC_Behavior, [&](ModelKnot *anchor, DeviceStrangeEntry entry) {
        // A negative cursor means the budget is spent (the one beyond it
        // became "Etcetera.").
        if (*next_slot >= 0)
            stored += entry(anchor, slots, next_slot, solution);
        return 0;
    });
    return stored;
}

int call_strange_spectral(char **slots, int remaining, const double *values)
{
    each_kind(&CktDevDescriptor::StrangeSpectralBehavior, [&](ModelKnot *anchor, SpectralStrangeEntry entry) {
        if (remaining >= 0)
            remaining -= entry(anchor, slots, remaining, values);
        return 0;
    });
    return remaining;
}

int call_op_point_shifts(int mode, bool (*filter)(const ModelKnot *anchor))
{
    return each_kind(
        &CktDevDescriptor::dI_dOpPoint,
        [=](ModelKnot *anchor, DeviceOpPointDerivativeEntry entry) {
            if (filter && !filter(anchor))
                return 0;
            for (ModelKnot *model = anchor; model; model = model->next)
                for (InstKnot *instance = model->first_instance; instance; instance = instance->next) {
                    if (int status = entry(instance, mode))
                        return status;
                    if (gCircuit->ErrorLevel >= 4)
                        return gCircuit->ErrorLevel;
                }
            return 0;
        });
}

int call_linear_noise(ComplexPair **transfer, ComplexPair **correlation, int count)
{
    return each_kind(&CktDevDescriptor::LinearNoise, [&](ModelKnot *anchor, DeviceLinearNoiseEntry entry) {
        return entry(anchor, transfer, correlation, count);
    });
}

int call_spectral_noise(SpectralVector ***adjoint, ComplexPair **correlation, int count, int sideband,
                        int input_sideband)
{
    return each_kind(&CktDevDescriptor::SpectralNoise, [&](ModelKnot *anchor, DeviceSpectralNoiseEntry entry) {
        return entry(anchor, adjoint, correlation, count, sideband, input_sideband);
    });
}

int call_fm_noise(SpectralVector **sensitivity, double frequency, double *total)
{
    return each_kind(&CktDevDescriptor::FM_Noise, [&](ModelKnot *anchor, DeviceFM_NoiseEntry entry) {
        return entry(anchor, sensitivity, frequency, total);
    });
}

int call_spectral_set_up()
{
    return each_kind(&CktDevDescriptor::SpectralSetUp, [](ModelKnot *anchor, DeviceSetUpEntry entry) {
        return entry(anchor);
    });
}

int call_spectral_init(int first_plan, int small_signal)
{
    return each_kind(&CktDevDescriptor::SpectralInit, [&](ModelKnot *anchor, DeviceSpectralInitEntry entry) {
        return entry(anchor, first_plan, small_signal);
    });
}

int call_spectral_loads(int load_jacobian, int full_bandwidth)
{
    return each_kind(&CktDevDescriptor::SpectralLoad, [&](ModelKnot *anchor, DeviceSpectralLoadEntry entry) {
        return entry(anchor, load_jacobian, full_bandwidth);
    });
}

int call_ss_spectral_loads()
{
    return each_kind(&CktDevDescriptor::SSSpectralLoad, [](ModelKnot *anchor, DeviceSSSpectralLoadEntry entry) {
        return entry(anchor);
    });
}

int call_transient_tables(int (*load)(ModelKnot *anchor, void *table, void *context), void *context)
{
    return each_kind(&CktDevDescriptor::TransientTable, [&](ModelKnot *anchor, void *table) {
        return load(anchor, table, context);
    });
}

const DeviceDescriptor *device_call_failed_kind() { return failed_kind; }

int device_failure_level(int status, const char *entry)
{
    CircuitData *data = gCircuit;
    if (!data)
        return status ? 4 : 0;
    if (status && data->ErrorLevel < 4) {
        const char *kind = failed_kind && failed_kind->name ? failed_kind->name : "?";
        PrintErrorMessages(5, nullptr, "    The %s entry of the `%s' devices failed (status %d).\n", entry, kind,
                           status);
        if (data->ErrorLevel < 4)
            data->ErrorLevel = 4;
    }
    return data->ErrorLevel;
}

void reinit_device_calls()
{
    failed_kind = nullptr;
    present = PresentKinds{};
    reinit_load_context();
}
