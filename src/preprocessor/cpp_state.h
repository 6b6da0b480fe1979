// State and operations shared by the files of the preprocessor. Not part of
// the folder's public header: only the preprocessor's own files include it.
#pragma once
#include <cstddef>

struct Sewer;

// Sizes of the fixed work areas.
constexpr int kIdentifierMax = 128;      // significant characters of a name
constexpr int kWorkSize = 4096;          // directive arguments, macro bodies
constexpr int kFileBufferSize = 4096;    // one line of a file, one expansion
constexpr int kParameterAreaSize = 8192; // formal names or actual arguments
constexpr int kMaxFormals = 31;
constexpr int kIfStackSize = 32;         // entry 0 is the compiling flag
constexpr int kIncludeDirSlots = 7;      // six from -I, then /usr/include
constexpr int kRecursionLimit = 999;
constexpr int kMaxIncludeDepth = 64;

// Bytes with a meaning of their own inside stored macro bodies and pushed text.
constexpr int kFormalBase = 0x7F;   // 0x7F + i: formal parameter i
constexpr int kStringFormal = 0x9F; // followed by a formal byte: formal as a whole literal
constexpr int kLiteralByte = 0x1C;  // the next byte stands for itself
constexpr int kDefMagic = 0x1D;     // the macro's own name, never replaced again
constexpr int kTokenSeparator = 0x1E; // token-joining mark
constexpr int kCommentSeparator = 0x1F;

// Character classes of the reader.
enum CharClass {
    kClassOther = 0,
    kClassLetter,
    kClassDigit,
    kClassQuote,
    kClassDot,
    kClassBlank,
    kClassBackslash,
    kClassEnd,
    kClassOperator,
};
extern unsigned char cpp_char_class[256];

// Bits of an open conditional on the conditional stack.
constexpr int kWasCompiling = 1;
constexpr int kElseSeen = 2;
constexpr int kTrueSeen = 4;

// One open input: a file, a macro expansion, a pushed-back text or a library
// component text.
struct CppInput {
    char *position;      // read position in buffer
    int savedLine;       // `line` of this input while an input above it is read
    Sewer *file;         // files only
    CppInput *parent;
    char *name;          // file name, macro name, "library/component" or ""
    char *lineName;      // name given by a #line directive
    int expansions;      // expansions this input undoes when it ends
    int pendingUndo;     // expansions of finished inputs above, undone on the next read here
    bool isLibrary;
    bool isSecured;
    bool ownsFile;       // closed when the input ends
    int bufferSize;
    char *buffer;
};

// A macro. nargs: -1 no parameter list, 0..31 formals, -2 __LINE__, -3 __FILE__.
struct CppMacro {
    CppMacro *link;
    int hash;
    int nargs;
    char *body;
    char *name;
};

struct CppState {
    Sewer *output;
    int lastOutputChar;
    int textLineStart; // output offset of the text line being copied; -1 between lines
    int line;
    bool wrongline;
    char token[kIdentifierMax + 1];
    char work[kWorkSize + 1];
    char *workp;
    int recursion;
    bool recRecover;
    CppMacro *chainMacro;
    bool instring;
    bool inmacro;
    bool keepcomments;
    bool cflag;
    int eflag;
    int nflag;
    char ifstack[kIfStackSize];
    int ifptr;          // index of the innermost open conditional (0: none)
    int ifOverflow;     // conditionals opened beyond the stack, tracked only for their #endif
    const char *incdir[kIncludeDirSlots];
    int incend;
    CppInput *infile;
    int includeDepth;
    char *sharpfilename;
    bool firstLine;
    bool flushing;
    // Guards against input that multiplies itself (macros whose bodies name
    // other macros several times): past either limit the run stops reading.
    long expansions;
    long maxExpansions;
    long maxOutputBytes;
    // Files and library components read in: depth alone does not bound a
    // tree of inputs that each read the next one twice.
    long inclusions;
    long maxInclusions;
    bool stopped;
    // sizeof table: sizes then pointer sizes of char, short, int, long,
    // float, double and the function pointer.
    int typeSize[7];
    int pointerSize[7];
};
extern CppState cpp;

inline bool cpp_compiling() { return cpp.ifstack[0] != 0; }

// Memory: exhaustion ends the process with the preprocessor's own message.
void *cpp_getmem(size_t size);
char *cpp_savestring(const char *text);
void cpp_freemem(void *block);

// Output.
void cput(int c);
void cputs(const char *text);
// A text of `length` bytes without the joining mark, in one write.
void cput_text(const char *text, size_t length);
// A name as scanid leaves it in cpp.token.
void cput_name(const char *name);
void cpp_sharp();
void cpp_newline_if_needed();
void cpp_stop(const char *format, int limit);
// Counts one more file or library component read in; false (the run stopped
// with a message) past the run's limit.
bool cpp_count_inclusion();

// Diagnostics, written into the output as message blocks.
void cerror(const char *format, const char *arg);
void cierror(const char *format, int arg);
void cfatal(const char *format, const char *arg);
void cwarn(const char *format, const char *arg);
void ciwarn(const char *format, int arg);

// Input stack and reader.
CppInput *getfile(int size, const char *name);
void addfile(Sewer *stream, const char *name, bool ownsFile);
bool openfile(const char *name);
void ungetstring(const char *text);
int get_slow();
// Bytes the reader hands back as they are: everything but the end of a
// buffer, the bytes that may open a comment or join lines, form feeds and
// vertical tabs (read as blanks) and the definition mark.
extern unsigned char cpp_plain_byte[256];
// The next character of the input: a plain byte of the innermost input with
// no expansion count left to settle is taken at once, anything else (input
// ends, comments, line joins, pending undo) goes the full way.
inline int get()
{
    CppInput *file = cpp.infile;
    if (file && !cpp.stopped && !file->pendingUndo) {
        unsigned char c = static_cast<unsigned char>(*file->position);
        if (cpp_plain_byte[c]) {
            ++file->position;
            if (c == '\n')
                ++cpp.line;
            return c;
        }
    }
    return get_slow();
}
void unget();
int cget();
int skipws();
void skipnl();
void scanid(int c);
// The rest of the current line of a file, written at once when it holds only
// names that no macro begins with, numbers, blanks and plain operators: the
// reader would write it as it stands with each run of blanks made one blank
// and the trailing blanks dropped. False, with nothing read or written, for
// any other line.
bool copy_plain_line();
bool scanstring(int delimiter, void (*out)(int));
void scannumber(int c, void (*out)(int));
void save(int c);
void release_input_stack();
void pop_input();
const CppInput *innermost_file();

// Macro table.
CppMacro *lookid(int c);
CppMacro *defendel(const char *name, bool remove);
void free_cpp6_data();
char *encode_plain_body(const char *text);

// Macros.
void dodefine();
int macroid(int c);
bool catenate();

// Directives.
int control(int counter);
int cpp_eval();
void cpp_reset_sizes();

// Library directives.
void doilibrary();
void dolibrary();
void doflush();
bool get_libitem_to_process();
void free_library_list();
void report_cpp_error(const char *text);
void record_file_entry(const char *name);
