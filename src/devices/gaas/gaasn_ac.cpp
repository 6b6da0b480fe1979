// The GaAs MESFET's small-signal AC stamps of its own, which the kit's AC
// load takes through its hooks: the operating point's values with the
// model's frequency dependence (gate charging through Rgs and Rgd, the
// transit delay, the complex control and backgate factors, the drain
// dispersion network and the series R-L branches).
#include <cmath>
#include <complex>

#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/gaas/gaasn_branches.h"

namespace gaasn {

namespace {

using cplx = std::complex<double>;

void stamp(const ElementTemplate &t, cplx y) { load_template_complex(t, y.real(), y.imag()); }

// The admittance of the series branch R + jX on an admittance template.
void ACLoadSeriesRL(const ElementTemplate &t, double R, double X)
{
    const double g = 1 / R;
    if (X != 0) {
        const double k = 1 + (X * g) * (X * g);
        load_template_complex(t, g / k, -X * g * g / k);
    } else {
        load_template(t, g);
    }
}

} // namespace

cplx rc_crf_branch(const GaAsN_ModelData *m, double omega)
{
    if (m->Crf == 0)
        return 0.0;
    const double x = omega * m->Rc * m->Crf, y = omega * m->Crf, k = 1 / (x * x + 1);
    return {y * y * m->Rc * k, y * k};
}

cplx drain_network(const GaAsN_ModelData *m, double omega) { return cplx(0.0, omega * m->Cds) + rc_crf_branch(m, omega); }

cplx gate_charging(double R, double C0, double omega) { return 1.0 / cplx(1.0, C0 * R * omega); }

double transit_delay(const GaAsN_ModelData *m, const GaAsN_InstData *d)
{
    return m->Tau + (m->A5Given ? m->A5 * d->AbsVds : 0.0);
}

AcFactors ac_factors(const GaAsN_ModelData *m, const GaAsN_InstData *d, double omega)
{
    AcFactors f;
    if (m->Rgs != 0)
        f.F1 = gate_charging(m->Rgs, m->Gscap != 0 ? d->CgsT : 0.0, omega);
    if (m->Rgd != 0)
        f.F2 = gate_charging(m->Rgd, m->Gdcap != 0 ? d->CgdT : 0.0, omega);
    const cplx delay = m->DelayOn ? std::polar(1.0, -omega * transit_delay(m, d)) : cplx(1.0);
    const cplx control = m->VcfGiven ? m->Vcf : cplx(1.0);
    f.gm_factor = control * (m->Rgs != 0 && !m->Vgr ? f.F1 : 1.0) * delay;
    f.gmr_factor = control * (m->Rgd != 0 && !m->Vgr ? f.F2 : 1.0) * delay;
    return f;
}

// The sensitivities' small-signal admittances: the AC load's couplings with
// their frequency factors at the operating point, of the stored values or of
// an evaluation's; the drain network and the branch unknown's own terms are
// constant and the series R-L branches too when the values move.
cplx Kind::sensitivity_admittance(const Instance *d, const Model *m, int k, double omega, const Results *values)
{
    auto series = [&](bool present, double R, bool on, double L) {
        return values || !present ? cplx(0.0) : 1.0 / cplx(R, on ? omega * L : 0.0);
    };
    switch (k) {
    case Slope::BranchCurrent:
    case Slope::BranchSelf: return 0.0;
    case Slope::Rd: return series(d->HasRd, d->RdT, m->LdOn, m->Ld);
    case Slope::Rs: return series(d->HasRs, d->RsT, m->LsOn, m->Ls);
    case Slope::Rg: return series(d->HasRg, d->RgT, m->LgOn, m->Lg);
    default: break;
    }
    const GaAsN_SmallSignal s =
        values ? small_signal_from(values->e, values->dQ[kQgs][kVgs], values->dQ[kQgd][kVgd]) : d->op;
    switch (k) {
    case Slope::Gs: return s.Ggs;
    case Slope::Gd: return s.Ggd;
    case Slope::GsByIds: return s.dIgs_dIds;
    case Slope::GsByVgd: return s.dIgs_dVgd;
    case Slope::GdByIds: return s.dIgd_dIds;
    case Slope::GdByVgs: return s.dIgd_dVgs;
    case Slope::BranchByVgs: return s.Gm * ac_factors(m, d, omega).gm_factor;
    case Slope::BranchByVgd: return s.Gmr * ac_factors(m, d, omega).gmr_factor;
    default: {
        cplx by_vds = s.Gds;
        if (m->BgfGiven)
            by_vds += s.dIds_dVgb * m->Bgf * d->BackgateSign;
        return by_vds;
    }
    }
}

// The gate charges behind their charging resistors; the cross charges only
// where the charge model has them.
cplx Kind::small_signal_charge_weight(const Instance *d, const Model *m, int k, double omega)
{
    const AcFactors f = ac_factors(m, d, omega);
    switch (k) {
    case ChargeSlope::Gs: return f.F1;
    case ChargeSlope::Gd: return f.F2;
    case ChargeSlope::GsByVgd: return m->GsCapNonlinear ? f.F2 : 0.0;
    default: return m->GdCapNonlinear ? f.F1 : 0.0;
    }
}

bool Kind::ac_weighted(Instance *d, const Model *m, int k, double omega)
{
    const GaAsN_SmallSignal &s = d->op;
    const AcFactors &f = d->ac;
    switch (k) {
    case Slope::BranchByVgs:
        // The first of the instance's stamps with frequency factors: they are
        // made here for the rest.
        d->ac = ac_factors(m, d, omega);
        stamp(d->tmplG[k], s.Gm * f.gm_factor);
        return true;
    case Slope::BranchByVgd:
        if (s.Gmr != 0)
            stamp(d->tmplG[k], s.Gmr * f.gmr_factor);
        return true;
    case Slope::BranchByVds: {
        cplx by_vds = s.Gds;
        if (m->BgfGiven)
            by_vds += s.dIds_dVgb * m->Bgf * d->BackgateSign;
        if (m->Cds != 0 || m->Crf != 0)
            by_vds += drain_network(m, omega) * d->Area;
        stamp(d->tmplG[k], by_vds);
        return true;
    }
    case Slope::Rd: ACLoadSeriesRL(d->tmplG[k], d->RdT, m->LdOn ? omega * m->Ld : 0.0); return true;
    case Slope::Rs: ACLoadSeriesRL(d->tmplG[k], d->RsT, m->LsOn ? omega * m->Ls : 0.0); return true;
    case Slope::Rg: ACLoadSeriesRL(d->tmplG[k], d->RgT, m->LgOn ? omega * m->Lg : 0.0); return true;
    default: return false;
    }
}

bool Kind::ac_charge(Instance *d, const Model *m, int k, double omega)
{
    const GaAsN_SmallSignal &s = d->op;
    const AcFactors &f = d->ac;
    const cplx jw(0.0, omega);
    switch (k) {
    case ChargeSlope::Gs: stamp(d->tmplG[Slope::Gs], jw * s.dQgs_dVgsc * f.F1); break;
    case ChargeSlope::Gd: stamp(d->tmplG[Slope::Gd], jw * s.dQgd_dVgdc * f.F2); break;
    case ChargeSlope::GsByVgd:
        if (m->GsCapNonlinear)
            stamp(d->tmplG[Slope::GsByVgd], jw * s.dQgs_dVgdc * f.F2);
        break;
    case ChargeSlope::GdByVgs:
        if (m->GdCapNonlinear)
            stamp(d->tmplG[Slope::GdByVgs], jw * s.dQgd_dVgsc * f.F1);
        break;
    }
    return true;
}

} // namespace gaasn
