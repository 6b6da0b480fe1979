/*
 * Keeps the current error and warning as numeric codes and turns them into text. A fixed error
 * code selects an entry of a table, while free text given to sym_report_error or
 * sym_report_warning is copied into a buffer and marked by SYM_REPORTED. Errors and warnings share
 * that one buffer, so a reported text lasts only until the next report. A code with no text ends
 * the program through _SYM_internal_error.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sym/sym.h"
#include "utils/utils.h"

// Reading the message does not reset this; _SYM_copy_tree, for one, copies nothing while it is
// non-zero.
SymErrorTypeE gsym_status = 0;
int sym_warning = 0;
char sym_err_buf[1024];

namespace {

// An entry's position is its error code, so "divide by zero" is 3, and inserting or reordering
// entries shifts the texts of the codes after it. The null slots need codes that sym_message
// answers before it reaches the table.
const char *const messages[] = {
    "no error",
    "syntax error",
    "unbalanced parentheses",
    "divide by zero",
    "out of memory",
    "string too small to hold equation",
    "attempted logarithm of zero",
    "name too long",
    "name conflict",
    "incorrect number of function arguments",
    "function being redefined",
    "variable is undefined",
    "array index is out of bounds",
    "maximum number of function arguments exceeded",
    "attempted to raise zero to a non-positive power",
    "mismatched argument type",
    "function is not defined",
    "illegal argument type",
    "unsupported feature",
    "second- and higher-order derivatives not supported",
    "initialization error",
    "undefined derivative of user-defined function",
    "illegal derivative definition",
    "redefining derivative",
    "invalid argument name",
    "invalid function name",
    "array is undefined",
    "variable value not set",
    "array value not set",
    "invalid variable name",
    "invalid array name",
    "redefining a variable",
    "redefining an array",
    "invalid directory name",
    "undefined directory",
    "bad pathname",
    "directory stack is empty",
    "redefining an expression",
    "object is still referenced",
    "expression has not been defined",
    "not an expression",
    "not an array",
    "not a variable",
    "not a function",
    "circular reference exists",
    "variable list for derivative contains illegal entries",
    "directory not empty",
    "invalid expression name",
    "pointer not allowed in arithmetic expression",
    "function does not support arrays",
    "array not allowed in arithmetic expression",
    "variable of character type not allowed in arithmetic expression",
    "cannot decode expression with array constant in it",
    nullptr,  // 53: formatted into the report buffer
    nullptr,  // 54: the report buffer itself
    "context is not a string",
    "not a context",
    "taking index of non-array",
    "incorrect number of indices for array",
    "index is not integer-valued",
    "value of index exceeds size of array",
    "value of index is zero or negative",
    "array index depends on variable of differentiation",
    "variable number of arguments not allowed",
    "arrays not allowed in boolean expressions",
    "cannot use relational operators\n    (<, >, <=, >=) with complex numbers",
    "syntax error in if-then-else expression",
    "syntax error in boolean expression",
    "optional arguments not allowed for a SYM function",
    "default argument specified where value is required",
    "expressions nested too deeply",
};
constexpr int message_count = sizeof(messages) / sizeof(messages[0]);

void copy_report(const char *text)
{
    // strncpy fills the rest of the buffer with zeros, so a short text ends at its own terminator
    // and the newline at 1022 stays out of sight. A text of 1022 or more characters is cut to 1022
    // and ends in that newline.
    std::strncpy(sym_err_buf, text ? text : "", sizeof sym_err_buf);
    sym_err_buf[1022] = '\n';
    sym_err_buf[1023] = '\0';
}

}  // namespace

const char *sym_message()
{
    if (gsym_status == SYM_INTERNAL)
        return "serious internal SYM error--should never happen";
    if (gsym_status == SYM_UNCLOSED_STRING) {
        std::snprintf(sym_err_buf, sizeof sym_err_buf, "missing closing %c on string constant", '\'');
        return sym_err_buf;
    }
    if (gsym_status == SYM_REPORTED)
        return sym_err_buf;
    // _SYM_internal_error aborts, so the lookup below runs only with an index inside the table.
    if (gsym_status < 0 || gsym_status >= message_count)
        _SYM_internal_error("symerror", __LINE__);
    return messages[gsym_status];
}

void sym_report_error(const char *text)
{
    copy_report(text);
    gsym_status = SYM_REPORTED;
}

void sym_report_warning(const char *text)
{
    copy_report(text);
    sym_warning = SYM_REPORTED;
}

int sym_record_warning(int code) { return sym_warning = code; }

int sym_warning_status() { return sym_warning; }

const char *sym_warning_message()
{
    if (sym_warning == 0)
        return "no warning";
    if (sym_warning == SYM_REPORTED)
        return sym_err_buf;
    // Warnings have no table of texts: a code other than 0 or SYM_REPORTED ends here, and as the
    // call aborts, no return value is needed.
    _SYM_internal_error("symerror", __LINE__);
}

void _SYM_internal_error(const char *module, int line)
{
    FILE *stream = status_stderr();
    std::fputs("SYM: serious internal error caught", stream);
    std::fprintf(stream, " at line %d in \"%s\"\n", line, module);
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stream);
    gsym_status = SYM_INTERNAL;
    std::abort();
}
