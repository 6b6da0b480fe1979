// Shared by the engine's own files only; other subsystems use sym.h.
#pragma once
#include <new>
#include <vector>

#include "sym/sym.h"

// Node codes whose left and right fields are both subtrees.
inline bool sym_has_two_operands(int kind)
{
    switch (kind) {
    case SYM_ARRAY_MEMBER: case SYM_FUNCTION_ARGUMENT: case SYM_CONTEXT: case SYM_INDEX_LIST:
    case SYM_ADD: case SYM_SUBTRACT: case SYM_MULTIPLY: case SYM_DIVIDE: case SYM_POWER:
    case SYM_AND: case SYM_OR:
    case SYM_EQUALS: case SYM_NOTEQUALS: case SYM_GREATER: case SYM_LESS:
    case SYM_GREATER_EQUAL: case SYM_LESS_EQUAL: case SYM_IF: case SYM_THEN_ELSE:
        return true;
    default:
        return false;
    }
}

// Node codes that _SYM_alloc_tree refuses to build without both operands.
inline bool sym_needs_both_operands(int kind)
{
    return sym_has_two_operands(kind) && kind != SYM_FUNCTION_ARGUMENT && kind != SYM_INDEX_LIST;
}

inline void sym_set_integer(ip_pvalue *v, int i) { v->type = SYM_INTEGER; v->ndims = 0; v->value.i = i; }
inline void sym_set_real(ip_pvalue *v, double r) { v->type = SYM_REAL; v->ndims = 0; v->value.r = r; }
inline void sym_set_complex(ip_pvalue *v, double re, double im)
{
    v->type = SYM_COMPLEX;
    v->ndims = 0;
    v->value.c[0] = re;
    v->value.c[1] = im;
}
inline void sym_set_pointer(ip_pvalue *v, void *p) { v->type = SYM_POINTER; v->ndims = 0; v->value.p = p; }

inline bool sym_has_one_operand(int kind) { return kind == SYM_NEGATE || kind == SYM_NOT; }

// Walks by sym_walk_tree, one inside the other: a visit may walk the tree of
// an entry the tree reads.
inline int sym_walk_depth = 0;

// Calls visit(node) on every node in the usual operand order (a node, then
// its left operand's nodes, then its right's), stopping as soon as the engine
// status is set. The walk keeps its own stack, as trees can be as long as
// their text; walks nested through the entries they read deeper than
// evaluation would stop with SYM_NESTED_TOO_DEEPLY.
template <typename Visit>
void sym_walk_tree(sym_tree *node, Visit &&visit)
{
    if (!node || gsym_status != 0)
        return;
    if (sym_walk_depth >= SYM_MAX_EVALUATION_DEPTH) {
        gsym_status = SYM_NESTED_TOO_DEEPLY;
        return;
    }
    ++sym_walk_depth;
    std::vector<sym_tree *> pending;
    try {
        for (;;) {
            visit(node);
            if (gsym_status != 0)
                break;
            sym_tree *left = nullptr, *right = nullptr;
            if (sym_has_two_operands(node->kind)) {
                left = node->left.sub;
                right = node->right;
            } else if (sym_has_one_operand(node->kind)) {
                left = node->left.sub;
            } else if (node->kind == SYM_FUNCTION_CALL) {
                right = node->right;
            }
            if (left && right)
                pending.push_back(right);
            node = left ? left : right;
            if (!node) {
                if (pending.empty())
                    break;
                node = pending.back();
                pending.pop_back();
            }
        }
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
    }
    --sym_walk_depth;
}

inline bool sym_is_constant_node(const sym_tree *node) { return node && node->kind == SYM_CONSTANT; }

// Two array constants are equal when their types, shapes and elements are;
// real and complex elements compare by value, so 0.0 equals -0.0.
bool sym_array_constants_equal(const ip_pvalue *left, const ip_pvalue *right);

// Drops the folded table of the call whose first argument node is `node`
// (a node about to be freed); nothing when it has none.
void sym_forget_call_site(const sym_tree *node);

inline sym_tree *sym_tree_of(sym_entry *entry) { return entry->tree; }

sym_context_handler sym_current_context_handler();
sym_directory *sym_allocate_root_directory();
int sym_insert_reference(sym_reference **list, sym_entry *entry);
// An entry's referrer list: each owner once, newest first. Adding and removing
// stay constant-time on the long lists a shared variable collects.
int sym_add_referrer(sym_entry *used, sym_entry *owner);
void sym_remove_referrer(sym_entry *used, sym_entry *owner);
void sym_clear_referrers(sym_entry *entry);
void sym_free_referrer_index(sym_entry *entry);
// Releases a directory, everything below it and everything its entries own
// (trees, values, derivative records, referrer lists, indexes, memos), as
// the engine's shutdown does; nothing outside the tree is unlinked from it.
// False, with nothing released, when there is no memory for the walk.
bool sym_release_directory_tree(sym_directory *directory);
int sym_register_built_ins();
sym_entry *sym_ln_function();

// Evaluates the arguments of a call into records (all when count < 0, else
// the listed positions), and releases records filled that way.
int sym_evaluate_call_arguments(ip_pvalue *records, sym_tree *call, int count, const int *positions);
void sym_free_call_arguments(ip_pvalue *records, sym_tree *call);
// Adds the leaf variables that a tree depends on to a list.
sym_reference *sym_tree_leaf_variables(sym_tree *tree, sym_reference *list);

// The nearest entry called `name` in `from` or one of its ancestors, found
// through memos kept along the path, so a name read at every level of a deep
// hierarchy costs one look-up per level, not one per level per enclosing
// level. Sets *several when the nearest directory holding the name holds more
// than one entry of it (the caller then chooses among them itself).
sym_entry *sym_find_nearest_entry(sym_directory *from, const char *name, bool *several);

// Pieces of the tree walk that the flattened evaluation (sym_flat.cpp) runs
// step by step, so that both perform the very same operations.
// Counts every change that can alter what a tree means: trees made, freed or
// rewritten, entries deleted, functions defined, folds registered. A form
// derived from a tree is current while this has not moved since it was made.
extern unsigned sym_tree_generation;
// Applies a binary operator code to two operand values into `result`,
// releasing the operands (the tree walk's combination step).
int sym_combine_operands(ip_pvalue *result, ip_pvalue &l, ip_pvalue &r, int code);
// Calls a function entry on argument records already evaluated (checks the
// leading arguments and the count, runs a native body or a tree body).
int sym_evaluate_function_body(ip_pvalue *result, sym_entry *function, int count, ip_pvalue *records);
// SYM_WRONG_ARGUMENT_COUNT (and the status set) when a checked function gets
// a count outside its bounds, else 0.
int sym_checked_argument_count(const sym_entry *function, int count);
// An argument node naming a set variable passes the variable's record as it
// is (a rational function, which arithmetic changes in place, excepted).
inline bool sym_argument_shares_variable(const sym_tree *node)
{
    if (node->kind != SYM_VARIABLE)
        return false;
    const sym_entry *entry = node->left.entry;
    return entry->kind == SYM_KIND_VARIABLE && (entry->flags & SYM_DEFINED) && (entry->flags & SYM_VALUE_SET) &&
           (entry->value.type != SYM_POINTER || !sym_is_rat(&entry->value));
}
// Whether calls of this function are folded from their constant arguments.
bool sym_function_has_call_fold(const sym_entry *function);

// One evaluation of a dirty expression's tree by `walk(result)`, as the
// entry under evaluation and with its own always-dirty accumulator: the
// value is cached unless the entry or something it called is always dirty,
// and the accumulator of the evaluation around it learns of either.
template <typename Walk>
int sym_evaluate_and_cache(ip_pvalue *result, sym_entry *entry, Walk &&walk)
{
    int kept_accumulator = gSym->always_dirty;
    sym_entry *kept_entry = gSym->entry_under_evaluation;
    gSym->always_dirty = 0;
    gSym->entry_under_evaluation = entry;
    walk(result);
    gSym->entry_under_evaluation = kept_entry;
    if (gsym_status) {
        gSym->always_dirty |= kept_accumulator;
        return gsym_status;
    }
    if (!(entry->flags & SYM_ALWAYS_DIRTY) && gSym->always_dirty == 0) {
        entry->flags &= ~SYM_DIRTY;
        sym_copy_constant(&entry->value, result);
    }
    gSym->always_dirty |= kept_accumulator;
    return gsym_status;
}
