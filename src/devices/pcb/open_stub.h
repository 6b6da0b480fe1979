// PC_OpenStub, the open-ended board line, and its open-end extension.
#pragma once
#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"
#include "xsec/xsec.h"

namespace pcb {

extern USER_MODEL u_pcopenstub; // PC_OpenStub

// The length (m) by which the open end of a strip of width W on `layer`
// lengthens the line of per-length matrices `lines` at w (rad/s).
double OpenStubExt(double w, const distributed::SubstrateData &substrate, int layer, double W,
                   const xsec::LineParameters &lines);

} // namespace pcb
