// The junctions of centred striplines as lossless S models referred to the
// impedances of their strips: SLSTEP, a step in width (a series reactance
// between the two strips with the reference planes moved by the fringe
// offset), SLCRNR, an unmitred right-angle corner (a tee of reactances), and
// SLTEE, a T junction (the main strip's series reactances, the branch's shunt
// reactance and its transformer ratio n).
#include <algorithm>
#include <cmath>
#include <complex>

#include "ardent_objects/userdefs.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "devices/distributed/stripline/stripline_formulas.h"
#include "utils/utils.h"

namespace {

using namespace distributed;

// Turns the widths of a step, corner or tee into the scattering matrix of a lossless reactance
// network. Each evaluator reads the substrate, warns about widths out of range, builds effective
// widths, impedances and reactances, refuses them if they are not finite, and then writes the
// matrix followed by the port references. Those references are the strips' own impedances, so the
// matrix has to be read with them. The step keeps its frequency-independent part in a saved block,
// while the corner and tee work everything out on each call. They return 1 on success and 5 on
// failure.
constexpr unsigned kJunctionFlags = kOwnModelFlags | USER_S_PARAMETERS;
constexpr double kTwoPiC = 1883651567.3088531;

void warn_if(const char *name, bool condition, const char *text)
{
    // Only reports; the caller goes on with the value as given. A condition written as !(x > 0)
    // also catches NaN.
    if (condition)
        PrintError(1, "In component `%s': %s", name ? name : "", text);
}

void no_warnings(const char *, const void *) {}

// The strip impedance of the corner and tee: the discontinuities' centred
// strip without its range reports.
double strip_impedance(double w, double W, const SubstrateData *s)
{
    // Only Z0 is kept, which does not depend on frequency. A real callback has to be passed, as
    // computeSLTL calls it without a null test.
    return computeSLTL(w / kTwoPi, W, getsubstdata(s, kH), getsubstdata(s, kT), getsubstdata(s, kEr),
                       getsubstdata(s, kCond), getsubstdata(s, kTanD), no_warnings, nullptr)
        .Z0;
}

bool finite_all(std::initializer_list<double> values)
{
    return std::all_of(values.begin(), values.end(), [](double x) { return std::isfinite(x); });
}

int refuse_non_finite(const char *name, const char *model)
{
    PrintError(2, "In component `%s': the %s has no finite network for its widths on this substrate.",
               name ? name : "", model);
    return 5;
}

ModelParamDef u_slsteps_params[] = {
    {"W1", "Width of slstep port 1", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.0012446, 0, nullptr, nullptr},
    {"W2", "Width of slstep port 2", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.0009906, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

// The saved block of SLSTEP.
struct StepStatic {
    // Web and Zb belong to the wider strip, Wea and Za to the narrower, whichever port each is on;
    // orientation is 1 when port 1 is the narrower and -1 otherwise.
    double v, Web, Wea, Zb, Za, d, orientation;
};
// The block is handed over as seven doubles and cast to this struct, so a new field means changing
// the 7 passed to start_evaluation too.
static_assert(sizeof(StepStatic) == 7 * sizeof(double));

int u_slsteps_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *data,
                   void **saved)
{
    EvaluationStart start;
    if (!start_evaluation(name, "SLSTEP", mode, data, saved, 7, &start))
        return 5;
    const SubstrateData *s = start.substrate;
    const double W1 = real_value(values, 0), W2 = real_value(values, 1);
    StepStatic &step = *reinterpret_cast<StepStatic *>(start.block);
    if (start.recompute) {
        warn_if(name, !(W1 > 0), "W1 <= 0.0");
        warn_if(name, !(W2 > 0), "W2 <= 0.0");
        warn_if(name, W2 < W1 * 0.09999999999, "W2 < 0.1 * W1");
        warn_if(name, !(W2 <= W1 * 10.000000001), "W2 > 10.0 * W1");
        const double B = getsubstdata(s, kH), T = getsubstdata(s, kT);
        step.orientation = W1 >= W2 ? -1.0 : 1.0;
        double Wb = std::max(W1, W2);
        const double Wa = std::min(W1, W2);
        if (Wa * 1e-10 > Wb - Wa) {
            PrintError(1, "In component `%s': W1 = W2, Possibly No Step Discontinuity", name ? name : "");
            Wb = Wa * 1.0000000001;
        }
        step.v = 1 / std::sqrt(getsubstdata(s, kEr));
        step.Web = stripline_effective_width(Wb, B, T);
        step.Wea = stripline_effective_width(Wa, B, T);
        step.Zb = z01(Wb, B, T) * step.v;
        step.Za = z01(Wa, B, T) * step.v;
        // The fringe offset grows with the relative step: a change to half the width gives B *
        // 0.693 * 0.5 / pi = 0.11 B.
        step.d = B * std::log(2.0) * (Wb - Wa) / (kPi * Wb);
    }
    // Tested on each call, not just after a recompute, so a bad saved block is refused again when
    // it is reused.
    if (!finite_all({step.Web, step.Wea, step.Zb, step.Za, step.d}) || !(step.Za > 0) || !(step.Zb > 0))
        return refuse_non_finite(name, "SLSTEP");
    const double lambda = kTwoPiC * step.v / std::max(w, 0.1);
    const bool narrow_first = step.orientation > 0;
    cplx S[kRow * 2] = {};
    if (std::fabs(W1 - W2) < 1e-10 * std::min(W1, W2)) {
        at(S, 0, 0) = at(S, 1, 1) = 1e-80;
        at(S, 0, 1) = at(S, 1, 0) = cplx(1, -1e-10);
    } else {
        // The sine argument reaches pi / 2 for equal effective widths, so the log and with it the
        // series reactance X vanish there.
        const double X = 2 * step.Zb * step.Web * std::log(1 / std::sin(kPi * step.Wea / (2 * step.Web))) / lambda;
        // The two planes shift in opposite directions, so the reflections turn by +phi and -phi
        // while the transmission term keeps its phase.
        const double phi = 4 * kPi * step.d / lambda;
        const cplx delta(step.Za + step.Zb, X);
        const cplx narrow = cplx(step.Zb - step.Za, X) * std::polar(1.0, phi) / delta;
        const cplx wide = cplx(step.Za - step.Zb, X) * std::polar(1.0, -phi) / delta;
        at(S, 0, 0) = narrow_first ? narrow : wide;
        at(S, 1, 1) = narrow_first ? wide : narrow;
        at(S, 0, 1) = at(S, 1, 0) = 2 * std::sqrt(step.Za * step.Zb) / delta;
    }
    write_matrix(S, n, out);
    const double z[2] = {narrow_first ? step.Za : step.Zb, narrow_first ? step.Zb : step.Za};
    write_references(z, n, out);
    return 1;
}

ModelParamDef u_slcrnrs_params[] = {
    {"W", "Width of stripline corner", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.0012446, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

int u_slcrnrs_eval(const char *name, int, double w, double *out, int n, UserParamValue *values, void *data, void **)
{
    const SubstrateData *s = model_substrate(name, "SLCRNR", data);
    if (!s)
        return 5;
    const double W = real_value(values, 0), B = getsubstdata(s, kH), T = getsubstdata(s, kT);
    warn_if(name, W < B * 0.249999999975, "W < 0.25 * B");
    warn_if(name, !(B * 1.650000000165 >= W), "W > 1.65 * B");
    warn_if(name, !(W > 0), "W <= 0.0 ");
    warn_if(name, !(B * 0.09999999999 > T), "T >= 0.1 * B");
    warn_if(name, !(T >= 0), "T < 0.0 ");
    // Xb contains 0.159 / q^2, so w is held at 1 rad/s or more to keep q off zero.
    const double v = 1 / std::sqrt(getsubstdata(s, kEr)), at_w = std::max(w, 1.0);
    const double lambda = kTwoPiC * v / at_w, beta = kTwoPi / lambda;
    // theta is the phase over half the added fringe width; each port's plane moves by it, so
    // reflection and transmission alike turn by 2 theta.
    const double We = stripline_effective_width(W, B, T), theta = beta * (We - W) / 2;
    const double Z0 = strip_impedance(at_w, W, s);
    const double q = We / lambda, Xa = Z0 * q * (1.756 + 4 * q * q), Xb = Z0 * q * (0.0725 - 0.159 / (q * q));
    if (!finite_all({We, Z0, Xa, Xb}) || !(Z0 > 0))
        return refuse_non_finite(name, "SLCRNR");
    // delta is (Z0 + jXa)(Z0 + j(Xa + 2 Xb)), the odd and even modes of a symmetric tee with arms
    // Xa and stem Xb. At low frequency Xb is huge and S21 tends to 1.
    const cplx delta(Z0 * Z0 - Xa * Xa - 2 * Xa * Xb, 2 * Z0 * (Xa + Xb)), shift = std::polar(1.0, 2 * theta);
    cplx S[kRow * 2] = {};
    at(S, 0, 0) = at(S, 1, 1) = (-Z0 * Z0 - Xa * Xa - 2 * Xa * Xb) * shift / delta;
    at(S, 0, 1) = at(S, 1, 0) = cplx(0, 2 * Xb * Z0) * shift / delta;
    write_matrix(S, n, out);
    write_references(Z0, n, out);
    return 1;
}

ModelParamDef u_sltees_params[] = {
    {"W1", "Width 1 of stripline tee", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.0012446, 0, nullptr, nullptr},
    {"W2", "Width 1 of stripline tee", "m", kModelValueAttributes, USER_REAL, 1e-15, 0.0012446, 0, nullptr, nullptr},
    {"Subst", "Substrate label", nullptr, kModelSubstrateAttributes, USER_SUBSTRATE, 0, 0, 0, nullptr, nullptr},
};

int u_sltees_eval(const char *name, int, double w, double *out, int n, UserParamValue *values, void *data, void **)
{
    const SubstrateData *s = model_substrate(name, "SLTEE", data);
    if (!s)
        return 5;
    const double W1 = real_value(values, 0), W2 = real_value(values, 1), B = getsubstdata(s, kH),
                 T = getsubstdata(s, kT);
    const double v = 1 / std::sqrt(getsubstdata(s, kEr));
    // Below this w, DC included, a fixed wavelength of 1e250 m takes the place of the division by
    // w.
    const double lambda = w > 1.885e-241 ? kTwoPiC * v / w : 1e250;
    const double We1 = stripline_effective_width(W1, B, T), We2 = stripline_effective_width(W2, B, T);
    // The transformer ratio is sin(u) / u, with its limit 1 set by hand at u = 0. At We2 = lambda
    // / 2 it is 0.637.
    const double u = kPi * We2 / lambda, nt = u == 0 ? 1.0 : std::sin(u) / u, n2 = nt * nt;
    const double Z1 = strip_impedance(w, W1, s), Z2 = strip_impedance(w, W2, s);
    warn_if(name, !(W1 > 0), "W1 <= 0.0");
    warn_if(name, !(W2 > 0), "W2 <= 0.0");
    warn_if(name, !(Z1 / Z2 >= 0.349999999965), "Z1/Z2 < 0.35");
    warn_if(name, Z1 / Z2 > 1.0000000001, "Z1/Z2 > 1.0");
    const double Xa = -std::pow(0.785 * nt, 2) * Z1 * We2 * We2 / (lambda * We1), F = std::pow(We1 / lambda, 2);
    double P;
    if (We2 / We1 >= 0.5) {
        P = (2 * We1 * Z1 / lambda) * (std::log(1.43 * We1 / We2) + 2 * F);
    } else {
        const double g = kPi * We2 / (2 * We1);
        P = Z1 * (2 * We1 / lambda) *
            (std::log(2.0) + 1.5 * F + kPi * We2 / (6 * We1) + std::log(1 / std::sin(g)) + 0.5 * F * std::pow(std::cos(g), 4));
    }
    // Xc reduces to 2 P / n2. With both main ports driven alike, A + jXc is the whole loop: Z1,
    // the reactances and twice the branch load over n2.
    const double Xb = P / n2 - Xa / 2, Xc = Xa + 2 * Xb, A = Z1 + 2 * Z2 / n2;
    if (!finite_all({We1, We2, Z1, Z2, Xa, Xb}) || !(Z1 > 0) || !(Z2 > 0))
        return refuse_non_finite(name, "SLTEE");
    const cplx delta(Z1 * A - Xa * Xc, A * Xa + Z1 * Xc), branch(A, Xc);
    cplx S[kRow * 3] = {};
    at(S, 0, 0) = at(S, 1, 1) = cplx(-Z1 * Z1 - 2 * Xa * Xb - Xa * Xa, 2 * Z2 * Xa / n2) / delta;
    at(S, 0, 1) = at(S, 1, 0) = cplx(2 * Z1 * Z2 / n2, 2 * Z1 * Xb) / delta;
    // At w = 0 with Z1 = Z2 = Z the reactances vanish and A = 3Z, so the branch terms are 2/3 and
    // each reflection is -1/3, as for an ideal tee.
    at(S, 0, 2) = at(S, 2, 0) = at(S, 1, 2) = at(S, 2, 1) = 2 * std::sqrt(Z1 * Z2 / n2) / branch;
    at(S, 2, 2) = cplx(Z1 - 2 * Z2 / n2, Xc) / branch;
    write_matrix(S, n, out);
    const double z[3] = {Z1, Z1, Z2};
    write_references(z, n, out);
    return 1;
}

} // namespace

USER_MODEL u_slsteps = model_record("SLSTEP", "Stripline step width discontinuity", 2, u_slsteps_params, 3,
                                    kJunctionFlags, u_slsteps_eval);
USER_MODEL u_slcrnrs = model_record("SLCRNR", "Stripline Corner", 2, u_slcrnrs_params, 2, kJunctionFlags,
                                    u_slcrnrs_eval);
USER_MODEL u_sltees = model_record("SLTEE", "Stripline tee discounity", 3, u_sltees_params, 3, kJunctionFlags,
                                   u_sltees_eval);
