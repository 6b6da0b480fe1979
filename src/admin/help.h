// The built-in help of -h.
#pragma once
#include <cstdio>

#include "utils/records.h"

// Prints the help of -h for a topic (a kind, "all", "functions", "variables",
// "expressions", "help"; none: the list of kinds) and exits with status 0.
[[noreturn]] void Help(const char *topic);
int HelpTopic(const char *topic);
void PrintParamDescrpt(FILE *out, const ParamDef *p);
void functions_help(FILE *out);
void variables_help(FILE *out);
void expressions_help(FILE *out);
// The synopsis suffix -h prints after a kind's terminals; a device family
// whose kinds describe their time-domain form installs its own (null puts
// the plain one back).
void set_kind_help_suffix(void (*suffix)(FILE *out, const DeviceDescriptor *kind));
