// The coplanar conformal-mapping library (see cpw_formulas.h).
#include "devices/distributed/coplanar/cpw_formulas.h"

#include <algorithm>
#include <cmath>

#include "devices/distributed/line_math.h"
#include "devices/distributed/stripline/stripline_formulas.h"
#include "utils/utils.h"

namespace distributed {

namespace {

// Turns coplanar cross-sections into capacitances per metre. The SC_ functions reduce strip edges
// to a modulus k and pass it to modulus_ratio; the _LC functions weight those ratios by
// permittivity, add the gap plates and let finish derive L from the air capacitance.
// ComputeStaticCPWG and coplanar_dispersion stand beside that path. No function here keeps state,
// so calls may come in any order.
constexpr double kC2 = 89875517873681760.0;

// K(k) / K(k') for 0 < k < 1. ELIP1 is given the modulus, not its square. Swapping k and k'
// inverts the ratio, and k = 0.7071 gives 1.
double modulus_ratio(double k) { return ELIP1(k) / ELIP1(std::sqrt(1 - k * k)); }

} // namespace

// By Landen's transformation this is twice modulus_ratio(a / b), which is why its callers add no
// factor 2.
double SC_SHP_ememe(double a, double b) { return modulus_ratio(2 * std::sqrt(a * b) / (a + b)); }

double SC_AHP_memem(double a, double b, double c) { return modulus_ratio(std::sqrt((c - b) * a / (b * (c - a)))); }

double SC_SIS_eme_m_m(double a, double b, double h)
{
    const double x = kPi * a / (2 * h), y = kPi * b / (2 * h);
    return modulus_ratio((zexp(x - y) - zexp(-x - y)) / (1 - zexp(-2 * y)));
}

double SC_SIS_eme_m_e(double a, double b, double h)
{
    const double x = kPi * a / (2 * h), y = kPi * b / (2 * h);
    if (x < 10) {
        const double u = zexp(-2 * x), v = zexp(-2 * y);
        return modulus_ratio(((1 - u) / (1 + u)) / ((1 - v) / (1 + v)));
    }
    // Strips many layer heights wide: k = tanh x / tanh y rounds to 1, so
    // its complement is formed from its logarithm,
    // ln(1 - k) = ln 2 - 2x + ln(1 - e^(-2(y - x))) - ln(1 + e^(-2x)) - ln(1 - e^(-2y)),
    // and K(k) from the logarithmic asymptote.
    const double log_q = std::log(2.0) - 2 * x + std::log1p(-std::exp(-2 * (y - x))) - std::log1p(std::exp(-2 * x)) -
                         std::log1p(-std::exp(-2 * y));
    const double q = std::exp(log_q), k_prime = std::sqrt(q * (2 - q));
    // Since k' is about sqrt(2q) here, ln(4 / k') becomes 0.5 (ln 8 - ln q). Working from log_q
    // keeps K finite even when q underflows to 0.
    const double K = log_q < std::log(1e-9) ? 0.5 * (std::log(8.0) - log_q) : ELIP1(1 - q);
    return K / ELIP1(k_prime);
}

double SC_SIS_meme_m_m(double a, double b, double c, double h)
{
    const double xa = kPi * a / (2 * h), xb = kPi * b / (2 * h), xc = kPi * c / (2 * h);
    auto E = [](double z) { return zexp(-z); };
    const double s1 = (zexp(xa - xb) - E(xa) * E(xb)) / (1 - E(xb) * E(xb));
    const double s2 = (zexp(xa - xc) - E(xa) * E(xc)) / (1 - E(xc) * E(xc));
    // s1 and s2 are sinh ratios of edge a to edges b and c. As c grows, s2 goes to 0, k becomes
    // the complement of s1, and the result tends to SC_SIS_eme_m_m(a, b, h).
    const double k = std::sqrt((1 - s1 * s1) / (1 - s2 * s2));
    return 1 / modulus_ratio(k);
}

double SC_IS_memem_m(double a, double b, double c, double h)
{
    // Past 300 the exponential is lost beside 1 in a double, so F is 1 without evaluating it.
    auto F = [h](double z) { return kPi * z / h > 300 ? 1.0 : 1 - zexp(-kPi * z / h); };
    return modulus_ratio(std::sqrt(F(a) * F(c) * zexp(-kPi * b / h) / (F(b + c) * F(a + b))));
}

// The result is proportional to rs; ComputeStaticCPWG and evaluate_coplanar rely on this to scale
// a loss found at one frequency by sqrt(f). Needs 0 < k < 1 and q > 0.
double coplanar_loss(double k, double q, double D, double km, double n, double rs)
{
    const double F = 2 * (kPi + std::log(4 * kPi * (1 - k) / (q * (1 + k)))) +
                     (2 / k) * (kPi + std::log(4 * kPi * k * (1 - k) / (q * (1 + k))));
    return rs * F / (n * D * km * km * (1 - k * k));
}

namespace {

// The upper side: a cover closer than 30 times the slot extent maps as a
// closed layer, a farther one as the open half-space.
double upper_side(double W, double S, double Hu, double Ch)
{
    // With W = 100 um and S = 50 um the switch comes at Hu = 6 mm. The tanh ratio is then close to
    // a / b, so the two branches nearly agree.
    return Hu / (W + 2 * S) < 30 ? 2 * kEpsilon0 * SC_SIS_eme_m_e(W / 2, W / 2 + S, Hu) : Ch;
}

CoplanarStatic finish(double C0, double C) { return {C0, C, 1 / (kC2 * C0)}; }

} // namespace

CoplanarStatic CPWTL_LC(double W, double S, double H, double Hu, double T, double Er)
{
    const double Ch = kEpsilon0 * SC_SHP_ememe(W / 2, W / 2 + S), Ct = 2 * kEpsilon0 * T / S;
    const double Cu = upper_side(W, S, Hu, Ch);
    // The layer adds only the excess Er - 1 to the air half-space; at Er = 1 this is Ch, and C
    // equals C0.
    const double Cl = H / (W + 2 * S) < 30 ? Ch + (Er - 1) * 2 * kEpsilon0 * SC_SIS_eme_m_m(W / 2, W / 2 + S, H) : Er * Ch;
    return finish(Ch + Ct + Cu, Ct + Cl + Cu);
}

CoplanarStatic GCPWTL_LC(double W, double S, double H, double Hu, double T, double Er)
{
    const double Ch = kEpsilon0 * SC_SHP_ememe(W / 2, W / 2 + S), Ct = 2 * kEpsilon0 * T / S;
    const double Cu = upper_side(W, S, Hu, Ch);
    // The ground plane closes the layer, so its field stays in the dielectric and the whole of Cg
    // is multiplied by Er below.
    const double Cg = H / (W + 2 * S) < 30 ? 2 * kEpsilon0 * SC_SIS_eme_m_e(W / 2, W / 2 + S, H) : Ch;
    return finish(Cg + Ct + Cu, Ct + Er * Cg + Cu);
}

CoplanarStatic ACPWTL_LC(double W, double S1, double S2, double H, double T, double Er)
{
    const double Ca = kEpsilon0 / SC_AHP_memem(S1, W + S1, W + S1 + S2), Ct = kEpsilon0 * T * (1 / S1 + 1 / S2);
    const double Cl = H / (W + S1 + S2) <= 30 ? Ca + (Er - 1) * kEpsilon0 *
                                                          (SC_SIS_eme_m_m(W / 2, S1 + W / 2, H) +
                                                           SC_SIS_eme_m_m(W / 2, S2 + W / 2, H))
                                              : Er * Ca;
    return finish(2 * Ca + Ct, Ca + Ct + Cl);
}

CoplanarGuide ComputeStaticCPWG(double W, double S, double Er, double H, double T, double cond, double mur,
                                void (*warn)(const char *text, const void *context), const void *context)
{
    const double t = (W + 2 * S) / W;
    if (t < 1.25 * (1 - 1e-14))
        warn("(W + 2S)/W < 1.25", context);
    if (t > 10 * (1 + 1e-14))
        warn("(W + 2S)/W > 10", context);
    if ((W + 2 * S) / H > 20 * (1 + 1e-14))
        warn("(W + 2S)/H > 20", context);
    const double k = (W / 2) / (W / 2 + S);
    const double k1 = Sinh(kPi * W / (4 * H)) / Sinh(kPi * (W / 2 + S) / (2 * H));
    const double Ct = 2 * kEpsilon0 * T / S, Ca = 4 * kEpsilon0 * modulus_ratio(k);
    const double C = Ct + (Er - 1) * 2 * kEpsilon0 * modulus_ratio(k1) + Ca, C0 = Ct + Ca;
    CoplanarGuide g{1 / (kLightSpeed * std::sqrt(C * C0)), C / C0, 0, 0};
    if (T > 0 && cond < kPerfectConductor) {
        // The skin resistance at a reference frequency tied to the metal
        // thickness, scaled as sqrt(f) to where it equals Rdc / 1.5.
        const double fc = (3 / T) * (3 / T) / (cond * mur * 7.895683520871486e-6);
        const double rsc = std::sqrt(mur * fc * kPiMu0 / cond);
        g.Rdc = 1 / (cond * T * W);
        // B is sqrt(fs / fc), as the loss grows with sqrt(f). A skin loss of 4/3 Rdc at fc gives B
        // = 0.5 and fs = fc / 4, where the loss has halved to Rdc / 1.5.
        const double B = g.Rdc / coplanar_loss(k, T / (W + 2 * S), W + 2 * S, ELIP1(k), 8, rsc) / 1.5;
        g.fs = B * B * fc;
    }
    return g;
}

double coplanar_dispersion(double w, double r0, double Er, double W, double Sg, double H)
{
    const double fTE = kLightSpeed / (4 * H * std::sqrt(Er - 1));
    // The floor stands in for w = 0: F^-1.8 is then huge and the result settles at r0.
    const double F = std::max(w, 1e-50) / (kTwoPi * fTE);
    const double p = std::log(W / H), u = 0.54 - 0.64 * p + 0.015 * p * p, v = 0.43 - 0.86 * p + 0.54 * p * p;
    const double a = zexp(u * std::log(W / Sg) + v);
    return r0 + (std::sqrt(Er) - r0) / (1 + a * std::pow(F, -1.8));
}

} // namespace distributed
