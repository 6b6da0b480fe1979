// The branch table of KV_FET3 and KV_HEMT1 and their traits for the kind
// kit (devices/nonlinear_support.h): the controlling variables, the gate
// currents, the channel and the series resistors as branches, the gate
// charges, and the slopes the DC and AC loads stamp. The DC and AC loads,
// harmonic balance, the transient, the noise walks, the operating point,
// its report and the frequency map come from the kit over these and the
// hooks below. Internal to the folder.
#pragma once
#include <cmath>
#include <complex>
#include <iterator>

#include "devices/gaas/fet_record.h"
#include "devices/gaas/kvfet3.h"
#include "admin/load_context.h"
#include "devices/nonlinear_support.h"
#include "tran/tran.h"

namespace kvfet3 {

namespace branches {

// The controlling variables: the inner gate-source and gate-drain voltages,
// the gate voltages over the charges (to C behind Ris, to Y behind Rid),
// the inner drain-source voltage, and the voltage over each series
// resistor (inner less outer).
enum Var : int { kVgs, kVgd, kVgc, kVgy, kVds, kVrd, kVrs, kVrg, kVrid, kVris, kVars };
// The current branches; the two gate currents are summed per node before
// they stamp, the channel and the series resistors stamp after.
enum Branch : int { kIgs, kIgd, kIds, kIrd, kIrs, kIrg, kIrid, kIris, kBranches };
enum Charge : int { kQgc, kQgy, kCharges };
// The parts of the circuit a parameter's sensitivity reaches: each series
// resistor and the intrinsic device.
enum Part : int { kPartRd = 2, kPartRs = 4, kPartRg = 8, kPartRid = 0x10, kPartRis = 0x20, kPartDevice = 0x40 };
inline constexpr int kAllParts = 0x7E;

// One evaluation: the device's record, the branch currents with the slope
// of each coupling and the gate charges with theirs.
struct Results : devices::gaas::BranchRecord<kBranches, kVars, kCharges> {
    KVFET3_EvalData e;
    double vds;
    // The transient's: the dispersion branch's resistive current Vds Gdb
    // (from the first time step on).
    double ib;
};

void evaluate(const double *v, Results *r, const KVFET3_InstData *d, const KVFET3_ModelData *m, int flags);
// The record of an evaluation at the variables v; fill makes the rest of
// the record from its evaluation r->e.
void take(const KVFET3_EvalData &evaluated, const double *v, const KVFET3_InstData *d, Results *r);
void fill(const double *v, const KVFET3_InstData *d, Results *r);
// The record of a harmonic-balance sample: the gate's and the channel's
// currents and the charges (the series resistors load there as a linear
// network, their variables 0).
void fill_sampled(const double *v, Results *r);
// The currents and their slopes alone (the transient's own charges read the
// evaluation).
void fill_currents(const double *v, const KVFET3_InstData *d, Results *r);
void report(const KVFET3_InstData *d, const KVFET3_ModelData *m, const Results &r, const double *x, double *values);
void limit(KVFET3_InstData *d, const KVFET3_ModelData *m, double *x, int mode);
void ac_renew(ModelKnot *knot, KVFET3_ModelData *m);
bool ac_coupling(const KVFET3_InstData *d, KVFET3_ModelData *m, int k, double omega);
inline constexpr const char *kReportNames[] = {"Id",        "Ig",    "Is",        "Power", "Gm",        "Gds",
                                               "GmAc",      "GdsAc", "Ggs",       "Ggd",   "dIgd_dVgs", "Cgc",
                                               "dQgc_dVgy", "Cgy",   "dQgy_dVgc", "Vgs",   "Vds"};

} // namespace branches

struct Kind : devices::gaas::FetTraits<KVFET3_ModelData, KVFET3_InstData, branches::Results, Node::Count> {
    using enum branches::Var;
    using enum branches::Branch;
    using enum branches::Charge;
    static constexpr const char *kName = "KV_FET3";
    static constexpr nonlinear::NodePair kVarNodes[kVars] = {
        {Node::GatePrime, Node::SourcePrime}, {Node::GatePrime, Node::DrainPrime},   {Node::GatePrime, Node::C},
        {Node::GatePrime, Node::Y},           {Node::DrainPrime, Node::SourcePrime}, {Node::DrainPrime, Node::Drain},
        {Node::SourcePrime, Node::Source},    {Node::GatePrime, Node::Gate},         {Node::DrainPrime, Node::Y},
        {Node::SourcePrime, Node::C}};
    static constexpr nonlinear::NodePair kBranchNodes[kBranches] = {
        {Node::GatePrime, Node::SourcePrime},  {Node::GatePrime, Node::DrainPrime},
        {Node::DrainPrime, Node::SourcePrime}, {Node::DrainPrime, Node::Drain},
        {Node::SourcePrime, Node::Source},     {Node::GatePrime, Node::Gate},
        {Node::DrainPrime, Node::Y},           {Node::SourcePrime, Node::C}};
    static constexpr nonlinear::NodePair kChargeNodes[kCharges] = {{Node::GatePrime, Node::C},
                                                                   {Node::GatePrime, Node::Y}};
    // In the order of Slope and ChargeSlope.
    static constexpr nonlinear::Coupling kCurrentCouplings[Slope::Count] = {
        {kIgs, kVgs}, {kIgd, kVgd}, {kIgd, kVgs}, {kIds, kVds},   {kIds, kVgs},  {kIds, kVgd},
        {kIrd, kVrd}, {kIrs, kVrs}, {kIrg, kVrg}, {kIrid, kVrid}, {kIris, kVris}};
    static constexpr nonlinear::Coupling kChargeCouplings[ChargeSlope::Count] = {
        {kQgc, kVgc}, {kQgc, kVgy}, {kQgy, kVgy}, {kQgy, kVgc}};
    // The gate currents sum into each inner node's row, and the current
    // scale takes the sum of their magnitudes.
    static constexpr int kNetBranches = kIds;
    static constexpr bool kNetScaleMagnitudes = true;
    // The channel and the two gate junctions.
    static constexpr int kMarkedBranches = kIrd;
    static constexpr int kReportCounts[4] = {17, 10, 6, 3};
    static constexpr const auto &kReportNames = branches::kReportNames;

    static bool ready(const Instance *) { return true; }
    static void evaluate(const double *v, Results *r, const Instance *d, const Model *m, int flags)
    {
        branches::evaluate(v, r, d, m, flags);
    }

    // The DC Newton load reads no dispersion current.
    static void dc_evaluate(const Instance *d, const Model *m, const double *v, Results *r, int flags)
    {
        branches::evaluate(v, r, d, m, flags | kWithoutDispersion);
    }

    static void limit(Instance *d, const Model *m, double *x, int mode) { branches::limit(d, m, x, mode); }
    static void terminal_currents(Instance *d, const Results &r)
    {
        d->Id = r.e.Ids - r.e.Igd;
        d->Ig = r.e.Igs + r.e.Igd;
        d->Is = -r.e.Ids - r.e.Igs;
    }
    // The dispersion current's slopes beside the couplings'.
    static void small_signal(Instance *d, const Results &r)
    {
        d->dIdb_dVgs = r.e.dIdb_dVgs;
        d->dIdb_dVgd = r.e.dIdb_dVgd;
        d->dIdb_dVds = r.e.dIdb_dVds;
    }
    // AC stamps the channel's slopes with the transit delay and the
    // dispersion high-pass, in the order the channel, the gate, the charges,
    // the series resistors; a change re-derives the model at the next load.
    static constexpr nonlinear::Stamp kAcOrder[] = {
        {false, Slope::Gds},       {false, Slope::Gm},          {false, Slope::Gmr},          {false, Slope::Ggs},
        {false, Slope::Ggd},       {false, Slope::IgdGs},       {true, ChargeSlope::Cgc},     {true, ChargeSlope::Cgy},
        {true, ChargeSlope::Cgygc}, {true, ChargeSlope::Cgcgy}, {false, Slope::Rd},           {false, Slope::Rs},
        {false, Slope::Rg},        {false, Slope::Rid},         {false, Slope::Ris}};
    static bool ac_stale(const Model *m) { return (m->ChangedMask & kClassEvaluated) != 0; }
    static void ac_renew(ModelKnot *knot, Model *m) { branches::ac_renew(knot, m); }
    static void ac_done(Model *m)
    {
        m->ChangedMask = 0;
        m->AcFactorsKept = false;
    }
    // The gate conductances take the kit's stamp.
    static bool ac_coupling(const Instance *d, Model *m, int k, double omega)
    {
        return k != Slope::Ggs && k != Slope::Ggd && branches::ac_coupling(d, m, k, omega);
    }
    static void report(const Instance *d, const Model *m, const Results &r, const double *x, double *values)
    {
        branches::report(d, m, r, x, values);
    }
    // Noise: the channel's thermal noise (8/3)kT|gm| with gm = Gm + dIds_dVgd
    // of the operating point (the forward or the reverse transconductance),
    // and 4kTG of each series resistor set-up took, at the circuit's
    // temperature.
    static constexpr nonlinear::NoiseDef kNoise[] = {
        {"ids", {Node::DrainPrime, Node::SourcePrime}, nonlinear::NoiseKind::Own, kIds, 0},
        {"Rd", {Node::Drain, Node::DrainPrime}, nonlinear::NoiseKind::Thermal, kIrd, kVrd},
        {"Rs", {Node::Source, Node::SourcePrime}, nonlinear::NoiseKind::Thermal, kIrs, kVrs},
        {"Rg", {Node::Gate, Node::GatePrime}, nonlinear::NoiseKind::Thermal, kIrg, kVrg},
        {"Rid", {Node::Y, Node::DrainPrime}, nonlinear::NoiseKind::Thermal, kIrid, kVrid},
        {"Ris", {Node::C, Node::SourcePrime}, nonlinear::NoiseKind::Thermal, kIris, kVris}};
    static bool noise_on(const Instance *d) { return d->Noise; }
    static double noise_temperature(const Instance *) { return circuit_temperature(); }
    static nonlinear::Flicker flicker(const Model *) { return {0.0, 1.0, 1.0}; }
    static bool noise_present_in(const Instance *d, const Model *, int i)
    {
        const bool present[] = {true, d->HasRd, d->HasRs, d->HasRg, d->HasRid, d->HasRis};
        return present[i];
    }
    static double noise_density(const Instance *d, const Model *, const Results &, int)
    {
        return kEightThirdsBoltzmann * circuit_temperature() * std::fabs(d->G[Slope::Gm] + d->G[Slope::Gmr]);
    }
    static double noise_current(const Results &r, int b) { return r.I[b]; }
    static const char *kind_name(const InstKnot *instance) { return devices::kind_name(instance); }
    // Under a pump (harmonic-balance, FM and envelope noise) the channel's
    // thermal density (8/3)kT follows |Gm + dIds_dVgd| over the period (the
    // gate voltages undelayed), signed in FM noise; each series resistor
    // 4kTG white.
    static constexpr nonlinear::ChannelNoiseDef kChannelNoise[] = {
        {"ids", {Node::DrainPrime, Node::SourcePrime}}, {"Rd", {Node::Drain, Node::DrainPrime}},
        {"Rs", {Node::Source, Node::SourcePrime}},      {"Rg", {Node::Gate, Node::GatePrime}},
        {"Rid", {Node::DrainPrime, Node::Y}},           {"Ris", {Node::SourcePrime, Node::C}}};
    static constexpr bool kChannelNoiseOneTerm = true;
    static bool noise_source_present(const Instance *d, const Model *m, int i) { return noise_present_in(d, m, i); }
    static double white_density(const Instance *d, const Model *, int i)
    {
        const double G[] = {0.0, d->Gd, d->Gs, d->Gg, d->Gid, d->Gis};
        return 4.0 * kBoltzmann * circuit_temperature() * G[i];
    }
    static void channel_evaluate(const Instance *d, const Model *m, const double *v, Results *r)
    {
        EvaluateKVFET3(v[kVgs], v[kVgd], v[kVgc], v[kVgy], d, m, kvfet3::kWantCurrents | kWantConductances, &r->e);
    }
    static double channel_correlation(const Model *, const Results &r) { return r.e.Gm + r.e.dIds_dVgd; }
    static double channel_modulation(const Model *m, const Results &r) { return std::fabs(channel_correlation(m, r)); }
    static double channel_strength(const Instance *, const Model *) { return kEightThirdsBoltzmann * circuit_temperature(); }

    // Harmonic balance evaluates every instance over the period; the series
    // resistors are linear.
    static bool spectral(const Instance *) { return true; }
    static constexpr int kBandedCouplings[] = {Slope::Rd, Slope::Rs, Slope::Rg, Slope::Rid, Slope::Ris};
    // Harmonic balance (kvfet3_spectral.cpp): the channel sampled at the
    // gate voltages of Tau earlier that hb_prepare forms over the period;
    // the dispersion current Idb + Gdb Vds on the channel's templates,
    // pre-weighted by the Rdb-Cbs high-pass (its transconductances also by
    // the delay); the transconductances and the gate-drain current's slope
    // in Vgs through the delay on their controlling side; Cds and the series
    // resistors linear after the rest.
    // The samples need the four gate voltages alone (Vds is Vgs - Vgd; the
    // series resistors load as a linear network).
    static constexpr int kHbSampledVars = kVds;
    static constexpr int kExtraIdb = Slope::Count, kExtraIdbGs = Slope::Count + 1, kExtraIdbGd = Slope::Count + 2;
    static constexpr nonlinear::ExtraStamp kHbExtras[] = {
        {Slope::Gds, true, false}, {Slope::Gm, false, true}, {Slope::Gmr, false, true}};
    static constexpr nonlinear::Stamp kHbOrder[] = {
        {false, Slope::Gds},   {false, kExtraIdb},      {false, Slope::Ggs},         {false, Slope::Ggd},
        {false, Slope::Gm},    {false, kExtraIdbGs},    {false, Slope::Gmr},         {false, kExtraIdbGd},
        {false, Slope::IgdGs}, {true, ChargeSlope::Cgc}, {true, ChargeSlope::Cgcgy}, {true, ChargeSlope::Cgy},
        {true, ChargeSlope::Cgygc}};
    static constexpr nonlinear::Stamp kHbQuartets[] = {{false, Slope::Gm},
                                                       {false, Slope::Gmr},
                                                       {false, Slope::IgdGs},
                                                       {true, ChargeSlope::Cgcgy},
                                                       {true, ChargeSlope::Cgygc}};
    // Its hooks read none of the kit's waveforms (the envelope noise
    // evaluates again, the network is linear): the samples write only those
    // the stamps read.
    static constexpr bool kHbStampWaveformsOnly = true;
    // The kind's work arrays follow the kit's and the extra stamps'; the
    // first is a scratch spectrum.
    static constexpr int kHbScratch =
        (int)kBranches + (int)kCharges + Slope::Count + ChargeSlope::Count + 2 * (int)std::size(kHbExtras);
    static int hb_prepare(Instance *d, Model *m, const SpectralSamples &samples);
    static void hb_evaluate(Instance *d, const Model *m, int k, const double *v, Results *r, int load_matrix);
    static void hb_envelope(Instance *d, Model *m, const SpectralSamples &samples);
    static void hb_extra(const Results &r, int i, double *value, double *slope)
    {
        const double slopes[] = {r.e.dIdb_dVds, r.e.dIdb_dVgs, r.e.dIdb_dVgd};
        *value = r.e.Idb;
        *slope = slopes[i];
    }
    static const SpectralVector *hb_extra_weight(const Instance *, const Model *, int);
    static const SpectralVector *hb_extra_control_weight(const Instance *, const Model *m, int i);
    static const SpectralVector *hb_control_weight(const Instance *, const Model *m, bool charge, int c);
    static int hb_network(Instance *d, Model *m, int load_matrix, int full);

    // The transient (kvfet3_loads.cpp): every iteration limits as DC at the
    // first point, against the previous one after it. The evaluation takes
    // the dispersion current from the first time step on (at the first
    // point it starts the dispersion branch's convolution), the channel
    // through the transit delay's filter; the gate currents summed per node,
    // then the channel with the dispersion branch's current Idb + Vds Gdb
    // (its scale |Ids| + |Idb| + |Ib|), the gate conductances and the
    // channel's slopes, Gm before Gds; the gate charges, Cds and the
    // dispersion branch's low-pass part the kind's own stamps; the series
    // resistors last.
    static constexpr int kTranLateBranches = kIrd;
    static constexpr int kTranNetOrder[] = {Slope::Ggs, Slope::Ggd, Slope::IgdGs, Slope::Gm, Slope::Gds, Slope::Gmr};
    static constexpr bool kTranOwnCharges[kCharges] = {true, true};
    static constexpr bool kTranOwnChargeCouplings[ChargeSlope::Count] = {true, true, true, true};
    // Cds beside the gate charges, in the order Qgy, Qgc, Qds; the
    // dispersion branch's convolution slot.
    static int extra_states(const Model *) { return 1; }
    static void tran_set_up(Instance *d, Model *, Tran2Data *tran) { d->TranIndex = tran->n_rc_states++; }
    static void tran_limit(Instance *d, const Model *m, double *x, const Tran2Data *tran)
    {
        branches::limit(d, m, x, tran->time > 0 ? 2 : load_context()->limiting_mode);
    }
    // The transit delay's filter (kvfet3_loads.cpp, which compiles the kit's
    // run entries with them inline): its coefficients for each step, its
    // histories moved on at each accepted point.
    static void tran_step(Model *m, const Tran2Data *tran);
    static constexpr bool kTranAcceptAfterZero = true;
    static bool tran_accept(const Model *m, const Tran2Data *tran);
    static void tran_accept(Instance *d, const Model *m, const Tran2Data *tran);
    // The transient's evaluation and charges (kvfet3_loads.cpp, where the
    // kit's transient load is made and takes them inline).
    static void tran_evaluate(Instance *d, Model *m, Tran2Data *tran, const double *v, Results *r, int flags, bool);
    static double tran_branch_scale(const Results &r, int)
    {
        return std::fabs(r.e.Ids) + std::fabs(r.e.Idb) + std::fabs(r.ib);
    }
    static void tran_charges(Instance *d, Model *m, Tran2Data *tran, const Results &r, double *rhs, double *scale,
                             bool load_matrix);
    // Sensitivities (kvfet3_loads.cpp): the intrinsic device's branches and
    // each series resistor its own part; the operating-point shift steps the
    // four gate voltages, the channel's admittances with the transit delay
    // and the dispersion high-pass as AC has them.
    static constexpr int kBranchParts[kBranches] = {branches::kPartDevice, branches::kPartDevice,
                                                    branches::kPartDevice, branches::kPartRd,
                                                    branches::kPartRs,     branches::kPartRg,
                                                    branches::kPartRid,    branches::kPartRis};
    static constexpr bool kSensitivityCircuitNodeSums = true;
    static constexpr int kOpPointVarCount = kVds;
    static std::complex<double> sensitivity_admittance(const Instance *d, const Model *m, int k, double omega,
                                                        const Results *values);
    static void rederive_model(ModelKnot *knot, Model *m, unsigned classes)
    {
        m->ReinitMask |= classes;
        initialize_model(knot, m->ReinitMask & kClassEvaluated);
    }

    // The series resistors stamp from the solution after the rest (their
    // variables not formed), each only where set-up took it.
    static constexpr bool kTranLateLinear = true;
    static constexpr int kTranVarCount = kVds + 1;
    static double late_conductance(const Instance *d, int k)
    {
        switch (k) {
        case Slope::Rd: return d->Gd;
        case Slope::Rs: return d->Gs;
        case Slope::Rg: return d->Gg;
        case Slope::Rid: return d->Gid;
        default: return d->Gis;
        }
    }
    // A series resistor set-up did not take stamps nothing.
    static bool branch_present(const Instance *d, int b)
    {
        switch (b) {
        case kIrd: return d->HasRd;
        case kIrs: return d->HasRs;
        case kIrg: return d->HasRg;
        case kIrid: return d->HasRid;
        case kIris: return d->HasRis;
        default: return true;
        }
    }

    // The piecewise-linear start, matrix only: the outer series resistors'
    // conductances and a fixed 0.1 S transconductance.
    static constexpr bool kPwlMatrixOnly = true;
    static constexpr nonlinear::Coupling kPwlBranches[] = {{kIrd, kVrd}, {kIrs, kVrs}, {kIrg, kVrg}, {kIds, kVgs}};
    static bool pwl_conductance(const Instance *d, const Model *, int i, double *g)
    {
        switch (i) {
        case 0: *g = d->Gd; return d->HasRd;
        case 1: *g = d->Gs; return d->HasRs;
        case 2: *g = d->Gg; return d->HasRg;
        default: *g = 0.1; return true;
        }
    }
};

} // namespace kvfet3

ZV_NONLINEAR_RUN_ENTRIES(extern, kvfet3::Kind);
