// Typed values, tree nodes, and their copying and release.
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "sym/sym_internal.h"
#include "utils/utils.h"

namespace {

// With a null hook, a marked pointer is copied as a bare address and nothing is called on release.
sym_zvvar_hooks zvvar_hooks = {nullptr, nullptr};
sym_context_handler context_handler_slot = nullptr;

// Reads an int through the pointer, so a non-null scalar SYM_POINTER value must point to memory
// that starts with a readable int. The tests before it keep arrays and null pointers from being
// read that way.
bool is_zvvar(const ip_pvalue *value)
{
    return value->type == SYM_POINTER && value->ndims <= 0 && value->value.p &&
           *static_cast<const int *>(value->value.p) == SYM_ZVVAR_MARKER;
}

void release_zvvar(ip_pvalue *value)
{
    if (is_zvvar(value) && zvvar_hooks.free_access)
        zvvar_hooks.free_access(value->value.p);
}

bool owns_something(const ip_pvalue *value)
{
    return value->ndims > 0 || value->type == SYM_POINTER;
}


// For these kinds the node's left word is a value record that the node owns and frees.
bool holds_value(int kind)
{
    return kind == SYM_CONSTANT || kind == SYM_ARGUMENT_VALUE || kind == SYM_ARGUMENT_DERIVATIVE;
}

// For these kinds the left word is a borrowed entry: copies share it, and releasing a tree leaves
// it alone.
bool holds_entry(int kind) { return kind == SYM_VARIABLE || kind == SYM_FUNCTION_CALL; }

// Releases a left operand that a failed node allocation could not take over.
void release_left(int kind, void *left)
{
    if (!left)
        return;
    if (holds_value(kind))
        sym_free_constant(static_cast<ip_pvalue *>(left));
    else if (!holds_entry(kind))
        _SYM_free_tree(static_cast<sym_tree *>(left));
}

}  // namespace

void sym_set_zvvar_hooks(const sym_zvvar_hooks *hooks)
{
    zvvar_hooks = hooks ? *hooks : sym_zvvar_hooks{nullptr, nullptr};
}

// Returns the handler that was set before, so a caller can put it back afterwards.
sym_context_handler sym_set_context_handler(sym_context_handler handler)
{
    sym_context_handler previous = context_handler_slot;
    context_handler_slot = handler;
    return previous;
}

sym_context_handler sym_current_context_handler() { return context_handler_slot; }

int sym_element_size(int type)
{
    switch (type) {
    case SYM_INTEGER: return sizeof(int);
    case SYM_REAL: return sizeof(double);
    case SYM_COMPLEX: return 2 * sizeof(double);
    case SYM_POINTER: return sizeof(void *);
    case SYM_CHARACTER: return 1;
    default: return 0;
    }
}

// A scalar counts as one element, dimensions 2 and 3 give 6, and a zero dimension gives 0.
long sym_element_count(const ip_pvalue *value)
{
    if (value->ndims <= 0)
        return 1;
    long count = 1;
    for (int i = 0; i < value->ndims; ++i)
        count *= value->dims[i];
    return count;
}

bool sym_is_string(const ip_pvalue *value)
{
    return value->ndims == 1 && value->type == SYM_CHARACTER;
}

bool sym_is_rat(const ip_pvalue *value)
{
    return value->type == SYM_POINTER && value->ndims <= 0 && value->value.p &&
           *static_cast<const int *>(value->value.p) == SYM_RAT_MARKER;
}

// The zeroed record matters: sym_copy_constant inspects its destination for owned storage before
// writing, and here it finds none.
ip_pvalue *sym_alloc_constant()
{
    auto *value = static_cast<ip_pvalue *>(MMcalloc(1, sizeof(ip_pvalue)));
    if (!value)
        gsym_status = SYM_OUT_OF_MEMORY;
    return value;
}

void sym_initialize_constant(ip_pvalue *value)
{
    value->ndims = 0;
    value->dims = nullptr;
    if (value->type == SYM_POINTER)
        release_zvvar(value);
    std::memset(value, 0, sizeof *value);
}

// An array gives up both its dimensions and its block; for an array of pointers the pointed-to
// objects are left alone, as sym_copy_constant copies only their addresses. A plain scalar just
// loses its type.
void sym_clear_constant(ip_pvalue *value)
{
    if (value->ndims > 0) {
        value->ndims = 0;
        MMfree(value->dims);
        value->dims = nullptr;
        MMfree(value->value.array);
        value->value.array = nullptr;
    } else if (value->type == SYM_POINTER) {
        release_zvvar(value);
        value->value.p = nullptr;
    }
    value->type = SYM_UNDEFINED;
}

void sym_uninitialize_constant(ip_pvalue *value)
{
    short dimensions = value->ndims;
    sym_clear_constant(value);
    value->ndims = dimensions;  // a record about to be discarded keeps its count
}

void sym_clear_result(ip_pvalue *value)
{
    if (owns_something(value)) {
        sym_clear_constant(value);
    } else {
        value->type = SYM_UNDEFINED;
        value->ndims = 0;
    }
}

// Frees the record as well as its contents, so it is for records from sym_alloc_constant; one on
// the stack or inside another object needs sym_clear_constant.
void sym_free_constant(ip_pvalue *value)
{
    if (!value)
        return;
    if (owns_something(value))
        sym_uninitialize_constant(value);
    MMfree(value);
}

// Changes only the dimensions, never the element block. An existing list of the same length is
// reused; otherwise it is freed before the new sizes are read, so sizes may point at value->dims
// only when count stays the same.
int sym_set_dimensions(ip_pvalue *value, int count, const int *sizes)
{
    gsym_status = 0;
    if (count >= 1) {
        if (value->ndims != count || !value->dims) {
            if (value->ndims > 0)
                MMfree(value->dims);
            value->dims = static_cast<int *>(MMalloc(count * sizeof(int)));
            if (!value->dims) {
                value->ndims = 0;
                return gsym_status = SYM_OUT_OF_MEMORY;
            }
        }
        // memmove rather than memcpy, because sizes may be this very list.
        std::memmove(value->dims, sizes, count * sizeof(int));
        value->ndims = static_cast<short>(count);
    } else {
        if (value->ndims > 0)
            MMfree(value->dims);
        value->dims = nullptr;
        value->ndims = 0;
    }
    return 0;
}

int sym_copy_constant(ip_pvalue *destination, const ip_pvalue *source)
{
    gsym_status = 0;
    // Must come before the clearing below, which would otherwise destroy the source of a
    // self-copy.
    if (destination == source)
        return 0;
    if (owns_something(destination))
        sym_clear_constant(destination);
    if (source->type == SYM_UNDEFINED)
        return 0;
    if (source->ndims <= 0 && source->type == SYM_POINTER) {
        void *pointer = source->value.p;
        // A Rat is duplicated and a zvvar goes through its hook; other pointers are shared by
        // address.
        if (sym_is_rat(source)) {
            Rat *copy = nullptr;
            if (!CopyRat(&copy, static_cast<const Rat *>(pointer)))
                return gsym_status = SYM_OUT_OF_MEMORY;
            pointer = copy;
        } else if (is_zvvar(source) && zvvar_hooks.copy_access) {
            pointer = zvvar_hooks.copy_access(pointer);
            if (!pointer)
                return gsym_status = SYM_OUT_OF_MEMORY;
        }
        *destination = *source;
        destination->dims = nullptr;
        destination->ndims = 0;
        destination->value.p = pointer;
        return 0;
    }
    if (source->ndims <= 0) {
        *destination = *source;
        return 0;
    }
    destination->type = source->type;
    // The destination may just have held a number in this union. Without the reset,
    // sym_clear_constant after a failed allocation would take those bits for a block to free.
    destination->value.array = nullptr;
    if (sym_set_dimensions(destination, source->ndims, source->dims))
        return gsym_status;
    // A 2 by 3 array of 8-byte reals needs 6 * 8 = 48 bytes. An empty array still asks for 1 byte,
    // so that a null result can only mean failure.
    size_t bytes = size_t(sym_element_count(source)) * sym_element_size(source->type);
    void *block = MMalloc(bytes ? bytes : 1);
    if (!block) {
        sym_clear_constant(destination);
        return gsym_status = SYM_OUT_OF_MEMORY;
    }
    std::memcpy(block, source->value.array, bytes);
    destination->value.array = block;
    return 0;
}

// Takes over both operands whatever happens: on failure they are released, except that an entry in
// the left word is left alone. A null left operand fails too, so callers can nest these calls and
// test only the final result. In that case gsym_status keeps what the inner failure set.
sym_tree *_SYM_alloc_tree(int kind, void *left, sym_tree *right)
{
    if (sym_needs_both_operands(kind) && (!left || !right)) {
        release_left(kind, left);
        _SYM_free_tree(right);
        return nullptr;
    }
    if (!left) {
        _SYM_free_tree(right);
        return nullptr;
    }
    auto *node = static_cast<sym_tree *>(MMalloc(sizeof(sym_tree)));
    if (!node) {
        gsym_status = SYM_OUT_OF_MEMORY;
        release_left(kind, left);
        _SYM_free_tree(right);
        return nullptr;
    }
    // Rises with each node made and each non-empty tree released, so a changed number shows that
    // nodes have come or gone.
    ++sym_tree_generation;
    node->kind = kind;
    node->left.any = left;
    node->right = right;
    return node;
}

// Whether a node's left word is a subtree rather than a value or an entry.
bool left_is_subtree(int kind) { return !holds_value(kind) && !holds_entry(kind); }

// Trees may be as long as their text (a sum of many terms leans left, an
// argument list to the right), so the release walks without recursion: a
// left subtree is rotated above its parent until the node on top has none.
void _SYM_free_tree(sym_tree *tree)
{
    if (tree)
        ++sym_tree_generation;
    while (tree) {
        // For (a + b) + c with constant leaves, the inner sum rises above the outer one, whose
        // left word becomes b; then a rises above the inner sum. Nodes are freed in the order a,
        // inner sum, b, outer sum, c.
        sym_tree *left = left_is_subtree(tree->kind) ? tree->left.sub : nullptr;
        if (left) {
            // The rotated node's right word takes the parent; its own right
            // subtree moves into the parent's emptied left word. A
            // reference's right word is always empty.
            tree->left.sub = left->kind == SYM_VARIABLE ? nullptr : left->right;
            left->right = tree;
            tree = left;
            continue;
        }
        if (holds_value(tree->kind))
            sym_free_constant(tree->left.value);
        else if (tree->kind == SYM_FUNCTION_ARGUMENT)
            sym_forget_call_site(tree);
        // Read before the node is freed; after a rotation this is the former parent, still waiting
        // for release.
        sym_tree *next = tree->right;
        MMfree(tree);
        tree = next;
    }
}

namespace {
// One node alone, its subtree words empty.
sym_tree *copy_node(const sym_tree *tree)
{
    switch (tree->kind) {
    case SYM_CONSTANT:
        // Constants in a tree are already non-negative, so this yields a single node without a
        // SYM_NEGATE above it.
        return _SYM_alloc_constant(tree->left.value);
    case SYM_ARGUMENT_VALUE:
    case SYM_ARGUMENT_DERIVATIVE:
        return _SYM_alloc_argument_value(tree->kind, tree->left.value->value.i);
    default: {
        // Allocated directly because _SYM_alloc_tree refuses a null left operand, and the subtrees
        // are filled in later.
        auto *node = static_cast<sym_tree *>(MMalloc(sizeof(sym_tree)));
        if (!node) {
            gsym_status = SYM_OUT_OF_MEMORY;
            return nullptr;
        }
        ++sym_tree_generation;
        node->kind = tree->kind;
        node->left.any = left_is_subtree(tree->kind) ? nullptr : tree->left.any;
        node->right = nullptr;
        return node;
    }
    }
}
} // namespace

// Copies with a stack of its own, node by node, for the same reason.
sym_tree *_SYM_copy_tree(const sym_tree *tree)
{
    // Null therefore means an empty tree, an earlier error or a failed copy; gsym_status tells
    // them apart.
    if (!tree || gsym_status != 0)
        return nullptr;
    struct Pending {
        const sym_tree *from;
        sym_tree **to;
    };
    sym_tree *root = nullptr;
    try {
        // The targets are words inside allocated nodes, or root itself, so they stay valid when
        // the vector grows.
        std::vector<Pending> pending{{tree, &root}};
        while (!pending.empty()) {
            Pending next = pending.back();
            pending.pop_back();
            sym_tree *copy = copy_node(next.from);
            if (!copy) {
                // Words not yet filled are null, so the partial copy is a well-formed tree that
                // can be released as usual.
                _SYM_free_tree(root);
                return nullptr;
            }
            *next.to = copy;
            // The copy is linked into its parent before anything is pushed, so if the push throws,
            // releasing root still reaches it.
            if (next.from->right && next.from->kind != SYM_VARIABLE)
                pending.push_back({next.from->right, &copy->right});
            if (left_is_subtree(next.from->kind) && next.from->left.sub)
                pending.push_back({next.from->left.sub, &copy->left.sub});
        }
    } catch (const std::bad_alloc &) {
        _SYM_free_tree(root);
        gsym_status = SYM_OUT_OF_MEMORY;
        return nullptr;
    }
    return root;
}

// Copies the value, so the caller keeps its own. A scalar type outside 1 to 6 aborts the program,
// while arrays skip that check.
sym_tree *_SYM_alloc_constant(const ip_pvalue *value)
{
    if (value->ndims <= 0 && (value->type < 1 || value->type > 6))
        _SYM_internal_error("symtree", __LINE__);
    ip_pvalue *record = sym_alloc_constant();
    if (!record)
        return nullptr;
    if (value->ndims > 0 || value->type == SYM_POINTER) {
        if (sym_copy_constant(record, value)) {
            // A failed copy leaves the new record owning nothing, so freeing the record alone is
            // enough.
            MMfree(record);
            return nullptr;
        }
    } else {
        *record = *value;
    }
    // Constant nodes stay non-negative: a negative number is a negation.
    bool negative = false;
    // An integer -3 becomes SYM_NEGATE over the constant 3, and -2.5 is treated likewise. Complex
    // values and array elements keep their signs.
    if (record->ndims <= 0 && record->type == SYM_INTEGER && record->value.i < 0) {
        record->value.i = -record->value.i;
        negative = true;
    } else if (record->ndims <= 0 && record->type == SYM_REAL && record->value.r < 0) {
        record->value.r = std::fabs(record->value.r);
        negative = true;
    }
    sym_tree *node = _SYM_alloc_tree(SYM_CONSTANT, record, nullptr);
    if (node && negative)
        node = _SYM_alloc_tree(SYM_NEGATE, node, nullptr);
    return node;
}

sym_tree *_SYM_alloc_integer(int value)
{
    ip_pvalue record{};
    record.type = SYM_INTEGER;
    record.value.i = value;
    return _SYM_alloc_constant(&record);
}

sym_tree *_SYM_alloc_real(double value)
{
    ip_pvalue record{};
    record.type = SYM_REAL;
    record.value.r = value;
    return _SYM_alloc_constant(&record);
}

sym_tree *alloc_complex(double re, double im)
{
    ip_pvalue record{};
    record.type = SYM_COMPLEX;
    record.value.c[0] = re;
    record.value.c[1] = im;
    return _SYM_alloc_constant(&record);
}

// The length comes from size alone: no terminator is looked for or added. The record may point at
// the parameter and the caller's text because _SYM_alloc_constant copies both before returning.
sym_tree *_SYM_alloc_string(const char *text, int size)
{
    ip_pvalue record{};
    record.type = SYM_CHARACTER;
    record.ndims = 1;
    record.dims = &size;
    record.value.array = const_cast<char *>(text);
    return _SYM_alloc_constant(&record);
}

// The position must not be negative: _SYM_alloc_integer would then return a SYM_NEGATE node, and
// relabelling that would leave a subtree where a value record is expected.
sym_tree *_SYM_alloc_argument_value(int code, int position)
{
    sym_tree *node = _SYM_alloc_integer(position);
    if (node)
        node->kind = code;
    return node;
}

// Relies on SYM_DEFAULT_ARGUMENT lying within the 1 to 6 that _SYM_alloc_constant accepts.
sym_tree *_SYM_alloc_default_function_argument()
{
    ip_pvalue record{};
    record.type = SYM_DEFAULT_ARGUMENT;
    return _SYM_alloc_constant(&record);
}

sym_tree *alloc_array_member(sym_tree *array, sym_tree *indices)
{
    return _SYM_alloc_tree(SYM_ARRAY_MEMBER, array, indices);
}

sym_tree *alloc_index_list(sym_tree *index, sym_tree *next)
{
    // The last index of a list has no successor, so this is not a binary node.
    if (!index) {
        _SYM_free_tree(next);
        return nullptr;
    }
    return _SYM_alloc_tree(SYM_INDEX_LIST, index, next);
}

// Returns the new node's empty right word as the next tail, so a list is built in order without
// walking it again. On failure the result is null and *tail is unchanged.
sym_tree **_SYM_append_function_argument(sym_tree **tail, sym_tree *argument)
{
    if (!argument)
        return nullptr;
    sym_tree *node = _SYM_alloc_tree(SYM_FUNCTION_ARGUMENT, argument, nullptr);
    if (!node)
        return nullptr;
    *tail = node;
    return &node->right;
}

// Walks the whole list to find its end; code adding many arguments can keep the tail from
// _SYM_append_function_argument instead. For a null argument it returns whatever status was
// already set.
int _SYM_alloc_function_argument(sym_tree *call, sym_tree *argument)
{
    sym_tree **slot = &call->right;
    while (*slot)
        slot = &(*slot)->right;
    return _SYM_append_function_argument(slot, argument) ? 0 : gsym_status;
}

// Takes over the argument list, which is released if the node cannot be made, but only borrows the
// function entry.
sym_tree *sym_alloc_call(sym_entry *function, sym_tree *arguments)
{
    return _SYM_alloc_tree(SYM_FUNCTION_CALL, function, arguments);
}

sym_tree *sym_alloc_reference(sym_entry *entry)
{
    return _SYM_alloc_tree(SYM_VARIABLE, entry, nullptr);
}
