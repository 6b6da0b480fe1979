// The junction field-effect transistor "JFET": its model, instance and
// per-temperature records and what its kind file (jfet_model.cpp: tables,
// creation, temperature records, set-up, queries and changes) and its loads
// file (jfet_loads.cpp: evaluation and every analysis entry) share.
// Internal to the folder.
#pragma once
#include "devices/device_support.h"
#include "devices/junction/junction.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"

struct CktDevDescriptor;

namespace jfet {

using namespace devices;

constexpr unsigned kRecalcTemperature = 0x1; // re-derive the temperature records
constexpr unsigned kRecalcAll = ~0u;         // an Area change: every bit
constexpr int kWantCharges = 4 | 8;
// The parts of an instance a parameter's sensitivity reaches.
constexpr int kLoadDrain = 2, kLoadSource = 4, kLoadDevice = 8;
constexpr double kMinimumConductance = 1e-12;
constexpr double kSeriesShortConductance = 10000.0;
constexpr double kNoiseFrequencyFloor = 8.9e-15;
constexpr double kSmallestNormal = 2.22507385850721e-306;
constexpr double kEightThirdsBoltzmann = 3.681754666666667e-23;
constexpr double kGateBandGap = 1.11; // eV, for both gate junctions

// The values of one model at one temperature, shared by its instances there
// (Vcrit, the gate junctions' critical voltage, as the limiting takes it:
// pnjlim_critical, never below 0).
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

// The kind's nodes, in the order the frequency map takes them; its
// variables (the junction and channel voltages, then each series
// resistance's); its branches (the gate junctions, the channel, the series
// resistances) and its charges.
constexpr int kD = 0, kDi = 1, kG = 2, kS = 3, kSi = 4, kNodeCount = 5;
constexpr int kVgs = 0, kVgd = 1, kVds = 2, kVrd = 3, kVrs = 4, kVarCount = 5;
constexpr int kIgs = 0, kIgd = 1, kIds = 2, kIrd = 3, kIrs = 4, kBranchCount = 5;
constexpr int kQgs = 0, kQgd = 1, kChargeCount = 2;
// The couplings: the junction conductances, the channel's output
// conductance and its two transconductances (Gmr the inverse mode's, of
// the source-drain current), the four impact-ionisation terms, the series
// conductances.
enum Coupling { kGgs, kGgd, kGds, kGm, kGmr, kGgsgd, kGgsds, kGgdgs, kGgdds, kGrd, kGrs, kCouplingCount };

struct JfetInstance {
    double Area, Temp;
    int node[kNodeCount];
    int internalD, internalS; // internal node ordinals; 0 without
    bool drain_series, source_series, ionisation; // what set-up gave nodes and templates
    int Region, RegionGiven;
    double BetaA;
    // The small-signal values of the operating point, by coupling, and
    // their templates.
    double G[kCouplingCount], C[kChargeCount];
    bool activeG[kCouplingCount], activeC[kChargeCount];
    ElementTemplate tmplG[kCouplingCount], tmplC[kChargeCount];
    double GdA, GsA;
    double IsA, IsrA, Vt;
    bool SpectralMode, InstPFET, TempGiven, NoiseOn;
    double lastVgs, lastVgd; // the limiter's last iterate
    int tranState;
    // Device bypass: the voltages and results of the last transient evaluation.
    JfetPoint Last;
    double VgsBypass, VgdBypass;
    bool HasLast;
    bool limited;  // the limiter changed the last load's voltages
    bool timeStep; // the last transient load integrated its charges
    JfetTempData *tempData;
    double IdTerm, IgTerm, IsTerm;
};

inline double noise_temperature(const JfetInstance *j) { return j->TempGiven ? j->Temp : circuit_temperature(); }

// One evaluation with the series resistances' currents.
struct Results {
    JfetPoint p;
    double Ird = 0, Irs = 0, Grd = 0, Grs = 0;
};

JfetPoint evaluate_jfet(double Vgs, double Vgd, const JfetInstance *j, const JfetModel *m, int flags);
void evaluate_jfet_into(JfetPoint *out, double Vgs, double Vgd, const JfetInstance *j, const JfetModel *m, int flags);

// The kind's traits for the nonlinear kit (nonlinear_support.h).
struct Kind {
    using Model = JfetModel;
    using Instance = JfetInstance;
    using Results = jfet::Results;
    using NodePair = nonlinear::NodePair;
    static constexpr const char *kName = "JFET";
    static constexpr int kVarCount = jfet::kVarCount, kBranchCount = jfet::kBranchCount,
                         kChargeCount = jfet::kChargeCount, kNodeCount = jfet::kNodeCount;
    static constexpr NodePair kVarNodes[kVarCount] = {{kG, kSi}, {kG, kDi}, {kDi, kSi}, {kD, kDi}, {kS, kSi}};
    static constexpr NodePair kBranchNodes[kBranchCount] = {{kG, kSi}, {kG, kDi}, {kDi, kSi}, {kD, kDi}, {kS, kSi}};
    static constexpr NodePair kChargeNodes[kChargeCount] = {{kG, kSi}, {kG, kDi}};
    // Gmr stamps the source-drain current's slope by Vgd (the channel's
    // branch reversed).
    static constexpr nonlinear::Coupling kCurrentCouplings[kCouplingCount] = {
        {kIgs, kVgs}, {kIgd, kVgd}, {kIds, kVds}, {kIds, kVgs}, {kIds, kVgd}, {kIgs, kVgd},
        {kIgs, kVds}, {kIgd, kVgs}, {kIgd, kVds}, {kIrd, kVrd}, {kIrs, kVrs}};
    static constexpr nonlinear::Coupling kChargeCouplings[kChargeCount] = {{kQgs, kVgs}, {kQgd, kVgd}};
    // The gate junctions are the nonlinear elements, marked in the transient
    // too.
    static constexpr int kMarkedBranches = 2;
    static constexpr bool kTransientMarks = true;
    // The channel and gate currents stamp as one sum per node; the series
    // resistances after the transient charges.
    static constexpr nonlinear::NodeCurrent kNodeCurrents[] = {
        {kDi, {{kIgd, 1.0}, {kIds, -1.0}}}, {kG, {{kIgs, -1.0}, {kIgd, -1.0}}}, {kSi, {{kIds, 1.0}, {kIgs, 1.0}}}};
    static constexpr int kTranLateBranches = kIrd;
    // The gate-drain charge integrates first.
    static constexpr int kTransientChargeOrder[kChargeCount] = {kQgd, kQgs};
    // The piecewise-linear pass sees the series resistances alone, as
    // conductances without currents.
    static constexpr nonlinear::Coupling kPwlBranches[] = {{kIrd, kVrd}, {kIrs, kVrs}};
    static constexpr bool kPwlMatrixOnly = true;

    // Without its temperature record an instance evaluates to nothing and
    // still loads its series resistances.
    static bool ready(const Instance *) { return true; }
    static void series(const Instance *d, const double *v, Results *r)
    {
        if (d->drain_series)
            r->Ird = d->GdA * v[kVrd], r->Grd = d->GdA;
        if (d->source_series)
            r->Irs = d->GsA * v[kVrs], r->Grs = d->GsA;
    }
    // Into a fresh record, as the kit's evaluations are.
    static void evaluate(const double *v, Results *r, Instance *d, const Model *m, int flags)
    {
        evaluate_jfet_into(&r->p, v[kVgs], v[kVgd], d, m, flags);
        series(d, v, r);
    }
    static double current(const Results &r, int b)
    {
        switch (b) {
        case kIgs: return r.p.Igs;
        case kIgd: return r.p.Igd;
        case kIds: return r.p.Ids;
        case kIrd: return r.Ird;
        default: return r.Irs;
        }
    }
    static double current_slope(const Results &r, int b, int var)
    {
        const JfetPoint &p = r.p;
        switch (b * kVarCount + var) {
        case kIgs * kVarCount + kVgs: return p.Ggs;
        case kIgs * kVarCount + kVgd: return p.Ggsgd;
        case kIgs * kVarCount + kVds: return p.Ggsds;
        case kIgd * kVarCount + kVgd: return p.Ggd;
        case kIgd * kVarCount + kVgs: return p.Ggdgs;
        case kIgd * kVarCount + kVds: return p.Ggdds;
        case kIds * kVarCount + kVds: return p.Gds;
        case kIds * kVarCount + kVgs: return p.Gm;
        case kIds * kVarCount + kVgd: return p.Gmr;
        case kIrd * kVarCount + kVrd: return r.Grd;
        default: return r.Grs;
        }
    }
    static double charge(const Results &r, int q) { return q == kQgs ? r.p.Qgs : r.p.Qgd; }
    static double charge_slope(const Results &r, int q, int) { return q == kQgs ? r.p.Cgs : r.p.Cgd; }
    static bool spectral(const Instance *d) { return d->SpectralMode; }
    // The series resistances stay linear (banded blocks).
    static constexpr int kBandedCouplings[] = {kGrd, kGrs};
    // Harmonic balance stamps each junction's charge after its current, the
    // series resistances last as linear conductances, and draws the envelope
    // noise from the samples.
    static constexpr nonlinear::Stamp kHbOrder[] = {
        {false, kGgs},   {true, kQgs},    {false, kGgd},   {true, kQgd},    {false, kGds},   {false, kGm},
        {false, kGmr},   {false, kGgsgd}, {false, kGgsds}, {false, kGgdgs}, {false, kGgdds}, {false, kGrd},
        {false, kGrs}};
    static constexpr int kReversedCouplings[] = {kGmr};
    static int hb_linear(const Instance *d, const Model *, bool charge, int c, const double *, double *value)
    {
        if (charge || (c != kGrd && c != kGrs))
            return 0;
        *value = c == kGrd ? d->GdA : d->GsA;
        return 1;
    }
    static void hb_envelope(const Instance *d, const Model *m, const SpectralSamples &samples);

    static void limit(Instance *d, const Model *m, double *x, int mode);
    // The terminal currents of a DC load (the transient's time steps keep them).
    static void terminal_currents(Instance *d, const Results &r)
    {
        if (d->timeStep) {
            d->timeStep = false;
            return;
        }
        d->IdTerm = r.p.Ids - r.p.Igd;
        d->IgTerm = r.p.Igs + r.p.Igd;
        d->IsTerm = -r.p.Ids - r.p.Igs;
    }
    static bool pwl_conductance(const Instance *d, const Model *, int i, double *g)
    {
        *g = i == 0 ? d->GdA : d->GsA;
        return i == 0 ? d->drain_series : d->source_series;
    }

    static void tran_set_up(Instance *d, const Model *, Tran2Data *) { d->HasLast = false; }
    static void tran_evaluate(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, int flags,
                              bool);
    static void tran_adjust(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r,
                            bool integrating);

    static bool ac_stale(const Model *m) { return m->RecalcSinceAC & kRecalcTemperature; }
    static void ac_done(Model *m) { m->RecalcSinceAC = 0; }
    // The series resistances load their conductance as it stands.
    static bool ac_coupling(const Instance *d, const Model *, int k, double)
    {
        if (k == kGrd || k == kGrs)
            load_template(d->tmplG[k], k == kGrd ? d->GdA : d->GsA);
        return k == kGrd || k == kGrs;
    }

    // The channel's thermal noise (8/3) k T (gm + gmr) with its flicker noise,
    // and each given series resistance's.
    static constexpr nonlinear::NoiseDef kNoise[] = {
        {"ids", {kDi, kSi}, nonlinear::NoiseKind::Own, kIds, 0, true},
        {"Rd", {kD, kDi}, nonlinear::NoiseKind::Thermal, kIrd, kVrd},
        {"Rs", {kS, kSi}, nonlinear::NoiseKind::Thermal, kIrs, kVrs}};
    static bool noise_on(const Instance *d) { return d->NoiseOn; }
    static double noise_temperature(const Instance *d) { return jfet::noise_temperature(d); }
    static nonlinear::Flicker flicker(const Model *m) { return {m->Kf, m->Af, m->Ffe}; }
    static double noise_current(const Results &r, int b) { return current(r, b); }
    static bool noise_present(const Model *m, int i) { return i == 0 || (i == 1 ? m->RdGiven : m->RsGiven); }
    static double noise_density(const Instance *d, const Model *, const Results &r, int)
    {
        return kEightThirdsBoltzmann * noise_temperature(d) * (r.p.Gm + r.p.Gmr);
    }
    // Under a pump the channel's thermal noise follows |gm + gmr| over the
    // period and correlates the sidebands through its harmonics; its flicker
    // noise takes the period mean of the channel current at each sideband's
    // frequency (at the FM offset through the DC sensitivity); the series
    // resistances that set-up gave a node are white. The FM noise names the
    // channel "id".
    static constexpr nonlinear::ChannelNoiseDef kChannelNoise[] = {
        {"id", {kDi, kSi}}, {"Rd", {kD, kDi}}, {"Rs", {kS, kSi}}};
    static constexpr bool kChannelNoiseOneTerm = true, kChannelMeanInOrder = true;
    static bool noise_source_present(const Instance *d, const Model *, int i)
    {
        return i == 1 ? d->drain_series : d->source_series;
    }
    static double white_density(const Instance *d, const Model *, int i)
    {
        return kJunctionFourBoltzmann * noise_temperature(d) * (i == 1 ? d->GdA : d->GsA);
    }
    static void channel_evaluate(Instance *d, const Model *m, const double *v, Results *r)
    {
        evaluate(v, r, d, m, nonlinear::kWantCurrents | nonlinear::kWantSlopes);
    }
    static double channel_modulation(const Model *, const Results &r) { return std::fabs(r.p.Gm + r.p.Gmr); }
    static double channel_strength(const Instance *d, const Model *)
    {
        return kEightThirdsBoltzmann * noise_temperature(d);
    }
    static double channel_current(const Results &r) { return r.p.Ids; }
    static double channel_flicker(const Instance *, const Model *m, const double *, double I, double f)
    {
        return m->Kf > 0.0 ? m->Kf * std::pow(I, m->Af) / std::pow(f, m->Ffe) : 0.0;
    }

    // The operating-point shift (nonlinear::d_op_point): central differences
    // along Vgs and Vgd alone (Vds follows from them, the series resistances
    // are linear), each weighted first, stamped as the per-node sums of the
    // junction and channel currents with Vds = Vgs - Vgd.
    static constexpr int kOpPointVars[] = {kVgs, kVgd};
    static constexpr int kOpPointCouplings[] = {kGgs, kGgd, kGds, kGm, kGmr, kGgsgd, kGgsds, kGgdgs, kGgdds};
    static constexpr bool kOpPointWeightFirst = true;
    static constexpr nonlinear::NodeCurrent kOpPointNodeCurrents[] = {
        {kDi, {{kIgd, 1.0}, {kIds, -1.0}}}, {kSi, {{kIgs, 1.0}, {kIds, 1.0}}}, {kG, {{kIgs, -1.0}, {kIgd, -1.0}}}};
    static constexpr nonlinear::VarDifference kSmallSignalDifferences[] = {{kVds, kVgs, kVgd}};
    // The parameter sensitivities (nonlinear::load_sensitivities): the
    // junction and channel currents as the per-node sums of kNodeCurrents,
    // then each series resistance that set-up gave a node, each its own part.
    static constexpr int kBranchParts[kBranchCount] = {kLoadDevice, kLoadDevice, kLoadDevice, kLoadDrain, kLoadSource};
    static constexpr bool kSensitivityNodeSums = true, kSensitivityNetworkLast = true;
    static void sensitivity_network(const Instance *d, const Model *, const double *, double c,
                                    const netdev::SensitivityTarget &target, int parts)
    {
        if ((parts & kLoadSource) && d->source_series) {
            const std::complex<double> i = c * d->GsA * (target.value(d->node[kSi]) - target.value(d->node[kS]));
            target.add(d->node[kSi], -i);
            target.add(d->node[kS], i);
        }
        if ((parts & kLoadDrain) && d->drain_series) {
            const std::complex<double> i = c * d->GdA * (target.value(d->node[kDi]) - target.value(d->node[kD]));
            target.add(d->node[kDi], -i);
            target.add(d->node[kD], i);
        }
    }

    static constexpr int kReportCounts[4] = {10, 8, 6, 3};
    static const char *const kReportNames[10];
    static void report(const Instance *d, const Model *m, const Results &r, const double *x, double *values);
};

inline JfetModel *model_of(const ModelKnot *knot) { return knot ? static_cast<JfetModel *>(knot->model_data) : nullptr; }
inline JfetModel *model_of(const InstKnot *instance) { return model_of(instance->model); }

inline double voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

template <typename Visit> void for_each_jfet(ModelKnot *first, Visit visit)
{
    for_each_junction<JfetModel, JfetInstance>(first, visit);
}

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
extern CktDevDescriptor JFET_CktDevDescriptor;

} // namespace jfet
