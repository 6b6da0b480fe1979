// WIRE and RIBBON: a round bond wire of diameter D and a flat ribbon of
// width W (thickness taken as W/20), each of length L, as a series
// resistance and inductance between its two ends. The resistance follows the
// skin effect (the current in a skin depth under the surface); the
// inductance is the smaller of the straight conductor's external value
// (Grover) and the round conductor's partial inductance plus the internal
// reactance R / omega.
#include <cmath>
#include <iterator>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_formulas.h"
#include "devices/corva/microstrip/ml_parts.h"

namespace corva {

namespace {

constexpr int kNoCheck = 7;

ModelParamDef u_wire_params[] = {
    {"D", "Wire Diameter", "m", kDesign, USER_REAL, 1e-20, 1.0, 0.0, nullptr, nullptr},
    {"L", "Wire Length", "m", kDesign, USER_REAL, 1e-20, 50.0, 0.0, nullptr, nullptr},
    ml_ratio("Rho", "Metal resistivity (relative to Gold)", 1.0),
    {"Temp", "Physical Temperature", "C", kTempAttr, kTempType, 1e-20, 27.0, 0.0, nullptr, nullptr},
};
ModelParamDef u_ribbon_params[] = {
    {"W", "Conductor Width", "m", kDesign, USER_REAL, 1e-20, 25.0, 0.0, nullptr, nullptr},
    {"L", "Conductor Length", "m", kDesign, USER_REAL, 1e-20, 100.0, 0.0, nullptr, nullptr},
    ml_ratio("Rho", "Metal Resistivity (relative to Gold)", 1.0),
    {"Temp", "Physical Temperature", "C", kTempAttr, kTempType, 1e-20, 27.0, 0.0, nullptr, nullptr},
};

// The conductor's series values at one frequency.
struct Conductor {
    double area;          // cross-section, m^2
    double skin_r;        // resistance with the skin effect (w > 0)
    double partial_l;     // round conductor's partial inductance per metre
    double straight_l;    // the straight conductor's inductance
};

// The partial inductance per metre of a round conductor of radius r and
// length l (x = r / l): 2e-7 (asinh(1/x) + x - sqrt(x^2 + 1)).
double partial_inductance(double x)
{
    const double q = std::sqrt(x * x + 1.0);
    return 2e-7 * (std::log((q + 1.0) / x) + x - q);
}

Conductor wire_at(double D, double l, double rho, double w)
{
    const double r = D / 2.0;
    Conductor c;
    c.area = 0.785398163397448279 * D * D;
    if (rho == 0.0)
        c.skin_r = 1e-6;
    else if (w > 0.0) {
        const double delta = std::sqrt(rho / (w * 6.28318531e-7));
        c.skin_r = rho * l / (kTwoPi * delta * (r - (1.0 - std::exp(std::max(-r / delta, -700.0))) * delta));
    }
    c.partial_l = partial_inductance(r / l);
    c.straight_l = 2e-7 * l * (std::log(l / D) + 0.386);
    return c;
}

Conductor ribbon_at(double W, double l, double rho, double w)
{
    const double tr = 0.05 * W;
    Conductor c;
    c.area = W * tr;
    if (rho == 0.0)
        c.skin_r = 1e-6;
    else if (w > 0.0) {
        const double delta = std::sqrt(rho / (w * 0.5 * kMu0));
        c.skin_r = rho * l / ((1.0 - std::exp(std::max(-tr / (2.0 * delta), -700.0))) * 2.0 * W * delta);
    }
    // The ribbon taken as a round wire of radius W/4.
    c.partial_l = partial_inductance(W / (4.0 * l));
    c.straight_l = 2e-7 * l * (std::log(l / (W + tr)) + 1.193 + 0.2235 * (W + tr) / l);
    return c;
}

// The ranges of both: the size (the wire's D, or the ribbon's W on W/2,
// kConductorSize) above 1e-10 m, L not negative and Rho not negative: a
// negative length would make a negative resistor and inductor, which no wire
// is.
constexpr int kConductorSize = -1;
constexpr RangeRow kWireRanges[] = {
    {"D", kConductorSize, kNoCheck, {}, {}, 0, {1e-10}, 1, {0.0}, 0},
    {"L", 1, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
    {"Rho", 2, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
};
constexpr RangeRow kRibbonRanges[] = {
    {"W", kConductorSize, kNoCheck, {}, {}, 0, {1e-10}, 1, {0.0}, 0},
    {"L", 1, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
    {"Rho", 2, kNoCheck, {}, {}, 0, {0.0}, 0, {0.0}, 0},
};

using ConductorAt = Conductor (*)(double size, double l, double rho, double w);

int conductor_eval(const char *name, const char *model, int mode, double w, double *out, const UserParamValue *v,
                   double check_size, ConductorAt at)
{
    const double size = real_at(v, 0), l = real_at(v, 1), rho = real_at(v, 2) * kGoldResistivity;
    // Checked at every evaluation: they are cheap and warn of nothing, and a
    // length swept below zero is refused wherever it appears.
    const auto value_of = [v, check_size](int key) { return key == kConductorSize ? check_size : real_at(v, key); };
    if (!check_ranges(name, model[0] == 'W' ? kWireRanges : kRibbonRanges, std::size(kWireRanges), value_of))
        return kEvalFailed;
    bool dc;
    w = ml_series_w(w, mode, &dc);
    if (l == 0.0)
        return ml_series_rl(name, mode, 1e-6, 0.0, kShort, out);
    const Conductor c = at(size, l, rho, w);
    if (dc) {
        const double r = std::max(l * rho / c.area, 1e-6);
        return ml_series_rl(name, mode, r, 0.0, 1.0 / r, out);
    }
    const double r = c.skin_r;
    // The straight-conductor form is negative for a conductor much shorter
    // than it is thick; the partial inductance then stands alone.
    const double round = l * c.partial_l + r / w;
    const double inductance = c.straight_l > 0.0 ? std::min(c.straight_l, round) : round;
    double yr = r, yi = w * inductance;
    if (!c_recip(&yr, &yi))
        PrintError(1, "%s: <%s>: %lf %lf", name, model, yr, yi);
    return ml_series_rl(name, mode, r, inductance, cplx(yr, yi), out);
}

int u_wire_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return conductor_eval(name, "WIRE", mode, w, out, v, real_at(v, 0), wire_at);
}

int u_ribbon_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *, void **)
{
    return conductor_eval(name, "RIBBON", mode, w, out, v, real_at(v, 0) / 2.0, ribbon_at);
}

} // namespace

USER_MODEL u_wire = {1, "WIRE", "Round Wire", 2, u_wire_params, 4, 0x51002, u_wire_eval, element_query,
                     element_dispose};
USER_MODEL u_ribbon = {1, "RIBBON", "RIBBON", 2, u_ribbon_params, 4, 0x51002, u_ribbon_eval, element_query,
                       element_dispose};

} // namespace corva
