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

// The expression of a text that a call passes (`deriv', `toi'), defined in the
// directory of `context' (the expression holding the call) with its names
// resolved; null after reporting the engine's message for `function'.
sym_entry *define_call_expression(const char *function, const std::string &text, const sym_entry *context);

// Sets the engine status and leaves the result undefined; returns false so a
// check can end with `return fail(...)`.
bool fail(ip_pvalue *result, int status);
// The common check of one scalar argument: an array gives status 49, a type
// outside integer and real (and complex when allowed) status 15.
bool accept_scalar(ip_pvalue *result, const ip_pvalue *argument, bool complex_allowed);

// ---- Output functions ---------------------------------------------------------

// The set-up callback of an output function: what a call with these evaluated
// arguments needs the analysis to compute is put into `request'; `context' is
// the expression holding the call. Returns the engine status (0 success).
struct ceh_id;
struct ceh_sensitivity_descriptor;
struct sym_long_reference;
using OutputFunctionSetUp = int (*)(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request,
                                    sym_entry *context);

// One function that analyses and the optimiser recognise inside expressions.
struct OutputFunctionDesc {
    const char *name;
    OutputFunctionSetUp process_args;   // null: the function asks for nothing
    bool derivative_function;           // computes a derivative itself (deriv, sens, delay)
    bool name_argument;                 // the first argument is a name, passed as a string
    bool second_name_argument;
    bool no_analytic_derivative;        // a goal through it is differentiated numerically
};
extern const OutputFunctionDesc output_function_descs[];
extern const int n_output_function_descs;

// Evaluates the arguments of one call (along its evaluation path) and runs the
// function's callback into `request'; false after a warning naming `text'.
bool SetUpOutputFunction(sym_long_reference *call, const OutputFunctionDesc &desc,
                         ceh_sensitivity_descriptor *request, const char *text);
// Sets up every output-function call inside an expression into `request'; a
// call of a derivative function is refused when asked. False after an error
// reported for `function'.
bool add_expr_references_to_solution_descriptor(sym_entry *expression, const char *text,
                                                ceh_sensitivity_descriptor *request,
                                                bool refuse_derivative_functions, const char *function);
// Installs the set-up of output variables that analyses run before their points.
void install_output_function_setup();
// True when a request slot holds an identifier.
bool requests_anything(const ceh_sensitivity_descriptor &request);
// Appends one identifier to a request slot; false (status 4) when memory runs out.
bool add_request(ceh_sensitivity_descriptor *request, int slot, const ceh_id &id);

// The variable a derivative is being evaluated for (null outside one): the
// derivative forms of the voltage, current and network-parameter functions
// read the analysis's sensitivity results for it.
const ceh_id *present_sensitivity_variable();

int voltage_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int current_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int ss_voltage_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int lsb_voltage_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int usb_voltage_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int ss_current_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int lsb_current_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int usb_current_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int s_param_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int y_param_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int z_param_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int deriv_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int sens_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int delay_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
int noise_voltage_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request,
                               sym_entry *context);
int noise_current_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request,
                               sym_entry *context);
int noise_figure_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request,
                              sym_entry *context);
int min_noise_figure_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request,
                                  sym_entry *context);
int gamma_opt_noise_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request,
                                 sym_entry *context);
int noise_resistance_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request,
                                  sym_entry *context);
int toi_process_args(int count, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context);
