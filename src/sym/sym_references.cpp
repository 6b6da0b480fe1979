// Back-references between entries: who uses whom. They drive the cycle test,
// dirty marking after a change, safe deletion and late binding of names.
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sym/sym_internal.h"
#include "utils/utils.h"

namespace {

bool refers_to_entry(const sym_tree *node)
{
    return node->kind == SYM_VARIABLE || node->kind == SYM_FUNCTION_CALL;
}

// Owner -> node of a referrer list. Short lists are searched directly; a list
// that a variable shared by thousands of instances collects would make each
// addition and removal scan it, so beyond this length the index takes over.
using ReferrerIndex = std::unordered_map<const sym_entry *, sym_reference *>;
constexpr int referrer_index_threshold = 16;

ReferrerIndex *referrer_index(const sym_entry *entry) { return static_cast<ReferrerIndex *>(entry->referrer_index); }

// The node of `owner` in the referrer list of `used`, or null. Builds the
// index when the direct search has to walk a long list.
sym_reference *find_referrer(sym_entry *used, const sym_entry *owner)
{
    if (ReferrerIndex *index = referrer_index(used)) {
        auto found = index->find(owner);
        return found == index->end() ? nullptr : found->second;
    }
    int length = 0;
    for (sym_reference *node = used->referrers; node; node = node->next, ++length)
        if (node->entry == owner)
            return node;
    if (length >= referrer_index_threshold) {
        auto *index = new (std::nothrow) ReferrerIndex;
        if (index) {
            for (sym_reference *node = used->referrers; node; node = node->next)
                index->emplace(node->entry, node);
            used->referrer_index = index;
        }
    }
    return nullptr;
}

bool in_list(const sym_reference *list, const sym_entry *entry)
{
    for (; list; list = list->next)
        if (list->entry == entry)
            return true;
    return false;
}

bool is_defined(const sym_entry *entry) { return entry->flags & SYM_DEFINED; }

bool has_tree_body(const sym_entry *function)
{
    return !(function->flags & SYM_NATIVE) && function->tree;
}

// Entries whose trees a walk has already explored in full. A graph that shares
// sub-expressions would otherwise be walked once per path, which grows
// exponentially with its depth; a fully explored entry cannot lead to a cycle
// that the first exploration missed.
using Explored = std::unordered_set<const sym_entry *>;

void circular_tree(sym_tree *tree, Explored &explored)
{
    sym_walk_tree(tree, [&explored](sym_tree *node) {
        if (!refers_to_entry(node))
            return;
        sym_entry *entry = node->left.entry;
        bool enters = (node->kind == SYM_VARIABLE && entry->kind == SYM_KIND_EXPRESSION) ||
                      (node->kind == SYM_FUNCTION_CALL && has_tree_body(entry));
        if (!enters || !is_defined(entry))
            return;
        if (entry->flags & SYM_ACTIVE) {
            gsym_status = SYM_CIRCULAR;
            return;
        }
        if (explored.count(entry))
            return;
        entry->flags |= SYM_ACTIVE;
        circular_tree(entry->tree, explored);
        entry->flags &= ~SYM_ACTIVE;
        if (gsym_status == 0)
            explored.insert(entry);
    });
}

int undefined_status(const sym_entry *entry)
{
    if (entry->kind == SYM_KIND_EXPRESSION)
        return SYM_EXPRESSION_UNDEFINED;
    if (entry->kind == SYM_KIND_FUNCTION)
        return SYM_FUNCTION_NOT_DEFINED;
    return SYM_VARIABLE_UNDEFINED;
}

// Walks into the trees of the expressions and bodies a tree uses, calling
// leaf(entry) for every entry met; used by both leaf-variable queries.
template <typename Leaf>
void walk_dependencies(sym_tree *tree, Leaf &&leaf, Explored &explored)
{
    sym_walk_tree(tree, [&](sym_tree *node) {
        if (!refers_to_entry(node))
            return;
        sym_entry *entry = node->left.entry;
        if (entry->flags & SYM_ACTIVE) {
            gsym_status = SYM_CIRCULAR;
            return;
        }
        if (!is_defined(entry)) {
            gsym_status = undefined_status(entry);
            return;
        }
        bool enters = entry->kind == SYM_KIND_EXPRESSION ||
                      (entry->kind == SYM_KIND_FUNCTION && has_tree_body(entry));
        if (enters && !explored.count(entry)) {
            entry->flags |= SYM_ACTIVE;
            walk_dependencies(entry->tree, leaf, explored);
            entry->flags &= ~SYM_ACTIVE;
            if (gsym_status == 0)
                explored.insert(entry);
        }
        leaf(entry);
    });
}

void change_tree_references(sym_tree *tree, sym_entry *old_entry, sym_entry *new_entry)
{
    // Walk without the status guard: merging must reach every node.
    if (!tree)
        return;
    if (refers_to_entry(tree) && tree->left.entry == old_entry) {
        tree->left.entry = new_entry;
        ++sym_tree_generation;
    }
    if (sym_has_two_operands(tree->kind)) {
        change_tree_references(tree->left.sub, old_entry, new_entry);
        change_tree_references(tree->right, old_entry, new_entry);
    } else if (sym_has_one_operand(tree->kind)) {
        change_tree_references(tree->left.sub, old_entry, new_entry);
    } else if (tree->kind == SYM_FUNCTION_CALL) {
        change_tree_references(tree->right, old_entry, new_entry);
    }
}

void merge_entries(sym_entry *placeholder, sym_entry *definition)
{
    for (sym_reference *r = placeholder->referrers; r; r = r->next) {
        sym_entry *referrer = r->entry;
        if (referrer->kind != SYM_KIND_EXPRESSION && referrer->kind != SYM_KIND_FUNCTION)
            _SYM_internal_error("symref", __LINE__);
        change_tree_references(referrer->tree, placeholder, definition);
        if (sym_add_referrer(definition, referrer))
            return;
    }
    sym_clear_referrers(placeholder);
    _SYM_delete_entry(placeholder);
}

bool compatible_kinds(int a, int b)
{
    if (a == b)
        return true;
    return (a == SYM_KIND_VARIABLE && b == SYM_KIND_EXPRESSION) ||
           (a == SYM_KIND_EXPRESSION && b == SYM_KIND_VARIABLE);
}

// Merges each pending placeholder with the entry of its name in `directory`.
// MergeAny merges with defined and undefined entries alike and gathers the
// directory's own undefined entries into the result (a full resolve);
// MergeDefined merges only with definitions; MergeAnyNoGather merges as a full
// resolve does but leaves the directory's own undefined entries where they are.
enum class ResolveMode { MergeDefined, MergeAny, MergeAnyNoGather };

sym_reference *resolve_references(sym_directory *directory, sym_reference *pending, ResolveMode mode)
{
    const bool merge_any = mode != ResolveMode::MergeDefined;
    const bool gather = mode == ResolveMode::MergeAny;
    sym_reference *carried = pending;  // entries pushed by this call stand in front of it
    sym_reference *pushed = nullptr;
    for (sym_entry *entry = directory->entries, *next; entry; entry = next) {
        next = entry->next;
        sym_reference **slot = &carried;
        while (*slot && !(std::strcmp((*slot)->entry->name, entry->name) == 0 &&
                          compatible_kinds((*slot)->entry->kind, entry->kind) &&
                          (*slot)->entry != entry))
            slot = &(*slot)->next;
        if (*slot && (merge_any || is_defined(entry))) {
            sym_reference *node = *slot;
            *slot = node->next;
            sym_entry *placeholder = node->entry;
            MMfree(node);
            merge_entries(placeholder, entry);
        }
        if (gather && !is_defined(entry) && sym_insert_reference(&pushed, entry) != 0)
            return nullptr;
    }
    if (!pushed)
        return carried;
    sym_reference *tail = pushed;
    while (tail->next)
        tail = tail->next;
    tail->next = carried;
    return pushed;
}

sym_reference *resolve_downward(sym_directory *directory, sym_reference *pending)
{
    for (sym_directory *sub = directory->subdirectories; sub; sub = sub->next)
        pending = resolve_downward(sub, pending);
    return resolve_references(directory, pending, ResolveMode::MergeAny);
}

void get_bad_function_calls(sym_entry *owner, sym_tree *tree, sym_reference **list)
{
    sym_walk_tree(tree, [&](sym_tree *node) {
        if (node->kind != SYM_FUNCTION_CALL)
            return;
        sym_entry *function = node->left.entry;
        int required = function->argument_count;
        if (required == -1)
            return;
        int count = 0, leading = 0;
        bool marker_seen = false;
        for (sym_tree *argument = node->right; argument; argument = argument->right) {
            ++count;
            sym_tree *value = argument->left.sub;
            if (value->kind == SYM_CONSTANT && value->left.value->type == SYM_DEFAULT_ARGUMENT)
                marker_seen = true;
            else if (!marker_seen)
                ++leading;
        }
        if (leading < required || count > required + function->optional_count) {
            auto *owner_node = static_cast<sym_reference *>(MMalloc(sizeof(sym_reference)));
            auto *function_node = static_cast<sym_reference *>(MMalloc(sizeof(sym_reference)));
            if (!owner_node || !function_node) {
                MMfree(owner_node);
                MMfree(function_node);
                gsym_status = SYM_OUT_OF_MEMORY;
                return;
            }
            owner_node->entry = owner;
            owner_node->next = *list;
            function_node->entry = function;
            function_node->next = owner_node;
            *list = function_node;
        }
    });
}

void get_bad_function_calls_in_dir(sym_directory *directory, int recurse, sym_reference **list)
{
    for (sym_entry *entry = directory->entries; entry && gsym_status == 0; entry = entry->next) {
        if (!is_defined(entry))
            continue;
        if (entry->kind == SYM_KIND_EXPRESSION ||
            (entry->kind == SYM_KIND_FUNCTION && has_tree_body(entry)))
            get_bad_function_calls(entry, entry->tree, list);
    }
    if (recurse)
        for (sym_directory *sub = directory->subdirectories; sub && gsym_status == 0; sub = sub->next)
            get_bad_function_calls_in_dir(sub, recurse, list);
}

}  // namespace

int sym_add_referrer(sym_entry *used, sym_entry *owner)
{
    if (find_referrer(used, owner))
        return 0;
    auto *node = static_cast<sym_reference *>(MMalloc(sizeof(sym_reference)));
    if (!node)
        return gsym_status = SYM_OUT_OF_MEMORY;
    ReferrerIndex *index = referrer_index(used);
    if (index) {
        try {
            index->emplace(owner, node);
        } catch (const std::bad_alloc &) {
            MMfree(node);
            return gsym_status = SYM_OUT_OF_MEMORY;
        }
    }
    node->entry = owner;
    node->previous = nullptr;
    node->next = used->referrers;
    if (node->next)
        node->next->previous = node;
    used->referrers = node;
    return 0;
}

void sym_remove_referrer(sym_entry *used, sym_entry *owner)
{
    sym_reference *node = find_referrer(used, owner);
    if (!node)
        return;
    if (ReferrerIndex *index = referrer_index(used))
        index->erase(owner);
    if (node->previous)
        node->previous->next = node->next;
    else
        used->referrers = node->next;
    if (node->next)
        node->next->previous = node->previous;
    MMfree(node);
}

void sym_free_referrer_index(sym_entry *entry)
{
    delete referrer_index(entry);
    entry->referrer_index = nullptr;
}

void sym_clear_referrers(sym_entry *entry)
{
    entry->referrers = sym_free_reference_list(entry->referrers);
    sym_free_referrer_index(entry);
}

namespace {
// Pushes `entry` at the head of `list`.
int push_reference(sym_reference **list, sym_entry *entry)
{
    auto *node = static_cast<sym_reference *>(MMalloc(sizeof(sym_reference)));
    if (!node)
        return gsym_status = SYM_OUT_OF_MEMORY;
    node->entry = entry;
    node->next = *list;
    *list = node;
    return 0;
}

// A list of references, each entry once, with a set beside it: a tree may
// read as many names as its text holds, and searching the list for each
// would take time growing with the square of their number.
struct UniqueReferences {
    sym_reference *list;
    std::unordered_set<const sym_entry *> listed;
    explicit UniqueReferences(sym_reference *start) : list(start)
    {
        for (sym_reference *r = start; r; r = r->next)
            listed.insert(r->entry);
    }
    void insert(sym_entry *entry)
    {
        if (listed.insert(entry).second)
            push_reference(&list, entry);
    }
};
} // namespace

int sym_insert_reference(sym_reference **list, sym_entry *entry)
{
    return in_list(*list, entry) ? 0 : push_reference(list, entry);
}

int _SYM_update_references(sym_tree *tree, sym_entry *owner)
{
    if (!tree || !owner)
        return gsym_status;
    sym_walk_tree(tree, [owner](sym_tree *node) {
        if (refers_to_entry(node))
            sym_add_referrer(node->left.entry, owner);
    });
    return gsym_status;
}

void _SYM_remove_references(sym_tree *tree, sym_entry *owner)
{
    if (!tree || !owner)
        return;
    int saved = gsym_status;
    gsym_status = 0;
    sym_walk_tree(tree, [owner](sym_tree *node) {
        if (refers_to_entry(node))
            sym_remove_referrer(node->left.entry, owner);
    });
    gsym_status = saved;
}

sym_reference *sym_free_reference_list(sym_reference *list)
{
    while (list) {
        sym_reference *next = list->next;
        MMfree(list);
        list = next;
    }
    return nullptr;
}

int _SYM_circular_test(sym_entry *entry)
{
    // A new cycle has to come back to this entry, so nothing can be circular
    // while no tree refers to it.
    if (!is_defined(entry) || !entry->referrers)
        return gsym_status;
    if (entry->kind == SYM_KIND_EXPRESSION ||
        (entry->kind == SYM_KIND_FUNCTION && has_tree_body(entry)))
    {
        Explored explored;
        circular_tree(entry->tree, explored);
    }
    return gsym_status;
}

int sym_is_circular(sym_directory *directory)
{
    gsym_status = 0;
    if (!directory)
        directory = gSym->current;
    for (sym_entry *entry = directory->entries; entry; entry = entry->next)
        if (_SYM_circular_test(entry))
            return gsym_status;
    for (sym_directory *sub = directory->subdirectories; sub; sub = sub->next)
        if (sym_is_circular(sub))
            return gsym_status;
    return gsym_status;
}

sym_reference *sym_resolve_references(sym_directory *directory)
{
    gsym_status = 0;
    if (!directory)
        directory = gSym->current;
    sym_reference *pending = resolve_downward(directory, nullptr);
    for (sym_directory *up = directory->parent; up && gsym_status == 0; up = up->parent)
        pending = resolve_references(up, pending, ResolveMode::MergeAny);
    return pending;
}

void sym_resolve_new_references(sym_directory *directory)
{
    gsym_status = 0;
    if (!directory)
        directory = gSym->current;
    sym_reference *pending = resolve_downward(directory, nullptr);
    // Each placeholder goes straight to the nearest entry of its name above,
    // found through the memos of the directories in between. Where that is
    // not one entry of a kind the placeholder may merge with, the directories
    // are scanned one by one as before.
    for (sym_reference **slot = &pending; *slot && gsym_status == 0;) {
        sym_entry *placeholder = (*slot)->entry;
        bool several = false;
        sym_entry *target =
            directory->parent ? sym_find_nearest_entry(directory->parent, placeholder->name, &several) : nullptr;
        const bool scan = several || (target && (target == placeholder ||
                                                 !compatible_kinds(placeholder->kind, target->kind)));
        if (scan) {
            slot = &(*slot)->next;
            continue;
        }
        // Merged, or defined nowhere above (it stays where it is, as the scan
        // would leave it): either way nothing is left to look for.
        sym_reference *node = *slot;
        *slot = node->next;
        MMfree(node);
        if (target)
            merge_entries(placeholder, target);
    }
    for (sym_directory *up = directory->parent; up && pending && gsym_status == 0; up = up->parent)
        pending = resolve_references(up, pending, ResolveMode::MergeAnyNoGather);
    sym_free_reference_list(pending);
}

sym_reference *sym_resolve_references_in_expression(sym_entry *entry)
{
    gsym_status = 0;
    sym_reference *pending = nullptr;
    if (entry->kind == SYM_KIND_VARIABLE) {
        if (is_defined(entry))
            return nullptr;
        sym_insert_reference(&pending, entry);
        return pending;
    }
    if (entry->kind != SYM_KIND_EXPRESSION) {
        gsym_status = SYM_NOT_EXPRESSION;
        return nullptr;
    }
    try {
        UniqueReferences undefined(pending);
        sym_walk_tree(entry->tree, [&](sym_tree *node) {
            if (!refers_to_entry(node))
                return;
            sym_entry *used = node->left.entry;
            if (used->flags & SYM_ACTIVE)
                gsym_status = SYM_CIRCULAR;
            else if (!is_defined(used))
                undefined.insert(used);
        });
        pending = undefined.list;
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
    }
    for (sym_directory *up = entry->parent; up && pending; up = up->parent)
        pending = resolve_references(up, pending, ResolveMode::MergeDefined);
    return pending;
}

// An expression that is already dirty has had its dependants marked when it
// became dirty (evaluation cleans an expression only after what it reads), so
// the walk stops there; without that, a graph with many shared paths would be
// walked once per path. Functions carry no cache and are always passed through.
namespace {
// Marks every entry reached through referrer lists. A chain of entries each
// using the one before is as long as the netlist makes it, so the lists
// still to walk are kept on a stack: its first lists in a buffer of the
// call's own (a swept variable marks a few, at every alteration), the rest
// on the heap above them. `stop` tells an entry whose referrers need no
// second visit.
template <typename Mark, typename Stop>
void mark_referrers(sym_reference *referrers, Mark mark, Stop stop)
{
    if (!referrers)
        return;
    constexpr size_t kNear = 16;
    sym_reference *near[kNear];
    size_t depth = 0;
    std::vector<sym_reference *> far;
    near[depth++] = referrers;
    while (depth > 0) {
        sym_reference *list;
        if (!far.empty()) {
            list = far.back();
            far.pop_back();
        } else {
            list = near[--depth];
        }
        for (; list; list = list->next) {
            sym_entry *entry = list->entry;
            if (stop(entry))
                continue;
            mark(entry);
            if (!entry->referrers)
                continue;
            if (depth < kNear && far.empty())
                near[depth++] = entry->referrers;
            else
                far.push_back(entry->referrers);
        }
    }
}
} // namespace

void _SYM_set_references_to_dirty(sym_reference *referrers)
{
    mark_referrers(
        referrers, [](sym_entry *entry) { entry->flags |= SYM_DIRTY; },
        [](const sym_entry *entry) { return entry->kind == SYM_KIND_EXPRESSION && (entry->flags & SYM_DIRTY); });
}

void _SYM_set_references_to_always_dirty(sym_reference *referrers)
{
    // Every referrer is marked, also below entries that were always dirty
    // already, but each only once per call.
    std::unordered_set<const sym_entry *> seen;
    mark_referrers(
        referrers, [](sym_entry *entry) { entry->flags |= SYM_ALWAYS_DIRTY; },
        [&seen](const sym_entry *entry) { return !seen.insert(entry).second; });
}

int _SYM_expression_is_referenced(sym_entry *entry)
{
    if (entry->referrers)
        return 1;
    for (sym_derivative_record *d = entry->derivatives; d; d = d->next)
        if (_SYM_expression_is_referenced(d->derivative))
            return 1;
    return 0;
}

sym_reference *sym_tree_leaf_variables(sym_tree *tree, sym_reference *list)
{
    try {
        Explored explored;
        UniqueReferences leaves(list);
        walk_dependencies(tree, [&](sym_entry *entry) {
            if (entry->kind == SYM_KIND_VARIABLE ||
                (entry->kind == SYM_KIND_EXPRESSION && (entry->flags & SYM_DATA_ACCESS)))
                leaves.insert(entry);
        }, explored);
        return leaves.list;
    } catch (const std::bad_alloc &) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return list;
    }
}

sym_reference *sym_get_leaf_variables(sym_entry *expression, sym_reference *list)
{
    gsym_status = 0;
    if (expression->kind != SYM_KIND_EXPRESSION)
        gsym_status = SYM_NOT_EXPRESSION;
    if (!is_defined(expression))
        gsym_status = SYM_EXPRESSION_UNDEFINED;
    if (gsym_status)
        return list;
    return sym_tree_leaf_variables(expression->tree, list);
}

int sym_compare_leaf_variable(sym_entry *expression, const char *name)
{
    gsym_status = 0;
    if (!name || !*name || expression->kind != SYM_KIND_EXPRESSION || !is_defined(expression))
        return 0;
    bool found = false;
    Explored explored;
    walk_dependencies(expression->tree, [&](sym_entry *entry) {
        if (!found && entry->kind != SYM_KIND_EXPRESSION && entry->kind != SYM_KIND_FUNCTION &&
            std::strcmp(entry->name, name) == 0) {
            found = true;
            gsym_status = -2;  // stops the walk; cleared below
        }
    }, explored);
    if (found) {
        // The marks set on the way down are cleared as the walk unwinds.
        gsym_status = 0;
        return 1;
    }
    return 0;
}

sym_reference *sym_check_number_of_function_arguments(sym_directory *directory, int recurse)
{
    gsym_status = 0;
    if (!directory)
        directory = gSym->current;
    sym_reference *list = nullptr;
    get_bad_function_calls_in_dir(directory, recurse, &list);
    if (gsym_status)
        return sym_free_reference_list(list);
    return list;
}

sym_reference *sym_check_number_of_function_arguments_in_expression(sym_entry *entry)
{
    gsym_status = 0;
    if (entry->kind == SYM_KIND_VARIABLE)
        return nullptr;
    if (entry->kind != SYM_KIND_EXPRESSION) {
        gsym_status = SYM_NOT_EXPRESSION;
        return nullptr;
    }
    sym_reference *list = nullptr;
    get_bad_function_calls(entry, entry->tree, &list);
    if (gsym_status)
        return sym_free_reference_list(list);
    return list;
}
