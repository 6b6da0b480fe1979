// Setting a netlist variable from inside an expression, and the two
// logarithmic amplifiers: a successive-detection chain of limiting stages
// whose full-wave detectors are summed, and a cascade of stages that amplify
// linearly up to a limiting voltage.
#include <cmath>
#include <string>
#include <vector>

#include "admin/circuit_lookups.h"
#include "utils/records.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "parser/hierarchy.h"

namespace {

// Successive-detection stage: limiting amplitude and detector offset (V).
constexpr double kLimit = 0.1635;
// The offset lies below kLimit, so the divisor of B stays positive however small the thermal
// voltage gets.
constexpr double kOffset = 0.09265;

// Text is a one-dimensional character array here; a lone scalar character does not qualify.
bool is_string(const ip_pvalue *v) { return v->type == SYM_CHARACTER && v->ndims == 1; }

// The variable a sym_set call names, seen from the entry being evaluated.
sym_entry *named_variable(const ip_pvalue *name)
{
    // Every failure path reports its own error and returns null, so callers only have to stop.
    if (!is_string(name)) {
        report_error("The first argument of '%s' function must be a string", "sym_set");
        return nullptr;
    }
    std::string path;
    // The name is looked up relative to the parent of the entry under evaluation. Without such a
    // parent, or without a path for it, the path stays empty and the lookup gets a null directory.
    if (gSym && gSym->entry_under_evaluation && gSym->entry_under_evaluation->parent) {
        const char *directory = sym_get_pathname(nullptr, reinterpret_cast<sym_entry *>(
                                                             gSym->entry_under_evaluation->parent));
        if (directory)
            path = directory;
    }
    std::string text = string_of(name);
    // Zero-initialised so that a lookup that leaves it untouched fails the entry test below.
    ceh_id id{};
    ceh_name_to_id(path.empty() ? nullptr : path.c_str(), text.data(), &id);
    if (id.kind != CEH_VARIABLE || !id.entry) {
        report_error("    function `%s':  `%s' not found", "sym_set", text.c_str());
        return nullptr;
    }
    return id.entry;
}

// Types must match exactly, with no promotion: an integer value is refused for a real variable,
// and arrays are refused on either side.
bool same_scalar_type(const sym_entry *variable, const ip_pvalue *value)
{
    bool fits = variable->value.ndims == 0 && value->ndims == 0 && variable->value.type == value->type &&
                is_numeric_type(value->type);
    if (!fits)
        report_error("Can not set '%s' because of type conflict", variable->name);
    return fits;
}

// Arguments 1 to 3 of both amplifiers, in that order. The gain is in decibels per stage, so 20
// means a factor of 10.
struct Chain {
    int stages;
    double gain;
    double third;   // the slope of log_amp, the limiting voltage of log_amp_cas
};

// The two amplifiers differ only in what the third parameter means, hence the message passed in.
// The chain is written only once all three arguments have passed.
bool read_chain(ip_pvalue *arguments, const char *third_message, Chain *chain)
{
    // The stage count must have integer type; a real 3.0 is rejected.
    if (arguments[1].ndims != 0 || arguments[1].type != SYM_INTEGER) {
        report_error("An integer must be used");
        return false;
    }
    if (!is_scalar_number(&arguments[2])) {
        report_error("Invalid gain per stage specified");
        return false;
    }
    if (!is_scalar_number(&arguments[3])) {
        report_error("%s", third_message);
        return false;
    }
    *chain = {arguments[1].value.i, real_value(&arguments[2]), real_value(&arguments[3])};
    return true;
}

bool read_input(const ip_pvalue *value, double *x, const char *message)
{
    if (!is_scalar_number(value)) {
        report_error("%s", message);
        return false;
    }
    *x = real_value(value);
    return true;
}

// The fallback covers a missing circuit or a non-positive KT_q. The result must stay above zero
// because the detector divides by it.
double thermal_voltage() { return gCircuit && gCircuit->KT_q > 0 ? gCircuit->KT_q : 0.025851999786435; }

// This is the derivative of tanh, needed for both the detectors and the limiters.
double sech2(double x)
{
    double c = std::cosh(x);
    return 1.0 / (c * c);
}

// One successive-detection chain; with `derivative` the change of its
// output for a change dvin of the input.
void successive_detection(ip_pvalue *result, ip_pvalue *arguments, bool derivative)
{
    gsym_status = 0;
    sym_clear_result(result);
    Chain chain;
    double vin = 0, dvin = 0;
    // Short-circuiting stops at the first bad argument, so one error is reported. Argument 4 is
    // read only for the derivative, as it follows the four ordinary arguments.
    if (!read_chain(arguments, "Invalid slope specified", &chain) ||
        !read_input(&arguments[0], &vin, "Invalid input voltage specified") ||
        (derivative && !read_input(&arguments[4], &dvin, "Invalid derivative specified")))
        return;
    double m = 2 * thermal_voltage(), g = std::pow(10.0, chain.gain / 20), c = kOffset, L = kLimit;
    // An even function of x, lowest at zero input and rising as |x| passes c, which makes the
    // detector full-wave.
    auto detector = [&](double x) { return 0.5 * (std::tanh((x - c) / m) + std::tanh((-x - c) / m)); };
    // Scaled so that a fully limited stage adds slope·gain/20.
    double B = 2 * chain.third * (chain.gain / 20) /
               (std::tanh((L - c) / m) + std::tanh((-L - c) / m) - 2 * std::tanh(-c / m));
    double x = vin, dx = dvin, sum = 0;
    for (int k = 0; k < chain.stages; ++k) {
        // The detector taps the stage's input, so x and dx must still be the values from before
        // this stage's gain.
        if (derivative)
            sum += B / (2 * m) * (sech2((x - c) / m) - sech2((-x - c) / m)) * dx;
        else
            sum += B + B * detector(x);
        // Chain rule for the limiter below. It has to run before x is overwritten, since the slope
        // is taken at the old x.
        dx = g * sech2(g * x / L) * dx;
        x = L * std::tanh(g * x / L);
    }
    // Removes what the stages contribute at zero input, then shifts down by B/10 per stage: five
    // stages with no input give -0.5·B. These terms do not depend on the input, so the derivative
    // omits them.
    if (!derivative)
        sum -= chain.stages * B * (1 + std::tanh(-c / m)) + chain.stages / 10.0 * B;
    set_real(result, sum);
}

void true_logarithmic(ip_pvalue *result, ip_pvalue *arguments, bool derivative)
{
    gsym_status = 0;
    sym_clear_result(result);
    Chain chain;
    double v = 0, dv = 0;
    if (!read_chain(arguments, "Invalid limiting voltage specified", &chain) ||
        !read_input(&arguments[0], &v, "Invalid input voltage specified") ||
        (derivative && !read_input(&arguments[4], &dv, "Invalid derivative specified")))
        return;
    double t = std::pow(10.0, chain.gain / 20), w = chain.third;
    for (int k = 0; k < chain.stages; ++k) {
        // Slope is 1 beyond the limit, so dv passes through unchanged here and in the last branch.
        if (v <= -w) {
            v -= (t - 1) * w;
        } else if (v <= w) {
            v *= t;
            dv *= t;
        } else {
            v += (t - 1) * w;
        }
    }
    // v is tracked in the derivative case too, because it decides which branch scales dv.
    set_real(result, derivative ? dv : v);
}

} // namespace

void do_sym_set(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    // Real zero is what the caller gets if any later check or the assignment fails.
    set_real(result, 0.0);
    sym_entry *variable = named_variable(&arguments[0]);
    const ip_pvalue *value = &arguments[1];
    // The null test must come first, as same_scalar_type dereferences the variable.
    if (!variable || !same_scalar_type(variable, value))
        return;
    if (value->type == SYM_INTEGER)
        sym_set_integer_variable_by_value(variable, value->value.i);
    else if (value->type == SYM_REAL)
        sym_set_real_variable_by_value(variable, value->value.r);
    else
        sym_set_complex_variable_by_value(variable, value->value.c[0], value->value.c[1]);
    // The call yields the assigned value with its own type, but only when the setter left the
    // status at zero.
    if (gsym_status == 0)
        *result = *value;
}

// Repeats the checks of do_sym_set but leaves the variable alone; the result is the derivative of
// the assigned value.
void deriv_sym_set(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    set_real(result, 0.0);
    sym_entry *variable = named_variable(&arguments[0]);
    if (!variable || !same_scalar_type(variable, &arguments[1]))
        return;
    // The derivatives follow the two ordinary arguments, so index 3 belongs to the value and index
    // 2, for the name, is ignored.
    const ip_pvalue *derivative = &arguments[3];
    // Unlike the value, the derivative may differ in type from the variable, as long as it is a
    // numeric scalar.
    if (derivative->ndims != 0 || !is_numeric_type(derivative->type)) {
        report_error("Can not set '%s' because of type conflict", variable->name);
        return;
    }
    *result = *derivative;
}

// Value and derivative forms share one routine, so argument checks and stage equations stay in
// step.
void do_log_amp(ip_pvalue *result, ip_pvalue *arguments, int) { successive_detection(result, arguments, false); }
void deriv_log_amp(ip_pvalue *result, ip_pvalue *arguments, int) { successive_detection(result, arguments, true); }
void do_log_amp_cas(ip_pvalue *result, ip_pvalue *arguments, int) { true_logarithmic(result, arguments, false); }
void deriv_log_amp_cas(ip_pvalue *result, ip_pvalue *arguments, int) { true_logarithmic(result, arguments, true); }
