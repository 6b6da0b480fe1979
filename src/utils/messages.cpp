// The one message reporter: composes the header that names the program, the
// place and the running analysis, keeps the stored error level, suppresses
// repeated and excess warnings and hands the text to the status output.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/records.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

int gError = 0;
FatalExitHook gFatalExitHook = nullptr;

namespace {

// The warning store: distinct warning texts of the current circuit.
char **CurWarnings = nullptr;
// The capacity of CurWarnings; NumWarnings counts its filled entries, which are contiguous from
// index 0.
int MaxNumWarnings = 0;
int NumWarnings = 0;

// Instance names of the operating-point warnings of one check.
char **smokeName = nullptr;

// The circuit's own level takes precedence over gError whenever a circuit is current.
int *stored_level()
{
    return gCircuit ? &gCircuit->ErrorLevel : &gError;
}

// printf into a string of whatever length the text needs, so no caller text
// can overrun a fixed composition buffer.
void append_vformat(std::string &out, const char *format, va_list args)
{
    if (!format)
        return;
    va_list copy;
    // Formatting uses up an argument list, so the first try works on a copy and leaves args for
    // the second pass.
    va_copy(copy, args);
    char small[512];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0)
        return;
    if ((size_t)n < sizeof small) {
        out.append(small, (size_t)n);
        return;
    }
    size_t start = out.size();
    // The extra byte takes the terminator and is trimmed afterwards: a text of 600 characters
    // grows the string by 601, then cuts it back to 600.
    out.resize(start + (size_t)n + 1);
    std::vsnprintf(&out[start], (size_t)n + 1, format, args);
    out.resize(start + (size_t)n);
}

void append_format(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void append_format(std::string &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    append_vformat(out, format, args);
    va_end(args);
}

// Warnings and messages put the name straight after their lead-in, whose
// trailing blank then doubles before " the simulator".
void append_program(std::string &out)
{
    out += gProgramName ? gProgramName : " the simulator";
}

void append_context(std::string &out)
{
    if (!gCircuit)
        return;
    if (gCircuit->StageName) {
        out += " during ";
        out += gCircuit->StageName;
    }
    if (gCircuit->InstanceName) {
        out += " `";
        out += gCircuit->InstanceName;
        out += "'";
    }
}

// Null until set_singular_locator is called; without it the row and column stay 0 and the
// singular-matrix text names no place.
void (*singularLocator)(SparseMatrix *matrix, int *row, int *col) = nullptr;

void append_singular(std::string &out)
{
    out += "    Matrix is singular";
    int row = 0, col = 0;
    if (gCircuit && gCircuit->Matrix && singularLocator)
        singularLocator(gCircuit->Matrix, &row, &col);
    // Orders the pair and treats 0 as no name: row 5 and column 2 report both 2 and 5, row 0 and
    // column 3 report only 3, and equal indices are named once.
    int low = row < col ? row : col;
    int high = row < col ? col : row;
    const char *lowName = SignalName(low);
    const char *highName = SignalName(high);
    if (high == 0) {
        out += ".\n";
    } else if (low != 0 && low != high) {
        out += " (detected between nodes or branches `";
        out += lowName ? lowName : "?";
        out += "' and `";
        out += highName ? highName : "?";
        out += "').\n";
    } else {
        out += " (detected at node or branch `";
        out += highName ? highName : "?";
        out += "').\n";
    }
}

// The output is flushed before the hook runs, because the hook may not come back; if it returns,
// the process exits here.
[[noreturn]] void end_program(int status)
{
    status_fflush(stdout);
    if (gFatalExitHook)
        gFatalExitHook(status);
    std::exit(status);
}

} // namespace

namespace {
void (*layoutStart)(int status) = nullptr;
void (*layoutEnd)() = nullptr;

// In layout mode a report travels between "$wak" and "$end" lines, and its
// level raises the request's status: 0 up to level 4, 2 up to 8, 3 above.
void display_report(int level, const char *design, const char *instance, const char *parameter, const char *text)
{
    // Both brackets must be set, so that an opening line is not sent without its closing one.
    bool bracketed = processing_for_layout && layoutStart && layoutEnd;
    if (bracketed)
        layoutStart(level <= 4 ? 0 : level <= 8 ? 2 : 3);
    status_display(level, design, instance, parameter, text, 1);
    if (bracketed)
        layoutEnd();
}
} // namespace

void set_singular_locator(void (*locate)(SparseMatrix *matrix, int *row, int *col)) { singularLocator = locate; }

void set_layout_message_brackets(void (*start)(int status), void (*end)())
{
    layoutStart = start;
    layoutEnd = end;
}

// The central path of reporting: it merges the new level with the stored one, decides whether to
// print, composes the text and displays it. The return value is the merged level, which can be
// higher than the one passed.
int PrintErrorMessagesUsingArgs(int level, const char *design, const char *instance,
                                const char *parameter, const char *where, const char *format,
                                va_list args)
{
    status_flush_message_maybe();
    int *stored = stored_level();
    int before = *stored;
    // A level recorded earlier without a report surfaces here: with 9 stored by
    // functional_record_error, a level 2 warning is reported as level 9, insufficient memory.
    int effective = level > before ? level : before;
    // Only the fact of an error survives a report: levels from 4 up are stored as 4, lower ones as
    // 0.
    int keep = effective >= 4 ? 4 : 0;
    gError = keep;
    if (gCircuit)
        gCircuit->ErrorLevel = keep;
    // Once an error has been reported, the stored 4 silences later reports until ClearErrors
    // resets it; levels 6 and 10 still get through.
    if ((before == 4 || effective == 0) && effective != 6 && effective != 10)
        return effective;

    std::string text;
    if (effective >= 4) {
        text += "\nError";
        if (gProgramName) {
            text += " detected by ";
            text += gProgramName;
        } else {
            text += " detected by the simulator";
        }
        if (where) {
            text += " in ";
            text += where;
        }
        append_context(text);
        text += ".\n";
        // Levels 7 to 9 have fixed texts, so the caller's format is not used for them.
        if (effective == 7) {
            append_singular(text);
        } else if (effective == 8) {
            text += "    No convergence.\n";
        } else if (effective == 9) {
            text += "    Insufficient memory available.\n";
            if (gResourceUsageRequested < 1)
                gResourceUsageRequested = 1;
        } else {
            append_vformat(text, format, args);
        }
        display_report(effective, design, instance, parameter, text.c_str());
        // Happens after the text is displayed. Layout and tuning runs carry on and get the level
        // back instead.
        if (effective >= 10 && !processing_for_layout && !processing_for_tune)
            end_program(-1);
        return effective;
    }

    // The formatted body alone, without the header, identifies a warning, so the same text from
    // another place counts as a repeat.
    std::string key;
    append_vformat(key, format, args);
    // Level 1 messages bypass the duplicate store and the warning limits.
    if (effective != 1) {
        if (AddWarningToList(key.c_str()))
            return effective;
        // Past setup and outside initialization, a new warning is shown only if the circuit asks
        // for all warnings and the store is below its limit. NumWarnings normally includes this
        // text already, as it was stored just above.
        if (gCircuit && gCircuit->SetUpFinished && gCircuit->StageName &&
            std::strcmp(gCircuit->StageName, "initialization") != 0) {
            if (!(gCircuit->GiveAllWarnings && NumWarnings < gCircuit->MaxWarnings))
                return effective;
        }
    }
    text += effective == 1 ? "\nMessage from " : "\nWarning detected by ";
    append_program(text);
    if (where) {
        text += " in ";
        text += where;
    }
    if (gCircuit && gCircuit->StageName)
        append_context(text);
    text += ".\n";
    // Level 2 prints a fixed sentence; the formatted text served only to detect repeats.
    if (effective == 2)
        text += "    Matrix is ill-conditioned.\n";
    else
        text += key;
    display_report(effective, design, instance, parameter, text.c_str());
    return effective;
}

int PrintErrorMessages(int level, const char *where, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = PrintErrorMessagesUsingArgs(level, nullptr, nullptr, nullptr, where, format, args);
    va_end(args);
    (void)result;
    // Callers get back the level they passed, even if a stored error raised or silenced the
    // report.
    return level;
}

int PrintErrorMessagesLocation(int level, const char *design, const char *instance,
                               const char *parameter, const char *where, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    PrintErrorMessagesUsingArgs(level, design, instance, parameter, where, format, args);
    va_end(args);
    return level;
}

// Levels of 9 and above are kept. The result is 1 if the global level or the circuit's was reset.
int ClearErrors()
{
    int globalCleared = 0;
    if (gError < 9) {
        gError = 0;
        globalCleared = 1;
    }
    if (!gCircuit)
        return globalCleared;
    if (gCircuit->ErrorLevel < 9) {
        gCircuit->ErrorLevel = 0;
        return 1;
    }
    return globalCleared;
}

// Looks at the circuit passed in, which need not be the current one, and then at the global level.
// Levels up to 3 are messages and warnings.
int ErrorsOccurred(CircuitData *circuit)
{
    if (circuit && circuit->ErrorLevel > 3)
        return 1;
    return gError > 3;
}

int WarningsOccurred() { return NumWarnings > 0; }

// Raises the stored level without printing and never lowers it; the next report picks it up.
int functional_record_error(int level)
{
    int *stored = stored_level();
    if (level > *stored)
        *stored = level;
    return level;
}

// Marks the store as empty without freeing anything; CleanupErrorMessages releases the texts first
// and then calls this.
void InitErrorMessages()
{
    CurWarnings = nullptr;
    MaxNumWarnings = 0;
    NumWarnings = 0;
}

void CleanupErrorMessages()
{
    if (CurWarnings) {
        for (int i = 0; i < NumWarnings; ++i)
            qcl_free(CurWarnings[i]);
        qcl_free(CurWarnings);
    }
    InitErrorMessages();
}

// After this, texts that were already shown count as new and can be reported again.
void FlushWarningMessages()
{
    if (gCircuit && NumWarnings > 0) {
        CleanupErrorMessages();
        InitErrorMessages();
    }
}

// Returns 1 when the caller should stay silent, because the text is a repeat or the store is full.
// The answer 0 covers a newly stored text, but also a missing circuit and a failed allocation, so
// that a warning is not lost for those reasons.
int AddWarningToList(const char *text)
{
    if (!gCircuit)
        return 0;
    int maxWarnings = gCircuit->MaxWarnings;
    if (!CurWarnings) {
        // At least one slot is allocated, even when the circuit's limit is 0.
        int capacity = maxWarnings > 1 ? maxWarnings : 1;
        CurWarnings = static_cast<char **>(qcl_calloc((size_t)capacity, sizeof(char *)));
        if (!CurWarnings) {
            functional_record_error(9);
            return 0;
        }
        MaxNumWarnings = capacity;
        NumWarnings = 0;
    } else if (MaxNumWarnings < maxWarnings) {
        char **grown = static_cast<char **>(qcl_realloc(CurWarnings, (size_t)maxWarnings * sizeof(char *)));
        if (!grown) {
            functional_record_error(9);
            return 0;
        }
        for (int i = MaxNumWarnings; i < maxWarnings; ++i)
            grown[i] = nullptr;
        CurWarnings = grown;
        MaxNumWarnings = maxWarnings;
    }
    for (int i = 0; i < NumWarnings; ++i)
        if (std::strcmp(CurWarnings[i], text) == 0)
            return 1;
    if (NumWarnings >= MaxNumWarnings)
        return 1;
    // With room left, this applies only if the limit is below the capacity, as with a limit of 0
    // and a capacity of 1. The text is not stored, and the caller's own limit check decides.
    if (gCircuit->SetUpFinished && gCircuit->StageName &&
        std::strcmp(gCircuit->StageName, "initialization") != 0 && NumWarnings >= maxWarnings)
        return 0;
    char *copy = StringSave(text);
    if (!copy)
        return 0;
    CurWarnings[NumWarnings++] = copy;
    return 0;
}

int InitSmokeName()
{
    // One slot more than the limit, so that indices 0 to MaxWarnings are all valid.
    int slots = (gCircuit ? gCircuit->MaxWarnings : 10) + 1;
    smokeName = static_cast<char **>(qcl_calloc((size_t)slots, sizeof(char *)));
    if (!smokeName) {
        PrintErrorMessages(9, nullptr, nullptr);
        return 0;
    }
    return 1;
}

// The slot is not range-checked and must lie between 0 and the MaxWarnings that InitSmokeName saw.
const char *GetSmokeName(int slot)
{
    return smokeName ? smokeName[slot] : nullptr;
}

// Slots fill from the top down, so lowest is the next free one. With a limit of 10 and two names
// in slots 10 and 9, lowest is 8 and the loop frees 9 and 10. The limit must be the same as in
// InitSmokeName.
int DeinitSmokeName(int lowest, int overflowed)
{
    int maxWarnings = gCircuit ? gCircuit->MaxWarnings : 10;
    if (!smokeName)
        return lowest;
    if (lowest != maxWarnings)
        for (int slot = lowest + 1; slot <= maxWarnings; ++slot) {
            qcl_free(smokeName[slot]);
            smokeName[slot] = nullptr;
        }
    // Slot 0 is released separately when the caller says that it was used for the overflow.
    if (overflowed) {
        qcl_free(smokeName[0]);
        smokeName[0] = nullptr;
    }
    qcl_free(smokeName);
    smokeName = nullptr;
    return lowest;
}

// Stores one warning text in the caller's array and its instance name in the parallel smokeName
// array, then moves the slot index down. A negative index means there is no room, and nothing is
// stored.
void AddStrangeWarning(const char *text, const char *instance, char **slots, int *nextSlot,
                       int *count)
{
    int slot = *nextSlot;
    if (slot < 0)
        return;
    size_t length = std::strlen(text);
    char *textCopy = static_cast<char *>(qcl_malloc(length + 2));
    if (textCopy)
        std::memcpy(textCopy, text, length + 1);
    slots[slot] = textCopy;
    char *nameCopy = instance ? StringSave(instance) : nullptr;
    if (smokeName)
        smokeName[slot] = nameCopy;
    else
        qcl_free(nameCopy);
    *nextSlot = slot - 1;
    // The slot is used up even when a copy fails, but the warning is counted only if both copies
    // were made.
    if (textCopy && (nameCopy || !instance))
        ++*count;
    else
        functional_record_error(9);
}

// Displays the text directly and returns to its caller. The stored 10 stays behind, so a following
// PrintErrorMessages call of whatever level is treated as level 10.
void PanicMessage(const char *sourceFile, int line)
{
    if (!processing_for_layout)
        status_printf("\n");
    if (gCircuit)
        gCircuit->ErrorLevel = 10;
    else
        gError = 10;
    std::string text = "Fatal error: Internal simulator error detected";
    if (gCircuit && gCircuit->StageName) {
        text += " during ";
        text += gCircuit->StageName;
        if (gCircuit->InstanceName) {
            text += " `";
            text += gCircuit->InstanceName;
            text += " '";
        }
    }
    // The source position is shown only in mode 0.
    if (ORRX_mode == 0)
        append_format(text, " at %s:%d.\n\n", sourceFile, line);
    status_display(10, nullptr, nullptr, nullptr, text.c_str(), 1);
}

int SystemErrorMessage(int level, const char *format, const char *argument)
{
    // Saved first, because the calls below may change errno.
    int savedErrno = errno;
    if (level == 0)
        return 0;
    // Stores 4 as a reported error does, which silences most later reports until the errors are
    // cleared.
    if (level > 3) {
        if (gCircuit)
            gCircuit->ErrorLevel = 4;
        else
            gError = 4;
    }
    std::string text = level > 3 ? "\nError: " : "\nWarning: ";
    if (format) {
        // The format carries exactly one %s for the argument.
        append_format(text, format, argument ? argument : "");
    }
    if (savedErrno > 0) {
        const char *system = std::strerror(savedErrno);
        if (system && *system) {
            text += ".\n    ";
            // Remembers where the system's text starts so that its first letter can be
            // capitalized, as in "no such file" becoming "No such file".
            size_t at = text.size();
            text += system;
            if (text[at] >= 'a' && text[at] <= 'z')
                text[at] = (char)(text[at] - 'a' + 'A');
        }
    }
    text += ".\n";
    status_display(level, nullptr, nullptr, nullptr, text.c_str(), 1);
    return level;
}

// Units are powers of 1024: 1536 bytes give 1.5 kilobytes, and 1048576 bytes give 1.0 megabytes.
void mem_units(int bytes, double *amount, const char **unit)
{
    if (bytes < 1024) {
        *amount = bytes;
        *unit = "bytes";
    } else if (bytes >= 1048576) {
        *amount = bytes / 1048576.0;
        *unit = "megabytes";
    } else {
        *amount = bytes / 1024.0;
        *unit = "kilobytes";
    }
}

int HandleOutOfMemoryError(unsigned request, int level, const char *where)
{
    // Levels other than 9 go through the ordinary report without a text of their own.
    if (level != 9)
        return PrintErrorMessages(level, where, nullptr);
    long objActive = 0, chunks = 0, bytesActive = 0, bytesAllocated = 0, maxActive = 0;
    MMstats(&objActive, &chunks, &bytesActive, &bytesAllocated, &maxActive);
    // Adds one and a half times the failed request to the memory already held: 3145728 bytes plus
    // a request of 1048576 make 4718592, shown as 4.5 megabytes.
    double total = (double)bytesAllocated + 1.5 * (double)request;
    // Capped at the largest int, because mem_units takes an int and converting a larger double is
    // undefined.
    int bytes = total > 2147483647.0 ? 2147483647 : (int)total;
    double amount = 0;
    const char *unit = "bytes";
    mem_units(bytes, &amount, &unit);
    // Reported as level 5 because level 9 would replace this advice with its fixed sentence; the
    // caller still gets 9 back.
    PrintErrorMessages(5, where,
                       "    Insufficient memory available:  Approximately %.1f %s of memory\n"
                       "    was allocated before the simulator ran out of memory.\n"
                       "    If a harmonic balance analysis is being attempted, try lowering\n"
                       "    the values of the \"Order\" and \"MaxOrder\" attributes on the analysis\n"
                       "    component.\tAlternatively, either increase the amount of available swap\n"
                       "    space on your system, or increase the kernel parameter that controls the\n"
                       "    maximum allowed size of a process' data segment (talk to your site system\n"
                       "    administrator to determine which one needs to be done).\n",
                       amount, unit);
    return level;
}
