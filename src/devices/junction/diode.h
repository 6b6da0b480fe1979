// The junction diode "Diode": its model, instance and per-temperature
// records and what its kind file (diode_model.cpp: tables, creation,
// temperature set-up, set-up, queries and changes) and its loads file
// (diode_loads.cpp: evaluation and every analysis entry) share. Internal to
// the folder.
#pragma once
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"

struct CktDevDescriptor;

namespace diode {

using namespace devices;

// What a change makes the temperature set-up redo.
constexpr unsigned kRecalcCurrents = 0x1; // explosion, recombination and breakdown breakpoints
constexpr unsigned kRecalcCaps = 0x2;     // depletion capacitance constants
constexpr unsigned kRecalcSat = 0x4;      // temperature-scaled saturation currents
constexpr unsigned kRecalcRs = 0x8;       // series conductance
constexpr unsigned kRecalcTt = 0x10;      // transit time
constexpr unsigned kRecalcAll = 0x1f;

// EvaluateDiode requests: current and conductance always, charge and capacitance on demand.
constexpr int kWantCharge = 4;
constexpr int kWantCapacitance = 8;

constexpr double kMinimumConductance = 1e-12; // shunt of a junction without recombination current
constexpr double kSeriesShortConductance = 10000.0;
constexpr double kSensitivityStep = 9.4e-8;
constexpr double kNoiseFrequencyFloor = 8.9e-15;
constexpr double kSmallestNormal = 2.22507385850721e-306;
constexpr double kLargeFactor = 1.79769313486231e306;

struct DiodeTempSet;

struct DiodeModel {
    char *name;
    double Is, Rs, N, Tt, Cjo, Vj, M, Eg, Xti, Kf, Af, Fc, Bv, Ibv, Tnom, Imax, wBv, wPmax;
    double ExpMinus10;
    bool MGiven, RsGiven, BvGiven, Secured;
    unsigned RecalcPending;
    unsigned RecalcSinceAC;
    double Isr, Nr, Ikf, Nbv, Ibvl, Nbvl, Ffe;
    bool IsrGiven, IbvlGiven, OperatingLimitsGiven;
    // The distinct temperature values its instances derived (one set for
    // every instance at the circuit temperature).
    DiodeTempSet *TempSets;
};

// Values at the instance's temperature. The continuation lines above the
// explosion and breakdown voltages are built per unit area (from the
// unscaled saturation currents) and multiplied by Area in the evaluation, so
// each line stays the tangent of its exponential for every Area.
struct DiodeTempData {
    double Vmax, Gmax, IcptMax;
    double VmaxR, GmaxR, IcptR;
    double VjT, Vfc, Cfc, CapSlope, Qc, CjT;
    double IcptBv, IbvZero, VmaxBv, GBv, ExpFloorBv;
    double IcptBvl, IbvlZero, VmaxBvl, GBvl, ExpFloorBvl;
};

// One set of temperature values, shared by the instances that derived the
// same bits and counted by them; the last one to leave it frees it, and the
// model frees those left when it is destroyed.
struct DiodeTempSet {
    DiodeTempData values;
    long users;
    DiodeModel *owner; // whose list holds it; null for the zeros of a fresh record
    DiodeTempSet *prev, *next;
};

// The results of one junction evaluation.
struct JunctionPoint {
    double I = 0, G = 0, Q = 0, C = 0;
};

// The instance's nodes (node[]): the internal anode (the anode itself
// without a series resistance), the anode and the cathode, the order the
// frequency map ties them in.
constexpr int kAi = 0, kA = 1, kC = 2;
// The variables: the junction voltage V(ai) - V(c) and the voltage across
// the series resistance V(a) - V(ai).
constexpr int kVd = 0, kVrs = 1;

// What every DC Newton load reads comes first, within the first 240 bytes
// (the load of a circuit of thousands of junctions waits on fetching the
// records; a template's stamping half is its second one). The temperature
// values are the model's shared set: one record for a ladder of thousands of
// junctions instead of 176 bytes in each.
struct DiodeInstance {
    ElementTemplate tmplG[2]; // the junction (its charge stamps through it) and the series resistance
    int node[3];
    bool series; // set-up gave the series resistance its node and template
    bool HasLast;
    bool activeG[2];
    bool Limited; // the last limiting of a Newton load moved the junction voltage
    // Vcrit is where the first Newton iteration starts the junction;
    // VcritLimit is the same as the limiting takes it (pnjlim_critical:
    // never below 0).
    double Vlast, Vcrit, VcritLimit, IsA, InvNVt, Vt, Area, Gs;
    const InstKnot *AheadKnot; // what the DC load prefetches (junction_link_ahead)
    const void *AheadRecord;
    DiodeTempSet *temp; // from creation on: the zeros' set until the first derivation
    double Temp;
    int internal; // ordinal of the internal anode node; 0 without one
    int Region;
    int tranState;
    bool RegionGiven, TempGiven, SpectralMode, NoiseOn;
    double G[2], C[1]; // small-signal: the junction's and the series conductance; the junction's capacitance
    double IsrA;
    double VcritBv; // the breakdown knee's critical voltage, as the limiting takes it
    // Device bypass: the junction voltage and results of the last transient
    // evaluation, when HasLast (Vlast follows every iterate for the limiter
    // instead).
    JunctionPoint Last;
    double VBypass;
};

inline const DiodeTempData &temp_of(const DiodeInstance *d) { return d->temp->values; }

inline DiodeModel *model_of(const ModelKnot *knot) { return knot ? static_cast<DiodeModel *>(knot->model_data) : nullptr; }
inline DiodeModel *model_of(const InstKnot *instance) { return model_of(instance->model); }

// kT/q of the circuit temperature (the circuit's own thermal voltage).
inline double thermal_voltage_of_circuit() { return kJunctionBoltzmann * circuit_temperature() / kJunctionCharge; }

inline double dc_voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

// The junction voltage of the solution x.
inline double junction_voltage(const DiodeInstance *d, const double *x)
{
    return dc_voltage(x, d->node[kAi]) - dc_voltage(x, d->node[kC]);
}

inline double instance_temperature(const DiodeInstance *d) { return d->TempGiven ? d->Temp : circuit_temperature(); }

template <typename Visit> void for_each_diode(ModelKnot *first, Visit visit)
{
    for_each_junction<DiodeModel, DiodeInstance>(first, visit);
}

// The field rows of the model record (diode_model.cpp).
extern const FieldRows kDiodeModelRows;

// Looks a model parameter up: its field, check, recompute bits and step.
// Mode bit 2 marks Rs, M, Bv, Isr and Ibvl given; a lookup of a warning limit
// or of Imax switches the safe-operating checks on in every mode.
int GetDiodeModelParamPtr(DiodeModel *m, int id, FieldRef *out, int mode);
// The instance's values at its temperature for the recompute bits.
void initialize_instance(DiodeModel *m, DiodeInstance *d, unsigned bits);

// Entries of the kind (diode_model.cpp).
int InitializeDiodes(ModelKnot *first, int type, int);
int PreSetUpDiodes(ModelKnot *first);

// The evaluation and the analysis entries (diode_loads.cpp).
JunctionPoint evaluate_diode(double V, const DiodeInstance *d, const DiodeModel *m, int flags);
// Stores the small-signal values of the DC solution.
void op_point_of(DiodeInstance *d, DiodeModel *m);
extern CktDevDescriptor DiodeCktDevDescriptor;

// One evaluation: the junction, and the current of the series resistance
// (none without one) from the anode to the internal anode.
struct DiodeResults {
    JunctionPoint j;
    double Irs, Gs;
};

// The diode on the nonlinear kit: the junction (current and folded charge)
// and the series resistance as branches, shot and flicker noise of the
// junction current and thermal noise of the series resistance. Its own: the
// junction limiting, the start's 25 emission voltages, the device bypass of
// the transient, the envelope noise and the series resistance's linear stamp
// of harmonic balance, and the stale capacitances of a parameter change.
struct DiodeKind {
    using Model = DiodeModel;
    using Instance = DiodeInstance;
    using Results = DiodeResults;
    using NodePair = nonlinear::NodePair;
    static constexpr const char *kName = "Diode";
    static constexpr int kVarCount = 2, kBranchCount = 2, kChargeCount = 1, kNodeCount = 3, kMarkedBranches = 1;
    static constexpr NodePair kVarNodes[] = {{kAi, kC}, {kA, kAi}};
    static constexpr NodePair kBranchNodes[] = {{kAi, kC}, {kA, kAi}}, kChargeNodes[] = {{kAi, kC}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{0, kVd}, {1, kVrs}}, kChargeCouplings[] = {{0, kVd}};
    static constexpr int kFoldCharges[] = {0};
    static constexpr nonlinear::NoiseDef kNoise[] = {
        {"id", {kAi, kC}, nonlinear::NoiseKind::Shot, 0, kVd, true},
        {"Rs", {kA, kAi}, nonlinear::NoiseKind::Thermal, 1, kVrs},
    };
    static constexpr nonlinear::Coupling kPwlBranches[] = {{0, kVd}, {1, kVrs}};
    static constexpr int kPwlSources = 1;
    static constexpr bool kTransientMarks = true;
    static constexpr bool kShotFactorApart = true, kSidebandFull = true, kSidebandOneTerm = true,
                          kSidebandWithoutFlicker = true, kSidebandWhiteThermal = true, kFmJunctionFlicker = true;
    static constexpr int kBandedCouplings[] = {1};
    // The part bits of the sensitivity stamps (ParameterStep.parts).
    static constexpr int kLoadSeries = 2, kLoadJunction = 4;
    static constexpr int kBranchParts[] = {kLoadJunction, kLoadSeries};
    static constexpr int kReportCounts[4] = {5, 4, 3, 1};
    static const char *const kReportNames[5];

    static bool ready(const DiodeInstance *) { return true; }
    static bool spectral(const DiodeInstance *d) { return d->SpectralMode; }
    // These four are defined with the kit's entries (diode_loads.cpp), where
    // the Newton loads inline them.
    static inline void evaluate(const double *v, DiodeResults *r, const DiodeInstance *d, const DiodeModel *m, int flags);
    static double current(const DiodeResults &r, int b) { return b ? r.Irs : r.j.I; }
    static double current_slope(const DiodeResults &r, int b, int) { return b ? r.Gs : r.j.G; }
    static double charge(const DiodeResults &r, int) { return r.j.Q; }
    static double charge_slope(const DiodeResults &r, int, int) { return r.j.C; }
    static bool coupling_active(const DiodeModel *m, int k, bool charge) { return charge || k == 0 || m->RsGiven; }

    static bool noise_on(const DiodeInstance *d) { return d->NoiseOn; }
    static bool noise_present(const DiodeModel *m, int i) { return i == 0 || m->RsGiven; }
    static double noise_temperature(const DiodeInstance *d) { return instance_temperature(d); }
    static nonlinear::Flicker flicker(const DiodeModel *m) { return {m->Kf, m->Af, m->Ffe}; }
    static double noise_current(const DiodeResults &r, int) { return r.j.I; }

    static inline void limit(DiodeInstance *d, const DiodeModel *m, double *x, int mode);
    static inline bool limit_variables(DiodeInstance *d, const DiodeModel *m, double *v, int mode);
    static void limited(DiodeInstance *, const DiodeModel *, const double *, const double *, DiodeResults *) {}
    static int pwl_regions(DiodeInstance *d, const DiodeModel *m, const double *v, int pass);
    static bool pwl_conductance(const DiodeInstance *d, const DiodeModel *m, int i, double *g);
    static double pwl_source(const DiodeInstance *d, const DiodeModel *m, int i, double g, const double *v);
    static bool ac_stale(const DiodeModel *m) { return m->RecalcSinceAC & (kRecalcCaps | kRecalcTt); }
    static void ac_done(DiodeModel *m) { m->RecalcSinceAC = 0; }
    static bool ac_coupling(DiodeInstance *d, const DiodeModel *, int k, double)
    {
        if (k != 1)
            return false;
        load_template(d->tmplG[1], d->Gs);
        return true;
    }
    static void hb_envelope(DiodeInstance *d, const DiodeModel *m, const SpectralSamples &samples);
    static bool hb_skip(const DiodeInstance *, const DiodeModel *, int k) { return k == 1; }
    static int hb_network(DiodeInstance *d, const DiodeModel *, int load_matrix, int)
    {
        if (d->series)
            spbResistor(d->Gs, &d->tmplG[1], d->node[kA], d->node[kAi], load_matrix);
        return 0;
    }
    static inline void tran_evaluate(DiodeInstance *d, const DiodeModel *m, Tran2Data *tran, const double *v,
                                     DiodeResults *r, int flags, bool limited);
    static void tran_adjust(DiodeInstance *d, const DiodeModel *, Tran2Data *, const double *, DiodeResults *r,
                            bool integrating)
    {
        if (integrating) {
            d->G[0] = r->j.G;
            d->C[0] = r->j.C;
        }
    }
    static void tran_set_up(DiodeInstance *d, const DiodeModel *, Tran2Data *) { d->HasLast = false; }
    static void rederive(DiodeInstance *d, DiodeModel *m, unsigned bits) { initialize_instance(m, d, bits); }
    static void report(const DiodeInstance *d, const DiodeModel *, const DiodeResults &r, const double *x,
                       double *out)
    {
        junction_dcop_values(4, r.j.I, r.j.G, r.j.C, dc_voltage(x, d->node[kA]) - dc_voltage(x, d->node[kC]), out);
    }
};

} // namespace diode
