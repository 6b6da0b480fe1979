// The microstrip cross junction that MSCROSS and MCROS share: its lumped
// circuit from the four widths and the substrate, and its Y.
#pragma once
#include "ardent_objects/userdefs.h"
#include "devices/distributed/distributed.h"

namespace distributed {

// Arm inductances L1..L4, the centre inductance (each half of the link
// between the two pairs' inner nodes), the port capacitances of ports 1 and
// 3 and of ports 2 and 4, and the centre capacitance: a cross's saved block.
struct CrossCircuit {
    double L[4] = {}, Lm = 0, C13 = 0, C24 = 0, Cc = 0;
};
CrossCircuit cross_circuit(const double W[4], const SubstrateData *s);
// The circuit's 4 x 4 Y at w (rows of 10; w below 1 rad/s is taken as 1).
void cross_admittance(double w, const CrossCircuit &c, cplx *Y);

// The evaluation entry both records share.
int evaluate_cross(const char *instance, const char *model, int mode, double w, double *out, int n,
                   UserParamValue *values, void *data, void **saved);
// Their parameter table: W1..W4 and the substrate.
extern ModelParamDef u_mscrosss_params[5];

} // namespace distributed
