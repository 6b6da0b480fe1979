// MRSTUB, the radial (sector-shaped) stub fed by a microstrip line: the
// sector is cut into concentric arc sections, each a short lossless line as
// wide as its mid arc, and the open outer arc's fringing reactance is
// transformed section by section to the feed. MSOP, a symmetric pair of
// open stubs across a through line: the junction region is a rectangular
// planar resonator enlarged to effective dimensions, whose impedance matrix
// between the input and output lines is a double sum over its modes.
#include <algorithm>
#include <cmath>

#include "devices/line_element.h"
#include "devices/corva/microstrip/ml_element.h"

namespace corva {

namespace {

constexpr int kNoLimit = 6;

// ---- MRSTUB -----------------------------------------------------------------------------

ModelParamDef u_mrstub_params[] = {
    ml_real("Wi", "Width of Input Line", 25.0),
    ml_real("L", "Length of Stub", 100.0),
    {"Angle", "Angle subtended by stub", "deg", kDesign, USER_REAL, 1e-20, 80.0, 0.0, nullptr, nullptr},
    ml_subst(),
    ml_temp(),
};
enum { kWi, kL, kStubAngle };

// More sections than this make a stub too long electrically for one
// evaluation.
constexpr double kMostSections = 1e6;

// The outer arc's length, -1/C of its fringing capacitance, the static
// permittivity of a strip as wide as that arc, the stub's angle (rad).
struct RadialBlock {
    double lp, xf, eps_s, theta;
};

// The inner width recommended within 0.01 to 100 H and positive, a positive
// length, the angle within 10 to 170 degrees, and the outer perimeter
// (Wi / (2 sin(theta/2)) + L) theta, kMrstubPerimeter, within 0.01 to 100 H.
constexpr int kMrstubPerimeter = kMlDerived;
constexpr RangeRow kMrstubRanges[] = {
    {"Wi", kWi, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"L", kL, kNoLimit, {}, {}, 0, {0.0}, 1, {0.0}, 0},
    {"Angle", kStubAngle, kNoLimit, {}, {}, 2, {10.0}, 0, {170.0}, 0},
    {"outer perimeter length", kMrstubPerimeter, kNoLimit, {}, {}, 2, {0.01, kSubstH}, 0, {100.0, kSubstH}, 0},
};

int mrstub_calc(const char *name, const UserParamValue *v, const MlSubstrate &s, RadialBlock *b)
{
    const double Wi = real_at(v, kWi), L = real_at(v, kL), H = s.h;
    const double angle = real_at(v, kStubAngle), theta = angle * kPi / 180.0;
    const double lp = (Wi / (2.0 * std::sin(theta / 2.0)) + L) * theta;
    if (!ml_check_ranges(name, kMrstubRanges, s, v, [lp](int) { return lp; }))
        return 0;
    const double u = lp / H;
    b->lp = lp;
    b->theta = theta;
    b->eps_s = epse(u, s.er);
    // Half the fringing part of the arc's line capacitance, eps0/2 = 4.4270926655e-12.
    const double cf = 4.4270926655e-12 * lp * (b->eps_s / hjz01(u) - s.er * u);
    b->xf = -1.0 / cf;
    return 1;
}

bool u_mrstub_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                   const RadialBlock &b, int mode)
{
    if (mode & kModeLineForm)
        w = std::max(std::fabs(w), 6283185.307179586);
    else if (at_dc(w))
        w = 0.0;
    const double f = w / kTwoPi, wf = std::max(w, 1e-6), L = real_at(v, kL), H = s.h, t = s.t / H;
    double x = b.xf / wf;
    const double rounded = std::round(std::sqrt(b.eps_s) * L * f / 14989625.0);
    const double sections = rounded >= 9.0 ? rounded + 1.0 : 10.0;
    if (!(sections <= kMostSections)) {
        PrintError(2, "In component `%s': the stub is %g guided wavelengths long at %g Hz (at most %g can be cut "
                      "into sections).",
                   name, sections / 20.0, f, kMostSections / 20.0);
        return false;
    }
    const long n = static_cast<long>(sections);
    const double dl = L / n;
    for (long i = 1; i <= n; ++i) {
        const double ui = (b.lp - (i - 0.5) * dl * b.theta) / H;
        LineStatics line;
        if (!mlzedc(0, ui, t, s.er, H, 0.0, 0.0, 0.0, &line)) {
            PrintError(2, "In component `%s': Arithmetic error occured.", name);
            return false;
        }
        const double eeff = mlepsf(ui, line.eps0, s.er, H, f);
        const double z = mlzf(line.z0, line.eps0, eeff, s.er);
        const double tn = std::tan(wf * std::sqrt(eeff) * dl / kLightSpeed);
        double d = z - tn * x;
        if (std::fabs(d) < 1e-10)
            d = 1e-10;
        x = z * (x + z * tn) / d;
    }
    // A stub resonating exactly in series keeps a finite admittance.
    x = low_limit(x, 1e-10);
    if (mode & kModeLineForm) {
        const double um = (b.lp + real_at(v, kWi)) / 2.0 / H;
        LineStatics feed;
        if (!mlzedc(0, um, t, s.er, H, 0.0, 0.0, 0.0, &feed)) {
            PrintError(2, "In component `%s': Arithmetic error occured.", name);
            return false;
        }
        TLStubtoArbConv(cplx(feed.z0, 0.0), cplx(0.0, -std::atan2(1.0, -x / feed.z0)),
                        std::sqrt(feed.eps0) * L / kLightSpeed, reinterpret_cast<ArbConv *>(out), 0);
        return true;
    }
    put(out, 1, 0, 0, cplx(0.0, -1.0 / x));
    return true;
}

int u_mrstub_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data,
                  void **saved)
{
    return ml_evaluate<RadialBlock>(name, "MRSTUB", mode, data, saved,
                                    [&](const MlSubstrate &s, RadialBlock &b, bool recompute) {
                                        if (recompute && !mrstub_calc(name, v, s, &b))
                                            return false;
                                        return u_mrstub_func(w, name, v, out, s, b, mode);
                                    });
}

// ---- MSOP -------------------------------------------------------------------------------

ModelParamDef u_msop_params[] = {
    ml_real("W1", "Width of Input Line", 10.0),
    ml_real("D1", "Distance between centerlines of Input Line and Stub-Pair", 5.0),
    ml_real("W2", "Width of Output Line", 10.0),
    ml_real("D2", "Distance between centerlines of Output Line and of Stub-Pair", 5.0),
    ml_real("Ws", "Width of Stubs", 10.0),
    ml_real("Ls", "Combined Length of Stubs", 30.0),
    ml_subst(),
    ml_temp(),
};
enum { kW1, kD1, kW2, kD2, kWs, kLs, kGeometryValues };

// The geometry values must carry real numbers (a swept integer would be
// read as garbage); false after the error naming the instance.
bool msop_values_real(const UserParamValue *v)
{
    for (int i = 0; i < kGeometryValues; ++i)
        if (verify_parameter(&v[i], USER_REAL))
            return false;
    return true;
}

// Both widths recommended within 0.01 to 100 H and positive, the stubs'
// spacing Ls at least |D1 + D2| + (W1 + W2) / 2 (kMsopClosest: the stubs
// do not overlap), their width Ws positive and recommended from 0.01 H.
constexpr int kMsopClosest = kMlDerived;
constexpr RangeRow kMsopRanges[] = {
    {"W1", kW1, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"W2", kW2, 2, {0.01, kSubstH}, {100.0, kSubstH}, 0, {0.0}, 1, {0.0}, 0},
    {"Ls", kLs, kNoLimit, {}, {}, 0, {1.0, kMsopClosest}, 0, {0.0}, 0},
    {"Ws", kWs, 0, {0.01, kSubstH}, {}, 0, {0.0}, 1, {0.0}, 0},
};

int msop_calc(const char *name, const UserParamValue *v, const MlSubstrate &s)
{
    if (!msop_values_real(v))
        return 0;
    const double W1 = v[kW1].value.real, W2 = v[kW2].value.real;
    const double D1 = v[kD1].value.real, D2 = v[kD2].value.real;
    return ml_check_ranges(name, kMsopRanges, s, v,
                           [W1, W2, D1, D2](int) { return std::fabs(D1 + D2) + (W1 + W2) / 2.0; });
}

// The normalised air impedance of a strip of width-to-height ratio u.
double func_11010(double u)
{
    return u > 1.0 ? 1.0 / (u + 2.42 - 0.44 / u + std::pow(1.0 - 1.0 / u, 6)) : 0.15915494309189535 * std::log(8.0 / u + u / 4.0);
}
double func_e(double u, double er_1) { return 1.0 + (er_1 / 2.0) * (0.96 + 1.0 / std::sqrt(1.0 + 10.0 / u)); }
double func_f(double fn, double e, double root_er)
{
    const double r = (fn * fn + 1.0) / (fn * fn * std::sqrt(e) + root_er);
    return r * r;
}
double sinc(double x) { return x == 0.0 ? 1.0 : std::sin(x) / x; }

// The resonator model: lengths in cm (dims w1, d1, w2, d2, ws, ls), f in
// GHz; the reactances X11, X12, X22 in ohm.
void sub_10010(double er, double h, double f, const double (&dims)[6], double x[3])
{
    const double w1 = dims[0], d1 = dims[1], w2 = dims[2], d2 = dims[3], ws = dims[4], ls = dims[5];
    const double fp = 7.5 / (h * std::sqrt(er - 1.0)), fn = f / fp, root_er = std::sqrt(er);
    const double we1 = h / func_11010(w1 / h), we2 = h / func_11010(w2 / h);
    const double ks = h / func_11010(ws / h), kl = h / func_11010(ls / h);
    const double es = func_e(ws / h, er - 1.0), el = func_e(ls / h, er - 1.0);
    const double eps_s = er * es * func_f(fn, es, root_er), eps_l = er * el * func_f(fn, el, root_er);
    const double os = ks / ws, ol = kl / ls, a = os * es, b = ol * el;
    const double area = (ws * kl + ks * ls - ws * ls) * ws / ls;
    const double rx = std::sqrt(area), sy = ls * rx / ws;
    const double k2 = 439.2473179637994 * f * f;
    const double ep = (a - er + b) / (os - 1.0 + ol);
    double p1 = -1.0 / (k2 * ep * sy * rx) * 1e4, p2 = p1, p12 = p1;
    const int step = (d1 == 0.0 && d2 == 0.0 && w1 == w2) ? 2 : 1;
    for (int i = 0; i <= 6; ++i)
        for (int j = 0; j <= 12; j += step) {
            if (i == 0 && j == 0)
                continue;
            const double sign = i % 2 ? -1.0 : 1.0;
            if (j == 0 && i <= std::floor(ws / ls)) {
                const double la = ws + (ls / (kl * el)) * (es * ks - er * ws), kx = i * kPi / la;
                const double term = 2.0 / ((kx * kx * 1e4 - k2 * eps_l) * la * kl) * 1e4;
                p1 += term;
                p2 += term;
                p12 += sign * term;
            } else if (i == 0 && j <= std::floor(ls / ws)) {
                const double lb = ls + (ws / (ks * es)) * (el * kl - er * ls), ky = j * kPi / lb;
                const double c1 = sinc(j * kPi * we1 / (2.0 * lb)) * std::cos(ky * (d1 + lb / 2.0));
                const double c2 = sinc(j * kPi * we2 / (2.0 * lb)) * std::cos(ky * (d2 + lb / 2.0));
                const double term = 2.0 / ((ky * ky * 1e4 - k2 * eps_s) * ks * lb) * 1e4;
                p1 += c1 * c1 * term;
                p2 += c2 * c2 * term;
                p12 += c1 * c2 * term;
            } else {
                double c1 = 1.0, c2 = 1.0;
                if (j > 0) {
                    c1 = sinc(j * kPi * we1 / (2.0 * sy)) * std::cos((j * kPi / sy) * (d1 + sy / 2.0));
                    c2 = sinc(j * kPi * we2 / (2.0 * sy)) * std::cos((j * kPi / sy) * (d2 + sy / 2.0));
                }
                const double ei = i > 0 ? 2.0 : 1.0, ej = j > 0 ? 2.0 : 1.0;
                const double eg = (er + ei * (a - er) + ej * (b - er)) / (1.0 + ei * (os - 1.0) + ej * (ol - 1.0));
                const double kk = (i / rx) * (i / rx) + (j / sy) * (j / sy);
                const double term =
                    ei * ej / (9.869604401089358 * kk * 1e4 - er * eg * k2 * func_f(fn, eg, root_er)) / rx / sy * 1e4;
                p1 += c1 * c1 * term;
                p2 += c2 * c2 * term;
                p12 += sign * c1 * c2 * term;
            }
        }
    const double zs = 78.95683520871486 * h * f;
    x[0] = zs * p1;
    x[1] = zs * p12;
    x[2] = zs * p2;
}

bool u_msop_func(double w, const char *name, const UserParamValue *v, double *out, const MlSubstrate &s,
                 bool recompute)
{
    if ((recompute && !msop_calc(name, v, s)) || !msop_values_real(v))
        return false;
    if (at_dc(w)) {
        clear_matrix(out, 2);
        series_two_port(out, kShort);
        return true;
    }
    if (!(s.er > 1.0)) {
        PrintError(2, "In component `%s': the stub pair's resonator needs a substrate with Er above 1.", name);
        return false;
    }
    const double fg = w * 1.5915494309189535e-10;
    const double dims[6] = {100.0 * v[kW1].value.real, -100.0 * v[kD1].value.real, 100.0 * v[kW2].value.real,
                            100.0 * v[kD2].value.real, 100.0 * v[kWs].value.real, 100.0 * v[kLs].value.real};
    double x[3];
    sub_10010(s.er, 100.0 * s.h, fg, dims, x);
    // 5e-9 ohm in series at both ports keeps the inversion of a lossless
    // reactance matrix defined.
    const double r = 5e-9;
    double qr = 2.5000000000000003e-17 - x[0] * x[2] + x[1] * x[1], qi = r * (x[0] + x[2]);
    if (!c_recip(&qr, &qi))
        PrintError(1, "%s: <msop>: f[GHz] = %lf  1/D = %lf %lf", name, fg, qr, qi);
    const cplx q(qr, qi);
    const cplx y11 = q * cplx(r, x[2]), y22 = q * cplx(r, x[0]), y12 = q * cplx(0.0, -x[1]);
    if (!std::isfinite(std::abs(y11) + std::abs(y22) + std::abs(y12))) {
        PrintError(2, "In component `%s': the stub pair has no finite admittance at %g Hz.", name, w / kTwoPi);
        return false;
    }
    put(out, 2, 0, 0, y11);
    put(out, 2, 1, 1, y22);
    put(out, 2, 0, 1, y12);
    put(out, 2, 1, 0, y12);
    return true;
}

int u_msop_eval(const char *name, int mode, double w, double *out, int, UserParamValue *v, void *data, void **)
{
    MlSubstrate s;
    if (!ml_substrate(name, "MSOP", data, &s))
        return kEvalFailed;
    return u_msop_func(w, name, v, out, s, mode & kModeChanged) ? 1 : kEvalFailed;
}

} // namespace

USER_MODEL u_mrstub = {1, "MRSTUB", "Microstrip Radial Stub", 1, u_mrstub_params, 5, kMlStubFlags, u_mrstub_eval,
                       element_query, element_dispose};
USER_MODEL u_msop = {1, "MSOP", "Microstrip Symmetric Pair of Open Stubs", 2, u_msop_params, 8, 0xe, u_msop_eval,
                     element_query, element_dispose};

} // namespace corva
