// Junction and temperature helpers shared by every junction model (diode,
// JFET, bipolar and the MOS families): silicon band gap and intrinsic density,
// the temperature factors of saturation current, junction potential and
// zero-bias capacitance, and the junction current and depletion kernels with
// their straight-line continuations. Pure functions: no state, no messages.
//
// In every temperature function the first temperature is the one at which the
// parameter was measured, the second the one at which it is wanted (kelvin).
// Kernels return their results through pointers in the order current,
// conductance (or capacitance), charge.
#pragma once
#include <cmath>
#include <cstddef>

#include "devices/param_fields.h"

struct DeviceDescriptor;
// The junction kinds of this folder.
extern DeviceDescriptor gDiodeDescriptor;
extern DeviceDescriptor gJFETDescriptor;

// Constants of the junction models and their noise sources.
inline constexpr double kJunctionBoltzmann = 1.380658e-23;  // J/K
inline constexpr double kJunctionCharge = 1.60217733e-19;   // C
inline constexpr double kJunctionTwoCharge = 3.20435466e-19;
inline constexpr double kJunctionFourBoltzmann = 5.522632e-23;
inline constexpr double kJunctionReferenceKelvin = 273.15 + 27.0;
// Voltages and currents whose "not given" value means infinite.
inline constexpr double kJunctionInfinite = 1.79769313486231e308;

// Silicon band gap Eg(T) in eV.
double model_tscale_si_eg(double T);
// Intrinsic carrier density ni(T), 1.45e10 at the reference temperature.
double model_tscale_si_ni(double T);
// Is(T)/Is(Tnom) of a saturation current; exactly 1 when N is 0.
double model_tscale_is(double Tnom, double T, double Eg, double N, double Xti);
// Pb(T)/Pb of a junction potential given at Tnom; exactly 1 when Pb is 0.
double model_tscale_pb(double Tnom, double T, double Pb);
// Cj(T)/Cj(Tnom) of a zero-bias junction capacitance; exactly 1 when Pb is 0.
double model_tscale_cj(double Tnom, double T, double Pb, double M);
// Additive shift coefficient*(T - Tnom), for threshold voltages.
double model_tscale_vt(double Tnom, double T, double coefficient);
// Factor 1.01^(coefficient*(T - Tnom)), for transconductance parameters.
double model_tscale_ids(double Tnom, double T, double coefficient);

// exp(a), with the exact result 1 at a = +-0 taken without the call: a
// junction held at zero bias (a diode-connected transistor's base-collector
// junction, a MOS source tied to its bulk) is evaluated at every Newton load.
inline double junction_exp(double a) { return a == 0.0 ? 1.0 : std::exp(a); }

// Is*(exp(V/nVt) - 1) and its slope, continued as the tangent above the
// voltage where the exponential reaches Imax. `reserved` has no influence.
void ndiode_fwd_junction_current(double *I, double *G, double V, double Is, double reserved, double nVt,
                                 double Imax);
// The straight line through V0 = -10*nVt with the exponential's slope there;
// E receives exp(-10).
void ndiode_rev_junction_current(double *I, double *G, double *E, double V, double Is, double nVt, double V0);
// Reverse breakdown current -Ibv*exp(-(V + Bv)/nVt), continued as the tangent
// beyond V = -(Bv + 40*nVt).
void ndiode_rev_junction_brkdwn_current(double *I, double *G, double V, double Ibv, double Bv, double nVt);
// Junction current times the depletion-width factor ((1 - V/Vj)^2 + 0.005)^(M/2).
void ndiode_junction_rb_current(double *I, double *G, double V, double Is, double nVt, double Vj, double M,
                                double Imax);
// Depletion capacitance and charge, linearised at and above Vfc = Fc*Pb, with
// F1 = Pb*(1 - (1 - Fc)^(1 - M))/(1 - M), F2 = (1 - Fc)^(1 + M), F3 = 1 - Fc*(1 + M).
// Inline: the MOSFET time step forms two of them per instance and iteration.
inline void ndiode_depletion_cap(double *C, double *Q, double Cj0, double V, double Pb, double Vfc, double M,
                                 double F1, double F2, double F3)
{
    if (Cj0 == 0.0) {
        *C = 0.0;
        *Q = 0.0;
        return;
    }
    if (V < Vfc) {
        const double u = 1.0 - V / Pb;
        // At zero bias u is exactly 1, log(u) is 0 and the power is exactly
        // 1 for any finite grading M: no logarithm and exponential needed.
        const double s = u == 1.0 && std::isfinite(M) ? 1.0 : std::exp(-M * std::log(u));
        *C = Cj0 * s;
        *Q = Pb * Cj0 * (1.0 - u * s) / (1.0 - M);
        return;
    }
    // Above Fc*Pb the capacitance continues as its tangent line, so the charge
    // stays finite through and beyond the junction potential.
    *C = (Cj0 / F2) * (F3 + M * V / Pb);
    *Q = Cj0 * F1 + (Cj0 / F2) * (F3 * (V - Vfc) + (M / (2.0 * Pb)) * (V * V - Vfc * Vfc));
}

// ---- The Newton-step limiter of the junction kinds' DC_Limiting entries ----------------

// The limited change of a junction voltage v by a proposed step dv: at most L
// (ten emission voltages) per step, and out of deep reverse bias (v <= F) no
// further than L above the floor F. False when the step stands; otherwise *d
// receives the step to take.
bool limited_step(double v, double dv, double L, double F, double *d);
// Rewrites the node updates of a junction between nodes p and n (0 is ground)
// so that dx[p] - dx[n] = d, moving the node whose update disagrees most.
void write_junction_update(double *dx, int p, int n, double d);
// Marks the rows of nodes p and n as carrying a nonlinear element, for the
// analysis's own compression of large Newton steps (ground is skipped). The
// loads fetch the table (load_context()->nonlinear_marks, null while a
// running analysis has none) once per load.
inline void junction_mark_nonlinear(int *marks, int p, int n)
{
    if (marks) {
        marks[p] = 1;
        marks[n] = 1;
        marks[0] = 0;
    }
}

// ---- Set-up and noise shared by the junction kinds' entries -----------------------

struct ComplexPair;

// An area factor must not be negative: a negative one turns every current,
// charge and conductance of the device around. True when x passes; at
// creation a refused value leaves the check's message naming the parameter
// in *error (null from a change, which is refused without a message).
bool junction_area_passes(double x, const char *name, char **error);
// At pre-set-up: the next internal node's ordinal (the circuit's internal-node
// counter is raised by one); 0 without a circuit.
int junction_take_internal_node();
// At set-up: names internal node `ordinal` "<path><suffix>" and returns its
// unknown, the ordinal after the netlist's nodes.
int junction_bind_internal_node(int ordinal, const char *path, const char *suffix);

// One noise current source of a junction instance between nodes p and n.
struct JunctionNoiseSource {
    const char *name; // the contribution's name ("id", "Rs", ...)
    double density;   // A^2/Hz
    int p, n;
};
// Adds the sources to every output pair (transfer of a source: Z_p - Z_n) and
// records them as one group of named contributions under the instance.
void add_junction_noise(ComplexPair **transfer, ComplexPair **correlation, int count, const char *instance,
                        const char *kind, const JunctionNoiseSource *sources, int source_count);
// The same for sources whose contribution to the pair (i, j) of outputs is
// term(i, j, s), s counting the sources, each recorded as name(s).
template <typename Name, typename Term>
void add_named_noise(ComplexPair **correlation, int count, const char *instance, const char *kind, int source_count,
                     Name name, Term term)
{
    auto record = gDeviceServices.noise_contribution;
    auto close = gDeviceServices.noise_contribution_total;
    for (int i = 0; i < count; ++i)
        for (int j = 0; j < count; ++j) {
            const int row = i * count + j;
            const int head = record ? record(row, 0.0, 0.0, instance, kind, -1) : 0;
            std::complex<double> total = 0.0;
            for (int s = 0; s < source_count; ++s) {
                const std::complex<double> value = term(i, j, s);
                if (record)
                    record(row, value.real(), value.imag(), name(s), nullptr, head);
                total += value;
            }
            correlation[i][j].re += total.real();
            correlation[i][j].im += total.imag();
            if (close)
                close(row, head, total.real(), total.imag(), -source_count);
        }
}

// ---- Transient device bypass -----------------------------------------------------

// A voltage or current change small enough for bypass: within reltol of the
// smaller of the new and old magnitudes, plus abstol.
bool bypass_within(double change, double now, double before, double reltol, double abstol);

struct ParamDef;
// The first steps of a junction kind's parameter change: the warning for a
// value that depends on time, then the refusal (an error naming "in model
// `<name>'" or "in device `<name>'", with `text`) while the circuit
// re-evaluates parameters for a new frequency (the report adds "in"). False
// when refused.
bool junction_change_allowed(bool model, const char *name, const char *text);
// After a stored change: the harmonic-balance solution is stale, and so is
// the DC solution when the parameter's row (id in rows) acts on it.
void junction_solutions_stale(const ParamDef *rows, int count, int id);

// ---- Model records and walks of the junction kinds ----------------------------------
//
// A junction kind's model record is a qcl_calloc block starting with `char
// *name`; its instance records hang on the knots of its models.


// A new model knot at the head of the anchor's chain holding a zeroed Model
// with the given name; null (error level raised) when memory runs out.
template <typename Model> Model *new_junction_model(const char *name, ModelKnot *anchor, int count, ip_param *params,
                                                    char **error, ModelKnot **knot)
{
    Model *m = static_cast<Model *>(qcl_calloc(1, sizeof(Model)));
    if (!m) {
        devices::raise_memory_error();
        return nullptr;
    }
    *knot = CreateGenericModel(name, anchor, count, params, error);
    if (!*knot) {
        qcl_free(m);
        return nullptr;
    }
    (*knot)->model_data = m;
    m->name = StringSave(name ? name : "");
    return m;
}

// Frees the model's name, its record and the knot.
template <typename Model> void destroy_junction_model(ModelKnot *knot)
{
    if (!knot)
        return;
    if (Model *m = static_cast<Model *>(knot->model_data))
        qcl_free(m->name);
    qcl_free(knot->model_data);
    DestroyGenericModel(knot);
}

// visit(instance knot, model, instance) for every instance of every model
// from `first` on (knots without a model record are skipped).
template <typename Model, typename Instance, typename Visit> void for_each_junction(ModelKnot *first, Visit visit)
{
    devices::for_each_model_instance<Model, Instance>(first, visit);
}

// ---- The prefetching walk of the Newton loads ----------------------------------------
//
// A load over thousands of instances is bound by reaching the knots and
// records one after the other, each a cache miss that waits on the one
// before. Set-up links every record to the knot and record of the instance
// kJunctionAhead further on (junction_link_ahead), and the load's walk fetches
// those while it visits the present one. The links only direct prefetches:
// they are never dereferenced, so a chain that changed since set-up (an
// instance loaded alone, one destroyed) costs misses, never a wrong visit.
// The records carry `const InstKnot *AheadKnot; const void *AheadRecord;`
// among the fields the load reads.
inline constexpr int kJunctionAhead = 6;

// Every record of the walk from `first` linked to the one kJunctionAhead on.
template <typename Model, typename Instance> void junction_link_ahead(ModelKnot *first)
{
    Instance *behind[kJunctionAhead] = {};
    long count = 0;
    for_each_junction<Model, Instance>(first, [&](InstKnot *instance, Model *, Instance *d) {
        d->AheadKnot = nullptr;
        d->AheadRecord = nullptr;
        Instance *&slot = behind[count % kJunctionAhead];
        if (slot) {
            slot->AheadKnot = instance;
            slot->AheadRecord = d;
        }
        slot = d;
        ++count;
    });
}

// Fetches the knot and the first Bytes bytes of the record that d links to:
// what a walk's visit kJunctionAhead instances on will read.
template <size_t Bytes, typename Instance> inline void junction_fetch_ahead(const Instance *d)
{
    if (const char *knot = reinterpret_cast<const char *>(d->AheadKnot)) {
        __builtin_prefetch(knot + offsetof(InstKnot, instance_data));
        __builtin_prefetch(knot + offsetof(InstKnot, next));
    }
    if (const char *record = static_cast<const char *>(d->AheadRecord)) {
        for (size_t at = 0; at < Bytes; at += 64)
            __builtin_prefetch(record + at);
        __builtin_prefetch(record + Bytes - 1);
    }
}

// for_each_junction prefetching as described above; Bytes is the extent of
// the record the visit reads.
template <typename Model, typename Instance, size_t Bytes, typename Visit>
void for_each_junction_ahead(ModelKnot *first, Visit visit)
{
    for_each_junction<Model, Instance>(first, [&](InstKnot *instance, Model *model, Instance *d) {
        junction_fetch_ahead<Bytes>(d);
        visit(instance, model, d);
    });
}

// A model parameter's value as a query answers it (temperatures in Celsius),
// or the secured-model warning of `kind` and no value.
bool junction_query_model(const char *kind, const char *model, bool secured, const devices::FieldRef *field,
                          ip_pvalue *value);
