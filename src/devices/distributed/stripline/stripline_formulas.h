// The closed forms of a strip of width W and thickness T between two ground
// planes B apart in a dielectric Er: its capacitance per metre (a narrow
// strip as an equivalent round wire, a wide one by its parallel-plate and
// fringe parts, blended across the band between them; the exact elliptic
// form for a centred strip of no thickness), Wheeler's impedance without the
// dielectric and the skin coefficients its incremental inductance gives, the
// three-regime conductor loss, and the approximate centred-strip line of the
// stripline discontinuities.
#pragma once

namespace distributed {

constexpr double kEpsilon0 = 8.854187817620389e-12;

double Cap_SmallDelta(double B, double T, double W, double Hs, double Er);
double Cap_LargeDelta(double B, double T, double W, double Hs, double Er);

// Capacitance and inductance per metre; D, of the centred strip only, is the
// sum of the capacitance derivatives of the incremental-inductance rule (0
// for T <= 0 or a perfect conductor).
struct StripCapacitance {
    double C, L, D;
};
StripCapacitance SLTL_LC(double B, double T, double Er, double Cond, double W);
// The strip at height Hs of its centre above the lower plane.
StripCapacitance SLUTL_LC(double B, double T, double Er, double W, double Hs);

// The effective width of a centred strip: its parallel-plate width with the
// fringe fields, for the bends, step, corner and tee.
double stripline_effective_width(double W, double B, double T);

// Wheeler's impedance without dielectric of a centred strip (plane spacing
// b), and of a strip h1 above the lower and h2 below the upper plane.
double z01(double W, double b, double T);
double z01(double W, double h1, double h2, double T);

// The skin coefficients of one strip (Ohm/m, and per sqrt(Hz) for Ks and
// Rhf) with the regime limits f_hi and f_lo (Hz).
struct SkinSlope {
    double Rdc, Ks, Rhf, fx, fdc, f_hi, f_lo;
};
SkinSlope sltlslope(double Cond, double W, double B, double T);
SkinSlope slutlslope(double Cond, double W, double h1, double h2, double T);

// The series resistance and internal reactance per metre at f: the regime
// is chosen by x against x_hi and x_lo (f and the limits in Hz, or w and
// the limits in rad/s).
void strip_skin_rule(double f, double x, double x_hi, double x_lo, double Rdc, double Ks, double *R, double *X);

// The approximate centred-strip line: impedance, velocity factor and losses
// per metre. The range warnings go to `warn` (its text alone).
struct StriplineLine {
    double Z0, vf, R, X, G;
};
StriplineLine computeSLTL(double f, double W, double B, double T, double Er, double Cond, double TanD,
                          void (*warn)(const char *text, const void *context), const void *context);

// Coupled centred strips: the even and odd impedances without dielectric
// (Cohn's forms, 30 pi for eta0 / 4), the conductor loss of both modes at w
// by the incremental-inductance rule, and the whole mode set at w with the
// range warnings of instance `name`.
struct StriplineModes {
    double Ze, Zo;
};
struct StriplineModeLoss {
    double Re = 0, Ro = 0, Xe = 0, Xo = 0;
};
struct StriplineCoupled {
    double Ze, Zo, vf;
    StriplineModeLoss loss;
    double Ge, Go;
};
StriplineModes slctlzeo1(double W, double B, double T, double S);
StriplineModeLoss skslctl(double w, double Cond, double W, double B, double S, double T);
StriplineCoupled computeSLCTL(const char *name, double w, double W, double B, double T, double S, double Er,
                              double Cond, double TanD);

// How many times the centred strip capacitance was computed in this process
// (the models compute it once per parameter set).
long strip_capacitance_count();

} // namespace distributed
