// What the library's coplanar waveguide elements share: the coplanar
// substrate they read, the quasi-static impedance and effective permittivity
// of a coplanar line on a substrate of finite height (with or without a
// ground plane under it), the metal-thickness correction, the conductor-loss
// factor by the incremental-inductance rule and its blend with the strip's
// resistance at low frequency, the dielectric loss, the capacitances and
// inductance of the coplanar discontinuities, and the line two-port ended in
// a capacitance or an inductance.
#pragma once

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

// The single and grounded lines, the centre-conductor gap, the line with
// its open end, with its end gap, the open and the shorted stub.
extern USER_MODEL u_cpw, u_cpwg, u_cpwcgap, u_cpwef, u_cpwegap, u_cpwoc, u_cpwsc;
// The couplers of two and of four centre conductors.
extern USER_MODEL u_cpwcpl2, u_cpwcpl4;

// The coplanar substrate of an instance: Er, Mur, H, T, the resistivity
// 1/Cond, TanD and Rough.
struct CpwSubstrate {
    double er, mur, h, t, rho, tand, rough;
};
// False after the error naming the instance when it has no substrate or
// one that is not a coplanar substrate.
bool cpw_substrate(const char *instance, const char *model, const void *data, CpwSubstrate *out);

// Z0 and eeff of the line of centre width W and gaps G on a substrate of
// height H; 1, or 0 when the elliptic ratio fails (outputs unset). The
// grounded form has a ground plane under the substrate.
int z_e_cpw(double H, double er, double W, double G, double *z0, double *eeff);
int z_e_cpwg(double H, double er, double W, double G, double *z0, double *eeff);
// The correction of Z0 and eeff for the metal thickness T, in place.
void cpwthk(double T, double G, double *z0, double *eeff);
// The conductor-loss factor Kc (attenuation Rs Kc at high frequency) from
// the line recomputed with every metal surface receded by T/100; 1, or 0
// with Kc = 0 when the line model fails.
int catt(double H, double W, double G, double z0, double eeff, double T, double er, bool grounded, double *kc);
// The conductor attenuation blending the strip resistance at low frequency
// with the skin-effect attenuation ka at high frequency.
double cpw_loss(double ka, double z0, double W, double T, double rho, double w);
// The dielectric attenuation.
double datt(double eeff, double er, double tand, double w);
// The centre-conductor gap of length S: series Cs and shunt Cp.
void ctr(double W, double G, double S, double T, double z0, double eeff, double *cs, double *cp);
// The end gap S towards the ground plane, the open end, the shorted end.
double endd(double W, double G, double S, double T, double z0, double eeff);
double openn(double W, double eeff, double G);
double shortt(double W, double G, double z0, double eeff);
// The line two-port's input admittance with a capacitance C, or an
// inductance L, at its far port; 1, or 0 when the far node's admittance
// vanishes (yin unset).
int term_tem_cap(double C, double w, const LineResult &line, cplx *yin);
int term_tem_ind(double L, double w, const LineResult &line, cplx *yin);

// The even and odd modes of a symmetric coupled coplanar line: impedances,
// effective permittivities and conductor-loss factors (attenuation Rs K).
struct CpwPair {
    double ze, ee, zo, eo, ke, ko;
};
// Two centre conductors W apart by S, gaps G to the ground planes, on a
// substrate of height H (0: none) and metal of thickness T; 1, or 0 when a
// map fails.
int cup2(double H, double er, double T, double G, double S, double W, CpwPair *p);
// Four centre conductors on a thick substrate: the outer ones of width W
// (gap G to the ground, S to the inner ones), the inner ones of width WI,
// SI apart.
int cup4(double er, double T, double G, double S, double W, double SI, double WI, CpwPair *p);
// The dielectric attenuations of the two modes.
void datt_pair(double er, double tand, double ee, double eo, double w, double *ade, double *ado);

} // namespace corva
