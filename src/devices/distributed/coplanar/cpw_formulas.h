// The conformal-mapping library of the coplanar lines: each partial
// capacitance of a coplanar cross-section is eps0 times a ratio
// K(k) / K(k') for the modulus the mapping of its strip edges gives, with
// the exponential forms written so wide strips on thin layers do not
// overflow; and the coplanar conductor-loss rule.
#pragma once

namespace distributed {

// Half-space over a slot pair: k = 2 sqrt(a b) / (a + b).
double SC_SHP_ememe(double a, double b);
// Half-space of a three-edge structure: k = sqrt((c - b) a / (b (c - a))).
double SC_AHP_memem(double a, double b, double c);
// A layer of height h under the strips: k = sinh(pi a / 2h) / sinh(pi b / 2h).
double SC_SIS_eme_m_m(double a, double b, double h);
// A layer of height h closed by a conductor: k = tanh(pi a / 2h) / tanh(pi b / 2h).
double SC_SIS_eme_m_e(double a, double b, double h);

// A layer under a guide with finite grounds (edges a, b, c): the inverse
// ratio K(k') / K(k).
double SC_SIS_meme_m_m(double a, double b, double c, double h);
// A layer under coplanar strips of widths a and c with gap b.
double SC_IS_memem_m(double a, double b, double c, double h);

// The coplanar conductor-loss rule: resistance per metre for a conductor
// ratio k = a / D and thickness ratio q = T / D, the surface resistance rs,
// the elliptic integral km and the divisor n of each user.
double coplanar_loss(double k, double q, double D, double km, double n, double rs);

// The quasi-static set of a coplanar single line: air and loaded
// capacitance per metre, L = 1 / (c^2 C0).
struct CoplanarStatic {
    double C0, C, L;
};
CoplanarStatic CPWTL_LC(double W, double S, double H, double Hu, double T, double Er);
CoplanarStatic GCPWTL_LC(double W, double S, double H, double Hu, double T, double Er);
CoplanarStatic ACPWTL_LC(double W, double S1, double S2, double H, double T, double Er);

// The square root of the effective permittivity at w of a line whose static
// value is r0 * r0: the coplanar dispersion law towards sqrt(Er), with the
// strip width W, gap Sg and substrate height H.
double coplanar_dispersion(double w, double r0, double Er, double W, double Sg, double H);

// The quasi-static symmetric coplanar waveguide on a substrate of height H:
// impedance, effective permittivity, DC resistance per metre of the centre
// strip and the frequency fs at which its skin resistance reaches Rdc / 1.5
// (0 for a lossless conductor). The range reports go to `warn`.
struct CoplanarGuide {
    double Z0, eeff, Rdc, fs;
};
CoplanarGuide ComputeStaticCPWG(double W, double S, double Er, double H, double T, double cond, double mur,
                                void (*warn)(const char *text, const void *context), const void *context);

} // namespace distributed
