// "Noisecon": a terminal-less pseudo-device that carries the settings of a
// harmonic-balance noise analysis (the nodes to report, the frequencies and
// sweep plans, how contributions are sorted), and the resolvers that turn
// the names an analysis or a Noisecon gives into instance lists.
#include <cmath>
#include <cstring>
#include <string>

#include "devices/kind_registry.h"
#include "devices/device_support.h"
#include "devices/network/netdevices.h"
#include "utils/units.h"
#include "qcl/qcl.h"

using namespace devices;
using netdev::NoiseconInstance;

namespace {

enum { kNoiseNode = 1, kFreqForNoise = 3, kInputFreq = 4, kInputPort = 5, kOutputPort = 6, kFreqPlan = 7,
       kPhaseNoise = 8, kIncludePortNoise = 9, kSortNoise = 10, kThresh = 11, kBandwidth = 12, kCarrierFreq = 13,
       kCarrierIndex = 14, kNoisyTwoPort = 15 };

ParamDef NoiseconInstParams[] = {
    {1, "NoiseNode", 0, "Positive node name (repeatable)", kParamSettable, nullptr, kTypeString | kTypeOneIndex},
    {3, "FreqForNoise", 0, "Noise frequency", kParamSettable, gHertz, kTypeReal},
    {4, "InputFreq", 0, "Mixer input frequency", kParamSettable, gHertz, kTypeReal},
    {5, "NoiseInputPort", 0, "Mixer input port", kParamSettable, nullptr, kTypeInteger},
    {6, "NoiseOutputPort", 0, "Mixer output port", kParamSettable, nullptr, kTypeInteger},
    {7, "NoiseFreqPlan", 0, "Noise sweep frequency plan (repeatable)",
     kParamSettable, nullptr, kTypeInstance | kTypeString | kTypeOneIndex},
    {8, "PhaseNoise", 0, "Phase noise", kParamSettable, nullptr, kTypeBoolean},
    {9, "IncludePortNoise", 0, "Include port noise", kParamSettable, nullptr, kTypeBoolean},
    {10, "SortNoise", 0, "Sort noise contributions", kParamSettable, nullptr, kTypeInteger},
    {11, "NoiseThresh", 0, "Noise contribution threshold", kParamSettable, nullptr, kTypeReal},
    {12, "BandwidthForNoise", 0, "Noise bandwidth", kParamSettable, gHertz, kTypeReal},
    {13, "CarrierFreq", 0, "Carrier frequency for phase noise", kParamSettable, gHertz, kTypeReal},
    {14, "CarrierIndex", 0, "Carrier frequency for phase noise (repeatable)",
     kParamSettable, nullptr, kTypeInteger | kTypeOneIndex},
    {15, "NoisyTwoPort", 0, "Compute noisy two-port parameters: Sopt, RN and NFmin",
     kParamSettable, nullptr, kTypeBoolean},
};

const char *store_number(NoiseconInstance *n, const DeviceParamView &p)
{
    double x;
    long v;
    bool integral = p.id == kInputPort || p.id == kOutputPort || p.id == kPhaseNoise || p.id == kIncludePortNoise ||
                    p.id == kSortNoise || p.id == kNoisyTwoPort || p.id == kCarrierIndex;
    if (integral ? !read_rounded(p.value, &v) : !read_real(p.value, &x))
        return kExpectedNumber;
    switch (p.id) {
    case kFreqForNoise: n->FreqForNoise = x; break;
    case kInputFreq: n->InputFreq = x; n->InputFreqGiven = true; break;
    case kInputPort: n->InputPort = (int)v; n->InputPortGiven = true; break;
    case kOutputPort: n->OutputPort = (int)v; n->OutputPortGiven = true; break;
    case kPhaseNoise: n->PhaseNoise = (int)v; break;
    case kIncludePortNoise: n->IncludePortNoise = (int)v; break;
    case kSortNoise: n->SortNoise = (int)v; break;
    case kThresh: n->NoiseThresh = x; break;
    case kBandwidth: n->BandwidthForNoise = x; break;
    case kCarrierFreq: n->CarrierFreq = x; break;
    case kCarrierIndex: n->CarrierIndex.push_back((int)v); break;
    case kNoisyTwoPort: n->NoisyTwoPort = v != 0; break;
    }
    return nullptr;
}

int CreateNoiseconInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    NoiseconInstance *n = new NoiseconInstance;
    instance->instance_data = n;
    for (const DeviceParamView &p : param_views(count, params)) {
        const char *message = nullptr;
        if (p.id == kNoiseNode) {
            const char *text = read_string(p.value);
            if (!text) {
                message = kExpectedString;
            } else if (p.index_count < 1 || p.indices[0] < 1) {
                message = kExpectedPositiveIndex;
            } else {
                // "first second": an entry with only a second name takes it as its first.
                std::string entry = text;
                size_t blank = entry.find(' ');
                std::string first = entry.substr(0, blank);
                std::string second = blank == std::string::npos ? "" : entry.substr(blank + 1);
                if (first.empty())
                    first = second;
                n->NoiseNodes.push_back({first, second});
            }
        } else if (p.id == kFreqPlan) {
            message = ParseStimParameter(&n->FreqPlanNames, p.value, p.index_count, p.indices);
        } else if (p.id >= kFreqForNoise && p.id <= kNoisyTwoPort) {
            message = store_number(n, p);
        } else {
            warn_unsupported("Warning: parameter %s for Noisecon instance ", p.name, instance_path(instance));
        }
        if (message)
            set_error(error, message, p.name);
    }
    if (n->SortNoise > 0 && n->PhaseNoise > 1) {
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    In Noisecon `%s', noise contribution is not supported\n    with the requested type of "
                           "phase noise analysis.\n    Noise contribution will be disabled for this analysis.\n",
                           instance_path(instance));
        n->SortNoise = 0;
    }
    return 0;
}

void DestroyNoiseconInstance(InstKnot *instance)
{
    NoiseconInstance *n = record_of<NoiseconInstance>(instance);
    if (n) {
        free_stim_references(n->FreqPlanNames);
        free_stim_nodes(n->FreqPlans);
    }
    delete n;
    instance->instance_data = nullptr;
}

// The instances of `kind` that `name` names seen from `owner_path`: the one
// instance of that path, or every instance below it as a hierarchical prefix
// (a path equal to it or continuing it with "."). The owner itself is never
// taken. A named instance of another kind is reported with `wrong_kind` and,
// when `add_wrong_kind`, taken anyway.
int resolve_name(const void *owner, const char *owner_path, const char *name, int index, DeviceDescriptor *kind,
                 const char *wrong_kind, bool add_wrong_kind, StimInstanceNode **list,
                 bool (*usable)(InstKnot *) = nullptr)
{
    int added = 0;
    DeviceDescriptor *found_kind = nullptr;
    InstKnot *found = find_instance_in_scope(owner_path, name, &found_kind);
    if (found && found != owner && found_kind != kind) {
        PrintErrorMessages(kLevelWarning, nullptr, wrong_kind, name, owner_path ? owner_path : "");
        return add_wrong_kind && push_stim_node(list, found, index) ? 1 : 0;
    }
    std::string prefix = name ? name : "";
    for_each_instance_of_kind(kind, [&](InstKnot *instance) {
        if (instance == owner || !instance->path || (usable && !usable(instance)))
            return;
        const char *path = instance->path;
        bool match = prefix.empty() || prefix == path ||
                     (std::strncmp(path, prefix.c_str(), prefix.size()) == 0 && path[prefix.size()] == '.');
        if (match && push_stim_node(list, instance, index))
            ++added;
    });
    return added;
}

bool enabled_noisecon(InstKnot *instance) { return !record_of<NoiseconInstance>(instance)->Disabled; }

} // namespace

void NoiseconStimListToInstanceList(InstKnot *noisecon, StimReference **names, StimInstanceNode **list,
                                    int (*compare)(const StimInstanceNode *, const StimInstanceNode *))
{
    bool had_names = *names != nullptr;
    const char *path = instance_path(noisecon);
    for (StimReference *ref = *names; ref; ref = ref->next)
        if (!resolve_name(noisecon, path, ref->name, ref->index, &gStimDescriptor,
                          "    `%s' is not a SweepPlan instance in Noisecon `%s'.\n", true, list))
            PrintErrorMessages(kLevelWarning, nullptr, "    SweepPlan `%s' in Noisecon `%s' not found.\n", ref->name, path);
    sort_stim_nodes(list, compare);
    free_stim_references(*names);
    *names = nullptr;
    if (had_names && !*list) {
        PrintErrorMessages(kLevelWarning, nullptr,
                           "    No valid SweepPlan instances found for Noisecon `%s'.  Noisecon will be disabled.\n",
                           path);
        record_of<NoiseconInstance>(noisecon)->Disabled = true;
    }
}

void NoiseconNameListToInstanceList(const void *analysis, const char *analysis_name, StimReference **names,
                                    StimInstanceNode **list,
                                    int (*compare)(const StimInstanceNode *, const StimInstanceNode *))
{
    bool had_names = *names != nullptr;
    for (StimReference *ref = *names; ref; ref = ref->next)
        if (!resolve_name(analysis, analysis_name, ref->name, ref->index, &gNoiseconDescriptor,
                          "    `%s' is not a Noisecon instance in analysis `%s'.\n", false, list, enabled_noisecon))
            PrintErrorMessages(kLevelWarning, nullptr, "    Noisecon `%s' in analysis `%s' not found.\n", ref->name,
                               analysis_name ? analysis_name : "");
    sort_stim_nodes(list, compare);
    free_stim_references(*names);
    *names = nullptr;
    if (had_names && !*list)
        PrintErrorMessages(kLevelWarning, nullptr, "    No Noisecons were found.\n");
}

namespace {

int SetUpNoisecon(ModelKnot *first)
{
    for_each_instance(first, [](InstKnot *instance) {
        NoiseconInstance *n = record_of<NoiseconInstance>(instance);
        NoiseconStimListToInstanceList(instance, &n->FreqPlanNames, &n->FreqPlans, compare_stim_index);
    });
    return 0;
}

CktDevDescriptor NoiseconCktDevDescriptor{};

} // namespace

namespace netdev {

int QueryNoisecon(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    NoiseconInstance *n = record_of<NoiseconInstance>(instance);
    clear_value(value);
    if (what != kQueryParamValue)
        return kRefused;
    switch (id) {
    case kFreqForNoise: set_real_value(value, n->FreqForNoise); return 0;
    case kInputFreq: set_real_value(value, n->InputFreq); return 0;
    case kBandwidth: set_real_value(value, n->BandwidthForNoise); return 0;
    case kCarrierFreq: set_real_value(value, n->CarrierFreq); return 0;
    default: return kRefused;
    }
}

int ModifyNoiseconParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    NoiseconInstance *n = record_of<NoiseconInstance>(instance);
    double x;
    if (!read_real(value, &x))
        return kRefused;
    switch (id) {
    case kFreqForNoise: n->FreqForNoise = x; return 0;
    case kInputFreq: n->InputFreq = x; return 0;
    case kBandwidth: n->BandwidthForNoise = x; return 0;
    case kCarrierFreq: n->CarrierFreq = x; return 0;
    default: return kRefused;
    }
}

} // namespace netdev

DeviceDescriptor gNoiseconDescriptor = {
    .name = "Noisecon",
    .description = "Noisecon Definition",
    .instanceParamCount = 14,
    .instanceParams = NoiseconInstParams,
    .terminalCount = 0,
    .classWord = kClassLinear,
    .CreateInstance = CreateNoiseconInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = DestroyNoiseconInstance,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpNoisecon,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &NoiseconCktDevDescriptor,
};

const devices::KindRegistration devices::kNoiseconKind = {
    .name = "Noisecon",
    .descriptor = &gNoiseconDescriptor,
    .query = netdev::QueryNoisecon,
    .modify = netdev::ModifyNoiseconParam,
};
