// The site's own netlist functions and linear models. The shipped set defines
// the functions echo and value and declares no models.
#include <cstdio>
#include <cstring>
#include <string>

#include "parser/parse_records.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// A string result: a one-dimensional character array with its terminator.
bool set_string(ip_pvalue *result, const char *text)
{
    size_t length = std::strlen(text) + 1;
    int size = static_cast<int>(length);
    if (sym_set_dimensions(result, 1, &size) != 0)
        return false;
    result->type = SYM_CHARACTER;
    result->value.array = MMalloc(length);
    if (!result->value.array) {
        sym_clear_constant(result);
        return false;
    }
    std::memcpy(result->value.array, text, length);
    return true;
}

void do_echo(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_constant(result);
    const ip_pvalue *argument = count > 0 ? &arguments[0] : nullptr;
    if (!argument || !sym_is_string(argument)) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    char expanded[8192];
    const char *text = static_cast<const char *>(argument->value.array);
    if (!ExpandEnvVariables(expanded, sizeof expanded, text))
        std::snprintf(expanded, sizeof expanded, "%s", text);
    status_printf("%s\n", expanded);
    if (!set_string(result, expanded))
        sym_copy_constant(result, argument);
}

// One element of a scalar or one-dimensional value, as text.
bool append_element(std::string &out, const ip_pvalue *value, long i)
{
    char piece[96];
    bool scalar = value->ndims == 0;
    switch (value->type) {
    case SYM_INTEGER:
        std::snprintf(piece, sizeof piece, "%d", scalar ? value->value.i : static_cast<int *>(value->value.array)[i]);
        break;
    case SYM_REAL:
        std::snprintf(piece, sizeof piece, "%g", scalar ? value->value.r : static_cast<double *>(value->value.array)[i]);
        break;
    case SYM_COMPLEX: {
        const double *c = scalar ? value->value.c : static_cast<double *>(value->value.array) + 2 * i;
        std::snprintf(piece, sizeof piece, "(%g, %g)", c[0], c[1]);
        break;
    }
    case SYM_CHARACTER:
        std::snprintf(piece, sizeof piece, "%c", value->value.ch);
        break;
    default:
        return false;
    }
    out += piece;
    return true;
}

void do_value(ip_pvalue *result, ip_pvalue *arguments, int count)
{
    sym_clear_constant(result);
    const ip_pvalue *argument = count > 0 ? &arguments[0] : nullptr;
    if (!argument || argument->ndims > 1) {
        gsym_status = SYM_MISMATCHED_ARGUMENT;
        return;
    }
    std::string text;
    if (sym_is_string(argument)) {
        text = static_cast<const char *>(argument->value.array);
    } else {
        long n = argument->ndims == 0 ? 1 : sym_element_count(argument);
        for (long i = 0; i < n; ++i)
            if (!append_element(text, argument, i)) {
                gsym_status = SYM_MISMATCHED_ARGUMENT;
                return;
            }
    }
    if (!set_string(result, text.c_str()))
        gsym_status = SYM_OUT_OF_MEMORY;
}

BuiltInDesc echo_desc = {"echo", 1, nullptr, SymBody(&do_echo), 0x40, nullptr, 0,
                         "echo-arguments function", 0, nullptr, nullptr};
BuiltInDesc value_desc = {"value", 1, nullptr, SymBody(&do_value), 0x40, nullptr, 0,
                          "print-value function", 0, nullptr, nullptr};
} // namespace

BuiltInDesc *user_defined_function_descs[] = {&echo_desc, &value_desc, nullptr};

// Names and descriptions of the user-defined netlist functions; they are
// reserved like the built-in ones.
extern const char *const user_function_names[][2] = {
    {"echo", "echo-arguments function"},
    {"value", "print-value function"},
    {nullptr, nullptr},
};

namespace {
// The names a function registered without its own gets, so that help can
// show its arguments.
const char *shared_argument_names[] = {
    "A0",  "A1",  "A2",  "A3",  "A4",  "A5",  "A6",  "A7",  "A8",  "A9",  "A10", "A11", "A12", "A13",
    "A14", "A15", "A16", "A17", "A18", "A19", "A20", "A21", "A22", "A23", "A24", "A25", "A26", "A27",
    "A28", "A29", "A30", "A31", "A32", "A33", "A34", "A35", "A36", "A37", "A38", "A39",
};
} // namespace

const char *register_user_defined_functions()
{
    for (BuiltInDesc **d = user_defined_function_descs; *d; ++d) {
        if (!(*d)->argument_names && (*d)->argument_count >= 0 && 2 * (*d)->argument_count <= 40)
            (*d)->argument_names = shared_argument_names;
        if (sym_define_built_in(*d) != 0)
            return sym_message();
    }
    return nullptr;
}

// The hook in which a site declares its own linear models; none are shipped.
int declare_user_models(int x) { return x; }
int define_user_linear_models() { return declare_user_models(0); }
