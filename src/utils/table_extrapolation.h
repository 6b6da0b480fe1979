// The indicator that an interpolation of a measured table went outside the
// table: the interpolation functions of netlist expressions raise it and
// never lower it; a table-driven device kind lowers it before its
// evaluations and warns when it finds it raised afterwards.
#pragma once

void raise_table_extrapolation();
void clear_table_extrapolation();
bool table_extrapolation_raised();
void reinit_table_extrapolation();
