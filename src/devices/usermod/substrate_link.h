// What the user-model framework asks of the distributed-element family
// (substrate models and their kinds), as function pointers that family
// installs. Until it does, every answer is "no substrate" and "not a
// distributed element".
#pragma once

struct DeviceDescriptor;
struct InstKnot;
struct ModelKnot;
struct USER_MODEL;

struct SubstrateLink {
    // A substrate reference of `instance` to the substrate model `model`;
    // its data is what models receive as the `data` of their substrate
    // parameter. Null when the model is no substrate.
    void *(*add_substrate_reference)(ModelKnot *model, InstKnot *instance);
    // The data models receive for a reference made by the function above.
    void *(*substrate_data)(void *reference);
    // The substrate model a name given to `instance` resolves to, or null
    // after the warning that it is not one.
    ModelKnot *(*find_substrate_model)(const char *name, InstKnot *instance);
    // True for a kind of the distributed-element family, and its flag word
    // (time-domain bits as for linear models).
    bool (*is_distributed_kind)(const DeviceDescriptor *descriptor);
    unsigned (*distributed_flags)(const DeviceDescriptor *descriptor);
    // True for a linear-model record the distributed-element family handles
    // itself.
    bool (*is_new_tarsus_model)(const USER_MODEL *model);
};

// Installs the family's answers; a null entry keeps its default.
void install_substrate_link(const SubstrateLink &link);
// The answers in force.
const SubstrateLink &substrate_link();

// The framework's calls through the link.
void *AddSubstrateReference(ModelKnot *model, InstKnot *instance);
bool IsThisDescriptorTarsus(const DeviceDescriptor *descriptor);
unsigned TarsusFlagsFromDescriptor(const DeviceDescriptor *descriptor);
bool is_new_tarsus_model(const USER_MODEL *model);
// The reference of `instance` to the substrate model named `name`, or null
// when the name names no substrate model.
void *getSubstrateInstKnot(const char *name, InstKnot *instance);
