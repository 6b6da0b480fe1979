// What the library's suspended-substrate elements share: the suspended
// substrate they read (a dielectric sheet H thick of permittivity Er on the
// strip side, an air gap Hl below it to the ground plane, a cover Hu above
// the strip), the fringing capacitance of a strip edge in the shielded
// channel by conformal mapping and a Fourier series, the closed-form shielded
// suspended microstrip, and the line constants of a single strip and of an
// edge-coupled pair.
#pragma once

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"

namespace corva {

// The single strip and the symmetric edge-coupled pair.
extern USER_MODEL u_sslin, u_ssclin;

// The suspended substrate of an instance: Er, Mur, H, Hu, Hl and the
// conductivity (read only by the line calculator's skin depth).
struct SsSubstrate {
    double er, mur, h, hu, hl, cond;
};
// False after the error naming the instance when it has no substrate or one
// that is not a suspended substrate.
bool ss_substrate(const char *instance, const char *model, const void *data, SsSubstrate *out);

// Er >= 1 (1.3 recommended), Hu >= H, 0.01 H <= Hl <= 100 H; 0 after the
// range message naming the instance at the first failure.
int check_sssub_values(const char *instance, double er, double h, double hu, double hl);

// The weight of one Fourier harmonic of the channel's field (a, b, c the
// scaled heights of the gap, the cover and the sheet, d the sheet's Er).
double gn(double a, double c, double d);
double gd(double a, double b, double c, double d);
double phi(double a, double b, double c, double d);

// The fringing capacitance (F/m) of one edge of a strip of width W whose
// neighbouring boundary lies X beside that edge: ic 0 for a single strip,
// 1 for an outer edge of a pair or an inner edge in the odd mode, 2 for an
// inner edge in the even mode. 1, or 0 after the warning when the modulus
// of the map is not found or ic is out of range (*result unset).
int fringe(int ic, double W, double X, double Hl, double H, double Hu, double er, double *result);

// The shielded suspended microstrip in closed form: u = W / (H + Hl) and
// the open structure's effective permittivity eeff give Z0 and Keff.
void ze(double u, double Hl, double H, double Hu, double eeff, double *z0, double *keff);

// The line constants of a single strip (W after the width check) and of a
// coupled pair; 1, or 0 after the message naming the instance.
struct SsLineConstants {
    double z0, keff;
};
int sslin_constants(const char *instance, double W, const SsSubstrate &s, SsLineConstants *out);
struct SsPairConstants {
    double zo, ze, ko, ke;
};
int ssclin_constants(const char *instance, double W, double S, const SsSubstrate &s, SsPairConstants *out);

// The skin depth the line calculator reports: 1 / max(sqrt(w mu0 Mur Cond / 2), 1e-6).
double ss_skin_depth(double w, double mur, double cond);

} // namespace corva
