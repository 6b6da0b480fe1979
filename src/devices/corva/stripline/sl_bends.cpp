// The stripline discontinuities of two terminals: SBEND, the unmitred bend
// as a symmetric T network of two series inductances Lb and a shunt
// capacitance Cb, from the bend's half angle and the strip's equivalent
// parallel-plate width; SMITER, the optimally mitred right angle as the
// line of its equivalent length (fitted against W/B); SSTEP, the junction
// of two widths in closed form from the impedance ratio of the two strips
// and two time constants of the step. At 1 rad/s and below SBEND and SSTEP
// are the DC through connection; SBEND's time-domain form is its rational
// admittance, SSTEP's the network fitted to its response, SMITER's the line.
#include <cmath>

#include "devices/corva/microstrip/ml_parts.h"
#include "devices/corva/stripline/sl_lib.h"

namespace corva {

namespace {

constexpr double kDegToRad = kPi / 180.0;
constexpr double kSlowness = 1.0 / 2.997925e8; // the family's light speed
constexpr int kModeSParameters = 0x4000;
// The through connection at DC: 1e4 S between the terminals.
constexpr double kDcThrough = 1e4;

std::array<ModelParamDef, 4> u_sbend_params = {sl_real("W", "Conductor Width", 25.0),
                                               sl_real("Angle", "Angle of bend", 1.57, "deg"),
                                               {"Subst", "Stripline Substrate", nullptr, kModeWord, USER_SUBSTRATE, 0,
                                                0, 0, nullptr, nullptr},
                                               sl_temp()};
std::array<ModelParamDef, 3> u_smiter_params = {sl_real("W", "Conductor width", 25.0), sl_subst(), sl_temp()};
std::array<ModelParamDef, 4> u_sstep_params = {sl_real("W1", "Conductor width at pin 1", 25.0),
                                               sl_real("W2", "Conductor width at pin 2", 50.0), sl_subst(),
                                               sl_temp()};

void dc_through(double *out)
{
    put(out, 2, 0, 0, kDcThrough);
    put(out, 2, 0, 1, -kDcThrough);
    put(out, 2, 1, 0, -kDcThrough);
    put(out, 2, 1, 1, kDcThrough);
}

// ---- SBEND --------------------------------------------------------------------------

struct SbendBlock {
    double lb, cb;
};

// W recommended within 0.25 to 1.75 B and positive; the angle recommended
// within -120 to 120 degrees and legal within -180 to 180.
constexpr RangeRow kSbendRanges[] = {
    {"W", 0, 2, {0.25, kSlB}, {1.75, kSlB}, 0, {0.0}, 1, {0.0}, 0},
    {"Angle", 1, 2, {-120.0}, {120.0}, 2, {-180.0}, 0, {180.0}, 0},
};

int sbend_calc(const char *name, const UserParamValue *v, const SlSubstrate &s, SbendBlock *b)
{
    // A value of another type (a swept integer) fails the evaluation.
    if (verify_parameter(&v[0], USER_REAL) || verify_parameter(&v[1], USER_REAL))
        return 0;
    const double W = real_at(v, 0), angle = real_at(v, 1);
    if (!sl_check_ranges(name, kSbendRanges, s, v))
        return 0;
    const double phi = angle * kDegToRad / 2.0;
    const double d = wbtodb(W / s.b, s.t / s.b), D = d * s.b;
    double z0, k;
    slz(d, s.t / s.b, s.er, s.b, &z0, &k);
    const double u = phi / kPi + 0.5;
    const double psi = 0.5223 * xlog(u) + 0.394;
    const double slowness = std::sqrt(s.er) * kSlowness;
    b->lb = (psi + 1.9635 - 1.0 / u) * slowness * z0 * D / kPi;
    b->cb = std::tan(phi) * slowness * D / z0;
    return 1;
}

// The rational admittance of the T network: y11 = y22 =
// (Lb Cb s^2 + 1) / (Lb^2 Cb s^3 + 2 Lb s), y12 = y21 = -1 / (the same
// denominator). It is realisable only with Lb > 0 and Cb >= 0; otherwise
// (every negative angle, angles near 0) the evaluation fails by name.
int sbend_laplace(const char *name, int mode, const SbendBlock &b, double *out)
{
    if (!(b.lb > 0.0) || !(b.cb >= 0.0) || (mode & kModeSParameters)) {
        PrintError(2,
                   "In component `%s': the bend has no rational time-domain form (Lb = %g H, Cb = %g F); "
                   "use a positive angle or a frequency-domain analysis.",
                   name, b.lb, b.cb);
        return kEvalFailed;
    }
    if (b.cb == 0.0)
        return ml_symmetric_laplace(name, {1.0}, {-1.0}, {2.0 * b.lb, 0.0}, 0, out);
    return ml_symmetric_laplace(name, {b.lb * b.cb, 0.0, 1.0}, {-1.0}, {b.lb * b.lb * b.cb, 0.0, 2.0 * b.lb, 0.0}, 0,
                                out);
}

void sbend_func(double w, const SbendBlock &b, double *out)
{
    if (at_dc(w)) {
        dc_through(out);
        return;
    }
    const double p = w * w * b.lb * b.cb, q = w * b.lb * (2.0 - p);
    double y;
    if (q >= 0.0 && q <= 1e-4)
        y = 1e4;
    else if (q < 0.0 && q >= -1e-4)
        y = -1e4;
    else
        y = 1.0 / q;
    put(out, 2, 0, 0, cplx(0.0, (p - 1.0) * y));
    put(out, 2, 0, 1, cplx(0.0, y));
    put(out, 2, 1, 0, cplx(0.0, y));
    put(out, 2, 1, 1, cplx(0.0, (p - 1.0) * y));
}

int u_sbend_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    int status = 1;
    const int frame = sl_evaluate<SbendBlock>(name, "SBEND", mode, data, saved,
                                              [&](const SlSubstrate &s, SbendBlock &b, bool recompute) {
                                                  if (recompute && !sbend_calc(name, v, s, &b))
                                                      return false;
                                                  if (mode & kModeLaplace)
                                                      status = sbend_laplace(name, mode, b, out);
                                                  else
                                                      sbend_func(w, b, out);
                                                  return true;
                                              });
    return frame == 1 ? status : frame;
}

// ---- SMITER -------------------------------------------------------------------------

double l_w0(double x)
{
    if (x <= 0.2)
        return 0.56528;
    const double y = x - 0.2;
    return 0.56528 + 0.01369 * std::pow(y, 0.77684) + 0.01443 * std::pow(y, 2.42053);
}

// The mitred bend's length per unit width, continued by straight lines
// below W/B = 0.2 and above 3.
double l_w(double x)
{
    if (x > 3.0)
        return l_w0(3.0) + 10.0 * (x - 3.0) * (l_w0(3.0) - l_w0(2.9));
    if (x <= 0.2)
        return l_w0(0.2) + 10.0 * (x - 0.2) * (l_w0(0.3) - l_w0(0.2));
    return l_w0(x);
}

double a_wh(double x) { return 0.884 + 0.08 * (3.2 - x); }
double a_wl(double x)
{
    const double y = 1.6 - x;
    return 1.012 + y * (0.08 + y * (0.013 + 0.043 * y));
}
// The mitre's relative cut; above 1 the bend lengthens by 2 (a - 1) W.
double a_w(double x)
{
    if (x > 1.6)
        return a_wh(x);
    if (x > 0.2)
        return a_wl(x);
    return a_wl(0.2) + 10.0 * (x - 0.2) * (a_wl(0.3) - a_wl(0.2));
}

struct SmiterBlock {
    double length, z0, k, slowness, half_tand;
};

// W recommended within 0.2 to 3 B (the fit's range) and positive.
constexpr RangeRow kSmiterRanges[] = {
    {"W", 0, 2, {0.2, kSlB}, {3.0, kSlB}, 0, {0.0}, 1, {0.0}, 0},
};

int smiter_calc(const char *name, const UserParamValue *v, const SlSubstrate &s, SmiterBlock *b)
{
    const double W = real_at(v, 0);
    if (!sl_check_ranges(name, kSmiterRanges, s, v))
        return 0;
    const double x = W / s.b;
    b->length = l_w(x) * W;
    if (a_w(x) > 1.0)
        b->length += 2.0 * (a_w(x) - 1.0) * W;
    slz(x, s.t / s.b, s.er, s.b, &b->z0, &b->k);
    b->slowness = std::sqrt(s.er) * kSlowness;
    b->half_tand = s.tand / 2.0;
    return 1;
}

int u_smiter_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                  void **saved)
{
    return sl_evaluate<SmiterBlock>(name, "SMITER", mode, data, saved,
                                    [&](const SlSubstrate &s, SmiterBlock &b, bool recompute) {
                                        if (recompute && !smiter_calc(name, v, s, &b))
                                            return false;
                                        if (mode & kModeLineForm)
                                            w = ml_line_form_w(w);
                                        const double ac = surface_res(w, s.rho) * b.k;
                                        const double ad = w * b.slowness * b.half_tand;
                                        double zr, zi, alpha, beta;
                                        z0_gamma(b.z0, s.er, ac, ad, w, &zr, &zi, &alpha, &beta);
                                        sl_write_line(cplx(zr, zi), alpha * b.length, beta * b.length,
                                                      b.slowness * b.length, mode, out);
                                        return true;
                                    });
}

// ---- SSTEP --------------------------------------------------------------------------

struct SstepBlock {
    double side; // 0: terminal 1 on the wider strip, 1: terminal 2
    double zw, rho, tau_x, tau_y;
};

// Both widths recommended within 1e-5 to 1e5 B and positive, and their
// ratio recommended within 0.1 to 10 (a ratio has no legal bound, so its
// row never fails the step).
constexpr int kSstepRatio = kSlDerived;
constexpr RangeRow kSstepRanges[] = {
    {"W1", 0, 2, {1e-5, kSlB}, {1e5, kSlB}, 0, {0.0}, 1, {0.0}, 0},
    {"W2", 1, 2, {1e-5, kSlB}, {1e5, kSlB}, 0, {0.0}, 1, {0.0}, 0},
    {"W1 / W2", kSstepRatio, 2, {0.1}, {10.0}, 6, {0.0}, 0, {0.0}, 0},
};

int sstep_calc(const char *name, const UserParamValue *v, const SlSubstrate &s, SstepBlock *b)
{
    const double W1 = real_at(v, 0), W2 = real_at(v, 1);
    if (!sl_check_ranges(name, kSstepRanges, s, v, [W1, W2](int) { return W1 / W2; }))
        return 0;
    const double t = s.t / s.b;
    const double d1 = wbtodb(W1 / s.b, t), d2 = wbtodb(W2 / s.b, t);
    double z1, z2, k;
    slz(d1, t, s.er, s.b, &z1, &k);
    slz(d2, t, s.er, s.b, &z2, &k);
    double r, dw;
    if (d2 <= d1) {
        *b = {0.0, z1, z1 / z2, 0.0, 0.0};
        r = d2 / d1;
        dw = d1;
    } else {
        *b = {1.0, z2, z2 / z1, 0.0, 0.0};
        r = d1 / d2;
        dw = d2;
    }
    // kappa = sqrt(Er) B / (pi c0).
    const double kappa = std::sqrt(s.er) * s.b / 941825915.601318;
    b->tau_x = -xlog(std::sin(kPi * r / 2.0)) * kappa * dw;
    b->tau_y = std::log(2.0) * kappa;
    return 1;
}

void sstep_func(double w, const SstepBlock &b, double *out)
{
    if (at_dc(w)) {
        dc_through(out);
        return;
    }
    const double X = w * b.tau_x, theta = w * b.tau_y;
    const double c = std::cos(theta), s = std::sin(theta), rho = b.rho;
    const double Q = ((1.0 - rho) * s - c * X * rho) * c * b.zw;
    double y;
    if (Q >= 0.0 && Q <= 1e-6)
        y = 1e6;
    else if (Q < 0.0 && Q >= -1e-6)
        y = -1e6;
    else
        y = 1.0 / Q;
    const double N = (1.0 - s * c * X * rho) - (1.0 - rho) * c * c;
    const cplx wide(0.0, N * y), narrow(0.0, -(N - (rho + 1.0)) * y * rho), transfer(0.0, -y * rho);
    const bool first_wide = b.side == 0.0;
    put(out, 2, 0, 0, first_wide ? wide : narrow);
    put(out, 2, 0, 1, transfer);
    put(out, 2, 1, 0, transfer);
    put(out, 2, 1, 1, first_wide ? narrow : wide);
}

int u_sstep_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **saved)
{
    if (mode & kModeLaplace) {
        // The step's network fitted to its response at 50 MHz or above.
        constexpr double kFitFloor = 314159265.3589793;
        const double w_fit = std::fabs(w) < kFitFloor ? (w < 0.0 ? -kFitFloor : kFitFloor) : w;
        return ml_fitted_form(u_sstep_eval, name, mode, w_fit, v, data, saved, out);
    }
    return sl_evaluate<SstepBlock>(name, "SSTEP", mode, data, saved,
                                   [&](const SlSubstrate &s, SstepBlock &b, bool recompute) {
                                       if (recompute && !sstep_calc(name, v, s, &b))
                                           return false;
                                       sstep_func(w, b, out);
                                       return true;
                                   });
}

} // namespace

USER_MODEL u_sbend = {1, "SBEND", "Unmitered Stripline Bend", 2, u_sbend_params.data(), 4, 0x1100e, u_sbend_eval,
                      element_query, element_dispose};
USER_MODEL u_smiter = {1,       "SMITER",      "90-degree Stripline Bend (Optimally Mitered)",
                       2,       u_smiter_params.data(), 3,
                       0x6000e, u_smiter_eval, element_query,
                       element_dispose};
USER_MODEL u_sstep = {1, "SSTEP", "Stripline Step in Width", 2, u_sstep_params.data(), 4, 0x5100e, u_sstep_eval,
                      element_query, element_dispose};

} // namespace corva
