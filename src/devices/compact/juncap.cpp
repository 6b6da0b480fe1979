// The Juncap kind: one JUNCAP junction diode between an anode (p side) and a
// cathode (n side), with a fixed 1e-15 S leakage in parallel. Its tables,
// creation, preparation at the device temperature, set-up, and the DC,
// piecewise-linear, AC, harmonic-balance, transient, noise and
// operating-point entries, all stamping from one evaluation per bias point.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iterator>
#include <vector>

#include "admin/load_context.h"
#include "admin/reinit.h"
#include "devices/compact/juncap.h"
#include "devices/env_noise.h"
#include "devices/device_support.h"
#include "devices/fm_noise.h"
#include "devices/freq_plan.h"
#include "devices/junction/junction.h"
#include "devices/kind_registry.h"
#include "devices/limiting.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "devices/sideband_noise.h"
#include "devices/spectral_support.h"
#include "fourier/fourier.h"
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
    int anode, cathode;
    int Region;
    double Gd, Cd;
    ElementTemplate tmpl;
    bool RegionGiven, TempGiven, SpectralMode, NoiseOn;
    bool prepared;
    JuncapJunction junction;
    double Vcrit, InvNVt;
    double Vlast;
    // Device bypass: the voltage and results of the last transient evaluation.
    bool HasLast;
    double VBypass;
    JuncapPoint Last;
    int tranSlot;
};

JuncapModel *model_of(const InstKnot *instance)
{
    return instance->model ? static_cast<JuncapModel *>(instance->model->model_data) : nullptr;
}

double voltage_at(const double *x, int node) { return x && node > 0 ? x[node] : 0.0; }
double junction_voltage(const JuncapInstance *d, const double *x)
{
    return voltage_at(x, d->anode) - voltage_at(x, d->cathode);
}

// ---- Tables ------------------------------------------------------------------------------

constexpr int kAll = kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;

ParamDef JuncapInstParams[] = {
    {1, "Ab", 0, "Diffusion area", kAll, gMetersSqrd, kTypeReal},
    {2, "Ls", 0, "Length of the sidewall of the diffusion area  which is not under the gate.", kAll, gMeters,
     kTypeReal},
    {3, "Lg", 0, "Length of the sidewall of the diffusion area  which is under the gate.", kAll, gMeters, kTypeReal},
    {4, "Region", 0, "DC operating region, 0=off, 1=on", kParamSettable, nullptr, kTypeInteger},
    {7, "Temp", 0, "Device operating temperature", kAll, gCelsius, kTypeReal},
    {5, "Gd", 0, "Small signal conductance", kParamReadable, gSiemens, kTypeReal},
    {6, "Cd", 0, "Small signal capacitance", kParamReadable, gFarads, kTypeReal},
    {8, "Mode", 0, "Nonlinear spectral model on/off", kParamSettable, nullptr, kTypeBoolean},
    {9, "Noise", 0, "Noise generation on/off", kParamSettable, nullptr, kTypeBoolean},
};
static_assert(std::size(JuncapInstParams) == 9);

#define ROW(id, name, unit, text) {id, name, 0, text, kAll, unit, kTypeReal}
ParamDef JuncapModelParams[] = {
    {1021, "Type", 0, "Type of model: 1:SINGLE_DEVICE 2:PROCESS_BASED", kParamSettable | kParamAffectsDC, nullptr,
     kTypeInteger},
    ROW(1001, "Tr", gCelsius,
        "Temperature at which the parameters for the reference transistor have been determined"),
    ROW(1002, "Vr", gVolts, "Voltage at which parameters have been determined"),
    ROW(1003, "Jsgbr", gAmperesPerMeterSqrd, "Bottom saturation-current density due to electron-hole generation at V=Vr"),
    ROW(1003, "Isgb", gAmperes, "Bottom saturation-current density due to electron-hole generation at V=Vr"),
    ROW(1004, "Jsdbr", gAmperesPerMeterSqrd, "Bottom saturation-current density due to diffusion  from back contact"),
    ROW(1004, "Isdb", gAmperes, "Bottom saturation-current density due to diffusion  from back contact"),
    ROW(1005, "Jsgsr", gAmperesPerMeter, "Sidewall saturation-current density due to electron-hole generation at V=Vr"),
    ROW(1005, "Isgs", gAmperes, "Sidewall saturation-current density due to electron-hole generation at V=Vr"),
    ROW(1006, "Jsdsr", gAmperesPerMeter, "Sidewall saturation-current density due to diffusion  from back contact"),
    ROW(1006, "Isds", gAmperes, "Sidewall saturation-current density due to diffusion  from back contact"),
    ROW(1007, "Jsggr", gAmperesPerMeter, "Gate-edge saturation-current density due to electron-hole generation at V=Vr"),
    ROW(1007, "Isgg", gAmperes, "Gate-edge saturation-current density due to electron-hole generation at V=Vr"),
    ROW(1008, "Jsdgr", gAmperesPerMeter, "Gate-edge saturation-current density due to diffusion  from back contact"),
    ROW(1008, "Isdg", gAmperes, "Gate-edge saturation-current density due to diffusion  from back contact"),
    ROW(1012, "Cjbr", gFaradsPerMeterSqrd, "Bottom junction capacitance at V = Vr"),
    ROW(1012, "Cjb", gFarads, "Bottom junction capacitance at V = Vr"),
    ROW(1013, "Cjsr", gFaradsPerMeter, "Sidewall junction capacitance at V = Vr"),
    ROW(1013, "Cjs", gFarads, "Sidewall junction capacitance at V = Vr"),
    ROW(1014, "Cjgr", gFaradsPerMeter, "Gate edge junction capacitance at V = Vr"),
    ROW(1014, "Cjg", gFarads, "Gate edge junction capacitance at V = Vr"),
    ROW(1015, "Vdbr", gVolts, "Diffusion voltage of the bottom junction at T = Tr"),
    ROW(1015, "Vdb", gVolts, "Diffusion voltage of the bottom junction at T = Tr"),
    ROW(1016, "Vdsr", gVolts, "Diffusion voltage of the sidewall junction at T = Tr"),
    ROW(1016, "Vds", gVolts, "Diffusion voltage of the sidewall junction at T = Tr"),
    ROW(1017, "Vdgr", gVolts, "Diffusion voltage of the gate edge junction at T = Tr"),
    ROW(1017, "Vdg", gVolts, "Diffusion voltage of the gate edge junction at T = Tr"),
    ROW(1018, "Pb", nullptr, "Bottom-junction grading coefficient"),
    ROW(1019, "Ps", nullptr, "Sidewall-junction grading coefficient"),
    ROW(1020, "Pg", nullptr, "Gate-edge-junction grading coefficient"),
    ROW(1009, "Nb", nullptr, "Emission coefficient of the bottom forward current"),
    ROW(1010, "Ns", nullptr, "Emission coefficient of the sidewall forward current"),
    ROW(1011, "Ng", nullptr, "Emission coefficient of the gate edge forward current"),
    {1022, "wPmax", 0, "Maximum power dissipation (warning)", kParamSettable | kParamReadable, gWatts, kTypeReal},
    {1023, "Secured", 0, "Secured model parameters", kParamSettable, nullptr, kTypeBoolean},
};
#undef ROW
static_assert(std::size(JuncapModelParams) == 35);

#define JM(id, member, test, delta, value)                                                                         \
    ZV_FIELD(JuncapModel, id, Real, member, {}, .check = FieldCheck::test, .recompute = kPrepareAll, .step = delta, \
             .initial = (value))
const ParamField kJuncapModelFields[] = {
    ZV_FIELD(JuncapModel, 1001, Real, Tr, {}, .recompute = kPrepareAll, .step = 0, .flags = kFieldCelsius,
             .initial = 25.0 + kCelsiusToKelvin),
    JM(1002, Vr, None, 1e-12, 0),
    JM(1003, Jsgbr, NonNegative, 1e-15, 1e-3), JM(1004, Jsdbr, NonNegative, 1e-15, 1e-3),
    JM(1005, Jsgsr, NonNegative, 1e-15, 1e-3), JM(1006, Jsdsr, NonNegative, 1e-15, 1e-3),
    JM(1007, Jsggr, NonNegative, 1e-15, 1e-3), JM(1008, Jsdgr, NonNegative, 1e-15, 1e-3),
    JM(1009, Nb, Positive, 1, 1), JM(1010, Ns, Positive, 1, 1), JM(1011, Ng, Positive, 1, 1),
    JM(1012, Cjbr, NonNegative, 1, 1e-12), JM(1013, Cjsr, NonNegative, 1, 1e-12), JM(1014, Cjgr, NonNegative, 1, 1e-12),
    JM(1015, Vdbr, Positive, 1, 1), JM(1016, Vdsr, Positive, 1, 1), JM(1017, Vdgr, Positive, 1, 1),
    JM(1018, Pb, BelowOne, 1, 0.4), JM(1019, Ps, BelowOne, 1, 0.4), JM(1020, Pg, BelowOne, 1, 0.4),
    ZV_FIELD(JuncapModel, 1022, Real, wPmax, {}, .check = FieldCheck::Positive, .step = 1, .initial = 0),
};
#undef JM
constexpr int kTypeId = 1021;
constexpr int kSecuredId = 1023;

#define JI(id, type, member, ...) ZV_FIELD(JuncapInstance, id, type, member, __VA_ARGS__)
const ParamField kJuncapInstanceFields[] = {
    JI(1, Real, Ab, {}, .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .initial = 1e-12),
    JI(2, Real, Ls, {}, .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .initial = 1e-6),
    JI(3, Real, Lg, {}, .check = FieldCheck::NonNegative, .recompute = kPrepareAll, .initial = 1e-6),
    JI(4, Integer, Region, ZV_GIVEN(JuncapInstance, RegionGiven), .flags = kFieldCreateOnly, .initial = 1),
    JI(7, Real, Temp, ZV_GIVEN(JuncapInstance, TempGiven), .recompute = kPrepareAll,
       .flags = kFieldCelsius | kFieldCircuitTemperature),
    JI(5, Real, Gd, {}),
    JI(6, Real, Cd, {}),
    JI(8, Boolean, SpectralMode, {}, .flags = kFieldCreateOnly, .initial = 1),
    JI(9, Boolean, NoiseOn, {}, .flags = kFieldCreateOnly, .initial = 1),
};
#undef JI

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
    JuncapInstance *d = new_record<JuncapInstance>(instance);
    if (!d)
        return 0;
    apply_defaults(kJuncapInstanceFields, d);
    for (const DeviceParamView &p : param_views(count, params)) {
        double x;
        long rounded;
        switch (p.id) {
        case 1:
        case 2:
        case 3:
        case 7:
            if (!read_real(p.value, &x)) {
                set_error(error, kExpectedNumber, p.name);
                break;
            }
            if (p.id == 7) {
                d->Temp = x + kCelsiusToKelvin;
                d->TempGiven = true;
                break;
            }
            (p.id == 1 ? d->Ab : p.id == 2 ? d->Ls : d->Lg) = x;
            // A negative geometry turns the component's current around.
            if (!(x >= 0))
                set_error(error, kExpectedNonnegative, p.name);
            break;
        case 4:
        case 8:
        case 9:
            // Integers and yes/no flags round half away from zero, as every
            // kind's do.
            if (!read_rounded(p.value, &rounded)) {
                set_error(error, kExpectedNumber, p.name);
                break;
            }
            if (p.id == 4) {
                d->Region = (int)std::clamp(rounded, -2147483647L - 1, 2147483647L);
                d->RegionGiven = true;
            } else {
                (p.id == 8 ? d->SpectralMode : d->NoiseOn) = rounded != 0;
            }
            break;
        default: warn_unsupported("Warning: parameter %s for Juncap ", p.name, instance_path(instance)); break;
        }
    }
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
    int status = 0;
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *instance, JuncapModel *m,
                                                                    JuncapInstance *d) {
        d->anode = node_of(instance, 0);
        d->cathode = node_of(instance, 1);
        describe_topology(d->anode, d->cathode, 1);
        if (gCircuit && gCircuit->Matrix) {
            spGetAdmittance(gCircuit->Matrix, d->anode, d->cathode, &d->tmpl);
            if (d->SpectralMode && status < 4)
                status = std::max(status, spbMakeQuartetBlocksFull(gCircuit->Matrix, &d->tmpl));
        }
        if (d->SpectralMode || m->WPmaxGiven) {
            mark_needs_waveform(d->anode);
            mark_needs_waveform(d->cathode);
        }
    });
    if (status && gCircuit && gCircuit->ErrorLevel < status)
        gCircuit->ErrorLevel = status;
    return 0;
}

// ---- Operating point ---------------------------------------------------------------------------

void op_point_of(InstKnot *, JuncapModel *, JuncapInstance *d)
{
    const JuncapPoint p = EvaluateJuncap(junction_voltage(d, device_dc_solution()), d, 10);
    d->Gd = p.G;
    d->Cd = p.C;
}

int JuncapsOpPoint(ModelKnot *first)
{
    if (!device_dc_solution())
        return 0;
    for_each_model_instance<JuncapModel, JuncapInstance>(first, op_point_of);
    return 0;
}

const char *const JuncapDcopNames[] = {"Id", "Power", "Rd", "Cd", "Vd"};

void dcopLoadJuncap(ModelKnot *knot, InstKnot *instance, int level, const double *x, double *out)
{
    if (!knot || !instance || level < 1 || level > 4)
        return;
    JuncapInstance *d = record_of<JuncapInstance>(instance);
    if (!d || !model_of(instance))
        return;
    const double V = junction_voltage(d, x);
    const JuncapPoint p = EvaluateJuncap(V, d, 11);
    out[0] = p.I;
    if (level >= 2) {
        out[1] = p.I * V;
        out[2] = p.G != 0.0 ? 1.0 / p.G : 0.0;
    }
    if (level >= 3)
        out[3] = p.C;
    if (level >= 4)
        out[4] = V;
}

DcopDevDescriptor JuncapDcopDevDescriptor = {{5, 4, 3, 1}, JuncapDcopNames, dcopLoadJuncap};

// ---- DC, piecewise-linear and transient loads --------------------------------------------------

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
        result = tran_pnjlim(V, d->Vlast, 1.0 / d->InvNVt, d->Vcrit);
    }
    d->Vlast = *V;
    return result != 0;
}

template <bool Transient>
void load_juncaps(ModelKnot *first, double *x, double *rhs, double *scale, int load_matrix, int mode, Tran2Data *tran)
{
    const bool time_step = Transient && tran->time > 0;
    const bool bypass_on = Transient && tran_bypass_allowed(tran);
    const int flags = time_step ? 13 : 1;
    int *marks = load_context()->nonlinear_marks;
    int limited_count = 0;
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *, JuncapModel *, JuncapInstance *d) {
        const double unlimited = junction_voltage(d, x);
        double V = unlimited;
        const bool limited = mode != 0 && limit_branch_v(d, mode, &V);
        limited_count += limited;
        JuncapPoint p;
        if (Transient && bypass_on && !limited && d->HasLast &&
            junction_bypass(d->Last, d->VBypass, V, *tran, &p)) {
            ++tran->bypassed;
        } else {
            p = EvaluateJuncap(V, d, flags);
            if (time_step && tran->DeviceBypass == 1)
                d->Last = p, d->VBypass = V, d->HasLast = true;
        }
        // A limited junction stamps the chord from the limited point to the
        // unlimited voltage in series with its conductance.
        double G = p.G;
        const double dV = unlimited - V;
        if (limited && std::fabs(dV) > 1e-12) {
            const double chord = p.I / dV;
            if (chord + G != 0.0)
                G = chord * G / (chord + G);
        }
        double I = p.I;
        if (time_step) {
            d->Gd = p.G;
            d->Cd = p.C;
            double geq = 0.0;
            I += tran_integrate(tran, d->tranSlot, p.Q, p.C, &geq);
            G += geq;
        }
        add_dc_current(rhs, scale, d->anode, d->cathode, I);
        junction_mark_nonlinear(marks, d->anode, d->cathode);
        if (load_matrix)
            load_template(d->tmpl, G);
    });
    if (limited_count && gCircuit)
        gCircuit->LimitingCount += limited_count;
}

int DC_LoadJuncaps(ModelKnot *first, int load_matrix)
{
    return with_dc_vectors([&](double *x, double *rhs, double *scale) {
        load_juncaps<false>(first, x, rhs, scale, load_matrix, load_context()->limiting_mode, nullptr);
        return 0;
    });
}

// The on-state of the piecewise-linear start is a conductance in series with
// a source of 25 NVt; the state follows the voltage with one NVt of
// hysteresis unless the instance fixed its Region.
int PWL_LoadJuncaps(ModelKnot *first)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs();
    if (!x || !rhs)
        return 0;
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *, JuncapModel *, JuncapInstance *d) {
        const double NVt = 1.0 / d->InvNVt;
        if (!d->RegionGiven) {
            const double V = junction_voltage(d, x);
            if (d->Region && V <= 25.0 * NVt)
                d->Region = 0;
            else if (!d->Region && V > 26.0 * NVt)
                d->Region = 1;
        }
        d->Gd = 0.0;
        if (d->Region) {
            d->Gd = (kPwlCurrent + saturation_sum(d->junction)) / NVt;
            if (d->anode > 0)
                rhs[d->anode] += d->Gd * 25.0 * NVt;
            if (d->cathode > 0)
                rhs[d->cathode] -= d->Gd * 25.0 * NVt;
        }
        load_template(d->tmpl, d->Gd);
    });
    return 0;
}

int tran2_setup_Juncaps(ModelKnot *first, Tran2Data *tran)
{
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *, JuncapModel *, JuncapInstance *d) {
        d->tranSlot = tran->n_charge_states++;
        d->HasLast = false;
    });
    return 0;
}

int tran2_load_Juncaps(ModelKnot *first, Tran2Data *tran)
{
    load_juncaps<true>(first, tran->x, tran->rhs, tran->abs_rhs, tran->load_matrix, 2, tran);
    return 0;
}

TranDescriptor JuncapTranDescriptor = {.state_count = 1, .SetUp = tran2_setup_Juncaps, .Load = tran2_load_Juncaps};

// ---- AC and harmonic balance -------------------------------------------------------------------

int AC_LoadJuncaps(ModelKnot *first)
{
    const double omega = device_omega();
    for_each_model<JuncapModel>(first, [&](ModelKnot *knot, JuncapModel *m) {
        if (m->RecalcSinceAC)
            JuncapsOpPoint(knot);
        for_each_instance_of(knot, [&](InstKnot *instance) {
            const JuncapInstance *d = record_of<JuncapInstance>(instance);
            load_template_complex(d->tmpl, d->Gd, omega * d->Cd);
        });
        m->RecalcSinceAC = 0;
    });
    return 0;
}

int SpectralLoadJuncaps(ModelKnot *first, int load_jacobian, int full_bandwidth)
{
    const int mode = !load_jacobian ? 5 : gCircuit->SmallSignalMode ? 10 : 15;
    int status = 0;
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *, JuncapModel *, JuncapInstance *d) {
        if (status)
            return;
        SpectralSamples samples(d->SpectralMode);
        double *I = spectral_work(0), *G = spectral_work(1), *Q = spectral_work(2), *C = spectral_work(3);
        for (int k = samples.count() - 1; k >= 0; --k) {
            const JuncapPoint p = EvaluateJuncap(samples.at(d->anode, k) - samples.at(d->cathode, k), d, mode);
            I[k] = p.I;
            G[k] = p.G;
            Q[k] = p.Q;
            C[k] = p.C;
        }
        // Envelope noise: the shot noise 2 q |I(t)| of the junction current.
        if (d->NoiseOn && envelope_noise_draw())
            env_waveform_noise(I, kEnvShotNoise, samples.count(), samples.fft_size(), d->anode, d->cathode);
        status = spbNonlinearResistor(&d->tmpl, d->anode, d->cathode, d->anode, d->cathode, I, G, load_jacobian,
                                      full_bandwidth);
        if (!status)
            status = spbNonlinearCapacitor(&d->tmpl, d->anode, d->cathode, d->anode, d->cathode, Q, C, load_jacobian,
                                           full_bandwidth);
    });
    return status;
}

int SSSpectralLoadJuncaps(ModelKnot *first) { return SpectralLoadJuncaps(first, 1, 1); }

void JuncapFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const JuncapInstance *d = record_of<JuncapInstance>(instance);
    if (!d)
        return;
    const int nodes[2] = {d->anode, d->cathode};
    ffpMapNonConv(nodes, 2, plan);
}

RFS JuncapRFS = {JuncapFreqMap};

// ---- Noise and warnings ------------------------------------------------------------------------

// Shot noise of the total current, 2q|I|.
int JuncapLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    const double *x = device_dc_solution();
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *instance, JuncapModel *,
                                                                    JuncapInstance *d) {
        if (!d->NoiseOn)
            return;
        const double I = EvaluateJuncap(junction_voltage(d, x), d, 1).I;
        const JunctionNoiseSource source = {"id", kJunctionTwoCharge * std::fabs(I), d->anode, d->cathode};
        add_junction_noise(transfer, correlation, count, instance_path(instance), "Juncap", &source, 1);
    });
    return 0;
}

// The junction current over the period: its magnitude for the shot noise
// density, or signed for the phase noise; n samples, the DC point repeated
// with the spectral mode off.
void current_waveform(const JuncapInstance *d, int n, bool magnitude, double *out)
{
    SpectralSamples samples(d->SpectralMode);
    for (int k = 0; k < n; ++k) {
        const int at = std::min(k, samples.count() - 1);
        const double I = EvaluateJuncap(samples.at(d->anode, at) - samples.at(d->cathode, at), d, 1).I;
        out[k] = magnitude ? std::fabs(I) : I;
    }
}

// Shot noise under the pump is cyclostationary: its density 2q|I(t)|
// follows the junction current over the period, so the sidebands correlate
// through the harmonics of |I(t)|.
int JuncapSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    const int n = gCircuit->NumTimePoints;
    std::vector<double> waveform((size_t)n + 2), spectrum((size_t)n + 2);
    SS_FFT_Work work;
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *instance, JuncapModel *,
                                                                    JuncapInstance *d) {
        if (!d->NoiseOn)
            return;
        current_waveform(d, n, true, waveform.data());
        std::copy(waveform.begin(), waveform.end(), spectrum.begin());
        FullTransformToFreq(spectrum.data());
        const auto *bins = reinterpret_cast<const std::complex<double> *>(spectrum.data());
        add_noise_correlation(correlation, count, instance_path(instance), "Juncap", [&](int i, int k) {
            return SS_FFT_Mpy(adjoint[i][d->anode], adjoint[i][d->cathode], adjoint[k][d->anode],
                              adjoint[k][d->cathode], bins, waveform.data(), &work, kJunctionTwoCharge, 1);
        });
    });
    return 0;
}

// The junction's share of an oscillator's FM noise: its shot noise follows
// the current over the period, so its harmonics meet the sensitivity's.
int FM_Noise_Juncaps(ModelKnot *first, SpectralVector **sensitivity, double, double *total)
{
    const int L = gCircuit ? gCircuit->NumLargeSignalFreqs : 0;
    if (L <= 0)
        return 0;
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *instance, JuncapModel *,
                                                                    JuncapInstance *d) {
        if (!d->NoiseOn)
            return;
        std::vector<double> current;
        {
            SpectralSamples samples(d->SpectralMode);
            current.resize((size_t)samples.count());
        }
        current_waveform(d, (int)current.size(), true, current.data());
        const std::vector<std::complex<double>> spectrum = fm_harmonics(current, 2 * L - 1);
        ComplexPair sum{0.0, 0.0};
        ComplexPair *row = &sum;
        add_named_noise(
            &row, 1, instance_path(instance), "Juncap", 1, [](int) { return "id"; },
            [&](int, int, int) -> std::complex<double> {
                return FM_Shot(sensitivity, d->anode, d->cathode, spectrum.data(), kJunctionTwoCharge);
            });
        *total += sum.re;
    });
    return 0;
}

int StrangeJuncapDC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    if (!next_slot || *next_slot < 0 || !x)
        return 0;
    int stored = 0;
    for_each_model_instance<JuncapModel, JuncapInstance>(first, [&](InstKnot *instance, JuncapModel *m,
                                                                    JuncapInstance *d) {
        if (!m->WPmaxGiven || *next_slot < 0 || !(m->wPmax > 0.0))
            return;
        const double V = junction_voltage(d, x);
        if (!(std::fabs(V * EvaluateJuncap(V, d, 1).I) <= m->wPmax))
            add_strange_warning("Juncap %s maximum power dissipation exceeded", instance, slots, next_slot, &stored);
    });
    return stored;
}

// ---- Sensitivities -----------------------------------------------------------------------------

constexpr double kSensitivityStep = 9.4e-8;

// Adds scale times the present currents (DC) or small-signal currents (AC)
// of the instances into the sensitivity right-hand side (the junction is the
// one part a parameter reaches).
void load_sensitivities(const std::vector<InstKnot *> &instances, double scale, const netdev::SensitivityTarget &target,
                        int)
{
    const double *x = device_dc_solution();
    const double omega = device_omega();
    for (InstKnot *instance : instances) {
        const JuncapInstance *d = record_of<JuncapInstance>(instance);
        std::complex<double> I;
        if (target.dc)
            I = EvaluateJuncap(junction_voltage(d, x), d, 1).I;
        else
            I = std::complex<double>(d->Gd, omega * d->Cd) * (target.value(d->anode) - target.value(d->cathode));
        target.add(d->anode, -scale * I);
        target.add(d->cathode, scale * I);
    }
}

void rederive(ModelKnot *, const std::vector<InstKnot *> &instances, unsigned, bool op_point)
{
    int status = 0;
    for (InstKnot *instance : instances) {
        JuncapInstance *d = record_of<JuncapInstance>(instance);
        if (status == 0)
            status = prepare_instance(instance, model_of(instance), d, false);
        if (op_point)
            op_point_of(instance, model_of(instance), d);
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

// The shift of the small-signal stamp with the operating point: (dG + j dB)
// times the AC junction voltage, dG and dB the slopes of the stamp in the DC
// junction voltage times that voltage's derivative.
int Juncap_dI_dOpPoint(InstKnot *instance, int)
{
    CircuitData *c = gCircuit;
    JuncapInstance *d = instance->instance_data ? record_of<JuncapInstance>(instance) : nullptr;
    ComplexPair *rhs = device_ac_rhs();
    if (!c || !d || !model_of(instance) || !c->SensitivityVector || !c->AC_Solution || !rhs)
        return 0;
    const double a = voltage_at(c->SensitivityVector, d->anode) - voltage_at(c->SensitivityVector, d->cathode);
    if (a == 0.0)
        return 0;
    const double V = junction_voltage(d, device_dc_solution());
    double h = kSensitivityStep * V;
    if (std::fabs(h) < c->V_AbsTol)
        h = c->V_AbsTol;
    const JuncapPoint up = EvaluateJuncap(V + h, d, 10), down = EvaluateJuncap(V - h, d, 10);
    const double omega = device_omega();
    const std::complex<double> dY(a * (up.G - down.G) / (2 * h), a * omega * (up.C - down.C) / (2 * h));
    const std::complex<double> v = entry(c->AC_Solution, d->anode) - entry(c->AC_Solution, d->cathode);
    const std::complex<double> I = dY * v;
    if (d->anode > 0) {
        rhs[d->anode].re -= I.real();
        rhs[d->anode].im -= I.imag();
    }
    if (d->cathode > 0) {
        rhs[d->cathode].re += I.real();
        rhs[d->cathode].im += I.imag();
    }
    return 0;
}

// ---- Queries and changes -----------------------------------------------------------------------

void refresh_outputs(InstKnot *instance)
{
    if (gCircuit && !gCircuit->DC_SolutionValid && device_dc_solution())
        if (JuncapInstance *d = record_of<JuncapInstance>(instance); d && d->prepared)
            op_point_of(instance, model_of(instance), d);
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

CktDevDescriptor JuncapCktDevDescriptor = {
    .Initialize = InitializeJuncaps,
    .OpPoint = JuncapsOpPoint,
    .DC_Load = DC_LoadJuncaps,
    .PWL_Load = PWL_LoadJuncaps,
    .AC_Load = AC_LoadJuncaps,
    .SpectralLoad = SpectralLoadJuncaps,
    .SSSpectralLoad = SSSpectralLoadJuncaps,
    .StrangeDC_Behavior = StrangeJuncapDC_Behavior,
    .dI_dParam = parameter_difference_quotient<model_of_knot, juncap_step, load_sensitivities, rederive>,
    .dI_dOpPoint = Juncap_dI_dOpPoint,
    .LinearNoise = JuncapLinearNoise,
    .SpectralNoise = JuncapSpectralNoise,
    .FM_Noise = FM_Noise_Juncaps,
    .TransientTable = &JuncapTranDescriptor,
    .FreqPlanTable = &JuncapRFS,
    .OpPointTable = &JuncapDcopDevDescriptor,
};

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
