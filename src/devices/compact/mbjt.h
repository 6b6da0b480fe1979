// The Mextram level 503 bipolar transistor (`MextramBJT`): its model,
// instance and temperature records and the entries its units share (model
// data and set-up, the evaluation and temperature scaling, the loads, noise
// and warnings). Internal to the folder.
#pragma once
#include <array>
#include <cmath>

#include "devices/compact/compact.h"
#include "devices/device_support.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"


extern DeviceDescriptor gMBJT_Descriptor;

namespace devices::mbjt {

constexpr double kBoltzmann = 1.380658e-23;
constexpr double kCharge = 1.60217733e-19;
constexpr double kTwoCharge = 3.20435466e-19;
constexpr double kFourBoltzmann = 5.522632e-23;
constexpr double kBaseNoiseFactor = 7.26226108e-23; // 5.26 k
constexpr double kChargeOverBoltzmann = 11604.44751705346;
constexpr const char *kKindName = "MextramBJT";

// Re-initialisation mask bits.
constexpr unsigned kMaskTemperature = 2;
constexpr unsigned kMaskArea = 4;
constexpr unsigned kMaskCapacitance = 16;
constexpr unsigned kMaskAll = 0xFFFFFFFFu;

// The guarded exponential shared with the JUNCAP equations: exp(x) below
// ln(1e30), its tangent line above (a NaN takes the line).
double expdum(double x);

struct TempData {
    double tempKey;
    double invVt, expHalfVlf, expHalfVlr;
    double rccTemp, rcvTemp, rbcTemp, rbvTemp;
    double bfTemp, isTemp, ibfTemp, ikTemp, ibrTemp, qb0Temp, iksTemp, issTemp;
    double cjeTemp, cjcTemp, cjsTemp, vdeTemp, vdcTemp, vdsTemp, xpTemp;
    double vlfTemp, vlrTemp, mtauTemp, tauneTemp, avlTemp;
    TempData *next;
};

struct Model {
    char *name;
    double Release, Exmod, Exphi, Exavl;
    double Is, Bf, Xibi, Ibf, Vlf, Ik, Bri, Ibr, Vlr, Xext, Qb0, Eta, Avl, Efi, Ihc;
    double Rcc, Rcv, Scrcv, Sfh, Rbc, Rbv, Re, Taune, Mtau, Cje, Vde, Pe, Xcje, Cjc, Vdc, Pc, Xp, Mc, Xcjc;
    double Tref, Dta, Vge, Vgb, Vgc, Vgj, Vi, Na, Er, Ab, Aepi, Aex, Ac, Kf, Kfn, Af, Iss, Iks, Cjs, Vds, Ps,
        Vgs, As;
    double wVsubfwd, wBvsub, wBvbe, wBvbc, wVbcfwd, wIbmax, wIcmax, wPmax;
    double etaFactor, expMinusEta, invEtaFactor, etaWeightE, etaWeightC, invBri;
    bool pnp, hasRcc, hasRcv, hasScrcv, hasRbc, hasRbv, hasRe, secured, warnGiven;
    unsigned reinitMask, acStaleMask;
    TempData *tempList;
};

// The nine nodes of an instance: the terminals, the internal nodes behind
// the series resistances (each the terminal's own where its resistance is
// absent) and the substrate.
enum Node { kC, kC1, kC2, kB, kB1, kB2, kE, kE1, kS, kNodeCount };
// The eight variables of the kit, the node pairs the derivatives are taken
// by: V1 (b2-e1), -V2 (b2-c2), -V3 (b2-c1), V4 (b1-b2), V5 (b1-e1), -V6
// (b1-c1), -V7 (b-c1) and V8 (c1-s) of the model's equations.
enum Var { kVb2e1, kVb2c2, kVb2c1, kVb1b2, kVb1e1, kVb1c1, kVbc1, kVc1s, kVarCount };
// The current branches, each leaving its first node and entering its
// second: the transport current, the epilayer current, the base currents
// of the intrinsic junctions, the avalanche current (from c2 into b2), the
// pinched base, the side wall, the substrate, the extrinsic base-collector
// currents.
enum Branch { kIn, kIepi, kIb2e1, kIavl, kIb1b2, kIb1s, kIsubtot, kIb1c1, kIbc1, kBranchCount };
enum Charge { kQb2e1, kQb2c2, kQb1b2, kQb1e1, kQb1c1, kQbc1, kQc1s, kChargeCount };
// The derivatives the loads stamp, in the order of the DC and transient
// loads, and those of the charges.
enum CurrentCoupling {
    kGx, kGy, kGz, kGrcvx, kGrcvy, kGrcvz, kGpi, kGmux, kGmuy, kGmuz, kGbv, kGrbvx, kGrbvy, kGrbvz, kSgpi, kGpnp,
    kXgpnp, kGsub, kGmuex, kXgmuex, kCurrentCouplingCount
};
enum ChargeCoupling {
    kCbex, kCbey, kCbez, kCbcx, kCbcy, kCbcz, kCb1b2, kCb1b2x, kScte, kCbcex, kXcbcex, kCts, kChargeCouplingCount
};

// The 52 results of one evaluation, in the order of the model's equations:
// 20 currents and charges, then 32 derivatives named after the small-signal
// values.
struct Results {
    double In, Ib1, Ib2, Iavl, Ib1b2, Ib1s, Iepi, Iex, Isub, Ib3, XIex, XIsub, Isubtot;
    double Qb2e1, Qb2c2, Qb1b2, Qb1e1, Qb1c1, Qbc1, Qc1s;
    double Gx, Gy, Gz, Grcvx, Grcvy, Grcvz, Cbex, Cbey, Cbez, Gpi, Gmux, Gmuy, Gmuz, Cbcx, Cbcy, Cbcz, Gbv, Grbvx,
        Grbvy, Grbvz, Cb1b2, Cb1b2x, Sgpi, Scte, Gpnp, Xgpnp, Gsub, Cts, Gmuex, Cbcex, Xgmuex, Xcbcex;
};
static_assert(sizeof(Results) == 52 * sizeof(double));

// A power kept with what it was made from (`made` false: none yet).
struct KeptPower {
    double base, exponent, value;
    bool made;
};
// The evaluation's kept powers: the smoothing factors of the emitter,
// extrinsic collector and substrate depletion charges and the intrinsic
// collector's.
enum KeptPowerSlot { kPowerEmitter, kPowerExtrinsic, kPowerSubstrate, kPowerCollector, kKeptPowerCount };

struct Instance {
    double area;
    int node[kNodeCount];
    int region;
    double temp;
    int regionGiven;
    // Small-signal values of the last operating point (the query outputs, in
    // the order of the evaluation's derivatives), the same by coupling and
    // the templates the loads add into.
    double Gx, Gy, Gz, Grcvx, Grcvy, Grcvz, Cbex, Cbey, Cbez, Gpi, Gmux, Gmuy, Gmuz, Cbcx, Cbcy, Cbcz, Gbv, Grbvx,
        Grbvy, Grbvz, Cb1b2, Cb1b2x, Sgpi, Scte, Gpnp, Xgpnp, Gsub, Cts, Gmuex, Cbcex, Xgmuex, Xcbcex;
    double G[kCurrentCouplingCount], C[kChargeCouplingCount];
    bool activeG[kCurrentCouplingCount], activeC[kChargeCouplingCount];
    // Couplings of one branch pair share their elements: a charge
    // coupling's template is a copy of the current coupling's where both
    // have one.
    ElementTemplate tmplG[kCurrentCouplingCount], tmplC[kChargeCouplingCount];
    double Ge, Gcc, Gbc;
    ElementTemplate tmplGe, tmplGcc, tmplGbc;
    double rccT, rcvT, scrcvA, rbcT, rbvT, reA, gb1b2;
    double isA, ibfA, ikA, ibrA, ihcA, qb0A, iksA, issA, cjeA, cjcA, cjsA;
    double ikEtaA, isVdcA, tauneA;
    int tranState;
    TempData *tempData;
    bool nonlinearMode, noiseOn, pnp, genderGiven, tempGiven;
    // Internal-node ordinals reserved at pre-set-up (0: none) and the
    // resistances set-up made nodes and templates for.
    int ordinalC1, ordinalC2, ordinalB1, ordinalB2, ordinalE1;
    bool madeRcc, madeRbc, madeRe;
    // The negative-base message of the guarded power is given once per
    // instance and analysis.
    bool powerReported;
    // The junction voltages of the last transient Newton load (NaN: none yet)
    // and the junctions' critical voltage as its limiting takes it
    // (pnjlim_critical: never below 0).
    double lastVbe, lastVbc, vcritLimit;
    double ib, ic, ie;
    // The last evaluation of a Newton solve, reused within the solve while
    // the voltages come back bit for bit the same.
    nonlinear::Repeat<kVarCount, Results> repeat;
    // The powers of constants the evaluation reads (the depletion charges'
    // smoothing factors), each kept with the base and exponent it was made
    // from and made again when either changes.
    KeptPower keptPowers[kKeptPowerCount];
};

// The eight branch voltages of an evaluation.
struct Bias {
    double v[8];
};

inline Model *model_of(const ModelKnot *knot) { return static_cast<Model *>(knot->model_data); }
inline Instance *instance_of(const InstKnot *knot) { return static_cast<Instance *>(knot->instance_data); }

// V1..V8 from the voltage of each node, voltage(node).
template <typename Voltage> Bias bias_of(const Instance *d, Voltage voltage)
{
    const double B2 = voltage(d->node[kB2]), E1 = voltage(d->node[kE1]), C1 = voltage(d->node[kC1]), B1 = voltage(d->node[kB1]);
    return {{B2 - E1, voltage(d->node[kC2]) - B2, C1 - B2, B1 - B2, B1 - E1, C1 - B1, C1 - voltage(d->node[kB]),
             C1 - voltage(d->node[kS])}};
}
// V1..V8 from node voltages x.
inline Bias bias_at(const Instance *d, const double *x)
{
    return bias_of(d, [x](int node) { return x[node]; });
}

// The model's equations at one bias: every current, charge and analytic
// derivative; without `charges` the currents and their derivatives alone
// (the charge fields 0), without `slopes` the values with the derivatives
// by V1 alone (the other derivative fields 0). Writes `gb1b2` into the
// instance.
void EvaluateMBJT(const Bias &v, Results *r, Instance *d, const Model *m, bool charges = true, bool slopes = true);
// The temperature record of the instance's temperature.
void EvaluateMBJTtemp(TempData *t, const Instance *d, const Model *m);
int InitializeMBJTs(ModelKnot *first, int mode, int);

int GetMBJTModelParamPtr(Model *m, int id, FieldRef *out, int mode);

int MBJT_DC_Limiting(ModelKnot *first);
int StrangeMBJT_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x);

using nonlinear::Coupling;
using nonlinear::NodePair;
using nonlinear::Stamp;

// The branch table: the variables', branches' and charges' node pairs and
// the couplings (branch, variable), of the currents in the order of the DC
// and transient loads, of the charges in the transient's.
inline constexpr NodePair kVarNodes[kVarCount] = {{kB2, kE1}, {kB2, kC2}, {kB2, kC1}, {kB1, kB2},
                                                 {kB1, kE1}, {kB1, kC1}, {kB, kC1},  {kC1, kS}};
inline constexpr NodePair kBranchNodes[kBranchCount] = {{kC2, kE1}, {kC1, kC2}, {kB2, kE1}, {kB2, kC2}, {kB1, kB2},
                                                       {kB1, kE1}, {kC1, kS},  {kB1, kC1}, {kB, kC1}};
inline constexpr NodePair kChargeNodes[kChargeCount] = {{kB2, kE1}, {kB2, kC2}, {kB1, kB2}, {kB1, kE1},
                                                       {kB1, kC1}, {kB, kC1},  {kC1, kS}};
inline constexpr Coupling kCurrentCouplings[kCurrentCouplingCount] = {
    {kIn, kVb2e1},    {kIn, kVb2c2},     {kIn, kVb2c1},   {kIepi, kVb2e1},   {kIepi, kVb2c2},
    {kIepi, kVb2c1},  {kIb2e1, kVb2e1},  {kIavl, kVb2e1}, {kIavl, kVb2c2},   {kIavl, kVb2c1},
    {kIb1b2, kVb1b2}, {kIb1b2, kVb2e1},  {kIb1b2, kVb2c2}, {kIb1b2, kVb2c1}, {kIb1s, kVb1e1},
    {kIsubtot, kVb1c1}, {kIsubtot, kVbc1}, {kIsubtot, kVc1s}, {kIb1c1, kVb1c1}, {kIbc1, kVbc1}};
inline constexpr Coupling kChargeCouplings[kChargeCouplingCount] = {
    {kQb2e1, kVb2e1}, {kQb2e1, kVb2c2}, {kQb2e1, kVb2c1}, {kQb2c2, kVb2e1}, {kQb2c2, kVb2c2}, {kQb2c2, kVb2c1},
    {kQb1b2, kVb1b2}, {kQb1b2, kVb2e1}, {kQb1e1, kVb2e1}, {kQb1c1, kVb1c1}, {kQbc1, kVbc1},   {kQc1s, kVc1s}};
// Each coupling's derivative in the evaluation's record, counted from Gx.
inline constexpr int kCurrentSlopes[kCurrentCouplingCount] = {0,  1,  2,  3,  4,  5,  9,  10, 11, 12,
                                                              16, 17, 18, 19, 22, 24, 25, 26, 28, 30};
inline constexpr int kChargeSlopes[kChargeCouplingCount] = {6, 7, 8, 13, 14, 15, 20, 21, 23, 29, 31, 27};
// The same by branch (or charge) and variable, -1 where none.
template <int Rows, int Count>
constexpr std::array<std::array<int, kVarCount>, Rows> slope_table(const Coupling (&couplings)[Count],
                                                                    const int (&slopes)[Count])
{
    std::array<std::array<int, kVarCount>, Rows> t{};
    for (auto &row : t)
        row.fill(-1);
    for (int k = 0; k < Count; ++k)
        t[couplings[k].branch][couplings[k].var] = slopes[k];
    return t;
}
inline constexpr auto kCurrentSlopeAt = slope_table<kBranchCount>(kCurrentCouplings, kCurrentSlopes);
inline constexpr auto kChargeSlopeAt = slope_table<kChargeCount>(kChargeCouplings, kChargeSlopes);
// The charge coupling whose template copies a current coupling's (-1: one of
// its own).
inline constexpr int kSharedTemplate[kChargeCouplingCount] = {kGpi, -1, -1, kGmux, kGmuy, kGmuz,
                                                              kGbv, kGrbvx, -1, kGmuex, kXgmuex, kGsub};

// The record quantities whose magnitudes modulate the noise under a pump,
// and the noise sources.
enum NoiseQuantity { kNIn, kNIb1, kNIb2, kNIb1s, kNIex, kNIb3, kNXIex, kNRbv, kNoiseQuantityCount };
enum NoiseSource { kNoiseIce, kNoiseIbe, kNoiseIbesw, kNoiseIbc, kNoiseIbcx, kNoiseRbv, kNoiseRcc, kNoiseRe, kNoiseRbc };

// The sums the branch table loads.
struct Branches {
    double Ib2e1, Ib1c1, Ibc1;
};
inline Branches sums(const Results &r) { return {r.Ib1 + r.Ib2, r.Iex + r.Isub + r.Ib3, r.XIex + r.XIsub}; }

// The Newton-step limiting of the two intrinsic junctions against the
// previous transient iteration; true when a voltage was changed.
bool limit_junctions(Instance *d, const Model *m, double *x);

// The kind as the nonlinear kit reads it (devices/nonlinear_support.h): the
// branch table above, the evaluation and the hooks that are Mextram's own
// (the series resistances, stamped after the rest as linear conductances,
// the piecewise-linear start at the fixed voltages of a region, junction
// limiting in the transient, the envelope noise drawn in the
// harmonic-balance load, and the orders the AC and harmonic-balance
// stamps take).
struct Kind {
    using Model = mbjt::Model;
    using Instance = mbjt::Instance;
    using Results = mbjt::Results;
    static constexpr const char *kName = kKindName;
    static constexpr int kVarCount = mbjt::kVarCount, kBranchCount = mbjt::kBranchCount,
                         kChargeCount = mbjt::kChargeCount, kNodeCount = mbjt::kNodeCount;
    static constexpr const auto &kVarNodes = mbjt::kVarNodes;
    static constexpr const auto &kBranchNodes = mbjt::kBranchNodes;
    static constexpr const auto &kChargeNodes = mbjt::kChargeNodes;
    static constexpr const auto &kCurrentCouplings = mbjt::kCurrentCouplings;
    static constexpr const auto &kChargeCouplings = mbjt::kChargeCouplings;
    // Every branch is a junction, the transport or the epilayer current.
    static constexpr int kMarkedBranches = kBranchCount;
    static constexpr Stamp kAcOrder[] = {
        {false, kGx},     {false, kGy},    {false, kGz},    {false, kGrcvx}, {false, kGrcvy}, {false, kGrcvz},
        {false, kGpi},    {true, kCbex},   {true, kCbey},   {true, kCbez},   {false, kGmux},  {true, kCbcx},
        {false, kGmuy},   {true, kCbcy},   {false, kGmuz},  {true, kCbcz},   {false, kGbv},   {true, kCb1b2},
        {false, kGrbvx},  {true, kCb1b2x}, {false, kGrbvy}, {false, kGrbvz}, {false, kSgpi},  {true, kScte},
        {false, kGsub},   {true, kCts},    {false, kGpnp},  {false, kXgpnp}, {false, kGmuex}, {true, kCbcex},
        {false, kXgmuex}, {true, kXcbcex}};
    static constexpr Stamp kHbOrder[] = {
        {false, kGx},     {false, kGy},    {false, kGz},    {false, kGrcvx}, {false, kGrcvy}, {false, kGrcvz},
        {false, kGpi},    {true, kCbex},   {true, kCbey},   {true, kCbez},   {false, kGmux},  {false, kGmuy},
        {false, kGmuz},   {true, kCbcx},   {true, kCbcy},   {true, kCbcz},   {false, kGbv},   {false, kGrbvx},
        {false, kGrbvy},  {false, kGrbvz}, {true, kCb1b2},  {true, kCb1b2x}, {false, kSgpi},  {true, kScte},
        {false, kGsub},   {false, kGpnp},  {false, kXgpnp}, {true, kCts},    {false, kGmuex}, {true, kCbcex},
        {false, kXgmuex}, {true, kXcbcex}};

    static bool ready(const Instance *d) { return d->tempData != nullptr; }
    // The model's V2, V3, V6 and V7 are the variables' negatives (exactly:
    // a difference and its reverse round alike).
    static void evaluate(const double *v, Results *r, Instance *d, const Model *m, int flags)
    {
        EvaluateMBJT(Bias{{v[0], -v[1], -v[2], v[3], v[4], -v[5], -v[6], v[7]}}, r, d, m,
                     (flags & (nonlinear::kWantCharges | nonlinear::kWantChargeSlopes)) != 0,
                     (flags & (nonlinear::kWantSlopes | nonlinear::kWantChargeSlopes)) != 0);
    }
    static double current(const Results &r, int b)
    {
        switch (b) {
        case kIn: return r.In;
        case kIepi: return r.Iepi;
        case kIb2e1: return r.Ib1 + r.Ib2;
        case kIavl: return -r.Iavl;
        case kIb1b2: return r.Ib1b2;
        case kIb1s: return r.Ib1s;
        case kIsubtot: return r.Isubtot;
        case kIb1c1: return r.Iex + r.Isub + r.Ib3;
        default: return r.XIex + r.XIsub;
        }
    }
    static double current_slope(const Results &r, int b, int var) { return (&r.Gx)[kCurrentSlopeAt[b][var]]; }
    static double charge(const Results &r, int q) { return (&r.Qb2e1)[q]; }
    static double charge_slope(const Results &r, int q, int var) { return (&r.Gx)[kChargeSlopeAt[q][var]]; }
    static bool spectral(const Instance *d) { return d->nonlinearMode; }
    static nonlinear::Repeat<kVarCount, Results> *repeat(Instance *d) { return &d->repeat; }
    // A transient iteration seldom meets the voltages of the one before.
    static constexpr bool kRepeatInTransient = false;

    static void terminal_currents(Instance *d, const Results &r)
    {
        const Branches b = sums(r);
        d->ib = b.Ibc1 + b.Ib1c1 + r.Ib1b2 + r.Ib1s;
        d->ic = r.Iepi - b.Ib1c1 - b.Ibc1 + r.Isubtot;
        d->ie = -r.Iepi - r.Ib1s - r.Ib1b2;
    }
    static void small_signal(Instance *d, const Results &r);
    static void linear_load(Instance *d, const Model *m, const double *x, double *rhs, double *scale,
                            bool load_matrix);
    static int pwl_bias(Instance *d, const Model *m, const double *x, double *v, int pass);
    static void tran_limit(Instance *d, const Model *m, double *x);
    static void tran_set_up(Instance *d, const Model *, Tran2Data *) { d->lastVbe = d->lastVbc = NAN; }
    static bool ac_stale(const Model *m) { return (m->acStaleMask & 0x1E) != 0; }
    static void ac_done(Model *m) { m->acStaleMask = 0; }
    static void ac_network(Instance *d, const Model *m, double omega);
    static void hb_envelope(Instance *d, const Model *m, const SpectralSamples &samples);
    static int hb_network(Instance *d, const Model *m, int load_matrix, int full);

    // Shot noise of the transport current and of the base currents (their
    // flicker noise beside), the base resistance's noise, which follows
    // the pinched base's conduction, and the series resistances' thermal
    // noise; the extrinsic base-collector source only with Exmod.
    static constexpr int kNoiseQuantityCount = mbjt::kNoiseQuantityCount;
    static constexpr nonlinear::ModulatedNoiseDef kModulatedNoise[] = {
        {"ice", {kC2, kE1}, {kNIn, -1}},     {"ibe", {kB2, kE1}, {kNIb1, kNIb2}}, {"ibesw", {kB1, kE1}, {kNIb1s, -1}},
        {"ibc", {kB1, kC1}, {kNIex, kNIb3}}, {"ibcx", {kB, kC1}, {kNXIex, -1}},   {"rbv", {kB1, kB2}, {kNRbv, -1}},
        {"rcc", {kC, kC1}, {-1, -1}},        {"re", {kE, kE1}, {-1, -1}},         {"rbc", {kB, kB1}, {-1, -1}}};
    static bool noise_on(const Instance *d) { return d->noiseOn; }
    static bool noise_source_present(const Instance *d, const Model *m, int i)
    {
        switch (i) {
        case kNoiseIbcx: return m->Exmod != 0;
        case kNoiseRcc: return d->madeRcc;
        case kNoiseRe: return d->madeRe;
        case kNoiseRbc: return d->madeRbc;
        default: return true;
        }
    }
    static double noise_density(const Instance *d, const Model *m, const Results &r, const double *v, int i, double f);
    static void noise_quantities(const Instance *d, const Model *m, const Results &r, const double *v, double *q);
    static double noise_strength(const Instance *d, int i)
    {
        return i == kNoiseRbv ? kBaseNoiseFactor * d->temp : i < kNoiseRcc ? kTwoCharge : 0.0;
    }
    static double noise_flicker(const Instance *d, const Model *m, int i, const double *means);
    static double noise_white(const Instance *d, int i)
    {
        const double T = d->temp;
        switch (i) {
        case kNoiseRcc: return kFourBoltzmann * T * d->Gcc;
        case kNoiseRe: return kFourBoltzmann * T * d->Ge;
        case kNoiseRbc: return kFourBoltzmann * T * d->Gbc;
        default: return 0.0;
        }
    }

    static constexpr int kReportCounts[4] = {40, 13, 11, 4};
    static const char *const kReportNames[40];
    static void report(const Instance *d, const Model *m, const Results &r, const double *x, double *values);
};

} // namespace devices::mbjt

// The kit's entries over the kind, instantiated once (mbjt_loads.cpp).
ZV_NONLINEAR_ENTRIES(extern, devices::mbjt::Kind);
extern template int devices::nonlinear::pwl_load_quiet<devices::mbjt::Kind>(ModelKnot *);

namespace devices::mbjt {

// The transient table of the kind.
inline constexpr TranDescriptor &MBJT_TranDescriptor = nonlinear::transient_table<Kind>;

// The small-signal values of an evaluation into the instance.
inline void store_small_signal(Instance *d, const Results &r) { nonlinear::store_small_signal<Kind>(d, r); }
// The piecewise-linear pass: each junction's region bit follows the
// solution (pass 1 keeps a region the netlist gave, pass 2 lets every
// region change), the others start at their region's fixed voltages.
// Returns the number of region changes.
inline int pwl_load(ModelKnot *first, int pass) { return nonlinear::pwl_load<Kind>(first, pass); }

// visit(knot, instance, model) for every instance whose temperature record
// exists (those the evaluation can serve).
template <typename Visit> void for_each_mbjt(ModelKnot *first, Visit visit)
{
    nonlinear::for_each_ready<Kind>(first, visit);
}

} // namespace devices::mbjt
