// The MOSFET kind's records shared by its files: the model and instance
// records, the shared temperature record, the result of one bias-point
// evaluation, and the entries each file gives the others.
#pragma once

#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/param_fields.h"

struct Tran2Data;
struct TranDescriptor;

namespace mosfet {

using namespace devices;

constexpr unsigned kRecalcAll = ~0u;
constexpr double kMinimumConductance = 1e-12;
constexpr double kSeriesShortConductance = 1e4;
constexpr double kOxideSilicon = 3.45314379969e-11; // eps_ox in F/m
constexpr double kIntrinsicDensity = 1.45e10;        // silicon, cm^-3
constexpr int kWantConductances = 2, kWantCharges = 4 | 8;
// The non-quasi-static charge node holds its charge scaled by this factor
// (1 V stands for 1 nC), which is also the node's own capacitance.
constexpr double kNqsScale = 1e-9;
// The diagonal that keeps the charge node's row regular where nothing else
// loads it (DC, the initial transient point).
constexpr double kNqsDiagonal = 1e-12;

// The inner nodes D', G', S', B in the order of the derivative rows.
enum InnerNode { kD = 0, kG = 1, kS = 2, kB = 3 };

// Re-initialisation bits of a parameter change: the temperature record, the
// series conductances, the BSIM1/BSIM2 and the BSIM3 size records, the
// process-derived model values, an instance's values scaled by its area,
// perimeter and width, the oxide capacitance, the instance's geometry.
constexpr unsigned kReTemperature = 0x1, kReSeries = 0x2, kReBsimSize = 0x4, kReBsim3Size = 0x8,
                   kReProcess = 0x10, kReScaled = 0x20, kReOxide = 0x40, kReInstance = 0x80;

// The values of one model at one temperature, shared by its instances there.
struct MosTempData {
    double Temp, KpT, U0T, PhiT, VbiT, VtoT, IsT, JsT, CbdT, CbsT, PbT, CjT, CjswT, FcPbT, F1, F2, F3, F1sw, F2sw,
        F3sw;
    double RootPhiT; // sqrt(PhiT), which the level 1 kernel reads at every bias point
    MosTempData *next;
};

struct Bsim3Size;
struct BsimSize;

struct MosModel {
    char *name;
    int Idsmod, Capmod, TypeSign;
    double Rd, Rs, Rg, Rsh, Rds, Grds, Is, Js, Cbd, Cbs, Fc, Pb, Cj, Mj, Cjsw, Mjsw, Cgso, Cgbo, Cgdo, Tnom, Kf, Af,
        Vto, Kp, Gamma, Phi, Lambda, Tox, Nsub, Nss, Tpg, Ld, Uo, N, Imax, Ffe, Tt, Xti;
    double wBvg, wVsubfwd, wBvsub, wIdsmax, wBvds, wPmax; // safe-operating limits, 0 for none
    int Nqsmod, Noimod, Mobmod, Binunit, Paramchk;
    bool CapmodGiven;
    // Parameters of the levels this build does not evaluate yet: recorded,
    // queried and modified like the others.
    double Nfs, Xj, Xj_pow, Xmu, Zeta, Kappag, Pclm, Pdiblc1, Pdiblc2, Pdiblcb, Pscbe1, Pscbe2, Pvag, Ua, Ub, Uc,
        Ute, At, Nch, Vbx, Xt, Gamma1, Gamma2, Voff, Dvt0, Dvt1, Dvt2, Dvt0w, Dvt1w, Dvt2w, Vth_dm, Ua_dm, Ub_dm,
        Uo_dm, Nepi, Leff_dm, Lt, Resistivity_epi, H_epi, A_epi, Vfb_dm, Phis_jfet, Ucrit, Uexp, Vmax, Neff, Delta,
        Theta, Eta, Kappa, Xpart, Vfb, Lvfb, Wvfb, Lphi, Wphi, K1, Lk1, Wk1, K2, Lk2, Wk2, Eta0, Leta, Weta, Dl,
        Dw, U0, Lu0, Wu0, U1, Lu1, Wu1, X2mz, Lx2mz, Wx2mz, X2e, Lx2e, Wx2e, X3e, Letad, Wetad, X2u0, Lx2u0, Wx2u0,
        X2u1, Lx2u1, Wx2u1, Mus, Lmus, Wmus, X2ms, Lx2ms, Wx2ms, X3ms, Lx3ms, Wx3ms, X3u1, Lx3u1, Wx3u1, N0, Ln0,
        Wn0, Nb, Lnb, Wnb, Nd, Lnd, Wnd, Pbsw, Wdf, Dell, Mu20, Lmu20, Wmu20, Mu2b, Lmu2b, Wmu2b, Mu2g, Lmu2g,
        Wmu2g, Mu30, Lmu30, Wmu30, Mu3b, Lmu3b, Wmu3b, Mu3g, Lmu3g, Wmu3g, Mu40, Lmu40, Wmu40, Mu4b, Lmu4b, Wmu4b,
        Mu4g, Lmu4g, Wmu4g, Ub0, Lub0, Wub0, Ubb, Lubb, Wubb, Vof0, Lvof0, Wvof0, Vofb, Lvofb, Wvofb, Vofd, Lvofd,
        Wvofd, Ai0, Lai0, Wai0, Aib, Laib, Waib, Bi0, Lbi0, Wbi0, Bib, Lbib, Wbib, Vghigh, Lvghigh, Wvghigh, Vglow,
        Lvglow, Wvglow, Vdd, Vbb, Vgg, Vth0, K3, K3b, W0, Nlx, Vsat, A0, Ags, Keta, A1, A2, B0, B1, Rdsw, Prwg,
        Prwb, Prt, Wr, Nfactor, Cdsc, Cdscb, Cdscd, Dsub, Drout, Kt1, Kt1l, Kt2, Ua1, Ub1, Uc1, Cit, Ngate, Dwg,
        Dwb, Alpha0, Beta0, Elm, Cgsl, Cgdl, Ckappa, Cf, Clc, Cle, Dlc, Dwc, Em, Ef, Noia, Noib, Noic, Vdsmin, Wl,
        Wln, Ww, Wwn, Wwl, Ll, Lln, Lw, Lwn, Lwl, Lcdsc, Lcdscb, Lcdscd, Lcit, Lnfactor, Lxj, Lvsat, Lat, La0,
        Lags, La1, La2, Lketa, Lnsub, Lnch, Lngate, Lgamma1, Lgamma2, Lvbx, Lvbm, Lxt, Lkt1, Lkt1l, Lkt2, Lk3,
        Lk3b, Lw0, Lnlx, Ldvt0, Ldvt1, Ldvt2, Ldvt0w, Ldvt1w, Ldvt2w, Ldrout, Ldsub, Lvth0, Lua, Lua1, Lub, Lub1,
        Luc, Luc1, Lute, Lvoff, Lelm, Ldelta, Lrdsw, Lprwg, Lprwb, Lprt, Lpclm, Lpdiblc1, Lpdiblc2, Lpdiblcb,
        Lpscbe1, Lpscbe2, Lpvag, Lwr, Ldwg, Ldwb, Lb0, Lb1, Lcgsl, Lcgdl, Lckappa, Lcf, Lclc, Lcle, Lalpha0,
        Lbeta0, Wcdsc, Wcdscb, Wcdscd, Wcit, Wnfactor, Wxj, Wvsat, Wat, Wa0, Wags, Wa1, Wa2, Wketa, Wnsub, Wnch,
        Wngate, Wgamma1, Wgamma2, Wvbx, Wvbm, Wxt, Wkt1, Wkt1l, Wkt2, Wk3, Wk3b, Ww0, Wnlx, Wdvt0, Wdvt1, Wdvt2,
        Wdvt0w, Wdvt1w, Wdvt2w, Wdrout, Wdsub, Wvth0, Wua, Wua1, Wub, Wub1, Wuc, Wuc1, Wute, Wvoff, Welm, Wdelta,
        Wrdsw, Wprwg, Wprwb, Wprt, Wpclm, Wpdiblc1, Wpdiblc2, Wpdiblcb, Wpscbe1, Wpscbe2, Wpvag, Wwr, Wdwg, Wdwb,
        Wb0, Wb1, Wcgsl, Wcgdl, Wckappa, Wcf, Wclc, Wcle, Walpha0, Wbeta0, Pcdsc, Pcdscb, Pcdscd, Pcit, Pnfactor,
        Pxj, Pvsat, Pat, Pa0, Pags, Pa1, Pa2, Pketa, Pnsub, Pnch, Pngate, Pgamma1, Pgamma2, Pvbx, Pvbm, Pxt, Pkt1,
        Pkt1l, Pkt2, Pk3, Pk3b, Pw0, Pnlx, Pdvt0, Pdvt1, Pdvt2, Pdvt0w, Pdvt1w, Pdvt2w, Pdrout, Pdsub, Pvth0, Pua,
        Pua1, Pub, Pub1, Puc, Puc1, Pute, Pvoff, Pelm, Pdelta, Prdsw, Pprwg, Pprwb, Pprt, Ppclm, Ppdiblc1,
        Ppdiblc2, Ppdiblcb, Ppscbe1, Ppscbe2, Ppvag, Pwr, Pdwg, Pdwb, Pb0, Pb1, Pcgsl, Pcgdl, Pckappa, Pcf, Pclc,
        Pcle, Palpha0, Pbeta0, Pk1, Pk2, Pu0, Peta0, Petab, Version, Jsw, Pbswg, Mjswg, Cjswg, Vfbcv, Lvfbcv,
        Wvfbcv, Pvfbcv, Toxm, Pvfb, Noff, Lnoff, Wnoff, Pnoff, Voffcv, Lvoffcv, Wvoffcv, Pvoffcv, Ijth, Alpha1,
        Lalpha1, Walpha1, Palpha1, Acde, Lacde, Wacde, Pacde, Moin, Lmoin, Wmoin, Pmoin, Tpb, Tpbsw, Tpbswg, Tcj,
        Tcjsw, Tcjswg, Llc, Lwc, Lwlc, Wlc, Wwc, Wwlc;
    bool PbGiven, CgsoGiven, CgdoGiven, CgboGiven, JsGiven, XjGiven, UoGiven, UcGiven, NchGiven, VbxGiven, XtGiven,
        Gamma1Given, Gamma2Given, Vth_dmGiven, Ua_dmGiven, Ub_dmGiven, Uo_dmGiven, NepiGiven, Leff_dmGiven,
        LtGiven, Resistivity_epiGiven, H_epiGiven, A_epiGiven, Vfb_dmGiven, Phis_jfetGiven, DeltaGiven, EtaGiven,
        XpartGiven, VfbGiven, LvfbGiven, WvfbGiven, LphiGiven, WphiGiven, K1Given, Lk1Given, Wk1Given, K2Given,
        Lk2Given, Wk2Given, Eta0Given, LetaGiven, WetaGiven, DlGiven, DwGiven, U0Given, Lu0Given, Wu0Given,
        U1Given, Lu1Given, Wu1Given, X2mzGiven, Lx2mzGiven, Wx2mzGiven, X2eGiven, Lx2eGiven, Wx2eGiven, X3eGiven,
        LetadGiven, WetadGiven, X2u0Given, Lx2u0Given, Wx2u0Given, X2u1Given, Lx2u1Given, Wx2u1Given, MusGiven,
        LmusGiven, WmusGiven, X2msGiven, Lx2msGiven, Wx2msGiven, X3msGiven, Lx3msGiven, Wx3msGiven, X3u1Given,
        Lx3u1Given, Wx3u1Given, N0Given, Ln0Given, Wn0Given, NbGiven, LnbGiven, WnbGiven, NdGiven, LndGiven,
        WndGiven, PbswGiven, WdfGiven, DellGiven, Mu20Given, Lmu20Given, Wmu20Given, Mu2bGiven, Lmu2bGiven,
        Wmu2bGiven, Mu2gGiven, Lmu2gGiven, Wmu2gGiven, Mu30Given, Lmu30Given, Wmu30Given, Mu3bGiven, Lmu3bGiven,
        Wmu3bGiven, Mu3gGiven, Lmu3gGiven, Wmu3gGiven, Mu40Given, Lmu40Given, Wmu40Given, Mu4bGiven, Lmu4bGiven,
        Wmu4bGiven, Mu4gGiven, Lmu4gGiven, Wmu4gGiven, Ub0Given, Lub0Given, Wub0Given, UbbGiven, LubbGiven,
        WubbGiven, Vof0Given, Lvof0Given, Wvof0Given, VofbGiven, LvofbGiven, WvofbGiven, VofdGiven, LvofdGiven,
        WvofdGiven, Ai0Given, Lai0Given, Wai0Given, AibGiven, LaibGiven, WaibGiven, Bi0Given, Lbi0Given, Wbi0Given,
        BibGiven, LbibGiven, WbibGiven, VghighGiven, LvghighGiven, WvghighGiven, VglowGiven, LvglowGiven,
        WvglowGiven, VddGiven, VbbGiven, VggGiven, Vth0Given, DsubGiven, Uc1Given, NgateGiven, CfGiven, DlcGiven,
        DwcGiven, NoiaGiven, NoibGiven, NoicGiven, Pu0Given, PbswgGiven, MjswgGiven, CjswgGiven, ToxmGiven,
        IjthGiven, LlcGiven, LwcGiven, LwlcGiven, WlcGiven, WwcGiven, WwlcGiven;
    bool PMOS, Secured, LimitWarnings;
    // The charge-partition path: terminal charges and their derivative
    // matrix instead of the Meyer capacitances.
    bool ChargeMatrix;
    bool MjGiven, MjswGiven, RdGiven, RsGiven, RgGiven, RdsGiven, RshGiven, ToxGiven, KpGiven, NsubGiven, PhiGiven,
        GammaGiven, VtoGiven, CbdGiven, CbsGiven, CjGiven, CjswGiven;
    unsigned ReinitMask, OpPointStale;
    double Vbi, Cox, VtNom;
    // Depletion-width coefficient, channel-length-modulation coefficient and
    // narrow-width factor of levels 2 and 3 (0 when their inputs are absent).
    double Xd, Alpha, NarrowFactor;
    MosTempData *TempCache;
    // BSIM3: sqrt(3 Tox), the mobility working values in m^2/Vs, the
    // junction limiting voltage of versions 3.1 on, the size records.
    double Factor1, U0b3, Lu0b3, Wu0b3, Pu0b3, Vjsm;
    Bsim3Size *Bsim3Cache;
    BsimSize *BsimCache;
};

// The binned values of a BSIM1 or BSIM2 model for one instance length,
// width and multiplicity, with the zero-bias threshold and the beta factors.
struct BsimSize {
    double Width, Length, M;
    double Vfb, Phi, K1, K2, Eta, U0, U1, X2mz, X2e, X3e, X2u0, X2u1, Mus, X2ms, X3ms, X3u1, N0, Nb, Nd;
    // BSIM2 only.
    double Mu20, Mu2b, Mu2g, Mu30, Mu3b, Mu3g, Mu40, Mu4b, Mu4g, Ub0, Ubb, Vof0, Vofb, Vofd, Ai0, Aib, Bi0, Bib,
        Vghigh, Vglow;
    double Vt0, Beta0, Beta0B, Betas0, BetasB, BetasD;
    double Beta20, Beta2B, Beta2G, Beta30, Beta3B, Beta3G, Beta40, Beta4B, Beta4G, Beta1B;
    BsimSize *next;
};

// The values of a BSIM3 model for one instance length, width, multiplicity
// and temperature, shared by every instance with the same four. Binned
// fields hold the model value plus its length, width and cross terms; the
// widths include the multiplicity (M devices in parallel are one device of
// width M W).
struct Bsim3Size {
    double Width, Length, M, Temp;
    double Cdsc, Cdscb, Cdscd, Cit, Nfactor, Xj, Vsat, At, A0, Ags, A1, A2, Keta, Nsub, Nch, Ngate, Gamma1, Gamma2,
        Vbx, Vbi, Vbm, Vbsc, Xt, Phi, Litl, K1, Kt1, Kt1l, Kt2, K2, K3, K3b, W0, Nlx, Dvt0, Dvt1, Dvt2, Dvt0w, Dvt1w,
        Dvt2w, Drout, Dsub, Vth0, Ua, Ua1, Ub, Ub1, Uc, Uc1, U0, Ute, Voff, Vfb, Delta, Rdsw, Rds0, Prwg, Prwb, Prt,
        Eta0, Etab, Pclm, Pdiblc1, Pdiblc2, Pdiblcb, Pscbe1, Pscbe2, Pvag, Wr, Dwg, Dwb, B0, B1, Alpha0, Beta0, Vfbcv,
        JsTemp, JswTemp, Noff, Voffcv, Alpha1, Acde, Moin, Elm, Cgsl, Cgdl, Ckappa, Cf, Clc, Cle;
    double Dw, Dl, Leff, Weff, Dwc, Dlc, LeffCV, WeffCV;
    double AbulkCVfactor, Cgso, Cgdo, Cgbo, U0temp, Vsattemp, SqrtPhi, Phis3, Xdep0, SqrtXdep0, Theta0vb0, ThetaRout,
        Cdep0, K1ox, K2ox, Vfbzb, Ldeb, Tconst, CjTemp, CjswTemp, CjswgTemp, PbTemp, PbswTemp, PbswgTemp;
    bool Complete; // false when the parameter check found a fatal error
    Bsim3Size *next;
};

// One evaluation in the device's own polarity: currents into the kernel
// frame's terminals and the small-signal values, the transconductances of
// the two channel modes kept apart. Capacitances are full values,
// Cxy = dQx/dVy; the Meyer derivative triples are with respect to the
// device's Vgs, Vbs and Vds.
// BSIM3's non-quasi-static channel: the channel charge lags the charge the
// bias would hold in equilibrium (Qcheq) with the relaxation time
// 1/Gtau of the scaled node. The node voltage V(Q) holds the deficit Qdef =
// kNqsScale V(Q); Itau = Gtau V(Q) is the relaxation current, shared between
// drain and source by Dxpart. Derivatives are against the node voltages
// D', G', S', B (InnerNode order); against V(Q) Itau moves by Gtau and its
// shares by GtauD = Gtau Dxpart and GtauS = Gtau (1 - Dxpart) (kept as
// products, so that differences of two points stay linear).
struct NqsPoint {
    double Qcheq = 0, Qdef = 0, Itau = 0, ItauD = 0, ItauS = 0;
    double Gtau = 0, GtauD = 0, GtauS = 0, Dxpart = 0, NodeCap = 0; // NodeCap: dQdef/dV(Q)
    double Cq[4] = {}, Gt[4] = {}, GtD[4] = {}, GtS[4] = {};
};

// The power form's own terminal charges, which take the place of the
// channel's: the gate charge at G' and the drain charge at the external
// drain D (the source S' holds minus their sum), with their derivatives
// against Vgs = V(G') - V(S') and the external drain voltage
// Vdse = V(D) - V(S').
struct PowCharges {
    double Qg = 0, Qd = 0, Cgg = 0, Cgd = 0, Cdg = 0, Cdd = 0;
};

struct MosPoint {
    double Ids = 0, Ibd = 0, Ibs = 0;
    double Gds = 0, Gm = 0, Gmbs = 0, Gmr = 0, Gmbsr = 0, Gbd = 0, Gbs = 0;
    double Qbd = 0, Qbs = 0, Capbd = 0, Capbs = 0;
    double Cgsm = 0, Cgdm = 0, Cgbm = 0; // Meyer gate capacitances, device frame
    double dCgsm[3] = {}, dCgbm[3] = {}, dCgdm[3] = {};
    double Qg = 0, Qd = 0, Qb = 0, Qs = 0;
    double Cggb = 0, Cgdb = 0, Cgsb = 0, Cdgb = 0, Cddb = 0, Cdsb = 0, Cbgb = 0, Cbdb = 0, Cbsb = 0, Csgb = 0,
           Csdb = 0, Cssb = 0;
    double Von = 0, Vdsat = 0;
    // BSIM3 substrate current derivatives (it is already in Ibd or Ibs):
    // normal mode against Vgs, Vds, Vbs, inverse mode against the kernel
    // frame's Vgd, Vsd, Vbd.
    double Gbgs = 0, Gbds = 0, Gbbs = 0, Gbgsr = 0, Gbdsr = 0, Gbbsr = 0;
    double Ueff = 0, Qinv = 0;
    // POWMOS drain regions: the accumulation layer D2 to D' (its
    // conductance and transconductance against the device's Vgs), the JFET
    // region D1 to D2 and the drift region D to D1.
    double Idm = 0, Gdm = 0, Gmdm = 0, Ijfet = 0, Gjfet = 0, Iepi = 0, Gepi = 0;
    NqsPoint nqs;
    PowCharges pow;
    bool inverse = false;
};

// The channel and junction currents with their conductances, the first
// fields of MosPoint under the same names: all that the DC load and the
// transient load's initial point stamp for levels 1 to 3 and NMOD, which
// they evaluate into this alone (the whole record is over 700 bytes to clear
// per instance and load).
struct MosCurrents {
    double Ids = 0, Ibd = 0, Ibs = 0;
    double Gds = 0, Gm = 0, Gmbs = 0, Gmr = 0, Gmbsr = 0, Gbd = 0, Gbs = 0;
    // The channel's mode: which pair of transconductances it has.
    bool inverse = false;
};

// What a time step of levels 1 to 3 and NMOD with Meyer's gate capacitances
// (no charge matrix, no power form) forms and its transient load reads, the
// fields of MosPoint under the same names: its evaluation fills this alone,
// without the charge matrix, BSIM3, power-form and non-quasi-static fields
// of the whole record to clear per instance and iteration.
struct MosMeyerPoint {
    double Ids = 0, Ibd = 0, Ibs = 0;
    double Gds = 0, Gm = 0, Gmbs = 0, Gmr = 0, Gmbsr = 0, Gbd = 0, Gbs = 0;
    double Qbd = 0, Qbs = 0, Capbd = 0, Capbs = 0;
    double Cgsm = 0, Cgdm = 0, Cgbm = 0;
    double dCgsm[3] = {}, dCgbm[3] = {}, dCgdm[3] = {};
    double Von = 0, Vdsat = 0;
    bool inverse = false;
};

// An instance's last evaluation in the running Newton solve, used again while
// its inner voltages come back bit for bit the same (the load context's
// repeat epoch): the currents alone (the DC load and the transient load's
// initial point) in the first fields of the point, or a time step's Meyer
// point, which is kept under the change count (mosfet_change_count) in
// place of the epoch and serves every solve of the run while no change
// came between.
struct MosRepeat {
    unsigned long long epoch = 0; // 0: nothing kept
    int kind = 0, request = 0;
    double vds = 0, vgs = 0, vbs = 0;
    MosMeyerPoint point;
};

// The derivatives the loads stamp, each a branch current's or charge's by a
// controlling voltage (mosfet_kind.h gives their branches and variables):
// the bulk junctions, the channel in its two modes, the BSIM3 substrate
// current against the kernel frame's gate, drain and bulk voltages (normal,
// then inverse mode), and the power form's drain regions; the junction
// capacitances, Meyer's gate capacitances, the charge matrix's derivatives
// of the drain, gate, source and bulk charges by the gate, drain and source
// over the bulk, and the power form's gate and drain charges.
enum CurrentCoupling {
    kGbs, kGbd, kGds, kGm, kGmbs, kGmr, kGmbsr, kGbgs, kGbds, kGbbs, kGbgsr, kGbdsr, kGbbsr,
    kGdm, kGmdm, kGjfet, kGepi, kCurrentCouplingTotal
};
enum ChargeCoupling {
    kCapbs, kCapbd, kCgs, kCgd, kCgb, kQdg, kQdd, kQds, kQgg, kQgd, kQgs, kQsg, kQsd, kQss, kQbg, kQbd, kQbs,
    kPowGg, kPowGd, kPowDg, kPowDd, kChargeCouplingTotal
};

struct MosInstance {
    // What a DC load of levels 1 to 3 reads and writes, first and together
    // (seven cache lines of a record of over 5 kB, which a load visits once
    // per instance): the node numbers, the series and charge-node switches
    // and the form of the inner stamps; the junction limiting's values; the
    // junction values and the channel's Beta; the terminal currents; the
    // places of the inner elements' load (InnerSlots); the repeat cache of
    // the running solve, whose currents lead its record. What a transient
    // load reads besides follows (the rest of the repeat record, the
    // capacitances and the state slots).
    int DrainNode, DrainPrimeNode, GateNode, GatePrimeNode, SourceNode, SourcePrimeNode, BulkNode;
    // POWMOS: the drain path runs D, D1, D2, D'.
    int Drain1Node, Drain2Node;
    // BSIM3 with Nqsmod: the charge node Q.
    int Nqsmod, NqsNode;
    // How D', G', S' and B meet (coinciding nodes, ground), which decides
    // how the loads add their stamps among them (inner_stamp_form).
    int StampForm;
    bool DrainSeries, SourceSeries, GateSeries;
    // Whether the instance has a series resistance or a charge node, the
    // linear stamps after the DC load's others (set up with the nodes): most
    // instances have neither, and their load tests this alone.
    bool LinearLoad;
    // Whether a transient load has series resistances to stamp (one test
    // per load), in the line the load reads first: the initial point's
    // loads read nothing else past the repeat cache.
    bool TranSeries;
    // The transient load's route, fixed by the model at its set-up and read
    // from this line in place of the model's switches at every iteration: a
    // SPICE level (TranSpice), whose time steps evaluate the smaller Meyer
    // record where it has no charge node (TranMeyer), and the power form's
    // drain regions (TranPower).
    bool TranSpice, TranMeyer, TranPower;
    // The polarity's sign (-1 for P-type), which the transient load's
    // limiting takes from here.
    double TranSign;
    // The junctions' critical voltages, as the limiting takes them
    // (pnjlim_critical: never below 0).
    double Vt, DrainVcrit, SourceVcrit, LastVbs, LastVbd;
    // Levels 1-3, BSIM1 and BSIM2: where each junction current reaches
    // Imax, for the Imax they were formed with.
    MosTempData *TempRec;
    double Beta, VmaxImax, SourceIsat, DrainIsat, SourceVmax, DrainVmax;
    double IdDC, IsDC, IbDC;
    mutable ElementSlots<16> InnerSlots;
    MosRepeat Repeat;
    // What a time step's Meyer evaluation reads besides (the capacitances),
    // then the first charge-state and dv/dt slots its stamps read: 72 bytes
    // after the repeat record, two lines with its end.
    double CoxTotal, CgsOverlap, CgdOverlap, CgbOverlap;
    double CbdBottom, CbdSidewall, CbsBottom, CbsSidewall;
    int tranState, tranRateState;
    double Leff, WeffM;
    double DrainConductance, SourceConductance, GateConductance;
    double Von, Vdsat;

    double Temp, Length, Width, M, Ad, As, Pd, Ps, Nrd, Nrs;
    int Region;
    bool TempGiven, ModeOn, NoiseOn;
    int internalD, internalS, internalG; // internal node ordinals taken at pre-set-up; 0 without
    int internalD1, internalD2, internalQ;
    // The charge node's row (columns D', G', S', B, Q) and its column in the
    // rows D', G', S'; the operating point's non-quasi-static values.
    SparseElement *QRow[5], *QColumn[3], *QGround;
    NqsPoint Nqs;
    // POWMOS: the operating point's drain-region conductances and charges.
    double Gdm, Gmdm, Gjfet, Gepi;
    PowCharges Pow;
    // The templates of the couplings (CurrentCoupling, ChargeCoupling order).
    ElementTemplate tmplG[kCurrentCouplingTotal], tmplC[kChargeCouplingTotal];
    ElementTemplate DrainResTemplate, SourceResTemplate, GateResTemplate;
    // The Meyer capacitances' cross terms for harmonic balance: the gate
    // current into G' toward the second node, controlled by the voltage pair
    // after the semicolon.
    ElementTemplate MeyerGB_GS, MeyerGD_GS, MeyerGB_BS, MeyerGD_DS, MeyerGS_BS, MeyerGS_DS, MeyerGB_DS, MeyerGD_BS;
    // The elements among the four inner nodes D', G', S', B (in this order)
    // that the charge matrix and the Meyer derivative stamps reach, taken as
    // a template's are, and where each takes its load (InnerSlots, in the
    // order of Inner's rows): the templates on them and the instance's own
    // additions reach the same places, in the compiled values while the
    // matrix takes its load there.
    SparseElement *Inner[4][4];
    // The small-signal operating point (query ids 11 to 37 in this order).
    double Gds, Gm, Gmbs, Gbd, Gbs, Gmr, Gmbsr, Capbd, Capbs, Cgsm, Cgbm, Cgdm, Cggb, Cgdb, Cgsb, Cdgb, Cddb, Cdsb,
        Cbgb, Cbdb, Cbsb, Csgb, Csdb, Cssb, Qg, Qd, Qb;
    // BSIM3: the size record, junction values of versions 3.1 on, the
    // substrate-current derivatives and the flicker-noise inputs of the
    // operating point.
    Bsim3Size *Bsim3Rec;
    BsimSize *BsimRec;
    double JswT, DrainVjsm, SourceVjsm, DrainIVjsm, SourceIVjsm, CbdGateSide, CbsGateSide, PbT, PbswT, PbswgT;
    double Gbgs, Gbds, Gbbs, Gbgsr, Gbdsr, Gbbsr, Ueff, Qinv;
    // Transient: the bypass history (type-normalised voltages and the last
    // evaluation: a Meyer-form model's in the smaller record its time steps
    // form, LastMeyer, any other's whole).
    double LastVds, LastVgs, LastVbsBypass;
    bool HasLast, HasLastMeyer;
    MosPoint Last;
    MosMeyerPoint LastMeyer;
    // The operating point's value of each coupling, and the couplings the
    // instance's model has, which the AC load stamps.
    double G[kCurrentCouplingTotal], C[kChargeCouplingTotal];
    bool activeG[kCurrentCouplingTotal], activeC[kChargeCouplingTotal];
};

// What a drain-current kernel returns in its own frame, whose drain is the
// more positive channel terminal: current and conductances, the intrinsic
// gate, channel and bulk charges with six derivatives (levels 2 and 3 on the
// charge-partition path), the threshold and saturation voltage with the
// derivatives the Meyer-type models read.
struct MosKernel {
    double I = 0, gm = 0, gmbs = 0, gds = 0;
    double Qg = 0, Qc = 0, Qb = 0, Cggb = 0, Cgdb = 0, Cgsb = 0, Cbgb = 0, Cbdb = 0, Cbsb = 0;
    double Von = 0, Vdsat = 0, dVdsat_dVbs = 0, dVdsat_dVgs = 0, dVdsat_dVds = 0, dVon_dVbs = 0, dVon_dVds = 0;
};

// Drain-current kernels of levels 2 and 3 (mosfet_spice.cpp); level 1 is
// inline (mosfet_channel.h).
MosKernel level2_kernel(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request);
MosKernel level3_kernel(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request);

// Drain-current kernel of NMOD, the smooth level-3 variant (mosfet_nmod.cpp).
MosKernel nmod_kernel(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request);
// Shared by levels 3 and NMOD: the short-channel factor from the body term
// s = sqrt(phi - Vbs) and its derivative ds, and the gate and bulk charges
// below threshold (depletion above flat band, accumulation below).
void short_channel_factor(double s, double ds, const MosInstance *j, const MosModel *m, double *fshort,
                          double *dfsdvb);
void surface_charges(double Vgb, double gammas, double fshort, double dfsdvb, const MosInstance *j,
                     const MosModel *m, MosKernel &k);

// Gate capacitances of the Meyer-type models in the kernel frame: the three
// capacitances and their derivatives with respect to the device's Vgs, Vbs
// and Vds (mosfet_charge.cpp; Meyer's own model writes them straight into
// the point, mosfet_channel.h).
struct MeyerCaps {
    double Cgs = 0, Cgd = 0, Cgb = 0;
    double dCgs[3] = {}, dCgb[3] = {}, dCgd[3] = {};
};
MeyerCaps smooth_caps(double Vgs, double Vbs, double Vds, const MosKernel &k, const MosInstance *j,
                      const MosModel *m, bool inverse);
// Terminal charges and their twelve derivatives in the kernel frame, overlaps
// included.
struct ChargeSet {
    double Qg = 0, Qb = 0, Qd = 0, Qs = 0;
    double Cggb = 0, Cgdb = 0, Cgsb = 0, Cdgb = 0, Cddb = 0, Cdsb = 0, Cbgb = 0, Cbdb = 0, Cbsb = 0, Csgb = 0,
           Csdb = 0, Cssb = 0;
};
ChargeSet qmeyer_charges(double Vgs, double Vbs, double Vds, const MosKernel &k, const MosInstance *j,
                         const MosModel *m, bool inverse);
// Va is the gate voltage over the kernel's drain, Vb over its source, Vds
// the kernel frame's drain voltage.
ChargeSet partition_charges(double Va, double Vb, double Vgb, double Vds, const MosKernel &k,
                            const MosInstance *j, const MosModel *m, bool inverse);

// BSIM3 (mosfet_bsim3_size.cpp): the model defaults, the size record of an
// instance (found or computed and checked), the instance's junction values,
// and freeing the size records.
void bsim3_model_defaults(MosModel *m);
// The version a BSIM3 card runs as: its own when it is one of the built
// versions, else 3.2.2 (the card takes it at initialisation; the internal
// nodes, numbered before that, ask here).
double bsim3_version(const MosModel *m);
int bsim3_initialize_instance(InstKnot *instance, MosModel *m, MosInstance *j);
void free_bsim3_records(MosModel *m);
// The model text a BSIM3 card is refused with, or nullptr.
const char *bsim3_refusal(const MosModel *m);

// BSIM3 and the power form built on it.
inline bool bsim3_family(const MosModel *m) { return m->Idsmod == 8 || m->Idsmod == 9; }
// An instance with the non-quasi-static charge node.
inline bool nqs_on(const MosInstance *j) { return j->Nqsmod != 0 && j->NqsNode > 0; }
// The BSIM models (1, 2, 3 and the power form), whose series resistances
// come from the sheet resistance alone.
inline bool bsim_family(const MosModel *m) { return m->Idsmod == 4 || m->Idsmod == 5 || bsim3_family(m); }
// BSIM1 and BSIM2.
inline bool bsim12(const MosModel *m) { return m->Idsmod == 4 || m->Idsmod == 5; }
// The SPICE levels 1 to 3 and NMOD (and the levels without a kernel of
// their own, which evaluate as level 1).
inline bool spice_level(const MosModel *m) { return !bsim3_family(m) && !bsim12(m); }

// POWMOS drain regions (mosfet_powmos.cpp): their currents and conductances
// at the device's Vgs (circuit polarity) and the voltages across them, and
// those voltages from a solution.
void powmos_drain(const MosInstance *j, const MosModel *m, double Vgs, double Vdm, double Vjfet, double Vepi,
                  MosPoint &p);
void powmos_voltages(const MosInstance *j, const double *x, double *Vdm, double *Vjfet, double *Vepi);
// Its terminal charges at the device's Vgs and external drain voltage Vdse
// (circuit polarity) into p.pow.
void powmos_charges(const MosInstance *j, const MosModel *m, double Vgs, double Vdse, MosPoint &p);
// BSIM1 and BSIM2 (mosfet_bsim1.cpp): the instance's effective size, size
// record and junction values; the evaluation; freeing the size records.
int bsim_initialize_instance(MosModel *m, MosInstance *j);
void evaluate_bsim12(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request,
                     MosPoint &p);
void free_bsim_records(MosModel *m);
// BSIM2's own binned values and beta factors of a size record whose shared
// part is filled (mosfet_bsim2.cpp).
void bsim2_size(const MosInstance *j, const MosModel *m, BsimSize *r);

// BSIM3 evaluation (mosfet_bsim3.cpp): channel and substrate current with
// their derivatives, the junctions and the charges with overlaps, into p.
void evaluate_bsim3(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request,
                    MosPoint &p, double Vnqs = 0.0);

// Places kernel-frame charges into the device frame (drain and source trade
// places in inverse mode).
void place_charges(MosPoint &p, const ChargeSet &q, bool inverse);

// Evaluation (mosfet_eval.cpp): the device at terminal voltages in circuit
// polarity, with the request bits 1 currents, 2 conductances, 4 charges,
// 8 capacitances.
// Vnqs is the voltage of the charge node of an instance with one.
MosPoint evaluate_mosfet(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request,
                         double Vnqs = 0.0);
MosPoint evaluate_at(const MosInstance *j, const MosModel *m, const double *x, int request);
// Whether evaluate_meyer serves for the model: a SPICE level with Meyer's
// (or the smooth) gate capacitances and without the power form.
inline bool meyer_form(const MosModel *m)
{
    return spice_level(m) && !m->ChargeMatrix && m->Capmod != 3 && m->Idsmod != 9;
}
// evaluate_mosfet for a model of meyer_form, into the smaller record; the
// second form clears p and evaluates into it in place (the transient load's
// repeat cache keeps the record: no copy of it per evaluation).
MosMeyerPoint evaluate_meyer(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m,
                             int request);
void evaluate_meyer(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request,
                    MosMeyerPoint &p);
void store_operating_point(MosInstance *j, const MosPoint &p);
void op_point_of(InstKnot *, MosModel *m, MosInstance *j);

// Keeps the voltages where the two bulk junction currents of levels 1-3,
// BSIM1 and BSIM2 reach Imax, which the evaluation would otherwise form with
// a logarithm each time (mosfet_eval.cpp).
void keep_junction_vmax(MosInstance *j, const MosModel *m);

// The form of an instance's inner nodes for its stamps, taken at set-up
// once Inner is filled: 0 stamps one at a time (mosfet_loads.cpp).
int inner_stamp_form(const MosInstance *j);

// Entries of the analysis table (mosfet_loads.cpp).
// (8/3) k, the channel thermal-noise factor of the conductance forms.
inline constexpr double kEightThirdsBoltzmann = 3.681754666666667e-23;
// The channel's flicker density at f > 0 for the drain-current magnitude I:
// Kf I^Af / f^Ffe for levels 1 to 3, BSIM1, BSIM2 and NMOD; for BSIM3 and
// the power form the carrier-number form (Noimod 2, 3; Vgs and Vds are G'
// and D' over S' at the bias, circuit polarity, read against the stored
// threshold and saturation voltage) or Kf I^Af / (Cox Leff^2 f^Ef).
double channel_flicker_noise(const MosInstance *j, const MosModel *m, double Vgs, double Vds, double I, double f,
                             double T);
// The transient entries: the kit's over the kind's records (mosfet_loads.cpp).
extern TranDescriptor &MOSFETTranDescriptor;
// Harmonic balance (mosfet_spectral.cpp).
int SpectralSetUpMOSFETs(ModelKnot *first);
int SpectralLoadMOSFETs(ModelKnot *first, int load_jacobian, int full_bandwidth);
int SSSpectralLoadMOSFETs(ModelKnot *first);
extern CktDevDescriptor MOSFET_CktDevDescriptor;

int MOSFET_dI_dParam(ceh_id *parameter, int mode, ip_pvalue *change);
int MOSFET_dI_dOpPoint(InstKnot *instance, int);

// The kind's tables (mosfet_params.cpp): the field rows of the model and
// instance records, and the ParamDef tables of names, units and attributes.
extern const FieldRows kMosModelRows;
extern const FieldRows kMosInstanceRows;
extern const FieldRows kMosSelectorRows;
extern const FieldMap kMosFieldMap;
inline constexpr int kMosInstParamCount = 46, kMosModelParamCount = 609;
extern ParamDef MOSFET_InstParams[kMosInstParamCount];
extern ParamDef MOSFET_ModelParams[kMosModelParamCount];
extern const char *MOSFET_TerminalNames[4];
// Model ids that have no field row: the polarity, the integer selectors and
// the secured flag.
constexpr int kNmosId = 1001, kPmosId = 1002, kIdsmodId = 1003, kCapmodId = 1214, kSecuredId = 1169,
              kNqsmodId = 1247, kMobmodId = 1248, kNoimodId = 1249, kBinunitId = 1498, kParamchkId = 1505;

// Entries of the kind itself (mosfet.cpp).
int PreSetUpMOSFETs(ModelKnot *first);
int InitializeMOSFETs(ModelKnot *first, int mode, int);
// A count of the changes to what a MOSFET's evaluation reads besides its
// voltages: each initialisation (set-up, a re-initialisation, a parameter
// step of the sensitivities), each parameter change through the modify
// entries and each transient run's set-up adds one. A time step's kept
// Meyer evaluation serves the later solves of the run while it stays the
// same (mosfet_loads.cpp).
unsigned long long mosfet_change_count();
void note_mosfet_change();
// A model parameter's field; Imax or a safe-operating limit switches the
// safe-operating checks on.
int GetMOSFETModelParamPtr(MosModel *m, int id, FieldRef *out, int mode);

inline MosModel *model_of(const ModelKnot *knot) { return knot ? static_cast<MosModel *>(knot->model_data) : nullptr; }
inline MosModel *model_of(const InstKnot *instance) { return model_of(instance->model); }

// The record of a model's shared list that `matches`, or a new one
// appended to it and filled by `fill`; nullptr after the memory error.
template <typename Record, typename Match, typename Fill>
Record *shared_record(Record *&head, Match matches, Fill fill)
{
    Record **tail = &head;
    for (Record *r = head; r; r = r->next) {
        if (matches(*r))
            return r;
        tail = &r->next;
    }
    Record *r = static_cast<Record *>(qcl_calloc(1, sizeof(Record)));
    if (!r) {
        raise_memory_error();
        return nullptr;
    }
    *tail = r;
    fill(r);
    return r;
}

// Frees a model's list of shared records and empties it.
template <typename Record> void free_records(Record *&head)
{
    for (Record *r = head; r;) {
        Record *next = r->next;
        qcl_free(r);
        r = next;
    }
    head = nullptr;
}

inline double voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

template <typename Visit> void for_each_mosfet(ModelKnot *first, Visit visit)
{
    for_each_junction<MosModel, MosInstance>(first, visit);
}

} // namespace mosfet
