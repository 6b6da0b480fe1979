// The GaAs MESFET: the unknowns of each instance (inner nodes behind the
// given series resistors and the drain-current branch), their names, the
// matrix elements its loads add into, and the values initialisation derives
// from temperature, gate width and the model's options.
#include <algorithm>
#include <cmath>
#include <string>

#include "devices/device_support.h"
#include "devices/gaas/gaasn.h"
#include "devices/junction/junction.h"
#include "devices/limiting.h"
#include "sparse/sparse.h"

namespace gaasn {

// Reserves each instance's matrix unknowns before any row number exists. SetUpGaAsNs later binds
// what is reserved here, so this pass has to run first.
int PreSetUpGaAsNs(ModelKnot *first)
{
    for_each_gaasn(first, [](InstKnot *, GaAsN_ModelData *m, GaAsN_InstData *d) {
        d->Branch = reserve_branch();
        d->HasRd = m->RdGiven;
        d->HasRg = m->RgGiven;
        d->HasRs = m->RsGiven;
        // An inner node is taken only behind a given series resistor. Zero stands for none, and
        // SetUpGaAsNs then puts the inner node on the terminal itself, which saves an unknown.
        d->InternalD = d->HasRd ? junction_take_internal_node() : 0;
        d->InternalG = d->HasRg ? junction_take_internal_node() : 0;
        d->InternalS = d->HasRs ? junction_take_internal_node() : 0;
    });
    return 0;
}

namespace {

// Names the branch "<path>.ids" and gives its row.
int bind_drain_branch(int branch, const char *path)
{
    // The branch number from reserve_branch indexes the name table, while the row returned here is
    // what the matrix and the solution use; the two must not be swapped.
    const int row = bind_branch(branch, path);
    CircuitData *c = gCircuit;
    if (row > 0 && c && c->BranchNames) {
        char *name = StringSave((std::string(path ? path : "") + ".ids").c_str());
        if (!name)
            raise_memory_error();
        // The new name is built before the old one is freed, and the table entry then owns the new
        // string. A null path gives plain ".ids".
        qcl_free(c->BranchNames[branch]);
        c->BranchNames[branch] = name;
    }
    return row;
}

// Takes every matrix element the loads will write and records which slots are in use. All rows in
// d->node must be bound before this runs.
void take_elements(GaAsN_InstData *d, const GaAsN_ModelData *m, SparseMatrix *matrix)
{
    const int dp = d->node[Node::DrainPrime], gp = d->node[Node::GatePrime], sp = d->node[Node::SourcePrime],
              b = d->node[Node::Branch];
    spGetAdmittance(matrix, gp, sp, &d->tmplG[Slope::Gs]);
    spGetAdmittance(matrix, gp, dp, &d->tmplG[Slope::Gd]);
    // Gate-source current or charge depends on the gate-drain voltage too when its capacitance is
    // nonlinear or a diode form is 3, so the cross slope needs a quartet of its own. The next flag
    // mirrors this for the drain side.
    d->HasGsByVgd = m->GsCapNonlinear || m->Gsfwd == 3 || m->Gsrev == 3;
    d->HasGdByVgs = m->GdCapNonlinear || m->Gdfwd == 3 || m->Gdrev == 3;
    if (d->HasGsByVgd)
        spGetQuartet(matrix, gp, sp, gp, dp, &d->tmplG[Slope::GsByVgd]);
    if (d->HasGdByVgs)
        spGetQuartet(matrix, gp, dp, gp, sp, &d->tmplG[Slope::GdByVgs]);
    // Rows of the branch and its columns; ground's row or column is the
    // matrix's trash element, so a quartet with a ground row is one row.
    spGetQuartet(matrix, dp, sp, b, 0, &d->tmplG[Slope::BranchCurrent]);
    // The branch row states Ids(v) - Ib = 0: hb_network loads -1 on this diagonal, and the three
    // quartets that follow take the slopes of Ids in Vds, Vgs and Vgd.
    spGetSingle(matrix, b, b, &d->tmplG[Slope::BranchSelf]);
    spGetQuartet(matrix, b, 0, dp, sp, &d->tmplG[Slope::BranchByVds]);
    spGetQuartet(matrix, b, 0, gp, sp, &d->tmplG[Slope::BranchByVgs]);
    spGetQuartet(matrix, b, 0, gp, dp, &d->tmplG[Slope::BranchByVgd]);
    if (m->R2Given && m->Gsrev != 0)
        spGetQuartet(matrix, gp, sp, b, 0, &d->tmplG[Slope::GsByIds]);
    if (m->R2Given && m->Gdrev != 0)
        spGetQuartet(matrix, gp, dp, b, 0, &d->tmplG[Slope::GdByIds]);
    d->HasGsByIds = m->R2Given && m->Gsrev != 0;
    d->HasGdByIds = m->R2Given && m->Gdrev != 0;
    if (d->HasRd)
        spGetAdmittance(matrix, d->node[Node::Drain], dp, &d->tmplG[Slope::Rd]);
    if (d->HasRs)
        spGetAdmittance(matrix, d->node[Node::Source], sp, &d->tmplG[Slope::Rs]);
    if (d->HasRg)
        spGetAdmittance(matrix, d->node[Node::Gate], gp, &d->tmplG[Slope::Rg]);
    // Cds and the Rc-Crf branch both lie between the inner drain and source, so they share one set
    // of elements, taken if either is nonzero.
    d->HasDs = m->Cds != 0 || m->Crf != 0;
    if (d->HasDs)
        spGetAdmittance(matrix, dp, sp, &d->DsElems);
    // All slots start active and the optional ones are then overwritten. Each condition must match
    // the one under which the elements were taken above, or a load would address a slot that
    // received none.
    std::fill(d->activeG, d->activeG + Slope::Count, true);
    d->activeG[Slope::GsByIds] = d->HasGsByIds;
    d->activeG[Slope::GsByVgd] = d->HasGsByVgd;
    d->activeG[Slope::GdByIds] = d->HasGdByIds;
    d->activeG[Slope::GdByVgs] = d->HasGdByVgs;
    d->activeG[Slope::Rd] = d->HasRd;
    d->activeG[Slope::Rs] = d->HasRs;
    d->activeG[Slope::Rg] = d->HasRg;
    // The charges stamp on the gate conductances' elements.
    d->tmplC[ChargeSlope::Gs] = d->tmplG[Slope::Gs];
    // These copies have to follow the element requests above, since they carry over the element
    // addresses found there.
    d->tmplC[ChargeSlope::GsByVgd] = d->tmplG[Slope::GsByVgd];
    d->tmplC[ChargeSlope::Gd] = d->tmplG[Slope::Gd];
    d->tmplC[ChargeSlope::GdByVgs] = d->tmplG[Slope::GdByVgs];
    // The two main charge slopes are active whatever the capacitance option; for harmonic balance,
    // hb_skip_charge drops those whose option has no charge.
    d->activeC[ChargeSlope::Gs] = d->activeC[ChargeSlope::Gd] = true;
    d->activeC[ChargeSlope::GsByVgd] = d->HasGsByVgd;
    d->activeC[ChargeSlope::GdByVgs] = d->HasGdByVgs;
}

} // namespace

int SetUpGaAsNs(ModelKnot *first)
{
    mark_nonlinear_models<GaAsN_ModelData>(first);
    for_each_gaasn(first, [](InstKnot *instance, GaAsN_ModelData *m, GaAsN_InstData *d) {
        // The back pointer lets hb_prepare reach the model's knot when it builds the frequency
        // weights.
        m->Knot = instance->model;
        d->node[Node::Drain] = node_of(instance, 0);
        d->node[Node::Gate] = node_of(instance, 1);
        d->node[Node::Source] = node_of(instance, 2);
        const char *path = instance_path(instance);
        d->node[Node::Branch] = bind_drain_branch(d->Branch, path);
        // The terminals are bound first because an inner node without a resistor takes its
        // terminal's row. With RdGiven false, DrainPrime equals Drain and no Rd elements are
        // taken.
        d->node[Node::DrainPrime] =
            d->HasRd ? junction_bind_internal_node(d->InternalD, path, ".d") : d->node[Node::Drain];
        d->node[Node::SourcePrime] =
            d->HasRs ? junction_bind_internal_node(d->InternalS, path, ".s") : d->node[Node::Source];
        d->node[Node::GatePrime] =
            d->HasRg ? junction_bind_internal_node(d->InternalG, path, ".g") : d->node[Node::Gate];
        if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology) {
            gDeviceServices.describe_topology(d->node[Node::Source], 1, d->node[Node::Gate], 1, 1);
            gDeviceServices.describe_topology(d->node[Node::Source], 0, d->node[Node::Drain], 1, 1);
        }
        // The harmonic-balance evaluation reads time samples of these inner voltages and of the
        // branch current. The outer terminals are added below only when WarnGiven is set.
        for (int row :
             {d->node[Node::DrainPrime], d->node[Node::GatePrime], d->node[Node::SourcePrime], d->node[Node::Branch]})
            mark_needs_waveform(row);
        if (m->WarnGiven)
            for (int row : {d->node[Node::Drain], d->node[Node::Source], d->node[Node::Gate]})
                mark_needs_waveform(row);
        // Without a matrix the nodes are still bound, but no elements are taken.
        if (SparseMatrix *matrix = gCircuit ? gCircuit->Matrix : nullptr)
            take_elements(d, m, matrix);
    });
    return 0;
}

// Finds the local minimum of A0 + A1 V + A2 V^2 + A3 V^3 at negative V and returns 0 if the
// current there is not positive, else 5. With A1 = 0.1, A2 = 0.05, A3 = 0 the minimum is at -1 and
// Imin = A0 - 0.05, so A0 = 0.04 pinches off and 0.06 does not.
int ComputeMaxPinchoff(double A0, double A1, double A2, double A3, double *Vmin, double *Imin)
{
    *Vmin = *Imin = -kLargest;
    if (A3 == 0) {
        if (2 * A2 > 0 && A1 > 0)
            *Vmin = -A1 / (2 * A2);
        else
            return 5;
    } else {
        // D is the discriminant of the derivative 3 A3 V^2 + 2 A2 V + A1. If it is negative the
        // cubic is monotonic: with A1 positive it falls without bound towards negative V, so it
        // pinches off and both outputs keep -kLargest.
        const double a = 3 * A3, b = 2 * A2, D = b * b - 4 * a * A1;
        if (!(D > 0))
            return A1 >= 0 ? 0 : 5;
        // The root with a positive second derivative is the minimum. For A1 = 9, A2 = 6, A3 = 1
        // the roots are -3 and -1; the second derivative is -6 at -3 and 6 at -1, so Vmin = -1 and
        // Imin = A0 - 4.
        const double r1 = (-b - std::sqrt(D)) / (2 * a), r2 = (std::sqrt(D) - b) / (2 * a);
        if (b + 6 * A3 * r1 > 0 && r1 < 0)
            *Vmin = r1;
        else if (b + 6 * A3 * r2 > 0 && r2 < 0)
            *Vmin = r2;
        else
            return 5;
    }
    *Imin = A0 + *Vmin * (A1 + *Vmin * (A2 + A3 * *Vmin));
    return *Imin > 0 ? 5 : 0;
}

namespace {

void initialize_model_flags(GaAsN_ModelData *m, unsigned classes)
{
    if (classes & kClassInductors) {
        m->LdOn = m->Ld != 0;
        m->LsOn = m->Ls != 0;
        m->LgOn = m->Lg != 0;
    }
    if (classes & kClassGateRes) {
        m->RgdOn = m->Rgd != 0;
        m->RgsOn = m->Rgs != 0;
    }
    if (classes & kClassDelay) {
        m->CrfOn = m->Crf != 0;
        m->DelayOn = m->Tau != 0 || m->A5Given;
    }
    // RevVmax is where Ir (exp(V/Vjr) - 1) reaches Imax. RevSlope and RevIntercept give the
    // tangent there, a straight line that meets the exponential in value and slope. RevVmin bounds
    // the exponent at -709, where exp is still nonzero in a double.
    if ((classes & kClassDiodes) && (m->Gsrev == 2 || m->Gdrev == 2)) {
        m->InvVjr = 1 / m->Vjr;
        m->RevVmin = -709 * m->Vjr;
        m->RevVmax = m->Vjr * std::log(m->Imax / m->Ir + 1);
        m->RevSlope = (m->Ir + m->Imax) * m->InvVjr;
        m->RevIntercept = m->Imax - m->RevSlope * m->RevVmax;
        if (m->Ir != 0)
            m->RevVcrit = pnjlim_critical(m->Vjr * std::log(m->Vjr / (std::sqrt(2.0) * m->Ir)));
    }
    if (classes & kClassTajima)
        m->TajimaK = 1 - (1 - std::exp(-m->Tm)) / m->Tm;
}

// The junction capacitance values of one side at temperature.
void junction_side(double CT, const GaAsN_InstData *d, const GaAsN_ModelData *m, double *CJ, double *QJ0)
{
    // CJ is the capacitance at the forward-bias corner Fc VbiT, and QJ0 a charge constant. With Fc
    // = M = 0.5, CJ = 1.414 CT and QJ0 = 1.375 CJ VbiT. M = 1 has its own form because b / (1 - M)
    // would divide by zero.
    const double b = 1 - m->Fc;
    if (m->M != 1) {
        *CJ = CT / std::pow(b, m->M);
        *QJ0 = *CJ * d->VbiT * (b / (1 - m->M) + m->Fc * (1 - m->M * m->Fc / (2 * b)));
    } else {
        *CJ = CT / b;
        *QJ0 = CT * d->VbiT * (std::log(b * d->VbiT) + 0.5);
    }
}

// The values of one instance at its temperature and scale; 5 after the
// report that its saturation current underflowed.
int initialize_instance(InstKnot *instance, GaAsN_ModelData *m, GaAsN_InstData *d, unsigned classes)
{
    const double T = d->TempGiven ? d->Temp : circuit_temperature();
    d->Temp = T;
    const double dT = T - m->Tnom, Vt = kBoltzmann * T / kCharge;
    // The scale is total width over the model's reference width: N = 4, W = 50, Ngf = 2, Ugw = 50
    // gives 2. With N zero the given area is used directly.
    const double s = d->N != 0 ? d->N * d->W / (m->Ngf * m->Ugw) : d->GivenArea;
    if (m->RgGiven)
        d->RgT = d->N != 0 && m->Rgmet != 0 ? m->Rg / s + m->Rgmet * d->W * m->Ngf / (d->N * m->Ugw)
                                            : m->Rg * (1 + m->Trg1 * dT);
    if (m->RsGiven)
        d->RsT = m->Rs * (1 + m->Trs1 * dT) / s;
    if (m->RdGiven)
        d->RdT = m->Rd * (1 + m->Trd1 * dT) / s;
    d->Area = s;
    // A zero resistance becomes 1e-4 because the loads divide by it, as hb_network does with 1 /
    // R.
    for (double *r : {&d->RsT, &d->RdT, &d->RgT})
        if (*r == 0)
            *r = 1e-4;
    const double nVt = m->N * Vt;
    d->InvNVt = 1 / nVt;
    d->NVtFloor = -709 * nVt;
    if ((classes & kClassCubic) && m->Idsmod == 2) {
        // The four coefficients expand the cubic in V - x, which moves the curve along the voltage
        // axis by x, and f scales the current by 1.01 to the power dT Betatce. For dT = 10 and
        // Betatce = -1, f is about 0.905.
        const double x = dT * m->Vtotc, f = std::pow(1.01, dT * m->Betatce);
        d->A0T = f * (m->A0 - x * m->A1 + x * x * m->A2 - x * x * x * m->A3);
        d->A1T = f * (m->A1 - 2 * x * m->A2 + 3 * x * x * m->A3);
        d->A2T = f * (m->A2 - 3 * x * m->A3);
        d->A3T = f * m->A3;
        if (ComputeMaxPinchoff(d->A0T, d->A1T, d->A2T, d->A3T, &d->CubicVmin, &d->CubicImin) != 0 &&
            model_warnings_on())
            PrintErrorMessages(kLevelWarning, "GaAsn", "    Curtice cubic model does not pinch off.\n\n");
    }
    const bool nominal = T == m->Tnom;
    if (!nominal) {
        d->IsT = m->Is * model_tscale_is(m->Tnom, T, m->Eg, m->N, m->Xti);
        // The floor grows with Imax so that Imax / IsT, used in the logarithm below, cannot
        // overflow. The early return leaves Initialized unset by this call.
        if (d->IsT <= 2.22507385850721e-306 * std::max(m->Imax, 1.0)) {
            PrintErrorMessages(kLevelError, "GaAsn", "    It's too cold.\n\n");
            return kLevelError;
        }
    } else {
        d->IsT = m->Is;
    }
    if (classes & kClassDiodes) {
        // As for the reverse diode, the exponential is continued by its tangent from the voltage
        // at which the current reaches Imax.
        d->FwdVmax = nVt * std::log(m->Imax / d->IsT + 1);
        d->FwdSlope = (m->Imax + d->IsT) * d->InvNVt;
        d->FwdIntercept = m->Imax - d->FwdSlope * d->FwdVmax;
        if (d->IsT != 0)
            d->FwdVcrit = pnjlim_critical(nVt * std::log(nVt / (std::sqrt(2.0) * d->IsT)));
    }
    if (classes & kClassJunction) {
        // VbiT comes first, because FcVbi, CapSlope and both junction_side calls read it.
        d->VbiT = nominal ? m->Pb : m->Pb * model_tscale_pb(m->Tnom, T, m->Pb);
        const double cap = model_tscale_cj(m->Tnom, T, m->Pb, m->M);
        d->CgsT = m->Cgs * cap;
        d->CgdT = m->Cgd * cap;
        d->FcVbi = m->Fc * d->VbiT;
        d->SqrtOneMinusFc = std::sqrt(1 - d->FcVbi / d->VbiT);
        d->CapSlope = m->M / (d->VbiT * (1 - m->Fc));
        junction_side(d->CgsT, d, m, &d->CgsJ, &d->QgsJ0);
        junction_side(d->CgdT, d, m, &d->CgdJ, &d->QgdJ0);
        // At the nominal temperature this factor is exactly 1, so CgsTq and CgdTq equal the model
        // values.
        const double tq = 1 + m->Tqm * (1 - d->VbiT / m->Pb + 4e-4 * dT);
        d->CgsTq = m->Cgs * tq;
        d->CgdTq = m->Cgd * tq;
    }
    if (!nominal && gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    d->Initialized = true;
    return 0;
}

// Zero Idss would divide the modified Materka current by zero; the repair
// happens once, here, rather than inside an evaluation.
void repair_idss(GaAsN_ModelData *m)
{
    if ((m->Idsmod == 8 || m->Idsmod == -100) && m->Idss == 0) {
        if (model_warnings_on())
            PrintErrorMessages(kLevelWarning, "Ids evaluation", "   zero Idss value is set to 1.0e-9.\n");
        m->Idss = 1e-9;
    }
}

} // namespace

int initialize_model(ModelKnot *knot, GaAsN_ModelData *m, unsigned classes)
{
    initialize_model_flags(m, classes);
    // The repair precedes the instance loop and writes to the model, so a later pass finds Idss
    // nonzero and does not warn again.
    repair_idss(m);
    int status = for_each_instance_of(knot, [&](InstKnot *instance) {
        return initialize_instance(instance, m, record_of<GaAsN_InstData>(instance), classes);
    });
    // Only the spectral bit is cleared here, whatever the status; the other bits stay as they
    // were.
    m->ReinitMask &= ~kClassSpectral;
    return status;
}

int InitializeGaAsNs(ModelKnot *first, int mode, int)
{
    if (mode < 1 || mode > 3)
        return 0;
    return for_each_model<GaAsN_ModelData>(first, [&](ModelKnot *knot, GaAsN_ModelData *m) {
        // Mode 3 derives everything, mode 2 the temperature-dependent diode and junction groups,
        // and mode 1 just the groups marked in each model's ReinitMask, skipping a model with
        // none. Resistances, area and IsT are recomputed for any model not skipped.
        unsigned classes = kClassAll;
        if (mode == 2)
            classes = kClassDiodes | kClassJunction | kClassSaturation;
        if (mode == 1) {
            classes = m->ReinitMask;
            if (classes == 0)
                return 0;
        }
        return initialize_model(knot, m, classes);
    });
}

} // namespace gaasn
