// The pieces every compact device kind of this folder shares: the model
// parameter accessor over field rows (value, change mask and range check),
// the constructor messages, the steps of a parameter change and of a model
// query, internal nodes reserved at pre-set-up and named at set-up, the
// per-model cache of temperature records, the safe-operating-area texts and
// the noise rows. Each kind keeps its physics in its own unit and uses these
// for the bookkeeping that would otherwise repeat in every kind. Internal to
// the devices library.
#pragma once
#include <cmath>
#include <span>
#include <string>

#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/param_fields.h"
#include "qcl/qcl.h"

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

// Creation of one model value through the accessor: a scalar number is
// stored, then checked; a failed check keeps the value and leaves the
// check's message naming the parameter (the last message wins).
void take_model_value(const FieldRef &ref, const DeviceParamView &p, char **error);

// A yes/no or integer value given at creation, rounded; the real-number
// message when it is not a scalar number.
bool take_rounded(const DeviceParamView &p, long *out, char **error);

// ---- Changes and queries ------------------------------------------------------------------

// The first steps of a change: the time-dependence warning, then the refusal
// with the kind's improper-frequency-dependence error while the netlist
// re-evaluates values for a new frequency. False when refused.
inline bool change_allowed(bool model, const char *name, const char *frequency_text)
{
    return junction_change_allowed(model, name, frequency_text);
}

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

// A query of a model parameter: the secured warning, or the value of the
// row the accessor found. False when nothing is answered.
bool query_model_value(const char *kind, const char *model, bool secured, const FieldRef *ref, ip_pvalue *value);

// A query through a handle of a kind the entry does not serve: an internal
// error, reported at the error level instead of stopping the program.
int wrong_query_handle(const char *kind);

// The terminal queries of a kind: a terminal's DC current from the
// kind's stored currents (one per terminal index), a terminal's node. 0 or
// kRefused for those; -1 for any other `what`, which the kind answers.
int terminal_query(const InstKnot *instance, int what, int terminal, std::span<const double> currents,
                   ip_pvalue *value);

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
