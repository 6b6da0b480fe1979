// The scalable FET "KV_FET3" and HEMT "KV_HEMT1" kinds: one unit with one
// parameter table, one model and instance record and one evaluation. The
// kinds differ only in what initialisation switches off (the FET kind's
// compression, the HEMT kind's linearisation). What the kind file
// (kvfet3_model.cpp), the evaluation (kvfet3_eval.cpp) and the loads
// (kvfet3_loads.cpp) share. Internal to the folder.
#pragma once
#include <complex>

#include "devices/device_support.h"
#include "devices/param_fields.h"

struct CktDevDescriptor;
struct DeviceDescriptor;
struct Tran2Data;

namespace kvfet3 {

using namespace devices;

// Re-initialisation classes: size scaling, gate junction, HEMT compression,
// dispersion and delay responses (the last belongs to harmonic balance).
constexpr unsigned kClassScaling = 1, kClassJunction = 2, kClassCompression = 4, kClassResponses = 8;
constexpr unsigned kClassEvaluated = kClassScaling | kClassJunction | kClassCompression;

// Evaluation flags.
constexpr int kWantCurrents = 1, kWantConductances = 2, kWantChargesAndQds = 4, kWantCharges = 8;
// The DC Newton load's: the dispersion current Idb (the AC parameter set's
// channel less the DC set's, and the Gdbm branch), which only the
// small-signal and time-domain stamps read, is left at 0.
constexpr int kWithoutDispersion = 16;
// The harmonic-balance work arrays a KV_FET3 load takes.
constexpr int kSpectralArrays = 37;

constexpr double kBoltzmann = 1.380658e-23, kCharge = 1.60217733e-19;
constexpr double kEightThirdsBoltzmann = 8.0 / 3.0 * kBoltzmann;
constexpr double kPi = 3.141592653589793;
constexpr double kShortConductance = 1e4;      // a series resistance given as 0
constexpr double kOpenDispersionConductance = 1e-12;
constexpr double kSensitivityStep = 9.4e-8;

// The unknowns of an instance: the outer and inner drain, gate and source,
// and the inner ends Y and C of the gate charges (behind Rid and Ris).
struct Node {
    enum : int { Drain, DrainPrime, Gate, GatePrime, Source, SourcePrime, Y, C, Count };
};
// The slopes the DC and AC loads stamp, each on its own element template:
// the gate conductances, the gate-drain current's slope in Vgs, the
// channel's in Vds, Vgs and Vgd, the series resistors.
struct Slope {
    enum : int { Ggs, Ggd, IgdGs, Gds, Gm, Gmr, Rd, Rs, Rg, Rid, Ris, Count };
};
// The gate charges' slopes: Qgc by Vgc and Vgy, Qgy by Vgy and Vgc.
struct ChargeSlope {
    enum : int { Cgc, Cgcgy, Cgy, Cgygc, Count };
};

struct KVFET3_ModelData {
    char *name;
    double Vto, Gamma, Vgo, Vdelt, Vch, Gmmax, Vsat, Kapa, Peff, Vdso, Vtso, Is, N, Ris, Rid, Tau, Cdso, Rdb, Cbs,
        Gmmaxac, Vtoac, Vtsoac, Vdeltac, Gammaac, Kapaac, Peffac, Gdbm, Kdb, Vdsm, C11o, C11th, Vinfl, Deltgs, Deltds,
        C12sat, Cgdsat, Lambda, Kbk, Vbr, Nbr, Idsoc, Rd, Rs, Rg, Ugw, Ngf, Vba, Vbc, Vco, Mu, Deltgm, Deltgmac, Alpha,
        wVgfwd, wBvgs, wBvgd, wIdsmax, wBvds, wPmax;
    double InvNVt, VjLow, TauDb;
    double DelayA2, DelayA1, DelayA0;
    int Kver, Kmod;
    double GmAtVco, GmAtVcoAc, CompSlope, CompSpan, CompArea, CompMu;
    bool RdGiven, RsGiven, RgGiven, RidGiven, RisGiven, CbsGiven, RdbGiven, TauOn, Secured, WarnGiven;
    bool Hemt; // the kind, told apart by its name once at initialisation
    bool SeriesChangeWarned; // a change of a series resistor set-up did not take was reported
    unsigned ReinitMask, ChangedMask;
    // AC: the transit delay and dispersion factors at AcOmega, kept for the
    // instances of one load.
    bool AcFactorsKept;
    double AcOmega;
    std::complex<double> AcDelay, AcDispersion;
};

struct KVFET3_InstData {
    double Ugw, N;
    int node[Node::Count];
    // Internal node ordinals taken at pre-set-up, and which series resistors
    // set-up gave a node and an element: the loads stamp only those, whatever
    // a later change marks given on the model.
    int OrdinalD, OrdinalS, OrdinalG, OrdinalY, OrdinalC;
    bool HasRd, HasRs, HasRg, HasRid, HasRis;
    // One element template per slope the loads stamp (Slope, ChargeSlope),
    // with its value at the operating point and whether set-up took it.
    ElementTemplate tmplG[Slope::Count], tmplC[ChargeSlope::Count];
    double G[Slope::Count], C[ChargeSlope::Count];
    bool activeG[Slope::Count], activeC[ChargeSlope::Count];
    // The dispersion current's slopes at the operating point.
    double dIdb_dVds, dIdb_dVgs, dIdb_dVgd;
    // The conductances of the series resistors and of the dispersion branch.
    double Gd, Gs, Gg, Gid, Gis, Gdb;
    double CbsS, GmmaxS, DeltgmS, PeffS, GmmaxacS, DeltgmacS, PeffacS, IsS, KbkS, IdsocS, GdbmS, KdbS, C11oS, C11thS,
        C12satS, CgdsatS;
    double G10, V10, I10;
    double CdsoS, Vcrit, GmAtVcoS, GmAtVcoAcS;
    double IdsHist[3], IdbHist[3];
    double VgsLast;
    int tranState, TranIndex;
    double Id, Ig, Is;
    bool Noise;
    // The delayed gate-source and gate-drain samples of the last
    // large-signal load (2 x DelayedCount, qcl memory), for the mixer.
    double *Delayed;
    int DelayedCount;
    // The delayed samples the present harmonic-balance load reads (null:
    // the channel sees the present voltages).
    const double *HbDelayed;
};

// The results of one evaluation.
struct KVFET3_EvalData {
    double Ids = 0, Idb = 0, Igs = 0, Igd = 0, Qgc = 0, Qgy = 0, Qds = 0;
    double Ggs = 0, Ggd = 0, Gds = 0, Gm = 0, dIds_dVgd = 0, dIgd_dVgs = 0, dIdb_dVgs = 0, dIdb_dVgd = 0,
           dIdb_dVds = 0;
    double Cgc = 0, Cgy = 0, Cgcgy = 0, Cgygc = 0;
};

// The channel current of one parameter set for Vd >= 0.
struct ChannelSet {
    double Vtso, Gmmax, Gamma, Kapa, Peff, Vto, Deltgm, Vdelt, GmAtVco;
};
ChannelSet dc_set(const KVFET3_InstData *d, const KVFET3_ModelData *m);
ChannelSet ac_set(const KVFET3_InstData *d, const KVFET3_ModelData *m);
void EvaluateDrainSourceCurrent(double Vg, double Vd, double *Ids, double *Gds, double *Gm, const ChannelSet &set,
                                const KVFET3_ModelData *m);

double tanh_protect(double x);
void tanh_integ_protect(double k, double x, double *T, double *L);

// One bias point between the inner nodes, into out (every field written;
// those the flags do not ask for 0) or returned.
void EvaluateKVFET3(double Vgs, double Vgd, double Vgc, double Vgy, const KVFET3_InstData *d,
                    const KVFET3_ModelData *m, int flags, KVFET3_EvalData *out);
KVFET3_EvalData EvaluateKVFET3(double Vgs, double Vgd, double Vgc, double Vgy, const KVFET3_InstData *d,
                               const KVFET3_ModelData *m, int flags);

inline KVFET3_ModelData *model_of(const ModelKnot *knot)
{
    return knot ? static_cast<KVFET3_ModelData *>(knot->model_data) : nullptr;
}
inline KVFET3_ModelData *model_of(const InstKnot *instance) { return model_of(instance->model); }
inline double voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

// The inner-node voltages of a solution and the evaluation there.
KVFET3_EvalData evaluate_at(const KVFET3_InstData *d, const KVFET3_ModelData *m, const double *x, int flags);

template <typename Visit> void for_each_kvfet3(ModelKnot *first, Visit visit)
{
    for_each_model_instance<KVFET3_ModelData, KVFET3_InstData>(first, visit);
}

// The one map from a model-parameter id to its field; mode bit 2 marks a
// series resistor, Rdb, Cbs or Tau given, a warning limit switches the
// safe-operating checks on in every mode (kvfet3_model.cpp).
int GetKVFET3ModelParamPtr(KVFET3_ModelData *m, int id, FieldRef *out, int mode);
// Re-derives one model for the classes given (kvfet3_model.cpp).
void initialize_model(ModelKnot *knot, unsigned classes);
int InitializeKVFET3s(ModelKnot *first, int mode, int classes);
int PreSetUpKVFET3s(ModelKnot *first);

// Stores the small-signal values of the DC solution (kvfet3_loads.cpp).
void op_point_of(KVFET3_InstData *d, const KVFET3_ModelData *m);

// Harmonic balance, its mixer and noise under the pump (kvfet3_spectral.cpp).

extern CktDevDescriptor KVFET3_CktDevDescriptor;

} // namespace kvfet3

extern DeviceDescriptor gKVFET3_Descriptor;
extern DeviceDescriptor gKVHEMT1_Descriptor;
