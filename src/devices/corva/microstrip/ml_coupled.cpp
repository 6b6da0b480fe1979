// The symmetric coupled microstrip pair (see ml_coupled.h).
#include "devices/corva/microstrip/ml_coupled.h"

#include <algorithm>
#include <cmath>

#include "devices/corva/lib_func.h"
#include "devices/corva/microstrip/ml_formulas.h"
#include "utils/utils.h"

namespace corva {

namespace {

// exp(-x) with x capped at 87.
double decay(double x) { return zexp(-std::min(x, 87.0)); }

} // namespace

// The even width takes part of the single-strip thickness correction and the odd width adds dt on
// top of it. The derivatives are closed forms of the same expressions, so a change to a width
// formula must be carried into its derivative below. Both u and g must be positive, since they are
// divisors.
ModeWidths eff_wt(double er, double u, double g, double t)
{
    ModeWidths m{};
    if (t <= 0.0) {
        m.ue = m.uo = u;
        return m;
    }
    // With y = exp(x), c is 2 cosh(x), so (c - 2) / (c + 2) below is tanh^2(sqrt(6.517 u))
    // obtained from a single exponential.
    const double x = 2.0 * std::sqrt(6.517 * u), y = zexp(x), c = y + 1.0 / y;
    const double d = 10.873127312 * (c - 2.0) / ((c + 2.0) * t);
    const double du1 = t * std::log(1.0 + d) / kPi;
    double dur = du1;
    // The factor is (1 + sech(sqrt(er - 1))) / 2. It tends to 1 as er falls to 1, so leaving dur =
    // du1 for er = 1 joins on without a step.
    if (er > 1.0) {
        const double y1 = zexp(std::sqrt(er - 1.0));
        dur = du1 * (0.5 + 1.0 / (y1 + 1.0 / y1));
    }
    // dt grows as the gap closes, and k grows with g. For a wide gap exp(-k) vanishes and ue is u
    // + dur, as for a strip alone; for a gap near 0 k tends to 0 and ue keeps only half of dur.
    const double dt = 2.0 * t / (g * er), k = 0.69 * dur / dt;
    m.delta_ur = dur;
    m.ue = u + dur - 0.5 * dur * zexp(-k);
    m.uo = m.ue + dt;
    // rest is the gap's share of ue, -0.5 dur exp(-k). The derivatives of dur below are those of
    // du1 scaled by dur / du1, because the factor in er depends on neither u nor t.
    const double d1 = d / (1.0 + d), rest = m.ue - (u + dur);
    const double s_u = dur * (2.0 * t * d1 * x / kPi / u / (y - 1.0 / y)) / du1;
    const double s_t = dur * (du1 / t - d1 / kPi) / du1;
    m.dus_du = 1.0 + s_u;
    m.ddur_dt = s_t;
    // rest depends on u through dur both directly and inside k, which gives the factor 1 - k. In g
    // it varies only through k, which is proportional to g.
    m.due_du = (1.0 - k) * rest * s_u / dur + 1.0 + s_u;
    m.due_dg = -k * rest / g;
    m.due_dt = (k / t + (1.0 - k) * s_t / dur) * rest + s_t;
    m.duo_du = m.due_du;
    // The odd width differs from the even one only by dt, which goes as t / g: hence -dt / g here
    // and +dt / t in the next derivative.
    m.duo_dg = m.due_dg - dt / g;
    m.duo_dt = m.due_dt + dt / t;
    return m;
}

// Evaluates Q4 and Q10 with their partial derivatives in one pass, by logarithmic differentiation
// that reuses the values just found. Both u and g must be positive because their logarithms are
// taken.
CoupledQ kjq4q10_d(double u, double g)
{
    const double lu = std::log(u), lg = std::log(g), eg = g < 85.0 ? zexp(-g) : 0.0;
    const double q1 = 0.8695 * ml_pow(u, 0.194);
    const double q2 = 1.0 + 0.7519 * g + 0.189 * ml_pow(g, 2.31), dq2 = 0.7519 + 0.43659 * ml_pow(g, 1.31);
    const double p6 = int_pwr(8.4 / g, 6), t3 = ml_pow(16.6 + p6, -0.387);
    // These are the values for g above 10: l10 is ln(g^10 / (1 + (g / 3.4)^10)) at its limit 10 ln
    // 3.4, and a10 is 1 + (g / 3.4)^10 held at g = 10. Below g = 0.1 the power is negligible and
    // a10 is simply 1.
    double l10 = 12.23773367, a10 = 48441.74676;
    if (g <= 10.0) {
        a10 = g >= 0.1 ? zexp(10.0 * (lg - 1.223775432)) + 1.0 : 1.0;
        l10 = 10.0 * lg - std::log(a10);
    }
    const double q3 = 0.1975 + t3 + l10 / 241.0, e = ml_pow(u, q3);
    CoupledQ q;
    // Equal to (2 q1 / q2) / (eg u^q3 + (2 - eg) u^-q3), written with the single power e = u^q3.
    q.q4 = (q1 * e / q2) / (1.0 - (1.0 - e * e) * eg / 2.0);
    // The derivative of ln q4 with respect to ln e. Both partial derivatives need it, since e
    // depends on u directly and on g through the exponent q3.
    const double share = 1.0 - q2 * q.q4 * eg * e / q1;
    q.dq4_du = (share * q3 + 0.194) * q.q4 / u;
    q.dq4_dg = q.q4 * ((e - 1.0 / e) * q2 * q.q4 * eg / (2.0 * q1) - dq2 / q2 +
                       share * lu * (10.0 / (241.0 * a10) + 2.322 * t3 * p6 / (16.6 + p6)) / g);
    const double g5 = g + 0.517 * ml_pow(g, 2.43), q5 = 1.794 + 1.14 * std::log(1.0 + 0.638 / g5);
    // The same saturation as for l10, here about 5.8: beyond g = 100 l6 stays at its limit 10 ln
    // 5.8, and b6, which carries its slope, is 0.
    double l6 = 10.0 * std::log(5.8), b6 = 0.0;
    if (g <= 100.0) {
        const double pw = zexp(10.0 * (lg - 1.757857918));
        l6 = 10.0 * lg - std::log(1.0 + pw);
        b6 = 1.0 / (1.0 + pw);
    }
    const double gp = 0.598 * ml_pow(g, 1.154);
    const double q6 = 0.2305 + l6 / 281.3 + std::log(1.0 + gp) / 5.1;
    double q7, dlnq7;
    // Past g = 100 the ratio is replaced by its leading term (190 / 82.3) / g, whose logarithmic
    // derivative is -1 / g.
    if (g <= 100.0) {
        q7 = (10.0 + 190.0 * g * g) / (1.0 + 82.3 * g * g * g);
        dlnq7 = 380.0 * g / (10.0 + 190.0 * g * g) - 246.9 * g * g / (1.0 + 82.3 * g * g * g);
    } else {
        q7 = 2.3086269744835968 / g;
        dlnq7 = -1.0 / g;
    }
    double q8 = 0.0, dq8 = 0.0;
    // p5 is (g / 0.15)^5. At g = 0.3 it is already 32 and q8 is about 6e-17, so dropping q8 beyond
    // that leaves no visible step.
    if (g <= 0.3) {
        const double p5 = zexp(5.0 * lg + 9.485599925);
        q8 = zexp(-6.5 - 0.95 * lg - p5);
        dq8 = -(5.0 * p5 + 0.95) * q8 / g;
    }
    const double q9 = std::log(q7) * (q8 + 1.0 / 16.5);
    // The cap at 80 keeps the exponential in q10 finite for extreme widths.
    const double x = std::min(q6 * lu * ml_pow(u, -q9), 80.0);
    q.q10 = q.q4 - zexp(x) * q5 / q2;
    // q10 - q4 is the whole exponential term, -exp(x) q5 / q2, so it is reused as the factor of
    // its own derivative, here and for dq10_dg.
    q.dq10_du = ml_pow(u, -q9) * (1.0 - q9 * lu) * (q.q10 - q.q4) * q6 / u + q.dq4_du;
    q.dq10_dg = (((gp * 1.154 / (1.0 + gp)) / 5.1 + 10.0 * b6 / 281.3) / g / q6 -
                 lu * (std::log(q7) * dq8 + (q8 + 1.0 / 16.5) * dlnq7)) *
                        x +
                    ((1.0 + 0.517 * 2.43 * ml_pow(g, 1.43)) * (-0.72732 / (g5 + 0.638)) / g5) / q5 - dq2 / q2;
    // Until here dq10_dg holds only the logarithmic derivative of the exponential term; this turns
    // it into the real derivative and adds the part from q4.
    q.dq10_dg = q.dq10_dg * (q.q10 - q.q4) + q.dq4_dg;
    return q;
}

namespace {

// The air-filled mode impedance z / (1 - z Q) (normalised) and its
// derivative for a recession of every conductor surface.
void air_mode(double width, double g, double u, double t, double q, double dq_du, double dq_dg, double dw_du,
              double dw_dg, double dw_dt, double *z_air, double *dz)
{
    double dzdu;
    // z / (1 - z Q) is 1 / (1 / z - Q), which is why its derivative carries the square of the
    // result.
    const double z = z_dz_du(width, &dzdu);
    // The change of the effective width when W and T lose as much as S and H gain, per unit of
    // recession over H. For u = 1, g = 0.5 and t = 0.1 the ratios move by -2, +0.5 and -1.1.
    const double r = -(1.0 + u) * dw_du + (1.0 - g) * dw_dg - (1.0 + t) * dw_dt;
    *z_air = z / (1.0 - z * q);
    *dz = *z_air * *z_air * ((dzdu / (z * z) + dq_du) * r + dq_dg * (1.0 - g));
}

double mode_impedance(double width, double q) { return hjz01(width) / (1.0 - hjz01(width) * q); }

// The odd mode's permittivity of a zero-thickness pair of width uo.
double odd_permittivity(double uo, double g, double er)
{
    // j is the permittivity of one strip alone, reached as g grows and the exponential dies out.
    // As g tends to 0 the exponential tends to 1 and the result is (er + 1) / 2 + a0. g must be
    // positive for the logarithm.
    const double j = epse(uo, er);
    const double a0 = 0.7287 * (j - (er + 1.0) / 2.0) * (1.0 - zexp(-0.179 * uo));
    const double b0 = 0.747 * er / (er + 0.15);
    const double c0 = b0 - (b0 - 0.207) * zexp(-0.414 * uo);
    const double d0 = 0.593 + 0.694 * zexp(-0.562 * uo);
    return ((er + 1.0) / 2.0 + a0 - j) * zexp(-c0 * zexp(d0 * std::log(g))) + j;
}

// The open pair. It reads the widths ue and uo from out, so the caller has to store them first;
// the air impedances come in normalised and the results leave in ohms.
void sym_cpl_inf(double g, double ze_air, double zo_air, double er, CoupledStatics *out)
{
    const double ue = out->ue, uo = out->uo;
    // v is the width of the single strip standing in for the even mode: about 2 ue when the gap
    // closes and the strips act as one, and ue when they are far apart.
    const double v = (g * g + 20.0) * ue / (g * g + 10.0) + g * zexp(-g);
    const double e0 = epse(v, er);
    double q4, q10, unused;
    kjq4q10(ue, g, &q4, &unused);
    const double ze_r = mode_impedance(ue, q4);
    // Scaling by ze_air / ze_r accounts for the air and substrate widths being different. With it,
    // ze below reduces to kFreeSpaceImpedance * ze_air / sqrt(eps_e).
    out->eps_e = e0 * ze_air / ze_r;
    out->ze = kFreeSpaceImpedance * ze_r * std::sqrt(out->eps_e) / e0;
    kjq4q10(uo, g, &unused, &q10);
    const double zo_r = mode_impedance(uo, q10);
    const double o0 = odd_permittivity(uo, g, er);
    out->eps_o = o0 * zo_air / zo_r;
    out->zo = kFreeSpaceImpedance * zo_r * std::sqrt(out->eps_o) / o0;
}

// The impedance 30 pi K(k)/K(k') of a pair of coplanar plates, by the
// logarithmic approximations of the elliptic ratio on either side of 0.7.
double elliptic_ratio_impedance(double k)
{
    // The result falls as k rises, from unbounded at 0 to 0 at 1. The two branches meet at k =
    // 0.7, where both give r = 1.009.
    double r;
    if (k >= 0.7) {
        const double s = std::sqrt(k);
        r = kPi / std::log(2.0 * (1.0 + s) / (1.0 - s));
    } else {
        const double s = std::sqrt(std::sqrt(1.0 - k * k));
        r = std::log(2.0 * (1.0 + s) / (1.0 - s)) / kPi;
    }
    return 94.24777960769379 * r;
}

// tanh(a/2) as (e^a - 1)/(e^a + 1).
double half_tanh(double a)
{
    const double e = zexp(a);
    return (e - 1.0) / (e + 1.0);
}

// The pair under a cover Hu above the substrate: the mode permittivities
// with the cover's factors, and the impedances either from the coplanar
// plates between substrate and cover (wide strips or a near cover) or from
// the open pair's air impedances lowered by the cover's corrections. 0
// when the narrow-strip correction's logarithm has no value (the cover too
// close to the substrate for it).
int sym_cpl_cov(double u, double g, double ze_air, double zo_air, double er, double h, double hu, CoupledStatics *out)
{
    const double ue = out->ue, uo = out->uo;
    const double hr = std::min(hu / h, 100.0), q = 1.0 / hr;
    double q4, q10, unused;
    kjq4q10(ue, g, &q4, &unused);
    const double ze_r = mode_impedance(ue, q4);
    kjq4q10(uo, g, &unused, &q10);
    const double zo_r = mode_impedance(uo, q10);
    // B scales the part of the permittivity that depends on width, so a near cover pulls e0
    // towards (er + 1) / 2. It stays 1 while the cover is more than 40 H away; at u = 1 and hr = 2
    // it is tanh(0.615) = 0.547.
    double B = 1.0;
    if (q >= 0.025)
        B = std::tanh(u > 2.5 ? 0.121 * hr + 1.042 - 1.164 * q : 0.107 * hr + 1.626 - 1.733 * std::sqrt(q));
    const double v = (g * g + 20.0) * ue / (g * g + 10.0) + g * zexp(-g);
    const double e0 = ((er - 1.0) * B / ml_pow(1.0 + 10.0 / v, hja(v) * hjb(er)) + er + 1.0) / 2.0;
    out->eps_e = e0 * ze_air / ze_r;
    // The odd mode feels the cover only from q = 0.16, that is hr of 6.25 or less, which also
    // keeps the divisor 7 - hr away from zero.
    double A = 1.0;
    if (q >= 0.16)
        A = std::tanh(g > 3.0 ? 0.121 * hr + 1.042 - 1.164 * q
                              : (1.68 - 0.311 * hr) * hr + 9.575 / (7.0 - hr) - 2.965);
    const double o_inf = odd_permittivity(uo, g, er);
    const double o0 = (er + 1.0 + (2.0 * o_inf - (er + 1.0)) * A) / 2.0;
    out->eps_o = o0 * zo_air / zo_r;
    // These reduce to the air impedances in ohms, kFreeSpaceImpedance times ze_air and zo_air; the
    // covered permittivities are divided in only at the end.
    const double ze_a = kFreeSpaceImpedance * ze_r * out->eps_e / e0;
    const double zo_a = kFreeSpaceImpedance * zo_r * out->eps_o / o0;
    // u q is W / Hu. With u = 2 a cover at 1.5 H gives 1.33 and takes the plates, while one at 4 H
    // gives 0.5 and goes on to the narrow-strip corrections.
    if ((u * q > 1.0 && q > 0.1) || u > 3.0) {
        // k1 and k3 belong to the region of height H, k2 and k4 to that of height Hu. The products
        // serve the even mode and the quotients the odd mode.
        const double k1 = half_tanh(kPi * u / 2.0), k2 = half_tanh(kPi * u * q / 2.0);
        const double k3 = half_tanh(kPi * (u + g) / 2.0), k4 = half_tanh(kPi * (u + g) * q / 2.0);
        const double z1 = elliptic_ratio_impedance(k1 * k3), z2 = elliptic_ratio_impedance(k1 / k3);
        const double z3 = elliptic_ratio_impedance(k2 * k4), z4 = elliptic_ratio_impedance(k2 / k4);
        // Modes too close to tell apart take their mean permittivity.
        const bool apart = (z2 + z4) * z1 * z3 / ((z1 + z3) * z2 * z4) - 1.0 >= 0.001;
        // apart asks whether the even plate impedance exceeds the odd one by at least 0.1 percent.
        // The mean enters only the impedances; eps_e and eps_o in out keep their separate values.
        const double even = apart ? out->eps_e : (out->eps_e + out->eps_o) / 2.0;
        const double odd = apart ? out->eps_o : (out->eps_e + out->eps_o) / 2.0;
        out->ze = (2.0 * z1 * z3 / (z1 + z3)) / std::sqrt(even);
        out->zo = (2.0 * z2 * z4 / (z2 + z4)) / std::sqrt(odd);
        return 1;
    }
    const double h1 = hr + 1.0;
    const double P = (-2.291 * u / ml_pow(h1, 1.9) + 6.639 / ml_pow(h1, 1.861)) * u - 4.351 / ml_pow(h1, 1.842);
    // The logarithm below needs P strictly between -1 and 1, and the negated test also rejects a
    // NaN. For u = 0.1 and hr = 0.5, P is about -1.76 and the call fails, with the permittivities
    // already written to out but ze and zo not.
    if (!(P > -1.0 && P < 1.0))
        return 0;
    const double LP = std::log((1.0 + P) / (1.0 - P));
    const double a1 = g >= 3.0 ? 1.192 : 0.747 / std::sin(kPi / 2.0 * std::pow(10.0, 0.103 * g - 0.159));
    const double a2 = g >= 3.0 ? 0.71 : 0.725 * std::sin(kPi / 2.0 * std::pow(10.0, 0.0492 * g - 0.073));
    const double a3 = std::pow(10.0, 0.11 - 0.0947 * g);
    const double T1 = a2 * std::sqrt(h1) + a1 - a3 / h1;
    const double spread = ml_pow(h1, 1.585) / 6.0;
    // Above 87.5 the hyperbolic tangent is 1 to double precision, so w is simply u.
    const double w = spread <= 87.5 ? u * std::tanh(spread) : u;
    const double b1 = g >= 2.2 ? 1.19 : 2.178 - 0.796 * g;
    const double b2 = g >= 0.858 ? std::log10(20.4926 * ml_pow(g, 0.174)) : 1.3;
    const double b3 = g >= 0.873 ? 2.51 / ml_pow(g, 0.462) : 2.674;
    const double T2 = b2 * std::sqrt(h1) + b1 - b3 / h1;
    // Both corrections fade as the cover recedes, because T1 and T2 grow with sqrt(h1) and their
    // tanh tends to 1.
    out->ze = (ze_a - 270.0 * (1.0 - LP / 2.0) * (1.0 - std::tanh(T1))) / std::sqrt(out->eps_e);
    out->zo = (zo_a - 270.0 * w * (1.0 - std::tanh(T2))) / std::sqrt(out->eps_o);
    return 1;
}

} // namespace

int mclzedc(int cover, double u, double g, double t, double er, double h, double hu, CoupledStatics *out)
{
    // The first pass uses er = 1, since the loss derivatives and reference impedances are those of
    // the air-filled pair. The widths for the real er are computed separately afterwards.
    const ModeWidths air = eff_wt(1.0, u, g, t);
    const CoupledQ qe = kjq4q10_d(air.ue, g), qo = kjq4q10_d(air.uo, g);
    double ze_air, zo_air;
    air_mode(air.ue, g, u, t, qe.q4, qe.dq4_du, qe.dq4_dg, air.due_du, air.due_dg, air.due_dt, &ze_air, &out->dze);
    air_mode(air.uo, g, u, t, qo.q10, qo.dq10_du, qo.dq10_dg, air.duo_du, air.duo_dg, air.duo_dt, &zo_air,
             &out->dzo);
    const ModeWidths d = eff_wt(er, u, g, t);
    // Stored before either form is called, because both read ue and uo back from out.
    out->ue = d.ue;
    out->uo = d.uo;
    out->u_s = u + d.delta_ur;
    if (cover && 100.0 * h >= hu)
        return sym_cpl_cov(u, g, ze_air, zo_air, er, h, hu, out);
    sym_cpl_inf(g, ze_air, zo_air, er, out);
    return 1;
}

void mclepsf(double ue, double uo, double g, double eps_e0, double eps_o0, double er, double h, double f,
             double *eps_e, double *eps_o)
{
    // f is in Hz and h in metres: 10 GHz on 0.5 mm gives fn = 5 GHz mm.
    const double fn = std::fabs(f * 1e-6 * h);
    if (f <= 1.0) {
        *eps_e = eps_e0;
        *eps_o = eps_o0;
        return;
    }
    if (fn > 1000.0) {
        *eps_e = *eps_o = er;
        return;
    }
    // p1 and p3 depend on the strip width, so they are evaluated with ue for the even mode and uo
    // for the odd; p2 and p4 are shared by both.
    const auto p1 = [&](double w) {
        return 0.27488 + (0.6315 + 0.525 / int_pwr(1.0 + 0.0157 * fn, 20)) * w - 0.065683 * zexp(-8.7513 * w);
    };
    const auto p3 = [&](double w) { return 0.0363 * zexp(-4.6 * w) * (1.0 - decay(real_pwr(fn / 38.7, 4.97))); };
    const double p2 = 0.33622 * (1.0 - zexp(-0.03442 * er));
    const double p4 = 1.0 + 2.751 * (1.0 - decay(int_pwr(er / 15.916, 8)));
    const double p5 = 0.334 * decay(3.3 * int_pwr(er / 15.0, 3)) + 0.746;
    const double p6 = p5 * zexp(-real_pwr(fn / 18.0, 0.368));
    const double p7 = 1.0 + 4.069 * p6 * real_pwr(g, 0.479) * decay(1.347 * real_pwr(g, 0.595) + 0.17 * real_pwr(g, 2.5));
    // The permittivity climbs from its static value towards er as fe grows. A product that is not
    // positive keeps the static value, so no such number is raised to a fractional power.
    const double fe = (p3(ue) * p4 + 0.1844 * p7) * fn;
    *eps_e = fe <= 0.0 ? eps_e0 : er - (er - eps_e0) / (1.0 + p1(ue) * p2 * real_pwr(fe, 1.5763));
    const double p8 = 0.7168 * (1.0 + 1.076 / (1.0 + 0.0576 * (er - 1.0)));
    const double p9 = p8 - 0.7913 * (1.0 - zexp(-real_pwr(fn / 20.0, 1.424))) * std::atan(2.481 * real_pwr(er / 8.0, 0.946));
    const double p10 = er > 1.0 ? 0.241 * real_pwr(er - 1.0, 0.55) : 0.0;
    const double p11 = 0.6366 * (zexp(-0.3401 * fn) - 1.0) * std::atan(1.263 * real_pwr(uo / 3.0, 1.629));
    const double p12 = p9 + (1.0 - p9) / (1.0 + 1.183 * real_pwr(uo, 1.376));
    const double p13 = 1.695 * p10 / (0.414 + 1.605 * p10);
    const double p14 = 0.8928 + 0.1072 * (1.0 - zexp(-0.42 * real_pwr(fn / 20.0, 3.215)));
    // The absolute value keeps fo from turning negative before it is raised to a fractional power.
    const double p15 = std::fabs(1.0 - 0.8928 * (1.0 + p11) * p12 * zexp(-p13 * real_pwr(g, 1.092)) / p14);
    const double fo = (p3(uo) * p4 + 0.1844) * fn * p15;
    *eps_o = fo <= 0.0 ? eps_o0 : er - (er - eps_o0) / (1.0 + p1(uo) * p2 * real_pwr(fo, 1.5763));
}

namespace {

// A correction to the even-mode impedance that carries (er - 1)^6, so the early 0 for er = 1
// agrees with the formula's limit.
double func_de(double u, double g, double fn, double er)
{
    if (er <= 1.0)
        return 0.0;
    const double re = int_pwr(fn / 28.843, 12);
    const double u25 = real_pwr(u, 2.5);
    const double q21 = std::fabs(1.0 - 42.54 * real_pwr(g, 0.133) * zexp(-0.812 * g) * u25 / (1.0 + 0.033 * u25));
    const double qe = 0.016 + real_pwr(0.0514 * er * q21, 4.524);
    const double e6 = int_pwr(er - 1.0, 6);
    return 5.086 * qe / (0.3838 + 0.386 * qe) * re / (1.0 + 1.2992 * re) * e6 / (1.0 + 10.0 * e6) *
           zexp(-22.2 * real_pwr(u, 1.92));
}

// The exponent that mclzef applies to both the static and the dispersed even-mode permittivity.
double func_ce(double u, double g, double fn, double er)
{
    const double pe = 4.766 * zexp(-3.228 * real_pwr(u, 0.641));
    const double q11 = 0.893 * (1.0 - 0.3 / (1.0 + 0.7 * (er - 1.0)));
    const double f20 = real_pwr(fn / 20.0, 4.91);
    const double q12 = 2.121 * (f20 / (1.0 + q11 * f20)) * zexp(-2.87 * g) * real_pwr(g, 0.902);
    const double q13 = 1.0 + 0.038 * real_pwr(er / 8.0, 5.1);
    const double e15 = int_pwr(er / 15.0, 4), q14 = 1.0 + 1.203 * e15 / (1.0 + e15);
    const double q15 = 1.887 * zexp(-1.5 * real_pwr(g, 0.84)) * real_pwr(g, q14) /
                       (1.0 + 0.41 * int_pwr(fn / 15.0, 3) * real_pwr(u, 2.0 / q13) / (0.125 + real_pwr(u, 1.626 / q13)));
    const double q16 = (1.0 + 9.0 / (1.0 + 0.403 * (er - 1.0) * (er - 1.0))) * q15;
    const double q17 = 0.394 * (1.0 - zexp(-1.47 * real_pwr(u / 7.0, 0.672))) * (1.0 - zexp(-4.25 * real_pwr(fn / 20.0, 1.87)));
    const double q18 = 0.61 * (1.0 - zexp(-2.13 * real_pwr(u / 8.0, 1.593))) / (1.0 + 6.544 * real_pwr(g, 4.17));
    const double q19 = 0.21 * int_pwr(g, 4) /
                       ((1.0 + 0.18 * real_pwr(g, 4.9)) * (1.0 + 0.1 * u * u) * (1.0 + int_pwr(fn / 24.0, 3)));
    // Without dielectric contrast the power of er - 1 is replaced by 0, and the bracket becomes
    // 1.09.
    const double q20 = (0.09 + 1.0 / (1.0 + 0.1 * (er > 1.0 ? real_pwr(er - 1.0, 2.7) : 0.0))) * q19;
    return 1.0 + 1.275 * (1.0 - zexp(-0.004625 * pe * real_pwr(er, 1.674) * real_pwr(fn / 18.365, 2.745))) - q12 +
           q16 - q17 + q18 + q20;
}

} // namespace

double mclzef(double u, double g, double e0, double e_f, double er, double h, double f, bool *ok)
{
    const double fn = std::fabs(f * 1e-6 * h);
    const double de = func_de(u, g, fn, er), ce = func_ce(u, g, fn, er);
    // de enters the denominator alone. With de = 0 and e_f = e0 the base is 1, and so is the
    // factor.
    const double base = (0.9408 * real_pwr(e_f, ce) - 0.9603) / ((0.9408 - de) * real_pwr(e0, ce) - 0.9603);
    *ok = base > 0.0;
    // The power is evaluated even when the base is not positive, so the caller has to look at *ok
    // before using the result.
    return real_pwr(base, func_qo_r17(u, fn, er));
}

void mclzof(double uo, double g, double eps_o0, double eps_of, double f, double er, double h, double *fz, double *fo)
{
    const double er1 = er - 1.0, fn = f * 1e-6 * h;
    const double q29 = 15.16 / (1.0 + 0.196 * er1 * er1);
    const double e12 = er1 == 0.0 ? 0.0 : int_pwr(er1 / 13.0, 12);
    // q26 divides fn below and cannot reach zero: the e12 term takes off less than 7.4 and q29 at
    // most 15.16, which leaves more than 7.4.
    const double q26 = 30.0 - 22.2 * e12 / (1.0 + 3.0 * e12) - q29;
    const double q22 = 0.925 * real_pwr(fn / q26, 1.536) / (1.0 + 0.3 * real_pwr(fn / 30.0, 1.536));
    const double e15 = er1 > 0.0 ? real_pwr(er1, 1.5) : 0.0;
    const double q27 = 0.4 * real_pwr(g, 0.84) * (1.0 + 2.5 * e15 / (5.0 + e15));
    const double q23 = 1.0 + 0.005 * fn * q27 / ((1.0 + 0.812 * real_pwr(fn / 15.0, 1.9)) * (1.0 + 0.025 * uo * uo));
    const double e3 = er1 * er1 * er1, q28 = 0.149 * e3 / (94.5 + 0.038 * e3);
    const double uo894 = real_pwr(uo, 0.894);
    const double q24 = 2.506 * q28 * uo894 / (3.575 + uo894) * real_pwr((1.0 + 1.3 * uo) * fn / 99.25, 4.29);
    const double q25 = 0.3 * fn * fn / (10.0 + fn * fn) * (1.0 + 2.333 * er1 * er1 / (5.0 + er1 * er1));
    // a is the common weight of both outputs. As fn tends to 0, q22, q24 and q25 vanish and q23
    // tends to 1, so fo tends to 1 and fz to 0.
    const double a = 1.0 / (1.0 + q24 + real_pwr(0.46 * g, 2.2) * q25);
    *fo = a * zexp(q22 * std::log(eps_of / eps_o0));
    *fz = 1.0 - q23 * a;
}

void mclalphc(double dze, double dzo, double ze, double zo, double h, double rho, double rough, double w,
              double *alpha_e, double *alpha_o)
{
    *alpha_e = *alpha_o = 0.0;
    // A conductor with practically no resistivity leaves both attenuations at 0, before ze, zo and
    // h are used as divisors.
    if (rho <= 1e-10)
        return;
    // The surface resistance sqrt(w mu rho / 2); the absolute value admits a negative w. Roughness
    // raises it only when one is given.
    double rs = std::sqrt(std::fabs(0.5 * w * kLossMu0 * rho));
    if (rough != 0.0)
        rs *= hbrgh(w, rho, rough);
    *alpha_e = rs * dze / (ze * h);
    *alpha_o = rs * dzo / (zo * h);
}

} // namespace corva
