// Symbolic first derivatives of expressions and functions, built as trees,
// simplified, and cached on their source for each set of variables.
#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "sym/sym_internal.h"
#include "utils/utils.h"

namespace {

// Argument count of the function whose body is being differentiated.
int number_of_arguments = 0;

// Whether an expression depends on the variables, remembered for the length of
// one outermost derivative request (trees do not change meanwhile): shared
// sub-expressions would otherwise be walked once per path through them.
std::unordered_map<const sym_entry *, int> dependence_memo;
// Nested requests share one memo: a derivative may ask for the derivatives of the expressions and
// functions it refers to, and each of those requests raises the depth again.
int request_depth = 0;

// Both sym_derivative and sym_make_derivative_entry hold one of these on the stack, so every early
// return lowers the depth again.
struct DerivativeRequest {
    DerivativeRequest()
    {
        // The memo is keyed by entry alone, not by variable list. Answers kept from an earlier
        // outermost request may belong to other variables, so they must go before the first
        // look-up. Nested requests pass the same list on and may reuse them.
        if (request_depth++ == 0)
            dependence_memo.clear();
    }
    ~DerivativeRequest() { --request_depth; }
};

// Lists end with a null pointer, and a null list counts as empty. Entries are compared by
// identity, not by name.
bool in_list(sym_entry **variables, const sym_entry *entry)
{
    for (sym_entry **v = variables; v && *v; ++v)
        if (*v == entry)
            return true;
    return false;
}

int list_length(sym_entry **variables)
{
    int n = 0;
    while (variables && variables[n])
        ++n;
    return n;
}

int dependence(const sym_tree *node, sym_entry **variables, bool arguments_depend);

// Mutually recursive with dependence(): this follows an expression entry into its tree, that one
// walks the tree. The result holds only for the list of the running request.
int variable_dependence(const sym_entry *entry, sym_entry **variables)
{
    // The list is checked before the body, so a listed expression counts as an independent
    // variable whatever its own tree refers to.
    if (in_list(variables, entry))
        return 1;
    if (entry->kind != SYM_KIND_EXPRESSION || !entry->tree)
        return 0;
    auto known = dependence_memo.find(entry);
    if (known != dependence_memo.end())
        return known->second;
    int result = dependence(entry->tree, variables, false);
    dependence_memo[entry] = result;
    return result;
}

// Whether a tree depends on the variables. It walks with a stack of its own
// (trees can be as long as their text) and recurses only into the bodies of
// the functions it calls.
int dependence(const sym_tree *node, sym_entry **variables, bool arguments_depend)
{
    std::vector<const sym_tree *> pending;
    try {
        for (;;) {
            const sym_tree *next = nullptr;
            if (node) {
                switch (node->kind) {
                case SYM_CONSTANT:
                    break;
                case SYM_VARIABLE:
                    if (variable_dependence(node->left.entry, variables))
                        return 1;
                    break;
                case SYM_FUNCTION_CALL: {
                    // A native function has no tree to walk, so apart from SYM_ALWAYS_DIRTY, which
                    // counts as dependent, only its arguments matter. For the others the body is
                    // walked with arguments_depend false, because the actual arguments of this
                    // call are walked next, from node->right.
                    const sym_entry *f = node->left.entry;
                    if (f->flags & SYM_NATIVE) {
                        if (f->flags & SYM_ALWAYS_DIRTY)
                            return 1;
                    } else if (dependence(f->tree, variables, false)) {
                        return 1;
                    }
                    next = node->right;
                    break;
                }
                case SYM_CONTEXT:
                    next = node->right;
                    break;
                // While a function body is being differentiated its arguments stand for unknown
                // functions of the variables, so callers pass true there. Elsewhere an argument
                // adds no dependence of its own.
                case SYM_ARGUMENT_VALUE:
                case SYM_ARGUMENT_DERIVATIVE:
                    if (arguments_depend)
                        return 1;
                    break;
                case SYM_NEGATE:
                case SYM_NOT:
                    next = node->left.sub;
                    break;
                default:
                    if (!sym_has_two_operands(node->kind))
                        _SYM_internal_error("symderiv", __LINE__);
                    // The right operand waits on the stack while the walk goes down the left, so a
                    // long left-leaning chain costs heap space and no call depth.
                    if (node->right)
                        pending.push_back(node->right);
                    next = node->left.sub;
                    break;
                }
            }
            if (!next) {
                if (pending.empty())
                    return 0;
                next = pending.back();
                pending.pop_back();
            }
            node = next;
        }
    } catch (const std::bad_alloc &) {
        // Returning 0 here does not mean independent; gsym_status carries the failure.
        gsym_status = SYM_OUT_OF_MEMORY;
        return 0;
    }
}

// The form used during differentiation, where the tree may be a function body and its arguments
// must count as dependent.
int dep(const sym_tree *node, sym_entry **variables) { return dependence(node, variables, true); }

sym_tree *real(double value)
{
    ip_pvalue v{};
    sym_set_real(&v, value);
    return _SYM_alloc_constant(&v);
}

// Derivatives never share nodes with their source: the two trees are freed separately, so every
// operand reused in a result is copied.
sym_tree *copy(const sym_tree *node) { return _SYM_copy_tree(node); }
sym_tree *make(int kind, sym_tree *left, sym_tree *right) { return _SYM_alloc_tree(kind, left, right); }

// Returns the current gsym_status, so callers must have cleared it first. An empty list passes. An
// expression may not be differentiated with respect to itself; for functions a null is passed and
// that test never applies.
int check_derivative_list(sym_entry *expression, sym_entry **variables)
{
    if (!variables)
        return gsym_status = SYM_ILLEGAL_DERIVATIVE_LIST;
    for (sym_entry **v = variables; *v; ++v) {
        sym_entry *entry = *v;
        bool usable = (entry->kind == SYM_KIND_VARIABLE || entry->kind == SYM_KIND_EXPRESSION) &&
                      (entry->flags & SYM_DEFINED) && entry != expression;
        if (!usable)
            return gsym_status = SYM_ILLEGAL_DERIVATIVE_LIST;
    }
    return gsym_status;
}

// Later tests overwrite earlier ones: an undefined entry that is no function reports
// SYM_NOT_FUNCTION. A function that is itself a derivative is refused, so function derivatives
// stop at first order.
int test_derivative_arguments(sym_entry *function, sym_entry **variables)
{
    if (!function)
        return gsym_status = SYM_FUNCTION_NOT_DEFINED;
    if (!(function->flags & SYM_DEFINED))
        gsym_status = SYM_FUNCTION_NOT_DEFINED;
    if (function->kind != SYM_KIND_FUNCTION)
        gsym_status = SYM_NOT_FUNCTION;
    if (function->derivative_of)
        gsym_status = SYM_HIGHER_DERIVATIVE;
    if (gsym_status)
        return gsym_status;
    return check_derivative_list(nullptr, variables);
}

// Order does not matter: stored {x, y} matches requested {y, x}, with found 2 and length 2. Stored
// {x} does not match {x, y}, as found is 1 against 2.
int compare_var_lists(sym_entry **stored, sym_entry **requested)
{
    // A record stored without a list answers a request for any variables.
    if (!stored || !requested)
        return 1;
    int found = 0;
    for (sym_entry **s = stored; *s; ++s) {
        bool present = false;
        for (sym_entry **r = requested; *r; ++r)
            if (*r == *s) {
                ++found;
                present = true;
            }
        if (!present)
            return 0;
    }
    return found == list_length(requested);
}

sym_entry *get_existing_derivative(sym_derivative_record *list, sym_entry **variables)
{
    for (; list; list = list->next)
        if (compare_var_lists(list->variables, variables))
            return list->derivative;
    return nullptr;
}

// Applies the chain rule by calling a derivative function g with twice the arguments: f(u, v)
// becomes g(u, v, u', v'). The body of g refers to the second half through SYM_ARGUMENT_DERIVATIVE
// nodes.
sym_tree *diff_function(const sym_tree *node, sym_entry **variables)
{
    sym_entry *f = node->left.entry;
    if (!dep(node->right, variables)) {
        if ((f->flags & SYM_NATIVE) && !(f->flags & SYM_ALWAYS_DIRTY))
            return real(0.0);
        // The body is asked with its arguments counted as dependent, so a function that uses its
        // arguments is not cut short here even if they are all constant. It gets a call whose
        // derivative arguments are 0.0.
        if (!(f->flags & SYM_NATIVE) && !dependence(f->tree, variables, true))
            return real(0.0);
    }
    sym_entry *g = sym_make_derivative_entry(f, variables);
    if (!g)
        return nullptr;
    sym_tree *call = sym_alloc_call(g, nullptr);
    if (!call)
        return nullptr;
    // Such a native derivative gets integer zeros in place of the argument values. They still fill
    // their positions, so the derivative arguments start at the same place as for any other
    // function.
    bool zero_values = (g->flags & SYM_NATIVE) && (g->flags & SYM_NATIVE_ZERO_ARGS);
    sym_tree **tail = &call->right;
    for (const sym_tree *argument = node->right; argument && tail && !gsym_status; argument = argument->right)
        tail = _SYM_append_function_argument(tail, zero_values ? _SYM_alloc_integer(0) : copy(argument->left.sub));
    // An argument that does not depend still takes its slot, as 0.0. Leaving it out would shift
    // the later derivatives onto the wrong arguments.
    for (const sym_tree *argument = node->right; argument && tail && !gsym_status; argument = argument->right) {
        const sym_tree *value = argument->left.sub;
        tail = _SYM_append_function_argument(tail, dep(value, variables) ? do_differentiation(value, variables)
                                                                          : real(0.0));
    }
    if (gsym_status) {
        _SYM_free_tree(call);
        return nullptr;
    }
    return call;
}

// Sums shorter than this are differentiated term by term through the
// recursion below; a longer one along its chain, without recursing.
constexpr int kLongSum = 64;

bool is_sum(int kind) { return kind == SYM_ADD || kind == SYM_SUBTRACT; }

// Counts operators down the left side only and gives up at 65, so the test stays cheap on huge
// sums. A chain of 64 operators still goes through the recursion.
bool long_sum(const sym_tree *node)
{
    int terms = 0;
    for (; node && is_sum(node->kind) && terms <= kLongSum; node = node->left.sub)
        ++terms;
    return terms > kLongSum;
}

// The derivative of a chain of sums and differences, node by node from the
// outermost one in, as the recursion would build it: a node whose left side
// depends keeps that side's derivative, with its right operand's joined on
// when that depends too.
sym_tree *differentiate_sum(const sym_tree *node, sym_entry **variables)
{
    // For ((a + b) - c) + d the chain holds the nodes of +d, -c and +b in that order, and a is the
    // innermost operand.
    std::vector<const sym_tree *> chain;
    std::vector<char> right_depends;
    for (; node && is_sum(node->kind); node = node->left.sub) {
        chain.push_back(node);
        right_depends.push_back(dep(node->right, variables) ? 1 : 0);
    }
    const sym_tree *innermost = node;
    // left_depends[i]: whether the left side of chain[i] depends.
    std::vector<char> left_depends(chain.size());
    // Carried outwards from the innermost operand: a node's left side depends if that operand or
    // any right operand further in does. Asking dep() for each left side would walk the inner
    // nodes again and again.
    bool below = dep(innermost, variables);
    for (size_t i = chain.size(); i-- > 0;) {
        left_depends[i] = below ? 1 : 0;
        below = below || right_depends[i];
    }
    // The right operands' derivatives, outermost first, and the pending joins.
    std::vector<sym_tree *> parts(chain.size(), nullptr);
    size_t deepest = chain.size(); // the first node whose left side does not depend
    for (size_t i = 0; i < chain.size() && !gsym_status; ++i) {
        if (right_depends[i])
            parts[i] = do_differentiation(chain[i]->right, variables);
        // Nothing further in depends, so the rest of the chain contributes no term. In ((a + b) -
        // c) + d with only c and d dependent, this stops at the node of -c; the result starts as
        // -(c') and is then joined to (-(c')) + d'.
        if (!left_depends[i]) {
            deepest = i;
            break;
        }
    }
    sym_tree *result = nullptr;
    if (deepest == chain.size()) {
        result = do_differentiation(innermost, variables);
    } else {
        const sym_tree *n = chain[deepest];
        // The 0.0 case arises only at the outermost node, when the whole sum is independent.
        // Further in, the node outside has already found that this one depends, and its left side
        // does not, so its right operand must.
        if (right_depends[deepest])
            result = n->kind == SYM_ADD ? parts[deepest] : make(SYM_NEGATE, parts[deepest], nullptr);
        else
            result = real(0.0);
        // The part now belongs to result; clearing the slot keeps the clean-up loop below from
        // freeing it a second time.
        parts[deepest] = nullptr;
    }
    // Joins from the inside out. A node whose right operand does not depend is skipped, and the
    // result passes through it unchanged.
    for (size_t i = std::min(deepest, chain.size()); i-- > 0;) {
        if (right_depends[i]) {
            result = make(chain[i]->kind, result, parts[i]);
            parts[i] = nullptr;
        }
    }
    for (sym_tree *part : parts)
        _SYM_free_tree(part);
    return result;
}

// Builds a new tree for one node and leaves the source alone. On failure it may return a partly
// built tree, so the recursion goes through do_differentiation, which frees it.
sym_tree *differentiate(const sym_tree *node, sym_entry **variables)
{
    // The left side of a constant, variable or call is a value or an entry, not a tree, so a may
    // be used only in the cases where it is an operand.
    const sym_tree *a = node->left.sub, *b = node->right;
    auto d = [variables](const sym_tree *t) { return do_differentiation(t, variables); };
    switch (node->kind) {
    case SYM_CONSTANT:
        if (node->left.value->ndims <= 0 && node->left.value->type == SYM_DEFAULT_ARGUMENT)
            return _SYM_alloc_default_function_argument();
        return real(0.0);
    case SYM_VARIABLE: {
        sym_entry *r = node->left.entry;
        // Tested before the expression case, so a listed expression gives 1.0 rather than the
        // derivative of its body.
        if (in_list(variables, r))
            return real(1.0);
        if (r->kind != SYM_KIND_EXPRESSION || !dependence(r->tree, variables, false))
            return real(0.0);
        // The result refers to the other expression's own cached derivative instead of copying its
        // tree, so several users of one sub-expression share one derivative entry.
        sym_entry *derivative = sym_derivative(r, variables);
        return derivative ? sym_alloc_reference(derivative) : nullptr;
    }
    case SYM_ARRAY_MEMBER:
        // Only the array may vary: the derivative of a[i] is a'[i] with the same index. A
        // dependent index is an error, not a zero.
        if (dep(b, variables)) {
            gsym_status = SYM_INDEX_DEPENDS;
            return nullptr;
        }
        if (!dep(a, variables))
            return real(0.0);
        return make(SYM_ARRAY_MEMBER, d(a), copy(b));
    case SYM_FUNCTION_CALL:
        return diff_function(node, variables);
    // Matches the argument layout diff_function builds: in a function of two arguments, the
    // derivative of argument i is found at i + 2.
    case SYM_ARGUMENT_VALUE:
        return _SYM_alloc_argument_value(SYM_ARGUMENT_DERIVATIVE,
                                         node->left.value->value.i + number_of_arguments);
    case SYM_CONTEXT:
        if (!dep(b, variables))
            return real(0.0);
        return make(SYM_CONTEXT, copy(a), d(b));
    case SYM_NEGATE:
        return make(SYM_NEGATE, d(a), nullptr);
    case SYM_ADD:
    case SYM_SUBTRACT: {
        if (long_sum(node))
            return differentiate_sum(node, variables);
        bool da = dep(a, variables), db = dep(b, variables);
        if (da && db)
            return make(node->kind, d(a), d(b));
        if (da)
            return d(a);
        if (db)
            return node->kind == SYM_ADD ? d(b) : make(SYM_NEGATE, d(b), nullptr);
        return real(0.0);
    }
    // Only the terms whose factor depends are built, so 3 * x gives 3 * 1.0 with no zero term.
    // Tidying the constants is left to the simplifier.
    case SYM_MULTIPLY: {
        bool da = dep(a, variables), db = dep(b, variables);
        if (da && db)
            return make(SYM_ADD, make(SYM_MULTIPLY, copy(a), d(b)), make(SYM_MULTIPLY, copy(b), d(a)));
        if (db)
            return make(SYM_MULTIPLY, copy(a), d(b));
        if (da)
            return make(SYM_MULTIPLY, copy(b), d(a));
        return real(0.0);
    }
    case SYM_DIVIDE: {
        bool da = dep(a, variables), db = dep(b, variables);
        // A function rather than a ready-made tree, so that the branch with a constant divisor,
        // which needs no square, has nothing to free.
        auto b_squared = [&] { return make(SYM_POWER, copy(b), _SYM_alloc_integer(2)); };
        if (da && db)
            return make(SYM_DIVIDE,
                        make(SYM_SUBTRACT, make(SYM_MULTIPLY, copy(b), d(a)), make(SYM_MULTIPLY, copy(a), d(b))),
                        b_squared());
        if (db)
            return make(SYM_NEGATE, make(SYM_DIVIDE, make(SYM_MULTIPLY, copy(a), d(b)), b_squared()), nullptr);
        if (da)
            return make(SYM_DIVIDE, d(a), copy(b));
        return real(0.0);
    }
    // The base contributes b * a^(b-1) * a' and the exponent a^b * b' * ln(a). So x^3 gives (3 *
    // x^(3-1)) * 1.0, and 2^x gives ((2^x) * 1.0) * ln(2); ln appears only when the exponent
    // depends.
    case SYM_POWER: {
        bool da = dep(a, variables), db = dep(b, variables);
        sym_tree *p1 = nullptr, *p2 = nullptr;
        if (da)
            p1 = make(SYM_MULTIPLY,
                      make(SYM_MULTIPLY, copy(b),
                           make(SYM_POWER, copy(a), make(SYM_SUBTRACT, copy(b), _SYM_alloc_integer(1)))),
                      d(a));
        if (db) {
            // ln is always the built-in, whatever a directory calls ln.
            sym_tree *log_call = sym_alloc_call(sym_ln_function(), nullptr);
            if (log_call)
                _SYM_alloc_function_argument(log_call, copy(a));
            p2 = make(SYM_MULTIPLY, make(SYM_MULTIPLY, make(SYM_POWER, copy(a), copy(b)), d(b)), log_call);
        }
        if (da && db)
            return make(SYM_ADD, p1, p2);
        if (da)
            return p1;
        if (db)
            return p2;
        return real(0.0);
    }
    case SYM_AND: case SYM_OR: case SYM_NOT:
    case SYM_EQUALS: case SYM_NOTEQUALS: case SYM_GREATER: case SYM_LESS:
    case SYM_GREATER_EQUAL: case SYM_LESS_EQUAL:
        return copy(node);
    // The condition is copied, not differentiated, and its own dependence is ignored. With x > 0
    // as condition, x as one branch and 3 as the other, the result keeps x > 0 and chooses between
    // 1.0 and 0.0.
    case SYM_IF: {
        if (!b || b->kind != SYM_THEN_ELSE)
            _SYM_internal_error("symderiv", __LINE__);
        const sym_tree *t = b->left.sub, *f = b->right;
        bool dt = dep(t, variables), df = dep(f, variables);
        if (!dt && !df)
            return real(0.0);
        return make(SYM_IF, copy(a),
                    make(SYM_THEN_ELSE, dt ? d(t) : real(0.0), df ? d(f) : real(0.0)));
    }
    default:
        _SYM_internal_error("symderiv", __LINE__);
    }
}

}  // namespace

// The gate every recursive step passes. Once gsym_status is set, further calls return null at
// once, and each level frees what it had built, so a caller gets a tree only when the status is
// clear.
sym_tree *do_differentiation(const sym_tree *tree, sym_entry **variables)
{
    if (gsym_status || !tree)
        return nullptr;
    sym_tree *result = differentiate(tree, variables);
    if (gsym_status) {
        _SYM_free_tree(result);
        return nullptr;
    }
    return result;
}

int _SYM_add_derivative(sym_derivative_record **slot, sym_entry *derivative, sym_entry **variables)
{
    auto *record = static_cast<sym_derivative_record *>(MMcalloc(1, sizeof(sym_derivative_record)));
    if (!record)
        return gsym_status = SYM_OUT_OF_MEMORY;
    if (variables) {
        int n = list_length(variables);
        // The list is copied because the record outlives the call. The extra zeroed element is the
        // terminating null.
        record->variables = static_cast<sym_entry **>(MMcalloc(n + 1, sizeof(sym_entry *)));
        if (!record->variables) {
            MMfree(record);
            return gsym_status = SYM_OUT_OF_MEMORY;
        }
        std::memcpy(record->variables, variables, n * sizeof(sym_entry *));
    }
    record->derivative = derivative;
    record->next = *slot;
    *slot = record;
    return 0;
}

// Removes and frees only the record; the derivative entry is left to the caller. If no record
// names it, nothing happens.
void _SYM_delete_derivative_list(sym_derivative_record **slot, sym_entry *derivative)
{
    for (; *slot; slot = &(*slot)->next)
        if ((*slot)->derivative == derivative) {
            sym_derivative_record *record = *slot;
            *slot = record->next;
            MMfree(record->variables);
            MMfree(record);
            return;
        }
}

// The returned entry stays attached to the expression through its derivative record, and a later
// request for the same variables, in any order, returns it again.
sym_entry *sym_derivative(sym_entry *expression, sym_entry **variables)
{
    DerivativeRequest request;
    gsym_status = 0;
    if (!expression || expression->kind != SYM_KIND_EXPRESSION || (expression->flags & SYM_ACTIVE)) {
        gsym_status = SYM_NOT_EXPRESSION;
        return nullptr;
    }
    if (check_derivative_list(expression, variables))
        return nullptr;
    sym_entry *derivative = get_existing_derivative(expression->derivatives, variables);
    if (derivative && (derivative->flags & SYM_DEFINED))
        return derivative;
    // A recorded derivative can have lost its definition while other trees still refer to it. It
    // is then filled again in place, so those references remain good.
    bool is_new = derivative == nullptr;
    if (is_new) {
        derivative = _SYM_define_expression_entry(expression->parent, nullptr);
        if (!derivative)
            return nullptr;
    }
    derivative->flags = (derivative->flags & ~SYM_PLAIN) | SYM_DEFINED | SYM_DIRTY;
    // While this flag is set, a request that comes back to the same expression is refused by the
    // check at the top.
    expression->flags |= SYM_ACTIVE;
    sym_tree *tree = do_differentiation(expression->tree, variables);
    expression->flags &= ~SYM_ACTIVE;
    if (gsym_status == 0)
        tree = _SYM_simplify_tree(tree, nullptr);
    if (gsym_status == 0) {
        derivative->tree = tree;
        _SYM_update_references(tree, derivative);
    } else {
        _SYM_free_tree(tree);
    }
    // A refilled entry already has its record; adding another would list it twice.
    if (gsym_status == 0 && is_new)
        _SYM_add_derivative(&expression->derivatives, derivative, variables);
    if (gsym_status) {
        // sym_delete_expression resets gsym_status, so the real cause is saved and restored around
        // it. The record and derivative_of go first, so the deletion does not search the source's
        // list again. If the entry is still referenced, it remains as an undefined one.
        int status = gsym_status;
        if (!is_new)
            _SYM_delete_derivative_list(&expression->derivatives, derivative);
        derivative->derivative_of = nullptr;
        sym_delete_expression(derivative, 1);
        gsym_status = status;
        return nullptr;
    }
    derivative->derivative_of = expression;
    return derivative;
}

sym_entry *sym_make_derivative_entry(sym_entry *function, sym_entry **variables)
{
    DerivativeRequest request;
    gsym_status = 0;
    if (test_derivative_arguments(function, variables))
        return nullptr;
    // Also the way native functions get their derivatives: they have no body to differentiate, so
    // one must already be recorded, or the request fails just below.
    if (sym_entry *existing = get_existing_derivative(function->derivatives, variables))
        return existing;
    if (function->flags & SYM_NATIVE) {
        gsym_status = SYM_UNDEFINED_DERIVATIVE;
        return nullptr;
    }
    // Differentiating the body can come back here for a function it calls. If f has two arguments
    // and calls h with one, the count must be 2 again afterwards, or the rest of f's arguments
    // would be shifted by 1.
    int saved = number_of_arguments;
    number_of_arguments = function->argument_count;
    function->flags |= SYM_ACTIVE;
    sym_tree *body = do_differentiation(function->tree, variables);
    function->flags &= ~SYM_ACTIVE;
    number_of_arguments = saved;
    if (gsym_status == 0)
        body = _SYM_simplify_tree(body, nullptr);
    if (gsym_status) {
        _SYM_free_tree(body);
        return nullptr;
    }
    // The entry is made only after the body is finished, so a failure up to here has just a tree
    // to free.
    sym_entry *g = _SYM_define_function_entry(function->parent, nullptr);
    if (!g) {
        _SYM_free_tree(body);
        return nullptr;
    }
    g->flags &= ~SYM_NATIVE;
    g->tree = body;
    g->derivative_of = function;
    // The values come first, then their derivatives: a function of two arguments has a derivative
    // of four.
    g->argument_count = static_cast<short>(2 * function->argument_count);
    if (_SYM_add_derivative(&function->derivatives, g, variables)) {
        int status = gsym_status;
        // With no record in the list yet, the link is cleared so that deleting g does not look for
        // one. The deletion also frees the body, and the status is kept across it.
        g->derivative_of = nullptr;
        _SYM_delete_function(g, 1);
        gsym_status = status;
        return nullptr;
    }
    _SYM_update_references(body, g);
    if (function->flags & SYM_INLINE)
        g->flags |= SYM_INLINE;
    return g;
}
