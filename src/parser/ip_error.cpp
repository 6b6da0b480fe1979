// The parser's reporter: counts warnings and errors, prefixes file and line,
// maps the parser's kinds to message levels and shows syntax errors with the
// offending line and a caret under the column.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>

#include "utils/records.h"
#include "parser/line_input.h"
#include "parser/parse_records.h"
#include "parser/scanner.h"
#include "sym/sym.h"
#include "utils/utils.h"

// Public calls funnel into do_ip_error_with_args, which counts the report, builds its text, hands
// it to PrintErrorMessagesUsingArgs and stops the program for kinds 4 and up. The location comes
// from the globals ip_current_file and pgrammarlineno, which report_at_line swaps for the length
// of one report. Syntax errors take one of two paths: to the online hook when one is set and
// online mode is on, otherwise through ip_handle_syntax_error, which cuts a window out of the
// scanner's current line.
int ip_warnings = 0;
int ip_fatal_errors = 0;

namespace {
[[noreturn]] void stop_with_exit(int status) { std::exit(status); }
} // namespace

// A pointer, so that the way of stopping can be replaced; a replacement that returns still ends in
// the exit call after it.
void (*ip_stop_program)(int status) = stop_with_exit;
// While this is null, syntax errors take the batch path even in online mode. A column of -1 means
// that no position is to be marked.
void (*lo_handle_syntax_error_hook)(int level, const char *text, int column, int withLine) = nullptr;

static int secured_library_open() { return in_secured_library > 0; }
static int messaging_mode() { return ORRX_mode; }
int ip_online_mode() { return processing_for_layout; }

namespace {
constexpr size_t MESSAGE_BUFFER = 16384;

// Formats in two passes, the first only measuring, so the text may have any length. Each vsnprintf
// uses up its argument list, hence a fresh copy per pass and an untouched args for the caller. A
// failed or empty format gives an empty string.
std::string formatted(const char *format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return "";
    // One byte more than the text, for the terminator vsnprintf writes; the resize below drops it
    // again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_copy(copy, args);
    std::vsnprintf(text.data(), text.size(), format, copy);
    va_end(copy);
    text.resize(static_cast<size_t>(length));
    return text;
}

void report_text(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Wraps finished text in an argument list, the form PrintErrorMessagesUsingArgs takes. Callers
// pass "%s" with the text, so a '%' in it is not read as a conversion.
void report_text(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    PrintErrorMessagesUsingArgs(level, nullptr, nullptr, nullptr, nullptr, format, args);
    va_end(args);
}

int level_of(int kind)
{
    switch (kind) {
    case 1: return 3;
    case 2: return 5;
    case 3: return 6;
    case 4: return 9;
    case 5: return 10;
    default: return 10;
    }
}
} // namespace

void do_ip_error_with_args(int kind, int withPrefix, const char *format, va_list args)
{
    if (kind <= 0)
        return;
    // Despite its name, ip_fatal_errors counts kinds 2 and 3 too, after which the program goes on.
    if (kind == 1)
        ++ip_warnings;
    else
        ++ip_fatal_errors;
    // The prefix is text, not a format: its '%' characters are doubled so that
    // only the caller's conversions take arguments.
    std::string combined;
    if (withPrefix && !messaging_mode() && !ip_online_mode()) {
        char prefix[1024];
        std::snprintf(prefix, sizeof prefix, "  In file `%s' at, or just before, line %d.\n",
                      ip_current_file ? ip_current_file : "", pgrammarlineno);
        // A file named a%d.net enters the format as a%%d.net and prints as a%d.net again.
        for (const char *c = prefix; *c; ++c) {
            combined += *c;
            if (*c == '%')
                combined += '%';
        }
    }
    if (format)
        combined += format;
    // The limit applies to the unexpanded format; the text with its arguments filled in may be
    // longer.
    if (combined.size() >= MESSAGE_BUFFER)
        combined.resize(MESSAGE_BUFFER - 1);
    // With a null format only the prefix, or an empty string, is passed on, and no conversion in
    // it reads args.
    if (kind <= 5 && !format) {
        va_list copy;
        va_copy(copy, args);
        PrintErrorMessagesUsingArgs(level_of(kind), nullptr, nullptr, nullptr, nullptr, combined.c_str(), copy);
        va_end(copy);
    } else if (kind <= 5) {
        // Every message ends its last line, so that the next one stands apart
        // from it by the blank line that opens each report.
        std::string text = formatted(combined.c_str(), args);
        if (text.empty() || text.back() != '\n')
            text += '\n';
        report_text(level_of(kind), "%s", text.c_str());
    }
    // Kinds above 5 print nothing but are still counted and stop the program with status 10.
    if (kind >= 4) {
        ip_stop_program(kind == 4 ? 9 : 10);
        // Reached only when ip_stop_program returns. Callers such as read_next_line go on without
        // a check after ip_error(4, ...), so this call must not come back to them.
        std::exit(1);
    }
}

void ip_error(int kind, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    do_ip_error_with_args(kind, 0, format, args);
    va_end(args);
}

namespace {
// Lends the given place to the shared prefix code through the two globals and puts the scanner's
// own place back afterwards. A line of 0 or less means no known place: the file is ignored and no
// prefix is written.
void report_at_line(int kind, const char *file, int line, const char *format, va_list args)
{
    const char *savedFile = ip_current_file;
    int savedLine = pgrammarlineno;
    bool located = line > 0;
    if (located) {
        ip_current_file = file;
        pgrammarlineno = line;
    }
    do_ip_error_with_args(kind, located ? 1 : 0, format, args);
    ip_current_file = savedFile;
    pgrammarlineno = savedLine;
}
} // namespace

void ip_error_at_call(int kind, const ip_call *call, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report_at_line(kind, call ? call->file : nullptr, call ? call->line : 0, format, args);
    va_end(args);
}

void ip_error_at_line(int kind, const char *file, int line, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    report_at_line(kind, file, line, format, args);
    va_end(args);
}

void ip_error_with_line_number(int kind, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    do_ip_error_with_args(kind, 1, format, args);
    va_end(args);
}

namespace {
// One row serves both paths: batch_kind is the kind given to ip_handle_syntax_error, online_level
// the level given to the hook. Without caret the column becomes -1.
struct SyntaxMessage {
    int code;
    const char *text;
    int batch_kind;
    int online_level;
    bool caret;
};

const SyntaxMessage syntax_messages[] = {
    {2, "    Syntax error in function.", 2, 1, true},
    {3, "    Syntax error in global expression.", 2, 1, true},
    {4, "    Syntax error in global function.", 2, 1, true},
    {5, "    Syntax error in global statement.", 2, 1, true},
    {12, "    Syntax error in ground statement.", 2, 2, true},
    {13, "    Syntax error in globalnode statement.", 2, 2, true},
    {14, "    Syntax error in component call.", 2, 2, true},
    {15, "    A reserved word was found where a component name was expected.", 2, 2, true},
    {16, "    A reserved word was found where a node name was expected.", 2, 2, true},
    {20, "    Syntax error in model statement.", 2, 2, true},
    {21, "    Syntax error.", 2, 2, true},
    {22,
     "    Syntax error in randvar statement.   The randvar syntax is\n            RANDVAR distribution\n"
     "        or\n            RANDVAR distribution, nominal_range.",
     2, 1, true},
    {23, "    A real number was found where a node name was expected.", 2, 2, true},
    {24, "    Syntax error in subcircuit definition.", 2, 2, true},
    {26, "    Syntax error in subcircuit parameter statement.", 2, 2, true},
    {27, "    Unexpected line in the netlist.", 2, 2, false},
};
// Stands in for a code the table lacks. Its kind 5 stops the program on the batch path.
const SyntaxMessage internal_error = {0, "    Internal error in parser.", 5, 3, false};
} // namespace

void ip_syntax_error(int code)
{
    // A syntax error that comes from the engine running out of memory is
    // reported as what it is.
    if (gsym_status == SYM_OUT_OF_MEMORY)
        ip_error(4, nullptr);
    // Starts from the fallback, so an unlisted code keeps it; the codes in the table are distinct,
    // so at most one row replaces it.
    const SyntaxMessage *message = &internal_error;
    for (const SyntaxMessage &m : syntax_messages)
        if (m.code == code)
            message = &m;
    int column = message->caret ? lex_position + 1 : -1;
    // The hook takes over the whole report: nothing is counted or printed here.
    if (ip_online_mode() && lo_handle_syntax_error_hook) {
        lo_handle_syntax_error_hook(message->online_level, message->text, column,
                                    message->code == 27 || message == &internal_error ? 0 : 1);
        return;
    }
    ip_handle_syntax_error(message->batch_kind, message->text, column);
}

void ip_syntax_error_msg(const char *text)
{
    if (ip_online_mode() && lo_handle_syntax_error_hook) {
        lo_handle_syntax_error_hook(2, text, lex_position + 1, 1);
        return;
    }
    ip_handle_syntax_error(2, text, lex_position + 1);
}

// A negative column shows the line without a caret. Otherwise the caret stands under the
// zero-based index column: 12 puts 12 blanks before it.
void ip_handle_syntax_error(int kind, const char *text, int column)
{
    // Leaves out the file and line prefix as well as the text of the line.
    if (secured_library_open()) {
        ip_error(kind, "    %s\n", text);
        return;
    }
    constexpr int SHOWN = 10000;
    const char *line = scanner_current_line();
    std::string whole = line ? line : "";
    int length = static_cast<int>(whole.size());
    if (column < 0) {
        std::string shown = whole.substr(0, SHOWN);
        if (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        ip_error_with_line_number(kind, "    %s\n    %s\n", text, shown.c_str());
        return;
    }
    // The window starts 5000 characters before the column. When fewer than 4992 characters follow
    // the column, the start moves back in steps of 8 to use the room: length 12000 and column
    // 11000 go from start 6000 to 2008, with 8992 blanks before the caret.
    int start = column - 5000;
    if (length < column + 4992)
        while (start > 0 && start + 9992 > length)
            start -= 8;
    // Short lines begin below zero, as column 12 gives -4988, and a step of 8 can also overshoot
    // zero.
    if (start < 0)
        start = 0;
    if (start > length)
        start = length;
    std::string shown = whole.substr(static_cast<size_t>(start), SHOWN);
    // The line's own newline would put an empty line between the text and the caret.
    if (!shown.empty() && shown.back() == '\n')
        shown.pop_back();
    // Counted from the window's start, not the line's. The cap bounds the caret line when the
    // column lies far past the end of the text: column 20000 on a line of 10 characters gives
    // 10009 blanks.
    int blanks = std::min(column - start, 10009);
    std::string caret(static_cast<size_t>(blanks > 0 ? blanks : 0), ' ');
    caret += '^';
    ip_error_with_line_number(kind, "    %s\n    %s\n    %s", text, shown.c_str(), caret.c_str());
}
