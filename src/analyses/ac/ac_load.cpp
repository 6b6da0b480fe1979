// The frequency-converting AC load: each device is loaded alone at the
// absolute frequency of its first node; devices that live entirely on the
// conjugate (negative-frequency) side are loaded first and the matrix is then
// conjugated, so their stamps become those at -|w|.
#include <algorithm>
#include <cmath>

#include "admin/circuit_lookups.h"
#include "admin/device_calls.h"
#include "utils/records.h"
#include "analyses/ac/ac.h"
#include "devices/devices.h"
#include "devices/shared_values.h"
#include "devices/spectral_support.h"
#include "parser/parser.h"
#include "sparse/sparse.h"

namespace {

int gFrequencyConversion = 0;

// Loads one instance alone at the angular frequency |w|; parameters it
// writes in freq are taken at that frequency, not at the analysis's.
void load_single_device(InstKnot *instance, ModelKnot *model, double w)
{
    CircuitData *c = gCircuit;
    double *list = c->OmegaListInUse ? c->OmegaListInUse : c->OmegaList;
    double saved_w = list[c->CurrentFreqIndex];
    const bool converted = std::fabs(w) != saved_w;
    netdev::LoadFrequencyScope at(converted && devices::depends_on_frequency(instance), w);
    list[c->CurrentFreqIndex] = std::fabs(w);
    call_ac_load_alone(model, instance, AloneForm::InPlace);
    list[c->CurrentFreqIndex] = saved_w;
}

template <class Visit> void for_each_instance_of_loaded_kinds(Visit visit)
{
    each_kind_with_instances([&](ModelKnot *anchor, const CktDevDescriptor *entries) {
        if (!entries || !entries->AC_Load)
            return 0;
        for (ModelKnot *model = anchor; model; model = model->next)
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                visit(instance, model);
        return 0;
    });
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
    for_each_instance_of_loaded_kinds([&](InstKnot *instance, ModelKnot *model) {
        int converting = 0;
        double g = frequency_of(instance, &converting);
        if (!converting && g < 0)
            load_single_device(instance, model, g);
    });
    spConjugate(gCircuit->Matrix);
    for_each_instance_of_loaded_kinds([&](InstKnot *instance, ModelKnot *model) {
        int converting = 0;
        double g = frequency_of(instance, &converting);
        if (converting || g >= 0)
            load_single_device(instance, model, g);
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
