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

ZV_NOT_AVAILABLE(deriv_access_all_data, "access_all_data")
ZV_NOT_AVAILABLE(deriv_access_data, "access_data")
ZV_NOT_AVAILABLE(deriv_cxform, "cxform")
ZV_NOT_AVAILABLE(deriv_dep_data, "dep_data")
ZV_NOT_AVAILABLE(deriv_dsexpr, "dsexpr")
ZV_NOT_AVAILABLE(deriv_dstoarray, "dstoarray")
ZV_NOT_AVAILABLE(do_access_all_data, "access_all_data")
ZV_NOT_AVAILABLE(do_access_data, "access_data")
ZV_NOT_AVAILABLE(do_cxform, "cxform")
ZV_NOT_AVAILABLE(do_dep_data, "dep_data")
ZV_NOT_AVAILABLE(do_dsexpr, "dsexpr")
ZV_NOT_AVAILABLE(do_dstoarray, "dstoarray")
ZV_NOT_AVAILABLE(do_get_attribute, "get_attribute")
ZV_NOT_AVAILABLE(do_get_block, "get_block")
ZV_NOT_AVAILABLE(do_get_max_points, "get_max_points")
ZV_NOT_AVAILABLE(do_index, "index")
ZV_NOT_AVAILABLE(do_names, "names")
ZV_NOT_AVAILABLE(do_read_lib, "read_lib")
ZV_NOT_AVAILABLE(do_stypexform, "stypexform")
ZV_NOT_AVAILABLE(do_transform, "transform")
