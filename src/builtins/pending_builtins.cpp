// Built-in functions whose subsystems are not in this build yet: each is
// registered under its name and refuses a call with a message naming it.
#include "builtins/builtin_functions.h"
#include "builtins/builtin_support.h"

namespace {

void not_available(ip_pvalue *result, const char *name)
{
    sym_clear_result(result);
    report_error("    function `%s': not available in this build", name);
}

} // namespace

#define ZV_NOT_AVAILABLE(function, name) \
    void function(ip_pvalue *result, ip_pvalue *, int) { not_available(result, name); }

ZV_NOT_AVAILABLE(deriv_dsexpr, "dsexpr")
ZV_NOT_AVAILABLE(deriv_dstoarray, "dstoarray")
ZV_NOT_AVAILABLE(do_dsexpr, "dsexpr")
ZV_NOT_AVAILABLE(do_dstoarray, "dstoarray")
