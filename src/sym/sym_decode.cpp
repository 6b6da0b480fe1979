// Trees back to text in the syntax the encoder reads, with the parentheses
// that keep the meaning and numbers in their shortest exact-looking form.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sym/sym_internal.h"
#include "utils/utils.h"

namespace {

// Turns expression trees and constant values into text by recursive descent, choosing parentheses
// from the kinds of a node and its operands. Operands that may need wrapping are built in strings
// of their own and joined afterwards, while simple pieces are appended directly. A budget of
// remaining characters travels with the output, and a failure is recorded in the shared
// gsym_status, which makes later steps stop at once. The public functions copy the text to the
// caller's buffer only after the whole decode has succeeded, so a failure leaves an empty string
// there.
constexpr int kOperandBudget = 1024;

bool append(std::string &out, int *budget, const std::string &fragment)
{
    if (gsym_status)
        return false;
    // The test refuses at zero, not below it, which keeps one character back for the terminating
    // NUL: a budget of 10 takes at most 9 characters.
    if (*budget - int(fragment.size()) <= 0) {
        gsym_status = SYM_STRING_TOO_SMALL;
        return false;
    }
    out += fragment;
    *budget -= int(fragment.size());
    return true;
}

bool put_parentheses(std::string &text, int *budget)
{
    // Counts the two added characters under the same rule as append, and leaves the text unwrapped
    // when they don't fit.
    if (*budget - 2 <= 0) {
        gsym_status = SYM_STRING_TOO_SMALL;
        return false;
    }
    text = "(" + text + ")";
    *budget -= 2;
    return true;
}

std::string clean_real(double value)
{
    // Catches negative zero as well, since -0.0 == 0.0, so no "-0.0" is written.
    if (value == 0.0)
        return "0.0";
    char text[64];
    // Gives 14 significant digits in a fixed layout, one digit before the point, which the steps
    // below take apart. Digits beyond the 14th are lost.
    std::snprintf(text, sizeof text, "%.13e", value);
    std::string formatted(text);
    std::string sign;
    if (formatted[0] == '-') {
        sign = "-";
        formatted.erase(0, 1);
    }
    size_t e = formatted.find('e');
    std::string mantissa = formatted.substr(0, e);
    std::string exponent_text = formatted.substr(e + 1);
    int exponent = std::atoi(exponent_text.c_str());
    std::string digits = mantissa.substr(0, 1) + mantissa.substr(2);
    std::string whole, fraction;
    // Exponents from -3 to 3 are written without an exponent: 1234.5 stays "1234.5", while 12345
    // becomes "1.2345e+04".
    bool plain = exponent >= -3 && exponent <= 3;
    if (plain && exponent >= 0) {
        whole = digits.substr(0, exponent + 1);
        fraction = digits.substr(exponent + 1);
    } else if (plain) {
        whole = "0";
        // For 0.05 the exponent is -2, so one zero goes in front of the digits and, after
        // trimming, the text is "0.05".
        fraction = std::string(-exponent - 1, '0') + digits;
    } else {
        whole = digits.substr(0, 1);
        fraction = digits.substr(1);
    }
    // At least one fraction digit is kept, so 2 is written "2.0" and stays distinct from the
    // integer 2, which dec_constant writes without a point.
    while (fraction.size() > 1 && fraction.back() == '0')
        fraction.pop_back();
    if (fraction.empty())
        fraction = "0";
    std::string result = sign + whole + "." + fraction;
    if (!plain)
        result += "e" + exponent_text;
    return result;
}

std::string string_text(const ip_pvalue *value)
{
    std::string text = "'";
    const char *chars = static_cast<const char *>(value->value.array);
    // dims[0] bounds the reading, so the characters need no terminating NUL; where there is one,
    // it ends the text early.
    for (int i = 0; i < value->dims[0] && chars[i]; ++i) {
        // An embedded quote is escaped so that the text reads back as it was.
        if (chars[i] == '\'')
            text += '\\';
        text += chars[i];
    }
    return text + "'";
}

std::string complex_text(double re, double im)
{
    // A zero imaginary part gives the bare real number, without parentheses even when negative.
    // text_starts_with_minus depends on this.
    if (im == 0.0)
        return clean_real(re);
    std::string text;
    // With both parts present the sum is parenthesised: 1 + 2j gives "(1.0 + j*2.0)". An imaginary
    // part of 1 or -1 drops its factor, so 3 - j gives "(3.0 - j)".
    if (re != 0.0) {
        text = clean_real(re) + (im > 0 ? " + j" : " - j");
        if (std::fabs(im) != 1.0)
            text += "*" + clean_real(std::fabs(im));
        return "(" + text + ")";
    }
    // A purely imaginary value is wrapped only when negative: 2j gives "2.0*j" and -j gives
    // "(-j)".
    if (std::fabs(im) != 1.0)
        text = clean_real(im) + "*j";
    else
        text = im < 0 ? "-j" : "j";
    return im < 0 ? "(" + text + ")" : text;
}

bool dec_constant(std::string &out, int *budget, const ip_pvalue *value)
{
    if (value->ndims > 0) {
        // Strings are the one kind of array with a text form here; other arrays are refused.
        if (!sym_is_string(value)) {
            gsym_status = SYM_ARRAY_CONSTANT_IN_DECODE;
            return false;
        }
        std::string text = string_text(value);
        if (*budget - (value->dims[0] + 2) <= 0) {
            gsym_status = SYM_STRING_TOO_SMALL;
            return false;
        }
        out += text;
        *budget -= value->dims[0] + 2;
        return true;
    }
    char text[64];
    switch (value->type) {
    case SYM_INTEGER:
        // Negative integers carry their own parentheses, as negative reals do below, so a
        // preceding operator never meets a bare minus sign: "a - (-5)".
        std::snprintf(text, sizeof text, value->value.i < 0 ? "(%d)" : "%d", value->value.i);
        return append(out, budget, text);
    case SYM_REAL: {
        std::string real = clean_real(value->value.r);
        return append(out, budget, value->value.r < 0 ? "(" + real + ")" : real);
    }
    case SYM_COMPLEX:
        return append(out, budget, complex_text(value->value.c[0], value->value.c[1]));
    case SYM_POINTER:
        std::snprintf(text, sizeof text, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(value->value.p));
        return append(out, budget, text);
    case SYM_CHARACTER:
        std::snprintf(text, sizeof text, "'%c'", value->value.ch);
        return append(out, budget, text);
    // A blank keeps the argument's place between the commas, so later arguments don't shift
    // position.
    case SYM_DEFAULT_ARGUMENT:
        return append(out, budget, " ");
    default:
        _SYM_internal_error("symdecode", __LINE__);
    }
}

bool is_one_of(const sym_tree *node, std::initializer_list<int> kinds)
{
    for (int kind : kinds)
        if (node->kind == kind)
            return true;
    return false;
}

bool decode(std::string &out, int *budget, const sym_tree *node);

// Whether a node's text begins with "-", found without writing the text.
bool text_starts_with_minus(const sym_tree *node)
{
    switch (node->kind) {
    case SYM_NEGATE:
        return true;
    // Negative integers and reals are written inside parentheses, so only a complex constant with
    // a zero imaginary part and a negative real part starts with a bare minus.
    case SYM_CONSTANT: {
        const ip_pvalue *v = node->left.value;
        return v->ndims <= 0 && v->type == SYM_COMPLEX && v->value.c[1] == 0.0 && v->value.c[0] < 0.0;
    }
    case SYM_POWER:
    case SYM_CONTEXT:
        // The text of a power or context starts with its left operand, unless that operand is
        // wrapped and the text starts with "(". This list must match power_wraps in decode, or the
        // answer would disagree with the text actually written.
        return !is_one_of(node->left.sub, {SYM_CONTEXT, SYM_NEGATE, SYM_ADD, SYM_SUBTRACT,
                                           SYM_MULTIPLY, SYM_DIVIDE, SYM_POWER}) &&
               text_starts_with_minus(node->left.sub);
    default:
        return false;
    }
}

// Decodes an operand with a budget of its own, wrapping it when asked.
bool operand_text(std::string &text, const sym_tree *node, bool wrap)
{
    // The limit is the same however large the caller's buffer is: an operand with its parentheses
    // can have at most 1023 characters. The caller's own budget is charged later, when the operand
    // is joined to the output.
    int budget = kOperandBudget;
    if (!decode(text, &budget, node))
        return false;
    return !wrap || put_parentheses(text, &budget);
}

bool binary(std::string &out, int *budget, const sym_tree *node, const char *op, bool wrap_left,
            bool wrap_right)
{
    std::string left, right;
    if (!operand_text(left, node->left.sub, wrap_left))
        return false;
    if (!operand_text(right, node->right, wrap_right))
        return false;
    // Both operands are complete before anything is added, so a failure here leaves `out` and its
    // budget as they were.
    int length = int(left.size() + std::strlen(op) + right.size());
    if (*budget - length <= 0) {
        gsym_status = SYM_STRING_TOO_SMALL;
        return false;
    }
    out += left + op + right;
    *budget -= length;
    return true;
}

bool entry_path(std::string &out, int *budget, const sym_entry *entry)
{
    const char *path = sym_get_pathname(nullptr, entry);
    if (!path)
        return false;
    return append(out, budget, path);
}

// Nodes being decoded, one inside the other. Every level adds at least one
// character, so a tree nested deeper than an operand's budget (a long sum, a
// long argument list) has no text that fits, and is refused before the
// recursion grows with it.
int decode_depth = 0;

bool decode(std::string &out, int *budget, const sym_tree *node)
{
    // A null node counts as success and writes nothing, provided no error is pending.
    if (!node || gsym_status)
        return gsym_status == 0;
    // The count drops in a destructor so that every return path below restores it; a missed
    // decrement would persist into later decodes, as the counter is shared.
    struct Level {
        Level() { ++decode_depth; }
        ~Level() { --decode_depth; }
    } level;
    if (decode_depth > kOperandBudget) {
        gsym_status = SYM_STRING_TOO_SMALL;
        return false;
    }
    static const std::initializer_list<int> power_wraps = {SYM_CONTEXT, SYM_NEGATE, SYM_ADD,
                                                           SYM_SUBTRACT, SYM_MULTIPLY, SYM_DIVIDE, SYM_POWER};
    switch (node->kind) {
    case SYM_CONSTANT:
        return dec_constant(out, budget, node->left.value);
    case SYM_VARIABLE:
        return entry_path(out, budget, node->left.entry);
    case SYM_ARRAY_MEMBER: {
        // The array expression is always parenthesised, giving texts such as "(a)[i,j]".
        if (!append(out, budget, "(") || !decode(out, budget, node->left.sub) ||
            !append(out, budget, ")[") )
            return false;
        // Indexes form a chain: each link holds its expression on the left and the next link on
        // the right.
        for (const sym_tree *index = node->right; index; index = index->right) {
            if (!decode(out, budget, index->left.sub))
                return false;
            if (index->right && !append(out, budget, ","))
                return false;
        }
        return append(out, budget, "]");
    }
    case SYM_FUNCTION_CALL:
        if (!entry_path(out, budget, node->left.entry) || !append(out, budget, "("))
            return false;
        // A call without arguments has no right child and becomes "f()".
        if (node->right && !decode(out, budget, node->right))
            return false;
        return append(out, budget, ")");
    case SYM_FUNCTION_ARGUMENT:
        if (!decode(out, budget, node->left.sub))
            return false;
        if (!node->right)
            return true;
        return append(out, budget, ", ") && decode(out, budget, node->right);
    case SYM_ARGUMENT_VALUE:
    case SYM_ARGUMENT_DERIVATIVE: {
        char text[32];
        std::snprintf(text, sizeof text, node->kind == SYM_ARGUMENT_VALUE ? "ARG_VALUE%d" : "ARG_DERIV%d",
                      node->left.value->value.i);
        return append(out, budget, text);
    }
    case SYM_CONTEXT:
    case SYM_POWER:
        // Both sides are wrapped by the same list, so nested powers show their grouping and don't
        // lean on associativity: "(a^b)^c" or "a^(b^c)".
        return binary(out, budget, node, node->kind == SYM_CONTEXT ? ":" : "^",
                      is_one_of(node->left.sub, power_wraps), is_one_of(node->right, power_wraps));
    case SYM_NEGATE: {
        std::string operand;
        // Products and quotients stay unwrapped because negating them as a whole or by their first
        // factor gives the same value: "-a*b".
        bool wrap = is_one_of(node->left.sub, {SYM_CONTEXT, SYM_NEGATE, SYM_ADD, SYM_SUBTRACT, SYM_POWER});
        if (!operand_text(operand, node->left.sub, wrap))
            return false;
        return append(out, budget, "-" + operand);
    }
    case SYM_ADD:
    case SYM_SUBTRACT: {
        // The left side needs no parentheses because sums group from the left: (a - b) - c becomes
        // "a - b - c". On the right, a - (b - c) must keep them, while a + (b - c) can drop them.
        bool wrap_right = node->right->kind == SYM_NEGATE ||
                          (node->kind == SYM_SUBTRACT && is_one_of(node->right, {SYM_ADD, SYM_SUBTRACT}));
        return binary(out, budget, node, node->kind == SYM_ADD ? " + " : " - ", false, wrap_right);
    }
    case SYM_MULTIPLY:
    case SYM_DIVIDE: {
        // A quotient on the left is wrapped but a product isn't: "(a/b)*c" against "a*b*c". On the
        // right a product is wrapped too, since a/(b*c) differs from a/b*c.
        bool wrap_left = is_one_of(node->left.sub, {SYM_ADD, SYM_SUBTRACT, SYM_DIVIDE});
        bool wrap_right = is_one_of(node->right, {SYM_ADD, SYM_SUBTRACT, SYM_MULTIPLY, SYM_DIVIDE}) ||
                          text_starts_with_minus(node->right);
        return binary(out, budget, node, node->kind == SYM_MULTIPLY ? "*" : "/", wrap_left, wrap_right);
    }
    // From here to SYM_THEN_ELSE both operands are wrapped whatever they are, as in "(x) > (1)",
    // so no relative precedence among these operators has to be known.
    case SYM_AND: return binary(out, budget, node, " and ", true, true);
    case SYM_OR: return binary(out, budget, node, " or ", true, true);
    case SYM_EQUALS: return binary(out, budget, node, " equals ", true, true);
    case SYM_NOTEQUALS: return binary(out, budget, node, " notequals ", true, true);
    case SYM_GREATER: return binary(out, budget, node, " > ", true, true);
    case SYM_LESS: return binary(out, budget, node, " < ", true, true);
    case SYM_GREATER_EQUAL: return binary(out, budget, node, " >= ", true, true);
    case SYM_LESS_EQUAL: return binary(out, budget, node, " <= ", true, true);
    case SYM_THEN_ELSE: return binary(out, budget, node, " else ", true, true);
    case SYM_NOT: {
        std::string operand;
        if (!operand_text(operand, node->left.sub, true))
            return false;
        return append(out, budget, "not " + operand);
    }
    case SYM_IF: {
        std::string condition, pair;
        if (!operand_text(condition, node->left.sub, true))
            return false;
        int pair_budget = kOperandBudget;
        // The right child is decoded without wrapping, because an else node already parenthesises
        // each branch: "if (c) then (a) else (b) endif".
        if (!decode(pair, &pair_budget, node->right))
            return false;
        return append(out, budget, "if " + condition + " then " + pair + " endif");
    }
    default:
        std::fprintf(status_stderr(), "***SYM--bad operation code: %d***\n", node->kind);
        _SYM_internal_error("symdecode", __LINE__);
    }
}

}  // namespace

std::string sym_clean_real(double value) { return clean_real(value); }

int _SYM_decode_tree(char *out, int *budget, const sym_tree *node)
{
    // The buffer must hold at least one character. gsym_status is not reset here, so an error
    // pending from before makes the decode fail; sym_decode_expression does reset it.
    out[0] = '\0';
    std::string text;
    if (!decode(text, budget, node))
        return gsym_status;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

int sym_decode_expression(char *buffer, int size, sym_entry *entry)
{
    gsym_status = 0;
    buffer[0] = '\0';
    if (entry->kind != SYM_KIND_EXPRESSION && entry->kind != SYM_KIND_VARIABLE)
        return gsym_status = SYM_NOT_EXPRESSION;
    if (!(entry->flags & SYM_DEFINED))
        return gsym_status = SYM_EXPRESSION_UNDEFINED;
    std::string text;
    // `size` includes the terminating NUL.
    int budget = size;
    // A variable is written as its current value, which must have been set; an expression is
    // written from its tree.
    if (entry->kind == SYM_KIND_VARIABLE) {
        if (!(entry->flags & SYM_VALUE_SET))
            return gsym_status = SYM_VALUE_NOT_SET;
        if (!dec_constant(text, &budget, &entry->value))
            return gsym_status;
    } else if (!decode(text, &budget, entry->tree)) {
        return gsym_status;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 0;
}

void print_expression(sym_entry *entry, FILE *stream)
{
    if (!stream)
        stream = status_stderr();
    // An expression whose text needs more than 1023 characters doesn't fit, and the error message
    // is printed in its place. No newline is added in either case.
    char buffer[1024];
    if (sym_decode_expression(buffer, sizeof buffer, entry) == 0)
        std::fputs(buffer, stream);
    else
        std::fputs(sym_message(), stream);
}
