// Newton-step limiting of junction and FET control voltages, used by the DC
// and transient loads of the nonlinear device kinds.
#pragma once

#include <cmath>

// The steps of tran_pnjlim that may change the voltage, for vc at least 0
// (out of line: they need a logarithm and run only when a junction may be
// limited).
int tran_pnjlim_step(double *v, double vold, double vt, double vc);

// The critical voltage as the junction limiter takes it: 0 where it is below.
inline double pnjlim_critical(double vc) { return vc < 0.0 ? 0.0 : vc; }

// Limits the new junction voltage *v against the previous one vold so that
// the exponential grows at most logarithmically per step above the critical
// voltage vc, which pnjlim_critical gave (a kind that keeps it per instance
// takes it so once, not at every load); vt is the emission voltage. Returns
// 1 when *v was changed, else 0. Inline for the common case of a voltage
// below vc or within two emission voltages of vold, which every junction of
// every Newton load goes through.
inline int tran_pnjlim_critical(double *v, double vold, double vt, double vc)
{
    const double value = *v;
    if (!(vold < 0.0 && value > 0.0) && (value <= vc || std::fabs(value - vold) <= 2.0 * vt))
        return 0;
    return tran_pnjlim_step(v, vold, vt, vc);
}
// The same for any critical voltage (taken as 0 when below 0).
inline int tran_pnjlim(double *v, double vold, double vt, double vc)
{
    return tran_pnjlim_critical(v, vold, vt, pnjlim_critical(vc));
}

// The piecewise-linear pass's region rule for one junction: the region's
// bit turns on when V rises above 26 emission voltages and off when it falls
// to 25 or below, so a junction between the two keeps its region. Returns 1
// when the bit changed.
inline int update_junction_region(int *region, int bit, double V, double emission_voltage)
{
    const bool on = (*region & bit) != 0;
    if (on && V <= 25 * emission_voltage) {
        *region &= ~bit;
        return 1;
    }
    if (!on && V > 26 * emission_voltage) {
        *region |= bit;
        return 1;
    }
    return 0;
}

// The intrinsic junctions of a bipolar transistor between Newton
// iterations: the base-emitter junction when it sits behind an emitter
// resistance, the base-collector one behind a collector resistance.
// `polarity` is -1 for a PNP. Mode 1 (first iteration) starts the
// base-emitter junction at its critical voltage and the base-collector one
// at 0; mode 2 limits each against its last value; any other mode limits
// nothing. The last values are updated, and the internal emitter and
// collector moved to the limited voltages. Returns 1 when it changed a
// junction voltage, else 0.
struct BipolarJunctions {
    int nodeB, nodeE, nodeC; // intrinsic base, emitter and collector
    double polarity;
    bool hasRe, hasRc;
    double vcritBE, vcritBC; // 0: that junction is not limited in mode 2
    double vtBE, vtBC;       // emission voltages
};
int limit_bipolar_junctions(const BipolarJunctions &j, double *x, double *lastVbe, double *lastVbc, int mode);

// Limits the new gate voltage *v of a FET against vold around its threshold
// vto, in steps that grow with the distance from the threshold. Returns 1
// when *v was changed, else 0.
int tran_fetlim(double *v, double vold, double vto);
