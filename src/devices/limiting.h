// Newton-step limiting of junction and FET control voltages, used by the DC
// and transient loads of the nonlinear device kinds.
#pragma once

// Limits the new junction voltage *v against the previous one vold so that
// the exponential grows at most logarithmically per step above the critical
// voltage vc (taken as 0 when below 0); vt is the emission voltage. Returns 1
// when *v was changed, else 0.
int tran_pnjlim(double *v, double vold, double vt, double vc);

// Limits the new gate voltage *v of a FET against vold around its threshold
// vto, in steps that grow with the distance from the threshold. Returns 1
// when *v was changed, else 0.
int tran_fetlim(double *v, double vold, double vto);
