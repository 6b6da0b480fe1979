// The GaAs MESFET's DC pieces: the evaluation into the kit's record (its
// branch currents and charges with their slopes) and the operating-point
// report's values, from which the kit makes the DC load, the operating
// point and the report; the gate-junction limiter, the series resistors of
// the loads not yet on the kit, the piecewise-linear start and the
// safe-operating warnings.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/gaas/gaasn_branches.h"
#include "devices/junction/junction.h"
#include "devices/limiting.h"
#include "tran/tran.h"

namespace gaasn {

// Limits the gate junction voltages of an instance whose inner drain or
// source node may be moved; true when it moved one.
bool limit_branch_v(GaAsN_InstData *d, const GaAsN_ModelData *m, double *x, int mode)
{
    // The factor p mirrors a P-type device, so forward bias is positive below for both polarities.
    // P type, gate at 0 and inner source at 0.6: vgs = -1 * (0 - 0.6) = 0.6.
    const double p = m->PType ? -1.0 : 1.0;
    const double Vg = voltage(x, d->node[Node::GatePrime]);
    double vgs = p * (Vg - voltage(x, d->node[Node::SourcePrime])),
           vgd = p * (Vg - voltage(x, d->node[Node::DrainPrime]));
    bool source_changed = false, drain_changed = false;
    // Mode 1 does not look at the solution for a movable junction but starts it reverse biased. A
    // junction without its series resistor keeps the voltage read from x, since its inner node
    // must not be moved here.
    if (mode == 1) {
        if (d->HasRs)
            vgs = -0.5, source_changed = true;
        if (d->HasRd)
            vgd = -1.0, drain_changed = true;
    } else if (mode == 2) {
        const double nVt = 1 / d->InvNVt;
        double Vbr = m->Vbr;
        // With R2 the breakdown voltage grows with the channel current, which the Branch unknown
        // carries. The sign follows Vds, so forward and reverse conduction shift alike: R2 = 10
        // and 0.05 A turn a Vbr of 8 into 8.5, and -0.05 A with negative Vds gives 8.5 too.
        if (m->R2 != 0) {
            const double shift = m->R2 * p * voltage(x, d->node[Node::Branch]);
            Vbr += p * (voltage(x, d->node[Node::DrainPrime]) - voltage(x, d->node[Node::SourcePrime])) < 0 ? -shift
                                                                                                            : shift;
        }
        // Forward limiting is tried first, and the breakdown side only when that changed nothing,
        // so one call applies at most one correction to a junction. Only option 2, the diode, is
        // limited; the others leave the voltage alone.
        auto limit = [&](bool present, int fwd, int rev, double *v, double last) {
            if (!present)
                return false;
            bool changed = fwd == 2 && tran_pnjlim_critical(v, last, nVt, d->FwdVcrit);
            if (!changed && rev == 2) {
                // Breakdown is limited as a forward diode in the mirrored voltage u, positive once
                // v is below -Vbr. With Vbr = 8, v = -8.5 gives u = 0.5; if that is cut to 0.1, v
                // becomes -(0.1 + 8) = -8.1.
                double u = -(Vbr + *v);
                if (tran_pnjlim_critical(&u, -last - Vbr, m->Vjr, m->RevVcrit)) {
                    *v = -(u + Vbr);
                    changed = true;
                }
            }
            return changed;
        };
        drain_changed = limit(d->HasRd, m->Gdfwd, m->Gdrev, &vgd, d->VgdLast);
        source_changed = limit(d->HasRs, m->Gsfwd, m->Gsrev, &vgs, d->VgsLast);
    }
    // Both voltages are kept whether or not they were limited, because the next mode 2 call
    // measures its step from them. They are stored after the polarity factor, in the same sense as
    // vgs and vgd.
    d->VgsLast = vgs;
    d->VgdLast = vgd;
    // The gate stays fixed and the inner node moves, which inverts vgs = p * (Vg - Vs) because p *
    // p is 1. Nodes numbered 0 or below have no entry to write.
    if (source_changed && d->node[Node::SourcePrime] > 0)
        x[d->node[Node::SourcePrime]] = Vg - p * vgs;
    if (drain_changed && d->node[Node::DrainPrime] > 0)
        x[d->node[Node::DrainPrime]] = Vg - p * vgd;
    return source_changed || drain_changed;
}

// Each present resistor is a branch between its outer and inner node: its current goes to rhs, the
// current's size to scale and, when matrix is set, its conductance through the stamp. The
// resistances must be nonzero wherever the Has flag is set, as they are divisors.
void load_series(const double *x, double *rhs, double *scale, GaAsN_InstData *d, const GaAsN_ModelData *m,
                 bool matrix, Tran2Data *tran)
{
    // A transient at time zero is its first point, not a step: it is solved as resistive and only
    // seeds the convolution.
    const bool time_step = tran && tran->time > 0;
    const struct {
        bool present;
        int outer, inner;
        double R, L;
        int slot;
        const ElementTemplate &stamp;
    } resistors[] = {{d->HasRd, d->node[Node::Drain], d->node[Node::DrainPrime], d->RdT, m->LdOn ? m->Ld : 0.0, d->RcRd,
                      d->tmplG[Slope::Rd]},
                     {d->HasRs, d->node[Node::Source], d->node[Node::SourcePrime], d->RsT, m->LsOn ? m->Ls : 0.0,
                      d->RcRs, d->tmplG[Slope::Rs]},
                     {d->HasRg, d->node[Node::Gate], d->node[Node::GatePrime], d->RgT, m->LgOn ? m->Lg : 0.0, d->RcRg,
                      d->tmplG[Slope::Rg]}};
    for (const auto &r : resistors) {
        if (!r.present)
            continue;
        // The current runs from inner to outer, and rhs takes currents leaving a node with a minus
        // sign. Inner 1.0, outer 1.2 and R = 2 give I = -0.1, so inner gets +0.1 and outer -0.1.
        const double V = voltage(x, r.inner) - voltage(x, r.outer);
        double I = V / r.R, G = 1 / r.R;
        // In time the inductance makes the branch 1/(R + sL); at the first
        // point its convolution starts from the resistive current.
        if (tran && r.L != 0 && r.slot >= 0) {
            // G is passed by address because the conductance stamped below has to belong to the
            // current returned here.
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

// The warnings name the kind GaAsN.
constexpr const char *kWarningWord = "GaAsN";

// The gate junctions and the drain-source path against the model's limits,
// then the drain current and the dissipation (the channel, the gate
// junctions and the series resistances).
void warnings(InstKnot *, GaAsN_InstData *d, GaAsN_ModelData *m, double *x,
              const devices::nonlinear::SafeOperatingWarn &warn)
{
    // The model parameter look-up sets this mark when Imax or one of the warning limits is looked
    // up.
    if (!m->WarnGiven)
        return;
    const double p = m->PType ? -1.0 : 1.0, Vg = voltage(x, d->node[Node::GatePrime]);
    const double vgs = p * (Vg - voltage(x, d->node[Node::SourcePrime])),
                 vgd = p * (Vg - voltage(x, d->node[Node::DrainPrime]));
    const double vds = p * (voltage(x, d->node[Node::DrainPrime]) - voltage(x, d->node[Node::SourcePrime]));
    devices::nonlinear::fet_gate_limits(*m, vgs, vgd, vds, warn);
    // The device is evaluated again only for the two limits that need currents; the voltage limits
    // above do without it. ComputeDCV has to fill the bias before the evaluation reads it.
    if (m->wIdsmax > 0 || m->wPmax > 0) {
        GaAsN_Bias bias;
        GaAsN_EvalData e{};
        ComputeDCV(&bias, m, d, x);
        EvaluateGaAsN(bias, &e, d, m, kWantCurrents);
        // Absolute values make the sum independent of polarity and current direction. For example
        // 0.1 A at an inner Vds of 3 V gives 0.3 W, and a 2 ohm drain resistor dropping 0.2 V adds
        // 0.02 W below.
        double P = std::fabs(e.Ids * vds) + std::fabs(e.Igs * vgs) + std::fabs(e.Igd * vgd);
        const struct {
            bool present;
            int outer, inner;
            double R;
        } resistors[] = {{d->HasRd, d->node[Node::Drain], d->node[Node::DrainPrime], d->RdT},
                         {d->HasRs, d->node[Node::Source], d->node[Node::SourcePrime], d->RsT},
                         {d->HasRg, d->node[Node::Gate], d->node[Node::GatePrime], d->RgT}};
        for (const auto &r : resistors)
            if (r.present) {
                const double V = voltage(x, r.outer) - voltage(x, r.inner);
                P += V * V / r.R;
            }
        if (m->wIdsmax > 0 && std::fabs(e.Ids) > m->wIdsmax)
            warn("maximum drain-source current exceeded");
        if (m->wPmax > 0 && P > m->wPmax)
            warn("maximum power dissipation exceeded");
    }
}

} // namespace

int StrangeGaAsN_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return devices::nonlinear::strange_dc_behavior<Kind, warnings, kWarningWord>(first, slots, next_slot, x);
}

namespace branches {

void evaluate(const double *v, Results *r, const GaAsN_InstData *d, const GaAsN_ModelData *m, int flags)
{
    // The kit's request bits are the evaluation's own.
    static_assert(nonlinear::kWantCurrents == gaasn::kWantCurrents && nonlinear::kWantSlopes == kWantConductances &&
                  nonlinear::kWantCharges == gaasn::kWantCharges && nonlinear::kWantChargeSlopes == kWantCapacitances);
    // The flags are passed on unchanged, which holds only while the two sets of bits agree as
    // asserted above.
    EvaluateGaAsN(bias_from(m, v[kIb], v[kVgs], v[kVgd]), &r->e, d, m, flags);
    const GaAsN_EvalData &e = r->e;
    r->xb = v[kIb];
    r->vds = v[kVds];
    r->abs_vds = std::fabs(v[kVgs] - v[kVgd]);
    // This is the slope of p * |Vds| with respect to Vds, used below for the backgate term; a Vds
    // of zero counts as positive.
    r->backgate = (m->PType ? -1.0 : 1.0) * (v[kVds] < 0 ? -1.0 : 1.0);
    take_gate(e, r);
    r->I[kIxb] = r->xb;
    // The branch current is an unknown of its own, and this equation drives it to the channel
    // current: it is zero when xb equals Ids.
    r->I[kEquation] = e.Ids - r->xb;
    // A series resistor set-up did not take joins its two nodes: no current.
    auto series = [&](bool present, int branch, int var, double R) {
        r->I[branch] = present ? v[var] / R : 0.0;
        r->dI[branch][var] = present ? 1 / R : 0.0;
    };
    series(d->HasRd, kIrd, kVrd, d->RdT);
    series(d->HasRs, kIrs, kVrs, d->RsT);
    series(d->HasRg, kIrg, kVrg, d->RgT);
    auto &g = r->dI;
    g[kIxb][kIb] = 1.0;
    g[kEquation][kIb] = -1.0;
    // DC takes Vcf and Bgf at their real parts; the backgate control moves
    // with |Vds|.
    double by_vds = e.Gds;
    // With Bgf = 0.1 and dIds_dVgb = 0.02 an N-type device gains 0.002 at positive Vds and loses
    // 0.002 at negative Vds.
    if (m->BgfGiven)
        by_vds += e.dIds_dVgb * m->Bgf.real() * r->backgate;
    const double vcf = m->VcfGiven ? m->Vcf.real() : 1.0;
    g[kEquation][kVds] = by_vds;
    g[kEquation][kVgs] = e.Gm * vcf;
    g[kEquation][kVgd] = e.Gmr * vcf;
    r->dQ[kQgs][kVgs] = linear_gate_capacitance(m, d, true, e.dQgs_dVgsc);
    r->dQ[kQgd][kVgd] = linear_gate_capacitance(m, d, false, e.dQgd_dVgdc);
}

void take_gate(const GaAsN_EvalData &e, Results *r)
{
    r->I[kIgs] = e.Igs;
    r->I[kIgd] = e.Igd;
    auto &g = r->dI;
    g[kIgs][kVgs] = e.Ggs;
    g[kIgd][kVgd] = e.Ggd;
    // The gate currents depend on the channel current, so their slopes go into the column of the
    // branch-current unknown rather than being expanded into Vgs and Vgd.
    g[kIgs][kIb] = e.dIgs_dIds;
    g[kIgs][kVgd] = e.dIgs_dVgd;
    g[kIgd][kIb] = e.dIgd_dIds;
    g[kIgd][kVgs] = e.dIgd_dVgs;
    r->Q[kQgs] = e.Qgs;
    r->Q[kQgd] = e.Qgd;
    r->dQ[kQgs][kVgd] = e.dQgs_dVgdc;
    r->dQ[kQgd][kVgs] = e.dQgd_dVgsc;
}

void report(const GaAsN_InstData *d, const GaAsN_ModelData *m, const Results &r, const double *x, double *values)
{
    const GaAsN_EvalData &e = r.e;
    const double p = m->PType ? -1.0 : 1.0;
    // Currents are counted into the terminals, so the three add up to zero: Ids = 0.05, Igs =
    // 0.002 and Igd = -0.001 give Id = 0.051, Ig = 0.001 and source -0.052. The power uses the
    // outer voltages and thus includes the series resistors.
    const double Id = e.Ids - e.Igd, Ig = e.Igd + e.Igs;
    const double Vgs = voltage(x, d->node[Node::Gate]) - voltage(x, d->node[Node::Source]);
    const double Vds = voltage(x, d->node[Node::Drain]) - voltage(x, d->node[Node::Source]);
    const double inner_vds = p * r.vds;
    const double all[] = {Id,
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
                          r.dQ[kQgs][kVgs],
                          r.dQ[kQgd][kVgd],
                          m->Cds * d->Area,
                          e.dQgs_dVgdc,
                          e.dQgd_dVgsc,
                          Vgs,
                          Vds};
    // This checks the count only; the order of the values above must be kept in step with the
    // report's names by hand.
    static_assert(std::size(all) == Kind::kReportCounts[0]);
    std::copy(std::begin(all), std::end(all), values);
}

} // namespace branches

} // namespace gaasn
