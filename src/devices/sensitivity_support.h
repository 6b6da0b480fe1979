// The sensitivity entries the kinds share: a linear two-terminal kind's,
// whose parameter changes its admittance between the terminals (the current
// that change draws at the present solution goes to the right-hand side),
// and the frame of a nonlinear kind that differences its device currents in
// one parameter. Internal to the folder.
#pragma once
#include <cmath>
#include <complex>
#include <type_traits>
#include <vector>

#include "devices/device_support.h"
#include "devices/shared_values.h"

namespace devices {

// dI_dParam routine of a kind whose admittance between its terminals moves
// by Derivative(instance, record, id, omega) per unit change of parameter
// id (0 for a parameter that does not reach it; omega is 0 at DC): a change
// d adds the current d·dY·(V(p) − V(n)) leaving p and entering n. Hand it to
// netdev::dI_dParam_entry.
template <typename Record, auto Derivative>
int admittance_sensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    const Record *record = record_of<Record>(instance);
    if (!record || !target.valid)
        return kRefused;
    double d;
    if (!read_real(change, &d))
        return 0;
    const std::complex<double> dY = Derivative(instance, *record, id, target.dc ? 0.0 : device_omega());
    if (dY == 0.0)
        return 0;
    const int p = node_of(instance, 0), n = node_of(instance, 1);
    const std::complex<double> i = d * dY * (target.value(p) - target.value(n));
    target.add(p, -i);
    target.add(n, i);
    return 0;
}

// What the difference quotient in one parameter perturbs: the value, the
// recompute bits its change raises, the parts of the device whose loads it
// reaches (the kind's own bits) and the step (0: the parameter adds no term).
struct ParameterStep {
    double *field = nullptr;
    unsigned recompute = 0;
    int parts = 0;
    double step = 0;
    // A complex parameter instead (the weight is then complex too), and the
    // mark that counts it given while it is stepped, for a term only a given
    // value switches on.
    std::complex<double> *complex_field = nullptr;
    std::complex<double> complex_step = 0;
    bool *given = nullptr;
};

// The relative step of a parameter at `value`: 9.4e-8 of it, or of `floor`
// where the value is smaller than that.
inline double parameter_step(double value, double floor)
{
    return (std::fabs(value) >= floor ? value : floor) * 9.4e-8;
}

// The dI_dParam entry of a kind that differences its device currents in one
// parameter: w times the one-sided difference quotient, formed by loading
// the sensitivity stamps of the instances the parameter reaches (the one
// named, or every instance of the named model) at -w/h, stepping the value
// by h, re-deriving, loading at +w/h, then restoring the value and
// re-deriving again, so that the model is left as it was found.
// ModelOf(knot) is the kind's model record (null refuses); Resolve(view,
// model, &step) chooses what to perturb (false refuses; the model rows' look-
// up must not mark the parameter given, so that the step switches no term
// on); Load(instances, factor, target, parts) adds the stamps;
// Rederive(knot, instances, recompute, op_point) re-derives the model, and the
// operating points for a small-signal target. Weight is double, or
// std::complex<double> for a kind whose weights and parameters may be
// complex (ParameterStep's complex field). A weight not of that type, a
// parameter that reaches no instance with a record and a step that is zero
// or not finite add nothing.
template <auto ModelOf, auto Resolve, auto Load, auto Rederive, typename Weight = double>
int parameter_difference_quotient(ceh_id *param, int mode, ip_pvalue *weight)
{
    constexpr bool complex_weight = std::is_same_v<Weight, std::complex<double>>;
    DeviceIdView view{};
    if (!gDeviceServices.id_view || !gDeviceServices.id_view(param, &view))
        return kRefused;
    netdev::SensitivityTarget target(mode);
    if (!target.valid)
        return kRefused;
    Weight w;
    bool read;
    if constexpr (complex_weight)
        read = read_complex(weight, &w);
    else
        read = read_real(weight, &w);
    if (!read)
        return 0;
    ModelKnot *knot = view.instance ? view.instance->model : view.model;
    auto *model = ModelOf(knot);
    if (!model)
        return kRefused;
    std::vector<InstKnot *> instances;
    if (view.instance)
        instances.push_back(view.instance);
    else
        for_each_instance_of(knot, [&](InstKnot *instance) { instances.push_back(instance); });
    // An instance without its record (its creation failed) has nothing to load.
    std::erase_if(instances, [](const InstKnot *instance) { return !instance->instance_data; });
    if (instances.empty())
        return 0;
    ParameterStep s;
    if (!Resolve(view, model, &s))
        return kRefused;
    const bool op_point = !target.dc;
    if constexpr (complex_weight) {
        if (s.complex_field) {
            const std::complex<double> value = *s.complex_field, factor = w / s.complex_step;
            const bool was_given = s.given && *s.given;
            Load(instances, -factor, target, s.parts);
            *s.complex_field = value + s.complex_step;
            if (s.given)
                *s.given = true;
            Rederive(knot, instances, s.recompute, op_point);
            Load(instances, factor, target, s.parts);
            *s.complex_field = value;
            if (s.given)
                *s.given = was_given;
            Rederive(knot, instances, s.recompute, op_point);
            return 0;
        }
    }
    if (!std::isfinite(s.step) || s.step == 0.0)
        return 0;
    const double value = *s.field;
    const Weight factor = w / s.step;
    Load(instances, -factor, target, s.parts);
    *s.field = value + s.step;
    Rederive(knot, instances, s.recompute, op_point);
    Load(instances, factor, target, s.parts);
    *s.field = value;
    Rederive(knot, instances, s.recompute, op_point);
    return 0;
}

} // namespace devices
