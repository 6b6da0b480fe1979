// The site's own netlist functions and linear models. The shipped set defines
// the functions echo and value and declares no models.
#include "parser/parse_records.h"

// Names and descriptions of the user-defined netlist functions; they are
// reserved like the built-in ones.
extern const char *const user_function_names[][2] = {
    {"echo", "echo-arguments function"},
    {"value", "print-value function"},
    {nullptr, nullptr},
};
