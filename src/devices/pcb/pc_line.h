// The board-line models: PC_Line, a group of coupled lines on a multilayer
// board, and coupling, which solves the lines of several PC_Line instances
// that run side by side as one group.
#pragma once
#include <vector>

#include "ardent_objects/userdefs.h"
#include "devices/pcb/pcb_lines.h"

namespace pcb {

// The parameter rows of a line group: N sizes the arrays; an array takes N
// values, a value given without an index filling them all.
inline constexpr UserParamSizing kSizedByLineCount = {0x21, 0};
constexpr ModelParamDef line_count_param()
{
    return {"N", nullptr, nullptr, 0xd, USER_INTEGER | USER_ARRAY_LENGTH, 0.11, 1, 0, nullptr, nullptr};
}
constexpr ModelParamDef line_array_param(const char *name, int attributes, double lower, double fallback)
{
    return {name, nullptr, nullptr, attributes, USER_REAL_ARRAY | USER_ARRAY_AT_CREATION, lower, fallback, 0, nullptr,
            &kSizedByLineCount};
}
// W (required), Layer (default 1) and S (default 0).
constexpr ModelParamDef width_array_param(const char *name) { return line_array_param(name, 0xf, 1e-6, 0); }
constexpr ModelParamDef layer_array_param() { return line_array_param("Layer", 0x5, 0.11, 1); }
constexpr ModelParamDef gap_array_param(const char *name) { return line_array_param(name, 0x7, 1e-6, 0); }

extern USER_MODEL u_pclin;    // PC_Line
extern USER_MODEL u_coupling; // coupling

// The lines of a PC_Line's values (N, W, Layer, S): false after an error
// naming the instance when N does not match the terminals or an array is
// short.
bool read_line_group(const char *instance, const UserParamValue *values, int terminals, LineGroup *group);

// N of a line group's values: false after an error naming the instance
// when it is below 1 or the instance has not 2N terminals.
bool line_count(const char *instance, const UserParamValue &v, int terminals, int *N);
// The first n values of an array parameter; false when it has fewer.
bool array_values(const UserParamValue &v, int n, std::vector<double> *out);
// Layer numbers given as reals, truncated; false after an error naming the
// instance for a value below 1 or not a number.
bool layer_numbers(const char *instance, const std::vector<double> &values, std::vector<int> *layers);

} // namespace pcb
