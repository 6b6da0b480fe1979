// The engine shared by the coupled-inductor models COUPLR2 and COUPLR3:
// nw windings with frequency-dependent loss resistance, winding k from
// terminal k - 1 (its dotted end) to terminal k - 1 + nw.
#pragma once
#include "ardent_objects/userdefs.h"

struct CouplerDesign {
    const char *model; // "COUPLR2" or "COUPLR3", the prefix of its messages
    int windings;      // 2 or 3
};

// Builds and checks the private record from the instance's parameters;
// 1 when they are acceptable, 0 after reporting the first one that is not.
int coupler_pre_analysis(ArdentInfo *info, const CouplerDesign &design);
// The 2 nw x 2 nw admittance matrix at angular frequency w: the DC
// conductances of the windings up to 1 rad/s, the coupled lossy inductors
// above. 1, or 0 when the private record cannot be built.
int coupler_compute_y(ArdentInfo *info, double w, double *Y, const CouplerDesign &design);
// Releases the private record; 0 when there was none.
int coupler_post_analysis(ArdentInfo *info);
// The transient definition's entry: the framework's convolution of the
// frequency response carries the couplers in transient, so it adds nothing.
int coupler_analyze_tr(ArdentInfo *info, double *voltages);
