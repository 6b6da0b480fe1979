// BSIM3 version 3 evaluation at one bias point: the drain current with its
// short-channel chain (threshold, subthreshold swing, poly depletion,
// effective gate drive, series resistance, bulk charge factor, mobility,
// saturation, output resistance), the substrate current, the intrinsic
// charges of the selected charge model, the gate overlaps and the bulk
// junctions. Every quantity is carried with its derivatives with respect to
// the kernel frame's Vds, Vgs and Vbs (forward-mode differentiation), so
// conductances and capacitances are the exact derivatives of the currents
// and charges, across every smoothing function and version branch.
#include <algorithm>
#include <cmath>

#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_dual.h"

namespace mosfet {

namespace {

constexpr double kEpsSi = 1.03594313990700e-10;
constexpr double kQEpsSi = 1.6597646139280136e-23; // q eps_si 1e6
constexpr double kExpThreshold = 34.0, kMinExp = 1.713908431e-15, kMaxExp = 5.834617425e14;
constexpr double kDelta3 = 0.02, kDelta4 = 0.02;

// The result of the kernel in its own frame.
struct Bsim3Kernel {
    Dual Ids, Isub, Qg, Qb, Qd;
    double Von = 0, Vdsat = 0, Ueff = 0, Qinv = 0;
    bool charges = false;
};

// The terminal charges from the charge the gate images outside the channel
// (accumulation and depletion, `fixed`) and the channel's own.
void set_charges(Bsim3Kernel &k, const Dual &fixed, const ChannelCharge &c)
{
    k.Qg = fixed - c.inversion - c.bulk;
    k.Qb = c.bulk - fixed;
    k.Qd = c.inversion - c.source;
}

Bsim3Kernel bsim3_kernel(double vds, double vgs, double vbs, const MosInstance *j, const MosModel *m, int request)
{
    const Bsim3Size *r = j->Bsim3Rec;
    const double V = m->Version, Vtm = j->Vt, Cox = m->Cox, Tox = m->Tox;
    const bool v31 = V >= 3.1, v32 = V >= 3.2;
    const Dual Vds(vds, 0), Vgs(vgs, 1), Vbs(vbs, 2);
    Bsim3Kernel k;
    const double K1ox = v32 ? r->K1ox : r->K1, K2ox = v32 ? r->K2ox : r->K2;

    // Effective body bias, smoothly bounded below by Vbsc.
    Dual T0 = Vbs - r->Vbsc - 0.001;
    Dual Vbseff = r->Vbsc + 0.5 * (T0 + sqrt(T0 * T0 - 0.004 * r->Vbsc));
    if (v31 && Vbseff.v < Vbs.v)
        Vbseff = Vbs;
    Dual Phis, sqrtPhis;
    if (Vbseff.v > 0.0) {
        Phis = r->Phi * r->Phi / (r->Phi + Vbseff);
        sqrtPhis = r->Phis3 / (r->Phi + 0.5 * Vbseff);
    } else {
        Phis = r->Phi - Vbseff;
        sqrtPhis = sqrt(Phis);
    }
    const Dual Xdep = r->Xdep0 * sqrtPhis / r->SqrtPhi;
    const double Leff = r->Leff, V0 = r->Vbi - r->Phi;

    // Threshold voltage: short-channel and narrow-width roll-off, body
    // effect, temperature and drain-induced barrier lowering.
    auto body_factor = [&](double coefficient) {
        const Dual t = coefficient * Vbseff;
        if (!v31)
            return 1.0 + t.v >= 1e-10 ? 1.0 + t : Dual(1e-10);
        return t.v >= -0.5 ? 1.0 + t : (1.0 + 3.0 * t) / (3.0 + 8.0 * t);
    };
    const Dual sqrtXdep = sqrt(Xdep);
    const Dual lt1 = m->Factor1 * sqrtXdep * body_factor(r->Dvt2);
    const Dual ltw = m->Factor1 * sqrtXdep * body_factor(r->Dvt2w);
    auto shape = [](const Dual &x) {
        if (x.v > -kExpThreshold) {
            const Dual e = exp(x);
            return e * (1.0 + 2.0 * e);
        }
        return Dual(kMinExp * (1.0 + 2.0 * kMinExp));
    };
    const Dual Theta0 = shape(-0.5 * r->Dvt1 * Leff / lt1);
    const Dual thetavth = r->Dvt0 * Theta0;
    const Dual Delt_vth = thetavth * V0;
    const Dual Delt_vthw = r->Dvt0w * shape(-0.5 * r->Dvt1w * r->Weff * Leff / ltw) * V0;
    const double TempRatio = j->Temp / m->Tnom - 1.0;
    const Dual Ttemp = K1ox * (std::sqrt(1.0 + r->Nlx / Leff) - 1.0) * r->SqrtPhi +
                       (r->Kt1 + r->Kt1l / Leff + r->Kt2 * Vbseff) * TempRatio;
    const double narrow = Tox * r->Phi / (r->Weff + r->W0);
    Dual eta = r->Eta0 + r->Etab * Vbseff;
    if (v31 && eta.v < 1e-4)
        eta = (2e-4 - eta) / (3.0 - 2e4 * eta);
    const Dual DIBL_Sft = eta * r->Theta0vb0 * Vds;
    const Dual body = v32 ? -r->K1 * r->SqrtPhi + K1ox * sqrtPhis - K2ox * Vbseff
                          : r->K1 * (sqrtPhis - r->SqrtPhi) - r->K2 * Vbseff;
    const Dual Vth = m->TypeSign * r->Vth0 + body - Delt_vth - Delt_vthw + (r->K3 + r->K3b * Vbseff) * narrow +
                     Ttemp - DIBL_Sft;
    k.Von = Vth.v;

    // Subthreshold swing.
    const Dual tmp4 = (r->Nfactor * kEpsSi / Xdep + (r->Cdsc + r->Cdscb * Vbseff + r->Cdscd * Vds) * Theta0 + r->Cit) / Cox;
    Dual n;
    if (!v31)
        n = tmp4.v >= 0.0 ? 1.0 + tmp4 : Dual(1.0);
    else
        n = tmp4.v >= -0.5 ? 1.0 + tmp4 : (1.0 + 3.0 * tmp4) / (3.0 + 8.0 * tmp4);

    // Poly-gate depletion.
    Dual Vgs_eff = Vgs;
    const bool poly = v31 ? (r->Ngate > 1e18 && r->Ngate < 1e25) : m->NgateGiven;
    if (poly && Vgs.v > r->Vfb + r->Phi) {
        const double T1 = kQEpsSi * r->Ngate / (Cox * Cox);
        const Dual T4 = sqrt(1.0 + 2.0 * (Vgs - r->Vfb - r->Phi) / T1);
        const Dual T2 = T1 * (T4 - 1.0);
        const Dual T3 = 0.5 * T2 * T2 / T1;
        if (v31) {
            const Dual T7 = 1.12 - T3 - 0.05;
            Vgs_eff = Vgs - (1.12 - 0.5 * (T7 + sqrt(T7 * T7 + 0.224)));
        } else {
            Vgs_eff = T3.v >= 1.12 ? Vgs - 1.12 : r->Vfb + r->Phi + T2;
        }
    }
    const Dual Vgst = Vgs_eff - Vth;

    // Effective gate drive, continuous from subthreshold to strong inversion.
    const Dual T10 = 2.0 * n * Vtm;
    const Dual VgstNVt = Vgst / T10;
    const Dual ExpArg = (2.0 * r->Voff - Vgst) / T10;
    Dual Vgsteff;
    if (v31) {
        if (VgstNVt.v > kExpThreshold)
            Vgsteff = Vgst;
        else if (ExpArg.v > kExpThreshold)
            Vgsteff = Vtm * r->Cdep0 / Cox * exp((Vgst - r->Voff) / (n * Vtm));
        else
            Vgsteff = T10 * log(1.0 + exp(VgstNVt)) / (1.0 + 2.0 * n * Cox / r->Cdep0 * exp(ExpArg));
    } else {
        Dual numerator;
        if (VgstNVt.v > kExpThreshold)
            numerator = Vgst;
        else if (VgstNVt.v < -kExpThreshold)
            numerator = T10 * kMinExp;
        else
            numerator = T10 * log(1.0 + exp(VgstNVt));
        Dual denominator;
        if (ExpArg.v > kExpThreshold)
            denominator = Dual(1.0 + 2.0 * n.v * Cox / r->Cdep0 * kMaxExp);
        else if (ExpArg.v < -kExpThreshold)
            denominator = Dual(1.0);
        else
            denominator = 1.0 + 2.0 * n * Cox / r->Cdep0 * exp(ExpArg);
        Vgsteff = numerator / denominator;
    }

    // Bias-dependent width and series resistance.
    const Dual T9w = sqrtPhis - r->SqrtPhi;
    Dual Weff = r->Weff - 2.0 * (r->Dwg * Vgsteff + r->Dwb * T9w);
    if (v31 && Weff.v < 2e-8)
        Weff = 2e-8 * (4e-8 - Weff) / (6e-8 - 2.0 * Weff);
    else if (!v31 && Weff.v < 1e-8)
        Weff = Dual(1e-8);
    const Dual Tr = r->Prwg * Vgsteff + r->Prwb * T9w;
    Dual Rds;
    if (v31)
        Rds = Tr.v >= -0.9 ? r->Rds0 * (1.0 + Tr) : r->Rds0 * (0.8 + Tr) / (17.0 + 20.0 * Tr);
    else
        Rds = r->Rds0 * (1.0 + Tr.v) > 0.0 ? r->Rds0 * (1.0 + Tr) : Dual();

    // Bulk charge factor.
    const Dual T1a = 0.5 * K1ox / sqrtPhis;
    const Dual T5 = Leff / (Leff + 2.0 * sqrt(r->Xj * Xdep));
    const Dual T2a = r->A0 * T5 + r->B0 / (r->Weff + r->B1);
    Dual Abulk0 = 1.0 + T1a * T2a;
    Dual Abulk = Abulk0 - T1a * r->Ags * r->A0 * T5 * T5 * T5 * Vgsteff;
    auto floor_abulk = [&](Dual a) {
        if (v31)
            return a.v < 0.1 ? (0.2 - a) / (3.0 - 20.0 * a) : a;
        return a.v < 0.01 ? Dual(0.01) : a;
    };
    Abulk0 = floor_abulk(Abulk0);
    Abulk = floor_abulk(Abulk);
    const Dual Tk = r->Keta * Vbseff;
    const Dual keta = v31 && Tk.v < -0.9 ? (17.0 + 20.0 * Tk) / (0.8 + Tk) : 1.0 / (1.0 + Tk);
    Abulk = Abulk * keta;
    Abulk0 = Abulk0 * keta;

    // Mobility degradation.
    Dual T5m;
    if (m->Mobmod == 1) {
        const Dual T3 = (Vgsteff + 2.0 * Vth) / Tox;
        T5m = T3 * (r->Ua + r->Uc * Vbseff + r->Ub * T3);
    } else if (m->Mobmod == 2) {
        T5m = Vgsteff / Tox * (r->Ua + r->Uc * Vbseff + r->Ub * Vgsteff / Tox);
    } else {
        const Dual T3 = (Vgsteff + 2.0 * Vth) / Tox;
        T5m = T3 * (r->Ua + r->Ub * T3) * (1.0 + r->Uc * Vbseff);
    }
    const Dual Denomi = !v31 || T5m.v >= -0.8 ? 1.0 + T5m : (0.6 + T5m) / (7.0 + 10.0 * T5m);
    const Dual ueff = r->U0temp / Denomi;
    k.Ueff = ueff.v;

    // Saturation voltage.
    const double WVCox0 = r->Vsattemp * Cox;
    const Dual WVCox = Weff * WVCox0;
    const Dual WVCoxRds = WVCox * Rds;
    const Dual Esat = 2.0 * r->Vsattemp / ueff;
    const Dual EsatL = Esat * Leff;
    Dual Lambda;
    if (!v31) {
        Lambda = r->A1 * Vgsteff + r->A2;
        if (Lambda.v > 1.0)
            Lambda = Dual(1.0);
    } else if (r->A1 == 0.0) {
        Lambda = Dual(r->A2);
    } else if (r->A1 > 0.0) {
        const double T0l = 1.0 - r->A2;
        const Dual T1 = T0l - r->A1 * Vgsteff - 0.0001;
        Lambda = r->A2 + T0l - 0.5 * (T1 + sqrt(T1 * T1 + 0.0004 * T0l));
    } else {
        const Dual T1 = r->A2 + r->A1 * Vgsteff - 0.0001;
        Lambda = 0.5 * (T1 + sqrt(T1 * T1 + 0.0004 * r->A2));
    }
    const Dual Vgst2Vtm = Vgsteff + 2.0 * Vtm;
    Dual Vdsat;
    if (Rds.v == 0.0 && Lambda.v == 1.0) {
        Vdsat = EsatL * Vgst2Vtm / (Abulk * EsatL + Vgst2Vtm);
    } else {
        const Dual T9 = Abulk * WVCoxRds;
        const Dual T7 = Vgst2Vtm * T9;
        const Dual T6 = Vgst2Vtm * WVCoxRds;
        const Dual T0s = 2.0 * Abulk * (T9 - 1.0 + 1.0 / Lambda);
        const Dual T1 = Vgst2Vtm * (2.0 / Lambda - 1.0) + Abulk * EsatL + 3.0 * T7;
        const Dual T2 = Vgst2Vtm * (EsatL + 2.0 * T6);
        Vdsat = (T1 - sqrt(T1 * T1 - 2.0 * T0s * T2)) / T0s;
    }
    k.Vdsat = Vdsat.v;
    const Dual T1d = Vdsat - Vds - r->Delta;
    Dual Vdseff = Vdsat - 0.5 * (T1d + sqrt(T1d * T1d + 4.0 * r->Delta * Vdsat));
    if (v31 && Vdseff.v > Vds.v)
        Vdseff = Vds;
    if ((V == 3.21 || V == 3.22) && vds == 0.0)
        Vdseff = Dual();

    // Output resistance: channel-length modulation, DIBL and the saturation
    // region's own Early voltage.
    const Dual tmp4v = 1.0 - 0.5 * Abulk * Vdsat / Vgst2Vtm;
    const Dual Vasat = (EsatL + Vdsat + 2.0 * WVCoxRds * Vgsteff * tmp4v) / (2.0 / Lambda - 1.0 + WVCoxRds * Abulk);
    const Dual diffVds = Vds - Vdseff;
    Dual VACLM;
    if (r->Pclm > 0.0 && (!v31 || diffVds.v > 1e-10))
        VACLM = Leff * (Abulk + Vgsteff / EsatL) / (r->Pclm * Abulk * r->Litl) * diffVds;
    else
        VACLM = Dual(kMaxExp);
    Dual VADIBL;
    if (r->ThetaRout > 0.0) {
        const Dual T8 = Abulk * Vdsat;
        VADIBL = (Vgst2Vtm - Vgst2Vtm * T8 / (Vgst2Vtm + T8)) / r->ThetaRout;
        const Dual T7 = r->Pdiblcb * Vbseff;
        if (!v31 || T7.v >= -0.9)
            VADIBL = VADIBL / (1.0 + T7);
        else
            VADIBL = VADIBL * (17.0 + 20.0 * T7) / (0.8 + T7);
    } else {
        VADIBL = Dual(kMaxExp);
    }
    const Dual T9v = r->Pvag * Vgsteff / EsatL;
    const Dual vag = !v31 || T9v.v > -0.9 ? 1.0 + T9v : (0.8 + T9v) / (17.0 + 20.0 * T9v);
    const Dual Va = Vasat + vag * VACLM * VADIBL / (VACLM + VADIBL);

    // Substrate-current-induced body effect.
    Dual VASCBE;
    if (v31) {
        if (r->Pscbe2 <= 0.0)
            VASCBE = Dual(kMaxExp);
        else if (diffVds.v > r->Pscbe1 * r->Litl / kExpThreshold)
            VASCBE = Leff * exp(r->Pscbe1 * r->Litl / diffVds) / r->Pscbe2;
        else
            VASCBE = Dual(kMaxExp * Leff / r->Pscbe2);
    } else {
        const double T1 = diffVds.v != 0.0 ? r->Pscbe1 * r->Litl / diffVds.v : 0.0;
        if (diffVds.v != 0.0 && T1 > 0.0 && T1 < kExpThreshold)
            VASCBE = Leff * exp(r->Pscbe1 * r->Litl / diffVds) / r->Pscbe2;
        else
            VASCBE = Dual(Leff * kMaxExp / r->Pscbe2);
    }

    // Drain current.
    const Dual beta = ueff * Cox * Weff / Leff;
    const Dual fgche1 = Vgsteff * (1.0 - 0.5 * Vdseff * Abulk / Vgst2Vtm);
    const Dual fgche2 = 1.0 + Vdseff / EsatL;
    const Dual gche = beta * fgche1 / fgche2;
    const Dual Idl = gche * Vdseff / (1.0 + gche * Rds);
    const Dual Idsa = Idl * (1.0 + diffVds / Va);
    k.Ids = Idsa * (1.0 + diffVds / VASCBE);

    // Substrate (impact-ionisation) current.
    const double alpha = r->Alpha0 + r->Alpha1 * Leff;
    if (alpha > 0.0 && r->Beta0 > 0.0) {
        const double T2 = alpha / Leff;
        Dual diff = diffVds;
        if (!v31 && diff.v < 0.0)
            diff = Dual();
        if (v31 ? diff.v > r->Beta0 / kExpThreshold : (diff.v != 0.0 && -r->Beta0 / diff.v > -kExpThreshold))
            k.Isub = T2 * diff * exp(-r->Beta0 / diff) * Idsa;
        else
            k.Isub = T2 * diff * kMinExp * Idsa;
    }
    if (!v32)
        k.Qinv = -Cox * Weff.v * Leff * Vgsteff.v * (1.0 - 0.5 * Abulk.v * Vdseff.v / Vgst2Vtm.v);

    if (!(request & kWantCharges) || m->Xpart < 0.0)
        return k;
    k.charges = true;

    // Intrinsic charges.
    const int capmod = V == 3.0 && m->Capmod == 0 ? 2 : (V < 3.2 && m->Capmod == 3 ? 2 : m->Capmod);
    const double CoxWL = Cox * r->WeffCV * r->LeffCV;
    const Dual VbseffCV = Vbseff.v < 0.0 ? Vbseff : r->Phi - Phis;
    const Dual AbulkCV = Abulk0 * r->AbulkCVfactor;
    if (capmod == 0) {
        const double Vfb = r->Vfbcv;
        const Dual VthCV = Vfb + r->Phi + K1ox * sqrtPhis;
        const Dual VgstCV = Vgs_eff - VthCV;
        const Dual Arg1 = Vgs_eff - VbseffCV - Vfb;
        if (Arg1.v <= 0.0) {
            k.Qg = CoxWL * Arg1;
            k.Qb = -k.Qg;
            k.Qd = Dual();
            k.Qinv = 0.0;
        } else if (VgstCV.v <= 0.0) {
            const double T1 = 0.5 * K1ox;
            k.Qg = CoxWL * K1ox * (sqrt(T1 * T1 + Arg1) - T1);
            k.Qb = -k.Qg;
            k.Qd = Dual();
            k.Qinv = 0.0;
        } else {
            const Dual VdsatCV = VgstCV / AbulkCV;
            const Dual Vd = Vds.v < VdsatCV.v ? Vds : VdsatCV;
            const ChannelCharge c = channel_charge(VgstCV, AbulkCV, Vd, CoxWL, m->Xpart);
            set_charges(k, CoxWL * K1ox * sqrtPhis, c);
            if (v32)
                k.Qinv = -(k.Qg.v + k.Qb.v);
        }
        return k;
    }

    // The charge model's effective gate drive, with its own offset and swing.
    Dual VgsteffCV;
    if (v32) {
        const Dual T0c = n * r->Noff * Vtm;
        const Dual x = (Vgst - r->Voffcv) / T0c;
        if (x.v > kExpThreshold)
            VgsteffCV = Vgst - r->Voffcv;
        else if (x.v < -kExpThreshold)
            VgsteffCV = T0c * std::log(1.0 + kMinExp);
        else
            VgsteffCV = T0c * log(1.0 + exp(x));
    } else {
        const Dual x = Vgst / (n * Vtm);
        VgsteffCV = std::fabs(VgstNVt.v) < kExpThreshold ? n * Vtm * log(1.0 + exp(x)) : Vgsteff;
    }
    Dual VfbCV;
    if (capmod == 3 || V == 3.2 || V == 3.22)
        VfbCV = Dual(r->Vfbzb);
    else if (V == 3.21)
        VfbCV = Vth - r->Phi - K1ox * sqrtPhis;
    else
        VfbCV = Vth - r->Phi - r->K1 * sqrtPhis;
    auto smooth_vfbeff = [&](const Dual &vfb) {
        const Dual V3 = vfb - Vgs_eff + VbseffCV - kDelta3;
        const Dual root = vfb.v <= 0.0 ? sqrt(V3 * V3 - 4.0 * kDelta3 * vfb) : sqrt(V3 * V3 + 4.0 * kDelta3 * vfb);
        return vfb - 0.5 * (V3 + root);
    };
    auto depletion_charge = [&](const Dual &T3, double scale) {
        const double T0d = 0.5 * K1ox;
        Dual T1;
        if (v31 && K1ox == 0.0)
            T1 = Dual(T0d);
        else if (v31 && T3.v < 0.0)
            T1 = T0d + T3 / K1ox;
        else
            T1 = sqrt(T0d * T0d + T3);
        return scale * K1ox * (T1 - T0d);
    };
    auto smooth_vdseff = [&](const Dual &VdsatCV) {
        if ((V == 3.21 || V == 3.22) && vds == 0.0)
            return Dual();
        const Dual V4 = VdsatCV - Vds - kDelta4;
        return VdsatCV - 0.5 * (V4 + sqrt(V4 * V4 + 4.0 * kDelta4 * VdsatCV));
    };
    if (capmod == 1) {
        // Version 3.0 takes the accumulation branch on the gate voltage over
        // flat band before the inversion drive is subtracted.
        Dual Qdep;
        const Dual Arg1 = Vgs_eff - VbseffCV - VfbCV - VgsteffCV;
        if (Arg1.v + (v31 ? 0.0 : VgsteffCV.v) <= 0.0) {
            Qdep = CoxWL * Arg1;
        } else {
            const double T0d = 0.5 * K1ox;
            Qdep = CoxWL * K1ox * (sqrt(T0d * T0d + Arg1) - T0d);
        }
        const Dual VdsatCV = VgsteffCV / AbulkCV;
        const bool saturated = v31 ? VdsatCV.v < Vds.v : VdsatCV.v <= Vds.v;
        const ChannelCharge c = channel_charge(VgsteffCV, AbulkCV, saturated ? VdsatCV : Vds, CoxWL, m->Xpart);
        set_charges(k, Qdep, c);
        if (v32)
            k.Qinv = -(k.Qg.v + k.Qb.v);
        return k;
    }
    if (capmod == 2) {
        const Dual Vfbeff = smooth_vfbeff(VfbCV);
        const Dual Qac0 = CoxWL * (Vfbeff - VfbCV);
        const Dual Qsub0 = depletion_charge(Vgs_eff - Vfbeff - VbseffCV - VgsteffCV, CoxWL);
        const Dual VdsatCV = VgsteffCV / AbulkCV;
        const ChannelCharge c = channel_charge(VgsteffCV, AbulkCV, smooth_vdseff(VdsatCV), CoxWL, m->Xpart);
        set_charges(k, Qac0 + Qsub0, c);
        if (v32)
            k.Qinv = -(k.Qg.v + k.Qb.v);
        return k;
    }
    // Charge-thickness model: the inversion and accumulation charges sit a
    // bias-dependent distance below the oxide, in series with it.
    const double ToxA = 1e8 * Tox;
    const Dual Vfbeff = smooth_vfbeff(VfbCV);
    const Dual targ = r->Acde * (Vgs_eff - VbseffCV - r->Vfbzb) / ToxA;
    Dual Tcen;
    if (targ.v > -kExpThreshold && targ.v < kExpThreshold)
        Tcen = r->Ldeb * exp(targ);
    else
        Tcen = Dual(r->Ldeb * (targ.v <= -kExpThreshold ? kMinExp : kMaxExp));
    const double link = 1e-3 * Tox;
    const Dual V3c = r->Ldeb - Tcen - link;
    Tcen = r->Ldeb - 0.5 * (V3c + sqrt(V3c * V3c + 4.0 * link * r->Ldeb));
    auto centroid_cox = [&](const Dual &tcen) {
        const Dual Ccen = kEpsSi / tcen;
        return CoxWL * (Ccen / (Cox + Ccen));
    };
    Dual CoxWLcen = centroid_cox(Tcen);
    const Dual Qac0 = CoxWLcen * (Vfbeff - r->Vfbzb);
    const Dual Qsub0 = depletion_charge(Vgs_eff - Vfbeff - VbseffCV - VgsteffCV, 1.0) * CoxWLcen;
    const double Denomi3 = K1ox <= 0.0 ? 0.25 * r->Moin * Vtm : r->Moin * Vtm * K1ox * K1ox;
    const double T0p = K1ox <= 0.0 ? 0.5 * r->SqrtPhi : K1ox * r->SqrtPhi;
    const Dual DeltaPhi = Vtm * log(1.0 + (2.0 * T0p + VgsteffCV) * VgsteffCV / Denomi3);
    // The threshold term enters the inversion centroid only when it is
    // positive; version 3.2 carries its derivative in either case.
    const Dual T3t = 4.0 * (Vth - r->Vfbzb - r->Phi);
    Dual arg;
    if (T3t.v >= 0.0)
        arg = (VgsteffCV + T3t) / (2.0 * ToxA);
    else if (V == 3.2)
        arg = (VgsteffCV + 1e-20 + (T3t - T3t.v)) / (2.0 * ToxA);
    else
        arg = (VgsteffCV + 1e-20) / (2.0 * ToxA);
    CoxWLcen = centroid_cox(1.9e-9 / (1.0 + pow(arg, 0.7)));
    const Dual X = VgsteffCV - DeltaPhi;
    const Dual VdsatCV = X / AbulkCV;
    ChannelCharge c = channel_charge(X, AbulkCV, smooth_vdseff(VdsatCV), 1.0, m->Xpart);
    c.inversion = c.inversion * CoxWLcen, c.bulk = c.bulk * CoxWLcen, c.source = c.source * CoxWLcen;
    set_charges(k, Qac0 + Qsub0, c);
    k.Qinv = c.inversion.v;
    return k;
}

// The overlap charge and capacitance of one side (gate-drain or gate-source)
// at the gate voltage over that side.
void overlap(double Vg, double Cgo, double Cgl, const Bsim3Size *r, const MosModel *m, double *q, double *c)
{
    const double Wc = r->WeffCV, kappa = r->Ckappa;
    if (m->Capmod == 0 && m->Version >= 3.1) {
        *q = Cgo * Vg, *c = Cgo;
    } else if (m->Capmod == 1) {
        if (Vg < 0.0) {
            const double T1 = std::sqrt(1.0 - 4.0 * Vg / kappa);
            *c = Cgo + Wc * Cgl / T1;
            *q = Cgo * Vg - Wc * 0.5 * Cgl * kappa * (T1 - 1.0);
        } else {
            *c = Cgo + Wc * Cgl;
            *q = *c * Vg;
        }
    } else {
        const double T0 = Vg + 0.02, T1 = std::sqrt(T0 * T0 + 0.08), T2 = 0.5 * (T0 - T1);
        const double T3 = Wc * Cgl, T4 = std::sqrt(1.0 - 4.0 * T2 / kappa);
        *c = Cgo + T3 - T3 * (1.0 - 1.0 / T4) * (0.5 - 0.5 * T0 / T1);
        *q = (Cgo + T3) * Vg - T3 * (T2 + 0.5 * kappa * (T4 - 1.0));
    }
}

// The junction charge and capacitance of the BSIM3 family: bottom, sidewall
// and gate-edge sidewall components.
void bsim_junction_charge(double V, double Cb, double Csw, double Cgsw, const MosInstance *j, const MosModel *m,
                          double *Q, double *C)
{
    *Q = *C = 0.0;
    if (V == 0.0) {
        *C = Cb + Csw + Cgsw;
        return;
    }
    const double PB = j->PbT, PBSW = j->PbswT, PBSWG = j->PbswgT;
    if (V > 0.0) {
        *Q = V * (Cb + Csw) + V * V * (m->Mj * Cb / (2.0 * PB) + m->Mjsw * Csw / (2.0 * PBSW));
        *C = Cb + Csw + V * (m->Mj * Cb / PB + m->Mjsw * Csw / PBSW);
        if (Cgsw > 0.0) {
            *Q += V * Cgsw + m->Mjswg * Cgsw * V * V / (2.0 * PBSWG);
            *C += Cgsw + m->Mjswg * Cgsw * V / PBSWG;
        }
        return;
    }
    auto add = [&](double C0, double P, double Mg) {
        if (C0 <= 0.0)
            return;
        const double a = 1.0 - V / P, s = Mg == 0.5 ? 1.0 / std::sqrt(a) : std::exp(-Mg * std::log(a));
        *Q += P * C0 * (1.0 - a * s) / (1.0 - Mg);
        *C += C0 * s;
    };
    add(Cb, PB, m->Mj);
    add(Csw, PBSW, m->Mjsw);
    add(Cgsw, PBSWG, m->Mjswg);
}

// A BSIM3 bulk junction's current and conductance, by version.
void bsim_junction_current(double V, double Is, double Vjsm, double IVjsm, const MosInstance *j, const MosModel *m,
                           bool want_conductance, double *I, double *G)
{
    const double nVt = m->N * j->Vt, version = m->Version, gmin = kMinimumConductance;
    if (version < 3.2) {
        if (Is <= 0.0) {
            *G = gmin, *I = gmin * V;
        } else if (V <= -0.5 && version < 3.1) {
            *G = gmin, *I = gmin * V - Is;
        } else if (V > 0.5) {
            const double E = std::exp(0.5 / nVt);
            *G = Is * E / nVt + gmin;
            *I = Is * (E - 1.0) + *G * (V - 0.5) + 5e-13;
        } else {
            const double E = std::exp(V / nVt);
            *I = Is * (E - 1.0) + gmin * V;
            *G = want_conductance ? Is * E / nVt + gmin : 0.0;
        }
        return;
    }
    if (m->Ijth == 0.0 || V < Vjsm) {
        const double E = std::exp(V / nVt);
        *G = Is * E / nVt + gmin;
        *I = Is * (E - 1.0) + gmin * V;
    } else if (version <= 3.2) {
        const double T = (Is + m->Ijth) / nVt;
        *G = T + gmin;
        *I = m->Ijth + T * (V - Vjsm) + gmin * V;
    } else {
        const double T = IVjsm / nVt;
        *G = T + gmin;
        *I = (IVjsm - Is) + T * (V - Vjsm) + gmin * V;
    }
}

// A kernel-frame quantity's derivatives against the device's nodes D', G',
// S', B (the kernel frame's drain is the device's source in inverse mode).
void node_derivatives(const Dual &x, bool inverse, double (&out)[4])
{
    const double drain = x.d[0], gate = x.d[1], bulk = x.d[2], source = -(drain + gate + bulk);
    out[kD] = inverse ? source : drain;
    out[kS] = inverse ? drain : source;
    out[kG] = gate;
    out[kB] = bulk;
}

// The non-quasi-static channel at the charge node's voltage Vnqs: the
// equilibrium channel charge Qcheq = -(Qg + Qb) of the intrinsic charges,
// the channel's charging rate (Elmore drift term growing with the charge
// plus the diffusion term), the relaxation current and its drain share
// (the intrinsic drain charge's share of the channel charge, or the
// partition's where the channel is empty).
NqsPoint nqs_point(const Bsim3Kernel &k, double Vnqs, const Bsim3Size *r, const MosModel *m, bool inverse)
{
    const Dual Qcheq = -(k.Qg + k.Qb);
    const double CoxWL = m->Cox * r->WeffCV * r->LeffCV;
    const double drift = (r->Tconst * Qcheq.v >= 0.0 ? r->Tconst : -r->Tconst) * kNqsScale;
    const Dual Gtau = drift * Qcheq + 16.0 * r->U0temp * m->VtNom / (r->LeffCV * r->LeffCV) * kNqsScale;
    Dual Dx;
    if (std::fabs(Qcheq.v) > 1e-5 * CoxWL)
        Dx = k.Qd / Qcheq;
    else
        Dx = Dual(m->Xpart < 0.5 ? 0.4 : m->Xpart > 0.5 ? 0.0 : 0.5);
    const Dual Itau = Vnqs * Gtau, ItauD = Itau * Dx, ItauS = Itau - ItauD;
    NqsPoint n;
    n.Qcheq = Qcheq.v;
    n.Qdef = kNqsScale * Vnqs;
    n.NodeCap = kNqsScale;
    n.Itau = Itau.v;
    n.Gtau = Gtau.v;
    n.Dxpart = inverse ? 1.0 - Dx.v : Dx.v;
    n.GtauD = Gtau.v * n.Dxpart;
    n.GtauS = Gtau.v * (1.0 - n.Dxpart);
    n.ItauD = inverse ? ItauS.v : ItauD.v;
    n.ItauS = inverse ? ItauD.v : ItauS.v;
    node_derivatives(Qcheq, inverse, n.Cq);
    node_derivatives(Itau, inverse, n.Gt);
    node_derivatives(inverse ? ItauS : ItauD, inverse, n.GtD);
    node_derivatives(inverse ? ItauD : ItauS, inverse, n.GtS);
    return n;
}

} // namespace

void evaluate_bsim3(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request,
                    MosPoint &p, double Vnqs)
{
    const double Vbd = Vbs - Vds, Vgd = Vgs - Vds;
    const bool conductances = (request & kWantConductances) != 0;
    bsim_junction_current(Vbs, j->SourceIsat, j->SourceVjsm, j->SourceIVjsm, j, m, conductances, &p.Ibs, &p.Gbs);
    bsim_junction_current(Vbd, j->DrainIsat, j->DrainVjsm, j->DrainIVjsm, j, m, conductances, &p.Ibd, &p.Gbd);
    const Bsim3Size *r = j->Bsim3Rec;
    if (!r || !r->Complete)
        return;
    const KernelFrame f = kernel_frame(Vds, Vgs, Vbs);
    const bool inverse = p.inverse = f.inverse;
    const Bsim3Kernel k = bsim3_kernel(f.Vds, f.Vgs, f.Vbs, j, m, request);
    p.Von = k.Von;
    p.Vdsat = k.Vdsat;
    p.Ueff = k.Ueff;
    p.Qinv = k.Qinv;
    place_kernel_current(p, k.Ids, inverse);
    if (inverse) {
        p.Ibs -= k.Isub.v;
        p.Gbdsr = k.Isub.d[0], p.Gbgsr = k.Isub.d[1], p.Gbbsr = k.Isub.d[2];
    } else {
        p.Ibd -= k.Isub.v;
        p.Gbds = k.Isub.d[0], p.Gbgs = k.Isub.d[1], p.Gbbs = k.Isub.d[2];
    }
    if (!(request & kWantCharges))
        return;
    // With the charge node the intrinsic charge reaches the terminals through
    // the relaxation current alone; the terminal charges keep the overlaps.
    // The power form's own charges (powmos_charges) take the place of the
    // channel's intrinsic and overlap charges; its junctions stay.
    if (m->Idsmod != 9) {
        if (nqs_on(j))
            p.nqs = nqs_point(k, Vnqs, r, m, inverse);
        else if (k.charges)
            place_kernel_charges(p, k.Qg, k.Qb, k.Qd, inverse);
        // Overlaps at the device's own gate-drain, gate-source and gate-bulk
        // voltages.
        double qgd, cgd, qgs, cgs;
        overlap(Vgd, r->Cgdo, r->Cgdl, r, m, &qgd, &cgd);
        overlap(Vgs, r->Cgso, r->Cgsl, r, m, &qgs, &cgs);
        add_overlaps(p, qgd, cgd, qgs, cgs, r->Cgbo * (Vgs - Vbs), r->Cgbo);
    }
    bsim_junction_charges(Vbs, Vbd, j, m, p);
}

void place_kernel_current(MosPoint &p, const Dual &Ids, bool inverse)
{
    p.Gds = Ids.d[0];
    if (inverse) {
        p.Ids = -Ids.v;
        p.Gmr = Ids.d[1], p.Gmbsr = Ids.d[2];
    } else {
        p.Ids = Ids.v;
        p.Gm = Ids.d[1], p.Gmbs = Ids.d[2];
    }
}

void place_kernel_charges(MosPoint &p, const Dual &Qg, const Dual &Qb, const Dual &Qd, bool inverse)
{
    // Kernel frame: Cxg = dQx/dVgs, Cxd = dQx/dVds, Cxs from the sum
    // (charges depend on voltage differences only).
    const Dual Qs = -(Qg + Qb + Qd);
    ChargeSet q;
    auto row = [](const Dual &Q, double *Cg, double *Cd, double *Cs) {
        *Cg = Q.d[1], *Cd = Q.d[0], *Cs = -(Q.d[0] + Q.d[1] + Q.d[2]);
    };
    q.Qg = Qg.v, q.Qb = Qb.v, q.Qd = Qd.v, q.Qs = Qs.v;
    row(Qg, &q.Cggb, &q.Cgdb, &q.Cgsb);
    row(Qb, &q.Cbgb, &q.Cbdb, &q.Cbsb);
    row(Qd, &q.Cdgb, &q.Cddb, &q.Cdsb);
    row(Qs, &q.Csgb, &q.Csdb, &q.Cssb);
    place_charges(p, q, inverse);
}

void add_overlaps(MosPoint &p, double qgd, double cgd, double qgs, double cgs, double qgb, double cgb)
{
    p.Qg += qgd + qgs + qgb;
    p.Qb -= qgb;
    p.Qd -= qgd;
    p.Qs -= qgs;
    p.Cggb += cgd + cgs + cgb;
    p.Cgdb -= cgd, p.Cdgb -= cgd, p.Cddb += cgd;
    p.Cgsb -= cgs, p.Csgb -= cgs, p.Cssb += cgs;
    p.Cbgb -= cgb;
}

void bsim_junction_charges(double Vbs, double Vbd, const MosInstance *j, const MosModel *m, MosPoint &p)
{
    bsim_junction_charge(Vbs, j->CbsBottom, j->CbsSidewall, j->CbsGateSide, j, m, &p.Qbs, &p.Capbs);
    bsim_junction_charge(Vbd, j->CbdBottom, j->CbdSidewall, j->CbdGateSide, j, m, &p.Qbd, &p.Capbd);
}

} // namespace mosfet
