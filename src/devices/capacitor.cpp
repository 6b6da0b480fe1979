// "C" and "C_Model": the linear capacitor, and the capacitor whose value may
// come from a model card that adds area and periphery terms from the
// instance's width and length. Both scale with a first- and second-order
// temperature coefficient. At DC a capacitor is open and loads nothing.
#include <cmath>
#include <cstdio>

#include "devices/device_support.h"
#include "devices/netdevices.h"
#include "output/units.h"
#include "qcl/qcl.h"

using namespace devices;

namespace {

// These ids serve three uses at once: the first column of the instance parameter tables, the index
// into CapacitorInstance::given, and the index into the values array of QueryCapacitor.
// Renumbering one means changing all three, and an id above 10 needs a larger given array.
enum CapParam { kC = 1, kTemp = 2, kTnom = 3, kTC1 = 4, kTC2 = 5, kLength = 6, kWidth = 7, kSecured = 8,
                kInitCond = 9, kBV = 10 };

// The data of one C_Model card. Tnom is held in Kelvin, converted by store_model_param, so
// fill_and_scale can copy it into an instance unchanged.
struct CapacitorModel {
    char *name;
    double C, Cj, Cjsw, Width, Length, Narrow, TC1, TC2, Tnom, wBV;
};

// C is the plain value, model_term the area and periphery part, and C_eff the scaled sum that the
// AC load uses. Only fill_and_scale writes model_term and C_eff, so it has to run after a change
// to any input.
struct CapacitorInstance {
    double C = 0, model_term = 0, C_eff = 0;
    double Temp = 0, Tnom = kDefaultTnom, TC1 = 0, TC2 = 0, Length = 0, Width = 0, InitCond = 0, wBV = 0;
    // Set only by store_instance_param. Values that fill_and_scale copies from the model leave
    // their flag false, so the next pass takes them from the model again. Slot 0 is unused because
    // ids start at 1.
    bool given[11] = {}; // by parameter id
    bool secured = false;
    // Filled by SetUpCapacitors and written through by AC_LoadCapacitors, so the setup must come
    // first.
    ElementTemplate stamp{};
};

ParamDef CapacitorInstParams[] = {
    {1, "C", 0, "Capacitance", 0x2f, gFarads, 0x4},
    {2, "Temp", 0, "Temperature of capacitor in degrees Celsius ", 0x37, gCelsius, 0x4},
    {3, "Tnom", 0, "Nominal temperature of capacitor in degrees Celsius ", 0x37, gCelsius, 0x4},
    {4, "TC1", 0, "Temperature coefficient; per degree Celsius ", 0x37, gPerDegreeC, 0x4},
    {5, "TC2", 0, "Temperature coefficient; per degree Celsius squared ", 0x37, gPerDegreeCSqrd, 0x4},
    {10, "wBV", 0, "Breakdown voltage (warning)", 0x5, gVolts, 0x4},
    {8, "Secured", 0, "Secured Devel parameters", 0x1, nullptr, 0x1},
    {9, "InitCond", 0, "Initial condition for transient analysis", 0x7, gVolts, 0x4},
};
ParamDef CapacitorWithModelInstParams[] = {
    {1, "C", 0, "Capacitance", 0x27, gFarads, 0x4},
    {2, "Temp", 0, "Temperature of capacitor in degrees Celsius ", 0x37, gCelsius, 0x4},
    {3, "Tnom", 0, "Nominal temperature of capacitor in degrees Celsius ", 0x37, gCelsius, 0x4},
    {4, "TC1", 0, "Temperature coefficient; per degree Celsius ", 0x37, gPerDegreeC, 0x4},
    {5, "TC2", 0, "Temperature coefficient; per degree Celsius squared ", 0x37, gPerDegreeCSqrd, 0x4},
    {7, "Width", 0, "Capacitor width ", 0x37, gMeters, 0x4},
    {6, "Length", 0, "Capacitor length ", 0x37, gMeters, 0x4},
    {10, "wBV", 0, "Breakdown voltage (warning)", 0x5, gVolts, 0x4},
    {8, "Secured", 0, "Secured Devel parameters", 0x1, nullptr, 0x1},
    {9, "InitCond", 0, "Initial condition for transient analysis", 0x7, gVolts, 0x4},
};
// Model ids start at 1001 and so never meet the instance ids 1 to 10; capacitance_derivative
// relies on this to handle both kinds in one switch.
ParamDef CapacitorModelParams[] = {
    {1001, "C", 0, "Capacitance", 0x27, gFarads, 0x4},
    {1002, "Cj", 0, "Capacitance per area", 0x27, gFaradsPerMeterSqrd, 0x4},
    {1003, "Cjsw", 0, "Capacitance per periphery", 0x27, gFaradsPerMeter, 0x4},
    {1004, "Length", 0, "Default Length ", 0x37, gMeters, 0x4},
    {1005, "Width", 0, "Default Width ", 0x37, gMeters, 0x4},
    {1006, "Narrow", 0, "Length and width narrowing due to etching ", 0x37, gMeters, 0x4},
    {1009, "Tnom", 0, "Nominal temperature of resistor in degrees Celsius ", 0x37, gCelsius, 0x4},
    {1007, "TC1", 0, "Temperature coefficient; per degree Celsius ", 0x37, gPerDegreeC, 0x4},
    {1008, "TC2", 0, "Temperature coefficient; per degree Celsius squared ", 0x37, gPerDegreeCSqrd, 0x4},
    {1010, "wBV", 0, "Breakdown voltage (warning)", 0x5, gVolts, 0x4},
};
const char *CapacitorTerminalNames[] = {"p", "n"};

// Returns null for a plain "C", whose knot carries another descriptor. The comparison has to
// precede the cast, since model_data is a CapacitorModel only under gCapacitorModelDescriptor.
CapacitorModel *model_of(const InstKnot *instance)
{
    return instance->model && instance->model->descriptor == &gCapacitorModelDescriptor
               ? static_cast<CapacitorModel *>(instance->model->model_data)
               : nullptr;
}

// Stores an instance parameter (Temp and Tnom given in Celsius); false for
// an id the instance does not hold.
bool store_instance_param(CapacitorInstance *c, int id, double x)
{
    switch (id) {
    case kC: c->C = x; break;
    // The sum is held at absolute zero: a Temp of -300 Celsius would fall below 0 K and is stored
    // as 0.
    case kTemp: c->Temp = std::max(x + kCelsiusToKelvin, 0.0); break;
    case kTnom: c->Tnom = x + kCelsiusToKelvin; break;
    case kTC1: c->TC1 = x; break;
    case kTC2: c->TC2 = x; break;
    case kLength: c->Length = x; break;
    case kWidth: c->Width = x; break;
    case kInitCond: c->InitCond = x; break;
    case kBV: c->wBV = x; break;
    default: return false;
    }
    // Reached only for an id the switch knows, which keeps the index within the array.
    c->given[id] = true;
    return true;
}

// Parameters the instance left out come from its model, with the area and
// periphery term; then the temperature scaling.
void fill_and_scale(InstKnot *instance)
{
    CapacitorInstance *c = record_of<CapacitorInstance>(instance);
    // Cleared first because this function runs repeatedly on the same record; a term from an
    // earlier pass would otherwise survive when the length or width is no longer positive.
    c->model_term = 0;
    if (const CapacitorModel *m = model_of(instance)) {
        // A model C of 0 counts as not specified and leaves the instance's value alone.
        if (!c->given[kC] && m->C != 0)
            c->C = m->C;
        if (!c->given[kTnom])
            c->Tnom = m->Tnom;
        if (!c->given[kTC1])
            c->TC1 = m->TC1;
        if (!c->given[kTC2])
            c->TC2 = m->TC2;
        if (!c->given[kBV])
            c->wBV = m->wBV;
        if (!c->given[kWidth])
            c->Width = m->Width;
        if (!c->given[kLength])
            c->Length = m->Length;
        // Etching takes Narrow off each edge, so both dimensions shrink by twice that. With Length
        // 10 µm, Width 5 µm and Narrow 0.5 µm the plate is 9 by 4 µm: 36 µm² times Cj, plus 2·(10
        // + 5 − 2) = 26 µm times Cjsw.
        if (c->Length > 0 && c->Width > 0)
            c->model_term = (c->Length - 2 * m->Narrow) * (c->Width - 2 * m->Narrow) * m->Cj +
                            2 * (c->Length + c->Width - 4 * m->Narrow) * m->Cjsw;
    }
    // The two parts add up: a C given on the instance does not suppress the area term.
    c->C_eff = c->C + c->model_term;
    // With both coefficients 0 the factor is 1 and the step is skipped. For example, TC1 = 0.001
    // and TC2 = 0 at 50 degrees above Tnom turn 10 pF into 10.5 pF. A harmonic balance solution is
    // dropped here because the scaled value may have moved.
    if (c->TC1 != 0 || c->TC2 != 0) {
        double dT = c->Temp - c->Tnom;
        c->C_eff *= temperature_factor(c->TC1, c->TC2, dT);
        if (gCircuit)
            gCircuit->HB_SolutionValid = 0;
    }
}

// Returns 0 on every path; problems are reported through error or as messages. The order is fixed:
// defaults, then the given parameters, then fill_and_scale, which needs the complete set of given
// flags.
int CreateCapacitorInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   Capacitor %s is shorted.\n\n"))
        return 0;
    CapacitorInstance *c = new CapacitorInstance;
    // Attached before the parameters are read, so the instance already owns the record on the
    // early return below and delete_record can free it.
    instance->instance_data = c;
    // Only a default: given[kTemp] stays false, so InitCapacitors can replace it with a later
    // circuit temperature.
    c->Temp = circuit_temperature();
    std::vector<DeviceParamView> views = param_views(count, params);
    if (!netdev::all_values_finite(views, error))
        return 0;
    for (const DeviceParamView &p : views) {
        double x;
        // A missing, non-scalar or non-numeric value is reported and skipped, and the remaining
        // parameters are still read. The null test must stand first, as the others use the value.
        if (!p.value || p.value->ndims != 0 || !read_real(p.value, &x)) {
            set_error(error, kExpectedNumber, p.name);
            continue;
        }
        // Secured is a flag that store_instance_param does not know, so it is taken here. It is
        // rounded first: 0.4 leaves the instance readable, 0.6 secures it.
        if (p.id == kSecured)
            c->secured = std::lround(x) != 0;
        else if (!store_instance_param(c, p.id, x))
            warn_unsupported("Warning: parameter %s for capacitor ", p.name, instance_path(instance));
    }
    fill_and_scale(instance);
    // Only the plain "C" must have its own capacitance; a C_Model instance may get one from its
    // card or from its dimensions.
    if (instance->model && instance->model->descriptor == &gCapacitorDescriptor && !c->given[kC])
        set_error_text(error, "Capacitance not specified.");
    return 0;
}

bool store_model_param(CapacitorModel *m, int id, double x)
{
    switch (id) {
    case 1001: m->C = x; return true;
    case 1002: m->Cj = x; return true;
    case 1003: m->Cjsw = x; return true;
    case 1004: m->Length = x; return true;
    case 1005: m->Width = x; return true;
    case 1006: m->Narrow = x; return true;
    case 1007: m->TC1 = x; return true;
    case 1008: m->TC2 = x; return true;
    // The card states Celsius; converting here keeps each stored temperature in Kelvin.
    case 1009: m->Tnom = x + kCelsiusToKelvin; return true;
    case 1010: m->wBV = x; return true;
    default: return false;
    }
}

// The shared card builder calls the lambda to store parameters by id. A null result is passed on,
// while a failed range check only sets the error text and still returns the model.
ModelKnot *CreateCapacitorModelModel(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *model = create_model_card<CapacitorModel>(
        &gCapacitorModelDescriptor, name, anchor, count, params, error,
        [](CapacitorModel *m, int id, double x, const char *) { store_model_param(m, id, x); });
    if (!model)
        return nullptr;
    const CapacitorModel *m = static_cast<const CapacitorModel *>(model->model_data);
    // Zero passes each of these checks: fill_and_scale reads a C of 0 as unspecified, and a zero
    // width or length simply leaves out the area term. Narrow and the temperature coefficients are
    // not checked, so they may be negative.
    const struct {
        double value;
        const char *text;
    } checks[] = {{m->C, "Capacitance must be positive"},
                  {m->Cj, "Cj must be positive"},
                  {m->Cjsw, "Cjsw must be positive"},
                  {m->Width, "Default width must be positive"},
                  {m->Length, "Default length must be positive"}};
    for (const auto &check : checks)
        if (check.value < 0)
            set_error_text(error, check.text);
    return model;
}

// For a nonzero mode, instances without their own Temp pick up the present circuit temperature,
// and C_eff is computed again for each instance. Mode 0 leaves the records as they are.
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
        // The same condition as in StrangeCapacitorDC_Behavior: the nodes are marked only where a
        // breakdown voltage is there to be checked.
        if (c->wBV > 0) {
            mark_needs_waveform(p);
            mark_needs_waveform(n);
        }
        // Reserves the matrix elements for the node pair and keeps pointers to them in the stamp,
        // so later loads need no search.
        spGetAdmittance(gCircuit->Matrix, p, n, &c->stamp);
        describe_topology(p, n, 0);
    });
    return 0;
}

// Loads the admittance j·ω·C_eff with a zero real part. At 1 GHz, 1 pF gives about 6.28 mS.
int AC_LoadCapacitors(ModelKnot *first)
{
    double omega = device_omega();
    for_each_instance(first, [&](InstKnot *instance) {
        load_template_complex(record_of<CapacitorInstance>(instance)->stamp, 0.0,
                              omega * record_of<CapacitorInstance>(instance)->C_eff);
    });
    return 0;
}

int StrangeCapacitorDC_Behavior(ModelKnot *first, char **slots, int *next_slot, double *x)
{
    return collect_strange_warnings(first, slots, next_slot, x, [x](InstKnot *instance, auto warn) {
        CapacitorInstance *c = record_of<CapacitorInstance>(instance);
        // The absolute value covers both polarities, and a wBV of 0 turns the check off. With wBV
        // = 10, nodes at 3 V and −8 V differ by 11 V and warn; a difference of exactly 10 V does
        // not.
        if (c->wBV > 0 && std::fabs(x[node_of(instance, 0)] - x[node_of(instance, 1)]) > c->wBV)
            warn("Capacitor %s breakdown voltage exceeded");
    });
}

} // namespace

namespace {

// The instance parameter whose value a model parameter supplies when the
// instance leaves it out; 0 for the model's own Cj, Cjsw and Narrow.
int instance_param_of(int model_id)
{
    // Model wBV (1010) also falls to the default and ends with a zero derivative, as the breakdown
    // voltage has no part in C_eff.
    switch (model_id) {
    case 1001: return kC;
    case 1004: return kLength;
    case 1005: return kWidth;
    case 1007: return kTC1;
    case 1008: return kTC2;
    case 1009: return kTnom;
    default: return 0;
    }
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
    // A model id is translated to its instance id and the function calls itself once; instance ids
    // map to 0 here, so it goes no deeper. With TC1 given on the instance, id 1007 yields 0;
    // otherwise it yields the derivative for kTC1.
    if (int own = instance_param_of(id))
        return m && !c->given[own] ? capacitance_derivative(instance, own) : 0;
    double dT = c->Temp - c->Tnom;
    // The slope is the derivative of the scale by dT. As dT is Temp minus Tnom, the cases for Temp
    // and Tnom differ only in sign.
    double scale = temperature_factor(c->TC1, c->TC2, dT), slope = temperature_slope(c->TC1, c->TC2, dT);
    double unscaled = c->C + c->model_term;
    // The area and periphery term exists only for a positive length and width.
    bool area = m && c->Length > 0 && c->Width > 0;
    // These are the etched dimensions, as in fill_and_scale; the two formulas must change
    // together.
    double length = area ? c->Length - 2 * m->Narrow : 0, width = area ? c->Width - 2 * m->Narrow : 0;
    switch (id) {
    case kC: return scale;
    case kTemp: return unscaled * slope;
    case kTnom: return -unscaled * slope;
    case kTC1: return unscaled * dT;
    case kTC2: return unscaled * dT * dT;
    // A longer plate adds its etched width to the area and lengthens two edges, hence width·Cj +
    // 2·Cjsw. The case for the width mirrors this.
    case kLength: return area ? scale * (width * m->Cj + 2 * m->Cjsw) : 0;
    case kWidth: return area ? scale * (length * m->Cj + 2 * m->Cjsw) : 0;
    case 1002: return area ? scale * length * width : 0;
    case 1003: return area ? scale * 2 * (length + width) : 0;
    // Narrow shrinks both dimensions at twice its own rate, so the area falls by 2·(length +
    // width) and the periphery by 8 per unit. For an etched 9 by 4 µm plate the area part is −26
    // µm times Cj.
    case 1006: return area ? -scale * (2 * (length + width) * m->Cj + 8 * m->Cjsw) : 0;
    default: return 0;
    }
}

} // namespace

// A capacitor has no DC current, so only AC (0x20 without 0x4) has terms: the
// current j·ω·d·s·(V(p) − V(n)) leaves p and enters n.
int CapacitorSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    if (!record_of<CapacitorInstance>(instance) || !target.valid)
        return 5;
    double d;
    // A DC request or an unreadable change succeeds without adding anything, unlike the refusal
    // with 5 above for a missing record or an invalid mode.
    if (target.dc || !read_real(change, &d))
        return 0;
    int p = node_of(instance, 0), n = node_of(instance, 1);
    std::complex<double> i =
        std::complex<double>(0, device_omega() * d * capacitance_derivative(instance, id)) *
        (target.value(p) - target.value(n));
    target.add(p, -i);
    target.add(n, i);
    return 0;
}

namespace {

// Both descriptors share this table. No DC load is entered, which fits a device that is open at
// DC; entries not named here are zero.
CktDevDescriptor CapacitorCktDevDescriptor = {
    .Initialize = InitCapacitors,
    .AC_Load = AC_LoadCapacitors,
    .StrangeDC_Behavior = StrangeCapacitorDC_Behavior,
    .dI_dParam = netdev::dI_dParam_entry<CapacitorSensitivity>,
};

} // namespace

namespace netdev {

// The value is cleared before any test, so a refused query does not leave an old result behind. A
// secured instance refuses each id, not just some of them.
int QueryCapacitor(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    CapacitorInstance *c = record_of<CapacitorInstance>(instance);
    clear_value(value);
    if (what != 2)
        return 5;
    if (c->secured) {
        PrintErrorMessages(3, nullptr, "    Device parameters for C_Model `%s' are secured.\n        They are not readable.\n",
                           instance_path(instance));
        return 5;
    }
    // Indexed by parameter id, so the order must follow CapParam. C is answered with the effective
    // capacitance, including the area term and temperature scaling. The zeros fill slots 0, 8 and
    // 9, which the next test refuses.
    const double values[] = {0, c->C_eff, c->Temp, c->Tnom, c->TC1, c->TC2, c->Length, c->Width, 0, 0, c->wBV};
    if (id < kC || id > kBV || id == kSecured || id == kInitCond)
        return 5;
    set_real_value(value, values[id]);
    return 0;
}

int ModifyCapacitorParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    CapacitorInstance *c = record_of<CapacitorInstance>(instance);
    double x;
    if (!value || value->ndims != 0 || !read_real(value, &x))
        return 5;
    does_param_depend_on_time("device", instance_path(instance));
    // Secured cannot be altered after creation. A stored value also sets its given flag, so the
    // model no longer supplies that parameter, and a changed Temp stops following the circuit
    // temperature.
    if (id == kSecured || id == kInitCond || !store_instance_param(c, id, x))
        return 5;
    if (gCircuit && gCircuit->AlteringFrequency) {
        PrintErrorMessages(5, nullptr,
                           "    Improper frequency dependence in capacitor `%s'.\n    Use either the Y_Port, Z_Port or "
                           "S_Port device instead.\n",
                           instance_path(instance));
        return 5;
    }
    fill_and_scale(instance);
    // Needed although fill_and_scale can clear the flag too: it does so only when a temperature
    // coefficient is nonzero. The DC solution is left valid, since the capacitance does not enter
    // it.
    if (gCircuit)
        gCircuit->HB_SolutionValid = 0;
    return 0;
}

} // namespace netdev

// The counts 8 and 2 must match the rows of the tables beside them. Both descriptors share the
// instance functions and differ in their parameters and model functions.
DeviceDescriptor gCapacitorDescriptor = {
    "C", "Linear Two Terminal Capacitor", 8, CapacitorInstParams, 2, CapacitorTerminalNames, 0, nullptr,
    kClassLinear, CreateCapacitorInstance, CreateGenericModel, delete_record<CapacitorInstance>, DestroyGenericModel,
    SetUpCapacitors, ModifyNetDeviceParamById, QueryNetDeviceById, &CapacitorCktDevDescriptor, 0, 0, 0, 0, 0, kDeviceMarker};
// The address of this object is what model_of compares to recognize a C_Model card.
DeviceDescriptor gCapacitorModelDescriptor = {
    "C_Model", "Linear Two Terminal Capacitor with Model", 10, CapacitorWithModelInstParams, 2,
    CapacitorTerminalNames, 10, CapacitorModelParams, kClassLinear, CreateCapacitorInstance,
    CreateCapacitorModelModel, delete_record<CapacitorInstance>, destroy_model_card<CapacitorModel>,
    SetUpCapacitors, ModifyNetDeviceParamById, QueryNetDeviceById, &CapacitorCktDevDescriptor, 0, 0, 0, 0, 0,
    kDeviceMarker};
