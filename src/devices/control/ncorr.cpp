// "NoiseCorr2Port": the cross-correlation of the noise of two named
// independent sources. It loads no matrix; it adds the cross terms to the
// noise analyses, the sources keeping their own (uncorrelated) terms.
#include <cstring>

#include "devices/fm_noise.h"
#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "devices/network/netdevices.h"
#include "qcl/qcl.h"

using namespace devices;

namespace {

struct NoiseCorrInstance {
    std::complex<double> coefficient;
    char *source_names[2];
    InstKnot *sources[2];
    int kind[2]; // 1 voltage source, 2 current source
    int branch[2];
    int node0[2], node1[2]; // current source: the nodes of terminals 0 and 1
    unsigned source1_given : 1, source2_given : 1;
    int bound; // both sources resolved at set-up
};

ParamDef NcorInstParams[] = {
    {1, "CorrCoeff", 0, "Noise correlation coefficient between sources",
     kParamSettable | kParamModifiable | kParamReadable, nullptr, kTypeComplex},
    {2, "Source1", 0, "Correlated source one", kParamSettable, nullptr, kTypeInstance},
    {3, "Source2", 0, "Correlated source 2", kParamSettable, nullptr, kTypeInstance},
};

int CreateNcorInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    NoiseCorrInstance *nc = new_record<NoiseCorrInstance>(instance);
    if (!nc)
        return 0;
    for (const DeviceParamView &p : param_views(count, params)) {
        if (p.id == 1) {
            if (!read_complex(p.value, &nc->coefficient))
                set_error(error, kExpectedComplex, p.name);
        } else if (p.id == 2 || p.id == 3) {
            const char *text = read_string(p.value);
            if (!text) {
                set_error(error, kExpectedString, p.name);
                continue;
            }
            char *&slot = nc->source_names[p.id - 2];
            qcl_free(slot);
            slot = StringSave(text);
            if (p.id == 2)
                nc->source1_given = 1;
            else
                nc->source2_given = 1;
        } else {
            PrintErrorMessages(kLevelWarning, nullptr,
                               "    Parameter %s for NoiseCorr2Port %s is not currently supported.\n",
                               p.name, instance_path(instance));
        }
    }
    if (!nc->source1_given)
        PrintErrorMessages(kLevelError, nullptr, "    Parameter `%s' is missing in `%s' instance `%s'.\n",
                           "Source1", "NoiseCorr2Port", instance_path(instance));
    if (!nc->source2_given)
        PrintErrorMessages(kLevelError, nullptr, "    Parameter `%s' is missing in `%s' instance `%s'.\n",
                           "Source2", "NoiseCorr2Port", instance_path(instance));
    return 0;
}

void DestroyNcorInstance(InstKnot *instance)
{
    NoiseCorrInstance *nc = record_of<NoiseCorrInstance>(instance);
    if (nc) {
        qcl_free(nc->source_names[0]);
        qcl_free(nc->source_names[1]);
        qcl_free(nc);
    }
    instance->instance_data = nullptr;
}

// Resolves both sources. A failure fails this instance only (it takes no part
// in noise); the later instances are still set up.
bool bind_sources(InstKnot *instance, NoiseCorrInstance *nc)
{
    if (!nc->source1_given || !nc->source2_given)
        return false;
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        DeviceDescriptor *kind = nullptr;
        InstKnot *source = find_instance_in_scope(instance_path(instance), nc->source_names[i], &kind);
        if (!source) {
            PrintErrorMessages(kLevelError, place("device `%s'", instance_path(instance)).c_str(),
                               "    Noise correlation source `Source%d=%s' was not found.\n"
                               "    Please check the sourcename `%s'.",
                               i + 1, nc->source_names[i], nc->source_names[i]);
            return false;
        }
        if (kind == &gVoltageSourceDescriptor) {
            nc->kind[i] = 1;
            nc->branch[i] = voltage_source_branch(source);
        } else if (kind == &gCurrentSourceDescriptor) {
            nc->kind[i] = 2;
            nc->node0[i] = node_of(source, 1);
            nc->node1[i] = node_of(source, 0);
        } else {
            PrintErrorMessages(kLevelError, place("device `%s'", instance_path(instance)).c_str(),
                               "    Parameter `source%d' must be a `V_Source' or `I_Source' type",
                               i + 1);
            ok = false;
            continue;
        }
        nc->sources[i] = source;
    }
    return ok;
}

int SetUpNcors(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        NoiseCorrInstance *nc = record_of<NoiseCorrInstance>(instance);
        nc->bound = bind_sources(instance, nc);
    });
    return 0;
}

// The transfer of source i for a transfer vector: a voltage source's noise
// enters its branch row with the sign of its value (as in the source's own
// noise entry), a current source's noise flows into the node of terminal 0.
std::complex<double> source_transfer(const NoiseCorrInstance *nc, int i, const ComplexPair *z)
{
    if (nc->kind[i] == 1)
        return entry(z, nc->branch[i]);
    return entry(z, nc->node0[i]) - entry(z, nc->node1[i]);
}

int NcorLinearNoise(ModelKnot *first, ComplexPair **transfer, ComplexPair **correlation, int count)
{
    for_each_instance(first, [&](InstKnot *instance) {
        NoiseCorrInstance *nc = record_of<NoiseCorrInstance>(instance);
        if (!nc->bound)
            return;
        std::complex<double> P =
            source_noise(nc->sources[0]) * source_noise(nc->sources[1]) * nc->coefficient;
        add_noise_correlation(correlation, count, instance_path(instance), "NoiseCorr2Port", [&](int k, int j) {
            return P * source_transfer(nc, 0, transfer[k]) * std::conj(source_transfer(nc, 1, transfer[j])) +
                   std::conj(P) * source_transfer(nc, 1, transfer[k]) * std::conj(source_transfer(nc, 0, transfer[j]));
        });
    });
    return 0;
}

// The cross terms under a pump: the two sources are stationary, so at each
// sideband their noise correlates as P (as conj(P) at a negative sideband,
// whose noise phasors are the images of the positive frequency's), with the
// transfers of the linear entry taken at that sideband.
int NcorSpectralNoise(ModelKnot *first, SpectralVector ***adjoint, ComplexPair **correlation, int count, int, int)
{
    for_each_instance(first, [&](InstKnot *instance) {
        NoiseCorrInstance *nc = record_of<NoiseCorrInstance>(instance);
        if (!nc->bound)
            return;
        const std::complex<double> P =
            source_noise(nc->sources[0]) * source_noise(nc->sources[1]) * nc->coefficient;
        netdev::SidebandCorrelation noise;
        for (int i = 0; i < 2; ++i) {
            noise.plus.push_back(nc->kind[i] == 1 ? nc->branch[i] : nc->node0[i]);
            noise.minus.push_back(nc->kind[i] == 1 ? 0 : nc->node1[i]);
        }
        noise.assign_constant({0.0, P, std::conj(P), 0.0}, 2);
        add_noise_correlation(correlation, count, instance_path(instance), "NoiseCorr2Port",
                              [&](int k, int j) { return noise.pair(adjoint, k, j); });
    });
    return 0;
}

CktDevDescriptor NcorCktDevDescriptor = {
    .LinearNoise = NcorLinearNoise,
    .SpectralNoise = NcorSpectralNoise,
    .FM_Noise = FM_NoiseFromSpectralNoise,
};

} // namespace

namespace devices {

int QueryNcor(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    if (what == kQueryParamValue && id == 1) {
        set_complex_value(value, record_of<NoiseCorrInstance>(instance)->coefficient);
        return 0;
    }
    PrintErrorMessages(kLevelError, nullptr, "NoiseCorr2Port parameter cannot be Queried");
    return kRefused;
}

int ModifyNcorParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    std::complex<double> z;
    if (id != 1 || !read_complex(value, &z))
        return kRefused;
    record_of<NoiseCorrInstance>(instance)->coefficient = z;
    return 0;
}

} // namespace devices

namespace {
// Its two correlated sources.
const char *correlated_source(const InstKnot *instance, int k)
{
    const NoiseCorrInstance *nc = static_cast<const NoiseCorrInstance *>(instance->instance_data);
    return k < 0 || k > 1 ? nullptr : nc->source_names[k] ? nc->source_names[k] : "";
}
} // namespace

DeviceDescriptor gNcorDescriptor = {
    .name = "NoiseCorr2Port",
    .description = "Noise correlation between two sources",
    .instanceParamCount = 3,
    .instanceParams = NcorInstParams,
    .terminalCount = 0,
    .classWord = kClassLinear,
    .CreateInstance = CreateNcorInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = DestroyNcorInstance,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpNcors,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &NcorCktDevDescriptor,
};

const devices::KindRegistration devices::kNoiseCorrKind = {
    .name = "NoiseCorr2Port",
    .descriptor = &gNcorDescriptor,
    .query = QueryNcor,
    .modify = ModifyNcorParam,
    .referred = correlated_source,
};
