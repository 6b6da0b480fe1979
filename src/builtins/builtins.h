// Built-in functions of netlist expressions.
#pragma once

void reinit_builtins();
