// The PinDiode kind: a P-I-N diode between an anode and a cathode, with an
// optional series resistance on an internal anode and a branch unknown of
// its own. The DC solution is found in two passes: first as a junction
// diode, whose current decides the state of the intrinsic region; then,
// with that state held, a forward diode is a fixed drop Vi carried by the
// branch unknown and a reverse one the resistance Rr. Every later use (AC,
// noise, harmonic balance, transient) sees the intrinsic region as the
// linear conductance (forward current)/Vi, or 1/Rr, beside the junction's
// depletion capacitance (forward) or the punch-through capacitance Cmin.
// The operating point and its report, AC, harmonic balance, the sideband
// system and the frequency map are the nonlinear kit's entries over the
// kind's branch table (PinKind), and so are DC, the piecewise-linear start,
// the transient, the noise and the operating-point shift of the
// sensitivities; the sensitivities' load and re-derivation (the two DC
// passes' bias branch) are still the kind's own.
#include <algorithm>
#include <cmath>
#include <complex>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/compact/compact.h"
#include "devices/compact/pindiode.h"
#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/limiting.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"
#include "devices/param_rows.h"
#include "devices/sensitivity_support.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "sparse/sparse.h"
#include "tran/tran.h"
#include "utils/param_messages.h"
#include "utils/units.h"

using namespace devices;

namespace {

constexpr unsigned kCapacitance = 1, kSeries = 2, kEverything = 0xFFFFFFFFu;
constexpr double kMinConductance = 1e-12;
constexpr double kSmallCurrent = 1e-10;
constexpr double kReverseOhms = 1e12;
constexpr double kShortedSeries = 1e4;

struct PINDiodeModel {
    char *name;
    double Is, Rs, Vi, Un, Wi, Rr, Cmin, Tau, Cjo, Vj, M, Fc, Kf, Af, Ffe, Imax, wBv, wPmax;
    // Derived at initialisation: the piecewise-linear on-conductance, the
    // junction voltage at Imax, the depletion constants, and the drop in use
    // (Vi as given, else from Un, Wi and Tau).
    double GOn, VMax, FcVj, CapF1, CapF2, CapF3, ViUsed;
    bool RsGiven, ViGiven, Secured, SoaGiven;
    // Set at pre-set-up: from then on the series branch exists or not.
    bool Placed;
    unsigned RecalcPending, RecalcSinceAC;
};

struct PINDiodeInstance {
    double Area, Temp;
    // The internal anode, the anode, the cathode and the branch unknown.
    int node[4];
    int internalOrdinal, branchOrdinal;
    int Region;
    // The region's small-signal conductance and capacitance (the queries'
    // Gd and Cd) and the stamps of the region, the branch unknown's diagonal
    // and the series resistance; the branch unknown's ones.
    double G[3], C[1];
    bool activeG[3];
    ElementTemplate tmplG[3], ones;
    double gs, branchDiag, branchCoef;
    bool TempGiven, RegionGiven, SpectralMode, NoiseOn, BiasMode;
    // Vcrit is where the first Newton iteration starts the junction;
    // VcritLimit is the same as the limiting takes it (pnjlim_critical:
    // never below 0).
    double isA, vt, rrA, idJ, Vcrit, VcritLimit, vdLast, idLast;
    // Whether the DC load's limiting changed the junction voltage (to vdLast).
    bool limitedNow;
    int tranState;
};

struct PinPoint {
    double I = 0, G = 0, Q = 0, C = 0, y = 0;
};

// The instance's nodes by name.
enum { kAi, kA, kC, kBq };

PINDiodeModel *model_of(const InstKnot *instance)
{
    return instance->model ? static_cast<PINDiodeModel *>(instance->model->model_data) : nullptr;
}
PINDiodeModel *model_of_knot(ModelKnot *knot)
{
    return knot ? static_cast<PINDiodeModel *>(knot->model_data) : nullptr;
}

double voltage_at(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }
double junction_voltage(const PINDiodeInstance *d, const double *x)
{
    return voltage_at(x, d->node[kAi]) - voltage_at(x, d->node[kC]);
}
double branch_value(const PINDiodeInstance *d, const double *x) { return voltage_at(x, d->node[kBq]); }

// The second DC pass runs while the analysis's flag says so.
int second_pass()
{
    const int *flag = load_context()->dc_second_pass;
    return flag ? *flag : 0;
}

// ---- Tables ---------------------------------------------------------------------------------------------------------

constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;
constexpr int kNoiseRow = kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable;
constexpr int kWarningRow = kParamSettable | kParamReadable;

// The instance parameters in help order, one row each (devices/param_rows.h).
#define PINDIODE_INSTANCE_ROWS(REAL, GIVEN, FIELD, HELP)                                                               \
    REAL(1, Area, kAll, nullptr, "Junction area", .recompute = kEverything, .initial = 1)                              \
    FIELD(2, "Region", Region, Integer, ZV_GIVEN(PINDiodeInstance, RegionGiven), kParamSettable, nullptr,              \
            kTypeInteger, "DC operating region, 0=off, 1=on", .flags = kFieldCreateOnly, .initial = 1)                 \
    FIELD(3, "Gd", G[0], Real, {}, kParamReadable, gSiemens, kTypeReal, "Small signal conductance")                    \
    FIELD(4, "Cd", C[0], Real, {}, kParamReadable, gFarads, kTypeReal, "Small signal capacitance")                     \
    GIVEN(5, Temp, TempGiven, kAll, gCelsius, "Device operating temperature", .recompute = kEverything,                \
            .flags = kFieldCelsius | kFieldCircuitTemperature)                                                         \
    FIELD(6, "Mode", SpectralMode, Boolean, {}, kParamSettable | kParamReadable, nullptr, kTypeInteger,                \
            "Nonlinear spectral model on/off", .flags = kFieldCreateOnly, .initial = 1)                                \
    FIELD(7, "Noise", NoiseOn, Boolean, {}, kParamSettable, nullptr, kTypeBoolean, "Noise generation on/off",          \
            .flags = kFieldCreateOnly, .initial = 1)

// The model parameters in help order. Every parameter that enters a derived
// value re-derives the model when it changes, so that a sweep or an
// optimisation of it acts.
#define PINDIODE_MODEL_ROWS(REAL, GIVEN, FIELD, HELP)                                                                  \
    REAL(1001, Is, kAll, gAmperes, "Saturation current", .check = FieldCheck::Positive, .recompute = kEverything,      \
            .step = 1e-15, .initial = 1e-14)                                                                           \
    HELP(1001, "Js", kAll, gAmperes, kTypeReal, "Saturation current")                                                  \
    GIVEN(1002, Rs, RsGiven, kAll, gOhms, "Series resistance", .recompute = kEverything, .step = 1e-4)                 \
    GIVEN(1003, Vi, ViGiven, kAll, gVolts, "I-region forward bias voltage drop", .recompute = kEverything,             \
            .step = 1e-12)                                                                                             \
    REAL(1004, Un, kAll, gCentimetersSqrdPerVoltPerSecond, "Electron mobility", .recompute = kEverything,              \
            .step = 0.01, .initial = 900)                                                                              \
    REAL(1005, Wi, kAll, gMeters, "I-region width", .recompute = kEverything, .step = 0.01, .initial = 1e-6)           \
    REAL(1006, Rr, kAll, gOhms, "I-region reverse bias resistance", .recompute = kEverything, .step = 1e-12)           \
    REAL(1007, Cmin, kAll, gFarads, "P-I-N punchthrough capacitance", .recompute = kEverything, .step = 1e-15)         \
    REAL(1008, Tau, kAll, gSeconds, "Ambipolar lifetime within I region", .recompute = kEverything, .step = 1e-15,     \
            .initial = 1e-7)                                                                                           \
    REAL(1009, Cjo, kAll, gFarads, "Zero-bias junction capacitance", .recompute = kEverything, .step = 1e-12)          \
    REAL(1010, Vj, kAll, gVolts, "Junction potential", .check = FieldCheck::Positive, .recompute = kEverything,        \
            .step = 0.5, .initial = 1)                                                                                 \
    HELP(1010, "Pb", kAll, gVolts, kTypeReal, "Junction potential")                                                    \
    REAL(1011, M, kAll, nullptr, "Grading coefficient", .recompute = kEverything, .step = 0.1, .initial = 0.5)         \
    REAL(1014, Fc, kAll, nullptr, "Forward-bias depletion capacitance threshold", .check = FieldCheck::ZeroToOne,      \
            .recompute = kEverything, .step = 0.01, .initial = 0.5)                                                    \
    REAL(1012, Kf, kNoiseRow, nullptr, "Flicker-noise coefficient", .check = FieldCheck::NonNegative,                  \
            .recompute = kEverything, .step = 1)                                                                       \
    REAL(1013, Af, kNoiseRow, nullptr, "Flicker-noise exponent", .check = FieldCheck::NonNegative,                     \
            .recompute = kEverything, .step = 1, .initial = 1)                                                         \
    REAL(1016, Imax, kAll, gAmperesPerMeterSqrd, "Explosion current", .check = FieldCheck::Positive,                   \
            .recompute = kEverything, .step = 1, .initial = 1)                                                         \
    REAL(1015, Ffe, kNoiseRow, nullptr, "flicker noise frequency exponent", .check = FieldCheck::NonNegative,          \
            .recompute = kEverything, .step = 1, .initial = 1)                                                         \
    REAL(1017, wBv, kWarningRow, gVolts, "Diode reverse breakdown voltage (warning)", .check = FieldCheck::Positive,   \
            .recompute = kEverything, .step = 1)                                                                       \
    REAL(1018, wPmax, kWarningRow, gWatts, "Maximum power dissipation (warning)", .check = FieldCheck::Positive,       \
            .recompute = kEverything, .step = 1)                                                                       \
    HELP(1019, "Secured", kParamSettable, nullptr, kTypeBoolean, "Secured model parameters")

ParamDef PINDiode_InstParams[] = {PINDIODE_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
static_assert(std::size(PINDiode_InstParams) == 7);
ParamDef PINDiode_ModelParams[] = {PINDIODE_MODEL_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
static_assert(std::size(PINDiode_ModelParams) == 21);

#define ZV_ROW_RECORD PINDiodeModel
const ParamField kPINDiodeModelFields[] = {PINDIODE_MODEL_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
constexpr int kSecuredId = 1019;

#define ZV_ROW_RECORD PINDiodeInstance
const ParamField kPINDiodeInstanceFields[] = {PINDIODE_INSTANCE_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD

const FieldMap kPINDiodeFieldMap = {.instance = kPINDiodeInstanceFields, .model = kPINDiodeModelFields};

const char *PINDiode_TerminalNames[] = {"anode", "cathode"};

int GetPINDiodeModelParamPtr(PINDiodeModel *m, int id, FieldRef *out, int mode)
{
    // The series branch exists only when Rs was known at pre-set-up: a later
    // Rs on a model without it would stamp through templates never taken.
    if (id == 1002 && (mode & kLookupMarkGiven) && m->Placed && !m->RsGiven)
        return kRefused;
    if (lookup_param(kPINDiodeModelFields, m, id, mode, out) != 0)
        return kRefused;
    if (id >= 1016 && id <= 1018)
        m->SoaGiven = true;
    return 0;
}

// ---- Initialisation -------------------------------------------------------------------------------------------------

double thermal_voltage(double T) { return kJunctionBoltzmann * T / kJunctionCharge; }

// The drop of the forward intrinsic region: as given, or from the carrier
// transit through the region, 0.75 Wi^2/(Un Tau) (Un in cm^2/(V*s)).
double forward_drop(const PINDiodeModel *m)
{
    if (m->ViGiven)
        return m->Vi;
    if (m->Un > 0 && m->Wi > 0 && m->Tau > 0)
        return 0.75 * m->Wi * m->Wi / (m->Un * 1e-4 * m->Tau);
    return 0.0;
}

// The model's derived values and those of each of its instances. A model
// without a forward drop (the region's conductance divides by it) and an
// instance of zero area (the resistances divide by it) are refused.
int prepare_model(ModelKnot *knot, PINDiodeModel *m)
{
    m->Af = std::max(m->Af, 0.1);
    if (m->M == 1.0)
        m->M = 0.99;
    m->Fc = std::min(m->Fc, 0.95);
    m->ViUsed = forward_drop(m);
    if (!m->ViUsed || !std::isfinite(m->ViUsed)) {
        PrintErrorMessages(kLevelError, "PinDiode",
                           "    PinDiode model `%s': the I-region forward drop Vi "
                           "is zero; give Vi, or Un, Wi and "
                           "Tau all positive.\n\n",
                           m->name);
        return kLevelError;
    }
    if (!m->ViGiven)
        m->Vi = m->ViUsed;
    const double vtc = thermal_voltage(circuit_temperature());
    m->GOn = (m->Is + m->Imax) / vtc;
    m->VMax = vtc * std::log(m->Imax / m->Is + 1.0);
    m->FcVj = m->Fc * m->Vj;
    const double l = std::log(1.0 - m->Fc);
    m->CapF1 = m->Vj * (1.0 - std::exp((1.0 - m->M) * l)) / (1.0 - m->M);
    m->CapF2 = std::exp((1.0 + m->M) * l);
    m->CapF3 = 1.0 - m->Fc * (1.0 + m->M);
    int status = 0;
    for_each_instance_of(knot, [&](InstKnot *instance) {
        PINDiodeInstance *d = record_of<PINDiodeInstance>(instance);
        if (!d || status)
            return;
        if (!(d->Area != 0.0) || !std::isfinite(d->Area)) {
            PrintErrorMessages(kLevelError, "PinDiode", "    PinDiode `%s': the junction area is zero.\n\n",
                               instance_path(instance));
            status = kLevelError;
            return;
        }
        if (!d->TempGiven)
            d->Temp = circuit_temperature();
        d->vt = thermal_voltage(d->Temp);
        d->isA = d->Area * m->Is;
        if (d->isA != 0.0) {
            d->Vcrit = d->vt * std::log(d->vt / (std::sqrt(2.0) * d->isA));
            d->VcritLimit = pnjlim_critical(d->Vcrit);
        }
        if (m->RsGiven)
            d->gs = m->Rs != 0.0 ? d->Area / m->Rs : kShortedSeries;
        d->rrA = m->Rr != 0.0 ? m->Rr / d->Area : kReverseOhms;
    });
    return status;
}

// Type 1 re-derives the queued models; 2 (a new circuit temperature) and 3
// every model, since the thermal voltages follow the temperature.
int InitializePINDiodes(ModelKnot *first, int type, int)
{
    if (type == 0)
        return 0;
    return for_each_model<PINDiodeModel>(first, [&](ModelKnot *knot, PINDiodeModel *m) {
        if (type == 1 && m->RecalcPending == 0)
            return 0;
        const int status = prepare_model(knot, m);
        m->RecalcPending = 0;
        return status;
    });
}

// ---- Evaluation -----------------------------------------------------------------------------------------------------

// The device between the internal anode and the cathode at junction voltage
// vd with branch unknown x: in the first pass (pinMode 0) a junction diode,
// afterwards the intrinsic region held at the first pass's state. `what`
// bits 4 and 8 ask for the charge.
PinPoint EvaluatePINDiode(double vd, double x, int pinMode, PINDiodeInstance *d, const PINDiodeModel *m, int what)
{
    PinPoint p;
    if (pinMode == 0) {
        if (vd >= -10.0 * d->vt) {
            ndiode_fwd_junction_current(&p.I, &p.G, vd, d->isA, 0.0, d->vt, m->Imax);
        } else {
            double e;
            ndiode_rev_junction_current(&p.I, &p.G, &e, vd, d->isA, d->vt, -10.0 * d->vt);
        }
        p.G += kMinConductance;
        p.I += kMinConductance * vd;
        d->idJ = p.I > 0 && p.I < kSmallCurrent * d->isA ? 0.0 : p.I;
        d->branchCoef = 0;
        d->branchDiag = d->rrA;
    } else if (d->BiasMode) {
        if (d->idJ > 0) {
            d->branchCoef = 1;
            p.y = vd - m->ViUsed;
            d->branchDiag = 0;
            p.G = 0;
            p.I = x;
            if (x != 0.0)
                d->G[0] = x / m->ViUsed;
        } else {
            d->branchCoef = 0;
            d->branchDiag = d->rrA;
            p.G = 1.0 / d->rrA;
            p.I = vd * p.G;
            d->G[0] = p.G;
        }
    } else {
        d->branchCoef = 0;
        d->branchDiag = d->rrA;
        p.G = d->G[0];
        p.I = vd * d->G[0];
    }
    if (what & (4 | 8)) {
        if (d->idJ <= 0) {
            p.C = m->Cmin * d->Area;
            p.Q = p.C * vd;
        } else {
            ndiode_depletion_cap(&p.C, &p.Q, m->Cjo * d->Area, vd, m->Vj, m->FcVj, m->M, m->CapF1, m->CapF2, m->CapF3);
        }
    }
    return p;
}

// ---- Creation -------------------------------------------------------------------------------------------------------

int CreatePINDiode_Instance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "    PinDiode `%s' is shorted.\n\n"))
        return 0;
    if (!take_row_card<PINDiodeInstance>(kPINDiodeInstanceFields, PINDiode_InstParams, instance, count, params, error,
                                         {.format = "Warning: parameter `%s' for PinDiode "}, NoSpecialValues{}))
        return 0;
    if (!model_of(instance))
        set_error_text(error, "Illegal model name.");
    return 0;
}

// A corner at 1 is refused at creation (the later clamp to 0.95 accepts it
// in a change).
const ModelCard<PINDiodeModel> kPINDiodeCard = {
    .lookup = GetPINDiodeModelParamPtr,
    .unsupported = "Warning: parameter %s for PinDiode model ",
    .secured_id = kSecuredId,
    .corner_below_one = true,
};

ModelKnot *CreatePINDiode_Model(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    PINDiodeModel *m =
        compact::new_model<PINDiodeModel>(kPINDiodeModelFields, name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    take_model_card(kPINDiodeCard, m, count, params, error);
    m->RecalcPending = m->RecalcSinceAC = kEverything;
    compact::reserve_device_states(6);
    return knot;
}

// ---- Set-up ---------------------------------------------------------------------------------------------------------

int PreSetUpPINDiodes(ModelKnot *first)
{
    for_each_model_instance<PINDiodeModel, PINDiodeInstance>(
        first, [](InstKnot *, PINDiodeModel *m, PINDiodeInstance *d) {
            m->Placed = true;
            d->internalOrdinal = compact::reserve_internal_node(m->RsGiven);
            d->branchOrdinal = reserve_branch();
        });
    return 0;
}

int SetUpPINDiodes(ModelKnot *first)
{
    for_each_model_instance<PINDiodeModel, PINDiodeInstance>(
        first, [&](InstKnot *instance, PINDiodeModel *m, PINDiodeInstance *d) {
            const char *path = instance_path(instance);
            d->node[kA] = node_of(instance, 0);
            d->node[kC] = node_of(instance, 1);
            d->node[kAi] = compact::bind_internal_node(d->internalOrdinal, d->node[kA], path, ".a");
            d->node[kBq] = bind_branch(d->branchOrdinal, path);
            describe_topology(d->node[kA], d->node[kC], 1);
            if (d->SpectralMode || m->SoaGiven) {
                mark_needs_waveform(d->node[kAi]);
                mark_needs_waveform(d->node[kC]);
                mark_needs_waveform(d->node[kBq]);
                if (m->SoaGiven)
                    mark_needs_waveform(d->node[kA]);
            }
            if (gCircuit)
                gCircuit->PinDiodePresent = 1;
            d->activeG[0] = d->activeG[1] = true;
            d->activeG[2] = m->RsGiven;
            if (gCircuit && gCircuit->Matrix) {
                spGetAdmittance(gCircuit->Matrix, d->node[kAi], d->node[kC], &d->tmplG[0]);
                if (m->RsGiven)
                    spGetAdmittance(gCircuit->Matrix, d->node[kA], d->node[kAi], &d->tmplG[2]);
                spGetOnes(gCircuit->Matrix, d->node[kAi], d->node[kC], d->node[kBq], &d->ones);
                spGetSingle(gCircuit->Matrix, d->node[kBq], d->node[kBq], &d->tmplG[1]);
            }
        });
    return 0;
}

int SpectralSetUpPINDiodes(ModelKnot *first)
{
    int status = 0;
    for_each_model_instance<PINDiodeModel, PINDiodeInstance>(first, [&](InstKnot *, PINDiodeModel *,
                                                                        PINDiodeInstance *d) {
        if (d->SpectralMode)
            compact::mark_for_couplings(&status, &d->tmplG[0]);
    });
    return status;
}

// ---- The kind on the nonlinear kit --------------------------------------------------------------------------------

double series_noise_density(const PINDiodeModel *m, const PINDiodeInstance *d);
bool limit_branch_v(PINDiodeInstance *d, const PINDiodeModel *m, double *x, int mode, double *vd);

// One evaluation of the small-signal view (the region held at the first
// pass's state, the branch unknown decoupled): the region, the branch
// unknown's row and the series resistance.
struct PinResults {
    PinPoint p;
    double diag, gs, series;
};

// The PIN diode as the nonlinear kit reads it for the operating point and
// its report, AC, harmonic balance and the sideband system, and the
// frequency map: the region from the internal anode to the cathode with its
// charge folded into its one admittance, the branch unknown's diagonal and
// the series resistance, which harmonic balance loads as linear stamps of
// their own.
struct PinKind {
    using Model = PINDiodeModel;
    using Instance = PINDiodeInstance;
    using Results = PinResults;
    static constexpr const char *kName = "PinDiode";
    static constexpr int kVarCount = 3, kBranchCount = 3, kChargeCount = 1, kNodeCount = 4;
    static constexpr nonlinear::NodePair kVarNodes[] = {{kAi, kC}, {kBq, -1}, {kAi, kA}};
    static constexpr nonlinear::NodePair kBranchNodes[] = {{kAi, kC}, {kBq, -1}, {kAi, kA}};
    static constexpr nonlinear::NodePair kChargeNodes[] = {{kAi, kC}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{0, 0}, {1, 1}, {2, 2}}, kChargeCouplings[] = {{0, 0}};
    static constexpr int kFoldCharges[] = {0};
    static constexpr int kMarkedBranches = 1;
    // Shot and flicker noise of the region's current, the series
    // resistance's thermal noise where it is given.
    static constexpr nonlinear::NoiseDef kNoise[] = {
        {"id", {kAi, kC}, nonlinear::NoiseKind::Shot, 0, 0, true},
        {"Rs", {kA, kAi}, nonlinear::NoiseKind::Thermal, 2, 2},
    };
    // Under a pump the shot noise 2q|I(t)| follows the region current over
    // the period (cyclostationary), the flicker noise the period mean of |I|
    // at each sideband's frequency (or the offset), Rs is white.
    static constexpr bool kShotFactorApart = true, kThermalWhite = true, kFlickerOfMeanMagnitude = true;

    static constexpr nonlinear::Coupling kPwlBranches[] = {{0, 0}, {1, 1}, {2, 2}};

    static bool ready(const Instance *) { return true; }
    // The region, the branch unknown's row and the series resistance after
    // the region's evaluation.
    static void complete(Results *r, const Instance *d, const Model *m, const double *v)
    {
        r->diag = d->branchDiag;
        r->gs = d->gs;
        r->series = m->RsGiven ? d->gs * v[2] : 0.0;
    }
    static void evaluate(const double *v, Results *r, Instance *d, const Model *m, int flags)
    {
        d->BiasMode = false;
        r->p = EvaluatePINDiode(v[0], v[1], 1, d, m, flags);
        complete(r, d, m, v);
    }

    // The DC load: the junction voltage limited (with a series resistance
    // the internal anode takes the limited voltage; without one the region
    // stamps the chord to the unlimited point in series with its
    // conductance), the region in the bias branch of the present pass, and
    // the branch unknown's ones.
    static void limit(Instance *d, const Model *m, double *x, int mode)
    {
        d->limitedNow = false;
        if (mode == 0)
            return;
        double vd = junction_voltage(d, x);
        d->limitedNow = limit_branch_v(d, m, x, mode == 1 ? 3 : mode, &vd);
        if (d->limitedNow && gCircuit)
            ++gCircuit->LimitingCount;
    }
    static bool limit_variables(Instance *d, const Model *, double *v, int)
    {
        if (!d->limitedNow)
            return false;
        v[0] = d->vdLast;
        return true;
    }
    static void limited(Instance *, const Model *m, const double *unlimited, const double *v, Results *r)
    {
        const double dV = unlimited[0] - v[0];
        if (!m->RsGiven && std::fabs(dV) > 1e-12) {
            const double chord = r->p.I / dV;
            if (chord + r->p.G != 0.0)
                r->p.G = chord * r->p.G / (chord + r->p.G);
        }
    }
    static void dc_evaluate(Instance *d, const Model *m, const double *v, Results *r, int flags)
    {
        d->BiasMode = true;
        r->p = EvaluatePINDiode(v[0], v[1], second_pass(), d, m, flags);
        d->idLast = r->p.I;
        complete(r, d, m, v);
    }
    static void own_stamps(Instance *d, const Results &) { load_template(d->ones, d->branchCoef); }

    // The transient: every iteration limits against the previous one; the
    // region's integrated charge joins its current and conductance from the
    // first time step on (with its own share of the current scale), the
    // time-zero solve keeps the bias branch of the DC passes.
    static constexpr bool kTransientMarks = true, kFoldedScaleApart = true;
    static void tran_evaluate(Instance *d, const Model *m, Tran2Data *tran, const double *v, Results *r, int flags,
                              bool)
    {
        const bool time_step = tran->time > 0;
        d->BiasMode = !time_step;
        r->p = EvaluatePINDiode(v[0], v[1], time_step ? 1 : second_pass(), d, m, flags);
        complete(r, d, m, v);
    }
    static bool branch_present(const Instance *d, int b) { return b != 2 || d->activeG[2]; }

    // The piecewise-linear start: an instance that is on is the conductance
    // Area GOn in series with 25 vt; the region follows the voltage with one
    // vt of hysteresis unless the instance fixed it. The branch unknown stays
    // decoupled (its row holds Rr alone), the series resistance is linear.
    static int pwl_regions(Instance *d, const Model *, const double *v, int)
    {
        if (!d->RegionGiven) {
            if (d->Region && v[0] <= 25.0 * d->vt)
                d->Region = 0;
            else if (!d->Region && v[0] > 26.0 * d->vt)
                d->Region = 1;
        }
        return 0;
    }
    static bool pwl_conductance(Instance *d, const Model *m, int i, double *g)
    {
        if (i == 0) {
            d->G[0] = d->Region ? d->Area * m->GOn : 0.0;
            *g = d->G[0];
        } else if (i == 1) {
            *g = d->rrA;
        } else {
            if (!m->RsGiven)
                return false;
            *g = d->gs;
        }
        return true;
    }
    static double pwl_source(const Instance *d, const Model *, int i, double g, const double *v)
    {
        return i == 0 ? (d->Region ? 25.0 * d->vt * g : 0.0) : i == 1 ? 0.0 : -(g * v[2]);
    }
    static double current(const Results &r, int b) { return b == 0 ? r.p.I : b == 1 ? r.p.y : r.series; }
    static double current_slope(const Results &r, int b, int) { return b == 0 ? r.p.G : b == 1 ? r.diag : r.gs; }
    static double charge(const Results &r, int) { return r.p.Q; }
    static double charge_slope(const Results &r, int, int) { return r.p.C; }
    static bool spectral(const Instance *d) { return d->SpectralMode; }

    // Small-signal the branch unknown's row holds Rr alone and the series
    // resistance its conductance, whatever the last DC load left there (a
    // DC load after the operating point, as a sensitivity analysis makes,
    // leaves the bias branch in the branch coefficients).
    static bool ac_stale(const Model *m) { return m->RecalcSinceAC != 0; }
    static void ac_done(Model *m) { m->RecalcSinceAC = 0; }
    static bool ac_coupling(Instance *d, const Model *, int k, double)
    {
        if (k == 0)
            return false;
        load_template(d->tmplG[k], k == 1 ? d->rrA : d->gs);
        return true;
    }

    // In harmonic balance the branch unknown is decoupled and stays 0, and
    // the series resistance is linear.
    static bool hb_skip(const Instance *, const Model *, int k) { return k != 0; }
    static int hb_network(Instance *d, const Model *m, int load_matrix, int)
    {
        if (load_matrix)
            spbLoadReal(1.0, d->tmplG[1].Plus1);
        if (m->RsGiven)
            spbResistor(d->gs, &d->tmplG[2], d->node[kA], d->node[kAi], load_matrix);
        return 0;
    }
    // Envelope noise: the region current's shot and flicker noise over the
    // period, Rs's thermal noise.
    static void hb_envelope(const Instance *d, const Model *m, const SpectralSamples &samples)
    {
        if (d->NoiseOn && envelope_noise_draw())
            env_junction_noise(spectral_work(0), samples.count(), samples.fft_size(), d->node[kAi], d->node[kC], m->Kf,
                               m->Af, m->Ffe, m->RsGiven, d->node[kA], series_noise_density(m, d));
    }

    // The operating-point shift (nonlinear::d_op_point): the region's
    // capacitance moves with its voltage (a central difference in it alone),
    // a forward region's conductance with its bias current, the branch
    // unknown, over Vi (a reverse one's is fixed); the branch unknown's row
    // and the series resistance are linear.
    static constexpr int kOpPointVars[] = {0}, kOpPointCouplings[] = {0};
    static void op_point_slopes(const Instance *d, const Model *m, const double *a, double *dG)
    {
        dG[0] += d->idJ > 0 ? a[1] / m->ViUsed : 0.0;
    }

    static bool noise_on(const Instance *d) { return d->NoiseOn; }
    static double noise_temperature(const Instance *d) { return d->TempGiven ? d->Temp : circuit_temperature(); }
    static nonlinear::Flicker flicker(const Model *m) { return {m->Kf, m->Af, m->Ffe}; }
    static double noise_current(const Results &r, int) { return r.p.I; }
    static bool noise_present(const Model *m, int i) { return i == 0 || m->RsGiven; }

    // The report shows the small-signal view: a forward region's resistance
    // is Vi over its current (the bias branch itself has no conductance),
    // with the same current at a converged two-pass solution.
    static constexpr int kReportCounts[4] = {5, 4, 3, 1};
    static constexpr const char *kReportNames[5] = {"Id", "Power", "Rd", "Cd", "Vd"};
    static void report(const Instance *d, const Model *, const Results &r, const double *x, double *values)
    {
        junction_dcop_values(4, r.p.I, r.p.G, r.p.C, voltage_at(x, d->node[kA]) - voltage_at(x, d->node[kC]), values);
    }
};

// ---- Limiting ------------------------------------------------------------------------------------------------------

// Junction limiting: mode 1 starts the junction at its critical voltage,
// mode 2 limits the step against the last voltage. True when vd changed;
// with a series resistance the internal anode takes the limited voltage.
bool limit_branch_v(PINDiodeInstance *d, const PINDiodeModel *m, double *x, int mode, double *vd)
{
    int result = 0;
    if (mode == 1) {
        *vd = d->Vcrit;
        result = 1;
    } else if (mode == 2 && d->isA != 0.0) {
        result = tran_pnjlim_critical(vd, d->vdLast, d->vt, d->VcritLimit);
    }
    d->vdLast = *vd;
    if (result && m->RsGiven && d->node[kAi] > 0)
        x[d->node[kAi]] = voltage_at(x, d->node[kC]) + *vd;
    return result != 0;
}

// ---- Noise and warnings ---------------------------------------------------------------------------------------------

double series_noise_density(const PINDiodeModel *m, const PINDiodeInstance *d)
{
    const double T = d->TempGiven ? d->Temp : circuit_temperature();
    return m->RsGiven ? kJunctionFourBoltzmann * T * d->gs : 0.0;
}

namespace {

// The breakdown voltage, the junction's current (its voltage against the one
// at Imax and, after the second pass has set a forward region at Vi
// whatever its current, the current itself against Imax), then its
// dissipation with the series resistance's per unit area.
void warnings(InstKnot *, PINDiodeInstance *d, PINDiodeModel *m, double *x, const nonlinear::SafeOperatingWarn &warn)
{
    if (!m->SoaGiven)
        return;
    const double vd = junction_voltage(d, x);
    const double vrs = voltage_at(x, d->node[kAi]) - voltage_at(x, d->node[kA]);
    if (m->wBv > 0 && compact::beyond(std::fabs(vd), m->wBv))
        warn("is in reverse breakdown");
    const double id = EvaluatePINDiode(vd, branch_value(d, x), 1, d, m, 1).I;
    if (!(vd < m->VMax) || compact::beyond(std::fabs(id), m->Imax))
        warn("maximum current exceeded");
    if (m->wPmax > 0) {
        double P = std::fabs(vd * id);
        if (m->Rs > 0)
            P += vrs * vrs * d->Area / m->Rs;
        if (compact::beyond(P, m->wPmax * d->Area))
            warn("maximum power dissipation exceeded");
    }
}

} // namespace

int StrangePINDiode_DC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return nonlinear::strange_dc_behavior<PinKind, warnings>(first, slots, next_slot, x);
}

// ---- Sensitivities --------------------------------------------------------------------------------------------------

constexpr int kPartRegion = 4, kPartSeries = 2;

// Adds scale times the present currents (DC) or small-signal currents (AC)
// of the parts `parts` of the instances into the sensitivity right-hand side.
void load_sensitivities(const std::vector<InstKnot *> &instances, double scale, const netdev::SensitivityTarget &target,
                        int parts)
{
    const double *x = device_dc_solution();
    const double omega = device_omega();
    for (InstKnot *instance : instances) {
        PINDiodeInstance *d = record_of<PINDiodeInstance>(instance);
        PINDiodeModel *m = model_of(instance);
        if (parts & kPartRegion) {
            if (target.dc) {
                d->BiasMode = true;
                const PinPoint p = EvaluatePINDiode(junction_voltage(d, x), branch_value(d, x), 1, d, m, 1);
                target.add(d->node[kAi], -scale * p.I);
                target.add(d->node[kC], scale * p.I);
                target.add(d->node[kBq], -scale * p.y);
            } else {
                d->BiasMode = false;
                const std::complex<double> i = scale * std::complex<double>(d->G[0], omega * d->C[0]) *
                                               (target.value(d->node[kAi]) - target.value(d->node[kC]));
                target.add(d->node[kAi], -i);
                target.add(d->node[kC], i);
            }
        }
        if ((parts & kPartSeries) && m->RsGiven) {
            const std::complex<double> i =
                scale * d->gs *
                (target.dc ? std::complex<double>(voltage_at(x, d->node[kAi]) - voltage_at(x, d->node[kA]))
                           : target.value(d->node[kAi]) - target.value(d->node[kA]));
            target.add(d->node[kAi], -i);
            target.add(d->node[kA], i);
        }
    }
}

// After a step, the operating points: a forward region's conductance is its
// bias current over Vi, a reverse one's Area/Rr, so a step of Vi, Rr or the
// area moves it at the same bias.
void rederive(ModelKnot *knot, const std::vector<InstKnot *> &instances, unsigned recompute, bool op_point)
{
    if (recompute)
        if (PINDiodeModel *m = model_of_knot(knot))
            prepare_model(knot, m);
    // Also after a DC step: its evaluations in the bias branch wrote the
    // stepped conductance, which the restored values must replace.
    const double *x = device_dc_solution();
    for (InstKnot *instance : instances) {
        PINDiodeInstance *d = record_of<PINDiodeInstance>(instance);
        PINDiodeModel *m = model_of(instance);
        if (d->idJ > 0 && branch_value(d, x) != 0.0)
            d->G[0] = branch_value(d, x) / m->ViUsed;
        else if (d->idJ <= 0)
            d->G[0] = 1.0 / d->rrA;
        if (op_point)
            nonlinear::op_point_at<PinKind>(d, m, x);
    }
}

// What a parameter's difference quotient perturbs: the Area of the instance
// named, or a model value; Rs reaches only the series branch, everything
// else only the region.
bool pin_step(const DeviceIdView &view, PINDiodeModel *m, ParameterStep *s)
{
    double floor = 0.0;
    if (view.instance && view.number == 1) {
        s->field = &record_of<PINDiodeInstance>(view.instance)->Area;
        s->recompute = kEverything;
        s->parts = kPartRegion | kPartSeries;
    } else {
        FieldRef ref;
        if (view.number < 1000 || lookup_param(kPINDiodeModelFields, m, view.number, 0, &ref) != 0)
            return false;
        if (view.number == 1002 && !m->RsGiven)
            return false;
        s->field = static_cast<double *>(ref.address);
        s->recompute = ref.recompute;
        s->parts = view.number == 1002 ? kPartSeries : kPartRegion;
        floor = ref.step;
    }
    s->step = parameter_step(*s->field, floor);
    return true;
}

// ---- Queries and changes --------------------------------------------------------------------------------------------

void refresh_outputs(InstKnot *instance)
{
    if (gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution())
        if (PINDiodeInstance *d = record_of<PINDiodeInstance>(instance); d && model_of(instance) && d->vt > 0)
            nonlinear::op_point_at<PinKind>(d, model_of(instance), device_dc_solution());
}

// The terminal queries: the current of the last DC load into the anode and
// out of the cathode, and the terminals' nodes.
int terminal_current(InstKnot *instance, int what, int terminal, ip_pvalue *value)
{
    const PINDiodeInstance *d = record_of<PINDiodeInstance>(instance);
    if (!d)
        return kRefused;
    const double currents[2] = {d->idLast, -d->idLast};
    const int status = compact::terminal_query(instance, what, terminal, currents, value);
    return status < 0 ? kRefused : status;
}

const JunctionParamAccess<PINDiodeModel, PINDiodeInstance> kPINDiodeAccess = {
    .kind = "PinDiode",
    .frequency_text = "    Improper frequency dependence in PinDiode parameters.",
    .lookup = GetPINDiodeModelParamPtr,
    .instance_rows = kPINDiodeInstanceFields,
    .instance_params = PINDiode_InstParams,
    .model_params = PINDiode_ModelParams,
    .refresh_outputs = refresh_outputs,
    .other_query = terminal_current,
};

constinit CktDevDescriptor PINDiode_CktDevDescriptor = nonlinear::analysis_table<PinKind>({
    .PreSetUp = PreSetUpPINDiodes,
    .Initialize = InitializePINDiodes,
    .SpectralSetUp = SpectralSetUpPINDiodes,
    .StrangeDC_Behavior = StrangePINDiode_DC_Behavior,
    .dI_dParam = parameter_difference_quotient<model_of_knot, pin_step, load_sensitivities, rederive>,
    .dI_dOpPoint = nonlinear::d_op_point<PinKind>,
});

} // namespace

DeviceDescriptor gPINDiodeDescriptor = nonlinear_descriptor<PINDiode_InstParams, PINDiode_ModelParams,
                                                            PINDiode_TerminalNames>({
    .name = "PinDiode",
    .description = "P-I-N Diode",
    .CreateInstance = CreatePINDiode_Instance,
    .CreateModel = CreatePINDiode_Model,
    .DestroyModel = destroy_junction_model<PINDiodeModel>,
    .SetUp = SetUpPINDiodes,
    .analysisTable = &PINDiode_CktDevDescriptor,
});

constinit const devices::KindRegistration devices::kPinDiodeKind =
    junction_kind<kPINDiodeAccess>("PinDiode", &gPINDiodeDescriptor, &kPINDiodeFieldMap);
