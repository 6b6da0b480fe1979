// The pieces every compact device kind of this folder shares: the model
// parameter accessor over field rows (value, change mask and range check),
// the constructor messages, the steps of a parameter change and of a model
// query, internal nodes reserved at pre-set-up and named at set-up, the
// per-model cache of temperature records, the safe-operating-area texts and
// the noise rows. Each kind keeps its physics in its own unit and uses these
// for the bookkeeping that would otherwise repeat in every kind. Internal to
// the devices library.
#pragma once
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/param_fields.h"
#include "qcl/qcl.h"
#include "utils/param_messages.h"

namespace devices::compact {

// ---- Model parameters -----------------------------------------------------------------
//
// A kind's model rows hold its parameters; its Get<Kind>ModelParamPtr is
// model_param_lookup over them plus what looking an id up switches on.

// 0 with *out filled, or kRefused for an id without a value slot.
inline int model_param_lookup(FieldRows rows, void *model, int id, int mode, FieldRef *out)
{
    return lookup_param(rows, model, id, mode & kLookupMarkGiven, out);
}

// A yes/no or integer value given at creation, rounded; the real-number
// message when it is not a scalar number.
bool take_rounded(const DeviceParamView &p, long *out, char **error);

// ---- Creation -----------------------------------------------------------------------------------

using devices::kGenderConflict;
using devices::kGenderOfModel;

// A new model record and its knot, its rows at their defaults; null when
// either cannot be made.
template <typename Model>
Model *new_model(FieldRows rows, const char *name, ModelKnot *anchor, int count, ip_param *params, char **error,
                 ModelKnot **knot)
{
    Model *m = new_junction_model<Model>(name, anchor, count, params, error, knot);
    if (m)
        apply_defaults(rows, m);
    return m;
}

using devices::take_instance_gender;

// The checks closing an instance's creation: a three-terminal device whose
// terminals all sit on one node, and an instance without a model record.
void check_instance(const InstKnot *instance, bool has_model, char **error);

// ---- Changes and queries ------------------------------------------------------------------

// The first steps of a change: the time-dependence warning, then the refusal
// with the kind's improper-frequency-dependence error while the netlist
// re-evaluates values for a new frequency. False when refused.
inline bool change_allowed(bool model, const char *name, const char *frequency_text)
{
    return junction_change_allowed(model, name, frequency_text);
}
// The refusal alone, for a kind whose changes give no time-dependence
// warning.
bool frequency_change_allowed(bool model, const char *name, const char *frequency_text);

// After a stored change: a non-empty mask is recorded in the model's two
// pending masks and the model queued for re-initialisation; the DC solution
// is stale when the parameter acts on it, and the harmonic-balance solution
// unless the parameter touches only noise.
void after_change(ModelKnot *knot, unsigned *pending, unsigned *since_ac, unsigned mask, bool affects_dc,
                  bool keeps_hb);

// The attribute word of a parameter of the kind's tables (0 when absent).
int attributes_of(std::span<const ParamDef> rows, int id);

// A model query on a secured model: the kind's warning, and no value.
void secured_warning(const char *kind, const char *model);

// A query through a handle of a kind the entry does not serve: an internal
// error, reported at the error level instead of stopping the program.
int wrong_query_handle(const char *kind);
// True when a query handle is not one of `kind`'s instances with a record.
inline bool foreign_handle(const InstKnot *instance, const DeviceDescriptor *kind)
{
    return !instance || !instance->instance_data ||
           (instance->model && instance->model->descriptor && instance->model->descriptor != kind);
}

// The terminal queries of a kind (junction_terminal_query, shared with the
// junction kinds).
inline int terminal_query(const InstKnot *instance, int what, int terminal, std::span<const double> currents,
                          ip_pvalue *value)
{
    return junction_terminal_query(instance, what, terminal, currents, value);
}

// What the shared model query and change need of a kind: its name in
// messages, its improper-frequency-dependence text, its model rows, its
// accessor and the two pending masks of its model record. The hooks left null
// take the common rule: a value passes its row's check, no parameter touches
// noise only, none is held in kelvin.
template <typename Model> struct ModelBook {
    const char *kind;
    const char *frequency_text;
    std::span<const ParamDef> rows;
    int (*lookup)(Model *, int id, FieldRef *out, int mode);
    unsigned Model::*pending;
    unsigned Model::*since_ac;
    // The message refusing x for parameter id (null when it is usable).
    const char *(*refusal)(int id, const FieldRef &ref, double x) = nullptr;
    bool (*noise_only)(int id) = nullptr;
    bool (*in_kelvin)(int id) = nullptr;
};

// The row's own check: null when x passes it, else its message.
inline const char *row_refusal(const FieldRef &ref, double x)
{
    return passes_check(ref.check, x) ? nullptr : check_message(ref.check, x);
}

template <typename Model> const char *refusal_of(const ModelBook<Model> &book, int id, const FieldRef &ref, double x)
{
    return book.refusal ? book.refusal(id, ref, x) : row_refusal(ref, x);
}

template <typename Model> bool held_in_kelvin(const ModelBook<Model> &book, int id)
{
    return book.in_kelvin && book.in_kelvin(id);
}

// A model query: refused without a record, the warning for a secured model,
// else the value of the row (in Celsius for a temperature held in kelvin).
template <typename Model> int query_model(const ModelBook<Model> &book, ModelKnot *knot, int id, ip_pvalue *value)
{
    Model *m = knot && knot->model_data ? static_cast<Model *>(knot->model_data) : nullptr;
    if (!m)
        return kRefused;
    if (m->secured) {
        secured_warning(book.kind, m->name);
        return kRefused;
    }
    FieldRef ref;
    if (book.lookup(m, id, &ref, kLookupQuery) != 0 || !ref.address)
        return kRefused;
    const double x = *static_cast<const double *>(ref.address);
    set_real_value(value, held_in_kelvin(book, id) ? x - kCelsiusToKelvin : x);
    return 0;
}

// A change of a model parameter (through the model, or through one of its
// instances when `instance` is given): the value must be a number, the
// change allowed and the value pass its checks; then it is stored and the
// model queued for what it recomputes.
template <typename Model>
int modify_model(const ModelBook<Model> &book, ModelKnot *knot, InstKnot *instance, int id, ip_pvalue *value,
                 bool warn_time_dependence = true)
{
    Model *m = knot && knot->model_data ? static_cast<Model *>(knot->model_data) : nullptr;
    if (!m)
        return kRefused;
    double x;
    if (!read_real(value, &x))
        return kRefused;
    const char *name = instance ? instance_path(instance) : m->name;
    if (warn_time_dependence ? !change_allowed(!instance, name, book.frequency_text)
                             : !frequency_change_allowed(!instance, name, book.frequency_text))
        return kRefused;
    FieldRef ref;
    if (book.lookup(m, id, &ref, 0) != 0 || refusal_of(book, id, ref, x))
        return kRefused;
    book.lookup(m, id, &ref, kLookupModify);
    *static_cast<double *>(ref.address) = held_in_kelvin(book, id) ? x + kCelsiusToKelvin : x;
    after_change(knot, &(m->*book.pending), &(m->*book.since_ac), ref.recompute,
                 attributes_of(book.rows, id) & kParamAffectsDC, book.noise_only && book.noise_only(id));
    return 0;
}

// A model value given at creation through the accessor: stored (in kelvin
// for a temperature), then checked; a value the accessor does not know is
// reported as unsupported for the kind's model.
template <typename Model> void take_model_param(const ModelBook<Model> &book, Model *m, const DeviceParamView &p,
                                               char **error)
{
    FieldRef ref;
    if (book.lookup(m, p.id, &ref, kLookupCreate) != 0) {
        const std::string format = std::string("Warning: parameter %s for ") + book.kind + " model ";
        warn_unsupported(format.c_str(), p.name, m->name);
        return;
    }
    double x;
    if (!read_real(p.value, &x)) {
        set_error(error, kExpectedNumber, p.name);
        return;
    }
    *static_cast<double *>(ref.address) = held_in_kelvin(book, p.id) ? x + kCelsiusToKelvin : x;
    if (const char *message = refusal_of(book, p.id, ref, x))
        set_error(error, message, p.name);
}

// The model query and change entries of a kind over its book; a change
// through one of its instances is model_change. Warn: a change gives the
// time-dependence warning.
template <const auto &Book> int model_query_entry(ModelKnot *knot, int id, ip_pvalue *value)
{
    return query_model(Book, knot, id, value);
}
template <const auto &Book, bool Warn = true>
int model_change(ModelKnot *knot, InstKnot *instance, int id, ip_pvalue *value)
{
    return modify_model(Book, knot, instance, id, value, Warn);
}
template <const auto &Book, bool Warn = true> int model_modify_entry(ModelKnot *knot, int id, ip_pvalue *value)
{
    return model_change<Book, Warn>(knot, nullptr, id, value);
}

// The model record of an instance; null without one.
template <typename Model> Model *model_record(const InstKnot *instance)
{
    return instance->model && instance->model->model_data ? static_cast<Model *>(instance->model->model_data)
                                                          : nullptr;
}

// A model card's gender word `id`, the first of a pair (first_id: its 0 means
// the second gender; the other word's nonzero does): *second receives the
// gender read. With `given`, a second word must agree with the first.
inline void take_card_gender(const DeviceParamView &p, int first_id, bool *second, bool *given, char **error)
{
    long rounded = 0;
    if (!take_rounded(p, &rounded, error))
        return;
    const bool value = p.id == first_id ? rounded == 0 : rounded != 0;
    if (given && *given && value != *second)
        set_error(error, kGenderConflict, p.name);
    *second = value;
    if (given)
        *given = true;
}
// A yes/no word of a model card (Secured).
inline void take_card_flag(const DeviceParamView &p, bool *flag, char **error)
{
    long rounded = 0;
    if (take_rounded(p, &rounded, error))
        *flag = rounded != 0;
}

// The first steps of an instance query of a kind: a handle of another kind
// refused, a terminal's current answered from Currents(record) (one per
// terminal index) and its node; -1 for a parameter value, which the kind
// answers, and kRefused for any other question.
template <typename Instance, typename Currents>
int query_terminals(InstKnot *instance, const DeviceDescriptor *kind, const char *kind_name, int what, int terminal,
                    ip_pvalue *value, Currents currents)
{
    if (foreign_handle(instance, kind))
        return wrong_query_handle(kind_name);
    const auto values = currents(*static_cast<const Instance *>(instance->instance_data));
    if (int answer = terminal_query(instance, what, terminal, values, value); answer >= 0)
        return answer;
    return what == kQueryParamValue ? -1 : kRefused;
}

// The terminal currents of a bipolar record: collector, base and emitter.
template <typename Instance> std::array<double, 3> bipolar_currents(const Instance &d) { return {d.ic, d.ib, d.ie}; }

// A series resistance of a model and the mark of its branch.
template <typename Model> struct ResistanceMark {
    int id;
    bool Model::*present;
};

// The model look-up of a bipolar kind over its rows: a look-up that marks
// a value given marks the branch of a series resistance present (Marks),
// and any look-up of a safe-operating limit (ids 1101 to 1108) switches the
// area checks on (Limits).
template <typename Model, const auto &Rows, const auto &Marks, bool Model::*Limits>
int bipolar_model_lookup(Model *m, int id, FieldRef *out, int mode)
{
    if (model_param_lookup(Rows, m, id, mode, out) != 0)
        return kRefused;
    if (mode & kLookupMarkGiven)
        for (const ResistanceMark<Model> &mark : Marks)
            if (mark.id == id)
                m->*mark.present = true;
    if (id >= 1101 && id <= 1108)
        m->*Limits = true;
    return 0;
}

// The work waveforms one instance's harmonic-balance and noise entries keep:
// the circuit's count is raised to it at model creation.
inline void reserve_device_states(int count)
{
    if (gCircuit && gCircuit->MaxDeviceStates < count)
        gCircuit->MaxDeviceStates = count;
}

// A set-up's failure (a block that could not be made full) raised to the
// circuit's error level.
inline void raise_error_level(int status)
{
    if (status && gCircuit && gCircuit->ErrorLevel < status)
        gCircuit->ErrorLevel = status;
}
// Harmonic balance: the kind's nonlinear templates are marked at the
// spectral set-up, once the block matrix exists, each to take full blocks at
// its first load that couples harmonics (none in a bias-only run). Marked
// before the block matrix exists, an element would ask for a full matrix at
// its creation. The first failure is kept in *status.
void mark_for_couplings(int *status, ElementTemplate *t);
// The first failure of a sequence of steps kept in *status.
inline void keep_first_failure(int *status, int code)
{
    if (code != 0 && *status == 0)
        *status = code;
}

// ---- Internal nodes --------------------------------------------------------------------------

// At pre-set-up: the next internal-node ordinal when the node exists, else 0.
inline int reserve_internal_node(bool exists) { return exists ? junction_take_internal_node() : 0; }
// At set-up: the node of a reserved ordinal, named "<path><suffix>", or the
// terminal it would sit behind when none was reserved.
inline int bind_internal_node(int ordinal, int terminal, const char *path, const char *suffix)
{
    return ordinal == 0 ? terminal : junction_bind_internal_node(ordinal, path, suffix);
}

// ---- Temperature records ---------------------------------------------------------------------
//
// A kind keeps one record per distinct device temperature per model, in a
// list whose records start with `double tempKey` and end with `Record
// *next`. A re-initialisation that rebuilds the records starts the list
// anew (the old one is freed), and instances always point into it.

template <typename Record> void free_temperature_records(Record **list)
{
    for (Record *t = *list; t;) {
        Record *next = t->next;
        qcl_free(t);
        t = next;
    }
    *list = nullptr;
}

// A kind's model with its temperature records (the list `List` of the
// model record) freed, then the model.
template <typename Model, auto List> void destroy_model_with_records(ModelKnot *knot)
{
    if (knot && knot->model_data)
        free_temperature_records(&(static_cast<Model *>(knot->model_data)->*List));
    destroy_junction_model<Model>(knot);
}

// The record for `key`: the one the list holds (*fresh false) or a new
// zeroed one appended at the end (*fresh true). Null, with the memory error
// raised, when no record can be made.
template <typename Record> Record *temperature_record(Record **list, double key, bool *fresh)
{
    Record **tail = list;
    for (Record *t = *list; t; t = t->next) {
        if (t->tempKey == key) {
            *fresh = false;
            return t;
        }
        tail = &t->next;
    }
    Record *t = static_cast<Record *>(qcl_calloc(1, sizeof(Record)));
    if (!t) {
        raise_memory_error();
        return nullptr;
    }
    t->tempKey = key;
    *tail = t;
    *fresh = true;
    return t;
}

// ---- Safe operating area ---------------------------------------------------------------------

// True when x is beyond the limit, NaN included: a NaN bias or current is
// never inside the safe area.
inline bool beyond(double x, double limit) { return !(x <= limit); }

// Stores one warning "<kind> <path> <condition>" for the instance, counting
// it in *stored.
void add_area_warning(const char *kind, const char *condition, const InstKnot *instance, char **slots,
                      int *next_slot, int *stored);

// One scan of a kind's instances for the safe-operating-area report: the
// slots the warnings go to, the caller's cursor (negative once they are
// full) and the count stored.
struct AreaReport {
    const char *kind;
    char **slots;
    int *next_slot;
    int stored = 0;

    bool full() const { return *next_slot < 0; }
    void warn(const InstKnot *instance, const char *condition)
    {
        add_area_warning(kind, condition, instance, slots, next_slot, &stored);
    }
};

// The junction limits of a bipolar model (fields wVsubfwd, wBvsub, wBvbe,
// wBvbc, wVbcfwd; a limit of 0 is not checked): Vsub is the substrate
// junction's forward voltage, Vbe and Vbc the intrinsic junctions'.
template <typename Model, typename Warn>
void bipolar_junction_limits(const Model &m, double Vsub, double Vbe, double Vbc, Warn warn)
{
    if (m.wVsubfwd > 0 && beyond(Vsub, m.wVsubfwd))
        warn("substrate junction is forward biased");
    if (m.wBvsub > 0 && beyond(-Vsub, m.wBvsub))
        warn("substrate junction is in reverse breakdown");
    if (m.wBvbe > 0 && beyond(-m.wBvbe, Vbe))
        warn("base-emitter is in reverse breakdown");
    if (m.wBvbc > 0 && beyond(-m.wBvbc, Vbc))
        warn("base-collector is in reverse breakdown");
    if (m.wVbcfwd > 0 && beyond(Vbc, m.wVbcfwd))
        warn("base-collector is forward biased");
}

// True when a bipolar model limits a current or the power, so that the scan
// must evaluate the instance.
template <typename Model> bool bipolar_limits_currents(const Model &m)
{
    return m.wIbmax > 0 || m.wIcmax > 0 || m.wPmax > 0;
}

// The base and collector current and power limits of a bipolar model, per
// unit of the instance's scale (area or multiplicity).
template <typename Model, typename Warn>
void bipolar_current_limits(const Model &m, double Ib, double Ic, double P, double scale, Warn warn)
{
    if (m.wIbmax > 0 && beyond(std::fabs(Ib), m.wIbmax * scale))
        warn("maximum base current exceeded");
    if (m.wIcmax > 0 && beyond(std::fabs(Ic), m.wIcmax * scale))
        warn("maximum collector current exceeded");
    if (m.wPmax > 0 && beyond(P, m.wPmax * scale))
        warn("maximum power dissipation exceeded");
}

// ---- Noise rows --------------------------------------------------------------------------------

struct NoiseRow {
    const char *name; // the contribution's name
    int p, n;         // between these nodes
    double density;   // A^2/Hz
};

// One instance's rows added to every output pair and recorded under the
// instance's entry (kind text `kind`), in the order given.
void add_noise_rows(ComplexPair **transfer, ComplexPair **correlation, int count, const InstKnot *instance,
                    const char *kind, std::span<const NoiseRow> rows);

} // namespace devices::compact
