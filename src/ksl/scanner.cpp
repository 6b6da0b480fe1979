// The scanner: source text into tokens with their positions. Longest match
// wins; at equal length the earlier rule (keywords before names) wins.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "ksl/ksl_internal.h"
#include "ksl/scanner_tokens.h"

AgramToken ascan_lval;

namespace {
std::string input;
size_t position = 0;
bool active = false;
std::string inFileName;
int line = 0, column = 0, lastLine = 0, lastColumn = 0, lastToken = 0;
int errorFlag = 0, errorCode = 0, errorChar = 0;
std::unordered_set<char *> arena;

char at(size_t i) { return i < input.size() ? input[i] : '\0'; }

void count_text(size_t from, size_t to)
{
    for (size_t i = from; i < to; ++i) {
        char c = input[i];
        if (c == '\n' || c == '\v' || c == '\f') {
            ++line;
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else if (c == '\t') {
            column = column - column % 4 + 4;
        } else if (c == '\0') {
            break;
        } else {
            ++column;
        }
    }
}

// Counts the token's text and records its start position.
void take(size_t length)
{
    lastLine = line;
    lastColumn = column;
    count_text(position, position + length);
    position += length;
}

// Positions are 16-bit in tokens and instructions; later ones stay at the largest.
int16_t clamp16(int n) { return (int16_t)(n > INT16_MAX ? INT16_MAX : n); }

int store_op(int token)
{
    ascan_lval.pos.line = clamp16(lastLine);
    ascan_lval.pos.column = clamp16(lastColumn);
    ascan_lval.pos.text = nullptr;
    return lastToken = token;
}

int store_text(int token, const std::string &text)
{
    ascan_lval.pos.line = clamp16(lastLine);
    ascan_lval.pos.column = clamp16(lastColumn);
    ascan_lval.pos.text = ascan_copy_text(text.data(), text.size());
    return lastToken = token;
}

int store_int(int token, int32_t value)
{
    ascan_lval.integer = value;
    return lastToken = token;
}

int store_real(int token, double value)
{
    ascan_lval.real = value;
    return lastToken = token;
}

int set_error(int code, char c)
{
    errorFlag = 1;
    errorCode = code;
    errorChar = (signed char)c;
    return store_op(kTokError);
}

bool ident_start(char c) { return std::isalpha((unsigned char)c) || c == '_'; }
bool ident_char(char c) { return std::isalnum((unsigned char)c) || c == '_'; }
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int hex_value(char c) { return std::isdigit((unsigned char)c) ? c - '0' : std::tolower((unsigned char)c) - 'a' + 10; }

// Value of a string's inside with its escapes replaced.
std::string unescape_string(size_t from, size_t to)
{
    std::string out;
    for (size_t i = from; i < to; ++i) {
        char c = input[i];
        if (c != '\\' || i + 1 >= to) {
            out += c;
            continue;
        }
        char e = input[++i];
        switch (e) {
        case 't': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'f': out += '\f'; break;
        case 'b': out += '\b'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\n': break;
        case 'x': {
            // Any number of digits may follow; the value wraps in 32 bits and the byte is kept.
            uint32_t value = 0;
            while (i + 1 < to && std::isxdigit((unsigned char)input[i + 1]))
                value = value * 16 + (uint32_t)hex_value(input[++i]);
            out += (char)value;
            break;
        }
        case '0': {
            uint32_t value = 0;
            while (i + 1 < to && input[i + 1] >= '0' && input[i + 1] <= '7')
                value = value * 8 + (uint32_t)(input[++i] - '0');
            out += (char)value;
            break;
        }
        default:
            out += '\\';
            out += e;
        }
    }
    return out;
}

// Length of a complete string starting at the quote, or 0.
size_t string_length(size_t start)
{
    for (size_t i = start + 1; i < input.size(); ++i) {
        if (input[i] == '\\') {
            if (++i >= input.size())
                return 0;
        } else if (input[i] == '"') {
            return i - start + 1;
        }
    }
    return 0;
}

size_t quoted_name_length(size_t start)
{
    for (size_t i = start + 2; i < input.size(); ++i) {
        if (input[i] == '\\') {
            if (++i >= input.size())
                return 0;
        } else if (input[i] == '\'') {
            return at(i + 1) == '\'' ? i - start + 2 : 0;
        }
    }
    return 0;
}

// Length and value of a character constant starting at the quote, or 0.
size_t char_length(size_t start, int *value)
{
    char c = at(start + 1);
    if (c == '\\') {
        char e = at(start + 2);
        const char *simple = "\\bfnrt'";
        const int values[] = {92, 8, 12, 10, 13, 9, 39};
        if (e && std::strchr(simple, e) && at(start + 3) == '\'') {
            *value = values[std::strchr(simple, e) - simple];
            return 4;
        }
        if (e == 'x' || e == '0') {
            size_t i = start + 3;
            uint32_t v = 0;
            while (e == 'x' ? std::isxdigit((unsigned char)at(i)) != 0 : (at(i) >= '0' && at(i) <= '7')) {
                v = e == 'x' ? v * 16 + (uint32_t)hex_value(at(i)) : v * 8 + (uint32_t)(at(i) - '0');
                ++i;
            }
            if (at(i) == '\'') {
                *value = (int)v;
                return i - start + 1;
            }
        }
    }
    if (start + 2 < input.size() && at(start + 2) == '\'') {
        *value = (signed char)c;
        return 3;
    }
    return 0;
}

int scan_number()
{
    size_t start = position, i = position;
    while (std::isdigit((unsigned char)at(i)))
        ++i;
    bool isReal = false;
    if (i == start) { // leading point
        ++i;
        while (std::isdigit((unsigned char)at(i)))
            ++i;
        isReal = true;
    } else if (at(i) == '.') {
        ++i;
        while (std::isdigit((unsigned char)at(i)))
            ++i;
        isReal = true;
    }
    size_t mantissaEnd = i;
    if (at(i) == 'e' || at(i) == 'E') {
        size_t j = i + 1;
        if (at(j) == '+' || at(j) == '-')
            ++j;
        if (std::isdigit((unsigned char)at(j))) {
            while (std::isdigit((unsigned char)at(j)))
                ++j;
            i = j;
            isReal = true;
        }
    }
    (void)mantissaEnd;
    std::string text = input.substr(start, i - start);
    if (!isReal && text.size() >= 1 && text[0] == '0' && (at(i) == 'x' || at(i) == 'X') && text == "0" &&
        std::isxdigit((unsigned char)at(i + 1))) {
        size_t j = i + 1;
        while (std::isxdigit((unsigned char)at(j)))
            ++j;
        std::string hex = input.substr(i + 1, j - i - 1);
        take(j - start);
        errno = 0;
        long value = std::strtol(hex.c_str(), nullptr, 16);
        if (errno == ERANGE || value > INT_MAX)
            value = INT_MAX;
        return store_int(kTokInteger, (int32_t)value);
    }
    if (at(i) == 'i') {
        take(i - start + 1);
        return store_real(kTokImaginary, std::strtod(text.c_str(), nullptr));
    }
    take(i - start);
    if (isReal)
        return store_real(kTokReal, std::strtod(text.c_str(), nullptr));
    if (text.size() > 1 && text[0] == '0')
        return store_int(kTokInteger, (int32_t)std::strtol(text.c_str(), nullptr, 8));
    double asReal = std::strtod(text.c_str(), nullptr);
    errno = 0;
    long asInt = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || asInt > INT_MAX || (double)asInt != asReal)
        return store_real(kTokReal, asReal);
    return store_int(kTokInteger, (int32_t)asInt);
}

struct Operator {
    const char *text;
    int token;
};
// Longest first, so the first match is the longest.
const Operator kOperators[] = {
    {"<<=", kTokShlAssign}, {">>=", kTokShrAssign}, {".**", kTokDotPow}, {"&&", kTokAnd}, {"||", kTokOr},
    {"<=", kTokLe},         {">=", kTokGe},         {"==", kTokEq},      {"!=", kTokNe},   {"**", kTokPow},
    {"++", kTokInc},        {"--", kTokDec},        {"<<", kTokShl},     {">>", kTokShr},  {"*=", kTokMulAssign},
    {"/=", kTokDivAssign},  {"+=", kTokAddAssign},  {"-=", kTokSubAssign}, {"%=", kTokModAssign},
    {"|=", kTokOrAssign},   {"&=", kTokAndAssign},  {"^=", kTokXorAssign}, {"->", kTokArrow},
    {"::", kTokSeq},        {".*", kTokDotMul},     {"./", kTokDotDiv},  {".+", kTokDotAdd}, {".-", kTokDotSub},
};

int scan_word()
{
    size_t i = position;
    while (ident_char(at(i)))
        ++i;
    std::string word = input.substr(position, i - position);
    struct Keyword {
        const char *text;
        int token;
    };
    static const Keyword keywords[] = {
        {"break", kTokBreak}, {"case", kTokCase},     {"continue", kTokContinue}, {"decl", kTokDecl},
        {"default", kTokDefault}, {"defun", kTokDefun}, {"do", kTokDo},         {"for", kTokFor},
        {"goto", kTokGoto},   {"if", kTokIf},         {"return", kTokReturn},     {"switch", kTokSwitch},
        {"then", kTokThen},   {"while", kTokWhile},   {"NULL", kTokNull},         {"AND", kTokAnd},
        {"OR", kTokOr},       {"EQUALS", kTokEq},     {"NOTEQUALS", kTokNe},
    };
    if (word == "else") {
        size_t j = i;
        while (space(at(j)))
            ++j;
        if (at(j) == 'i' && at(j + 1) == 'f' && at(j + 2) && !ident_char(at(j + 2))) {
            take(4);
            return store_op(kTokElseIf);
        }
        take(4);
        return store_op(kTokElse);
    }
    if (word == "NOT") {
        size_t j = i;
        while (space(at(j)))
            ++j;
        if (j > i && input.compare(j, 6, "EQUALS") == 0) {
            take(j + 6 - position);
            return store_op(kTokNe);
        }
        take(3);
        return store_op('!');
    }
    if (word == "TRUE" || word == "FALSE") {
        take(word.size());
        return store_int(kTokBoolean, word == "TRUE");
    }
    if (word == "__FILE__") {
        take(word.size());
        return store_text(kTokString, inFileName);
    }
    if (word == "__LINE__") {
        take(word.size());
        return store_int(kTokInteger, lastLine + 1);
    }
    for (const Keyword &k : keywords)
        if (word == k.text) {
            take(word.size());
            return store_op(k.token);
        }
    take(word.size());
    return store_text(kTokName, word);
}
} // namespace

char *ascan_copy_text(const char *text, size_t length)
{
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    arena.insert(copy);
    return copy;
}

int ascan_read_file(const char *name, FILE *file)
{
    if (active || !file)
        return 0;
    ascan_reset();
    input.clear();
    char block[8192];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        input.append(block, n);
    inFileName = name ? name : "";
    active = true;
    return 1;
}

int ascan_read_string(const char *text)
{
    if (active || !text)
        return 0;
    ascan_reset();
    input = text;
    inFileName = "";
    active = true;
    return 1;
}

int ascan_active() { return active ? 1 : 0; }

int ascan_lex(int start)
{
    if (start)
        return start;
    for (;;) {
        char c = at(position);
        if (position >= input.size() || c == '\0')
            return lastToken = 0;
        if (space(c)) {
            count_text(position, position + 1);
            ++position;
            continue;
        }
        if (c == '/' && at(position + 1) == '/') {
            size_t end = input.find('\n', position);
            if (end != std::string::npos) {
                count_text(position, end);
                position = end;
                continue;
            }
        }
        if (c == '/' && at(position + 1) == '*') {
            int startLine = line, startColumn = column;
            size_t end = input.find("*/", position + 2);
            if (end == std::string::npos) {
                count_text(position, input.size());
                position = input.size();
                lastLine = startLine;
                lastColumn = startColumn;
                return set_error(2, '/');
            }
            count_text(position, end + 2);
            position = end + 2;
            continue;
        }
        if (c == '#' && input.compare(position, 4, "#voc") == 0) {
            take(4);
            return store_op(kTokVoc);
        }
        if (ident_start(c))
            return scan_word();
        if (std::isdigit((unsigned char)c) || (c == '.' && std::isdigit((unsigned char)at(position + 1))))
            return scan_number();
        if (c == '"') {
            size_t length = string_length(position);
            if (!length) {
                take(input.size() - position);
                return set_error(3, c);
            }
            std::string value = unescape_string(position + 1, position + length - 1);
            bool dot = at(position + length) == '.';
            take(length);
            return store_text(dot ? kTokStringDot : kTokString, value);
        }
        if (c == '\'') {
            int value = 0;
            size_t quoted = at(position + 1) == '\'' ? quoted_name_length(position) : 0;
            size_t character = char_length(position, &value);
            if (quoted > character) {
                std::string text;
                for (size_t i = position + 2; i < position + quoted - 2; ++i) {
                    if (input[i] == '\\' && input[i + 1] == '\'') {
                        text += '\'';
                        ++i;
                    } else {
                        text += input[i];
                    }
                }
                take(quoted);
                return store_text(kTokQuoted, text);
            }
            if (character) {
                take(character);
                return store_int(kTokCharacter, value);
            }
            if (at(position + 1) == '\'') {
                take(input.size() - position);
                return set_error(4, c);
            }
            take(1);
            return store_op('\'');
        }
        if (c == '.' && at(position + 1) == '.') {
            take(1);
            return store_op(kTokDotDot);
        }
        if (c == '$') {
            bool twice = at(position + 1) == '$';
            take(twice ? 2 : 1);
            return store_op(twice ? kTokDollar2 : kTokDollar);
        }
        for (const Operator &op : kOperators) {
            size_t length = std::strlen(op.text);
            if (input.compare(position, length, op.text) == 0) {
                take(length);
                return store_op(op.token);
            }
        }
        if (std::strchr("!%&()*+,-./:;<=>?[]^{|}~@", c)) {
            take(1);
            return store_op((unsigned char)c);
        }
        take(1);
        return set_error(1, c);
    }
}

void ascan_free_token(AgramToken *token)
{
    if (!token || !token->pos.text)
        return;
    auto it = arena.find(token->pos.text);
    if (it != arena.end()) {
        std::free(*it);
        arena.erase(it);
    }
    token->pos.text = nullptr;
}

int ascan_get_error(int *code, int *token, int *character, int *lineOut, int *columnOut)
{
    *code = errorCode;
    *token = lastToken;
    *character = errorChar;
    *lineOut = lastLine;
    *columnOut = lastColumn;
    return errorFlag;
}

void ascan_reset()
{
    errorFlag = errorCode = errorChar = 0;
    line = column = lastLine = lastColumn = lastToken = 0;
    for (char *text : arena)
        std::free(text);
    arena.clear();
    input.clear();
    position = 0;
    active = false;
}
