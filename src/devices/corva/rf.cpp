// The single-layer air-core solenoid of round wire: Nagaoka's inductance of
// the coil at its mean diameter, the wire's resistance with skin and
// proximity effect, and its self-capacitance in parallel (the coil's
// self-resonance).
#include <cmath>

#include "devices/corva/corva.h"
#include "devices/corva/element.h"
#include "devices/corva/lib_func.h"

namespace corva {

namespace {

constexpr double kCopperResistivity = 1.724e-8;
constexpr double kSolenoid = 1.9739208811039306e-6; // pi mu0 / 2

constexpr ModelParamDef param(const char *name, const char *description, const char *unit, double def)
{
    return {name, description, unit, kDesign, USER_REAL, 1e-20, def, 0.0, nullptr, nullptr};
}

ModelParamDef u_airind1_params[] = {
    param("N", "Number of turns", nullptr, 10),
    param("D", "Diameter of form", "m", 210),
    param("L", "Length of form", "m", 400),
    param("WD", "Wire diameter", "m", 32),
    param("Rho", "Conductor resistivity (rel. to copper)", nullptr, 1),
    {"Temp", "Physical temperature", "C", kTempAttr, kTempType, 1e-20, 27, 0.0, nullptr, nullptr},
};

struct Coil {
    double inductance, rdc, phi, capacitance;
};

// Every check of the coil is made and reported before it fails.
bool u_airind1_calc(const char *name, const UserParamValue *v, Coil *coil)
{
    const double n = real_at(v, 0), form = real_at(v, 1), len = real_at(v, 2), wd = real_at(v, 3);
    const double rho = real_at(v, 4) * kCopperResistivity;
    bool ok = check_range(name, "N", n, 0, 1.0, 0, 0, 1.0, 0, 0, 0) != 0;
    ok = check_range(name, "D", form, 7, 0, 0, 0, 0.0, 1, 0, 0) != 0 && ok;
    ok = check_range(name, "L", len, 0, n * wd, 0, 0, n * wd, 0, 0, 0) != 0 && ok;
    ok = check_range(name, "WD", wd, 7, 0, 0, 0, 0.0, 1, 0, 0) != 0 && ok;
    ok = check_range(name, "Rho", real_at(v, 4), 7, 0, 0, 0, 0.0, 0, 0, 0) != 0 && ok;
    if (!ok)
        return false;
    const double d = form + wd, r = d / 2.0, k = d / len;
    int status = 1;
    coil->inductance = kSolenoid * func_k(name, k, &status) * k * r * n * n;
    coil->rdc = coil->phi = 0.0;
    if (rho != 0.0) {
        const double h = 1.0 / (k * n * kPi);
        coil->rdc = 4.0 * rho * n * d * std::sqrt(1.0 + h * h) / (wd * wd);
        coil->phi = func_phi(n * wd / len, 1.0 / k);
    }
    coil->capacitance = (0.27 * std::sqrt(k) + 0.1126 / k + 0.08) * form * 1e-10;
    return true;
}

// The wire's resistance at w: its d.c. value times the proximity factor
// times (a / (2 delta) + 1/4) for the wire radius a and skin depth delta.
double coil_resistance(const Coil &coil, double wd, double rho, double w)
{
    if (rho == 0.0)
        return 0.0;
    const double x = (wd / 2.0) * std::sqrt(w * kMu0 / rho);
    return coil.rdc * coil.phi * (x / std::sqrt(2.0) + 0.5) * 0.5;
}

int u_airind1_func(double w, const char *name, const UserParamValue *v, double *out, int mode)
{
    Coil coil;
    if (!u_airind1_calc(name, v, &coil))
        return 0;
    const double rho = real_at(v, 4) * kCopperResistivity;
    double r = coil_resistance(coil, real_at(v, 3), rho, w);
    const double l = coil.inductance, c = coil.capacitance;
    if (mode & kModeLaplace) {
        if (mode & kModeExactTran)
            r = coil.rdc;
        if (series_rational_form(name, {l * c, r * c, 1.0}, {l, r}, out) != 1)
            return 0;
        reinterpret_cast<ArbConv *>(out)->kind = kArbLaplace;
        return 1;
    }
    if (at_dc(w)) {
        series_two_port(out, kShort);
        return 1;
    }
    double yr = r, yi = w * l;
    if (!c_recip(&yr, &yi)) {
        PrintError(2, "<%s>: 1/Z = (%13.6e, %13.6e)\n", name, r, w * l);
        return 0;
    }
    series_two_port(out, cplx(yr, yi + w * c));
    return 1;
}

int u_airind1_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return u_airind1_func(w, name, v, out, mode) ? 1 : kEvalFailed;
}

} // namespace

USER_MODEL u_airind1 = {1, "AIRIND1", "Aircore Inductor (Wire Diameter)", 2, u_airind1_params, 6, 0x51002,
                        u_airind1_eval, element_query, element_dispose};

} // namespace corva
