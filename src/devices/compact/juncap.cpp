// The Juncap kind: one JUNCAP junction diode between an anode (p side) and a
// cathode (n side), with a fixed 1e-15 S leakage in parallel. Its tables,
// creation, preparation at the device temperature and set-up, its branch
// table and hooks for the nonlinear kit (which gives the DC,
// piecewise-linear, AC, harmonic-balance, transient, noise and
// operating-point entries from one evaluation per bias point), and its
// sensitivities.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/compact/compact.h"
#include "devices/compact/juncap.h"
#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/limiting.h"
#include "devices/network/netdevices.h"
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
using namespace devices::juncap;

namespace {

constexpr unsigned kPrepareAll = 0xFFFFFFFFu;
// The on-state of the piecewise-linear start is the junction's conductance
// at a 1 A current: (1 A + sum of saturation currents)/NVt.
constexpr double kPwlCurrent = 1.0;

struct JuncapModel {
    char *name;
    double Tr, Vr;
    double Jsgbr, Jsdbr, Jsgsr, Jsdsr, Jsggr, Jsdgr;
    double Nb, Ns, Ng;
    double Cjbr, Cjsr, Cjgr;
    double Vdbr, Vdsr, Vdgr;
    double Pb, Ps, Pg;
    double wPmax;
    bool Secured, WPmaxGiven;
    unsigned RecalcPending, RecalcSinceAC;
};

struct JuncapInstance {
    double Ab, Lg, Ls, Temp;
    // The anode and the cathode.
    int node[2];
    int Region;
    // The small-signal conductance and capacitance of the last operating
    // point (the queries' Gd and Cd), and the one admittance the current and
    // the charge both stamp into.
    double G[1], C[1];
    bool activeG[1];
    ElementTemplate tmplG[1];
    bool RegionGiven, TempGiven, SpectralMode, NoiseOn;
    bool prepared;
    JuncapJunction junction;
    // Vcrit is where the first Newton iteration starts the junction;
    // VcritLimit is the same as the limiting takes it (pnjlim_critical:
    // never below 0).
    double Vcrit, VcritLimit, InvNVt;
    double Vlast;
    // Device bypass: the voltage and results of the last transient evaluation.
    bool HasLast;
    double VBypass;
    JuncapPoint Last;
    int tranState;
};

JuncapModel *model_of(const InstKnot *instance)
{
    return instance->model ? static_cast<JuncapModel *>(instance->model->model_data) : nullptr;
}

double voltage_at(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }
double junction_voltage(const JuncapInstance *d, const double *x)
{
    return voltage_at(x, d->node[0]) - voltage_at(x, d->node[1]);
}

// ---- Tables ------------------------------------------------------------------------------

constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;

// The instance parameters in help order, one row each (devices/param_rows.h).
#define JUNCAP_INSTANCE_ROWS(REAL, GIVEN, FIELD, HELP)                                                                 \
    REAL(1, Ab, kAll, gMetersSqrd, "Diffusion area", .check = FieldCheck::NonNegative, .recompute = kPrepareAll,       \
            .initial = 1e-12)                                                                                          \
    REAL(2, Ls, kAll, gMeters, "Length of the sidewall of the diffusion area  which is not under the gate.",           \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .initial = 1e-6)                               \
    REAL(3, Lg, kAll, gMeters, "Length of the sidewall of the diffusion area  which is under the gate.",               \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .initial = 1e-6)                               \
    FIELD(4, "Region", Region, Integer, ZV_GIVEN(JuncapInstance, RegionGiven), kParamSettable, nullptr, kTypeInteger, \
            "DC operating region, 0=off, 1=on", .flags = kFieldCreateOnly, .initial = 1)                               \
    GIVEN(7, Temp, TempGiven, kAll, gCelsius, "Device operating temperature", .recompute = kPrepareAll,                \
            .flags = kFieldCelsius | kFieldCircuitTemperature)                                                         \
    FIELD(5, "Gd", G[0], Real, {}, kParamReadable, gSiemens, kTypeReal, "Small signal conductance")                    \
    FIELD(6, "Cd", C[0], Real, {}, kParamReadable, gFarads, kTypeReal, "Small signal capacitance")                     \
    FIELD(8, "Mode", SpectralMode, Boolean, {}, kParamSettable, nullptr, kTypeBoolean,                                 \
            "Nonlinear spectral model on/off", .flags = kFieldCreateOnly, .initial = 1)                                \
    FIELD(9, "Noise", NoiseOn, Boolean, {}, kParamSettable, nullptr, kTypeBoolean, "Noise generation on/off",          \
            .flags = kFieldCreateOnly, .initial = 1)

// The model parameters in help order. Each area, perimeter and gate-edge
// value has a second name (its help line of its own, in absolute units).
// The field rows follow the record: the temperature, voltage, saturation
// and emission rows (REAL), then the depletion-charge rows (CHARGE) and the
// warning limit.
#define JUNCAP_MODEL_ROWS(REAL, CHARGE, FIELD, HELP)                                                                   \
    HELP(1021, "Type", kParamSettable | kParamAffectsDC, nullptr, kTypeInteger,                                        \
            "Type of model: 1:SINGLE_DEVICE 2:PROCESS_BASED")                                                          \
    REAL(1001, Tr, kAll, gCelsius,                                                                                     \
            "Temperature at which the parameters for the reference transistor have been determined",                   \
            .recompute = kPrepareAll, .flags = kFieldCelsius, .initial = 25.0 + kCelsiusToKelvin)                      \
    REAL(1002, Vr, kAll, gVolts, "Voltage at which parameters have been determined", .recompute = kPrepareAll,         \
            .step = 1e-12)                                                                                             \
    REAL(1003, Jsgbr, kAll, gAmperesPerMeterSqrd,                                                                      \
            "Bottom saturation-current density due to electron-hole generation at V=Vr",                               \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .step = 1e-15, .initial = 1e-3)                \
    HELP(1003, "Isgb", kAll, gAmperes, kTypeReal,                                                                      \
            "Bottom saturation-current density due to electron-hole generation at V=Vr")                               \
    REAL(1004, Jsdbr, kAll, gAmperesPerMeterSqrd,                                                                      \
            "Bottom saturation-current density due to diffusion  from back contact", .check = FieldCheck::NonNegative, \
            .recompute = kPrepareAll, .step = 1e-15, .initial = 1e-3)                                                  \
    HELP(1004, "Isdb", kAll, gAmperes, kTypeReal,                                                                      \
            "Bottom saturation-current density due to diffusion  from back contact")                                   \
    REAL(1005, Jsgsr, kAll, gAmperesPerMeter,                                                                          \
            "Sidewall saturation-current density due to electron-hole generation at V=Vr",                             \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .step = 1e-15, .initial = 1e-3)                \
    HELP(1005, "Isgs", kAll, gAmperes, kTypeReal,                                                                      \
            "Sidewall saturation-current density due to electron-hole generation at V=Vr")                             \
    REAL(1006, Jsdsr, kAll, gAmperesPerMeter,                                                                          \
            "Sidewall saturation-current density due to diffusion  from back contact",                                 \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .step = 1e-15, .initial = 1e-3)                \
    HELP(1006, "Isds", kAll, gAmperes, kTypeReal,                                                                      \
            "Sidewall saturation-current density due to diffusion  from back contact")                                 \
    REAL(1007, Jsggr, kAll, gAmperesPerMeter,                                                                          \
            "Gate-edge saturation-current density due to electron-hole generation at V=Vr",                            \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .step = 1e-15, .initial = 1e-3)                \
    HELP(1007, "Isgg", kAll, gAmperes, kTypeReal,                                                                      \
            "Gate-edge saturation-current density due to electron-hole generation at V=Vr")                            \
    REAL(1008, Jsdgr, kAll, gAmperesPerMeter,                                                                          \
            "Gate-edge saturation-current density due to diffusion  from back contact",                                \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .step = 1e-15, .initial = 1e-3)                \
    HELP(1008, "Isdg", kAll, gAmperes, kTypeReal,                                                                      \
            "Gate-edge saturation-current density due to diffusion  from back contact")                                \
    CHARGE(1012, Cjbr, kAll, gFaradsPerMeterSqrd, "Bottom junction capacitance at V = Vr",                             \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .step = 1, .initial = 1e-12)                   \
    HELP(1012, "Cjb", kAll, gFarads, kTypeReal, "Bottom junction capacitance at V = Vr")                               \
    CHARGE(1013, Cjsr, kAll, gFaradsPerMeter, "Sidewall junction capacitance at V = Vr",                               \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .step = 1, .initial = 1e-12)                   \
    HELP(1013, "Cjs", kAll, gFarads, kTypeReal, "Sidewall junction capacitance at V = Vr")                             \
    CHARGE(1014, Cjgr, kAll, gFaradsPerMeter, "Gate edge junction capacitance at V = Vr",                              \
            .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .step = 1, .initial = 1e-12)                   \
    HELP(1014, "Cjg", kAll, gFarads, kTypeReal, "Gate edge junction capacitance at V = Vr")                            \
    CHARGE(1015, Vdbr, kAll, gVolts, "Diffusion voltage of the bottom junction at T = Tr",                             \
            .check = FieldCheck::Positive, .recompute = kPrepareAll, .step = 1, .initial = 1)                          \
    HELP(1015, "Vdb", kAll, gVolts, kTypeReal, "Diffusion voltage of the bottom junction at T = Tr")                   \
    CHARGE(1016, Vdsr, kAll, gVolts, "Diffusion voltage of the sidewall junction at T = Tr",                           \
            .check = FieldCheck::Positive, .recompute = kPrepareAll, .step = 1, .initial = 1)                          \
    HELP(1016, "Vds", kAll, gVolts, kTypeReal, "Diffusion voltage of the sidewall junction at T = Tr")                 \
    CHARGE(1017, Vdgr, kAll, gVolts, "Diffusion voltage of the gate edge junction at T = Tr",                          \
            .check = FieldCheck::Positive, .recompute = kPrepareAll, .step = 1, .initial = 1)                          \
    HELP(1017, "Vdg", kAll, gVolts, kTypeReal, "Diffusion voltage of the gate edge junction at T = Tr")                \
    CHARGE(1018, Pb, kAll, nullptr, "Bottom-junction grading coefficient", .check = FieldCheck::BelowOne,              \
            .recompute = kPrepareAll, .step = 1, .initial = 0.4)                                                       \
    CHARGE(1019, Ps, kAll, nullptr, "Sidewall-junction grading coefficient", .check = FieldCheck::BelowOne,            \
            .recompute = kPrepareAll, .step = 1, .initial = 0.4)                                                       \
    CHARGE(1020, Pg, kAll, nullptr, "Gate-edge-junction grading coefficient", .check = FieldCheck::BelowOne,           \
            .recompute = kPrepareAll, .step = 1, .initial = 0.4)                                                       \
    REAL(1009, Nb, kAll, nullptr, "Emission coefficient of the bottom forward current", .check = FieldCheck::Positive, \
            .recompute = kPrepareAll, .step = 1, .initial = 1)                                                         \
    REAL(1010, Ns, kAll, nullptr, "Emission coefficient of the sidewall forward current",                              \
            .check = FieldCheck::Positive, .recompute = kPrepareAll, .step = 1, .initial = 1)                          \
    REAL(1011, Ng, kAll, nullptr, "Emission coefficient of the gate edge forward current",                             \
            .check = FieldCheck::Positive, .recompute = kPrepareAll, .step = 1, .initial = 1)                          \
    FIELD(1022, "wPmax", wPmax, Real, {}, kParamSettable | kParamReadable, gWatts, kTypeReal,                          \
            "Maximum power dissipation (warning)", .check = FieldCheck::Positive, .step = 1)                           \
    HELP(1023, "Secured", kParamSettable, nullptr, kTypeBoolean, "Secured model parameters")

ParamDef JuncapInstParams[] = {JUNCAP_INSTANCE_ROWS(ZV_DEF_R, ZV_DEF_G, ZV_DEF_F, ZV_DEF_D)};
static_assert(std::size(JuncapInstParams) == 9);
ParamDef JuncapModelParams[] = {JUNCAP_MODEL_ROWS(ZV_DEF_R, ZV_DEF_R, ZV_DEF_F, ZV_DEF_D)};
static_assert(std::size(JuncapModelParams) == 35);

#define ZV_ROW_RECORD JuncapModel
const ParamField kJuncapModelFields[] = {JUNCAP_MODEL_ROWS(ZV_FIELD_R, ZV_ROW_NONE, ZV_ROW_NONE, ZV_ROW_NONE)
                                             JUNCAP_MODEL_ROWS(ZV_ROW_NONE, ZV_FIELD_R, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD
constexpr int kTypeId = 1021;
constexpr int kSecuredId = 1023;

#define ZV_ROW_RECORD JuncapInstance
const ParamField kJuncapInstanceFields[] = {JUNCAP_INSTANCE_ROWS(ZV_FIELD_R, ZV_FIELD_G, ZV_FIELD_F, ZV_ROW_NONE)};
#undef ZV_ROW_RECORD

const FieldMap kJuncapFieldMap = {.instance = kJuncapInstanceFields, .model = kJuncapModelFields};

const char *JuncapTerminalNames[] = {"anode", "cathode"};

int GetJuncapModelParamPtr(JuncapModel *m, int id, FieldRef *out, int mode)
{
    if (lookup_param(kJuncapModelFields, m, id, mode, out) != 0)
        return kRefused;
    // A limit given or changed switches the power check on; a look-up that
    // marks nothing (a query, a sensitivity step) leaves it as it was.
    if (id == 1022 && (mode & kLookupMarkGiven))
        m->WPmaxGiven = true;
    return 0;
}

// ---- Evaluation and preparation ---------------------------------------------------------------

JuncapPoint EvaluateJuncap(double V, const JuncapInstance *d, int mode)
{
    JuncapPoint p = evaluate_junction(d->junction, V, (mode & (4 | 8)) != 0);
    p.I += kLeakage * V;
    p.G += kLeakage;
    return p;
}

double device_temperature(const JuncapInstance *d) { return d->TempGiven ? d->Temp : circuit_temperature(); }

// The junction of one instance at its temperature. A temperature that
// takes a diffusion voltage to zero or below is refused: the equations
// divide by it and raise quotients of it to fractional powers.
int prepare_instance(InstKnot *instance, const JuncapModel *m, JuncapInstance *d, bool marks_stale = true)
{
    const double T = device_temperature(d);
    const ComponentParams params[kComponents] = {
        {m->Jsgbr, m->Jsdbr, m->Cjbr, m->Vdbr, m->Pb, m->Nb, d->Ab},
        {m->Jsgsr, m->Jsdsr, m->Cjsr, m->Vdsr, m->Ps, m->Ns, d->Ls},
        {m->Jsggr, m->Jsdgr, m->Cjgr, m->Vdgr, m->Pg, m->Ng, d->Lg},
    };
    const JuncapJunction j = prepare_junction(T, m->Tr, m->Vr, params);
    if (!(lowest_diffusion_voltage(j) > 0.0)) {
        PrintErrorMessages(kLevelError, "Juncap",
                           "    Juncap %s: a diffusion voltage is not positive at %g C; the junction cannot be "
                           "evaluated at that temperature.\n\n",
                           instance_path(instance), T - kCelsiusToKelvin);
        return kLevelError;
    }
    // The solutions are stale only when the junction's values changed: a
    // re-initialisation that reproduces them leaves a solved circuit solved.
    const bool changed = !d->prepared || std::memcmp(&j, &d->junction, sizeof j) != 0;
    d->junction = j;
    d->prepared = true;
    d->InvNVt = 1.0 / limiting_thermal_voltage(j);
    d->Vcrit = critical_voltage(j);
    d->VcritLimit = pnjlim_critical(d->Vcrit);
    if (marks_stale && changed && T != m->Tr && gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

int InitializeJuncaps(ModelKnot *first, int type, int)
{
    if (type == 0)
        return 0;
    return for_each_model<JuncapModel>(first, [&](ModelKnot *knot, JuncapModel *m) {
        if (type == 1 && m->RecalcPending == 0)
            return 0;
        int status = 0;
        for_each_instance_of(knot, [&](InstKnot *instance) {
            if (JuncapInstance *d = record_of<JuncapInstance>(instance); d && status == 0)
                status = prepare_instance(instance, m, d);
        });
        m->RecalcPending = 0;
        return status;
    });
}

// ---- Creation --------------------------------------------------------------------------------

int CreateJuncapInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   Juncap %s is shorted.\n\n"))
        return 0;
    // A negative geometry turns the component's current around (its rows
    // refuse it); the region and the yes/no flags round half away from zero,
    // as every kind's do.
    if (!take_row_card<JuncapInstance>(kJuncapInstanceFields, JuncapInstParams, instance, count, params, error,
                                       {.format = "Warning: parameter %s for Juncap "}, NoSpecialValues{}))
        return 0;
    if (gCircuit)
        gCircuit->AC_SetUpDone = 0;
    if (!model_of(instance))
        set_error_text(error, "Illegal model name.");
    return 0;
}

// Type has a row for its queries but is not given on a card.
int card_lookup(JuncapModel *m, int id, FieldRef *out, int mode)
{
    return id == kTypeId ? kRefused : GetJuncapModelParamPtr(m, id, out, mode);
}

const ModelCard<JuncapModel> kJuncapCard = {
    .lookup = card_lookup,
    .unsupported = "Warning: parameter %s for Juncap model ",
    .secured_id = kSecuredId,
};

ModelKnot *CreateJuncapModel(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *knot = nullptr;
    JuncapModel *m = new_junction_model<JuncapModel>(name, anchor, count, params, error, &knot);
    if (!m)
        return nullptr;
    apply_defaults(kJuncapModelFields, m);
    take_model_card(kJuncapCard, m, count, params, error);
    m->RecalcPending = m->RecalcSinceAC = kPrepareAll;
    if (gCircuit)
        gCircuit->MaxDeviceStates = std::max(gCircuit->MaxDeviceStates, 5);
    return knot;
}

// ---- Set-up ----------------------------------------------------------------------------------

int SetUpJuncaps(ModelKnot *first)
{
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *instance, JuncapModel *m,
                                                                    JuncapInstance *d) {
        d->node[0] = node_of(instance, 0);
        d->node[1] = node_of(instance, 1);
        d->activeG[0] = true;
        describe_topology(d->node[0], d->node[1], 1);
        if (gCircuit && gCircuit->Matrix)
            spGetAdmittance(gCircuit->Matrix, d->node[0], d->node[1], &d->tmplG[0]);
        if (d->SpectralMode || m->WPmaxGiven) {
            mark_needs_waveform(d->node[0]);
            mark_needs_waveform(d->node[1]);
        }
    });
    return 0;
}

int SpectralSetUpJuncaps(ModelKnot *first)
{
    int status = 0;
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *, JuncapModel *, JuncapInstance *d) {
        if (d->SpectralMode)
            compact::mark_for_couplings(&status, &d->tmplG[0]);
    });
    return status;
}

// Junction limiting: mode 1 starts the junction at its critical voltage,
// mode 2 limits the step against the last voltage. V is the junction voltage
// of the solution; true when it was changed.
bool limit_branch_v(JuncapInstance *d, int mode, double *V)
{
    int result = 0;
    if (mode == 1) {
        *V = d->Vcrit;
        result = 1;
    } else if (mode == 2 && d->InvNVt != 0.0) {
        result = tran_pnjlim_critical(V, d->Vlast, 1.0 / d->InvNVt, d->VcritLimit);
    }
    d->Vlast = *V;
    return result != 0;
}

// ---- The kind on the nonlinear kit ------------------------------------------------------------

// One junction from anode to cathode: its current and charge, both by the
// junction voltage, stamped into one admittance. Shot noise of the total
// current. The hooks are the junction's own: limiting on the junction
// voltage with the chord to the unlimited point, the transient's device
// bypass and folded charge, the piecewise-linear start and the envelope
// noise of the harmonic-balance load.
struct JuncapKind {
    using Model = JuncapModel;
    using Instance = JuncapInstance;
    using Results = JuncapPoint;
    static constexpr const char *kName = "Juncap";
    static constexpr int kVarCount = 1, kBranchCount = 1, kChargeCount = 1, kNodeCount = 2;
    static constexpr nonlinear::NodePair kVarNodes[] = {{0, 1}}, kBranchNodes[] = {{0, 1}}, kChargeNodes[] = {{0, 1}};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{0, 0}}, kChargeCouplings[] = {{0, 0}};
    static constexpr int kMarkedBranches = 1;
    static constexpr nonlinear::NoiseDef kNoise[] = {{"id", {0, 1}, nonlinear::NoiseKind::Shot, 0, 0}};
    static constexpr nonlinear::Coupling kPwlBranches[] = {{0, 0}};
    static constexpr int kFoldCharges[] = {0};
    static constexpr bool kTransientMarks = true;
    static constexpr bool kShotFactorApart = true, kSidebandFull = true, kSidebandOneTerm = true;

    static bool ready(const Instance *) { return true; }
    static void evaluate(const double *v, Results *r, Instance *d, const Model *, int flags)
    {
        *r = EvaluateJuncap(v[0], d, flags);
    }
    static double current(const Results &r, int) { return r.I; }
    static double current_slope(const Results &r, int, int) { return r.G; }
    static double charge(const Results &r, int) { return r.Q; }
    static double charge_slope(const Results &r, int, int) { return r.C; }
    static bool spectral(const Instance *d) { return d->SpectralMode; }

    static bool limit_variables(Instance *d, const Model *, double *v, int mode)
    {
        if (!limit_branch_v(d, mode, &v[0]))
            return false;
        if (gCircuit)
            ++gCircuit->LimitingCount;
        return true;
    }
    // A limited junction stamps the chord from the limited point to the
    // unlimited voltage in series with its conductance.
    static void limited(Instance *, const Model *, const double *unlimited, const double *v, Results *r)
    {
        const double dV = unlimited[0] - v[0];
        if (std::fabs(dV) > 1e-12) {
            const double chord = r->I / dV;
            if (chord + r->G != 0.0)
                r->G = chord * r->G / (chord + r->G);
        }
    }

    static void tran_set_up(Instance *d, const Model *, Tran2Data *) { d->HasLast = false; }
    static void tran_evaluate(Instance *d, const Model *, Tran2Data *tran, const double *v, Results *r, int flags,
                              bool limited)
    {
        const bool time_step = tran->time > 0;
        if (tran_bypass_allowed(tran) && !limited && d->HasLast && junction_bypass(d->Last, d->VBypass, v[0], *tran, r)) {
            ++tran->bypassed;
        } else {
            *r = EvaluateJuncap(v[0], d, flags);
            if (time_step && tran->DeviceBypass == 1)
                d->Last = *r, d->VBypass = v[0], d->HasLast = true;
        }
        if (time_step) {
            d->G[0] = r->G;
            d->C[0] = r->C;
        }
    }

    static bool ac_stale(const Model *m) { return m->RecalcSinceAC != 0; }
    static void ac_done(Model *m) { m->RecalcSinceAC = 0; }

    // The on-state of the piecewise-linear start is a conductance in series
    // with a source of 25 NVt; the state follows the voltage with one NVt of
    // hysteresis unless the instance fixed its Region.
    static int pwl_regions(Instance *d, const Model *, const double *v, int)
    {
        const double NVt = 1.0 / d->InvNVt;
        if (!d->RegionGiven) {
            if (d->Region && v[0] <= 25.0 * NVt)
                d->Region = 0;
            else if (!d->Region && v[0] > 26.0 * NVt)
                d->Region = 1;
        }
        return 0;
    }
    static bool pwl_conductance(Instance *d, const Model *, int, double *g)
    {
        d->G[0] = d->Region ? (kPwlCurrent + saturation_sum(d->junction)) / (1.0 / d->InvNVt) : 0.0;
        *g = d->G[0];
        return true;
    }
    static double pwl_source(const Instance *d, const Model *, int, double g, const double *)
    {
        return g * 25.0 * (1.0 / d->InvNVt);
    }

    // Envelope noise: the shot noise 2 q |I(t)| of the junction current.
    static void hb_envelope(const Instance *d, const Model *, const SpectralSamples &samples)
    {
        if (d->NoiseOn && envelope_noise_draw())
            env_waveform_noise(spectral_work(0), kEnvShotNoise, samples.count(), samples.fft_size(), d->node[0],
                               d->node[1]);
    }

    static bool noise_on(const Instance *d) { return d->NoiseOn; }
    static double noise_temperature(const Instance *d) { return device_temperature(d); }
    static nonlinear::Flicker flicker(const Model *) { return {0.0, 0.0, 0.0}; }
    static double noise_current(const Results &r, int) { return r.I; }

    static constexpr int kReportCounts[4] = {5, 4, 3, 1};
    static constexpr const char *kReportNames[5] = {"Id", "Power", "Rd", "Cd", "Vd"};
    static void report(const Instance *d, const Model *, const Results &r, const double *x, double *values)
    {
        const double V = junction_voltage(d, x);
        values[0] = r.I;
        values[1] = r.I * V;
        values[2] = r.G != 0.0 ? 1.0 / r.G : 0.0;
        values[3] = r.C;
        values[4] = V;
    }
};

// ---- Warnings ----------------------------------------------------------------------------------

namespace {

// The junction's dissipation against the model's limit.
void warnings(InstKnot *, JuncapInstance *d, JuncapModel *m, double *x, const nonlinear::SafeOperatingWarn &warn)
{
    if (!m->WPmaxGiven || !(m->wPmax > 0.0))
        return;
    const double V = junction_voltage(d, x);
    if (!(std::fabs(V * EvaluateJuncap(V, d, 1).I) <= m->wPmax))
        warn("maximum power dissipation exceeded");
}

} // namespace

int StrangeJuncapDC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return nonlinear::strange_dc_behavior<JuncapKind, warnings>(first, slots, next_slot, x);
}

// ---- Sensitivities -----------------------------------------------------------------------------

// A parameter step prepares the junctions again (the currents of the DC
// side and the small-signal values of the AC side are the kit's).
void rederive(ModelKnot *, const std::vector<InstKnot *> &instances, unsigned, bool op_point)
{
    int status = 0;
    for (InstKnot *instance : instances) {
        JuncapInstance *d = record_of<JuncapInstance>(instance);
        if (status == 0)
            status = prepare_instance(instance, model_of(instance), d, false);
        if (op_point)
            nonlinear::op_point_at<JuncapKind>(d, model_of(instance), device_dc_solution());
    }
}

// What a parameter's difference quotient perturbs: Ab of the instance named,
// or a model value (looked up without marking it given).
bool juncap_step(const DeviceIdView &view, JuncapModel *m, ParameterStep *s)
{
    double floor = 0.0;
    if (view.instance && view.number == 1) {
        s->field = &record_of<JuncapInstance>(view.instance)->Ab;
    } else {
        FieldRef ref;
        if (view.number < 1000 || GetJuncapModelParamPtr(m, view.number, &ref, 0) != 0)
            return false;
        s->field = static_cast<double *>(ref.address);
        floor = ref.step;
    }
    s->step = parameter_step(*s->field, floor);
    return true;
}

JuncapModel *model_of_knot(ModelKnot *knot)
{
    return knot ? static_cast<JuncapModel *>(knot->model_data) : nullptr;
}

// ---- Queries and changes -----------------------------------------------------------------------

void refresh_outputs(InstKnot *instance)
{
    if (gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution())
        if (JuncapInstance *d = record_of<JuncapInstance>(instance); d && d->prepared)
            nonlinear::op_point_at<JuncapKind>(d, model_of(instance), device_dc_solution());
}

const JunctionParamAccess<JuncapModel, JuncapInstance> kJuncapAccess = {
    .kind = "Juncap",
    .frequency_text = "    Improper frequency dependence in Juncap parameters.",
    .lookup = GetJuncapModelParamPtr,
    .instance_rows = kJuncapInstanceFields,
    .instance_params = JuncapInstParams,
    .model_params = JuncapModelParams,
    .refresh_outputs = refresh_outputs,
};

constinit CktDevDescriptor JuncapCktDevDescriptor = nonlinear::analysis_table<JuncapKind>({
    .Initialize = InitializeJuncaps,
    .SpectralSetUp = SpectralSetUpJuncaps,
    .StrangeDC_Behavior = StrangeJuncapDC_Behavior,
    .dI_dParam = parameter_difference_quotient<model_of_knot, juncap_step, nonlinear::load_sensitivities<JuncapKind>,
                                                rederive>,
    .dI_dOpPoint = nonlinear::d_op_point<JuncapKind>,
});

} // namespace

DeviceDescriptor gJuncapDescriptor = nonlinear_descriptor<JuncapInstParams, JuncapModelParams, JuncapTerminalNames>({
    .name = "Juncap",
    .description = "Junction Diode Philips Model",
    .CreateInstance = CreateJuncapInstance,
    .CreateModel = CreateJuncapModel,
    .DestroyModel = destroy_junction_model<JuncapModel>,
    .SetUp = SetUpJuncaps,
    .analysisTable = &JuncapCktDevDescriptor,
});

constinit const devices::KindRegistration devices::kJuncapKind =
    junction_kind<kJuncapAccess>("Juncap", &gJuncapDescriptor, &kJuncapFieldMap);
