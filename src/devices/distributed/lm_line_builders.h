// The line networks the linear line models build once they know their
// per-metre values: the two-port of one line (from its impedance and
// velocity, or from its R, L, G and C) and the four-port of a symmetric
// coupled pair from its even and odd modes, each as an admittance matrix or
// as a scattering matrix at given reference impedances. Matrices are rows of
// kRow entries, as everywhere in the folder; the S forms leave the reference
// impedances to the caller.
#pragma once
#include "devices/distributed/line_math.h"

namespace distributed {

// The sine of a lossless line angle never falls below this in magnitude, so
// a zero or half-wave length gives a large finite admittance (about 1e10 S
// whatever the impedance) instead of a singular matrix.
constexpr double kLineAngleGuard = 1e-10;

// One propagating mode of a line: its impedance and velocity (m/s) and, for
// a lossy mode, its series impedance and shunt admittance per metre.
struct LineMode {
    double z, velocity;
    cplx series = 0, shunt = 0;
};

// The two-port of one mode over `length` (negative lengths reduced by their
// magnitude), lossless from z and velocity, else from series and shunt.
void mode_line_y(double w, double length, const LineMode &m, bool lossless, cplx *Y);
// Its S referred to zr at both ports.
void mode_line_s(double w, double length, const LineMode &m, bool lossless, double zr, cplx *S);
// The four-port of a symmetric pair (ports 1 and 2 at end A on strips 1 and
// 2, port 3 strip 2 at end B, port 4 strip 1 at end B) from its two modes,
// Y or S referred to zr at all four ports.
void mode_pair_y(double w, double length, const LineMode &even, const LineMode &odd, bool lossless, cplx *Y);
void mode_pair_s(double w, double length, const LineMode &even, const LineMode &odd, bool lossless, double zr,
                 cplx *S);

// The ideal line of impedance z and relative velocity v with series loss r
// (its skin law above freq when freq > 0) and shunt loss g per metre; S is
// referred to z.
void Y_TL(double w, double length, double z, double v, double r, double freq, double g, cplx *Y);
void S_TL(double w, double length, double z, double v, double r, double freq, double g, cplx *S);
// The ideal coupled pair from its mode impedances, relative velocities,
// series losses (skin law sqrt(f / freq) when freq > 0) and shunt losses; S
// is referred to sqrt(ze zo).
void ctlsY_CTL(double w, double ze, double zo, double length, double ve, double vo, double re, double ro,
               double freq, double ge, double go, cplx *Y);
void ctlsS_CTL(double w, double ze, double zo, double length, double ve, double vo, double re, double ro,
               double freq, double ge, double go, cplx *S);
// A single line from R, L, G and C per metre; S referred to zr.
void YM_SingleLine(double w, double length, double r, double l, double g, double c, cplx *Y);
void SM_SingleLine(double w, double length, double r, double l, double g, double c, double zr, cplx *S);
// A linear model's result for that line: the dense n x n Y, or with s_form
// the S referred to zr followed by the reference impedances.
void single_line_result(bool s_form, double w, double length, double r, double l, double g, double c, double zr,
                        int n, double *out);
// The line form of the coupled pair of ctlsS_CTL at w (out an ArbConv): its
// even and odd mode lines, each with its skin term r sqrt(f / freq) in both
// parts of its series impedance; the far end of the strip at port 1 is
// port 4.
void CTL_line_form(double w, double ze, double zo, double length, double ve, double vo, double re, double ro,
                   double freq, double ge, double go, double *out);
// The line form of the ideal line of S_TL at w (out an ArbConv): one mode
// of delay L / (v c0) with the line's loss and skin term at w.
void TL_line_form(double w, double length, double z, double v, double r, double freq, double g, double *out);
// The line form of that line at w (out an ArbConv): one mode of impedance
// sqrt(l / c) and delay L sqrt(l c), with its loss.
void single_line_form(double w, double length, double r, double l, double g, double c, double *out);

} // namespace distributed
