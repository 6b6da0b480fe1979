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
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>

#include "admin/reinit.h"
#include "devices/nonlinear_kind.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"
#include "devices/shared_values.h"

struct DeviceDescriptor;
// The junction kinds of this folder.
extern DeviceDescriptor gDiodeDescriptor;
extern DeviceDescriptor gJFETDescriptor;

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
// junction_mark_nonlinear, add_junction_noise and add_named_noise, which
// every nonlinear kind calls, are the kit's (devices/nonlinear_support.h).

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

// The operating-point outputs of a two-terminal junction kind, "Id",
// "Power", "Rd", "Cd" and "Vd", as many as detail level 1 to 4 asks for: the
// current I, I Vd, 1/G (0 for no conductance), C and the voltage Vd.
inline void junction_dcop_values(int level, double I, double G, double C, double Vd, double *out)
{
    out[0] = I;
    if (level >= 2) {
        out[1] = I * Vd;
        out[2] = G != 0.0 ? 1.0 / G : 0.0;
    }
    if (level >= 3)
        out[3] = C;
    if (level >= 4)
        out[4] = Vd;
}

// The checks closing the creation of a three-terminal instance: its
// terminals all on one node, and no model record.
inline void junction_check_instance(const InstKnot *instance, bool has_model, char **error)
{
    if (devices::node_of(instance, 0) == devices::node_of(instance, 1) &&
        devices::node_of(instance, 1) == devices::node_of(instance, 2))
        fields::set_error_text(error, "Nodes must be distinct.");
    if (!has_model)
        fields::set_error_text(error, "Illegal model name.");
}

// The close of the creation of a two-terminal instance: the AC set-up is
// made anew for it, and no model record is refused.
inline void junction_check_two_terminal(bool has_model, char **error)
{
    if (gCircuit)
        gCircuit->AC_SetUpDone = 0;
    if (!has_model)
        fields::set_error_text(error, "Illegal model name.");
}

// A three-terminal transistor's terminal current of the last load: drain
// 0, gate 1 and source 2 (the record's Id, Ig and Is); refused for another
// terminal.
template <typename Instance> int fet_terminal_current(const Instance &d, int terminal, ip_pvalue *value)
{
    if (terminal < 0 || terminal > 2)
        return kRefused;
    devices::set_real_value(value, terminal == 0 ? d.Id : terminal == 1 ? d.Ig : d.Is);
    return 0;
}

// The terminal queries of a kind: a terminal's DC current from the kind's
// stored currents (one per terminal index), a terminal's node. 0 or
// kRefused for those; -1 for any other `what`, which the kind answers.
int junction_terminal_query(const InstKnot *instance, int what, int terminal, std::span<const double> currents,
                            ip_pvalue *value);

// ---- Transient device bypass -----------------------------------------------------

// A voltage or current change small enough for bypass: within reltol of the
// smaller of the new and old magnitudes, plus abstol.
inline bool bypass_within(double change, double now, double before, double reltol, double abstol)
{
    return std::fabs(change) <= reltol * std::min(std::fabs(now), std::fabs(before)) + abstol;
}

// Device bypass of a one-junction kind: when the junction voltage and the
// current predicted from the stored conductance moved within the transient's
// tolerances since the last evaluation `last` (taken at V_last), that
// evaluation is reused with its current and charge carried to first order in
// the voltage change. Point holds I, G, Q and C.
template <typename Point, typename Tran>
bool junction_bypass(const Point &last, double V_last, double V, const Tran &tran, Point *out)
{
    const double dV = V - V_last;
    if (!bypass_within(dV, V, V_last, tran.v_reltol, tran.v_abstol))
        return false;
    const double dI = last.G * dV;
    if (!bypass_within(dI, last.I + dI, last.I, tran.i_reltol, tran.i_abstol))
        return false;
    *out = last;
    out->I += dI;
    out->Q += last.C * dV;
    return true;
}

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

// ---- Generic parameter entries of the junction kinds ---------------------------------
//
// A junction kind whose model record holds `name`, `Secured`, `RecalcPending`
// and `RecalcSinceAC` answers queries and changes over its rows; what it
// describes here are the few places where it differs.
template <typename ModelRecord, typename InstanceRecord> struct JunctionParamAccess {
    using Model = ModelRecord;
    using Instance = InstanceRecord;
    const char *kind;           // as the secured-model warning names it
    const char *frequency_text; // the refusal of a change while parameters follow the frequency
    // The kind's model look-up (which may switch terms on as it finds them).
    int (*lookup)(Model *m, int id, devices::FieldRef *out, int mode);
    devices::FieldRows instance_rows;
    std::span<const ParamDef> instance_params;
    std::span<const ParamDef> model_params;
    // Refreshes an instance's operating-point outputs before a query reads
    // them (when the stored solution is stale).
    void (*refresh_outputs)(InstKnot *instance);
    // Answers the queries other than a parameter's value (terminal currents);
    // null for a kind that answers none.
    int (*other_query)(InstKnot *instance, int what, int terminal, ip_pvalue *value) = nullptr;
    // Transforms a model value as held before its check (a cap, a 0 meaning none).
    void (*transform)(int id, double *held) = nullptr;
};

namespace junction_detail {
inline const ParamDef *param_of(std::span<const ParamDef> params, int id)
{
    for (const ParamDef &row : params)
        if (row.id == id)
            return &row;
    return nullptr;
}
} // namespace junction_detail

// A change's recompute bits queue the model for re-initialisation; the
// solutions the parameter acts on are stale.
template <const auto &Access>
void junction_after_change(ModelKnot *knot, typename std::remove_cvref_t<decltype(Access)>::Model *m, unsigned bits,
                           int id)
{
    if (bits) {
        m->RecalcPending |= bits;
        m->RecalcSinceAC |= bits;
        Reinitialize(knot, nullptr);
    }
    const std::span<const ParamDef> params = id >= 1000 ? Access.model_params : Access.instance_params;
    junction_solutions_stale(params.data(), (int)params.size(), id);
}

// The model query: nothing from a secured model (its warning), else the row's
// value with temperatures in Celsius.
template <const auto &Access> int junction_model_query_entry(ModelKnot *knot, int id, ip_pvalue *value)
{
    using Model = typename std::remove_cvref_t<decltype(Access)>::Model;
    Model *m = knot ? static_cast<Model *>(knot->model_data) : nullptr;
    if (!m)
        return kRefused;
    devices::FieldRef ref;
    const bool known = m->Secured || Access.lookup(m, id, &ref, devices::kLookupQuery) == 0;
    return known && junction_query_model(Access.kind, m->name, m->Secured, &ref, value) ? 0 : kRefused;
}

// The model change: a real value through the kind's look-up, held in kelvin
// for a temperature and transformed, stored only when it passes the row's
// check.
template <const auto &Access> int junction_model_modify_entry(ModelKnot *knot, int id, ip_pvalue *value)
{
    using Model = typename std::remove_cvref_t<decltype(Access)>::Model;
    Model *m = knot ? static_cast<Model *>(knot->model_data) : nullptr;
    if (!m)
        return kRefused;
    double x;
    if (!junction_change_allowed(true, m->name, Access.frequency_text) || !devices::read_real(value, &x))
        return kRefused;
    devices::FieldRef ref;
    if (Access.lookup(m, id, &ref, devices::kLookupModify) != 0)
        return kRefused;
    double held = (ref.row->flags & devices::kFieldCelsius) ? x + devices::kCelsiusToKelvin : x;
    if (Access.transform)
        Access.transform(id, &held);
    if (!devices::passes_check(ref.check, held))
        return kRefused;
    *static_cast<double *>(ref.address) = held;
    junction_after_change<Access>(knot, m, ref.recompute, id);
    return 0;
}

// The instance query: model ids go to the model; an output (a parameter
// that cannot be set) is refreshed first; the rest reads its row (a device
// temperature the circuit's while the instance gives none).
template <const auto &Access>
int junction_query_entry(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    if (what != kQueryParamValue)
        return Access.other_query ? Access.other_query(instance, what, terminal, value) : kRefused;
    if (id >= 1000)
        return junction_model_query_entry<Access>(instance->model, id, value);
    const devices::ParamField *row = devices::find_field(Access.instance_rows, id);
    const void *record = instance->instance_data;
    if (!row || !record)
        return kRefused;
    const ParamDef *param = junction_detail::param_of(Access.instance_params, id);
    if (param && !(param->attributes & kParamSettable) && !(row->flags & devices::kFieldCreateOnly))
        Access.refresh_outputs(instance);
    return devices::query_field(Access.instance_rows, record, id, value);
}

// The instance change: model ids go to the model; an instance parameter
// changes through its row when its table entry is modifiable.
template <const auto &Access> int junction_modify_entry(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    using Model = typename std::remove_cvref_t<decltype(Access)>::Model;
    if (id >= 1000)
        return junction_model_modify_entry<Access>(instance->model, id, value);
    Model *m = instance->model ? static_cast<Model *>(instance->model->model_data) : nullptr;
    if (!m || !instance->instance_data)
        return kRefused;
    double x;
    if (!junction_change_allowed(false, devices::instance_path(instance), Access.frequency_text) ||
        !devices::read_real(value, &x))
        return kRefused;
    const ParamDef *param = junction_detail::param_of(Access.instance_params, id);
    unsigned bits = 0;
    if (!param || !(param->attributes & kParamModifiable) ||
        devices::modify_field(Access.instance_rows, instance->instance_data, id, value, &bits) != 0)
        return kRefused;
    junction_after_change<Access>(instance->model, m, bits, id);
    return 0;
}

// The parameter access of a junction kind: the four entries above over its
// JunctionParamAccess.
template <const auto &Access> inline constexpr devices::NonlinearAccess kJunctionAccess = {
    .query = junction_query_entry<Access>,
    .modify = junction_modify_entry<Access>,
    .query_model = junction_model_query_entry<Access>,
    .modify_model = junction_model_modify_entry<Access>,
};

// The registration record of a junction kind named `name`, its descriptor,
// field map and parameter access.
template <const auto &Access>
constexpr devices::KindRegistration junction_kind(const char *name, DeviceDescriptor *descriptor,
                                                  const devices::FieldMap *fields)
{
    return devices::nonlinear_registration(name, descriptor, fields, kJunctionAccess<Access>);
}
