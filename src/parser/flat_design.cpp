// The flat design: the circuit's device instances, its nodes with the pins on
// them, and the subcircuit calls met while flattening. The co-simulation split
// edits it; an ordinary run records only the calls.
#include <algorithm>
#include <cstring>
#include <vector>

#include "admin/admin.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

struct flat_dsn {
    struct Pin {
        InstKnot *instance;
        int index;
    };
    struct Node {
        std::vector<Pin> pins;
        bool free = false;
    };
    std::vector<InstKnot *> devices; // null marks a removed device
    std::vector<Node> nodes;
    bool nodes_freed = false;
    InstKnot *calls = nullptr; // newest first
};

flat_dsn *init_flat_dsn() { return new (std::nothrow) flat_dsn(); }

void uninit_flat_dsn(flat_dsn *flat)
{
    if (!flat)
        return;
    for (InstKnot *call = flat->calls; call;) {
        InstKnot *next = call->next;
        qcl_free(call->path);
        qcl_free(call->nodes);
        qcl_free(call);
        call = next;
    }
    delete flat;
}

int num_dev_pins(const InstKnot *instance) { return instance ? instance->node_count : 0; }

int pin_to_node(const InstKnot *instance, int i)
{
    if (!instance || i < 0 || i >= instance->node_count || !instance->nodes)
        return -999;
    if (instance->model && instance->model->descriptor && !instance->model->descriptor->CreateInstance)
        return -999;
    return instance->nodes[i];
}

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
        flat->nodes[static_cast<size_t>(node)].pins.insert(flat->nodes[static_cast<size_t>(node)].pins.begin(),
                                                           {instance, i});
    }
    if ((flags & 1) && instance->model) {
        instance->next = instance->model->first_instance;
        instance->model->first_instance = instance;
    }
    return 1;
}

int delete_device(flat_dsn *flat, InstKnot *instance, int unlink)
{
    if (!flat)
        return 0;
    auto slot = std::find(flat->devices.begin(), flat->devices.end(), instance);
    if (slot == flat->devices.end() || !instance)
        return 0;
    for (size_t n = 0; n < flat->nodes.size(); ++n) {
        auto &pins = flat->nodes[n].pins;
        size_t before = pins.size();
        pins.erase(std::remove_if(pins.begin(), pins.end(), [&](const flat_dsn::Pin &p) { return p.instance == instance; }),
                   pins.end());
        if (before && pins.empty() && n != 0) {
            flat->nodes[n].free = true;
            flat->nodes_freed = true;
            for (InstKnot *call = flat->calls; call; call = call->next)
                for (int k = 0; k < call->node_count; ++k)
                    if (call->nodes[k] == static_cast<int>(n))
                        call->nodes[k] = -999;
        }
    }
    if (unlink && instance->model) {
        for (InstKnot **link = &instance->model->first_instance; *link; link = &(*link)->next)
            if (*link == instance) {
                *link = instance->next;
                break;
            }
    }
    *slot = nullptr;
    return 1;
}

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
    if (!flat->nodes_freed)
        return static_cast<int>(flat->nodes.size());
    return static_cast<int>(std::count_if(flat->nodes.begin(), flat->nodes.end(),
                                          [](const flat_dsn::Node &n) { return !n.free; }));
}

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
    auto *call = static_cast<InstKnot *>(qcl_calloc(1, sizeof(InstKnot)));
    if (!call)
        return nullptr;
    call->path = StringSave(name ? name : "");
    call->node_count = nodeCount;
    if (nodeCount > 0) {
        call->nodes = static_cast<int *>(qcl_calloc(static_cast<size_t>(nodeCount), sizeof(int)));
        if (call->nodes)
            std::memcpy(call->nodes, nodes, sizeof(int) * static_cast<size_t>(nodeCount));
    }
    call->next = flat->calls;
    flat->calls = call;
    return call;
}

InstKnot *get_call_list(flat_dsn *flat) { return flat ? flat->calls : nullptr; }
