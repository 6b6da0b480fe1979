// The Mextram level 503 bipolar transistor (`MextramBJT`): its model,
// instance and temperature records and the entries its units share (model
// data and set-up, the evaluation and temperature scaling, the loads, noise
// and warnings). Internal to the folder.
#pragma once
#include "devices/compact/compact.h"
#include "devices/device_support.h"
#include "devices/param_fields.h"

struct Tran2Data;
struct TranDescriptor;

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

struct Instance {
    double area;
    int nodeC, nodeC1, nodeC2, nodeB, nodeB1, nodeB2, nodeE, nodeE1, nodeS;
    int region;
    double temp;
    int regionGiven;
    // Small-signal values of the last operating point and the templates the
    // loads add into.
    double Gx, Gy, Gz, Grcvx, Grcvy, Grcvz, Cbex, Cbey, Cbez, Gpi, Gmux, Gmuy, Gmuz, Cbcx, Cbcy, Cbcz, Gbv, Grbvx,
        Grbvy, Grbvz, Cb1b2, Cb1b2x, Sgpi, Scte, Gpnp, Xgpnp, Gsub, Cts, Gmuex, Cbcex, Xgmuex, Xcbcex;
    ElementTemplate tmplGx, tmplGy, tmplGz, tmplGrcvx, tmplGrcvy, tmplGrcvz, tmplCbey, tmplCbez, tmplGpi, tmplGmux,
        tmplGmuy, tmplGmuz, tmplGbv, tmplGrbvx, tmplGrbvy, tmplGrbvz, tmplSgpi, tmplScte, tmplGpnp, tmplXgpnp,
        tmplGsub, tmplGmuex, tmplXgmuex;
    double Ge, Gcc, Gbc;
    ElementTemplate tmplGe, tmplGcc, tmplGbc;
    double rccT, rcvT, scrcvA, rbcT, rbvT, reA, gb1b2;
    double isA, ibfA, ikA, ibrA, ihcA, qb0A, iksA, issA, cjeA, cjcA, cjsA;
    double ikEtaA, isVdcA, tauneA;
    int tranStateIndex;
    TempData *tempData;
    bool nonlinearMode, noiseOn, pnp, genderGiven, tempGiven;
    // Internal-node ordinals reserved at pre-set-up (0: none) and the
    // resistances set-up made nodes and templates for.
    int ordinalC1, ordinalC2, ordinalB1, ordinalB2, ordinalE1;
    bool madeRcc, madeRbc, madeRe;
    // The negative-base message of the guarded power is given once per
    // instance and analysis.
    bool powerReported;
    // The junction voltages of the last transient Newton load (NaN: none yet).
    double lastVbe, lastVbc;
    double ib, ic, ie;
    // The last DC evaluation, reused within one Newton solve while the
    // voltages come back bit for bit the same (epoch 0: none kept).
    unsigned long long repeatEpoch;
    double repeatBias[8];
    double repeatResults[52];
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

// The eight branch voltages of an evaluation.
struct Bias {
    double v[8];
};

inline Model *model_of(const ModelKnot *knot) { return static_cast<Model *>(knot->model_data); }
inline Instance *instance_of(const InstKnot *knot) { return static_cast<Instance *>(knot->instance_data); }

// visit(knot, instance, model) for every instance whose temperature record
// exists (those the evaluation can serve).
template <typename Visit> void for_each_mbjt(ModelKnot *first, Visit visit)
{
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *knot, Model *m, Instance *d) {
        if (d->tempData)
            visit(knot, d, m);
    });
}

// V1..V8 from the voltage of each node, voltage(node).
template <typename Voltage> Bias bias_of(const Instance *d, Voltage voltage)
{
    const double B2 = voltage(d->nodeB2), E1 = voltage(d->nodeE1), C1 = voltage(d->nodeC1), B1 = voltage(d->nodeB1);
    return {{B2 - E1, voltage(d->nodeC2) - B2, C1 - B2, B1 - B2, B1 - E1, C1 - B1, C1 - voltage(d->nodeB),
             C1 - voltage(d->nodeS)}};
}
// V1..V8 from node voltages x.
inline Bias bias_at(const Instance *d, const double *x)
{
    return bias_of(d, [x](int node) { return x[node]; });
}

// The model's equations at one bias: every current, charge and analytic
// derivative. Writes `gb1b2` into the instance.
void EvaluateMBJT(const Bias &v, Results *r, Instance *d, const Model *m);
// The temperature record of the instance's temperature.
void EvaluateMBJTtemp(TempData *t, const Instance *d, const Model *m);
int InitializeMBJTs(ModelKnot *first, int mode, int);

void store_small_signal(Instance *d, const Results &r);
int MBJTsOpPoint(ModelKnot *first);

int GetMBJTModelParamPtr(Model *m, int id, FieldRef *out, int mode);

int DC_LoadMBJTs(ModelKnot *first, int load_matrix);
int PWL_LoadMBJTs(ModelKnot *first);
int pwl_load(ModelKnot *first, int pass);
int AC_LoadMBJTs(ModelKnot *first);
int MBJT_DC_Limiting(ModelKnot *first);
int StrangeMBJT_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x);
int LinearNoise_MBJTs(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count);
int SpectralLoadMBJTs(ModelKnot *first, int load_matrix, int full);
int SpectralNoise_MBJTs(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int);
int FM_Noise_MBJTs(ModelKnot *first, SpectralVector **sensitivity, double offset, double *total);
int SSSpectralLoadMBJTs(ModelKnot *first);
extern TranDescriptor MBJT_TranDescriptor;
extern DcopDevDescriptor MBjtDcopDevDescriptor;

} // namespace devices::mbjt
