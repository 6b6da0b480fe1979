// PC_Bend, coupled board lines turning through an angle, and PC_Corner,
// a right-angle corner whose arms may differ in widths and spacings.
#pragma once
#include <cstddef>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"
#include "devices/pcb/pcb_lines.h"

namespace pcb {

extern USER_MODEL u_mlbend;   // PC_Bend
extern USER_MODEL u_pccorner; // PC_Corner

// The 2n-port scattering matrix at 50 ohm (then the 2n references) of the
// group's lines bent through theta degrees (180 - the user's Angle: 180 is
// straight on), into out (out_values complex values); block is the
// instance's saved block. 0, or 5 after an error naming the instance.
int PCBbend(const char *instance, double w, const distributed::SubstrateData *substrate, const LineGroup &group,
            double theta_degrees, void *block, double *out, size_t out_values);

} // namespace pcb
