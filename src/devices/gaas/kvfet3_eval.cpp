// The equations of KV_FET3 and KV_HEMT1: the channel current of one parameter
// set (cosine, linear, linearisation and subthreshold regions, HEMT
// transconductance compression, output conductance, saturation and
// self-heating), the dispersion current as the AC set minus the DC set, the
// gate junction with its straight-line continuations, drain-gate breakdown
// and the gate charges. Pure functions of the records: no state.
#include <algorithm>
#include <cmath>

#include "devices/gaas/kvfet3.h"

namespace kvfet3 {

double tanh_protect(double x)
{
    if (x < -700.0)
        return -1.0;
    if (x > 700.0)
        return 1.0;
    return std::tanh(x);
}

// tanh(kx) and its integral ln(cosh(kx))/k, continued as straight and
// parabolic lines beyond |kx| = 12 so that neither overflows. The integral
// is formed as (|kx| + ln(1 + e^(-2|kx|)) - ln 2)/k and sech^2(12) as
// 1/cosh^2(12): the same values as -ln(1 - tanh^2)/(2k) and 1 - tanh^2(12),
// without the cancellation that leaves those only six to eight digits near
// |kx| = 12 (and a charge whose capacitance is not its derivative).
void tanh_integ_protect(double k, double x, double *T, double *L)
{
    const double b = 12.0 / k, t12 = std::tanh(12.0), c12 = std::cosh(12.0), s12 = 1.0 / (c12 * c12);
    const double L12 = std::log(c12) / k;
    if (x >= -b && x <= b) {
        const double a = std::fabs(k * x);
        *T = std::tanh(k * x);
        *L = (a + std::log1p(std::exp(-2.0 * a)) - std::log(2.0)) / k;
    } else if (x > b) {
        const double d = x - b;
        *T = t12 + k * s12 * d;
        *L = d * t12 + k * s12 * d * d / 2.0 + L12;
    } else {
        const double d = x + b;
        *T = k * s12 * d - t12;
        *L = k * s12 * d * d / 2.0 - d * t12 + L12;
    }
}

ChannelSet dc_set(const KVFET3_InstData *d, const KVFET3_ModelData *m)
{
    return {m->Vtso, d->GmmaxS, m->Gamma, m->Kapa, d->PeffS, m->Vto, d->DeltgmS, m->Vdelt, d->GmAtVcoS};
}

ChannelSet ac_set(const KVFET3_InstData *d, const KVFET3_ModelData *m)
{
    return {m->Vtsoac, d->GmmaxacS, m->Gammaac, m->Kapaac, d->PeffacS, m->Vtoac, d->DeltgmacS, m->Vdeltac,
            d->GmAtVcoAcS};
}

namespace {

// The base current I0 and its derivatives J0 (gate) and K0 (drain) before
// compression, at the effective gate voltage Vge.
void base_current(double Vge, double r, const ChannelSet &s, const KVFET3_ModelData *m, double *I0, double *J0,
                  double *K0)
{
    const double Vch = m->Vch, Vgo = m->Vgo, Vx = r * (Vge - Vch);
    const double Vr = Vch + (Vgo - s.Vdelt - Vch) / r;
    if (Vge >= Vch + (Vgo - Vch) / r && s.Vdelt <= 0.0) {
        *J0 = r * s.Gmmax;
        *I0 = s.Gmmax * (Vx - (Vgo + s.Vto) / 2.0 + Vch);
        *K0 = -s.Gmmax * s.Gamma * (Vge - Vch);
    } else if (s.Vdelt > 0.0 && Vge > Vr) {
        const double D = s.Vto - Vgo, a = -kPi * s.Vdelt / D, c = std::cos(a), sn = std::sin(a);
        const double M = Vge - Vr, gmc = (1.0 + c) * r * s.Gmmax / 2.0;
        const double V2 = -kPi * s.Gmmax * r * r * sn / (2.0 * D);
        *J0 = M * V2 + gmc;
        *I0 = M * gmc + M * M * V2 / 2.0 + s.Gmmax * (sn * D / kPi + Vgo - s.Vdelt - s.Vto) / 2.0;
        *K0 = M * M * kPi * s.Gmmax * s.Gamma * r * sn / (2.0 * D) - M * (1.0 + c) * s.Gmmax * s.Gamma / 2.0 -
              *J0 * s.Gamma * (Vgo - s.Vdelt - Vch) / (r * r);
    } else if (Vge > Vch + (s.Vto - Vch) / r) {
        const double D = s.Vto - Vgo, a = kPi * (Vx - Vgo + Vch) / D;
        *J0 = (1.0 + std::cos(a)) * r * s.Gmmax / 2.0;
        *I0 = s.Gmmax * (D * std::sin(a) / kPi + Vx - s.Vto + Vch) / 2.0;
        *K0 = -s.Gmmax * s.Gamma * (Vge - Vch) * (1.0 + std::cos(a)) / 2.0;
    } else {
        *I0 = *J0 = *K0 = 0.0;
    }
}

// Transconductance compression above Vc = Vco + Mu (Vdso - Vd): a hyperbolic
// roll-off up to Vb = Vc + Vbc, then a power-law (or logarithmic) tail. The
// drain derivative is that of the compressed current: in the tail the
// roll-off contributes the constant CompArea, so only W = (g0 + B u^p) Mu
// enters K0 and Gds stays continuous at Vb.
void compress(double Vge, double Vd, const ChannelSet &s, const KVFET3_ModelData *m, double *I0, double *J0,
              double *K0)
{
    const double Dg = s.Deltgm, Alpha = m->Alpha, Mu = m->Mu;
    const double Vc = m->Vco + Mu * (m->Vdso - Vd), Vb = Vc + m->Vbc;
    if (Vge <= Vc)
        return;
    if (Vge < Vb) {
        const double x = Vge - Vc, h = std::sqrt(Alpha * Alpha + x * x);
        *J0 += Dg * (Alpha - h);
        *I0 += Dg * (x * Alpha - (x * h + Alpha * Alpha * std::log((x + h) / Alpha)) / 2.0);
        *K0 += Dg * (Alpha * Mu - (Mu / 2.0) * ((2.0 * x * x + Alpha * Alpha) / h + (x / h + 1.0) * Alpha * Alpha / (x + h)));
        return;
    }
    const double g0 = s.GmAtVco, Vba = m->Vba;
    const double A = Dg * m->CompSpan - g0, p = Dg * m->CompSlope * Vba / A, u = Vge - Vb + Vba;
    double W;
    if (std::fabs(p + 1.0) > 1e-6) {
        const double B = A / std::pow(Vba, p), up = std::pow(u, p);
        *J0 -= g0 + B * up;
        *I0 -= Dg * m->CompArea + B * (u * up - std::pow(Vba, p + 1.0)) / (p + 1.0) + g0 * (Vge - Vb);
        W = (g0 + B * up) * Mu;
    } else {
        const double E = A * Vba;
        *J0 -= g0 + E / u;
        *I0 -= Dg * m->CompArea + E * (std::log(u) - std::log(Vba)) + g0 * (Vge - Vb);
        W = g0 * Mu + E * Mu / u;
    }
    *K0 -= W;
}

} // namespace

void EvaluateDrainSourceCurrent(double Vg, double Vd, double *Ids, double *Gds, double *Gm, const ChannelSet &s,
                                const KVFET3_ModelData *m)
{
    const double Y = 3.0 / m->Vsat, T = tanh_protect(Y * Vd);
    const double r = std::max(1.0 + s.Gamma * (m->Vdso - Vd), 1e-6);
    const double w = m->Vch + (s.Vtso - m->Vch) / r;
    const bool below_onset = s.Vtso > s.Vto && Vg < w;
    const double Vge = below_onset ? w : Vg;
    double I0, J0, K0;
    base_current(Vge, r, s, m, &I0, &J0, &K0);
    if (s.Deltgm != 0.0)
        compress(Vge, Vd, s, m, &I0, &J0, &K0);
    if (I0 != 0.0 && below_onset && J0 / I0 > 0.0) {
        const double e = std::exp(std::min(100.0, -(w - Vg) * J0 / I0));
        I0 *= e;
        J0 *= e;
        K0 *= e;
    }
    const double F = 1.0 + s.Kapa * Vd, P = I0 * F * T;
    const double Q = 1.0 + Vd * P / s.Peff;
    *Ids = P / Q;
    *Gm = F * J0 * T / (Q * Q);
    *Gds = (T * (F * K0 + s.Kapa * I0) + F * I0 * (1.0 - T * T) * Y - P * P / s.Peff) / (Q * Q);
}

void EvaluateKVFET3(double Vgs, double Vgd, double Vgc, double Vgy, const KVFET3_InstData *d,
                    const KVFET3_ModelData *m, int flags, KVFET3_EvalData *out)
{
    // The loads keep the record in their results: written there, not
    // returned and copied.
    KVFET3_EvalData &e = *out;
    e = {};
    const double Vds = Vgs - Vgd;
    const bool dispersion = (flags & kWithoutDispersion) == 0;
    double I0, G0, M0, I1, G1, M1;
    if (Vds >= 0.0) {
        EvaluateDrainSourceCurrent(Vgs, Vds, &I0, &G0, &M0, dc_set(d, m), m);
        e.Ids = I0;
        e.Gm = M0;
        e.Gds = G0;
        if (dispersion) {
            EvaluateDrainSourceCurrent(Vgs, Vds, &I1, &G1, &M1, ac_set(d, m), m);
            e.Idb = I1 - I0;
            e.dIdb_dVgs = M1 - M0;
            e.dIdb_dVds = G1 - G0;
        }
    } else {
        // The mirror: drain and source change places, and the derivatives
        // are taken in (Vds, Vgd).
        EvaluateDrainSourceCurrent(Vgd, -Vds, &I0, &G0, &M0, dc_set(d, m), m);
        e.Ids = -I0;
        e.dIds_dVgd = -M0;
        e.Gds = G0;
        if (dispersion) {
            EvaluateDrainSourceCurrent(Vgd, -Vds, &I1, &G1, &M1, ac_set(d, m), m);
            e.Idb = -(I1 - I0);
            e.dIdb_dVgd = -(M1 - M0);
            e.dIdb_dVds = G1 - G0;
        }
    }
    // The extra drain branch of Gdbm, saturating beyond +-Vdsm.
    const double Kdb = d->KdbS, Gb = d->GdbmS;
    if (dispersion) {
        if (Vds > m->Vdsm && Kdb != 0.0) {
            const double x = Vds - m->Vdsm, k = std::sqrt(Gb * Kdb);
            e.Idb += Gb * m->Vdsm + k * std::atan(k * x) / Kdb;
            e.dIdb_dVds += Gb / (1.0 + Gb * Kdb * x * x);
        } else if (Vds < -m->Vdsm && Kdb != 0.0) {
            const double x = Vds + m->Vdsm, k = std::sqrt(Gb * Kdb);
            e.Idb += k * std::atan(k * x) / Kdb - Gb * m->Vdsm;
            e.dIdb_dVds += Gb / (1.0 + Gb * Kdb * x * x);
        } else {
            e.Idb += Gb * Vds;
            e.dIdb_dVds += Gb;
        }
    }
    // The gate junction: exponential between VjLow and the 10 A point,
    // straight lines beyond.
    if (Vgs >= d->V10) {
        e.Ggs = d->G10;
        e.Igs = d->I10 + d->G10 * Vgs;
    } else if (Vgs >= m->VjLow) {
        const double I = d->IsS * std::exp(Vgs * m->InvNVt);
        e.Ggs = I * m->InvNVt;
        e.Igs = I - d->IsS;
    } else {
        const double I = d->IsS * std::exp(-10.0);
        e.Ggs = I * m->InvNVt;
        e.Igs = I + e.Ggs * (Vgs - m->VjLow) - d->IsS;
    }
    // Drain-gate breakdown, reduced as the channel opens.
    const double Vdg = -Vgd;
    if (Vdg > m->Vbr) {
        const double z = Vdg - m->Vbr, Pn = std::pow(z, m->Nbr - 1.0);
        const double Qb = d->KbkS * (1.0 - e.Ids / d->IdsocS);
        e.Igd = -Qb * z * Pn;
        e.Ggd = (Qb * m->Nbr - e.Gds * z * d->KbkS / d->IdsocS) * Pn;
        e.dIgd_dVgs = (e.Gds + e.Gm) * z * Pn * d->KbkS / d->IdsocS;
    }
    if (flags & (kWantChargesAndQds | kWantCharges)) {
        const double v = Vgc - Vgy, P = std::sqrt(v * v + m->Deltds * m->Deltds), S = v / P;
        const double Vgx = (P + Vgc + Vgy) / 2.0 - m->Vinfl;
        double T1, L1;
        tanh_integ_protect(3.0 / m->Deltgs, Vgx, &T1, &L1);
        const double dC = d->C11oS - d->C11thS;
        const double Y1 = d->C11thS * Vgx + dC * (L1 + Vgx) / 2.0, U = 1.0 + m->Lambda * (P - m->Vdso);
        const double Qg = U * Y1 - d->C12satS * P;
        const double C11 = U * (d->C11thS + dC * (1.0 + T1) / 2.0);
        const double Ha = (Y1 * m->Lambda - d->C12satS) * S + C11 * (S + 1.0) / 2.0;
        const double Hb = (Y1 * m->Lambda - d->C12satS) * S + C11 * (S - 1.0) / 2.0;
        const double T2 = tanh_protect(3.0 * v / m->Deltds), fo = (1.0 + T2) / 2.0, fr = (1.0 - T2) / 2.0;
        const double e2 = (1.0 - T2 * T2) * 3.0 / (2.0 * m->Deltds);
        const double Cs = d->CgdsatS;
        e.Qgc = (Qg - Cs * Vgy) * fo + fr * Cs * Vgc;
        e.Qgy = (Qg - Cs * Vgc) * fr + fo * Cs * Vgy;
        e.Cgc = Ha * fo + (Qg - Cs * Vgy) * e2 + (fr - e2 * Vgc) * Cs;
        e.Cgcgy = -(Qg - Cs * Vgy) * e2 + e2 * Cs * Vgc - (Hb + Cs) * fo;
        e.Cgy = -Hb * fr + (Qg - Cs * Vgc) * e2 + (fo - e2 * Vgy) * Cs;
        e.Cgygc = -(Qg - Cs * Vgc) * e2 + e2 * Cs * Vgy + (Ha - Cs) * fr;
    }
    if (flags & kWantChargesAndQds)
        e.Qds = Vds * d->CdsoS;
}

KVFET3_EvalData EvaluateKVFET3(double Vgs, double Vgd, double Vgc, double Vgy, const KVFET3_InstData *d,
                               const KVFET3_ModelData *m, int flags)
{
    KVFET3_EvalData e;
    EvaluateKVFET3(Vgs, Vgd, Vgc, Vgy, d, m, flags, &e);
    return e;
}

KVFET3_EvalData evaluate_at(const KVFET3_InstData *d, const KVFET3_ModelData *m, const double *x, int flags)
{
    const double Vg = voltage(x, d->node[Node::GatePrime]);
    return EvaluateKVFET3(Vg - voltage(x, d->node[Node::SourcePrime]), Vg - voltage(x, d->node[Node::DrainPrime]),
                          Vg - voltage(x, d->node[Node::C]), Vg - voltage(x, d->node[Node::Y]), d, m, flags);
}

} // namespace kvfet3
