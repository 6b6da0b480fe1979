// What the built-in functions share inside this folder: argument reading,
// error reports, result setters and the rows of the table they name.
#pragma once
#include <complex>
#include <initializer_list>
#include <string>
#include <vector>

#include "builtins/builtins.h"
#include "sym/sym.h"

// Rows of the table that functions name in their messages or hooks.
enum BuiltInRow {
    kRowSetDT = 21,
    kRowLimitWarn = 27,
    kRowRem = 26,
    kRowUniform = 118,
    kRowUniformTol = 119,
    kRowGaussian = 120,
    kRowGaussianTol = 121,
    kRowRandvar = 122,
    kRowDiscreteDensity = 123,
    kRowPwlDistribution = 124,
    kRowPwlDensity = 125,
    kRowMvGaussianCov = 126,
    kRowMvGaussian = 127,
    kRowPwl = 128,
    kRowPhaseNoisePwl = 129,
    kRowPwlr = 130,
    kRowPulse = 131,
    kRowCosPulse = 132,
    kRowErfPulse = 133,
    kRowDampedSin = 134,
    kRowMultiFreq = 135,
    kRowExpPulse = 136,
    kRowSffm = 137,
    kRowBitseq = 138,
};
inline BuiltInDesc *built_in_row(BuiltInRow row) { return &built_in_descs[row]; }

// Reports "    derivative of function `%s' is not supported" (status 54).
void print_no_deriv_message(const BuiltInDesc *descriptor);
// The name of argument `index` of the record, or null when it has no names
// or takes any number of arguments.
const char *get_argument_name(int index, const BuiltInDesc *descriptor);
// Reads `count` values (the first at position `first` of the call) into
// OptionalReal slots; value i goes to slot slot_numbers[i], or slot i without
// a table. 1 on success, 0 after reporting the first failure.
int process_real_arguments(int count, int first, ip_pvalue *values, int slot_count, OptionalReal *slots,
                           const BuiltInDesc *descriptor, const int *slot_numbers = nullptr);

// Formats a message into a string of the size it needs.
std::string format_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats and reports an error through the engine (status 54).
void report_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats and records a warning through the engine; evaluation goes on.
void report_warning(const char *format, ...) __attribute__((format(printf, 1, 2)));

inline void set_real(ip_pvalue *v, double r)
{
    v->type = SYM_REAL;
    v->ndims = 0;
    v->value.r = r;
}
inline void set_integer(ip_pvalue *v, int i)
{
    v->type = SYM_INTEGER;
    v->ndims = 0;
    v->value.i = i;
}
inline void set_complex(ip_pvalue *v, double re, double im)
{
    v->type = SYM_COMPLEX;
    v->ndims = 0;
    v->value.c[0] = re;
    v->value.c[1] = im;
}
inline bool is_scalar_number(const ip_pvalue *v)
{
    return v->ndims == 0 && (v->type == SYM_INTEGER || v->type == SYM_REAL);
}
inline double real_value(const ip_pvalue *v) { return v->type == SYM_INTEGER ? double(v->value.i) : v->value.r; }

// Array results in the engine's allocation: the element block and the
// dimension list. False with status 4 when memory runs out.
bool set_array(ip_pvalue *result, int type, std::initializer_list<int> sizes, const void *elements, size_t bytes);
bool set_string(ip_pvalue *result, const std::string &text);
bool set_real_array(ip_pvalue *result, const std::vector<double> &values);
bool set_complex_array(ip_pvalue *result, const std::vector<std::complex<double>> &values);
// The text of a string value (a one-dimensional character array).
inline const char *string_of(const ip_pvalue *v) { return static_cast<const char *>(v->value.array); }
// Element k of a numeric value (a scalar is its only element) as a complex number.
std::complex<double> element_of(const ip_pvalue *v, long k);
inline bool is_numeric_type(int type) { return type == SYM_INTEGER || type == SYM_REAL || type == SYM_COMPLEX; }
// A one-dimensional array of at least one element.
inline bool is_vector(const ip_pvalue *v) { return v->ndims == 1 && v->dims[0] >= 1; }

// The count check of the functions that take one or two arguments, with
// their two messages.
bool one_or_two_arguments(const char *name, int count);

// The directory that holds the expression under evaluation, as a path (empty
// at the top): names in the expression are resolved from there.
std::string evaluation_scope();

// Sets the engine status and leaves the result undefined; returns false so a
// check can end with `return fail(...)`.
bool fail(ip_pvalue *result, int status);
// The common check of one scalar argument: an array gives status 49, a type
// outside integer and real (and complex when allowed) status 15.
bool accept_scalar(ip_pvalue *result, const ip_pvalue *argument, bool complex_allowed);
