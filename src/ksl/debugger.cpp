// The source debugger link: the words through which a Ksl program manages break
// points and calls for the debugger, and the hook the run-time machine calls
// while a program is halted. The hook talks to the debugger process by lines
// through a peer layer (start, send a line, read a command, kill), so the
// process behind it may be reached through any channel.
#include "ksl/debugger.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "ksl/ksl.h"
#include "ksl/library.h"
#include "ksl/token_file.h"
#include "qcl/aerr.h"

namespace {
// The peer is held by pointer, not copied, so it has to outlive its use here. peerRunning is the
// gate for send_message and is changed only when the debugger is started or killed.
const AdbgPeer *peer = nullptr;
bool peerRunning = false;
int adbgLevel = 0;
bool adbgDone = false;
// What debug_hook returns to the machine when a stop ends: 1 lets the program go on, 0 cancels it.
int adbgResult = 1;
bool adbgStopped = false;
bool adbgNext = false;
bool adbgPrintError = false;
std::string adbgFile;
bool adbgFileSet = false;
// Position of the last reported stop, counted from zero; -1 means none. debug_hook compares it
// with the current place to tell whether a step has reached a new line.
int adbgLine = -1, adbgColumn = -1;
int adbgDepth = -1;
int adbgFrame = 0;

// One line to the debugger: the tag in 7 characters, " : " and the body, in a
// buffer of 1024 characters.
void send_message(const char *tag, const char *format, ...)
{
    // Without a running peer the line is dropped silently, so callers need no check of their own.
    if (!peer || !peerRunning)
        return;
    char line[1024];
    // A null tag becomes INFO. Tags are padded but not cut: with one of up to 7 characters the
    // prefix takes 10, and a body too long for the rest of the buffer is truncated.
    int used = std::snprintf(line, sizeof line, "%-7s : ", tag ? tag : "INFO");
    va_list args;
    va_start(args, format);
    std::vsnprintf(line + used, sizeof line - (size_t)used, format, args);
    va_end(args);
    peer->send(line);
}

const char *vocabulary() { return AdbgVoc && *AdbgVoc ? AdbgVoc : "KSL"; }

// Where the program stands (frame 0) or where the selected frame was called.
void show_location()
{
    const char *file = "";
    int line = -1, column = -1, op = -1;
    // Only frames from 1 to adbgDepth - 1 are looked up on the stack. Frame 0 takes the other
    // branch, which also records the stop position, so looking at a caller leaves the position
    // used for stepping unchanged.
    if (adbgFrame > 0 && adbgFrame < adbgDepth) {
        if (!arun_stack_where(adbgFrame, &file, &line, &column, &op))
            return;
    } else {
        if (!arun_current_location(&file, &line, &column))
            return;
        op = arun_current_operator();
        adbgFile = file;
        adbgFileSet = true;
        adbgLine = line;
        adbgColumn = column;
        adbgDepth = arun_num_stack();
    }
    // A path of up to 900 characters leaves room in the 1024 character line for the tag, the
    // numbers and the operator name.
    if (std::strlen(file) > 900) {
        send_message("AT", "message overflow");
        return;
    }
    // Lines and columns are held from zero and sent from one: 11 and 4 go out as 12 5, and an
    // unknown -1 as 0.
    send_message("AT", "%d %s %d %d %s", arun_num_stack(), *file ? file : "<command_line>", line + 1, column + 1,
                 arun_op_name(op));
}

std::string printed(Value *v)
{
    // The text belongs to the temporary value, so it is copied before that value is freed. The
    // argument stays with the caller.
    Value *text = aval_identify_value(v);
    std::string out = aval_string_text(text) ? aval_string_text(text) : "";
    aval_free_value(text);
    return out;
}

// While a stop is active the error processor's errors, warnings and messages
// go to the debugger: the tag, the detail when there is one, and the text.
void hook_line(const char *tag, const char *text, const char *detail)
{
    // Starts the debugger if necessary, because the line goes straight to peer->send and bypasses
    // the check in send_message.
    if (!adbg_spawn_debugger())
        return;
    text = text ? text : "";
    char line[1024];
    // The 12 covers the longest form: a tag of 8 characters, a blank, a colon with a blank, and
    // the closing zero. Text and detail of 1012 characters together just fit; 1013 give the
    // overflow line.
    if (std::strlen(text) + (detail ? std::strlen(detail) : 0) + 12 > sizeof line)
        std::snprintf(line, sizeof line, "%s: message overflow\n", tag);
    else if (detail && *detail)
        std::snprintf(line, sizeof line, "%s %s: %s", tag, detail, text);
    else
        std::snprintf(line, sizeof line, "%s: %s", tag, text);
    peer->send(line);
}

void error_hook(const char *, int, const char *message, const char *detail) { hook_line("ERROR   ", message, detail); }
void warning_hook(const char *, int, const char *message, const char *detail)
{
    hook_line("WARNING ", message, detail);
}
void info_hook(const char *, int, const char *message, const char *detail) { hook_line("INFO    ", message, detail); }
// An error while print evaluates its expression only marks the answer as unknown.
void print_error_hook(const char *, int, const char *, const char *) { adbgPrintError = true; }

// The report functions the stop replaced, put back when it ends.
struct ReportFunctions {
    AerrReportFn error, warning, message;
};
// Each setter hands back the function it replaced. Every stop keeps its own saved set, so when a
// nested stop ends, the hooks of the stop around it come back into force.
ReportFunctions install_hooks()
{
    return {aerr_set_error_function(error_hook), aerr_set_warning_function(warning_hook),
            aerr_set_message_function(info_hook)};
}
void restore_hooks(const ReportFunctions &saved)
{
    aerr_set_error_function(saved.error);
    aerr_set_warning_function(saved.warning);
    aerr_set_message_function(saved.message);
}

// A pending error reaches the debugger through the installed error function.
void report_pending_error()
{
    // Has to run while the hooks are installed, otherwise the error goes to the program's own
    // report function. The error is cleared afterwards in either case.
    if (AerrFlag)
        aerr_report();
    aerr_clear();
}

// Recognizes a halt caused by an error by both its number and its exact text. debug_hook reports
// such a halt even on the line where it last stopped.
bool is_error_stop()
{
    const char *message = nullptr, *detail = nullptr;
    int number = 0;
    return aerr_get(&message, &number, &detail) && number == 17 && message &&
           std::strcmp(message, "error reached, execution halted") == 0;
}

// The names of a frame's arguments or locals in declaration order: the lists
// hold the last one first.
std::string name_at(Value *names, int i)
{
    int length = aval_list_length(names);
    Value *item = nullptr;
    std::string name = "<unknown>";
    // Turns the reversed order round: of 3 names, i = 0 reads item 2 and i = 2 reads item 0. An
    // index past the list keeps "<unknown>".
    if (i < length && aval_get_list_item(names, length - i - 1, &item) && item) {
        // An item may be a string or a word; when it has no string text, the word's name is used.
        const char *text = aval_string_text(item) ? aval_string_text(item) : avoc_word_name(item);
        if (text)
            name = text;
    }
    aval_free_value(item);
    return name;
}

// Lists the selected frame, not necessarily the innermost one. The name list and each value
// fetched are released here, and a value that can't be had is shown as "?".
void list_frame(bool locals)
{
    int n = adbgFrame;
    Value *names = locals ? arun_stack_local_list(n) : arun_stack_arg_list(n);
    int count = locals ? arun_num_stack_local(n) : arun_num_frame_parm(n);
    for (int i = 0; i < count; ++i) {
        Value *v = locals ? arun_get_stack_local_value(n, i) : arun_get_stack_arg_value(n, i);
        // The temporary strings live until the whole call has ended, so the pointers taken from
        // them stay valid inside send_message.
        send_message(locals ? "LOC" : "ARG", "%d %s=%s", i, name_at(names, i).c_str(), v ? printed(v).c_str() : "?");
        aval_free_value(v);
    }
    aval_free_value(names);
    // Failed lookups must not leave an error pending for the stopped program.
    aerr_clear();
}

void where()
{
    const char *file = "", *function = nullptr;
    int line = 0, column = 0, op = 0;
    arun_current_location(&file, &line, &column);
    // Entry 0 is the current place. The loop below then sends one entry for each stack level, so a
    // depth of 2 gives entries 0, 1 and 2.
    send_message("TRACE", "0 %s %d %d %s", *file ? file : "<C_source>", line + 1, column + 1,
                 arun_stack_funct(0, &function) ? function : "<unknown>");
    int depth = arun_num_stack();
    for (int j = 0; j < depth; ++j) {
        function = nullptr;
        // A level without a known place is still sent, with "<C_source>" and 0 0, so that the
        // numbering has no gaps.
        if (!arun_stack_where(j, &file, &line, &column, &op)) {
            file = "";
            line = column = -1;
        }
        send_message("TRACE", "%d %s %d %d %s", j + 1, *file ? file : "<C_source>", line + 1, column + 1,
                     arun_stack_funct(j + 1, &function) ? function : "<unknown>");
    }
    aerr_clear();
}

// With no position remembered, debug_hook skips its same-line and depth tests, and the next halt
// is reported wherever it is.
void forget_position()
{
    adbgFileSet = false;
    adbgFile.clear();
    adbgLine = adbgColumn = -1;
    adbgDepth = -1;
    adbgFrame = 0;
}

bool instruction_current()
{
    const char *file;
    int line, column;
    return arun_current_location(&file, &line, &column);
}

// Carries out one command for the loop in debug_hook. A command that should end the stop sets
// adbgDone; after the others the loop reads on.
void do_command(const std::string &text)
{
    adbgResult = 1;
    adbgDone = false;
    adbgNext = false;
    adbgPrintError = false;
    size_t start = text.find_first_not_of(" \t");
    std::string rest = start == std::string::npos ? "" : text.substr(start);
    if (!rest.empty() && rest.back() == '\n')
        rest.pop_back();
    size_t cut = rest.find_first_of(" \t");
    // The argument is everything after the first blank, with inner blanks kept: "print 2 x + 1"
    // gives the word print and the argument "2 x + 1".
    std::string word = rest.substr(0, cut), argument = cut == std::string::npos ? "" : rest.substr(cut + 1);
    bool stopped = adbgStopped && instruction_current();
    if (word == "do") {
        int halted = ArunHalted;
        // The halt flag has to be off while the statement runs, since a halted machine calls
        // debug_hook. It is put back afterwards so that the program stays stopped.
        ArunHalted = 0;
        if (agram_read_comd(vocabulary(), argument.c_str()))
            arun_exec_inst_list();
        else
            aprg_free_instruction_list();
        ArunHalted = halted;
        report_pending_error();
        // The statement may itself have ended the debugger; then there is no one left to read
        // commands from, and the stop ends.
        if (!peerRunning)
            adbgDone = true;
        else if (adbgStopped)
            show_location();
    } else if (word == "cont") {
        aerr_clear();
        ArunHalted = 0;
        const char *file = "";
        int line, column;
        arun_current_location(&file, &line, &column);
        if (!argument.empty() && argument != file) {
            // Another program runs from the stop; the stopped one waits for the next command.
            int lists = aprg_num_lists();
            if (agram_read_file(vocabulary(), argument.c_str())) {
                send_message(nullptr, "program started");
                arun_exec_inst_list();
                report_pending_error();
                if (peerRunning)
                    send_message("DONE", "program finished");
            } else {
                report_pending_error();
                // A failed read may leave instruction lists behind. Those above the count taken
                // before are freed, which leaves the stopped program's own lists in place.
                while (aprg_num_lists() > lists)
                    aprg_free_instruction_list();
            }
            // Returns with adbgDone still false, so the stop goes on after the other program.
            return;
        }
        if (adbgStopped)
            send_message(nullptr, "continuing program execution");
        // Forgetting the position lets a break point on this same line stop the program again, for
        // instance in a loop.
        forget_position();
        adbgDone = true;
    } else if (word == "print") {
        if (!stopped)
            return;
        size_t blank = argument.find_first_of(" \t");
        // The number tags the answer for the debugger: "print 3 x" is answered by an EXP line
        // starting with 3. A negative number asks for a plain INFO line instead.
        int n = std::atoi(argument.substr(0, blank).c_str());
        std::string expression = blank == std::string::npos ? "" : argument.substr(blank + 1);
        int halted = ArunHalted, debugging = ArunDebugEnabled;
        // Halting and debugging are both switched off for the evaluation, so that it doesn't open
        // a stop of its own, and are restored below.
        ArunHalted = 0;
        ArunDebugEnabled = 0;
        // With a negative number the stop's own error hook stays in place, so the error text
        // itself reaches the debugger.
        AerrReportFn error = n < 0 ? nullptr : aerr_set_error_function(print_error_hook);
        Value *v = expression.empty() ? nullptr : autil_evaluate(vocabulary(), expression.c_str());
        // Has to be worked out before aerr_clear, which would wipe the flag it reads.
        bool failed = expression.empty() || AerrFlag || !v || adbgPrintError;
        aerr_clear();
        if (n >= 0)
            aerr_set_error_function(error);
        adbgPrintError = false;
        ArunHalted = halted;
        ArunDebugEnabled = debugging;
        if (n < 0)
            send_message(nullptr, "%s=%s", expression.c_str(), v ? printed(v).c_str() : "");
        else if (failed)
            send_message("EXP", "%d %s=?", n, expression.c_str());
        else
            send_message("EXP", "%d %s=%s", n, expression.c_str(), printed(v).c_str());
        aval_free_value(v);
    } else if (word == "quit") {
        adbgDone = true;
        // A result of 0 cancels the program, but unlike exit the debugger is left running.
        adbgResult = 0;
        ArunHalted = 0;
        if (adbgStopped)
            send_message(nullptr, "program terminated by request");
        forget_position();
    } else if (word == "step" || word == "next") {
        if (!adbgStopped)
            return;
        // Ends the stop but leaves ArunHalted set and the position remembered. The machine
        // therefore calls debug_hook again, which decides whether a new line has been reached.
        adbgDone = true;
        adbgResult = 1;
        adbgNext = word == "next";
        aerr_clear();
        // With no instruction left there is nothing to step to, so the halt is lifted.
        if (!instruction_current()) {
            ArunHalted = 0;
            send_message(nullptr, "program finished");
        }
    } else if (word == "list") {
        for (int i = 0; i < aprg_break_max(); ++i) {
            const char *file;
            int line, column;
            // Break numbers can have gaps, so slots without a break point are skipped.
            if (aprg_get_break(i, &file, &line, &column))
                send_message("BREAK", "%d %s %d %d", i, file, line + 1, column + 1);
        }
    } else if (word == "where") {
        if (stopped)
            where();
    } else if (word == "update") {
        const char *slash = std::strrchr(argument.c_str(), '/');
        // Only the part after the last slash is compared: "lib/a.ksl" looks for break points held
        // under "a.ksl". An empty name matches nothing.
        std::string leaf = slash ? slash + 1 : argument;
        for (int i = 0; !leaf.empty() && i < aprg_break_max(); ++i) {
            const char *file;
            int line, column;
            if (aprg_get_break(i, &file, &line, &column) && leaf == file)
                send_message("MARK", "%d %d", line + 1, column + 1);
        }
    } else if (word == "stop") {
        ArunDebugEnabled = 1;
        ArunHalted = 1;
    } else if (word == "locals") {
        if (stopped) {
            list_frame(false);
            list_frame(true);
        }
    } else if (word == "frame") {
        int n = std::atoi(argument.c_str());
        // The limit is the depth recorded at the last report for frame 0. A number out of range,
        // or the frame already selected, gets no answer.
        if (n != adbgFrame && n >= 0 && n < adbgDepth) {
            adbgFrame = n;
            show_location();
        }
    } else if (word == "exit") {
        adbgDone = true;
        adbgResult = 0;
        ArunHalted = 0;
        // Killing the debugger clears peerRunning, so debug_hook sends no RESET line when it
        // leaves the stop.
        adbg_kill_debugger();
        forget_position();
        aprg_restart();
    } else {
        // Error 45: this line is its report to the debugger.
        send_message("ERROR", "%s: unknown debug command", word.c_str());
    }
}

// Called by the run-time machine while it is halted; 0 cancels the execution.
int debug_hook()
{
    // An error during print has already marked the answer as unknown, so the rest of that
    // evaluation is cancelled.
    if (adbgPrintError)
        return 0;
    const char *file = "";
    int line = -1, column = -1;
    bool current = arun_current_location(&file, &line, &column);
    if ((adbgFileSet || adbgLine >= 0) && !is_error_stop()) {
        // Stepping goes by source lines and, after next, over deeper calls.
        if (adbgNext && arun_num_stack() > adbgDepth)
            return 1;
        // Several operations can share a line. The column is not compared, so stepping moves on to
        // another line, not to the next operation.
        if (current && adbgFile == file && adbgLine == line)
            return 1;
    }
    // Without a debugger nobody could end the halt, so the execution is cancelled.
    if (!adbg_spawn_debugger())
        return 0;
    if (!current) {
        ArunHalted = 0;
        // A finished program leaves no stop position behind: the next program's
        // break points would be passed over as the same line or a deeper call.
        forget_position();
        adbgNext = false;
        if (adbgLevel == 0)
            send_message("DONE", "program finished");
        return 1;
    }
    // Only the outermost stop sends SETUP. A stop inside another announces its level before the
    // count goes up, and the leaving line is sent after it goes down, so both carry the same
    // number.
    if (adbgLevel == 0)
        peer->send("SETUP : null operation");
    else
        send_message(nullptr, "entering recursive debug...level %d", adbgLevel);
    ++adbgLevel;
    adbgDone = false;
    adbgResult = 1;
    adbgStopped = true;
    adbgFrame = 0;
    // The hooks must be in place before the pending error is reported, so that the debugger
    // receives the cause of the stop ahead of its location.
    ReportFunctions saved = install_hooks();
    report_pending_error();
    show_location();
    while (!adbgDone) {
        std::string command;
        // A lost peer or a failed read ends the stop with result 1, which does not cancel the
        // program.
        if (!peer || !peerRunning || !peer->read(&command)) {
            adbgDone = true;
            adbgResult = 1;
            break;
        }
        do_command(command);
    }
    restore_hooks(saved);
    --adbgLevel;
    if (adbgLevel == 0) {
        // Cleared only when the outermost stop ends, since an inner one returns to a program that
        // is still stopped.
        adbgStopped = false;
        if (peerRunning)
            peer->send("RESET : null operation");
    } else {
        send_message("DONE", "noprint");
        send_message(nullptr, "leaving recursive debug...level %d", adbgLevel);
    }
    return adbgResult;
}

// ---- the words

bool hook_installed()
{
    // The words below call this first: until adbg_initialize_debug has set the hook, they leave
    // error 60.
    if (ArunDebugger)
        return true;
    aerr_set("KSL", 60, "debug not available", nullptr);
    return false;
}

Value *afnlib_debugger()
{
    if (hook_installed())
        ArunHalted = 1;
    return nullptr;
}

Value *afnlib_set_debug()
{
    int32_t on = 1;
    // Without an argument debugging is switched on; with one, any value other than 0 switches it
    // on.
    if (hook_installed() && (arun_num_parm() < 1 || arun_get_int_parm(0, &on)))
        ArunDebugEnabled = on != 0;
    return nullptr;
}

Value *afnlib_set_break()
{
    std::string file;
    // Line and column count from one here and both default to 1, so a file name alone asks for its
    // beginning.
    int32_t line = 1, column = 1;
    if (!hook_installed() || !afnlib_string_arg(0, file) || (arun_num_parm() > 1 && !arun_get_int_parm(1, &line)) ||
        (arun_num_parm() > 2 && !arun_get_int_parm(2, &column)))
        return nullptr;
    autil_set_break(file.c_str(), line, column);
    return nullptr;
}

Value *afnlib_set_break_in()
{
    if (!hook_installed())
        return nullptr;
    TYPE_DEFINITION *type = nullptr;
    Value *function = nullptr;
    if (!arun_get_parm(0, &type, &function))
        return nullptr;
    // The function may be given by name. It is then looked up in the vocabulary of the second
    // argument, or in the default one, and the found value replaces the string, which is freed.
    if (type == AvalString) {
        std::string voc;
        if (arun_num_parm() > 1 && !afnlib_string_arg(1, voc)) {
            aval_free_value(function);
            return nullptr;
        }
        Value *found = autil_find_word_value(voc.empty() ? vocabulary() : voc.c_str(), aval_string_text(function));
        aval_free_value(function);
        function = found;
    }
    AprgFunctionData *data = aprg_function_data(function);
    // Only a compiled function that knows its source file can take a break point; for others
    // nothing is set and no error is raised here.
    const char *file = data && data->compiled && data->file ? aval_string_text(data->file) : nullptr;
    if (file && *file)
        autil_set_break(file, data->startLine + 1, 1);
    aval_free_value(function);
    return nullptr;
}

Value *afnlib_find_break()
{
    std::string file;
    int32_t line = 0, column = 0;
    if (!hook_installed() || !afnlib_string_arg(0, file) || !arun_get_int_parm(1, &line) ||
        !arun_get_int_parm(2, &column))
        return nullptr;
    int index = aprg_find_break(file.c_str(), line - 1, column - 1);
    if (index < 0) {
        aerr_set("KSL", 63, "break point not defined", "%s %d/%d", file.c_str(), line - 1, column - 1);
        return nullptr;
    }
    return aval_create_raw_integer(index);
}

Value *afnlib_get_break()
{
    int32_t index = 0, form = 0;
    if (!hook_installed() || !arun_get_int_parm(0, &index) || (arun_num_parm() > 1 && !arun_get_int_parm(1, &form)))
        return nullptr;
    const char *file;
    int line, column;
    if (!aprg_get_break(index, &file, &line, &column)) {
        aerr_set("KSL", 62, "break point does not exist", "%ld", (long)index);
        return nullptr;
    }
    // Form 0 gives file, line and column as one string, and 1, 2 and 3 give them singly. Other
    // forms give no value.
    switch (form) {
    case 0: {
        // A name too long for the buffer gives no value, rather than a string with its numbers cut
        // off.
        if (std::strlen(file) + 25 > 1024)
            return nullptr;
        char text[1024];
        std::snprintf(text, sizeof text, "%s %d %d", file, line + 1, column + 1);
        return aval_create_string(text);
    }
    case 1: return aval_create_string(file);
    case 2: return aval_create_raw_integer(line + 1);
    case 3: return aval_create_raw_integer(column + 1);
    default: return nullptr;
    }
}

Value *afnlib_delete_break()
{
    int32_t index = 0;
    if (!hook_installed() || !arun_get_int_parm(0, &index))
        return nullptr;
    if (!aprg_delete_break(index))
        aerr_set("KSL", 62, "break point does not exist", "%ld", (long)index);
    return nullptr;
}

Value *afnlib_num_breaks()
{
    if (!hook_installed())
        return aval_create_raw_integer(0);
    // This is the upper limit of the break numbers, not a count of those in use: a caller going
    // from 0 up to it may meet empty slots.
    return aval_create_raw_integer(aprg_break_max());
}

// The interrupt handler is installed around the outermost run while the
// debugger is attached, and the one it replaced is put back when the run ends.
struct sigaction previousInterrupt;
int runDepth = 0;
bool interruptInstalled = false;

// Only sets the run-time's flag (async-signal-safe); the machine halts before
// its next operation. A handler installed before is still called.
void adbg_interrupt(int signal, siginfo_t *info, void *context)
{
    ArunInterrupted = 1;
    // The flag tells which of the two handler members is valid. SIG_DFL, SIG_IGN and SIG_ERR are
    // markers, not functions, and must not be called.
    if (previousInterrupt.sa_flags & SA_SIGINFO) {
        if (previousInterrupt.sa_sigaction)
            previousInterrupt.sa_sigaction(signal, info, context);
    } else if (previousInterrupt.sa_handler != SIG_DFL && previousInterrupt.sa_handler != SIG_IGN &&
               previousInterrupt.sa_handler != SIG_ERR) {
        previousInterrupt.sa_handler(signal);
    }
}

void run_guard(int entering)
{
    if (entering) {
        // Nested runs are counted even if no handler is installed, so that entries and exits stay
        // paired. Only the first entry installs one, and only if debug_hook is the active
        // debugger.
        if (runDepth++ == 0 && ArunDebugger == debug_hook) {
            struct sigaction action {};
            action.sa_sigaction = adbg_interrupt;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            // Cleared before the handler goes in; clearing it afterwards could lose an interrupt
            // that had just arrived.
            ArunInterrupted = 0;
            interruptInstalled = sigaction(SIGINT, &action, &previousInterrupt) == 0;
        }
    } else if (runDepth > 0 && --runDepth == 0 && interruptInstalled) {
        // Done only if the installation succeeded; otherwise previousInterrupt holds nothing to
        // put back.
        sigaction(SIGINT, &previousInterrupt, nullptr);
        interruptInstalled = false;
    }
}

const WordDef kDebugWords[] = {
    {"debugger", 0, afnlib_debugger},       {"set_debug", 0, afnlib_set_debug},
    {"set_break", 0, afnlib_set_break},     {"set_break_in", 0, afnlib_set_break_in},
    {"find_break", 0, afnlib_find_break},   {"get_break", 0, afnlib_get_break},
    {"delete_break", 0, afnlib_delete_break}, {"num_breaks", 0, afnlib_num_breaks},
};
// The 8 is the number of entries in kDebugWords and has to change with that table.
const VocDef kDebugVocs[] = {{"KSL", nullptr, kDebugWords, 8}};
} // namespace

void adbg_set_peer(const AdbgPeer *newPeer)
{
    if (peer != newPeer)
        adbg_kill_debugger();
    peer = newPeer;
}

int adbg_initialize_debug(int on)
{
    // If the words can't be set up, the machine's hooks are left alone. The kill function is
    // handed over here so that the library can call it.
    if (!autil_initialize(adbg_kill_debugger, 0, nullptr, 1, kDebugVocs))
        return 0;
    ArunDebugger = debug_hook;
    ArunRunGuard = run_guard;
    ArunDebugEnabled = on != 0;
    return 1;
}

int adbg_spawn_debugger()
{
    // May be called repeatedly: a running debugger is neither started again nor sent a second
    // SETUP.
    if (peerRunning)
        return 1;
    if (!peer || !peer->start || !peer->start()) {
        peerRunning = false;
        return 0;
    }
    peerRunning = true;
    // Starting the debugger also switches debugging on, even if initialization left it off.
    ArunDebugEnabled = 1;
    peer->send("SETUP : null operation");
    return 1;
}

void adbg_kill_debugger()
{
    // Does nothing to a peer that isn't running. The kill function is optional, and the link
    // counts as down either way.
    if (peer && peerRunning && peer->kill)
        peer->kill();
    peerRunning = false;
}

// Takes a line and column counted from one and sets the break point at the place found for them in
// the compiled file.
int autil_set_break(const char *name, int line, int column)
{
    char path[4096];
    time_t time = 0;
    int kind = autil_find_file(name, path, sizeof path, &time);
    // A result of 2 leads to compiling first. If that fails, the error is reported at error levels
    // below 2, and the search below is still tried.
    if (kind == 2) {
        time_t tokenTime = 0;
        if (!autil_compile_file(path, sizeof path, time, &tokenTime) && AfnlibErrorLevel < 2)
            aerr_process_error("KSL", 52, "compiled KSL file not created", "%s", path);
    }
    std::string token = kind >= 2 ? path : "";
    // The locations are looked up in the compiled file: "lib/a.ksl" becomes "lib/a.ktf".
    if (token.size() > 4 && token.compare(token.size() - 4, 4, ".ksl") == 0)
        token.replace(token.size() - 3, 3, "ktf");
    char buffer[4096];
    std::snprintf(buffer, sizeof buffer, "%s", token.c_str());
    int foundLine = line - 1, foundColumn = column - 1;
    // File, line and column are passed for change, so the break point is set with the values that
    // come back, not those asked for.
    if (!token.empty() && aload_find_location(buffer, sizeof buffer, &foundLine, &foundColumn)) {
        std::string source = buffer;
        size_t dot = source.rfind('.');
        // The ending is removed only if the dot belongs to the last part of the path: "lib/a.ktf"
        // becomes "lib/a", but "lib.d/a" stays whole. ".ksl" is then added.
        if (dot != std::string::npos && source.find('/', dot) == std::string::npos)
            source = source.substr(0, dot);
        aprg_add_break((source + ".ksl").c_str(), foundLine, foundColumn);
    } else {
        aerr_clear();
        aerr_set("KSL", 61, "cannot set break point, location not found", "%s line %d, column %d", name, line,
                 column);
    }
    return !AerrFlag;
}
