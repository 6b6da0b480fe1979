// The JUNCAP junction equations (juncap.h).
#include "devices/compact/juncap.h"

#include <algorithm>
#include <cmath>

#include "devices/compact/mbjt.h"

namespace devices::juncap {

namespace {

// The slope of the guarded exponential in its argument: the exponential
// itself below the bound, the line's constant slope above it. (Taking the
// line's value for the slope overstates the conductance by the argument's
// distance past the bound.)
constexpr double kLn1e30 = 69.07755278982137;
double expdum_slope(double x, double value) { return x < kLn1e30 ? value : 1e30; }

// Band gap of silicon in eV at T kelvin.
double band_gap(double T) { return 1.16 - 7.02e-4 * T * T / (T + 1108.0); }

} // namespace

double extension_fraction(double P) { return 1.0 - std::pow((1.0 + P) / 3.0, 1.0 / P); }

JuncapJunction prepare_junction(double T, double Tr, double Vr, const ComponentParams (&params)[kComponents])
{
    JuncapJunction j{};
    j.PhiT = T * kBoltzmann / kCharge;
    const double PhiTr = Tr * kBoltzmann / kCharge;
    const double ratio = T / Tr;
    // Ratio of the intrinsic carrier densities at T and Tr.
    const double A = std::pow(ratio, 1.5) * std::exp((band_gap(Tr) / PhiTr - band_gap(T) / j.PhiT) * 0.5);
    const double twoPhiLnA = 2.0 * j.PhiT * std::log(A);
    for (int k = 0; k < kComponents; ++k) {
        const ComponentParams &p = params[k];
        PreparedComponent &c = j.c[k];
        c.N = p.N;
        c.P = p.P;
        c.Fc = extension_fraction(p.P);
        c.Vd = ratio * p.Vdr - twoPhiLnA;
        const double x = (p.Vdr - Vr) / std::max(c.Vd, 0.05);
        const double D = x > 0 ? std::pow(x, p.P) : 0.0;
        c.Cj0 = D * p.Cjr * p.geometry;
        c.IsGen = D != 0.0 ? p.geometry * p.Jsgr * A / D : 0.0;
        c.IsDif = A * A * p.Jsdr * p.geometry;
        complete_component(c);
    }
    return j;
}

void complete_component(PreparedComponent &c)
{
    c.Vl = c.Fc * c.Vd;
    c.Vf = 2.0 * c.Vd / c.P;
    c.Qk = c.Vd * c.Cj0 / (1.0 - c.P);
    const double b = std::pow(1.0 - c.Fc, -c.P);
    c.Cl = c.Cj0 * b;
    c.Ql = (1.0 - b * (1.0 - c.Fc)) * c.Qk;
}

double lowest_diffusion_voltage(const JuncapJunction &j)
{
    return std::min({j.c[0].Vd, j.c[1].Vd, j.c[2].Vd});
}

double saturation_sum(const JuncapJunction &j)
{
    double S = 0.0;
    for (const PreparedComponent &c : j.c)
        S += c.IsGen + c.IsDif;
    return S;
}

double limiting_thermal_voltage(const JuncapJunction &j)
{
    return std::min({j.c[0].N, j.c[1].N, j.c[2].N}) * j.PhiT;
}

double critical_voltage(const JuncapJunction &j)
{
    const double nVt = limiting_thermal_voltage(j), S = saturation_sum(j);
    return S > 0.0 ? nVt * std::log(nVt / (std::sqrt(2.0) * S)) : 0.0;
}

JuncapPoint evaluate_junction(const JuncapJunction &j, double V, bool charges)
{
    JuncapPoint r;
    for (const PreparedComponent &c : j.c) {
        // A component without currents or capacitance (no geometry, or a
        // card that leaves it out) adds nothing.
        if (c.IsDif == 0.0 && c.IsGen == 0.0 && (!charges || c.Cj0 == 0.0))
            continue;
        if (charges) {
            if (V < c.Vl) {
                const double u = 1.0 - V / c.Vd;
                const double up = std::pow(u, c.P);
                r.Q += c.Qk * (1.0 - u / up);
                r.C += c.Cj0 / up;
            } else {
                // Above Vl the capacitance continues as a straight line, so
                // charge and capacitance stay finite at any forward voltage.
                const double dV = V - c.Vl;
                const double slope = c.P / (c.Vd * (1.0 - c.Fc));
                r.Q += c.Ql + c.Cl * dV * (1.0 + 0.5 * slope * dV);
                r.C += c.Cl * (1.0 + slope * dV);
            }
        }
        const double nVt = c.N * j.PhiT;
        const double x = V / nVt;
        const double E = mbjt::expdum(x);
        const double dE = expdum_slope(x, E) / nVt;
        r.I += c.IsDif * (E - 1.0);
        r.G += c.IsDif * dE;
        if (c.IsGen == 0.0)
            continue;
        if (V <= 0.0) {
            // The generation current widens with the depletion layer.
            const double w = std::pow((c.Vd - V) / c.Vd, c.P);
            r.I += c.IsGen * w * (E - 1.0);
            r.G += c.IsGen * (w * dE - w * c.P * (E - 1.0) / (c.Vd - V));
        } else {
            // In forward bias it rolls off as the depletion layer narrows.
            const double s = c.Vf / (c.Vf + V);
            const double rr = s * s;
            const double Igen = c.IsGen * rr * (1.0 - 1.0 / E);
            r.I += Igen;
            r.G += c.IsGen * rr * dE / (E * E) - 2.0 * Igen / (c.Vf + V);
        }
    }
    return r;
}

} // namespace devices::juncap
