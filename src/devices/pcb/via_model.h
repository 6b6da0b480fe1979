// The closed forms of the board family's vias (see via_model.cpp).
#pragma once

namespace pcb {

// The partial inductances of N vias of length `length' and radius
// `radius' in a row at centre spacing `spacing' into L (N x N, row-major,
// the diagonal and upper triangle written), and the resistance of each
// plated tube (thickness `plating', conductivity `cond') into R. A length
// below 1e-8 m leaves both untouched (the vias are shorts); a plating too
// thin to count, or a conductivity above 1e20 S/m, gives R = 0. false when
// a plating that counts has no positive conductivity (its resistance would
// be infinite).
bool calc_via_ind_and_res(int N, double length, double radius, double cond, double plating, double spacing,
                          double *L, double *R);

} // namespace pcb
