// The output functions: the built-ins whose values an analysis must compute
// for them (node voltages and currents, network parameters, derivatives,
// noise). Before an analysis runs, each call of one inside an output variable
// or a derivative's expression is set up: its arguments are evaluated and its
// set-up callback adds what it needs to the analysis's request.
#include <string>
#include <vector>

#include "analyses/output_variables.h"
#include "builtins/builtin_support.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

// Finds the calls of output functions inside an expression and turns them into one request for the
// analysis. For a row of this table, calls_of collects the calls, and set_up_calls runs
// SetUpOutputFunction on them, which evaluates the arguments and hands them to the row's callback.
// There are two ways in: add_expr_references_to_solution_descriptor goes through the whole table,
// while set_up_output_variable, installed as a callback, takes just the rows marked as derivative
// functions. Both rely on gsym_status being reset between steps, and entry_under_evaluation is
// switched for the length of a call's set-up.
const OutputFunctionDesc output_function_descs[] = {
    {"v", voltage_process_args, false, true, false, false},
    {"i", current_process_args, false, true, false, false},
    {"__s", s_param_process_args, false, false, false, false},
    {"__y", y_param_process_args, false, false, false, false},
    {"__z", z_param_process_args, false, false, false, false},
    {"deriv", deriv_process_args, true, true, true, true},
    {"sens", sens_process_args, true, true, true, true},
    {"delay", delay_process_args, true, true, false, true},
    {"vnoise", noise_voltage_process_args, false, true, false, true},
    {"inoise", noise_current_process_args, false, true, false, true},
    {"nf", noise_figure_process_args, false, false, false, true},
    {"_nfmin", min_noise_figure_process_args, false, false, false, true},
    {"_sopt", gamma_opt_noise_process_args, false, false, false, true},
    {"_rn", noise_resistance_process_args, false, false, false, true},
    {"vss", ss_voltage_process_args, false, true, false, true},
    {"vlsb", lsb_voltage_process_args, false, true, false, true},
    {"vusb", usb_voltage_process_args, false, true, false, true},
    {"iss", ss_current_process_args, false, true, false, true},
    {"ilsb", lsb_current_process_args, false, true, false, true},
    {"iusb", usb_current_process_args, false, true, false, true},
    {"toi", toi_process_args, false, true, false, true},
    {"internal_get_fund_freq", nullptr, false, false, false, true},
};
const int n_output_function_descs = sizeof output_function_descs / sizeof output_function_descs[0];

namespace {

// Wrapping the name in std::string makes this a comparison of text and not of pointers. Null means
// that no built-in has the name, which calls_of treats as a function without calls.
sym_entry *function_entry(const OutputFunctionDesc &desc)
{
    for (int k = 0; k < n_built_in_descs; ++k)
        if (std::string(built_in_descs[k].name) == desc.name)
            return built_in_descs[k].function_entry;
    return nullptr;
}

// The calls of one output function inside an expression (null when none);
// false after an error of the engine, whose message is in *message.
bool calls_of(sym_entry *expression, const OutputFunctionDesc &desc, sym_long_reference **calls, std::string *message)
{
    *calls = nullptr;
    sym_entry *function = function_entry(desc);
    if (!function)
        return true;
    *calls = sym_get_function_references_in_expression(expression, function, nullptr);
    if (gsym_status == 0)
        return true;
    *message = sym_message();
    *calls = sym_free_long_reference_list(*calls);
    // The status is cleared once the message has been copied and the partial list freed, so the
    // error lives on just in *message and the false return.
    gsym_status = 0;
    return false;
}

} // namespace

bool SetUpOutputFunction(sym_long_reference *call, const OutputFunctionDesc &desc,
                         ceh_sensitivity_descriptor *request, const char *text)
{
    int count = sym_get_number_of_arguments(call->node);
    // One element is allocated even for a call without arguments, so data() points at real
    // storage.
    std::vector<ip_pvalue> arguments(count > 0 ? static_cast<size_t>(count) : 1);
    sym_free_reference_list(sym_get_argument_leaf_variables(call, nullptr));
    // A status left by the preceding step is dropped, so that evaluation and callback alone decide
    // the outcome.
    gsym_status = 0;
    // The callbacks resolve names from the directory of the expression holding the call.
    sym_entry *kept = gSym->entry_under_evaluation;
    gSym->entry_under_evaluation = call->top;
    int status = sym_evaluate_arguments_with_eval_path(arguments.data(), call);
    // The callback runs just when the arguments could be evaluated, and its return value replaces
    // the status. A row without a callback still has its arguments evaluated but adds nothing to
    // the request.
    if (status == 0 && desc.process_args)
        status = desc.process_args(count, arguments.data(), request, call->top);
    // Restored before success or failure is examined, so every return below leaves the engine as
    // it was found.
    gSym->entry_under_evaluation = kept;
    // The text is copied before the arguments are freed, so it does not depend on what freeing
    // does to the engine's state.
    std::string message = status != 0 ? sym_message() : std::string();
    sym_free_arguments(arguments.data(), call);
    if (status == 0)
        return true;
    // Running out of memory is the one error left in gsym_status. Other errors are printed and the
    // status reset to 0, and callers use that difference to decide whether to add a message.
    if (status == SYM_OUT_OF_MEMORY) {
        PrintErrorMessages(9, nullptr, nullptr);
        gsym_status = status;
        return false;
    }
    PrintErrorMessages(3, nullptr, "    Error in expression `%s':  %s.\n", text, message.c_str());
    gsym_status = 0;
    return false;
}

namespace {

// Sets up every call of one function (the list is freed), each into a fresh
// request merged into `request'.
bool set_up_calls(sym_long_reference *calls, const OutputFunctionDesc &desc, ceh_sensitivity_descriptor *request,
                  const char *text)
{
    bool ok = true;
    // A null list, meaning that the function is not used, skips the loop and counts as success.
    // The first failing call ends it.
    for (sym_long_reference *call = calls; call && ok; call = call->next) {
        // Callbacks such as node_process_args empty the request they are given, so passing the
        // accumulated one would lose the calls set up before. The fresh one is cleared after the
        // merge and also after a failure.
        ceh_sensitivity_descriptor fresh{};
        ceh_initialize_sensitivity_descriptor(&fresh);
        ok = SetUpOutputFunction(call, desc, &fresh, text) && ceh_merge_sensitivity_descriptors(request, &fresh);
        ceh_clear_sensitivity_descriptor(&fresh);
    }
    sym_free_long_reference_list(calls);
    return ok;
}

} // namespace

bool add_expr_references_to_solution_descriptor(sym_entry *expression, const char *text,
                                                ceh_sensitivity_descriptor *request,
                                                bool refuse_derivative_functions, const char *function)
{
    // Anything that is not an expression contains no calls, so there is nothing to request and
    // this is a success.
    if (!expression || expression->kind != SYM_KIND_EXPRESSION)
        return true;
    for (const OutputFunctionDesc &desc : output_function_descs) {
        sym_long_reference *calls = nullptr;
        std::string message;
        if (!calls_of(expression, desc, &calls, &message)) {
            report_error("    error in function `%s':  %s", function, message.c_str());
            return false;
        }
        // This keeps a derivative function from being nested in the first argument of another one;
        // the list has to be freed here because set_up_calls, which normally does it, is not
        // reached.
        if (calls && refuse_derivative_functions && desc.derivative_function) {
            sym_free_long_reference_list(calls);
            report_error("    error in function `%s':  first argument depends on function `%s'", function, desc.name);
            return false;
        }
        if (!set_up_calls(calls, desc, request, text)) {
            // A status other than 0 means that memory ran out, or that merging failed with a
            // status of its own, and no second message is added.
            if (gsym_status == 0)
                report_error("    error in function `%s':  error in expression: `%s'", function, text);
            return false;
        }
    }
    return true;
}

namespace {

// The set-up of one output variable: only the functions that compute a
// derivative themselves ask an analysis for more than it writes anyway.
int set_up_output_variable(const ceh_id *id, const char *name, ceh_sensitivity_descriptor *request)
{
    // As a callback this returns 1 for success and 0 for failure. An output variable that is not
    // an expression needs no set-up and is a success.
    if (id->kind != CEH_EXPRESSION || !id->entry || id->entry->kind != SYM_KIND_EXPRESSION)
        return 1;
    sym_entry *expression = id->entry;
    gsym_status = 0;
    sym_long_reference *contexts = sym_get_contexts(expression, nullptr);
    // A null list can mean no contexts or an error, so the status is examined before the list.
    if (gsym_status != 0) {
        PrintErrorMessages(3, nullptr, "    Error in expression `%s':  %s.\n", name, sym_message());
        gsym_status = 0;
        return 0;
    }
    if (contexts) {
        sym_free_long_reference_list(contexts);
        PrintErrorMessages(3, nullptr, "    Error in expression `%s':  contexts are not allowed in output variables.\n",
                           name);
        return 0;
    }
    for (const OutputFunctionDesc &desc : output_function_descs) {
        if (!desc.derivative_function)
            continue;
        sym_long_reference *calls = nullptr;
        std::string message;
        if (!calls_of(expression, desc, &calls, &message)) {
            PrintErrorMessages(3, nullptr, "    Error in expression `%s':  %s.\n", name, message.c_str());
            return 0;
        }
        if (!set_up_calls(calls, desc, request, name))
            return 0;
    }
    return 1;
}

} // namespace

// The callback is local to its unnamed namespace, so this registration is how the output-variable
// code reaches it.
void install_output_function_setup() { set_outvar_request_setup(set_up_output_variable); }

bool requests_anything(const ceh_sensitivity_descriptor &request)
{
    // Just the solution slots count: a request that holds nothing but variables in its lists is
    // reported as empty.
    for (const ceh_request_slot &slot : request.solution.slots)
        if (slot.count > 0)
            return true;
    return false;
}

bool add_request(ceh_sensitivity_descriptor *request, int slot, const ceh_id &id)
{
    // The slot number is used unchecked and must be a valid index. An id already present is added
    // again, since duplicates are not looked for.
    ceh_request_slot &target = request->solution.slots[slot];
    // The new pointer is held apart until it is known to be good, so on failure the slot keeps its
    // old array and count. The ids may be moved as raw bytes, so ceh_id has to remain trivially
    // copyable.
    auto *grown = static_cast<ceh_id *>(qcl_realloc(target.ids, sizeof(ceh_id) * static_cast<size_t>(target.count + 1)));
    if (!grown) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return false;
    }
    target.ids = grown;
    target.ids[target.count++] = id;
    return true;
}
