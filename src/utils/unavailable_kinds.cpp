// The built-in kinds that are not built yet: the registry gives them these
// create entries, and the reader, the flattener and the help text recognise
// them by that entry.
#include <cstdio>

#include "qcl/qcl.h"
#include "utils/records.h"
#include "utils/utils.h"

namespace {

void report_unavailable(char **error, const DeviceDescriptor *kind)
{
    if (!error)
        return;
    char text[160];
    std::snprintf(text, sizeof text, "`%s' is not available in this build.", kind ? kind->name : "");
    qcl_free(*error);
    *error = StringSave(text);
}

} // namespace

int CreateUnavailableInstance(InstKnot *instance, int, ip_param *, char **error)
{
    report_unavailable(error, instance && instance->model ? instance->model->descriptor : nullptr);
    return 0;
}

ModelKnot *CreateUnavailableModel(const char *, ModelKnot *anchor, int, ip_param *, char **error)
{
    report_unavailable(error, anchor ? anchor->descriptor : nullptr);
    return nullptr;
}

bool device_kind_available(const DeviceDescriptor *kind)
{
    return !kind || kind->CreateInstance != CreateUnavailableInstance;
}
