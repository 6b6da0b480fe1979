// The wiring every nonlinear kind shares: its descriptor built from its
// parameter and terminal tables, and its registration record. A kind names
// its tables and entries once; the counts, the class word and the generic
// entries follow from them. Internal to the devices library.
#pragma once
#include <algorithm>
#include <iterator>
#include <optional>
#include <span>
#include <string>

#include "devices/device_support.h"
#include "devices/kind_registry.h"
#include "devices/param_fields.h"

namespace devices {

// The attribute words of a nonlinear kind's parameter rows, which a kind's
// file takes with `using namespace devices::row_words`: a value every
// analysis reads and differentiates (kAll), one DC does not see (kNoDC), a
// word read at creation alone (kFlag), a safe-operating limit (kLimit) and
// an output a query reports (kOutput).
namespace row_words {
constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoDC = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr int kFlag = kParamSettable;
constexpr int kLimit = kParamSettable | kParamReadable;
constexpr int kOutput = kParamReadable;
} // namespace row_words

// The descriptor of a nonlinear kind: `kind` holds its name, description and
// entries; the instance and model parameter tables and the terminal names
// give the counts (a kind taking at least k terminals says -k), and the
// entries left null take the generic ones.
template <auto &InstanceParams, auto &ModelParams, auto &TerminalNames>
constexpr DeviceDescriptor nonlinear_descriptor(DeviceDescriptor kind,
                                                int terminal_count = (int)std::size(TerminalNames))
{
    kind.instanceParamCount = (int)std::size(InstanceParams);
    kind.instanceParams = InstanceParams;
    kind.terminalCount = terminal_count;
    kind.terminalNames = TerminalNames;
    kind.modelParamCount = (int)std::size(ModelParams);
    kind.modelParams = ModelParams;
    kind.classWord = kClassNonlinear;
    return with_generic_entries(kind);
}

// The descriptor of a kind that shares every entry and table with `kind`
// under its own name and description.
constexpr DeviceDescriptor named_descriptor(DeviceDescriptor kind, const char *name, const char *description)
{
    kind.name = name;
    kind.description = description;
    return kind;
}

// The parameter access of a nonlinear kind: its instance and model queries
// and changes.
struct NonlinearAccess {
    InstanceQuery query;
    InstanceModify modify;
    ModelQuery query_model;
    ModelModify modify_model;
};

// The registration record of a nonlinear kind (`name` is its descriptor's:
// the record is a constant, made before any descriptor is read).
constexpr KindRegistration nonlinear_registration(const char *name, DeviceDescriptor *descriptor,
                                                  const FieldMap *fields, const NonlinearAccess &access)
{
    return {.name = name,
            .descriptor = descriptor,
            .fields = fields,
            .query = access.query,
            .modify = access.modify,
            .query_model = access.query_model,
            .modify_model = access.modify_model};
}

// What a kind's reading of one instance value did with it.
enum class CardTake { Taken, NotANumber, Unknown };

// The warning of an id an instance card does not take: warn_unsupported's
// `format` ("Warning: parameter %s for <kind>"), or with `kind` set
// warn_unsupported_by_kind's wording for that kind.
struct CardWarning {
    const char *format = nullptr;
    const char *kind = nullptr;
    // Hook own(instance, parameter), when given: the kind's own warning in
    // place of both (KV_FET3's, under the kind of the instance's model with
    // the instance's path quoted).
    void (*own)(InstKnot *instance, const char *parameter) = nullptr;
};

// A nonlinear kind's instance card: a new Record holding the defaults of its
// rows, each value given to take(record, p), which reads it as the kind does
// (a real number, a rounded one) and stores it; a value that is no number is
// refused with the expected-number message and one whose id the kind does not
// take is warned of. The kind's own checks of the whole card follow. Null
// when the record cannot be made.
// Hook init(record), when given, completes the defaults with what no row
// holds before the first value is read.
struct NoCardInit {
    template <typename Record> void operator()(Record *) const {}
};
template <typename Record, typename Take, typename Init = NoCardInit>
Record *take_instance_card(FieldRows rows, InstKnot *instance, int count, ip_param *params, char **error, Take take,
                           CardWarning warning, Init init = {})
{
    Record *record = new_record<Record>(instance);
    if (!record)
        return nullptr;
    apply_defaults(rows, record);
    init(record);
    const ParamViews views(count, params);
    for (const DeviceParamView &p : views.views())
        switch (take(record, p)) {
        case CardTake::NotANumber: set_error(error, kExpectedNumber, p.name); break;
        case CardTake::Unknown:
            if (warning.own)
                warning.own(instance, p.name);
            else if (warning.kind)
                warn_unsupported_by_kind(warning.kind, p.name, instance_path(instance));
            else
                warn_unsupported(warning.format, p.name, instance_path(instance));
            break;
        case CardTake::Taken: break;
        }
    return record;
}

// One instance value read through its field row, for a kind whose card
// values are rows: a Real row takes a real number (in kelvin for a Celsius
// row; a value failing the row's check stays held and is refused with the
// check's message), an Integer row an integer or a real rounded half away
// from zero, held within int's range, and a Boolean row the same, nonzero
// true; the row is marked given. An id without such a row, or whose entry of
// the kind's parameter table `defs` is not settable (a small-signal value a
// query reports), is Unknown.
template <typename Record>
CardTake take_card_row(FieldRows rows, std::span<const ParamDef> defs, Record *record, const DeviceParamView &p,
                       char **error)
{
    const ParamField *row = find_field(rows, p.id);
    const bool settable = std::any_of(defs.begin(), defs.end(), [&](const ParamDef &def) {
        return def.id == p.id && (def.attributes & kParamSettable) != 0;
    });
    if (!row || !settable)
        return CardTake::Unknown;
    char *field = reinterpret_cast<char *>(record) + row->offset;
    switch (row->type) {
    case FieldType::Real: {
        double x;
        if (!read_real(p.value, &x))
            return CardTake::NotANumber;
        double *held = reinterpret_cast<double *>(field);
        *held = (row->flags & kFieldCelsius) ? x + kCelsiusToKelvin : x;
        mark_given(*row, record);
        if (!passes_check(row->check, *held))
            set_error(error, check_message(row->check), p.name);
        return CardTake::Taken;
    }
    case FieldType::Integer:
    case FieldType::Boolean: {
        long rounded;
        if (!read_rounded(p.value, &rounded))
            return CardTake::NotANumber;
        if (row->type == FieldType::Integer)
            *reinterpret_cast<int *>(field) = (int)std::clamp(rounded, -2147483647L - 1, 2147483647L);
        else
            *reinterpret_cast<bool *>(field) = rounded != 0;
        mark_given(*row, record);
        return CardTake::Taken;
    }
    default: return CardTake::Unknown;
    }
}

// The instance card of a kind whose card values are its field rows (above):
// the hook special(record, p) sees each value first and returns what it did
// with one that is the kind's own (a gender word, a region with its own
// check), or nothing to leave it to the rows; init(record) as for
// take_instance_card.
template <typename Record, typename Special, typename Init = NoCardInit>
Record *take_row_card(FieldRows rows, std::span<const ParamDef> defs, InstKnot *instance, int count, ip_param *params,
                      char **error, CardWarning warning, Special special, Init init = {})
{
    auto take = [&](Record *record, const DeviceParamView &p) {
        if (const std::optional<CardTake> own = special(record, p))
            return *own;
        return take_card_row(rows, defs, record, p, error);
    };
    return take_instance_card<Record>(rows, instance, count, params, error, take, warning, init);
}
// The hook of a kind without values of its own.
struct NoSpecialValues {
    template <typename Record> std::optional<CardTake> operator()(Record *, const DeviceParamView &) const
    {
        return std::nullopt;
    }
};

// A nonlinear kind's model card read through its rows. Each value goes
// through the kind's look-up: one the look-up does not know is reported as
// unsupported; a number is held (in kelvin for a Celsius row), transformed
// and checked against its row. The Secured word, when the kind has one (a
// record member Secured), is read first.
template <typename Model> struct ModelCard {
    int (*lookup)(Model *m, int id, FieldRef *out, int mode);
    // The warning's format, "Warning: parameter %s for <kind> model "; null:
    // an id the look-up does not know is passed over (the table kinds' Tnom,
    // which their data, measured at one temperature, leave unused).
    const char *unsupported;
    int secured_id = 0;      // the id of Secured (the record's `Secured`), 0 for none
    // The kind's change of a held value before its check (a cap, a 0 meaning none).
    void (*transform)(int id, double *held) = nullptr;
    // A row checked from 0 to 1 refuses 1 at creation (a change accepts it).
    bool corner_below_one = false;
    // A refusal's text follows the refused value (a zero for a positive
    // row says "nonzero").
    bool value_message = true;
    // The kind's change of a held value that reads the model (its kind, its
    // flags), after `transform`.
    void (*adjust)(Model *m, int id, double *held) = nullptr;
    // The warning names the model in quotes, `name' (KV_FET3's).
    bool quoted_name = false;
    // A value that is no number leaves the held one: a text without a
    // message, anything else refused as no number; the held value is then
    // checked against its row as a number given would be (the table diode).
    bool text_keeps_value = false;
};

// A held value checked against its row as the card says.
template <typename Model>
void check_card_value(const ModelCard<Model> &card, const FieldRef &ref, const DeviceParamView &p, double held,
                      char **error)
{
    const FieldCheck check =
        card.corner_below_one && ref.check == FieldCheck::ZeroToOne ? FieldCheck::BelowOne : ref.check;
    if (!passes_check(check, held))
        set_error(error, card.value_message ? check_message(check, held) : check_message(check), p.name);
}

// A number held through its row: in kelvin for a Celsius row, transformed
// and checked as the card says.
template <typename Model>
void hold_card_value(const ModelCard<Model> &card, const FieldRef &ref, const DeviceParamView &p, double x,
                     char **error, Model *m = nullptr)
{
    double *held = static_cast<double *>(ref.address);
    *held = (ref.row->flags & kFieldCelsius) ? x + kCelsiusToKelvin : x;
    if (card.transform)
        card.transform(p.id, held);
    if (card.adjust && m)
        card.adjust(m, p.id, held);
    check_card_value(card, ref, p, *held, error);
}

// Hook own(m, p), when given, takes the words that are the kind's own (its
// gender words, switches and type) before the rows: true when it took one.
struct NoOwnWords {
    template <typename Model> bool operator()(Model *, const DeviceParamView &) const { return false; }
};
template <typename Model, typename Own = NoOwnWords>
void take_model_card(const ModelCard<Model> &card, Model *m, int count, ip_param *params, char **error, Own own = {})
{
    const ParamViews views(count, params);
    for (const DeviceParamView &p : views.views()) {
        if (own(m, p))
            continue;
        if constexpr (requires { m->Secured; })
            if (card.secured_id != 0 && p.id == card.secured_id) {
                long flag;
                if (read_rounded(p.value, &flag))
                    m->Secured = flag != 0;
                else
                    set_error(error, kExpectedNumber, p.name);
                continue;
            }
        FieldRef ref;
        if (card.lookup(m, p.id, &ref, kLookupCreate) != 0) {
            if (!card.unsupported)
                continue;
            if (card.quoted_name)
                warn_unsupported(card.unsupported, p.name, (std::string("`") + (m->name ? m->name : "") + "'").c_str());
            else
                warn_unsupported(card.unsupported, p.name, m->name);
            continue;
        }
        double x;
        if (!read_real(p.value, &x)) {
            if (!card.text_keeps_value || !read_string(p.value))
                set_error(error, kExpectedNumber, p.name);
            if (card.text_keeps_value)
                check_card_value(card, ref, p, *static_cast<const double *>(ref.address), error);
            continue;
        }
        hold_card_value(card, ref, p, x, error, m);
    }
}

// The same for a card whose every value is read as a number first: one that
// is not a number is refused for an id the kind knows (a row, or a word for
// which known(id) is true) and passed over for any other; a number that no
// row holds goes to word(p, x) (its gender words, selectors, Secured), and
// one that word does not take is reported as unsupported.
template <typename Model, typename Known, typename Word>
void take_numeric_model_card(const ModelCard<Model> &card, Model *m, int count, ip_param *params, char **error,
                             Known known, Word word)
{
    const ParamViews views(count, params);
    for (const DeviceParamView &p : views.views()) {
        FieldRef ref;
        double x;
        if (!read_real(p.value, &x)) {
            if (card.lookup(m, p.id, &ref, 0) == 0 || known(p.id))
                set_error(error, kExpectedNumber, p.name);
            continue;
        }
        if (card.lookup(m, p.id, &ref, kLookupCreate) == 0)
            hold_card_value(card, ref, p, x, error);
        else if (!word(p, x))
            warn_unsupported(card.unsupported, p.name, m->name);
    }
}

} // namespace devices
