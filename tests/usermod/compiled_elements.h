// What the tests of compiled elements share: a registered kind by name, a
// real parameter slot, and the registration of a table of test elements the
// way the model index registers the shipped ones.
#pragma once

#include <cstring>

#include "ardent_objects/userdefs.h"
#include "devices/device_support.h"
#include "devices/devices.h"

inline DeviceDescriptor *registered_kind(const char *name)
{
    for (int k = 0; k < gDeviceCount; ++k)
        if (std::strcmp(gDeviceDescriptor[k]->name, name) == 0)
            return gDeviceDescriptor[k];
    return nullptr;
}

// A real slot's value; 0 when it holds none.
inline double real_param(const ArdentInfo *info, int k)
{
    return info->params[k].type == ARDENT_REAL ? info->params[k].value.real : 0.0;
}

// Registers `elements` once per registry (after building the registry when
// there is none yet); 1 when they are registered.
template <size_t Count> int register_elements(ARDENT_ELEMENT (&elements)[Count])
{
    if (gDeviceCount == 0)
        initialize_device_descriptors();
    if (registered_kind(elements[0].name))
        return 1;
    return load_elements(elements, static_cast<int>(Count));
}
