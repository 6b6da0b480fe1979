// The MOSFET's traits for the nonlinear kit (devices/nonlinear_support.h):
// its nodes, the variables of its one evaluation and the operating-point
// report. Every level shares them: the evaluation picks the level's kernel.
#pragma once

#include <array>
#include <cstddef>

#include "devices/mos/mosfet.h"
#include "devices/nonlinear_support.h"
#include "devices/nonlinear_tran_record.h"

namespace mosfet {

// The kind's nodes; the frequency map takes them in this order up to the
// charge node.
enum KindNode { kNodeD, kNodeDp, kNodeG, kNodeGp, kNodeS, kNodeSp, kNodeB, kNodeQ, kNodeD1, kNodeD2, kNodeCount };

// The variables of an evaluation: the inner drain, gate and bulk over the
// inner source, the charge node's voltage, and the power form's drain
// regions (accumulation D2-D', JFET D1-D2, drift D-D1) with the external
// drain over the inner source; then the voltages the other couplings are
// taken against: over the inner drain (the inverse mode) and over the bulk
// (the charge matrix).
enum KindVar { kVds, kVgs, kVbs, kVq, kVdm, kVjfet, kVepi, kVdse, kVbd, kVgd, kVsd, kVgb, kVdb, kVsb, kVarCount };

// The current branches: the bulk junctions, the channel (the inverse mode's
// transconductances drive it from S' to D'), the substrate current out of
// the kernel frame's drain into the bulk, the power form's drain regions.
enum KindBranch { kIbs, kIbd, kIds, kIsd, kIsubD, kIsubS, kIdm, kIjfet, kIepi, kBranchCount };
// The charge branches: the junction charges, Meyer's gate charges toward
// S', D' and B, the charge matrix's terminal charges, the power form's gate
// and drain charges.
enum KindCharge { kChBs, kChBd, kChGs, kChGd, kChGb, kChD, kChG, kChS, kChB, kChPowG, kChPowD, kChargeCount };

// The index of each coupling by its branch and variable, -1 for none.
template <int Branches, size_t Count>
constexpr auto coupling_index(const devices::nonlinear::Coupling (&couplings)[Count])
{
    std::array<std::array<signed char, kVarCount>, Branches> index{};
    for (auto &row : index)
        row.fill(-1);
    for (size_t k = 0; k < Count; ++k)
        index[(size_t)couplings[k].branch][(size_t)couplings[k].var] = (signed char)k;
    return index;
}

struct Kind {
    using Model = MosModel;
    using Instance = MosInstance;
    using Results = MosPoint;
    using NodePair = devices::nonlinear::NodePair;
    static constexpr const char *kName = "MOSFET";
    using Coupling = devices::nonlinear::Coupling;
    static constexpr int kVarCount = mosfet::kVarCount, kNodeCount = mosfet::kNodeCount,
                         kBranchCount = mosfet::kBranchCount, kChargeCount = mosfet::kChargeCount;
    // The power form's inner drain nodes D1 and D2 stay out of the map.
    static constexpr int kMappedNodeCount = kNodeQ + 1;
    static constexpr NodePair kVarNodes[kVarCount] = {{kNodeDp, kNodeSp}, {kNodeGp, kNodeSp}, {kNodeB, kNodeSp},
                                                      {kNodeQ, -1},       {kNodeD2, kNodeDp}, {kNodeD1, kNodeD2},
                                                      {kNodeD, kNodeD1},  {kNodeD, kNodeSp},  {kNodeB, kNodeDp},
                                                      {kNodeGp, kNodeDp}, {kNodeSp, kNodeDp}, {kNodeGp, kNodeB},
                                                      {kNodeDp, kNodeB},  {kNodeSp, kNodeB}};
    static constexpr NodePair kBranchNodes[kBranchCount] = {{kNodeB, kNodeSp},  {kNodeB, kNodeDp},  {kNodeDp, kNodeSp},
                                                            {kNodeSp, kNodeDp}, {kNodeDp, kNodeB},  {kNodeSp, kNodeB},
                                                            {kNodeD2, kNodeDp}, {kNodeD1, kNodeD2}, {kNodeD, kNodeD1}};
    static constexpr NodePair kChargeNodes[kChargeCount] = {
        {kNodeB, kNodeSp}, {kNodeB, kNodeDp}, {kNodeGp, kNodeSp}, {kNodeGp, kNodeDp}, {kNodeGp, kNodeB}, {kNodeDp, -1},
        {kNodeGp, -1},     {kNodeSp, -1},     {kNodeB, -1},       {kNodeGp, kNodeSp}, {kNodeD, kNodeSp}};
    // In CurrentCoupling and ChargeCoupling order.
    static constexpr Coupling kCurrentCouplings[kCurrentCouplingTotal] = {
        {kIbs, kVbs},   {kIbd, kVbd},   {kIds, kVds},   {kIds, kVgs},    {kIds, kVbs},   {kIsd, kVgd},
        {kIsd, kVbd},   {kIsubD, kVgs}, {kIsubD, kVds}, {kIsubD, kVbs},  {kIsubS, kVgd}, {kIsubS, kVsd},
        {kIsubS, kVbd}, {kIdm, kVdm},   {kIdm, kVgs},   {kIjfet, kVjfet}, {kIepi, kVepi}};
    static constexpr Coupling kChargeCouplings[kChargeCouplingTotal] = {
        {kChBs, kVbs},   {kChBd, kVbd},    {kChGs, kVgs},   {kChGd, kVgd},    {kChGb, kVgb}, {kChD, kVgb}, {kChD, kVdb},
        {kChD, kVsb},    {kChG, kVgb},     {kChG, kVdb},    {kChG, kVsb},     {kChS, kVgb},  {kChS, kVdb}, {kChS, kVsb},
        {kChB, kVgb},    {kChB, kVdb},     {kChB, kVsb},    {kChPowG, kVgs},  {kChPowG, kVdse},
        {kChPowD, kVgs}, {kChPowD, kVdse}};
    static int node_of(const Instance *j, int which)
    {
        static constexpr int MosInstance::*kNodes[kNodeCount] = {
            &MosInstance::DrainNode,  &MosInstance::DrainPrimeNode,  &MosInstance::GateNode,
            &MosInstance::GatePrimeNode, &MosInstance::SourceNode, &MosInstance::SourcePrimeNode,
            &MosInstance::BulkNode,   &MosInstance::NqsNode,         &MosInstance::Drain1Node,
            &MosInstance::Drain2Node};
        return j->*kNodes[which];
    }
    // The evaluation reports what it lacks (a missing temperature record)
    // with an empty point, so every instance is loaded.
    static bool ready(const Instance *) { return true; }
    // The request bits of evaluate_mosfet are the kit's flags.
    static void evaluate(const double *v, Results *r, Instance *j, const Model *m, int flags)
    {
        *r = evaluate_mosfet(v[kVds], v[kVgs], v[kVbs], j, m, flags, nqs_on(j) ? v[kVq] : 0.0);
        if (m->Idsmod == 9) {
            powmos_drain(j, m, v[kVgs], v[kVdm], v[kVjfet], v[kVepi], *r);
            if (flags & kWantCharges)
                powmos_charges(j, m, v[kVgs], v[kVdse], *r);
        }
    }

    // The current of each branch and the charge of each charge branch in an
    // evaluation (a MosPoint, or the smaller MosCurrents and MosMeyerPoint,
    // which leave out the fields they read 0 for). The inverse mode's channel
    // current is Ids; the substrate current is in Ibd or Ibs already, so its
    // branches carry none of their own; Meyer's gate capacitances have no
    // charge of their own (their currents are C dv/dt).
    template <typename Point> static double current(const Point &p, int b)
    {
        switch (b) {
        case kIbs: return p.Ibs;
        case kIbd: return p.Ibd;
        case kIds: return p.Ids;
        case kIdm:
        case kIjfet:
        case kIepi:
            if constexpr (requires { p.Idm; })
                return b == kIdm ? p.Idm : b == kIjfet ? p.Ijfet : p.Iepi;
            else
                return 0.0;
        default: return 0.0;
        }
    }
    template <typename Point> [[gnu::always_inline]] static double charge(const Point &p, int q)
    {
        switch (q) {
        case kChBs: return p.Qbs;
        case kChBd: return p.Qbd;
        case kChGs:
        case kChGd:
        case kChGb: return 0.0;
        default:
            if constexpr (requires { p.pow; }) {
                const double Q[] = {p.Qd, p.Qg, p.Qs, p.Qb, p.pow.Qg, p.pow.Qd};
                return Q[q - kChD];
            } else {
                return 0.0;
            }
        }
    }

    // The coupling of each branch and variable, -1 for none.
    static constexpr auto kCurrentIndex = coupling_index<kBranchCount>(kCurrentCouplings);
    static constexpr auto kChargeIndex = coupling_index<kChargeCount>(kChargeCouplings);
    // The value of each coupling in an evaluation (a MosPoint, or the
    // smaller MosCurrents and MosMeyerPoint, which have the junctions' and
    // the channel's alone).
    template <typename Point> static double current_slope(const Point &p, int b, int var)
    {
        const int k = kCurrentIndex[b][var];
        if constexpr (requires { p.Gbgs; })
            switch (k) {
            case kGbgs: return p.Gbgs;
            case kGbds: return p.Gbds;
            case kGbbs: return p.Gbbs;
            case kGbgsr: return p.Gbgsr;
            case kGbdsr: return p.Gbdsr;
            case kGbbsr: return p.Gbbsr;
            case kGdm: return p.Gdm;
            case kGmdm: return p.Gmdm;
            case kGjfet: return p.Gjfet;
            case kGepi: return p.Gepi;
            default: break;
            }
        switch (k) {
        case kGbs: return p.Gbs;
        case kGbd: return p.Gbd;
        case kGds: return p.Gds;
        case kGm: return p.Gm;
        case kGmbs: return p.Gmbs;
        case kGmr: return p.Gmr;
        case kGmbsr: return p.Gmbsr;
        default: return 0.0;
        }
    }
    // The same of the charge couplings (a MosMeyerPoint has the junctions'
    // and Meyer's alone).
    template <typename Point> [[gnu::always_inline]] static double charge_slope(const Point &p, int q, int var)
    {
        const int k = kChargeIndex[q][var];
        if constexpr (requires { p.Cggb; })
            switch (k) {
            case kQdg: return p.Cdgb;
            case kQdd: return p.Cddb;
            case kQds: return p.Cdsb;
            case kQgg: return p.Cggb;
            case kQgd: return p.Cgdb;
            case kQgs: return p.Cgsb;
            case kQsg: return p.Csgb;
            case kQsd: return p.Csdb;
            case kQss: return p.Cssb;
            case kQbg: return p.Cbgb;
            case kQbd: return p.Cbdb;
            case kQbs: return p.Cbsb;
            case kPowGg: return p.pow.Cgg;
            case kPowGd: return p.pow.Cgd;
            case kPowDg: return p.pow.Cdg;
            case kPowDd: return p.pow.Cdd;
            default: break;
            }
        switch (k) {
        case kCapbs: return p.Capbs;
        case kCapbd: return p.Capbd;
        case kCgs: return p.Cgsm;
        case kCgd: return p.Cgdm;
        case kCgb: return p.Cgbm;
        default: return 0.0;
        }
    }
    // The couplings of a model's forms: the substrate current of BSIM3 and
    // the power form, Meyer's capacitances or the charge matrix, the power
    // form's drain regions and charges.
    static bool coupling_active(const Model *m, int k, bool charge)
    {
        if (!charge)
            return k < kGbgs || (k <= kGbbsr ? bsim3_family(m) : m->Idsmod == 9);
        if (k <= kCapbd)
            return true;
        if (k <= kCgb)
            return !m->ChargeMatrix;
        return k <= kQbs ? m->ChargeMatrix : m->Idsmod == 9;
    }

    // DC: the bulk junctions limited on the solution (hook limit); the
    // channel and junction currents summed per inner node (D', S', B) and
    // kept as the terminal currents; the power form's drain regions after
    // them (the inverse mode's and the substrate's branches carry no current
    // of their own); levels 1 to 3 and NMOD evaluated with their polarity
    // and kernel resolved per model, into their currents alone and through
    // the repeat cache (hook dc_model); the couplings' slopes through the
    // inner-node sums (hook load_slopes), with the matrix for those levels
    // in one pass with their net currents (hook net_stamps); the series
    // resistances and the charge node last (hook linear_load).
    static constexpr int kNetBranches = kIds + 1;
    static constexpr bool kNetLeavingSums = true;
    // The DC load's fields lead the record (MosInstance), up to the repeat
    // cache's currents.
    static constexpr int kDcPrefetchBytes = offsetof(MosInstance, Repeat.point) + sizeof(MosCurrents);
    static constexpr bool kMarksBeforeSlopes = true;
    // The parameter sensitivities' DC currents (current_difference_quotient):
    // the net sums at D', B and S' in that order, then the power form's
    // drain regions.
    static constexpr int kSensitivityNetOrder[] = {kNodeDp, kNodeB, kNodeSp};
    // The inner nodes marked nonlinear one by one, the power form's drain
    // regions' with its JFET region (their nodes are ground without it).
    static constexpr int kMarkedBranches = 0;
    static constexpr int kMarkedNodes[] = {kNodeDp, kNodeSp, kNodeGp, kNodeB};
    static constexpr devices::nonlinear::NodeMark kMarkedWith[] = {{kNodeD1, kIjfet}, {kNodeD2, kIjfet}};
    // The smaller records of the per-model evaluation carry no current of
    // the power form's drain regions.
    template <typename Point> static constexpr bool carries(int b)
    {
        return b < kIdm || requires(const Point &p) { p.Idm; };
    }
    [[gnu::always_inline]] static void limit(Instance *j, const Model *m, double *x, int mode);
    [[gnu::always_inline]] static void limit_and_form(Instance *j, const Model *m, double *x, int mode, double *v);
    // The Newton update's limiting (entry dc_limiting): the two bulk
    // junctions' steps.
    static int limit_update(Instance *j, const Model *m, const double *x, double *dx);
    template <typename Load> static bool dc_model(const Model *m, Load load);
    static bool branch_present(const Instance *j, int b) { return b < kIsd || (b >= kIdm && j->activeG[kGdm]); }
    template <typename Point> static void terminal_currents(Instance *j, const Point &p)
    {
        j->IdDC = p.Ids - p.Ibd;
        j->IsDC = -(p.Ids + p.Ibs);
        j->IbDC = p.Ibd + p.Ibs;
    }
    template <typename Point> [[gnu::always_inline]] static void load_slopes(Instance *j, const Point &p);
    // Only the currents of the per-model evaluation (a MosCurrents) take it.
    template <typename Point>
        requires std::is_same_v<Point, MosCurrents>
    [[gnu::always_inline]] static void net_stamps(Instance *j, const devices::nonlinear::KindNodes<Kind> &nodes,
                                                  const Point &c, double *rhs, double *scale);
    static void linear_load(Instance *j, const Model *m, const double *x, double *rhs, double *scale, bool matrix);

    // The transient (devices/nonlinear_tran_record.h): the bulk junctions
    // limited against the last iterate and the inner voltages read once
    // (hook tran_limit_form); the record of each instance and iteration
    // (hook tran_record): at the initial point the currents alone of levels
    // 1 to 3 and NMOD through the repeat cache, at a time step of a Meyer
    // form the smaller Meyer record (through the repeat cache, or kept for
    // bypass: evaluated in place, or a copy of the kept one carried by the
    // bypass step), else the device bypass's carried last evaluation or the
    // whole record; the channel and junction currents summed per inner node, with
    // the current scale in the order D', B, S'. The stamps are in the
    // kind's form (hook tran_record_stamps): the initial point's currents
    // with their slopes, and a time step's Meyer record with its junction
    // charges and gate currents, each in one pass of the inner-node sums;
    // the whole record's stamps one by one, then at a time step its
    // junction charges with Meyer's gate currents or the charge matrix's
    // terminal charges, or at the initial point the charge node's diagonal.
    // The charges are the kit's over the tables below, into the inner-node
    // sums. The series resistances last (hook tran_record_linear).
    // The charge states: a charge-matrix model's gate, bulk, drain and
    // source charges, a Meyer model's two junction charges (and three dv/dt
    // slots for the gate's rates, hook tran_rate_states); the charge node's
    // Qcheq - Qdef and the power form's drain charge where there are.
    static int tran_states(const Instance *j, const Model *m)
    {
        return (m->ChargeMatrix ? 4 : 2) + (nqs_on(j) ? 1 : 0) + (m->Idsmod == 9 ? 1 : 0);
    }
    static constexpr int kTranStateCount = 4;
    // Meyer's form: the junction charges from their states (bulk-drain
    // first), then the gate's currents C dv/dt toward S', D' and B from the
    // rates of Vgs, Vgd and Vgb, their derivative-of-C terms by Vgs, Vbs and
    // Vds (by the type-normalised voltages, hence the polarity's sign)
    // stamped toward S', B and D'.
    static constexpr int kTranPairCharges[] = {kCapbd, kCapbs};
    static constexpr int kTranRateCharges[] = {kCgs, kCgd, kCgb};
    static constexpr int kTranRateStampOrder[] = {0, 2, 1};
    static constexpr int kTranRateSlopeVars[] = {kVgs, kVbs, kVds};
    static int tran_rate_states(const Instance *, const Model *m) { return m->ChargeMatrix ? 0 : 3; }
    template <typename Point> [[gnu::always_inline]] static double capacitance_slope(const Point &p, int i, int j)
    {
        return i == 0 ? p.dCgsm[j] : i == 1 ? p.dCgdm[j] : p.dCgbm[j];
    }
    static double rate_slope_sign(const Model *m) { return m->PMOS ? -1.0 : 1.0; }
    // The charge matrix: the terminal charges (the record holds the
    // junction charges in them) with the power form's gate and drain
    // charges summed at G', B, D' and S', and the power form's drain charge
    // at the external drain, whose scale S' takes too; the junction
    // capacitances and the matrix into the inner sums, the power form's
    // charges on their templates after them.
    static constexpr int kTranNodeCharges[] = {kChD, kChG, kChS, kChB, kChPowG, kChPowD};
    static constexpr devices::nonlinear::NodeChargeState kTranNodeChargeStates[] = {
        {kNodeGp}, {kNodeB}, {kNodeDp}, {kNodeSp}, {kNodeD, kNodeSp}};
    static bool tran_node_charge_present(const Instance *, const Model *m, int i) { return i < 4 || m->Idsmod == 9; }
    static constexpr int kTranNodeChargeSums[] = {kCapbd, kCapbs, kQdg, kQdd, kQds, kQgg, kQgd,
                                                  kQgs,   kQsg,   kQsd, kQss, kQbg, kQbd, kQbs};
    static constexpr int kTranNodeChargeTemplates[] = {kPowGg, kPowGd, kPowDg, kPowDd};
    static void tran_set_up(Instance *j, const Model *m, Tran2Data *tran);
    static constexpr int kTranNetScaleOrder[] = {kNodeDp, kNodeB, kNodeSp};
    static constexpr bool kTranOwnStamps = true;
    struct TranLoad;
    static TranLoad tran_context(Tran2Data *tran);
    // The transient's variables (option TranVariables): the inner voltages
    // after limiting with the drain, gate and bulk over the source; the gate
    // over the drain and the bulk (Meyer's rates) formed where a stamp reads
    // them; the power form's drain regions where the instance has them.
    struct TranVariables;
    [[gnu::always_inline]] static bool tran_limit_form(Instance *j, const Model *m, double *x, TranVariables &v);
    template <typename Stamp>
    [[gnu::always_inline]] static void tran_record(Instance *j, const Model *m, const TranLoad &load,
                                                   const TranVariables &v, bool limited, Stamp stamp);
    template <typename Point>
    [[gnu::always_inline]] static void tran_record_stamps(Instance *j, const Model *m, const TranLoad &load,
                                                          const Point &p, const TranVariables &v, double *rhs,
                                                          double *scale, bool matrix, bool step);
    static void tran_record_linear(Instance *j, const Model *m, const double *x, double *rhs, double *scale,
                                   bool matrix, bool step);

    // The piecewise-linear start sees the channel as a fixed conductance by
    // its region hint (hook pwl_conductance), then the series resistances
    // and the charge node.
    static constexpr Coupling kPwlBranches[] = {{kIds, kVds}};
    static constexpr bool kPwlMatrixOnly = true;
    static bool pwl_conductance(const Instance *j, const Model *, int, double *g)
    {
        if (j->Region != 1 && j->Region != 2 && j->Region != 3)
            return false;
        *g = j->Region == 3 ? 0.002 : 0.2;
        return true;
    }
    static void pwl_linear(Instance *j, const Model *m);

    // AC: the operating point again for a model changed since it was
    // taken; the substrate current stamped as one (its reference column
    // takes the negated sum of the three); the series resistances and the
    // charge node after the couplings.
    static bool ac_stale(const Model *m) { return m->OpPointStale != 0; }
    static void ac_done(Model *m) { m->OpPointStale = 0; }
    static bool ac_coupling(Instance *j, const Model *m, int k, double omega);
    static void ac_network(Instance *j, const Model *m, double omega);

    // The operating point's small-signal values, charges and the BSIM3,
    // power-form and charge-node values the AC load and the queries read.
    static void small_signal(Instance *j, const Results &p) { store_operating_point(j, p); }

    // Noise: the channel ("ids", its thermal noise following its
    // conductances or, for BSIM3 with Noimod 2 or 4, its inversion charge),
    // then the series resistances and the shunt resistance, white.
    static constexpr devices::nonlinear::ChannelNoiseDef kChannelNoise[] = {
        {"ids", {kNodeDp, kNodeSp}}, {"Rd", {kNodeD, kNodeDp}},   {"Rs", {kNodeS, kNodeSp}},
        {"Rg", {kNodeG, kNodeGp}},   {"Rds", {kNodeDp, kNodeSp}}};
    static bool noise_on(const Instance *j) { return j->NoiseOn; }
    static bool spectral(const Instance *j) { return j->ModeOn; }
    static bool noise_source_present(const Instance *j, const Model *m, int i);
    static double white_density(const Instance *j, const Model *m, int i);
    static double channel_density(Instance *j, const Model *m, const double *x, double f);
    // A BSIM3 size record that failed its check has no channel noise.
    static bool channel_noisy(const Instance *j, const Model *m)
    {
        return !bsim3_family(m) || (j->Bsim3Rec && j->Bsim3Rec->Complete);
    }
    static void channel_evaluate(const Instance *j, const Model *m, const double *v, Results *r);
    static void channel_kept(Instance *j, const Model *m, const Results &r);
    static double channel_modulation(const Model *m, const Results &r);
    static double channel_correlation(const Model *m, const Results &r);
    static double channel_current(const Results &r) { return r.Ids; }
    static double channel_strength(const Instance *j, const Model *m);
    static double channel_flicker(const Instance *j, const Model *m, const double *v, double I, double f);

    // The operating-point shift of the sensitivities (record_d_op_point,
    // devices/nonlinear_sensitivity.h): the stored small-signal record
    // differenced one-sidedly along Vgs, Vds and Vbs in that order, the
    // power form's along each node its evaluation reads (the inner nodes,
    // then its drift nodes and the external drain); the small-signal values
    // the AC currents read, with the charge node's or the power form's own
    // (hook add_op_point_difference), stamped as the AC load's currents of
    // the difference record (hook small_signal_currents, which the
    // parameter sensitivities' AC currents are too). Every level has its
    // record (temperature, BSIM1/BSIM2 size or BSIM3 size): an instance
    // without one has no operating point.
    static bool has_op_point(const Instance *j, const Model *) { return j->TempRec || j->Bsim3Rec || j->BsimRec; }
    static Results operating_record(const Instance *j);
    static constexpr int kOpPointVars[] = {kVgs, kVds, kVbs};
    static bool op_point_by_nodes(const Model *m) { return m->Idsmod == 9; }
    static constexpr int kOpPointNodes[] = {kNodeGp, kNodeDp, kNodeSp, kNodeB, kNodeD2, kNodeD1, kNodeD};
    static constexpr double MosPoint::*kOpPointFields[] = {
        &MosPoint::Gds,  &MosPoint::Gm,    &MosPoint::Gmbs,  &MosPoint::Gmr,  &MosPoint::Gmbsr, &MosPoint::Gbd,
        &MosPoint::Gbs,  &MosPoint::Capbd, &MosPoint::Capbs, &MosPoint::Cgsm, &MosPoint::Cgdm,  &MosPoint::Cgbm,
        &MosPoint::Cggb, &MosPoint::Cgdb,  &MosPoint::Cgsb,  &MosPoint::Cdgb, &MosPoint::Cddb,  &MosPoint::Cdsb,
        &MosPoint::Cbgb, &MosPoint::Cbdb,  &MosPoint::Cbsb};
    static void add_op_point_difference(const Model *m, Results &change, const Results &moved, const Results &stored,
                                        double factor);
    template <typename Voltage, typename Add>
    static void small_signal_currents(const Instance *j, const Model *m, const Results &p, double omega, Voltage v,
                                      Add add);

    // The report reads the charges' capacitances with the currents and
    // conductances.
    static constexpr int kReportFlags = 15;
    static constexpr int kReportCounts[4] = {27, 10, 8, 4};
    static const char *const kReportNames[27];
    static void report(const Instance *j, const Model *m, const Results &p, const double *x, double *values);
};

} // namespace mosfet

namespace mosfet {

// The tables list the couplings in the order of their names.
static_assert(devices::nonlinear::current_coupling<Kind>(kIbs, kVbs) == kGbs &&
              devices::nonlinear::current_coupling<Kind>(kIsd, kVbd) == kGmbsr &&
              devices::nonlinear::current_coupling<Kind>(kIsubS, kVbd) == kGbbsr &&
              devices::nonlinear::current_coupling<Kind>(kIepi, kVepi) == kGepi);
static_assert(Kind::kChargeIndex[kChBs][kVbs] == kCapbs && Kind::kChargeIndex[kChGb][kVgb] == kCgb &&
              Kind::kChargeIndex[kChB][kVsb] == kQbs && Kind::kChargeIndex[kChPowD][kVdse] == kPowDd);

} // namespace mosfet
