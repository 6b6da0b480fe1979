// PIN diodes in their small-signal (fixed-bias) form: the junction Rj || Cj
// in series with Rs and Ls. "PIN2" is the packaged diode with its package
// capacitance across it; "PIN" the chip diode mounted across a gap, its
// branch in series with a by-pass capacitor and the gap capacitance across
// both. Series two-ports whose admittance is rational in s, handed as such
// to the time-domain record.
#include <vector>

#include "devices/corva/corva.h"
#include "devices/corva/element.h"
#include "devices/corva/lib_func.h"

namespace corva {

namespace {

constexpr unsigned kPinFlags = 0x11142;

constexpr ModelParamDef param(const char *name, const char *description, const char *unit, double def, double lower)
{
    return {name, description, unit, kDesign, USER_REAL, lower, def, 0.0, nullptr, nullptr};
}

// The diode's junction and series resistance, shared by both records.
#define JUNCTION_ROWS                                                                                                 \
    param("Cj", "Junction capacitance", "f", 1e-10, 1e-35), param("Rj", "Junction resistance", "ohm", 0.01, 1e-08), \
        param("Rs", "Diode series resistance", "ohm", 0.01, 1e-08),

ModelParamDef u_pin_params[] = {
    JUNCTION_ROWS
    param("Ls", "Bond wire inductance", "h", 1e-09, 1e-25),
    param("Cb", "By-pass capacitance", "f", 1e-10, 1e-35),
    param("Cg", "Capacitance of gap across which diode is connected", "f", 1e-10, 1e-35),
};

ModelParamDef u_pin2_params[] = {
    JUNCTION_ROWS
    param("Ls", "Diode series inductance", "h", 1e-09, 1e-25),
    param("Cp", "Package capacitance", "f", 1e-10, 1e-35),
};

// The diode branch Rs + jwLs + Rj / (1 + jwRjCj).
cplx diode_branch(double cj, double rj, double rs, double ls, double w)
{
    const double tj = rj / (1.0 + (w * rj * cj) * (w * rj * cj));
    return {rs + tj, w * ls - w * rj * cj * tj};
}

int u_pin2_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const double cj = real_at(v, 0), rj = real_at(v, 1), rs = real_at(v, 2), ls = real_at(v, 3), cp = real_at(v, 4);
    if (mode & kModeLaplace) {
        const double u = ls + cj * rj * rs;
        return series_rational_form(name, {cj * rj * ls * cp, cp * u, cp * (rj + rs) + cj * rj, 1.0},
                             {cj * rj * ls, u, rj + rs}, out);
    }
    series_two_port(out, cmprecip(diode_branch(cj, rj, rs, ls, w)) + cplx(0.0, w * cp));
    return 1;
}

int u_pin_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    const double cj = real_at(v, 0), rj = real_at(v, 1), rs = real_at(v, 2), ls = real_at(v, 3);
    const double cb = real_at(v, 4), cg = real_at(v, 5);
    if (mode & kModeLaplace) {
        const double u = ls + cj * rj * rs, q = cb * (rj + rs) + cj * rj;
        return series_rational_form(name, {cj * rj * ls * cb * cg, cb * cg * u, cj * rj * cb + cg * q, cb + cg, 0.0},
                             {cj * rj * ls * cb, cb * u, q, 1.0}, out);
    }
    const cplx zs = diode_branch(cj, rj, rs, ls, w);
    const cplx y = cmpquot(cplx(0.0, w * cb), cplx(1.0 - w * cb * zs.imag(), w * cb * zs.real()));
    series_two_port(out, y + cplx(0.0, w * cg));
    return 1;
}

} // namespace

USER_MODEL u_pin = {2, "PIN", "PIN Diode, Chip Model", 2, u_pin_params, 6, kPinFlags, u_pin_eval, element_query,
                    element_dispose, nullptr, generic_recip2};
USER_MODEL u_pin2 = {2, "PIN2", "pin2 Diode, Packaged Model", 2, u_pin2_params, 5, kPinFlags, u_pin2_eval,
                     element_query, element_dispose, nullptr, generic_recip2};

} // namespace corva
