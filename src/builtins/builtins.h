// Built-in functions of netlist expressions.
#pragma once

void reinit_builtins();
// Registers the netlist built-in functions with the symbolic engine (the
// parser's start-up calls it through its services); null on success, else the
// engine's message.
const char *define_built_ins();
