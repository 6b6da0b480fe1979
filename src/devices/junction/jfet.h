// The junction field-effect transistor "JFET": its model, instance and
// per-temperature records and what its kind file (jfet_model.cpp: tables,
// creation, temperature records, set-up, queries and changes) and its loads
// file (jfet_loads.cpp: evaluation and every analysis entry) share.
// Internal to the folder.
#pragma once
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/param_fields.h"

struct CktDevDescriptor;

namespace jfet {

using namespace devices;

constexpr unsigned kRecalcTemperature = 0x1; // re-derive the temperature records
constexpr unsigned kRecalcAll = ~0u;         // an Area change: every bit
constexpr int kWantCharges = 4 | 8;
constexpr double kMinimumConductance = 1e-12;
constexpr double kSeriesShortConductance = 10000.0;
constexpr double kSensitivityStep = 9.4e-8;
constexpr double kNoiseFrequencyFloor = 8.9e-15;
constexpr double kSmallestNormal = 2.22507385850721e-306;
constexpr double kEightThirdsBoltzmann = 3.681754666666667e-23;
constexpr double kGateBandGap = 1.11; // eV, for both gate junctions

// The values of one model at one temperature, shared by its instances there.
struct JfetTempData {
    double T, IsT, IsrT, VtoT, BetaT, PbT, CgsT, CgdT, FcPbT, F1, F2, F3, Vcrit;
    JfetTempData *next;
};

struct JfetModel {
    char *name;
    double Vto, Beta, Lambda, Is, Rd, Rs, Cgs, Cgd, Pb, Fc, Tnom, Imax, Kf, Af, N, Isr, Nr, Alpha, Vk, M, Vtotc,
        Betatce, Xti, Ffe, wVgfwd, wBvgs, wBvgd, wIdsmax, wBvds, wPmax;
    bool PFET, RdGiven, RsGiven, AlphaGiven, Secured, OperatingLimitsGiven;
    unsigned RecalcPending, RecalcSinceAC;
    JfetTempData *tempList;
};

// One evaluation: currents, charges and the small-signal values.
struct JfetPoint {
    double Ids = 0, Igs = 0, Igd = 0, Qgs = 0, Qgd = 0;
    double Ggs = 0, Ggd = 0, Gds = 0, Gm = 0, Gmr = 0, Ggsgd = 0, Ggsds = 0, Ggdgs = 0, Ggdds = 0, Cgs = 0, Cgd = 0;
};

struct JfetInstance {
    double Area, Temp;
    int nodeD, nodeDi, nodeG, nodeS, nodeSi;
    int internalD, internalS; // internal node ordinals; 0 without
    bool drain_series, source_series, ionisation; // what set-up gave nodes and templates
    int Region, RegionGiven;
    double BetaA;
    double Ggs, Cgs;
    ElementTemplate tmplGS;
    double Ggd, Cgd;
    ElementTemplate tmplGD;
    double Gds;
    ElementTemplate tmplDS;
    double Gm;
    ElementTemplate tmplGm;
    double Gmr;
    ElementTemplate tmplGmr;
    double GdA;
    ElementTemplate tmplRd;
    double GsA;
    ElementTemplate tmplRs;
    double Ggsgd;
    ElementTemplate tmplGsGd;
    double Ggsds;
    ElementTemplate tmplGsDs;
    double Ggdgs;
    ElementTemplate tmplGdGs;
    double Ggdds;
    ElementTemplate tmplGdDs;
    double IsA, IsrA, Vt;
    bool SpectralMode, InstPFET, TempGiven, NoiseOn;
    double lastVgs, lastVgd; // the limiter's last iterate
    int tranSlot;
    // Device bypass: the voltages and results of the last transient evaluation.
    JfetPoint Last;
    double VgsBypass, VgdBypass;
    bool HasLast;
    JfetTempData *tempData;
    double IdTerm, IgTerm, IsTerm;
};

inline JfetModel *model_of(const ModelKnot *knot) { return knot ? static_cast<JfetModel *>(knot->model_data) : nullptr; }
inline JfetModel *model_of(const InstKnot *instance) { return model_of(instance->model); }

inline double voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

template <typename Visit> void for_each_jfet(ModelKnot *first, Visit visit)
{
    for_each_junction<JfetModel, JfetInstance>(first, visit);
}

inline double noise_temperature(const JfetInstance *j) { return j->TempGiven ? j->Temp : circuit_temperature(); }

// Looks a model parameter up; mode bit 2 marks Rd, Rs and Alpha given, and a
// warning limit switches the safe-operating checks on in every mode
// (jfet_model.cpp).
int GetJFETModelParamPtr(JfetModel *m, int id, FieldRef *out, int mode);

// Re-derives one model's temperature records and its instances' values for
// the recompute bits (jfet_model.cpp).
int initialize_model(ModelKnot *knot, unsigned bits);

// Entries of the kind (jfet_model.cpp).
int InitializeJFETs(ModelKnot *first, int mode, int);
int PreSetUpJFETS(ModelKnot *first);

// The evaluation and the analysis entries (jfet_loads.cpp).
// Stores the small-signal values of the DC solution.
void op_point_of(InstKnot *, JfetModel *m, JfetInstance *j);
extern CktDevDescriptor JFET_CktDevDescriptor;

} // namespace jfet
