// The transient entries a linear kind takes from its record: a kind without
// state loads its DC stamps on the run's vectors, a capacitance integrates
// its charge C·v and an inductance its flux L·I into the companion terms.
// Internal to the folder.
#pragma once
#include <cmath>

#include "devices/device_support.h"
#include "tran/tran.h"

namespace devices {

// The transient load of a kind that keeps no transient state: its DC load on
// the run's vectors, which are the circuit's own.
template <auto DC_Load> int tran_load_as_dc(ModelKnot *first, Tran2Data *tran)
{
    return DC_Load(first, tran->load_matrix);
}

// One charge state per instance, numbered in the record's `transient_state`.
template <typename Record> int tran_set_up_states(ModelKnot *first, Tran2Data *tran)
{
    for_each_record<Record>(first, [&](Record &record, InstKnot *) { record.transient_state = tran->n_charge_states++; });
    return 0;
}

// A capacitance C between nodes p and n (t its admittance template); at the
// first iteration of a run from initial conditions its voltage is
// *initial where that is given.
struct Capacitance {
    int p = 0, n = 0;
    double C = 0;
    const double *initial = nullptr;
    const ElementTemplate *t = nullptr;
};
// The charge C·v of every instance, Capacitance(instance, record), integrated into
// the companion current and conductance; nothing before the first step.
template <typename Record, auto Capacitance>
int tran_load_capacitances(ModelKnot *first, Tran2Data *tran)
{
    if (tran->time <= 0)
        return 0;
    double *x = tran->x, *f = tran->rhs, *m = tran->abs_rhs;
    const TranChargeLoader charges(tran);
    const bool initial_pass = tran_initial_condition_pass(tran), load_matrix = tran->load_matrix;
    for_each_record<Record>(first, [&](const Record &record, InstKnot *instance) {
        const devices::Capacitance c = Capacitance(instance, record);
        double v = c.initial && initial_pass ? *c.initial : x[c.p] - x[c.n];
        double g = 0;
        double i = charges.integrate(record.transient_state, c.C * v, c.C, &g);
        add_dc_current(f, m, c.p, c.n, i);
        if (load_matrix)
            load_template(*c.t, g);
    });
    return 0;
}

// An inductance L in series with R in branch row b between nodes p and n:
// V(p) - V(n) = R·I + dΦ/dt with the flux Φ = L·I, measured with voltage
// tolerances; at the first iteration of a run from initial conditions the
// current is *initial where that is given. `ones` is the branch's spGetOnes
// template, `diagonal` its spGetSingle(b, b); Inductance(instance, record)
// gives them.
struct Inductance {
    int p = 0, n = 0, b = 0;
    double L = 0, R = 0;
    const double *initial = nullptr;
    const ElementTemplate *ones = nullptr, *diagonal = nullptr;
};
template <typename Record, auto Inductance>
int tran_load_inductances(ModelKnot *first, Tran2Data *tran)
{
    double *x = tran->x, *f = tran->rhs, *m = tran->abs_rhs;
    const TranChargeLoader fluxes(tran);
    const bool integrating = tran->time > 0, initial_pass = tran_initial_condition_pass(tran),
               load_matrix = tran->load_matrix;
    char *state_kind = tran->state_kind;
    for_each_record<Record>(first, [&](const Record &record, InstKnot *instance) {
        const devices::Inductance l = Inductance(instance, record);
        const int p = l.p, n = l.n, b = l.b;
        double I = x[b], V_L = 0, coefficient = 0;
        if (integrating) {
            if (l.initial && initial_pass)
                I = *l.initial;
            if (state_kind)
                state_kind[record.transient_state] = 'L';
            V_L = fluxes.integrate(record.transient_state, l.L * I, l.L, &coefficient);
        }
        f[p] -= x[b];
        f[n] += x[b];
        f[b] += V_L + l.R * I - (x[p] - x[n]);
        m[p] += std::fabs(x[b]);
        m[n] += std::fabs(x[b]);
        m[b] += std::fabs(x[p]) + std::fabs(x[n]);
        if (load_matrix) {
            load_template(*l.diagonal, -(coefficient + l.R));
            load_template(*l.ones, 1.0);
        }
    });
    return 0;
}

} // namespace devices
