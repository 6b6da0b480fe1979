// Parse-time expression trees: builders, copy, release, rendering back to text,
// constant folding and the expansion of the built-in expression aliases.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "parser/parse_records.h"
#include "parser/st.h"
#include "sym/sym.h"
#include "utils/dq.h"
#include "utils/record_pools.h"

namespace {
// Holds the nodes and also the strings made by expr_to_string. The first new_node creates it on
// demand, and uninit_expr releases it as a whole.
mm_descriptor *expr_mem = nullptr;

// In a replacement text, _$1 stands for the first actual argument and _$* for all of them;
// expand_alias checks the argument count against the limits before it substitutes.
struct AliasDesc {
    const char *name;
    int min_args;
    int max_args; // -1: no upper limit
    const char *replacement;
    const char *description;
};

// Each replacement calls the name it replaces, with context arguments added: _tt(x) becomes
// _tt(x,__fdd), and _sv(a,b) becomes _sv(__fdd_v,a,b). The in_expansion mark keeps the inner call
// from being expanded again.
const AliasDesc alias_descs[] = {
    {"_get_fund_freq_for_fdd", 1, 1, "_get_fund_freq_for_fdd(_$1,_tr_state+_hb_state)",
     "Get fundamental freq for use in fdd"},
    {"_get_fnom_freq", 1, 2, "_get_fnom_freq(__fdd, _$*)", "Get the actual frequency of fdd carrier "},
    {"_sv", 2, 13, "_sv(__fdd_v, _$*)", ""},
    {"_si", 2, 13, "_si(__fdd_v, _$*)", ""},
    {"_sv_d", 3, 14, "_sv_d(__fdd_v, _$*)", ""},
    {"_si_d", 3, 14, "_si_d(__fdd_v, _$*)", ""},
    {"_sv_e", 3, 14, "_sv_e(__fdd_v, _$*)", ""},
    {"_si_e", 3, 14, "_si_e(__fdd_v, _$*)", ""},
    {"_sv_bb", 2, 2, "_sv_bb(__fdd_v, _$*)", ""},
    {"_si_bb", 2, 2, "_si_bb(__fdd_v, _$*)", ""},
    {"_tt", 1, 1, "_tt(_$1, __fdd)", ""},
    {"_xcross", 3, 3, "_xcross(_$1, _$2, _$3, __fdd)", ""},
    {"_tn", 1, 1, "_tn(_$1, __fdd)", ""},
    {"_to", 1, 1, "_to(_$1, __fdd)", ""},
    {"_phase_freq", 2, 2, "_phase_freq(_$1, _$2, __fdd)", ""},
};
constexpr int ALIAS_COUNT = sizeof alias_descs / sizeof alias_descs[0];

// The parsed replacement is a template: each use works on a copy, and the record owns the original
// until uninit_expr. While in_expansion is set, a call of the same name is left as written.
struct AliasRecord {
    const char *name;
    const AliasDesc *descriptor;
    expr_node *replacement;
    int in_expansion;
};

st_table *alias_table = nullptr;
AliasRecord *alias_records = nullptr;
// Set while a template is being parsed, so that simplification leaves the argument placeholders in
// place instead of substituting them.
int initializing_aliases = 0;
AliasRecord *current_alias_record = nullptr;
// The actual arguments of the call now being expanded, borrowed from that call's node; null
// outside an expansion and for a bare name.
dq *alias_args_q = nullptr;

// The value of a leaf holds no operand node, so expr_copy may copy it as it stands and free_expr
// has nothing below it to release.
bool is_leaf(int kind)
{
    return kind == EXPR_REAL || kind == EXPR_INTEGER || kind == EXPR_VARIABLE || kind == EXPR_STRING ||
           kind == EXPR_DEFAULT_ARG || kind == EXPR_ALIAS_ARG;
}
// For these kinds both parts are expression nodes. A conditional takes two of them: EXPR_IF holds
// the condition and an EXPR_ELSE node, whose operands are the two branches.
bool is_binary(int kind)
{
    switch (kind) {
    case '+': case '-': case '*': case '/': case '^':
    case EXPR_COLON: case EXPR_IF: case EXPR_ELSE:
    case EXPR_LESS: case EXPR_LESS_EQUAL: case EXPR_GREATER: case EXPR_GREATER_EQUAL:
    case EXPR_EQUAL: case EXPR_NOT_EQUAL: case EXPR_AND: case EXPR_OR:
        return true;
    default:
        return false;
    }
}

[[noreturn]] void internal_error()
{
    ip_error(5, "    Internal error in parser.");
    std::abort();
}

// Both operand fields start as null, so a node that is only partly filled when a later step fails
// can still go to free_expr. Depth 1 is right for a leaf; bounded sets it for the rest.
expr_node *new_node(int kind)
{
    if (!expr_mem && !init_expr())
        return nullptr;
    expr_node *node = static_cast<expr_node *>(mm_alloc(expr_mem, sizeof(expr_node)));
    if (!node)
        return nullptr;
    node->kind = kind;
    node->value.left = nullptr;
    node->second = nullptr;
    node->depth = 1;
    return node;
}

int depth_of(const expr_node *node) { return node ? node->depth : 0; }

int deepest_item(dq *items)
{
    int deepest = 0;
    for (dq_node *q = items ? items->head : nullptr; q; q = q->next)
        if (int depth = depth_of(static_cast<const expr_node *>(q->item)); depth > deepest)
            deepest = depth;
    return deepest;
}

bool has_argument_queue(int kind) { return kind == EXPR_FUNCTION || kind == EXPR_INDEX; }

// Every later step (folding, rendering, copying, the symbolic engine's
// reading, simplifying and evaluating) recurses into operands, so a tree may
// not nest deeper than the engine reads: a deeper one is refused here, where
// the line is known, and stands as one leaf so that everything built on it is
// refused without a second message. A flat sum or product and an argument
// list are not nesting: the steps walk along them without recursing.
expr_node *bounded(expr_node *node)
{
    // Lets a builder pass on a failed allocation without a test of its own.
    if (!node)
        return nullptr;
    // A call's left word is its name; an index's is the indexed operand.
    int left = node->kind == EXPR_FUNCTION ? 0 : depth_of(node->value.left);
    // A link that continues its left operand's chain adds no level: in a+b+c the inner sum has
    // depth 2, counted here as 1, so the outer sum has depth 2 as well.
    if (expr_continues_chain(node->kind, node->value.left))
        --left;
    int right = has_argument_queue(node->kind) ? deepest_item(static_cast<dq *>(node->second))
                                               : depth_of(static_cast<expr_node *>(node->second));
    int below = std::max(left, right);
    node->depth = below + 1;
    if (node->depth <= SYM_MAX_NESTING)
        return node;
    // Only the node that first crosses the limit reports, with below equal to SYM_MAX_NESTING. An
    // operand already refused carries a depth one greater, so its parents fail this test and are
    // refused silently.
    if (below <= SYM_MAX_NESTING)
        ip_error_with_line_number(2, "    Expression nested more than %d levels deep.\n", SYM_MAX_NESTING);
    // The whole subtree goes, operands included, so a caller may use only the pointer it gets back
    // and not the operands it passed in.
    free_expr(node);
    expr_node *refused = new_node(EXPR_INTEGER);
    if (refused) {
        refused->value.integer = 0;
        refused->depth = SYM_MAX_NESTING + 1;
    }
    return refused;
}

// A node holding a name: a variable or a string constant.
expr_node *named_node(int kind, const char *name)
{
    // The name is kept as a pointer and not copied, and free_expr does not release it, so the text
    // must outlive the node and its copies.
    expr_node *node = new_node(kind);
    if (node)
        node->value.name = name;
    return node;
}

// A node with a left operand and a second part (right operand or argument queue).
expr_node *operands_node(int kind, expr_node *left, void *second)
{
    expr_node *node = new_node(kind);
    if (node) {
        node->value.left = left;
        node->second = second;
    }
    return bounded(node);
}

dq *arguments_of(const expr_node *node) { return static_cast<dq *>(node->second); }
expr_node *right_of(const expr_node *node) { return static_cast<expr_node *>(node->second); }

// An arithmetic node and the arithmetic nodes down its left operands,
// outermost first.
std::vector<expr_node *> left_chain(expr_node *node)
{
    // The chain is gathered in a loop, so a sum of thousands of terms needs no deep recursion. For
    // a-b+c it holds the + node, then the - node. Callers read chain.back(), so they pass only
    // arithmetic nodes.
    std::vector<expr_node *> chain;
    try {
        for (; node && expr_is_arithmetic(node->kind); node = node->value.left)
            chain.push_back(node);
    } catch (const std::bad_alloc &) {
        ip_error(4, nullptr);
    }
    return chain;
}

int free_queued(void *item)
{
    free_expr(static_cast<expr_node *>(item));
    return 0;
}

// The table is keyed by pointer, not by spelling: a name is found only if it is the very pointer
// that ip_add_name gave init_expr_aliases.
AliasRecord *find_alias(const char *name)
{
    void *record = nullptr;
    if (!alias_table || !name || !st_lookup(alias_table, name, &record))
        return nullptr;
    return static_cast<AliasRecord *>(record);
}

// A null source gives null without an error; only a copy that failed is reported. Callers still
// test the result.
expr_node *copy_or_die(const expr_node *node)
{
    expr_node *copy = expr_copy(node);
    if (node && !copy)
        ip_error(4, nullptr);
    return copy;
}

// Counts from 1. The node still belongs to the call's argument queue, so callers copy it before
// placing it in a tree.
expr_node *nth_argument(int n)
{
    int i = 1;
    for (dq_node *q = alias_args_q ? alias_args_q->head : nullptr; q; q = q->next, ++i)
        if (i == n)
            return static_cast<expr_node *>(q->item);
    return nullptr;
}

// Overwrites `node` with the root of `other` and releases that root record.
void take_over(expr_node *node, expr_node *other)
{
    *node = *other;
    // Only the record is freed, because its operands now hang from node. Whatever node held before
    // must already be released, and node keeps its address, so its parent's pointer stays valid.
    mm_free(expr_mem, other);
}

void expand_alias(expr_node *node);

// The queue is drained into a new one because one placeholder can become several arguments: with
// actual arguments a and b, the list (__fdd_v, _$*) comes out as (__fdd_v, a, b).
void simplify_arguments(expr_node *call)
{
    dq *arguments = arguments_of(call);
    if (!arguments)
        return;
    dq *result = dq_init();
    if (!result)
        ip_error(4, nullptr);
    while (expr_node *argument = static_cast<expr_node *>(dq_get(arguments))) {
        if (argument->kind == EXPR_ALIAS_ARG && !initializing_aliases) {
            // Read before the placeholder is freed, as the number lives in the node.
            int n = argument->value.integer;
            free_expr(argument);
            if (n > 0) {
                // A number beyond the last actual argument adds nothing to the list, since copying
                // null gives null; elsewhere in an expression expr_simplify leaves such a
                // placeholder as written.
                expr_node *actual = nth_argument(n);
                expr_node *copy = copy_or_die(actual);
                if (copy) {
                    expr_simplify(copy);
                    dq_put(result, copy);
                }
            } else if (n == -1 && alias_args_q) {
                // These copies go in without another simplification: expr_simplify had already run
                // over the call's arguments before expand_alias was entered.
                for (dq_node *q = alias_args_q->head; q; q = q->next)
                    if (expr_node *copy = copy_or_die(static_cast<expr_node *>(q->item)))
                        dq_put(result, copy);
            }
            continue;
        }
        expr_simplify(argument);
        dq_put(result, argument);
    }
    dq_free(arguments);
    call->second = result;
}

// Works on one node whose operands are already simplified. It folds only when both are numbers,
// and turns the node itself into the resulting leaf.
void fold_arithmetic(expr_node *node)
{
    expr_node *left = node->value.left;
    expr_node *right = right_of(node);
    bool leftNumber = left && (left->kind == EXPR_REAL || left->kind == EXPR_INTEGER);
    bool rightNumber = right && (right->kind == EXPR_REAL || right->kind == EXPR_INTEGER);
    if (!leftNumber || !rightNumber)
        return;
    // Integer division is kept out of this branch, so 7/2 folds to the real 3.5 below and not to
    // 3.
    if (left->kind == EXPR_INTEGER && right->kind == EXPR_INTEGER && node->kind != '/') {
        // 32-bit wrap-around, as the parser's integers have.
        uint32_t a = static_cast<uint32_t>(left->value.integer), b = static_cast<uint32_t>(right->value.integer);
        // Unsigned arithmetic gives the wrap without the undefined behaviour of signed overflow:
        // 2147483647 + 1 becomes -2147483648.
        uint32_t r = node->kind == '+' ? a + b : node->kind == '-' ? a - b : a * b;
        free_expr(left);
        free_expr(right);
        node->kind = EXPR_INTEGER;
        node->value.integer = static_cast<int32_t>(r);
        node->second = nullptr;
        return;
    }
    double a = left->kind == EXPR_REAL ? left->value.real : left->value.integer;
    double b = right->kind == EXPR_REAL ? right->value.real : right->value.integer;
    // A division by a constant zero stays a division node, with both operands in place.
    if (node->kind == '/' && b == 0.0)
        return;
    double r = node->kind == '+' ? a + b : node->kind == '-' ? a - b : node->kind == '*' ? a * b : a / b;
    free_expr(left);
    free_expr(right);
    node->kind = EXPR_REAL;
    node->value.real = r;
    node->second = nullptr;
}

// Replaces an alias call in place with its template, after the actual arguments have been put in.
// A name that is no alias, a wrong argument count or a template that could not be copied leaves
// the node unchanged.
void expand_alias(expr_node *node)
{
    AliasRecord *alias = find_alias(node->value.name);
    if (!alias || alias->in_expansion)
        return;
    int n = node->kind == EXPR_FUNCTION ? dq_count(arguments_of(node)) : 0;
    const AliasDesc *d = alias->descriptor;
    // A bare name counts as zero arguments. Since every entry of alias_descs needs at least one,
    // an alias used as a plain variable is refused here.
    if (node->kind == EXPR_VARIABLE && n < d->min_args) {
        ip_error(2, "    Incorrect usage of the function `%s' .\n", node->value.name);
        return;
    }
    if (n < d->min_args) {
        ip_error(2, "    Too few arguments to the function `%s'.\n ", node->value.name);
        return;
    }
    if (d->max_args >= 0 && n > d->max_args) {
        ip_error(2, "    Too many arguments to the function `%s'.\n", node->value.name);
        return;
    }
    expr_node *copy = copy_or_die(alias->replacement);
    if (!copy)
        return;
    alias->in_expansion = 1;
    // Simplifying the template can reach another alias call, so the outer arguments are saved and
    // put back for the rest of the outer expansion.
    AliasRecord *savedRecord = current_alias_record;
    dq *savedArgs = alias_args_q;
    current_alias_record = alias;
    alias_args_q = node->kind == EXPR_FUNCTION ? arguments_of(node) : nullptr;
    // This call does the substitution. For _to(t) the copy is _to(_$1, __fdd): simplify_arguments
    // puts in a copy of t, and the inner _to is then left alone because in_expansion is set.
    expr_simplify(copy);
    current_alias_record = savedRecord;
    alias_args_q = savedArgs;
    alias->in_expansion = 0;
    // The actual arguments may go only now: the template received copies of them, and alias_args_q
    // pointed to this queue until the line that restored it.
    if (node->kind == EXPR_FUNCTION && node->second) {
        dq_foreach(arguments_of(node), free_queued);
        dq_free(arguments_of(node));
    }
    take_over(node, copy);
}

void render(std::string &out, expr_node *node);

// Items are taken out of the queue as they are written, because render releases each one; the
// emptied queue is freed at the end.
void render_list(std::string &out, dq *items)
{
    bool first = true;
    if (!items)
        return;
    while (expr_node *item = static_cast<expr_node *>(dq_get(items))) {
        if (!first)
            out += ',';
        first = false;
        render(out, item);
    }
    dq_free(items);
}

// Null tells render that the kind is no relation, and it goes on to test for an operator.
const char *relation_text(int kind)
{
    switch (kind) {
    case EXPR_LESS: return " < ";
    case EXPR_LESS_EQUAL: return " <= ";
    case EXPR_GREATER: return " > ";
    case EXPR_GREATER_EQUAL: return " >= ";
    case EXPR_EQUAL: return " == ";
    case EXPR_NOT_EQUAL: return " != ";
    case EXPR_AND: return " && ";
    case EXPR_OR: return " || ";
    default: return nullptr;
    }
}

// Renders `before` left operand `middle` right operand `after` (the right
// operand only when `middle` is given), releasing the operands.
void render_operands(std::string &out, expr_node *node, const char *before, const char *middle, const char *after)
{
    // Only the operands are released here; render frees the node's own record after its switch.
    out += before;
    render(out, node->value.left);
    if (middle) {
        out += middle;
        render(out, right_of(node));
    }
    out += after;
}

// Renders and releases `node`.
void render(std::string &out, expr_node *node)
{
    if (!node)
        return;
    if (expr_is_arithmetic(node->kind)) {
        // "((a+b)-c)": every opening parenthesis of the chain first, then the
        // operands from the innermost node out.
        std::vector<expr_node *> chain = left_chain(node);
        out.append(chain.size(), '(');
        render(out, chain.back()->value.left);
        // Each link is freed as soon as its right operand is written. The next one comes from the
        // vector, so no freed node is read.
        for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
            out += static_cast<char>((*link)->kind);
            render(out, right_of(*link));
            out += ')';
            mm_free(expr_mem, *link);
        }
        return;
    }
    char buffer[64];
    int kind = node->kind;
    switch (kind) {
    case EXPR_REAL: {
        std::snprintf(buffer, sizeof buffer, "%.15e", node->value.real);
        std::string text = buffer;
        size_t e = text.find('e');
        if (e != std::string::npos) {
            // Drops the zeros before the exponent but keeps the point: 0.5 is printed as
            // 5.000000000000000e-01 and shortened to 5.e-01.
            size_t z = e;
            while (z > 0 && text[z - 1] == '0')
                --z;
            text.erase(z, e - z);
        }
        // The parentheses keep a minus sign apart from an operator before it, as in a-(-1.e+00).
        out += node->value.real < 0 ? "(" + text + ")" : text;
        break;
    }
    case EXPR_INTEGER:
        std::snprintf(buffer, sizeof buffer, node->value.integer < 0 ? "(%d)" : "%d", node->value.integer);
        out += buffer;
        break;
    case EXPR_VARIABLE:
        out += node->value.name ? node->value.name : "";
        break;
    case EXPR_STRING:
        out += '\'';
        out += node->value.name ? node->value.name : "";
        out += '\'';
        break;
    case EXPR_DEFAULT_ARG:
        out += ' ';
        break;
    case EXPR_ALIAS_ARG:
        if (node->value.integer == -1) {
            out += "_$*";
        } else {
            std::snprintf(buffer, sizeof buffer, "_$%d", node->value.integer);
            out += buffer;
        }
        break;
    case EXPR_FUNCTION:
        out += node->value.name ? node->value.name : "";
        out += '(';
        render_list(out, arguments_of(node));
        out += ')';
        break;
    case EXPR_INDEX:
        render(out, node->value.left);
        out += '[';
        render_list(out, arguments_of(node));
        out += ']';
        break;
    case EXPR_MINUS:
        render_operands(out, node, "(-", nullptr, ")");
        break;
    case EXPR_NOT:
        render_operands(out, node, "(not ", nullptr, ")");
        break;
    // The right operand is an EXPR_ELSE node, which writes the two branches itself, so together
    // they give "(if c then a else b endif)".
    case EXPR_IF:
        render_operands(out, node, "(if ", " then ", " endif)");
        break;
    case EXPR_ELSE:
        render_operands(out, node, "", " else ", "");
        break;
    case EXPR_COLON:
        render_operands(out, node, "(", ":", ")");
        break;
    default:
        if (const char *relation = relation_text(kind)) {
            render_operands(out, node, "(", relation, ")");
        } else if (kind == '+' || kind == '-' || kind == '*' || kind == '/' || kind == '^') {
            const char operator_text[] = {static_cast<char>(kind), '\0'};
            render_operands(out, node, "(", operator_text, ")");
        } else {
            internal_error();
        }
        break;
    }
    mm_free(expr_mem, node);
}

} // namespace

int init_expr()
{
    if (expr_mem)
        return 1;
    expr_mem = mm_init(static_cast<int>(sizeof(expr_node)), 8, 0);
    return expr_mem != nullptr;
}

// Every tree and string from this module lives in expr_mem, so callers must be done with them
// before this call. The pointers are reset, so init_expr and init_expr_aliases can run again.
void uninit_expr()
{
    if (alias_table) {
        st_free_table(alias_table);
        alias_table = nullptr;
    }
    // The replacements hold argument queues of the shared queue pool, which
    // outlives this module's node memory.
    if (alias_records)
        for (int i = 0; i < ALIAS_COUNT; ++i)
            free_expr(alias_records[i].replacement);
    delete[] alias_records;
    alias_records = nullptr;
    current_alias_record = nullptr;
    alias_args_q = nullptr;
    if (expr_mem) {
        mm_release_all(expr_mem);
        expr_mem = nullptr;
    }
}

expr_node *alloc_real(double value)
{
    expr_node *node = new_node(EXPR_REAL);
    if (node)
        node->value.real = value;
    return node;
}

expr_node *alloc_integer(int value)
{
    expr_node *node = new_node(EXPR_INTEGER);
    if (node)
        node->value.integer = value;
    return node;
}

expr_node *alloc_string_constant(const char *text) { return named_node(EXPR_STRING, text); }

expr_node *alloc_var(const char *name) { return named_node(EXPR_VARIABLE, name); }

// The node takes over the argument queue. A call given no queue gets an empty one, so counting and
// listing its arguments need no special case.
expr_node *alloc_function(const char *name, dq *arguments)
{
    expr_node *node = new_node(EXPR_FUNCTION);
    if (node) {
        node->value.name = name;
        node->second = arguments ? arguments : dq_init();
    }
    return bounded(node);
}

expr_node *alloc_array(expr_node *base, dq *indices) { return operands_node(EXPR_INDEX, base, indices); }

// The operands belong to the returned node from here on. If the nesting limit is passed, they are
// already freed and a single refused leaf comes back.
expr_node *alloc_expr(int kind, expr_node *first, expr_node *second) { return operands_node(kind, first, second); }

expr_node *alloc_minus(expr_node *operand) { return alloc_expr(EXPR_MINUS, operand, nullptr); }
expr_node *alloc_default_arg() { return new_node(EXPR_DEFAULT_ARG); }

// Numbers from 1 up name one actual argument; -1 stands for all of them.
expr_node *alloc_alias_arg(int n)
{
    expr_node *node = new_node(EXPR_ALIAS_ARG);
    if (node)
        node->value.integer = n;
    return node;
}

// Either the whole queue is copied or nothing is left behind: on a failure the items copied so far
// are freed with the new queue.
dq *copy_expr_dq(dq *nodes)
{
    if (!nodes)
        return nullptr;
    dq *copy = dq_init();
    if (!copy)
        return nullptr;
    for (dq_node *q = nodes->head; q; q = q->next) {
        expr_node *item = expr_copy(static_cast<expr_node *>(q->item));
        // A null item copies to null and is no failure. An item that dq_put refused is not in the
        // queue yet, so it is freed on its own.
        if ((q->item && !item) || !dq_put(copy, item)) {
            free_expr(item);
            dq_foreach(copy, free_queued);
            dq_free(copy);
            return nullptr;
        }
    }
    return copy;
}

// The copy shares the name pointers of the original but none of its nodes or queues. Depths are
// carried over, as the original passed the nesting limit when it was built.
expr_node *expr_copy(const expr_node *node)
{
    if (!node)
        return nullptr;
    if (expr_is_arithmetic(node->kind)) {
        // A chain is copied link by link, its left operands without recursion.
        expr_node *root = nullptr;
        // Points to the place where the next copied node belongs: first the root, then the left
        // field of the link just made. For a+b+c it ends at the inner sum's left field, which
        // receives the copy of a.
        expr_node **slot = &root;
        for (; node && expr_is_arithmetic(node->kind); node = node->value.left) {
            expr_node *link = new_node(node->kind);
            if (!link) {
                // The unfinished chain ends in a null left operand, so free_expr releases just
                // what has been built.
                free_expr(root);
                return nullptr;
            }
            link->depth = node->depth;
            *slot = link;
            link->second = expr_copy(right_of(node));
            if (node->second && !link->second) {
                free_expr(root);
                return nullptr;
            }
            slot = &link->value.left;
        }
        *slot = expr_copy(node);
        if (node && !*slot) {
            free_expr(root);
            return nullptr;
        }
        return root;
    }
    expr_node *copy = new_node(node->kind);
    if (!copy)
        return nullptr;
    copy->depth = node->depth;
    if (is_leaf(node->kind)) {
        copy->value = node->value;
        return copy;
    }
    switch (node->kind) {
    case EXPR_FUNCTION:
        copy->value.name = node->value.name;
        copy->second = copy_expr_dq(arguments_of(node));
        // Calls are handled apart from the shared check below because their left word is a name,
        // not a node; only the record has to be freed here.
        if (node->second && !copy->second) {
            mm_free(expr_mem, copy);
            return nullptr;
        }
        return copy;
    case EXPR_INDEX:
        copy->value.left = expr_copy(node->value.left);
        copy->second = copy_expr_dq(arguments_of(node));
        break;
    case EXPR_MINUS:
    case EXPR_NOT:
        copy->value.left = expr_copy(node->value.left);
        break;
    default:
        if (!is_binary(node->kind))
            internal_error();
        copy->value.left = expr_copy(node->value.left);
        copy->second = expr_copy(right_of(node));
        break;
    }
    // A part is lost if the original has it and the copy does not; a part that is null in both is
    // fine.
    bool lost = (node->value.left && !copy->value.left) || (node->second && !copy->second);
    if (lost) {
        free_expr(copy);
        return nullptr;
    }
    return copy;
}

// Releases along the left operands, recursing only into the others.
void free_expr(expr_node *node)
{
    // Following the left operand in a loop keeps the stack flat for a long sum, whose length the
    // nesting limit does not bound.
    while (node) {
        expr_node *next = nullptr;
        if (!is_leaf(node->kind)) {
            switch (node->kind) {
            case EXPR_FUNCTION:
            case EXPR_INDEX:
                // A call's left word is its name, so only an index has a left operand to follow.
                if (node->kind == EXPR_INDEX)
                    next = node->value.left;
                if (dq *items = arguments_of(node)) {
                    dq_foreach(items, free_queued);
                    dq_free(items);
                }
                break;
            case EXPR_MINUS:
            case EXPR_NOT:
                next = node->value.left;
                break;
            default:
                if (!is_binary(node->kind))
                    internal_error();
                free_expr(right_of(node));
                next = node->value.left;
                break;
            }
        }
        mm_free(expr_mem, node);
        node = next;
    }
}

// Uses up the tree: rendering releases each node, so the tree is gone even when null is returned.
// The string comes from the node pool and goes back through expr_free_string, not free.
char *expr_to_string(expr_node *node)
{
    std::string text;
    render(text, node);
    char *copy = static_cast<char *>(mm_alloc(expr_mem, static_cast<int>(text.size() + 1)));
    if (!copy) {
        ip_error(4, nullptr);
        return nullptr;
    }
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

void expr_free_string(char *text)
{
    if (text)
        mm_free(expr_mem, text);
}

// Works in place: the node may change kind and content but keeps its address, so parents and
// queues that point to it need no update.
void expr_simplify(expr_node *node)
{
    if (!node)
        return;
    switch (node->kind) {
    case '+':
    case '-':
    case '*':
    case '/': {
        // Along the chain from its innermost node out, as the recursion
        // would: the left operand, then the right, then the fold.
        std::vector<expr_node *> chain = left_chain(node);
        expr_simplify(chain.back()->value.left);
        // Folding goes from left to right and does not reorder: 1+2+x becomes 3+x, while x+1+2
        // stays as it is, because x+1 is not a number.
        for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
            expr_simplify(right_of(*link));
            fold_arithmetic(*link);
        }
        return;
    }
    case EXPR_MINUS: {
        // Kept in a local because the number written below shares storage with the operand
        // pointer.
        expr_node *operand = node->value.left;
        expr_simplify(operand);
        if (operand && operand->kind == EXPR_REAL) {
            node->kind = EXPR_REAL;
            node->value.real = -operand->value.real;
            mm_free(expr_mem, operand);
        } else if (operand && operand->kind == EXPR_INTEGER) {
            node->kind = EXPR_INTEGER;
            // Negating through unsigned wraps the one value without a positive counterpart:
            // -2147483648 stays -2147483648.
            node->value.integer = static_cast<int32_t>(0u - static_cast<uint32_t>(operand->value.integer));
            mm_free(expr_mem, operand);
        }
        return;
    }
    case EXPR_NOT: {
        // A double negation is dropped: not (not x) becomes x. The inner operand is picked up
        // before the node that holds it is freed.
        expr_node *operand = node->value.left;
        expr_simplify(operand);
        if (operand && operand->kind == EXPR_NOT) {
            expr_node *inner = operand->value.left;
            mm_free(expr_mem, operand);
            take_over(node, inner);
        }
        return;
    }
    case EXPR_INDEX: {
        expr_simplify(node->value.left);
        if (dq *indices = arguments_of(node))
            for (dq_node *q = indices->head; q; q = q->next)
                expr_simplify(static_cast<expr_node *>(q->item));
        return;
    }
    case EXPR_FUNCTION:
        // Arguments come first, so that expand_alias finds them already simplified when it copies
        // them into the template.
        simplify_arguments(node);
        expand_alias(node);
        return;
    case EXPR_VARIABLE:
        expand_alias(node);
        return;
    case EXPR_REAL:
    case EXPR_INTEGER:
    case EXPR_STRING:
    case EXPR_DEFAULT_ARG:
        return;
    // Reached for a placeholder outside an argument list, such as the operand of a sum;
    // simplify_arguments deals with those that are arguments themselves.
    case EXPR_ALIAS_ARG: {
        if (initializing_aliases)
            return;
        int n = node->value.integer;
        expr_node *actual = nullptr;
        if (n > 0)
            actual = nth_argument(n);
        else if (alias_args_q && dq_count(alias_args_q) == 1)
            actual = static_cast<expr_node *>(alias_args_q->head->item);
        else
            ip_error(5, "    Internal error in parser alias processing.");
        if (!actual)
            return; // fewer actual arguments than the text names: left as written
        expr_node *copy = copy_or_die(actual);
        if (copy)
            take_over(node, copy);
        return;
    }
    // Relations, conditionals, colons and powers have their operands simplified but are not folded
    // themselves: 2^(1+2) becomes 2^3 and stops there.
    default:
        if (!is_binary(node->kind))
            internal_error();
        expr_simplify(node->value.left);
        expr_simplify(right_of(node));
        return;
    }
}

const char *alias_description(const char *name)
{
    AliasRecord *alias = find_alias(name);
    return alias ? alias->descriptor->description : nullptr;
}

int init_expr_aliases()
{
    if (alias_table)
        return 0;
    // Comparing and hashing pointers works because the keys come from ip_add_name; a lookup needs
    // that same pointer.
    alias_table = st_init_table(st_ptrcmp, st_ptrhash);
    alias_records = new (std::nothrow) AliasRecord[ALIAS_COUNT]();
    if (!alias_table || !alias_records) {
        ip_error(4, nullptr);
        return -1;
    }
    int failed = 0;
    for (int i = 0; i < ALIAS_COUNT; ++i) {
        AliasRecord &record = alias_records[i];
        record.name = ip_add_name(alias_descs[i].name);
        record.descriptor = &alias_descs[i];
        record.in_expansion = 0;
        int errorPosition = 0;
        initializing_aliases = 1;
        record.replacement = ceh_encode_expr_string(alias_descs[i].replacement, &errorPosition);
        initializing_aliases = 0;
        // The loop goes on, so every alias that does not parse is reported in one run. Its record
        // is still entered with a null replacement, and expand_alias then leaves such calls as
        // written.
        if (!record.replacement) {
            ip_error(2, "    Error parsing alias `%s' at character position %d.\n", record.name, errorPosition);
            failed = 1;
        }
        int status = st_find_or_add(alias_table, record.name, nullptr);
        if (status < 0) {
            ip_error(4, nullptr);
            return -1;
        }
        // The name is in the table already; the earlier record stays and this one is not entered.
        if (status == 1) {
            ip_error(2, "    Error adding alias `%s' to hash table.\n", record.name);
            failed = 1;
            continue;
        }
        // The key was added above without a record; this sets the record for it.
        st_insert(alias_table, record.name, &record);
    }
    return failed ? -1 : 0;
}

// The alias names with their descriptions, for the reserved-name table.
void for_each_alias(void (*fn)(const char *name, const char *description))
{
    // Reads the constant table, so it works before init_expr_aliases has run; the names passed are
    // the literals, not the pointers find_alias needs.
    for (const AliasDesc &d : alias_descs)
        fn(d.name, d.description);
}
