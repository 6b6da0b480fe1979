// Node voltages and terminal currents of the running analysis, read by
// netlist expressions: `v' and `i' (and their small-signal forms) answer
// from the DC, transient or AC solution of the circuit.
#include <string>

#include "admin/admin.h"
#include "analyses/analyses.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"

namespace {

enum Form { kPlain = 0, kSmallSignal = 1, kLowerSideband = 2, kUpperSideband = 3 };

constexpr int kDcClass = 0x8245;
constexpr int kTransientClass = 0x8344;
constexpr int kAcClass = 0x8360;
constexpr int kSolutionReadBit = 0x40;

struct NodeCall {
    const char *name;   // the function called, for messages
    Form form;
    bool current;
};

bool has_small_signal_frequencies() { return gCircuit && gCircuit->NumSmallSignalFreqs > 0; }

bool valid_number_of_arguments(int count, Form form, const char *name)
{
    int most = 13;
    if (form == kSmallSignal || (form == kPlain && has_small_signal_frequencies()))
        most = 14;
    if (count <= 0) {
        report_error("    function `%s':  no arguments specified", name);
        return false;
    }
    if (count > most) {
        report_error("    function `%s':  too many harmonic indices specified", name);
        return false;
    }
    return true;
}

bool builtin_get_harmonic_indices(ceh_id *id, ip_pvalue *arguments, int count, const char *name)
{
    id->n_indices = count;
    for (int k = 0; k < kCehMaxIndices; ++k)
        id->indices[k] = 0;
    for (int k = 0; k < count; ++k) {
        if (arguments[k].ndims != 0 || arguments[k].type != SYM_INTEGER) {
            report_error("    function `%s':  harmonic index number %d is not an integer", name, k + 1);
            return false;
        }
        if (k < kCehMaxIndices)
            id->indices[k] = arguments[k].value.i;
    }
    return true;
}

// Resolves the node or terminal a call names; false with the status set.
bool resolve(const ip_pvalue *argument, const NodeCall &call, ceh_id *id)
{
    if (argument->type != SYM_CHARACTER || argument->ndims != 1) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return false;
    }
    std::string written = string_of(argument);
    std::string name = written;
    // `#name' is a name inside the subcircuit instance holding the expression.
    if (!name.empty() && name[0] == '#') {
        ceh_id parent{};
        if (gSym && gSym->entry_under_evaluation)
            ceh_find_parent_subcircuit(&parent, gSym->entry_under_evaluation);
        std::string prefix;
        if (parent.kind != CEH_UNKNOWN && parent.entry)
            if (const char *path = sym_get_pathname(sym_root_directory(), parent.entry))
                prefix = std::string(path) + ".";
        name = prefix + name.substr(1);
    }
    std::string scope = evaluation_scope();
    *id = ceh_id{};
    ceh_name_to_id(scope.empty() ? nullptr : scope.c_str(), name.data(), id);
    const char *message_name = call.current ? "i" : call.name;
    if (id->kind == CEH_UNKNOWN) {
        report_error("    function `%s':  `%s' not found", message_name, written.c_str());
        return false;
    }
    if (!call.current) {
        if (id->kind == CEH_NODE || id->kind == CEH_ROOT_DIRECTORY)
            return true;
        char buffer[1024];
        report_error("    function `%s':  `%s' is not a node", message_name, ceh_format_name(buffer, id));
        return false;
    }
    // A device stands for its first terminal.
    if (id->kind == CEH_DEVICE && id->owner && static_cast<InstKnot *>(id->owner)->node_count > 0)
        ceh_set_terminal_id(id, 0, static_cast<InstKnot *>(id->owner), id->entry);
    char buffer[1024];
    if (id->kind != CEH_TERMINAL) {
        report_error("    function `%s':  `%s' is not a terminal", message_name, ceh_format_name(buffer, id));
        return false;
    }
    ip_pvalue branch{};
    ceh_get_branch_eqn(&branch, id);
    bool available = branch.ndims == 0 && branch.type == SYM_INTEGER && branch.value.i != 0;
    sym_clear_result(&branch);
    if (!available) {
        report_error("function `%s':\n      Current for terminal `%s' is not available.\n      Use a current probe instead.",
                     "i", ceh_format_name(buffer, id));
        return false;
    }
    return true;
}

void analysis_not_supported(const char *kind_name, const char *name)
{
    report_error("    function `%s':  Analysis type `%s' not supported", name, kind_name);
}

void node_value(ip_pvalue *result, ip_pvalue *arguments, int count, const NodeCall &call)
{
    gsym_status = 0;
    sym_clear_result(result);
    ceh_id id{};
    if (!valid_number_of_arguments(count, call.form, call.name) || !resolve(&arguments[0], call, &id) ||
        !builtin_get_harmonic_indices(&id, arguments + 1, count - 1, call.name))
        return;
    const Analysis *analysis = gCircuit ? gCircuit->CurrentAnalysis : nullptr;
    if (!analysis || !(analysis->class_word & kSolutionReadBit)) {
        report_error("    function `%s':  no active analysis", call.current ? "i" : call.name);
        return;
    }
    const char *kind_name = analysis->descriptor && analysis->descriptor->name ? analysis->descriptor->name : "";
    int word = analysis->class_word;
    // The harmonic-balance spectra come with that analysis.
    if (call.form != kPlain || (word != kDcClass && word != kTransientClass && word != kAcClass)) {
        analysis_not_supported(kind_name, call.name);
        return;
    }
    if (call.current) {
        ceh_get_current(result, &id, analysis->descriptor);
        if (result->type == SYM_UNDEFINED) {
            char buffer[1024];
            report_error("function `%s':\n      Current for terminal `%s' is not available.\n"
                         "      Use a current probe instead.",
                         "i", ceh_format_name(buffer, &id));
        }
        return;
    }
    int node = id.number;
    if (node < 0 || node > gCircuit->NumUnknowns) {
        fail(result, SYM_MISMATCHED_ARGUMENT);
        return;
    }
    if (word == kAcClass) {
        if (!gCircuit->AC_Solution) {
            report_error("    function `%s':  no active analysis", call.name);
            return;
        }
        set_complex(result, gCircuit->AC_Solution[node].re, gCircuit->AC_Solution[node].im);
        return;
    }
    const double *solution = word == kTransientClass ? gCircuit->TransientSolution : gCircuit->Solution;
    if (!solution) {
        report_error("    function `%s':  no active analysis", call.name);
        return;
    }
    set_real(result, node == 0 ? 0.0 : solution[node]);
}

void node_derivative(ip_pvalue *result, const char *name)
{
    sym_clear_result(result);
    report_error("    function `%s':  derivative can be evaluated only as an analysis\n"
                 "      output variable or during optimization",
                 name);
}

void no_derivative_named(ip_pvalue *result, const char *name)
{
    sym_clear_result(result);
    report_error("    derivative of function `%s' is not supported", name);
}

} // namespace

void do_v(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"v", kPlain, false});
}
void do_vss(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"vss", kSmallSignal, false});
}
void do_vlsb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"vlsb", kLowerSideband, false});
}
void do_vusb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"vusb", kUpperSideband, false});
}
void do_i(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"i", kPlain, true});
}
void do_iss(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"iss", kSmallSignal, true});
}
void do_ilsb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"ilsb", kLowerSideband, true});
}
void do_iusb(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    node_value(result, arguments, count, {"iusb", kUpperSideband, true});
}

void deriv_v(ip_pvalue *result, ip_pvalue *, int) { node_derivative(result, "v"); }
void deriv_i(ip_pvalue *result, ip_pvalue *, int) { node_derivative(result, "i"); }
void deriv_vss(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "vss"); }
void deriv_vlsb(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "vlsb"); }
void deriv_vusb(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "vusb"); }
void deriv_iss(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "iss"); }
void deriv_ilsb(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "ilsb"); }
void deriv_iusb(ip_pvalue *result, ip_pvalue *, int) { no_derivative_named(result, "iusb"); }
