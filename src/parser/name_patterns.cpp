// Compiling and matching name patterns. "&" binds tighter than "|", both
// group to the left, and a group or a substring directly after another forms
// a juxtaposition, which no name matches.
#include "parser/name_patterns.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qcl/qcl.h"

namespace {
// A recursive descent parser with one token of lookahead turns the text into a tree, which
// pattern_match then walks for each name and pattern_free releases. Each parse function expects
// its first token already read and leaves the token after its part in the Compilation. Failures
// travel up as null pointers, while their reason goes into pattern_stat, a variable shared by all
// compilations that pattern_compile resets at its start and copies out at its end.
constexpr size_t PATTERN_TOKEN_LIMIT = 1024;

enum Token { END = 0, GROUP_BEGIN, GROUP_END, PAT_AND, PAT_OR, PAT_STRING };

struct Compilation {
    const char *text;
    size_t pos;
    int token;
    char value[PATTERN_TOKEN_LIMIT + 1];
    PatternNode *last; // the tree built last, handed back after a syntax error
};

int pattern_stat = PATTERN_GOOD;

// Everything up to the next operator or parenthesis is one string, blanks included: "ac & dc"
// yields "ac " and " dc". At the end pos stays put, so further calls give END again.
void next_token(Compilation &c)
{
    char ch = c.text[c.pos];
    switch (ch) {
    case '\0': c.token = END; return;
    case '(': c.token = GROUP_BEGIN; ++c.pos; return;
    case ')': c.token = GROUP_END; ++c.pos; return;
    case '&': c.token = PAT_AND; ++c.pos; return;
    case '|': c.token = PAT_OR; ++c.pos; return;
    default: break;
    }
    size_t n = std::strcspn(c.text + c.pos, "()&|");
    // value holds 1024 characters and the terminator; a longer string ends the program rather than
    // being cut.
    if (n > PATTERN_TOKEN_LIMIT) {
        std::printf("Input string too long, limit %d\n", static_cast<int>(PATTERN_TOKEN_LIMIT));
        std::fflush(stdout);
        std::exit(1);
    }
    std::memcpy(c.value, c.text + c.pos, n);
    c.value[n] = '\0';
    c.pos += n;
    c.token = PAT_STRING;
}

// Null is not recorded, so last still holds an earlier tree after a failure: "a&b|" fails after
// the bar and leaves the node for "a&b".
PatternNode *built(Compilation &c, PatternNode *node)
{
    if (node)
        c.last = node;
    return node;
}

PatternNode *parse_pattern(Compilation &c);

bool syntax_error()
{
    pattern_stat = PATTERN_SYNTAX;
    return false;
}

PatternNode *parse_primary(Compilation &c)
{
    if (c.token == PAT_STRING) {
        // The text is copied before next_token, which may overwrite value with the next string.
        PatternNode *leaf = pattern_alloc(3, pattern_string_save(c.value), nullptr);
        next_token(c);
        return built(c, leaf);
    }
    if (c.token == GROUP_BEGIN) {
        next_token(c);
        PatternNode *inner = parse_pattern(c);
        if (!inner || c.token != GROUP_END) {
            syntax_error();
            return nullptr;
        }
        next_token(c);
        // Parentheses only steer the grouping and leave no node of their own.
        return inner;
    }
    syntax_error();
    return nullptr;
}

PatternNode *parse_factor(Compilation &c)
{
    PatternNode *node = parse_primary(c);
    // No operator is needed here: "a(b)" and "(a)b" both become a node of kind 0.
    while (node && (c.token == PAT_STRING || c.token == GROUP_BEGIN)) {
        PatternNode *next = parse_primary(c);
        if (!next)
            return nullptr;
        node = built(c, pattern_alloc(0, node, next));
    }
    return node;
}

// One level of left-grouped operators: operands joined by `token` into nodes
// of `kind`.
PatternNode *parse_level(Compilation &c, int token, int kind, PatternNode *(*operand)(Compilation &))
{
    // The tree so far becomes the left child each time, so "a|b|c" is (a|b)|c. As the operands of
    // "|" are whole "&" terms, "a|b&c" is a|(b&c).
    PatternNode *node = operand(c);
    while (node && c.token == token) {
        next_token(c);
        PatternNode *next = operand(c);
        if (!next)
            return nullptr;
        node = built(c, pattern_alloc(kind, node, next));
    }
    return node;
}

PatternNode *parse_term(Compilation &c) { return parse_level(c, PAT_AND, 2, parse_factor); }
PatternNode *parse_pattern(Compilation &c) { return parse_level(c, PAT_OR, 1, parse_term); }
} // namespace

// The node takes over its children. For kind 3, left must be text that gmem_kv_free can release,
// such as a pattern_string_save copy, because pattern_free releases it.
PatternNode *pattern_alloc(int kind, void *left, PatternNode *right)
{
    PatternNode *node = static_cast<PatternNode *>(qcl_malloc(sizeof(PatternNode)));
    if (!node) {
        pattern_stat = PATTERN_NO_MEMORY;
        return nullptr;
    }
    node->kind = kind;
    node->left = left;
    node->right = right;
    return node;
}

char *pattern_string_save(const char *text)
{
    size_t n = std::strlen(text) + 1;
    char *copy = static_cast<char *>(qcl_malloc(n));
    if (!copy) {
        pattern_stat = PATTERN_NO_MEMORY;
        return nullptr;
    }
    std::memcpy(copy, text, n);
    return copy;
}

// Parts of a tree abandoned by a syntax error are not freed: the caller gets
// the tree built last and frees that, as with any compiled pattern.
PatternNode *pattern_compile(const char *text, int *status)
{
    pattern_stat = PATTERN_GOOD;
    // Null or empty text gives a leaf without text, which matches every name, even a null one.
    if (!text || !*text) {
        PatternNode *all = pattern_alloc(3, nullptr, nullptr);
        if (status)
            *status = pattern_stat;
        return all;
    }
    Compilation c{text, 0, END, {}, nullptr};
    next_token(c);
    PatternNode *tree = parse_pattern(c);
    // A tree followed by leftover input, as in "a)", is returned whole but marked as a syntax
    // error.
    if (tree && c.token != END)
        pattern_stat = PATTERN_SYNTAX;
    if (status)
        *status = pattern_stat;
    return tree ? tree : c.last;
}

int pattern_match(const char *name, const PatternNode *tree)
{
    if (!tree)
        return 0;
    switch (tree->kind) {
    case 1:
        return pattern_match(name, static_cast<const PatternNode *>(tree->left)) || pattern_match(name, tree->right);
    case 2:
        return pattern_match(name, static_cast<const PatternNode *>(tree->left)) && pattern_match(name, tree->right);
    case 3: {
        const char *text = static_cast<const char *>(tree->left);
        // A case-sensitive search anywhere in the name: "dc" matches "mydc1". A null name matches
        // only a leaf without text.
        return !text || !*text || (name && std::strstr(name, text) != nullptr);
    }
    default:
        // Juxtaposition ends here and fails only its own branch: "a(b)|c" still matches a name
        // containing "c".
        return 0;
    }
}

void pattern_free(PatternNode *tree)
{
    if (!tree)
        return;
    // kind decides what left points to, so it must be read before anything is released, and the
    // node itself goes last.
    if (tree->kind == 3) {
        gmem_kv_free(tree->left);
    } else {
        pattern_free(static_cast<PatternNode *>(tree->left));
        pattern_free(tree->right);
    }
    gmem_kv_free(tree);
}
