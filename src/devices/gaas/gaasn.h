// The GaAs MESFET "GaAs": its model and instance records, the bias and the
// results of one evaluation, and what the unit's files share: the kind
// (gaasn_kind.cpp: tables, creation, queries and changes), set-up and
// initialisation (gaasn_setup.cpp), the drain-current and gate models with
// the evaluation (gaasn_current.cpp), the gate charge models
// (gaasn_charge.cpp), the DC entries (gaasn_dc.cpp) and the AC load
// (gaasn_ac.cpp). Internal to the folder.
#pragma once
#include <complex>

#include "devices/device_support.h"
#include "devices/param_fields.h"

struct CktDevDescriptor;
struct TranDescriptor;
struct Tran2Data;
extern DeviceDescriptor gGaAsNDescriptor;
namespace devices {
struct FollowedResponse;
}

namespace gaasn {

using namespace devices;

// Re-initialisation classes a change queues (InitializeGaAsNs reads them).
constexpr unsigned kClassDiodes = 0x1;      // forward and breakdown diode constants
constexpr unsigned kClassJunction = 0x2;    // junction potential and capacitances
constexpr unsigned kClassSaturation = 0x4;  // comes with 0x1 for Is, N, Xti, Ir
constexpr unsigned kClassGateRes = 0x8;     // RgsOn, RgdOn
constexpr unsigned kClassInductors = 0x10;  // LdOn, LsOn, LgOn
constexpr unsigned kClassDelay = 0x20;      // CrfOn, DelayOn
constexpr unsigned kClassSpectral = 0x40;   // harmonic-balance frequency data pending
constexpr unsigned kClassCubic = 0x80;      // Curtice cubic coefficients at temperature
constexpr unsigned kClassTajima = 0x100;    // TajimaK
constexpr unsigned kClassAll = 0x1ff;

// Request bits of EvaluateGaAsN.
constexpr int kWantCurrents = 1, kWantConductances = 2, kWantCharges = 4, kWantCapacitances = 8,
              kWantCapDerivatives = 16;

constexpr double kBoltzmann = 1.380658e-23, kCharge = 1.60217733e-19;
constexpr double kLargest = 1.79769313486231e308;

// The unknowns of an instance: the outer and inner drain, gate and source
// and the drain-current branch's row.
struct Node {
    enum : int { Drain, DrainPrime, Gate, GatePrime, Source, SourcePrime, Branch, Count };
};
// The slopes the DC and AC loads stamp, each on its own element template:
// the branch current into D' and out of S' and the branch's own column;
// the gate-source and gate-drain conductances with their dependence on the
// other gate voltage and on the branch; the branch row's dependence on Vds,
// Vgs and Vgd; the series resistors.
struct Slope {
    enum : int {
        BranchCurrent,
        BranchSelf,
        Gs,
        Gd,
        GsByIds,
        GsByVgd,
        GdByIds,
        GdByVgs,
        BranchByVds,
        BranchByVgs,
        BranchByVgd,
        Rd,
        Rs,
        Rg,
        Count
    };
};
// The gate charges' slopes: each charge by its own and by the other gate
// voltage.
struct ChargeSlope {
    enum : int { Gs, GsByVgd, Gd, GdByVgs, Count };
};

struct GaAsN_ModelData {
    char *name;
    double Rd, Rs, Rg, Ld, Ls, Lg, Cds, Rc, Crf, Cgd, Cgs, Eg, Fc, Is, N, Xti, Imax, Rf, Rgs, Rgd, Delta, Delta1, M,
        Vmax, R1, R2, Vbr, Ir, Vjr;
    std::complex<double> Bgf, Vcf;
    double Tau, A5, Pb, Idstc, Tnom, Vto, Alpha, Lambda, Beta;
    int Idsmod;
    int Gsfwd, Gsrev, Gscap, Gdfwd, Gdrev, Gdcap;
    double A0, A1, A2, A3, Beta2, Rds0, Vds0, Vdsdc, B, Idss, Ta, Tb, Tm, TajimaK, Vdss, Tqdelta, Q, Tqgamma, Trg1,
        Trs1, Trd1, Vtotc, Betatce, Tqm;
    double wVgfwd, wBvgs, wBvgd, wIdsmax, wBvds, wPmax;
    sym_entry *IdsExpr, *QgdExpr, *QgsExpr, *IgdExpr, *IgsExpr;
    double Fnc, R, P, C;
    double RevVcrit; // the reverse junction's critical voltage, as the limiting takes it (never below 0)
    bool PType, RdGiven, RsGiven, RgGiven, LdOn, LsOn, LgOn, R2Given, Vgr, A5Given, DelayOn, RgsOn, RgdOn, CrfOn,
        VcfGiven, BgfGiven, GdCapNonlinear, GsCapNonlinear, Rds0Given, RGiven, PGiven, CGiven, MGiven, Secured,
        Transcap, Taumdl, WarnGiven;
    double RevIntercept, RevSlope, RevVmax, RevVmin, InvVjr;
    unsigned ReinitMask;
    double Vgexp, Ucrit, Gamds, Sl, Ss, Ee, Kg, Ke, Kd, Ss0, Ss1, Ngf, Ugw;
    bool NgfGiven, Delta1Given;
    double Vtosc, Rgmet;
    bool SeriesChangeWarned; // a resistor added by a change after set-up was reported
    double DelayA0, DelayA1, DelayA2; // the Bessel delay's coefficients at the present step
    ModelKnot *Knot; // the model's knot (set-up keeps it for the harmonic-balance load)
    // Harmonic balance: Vcf and Bgf over the analysis frequencies when they
    // follow freq (FreqState 0 not looked up yet, 1 they do, 2 they do not).
    FollowedResponse *FreqTables;
    int FreqState;
};

// The frequency factors of the small-signal currents at omega: the gate
// charging of Rgs and Rgd (F1, F2) and the complex transconductances of a
// value set's Gm and Gmr.
struct AcFactors {
    std::complex<double> F1 = 1, F2 = 1, gm_factor = 1, gmr_factor = 1;
};

// The frequency weights of one instance in harmonic balance over the
// present list (the sidebands in the mixer); null for a weight that is 1
// everywhere.
struct SpectralWeights {
    SpectralVector *F1 = nullptr, *F2 = nullptr;               // gate charging of Rgs and Rgd
    SpectralVector *control_s = nullptr, *control_d = nullptr; // the channel's control, source and drain side
    SpectralVector *backgate = nullptr;                        // Bgf
    // A5 sign(Vds) on the DC column alone: the delay follows the drain's
    // DC (slowly varying, in the mixer) voltage.
    SpectralVector *delay_dc = nullptr;
    bool any() const { return F1 || F2 || control_s || control_d || backgate; }
};

// The small-signal values an operating point stores in the instance.
struct GaAsN_SmallSignal {
    double Gds, Gm, Gmr, Cds, dQds_dVds, dQds_dVgs, dIds_dVgb, Ggs, dIgs_dIds, dIgs_dVgd, dQgs_dVgsc, dQgs_dVgdc,
        Ggd, dIgd_dIds, dIgd_dVgs, dQgd_dVgdc, dQgd_dVgsc;
};

// The channel's threshold and transconductance at the instance's
// temperature, kept with what they were made from: an evaluation makes them
// again only when one of those changed.
struct ChannelTemperature {
    double Vto, Vtotc, Beta, Betatce, Tnom, Temp; // what they were made from
    double VtoT, BetaT;
    bool made;
};

struct GaAsN_InstData {
    double Temp, Area;
    double VbiT, FcVbi, SqrtOneMinusFc, CapSlope, QgsJ0, QgdJ0, CgsTq, CgdTq, FwdIntercept, FwdSlope, FwdVmax, CgdT,
        CgsT, IsT, CubicVmin, CubicImin, A0T, A1T, A2T, A3T, CgsJ, CgdJ;
    int node[Node::Count];
    GaAsN_SmallSignal op;
    AcFactors ac; // at the frequency of the AC load in progress
    // One element template per slope the loads stamp (Slope), with its
    // value at the operating point and whether set-up took it; the charge
    // slopes (ChargeSlope) share the gate templates.
    ElementTemplate tmplG[Slope::Count], tmplC[ChargeSlope::Count];
    double G[Slope::Count], C[ChargeSlope::Count];
    bool activeG[Slope::Count], activeC[ChargeSlope::Count];
    ElementTemplate DsElems;
    double W;
    int N;
    double GivenArea; // the Area of the instance line, before a gate-width scale replaced it
    double RsT, RgT, RdT;
    // FwdVcrit: the forward gate junctions' critical voltage, as the limiting
    // takes it (pnjlim_critical: never below 0).
    double FwdVcrit, VgsLast, VgdLast;
    double Id, Ig, Is;
    bool PType, TempGiven, Mode, Noise;
    double InvNVt, NVtFloor;
    // Of the operating point: |Vds| at the inner nodes (the A5 delay) and the
    // slope of the backgate control |Vds| Bgf in V(D') with the polarity.
    double AbsVds, BackgateSign;
    // What set-up took: internal nodes and the elements of each resistor and
    // of the drain-source network; the loads stamp only these.
    int InternalD, InternalG, InternalS, Branch;
    bool HasRd, HasRs, HasRg, HasDs, HasGsByVgd, HasGdByVgs, HasGsByIds, HasGdByIds;
    bool Initialized;
    // Transient: the first integration state, the rate slots of the Statz
    // capacitances and of the delay's control voltages, and the
    // recursive-convolution slots (-1 where absent); the Bessel delay's last
    // three outputs.
    int tranState, DvCaps, DvDelay, RcRgs, RcRgd, RcCrf, RcRd, RcRs, RcRg;
    double DelayHist[3];
    // Harmonic balance: the weighted evaluation voltages of the last
    // large-signal load (HbKeptCount samples of each, qcl memory), which the
    // small-signal mixer evaluates at.
    double *HbKept;
    int HbKeptCount;
    // The harmonic-balance load in progress: the frequency weights (null
    // where 1 at every frequency), the kept voltages its samples take (null
    // for none) and their count of samples, whether a sample conducts in
    // reverse.
    SpectralWeights HbWeights;
    const double *HbKeptNow;
    int HbCount;
    bool HbReverse;
    // Kept by the evaluation, which reads the instance as constant.
    mutable ChannelTemperature ChannelT;
};

// The control voltages of one evaluation.
struct GaAsN_Bias {
    double Ids, Vgs, Vgd, Vgsc, Vgdc, Vgc, AbsVds;
};

// The results of one evaluation (currents, charges and their derivatives),
// scaled by the instance's Area and in circuit polarity.
struct GaAsN_EvalData {
    double Ids, Qds, Igs, Igd, Qgd, Qgs, Gds, Gm, Gmr, Cds, dQds_dVds, dQds_dVgs, dIds_dVgb, Ggs, dIgs_dIds,
        dIgs_dVgd, dQgs_dVgsc, dQgs_dVgdc, Ggd, dIgd_dIds, dIgd_dVgs, dQgd_dVgdc, dQgd_dVgsc, dCgs_dVgs, dCgs_dVgd,
        dCgd_dVgd, dCgd_dVgs;
};

// One channel model's current and its derivatives in the normal-mode frame.
struct Channel {
    double Ids = 0, gm = 0, gds = 0;
    bool truncated = false; // the Curtice cubic was cut at its minimum
};

inline GaAsN_ModelData *model_of(const ModelKnot *knot)
{
    return knot ? static_cast<GaAsN_ModelData *>(knot->model_data) : nullptr;
}
inline GaAsN_ModelData *model_of(const InstKnot *instance) { return model_of(instance->model); }
inline double voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

template <typename Visit> void for_each_gaasn(ModelKnot *first, Visit visit)
{
    for_each_model_instance<GaAsN_ModelData, GaAsN_InstData>(first, visit);
}

// Model and parameter warnings are shown when the run asks for all
// warnings; the repairs they announce happen in any case.
inline bool model_warnings_on() { return gCircuit && gCircuit->GiveAllWarnings; }

// True for an Idsmod that has a current model.
inline bool known_current_model(int idsmod) { return (idsmod >= 1 && idsmod <= 8) || idsmod == -100; }

// The kind (gaasn_kind.cpp).
// Looks a model parameter up: 0 with the field, its class, check and step,
// or 5 for an id that is not a plain real. Mode bit 2 marks the resistors,
// R2, A5 and Rds0 given; a warning limit or Imax switches the safe-operating
// checks on.
int GetGaAsNModelParamPtr(GaAsN_ModelData *m, int id, FieldRef *out, int mode);
void reset_unit_state();

// Set-up and initialisation (gaasn_setup.cpp).
int PreSetUpGaAsNs(ModelKnot *first);
int SetUpGaAsNs(ModelKnot *first);
int InitializeGaAsNs(ModelKnot *first, int mode, int);
// Re-derives one model's values of the given classes and every instance's
// scale, resistances and temperature values; 5 when too cold.
int initialize_model(ModelKnot *knot, GaAsN_ModelData *m, unsigned classes);
// 0 with the local minimum (Vmin, Imin) of A0 + A1 V + A2 V^2 + A3 V^3 at
// negative V, or 5 when there is none or the current there is positive.
int ComputeMaxPinchoff(double A0, double A1, double A2, double A3, double *Vmin, double *Imin);

// Current models and the evaluation (gaasn_current.cpp).
double SoftExp(double x);
// The channel of model Idsmod at gate control Vgc and drain bias V = |Vds|
// (normal-mode frame, N type), before the Idstc factor; the symbolic model
// forms its derivatives only when `conductances`.
Channel channel_current(const GaAsN_ModelData *m, const GaAsN_InstData *d, double Vgc, double V,
                        bool conductances = true);
// The bias of a branch current and the gate-source and gate-drain voltages
// (circuit polarity), with the real Vcf and Bgf; ComputeDCV takes them from
// a solution.
GaAsN_Bias bias_from(const GaAsN_ModelData *m, double Ib, double Vgs, double Vgd);
// The channel's control from the gate-source and gate-drain voltages
// (plain, or low-passed by the charging resistors) at the inner drain bias
// Vds, all in circuit polarity: the side acting as the source times
// Re(Vcf), plus Re(Bgf) |Vds| mirrored with the polarity. DC and transient
// take these real parts; AC and harmonic balance weight per frequency.
double control_voltage(const GaAsN_ModelData *m, double Vgs, double Vgd, double Vds);
// True when the model's Vcf or Bgf follows freq (looked up once per run).
bool model_follows_frequency(ModelKnot *knot, GaAsN_ModelData *m);
void ComputeDCV(GaAsN_Bias *bias, const GaAsN_ModelData *m, const GaAsN_InstData *d, const double *x);
// Writes every field of out on every request (a field the request does not
// ask for is left 0), so out needs no clearing before.
void EvaluateGaAsN(const GaAsN_Bias &bias, GaAsN_EvalData *out, const GaAsN_InstData *d, const GaAsN_ModelData *m,
                   int request);
// The small-signal values the operating point stores, at a bias; of an
// evaluation with the gate capacitances to store; the gate-source (`source`)
// or gate-drain capacitance to store: the linear capacitor's where the model
// takes one, else the evaluated one.
GaAsN_SmallSignal small_signal_at(const GaAsN_Bias &bias, const GaAsN_InstData *d, GaAsN_ModelData *m);
GaAsN_SmallSignal small_signal_from(const GaAsN_EvalData &e, double Cgs, double Cgd);
double linear_gate_capacitance(const GaAsN_ModelData *m, const GaAsN_InstData *d, bool source, double evaluated);
// Evaluates an instance at a solution and stores its small-signal values.
void op_point_of(InstKnot *instance, GaAsN_ModelData *m, GaAsN_InstData *d, const double *x);
// Evaluates one symbolic expression at (_v1, _v2).
double expression_at(sym_entry *expression, double v1, double v2);

// Charge models (gaasn_charge.cpp): the charge options into out (Vgs, Vgd,
// Vgsc, Vgdc in the N-type frame), after clear_charges.
inline void clear_charges(GaAsN_EvalData *out)
{
    out->Qgs = out->Qgd = 0;
    out->dQgs_dVgsc = out->dQgs_dVgdc = out->dQgd_dVgdc = out->dQgd_dVgsc = 0;
    out->dCgs_dVgs = out->dCgs_dVgd = out->dCgd_dVgd = out->dCgd_dVgs = 0;
}
void evaluate_charges(double Vgs, double Vgd, double Vgsc, double Vgdc, GaAsN_EvalData *out,
                      const GaAsN_InstData *d, const GaAsN_ModelData *m, int request);

// The DC entries of its own (gaasn_dc.cpp; the DC load, the operating
// point and its report come from the kit over gaasn_branches.h).
int StrangeGaAsN_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x);

// The slope of |V(D') - V(S')| in V(D') times the polarity: how the
// backgate control |Vds| Bgf moves with the drain.
inline double backgate_sign(const GaAsN_InstData *d, const GaAsN_ModelData *m, const double *x)
{
    const double Vds = voltage(x, d->node[Node::DrainPrime]) - voltage(x, d->node[Node::SourcePrime]);
    return (m->PType ? -1.0 : 1.0) * (Vds < 0 ? -1.0 : 1.0);
}

// The real gate stamps of an evaluation or an operating point (both hold
// the fields by the same names), and the branch's ones: what DC and AC share.
template <typename Values> void load_gate_and_branch(const GaAsN_InstData *d, const Values &s)
{
    load_template(d->tmplG[Slope::BranchCurrent], 1.0);
    load_template(d->tmplG[Slope::BranchSelf], -1.0);
    load_template(d->tmplG[Slope::Gs], s.Ggs);
    load_template(d->tmplG[Slope::Gd], s.Ggd);
    if (s.dIgs_dIds != 0 && d->HasGsByIds)
        load_template(d->tmplG[Slope::GsByIds], s.dIgs_dIds);
    if (s.dIgs_dVgd != 0 && d->HasGsByVgd)
        load_template(d->tmplG[Slope::GsByVgd], s.dIgs_dVgd);
    if (s.dIgd_dIds != 0 && d->HasGdByIds)
        load_template(d->tmplG[Slope::GdByIds], s.dIgd_dIds);
    if (s.dIgd_dVgs != 0 && d->HasGdByVgs)
        load_template(d->tmplG[Slope::GdByVgs], s.dIgd_dVgs);
}

// The AC load's frequency pieces (gaasn_ac.cpp; the load is the kit's over
// the hooks of gaasn_branches.h).
// The admittance of the drain dispersion network (Cds beside Rc-Crf) of one
// unit of Area at omega.
std::complex<double> drain_network(const GaAsN_ModelData *m, double omega);
// The series Rc-Crf branch alone (0 without Crf), of one unit of Area.
std::complex<double> rc_crf_branch(const GaAsN_ModelData *m, double omega);
// The gate charging factor 1/(1 + j omega R C0).
std::complex<double> gate_charging(double R, double C0, double omega);
// The transit delay at the operating point: Tau + A5 |Vds|.
double transit_delay(const GaAsN_ModelData *m, const GaAsN_InstData *d);
// The frequency factors of an instance at omega.
AcFactors ac_factors(const GaAsN_ModelData *m, const GaAsN_InstData *d, double omega);

// The parameter sensitivities (gaasn_sens.cpp): the kit's frame over what a
// parameter perturbs.
int GaAsN_dI_dParam(ceh_id *param, int mode, ip_pvalue *weight);

// The junction limiter the DC and transient loads share (gaasn_dc.cpp):
// true when it moved an inner node.
bool limit_branch_v(GaAsN_InstData *d, const GaAsN_ModelData *m, double *x, int mode);
// The series resistors (with their inductances in a transient step) into
// the right-hand side, the current scale and, with `matrix`, the matrix.
void load_series(const double *x, double *rhs, double *scale, GaAsN_InstData *d, const GaAsN_ModelData *m,
                 bool matrix, Tran2Data *tran);
// True when a gate option is a diode (the limiter applies).
inline bool has_diode(const GaAsN_ModelData *m)
{
    return m->Gsfwd == 2 || m->Gsrev == 2 || m->Gdfwd == 2 || m->Gdrev == 2;
}
inline void add_row(double *vector, int row, double value)
{
    if (row > 0)
        vector[row] += value;
}

// Harmonic balance (gaasn_spectral.cpp). The work arrays one load uses (the
// model creation asks the store for them).
constexpr int kSpectralArrays = 42;
// The weighted voltages the last large-signal load kept for `count`
// samples (null when it kept none), and the bias at sample k of the plain
// voltages with them: what the mixer and the pumped noise evaluate at.
const double *pumped_voltages(const GaAsN_InstData *d, int count);
GaAsN_Bias pumped_bias(GaAsN_ModelData *m, const GaAsN_InstData *d, const double *kept, int count, int k, double Ib,
                       double Vgs, double Vgd);
// Vcf or Bgf changed other than by the walk over freq: their tables go.
void forget_frequency_tables(GaAsN_ModelData *m);
void release_spectral_memory(GaAsN_ModelData *m, GaAsN_InstData *d);

extern CktDevDescriptor GaAsNcktDevDescriptor;

} // namespace gaasn
