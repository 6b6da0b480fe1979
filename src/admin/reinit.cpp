// Re-initialisation of changed device models before the next analysis.
#include <cstring>
#include <utility>
#include <vector>

#include "admin/reinit.h"
#include "admin/device_calls.h"
#include "admin/reinit_table.h"
#include "parser/parser.h"
#include "qcl/qcl.h"

// Collects copies of changed models and their instances until the next analysis, then hands them
// to each device kind's Initialize entry. Reinitialize files a copy under the model's descriptor,
// one chain per descriptor, and ReinitializeDevices drains the table chain by chain. The knots in
// a chain belong to the table until they are drained, then to the visitor. Their model_data and
// instance_data pointers are shared with the live records and tell whether a model or instance is
// already held.
struct ReinitTable {
    std::vector<std::pair<DeviceDescriptor *, ModelKnot *>> entries;
};

namespace {

// Releases only the copied knots, not the model_data or instance_data they share with the live
// records. Each next pointer is read before its knot is freed.
void free_chain(ModelKnot *record)
{
    while (record) {
        for (InstKnot *copy = record->first_instance; copy;) {
            InstKnot *next = copy->next;
            qcl_free(copy);
            copy = next;
        }
        ModelKnot *next = record->next;
        qcl_free(record);
        record = next;
    }
}

InstKnot *copy_instance(const InstKnot *instance)
{
    InstKnot *copy = static_cast<InstKnot *>(qcl_malloc(sizeof(InstKnot)));
    if (copy)
        *copy = *instance;
    return copy;
}

// Carries the argument of ReinitializeDevices to reinit_device, since the drain passes it a null
// userData.
int reinitArgument = 0;

void reinit_device(DeviceDescriptor *descriptor, ModelKnot *chain, void *)
{
    if (chain && descriptor && descriptor->analysisTable && descriptor->analysisTable->Initialize) {
        circuit *owner = chain->owner;
        // Taken from the first record's owner and applied to the whole chain: mode 3 under a
        // ParentCircuit, else 1.
        int subCircuit = owner && owner->Data && owner->Data->ParentCircuit;
        descriptor->analysisTable->Initialize(chain, subCircuit ? 3 : 1, reinitArgument);
    }
    // Freed even when the kind has no Initialize, because the drain has already taken the chain
    // out of the table.
    free_chain(chain);
}

} // namespace

ReinitTable *reinit_table_create() { return new (std::nothrow) ReinitTable(); }

void reinit_table_destroy(ReinitTable *table)
{
    if (!table)
        return;
    for (auto &entry : table->entries)
        free_chain(entry.second);
    delete table;
}

// The result points into the vector, so it holds only until another descriptor is added.
ModelKnot **reinit_table_find_or_add(ReinitTable *table, DeviceDescriptor *descriptor)
{
    for (auto &entry : table->entries)
        if (entry.first == descriptor)
            return &entry.second;
    try {
        table->entries.emplace_back(descriptor, nullptr);
    } catch (...) {
        return nullptr;
    }
    return &table->entries.back().second;
}

ModelKnot *reinit_table_find(ReinitTable *table, DeviceDescriptor *descriptor)
{
    for (auto &entry : table->entries)
        if (entry.first == descriptor)
            return entry.second;
    return nullptr;
}

void reinit_table_drain(ReinitTable *table, void (*visit)(DeviceDescriptor *, ModelKnot *, void *),
                        void *userData)
{
    // Moving the entries out first lets a visit register models again without disturbing this
    // loop; those wait for the next drain.
    auto entries = std::move(table->entries);
    table->entries.clear();
    for (auto &entry : entries)
        visit(entry.first, entry.second, userData);
}

int reinit_table_size(ReinitTable *table) { return table ? (int)table->entries.size() : 0; }

void Reinitialize(ModelKnot *model, InstKnot *instance)
{
    if (!model || !model->owner || !model->owner->Data)
        return;
    CircuitData *data = model->owner->Data;
    if (data->ReinitPending < 1)
        data->ReinitPending = 1;
    if (!data->ReinitTable) {
        PrintErrorMessages(9, nullptr, nullptr);
        return;
    }
    ModelKnot **chain = reinit_table_find_or_add(data->ReinitTable, model->descriptor);
    if (!chain) {
        PrintErrorMessages(9, nullptr, nullptr);
        return;
    }
    ModelKnot *record = *chain;
    // Matching on model_data makes repeated changes to one model share a single record.
    while (record && record->model_data != model->model_data)
        record = record->next;
    if (!record) {
        record = static_cast<ModelKnot *>(qcl_calloc(1, sizeof(ModelKnot)));
        if (!record) {
            PrintErrorMessages(9, nullptr, nullptr);
            return;
        }
        // Only these members are carried over; calloc leaves the instance list empty, so the live
        // list is never linked in.
        record->class_flags = model->class_flags;
        record->descriptor = model->descriptor;
        record->model_data = model->model_data;
        record->owner = model->owner;
        record->next = *chain;
        *chain = record;
    }
    if (instance) {
        for (InstKnot *copy = record->first_instance; copy; copy = copy->next)
            if (copy->instance_data == instance->instance_data)
                return;
        InstKnot *copy = copy_instance(instance);
        if (!copy) {
            PrintErrorMessages(9, nullptr, nullptr);
            return;
        }
        // The struct copy brought along the live model and next pointers, so both are redirected
        // into the table's own chain.
        copy->model = record;
        copy->next = record->first_instance;
        record->first_instance = copy;
        return;
    }
    // The whole model: existing copies are overwritten in order, more are added in front.
    InstKnot *copy = record->first_instance;
    // Pairing is by position: with two copies held and three live instances, the first two are
    // overwritten and the third is added.
    InstKnot *source = model->first_instance;
    for (; copy && source; copy = copy->next, source = source->next) {
        // Without restoring this link, the chain would run into the live model's instances and
        // free_chain would release them.
        InstKnot *keepNext = copy->next;
        *copy = *source;
        copy->next = keepNext;
    }
    for (; source; source = source->next) {
        InstKnot *added = copy_instance(source);
        if (!added) {
            PrintErrorMessages(9, nullptr, nullptr);
            return;
        }
        added->next = record->first_instance;
        record->first_instance = added;
    }
}

void ReinitializeDevices(int argument)
{
    CircuitData *data = gCircuit;
    if (!data || !data->ReinitTable)
        return;
    reinitArgument = argument;
    reinit_table_drain(data->ReinitTable, reinit_device, nullptr);
    data->ReinitPending = 0;
}

int ReinitRecordCount(CircuitData *data, DeviceDescriptor *descriptor, int *instanceCopies)
{
    int records = 0, copies = 0;
    if (data && data->ReinitTable)
        for (ModelKnot *record = reinit_table_find(data->ReinitTable, descriptor); record; record = record->next) {
            ++records;
            for (InstKnot *copy = record->first_instance; copy; copy = copy->next)
                ++copies;
        }
    if (instanceCopies)
        *instanceCopies = copies;
    return records;
}
