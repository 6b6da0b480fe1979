// BSIM3 version 3 set-up: the model defaults that depend on other
// parameters, and the size record of one instance geometry and temperature
// (effective sizes, binning, temperature scaling, junction values, threshold
// preliminaries) with the parameter check of versions 3.1 on. Instances of
// equal length, width, multiplicity and temperature share one record.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "utils/param_words.h"
#include "devices/limiting.h"
#include "devices/mos/mosfet.h"
#include "utils/utils.h"

namespace mosfet {

namespace {

constexpr double kEpsSi = 1.03594313990700e-10; // F/m
constexpr double kCharge = 1.60217733e-19;
constexpr double kExpThreshold = 34.0, kMinExp = 1.713908431e-15;

bool warnings_on() { return gCircuit && gCircuit->GiveAllWarnings; }

// A warning of the set-up: printed only when all warnings are asked for (the
// repair it announces happens in any case).
template <typename... Args> void warn(const char *format, Args... args)
{
    if (warnings_on())
        status_printf(format, args...);
}

bool version_known(double v) { return v == 3.0 || v == 3.1 || v == 3.2 || v == 3.21 || v == 3.22; }

// The short-channel shape e (1 + 2e), e = exp(x), floored for very negative x.
double short_channel_shape(double x)
{
    if (x > -kExpThreshold) {
        const double e = std::exp(x);
        return e * (1.0 + 2.0 * e);
    }
    return kMinExp * (1.0 + 2.0 * kMinExp);
}

// One binned parameter: the record's field, the model value and its length,
// width and cross terms.
struct Binned {
    double Bsim3Size::*field;
    double MosModel::*value, MosModel::*length, MosModel::*width, MosModel::*cross;
};

#define BIN(F, V, L, W, P) {&Bsim3Size::F, &MosModel::V, &MosModel::L, &MosModel::W, &MosModel::P}
#define BIN4(F) BIN(F, F, L##F, W##F, P##F)
const Binned kBinned[] = {
    BIN(Cdsc, Cdsc, Lcdsc, Wcdsc, Pcdsc), BIN(Cdscb, Cdscb, Lcdscb, Wcdscb, Pcdscb),
    BIN(Cdscd, Cdscd, Lcdscd, Wcdscd, Pcdscd), BIN(Cit, Cit, Lcit, Wcit, Pcit),
    BIN(Nfactor, Nfactor, Lnfactor, Wnfactor, Pnfactor), BIN(Xj, Xj, Lxj, Wxj, Pxj),
    BIN(Vsat, Vsat, Lvsat, Wvsat, Pvsat), BIN(At, At, Lat, Wat, Pat), BIN(A0, A0, La0, Wa0, Pa0),
    BIN(Ags, Ags, Lags, Wags, Pags), BIN(A1, A1, La1, Wa1, Pa1), BIN(A2, A2, La2, Wa2, Pa2),
    BIN(Keta, Keta, Lketa, Wketa, Pketa), BIN(Nsub, Nsub, Lnsub, Wnsub, Pnsub), BIN(Nch, Nch, Lnch, Wnch, Pnch),
    BIN(Ngate, Ngate, Lngate, Wngate, Pngate), BIN(Gamma1, Gamma1, Lgamma1, Wgamma1, Pgamma1),
    BIN(Gamma2, Gamma2, Lgamma2, Wgamma2, Pgamma2), BIN(Vbx, Vbx, Lvbx, Wvbx, Pvbx),
    BIN(Vbm, Vbb, Lvbm, Wvbm, Pvbm), BIN(Xt, Xt, Lxt, Wxt, Pxt), BIN(K1, K1, Lk1, Wk1, Pk1),
    BIN(Kt1, Kt1, Lkt1, Wkt1, Pkt1), BIN(Kt1l, Kt1l, Lkt1l, Wkt1l, Pkt1l), BIN(Kt2, Kt2, Lkt2, Wkt2, Pkt2),
    BIN(K2, K2, Lk2, Wk2, Pk2), BIN(K3, K3, Lk3, Wk3, Pk3), BIN(K3b, K3b, Lk3b, Wk3b, Pk3b),
    BIN(W0, W0, Lw0, Ww0, Pw0), BIN(Nlx, Nlx, Lnlx, Wnlx, Pnlx), BIN(Dvt0, Dvt0, Ldvt0, Wdvt0, Pdvt0),
    BIN(Dvt1, Dvt1, Ldvt1, Wdvt1, Pdvt1), BIN(Dvt2, Dvt2, Ldvt2, Wdvt2, Pdvt2),
    BIN(Dvt0w, Dvt0w, Ldvt0w, Wdvt0w, Pdvt0w), BIN(Dvt1w, Dvt1w, Ldvt1w, Wdvt1w, Pdvt1w),
    BIN(Dvt2w, Dvt2w, Ldvt2w, Wdvt2w, Pdvt2w), BIN(Drout, Drout, Ldrout, Wdrout, Pdrout),
    BIN(Dsub, Dsub, Ldsub, Wdsub, Pdsub), BIN(Vth0, Vth0, Lvth0, Wvth0, Pvth0), BIN(Ua, Ua, Lua, Wua, Pua),
    BIN(Ua1, Ua1, Lua1, Wua1, Pua1), BIN(Ub, Ub, Lub, Wub, Pub), BIN(Ub1, Ub1, Lub1, Wub1, Pub1),
    BIN(Uc, Uc, Luc, Wuc, Puc), BIN(Uc1, Uc1, Luc1, Wuc1, Puc1), BIN(U0, U0b3, Lu0b3, Wu0b3, Pu0b3),
    BIN(Ute, Ute, Lute, Wute, Pute), BIN(Voff, Voff, Lvoff, Wvoff, Pvoff), BIN(Vfb, Vfb, Lvfb, Wvfb, Pvfb),
    BIN(Delta, Delta, Ldelta, Wdelta, Pdelta), BIN(Rdsw, Rdsw, Lrdsw, Wrdsw, Prdsw),
    BIN(Prwg, Prwg, Lprwg, Wprwg, Pprwg), BIN(Prwb, Prwb, Lprwb, Wprwb, Pprwb), BIN(Prt, Prt, Lprt, Wprt, Pprt),
    BIN(Eta0, Eta0, Leta, Weta, Peta0), BIN(Etab, X2e, Lx2e, Wx2e, Petab), BIN(Pclm, Pclm, Lpclm, Wpclm, Ppclm),
    BIN(Pdiblc1, Pdiblc1, Lpdiblc1, Wpdiblc1, Ppdiblc1), BIN(Pdiblc2, Pdiblc2, Lpdiblc2, Wpdiblc2, Ppdiblc2),
    BIN(Pdiblcb, Pdiblcb, Lpdiblcb, Wpdiblcb, Ppdiblcb), BIN(Pscbe1, Pscbe1, Lpscbe1, Wpscbe1, Ppscbe1),
    BIN(Pscbe2, Pscbe2, Lpscbe2, Wpscbe2, Ppscbe2), BIN(Pvag, Pvag, Lpvag, Wpvag, Ppvag),
    BIN(Wr, Wr, Lwr, Wwr, Pwr), BIN(Dwg, Dwg, Ldwg, Wdwg, Pdwg), BIN(Dwb, Dwb, Ldwb, Wdwb, Pdwb),
    BIN(B0, B0, Lb0, Wb0, Pb0), BIN(B1, B1, Lb1, Wb1, Pb1), BIN(Alpha0, Alpha0, Lalpha0, Walpha0, Palpha0),
    BIN(Beta0, Beta0, Lbeta0, Wbeta0, Pbeta0), BIN(Vfbcv, Vfbcv, Lvfbcv, Wvfbcv, Pvfbcv),
    BIN(Noff, Noff, Lnoff, Wnoff, Pnoff), BIN(Voffcv, Voffcv, Lvoffcv, Wvoffcv, Pvoffcv),
    BIN(Alpha1, Alpha1, Lalpha1, Walpha1, Palpha1), BIN(Acde, Acde, Lacde, Wacde, Pacde),
    BIN(Moin, Moin, Lmoin, Wmoin, Pmoin), BIN(Elm, Elm, Lelm, Welm, Pelm), BIN(Cgsl, Cgsl, Lcgsl, Wcgsl, Pcgsl),
    BIN(Cgdl, Cgdl, Lcgdl, Wcgdl, Pcgdl), BIN(Ckappa, Ckappa, Lckappa, Wckappa, Pckappa),
    BIN(Cf, Cf, Lcf, Wcf, Pcf), BIN(Clc, Clc, Lclc, Wclc, Pclc), BIN(Cle, Cle, Lcle, Wcle, Pcle),
};
#undef BIN
#undef BIN4

// The parameter check of versions 3.1 on: fatal findings are always printed
// and make the result true; warnings and their repairs follow.
bool check_model(const MosInstance *j, MosModel *m, Bsim3Size *r)
{
    bool fatal = false;
    auto fail = [&](bool test, const char *format, double value) {
        if (test) {
            status_printf(format, value);
            fatal = true;
        }
    };
    const bool v32 = m->Version >= 3.2;
    fail(r->Nlx < -r->Leff, "Fatal: Nlx = %g is less than -Leff.\n", r->Nlx);
    fail(m->Tox <= 0.0, "Fatal: Tox = %g is not positive.\n", m->Tox);
    fail(v32 && m->Toxm <= 0.0, "Fatal: Toxm = %g is not positive.\n", m->Toxm);
    fail(r->Nch <= 0.0, "Fatal: Nch = %g is not positive.\n", r->Nch);
    fail(r->Nsub <= 0.0, "Fatal: Nsub = %g is not positive.\n", r->Nsub);
    fail(r->Ngate < 0.0, "Fatal: Ngate = %g Ngate is not positive.\n", r->Ngate);
    fail(r->Ngate > 1e25, "Fatal: Ngate = %g Ngate is too high\n", r->Ngate);
    fail(r->Xj <= 0.0, "Fatal: Xj = %g is not positive.\n", r->Xj);
    fail(r->Dvt1 < 0.0, "Fatal: Dvt1 = %g is negative.\n", r->Dvt1);
    fail(r->Dvt1w < 0.0, "Fatal: Dvt1w = %g is negative.\n", r->Dvt1w);
    fail(r->W0 == -r->Weff, "Fatal: (W0 + Weff) = 0 cauing divided-by-zero.\n", 0.0);
    fail(r->Dsub < 0.0, "Fatal: Dsub = %g is negative.\n", r->Dsub);
    fail(r->B1 == -r->Weff, "Fatal: (B1 + Weff) = 0 causing divided-by-zero.\n", 0.0);
    fail(r->U0temp <= 0.0, "Fatal: u0 at current temperature = %g is not positive.\n", r->U0temp);
    fail(r->Delta < 0.0, "Fatal: Delta = %g is less than zero.\n", r->Delta);
    fail(r->Vsattemp <= 0.0, "Fatal: Vsat at current temperature = %g is not positive.\n", r->Vsattemp);
    fail(r->Pclm <= 0.0, "Fatal: Pclm = %g is not positive.\n", r->Pclm);
    fail(r->Drout < 0.0, "Fatal: Drout = %g is negative.\n", r->Drout);
    if (v32 && r->Pscbe2 <= 0.0)
        warn("Warning: Pscbe2 = %g is not positive.\n", r->Pscbe2);
    if (m->Cjsw > 0.0 || m->Cjswg > 0.0) {
        if (j->Pd * j->M < r->Weff)
            warn("Warning: Pd = %g is less than W.\n", j->Pd * j->M);
        if (j->Ps * j->M < r->Weff)
            warn("Warning: Ps = %g is less than W.\n", j->Ps * j->M);
    }
    if (v32) {
        if (r->Noff <= 0.1)
            warn("Warning: Noff = %g is too small.\n", r->Noff);
        if (r->Noff > 4.0)
            warn("Warning: Noff = %g is too large.\n", r->Noff);
        if (r->Voffcv <= -0.5)
            warn("Warning: Voffcv = %g is too small.\n", r->Voffcv);
        if (r->Voffcv > 0.5)
            warn("Warning: Voffcv = %g is too large.\n", r->Voffcv);
        fail(m->Ijth < 0.0, "Fatal: Ijth = %g cannot be negative.\n", m->Ijth);
        if (r->Moin < 5.0)
            warn("Warning: Moin = %g is too small.\n", r->Moin);
        if (r->Moin > 25.0)
            warn("Warning: Moin = %g is too large.\n", r->Moin);
        if (r->Acde < 0.4)
            warn("Warning: Acde = %g is too small.\n", r->Acde);
        if (r->Acde > 1.6)
            warn("Warning: Acde = %g is too large.\n", r->Acde);
    }
    fail(r->Clc < 0.0, "Fatal: Clc = %g is negative.\n", r->Clc);
    if (m->Paramchk != 1)
        return fatal;
    if (r->Leff <= 5e-8)
        warn("Warning: Leff = %g may be too small.\n", r->Leff);
    if (r->LeffCV <= 5e-8)
        warn("Warning: Leff for CV = %g may be too small.\n", r->LeffCV);
    if (r->Weff <= 1e-7)
        warn("Warning: Weff = %g may be too small.\n", r->Weff);
    if (r->WeffCV <= 1e-7)
        warn("Warning: Weff for CV = %g may be too small.\n", r->WeffCV);
    if (r->Nlx < 0.0)
        warn("Warning: Nlx = %g is negative.\n", r->Nlx);
    if (m->Tox < 1e-9)
        warn("Warning: Tox = %g is less than 10A.\n", m->Tox);
    if (r->Nch <= 1e15)
        warn("Warning: Nch = %g may be too small.\n", r->Nch);
    else if (r->Nch >= 1e21)
        warn("Warning: Nch = %g may be too large.\n", r->Nch);
    if (r->Nsub <= 1e14)
        warn("Warning: Nsub = %g may be too small.\n", r->Nsub);
    else if (r->Nsub >= 1e21)
        warn("Warning: Nsub = %g may be too large.\n", r->Nsub);
    if (r->Ngate > 0.0 && r->Ngate <= 1e18)
        warn("Warning: Ngate = %g is less than 1.E18cm^-3.\n", r->Ngate);
    if (r->Dvt0 < 0.0)
        warn("Warning: Dvt0 = %g is negative.\n", r->Dvt0);
    if (std::fabs(1e-6 / (r->W0 + r->Weff)) > 10.0)
        warn("Warning: (W0 + Weff) may be too small.\n");
    if (r->Nfactor < 0.0)
        warn("Warning: Nfactor = %g is negative.\n", r->Nfactor);
    if (r->Cdsc < 0.0)
        warn("Warning: Cdsc = %g is negative.\n", r->Cdsc);
    if (r->Cdscd < 0.0)
        warn("Warning: Cdscd = %g is negative.\n", r->Cdscd);
    if (r->Eta0 < 0.0)
        warn("Warning: Eta0 = %g is negative.\n", r->Eta0);
    if (std::fabs(1e-6 / (r->B1 + r->Weff)) > 10.0)
        warn("Warning: (B1 + Weff) may be too small.\n");
    if (r->A2 < 0.01) {
        warn("Warning: A2 = %g is too small. Set to 0.01.\n", r->A2);
        r->A2 = 0.01;
    } else if (r->A2 > 1.0) {
        warn("Warning: A2 = %g is larger than 1. A2 is set to 1 and A1 is set to 0.\n", r->A2);
        r->A2 = 1.0;
        r->A1 = 0.0;
    }
    if (r->Rdsw < 0.0) {
        warn("Warning: Rdsw = %g is negative. Set to zero.\n", r->Rdsw);
        r->Rdsw = 0.0;
        r->Rds0 = 0.0;
    } else if (r->Rds0 > 0.0 && r->Rds0 < 0.001) {
        warn("Warning: Rds at current temperature = %g is less than 0.001 ohm. Set to zero.\n", r->Rds0);
        r->Rds0 = 0.0;
    }
    if (r->Vsattemp < 1e3)
        warn("Warning: Vsat at current temperature = %g may be too small.\n", r->Vsattemp);
    if (r->Pdiblc1 < 0.0)
        warn("Warning: Pdibl1 = %g is negative.\n", r->Pdiblc1);
    if (r->Pdiblc2 < 0.0)
        warn("Warning: Pdibl2 = %g is negative.\n", r->Pdiblc2);
    auto clamp_overlap = [](double *value, const char *format) {
        if (*value < 0.0) {
            warn(format, *value);
            *value = 0.0;
        }
    };
    clamp_overlap(&m->Cgdo, "Warning: cgdo = %g is negative. Set to zero.\n");
    clamp_overlap(&m->Cgso, "Warning: cgso = %g is negative. Set to zero.\n");
    clamp_overlap(&m->Cgbo, "Warning: cgbo = %g is negative. Set to zero.\n");
    return fatal;
}

// A junction capacitance per area or length at the temperature, clamped at 0.
double scaled_capacitance(double C, double tc, double dT, const char *name)
{
    if (tc * dT >= -1.0)
        return C * (1.0 + tc * dT);
    if (C > 0.0)
        warn("Warning: Temperature effect has caused %s to be negative. %s is clamped to zero.\n", name, name);
    return 0.0;
}

double scaled_potential(double P, double tp, double dT, const char *name)
{
    const double value = P - tp * dT;
    if (value > 0.01)
        return value;
    warn("Warning: Temperature effect has caused %s to be less than 0.01. %s is clamped to 0.01.\n", name, name);
    return 0.01;
}

// Fills the record of one instance; false after a fatal parameter finding.
bool evaluate_size(InstKnot *instance, const MosInstance *j, MosModel *m, Bsim3Size *r)
{
    const double T = j->Temp, Tnom = m->Tnom, ratio = T / Tnom, L = j->Length, W = j->Width;
    const double Tox = m->Tox, Cox = m->Cox, V = m->Version;
    r->Width = W, r->Length = L, r->M = j->M, r->Temp = T;
    const double Ln = std::pow(L, m->Lln), Wn = std::pow(W, m->Lwn);
    r->Dl = m->Dl + m->Ll / Ln + m->Lw / Wn + m->Lwl / (Ln * Wn);
    r->Dlc = m->Dlc + m->Llc / Ln + m->Lwc / Wn + m->Lwlc / (Ln * Wn);
    const double Lw = std::pow(L, m->Wln), Ww = std::pow(W, m->Wwn);
    r->Dw = m->Dw + m->Wl / Lw + m->Ww / Ww + m->Wwl / (Lw * Ww);
    r->Dwc = m->Dwc + m->Wlc / Lw + m->Wwc / Ww + m->Wwlc / (Lw * Ww);
    r->Leff = L - 2.0 * r->Dl;
    r->Weff = (W - 2.0 * r->Dw) * j->M;
    r->LeffCV = L - 2.0 * r->Dlc;
    r->WeffCV = (W - 2.0 * r->Dwc) * j->M;
    // Every size that is not positive has its line in one report: after a
    // run's first error the reporter shows no further one.
    const struct {
        double size;
        const char *text;
    } sizes[] = {{r->Leff, "    Effective channel length less than zero.\n"},
                 {r->Weff, "    Effective channel width less than zero.\n"},
                 {r->LeffCV, "    Effective channel length for C-V less than zero.\n"},
                 {r->WeffCV, "    Effective channel width for C-V less than zero.\n"}};
    std::string bad_sizes;
    for (const auto &s : sizes)
        if (!(s.size > 0.0))
            bad_sizes += s.text;
    if (!bad_sizes.empty()) {
        char where[512];
        std::snprintf(where, sizeof where, "device `%s'", instance_path(instance));
        PrintErrorMessages(kLevelError, where, "%s", bad_sizes.c_str());
    }

    const double unit = m->Binunit == 1 ? 1e-6 : 1.0;
    const double inv_L = unit / r->Leff, inv_W = unit / r->Weff, inv_LW = unit * unit / (r->Leff * r->Weff);
    for (const Binned &b : kBinned)
        r->*b.field = m->*b.value + m->*b.length * inv_L + m->*b.width * inv_W + m->*b.cross * inv_LW;

    r->AbulkCVfactor = 1.0 + std::pow(r->Clc / r->LeffCV, r->Cle);
    r->Cgdo = (m->Cgdo + r->Cf) * r->WeffCV;
    r->Cgso = (m->Cgso + r->Cf) * r->WeffCV;
    r->Cgbo = m->Cgbo * r->LeffCV;

    r->Ua += r->Ua1 * (ratio - 1.0);
    r->Ub += r->Ub1 * (ratio - 1.0);
    r->Uc += r->Uc1 * (ratio - 1.0);
    if (V >= 3.1 && r->U0 > 1.0)
        r->U0 /= 1e4;
    r->U0temp = r->U0 * std::pow(ratio, r->Ute);
    r->Vsattemp = r->Vsat - r->At * (ratio - 1.0);
    r->Rds0 = (r->Rdsw + r->Prt * (ratio - 1.0)) / std::pow(r->Weff * 1e6, r->Wr);
    if (V >= 3.2)
        r->Tconst = r->U0temp * r->Elm / (Cox * r->WeffCV * r->LeffCV * r->LeffCV * r->LeffCV);
    if (V >= 3.1 && check_model(j, m, r)) {
        // Its line end keeps the next record's findings off its last line.
        char model_where[16] = "MOSFET";
        PrintErrorMessages(kLevelError, model_where,
                           "    Fatal error(s) detected during BSIM3v3 parameter checking\n    for %s in model %s\n",
                           instance_path(instance), m->name);
        return false;
    }
    if (!m->NchGiven && m->Gamma1Given)
        r->Nch = 3.021e22 * r->Gamma1 * Cox * r->Gamma1 * Cox;

    const double Vtm0 = 8.617087e-5 * Tnom;
    const double Eg0 = 1.16 - 7.02e-4 * Tnom * Tnom / (Tnom + 1108.0);
    const double ni = 1.45e10 * (Tnom / 300.15) * std::sqrt(Tnom / 300.15) * std::exp(21.5565981 - Eg0 / (2.0 * Vtm0));
    if (V == 3.0 || T == Tnom) {
        r->JsTemp = m->Js;
        r->JswTemp = m->Jsw;
    } else {
        const double Vtm = 8.617087e-5 * T, Eg = 1.16 - 7.02e-4 * T * T / (T + 1108.0);
        const double f = std::exp((Eg0 / Vtm0 - Eg / Vtm + m->Xti * std::log(T / Tnom)) / m->N);
        r->JsTemp = std::max(m->Js * f, 0.0);
        r->JswTemp = std::max(m->Jsw * f, 0.0);
    }
    if (V < 3.2) {
        r->CjTemp = m->Cj, r->CjswTemp = m->Cjsw, r->CjswgTemp = m->Cjswg;
        r->PbTemp = m->Pb, r->PbswTemp = m->Pbsw, r->PbswgTemp = m->Pbswg;
    } else {
        const double dT = T - Tnom;
        r->CjTemp = scaled_capacitance(m->Cj, m->Tcj, dT, "Cj");
        r->CjswTemp = scaled_capacitance(m->Cjsw, m->Tcjsw, dT, "Cjsw");
        r->CjswgTemp = scaled_capacitance(m->Cjswg, m->Tcjswg, dT, "Cjswg");
        r->PbTemp = scaled_potential(m->Pb, m->Tpb, dT, "Pb");
        r->PbswTemp = scaled_potential(m->Pbsw, m->Tpbsw, dT, "Pbsw");
        r->PbswgTemp = scaled_potential(m->Pbswg, m->Tpbswg, dT, "Pbswg");
    }

    r->Phi = 2.0 * Vtm0 * std::log(r->Nch / ni);
    r->SqrtPhi = std::sqrt(r->Phi);
    r->Phis3 = r->SqrtPhi * r->Phi;
    r->Xdep0 = std::sqrt(2.0 * kEpsSi / (kCharge * r->Nch * 1e6)) * r->SqrtPhi;
    r->SqrtXdep0 = std::sqrt(r->Xdep0);
    r->Litl = std::sqrt(3.0 * r->Xj * Tox);
    r->Vbi = Vtm0 * std::log(1e20 * r->Nch / (ni * ni));
    r->Cdep0 = std::sqrt(kCharge * kEpsSi * r->Nch * 1e6 / 2.0 / r->Phi);
    if (V >= 3.2) {
        r->Ldeb = std::sqrt(kEpsSi * Vtm0 / (kCharge * r->Nch * 1e6)) / 3.0;
        r->Acde *= std::pow(r->Nch / 2e16, -0.25);
    }

    if (!m->K1Given && !m->K2Given) {
        if (!m->VbxGiven)
            r->Vbx = r->Phi - 7.7348e-4 * r->Nch * r->Xt * r->Xt;
        if (r->Vbx > 0.0)
            r->Vbx = -r->Vbx;
        if (r->Vbm > 0.0)
            r->Vbm = -r->Vbm;
        if (!m->Gamma1Given)
            r->Gamma1 = 5.753e-12 * std::sqrt(r->Nch) / Cox;
        if (!m->Gamma2Given)
            r->Gamma2 = 5.753e-12 * std::sqrt(r->Nsub) / Cox;
        const double T0 = r->Gamma1 - r->Gamma2;
        const double T1 = std::sqrt(r->Phi - r->Vbx) - r->SqrtPhi;
        const double T2 = std::sqrt(r->Phi * (r->Phi - r->Vbm)) - r->Phi;
        r->K2 = T0 * T1 / (2.0 * T2 + r->Vbm);
        r->K1 = r->Gamma2 - 2.0 * r->K2 * std::sqrt(r->Phi - r->Vbm);
    } else {
        if (!m->K1Given) {
            warn("Warning: k1 should be specified with k2.\n");
            r->K1 = 0.53;
        }
        if (!m->K2Given) {
            warn("Warning: k2 should be specified with k1.\n");
            r->K2 = -0.0186;
        }
        const struct {
            bool given;
            const char *name;
        } ignored[] = {{m->NsubGiven, "nsub"},
                       {m->XtGiven, "xt"},
                       {m->VbxGiven, "vbx"},
                       {m->Gamma1Given, "gamma1"},
                       {m->Gamma2Given, "gamma2"}};
        for (const auto &item : ignored)
            if (item.given)
                warn("Warning: %s is ignored because k1 or k2 is given.\n", item.name);
    }
    if (r->K2 < 0.0) {
        const double T0 = 0.5 * r->K1 / r->K2;
        r->Vbsc = std::clamp(0.9 * (r->Phi - T0 * T0), -30.0, -3.0);
    } else {
        r->Vbsc = -30.0;
    }
    if (r->Vbsc > r->Vbm)
        r->Vbsc = r->Vbm;

    const double type = m->TypeSign;
    if (!m->VfbGiven)
        r->Vfb = m->Vth0Given ? type * r->Vth0 - r->Phi - r->K1 * r->SqrtPhi : -1.0;
    if (!m->Vth0Given)
        r->Vth0 = type * (r->Vfb + r->Phi + r->K1 * r->SqrtPhi);
    if (V >= 3.2) {
        r->K1ox = r->K1 * Tox / m->Toxm;
        r->K2ox = r->K2 * Tox / m->Toxm;
    } else {
        r->K1ox = r->K1;
        r->K2ox = r->K2;
    }
    const double T1 = std::sqrt(3.0 * Tox * r->Xdep0);
    double T0 = std::exp(-0.5 * r->Dsub * r->Leff / T1);
    r->Theta0vb0 = T0 + 2.0 * T0 * T0;
    T0 = std::exp(-0.5 * r->Drout * r->Leff / T1);
    r->ThetaRout = r->Pdiblc1 * (T0 + 2.0 * T0 * T0) + r->Pdiblc2;
    if (V >= 3.2) {
        const double lt = r->SqrtXdep0 * m->Factor1;
        const double Tw = r->Dvt0w * short_channel_shape(-0.5 * r->Dvt1w * r->Weff * r->Leff / lt) * (r->Vbi - r->Phi);
        const double Tl = r->Dvt0 * short_channel_shape(-0.5 * r->Dvt1 * r->Leff / lt) * (r->Vbi - r->Phi);
        const double T4 = Tox * r->Phi / (r->Weff + r->W0);
        const double T5 = r->K1ox * (std::sqrt(1.0 + r->Nlx / r->Leff) - 1.0) * r->SqrtPhi +
                          (r->Kt1 + r->Kt1l / r->Leff) * (ratio - 1.0);
        r->Vfbzb = type * r->Vth0 - Tw - Tl + r->K3 * T4 + T5 - r->Phi - r->K1 * r->SqrtPhi;
    }
    return true;
}

} // namespace

const char *bsim3_refusal(const MosModel *m)
{
    if (!bsim3_family(m))
        return nullptr;
    if (m->CapmodGiven && (m->Capmod < 0 || m->Capmod > 3))
        return "Capmod must be 0, 1, 2 or 3";
    if (m->CapmodGiven && m->Capmod == 3 && m->Version == 3.1)
        return "Capmod = 3 needs Version 3.2 or later";
    return nullptr;
}

namespace {

// What a BSIM3 card holds for a parameter it leaves unset, where that is not
// the row's own default (the levels 1-3 share the record): a constant for
// each polarity, or the value of another parameter (`from`), from version
// `since` on. The entries apply in order, so a later one of the same
// parameter wins.
struct Bsim3Default {
    int id;
    double nmos, pmos;
    int from = 0;
    double since = 0;
};
constexpr Bsim3Default constant(int id, double value) { return {id, value, value}; }
constexpr Bsim3Default copy(int id, int from, double since = 0) { return {id, 0, 0, from, since}; }

enum : int {
    kTox = 1024, kXj = 1029, kNsub = 1025, kDsub = 1239, kDrout = 1240, kVth0 = 1217, kDelta = 1039, kDlc = 1262,
    kDl = 1059, kDwc = 1263, kDw = 1060, kXpart = 1044, kCj = 1019, kCjsw = 1021, kJs = 1023, kPb = 1014,
    kPbsw = 1104, kNoia = 1266, kNoib = 1267, kNoic = 1268, kVbb = 1168, kPbswg = 1509, kMjswg = 1510,
    kMjsw = 1022, kCjswg = 1511, kToxm = 1516, kLlc = 1545, kLl = 1275, kLwc = 1546, kLw = 1277, kLwlc = 1547,
    kLwl = 1279, kWlc = 1548, kWl = 1270, kWwc = 1549, kWw = 1272, kWwlc = 1550, kWwl = 1274,
};

// Before the values formed from them (Cox, Cf, the overlaps).
constexpr Bsim3Default kBsim3Defaults[] = {
    constant(kTox, 1.5e-8), constant(kXj, 1.5e-7), constant(kNsub, 6e16), copy(kDsub, kDrout),
    {kVth0, 0.7, -0.7}, constant(kDelta, 0.01), copy(kDlc, kDl), copy(kDwc, kDw), constant(kXpart, 0.0),
    constant(kCj, 5e-4), constant(kCjsw, 5e-10), constant(kJs, 1e-4), constant(kPb, 1.0), constant(kPbsw, 1.0),
    {kNoia, 1e20, 9.9e18}, {kNoib, 50000, 2400}, {kNoic, -1.4e-12, 1.4e-12},
};
// After the floor of Pb and Pbsw, which the gate-edge values copy.
constexpr Bsim3Default kBsim3VersionDefaults[] = {
    {kCapmodId, 2, 2, 0, 3.1}, {kVbb, -3, -3, 0, 3.1}, copy(kPbswg, kPbsw, 3.1), copy(kMjswg, kMjsw, 3.1),
    copy(kCjswg, kCjsw, 3.1), {kCapmodId, 3, 3, 0, 3.2}, copy(kToxm, kTox, 3.2), copy(kLlc, kLl, 3.2),
    copy(kLwc, kLw, 3.2), copy(kLwlc, kLwl, 3.2), copy(kWlc, kWl, 3.2), copy(kWwc, kWw, 3.2),
    copy(kWwlc, kWwl, 3.2),
};

// The rows of the model's real parameters or, for Capmod, of its selectors.
FieldRows rows_of(int id) { return find_field(kMosModelRows, id) ? kMosModelRows : kMosSelectorRows; }

void apply_bsim3_defaults(MosModel *m, std::span<const Bsim3Default> defaults)
{
    for (const Bsim3Default &d : defaults) {
        const ParamField *row = find_field(rows_of(d.id), d.id);
        if (!row || field_given(*row, m) || m->Version < d.since)
            continue;
        const double value = d.from ? real_field(*find_field(kMosModelRows, d.from), m) : m->PMOS ? d.pmos : d.nmos;
        store_real(rows_of(d.id), m, d.id, value, false);
    }
}

} // namespace

double bsim3_version(const MosModel *m) { return version_known(m->Version) ? m->Version : 3.22; }

void bsim3_model_defaults(MosModel *m)
{
    if (!version_known(m->Version)) {
        if (warnings_on()) {
            status_printf("Warning: Version %g is not supported.", m->Version);
            status_printf(" Version will be set to 3.2.2.\n");
        }
        m->Version = bsim3_version(m);
    }
    const double V = m->Version;
    const bool nmos = !m->PMOS;
    apply_bsim3_defaults(m, kBsim3Defaults);
    m->Cox = kOxideSilicon / m->Tox;
    m->Factor1 = std::sqrt(3.0 * m->Tox);
    const bool scale = m->U0 > 1.0 && V < 3.1;
    auto mobility = [&](bool given, double value) { return given ? (scale ? value / 1e4 : value) : 0.0; };
    m->U0b3 = m->U0Given ? (scale ? m->U0 / 1e4 : m->U0) : (nmos ? 0.067 : 0.025);
    m->Lu0b3 = mobility(m->Lu0Given, m->Lu0);
    m->Wu0b3 = mobility(m->Wu0Given, m->Wu0);
    m->Pu0b3 = mobility(m->Pu0Given, m->Pu0);
    if (!m->UcGiven)
        m->Uc = m->Mobmod == 3 ? -0.0465 : -4.65e-11;
    if (!m->Uc1Given)
        m->Uc1 = m->Mobmod == 3 ? -0.056 : -5.6e-11;
    if (!m->CfGiven)
        m->Cf = 2.1983396197111725e-11 * std::log(1.0 + 4e-7 / m->Tox);
    auto overlap = [&](double cgl) {
        if (m->DlcGiven && m->Dlc > 0.0) {
            const double c = m->Dlc * m->Cox - cgl;
            return c < 0.0 && V < 3.1 ? 0.0 : c;
        }
        return 0.6 * m->Xj * m->Cox;
    };
    if (!m->CgdoGiven)
        m->Cgdo = overlap(m->Cgdl);
    if (!m->CgsoGiven)
        m->Cgso = overlap(m->Cgsl);
    if (!m->CgboGiven && V > 3.0)
        m->Cgbo = 2.0 * m->Dwc * m->Cox;
    auto floor_potential = [&](double *P, const char *format) {
        if (*P < 0.1) {
            if (V >= 3.2)
                warn(format, *P);
            *P = 0.1;
        }
    };
    floor_potential(&m->Pb, "Warning: Pb = %g is less than 0.1. Pb is set to 0.1\n");
    floor_potential(&m->Pbsw, "Warning: Pbsw = %g is less than 0.1. Pbsw is set to 0.1\n");
    apply_bsim3_defaults(m, kBsim3VersionDefaults);
    if (V >= 3.1) {
        m->Vjsm = m->VtNom * std::log(m->VtNom / (std::sqrt(2.0) * 1e-14));
        floor_potential(&m->Pbswg, "Warning: Pbswg = %g is less than 0.1. Pbswg is set to 0.1\n");
    }
}

void free_bsim3_records(MosModel *m) { free_records(m->Bsim3Cache); }

int bsim3_initialize_instance(InstKnot *instance, MosModel *m, MosInstance *j)
{
    const double V = m->Version;
    if (V < 3.2 && j->Nqsmod) {
        warn("Warning: NQS Model is only supported with versions");
        warn(" 3.2, 3.2.1 and 3.2.2.\nNqsmod will be set to 0\n");
        j->Nqsmod = 0;
    }
    Bsim3Size *r = shared_record(
        m->Bsim3Cache,
        [&](const Bsim3Size &s) {
            return s.Length == j->Length && s.Width == j->Width && s.M == j->M && s.Temp == j->Temp;
        },
        [&](Bsim3Size *s) { s->Complete = evaluate_size(instance, j, m, s); });
    if (!r)
        return kLevelMemory;
    j->Bsim3Rec = r;
    // The effective sizes stand for the level 1-3 ones in the checks and the
    // noise that read them.
    j->Leff = r->Leff;
    j->WeffM = r->Weff;
    j->CoxTotal = r->Weff * m->Cox * r->Leff;
    j->CgsOverlap = r->Cgso;
    j->CgdOverlap = r->Cgdo;
    j->CgbOverlap = r->Cgbo;
    const double M = j->M;
    auto isat = [&](double A, double P) {
        if (V < 3.1)
            return A > 0.0 ? r->JsTemp * A * M : 1e-14;
        return A > 0.0 || P > 0.0 ? (r->JsTemp * A + r->JswTemp * P) * M : 1e-14;
    };
    j->DrainIsat = isat(j->Ad, j->Pd);
    j->SourceIsat = isat(j->As, j->Ps);
    j->JswT = r->JswTemp;
    const double nVt = m->N * j->Vt;
    auto limit = [&](double Is, double *Vjsm, double *IVjsm) {
        *Vjsm = *IVjsm = 0.0;
        if (V < 3.2 || Is <= 0.0 || m->Ijth <= 0.0)
            return;
        if (V > 3.2 || m->IjthGiven)
            *Vjsm = nVt * std::log(m->Ijth / Is + 1.0);
        else
            *Vjsm = 0.5;
        *IVjsm = Is * std::exp(*Vjsm / nVt);
    };
    limit(j->SourceIsat, &j->SourceVjsm, &j->SourceIVjsm);
    limit(j->DrainIsat, &j->DrainVjsm, &j->DrainIVjsm);
    const bool temp = V >= 3.2;
    const double Cj = temp ? r->CjTemp : m->Cj, Cjsw = temp ? r->CjswTemp : m->Cjsw,
                 Cjswg = temp ? r->CjswgTemp : m->Cjswg;
    j->PbT = temp ? r->PbTemp : m->Pb;
    j->PbswT = temp ? r->PbswTemp : m->Pbsw;
    j->PbswgT = temp ? r->PbswgTemp : m->Pbswg;
    j->CbdBottom = j->Ad * M * Cj;
    j->CbsBottom = j->As * M * Cj;
    if (V < 3.1) {
        j->CbdSidewall = j->Pd * M * Cjsw;
        j->CbsSidewall = j->Ps * M * Cjsw;
        j->CbdGateSide = j->CbsGateSide = 0.0;
        j->DrainVcrit = pnjlim_critical(j->Vt * std::log(j->Vt / (std::sqrt(2.0) * j->DrainIsat)));
        j->SourceVcrit = pnjlim_critical(j->Vt * std::log(j->Vt / (std::sqrt(2.0) * j->SourceIsat)));
    } else {
        auto sides = [&](double P, double *sidewall, double *gate_side) {
            if (P * M >= r->Weff) {
                *gate_side = Cjswg * r->Weff;
                *sidewall = Cjsw * (P * M - r->Weff);
            } else {
                *sidewall = 0.0;
                *gate_side = Cjswg * (V >= 3.2 ? P * M : r->Weff);
            }
        };
        sides(j->Pd, &j->CbdSidewall, &j->CbdGateSide);
        sides(j->Ps, &j->CbsSidewall, &j->CbsGateSide);
        j->DrainVcrit = j->SourceVcrit = pnjlim_critical(m->Vjsm);
    }
    return 0;
}

} // namespace mosfet
