// Voltage-controlled switch "SwitchV" and "SwitchV_Model": a conductance
// between p and n set by the control voltage between vcp and vcn. Below V1 it
// is 1/R1, above V2 1/R2, and in between ln R moves from ln R1 to ln R2 along
// two parabolas that meet with equal slope halfway and leave both ends flat.
// The model kind may take any of the four values from a model card.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <span>
#include <vector>

#include "devices/kind_registry.h"
#include "devices/spectral_support.h"
#include "devices/transient_support.h"
#include "devices/device_support.h"
#include "devices/network/netdevices.h"
#include "devices/nonlinear_support.h"
#include "devices/param_fields.h"
#include "fourier/fourier.h"
#include "sparse/block_loads.h"
#include "sparse/block_nonlinear.h"
#include "utils/units.h"
#include "qcl/qcl.h"

using namespace devices;

extern DeviceDescriptor gVswitchDescriptor, gVswitchWithModelDescriptor;

namespace {

struct SwitchModel {
    char *name;
    double R1, V1, R2, V2;
};

struct SwitchInstance {
    // As given (or the defaults), and the values in force after the model's
    // values are taken and the pair is put in order (V1 < V2).
    double R1, V1, R2, V2;
    double eR1, eV1, eR2, eV2;
    // The conductance's slope in the control voltage at the last DC load or
    // operating point, the terminal voltage at the last operating point.
    double dGop, Vop;
    // The nodes p, n, vcp, vcn and, per coupling (the conductance, the
    // current's slope in the control voltage), its small-signal value and
    // template: what the kit's loads read. The switch has no charges. AC
    // stamps the conductance as the last DC load or operating point left it
    // and the control stamp as dGop Vop.
    int node[4];
    double G[2];
    std::array<double, 0> C;
    bool activeG[2];
    std::array<bool, 0> activeC;
    ElementTemplate tmplG[2];
    std::array<ElementTemplate, 0> tmplC;
    int tranState;
    int p, n, cp, cn;
    bool R1_given, V1_given, R2_given, V2_given;
};

#define SI(id, member, ...) ZV_FIELD(SwitchInstance, id, Real, member, ZV_GIVEN(SwitchInstance, member##_given), __VA_ARGS__)
// A query answers the values in force.
const ParamField kSwitchFields[] = {
    SI(1, R1, .step = 1, .read_offset = offsetof(SwitchInstance, eR1), .initial = 1),
    SI(2, V1, .step = 1, .read_offset = offsetof(SwitchInstance, eV1)),
    SI(3, R2, .step = 1, .read_offset = offsetof(SwitchInstance, eR2), .initial = 1e6),
    SI(4, V2, .step = 1, .read_offset = offsetof(SwitchInstance, eV2)),
};
#undef SI

#define SM(id, member, ...) ZV_FIELD(SwitchModel, id, Real, member, {}, __VA_ARGS__)
const ParamField kSwitchModelFields[] = {
    SM(1001, R1, .initial = 1),
    SM(1002, V1),
    SM(1003, R2, .initial = 1e6),
    SM(1004, V2),
};
#undef SM

const FieldMap kSwitchFieldMap = {.instance = kSwitchFields};
const FieldMap kSwitchModelFieldMap = {.instance = kSwitchFields, .model = kSwitchModelFields};

constexpr unsigned kSwitchAttributes =
    kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable;

ParamDef VswitchInstParams[] = {
    {1, "R1", 0, "Resistance at voltage 1", kSwitchAttributes, gOhms, kTypeReal},
    {2, "V1", 0, "Voltage 1", kSwitchAttributes, gVolts, kTypeReal},
    {3, "R2", 0, "Resistance at voltage 2", kSwitchAttributes, gOhms, kTypeReal},
    {4, "V2", 0, "Voltage 2", kSwitchAttributes, gVolts, kTypeReal},
};
ParamDef VswitchModelParams[] = {
    {1001, "R1", 0, "Resistance at voltage 1", kSwitchAttributes, gOhms, kTypeReal},
    {1002, "V1", 0, "Voltage 1", kSwitchAttributes, gVolts, kTypeReal},
    {1003, "R2", 0, "Resistance at voltage 2", kSwitchAttributes, gOhms, kTypeReal},
    {1004, "V2", 0, "Voltage 2", kSwitchAttributes, gVolts, kTypeReal},
};
const char *VswitchTerminalNames[] = {"p", "n", "vcp", "vcn"};

constexpr const char *kSameVoltages = "Switching voltages V1 and V2 cannot be the same.";
constexpr const char *kNotPositive = "Value of `%s' should be greater than zero.\n";

SwitchModel *model_record(const ModelKnot *model)
{
    if (!model || model->descriptor != &gVswitchWithModelDescriptor)
        return nullptr;
    return static_cast<SwitchModel *>(model->model_data);
}

// The values in force: what the instance gave, else its model's (a
// SwitchV_Model), else the defaults; then V1 below V2, each resistance
// staying with its voltage.
void fill_in_from_model(InstKnot *instance)
{
    SwitchInstance *s = record_of<SwitchInstance>(instance);
    const SwitchModel *m = model_record(instance->model);
    s->eR1 = s->R1_given || !m ? s->R1 : m->R1;
    s->eV1 = s->V1_given || !m ? s->V1 : m->V1;
    s->eR2 = s->R2_given || !m ? s->R2 : m->R2;
    s->eV2 = s->V2_given || !m ? s->V2 : m->V2;
    if (s->eV1 > s->eV2) {
        std::swap(s->eV1, s->eV2);
        std::swap(s->eR1, s->eR2);
    }
}

struct Law {
    double G, dG, d2G;
};

// The conductance and its first two slopes at control voltage vc.
Law switch_law(const SwitchInstance *s, double vc)
{
    if (vc < s->eV1)
        return {1 / s->eR1, 0, 0};
    if (vc > s->eV2)
        return {1 / s->eR2, 0, 0};
    const double span = s->eV2 - s->eV1, r = (vc - s->eV1) / span, k = std::log(s->eR2 / s->eR1);
    double w, dw, d2w;
    if (r < 0.5) {
        w = 2 * r * r;
        dw = 4 * (vc - s->eV1) / (span * span);
        d2w = 4 / (span * span);
    } else {
        w = 1 - 2 * (r - 1) * (r - 1);
        dw = 4 * (s->eV2 - vc) / (span * span);
        d2w = -4 / (span * span);
    }
    // G = exp(-ln R), ln R = ln R1 + w k.
    const double G = std::exp(-(std::log(s->eR1) + w * k));
    const double dG = -G * k * dw;
    return {G, dG, -k * (dG * dw + G * d2w)};
}

double pair_voltage(const double *x, int a, int b) { return (a ? x[a] : 0.0) - (b ? x[b] : 0.0); }

// Creation: the shorted pairs drop the instance; R1 and R2 must be above
// zero (stored all the same, so the message names each); V1 and V2 equal,
// also both left at 0, leave no switching range.
int CreateVswitchInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (node_of(instance, 0) == node_of(instance, 1) || node_of(instance, 2) == node_of(instance, 3)) {
        if (!gCircuit || !gCircuit->IgnoreShorts)
            PrintErrorMessages(kLevelWarning, nullptr, "   SwitchV %s is shorted.\n\n", instance_path(instance));
        return 0;
    }
    SwitchInstance *s = new_record<SwitchInstance>(instance);
    if (!s)
        return 0;
    for (int k = 0; k < 4; ++k)
        s->node[k] = node_of(instance, k);
    apply_defaults(kSwitchFields, s);
    create_from_params(
        kSwitchFields, s, param_views(count, params), error, [](const DeviceParamView &) { return false; },
        [&](const DeviceParamView &p) {
            if (gCircuit && gCircuit->GiveAllWarnings)
                warn_unsupported("Warning: parameter %s for SwitchV ", p.name, instance_path(instance));
        });
    if (s->R1_given && !(s->R1 > 0))
        set_error(error, kNotPositive, "R1");
    if (s->R2_given && !(s->R2 > 0))
        set_error(error, kNotPositive, "R2");
    fill_in_from_model(instance);
    if (s->eV1 == s->eV2)
        set_error_text(error, kSameVoltages);
    s->G[0] = 1 / s->eR1;
    return 0;
}

// The model card stores what it is given; R1 and R2 are held to the
// instance's rule (above zero), V1 and V2 must differ.
ModelKnot *CreateVswitchModel(const char *name, ModelKnot *anchor, int count, ip_param *params, char **error)
{
    ModelKnot *model = create_model_card<SwitchModel>(
        &gVswitchWithModelDescriptor, kSwitchModelFields, name, anchor, count, params, error,
        [](SwitchModel *m, int id, double x, const char *parameter) {
            if (store_real(kSwitchModelFields, m, id, x) == StoreResult::UnknownId && gCircuit &&
                !gCircuit->GiveAllWarnings) {
                status_printf("Warning: parameter %s for SwitchV_Model ", parameter);
                status_printf("%s is not currently supported.\n", m->name);
            }
        });
    if (!model)
        return nullptr;
    const SwitchModel *m = model_record(model);
    if (!(m->R1 > 0))
        set_error(error, kNotPositive, "R1");
    if (!(m->R2 > 0))
        set_error(error, kNotPositive, "R2");
    if (m->V1 == m->V2)
        set_error_text(error, kSameVoltages);
    return model;
}

int SetUpVswitch(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    SparseMatrix *matrix = gCircuit->Matrix;
    int status = 0;
    for_each_instance(first, [&](InstKnot *instance) {
        SwitchInstance *s = record_of<SwitchInstance>(instance);
        s->p = node_of(instance, 0);
        s->n = node_of(instance, 1);
        s->cp = node_of(instance, 2);
        s->cn = node_of(instance, 3);
        s->node[0] = s->p;
        s->node[1] = s->n;
        s->node[2] = s->cp;
        s->node[3] = s->cn;
        s->activeG[0] = s->activeG[1] = true;
        int code = spGetAdmittance(matrix, s->p, s->n, &s->tmplG[0]);
        if (!code)
            code = spGetQuartet(matrix, s->p, s->n, s->cp, s->cn, &s->tmplG[1]);
        if (!code)
            code = spbMakeQuartetBlocksFull(matrix, &s->tmplG[0]);
        if (!code)
            code = spbMakeQuartetBlocksFull(matrix, &s->tmplG[1]);
        if (code)
            status = std::max(status, code);
        describe_topology(s->p, s->n, 1);
        for (int node : {s->p, s->n, s->cp, s->cn})
            mark_needs_waveform(node);
    });
    if (status)
        gCircuit->ErrorLevel = std::max(gCircuit->ErrorLevel, status);
    return status;
}

// The current from p to n is G(vc) vs: the conductance stamps G, the control
// pair the slope of that current, dG/dvc vs.
int load_at(ModelKnot *first, const double *x, double *rhs, double *scale, bool load)
{
    for_each_instance(first, [&](InstKnot *instance) {
        SwitchInstance *s = record_of<SwitchInstance>(instance);
        const double vs = pair_voltage(x, s->p, s->n), vc = pair_voltage(x, s->cp, s->cn);
        const Law g = switch_law(s, vc);
        s->G[0] = g.G;
        s->dGop = g.dG;
        add_dc_current(rhs, scale, s->p, s->n, g.G * vs);
        rhs[0] = scale[0] = 0;
        if (load) {
            load_template(s->tmplG[0], g.G);
            load_template(s->tmplG[1], g.dG * vs);
        }
    });
    return 0;
}

int DC_LoadVswitch(ModelKnot *first, int load)
{
    return load_at(first, device_dc_solution(), device_dc_rhs(), device_current_scale(), load != 0);
}
int PWL_LoadVswitch(ModelKnot *first) { return DC_LoadVswitch(first, 1); }

// The switch's branch table: one current branch p-n, G(vc) vs, coupled to
// the switched voltage (the conductance G) and to the control voltage (the
// slope dG/dvc vs). Harmonic balance and the sideband system sample it over
// the period through the kit's loads.
struct SwitchKind {
    using Model = SwitchInstance;
    using Instance = SwitchInstance;
    struct Results {
        double G, dG, vs;
    };
    static constexpr const char *kName = "SwitchV";
    static constexpr int kNodeCount = 4, kVarCount = 2, kBranchCount = 1, kChargeCount = 0, kMarkedBranches = 0;
    static constexpr nonlinear::NodePair kVarNodes[kVarCount] = {{0, 1}, {2, 3}};
    static constexpr nonlinear::NodePair kBranchNodes[kBranchCount] = {{0, 1}};
    static constexpr std::array<nonlinear::NodePair, 0> kChargeNodes{};
    static constexpr nonlinear::Coupling kCurrentCouplings[] = {{0, 0}, {0, 1}};
    static constexpr std::array<nonlinear::Coupling, 0> kChargeCouplings{};

    // The instance carries its values in force itself.
    static Model *model_of(Instance *d) { return d; }
    static bool ready(const Instance *) { return true; }
    static bool spectral(const Instance *) { return true; }
    static void evaluate(const double *v, Results *r, const Instance *d, const Model *, int)
    {
        const Law g = switch_law(d, v[1]);
        *r = {g.G, g.dG, v[0]};
    }
    static double current(const Results &r, int) { return r.G * r.vs; }
    static double current_slope(const Results &r, int, int var) { return var == 0 ? r.G : r.dG * r.vs; }
    static double charge(const Results &, int) { return 0; }
    static double charge_slope(const Results &, int, int) { return 0; }
    // AC takes the control stamp as the slope of the last DC load or
    // operating point at the operating point's terminal voltage.
    static void small_signal(Instance *d, const Results &r)
    {
        d->dGop = r.dG;
        d->Vop = r.vs;
    }
    // The report: the current from p to n at every level, its power from
    // level 2 and the terminal voltage from level 3.
    static constexpr int kReportCounts[4] = {3, 3, 2, 1};
    static constexpr const char *kReportNames[3] = {"Is", "Power", "Vs"};
    static void report(const Instance *, const Model *, const Results &r, const double *, double *values)
    {
        const double Is = r.G * r.vs;
        values[0] = Is;
        values[1] = Is * r.vs;
        values[2] = r.vs;
    }
    static bool ac_coupling(Instance *d, const Model *, int k, double)
    {
        if (k != 1)
            return false;
        load_template(d->tmplG[1], d->dGop * d->Vop);
        return true;
    }
};

// The value a parameter id names in the instance's values in force, or in
// the model card; null for another id.
double *parameter_field(SwitchInstance *s, SwitchModel *m, int id)
{
    switch (id) {
    case 1: return &s->R1;
    case 2: return &s->V1;
    case 3: return &s->R2;
    case 4: return &s->V2;
    case 1001: return m ? &m->R1 : nullptr;
    case 1002: return m ? &m->V1 : nullptr;
    case 1003: return m ? &m->R2 : nullptr;
    case 1004: return m ? &m->V2 : nullptr;
    default: return nullptr;
    }
}

bool instance_gave(const SwitchInstance *s, int id)
{
    switch (id) {
    case 1: return s->R1_given;
    case 2: return s->V1_given;
    case 3: return s->R2_given;
    case 4: return s->V2_given;
    default: return false;
    }
}

// The parameter derivatives of the conductance and of the current's control
// slope, by a central difference (a step relative to the value, or to 1 V or
// 1 Ohm for a value of 0). A model parameter the instance gave itself does
// not reach it.
bool parameter_slopes(InstKnot *instance, int id, double vc, double *dG, double *d_dG)
{
    SwitchInstance *s = record_of<SwitchInstance>(instance);
    SwitchModel *m = model_record(instance->model);
    double *field = parameter_field(s, m, id);
    if (!field)
        return false;
    *dG = *d_dG = 0;
    if (id > 1000 && instance_gave(s, id - 1000))
        return true;
    constexpr double kRelativeStep = 1e-6;
    const double value = *field, h = kRelativeStep * (value != 0 ? std::fabs(value) : 1.0);
    *field = value + h;
    fill_in_from_model(instance);
    const Law up = switch_law(s, vc);
    *field = value - h;
    fill_in_from_model(instance);
    const Law down = switch_law(s, vc);
    *field = value;
    fill_in_from_model(instance);
    *dG = (up.G - down.G) / (2 * h);
    *d_dG = (up.dG - down.dG) / (2 * h);
    return true;
}

// The change of the current for a change d of a parameter: at DC dG vs, in
// AC the change of the small-signal stamps applied to the AC voltages.
int VswitchSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    SwitchInstance *s = record_of<SwitchInstance>(instance);
    if (!s || !target.valid)
        return kRefused;
    double d;
    if (!read_real(change, &d))
        return 0;
    const double *x = device_dc_solution();
    if (!x)
        return 0;
    const double vs = pair_voltage(x, s->p, s->n), vc = pair_voltage(x, s->cp, s->cn);
    double dG, d_dG;
    if (!parameter_slopes(instance, id, vc, &dG, &d_dG))
        return kRefused;
    std::complex<double> i;
    if (target.dc)
        i = d * dG * vs;
    else
        i = d * (dG * (target.value(s->p) - target.value(s->n)) +
                 d_dG * vs * (target.value(s->cp) - target.value(s->cn)));
    target.add(s->p, -i);
    target.add(s->n, i);
    return 0;
}

// The shift of the small-signal stamps with the operating point: the
// conductance moves by dG dvc and the control stamp dG vs by
// (d2G vs dvc + dG dvs), both applied to the AC voltages.
int Vswitch_dI_dOpPoint(InstKnot *instance, int)
{
    CircuitData *c = gCircuit;
    SwitchInstance *s = record_of<SwitchInstance>(instance);
    ComplexPair *rhs = device_ac_rhs();
    const double *x = device_dc_solution();
    if (!c || !s || !c->SensitivityVector || !c->AC_Solution || !rhs || !x)
        return 0;
    const double dvs = pair_voltage(c->SensitivityVector, s->p, s->n),
                 dvc = pair_voltage(c->SensitivityVector, s->cp, s->cn);
    if (dvs == 0 && dvc == 0)
        return 0;
    const double vs = pair_voltage(x, s->p, s->n);
    const Law g = switch_law(s, pair_voltage(x, s->cp, s->cn));
    const std::complex<double> Xs = entry(c->AC_Solution, s->p) - entry(c->AC_Solution, s->n),
                               Xc = entry(c->AC_Solution, s->cp) - entry(c->AC_Solution, s->cn);
    const std::complex<double> I = g.dG * dvc * Xs + (g.d2G * vs * dvc + g.dG * dvs) * Xc;
    for (auto [row, sign] : {std::pair{s->p, -1.0}, std::pair{s->n, 1.0}})
        if (row > 0) {
            rhs[row].re += sign * I.real();
            rhs[row].im += sign * I.imag();
        }
    return 0;
}

int QueryVswitch(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    SwitchInstance *s = record_of<SwitchInstance>(instance);
    if (!s)
        return kRefused;
    if (what == kQueryParamValue) {
        if (id > 1000) {
            const SwitchModel *m = model_record(instance->model);
            return m ? query_field(kSwitchModelFields, m, id, value) : kRefused;
        }
        return query_field(kSwitchFields, s, id, value);
    }
    if (what == kQueryTerminalNode && terminal >= 0 && terminal < 4) {
        set_integer_value(value, node_of(instance, terminal));
        return 0;
    }
    return kRefused;
}

int QueryVswitchModel(ModelKnot *model, int id, ip_pvalue *value)
{
    const SwitchModel *m = model_record(model);
    return m ? query_field(kSwitchModelFields, m, id, value) : kRefused;
}

// After a change the values in force are formed again; a change made while
// the frequency is being altered cannot be followed.
int refresh_after_change(std::span<InstKnot *const> targets, InstKnot *named)
{
    for (InstKnot *target : targets)
        fill_in_from_model(target);
    if (gCircuit && gCircuit->AlteringFrequency) {
        PrintErrorMessages(kLevelError, place("device `%s'", instance_path(named)).c_str(),
                           "    Improper frequency dependence in SwitchV parameter.\n"
                           "    Use the Y_Port, Z_Port or S_Port device instead.");
        return kRefused;
    }
    if (gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    return 0;
}

bool acceptable(int id, const ip_pvalue *value, double stored, bool *same)
{
    double x;
    if (!read_real(value, &x))
        return false;
    if ((id % 1000 == 1 || id % 1000 == 3) && !(x > 0))
        return false;
    *same = x == stored;
    return true;
}

int ModifyVswitchModelParam(ModelKnot *model, int id, ip_pvalue *value)
{
    SwitchModel *m = model_record(model);
    const ParamField *row = m ? find_field(kSwitchModelFields, id) : nullptr;
    bool same = false;
    if (!row || !acceptable(id, value, real_field(*row, m), &same))
        return kRefused;
    if (same)
        return 0;
    does_param_depend_on_time("model", m->name);
    if (modify_field(kSwitchModelFields, m, id, value, nullptr) != 0)
        return kRefused;
    std::vector<InstKnot *> targets;
    for_each_instance_of(model, [&](InstKnot *instance) { targets.push_back(instance); });
    return targets.empty() ? 0 : refresh_after_change(targets, targets.front());
}

int ModifyVswitchParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    if (id > 1000)
        return instance->model ? ModifyVswitchModelParam(instance->model, id, value) : kRefused;
    SwitchInstance *s = record_of<SwitchInstance>(instance);
    double *field = s ? parameter_field(s, nullptr, id) : nullptr;
    bool same = false;
    if (!field || !acceptable(id, value, *field, &same))
        return kRefused;
    if (same)
        return 0;
    does_param_depend_on_time("device", instance_path(instance));
    if (modify_field(kSwitchFields, s, id, value, nullptr) != 0)
        return kRefused;
    return refresh_after_change(std::span(&instance, 1), instance);
}

TranDescriptor VswitchTranDescriptor = {.Load = tran_load_as_dc<DC_LoadVswitch>};

// The DC load (which keeps the conductance and its slope for AC) and the
// transient (the DC load at each point) stay the switch's own, beside its
// sensitivities; every other slot is the kit's.
struct SwitchTables {
    constexpr void operator()(CktDevDescriptor &table) const { table.TransientTable = &VswitchTranDescriptor; }
};
CktDevDescriptor VswitchCktDevDescriptor = nonlinear::analysis_table<SwitchKind, nonlinear::PwlPass::None>(
    {
        .DC_Load = DC_LoadVswitch,
        .PWL_Load = PWL_LoadVswitch,
        .dI_dParam = netdev::dI_dParam_entry<VswitchSensitivity>,
        .dI_dOpPoint = Vswitch_dI_dOpPoint,
    },
    SwitchTables{});

} // namespace

DeviceDescriptor gVswitchDescriptor = {
    .name = "SwitchV",
    .description = "Voltage controlled switch",
    .instanceParamCount = (int)std::size(VswitchInstParams),
    .instanceParams = VswitchInstParams,
    .terminalCount = 4,
    .terminalNames = VswitchTerminalNames,
    .classWord = kClassNonlinear,
    .CreateInstance = CreateVswitchInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = destroy_record,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpVswitch,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &VswitchCktDevDescriptor,
};

DeviceDescriptor gVswitchWithModelDescriptor = {
    .name = "SwitchV_Model",
    .description = "Voltage controlled switch model",
    .instanceParamCount = (int)std::size(VswitchInstParams),
    .instanceParams = VswitchInstParams,
    .terminalCount = 4,
    .terminalNames = VswitchTerminalNames,
    .modelParamCount = (int)std::size(VswitchModelParams),
    .modelParams = VswitchModelParams,
    .classWord = kClassNonlinear,
    .CreateInstance = CreateVswitchInstance,
    .CreateModel = CreateVswitchModel,
    .DestroyInstance = destroy_record,
    .DestroyModel = destroy_model_card<SwitchModel>,
    .SetUp = SetUpVswitch,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &VswitchCktDevDescriptor,
};

const devices::KindRegistration devices::kSwitchVKind = {
    .name = "SwitchV",
    .descriptor = &gVswitchDescriptor,
    .fields = &kSwitchFieldMap,
    .query = QueryVswitch,
    .modify = ModifyVswitchParam,
};
const devices::KindRegistration devices::kSwitchVModelKind = {
    .name = "SwitchV_Model",
    .descriptor = &gVswitchWithModelDescriptor,
    .fields = &kSwitchModelFieldMap,
    .query = QueryVswitch,
    .modify = ModifyVswitchParam,
    .query_model = QueryVswitchModel,
    .modify_model = ModifyVswitchModelParam,
};
