// "C" and "C_Model": the linear capacitor, and the capacitor whose value may
// come from a model card that adds area and periphery terms from the
// instance's width and length. Both scale with a first- and second-order
// temperature coefficient. At DC a capacitor is open and loads nothing.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstdio>

#include "devices/kind_registry.h"
#include "devices/spectral_support.h"
#include "devices/transient_support.h"
#include "devices/device_support.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "devices/sensitivity_support.h"
#include "utils/units.h"
#include "qcl/qcl.h"

using namespace devices;

namespace {

enum CapParam { kC = 1, kTemp = 2, kTnom = 3, kTC1 = 4, kTC2 = 5, kLength = 6, kWidth = 7, kSecured = 8,
                kInitCond = 9, kBV = 10 };

struct CapacitorModel {
    char *name;
    double C, Cj, Cjsw, Width, Length, Narrow, TC1, TC2, Tnom, wBV;
};

struct CapacitorInstance {
    double C = 0, model_term = 0, C_eff = 0;
    double Temp = 0, Tnom = 0, TC1 = 0, TC2 = 0, Length = 0, Width = 0, InitCond = 0, wBV = 0;
    bool given[11] = {}; // by parameter id
    bool secured = false;
    ElementTemplate stamp{};
    int transient_state = 0;
    int p_node = 0, n_node = 0; // taken at set-up: the transient load reads no instance record
    // The admittance over the harmonic-balance frequencies when C is an
    // expression of freq (made at the first harmonic-balance load).
    FollowedResponse *follow = nullptr;
    int follow_state = 0; // follows_frequency's: 0 until the first load
    CapacitorInstance() = default;
    CapacitorInstance(const CapacitorInstance &) = delete;
    CapacitorInstance &operator=(const CapacitorInstance &) = delete;
    ~CapacitorInstance() { delete follow; }
};

// Every change refreshes the model defaults and the temperature scaling.
constexpr unsigned kRecomputeCapacitance = 0x1;

#define CI(id, member, ...)                                                                                     \
    ZV_FIELD(CapacitorInstance, id, Real, member, ZV_GIVEN(CapacitorInstance, given[id]),                      \
             .recompute = kRecomputeCapacitance, __VA_ARGS__)
// The query answers C with the effective capacitance (model term and
// temperature included). Secured is read at creation by the kind itself.
const ParamField kCapacitorFields[] = {
    CI(kC, C, .step = 1, .read_offset = offsetof(CapacitorInstance, C_eff)),
    CI(kTemp, Temp, .step = 1, .flags = kFieldCelsius | kFieldNotBelowZeroK | kFieldCircuitTemperature),
    CI(kTnom, Tnom, .step = 1, .flags = kFieldCelsius, .initial = kDefaultTnom),
    CI(kTC1, TC1, .step = 1),
    CI(kTC2, TC2, .step = 1),
    CI(kLength, Length, .step = 1),
    CI(kWidth, Width, .step = 1),
    CI(kInitCond, InitCond, .flags = kFieldCreateOnly),
    CI(kBV, wBV),
};
#undef CI

#define CM(id, member, ...) ZV_FIELD(CapacitorModel, id, Real, member, {}, __VA_ARGS__)
// The creation checks run in this order; the message names the last failure.
const ParamField kCapacitorModelFields[] = {
    CM(1001, C, .check = FieldCheck::NonNegative, .refusal = "Capacitance must be positive", .step = 1),
    CM(1002, Cj, .check = FieldCheck::NonNegative, .refusal = "Cj must be positive", .step = 1),
    CM(1003, Cjsw, .check = FieldCheck::NonNegative, .refusal = "Cjsw must be positive", .step = 1),
    CM(1005, Width, .check = FieldCheck::NonNegative, .refusal = "Default width must be positive", .step = 1),
    CM(1004, Length, .check = FieldCheck::NonNegative, .refusal = "Default length must be positive", .step = 1),
    CM(1006, Narrow, .step = 1),
    CM(1007, TC1),
    CM(1008, TC2),
    CM(1009, Tnom, .flags = kFieldCelsius, .initial = kDefaultTnom),
    CM(1010, wBV),
};
#undef CM

// The instance parameters a C_Model's card supplies when the instance leaves
// them out. C comes only from a nonzero model C; an instance without C holds
// 0, so copying a zero changes nothing.
const ModelDefault kCapacitorModelDefaults[] = {{kC, 1001},     {kLength, 1004}, {kWidth, 1005}, {kTC1, 1007},
                                                {kTC2, 1008},   {kTnom, 1009},   {kBV, 1010}};

const FieldMap kCapacitorFieldMap = {.instance = kCapacitorFields};
const FieldMap kCapacitorModelFieldMap = {.instance = kCapacitorFields, .model = kCapacitorModelFields};

ParamDef CapacitorInstParams[] = {
    {1, "C", 0, "Capacitance",
     kParamSettable | kParamModifiable | kParamReadable | kParamRequired | kParamDifferentiable, gFarads, kTypeReal},
    {2, "Temp", 0, "Temperature of capacitor in degrees Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gCelsius, kTypeReal},
    {3, "Tnom", 0, "Nominal temperature of capacitor in degrees Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gCelsius, kTypeReal},
    {4, "TC1", 0, "Temperature coefficient; per degree Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gPerDegreeC, kTypeReal},
    {5, "TC2", 0, "Temperature coefficient; per degree Celsius squared ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gPerDegreeCSqrd, kTypeReal},
    {10, "wBV", 0, "Breakdown voltage (warning)", kParamSettable | kParamReadable, gVolts, kTypeReal},
    {8, "Secured", 0, "Secured Devel parameters", kParamSettable, nullptr, kTypeBoolean},
    {9, "InitCond", 0, "Initial condition for transient analysis",
     kParamSettable | kParamModifiable | kParamReadable, gVolts, kTypeReal},
};
ParamDef CapacitorWithModelInstParams[] = {
    {1, "C", 0, "Capacitance",
     kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable, gFarads, kTypeReal},
    {2, "Temp", 0, "Temperature of capacitor in degrees Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gCelsius, kTypeReal},
    {3, "Tnom", 0, "Nominal temperature of capacitor in degrees Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gCelsius, kTypeReal},
    {4, "TC1", 0, "Temperature coefficient; per degree Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gPerDegreeC, kTypeReal},
    {5, "TC2", 0, "Temperature coefficient; per degree Celsius squared ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gPerDegreeCSqrd, kTypeReal},
    {7, "Width", 0, "Capacitor width ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable, gMeters, kTypeReal},
    {6, "Length", 0, "Capacitor length ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable, gMeters, kTypeReal},
    {10, "wBV", 0, "Breakdown voltage (warning)", kParamSettable | kParamReadable, gVolts, kTypeReal},
    {8, "Secured", 0, "Secured Devel parameters", kParamSettable, nullptr, kTypeBoolean},
    {9, "InitCond", 0, "Initial condition for transient analysis",
     kParamSettable | kParamModifiable | kParamReadable, gVolts, kTypeReal},
};
ParamDef CapacitorModelParams[] = {
    {1001, "C", 0, "Capacitance",
     kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable, gFarads, kTypeReal},
    {1002, "Cj", 0, "Capacitance per area",
     kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable, gFaradsPerMeterSqrd, kTypeReal},
    {1003, "Cjsw", 0, "Capacitance per periphery",
     kParamSettable | kParamModifiable | kParamReadable | kParamDifferentiable, gFaradsPerMeter, kTypeReal},
    {1004, "Length", 0, "Default Length ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable, gMeters, kTypeReal},
    {1005, "Width", 0, "Default Width ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable, gMeters, kTypeReal},
    {1006, "Narrow", 0, "Length and width narrowing due to etching ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable, gMeters, kTypeReal},
    {1009, "Tnom", 0, "Nominal temperature of resistor in degrees Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gCelsius, kTypeReal},
    {1007, "TC1", 0, "Temperature coefficient; per degree Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gPerDegreeC, kTypeReal},
    {1008, "TC2", 0, "Temperature coefficient; per degree Celsius squared ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gPerDegreeCSqrd, kTypeReal},
    {1010, "wBV", 0, "Breakdown voltage (warning)", kParamSettable | kParamReadable, gVolts, kTypeReal},
};
const char *CapacitorTerminalNames[] = {"p", "n"};

CapacitorModel *model_of(const InstKnot *instance)
{
    return instance->model && instance->model->descriptor == &gCapacitorModelDescriptor
               ? static_cast<CapacitorModel *>(instance->model->model_data)
               : nullptr;
}

// Parameters the instance left out come from its model, with the area and
// periphery term; then the temperature scaling.
void fill_and_scale(InstKnot *instance)
{
    CapacitorInstance *c = record_of<CapacitorInstance>(instance);
    c->model_term = 0;
    if (const CapacitorModel *m = model_of(instance)) {
        defaults_from_model(kCapacitorFields, c, kCapacitorModelFields, m, kCapacitorModelDefaults);
        if (c->Length > 0 && c->Width > 0)
            c->model_term = (c->Length - 2 * m->Narrow) * (c->Width - 2 * m->Narrow) * m->Cj +
                            2 * (c->Length + c->Width - 4 * m->Narrow) * m->Cjsw;
    }
    c->C_eff = c->C + c->model_term;
    if (c->TC1 != 0 || c->TC2 != 0) {
        double dT = c->Temp - c->Tnom;
        c->C_eff *= temperature_factor(c->TC1, c->TC2, dT);
        if (gCircuit)
            gCircuit->HB_SolutionValid = 0;
    }
}

int CreateCapacitorInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   Capacitor %s is shorted.\n\n"))
        return 0;
    CapacitorInstance *c = new CapacitorInstance;
    instance->instance_data = c;
    apply_defaults(kCapacitorFields, c);
    ParamViews views(count, params);
    if (!netdev::all_values_finite(views, error))
        return 0;
    create_from_params(
        kCapacitorFields, c, views, error,
        [&](const DeviceParamView &p) {
            if (p.id != kSecured)
                return false;
            double x;
            if (read_real(p.value, &x))
                c->secured = std::lround(x) != 0;
            else
                set_error(error, kExpectedNumber, p.name);
            return true;
        },
        [&](const DeviceParamView &p) {
            warn_unsupported("Warning: parameter %s for capacitor ", p.name, instance_path(instance));
        });
    fill_and_scale(instance);
    if (instance->model && instance->model->descriptor == &gCapacitorDescriptor && !c->given[kC])
        set_error_text(error, "Capacitance not specified.");
    return 0;
}

ModelKnot *CreateCapacitorModelModel(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *model = create_model_card<CapacitorModel>(
        &gCapacitorModelDescriptor, kCapacitorModelFields, name, anchor, count, params, error,
        [](CapacitorModel *m, int id, double x, const char *) { store_real(kCapacitorModelFields, m, id, x); });
    if (model)
        check_fields(kCapacitorModelFields, model->model_data, error);
    return model;
}

int InitCapacitors(ModelKnot *first, int mode, int)
{
    if (mode == 0)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        CapacitorInstance *c = record_of<CapacitorInstance>(instance);
        if (!c->given[kTemp])
            c->Temp = circuit_temperature();
        fill_and_scale(instance);
    });
    return 0;
}

int SetUpCapacitors(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        CapacitorInstance *c = record_of<CapacitorInstance>(instance);
        int p = node_of(instance, 0), n = node_of(instance, 1);
        if (c->wBV > 0) {
            mark_needs_waveform(p);
            mark_needs_waveform(n);
        }
        c->p_node = p;
        c->n_node = n;
        spGetAdmittance(gCircuit->Matrix, p, n, &c->stamp);
        describe_topology(p, n, 0);
    });
    return 0;
}

// The admittance j w C between the terminals.
constexpr auto capacitor_stamps = [](const InstKnot *instance, const CapacitorInstance &c, const auto &stamps) -> bool {
    return stamps.admittance(c.stamp, node_of(instance, 0), node_of(instance, 1), {}, {&c.C_eff, true});
};

// The admittance j 2 pi f C at entry k of the list being walked.
int read_capacitor(void *device, int, double hz, std::complex<double> *matrix)
{
    matrix[0] = {0.0, 6.283185307179586 * hz * static_cast<const CapacitorInstance *>(device)->C_eff};
    return 0;
}

// A capacitor whose C is an expression of freq: j w_k C(w_k) on every
// frequency's block.
bool follow_capacitor(InstKnot *instance, CapacitorInstance &c, const SpectralStamps &stamps, int *status)
{
    return follow_two_terminal<read_capacitor>(instance, c, &c.stamp, nullptr, 0, stamps, status);
}

int StrangeCapacitorDC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return collect_strange_warnings(first, slots, next_slot, x, [x](InstKnot *instance, auto warn) {
        CapacitorInstance *c = record_of<CapacitorInstance>(instance);
        if (c->wBV > 0 && std::fabs(x[node_of(instance, 0)] - x[node_of(instance, 1)]) > c->wBV)
            warn("Capacitor %s breakdown voltage exceeded");
    });
}

// The charge C·v; at the first iteration of a run from initial conditions, v
// is InitCond.
Capacitance capacitor_charge(const InstKnot *, const CapacitorInstance &c)
{
    return {c.p_node, c.n_node, c.C_eff, c.given[kInitCond] ? &c.InitCond : nullptr, &c.stamp};
}

TranDescriptor CapacitorTranDescriptor = {.state_count = 1,
                                          .SetUp = tran_set_up_states<CapacitorInstance>,
                                          .Load = tran_load_capacitances<CapacitorInstance, capacitor_charge>};

} // namespace

namespace {

// The instance parameter whose value a model parameter supplies when the
// instance leaves it out; 0 for the model's own Cj, Cjsw and Narrow.
int instance_param_of(int model_id)
{
    for (const ModelDefault &pair : kCapacitorModelDefaults)
        if (pair.model_id == model_id)
            return pair.instance_id;
    return 0;
}

// dC_eff / d(parameter) of an instance or model parameter. C_eff is the
// unscaled C + area term times 1 + TC1·dT + TC2·dT² (1 when both
// coefficients are 0), so C and the area and periphery terms carry that scale
// and the temperature terms act on the unscaled value. A model parameter
// that the instance gave itself does not reach it.
double capacitance_derivative(InstKnot *instance, int id)
{
    CapacitorInstance *c = record_of<CapacitorInstance>(instance);
    const CapacitorModel *m = model_of(instance);
    if (int own = instance_param_of(id))
        return m && !c->given[own] ? capacitance_derivative(instance, own) : 0;
    double dT = c->Temp - c->Tnom;
    double scale = temperature_factor(c->TC1, c->TC2, dT), slope = temperature_slope(c->TC1, c->TC2, dT);
    double unscaled = c->C + c->model_term;
    // The area and periphery term exists only for a positive length and width.
    bool area = m && c->Length > 0 && c->Width > 0;
    double length = area ? c->Length - 2 * m->Narrow : 0, width = area ? c->Width - 2 * m->Narrow : 0;
    switch (id) {
    case kC: return scale;
    case kTemp: return unscaled * slope;
    case kTnom: return -unscaled * slope;
    case kTC1: return unscaled * dT;
    case kTC2: return unscaled * dT * dT;
    case kLength: return area ? scale * (width * m->Cj + 2 * m->Cjsw) : 0;
    case kWidth: return area ? scale * (length * m->Cj + 2 * m->Cjsw) : 0;
    case 1002: return area ? scale * length * width : 0;
    case 1003: return area ? scale * 2 * (length + width) : 0;
    case 1006: return area ? -scale * (2 * (length + width) * m->Cj + 8 * m->Cjsw) : 0;
    default: return 0;
    }
}

// The admittance j·ω·dC_eff/d(parameter) the change of a parameter makes;
// none at DC, where a capacitor draws no current.
std::complex<double> capacitor_admittance_derivative(InstKnot *instance, const CapacitorInstance &, int id,
                                                     double omega)
{
    return omega == 0 ? 0.0 : std::complex<double>(0, omega * capacitance_derivative(instance, id));
}

} // namespace

namespace {

CktDevDescriptor CapacitorCktDevDescriptor = {
    .Initialize = InitCapacitors,
    .AC_Load = ac_load_stamps<CapacitorInstance, capacitor_stamps>,
    .SpectralLoad = spectral_load_stamps<CapacitorInstance, capacitor_stamps, follow_capacitor>,
    .SSSpectralLoad = sideband_load_stamps<CapacitorInstance, capacitor_stamps, follow_capacitor>,
    .StrangeDC_Behavior = StrangeCapacitorDC_Behavior,
    .dI_dParam = netdev::dI_dParam_entry<admittance_sensitivity<CapacitorInstance, capacitor_admittance_derivative>>,
    .AC_LinearStamps = ac_linear_stamps<CapacitorInstance, capacitor_stamps>,
    .TransientTable = &CapacitorTranDescriptor,
    // A capacitor converts no frequency: its two nodes share one.
    .FreqPlanTable = &linear_frequency_map<terminal_rows>,
};

} // namespace

namespace netdev {

int QueryCapacitor(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    CapacitorInstance *c = record_of<CapacitorInstance>(instance);
    clear_value(value);
    if (what != kQueryParamValue)
        return kRefused;
    if (c->secured) {
        PrintErrorMessages(kLevelWarning, nullptr, "    Device parameters for C_Model `%s' are secured.\n        They are not readable.\n",
                           instance_path(instance));
        return kRefused;
    }
    return query_field(kCapacitorFields, c, id, value);
}

int ModifyCapacitorParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    CapacitorInstance *c = record_of<CapacitorInstance>(instance);
    double x;
    if (!read_real(value, &x))
        return kRefused;
    does_param_depend_on_time("device", instance_path(instance));
    const double before[] = {c->C, c->Temp, c->Tnom, c->TC1, c->TC2, c->Length, c->Width, c->InitCond, c->wBV};
    if (modify_field(kCapacitorFields, c, id, value, nullptr) != 0)
        return kRefused;
    // The run applies freq to every parameter written in it before the
    // analyses; a value that stays as it was is no dependence to refuse.
    const double after[] = {c->C, c->Temp, c->Tnom, c->TC1, c->TC2, c->Length, c->Width, c->InitCond, c->wBV};
    if (gCircuit && gCircuit->AlteringFrequency && std::equal(std::begin(before), std::end(before), after))
        return 0;
    // Harmonic balance follows freq: its walk over the analysis frequencies
    // re-evaluates C, which leaves the solutions as they are.
    if (gCircuit && gCircuit->AlteringFrequency && harmonic_balance_follows_frequency()) {
        fill_and_scale(instance);
        return 0;
    }
    if (c->follow)
        forget_followed_response(*c->follow);
    if (gCircuit && gCircuit->AlteringFrequency) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    Improper frequency dependence in capacitor `%s'.\n    Use either the Y_Port, Z_Port or "
                           "S_Port device instead.\n",
                           instance_path(instance));
        return kRefused;
    }
    fill_and_scale(instance);
    if (gCircuit)
        gCircuit->HB_SolutionValid = 0;
    return 0;
}

} // namespace netdev

DeviceDescriptor gCapacitorDescriptor = with_generic_entries({
    .name = "C",
    .description = "Linear Two Terminal Capacitor",
    .instanceParamCount = 8,
    .instanceParams = CapacitorInstParams,
    .terminalCount = 2,
    .terminalNames = CapacitorTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateCapacitorInstance,
    .DestroyInstance = delete_record<CapacitorInstance>,
    .SetUp = SetUpCapacitors,
    .analysisTable = &CapacitorCktDevDescriptor,
});
DeviceDescriptor gCapacitorModelDescriptor = with_generic_entries({
    .name = "C_Model",
    .description = "Linear Two Terminal Capacitor with Model",
    .instanceParamCount = 10,
    .instanceParams = CapacitorWithModelInstParams,
    .terminalCount = 2,
    .terminalNames = CapacitorTerminalNames,
    .modelParamCount = 10,
    .modelParams = CapacitorModelParams,
    .classWord = kClassLinear,
    .CreateInstance = CreateCapacitorInstance,
    .CreateModel = CreateCapacitorModelModel,
    .DestroyInstance = delete_record<CapacitorInstance>,
    .DestroyModel = destroy_model_card<CapacitorModel>,
    .SetUp = SetUpCapacitors,
    .analysisTable = &CapacitorCktDevDescriptor,
});

const devices::KindRegistration devices::kCapacitorKind = {
    .name = "C",
    .descriptor = &gCapacitorDescriptor,
    .fields = &kCapacitorFieldMap,
    .query = netdev::QueryCapacitor,
    .modify = netdev::ModifyCapacitorParam,
};
const devices::KindRegistration devices::kCapacitorModelKind = {
    .name = "C_Model",
    .descriptor = &gCapacitorModelDescriptor,
    .fields = &kCapacitorModelFieldMap,
    .query = netdev::QueryCapacitor,
    .modify = netdev::ModifyCapacitorParam,
};
