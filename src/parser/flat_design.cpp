// The flat design: the circuit's device instances, its nodes with the pins on
// them, and the subcircuit calls met while flattening. The co-simulation split
// edits it; an ordinary run records only the calls.
#include <algorithm>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "utils/instance_set.h"
#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/instance_knot.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

// A replacement record: the update that rebuilds its outputs from its inputs
// when a device among the inputs changes; records whose inputs another record
// produced are its dependants.
struct rpl_knot {
    int dirty = 0;
    int reserved = 0;
    // Both link lists are plain pointers. The design's records vector owns the records through
    // unique_ptr, so these addresses stay valid when that vector grows. install_rpl_knot always
    // fills the two lists as a pair, one entry in each per link.
    std::vector<rpl_knot *> dependants;
    std::vector<rpl_knot *> prerequisites;
    std::vector<InstKnot *> inputs;
    std::vector<InstKnot *> outputs;
    rpl_update_function update = nullptr;
};

// Devices are borrowed: uninit_flat_dsn releases the call blocks and the replacement records but
// not the device knots in the list. A node's number is its position in the nodes vector, so
// removing an element would renumber the ones after it; deletion therefore just marks entries, and
// random_access closes the gaps.
struct flat_dsn {
    struct Pin {
        InstKnot *instance;
        int index;
    };
    struct Node {
        std::vector<Pin> pins;
        // A free node keeps its slot until new_node hands it out again or random_access drops it.
        bool free = false;
    };
    std::vector<InstKnot *> devices; // null marks a removed device
    std::vector<Node> nodes;
    // False from the first deletion until random_access has run; get_dev_by_index refuses to
    // answer meanwhile.
    bool devices_compact = true;
    bool nodes_freed = false;
    InstKnot *calls = nullptr; // newest first
    // Every record made, in installation order; the table maps a key to the
    // latest record that names it.
    std::vector<std::unique_ptr<rpl_knot>> records;
    std::unordered_map<const InstKnot *, rpl_knot *> replacements;
    std::vector<rpl_knot *> final_roots;
    // Cleared by install_rpl_knot, since a new record may give a former root a dependant.
    bool roots_current = false;
};

namespace {

// The records nothing depends on. They are worked out again whenever records
// were installed since, so that an update never misses a record made after the
// design was compacted.
const std::vector<rpl_knot *> &final_roots(flat_dsn *flat)
{
    if (!flat->roots_current) {
        flat->final_roots.clear();
        for (const auto &record : flat->records)
            if (record->dependants.empty())
                flat->final_roots.push_back(record.get());
        flat->roots_current = true;
    }
    return flat->final_roots;
}

// The replaced instances' device data goes with the record that replaced them.
void release_record(rpl_knot *record)
{
    // Clearing instance_data after the destroy call matters when one instance is an input of
    // several records: the later records then skip it instead of destroying it twice.
    for (InstKnot *input : record->inputs) {
        if (!input || !input->instance_data || !input->model || !input->model->descriptor ||
            !input->model->descriptor->DestroyInstance)
            continue;
        input->model->descriptor->DestroyInstance(input);
        input->instance_data = nullptr;
    }
}

// Depth first: a prerequisite goes once the last record depending on it has.
void free_from_root(rpl_knot *record, std::vector<int> &remaining, const flat_dsn *flat)
{
    for (rpl_knot *prerequisite : record->prerequisites) {
        size_t index = 0;
        while (flat->records[index].get() != prerequisite)
            ++index;
        // remaining holds, by position in records, the dependants not yet walked. A record shared
        // by two dependants starts at 2 and is entered on the second visit, so it is released
        // once.
        if (--remaining[index] == 0)
            free_from_root(prerequisite, remaining, flat);
    }
    release_record(record);
}

void free_records(flat_dsn *flat)
{
    // The counts are taken before the walk starts, and the records are cleared after it, because
    // the walk still follows their raw pointers.
    std::vector<int> remaining;
    for (const auto &record : flat->records)
        remaining.push_back(static_cast<int>(record->dependants.size()));
    for (rpl_knot *root : final_roots(flat))
        free_from_root(root, remaining, flat);
    flat->records.clear();
    flat->replacements.clear();
    flat->final_roots.clear();
}

// Prerequisites are updated first, since this record's inputs may be their outputs. A failure
// returns 0 with this record still dirty, so a later call tries it again, while prerequisites that
// succeeded stay up to date and are not repeated.
int bring_up_to_date(rpl_knot *record)
{
    // A clean record is taken as current without looking at its prerequisites; this relies on
    // mark_dirty having passed the mark on to dependants.
    if (!record->dirty)
        return 1;
    for (rpl_knot *prerequisite : record->prerequisites)
        if (!bring_up_to_date(prerequisite))
            return 0;
    if (record->update &&
        !record->update(static_cast<int>(record->inputs.size()), record->inputs.data(),
                        static_cast<int>(record->outputs.size()), record->outputs.data()))
        return 0;
    record->dirty = 0;
    return 1;
}

void mark_dirty(rpl_knot *record)
{
    // Stopping at a marked record keeps a dependant reached along several paths from being walked
    // again.
    if (record->dirty)
        return;
    record->dirty = 1;
    for (rpl_knot *dependant : record->dependants)
        mark_dirty(dependant);
}

// For devices of these two kinds random_access leaves the nodes array as it is instead of
// renumbering it.
bool names_its_nodes(const InstKnot *instance)
{
    const DeviceDescriptor *d = instance->model ? instance->model->descriptor : nullptr;
    return d && (d == ip_services.node_naming_kinds[0] || d == ip_services.node_naming_kinds[1]);
}

} // namespace

flat_dsn *init_flat_dsn() { return new (std::nothrow) flat_dsn(); }

void uninit_flat_dsn(flat_dsn *flat)
{
    if (!flat)
        return;
    for (InstKnot *call = flat->calls; call;) {
        // The link is read before the block holding it is released.
        InstKnot *next = call->next;
        release_knot_block(call);
        call = next;
    }
    free_records(flat);
    delete flat;
}

// For a kind without CreateInstance the count comes from the descriptor, while pin_to_node answers
// -999 for each of those pins. Such a device can have pins and still appear on no node's pin list.
int num_dev_pins(const InstKnot *instance)
{
    if (!instance)
        return 0;
    // A kind that makes no instances of its own still has its terminals.
    const DeviceDescriptor *d = instance->model ? instance->model->descriptor : nullptr;
    if (d && !d->CreateInstance)
        return d->terminalCount;
    return instance->node_count;
}

// The result is -999 when there is no node to give: a null instance, an index out of range, no
// node array, or a kind without CreateInstance.
int pin_to_node(const InstKnot *instance, int i)
{
    if (!instance || i < 0 || i >= instance->node_count || !instance->nodes)
        return -999;
    if (instance->model && instance->model->descriptor && !instance->model->descriptor->CreateInstance)
        return -999;
    return instance->nodes[i];
}

// Nodes must already exist, made by new_node: a pin whose node number is negative or past the end
// is left off the lists without an error. A null instance counts as success, a null design as
// failure.
int insert_device(flat_dsn *flat, InstKnot *instance, int flags)
{
    if (!instance)
        return 1;
    if (!flat)
        return 0;
    flat->devices.push_back(instance);
    for (int i = 0; i < num_dev_pins(instance); ++i) {
        int node = pin_to_node(instance, i);
        if (node < 0 || node >= static_cast<int>(flat->nodes.size()))
            continue;
        // Pins go in at the front, so a node lists the newest first. A device with pins 0 and 1
        // both on node 3 appears there as pin 1, then pin 0.
        flat->nodes[static_cast<size_t>(node)].pins.insert(flat->nodes[static_cast<size_t>(node)].pins.begin(),
                                                           {instance, i});
    }
    // Bit 0 of flags also puts the instance at the head of its model's instance list;
    // delete_device undoes this when unlink is set.
    if ((flags & 1) && instance->model) {
        instance->next = instance->model->first_instance;
        instance->model->first_instance = instance;
        note_instance_set_change();
    }
    return 1;
}

int delete_device(flat_dsn *flat, InstKnot *instance, int unlink)
{
    if (!flat)
        return 0;
    auto slot = std::find(flat->devices.begin(), flat->devices.end(), instance);
    // Removed devices are null slots, so a search for null could succeed; the second test rejects
    // that match.
    if (slot == flat->devices.end() || !instance)
        return 0;
    for (size_t n = 0; n < flat->nodes.size(); ++n) {
        auto &pins = flat->nodes[n].pins;
        size_t before = pins.size();
        pins.erase(std::remove_if(pins.begin(), pins.end(), [&](const flat_dsn::Pin &p) { return p.instance == instance; }),
                   pins.end());
        // A node is freed when this deletion takes its last pin. One that had no pins before, such
        // as a fresh node from new_node, is kept, and node 0 is never freed.
        if (before && pins.empty() && n != 0) {
            flat->nodes[n].free = true;
            flat->nodes_freed = true;
            // Calls must forget the freed number, because new_node may give it to an unrelated
            // node.
            for (InstKnot *call = flat->calls; call; call = call->next)
                for (int k = 0; k < call->node_count; ++k)
                    if (call->nodes[k] == static_cast<int>(n))
                        call->nodes[k] = -999;
        }
    }
    if (unlink && instance->model) {
        // Walking the address of each link lets the head of the list and a later member be
        // unlinked by the same assignment.
        for (InstKnot **link = &instance->model->first_instance; *link; link = &(*link)->next)
            if (*link == instance) {
                *link = instance->next;
                note_instance_set_change();
                break;
            }
    }
    *slot = nullptr;
    // The slot is emptied rather than erased, so the positions of the other devices hold until
    // random_access runs.
    flat->devices_compact = false;
    return 1;
}

// Reuses the lowest free number before extending the list: with nodes 0 to 4 and node 2 free, the
// result is 2, and the next call gives 5. The second argument is ignored.
int new_node(flat_dsn *flat, int)
{
    if (!flat)
        return -999;
    for (size_t n = 0; n < flat->nodes.size(); ++n)
        if (flat->nodes[n].free) {
            flat->nodes[n] = flat_dsn::Node{};
            return static_cast<int>(n);
        }
    flat->nodes.emplace_back();
    return static_cast<int>(flat->nodes.size()) - 1;
}

int num_dev_in_dsn(flat_dsn *flat)
{
    return flat ? static_cast<int>(std::count_if(flat->devices.begin(), flat->devices.end(),
                                                 [](InstKnot *d) { return d != nullptr; }))
                : 0;
}

int num_nodes_in_dsn(flat_dsn *flat)
{
    if (!flat)
        return 0;
    // With no node freed since the last compaction the vector's size is the count; otherwise the
    // live entries are counted.
    if (!flat->nodes_freed)
        return static_cast<int>(flat->nodes.size());
    return static_cast<int>(std::count_if(flat->nodes.begin(), flat->nodes.end(),
                                          [](const flat_dsn::Node &n) { return !n.free; }));
}

// With *instances null, both arrays are allocated here, sized to the pin count, and left to the
// caller; capacity is then ignored. With arrays supplied, a capacity below the count writes
// nothing and returns the count needed: 3 pins and capacity 2 give 3. A caller must compare the
// result with its capacity before reading. Failed allocation gives -1.
int get_conn_dev_pins(flat_dsn *flat, int node, int capacity, InstKnot ***instances, int **pins)
{
    if (!flat || node < 0 || node >= static_cast<int>(flat->nodes.size()))
        return 0;
    const auto &list = flat->nodes[static_cast<size_t>(node)].pins;
    int count = static_cast<int>(list.size());
    if (count == 0)
        return 0;
    if (!*instances) {
        *instances = static_cast<InstKnot **>(qcl_calloc(static_cast<size_t>(count), sizeof(InstKnot *)));
        *pins = static_cast<int *>(qcl_calloc(static_cast<size_t>(count), sizeof(int)));
        if (!*instances || !*pins)
            return -1;
    } else if (capacity < count) {
        return count;
    }
    for (int i = 0; i < count; ++i) {
        (*instances)[i] = list[static_cast<size_t>(i)].instance;
        (*pins)[i] = list[static_cast<size_t>(i)].index;
    }
    return count;
}

InstKnot *add_subckt_call(flat_dsn *flat, const char *name, int nodeCount, const int *nodes)
{
    if (!flat)
        return nullptr;
    InstKnot *call = make_knot_block(name, nodeCount, nodes);
    if (!call)
        return nullptr;
    call->next = flat->calls;
    flat->calls = call;
    return call;
}

InstKnot *get_call_list(flat_dsn *flat) { return flat ? flat->calls : nullptr; }

// Returns the last callback's result, or 1 when no device was visited; a 0 from the callback ends
// the walk.
int foreach_dev_in_dsn(flat_dsn *flat, int (*function)(flat_dsn *, InstKnot *, void *), void *data)
{
    int result = 1;
    if (!flat)
        return result;
    // Indexing with the size read afresh each time lets the callback insert or delete devices:
    // additions at the end are still reached, and deletions leave null slots that are skipped.
    for (size_t i = 0; i < flat->devices.size(); ++i)
        if (InstKnot *device = flat->devices[i]) {
            result = function(flat, device, data);
            if (result == 0)
                break;
        }
    return result;
}

int foreach_node_in_dsn(flat_dsn *flat, int (*function)(flat_dsn *, int, void *), void *data)
{
    int result = 1;
    if (!flat)
        return result;
    for (size_t n = 0; n < flat->nodes.size(); ++n)
        if (!flat->nodes[n].free) {
            result = function(flat, static_cast<int>(n), data);
            if (result == 0)
                break;
        }
    return result;
}

// Closes the gaps left by deletions so that devices can be fetched by index. Node numbers and
// device positions obtained earlier may no longer hold afterwards.
int random_access(flat_dsn *flat)
{
    if (!flat)
        return 0;
    // This flag covers the nodes too, since delete_device, where nodes are freed, clears it in the
    // same call.
    if (flat->devices_compact)
        return 1;
    if (flat->nodes_freed) {
        // Maps old numbers to new ones. With nodes 0 to 3 and node 1 free it becomes 0, -999, 1,
        // 2, so a pin on node 3 moves to node 2. The pin lists move with their nodes and need no
        // change, as they hold instances and pin indices, not node numbers.
        std::vector<int> renumbered(flat->nodes.size(), -999);
        std::vector<flat_dsn::Node> live;
        for (size_t n = 0; n < flat->nodes.size(); ++n)
            if (!flat->nodes[n].free) {
                renumbered[n] = static_cast<int>(live.size());
                live.push_back(std::move(flat->nodes[n]));
            }
        flat->nodes = std::move(live);
        flat->nodes_freed = false;
        auto map = [&](int &node) {
            if (node >= 0 && node < static_cast<int>(renumbered.size()))
                node = renumbered[static_cast<size_t>(node)];
        };
        for (InstKnot *device : flat->devices)
            if (device && !names_its_nodes(device))
                for (int i = 0; i < device->node_count; ++i)
                    map(device->nodes[i]);
        for (InstKnot *call = flat->calls; call; call = call->next)
            for (int i = 0; i < call->node_count; ++i)
                if (call->nodes && call->nodes[i] != -999)
                    map(call->nodes[i]);
    }
    final_roots(flat);
    flat->devices.erase(std::remove(flat->devices.begin(), flat->devices.end(), nullptr), flat->devices.end());
    flat->devices_compact = true;
    return 1;
}

InstKnot *get_dev_by_index(flat_dsn *flat, int i)
{
    // Before compaction a position could fall on a removed device, so the lookup gives null until
    // random_access has run.
    if (!flat || !flat->devices_compact || i < 0 || i >= static_cast<int>(flat->devices.size()))
        return nullptr;
    return flat->devices[static_cast<size_t>(i)];
}

// Works before compaction too, but then counts removed slots: in a list of A, null, C the index of
// C is 2, and 1 after random_access.
int get_index_by_flat_device(flat_dsn *flat, const InstKnot *instance)
{
    if (!flat || !instance)
        return -1;
    auto found = std::find(flat->devices.begin(), flat->devices.end(), instance);
    return found == flat->devices.end() ? -1 : static_cast<int>(found - flat->devices.begin());
}

int install_rpl_knot(flat_dsn *flat, int inputCount, InstKnot **inputs, int outputCount, InstKnot **outputs,
                     rpl_update_function update)
{
    // A request without inputs, outputs or an update function makes no record and still returns 1.
    if (!flat || inputCount < 1 || outputCount < 1 || !update)
        return 1;
    auto record = std::make_unique<rpl_knot>();
    record->inputs.assign(inputs, inputs + inputCount);
    record->outputs.assign(outputs, outputs + outputCount);
    record->update = update;
    rpl_knot *made = record.get();
    // Each input links the new record to the latest record naming that instance, whether as input
    // or output. Two inputs from one earlier record add two entries to both link lists, which
    // keeps the counts in free_records balanced. An instance repeated among the inputs finds the
    // new record itself the second time and is not linked. Links thus lead only to earlier
    // records, so the walks cannot run in a circle.
    for (InstKnot *key : record->inputs) {
        auto found = flat->replacements.find(key);
        if (found != flat->replacements.end() && found->second != made) {
            found->second->dependants.push_back(made);
            made->prerequisites.push_back(found->second);
        }
        flat->replacements[key] = made;
    }
    // Outputs are entered after the inputs, so a later record that takes one of them as input
    // becomes a dependant of this one.
    for (InstKnot *key : record->outputs)
        flat->replacements[key] = made;
    flat->records.push_back(std::move(record));
    flat->roots_current = false;
    return 1;
}

// Marks the latest record naming the instance, and through it the dependants. An instance that no
// record names is ignored.
void set_rpl_dirty_flag(flat_dsn *flat, const InstKnot *key)
{
    if (!flat)
        return;
    auto found = flat->replacements.find(key);
    if (found != flat->replacements.end())
        mark_dirty(found->second);
}

int update_rpl_knots(flat_dsn *flat)
{
    if (!flat)
        return 1;
    // Starting at the roots reaches every record, since any chain of dependants ends in a record
    // that has none. The first failing update stops the pass, and what was not reached stays dirty
    // for the next call.
    for (rpl_knot *root : final_roots(flat))
        if (!bring_up_to_date(root))
            return 0;
    return 1;
}

// The first entry with the id wins; a null list or no match gives null. The pointer leads into the
// caller's array.
ip_param *id_to_param(ip_param *params, int count, int id)
{
    for (int i = 0; params && i < count; ++i)
        if (params[i].id == id)
            return &params[i];
    return nullptr;
}
