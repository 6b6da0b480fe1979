// The microstrip formula library: quasi-static impedance and effective
// permittivity of a strip, the corrections for metal thickness and a cover,
// conductor loss and dispersion, and the open-end and tee builders the
// microstrip discontinuities share. Plain functions; lengths in metres.
#pragma once
#include "devices/distributed/distributed.h"

namespace distributed {

// Impedance of a zero-thickness strip W over H in a medium of permittivity eps.
double Zmicrostrip(double W, double H, double eps);
// Static effective permittivity of a zero-thickness strip; the entries take
// their arguments in different orders and give the same number.
double ExRel(double W, double H, double Er);
inline double ErRel(double W, double H, double Er) { return ExRel(W, H, Er); }
inline double xErRel_(double Er, double H, double W) { return ExRel(W, H, Er); }
inline double ErRel_(const SubstrateData *s, double W) { return ExRel(W, getsubstdata(s, kH), getsubstdata(s, kEr)); }
// Air-filled stripline impedance of a strip W centred between planes b apart.
double xz01(double W, double b);
double EeffCover(double W, double H, double T, double Hu, double Er);
double dZoa(double W, double H, double Hu);

// The static line set of a strip with thickness, cover and loss (slot
// meanings as the elements keep them in their computed blocks).
struct MicrostripStatic {
    double Rk, Z0, unused, Kr, wp, eeff, fx, G;
};
struct MtpStatic {
    double Rdc, Z0, unused, Kr, wp, eeff, G, s[6];
};
void ComputeMicrostripParameters(double W, const SubstrateData *s, MicrostripStatic *out);
void ComputeMtpParameters(double W, const SubstrateData *s, MtpStatic *out);
// Dispersion: from the static Z0, wp, eeff and G, the permittivity, impedance,
// relative phase velocity and dielectric conductance per metre at w.
struct LineAtFrequency {
    double eeff, Z0, velocity, Gd;
};
LineAtFrequency ComputeFreqDependance(double w, const SubstrateData *s, double Z0, double wp, double eeff, double G);
double MicrostripSkinLoss(double f, double W, double H, double T, double cond);
void MtpSkinLoss(double rdc, double W, double dur, double H, double T, double cond, double *s);

// Open-end length extension of a strip.
double OPCKTDL(double W, double H, double Er, double eeff);
// Series L1, shunt C, series L2 tee (5e-5 ohm in each inductor).
void Ystp(double w, double l1, double c, double l2, cplx *Y);

} // namespace distributed
