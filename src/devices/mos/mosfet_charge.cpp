// Gate capacitances and terminal charges of the MOSFET's square-law levels:
// a smoothed Meyer-type form, a charge-based Meyer model with a 40/60
// channel split in saturation, and the charge partition that completes the
// level 2/3 kernels' charges (Meyer's piecewise capacitances are inline in
// mosfet_channel.h, for the time step). All work in the kernel frame (drain
// the more positive channel terminal) and add the overlap capacitances, the
// drain and source ones exchanged in inverse mode.
#include <algorithm>
#include <cmath>

#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_channel.h"

namespace mosfet {

// A smoothed Meyer-type model: tanh steps in place of the corners at the
// threshold and a blend below 0.1 V of drain voltage. The threshold is kept
// off zero and a zero body factor takes its limit (no gate-bulk share above
// flat band), so the divisions by Von and Gamma^2 stay finite.
MeyerCaps smooth_caps(double Vgs, double Vbs, double Vds, const MosKernel &k, const MosInstance *j,
                      const MosModel *m, bool inverse)
{
    constexpr double kTwoThirds = 0.667, kFourThirds = 1.334; // the model's own rounded constants
    const double C = j->CoxTotal, phi = j->TempRec->PhiT, G = m->Gamma;
    const Overlaps o = overlaps_of(j, inverse);
    const double Von = std::fabs(k.Von) < 1e-6 ? (k.Von < 0 ? -1e-6 : 1e-6) : k.Von;
    const double x = Vgs - k.Von, S = k.dVon_dVbs;
    const double Ud = inverse ? 1.0 - S - k.dVon_dVds : k.dVon_dVds;
    const double Vgb = Vgs - Vbs;
    double s, ds;
    if (Vbs > 0.0) {
        s = std::sqrt(phi) / (1 + Vbs / (2 * phi));
        ds = -s * s / (2 * phi * std::sqrt(phi));
    } else {
        s = Vbs == 0.0 ? j->TempRec->RootPhiT : std::sqrt(phi - Vbs);
        ds = -0.5 / s;
    }
    const double vfb = m->TypeSign * m->Vbi - m->Phi;
    const double t1 = 3 * x / Von, t2 = 3 * (x - 0.1) / Von;
    const double sech1 = 1 / std::cosh(t1), sech2 = 1 / std::cosh(t2);
    const double T1 = 1 + std::tanh(t1), T1g = 3 * sech1 * sech1 / Von, T1b = -(Vgs / Von) * T1g * S,
                 T1d = -(Vgs / Von) * T1g * Ud;
    const double T2 = 1 + std::tanh(t2), T2g = 3 * sech2 * sech2 / Von, T2b = -((Vgs - 0.1) / Von) * T2g * S,
                 T2d = -((Vgs - 0.1) / Von) * T2g * Ud;
    MeyerCaps c;
    if (Vgb > vfb && G == 0.0) {
        c.Cgb = 0.0; // the limit of C/sqrt(D) as the body factor goes to zero
    } else if (Vgb > vfb && x > 0.0) {
        const double D = 1 + 4 * (G * s + s * s) / (G * G), root = std::sqrt(D);
        c.Cgb = (1 - std::tanh(t1)) * C / root;
        c.dCgb[0] = -(C / root) * T1g;
        c.dCgb[1] = (C / root) * (Vgs / Von) * T1g * S - 2 * (G * ds - 1) * c.Cgb / (D * G * G);
        c.dCgb[2] = (C / root) * (Vgs / Von) * T1g * Ud;
    } else if (Vgb > vfb) {
        const double D = 1 + 4 * (Vgb - vfb) / (G * G);
        c.Cgb = C / std::sqrt(D);
        c.dCgb[0] = -2 * c.Cgb / (D * G * G);
        c.dCgb[1] = 2 * c.Cgb / (D * G * G);
    } else {
        c.Cgb = C;
    }
    const double a = 2 * x - Vds;
    auto linear_cgs = [&] {
        const double r = (x - Vds) / a;
        c.Cgs = kTwoThirds * C * (1 - r * r);
        c.dCgs[0] = -kFourThirds * C * r * Vds / (a * a);
        c.dCgs[1] = kFourThirds * C * r * S * Vds / (a * a);
        c.dCgs[2] = kFourThirds * C * r * (Ud * Vds + x) / (a * a);
    };
    auto linear_cgd = [&] {
        const double q1 = 1 - x * x / (a * a);
        if (q1 <= 0.0)
            return;
        const double a3 = a * a * a;
        c.Cgd = kTwoThirds * C * q1;
        c.dCgd[0] = kTwoThirds * C * 2 * x * Vds / a3;
        c.dCgd[1] = -kTwoThirds * C * 2 * x * S * Vds / a3;
        c.dCgd[2] = -kTwoThirds * C * 2 * x * (Ud * Vds + x) / a3;
    };
    if (Vds >= 0.1) {
        if (x <= 0.0) {
            c.Cgs = kTwoThirds * C * T1;
            c.dCgs[0] = kTwoThirds * C * T1g, c.dCgs[1] = kTwoThirds * C * T1b, c.dCgs[2] = kTwoThirds * C * T1d;
        } else if (Vds <= x) {
            linear_cgs();
            linear_cgd();
        } else {
            c.Cgs = kTwoThirds * C;
        }
    } else if (x > 0.1) {
        linear_cgs();
        linear_cgd();
    } else if (x > 0.0) {
        const double z = 0.2 - Vds, w = (0.1 - Vds) / z;
        const double kk = 10 * (1 - w * w - T2);
        c.Cgs = kTwoThirds * C * (kk * x + T2);
        c.dCgs[0] = kTwoThirds * C * (kk - 10 * x * T2g + T2g);
        c.dCgs[1] = kTwoThirds * C * (T2b - 10 * x * T2b - kk * S);
        c.dCgs[2] = kTwoThirds * C * ((2 / (z * z) - 10 * T2d) * x - kk * Ud + T2d);
        const double q2 = 1 - (0.1 / z) * (0.1 / z), q = std::max(q2, 0.0);
        const double dq = q2 > 0.0 ? -0.02 / (z * z * z) : 0.0;
        c.Cgd = kTwoThirds * C * 10 * x * q;
        c.dCgd[0] = kTwoThirds * C * 10 * q;
        c.dCgd[1] = -kTwoThirds * C * 10 * S * q;
        c.dCgd[2] = kTwoThirds * C * (10 * x * dq - 10 * Ud * q);
    } else {
        c.Cgs = kTwoThirds * C * T2 * T1;
        c.dCgs[0] = kTwoThirds * C * (T2g * T1 + T2 * T1g);
        c.dCgs[1] = kTwoThirds * C * (T2b * T1 + T2 * T1b);
        c.dCgs[2] = kTwoThirds * C * (T2d * T1 + T2 * T1d);
    }
    c.Cgd += o.gdo, c.Cgs += o.gso, c.Cgb += o.gbo;
    return c;
}

namespace {

// Adds the overlap charges and closes the gate row from the other three,
// so that every column of the matrix sums to zero (charge conservation).
void add_overlaps_and_close(ChargeSet &q, const Overlaps &o, double Vgs, double Vgd, double Vgb)
{
    q.Qg += o.gbo * Vgb + o.gso * Vgs + o.gdo * Vgd;
    q.Qs -= o.gso * Vgs;
    q.Qd -= o.gdo * Vgd;
    q.Qb -= o.gbo * Vgb;
    q.Cbgb -= o.gbo;
    q.Cddb += o.gdo;
    q.Cdgb -= o.gdo;
    q.Csgb -= o.gso;
    q.Cssb += o.gso;
    q.Cggb = -(q.Cbgb + q.Cdgb + q.Csgb);
    q.Cgdb = -(q.Cbdb + q.Cddb + q.Csdb);
    q.Cgsb = -(q.Cbsb + q.Cdsb + q.Cssb);
}

} // namespace

// The charge-based Meyer model: bulk charge from the body term, the channel
// charge split 40/60 between drain and source in saturation and by the
// exact integral in the linear region, the gate charge balancing them.
ChargeSet qmeyer_charges(double Vgs, double Vbs, double Vds, const MosKernel &k, const MosInstance *j,
                         const MosModel *m, bool inverse)
{
    const double C = j->CoxTotal, phi = j->TempRec->PhiT, G = m->Gamma;
    const double Vgd = Vgs - Vds, Vgb = Vgs - Vbs;
    ChargeSet q;
    if (C != 0.0) {
        if (k.Von <= Vgs) {
            double sarg, dsarg;
            if (Vbs > 0.0) {
                if (Vbs > 2 * phi) {
                    sarg = dsarg = 0.0;
                } else {
                    sarg = std::sqrt(phi) - Vbs / (2 * std::sqrt(phi));
                    dsarg = -0.5 / std::sqrt(phi);
                }
            } else {
                sarg = std::sqrt(phi - Vbs);
                dsarg = -0.5 / sarg;
            }
            const double dg = G * dsarg;
            q.Qb = -C * G * sarg;
            q.Cbsb = C * G * dsarg;
            const double a = Vgs - k.Von, b = Vgd - k.Von;
            if (k.Vdsat <= Vds) {
                q.Qd = -(4.0 / 15.0) * C * a;
                q.Qs = -0.4 * C * a;
                q.Cdgb = -(4.0 / 15.0) * C;
                q.Cdsb = (4.0 / 15.0) * C * (1 - dg);
                q.Csgb = -0.4 * C;
                q.Cssb = 0.4 * C * (1 - dg);
            } else {
                const double F = -C / 3, i = a + b != 0.0 ? 1 / (a + b) : 0.0;
                const double e = (a - b) * a * b * i * i, h = (a - b) * a * b * i * i * i;
                q.Qd = F * (0.8 * a + 0.2 * b + b * b * i - 0.2 * e);
                q.Qs = F * (0.8 * b + a * a * i + 0.2 * (e + a));
                q.Cddb = F * (0.2 * (5 * b * b + a * a - 2 * a * b) * i * i - 2 * b * i - 0.2 - 0.4 * h);
                q.Cdgb = F * (1 + 2 * b * i - 0.2 * (9 * b * b + a * a) * i * i + 0.8 * h);
                q.Cdsb = q.Cdgb * dg - q.Cdgb - q.Cddb;
                q.Csdb = F * ((0.8 * a * a + 0.4 * a * b) * i * i + 0.4 * h - 0.8);
                q.Csgb = F * (1 + 2 * a * i - 0.2 * (9 * a * a + b * b) * i * i - 0.8 * h);
                q.Cssb = q.Csgb * dg - q.Csgb - q.Csdb;
            }
        } else {
            const double vfb = m->TypeSign * j->TempRec->VbiT - phi;
            if (Vgb > vfb) {
                const double R = std::sqrt(G * G / 4 + Vgb - vfb);
                q.Qb = -C * G * (R - G / 2);
                q.Cbgb = R > 0.0 ? -C * G / (2 * R) : -C;
            } else {
                q.Qb = -C * (Vgb - vfb);
                q.Cbgb = -C;
            }
        }
        q.Qg = -(q.Qd + q.Qs + q.Qb);
    }
    add_overlaps_and_close(q, overlaps_of(j, inverse), Vgs, Vgd, Vgb);
    return q;
}

// The charge partition of levels 2, 3 and NMOD: the kernel's channel charge
// goes to the drain by the share x and to the source by the rest, with the
// overlaps. The share is Xpart in saturation and moves linearly in
// Vds/Vdsat to one half at Vds = 0, where drain and source trade places: a
// share other than one half held down to Vds = 0 would make the drain and
// source charges jump there, which a transient cannot integrate.
ChargeSet partition_charges(double Va, double Vb, double Vgb, double Vds, const MosKernel &k,
                            const MosInstance *j, const MosModel *m, bool inverse)
{
    double x = m->Xpart, dx[3] = {0, 0, 0}; // share and its derivatives by V(g), V(d), V(s)
    if (x != 0.5 && k.Vdsat > 0.0 && Vds < k.Vdsat) {
        const double r = Vds / k.Vdsat, w = Vds / (k.Vdsat * k.Vdsat);
        const double dVgs = -w * k.dVdsat_dVgs, dVds = 1.0 / k.Vdsat - w * k.dVdsat_dVds, dVbs = -w * k.dVdsat_dVbs;
        dx[0] = (m->Xpart - 0.5) * dVgs;
        dx[1] = (m->Xpart - 0.5) * dVds;
        dx[2] = -(m->Xpart - 0.5) * (dVgs + dVds + dVbs);
        x = 0.5 + (m->Xpart - 0.5) * r;
    }
    const Overlaps o = overlaps_of(j, inverse);
    const double A = k.Cggb + k.Cbgb, D = k.Cgdb + k.Cbdb, E = k.Cgsb + k.Cbsb;
    ChargeSet q;
    q.Cdgb = -x * A + k.Qc * dx[0] - o.gdo;
    q.Cddb = o.gdo - x * D + k.Qc * dx[1];
    q.Cdsb = -x * E + k.Qc * dx[2];
    q.Csgb = -(1 - x) * A - k.Qc * dx[0] - o.gso;
    q.Csdb = -(1 - x) * D - k.Qc * dx[1];
    q.Cssb = o.gso - (1 - x) * E - k.Qc * dx[2];
    q.Cggb = k.Cggb + o.gdo + o.gso + o.gbo;
    q.Cgdb = k.Cgdb - o.gdo;
    q.Cgsb = k.Cgsb - o.gso;
    q.Cbgb = k.Cbgb - o.gbo;
    q.Cbdb = k.Cbdb;
    q.Cbsb = k.Cbsb;
    q.Qg = k.Qg + o.gbo * Vgb + o.gso * Vb + o.gdo * Va;
    q.Qb = k.Qb - o.gbo * Vgb;
    q.Qd = x * k.Qc - o.gdo * Va;
    q.Qs = (1 - x) * k.Qc - o.gso * Vb;
    return q;
}

} // namespace mosfet
