// The closed forms of the special lines that their linear models evaluate:
// the slot line's wavelength ratio and impedance, the coax's line values
// with the internal impedance of its conductors, and the broadside pair's
// modes. Internal to the folder.
#pragma once
#include "devices/distributed/line_math.h"

namespace distributed {

// Garg and Gupta's slot line of width W on H of Er at w (rad/s): the
// guide-wavelength ratio lambda' / lambda0 and the impedance in ohms.
void ComputeSLOTTL(double w, double W, double H, double Er, double *ratio, double *Z0);
// The coax of centre radius A, bore Ri and outside Ro, plated T of Cond1 on
// Cond2, at w (raised to 1 rad/s): its lossless impedance, propagation
// constant and characteristic admittance per metre.
void ComputeCOAXTL(double A, double Ri, double Ro, double T, double Cond2, double Cond1, double Er, double Mur,
                   double TanD, double w, double *Z0, cplx *gamma, cplx *Yc);
// The broadside pair of width W on both faces of a sheet H of Es in a
// cavity of height B filled with Ec: mode impedances and permittivities.
void BroadsideCTL(double H, double W, double B, double Es, double Ec, double *Zo, double *Ze, double *eo,
                  double *ee);
// A guide's two-port of impedance zc and propagation constant gamma: EGTL,
// with the two ends left uncoupled where e^(gamma L) would overflow.
void guide_line(cplx zc, cplx gamma, double length, cplx *Y);

// A strip on a suspended substrate: its series resistance per metre (0 for
// perfect or thin metal), impedance, effective permittivity, relative
// velocity and the frequency at which the skin depth equals the thickness.
struct SuspendedLine {
    double r, z0, eeff, v, fskin;
};
SuspendedLine StaticSuspendedSubZ0(double W, const SubstrateData *substrate);
// A symmetric pair of such strips S apart: mode impedances, relative
// velocities, resistances per metre and the skin frequency.
struct SuspendedPair {
    double ze, zo, ve, vo, re, ro, fskin;
};
SuspendedPair StaticSuspendedSubZeZo(double H, double Er, double Hu, double Hl, double T, double Mur, double Cond,
                                     double W, double S);

// The dielectric conductance per metre of a mode of impedance z whose
// filling (effective permittivity) is eps, on a dielectric of er and tand;
// 0 without loss or without dielectric (er <= 1).
double mode_dielectric_g(double w, double er, double tand, double eps, double z);
// A linear model's answer is refused when any entry of its n x n block (and
// its references in S form) is not a finite number: false after the error
// naming the instance.
bool finite_result(const char *name, const char *model, int mode, int n, const double *out);
// The answer of a model from its matrix M: Y, or S with the reference z at
// every port; 1, or 5 when it is not finite.
int line_result(const char *name, const char *model, int mode, int n, double *out, const cplx *M, double z);

} // namespace distributed
