// The run of the older optimiser: its variables are the circuit's opt{}
// variables, its goals the Goal components. Each cost evaluation sets the
// variables, runs the goals' analyses while their points go to the goals
// instead of the output, scores every goal on its points and combines the
// scores by power means of order P. The gradient, random and hybrid methods
// of the optimiser library minimise that cost.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "analyses/optim/old_optim_run.h"
#include "analyses/optim/optim_internal.h"
#include "analyses/output_variables.h"
#include "devices/control/old_goal.h"
#include "optimizer/hybrid_optimizer.h"
#include "optimizer/opt_norm.h"
#include "optimizer/qn_optimizer.h"
#include "optimizer/rand_optimizer.h"
#include "output/output.h"
#include "parser/analysis_setup_hook.h"
#include "parser/hierarchy.h"
#include "parser/name_patterns.h"
#include "parser/parse_records.h"
#include "parser/st.h"
#include "qcl/memory.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/param_words.h"
#include "utils/records.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

namespace {

// The run whose goals read the points being written; one at a time.
OldOptRun *gObserving = nullptr;

// Gives the full path from the root directory, or an empty string when the variable has no entry.
// The path serves as sort key, as label in messages and, in differentiate_goal, as the variable
// named inside deriv().
std::string variable_name(const OpkInvar *v)
{
    const char *path = v && v->id.entry ? sym_get_pathname(sym_root_directory(), v->id.entry) : nullptr;
    return path ? path : "";
}

// An empty list accepts every variable. Otherwise a name matches the whole path or its last
// component: the path amp.x1.w is found by amp.x1.w and by w, but not by x1.w.
bool name_wanted(const std::string &path, const std::vector<std::string> &names)
{
    if (names.empty())
        return true;
    size_t dot = path.rfind('.');
    for (const std::string &n : names)
        if (n == path || (dot != std::string::npos && n == path.substr(dot + 1)))
            return true;
    return false;
}

// Nominal value and bounds of one variable from its range; false after a
// message when an expression does not give a real number.
bool variable_bounds(OldOptVariable *v)
{
    // The range must exist: old_opt_collect_variables keeps just the variables whose opt record is
    // present, parsed and enabled.
    const OpkInvarRange *r = v->invar->opt;
    // The nominal value is read first because the plus/minus and times/divide forms compute their
    // bounds from it.
    if (!optim_entry_value(v->invar->id.entry, &v->nominal, v->name, true))
        return false;
    double b1 = 0, b2 = 0;
    int form = r->parsed ? r->parsed->form : RANGE_LOW_HIGH;
    auto bound = [&](int i, double *x) {
        return r->bounds[i] && optim_entry_value(r->bounds[i], x, v->name, true);
    };
    // The unconstrained case is the one that touches has_lower and has_upper; the other cases
    // leave them as OldOptVariable initialises them and fill in lower and upper.
    switch (form) {
    case RANGE_UNCONSTRAINED:
        // No bounds: the optimiser scales it over an interval about its start.
        v->has_lower = v->has_upper = 0;
        return true;
    case RANGE_LOW_HIGH:
    case RANGE_LOW_HIGH_STEP:
        // A stepped range is searched over its whole interval.
        if (!bound(0, &b1) || !bound(1, &b2))
            return false;
        v->lower = b1;
        v->upper = b2;
        return true;
    case RANGE_PLUS_MINUS:
        if (!bound(0, &b1))
            return false;
        // The absolute value keeps lower at or below upper for a negative tolerance: a nominal of
        // 5 with -2 gives 3 to 7.
        v->lower = v->nominal - std::fabs(b1);
        v->upper = v->nominal + std::fabs(b1);
        return true;
    case RANGE_PLUS_MINUS_PERCENT: {
        if (!bound(0, &b1))
            return false;
        // Taking the magnitude of the whole product keeps the order right for a negative nominal
        // too: -50 with 10 percent gives t = 5 and the interval -55 to -45.
        double t = std::fabs(v->nominal * b1 / 100);
        v->lower = v->nominal - t;
        v->upper = v->nominal + t;
        return true;
    }
    case RANGE_TIMES_DIVIDE: {
        if (!bound(0, &b1))
            return false;
        double t = std::fabs(b1);
        // The factor divides the nominal below, so zero cannot be used as it stands.
        if (t == 0) {
            PrintErrorMessages(3, nullptr, "    Tolerance for %s is 0.0--using 10.0.\n", v->name.c_str());
            t = 10;
        }
        v->lower = v->nominal / t;
        v->upper = v->nominal * t;
        // The order turns round for a negative nominal or a factor below 1. A nominal of 8 with
        // factor 2 gives 4 to 16; -8 with factor 2 first gives -4 and -16 and is swapped to -16 to
        // -4.
        if (v->lower > v->upper)
            std::swap(v->lower, v->upper);
        return true;
    }
    default:
        if (!bound(0, &b1) || !bound(1, &b2))
            return false;
        // The remaining forms may give their two bounds in either order: 9 and 3 become 3 to 9.
        v->lower = std::min(b1, b2);
        v->upper = std::max(b1, b2);
        return true;
    }
}

// Writes x into the circuit, one value per variable in the order of run->variables. A refused
// value does not end the loop, so each refusal gets its own message; the variables that did accept
// their value keep it even when the result is false.
bool set_variables(OldOptRun *run, const double *x)
{
    bool ok = true;
    for (size_t i = 0; i < run->variables.size(); ++i) {
        ip_pvalue value{};
        value.type = SYM_REAL;
        value.value.r = x[i];
        if (!ceh_alter(&run->variables[i].invar->id, &value)) {
            char number[64];
            std::snprintf(number, sizeof number, "%.15g", x[i]);
            PrintErrorMessages(kLevelError, nullptr, "    Cannot set `%s' to %s.\n", run->variables[i].name.c_str(),
                               number);
            ok = false;
        }
    }
    return ok;
}

// ---- the points of one evaluation

// The goal text in the result names of the points: the network-parameter
// calls __s(i,j), __y(i,j), __z(i,j) name the results S(i,j), Y(i,j), Z(i,j).
std::string result_form(const std::string &expression)
{
    std::string text = expression;
    for (const char *call : {"__s(", "__y(", "__z(", "__S(", "__Y(", "__Z("}) {
        size_t at = 0;
        // Three characters are replaced by one and the parenthesis stays, so mag(__s(2,1)) becomes
        // mag(S(2,1)). The search resumes just after the new letter.
        while ((at = text.find(call, at)) != std::string::npos) {
            text.replace(at, 3, std::string(1, (char)std::toupper((unsigned char)call[2])));
            ++at;
        }
    }
    return text;
}

// The goal's result as a sensitivity request: a node voltage v(node) in
// slot 0, an S-, Y- or Z-parameter __s(i,j), __y(i,j), __z(i,j) in slots 2 to
// 4. False for any other result.
bool goal_request(const std::string &result, int *slot, ceh_id *id)
{
    // The lower-case copy without blanks serves to recognise the form of the call. The node name
    // is cut from the original text instead, since its letter case may matter to the lookup.
    std::string text;
    for (char c : result)
        if (c != ' ' && c != '\t')
            text += (char)std::tolower((unsigned char)c);
    // The length test turns away v() with nothing between its parentheses, blanks included,
    // because they are already stripped from this copy.
    if (text.size() > 3 && text.compare(0, 2, "v(") == 0 && text.back() == ')') {
        std::string node = result.substr(result.find('(') + 1);
        node = node.substr(0, node.rfind(')'));
        node.erase(0, node.find_first_not_of(" \t"));
        node.erase(node.find_last_not_of(" \t") + 1);
        *id = ceh_id{};
        ceh_name_to_id(nullptr, node.data(), id);
        // A name the hierarchy also knows as a directory still names its node.
        if ((id->kind != CEH_NODE && id->kind != CEH_ROOT_DIRECTORY) || id->number <= 0)
            return false;
        // A fresh id carries over the number alone and sets the kind to CEH_NODE. A name found as
        // a directory thus yields the same request as one found as a node, and same_request can
        // match the two.
        ceh_id request{};
        request.kind = CEH_NODE;
        request.number = id->number;
        *id = request;
        *slot = 0;
        return true;
    }
    for (int k = 0; k < 3; ++k) {
        const char *call = k == 0 ? "__s(" : k == 1 ? "__y(" : "__z(";
        // The %n conversion does not add to the count sscanf returns, so 3 means two integers and
        // the closing character. For __s(2,1) used is 4, and 4 + 4 equals the text's length of 8;
        // a text that goes on after the parenthesis is longer and fails.
        int first = 0, second = 0, used = 0;
        char tail = 0;
        // The whole result is the one call: __s(1,1)*__s(2,1) is not.
        if (text.compare(0, 4, call) == 0 &&
            std::sscanf(text.c_str() + 4, "%d,%d%c%n", &first, &second, &tail, &used) == 3 && tail == ')' &&
            (size_t)used + 4 == text.size()) {
            *id = ceh_id{};
            ceh_set_port_pair_id(id, first, second);
            *slot = 2 + k;
            return true;
        }
    }
    return false;
}

// The analysis kinds whose runs give the derivatives of their results.
bool has_sensitivities(const Analysis *a)
{
    const char *kind = a && a->descriptor && a->descriptor->name ? a->descriptor->name : "";
    return !std::strcmp(kind, "DC") || !std::strcmp(kind, "AC") || !std::strcmp(kind, "S_Param");
}

// The sizes of the derivative slots asked of the running analysis.
int gRequestedCount[10] = {};

// Compares field by field, and the indices just up to n_indices, so that what lies beyond the used
// indices cannot make two equal ids differ.
bool same_request(const ceh_id &a, const ceh_id &b)
{
    if (a.kind != b.kind || a.number != b.number || a.n_indices != b.n_indices)
        return false;
    for (int n = 0; n < a.n_indices; ++n)
        if (a.indices[n] != b.indices[n])
            return false;
    return true;
}

// The position of the id in the slot, added when missing; -1 without memory.
int request_position(ceh_sensitivity_descriptor *requests, int slot, const ceh_id &id)
{
    // Equal ids share one position, so two goals on the same node read the same derivatives of the
    // analysis.
    ceh_request_slot &target = requests->solution.slots[slot];
    for (int k = 0; k < target.count; ++k)
        if (same_request(target.ids[k], id))
            return k;
    // The new pointer is checked before it replaces target.ids, so a failed growth leaves the list
    // and its count in step with each other.
    auto *grown = static_cast<ceh_id *>(qcl_realloc(target.ids, sizeof(ceh_id) * (size_t)(target.count + 1)));
    if (!grown) {
        PrintErrorMessages(9, nullptr, nullptr);
        return -1;
    }
    target.ids = grown;
    target.ids[target.count] = id;
    // The count before the increment is the new id's position: with two ids present the third goes
    // to index 2, 2 is returned and the count becomes 3.
    return target.count++;
}

// What one derivative expression reads of the analysis, into `asked' (a
// cleared descriptor): setting it up differentiates the goal's text. False
// when that fails.
bool derivative_request(sym_entry *derivative, const OldGoalEntry &g, ceh_sensitivity_descriptor *asked)
{
    // The caller has to clear the descriptor whatever the result, as request_reads and
    // differentiate_goal both do.
    ceh_initialize_sensitivity_descriptor(asked);
    ceh_id id{};
    id.kind = CEH_EXPRESSION;
    id.entry = derivative;
    // Cleared beforehand so that a non-zero status after a failure belongs to this set-up;
    // differentiate_goal chooses its message by it.
    gsym_status = 0;
    return SetUpOutVarRequest(&id, instance_path_of(g.instance), asked) != 0;
}

// The sensitivities one expression reads, asked of the running analysis:
// only the derivative slots 5 to 9, so that the values it computes stay
// those it computes anyway; with `variables`, also the variables they are
// taken by. False when memory runs out.
bool request_reads(sym_entry *expression, const OldGoalEntry &g, ceh_sensitivity_descriptor *requests,
                   bool variables)
{
    // A private descriptor takes what the expression reads; the wanted parts are then merged into
    // the analysis's own requests. Going through request_position keeps ids that another goal has
    // already asked for at their old positions.
    ceh_sensitivity_descriptor asked{};
    bool ok = derivative_request(expression, g, &asked);
    for (int slot = 5; slot < 10 && ok; ++slot)
        for (int k = 0; k < asked.solution.slots[slot].count && ok; ++k)
            ok = request_position(requests, slot, asked.solution.slots[slot].ids[k]) >= 0;
    // This list holds the variables the derivatives are taken by. It is merged rather than
    // replaced, since setup_for_goals puts the run's variables into the same list.
    ceh_request_list &list = requests->lists[1];
    if (ok && variables)
        ok = ceh_merge_ceh_id_arrays(&list.ids, const_cast<const ceh_id **>(asked.lists[1].ids), &list.count,
                                     asked.lists[1].count);
    // Reached on failure as well, because each step above records its outcome in ok instead of
    // returning.
    ceh_clear_sensitivity_descriptor(&asked);
    return ok;
}

// The sensitivities a general goal's derivative expressions read.
bool request_derivatives(const OldGoalEntry &g, ceh_sensitivity_descriptor *requests)
{
    // The variables are left out here: setup_for_goals first hands over the run's own variables
    // and then calls request_reads again to merge those the expressions name.
    for (sym_entry *d : g.derivatives)
        if (!request_reads(d, g, requests, false))
            return false;
    return true;
}

// Whether the goal text calls deriv() itself: its value then reads the
// analysis's sensitivities at every evaluation, gradient or not.
bool calls_deriv(const std::string &text)
{
    // The word has to stand alone and be followed by a parenthesis, with blanks allowed between.
    // 2*deriv (v(out), r) counts; myderiv( does not, for the letter before it, nor does
    // derivative(, for the letter after it.
    for (size_t at = text.find("deriv"); at != std::string::npos; at = text.find("deriv", at + 5)) {
        bool starts = at == 0 || !(std::isalnum((unsigned char)text[at - 1]) || text[at - 1] == '_');
        size_t next = text.find_first_not_of(" \t", at + 5);
        if (starts && next != std::string::npos && text[next] == '(')
            return true;
    }
    return false;
}

// The analysis kinds whose points can be scored. Those has_sensitivities leaves out (Tran, lbtran
// and HB) give values but no derivatives, so goals on them need finite differences in a gradient
// phase.
const char *const kUsableKinds[] = {"DC", "Tran", "lbtran", "AC", "S_Param", "HB"};

// Whether an analysis of the goals' runs is to run: a controller runs its
// children, which answer for themselves; a simulation runs when a goal's
// analysis name matches its path, and is then asked for the derivatives of
// the matched goals' results when the evaluation wants a gradient.
int setup_for_goals(Analysis *analysis, const char *path, ceh_sensitivity_descriptor *requests)
{
    // A result of 1 lets the analysis run and 0 holds it back. With no observed run the hook
    // changes nothing.
    OldOptRun *run = gObserving;
    if (!run || !analysis || !(analysis->class_word & 0x40))
        return 1;
    const char *kind = analysis->descriptor && analysis->descriptor->name ? analysis->descriptor->name : "";
    bool usable = false;
    for (const char *k : kUsableKinds)
        usable = usable || !std::strcmp(k, kind);
    if (!usable) {
        PrintErrorMessages(kLevelError, nullptr, "    Analysis type `%s' not supported by optimizer.", kind);
        return 0;
    }
    bool any = false;
    // The loop goes on after the first match because observe_point reads the matched flag of each
    // goal. Slot and position are reset along with it, as they point into the request lists of one
    // particular analysis.
    for (OldGoalEntry &g : run->goals) {
        g.matched = g.pattern && path && pattern_match(path, g.pattern);
        g.derivative_slot = g.derivative_position = -1;
        any = any || g.matched;
    }
    // An analysis that no goal names is not simulated at all. The goals that wanted another name
    // keep points_seen at 0, which goal_cost reports.
    if (!any)
        return 0;
    // Cleared ahead of the early returns below, so that point_derivatives cannot take the sizes of
    // an earlier analysis for those of this one.
    std::fill(std::begin(gRequestedCount), std::end(gRequestedCount), 0);
    // A goal calling deriv() asks for what its own value reads.
    if (requests && has_sensitivities(analysis))
        for (OldGoalEntry &g : run->goals)
            if (g.matched && g.compiled && calls_deriv(g.expression) && !request_reads(g.compiled, g, requests, true))
                return 0;
    if (!run->gradient_wanted || run->options.use_finite_diff || !has_sensitivities(analysis) || !requests)
        return 1;
    // A goal is handled in one of two ways. A plain result call gets one derivative slot of its
    // own; any other goal asks for whatever its derivative expressions read, and its slot stays at
    // -1.
    for (OldGoalEntry &g : run->goals) {
        int slot = 0;
        ceh_id id{};
        if (g.matched && !g.derivatives.empty() && !goal_request(g.result, &slot, &id)) {
            if (!request_derivatives(g, requests))
                return 0;
            continue;
        }
        if (!g.matched || !goal_request(g.result, &slot, &id))
            continue;
        int position = request_position(requests, slot + 5, id);
        if (position < 0)
            return 0;
        // The derivative slots lie five above the value slots: v(node) in slot 0 is asked for in
        // slot 5, and S(i,j) in slot 2 in slot 7.
        g.derivative_slot = slot + 5;
        g.derivative_position = position;
    }
    // The counts are final at this point. The request_reads calls further down repeat expressions
    // merged above, so they find their ids present and add nothing but variables.
    for (int slot = 5; slot < 10; ++slot)
        gRequestedCount[slot] = requests->solution.slots[slot].count;
    // Handed over in the order of run->variables, the order in which point_derivatives reads the
    // results back.
    std::vector<const ceh_id *> variables;
    for (const OldOptVariable &v : run->variables)
        variables.push_back(&v.invar->id);
    ceh_request_list &list = requests->lists[1];
    if (!ceh_merge_ceh_id_arrays(&list.ids, variables.data(), &list.count, (int)variables.size()))
        return 0;
    // The derivative expressions name their variables as the engine resolves them.
    for (OldGoalEntry &g : run->goals)
        for (sym_entry *d : g.matched ? g.derivatives : std::vector<sym_entry *>())
            if (!request_reads(d, g, requests, true))
                return 0;
    return 1;
}

// Clears the matches once the analysis is over, so that points of a later analysis are not
// credited to its goals. setup_for_goals sets them afresh for each simulation.
int unsetup_for_goals(Analysis *)
{
    if (gObserving)
        for (OldGoalEntry &g : gObserving->goals)
            g.matched = 0;
    return 1;
}

// Installed by run_observed for the length of one evaluation, after which the earlier hook is put
// back.
const AnalysisSetupHook kGoalAnalysisHook = {setup_for_goals, unsetup_for_goals};

// The derivatives of the goal's value at this point, from the slot the
// analysis filled; false when the analysis left them out.
bool point_derivatives(const OldOptRun *run, const OldGoalEntry &g, sweep *head, void *const *solution,
                       std::complex<double> x, std::vector<double> *out)
{
    int slot = g.derivative_slot, count = slot >= 0 ? gRequestedCount[slot] : 0;
    size_t n = run->variables.size();
    if (slot < 0 || count <= 0 || slot >= head->slot_count || !solution[slot])
        return false;
    const out_solution_descriptor &d = head->slots[slot];
    // The slot must hold one entry per variable and requested id, for example 3 variables times 2
    // ids, hence 6. Any other size means the layout assumed below does not apply, and the point
    // counts as having no derivatives.
    if ((size_t)d.count != n * (size_t)count)
        return false;
    const double *values = static_cast<const double *>(solution[slot]);
    out->assign(n, 0.0);
    for (size_t v = 0; v < n; ++v) {
        // Entries are grouped by variable. With 2 requested ids, the goal at position 1 and
        // variable 2, j is 2 * 2 + 1 = 5. The slot's index table, when there is one, maps this to
        // the stored place, and a complex entry takes two doubles from there: place 5 means
        // values[10] and values[11].
        int j = (int)v * count + g.derivative_position;
        int at = d.indices ? d.indices[j] : j;
        std::complex<double> dx = (d.flags & kOutComplex) ? std::complex<double>(values[2 * at], values[2 * at + 1])
                                                          : std::complex<double>(values[at], 0);
        (*out)[v] = goal_function_derivative(g.function, x, dx);
    }
    return true;
}

// Set by observe_point. qn_cost_and_gradient clears it before a gradient evaluation and reads it
// afterwards to decide whether the gradient can be used.
bool gDerivativesMissing = false; // a point of this evaluation came without them

// The derivatives of a general goal's value at this point: its derivative
// expressions evaluated on the analysis's solution, the circuit quantities
// inside them reading the sensitivities the analysis computed. A complex
// goal counts by its magnitude, and so does its derivative.
bool expression_derivatives(const OldGoalEntry &g, std::complex<double> x, std::vector<double> *out)
{
    if (g.derivatives.empty())
        return false;
    // differentiate_goal made one expression per variable in the order of run->variables, so entry
    // k is the derivative by variable k.
    out->assign(g.derivatives.size(), 0.0);
    // The flag makes the quantities inside the expressions read the computed sensitivities. It is
    // saved and put back because this runs in the middle of an analysis.
    int saved = gCircuit->OutputEvaluating;
    gCircuit->OutputEvaluating = 1;
    bool ok = true;
    for (size_t k = 0; k < g.derivatives.size() && ok; ++k) {
        ip_pvalue result{};
        ok = sym_evaluate(&result, g.derivatives[k]) == 0 && result.ndims == 0;
        if (ok && result.type == SYM_COMPLEX) {
            // A goal with zero imaginary part counts by its signed real part, so the real part of
            // the derivative belongs to it. Otherwise the magnitude's derivative is needed: at
            // 3+4i a real change of 1 moves the magnitude by 3/5 = 0.6.
            std::complex<double> dx(result.value.c[0], result.value.c[1]);
            (*out)[k] = x.imag() == 0 ? dx.real() : goal_function_derivative("mag", x, dx);
        } else if (ok && result.type == SYM_REAL) {
            (*out)[k] = x.imag() == 0 ? result.value.r : goal_function_derivative("mag", x, result.value.r);
        } else if (ok && result.type == SYM_INTEGER) {
            (*out)[k] = result.value.i;
        } else {
            ok = false;
        }
        sym_clear_result(&result);
    }
    // A failed derivative is passed on by the return value alone, so the engine's status must not
    // outlive this point.
    gsym_status = 0;
    gCircuit->OutputEvaluating = saved;
    return ok;
}

// A netlist expression text as an engine expression of the root directory;
// null when it does not parse (*position the column of the fault) or the
// engine refuses it (*message its text).
sym_entry *compile_text(const std::string &source, int *position, std::string *message)
{
    *position = -1;
    expr_node *tree = init_expr() ? ceh_encode_expr_string(source.c_str(), position) : nullptr;
    // The message is still empty on this return. compile_goal takes null with an empty message as
    // a syntax error at *position, and null with a text as a refusal by the engine.
    if (!tree)
        return nullptr;
    // The netlist's own syntax is parsed into a tree, and the tree is then written out as text the
    // engine understands, with names taken in the scope of the root directory.
    char *text = ceh_expr_to_sym_text_in_scope(tree, sym_root_directory());
    free_expr(tree);
    // Cleared so that a non-zero status in the test below can be put down to this definition.
    gsym_status = 0;
    sym_entry *expression = text ? sym_define_expression(sym_root_directory(), nullptr, text) : nullptr;
    MMfree(text);
    // An expression can come back although the status reports an error, so both are tested. The
    // engine's text is fetched before the status is cleared.
    if (!expression || gsym_status != 0) {
        *message = sym_message();
        gsym_status = 0;
        return nullptr;
    }
    // The references are resolved once, here, rather than left to the evaluations. The returned
    // list is not needed and is freed, and the status is cleared so that a later check does not
    // take it for its own.
    sym_free_reference_list(sym_resolve_references_in_expression(expression));
    gsym_status = 0;
    return expression;
}

// The goal text as an engine expression of the root directory, parsed as the
// netlist writes expressions (a bare node name given to v() stays a name).
// Null after the message when it does not parse.
sym_entry *compile_goal(const OldGoalEntry &g)
{
    const char *path = instance_path_of(g.instance);
    int position = 0;
    std::string message;
    sym_entry *expression = compile_text(g.expression, &position, &message);
    if (!expression && message.empty()) {
        // As many blanks as the fault's column put the caret under the faulty character: column 7
        // gives seven blanks and then ^. The goal text and the caret line share the same indent,
        // and an unknown column of -1 places the caret at the start.
        std::string caret(position > 0 ? (size_t)position : 0, ' ');
        PrintErrorMessages(kLevelError, nullptr, "    Syntax error in goal expression for `%s':\n        %s\n        %s\n",
                           path, g.expression.c_str(), (caret + "^").c_str());
        return nullptr;
    }
    if (!expression)
        PrintErrorMessages(kLevelError, nullptr, "    error in goal statement for %s:  %s\n", path, message.c_str());
    return expression;
}

// The entry owns its derivative expressions. The list has to end up empty, not merely freed,
// because differentiate_goal takes a non-empty list as finished.
void free_goal_derivatives(OldGoalEntry &g)
{
    for (sym_entry *d : g.derivatives)
        sym_delete_expression(d, 1);
    g.derivatives.clear();
}

// The output functions whose values have no derivatives by the circuit's
// variables: the noise, sideband and intercept quantities, and the
// derivative functions themselves.
const char *const kNoAnalyticDerivative[] = {"deriv", "sens",  "delay", "vnoise", "inoise", "nf",   "_nfmin",
                                             "_sopt", "_rn",   "vss",   "vlsb",   "vusb",   "iss",  "ilsb",
                                             "iusb",  "toi",   "rms",   "thd",    "innerprod", "internal_get_fund_freq"};

// The first function the text calls that has no analytic derivative; empty
// when there is none.
std::string underivable_call(const std::string &text)
{
    // Whole identifiers are compared, and a match counts when a parenthesis follows, blanks
    // allowed. In v(delay) the node name delay is therefore passed over, whereas delay(v(out))
    // returns delay. The comparison is case-sensitive.
    for (size_t at = 0; at < text.size();) {
        if (!(std::isalpha((unsigned char)text[at]) || text[at] == '_')) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < text.size() && (std::isalnum((unsigned char)text[end]) || text[end] == '_'))
            ++end;
        size_t next = text.find_first_not_of(" \t", end);
        std::string word = text.substr(at, end - at);
        if (next != std::string::npos && text[next] == '(')
            for (const char *f : kNoAnalyticDerivative)
                if (word == f)
                    return word;
        // Continues behind the whole word, so that no tail of a longer identifier is compared by
        // itself.
        at = end;
    }
    return "";
}

// The goal's derivative expressions deriv(goal, variable), one per variable:
// the engine differentiates the goal text through its tree by the chain
// rule. False after the warning when the engine cannot.
bool differentiate_goal(const OldOptRun *run, OldGoalEntry &g)
{
    // A non-empty list is complete, since a failure below empties it. A repeated call therefore
    // costs nothing, provided the run's variables have not changed since.
    if (!g.derivatives.empty())
        return true;
    for (const OldOptVariable &v : run->variables) {
        int position = 0;
        std::string message;
        // For the goal mag(v(out)) and a variable amp.r the text is deriv(mag(v(out)), amp.r).
        sym_entry *d = compile_text("deriv(" + g.expression + ", " + v.name + ")", &position, &message);
        if (d) {
            // The set-up differentiates the text and says what it reads.
            ceh_sensitivity_descriptor asked{};
            if (!derivative_request(d, g, &asked)) {
                message = gsym_status ? sym_message() : "the expression cannot be differentiated";
                gsym_status = 0;
                sym_delete_expression(d, 1);
                d = nullptr;
            }
            ceh_clear_sensitivity_descriptor(&asked);
        }
        if (!d) {
            PrintErrorMessages(3, nullptr,
                               "    error differentiating Goal `%s':  %s\n      Switching to finite difference mode\n",
                               instance_path_of(g.instance), message.empty() ? "syntax error" : message.c_str());
            // One variable without a derivative spoils the whole gradient, and a partly filled
            // list would pass for a complete one on the next call, so the expressions already
            // built go too.
            free_goal_derivatives(g);
            return false;
        }
        g.derivatives.push_back(d);
    }
    return true;
}

// The goal's value from its expression on the running analysis's solution;
// false with the fault in g.failure.
bool evaluate_compiled(OldGoalEntry &g, double *value, std::complex<double> *raw)
{
    const char *path = instance_path_of(g.instance);
    ip_pvalue result{};
    // The goal is an output of its analysis: deriv() inside it reads the
    // sensitivities the analysis computed.
    int saved = gCircuit->OutputEvaluating;
    gCircuit->OutputEvaluating = 1;
    int status = g.compiled ? sym_evaluate(&result, g.compiled) : 1;
    gCircuit->OutputEvaluating = saved;
    // g.failure holds the bare reason here; observe_point adds the goal's text and the analysis
    // name around it.
    if (status != 0) {
        g.failure = g.compiled ? sym_message() : "the expression could not be compiled";
        sym_clear_result(&result);
        return false;
    }
    bool ok = true;
    if (result.ndims != 0) {
        g.failure = "the goal is array valued";
        ok = false;
    } else if (result.type == SYM_INTEGER) {
        *value = result.value.i;
        *raw = *value;
    } else if (result.type == SYM_REAL) {
        *value = result.value.r;
        *raw = *value;
    } else if (result.type == SYM_COMPLEX) {
        std::complex<double> x(result.value.c[0], result.value.c[1]);
        *raw = x;
        // A zero imaginary part keeps the sign: -3+0i counts as -3. Otherwise the magnitude is
        // used, so 3+4i counts as 5.
        if (x.imag() != 0)
            PrintErrorMessages(3, nullptr, "    Goal `%s' evaluated to complex number--using magnitude\n", path);
        *value = x.imag() == 0 ? x.real() : std::abs(x);
    } else {
        g.failure = "the goal does not evaluate to a number";
        ok = false;
    }
    sym_clear_result(&result);
    return ok;
}

// Receives each point of the running analysis and stores the matched goals' values, and their
// derivatives when a gradient is wanted, for goal_cost to score later. Returns 1 when the point
// was taken and 0 when no run is observing or there is no sweep head.
int observe_point(sweep *head, void *const *solution)
{
    OldOptRun *run = gObserving;
    if (!run || !head)
        return 0;
    for (OldGoalEntry &g : run->goals) {
        // A goal that failed at one point is left alone for the rest of the evaluation. Its first
        // fault is kept and goal_cost reports it once instead of at every point.
        if (!g.matched || !g.failure.empty())
            continue;
        // Counted before the range test, so that goal_cost can tell a goal whose analysis never
        // ran from one whose points all lay outside its range.
        ++g.points_seen;
        const OptGoal *goal = g.goal;
        if (goal->range_resolved) {
            double x = 0;
            if (!optim_sweep_value(head, goal->range_var, &x)) {
                PrintErrorMessages(kLevelError, "goal evaluation",
                                   "    Range variable `%s' does not evaluate to a real number.\n",
                                   goal->range_var.c_str());
                continue;
            }
            // The limits themselves belong to the range: with 1 to 2, x = 2 is scored and x = 2.5
            // is not. A side that was not given is open.
            if ((goal->range_min_given && x < goal->range_min) || (goal->range_max_given && x > goal->range_max))
                continue;
        }
        double value = 0;
        std::complex<double> raw;
        // Records which way the value was found. The second operand below sets it to false before
        // the engine evaluates the goal, and the derivative must then come from the goal's
        // expressions instead of an analysis slot. For a plain call raw keeps the complex result
        // before the goal's function is applied, which point_derivatives needs.
        bool plain = true;
        // A plain result call is read from the point; anything else is
        // evaluated by the engine on the analysis's present solution.
        if (!evaluate_goal_expression(result_form(g.expression), [&](const std::string &name,
                                                                     std::complex<double> *out) {
                return optim_point_value(head, solution, name, out) && (raw = *out, true);
            }, &value) &&
            !(plain = false, evaluate_compiled(g, &value, &raw))) {
            g.failure = "`" + g.expression + "' on analysis `" + goal->analysis_name + "':  " + g.failure;
            continue;
        }
        g.values.push_back(value);
        if (run->gradient_wanted) {
            std::vector<double> derivative;
            bool found = plain && g.derivative_slot >= 0
                             ? point_derivatives(run, g, head, solution, raw, &derivative)
                             : expression_derivatives(g, raw, &derivative);
            // The row is stored even when it is incomplete, so that gradients[k] goes on belonging
            // to values[k]. The flag makes qn_cost_and_gradient drop the gradient built from it.
            if (!found)
                gDerivativesMissing = true;
            g.gradients.push_back(derivative);
        }
    }
    return 1;
}

// The goal's linear error at value v, and its derivative by v into *slope.
double goal_error(OptGoal *g, double v, double *slope)
{
    *slope = 0;
    // Limits take precedence over the good and bad values. With a minimum of 10 and a scale of 2,
    // v = 6 gives an error of 2 and a slope of -0.5; inside the limits both are zero.
    if (g->minimum_given || g->maximum_given) {
        // A scale of zero would divide by zero. The replacement is written into the goal and so
        // holds for later evaluations too.
        if (g->scale == 0)
            g->scale = 1;
        double s = g->scale;
        if (g->minimum_given && v < g->minimum) {
            *slope = -1 / s;
            return (g->minimum - v) / s;
        }
        if (g->maximum_given && v > g->maximum) {
            *slope = 1 / s;
            return (v - g->maximum) / s;
        }
        return 0;
    }
    // The error is 0 at good and 1 at bad, and grows linearly beyond. With good 0 and bad 10, v =
    // 5 gives 0.5. The test of signs asks whether v lies on the same side of good as bad does.
    double delta = v - g->good, d = g->bad - g->good;
    *slope = 1 / d;
    if ((delta > 0 && d > 0) || (delta < 0 && d < 0))
        return delta / d;
    if (delta == 0)
        return 0;
    // On the far side of good the second bad value sets the scale: with good 0 and bad2 -2, v = -5
    // gives 2.5. Without it that side costs nothing.
    if (g->bad2_given) {
        *slope = 1 / (g->bad2 - g->good);
        return delta / (g->bad2 - g->good);
    }
    *slope = 0;
    return 0;
}

// The power mean of order P of the loaded terms, with its gradient (n
// entries) when one is given: zero where the mean is zero.
double power_mean(const OptNorm &norm, double *gradient = nullptr)
{
    double value = 0;
    if (gradient) {
        if (!norm_and_grad_value(&value, gradient, &norm))
            std::fill(gradient, gradient + norm.length, 0.0);
    } else {
        value = norm_value(&norm);
    }
    if (!(value > 0) || norm.count == 0)
        return 0;
    // Dividing the norm by the P-th root of the count makes the result independent of how many
    // terms there are: terms 3 and 4 of order 2 have the norm 5 and the mean 5/1.414 = 3.54. The
    // divisor does not depend on the variables, so the gradient is divided by the same number.
    double divisor = std::pow((double)norm.count, 1.0 / norm.order);
    if (gradient)
        for (int i = 0; i < norm.length; ++i)
            gradient[i] /= divisor;
    return value / divisor;
}

// Scores the collected points of one goal. A failed goal or one that saw no point is an error and
// ends the evaluation with false. A goal whose points all fell outside its range is a warning: it
// costs 0 and returns true, but leaves the gradient array untouched, which the caller has to allow
// for.
bool goal_cost(OldOptRun *run, OldGoalEntry &g, double *cost, double *gradient)
{
    const char *path = instance_path_of(g.instance);
    *cost = 0;
    if (!g.failure.empty()) {
        PrintErrorMessages(kLevelError, "goal evaluation", "    Error evaluating Goal `%s':  %s.\n", path,
                           g.failure.c_str());
        return false;
    }
    if (g.points_seen == 0) {
        PrintErrorMessages(kLevelError, "goal evaluation",
                           "    Goal `%s' was not evaluated.\n    One or more of the contexts did not match any "
                           "analysis name.\n",
                           path);
        return false;
    }
    if (g.values.empty()) {
        PrintErrorMessages(3, "goal evaluation",
                           "    Goal `%s' was not evaluated.\n    The range constraints were not satisfied.\n", path);
        return true;
    }
    // Without a gradient n is 0: the vectors stay empty and the norm gets null pointers, so it
    // works on values alone.
    size_t n = gradient ? run->variables.size() : 0;
    std::vector<double> accumulator(n), term_gradient(n);
    OptNorm norm;
    norm_open(run->options.p, (int)n, n ? accumulator.data() : nullptr, &norm);
    for (size_t k = 0; k < g.values.size(); ++k) {
        double slope = 0;
        double e = goal_error(g.goal, g.values[k], &slope);
        double term = g.goal->linear ? e : e * e;
        // The chain rule for the weighted term. With e = 0.5, slope 0.1 and weight 3 the squared
        // term is 0.75 and its derivative by the goal's value 2 * 0.5 * 0.1 * 3 = 0.3; multiplying
        // by the value's derivative by each variable gives the term's gradient.
        double term_slope = (g.goal->linear ? slope : 2 * e * slope) * g.goal->weight;
        // A point whose derivative row is missing or short contributes zero here. That happens
        // when gDerivativesMissing is set, and the caller then discards the result.
        for (size_t i = 0; i < n; ++i)
            term_gradient[i] = k < g.gradients.size() && i < g.gradients[k].size() ? term_slope * g.gradients[k][i]
                                                                                  : 0.0;
        norm_load(term * g.goal->weight, n ? term_gradient.data() : nullptr, &norm);
    }
    *cost = power_mean(norm, gradient);
    return true;
}

// Runs the goals' analyses with their points sent to observe_point. Whatever it changes is saved
// first and put back at the end, so one observed run may sit inside another. The loop leaves by
// break, not return, so that the restoring code is reached.
void run_observed(OldOptRun *run)
{
    CircuitData *data = gCircuit;
    int saved_quiet = data->Quiet;
    data->Quiet = 1;
    OldOptRun *outer = gObserving;
    // Set before the hook and the observer are installed, since both work on the run it names.
    gObserving = run;
    const AnalysisSetupHook *outer_hook = set_analysis_setup_hook(&kGoalAnalysisHook);
    out_set_point_observer(observe_point);
    for (Analysis *a : run->analyses) {
        // Once an error of level 4 or above stands, the remaining analyses are skipped;
        // old_opt_evaluate_cost tests the same level to count the evaluation as failed.
        if (data->ErrorLevel >= 4)
            break;
        run->running = a;
        ++data->ControllerNesting;
        run_control_analyze(a, run->options.name, "", 1, 0);
        --data->ControllerNesting;
    }
    run->running = nullptr;
    out_set_point_observer(outer ? observe_point : nullptr);
    set_analysis_setup_hook(outer_hook);
    gObserving = outer;
    // The points were read, not written: the result names the analyses left
    // on the sweep head are dropped so that a later point carries its own.
    for (int slot = 0; slot < kSolutionSlotCount; ++slot)
        out_define_solution(slot, 0, 0, 0, nullptr, nullptr, 0, 1, 0, nullptr);
    data->Quiet = saved_quiet;
}

// ---- the optimiser callbacks

int cost_callback(OldOptRun *run, double *cost, const double *x)
{
    // Zero means success. The optimiser gets 103 when the circuit refused a value and 104 when the
    // goals could not be scored.
    if (!set_variables(run, x))
        return 103;
    if (!old_opt_evaluate_cost(run))
        return 104;
    *cost = run->cost;
    // The best point is tracked over every evaluation made through this function, the shifted
    // points of difference_gradient included. The values are copied, because x belongs to the
    // caller and may change afterwards.
    if (run->cost < run->best_cost) {
        run->best_cost = run->cost;
        run->best.assign(x, x + run->variables.size());
    }
    if (run->initial_cost == 0)
        run->initial_cost = run->cost;
    return 0;
}

// Adapter from the optimiser's cost signature to cost_callback. The user pointer has to hold the
// OldOptRun, which is why the run functions set it before they start the optimiser.
int qn_cost(QnCost *c, const double *x)
{
    return cost_callback(static_cast<OldOptRun *>(c->user), &c->value, x);
}

// The optimiser does not see these evaluations, so copy_figures adds them to its count of circuit
// solves.
int gFallbackSolves = 0; // cost evaluations a gradient fallback made

// The gradient by forward differences in user units, after the cost at x.
int difference_gradient(OldOptRun *run, double cost, double *gradient, const double *x)
{
    size_t n = run->variables.size();
    std::vector<double> point(x, x + n);
    for (size_t i = 0; i < n; ++i) {
        const OldOptVariable &v = run->variables[i];
        // The step follows the variable's scale: bounds 0 to 10 give h = 1e-6, while an unbounded
        // variable uses its own size but at least 1, so x = 50 gives 5e-6 and x = 0.2 gives 1e-7.
        // An empty interval falls back to a span of 1, since h divides below.
        double span = v.has_lower && v.has_upper ? v.upper - v.lower : std::max(std::fabs(x[i]), 1.0);
        double h = 1e-7 * (span > 0 ? span : 1.0);
        point[i] = x[i] + h;
        double shifted = 0;
        ++gFallbackSolves;
        int status = cost_callback(run, &shifted, point.data());
        // Put back before the status is looked at, so that the next difference moves one variable
        // alone.
        point[i] = x[i];
        if (status != 0)
            return status;
        gradient[i] = (shifted - cost) / h;
    }
    // The last evaluation left its variable shifted in the circuit; this returns the circuit to x.
    return set_variables(run, x) ? 0 : 103;
}

// Cost and gradient at x: the gradient from the analyses' sensitivities; a
// point that came without them turns the run to finite differences, said once.
int qn_cost_and_gradient(QnCost *c, double *gradient, const double *x)
{
    auto *run = static_cast<OldOptRun *>(c->user);
    if (run->options.use_finite_diff) {
        int status = cost_callback(run, &c->value, x);
        return status != 0 ? status : difference_gradient(run, c->value, gradient, x);
    }
    // Raised for this one evaluation and lowered before the status test, so that a failure cannot
    // leave later plain cost evaluations asking for sensitivities.
    run->gradient_wanted = 1;
    gDerivativesMissing = false;
    int status = cost_callback(run, &c->value, x);
    run->gradient_wanted = 0;
    if (status != 0)
        return status;
    if (gDerivativesMissing) {
        if (!run->fallback_reported)
            PrintErrorMessages(3, nullptr,
                               "    Optimization `%s':  the goals' analyses gave no sensitivities;\n      the "
                               "gradient is taken by finite differences.\n",
                               run->options.name ? run->options.name : "");
        run->fallback_reported = true;
        // Stays set for the rest of the run, so later calls take the finite-difference branch at
        // once. c->value already holds the cost at x, and the gradient is all that remains to be
        // computed.
        run->options.use_finite_diff = 1;
        return difference_gradient(run, c->value, gradient, x);
    }
    std::copy(run->gradient.begin(), run->gradient.end(), gradient);
    return 0;
}

int rand_cost(RandOptCost *c, double *x)
{
    return cost_callback(static_cast<OldOptRun *>(c->user), &c->value, x);
}

// The report and update callbacks find their run here. old_opt_optimize sets it and puts the
// earlier value back afterwards.
OldOptRun *gReporting = nullptr; // the run whose optimiser reports

// x needs one value per variable. The lines come out from the last variable to the first; testing
// before the decrement lets the unsigned index end at 0 without wrapping round.
void print_variables(const OldOptRun *run, int indent, const double *x)
{
    for (size_t i = run->variables.size(); i-- > 0;)
        status_printf("%*s%s: %.15g\n", indent, "", run->variables[i].name.c_str(), x[i]);
}

// The status level decides how much is shown: below 2 nothing, at 2 one line with iteration and
// cost, from 3 the variables, from 4 also the counts and the gradient, and from 5 a blank line in
// front.
void report_qn_at(QnState *q, int indent)
{
    const OldOptRun *run = gReporting;
    int level = run ? run->options.status_level : 0;
    if (level < 2)
        return;
    indent = std::min(indent, 32);
    if (level > 4)
        status_printf("\n");
    status_printf("%*s", indent, "");
    // The state holds no usable cost before a first successful evaluation, so the figures below
    // are not printed.
    if (!q->started) {
        status_printf("Could not evaluate cost.\n\n");
        status_flush_message();
        return;
    }
    int c = indent + 2;
    status_printf("%s: %d", "Iteration", q->iterations);
    if (level > 2)
        status_printf("\n%*s", c, "");
    else
        status_printf("    ");
    status_printf("%s: %.15g\n", "Cost", q->f);
    if (level > 3) {
        status_printf("%*s%s: %d\n", c, "", "Number of iterations", q->iterations);
        status_printf("%*s%s: %d\n", c, "", "Number of circuit solves", q->cost_evaluations);
        status_printf("%*s%s: %d\n", c, "", "Number of derivative solves", q->gradient_evaluations);
    }
    if (level > 2) {
        status_printf("%*sOptimization variables:\n", c, "");
        print_variables(run, indent + 4, q->report_point.data());
    }
    if (level > 3) {
        status_printf("%*sGradient of cost:\n", c, "");
        print_variables(run, c + 2, q->report_gradient.data());
    }
    status_flush_message();
}

void report_qn(QnState *q) { report_qn_at(q, 0); }

// Before the first iteration the share is given as 100, which also avoids dividing by zero; 3
// successful steps out of 4 give 75.
double success_percentage(const RandOptState *r)
{
    return r->iterations > 0 ? 100.0 * r->successful_steps / r->iterations : 100.0;
}

// Uses the same status levels as report_qn_at, with the share of successful steps in place of the
// gradient.
void report_random(RandOptState *r)
{
    const OldOptRun *run = gReporting;
    int level = run ? run->options.status_level : 0;
    if (level < 2)
        return;
    if (level > 4)
        status_printf("\n");
    int c = 2;
    status_printf("%s: %d", "Iteration", r->iterations);
    if (level > 2)
        status_printf("\n%*s", c, "");
    else
        status_printf("    ");
    status_printf("%s: %.15g\n", "Cost", r->best_cost);
    if (level > 3) {
        status_printf("%*s%s: %d\n", c, "", "Number of iterations", r->iterations);
        status_printf("%*s%s: %d\n", c, "", "Number of circuit solves", r->cost_evaluations);
        status_printf("%*s%s: %.2f\n", c, "", "Percentage of successful steps", success_percentage(r));
    }
    if (level > 2) {
        status_printf("%*sOptimization variables:\n", c, "");
        print_variables(run, c + 2, r->report_point.data());
    }
    status_flush_message();
}

void report_hybrid_qn(QnState *q, HybridOptState *h)
{
    const OldOptRun *run = gReporting;
    int level = run ? run->options.status_level : 0;
    if (level < 3)
        return;
    // At levels 3 and 4 an inner gradient report shrinks to one dot, flushed at once so that it
    // shows as progress; from level 5 the full report is printed, indented by 2.
    if (level < 5) {
        status_printf(".");
        status_flush_message();
        return;
    }
    int iteration = h->random ? h->random->iterations : 0;
    // Marks where in the hybrid iteration the gradient method is running: iteration 3 appears as
    // 3.1 while sub_phase is non-zero and as 3.2 otherwise. Iteration 0 carries no suffix.
    const char *suffix = iteration == 0 ? "" : h->random->sub_phase ? ".1" : ".2";
    status_printf("\nGradient optimizer (in iteration %d%s of the hybrid optimizer):", iteration, suffix);
    report_qn_at(q, 2);
}

void report_hybrid_random(HybridOptState *h)
{
    const OldOptRun *run = gReporting;
    int level = run ? run->options.status_level : 0;
    RandOptState *r = h->random;
    if (level <= 1 || !r)
        return;
    if (level > 2)
        status_printf("\n");
    int a = 0;
    // From level 5 the gradient reports are printed in full as well, so this one gets a heading
    // and moves in by 2 to set the two apart.
    if (level >= 5) {
        status_printf("Hybrid optimizer:\n");
        a = 2;
    }
    int b = a + 2;
    status_printf("%*s%s: %d", a, "", "Iteration", r->iterations);
    if (level > 2)
        status_printf("\n%*s", b, "");
    else
        status_printf("    ");
    status_printf("%s: %.15g\n", "Cost", r->best_cost);
    if (level > 3) {
        status_printf("%*s%s: %d\n", b, "", "Number of circuit solves", h->circuit_solves);
        status_printf("%*s%s: %d\n", b, "", "Number of derivative solves", h->derivative_solves);
        status_printf("%*sRandom optimizer:\n", b, "");
        status_printf("%*s%s: %d\n", a + 4, "", "Number of cost evaluations", r->cost_evaluations);
        status_printf("%*s%s: %.2f\n", a + 4, "", "Percentage of successful steps", success_percentage(r));
    }
    if (level > 2) {
        status_printf("%*sOptimization variables:\n", b, "");
        print_variables(run, a + 4, r->report_point.data());
    }
    status_flush_message();
}

// The one place that writes the run's figures, during the run and at its end, so that the solves
// made by difference_gradient are added in each case. The history is copied, because the
// optimiser's state is closed before the run is.
void copy_figures(OldOptRun *run, int iterations, int circuit_solves, int derivative_solves,
                  const std::vector<double> &history, double best)
{
    run->iterations = iterations;
    run->circuit_solves = circuit_solves + gFallbackSolves;
    run->derivative_solves = derivative_solves;
    run->history = history;
    run->reported_best_cost = best;
}

void update_qn(QnState *q, int flag)
{
    OldOptRun *run = gReporting;
    if (!run)
        return;
    // Takes the best cost from the run, as cost_callback keeps it, where update_random uses the
    // optimiser's own. A zero flag refreshes the figures without calling on_update.
    copy_figures(run, q->iterations, q->cost_evaluations, q->gradient_evaluations, q->history, run->best_cost);
    if (flag && run->on_update)
        run->on_update(run);
}

// The hybrid method uses this callback too. The figures are then those of its random part, and
// hybrid_run replaces them with the totals at the end.
void update_random(RandOptState *r, int flag)
{
    OldOptRun *run = gReporting;
    if (!run)
        return;
    copy_figures(run, r->iterations, r->cost_evaluations, 0, r->history, r->best_cost);
    if (flag && run->on_update)
        run->on_update(run);
}

// The final lines of one method's run.
void report_result(const OldOptRun *run, bool completed, const char *text, double final_cost)
{
    int level = run->options.status_level;
    if (level < 1)
        return;
    if (level > 4)
        status_printf("\n");
    status_printf("Optimization result:  %s%s\n", completed ? "optimization completed--" : "", text);
    status_printf("  Final cost = %g\n", final_cost);
}

// Shows the best point seen in any evaluation, not the optimiser's last one. If no evaluation
// succeeded these are the start values that old_opt_optimize put there.
void report_variables(const OldOptRun *run)
{
    if (run->options.status_level < 1)
        return;
    status_printf("  Optimization variables:\n");
    for (size_t i = run->variables.size(); i-- > 0;)
        status_printf("    %s = %.15g\n", run->variables[i].name.c_str(), run->best[i]);
    status_flush_message();
}

// Turns a library status into a message and a flag. The callers write the call before && ok, so it
// is made for each variable and a rejected one does not hide the next.
bool defined(int status, const OldOptRun *run, size_t i, const char *text)
{
    if (status == 0)
        return true;
    PrintErrorMessages(kLevelError, nullptr, "    Optimization variable `%s': %s.\n", run->variables[i].name.c_str(),
                       text);
    return false;
}

// A given seed makes the run repeatable; otherwise the clock makes each run take its own path.
double seed_of(const OldOptRun *run)
{
    return run->options.seed_given ? (double)run->options.seed : (double)std::time(nullptr);
}

void quasi_newton_run(OldOptRun *run)
{
    int n = (int)run->variables.size();
    QnState *q = qn_open(n, qn_cost, qn_cost_and_gradient, report_qn, update_qn);
    if (!q) {
        PrintErrorMessages(9, nullptr, nullptr);
        return;
    }
    q->user = run;
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        const OldOptVariable &v = run->variables[(size_t)i];
        int status = qn_define_opt_variable(i, v.nominal, v.has_lower, v.lower, v.has_upper, v.upper, q);
        ok = defined(status, run, (size_t)i, qn_message(status)) && ok;
    }
    // With a rejected variable the optimiser is not started, and perform_final_analyses keeps the
    // value it had.
    if (ok) {
        qn_set_max_n_iterations(run->options.gradient_num_iters, q);
        qn_set_finite_differences(run->options.use_finite_diff ? 1 : 0, q);
        qn_set_tolerances(102, run->options.min_cost, q);
        qn_set_tolerances(112, run->options.stopping_tol, q);
        qn_set_tolerances(116, run->options.steps_per_update, q);
        int status = qn_perform_optimization(run->start.data(), q);
        copy_figures(run, q->iterations, q->cost_evaluations, q->gradient_evaluations, q->history, run->best_cost);
        bool completed = status == 0 || status == 101 || status == 102 || status == 107;
        // Status 0 is an ending the library gives no reason for: it is shown
        // with its own text rather than as another status.
        report_result(run, completed, status == 0 ? "the optimizer stopped" : qn_message(status), q->f);
        if (run->options.status_level > 3) {
            status_printf("  Number of iterations = %d\n", q->iterations);
            status_printf("  Number of circuit solves = %d\n", q->cost_evaluations);
            status_printf("  Number of derivative solves = %d\n", q->gradient_evaluations);
        }
        report_variables(run);
        int level = gCircuit->ErrorLevel;
        // Statuses 0, 101 and 102 allow the final analyses outright, and 107 to 109 when no error
        // of level 4 or above stands. Status 104, which cost_callback also returns for a failed
        // evaluation, needs at least one iteration besides, so that there is an optimised point to
        // run them at.
        run->perform_final_analyses = status == 0 || status == 101 || status == 102 ||
                                      ((status == 107 || status == 108 || status == 109) && level < 4) ||
                                      (status == 104 && level < 4 && q->iterations > 0);
    }
    qn_close(q);
}

bool random_completed(int status) { return status == 0 || status == 201 || status == 206; }

// The rule for the final analyses shared by random_run and hybrid_run. Statuses 202 and 203 count
// while the error level is below 4, and 203 also needs at least one finished iteration.
int random_final(int status, int iterations)
{
    int level = gCircuit->ErrorLevel;
    return random_completed(status) || (status == 202 && level < 4) || (status == 203 && level < 4 && iterations > 0);
}

void random_result(const OldOptRun *run, const RandOptState *r)
{
    report_result(run, r->status == 201 || r->status == 206, rand_opt_status(r->status), r->best_cost);
}

void random_run(OldOptRun *run)
{
    int n = (int)run->variables.size();
    RandOptState *r = rand_opt_open(n, rand_cost, report_random, update_random);
    if (!r) {
        PrintErrorMessages(9, nullptr, nullptr);
        return;
    }
    r->user = run;
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        const OldOptVariable &v = run->variables[(size_t)i];
        int status = rand_opt_define_opt_variable(i, v.nominal, v.has_lower, v.lower, v.has_upper, v.upper, r);
        ok = defined(status, run, (size_t)i, rand_opt_status(status)) && ok;
    }
    if (ok) {
        rand_opt_set_max_n_iterations(run->options.random_num_iters, r);
        // A given seed goes through the optimiser's own seeding call; without one the time from
        // seed_of is passed as a setting.
        if (run->options.seed_given)
            rand_opt_seed(run->options.seed, r);
        else
            rand_opt_set_tolerances(204, seed_of(run), r);
        rand_opt_set_tolerances(205, run->options.reward, r);
        rand_opt_set_tolerances(206, run->options.penalty, r);
        rand_opt_set_tolerances(201, run->options.min_cost, r);
        rand_opt_set_tolerances(207, run->options.steps_per_update, r);
        int status = rand_opt_perform_optimization(run->start.data(), r);
        copy_figures(run, r->iterations, r->cost_evaluations, 0, r->history, run->best_cost);
        random_result(run, r);
        if (run->options.status_level > 3) {
            status_printf("  Number of iterations = %d\n", r->iterations);
            status_printf("  Number of circuit solves = %d\n", r->cost_evaluations);
            status_printf("  Percentage of successful steps = %.2f\n", success_percentage(r));
        }
        report_variables(run);
        run->perform_final_analyses = random_final(status, r->iterations);
    }
    rand_opt_close(r);
}

void hybrid_run(OldOptRun *run)
{
    int n = (int)run->variables.size();
    HybridOptState *h =
        hybrid_opt_open(n, qn_cost, qn_cost_and_gradient, report_hybrid_qn, report_hybrid_random, update_random);
    if (!h) {
        PrintErrorMessages(9, nullptr, nullptr);
        return;
    }
    h->user = run;
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        const OldOptVariable &v = run->variables[(size_t)i];
        int status = hybrid_opt_define_opt_variable(i, v.nominal, v.has_lower, v.lower, v.has_upper, v.upper, h);
        ok = defined(status, run, (size_t)i, hybrid_opt_status(status)) && ok;
    }
    if (ok) {
        const OptOptions &o = run->options;
        // The settings of both methods go into one state under the codes that random_run and
        // quasi_newton_run use for theirs. min_cost is therefore given twice, as 201 and as 102.
        hybrid_opt_set_tolerances(202, o.random_num_iters, h);
        hybrid_opt_set_tolerances(204, seed_of(run), h);
        hybrid_opt_set_tolerances(205, o.reward, h);
        hybrid_opt_set_tolerances(206, o.penalty, h);
        hybrid_opt_set_tolerances(201, o.min_cost, h);
        hybrid_opt_set_tolerances(207, o.steps_per_update, h);
        hybrid_opt_set_tolerances(103, o.gradient_num_iters, h);
        hybrid_opt_set_tolerances(115, o.use_finite_diff ? 1 : 0, h);
        hybrid_opt_set_tolerances(102, o.min_cost, h);
        hybrid_opt_set_tolerances(112, o.stopping_tol, h);
        hybrid_opt_perform_optimization(run->start.data(), h);
        // The random part may be absent. The iteration count is then 0, no result line is printed
        // and the final analyses are not run.
        RandOptState *r = h->random;
        int iterations = r ? r->iterations : 0;
        copy_figures(run, iterations, h->circuit_solves, h->derivative_solves, h->history, run->best_cost);
        if (r)
            random_result(run, r);
        if (run->options.status_level > 3) {
            status_printf("  %s: %d\n", "Number of iterations", iterations);
            status_printf("  %s: %d\n", "Number of circuit solves", h->circuit_solves);
            status_printf("  %s: %d\n", "Number of derivative solves", h->derivative_solves);
            status_printf("  Random optimizer:\n");
            status_printf("  %s: %d\n", "  Number of cost evaluations", r ? r->cost_evaluations : 0);
            status_printf("  %s: %.2f\n", "  Percentage of successful steps", r ? success_percentage(r) : 100.0);
        }
        report_variables(run);
        run->perform_final_analyses = r ? random_final(r->status, r->iterations) : 0;
    }
    hybrid_opt_close(h);
}

} // namespace

// Drops a quoted text at the start of a goal: "gain" mag(v(out)) leaves mag(v(out)) with the blank
// before it. The text is returned unchanged when the quote is not closed or nothing stands between
// the quotes.
std::string old_goal_expression_text(const std::string &text)
{
    if (text.size() > 1 && text[0] == '"') {
        size_t close = text.find('"', 1);
        if (close != std::string::npos && close > 1)
            return text.substr(close + 1);
    }
    return text;
}

bool old_opt_collect_variables(OldOptRun *run, const std::vector<std::string> &names)
{
    run->variables.clear();
    // A missing table gives an empty list and still returns true; old_opt_open is where an empty
    // list becomes an error.
    st_table *table = gCircuit ? gCircuit->OpkInvarTable : nullptr;
    std::vector<OpkInvar *> found;
    if (table)
        st_foreach(
            table,
            [](char *, char *item, char *arg) -> st_retval {
                auto *v = reinterpret_cast<OpkInvar *>(item);
                // This test also guarantees that variable_bounds finds a range record to read.
                if (v->opt && v->opt->parsed && v->opt->parsed->enabled)
                    reinterpret_cast<std::vector<OpkInvar *> *>(arg)->push_back(v);
                return ST_CONTINUE;
            },
            reinterpret_cast<char *>(&found));
    for (OpkInvar *v : found) {
        OldOptVariable variable;
        variable.invar = v;
        variable.name = variable_name(v);
        if (name_wanted(variable.name, names))
            run->variables.push_back(variable);
    }
    // The table hashes pointers: name order makes runs repeat exactly.
    std::sort(run->variables.begin(), run->variables.end(),
              [](const OldOptVariable &a, const OldOptVariable &b) { return a.name < b.name; });
    // Done after sorting, so the messages come in name order too. On false the list is only partly
    // filled in and the caller has to give up the run, as old_opt_open does.
    for (OldOptVariable &v : run->variables)
        if (!variable_bounds(&v))
            return false;
    return true;
}

// Builds a run that the caller must release with old_opt_close, or returns null after a message.
// Variables are collected first, then each goal is checked, compiled and added.
OldOptRun *old_opt_open(const OptOptions &options, const std::vector<std::string> &variable_names,
                        const std::vector<InstKnot *> &goals)
{
    auto *run = new (std::nothrow) OldOptRun();
    if (!run) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    // The run works on its own copy, so turning on use_finite_diff during the run leaves the
    // caller's options alone.
    run->options = options;
    const char *name = options.name ? options.name : "";
    if (!old_opt_collect_variables(run, variable_names)) {
        old_opt_close(run);
        return nullptr;
    }
    if (run->variables.empty()) {
        PrintErrorMessages(kLevelError, nullptr, "    No optimization variables specified for Optim `%s'.\n", name);
        old_opt_close(run);
        return nullptr;
    }
    if (goals.empty()) {
        PrintErrorMessages(kLevelError, nullptr, "    No goals specified for Optim `%s'.\n", name);
        old_opt_close(run);
        return nullptr;
    }
    for (InstKnot *instance : goals) {
        OptGoal *goal = old_goal_of(instance);
        // The analysis has to be resolved already, since its owner is read below and put on the
        // list of analyses to run.
        if (!goal || !goal->analysis_resolved) {
            PrintErrorMessages(kLevelError, nullptr, "    Goal `%s' does not exist.\n", instance_path_of(instance));
            old_opt_close(run);
            return nullptr;
        }
        OldGoalEntry entry;
        entry.instance = instance;
        entry.goal = goal;
        entry.analysis = static_cast<Analysis *>(goal->analysis.owner);
        // The quoted lead has to go before the text is split and compiled. Of the two parts,
        // result is what goal_request tries to recognise and function is what point_derivatives
        // differentiates.
        entry.expression = old_goal_expression_text(goal->goal);
        goal_expression_parts(entry.expression, &entry.function, &entry.result);
        entry.compiled = compile_goal(entry);
        if (!entry.compiled) {
            old_opt_close(run);
            return nullptr;
        }
        int status = 0;
        // The analysis name is a pattern: setup_for_goals matches it against the path of each
        // simulation, so one goal can collect points from several.
        entry.pattern = pattern_compile(goal->analysis_name.c_str(), &status);
        if (status != PATTERN_GOOD) {
            if (status == PATTERN_SYNTAX)
                PrintErrorMessages(kLevelError, nullptr, "    Error evaluating Goal `%s':  %s.\n",
                                   instance_path_of(instance), "syntax error in context");
            else
                PrintErrorMessages(9, nullptr, nullptr);
            pattern_free(entry.pattern);
            old_opt_close(run);
            return nullptr;
        }
        run->goals.push_back(entry);
        // An analysis shared by several goals is listed once and so runs once per evaluation, in
        // the order in which the goals first name it.
        if (std::find(run->analyses.begin(), run->analyses.end(), entry.analysis) == run->analyses.end())
            run->analyses.push_back(entry.analysis);
    }
    return run;
}

// Accepts null. The goal entries hold their pattern and engine expressions as plain pointers, so
// these are released by hand before the run is deleted; the goals, instances and analyses belong
// to the circuit and stay.
void old_opt_close(OldOptRun *run)
{
    if (!run)
        return;
    for (OldGoalEntry &g : run->goals) {
        pattern_free(g.pattern);
        if (g.compiled)
            sym_delete_expression(g.compiled, 1);
        free_goal_derivatives(g);
    }
    delete run;
}

// Besides answering the question, this prepares the gradient: goals that are not plain result
// calls get their derivative expressions here. The first goal that rules out sensitivities ends
// the check after a warning, and old_opt_optimize then turns on finite differences for the whole
// run.
bool old_opt_analytic_gradient_available(OldOptRun *run)
{
    for (OldGoalEntry &g : run->goals) {
        const char *path = instance_path_of(g.instance);
        int slot = 0;
        ceh_id id{};
        if (!has_sensitivities(g.analysis)) {
            const char *kind = g.analysis && g.analysis->descriptor ? g.analysis->descriptor->name : "";
            PrintErrorMessages(3, nullptr,
                               "    In Goal `%s':  analysis `%s' (%s) computes no sensitivities.\n      Switching "
                               "to finite difference mode.\n",
                               path, g.goal->analysis_name.c_str(), kind ? kind : "");
            return false;
        }
        // A plain result call takes its derivatives straight from the analysis's slot and needs no
        // expressions.
        if (goal_request(g.result, &slot, &id))
            continue;
        // Any other expression is differentiated through its tree, unless it
        // calls a function whose values have no derivatives.
        std::string function = underivable_call(g.expression);
        if (!function.empty()) {
            PrintErrorMessages(3, nullptr,
                               "    In Goal `%s':  analytic derivatives for function `%s' are not available.\n"
                               "      Switching to finite difference mode.\n",
                               path, function.c_str());
            return false;
        }
        if (!differentiate_goal(run, g))
            return false;
    }
    return true;
}

// Expects the variables to be set in the circuit already. It clears what the last evaluation
// collected, runs the analyses and combines the goals' costs into run->cost. Each false result
// adds to failed_evaluations, which decides what old_opt_optimize returns.
bool old_opt_evaluate_cost(OldOptRun *run)
{
    for (OldGoalEntry &g : run->goals) {
        g.values.clear();
        g.gradients.clear();
        g.points_seen = 0;
        g.failure.clear();
    }
    size_t n = run->gradient_wanted ? run->variables.size() : 0;
    run_observed(run);
    if (gCircuit->ErrorLevel >= 4) {
        ++run->failed_evaluations;
        return false;
    }
    std::vector<double> accumulator(n), goal_gradient(n);
    OptNorm total;
    norm_open(run->options.p, (int)n, n ? accumulator.data() : nullptr, &total);
    for (OldGoalEntry &g : run->goals) {
        double cost = 0;
        if (!goal_cost(run, g, &cost, n ? goal_gradient.data() : nullptr)) {
            ++run->failed_evaluations;
            return false;
        }
        // goal_cost leaves the array alone when no point was in range, so it could still hold the
        // previous goal's gradient.
        if (cost == 0)
            std::fill(goal_gradient.begin(), goal_gradient.end(), 0.0);
        norm_load(cost, n ? goal_gradient.data() : nullptr, &total);
    }
    run->gradient.assign(n, 0.0);
    run->cost = power_mean(total, n ? run->gradient.data() : nullptr);
    return true;
}

int old_opt_optimize(OldOptRun *run)
{
    size_t n = run->variables.size();
    const char *name = run->options.name ? run->options.name : "";
    if (n == 0) {
        PrintErrorMessages(kLevelError, nullptr, "    No optimization variables specified for Optim `%s'.", name);
        return 0;
    }
    run->start.resize(n);
    for (size_t i = 0; i < n; ++i)
        run->start[i] = run->variables[i].nominal;
    // If no evaluation succeeds, the best point is still the start, and the circuit is put back to
    // its nominal values at the end.
    run->best = run->start;
    // The largest double, so that any ordinary cost of the first evaluation is smaller and becomes
    // the best.
    run->best_cost = 1.79769313486231e+308;
    OldOptRun *outer = gReporting;
    // Saved and put back, like the count of fallback solves, so that an optimisation started
    // inside another does not disturb the outer one's reports and figures.
    gReporting = run;
    int outer_fallback = gFallbackSolves;
    gFallbackSolves = 0;
    if (run->options.gradient_phase && !run->options.use_finite_diff && !old_opt_analytic_gradient_available(run))
        run->options.use_finite_diff = 1;
    // Both phases together select the hybrid method and one phase its own method; with neither set
    // the random method runs.
    if (run->options.gradient_phase && run->options.random_phase)
        hybrid_run(run);
    else if (run->options.gradient_phase)
        quasi_newton_run(run);
    else
        random_run(run);
    gReporting = outer;
    gFallbackSolves = outer_fallback;
    run->reported_best_cost = run->best_cost;
    // The last evaluation need not have been the best one, so the circuit is left at the best
    // point for whatever runs next.
    set_variables(run, run->best.data());
    // A single failed evaluation makes the result 0, even when the optimiser went on and found a
    // better point.
    return run->failed_evaluations == 0 ? 1 : 0;
}

// Runs the analyses without installing the goals' hook or point observer, unlike run_observed, so
// this call does not divert their points to the goals. An error of level 4 or above stops the
// rest.
void old_opt_run_analyses(const std::vector<Analysis *> &analyses, const char *name)
{
    for (Analysis *a : analyses) {
        if (gCircuit->ErrorLevel >= 4)
            break;
        run_control_analyze(a, name, "", 1, 0);
    }
}
