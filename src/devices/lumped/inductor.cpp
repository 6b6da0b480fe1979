// Linear inductor "L" with series resistance. Every inductor carries a branch
// equation V(p) - V(n) = (R + jωL)·I, so its current is an unknown that the
// mutual inductance can couple.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "devices/env_noise.h"
#include "devices/kind_registry.h"
#include "devices/spectral_support.h"
#include "devices/transient_support.h"
#include "devices/device_support.h"
#include "devices/network/netdevices.h"
#include "devices/param_fields.h"
#include "utils/units.h"
#include "qcl/qcl.h"

using namespace devices;

namespace {

struct InductorInstance {
    double inductance;
    double R;
    double nominal;
    double Temp, Tnom, TC1, TC2;
    int branch;
    // The branch's own diagonal, as a one-element template (the harmonic
    // balance loads take its element, Plus1).
    ElementTemplate branch_stamp;
    ElementTemplate matrix;
    double InitCond;
    int transient_state;
    // The impedance over the harmonic-balance frequencies when L or R is an
    // expression of freq (made at the first harmonic-balance load).
    FollowedResponse *follow;
    int follow_state; // follows_frequency's: 0 until the first load
    bool InitCond_given, Temp_given, Tnom_given, noise;
};

// L holds the nominal inductance; the query answers the temperature-scaled
// one. InitCond and Noise are read at creation only.
#define LI(id, type, member, given, ...) ZV_FIELD(InductorInstance, id, type, member, given, __VA_ARGS__)
#define LI_GIVEN(member) ZV_GIVEN(InductorInstance, member)
const ParamField kInductorFields[] = {
    LI(1, Real, nominal, {}, .read_offset = offsetof(InductorInstance, inductance)),
    LI(2, Real, R, {}),
    LI(3, Real, Temp, LI_GIVEN(Temp_given), .flags = kFieldCelsius | kFieldNotBelowZeroK | kFieldCircuitTemperature),
    LI(4, Real, Tnom, LI_GIVEN(Tnom_given), .flags = kFieldCelsius, .initial = kDefaultTnom),
    LI(5, Real, TC1, {}),
    LI(6, Real, TC2, {}),
    LI(7, Real, InitCond, LI_GIVEN(InitCond_given), .flags = kFieldCreateOnly),
    LI(8, Boolean, noise, {}, .flags = kFieldCreateOnly, .initial = 1),
};
#undef LI
#undef LI_GIVEN

const FieldMap kInductorFieldMap = {.instance = kInductorFields};

ParamDef InductorInstParams[] = {
    {1, "L", 0, "Inductance",
     kParamSettable | kParamModifiable | kParamReadable | kParamRequired | kParamDifferentiable, gHenries, kTypeReal},
    {2, "R", 0, "Series Resistance",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable, gOhms, kTypeReal},
    {3, "Temp", 0, "Temperature of inductor in degrees Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gCelsius, kTypeReal},
    {4, "Tnom", 0, "Nominal temperature of inductor in degrees Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gCelsius, kTypeReal},
    {5, "TC1", 0, "Temperature coefficient; per degree Celsius ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable,
     gPerDegreeC, kTypeReal},
    {6, "TC2", 0, "Temperature coefficient; per degree Celsius squared ",
     kParamSettable | kParamModifiable | kParamReadable | kParamAffectsDC | kParamDifferentiable, gPerDegreeCSqrd,
     kTypeReal},
    {7, "InitCond", 0, "initial current for transient analysis",
     kParamSettable | kParamModifiable | kParamReadable, gAmperes, kTypeReal},
    {8, "Noise", 0, "Noise generation on/off", kParamSettable, nullptr, kTypeBoolean},
};

const char *InductorTerminalNames[] = {"p", "n"};

// The inductance at the instance's temperature. It is formed from the nominal
// value every time, so that coefficients changed back to zero leave no old
// scaling behind.
void tscale_l(InductorInstance *l)
{
    l->inductance = l->nominal;
    if (l->TC1 == 0 && l->TC2 == 0)
        return;
    double dT = l->Temp - l->Tnom;
    l->inductance = l->nominal * temperature_factor(l->TC1, l->TC2, dT);
    if (gCircuit)
        gCircuit->HB_SolutionValid = 0;
}

int CreateInductorInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   Inductor %s is shorted.\n\n"))
        return 0;
    InductorInstance *l = new_pooled_record<InductorInstance>(instance);
    if (!l)
        return 0;
    apply_defaults(kInductorFields, l);
    create_from_params(
        kInductorFields, l, ParamViews(count, params), error,
        [&](const DeviceParamView &p) {
            // Noise is on for any value that rounds to nonzero.
            long v;
            if (p.id != 8 || !read_rounded(p.value, &v))
                return false;
            l->noise = v != 0;
            return true;
        },
        [&](const DeviceParamView &p) {
            warn_unsupported("Warning: parameter %s for inductor ", p.name, instance_path(instance));
        });
    tscale_l(l);
    return 0;
}

// The inductors of every model of the kind, with their records (the branch
// rows are reserved for all of them, so all of them are set up and loaded).
template <typename Visit> void for_each_inductor(ModelKnot *first, Visit visit)
{
    for_each_instance(first, [&](InstKnot *instance) { visit(instance, record_of<InductorInstance>(instance)); });
}

int InitInductors(ModelKnot *first, int mode, int)
{
    if (mode == 0)
        return 0;
    for_each_inductor(first, [](InstKnot *, InductorInstance *l) {
        if (!l->Temp_given)
            l->Temp = circuit_temperature();
        tscale_l(l);
    });
    return 0;
}

int PreSetUpInductors(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        record_of<InductorInstance>(instance)->branch = reserve_branch();
    });
    return 0;
}

int SetUpInductors(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_inductor(first, [](InstKnot *instance, InductorInstance *l) {
        int p = node_of(instance, 0), n = node_of(instance, 1);
        describe_topology(p, n, l->R == 0 ? 2 : 1);
        l->branch = bind_branch(l->branch, instance_path(instance));
        spGetOnes(gCircuit->Matrix, p, n, l->branch, &l->matrix);
        spGetSingle(gCircuit->Matrix, l->branch, l->branch, &l->branch_stamp);
    });
    return 0;
}

int DC_LoadInductors(ModelKnot *first, int load_matrix)
{
    double *x = device_dc_solution(), *f = device_dc_rhs(), *m = device_current_scale();
    if (!x || !f || !m)
        return 0;
    for_each_inductor(first, [&](InstKnot *instance, InductorInstance *l) {
        int p = node_of(instance, 0), n = node_of(instance, 1), b = l->branch;
        double I = x[b];
        add_dc_current(f, m, p, n, I);
        f[b] += l->R * I - (x[p] - x[n]);
        m[b] += std::fabs(l->R * I) + std::fabs(x[p]) + std::fabs(x[n]);
        if (load_matrix) {
            load_template(l->matrix, 1.0);
            load_template(l->branch_stamp, -l->R);
        }
    });
    return 0;
}

// Harmonic balance: the branch row v(p) - v(n) - (R + j w_k L) I = 0.
// The impedance R + j 2 pi f L at entry k of the list being walked.
int read_inductor(void *device, int, double hz, std::complex<double> *matrix)
{
    const InductorInstance *l = static_cast<const InductorInstance *>(device);
    matrix[0] = {l->R, 6.283185307179586 * hz * l->inductance};
    return 0;
}

// An inductor whose L or R is an expression of freq: its branch row
// v(p) - v(n) - Z(w_k) I = 0 at every frequency.
bool follow_inductor(InstKnot *instance, InductorInstance &l, const SpectralStamps &stamps, int *status)
{
    return follow_two_terminal<read_inductor>(instance, l, &l.matrix, l.branch_stamp.Plus1, l.branch, stamps, status);
}

int PWL_LoadInductors(ModelKnot *first) { return DC_LoadInductors(first, 1); }

// The flux L·I in the branch row, with the series R; at the first iteration
// of a run from initial conditions, I is InitCond.
Inductance inductor_flux(const InstKnot *instance, const InductorInstance &l)
{
    return {node_of(instance, 0), node_of(instance, 1), l.branch, l.inductance, l.R,
            l.InitCond_given ? &l.InitCond : nullptr, &l.matrix, &l.branch_stamp};
}

TranDescriptor InductorTranDescriptor = {.state_count = 1,
                                         .SetUp = tran_set_up_states<InductorInstance>,
                                         .Load = tran_load_inductances<InductorInstance, inductor_flux>};

// The ones of the inductor's branch and -(R + j w L) on its diagonal.
constexpr auto inductor_stamps = [](const InstKnot *instance, const InductorInstance &l, const auto &stamps) -> bool {
    return stamps.ones(l.matrix, node_of(instance, 0), node_of(instance, 1), l.branch) &&
           stamps.diagonal(l.branch_stamp, l.branch, {&l.R, false, true}, {&l.inductance, true, true});
};

// The series resistance's thermal noise: a voltage of density 4kT R in the
// branch row.
NoiseSource inductor_noise(const InstKnot *, const InductorInstance &l)
{
    return {l.branch, 0, kBoltzmann4 * l.Temp * l.R, l.noise && l.R != 0};
}

// The series resistance's thermal noise, a voltage in the branch row, at
// every sideband: 4kT R there, with R at each sideband's own frequency when
// it follows freq.
bool follow_inductor_noise(InstKnot *instance, InductorInstance &l, SpectralVector ***adjoint,
                           ComplexPair **correlation, int count, int *status)
{
    return !l.noise || follow_thermal_noise<read_inductor>(instance, l, l.Temp, l.branch, 0, true, adjoint,
                                                           correlation, count, status);
}

// An inductor converts no frequency: its nodes and branch row share one.
SharedRows inductor_rows(InstKnot *instance)
{
    const InductorInstance *l = record_of<InductorInstance>(instance);
    return two_terminal_rows(instance, l ? l->branch : 0);
}

const char *const InductorDcopNames[] = {"I"};

void dcopLoadInductor(ModelKnot *, InstKnot *instance, int level, const double *x, double *values)
{
    if (level >= 1 && level <= 4)
        values[0] = x[record_of<InductorInstance>(instance)->branch];
}

DcopDevDescriptor InductorDcopDevDescriptor = {{1, 1, 1, 1}, InductorDcopNames, dcopLoadInductor};

// The branch row reads V(p) - V(n) - (R + j w L) I = 0, so a change d of L
// (temperature-scaled like the inductance) adds j w d I to it and a change
// of R adds d I; at DC only R acts.
int InductorSensitivity(InstKnot *instance, int id, const int *, int, int mode, const ip_pvalue *change)
{
    netdev::SensitivityTarget target(mode);
    InductorInstance *l = record_of<InductorInstance>(instance);
    if (!l || !target.valid)
        return kRefused;
    double d;
    if (!read_real(change, &d))
        return 0;
    std::complex<double> I = target.value(l->branch);
    if (id == 2) {
        target.add(l->branch, d * I);
    } else if (id == 1 && !target.dc) {
        double scale = l->nominal != 0 ? l->inductance / l->nominal : 1.0;
        target.add(l->branch, std::complex<double>(0, device_omega() * d * scale) * I);
    }
    return 0;
}

CktDevDescriptor InductorCktDevDescriptor = {
    .PreSetUp = PreSetUpInductors,
    .Initialize = InitInductors,
    .DC_Load = DC_LoadInductors,
    .PWL_Load = PWL_LoadInductors,
    .AC_Load = ac_load_stamps<InductorInstance, inductor_stamps>,
    .SpectralLoad = spectral_load_with_env_noise<spectral_load_stamps<InductorInstance, inductor_stamps, follow_inductor>,
                                                 InductorInstance, inductor_noise>,
    .SSSpectralLoad = sideband_load_stamps<InductorInstance, inductor_stamps, follow_inductor>,
    .dI_dParam = netdev::dI_dParam_entry<InductorSensitivity>,
    .LinearNoise = linear_noise_sources<InductorInstance, inductor_noise>,
    .SpectralNoise = spectral_noise_sources<InductorInstance, inductor_noise, follow_inductor_noise>,
    .FM_Noise = fm_noise_sources<InductorInstance, inductor_noise, follow_inductor_noise>,
    .AC_LinearStamps = ac_linear_stamps<InductorInstance, inductor_stamps>,
    .TransientTable = &InductorTranDescriptor,
    .FreqPlanTable = &linear_frequency_map<inductor_rows>,
    .OpPointTable = &InductorDcopDevDescriptor,
};

} // namespace

namespace devices {

int QueryInductor(InstKnot *instance, int what, int id, int terminal, const int *indices,
                  int index_count, ip_pvalue *value)
{
    InductorInstance *l = record_of<InductorInstance>(instance);
    if (what == kQueryParamValue)
        return query_field(kInductorFields, l, id, value);
    if (what == kQueryBranchRow) {
        set_integer_value(value, terminal == 0 ? l->branch : terminal == 1 ? -l->branch : 0);
        return 0;
    }
    return kRefused;
}

int ModifyInductorParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    does_param_depend_on_time("device", instance_path(instance));
    InductorInstance *l = record_of<InductorInstance>(instance);
    double old_R = l->R;
    const double before[] = {l->nominal, l->inductance, l->R, l->Temp, l->Tnom, l->TC1, l->TC2};
    if (modify_field(kInductorFields, l, id, value, nullptr) != 0)
        return kRefused;
    tscale_l(l);
    // The run applies freq to every parameter written in it before the
    // analyses; a value that stays as it was is no dependence to refuse.
    const double after[] = {l->nominal, l->inductance, l->R, l->Temp, l->Tnom, l->TC1, l->TC2};
    if (gCircuit && gCircuit->AlteringFrequency && std::equal(std::begin(before), std::end(before), after))
        return 0;
    // Harmonic balance follows freq: its walk over the analysis frequencies
    // re-evaluates L and R, which leaves the solutions as they are.
    if (gCircuit && gCircuit->AlteringFrequency && harmonic_balance_follows_frequency())
        return 0;
    // A Mutual coupling this inductor tables K sqrt(L1 L2) when it follows
    // freq, so its tables go stale as well.
    if (l->follow)
        forget_followed_response(*l->follow);
    else
        followed_values_changed();
    if (gCircuit && gCircuit->AlteringFrequency) {
        PrintErrorMessages(kLevelError, nullptr,
                           "    Improper frequency dependence in inductor `%s' parameters.\n"
                           "    Use the Y_Port, Z_Port or S_Port device instead.\n",
                           instance_path(instance));
        return kRefused;
    }
    // At DC the inductor is its series resistance: a change of R that cannot
    // move the DC solution keeps it.
    double *xs = device_dc_solution();
    if (id == 2 && l->R != old_R && gCircuit && gCircuit->DC_SolutionValid) {
        double V = xs ? std::fabs(xs[node_of(instance, 0)] - xs[node_of(instance, 1)]) : 0;
        bool keep = V <= gCircuit->V_AbsTol && l->R != 0 && V / std::fabs(l->R) <= gCircuit->I_AbsTol;
        if (!keep)
            gCircuit->DC_SolutionValid = 0;
    }
    if (gCircuit)
        gCircuit->HB_SolutionValid = 0;
    return 0;
}

bool inductor_values(InstKnot *inductor, double *L, double *R, int *row)
{
    if (!inductor || !inductor->model || inductor->model->descriptor != &gInductorDescriptor ||
        !inductor->instance_data)
        return false;
    InductorInstance *l = record_of<InductorInstance>(inductor);
    *L = l->inductance;
    *R = l->R;
    *row = l->branch;
    return true;
}

} // namespace devices

DeviceDescriptor gInductorDescriptor = with_generic_entries({
    .name = "L",
    .description = "Linear Two Terminal Inductor",
    .instanceParamCount = 8,
    .instanceParams = InductorInstParams,
    .terminalCount = 2,
    .terminalNames = InductorTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateInductorInstance,
    .DestroyInstance = destroy_following_record<InductorInstance>,
    .SetUp = SetUpInductors,
    .analysisTable = &InductorCktDevDescriptor,
});

const devices::KindRegistration devices::kInductorKind = {
    .name = "L",
    .descriptor = &gInductorDescriptor,
    .fields = &kInductorFieldMap,
    .query = QueryInductor,
    .modify = ModifyInductorParam,
};
