// The parameter sensitivities of the bipolar kinds through the kit's
// difference-quotient frame over the branch table (what a parameter
// perturbs and what its step re-derives are the kind's own), and the base
// current's low-frequency noise in the linear noise.
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "devices/junction/bjt.h"
#include "devices/junction/junction.h"
#include "devices/network/netdevices.h"
#include "devices/sensitivity_support.h"

namespace devices::bjt {

namespace {

using K = KindTraits;

// The parameter stepped and the derived values rebuilt over the stepped
// instances alone (a copy of the model knot chaining copies of their knots,
// so the recompute pass reaches no other instance), then their operating
// points for a small-signal target.
void rederive(ModelKnot *knot, const std::vector<InstKnot *> &instances, unsigned recompute, bool op_point)
{
    std::vector<InstKnot> chain;
    chain.reserve(instances.size());
    for (InstKnot *instance : instances) {
        chain.push_back(*instance);
        chain.back().next = nullptr;
        if (chain.size() > 1)
            chain[chain.size() - 2].next = &chain.back();
    }
    ModelKnot list = *knot;
    list.next = nullptr;
    list.first_instance = chain.empty() ? nullptr : &chain.front();
    if (recompute) {
        model_of(&list)->RecalcPending |= recompute;
        recompute_model(&list, recompute);
        model_of(&list)->RecalcPending &= ~recompute;
    }
    if (op_point)
        BJTsOpPoint(&list);
}

// What a parameter's difference quotient perturbs: Area every part of the
// instance; a collector or emitter resistance the model has its own branch;
// any other model parameter the intrinsic device with its base resistance.
// The model's rows are looked up without marking (a derivative must not
// switch a term on), and a step too small to divide by is held at 1e-30.
bool bjt_step(const DeviceIdView &view, Model *m, ParameterStep *s)
{
    double reference;
    if (view.instance && view.number < 1000) {
        if (view.number != 1)
            return false;
        s->field = &instance_of(view.instance)->Area;
        s->recompute = kRecalcSat | kRecalcArea;
        s->parts = K::kPartIntrinsic | K::kPartCollector | K::kPartEmitter;
        reference = 0;
    } else {
        const unsigned flags = m->flags;
        FieldRef ref;
        const int found = GetBJTModelParamPtr(m, view.number, &ref, 0);
        m->flags = flags;
        if (found != 0)
            return false;
        s->field = static_cast<double *>(ref.address);
        s->recompute = ref.recompute;
        reference = ref.step;
        s->parts = view.number == 1020 && m->has(kRcGiven)   ? K::kPartCollector
                   : view.number == 1019 && m->has(kReGiven) ? K::kPartEmitter
                                                             : K::kPartIntrinsic;
    }
    double h = parameter_step(*s->field, reference);
    if (std::fabs(h) < 1e-30)
        h = h < 0 ? -1e-30 : 1e-30;
    s->step = h;
    return true;
}

} // namespace

int BJT_dI_dParam(ceh_id *parameter, int mode, ip_pvalue *change)
{
    return parameter_difference_quotient<[](ModelKnot *knot) { return model_of(knot); }, bjt_step,
                                         nonlinear::load_sensitivities<K>, rederive>(parameter, mode, change);
}

// The base current's burst noise Kb |Ib|^Ab / (1 + (f/Fb)^2) and flicker
// noise Kf |Ib|^Af / f^Ffe (f at least 8.9e-15 Hz) beside its shot noise.
double KindTraits::noise_low_frequency(const Model *m, double I, double f, double density)
{
    const double Ib = std::fabs(I);
    double base = density + m->Kb * std::pow(Ib, m->Ab) / ((f / m->Fb) * (f / m->Fb) + 1);
    if (m->Kf > 0)
        base += m->Kf * std::pow(Ib, m->Af) / std::pow(std::max(f, 8.9e-15), m->Ffe);
    return base;
}

} // namespace devices::bjt
