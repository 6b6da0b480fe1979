// The registry of device kinds and each circuit's list of kind anchors.
#include <cstdlib>
#include <cstring>

#include "admin/device_registry.h"
#include "utils/instance_set.h"
#include "utils/run_control_hooks.h"
#include "parser/parser.h"
#include "qcl/qcl.h"

// Zero means the descriptor table, if there is one, was not allocated here, so it must be neither
// resized nor freed.
int gDeviceAllocatedCount = 0;

namespace {

[[noreturn]] void registry_out_of_memory()
{
    PrintErrorMessages(9, nullptr, nullptr);
    std::exit(run_control_quit());
}

// The anchor keeps the kind's classWord as it stood before the caller overwrites it with a list
// index, so this must run before that assignment. UninitializeDeviceList puts the saved word back.
ModelKnot *make_anchor(circuit *c, DeviceDescriptor *descriptor)
{
    ModelKnot *anchor = static_cast<ModelKnot *>(qcl_calloc(1, sizeof(ModelKnot)));
    if (!anchor)
        return nullptr;
    anchor->class_flags = descriptor->classWord;
    anchor->descriptor = descriptor;
    anchor->owner = c;
    return anchor;
}

// Data holds a bare pointer into the list's storage, which may move when the list grows, so this
// has to run again after an anchor is added. Raising the instance-set epoch makes the cached list
// of present kinds be read again.
void publish(circuit *c)
{
    note_instance_set_change();
    if (c->Data)
        c->Data->ModelKnots = c->ModelKnotList.used > 0
                                  ? reinterpret_cast<ModelKnot **>(c->ModelKnotList.storage)
                                  : nullptr;
}

} // namespace

void add_new_device_descriptor(DeviceDescriptor *descriptor)
{
    // A table not allocated here is copied rather than resized, and the old one is left alone.
    // With 3 kinds already listed the new capacity is 6, with none it is 2.
    if (gDeviceAllocatedCount == 0 || !gDeviceDescriptor) {
        int capacity = gDeviceCount > 0 ? 2 * gDeviceCount : 2;
        DeviceDescriptor **table =
            static_cast<DeviceDescriptor **>(qcl_malloc((size_t)capacity * sizeof(DeviceDescriptor *)));
        if (!table)
            registry_out_of_memory();
        for (int i = 0; i < gDeviceCount; ++i)
            table[i] = gDeviceDescriptor[i];
        gDeviceDescriptor = table;
        gDeviceAllocatedCount = capacity;
    }
    // Doubling keeps appends cheap: a full table of 2 grows to 4, then 8.
    if (gDeviceCount >= gDeviceAllocatedCount) {
        int capacity = 2 * gDeviceAllocatedCount;
        DeviceDescriptor **table = static_cast<DeviceDescriptor **>(
            qcl_realloc(gDeviceDescriptor, (size_t)capacity * sizeof(DeviceDescriptor *)));
        if (!table)
            registry_out_of_memory();
        gDeviceDescriptor = table;
        gDeviceAllocatedCount = capacity;
    }
    gDeviceDescriptor[gDeviceCount++] = descriptor;
}

void InitializeDeviceList(circuit *c)
{
    if (!DynInit(&c->ModelKnotList, 7, (int)sizeof(void *), 50, 50, 1)) {
        PrintErrorMessages(9, nullptr, nullptr);
        return;
    }
    for (int i = 0; i < gDeviceCount; ++i) {
        DeviceDescriptor *descriptor = gDeviceDescriptor[i];
        ModelKnot *anchor = make_anchor(c, descriptor);
        // The list stores the pointer itself, so position i matches the registry index that the
        // kind walks use.
        if (!anchor || !DynPut(&c->ModelKnotList, i, &anchor)) {
            qcl_free(anchor);
            PrintErrorMessages(9, nullptr, nullptr);
            // The anchors stored before the failure stay reachable through Data.
            publish(c);
            return;
        }
        descriptor->classWord = i;
    }
    publish(c);
}

ModelKnot *AddModelToDeviceList(circuit *c, DeviceDescriptor *descriptor)
{
    if (!c->ModelKnotList.storage && !DynInit(&c->ModelKnotList, 7, (int)sizeof(void *), 50, 50, 1)) {
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    ModelKnot *anchor = make_anchor(c, descriptor);
    if (!anchor || !DynPut(&c->ModelKnotList, c->ModelKnotList.used, &anchor)) {
        qcl_free(anchor);
        PrintErrorMessages(9, nullptr, nullptr);
        return nullptr;
    }
    // The new anchor is the last element, so its index is one less than the count: the first one
    // added to an empty list gets 0.
    descriptor->classWord = c->ModelKnotList.used - 1;
    publish(c);
    return anchor;
}

void UninitializeDeviceList(circuit *c)
{
    if (!c->ModelKnotList.storage)
        return;
    ModelKnot **anchors = reinterpret_cast<ModelKnot **>(c->ModelKnotList.storage);
    for (int i = 0; i < c->ModelKnotList.used; ++i) {
        ModelKnot *anchor = anchors[i];
        if (!anchor)
            continue;
        anchor->descriptor->classWord = anchor->class_flags;
        for (ModelKnot *model = anchor; model;) {
            for (InstKnot *instance = model->first_instance; instance;) {
                // The link is read first because destroying the instance may release its knot.
                InstKnot *next = instance->next;
                // The instance's own model decides which kind destroys it; the chain's model
                // serves only when that link is null.
                DeviceDescriptor *kind = instance->model ? instance->model->descriptor : model->descriptor;
                if (kind && kind->DestroyInstance)
                    kind->DestroyInstance(instance);
                instance = next;
            }
            // The instances are gone by now, so DestroyModel must not find them through the model.
            model->first_instance = nullptr;
            ModelKnot *next = model->next;
            // The anchor came from make_anchor's qcl_calloc and is freed directly, while chained
            // models belong to their kind's DestroyModel.
            if (model == anchor)
                qcl_free(anchor);
            else if (model->descriptor && model->descriptor->DestroyModel)
                model->descriptor->DestroyModel(model);
            model = next;
        }
        anchors[i] = nullptr;
    }
    DynUnInit(&c->ModelKnotList);
    note_instance_set_change();
    if (c->Data)
        c->Data->ModelKnots = nullptr;
}

// Matches by descriptor address within the present circuit; null when there is no circuit, no
// published list or no match.
ModelKnot *GetModelKnotFromDescriptor(DeviceDescriptor *descriptor)
{
    if (!gCircuit || !gCircuit->ModelKnots)
        return nullptr;
    for (int i = 0; i < gDeviceCount; ++i) {
        ModelKnot *anchor = gCircuit->ModelKnots[i];
        if (anchor && anchor->descriptor == descriptor)
            return anchor;
    }
    return nullptr;
}

void reinit_registry()
{
    if (gDeviceAllocatedCount > 0)
        qcl_free(gDeviceDescriptor);
    gDeviceDescriptor = nullptr;
    gDeviceCount = 0;
    gDeviceAllocatedCount = 0;
}
