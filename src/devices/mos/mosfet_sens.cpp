// Parameter and operating-point sensitivities of the MOSFET by forward
// differences of the same evaluation the loads use. The parameter's goes
// through the kit's frame of currents differenced before they load, the
// operating point's through the kit's record form (record_d_op_point), with
// the hooks below: the stored record, the values of the difference beside
// the kind's table of fields, and the AC load's currents of a record
// (devices/nonlinear_sensitivity.h). A parameter step is undone bit for
// bit, with the model re-initialised after it; the step neither raises the
// parameter's given bit nor switches anything on, so an analysis after a
// sensitivity run sees the device it saw before.
#include <complex>
#include <vector>

#include "devices/mos/mosfet.h"
#include "devices/mos/mosfet_kind.h"
#include "devices/network/netdevices.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"

namespace mosfet {

namespace {
using cplx = std::complex<double>;
} // namespace

// The small-signal currents of the AC load for the values in p, driven by
// the node voltages v: into D', G', S' and B.
template <typename Voltage, typename Add>
void Kind::small_signal_currents(const Instance *j, const Model *m, const Results &p, double omega, Voltage v,
                                 Add add)
{
    const cplx jw(0.0, omega);
    const cplx Vd = v(j->DrainPrimeNode), Vg = v(j->GatePrimeNode), Vs = v(j->SourcePrimeNode), Vb = v(j->BulkNode);
    const cplx Vgs = Vg - Vs, Vbs = Vb - Vs, Vds = Vd - Vs, Vgd = Vgs - Vds, Vgb = Vgs - Vbs, Vbd = Vbs - Vds;
    const cplx Ibs = (p.Gbs + jw * p.Capbs) * Vbs, Ibd = (p.Gbd + jw * p.Capbd) * Vbd;
    const cplx Ids = p.Gds * Vds + p.Gm * Vgs + p.Gmbs * Vbs - p.Gmr * Vgd - p.Gmbsr * Vbd;
    add(j->DrainPrimeNode, Ibd - Ids);
    add(j->SourcePrimeNode, Ibs + Ids);
    add(j->BulkNode, -(Ibs + Ibd));
    if (m->ChargeMatrix) {
        auto row = [&](double Cxg, double Cxd, double Cxs) {
            return jw * (Cxg * Vg - (Cxg + Cxd + Cxs) * Vb + Cxd * Vd + Cxs * Vs);
        };
        const cplx Ig = row(p.Cggb, p.Cgdb, p.Cgsb), Ib = row(p.Cbgb, p.Cbdb, p.Cbsb), Id = row(p.Cdgb, p.Cddb, p.Cdsb);
        add(j->GatePrimeNode, -Ig);
        add(j->BulkNode, -Ib);
        add(j->DrainPrimeNode, -Id);
        add(j->SourcePrimeNode, Ig + Ib + Id);
    } else {
        const cplx Igb = jw * p.Cgbm * Vgb, Igd = jw * p.Cgdm * Vgd, Igs = jw * p.Cgsm * Vgs;
        add(j->GatePrimeNode, -(Igb + Igd + Igs));
        add(j->BulkNode, Igb);
        add(j->DrainPrimeNode, Igd);
        add(j->SourcePrimeNode, Igs);
    }
    if (m->Idsmod == 9) {
        // The power form's drain regions: D2 to D' (with its gate control),
        // D1 to D2, D to D1; and its charges at G', the external drain D and
        // S'.
        const cplx V2 = v(j->Drain2Node), V1 = v(j->Drain1Node), VD = v(j->DrainNode);
        const cplx Idm = p.Gdm * (V2 - Vd) + p.Gmdm * Vgs, Ijfet = p.Gjfet * (V1 - V2), Iepi = p.Gepi * (VD - V1);
        add(j->Drain2Node, -Idm);
        add(j->DrainPrimeNode, Idm);
        add(j->Drain1Node, -Ijfet);
        add(j->Drain2Node, Ijfet);
        add(j->DrainNode, -Iepi);
        add(j->Drain1Node, Iepi);
        const PowCharges &c = p.pow;
        const cplx Vdse = v(j->DrainNode) - Vs;
        const cplx Ig = jw * (c.Cgg * Vgs + c.Cgd * Vdse), Id = jw * (c.Cdg * Vgs + c.Cdd * Vdse);
        add(j->GatePrimeNode, -Ig);
        add(j->DrainNode, -Id);
        add(j->SourcePrimeNode, Ig + Id);
    }
    if (nqs_on(j)) {
        // The charge node: its row and the relaxation current's shares, as
        // the AC load stamps them.
        const NqsPoint &n = p.nqs;
        const cplx V[4] = {Vd, Vg, Vs, Vb}, Vq = v(j->NqsNode);
        cplx Itau = n.Gtau * Vq, ItauD = n.GtauD * Vq, ItauS = n.GtauS * Vq;
        cplx Iq = (n.Gtau + jw * n.NodeCap) * Vq;
        for (int x = 0; x < 4; ++x) {
            Itau += n.Gt[x] * V[x];
            ItauD += n.GtD[x] * V[x];
            ItauS += n.GtS[x] * V[x];
            Iq += (n.Gt[x] - jw * n.Cq[x]) * V[x];
        }
        add(j->GatePrimeNode, Itau);
        add(j->DrainPrimeNode, -ItauD);
        add(j->SourcePrimeNode, -ItauS);
        add(j->NqsNode, -Iq);
    }
}

// The instance's stored small-signal values as an evaluation record.
MosPoint Kind::operating_record(const Instance *j)
{
    MosPoint p;
    p.Gds = j->Gds, p.Gm = j->Gm, p.Gmbs = j->Gmbs, p.Gmr = j->Gmr, p.Gmbsr = j->Gmbsr;
    p.Gbd = j->Gbd, p.Gbs = j->Gbs, p.Capbd = j->Capbd, p.Capbs = j->Capbs;
    p.Cgsm = j->Cgsm, p.Cgdm = j->Cgdm, p.Cgbm = j->Cgbm;
    p.Cggb = j->Cggb, p.Cgdb = j->Cgdb, p.Cgsb = j->Cgsb, p.Cdgb = j->Cdgb, p.Cddb = j->Cddb, p.Cdsb = j->Cdsb;
    p.Cbgb = j->Cbgb, p.Cbdb = j->Cbdb, p.Cbsb = j->Cbsb;
    p.nqs = j->Nqs;
    p.pow = j->Pow;
    p.Gdm = j->Gdm, p.Gmdm = j->Gmdm, p.Gjfet = j->Gjfet, p.Gepi = j->Gepi;
    return p;
}

namespace {

// The power form's own small-signal values: its drain regions and charges.
constexpr double MosPoint::*kPowmosSmallSignal[] = {&MosPoint::Gdm, &MosPoint::Gmdm, &MosPoint::Gjfet,
                                                    &MosPoint::Gepi};
constexpr double PowCharges::*kPowmosCharges[] = {&PowCharges::Cgg, &PowCharges::Cgd, &PowCharges::Cdg,
                                                  &PowCharges::Cdd};

// The charge node's small-signal values of p less those stored, times
// `factor`, added to `change`.
void add_nqs_difference(NqsPoint &change, const NqsPoint &p, const NqsPoint &stored, double factor)
{
    change.Gtau += factor * (p.Gtau - stored.Gtau);
    change.GtauD += factor * (p.GtauD - stored.GtauD);
    change.GtauS += factor * (p.GtauS - stored.GtauS);
    change.NodeCap += factor * (p.NodeCap - stored.NodeCap);
    for (int x = 0; x < 4; ++x) {
        change.Cq[x] += factor * (p.Cq[x] - stored.Cq[x]);
        change.Gt[x] += factor * (p.Gt[x] - stored.Gt[x]);
        change.GtD[x] += factor * (p.GtD[x] - stored.GtD[x]);
        change.GtS[x] += factor * (p.GtS[x] - stored.GtS[x]);
    }
}

} // namespace

// The power form's drain regions and charges (its difference steps nodes),
// else the charge node's values.
void Kind::add_op_point_difference(const Model *m, Results &change, const Results &moved, const Results &stored,
                                   double factor)
{
    if (m->Idsmod == 9) {
        for (double MosPoint::*value : kPowmosSmallSignal)
            change.*value += factor * (moved.*value - stored.*value);
        for (double PowCharges::*value : kPowmosCharges)
            change.pow.*value += factor * (moved.pow.*value - stored.pow.*value);
    } else {
        add_nqs_difference(change.nqs, moved.nqs, stored.nqs, factor);
    }
}

namespace {

// The currents of the instances: the DC currents at the DC solution (the
// kit's net sums per inner node, then the power form's drain regions), or
// the small-signal currents of the stored operating point driven by the AC
// solution; the series resistors (whether present or not) in both.
constexpr auto device_currents = [](const std::vector<InstKnot *> &instances, const netdev::SensitivityTarget &target,
                                    auto add) {
    const double omega = device_omega();
    for (InstKnot *instance : instances) {
        MosInstance *j = record_of<MosInstance>(instance);
        const MosModel *m = model_of(instance);
        if (!j)
            continue;
        auto v = [&](int node) { return target.value(node); };
        if (target.dc)
            devices::nonlinear::add_dc_node_currents<Kind>(j, evaluate_at(j, m, target.dc_x, 1), add);
        else
            Kind::small_signal_currents(j, m, Kind::operating_record(j), omega, v,
                                        [&](int node, cplx I) { add(node, I, true); });
        auto resistor = [&](bool present, int outer, int inner, double G) {
            const cplx t = present ? G * (v(inner) - v(outer)) : 0.0;
            add(inner, -t, false);
            add(outer, t, false);
        };
        resistor(j->DrainSeries, j->DrainNode, j->DrainPrimeNode, j->DrainConductance);
        resistor(j->SourceSeries, j->SourceNode, j->SourcePrimeNode, j->SourceConductance);
        resistor(j->GateSeries, j->GateNode, j->GatePrimeNode, j->GateConductance);
    }
};

// A step re-derives the whole model (an instance's step changes only its own
// values) and, for a small-signal target, the operating points of the
// instances it reaches.
void rederive(ModelKnot *knot, const std::vector<InstKnot *> &instances, unsigned, bool small_signal)
{
    model_of(knot)->ReinitMask |= kRecalcAll;
    InitializeMOSFETs(knot, 1, 0);
    const double *x = gCircuit ? gCircuit->Solution : nullptr;
    if (small_signal && x)
        for (InstKnot *instance : instances)
            if (MosInstance *j = record_of<MosInstance>(instance))
                devices::nonlinear::op_point_at<Kind>(j, model_of(instance), x);
}

// An instance parameter (ids below 1000 named through an instance) reaches
// that instance alone; a model parameter every instance of the model.
bool one_instance(const DeviceIdView &view) { return view.instance && view.number < 1000; }

// An instance parameter's field and its nominal magnitude.
double *instance_field(MosInstance *j, int id, double *nominal)
{
    switch (id) {
    case 1: *nominal = 1e-7; return &j->Length;
    case 2: *nominal = 1e-7; return &j->Width;
    case 3: *nominal = 1e-14; return &j->Ad;
    case 4: *nominal = 1e-14; return &j->As;
    case 5: *nominal = 1e-7; return &j->Pd;
    case 6: *nominal = 1e-7; return &j->Ps;
    case 7: *nominal = 1; return &j->Nrd;
    case 8: *nominal = 1; return &j->Nrs;
    case 41: *nominal = 1; return &j->M;
    default: return nullptr;
    }
}

// The field a parameter id names, stepped by 9.4e-8 of its value or of its
// nominal magnitude where the value is smaller. A model parameter is looked
// up without marking it given: a step must not switch a term on (a level-1
// Tox, a resistor set-up never stamped) for good.
bool mosfet_step(const DeviceIdView &view, MosModel *m, ParameterStep *s)
{
    double *field, nominal;
    if (one_instance(view)) {
        MosInstance *j = record_of<MosInstance>(view.instance);
        if (!j || !(field = instance_field(j, view.number, &nominal)))
            return false;
    } else {
        const bool warnings = m->LimitWarnings;
        FieldRef ref;
        const int found = GetMOSFETModelParamPtr(m, view.number, &ref, 0);
        m->LimitWarnings = warnings;
        if (found != 0)
            return false;
        field = static_cast<double *>(ref.address);
        nominal = ref.step;
    }
    s->field = field;
    s->step = parameter_step(*field, nominal);
    return true;
}

} // namespace

int MOSFET_dI_dParam(ceh_id *parameter, int mode, ip_pvalue *change)
{
    return devices::nonlinear::current_difference_quotient<[](ModelKnot *knot) { return model_of(knot); },
                                                           mosfet_step, one_instance, device_currents, rederive>(
        parameter, mode, change);
}

int MOSFET_dI_dOpPoint(InstKnot *instance, int mode)
{
    return devices::nonlinear::record_d_op_point<Kind>(instance, mode);
}

} // namespace mosfet
