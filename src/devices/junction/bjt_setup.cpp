// Set-up of the bipolar transistor kinds: internal nodes, their names, the
// topology and the element templates, and the recompute pass that turns
// parameter changes into the area- and temperature-dependent values the
// evaluation reads.
#include <algorithm>
#include <cmath>
#include <string>

#include "devices/junction/bjt.h"
#include "devices/junction/junction.h"

namespace devices::bjt {

namespace {

// Set-up calls this for each pair without testing anything first: when the callback, the circuit
// or its Topology is absent, the call does nothing.
void topology(int a, int a_attached, int b, int b_attached, int kind)
{
    if (gDeviceServices.describe_topology && gCircuit && gCircuit->Topology)
        gDeviceServices.describe_topology(a, a_attached, b, b_attached, kind);
}

// The depletion constants of a junction above Fc·Vj: the capacitance grows
// linearly from CjFc with slope Slope, and Qconst makes the charge continuous
// there. An M that was not given is the 1/3 law.
void depletion_constants(double Cj, double Vj, double Fc, double M, bool M_given, double *CjFc, double *Slope,
                         double *Qconst)
{
    // Both the slope and the charge constant divide by o. The temperature evaluation caps Fc at
    // 0.99 before calling, so o stays at 0.01 or above.
    double o = 1 - Fc;
    // The general formula in the last branch, put at M = 1/3, gives (4/3) / 2 / (2/3) = 1 times
    // CjFc / Slope, which this branch writes directly. M = 1 needs its own branch because the
    // general formula divides by 1 - M; there the charge integral is a logarithm.
    if (!M_given) {
        *CjFc = Cj / std::cbrt(o);
        *Slope = 1 / (3 * o * Vj);
        *Qconst = *CjFc / *Slope;
    } else if (M == 1) {
        *CjFc = Cj / o;
        *Slope = 1 / (o * Vj);
        *Qconst = (std::log(o * Vj) + 0.5) * Vj * Cj;
    } else {
        *CjFc = Cj / std::pow(o, M);
        *Slope = M / (o * Vj);
        *Qconst = (M + 1) * (*CjFc / (2 * *Slope)) / (1 - M);
    }
}

// A junction potential at temperature T, with the warning and the floor of
// 1e-6 when the scaling drives it to zero or below.
double potential_at(const Model *m, double Tref, double T, double V, const char *name)
{
    // VT is the scaled junction potential here, not the thermal voltage, which this file writes as
    // Vt.
    double VT = V * model_tscale_pb(Tref, T, V);
    if (VT <= 0) {
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    Temperature adjusted parameter %s for BJT model %s\n"
                           "    is negative %11.3e due to unrealistically low value specified %10.3e, \n"
                           "    1.0e-6 will be used for this parameter at temperature %4.2fC.\n",
                           name, m->name, VT, V, T - kCelsiusToKelvin);
        // The result must stay above zero because the callers divide by it and, for a grading of
        // 1, take its logarithm. The evaluation then goes on; this case does not make the record
        // incomplete.
        VT = 1e-6;
    }
    return VT;
}

// The exponential branch of emission voltage nVt that reaches Imax at
// Vmax: its inverse emission voltage, floor and straight-line continuation.
void exponential_branch(double nVt, double log_ratio, double Imax, double *Vmax, double *Exp, double *Floor,
                        double *LinSlope)
{
    *Vmax = nVt * log_ratio;
    *Exp = 1 / nVt;
    *Floor = -709 * nVt;
    *LinSlope = Imax / nVt;
}

// Fills the temperature record of a model at the instance's temperature;
// false when it cannot be finished (an error was reported).
bool EvaluateBJTtemp(TempData *t, const Instance *b, const Model *m)
{
    // The recompute pass sets the instance's Temp and Vt before it asks for a record, so both are
    // current here.
    double T = b->Temp, Vt = b->Vt;
    bool kv = m->kind == Kind::KV;
    double Tref = kv ? m->Tamb : m->Tnom;
    t->T = T;
    // At the reference temperature the parameters are copied, not scaled by a factor near 1, so
    // the given values come through without rounding.
    if (T == Tref) {
        t->IseT = m->Ise;
        t->IscT = m->Isc;
        t->IssT = m->Iss;
        t->IsT = m->Is;
        // The KV kind has no separate gain here: its inverse gain is the ratio of the base to the
        // collector saturation current. Ibif = 1e-18 with Isf = 1e-16 gives 0.01, a gain of 100.
        t->InvBfT = kv ? m->Ibif / m->Isf : 1 / m->Bf;
        t->InvBrT = kv ? m->Ibir / m->Isr : 1 / m->Br;
    } else if (!kv) {
        double f1 = model_tscale_is(Tref, T, m->Eg, 1, m->Xti);
        // The gain grows as (T / Tref)^Xtb: with Xtb = 1.5 and T / Tref = 1.1, beta is about
        // 1.154. The inverse gains and both leakage currents are divided by it.
        double beta = m->Xtb == 0 ? 1 : std::pow(T / Tref, m->Xtb);
        t->IsT = m->Is * f1;
        // Passing this test keeps Imax / IsT below about 4.5e305, so the quotient does not
        // overflow and its logarithm stays below about 704, within the range of a double's
        // exponential.
        if (t->IsT <= std::max(m->Imax, 1.0) * 2.22507385850721e-306) {
            PrintErrorMessages(kLevelError, "BJT", "    It's too cold.\n\n");
            return false;
        }
        t->InvBfT = 1 / (beta * m->Bf);
        t->InvBrT = 1 / (beta * m->Br);
        // Leakage follows the saturation current's factor raised to 1 / Ne. A zero Ise is kept as
        // an exact zero, which the branch set-up further down tests.
        t->IseT = m->Ise == 0 ? 0 : m->Ise * std::pow(f1, 1 / m->Ne) / beta;
        t->IscT = m->Isc == 0 ? 0 : m->Isc * std::pow(f1, 1 / m->Nc) / beta;
        t->IssT = m->Iss * model_tscale_is(Tref, T, m->Eg, m->Ns, m->Xti);
    } else {
        if (m->Isr <= std::max(m->Imax, 1.0) * 2.22507385850721e-306) {
            PrintErrorMessages(kLevelError, "BJT", "    It's too cold.\n\n");
            return false;
        }
        // The KV currents pass unscaled at every temperature. Its exponentials still follow
        // temperature through Vt, and its junction potentials and capacitances are scaled below
        // like those of the other kinds.
        t->IsT = m->Is;
        t->InvBfT = m->Ibif / m->Isf;
        t->InvBrT = m->Ibir / m->Isr;
        t->IseT = m->Ise;
        t->IscT = m->Isc;
        t->IssT = m->Iss;
    }
    // From here on both kinds share the code: KV has separate forward and reverse saturation
    // currents, the others use one scaled current for both directions.
    double Sf = kv ? m->Isf : t->IsT, Sr = kv ? m->Isr : t->IsT;
    // Tests whether Imax / Sf would come near overflow without forming the quotient. The Sf < 1
    // condition comes first so that the product itself cannot overflow.
    if (Sf < 1 && Sf * 1.79769313486231e306 < m->Imax) {
        PrintErrorMessages(kLevelError, "BJT", "    Explosion current too large in BJT model %s.\n\n", m->name);
        return false;
    }
    // The logarithm is the number of emission voltages needed to reach Imax. With Imax = 1, Sf =
    // 1e-16 and an emission voltage of 0.02585, lf is 36.84, VmaxF is 0.952 and LinOffF is -35.84.
    // At VmaxF the line gives 36.84 - 35.84 = 1 = Imax, so value and slope both join the
    // exponential smoothly.
    double lf = std::log(m->Imax / Sf), lr = std::log(m->Imax / Sr);
    t->LinOffF = (1 - lf) * m->Imax;
    t->LinOffR = (1 - lr) * m->Imax;
    exponential_branch(m->Nf * Vt, lf, m->Imax, &t->VmaxF, &t->ExpF, &t->FloorF, &t->LinSlopeF);
    exponential_branch(m->Nr * Vt, lr, m->Imax, &t->VmaxR, &t->ExpR, &t->FloorR, &t->LinSlopeR);
    if (kv) {
        double lbf = std::log(m->Imax / m->Ibif), lbr = std::log(m->Imax / m->Ibir);
        t->LinOffBF = (1 - lbf) * m->Imax;
        t->LinOffBR = (1 - lbr) * m->Imax;
        exponential_branch(m->Nbf * Vt, lbf, m->Imax, &t->VmaxBF, &t->ExpBF, &t->FloorBF, &t->LinSlopeBF);
        exponential_branch(m->Nbr * Vt, lbr, m->Imax, &t->VmaxBR, &t->ExpBR, &t->FloorBR, &t->LinSlopeBR);
    }
    // Both tests are needed: a nonzero Ise can still underflow to zero when scaled, and the
    // logarithm would then be infinite. When skipped, the leakage fields keep the zeros of the
    // fresh record.
    if (m->Ise != 0 && t->IseT != 0) {
        double l = std::log(m->Imax / t->IseT);
        t->LinOffLeakBE = (1 - l) * m->Imax;
        exponential_branch(m->Ne * Vt, l, m->Imax, &t->VmaxLeakBE, &t->ExpLeakBE, &t->FloorLeakBE,
                           &t->LinSlopeLeakBE);
    }
    if (m->Isc != 0 && t->IscT != 0) {
        double l = std::log(m->Imax / t->IscT);
        t->LinOffLeakBC = (1 - l) * m->Imax;
        exponential_branch(m->Nc * Vt, l, m->Imax, &t->VmaxLeakBC, &t->ExpLeakBC, &t->FloorLeakBC,
                           &t->LinSlopeLeakBC);
    }
    // The linearised capacitance above Fc·Vj starts at Cj / (1 - Fc)^M: at
    // Fc = 1 it would be infinite, so the threshold stops at 0.99.
    const double Fc = std::min(m->Fc, 0.99);
    // The scaled potential comes first because the threshold and the depletion constants use it.
    // The capacitance scaling on the next line takes the unscaled Vje instead. With Fc = 0.5 and
    // VjeT = 0.75 the threshold FcVje is 0.375.
    t->VjeT = potential_at(m, Tref, T, m->Vje, "Vje");
    t->CjeT = T == Tref ? m->Cje : m->Cje * model_tscale_cj(Tref, T, m->Vje, m->Mje);
    t->FcVje = Fc * t->VjeT;
    depletion_constants(t->CjeT, t->VjeT, Fc, m->Mje, m->has(kMjeGiven), &t->CjeFc, &t->SlopeBE, &t->QconstBE);
    t->VjcT = potential_at(m, Tref, T, m->Vjc, "Vjc");
    t->CjcT = T == Tref ? m->Cjc : m->Cjc * model_tscale_cj(Tref, T, m->Vjc, m->Mjc);
    t->FcVjc = Fc * t->VjcT;
    depletion_constants(t->CjcT, t->VjcT, Fc, m->Mjc, m->has(kMjcGiven), &t->CjcFc, &t->SlopeBC, &t->QconstBC);
    t->VjsT = potential_at(m, Tref, T, m->Vjs, "Vjs");
    t->CjsT = T == Tref ? m->Cjs : m->Cjs * model_tscale_cj(Tref, T, m->Vjs, m->Mjs);
    // The substrate junction has no Fc: its constants are the depletion formulas at Fc = 0, with
    // the sign of the charge constant reversed. For Mjs = 0.5, VjsT = 0.75 and CjsT = 1, SlopeS is
    // 0.667 and QconstS is -2.25. An Mjs that is zero or not given leaves both constants unset, as
    // a zero slope could not be divided by.
    t->CjsLin = t->CjsT;
    if (m->has(kMjsGiven) && m->Mjs == 1) {
        t->SlopeS = 1 / t->VjsT;
        t->QconstS = -(std::log(t->VjsT) + 0.5) * t->CjsT * t->VjsT;
    } else if (m->has(kMjsGiven) && m->Mjs != 0) {
        t->SlopeS = m->Mjs / t->VjsT;
        t->QconstS = -(m->Mjs + 1) * (t->CjsT / (2 * t->SlopeS)) / (1 - m->Mjs);
    }
    // Solutions found with the former values no longer belong to this model, so their valid marks
    // are cleared. An evaluation that fails returns before this point.
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return true;
}

// The record of the model at the instance's temperature, shared by the
// instances at that temperature and evaluated once per recompute pass; null
// on exhausted memory. Records are kept until the model goes, so instances
// that a pass does not visit never hold a freed record.
TempData *temperature_record(Model *m, const Instance *b)
{
    // Follows the link to be filled, so that a new record is appended at the end of the list, or
    // becomes its head when the list is empty.
    TempData **tail = &m->tempList;
    for (TempData *t = m->tempList; t; t = t->next) {
        // The match is exact: temperatures that differ in the last bit get separate records.
        if (t->T == b->Temp) {
            if (t->pass != m->recompute_pass) {
                // A stale record is refilled in place, so pointers held by other instances stay
                // good. The link is saved first because clearing the record would cut off the rest
                // of the list.
                TempData *next = t->next;
                *t = TempData{};
                t->next = next;
                t->pass = m->recompute_pass;
                // A failure is remembered in the record together with the pass number, so later
                // instances at this temperature see it without evaluating, or reporting, again.
                t->complete = EvaluateBJTtemp(t, b, m);
            }
            return t;
        }
        tail = &t->next;
    }
    TempData *t = static_cast<TempData *>(qcl_calloc(1, sizeof(TempData)));
    if (!t) {
        raise_memory_error();
        return nullptr;
    }
    *tail = t;
    t->pass = m->recompute_pass;
    t->complete = EvaluateBJTtemp(t, b, m);
    return t;
}

// The voltage at which an exponential junction of saturation current S bends most sharply, n ln(n
// / (√2 S)) with n the emission voltage. For n = 0.02585 and S = 1e-16 it is about 0.849. A zero
// current or an unset exponent gives 0 instead of a division by zero.
double critical_voltage(double S, double Exp)
{
    if (S == 0 || Exp == 0)
        return 0;
    double n = 1 / Exp;
    return n * std::log(n / (std::sqrt(2.0) * S));
}

} // namespace

// The recompute pass of one model over the instances of the chain given (a
// change of one instance queues that instance alone). Every derived value of
// those instances and of their temperature records is rebuilt from the
// parameters whenever any bit is raised, so no value goes stale whatever
// parameter changed; the bits still tell the small-signal load what moved.
void recompute_model(ModelKnot *knot, unsigned mask)
{
    Model *m = knot->model_data ? model_of(knot) : nullptr;
    if (!m || mask == 0)
        return;
    bool split = m->base_resistance() && m->Xcjc != 1;
    // The flag is written both ways, so a parameter changed back also clears it.
    m->flags = split ? (m->flags | kSplitCbc) : (m->flags & ~kSplitCbc);
    // An Early voltage that is absent or infinite becomes an inverse of zero, so its term
    // vanishes; Vaf = 50 gives 0.02.
    m->InvVaf = m->has(kVafGiven) && m->Vaf < kInfinite ? 1 / m->Vaf : 0;
    m->InvVar = m->has(kVarGiven) && m->Var < kInfinite ? 1 / m->Var : 0;
    if (m->has(kVtfGiven)) {
        // The constant is ln 2, and the floor is the voltage at which the exponent reaches -709 in
        // magnitude. Vtf = 2 gives a factor of 0.3466 and a floor of about -2046.
        m->TfVbcFactor = 0.6931471805599453 / m->Vtf;
        m->TfVbcFloor = -709 / std::fabs(m->TfVbcFactor);
    }
    bool modulation = m->has(kVtfGiven) && m->Xtf != 0;
    m->flags = modulation ? (m->flags | kTfModulation) : (m->flags & ~kTfModulation);
    // Must precede the loop: the new number is what marks existing temperature records as stale.
    // The first instance at a temperature refills its record and the next ones share it.
    ++m->recompute_pass;
    for_each_instance_of(knot, [&](InstKnot *instance) {
        Instance *b = instance_of(instance);
        // An instance without its own temperature takes the circuit's again on each pass, so it
        // follows a change of the circuit temperature.
        if (b->TempGiven) {
            b->Vt = b->Temp * kBoltzmann / kCharge;
        } else {
            b->Temp = circuit_temperature();
            b->Vt = gCircuit ? gCircuit->KT_q : b->Temp * kBoltzmann / kCharge;
        }
        b->tempData = temperature_record(m, b);
        // This leaves the lambda, not the pass: the instance keeps its earlier area-dependent
        // values and the loop goes on to the next one.
        if (!b->tempData || !b->tempData->complete)
            return;
        const TempData *t = b->tempData;
        double A = b->Area;
        b->InvIkfA = m->has(kIkfGiven) && m->Ikf < kInfinite ? 1 / (m->Ikf * A) : 0;
        b->InvIkrA = m->has(kIkrGiven) && m->Ikr < kInfinite ? 1 / (m->Ikr * A) : 0;
        b->ItfA = m->Itf * A;
        // A resistance given as zero still has its internal node, so it becomes a large finite
        // conductance of 10000, whatever the area. Otherwise conductance grows with area: Rc = 10
        // and A = 2 give 0.2.
        b->gRc = !m->has(kRcGiven) ? 0 : m->Rc == 0 ? 10000 : A / m->Rc;
        b->gRe = !m->has(kReGiven) ? 0 : m->Re == 0 ? 10000 : A / m->Re;
        b->RbArea = m->Rb / A;
        b->RbmArea = m->Rbm == 0 ? 1e-4 : m->Rbm / A;
        // The infinite value is kept exactly, not multiplied by the area, so comparisons with
        // kInfinite still hold.
        b->IrbA = m->Irb < kInfinite ? m->Irb * A : kInfinite;
        b->GbFixed = m->Rb != 0 ? A / m->Rb : 0;
        // With crowding the base conductance depends on the bias, so the present value is left
        // alone here.
        if (!b->hasCrowding)
            b->G[kGRb] = b->GbFixed;
        b->IseA = A * t->IseT;
        b->IscA = A * t->IscT;
        b->IssA = A * t->IssT;
        // The critical voltages use currents already scaled by area: doubling the area lowers them
        // by ln 2 emission voltages, about 0.018 V at 0.02585.
        double Sf, Sr;
        if (m->kind == Kind::KV) {
            b->IsfA = A * m->Isf;
            b->IsrA = A * m->Isr;
            b->IbifA = A * m->Ibif;
            b->IbirA = A * m->Ibir;
            Sf = b->IsfA;
            Sr = b->IsrA;
        } else {
            b->IsA = A * t->IsT;
            Sf = Sr = b->IsA;
        }
        b->VcritBE = critical_voltage(Sf, t->ExpF);
        b->VcritBC = critical_voltage(Sr, t->ExpR);
    });
}

int InitializeBJTs(ModelKnot *first, int mode, int)
{
    for_each_model<Model>(first, [&](ModelKnot *knot, Model *m) {
        // Mode 1 handles the changes queued on the model, mode 2 a temperature change and mode 3
        // everything; any other mode leaves the model untouched.
        unsigned mask = mode == 1 ? m->RecalcPending : mode == 2 ? kRecalcTemperature : mode == 3 ? kRecalcAll : 0;
        if (mask == 0)
            return;
        recompute_model(knot, mask);
        // The listed bits are done with once the values are rebuilt; whatever else the mask holds
        // stays raised.
        m->RecalcPending = mask & ~(kRecalcCbcSplit | kRecalcEarly | kRecalcCs | kRecalcCe | kRecalcCc |
                                    kRecalcTf | kRecalcBeta | kRecalcSat | kRecalcLeakBE | kRecalcLeakBC |
                                    kRecalcFwd | kRecalcRev | kRecalcArea);
    });
    // The recompute pass returns nothing, so failure is told through the circuit's ErrorLevel;
    // levels below 4 are returned as 0.
    return gCircuit && gCircuit->ErrorLevel >= 4 ? gCircuit->ErrorLevel : 0;
}

// Must run before SetUpBJTs, which binds the node numbers taken here. A number of 0 means that the
// terminal has no internal node.
int PreSetUpBJTs(ModelKnot *first)
{
    for_each_record(first, [](InstKnot *, Instance *b, Model *m) {
        // What counts is whether the resistance was given, not its value, matching the conductance
        // the recompute pass derives for a given zero.
        b->hasRc = m->has(kRcGiven);
        b->hasRb = m->base_resistance();
        b->hasRe = m->has(kReGiven);
        b->hasCrowding = b->hasRb && m->has(kRbCrowdingGiven);
        b->hasSplit = b->hasRb && m->Xcjc != 1;
        b->internalC = b->hasRc ? junction_take_internal_node() : 0;
        b->internalB = b->hasRb ? junction_take_internal_node() : 0;
        b->internalE = b->hasRe ? junction_take_internal_node() : 0;
    });
    return 0;
}

int SetUpBJTs(ModelKnot *first)
{
    CircuitData *c = gCircuit;
    if (!c || !c->Matrix)
        return 0;
    SparseMatrix *matrix = c->Matrix;
    for_each_record(first, [&](InstKnot *instance, Instance *b, Model *m) {
        const char *path = instance_path(instance);
        b->knot = instance;
        b->node[kC] = node_of(instance, 0);
        b->node[kB] = node_of(instance, 1);
        b->node[kE] = node_of(instance, 2);
        // A device with three terminals has its substrate on node 0.
        b->node[kS] = instance->node_count >= 4 ? node_of(instance, 3) : 0;
        // Without a resistance the internal node is the terminal itself, so the templates below
        // can address internal nodes in every case.
        auto internal = [&](int number, int outside, const char *suffix) {
            return number == 0 ? outside : junction_bind_internal_node(number, path, suffix);
        };
        b->node[kCI] = internal(b->internalC, b->node[kC], ".c");
        b->node[kBI] = internal(b->internalB, b->node[kB], ".b");
        b->node[kEI] = internal(b->internalE, b->node[kE], ".e");
        b->node[kSX] = substrate_from(b, m);
        topology(b->node[kE], 1, b->node[kB], 1, 1);
        topology(b->node[kE], 0, b->node[kC], 0, 1);
        // In a lateral device the substrate junction lies at the base instead of the collector.
        topology(m->Lateral ? b->node[kB] : b->node[kC], 1, b->node[kS], 1, 0);
        if (b->SpectralMode || m->has(kOperatingLimitsGiven))
            for (int node : {b->node[kCI], b->node[kBI], b->node[kEI], b->node[kS], b->node[kB]})
                mark_needs_waveform(node);
        if (m->has(kOperatingLimitsGiven)) {
            mark_needs_waveform(b->node[kC]);
            mark_needs_waveform(b->node[kE]);
        }
        spGetAdmittance(matrix, b->node[kBI], b->node[kEI], &b->tmplG[kGBE]);
        // The first node pair names the rows the current enters and leaves, the second the
        // controlling voltage: here the base-emitter current as it depends on the base-collector
        // voltage.
        spGetQuartet(matrix, b->node[kBI], b->node[kEI], b->node[kBI], b->node[kCI], &b->tmplG[kGBEc]);
        spGetQuartet(matrix, b->node[kCI], b->node[kEI], b->node[kBI], b->node[kEI], &b->tmplG[kGGm]);
        spGetQuartet(matrix, b->node[kCI], b->node[kEI], b->node[kBI], b->node[kCI], &b->tmplG[kGCEc]);
        spGetAdmittance(matrix, substrate_from(b, m), b->node[kS], &b->tmplG[kGSub]);
        if (b->hasRc)
            spGetAdmittance(matrix, b->node[kC], b->node[kCI], &b->tmplG[kGRc]);
        if (b->hasRb)
            spGetAdmittance(matrix, b->node[kB], b->node[kBI], &b->tmplG[kGRb]);
        if (b->hasRe)
            spGetAdmittance(matrix, b->node[kE], b->node[kEI], &b->tmplG[kGRe]);
        // A bias-dependent base resistance carries a current that also varies with both junction
        // voltages, hence two more quartets across it.
        if (b->hasCrowding) {
            spGetQuartet(matrix, b->node[kB], b->node[kBI], b->node[kBI], b->node[kEI], &b->tmplG[kGRbBE]);
            spGetQuartet(matrix, b->node[kB], b->node[kBI], b->node[kBI], b->node[kCI], &b->tmplG[kGRbBC]);
        }
        spGetAdmittance(matrix, b->node[kBI], b->node[kCI], &b->tmplC[kCBC]);
        if (b->hasSplit)
            spGetAdmittance(matrix, b->node[kB], b->node[kCI], &b->tmplC[kCBCx]);
        // These capacitances sit at the same matrix positions as the conductances, so they share
        // the element pointers. The copies must follow the calls that fill the conductance
        // templates.
        b->tmplC[kCBE] = b->tmplG[kGBE];
        b->tmplC[kCBEc] = b->tmplG[kGBEc];
        b->tmplC[kCSub] = b->tmplG[kGSub];
        // Everything starts active, then the optional elements are switched by the same flags that
        // decided whether their templates were fetched.
        std::fill(std::begin(b->activeG), std::end(b->activeG), true);
        std::fill(std::begin(b->activeC), std::end(b->activeC), true);
        b->activeG[kGRc] = b->hasRc;
        b->activeG[kGRb] = b->hasRb;
        b->activeG[kGRbBE] = b->activeG[kGRbBC] = b->hasCrowding;
        b->activeG[kGRe] = b->hasRe;
        b->activeC[kCBCx] = b->hasSplit;
    });
    return 0;
}

int AC_SetUpBJTs(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_bjt(first, [](InstKnot *, Instance *b, Model *) {
        // A null Plus1 marks a template not yet fetched, so elements obtained by SetUpBJTs are
        // kept and a repeated call changes nothing.
        if (!b->tmplC[kCBC].Plus1)
            spGetAdmittance(gCircuit->Matrix, b->node[kBI], b->node[kCI], &b->tmplC[kCBC]);
        if (b->hasSplit && !b->tmplC[kCBCx].Plus1)
            spGetAdmittance(gCircuit->Matrix, b->node[kB], b->node[kCI], &b->tmplC[kCBCx]);
    });
    return 0;
}

} // namespace devices::bjt
