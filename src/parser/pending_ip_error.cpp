// Minimal parser reporter until the parser's own reporting lands: maps the
// parser's message kinds to message levels and stops the program for the
// kinds that end a run.
#include <cstdarg>
#include <cstdlib>

#include "parser/line_input.h"
#include "utils/utils.h"

void ip_error(int kind, const char *format, ...)
{
    if (kind <= 0)
        return;
    static const int kLevels[] = {0, 3, 5, 6, 9, 10};
    int level = kind <= 5 ? kLevels[kind] : 10;
    va_list args;
    va_start(args, format);
    PrintErrorMessagesUsingArgs(level, nullptr, nullptr, nullptr, nullptr, format, args);
    va_end(args);
    if (kind >= 4)
        std::exit(1);
}
