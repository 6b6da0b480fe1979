// Extension-language interpreter. Until it exists, a built-in stand-in of the
// simulator's configuration does what start-up needs of it.
#pragma once

struct VocDef;

// Runs the simulator's extension-language configuration (the stand-in announces
// its language version through SetSimulatorKSLversion).
void ksl_load_configuration();
// Name of the configuration that was loaded, for messages.
const char *ksl_configuration_name();
// Tests switch the built-in configuration off to see start-up refuse to run.
extern int ksl_builtin_configuration_enabled;
// The language version the stand-in announces.
constexpr double kBuiltinKslVersion = 1.0;

void aexpr_initialize();
void aexpr_reset_dm();
