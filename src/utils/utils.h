// Core services every subsystem calls: the message reporter, status output,
// the program's allocator and small string helpers.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdio>

// Message levels: 1 message, 2-3 warning, 4+ error (5 usual, 7 singular matrix,
// 8 no convergence, 9 insufficient memory), 10 fatal.
extern int gError;
int PrintErrorMessages(int level, const char *where, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int PrintErrorMessagesLocation(int level, const char *design, const char *instance,
                               const char *parameter, const char *where, const char *format, ...)
    __attribute__((format(printf, 6, 7)));
int PrintErrorMessagesUsingArgs(int level, const char *design, const char *instance,
                                const char *parameter, const char *where, const char *format,
                                va_list args);
int ClearErrors();
int functional_record_error(int level);
int HandleOutOfMemoryError(unsigned request, int level, const char *where);

// Status output: all user-visible text goes through here.
int status_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int status_puts(const char *text);
int status_fflush(FILE *stream);
FILE *status_stderr();

// The program's allocator.
void *MMalloc(size_t size);
void *MMcalloc(size_t count, size_t size);
void *MMrealloc(void *block, size_t size);
void MMfree(void *block);

// Heap copy of a string (support-library heap); null with level 9 on exhausted memory.
char *StringSave(const char *text);
