// The frequency-converting AC load: each device is loaded alone at the
// absolute frequency of its first node; devices that live entirely on the
// conjugate (negative-frequency) side are loaded first and the matrix is then
// conjugated, so their stamps become those at -|w|.
#include <algorithm>
#include <cmath>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "devices/devices.h"
#include "parser/parser.h"
#include "sparse/sparse.h"

namespace {

int gFrequencyConversion = 0;

// Loads one instance by making it, for the call, the only member of its
// model and the model the last of its kind.
void load_single_device(InstKnot *instance, ModelKnot *model, DeviceAC_LoadEntry load, double w)
{
    CircuitData *c = gCircuit;
    InstKnot *saved_first = model->first_instance, *saved_next = instance->next;
    ModelKnot *saved_model_next = model->next;
    model->first_instance = instance;
    instance->next = nullptr;
    model->next = nullptr;
    double *list = c->OmegaListInUse ? c->OmegaListInUse : c->OmegaList;
    double saved_w = list[c->CurrentFreqIndex];
    list[c->CurrentFreqIndex] = std::fabs(w);
    load(model);
    list[c->CurrentFreqIndex] = saved_w;
    model->first_instance = saved_first;
    instance->next = saved_next;
    model->next = saved_model_next;
}

template <class Visit> void for_each_instance_of_loaded_kinds(Visit visit)
{
    for (int kind = 0; kind < gDeviceCount; ++kind) {
        ModelKnot *anchor;
        CktDevDescriptor *table = ac_kind_table(kind, &anchor);
        if (!table || !table->AC_Load)
            continue;
        for (ModelKnot *model = anchor; model; model = model->next)
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                visit(instance, model, table->AC_Load);
    }
}

} // namespace

void set_ac_frequency_conversion(int on)
{
    gFrequencyConversion = on;
    if (!on && gCircuit && gCircuit->CurrentFreqPlan) {
        ffpFreeFreqPlan(gCircuit->CurrentFreqPlan);
        gCircuit->CurrentFreqPlan = nullptr;
    }
}
int ac_frequency_conversion() { return gFrequencyConversion; }

int ffpAC_Load(FreqPlan *plan)
{
    double w0 = device_omega();
    auto frequency_of = [&](InstKnot *instance, int *converting) {
        return ffpGetFreqNonConv_Array(w0, instance->nodes, instance->node_count, plan, converting);
    };
    for_each_instance_of_loaded_kinds([&](InstKnot *instance, ModelKnot *model, DeviceAC_LoadEntry load) {
        int converting = 0;
        double g = frequency_of(instance, &converting);
        if (!converting && g < 0)
            load_single_device(instance, model, load, g);
    });
    spConjugate(gCircuit->Matrix);
    for_each_instance_of_loaded_kinds([&](InstKnot *instance, ModelKnot *model, DeviceAC_LoadEntry load) {
        int converting = 0;
        double g = frequency_of(instance, &converting);
        if (converting || g >= 0)
            load_single_device(instance, model, load, g);
    });
    return 0;
}

void ffpConjugateSolution(const FreqPlan *plan, ComplexPair *solution)
{
    int nodes = std::min(plan->TotNodes, gCircuit->NumNodes);
    for (int k = 1; k <= nodes; ++k)
        if (plan->freq[k] < 0)
            solution[k].im = -solution[k].im;
}
