// "Noisy2Port": the noise of a linear two-port given by its noise parameters
// (NFmin, Rn, Sopt), added where the signal path is modelled elsewhere. It is
// a noiseless short from p to n with a branch current; in noise analyses it
// places the two correlated sources of the chain representation there: a
// noise voltage in series in the branch and a noise current from n to g.
#include <cmath>

#include "devices/fm_noise.h"
#include "devices/kind_registry.h"
#include "tran/tran.h"
#include "devices/device_support.h"
#include "devices/env_noise.h"
#include "devices/network/netdevices.h"
#include "devices/spectral_support.h"
#include "sparse/block_loads.h"
#include "utils/units.h"

using namespace devices;

namespace {

using cplx = std::complex<double>;
constexpr double kFourKT0 = 1.60156328e-20; // 4·k·290 K

struct NtportInstance {
    double nfmin = 0;
    double rn = 1;
    cplx sopt = 0;
    int branch = 0;
    ElementTemplate ones{};
    // Envelope noise: the two sources' factors, formed once per envelope run.
    TwoPortEnvNoise envelope;
    unsigned envelope_run = 0;
};

ParamDef NtportInstParams[] = {
    {1, "NFmin", 0, "Minimum Noise Figure",
     kParamSettable | kParamModifiable | kParamReadable | kParamRequired | kParamAffectsDC | kParamDifferentiable,
     nullptr, kTypeReal},
    {2, "Rn", 0, "Noise Resistance",
     kParamSettable | kParamModifiable | kParamReadable | kParamRequired | kParamAffectsDC | kParamDifferentiable,
     gOhms, kTypeReal},
    {3, "Sopt", 0, "Minimum Noise Figure",
     kParamSettable | kParamModifiable | kParamReadable | kParamRequired | kParamAffectsDC | kParamDifferentiable,
     nullptr, kTypeComplex},
    {4, "All", 0, "Minimum Noise Figure", kParamSettable, nullptr, kTypeComplex},
};
const char *NtportTerminalNames[] = {"p", "n", "g"};

int CreateNtportInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    if (refuse_shorted(instance, "   Noisy2Port %s is shorted.\n\n"))
        return 0;
    NtportInstance *t = new NtportInstance;
    instance->instance_data = t;
    std::vector<DeviceParamView> views = param_views(count, params);
    if (!netdev::all_values_finite(views, error))
        return 0;
    for (const DeviceParamView &p : views) {
        double x;
        switch (p.id) {
        case 1:
            if (!read_real(p.value, &x))
                set_error(error, kExpectedNumber, p.name);
            else if (x < 0)
                set_error(error, kExpectedNonnegative, p.name);
            else
                t->nfmin = x;
            break;
        case 2:
            if (!read_real(p.value, &x))
                set_error(error, kExpectedNumber, p.name);
            else if (x == 0)
                set_error(error, "Value of `%s' should be nonzero.\n", p.name);
            else if (x < 0)
                set_error(error, kExpectedNonnegative, p.name);
            else
                t->rn = x;
            break;
        case 3:
            if (!p.value || p.value->ndims != 0 || !read_complex(p.value, &t->sopt))
                set_error(error, kExpectedComplex, p.name);
            break;
        case 4:
            set_error_text(error, "'All' parameter is not implemented yet");
            break;
        default:
            warn_unsupported("Warning: parameter %s for Noisy2Port ", p.name, instance_path(instance));
        }
    }
    return 0;
}

int PreSetUpNtports(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) { record_of<NtportInstance>(instance)->branch = reserve_branch(); });
    return 0;
}

int SetUpNtports(ModelKnot *first)
{
    if (!gCircuit || !gCircuit->Matrix)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        NtportInstance *t = record_of<NtportInstance>(instance);
        t->branch = bind_branch(t->branch, instance_path(instance));
        spGetOnes(gCircuit->Matrix, node_of(instance, 0), node_of(instance, 1), t->branch, &t->ones);
        describe_topology(node_of(instance, 0), node_of(instance, 1), 3);
    });
    return 0;
}

// A short in residual form: the branch current leaves p and enters n, and
// the branch row holds V(p) − V(n) = 0.
int DC_LoadNtports(ModelKnot *first, int load)
{
    double *x = device_dc_solution(), *rhs = device_dc_rhs(), *m = device_current_scale();
    if (!x || !rhs || !m)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        NtportInstance *t = record_of<NtportInstance>(instance);
        int p = node_of(instance, 0), n = node_of(instance, 1);
        double i = x[t->branch];
        add_dc_current(rhs, m, p, n, i);
        rhs[t->branch] -= x[p] - x[n];
        m[t->branch] += std::fabs(x[p]) + std::fabs(x[n]);
        if (load)
            load_template(t->ones, 1.0);
    });
    return 0;
}

int PWL_LoadNtports(ModelKnot *first) { return DC_LoadNtports(first, 1); }

int AC_LoadNtports(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) { load_template(record_of<NtportInstance>(instance)->ones, 1.0); });
    return 0;
}

// Envelope noise of a step that draws: the chain representation's series
// voltage in the branch row and its shunt current from n to g, from the
// noise parameters at the 50 Ohm reference, as the noise analyses place them.
void load_envelope_noise(InstKnot *instance, NtportInstance *t)
{
    if (!envelope_noise_draw())
        return;
    if (t->envelope_run != envelope_run()) {
        TwoPortNoiseData data;
        data.NFmin = t->nfmin;
        data.Sopt = t->sopt;
        data.Rn = t->rn;
        ComputeTwoPortEnvNoiseData(&t->envelope, instance_path(instance), nullptr, data, 1);
        t->envelope_run = envelope_run();
    }
    LoadEnvNoiseForNTPort(&t->envelope, t->branch, node_of(instance, 1), node_of(instance, 2));
}

// Harmonic balance: the same short at every frequency.
int HB_LoadNtports(ModelKnot *first, int load_jacobian, int)
{
    for_each_instance(first, [&](InstKnot *instance) {
        NtportInstance *t = record_of<NtportInstance>(instance);
        if (load_jacobian)
            spbLoadOnesQuartet(&t->ones);
        spectral_branch_residual(node_of(instance, 0), node_of(instance, 1), t->branch);
        load_envelope_noise(instance, t);
    });
    return 0;
}

// The noise power an output receives from the instance: bad noise data can
// make it negative, which is reported and taken as none.
cplx nonnegative_total(InstKnot *instance, cplx sum)
{
    if (sum.real() >= 0)
        return sum;
    PrintErrorMessages(kLevelWarning, nullptr,
                       "    Negative noise source in Noisy2Port `%s' set to zero.\n    Noise simulation results may "
                       "not be correct due to bad data for NFmin, Rn and Sopt.\n",
                       instance_path(instance));
    return 0.0;
}

struct NoiseContext {
    InstKnot *instance;
    const NtportInstance *t;
    cplx C[4];
    ComplexPair **transfer;
};

cplx noise_pair(const void *context, int p, int q)
{
    const NoiseContext *c = static_cast<const NoiseContext *>(context);
    auto T = [&](int output, int k) {
        return k == 0 ? -entry(c->transfer[output], c->t->branch)
                      : entry(c->transfer[output], node_of(c->instance, 1)) -
                            entry(c->transfer[output], node_of(c->instance, 2));
    };
    cplx sum = 0;
    for (int k = 0; k < 2; ++k)
        for (int l = 0; l < 2; ++l)
            sum += T(p, k) * c->C[k * 2 + l] * std::conj(T(q, l));
    return p == q ? nonnegative_total(c->instance, sum) : sum;
}

int NtportLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        NtportInstance *t = record_of<NtportInstance>(instance);
        NoiseContext context{instance, t, {}, transfer};
        noisy_twoport_correlation(t->nfmin, t->rn, t->sopt, context.C);
        netdev::add_noise_term(correlation, count, instance_path(instance), "Noisy2Port", noise_pair, &context);
    });
    return 0;
}

// The sideband system: the same short at every sideband.
int SSLoadNtports(ModelKnot *first)
{
    for_each_instance(first,
                      [](InstKnot *instance) { spbLoadOnesQuartet(&record_of<NtportInstance>(instance)->ones); });
    return 0;
}

// The chain representation's two sources under a pump, the same at every
// sideband (conjugated at the negative ones): the series voltage in the
// branch row and the shunt current from n to g.
int NtportSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_instance(first, [&](InstKnot *instance) {
        NtportInstance *t = record_of<NtportInstance>(instance);
        cplx C[4];
        noisy_twoport_correlation(t->nfmin, t->rn, t->sopt, C);
        netdev::SidebandCorrelation noise;
        noise.plus = {0, node_of(instance, 1)};
        noise.minus = {t->branch, node_of(instance, 2)};
        noise.assign_constant({C[0], C[1], C[2], C[3]}, 2);
        add_noise_correlation(correlation, count, instance_path(instance), "Noisy2Port", [&](int i, int k) {
            const cplx sum = noise.pair(adjoint, i, k);
            return i == k ? nonnegative_total(instance, sum) : sum;
        });
    });
    return 0;
}

// In transient the two-port is its DC self on the run's vectors, which are
// the circuit's own.
int tran2_load_ntports(ModelKnot *first, Tran2Data *tran) { return DC_LoadNtports(first, tran->load_matrix); }

TranDescriptor NTPORT_TranDescriptor = {.Load = tran2_load_ntports};

// Nodes p, n, g and the branch share one frequency.
void Noisy2PortFreqMap(InstKnot *instance, FreqPlan *plan)
{
    const NtportInstance *t = record_of<NtportInstance>(instance);
    if (!t)
        return;
    map_linked_groups(plan, {{node_of(instance, 0), node_of(instance, 1), node_of(instance, 2), t->branch}});
}

RFS Noisy2PortRFS = {Noisy2PortFreqMap};

CktDevDescriptor NtportCktDevDescriptor = {
    .PreSetUp = PreSetUpNtports,
    .DC_Load = DC_LoadNtports,
    .PWL_Load = PWL_LoadNtports,
    .AC_Load = AC_LoadNtports,
    .SpectralLoad = HB_LoadNtports,
    .SSSpectralLoad = SSLoadNtports,
    .LinearNoise = NtportLinearNoise,
    .SpectralNoise = NtportSpectralNoise,
    .FM_Noise = FM_NoiseFromSpectralNoise,
    .TransientTable = &NTPORT_TranDescriptor,
    .FreqPlanTable = &Noisy2PortRFS,
};

} // namespace

void noisy_twoport_correlation(double nfmin_db, double rn, std::complex<double> sopt, std::complex<double> out[4])
{
    // Sopt is referred to 50 ohms.
    cplx yopt = (1.0 - sopt) / (1.0 + sopt) * 0.02;
    double fmin = std::pow(10.0, nfmin_db / 10);
    out[0] = kFourKT0 * rn;
    out[1] = kFourKT0 * ((fmin - 1) / 2 - rn * std::conj(yopt));
    out[2] = kFourKT0 * ((fmin - 1) / 2 - rn * yopt);
    out[3] = kFourKT0 * rn * std::norm(yopt);
}

namespace netdev {

int QueryNtport(InstKnot *instance, int what, int id, int terminal, const int *, int, ip_pvalue *value)
{
    NtportInstance *t = record_of<NtportInstance>(instance);
    clear_value(value);
    if (what == kQueryTerminalNode && (terminal == 0 || terminal == 1)) {
        set_integer_value(value, node_of(instance, terminal));
        return 0;
    }
    if (what != kQueryParamValue)
        return kRefused;
    switch (id) {
    case 1: set_real_value(value, t->nfmin); return 0;
    case 2: set_real_value(value, t->rn); return 0;
    case 3: set_complex_value(value, t->sopt); return 0;
    default:
        PrintErrorMessages(kLevelError, nullptr, "Ntport parameter can not be Queried");
        return kRefused;
    }
}

int ModifyNtportParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    NtportInstance *t = record_of<NtportInstance>(instance);
    cplx x;
    if (!value || value->ndims != 0 || !read_complex(value, &x))
        return kRefused;
    switch (id) {
    case 1: t->nfmin = x.real(); return 0;
    case 2:
        if (x.real() == 0)
            return kRefused;
        t->rn = x.real();
        return 0;
    case 3: t->sopt = x; return 0;
    default: return kRefused;
    }
}

} // namespace netdev

DeviceDescriptor gNtportDescriptor = {
    .name = "Noisy2Port",
    .description = "Linear Noisy Two Port Network",
    .instanceParamCount = 4,
    .instanceParams = NtportInstParams,
    .terminalCount = 3,
    .terminalNames = NtportTerminalNames,
    .classWord = kClassLinear,
    .CreateInstance = CreateNtportInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = delete_record<NtportInstance>,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpNtports,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &NtportCktDevDescriptor,
};

const devices::KindRegistration devices::kNoisyTwoPortKind = {
    .name = "Noisy2Port",
    .descriptor = &gNtportDescriptor,
    .query = netdev::QueryNtport,
    .modify = netdev::ModifyNtportParam,
};
