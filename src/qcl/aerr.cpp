#include "qcl/aerr.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

int AerrFlag = 0;

namespace {
struct PendingError {
    std::string errorClass, message, detail;
    int number = 0;
};
PendingError pending;
FILE *reportStream = nullptr;
void (*exitFunction)() = nullptr;

void write_report(const char *kind, const char *errorClass, int number, const char *message, const char *detail)
{
    char line[2048];
    aerr_format_report(line, sizeof line, kind, errorClass, number, message, detail);
    FILE *stream = reportStream ? reportStream : stderr;
    std::fprintf(stream, "%s\n", line);
    std::fflush(stream);
}
void default_error(const char *c, int n, const char *m, const char *d) { write_report("ERROR", c, n, m, d); }
void default_warning(const char *c, int n, const char *m, const char *d) { write_report("WARNING", c, n, m, d); }
void default_message(const char *c, int n, const char *m, const char *d) { write_report("MESSAGE", c, n, m, d); }
AerrReportFn errorFunction = default_error, warningFunction = default_warning, messageFunction = default_message;

std::string format_detail(const char *format, va_list args)
{
    if (!format)
        return "";
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}

AerrReportFn swap_function(AerrReportFn &slot, AerrReportFn fn, AerrReportFn fallback)
{
    AerrReportFn previous = slot;
    slot = fn ? fn : fallback;
    return previous;
}
} // namespace

void aerr_format_report(char *buffer, size_t capacity, const char *kind, const char *errorClass, int number,
                        const char *message, const char *detail)
{
    if (detail && *detail)
        std::snprintf(buffer, capacity, "%-8s%s%04d %s: %s", kind, errorClass ? errorClass : "", number,
                      message ? message : "", detail);
    else
        std::snprintf(buffer, capacity, "%-8s%s%04d %s", kind, errorClass ? errorClass : "", number,
                      message ? message : "");
}

void aerr_set(const char *errorClass, int number, const char *message, const char *detailFormat, ...)
{
    va_list args;
    va_start(args, detailFormat);
    pending.detail = format_detail(detailFormat, args);
    va_end(args);
    pending.errorClass = errorClass ? errorClass : "";
    pending.number = number;
    pending.message = message ? message : "";
    AerrFlag = 1;
}

int aerr_get(const char **message, int *number, const char **detail)
{
    if (!AerrFlag)
        return 0;
    if (message)
        *message = pending.message.c_str();
    if (number)
        *number = pending.number;
    if (detail)
        *detail = pending.detail.c_str();
    return 1;
}

const char *aerr_get_class() { return pending.errorClass.c_str(); }
void aerr_clear() { AerrFlag = 0; }
void aerr_replace_message(const char *message) { pending.message = message ? message : ""; }

void aerr_report()
{
    if (!AerrFlag)
        return;
    AerrFlag = 0;
    errorFunction(pending.errorClass.c_str(), pending.number, pending.message.c_str(), pending.detail.c_str());
}

void aerr_process_error(const char *errorClass, int number, const char *message, const char *detailFormat, ...)
{
    va_list args;
    va_start(args, detailFormat);
    std::string detail = format_detail(detailFormat, args);
    va_end(args);
    aerr_set(errorClass, number, message, "%s", detail.c_str());
    aerr_report();
}

void aerr_process_warning(const char *errorClass, int number, const char *message, const char *detailFormat, ...)
{
    va_list args;
    va_start(args, detailFormat);
    std::string detail = format_detail(detailFormat, args);
    va_end(args);
    warningFunction(errorClass, number, message, detail.c_str());
}

void aerr_process_message(const char *errorClass, int number, const char *message, const char *detailFormat, ...)
{
    va_list args;
    va_start(args, detailFormat);
    std::string detail = format_detail(detailFormat, args);
    va_end(args);
    messageFunction(errorClass, number, message, detail.c_str());
}

void aerr_memory_error()
{
    std::fprintf(stderr, "Fatal: out of memory\n");
    std::abort();
}

AerrReportFn aerr_set_error_function(AerrReportFn fn) { return swap_function(errorFunction, fn, default_error); }
AerrReportFn aerr_set_warning_function(AerrReportFn fn) { return swap_function(warningFunction, fn, default_warning); }
AerrReportFn aerr_set_message_function(AerrReportFn fn) { return swap_function(messageFunction, fn, default_message); }
void aerr_set_stream(FILE *stream) { reportStream = stream; }
void aerr_set_exit_function(void (*fn)()) { exitFunction = fn; }
void aerr_run_exit_function()
{
    if (exitFunction)
        exitFunction();
}
