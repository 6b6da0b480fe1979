// The script run-time's stack machine: the loop that runs an instruction
// list over the value stack and its frames (run_stack.cpp) with the
// operators of run_operators.cpp, the script's error handler, stepping and
// tracing for the debugger, interrupts, the runs a built-in asks for, and the
// locations errors are reported at.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "ksl/ksl_internal.h"
#include "ksl/run_machine.h"
#include "qcl/aerr.h"

int ArunHalted = 0;
int ArunDebugEnabled = 0;
int ArunTraceEnabled = 0;
int (*ArunDebugger)() = nullptr;
void (*ArunRunGuard)(int entering) = nullptr;
volatile std::sig_atomic_t ArunInterrupted = 0;
int ArunExpressionContextActive = 0;
const char *KSLerrFunction = nullptr;

namespace ksl_run {
std::string errorFunctionName;
} // namespace ksl_run

using namespace ksl_run;

namespace {

std::string aerrFileText;
// A location callback that places the error location itself, or null.
int (*aerrLocFn)(const char *file, int line, int column) = nullptr;
const char *aerrFile = nullptr;
int aerrLine = 0, aerrColumn = 0;

// Runs value instructions and sets up the operands of the next operation.
int stack_parameters()
{
    while (currInst && currInst->kind >= 0 && currInst->kind < 66 && opList[currInst->kind].instructionClass == 0) {
        opList[currInst->kind].handler(currInst->kind);
        if (AerrFlag)
            return 0; // a value instruction that failed stays current
    }
    if (!currInst)
        return 1;
    if (currInst->kind < 0 || currInst->kind >= 66) {
        aerr_set("KSL", 4, "illegal operation code", "op=%d", currInst->kind);
        return 0;
    }
    const OperatorRow &row = opList[currInst->kind];
    int n = row.instructionClass == 2 ? 1 : currInst->count;
    if (row.operandCount != -1 && row.operandCount != n) {
        aerr_set("KSL", 307, "parameter count mismatch", "%d for %s", n, row.name);
        return 0;
    }
    Frame &f = frame();
    if (count() - f.localBase - f.numLocals < n) {
        set_error(3, "parameter stack underflow");
        return 0;
    }
    firstParm = count() - n;
    return 1;
}

// The script's error handler: called with (number, message, opcode, file, line,
// column) when an operation fails; an answer that is not true turns the failed
// operation into null results and the run goes on.
Value *errorHandler = nullptr;

bool handled_by_error_handler(Instruction *at, size_t framesBefore)
{
    const char *message = "", *detail = "";
    int number = 0;
    aerr_get(&message, &number, &detail);
    std::string errorClass = aerr_get_class() ? aerr_get_class() : "KSL", text = message ? message : "",
                detailText = detail ? detail : "";
    std::string failedFunction = KSLerrFunction ? KSLerrFunction : "";
    Value *handler = errorHandler;
    errorHandler = nullptr;
    Value *arguments[] = {aval_create_raw_integer(number), aval_create_string(text.c_str()),
                          aval_create_raw_integer(at->kind),
                          aval_create_string(currFile && aval_string_text(currFile) ? aval_string_text(currFile) : ""),
                          aval_create_raw_integer(at->line + 1), aval_create_raw_integer(at->column + 1)};
    arun_push_temp(handler);
    for (Value *argument : arguments) {
        arun_push_temp(argument);
        aval_free_value(argument);
    }
    aerr_clear();
    int ok = arun_call_op(18, 7);
    if (!errorHandler)
        errorHandler = handler;
    else
        aval_free_value(handler);
    if (!ok)
        return false;
    Value *answer = arun_pop_temp();
    int32_t word = 0;
    bool keep = answer && (answer == AvalTrue || (answer->type != AvalBoolean && aval_integer_value(answer, &word) && word));
    aval_free_value(answer);
    if (keep) {
        aerr_set(errorClass.c_str(), number, text.c_str(), "%s", detailText.c_str());
        errorFunctionName = failedFunction;
        KSLerrFunction = failedFunction.empty() ? nullptr : errorFunctionName.c_str();
        return false;
    }
    drop_frames_to(framesBefore);
    drop_from(firstParm);
    for (int i = 0; i < opList[at->kind].resultCount; ++i)
        push_owned(nullptr);
    aerr_set_location(nullptr, 0, 0);
    KSLerrFunction = nullptr;
    advance();
    return true;
}

// Runs operations until the current instruction chain ends; 0 at the first failure.
// Before an operation while debugging: a break point at its position halts
// the machine, and a halted machine hands over to the debugger, whose 0
// cancels the execution.
// The last position reported by tracing: a trace line is written when the
// line or the file changes.
std::string tracedFile;
int tracedLine = -1;
// Set once the debugger has been shown the pending error, so that the calls
// it fails on the way out do not halt again for the same error.
bool errorShown = false;

const char *current_file_text() { return currFile && aval_string_text(currFile) ? aval_string_text(currFile) : ""; }

void trace_position(const char *file)
{
    if (tracedLine == currInst->line && tracedFile == file)
        return;
    tracedLine = currInst->line;
    tracedFile = file;
    const char *op = arun_op_name(currInst->kind);
    if (*file)
        aerr_process_warning("KSL", 21, "trace", "%s line %d, column %d in %s", file, currInst->line + 1,
                             currInst->column + 1, op);
    else if (currInst->line < 1)
        aerr_process_warning("KSL", 21, "trace", "column %d in %s", currInst->column + 1, op);
    else
        aerr_process_warning("KSL", 21, "trace", "line %d, column %d in %s", currInst->line + 1, currInst->column + 1,
                             op);
}

// Hands the halted machine to the debugger with tracing off; 0 cancels the execution.
int call_debugger()
{
    int tracing = ArunTraceEnabled;
    ArunTraceEnabled = 0;
    int go = ArunDebugger();
    ArunTraceEnabled = tracing;
    return go;
}

bool debug_check()
{
    if (!ArunDebugger) {
        ArunHalted = 0;
        return true;
    }
    const char *file = current_file_text();
    if (ArunTraceEnabled)
        trace_position(file);
    if (!ArunHalted && aprg_test_break(file, currInst->line, currInst->column)) {
        ArunHalted = 1;
        aerr_set_location(file, currInst->line, currInst->column);
        aerr_set("KSL", 17, "break point reached, program halted", "%s", "");
    }
    if (!ArunHalted)
        return true;
    int go = call_debugger();
    AerrFlag = 0;
    if (!go) {
        ArunHalted = 0;
        set_error(22, "current execution cancelled");
        // The cancellation ends every run it passes through without halting again.
        errorShown = true;
        return false;
    }
    return true;
}

// An operation failed while debugging: the debugger is shown the error at the
// failing operation. The operation cannot be passed over, so the execution
// still fails afterwards: with its own error when the debugger lets it go on,
// cancelled when the debugger says so.
void halt_at_error(const Instruction *at)
{
    if (errorShown || !ArunDebugEnabled || !ArunDebugger)
        return;
    const char *message = nullptr, *detail = nullptr;
    int number = 0;
    if (!aerr_get(&message, &number, &detail))
        return;
    std::string errorClass = aerr_get_class() ? aerr_get_class() : "KSL";
    std::string text = message ? message : "", more = detail ? detail : "";
    std::string file = current_file_text();
    // The debugger is shown the failing operation (a handler may have advanced past it).
    currInst = const_cast<Instruction *>(at);
    ArunHalted = 1;
    aerr_set("KSL", 17, "error reached, execution halted", "%s%04d %s%s%s", errorClass.c_str(), number, text.c_str(),
             more.empty() ? "" : ": ", more.c_str());
    aerr_set_location(file.c_str(), at->line, at->column);
    int go = call_debugger();
    errorShown = true;
    // The failed execution ends here, so there is nothing left to step through.
    ArunHalted = 0;
    if (!go) {
        aerr_clear();
        set_error(22, "current execution cancelled");
    } else {
        aerr_set(errorClass.c_str(), number, text.c_str(), "%s", more.c_str());
    }
    aerr_set_location(file.c_str(), at->line, at->column);
}

// The interrupt check of arun_set_interrupt_check, asked every
// kOperationsPerCheck operations: a counter test on the common path, so
// that a tight loop of the script costs no system call per operation.
int (*interruptCheck)() = nullptr;
constexpr unsigned kOperationsPerCheck = 256;
unsigned operationsSinceCheck = 0;
// Once an interrupt is seen every run open then fails, down to the outermost,
// so that a script's error handler or a built-in cannot carry on past it.
bool interruptPending = false;
int runDepth = 0;

struct RunDepth {
    RunDepth() { ++runDepth; }
    ~RunDepth()
    {
        if (--runDepth == 0)
            interruptPending = false;
    }
};

bool interrupted()
{
    if (!interruptPending && interruptCheck && ++operationsSinceCheck >= kOperationsPerCheck) {
        operationsSinceCheck = 0;
        interruptPending = interruptCheck() != 0;
    }
    if (!interruptPending)
        return false;
    set_error(22, "execution interrupted");
    if (currInst)
        aerr_set_location(current_file_text(), currInst->line, currInst->column);
    return true;
}

int run_loop()
{
    RunDepth depth;
    for (;;) {
        AerrFlag = 0;
        if (!stack_parameters()) {
            if (currInst)
                aerr_set_location(currFile ? aval_string_text(currFile) : "", currInst->line, currInst->column);
            return 0;
        }
        if (!currInst)
            return 1;
        if (ArunInterrupted) {
            // An interrupt halts the program before this operation and hands it to the debugger.
            ArunInterrupted = 0;
            if (ArunDebugger) {
                ArunDebugEnabled = 1;
                ArunHalted = 1;
            }
        }
        if (ArunDebugEnabled && !debug_check())
            return 0;
        if (interrupted())
            return 0;
        KSLerrFunction = nullptr;
        Instruction *at = currInst;
        size_t framesBefore = frames.size();
        opList[currInst->kind].handler(currInst->kind);
        if (AerrFlag) {
            aerr_set_location(currFile ? aval_string_text(currFile) : "", at->line, at->column);
            if (!errorHandler || !handled_by_error_handler(at, framesBefore)) {
                halt_at_error(at);
                return 0;
            }
        }
        errorShown = false;
    }
}

struct SavedRegisters {
    Instruction *inst;
    Value *file;
    int first;
    size_t frameCount, runFrames;
};
SavedRegisters save() { return {currInst, currFile, firstParm, frames.size(), runFrames}; }
void restore(const SavedRegisters &s)
{
    currInst = s.inst;
    currFile = s.file;
    firstParm = s.first;
    runFrames = s.runFrames;
}
} // namespace

int arun_interrupt_requested() { return interrupted() ? 1 : 0; }

void arun_set_interrupt_check(int (*check)())
{
    interruptCheck = check;
    operationsSinceCheck = 0;
}

int arun_initialize()
{
    if (!ArunStackRef) {
        ArunStackRef = aval_new_type("stackref", 4);
        ArunStackRef->get = stackref_get;
        ArunStackRef->put = stackref_put;
    }
    return 1;
}

int arun_set_error_handler(Value *handler)
{
    if (handler && !aprg_function_data(handler))
        return 0;
    aval_free_value(errorHandler);
    errorHandler = aval_dup_value(handler);
    return 1;
}

Value *arun_get_error_handler() { return aval_dup_value(errorHandler); }

void arun_clear_stack()
{
    aval_free_value(errorHandler);
    errorHandler = nullptr;
    drop_frames_to(1);
    drop_from(0);
    frames.clear();
    frames.push_back(Frame{});
    runFrames = 1;
    currInst = nullptr;
    currFile = nullptr;
    firstParm = -1;
    AerrFlag = 0;
}


int arun_execute_instruction_list(Instruction *first, Value *file)
{
    if (!first)
        return 1;
    SavedRegisters saved = save();
    int base = count();
    if (base == 0 && frames.size() == 1) {
        reset_dim_queues();
        tracedFile.clear();
        tracedLine = -1;
        errorShown = false;
    }
    currInst = first;
    currFile = file;
    firstParm = base;
    runFrames = frames.size();
    if (ArunRunGuard)
        ArunRunGuard(1);
    int ok = run_loop();
    if (ArunRunGuard)
        ArunRunGuard(0);
    if (ok && ArunHalted && ArunDebugEnabled && ArunDebugger) {
        // A program that ends while stepping: the debugger hears that it finished.
        currInst = nullptr;
        call_debugger();
        ArunHalted = 0;
    }
    if (!ok) {
        drop_frames_to(saved.frameCount);
        drop_from(base);
    }
    restore(saved);
    return ok;
}

namespace {
// Takes the top list and its file for a run; false (both released) when an
// error is pending.
bool take_top_list(Instruction **list, Value **file)
{
    *file = aprg_get_file();
    *list = aprg_pop_instruction_list();
    if (!AerrFlag)
        return true;
    aprg_free_inst_list(*list);
    aval_free_value(*file);
    return false;
}
} // namespace

int arun_exec_inst_list()
{
    Value *file = nullptr;
    Instruction *list = nullptr;
    if (!take_top_list(&list, &file))
        return 0;
    int ok = arun_execute_instruction_list(list, file);
    aprg_free_inst_list(list);
    aval_free_value(file);
    return ok;
}

int arun_exec_inst_list_in_caller()
{
    if (frames.size() < 2)
        return arun_exec_inst_list();
    Value *file = nullptr;
    Instruction *list = nullptr;
    if (!take_top_list(&list, &file))
        return 0;
    const Frame &caller = frames[frames.size() - 2];
    Frame view;
    view.base = caller.base;
    view.numArgs = caller.numArgs;
    view.localBase = caller.localBase;
    view.numLocals = caller.numLocals;
    view.argNames = aval_dup_value(caller.argNames);
    view.localNames = aval_dup_value(caller.localNames);
    view.alias = true;
    size_t depth = frames.size();
    frames.push_back(view);
    int ok = arun_execute_instruction_list(list, file);
    // The view owns no stack slots: only its names go with it.
    if (frames.size() > depth) {
        aval_free_value(frames[depth].argNames);
        aval_free_value(frames[depth].localNames);
        frames.erase(frames.begin() + (long)depth);
    }
    aprg_free_inst_list(list);
    aval_free_value(file);
    return ok;
}

int arun_call_op(int op, int n)
{
    if (op < 0 || op >= 66) {
        aerr_set("KSL", 4, "illegal operation code", "op=%d", op);
        return 0;
    }
    if (n < 0) {
        aerr_set("KSL", 5, "illegal parameter count", "%d", n);
        return 0;
    }
    if (count() - frame().localBase - frame().numLocals < n) {
        set_error(3, "desired parameter count unavailable");
        return 0;
    }
    SavedRegisters saved = save();
    Instruction temporary{};
    temporary.kind = op;
    temporary.count = (int16_t)n;
    temporary.line = currInst ? currInst->line : -1;
    temporary.column = currInst ? currInst->column : -1;
    currInst = &temporary;
    int base = count() - n;
    if (ArunRunGuard)
        ArunRunGuard(1);
    int ok = run_loop();
    if (ArunRunGuard)
        ArunRunGuard(0);
    if (!ok) {
        drop_frames_to(saved.frameCount);
        drop_from(base);
    } else if (op == 19 && count() > base) {
        drop_from(count() - 1);
    }
    restore(saved);
    return ok;
}

const char *arun_op_name(int op) { return op >= 0 && op < 66 ? opList[op].name : "unknown"; }

int arun_op_class(int op) { return op >= 0 && op < 66 ? opList[op].instructionClass : -1; }

int arun_op_counts(int op, int *operands, int *results)
{
    if (op < 0 || op >= 66)
        return 0;
    *operands = opList[op].operandCount;
    *results = opList[op].resultCount;
    return 1;
}
int arun_parm_error(int number, int i, const char *message)
{
    int wasPending = AerrFlag;
    if (number == 321 && firstParm >= 0 && firstParm < count()) {
        Value *first = stack[(size_t)firstParm];
        if (first && first->type == AvocWord) {
            aerr_set("KSL", number, message, "%s", avoc_word_name(first));
            return 1;
        }
    }
    int op = currInst ? currInst->kind : -1;
    bool call = op == 18 || op == 19;
    const char *noun = call ? "argument" : "operand";
    std::string name;
    // A built-in's frame below the current run belongs to the built-in that runs it, not to this code.
    bool frameOfRun = frames.size() > runFrames || !frame().builtin;
    if (call && frameOfRun) {
        Value *names = frame().argNames;
        int length = aval_list_length(names);
        if (length > i && i >= 0) {
            Value *item = nullptr;
            aval_get_list_item(names, length - i - 1, &item);
            if (aval_string_text(item))
                name = aval_string_text(item);
            aval_free_value(item);
        }
    }
    // A built-in reads its arguments while its own frame is current; code
    // that a built-in runs (a loaded file's top level) names its own operands.
    bool inBuiltin = frames.size() > 1 && frameOfRun && frame().builtin;
    if (inBuiltin && !call)
        noun = "argument", call = true;
    int k = i + 1;
    const char *suffix = (i == 0 || (i >= 20 && i % 10 == 0))   ? "st"
                         : (i == 1 || (i >= 21 && i % 10 == 1)) ? "nd"
                         : (i == 2 || (i >= 22 && i % 10 == 2)) ? "rd"
                                                                : "th";
    int operandCount = currInst ? currInst->count : 0;
    if (inBuiltin)
        operandCount = frame().numArgs + 1;
    char detail[256];
    if (operandCount < (call ? 3 : 2))
        std::snprintf(detail, sizeof detail, "%s", noun);
    else if (!name.empty())
        std::snprintf(detail, sizeof detail, "%s %s", noun, name.c_str());
    else if (call || i >= 2)
        std::snprintf(detail, sizeof detail, "%d%s %s", k, suffix, noun);
    else
        std::snprintf(detail, sizeof detail, "%s %s", i == 0 ? "left" : "right", noun);
    aerr_set("KSL", number, message, "%s", detail);
    return wasPending ? 0 : 1;
}

void aerr_set_location(const char *file, int line, int column)
{
    aerrFileText = file ? file : "";
    aerrFile = file ? aerrFileText.c_str() : nullptr;
    aerrLine = line;
    aerrColumn = column;
}

int aerr_has_location() { return aerrFile != nullptr; }

int aerr_add_location()
{
    const char *message;
    int number;
    const char *detail;
    if (!aerr_get(&message, &number, &detail))
        return 0;
    if (aerrLocFn) {
        // The installer places the location itself.
        int result = aerrLocFn(aerrFile, aerrLine, aerrColumn);
        KSLerrFunction = nullptr;
        aerrFile = nullptr;
        return result;
    }
    if (aerrFile) {
        char prefix[1200];
        bool readable = *aerrFile && access(aerrFile, R_OK) == 0;
        int line = aerrLine + 1, column = aerrColumn + 1;
        if (KSLerrFunction) {
            if (*aerrFile && readable)
                std::snprintf(prefix, sizeof prefix, "(%s line %d, column %d in %s) ", aerrFile, line, column, KSLerrFunction);
            else if (*aerrFile)
                std::snprintf(prefix, sizeof prefix, "(%s) ", KSLerrFunction);
            else if (aerrLine < 1)
                std::snprintf(prefix, sizeof prefix, "(column %d in %s) ", column, KSLerrFunction);
            else
                std::snprintf(prefix, sizeof prefix, "(line %d, column %d in %s) ", line, column, KSLerrFunction);
        } else {
            if (*aerrFile && readable)
                std::snprintf(prefix, sizeof prefix, "(%s line %d, column %d) ", aerrFile, line, column);
            else if (*aerrFile)
                std::snprintf(prefix, sizeof prefix, "(%s) ", aerrFile);
            else if (aerrLine < 1)
                std::snprintf(prefix, sizeof prefix, "(column %d) ", column);
            else
                std::snprintf(prefix, sizeof prefix, "(line %d, column %d) ", line, column);
        }
        std::string full = std::string(prefix) + message;
        if (full.size() < 1024)
            aerr_replace_message(full.c_str());
    }
    KSLerrFunction = nullptr;
    aerrFile = nullptr;
    return 1;
}

// The frame `level` calls below the running built-in (level 1 is the function
// that called it); null for the top level or beyond it.
void aerr_get_location(const char **file, int *line, int *column)
{
    *file = aerrFile;
    *line = aerrLine;
    *column = aerrColumn;
}

int (*aerr_location_fn(int (*callback)(const char *file, int line, int column)))(const char *, int, int)
{
    auto previous = aerrLocFn;
    aerrLocFn = callback;
    return previous;
}
