// The VBIC bipolar transistor (`VBIC`): its model, instance and temperature
// records, the value-with-derivatives type its equations run on, and the
// entries its units share (model data and set-up, the evaluation and
// temperature scaling, the loads). Internal to the folder.
#pragma once
#include <cmath>

#include "devices/compact/compact.h"
#include "devices/device_support.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"

struct Tran2Data;
struct TranDescriptor;

extern DeviceDescriptor gVBIC_Descriptor;

namespace devices::vbic {

constexpr double kBoltzmann = 1.380658e-23;
constexpr double kCharge = 1.60217733e-19;
constexpr double kBoltzmannOverCharge = kBoltzmann / kCharge;
constexpr const char *kKindName = "VBIC";

// Re-initialisation mask bits.
constexpr unsigned kMaskDerived = 0x2;
constexpr unsigned kMaskResistance = 0x4;
constexpr unsigned kMaskTemperature = 0x8;
constexpr unsigned kMaskScale = 0x10;
constexpr unsigned kMaskAll = 0xFFFFFFFFu;

// The evaluation's variables: the twelve branch voltages, the temperature
// rise of the thermal node and the excess-phase node's voltage.
enum Var {
    kVbci, kVbei, kVbcp, kVbep, kVbex, kVrbi, kVrbp, kVrci, kVrbx, kVrcx, kVre, kVrs, kDT, kVxf, kVarCount
};

// A value with its exact derivatives with respect to the first W variables
// (all of them in Dual).
template <int W> struct DualOf {
    double v;
    double d[W];
    // Left unset by a declaration (a record the evaluation writes in full:
    // its zeroing cost a tenth of a DC evaluation), zero where value-initialised.
    DualOf() = default; // NOLINT(cppcoreguidelines-pro-type-member-init)
    DualOf(double x) : v(x), d{} {} // NOLINT: constants mix freely with the variables
    // A value whose derivatives the caller writes, all of them, next: the
    // arithmetic's results, which would otherwise be zeroed only to be
    // overwritten (the zeroing was a third of an evaluation's time).
    struct Unset {};
    DualOf(double x, Unset) : v(x) {} // NOLINT(cppcoreguidelines-pro-type-member-init)
};
using Dual = DualOf<kVarCount>;

// The temperature-scaled parameters of one device temperature: plain
// numbers at a fixed temperature, values carrying their slope by the
// thermal node under self-heating.
template <class S> struct ScaledParams {
    S Rcx, Rci, Rbx, Rbi, Re, Rs, Rbp;
    S Is, Isp, Ibei, Iben, Ibci, Ibcn, Ibeip, Ibenp, Ibcip, Ibcnp;
    S Nf, Nr, Avc2, Pe, Pc, Ps, Cje, Cjc, Cjep, Cjcp, Gamm, Vo;
};
using TempValues = ScaledParams<double>;

// One record per distinct device temperature per model.
struct TempRecord {
    double tempKey;
    TempValues t;
    TempRecord *next;
};

struct Model {
    char *name;
    double Tnom, Rcx, Rci, Vo, Gamm, Hrcf, Rbx, Rbi, Re, Rs, Rbp, Is, Nf, Nr, Fc, Cbeo, Cje, Pe, Me, Aje, Cbco, Cjc,
        Qco, Cjep, Pc, Mc, Ajc, Cjcp, Ps, Ms, Ajs, Ibei, Wbe, Nei, Iben, Nen, Ibci, Nci, Ibcn, Ncn, Isp, Wsp, Nfp,
        Ibeip, Ibenp, Ibcip, Ncip, Ibcnp, Avc1, Avc2, Ncnp, Vef, Ver, Ikf, Ikr, Ikp, Tf, Qtf, Xtf, Vtf, Itf, Tr, Td,
        Kfn, Afn, Bfn, Xre, Xrb, Xrc, Xrs, Xvo, Ea, Eaie, Eaic, Eais, Eane, Eanc, Eans, Xis, Xii, Xin, Tnf, Tavc,
        Rth, Cth, Imax;
    double wVsubfwd, wBvsub, wBvbe, wBvbc, wVbcfwd, wIbmax, wIcmax, wPmax;
    double invVef, invVer, invIkf, invIkr, invIkp, invHrcf, invVtf, invItf, slTF, invRth, tdThird, tdEff, vtNom;
    bool pnp, rcxGiven, rbxGiven, reGiven, rsGiven, rbpGiven, secured, soaGiven;
    unsigned changeMask, acChangeMask;
    TempRecord *tempRecords;
};

// The branch currents of the circuit: each flows from its first node to its
// second (`kBranchNodes`).
enum Branch {
    kIcc, kIbe, kIbex, kIbc, kIbep, kIbcp, kIccp, kIrbi, kIrbp, kIrci, kIrbx, kIrcx, kIre, kIrs,
    kIth, // thermal node to ground: Ith - Pdiss
    kIxf, // excess-phase node to ground: V(xf) - Itzf
    kBranchCount
};
// The charges, each between its two nodes.
enum Charge { kQbe, kQbex, kQbc, kQbcx, kQbep, kQbcp, kChargeCount };

// The nodes of one instance in the order the frequency hooks report them.
enum Node { kC, kCX, kCI, kB, kBX, kBI, kBP, kE, kEI, kS, kSI, kTI, kXF, kNodeCount };

// Every current, charge and the power with their derivatives; Itzf and
// Itzr are the forward and reverse parts of the transport current.
struct Results {
    Dual Itzf, Itzr;
    Dual I[kBranchCount];
    Dual Q[kChargeCount];
    Dual Pdiss;
};

// A derivative the loads stamp: a branch and the variable it depends on.
using Coupling = nonlinear::Coupling;
using nonlinear::NodePair;

// The branch table: the two nodes of each variable, of each branch and of
// each charge (-1: ground).
inline constexpr NodePair kVarNodes[kVarCount] = {
    {kBI, kCI}, {kBI, kEI}, {kSI, kBP}, {kBX, kBP}, {kBX, kEI}, {kBX, kBI}, {kCX, kBP},
    {kCX, kCI}, {kB, kBX},  {kC, kCX},  {kE, kEI},  {kS, kSI},  {kTI, -1},  {kXF, -1},
};
inline constexpr NodePair kBranchNodes[kBranchCount] = {
    {kCI, kEI}, {kBI, kEI}, {kBX, kEI}, {kBI, kCI}, {kBX, kBP}, {kSI, kBP}, {kBX, kSI}, {kBX, kBI},
    {kCX, kBP}, {kCX, kCI}, {kB, kBX},  {kC, kCX},  {kE, kEI},  {kS, kSI},  {kTI, -1},  {kXF, -1},
};
inline constexpr NodePair kChargeNodes[kChargeCount] = {{kBI, kEI}, {kBX, kEI}, {kBI, kCI},
                                                        {kBI, kCX}, {kBX, kBP}, {kSI, kBP}};

// The couplings of the currents, in the order of the instance's value and
// template arrays. The first nineteen are the small-signal outputs 5 to 19
// and 21, 23, 25, 27 of the instance table, in that order.
inline constexpr Coupling kCurrentCouplings[] = {
    {kIcc, kVbei},  {kIcc, kVbci},  {kIccp, kVbep}, {kIccp, kVbcp}, {kIccp, kVbci}, {kIbc, kVbei},
    {kIrbi, kVrbi}, {kIrbi, kVbei}, {kIrbi, kVbci}, {kIrbp, kVrbp}, {kIrbp, kVbep}, {kIrbp, kVbci},
    {kIrci, kVrci}, {kIrci, kVbci}, {kIbe, kVbei},  {kIbex, kVbex}, {kIbep, kVbep}, {kIbcp, kVbcp},
    {kIbc, kVbci},  {kIrbx, kVrbx}, {kIrcx, kVrcx}, {kIre, kVre},   {kIrs, kVrs},   {kIcc, kVxf},
    {kIxf, kVxf},   {kIxf, kVbei},  {kIxf, kVbci},
    // The thermal node: every current's temperature slope, and the power
    // by every variable.
    {kIcc, kDT},    {kIbe, kDT},    {kIbex, kDT},   {kIbc, kDT},    {kIbep, kDT},   {kIbcp, kDT},
    {kIccp, kDT},   {kIrbi, kDT},   {kIrbp, kDT},   {kIrci, kDT},   {kIrbx, kDT},   {kIrcx, kDT},
    {kIre, kDT},    {kIrs, kDT},    {kIxf, kDT},    {kIth, kVbci},  {kIth, kVbei},  {kIth, kVbcp},
    {kIth, kVbep},  {kIth, kVbex},  {kIth, kVrbi},  {kIth, kVrbp},  {kIth, kVrci},  {kIth, kVrbx},
    {kIth, kVrcx},  {kIth, kVre},   {kIth, kVrs},   {kIth, kDT},
};
inline constexpr int kCurrentCouplingCount = (int)std::size(kCurrentCouplings);
// The couplings of the charges; the first nine are the outputs 20, 22, 24,
// 26, 28 and 29 to 32.
inline constexpr Coupling kChargeCouplings[] = {
    {kQbe, kVbei}, {kQbex, kVbex}, {kQbep, kVbep}, {kQbcp, kVbcp}, {kQbc, kVbci},
    {kQbe, kVbci}, {kQbep, kVbci}, {kQbcx, kVbci}, {kQbcx, kVrci}, {kQbe, kDT},
    {kQbex, kDT},  {kQbc, kDT},    {kQbcx, kDT},   {kQbep, kDT},   {kQbcp, kDT},
};
inline constexpr int kChargeCouplingCount = (int)std::size(kChargeCouplings);

constexpr int kMaxCouplings = 64, kMaxChargeCouplings = 16;

// ln(Imax/IS) of a diode, kept with the IS and Imax it was made from
// (`made` false: none yet).
struct KeptLog {
    double IS, Imax, value;
    bool made;
};
// The kept logarithms, one per saturation current of a diode.
enum KeptLogSlot {
    kLogIs, kLogIsp, kLogIbei, kLogIben, kLogIbci, kLogIbcn, kLogIbeip, kLogIbenp, kLogIbcip, kLogIbcnp, kKeptLogCount
};

// (1 - FC)^-(1 + M), the slope factor of a depletion charge's forward
// line, kept with the FC and M it was made from (`made` false: none yet).
struct KeptPower {
    double FC, M, value;
    bool made;
};
// The kept factors, one per grading coefficient (Me, Mc, Ms).
enum KeptPowerSlot { kPowerE, kPowerC, kPowerS, kKeptPowerCount };

struct Instance {
    double scale;
    int node[kNodeCount];
    int region;
    double tempAmb, tempDev, vt;
    double cbeoS, cbcoS, cthS, gthS;
    double vcritBE, vcritBC, vbeiLast, vbciLast;
    int tranState, recConvSlot;
    bool pnp, tempGiven, spectralModel, noiseOn, regionGiven, genderGiven;
    int ordinal[kNodeCount];
    TempRecord *tempRec;
    double ib, ic, ie;
    // The small-signal values of the last operating point: each coupling's
    // conductance and each charge coupling's capacitance, the templates they
    // load into (taken for the couplings the model has), and the query
    // outputs by parameter id.
    double G[kMaxCouplings], C[kMaxChargeCouplings], out[33];
    bool activeG[kMaxCouplings], activeC[kMaxChargeCouplings];
    ElementTemplate tmplG[kMaxCouplings], tmplC[kMaxChargeCouplings], tmplCBEO, tmplCBCO;
    // The diodes' ln(Imax/IS) at a fixed temperature, made again when IS
    // or Imax changes (a temperature, a changed or swept parameter).
    KeptLog keptLogs[kKeptLogCount];
    // The depletion charges' forward factors, made again when FC or M
    // changes.
    KeptPower keptPowers[kKeptPowerCount];
};

inline Model *model_of(const ModelKnot *knot) { return static_cast<Model *>(knot->model_data); }
inline Instance *instance_of(const InstKnot *knot) { return static_cast<Instance *>(knot->instance_data); }

// The couplings of the excess-phase node's value x(xf): into the transport
// current (ci to ei) and into the node's own equation.
constexpr int kCouplingIccXf = 23, kCouplingXfXf = 24;

// The diode current with its explosion and deep-reverse lines: I and its
// slopes by V, IS, Vt and N.
struct DiodeCurrent {
    double I, dV, dIS, dVt, dN;
};
DiodeCurrent vbic_diode_eqn(double V, double IS, double Vt, double N, double Imax);
// The same with ln(Imax/IS) given (log_ratio, read only for a non-zero IS).
DiodeCurrent vbic_diode_eqn_at(double V, double IS, double Vt, double N, double log_ratio);
// The normalised depletion charge q, its slope dq/dV and dq/dP.
struct DepletionCharge {
    double q, C, dP;
};
DepletionCharge vbic_depletion_cap(double V, double P, double M, double FC, double AJ);
// exp(x), continued linearly above ln(2.6881e43); `limited` says which.
double explim(double x, bool *limited);
// The factor of a saturation current at T and its slope.
double model_tscale_ivbic(double Tnom, double T, double EA, double N, double XI, double *slope);
// The grading potential at T and its slope.
double model_tscale_p(double Tnom, double T, double P, double EA, double *slope);

// The scaled parameters at T.
void EvaluateVBICtemp(TempValues *t, double T, const Model *m);

// The model's equations at one point: every current, charge and power with
// its derivatives. With self-heating the device temperature and thermal
// voltage of the instance follow the thermal node.
void EvaluateVBIC(const double v[kVarCount], Results *r, Instance *d, const Model *m, int mode);
// The same for a load that reads the record only through its matrix stamps
// and currents (the DC Newton load's, the transient's): at a fixed
// temperature without excess phase each quantity carries only the
// derivatives of the variables it depends on. Every current and charge and
// every derivative that is not zero is the same bits as EvaluateVBIC's; a
// zero derivative may be a zero of the other sign, which no sum into a
// matrix entry can tell apart (the operating-point outputs, which print it,
// take EvaluateVBIC).
void EvaluateVBICForStamps(const double v[kVarCount], Results *r, Instance *d, const Model *m, int mode);
constexpr int kModeCharges = 0xC;

int InitializeVBICs(ModelKnot *first, int mode, int);
int GetVBICModelParamPtr(Model *m, int id, FieldRef *out, int mode);

// The Newton-step limiting of the two intrinsic junctions (only behind a
// given Re or Rcx); true when a junction voltage was changed.
bool limit_junctions(Instance *d, const Model *m, double *x, int mode);
// A linear series resistor's conductance at R: 10000 S below 0.1 mOhm.
constexpr double kLeastSeriesResistance = 1e-4, kLargestSeriesConductance = 1e4;
// Whether the outer resistance (Rbp, Rcx, Rbx, Re, Rs) a branch flows
// through, or else the one a variable is the voltage across, is given: true
// with *given set when the branch or the variable is one of them.
inline bool outer_resistance(const Model *m, int branch, int var, bool *given)
{
    const bool flags[] = {m->rbpGiven, m->rcxGiven, m->rbxGiven, m->reGiven, m->rsGiven};
    constexpr int branches[] = {kIrbp, kIrcx, kIrbx, kIre, kIrs}, vars[] = {kVrbp, kVrcx, kVrbx, kVre, kVrs};
    for (const int *list : {branches, vars})
        for (int k = 0; k < 5; ++k)
            if (list[k] == (list == branches ? branch : var)) {
                *given = flags[k];
                return true;
            }
    return false;
}
// The noise-source row of the transport current Itzf, which is no branch.
constexpr int kNoiseItzf = -1;

// The kind as the nonlinear kit reads it (devices/nonlinear_support.h): the
// branch table above, the noise sources, the evaluation and the hooks that
// are VBIC's own (junction limiting, the terminal currents, the query
// outputs, the thermal node's capacitance and the excess-phase network).
struct Kind {
    using Model = vbic::Model;
    using Instance = vbic::Instance;
    using Results = vbic::Results;
    static constexpr const char *kName = kKindName;
    static constexpr int kVarCount = vbic::kVarCount, kBranchCount = vbic::kBranchCount,
                         kChargeCount = vbic::kChargeCount, kNodeCount = vbic::kNodeCount;
    static constexpr const auto &kVarNodes = vbic::kVarNodes;
    static constexpr const auto &kBranchNodes = vbic::kBranchNodes;
    static constexpr const auto &kChargeNodes = vbic::kChargeNodes;
    static constexpr const auto &kCurrentCouplings = vbic::kCurrentCouplings;
    static constexpr const auto &kChargeCouplings = vbic::kChargeCouplings;
    // The junctions, the two transport currents and the modulated base and
    // collector resistances (the branches before Irbx) are the nonlinear
    // elements; the outer resistances, the thermal node and the
    // excess-phase node stay unmarked.
    static constexpr int kMarkedBranches = kIrci + 1;
    // Shot noise of the transport, parasitic and base currents with flicker
    // on the two base-emitter diodes, thermal noise of the resistances; the
    // outer ones only where given.
    static constexpr nonlinear::NoiseDef kNoise[] = {
        {"itzf", {kCI, kEI}, nonlinear::NoiseKind::Shot, kNoiseItzf, 0},
        {"iccp", {kBX, kSI}, nonlinear::NoiseKind::Shot, kIccp, 0},
        {"ibe", {kBI, kEI}, nonlinear::NoiseKind::Shot, kIbe, 0, true, true},
        {"ibep", {kBX, kBP}, nonlinear::NoiseKind::Shot, kIbep, 0, true, true},
        {"rbi", {kBX, kBI}, nonlinear::NoiseKind::Thermal, kIrbi, kVrbi},
        {"rbp", {kCX, kBP}, nonlinear::NoiseKind::Thermal, kIrbp, kVrbp},
        {"rci", {kCX, kCI}, nonlinear::NoiseKind::Thermal, kIrci, kVrci},
        {"rcx", {kC, kCX}, nonlinear::NoiseKind::Thermal, kIrcx, kVrcx},
        {"rbx", {kB, kBX}, nonlinear::NoiseKind::Thermal, kIrbx, kVrbx},
        {"re", {kE, kEI}, nonlinear::NoiseKind::Thermal, kIre, kVre},
        {"rs", {kS, kSI}, nonlinear::NoiseKind::Thermal, kIrs, kVrs},
    };
    // The overlap capacitances Cbeo and Cbco; the transient integrates Cbco
    // first.
    static constexpr nonlinear::LinearCapacitance kLinearCapacitances[] = {{{kB, kE}, 1}, {{kB, kC}, 0}};
    // The given extrinsic resistances in the piecewise-linear pass.
    static constexpr Coupling kPwlBranches[] = {{kIrcx, kVrcx}, {kIrbx, kVrbx}, {kIre, kVre}, {kIrs, kVrs}};

    static bool ready(const Instance *d) { return d->tempRec != nullptr; }
    static void evaluate(const double *v, Results *r, Instance *d, const Model *m, int flags)
    {
        EvaluateVBIC(v, r, d, m, flags);
    }
    // The DC Newton load's and the transient's evaluations (hooks of
    // dc_load and tran_load), whose records only their stamps read.
    static void dc_evaluate(Instance *d, const Model *m, const double *v, Results *r, int flags)
    {
        EvaluateVBICForStamps(v, r, d, m, flags);
    }
    static void tran_evaluate(Instance *d, const Model *m, Tran2Data *, const double *v, Results *r, int flags, bool)
    {
        EvaluateVBICForStamps(v, r, d, m, flags);
    }
    static double current(const Results &r, int b) { return r.I[b].v; }
    static double current_slope(const Results &r, int b, int var) { return r.I[b].d[var]; }
    static double charge(const Results &r, int q) { return r.Q[q].v; }
    static double charge_slope(const Results &r, int q, int var) { return r.Q[q].d[var]; }
    static double linear_capacitance(const Instance *d, int i) { return i == 0 ? d->cbeoS : d->cbcoS; }
    static ElementTemplate &linear_template(Instance *d, int i) { return i == 0 ? d->tmplCBEO : d->tmplCBCO; }
    static bool spectral(const Instance *d) { return d->spectralModel; }

    static void limit(Instance *d, const Model *m, double *x, int mode) { limit_junctions(d, m, x, mode); }
    static void terminal_currents(Instance *d, const Results &r)
    {
        const Dual *I = r.I;
        d->ib = I[kIccp].v + I[kIbc].v + I[kIbe].v + I[kIbex].v + I[kIbep].v;
        d->ic = r.Itzf.v - r.Itzr.v - I[kIbc].v + I[kIrbp].v;
        d->ie = r.Itzr.v - r.Itzf.v - I[kIbe].v - I[kIbex].v;
    }
    static void small_signal(Instance *d, const Results &r);
    static int pwl_regions(Instance *d, const Model *m, const double *v, int pass);
    static bool pwl_conductance(const Instance *d, const Model *m, int i, double *g);
    static bool ac_stale(const Model *m) { return m->acChangeMask != 0; }
    static void ac_done(Model *m) { m->acChangeMask = 0; }
    static bool ac_coupling(Instance *d, const Model *m, int k, double omega);

    static void hb_adjust(const Instance *, const Model *m, const double *v, Results *r)
    {
        if (m->tdEff > 0) {
            r->I[kIcc].v -= v[kVxf];
            r->I[kIxf].v -= v[kVxf];
        }
    }
    static bool hb_skip(const Instance *, const Model *m, int k)
    {
        return m->tdEff > 0 && (k == kCouplingIccXf || k == kCouplingXfXf);
    }
    static int hb_network(Instance *d, const Model *m, int load_matrix, int full);

    static int extra_states(const Model *m) { return (m->Rth > 0 && m->Cth > 0 ? 1 : 0) + (m->Td > 0 ? 1 : 0); }
    static void tran_set_up(Instance *d, const Model *m, Tran2Data *tran);
    static void tran_adjust(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, bool integrating);
    static void tran_network(Instance *d, const Model *m, Tran2Data *tran, const double *v, double *rhs, double *scale,
                             bool load_matrix, int next);

    static bool noise_on(const Instance *d) { return d->noiseOn; }
    static double noise_temperature(const Instance *d) { return d->tempDev; }
    static nonlinear::Flicker flicker(const Model *m) { return {m->Kfn, m->Afn, m->Bfn}; }
    static double noise_current(const Results &r, int branch) { return branch == kNoiseItzf ? r.Itzf.v : r.I[branch].v; }
    static bool noise_present(const Model *m, int i);

    static constexpr int kReportCounts[4] = {36, 15, 5, 4};
    static const char *const kReportNames[36];
    static void report(const Instance *d, const Model *m, const Results &r, const double *x, double *values);
};

} // namespace devices::vbic

// The kit's entries over the kind, instantiated once (vbic_loads.cpp).
ZV_NONLINEAR_ENTRIES(extern, devices::vbic::Kind);

namespace devices::vbic {

// The safe-operating warnings of the DC solution.
int StrangeVBIC_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x);

// The fourteen variables of an instance from the solution.
inline void variables_at(const Instance *d, const double *x, double v[kVarCount])
{
    nonlinear::variables_at<Kind>(d, x, v);
}
inline void store_small_signal(Instance *d, const Results &r) { nonlinear::store_small_signal<Kind>(d, r); }
// Every branch current of an evaluation into the right-hand side and the
// current scale, the terminal currents into the instance and, when asked,
// every active coupling's derivative into its template.
inline void stamp_currents(Instance *d, const Results &r, double *rhs, double *scale, bool load_matrix)
{
    nonlinear::stamp_currents<Kind>(d, r, rhs, scale, load_matrix);
}
// The piecewise-linear pass: each junction's region bit (1 base-emitter,
// 2 base-collector) follows the solution with hysteresis, on above 26 N Vt
// and off at or below 25 N Vt at the circuit temperature; pass 1 keeps a
// region the netlist gave, pass 2 lets every region change. The given
// extrinsic resistances are loaded as linear conductances at the instance's
// temperature, nothing else of the device. Returns the number of region
// changes.
inline int vbic_pwl_load(ModelKnot *first, int pass) { return nonlinear::pwl_load<Kind>(first, pass); }

// visit(knot, instance, model) for every instance with a temperature record.
template <typename Visit> void for_each_vbic(ModelKnot *first, Visit visit)
{
    nonlinear::for_each_ready<Kind>(first, visit);
}

} // namespace devices::vbic
