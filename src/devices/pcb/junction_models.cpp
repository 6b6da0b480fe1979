// The entries the junction models share (see junction_models.h).
#include "devices/pcb/junction_models.h"

namespace pcb {

int junction_query(int, int, UserParamValue *, void *, void **, void *result)
{
    if (result)
        static_cast<UserQueryResult *>(result)->type = 0;
    return 1;
}

int junction_refused(const char *instance, const char *model, int mode, int ports, int expected)
{
    const char *name = instance ? instance : "";
    if (mode & (USER_MODE_LINE | USER_MODE_LAPLACE)) {
        PrintError(2, "In component `%s': the %s has no time-domain form of its own.\n", name, model);
        return kEvalFailed;
    }
    if (ports != expected) {
        PrintError(2, "In component `%s': the %s needs %d terminals, not %d.\n", name, model, expected, ports);
        return kEvalFailed;
    }
    return 0;
}

} // namespace pcb
