// The bipolar transistor kinds BJT (Gummel-Poon) and KV_BJT2 (separate
// forward and reverse transport and base saturation currents): their model,
// instance and per-temperature records, shared by the model data, set-up,
// evaluation, loads, sensitivities and noise units. Internal to the folder.
#pragma once
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"

struct SpectralVector;
struct Tran2Data;
struct TranDescriptor;

extern DeviceDescriptor gBJT_Descriptor;
extern DeviceDescriptor gKVBJT2_Descriptor;

namespace devices::bjt {

constexpr double kBoltzmann = 1.380658e-23;
constexpr double kCharge = 1.60217733e-19;
constexpr double kTwoCharge = 3.20435466e-19;
// A voltage or current that was not given stands for infinity as this value.
constexpr double kInfinite = 1.79769313486231e308;
constexpr double kMinConductance = 1e-12;

// Model flag bits.
constexpr unsigned kPNP = 1u << 0;
constexpr unsigned kVafGiven = 1u << 1;
constexpr unsigned kVarGiven = 1u << 2;
constexpr unsigned kIkfGiven = 1u << 3;
constexpr unsigned kIkrGiven = 1u << 4;
constexpr unsigned kMjeGiven = 1u << 5;
constexpr unsigned kMjcGiven = 1u << 6;
constexpr unsigned kMjsGiven = 1u << 7;
constexpr unsigned kVtfGiven = 1u << 8;
constexpr unsigned kRcGiven = 1u << 9;
constexpr unsigned kRbGiven = 1u << 10;
constexpr unsigned kReGiven = 1u << 11;
constexpr unsigned kSplitCbc = 1u << 12;
constexpr unsigned kPtfGiven = 1u << 13;
constexpr unsigned kTfModulation = 1u << 14;
constexpr unsigned kRbCrowdingGiven = 1u << 15;
constexpr unsigned kSecured = 1u << 17;
constexpr unsigned kOperatingLimitsGiven = 1u << 18;

// Recompute bits: what a parameter change makes the Initialize entry redo.
constexpr unsigned kRecalcCbcSplit = 0x1;
constexpr unsigned kRecalcEarly = 0x2;
constexpr unsigned kRecalcCs = 0x4;
constexpr unsigned kRecalcCe = 0x8;
constexpr unsigned kRecalcCc = 0x10;
constexpr unsigned kRecalcTf = 0x20;
constexpr unsigned kRecalcBeta = 0x40;
constexpr unsigned kRecalcSat = 0x80;
constexpr unsigned kRecalcLeakBE = 0x100;
constexpr unsigned kRecalcLeakBC = 0x200;
constexpr unsigned kRecalcFwd = 0x400;
constexpr unsigned kRecalcRev = 0x800;
constexpr unsigned kRecalcArea = 0x1000;
constexpr unsigned kRecalcExcessPhase = 0x2000;
constexpr unsigned kRecalcTransit = 0x4000;
constexpr unsigned kRecalcTemperature = 0xFDC;
constexpr unsigned kRecalcAll = 0x7FFF;
// The changes after which the small-signal values must be evaluated anew.
constexpr unsigned kRecalcSmallSignal = 0x403D;

enum class Kind : int { GummelPoon = 1, KV = 2 };

struct TempData {
    double T;
    double IsT;
    double InvBfT, InvBrT;
    double LinOffLeakBE, LinOffLeakBC;
    double VmaxLeakBE, VmaxLeakBC;
    double VmaxF, VmaxBF, VmaxBR, VmaxR;
    double VjeT, FcVje, SlopeBE, QconstBE;
    double VjcT, FcVjc, SlopeBC, QconstBC;
    double LinOffF, LinOffR, LinOffBF, LinOffBR;
    double VjsT, SlopeS, QconstS;
    double CjeT, CjcT, CjsT;
    double CjeFc, CjcFc, CjsLin;
    double ExpF, ExpR, ExpBF, ExpBR;
    double FloorF, FloorBF, FloorBR, FloorR;
    double LinSlopeF, LinSlopeBF, LinSlopeR, LinSlopeBR, LinSlopeLeakBE, LinSlopeLeakBC;
    double ExpLeakBE, ExpLeakBC;
    double FloorLeakBE, FloorLeakBC;
    double IseT, IscT, IssT;
    TempData *next;
    unsigned pass; // the model's recompute pass that evaluated it
    bool complete; // false when the record could not be finished (too cold, explosion current)
};

struct Model {
    char *name;
    double Tnom; // first double after the name, as the model cards keep it
    double Is, Bf, Nf, Vaf, Ikf, Br, Nr, Var, Ikr, Imax, Ne, Nc, Ise, Isc, Rb, Irb, Rbm, Re, Rc;
    double Cje, Vje, Mje, Cjc, Vjc, Mjc, Xcjc, Cjs, Vjs, Mjs, Fc, Tf, Xtf, Vtf, Itf, Ptf, Tr;
    double Xtb, Eg, Xti, Kf, Af, Kb, Ab, Fb, Isf, Isr, Ibif, Ibir, Nbf, Nbr, Tamb;
    double reserved[14]; // ids 1057-1070: accepted, no table names them
    double wVsubfwd, wBvsub, wBvbe, wBvbc, wVbcfwd, wIbmax, wIcmax, wPmax;
    double InvVaf, InvVar;
    double TfVbcFactor, TfVbcFloor;
    int ExcessPhase;
    unsigned flags;
    Kind kind;
    unsigned RecalcPending;
    unsigned RecalcSinceAC;
    double Nk, Iss, Ns, Ffe;
    TempData *tempList;
    unsigned recompute_pass;
    // Transient excess phase (kept for the transient pass).
    double ExcessTd, ExcessC2, ExcessC1, ExcessC0;
    bool polarity_given; // NPN, PNP or Type given in the model card
    // The model card's switches: the approximate 1/q1 (linear in the junction
    // voltages), the lateral device (substrate on the base) and the base
    // resistance model.
    bool Approxqb, Lateral, RbModel;

    bool has(unsigned bit) const { return (flags & bit) != 0; }
    bool pnp() const { return has(kPNP); }
    bool base_resistance() const { return has(kRbGiven) && Rb != 0; }
};

// The branch voltages of one evaluation, in circuit polarity.
struct Bias {
    double Vbb, Vbe, Vbc, Vsub;
};

// The outputs of one evaluation.
struct Result {
    double Ic, Ib;
    double Qbe, Qbc, Qbx, Qcs;
    double dIc_dVbc, gm, dIb_dVbc, Gbe;
    double Cbe, Cbc, Cbcx, dQbe_dVbc, Ccs;
    double Ibx, Gb;
    double dIbx_dVbe, dIbx_dVbc;
    double Isub, gsub;
};

// The nodes of an instance: the terminals, the internal nodes (an internal
// node is its terminal where its resistance is absent) and the substrate;
// kSX, the substrate junction's inner end (the internal base of a lateral
// device, else the internal collector), repeats one of them.
enum : int { kC, kCI, kB, kBI, kE, kEI, kS, kSX };
constexpr int kNodeCount = 7; // the distinct nodes, kSX not counted

// The controlling voltages: across the base resistance, the two junctions,
// the substrate junction, the collector and emitter resistances and the
// external base-collector junction.
enum : int { kVbb, kVbe, kVbc, kVsub, kVrc, kVre, kVbx, kVarCount };
// The current branches and the charges (in the order of their transient
// states).
enum : int { kIc, kIb, kIsub, kIrc, kIbx, kIre, kBranchCount };
enum : int { kQbe, kQcs, kQbc, kQbx, kChargeCount };
constexpr nonlinear::NodePair kVarNodes[kVarCount] = {{kB, kBI},  {kBI, kEI}, {kBI, kCI}, {kSX, kS},
                                                      {kCI, kC}, {kEI, kE},  {kB, kCI}};
constexpr nonlinear::NodePair kBranchNodes[kBranchCount] = {{kCI, kEI}, {kBI, kEI}, {kSX, kS},
                                                            {kCI, kC},  {kB, kBI},  {kEI, kE}};
constexpr nonlinear::NodePair kChargeNodes[kChargeCount] = {{kBI, kEI}, {kSX, kS}, {kBI, kCI}, {kB, kCI}};
// Every derivative the loads stamp, in the order they stamp them; the charge
// couplings of the base-emitter and substrate junctions share the
// templates of their currents' couplings.
using nonlinear::Coupling;
constexpr Coupling kCurrentCouplings[] = {{kIc, kVbc},   {kIb, kVbe},  {kIc, kVbe},  {kIb, kVbc},
                                          {kIsub, kVsub}, {kIrc, kVrc}, {kIbx, kVbb}, {kIbx, kVbe},
                                          {kIbx, kVbc},  {kIre, kVre}};
enum : int { kGCEc, kGBE, kGGm, kGBEc, kGSub, kGRc, kGRb, kGRbBE, kGRbBC, kGRe, kCurrentCouplingCount };
constexpr Coupling kChargeCouplings[] = {{kQbe, kVbe}, {kQbe, kVbc}, {kQcs, kVsub}, {kQbc, kVbc}, {kQbx, kVbx}};
enum : int { kCBE, kCBEc, kCSub, kCBC, kCBCx, kChargeCouplingCount };
// The work waveforms of the harmonic-balance load: the kit's (each current
// and charge, each coupling's derivative) and the excess-phase factors.
constexpr int kSpectralArrays =
    int(kBranchCount) + int(kChargeCount) + int(kCurrentCouplingCount) + int(kChargeCouplingCount) + 1;

struct Instance {
    double Area;
    double Temp;
    int node[kNodeCount + 1];
    int internalC, internalB, internalE; // internal-node numbers from pre-set-up, 0 for none
    int Region;
    int RegionGiven;
    // The small-signal values of the last operating point (each coupling's
    // conductance and each charge coupling's capacitance; the base
    // resistance's stays Area/Rb without crowding), the templates they load
    // into and which of them the instance has.
    double G[kCurrentCouplingCount], C[kChargeCouplingCount];
    ElementTemplate tmplG[kCurrentCouplingCount], tmplC[kChargeCouplingCount];
    bool activeG[kCurrentCouplingCount], activeC[kChargeCouplingCount];
    double gRc;
    double GbFixed; // Area/Rb
    double RbArea, RbmArea;
    double gRe;
    double Vt;
    double IsA, IseA, IscA, IssA;
    double InvIkfA, InvIkrA, IrbA, ItfA;
    double IsfA, IsrA, IbifA, IbirA;
    double excessPhaseHist[3];
    bool excessStarted; // the history holds accepted points of the running transient
    bool InstPNP, TempGiven, SpectralMode, NoiseOn, polarity_given;
    double VcritBE, VcritBC;
    double lastVbe, lastVbc, lastVsub, lastVbb, lastVbx;
    double lastIc, lastIb, lastIbx;
    double lastQbe, lastQbc, lastQbx, lastQcs;
    double GbTran;
    int tranState;
    // The instance's knot (its name in messages), whether the last limiting
    // changed a junction voltage, and whether the present load is a time
    // step's (the terminal currents are then left as they were).
    InstKnot *knot;
    bool limitedNow, inTimeStep;
    // The last full evaluation of a transient time step and its bias, kept for
    // the device bypass (the limiter rewrites the last* fields at every load).
    Result Last;
    Bias BiasBypass;
    bool HasLast;
    TempData *tempData;
    double Ib, Ic, Ie;
    // Which internal nodes and templates set-up made; later parameter changes
    // never load into templates that do not exist.
    bool hasRc, hasRb, hasRe, hasCrowding, hasSplit;
};


// Evaluation mode bits.
constexpr int kEvalDerivatives = 2;
constexpr int kEvalCharges = 4;
constexpr int kEvalCapacitances = 8;

inline Model *model_of(const ModelKnot *model) { return static_cast<Model *>(model->model_data); }
inline Instance *instance_of(const InstKnot *instance) { return static_cast<Instance *>(instance->instance_data); }

// Calls visit(instance, record, model) for every instance of the chain whose
// model and instance records exist.
template <typename Visit> void for_each_record(ModelKnot *first, Visit visit)
{
    for_each_junction<Model, Instance>(first,
                                       [&](InstKnot *instance, Model *m, Instance *b) { visit(instance, b, m); });
}
// The same for the instances whose temperature record is complete: those
// the evaluation can serve.
template <typename Visit> void for_each_bjt(ModelKnot *first, Visit visit)
{
    for_each_record(first, [&](InstKnot *instance, Instance *b, Model *m) {
        if (b->tempData && b->tempData->complete)
            visit(instance, b, m);
    });
}

// The substrate junction's first node: the internal base of a lateral model,
// else the internal collector.
inline int substrate_from(const Instance *b, const Model *m) { return m->Lateral ? b->node[kBI] : b->node[kCI]; }

// The branch voltages at the solution x.
Bias bias_at(const Instance *b, const Model *m, const double *x);

// The single evaluation of the transistor (currents always; the mode bits
// add derivatives, charges and capacitances) into *out, every field the
// mode leaves out zero. The record is the caller's (the kit's) and no
// other: written in place, not copied there from a record of its own.
void EvaluateBJT(const Bias &v, const Instance *b, const Model *m, int mode, Result *__restrict out);
inline Result EvaluateBJT(const Bias &v, const Instance *b, const Model *m, int mode)
{
    Result r;
    EvaluateBJT(v, b, m, mode, &r);
    return r;
}

// Recomputes the derived values of a model for the given recompute mask
// (the Initialize entry's work for one model).
void recompute_model(ModelKnot *knot, unsigned mask);
int InitializeBJTs(ModelKnot *first, int mode, int);
int PreSetUpBJTs(ModelKnot *first);
int SetUpBJTs(ModelKnot *first);
int AC_SetUpBJTs(ModelKnot *first);

// Looks a model parameter up: its field, recompute bits, check and step; 5
// for an id the lookup does not answer. `mode` with kLookupMarkGiven marks
// the parameter given.
int GetBJTModelParamPtr(Model *m, int id, FieldRef *out, int mode);

// The collector current of a time step through the excess-phase recursion
// (unchanged for a model without it), with its two derivatives. False, after
// an error message naming the instance, when the recursion's leading
// coefficient is not usable.
bool excess_phase_current(InstKnot *knot, Instance *b, const Model *m, bool derivatives, double *Ic, double *dIc_dVbc,
                          double *gm);
int BJT_DC_Limiting(ModelKnot *first);
// The excess-phase factors at the frequencies of the running list into
// `factors` (nothing for a null vector).
void DoSpectralInitBJTs(const Model *m, SpectralVector *factors);
int StrangeBJT_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x);
int limit_branch_v(Instance *b, const Model *m, double *x, int mode);
// The excess-phase factor of the collector current at angular frequency w.
std::complex<double> excess_phase_factor(const Model *m, double w);

int BJT_dI_dParam(ceh_id *parameter, int mode, ip_pvalue *change);
// The temperature of an instance's noise: its own, else the circuit's.
inline double noise_temperature(const Instance *b) { return b->TempGiven ? b->Temp : circuit_temperature(); }

// The evaluation as the nonlinear kit reads it: the transistor's record with
// the currents of the collector and emitter resistances (and a zero for the
// slopes no coupling has).
struct Results : Result {
    double Irc, Ire, gRc, gRe;
    double none = 0;
};

// The kind as the nonlinear kit reads it (devices/nonlinear_support.h): the
// branch table above, the evaluation and the hooks that are the
// transistor's own (the excess phase of the collector current).
struct KindTraits {
    using Model = bjt::Model;
    using Instance = bjt::Instance;
    using Results = bjt::Results;
    static constexpr const char *kName = "BJT";
    static constexpr int kVarCount = bjt::kVarCount, kBranchCount = bjt::kBranchCount,
                         kChargeCount = bjt::kChargeCount, kNodeCount = bjt::kNodeCount;
    static constexpr const auto &kVarNodes = bjt::kVarNodes;
    static constexpr const auto &kBranchNodes = bjt::kBranchNodes;
    static constexpr const auto &kChargeNodes = bjt::kChargeNodes;
    static constexpr const auto &kCurrentCouplings = bjt::kCurrentCouplings;
    static constexpr const auto &kChargeCouplings = bjt::kChargeCouplings;

    static bool ready(const Instance *b) { return b->tempData && b->tempData->complete; }
    static bool spectral(const Instance *b) { return b->SpectralMode; }
    // The DC load walks each model's instances in the kit's flattened loop
    // (dc_load_model) with the kit's own evaluation: the limiting, the
    // variables and the stamps in line, in the order of the plain walk.
    template <typename Load> static bool dc_model(const Model *, Load load)
    {
        load(nonlinear::DcEvaluation<KindTraits>{});
        return true;
    }
    static void evaluate(const double *v, Results *r, const Instance *b, const Model *m, int flags)
    {
        const int mode = 1 | (flags & nonlinear::kWantSlopes ? kEvalDerivatives : 0) |
                         (flags & nonlinear::kWantCharges ? kEvalCharges : 0) |
                         (flags & nonlinear::kWantChargeSlopes ? kEvalCapacitances : 0);
        EvaluateBJT({v[kVbb], v[kVbe], v[kVbc], v[kVsub]}, b, m, mode, r);
        r->gRc = b->gRc;
        r->Irc = b->gRc * v[kVrc];
        r->gRe = b->gRe;
        r->Ire = b->gRe * v[kVre];
    }
    // Each branch's current, each (branch, variable) slope and each charge
    // with its slopes as members of the record: a look-up, no branch.
    static constexpr double Results::*kCurrents[kBranchCount] = {&Results::Ic,  &Results::Ib,  &Results::Isub,
                                                                 &Results::Irc, &Results::Ibx, &Results::Ire};
    static constexpr double Results::*kSlopes[kBranchCount][kVarCount] = {
        {&Results::none, &Results::gm, &Results::dIc_dVbc, &Results::none, &Results::none, &Results::none,
         &Results::none},
        {&Results::none, &Results::Gbe, &Results::dIb_dVbc, &Results::none, &Results::none, &Results::none,
         &Results::none},
        {&Results::none, &Results::none, &Results::none, &Results::gsub, &Results::none, &Results::none,
         &Results::none},
        {&Results::none, &Results::none, &Results::none, &Results::none, &Results::gRc, &Results::none,
         &Results::none},
        {&Results::Gb, &Results::dIbx_dVbe, &Results::dIbx_dVbc, &Results::none, &Results::none, &Results::none,
         &Results::none},
        {&Results::none, &Results::none, &Results::none, &Results::none, &Results::none, &Results::gRe,
         &Results::none}};
    static constexpr double Results::*kCharges[kChargeCount] = {&Results::Qbe, &Results::Qcs, &Results::Qbc,
                                                                &Results::Qbx};
    static constexpr double Results::*kChargeSlopes[kChargeCount][kVarCount] = {
        {&Results::none, &Results::Cbe, &Results::dQbe_dVbc, &Results::none, &Results::none, &Results::none,
         &Results::none},
        {&Results::none, &Results::none, &Results::none, &Results::Ccs, &Results::none, &Results::none,
         &Results::none},
        {&Results::none, &Results::none, &Results::Cbc, &Results::none, &Results::none, &Results::none,
         &Results::none},
        {&Results::none, &Results::none, &Results::none, &Results::none, &Results::none, &Results::none,
         &Results::Cbcx}};
    static double current(const Results &r, int branch) { return r.*kCurrents[branch]; }
    static double current_slope(const Results &r, int branch, int var) { return r.*kSlopes[branch][var]; }
    static double charge(const Results &r, int q) { return r.*kCharges[q]; }
    static double charge_slope(const Results &r, int q, int var) { return r.*kChargeSlopes[q][var]; }

    // DC: the junctions limited behind a collector or emitter resistance,
    // the terminal currents kept for the queries; the junctions and the
    // substrate junction are marked nonlinear.
    static constexpr int kMarkedBranches = kIsub + 1;
    static void limit(Instance *b, const Model *m, double *x, int mode)
    {
        b->limitedNow = mode != 0 && (b->hasRc || b->hasRe) && limit_branch_v(b, m, x, mode);
        if (b->limitedNow && gCircuit)
            ++gCircuit->LimitingCount;
    }
    static void terminal_currents(Instance *b, const Results &r)
    {
        if (b->inTimeStep) {
            b->inTimeStep = false;
            return;
        }
        b->Ib = r.Ib;
        b->Ic = r.Ic;
        b->Ie = -(r.Ic + r.Ib);
    }
    // The piecewise-linear start: the junctions' regions with their
    // linearised currents, the series resistances at their fixed conductances.
    static constexpr Coupling kPwlBranches[] = {{kIrc, kVrc}, {kIbx, kVbb}, {kIre, kVre}};
    static int pwl_regions(Instance *b, const Model *m, const double *v, int pass);
    static void pwl_stamps(Instance *b, const Model *m, const double *v, double *rhs, double *scale);
    static bool pwl_conductance(const Instance *b, const Model *, int i, double *g)
    {
        const bool present[] = {b->hasRc, b->hasRb, b->hasRe};
        const double conductance[] = {b->gRc, b->GbFixed, b->gRe};
        *g = conductance[i];
        return present[i];
    }

    // AC: the collector current's two couplings weighted by the excess phase,
    // the series resistances at their fixed conductances, no crowding slopes.
    static bool ac_stale(const Model *m) { return (m->RecalcSinceAC & kRecalcSmallSignal) != 0; }
    static void ac_done(Model *m) { m->RecalcSinceAC = 0; }
    static bool ac_coupling(Instance *b, const Model *m, int k, double omega);

    // Harmonic balance: the stamps in the order of the hand load this
    // replaced, the collector current's couplings weighted by the excess
    // phase, the linear ones as linear elements, the envelope noise drawn
    // from the samples.
    static constexpr nonlinear::Stamp kHbOrder[] = {
        {false, kGBE},  {false, kGBEc}, {true, kCBE},   {true, kCBEc},   {true, kCBC},
        {true, kCBCx},  {false, kGGm},  {false, kGCEc}, {false, kGSub},  {true, kCSub},
        {false, kGRc},  {false, kGRb},  {false, kGRbBE}, {false, kGRbBC}, {false, kGRe}};
    static int hb_flags(int load_matrix)
    {
        using namespace nonlinear;
        return !load_matrix                 ? kWantCurrents | kWantCharges | kWantChargeSlopes
               : gCircuit->SmallSignalMode ? kWantSlopes | kWantChargeSlopes
                                           : kWantCurrents | kWantSlopes | kWantCharges | kWantChargeSlopes;
    }
    // The series resistances stay banded in harmonic balance, the base
    // resistance too without crowding (its conductance fixed); the
    // nonlinear branches take full blocks at their first load that brings
    // couplings.
    static constexpr int kBandedCouplings[] = {kGRc, kGRe};
    static bool hb_banded(const Instance *b, int c) { return c == kGRb && !b->hasCrowding; }
    static int hb_prepare(const Instance *b, const Model *m, const SpectralSamples &samples);
    static void hb_envelope(const Instance *b, const Model *m, const SpectralSamples &samples);
    static const SpectralVector *hb_weight(const Instance *b, const Model *m, int c);
    static int hb_linear(const Instance *b, const Model *m, bool charge, int c, const double *slope, double *value);

    // The transient: four charge states; the base-emitter and substrate
    // charges fold into their junction currents and conductances
    // (tran_adjust, before the excess phase of the collector current), the
    // base-emitter charge's Vbc slope stamps after the other charges
    // (tran_network) and the series resistances after that; the device
    // bypass carries the last evaluation of a time step to first order.
    static constexpr bool kTransientMarks = true;
    static constexpr int kTranLateBranches = kIrc;
    static constexpr bool kTranOwnCharges[kChargeCount] = {true, true, false, false};
    static constexpr bool kTranOwnChargeCouplings[kChargeCouplingCount] = {true, true, true, false, false};
    static bool branch_present(const Instance *b, int branch)
    {
        return branch == kIrc ? b->hasRc : branch == kIbx ? b->hasRb : branch == kIre ? b->hasRe : true;
    }
    static bool tran_charge_present(const Instance *b, int q) { return q != kQbx || b->hasSplit; }
    static void tran_set_up(Instance *b, const Model *, Tran2Data *)
    {
        b->excessStarted = false;
        b->HasLast = false;
    }
    // The excess phase's run (bjt_loads.cpp, which compiles the kit's run
    // entries with them inline): its delay from the model (tran_init), the
    // recursion's coefficients for each step (tran_step) and its history at
    // each accepted point (tran_accept, for a model with it).
    static void tran_init(Model *m);
    static void tran_step(Model *m, const Tran2Data *tran);
    static bool tran_accept(const Model *m, const Tran2Data *tran);
    static void tran_accept(Instance *b, const Model *m, const Tran2Data *tran);
    static void tran_evaluate(Instance *b, const Model *m, Tran2Data *tran, const double *v, Results *r, int flags,
                              bool);
    static int tran_adjust(Instance *b, const Model *m, Tran2Data *tran, const double *v, Results *r,
                           bool integrating);
    static void tran_network(Instance *b, const Model *m, Tran2Data *tran, const double *v, double *rhs,
                             double *scale, bool load_matrix, int next);

    // Noise: the shot noise of the base and collector currents, the base
    // current's with burst and flicker noise, the thermal noise of the
    // series resistances the model has (the oscillator noise and the one
    // sideband term take the base resistance's after the junctions').
    // Under a pump the shot noise follows |I(t)|, the base resistance's
    // thermal noise |Gb(t)| over the period when crowding modulates it (its
    // period mean otherwise), the collector and emitter resistances are
    // white, and the flicker and burst noise follow the period mean of |Ib|.
    static constexpr nonlinear::NoiseDef kNoise[] = {
        {"ibe", {kBI, kEI}, nonlinear::NoiseKind::Shot, kIb, 0, true, true},
        {"ice", {kCI, kEI}, nonlinear::NoiseKind::Shot, kIc, 0, false, true},
        {"Rc", {kC, kCI}, nonlinear::NoiseKind::Thermal, kIrc, kVrc},
        {"Rb", {kB, kBI}, nonlinear::NoiseKind::Thermal, kIbx, kVbb, false, true},
        {"Re", {kE, kEI}, nonlinear::NoiseKind::Thermal, kIre, kVre},
    };
    static bool noise_on(const Instance *b) { return b->NoiseOn; }
    static double noise_temperature(const Instance *b) { return bjt::noise_temperature(b); }
    static nonlinear::Flicker flicker(const Model *m) { return {m->Kf, m->Af, m->Ffe}; }
    static double noise_current(const Results &r, int branch) { return current(r, branch); }
    static bool noise_present(const Model *m, int i)
    {
        return i == 2 ? m->has(kRcGiven) : i == 3 ? m->base_resistance() : i == 4 ? m->has(kReGiven) : true;
    }
    static double noise_low_frequency(const Model *m, double I, double f, double density);
    static constexpr bool kShotFactorApart = true, kThermalFactorApart = true, kSidebandOneTerm = true,
                          kSidebandLeadingFirst = true;
    static nonlinear::NoiseModulation noise_modulation(const Instance *b, int i)
    {
        using nonlinear::NoiseModulation;
        return i != 3 ? NoiseModulation::White : b->hasCrowding ? NoiseModulation::Period : NoiseModulation::Mean;
    }
    static nonlinear::Burst burst(const Model *m) { return {m->Kb, m->Ab, m->Fb}; }
    static const char *kind_name(const InstKnot *instance) { return instance->model->descriptor->name; }

    // Sensitivities: a parameter reaches the intrinsic device with its base
    // resistance, the collector resistance or the emitter resistance; the
    // collector current's couplings weighted by the excess phase and the
    // crowding slopes of the base resistance left out, as the AC load has
    // them.
    static constexpr int kPartCollector = 2, kPartEmitter = 4, kPartIntrinsic = 8;
    static constexpr int kBranchParts[kBranchCount] = {kPartIntrinsic, kPartIntrinsic, kPartIntrinsic,
                                                       kPartCollector, kPartIntrinsic, kPartEmitter};
    static std::complex<double> small_signal_weight(const Model *m, int k, double omega)
    {
        return k == kGGm || k == kGCEc ? excess_phase_factor(m, omega)
               : k == kGRbBE || k == kGRbBC ? 0.0
                                            : 1.0;
    }

    static constexpr int kReportCounts[4] = {20, 11, 8, 4};
    static const char *const kReportNames[20];
    static void report(const Instance *b, const Model *m, const Results &r, const double *x, double *values);
};

} // namespace devices::bjt

// The kit's entries over the kind, instantiated once (bjt_loads.cpp).
ZV_NONLINEAR_ENTRIES(extern, devices::bjt::KindTraits);
ZV_NONLINEAR_RUN_ENTRIES(extern, devices::bjt::KindTraits);

namespace devices::bjt {

// The evaluation at the DC solution stored as the small-signal values of the
// instances of the chain.
inline void BJTsOpPoint(ModelKnot *first) { nonlinear::op_point<KindTraits>(first); }

} // namespace devices::bjt
