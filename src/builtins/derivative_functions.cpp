// Derivatives of expressions for output variables: `deriv' differentiates
// an expression text with respect to a netlist variable (or a device or
// model parameter), `sens' normalises it, and `delay' gives the group delay
// -d(phase)/dω of a response over frequency. Each call keeps one symbolic
// derivative of its text, made on first use.
#include <cmath>
#include <complex>
#include <list>
#include <memory>
#include <string>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "analyses/analyses.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"

namespace {

// The two class_word values that do_delay accepts; under any other analysis it reports instead of
// computing.
constexpr int kAcClass = 0x8360;
constexpr int kSParamClass = 0x8468;

// One differentiated text. The address of an entry is handed out: evaluate() stores it in
// gCircuit->CurrentDerivEntry, and requests keep a pointer to its `id'. An entry must therefore
// stay in place for as long as either is in use.
struct DerivEntry {
    const sym_entry *context;
    std::string text;
    std::string variable;
    ceh_id id;                         // the independent variable; requests point at it
    sym_entry *expression = nullptr;
    sym_entry *derivative = nullptr;   // null: the derivative is 0
};

// A std::list because its elements do not move when others are added; a vector could relocate them
// and leave the pointers held by requests dangling.
std::list<DerivEntry> deriv_entries;

bool is_string(const ip_pvalue *v) { return v->type == SYM_CHARACTER && v->ndims == 1; }

// The independent variable of a call; null after a report. A device or model
// parameter gives no engine variable: the circuit quantities inside the
// expression carry its derivative.
bool independent_variable(const char *function, const std::string &name, ceh_id *id)
{
    *id = ceh_id{};
    // The lookup gets a writable copy, which leaves `name' intact for the messages below.
    std::string text = name;
    ceh_name_to_id(nullptr, text.data(), id);
    if (id->kind == CEH_UNKNOWN) {
        report_error("    function `%s':  cannot find the variable named `%s'", function, name.c_str());
        return false;
    }
    // All three kinds are accepted, but deriv_entry passes an engine variable to the
    // differentiation for CEH_VARIABLE alone.
    if (id->kind == CEH_VARIABLE || id->kind == CEH_DEVICE_PARAMETER || id->kind == CEH_MODEL_PARAMETER)
        return true;
    // The range test guards the table lookup. An unknown kind becomes an empty text, for which 'x'
    // stands in below, so the message then uses "a" rather than "an".
    const char *kind = id->kind >= 0 && id->kind < 19 && ceh_types[id->kind] ? ceh_types[id->kind] : "";
    bool vowel = std::string("aeiou").find(kind[0] ? kind[0] : 'x') != std::string::npos;
    report_error("    function `%s':  `%s' is a%s %s--it should be a variable", function, name.c_str(), vowel ? "n" : "",
                 kind);
    return false;
}

// The entry of (context, text, variable), made on first use in the directory
// of the context: the expression holding the call (by default the one under
// evaluation).
DerivEntry *deriv_entry(const char *function, const std::string &text, const std::string &variable,
                        const ceh_id &id, const sym_entry *context = nullptr)
{
    // The set-up functions pass the expression holding the call, while the do_ functions pass
    // nothing and get the entry under evaluation. When both are the same expression, evaluation
    // finds the entry that set-up made. The function name is not part of the key, so deriv and
    // sens of the same text and variable share one entry.
    if (!context)
        context = gSym ? gSym->entry_under_evaluation : nullptr;
    for (DerivEntry &entry : deriv_entries)
        if (entry.context == context && entry.text == text && entry.variable == variable)
            return &entry;
    sym_entry *expression = define_call_expression(function, text, context);
    if (!expression)
        return nullptr;
    DerivEntry entry{context, text, variable, id, expression, nullptr};
    // An expression of kind SYM_KIND_VARIABLE is not differentiated; its derivative stays null,
    // which evaluate() reads as 0.
    if (expression->kind != SYM_KIND_VARIABLE) {
        // The list ends with a null. For a device or model parameter the first element is null
        // too, so the list is empty.
        sym_entry *variables[2] = {id.kind == CEH_VARIABLE ? id.entry : nullptr, nullptr};
        entry.derivative = sym_derivative(expression, variables);
        // A status left over from earlier work would look like a failure here, which is why the
        // callers set gsym_status to 0 before they start. A failed entry is not stored, so the
        // next call tries again.
        if (!entry.derivative || gsym_status != 0) {
            report_error("    function `%s':  error differentiating `%s':  %s", function, text.c_str(), sym_message());
            return nullptr;
        }
    }
    deriv_entries.push_front(entry);
    return &deriv_entries.front();
}

// Lets arrays and non-numeric values be refused before complex_of reads element 0.
bool numeric_scalar(const ip_pvalue &v) { return v.ndims == 0 && is_numeric_type(v.type); }

std::complex<double> complex_of(const ip_pvalue &v) { return element_of(&v, 0); }

// The value of an entry's expression or derivative, as a numeric scalar. A
// derivative is evaluated with its entry as the present sensitivity variable,
// for the derivative forms of the circuit quantities inside it.
bool evaluate(sym_entry *entry, const char *function, const std::string &text, const char *what,
              std::complex<double> *value, bool *complex_value, DerivEntry *derivative_of = nullptr)
{
    // `what' is a format with three %s, filled in this order: function, expression text, engine
    // message. The outputs are written just when the return is true.
    ip_pvalue result{};
    if (!entry) {
        *value = 0.0;
        *complex_value = false;
        return true;
    }
    // An expression may itself contain a deriv or sens call, so evaluations can nest. The outer
    // entry and flag are saved here and put back right after the engine returns, before the status
    // is looked at, so a failure cannot leave the inner entry in force. Without `derivative_of'
    // both stay as the outer evaluation set them.
    void *kept_entry = gCircuit ? gCircuit->CurrentDerivEntry : nullptr;
    int kept_flag = gCircuit ? gCircuit->DerivativeEvaluating : 0;
    if (gCircuit && derivative_of) {
        gCircuit->CurrentDerivEntry = derivative_of;
        gCircuit->DerivativeEvaluating = 1;
    }
    int status = sym_evaluate(&result, entry);
    if (gCircuit) {
        gCircuit->CurrentDerivEntry = kept_entry;
        gCircuit->DerivativeEvaluating = kept_flag;
    }
    if (status != 0) {
        // Copied before the result is cleared and the report is made, so neither step can alter
        // the text being reported.
        std::string message = sym_message();
        sym_clear_result(&result);
        report_error(what, function, text.c_str(), message.c_str());
        return false;
    }
    // The caller's complex flag follows the result's type, not its imaginary part: a complex value
    // with imaginary part 0 still counts as complex.
    bool good = numeric_scalar(result);
    if (good) {
        *value = complex_of(result);
        *complex_value = result.type == SYM_COMPLEX;
    } else {
        report_error("    function `%s':  value of `%s' must be real or complex", function, text.c_str());
    }
    sym_clear_result(&result);
    return good;
}

// The imaginary part is dropped when `complex_value' is false, so callers set the flag if any
// operand was complex.
void set_value(ip_pvalue *result, std::complex<double> value, bool complex_value)
{
    if (complex_value)
        set_complex(result, value.real(), value.imag());
    else
        set_real(result, value.real());
}

// Reads the first two arguments without a count, so it must be called with both present. Outputs
// may be partly filled when it returns false.
bool read_text_and_variable(ip_pvalue *arguments, const char *function, std::string *text, std::string *variable,
                            ceh_id *id)
{
    if (!is_string(&arguments[0])) {
        report_error("    function `%s':  first argument should be an expression\n        enclosed in single quotes",
                     function);
        return false;
    }
    if (!is_string(&arguments[1])) {
        report_error("    function `%s':  second argument should be a parameter or variable\n"
                     "        name enclosed in single quotes",
                     function);
        return false;
    }
    *text = string_of(&arguments[0]);
    *variable = string_of(&arguments[1]);
    return independent_variable(function, *variable, id);
}

void no_derivative(ip_pvalue *result, const char *name)
{
    sym_clear_result(result);
    report_error("    derivative of function `%s' is not supported", name);
}

} // namespace

// Destroys the entries, so no request and no CurrentDerivEntry that points at one may be used
// afterwards.
void reinit_deriv_list() { deriv_entries.clear(); }

// Gives null outside the evaluation of a derivative. The cast relies on CurrentDerivEntry holding
// a DerivEntry pointer or null, which is what evaluate() puts there.
const ceh_id *present_sensitivity_variable()
{
    const auto *entry = gCircuit ? static_cast<const DerivEntry *>(gCircuit->CurrentDerivEntry) : nullptr;
    return entry ? &entry->id : nullptr;
}

void do_deriv(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    std::string text, variable;
    ceh_id id{};
    std::complex<double> d;
    bool complex_value = false;
    DerivEntry *entry = nullptr;
    // The order matters: the entry needs the id that the first step finds, and the evaluation
    // needs the entry. A failing step stops the chain and leaves the result cleared.
    if (!read_text_and_variable(arguments, "deriv", &text, &variable, &id) ||
        !(entry = deriv_entry("deriv", text, variable, id)) ||
        !evaluate(entry->derivative, "deriv", text, "    function `%s':  error evaluating the derivative of `%s':  %s", &d,
                  &complex_value, entry))
        return;
    set_value(result, d, complex_value);
}

// (x / f)·df/dx: the relative change of f per relative change of x.
void do_sens(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    std::string text, variable;
    ceh_id id{};
    DerivEntry *entry = nullptr;
    if (!read_text_and_variable(arguments, "sens", &text, &variable, &id) ||
        !(entry = deriv_entry("sens", text, variable, id)))
        return;
    ip_pvalue x{};
    ceh_get_value(&id, &x);
    // When the variable has no value, the result stays cleared and no report is made at this
    // point.
    if (x.type == SYM_UNDEFINED)
        return;
    if (!numeric_scalar(x)) {
        sym_clear_result(&x);
        report_error("    function `%s':  value of `%s' must be real or complex", "sens", variable.c_str());
        return;
    }
    std::complex<double> xv = complex_of(x), f, d;
    bool complex_x = x.type == SYM_COMPLEX, complex_f = false, complex_d = false;
    sym_clear_result(&x);
    if (!evaluate(entry->expression, "sens", text, "    function `%s':  error evaluating `%s':  %s", &f, &complex_f))
        return;
    // f is the divisor below, so it is tested before the derivative is evaluated. Both parts must
    // be tiny to count as zero; a purely imaginary f passes.
    if (std::fabs(f.real()) <= 1e-30 && std::fabs(f.imag()) <= 1e-30) {
        report_error("    function `%s':  `%s' has zero value.\n    Its sensitivity cannot be calculated.\n", "sens",
                     text.c_str());
        return;
    }
    if (!evaluate(entry->derivative, "sens", text, "    function `%s':  error evaluating the derivative of `%s':  %s",
                  &d, &complex_d, entry))
        return;
    // For f = x*x at x = 3, f is 9 and d is 6, so the result is 3 / 9 * 6 = 2: a 1% change of x
    // changes f by about 2%. One complex operand is enough to make the result complex.
    set_value(result, xv / f * d, complex_x || complex_f || complex_d);
}

// The group delay -Im(f'/f)/2π, f' the derivative over the frequency in Hz.
void do_delay(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    const Analysis *analysis = gCircuit ? gCircuit->CurrentAnalysis : nullptr;
    if (!analysis || (analysis->class_word != kAcClass && analysis->class_word != kSParamClass)) {
        report_error("    function `%s':  can evaluate group delay only for\n      an AC or SYZ-parameter analysis",
                     "delay");
        return;
    }
    if (!is_string(&arguments[0])) {
        report_error("    function `%s':  first argument should be an expression\n        enclosed in single quotes",
                     "delay");
        return;
    }
    std::string text = string_of(&arguments[0]);
    ceh_id id{};
    DerivEntry *entry = nullptr;
    // The variable is fixed to "freq", the same key that delay_process_args uses, so an entry made
    // at set-up for the same expression is found again.
    if (!independent_variable("delay", "freq", &id) || !(entry = deriv_entry("delay", text, "freq", id)))
        return;
    std::complex<double> f, d;
    bool complex_f = false, complex_d = false;
    if (!evaluate(entry->expression, "delay", text, "    function `%s':  error evaluating `%s':  %s", &f, &complex_f))
        return;
    // This limit is far above the one in do_sens: a response with both parts at 5e-12 is refused
    // here, though sens would still divide by it.
    if (std::fabs(f.real()) <= 8.9e-12 && std::fabs(f.imag()) <= 8.9e-12) {
        report_error("    function `%s':  `%s' has zero value.\n    Its group delay cannot be calculated.\n", "delay",
                     text.c_str());
        return;
    }
    if (!evaluate(entry->derivative, "delay", text, "    function `%s':  error evaluating the derivative of `%s':  %s",
                  &d, &complex_d, entry))
        return;
    // The phase of f is the imaginary part of ln f, so its slope over frequency is Im(d / f);
    // dividing by 2π turns the slope per Hz into one per radian per second. A pure delay of 1 ns
    // has d / f = -j·6.283e-9, which gives 1e-9 seconds. The result is real even for a complex
    // response.
    set_real(result, -(d / f).imag() / 6.283185307179586);
}

// These three clear the result and report, so a derivative of a deriv, sens or delay call yields
// no value.
void deriv_deriv(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, "deriv"); }
void deriv_sens(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, "sens"); }
void deriv_delay(ip_pvalue *result, ip_pvalue *, int) { no_derivative(result, "delay"); }

namespace {

// The set-up of a derivative call: its entry (made here, in the directory of
// the expression holding the call) and the analysis's derivatives of every
// circuit quantity its expression reads with respect to the variable.
int derivative_process_args(const char *function, const std::string &text, const std::string &variable,
                            const ceh_id &id, ceh_sensitivity_descriptor *request, sym_entry *context)
{
    DerivEntry *entry = deriv_entry(function, text, variable, id, context);
    // A failure must not return 0, which would read as success, so SYM_REPORTED stands in when no
    // status is set.
    if (!entry)
        return gsym_status ? gsym_status : SYM_REPORTED;
    if (!add_expr_references_to_solution_descriptor(entry->expression, text.c_str(), request, true, function))
        return gsym_status ? gsym_status : SYM_REPORTED;
    // An expression that reads no circuit quantity needs nothing from the analysis, so the
    // variable list is left unset.
    if (!requests_anything(*request))
        return 0;
    // Slots 5 to 9 ask for the derivatives of what slots 0 to 4 name.
    for (int slot = 0; slot < 5; ++slot) {
        // Three ids in slot 2, for instance, are repeated in slot 7. The additions land beyond the
        // range of this loop, so they are not copied again.
        const ceh_request_slot &from = request->solution.slots[slot];
        for (int k = 0; k < from.count; ++k)
            if (!add_request(request, slot + 5, from.ids[k]))
                return gsym_status;
    }
    ceh_request_list &variables = request->lists[1];
    variables.ids = static_cast<ceh_id **>(qcl_calloc(1, sizeof(ceh_id *)));
    if (!variables.ids)
        return gsym_status = SYM_OUT_OF_MEMORY;
    // The array is allocated for the request, but the id it points at belongs to the entry in
    // deriv_entries and must not be freed with it.
    variables.ids[0] = &entry->id;
    variables.count = 1;
    return 0;
}

int deriv_or_sens_process_args(const char *function, ip_pvalue *arguments, ceh_sensitivity_descriptor *request,
                               sym_entry *context)
{
    gsym_status = 0;
    // Cleared before the arguments are checked, so a refused call leaves no requests behind.
    ceh_clear_sensitivity_descriptor(request);
    std::string text, variable;
    ceh_id id{};
    if (!read_text_and_variable(arguments, function, &text, &variable, &id))
        return gsym_status;
    return derivative_process_args(function, text, variable, id, request, context);
}

} // namespace

int deriv_process_args(int, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context)
{
    return deriv_or_sens_process_args("deriv", arguments, request, context);
}

// The same set-up as for deriv serves here: slots 0 to 4 already cover the quantities in f itself,
// which do_sens evaluates besides the derivative.
int sens_process_args(int, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context)
{
    return deriv_or_sens_process_args("sens", arguments, request, context);
}

// Takes one argument, the expression. The kind of analysis is not tested here but in do_delay, at
// evaluation.
int delay_process_args(int, ip_pvalue *arguments, ceh_sensitivity_descriptor *request, sym_entry *context)
{
    gsym_status = 0;
    ceh_clear_sensitivity_descriptor(request);
    if (!is_string(&arguments[0])) {
        report_error("    function `%s':  first argument should be an expression\n        enclosed in single quotes",
                     "delay");
        return gsym_status;
    }
    ceh_id id{};
    if (!independent_variable("delay", "freq", &id))
        return gsym_status;
    return derivative_process_args("delay", string_of(&arguments[0]), "freq", id, request, context);
}
