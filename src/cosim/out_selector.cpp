// The output selector: a two-terminal device placed between a cluster node
// and a data-flow block's input. The split moves the output to the circuit
// side of the selector and leaves the selector out of the cluster's
// equations; an envelope output takes the frequency the selector names.
#include "cosim/out_selector.h"

#include <cmath>
#include <cstring>

#include "admin/device_registry.h"
#include "devices/corva/lib_func.h"
#include "devices/device_support.h"
#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "utils/param_words.h"
#include "utils/utils.h"

namespace {

constexpr int kOutFreqId = 0;
constexpr int kFreqRelTolId = 1;

ParamDef kOutSelectorParams[] = {
    {kOutFreqId, "OutFreq", 0, nullptr, kParamSettable | kParamModifiable | kParamReadable, "Hz", kTypeReal},
    {kFreqRelTolId, "FreqRelTol", 0, "Relative tolerance for frequency nearest to OutFreq",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeReal},
};

const char *kOutSelectorTerminals[] = {"in", "out"};

// Null for a null instance as well as for one without data, so callers need to test only the
// result.
OutSelectorData *data_of(const InstKnot *instance)
{
    return instance ? static_cast<OutSelectorData *>(instance->instance_data) : nullptr;
}

// Sets one parameter; false for a value that is an array or neither an
// integer nor a real.
bool set_parameter(OutSelectorData *d, int id, const ip_pvalue *value)
{
    double x = 0.0;
    if (!value || value->ndims > 0 || !fields::read_real(value, &x))
        return false;
    if (id == kFreqRelTolId) {
        d->rel_tol = x;
    } else {
        d->out_freq = x;
        // A negative OutFreq counts as not given: no frequency is then chosen and an envelope
        // output carries the composite waveform.
        d->out_freq_given = x >= 0.0;
    }
    // Either parameter can change which entry matches, so the kept choice is dropped and the next
    // selection searches again.
    d->index = -1;
    return true;
}

// Splits the parameter id into the instance and number that oid_modify takes; a null id is
// refused.
int modify_adapter(ceh_id *id, ip_pvalue *value)
{
    return id ? oid_modify(static_cast<InstKnot *>(id->owner), id->number, value) : kRefused;
}

// Answers value queries only; an id other than FreqRelTol's reads as OutFreq, which is 0 until one
// is set.
int query_adapter(ip_pvalue *result, int what, ceh_id *id, void *)
{
    const OutSelectorData *d = id ? data_of(static_cast<InstKnot *>(id->owner)) : nullptr;
    if (!d || !result || what != kQueryParamValue)
        return kRefused;
    fields::set_real_value(result, id->number == kFreqRelTolId ? d->rel_tol : d->out_freq);
    return 0;
}

} // namespace

int oid_create(InstKnot *instance, int count, ip_param *params, char **error)
{
    auto *d = static_cast<OutSelectorData *>(qcl_calloc(1, sizeof(OutSelectorData)));
    if (!d) {
        fields::set_error_text(error, "No Memory");
        return 1;
    }
    // The default is stored before the parameters are applied, so a given FreqRelTol replaces it.
    d->rel_tol = 1e-4;
    instance->instance_data = d;
    for (const DeviceParamView &p : devices::param_views(count, params))
        if (!set_parameter(d, p.id, p.value))
            devices::set_error(error, "Expected a number for parameter `%s'.\n", p.name);
    // The zeroed record would read as index 0 already chosen, and without parameters set_parameter
    // never runs to reset it.
    d->index = -1;
    return 0;
}

int oid_modify(InstKnot *instance, int id, const ip_pvalue *value)
{
    OutSelectorData *d = data_of(instance);
    return d && set_parameter(d, id, value) ? 0 : kRefused;
}

void oid_destroy(InstKnot *instance)
{
    if (!instance)
        return;
    qcl_free(instance->instance_data);
    instance->instance_data = nullptr;
}

const OutSelectorData *out_selector_data(const InstKnot *instance) { return data_of(instance); }

int select_output_frequency(InstKnot *selector, const double *frequencies, int count, const char *node_name)
{
    OutSelectorData *d = data_of(selector);
    if (!d || !d->out_freq_given)
        return -1;
    // A kept choice is returned without looking at the list, so it stays tied to the frequencies
    // of the search that made it.
    if (d->index >= 0)
        return d->index;
    // The search stops at the first entry within tolerance, in list order. With OutFreq 1e9 and
    // the default 1e-4, an entry about 1e5 Hz away still matches.
    for (int k = 0; k < count; ++k)
        if (corva::within_tol(d->out_freq, frequencies[k], d->rel_tol, 0.0)) {
            d->index = k;
            return k;
        }
    // Keeping the fallback makes later calls return early above, so the warning is printed once
    // until a parameter changes.
    d->index = 1;
    PrintErrorMessages(3, nullptr,
                       "    Specified frequency (OutFreq) %g Hz of EnvOutSelector `%s'\n"
                       "    was not found (within %g%%) in circuit envelope output spectrum.\n"
                       "    Using fundamental %g Hz at node `%s'",
                       d->out_freq, selector->path ? selector->path : "", 100.0 * d->rel_tol,
                       count > 1 ? frequencies[1] : 0.0, node_name ? node_name : "");
    return d->index;
}

// The descriptor keeps pointers to the tables above, so they must have static storage; installing
// again writes the same values.
void install_out_selector()
{
    DeviceDescriptor &kind = gOutIfaceDescriptor;
    kind.instanceParamCount = static_cast<int>(sizeof kOutSelectorParams / sizeof kOutSelectorParams[0]);
    kind.instanceParams = kOutSelectorParams;
    kind.terminalCount = 2;
    kind.terminalNames = kOutSelectorTerminals;
    kind.CreateInstance = oid_create;
    kind.DestroyInstance = oid_destroy;
    kind.ModifyParam = modify_adapter;
    kind.Query = query_adapter;
}
