// Built-in stand-in of the simulator's extension-language configuration. The
// real configuration is a script that, among other things, tells the simulator
// which language version it was written for; start-up refuses to run without it.
#include "admin/admin.h"
#include "ksl/ksl.h"

int ksl_builtin_configuration_enabled = 1;

void ksl_load_configuration()
{
    if (ksl_builtin_configuration_enabled)
        SetSimulatorKSLversion(kBuiltinKslVersion);
}

const char *ksl_configuration_name()
{
    return ksl_builtin_configuration_enabled ? "(built-in configuration)" : "(null file name)";
}

void aexpr_initialize() {}
void aexpr_reset_dm() {}
