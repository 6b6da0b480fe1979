// The lowest layer of the preprocessor: the stack of inputs read one character
// at a time, comment and line-join removal, the token scanners, the work
// buffer and the macro table.

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "preprocessor/cpp_state.h"
#include "qcl/qcl.h"
#include "qcl/regular_file.h"
#include "utils/sewer.h"
#include "utils/utils.h"

unsigned char cpp_char_class[256];
unsigned char cpp_plain_byte[256];

namespace {

constexpr int kMacroBuckets = 64;
CppMacro *macroTable[kMacroBuckets];
// The first bytes of the names ever defined since the table was last
// emptied: most names of a netlist begin with a byte no macro begins with,
// and are no macro without a look at the table.
bool macroFirstByte[256];
bool workOverflowReported = false;

struct ClassTableInit {
    ClassTableInit()
    {
        auto set = [](int c, CharClass kind) { cpp_char_class[c] = static_cast<unsigned char>(kind); };
        for (int c = 'A'; c <= 'Z'; ++c)
            set(c, kClassLetter);
        for (int c = 'a'; c <= 'z'; ++c)
            set(c, kClassLetter);
        set('_', kClassLetter);
        set('$', kClassLetter);
        set(kDefMagic, kClassLetter);
        for (int c = '0'; c <= '9'; ++c)
            set(c, kClassDigit);
        set('"', kClassQuote);
        set('\'', kClassQuote);
        set('.', kClassDot);
        set(' ', kClassBlank);
        set('\t', kClassBlank);
        set(kCommentSeparator, kClassBlank);
        set('\\', kClassBackslash);
        set(0, kClassEnd);
        for (const char *op = "!~%&()*+-/:<=>?^|"; *op; ++op)
            set(static_cast<unsigned char>(*op), kClassOperator);
        for (int c = 0; c < 256; ++c)
            cpp_plain_byte[c] = 1;
        for (int c : {0, int{'/'}, int{'\\'}, int{'\f'}, int{'\v'}, kDefMagic})
            cpp_plain_byte[c] = 0;
    }
} classTableInit;

// Every entry is cleared before its memory goes back, so that no netlist text
// (a secured library component in particular) stays behind in freed blocks.
void release_input(CppInput *file)
{
    if (file->buffer) {
        // A file's buffer held lines of every length; any other buffer was
        // written once, up to its terminator.
        size_t used = file->bufferSize;
        if (!file->file && !file->isLibrary)
            used = std::min(used, std::strlen(file->buffer) + 1);
        std::memset(file->buffer, 0, used);
        cpp_freemem(file->buffer);
    }
    if (file->name) {
        std::memset(file->name, 0, std::strlen(file->name));
        cpp_freemem(file->name);
    }
    cpp_freemem(file->lineName);
    std::memset(file, 0, sizeof *file);
    cpp_freemem(file);
}

void write_library_end(const CppInput *file)
{
    cpp_newline_if_needed();
    cputs(file->isSecured ? "#ELS\n" : "#EL\n");
    cpp.wrongline = true;
}

// Pops the innermost input. The expansions it undoes are handed to the input
// below and applied only when that input delivers its next character: a macro
// whose text ends with another macro's name must still count as nested.
void finish_input()
{
    CppInput *file = cpp.infile;
    CppInput *parent = file->parent;
    bool wasLibrary = file->isLibrary;
    if (file->file) {
        if (file->ownsFile)
            sewer_fclose(file->file);
        if (cpp.includeDepth > 0)
            --cpp.includeDepth;
        if (parent)
            cpp.wrongline = true;
    } else if (file->isLibrary) {
        write_library_end(file);
        if (cpp.includeDepth > 0)
            --cpp.includeDepth;
    }
    int undo = file->expansions + file->pendingUndo;
    if (parent) {
        parent->pendingUndo += undo;
        cpp.line = parent->savedLine;
    } else {
        cpp.recursion -= undo;
        if (cpp.recursion < 0)
            cpp.recursion = 0;
    }
    cpp.infile = parent;
    release_input(file);
    if (wasLibrary && cpp.flushing && !get_libitem_to_process())
        cpp.flushing = false;
}

} // namespace

void pop_input()
{
    if (cpp.infile)
        finish_input();
}

void *cpp_getmem(size_t size)
{
    void *block = qcl_malloc(size ? size : 1);
    if (!block) {
        std::fputs("Simulator: Out of memory!\n", status_stderr());
        std::exit(1);
    }
    return block;
}

char *cpp_savestring(const char *text)
{
    size_t length = std::strlen(text) + 1;
    char *copy = static_cast<char *>(cpp_getmem(length));
    std::memcpy(copy, text, length);
    return copy;
}

void cpp_freemem(void *block)
{
    if (block)
        gmem_kv_free(block);
}

CppInput *getfile(int size, const char *name)
{
    CppInput *file = static_cast<CppInput *>(cpp_getmem(sizeof(CppInput)));
    std::memset(file, 0, sizeof *file);
    file->bufferSize = size + 1;
    file->buffer = static_cast<char *>(cpp_getmem(file->bufferSize));
    file->buffer[0] = 0;
    file->position = file->buffer;
    file->name = cpp_savestring(name ? name : "");
    file->parent = cpp.infile;
    if (cpp.infile)
        cpp.infile->savedLine = cpp.line;
    cpp.infile = file;
    cpp.line = 1;
    return file;
}

void addfile(Sewer *stream, const char *name, bool ownsFile)
{
    CppInput *file = getfile(kFileBufferSize, name);
    file->file = stream;
    file->ownsFile = ownsFile;
    ++cpp.includeDepth;
    cpp.wrongline = true;
}

// Only regular files are read: a directory, a device or a pipe named in an
// include would give no text or never end.
bool openfile(const char *name)
{
    FILE *file = qcl_fopen_regular(name, "r", nullptr);
    Sewer *stream = file ? sewer_open_fp(file, 0) : nullptr;
    if (!stream) {
        if (file)
            std::fclose(file);
        return false;
    }
    addfile(stream, name, true);
    return true;
}

void ungetstring(const char *text)
{
    int length = static_cast<int>(std::strlen(text));
    CppInput *file = getfile(length + 1, "");
    std::memcpy(file->buffer, text, length + 1);
}

void release_input_stack()
{
    while (cpp.infile) {
        CppInput *file = cpp.infile;
        cpp.infile = file->parent;
        if (file->file && file->ownsFile)
            sewer_fclose(file->file);
        release_input(file);
    }
    cpp.includeDepth = 0;
}

const CppInput *innermost_file()
{
    for (const CppInput *file = cpp.infile; file; file = file->parent)
        if (file->file)
            return file;
    return nullptr;
}

int get_slow()
{
    bool popped = false;
    for (;;) {
        if (cpp.stopped)
            return 0;
        CppInput *file = cpp.infile;
        if (!file) {
            // Components queued by #uselib go in once all other input is read.
            if (get_libitem_to_process())
                continue;
            return 0;
        }
        int c = static_cast<unsigned char>(*file->position);
        if (c == 0) {
            if (file->file && sewer_fgets(file->buffer, kFileBufferSize, file->file)) {
                file->position = file->buffer;
                continue;
            }
            finish_input();
            popped = true;
            continue;
        }
        ++file->position;
        if (c == kDefMagic && file->file)
            continue;
        if (!popped && file->pendingUndo) {
            cpp.recursion -= file->pendingUndo;
            if (cpp.recursion < 0)
                cpp.recursion = 0;
            file->pendingUndo = 0;
        }
        if (c == '\n')
            ++cpp.line;
        if (cpp.instring)
            return c;
        if (c == '/') {
            // Only the next byte of the same input can open a comment: reading
            // on into the input below would leave a later pushback in the
            // wrong input.
            if (*file->position != '*')
                return '/';
            ++file->position;
            cpp.instring = true;
            if (cpp.keepcomments) {
                cput('/');
                cput('*');
            }
            bool vanished = false;
            for (;;) {
                c = get();
            test:
                if (cpp.keepcomments && c != 0 && c != kTokenSeparator)
                    cput(c);
                if (c == 0) {
                    cpp.instring = false;
                    cwarn("EOF in comment", "");
                    return 0;
                }
                if (c == '\n') {
                    if (!cpp.keepcomments)
                        cpp.wrongline = true;
                    continue;
                }
                if (c == '/') {
                    c = get();
                    if (c != '*')
                        goto test;
                    if (cpp.keepcomments)
                        cput(c);
                }
                if (c == '*') {
                    c = get();
                    if (c != '/')
                        goto test;
                    cpp.instring = false;
                    if (cpp.keepcomments)
                        cput('/');
                    CppInput *now = cpp.infile;
                    if (!now || now->position <= now->buffer)
                        return ' ';
                    int next = static_cast<unsigned char>(*now->position);
                    if (next == '\n' || cpp_char_class[next] == kClassBlank) {
                        vanished = true;
                        break;
                    }
                    // The comment separates the tokens around it; the blank
                    // stays in the buffer so that a pushback rereads it.
                    now->position[-1] = ' ';
                    return ' ';
                }
            }
            if (vanished) {
                popped = false;
                continue;
            }
        }
        // Only the very next byte decides a line join: reading it through
        // get() would recurse once per backslash of a long run of them.
        if (!cpp.inmacro && c == '\\') {
            if (*file->position == '\n') {
                ++file->position;
                ++cpp.line;
                cpp.wrongline = true;
                popped = false;
                continue;
            }
            return '\\';
        }
        if (c == '\f' || c == '\v')
            c = ' ';
        return c;
    }
}

void unget()
{
    CppInput *file = cpp.infile;
    if (!file)
        return;
    if (file->position <= file->buffer) {
        cfatal("Too much pushback", "");
        return;
    }
    --file->position;
    if (*file->position == '\n')
        --cpp.line;
}

int cget()
{
    int c;
    do
        c = get();
    while (c == kTokenSeparator);
    return c;
}

int skipws()
{
    int c;
    do
        c = get();
    while (cpp_char_class[c] == kClassBlank);
    return c;
}

void skipnl()
{
    int c;
    do
        c = get();
    while (c != '\n' && c != 0);
}

void scanid(int c)
{
    if (c == kDefMagic)
        c = get();
    int length = 0;
    do {
        if (length < kIdentifierMax)
            cpp.token[length++] = static_cast<char>(c);
        // The rest of the name in the same input goes straight from its
        // buffer: a letter or digit is one get() would hand back unchanged
        // (no comment, line join, input end or pending expansion count to
        // settle). The definition mark, which get() drops from files, is
        // left to it.
        if (CppInput *file = cpp.infile; file && !cpp.stopped && !file->pendingUndo) {
            char *at = file->position;
            for (;;) {
                unsigned char next = static_cast<unsigned char>(*at);
                if (next == kDefMagic || (cpp_char_class[next] != kClassLetter && cpp_char_class[next] != kClassDigit))
                    break;
                if (length < kIdentifierMax)
                    cpp.token[length++] = static_cast<char>(next);
                ++at;
            }
            file->position = at;
        }
        c = get();
    } while (cpp_char_class[c] == kClassLetter || cpp_char_class[c] == kClassDigit);
    unget();
    cpp.token[length] = 0;
}

bool scanstring(int delimiter, void (*out)(int))
{
    cpp.instring = true;
    out(delimiter);
    int c;
    while ((c = get()) != delimiter && c != '\n' && c != 0) {
        out(c);
        if (c == '\\') {
            int escaped = get();
            if (escaped == 0)
                break;
            out(escaped);
        }
    }
    cpp.instring = false;
    if (c == delimiter) {
        out(c);
        return true;
    }
    unget();
    return false;
}

namespace {

// The number grammar: `next` hands the following byte and `keep` takes each
// byte of the number, in the order the input is read; the byte that ends the
// number is returned, read but not kept. The reader and the plain-line copy
// share it, so both end a number at the same byte.
template <typename Next, typename Keep>
int read_number(int c, Next next, Keep keep)
{
    bool hex = false, dotSeen = false, exponentSeen = false;
    if (c == '.') {
        c = next();
        keep('.');
        if (!std::isdigit(c))
            return c;
        dotSeen = true;
    } else if (c == '0') {
        keep('0');
        c = next();
        if (c == 'x' || c == 'X') {
            keep(c);
            hex = true;
            c = next();
        }
    }
    for (;;) {
        if (std::isdigit(c) || (hex && std::isxdigit(c))) {
            keep(c);
        } else if (c == '.' && !hex && !dotSeen && !exponentSeen) {
            dotSeen = true;
            keep(c);
        } else if (!hex && !exponentSeen && (c == 'e' || c == 'E')) {
            exponentSeen = true;
            keep(c);
            c = next();
            if (c == '+' || c == '-')
                keep(c);
            else
                continue;
        } else {
            break;
        }
        c = next();
    }
    while (c == 'l' || c == 'L' || c == 'u' || c == 'U') {
        keep(c);
        c = next();
    }
    return c;
}

// What each byte is to the plain-line copy. Besides blanks and the line end a
// plain line holds printable ASCII but the quotes (strings keep their blanks),
// '/' (a comment may open) and '\\' (a line join); control bytes, the marks
// among them, and bytes above ASCII go the reader's way.
enum PlainKind : unsigned char { kNotPlain, kPlainBlank, kPlainLetter, kPlainDigit, kPlainDot, kPlainOther, kPlainEnd };

struct PlainKinds {
    unsigned char kind[256] = {};
    // Built after the class table above, from it: a letter here is a letter
    // to scanid.
    PlainKinds()
    {
        for (int c = 0x21; c < 0x7F; ++c) {
            if (c == '"' || c == '\'' || c == '/' || c == '\\')
                continue;
            switch (cpp_char_class[c]) {
            case kClassLetter: kind[c] = kPlainLetter; break;
            case kClassDigit: kind[c] = kPlainDigit; break;
            case kClassDot: kind[c] = kPlainDot; break;
            default: kind[c] = kPlainOther; break;
            }
        }
        kind[static_cast<unsigned char>(' ')] = kind[static_cast<unsigned char>('\t')] = kPlainBlank;
        kind[static_cast<unsigned char>('\n')] = kPlainEnd;
    }
} plainKinds;

} // namespace

void scannumber(int c, void (*out)(int))
{
    read_number(c, get, out);
    unget();
}

bool copy_plain_line()
{
    CppInput *file = cpp.infile;
    if (!file || !file->file || cpp.stopped || file->pendingUndo || !cpp.output)
        return false;
    // The copy is never longer than the line it comes from, and the reader
    // keeps no more than a buffer of one line: a longer text goes the
    // reader's way before the copy could outgrow its room.
    char text[kFileBufferSize + 2];
    constexpr size_t kRoom = kFileBufferSize;
    const unsigned char *kind = plainKinds.kind;
    size_t out = 0;
    const char *start = file->position;
    const char *p = start;
    const char *lastName = nullptr;
    size_t lastNameLength = 0;
    // Most lines have their tokens one blank apart and no blank at the end:
    // their copy is the line itself, written out from where it lies. While
    // that holds, the `out` bytes of the copy are the line's first `out`
    // bytes and `text` holds nothing; the first blank run that changes
    // moves them into `text`, and the copy goes on there.
    bool verbatim = true;
    auto leave_verbatim = [&] {
        if (verbatim)
            std::memcpy(text, start, out);
        verbatim = false;
    };
    auto emit = [&](const char *from, size_t length) {
        if (!verbatim)
            std::memcpy(text + out, from, length);
        out += length;
    };
    const char *blankRun = nullptr;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*p);
        unsigned char k = kind[c];
        if (k == kPlainBlank) {
            if (!blankRun)
                blankRun = p;
            ++p;
            continue;
        }
        if (k == kPlainEnd)
            break;
        if (k == kNotPlain || out + 1 >= kRoom)
            return false;
        if (blankRun) {
            if (p - blankRun != 1 || *blankRun != ' ')
                leave_verbatim();
            emit(" ", 1);
            blankRun = nullptr;
        }
        if (k == kPlainLetter) {
            // A name as scanid reads it; one that may be a macro, or one
            // long enough to be cut, is left to the reader. The definition
            // mark is of the letter class but never plain: the name stops
            // before it and the line goes the reader's way.
            if (macroFirstByte[c])
                return false;
            const char *name = p;
            do
                ++p;
            while (kind[static_cast<unsigned char>(*p)] == kPlainLetter ||
                   kind[static_cast<unsigned char>(*p)] == kPlainDigit);
            lastName = name;
            lastNameLength = static_cast<size_t>(p - name);
            if (lastNameLength >= static_cast<size_t>(kIdentifierMax) || out + lastNameLength >= kRoom)
                return false;
            emit(name, lastNameLength);
        } else if (k == kPlainDigit || k == kPlainDot) {
            const char *q = p + 1;
            read_number(c, [&q] { return static_cast<int>(static_cast<unsigned char>(*q++)); }, [](int) {});
            size_t length = static_cast<size_t>(q - p) - 1;
            if (out + length >= kRoom)
                return false;
            emit(p, length);
            p += length;
        } else {
            emit(p, 1);
            ++p;
        }
    }
    // Blanks before the line end are dropped.
    if (blankRun)
        leave_verbatim();
    if (!verbatim)
        text[out] = '\n';
    ++out;
    // A line that would pass the output limit goes the reader's way, which
    // stops the run where the limit is passed.
    if (sewer_length(cpp.output) + static_cast<long>(out) > cpp.maxOutputBytes)
        return false;
    cput_text(verbatim ? start : text, out);
    file->position = const_cast<char *>(p) + 1;
    ++cpp.line;
    // What reading the names would have left behind.
    if (lastName) {
        cpp.recursion = 0;
        std::memcpy(cpp.token, lastName, lastNameLength);
        cpp.token[lastNameLength] = '\0';
    }
    return true;
}

void save(int c)
{
    if (cpp.workp >= cpp.work + kWorkSize) {
        if (!workOverflowReported) {
            workOverflowReported = true;
            cpp.work[kWorkSize] = 0;
            cfatal("Work buffer overflow:  %s", cpp.work);
        }
        return;
    }
    workOverflowReported = false;
    *cpp.workp++ = static_cast<char>(c);
}

static int macro_hash(const char *name, int *length)
{
    int hash = 0, n = 0;
    for (; name[n]; ++n)
        hash += static_cast<unsigned char>(name[n]);
    *length = n;
    return hash + n;
}

CppMacro *lookid(int c)
{
    bool ownName = c == kDefMagic;
    scanid(c);
    if (ownName || !macroFirstByte[static_cast<unsigned char>(cpp.token[0])])
        return nullptr;
    int length;
    int hash = macro_hash(cpp.token, &length);
    for (CppMacro *macro = macroTable[hash % kMacroBuckets]; macro; macro = macro->link) {
        if (macro->hash == hash) {
            int order = std::strcmp(macro->name, cpp.token);
            if (order == 0)
                return macro;
            if (order > 0)
                return nullptr;
        }
    }
    return nullptr;
}

CppMacro *defendel(const char *name, bool remove)
{
    int length;
    int hash = macro_hash(name, &length);
    CppMacro **previous = &macroTable[hash % kMacroBuckets];
    // Removing answers only whether the name was there.
    static CppMacro removedMarker;
    CppMacro *found = nullptr;
    for (CppMacro *macro; (macro = *previous) != nullptr; previous = &macro->link) {
        if (macro->hash == hash) {
            int order = std::strcmp(macro->name, name);
            if (order > 0)
                break;
            if (order == 0) {
                *previous = macro->link;
                cpp_freemem(macro->body);
                cpp_freemem(macro->name);
                cpp_freemem(macro);
                found = &removedMarker;
                break;
            }
        }
    }
    if (remove)
        return found;
    CppMacro *entry = static_cast<CppMacro *>(cpp_getmem(sizeof(CppMacro)));
    entry->link = *previous;
    entry->hash = hash;
    entry->nargs = 0;
    entry->body = nullptr;
    entry->name = cpp_savestring(name);
    *previous = entry;
    macroFirstByte[static_cast<unsigned char>(name[0])] = true;
    return entry;
}

void free_cpp6_data()
{
    std::fill(std::begin(macroFirstByte), std::end(macroFirstByte), false);
    for (CppMacro *&bucket : macroTable) {
        while (bucket) {
            CppMacro *next = bucket->link;
            cpp_freemem(bucket->body);
            cpp_freemem(bucket->name);
            cpp_freemem(bucket);
            bucket = next;
        }
    }
}

char *encode_plain_body(const char *text)
{
    size_t length = std::strlen(text);
    char *body = static_cast<char *>(cpp_getmem(2 * length + 1));
    char *out = body;
    for (const char *p = text; *p; ++p) {
        int c = static_cast<unsigned char>(*p);
        if (c == kLiteralByte || (c >= kFormalBase && c <= kStringFormal))
            *out++ = static_cast<char>(kLiteralByte);
        *out++ = *p;
    }
    *out = 0;
    return body;
}
