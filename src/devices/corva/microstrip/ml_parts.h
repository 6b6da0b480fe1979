// The library's lumped-like microstrip parts: bond wire and ribbon, the
// tapered and the cylindrical via hole, the thin-film resistor and
// capacitors, and the interdigital capacitors. Each is a linear model of the element frame; the series ones
// share the series R-L admittance and its rational time-domain form.
#pragma once
#include "ardent_objects/userdefs.h"
#include "devices/line_element.h"
#include "devices/corva/lib_func.h"

namespace corva {

// The round bond wire and the flat ribbon.
extern USER_MODEL u_wire, u_ribbon;
// The tapered via hole (pure inductance) and the cylindrical one with its
// square pad (inductance and skin resistance).
extern USER_MODEL u_viataper, u_viacyl;
// The thin-film resistor, the lumped thin-film capacitor and the microstrip
// metal-insulator-metal capacitor.
extern USER_MODEL u_tfr, u_tfc, u_mtfc;
// The interdigital capacitor fed at the middle of each strip (MICAP1), at
// both ends of both strips (MICAP2), at the middle of one strip with the
// other grounded (MICAP3), and between the ends of one strip with the other
// grounded (MICAP4).
extern USER_MODEL u_micap2p, u_micap4p, u_micap1p, u_micap2p_gnd;
// The round spiral inductor as rings of line (MSIND) and as a lumped pi
// network (SPIND).
extern USER_MODEL u_msind, u_spind;
// The rectangular spiral inductor as its segment-and-node network.
extern USER_MODEL u_mrind;

// A series element of resistance r and inductance l written as the series
// two-port of admittance y, or, when mode has the Laplace bit, as the
// rational admittance 1 / (l s + r) (1 / r when l is 0). 1, or 5 after the
// error naming the instance when the record cannot be made.
int ml_series_rl(const char *instance, int mode, double r, double l, cplx y, double *out);

// The time-domain form of an element that has none of its own: the C-R-L-C
// pi network fitted to its admittances at w_fit, which `eval` (the element's
// own entry) gives when called back without the Laplace bit. 1, or 5.
using MlEvalEntry = int (*)(const char *, int, double, double *, int, UserParamValue *, void *, void **);
int ml_fitted_form(MlEvalEntry eval, const char *name, int mode, double w_fit, UserParamValue *values, void *data,
                   void **saved, double *out);

// The angular frequency of a series part's evaluation: above 1 rad/s as
// given; at or below it 1 rad/s for the rational form and otherwise DC
// (*dc set).
inline double ml_series_w(double w, int mode, bool *dc)
{
    *dc = false;
    if (w > 1.0)
        return w;
    if (mode & kModeLaplace)
        return 1.0;
    *dc = true;
    return 0.0;
}

// The row of a real design value without a unit (a resistivity relative to
// gold, a permittivity, a loss tangent).
constexpr ModelParamDef ml_ratio(const char *name, const char *description, double def)
{
    return {name, description, nullptr, 0x2f, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}

} // namespace corva
