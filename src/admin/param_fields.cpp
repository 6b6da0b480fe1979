// The generic parameter access over a record's field map, and the value
// readers it shares with the device kit.
#include "admin/param_fields.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sym/sym.h"
#include "utils/param_messages.h"
#include "utils/param_words.h"
#include "utils/records.h"
#include "utils/utils.h"
#include "qcl/qcl.h"

namespace fields {

namespace {

constexpr double kCelsiusToKelvin = 273.15;
constexpr double kDefaultCircuitTemperature = 298.15;

} // namespace

bool read_real(const ip_pvalue *value, double *out)
{
    if (!value || value->ndims != 0)
        return false;
    if (value->type == SYM_INTEGER) {
        *out = value->value.i;
        return true;
    }
    if (value->type == SYM_REAL) {
        *out = value->value.r;
        return true;
    }
    return false;
}

bool read_complex(const ip_pvalue *value, std::complex<double> *out)
{
    double x;
    if (read_real(value, &x)) {
        *out = x;
        return true;
    }
    if (value && value->ndims == 0 && value->type == SYM_COMPLEX) {
        *out = {value->value.c[0], value->value.c[1]};
        return true;
    }
    return false;
}

void set_error_text(char **error, const char *text)
{
    if (!error)
        return;
    qcl_free(*error);
    *error = StringSave(text);
}

void set_real_value(ip_pvalue *value, double x)
{
    value->type = SYM_REAL;
    value->ndims = 0;
    value->value.r = x;
}

void set_integer_value(ip_pvalue *value, int x)
{
    value->type = SYM_INTEGER;
    value->ndims = 0;
    value->value.i = x;
}

void set_complex_value(ip_pvalue *value, std::complex<double> x)
{
    value->type = SYM_COMPLEX;
    value->ndims = 0;
    value->value.c[0] = x.real();
    value->value.c[1] = x.imag();
}

double circuit_temperature() { return gCircuit ? gCircuit->Temp : kDefaultCircuitTemperature; }


namespace {

char *at(void *record, std::ptrdiff_t offset) { return static_cast<char *>(record) + offset; }
const char *at(const void *record, std::ptrdiff_t offset) { return static_cast<const char *>(record) + offset; }

// Reads a value of the row's shape; a complex row keeps its imaginary part.
bool read_value(const ParamField &row, const ip_pvalue *value, std::complex<double> *out)
{
    if (row.type == FieldType::Complex)
        return read_complex(value, out);
    double x;
    if (!read_real(value, &x))
        return false;
    *out = x;
    return true;
}

double held_value(const ParamField &row, double x)
{
    if (row.flags & kFieldCelsius)
        x += kCelsiusToKelvin;
    if (row.flags & kFieldNotBelowZeroK)
        x = std::max(x, 0.0);
    return x;
}

// The value the check sees: as the field holds it (kelvin for a temperature).
double checked_value(const ParamField &row, std::complex<double> z)
{
    return row.type == FieldType::Real ? held_value(row, z.real()) : z.real();
}

void write_value(const ParamField &row, void *record, std::complex<double> z)
{
    char *field = at(record, row.offset);
    switch (row.type) {
    case FieldType::Real: *reinterpret_cast<double *>(field) = held_value(row, z.real()); break;
    case FieldType::Integer: *reinterpret_cast<int *>(field) = (int)z.real(); break;
    case FieldType::Boolean: *reinterpret_cast<bool *>(field) = z.real() != 0; break;
    case FieldType::Complex: *reinterpret_cast<std::complex<double> *>(field) = z; break;
    case FieldType::Rounded:
    case FieldType::YesNo:
    case FieldType::Exact:
        *reinterpret_cast<int *>(field) = (row.flags & kFieldNonzero) ? rounded_int(z.real()) != 0 : rounded_int(z.real());
        break;
    case FieldType::Text:
    case FieldType::TextList: break;
    }
}

bool is_int_row(FieldType type)
{
    return type == FieldType::Integer || type == FieldType::Rounded || type == FieldType::YesNo ||
           type == FieldType::Exact;
}

bool readable(const ParamField *row, const void *record)
{
    return row && !(row->flags & kFieldCreateOnly) && (!(row->flags & kFieldGivenOnly) || field_given(*row, record));
}

} // namespace

const ParamField *find_field(FieldRows rows, int id)
{
    for (const ParamField &row : rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

void apply_defaults(FieldRows rows, void *record)
{
    for (const ParamField &row : rows) {
        char *field = at(record, row.offset);
        switch (row.type) {
        case FieldType::Real:
            *reinterpret_cast<double *>(field) =
                (row.flags & kFieldCircuitTemperature) ? circuit_temperature() : row.initial;
            break;
        case FieldType::Integer:
        case FieldType::Rounded:
        case FieldType::YesNo:
        case FieldType::Exact: *reinterpret_cast<int *>(field) = (int)row.initial; break;
        case FieldType::Boolean: *reinterpret_cast<bool *>(field) = row.initial != 0; break;
        case FieldType::Complex: *reinterpret_cast<std::complex<double> *>(field) = row.initial; break;
        case FieldType::Text:
        case FieldType::TextList: break; // a text starts empty
        }
        if (row.flags & kFieldStartsGiven)
            mark_given(row, record);
    }
}

bool field_given(const ParamField &row, const void *record)
{
    if (row.given.offset < 0)
        return false;
    const char *mark = at(record, row.given.offset);
    return row.given.mask ? (*reinterpret_cast<const unsigned *>(mark) & row.given.mask) != 0
                          : *reinterpret_cast<const bool *>(mark);
}

void mark_given(const ParamField &row, void *record)
{
    if (row.given.offset < 0)
        return;
    char *mark = at(record, row.given.offset);
    if (row.given.mask)
        *reinterpret_cast<unsigned *>(mark) |= row.given.mask;
    else
        *reinterpret_cast<bool *>(mark) = true;
}

double real_field(const ParamField &row, const void *record)
{
    const char *field = at(record, row.offset);
    switch (row.type) {
    case FieldType::Real: return *reinterpret_cast<const double *>(field);
    case FieldType::Integer:
    case FieldType::Rounded:
    case FieldType::YesNo:
    case FieldType::Exact: return *reinterpret_cast<const int *>(field);
    case FieldType::Boolean: return *reinterpret_cast<const bool *>(field);
    case FieldType::Complex: return reinterpret_cast<const std::complex<double> *>(field)->real();
    case FieldType::Text:
    case FieldType::TextList: break;
    }
    return 0;
}

int lookup_param(FieldRows rows, void *record, int id, int mode, FieldRef *out)
{
    const ParamField *row = find_field(rows, id);
    if (!row || !record)
        return kRefused;
    if (mode & kLookupMarkGiven)
        mark_given(*row, record);
    *out = {at(record, row->offset), row, row->recompute, row->check, row->step};
    return 0;
}

bool passes_check(FieldCheck check, double x)
{
    switch (check) {
    case FieldCheck::None: return true;
    case FieldCheck::Positive:
    case FieldCheck::NonzeroPositive: return x > 0;
    case FieldCheck::Nonzero: return x != 0;
    case FieldCheck::ZeroToOne: return x >= 0 && x <= 1;
    case FieldCheck::BelowOne: return x >= 0 && x < 1;
    case FieldCheck::NonNegative: return x >= 0;
    case FieldCheck::Zero: return x == 0;
    case FieldCheck::AboveOne: return x > 1;
    case FieldCheck::AtLeastOne: return x >= 1;
    case FieldCheck::OpenUnit: return x > 0 && x < 1;
    case FieldCheck::UpTo: return x >= 0;
    }
    return true;
}

const char *check_message(FieldCheck check)
{
    switch (check) {
    case FieldCheck::Positive:
    case FieldCheck::NonzeroPositive: return kExpectedPositive;
    case FieldCheck::Nonzero: return "Value of `%s' should be nonzero.\n";
    case FieldCheck::ZeroToOne:
    case FieldCheck::BelowOne:
    case FieldCheck::OpenUnit: return "Value of `%s' should fall between zero and one.\n";
    case FieldCheck::AboveOne: return "Value of `%s' must be greater than one.\n";
    case FieldCheck::AtLeastOne: return "Value of `%s' must be greater than or equal to one.\n";
    case FieldCheck::UpTo: return "Parameter '%s' is out of range.\n";
    case FieldCheck::NonNegative: return kExpectedNonnegative;
    case FieldCheck::Zero: return "Value of `%s' should be equal to zero.\n";
    case FieldCheck::None: break;
    }
    return kExpectedNumber;
}

const char *check_message(FieldCheck check, double x)
{
    return check == FieldCheck::NonzeroPositive && x == 0 ? check_message(FieldCheck::Nonzero) : check_message(check);
}

namespace {

StoreResult store_value(const ParamField *row, void *record, const std::complex<double> *z, bool mark)
{
    if (!row)
        return StoreResult::UnknownId;
    if (mark)
        mark_given(*row, record);
    if (!z)
        return StoreResult::BadValue;
    write_value(*row, record, *z);
    return passes_check(row->check, checked_value(*row, *z)) ? StoreResult::Stored : StoreResult::Refused;
}

} // namespace

StoreResult store_param(FieldRows rows, void *record, int id, const ip_pvalue *value, bool mark)
{
    const ParamField *row = find_field(rows, id);
    std::complex<double> z;
    return store_value(row, record, row && read_value(*row, value, &z) ? &z : nullptr, mark);
}

StoreResult store_real(FieldRows rows, void *record, int id, double x, bool mark)
{
    return store_complex(rows, record, id, x, mark);
}

StoreResult store_complex(FieldRows rows, void *record, int id, std::complex<double> z, bool mark)
{
    return store_value(find_field(rows, id), record, &z, mark);
}

void check_fields(FieldRows rows, const void *record, char **error)
{
    for (const ParamField &row : rows)
        if (row.refusal && !passes_check(row.check, real_field(row, record)))
            set_error_text(error, row.refusal);
}

int query_field(FieldRows rows, const void *record, int id, ip_pvalue *value)
{
    const ParamField *row = find_field(rows, id);
    if (!readable(row, record))
        return kRefused;
    ParamField shown = *row;
    if (row->read_offset >= 0)
        shown.offset = row->read_offset;
    switch (row->type) {
    case FieldType::Real: {
        // A temperature answers in the Celsius it is given in; one that
        // follows the circuit's answers the circuit's until it is given.
        double x = (row->flags & kFieldCircuitTemperature) && !field_given(*row, record) ? circuit_temperature()
                                                                                         : real_field(shown, record);
        set_real_value(value, (row->flags & kFieldCelsius) ? x - kCelsiusToKelvin : x);
        break;
    }
    case FieldType::Integer:
    case FieldType::Rounded:
    case FieldType::YesNo:
    case FieldType::Exact:
    case FieldType::Boolean: set_integer_value(value, (int)real_field(shown, record)); break;
    case FieldType::Text:
    case FieldType::TextList: return kRefused;
    case FieldType::Complex:
        set_complex_value(value, *reinterpret_cast<const std::complex<double> *>(at(record, shown.offset)));
        break;
    }
    return 0;
}

int modify_field(FieldRows rows, void *record, int id, const ip_pvalue *value, unsigned *recompute)
{
    const ParamField *row = find_field(rows, id);
    std::complex<double> z;
    if (!readable(row, record) || !read_value(*row, value, &z) || !passes_check(row->check, checked_value(*row, z)))
        return kRefused;
    mark_given(*row, record);
    write_value(*row, record, z);
    if (recompute)
        *recompute = row->recompute;
    return 0;
}

void defaults_from_model(FieldRows instance_rows, void *instance, FieldRows model_rows, const void *model,
                         std::span<const ModelDefault> pairs)
{
    for (const ModelDefault &pair : pairs) {
        const ParamField *own = find_field(instance_rows, pair.instance_id);
        const ParamField *from = find_field(model_rows, pair.model_id);
        if (!own || !from || field_given(*own, instance))
            continue;
        // Both are held in the same units (kelvin for temperatures), so the
        // model's value is copied as held.
        if (own->type == FieldType::Complex && from->type == FieldType::Complex)
            std::memcpy(at(instance, own->offset), at(model, from->offset), sizeof(std::complex<double>));
        else
            write_value(ParamField{.id = own->id, .type = own->type, .offset = own->offset}, instance,
                        real_field(*from, model));
    }
}

int rounded_int(double x)
{
    if (std::isnan(x) || x >= 2147483647.0)
        return INT_MAX;
    if (x <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(std::lround(x));
}

namespace {

const char *shape_message(FieldType type)
{
    switch (type) {
    case FieldType::YesNo: return kExpectedBoolean;
    case FieldType::Exact: return kExpectedInteger;
    case FieldType::Text:
    case FieldType::TextList: return kExpectedString;
    default: return kExpectedNumber;
    }
}

bool row_passes(const ParamField &row, double x)
{
    return passes_check(row.check, x) && (row.check != FieldCheck::UpTo || x <= row.high);
}

} // namespace

const char *assign_field(const ParamField &row, void *record, const ip_pvalue *value)
{
    const char *wrong = row.expect ? row.expect : shape_message(row.type);
    char *field = at(record, row.offset);
    if (row.type == FieldType::Text || row.type == FieldType::TextList) {
        if (!value || value->type != SYM_CHARACTER || value->ndims != 1)
            return wrong;
        const char *text = static_cast<const char *>(value->value.array);
        if (row.type == FieldType::Text)
            *reinterpret_cast<std::string *>(field) = text;
        else
            reinterpret_cast<std::vector<std::string> *>(field)->emplace_back(text);
        mark_given(row, record);
        return nullptr;
    }
    double x;
    if (!read_real(value, &x))
        return wrong;
    const bool integer = value->type == SYM_INTEGER;
    if ((row.type == FieldType::YesNo && (!integer || (x != 0 && x != 1))) ||
        (row.type == FieldType::Exact && !integer))
        return wrong;
    // The check sees the value as the row holds it: kelvin, or the rounded int.
    double held = row.type == FieldType::Real      ? held_value(row, x)
                  : row.type == FieldType::Integer ? (int)x
                  : is_int_row(row.type)          ? rounded_int(x)
                                                  : x;
    if (!row_passes(row, held))
        return row.refusal ? row.refusal : check_message(row.check);
    write_value(row, record, x);
    mark_given(row, record);
    return nullptr;
}

} // namespace fields
