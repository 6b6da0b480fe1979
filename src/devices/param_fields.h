// The parameter field map of a device kind: for each parameter id the member
// of the instance or model record that holds its value, the member that
// records that it was given, the check its values must pass, the recompute
// bits a change raises, the step of its sensitivity and the value a fresh
// record holds. Names, units and attribute words stay in the kind's ParamDef
// tables; a row only names an id. Creation, query, modification, the
// defaults of a fresh record and those an instance takes from its model run
// on these rows, and a kind's
// Get<Kind>ModelParamPtr lookup is lookup_param over its model rows.
// Internal to the folder.
#pragma once
#include <complex>
#include <cstddef>
#include <span>

#include "devices/device_support.h"

namespace devices {

enum class FieldType : unsigned char { Real, Integer, Boolean, Complex };

// The check a value must pass, with the codes the lookups report.
// BelowOne: 0 <= x < 1, for grading and corner coefficients that divide by 1 - x.
// NonzeroPositive: x > 0, for a parameter once checked only against zero (an
// emission coefficient, a beta): zero keeps its "nonzero" text, a negative
// value gets the "positive" one.
enum class FieldCheck : unsigned char {
    None = 0, Positive = 1, Nonzero = 2, ZeroToOne = 3, NonNegative = 4, Zero = 5, BelowOne = 6,
    NonzeroPositive = 7
};

// Row flags.
constexpr unsigned kFieldCelsius = 0x1;     // given in degrees Celsius, held in kelvin
constexpr unsigned kFieldNotBelowZeroK = 0x2; // a temperature below absolute zero is held as 0 K
constexpr unsigned kFieldCreateOnly = 0x4;  // neither read nor changed after creation
constexpr unsigned kFieldGivenOnly = 0x8;   // read and changed only when it was given
constexpr unsigned kFieldCircuitTemperature = 0x10; // a fresh record holds the circuit's temperature
constexpr unsigned kFieldStartsGiven = 0x20; // a fresh record counts its default as given

// Marks that a parameter was given: a bool member (mask 0), or a bit of an
// unsigned member; offset -1 when the parameter keeps no such mark.
struct GivenMark {
    std::ptrdiff_t offset = -1;
    unsigned mask = 0;
};

struct ParamField {
    int id;
    FieldType type;
    std::ptrdiff_t offset;     // of the value in the record
    GivenMark given;
    FieldCheck check = FieldCheck::None;
    const char *refusal = nullptr; // the text a value failing the check leaves (model post-check)
    unsigned recompute = 0;
    double step = 0;           // the sensitivity step; 0 for a parameter without one
    unsigned flags = 0;
    std::ptrdiff_t read_offset = -1; // the member a query answers with, when not the value itself
    const char *missing = nullptr;   // a required parameter: the text creation leaves when it is not given
    double initial = 0;        // the value a fresh record holds, as held (kelvin for a temperature)
};

using FieldRows = std::span<const ParamField>;

// The rows of a kind: those of its instance record and of its model record.
struct FieldMap {
    FieldRows instance;
    FieldRows model;
};

// Modes of lookup_param: bit 2 marks the parameter given. Creation passes 6,
// modification and sensitivities 2, queries 8.
constexpr int kLookupMarkGiven = 0x2;
constexpr int kLookupCreate = 0x6;
constexpr int kLookupModify = 0x2;
constexpr int kLookupQuery = 0x8;

// What a lookup finds: the value's address and the row's properties.
struct FieldRef {
    void *address = nullptr;
    const ParamField *row = nullptr;
    unsigned recompute = 0;
    FieldCheck check = FieldCheck::None;
    double step = 0;
};

const ParamField *find_field(FieldRows rows, int id);

// A fresh record: every row's field takes its `initial` value (an integer
// or boolean row its rounding, a complex row the real number; a
// kFieldCircuitTemperature row the circuit's temperature), unmarked unless
// the row is kFieldStartsGiven.
void apply_defaults(FieldRows rows, void *record);
// 0 with *out filled, or 5 for an id the rows do not hold.
int lookup_param(FieldRows rows, void *record, int id, int mode, FieldRef *out);

// True when the value passes the check.
bool passes_check(FieldCheck check, double x);
// The message format of a failed check, with one %s for the parameter name.
const char *check_message(FieldCheck check);
// The same for the value x that failed it.
const char *check_message(FieldCheck check, double x);

// Outcome of storing one value.
enum class StoreResult { Stored, UnknownId, BadValue, Refused };

// Stores a value into the row's field (a real, integer or boolean row takes a
// scalar integer or real, a complex row also a complex) and marks it given
// when `mark` is set. A value of the wrong shape leaves the field as it was
// (BadValue; the given mark is still set, so that a missing-value check does
// not hide the message); a value failing the check stays stored and is
// reported Refused, so creation names every bad value of a list.
StoreResult store_param(FieldRows rows, void *record, int id, const ip_pvalue *value, bool mark = true);
// The same for a value already read as a real number.
StoreResult store_real(FieldRows rows, void *record, int id, double x, bool mark = true);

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
// Model post-check: every row with a refusal text whose value fails its
// check leaves that text in *error (the last one in row order stays).
void check_fields(FieldRows rows, const void *record, char **error);

// A parameter's value as a query answers it (0), or 5 when the row is
// absent, create-only or (kFieldGivenOnly) not given. A kFieldCelsius row
// answers in degrees Celsius, the unit it is given in; a
// kFieldCircuitTemperature row that was not given answers the circuit's
// temperature.
int query_field(FieldRows rows, const void *record, int id, ip_pvalue *value);

// A change of one parameter: 0 with *recompute set to the row's bits, or 5
// when the id is absent, create-only, not given (kFieldGivenOnly), of the
// wrong shape, or fails its check (nothing is stored then).
int modify_field(FieldRows rows, void *record, int id, const ip_pvalue *value, unsigned *recompute);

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

// Defaults from the model: every instance row whose id the pairs name and
// which the instance did not give takes the model row's value.
struct ModelDefault {
    int instance_id;
    int model_id;
};
void defaults_from_model(FieldRows instance_rows, void *instance, FieldRows model_rows, const void *model,
                         std::span<const ModelDefault> pairs);

bool field_given(const ParamField &row, const void *record);
void mark_given(const ParamField &row, void *record);
double real_field(const ParamField &row, const void *record);

// A field map row of a real, integer, boolean or complex member.
#define ZV_FIELD(Record, number, kind, member, given_mark, ...)                                                  \
    ::devices::ParamField                                                                                        \
    {                                                                                                            \
        .id = number, .type = ::devices::FieldType::kind, .offset = (std::ptrdiff_t)offsetof(Record, member),    \
        .given = given_mark, __VA_ARGS__                                                                         \
    }
#define ZV_GIVEN(Record, member) ::devices::GivenMark { (std::ptrdiff_t)offsetof(Record, member), 0 }

} // namespace devices
