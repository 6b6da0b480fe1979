// Error processor of the support layer: one pending error (class, number,
// message, detail), reporting through replaceable error, warning and message
// functions, and the exit hook that the interpreter installs.
#pragma once
#include <cstdio>

// Set while an error is recorded and not yet cleared.
extern int AerrFlag;

// A report function receives the class, the number, the message and the detail.
using AerrReportFn = void (*)(const char *errorClass, int number, const char *message, const char *detail);

void aerr_set(const char *errorClass, int number, const char *message, const char *detailFormat, ...)
    __attribute__((format(printf, 4, 5)));
// Reads the pending error; the texts stay owned by the processor. 0 when none is pending.
int aerr_get(const char **message, int *number, const char **detail);
const char *aerr_get_class();
void aerr_clear();
// Replaces the pending message text (used to put a location in front of it).
void aerr_replace_message(const char *message);
// Reports the pending error through the error function and clears it.
void aerr_report();
// Records and reports at once.
void aerr_process_error(const char *errorClass, int number, const char *message, const char *detailFormat, ...)
    __attribute__((format(printf, 4, 5)));
void aerr_process_warning(const char *errorClass, int number, const char *message, const char *detailFormat, ...)
    __attribute__((format(printf, 4, 5)));
void aerr_process_message(const char *errorClass, int number, const char *message, const char *detailFormat, ...)
    __attribute__((format(printf, 4, 5)));
// Exhausted memory is fatal.
[[noreturn]] void aerr_memory_error();

// The three report functions; each setter answers the previous one. Null restores the default,
// which writes "ERROR   <class><number> <message>: <detail>" (WARNING for warnings) to stderr.
AerrReportFn aerr_set_error_function(AerrReportFn fn);
AerrReportFn aerr_set_warning_function(AerrReportFn fn);
AerrReportFn aerr_set_message_function(AerrReportFn fn);
// The stream the default functions write to (stderr unless changed).
void aerr_set_stream(FILE *stream);
// Formats one report line the way the default functions write it (without the newline).
void aerr_format_report(char *buffer, size_t capacity, const char *kind, const char *errorClass, int number,
                        const char *message, const char *detail);
void aerr_set_exit_function(void (*fn)());
void aerr_run_exit_function();
