// The 128 built-in device kinds in the registry's fixed order. A built kind
// stands as its registration record; a kind whose subsystem is not built yet
// stands as its name and class word (the element-library kinds carry their
// element numbers in it) and answers every use with one message. The model
// families register their own kinds through the install calls.
#include <cstdio>
#include <iterator>
#include <vector>

#include "admin/cosim_layer.h"
#include "admin/device_registry.h"
#include "admin/load_context.h"
#include "devices/device_support.h"
#include "devices/devices.h"
#include "tran/arbconv.h"
#include "devices/kind_registry.h"
#include "devices/followed_response.h"
#include "devices/spectral_support.h"
#include "parser/parse_records.h"
#include "qcl/qcl.h"
#include "sparse/block_envelope.h"
#include "vsgf/vsgf.h"

namespace {

using devices::KindRegistration;

struct RegistrySlot {
    const KindRegistration *kind;
    unsigned traits; // KindTrait bits of the kind
};

constexpr RegistrySlot built(const KindRegistration &kind, unsigned traits = 0) { return {&kind, traits}; }
constexpr unsigned kLimits = kTraitLimitsBranches;
constexpr unsigned kSource = kTraitIndependentSource;
constexpr unsigned kPureAc = kTraitPureAcLoad;

using namespace devices;

const RegistrySlot kRegistry[] = {
    built(kResistorKind, kPureAc), built(kResistorModelKind), built(kCapacitorKind, kPureAc),
    built(kCapacitorModelKind), built(kInductorKind, kPureAc), built(kMutualKind),
    built(kCurrentSourceKind, kSource | kPureAc), built(kVoltageSourceKind, kSource | kPureAc),
    built(kPortKind, kSource), built(kShortKind), built(kSweepPlanKind), built(kNoiseconKind),
    built(kOscPortKind), built(kSPortKind), built(kYPortKind), built(kZPortKind),
    built(kHybridKind), built(kChainKind),
    built(kDiodeKind, kLimits), built(kZVDiodeKind), built(kBJTKind, kLimits),
    built(kMextramBJTKind), built(kVBICKind, kLimits), built(kKVBJT2Kind, kLimits), built(kJFETKind, kLimits),
    built(kGaAsKind, kLimits), built(kSDDKind), built(kFDDKind), built(kNodesetKind), built(kInitCondKind),
    built(kSubstrateKind), built(kCpwsubKind), built(kMlyrsubKind), built(kMsubKind), built(kSssubKind),
    built(kSsubKind), built(kSsuboKind), built(kPcsubKind), built(kFsubKind),
    built(kMS2CTLKind), built(kMS3CTLKind), built(kMS4CTLKind),
    built(kMS5CTLKind), built(kMSBENDKind), built(kMSCRNRKind),
    built(kMSOBNDKind), built(kMSRBNDKind), built(kMSABNDKind), built(kMSOCKind),
    built(kMSGAPKind), built(kMSRTLKind), built(kMSSTEPKind), built(kMSSPLCKind),
    built(kMSSPLSKind), built(kMSSPLRKind), built(kMSLANGEKind),
    built(kMSIDCFKind), built(kMSIDCKind), built(kMSSVIAKind), built(kMSVIAKind),
    built(kMSWRAPKind), built(kMSAGAPKind), built(kMSACTLKind),
    built(kMSSLITKind), built(kTFR_NLQKind), built(kTFC_NLQKind),
    built(kWIRE_NLQKind), built(kRIBBON_NLQKind), built(kSLUTLKind),
    built(kSL3CTLKind), built(kSL4CTLKind), built(kSL5CTLKind),
    built(kSLUCTLKind), built(kSLGAPKind), built(kSLABNDKind),
    built(kSLRBNDKind), built(kSLOC_NLQKind), built(kSLOBNDKind),
    built(kSSACTLKind), built(kSS3CTLKind), built(kSS4CTLKind),
    built(kSS5CTLKind), built(kSSSPLCKind), built(kSSSPLSKind),
    built(kSSSPLRKind), built(kSSLANGEKind), built(kSSTFRKind),
    built(kCPWTLFGKind), built(kCPWDSKind), built(kACPWDSKind),
    built(kBROCTLKind), built(kBR3CTLKind), built(kBR4CTLKind),
    built(kRWGTLKind), built(kFINLINEKind), built(kTLKind),
    built(kGoalKind), built(kNoisyTwoPortKind), built(kNoiseCorrKind),
    built(kZVFETKind), built(kZVMOSFETKind), built(kZVFET2Kind),
    built(kMOSFETKind, kLimits), built(kKVFET3Kind, kLimits),
    built(kKVHEMT1Kind, kLimits),
    built(kKVMOS1Kind), built(kOptimGoalKind), built(kYieldSpecKind),
    built(kYieldSpecOldKind), built(kAmplifierKind), built(kMixerImtKind),
    built(kMixerKind), built(kTQFETKind), built(kTQFET2Kind),
    built(kTQSWHKind), built(kTQRESKind), built(kTQCAPKind), built(kTQINDKind),
    built(kTQTLKind), built(kTQSVIAKind), built(kTQAVIAKind),
    built(kSwitchVKind), built(kSwitchVModelKind),
    built(kPinDiodeKind, kLimits), built(kVnoiseBDKind), built(kInoiseBDKind),
    built(kMOS9Kind), built(kJuncapKind, kLimits),
};
static_assert(std::size(kRegistry) == gQuorixDeviceCount, "the registry holds every built-in kind once");

} // namespace

DeviceDescriptor *gQuorixDeviceDescriptor[gQuorixDeviceCount] = {};

void register_builtin_kinds()
{
    // The hierarchy reaches the kinds' shared parameter access and the sweep
    // plans through these entries.
    ip_services.query_device = device_query;
    ip_services.modify_device = device_modify;
    ip_services.sweep_plan_values = CreateStimArray;
    ip_services.node_naming_kinds[0] = &gNodesetDescriptor;
    ip_services.node_naming_kinds[1] = &gICDescriptor;
    for (int k = 0; k < gQuorixDeviceCount; ++k) {
        const RegistrySlot &slot = kRegistry[k];
        slot.kind->descriptor->traits = slot.traits;
        gQuorixDeviceDescriptor[k] = slot.kind->descriptor;
    }
}

void register_network_devices() { register_builtin_kinds(); }

void initialize_device_descriptors()
{
    if (gDeviceAllocatedCount > 0)
        qcl_free(gDeviceDescriptor);
    register_builtin_kinds();
    // The FDD expression built-ins answer through the kind's services.
    reinit_fdd();
    gDeviceDescriptor = gQuorixDeviceDescriptor;
    gDeviceCount = gQuorixDeviceCount;
    gDeviceAllocatedCount = 0;
    define_sml_linear_models();
    install_new_tarsus_models();
    install_ardent_devices();
    install_linear_user_devices();
    cosim_layer().install_devices();
    add_new_device_descriptor(&gOutIfaceDescriptor);
    install_special_devices();
}

void reinit_devices(int)
{
    reinit_sdd();
    reinit_fdd();
    reinit_gaasn();
    reinit_polymath();
    reinit_arbconv();
    devices::reinit_netlist_listing();
    devices::reinit_spectral_support();
    devices::reinit_hb_modelsyn();
    reinit_envhistory();
    // The planar-solver model files loaded by the last run's instances.
    vsgf::reinit_vsgf_device();
    gNodesetFlags = NodesetFlags{};
    // Node-set set-up switched their loading on.
    load_context()->nodeset_loading = 0;
    load_context()->initial_condition_loading = 0;
}

namespace devices {

namespace {
// Kinds installed after the fixed registry, in the order they came.
std::vector<const KindRegistration *> &installed_kinds()
{
    static std::vector<const KindRegistration *> kinds;
    return kinds;
}
} // namespace

const KindRegistration *registration_of(const DeviceDescriptor *kind)
{
    if (!kind)
        return nullptr;
    for (const RegistrySlot &slot : kRegistry)
        if (slot.kind->descriptor == kind)
            return slot.kind;
    for (const KindRegistration *installed : installed_kinds())
        if (installed->descriptor == kind)
            return installed;
    return nullptr;
}

void install_kind(const KindRegistration &kind)
{
    if (!registration_of(kind.descriptor))
        installed_kinds().push_back(&kind);
    add_new_device_descriptor(kind.descriptor);
}

} // namespace devices
