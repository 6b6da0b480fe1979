// Expression text and ready-made trees become the trees of named expressions.
// The text grammar is recursive descent over the text with its blanks removed.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "sym/sym_internal.h"
#include "utils/utils.h"

namespace {

// Names are refused at this size or above, so the longest one read is 1023 characters.
constexpr size_t kMaxNameLength = 1024;
// Text rendered from a tree within the netlist reader's limit nests a few
// levels more than the tree (the parentheses around a negation or a call).
constexpr int kNestingSlack = 16;

// The cast to unsigned char is needed in these tests: the ctype functions are undefined for most
// negative values, and a plain char holding a non-ASCII byte can be negative.
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)); }
bool is_name_start(char c) { return std::isalpha((unsigned char)c) || c == '_' || c == '~' || c == '.'; }
bool is_name_char(char c) { return is_alnum(c) || c == '_' || c == '~' || c == '.'; }

// Blanks inside quotes survive, so 'a b' keeps its space while a + b becomes a+b. Words outside
// quotes run together: if x turns into ifx and reads as one name, so a keyword has to be followed
// by something other than a letter or digit, as in if(x).
std::string remove_blanks(const char *text)
{
    std::string out;
    bool in_string = false;
    for (const char *p = text; *p; ++p) {
        // An escaped quote does not end the string, which matches how string_constant reads it.
        // The p > text test keeps p[-1] from reaching before the first character.
        if (*p == '\'' && !(p > text && p[-1] == '\\'))
            in_string = !in_string;
        if (!in_string && std::isspace(static_cast<unsigned char>(*p)))
            continue;
        out += *p;
    }
    return out;
}

// The reading methods return a tree that the caller then owns, or null. Null with gsym_status at
// zero means the text does not fit here and another reading may be tried; null with a status set
// is an error to pass up, except that boolean_relation may still make a second attempt. Parsing
// must therefore start with gsym_status at zero, or the first mismatch looks like an error.
struct Parser {
    std::string text;
    // Stays between 0 and text.size(); text.compare throws when given a start beyond the end.
    size_t pos = 0;
    sym_directory *directory;
    int nesting = 0; // parentheses, calls and powers being read, one inside the other

    // Every way the grammar nests passes through expression() or the right
    // operand of a power; deeper text is refused rather than read with a
    // stack as deep as the text.
    struct Nested {
        Parser &parser;
        explicit Nested(Parser &p) : parser(p) { ++parser.nesting; }
        ~Nested() { --parser.nesting; }
        bool too_deep() const
        {
            if (parser.nesting <= SYM_MAX_NESTING + kNestingSlack)
                return false;
            gsym_status = SYM_NESTED_TOO_DEEPLY;
            return true;
        }
    };

    // Past the end this gives a zero character, which matches nothing in the grammar, so callers
    // can look ahead without checking the length.
    char peek(size_t ahead = 0) const { return pos + ahead < text.size() ? text[pos + ahead] : '\0'; }

    // Takes the word only if no letter or digit follows, so iffy is not read as if. On a mismatch
    // pos is unchanged and the caller can try the next word.
    bool keyword(const char *word)
    {
        size_t length = std::strlen(word);
        if (text.compare(pos, length, word) != 0 || is_alnum(peek(length)))
            return false;
        pos += length;
        return true;
    }

    bool accept(char c)
    {
        if (peek() != c)
            return false;
        ++pos;
        return true;
    }

    // Frees a partial tree and returns null in one step. Status 0 leaves gsym_status alone: either
    // a deeper call has already set it, or the failure must stay silent so that a caller can try
    // another reading.
    sym_tree *fail(sym_tree *built, int status)
    {
        _SYM_free_tree(built);
        if (status)
            gsym_status = status;
        return nullptr;
    }

    sym_tree *expression();
    sym_tree *conditional_expression();
    sym_tree *boolean_chain(sym_tree *(Parser::*operand)(), const char *word, int code);
    sym_tree *boolean_expression();
    sym_tree *boolean_term();
    sym_tree *boolean_factor();
    sym_tree *boolean_relation();
    sym_tree *term();
    sym_tree *power_or_factor();
    sym_tree *factor();
    sym_tree *constant();
    sym_tree *number();
    sym_tree *string_constant();
    sym_tree *function_or_variable();
    sym_tree *call(sym_entry *function);
};

sym_tree *Parser::expression()
{
    // The destructor lowers the count on whichever return is taken, so the guard has to be a named
    // variable that lives as long as the function.
    Nested nested(*this);
    if (nested.too_deep())
        return nullptr;
    size_t start = pos;
    if (sym_tree *conditional = conditional_expression())
        return conditional;
    // A null from conditional_expression means either that no if stands here or that the if is
    // malformed; the status tells them apart.
    if (gsym_status)
        return nullptr;
    // A leading sign is taken here and nowhere lower in the grammar, so 2*-3 is refused while
    // 2*(-3) is read. The minus covers the whole first term: -a*b+c becomes (-(a*b))+c.
    bool negative = false;
    if (accept('-'))
        negative = true;
    else
        accept('+');
    sym_tree *tree = term();
    if (!tree) {
        pos = start;
        return nullptr;
    }
    if (negative && !(tree = _SYM_alloc_tree(SYM_NEGATE, tree, nullptr)))
        return nullptr;
    // Each round makes the tree so far the left operand, so 10-4-3 is (10-4)-3 = 3.
    while (peek() == '+' || peek() == '-') {
        size_t before = pos;
        int code = peek() == '+' ? SYM_ADD : SYM_SUBTRACT;
        ++pos;
        sym_tree *right = term();
        if (!right) {
            if (gsym_status)
                return fail(tree, 0);
            // The operator goes back to the text and the tree so far is returned. For 2+ that
            // leaves pos on the plus sign, and _SYM_encode_tree reports the leftover as a syntax
            // error.
            pos = before;
            break;
        }
        if (!(tree = _SYM_alloc_tree(code, tree, right)))
            return nullptr;
    }
    return tree;
}

sym_tree *Parser::conditional_expression()
{
    size_t start = pos;
    if (!keyword("if"))
        return nullptr;
    sym_tree *condition = boolean_expression();
    if (!condition) {
        // Once the word if has been taken, a failure sets a status, so expression() does not go on
        // to read the same text as an ordinary term.
        pos = start;
        return fail(nullptr, gsym_status ? gsym_status : SYM_IF_SYNTAX);
    }
    sym_tree *when_true = nullptr, *when_false = nullptr;
    if (!keyword("then") || !(when_true = expression()))
        return fail(condition, SYM_IF_SYNTAX);
    if (!keyword("else") || !(when_false = expression())) {
        _SYM_free_tree(when_true);
        return fail(condition, SYM_IF_SYNTAX);
    }
    // The closing word is required, which settles which if an else belongs to when conditionals
    // are nested.
    if (!keyword("endif")) {
        _SYM_free_tree(when_true);
        _SYM_free_tree(when_false);
        return fail(condition, SYM_IF_SYNTAX);
    }
    // The condition sits on the left of the SYM_IF node and both branches hang from a
    // SYM_THEN_ELSE node on its right.
    return _SYM_alloc_tree(SYM_IF, condition, _SYM_alloc_tree(SYM_THEN_ELSE, when_true, when_false));
}

// Operands joined by one boolean operator word, the chain leaning left.
sym_tree *Parser::boolean_chain(sym_tree *(Parser::*operand)(), const char *word, int code)
{
    sym_tree *tree = (this->*operand)();
    while (tree && keyword(word)) {
        sym_tree *right = (this->*operand)();
        // With the operator word already consumed, a missing operand is an error and not a place
        // to stop.
        if (!right)
            return fail(tree, gsym_status ? gsym_status : SYM_BOOLEAN_SYNTAX);
        tree = _SYM_alloc_tree(code, tree, right);
    }
    return tree;
}

// Precedence comes from which method reads the operands: or is loosest, then and, then not, then
// comparisons. So (a)or(b)and(c) groups as a or (b and c).
sym_tree *Parser::boolean_expression() { return boolean_chain(&Parser::boolean_term, "or", SYM_OR); }

sym_tree *Parser::boolean_term() { return boolean_chain(&Parser::boolean_factor, "and", SYM_AND); }

// The negation applies to a whole comparison, so not(a)<(b) negates a<b, but it stops before a
// following and.
sym_tree *Parser::boolean_factor()
{
    bool negated = keyword("not");
    sym_tree *tree = boolean_relation();
    if (tree && negated)
        tree = _SYM_alloc_tree(SYM_NOT, tree, nullptr);
    return tree;
}

sym_tree *Parser::boolean_relation()
{
    size_t start = pos;
    sym_tree *left = expression();
    if (!left) {
        // An opening parenthesis may hold arithmetic or a boolean. For (a<b), expression() reads
        // a, finds < where it wants the closing parenthesis and gives up; the text is then read
        // again from just inside the parenthesis as a boolean.
        if (peek() != '(')
            return nullptr;
        // The first attempt may have left a status that would make the second fail at once, so it
        // is set aside. It comes back only if the second attempt fails without a status of its
        // own.
        int kept = gsym_status;
        gsym_status = 0;
        pos = start + 1;
        sym_tree *inner = boolean_expression();
        if (!inner || !accept(')')) {
            if (!gsym_status)
                gsym_status = kept;
            pos = start;
            return fail(inner, 0);
        }
        return inner;
    }
    int code = 0;
    // The two-character signs are tested before < and >, otherwise <= would be taken as < and the
    // = would be left in front of the right operand.
    if (keyword("equals")) code = SYM_EQUALS;
    else if (keyword("notequals")) code = SYM_NOTEQUALS;
    else if (text.compare(pos, 2, "<=") == 0) { code = SYM_LESS_EQUAL; pos += 2; }
    else if (text.compare(pos, 2, ">=") == 0) { code = SYM_GREATER_EQUAL; pos += 2; }
    else if (accept('<')) code = SYM_LESS;
    else if (accept('>')) code = SYM_GREATER;
    // Without a comparison sign the plain expression itself serves as the condition.
    if (!code)
        return left;
    sym_tree *right = expression();
    if (!right)
        return fail(left, gsym_status ? gsym_status : SYM_BOOLEAN_SYNTAX);
    return _SYM_alloc_tree(code, left, right);
}

sym_tree *Parser::term()
{
    sym_tree *tree = power_or_factor();
    // Two stars are a power sign and belong to power_or_factor, so a lone star is required here.
    while (tree && ((peek() == '*' && peek(1) != '*') || peek() == '/')) {
        size_t before = pos;
        int code = peek() == '*' ? SYM_MULTIPLY : SYM_DIVIDE;
        ++pos;
        sym_tree *right = power_or_factor();
        if (!right) {
            if (gsym_status)
                return fail(tree, 0);
            pos = before;
            break;
        }
        tree = _SYM_alloc_tree(code, tree, right);
    }
    return tree;
}

// The right operand is read by recursion, so powers group from the right: 2^3^2 is 2^(3^2) = 512.
// The colon shares this level and grouping. On failure pos is not restored here; term() or
// expression() sets it back.
sym_tree *Parser::power_or_factor()
{
    sym_tree *tree = factor();
    if (!tree)
        return nullptr;
    int code = 0;
    if (accept('^'))
        code = SYM_POWER;
    else if (text.compare(pos, 2, "**") == 0) {
        pos += 2;
        code = SYM_POWER;
    } else if (accept(':'))
        code = SYM_CONTEXT;
    if (!code)
        return tree;
    // This recursion does not pass through expression(), so it needs its own guard. Each guard
    // lives until its right operand is finished, so a long chain of powers adds one level per
    // sign.
    Nested nested(*this);
    sym_tree *right = nested.too_deep() ? nullptr : power_or_factor();
    if (!right)
        return fail(tree, 0);
    return _SYM_alloc_tree(code, tree, right);
}

sym_tree *Parser::factor()
{
    // Constants return before the subscript test, so a bracket after a number or string is not
    // read as an index.
    if (sym_tree *c = constant())
        return c;
    if (gsym_status)
        return nullptr;
    size_t start = pos;
    sym_tree *tree = function_or_variable();
    if (!tree) {
        if (gsym_status)
            return nullptr;
        if (!accept('('))
            return nullptr;
        tree = expression();
        if (!tree || !accept(')')) {
            // Going back to the parenthesis with no new status is what lets boolean_relation retry
            // the same text as a boolean.
            pos = start;
            return fail(tree, 0);
        }
    }
    if (!accept('['))
        return tree;
    sym_tree *indices = nullptr;
    // slot points at the link where the next index goes, which keeps the list in written order:
    // a[1,2] gives a node for 1 whose right link holds the node for 2.
    sym_tree **slot = &indices;
    do {
        sym_tree *index = expression();
        if (!index) {
            _SYM_free_tree(indices);
            pos = start;
            return fail(tree, 0);
        }
        *slot = _SYM_alloc_tree(SYM_INDEX_LIST, index, nullptr);
        if (!*slot) {
            _SYM_free_tree(indices);
            return fail(tree, 0);
        }
        slot = &(*slot)->right;
    } while (accept(','));
    if (!accept(']')) {
        _SYM_free_tree(indices);
        pos = start;
        return fail(tree, 0);
    }
    return alloc_array_member(tree, indices);
}

sym_tree *Parser::constant()
{
    // A dot can also begin a name, so it counts as a number only when a digit follows: .5 is a
    // number, .x is a name.
    if (std::isdigit(static_cast<unsigned char>(peek())) || (peek() == '.' && std::isdigit((unsigned char)peek(1))))
        return number();
    if (peek() == '\'')
        return string_constant();
    return nullptr;
}

sym_tree *Parser::number()
{
    size_t start = pos;
    while (std::isdigit(static_cast<unsigned char>(peek())))
        ++pos;
    // Digits alone give an integer; a following dot or e makes the value real, so 12 is an integer
    // while 12. and 1e3 are reals.
    if (pos > start && peek() != '.' && peek() != 'e' && peek() != 'E') {
        int value = 0;
        std::sscanf(text.c_str() + start, "%d", &value);
        return _SYM_alloc_integer(value);
    }
    if (accept('.'))
        while (std::isdigit(static_cast<unsigned char>(peek())))
            ++pos;
    if ((peek() == 'e' || peek() == 'E')) {
        size_t mark = pos;
        ++pos;
        if (peek() == '+' || peek() == '-')
            ++pos;
        if (std::isdigit(static_cast<unsigned char>(peek()))) {
            while (std::isdigit(static_cast<unsigned char>(peek())))
                ++pos;
        } else {
            // Needed when a word follows directly: in 3equals(4) the e is given back, 3 becomes a
            // real, and boolean_relation still finds equals.
            pos = mark;  // the 'e' is not part of the number
        }
    }
    double value = 0.0;
    // Only the characters consumed above are scanned, so the value and pos agree on where the
    // number ends.
    std::sscanf(text.substr(start, pos - start).c_str(), "%lf", &value);
    return _SYM_alloc_real(value);
}

sym_tree *Parser::string_constant()
{
    ++pos;  // opening quote
    std::string value;
    while (pos < text.size()) {
        char c = text[pos];
        // Only a backslash before a quote is special; other backslashes are kept as they are.
        if (c == '\\' && peek(1) == '\'') {
            value += '\'';
            pos += 2;
            continue;
        }
        if (c == '\'') {
            ++pos;
            // The length passed includes the terminating zero, so a four-character string passes
            // 5.
            return _SYM_alloc_string(value.c_str(), int(value.size() + 1));
        }
        value += c;
        ++pos;
    }
    gsym_status = SYM_UNCLOSED_STRING;
    return nullptr;
}

sym_tree *Parser::function_or_variable()
{
    if (!is_name_start(peek()) || (peek() == '.' && std::isdigit((unsigned char)peek(1))))
        return nullptr;
    size_t start = pos;
    while (is_name_char(peek()))
        ++pos;
    std::string name = text.substr(start, pos - start);
    if (name.size() >= kMaxNameLength)
        return fail(nullptr, SYM_NAME_TOO_LONG);
    // The order of these tests decides what a bare name means: j is the imaginary unit, then
    // reserved names, then arguments, and last directory entries. An argument therefore hides a
    // directory entry of the same name. With a parenthesis after it, even j is looked up as a
    // function.
    if (peek() != '(') {
        if (name == "j")
            return alloc_complex(0.0, 1.0);
        if (_SYM_is_reserved_name(name.c_str())) {
            // atan2(0, -1) is pi, and a name accepted as reserved yields that value.
            static const double pi = std::atan2(0.0, -1.0);
            return _SYM_alloc_real(pi);
        }
        if (!sym_valid_variable_name(name.c_str()))
            return fail(nullptr, SYM_INVALID_VARIABLE_NAME);
        int position = _SYM_check_argument_list(name.c_str());
        if (position >= 0)
            return _SYM_alloc_argument_value(SYM_ARGUMENT_VALUE, position);
        sym_entry *entry = _SYM_get_entry(directory, name.c_str(),
                                          SYM_KIND_VARIABLE | SYM_KIND_EXPRESSION, 1);
        if (!entry)
            return nullptr;
        return sym_alloc_reference(entry);
    }
    if (!sym_valid_function_name(name.c_str()))
        return fail(nullptr, SYM_INVALID_FUNCTION_NAME);
    sym_entry *function = _SYM_get_entry(directory, name.c_str(), SYM_KIND_FUNCTION, 1);
    if (!function)
        return nullptr;
    return call(function);
}

// Expects pos on the opening parenthesis. Arguments are chained from node->right through tail, so
// freeing the node on failure is meant to take them along.
sym_tree *Parser::call(sym_entry *function)
{
    sym_tree *node = sym_alloc_call(function, nullptr);
    if (!node)
        return nullptr;
    ++pos;  // '('
    sym_tree **tail = &node->right;
    int count = 0, leading = 0;
    bool marker_seen = false, expect_argument = true;
    for (;;) {
        char c = peek();
        // An empty place becomes a default marker. In f(a,,c) the second comma adds one, giving
        // three arguments with one leading; f(a,) also gets a marker, for the place before the
        // parenthesis. The count test keeps f() at zero arguments.
        if (expect_argument && (c == ',' || (c == ')' && count > 0))) {
            if (!(tail = _SYM_append_function_argument(tail, _SYM_alloc_default_function_argument())))
                return fail(node, 0);
            ++count;
            marker_seen = true;
            ++pos;
            if (c == ')')
                break;
            continue;
        }
        if (expect_argument && c != ')') {
            sym_tree *argument = expression();
            // A missing argument always ends with a status, so text cut off after a comma is
            // reported and not retried as something else.
            if (!argument)
                return fail(node, gsym_status ? 0 : SYM_SYNTAX_ERROR);
            if (!(tail = _SYM_append_function_argument(tail, argument)))
                return fail(node, 0);
            ++count;
            // leading counts the arguments written before the first marker, which the check after
            // the loop compares with the required ones.
            if (!marker_seen)
                ++leading;
            expect_argument = false;
            continue;
        }
        if (c == ')') {
            ++pos;
            break;
        }
        if (!expect_argument && c == ',') {
            ++pos;
            expect_argument = true;
            continue;
        }
        return fail(node, SYM_SYNTAX_ERROR);
    }
    int required = function->argument_count;
    // A negative argument_count turns the check off. With 2 required and 1 optional, f(a,b,)
    // passes with three arguments, two of them leading; f(a,,c) also has three but only one
    // leading, so a required place was left empty.
    if (required >= 0) {
        int status = 0;
        if (count < required || count > required + function->optional_count)
            status = SYM_WRONG_ARGUMENT_COUNT;
        if (marker_seen && leading < required)
            status = SYM_DEFAULT_FOR_REQUIRED;
        if (status)
            return fail(node, status);
    }
    return node;
}

// Stores a freshly built tree in the entry, or undoes the definition.
sym_entry *finish_definition(sym_entry *entry, sym_tree *tree)
{
    entry->tree = tree;
    if (gsym_status) {
        // References are removed while the tree still exists, since the tree is what names the
        // entries it uses.
        _SYM_remove_references(tree, entry);
        _SYM_free_tree(tree);
        entry->tree = nullptr;
        // A placeholder that others already use must outlive the failed definition.
        if (entry->referrers)
            entry->flags &= ~SYM_DEFINED;
        else
            _SYM_delete_entry(entry);
        return nullptr;
    }
    if (_SYM_circular_test(entry) == SYM_CIRCULAR) {
        _SYM_remove_references(entry->tree, entry);
        _SYM_free_tree(entry->tree);
        entry->tree = nullptr;
        entry->flags &= ~SYM_DEFINED;
        gsym_status = SYM_CIRCULAR;
        return entry;
    }
    // A placeholder that gained its definition invalidates what already uses it.
    entry->flags &= ~SYM_DIRTY;
    // This one-link list lives on the stack and serves only to hand the entry to the call below.
    sym_reference self{entry, nullptr, nullptr};
    _SYM_set_references_to_dirty(&self);
    return entry;
}

}  // namespace

sym_tree *_SYM_encode_tree(const char *text, sym_entry *owner)
{
    std::string cleaned = remove_blanks(text ? text : "");
    // Empty, blank or null text gives null without setting a status, unlike text that cannot be
    // read.
    if (cleaned.empty())
        return nullptr;
    // The values fill text, pos and directory in the order those fields are declared. Names are
    // looked up in the owner's directory.
    Parser parser{cleaned, 0, owner ? owner->parent : nullptr};
    sym_tree *tree = parser.expression();
    if (!tree) {
        if (!gsym_status)
            gsym_status = SYM_SYNTAX_ERROR;
        return nullptr;
    }
    // expression() stops at the first character it cannot use, so leftover text, as in a), has to
    // be caught here.
    if (parser.pos != parser.text.size()) {
        _SYM_free_tree(tree);
        gsym_status = SYM_SYNTAX_ERROR;
        return nullptr;
    }
    // References may have been recorded for part of the tree before the failure, so they are taken
    // out before it is freed.
    if (_SYM_update_references(tree, owner)) {
        _SYM_remove_references(tree, owner);
        _SYM_free_tree(tree);
        return nullptr;
    }
    return tree;
}

sym_entry *sym_define_expression(sym_directory *directory, const char *name, const char *text)
{
    sym_entry *entry = _SYM_define_expression_entry(directory, name);
    if (!entry)
        return nullptr;
    return finish_definition(entry, _SYM_encode_tree(text, entry));
}

// The tree belongs to this function from the call on and is freed on failure, even when no entry
// could be made; the caller must not free it or use it afterwards.
sym_entry *sym_define_expression_from_tree(sym_directory *directory, const char *name, sym_tree *tree)
{
    sym_entry *entry = _SYM_define_expression_entry(directory, name);
    if (!entry) {
        _SYM_free_tree(tree);
        return nullptr;
    }
    _SYM_update_references(tree, entry);
    return finish_definition(entry, tree);
}

sym_entry *sym_define_expression_from_sym_expr(sym_directory *directory, const char *name,
                                               sym_entry *source)
{
    gsym_status = 0;
    if (!source || source->kind != SYM_KIND_EXPRESSION) {
        gsym_status = SYM_OUT_OF_MEMORY;
        return nullptr;
    }
    sym_entry *entry = _SYM_define_expression_entry(directory, name);
    if (!entry)
        return nullptr;
    // The new entry gets its own copy, so undoing a failed definition frees that copy and leaves
    // the source's tree in place.
    sym_tree *copy = _SYM_copy_tree(source->tree);
    _SYM_update_references(copy, entry);
    return finish_definition(entry, copy);
}

sym_entry *sym_copy(sym_directory *directory, const char *name, sym_entry *source)
{
    gsym_status = 0;
    sym_entry *entry = _SYM_define_expression_entry(directory, name);
    if (!entry)
        return nullptr;
    entry->tree = _SYM_copy_tree(source->tree);
    return entry;
}
