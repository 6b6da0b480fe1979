// PC_Pad, a via pad's capacitance, and PC_Clear, a clearance hole's.
#pragma once
#include "ardent_objects/userdefs.h"

namespace pcb {

extern USER_MODEL u_pcpad;   // PC_Pad
extern USER_MODEL u_pcclear; // PC_Clear

} // namespace pcb
