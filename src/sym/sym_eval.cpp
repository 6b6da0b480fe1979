// Evaluation: cached expression values, the tree walk, function calls with
// their argument records, array members, booleans, conditionals and contexts,
// and the setters that store variables and mark their dependants dirty.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "sym/sym_call_folds.h"
#include "sym/sym_internal.h"
#include "utils/dq.h"
#include "utils/utils.h"

namespace {

// Calls with up to this many arguments keep their records on the stack in
// _SYM_evaluate_function_in_expression. It also caps the leading arguments a fold may ask for,
// because evaluate_folded has a record array of this size and no heap fallback.
constexpr int kFixedArguments = 8;

} // namespace

// Raised on each call of sym_register_call_fold, including one that is refused or names a body
// already known.
unsigned sym_tree_generation = 0;

namespace {

// Rational functions are changed in place by arithmetic and by exp(), so a
// variable holding one is always passed as a copy.
bool shareable_variable(const sym_tree *node) { return sym_argument_shares_variable(node); }

// Arguments that are constants or set variables share their records with the
// tree or the variable, so they are neither deep-copied nor released.
bool shares_record(const sym_tree *argument)
{
    return argument->kind == SYM_CONSTANT || shareable_variable(argument);
}

// Evaluates every argument of the call when `count` < 0, else the `count`
// listed in `positions` (ascending), or the first `count` without a list.
int evaluate_arguments(ip_pvalue *records, sym_tree *call, int count = -1, const int *positions = nullptr)
{
    // The status must start at zero, since do_evaluate_tree refuses to work while an error is
    // pending.
    gsym_status = 0;
    if (call->kind != SYM_FUNCTION_CALL)
        return gsym_status = SYM_NOT_FUNCTION;
    int i = 0, selected = 0;
    // The argument list hangs off call->right: each list node holds its argument in left.sub and
    // the next list node in right. Records are indexed by argument position and not by order of
    // selection, so positions {0, 2} fill records[0] and records[2] and leave records[1]
    // untouched.
    for (sym_tree *node = call->right; node; node = node->right, ++i) {
        if (count >= 0) {
            if (selected == count)
                break;
            // Only the next wanted position is compared, which is why the list must ascend: a
            // position lower than one already passed would never match.
            if (positions && positions[selected] != i)
                continue;
            ++selected;
        }
        // The old content is released first, so the caller has to hand in records that are zeroed
        // or hold valid values.
        sym_clear_result(&records[i]);
        sym_tree *argument = node->left.sub;
        if (argument->kind == SYM_CONSTANT)
            records[i] = *argument->left.value;
        else if (shareable_variable(argument)) {
            // A plain structure copy, so arrays and strings still belong to the variable. This
            // path bypasses sym_evaluate and therefore has to report a volatile variable through
            // gSym->always_dirty itself.
            records[i] = argument->left.entry->value;
            if (argument->left.entry->flags & SYM_ALWAYS_DIRTY)
                gSym->always_dirty = 1;
        }
        else if (do_evaluate_tree(&records[i], argument))
            return gsym_status;
    }
    return gsym_status;
}

// Releases the records filled by evaluate_arguments. Whether a record is shared is worked out
// again from the tree, so `call` must carry the same argument list that filled them. Shared
// records are only zeroed, because clearing them would release storage owned by the tree or the
// variable. Records that were never filled must be zero, as the loop visits the whole list.
void do_free_arguments(ip_pvalue *records, sym_tree *call)
{
    int i = 0;
    for (sym_tree *node = call->right; node; node = node->right, ++i) {
        if (shares_record(node->left.sub))
            std::memset(&records[i], 0, sizeof(ip_pvalue));
        else
            sym_clear_result(&records[i]);
    }
}

} // namespace

// Runs a native or tree body on records that are already evaluated; they stay the caller's to
// release. A negative argument_count means that the function takes any number of arguments and
// skips the checks.
int sym_evaluate_function_body(ip_pvalue *result, sym_entry *function, int count, ip_pvalue *records)
{
    if (!(function->flags & SYM_DEFINED))
        return gsym_status = SYM_FUNCTION_NOT_DEFINED;
    if (function->argument_count >= 0) {
        // Counts the records before the first defaulted one. With two required arguments, the
        // records {integer, default} give leading = 1 and are refused, while {integer, integer,
        // default} give 2 and pass if one optional argument is allowed.
        int leading = 0;
        while (leading < count && records[leading].type != SYM_DEFAULT_ARGUMENT)
            ++leading;
        if (leading < function->argument_count)
            return gsym_status = SYM_DEFAULT_FOR_REQUIRED;
        if (count > function->argument_count + function->optional_count)
            return gsym_status = SYM_TOO_MANY_ARGUMENTS;
    }
    if (function->flags & SYM_NATIVE) {
        function->native_body(result, records, count);
        return gsym_status;
    }
    // The body reads its parameters through gSym->argument_values. The previous array is put back
    // afterwards, so a body that calls another function finds its own parameters again when that
    // call returns.
    ip_pvalue *saved = gSym->argument_values;
    gSym->argument_values = records;
    do_evaluate_tree(result, function->tree);
    gSym->argument_values = saved;
    return gsym_status;
}

// Accepts argument_count up to argument_count + optional_count: with 2 required and 1 optional,
// counts 2 and 3 pass and 1 or 4 fail. On success gsym_status is left as it was, and only the
// return value is zero.
int sym_checked_argument_count(const sym_entry *function, int count)
{
    if (function->argument_count >= 0 &&
        (count < function->argument_count ||
         count > function->argument_count + function->optional_count))
        return gsym_status = SYM_WRONG_ARGUMENT_COUNT;
    return 0;
}

namespace {

int evaluate_function(ip_pvalue *result, sym_entry *function, int count, ip_pvalue *records)
{
    return sym_evaluate_function_body(result, function, count, records);
}

int checked_count(const sym_entry *function, int count) { return sym_checked_argument_count(function, count); }

// Evaluates AND, OR and NOT to an integer 0 or 1. The right operand of AND and OR is evaluated
// only if the left one leaves the answer open, so an error in a skipped operand does not surface.
int evaluate_boolean(ip_pvalue *result, sym_tree *node)
{
    ip_pvalue operand{};
    sym_clear_result(result);
    int truth = 0;
    switch (node->kind) {
    case SYM_AND:
    case SYM_OR: {
        bool is_and = node->kind == SYM_AND;
        if (do_evaluate_tree(&operand, node->left.sub))
            break;
        truth = constant_is_true(&operand);
        // The comparison relies on truth being exactly 0 or 1. For AND, a left value of 0 differs
        // from is_and = 1 and ends the work; for OR, a left value of 1 differs from 0 and does the
        // same.
        if (gsym_status || truth != is_and)
            break;  // and: false decides; or: true decides
        sym_clear_result(&operand);
        if (do_evaluate_tree(&operand, node->right))
            break;
        truth = constant_is_true(&operand);
        break;
    }
    case SYM_NOT:
        if (do_evaluate_tree(&operand, node->left.sub) == 0)
            truth = !constant_is_true(&operand);
        break;
    }
    // Each path out of the switch comes through here, so the operand is released on success and on
    // failure alike.
    sym_clear_result(&operand);
    if (gsym_status)
        return gsym_status;
    result->type = SYM_INTEGER;
    result->ndims = 0;
    result->value.i = truth;
    return 0;
}

// The then and else branches sit in one SYM_THEN_ELSE node, left and right. Only the chosen branch
// is evaluated, so the other may be invalid for the current values. If the chosen branch is a null
// tree, do_evaluate_tree reports SYM_EXPRESSION_UNDEFINED.
int evaluate_if(ip_pvalue *result, sym_tree *condition, sym_tree *pair)
{
    if (!pair || pair->kind != SYM_THEN_ELSE)
        _SYM_internal_error("symeval", __LINE__);
    ip_pvalue test{};
    if (do_evaluate_tree(&test, condition))
        return gsym_status;
    int truth = constant_is_true(&test);
    sym_clear_result(&test);
    if (gsym_status) {
        sym_clear_result(result);
        return gsym_status;
    }
    return do_evaluate_tree(result, truth ? pair->left.sub : pair->right);
}

// Evaluates the expression on the right while the context named by the left operand is in force.
// The name has to evaluate to a string.
int evaluate_context(ip_pvalue *result, sym_tree *node)
{
    ip_pvalue name{};
    if (do_evaluate_tree(&name, node->left.sub))
        return gsym_status;
    if (!sym_is_string(&name)) {
        sym_clear_result(&name);
        return gsym_status = SYM_CONTEXT_NOT_STRING;
    }
    const char *text = static_cast<const char *>(name.value.array);
    // The handler is fetched once, so entering and leaving go to the same one even if evaluating
    // the body installs another.
    sym_context_handler handler = sym_current_context_handler();
    if (handler)
        handler(0, text);
    // Drops any status set while entering; otherwise do_evaluate_tree would return at once without
    // evaluating the body.
    gsym_status = 0;
    int inner = do_evaluate_tree(result, node->right);
    if (handler) {
        // The leave call is made even if the body failed, which keeps enter and leave calls
        // paired. Its return value becomes the status only if the body succeeded, so it cannot
        // replace the body's error.
        int leaving = handler(1, text);
        if (inner == 0)
            gsym_status = leaving;
    }
    // Released only now, because `text` points into this value and the handler needs it on both
    // calls.
    sym_clear_result(&name);
    return gsym_status;
}

void mark_value_stored(sym_entry *entry)
{
    entry->flags |= SYM_DEFINED | SYM_VALUE_SET | SYM_BY_VALUE;
}

// Decides whether an entry may be given a value. An expression entry that was never defined is
// turned into a variable here, so the first assignment to a merely mentioned name works; a defined
// expression or another kind is refused with SYM_NOT_VARIABLE.
int check_variable(sym_entry *entry)
{
    if (!entry)
        return gsym_status = SYM_VARIABLE_UNDEFINED;
    if (entry->kind == SYM_KIND_EXPRESSION && !(entry->flags & SYM_DEFINED)) {
        entry->kind = SYM_KIND_VARIABLE;
        entry->flags &= ~SYM_DIRTY;
    }
    if (entry->kind != SYM_KIND_VARIABLE)
        return gsym_status = SYM_NOT_VARIABLE;
    return 0;
}

// Stores a scalar; an unchanged value set the same way leaves the dependants clean.
int set_scalar(sym_entry *entry, const ip_pvalue &value)
{
    gsym_status = 0;
    if (check_variable(entry))
        return gsym_status;
    const ip_pvalue &old = entry->value;
    unsigned short needed = SYM_DEFINED | SYM_VALUE_SET | SYM_BY_VALUE;
    // The shortcut applies only if the entry already holds a scalar of the same type stored by
    // value. Integer 2 replaced by real 2.0 thus counts as a change, and so does a scalar that
    // replaces an array.
    if ((entry->flags & needed) == needed && old.ndims <= 0 && old.type == value.type) {
        bool same = false;
        switch (value.type) {
        case SYM_INTEGER: same = old.value.i == value.value.i; break;
        // A NaN compares unequal to itself, so storing NaN over NaN takes the full path and marks
        // the dependants again.
        case SYM_REAL: same = old.value.r == value.value.r; break;
        case SYM_COMPLEX: same = old.value.c[0] == value.value.c[0] && old.value.c[1] == value.value.c[1]; break;
        // Only the address is compared. Changing the object behind an unchanged pointer and
        // setting that pointer again leaves the dependants clean.
        case SYM_POINTER: same = old.value.p == value.value.p; break;
        case SYM_CHARACTER: same = old.value.ch == value.value.ch; break;
        }
        if (same)
            return 0;
    }
    mark_value_stored(entry);
    // Nothing caches a volatile variable's value (sym_make_variable_volatile),
    // so its readers need no marking: a counter many expressions read stays
    // one store instead of a walk over all of them.
    if (!(entry->flags & SYM_ALWAYS_DIRTY))
        _SYM_set_references_to_dirty(entry->referrers);
    // The old value is released before the structure copy. `value` must not share storage with it,
    // and whatever it holds passes to the entry.
    sym_clear_result(&entry->value);
    entry->value = value;
    return 0;
}

// Stores a pointer to the caller's block without copying the elements, so the block must stay
// valid while the entry refers to it. Writing into the block later marks nothing dirty; calling
// the setter again does.
template <typename Element>
int set_array(sym_entry *entry, int type, int count, const int *sizes, Element *block)
{
    gsym_status = 0;
    if (check_variable(entry))
        return gsym_status;
    // Clearing SYM_BY_VALUE keeps the unchanged-value shortcut in set_scalar from applying to a
    // variable set by reference. There is no such shortcut here, since equal pointers say nothing
    // about the contents.
    entry->flags = (entry->flags | SYM_DEFINED | SYM_VALUE_SET) & ~SYM_BY_VALUE;
    _SYM_set_references_to_dirty(entry->referrers);
    sym_clear_result(&entry->value);
    if (sym_set_dimensions(&entry->value, count, sizes))
        return gsym_status;
    entry->value.type = static_cast<short>(type);
    entry->value.value.array = block;
    return 0;
}

// Walks an evaluation path: each step's selected arguments become the
// argument values of the body the next step lies in.
int evaluate_eval_path(ip_pvalue *result, sym_tree *node, sym_eval_path_step *path)
{
    // At the end of the path the argument values in force are those of the body that holds `node`.
    // For a context only its name is evaluated, not its body; for a call, `result` is an array
    // with one record for each argument.
    if (!path) {
        if (node->kind == SYM_CONTEXT)
            return do_evaluate_tree(result, node->left.sub);
        if (node->kind == SYM_FUNCTION_CALL)
            return evaluate_arguments(result, node);
        _SYM_internal_error("symeval", __LINE__);
    }
    int n = sym_get_number_of_arguments(path->call);
    // Zeroed memory matters: arguments the step does not select stay empty, and do_free_arguments
    // can still run over the whole list. At least one record is requested, so a call without
    // arguments does not ask for zero bytes.
    auto *records = static_cast<ip_pvalue *>(MMcalloc(n > 0 ? n : 1, sizeof(ip_pvalue)));
    if (!records)
        return gsym_status = SYM_OUT_OF_MEMORY;
    // The arguments are evaluated while the outer argument values are still installed, because
    // they are written in terms of the enclosing body's parameters. If a path leads through f(3)
    // to g(x + 1) inside f, x is 3 when g's argument is evaluated.
    if (evaluate_arguments(records, path->call, path->count, path->positions) == 0) {
        ip_pvalue *saved = gSym->argument_values;
        gSym->argument_values = records;
        evaluate_eval_path(result, node, path->next);
        gSym->argument_values = saved;
    }
    // The status is kept across the cleanup, so that releasing the records cannot alter what the
    // caller sees.
    int status = gsym_status;
    do_free_arguments(records, path->call);
    MMfree(records);
    return gsym_status = status;
}

// Makes the reference's top entry the one under evaluation during the walk and restores the
// previous one afterwards, whether or not the walk failed.
int evaluate_along_reference(ip_pvalue *result, sym_long_reference *reference)
{
    sym_entry *kept = gSym->entry_under_evaluation;
    gSym->entry_under_evaluation = reference->top;
    evaluate_eval_path(result, reference->node, reference->path);
    gSym->entry_under_evaluation = kept;
    return gsym_status;
}

bool continues_chain(int code);
int evaluate_chain(ip_pvalue *result, sym_tree *node);

}  // namespace

int sym_evaluate_call_arguments(ip_pvalue *records, sym_tree *call, int count, const int *positions)
{
    return evaluate_arguments(records, call, count, positions);
}

void sym_free_call_arguments(ip_pvalue *records, sym_tree *call) { do_free_arguments(records, call); }

// Yields the name of the context a reference points at, evaluated with the argument values in
// force there. On success `result` holds a string that the caller releases.
int sym_evaluate_context(ip_pvalue *result, sym_long_reference *reference)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!reference || reference->node->kind != SYM_CONTEXT)
        return gsym_status = SYM_NOT_CONTEXT;
    if (evaluate_along_reference(result, reference))
        return gsym_status;
    if (!sym_is_string(result)) {
        sym_clear_result(result);
        return gsym_status = SYM_CONTEXT_NOT_STRING;
    }
    return 0;
}

// `values` needs room for one record per argument of the referenced call, zeroed or valid
// beforehand because old contents are cleared. Release them with sym_free_arguments and the same
// reference, even after a failure, since earlier arguments may already be filled.
int sym_evaluate_arguments_with_eval_path(ip_pvalue *values, sym_long_reference *reference)
{
    gsym_status = 0;
    if (!reference || reference->node->kind != SYM_FUNCTION_CALL)
        return gsym_status = SYM_NOT_FUNCTION;
    return evaluate_along_reference(values, reference);
}

int sym_free_arguments(ip_pvalue *values, sym_long_reference *reference)
{
    gsym_status = 0;
    if (!reference || reference->node->kind != SYM_FUNCTION_CALL)
        return gsym_status = SYM_NOT_FUNCTION;
    do_free_arguments(values, reference->node);
    return 0;
}

// Central dispatch for one tree node. A status that is already set makes it clear `result` and
// return, so one error stops the rest of an evaluation without a check at every step; a new
// top-level evaluation has to reset gsym_status first.
int do_evaluate_tree(ip_pvalue *result, sym_tree *node)
{
    if (gsym_status) {
        sym_clear_result(result);
        return gsym_status;
    }
    if (!node) {
        // An expression defined from blank text has no tree and no value.
        sym_clear_result(result);
        return gsym_status = SYM_EXPRESSION_UNDEFINED;
    }
    // Bounds the recursion, so a function or expression that refers to itself without end gives an
    // error and does not exhaust the stack.
    if (gSym->evaluation_depth >= SYM_MAX_EVALUATION_DEPTH) {
        sym_clear_result(result);
        return gsym_status = SYM_NESTED_TOO_DEEPLY;
    }
    ++gSym->evaluation_depth;
    sym_tree *saved_node = gSym->node_under_evaluation;
    gSym->node_under_evaluation = node;
    // Cases leave by `break` and not by `return`: the lines after the switch restore the node
    // under evaluation and the depth, and skipping them would leave the depth raised for good.
    switch (node->kind) {
    case SYM_CONSTANT:
        sym_clear_result(result);
        sym_copy_constant(result, node->left.value);
        break;
    case SYM_VARIABLE:
        sym_evaluate(result, node->left.entry);
        break;
    case SYM_ARRAY_MEMBER:
        _SYM_evaluate_array_member(result, node->left.sub, node->right);
        break;
    case SYM_FUNCTION_CALL:
        if (gSym->call_stack)
            dq_push(gSym->call_stack, node);
        _SYM_evaluate_function_in_expression(result, node->left.entry, node->right);
        if (gSym->call_stack)
            dq_get(gSym->call_stack);
        break;
    case SYM_ARGUMENT_VALUE:
    case SYM_ARGUMENT_DERIVATIVE:
        sym_clear_result(result);
        if (!gSym->argument_values)
            _SYM_internal_error("symeval", __LINE__);
        // The node stores the zero-based position of the parameter. The value is copied, since the
        // record still belongs to the call and may be read again by the same body.
        sym_copy_constant(result, &gSym->argument_values[node->left.value->value.i]);
        break;
    case SYM_CONTEXT:
        evaluate_context(result, node);
        break;
    case SYM_NEGATE:
        _SYM_evaluate_negate(result, node->left.sub);
        break;
    case SYM_ADD: case SYM_SUBTRACT: case SYM_MULTIPLY: case SYM_DIVIDE:
        // Only a left operand that is itself one of these four operators makes a chain. For a
        // single operation such as a + b the plain binary path avoids building the vector.
        if (node->left.sub && continues_chain(node->left.sub->kind))
            evaluate_chain(result, node);
        else
            _SYM_evaluate_binary_arithmetic(result, node->left.sub, node->right, node->kind);
        break;
    case SYM_POWER:
    case SYM_EQUALS: case SYM_NOTEQUALS: case SYM_GREATER: case SYM_LESS:
    case SYM_GREATER_EQUAL: case SYM_LESS_EQUAL:
        _SYM_evaluate_binary_arithmetic(result, node->left.sub, node->right, node->kind);
        break;
    case SYM_AND: case SYM_OR: case SYM_NOT:
        evaluate_boolean(result, node);
        break;
    case SYM_IF:
        evaluate_if(result, node->left.sub, node->right);
        break;
    default:
        _SYM_internal_error("symeval", __LINE__);
    }
    gSym->node_under_evaluation = saved_node;
    --gSym->evaluation_depth;
    return gsym_status;
}

// Entry point for the value of a named variable or expression. A clean expression answers from its
// cached value; a dirty or always dirty one walks its tree through sym_evaluate_and_cache.
// `result` receives a copy in either case.
int sym_evaluate(ip_pvalue *result, sym_entry *entry)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (entry->kind == SYM_KIND_EXPRESSION) {
        if (!(entry->flags & SYM_DEFINED))
            return gsym_status = SYM_EXPRESSION_UNDEFINED;
    } else if (entry->kind == SYM_KIND_VARIABLE) {
        if (!(entry->flags & SYM_DEFINED))
            return gsym_status = SYM_VARIABLE_UNDEFINED;
        if (!(entry->flags & SYM_VALUE_SET))
            return gsym_status = SYM_VALUE_NOT_SET;
        // Tells the evaluation in progress that it read a volatile variable, whose value may
        // change without its readers being marked.
        if (entry->flags & SYM_ALWAYS_DIRTY)
            gSym->always_dirty = 1;
    } else {
        return gsym_status = SYM_NOT_EXPRESSION;
    }
    if (entry->kind == SYM_KIND_EXPRESSION && (entry->flags & (SYM_DIRTY | SYM_ALWAYS_DIRTY)))
        return sym_evaluate_and_cache(result, entry, [entry](ip_pvalue *value) { do_evaluate_tree(value, entry->tree); });
    return sym_copy_constant(result, &entry->value);
}

// Calls a function with values supplied by the caller, who keeps them and releases them. Counts
// and types are checked before the body runs.
int sym_evaluate_function(ip_pvalue *result, sym_entry *function, int count, ip_pvalue *values)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!function || !(function->flags & SYM_DEFINED))
        return gsym_status = SYM_FUNCTION_NOT_DEFINED;
    if (count < 0 || checked_count(function, count))
        return gsym_status = SYM_WRONG_ARGUMENT_COUNT;
    // SYM_DEFAULT_ARGUMENT is the highest type accepted, so a value may stand for an argument left
    // to its default; the body check then refuses it in a required position.
    for (int i = 0; i < count; ++i)
        if (values[i].type < 0 || values[i].type > SYM_DEFAULT_ARGUMENT)
            return gsym_status = SYM_ILLEGAL_ARGUMENT_TYPE;
    return evaluate_function(result, function, count, values);
}

// Applies `code` to two operand values into `result`, releasing the operands.
int sym_combine_operands(ip_pvalue *result, ip_pvalue &l, ip_pvalue &r, int code)
{
    auto set_truth = [result](int truth) {
        sym_clear_result(result);
        result->type = SYM_INTEGER;
        result->value.i = truth;
    };
    switch (code) {
    case SYM_ADD: add_constants(result, &l, &r); break;
    case SYM_SUBTRACT: subtract_constants(result, &l, &r); break;
    case SYM_MULTIPLY: sym_multiply_constants(result, &l, &r); break;
    case SYM_DIVIDE: sym_divide_constants(result, &l, &r); break;
    case SYM_POWER: power_constants(result, &l, &r); break;
    case SYM_EQUALS:
    case SYM_NOTEQUALS: {
        // The comparison yields equality as a truth value, so inequality is its negation, formed
        // only if the operands could be compared at all.
        int equal = sym_compare_constants(&l, &r);
        if (gsym_status == 0)
            set_truth(code == SYM_EQUALS ? equal : !equal);
        break;
    }
    // Greater-than is less-than with the operands exchanged: 5 > 3 is computed as 3 < 5. The
    // greater-or-equal case below works the same way.
    case SYM_GREATER: less_than_constants(result, &r, &l); break;
    case SYM_LESS: less_than_constants(result, &l, &r); break;
    case SYM_GREATER_EQUAL: less_than_or_equals_constants(result, &r, &l); break;
    case SYM_LESS_EQUAL: less_than_or_equals_constants(result, &l, &r); break;
    default: _SYM_internal_error("symeval", __LINE__);
    }
    // A result that took over an operand's pointer must not be released with it.
    if (!(l.type == SYM_POINTER && l.ndims <= 0 && result->type == SYM_POINTER && result->value.p == l.value.p))
        sym_clear_result(&l);
    if (!(r.type == SYM_POINTER && r.ndims <= 0 && result->type == SYM_POINTER && result->value.p == r.value.p))
        sym_clear_result(&r);
    return gsym_status;
}

namespace {

int combine_operands(ip_pvalue *result, ip_pvalue &l, ip_pvalue &r, int code)
{
    return sym_combine_operands(result, l, r, code);
}

// Relies on the codes of add, subtract, multiply and divide being consecutive, with SYM_ADD lowest
// and SYM_DIVIDE highest. A code inserted between them would be taken for a chain link.
bool continues_chain(int code) { return code >= SYM_ADD && code <= SYM_DIVIDE; }

// A chain of the four arithmetic operators leaning left (a sum or product as
// long as its text) is evaluated from its innermost node out, each node's
// right operand and then the operation, without recursing along it.
int evaluate_chain(ip_pvalue *result, sym_tree *node)
{
    std::vector<sym_tree *> chain;
    try {
        for (sym_tree *link = node; link && continues_chain(link->kind); link = link->left.sub)
            chain.push_back(link);
    } catch (const std::bad_alloc &) {
        sym_clear_result(result);
        return gsym_status = SYM_OUT_OF_MEMORY;
    }
    ip_pvalue accumulated{};
    if (do_evaluate_tree(&accumulated, chain.back()->left.sub)) {
        sym_clear_result(result);
        return gsym_status;
    }
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        // do_evaluate_tree set this for the outermost node only. The inner links are not visited
        // by recursion, so each is recorded here before its operation runs.
        gSym->node_under_evaluation = *link;
        ip_pvalue r{};
        if (do_evaluate_tree(&r, (*link)->right)) {
            sym_clear_result(&accumulated);
            sym_clear_result(result);
            return gsym_status;
        }
        bool outermost = *link == node;
        ip_pvalue combined{};
        // Intermediate results go to a local value and only the last operation writes `result`, so
        // the caller does not see a partial sum.
        ip_pvalue *into = outermost ? result : &combined;
        if (combine_operands(into, accumulated, r, (*link)->kind)) {
            if (!outermost)
                sym_clear_result(&combined);
            sym_clear_result(result);
            return gsym_status;
        }
        // combine_operands has already dealt with the old accumulated value, so this structure
        // copy hands over ownership and `combined` is not cleared.
        if (!outermost)
            accumulated = combined;
    }
    gSym->node_under_evaluation = node;
    return gsym_status;
}
} // namespace

int _SYM_evaluate_binary_arithmetic(ip_pvalue *result, sym_tree *left, sym_tree *right, int code)
{
    ip_pvalue l{}, r{};
    if (do_evaluate_tree(&l, left)) {
        sym_clear_result(result);
        return gsym_status;
    }
    if (do_evaluate_tree(&r, right)) {
        sym_clear_result(&l);
        sym_clear_result(result);
        return gsym_status;
    }
    // Both operands are handed over here; sym_combine_operands releases them, so they must not be
    // cleared again.
    return combine_operands(result, l, r, code);
}

int _SYM_evaluate_array_member(ip_pvalue *result, sym_tree *array, sym_tree *indices)
{
    if (gsym_status)
        return gsym_status;
    ip_pvalue value{};
    if (do_evaluate_tree(&value, array))
        return gsym_status;
    int count = 0;
    for (sym_tree *index = indices; index; index = index->right)
        ++count;
    // A scalar has no dimensions, so indexing it with one or more indices fails with
    // SYM_INDEX_COUNT.
    int dimensions = value.ndims > 0 ? value.ndims : 0;
    if (count != dimensions) {
        sym_clear_result(&value);
        return gsym_status = SYM_INDEX_COUNT;
    }
    long position = 0;
    int i = 0;
    for (sym_tree *index = indices; index; index = index->right, ++i) {
        ip_pvalue number{};
        if (do_evaluate_tree(&number, index->left.sub)) {
            sym_clear_result(&value);
            return gsym_status;
        }
        int status = 0;
        // Indices are one-based integers. Each is checked against its own dimension before it
        // enters the offset, so the offset stays inside the array.
        if (number.ndims > 0 || number.type != SYM_INTEGER)
            status = SYM_INDEX_NOT_INTEGER;
        else if (number.value.i < 1)
            status = SYM_INDEX_NOT_POSITIVE;
        else if (number.value.i > value.dims[i])
            status = SYM_INDEX_TOO_LARGE;
        if (status) {
            sym_clear_result(&number);
            sym_clear_result(&value);
            return gsym_status = status;
        }
        // The last index varies fastest. In an array of dimensions {3, 4}, the indices 2, 3 give 0
        // * 3 + 1 = 1 and then 1 * 4 + 2 = 6, the seventh element.
        position = position * value.dims[i] + (number.value.i - 1);
    }
    sym_clear_result(result);
    int size = sym_element_size(value.type);
    const char *element = static_cast<const char *>(value.value.array) + position * size;
    result->type = value.type;
    result->ndims = 0;
    // The element has to be copied out before the array value is cleared, because `element` points
    // into that value.
    std::memcpy(&result->value, element, size);
    sym_clear_result(&value);
    return 0;
}

namespace {

// A call site of a folding function, keyed by its first argument node: its
// table, or no fold when its trailing arguments are not all constants.
struct FoldSite {
    const SymCallFold *fold = nullptr;
    void *table = nullptr;
};

std::vector<const SymCallFold *> &registered_folds()
{
    static std::vector<const SymCallFold *> folds;
    return folds;
}

// Never destroyed: a site's table is released when its call's tree is freed,
// and trees the engine still holds at exit keep theirs reachable to the end.
std::unordered_map<const sym_tree *, FoldSite> &fold_sites()
{
    static auto *sites = new std::unordered_map<const sym_tree *, FoldSite>;
    return *sites;
}

// Matches on the native body, so functions that share a body share its fold. Undefined functions
// and those with a tree body have none.
const SymCallFold *fold_of(const sym_entry *function)
{
    const unsigned short native = SYM_NATIVE | SYM_DEFINED;
    if ((function->flags & native) != native)
        return nullptr;
    for (const SymCallFold *fold : registered_folds())
        if (fold->body == function->native_body)
            return fold;
    return nullptr;
}

// True when a function of a fixed argument count takes `count` constants
// (none left to its default among the required ones) as the call would;
// a call it refuses runs as usual and reports. Such a function folds only
// with no leading arguments, whose kinds are known at the first evaluation.
bool counted_as_the_call(const sym_entry *function, const SymCallFold *fold, const ip_pvalue *constants, int count)
{
    const int required = function->argument_count;
    if (required < 0)
        return true;
    if (fold->leading != 0 || count < required || count > required + function->optional_count)
        return false;
    for (int k = 0; k < required; ++k)
        if (constants[k].type == SYM_DEFAULT_ARGUMENT)
            return false;
    return true;
}

// The site of a call, read at its first evaluation: the constants after the
// leading arguments go to the fold's table once.
const FoldSite *fold_site(const sym_entry *function, const SymCallFold *fold, const sym_tree *arguments)
{
    std::unordered_map<const sym_tree *, FoldSite> &sites = fold_sites();
    // A site once recorded is final, including one without a fold, so the constants are examined
    // only at the first evaluation of a call.
    if (auto found = sites.find(arguments); found != sites.end())
        return &found->second;
    FoldSite site;
    try {
        std::vector<ip_pvalue> constants;
        int position = 0;
        bool all_constant = true;
        for (const sym_tree *node = arguments; node && all_constant; node = node->right, ++position)
            if (position >= fold->leading) {
                all_constant = node->left.sub->kind == SYM_CONSTANT;
                if (all_constant)
                    constants.push_back(*node->left.sub->left.value);
            }
        // At least one constant must follow the leading arguments. With leading = 1, f(x, 1, 2)
        // ends at position 3 and folds over {1, 2}, whereas f(x) ends at position 1 and does not.
        if (all_constant && position > fold->leading &&
            counted_as_the_call(function, fold, constants.data(), static_cast<int>(constants.size()))) {
            site.table = fold->build(constants.data(), static_cast<int>(constants.size()));
            site.fold = site.table ? fold : nullptr;
        }
        // Map elements keep their address when the map grows. That is needed because evaluating
        // the leading arguments may add further sites while the caller still uses this one.
        return &sites.emplace(arguments, site).first->second;
    } catch (const std::bad_alloc &) {
        // Recording the site failed after the table was built, so nothing else would release the
        // table. The null return sends the call down the usual path.
        if (site.table)
            fold->release(site.table);
        return nullptr;
    }
}

// Evaluates a folded call from its leading arguments and its table; false
// when the call is to run as usual (nothing is left in `result` then).
bool evaluate_folded(ip_pvalue *result, sym_entry *function, sym_tree *arguments, const FoldSite &site)
{
    const int leading = site.fold->leading;
    // Only the leading records are read (and released) below.
    ip_pvalue records[kFixedArguments];
    std::fill_n(records, leading, ip_pvalue{});
    // A temporary call node on the stack gives the bare argument list the shape evaluate_arguments
    // expects.
    sym_tree call{SYM_FUNCTION_CALL, {nullptr}, arguments};
    call.left.entry = function;
    int kept_attribute = gSym->argument_attribute;
    gSym->argument_attribute = function->flags & SYM_ARGUMENT_ATTRIBUTE;
    evaluate_arguments(records, &call, leading);
    gSym->argument_attribute = kept_attribute;
    // A leading argument that fails fails the call as it would unfolded:
    // the arguments are evaluated in order and these come first.
    bool answered = gsym_status != 0 || site.fold->evaluate(result, records, site.table);
    int status = gsym_status;
    const sym_tree *node = arguments;
    for (int k = 0; k < leading && node; ++k, node = node->right) {
        if (shares_record(node->left.sub))
            std::memset(&records[k], 0, sizeof(ip_pvalue));
        else
            sym_clear_result(&records[k]);
    }
    if (answered && (function->flags & SYM_ALWAYS_DIRTY))
        gSym->always_dirty = 1;
    gsym_status = status;
    return answered;
}

} // namespace

bool sym_function_has_call_fold(const sym_entry *function) { return fold_of(function) != nullptr; }

// Keeps the pointer and not a copy, so the fold must live as long as calls may be evaluated.
// Registering a second fold for a known body succeeds but leaves the first in place.
int sym_register_call_fold(const SymCallFold *fold)
{
    ++sym_tree_generation;
    if (!fold || !fold->body || fold->leading < 0 || fold->leading > kFixedArguments)
        return gsym_status = SYM_ILLEGAL_ARGUMENT_TYPE;
    std::vector<const SymCallFold *> &folds = registered_folds();
    for (const SymCallFold *known : folds)
        if (known->body == fold->body)
            return 0;
    try {
        folds.push_back(fold);
    } catch (const std::bad_alloc &) {
        return gsym_status = SYM_OUT_OF_MEMORY;
    }
    return 0;
}

// Must run when an argument list node is freed. Sites are keyed by address, and a new node
// allocated at the same place would otherwise inherit the old table.
void sym_forget_call_site(const sym_tree *node)
{
    std::unordered_map<const sym_tree *, FoldSite> &sites = fold_sites();
    if (sites.empty())
        return;
    auto found = sites.find(node);
    if (found == sites.end())
        return;
    if (found->second.fold)
        found->second.fold->release(found->second.table);
    sites.erase(found);
}

// Evaluates a call met inside a tree. A usable fold is tried first; otherwise the count is
// checked, all arguments are evaluated, the body runs and the records are released. A call without
// arguments never folds, as there is no node to key its site by.
int _SYM_evaluate_function_in_expression(ip_pvalue *result, sym_entry *function, sym_tree *arguments)
{
    sym_clear_result(result);
    if (const SymCallFold *fold = arguments ? fold_of(function) : nullptr)
        if (const FoldSite *site = fold_site(function, fold, arguments); site && site->fold)
            if (evaluate_folded(result, function, arguments, *site))
                return gsym_status;
    int count = 0;
    for (sym_tree *node = arguments; node; node = node->right)
        ++count;
    if (checked_count(function, count))
        return gsym_status;
    ip_pvalue fixed[kFixedArguments] = {};
    ip_pvalue *records = fixed;
    if (count > kFixedArguments) {
        records = static_cast<ip_pvalue *>(MMcalloc(count, sizeof(ip_pvalue)));
        if (!records)
            return gsym_status = SYM_OUT_OF_MEMORY;
    }
    sym_tree call{SYM_FUNCTION_CALL, {nullptr}, arguments};
    call.left.entry = function;
    int kept_attribute = gSym->argument_attribute;
    // The flag describes the called function while its arguments are evaluated. It is restored
    // before the body runs, so calls nested in the arguments or the body do not disturb the
    // surrounding one.
    gSym->argument_attribute = function->flags & SYM_ARGUMENT_ATTRIBUTE;
    evaluate_arguments(records, &call);
    gSym->argument_attribute = kept_attribute;
    if (gsym_status == 0)
        evaluate_function(result, function, count, records);
    // The records are released even if an argument or the body failed; the saved status is
    // returned after that cleanup.
    int status = gsym_status;
    do_free_arguments(records, &call);
    if (records != fixed)
        MMfree(records);
    if (function->flags & SYM_ALWAYS_DIRTY)
        gSym->always_dirty = 1;
    return gsym_status = status;
}

// Like the other scalar setters, builds the value locally and leaves checking, the unchanged-value
// test and marking of dependants to set_scalar. A null entry is reported as
// SYM_VARIABLE_UNDEFINED.
int sym_set_integer_variable_by_value(sym_entry *entry, int value)
{
    ip_pvalue v{};
    sym_set_integer(&v, value);
    return set_scalar(entry, v);
}

int sym_set_real_variable_by_value(sym_entry *entry, double value)
{
    ip_pvalue v{};
    sym_set_real(&v, value);
    return set_scalar(entry, v);
}

int sym_set_complex_variable_by_value(sym_entry *entry, double re, double im)
{
    ip_pvalue v{};
    sym_set_complex(&v, re, im);
    return set_scalar(entry, v);
}

int sym_set_pointer_variable_by_value(sym_entry *entry, void *value)
{
    ip_pvalue v{};
    sym_set_pointer(&v, value);
    return set_scalar(entry, v);
}

int sym_set_character_variable_by_value(sym_entry *entry, char value)
{
    ip_pvalue v{};
    v.type = SYM_CHARACTER;
    v.value.ch = value;
    return set_scalar(entry, v);
}

// Stores the value without marking the dependants, so cached expressions keep their old results
// until something else dirties them. The entry is not checked: it must be non-null and a variable.
int sym_set_real_variable_by_value_only(sym_entry *entry, double value)
{
    mark_value_stored(entry);
    sym_clear_result(&entry->value);
    entry->value.type = SYM_REAL;
    entry->value.value.r = value;
    return 0;
}

void sym_make_variable_volatile(sym_entry *entry)
{
    if (!entry || entry->kind != SYM_KIND_VARIABLE || (entry->flags & SYM_ALWAYS_DIRTY))
        return;
    // What was cached from the last value is dropped once; from here on the
    // readers of the variable keep no cache.
    _SYM_set_references_to_dirty(entry->referrers);
    entry->flags |= SYM_ALWAYS_DIRTY;
}

// Marks the dependants always dirty, not merely dirty, so that they are not served from a cache
// afterwards. Like the value-only setter, it does not check the entry.
int sym_set_real_variable_by_always_dirty_value(sym_entry *entry, double value)
{
    mark_value_stored(entry);
    _SYM_set_references_to_always_dirty(entry->referrers);
    sym_clear_result(&entry->value);
    entry->value.type = SYM_REAL;
    entry->value.value.r = value;
    return 0;
}

int sym_set_integer_array_by_reference(sym_entry *entry, int count, const int *sizes, int *block)
{
    return set_array(entry, SYM_INTEGER, count, sizes, block);
}

int sym_set_real_array_by_reference(sym_entry *entry, int count, const int *sizes, double *block)
{
    return set_array(entry, SYM_REAL, count, sizes, block);
}

// An element is two doubles, real part first, so sizes {3} describe a block of six doubles.
int sym_set_complex_array_by_reference(sym_entry *entry, int count, const int *sizes, double *block)
{
    return set_array(entry, SYM_COMPLEX, count, sizes, block);
}

int sym_set_pointer_array_by_reference(sym_entry *entry, int count, const int *sizes, void **block)
{
    return set_array(entry, SYM_POINTER, count, sizes, block);
}

int sym_set_character_array_by_reference(sym_entry *entry, int count, const int *sizes, char *block)
{
    return set_array(entry, SYM_CHARACTER, count, sizes, block);
}
