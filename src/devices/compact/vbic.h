// The VBIC bipolar transistor (`VBIC`): its model, instance and temperature
// records, the value-with-derivatives type its equations run on, and the
// entries its units share (model data and set-up, the evaluation and
// temperature scaling, the loads). Internal to the folder.
#pragma once
#include <cmath>

#include "devices/compact/compact.h"
#include "devices/device_support.h"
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

// A value with its exact derivatives with respect to the variables.
struct Dual {
    double v;
    double d[kVarCount];
    Dual() : v(0), d{} {}
    Dual(double x) : v(x), d{} {} // NOLINT: constants mix freely with the variables
    // A value whose derivatives the caller writes, all of them, next: the
    // arithmetic's results, which would otherwise be zeroed only to be
    // overwritten (the zeroing was a third of an evaluation's time).
    struct Unset {};
    Dual(double x, Unset) : v(x) {} // NOLINT(cppcoreguidelines-pro-type-member-init)
};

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
struct Coupling {
    int branch, var;
};

constexpr int kMaxCouplings = 64, kMaxChargeCouplings = 16;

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
};

inline Model *model_of(const ModelKnot *knot) { return static_cast<Model *>(knot->model_data); }
inline Instance *instance_of(const InstKnot *knot) { return static_cast<Instance *>(knot->instance_data); }

// The couplings of the currents and of the charges, in the order of the
// instance's value and template arrays.
extern const Coupling kCurrentCouplings[];
extern const int kCurrentCouplingCount;
extern const Coupling kChargeCouplings[];
extern const int kChargeCouplingCount;
// The two nodes of each branch, of each charge and of each variable.
extern const int kBranchNodes[kBranchCount][2]; // -1: ground
extern const int kChargeNodes[kChargeCount][2];
extern const int kVarNodes[kVarCount][2]; // -1: ground
// The couplings of the excess-phase node's value x(xf): into the transport
// current (ci to ei) and into the node's own equation.
constexpr int kCouplingIccXf = 23, kCouplingXfXf = 24;

// The diode current with its explosion and deep-reverse lines: I and its
// slopes by V, IS, Vt and N.
struct DiodeCurrent {
    double I, dV, dIS, dVt, dN;
};
DiodeCurrent vbic_diode_eqn(double V, double IS, double Vt, double N, double Imax);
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

// The fourteen variables of an instance from the voltage of each node.
template <typename Voltage> void variables_of(const Instance *d, Voltage voltage, double v[kVarCount])
{
    for (int k = 0; k < kVarCount; ++k) {
        const int p = kVarNodes[k][0], n = kVarNodes[k][1];
        v[k] = (p < 0 ? 0 : voltage(d->node[p])) - (n < 0 ? 0 : voltage(d->node[n]));
    }
}
inline void variables_at(const Instance *d, const double *x, double v[kVarCount])
{
    variables_of(d, [x](int node) { return x[node]; }, v);
}

// The model's equations at one point: every current, charge and power with
// its derivatives. With self-heating the device temperature and thermal
// voltage of the instance follow the thermal node.
void EvaluateVBIC(const double v[kVarCount], Results *r, Instance *d, const Model *m, int mode);
constexpr int kModeCharges = 0xC;

int InitializeVBICs(ModelKnot *first, int mode, int);
int GetVBICModelParamPtr(Model *m, int id, FieldRef *out, int mode);

void store_small_signal(Instance *d, const Results &r);
int VBICsOpPoint(ModelKnot *first);
int DC_LoadVBICs(ModelKnot *first, int load_matrix);
// The piecewise-linear pass: each junction's region bit (1 base-emitter,
// 2 base-collector) follows the solution with hysteresis, on above 26 N Vt
// and off at or below 25 N Vt at the circuit temperature; pass 1 keeps a
// region the netlist gave, pass 2 lets every region change. The given
// extrinsic resistances are loaded as linear conductances at the instance's
// temperature, nothing else of the device. Returns the number of region
// changes.
int vbic_pwl_load(ModelKnot *first, int pass);
int PWL_LoadVBICs(ModelKnot *first);
// A linear series resistor's conductance at R: 10000 S below 0.1 mOhm.
constexpr double kLeastSeriesResistance = 1e-4, kLargestSeriesConductance = 1e4;
// Every branch current of an evaluation into the right-hand side and the
// current scale, the terminal currents into the instance and, when asked,
// every active coupling's derivative into its template.
void stamp_currents(Instance *d, const Results &r, double *rhs, double *scale, bool load_matrix);
// The Newton-step limiting of the two intrinsic junctions (only behind a
// given Re or Rcx); true when a junction voltage was changed.
bool limit_junctions(Instance *d, const Model *m, double *x, int mode);
// A current between two of the instance's nodes (Node values, -1 ground).
void add_instance_current(const Instance *d, int p, int n, double I, double *rhs, double *scale);
// The index of a current coupling in the instance's arrays (-1: none).
int current_coupling(int branch, int var);
extern TranDescriptor VBIC_TranDescriptor;
int SpectralLoadVBICs(ModelKnot *first, int load_matrix, int full);
int SSSpectralLoadVBICs(ModelKnot *first);
int LinearNoise_VBICs(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count);
int SpectralNoise_VBICs(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int);
int FM_Noise_VBICs(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total);
int StrangeVBIC_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x);
int AC_LoadVBICs(ModelKnot *first);
extern DcopDevDescriptor VBIC_DcopDevDescriptor;

// visit(knot, instance, model) for every instance with a temperature record.
template <typename Visit> void for_each_vbic(ModelKnot *first, Visit visit)
{
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *knot, Model *m, Instance *d) {
        if (d->tempRec)
            visit(knot, d, m);
    });
}

} // namespace devices::vbic
