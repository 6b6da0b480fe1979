// The generic parameter access over a kind's field map.
#include "devices/param_fields.h"

#include <cmath>
#include <cstring>

namespace devices {

namespace {

// Reads, writes and checks parameters held at byte offsets inside untyped records, with a table of
// rows giving each parameter's id, type, offset, flags and check. Creation fills a record through
// apply_defaults and then stores assignments through store_param; later access goes through
// query_field and modify_field. Real values given in Celsius are held in kelvin, so writes add the
// offset, checks see the held value and queries subtract it again. Whether a parameter was given
// is recorded in the record itself, and that mark decides what may be read and what a model may
// still supply.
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
    // The shift comes before the clamp, so the floor is absolute zero: -300 becomes -26.85 and is
    // held as 0, while 27 is held as 300.15.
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
    // The row's type must match the member at the offset, since it alone selects the cast.
    // Integers truncate toward zero (2.9 is held as 2), and all types but complex drop the
    // imaginary part.
    switch (row.type) {
    case FieldType::Real: *reinterpret_cast<double *>(field) = held_value(row, z.real()); break;
    case FieldType::Integer: *reinterpret_cast<int *>(field) = (int)z.real(); break;
    case FieldType::Boolean: *reinterpret_cast<bool *>(field) = z.real() != 0; break;
    case FieldType::Complex: *reinterpret_cast<std::complex<double> *>(field) = z; break;
    }
}

bool readable(const ParamField *row, const void *record)
{
    // The null test comes first, so callers may pass find_field's result directly. A given-only
    // row stays hidden until its mark is set.
    return row && !(row->flags & kFieldCreateOnly) && (!(row->flags & kFieldGivenOnly) || field_given(*row, record));
}

} // namespace

const ParamField *find_field(FieldRows rows, int id)
{
    // The first match wins if two rows share an id.
    for (const ParamField &row : rows)
        if (row.id == id)
            return &row;
    return nullptr;
}

void apply_defaults(FieldRows rows, void *record)
{
    // Initial values are written as they stand, without held_value, so a Celsius row's initial
    // must already be in kelvin. Existing field contents are overwritten, so this has to run
    // before any assignment is stored.
    for (const ParamField &row : rows) {
        char *field = at(record, row.offset);
        switch (row.type) {
        case FieldType::Real:
            *reinterpret_cast<double *>(field) =
                (row.flags & kFieldCircuitTemperature) ? circuit_temperature() : row.initial;
            break;
        case FieldType::Integer: *reinterpret_cast<int *>(field) = (int)row.initial; break;
        case FieldType::Boolean: *reinterpret_cast<bool *>(field) = row.initial != 0; break;
        case FieldType::Complex: *reinterpret_cast<std::complex<double> *>(field) = row.initial; break;
        }
        if (row.flags & kFieldStartsGiven)
            mark_given(row, record);
    }
}

bool field_given(const ParamField &row, const void *record)
{
    // A negative offset means the row has no mark, and such a row always counts as not given.
    if (row.given.offset < 0)
        return false;
    const char *mark = at(record, row.given.offset);
    // A nonzero mask picks bits in an unsigned word that several rows can share; a zero mask means
    // the mark is a whole bool.
    return row.given.mask ? (*reinterpret_cast<const unsigned *>(mark) & row.given.mask) != 0
                          : *reinterpret_cast<const bool *>(mark);
}

void mark_given(const ParamField &row, void *record)
{
    if (row.given.offset < 0)
        return;
    char *mark = at(record, row.given.offset);
    // Or-ing keeps the marks of other rows in the same word.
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
    case FieldType::Integer: return *reinterpret_cast<const int *>(field);
    case FieldType::Boolean: return *reinterpret_cast<const bool *>(field);
    case FieldType::Complex: return reinterpret_cast<const std::complex<double> *>(field)->real();
    }
    return 0;
}

int lookup_param(FieldRows rows, void *record, int id, int mode, FieldRef *out)
{
    const ParamField *row = find_field(rows, id);
    if (!row || !record)
        return kRefused;
    // The mark is set by the lookup itself, before the caller has written anything through the
    // returned address. A refused lookup leaves both *out and the record untouched.
    if (mode & kLookupMarkGiven)
        mark_given(*row, record);
    *out = {at(record, row->offset), row, row->recompute, row->check, row->step};
    return 0;
}

bool passes_check(FieldCheck check, double x)
{
    // NaN fails every comparison here except the nonzero one, so it passes only None and Nonzero.
    // BelowOne accepts 0 but refuses 1, which ZeroToOne accepts.
    switch (check) {
    case FieldCheck::None: return true;
    case FieldCheck::Positive:
    case FieldCheck::NonzeroPositive: return x > 0;
    case FieldCheck::Nonzero: return x != 0;
    case FieldCheck::ZeroToOne: return x >= 0 && x <= 1;
    case FieldCheck::BelowOne: return x >= 0 && x < 1;
    case FieldCheck::NonNegative: return x >= 0;
    case FieldCheck::Zero: return x == 0;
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
    case FieldCheck::BelowOne: return "Value of `%s' should fall between zero and one.\n";
    case FieldCheck::NonNegative: return kExpectedNonnegative;
    case FieldCheck::Zero: return "Value of `%s' should be equal to zero.\n";
    case FieldCheck::None: break;
    }
    return kExpectedNumber;
}

const char *check_message(FieldCheck check, double x)
{
    // For NonzeroPositive, 0 gets the nonzero text while -1 gets the positive one.
    return check == FieldCheck::NonzeroPositive && x == 0 ? check_message(FieldCheck::Nonzero) : check_message(check);
}

namespace {

StoreResult store_value(const ParamField *row, void *record, const std::complex<double> *z, bool mark)
{
    if (!row)
        return StoreResult::UnknownId;
    // Marking precedes the value test, so with `mark` set a parameter counts as given even when
    // its value has the wrong shape.
    if (mark)
        mark_given(*row, record);
    if (!z)
        return StoreResult::BadValue;
    // The write comes before the check, so a Refused result means the value is already in the
    // record. modify_field checks first instead.
    write_value(*row, record, *z);
    return passes_check(row->check, checked_value(*row, *z)) ? StoreResult::Stored : StoreResult::Refused;
}

} // namespace

StoreResult store_param(FieldRows rows, void *record, int id, const ip_pvalue *value, bool mark)
{
    const ParamField *row = find_field(rows, id);
    std::complex<double> z;
    // A null pointer stands for an unreadable value. With no row it is null too, but store_value
    // tests the row first and answers UnknownId.
    return store_value(row, record, row && read_value(*row, value, &z) ? &z : nullptr, mark);
}

StoreResult store_real(FieldRows rows, void *record, int id, double x, bool mark)
{
    // A complex row receives x with a zero imaginary part.
    std::complex<double> z = x;
    return store_value(find_field(rows, id), record, &z, mark);
}

void check_fields(FieldRows rows, const void *record, char **error)
{
    // Checks the values as held, including defaults that were never assigned. Rows without a
    // refusal text are skipped, and the loop continues after a failure.
    for (const ParamField &row : rows)
        if (row.refusal && !passes_check(row.check, real_field(row, record)))
            set_error_text(error, row.refusal);
}

int query_field(FieldRows rows, const void *record, int id, ip_pvalue *value)
{
    const ParamField *row = find_field(rows, id);
    if (!readable(row, record))
        return kRefused;
    // The copy redirects the read to another member when read_offset is set, while the given mark
    // is still looked up through the original row.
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
    case FieldType::Boolean: set_integer_value(value, (int)real_field(shown, record)); break;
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
    // The order matters: readable rejects a missing row before it is dereferenced, and z is filled
    // before it is checked. A refusal changes neither the record nor *recompute.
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
        // A value given on the instance wins over the model's, and pairs with an id missing from
        // either table are skipped. The copied value is not marked as given.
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

} // namespace devices
