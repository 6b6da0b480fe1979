// Junction diode "Diode", the physics: ideal diffusion current with an
// explosion-current limit, recombination current, high injection, two
// breakdown exponentials, transit-time and depletion charge, series
// resistance on an internal node, and the safe-operating warnings. The
// junction is evaluated once per bias point (evaluate_diode); every analysis
// entry is the nonlinear kit's over the branch table of diode.h, with the
// hooks below for what is the diode's own.
#include <algorithm>
#include <cstddef>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

#include "admin/reinit.h"
#include "devices/freq_plan.h"
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "devices/env_noise.h"
#include "devices/spectral_support.h"
#include "output/output.h"
#include "utils/units.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "devices/limiting.h"
#include "tran/tran.h"
#include "devices/junction/diode.h"

namespace diode {

// ---- Evaluation ----------------------------------------------------------------------------

// Subtracts one breakdown exponential (low- or high-level) with its straight
// continuation beyond Vmax; f = -(V + Bv).
void add_breakdown(JunctionPoint &p, double f, double A, double Ibv, double U, double Vmax, double G, double Icpt,
                   double zero, double floor)
{
    if (f >= Vmax) {
        p.G += A * G;
        p.I -= A * (f * G + Icpt - zero);
    } else if (f > floor) {
        const double e = A * Ibv * std::exp(f / U);
        p.I -= e;
        p.G += e / U;
        p.I += A * zero;
    }
}

// The terms of the junction current a model switches on. A load reads them
// once per model rather than per instance: its stores into the solution
// vectors could, for the compiler, change the model's values.
struct DiodeTerms {
    bool breakdown, low_breakdown, recombination;
};

DiodeTerms terms_of(const DiodeModel *m)
{
    return {m->BvGiven && m->Ibv != 0.0, m->IbvlGiven && m->Ibvl != 0.0, m->IsrGiven && m->Isr != 0.0};
}

// The junction at voltage V: current and conductance, with the charge and
// capacitance when Charge is set.
template <bool Charge>
[[gnu::always_inline]] inline JunctionPoint junction_point(double V, const DiodeInstance *d, const DiodeModel *m,
                                                           DiodeTerms terms)
{
    const DiodeTempData &t = temp_of(d);
    const double A = d->Area;
    const double nVt = m->N * d->Vt;
    JunctionPoint p;
    if (V >= t.Vmax) {
        p.G = A * t.Gmax;
        p.I = A * (t.Gmax * V + t.IcptMax);
    } else if (V >= -10.0 * nVt) {
        const double e = std::exp(V * d->InvNVt);
        p.I = d->IsA * e - d->IsA;
        p.G = d->IsA * e * d->InvNVt;
    } else {
        p.G = d->InvNVt * d->IsA * m->ExpMinus10;
        p.I = (V + 10.0 * nVt) * p.G + (m->ExpMinus10 - 1.0) * d->IsA;
    }
    if constexpr (Charge) {
        double Qd = 0.0, Cdd = 0.0;
        if (m->Tt != 0.0) {
            Qd = m->Tt * p.I;
            Cdd = m->Tt * p.G;
        }
        if (V > t.Vfc) {
            const double f = 1.0 + t.CapSlope * (V - t.Vfc);
            p.C = Cdd + A * t.Cfc * f;
            p.Q = m->M != 0.0 ? Qd + A * t.Cfc * f * f / (2.0 * t.CapSlope) : Qd + A * (t.Cfc * V - t.Qc);
        } else {
            const double depth = t.VjT - V;
            double C0, Q0;
            if (m->MGiven && m->M == 1.0) {
                C0 = A * t.CjT * t.VjT / depth;
                Q0 = A * t.Qc - A * t.CjT * t.VjT * std::log(depth);
            } else if (m->MGiven && m->M == 0.0) {
                C0 = A * t.CjT;
                Q0 = -C0 * depth;
            } else if (m->MGiven) {
                C0 = A * t.CjT * std::pow(depth / t.VjT, -m->M);
                Q0 = A * t.Qc - C0 * depth / (1.0 - m->M);
            } else {
                C0 = A * t.CjT / std::sqrt(depth / t.VjT);
                Q0 = A * t.Qc - 2.0 * C0 * depth;
            }
            p.C = Cdd + C0;
            p.Q = Qd + Q0;
        }
    }
    if (terms.breakdown)
        add_breakdown(p, -(V + m->Bv), A, m->Ibv, m->Nbv * d->Vt, t.VmaxBv, t.GBv, t.IcptBv, t.IbvZero,
                      t.ExpFloorBv);
    if (terms.low_breakdown)
        add_breakdown(p, -(V + m->Bv), A, m->Ibvl, m->Nbvl * d->Vt, t.VmaxBvl, t.GBvl, t.IcptBvl, t.IbvlZero,
                      t.ExpFloorBvl);
    if (m->Ikf != 0.0 && p.I > 0.0) {
        // I*sqrt(K/(K + I)) and its exact derivative.
        const double K = A * m->Ikf;
        const double r = K / (K + p.I);
        const double s = std::sqrt(r);
        p.I = s * p.I;
        p.G = p.G * s * (r + 1.0) / 2.0;
    }
    if (terms.recombination) {
        const double U = m->Nr * d->Vt;
        if (V >= t.VmaxR) {
            p.G += A * t.GmaxR;
            p.I += A * (t.IcptR + V * t.GmaxR);
        } else if (V >= -10.0 * U) {
            const double e = std::exp(V / U);
            p.I += d->IsrA * e - d->IsrA;
            p.G += d->IsrA * e / U;
        } else {
            const double g = d->IsrA * m->ExpMinus10 / U;
            p.I += (V + 10.0 * U) * g + d->IsrA * (m->ExpMinus10 - 1.0);
            p.G += g;
        }
    } else {
        p.G += kMinimumConductance;
        p.I += kMinimumConductance * V;
    }
    return p;
}

JunctionPoint evaluate_diode(double V, const DiodeInstance *d, const DiodeModel *m, int flags)
{
    return flags & (kWantCharge | kWantCapacitance) ? junction_point<true>(V, d, m, terms_of(m))
                                                    : junction_point<false>(V, d, m, terms_of(m));
}

// ---- The hooks of the kit's entries ------------------------------------------------------------

// The hooks the Newton loads call are inline here, where the kit's entries
// are instantiated, so that each load is one loop as the hand-written one was.
inline void DiodeKind::evaluate(const double *v, DiodeResults *r, const DiodeInstance *d, const DiodeModel *m,
                                int flags)
{
    r->j = flags & (kWantCharge | kWantCapacitance) ? junction_point<true>(v[kVd], d, m, terms_of(m))
                                                    : junction_point<false>(v[kVd], d, m, terms_of(m));
    r->Gs = d->series ? d->Gs : 0.0;
    r->Irs = v[kVrs] * r->Gs;
}

void op_point_of(DiodeInstance *d, DiodeModel *m) { nonlinear::op_point_at<DiodeKind>(d, m, device_dc_solution()); }

// The junction limiting of one Newton iteration: kind 1 starts the junction
// at its critical voltage, kind 2 limits the step against the last voltage
// (and against the breakdown knee). A limited voltage is written back into
// the internal node so that the solution agrees with it. V is the junction
// voltage of x.
[[gnu::always_inline]] inline int limit_branch_v(DiodeInstance *d, const DiodeModel *m, double *x, int kind, double V)
{
    int result = 0;
    if (kind == 1) {
        V = d->Vcrit;
        result = 1;
    } else if (kind == 2) {
        if (d->IsA != 0.0 && d->InvNVt != 0.0)
            result = tran_pnjlim_critical(&V, d->Vlast, 1.0 / d->InvNVt, d->VcritLimit);
        if (!result && m->BvGiven) {
            double W = -(V + m->Bv);
            result = tran_pnjlim_critical(&W, -d->Vlast - m->Bv, thermal_voltage_of_circuit() * m->Nbv, d->VcritBv);
            V = -(W + m->Bv);
        }
    }
    d->Vlast = V;
    if (result && d->series && d->node[kAi] > 0)
        x[d->node[kAi]] = dc_voltage(x, d->node[kC]) + V;
    return result;
}

inline void DiodeKind::limit(DiodeInstance *d, const DiodeModel *m, double *x, int mode)
{
    d->Limited = mode != 0 && limit_branch_v(d, m, x, d->series ? mode : 0, junction_voltage(d, x));
    if (d->Limited && gCircuit)
        ++gCircuit->LimitingCount;
}

// The limited junction voltage itself (written into the internal node it
// would come back from x rounded).
inline bool DiodeKind::limit_variables(DiodeInstance *d, const DiodeModel *, double *v, int)
{
    if (!d->Limited)
        return false;
    v[kVd] = d->Vlast;
    return true;
}

// The piecewise-linear start: an "on" junction is its explosion-line
// conductance in series with a source of 25 emission voltages, an "off"
// junction is open; the state follows the present voltage with hysteresis
// unless the instance fixed its Region (pass 2 always follows). The
// changes are no status of the pass.
int DiodeKind::pwl_regions(DiodeInstance *d, const DiodeModel *m, const double *v, int pass)
{
    if (pass == 2 || (pass == 1 && !d->RegionGiven)) {
        const double a = m->N * thermal_voltage_of_circuit();
        if (d->Region && v[kVd] <= 25.0 * a)
            d->Region = 0;
        else if (!d->Region && v[kVd] > 26.0 * a)
            d->Region = 1;
    }
    return 0;
}

bool DiodeKind::pwl_conductance(const DiodeInstance *d, const DiodeModel *, int i, double *g)
{
    if (i == 1) {
        *g = d->Gs;
        return d->series;
    }
    *g = d->Region ? d->Area * temp_of(d).Gmax : 0.0;
    return true;
}

double DiodeKind::pwl_source(const DiodeInstance *d, const DiodeModel *m, int, double g, const double *)
{
    return d->Region ? g * 25.0 * (m->N * thermal_voltage_of_circuit()) : 0.0;
}

// A transient time step may take the last evaluation carried to first
// order instead of a new one (device bypass), never right after limiting.
inline void DiodeKind::tran_evaluate(DiodeInstance *d, const DiodeModel *m, Tran2Data *tran, const double *v,
                              DiodeResults *r, int flags, bool limited)
{
    const double V = v[kVd];
    if (!limited && d->HasLast && tran_bypass_allowed(tran) && junction_bypass(d->Last, d->VBypass, V, *tran, &r->j)) {
        ++tran->bypassed;
    } else {
        r->j = flags & (kWantCharge | kWantCapacitance) ? junction_point<true>(V, d, m, terms_of(m))
                                                        : junction_point<false>(V, d, m, terms_of(m));
        if (tran->time > 0 && tran->DeviceBypass == 1)
            d->Last = r->j, d->VBypass = V, d->HasLast = true;
    }
    r->Gs = d->series ? d->Gs : 0.0;
    r->Irs = v[kVrs] * r->Gs;
}

// Envelope noise: shot noise of the junction current over the period, its
// flicker noise, the thermal noise of Rs.
void DiodeKind::hb_envelope(DiodeInstance *d, const DiodeModel *m, const SpectralSamples &samples)
{
    if (d->NoiseOn && envelope_noise_draw())
        env_junction_noise(spectral_work(0), samples.count(), samples.fft_size(), d->node[kAi], d->node[kC], m->Kf,
                           m->Af, m->Ffe, d->series, d->node[kA],
                           kJunctionFourBoltzmann * instance_temperature(d) * d->Gs);
}

const char *const DiodeKind::kReportNames[5] = {"Id", "Power", "Rd", "Cd", "Vd"};

// Shortens the pending Newton update of each junction to at most ten emission
// voltages (and out of the deep-reverse floor), splitting the change between
// the two nodes. The number of junctions limited.
int DiodeDC_Limiting(ModelKnot *first)
{
    return nonlinear::with_newton_update([&](double *x, double *delta) {
        int limited = 0;
        for_each_model<DiodeModel>(first, [&](ModelKnot *knot, DiodeModel *m) {
            const double a = m->N * thermal_voltage_of_circuit();
            const double low = -709.0 * a, step = 10.0 * a;
            for_each_instance_of(knot, [&](InstKnot *instance) {
                DiodeInstance *d = record_of<DiodeInstance>(instance);
                const int ai = d->node[kAi], c = d->node[kC];
                const double V = junction_voltage(d, x);
                const double dAi = ai > 0 ? delta[ai] : 0.0, dC = c > 0 ? delta[c] : 0.0;
                const double diff = dAi - dC;
                double e = diff;
                if (V > low) {
                    if (diff > step)
                        e = step - 1e-4;
                    else if (diff < -step)
                        e = -step + 1e-4;
                } else if (V + diff > low + step) {
                    e = low + step - V - 1e-4;
                }
                if (e == diff)
                    return;
                ++limited;
                if (ai <= 0) {
                    delta[c] = -e;
                } else if (c <= 0) {
                    delta[ai] = e;
                } else {
                    const double h = e / 2.0;
                    if (e >= 0.0) {
                        if (delta[c] >= -h)
                            delta[ai] = delta[c] + e;
                        else if (delta[ai] > h)
                            delta[ai] = h, delta[c] = -h;
                        else
                            delta[c] = delta[ai] - e;
                    } else {
                        if (delta[c] <= -h)
                            delta[ai] = delta[c] + e;
                        else if (delta[ai] < h)
                            delta[ai] = h, delta[c] = -h;
                        else
                            delta[c] = delta[ai] - e;
                    }
                }
            });
        });
        return limited;
    });
}

// ---- Safe-operating warnings and operating-point output ----------------------------------------

namespace {

// The junction's current (its voltage beyond the one at Imax, forward or in
// breakdown) and breakdown voltage, then its dissipation with the series
// resistance's per unit area.
void warnings(InstKnot *, DiodeInstance *d, DiodeModel *m, double *x,
              const devices::nonlinear::SafeOperatingWarn &warn)
{
    if (!m->OperatingLimitsGiven)
        return;
    const double V = junction_voltage(d, x);
    const double Vr = dc_voltage(x, d->node[kAi]) - dc_voltage(x, d->node[kA]);
    if (V >= temp_of(d).Vmax || (m->BvGiven && m->Ibv != 0.0 && V <= -(temp_of(d).VmaxBv + m->Bv)))
        warn("maximum current exceeded ");
    if (m->wBv > 0.0 && std::fabs(V) > m->wBv)
        warn("is in reverse breakdown");
    if (m->wPmax > 0.0) {
        double P = std::fabs(V * evaluate_diode(V, d, m, 1).I);
        if (m->Rs > 0.0)
            P += Vr * Vr * d->Area / m->Rs;
        if (P > m->wPmax * d->Area)
            warn("maximum power dissipation exceeded");
    }
}

} // namespace

int StrangeDiodeDC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return devices::nonlinear::strange_dc_behavior<DiodeKind, warnings>(first, slots, next_slot, x);
}

// ---- Sensitivities --------------------------------------------------------------------------

// What a parameter's difference quotient perturbs: Area the junction and
// the series resistance, Rs the series resistance alone, any other model
// parameter the junction.
bool diode_step(const DeviceIdView &view, DiodeModel *m, ParameterStep *s)
{
    double floor = 0.0;
    if (view.instance && view.number == 1) {
        s->field = &record_of<DiodeInstance>(view.instance)->Area;
        s->recompute = kRecalcSat | kRecalcRs;
        s->parts = DiodeKind::kLoadJunction | DiodeKind::kLoadSeries;
    } else {
        FieldRef ref;
        if (view.number < 1000 || GetDiodeModelParamPtr(m, view.number, &ref, 0) != 0)
            return false;
        s->field = static_cast<double *>(ref.address);
        s->recompute = ref.recompute;
        floor = ref.step;
        s->parts = view.number == 1002 ? DiodeKind::kLoadSeries : DiodeKind::kLoadJunction;
    }
    s->step = parameter_step(*s->field, floor);
    return true;
}

} // namespace diode

ZV_NONLINEAR_ENTRIES(, diode::DiodeKind);

namespace diode {

using K = DiodeKind;

constinit CktDevDescriptor DiodeCktDevDescriptor = nonlinear::analysis_table<K>({
    .PreSetUp = PreSetUpDiodes,
    .Initialize = InitializeDiodes,
    .SpectralSetUp = nonlinear::spectral_set_up<K>,
    .DC_Limiting = DiodeDC_Limiting,
    .StrangeDC_Behavior = StrangeDiodeDC_Behavior,
    .dI_dParam = parameter_difference_quotient<[](ModelKnot *knot) { return model_of(knot); }, diode_step,
                                               nonlinear::load_sensitivities<K>, nonlinear::rederive<K>>,
    .dI_dOpPoint = nonlinear::d_op_point<K>,
});

} // namespace diode
