// The coplanar waveguide routines of the library: conformal-mapping
// impedance and permittivity, thickness correction, incremental-inductance
// loss factor, low-frequency blend, dielectric loss, discontinuity
// capacitances and inductance, and the terminated line.
#include "devices/corva/coplanar/cpw_lib.h"

#include <algorithm>
#include <cmath>

#include "devices/distributed/distributed.h"
#include "devices/distributed/microstrip/ms_models.h"
#include "utils/utils.h"

namespace corva {

namespace {

// Turns a coplanar cross-section into ratios of elliptic integrals, and these into impedance,
// effective permittivity, loss and the lumped values at a line's ends. The order is fixed: z_e_cpw
// or z_e_cpwg gives the values for thin metal, cpwthk corrects them in place, and the corrected
// pair feeds catt and the discontinuity formulas. catt repeats the first two steps on a slightly
// receded cross-section. A function returning a status leaves its results unusable on 0, so
// callers test it first.
constexpr double kEta0 = 376.7303664;
constexpr double k30Pi = 94.24777960769379;
constexpr double kQuarterPi = 0.7853981633974483;

// The line's mapping ratios: r0 of the centre strip and its gaps, and the
// ratio of the substrate's mapping (of the two hyperbolic sines, or
// tangents with a ground plane below).
int ratios(double H, double W, double G, bool grounded, double *r0, double *r1)
{
    const double a = W / 2.0, b = W / 2.0 + G;
    int status = 1;
    *r0 = kokp(a / b, &status);
    if (!status)
        return 0;
    // Exponents held at 87: a very wide line stays finite.
    const double e1 = zexp(std::min(kPi * a / (2.0 * H), 87.0)), e2 = zexp(std::min(kPi * b / (2.0 * H), 87.0));
    const double k = grounded ? ((e1 - 1.0 / e1) / (e1 + 1.0 / e1)) * ((e2 + 1.0 / e2) / (e2 - 1.0 / e2))
                              : (e1 - 1.0 / e1) / (e2 - 1.0 / e2);
    *r1 = kokp(k, &status);
    return status;
}

} // namespace

bool cpw_substrate(const char *instance, const char *model, const void *data, CpwSubstrate *out)
{
    using namespace distributed;
    const SubstrateData *s = model_substrate(instance, model, const_cast<void *>(data));
    if (!s)
        return false;
    if (s->kind != kSubCpw && s->kind != kSubGeneric) {
        PrintError(2, "In component `%s': the %s needs a coplanar waveguide substrate (CPWSUB), not `%s'.",
                   instance ? instance : "", model, s->name.c_str());
        return false;
    }
    *out = {getsubstdata(s, kEr), getsubstdata(s, kMur),  getsubstdata(s, kH),    getsubstdata(s, kT),
            1.0 / getsubstdata(s, kCond), getsubstdata(s, kTanD), getsubstdata(s, kRough)};
    return true;
}

// On a substrate much thicker than the line is wide, r1 tends to r0 and eeff to (er + 1)/2: er =
// 12.9 gives 6.95.
int z_e_cpw(double H, double er, double W, double G, double *z0, double *eeff)
{
    double r0, r1;
    if (!ratios(H, W, G, false, &r0, &r1))
        return 0;
    *eeff = 1.0 + (er - 1.0) * r1 / (2.0 * r0);
    *z0 = k30Pi / (r0 * std::sqrt(*eeff));
    return 1;
}

int z_e_cpwg(double H, double er, double W, double G, double *z0, double *eeff)
{
    double r0, r1;
    if (!ratios(H, W, G, true, &r0, &r1))
        return 0;
    // eeff is the mean of er and 1 with weights q and 1: er = 10 and q = 1 give 5.5.
    const double q = r1 / r0;
    *eeff = (er * q + 1.0) / (q + 1.0);
    *z0 = (k30Pi / std::sqrt(*eeff)) * 2.0 / (r0 + r1);
    return 1;
}

void cpwthk(double T, double G, double *z0, double *eeff)
{
    const double g = T / G;
    if (!(g > 1e-8))
        return;
    double m = 0.0;
    if (g <= 0.1)
        m = 0.1 * zexp(0.575 * std::log(g));
    else if (g <= 1.0)
        m = ((0.065045 * g - 0.14108) * g + 0.099641) * g + 0.018288;
    // c0 is the thin line's normalised capacitance in air, recovered from Z0 and eeff; ct is what
    // the metal edges add. Of ct, the part 2m is weighted by the old eeff and the part 2g by 1, as
    // air.
    const double c0 = kEta0 / (*z0 * std::sqrt(*eeff)), ct = 2.0 * (g + m);
    const double e = (c0 * *eeff + ct * (1.0 + 2.0 * m * (*eeff - 1.0) / ct)) / (c0 + ct);
    *eeff = e;
    *z0 = kEta0 / ((c0 + ct) * std::sqrt(e));
}

int catt(double H, double W, double G, double z0, double eeff, double T, double er, bool grounded, double *kc)
{
    *kc = 0.0;
    if (!(T > 1e-10))
        return 1;
    // A width or gap lies between two receding surfaces and so changes by twice delta: T = 1 um
    // takes 0.02 um off W and adds it to G.
    const double delta = 0.01 * T, d = 2.0 * delta;
    const double h = H + d, w = W - d, g = G + d, t = T - d;
    double z, e;
    if (!(grounded ? z_e_cpwg(h, er, w, g, &z, &e) : z_e_cpw(h, er, w, g, &z, &e)))
        return 0;
    cpwthk(t, g, &z, &e);
    // Z0 sqrt(eeff) is proportional to the inductance per length. The z0 and eeff passed in must
    // already be corrected by cpwthk, as the receded pair is, or the correction itself would count
    // as loss.
    const double q0 = z0 * std::sqrt(eeff), q1 = z * std::sqrt(e);
    const double dl = (q1 - q0) / q0 / delta;
    *kc = std::sqrt(eeff) * dl * kPi / 2367.066702932862;
    return 1;
}

double cpw_loss(double ka, double z0, double W, double T, double rho, double w)
{
    if (rho == 0.0 || T < 1e-9)
        return 0.0;
    // At w = 0 the skin depth would be infinite and g zero, making (1 - exp(-g))/g below 0/0.
    if (w > -1.0 && w < 1.0)
        w = 1.0;
    const double skin = std::sqrt(std::fabs(2.0 * rho / (w * 1.256637062e-6)));
    // The weights f and g^2 f add up to 1: metal two skin depths thick has g = 1, so the strip's
    // resistance and ka count half each.
    const double g = T / (2.0 * skin), f = 1.0 / (1.0 + g * g);
    return f * (rho / (W * T * (1.0 - zexp(-g)) / g)) / (2.0 * z0) + g * g * f * ka;
}

double datt(double eeff, double er, double tand, double w)
{
    if (std::fabs(tand) < 1e-6 || std::fabs(er - 1.0) < 1e-6)
        return 0.0;
    return tand * er * std::sqrt(eeff) * (eeff - 1.0) * w * 1.6678202423342811e-9 / ((er - 1.0) * eeff);
}

namespace {

double capb(double W, double z0, double eeff, double S, double G)
{
    const double u = kPi * S / (2.0 * (4.0 * W * z0 * std::sqrt(eeff) / kEta0));
    return 4000.0 * 0.008854 * W * eeff * std::log(1.0 + std::tanh(u)) * (1.29 - 0.5 * W / (W + 2.0 * G)) / kPi;
}

// The fringing field of the conductor's end: -100 (W + G)(1 + f - g) with
// f = tanh(pi/4 / q), g = sqrt(1 - f^2), q = Z0 sqrt(eeff) / eta0.
double end_term(double W, double G, double z0, double eeff)
{
    const double q = z0 * std::sqrt(eeff) / kEta0, f = std::tanh(kQuarterPi / q), g = std::sqrt(1.0 - f * f);
    return -100.0 * (W + G) * (1.0 + f - g);
}
// The gap's term in p = S / (4 o): u + p - t with t = sqrt(p^2 + 1),
// u = ln((t + 1)/p).
double gap_term(double S, double o)
{
    const double p = 0.25 * S / o, t = std::sqrt(p * p + 1.0), u = std::log((t + 1.0) / p);
    return u + p - t;
}
// The capacitance of the metal thickness across the gap S.
double thickness_term(double W, double S, double T, double eeff)
{
    if (T == 0.0)
        return 0.0;
    return 1000.0 * 0.008854 * W * (T / S + 0.2314 * eeff * zexp(0.635 * std::log(T / S)));
}

} // namespace

void ctr(double W, double G, double S, double T, double z0, double eeff, double *cs, double *cp)
{
    const double o = W + 0.75 * G;
    // gap_term fades to 0 as S grows and end_term is never positive, so a wide gap makes the sum
    // negative; the clamp below keeps that out of Cs.
    const double a = end_term(W, G, z0, eeff) + 200.0 * o * gap_term(S, o);
    *cs = (thickness_term(W, S, T, eeff) + eeff * std::max(a, 0.0) / 35.481) * 1e-12;
    *cp = capb(W, z0, eeff, S, G) * 1e-12;
}

double endd(double W, double G, double S, double T, double z0, double eeff)
{
    const double l = W + 2.0 * G, m4 = std::pow(2.0 * S / l, 4.0);
    const double l2 = 0.553 * W + 0.23 * l;
    // The factor W of the second term is the fit's own.
    const double a = end_term(W, G, z0, eeff) + 200.0 * W * l2 * gap_term(S, l2);
    return (capb(W, z0, eeff, S, G) + thickness_term(W, S, T, eeff) + eeff * std::max(a, 0.0) / (35.481 * (m4 + 1.0))) *
           1e-12;
}

double openn(double W, double eeff, double G)
{
    // The limit of capb for a very long gap, where its logarithm tends to ln 2: 4000 ln 2 / pi =
    // 882.542, here scaled to farads.
    return W * (1.29 - 0.5 * W / (W + 2.0 * G)) * eeff * 0.008854 * 0.882542 * 1e-9;
}

double shortt(double W, double G, double z0, double eeff)
{
    const double q = z0 * std::sqrt(eeff) / kEta0, t = std::tanh(kQuarterPi / q);
    return 4e-7 * (W + 2.0 * G) * q * q * (1.0 + t - std::sqrt(1.0 - t * t));
}

int term_tem_cap(double C, double w, const LineResult &line, cplx *yin)
{
    const cplx y12sq = line.y12 * line.y12, d = line.y11 + cplx(0.0, w * C);
    double qr, qi;
    const double nr = y12sq.real(), ni = y12sq.imag(), dr = d.real(), di = d.imag();
    if (!c_div(&nr, &ni, &dr, &di, &qr, &qi))
        return 0;
    *yin = line.y11 - cplx(qr, qi);
    return 1;
}

int term_tem_ind(double L, double w, const LineResult &line, cplx *yin)
{
    const double x = w * L;
    // Numerator and denominator are both multiplied by jwL, so L = 0 divides by 1 and gives y11,
    // the ideal short, instead of needing 1/(jwL).
    const cplx n = cplx(0.0, x) * line.y12 * line.y12, d = 1.0 + cplx(0.0, x) * line.y11;
    double qr, qi;
    const double nr = n.real(), ni = n.imag(), dr = d.real(), di = d.imag();
    if (!c_div(&nr, &ni, &dr, &di, &qr, &qi))
        return 0;
    *yin = line.y11 - cplx(qr, qi);
    return 1;
}

} // namespace corva
