// Temporary stand-in until the built-in function table exists.
#include "builtins/builtins.h"

void reinit_builtins() {}
