// The MOSFET's one evaluation per bias point: polarity and channel mode, the
// two bulk junctions with their charges, the drain-current kernel of the
// model's level, the selected gate capacitance or charge model, the Rds
// shunt. Every analysis entry stamps from its result.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_channel.h"
#include "devices/mos/mosfet_dual.h"
#include "devices/mos/mosfet_kind.h"

namespace mosfet {

namespace {

// The kernel frame's source is the device's drain in inverse mode: the
// source-side and drain-side results trade places. Meyer's model writes
// through these into the point itself.
template <typename Point> MeyerOut meyer_out(Point &p, bool inverse)
{
    return {inverse ? p.Cgdm : p.Cgsm, inverse ? p.Cgsm : p.Cgdm, p.Cgbm,
            inverse ? p.dCgdm : p.dCgsm, p.dCgbm, inverse ? p.dCgsm : p.dCgdm};
}

// A capacitance record into the point, with the same exchange.
template <typename Point> void place_meyer(Point &p, const MeyerCaps &c, bool inverse)
{
    const MeyerOut o = meyer_out(p, inverse);
    o.Cgs = c.Cgs, o.Cgd = c.Cgd, o.Cgb = c.Cgb;
    std::copy_n(c.dCgs, 3, o.dCgs);
    std::copy_n(c.dCgd, 3, o.dCgd);
    std::copy_n(c.dCgb, 3, o.dCgb);
}

template <typename Point> void negate_currents_and_charges(Point &p)
{
    negate_currents(p);
    p.Qbs = -p.Qbs, p.Qbd = -p.Qbd;
    if constexpr (std::is_same_v<Point, MosPoint>) {
        p.Qg = -p.Qg, p.Qb = -p.Qb, p.Qd = -p.Qd, p.Qs = -p.Qs;
        NqsPoint &n = p.nqs;
        n.Qcheq = -n.Qcheq, n.Qdef = -n.Qdef, n.Itau = -n.Itau, n.ItauD = -n.ItauD, n.ItauS = -n.ItauS;
    }
}

// Levels 1 to 3 and NMOD at type-normalised voltages into p (a MosPoint, or
// a MosMeyerPoint for a model of meyer_form), which arrives cleared; a
// P-type device's currents and charges are negated back. Level1Meyer: the
// model is of level1_kernel_of with Meyer's piecewise capacitances (Capmod 0
// or 1), whose kernel then forms into the small Level1Kernel.
template <typename Point, bool Level1Meyer = false>
void evaluate_spice(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request, Point &p)
{
    using Kernel = std::conditional_t<Level1Meyer, Level1Kernel, MosKernel>;
    const MosTempData *t = j->TempRec;
    const double Vbd = Vbs - Vds, Vgd = Vgs - Vds;
    [[maybe_unused]] const double Vgb = Vgs - Vbs; // the charge matrix's
    const Kernel k = spice_channel<Kernel, Level1Meyer>(Vds, Vgs, Vbs, j, m, request, p);
    const bool inverse = p.inverse = Vds < 0.0;
    const double kVds = inverse ? -Vds : Vds, kVgs = inverse ? Vgd : Vgs, kVbs = inverse ? Vbd : Vbs;
    p.Von = k.Von;
    p.Vdsat = k.Vdsat;
    if (request & kWantCharges) {
        auto meyer = [&] {
            if constexpr (!Level1Meyer)
                if (m->Capmod == 2)
                    return place_meyer(p, smooth_caps(kVgs, kVbs, kVds, k, j, m, inverse), inverse);
            meyer_caps(kVgs, kVbs, kVds, k, j, m, inverse, meyer_out(p, inverse));
        };
        if constexpr (std::is_same_v<Point, MosPoint>) {
            if (m->Capmod == 3)
                place_charges(p, qmeyer_charges(kVgs, kVbs, kVds, k, j, m, inverse), inverse);
            else if (m->ChargeMatrix)
                place_charges(
                    p, partition_charges(inverse ? Vgs : Vgd, inverse ? Vgd : Vgs, Vgb, kVds, k, j, m, inverse),
                    inverse);
            else
                meyer();
        } else {
            meyer();
        }
        if (m->Tt != 0.0) {
            p.Qbs = m->Tt * p.Ibs, p.Capbs = m->Tt * p.Gbs;
            p.Qbd = m->Tt * p.Ibd, p.Capbd = m->Tt * p.Gbd;
        }
        // The grading and corner constants are read only for an area with
        // a capacitance (a card without sidewall capacitance skips them).
        auto depletion = [&]<bool Sidewall>(double C0, double V, double *C, double *Q) {
            if (C0 == 0.0)
                return;
            double c0, q0;
            if constexpr (Sidewall)
                ndiode_depletion_cap(&c0, &q0, C0, V, t->PbT, t->FcPbT, m->Mjsw, t->F1sw, t->F2sw, t->F3sw);
            else
                ndiode_depletion_cap(&c0, &q0, C0, V, t->PbT, t->FcPbT, m->Mj, t->F1, t->F2, t->F3);
            *C += c0;
            *Q += q0;
        };
        depletion.template operator()<false>(j->CbsBottom, Vbs, &p.Capbs, &p.Qbs);
        depletion.template operator()<true>(j->CbsSidewall, Vbs, &p.Capbs, &p.Qbs);
        depletion.template operator()<false>(j->CbdBottom, Vbd, &p.Capbd, &p.Qbd);
        depletion.template operator()<true>(j->CbdSidewall, Vbd, &p.Capbd, &p.Qbd);
    }
    if (m->PMOS)
        negate_currents_and_charges(p);
}

} // namespace

void spice_bulk_junctions(double Vbs, double Vbd, const MosInstance *j, const MosModel *m, MosPoint &p)
{
    bulk_junctions(Vbs, Vbd, j, m, p);
}

void keep_junction_vmax(MosInstance *j, const MosModel *m)
{
    const double nVt = m->N * j->Vt;
    j->VmaxImax = m->Imax;
    j->SourceVmax = junction_vmax(j->SourceIsat, nVt, m->Imax);
    j->DrainVmax = junction_vmax(j->DrainIsat, nVt, m->Imax);
}

void place_charges(MosPoint &p, const ChargeSet &q, bool inverse)
{
    p.Qg = q.Qg, p.Qb = q.Qb, p.Cggb = q.Cggb, p.Cbgb = q.Cbgb;
    p.Qd = inverse ? q.Qs : q.Qd;
    p.Qs = inverse ? q.Qd : q.Qs;
    p.Cgdb = inverse ? q.Cgsb : q.Cgdb;
    p.Cgsb = inverse ? q.Cgdb : q.Cgsb;
    p.Cbdb = inverse ? q.Cbsb : q.Cbdb;
    p.Cbsb = inverse ? q.Cbdb : q.Cbsb;
    p.Cdgb = inverse ? q.Csgb : q.Cdgb;
    p.Csgb = inverse ? q.Cdgb : q.Csgb;
    p.Cddb = inverse ? q.Cssb : q.Cddb;
    p.Cssb = inverse ? q.Cddb : q.Cssb;
    p.Cdsb = inverse ? q.Csdb : q.Cdsb;
    p.Csdb = inverse ? q.Cdsb : q.Csdb;
}

// The device at terminal voltages Vds, Vgs, Vbs (circuit polarity).
MosPoint evaluate_mosfet(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request,
                         double Vnqs)
{
    MosPoint p;
    const MosTempData *t = j->TempRec;
    if (!t && !bsim3_family(m) && !bsim12(m))
        return p;
    if (m->PMOS) {
        Vds = -Vds;
        Vgs = -Vgs;
        Vbs = -Vbs;
        Vnqs = -Vnqs;
    }
    if (bsim3_family(m) || bsim12(m)) {
        if (bsim12(m))
            evaluate_bsim12(Vds, Vgs, Vbs, j, m, request, p);
        else
            evaluate_bsim3(Vds, Vgs, Vbs, j, m, request, p, Vnqs);
        if (m->PMOS)
            negate_currents_and_charges(p);
        return p;
    }
    evaluate_spice(Vds, Vgs, Vbs, j, m, request, p);
    return p;
}

void evaluate_meyer(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m, int request,
                    MosMeyerPoint &p)
{
    // The record cleared field by field (what the evaluation leaves
    // unwritten reads zero): a clear of the whole record compiles to a
    // string store, whose start-up costs more than these stores.
    p.Ids = p.Ibd = p.Ibs = 0.0;
    p.Gds = p.Gm = p.Gmbs = p.Gmr = p.Gmbsr = p.Gbd = p.Gbs = 0.0;
    p.Qbd = p.Qbs = p.Capbd = p.Capbs = 0.0;
    p.Cgsm = p.Cgdm = p.Cgbm = 0.0;
    for (int k = 0; k < 3; ++k)
        p.dCgsm[k] = p.dCgbm[k] = p.dCgdm[k] = 0.0;
    p.Von = p.Vdsat = 0.0;
    p.inverse = false;
    static_assert(sizeof(MosMeyerPoint) == 29 * sizeof(double), "every field of the record is cleared above");
    if (!j->TempRec)
        return;
    if (m->PMOS)
        Vds = -Vds, Vgs = -Vgs, Vbs = -Vbs;
    if (level1_kernel_of(m) && m->Capmod != 2)
        evaluate_spice<MosMeyerPoint, true>(Vds, Vgs, Vbs, j, m, request, p);
    else
        evaluate_spice(Vds, Vgs, Vbs, j, m, request, p);
}

MosMeyerPoint evaluate_meyer(double Vds, double Vgs, double Vbs, const MosInstance *j, const MosModel *m,
                             int request)
{
    MosMeyerPoint p;
    evaluate_meyer(Vds, Vgs, Vbs, j, m, request, p);
    return p;
}

namespace {

// The inner drain, gate and bulk voltages over the inner source.
struct BranchVoltages {
    double Vs, Vds, Vgs, Vbs;
};

BranchVoltages branch_voltages(const MosInstance *j, const double *x)
{
    const double Vs = voltage(x, j->SourcePrimeNode);
    return {Vs, voltage(x, j->DrainPrimeNode) - Vs, voltage(x, j->GatePrimeNode) - Vs, voltage(x, j->BulkNode) - Vs};
}

} // namespace

MosPoint evaluate_at(const MosInstance *j, const MosModel *m, const double *x, int request)
{
    const BranchVoltages v = branch_voltages(j, x);
    MosPoint p = evaluate_mosfet(v.Vds, v.Vgs, v.Vbs, j, m, request, nqs_on(j) ? voltage(x, j->NqsNode) : 0.0);
    if (m->Idsmod == 9) {
        double Vdm, Vjfet, Vepi;
        powmos_voltages(j, x, &Vdm, &Vjfet, &Vepi);
        powmos_drain(j, m, v.Vgs, Vdm, Vjfet, Vepi, p);
        if (request & kWantCharges)
            powmos_charges(j, m, v.Vgs, voltage(x, j->DrainNode) - v.Vs, p);
    }
    return p;
}

void store_operating_point(MosInstance *j, const MosPoint &p)
{
    j->Gds = p.Gds, j->Gm = p.Gm, j->Gmbs = p.Gmbs, j->Gmr = p.Gmr, j->Gmbsr = p.Gmbsr;
    j->Gbd = p.Gbd, j->Gbs = p.Gbs, j->Capbd = p.Capbd, j->Capbs = p.Capbs;
    j->Cgsm = p.Cgsm, j->Cgdm = p.Cgdm, j->Cgbm = p.Cgbm;
    j->Cggb = p.Cggb, j->Cgdb = p.Cgdb, j->Cgsb = p.Cgsb, j->Cdgb = p.Cdgb, j->Cddb = p.Cddb, j->Cdsb = p.Cdsb;
    j->Cbgb = p.Cbgb, j->Cbdb = p.Cbdb, j->Cbsb = p.Cbsb, j->Csgb = p.Csgb, j->Csdb = p.Csdb, j->Cssb = p.Cssb;
    j->Qg = p.Qg, j->Qd = p.Qd, j->Qb = p.Qb;
    j->Von = p.Von, j->Vdsat = p.Vdsat;
    j->Gbgs = p.Gbgs, j->Gbds = p.Gbds, j->Gbbs = p.Gbbs, j->Gbgsr = p.Gbgsr, j->Gbdsr = p.Gbdsr, j->Gbbsr = p.Gbbsr;
    j->Ueff = p.Ueff, j->Qinv = p.Qinv;
    j->Gdm = p.Gdm, j->Gmdm = p.Gmdm, j->Gjfet = p.Gjfet, j->Gepi = p.Gepi;
    j->Nqs = p.nqs;
    j->Pow = p.pow;
}

void op_point_of(InstKnot *, MosModel *m, MosInstance *j)
{
    devices::nonlinear::store_small_signal<Kind>(j, evaluate_at(j, m, device_dc_solution(),
                                                                kWantConductances | kWantCharges));
}

} // namespace mosfet
