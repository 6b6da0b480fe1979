// The MOSFET's SPICE-level drain-current kernels, each in the kernel frame
// (Vds >= 0): level 2, the Grove-Frohman model with its velocity-saturation
// quartic; level 3, the semi-empirical short-channel model (level 1, the
// Shichman-Hodges square law, is inline in mosfet_channel.h for the Newton
// loads). Levels 2 and 3 also give the intrinsic gate, channel and bulk
// charges of the charge-partition path.
#include <algorithm>
#include <cmath>

#include "devices/mos/mosfet.h"

namespace mosfet {

// Below threshold the gate charge is balanced by the depleted bulk (above
// flat band) or by accumulated majority carriers.
void surface_charges(double Vgb, double gammas, double fshort, double dfsdvb, const MosInstance *j,
                     const MosModel *m, MosKernel &k)
{
    // The sign makes both channel types share one set of formulas: voltages arrive
    // type-normalised, so the built-in voltage is turned the same way before phi is taken off to
    // give the flat-band voltage.
    const double C = j->CoxTotal, vfb = m->TypeSign * j->TempRec->VbiT - j->TempRec->PhiT;
    if (Vgb > vfb) {
        // R - gs/2 is the positive root y of y*y + gs*y = Vgb - vfb, the square root of the
        // surface potential. With gs = 1 and Vgb - vfb = 2, R = 1.5, the root is 1 and Qg = C.
        const double gs = gammas, R = std::sqrt(Vgb - vfb + gs * gs / 4);
        k.Qg = C * gs * (R - gs / 2);
        // At flat band R = gs/2, so this gives C and meets the accumulation branch without a step;
        // the test on R covers a zero body factor.
        k.Cggb = R > 0.0 ? C * gs / (2 * R) : 0.0;
        k.Qb = -k.Qg;
        k.Cbgb = -k.Cggb;
        // Vbs acts here only through the short-channel factor inside gs. The bracket is the
        // negated derivative of gs*(R - gs/2) against gs, negated because the entry is taken
        // against the source voltage, not Vbs.
        k.Cgsb = R > 0.0 ? (C * gs / fshort) * (gs - R - gs * gs / (4 * R)) * dfsdvb : 0.0;
        k.Cbsb = -k.Cgsb;
    } else {
        // In accumulation the surface is a plain capacitor. Cgsb and Cbsb are not written in this
        // branch, so they keep whatever k held on entry.
        k.Qg = C * (Vgb - vfb);
        k.Cggb = C;
        k.Qb = -k.Qg;
        k.Cbgb = -C;
    }
}

// The short-channel factor of levels 3 and NMOD: the share of the bulk charge
// under the gate that the source and drain depletion regions leave, from the
// body term s = sqrt(phi - Vbs) and its derivative ds.
void short_channel_factor(double s, double ds, const MosInstance *j, const MosModel *m, double *fshort,
                          double *dfsdvb)
{
    // Coefficients of the quadratic in wponxj that gives wconxj below.
    constexpr double coeff0 = 0.0631353, coeff1 = 0.8013292, coeff2 = -0.01110777;
    *fshort = 1.0;
    *dfsdvb = 0.0;
    // Without a junction depth or a depletion width there is nothing to share, so the factor stays
    // 1 and its derivative 0. The return also keeps zero out of the divisions by Xj and wps.
    if (m->Xj == 0.0 || m->Xd == 0.0)
        return;
    const double wps = m->Xd * s, oneoverxj = 1.0 / m->Xj, xjonxl = m->Xj / j->Leff;
    const double djonxj = m->Ld * oneoverxj, wponxj = wps * oneoverxj;
    const double wconxj = coeff0 + coeff1 * wponxj + coeff2 * wponxj * wponxj;
    // argc stays below 1 for finite widths. With wponxj = 1 and Ld = 0, wconxj = 0.853, argc = 0.5
    // and argb = 0.866; for Xj/Leff = 0.1 the factor is then 1 - 0.1 * 0.853 * 0.866 = 0.926.
    const double arga = wconxj + djonxj, argc = wponxj / (1.0 + wponxj), argb = std::sqrt(1.0 - argc * argc);
    *fshort = 1.0 - xjonxl * (arga * argb - djonxj);
    // Vbs enters through the depletion width alone, so both derivative terms below chain from this
    // one.
    const double dwpdvb = m->Xd * ds;
    const double dadvb = (coeff1 + coeff2 * (wponxj + wponxj)) * dwpdvb * oneoverxj;
    // Where the square root vanishes (argc = 1) its derivative term is left out.
    const double dbdvb = argb > 0.0 ? -argc * argc * (1.0 - argc) * dwpdvb / (argb * wps) : 0.0;
    *dfsdvb = -xjonxl * (dadvb * argb + arga * dbdvb);
}

namespace {

constexpr double kFastStateCharge = 1.60217733e-15; // q x 1e4: Nfs in cm^-2

// Level 3's intrinsic charges: the bulk charge of the threshold, the channel
// charge of the linear or saturated channel, the depleted or accumulated
// surface below threshold.
struct Level3Body {
    // Filled step by step by level3_kernel and read by level3_charges, so that charge and current
    // rest on the same threshold and body terms. vgsx is Vgs held at or above Von, vdsx is Vds
    // held at or below Vdsat; the d...dvb fields are derivatives against Vbs.
    double vth, vbix, qbonco, fbody, dfbdvb, dvtdvb, eta, gammas, fshort, dfsdvb, vgsx, vdsx;
};

// Expects b complete, vdsx included, and Vds >= 0. Each source entry is found from the others: the
// four derivatives of a charge sum to zero, so it is the negated sum of the gate, drain and bulk
// ones.
void level3_charges(double Vds, double Vgs, double Vbs, const Level3Body &b, double Vdsat, const MosInstance *j,
                    const MosModel *m, MosKernel &k)
{
    const double C = j->CoxTotal;
    const double Vgb = Vgs - Vbs, fb = b.fbody, one = 1 + fb;
    // The test is on the threshold vth, not on Von, which lies higher when fast surface states are
    // given.
    if (Vgs > b.vth) {
        // At Vds = 0 the drain term in vbix is gone, and both charges equal those of the linear
        // channel with vdsx = 0 and E = 0.
        if (Vds == 0.0) {
            k.Qg = C * (Vgs - m->TypeSign * j->TempRec->VbiT);
            k.Qb = -C * b.qbonco;
            k.Cggb = C;
            k.Cgdb = -C * (0.5 - b.eta);
            k.Cgsb = -C * (0.5 - b.dvtdvb);
            k.Cbgb = 0.0;
            k.Cbdb = -0.5 * fb * C;
            k.Cbsb = C * (0.5 * fb + b.dvtdvb);
        } else if (Vds >= Vdsat) {
            // T is the saturated channel's share that leaves Qc = -(2/3) C (Vgs - vth). With Vgs -
            // vth = 1.8 and fb = 0.2, T = 1.8/3.6 = 0.5 and Qc = -C (1.8 - 1.2 * 0.5) = -1.2 C.
            const double T = (Vgs - b.vth) / (3 * one), o3 = 1 / (3 * one);
            // D is the derivative of T against Vbs, through the body coefficient and through the
            // threshold.
            const double D = -b.dfbdvb * T / one - o3 * b.dvtdvb;
            k.Qg = C * (Vgs - b.vbix - T);
            k.Cggb = C * (1 - o3);
            k.Cgdb = C * b.eta * (1 - o3);
            k.Cgsb = C * D - k.Cgdb - k.Cggb;
            k.Qb = -C * (fb * T + b.qbonco);
            k.Cbgb = -C * o3 * fb;
            k.Cbdb = -C * o3 * b.eta * fb;
            k.Cbsb = C * (fb * D + b.dfbdvb * T + b.dvtdvb) - k.Cbdb - k.Cbgb;
        } else {
            // A is the mean gate drive along the channel. Without Vmax, A is half of Vgs - vth at
            // Vdsat and E - vdsx/2 becomes -T, so Qg and Qb join the saturated branch
            // continuously.
            const double vdsx = b.vdsx, A = b.vgsx - b.vth - one * vdsx / 2;
            // dE is the derivative of E against Vgs at fixed vdsx, G2 the one against vdsx at
            // fixed A. G2 is set to 0 at vdsx = 0, where the quotient would be 0/0.
            const double E = one * vdsx * vdsx / (12 * A), dE = -E / A, G2 = vdsx != 0.0 ? 2 * E / vdsx : 0.0;
            // B and D1 are the derivatives of A against Vbs and Vds; the capacitances below
            // multiply them by dE.
            const double B = -b.dvtdvb - vdsx * b.dfbdvb / 2, D1 = b.eta - one / 2;
            k.Qg = C * (Vgs - b.vbix - vdsx / 2 + E);
            k.Cggb = C * (1 + dE);
            k.Cgdb = C * (dE * D1 - 0.5 + b.eta + G2);
            k.Cgsb = -k.Cggb - k.Cgdb - C * (E * b.dfbdvb / one + dE * B);
            k.Qb = -C * (vdsx * fb / 2 + b.qbonco - fb * E);
            k.Cbgb = C * fb * dE;
            k.Cbdb = -C * (fb / 2 - G2 * fb - fb * dE * D1);
            k.Cbsb = C * ((vdsx / 2 - (2 * fb + 1) * E / one) * b.dfbdvb + b.dvtdvb - fb * dE * B) - k.Cbdb - k.Cbgb;
        }
    } else {
        surface_charges(Vgb, b.gammas, b.fshort, b.dfsdvb, j, m, k);
    }
    // The channel charge closes the balance, so the three charges sum to zero. It comes out as 0
    // after surface_charges, which sets Qb = -Qg.
    k.Qc = -(k.Qg + k.Qb);
}

} // namespace

// Level 3 in the published form, with three settlements: the short-channel
// factor's derivative term is 0 where its square root vanishes, the bulk
// derivative of the narrow-width charge is the exact one, and channel-length
// modulation acts only beyond Vdsat (with the field Emax free of Kappa).
MosKernel level3_kernel(double vds, double vgs, double vbs, const MosInstance *j, const MosModel *m, int request)
{
    const MosTempData *t = j->TempRec;
    const double phi = t->PhiT, vt = j->Vt, L = j->Leff, W = j->WeffM;
    const double oneoverxl = 1.0 / L;
    MosKernel k;
    Level3Body b{};
    // Drain-induced threshold lowering grows with the inverse cube of the length: half the length
    // gives eight times the eta.
    b.eta = m->Eta * 8.15e-22 / (m->Cox * L * L * L);
    double phibs, sqphbs, dsqdvb;
    // Under forward bias phi - vbs could go negative, so the root is replaced by sqrt(phi)/(1 +
    // vbs/(2 phi)), which stays positive. Value and slope, -0.5/sqrt(phi), agree at vbs = 0. With
    // phi = 0.64 and vbs = 0.64 it gives 0.8/1.5 = 0.533.
    if (vbs <= 0.0) {
        phibs = phi - vbs;
        sqphbs = std::sqrt(phibs);
        dsqdvb = -0.5 / sqphbs;
    } else {
        const double sqphis = std::sqrt(phi), sqphs3 = phi * sqphis;
        sqphbs = sqphis / (1.0 + vbs / (phi + phi));
        phibs = sqphbs * sqphbs;
        dsqdvb = -phibs / (sqphs3 + sqphs3);
    }
    short_channel_factor(sqphbs, dsqdvb, j, m, &b.fshort, &b.dfsdvb);
    b.gammas = m->Gamma * b.fshort;
    // The linearised bulk charge adds gammas/(4 sqphbs) per volt of channel potential, plus the
    // narrow-width part. With gammas = 0.4 and sqphbs = 0.8 the first part is 0.125.
    const double fbodys = 0.5 * b.gammas / (sqphbs + sqphbs), narrow = m->NarrowFactor / W;
    b.fbody = fbodys + narrow;
    const double onfbdy = 1.0 / (1.0 + b.fbody);
    // The product rule over gammas/sqphbs; narrow does not depend on Vbs and drops out.
    b.dfbdvb = -fbodys * dsqdvb / sqphbs + fbodys * b.dfsdvb / b.fshort;
    b.qbonco = b.gammas * sqphbs + narrow * phibs;
    const double dqbdvb = b.gammas * dsqdvb + m->Gamma * b.dfsdvb * sqphbs + 2 * narrow * dsqdvb * sqphbs;
    // The drain voltage enters the threshold only here, which is why dvtdvd is simply -eta.
    b.vbix = m->TypeSign * t->VbiT - b.eta * vds;
    b.vth = b.vbix + b.qbonco;
    const double dvtdvd = -b.eta;
    b.dvtdvb = dqbdvb;
    double von = b.vth, xn = 1.0, dxndvb = 0.0, dvodvd = 0.0, dvodvb = b.dvtdvb;
    // Fast surface states move the turn-on point up by n Vt. With Vt = 0.026 and xn = 1.5, Von
    // lies 0.039 V above vth. Without them Von is vth itself and there is no weak-inversion
    // region.
    if (m->Nfs != 0.0) {
        const double csonco = kFastStateCharge * m->Nfs / m->Cox, cdonco = b.qbonco / (phibs + phibs);
        xn = 1.0 + csonco + cdonco;
        von = b.vth + vt * xn;
        dxndvb = dqbdvb / (phibs + phibs) - b.qbonco * dsqdvb / (phibs * sqphbs);
        dvodvd = dvtdvd;
        dvodvb = b.dvtdvb + vt * dxndvb;
    }
    k.Von = von;
    k.dVon_dVbs = dvodvb;
    k.dVon_dVds = dvodvd;
    // Below Von the channel is evaluated as if Vgs were Von and the result is scaled down
    // exponentially at the end, which keeps the current continuous there.
    b.vgsx = std::max(vgs, von);
    const bool off = m->Nfs == 0.0 && vgs <= von;
    double vdsat = 0.0;
    if (!off) {
        // Mobility modulation by the gate field.
        const double onfg = 1.0 + m->Theta * (b.vgsx - b.vth), fgate = 1.0 / onfg;
        const double us = t->U0T * 1e-4 * fgate;
        // The gate drive sees Vds and Vbs only through the threshold, so these two derivatives
        // follow from the gate one.
        const double dfgdvg = -m->Theta * fgate * fgate, dfgdvd = -dfgdvg * dvtdvd, dfgdvb = -dfgdvg * b.dvtdvb;
        vdsat = (b.vgsx - b.vth) * onfbdy;
        double dvsdvg, dvsdvd, dvsdvb, onvdsc = 0.0;
        if (m->Vmax <= 0.0) {
            dvsdvg = onfbdy;
            dvsdvd = -dvsdvg * dvtdvd;
            dvsdvb = -dvsdvg * b.dvtdvb - vdsat * b.dfbdvb * onfbdy;
        } else {
            // The velocity limit bends Vdsat below both the long-channel value arga and vdsc. With
            // arga = 3 and vdsc = 4, Vdsat = 3 + 4 - 5 = 2; a very large Vmax brings back arga.
            const double vdsc = L * m->Vmax / us;
            onvdsc = 1.0 / vdsc;
            const double arga = (b.vgsx - b.vth) * onfbdy, argb = std::sqrt(arga * arga + vdsc * vdsc);
            vdsat = arga + vdsc - argb;
            const double dvsdga = (1.0 - arga / argb) * onfbdy;
            // The second term is the mobility's part: a lower fgate raises vdsc, whose derivative
            // against Vgs is -vdsc * dfgdvg * onfg.
            dvsdvg = dvsdga - (1.0 - vdsc / argb) * vdsc * dfgdvg * onfg;
            dvsdvd = -dvsdvg * dvtdvd;
            dvsdvb = -dvsdvg * b.dvtdvb - arga * dvsdga * b.dfbdvb;
        }
        k.dVdsat_dVgs = dvsdvg;
        k.dVdsat_dVds = dvsdvd;
        k.dVdsat_dVbs = dvsdvb;
        b.vdsx = std::min(vds, vdsat);
        const double Beta0 = j->Beta;
        // With no drain voltage the current is zero but its slope is not. Only gds is set, to the
        // limit of the linear region, so that the solver still sees the channel's conductance.
        if (b.vdsx == 0.0) {
            k.gds = Beta0 * fgate * (b.vgsx - b.vth);
            if (m->Nfs != 0.0 && vgs < von)
                k.gds *= std::exp((vgs - von) / (vt * xn));
        } else {
            const double vdsx = b.vdsx;
            const bool saturated = vds > vdsat;
            // The bulk charge is linearised, so the current is a parabola in vdsx. With a drive of
            // 1 V and fbody = 0.25, Vdsat is 0.8 V, cdo is 0.5 and cdnorm 0.4.
            const double cdo = b.vgsx - b.vth - 0.5 * (1.0 + b.fbody) * vdsx;
            const double dcodvb = -b.dvtdvb - 0.5 * b.dfbdvb * vdsx;
            const double cdnorm = cdo * vdsx;
            double gm = vdsx;
            // In saturation vdsx no longer follows Vds, and what remains is the drain's pull on
            // the threshold, eta * vdsx.
            double gds = saturated ? -dvtdvd * vdsx : b.vgsx - b.vth - (1.0 + b.fbody + dvtdvd) * vdsx;
            double gmbs = dcodvb * vdsx;
            const double cd1 = Beta0 * cdnorm;
            double beta = Beta0 * fgate, cdrain = beta * cdnorm;
            // The product rule for the mobility factor. cd1 is the current without fgate and must
            // be the value before fdrain and the length factor are applied.
            gm = beta * gm + dfgdvg * cd1;
            gds = beta * gds + dfgdvd * cd1;
            gmbs = beta * gmbs + dfgdvb * cd1;
            // Velocity saturation.
            double fdrain = 1.0, dfddvg = 0.0, dfddvd = 0.0, dfddvb = 0.0;
            if (m->Vmax > 0.0) {
                // The current is halved when vdsx reaches vdsc. In the linear region vdsx is Vds
                // itself, which adds the -fd2 * onvdsc term to dfddvd; in saturation that term is
                // absent.
                fdrain = 1.0 / (1.0 + vdsx * onvdsc);
                const double fd2 = fdrain * fdrain, arga = fd2 * vdsx * onvdsc * onfg;
                dfddvg = -dfgdvg * arga;
                dfddvd = saturated ? -dfgdvd * arga : -dfgdvd * arga - fd2 * onvdsc;
                dfddvb = -dfgdvb * arga;
                // The conductances are updated before cdrain, because they need the current
                // without fdrain.
                gm = fdrain * gm + dfddvg * cdrain;
                gds = fdrain * gds + dfddvd * cdrain;
                gmbs = fdrain * gmbs + dfddvb * cdrain;
                cdrain *= fdrain;
                beta *= fdrain;
            }
            // Channel-length modulation beyond Vdsat.
            double gds0 = 0.0;
            // With Vmax given and Alpha zero, arga and argc would both be 0 and so would the
            // shortening; the block is skipped and gds0 stays 0.
            if (saturated && !(m->Vmax > 0.0 && m->Alpha == 0.0)) {
                double delxl, dldvd, ddldvg, ddldvd, ddldvb;
                if (m->Vmax <= 0.0) {
                    delxl = std::sqrt(m->Kappa * (vds - vdsat) * m->Alpha);
                    // dldvd is the shortening's derivative against Vds at fixed Vdsat; ddldvd
                    // carries the opposite sign because only the difference Vds - Vdsat counts.
                    dldvd = delxl > 0.0 ? 0.5 * delxl / (vds - vdsat) : 0.0;
                    ddldvg = 0.0;
                    ddldvd = -dldvd;
                    ddldvb = 0.0;
                } else {
                    // The floor keeps the divisions by gdsat below finite when velocity saturation
                    // is weak.
                    const double cdsat = cdrain, gdsat = std::max(1.0e-12, cdsat * (1.0 - fdrain) * onvdsc);
                    const double gdoncd = gdsat / cdsat, gdonfd = gdsat / (1.0 - fdrain), gdonfg = gdsat * onfg;
                    const double dgdvg = gdoncd * gm - gdonfd * dfddvg + gdonfg * dfgdvg;
                    const double dgdvd = gdoncd * gds - gdonfd * dfddvd + gdonfg * dfgdvd;
                    const double dgdvb = gdoncd * gmbs - gdonfd * dfddvb + gdonfg * dfgdvb;
                    const double emax = cdsat * oneoverxl / gdsat, emoncd = emax / cdsat, emongd = emax / gdsat;
                    const double demdvg = emoncd * gm - emongd * dgdvg, demdvd = emoncd * gds - emongd * dgdvd,
                                 demdvb = emoncd * gmbs - emongd * dgdvb;
                    const double arga = 0.5 * emax * m->Alpha, argc = m->Kappa * m->Alpha;
                    // The shortening is the positive root of x*x + 2 arga x = argc (Vds - Vdsat),
                    // so it starts from 0 at Vdsat. With arga = 3 and a right side of 16 it is 5 -
                    // 3 = 2.
                    const double argb = std::sqrt(arga * arga + argc * (vds - vdsat));
                    delxl = argb - arga;
                    dldvd = argb > 0.0 ? argc / (argb + argb) : 0.0;
                    const double dldem = argb > 0.0 ? 0.5 * (arga / argb - 1.0) * m->Alpha : 0.0;
                    ddldvg = dldem * demdvg;
                    ddldvd = dldem * demdvd - dldvd;
                    ddldvb = dldem * demdvb;
                }
                // Punch-through: the shortening approaches, never reaches, L.
                if (delxl > 0.5 * L) {
                    // Both forms give L/2 at the switch. A raw shortening of L becomes L - L/4 =
                    // 0.75 L, so the remaining length L - delxl stays positive and can be divided
                    // by.
                    delxl = L - L * L / (4.0 * delxl);
                    // This is the slope of the limited shortening against the raw one, L*L/(4
                    // delxl*delxl) in terms of the new value: 1 at the switch, 0.25 for a raw
                    // shortening of L.
                    const double arga = 4.0 * (L - delxl) * (L - delxl) / (L * L);
                    ddldvg *= arga, ddldvd *= arga, ddldvb *= arga, dldvd *= arga;
                }
                const double xlfact = 1.0 / (1.0 - delxl * oneoverxl);
                cdrain *= xlfact;
                // The derivative of the current against the shortening; cdrain must already carry
                // xlfact here.
                const double diddl = cdrain / (L - delxl);
                gds0 = gds * xlfact + diddl * ddldvd;
                if (m->Vmax <= 0.0) {
                    // The current is stationary in Vdsat at Vdsat, so Vdsat
                    // enters the conductances only through the shortening
                    // L(Vds - Vdsat): the exact derivatives.
                    gm = gm * xlfact - diddl * dldvd * dvsdvg;
                    gmbs = gmbs * xlfact - diddl * dldvd * dvsdvb;
                    gds = gds * xlfact + diddl * dldvd * (1.0 - dvsdvd);
                } else {
                    // With Vmax the current is not stationary in Vdsat, so gds0 is carried through
                    // Vdsat's own derivatives.
                    gm = gm * xlfact + diddl * ddldvg + gds0 * dvsdvg;
                    gmbs = gmbs * xlfact + diddl * ddldvb + gds0 * dvsdvb;
                    gds = gds0 * dvsdvd + diddl * dldvd;
                }
            }
            // Weak inversion below Von.
            if (vgs < von) {
                // The factor is 1 at Von, so the current is continuous. With xn = 1.5 and Vt =
                // 0.026, a gate 0.039 V below Von gives exp(-1) = 0.368.
                const double onxn = 1.0 / xn, ondvt = onxn / vt, wfact = std::exp((vgs - von) * ondvt);
                cdrain *= wfact;
                const double gms = gm * wfact, gmw = cdrain * ondvt;
                gm = gmw;
                if (saturated)
                    gm += gds0 * dvsdvg * wfact;
                // A moving Von shifts both the point where the channel is evaluated (gms) and the
                // exponent (-gmw). The bulk derivative also has the change of the slope factor xn.
                gds = gds * wfact + (gms - gmw) * dvodvd;
                gmbs = gmbs * wfact + (gms - gmw) * dvodvb - gmw * (vgs - von) * onxn * dxndvb;
            }
            k.I = cdrain;
            k.gm = gm;
            k.gds = gds;
            k.gmbs = gmbs;
        }
    }
    k.Vdsat = vdsat;
    // Charges are computed only on request, for a charge-matrix model whose Capmod is not 3. This
    // comes last because the charges need vgsx, vdsx and Vdsat.
    if ((request & (4 | 8)) && m->ChargeMatrix && m->Capmod != 3) {
        if (off)
            b.vdsx = 0.0;
        level3_charges(vds, vgs, vbs, b, vdsat, j, m, k);
    }
    return k;
}

namespace {

// The smallest positive root x of x^4 + a1 x^3 + b1 x^2 + c1 x + d1 at which
// the quartic is within 1e-6 of zero, by Ferrari's resolvent cubic; false
// when none qualifies.
bool smallest_quartic_root(double a1, double b1, double c1, double d1, double *root)
{
    // Coefficients of the resolvent cubic y^3 + a y^2 + b y + c. For x^4 - 5x^2 + 4 they are 5,
    // -16 and -80, with the roots 4, -4 and -5.
    const double a = -b1, b = a1 * c1 - 4.0 * d1, c = -d1 * (a1 * a1 - 4.0 * b1) - c1 * c1;
    // Shifting y by a/3 removes the square term and leaves z^3 + r z + s; the sign of p then tells
    // three real roots from one.
    const double r = -a * a / 3.0 + b, s = 2.0 * a * a * a / 27.0 - a * b / 3.0 + c;
    const double p = s * s / 4.0 + r * r * r / 27.0, p2 = std::sqrt(std::fabs(p));
    double y3;
    if (p < 0.0) {
        // Three real roots: the trigonometric form gives the largest, y3 = 4 in the example. The
        // other branch is Cardano's formula, where cbrt takes negative arguments as well.
        const double ro = std::cbrt(std::sqrt(s * s / 4.0 + std::fabs(p)));
        y3 = 2.0 * ro * std::cos(std::atan2(2.0 * p2, -s) / 3.0) - a / 3.0;
    } else {
        y3 = std::cbrt(-s / 2.0 + p2) + std::cbrt(-s / 2.0 - p2) - a / 3.0;
    }
    const double A = a1 * a1 / 4.0 - b1 + y3, B = y3 * y3 / 4.0 - d1;
    // Written as negated comparisons so that a NaN from the steps above is rejected too.
    if (!(A >= 0.0) || !(B >= 0.0))
        return false;
    const double a3 = std::sqrt(A), b3 = std::sqrt(B);
    bool found = false;
    double best = 0.0;
    for (double sig1 : {1.0, -1.0})
        for (double sig2 : {1.0, -1.0}) {
            // The quartic splits into quadratics x^2 + a4 x + b4. All four sign pairs are tried,
            // though not every pair is a true factor. In the example a3 = 3 and b3 = 0, and a4 =
            // -3, b4 = 2 gives the roots 2 and 1, of which 1 is returned.
            const double a4 = a1 / 2.0 + sig1 * a3, b4 = y3 / 2.0 + sig2 * b3, delta4 = a4 * a4 / 4.0 - b4;
            if (delta4 < 0.0)
                continue;
            for (double x : {-a4 / 2.0 + std::sqrt(delta4), -a4 / 2.0 - std::sqrt(delta4)}) {
                if (x <= 0.0)
                    continue;
                const double poly = (((x + a1) * x + b1) * x + c1) * x + d1;
                // Putting the candidate back into the quartic discards roots of false sign pairs.
                // The limit is absolute, not scaled to the coefficients.
                if (std::fabs(poly) > 1.0e-6 || (found && x > best))
                    continue;
                best = x;
                found = true;
            }
        }
    // On failure *root is left untouched, so the caller must look at the result before reading it.
    if (found)
        *root = best;
    return found;
}

// Level 2's gate, channel and bulk charges with their derivatives; the two
// depletion arguments are kept above 1e-8 so their square roots stay real.
void level2_charges(double Vbs, double Vbd, double Vgb, double vbin, double gamma, const MosInstance *j,
                    MosKernel &k)
{
    const double C = j->CoxTotal, P = j->TempRec->PhiT;
    double ud = P - Vbd, us = P - Vbs;
    if (ud <= 1e-8)
        ud = 1e-8;
    if (us <= 1e-8)
        us = 1e-8;
    // N is the gate drive over the bulk. Unless us was clamped, the test below amounts to Vgs >
    // vbin + gamma * sqrt(phi - Vbs), without the n Vt shift that fast surface states give Von.
    const double N = Vgb - vbin + P, B = gamma / 2, sus = std::sqrt(us);
    if (N > gamma * sus + us) {
        // K is the surface potential at which the channel pinches off, the solution of K + gamma
        // sqrt(K) = N. With gamma = 1 and N = 2, J = 1.5 - 0.5 = 1 and K = 1.
        const double J = std::sqrt(N + B * B) - B, K = J * J;
        const bool saturated = ud >= K;
        // Beyond pinch-off the drain end is held at K, and mlin = 0 removes the drain derivatives,
        // since the charges no longer follow Vds.
        const double R = saturated ? K : ud, mlin = saturated ? 0.0 : 1.0;
        const double O = std::sqrt(R), Q = O + sus, U = R + us, V = Q * U, W0 = O * sus, X = R * R, L = us * us;
        const double Y = R * us + X + L, Z = U * W0 + Y, W = U + W0, aa = gamma * W / 1.5;
        // ab is the channel current integral with the common factor O - sus divided out. That
        // factor vanishes at Vds = 0, so these sums stay usable there, where the undivided ratio
        // would be 0/0.
        const double ab = N * Q - aa - V / 2;
        k.Qg = C * (N - (N * V / 2 - 0.4 * gamma * Z - Q * Y / 3) / ab);
        const double ad = O + sus / 2, ae = sus * ad + 1.5 * R, R2 = sus * ae + 2 * R * O;
        const double ah = N / 2 - gamma * ad / 1.5 - ae / 2, ai = C / (O * ab);
        k.Cgdb = -mlin * ai * ((N * ae / 2 - 0.4 * gamma * R2 - (sus * R2 + 2.5 * X) / 3) - (N - k.Qg / C) * ah);
        const double aj = sus + O / 2, S2 = O * aj + 1.5 * us, ak = O * S2 + 2 * sus * us;
        const double ag = N / 2 - gamma * aj / 1.5 - S2 / 2, pi2 = C / (sus * ab);
        k.Cgsb = -pi2 * ((N * S2 / 2 - 0.4 * gamma * ak - (O * ak + 2.5 * L) / 3) - (N - k.Qg / C) * ag);
        k.Cggb = C * (1 - (U / 2 - N + k.Qg / C) * Q / ab);
        k.Qb = -gamma * C * (N * W / 1.5 - gamma * V / 2 - 0.4 * Z) / ab;
        k.Cbdb = -mlin * ai * (ah * k.Qb / C + gamma * (N * ad / 1.5 - gamma * ae / 2 - 0.4 * R2));
        k.Cbsb = -pi2 * (ag * k.Qb / C + gamma * (N * aj / 1.5 - gamma * S2 / 2 - 0.4 * ak));
        k.Cbgb = -(aa + Q * k.Qb / C) * C / ab;
    } else {
        // Without a channel the charge follows Vgb alone: depletion for N > 0, accumulation
        // otherwise. Both give Qg = 0 and Cggb = C at N = 0.
        if (N > 0.0) {
            const double root = std::sqrt(N + B * B);
            k.Qg = gamma * C * (root - B);
            k.Cggb = gamma * C / (2 * root);
        } else {
            k.Qg = N * C;
            k.Cggb = C;
        }
        k.Qb = -k.Qg;
        k.Cbgb = -k.Cggb;
        // With no channel, the source and drain voltages do not enter these charges.
        k.Cgdb = k.Cgsb = k.Cbdb = k.Cbsb = 0.0;
    }
    k.Qc = -(k.Qg + k.Qb);
}

} // namespace

// Level 2 (Grove-Frohman) in the published form: narrow-width factor with
// the instance width, short-channel body factor from Xj and the depletion
// width, fast surface states, field-dependent mobility, the saturation
// voltage of the bulk-charge law or of the velocity-saturation quartic, and
// channel-length modulation limited at punch-through. Below Von without
// fast surface states the device is off.
MosKernel level2_kernel(double vds, double vgs, double vbs, const MosInstance *j, const MosModel *m, int request)
{
    const MosTempData *t = j->TempRec;
    const double phi = t->PhiT, vt = j->Vt, L = j->Leff, OxideCap = j->CoxTotal;
    const double sphi = std::sqrt(phi), sphi3 = phi * sphi, phiMinVbs = phi - vbs;
    MosKernel k;
    double sarg, dsrgdb, d2sdb2;
    // sarg is the source-end body term with its first and second Vbs derivatives; the second is
    // needed for the slope factor's derivative. The forward-bias form meets the square root in
    // value and first slope at vbs = 0.
    if (vbs <= 0.0) {
        sarg = std::sqrt(phiMinVbs);
        dsrgdb = -0.5 / sarg;
        d2sdb2 = 0.5 * dsrgdb / phiMinVbs;
    } else {
        sarg = sphi / (1.0 + 0.5 * vbs / phi);
        const double tmp = sarg / sphi3;
        dsrgdb = -0.5 * sarg * tmp;
        d2sdb2 = -dsrgdb * tmp;
    }
    double barg, dbrgdb, d2bdb2;
    // The same construction at the drain end, where the bulk-drain bias decides the form. barg
    // depends on vds - vbs only, so its derivative against Vds is -dbrgdb.
    if (vds - vbs >= 0.0) {
        barg = std::sqrt(phiMinVbs + vds);
        dbrgdb = -0.5 / barg;
        d2bdb2 = 0.5 * dbrgdb / (phiMinVbs + vds);
    } else {
        barg = sphi / (1.0 + 0.5 * (vbs - vds) / phi);
        const double tmp = barg / sphi3;
        dbrgdb = -0.5 * barg * tmp;
        d2bdb2 = -dbrgdb * tmp;
    }
    // Narrow-width factor (pi/4) eps_si Delta L / (Cox W L).
    const double factor = 8.136278394671435e-11 * m->Delta * L / OxideCap, eta = 1.0 + factor;
    const double vbin = m->TypeSign * t->VbiT + factor * phiMinVbs;
    const double G = m->Gamma, Xd = m->Xd, Xj = m->Xj;
    double gamasd = G, dgddvb = 0.0, dgdvds = 0.0, dgddb2 = 0.0;
    if (G > 0.0 || m->Nsub > 0.0) {
        const double xwd = Xd * barg, xws = Xd * sarg;
        double argss = 0.0, argsd = 0.0, dbargs = 0.0, dbargd = 0.0, args = 1.0, argd = 1.0, argxs = 1.0, argxd = 1.0;
        if (Xj > 0.0) {
            argxs = 1.0 + xws * 2.0 / Xj;
            argxd = 1.0 + xwd * 2.0 / Xj;
            args = std::sqrt(argxs);
            argd = std::sqrt(argxd);
            // The source end's share of the body factor lost to its junction. With Xj/L = 0.2 and
            // argxs = 4, args = 2 and argss = 0.1; the same loss at the drain end leaves gamasd =
            // 0.8 G.
            argss = 0.5 * Xj / L * (args - 1.0);
            argsd = 0.5 * Xj / L * (argd - 1.0);
        }
        gamasd = G * (1.0 - argss - argsd);
        const double dbxwd = Xd * dbrgdb, dbxws = Xd * dsrgdb;
        if (Xj > 0.0) {
            dbargs = 0.5 / L * dbxws / args;
            dbargd = 0.5 / L * dbxwd / argd;
            const double dasdb2 = -Xd * (d2sdb2 + dsrgdb * dsrgdb * Xd / (Xj * argxs)) / (L * args);
            const double daddb2 = -Xd * (d2bdb2 + dbrgdb * dbrgdb * Xd / (Xj * argxd)) / (L * argd);
            dgddb2 = -0.5 * G * (dasdb2 + daddb2);
            // Vds widens the drain depletion only, so the source end has no part in this
            // derivative.
            dgdvds = -G * 0.5 * (-dbxwd) / (L * argd);
        }
        dgddvb = -G * (dbargs + dbargd);
    }
    double von = vbin + gamasd * sarg, xn = 1.0, argg = 0.0;
    const bool fast = m->Nfs != 0.0 && OxideCap != 0.0;
    if (fast) {
        // The depletion part of the slope factor is the negated Vbs derivative of the threshold
        // before the n Vt shift, the narrow-width term included.
        const double cdonco = -(gamasd * dsrgdb + dgddvb * sarg) + factor;
        xn = 1.0 + kFastStateCharge * m->Nfs / m->Cox + cdonco;
        von += vt * xn;
        argg = 1.0 / (vt * xn);
    }
    const double vgst = vgs - von, sarg3 = sarg * sarg * sarg;
    double body = barg * barg * barg - sarg3;
    // This is the Vbs derivative of gamasd * body / 1.5 at fixed gamasd; the change of gamasd
    // itself is added separately, through dgddvb, where the conductances are formed.
    double gdbdv = 2.0 * gamasd * (barg * barg * dbrgdb - sarg * sarg * dsrgdb);
    double dodvbs = -factor + dgddvb * sarg + gamasd * dsrgdb, dodvds = 0.0, dxndvb = 0.0, dxndvd = 0.0;
    if (fast) {
        dxndvb = 2.0 * dgddvb * dsrgdb + gamasd * d2sdb2 + dgddb2 * sarg;
        dodvbs += vt * dxndvb;
        dxndvd = dgdvds * dsrgdb;
        dodvds = dgdvds * sarg + vt * dxndvd;
    }
    k.Von = von;
    k.dVon_dVbs = dodvbs;
    k.dVon_dVds = dodvds;
    const bool charges = (request & (4 | 8)) && m->ChargeMatrix && m->Capmod != 3;
    // The off device returns early with Von, its derivatives and, where asked for, the charges.
    // Vdsat, the current and the conductances keep their initial values.
    if (!fast && vgs <= von) {
        if (charges)
            level2_charges(vbs, vbs - vds, vgs - vbs, vbin, gamasd, j, k);
        return k;
    }
    // Effective mobility: degraded by the gate field above the critical one.
    double ufact = 1.0, ueff = t->U0T * 1e-4, dudvgs = 0.0, dudvbs = 0.0;
    const double dudvds = 0.0;
    if (OxideCap > 0.0) {
        const double critical = m->Ucrit * 1.035943139907e-08 / m->Cox; // Ucrit in V/cm
        if (vgst > critical) {
            // The factor is (critical/vgst)^Uexp and is 1 at the critical drive, so mobility has
            // no step. With critical/vgst = 0.25 and Uexp = 0.5 it is 0.5.
            ufact = std::exp(m->Uexp * std::log(critical / vgst));
            ueff = t->U0T * 1e-4 * ufact;
            dudvgs = -ufact * m->Uexp / vgst;
            // Von moves with Vbs, so the gate drive changes by -dodvbs, which turns the sign
            // against dudvgs.
            dudvbs = m->Uexp * ufact * dodvbs / vgst;
        }
    }
    // Saturation voltage by the Grove-Frohman equation.
    const double vgsx = fast ? std::max(vgs, von) : vgs;
    double gammad = gamasd / eta, vdsat, dsdvgs, dsdvbs;
    if (gammad > 0.0) {
        // In x = sqrt(Vdsat + phi - Vbs) the law reads x*x + gammad x = argv. With gammad = 1, eta
        // = 1, argv = 2 and phi - Vbs = 0.8, arg = 3 and Vdsat = 1.2 - 1 = 0.2, which is x = 1.
        const double gammd2 = gammad * gammad, argv = (vgsx - vbin) / eta + phiMinVbs;
        if (argv <= 0.0) {
            vdsat = dsdvgs = dsdvbs = 0.0;
        } else {
            const double arg = std::sqrt(1.0 + 4.0 * argv / gammd2);
            vdsat = std::max((vgsx - vbin) / eta + gammd2 * (1.0 - arg) / 2.0, 0.0);
            dsdvgs = (1.0 - 1.0 / arg) / eta;
            dsdvbs = (gammad * (1.0 - arg) + 2.0 * argv / (gammad * arg)) / eta * dgddvb + 1.0 / arg + factor * dsdvgs;
        }
    } else {
        vdsat = (vgsx - vbin) / eta;
        dsdvgs = 1.0;
        dsdvbs = 0.0;
    }
    if (m->Vmax > 0.0) {
        // Scattering-limited velocity: the quartic in x = sqrt(Vdsat + phi - Vbs).
        const double v1 = (vgsx - vbin) / eta + phiMinVbs, v2 = phiMinVbs, xv = m->Vmax * L / ueff;
        const double a1 = gammad * 4.0 / 3.0, b1 = -2.0 * (v1 + xv), c1 = -2.0 * gammad * xv;
        const double d1 = 2.0 * v1 * (v2 + xv) - v2 * v2 - 4.0 / 3.0 * gammad * sarg3;
        double x;
        // When no root qualifies, Vdsat stays at the bulk-charge value found above.
        if (smallest_quartic_root(a1, b1, c1, d1, &x))
            vdsat = x * x - phiMinVbs;
    }
    // Effective channel length.
    double xlamda = m->Lambda, dldvgs = 0.0, dldvds = 0.0, dldvbs = 0.0;
    double bsarg = 0.0, dbsrdb = 0.0, bodys = 0.0, gdbdvs = 0.0;
    // From here on gammad is the body factor without the division by eta that the saturation
    // equation needed.
    gammad = gamasd;
    // At Vds = 0 there is no shortening, and the derived lambda below would divide by Vds.
    if (vds != 0.0) {
        if (vbs - vdsat <= 0.0) {
            bsarg = std::sqrt(vdsat + phiMinVbs);
            dbsrdb = -0.5 / bsarg;
        } else {
            bsarg = sphi / (1.0 + 0.5 * (vbs - vdsat) / phi);
            dbsrdb = -0.5 * bsarg * bsarg / sphi3;
        }
        bodys = bsarg * bsarg * bsarg - sarg3;
        gdbdvs = 2.0 * gammad * (bsarg * bsarg * dbsrdb - sarg * sarg * dsrgdb);
        // A positive Lambda is used as given; otherwise it is derived from the depletion width,
        // which needs Nsub.
        const bool derive_lambda = m->Nsub != 0.0 && xlamda <= 0.0;
        double dldsat = 0.0;
        if (m->Vmax <= 0.0) {
            if (derive_lambda) {
                // The shortening lambda * L * Vds is Xd sqrt(argv + sargv), smooth through Vdsat
                // and equal to Xd there. For Vds - Vdsat = 3 V, argv = 0.75 and sargv = 1.25,
                // which gives 1.414 Xd.
                const double argv = (vds - vdsat) / 4.0, sargv = std::sqrt(1.0 + argv * argv);
                xlamda = Xd / (L * vds) * std::sqrt(argv + sargv);
                dldsat = vds * xlamda / (8.0 * sargv);
            }
        } else {
            const double xdv = Xd / std::sqrt(m->Neff), xlv = m->Vmax * xdv / (2.0 * ueff);
            const double vqchan = (vgsx - vbin) / eta - vdsat - gammad * bsarg, dqdsat = -1.0 + gammad * dbsrdb;
            const double vl = m->Vmax * L;
            // Vdsat is defined implicitly here, so its derivatives are the ratios of the partial
            // derivatives of that condition. They replace those of the bulk-charge law unless
            // dfunds is 0.
            const double dfunds = vl * dqdsat - ueff * vqchan, dfundg = (vl - ueff * vdsat) / eta;
            const double dfundb = -vl * (1.0 + dqdsat - factor / eta) + ueff * (gdbdvs - dgddvb * bodys / 1.5) / eta;
            if (dfunds != 0.0) {
                dsdvgs = -dfundg / dfunds;
                dsdvbs = -dfundb / dfunds;
            }
            if (derive_lambda) {
                // Below Vdsat the difference is held at 0, so the shortening xls - xlv is 0 in the
                // linear region.
                const double xls = std::sqrt(xlv * xlv + std::max(vds - vdsat, 0.0));
                xlamda = xdv / (L * vds) * (xls - xlv);
                dldsat = xdv / (2.0 * xls) / L;
            }
        }
        if (derive_lambda) {
            dldvgs = dldsat * dsdvgs;
            dldvds = -xlamda + dldsat;
            dldvbs = dldsat * dsdvbs;
        }
    }
    // Channel shortening limited at punch-through.
    double xwb = Xd * std::sqrt(t->PbT);
    // Taken from the depletion width itself, before xwb is replaced for Nsub = 0 below.
    const double xld = L - xwb;
    double clfact = 1.0 - xlamda * vds;
    // Turns dldvds into the derivative of clfact against Vds: -xlamda for a given Lambda, -dldsat
    // for a derived one, whose own change with Vds cancels the rest.
    dldvds = -xlamda - dldvds;
    const double xleff = L * clfact, deltal = xlamda * vds * L;
    if (m->Nsub == 0.0)
        xwb = 0.25e-6;
    if (xleff < xwb) {
        // The limited length falls towards 0 without reaching it. If deltal exceeds xld by xwb,
        // the length is xwb/2 and the derivatives are scaled by dfact = 1/4.
        const double shortened = xwb / (1.0 + (deltal - xld) / xwb);
        clfact = shortened / L;
        const double dfact = shortened * shortened / (xwb * xwb);
        dldvgs *= dfact, dldvds *= dfact, dldvbs *= dfact;
    }
    const double beta1 = j->Beta * ufact / clfact;
    k.Vdsat = vdsat;
    k.dVdsat_dVgs = dsdvgs;
    k.dVdsat_dVbs = dsdvbs;
    // Near zero Vds only the channel conductance is set; the current and the other conductances
    // keep their initial values.
    if (vds <= 1.0e-10) {
        if (vgs <= von)
            k.gds = fast ? beta1 * (von - vbin - gammad * sarg) * std::exp(argg * (vgs - von)) : 0.0;
        else
            k.gds = beta1 * (vgs - vbin - gammad * sarg);
    } else if (vgs > von) {
        if (vds <= vdsat) {
            k.I = beta1 * ((vgs - vbin - eta * vds / 2.0) * vds - gammad * body / 1.5);
            // Mobility and length scale the whole current, so their relative changes multiply k.I;
            // the last term is the change of the gate drive itself.
            k.gm = k.I * (dudvgs / ufact - dldvgs / clfact) + beta1 * vds;
            k.gds = k.I * (dudvds / ufact - dldvds / clfact) +
                    beta1 * (vgs - vbin - eta * vds - gammad * barg - dgdvds * body / 1.5);
            k.gmbs = k.I * (dudvbs / ufact - dldvbs / clfact) - beta1 * (gdbdv + dgddvb * body / 1.5 - factor * vds);
        } else {
            k.I = beta1 * ((vgs - vbin - eta * vdsat / 2.0) * vdsat - gammad * bodys / 1.5);
            // The current's derivative against Vdsat. It is zero at the bulk-charge saturation
            // voltage (1.2 - 0.2 - 1 in the numbers above), so it matters when the velocity
            // quartic has set Vdsat.
            const double drive = beta1 * (vgs - vbin - eta * vdsat - gammad * bsarg);
            k.gm = k.I * (dudvgs / ufact - dldvgs / clfact) + beta1 * vdsat + drive * dsdvgs;
            k.gds = -k.I * dldvds / clfact - beta1 * dgdvds * bodys / 1.5;
            k.gmbs = k.I * (dudvbs / ufact - dldvbs / clfact) - beta1 * (gdbdvs + dgddvb * bodys / 1.5 - factor * vdsat) +
                     drive * dsdvbs;
        }
    } else if (vdsat > 0.0) {
        // Weak inversion: the current at Von scaled by exp((Vgs - Von)/(n Vt)).
        const double vdson = std::min(vdsat, vds);
        // In saturation the drain-end terms are replaced by those at Vdsat, so one set of formulas
        // below serves both regions.
        if (vds > vdsat) {
            barg = bsarg;
            body = bodys;
            gdbdv = gdbdvs;
        }
        const double cdson = beta1 * ((von - vbin - eta * vdson * 0.5) * vdson - gammad * body / 1.5);
        const double didvds = beta1 * (von - vbin - eta * vdson - gammad * barg);
        double gdson = -cdson * dldvds / clfact - beta1 * dgdvds * body / 1.5;
        if (vds < vdsat)
            gdson += didvds;
        double gbson = -cdson * dldvbs / clfact +
                       beta1 * (dodvbs * vdson + factor * vdson - dgddvb * body / 1.5 - gdbdv);
        if (vds > vdsat)
            gbson += didvds * dsdvbs;
        const double expg = std::exp(argg * (vgs - von));
        k.I = cdson * expg;
        const double gmw = k.I * argg;
        // In saturation Vdsat's dependence on Vgs adds to the exponential's slope.
        k.gm = vds > vdsat ? gmw + didvds * dsdvgs * expg : gmw;
        const double tmp = gmw * (vgs - von) / xn;
        // Von and the slope factor both move with Vds, and so with Vbs in gmbs. k.gm must be final
        // before these two lines, as it carries the shift of Von.
        k.gds = gdson * expg - k.gm * dodvds - tmp * dxndvd;
        k.gmbs = gbson * expg - k.gm * dodvbs - tmp * dxndvb;
    }
    // vbs - vds is the bulk-drain voltage. The charges take the shortened body factor gamasd, the
    // same one the current used.
    if (charges)
        level2_charges(vbs, vbs - vds, vgs - vbs, vbin, gamasd, j, k);
    return k;
}

} // namespace mosfet
