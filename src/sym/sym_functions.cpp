// Function entries: definition from native bodies, text or trees, attached
// derivative functions, the engine's start, and its table of built-ins.
#include <cmath>
#include <cstring>

#include "sym/sym_internal.h"
#include "sym/sym_release.h"
#include "utils/dq.h"
#include "utils/utils.h"

// Builds function entries for the engine and owns the engine's lifetime. The definition calls wrap
// their body in a tagged record and pass it to one insertion routine; derivatives go through that
// same routine and are then attached to their function. Errors travel in the global gsym_status,
// which a definition clears on entry, so a caller must read it before making the next one. While a
// body is being encoded, its argument names sit in file-level variables that the name lookup
// consults. Start-up creates the root directory before registering the built-ins that go into it.
Sym_Data *gSym = nullptr;

namespace {

// The definition in progress: argument names that the encoder turns into
// argument-value nodes while a function body is encoded.
const char **argument_list = nullptr;
int n_arguments = 0;

// What the holders of engine pointers do when the engine goes.
constexpr int kMostHolders = 16;
// Filled from the front without duplicates; shutdown does not empty it, so a registration outlasts
// an engine restart.
void (*holders[kMostHolders])() = {};
int holder_count = 0;

// While a hook is null, its level reads as 1.0.
double (*source_level_hook)() = nullptr;
double (*dc_source_level_hook)() = nullptr;

int valid_argument_names(int count, const char **names)
{
    // Names are optional: a null list passes whatever the count. A non-null list must hold at
    // least count entries.
    if (!names)
        return 1;
    for (int i = 0; i < count; ++i) {
        if (!sym_valid_argument_name(names[i]))
            return 0;
        // Comparing each name with the later ones covers every pair once; for a, b, a the clash is
        // found at i = 0, k = 2.
        for (int k = i + 1; k < count; ++k)
            if (std::strcmp(names[i], names[k]) == 0)
                return 0;
    }
    return 1;
}

enum FunctionKind { NATIVE_BODY = 0, TEXT_BODY = 1, TREE_BODY = 2 };

// What a function entry is defined from: a native routine, an expression's
// text or an encoded tree, each kept in its own typed member.
struct FunctionBody {
    // Tells which of the three members below is meaningful; the others stay null.
    FunctionKind kind;
    sym_native_function native = nullptr;
    const char *text = nullptr;
    sym_tree *tree = nullptr;
};

FunctionBody native_body(sym_native_function routine) { return {NATIVE_BODY, routine, nullptr, nullptr}; }
FunctionBody text_body(const char *text) { return {TEXT_BODY, nullptr, text, nullptr}; }
FunctionBody tree_body(sym_tree *tree) { return {TREE_BODY, nullptr, nullptr, tree}; }

// Checks the request, creates the entry, then fills it. The entry takes over a tree body once it
// has been created; the returns before that leave the tree with the caller. A null result means
// failure, but a non-null one can still come with SYM_CIRCULAR in gsym_status, so callers have to
// test both.
sym_entry *insert_function(const FunctionBody &body, sym_directory *directory, const char *name, int count,
                           int optional, const char **names)
{
    const FunctionKind kind = body.kind;
    gsym_status = 0;
    if (!sym_valid_function_name(name)) {
        gsym_status = SYM_INVALID_FUNCTION_NAME;
        return nullptr;
    }
    // A text or tree body refers to its arguments by position in a fixed list, so variable counts
    // (-1) and optional arguments are left to native bodies.
    if (kind != NATIVE_BODY) {
        if (count < 0) {
            gsym_status = SYM_VARIABLE_ARGUMENT_COUNT;
            return nullptr;
        }
        if (optional != 0) {
            gsym_status = SYM_OPTIONAL_IN_SYM_FUNCTION;
            return nullptr;
        }
        if (!valid_argument_names(count, names)) {
            gsym_status = SYM_INVALID_ARGUMENT_NAME;
            return nullptr;
        }
    }
    sym_entry *entry = _SYM_define_function_entry(directory, name);
    if (!entry)
        return nullptr;
    // Flattened expressions compare this number to know when to remake their instruction list, so
    // it must move whenever a definition may change what a tree refers to.
    ++sym_tree_generation;
    entry->argument_count = static_cast<short>(count);
    entry->optional_count = static_cast<short>(optional);
    if (kind == NATIVE_BODY) {
        entry->flags |= SYM_NATIVE;
        entry->native_body = body.native;
        return entry;
    }
    entry->flags &= ~SYM_NATIVE;
    // Saved and put back around the encoding, so a definition that starts while another is in
    // progress does not lose the outer one's names.
    const char **saved_names = argument_list;
    int saved_count = n_arguments;
    argument_list = names;
    n_arguments = count;
    sym_tree *tree = kind == TEXT_BODY ? _SYM_encode_tree(body.text, entry) : body.tree;
    // A tree body arrives already encoded, so only its references are recorded against the new
    // entry.
    if (kind == TREE_BODY)
        _SYM_update_references(tree, entry);
    argument_list = saved_names;
    n_arguments = saved_count;
    // The tree is not yet attached to the entry here, so it is released separately, its references
    // first, while the nodes can still be read.
    if (gsym_status) {
        _SYM_remove_references(tree, entry);
        _SYM_free_tree(tree);
        _SYM_delete_function(entry, 1);
        return nullptr;
    }
    // The circularity test receives only the entry, so the tree has to be attached before it runs.
    entry->tree = tree;
    // The entry survives a circular definition, but with no tree and without SYM_DEFINED, and is
    // returned with the status set.
    if (_SYM_circular_test(entry) == SYM_CIRCULAR) {
        _SYM_remove_references(tree, entry);
        _SYM_free_tree(tree);
        entry->tree = nullptr;
        entry->flags &= ~SYM_DEFINED;
        gsym_status = SYM_CIRCULAR;
        return entry;
    }
    entry->tree = _SYM_simplify_tree(tree, entry);
    if (gsym_status) {
        // Kept aside because deleting the entry may overwrite the status the caller needs.
        int status = gsym_status;
        _SYM_delete_function(entry, 1);
        gsym_status = status;
        return nullptr;
    }
    entry->flags |= SYM_DEFINED;
    return entry;
}

sym_entry *insert_derivative(const FunctionBody &body, sym_entry *function, const char **names,
                             sym_entry **variables)
{
    const FunctionKind kind = body.kind;
    gsym_status = 0;
    if (!function) {
        gsym_status = SYM_FUNCTION_NOT_DEFINED;
        return nullptr;
    }
    // Only native functions take an attached derivative, and a textual one also needs a function
    // without optional arguments, since its names cover a fixed list.
    if (!(function->flags & SYM_NATIVE) || (kind == TEXT_BODY && function->optional_count != 0)) {
        gsym_status = SYM_ILLEGAL_DERIVATIVE;
        return nullptr;
    }
    // An entry that is itself a derivative cannot be given one.
    if (function->derivative_of) {
        gsym_status = SYM_REDEFINING_DERIVATIVE;
        return nullptr;
    }
    // A derivative takes the arguments and then as many again. With 2 arguments, text gets a count
    // of 4. A native one gets count 2 and optional 2, or optional 4 if the function has 1 optional
    // argument. A count of -1 stays -1 for a native derivative, while for text it becomes -2 and
    // is refused as a variable count.
    int n = function->argument_count;
    sym_entry *derivative =
        kind == TEXT_BODY
            ? insert_function(body, function->parent, nullptr, 2 * n, 0, names)
            : (n == -1 ? insert_function(body, function->parent, nullptr, -1, 0, nullptr)
                       : insert_function(body, function->parent, nullptr, n,
                                         n + 2 * function->optional_count, nullptr));
    if (!derivative)
        return nullptr;
    derivative->derivative_of = function;
    // On failure the back link is cleared before the entry is deleted, and the status is carried
    // across the deletion.
    if (_SYM_add_derivative(&function->derivatives, derivative, variables)) {
        int status = gsym_status;
        derivative->derivative_of = nullptr;
        _SYM_delete_function(derivative, 1);
        gsym_status = status;
        return nullptr;
    }
    return derivative;
}

}  // namespace

// Registering the same routine again succeeds without adding it, so callers need not track whether
// they did. False means the table already holds kMostHolders other routines.
bool sym_on_release(void (*forget)())
{
    for (int i = 0; i < holder_count; ++i)
        if (holders[i] == forget)
            return true;
    if (holder_count == kMostHolders)
        return false;
    holders[holder_count++] = forget;
    return true;
}

void sym_set_source_level_hook(double (*source_level)(), double (*dc_source_level)())
{
    source_level_hook = source_level;
    dc_source_level_hook = dc_source_level;
}

double get_sourceLevel() { return source_level_hook ? source_level_hook() : 1.0; }
double get_dcSourceLevel() { return dc_source_level_hook ? dc_source_level_hook() : 1.0; }

// Gives the argument's position in the definition in progress: with names x and y, y gives 1. The
// result is -1 both for an unknown name and when no list is set.
int _SYM_check_argument_list(const char *name)
{
    if (!argument_list)
        return -1;
    for (int i = 0; i < n_arguments; ++i)
        if (argument_list[i] && std::strcmp(argument_list[i], name) == 0)
            return i;
    return -1;
}

int sym_get_number_of_arguments(const sym_tree *call)
{
    gsym_status = 0;
    if (!call || call->kind != SYM_FUNCTION_CALL) {
        gsym_status = SYM_NOT_FUNCTION;
        return -1;
    }
    int count = 0;
    // Arguments are chained through right, beginning at the call node's own right link, so a call
    // without arguments counts 0.
    for (const sym_tree *argument = call->right; argument; argument = argument->right)
        ++count;
    return count;
}

sym_entry *sym_define_C_function(sym_directory *directory, const char *name, int count,
                                 int optional, sym_native_function body)
{
    return insert_function(native_body(body), directory, name, count, optional, nullptr);
}

sym_entry *sym_define_sym_function(sym_directory *directory, const char *name, int count,
                                   const char **names, const char *text)
{
    return insert_function(text_body(text), directory, name, count, 0, names);
}

sym_entry *sym_define_tree_function(sym_directory *directory, const char *name, int count,
                                    const char **names, sym_tree *body)
{
    return insert_function(tree_body(body), directory, name, count, 0, names);
}

sym_entry *sym_define_C_derivative(sym_entry *function, sym_native_function derivative)
{
    return insert_derivative(native_body(derivative), function, nullptr, nullptr);
}

sym_entry *sym_define_sym_derivative(sym_entry *function, const char **names, const char *text,
                                     sym_entry **variables)
{
    return insert_derivative(text_body(text), function, names, variables);
}

int sym_define_built_in(BuiltInDesc *d)
{
    // Cleared before any return, so a descriptor whose definition fails does not keep entries from
    // an earlier engine.
    d->function_entry = nullptr;
    d->derivative_entry = nullptr;
    // An error already pending stops this definition, so in a run of them the first failure is the
    // one reported.
    if (gsym_status)
        return gsym_status;
    sym_directory *root = gSym->root;
    sym_entry *entry =
        (d->attributes & SYM_NATIVE)
            ? sym_define_C_function(root, d->name, d->argument_count, d->optional_count, d->body.native)
            : sym_define_sym_function(root, d->name, d->argument_count, d->argument_names, d->body.text);
    // The status is tested as well as the pointer because a circular definition returns an entry.
    // SYM_INTERNAL covers a null entry that left no status.
    if (!entry || gsym_status)
        return gsym_status ? gsym_status : SYM_INTERNAL;
    // Only these attributes are copied; SYM_NATIVE was already settled by the kind of body.
    entry->flags |= d->attributes & (SYM_HIDDEN | SYM_INLINE | SYM_PLAIN | SYM_ALWAYS_DIRTY |
                                     SYM_ARGUMENT_ATTRIBUTE);
    entry->descriptor = d;
    d->function_entry = entry;
    if (!(d->attributes & SYM_NATIVE) || !d->derivative)
        return 0;
    // A textual derivative reads 2 * argument_count names from the descriptor's list, so a native
    // function of 2 arguments needs 4 names there.
    sym_entry *derivative =
        (d->derivative_attributes & SYM_NATIVE)
            ? sym_define_C_derivative(entry, d->derivative.native)
            : sym_define_sym_derivative(entry, d->argument_names, d->derivative.text, nullptr);
    if (!derivative)
        return gsym_status;
    derivative->flags |= d->derivative_attributes &
                         (SYM_HIDDEN | SYM_INLINE | SYM_PLAIN | SYM_NATIVE_ZERO_ARGS |
                          SYM_ALWAYS_DIRTY | SYM_ARGUMENT_ATTRIBUTE);
    d->derivative_entry = derivative;
    return 0;
}

int sym_initialize()
{
    gsym_status = 0;
    // One engine at a time: one that is running is shut down first.
    sym_uninitialize();
    // Zeroed memory leaves the stack lists and call stack null, which shutdown relies on to skip
    // what was never created.
    gSym = static_cast<Sym_Data *>(MMcalloc(1, sizeof(Sym_Data)));
    if (!gSym)
        return gsym_status = SYM_OUT_OF_MEMORY;
    gSym->root = sym_allocate_root_directory();
    if (!gSym->root)
        return gsym_status = SYM_OUT_OF_MEMORY;
    gSym->current = gSym->root;
    // A registration failure does not stop the start: the call stack is still made, and the status
    // is returned at the end.
    int status = sym_register_built_ins();
    gSym->call_stack = dq_init();
    if (!gSym->call_stack)
        return gsym_status = SYM_OUT_OF_MEMORY;
    return status;
}

void sym_uninitialize()
{
    // Everything the engine holds goes, the built-in functions with the
    // netlist's names; the next start builds a new engine from nothing.
    if (!gSym)
        return;
    // Holders run first, while the entries they point to still exist.
    for (int i = 0; i < holder_count; ++i)
        holders[i]();
    sym_release_directory_tree(gSym->root);
    for (sym_directory_stack *list : {gSym->directory_stack, gSym->spare_stack_nodes})
        while (list) {
            sym_directory_stack *node = list;
            // The link is read before its node is freed.
            list = node->next;
            MMfree(node);
        }
    if (gSym->call_stack)
        dq_free(gSym->call_stack);
    // Rational values were the engine's: none is in use once it has gone.
    FreeAllRats();
    MMfree(gSym);
    // Makes a second shutdown do nothing and lets the next start see that no engine is running.
    gSym = nullptr;
}
