// Context nodes and calls found inside expressions, with the evaluation path
// through user-function bodies by which each is reached, so that the
// optimiser and the output functions can evaluate just what they need.
#include <algorithm>
#include <cstring>
#include <vector>

#include "sym/sym_internal.h"
#include "utils/utils.h"

namespace {

using Found = std::vector<sym_long_reference *>;

// Innermost directory first. The nodes belong to this stack: sym_push_resolution_directory
// allocates them and sym_pop_resolution_directory frees them.
sym_reference *resolution_stack = nullptr;

// Frees the steps and their position arrays but leaves the call nodes, which belong to the trees.
// The null result lets copy_path clean up and report failure in one statement.
sym_eval_path_step *free_path(sym_eval_path_step *step)
{
    while (step) {
        sym_eval_path_step *next = step->next;
        MMfree(step->positions);
        MMfree(step);
        step = next;
    }
    return nullptr;
}

sym_long_reference *new_reference(sym_tree *node, sym_entry *owner, sym_entry *top)
{
    // Zeroed memory matters here: add_tree_to_eval_path reads path as the tail of the first step
    // it adds, so a fresh reference has to start with an empty path.
    auto *reference = static_cast<sym_long_reference *>(MMcalloc(1, sizeof(sym_long_reference)));
    if (!reference) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return nullptr;
    }
    reference->node = node;
    reference->owner = owner;
    reference->top = top;
    return reference;
}

// Puts a call in front of the path of every reference found in its body.
void add_tree_to_eval_path(Found &found, sym_tree *call)
{
    // Bodies are searched from the outside in, but the calls are added as the recursion unwinds.
    // If an expression calls f and the body of f calls g, a context in g first gets the step for g
    // and then the one for f, so its path reads f, g.
    for (sym_long_reference *reference : found) {
        auto *step = static_cast<sym_eval_path_step *>(MMcalloc(1, sizeof(sym_eval_path_step)));
        if (!step) {
            gsym_status = SYM_OUT_OF_MEMORY;
            return;
        }
        step->call = call;
        step->next = reference->path;
        reference->path = step;
    }
}

// Returns true when the entry can't be entered, with the reason in gsym_status, which also ends
// the search that asked.
bool undefined_or_active(const sym_entry *entry)
{
    // SYM_ACTIVE marks entries whose trees are being searched further up the recursion, so meeting
    // one again means that it depends on itself. Without this test the recursion in search would
    // not end.
    if (entry->flags & SYM_ACTIVE) {
        gsym_status = SYM_CIRCULAR;
        return true;
    }
    if (!(entry->flags & SYM_DEFINED)) {
        gsym_status = entry->kind == SYM_KIND_EXPRESSION ? SYM_EXPRESSION_UNDEFINED
                      : entry->kind == SYM_KIND_FUNCTION ? SYM_FUNCTION_NOT_DEFINED
                                                         : SYM_VARIABLE_UNDEFINED;
        return true;
    }
    return false;
}

// Native functions have no tree to search, so for them search goes on to the arguments and leaves
// the body out.
bool tree_body(const sym_entry *f) { return !(f->flags & SYM_NATIVE) && f->tree; }

// The common search: `match` says whether a node is itself a result,
// `enter_contexts` whether the operands of context nodes are searched, and
// `enter_in_bodies` the same inside the bodies of user functions. Within one
// tree it walks with a stack of its own, node, left operand, right operand,
// as trees can be as long as their text; it recurses only into the trees of
// the entries and functions the tree reads.
template <typename Match>
void search(sym_tree *node, sym_entry *owner, sym_entry *top, bool enter_contexts, bool enter_in_bodies,
            Match &match, Found &out)
{
    // Right operands whose left sibling is still being walked. The last one pushed is taken first,
    // which gives the order node, left, right.
    std::vector<sym_tree *> pending;
    for (;;) {
        while (node && !gsym_status) {
            sym_tree *next = nullptr;
            // A match does not stop the descent, so in f(f(x)) a search for calls of f finds both
            // the outer and the inner one.
            if (match(node)) {
                if (sym_long_reference *reference = new_reference(node, owner, top))
                    out.push_back(reference);
            }
            if (node->kind == SYM_VARIABLE || node->kind == SYM_FUNCTION_CALL) {
                sym_entry *entry = node->left.entry;
                if (node->kind == SYM_VARIABLE && entry->kind != SYM_KIND_EXPRESSION) {
                    // A plain variable has nothing to search, but the check still counts: an
                    // undefined one sets the status and stops the whole search, even if no result
                    // depends on it.
                    undefined_or_active(entry);
                } else if (undefined_or_active(entry)) {
                } else if (node->kind == SYM_VARIABLE) {
                    // The flag covers just the recursive search and is cleared on the error path
                    // too, as search reports failure through gsym_status and returns normally. A
                    // flag left set would make later searches report SYM_CIRCULAR.
                    entry->flags |= SYM_ACTIVE;
                    // An expression becomes both owner and top of what is found in its tree. One
                    // that is read twice is searched twice, and finish drops the equal references
                    // that result.
                    search(entry->tree, entry, entry, enter_contexts, enter_in_bodies, match, out);
                    entry->flags &= ~SYM_ACTIVE;
                } else {
                    if (tree_body(entry)) {
                        // Results from the body are collected apart, because the step for this
                        // call must go on them and not on references already in out.
                        Found inside;
                        entry->flags |= SYM_ACTIVE;
                        // The body's entry becomes the owner while top stays as it was. Passing
                        // enter_in_bodies twice means that the choice made for bodies holds for
                        // everything below, including expressions read from there.
                        search(entry->tree, entry, top, enter_in_bodies, enter_in_bodies, match, inside);
                        entry->flags &= ~SYM_ACTIVE;
                        add_tree_to_eval_path(inside, node);
                        out.insert(out.end(), inside.begin(), inside.end());
                    }
                    // The arguments are searched as part of the calling tree, so what is found in
                    // them does not get this call in its path.
                    next = node->right;
                }
            } else if (node->kind == SYM_CONTEXT && !enter_contexts) {
            } else if (sym_has_two_operands(node->kind)) {
                if (node->right)
                    pending.push_back(node->right);
                next = node->left.sub;
            } else if (sym_has_one_operand(node->kind)) {
                next = node->left.sub;
            }
            node = next;
        }
        // On an error the pending operands are dropped, but references found so far stay in out,
        // and finish still links or frees them.
        if (gsym_status || pending.empty())
            return;
        node = pending.back();
        pending.pop_back();
    }
}

// Sets marks[i] for each argument i of the enclosing function that the tree reads directly. It
// does not follow variables or the bodies of called functions, just the operands and argument
// lists written in this tree.
void mark_argument_positions(const sym_tree *tree, std::vector<char> &marks)
{
    if (!tree)
        return;
    if (tree->kind == SYM_ARGUMENT_VALUE) {
        // A negative position turns into a huge unsigned value, so the one comparison below
        // rejects both ends of the range.
        size_t position = size_t(tree->left.value->value.i);
        if (position < marks.size())
            marks[position] = 1;
        return;
    }
    if (sym_has_two_operands(tree->kind)) {
        mark_argument_positions(tree->left.sub, marks);
        mark_argument_positions(tree->right, marks);
    } else if (sym_has_one_operand(tree->kind)) {
        mark_argument_positions(tree->left.sub, marks);
    } else if (tree->kind == SYM_FUNCTION_CALL) {
        mark_argument_positions(tree->right, marks);
    }
}

// Arguments hang on a chain of right links, with the argument's own tree on the left of its link.
// A position past the end gives null, which mark_argument_positions accepts.
const sym_tree *argument_at(const sym_tree *call, int position)
{
    const sym_tree *argument = call->right;
    for (int i = 0; argument && i < position; ++i)
        argument = argument->right;
    return argument ? argument->left.sub : nullptr;
}

// Works out, from the innermost step outwards, which arguments of each call
// are needed to evaluate what lies inside it.
void fill_in_eval_path_arg_info(const sym_tree *found, sym_eval_path_step *step)
{
    if (!step || gsym_status)
        return;
    // The inner step must be done first, since its positions decide which arguments matter here.
    // Say f(a, b) calls g with its argument 1, and a context in g reads g's argument 0: g gets
    // positions {0}, then f gets {1}, because argument 0 of the call to g reads f's argument 1.
    fill_in_eval_path_arg_info(found, step->next);
    // If the inner call needs no arguments, nothing from further out can matter, so this step
    // keeps count 0 as well. Zero counts therefore spread outwards to the start of the path.
    if (gsym_status || (step->next && step->next->count == 0))
        return;
    int n = sym_get_number_of_arguments(step->call);
    if (n <= 0)
        return;
    std::vector<char> marks(n, 0);
    // For the innermost step the needs come from the found node itself: the left operand of a
    // context, or the argument list of a call.
    if (!step->next) {
        if (found->kind == SYM_CONTEXT)
            mark_argument_positions(found->left.sub, marks);
        else if (found->kind == SYM_FUNCTION_CALL)
            mark_argument_positions(found->right, marks);
        else
            _SYM_internal_error("symlongref", __LINE__);
    } else {
        for (int i = 0; i < step->next->count; ++i)
            mark_argument_positions(argument_at(step->next->call, step->next->positions[i]), marks);
    }
    int count = int(std::count(marks.begin(), marks.end(), 1));
    if (count == 0)
        return;
    step->positions = static_cast<int *>(MMalloc(count * sizeof(int)));
    if (!step->positions) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return;
    }
    for (int i = 0, k = 0; i < n; ++i)
        if (marks[i])
            step->positions[k++] = i;
    step->count = count;
}

// Drops the leading calls from which no argument is needed. Because zero counts spread outwards,
// after a successful fill the steps that remain all have a count above zero.
void simplify_eval_path(sym_long_reference *reference)
{
    while (reference->path && reference->path->count == 0) {
        sym_eval_path_step *step = reference->path;
        reference->path = step->next;
        MMfree(step->positions);
        MMfree(step);
    }
}

bool eval_paths_are_equal(const sym_eval_path_step *a, const sym_eval_path_step *b)
{
    for (; a && b; a = a->next, b = b->next) {
        if (a->call != b->call || a->count != b->count)
            return false;
        for (int i = 0; i < a->count; ++i)
            if (a->positions[i] != b->positions[i])
                return false;
    }
    return !a && !b;
}

bool long_references_are_equal(const sym_long_reference *a, const sym_long_reference *b)
{
    return a->node == b->node && a->owner == b->owner && a->top == b->top &&
           eval_paths_are_equal(a->path, b->path);
}

sym_long_reference *free_long_reference(sym_long_reference *reference)
{
    free_path(reference->path);
    MMfree(reference);
    return nullptr;
}

// Takes over the found references: each is either linked into list or freed. The new ones go in
// front, so they end up in the reverse of the order in which they were found.
sym_long_reference *finish(Found &found, sym_long_reference *list)
{
    for (sym_long_reference *reference : found) {
        fill_in_eval_path_arg_info(reference->node, reference->path);
        simplify_eval_path(reference);
    }
    // Comparing has to wait until the paths are simplified. With f(1) + f(2), a context in f that
    // reads no argument has two different paths at first, but both become empty and one reference
    // is kept. If it reads argument 0, the call nodes differ and both stay.
    for (sym_long_reference *reference : found) {
        bool duplicate = false;
        for (sym_long_reference *r = list; r && !duplicate; r = r->next)
            duplicate = long_references_are_equal(r, reference);
        if (duplicate) {
            free_long_reference(reference);
            continue;
        }
        reference->next = list;
        list = reference;
    }
    return list;
}

// Copies the calls but not the positions, which stay empty with count 0 until finish works them
// out for the longer path. Null means either an empty path or no memory; gsym_status tells them
// apart.
sym_eval_path_step *copy_path(const sym_eval_path_step *path)
{
    sym_eval_path_step *first = nullptr, **slot = &first;
    for (; path; path = path->next) {
        auto *step = static_cast<sym_eval_path_step *>(MMcalloc(1, sizeof(sym_eval_path_step)));
        if (!step) {
            gsym_status = SYM_OUT_OF_MEMORY;
            return free_path(first);
        }
        step->call = path->call;
        *slot = step;
        slot = &step->next;
    }
    return first;
}

// Follows just the arguments listed in positions, so variables in arguments that the found node
// does not need are left out.
sym_reference *eval_path_leaf_variables(const sym_eval_path_step *step, sym_reference *list)
{
    for (; step && gsym_status == 0; step = step->next)
        for (int i = 0; i < step->count; ++i)
            list = sym_tree_leaf_variables(const_cast<sym_tree *>(argument_at(step->call, step->positions[i])), list);
    return list;
}

// Compares entries by address, so a function of the same name in another directory does not match.
auto calls_of(const sym_entry *function)
{
    return [function](const sym_tree *node) {
        return node->kind == SYM_FUNCTION_CALL && node->left.entry == function;
    };
}

}  // namespace

sym_long_reference *sym_free_long_reference_list(sym_long_reference *list)
{
    while (list) {
        sym_long_reference *next = list->next;
        free_long_reference(list);
        list = next;
    }
    return nullptr;
}

sym_long_reference *sym_get_contexts(sym_entry *expression, sym_long_reference *list)
{
    gsym_status = 0;
    if (expression->kind != SYM_KIND_EXPRESSION)
        gsym_status = SYM_NOT_EXPRESSION;
    if (!(expression->flags & SYM_DEFINED))
        gsym_status = SYM_EXPRESSION_UNDEFINED;
    if (gsym_status)
        return nullptr;
    auto is_context = [](const sym_tree *node) { return node->kind == SYM_CONTEXT; };
    Found found;
    // Contexts are entered everywhere, so one nested inside another is reported as well as the
    // outer one.
    search(expression->tree, expression, expression, true, true, is_context, found);
    return finish(found, list);
}

sym_long_reference *sym_get_function_references_in_expression(sym_entry *expression, sym_entry *function,
                                                              sym_long_reference *list)
{
    gsym_status = 0;
    if (expression->kind != SYM_KIND_EXPRESSION) {
        gsym_status = SYM_NOT_EXPRESSION;
        return list;
    }
    auto calls_function = calls_of(function);
    Found found;
    // Contexts are searched in the expression's own tree but not inside function bodies. An
    // expression without a tree gives no results.
    search(expression->tree, expression, expression, true, false, calls_function, found);
    return finish(found, list);
}

sym_long_reference *sym_get_function_references_in_context(sym_long_reference *reference, sym_entry *function,
                                                           sym_long_reference *list)
{
    gsym_status = 0;
    if (!reference || reference->node->kind != SYM_CONTEXT) {
        gsym_status = SYM_NOT_CONTEXT;
        return list;
    }
    auto calls_function = calls_of(function);
    Found found;
    // Just the right operand is searched, and contexts nested in it are not entered.
    search(reference->node->right, reference->owner, reference->top, false, false, calls_function, found);
    // What lies inside the context is reached along the context's own path.
    for (sym_long_reference *inside : found) {
        sym_eval_path_step *prefix = copy_path(reference->path);
        // An empty context path needs no prefix. After a failed copy the reference keeps its
        // shorter path and the status stays set.
        if (!prefix)
            continue;
        sym_eval_path_step *last = prefix;
        while (last->next)
            last = last->next;
        last->next = inside->path;
        inside->path = prefix;
    }
    return finish(found, list);
}

sym_reference *sym_get_context_leaf_variables(sym_long_reference *reference, sym_reference *list)
{
    gsym_status = 0;
    if (!reference || reference->node->kind != SYM_CONTEXT) {
        gsym_status = SYM_NOT_CONTEXT;
        return list;
    }
    // The context's left operand may read arguments of the functions around it, so the variables
    // behind those arguments count as well as the ones it names itself.
    list = eval_path_leaf_variables(reference->path, list);
    return sym_tree_leaf_variables(reference->node->left.sub, list);
}

sym_reference *sym_get_argument_leaf_variables(sym_long_reference *reference, sym_reference *list)
{
    gsym_status = 0;
    if (!reference || reference->node->kind != SYM_FUNCTION_CALL) {
        gsym_status = SYM_NOT_FUNCTION;
        return list;
    }
    list = eval_path_leaf_variables(reference->path, list);
    return sym_tree_leaf_variables(reference->node->right, list);
}

int sym_push_resolution_directory(sym_directory *directory)
{
    gsym_status = 0;
    auto *node = static_cast<sym_reference *>(MMalloc(sizeof(sym_reference)));
    if (!node)
        return gsym_status = SYM_OUT_OF_MEMORY;
    // The node is borrowed as a list link: entry holds a directory pointer in disguise and has to
    // be cast back before use.
    node->entry = reinterpret_cast<sym_entry *>(directory);
    node->next = resolution_stack;
    resolution_stack = node;
    return 0;
}

void sym_pop_resolution_directory()
{
    if (!resolution_stack)
        return;
    sym_reference *node = resolution_stack;
    resolution_stack = node->next;
    MMfree(node);
}
