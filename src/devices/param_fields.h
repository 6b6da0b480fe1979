// The device kit's entries over a kind's field map (admin/param_fields.h):
// creation of an instance record from its assignment list, and the generic
// query and modify entries of a kind whose parameters are all rows.
// Internal to the folder.
#pragma once
#include <span>

#include "admin/param_fields.h"
#include "devices/device_support.h"

namespace devices {

// Creation: each assignment of the list through store_param into the
// instance record. `special(view)` sees each assignment first and returns true
// when it took it itself; an id the rows do not hold goes to `unknown(view)`.
// A value of the wrong shape leaves "Expected a real number for parameter
// `%s'." in *error and the reading goes on.
template <typename Special, typename Unknown>
void create_from_params(FieldRows rows, void *record, std::span<const DeviceParamView> views, char **error,
                        Special special, Unknown unknown)
{
    for (const DeviceParamView &p : views) {
        if (special(p))
            continue;
        switch (store_param(rows, record, p.id, p.value)) {
        case StoreResult::UnknownId: unknown(p); break;
        case StoreResult::BadValue: set_error(error, kExpectedNumber, p.name); break;
        case StoreResult::Refused: set_error(error, check_message(find_field(rows, p.id)->check), p.name); break;
        case StoreResult::Stored: break;
        }
    }
}

// CreateInstance of a kind whose parameters are all field-map rows: a new
// Record (default values from `init`), every assignment stored through the
// rows, and an id the rows do not hold reported as unsupported with the
// `warning` format ("Warning: parameter %s for <kind> ").
template <typename Record, typename Init>
Record *create_field_record(FieldRows rows, InstKnot *instance, int count, ip_param *params, char **error,
                            const char *warning, Init init)
{
    Record *record = new_record<Record>(instance);
    if (!record)
        return nullptr;
    apply_defaults(rows, record);
    init(record);
    create_from_params(
        rows, record, ParamViews(count, params), error, [](const DeviceParamView &) { return false; },
        [&](const DeviceParamView &p) { warn_unsupported(warning, p.name, instance_path(instance)); });
    return record;
}

// The generic CreateInstance entry of a kind whose instance parameters are
// all rows of `Rows`: a Record holding its rows' defaults, which Init (when
// given) completes with what no row holds, every assignment stored through the rows, an id the rows do not
// hold reported as unsupported for the kind, and a row with a `missing` text
// that was not given leaving that text in *error.
template <typename Record, const auto &Rows, void (*Init)(Record *) = nullptr>
int create_field_entry(InstKnot *instance, int count, ip_param *params, char **error)
{
    Record *record = new_record<Record>(instance);
    if (!record)
        return 0;
    apply_defaults(Rows, record);
    if constexpr (Init != nullptr)
        Init(record);
    create_from_params(
        Rows, record, ParamViews(count, params), error, [](const DeviceParamView &) { return false; },
        [&](const DeviceParamView &p) { warn_unsupported_by_kind(kind_name(instance), p.name, instance_path(instance)); });
    for (const ParamField &row : Rows)
        if (row.missing && !field_given(row, record))
            set_error_text(error, row.missing);
    return 0;
}

// A model card of `kind`: a model knot holding a Record (a qcl_calloc block
// with `char *name`) that starts with the defaults of its rows and into which
// store(record, id, value, parameter name) takes each value; the first value
// that is not a real number stops the reading with its message. Null when
// the knot or the record cannot be made.
template <typename Record, typename Store>
ModelKnot *create_model_card(DeviceDescriptor *kind, FieldRows rows, const char *name, ModelKnot *anchor, int count,
                             ip_param *params, char **error, Store store)
{
    Record *m = static_cast<Record *>(qcl_calloc(1, sizeof(Record)));
    if (!m) {
        raise_memory_error();
        return nullptr;
    }
    ModelKnot *model = CreateGenericModel(name, anchor, count, params, error);
    if (!model) {
        qcl_free(m);
        return nullptr;
    }
    model->descriptor = kind;
    model->model_data = m;
    m->name = StringSave(name ? name : "");
    apply_defaults(rows, m);
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        if (!read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            break;
        }
        store(m, p.id, x, p.name);
    }
    return model;
}

// The query and modify entries of a kind whose instance parameters are all
// rows of `Rows` and answer no terminal queries. A change clears the stored
// DC and harmonic-balance solutions, which the new value may no longer solve.
template <const auto &Rows>
int query_field_entry(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    return what == kQueryParamValue ? query_field(Rows, instance->instance_data, id, value) : kRefused;
}
template <const auto &Rows> int modify_field_entry(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    if (modify_field(Rows, instance->instance_data, id, value, nullptr) != 0)
        return kRefused;
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

} // namespace devices
