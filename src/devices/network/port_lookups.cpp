// The port list of the circuit being simulated, asked by port number.
#include "devices/network/netdevices.h"

#include "parser/hierarchy.h"
#include "qcl/qcl.h"
#include "utils/records.h"

namespace {

// The impedance parameter of the Port kind.
constexpr int kPortImpedanceParameter = 14;

// Null without a circuit, which makes the walks below end at once with their not-found results.
InstKnot *first_port() { return gCircuit ? static_cast<InstKnot *>(gCircuit->PortList) : nullptr; }

// Port instances whose creation failed carry no record and are no ports.
bool is_port(const InstKnot *instance) { return instance->instance_data != nullptr; }

// The owner is read as an instance only after the id proves to be a device parameter. The
// descriptor test then excludes other kinds that also number a parameter 14.
bool is_port_impedance(const ceh_id *id)
{
    if (!id || id->kind != CEH_DEVICE_PARAMETER || id->number != kPortImpedanceParameter || !id->owner)
        return false;
    const InstKnot *instance = static_cast<const InstKnot *>(id->owner);
    return instance->model && instance->model->descriptor == &gPortDescriptor;
}

} // namespace

int GetNumberOfPorts() { return netdev::GetNumberOfPorts(); }

// The position counts only instances with a record: in a list of a failed port, port 3 and port 1,
// number 1 is at position 1. If numbers repeat, the first match wins.
int FindPortIndex(int number, void **port)
{
    int position = 0;
    for (InstKnot *instance = first_port(); instance; instance = instance->next) {
        if (!is_port(instance))
            continue;
        if (port_number(instance) == number) {
            if (port)
                *port = instance->instance_data;
            return position;
        }
        ++position;
    }
    if (port)
        *port = nullptr;
    return -1;
}

// The result is the instance's own path, not a copy, so the caller must not free it.
const char *PortNumberToName(int number)
{
    for (InstKnot *instance = first_port(); instance; instance = instance->next)
        if (is_port(instance) && port_number(instance) == number)
            return instance->path;
    return nullptr;
}

int PortImpedanceDependsOnVariable(const ceh_id *id)
{
    if (!id)
        return 0;
    if (is_port_impedance(id))
        return 1;
    ceh_id **dependants = nullptr;
    int count = ceh_get_dependencies(&dependants, id);
    int found = 0;
    // `found` ends the loop instead of a return, so the list is released on either outcome.
    for (int i = 0; i < count && !found; ++i)
        found = is_port_impedance(dependants[i]) ? 1 : 0;
    qcl_free(dependants);
    return found;
}
