// The even and odd modes of a symmetric pair of coupled microstrips of width
// W and gap S (Kirschning and Jansen): static permittivities and air-filled
// impedances, their dispersion (with the single-strip dispersion it builds
// on), the width increments for metal thickness and the factors of a metal
// cover. Plain functions; lengths in metres, w in rad/s.
#pragma once
#include "devices/distributed/distributed.h"

namespace distributed {

// Static even- and odd-mode effective permittivities; eeff is the static
// permittivity of one strip of width W.
double mctlee(double W, double S, double H, double Er);
double mctleo(double W, double S, double H, double Er, double eeff);
// Even- and odd-mode impedances of the pair in air (divide by the square
// root of the mode's permittivity for the pair on the substrate).
double mctlze(double W, double S, double H);
double mctlzo(double W, double S, double H);
// Their parts: the even permittivity of width and gap ratios u, g with the
// coefficients of its two logarithms (0.02040816327 and 0.05347593583; the
// interdigital capacitor's fit takes 0.0204072 and 0.0534759), and the Q4
// and Q10 of the air impedances, Z = Z01 / (1 - Z01 Q / eta0).
double even_permittivity(double u, double g, double Er, double first, double second);
double coupled_q4(double u, double g);
double coupled_q10(double u, double g);

// Even and odd impedances of a zero-thickness edge-coupled stripline pair in
// air between planes b apart (Cohn).
void slctlz2(double W, double b, double S, double *Ze, double *Zo);
// The cover factors (each at most 1): FZe and FZo multiply the air
// impedances, FEe and FEo the permittivities; hu = Hu / H, all 1 from 10 on.
struct CoverFactors {
    double FZe, FZo, FEe, FEo;
};
CoverFactors MsctlCover(double H, double T, double Er, double u, double g, double hu);

// One strip at w: static and dispersive impedance and permittivity, and the
// exponent of the impedance dispersion.
struct StripDispersion {
    double Z0s, es0, Zsf, esf, R17;
};
StripDispersion JansensFreqDepMicrostrip(double w, double W, const SubstrateData *s);
StripDispersion JansensFreqDepMicrostrip(double w, double W, double Er, double H);
// The same law from a given static pair (es0, Z0s) of a strip of width
// ratio u at fn = f H in GHz mm.
StripDispersion strip_dispersion(double u, double Er, double fn, double es0, double Z0s);
// The pair at w from its static mode values: the mode impedances and the
// velocity factors ke = 1/sqrt(eps_e(w)), ko = 1/sqrt(eps_o(w)).
struct CoupledDispersion {
    double Zef, Zof, ke, ko;
};
CoupledDispersion FreqDependantCoupledMicrostrip(double w, double W, double S, const SubstrateData *s, double Ze0,
                                                 double Zo0, double ee0, double eo0);
CoupledDispersion FreqDependantCoupledMicrostrip(double w, double W, double S, double Er, double H, double Ze0,
                                                 double Zo0, double ee0, double eo0);
// The conductor loss per metre of one mode of strips of width W and
// thickness T at f (Hz): b sqrt(f) above 400 (rdc / b)^2, the DC resistance
// rdc below 0.0025 (rdc / b)^2, and between them the transition of a slab of
// the strip's DC resistance per metre strip = 1 / (T Cond W) and skin factor
// g = sqrt(pi mu0 / Cond) / (2 W).
void mode_skin_loss(double f, double b, double rdc, double strip, double g, double T, double cond, double *R,
                    double *X);

// The even- and odd-mode width increments of metal thickness T.
void dweo(double W, double H, double S, double T, double *dWe, double *dWo);

} // namespace distributed
