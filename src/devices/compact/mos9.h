// MOS Model 9: a four-terminal MOSFET (drain, gate, source, bulk) with its
// JUNCAP drain and source junctions, as a single-device parameter set or a
// process-based one scaled from a reference transistor by length, width and
// temperature. The records, the scaled parameter set, the one evaluation
// every entry calls and the entries the units of the kind share. Internal to
// the devices library.
#pragma once
#include <array>
#include <complex>
#include <iterator>
#include <type_traits>

#include "devices/compact/juncap.h"
#include "devices/device_support.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"
#include "sparse/sparse.h"

struct DeviceDescriptor;
struct TranDescriptor;
extern DeviceDescriptor gMOS9_Descriptor;

namespace devices::mos9 {

inline constexpr const char *kKindName = "MOS9";
// The constants of the model's equations (the older set the JUNCAP
// junctions share) and the oxide permittivity.
inline constexpr double kBoltzmann = 1.3806226e-23; // J/K
inline constexpr double kCharge = 1.6021918e-19;    // C
inline constexpr double kOxidePermittivity = 3.4531438e-11; // F/m

// The derivative directions of every small-signal value: the terminal
// voltage differences Vds = Vd - Vs, Vgs = Vg - Vs and Vsb = Vs - Vb.
enum Direction { kDS = 0, kGS = 1, kSB = 2 };

// The nodes of an instance, and the kit's variables: the four node voltages
// the evaluation takes, then the pairs its derivatives are taken by (Vds,
// Vgs, Vsb) and the junctions' (Vbs, Vbd).
enum Node { kD, kG, kS, kB, kNodeCount };
enum Var { kVd, kVg, kVs, kVb, kVds, kVgs, kVsb, kVbs, kVbd, kVarCount };

// The model record; the members hold the single-device and the process-based
// meanings of a shared row alike (Type selects which applies).
struct Model {
    char *name;
    int sign; // +1 NMOS, -1 PMOS
    int Type;
    double Ta, Cox, Cgdo, Cgso;
    double Ler, Wer, Lvar, Lap, Wvar, Wot, Tr;
    double Vtor, Stvto, Slvto, Sl2vto, Swvto, Kor, Slko, Swko, Kr, Slk, Swk, Phibr, Vsbxr, Slvsbx, Swvsbx;
    double Betsq, Etabet, The1r, Stthe1r, Slthe1r, Stlthe1, Swthe1, The2r, Stthe2r, Slthe2r, Stlthe2, Swthe2;
    double The3r, Stthe3r, Slthe3r, Stlthe3, Swthe3, Gam1r, Slgam1, Swgam1, Etadsr, Alpr, Etaalp, Slalp, Swalp;
    double Vpr, Gamoor, Slgamoo, Etagamr, Mor, Stmo, Slmo, Etamr, Zet1r, Etazet, Slzet1, Vsbtr, Slvsbt;
    double A1r, Sta1, Sla1, Swa1, A2r, Sla2, Swa2, A3r, Sla3, Swa3, Tox, Col, Ntr, Nfr, Wdog, Fthe1, Vr;
    double Jsgbr, Jsdbr, Jsgsr, Jsdsr, Jsggr, Jsdgr, Nb, Ns, Ng, Cjbr, Cjsr, Cjgr, Vdbr, Vdsr, Vdgr, Pb, Ps, Pg;
    double wBvg, wVsubfwd, wBvsub, wIdsmax, wBvds, wPmax;
    bool pmos, secured, limitsGiven, TaGiven;
    unsigned changed, sinceAC;
};

// The parameter set of one instance at its temperature and geometry.
struct Scaled {
    double VTO, KO, K, VSBX, BET, THE1, THE2, THE3, GAM1, ALP, VP, GAMOO, MO, ZET1, VSBT, ETADS, ETAGAM, ETAM;
    double A1, A2, A3, COX, CGDO, CGSO, PHIB, NT, NF;
    double Vt;
    // Mult times BET, COX, CGDO, CGSO, and NF over Mult.
    double BETM, COXM, CGDOM, CGSOM, NFM;
};

// Everything an evaluation yields, terminal currents positive into the
// terminal, derivatives by (Vds, Vgs, Vsb).
struct Point {
    double Id = 0, Is = 0, Ib = 0;
    double G[3][3] = {}; // [drain, bulk, source][direction]
    double Ibd = 0, Ibs = 0, gbd = 0, gbs = 0;
    double Qg = 0, Qd = 0, Qb = 0, Qs = 0;
    double C[4][3] = {}; // [drain, bulk, source, gate][direction]
    double Qbd = 0, Qbs = 0, Cbd = 0, Cbs = 0;
    double gn = 0, Nth = 0; // noise transconductance and thermal-noise conductance
};

// The nine channel groups (rows drain, bulk, source by the column pairs of
// Vds, Vgs, Vsb) and the three of the gate row.
enum Row { kRowD = 0, kRowB = 1, kRowS = 2, kRowG = 3 };

// The members every DC iteration reads and writes come first, together.
struct Instance {
    int node[kNodeCount];
    bool TempGiven, ModeOn, NoiseOn, pmos, genderGiven, prepared;
    // The elements among drain, gate, source and bulk (in this order), into
    // which the DC, AC and transient loads add their stamps summed per
    // element.
    SparseElement *elements[kNodeCount][kNodeCount];
    Scaled s;
    // What the evaluation takes at zero back bias and zero junction voltage
    // (bulk tied to source, as in most circuits): the back-bias terms of
    // the threshold with their derivatives (value, then by Vds, Vgs, Vsb)
    // and the junction's point, made at initialisation by the same
    // arithmetic.
    double zeroBackBias[5][4];
    juncap::JuncapPoint zeroJunction;
    juncap::JuncapJunction junction;
    // The DC terminal currents of drain, bulk and source of the last DC load.
    double IdDC, IbDC, IsDC;
    // The last evaluation of the running DC Newton solve (repeat epoch).
    nonlinear::Repeat<kVarCount, Point> repeat;
    // The zero-bias back-bias terms with their second derivatives, for the
    // charges (value, gradient, upper triangle of the Hessian).
    double zeroBackBiasSecond[5][10];
    // The charges of the small-signal operating point.
    double Qg, Qd, Qb;
    double Mult, L, W, Ab, Ls, Lg, Temp;
    int Region;
    int tranState;
    // Transient bypass: the voltages and results of the last evaluation.
    bool hasLast;
    double lastVbd, lastVbs, lastVgs;
    Point last;
    // The small-signal values by coupling of the kit's branch table (each
    // row's by Vds, Vgs, Vsb, then the bulk-source and bulk-drain
    // junctions'; the DC load keeps the conductances of its last iterate
    // too), the couplings' element groups (the charge groups
    // [row][direction], then the bulk-source and bulk-drain admittances;
    // each current group is a copy of its charge group) and which the
    // instance has (all).
    double G[11], C[14];
    bool activeG[11], activeC[14];
    ElementTemplate tmplG[11], tmplC[14];
};

// Mode bits of the evaluation.
inline constexpr int kModeCurrents = 1, kModeConductances = 2, kModeCharges = 4, kModeCapacitances = 8;

// The currents, charges and their derivatives at node voltages Vd, Vg, Vs,
// Vb; charges, capacitances and the noise quantities only when the mode has
// bit 4 or 8.
void EvaluateMOS9(double Vd, double Vg, double Vs, double Vb, Point *p, const Instance *d, const Model *m, int mode);

// The model parameter accessor: the value's row for an id, 0 or kRefused.
int GetMOS9ModelParamPtr(Model *m, int id, FieldRef *out, int mode);

// The scaled parameter set of one instance; false (reported) when its
// junctions cannot be evaluated at its temperature.
bool prepare_instance(InstKnot *instance, const Model *m, Instance *d);
int InitializeMOS9s(ModelKnot *first, int type, int);

inline Model *model_of(const InstKnot *instance)
{
    return instance && instance->model && instance->model->model_data ? static_cast<Model *>(instance->model->model_data)
                                                                       : nullptr;
}

template <typename Visit> void for_each_mos9(ModelKnot *first, Visit visit)
{
    for_each_model_instance<Model, Instance>(first, [&](InstKnot *instance, Model *m, Instance *d) {
        if (d->prepared)
            visit(instance, m, d);
    });
}

inline double voltage(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }

// The evaluation at the node voltages of solution x.
inline void evaluate_at(const double *x, Point *p, const Instance *d, const Model *m, int mode)
{
    EvaluateMOS9(voltage(x, d->node[kD]), voltage(x, d->node[kG]), voltage(x, d->node[kS]), voltage(x, d->node[kB]),
                 p, d, m, mode);
}

// The entries of the loads and noise units.
int StrangeMOS9_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x);

using nonlinear::Coupling;
using nonlinear::ElementSum;
using nonlinear::NodePair;
using nonlinear::Stamp;

// The branches: the drain, bulk and source currents to ground (in the order
// of the rows), the bulk-drain and bulk-source junction currents (each node
// sums its currents in this order); the charges: the four terminals' (the
// gate's last), then the junctions'.
enum Branch { kId, kIb, kIs, kIbd, kIbs, kBranchCount };
enum Charge { kQd, kQb, kQs, kQg, kQbs, kQbd, kChargeCount };
inline constexpr NodePair kVarNodes[kVarCount] = {{kD, -1}, {kG, -1}, {kS, -1}, {kB, -1}, {kD, kS},
                                                 {kG, kS},  {kS, kB},  {kB, kS},  {kB, kD}};
inline constexpr NodePair kBranchNodes[kBranchCount] = {{kD, -1}, {kB, -1}, {kS, -1}, {kB, kD}, {kB, kS}};
inline constexpr NodePair kChargeNodes[kChargeCount] = {{kD, -1}, {kB, -1}, {kS, -1}, {kG, -1}, {kB, kS}, {kB, kD}};
// Each row's three derivatives by (Vds, Vgs, Vsb), row by row, then the
// bulk-source and bulk-drain junctions'.
template <int Rows, int BulkSource, int BulkDrain> constexpr std::array<Coupling, 3 * Rows + 2> rows_and_junctions()
{
    std::array<Coupling, 3 * Rows + 2> c{};
    for (int r = 0; r < Rows; ++r)
        for (int k = 0; k < 3; ++k)
            c[3 * r + k] = {r, kVds + k};
    c[3 * Rows] = {BulkSource, kVbs};
    c[3 * Rows + 1] = {BulkDrain, kVbd};
    return c;
}
inline constexpr auto kCurrentCouplings = rows_and_junctions<3, kIbs, kIbd>();
inline constexpr auto kChargeCouplings = rows_and_junctions<4, kQbs, kQbd>();
static_assert(std::size(kCurrentCouplings) == std::extent_v<decltype(Instance::G)>);
static_assert(std::size(kChargeCouplings) == std::extent_v<decltype(Instance::C)>);

// The kind as the nonlinear kit reads it (devices/nonlinear_support.h) for
// DC, the operating point, its report, AC, harmonic balance, the sideband
// system, the transient and the frequency map: the branch table above, the
// evaluation, the harmonic-balance stamps row by row (each derivative's
// conductance, then its capacitance) and the envelope noise drawn in the
// harmonic-balance load. Each node takes its currents as one net current;
// the DC, AC and transient loads sum their stamps per element (the channel
// rows, then their charges' rows, then each junction with its charge), and
// the transient integrates each terminal's charge (the junctions' folded
// into the terminals', gate, bulk, drain, source). Its transient device
// bypass and the correlation of the induced gate noise with the channel's
// are its own.
struct Kind {
    using Model = mos9::Model;
    using Instance = mos9::Instance;
    using Results = Point;
    static constexpr const char *kName = kKindName;
    static constexpr int kVarCount = mos9::kVarCount, kBranchCount = mos9::kBranchCount,
                         kChargeCount = mos9::kChargeCount, kNodeCount = mos9::kNodeCount;
    static constexpr const auto &kVarNodes = mos9::kVarNodes;
    static constexpr const auto &kBranchNodes = mos9::kBranchNodes;
    static constexpr const auto &kChargeNodes = mos9::kChargeNodes;
    static constexpr const auto &kCurrentCouplings = mos9::kCurrentCouplings;
    static constexpr const auto &kChargeCouplings = mos9::kChargeCouplings;
    static constexpr int kMarkedBranches = kBranchCount;
    static constexpr int kMarkedNodes[] = {kG};
    static constexpr int kNetBranches = kBranchCount;
    static constexpr bool kNetScaleMagnitudes = true;
    static constexpr ElementSum kElementSums[] = {{kId, -1},  {kIs, -1},  {kIb, -1},  {-1, kQd},  {-1, kQs},
                                                  {-1, kQb},  {-1, kQg},  {kIbs, kQbs}, {kIbd, kQbd}};
    static constexpr int kChargeStateNodes[] = {kG, kB, kD, kS};
    static constexpr auto kHbOrder = [] {
        std::array<Stamp, 9 + 12 + 4> order{};
        int n = 0;
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k) {
                if (r < 3)
                    order[n++] = {false, 3 * r + k};
                order[n++] = {true, 3 * r + k};
            }
        order[n++] = {false, 9};
        order[n++] = {true, 12};
        order[n++] = {false, 10};
        order[n++] = {true, 13};
        return order;
    }();

    static bool ready(const Instance *d) { return d->prepared; }
    // The evaluation's mode bits are the kit's flags.
    static void evaluate(const double *v, Results *r, const Instance *d, const Model *m, int flags)
    {
        EvaluateMOS9(v[kVd], v[kVg], v[kVs], v[kVb], r, d, m, flags);
    }
    static double current(const Results &p, int b)
    {
        switch (b) {
        case kId: return p.Id;
        case kIb: return p.Ib;
        case kIs: return p.Is;
        case kIbs: return p.Ibs;
        default: return p.Ibd;
        }
    }
    static double current_slope(const Results &p, int b, int var)
    {
        return b < 3 ? p.G[b][var - kVds] : b == kIbs ? p.gbs : p.gbd;
    }
    static double charge(const Results &p, int q)
    {
        switch (q) {
        case kQd: return p.Qd;
        case kQb: return p.Qb;
        case kQs: return p.Qs;
        case kQg: return p.Qg;
        case kQbs: return p.Qbs;
        default: return p.Qbd;
        }
    }
    static double charge_slope(const Results &p, int q, int var)
    {
        return q < 4 ? p.C[q][var - kVds] : q == kQbs ? p.Cbs : p.Cbd;
    }
    static bool spectral(const Instance *d) { return d->ModeOn; }
    static void small_signal(Instance *d, const Results &p)
    {
        d->Qg = p.Qg;
        d->Qd = p.Qd;
        d->Qb = p.Qb;
    }
    static nonlinear::Repeat<kVarCount, Point> *repeat(Instance *d) { return &d->repeat; }
    // The DC Newton evaluation through the repeat cache; the conductances of
    // a load with the matrix are kept for AC and the queries.
    static void dc_evaluate(Instance *d, const Model *m, const double *v, Results *r, int flags)
    {
        nonlinear::evaluate_in_solve<Kind>(v, r, d, m, flags);
        if (flags & nonlinear::kWantSlopes)
            for (int k = 0; k < (int)std::size(kCurrentCouplings); ++k)
                d->G[k] = current_slope(*r, kCurrentCouplings[k].branch, kCurrentCouplings[k].var);
    }
    // The terminal currents the queries answer.
    static void terminal_currents(Instance *d, const Results &p)
    {
        d->IdDC = p.Id - p.Ibd;
        d->IsDC = p.Is - p.Ibs;
        d->IbDC = p.Ib + p.Ibd + p.Ibs;
    }
    static bool ac_stale(const Model *m) { return (m->sinceAC & 4) != 0; }
    static void ac_done(Model *m) { m->sinceAC = 0; }
    static void tran_set_up(Instance *d, const Model *, Tran2Data *) { d->hasLast = false; }
    static void tran_evaluate(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, int flags,
                              bool);
    static void hb_envelope(Instance *d, const Model *m, const SpectralSamples &samples)
    {
        if (d->NoiseOn && envelope_noise_draw())
            nonlinear::channel_envelope_noise<Kind>(d, m, samples.fft_size());
    }

    // The noise: the kit's channel form over the gate, drain and source.
    static constexpr int kChannelNodes[3] = {kG, kD, kS};
    static constexpr const char *kChannelFmName = "ids";
    static bool noise_on(const Instance *d) { return d->NoiseOn; }
    static nonlinear::ChannelQuantities channel_quantities(const Results &p) { return {p.gn, p.Nth}; }
    static double channel_strength(const Instance *d) { return d->s.NT; }
    static nonlinear::ChannelDensities channel_densities(const Instance *d, double gn, double Nth, double w, double f);
    static nonlinear::ChannelCorrelation channel_correlation(const Instance *d, std::complex<double> G,
                                                             std::complex<double> H, double wu, double wv);
    // The channel's source side is the source while the device's own Vds
    // (after the polarity) is not negative.
    static NodePair channel_sides(const Instance *d, const Model *m, double Vds)
    {
        return m->sign * Vds >= 0 ? NodePair{d->node[kD], d->node[kS]} : NodePair{d->node[kS], d->node[kD]};
    }

    static constexpr int kReportCounts[4] = {29, 14, 7, 4};
    static const char *const kReportNames[29];
    static void report(const Instance *d, const Model *m, const Results &p, const double *x, double *values);
};

} // namespace devices::mos9

namespace devices::mos9 {

// The noise slots of the descriptor: the gated channel's walks.
inline constexpr auto MOS9_LinearNoise = nonlinear::gated_channel_linear_noise<Kind>;
inline constexpr auto MOS9_SpectralNoise = nonlinear::gated_channel_spectral_noise<Kind>;
inline constexpr auto MOS9_FM_Noise = nonlinear::gated_channel_fm_noise<Kind>;

} // namespace devices::mos9
