// Directive lines: conditional compilation, file inclusion, line control,
// pragma, assertion and #undef. Macro definition and the library directives
// have files of their own.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "preprocessor/cpp_state.h"

namespace {

// control switches on these values, so a new directive needs an entry here, a row in kDirectives
// and a case there. kUnknown has no row: it is what find_directive returns when no name matches.
enum Directive {
    kUnknown,
    kIf,
    kIfdef,
    kIfndef,
    kElif,
    kElse,
    kEndif,
    kInclude,
    kDefine,
    kUndef,
    kLine,
    kPragma,
    kAssert,
    kIlibrary,
    kUselib,
    kFlush,
};

struct DirectiveName {
    const char *name;
    Directive directive;
};

const DirectiveName kDirectives[] = {
    {"if", kIf},         {"ifdef", kIfdef},       {"ifndef", kIfndef}, {"elif", kElif},
    {"else", kElse},     {"endif", kEndif},       {"include", kInclude}, {"define", kDefine},
    {"undef", kUndef},   {"line", kLine},         {"pragma", kPragma}, {"assert", kAssert},
    {"ilibrary", kIlibrary}, {"uselib", kUselib}, {"flush", kFlush},
};

Directive find_directive(const char *name)
{
    for (const DirectiveName &entry : kDirectives)
        if (std::strcmp(entry.name, name) == 0)
            return entry.directive;
    return kUnknown;
}

// The tests run left to right and stop at the first mismatch, so an empty or one-letter name is
// never read past its terminator. "c:/x" counts as absolute, "c:x" does not.
bool path_is_absolute(const char *path)
{
    if (path[0] == '/' || path[0] == '\\')
        return true;
    return std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path[2] == '/' || path[2] == '\\');
}

// Opens an include: a quoted name is looked for beside the file that names
// it first, then like a bracketed one in the include directories.
bool openinclude(const char *name, bool quoted)
{
    // True means the include has been dealt with, even by an error already reported. Only false,
    // for a file found nowhere, makes doinclude print its own message.
    if (cpp.includeDepth >= kMaxIncludeDepth) {
        cfatal("Include files nested too deeply at \"%s\"", name);
        return true;
    }
    if (!cpp_count_inclusion())
        return true;
    if (quoted) {
        const CppInput *current = innermost_file();
        const char *currentName = current ? current->name : "";
        const char *slash = std::strrchr(currentName, '/');
        if (path_is_absolute(name) || !slash) {
            if (openfile(name))
                return true;
        } else {
            // The slash is kept with the directory: "sub.inc" named in "lib/amp.cir" is tried as
            // "lib/sub.inc".
            std::string path(currentName, slash + 1 - currentName);
            path += name;
            if (openfile(path.c_str()))
                return true;
        }
    }
    for (int i = 0; i < cpp.incend; ++i) {
        const char *dir = cpp.incdir[i];
        if (!dir)
            continue;
        std::string path;
        // An absolute name ignores the directory but is still opened from inside this loop, so a
        // bracketed one is tried only if the list has an entry. set_up_run adds one to each run.
        if (path_is_absolute(name)) {
            path = name;
        } else {
            // 4094 characters plus the slash and a terminator make 4096.
            if (std::strlen(dir) + std::strlen(name) > 4094) {
                cfatal("Filename work buffer overflow", "");
                return true;
            }
            path = dir;
            path += '/';
            path += name;
        }
        if (openfile(path.c_str()))
            return true;
    }
    return false;
}

void doinclude()
{
    // Going through macroid lets a macro supply the delimiter and the name.
    int delimiter = macroid(skipws());
    if (delimiter != '<' && delimiter != '"') {
        cerror("#include syntax error", "");
        if (cpp_char_class[delimiter] != kClassLetter)
            unget();
        return;
    }
    // From here on the delimiter is the closing one, and '"' still tells a quoted name from a
    // bracketed one.
    if (delimiter == '<')
        delimiter = '>';
    cpp.workp = cpp.work;
    cpp.instring = true;
    int c;
    while ((c = get()) != delimiter && c != '\n' && c != 0)
        save(c);
    cpp.instring = false;
    // An unclosed name ends at the newline, which goes back so that the main loop can count it
    // once the included file has been read.
    if (c == '\n')
        unget();
    *cpp.workp = 0;
    std::string name = cpp.work;
    cpp.workp = cpp.work;
    if (!openinclude(name.c_str(), delimiter == '"'))
        cfatal("Cannot open include file \"%s\"", name.c_str());
}

void doline()
{
    int c = skipws();
    cpp.workp = cpp.work;
    while (c != '\n' && c != 0) {
        save(c);
        c = get();
    }
    unget();
    *cpp.workp = 0;
    // Text without a leading number gives 0. The upper clamp keeps the value within an int and
    // leaves room for counting further lines.
    long number = std::strtol(cpp.work, nullptr, 10);
    if (number < 0)
        number = 0;
    if (number > INT_MAX / 2)
        number = INT_MAX / 2;
    cpp.line = static_cast<int>(number) - 1;
    const char *text = cpp.work;
    while (std::isdigit(static_cast<unsigned char>(*text)) ||
           cpp_char_class[static_cast<unsigned char>(*text)] == kClassBlank)
        ++text;
    if (*text) {
        std::string name = text;
        if (name[0] == '"') {
            // For "a.cir" in quotes the last quote is at index 6, so five characters from index 1
            // remain. Anything after the closing quote is dropped, and a lone quote is kept as the
            // name.
            size_t last = name.rfind('"');
            if (last > 0)
                name = name.substr(1, last - 1);
        }
        CppInput *file = cpp.infile;
        if (file) {
            // The input owns lineName, so the old one is freed first. Only markers and messages
            // show it; openinclude goes on searching beside the file's real name.
            cpp_freemem(file->lineName);
            file->lineName = cpp_savestring(name.c_str());
        }
    }
    cpp.workp = cpp.work;
    cpp.wrongline = true;
}

void dopragma()
{
    cputs("#pragma ");
    int c;
    while ((c = cget()) != '\n' && c != 0)
        cput(c);
    unget();
}

// Opens a conditional; returns false when it could not be stacked.
bool push_conditional(const char *name, char bits)
{
    // Slot 0 holds the current compiling flag, so conditionals occupy slots 1 to kIfStackSize - 1.
    // The overflow is reported once, and later surplus levels are only counted.
    if (cpp.ifOverflow > 0 || cpp.ifptr >= kIfStackSize - 1) {
        if (cpp.ifOverflow == 0)
            cfatal("Too many nested #%s statements", name);
        ++cpp.ifOverflow;
        return false;
    }
    cpp.ifstack[++cpp.ifptr] = bits;
    return true;
}

void doif(Directive directive)
{
    int c = skipws();
    if (c == '\n' || c == 0) {
        unget();
        cerror("#if, #ifdef, or #ifndef without an argument", "");
        return;
    }
    bool found;
    if (directive == kIf) {
        unget();
        found = cpp_eval() != 0;
    } else {
        if (cpp_char_class[c] != kClassLetter) {
            unget();
            cerror("#if, #ifdef, or #ifndef without an argument", "");
            return;
        }
        // The name is looked up, not expanded, since only its being defined matters.
        found = lookid(c) != nullptr;
        if (directive == kIfndef)
            found = !found;
    }
    if (found) {
        cpp.ifstack[0] = 1;
        // kTrueSeen stays set until the #endif, so that no later #elif or #else of this
        // conditional is compiled.
        cpp.ifstack[cpp.ifptr] |= kTrueSeen;
    } else {
        cpp.ifstack[0] = 0;
    }
}

bool check_in_conditional(const char *name)
{
    // Must come first: at depth 0 the entry tested below would be the compiling flag, not a set of
    // condition bits.
    if (cpp.ifptr == 0) {
        cerror("#%s must be in an #if", name);
        return false;
    }
    if (cpp.ifstack[cpp.ifptr] & kElseSeen) {
        if (std::strcmp(name, "endif") != 0) {
            cerror("#%s may not follow #else", name);
            return false;
        }
    }
    return true;
}

} // namespace

// Called with the '#' already read. counter is the number of newlines read but not yet written;
// the result adds this line, except after #include.
int control(int counter)
{
    int c = skipws();
    if (c == '\n' || c == 0)
        return counter + 1;
    if (std::isdigit(c)) {
        unget();
        std::strcpy(cpp.token, "line");
    } else {
        scanid(c);
    }
    // Copied because later scanning, such as scanid for #undef, overwrites cpp.token while
    // messages still need the directive's name.
    std::string name = cpp.token;
    // A directive that ends early passes over the rest of its line.
    auto pass_line = [&] {
        skipnl();
        return counter + 1;
    };
    Directive directive = find_directive(name.c_str());
    if (directive == kUnknown) {
        cerror("Illegal # command \"%s\"", name.c_str());
        return pass_line();
    }
    // Surplus conditionals beyond the stack only count their own #endif.
    if (cpp.ifOverflow > 0) {
        if (directive == kIf || directive == kIfdef || directive == kIfndef) {
            ++cpp.ifOverflow;
            return pass_line();
        }
        if (directive == kEndif) {
            --cpp.ifOverflow;
            return pass_line();
        }
        if (directive == kElif || directive == kElse)
            return pass_line();
    }
    if (!cpp_compiling()) {
        switch (directive) {
        case kIf:
        case kIfdef:
        case kIfndef:
            // Conditionals inside skipped text are stacked with no bits, so their own #else and
            // #endif are matched to them and cannot switch compiling back on.
            push_conditional(name.c_str(), 0);
            return pass_line();
        case kElif:
        case kElse:
        case kEndif:
            break;
        default:
            return pass_line();
        }
    }
    // Writes one owed newline ahead of the directive. With counter 3, one goes out, 2 remain and 3
    // are returned, this line included.
    if (counter > 0 && (directive == kLine || directive == kPragma)) {
        cput('\n');
        --counter;
    }
    switch (directive) {
    case kLine:
        doline();
        break;
    case kInclude:
        // The directive's newline is still to be read and counted then.
        doinclude();
        return counter;
    case kDefine:
        dodefine();
        break;
    case kUndef:
        c = skipws();
        if (cpp_char_class[c] != kClassLetter) {
            unget();
            cerror("Illegal #undef argument", "");
        } else {
            scanid(c);
            defendel(cpp.token, true);
        }
        break;
    case kPragma:
        dopragma();
        break;
    case kIf:
    case kIfdef:
    case kIfndef:
        if (!push_conditional(name.c_str(), kWasCompiling))
            return pass_line();
        doif(directive);
        break;
    case kElif:
        if (!check_in_conditional(name.c_str()))
            return pass_line();
        // Goes on only if the surrounding text was compiled and no earlier branch was true. After
        // "#if 1" the expression of an #elif is therefore not evaluated.
        if ((cpp.ifstack[cpp.ifptr] & (kWasCompiling | kTrueSeen)) != kWasCompiling) {
            cpp.ifstack[0] = 0;
            return pass_line();
        }
        doif(kIf);
        break;
    case kElse:
        if (!check_in_conditional(name.c_str()))
            return pass_line();
        cpp.ifstack[cpp.ifptr] |= kElseSeen;
        // Both tests count. After "#if 1" and "#elif 0" compiling is off, yet kTrueSeen keeps the
        // #else out. An #if without an argument leaves compiling on without kTrueSeen, and the
        // first test then turns the #else off.
        if (cpp.ifstack[cpp.ifptr] & kWasCompiling)
            cpp.ifstack[0] = !cpp_compiling() && !(cpp.ifstack[cpp.ifptr] & kTrueSeen);
        break;
    case kEndif:
        if (!check_in_conditional(name.c_str()))
            return pass_line();
        // Skipped lines leave the output behind the source, so a new line marker is requested.
        if (!cpp_compiling() && (cpp.ifstack[cpp.ifptr] & kWasCompiling))
            cpp.wrongline = true;
        // Restores the state from before the matching #if, and must read the entry before it is
        // popped.
        cpp.ifstack[0] = (cpp.ifstack[cpp.ifptr] & kWasCompiling) ? 1 : 0;
        --cpp.ifptr;
        break;
    case kAssert:
        if (cpp_eval() == 0)
            cerror("Preprocessor assertion failure", "");
        break;
    case kIlibrary:
        doilibrary();
        break;
    case kUselib:
        dolibrary();
        break;
    case kFlush:
        doflush();
        break;
    case kUnknown:
        break;
    }
    c = skipws();
    if (c != '\n' && c != 0) {
        cwarn("Unexpected text in #control line ignored", "");
        skipnl();
    }
    return counter + 1;
}
