// Longest-match scanner of the netlist and expression texts. Every pattern is
// tried at the current position; the longest match wins and, between equal
// lengths, the earlier pattern. A look-ahead ("before '('") counts towards the
// length of its match, which is what lets `model(` be a function name while
// `if(` stays a keyword: the keywords that keep their meaning carry the same
// look-ahead and come first.
#include "parser/scanner.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "parser/grammar.hpp"
#include "parser/line_input.h"
#include "parser/parse_records.h"
#include "qcl/qcl.h"
#include "utils/records.h"

char pgrammartext[SCANNER_TOKEN_LIMIT + 1];
int pgrammarleng = 0;
const char *ip_current_file = "<input netlist>";
int lex_position = 0;
int lex_next_position = 0;
char pgrammar_scale_factor[SCANNER_TOKEN_LIMIT + 1];
char pgrammar_string_value[SCANNER_TOKEN_LIMIT + 1];
const char *ceh_expr_buffer = nullptr;
int ceh_lex_position = 0;
int ceh_lex_next_position = 0;
char ceh_scale_factor[SCANNER_TOKEN_LIMIT + 1];
int in_boolean_expression = 0;

int pgrammarwrap();
int cehgrammarwrap();
int ip_online_mode();

namespace {

struct ScannerState {
    bool expression_mode = false;
    bool started = false; // the start token of the mode has been handed out
    ScanLineSource source{};
    const char *line = nullptr; // current logical line (netlist) or whole text
    size_t pos = 0;
    bool at_eof = false;
    bool line_start = false;    // the next token is the first of its line
    bool plain_blocked = false; // a syntax error was met: no PLAIN_CALL tokens
};

ScannerState scan;

int *position() { return scan.expression_mode ? &ceh_lex_position : &lex_position; }
int *next_position() { return scan.expression_mode ? &ceh_lex_next_position : &lex_next_position; }

// What each byte is to a name: one bit for a byte that may start one (a
// letter or '_'), another for one that may go on (those and the digits).
// Names are most of a netlist's text, and one look-up per byte settles what
// five comparisons did.
constexpr unsigned char kNameStart = 1, kNameChar = 2;
struct NameBytes {
    unsigned char kind[256] = {};
    constexpr NameBytes()
    {
        for (int c = 0; c < 256; ++c) {
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            bool digit = c >= '0' && c <= '9';
            kind[c] = static_cast<unsigned char>((letter ? kNameStart : 0) | (letter || digit ? kNameChar : 0));
        }
    }
};
constexpr NameBytes kNameBytes;

bool name_start(char c) { return kNameBytes.kind[static_cast<unsigned char>(c)] & kNameStart; }
bool name_char(char c) { return kNameBytes.kind[static_cast<unsigned char>(c)] & kNameChar; }

// Inlined where names are read token after token: a call would cost as much.
[[gnu::always_inline]] inline size_t name_length(const char *p)
{
    if (!name_start(*p))
        return 0;
    size_t n = 1;
    while (name_char(p[n]))
        ++n;
    return n;
}

// Length of the run of groups ('.' name) at p.
size_t groups_length(const char *p)
{
    size_t n = 0;
    while (p[n] == '.') {
        size_t g = name_length(p + n + 1);
        if (!g)
            break;
        n += 1 + g;
    }
    return n;
}

// Blanks and tabs, then c: the length of that look-ahead, or 0.
size_t before(const char *p, char c)
{
    size_t n = 0;
    while (p[n] == ' ' || p[n] == '\t')
        ++n;
    return p[n] == c ? n + 1 : 0;
}

// The words are a few letters long: comparing byte by byte settles most
// candidates at their first or second letter.
inline size_t exact(const char *p, const char *word)
{
    size_t n = 0;
    for (; word[n]; ++n)
        if (p[n] != word[n])
            return 0;
    return n;
}

size_t exact_nocase(const char *p, const char *word)
{
    size_t n = 0;
    for (; word[n]; ++n)
        if (std::tolower(static_cast<unsigned char>(p[n])) != word[n])
            return 0;
    return n;
}

size_t digits(const char *p)
{
    size_t n = 0;
    while (p[n] >= '0' && p[n] <= '9')
        ++n;
    return n;
}

size_t exponent(const char *p)
{
    if (p[0] != 'e' && p[0] != 'E')
        return 0;
    size_t n = 1;
    if (p[n] == '+' || p[n] == '-')
        ++n;
    size_t d = digits(p + n);
    return d ? n + d : 0;
}

// The length of a real whose leading digits run `d` bytes: they, a point
// with the digits after it, and an exponent.
size_t real_length(const char *p, size_t d)
{
    size_t n = d;
    if (p[n] == '.')
        n += 1 + digits(p + n + 1);
    return n + exponent(p + n);
}

// A quoted string with doubled quotes inside; the longest properly closed
// prefix, or 0 when the quote is not closed on this line.
size_t string_length(const char *p)
{
    if (*p != '"')
        return 0;
    size_t closed = 0;
    for (size_t i = 1;; ++i) {
        char c = p[i];
        if (c == '\0' || c == '\n')
            return closed;
        if (c != '"')
            continue;
        if (p[i + 1] == '"') {
            closed = i + 1;
            ++i;
            continue;
        }
        return i + 1;
    }
}

struct Match {
    size_t length = 0;
    int pattern = 0;
    int token = 0;
};

void offer(Match &best, size_t length, int pattern, int token)
{
    if (length > best.length) {
        best.length = length;
        best.pattern = pattern;
        best.token = token;
    }
}

enum Pattern {
    P_KSLE_EXPR = 1, P_KSLE = 2, P_MODEL = 3, P_CALL_PREFIX = 4, P_KEYWORD = 7, P_RANDVAR = 15,
    P_RANDTIME = 17, P_BRACE_KEYWORD = 18, P_VALUE_KEYWORD = 24, P_DISTCOMPNAME = 29, P_FILE = 30,
    P_ALLPARAMS = 31, P_VERSION = 32, P_TO = 33, P_BY = 35, P_YES = 37, P_NO = 38, P_CONDITION = 39,
    P_FUNC_ID = 59, P_QUAL_FUNC = 60, P_DOT_QUAL_FUNC = 61, P_PAR_ID = 62, P_VEC_ID = 63,
    P_QUAL_ID = 64, P_DOT_QUAL_ID = 65, P_ID = 66, P_HEX = 67, P_OCTAL = 68, P_BINARY = 69,
    P_ALIAS_INTEGER = 70, P_ALIAS_ALL = 71, P_STRING = 72, P_INTEGER = 73, P_REAL = 74,
    P_DOT_REAL = 75, P_COMMENT = 76, P_LINE_MARKER = 77, P_OPERATOR = 78, P_NEWLINE = 84,
    P_BLANK = 91, P_CHARACTER = 92, P_OTHER = 103,
};

// How a fixed word matches: alone, only before a look-ahead character (which
// counts towards the length), or alone and longer still before '('.
enum class Follow : unsigned char {
    None, Brace, Equals, ParenOptional,
    // The words that are not one plain text: "ksle" taking the rest of its
    // line, "rv" and "randvar" in any case, "AllParams=" with either case of
    // its two capitals, and "% _VER=" at a line start.
    KsleLine, NoCase, AllParams, Version,
};

struct FixedWord {
    const char *text;
    int pattern;
    int token;
    Follow follow;
};

// Every fixed word ahead of the names, in the order they are offered: between
// equal lengths the earlier one wins.
constexpr FixedWord kLeadingWords[] = {
    {"ksle", P_KSLE_EXPR, DEF_KSLE_EXPR, Follow::KsleLine},
    {"ksle", P_KSLE, DEF_KSLE, Follow::None},
    {"model", P_MODEL, DEF_MODEL, Follow::None},
    {"(model)", P_CALL_PREFIX, MODEL_CALL, Follow::None},
    {"(subdef)", P_CALL_PREFIX, SUBCKT_CALL, Follow::None},
    {"(device)", P_CALL_PREFIX, DEVICE_CALL, Follow::None},
    {"globalnode", P_KEYWORD, DEF_GLOBALNODE, Follow::None},
    {"global", P_KEYWORD, DEF_GLOBAL, Follow::None},
    {"nested", P_KEYWORD, DEF_NESTED, Follow::None},
    {"local", P_KEYWORD, DEF_LOCAL, Follow::None},
    {"define", P_KEYWORD, DEF_CELL, Follow::None},
    {"end", P_KEYWORD, END_CELL, Follow::None},
    {"parameters", P_KEYWORD, DEF_PARAM, Follow::None},
    {"ground", P_KEYWORD, DEF_GROUND, Follow::None},
    {"rv", P_RANDVAR, DEF_RANDVAR, Follow::NoCase},
    {"randvar", P_RANDVAR, DEF_RANDVAR, Follow::NoCase},
    {"randtime", P_RANDTIME, DEF_RANDTIME, Follow::None},
    {"opt", P_BRACE_KEYWORD, DEF_OPT, Follow::Brace},
    {"noopt", P_BRACE_KEYWORD, DEF_NOOPT, Follow::Brace},
    {"stat", P_BRACE_KEYWORD, DEF_STAT, Follow::Brace},
    {"nostat", P_BRACE_KEYWORD, DEF_NOSTAT, Follow::Brace},
    {"doe", P_BRACE_KEYWORD, DEF_DOE, Follow::Brace},
    {"nodoe", P_BRACE_KEYWORD, DEF_NODOE, Follow::Brace},
    {"ppt", P_VALUE_KEYWORD, DEF_PPT, Follow::None},
    {"unconst", P_VALUE_KEYWORD, DEF_UNCONST, Follow::None},
    {"gauss", P_VALUE_KEYWORD, DEF_GAUSS, Follow::None},
    {"uniform", P_VALUE_KEYWORD, DEF_UNIFORM, Follow::None},
    {"discrete", P_VALUE_KEYWORD, DEF_DISCRETE, Follow::None},
    {"distcompname", P_DISTCOMPNAME, DEF_DISTCOMPNAME, Follow::Equals},
    {"file", P_FILE, DEF_FILE, Follow::None},
    {"allparams", P_ALLPARAMS, ALL_PARAMS_KWD, Follow::AllParams},
    {"%", P_VERSION, NETLIST_VER_KWD, Follow::Version},
    {"to", P_TO, TO, Follow::ParenOptional},
    {"by", P_BY, BY, Follow::ParenOptional},
    {"yes", P_YES, INTEGER, Follow::None},
    {"no", P_NO, INTEGER, Follow::None},
    {"if", P_CONDITION, IF, Follow::ParenOptional},
    {"then", P_CONDITION, THEN, Follow::ParenOptional},
    {"else", P_CONDITION, ELSE, Follow::ParenOptional},
    {"elseif", P_CONDITION, ELSE_IF, Follow::ParenOptional},
    {"endif", P_CONDITION, END_IF, Follow::ParenOptional},
    {"or", P_CONDITION, OR, Follow::ParenOptional},
    {"and", P_CONDITION, AND, Follow::ParenOptional},
    {"not", P_CONDITION, NOT, Follow::ParenOptional},
    {"equals", P_CONDITION, EQUALS, Follow::ParenOptional},
    {"notequals", P_CONDITION, NOT_EQUALS, Follow::ParenOptional},
};

// The operators, offered after the names, numbers, strings and comments.
constexpr FixedWord kOperatorWords[] = {
    {"+/-", P_OPERATOR, PLUS_MINUS, Follow::None}, {"*/", P_OPERATOR, TIMES_DIVIDE, Follow::None},
    {"<", P_OPERATOR, LESS_THAN, Follow::None},    {">", P_OPERATOR, GREATER_THAN, Follow::None},
    {"<=", P_OPERATOR, LESS_THAN_OR_EQUALS, Follow::None},
    {">=", P_OPERATOR, GREATER_THAN_OR_EQUALS, Follow::None},
    {"\n", P_NEWLINE, '\n', Follow::None},          {"**", P_OPERATOR, '^', Follow::None},
    {"&&", P_OPERATOR, AND2, Follow::None},        {"||", P_OPERATOR, OR2, Follow::None},
    {"==", P_OPERATOR, EQUALS2, Follow::None},     {"!=", P_OPERATOR, NOT_EQUALS2, Follow::None},
    {"<>", P_OPERATOR, NOT_EQUALS3, Follow::None},
};

// The words of a list that can start with each byte, in list order: a token
// is tried against the two or three words of its first letter instead of
// every word of the scanner (most tokens are names, and most of those start
// with a letter no word does).
struct WordIndex {
    static constexpr int kMostPerByte = 8;
    unsigned char count[256] = {};
    unsigned char words[256][kMostPerByte] = {};
    // The bytes that can follow each first byte in one of its words, as bits;
    // a first byte with a one-byte word takes any second byte. Names such as
    // `n12` start with the letter of several words and end here.
    uint32_t second[256][8] = {};

    // Built at compile time: a byte with more words than it has room for
    // stops the build rather than writing past its row.
    template <size_t N>
    constexpr explicit WordIndex(const FixedWord (&list)[N])
    {
        static_assert(N < 256, "word numbers fit a byte");
        for (size_t i = 0; i < N; ++i) {
            const FixedWord &word = list[i];
            unsigned char first = static_cast<unsigned char>(word.text[0]);
            unsigned char next = static_cast<unsigned char>(word.text[1]);
            bool anyCase = word.follow == Follow::NoCase || word.follow == Follow::AllParams;
            for (int upper = 0; upper < (anyCase ? 2 : 1); ++upper) {
                unsigned char at = upper ? static_cast<unsigned char>(first - 'a' + 'A') : first;
                add(at, i);
                if (word.follow == Follow::Version) {
                    allow(at, ' ');
                    allow(at, '\t');
                } else if (next == 0) {
                    for (int b = 0; b < 256; ++b)
                        allow(at, static_cast<unsigned char>(b));
                } else {
                    allow(at, next);
                    if (word.follow == Follow::NoCase && next >= 'a' && next <= 'z')
                        allow(at, static_cast<unsigned char>(next - 'a' + 'A'));
                }
            }
        }
    }
    constexpr void add(unsigned char first, size_t word)
    {
        if (count[first] == kMostPerByte)
            throw "too many fixed words share a first byte";
        words[first][count[first]++] = static_cast<unsigned char>(word);
    }
    constexpr void allow(unsigned char first, unsigned char next) { second[first][next >> 5] |= 1u << (next & 31); }
    bool may_start(const char *p) const
    {
        unsigned char first = static_cast<unsigned char>(p[0]), next = static_cast<unsigned char>(p[1]);
        return count[first] && (second[first][next >> 5] >> (next & 31) & 1u);
    }
};

constexpr WordIndex kLeadingIndex(kLeadingWords);
constexpr WordIndex kOperatorIndex(kOperatorWords);

inline size_t fixed_word_length(const FixedWord &word, const char *p, bool atLineStart)
{
    switch (word.follow) {
    case Follow::None:
        return exact(p, word.text);
    case Follow::Brace:
    case Follow::Equals: {
        size_t n = exact(p, word.text);
        size_t ahead = n ? before(p + n, word.follow == Follow::Brace ? '{' : '=') : 0;
        return ahead ? n + ahead : 0;
    }
    case Follow::ParenOptional: {
        // Offered alone and before '(': the longer of the two counts.
        size_t n = exact(p, word.text);
        size_t ahead = n ? before(p + n, '(') : 0;
        return n + ahead;
    }
    case Follow::KsleLine:
        return atLineStart && exact(p, "ksle") && (p[4] == ' ' || p[4] == '\t') ? std::strcspn(p, "\n") : 0;
    case Follow::NoCase:
        return exact_nocase(p, word.text);
    case Follow::AllParams:
        if ((p[0] == 'a' || p[0] == 'A') && exact(p + 1, "ll") && (p[3] == 'p' || p[3] == 'P') &&
            exact(p + 4, "arams"))
            if (size_t ahead = before(p + 9, '='))
                return 9 + ahead;
        return 0;
    case Follow::Version:
        if (atLineStart && p[0] == '%' && (p[1] == ' ' || p[1] == '\t')) {
            size_t n = 1;
            while (p[n] == ' ' || p[n] == '\t')
                ++n;
            if (exact(p + n, "_VER"))
                if (size_t ahead = before(p + n + 4, '='))
                    return n + 4 + ahead;
        }
        return 0;
    }
    return 0;
}

template <size_t N>
inline void offer_fixed_words(Match &best, const FixedWord (&list)[N], const WordIndex &index, const char *p,
                       bool atLineStart)
{
    unsigned char first = static_cast<unsigned char>(p[0]);
    for (int i = 0; i < index.count[first]; ++i) {
        // An index holds only numbers of its own list; the test keeps the
        // compiler from assuming another list's numbers could reach here.
        size_t number = index.words[first][i];
        if (number >= N)
            continue;
        const FixedWord &word = list[number];
        offer(best, fixed_word_length(word, p, atLineStart), word.pattern, word.token);
    }
}

// Every pattern but the plain names, integers and reals that longest_match
// settles itself; `fixedWord` and `name` are what it found at p.
Match other_match(const char *p, bool atLineStart, bool fixedWord, size_t name);

[[gnu::always_inline]] inline Match longest_match(const char *p, bool atLineStart)
{
    // No pattern but the line end starts with a newline, none but the
    // character itself with ':', and only "==" is longer than '=' alone.
    switch (p[0]) {
    case '\n':
        return Match{1, P_NEWLINE, '\n'};
    case ':':
        return Match{1, P_CHARACTER, ':'};
    case '=':
        if (p[1] != '=')
            return Match{1, P_OTHER, '='};
        break;
    default:
        break;
    }
    // Most tokens start no fixed word: that is settled here, without a call.
    bool fixedWord = kLeadingIndex.may_start(p);
    size_t name = name_length(p);
    // A name with no group after it that starts no fixed word and no alias
    // argument ("_$") is what most tokens are: no number, string, comment or
    // operator starts with a letter or '_', so its look-ahead alone settles
    // the match, and the other patterns need not be tried.
    if (name && !fixedWord && p[name] != '.' && !(p[0] == '_' && p[1] == '$')) {
        size_t blanks = 0;
        while (p[name + blanks] == ' ' || p[name + blanks] == '\t')
            ++blanks;
        switch (p[name + blanks]) {
        case '(':
            return Match{name + blanks + 1, P_FUNC_ID, FUNC_ID};
        case '=':
            return Match{name + blanks + 1, P_PAR_ID, PAR_ID};
        case '[':
            return Match{name + blanks + 1, P_VEC_ID, scan.expression_mode ? ID : VEC_ID};
        default:
            return Match{name, P_ID, ID};
        }
    }
    // A number that does not start with '0' (no hexadecimal, octal or binary
    // form) is an integer, or a real when a point or an exponent makes it
    // longer: no other pattern starts with a digit.
    if (p[0] >= '1' && p[0] <= '9') {
        size_t d = digits(p);
        size_t n = real_length(p, d);
        return n > d ? Match{n, P_REAL, NUMBER} : Match{d, P_INTEGER, INTEGER};
    }
    return other_match(p, atLineStart, fixedWord, name);
}

Match other_match(const char *p, bool atLineStart, bool fixedWord, size_t name)
{
    Match best;
    if (fixedWord)
        offer_fixed_words(best, kLeadingWords, kLeadingIndex, p, atLineStart);
    size_t dotName = p[0] == '.' ? name_length(p + 1) : 0;
    size_t groups = name ? groups_length(p + name) : 0;
    size_t dotGroups = dotName ? groups_length(p + 1 + dotName) : 0;
    // A qualified name before '(' is a plain function name in expression texts.
    int qualifiedCall = scan.expression_mode ? FUNC_ID : QUAL_ID;
    // The blanks after a plain name and the byte past them, read once for
    // the three look-aheads a name can take.
    size_t nameBlanks = 0;
    if (name)
        while (p[name + nameBlanks] == ' ' || p[name + nameBlanks] == '\t')
            ++nameBlanks;
    char afterName = p[name + nameBlanks];
    auto nameBefore = [&](char c) { return name && afterName == c ? nameBlanks + 1 : 0; };
    if (size_t ahead = nameBefore('('))
        offer(best, name + ahead, P_FUNC_ID, FUNC_ID);
    if (dotName && before(p + 1 + dotName, '('))
        offer(best, 1 + dotName + before(p + 1 + dotName, '('), P_FUNC_ID, FUNC_ID);
    if (name && groups && before(p + name + groups, '('))
        offer(best, name + groups + before(p + name + groups, '('), P_QUAL_FUNC, qualifiedCall);
    if (dotName && dotGroups && before(p + 1 + dotName + dotGroups, '('))
        offer(best, 1 + dotName + dotGroups + before(p + 1 + dotName + dotGroups, '('), P_DOT_QUAL_FUNC,
              qualifiedCall);
    if (size_t ahead = nameBefore('='))
        offer(best, name + ahead, P_PAR_ID, PAR_ID);
    if (size_t ahead = nameBefore('['))
        offer(best, name + ahead, P_VEC_ID, scan.expression_mode ? ID : VEC_ID);
    if (name && groups)
        offer(best, name + groups, P_QUAL_ID, QUAL_ID);
    if (dotName)
        offer(best, 1 + dotName + dotGroups, P_DOT_QUAL_ID, QUAL_ID);
    offer(best, name, P_ID, ID);

    if (p[0] == '0') {
        if (std::strchr("xXhH", p[1]) && p[1] && std::isxdigit(static_cast<unsigned char>(p[2]))) {
            size_t n = 2;
            while (std::isxdigit(static_cast<unsigned char>(p[n])))
                ++n;
            offer(best, n, P_HEX, HEX_INTEGER);
        }
        size_t n = 1;
        while (p[n] >= '0' && p[n] <= '7')
            ++n;
        if (n > 1)
            offer(best, n, P_OCTAL, OCTAL_INTEGER);
        if ((p[1] == 'b' || p[1] == 'B') && (p[2] == '0' || p[2] == '1')) {
            n = 2;
            while (p[n] == '0' || p[n] == '1')
                ++n;
            offer(best, n, P_BINARY, BINARY_INTEGER);
        }
    }
    if (p[0] == '_' && p[1] == '$') {
        if (size_t d = digits(p + 2))
            offer(best, 2 + d, P_ALIAS_INTEGER, scan.expression_mode ? ALIAS_ARG_INTEGER : INVALID_ALIAS_ARG);
        if (p[2] == '*')
            offer(best, 3, P_ALIAS_ALL, scan.expression_mode ? ALIAS_ARG_ALL : INVALID_ALIAS_ARG);
    }
    offer(best, string_length(p), P_STRING, STRING_CONSTANT);
    if (size_t d = digits(p)) {
        offer(best, d, P_INTEGER, INTEGER);
        offer(best, real_length(p, d), P_REAL, NUMBER);
    }
    if (p[0] == '.' && digits(p + 1)) {
        size_t n = 1 + digits(p + 1);
        offer(best, n + exponent(p + n), P_DOT_REAL, NUMBER);
    }
    if (p[0] == ';')
        offer(best, std::strcspn(p, "\n"), P_COMMENT, 0);
    if (atLineStart && p[0] == '#')
        offer(best, std::strcspn(p, "\n"), P_LINE_MARKER, '\n');
    if (kOperatorIndex.may_start(p))
        offer_fixed_words(best, kOperatorWords, kOperatorIndex, p, atLineStart);
    if (p[0] == ' ' || p[0] == '\t')
        offer(best, 1, P_BLANK, 0);
    switch (p[0]) {
    case ')': case '(': case '*': case '-': case '/': case '+': case '[': case ']': case '^': case ':': case ',':
        offer(best, 1, P_CHARACTER, static_cast<unsigned char>(p[0]));
        break;
    default:
        break;
    }
    offer(best, 1, P_OTHER, static_cast<unsigned char>(p[0]));
    return best;
}

// A token longer than the scanner's buffers refuses its statement: the rest
// of the line is skipped and the grammar recovers as from a syntax error,
// which this report stands for.
int token_too_long()
{
    scan.plain_blocked = true;
    // An expression text handed in after the parse has no netlist line.
    if (scan.expression_mode)
        ip_error(2, "    Input string too long, limit %d characters.", SCANNER_TOKEN_LIMIT);
    else
        ip_error_with_line_number(2, "    Input string too long, limit %d characters.", SCANNER_TOKEN_LIMIT);
    grammar_error_reported();
    const char *rest = scan.line + scan.pos;
    scan.pos += scan.expression_mode ? std::strlen(rest) : std::strcspn(rest, "\n");
    pgrammartext[0] = '\0';
    pgrammarleng = 0;
    return PGRAMMARerror;
}

void update_position(size_t length)
{
    *position() = *next_position();
    *next_position() += static_cast<int>(length);
}

// The line number and file name of a line marker: "# 12 \"file\"", "#line 12 file", "# 12".
void line_marker(const char *text)
{
    char words[3][SCANNER_TOKEN_LIMIT + 1];
    int count = 0;
    const char *p = text + 1;
    while (*p) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        if (count == 3) {
            ++count;
            break;
        }
        size_t n = std::strcspn(p, " \t");
        std::memcpy(words[count], p, n);
        words[count][n] = '\0';
        ++count;
        p += n;
    }
    const char *number = nullptr;
    const char *file = nullptr;
    if (count == 3 && std::strcmp(words[0], "line") == 0) {
        number = words[1];
        file = words[2];
    } else if (count == 2 && std::isdigit(static_cast<unsigned char>(words[0][0]))) {
        number = words[0];
        file = words[1];
    } else if (count == 1) {
        number = words[0];
    } else {
        return;
    }
    pgrammarlineno = std::atoi(number) - 1;
    if (!file)
        return;
    char *name = const_cast<char *>(file);
    size_t n = std::strlen(name);
    if (n && name[0] == '"') {
        ++name;
        --n;
    }
    if (n && name[n - 1] == '"')
        name[--n] = '\0';
    ip_current_file = (n == 0 || std::strcmp(name, "-") == 0) ? "standard input" : ip_add_name(name);
}

const char *fold_and_intern(const char *text, size_t length)
{
    if (gCaseSensitive)
        return ip_add_name_length(text, length);
    char buffer[SCANNER_TOKEN_LIMIT + 1];
    for (size_t i = 0; i < length; ++i) {
        char c = text[i];
        buffer[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return ip_add_name_length(buffer, length);
}

// The string's value: the text between the quotes with doubled quotes made single.
const char *string_value(const char *text, size_t length)
{
    char buffer[SCANNER_TOKEN_LIMIT + 1];
    size_t out = 0;
    for (size_t i = 1; i + 1 < length; ++i) {
        buffer[out++] = text[i];
        if (text[i] == '"' && text[i + 1] == '"')
            ++i;
    }
    buffer[out] = '\0';
    return ip_add_name(handle_case(buffer));
}

// The value of a run of decimal digits. Up to 15 digits the sum is exact in
// a double, so it is the value strtod gives; longer runs go to strtod.
double integer_value(const char *text, size_t length)
{
    if (length > 15)
        return std::strtod(text, nullptr);
    uint64_t value = 0;
    for (size_t i = 0; i < length; ++i)
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    return static_cast<double>(value);
}

// The value of a decimal number as the scanner matches it (digits, a point
// and digits, an exponent). With at most 15 significant digits they make an
// integer exact in a double, and so is a power of ten up to 1e22: the one
// correctly rounded product or quotient of the two is the double nearest the
// number, which is what strtod gives. Other numbers go to strtod.
double real_value(const char *text)
{
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                         1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int kLargestPower = 22;
    uint64_t mantissa = 0;
    int significant = 0, scale = 0;
    const char *p = text;
    auto digit = [&](char c) {
        if (significant || c != '0')
            ++significant;
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    };
    for (; *p >= '0' && *p <= '9' && significant <= 15; ++p)
        digit(*p);
    if (*p == '.')
        for (++p; *p >= '0' && *p <= '9' && significant <= 15; ++p) {
            digit(*p);
            --scale;
        }
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool negative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        int exponent = 0;
        for (; *p >= '0' && *p <= '9' && exponent <= 2 * kLargestPower; ++p)
            exponent = exponent * 10 + (*p - '0');
        scale += negative ? -exponent : exponent;
    }
    if (*p != '\0' || significant > 15)
        return std::strtod(text, nullptr);
    double value = static_cast<double>(mantissa);
    if (mantissa == 0 || scale == 0)
        return value;
    if (scale > 0 && scale <= kLargestPower)
        return value * kPowers[scale];
    if (scale < 0 && scale >= -kLargestPower)
        return value / kPowers[-scale];
    return std::strtod(text, nullptr);
}

bool refill()
{
    if (scan.expression_mode || scan.at_eof)
        return false;
    const char *line = scan.source.next_line ? scan.source.next_line(scan.source.context) : nullptr;
    if (!line) {
        scan.at_eof = true;
        scan.line = nullptr;
        return false;
    }
    scan.line = line;
    scan.pos = 0;
    scan.line_start = true;
    return true;
}

PlainLine plain;
int plainLastName = 0; // the index of the plain line's last plain name

// Reads the line at p (its first token, after any blanks) as a PLAIN_CALL
// line into `plain`, matching each token as the scanner would; false, with
// nothing else changed, when the line has another shape. `newline` is then the
// offset of the line end from p.
bool read_plain_line(const char *p, bool atLineStart, size_t *newline)
{
    enum class Expect { Kind, Colon, Instance, Node, Equals, Value, AfterValue };
    Expect expect = Expect::Kind;
    plain.count = 0;
    plainLastName = 0;
    size_t at = 0;
    for (bool first = true;; first = false) {
        while (p[at] == ' ' || p[at] == '\t')
            ++at;
        // A last line without its newline is read token by token, as the
        // scanner reads on only after taking the next line.
        if (p[at] == '\0')
            return false;
        Match m = longest_match(p + at, first && atLineStart);
        if (m.pattern == P_NEWLINE) {
            if ((expect != Expect::Node && expect != Expect::AfterValue) || p[at + 1] != '\0')
                return false;
            *newline = at;
            return true;
        }
        bool fits = false;
        switch (expect) {
        case Expect::Kind:
        case Expect::Instance: fits = m.pattern == P_ID; break;
        case Expect::Colon: fits = m.pattern == P_CHARACTER && m.token == ':'; break;
        case Expect::Node: fits = m.pattern == P_ID || m.pattern == P_INTEGER || m.pattern == P_PAR_ID; break;
        case Expect::Equals: fits = m.pattern == P_OTHER && m.token == '='; break;
        case Expect::Value: fits = m.pattern == P_INTEGER || m.pattern == P_REAL || m.pattern == P_DOT_REAL; break;
        case Expect::AfterValue: fits = m.pattern == P_PAR_ID; break;
        }
        if (!fits || m.length > SCANNER_TOKEN_LIMIT || plain.count == PLAIN_LINE_TOKENS)
            return false;
        // A parameter name's look-ahead '=' is the next token, as the scanner gives it back.
        size_t length = m.pattern == P_PAR_ID ? name_length(p + at) : m.length;
        PlainToken &token = plain.tokens[plain.count++];
        token.pattern = m.pattern;
        token.token = m.token;
        token.text = p + at;
        token.length = length;
        if (m.pattern == P_ID)
            plainLastName = plain.count - 1;
        if (m.pattern == P_INTEGER || m.pattern == P_REAL || m.pattern == P_DOT_REAL) {
            // A number's value from its text alone, as the scanner reads it.
            static char number[SCANNER_TOKEN_LIMIT + 1];
            std::memcpy(number, p + at, length);
            number[length] = '\0';
            if (m.pattern != P_INTEGER) {
                token.token = NUMBER;
                token.real = real_value(number);
            } else if (double value = integer_value(number, length); value <= 32767.0) {
                token.token = INTEGER;
                token.integer = static_cast<int>(value);
            } else if (expect == Expect::Node) {
                return false; // a node named by a real is the grammar's to diagnose
            } else {
                token.token = NUMBER;
                token.real = value;
            }
        }
        at += length;
        switch (expect) {
        case Expect::Kind: expect = Expect::Colon; break;
        case Expect::Colon: expect = Expect::Instance; break;
        case Expect::Instance: expect = Expect::Node; break;
        case Expect::Node:
        case Expect::AfterValue: expect = m.pattern == P_PAR_ID ? Expect::Equals : Expect::Node; break;
        case Expect::Equals: expect = Expect::Value; break;
        case Expect::Value: expect = Expect::AfterValue; break;
        }
    }
}

// At the first token of a netlist line: a PLAIN_CALL token for the line when
// it has that shape (0 when not). The kind's name is scanned as any name is,
// its text, position and interned copy; the other tokens up to the line end
// are passed over, the grammar interning their names in their order, and the
// line end is scanned next as usual.
int plain_call(const char *p, bool atLineStart)
{
    size_t newline = 0;
    if (scan.expression_mode || scan.plain_blocked || in_boolean_expression != 0 || ip_online_mode() ||
        !read_plain_line(p, atLineStart, &newline))
        return 0;
    const PlainToken &kind = plain.tokens[0];
    std::memcpy(pgrammartext, p, kind.length);
    pgrammartext[kind.length] = '\0';
    pgrammarleng = static_cast<int>(kind.length);
    update_position(kind.length);
    *next_position() += static_cast<int>(newline - kind.length);
    scan.pos += newline;
    // The scale text is the line's last plain name, as its tokens leave it.
    const PlainToken *lastName = &plain.tokens[plainLastName];
    std::memcpy(pgrammar_scale_factor, lastName->text, lastName->length);
    pgrammar_scale_factor[lastName->length] = '\0';
    pgrammarlval.name = fold_and_intern(pgrammartext, kind.length);
    return PLAIN_CALL;
}

} // namespace

const PlainLine *scanner_plain_line() { return &plain; }

const char *scanner_intern_name(const char *text, size_t length) { return fold_and_intern(text, length); }

void scanner_block_plain_lines() { scan.plain_blocked = true; }

void scanner_start_netlist(ScanLineSource source)
{
    scan = ScannerState{};
    scan.source = source;
    pgrammarlineno = 1;
    lex_position = lex_next_position = 0;
    pgrammar_scale_factor[0] = pgrammar_string_value[0] = '\0';
}

void scanner_start_expression(const char *text)
{
    scan = ScannerState{};
    scan.expression_mode = true;
    scan.line = text ? text : "";
    ceh_expr_buffer = scan.line;
    ceh_lex_position = ceh_lex_next_position = 0;
    ceh_scale_factor[0] = '\0';
}

const char *scanner_current_line() { return scan.expression_mode ? nullptr : scan.line; }
const char *scanner_scale_text() { return scan.expression_mode ? ceh_scale_factor : pgrammar_scale_factor; }
int scanner_expression_mode() { return scan.expression_mode; }

int scanner_next_token()
{
    if (!scan.started) {
        scan.started = true;
        return scan.expression_mode ? START_EXPRESSION : START_NETLIST;
    }
    for (;;) {
        if (!scan.line || scan.line[scan.pos] == '\0') {
            if (!refill()) {
                pgrammartext[0] = '\0';
                pgrammarleng = 0;
                if (scan.expression_mode ? cehgrammarwrap() : pgrammarwrap())
                    return 0;
                continue;
            }
            continue;
        }
        const char *p = scan.line + scan.pos;
        // Blanks separate tokens and make none, and no other pattern starts
        // with one: a run of them goes at once, without trying every pattern
        // at each (about a third of a netlist's tokens are blanks).
        if (*p == ' ' || *p == '\t') {
            size_t n = 1;
            while (p[n] == ' ' || p[n] == '\t')
                ++n;
            scan.pos += n;
            *next_position() += static_cast<int>(n);
            continue;
        }
        bool atLineStart = scan.pos == 0 || (scan.expression_mode && p[-1] == '\n');
        if (scan.line_start) {
            scan.line_start = false;
            if (int token = plain_call(p, atLineStart))
                return token;
        }
        Match m = longest_match(p, atLineStart);
        if (m.length > SCANNER_TOKEN_LIMIT)
            return token_too_long();
        std::memcpy(pgrammartext, p, m.length);
        pgrammartext[m.length] = '\0';
        pgrammarleng = static_cast<int>(m.length);
        scan.pos += m.length;

        switch (m.pattern) {
        case P_BLANK:
            *next_position() += 1;
            continue;
        case P_COMMENT:
            *next_position() += static_cast<int>(m.length);
            continue;
        case P_NEWLINE:
            if (!scan.expression_mode)
                ++pgrammarlineno;
            *position() = *next_position();
            *next_position() = 0;
            return '\n';
        case P_LINE_MARKER:
            if (scan.expression_mode)
                continue;
            line_marker(pgrammartext);
            *position() = *next_position();
            *next_position() = 0;
            return '\n';
        case P_OTHER:
            if (scan.expression_mode) {
                *next_position() += 1;
                continue;
            }
            break;
        default:
            break;
        }

        // Look-ahead characters belong to the next token: give them back.
        size_t consumed = m.length;
        switch (m.pattern) {
        case P_BRACE_KEYWORD:
        case P_DISTCOMPNAME:
        case P_ALLPARAMS:
        case P_VERSION:
        case P_TO:
        case P_BY:
        case P_CONDITION:
        case P_FUNC_ID:
        case P_QUAL_FUNC:
        case P_DOT_QUAL_FUNC:
        case P_PAR_ID:
        case P_VEC_ID: {
            size_t end = 0;
            const char *t = pgrammartext;
            if (t[0] == '%') {
                end = std::strstr(t, "_VER") - t + 4;
            } else {
                if (t[0] == '.')
                    ++end;
                end += name_length(t + end);
                end += groups_length(t + end);
            }
            consumed = end;
            break;
        }
        default:
            break;
        }
        scan.pos -= m.length - consumed;
        pgrammartext[consumed] = '\0';
        pgrammarleng = static_cast<int>(consumed);
        update_position(consumed);

        switch (m.pattern) {
        case P_KSLE_EXPR:
            pgrammarlval.name = ip_add_name(pgrammartext + 4);
            return DEF_KSLE_EXPR;
        case P_RANDVAR:
            pgrammarlval.name = ip_add_name("randvar");
            return DEF_RANDVAR;
        case P_ALLPARAMS:
            pgrammarlval.name = ip_add_name("AllParams");
            return ALL_PARAMS_KWD;
        case P_YES:
        case P_NO:
            pgrammarlval.integer = m.pattern == P_YES ? 1 : 0;
            return INTEGER;
        case P_FUNC_ID:
        case P_QUAL_FUNC:
        case P_DOT_QUAL_FUNC:
        case P_QUAL_ID:
        case P_DOT_QUAL_ID:
        case P_VEC_ID:
            pgrammarlval.name = fold_and_intern(pgrammartext, consumed);
            return m.token;
        case P_PAR_ID:
            if (in_boolean_expression < 0)
                in_boolean_expression = 0;
            if (in_boolean_expression > 0) {
                std::memcpy(scan.expression_mode ? ceh_scale_factor : pgrammar_scale_factor, pgrammartext, consumed + 1);
                pgrammarlval.name = fold_and_intern(pgrammartext, consumed);
                return ID;
            }
            pgrammarlval.name = fold_and_intern(pgrammartext, consumed);
            return PAR_ID;
        case P_ID:
            std::memcpy(scan.expression_mode ? ceh_scale_factor : pgrammar_scale_factor, pgrammartext, consumed + 1);
            pgrammarlval.name = fold_and_intern(pgrammartext, consumed);
            return ID;
        case P_HEX:
        case P_OCTAL:
        case P_BINARY:
            // The text also travels as the token's value, so the grammar never
            // depends on when its look-ahead overwrote the buffer.
            std::strcpy(pgrammar_string_value, pgrammartext);
            pgrammarlval.name = ip_add_name(pgrammartext);
            return m.token;
        case P_ALIAS_INTEGER:
        case P_ALIAS_ALL:
            if (!scan.expression_mode) {
                ip_alias_arg_error();
                return INVALID_ALIAS_ARG;
            }
            pgrammarlval.integer = m.pattern == P_ALIAS_ALL ? -1 : std::atoi(pgrammartext + 2);
            return m.token;
        case P_STRING:
            pgrammarlval.name = string_value(pgrammartext, consumed);
            return STRING_CONSTANT;
        case P_INTEGER: {
            double value = integer_value(pgrammartext, consumed);
            if (value <= 32767.0) {
                pgrammarlval.integer = static_cast<int>(value);
                return INTEGER;
            }
            pgrammarlval.real = value;
            return NUMBER;
        }
        case P_REAL:
        case P_DOT_REAL:
            pgrammarlval.real = real_value(pgrammartext);
            return NUMBER;
        default:
            if (m.token >= 257)
                pgrammarlval.name = ip_add_name(pgrammartext);
            return m.token;
        }
    }
}

namespace {
const char *next_text_line(void *context)
{
    TextLineSource *state = static_cast<TextLineSource *>(context);
    if (!state->next || !*state->next)
        return nullptr;
    const char *end = std::strchr(state->next, '\n');
    size_t n = end ? static_cast<size_t>(end - state->next + 1) : std::strlen(state->next);
    if (static_cast<int>(n + 1) > state->capacity) {
        char *grown = static_cast<char *>(qcl_realloc(state->line, n + 1));
        if (!grown)
            return nullptr;
        state->line = grown;
        state->capacity = static_cast<int>(n + 1);
    }
    std::memcpy(state->line, state->next, n);
    state->line[n] = '\0';
    // Tabs are blanks to the scanner, as the netlist line input delivers them.
    for (size_t i = 0; i < n; ++i)
        if (state->line[i] == '\t')
            state->line[i] = ' ';
    state->next += n;
    return state->line;
}
} // namespace

ScanLineSource text_line_source(TextLineSource *state, const char *text)
{
    state->text = text;
    state->next = text;
    state->line = nullptr;
    state->capacity = 0;
    return ScanLineSource{next_text_line, state};
}

void text_line_source_release(TextLineSource *state)
{
    gmem_kv_free(state->line);
    state->line = nullptr;
    state->capacity = 0;
}

namespace {
const char *next_input_line(void *)
{
    read_next_line();
    if (!lex_line_start || (lex_at_eof && *lex_line_start == '\0'))
        return nullptr;
    return lex_line_start;
}
} // namespace

ScanLineSource netlist_line_source() { return ScanLineSource{next_input_line, nullptr}; }
