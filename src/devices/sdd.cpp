// Symbolically defined device "SDD" (placeholder while being written).
#include "devices/device_support.h"

DeviceDescriptor gSDD_Descriptor = {"SDD", "Symbolically Defined Device", 0, nullptr, -2, nullptr, 0,
                                    nullptr, kClassNonlinear, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, kDeviceMarker};
void reinit_sdd() {}
