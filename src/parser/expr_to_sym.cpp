// Handing a finished parse tree to the symbolic engine. The tree is written
// out in the engine's own expression text, with every operand parenthesised:
// the engine reads its text with the blanks removed, and the parentheses keep
// its keywords (then, else, equals, and, ...) apart from the names around them.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "parser/parse_records.h"
#include "sym/sym.h"
#include "utils/dq.h"
#include "utils/utils.h"

namespace {

// While a device's value is written: the scope its names are seen from.
sym_directory *dotted_name_scope = nullptr;

// The engine resolves a name that is not found where it is used by its last
// component only, so a path into another call's directory (a data-access
// row, a variable of a sibling call) is written from the root when the
// scope's upward look-up finds it.
std::string scoped_name(const char *name)
{
    if (!name)
        return "";
    if (!dotted_name_scope || name[0] == '.' || !std::strchr(name, '.'))
        return name;
    int saved = gsym_status;
    sym_entry *entry = sym_look_up_for_existing_entry(dotted_name_scope, name);
    gsym_status = saved;
    if (!entry || !(entry->kind & (SYM_KIND_VARIABLE | SYM_KIND_EXPRESSION)) || !(entry->flags & SYM_DEFINED))
        return name;
    const char *path = sym_get_pathname(sym_root_directory(), entry);
    return path ? std::string(".") + path : std::string(name);
}

bool write(std::string &out, const expr_node *node);

const expr_node *right_of(const expr_node *node) { return static_cast<const expr_node *>(node->second); }

bool write_operand(std::string &out, const expr_node *node)
{
    out += '(';
    bool ok = write(out, node);
    out += ')';
    return ok;
}

bool write_list(std::string &out, const dq *items)
{
    bool first = true;
    for (dq_node *q = items ? items->head : nullptr; q; q = q->next) {
        if (!first)
            out += ',';
        first = false;
        const expr_node *item = static_cast<const expr_node *>(q->item);
        if (item && item->kind == EXPR_DEFAULT_ARG)
            continue; // an empty position is the engine's default argument
        if (!write(out, item))
            return false;
    }
    return true;
}

const char *relation(int kind)
{
    switch (kind) {
    case EXPR_LESS: return "<";
    case EXPR_LESS_EQUAL: return "<=";
    case EXPR_GREATER: return ">";
    case EXPR_GREATER_EQUAL: return ">=";
    case EXPR_EQUAL: return "equals";
    case EXPR_NOT_EQUAL: return "notequals";
    case EXPR_AND: return "and";
    case EXPR_OR: return "or";
    default: return nullptr;
    }
}

// Writes `before` left `middle` right `after` (the right operand only when
// `middle` is given); false as soon as an operand has no engine form.
bool write_operands(std::string &out, const expr_node *left, const char *before, const char *middle,
                    const expr_node *right, const char *after)
{
    out += before;
    if (!write_operand(out, left))
        return false;
    if (middle) {
        out += middle;
        if (!write_operand(out, right))
            return false;
    }
    out += after;
    return true;
}

bool write(std::string &out, const expr_node *node)
{
    if (!node)
        return false;
    char buffer[64];
    const expr_node *right = static_cast<const expr_node *>(node->second);
    switch (node->kind) {
    case EXPR_REAL: {
        double v = node->value.real;
        // A constant that folded to NaN (inf - inf) is written as the
        // operation that makes it, so that the value reaches the checks of
        // what uses it instead of failing here as a syntax error.
        if (std::isnan(v)) {
            out += "(1e999-1e999)";
            return true;
        }
        // A literal beyond the largest double reads back as the same infinity;
        // the checks of the values that use it name it at their own line.
        std::snprintf(buffer, sizeof buffer, "%.17g", std::fabs(v));
        std::string text = std::isinf(v) ? "1e999" : buffer;
        if (text.find_first_of(".e") == std::string::npos)
            text += ".0";
        out += v < 0 || std::signbit(v) ? "(-" + text + ")" : text;
        return true;
    }
    case EXPR_INTEGER:
        std::snprintf(buffer, sizeof buffer, node->value.integer < 0 ? "(%d)" : "%d", node->value.integer);
        out += buffer;
        return true;
    case EXPR_VARIABLE:
        out += scoped_name(node->value.name);
        return true;
    case EXPR_STRING:
        out += '\'';
        for (const char *c = node->value.name ? node->value.name : ""; *c; ++c) {
            if (*c == '\'')
                out += '\\';
            out += *c;
        }
        out += '\'';
        return true;
    case EXPR_FUNCTION:
        out += node->value.name ? node->value.name : "";
        out += '(';
        if (!write_list(out, static_cast<const dq *>(node->second)))
            return false;
        out += ')';
        return true;
    case EXPR_INDEX:
        if (!write_operand(out, node->value.left))
            return false;
        out += '[';
        if (!write_list(out, static_cast<const dq *>(node->second)))
            return false;
        out += ']';
        return true;
    case EXPR_MINUS:
        return write_operands(out, node->value.left, "(-", nullptr, nullptr, ")");
    case EXPR_NOT:
        return write_operands(out, node->value.left, "(not", nullptr, nullptr, ")");
    case EXPR_IF: {
        if (!right || right->kind != EXPR_ELSE)
            return false;
        out += "(if";
        bool ok = write_operand(out, node->value.left);
        out += "then";
        ok = ok && write_operand(out, right->value.left);
        out += "else";
        ok = ok && write_operand(out, static_cast<const expr_node *>(right->second));
        out += "endif)";
        return ok;
    }
    case '+':
    case '-':
    case '*':
    case '/': {
        // A flat sum or product is written flat, "((a)+(b)-(c))", which the
        // engine reads as the same chain leaning left: written operand by
        // operand, it would nest as deep as it is long.
        std::vector<const expr_node *> chain{node};
        while (expr_continues_chain(chain.back()->kind, chain.back()->value.left))
            chain.push_back(chain.back()->value.left);
        out += '(';
        if (!write_operand(out, chain.back()->value.left))
            return false;
        for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
            out += static_cast<char>((*link)->kind);
            if (!write_operand(out, right_of(*link)))
                return false;
        }
        out += ')';
        return true;
    }
    case '^':
    case EXPR_COLON: {
        const char operator_text[] = {node->kind == EXPR_COLON ? ':' : static_cast<char>(node->kind), '\0'};
        return write_operands(out, node->value.left, "(", operator_text, right, ")");
    }
    default:
        if (const char *op = relation(node->kind))
            return write_operands(out, node->value.left, "(", op, right, ")");
        return false; // alias arguments and stray default arguments have no engine form
    }
}

} // namespace

char *ceh_expr_to_sym_text(const expr_node *tree)
{
    std::string text;
    if (!write(text, tree))
        return nullptr;
    char *copy = static_cast<char *>(MMalloc(text.size() + 1));
    if (copy)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char *ceh_expr_to_sym_text_in_scope(const expr_node *tree, sym_directory *scope)
{
    dotted_name_scope = scope;
    char *text = ceh_expr_to_sym_text(tree);
    dotted_name_scope = nullptr;
    return text;
}

sym_entry *ceh_expr_to_sym(expr_node *tree, const char *)
{
    std::string text;
    if (!write(text, tree)) {
        gsym_status = SYM_SYNTAX_ERROR;
        return nullptr;
    }
    sym_entry *expression = sym_define_expression(sym_root_directory(), nullptr, text.c_str());
    if (!expression || gsym_status != 0)
        return nullptr;
    for (auto check : {ip_services.resolve_references, ip_services.check_function_arguments}) {
        if (!check)
            continue;
        if (char *message = check(expression)) {
            sym_report_error(message);
            MMfree(message);
            return nullptr;
        }
    }
    sym_simplify(expression);
    return gsym_status == 0 ? expression : nullptr;
}
