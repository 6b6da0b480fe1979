// The GaAs MESFET's branch table and its traits for the kind kit
// (devices/nonlinear_support.h): its controlling variables, the gate
// currents, the drain-current branch and the series resistors as branches,
// the gate charges, and the slopes the DC and AC loads stamp. The DC and AC
// loads, the piecewise-linear start, the operating point, its report and the
// frequency map come from the kit over these and the hooks below. Internal to
// the folder.
#pragma once
#include <cmath>
#include <complex>
#include <vector>

#include "devices/gaas/fet_record.h"
#include "devices/gaas/gaasn.h"
#include "devices/nonlinear_support.h"

namespace gaasn {

namespace branches {

// The controlling variables: the inner gate-source and gate-drain voltages,
// the branch unknown (the channel current), the inner drain-source voltage,
// and the voltage over each series resistor (inner less outer).
enum Var : int { kVgs, kVgd, kIb, kVds, kVrd, kVrs, kVrg, kVars };
// The current branches. The gate currents, the branch current from D' to S'
// and the branch equation (Ids less the branch unknown, in the branch's row)
// are summed per node before they stamp; the series resistors stamp after.
enum Branch : int { kIgs, kIgd, kIxb, kEquation, kIrd, kIrs, kIrg, kBranches };
enum Charge : int { kQgs, kQgd, kCharges };
// The parts of the circuit a parameter's sensitivity reaches: each series
// resistor, its inductance, and the intrinsic device.
enum Part : int { kPartRd = 2, kPartRs = 4, kPartRg = 8, kPartLd = 16, kPartLs = 32, kPartLg = 64, kPartIntrinsic = 128 };

// The transient's evaluation voltages: the charge voltages low-passed by
// the gate charging resistors (kG, kD their slopes in vgs and vgd), the
// channel's control the one of the terminal acting as the source.
struct TranBias {
    GaAsN_Bias bias;
    double kG = 1, kD = 1;
    bool reverse = false;
};

// One evaluation: the device's record, the branch currents with the slope
// of each coupling, the gate charges with theirs, and what the hooks read
// of the bias (in the transient, its evaluation voltages).
struct Results : devices::gaas::BranchRecord<kBranches, kVars, kCharges> {
    GaAsN_EvalData e;
    double xb, vds;
    double abs_vds,
        backgate; // |Vds| and the slope of |Vds| Bgf's control in V(D')
    TranBias tran;
    // Harmonic balance: the slopes of the backgate's and the transit
    // delay's terms in Vds at the sample (the kit's extra stamps).
    double backgate_slope = 0, delay_slope = 0;
};

void evaluate(const double *v, Results *r, const GaAsN_InstData *d, const GaAsN_ModelData *m, int flags);
void report(const GaAsN_InstData *d, const GaAsN_ModelData *m, const Results &r, const double *x, double *values);
// The gate currents and charges of an evaluation into the record, with
// their slopes but each charge's by its own voltage (the linear capacitor's
// in DC and AC, the evaluated one in harmonic balance).
void take_gate(const GaAsN_EvalData &e, Results *r);
inline constexpr const char *kReportNames[] = {"Id",  "Ig",  "Is",        "Power",     "Gm",        "Gds",
                                               "Ggs", "Ggd", "dIgs_dVgd", "dIgd_dVgs", "dIds_dVgb", "Cgs",
                                               "Cgd", "Cds", "dQgs_dVgd", "dQgd_dVgs", "Vgs",       "Vds"};

} // namespace branches

struct Kind : devices::gaas::FetTraits<GaAsN_ModelData, GaAsN_InstData, branches::Results, Node::Count> {
    using enum branches::Var;
    using enum branches::Branch;
    using enum branches::Charge;
    static constexpr const char *kName = "GaAs";
    static constexpr nonlinear::NodePair kVarNodes[kVars] = {
        {Node::GatePrime, Node::SourcePrime},  {Node::GatePrime, Node::DrainPrime}, {Node::Branch, -1},
        {Node::DrainPrime, Node::SourcePrime}, {Node::DrainPrime, Node::Drain},     {Node::SourcePrime, Node::Source},
        {Node::GatePrime, Node::Gate}};
    static constexpr nonlinear::NodePair kBranchNodes[kBranches] = {
        {Node::GatePrime, Node::SourcePrime},  {Node::GatePrime, Node::DrainPrime},
        {Node::DrainPrime, Node::SourcePrime}, {Node::Branch, -1},
        {Node::DrainPrime, Node::Drain},       {Node::SourcePrime, Node::Source},
        {Node::GatePrime, Node::Gate}};
    static constexpr nonlinear::NodePair kChargeNodes[kCharges] = {{Node::GatePrime, Node::SourcePrime},
                                                                   {Node::GatePrime, Node::DrainPrime}};
    // In the order of Slope and ChargeSlope.
    static constexpr nonlinear::Coupling kCurrentCouplings[Slope::Count] = {
        {kIxb, kIb},       {kEquation, kIb}, {kIgs, kVgs}, {kIgd, kVgd},      {kIgs, kIb},
        {kIgs, kVgd},      {kIgd, kIb},      {kIgd, kVgs}, {kEquation, kVds}, {kEquation, kVgs},
        {kEquation, kVgd}, {kIrd, kVrd},     {kIrs, kVrs}, {kIrg, kVrg}};
    static constexpr nonlinear::Coupling kChargeCouplings[ChargeSlope::Count] = {
        {kQgs, kVgs}, {kQgs, kVgd}, {kQgd, kVgd}, {kQgd, kVgs}};
    // The gate currents and the branch current sum into each inner node's
    // row, the branch equation into the branch's row.
    static constexpr int kNetBranches = kIrd;
    // The channel and the two gate junctions; the branch row holds a
    // current and stays unmarked.
    static constexpr int kMarkedBranches = kEquation;
    static constexpr int kReportCounts[4] = {18, 8, 6, 3};
    static constexpr const auto &kReportNames = branches::kReportNames;

    static bool ready(const Instance *d) { return d->Initialized; }
    static void evaluate(const double *v, Results *r, const Instance *d, const Model *m, int flags)
    {
        branches::evaluate(v, r, d, m, flags);
    }

    // The gate junctions' limiter moves an inner drain or source node.
    static void limit(Instance *d, const Model *m, double *x, int mode)
    {
        if (mode != 0 && (d->HasRd || d->HasRs) && has_diode(m) && limit_branch_v(d, m, x, mode) && gCircuit)
            ++gCircuit->LimitingCount;
    }
    static void terminal_currents(Instance *d, const Results &r)
    {
        d->Id = r.xb - r.e.Igd;
        d->Ig = r.e.Igs + r.e.Igd;
        d->Is = -(r.e.Igs + r.xb);
    }
    static void small_signal(Instance *d, const Results &r)
    {
        d->op = small_signal_from(r.e, r.dQ[kQgs][kVgs], r.dQ[kQgd][kVgd]);
        d->AbsVds = r.abs_vds;
        d->BackgateSign = r.backgate;
    }
    // AC: the gate's and the branch's real slopes, the transconductances with
    // their frequency factors and the output with the drain network, the gate
    // charges behind their charging resistors, the series R-L branches.
    static constexpr nonlinear::Stamp kAcOrder[] = {
        {false, Slope::BranchCurrent}, {false, Slope::BranchSelf},  {false, Slope::Gs},
        {false, Slope::Gd},            {false, Slope::GsByIds},     {false, Slope::GsByVgd},
        {false, Slope::GdByIds},       {false, Slope::GdByVgs},     {false, Slope::BranchByVgs},
        {false, Slope::BranchByVgd},   {false, Slope::BranchByVds}, {true, ChargeSlope::Gs},
        {true, ChargeSlope::Gd},       {true, ChargeSlope::GsByVgd}, {true, ChargeSlope::GdByVgs},
        {false, Slope::Rd},            {false, Slope::Rs},          {false, Slope::Rg}};
    static_assert(kAcOrder[8].coupling == Slope::BranchByVgs, "the factors are made before the stamps that take them");
    // The slopes from BranchByVds on carry frequency factors; the gate's and
    // the branch's real ones before them take the kit's stamp.
    static bool ac_coupling(Instance *d, const Model *m, int k, double omega)
    {
        return k >= Slope::BranchByVds && ac_weighted(d, m, k, omega);
    }
    static bool ac_weighted(Instance *d, const Model *m, int k, double omega);
    static bool ac_charge(Instance *d, const Model *m, int k, double omega);
    // The piecewise-linear start, matrix only: the series resistors'
    // conductances and the branch's fixed row (its current's one, the branch
    // unknown's -1 and 0.1 of Vgs).
    static constexpr bool kPwlMatrixOnly = true;
    static constexpr nonlinear::Coupling kPwlBranches[] = {{kIrd, kVrd}, {kIrs, kVrs},      {kIrg, kVrg},
                                                           {kIxb, kIb},  {kEquation, kIb}, {kEquation, kVgs}};
    static bool pwl_conductance(const Instance *d, const Model *, int i, double *g)
    {
        switch (i) {
        case 0: *g = 1 / d->RdT; return d->HasRd;
        case 1: *g = 1 / d->RsT; return d->HasRs;
        case 2: *g = 1 / d->RgT; return d->HasRg;
        case 3: *g = 1.0; return true;
        case 4: *g = -1.0; return true;
        default: *g = 0.1; return true;
        }
    }
    static void report(const Instance *d, const Model *m, const Results &r, const double *x, double *values)
    {
        branches::report(d, m, r, x, values);
    }

    // Harmonic balance (gaasn_spectral.cpp): the device sampled at the
    // weighted voltages hb_prepare forms over the period, the channel, gate
    // currents and charges in the load's order with the frequency weights on
    // their controlling side, and the linear parts (the branch equation, the
    // linear capacitors, Cds, the Rc-Crf branch, the series R-L branches)
    // per frequency after them.
    static bool spectral(const Instance *d) { return d->Mode; }
    static constexpr nonlinear::Stamp kHbOrder[] = {
        {false, Slope::BranchByVds}, {false, Slope::BranchByVgs}, {false, Slope::BranchByVgd},
        {false, Slope::Gs},          {false, Slope::Gd},          {false, Slope::GsByIds},
        {false, Slope::GdByIds},     {false, Slope::GsByVgd},     {false, Slope::GdByVgs},
        {true, ChargeSlope::Gs},     {true, ChargeSlope::Gd},     {true, ChargeSlope::GsByVgd},
        {true, ChargeSlope::GdByVgs}, {false, Slope::Count},       {false, Slope::Count + 1}};
    // After the gate charges, on the branch's slope in Vds: the backgate's
    // control |Vds| Bgf and the delay Tau + A5 |Vds| (its slope in the
    // drain's DC voltage), each a slope waveform weighted on its
    // controlling side (hb_extra_weight), stamped where the load has it.
    static constexpr nonlinear::ExtraStamp kHbExtras[] = {{Slope::BranchByVds, false, false},
                                                          {Slope::BranchByVds, false, false}};
    static constexpr bool kHbExtrasOnControl = true;
    static void hb_extra(const Results &r, int i, double *value, double *slope)
    {
        *value = 0.0;
        *slope = i == 0 ? r.backgate_slope : r.delay_slope;
    }
    static const SpectralVector *hb_extra_weight(const Instance *d, const Model *, int i)
    {
        return i == 0 ? d->HbWeights.backgate : d->HbWeights.delay_dc;
    }
    static const SpectralVector *hb_extra_control_weight(const Instance *, const Model *, int) { return nullptr; }
    static bool hb_extra_on(const Instance *d, const Model *, int i)
    {
        return i == 0 ? d->HbWeights.backgate != nullptr : d->HbWeights.delay_dc && d->HbKeptNow;
    }
    // The branch's fixed row and the series resistors are linear.
    static constexpr int kBandedCouplings[] = {Slope::BranchCurrent, Slope::BranchSelf, Slope::Rd, Slope::Rs,
                                               Slope::Rg};
    // The kind's work arrays follow the kit's and the extra stamps'; the
    // first is the scratch of a per-frequency admittance.
    static constexpr int kHbScratch =
        (int)kBranches + (int)kCharges + Slope::Count + ChargeSlope::Count + 2 * (int)std::size(kHbExtras);
    static int hb_prepare(Instance *d, Model *m, const SpectralSamples &samples);
    static void hb_evaluate(Instance *d, const Model *m, int k, const double *v, Results *r, int load_matrix);
    static bool hb_skip(const Instance *d, const Model *m, int c);
    static bool hb_skip_charge(const Instance *d, const Model *m, int c);
    // A charge makes its current where its own stamp loads it; the Statz
    // capacitance form's current is C(v) v' in the gate currents.
    static bool hb_charge_current(const Instance *, const Model *m, int q)
    {
        return m->Gscap != 5 && (q == kQgs ? m->Gscap : m->Gdcap) >= 2;
    }
    static const SpectralVector *hb_control_weight(const Instance *d, const Model *m, bool charge, int c);
    static int hb_network(Instance *d, Model *m, int load_matrix, int full);

    // The transient (gaasn_tran.cpp): the evaluation at the charge voltages
    // behind the gate charging low-passes, with the transit delay of the
    // drain current; the node sums before the charges, the branch row's
    // scale |xb| + |Ids|; the charges, Cds and the Rc-Crf branch the kind's
    // own stamps; the series resistors with their inductances last.
    static constexpr int kTranLateBranches = kIrd;
    static constexpr bool kTranOwnCharges[kCharges] = {true, true};
    static constexpr bool kTranOwnChargeCouplings[ChargeSlope::Count] = {true, true, true, true};
    static constexpr int kTranSeriesRL[] = {Slope::Rd, Slope::Rs, Slope::Rg};
    // Cds and, without Rc, Crf beside the gate charges.
    static int extra_states(const Model *m) { return m->Crf != 0 && m->Rc == 0 ? 2 : 1; }
    static void tran_set_up(InstKnot *knot, Instance *d, Model *m, Tran2Data *tran);
    // The Bessel delay's coefficients for each attempt of a step, and its
    // history moved on at each accepted point, so that a rejected attempt
    // leaves it as it was (gaasn_tran.cpp, which compiles the kit's run
    // entries with them inline).
    static bool tran_step(Model *m, const Tran2Data *tran);
    static bool tran_accept(const Model *m, const Tran2Data *tran);
    static void tran_accept(Instance *d, const Model *m, const Tran2Data *tran);
    static void tran_evaluate(Instance *d, Model *m, Tran2Data *tran, const double *v, Results *r, int flags, bool);
    static void tran_charges(Instance *d, Model *m, Tran2Data *tran, const Results &r, double *rhs, double *scale,
                             bool load_matrix);
    static double tran_net_scale(const Results &r, int node, double net)
    {
        return node == Node::Branch ? std::fabs(r.xb) + std::fabs(r.e.Ids) : std::fabs(net);
    }
    // The linear noise (gaasn_noise.cpp): the drain noise and the gate
    // noise it induces as the kit's correlated pair over (G', S') and
    // (D', S'), the series resistors with their inductances as the leads
    // (Rg, Rd, Rs).
    static constexpr nonlinear::NodePair kPairNodes[2] = {{Node::GatePrime, Node::SourcePrime},
                                                          {Node::DrainPrime, Node::SourcePrime}};
    static constexpr const char *kPairName = "Ids";
    static constexpr int kPairLeadCount = 3;
    static bool noise_on(const Instance *d) { return d->Noise; }
    static double noise_temperature(const Instance *d) { return d->Temp; }
    static nonlinear::CorrelatedPair pair_densities(const Instance *d, const Model *m, double omega);
    static int pair_leads(const Instance *d, const Model *m, nonlinear::PairLead out[kPairLeadCount]);
    // Under a pump (the harmonic-balance, FM and envelope noise): the drain's
    // thermal noise 4kT P gm(t) over the period, at every pair of sidebands;
    // the induced gate noise, its correlation with the drain and the drain's
    // flicker noise at the period means of gm and Cgs; without R no gate
    // noise.
    struct PairMeans {
        double gm, cg;
    };
    static constexpr bool kSidebandFull = true;
    static double pair_thermal(const Instance *, const Model *m) { return m->P; }
    static bool pair_quiet(const Instance *, const Model *m) { return m->R == 0.0; }
    static PairMeans pair_period(Instance *d, Model *m, std::vector<double> *gm);
    static nonlinear::CorrelatedPair pair_pumped(const Instance *d, const Model *m, const PairMeans &means,
                                                 double omega);
    static nonlinear::PairFlicker pair_flicker(const Instance *d, const Model *m, const PairMeans &means);

    // Sensitivities (gaasn_sens.cpp): the intrinsic device's branches but the
    // branch unknown's own (a constant term), each series resistor with its
    // inductance, which reaches no DC current; the operating-point shift
    // steps the gate voltages and the branch unknown (its least step the
    // current tolerance), the small-signal currents with the AC load's
    // frequency factors at the operating point (without Cds and the Rc-Crf
    // branch).
    static constexpr int kBranchParts[kBranches] = {
        branches::kPartIntrinsic,          branches::kPartIntrinsic,          0, branches::kPartIntrinsic,
        branches::kPartRd | branches::kPartLd, branches::kPartRs | branches::kPartLs,
        branches::kPartRg | branches::kPartLg};
    static constexpr bool kSensitivityCircuitNodeSums = true;
    static constexpr int kSensitivityAcParts = branches::kPartLd | branches::kPartLs | branches::kPartLg;
    static constexpr int kOpPointVarCount = kVds;
    static double op_point_step_floor(const CircuitData *c, int var) { return var == kIb ? c->I_AbsTol : c->V_AbsTol; }
    static std::complex<double> sensitivity_admittance(const Instance *d, const Model *m, int k, double omega,
                                                        const Results *values);
    static std::complex<double> small_signal_charge_weight(const Instance *d, const Model *m, int k, double omega);
    static void rederive_model(ModelKnot *knot, Model *m, unsigned classes) { initialize_model(knot, m, classes); }

    static nonlinear::TranSeriesRL tran_series_rl(const Instance *d, const Model *m, int i)
    {
        switch (i) {
        case 0: return {d->RdT, m->LdOn ? m->Ld : 0.0, d->RcRd};
        case 1: return {d->RsT, m->LsOn ? m->Ls : 0.0, d->RcRs};
        default: return {d->RgT, m->LgOn ? m->Lg : 0.0, d->RcRg};
        }
    }
};

} // namespace gaasn

// The noise walks, instantiated beside their hooks (gaasn_noise.cpp).
extern template int devices::nonlinear::pair_linear_noise<gaasn::Kind>(ModelKnot *, ComplexPair **, ComplexPair **,
                                                                       int);
extern template int devices::nonlinear::pair_spectral_noise<gaasn::Kind>(ModelKnot *, SpectralVector ***,
                                                                         ComplexPair **, int, int, int);
extern template int devices::nonlinear::pair_fm_noise<gaasn::Kind>(ModelKnot *, SpectralVector **, double, double *);
extern template void devices::nonlinear::pair_envelope_noise<gaasn::Kind>(gaasn::GaAsN_InstData *,
                                                                          gaasn::GaAsN_ModelData *, int);
ZV_NONLINEAR_RUN_ENTRIES(extern, gaasn::Kind);
