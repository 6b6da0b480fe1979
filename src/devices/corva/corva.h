// The older linear element library: its element records (USER_MODEL, each
// registered as a device kind through the linear-model table) and the shared
// routines other families call.
#pragma once
#include "ardent_objects/userdefs.h"
#include "devices/corva/lib_func.h"
#include "devices/line_element.h"

namespace corva {

// Transmission lines.
extern USER_MODEL u_tlin, u_tlin4, u_tlinp, u_tlinp4, u_clin, u_clinp, u_coax, u_rclin;
// Lumped elements with a quality factor.
extern USER_MODEL u_capq, u_indq, u_plcq, u_slcq;
// Chip capacitors.
extern USER_MODEL u_dicap, u_dilabmlc;
// PIN diodes in their small-signal form.
extern USER_MODEL u_pin, u_pin2;
// The substrate-independent SMT capacitor (lengths in mils).
extern USER_MODEL u_unicap;
// The air-core solenoid, its tapped form, and the rectangular spiral.
extern USER_MODEL u_airind1, u_tapind1, u_rind;
// Rectangular waveguide.
extern USER_MODEL u_rwg, u_rwgindf, u_rwgt;

// The 4 x 4 admittance of a symmetric coupled pair from its even- and
// odd-mode two-port entries (line a from terminal 1 to 4, b from 2 to 3).
void symcpl_to_y(const LineResult &even, const LineResult &odd, double *out);
// The square root of x + jy with a non-negative imaginary part (a series form
// when |y| is small against |x|).
void z_g(double x, double y, double *re, double *im);
// The series resistance r and reactance x of inductance l with quality factor
// q given at wq, in mode 1, 2 or 3 at w (up to 1 rad/s counts as DC); modes 2
// and 3 replace q by the quality factor of the frequency-dependent part.
void q_123l(int mode, double l, double *q, double wq, double rdc, double w, double *r, double *x);
// The TE10 mode of a rectangular guide of inside A x B filled with Er, Mur
// (loss tangents TanD, TanM, conductivity Sigma), walls of resistivity rho:
// the power-voltage impedance and alpha, beta per metre at w.
void rwg_te10(double a, double b, double er, double rho, double w, double tand, double tanm, double mur, double sigma,
              cplx *zc, double *alpha, double *beta);
// The SMT capacitor's board: per-mil capacitance and inductance of a
// microstrip of width w on er, h (mils), and Wheeler's impedance at w/h = r.
void subs_parameters(double er, double h, double w, double *cp, double *lp);
double calc_zo(double er, double r);

} // namespace corva
