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
};

// The registration of a built kind; null for a kind not built yet or one
// registered elsewhere.
const KindRegistration *registration_of(const DeviceDescriptor *kind);

extern const KindRegistration kResistorKind, kResistorModelKind, kCapacitorKind, kCapacitorModelKind,
    kInductorKind, kMutualKind, kCurrentSourceKind, kVoltageSourceKind, kPortKind, kShortKind, kSweepPlanKind,
    kNoiseconKind, kSPortKind, kYPortKind, kZPortKind, kHybridKind, kChainKind, kSDDKind, kNodesetKind,
    kInitCondKind, kNoisyTwoPortKind, kNoiseCorrKind, kYieldSpecOldKind;
// The junction diode and the JFET.
extern const KindRegistration kDiodeKind, kJFETKind;
// The bipolar transistors.
extern const KindRegistration kBJTKind, kKVBJT2Kind;

} // namespace devices
