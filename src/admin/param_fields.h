// The parameter field map of a record: for each parameter id the member
// that holds its value, the member that records that it was given, the check
// its values must pass, the recompute bits a change raises, the step of its
// sensitivity and the value a fresh record holds. Names, units and attribute
// words stay in the ParamDef tables; a row only names an id. The device kinds
// create, query and change their instances and models on these rows, and a
// kind's Get<Kind>ModelParamPtr lookup is lookup_param over its model rows.
#pragma once
#include <complex>
#include <cstddef>
#include <span>

struct ip_pvalue;

namespace fields {

// A scalar integer or real value (integers converted).
bool read_real(const ip_pvalue *value, double *out);
// A scalar integer, real or complex value.
bool read_complex(const ip_pvalue *value, std::complex<double> *out);
void set_real_value(ip_pvalue *value, double x);
void set_integer_value(ip_pvalue *value, int x);
void set_complex_value(ip_pvalue *value, std::complex<double> x);
// Replaces *error with a fixed text (the previous one is released).
void set_error_text(char **error, const char *text);
// The circuit's temperature in kelvin (298.15 K without a circuit).
double circuit_temperature();

// Real, Integer, Boolean and Complex rows take a scalar integer or real (a
// complex row also a complex); an Integer row truncates. The analyses' rows
// also hold: Rounded, an int taken from an integer or from a real rounded
// half away from zero (not-a-number the largest int); YesNo, an int only a
// scalar integer 0 or 1 sets; Exact, an int only a scalar integer sets; Text,
// a std::string a string value sets; TextList, a std::vector<std::string> each
// string value is appended to.
enum class FieldType : unsigned char { Real, Integer, Boolean, Complex, Rounded, YesNo, Exact, Text, TextList };

// The check a value must pass, with the codes the lookups report.
// BelowOne: 0 <= x < 1, for grading and corner coefficients that divide by 1 - x.
// NonzeroPositive: x > 0, for a parameter once checked only against zero (an
// emission coefficient, a beta): zero keeps its "nonzero" text, a negative
// value gets the "positive" one.
enum class FieldCheck : unsigned char {
    None = 0, Positive = 1, Nonzero = 2, ZeroToOne = 3, NonNegative = 4, Zero = 5, BelowOne = 6,
    NonzeroPositive = 7, AboveOne = 8, AtLeastOne = 9, OpenUnit = 10, UpTo = 11
};
// AboveOne: x > 1; AtLeastOne: x >= 1; OpenUnit: 0 < x < 1; UpTo: 0 <= x <= the
// row's `high`, "out of range" otherwise. Every check but None refuses a
// not-a-number.

// Row flags.
constexpr unsigned kFieldCelsius = 0x1;     // given in degrees Celsius, held in kelvin
constexpr unsigned kFieldNotBelowZeroK = 0x2; // a temperature below absolute zero is held as 0 K
constexpr unsigned kFieldCreateOnly = 0x4;  // neither read nor changed after creation
constexpr unsigned kFieldGivenOnly = 0x8;   // read and changed only when it was given
constexpr unsigned kFieldCircuitTemperature = 0x10; // a fresh record holds the circuit's temperature
constexpr unsigned kFieldStartsGiven = 0x20; // a fresh record counts its default as given
constexpr unsigned kFieldNonzero = 0x40;    // a Rounded row holds whether the value is nonzero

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
    const char *refusal = nullptr; // the text a value failing the check leaves (model post-check;
                                   // an analysis row's format, when not the check's own)
    unsigned recompute = 0;
    double step = 0;           // the sensitivity step; 0 for a parameter without one
    unsigned flags = 0;
    std::ptrdiff_t read_offset = -1; // the member a query answers with, when not the value itself
    const char *missing = nullptr;   // a required parameter: the text creation leaves when it is not given
    double initial = 0;        // the value a fresh record holds, as held (kelvin for a temperature)
    const char *expect = nullptr; // an analysis row: the format a value of the wrong shape leaves,
                                  // when not its type's own
    double high = 0;           // the top of an UpTo check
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

// One assignment of an analysis record through its row: null when the value
// had the row's shape, passed its check and was stored (and the row marked
// given), or else the message format (one %s for the parameter name), the
// record left as it was.
const char *assign_field(const ParamField &row, void *record, const ip_pvalue *value);
// A real or integer rounded half away from zero into an int; not-a-number
// and values above the range are the largest int, those below the smallest.
int rounded_int(double x);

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
// The same for a complex number, of which a row that is not complex takes the real part.
StoreResult store_complex(FieldRows rows, void *record, int id, std::complex<double> z, bool mark = true);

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
    ::fields::ParamField                                                                                        \
    {                                                                                                            \
        .id = number, .type = ::fields::FieldType::kind, .offset = (std::ptrdiff_t)offsetof(Record, member),    \
        .given = given_mark, __VA_ARGS__                                                                         \
    }
#define ZV_GIVEN(Record, member) ::fields::GivenMark { (std::ptrdiff_t)offsetof(Record, member), 0 }
// The given mark of an int member, set to 1.
#define ZV_GIVEN_INT(Record, member) ::fields::GivenMark { (std::ptrdiff_t)offsetof(Record, member), 1 }

} // namespace fields
