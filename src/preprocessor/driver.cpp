// The preprocessor's driver: state reset, options, predefined names, the main
// loop that copies compiled text to the output, line markers and the message
// blocks that carry diagnostics to the netlist reader.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <string>

#include "utils/records.h"
#include "preprocessor/cpp_state.h"
#include "preprocessor/preprocessor.h"
#include "utils/sewer.h"
#include "utils/utils.h"

CppState cpp;

namespace {

const char *const kValidOptions =
    "The following options are valid:\n"
    "  -C\t\t\tWrite source file comments to output\n"
    "  -Dsymbol=value\tDefine a symbol with the given (optional) value\n"
    "  -Idirectory\t\tAdd a directory to the #include search list\n"
    "  -N\t\t\tDon't predefine target-specific names\n"
    "  -Stext\t\tSpecify sizes for #if sizeof\n"
    "  -Usymbol\t\tUndefine symbol\n";

// Include directories named by options; the list holds pointers into these.
std::string includeDirectories[kIncludeDirSlots];

// Set while a message block is written.
bool writingBlock = false;

void reset_state()
{
    release_input_stack();
    cpp.line = 0;
    cpp.wrongline = false;
    cpp.token[0] = 0;
    cpp.work[0] = 0;
    cpp.workp = cpp.work;
    cpp.recursion = 0;
    cpp.recRecover = true;
    cpp.chainMacro = nullptr;
    cpp.instring = false;
    cpp.inmacro = false;
    cpp.keepcomments = false;
    cpp.cflag = false;
    cpp.eflag = 0;
    cpp.nflag = 0;
    std::memset(cpp.ifstack, 0, sizeof cpp.ifstack);
    cpp.ifstack[0] = 1;
    cpp.ifptr = 0;
    cpp.ifOverflow = 0;
    for (const char *&dir : cpp.incdir)
        dir = nullptr;
    cpp.incend = 0;
    cpp_freemem(cpp.sharpfilename);
    cpp.sharpfilename = nullptr;
    cpp.firstLine = false;
    cpp.flushing = false;
    cpp.expansions = 0;
    cpp.inclusions = 0;
    cpp.stopped = false;
    if (cpp.maxExpansions <= 0 || cpp.maxOutputBytes <= 0 || cpp.maxInclusions <= 0)
        preprocessor_set_limits(0, 0);
    cpp_reset_sizes();
}

void define_plain(const char *name, const char *body)
{
    CppMacro *macro = defendel(name, false);
    macro->body = encode_plain_body(body);
    macro->nargs = -1;
}

void predefine()
{
    define_plain("unix", "1");
    defendel("__LINE__", false)->nargs = -2;
    defendel("__FILE__", false)->nargs = -3;
    std::time_t now = std::time(nullptr);
    char stamp[32] = "";
    if (const char *text = std::ctime(&now)) {
        std::snprintf(stamp, sizeof stamp, "\"%.24s\"", text);
    }
    define_plain("__DATE__", stamp);
}

void option_sizes(const char *argument)
{
    const char *p = argument + 2;
    bool pointerSizes = *p == '*';
    if (pointerSizes)
        ++p;
    int count = pointerSizes ? 7 : 6;
    int *table = pointerSizes ? cpp.pointerSize : cpp.typeSize;
    int filled = 0;
    while (filled < count && *p) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            ++p;
            continue;
        }
        long value = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (value < INT_MAX / 10)
                value = value * 10 + (*p - '0');
            ++p;
        }
        table[filled++] = static_cast<int>(value);
    }
    if (filled < count)
        cwarn("-S, too few values specified in %s", argument);
    else if (*p)
        cwarn("-S, too many values, \"%s\" unused", p);
}

void read_options(char **argv, int argc)
{
    int fileArguments = 0;
    for (int i = 1; i < argc; ++i) {
        const char *argument = argv[i];
        if (!argument)
            continue;
        if (argument[0] != '-' || argument[1] == 0) {
            if (++fileArguments > 2)
                cerror("Too many file arguments.  Usage: cpp [input [output]]", "");
            continue;
        }
        const char *value = argument + 2;
        switch (std::toupper(static_cast<unsigned char>(argument[1]))) {
        case 'C':
            cpp.cflag = true;
            cpp.keepcomments = true;
            break;
        case 'D': {
            std::string name = value;
            const char *body = "1";
            size_t equals = name.find('=');
            if (equals != std::string::npos) {
                body = value + equals + 1;
                name.resize(equals);
            }
            define_plain(name.c_str(), body);
            break;
        }
        case 'E':
            ++cpp.eflag;
            break;
        case 'I':
            if (cpp.incend >= kIncludeDirSlots - 1) {
                cfatal("Too many include directories", "");
                break;
            }
            includeDirectories[cpp.incend] = value;
            cpp.incdir[cpp.incend] = includeDirectories[cpp.incend].c_str();
            ++cpp.incend;
            break;
        case 'N':
            ++cpp.nflag;
            break;
        case 'S':
            option_sizes(argument);
            break;
        case 'U':
            if (!defendel(value, true))
                cwarn("\"%s\" wasn't defined", value);
            break;
        default:
            cwarn("Unknown option \"%s\"", argument);
            std::fputs(kValidOptions, status_stderr());
            break;
        }
    }
}

// Options may raise diagnostics, and those travel in the output: the output
// stream therefore exists before any option is read.
bool open_output()
{
    if (cpp.output) {
        sewer_fclose(cpp.output);
        cpp.output = nullptr;
    }
    cpp.output = sewer_open(2, nullptr, nullptr, 0);
    cpp.lastOutputChar = '\n';
    return cpp.output != nullptr;
}

void set_up_run(char **argv, int argc)
{
    reset_state();
    predefine();
    read_options(argv, argc);
    cpp.incdir[cpp.incend++] = "/usr/include";
}

void report_open_conditionals()
{
    if (cpp.ifptr > 0 || cpp.ifOverflow > 0)
        cierror("Inside #ifdef block at end of input, depth = %d", cpp.ifptr + cpp.ifOverflow);
}

void write_token_char(int c) { cput(c); }

// A run without a netlist file reads the netlist from standard input. It goes
// above the run's own input, which then holds only the library include lines,
// so that the netlist is read first as a named file would be. The stream is
// left open: standard input belongs to the process.
void take_standard_input()
{
    if (!need_to_handle_stdin || handling_stdin)
        return;
    Sewer *stream = sewer_open_fp(stdin, 1);
    if (!stream)
        return;
    need_to_handle_stdin = 0;
    handling_stdin = 1;
    addfile(stream, "", true);
}

void cppmain()
{
    for (;;) {
        if (cpp.output)
            sewer_fflush(cpp.output);
        cpp.textLineStart = -1;
        int counter = 0;
        int c;
        for (;;) {
            while (cpp_char_class[c = get()] == kClassBlank)
                ;
            if (c == '\n') {
                ++counter;
            } else if (c == '#') {
                cpp.keepcomments = false;
                counter = control(counter);
                cpp.keepcomments = cpp.cflag && cpp_compiling();
            } else if (c == 0) {
                break;
            } else if (!cpp_compiling()) {
                skipnl();
                ++counter;
            } else {
                break;
            }
        }
        if (c == 0)
            break;
        const CppInput *file = cpp.infile;
        bool fileLike = file && (file->file || file->isLibrary);
        if ((cpp.wrongline && fileLike) || counter > 4) {
            cpp_sharp();
        } else {
            while (--counter >= 0)
                cput('\n');
        }
        cpp.textLineStart = cpp.output ? sewer_length(cpp.output) : -1;
        unget();
        if (copy_plain_line())
            continue;
        for (;;) {
            do {
                int blanks = 0;
                while (cpp_char_class[c = get()] == kClassBlank)
                    if (c != kCommentSeparator)
                        ++blanks;
                if (c == 0 || c == '\n')
                    goto end_line;
                if (blanks > 0)
                    cput(' ');
                if (cpp_char_class[c] == kClassLetter)
                    c = macroid(c);
            } while (cpp_char_class[c] == kClassLetter && catenate());
            if (c == 0 || c == '\n')
                goto end_line;
            switch (cpp_char_class[c]) {
            case kClassLetter:
                cput_name(cpp.token);
                break;
            case kClassDigit:
            case kClassDot:
                scannumber(c, write_token_char);
                break;
            case kClassQuote:
                scanstring(c, write_token_char);
                break;
            default:
                cput(c);
                break;
            }
        }
    end_line:
        if (c == '\n') {
            cput('\n');
            const CppInput *now = cpp.infile;
            if (now && !now->file && !now->isLibrary)
                cpp.wrongline = true;
        }
    }
}

// Writes text of a diagnostic block; a line that begins with '#' is shifted by
// a blank so that netlist text quoted in a message can never close the block.
void block_text(const char *text)
{
    std::string shifted;
    bool lineStart = true;
    for (const char *p = text; *p; ++p) {
        if (lineStart && *p == '#')
            shifted += ' ';
        shifted += *p;
        lineStart = *p == '\n';
    }
    cputs(shifted.c_str());
}

void block_line(const char *text)
{
    block_text(text);
    size_t length = std::strlen(text);
    if (length == 0 || text[length - 1] != '\n')
        cput('\n');
}

constexpr int kMacrosShown = 20;

const char *display_name(const CppInput *file) { return file->lineName ? file->lineName : file->name; }

void domsg(bool warning, const char *severity, const char *format, va_list args)
{
    if (!cpp.output)
        return;
    // A block is written whole: the size limit is checked after it.
    writingBlock = true;
    // A block may start inside a line: the netlist reader joins the text on
    // both sides of it again.
    cputs(warning ? "#BW\n" : "#BE\n");
    char message[kWorkSize + 256];
    std::snprintf(message, sizeof message, "cpp: line %d, %s: ", cpp.line, severity);
    size_t used = std::strlen(message);
    std::vsnprintf(message + used, sizeof message - used, format, args);
    block_line(message);
    const CppInput *file = cpp.infile;
    if (file) {
        if (file->file) {
            // Name the file that holds the offending line, so that an error in
            // a netlist or library file can be found.
            const char *name = display_name(file);
            if (*name) {
                std::snprintf(message, sizeof message, "in file `%s', line %d:\n", name, cpp.line);
                block_text(message);
            }
            block_line(file->buffer);
        }
        // A runaway chain of expansions is shown by its innermost macros only,
        // so that a message stays short however deep the chain.
        int macrosShown = 0, macrosLeft = 0;
        for (const CppInput *outer = file->parent; outer; outer = outer->parent) {
            if (!outer->file) {
                if (macrosShown++ < kMacrosShown) {
                    std::snprintf(message, sizeof message, "from macro %s\n", outer->name);
                    block_text(message);
                } else {
                    ++macrosLeft;
                }
                continue;
            }
            if (macrosLeft > 0) {
                std::snprintf(message, sizeof message, "from %d more macros\n", macrosLeft);
                block_text(message);
                macrosLeft = 0;
            }
            const char *name = display_name(outer);
            if (*name) {
                std::snprintf(message, sizeof message, "from file `%s', ", name);
                block_text(message);
            }
            std::snprintf(message, sizeof message, "line %d:\n", outer->savedLine);
            block_text(message);
            block_line(outer->buffer);
        }
    }
    cputs(warning ? "#EW\n" : "#EE\n");
    writingBlock = false;
    sewer_fflush(cpp.output);
}

void message(bool warning, const char *severity, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    domsg(warning, severity, format, args);
    va_end(args);
}

} // namespace

void cput(int c)
{
    if (c == 0 || c == kTokenSeparator || !cpp.output)
        return;
    sewer_fputc(c, cpp.output);
    cpp.lastOutputChar = c;
    if (!cpp.stopped && !writingBlock && sewer_length(cpp.output) > cpp.maxOutputBytes)
        cpp_stop("Preprocessed text grows beyond %d megabytes", static_cast<int>(cpp.maxOutputBytes >> 20));
}

// A run that stops in the middle of a line must not hand on the part of the
// line it has written: a statement cut short can read as a valid one. The
// diagnostics written inside that part are kept.
static void drop_partial_line()
{
    int start = cpp.textLineStart;
    cpp.textLineStart = -1;
    if (!cpp.output || start < 0 || sewer_length(cpp.output) <= start)
        return;
    std::string tail(sewer_buffer(cpp.output) + start, static_cast<size_t>(sewer_length(cpp.output) - start));
    sewer_truncate(cpp.output, start);
    cpp.lastOutputChar = start > 0 ? static_cast<unsigned char>(sewer_buffer(cpp.output)[start - 1]) : '\n';
    for (size_t at = 0;;) {
        size_t begin = std::min(tail.find("#BE\n", at), tail.find("#BW\n", at));
        if (begin == std::string::npos)
            break;
        std::string close = std::string("\n#E") + tail[begin + 2] + "\n";
        size_t end = tail.find(close, begin);
        if (end == std::string::npos)
            break;
        at = end + close.size();
        cpp_newline_if_needed();
        cputs(tail.substr(begin, at - begin).c_str());
    }
}

void cpp_stop(const char *format, int limit)
{
    if (cpp.stopped)
        return;
    // The inputs stay where they are (callers may still hold them); the
    // reader simply reports the end of the input from now on.
    cpp.stopped = true;
    drop_partial_line();
    cierror(format, limit);
}

void preprocessor_set_limits(long maxOutputBytes, long maxExpansions, long maxInclusions)
{
    cpp.maxOutputBytes = maxOutputBytes > 0 ? maxOutputBytes : 256L << 20;
    cpp.maxExpansions = maxExpansions > 0 ? maxExpansions : 20000000L;
    cpp.maxInclusions = maxInclusions > 0 ? maxInclusions : 50000L;
}

bool cpp_count_inclusion()
{
    if (cpp.stopped)
        return false;
    if (++cpp.inclusions > cpp.maxInclusions) {
        cpp_stop("More than %d files and library components read in one run", static_cast<int>(cpp.maxInclusions));
        return false;
    }
    return true;
}

void cput_text(const char *text, size_t length)
{
    sewer_write(cpp.output, text, static_cast<int>(length));
    cpp.lastOutputChar = static_cast<unsigned char>(text[length - 1]);
    if (!cpp.stopped && !writingBlock && sewer_length(cpp.output) > cpp.maxOutputBytes)
        cpp_stop("Preprocessed text grows beyond %d megabytes", static_cast<int>(cpp.maxOutputBytes >> 20));
}

void cputs(const char *text)
{
    // Whole texts go out in one write; only the joining mark needs the
    // character path.
    size_t length = std::strlen(text);
    if (!cpp.output || length == 0)
        return;
    if (std::memchr(text, kTokenSeparator, length)) {
        for (const char *p = text; *p; ++p)
            cput(static_cast<unsigned char>(*p));
        return;
    }
    cput_text(text, length);
}

void cput_name(const char *name)
{
    // Past its first byte (which may follow the own-name mark) a name scanned
    // by scanid holds letters and digits only, never the joining mark.
    if (name[0] == kTokenSeparator) {
        cputs(name);
        return;
    }
    size_t length = std::strlen(name);
    if (cpp.output && length > 0)
        cput_text(name, length);
}

void cpp_newline_if_needed()
{
    if (cpp.lastOutputChar != '\n')
        cput('\n');
}

void cpp_sharp()
{
    if (cpp.keepcomments)
        cput('\n');
    else
        cpp_newline_if_needed();
    char marker[32];
    std::snprintf(marker, sizeof marker, "# %d", cpp.line);
    cputs(marker);
    const CppInput *file = cpp.infile;
    if (file && (file->file || file->isLibrary)) {
        const char *name = display_name(file);
        if (!cpp.sharpfilename || std::strcmp(name, cpp.sharpfilename) != 0) {
            cpp_freemem(cpp.sharpfilename);
            cpp.sharpfilename = cpp_savestring(name);
            cputs(" \"");
            cputs(name);
            cput('"');
        }
    }
    cput('\n');
    cpp.wrongline = false;
}

void cerror(const char *format, const char *arg) { message(false, "Error", format, arg); }
void cierror(const char *format, int arg) { message(false, "Error", format, arg); }
void cfatal(const char *format, const char *arg) { message(false, "Fatal error", format, arg); }
void cwarn(const char *format, const char *arg) { message(true, "Warning", format, arg); }
void ciwarn(const char *format, int arg) { message(true, "Warning", format, arg); }

Sewer *preprocess(char **argv, int argc, Sewer *input)
{
    if (!open_output())
        return nullptr;
    set_up_run(argv, argc);
    addfile(input, "", false);
    take_standard_input();
    cpp_sharp();
    cput('\n');
    cppmain();
    report_open_conditionals();
    release_input_stack();
    handling_stdin = 0;
    cput('\n');
    Sewer *result = cpp.output;
    sewer_reopen_for_reading(result);
    // The caller owns the stream now; the next run must not close it.
    cpp.output = nullptr;
    return result;
}

void init_preprocessor(char **argv, int argc)
{
    reset_state();
    if (!cpp.output)
        open_output();
    set_up_run(argv, argc);
    cpp.firstLine = true;
}

Sewer *preprocess_line(Sewer *input)
{
    if (cpp.output && sewer_is_memory(cpp.output)) {
        sewer_reopen_for_writing(cpp.output);
        cpp.lastOutputChar = '\n';
    } else if (!open_output()) {
        return nullptr;
    }
    addfile(input, "", false);
    if (cpp.firstLine) {
        cpp_sharp();
        cput('\n');
        cpp.firstLine = false;
    }
    cppmain();
    release_input_stack();
    if (sewer_length(cpp.output) == 0)
        cput('\n');
    sewer_reopen_for_reading(cpp.output);
    return cpp.output;
}

void uninit_preprocessor()
{
    report_open_conditionals();
    free_cpp6_data();
    if (cpp.output) {
        sewer_fclose(cpp.output);
        cpp.output = nullptr;
    }
    cpp_freemem(cpp.sharpfilename);
    cpp.sharpfilename = nullptr;
}

void reinit_preprocessor()
{
    free_cpp6_data();
    free_library_list();
    reset_state();
}
