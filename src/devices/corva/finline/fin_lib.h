// What the library's finline elements share: the finline substrate they read
// (a dielectric sheet Fdw wide of permittivity Er carrying the fins, centred
// in a rectangular enclosure of inside width Fa and height Fb), the
// closed-form dispersion models of the bilateral, insulated and unilateral
// finline (effective permittivity, negative below the cut-off, and the
// magnitude of the characteristic impedance), and the line two-port and the
// termination's admittance built from them.
#pragma once

#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"

namespace corva {

// The bilateral, insulated and unilateral lines and their terminations.
extern USER_MODEL u_bfinl, u_ifinl, u_ufinl, u_bfinlt, u_ifinlt, u_ufinlt;

// The finline substrate of an instance: Er, Fa, Fb, Fdw and, for the line
// calculator's skin depth, Mur and Cond.
struct FinSubstrate {
    double er, fa, fb, fdw, mur, cond;
};
// False after the error naming the instance when it has no substrate or one
// that is not a finline substrate.
bool fin_substrate(const char *instance, const char *model, const void *data, FinSubstrate *out);

// -ln(sin(pi x / 2)); 0 and *error = 1 after the message naming the
// instance when the sine is not positive.
double lncosec(const char *instance, double x, int *error);
// The unilateral model's dispersion factor at s/a = x, enclosure height b,
// w, and y = ln(D / b): a blend of its values for Er 2.22 and 3.
double func_f(double x, double b, double er, double w, double y);

// A finline at w: keff (negative below the cut-off) and Z0, real above the
// cut-off and imaginary below, of magnitude Z0(infinity) / sqrt(|keff|).
struct FinLine {
    double keff;
    cplx z0;
};
enum class Finline { Bilateral, Insulated, Unilateral };
// The model of the kind (w > 0); false after the message naming the
// instance (a fin geometry the model cannot take, or the cut-off itself,
// where Z0 is infinite).
bool finline_model(Finline kind, const char *instance, const FinSubstrate &s, double d, double w, FinLine *out);

// The two-port of length L at w: the lossless line above the cut-off, the
// attenuating line of imaginary Z0 below it.
void fline(const FinLine &line, double L, double w, double *out);
// The termination's admittance 1 / Z0; false after the message naming the
// instance when Z0 vanishes.
bool termination(const char *instance, const FinLine &line, double f, double *out);

} // namespace corva
