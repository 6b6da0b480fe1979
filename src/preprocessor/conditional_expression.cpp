// The integer expressions of #if, #elif and #assert: 32-bit signed arithmetic
// with C precedence, defined(), sizeof() and character constants.
#include <cctype>
#include <cstdint>
#include <cstring>

#include "preprocessor/cpp_state.h"

namespace {

// The tokens of an expression. One enum serves lexer and parser: kOpAdd and kOpSub stand for both
// the unary and the binary use, and the position in the grammar decides which is meant.
enum Op {
    kOpEnd,
    kOpValue,
    kOpAdd,
    kOpSub,
    kOpMul,
    kOpDiv,
    kOpMod,
    kOpShiftLeft,
    kOpShiftRight,
    kOpAnd,
    kOpOr,
    kOpXor,
    kOpEq,
    kOpNe,
    kOpLt,
    kOpLe,
    kOpGe,
    kOpGt,
    kOpAndAnd,
    kOpOrOr,
    kOpQuestion,
    kOpColon,
    kOpComma,
    kOpNot,
    kOpComplement,
    kOpLeftParen,
    kOpRightParen,
    kOpFail,
};

// Spelling of a token for error messages only; kOpValue prints as "val" because the number itself
// is not kept in the token.
const char *op_name(Op op)
{
    switch (op) {
    case kOpEnd: return "end of expression";
    case kOpValue: return "val";
    case kOpAdd: return "+";
    case kOpSub: return "-";
    case kOpMul: return "*";
    case kOpDiv: return "/";
    case kOpMod: return "%";
    case kOpShiftLeft: return "<<";
    case kOpShiftRight: return ">>";
    case kOpAnd: return "&";
    case kOpOr: return "|";
    case kOpXor: return "^";
    case kOpEq: return "==";
    case kOpNe: return "!=";
    case kOpLt: return "<";
    case kOpLe: return "<=";
    case kOpGe: return ">=";
    case kOpGt: return ">";
    case kOpAndAnd: return "&&";
    case kOpOrOr: return "||";
    case kOpQuestion: return "?";
    case kOpColon: return ":";
    case kOpComma: return ",";
    case kOpNot: return "!";
    case kOpComplement: return "~";
    case kOpLeftParen: return "(";
    case kOpRightParen: return ")";
    case kOpFail: return "(none)";
    }
    return "(none)";
}

// Limit on Evaluator::depth, which bounds the recursion. Each open parenthesis costs two steps,
// one in unary() and one in conditional(), so a constant inside 62 parentheses is reached at depth
// 126 and one inside 63 is refused at 128.
constexpr int kMaxDepth = 127;

// The evaluator: recursive descent over one token of lookahead. `skip` is set
// in operands that && , || or ?: make irrelevant; they are parsed but give no
// warnings.
struct Evaluator {
    // The lookahead token. Each parsing method is entered with op on the first token of its
    // operand and, unless it fails, leaves op on the first token after it.
    Op op = kOpEnd;
    // Set by lex() along with kOpValue; for any other token it still holds an older number.
    int32_t value = 0;
    // Once set it stays set: next() stops reading, the loops in binary() and conditional() end,
    // and the numbers returned from then on have no meaning.
    bool failed = false;
    int depth = 0;

    void fail() { failed = true; }

    Op lex(bool skip);
    int32_t number(int c);
    int32_t character(bool skip);
    bool defined_operator(int32_t *result);
    bool sizeof_operator(int32_t *result);

    // Advances the lookahead. After a failure op keeps its last token, so nothing more is read
    // from the line until cpp_eval() discards the rest.
    void next(bool skip)
    {
        if (!failed)
            op = lex(skip);
    }

    int32_t conditional(bool skip);
    int32_t binary(int level, bool skip);
    int32_t unary(bool skip);
};

// Precedence of a binary operator, where a higher level binds tighter. The -1 for every other
// token, such as ")", ":", "," or the end, is what stops the loop in binary() at every level.
int binary_level(Op op)
{
    switch (op) {
    case kOpOrOr: return 0;
    case kOpAndAnd: return 1;
    case kOpOr:
    case kOpXor: return 2;
    case kOpAnd: return 3;
    case kOpEq:
    case kOpNe: return 4;
    case kOpLt:
    case kOpLe:
    case kOpGe:
    case kOpGt: return 5;
    case kOpShiftLeft:
    case kOpShiftRight: return 6;
    case kOpAdd:
    case kOpSub: return 7;
    case kOpMul:
    case kOpDiv:
    case kOpMod: return 8;
    default: return -1;
    }
}
// One more than the highest level binary_level() returns; at this level binary() hands over to
// unary(). A new precedence level has to change both.
constexpr int kLevels = 9;

// Brings a result computed modulo 2^32 back to signed. Add, subtract, multiply and left shift go
// through unsigned values because signed overflow is undefined in C++; 2147483647 + 1 gives
// -2147483648 here.
int32_t wrap(uint32_t bits) { return static_cast<int32_t>(bits); }

// Computes one binary operator on two finished operands. Comparisons and the logical operators
// give 0 or 1; skip only silences the zero-divisor warning.
int32_t apply(Op op, int32_t a, int32_t b, bool skip)
{
    uint32_t ua = static_cast<uint32_t>(a), ub = static_cast<uint32_t>(b);
    switch (op) {
    case kOpAdd: return wrap(ua + ub);
    case kOpSub: return wrap(ua - ub);
    case kOpMul: return wrap(ua * ub);
    case kOpDiv:
    case kOpMod:
        if (b == 0) {
            if (!skip)
                cwarn("%s by zero in #if, zero result assumed", op == kOpDiv ? "divide" : "mod");
            return 0;
        }
        // The quotient 2147483648 does not fit in 32 bits, and the plain division is undefined and
        // traps on some processors, so the wrapped quotient and a zero remainder are given
        // directly.
        if (a == INT32_MIN && b == -1)
            return op == kOpDiv ? INT32_MIN : 0;
        return op == kOpDiv ? a / b : a % b;
    // The count is taken modulo 32, since a shift by 32 or more or by a negative count is
    // undefined: 1 << 33 becomes 1 << 1, which is 2.
    case kOpShiftLeft: return wrap(ua << (ub & 31));
    // Shifts the signed value, so the sign is carried along: -8 >> 1 is -4.
    case kOpShiftRight: return a >> (ub & 31);
    case kOpAnd: return a & b;
    case kOpOr: return a | b;
    case kOpXor: return a ^ b;
    case kOpEq: return a == b;
    case kOpNe: return a != b;
    case kOpLt: return a < b;
    case kOpLe: return a <= b;
    case kOpGe: return a >= b;
    case kOpGt: return a > b;
    case kOpAndAnd: return a && b;
    case kOpOrOr: return a || b;
    default: return 0;
    }
}

// Reads a number whose first character c is already taken. A leading 0 selects octal and 0x
// hexadecimal: 017 gives 1 * 8 + 7 = 15 and 0x1F gives 1 * 16 + 15 = 31. Larger numbers wrap
// modulo 2^32, so 0xFFFFFFFF is -1.
int32_t Evaluator::number(int c)
{
    uint32_t result = 0;
    int base = 10;
    if (c == '0') {
        base = 8;
        c = get();
        if (c == 'x' || c == 'X') {
            base = 16;
            c = get();
        }
    }
    for (;;) {
        int digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        // Also ends a decimal number at a letter from a to f, which the tests above turn into a
        // digit of 10 or more.
        if (digit >= base)
            break;
        result = result * base + digit;
        c = get();
    }
    // A u suffix is consumed but the value stays signed; any other character goes back to be read
    // as the next token.
    if (c != 'u' && c != 'U')
        unget();
    return wrap(result);
}

// Reads a character constant after its opening quote. Several characters are packed with the first
// one highest: 'ab' is 97 * 256 + 98 = 24930. The unsigned accumulator lets longer constants wrap,
// so that only the last four bytes count.
int32_t Evaluator::character(bool skip)
{
    cpp.instring = true;
    uint32_t result = 0;
    int count = 0;
    int c;
    while ((c = get()) != '\'' && c != '\n' && c != 0) {
        int ch = c;
        if (c == '\\') {
            c = get();
            switch (c) {
            case 'a': ch = 7; break;
            case 'b': ch = 8; break;
            case 'f': ch = 12; break;
            case 'n': ch = 10; break;
            case 'r': ch = 13; break;
            case 't': ch = 9; break;
            case 'v': ch = 11; break;
            // Takes at most three hexadecimal digits. In '\x41' the closing quote ends the digits
            // and is put back for the outer loop, leaving 4 * 16 + 1 = 65.
            case 'x': {
                ch = 0;
                for (int i = 0; i < 3; ++i) {
                    c = get();
                    if (!std::isxdigit(c)) {
                        unget();
                        break;
                    }
                    ch = ch * 16 + (std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10));
                }
                break;
            }
            // A backslash right before the end of the line stands for itself. The end is put back
            // so that the outer loop sees it and stops.
            case 0:
            case '\n':
                unget();
                ch = '\\';
                break;
            default:
                // An octal escape of one to three digits, the first already in c: '\101' is (1 * 8
                // + 0) * 8 + 1 = 65.
                if (c >= '0' && c <= '7') {
                    ch = c - '0';
                    for (int i = 1; i < 3; ++i) {
                        c = get();
                        if (c < '0' || c > '7') {
                            unget();
                            break;
                        }
                        ch = ch * 8 + (c - '0');
                    }
                } else {
                    ch = c;
                }
                break;
            }
        }
        if (count++ > 0) {
            // The flag is lowered while the warning is issued and raised again before the next
            // character is read.
            if (!skip) {
                cpp.instring = false;
                ciwarn("multi-byte constant '%c' isn't portable", ch);
                cpp.instring = true;
            }
            result = result * 256 + static_cast<uint32_t>(ch);
        } else {
            result = static_cast<uint32_t>(ch);
        }
    }
    cpp.instring = false;
    // The constant ended at a newline or a zero byte. Putting it back lets the next lex() return
    // kOpEnd instead of running into the following line.
    if (c != '\'')
        unget();
    return wrap(result);
}

// Handles defined NAME and defined(NAME), giving 1 or 0. The name goes straight to lookid() and
// never through macroid(), because expanding it would test the macro's replacement instead of the
// macro.
bool Evaluator::defined_operator(int32_t *result)
{
    int c = skipws();
    bool paren = c == '(';
    if (paren)
        c = skipws();
    if (cpp_char_class[c] != kClassLetter) {
        unget();
        cerror("Bad #if ... defined() syntax", "");
        return false;
    }
    *result = lookid(c) != nullptr;
    if (paren && skipws() != ')') {
        unget();
        cerror("Bad #if ... defined() syntax", "");
        return false;
    }
    return true;
}

// Type words with their bits.
struct TypeWord {
    const char *name;
    int bits;
};
const TypeWord kTypeWords[] = {{"char", 0x01},  {"int", 0x02},  {"float", 0x04},  {"double", 0x08},
                               {"short", 0x10}, {"long", 0x20}, {"signed", 0x40}, {"unsigned", 0x80}};
constexpr int kPointerBit = 0x100;
constexpr int kFunctionPointerBit = 0x200;
// Position i here belongs to cpp.typeSize[i] and cpp.pointerSize[i], so the order must match the
// one cpp_reset_sizes() fills in: char, short, int, long, float, double.
const int kTypeBits[6] = {0x01, 0x10, 0x02, 0x20, 0x04, 0x08}; // size-table order
// At most one bit of each mask may be set in a type: one of float, double, short and long; one of
// char, int, float and double; one of float, double, signed and unsigned; one of char, short and
// long. Short or long together with int passes.
const int kExclusionMasks[] = {0x3C, 0x0F, 0xCC, 0x31};

// Gathers the words between the parentheses into a bit code, rejects impossible combinations,
// reduces the code to one type and looks up its size. For unsigned char * the code 0x181 becomes
// 0x101, which selects cpp.pointerSize[0].
bool Evaluator::sizeof_operator(int32_t *result)
{
    int c = skipws();
    int code = 0;
    if (c != '(')
        goto syntax;
    for (;;) {
        c = skipws();
        // Type words may come from macros, so each name is expanded first; what is left unexpanded
        // is in cpp.token.
        c = macroid(c);
        if (c == 0 || c == '\n')
            goto syntax;
        // The only parenthesis accepted inside a type is the whole sequence (*)(), as in int
        // (*)(), which marks a function pointer.
        if (c == '(') {
            if (skipws() != '*' || skipws() != ')' || skipws() != '(' || skipws() != ')')
                goto syntax;
            code |= kFunctionPointerBit;
        } else if (cpp_char_class[c] == kClassLetter) {
            int bits = 0;
            for (const TypeWord &word : kTypeWords)
                if (std::strcmp(cpp.token, word.name) == 0)
                    bits = word.bits;
            if (!bits) {
                cerror("#if sizeof, unknown type \"%s\"", cpp.token);
                return false;
            }
            code |= bits;
        } else if (c == '*') {
            code |= kPointerBit;
        } else if (c == ')') {
            break;
        } else {
            goto syntax;
        }
    }
    for (int mask : kExclusionMasks) {
        int bits = code & mask;
        // Clearing the lowest set bit leaves something only if two or more were set. For long
        // double, 0x28 & 0x3C is 0x28, and 0x28 & 0x27 is 0x20, so it is refused.
        if (bits & (bits - 1)) {
            cerror("#if ... sizeof: illegal type combination", "");
            return false;
        }
    }
    // The int in short int or long int adds nothing to the size; dropping it leaves the single bit
    // that kTypeBits is searched for.
    if (code & (0x10 | 0x20))
        code &= ~0x02;
    // Signedness does not affect the size. It can only go now, after the masks have used it to
    // refuse combinations such as unsigned float.
    code &= ~(0x40 | 0x80);
    if ((code & ~kPointerBit) == 0) {
        cerror("#if sizeof() error, no type specified", "");
        return false;
    }
    // The size of a function pointer does not depend on its return type, so this is settled before
    // the type search.
    if (code & kFunctionPointerBit) {
        *result = cpp.pointerSize[6];
        return true;
    }
    for (int i = 0; i < 6; ++i) {
        if ((code & ~kPointerBit) == kTypeBits[i]) {
            *result = (code & kPointerBit) ? cpp.pointerSize[i] : cpp.typeSize[i];
            return true;
        }
    }
    // The masks and the removal of int leave exactly one type bit, so this is reached only if the
    // tables above stop agreeing with each other.
    cierror("#if ... sizeof: bug, unknown type code 0x%x", code);
    return false;
syntax:
    // The offending character may be the newline; once back in the input, it stops cpp_eval() from
    // discarding the next line as well.
    unget();
    cerror("#if ... sizeof() syntax error", "");
    return false;
}

// Reads the next token, leaving the number of a kOpValue in value. Malformed tokens are reported
// even when skip is set; skip only quiets character constants and lets illegal characters pass.
Op Evaluator::lex(bool skip)
{
    for (;;) {
        int c = skipws();
        if (c == '\n' || c == 0) {
            // The end stays in the input, so further calls return kOpEnd again and the caller of
            // cpp_eval() still finds it.
            unget();
            return kOpEnd;
        }
        if (cpp_char_class[c] == kClassLetter) {
            c = macroid(c);
            // The name was a macro and its expansion is now the input. Reading starts over, since
            // the expansion may begin with any token or with blanks.
            if (cpp_char_class[c] != kClassLetter) {
                unget();
                continue;
            }
            if (std::strcmp(cpp.token, "defined") == 0) {
                if (!defined_operator(&value)) {
                    fail();
                    return kOpFail;
                }
                return kOpValue;
            }
            if (std::strcmp(cpp.token, "sizeof") == 0) {
                if (!sizeof_operator(&value)) {
                    fail();
                    return kOpFail;
                }
                return kOpValue;
            }
            // A name that is still a name after expansion counts as 0.
            value = 0;
            return kOpValue;
        }
        if (std::isdigit(c)) {
            value = number(c);
            return kOpValue;
        }
        if (c == '\'') {
            value = character(skip);
            return kOpValue;
        }
        if (c == '"') {
            cerror("Can't use a string in an #if", "");
            fail();
            return kOpFail;
        }
        int next;
        switch (c) {
        case '+': return kOpAdd;
        case '-': return kOpSub;
        case '*': return kOpMul;
        case '/': return kOpDiv;
        case '%': return kOpMod;
        case '^': return kOpXor;
        case '~': return kOpComplement;
        case '?': return kOpQuestion;
        case ':': return kOpColon;
        case ',': return kOpComma;
        case '(': return kOpLeftParen;
        case ')': return kOpRightParen;
        case '&':
            if ((next = get()) == '&')
                return kOpAndAnd;
            unget();
            return kOpAnd;
        case '|':
            if ((next = get()) == '|')
                return kOpOrOr;
            unget();
            return kOpOr;
        case '!':
            if ((next = get()) == '=')
                return kOpNe;
            unget();
            return kOpNot;
        case '=':
            if ((next = get()) == '=')
                return kOpEq;
            unget();
            cerror("= not allowed in #if", "");
            fail();
            return kOpFail;
        case '<':
            next = get();
            if (next == '<')
                return kOpShiftLeft;
            if (next == '=')
                return kOpLe;
            unget();
            return kOpLt;
        case '>':
            next = get();
            if (next == '>')
                return kOpShiftRight;
            if (next == '=')
                return kOpGe;
            unget();
            return kOpGt;
        case '\\':
            cerror("Unexpected \\ in #if", "");
            fail();
            return kOpFail;
        default:
            break;
        }
        if (skip)
            continue;
        if (std::isprint(c))
            cierror("illegal character '%c' in #if", c);
        else
            cierror("illegal character (%d decimal) in #if", c);
        fail();
        return kOpFail;
    }
}

// Parses one operand with its prefix operators, or a parenthesised expression. The operators
// recurse, so they apply from the inside out: !~0 is !(-1), which is 0.
int32_t Evaluator::unary(bool skip)
{
    if (failed)
        return 1;
    if (++depth > kMaxDepth) {
        cerror("expression stack overflow at op \"%s\"", op_name(op));
        fail();
        return 1;
    }
    int32_t result = 1;
    switch (op) {
    case kOpValue:
        result = value;
        next(skip);
        break;
    case kOpAdd:
        next(skip);
        result = unary(skip);
        break;
    case kOpSub:
        next(skip);
        // Negation goes through unsigned because -2147483648 has no positive counterpart. The
        // literal 2147483648 already wraps to that value, and negating it gives the same value
        // again.
        result = wrap(0u - static_cast<uint32_t>(unary(skip)));
        break;
    case kOpComplement:
        next(skip);
        result = ~unary(skip);
        break;
    case kOpNot:
        next(skip);
        result = !unary(skip);
        break;
    case kOpLeftParen:
        next(skip);
        result = conditional(skip);
        if (failed)
            break;
        if (op != kOpRightParen) {
            if (op == kOpValue)
                cerror("misplaced constant in #if", "");
            else
                cerror("unbalanced paren's, op is \"%s\"", op_name(op));
            fail();
            break;
        }
        next(skip);
        break;
    case kOpFail:
        fail();
        break;
    default:
        cerror("Operator %s in incorrect context", op_name(op));
        fail();
        break;
    }
    --depth;
    return failed ? 1 : result;
}

// Parses a chain of operators of one level, whose operands are chains of the next higher level. In
// 2 + 3 * 4, level 7 takes 2, and its right operand from level 8 comes back as 12. The loop groups
// from the left: 10 - 4 - 3 is 3.
int32_t Evaluator::binary(int level, bool skip)
{
    if (level >= kLevels)
        return unary(skip);
    int32_t left = binary(level + 1, skip);
    while (!failed && binary_level(op) == level) {
        Op current = op;
        bool rightSkip = skip;
        // The right operand still has to be parsed to find where it ends, but it cannot change the
        // result, so 0 && 1 / 0 gives no warning.
        if (current == kOpAndAnd && left == 0)
            rightSkip = true;
        if (current == kOpOrOr && left != 0)
            rightSkip = true;
        // The skip state must already apply here, because reading the operand's first token can
        // itself warn, as with a multi-byte constant.
        next(rightSkip);
        int32_t right = binary(level + 1, rightSkip);
        if (failed)
            return 1;
        left = apply(current, left, right, rightSkip);
    }
    return left;
}

// a ? b : c ? d : e groups as (a ? b : c) ? d : e.
int32_t Evaluator::conditional(bool skip)
{
    if (++depth > kMaxDepth) {
        cerror("expression stack overflow at op \"%s\"", op_name(op));
        fail();
        return 1;
    }
    // Lowers depth on every way out, the error returns included.
    struct Leave {
        int &depth;
        ~Leave() { --depth; }
    } leave{depth};
    int32_t result = binary(0, skip);
    while (!failed && op == kOpQuestion) {
        next(skip);
        // Only the chosen branch may warn: in 1 ? 5 : 1 / 0 the division is parsed with skip set
        // and the result is 5. An outer skip carries into both branches.
        int32_t whenTrue = conditional(skip || result == 0);
        if (failed)
            return 1;
        if (op != kOpColon) {
            cerror("Misplaced '?' or ':', previous operator is %s", op_name(kOpQuestion));
            fail();
            return 1;
        }
        next(skip);
        int32_t whenFalse = binary(0, skip || result != 0);
        if (failed)
            return 1;
        result = result ? whenTrue : whenFalse;
    }
    return result;
}

} // namespace

// Sets the default sizes that sizeof() answers with: 1, 2, 4, 4, 4 and 8 bytes for char, short,
// int, long, float and double, and 4 for every pointer. The last slot is the function pointer,
// which has no type size, hence the 0.
void cpp_reset_sizes()
{
    const int sizes[7] = {1, 2, 4, 4, 4, 8, 0};
    for (int i = 0; i < 7; ++i) {
        cpp.typeSize[i] = sizes[i];
        cpp.pointerSize[i] = 4;
    }
}

// After any error the expression counts as true, so that the branch is taken
// and an assertion does not fail a second time.
int cpp_eval()
{
    Evaluator evaluator;
    // Loads the first token; the parsing methods expect the lookahead to be filled.
    evaluator.next(false);
    int32_t result = evaluator.conditional(false);
    // A complete expression must use up the line. A token left over, as in 1 2 or 1 ), is one that
    // no level could take, and it makes the whole expression an error.
    if (!evaluator.failed && evaluator.op != kOpEnd) {
        switch (evaluator.op) {
        case kOpValue:
            cerror("misplaced constant in #if", "");
            break;
        case kOpRightParen:
            cerror("unbalanced paren's, op is \"%s\"", op_name(kOpRightParen));
            break;
        case kOpColon:
            cerror("Misplaced '?' or ':', previous operator is %s", op_name(kOpEnd));
            break;
        case kOpFail:
            break;
        default:
            cerror("Operator %s in incorrect context", op_name(evaluator.op));
            break;
        }
        evaluator.failed = true;
    }
    if (evaluator.failed) {
        // The rest of the line belongs to the broken expression.
        int c;
        while ((c = get()) != '\n' && c != 0)
            ;
        // Puts the line end back, so the reader stands where it would after a correct expression.
        unget();
        return 1;
    }
    return result;
}
