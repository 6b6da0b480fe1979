// Scalar numeric built-ins: functions that map one or a few numbers to a number.
#include <cmath>

#include "admin/admin.h"
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"

// Returns its argument and switches the transient to discrete time, where
// its points fall on the multiples of the output step.
void do_setDT(ip_pvalue *result, ip_pvalue *arguments, int)
{
    gsym_status = 0;
    sym_clear_result(result);
    if (!accept_scalar(result, &arguments[0], false))
        return;
    if (gCircuit)
        gCircuit->SetDTUsed = 1;
    set_real(result, real_value(&arguments[0]));
}
