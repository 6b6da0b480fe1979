// The default answers of the substrate link: no substrate, no distributed
// kinds, until the distributed-element family installs its own.
#include "devices/usermod/substrate_link.h"

namespace {

void *no_reference(ModelKnot *, InstKnot *) { return nullptr; }
void *no_data(void *) { return nullptr; }
ModelKnot *no_model(const char *, InstKnot *) { return nullptr; }
bool no_kind(const DeviceDescriptor *) { return false; }
unsigned no_flags(const DeviceDescriptor *) { return 0; }
bool not_tarsus(const USER_MODEL *) { return false; }

const SubstrateLink kDefaults = {no_reference, no_data, no_model, no_kind, no_flags, not_tarsus};

SubstrateLink &link()
{
    static SubstrateLink installed = kDefaults;
    return installed;
}

} // namespace

void install_substrate_link(const SubstrateLink &given)
{
    SubstrateLink &l = link();
    l.add_substrate_reference = given.add_substrate_reference ? given.add_substrate_reference : kDefaults.add_substrate_reference;
    l.substrate_data = given.substrate_data ? given.substrate_data : kDefaults.substrate_data;
    l.find_substrate_model = given.find_substrate_model ? given.find_substrate_model : kDefaults.find_substrate_model;
    l.is_distributed_kind = given.is_distributed_kind ? given.is_distributed_kind : kDefaults.is_distributed_kind;
    l.distributed_flags = given.distributed_flags ? given.distributed_flags : kDefaults.distributed_flags;
    l.is_new_tarsus_model = given.is_new_tarsus_model ? given.is_new_tarsus_model : kDefaults.is_new_tarsus_model;
}

const SubstrateLink &substrate_link() { return link(); }

void *AddSubstrateReference(ModelKnot *model, InstKnot *instance)
{
    return model ? link().add_substrate_reference(model, instance) : nullptr;
}

bool IsThisDescriptorTarsus(const DeviceDescriptor *descriptor)
{
    return descriptor && link().is_distributed_kind(descriptor);
}

unsigned TarsusFlagsFromDescriptor(const DeviceDescriptor *descriptor)
{
    return IsThisDescriptorTarsus(descriptor) ? link().distributed_flags(descriptor) : 0;
}

bool is_new_tarsus_model(const USER_MODEL *model) { return model && link().is_new_tarsus_model(model); }

void *getSubstrateInstKnot(const char *name, InstKnot *instance)
{
    if (!name)
        return nullptr;
    ModelKnot *model = link().find_substrate_model(name, instance);
    return model ? AddSubstrateReference(model, instance) : nullptr;
}
