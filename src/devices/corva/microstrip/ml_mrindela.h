// The elevated and bridged rectangular spiral inductors.
#pragma once
#include "ardent_objects/userdefs.h"

namespace corva {

// The spiral raised by Hi in air above the substrate on optional support
// posts (MRINDELA).
extern USER_MODEL u_mrindela;

} // namespace corva
