// NMOD: a level-3-type MOSFET made smooth everywhere. The gate overdrive is
// a soft-plus of Vgs - Vth over the slope voltage n Vt, the drain voltage
// enters through smooth minima with the saturation voltage, a second body
// factor Gamma2 acts linearly on the threshold, Zeta makes the mobility
// depend on the body bias, Kappag the channel-length modulation on the gate
// drive and Xmu shapes the subthreshold drain dependence. The soft-plus and
// its slope are evaluated in forms that neither overflow nor lose the tail,
// and every conductance is the derivative of the current.
#include <algorithm>
#include <cmath>

#include "devices/mos/mosfet.h"

namespace mosfet {

namespace {

// ln(1 + e^u) and its slope e^u/(1 + e^u), finite for every u.
double soft_plus(double u) { return u > 0.0 ? u + std::log1p(std::exp(-u)) : std::log1p(std::exp(u)); }
double logistic(double u) { return u >= 0.0 ? 1.0 / (1.0 + std::exp(-u)) : std::exp(u) / (1.0 + std::exp(u)); }

// Derivatives with respect to the device's Vgs, Vds and Vbs (kernel frame).
struct Grad {
    double g = 0, d = 0, b = 0;
};
Grad operator*(double a, const Grad &x) { return {a * x.g, a * x.d, a * x.b}; }
Grad operator+(const Grad &x, const Grad &y) { return {x.g + y.g, x.d + y.d, x.b + y.b}; }
Grad operator-(const Grad &x, const Grad &y) { return {x.g - y.g, x.d - y.d, x.b - y.b}; }

// The smooth minimum V / (1 + (V/S)^10)^0.1 of V and S > 0, and its
// gradient from those of V and S; written in the ratio that cannot overflow.
double smooth_min(double V, const Grad &dV, double S, const Grad &dS, Grad *out)
{
    double value, wv, ws;
    if (V <= S) {
        const double q = std::pow(V / S, 10.0);
        value = V / std::pow(1.0 + q, 0.1);
        wv = 1.0 / (1.0 + q), ws = q / (1.0 + q);
    } else {
        const double p = std::pow(S / V, 10.0);
        value = S / std::pow(1.0 + p, 0.1);
        wv = p / (1.0 + p), ws = 1.0 / (1.0 + p);
    }
    *out = value * ((wv / V) * dV + (ws / S) * dS);
    return value;
}

} // namespace

MosKernel nmod_kernel(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request)
{
    const MosTempData *t = j->TempRec;
    const double Vt = j->Vt, C = j->CoxTotal, P = t->PhiT, sp = std::sqrt(P), L = j->Leff;
    MosKernel k;
    const double eta = m->Eta * 8.15e-22 / (m->Cox * L * L * L);
    double s, phibs, ds;
    if (Vbs > 0.0) {
        s = sp / (1.0 + Vbs / (2.0 * P));
        phibs = s * s;
        ds = -phibs / (2.0 * sp * P);
    } else {
        phibs = P - Vbs;
        s = std::sqrt(phibs);
        ds = -0.5 / s;
    }
    double fshort, dfsdvb;
    short_channel_factor(s, ds, j, m, &fshort, &dfsdvb);
    const double gammas = fshort * m->Gamma, fbodys = gammas / (4.0 * s), narrow = m->NarrowFactor / j->WeffM;
    const double fbody = narrow + fbodys - m->Gamma2, onfbdy = 1.0 / (1.0 + fbody);
    const double dfbdvb = fbodys * dfsdvb / fshort - fbodys * ds / s;
    const double qbonco = gammas * s + narrow * phibs - m->Gamma2 * Vbs;
    // The narrow-width charge's bulk derivative is the exact 2 s ds.
    const double dqbdvb = gammas * ds + m->Gamma * dfsdvb * s + 2.0 * narrow * s * ds - m->Gamma2;
    const double vbix = m->TypeSign * t->VbiT - eta * Vds, vth = vbix + qbonco;
    const double nVt = Vt * (1.0 + qbonco / (2.0 * phibs) + 1.60217733e-15 * m->Nfs * L * j->WeffM / C);
    const double dnVt = Vt * (dqbdvb / (2.0 * phibs) - qbonco * ds / (s * phibs));
    k.Von = vth + nVt;
    k.dVon_dVds = -eta;
    k.dVon_dVbs = dnVt + dqbdvb;
    // Gate overdrive: a soft-plus of Vgs - Vth in units of n Vt.
    const double u = (Vgs - vth) / nVt, Lg = logistic(u), splus = soft_plus(u);
    const double vgst = nVt * splus;
    const Grad dvgst{Lg, eta * Lg, splus * dnVt - Lg * (u * dnVt + dqbdvb)};
    // Mobility reduction by gate drive and body bias.
    const double onfg = 1.0 + m->Theta * vgst + 2.0 * m->Gamma * m->Zeta * (s - sp), fgate = 1.0 / onfg;
    const Grad dfg = -(fgate * fgate) * (m->Theta * dvgst + Grad{0, 0, 2.0 * m->Gamma * m->Zeta * ds});
    // Saturation voltage, with velocity saturation when Vmax is given.
    const double vs0 = vgst * onfbdy;
    const Grad dvs0 = onfbdy * (dvgst - Grad{0, 0, dfbdvb * vs0});
    double vdsat, vdsc = 0.0;
    Grad dvs;
    if (m->Vmax > 0.0) {
        vdsc = L * m->Vmax / (fgate * t->U0T * 1e-4);
        const double r = std::sqrt(vs0 * vs0 + vdsc * vdsc);
        vdsat = vs0 + vdsc - r;
        dvs = (1.0 - vs0 / r) * dvs0 - ((1.0 - vdsc / r) * vdsc * onfg) * dfg;
    } else {
        vdsat = vs0;
        dvs = dvs0;
    }
    k.Vdsat = vdsat;
    k.dVdsat_dVgs = dvs.g, k.dVdsat_dVds = dvs.d, k.dVdsat_dVbs = dvs.b;
    // Two floors of the saturation voltage, Xmu Vt and Vt, each a soft-plus.
    const double w1 = (vdsat - m->Xmu * Vt) / Vt, w2 = (vdsat - Vt) / Vt;
    const double V1 = Vt * (m->Xmu + soft_plus(w1)), V2 = Vt * (1.0 + soft_plus(w2));
    const Grad dV1 = logistic(w1) * dvs, dV2 = logistic(w2) * dvs;
    // Effective drain voltages: smooth minima of Vds with Vdsat and with V2.
    double Vdse = 0.0, R2 = 0.0, VdsV = 0.0;
    Grad dVdse{0, 1, 0}, dR2{0, 1, 0}, dVdsV{0, 1, 0};
    if (std::min(Vds, vdsat) > 0.0) {
        Vdse = smooth_min(Vds, Grad{0, 1, 0}, vdsat, dvs, &dVdse);
        R2 = smooth_min(Vds, Grad{0, 1, 0}, V2, dV2, &dR2);
        VdsV = R2 * V1 / V2;
        dVdsV = VdsV * ((1.0 / R2) * dR2 + (1.0 / V1) * dV1 - (1.0 / V2) * dV2);
    }
    const double half = (1.0 + fbody) / 2.0;
    const double cdo = vgst - half * Vdse;
    const Grad dcdo = dvgst - half * dVdse - Grad{0, 0, Vdse * dfbdvb / 2.0};
    const double B = j->Beta;
    double I = B * fgate * cdo * VdsV;
    Grad g = (B * fgate) * (VdsV * dcdo + cdo * dVdsV) + (B * cdo * VdsV) * dfg;
    if (m->Vmax != 0.0 && vdsc > 0.0) {
        const double fd = 1.0 / (1.0 + Vdse / vdsc);
        g = fd * g - (I * fd * fd) * ((onfg * Vdse / vdsc) * dfg + (1.0 / vdsc) * dVdse);
        I *= fd;
    }
    // Channel-length modulation from the drain voltage beyond the floor,
    // weakened by the gate drive through Kappag.
    if (!(m->Vmax != 0.0 && m->Alpha == 0.0)) {
        const double kg = std::sqrt(1.0 + m->Kappag * vgst), dd = Vds - R2;
        double dl = 0.0, gdl = 0.0, gkl = 0.0;
        if (dd > 0.0 && m->Alpha * m->Kappa > 0.0) {
            dl = std::sqrt(m->Alpha * m->Kappa * dd / kg);
            gdl = dl / (2.0 * dd);
            gkl = -dl * m->Kappag / (4.0 * kg * kg);
        }
        if (dl > L / 2.0) {
            dl = L - L * L / (4.0 * dl);
            const double f = 4.0 * (L - dl) * (L - dl) / (L * L);
            gdl *= f, gkl *= f;
        }
        const double xf = 1.0 / (1.0 - dl / L), current = xf * I, Y = current / (L - dl);
        const Grad ddl = gdl * (Grad{0, 1, 0} - dR2) + gkl * dvgst;
        g = xf * g + Y * ddl;
        I = current;
    }
    k.I = I;
    k.gm = g.g, k.gds = g.d, k.gmbs = g.b;
    if ((request & (4 | 8)) && m->ChargeMatrix && m->Capmod != 3) {
        const double fb = fbody;
        if (Vgs > vth && Vds == 0.0) {
            k.Qg = C * (Vgs - vbix);
            k.Qb = -C * qbonco;
            k.Cggb = C;
            k.Cgdb = -C * (0.5 - eta);
            k.Cgsb = -C * (0.5 - dqbdvb);
            k.Cbgb = 0.0;
            k.Cbdb = -0.5 * fb * C;
            k.Cbsb = C * (0.5 * fb + dqbdvb);
        } else if (Vgs > vth) {
            const double E2 = (1.0 + fb) * Vdse * Vdse / (12.0 * cdo), dE = -E2 / cdo;
            const double G = Vdse != 0.0 ? 2.0 * E2 / Vdse : 0.0;
            const Grad Gx = G * dVdse;
            k.Qg = C * (Vgs - vbix - Vdse / 2.0 + E2);
            k.Cggb = C * (dE * dcdo.g + 1.0 - 0.5 * dVdse.g + Gx.g);
            k.Cgdb = C * (dE * dcdo.d - 0.5 * dVdse.d + eta + Gx.d);
            k.Cgsb = -k.Cggb - k.Cgdb - C * (E2 * dfbdvb * onfbdy + dE * dcdo.b - 0.5 * dVdse.b + Gx.b);
            k.Qb = -C * (Vdse * fb / 2.0 + qbonco - fb * E2);
            k.Cbgb = -C * (0.5 * fb * dVdse.g - fb * Gx.g - fb * dE * dcdo.g);
            k.Cbdb = -C * (0.5 * fb * dVdse.d - fb * Gx.d - fb * dE * dcdo.d);
            k.Cbsb = C * (0.5 * fb * dVdse.b + (Vdse / 2.0 - (2.0 * fb + 1.0) * onfbdy * E2) * dfbdvb + dqbdvb -
                          fb * Gx.b - fb * dE * dcdo.b) -
                     k.Cbdb - k.Cbgb;
        } else {
            surface_charges(Vgs - Vbs, gammas, fshort, dfsdvb, j, m, k);
        }
        k.Qc = -(k.Qg + k.Qb);
    }
    return k;
}

} // namespace mosfet
