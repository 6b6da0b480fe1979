// The GaAs MESFET's DC entries: the Newton load with its drain-current
// branch, the gate-junction limiter, the piecewise-linear start, the
// safe-operating warnings and the operating-point report.
#include <cmath>

#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/junction/junction.h"
#include "devices/limiting.h"
#include "tran/tran.h"

namespace gaasn {

// Limits the gate junction voltages of an instance whose inner drain or
// source node may be moved; true when it moved one.
bool limit_branch_v(GaAsN_InstData *d, const GaAsN_ModelData *m, double *x, int mode)
{
    const double p = m->PType ? -1.0 : 1.0;
    const double Vg = voltage(x, d->GatePrime);
    double vgs = p * (Vg - voltage(x, d->SourcePrime)), vgd = p * (Vg - voltage(x, d->DrainPrime));
    bool source_changed = false, drain_changed = false;
    if (mode == 1) {
        if (d->HasRs)
            vgs = -0.5, source_changed = true;
        if (d->HasRd)
            vgd = -1.0, drain_changed = true;
    } else if (mode == 2) {
        const double nVt = 1 / d->InvNVt;
        double Vbr = m->Vbr;
        if (m->R2 != 0) {
            const double shift = m->R2 * p * voltage(x, d->IdsBranch);
            Vbr += p * (voltage(x, d->DrainPrime) - voltage(x, d->SourcePrime)) < 0 ? -shift : shift;
        }
        auto limit = [&](bool present, int fwd, int rev, double *v, double last) {
            if (!present)
                return false;
            bool changed = fwd == 2 && tran_pnjlim(v, last, nVt, d->FwdVcrit);
            if (!changed && rev == 2) {
                double u = -(Vbr + *v);
                if (tran_pnjlim(&u, -last - Vbr, m->Vjr, m->RevVcrit)) {
                    *v = -(u + Vbr);
                    changed = true;
                }
            }
            return changed;
        };
        drain_changed = limit(d->HasRd, m->Gdfwd, m->Gdrev, &vgd, d->VgdLast);
        source_changed = limit(d->HasRs, m->Gsfwd, m->Gsrev, &vgs, d->VgsLast);
    }
    d->VgsLast = vgs;
    d->VgdLast = vgd;
    if (source_changed && d->SourcePrime > 0)
        x[d->SourcePrime] = Vg - p * vgs;
    if (drain_changed && d->DrainPrime > 0)
        x[d->DrainPrime] = Vg - p * vgd;
    return source_changed || drain_changed;
}

namespace {

} // namespace

void load_series(const double *x, double *rhs, double *scale, GaAsN_InstData *d, const GaAsN_ModelData *m,
                 bool matrix, Tran2Data *tran)
{
    const bool time_step = tran && tran->time > 0;
    const struct {
        bool present;
        int outer, inner;
        double R, L;
        int slot;
        const ElementTemplate &stamp;
    } resistors[] = {{d->HasRd, d->DrainNode, d->DrainPrime, d->RdT, m->LdOn ? m->Ld : 0.0, d->RcRd, d->RdElems},
                     {d->HasRs, d->SourceNode, d->SourcePrime, d->RsT, m->LsOn ? m->Ls : 0.0, d->RcRs, d->RsElems},
                     {d->HasRg, d->GateNode, d->GatePrime, d->RgT, m->LgOn ? m->Lg : 0.0, d->RcRg, d->RgElems}};
    for (const auto &r : resistors) {
        if (!r.present)
            continue;
        const double V = voltage(x, r.inner) - voltage(x, r.outer);
        double I = V / r.R, G = 1 / r.R;
        // In time the inductance makes the branch 1/(R + sL); at the first
        // point its convolution starts from the resistive current.
        if (tran && r.L != 0 && r.slot >= 0) {
            if (time_step)
                I = tran_recconvolve_inverse_of_a_plus_bs(&G, tran, r.slot, r.R, r.L, V);
            else
                tran_save_recconvolve_values(tran, r.slot, I, V);
        }
        add_row(rhs, r.inner, -I);
        add_row(rhs, r.outer, I);
        add_row(scale, r.inner, std::fabs(I));
        add_row(scale, r.outer, std::fabs(I));
        if (matrix)
            load_template(r.stamp, G);
    }
}

namespace {

void load_matrix_of(const GaAsN_InstData *d, const GaAsN_ModelData *m, const GaAsN_EvalData &e, const double *x)
{
    load_gate_and_branch(d, e);
    const double vcf = m->VcfGiven ? m->Vcf.real() : 1.0;
    double by_vds = e.Gds;
    if (m->BgfGiven)
        by_vds += e.dIds_dVgb * m->Bgf.real() * backgate_sign(d, m, x);
    load_template(d->BranchByVds, by_vds);
    load_template(d->BranchByVgs, e.Gm * vcf);
    if (e.Gmr != 0)
        load_template(d->BranchByVgd, e.Gmr * vcf);
}

} // namespace

int DC_LoadGaAsNs(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        const int mode = load_context()->limiting_mode;
        int *marks = load_context()->nonlinear_marks;
        for_each_gaasn(first, [&](InstKnot *, GaAsN_ModelData *m, GaAsN_InstData *d) {
            if (!d->Initialized)
                return;
            // The channel and the two gate junctions; the channel current's own
            // branch row holds a current and stays unmarked.
            junction_mark_nonlinear(marks, d->DrainPrime, d->SourcePrime);
            junction_mark_nonlinear(marks, d->GatePrime, d->DrainPrime);
            junction_mark_nonlinear(marks, d->GatePrime, d->SourcePrime);
            if (mode != 0 && (d->HasRd || d->HasRs) && has_diode(m) && limit_branch_v(d, m, x, mode) && gCircuit)
                ++gCircuit->LimitingCount;
            GaAsN_Bias bias;
            GaAsN_EvalData e{};
            ComputeDCV(&bias, m, d, x);
            EvaluateGaAsN(bias, &e, d, m, load_matrix ? kWantCurrents | kWantConductances : kWantCurrents);
            const double xb = voltage(x, d->IdsBranch);
            const double terms[][2] = {{(double)d->DrainPrime, e.Igd - xb},
                                       {(double)d->GatePrime, -(e.Igs + e.Igd)},
                                       {(double)d->SourcePrime, e.Igs + xb},
                                       {(double)d->IdsBranch, xb - e.Ids}};
            for (const auto &t : terms) {
                add_row(rhs, (int)t[0], t[1]);
                add_row(scale, (int)t[0], std::fabs(t[1]));
            }
            d->Id = xb - e.Igd;
            d->Ig = e.Igs + e.Igd;
            d->Is = -(e.Igs + xb);
            if (load_matrix)
                load_matrix_of(d, m, e, x);
            load_series(x, rhs, scale, d, m, load_matrix != 0, nullptr);
        });
        return 0;
    });
}

int PWL_LoadGaAsNs(ModelKnot *first)
{
    for_each_gaasn(first, [](InstKnot *, GaAsN_ModelData *, GaAsN_InstData *d) {
        if (!d->Initialized)
            return;
        if (d->HasRd)
            load_template(d->RdElems, 1 / d->RdT);
        if (d->HasRs)
            load_template(d->RsElems, 1 / d->RsT);
        if (d->HasRg)
            load_template(d->RgElems, 1 / d->RgT);
        load_template(d->BranchCurrent, 1.0);
        load_template(d->BranchSelf, -1.0);
        load_template(d->BranchByVgs, 0.1);
    });
    return 0;
}

int StrangeGaAsN_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    if (!next_slot || !x)
        return 0;
    int stored = 0;
    for_each_gaasn(first, [&](InstKnot *instance, GaAsN_ModelData *m, GaAsN_InstData *d) {
        if (!m->WarnGiven || *next_slot < 0 || !d->Initialized)
            return;
        const double p = m->PType ? -1.0 : 1.0, Vg = voltage(x, d->GatePrime);
        const double vgs = p * (Vg - voltage(x, d->SourcePrime)), vgd = p * (Vg - voltage(x, d->DrainPrime));
        const double vds = p * (voltage(x, d->DrainPrime) - voltage(x, d->SourcePrime));
        auto warn = [&](const char *format) { add_strange_warning(format, instance, slots, next_slot, &stored); };
        if (m->wVgfwd > 0 && (vgs > m->wVgfwd || vgd > m->wVgfwd))
            warn("GaAsN %s gate is forward biased");
        if (m->wBvgs > 0 && vgs < -m->wBvgs)
            warn("GaAsN %s gate-source breakdown");
        if (m->wBvgd > 0 && vgd < -m->wBvgd)
            warn("GaAsN %s gate-drain breakdown");
        if (m->wBvds > 0 && std::fabs(vds) > m->wBvds)
            warn("GaAsN %s drain-source breakdown");
        if (m->wIdsmax > 0 || m->wPmax > 0) {
            GaAsN_Bias bias;
            GaAsN_EvalData e{};
            ComputeDCV(&bias, m, d, x);
            EvaluateGaAsN(bias, &e, d, m, kWantCurrents);
            double P = std::fabs(e.Ids * vds) + std::fabs(e.Igs * vgs) + std::fabs(e.Igd * vgd);
            const struct {
                bool present;
                int outer, inner;
                double R;
            } resistors[] = {{d->HasRd, d->DrainNode, d->DrainPrime, d->RdT},
                             {d->HasRs, d->SourceNode, d->SourcePrime, d->RsT},
                             {d->HasRg, d->GateNode, d->GatePrime, d->RgT}};
            for (const auto &r : resistors)
                if (r.present) {
                    const double V = voltage(x, r.outer) - voltage(x, r.inner);
                    P += V * V / r.R;
                }
            if (m->wIdsmax > 0 && std::fabs(e.Ids) > m->wIdsmax)
                warn("GaAsN %s maximum drain-source current exceeded");
            if (m->wPmax > 0 && P > m->wPmax)
                warn("GaAsN %s maximum power dissipation exceeded");
        }
    });
    return stored;
}

namespace {

const char *const GaasnDcopNames[] = {"Id",        "Ig",        "Is",        "Power",     "Gm",  "Gds",
                                      "Ggs",       "Ggd",       "dIgs_dVgd", "dIgd_dVgs", "dIds_dVgb",
                                      "Cgs",       "Cgd",       "Cds",       "dQgs_dVgd", "dQgd_dVgs",
                                      "Vgs",       "Vds"};

void dcopLoadGaasn(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *out)
{
    if (!knot || !instance || level < 1 || level > 4)
        return;
    GaAsN_ModelData *m = model_of(instance);
    GaAsN_InstData *d = record_of<GaAsN_InstData>(instance);
    if (!m || !d || !d->Initialized)
        return;
    GaAsN_Bias bias;
    GaAsN_EvalData e{};
    ComputeDCV(&bias, m, d, x);
    EvaluateGaAsN(bias, &e, d, m, kWantCurrents | kWantConductances | kWantCapacitances);
    const double p = m->PType ? -1.0 : 1.0;
    const double Id = e.Ids - e.Igd, Ig = e.Igd + e.Igs;
    const double Vgs = voltage(x, d->GateNode) - voltage(x, d->SourceNode);
    const double Vds = voltage(x, d->DrainNode) - voltage(x, d->SourceNode);
    const double inner_vds = p * (voltage(x, d->DrainPrime) - voltage(x, d->SourcePrime));
    const double values[] = {Id,
                             Ig,
                             -e.Ids - e.Igs,
                             Id * Vds + Ig * Vgs,
                             inner_vds < 0 ? e.Gmr : e.Gm,
                             e.Gds,
                             e.Ggs,
                             e.Ggd,
                             e.dIgs_dVgd,
                             e.dIgd_dVgs,
                             e.dIds_dVgb * m->Bgf.real(),
                             m->Gscap == 1 ? d->CgsT * d->Area : e.dQgs_dVgsc,
                             m->Gdcap == 1 ? d->CgdT * d->Area : e.dQgd_dVgdc,
                             m->Cds * d->Area,
                             e.dQgs_dVgdc,
                             e.dQgd_dVgsc,
                             Vgs,
                             Vds};
    const int counts[] = {3, 6, 8, 18};
    for (int k = 0; k < counts[level - 1]; ++k)
        out[k] = values[k];
}

} // namespace

DcopDevDescriptor GaasnDcopDevDescriptor = {{18, 8, 6, 3}, GaasnDcopNames, dcopLoadGaasn};

} // namespace gaasn
