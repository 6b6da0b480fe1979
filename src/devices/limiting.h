// Newton-step limiting of junction and FET control voltages, used by the DC
// and transient loads of the nonlinear device kinds.
#pragma once

#include <cmath>

// The steps of tran_pnjlim that may change the voltage, for vc at least 0
// (out of line: they need a logarithm and run only when a junction may be
// limited).
int tran_pnjlim_step(double *v, double vold, double vt, double vc);

// Limits the new junction voltage *v against the previous one vold so that
// the exponential grows at most logarithmically per step above the critical
// voltage vc (taken as 0 when below 0); vt is the emission voltage. Returns 1
// when *v was changed, else 0. Inline for the common case of a voltage below
// vc or within two emission voltages of vold, which every junction of every
// Newton load goes through.
inline int tran_pnjlim(double *v, double vold, double vt, double vc)
{
    if (vc < 0.0)
        vc = 0.0;
    const double value = *v;
    if (!(vold < 0.0 && value > 0.0) && (value <= vc || std::fabs(value - vold) <= 2.0 * vt))
        return 0;
    return tran_pnjlim_step(v, vold, vt, vc);
}

// Limits the new gate voltage *v of a FET against vold around its threshold
// vto, in steps that grow with the distance from the threshold. Returns 1
// when *v was changed, else 0.
int tran_fetlim(double *v, double vold, double vto);
