// The registry's view of the device kinds of this folder: one registration
// record per built kind (its descriptor, field map and parameter access), and
// the fixed order of the built-in kinds, where a kind not built yet stands as
// its name and class word. Internal to the folder.
#pragma once
#include "devices/param_fields.h"

namespace devices {

using InstanceQuery = int (*)(InstKnot *instance, int what, int id, int terminal, const int *indices,
                              int index_count, ip_pvalue *value);
using InstanceModify = int (*)(InstKnot *instance, int id, const int *indices, int index_count, ip_pvalue *value);
using ModelQuery = int (*)(ModelKnot *model, int id, ip_pvalue *value);
using ModelModify = int (*)(ModelKnot *model, int id, ip_pvalue *value);
// The k-th name of a device the instance refers to (device_referred_name).
using InstanceReference = const char *(*)(const InstKnot *instance, int k);

// A kind's parameter access: query `what` 2 parameter value, 4 branch row of
// a terminal, 5 terminal node; 0 answered or applied, kRefused not. Null
// entries refuse.
struct KindRegistration {
    const char *name;
    DeviceDescriptor *descriptor;
    const FieldMap *fields; // null for a kind whose parameters are read by hand
    InstanceQuery query;
    InstanceModify modify;
    ModelQuery query_model;
    ModelModify modify_model;
    InstanceReference referred; // null for a kind that names no other device
};

// The registration of a kind whose instance parameters are all rows of
// `Rows` and answer no terminal queries: its field map and the generic query
// and modify entries over those rows.
template <const auto &Rows> inline constexpr FieldMap kInstanceFieldMap = {.instance = Rows};
template <const auto &Rows> constexpr KindRegistration field_kind(DeviceDescriptor *descriptor)
{
    return {.name = descriptor->name, .descriptor = descriptor, .fields = &kInstanceFieldMap<Rows>,
            .query = query_field_entry<Rows>, .modify = modify_field_entry<Rows>};
}

// The registration of a built kind, of the fixed list or installed later;
// null for a kind not built yet or one registered elsewhere.
const KindRegistration *registration_of(const DeviceDescriptor *kind);

// Installs a kind after the built-in ones (a model family, a user kind): its
// descriptor joins the device table and its parameter access answers through
// the same query and modify adapters as the built-in kinds'.
void install_kind(const KindRegistration &kind);

extern const KindRegistration kResistorKind, kResistorModelKind, kCapacitorKind, kCapacitorModelKind,
    kInductorKind, kMutualKind, kCurrentSourceKind, kVoltageSourceKind, kPortKind, kShortKind, kSweepPlanKind,
    kNoiseconKind, kSPortKind, kYPortKind, kZPortKind, kHybridKind, kChainKind, kSDDKind, kFDDKind, kNodesetKind,
    kInitCondKind, kNoisyTwoPortKind, kNoiseCorrKind, kYieldSpecOldKind;
// The goals of the older optimiser.
extern const KindRegistration kGoalKind;
// The goals of the nominal optimiser and the specifications of the yield analysis.
extern const KindRegistration kOptimGoalKind, kYieldSpecKind;
// The junction diode, the JFET and the bipolar transistors.
extern const KindRegistration kDiodeKind, kJFETKind, kBJTKind, kKVBJT2Kind;
extern const KindRegistration kZVDiodeKind, kZVFETKind, kZVMOSFETKind, kZVFET2Kind;
// The GaAs MESFET.
extern const KindRegistration kGaAsKind;
extern const KindRegistration kMextramBJTKind;
extern const KindRegistration kVBICKind;
// The MOSFET.
extern const KindRegistration kMOSFETKind;
// The scalable FET and HEMT.
extern const KindRegistration kKVFET3Kind, kKVHEMT1Kind;
extern const KindRegistration kJuncapKind;
extern const KindRegistration kMOS9Kind;
extern const KindRegistration kPinDiodeKind;
extern const KindRegistration kKVMOS1Kind;
// The oscillator port.
extern const KindRegistration kOscPortKind;
// The system amplifier.
extern const KindRegistration kAmplifierKind;
// The system mixer.
extern const KindRegistration kMixerKind;
extern const KindRegistration kMixerImtKind;
extern const KindRegistration kSwitchVKind, kSwitchVModelKind;
extern const KindRegistration kVnoiseBDKind, kInoiseBDKind;
// The substrates and the distributed elements.
extern const KindRegistration kSubstrateKind, kCpwsubKind, kFsubKind, kMsubKind, kMlyrsubKind, kPcsubKind, kSsubKind,
    kSsuboKind, kSssubKind;
extern const KindRegistration kTLKind, kMSGAPKind, kMSSTEPKind, kMSOCKind, kMSSLITKind, kMSBENDKind, kMSCRNRKind,
    kTFR_NLQKind, kMSRTLKind, kRIBBON_NLQKind, kWIRE_NLQKind, kMSOBNDKind;
extern const KindRegistration kMSLANGEKind, kMSIDCKind, kMSIDCFKind, kMSACTLKind;
extern const KindRegistration kSSLANGEKind, kSSTFRKind;
extern const KindRegistration kSSSPLCKind, kSSSPLSKind, kSSSPLRKind;
extern const KindRegistration kMSRBNDKind, kMSABNDKind, kMSVIAKind, kMSSVIAKind, kMSWRAPKind, kMSAGAPKind;
extern const KindRegistration kMSSPLCKind, kMSSPLSKind, kMSSPLRKind, kTFC_NLQKind;
extern const KindRegistration kMS2CTLKind, kMS3CTLKind, kMS4CTLKind, kMS5CTLKind;
extern const KindRegistration kSLUCTLKind, kSL3CTLKind, kSL4CTLKind, kSL5CTLKind;
extern const KindRegistration kCPWTLFGKind, kCPWDSKind, kACPWDSKind;
extern const KindRegistration kSLUTLKind, kSLGAPKind, kSLRBNDKind, kSLABNDKind, kSLOC_NLQKind, kSLOBNDKind;
extern const KindRegistration kSSACTLKind, kSS3CTLKind, kSS4CTLKind, kSS5CTLKind, kBROCTLKind, kBR3CTLKind,
    kBR4CTLKind;
extern const KindRegistration kRWGTLKind;
extern const KindRegistration kFINLINEKind;
extern const KindRegistration kTQRESKind, kTQCAPKind, kTQINDKind, kTQSVIAKind, kTQAVIAKind, kTQTLKind, kTQFETKind,
    kTQSWHKind;
extern const KindRegistration kTQFET2Kind;

} // namespace devices
