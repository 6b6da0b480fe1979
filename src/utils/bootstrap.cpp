// Minimal bodies of the core services so that every folder links from the
// first commit; the full reporter, status output and allocator replace them.
#include <cstdlib>
#include <cstring>
#include <cstdint>

#include "qcl/qcl.h"
#include "utils/utils.h"

// Highest severity recorded so far; the functions here only raise it, apart from ClearErrors.
int gError = 0;

// Writes a headline and the formatted text to stdout, then hands level back so that callers can
// return it directly. design, instance and parameter are accepted but not printed. The call uses
// up args, so each variadic wrapper starts and ends its own list.
int PrintErrorMessagesUsingArgs(int level, const char *design, const char *instance,
                                const char *parameter, const char *where, const char *format,
                                va_list args)
{
    // A level 9 message lifts gError only to 4, whereas functional_record_error(9) lifts it to 9.
    if (level >= 4 && gError < 4)
        gError = 4;
    if (level == 0)
        return 0;
    std::fprintf(stdout, "\n%s%s%s.\n", level >= 4 ? "Error detected by the simulator" : "Warning detected by  the simulator",
                 where ? " in " : "", where ? where : "");
    if (format)
        std::vfprintf(stdout, format, args);
    return level;
}

int PrintErrorMessages(int level, const char *where, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = PrintErrorMessagesUsingArgs(level, nullptr, nullptr, nullptr, where, format, args);
    va_end(args);
    return result;
}

int PrintErrorMessagesLocation(int level, const char *design, const char *instance,
                               const char *parameter, const char *where, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = PrintErrorMessagesUsingArgs(level, design, instance, parameter, where, format, args);
    va_end(args);
    return result;
}

// Values of 9 and above survive, so the exhausted memory recorded by StringSave stays visible; the
// result is 1 either way.
int ClearErrors()
{
    if (gError < 9)
        gError = 0;
    return 1;
}

int functional_record_error(int level)
{
    if (level > gError)
        gError = level;
    return level;
}

int HandleOutOfMemoryError(unsigned, int level, const char *where)
{
    return PrintErrorMessages(level, where, nullptr);
}

int status_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(stdout, format, args);
    va_end(args);
    return n;
}

int status_puts(const char *text) { return std::fputs(text, stdout); }
int status_fflush(FILE *) { return std::fflush(stdout); }
FILE *status_stderr() { return stderr; }

// In the three allocators below a size of 0 becomes 1, so null means failure and MMrealloc with
// size 0 does not free the block.
void *MMalloc(size_t size) { return std::malloc(size ? size : 1); }
void *MMcalloc(size_t count, size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }
void *MMrealloc(void *block, size_t size) { return std::realloc(block, size ? size : 1); }
void MMfree(void *block) { std::free(block); }

// Copies text with its terminator; text must not be null. The caller owns the copy. On failure 9
// is recorded without printing a message.
char *StringSave(const char *text)
{
    size_t length = std::strlen(text) + 1;
    char *copy = static_cast<char *>(qcl_malloc(length));
    if (!copy) {
        functional_record_error(9);
        return nullptr;
    }
    std::memcpy(copy, text, length);
    return copy;
}
