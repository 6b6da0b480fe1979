// Macro definition and expansion: the #define directive with its stored body
// form, replacement of names in the text, argument collection and the
// token-joining operator.
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "preprocessor/cpp_state.h"
#include "utils/utils.h"

namespace {

// Formal names while a definition is read, actual arguments while a call is
// collected. One byte is kept spare for the terminator.
char parameterArea[kParameterAreaSize + 1];
char *parameterFill;
const char *parameterList[kMaxFormals];
int parameterCount;
bool parameterOverflowReported;

void reset_parameters()
{
    // The spare byte at the end terminates an argument cut by an overflow.
    parameterArea[kParameterAreaSize] = 0;
    parameterFill = parameterArea;
    parameterCount = 0;
    parameterOverflowReported = false;
}

void parameter_put(int c)
{
    if (parameterFill >= parameterArea + kParameterAreaSize) {
        if (!parameterOverflowReported) {
            parameterOverflowReported = true;
            cfatal("Macro work area overflow", "");
        }
        return;
    }
    *parameterFill++ = static_cast<char>(c);
}

void parameter_text(const char *text)
{
    for (const char *p = text; *p; ++p)
        parameter_put(static_cast<unsigned char>(*p));
    parameter_put(0);
}

// Keeps every byte of netlist text apart from the bytes that mark formals.
void save_literal(int c)
{
    if (c == kLiteralByte || (c >= kFormalBase && c <= kStringFormal))
        save(kLiteralByte);
    save(c);
}

int formal_index(const char *name)
{
    for (int i = 0; i < parameterCount; ++i)
        if (std::strcmp(parameterList[i], name) == 0)
            return i;
    return -1;
}

// An identifier in a body: a formal becomes its byte, the macro's own name is
// marked so that it is never replaced again.
void checkparm(int c, const CppMacro *macro)
{
    scanid(c);
    int formal = formal_index(cpp.token);
    if (formal >= 0) {
        save(kFormalBase + formal);
        return;
    }
    if (std::strcmp(cpp.token, macro->name) == 0)
        save(kDefMagic);
    for (const char *p = cpp.token; *p; ++p)
        save_literal(static_cast<unsigned char>(*p));
}

// A quoted literal in a body: when its whole content is a formal name it is
// stored as the formal in quotes, so the argument can replace it.
void stparmscan(int delimiter)
{
    char *start = cpp.workp;
    if (!scanstring(delimiter, save_literal))
        return;
    if (cpp.workp - start < 3)
        return;
    std::string_view content(start + 1, cpp.workp - start - 2);
    for (int i = 0; i < parameterCount; ++i) {
        if (content == parameterList[i]) {
            cpp.workp = start;
            save(delimiter);
            save(kStringFormal);
            save(kFormalBase + i);
            save(delimiter);
            return;
        }
    }
}

bool same_body(const char *a, const char *b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// Copies the macro body into a new input buffer, putting in the arguments.
void expstuff(const CppMacro *macro)
{
    CppInput *file = getfile(kFileBufferSize, macro->name);
    file->expansions = 1;
    char *out = file->buffer;
    char *end = file->buffer + (kFileBufferSize - 2);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(macro->body ? macro->body : "");
    bool full = false;
    while (*in && !full) {
        int c = *in++;
        if (c == kLiteralByte) {
            if (!*in)
                break;
            if (out >= end) {
                full = true;
                break;
            }
            *out++ = static_cast<char>(*in++);
            continue;
        }
        if ((c >= kFormalBase && c < kFormalBase + kMaxFormals) || c == kStringFormal) {
            bool wholeLiteral = c == kStringFormal;
            if (wholeLiteral) {
                if (!*in)
                    break;
                c = *in++;
            }
            int formal = c - kFormalBase;
            if (formal < 0 || formal >= parameterCount)
                continue;
            const char *argument = parameterList[formal];
            size_t size = std::strlen(argument);
            // An argument that is itself a literal with the same quote takes
            // the place of the whole literal, so no quotes are doubled.
            if (wholeLiteral && out > file->buffer && size > 0 && out[-1] == argument[0]) {
                if (out - 1 + size > end) {
                    full = true;
                    break;
                }
                std::memcpy(out - 1, argument, size);
                out += size - 2;
            } else {
                if (out + size > end) {
                    full = true;
                    break;
                }
                std::memcpy(out, argument, size);
                out += size;
            }
            continue;
        }
        if (out >= end) {
            full = true;
            break;
        }
        *out++ = static_cast<char>(c);
    }
    *out = 0;
    if (full)
        cfatal("Out of space in macro \"%s\" arg expansion", macro->name);
}

// Collects the arguments of a call after its '('.
bool expcollect()
{
    reset_parameters();
    bool tooManyReported = false;
    for (;;) {
        int c;
        while ((c = skipws()) == '\n')
            cpp.wrongline = true;
        if (c == ')')
            return true;
        bool keep = true;
        if (parameterCount >= kMaxFormals) {
            if (!tooManyReported) {
                tooManyReported = true;
                cfatal("Too many arguments in macro expansion", "");
            }
            keep = false;
        } else {
            parameterList[parameterCount++] = parameterFill;
        }
        int depth = 0;
        char *argumentStart = parameterFill;
        for (;; c = cget()) {
            if (c == 0) {
                cerror("end of file within macro argument", "");
                return false;
            }
            if (c == '\\') {
                parameter_put(c);
                c = cget();
                if (c == 0) {
                    cerror("end of file within macro argument", "");
                    return false;
                }
                parameter_put(c);
                continue;
            }
            if (cpp_char_class[c] == kClassQuote) {
                scanstring(c, parameter_put);
                continue;
            }
            if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth == 0) {
                    unget();
                    break;
                }
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            } else if (c == '\n') {
                cpp.wrongline = true;
            }
            parameter_put(c);
        }
        if (!keep)
            parameterFill = argumentStart;
        else
            parameter_put(0);
    }
}

// Drops whole inputs rather than reading them: the text of a runaway chain
// may be long, and none of it is wanted.
void discard_macro_text()
{
    while (cpp.infile && !cpp.infile->file && !cpp.infile->isLibrary) {
        cpp.infile->expansions = 0;
        cpp.infile->pendingUndo = 0;
        pop_input();
    }
}

void expand(CppMacro *macro)
{
    if (++cpp.expansions > cpp.maxExpansions) {
        cpp_stop("More than %d macro expansions", static_cast<int>(cpp.maxExpansions));
        return;
    }
    if (cpp.recursion >= kRecursionLimit) {
        cerror("Recursive macro definition of \"%s\"", macro->name);
        std::fprintf(status_stderr(), "(Defined by \"%s\")\n",
                     cpp.chainMacro ? cpp.chainMacro->name : macro->name);
        discard_macro_text();
        cpp.recursion = 0;
        return;
    }
    if (cpp.recursion++ == 0)
        cpp.chainMacro = macro;
    reset_parameters();
    char number[24];
    switch (macro->nargs) {
    case -2: {
        // The line of the file being read, also when the name comes out of a
        // macro body.
        int line = cpp.line;
        if (cpp.infile && !cpp.infile->file)
            if (const CppInput *file = innermost_file())
                line = file->savedLine;
        std::snprintf(number, sizeof number, "%d", line);
        ungetstring(number);
        cpp.infile->expansions = 1;
        return;
    }
    case -3: {
        const CppInput *file = innermost_file();
        if (file) {
            std::string quoted = "\"";
            quoted += file->lineName ? file->lineName : file->name;
            quoted += '"';
            ungetstring(quoted.c_str());
            cpp.infile->expansions = 1;
        }
        return;
    }
    case -1:
        expstuff(macro);
        return;
    default:
        break;
    }
    if (macro->nargs < 0) {
        cfatal("Bug: Illegal __ macro \"%s\"", macro->name);
        return;
    }
    int c;
    while ((c = skipws()) == '\n')
        cpp.wrongline = true;
    if (c != '(') {
        unget();
        cwarn("Macro \"%s\" needs arguments", macro->name);
        cputs(macro->name);
        return;
    }
    if (!expcollect())
        return;
    if (parameterCount != macro->nargs)
        cwarn("Wrong number of macro arguments for \"%s\"", macro->name);
    expstuff(macro);
}

} // namespace

void dodefine()
{
    int c = skipws();
    if (cpp_char_class[c] != kClassLetter || c == kDefMagic) {
        unget();
        cerror("#define syntax error", "");
        return;
    }
    CppMacro *macro = lookid(c);
    bool redefining = macro != nullptr;
    char *oldBody = nullptr;
    int oldCount = 0;
    if (redefining) {
        oldBody = macro->body;
        oldCount = macro->nargs;
        macro->body = nullptr;
    } else {
        macro = defendel(cpp.token, false);
    }
    std::string name = cpp.token;
    reset_parameters();
    int nargs = -1;
    bool bad = false;
    c = get();
    if (c == '(') {
        bool tooMany = false;
        for (;;) {
            c = skipws();
            if (c == ')')
                break;
            if (cpp_char_class[c] != kClassLetter || c == kDefMagic) {
                bad = true;
                break;
            }
            scanid(c);
            if (parameterCount >= kMaxFormals) {
                if (!tooMany) {
                    tooMany = true;
                    cfatal("Too many arguments for macro", "");
                }
            } else {
                parameterList[parameterCount++] = parameterFill;
                parameter_text(cpp.token);
            }
            c = skipws();
            if (c == ')')
                break;
            if (c != ',') {
                bad = true;
                break;
            }
        }
        nargs = parameterCount;
        c = ' ';
    }
    if (bad) {
        unget();
        cerror("#define syntax error", "");
        if (redefining) {
            macro->body = oldBody;
            macro->nargs = oldCount;
        } else {
            defendel(name.c_str(), true);
        }
        return;
    }
    if (cpp_char_class[c] == kClassBlank)
        c = skipws();
    cpp.workp = cpp.work;
    cpp.inmacro = true;
    while (c != 0 && c != '\n') {
        if (c == '#') {
            while (cpp.workp > cpp.work && cpp_char_class[static_cast<unsigned char>(cpp.workp[-1])] == kClassBlank)
                --cpp.workp;
            save(kTokenSeparator);
            c = skipws();
            if (cpp_char_class[c] == kClassDigit) {
                while (cpp_char_class[c] == kClassDigit) {
                    save(c);
                    c = get();
                }
                save(kTokenSeparator);
            } else if (cpp_char_class[c] != kClassLetter) {
                ciwarn("Strange character after # (%d.)", c);
            }
            continue;
        }
        switch (cpp_char_class[c]) {
        case kClassLetter:
            checkparm(c, macro);
            break;
        case kClassDigit:
        case kClassDot:
            scannumber(c, save_literal);
            break;
        case kClassQuote:
            stparmscan(c);
            break;
        case kClassBackslash:
            save('\\');
            c = get();
            if (c == 0)
                goto body_done;
            if (c == '\n')
                cpp.wrongline = true;
            save_literal(c);
            break;
        case kClassBlank:
            if (cpp.workp > cpp.work && cpp.workp[-1] == ' ')
                break;
            save(' ');
            break;
        default:
            save_literal(c);
            break;
        }
        c = get();
    }
body_done:
    cpp.inmacro = false;
    unget();
    if (cpp.workp > cpp.work && cpp.workp[-1] == ' ')
        --cpp.workp;
    *cpp.workp = 0;
    macro->body = cpp_savestring(cpp.work);
    macro->nargs = nargs;
    cpp.workp = cpp.work;
    if (redefining) {
        if (!same_body(oldBody, macro->body) || oldCount != nargs)
            cwarn("Redefining defined variable \"%s\"", name.c_str());
        cpp_freemem(oldBody);
    }
}

int macroid(int c)
{
    const CppInput *file = cpp.infile;
    if (file && (file->file || file->isLibrary))
        cpp.recursion = 0;
    CppMacro *macro;
    while (cpp_char_class[c] == kClassLetter && (macro = lookid(c)) != nullptr) {
        expand(macro);
        c = get();
    }
    return c;
}

bool catenate()
{
    // A plain byte other than the mark ends it at once: get() would hand it
    // back unchanged and unget() would put it back.
    if (const CppInput *file = cpp.infile; file && !cpp.stopped && !file->pendingUndo) {
        unsigned char next = static_cast<unsigned char>(*file->position);
        if (cpp_plain_byte[next] && next != kTokenSeparator)
            return false;
    }
    if (get() != kTokenSeparator) {
        unget();
        return false;
    }
    std::string first = cpp.token;
    int c = macroid(get());
    cpp.workp = cpp.work;
    for (const char *p = first.c_str(); *p; ++p)
        save(static_cast<unsigned char>(*p));
    switch (cpp_char_class[c]) {
    case kClassLetter:
        if (first.size() + std::strlen(cpp.token) >= static_cast<size_t>(kWorkSize)) {
            cfatal("work buffer overflow doing %s #", first.c_str());
            break;
        }
        for (const char *p = cpp.token; *p; ++p)
            save(static_cast<unsigned char>(*p));
        break;
    case kClassDigit:
        // Digits written in the body are closed by a second mark; digits that
        // came in with an argument simply end.
        while (cpp_char_class[c] == kClassDigit) {
            save(c);
            c = get();
        }
        if (c != kTokenSeparator)
            unget();
        break;
    default:
        if (std::isprint(c))
            cierror("Strange character '%c' after #", c);
        else
            cierror("Strange character (%d.) after #", c);
        unget();
        break;
    }
    save(0);
    cpp.work[kWorkSize] = 0;
    // When nothing could be joined, the name goes back marked as already
    // looked at: it was not replaced before, and must not be now.
    std::string joined = cpp.work;
    if (joined == first)
        joined.insert(joined.begin(), static_cast<char>(kDefMagic));
    cpp.workp = cpp.work;
    ungetstring(joined.c_str());
    return true;
}
