// The circuit split: every connected piece of the analogue circuit that
// touches data-flow blocks becomes a cluster, a circuit of its own with its
// own devices, nodes, models and transient analysis; the top circuit keeps
// one co-simulation block instance in its place.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "admin/circuit_setup.h"
#include "admin/device_registry.h"
#include "analyses/hb/hb.h"
#include "cosim/cosim.h"
#include "cosim/ptorr.h"
#include "devices/devices.h"
#include "output/output.h"
#include "parser/flat_params.h"
#include "parser/hierarchy.h"
#include "parser/instance_knot.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "parser/st.h"
#include "qcl/qcl.h"
#include "run/circuit_data.h"
#include "sparse/sparse.h"
#include "sym/sym.h"
#include "tran/tran.h"
#include "utils/instance_set.h"
#include "utils/dq.h"
#include "utils/param_words.h"
#include "utils/utils.h"

namespace {

constexpr int kVoltageSourceTranId = 12;
constexpr int kVoltageSourceToneId = 5;
constexpr int kVoltageSourceFreqId = 10;

// The device kinds the growth of a cluster treats by name.
enum SpecialKind { kNotSpecial = -1, kVSource, kISource, kShort, kSdd, kInductor, kMutual, kNoiseCorr, kZPort,
                   kVnoise, kInoise, kOutSelector };

const char *const kSpecialNames[] = {"V_Source", "I_Source", "Short", "SDD", "L", "Mutual", "NoiseCorr2Port",
                                     "Z_Port", "VnoiseBD", "InoiseBD", "OutSelector"};

const DeviceDescriptor *kind_of(const InstKnot *device)
{
    return device && device->model ? device->model->descriptor : nullptr;
}

bool kind_named(const InstKnot *device, const char *name)
{
    const DeviceDescriptor *d = kind_of(device);
    return d && d->name && std::strcmp(d->name, name) == 0;
}

int get_special_index(const InstKnot *device)
{
    for (int k = 0; k <= kOutSelector; ++k)
        if (kind_named(device, kSpecialNames[k]))
            return k;
    return kNotSpecial;
}

bool is_interface_device(const InstKnot *device)
{
    const DeviceDescriptor *d = kind_of(device);
    return d && (d->cosimInterfaceA || d->cosimInterfaceB);
}

bool is_circuit_device(const InstKnot *device)
{
    const DeviceDescriptor *d = kind_of(device);
    return d && d->analysisTable && !is_interface_device(device);
}

bool starts_cluster(const InstKnot *device)
{
    if (get_special_index(device) == kOutSelector)
        return true;
    return is_circuit_device(device) && device->node_count > 0 && !kind_named(device, "SweepPlan");
}

// A selector the design environment places for an envelope output: its
// instance name's last component is "_OSS1".
bool is_envelope_selector(const InstKnot *device)
{
    const char *path = device->path ? device->path : "";
    const char *last = std::strrchr(path, '.');
    return std::strcmp(last ? last + 1 : path, "_OSS1") == 0;
}

// A pin where the cluster meets a data-flow block.
struct Crossing {
    InstKnot *device = nullptr; // the cluster device on the node
    int device_pin = 0;
    InstKnot *interface = nullptr;
    int interface_pin = 0;
    int node = 0;
    InstKnot *selector = nullptr; // an output's selector
    std::string node_name;        // an output's node, named in the top's numbering
};

// What the growth of one cluster found.
struct Growth {
    std::vector<InstKnot *> devices;
    std::vector<Crossing> inputs;
    std::vector<Crossing> outputs;
    bool affects_circuit = false;
    bool failed = false; // a device it refers to went to another cluster
};

// The top circuit's devices (by kind, each model's in the order they were
// made) and, for every node but ground, the device pins on it.
struct Connectivity {
    std::vector<InstKnot *> devices;
    std::map<int, std::vector<std::pair<InstKnot *, int>>> pins;
    std::set<InstKnot *> gone; // taken by a cluster or dropped
    // Devices of pieces that stay in the top circuit (they hold a source or
    // a short and meet no data-flow block): they start no growth again, but
    // a reference from a cluster still takes them.
    std::set<InstKnot *> kept;
    // The devices without pins that name others (couplings of inductors,
    // correlations of sources), by the device they name: reached only
    // through it.
    std::map<InstKnot *, std::vector<InstKnot *>> named_by;
    // The devices in a cluster, with the name of the cluster's analysis.
    std::map<const InstKnot *, std::string> taken;
    // Every device by its path, those that left the top circuit included.
    std::map<std::string, InstKnot *> by_path;
};

// The device the instance's k-th reference names, seen from the instance's
// place in the hierarchy (its own scope first, then the top's), as the
// kinds' set-up resolves it; null for a slot that names nothing or a name
// that does not resolve (the device's own set-up reports it).
InstKnot *referred_device(const Connectivity &index, const InstKnot *instance, int k, const char **name)
{
    *name = device_referred_name(instance, k);
    if (!*name || !**name)
        return nullptr;
    const char *dot = instance->path ? std::strrchr(instance->path, '.') : nullptr;
    if (dot) {
        auto scoped = index.by_path.find(std::string(instance->path, static_cast<size_t>(dot - instance->path) + 1) +
                                         *name);
        if (scoped != index.by_path.end())
            return scoped->second;
    }
    auto global = index.by_path.find(*name);
    return global == index.by_path.end() ? nullptr : global->second;
}

void index_circuit(circuit *top, Connectivity *index)
{
    ModelKnot **anchors = reinterpret_cast<ModelKnot **>(top->ModelKnotList.storage);
    for (int k = 0; anchors && k < top->ModelKnotList.used; ++k)
        for (ModelKnot *model = anchors[k]; model; model = model->next) {
            std::vector<InstKnot *> made;
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                made.insert(made.begin(), instance);
            for (InstKnot *instance : made) {
                index->devices.push_back(instance);
                if (instance->path)
                    index->by_path.emplace(instance->path, instance);
                for (int pin = 0; pin < instance->node_count && instance->nodes; ++pin)
                    if (instance->nodes[pin] > 0)
                        index->pins[instance->nodes[pin]].emplace_back(instance, pin);
            }
        }
    const char *name = nullptr;
    for (InstKnot *instance : index->devices)
        for (int k = 0; instance->node_count == 0 && device_referred_name(instance, k); ++k)
            if (InstKnot *named = referred_device(*index, instance, k, &name))
                index->named_by[named].push_back(instance);
}

// Takes a device off its model's instance list.
void unlink_from_model(InstKnot *device)
{
    if (!device->model)
        return;
    for (InstKnot **link = &device->model->first_instance; *link; link = &(*link)->next)
        if (*link == device) {
            *link = device->next;
            note_instance_set_change();
            break;
        }
    device->next = nullptr;
}

// Breadth-first growth over the nodes from the seed: every circuit device on
// a node of the cluster joins it, and every data-flow block pin on one is a
// crossing (a block input pin makes the node an output of the cluster).
// Every device a device of the cluster names joins it (the controlling
// elements of an SDD or a Z_Port, the element a bias-dependent noise source
// follows, a coupling's inductors, a correlation's sources), and so does a
// coupling or correlation that names one; a named device that went to
// another cluster fails the growth with a message.
void grow_cluster(const Connectivity &index, InstKnot *seed, Growth *g)
{
    std::set<InstKnot *> listed{seed};
    g->devices.push_back(seed);
    auto add = [&](InstKnot *device) {
        if (device && !index.gone.count(device) && listed.insert(device).second)
            g->devices.push_back(device);
    };
    for (size_t next = 0; next < g->devices.size(); ++next) {
        InstKnot *device = g->devices[next];
        const int special = get_special_index(device);
        if (special == kVSource || special == kISource || special == kShort)
            g->affects_circuit = true;
        if (auto naming = index.named_by.find(device); naming != index.named_by.end())
            for (InstKnot *referrer : naming->second)
                add(referrer);
        const char *name = nullptr;
        for (int k = 0; device_referred_name(device, k); ++k) {
            InstKnot *named = referred_device(index, device, k, &name);
            if (auto moved = index.taken.find(named); named && moved != index.taken.end()) {
                PrintErrorMessages(5, nullptr,
                                   "    Cosimulation setup error: device `%s' referred by device `%s' has moved\n"
                                   "    to an independent circuit with analysis `%s'",
                                   name, device->path, moved->second.c_str());
                g->failed = true;
                return;
            }
            add(named);
        }
        for (int pin = 0; pin < device->node_count; ++pin) {
            const int node = device->nodes[pin];
            if (node <= 0)
                continue;
            auto on_node = index.pins.find(node);
            if (on_node == index.pins.end())
                continue;
            Crossing input, output;
            for (const auto &[other, other_pin] : on_node->second) {
                if (index.gone.count(other))
                    continue;
                if (is_interface_device(other)) {
                    Crossing &crossing = other_pin < other->interface_count ? output : input;
                    if (!crossing.interface)
                        crossing = {device, pin, other, other_pin, node,
                                    &crossing == &output && special == kOutSelector ? device : nullptr};
                } else if (starts_cluster(other) || is_circuit_device(other)) {
                    add(other);
                }
            }
            auto on = [node](const std::vector<Crossing> &list) {
                for (const Crossing &c : list)
                    if (c.node == node)
                        return true;
                return false;
            };
            if (input.interface && !on(g->inputs))
                g->inputs.push_back(input);
            if (output.interface && !on(g->inputs) && !on(g->outputs))
                g->outputs.push_back(output);
            else if (output.selector)
                for (Crossing &c : g->outputs)
                    if (c.node == node)
                        c.selector = output.selector;
        }
        if (special == kOutSelector && is_envelope_selector(device)) {
            bool found = false;
            for (const Crossing &c : g->outputs)
                found = found || c.selector == device;
            if (!found)
                PrintErrorMessages(3, nullptr,
                                   "    Carrier frequency selector component (EnvOutSelector) `%s' is misplaced.\n"
                                   "    It is effectively being ignored as an open circuit.\n",
                                   device->path);
        }
    }
}

// Moves each output read through a selector to the device pin on the far
// side of the selector: the last pin, in connection order, on the selector's
// other node that is not a selector's. The selectors take no part in the
// cluster's equations.
void process_outselector(Growth *g)
{
    for (Crossing &c : g->outputs) {
        if (!c.selector || c.selector->node_count < 2)
            continue;
        const int far = c.selector->nodes[c.selector->nodes[0] == c.node ? 1 : 0];
        for (InstKnot *device : g->devices)
            for (int pin = 0; pin < device->node_count && far > 0; ++pin)
                if (device->nodes[pin] == far && get_special_index(device) != kOutSelector) {
                    c.device = device;
                    c.device_pin = pin;
                }
    }
}

ModelKnot **anchors_of(circuit *c) { return reinterpret_cast<ModelKnot **>(c->ModelKnotList.storage); }

ModelKnot *anchor_named(circuit *c, const char *name)
{
    for (int k = 0; k < c->ModelKnotList.used; ++k) {
        ModelKnot *anchor = anchors_of(c)[k];
        if (anchor && anchor->descriptor && anchor->descriptor->name &&
            std::strcmp(anchor->descriptor->name, name) == 0)
            return anchor;
    }
    return nullptr;
}

ModelKnot *anchor_of_kind(circuit *c, const DeviceDescriptor *kind)
{
    for (int k = 0; k < c->ModelKnotList.used; ++k)
        if (anchors_of(c)[k] && anchors_of(c)[k]->descriptor == kind)
            return anchors_of(c)[k];
    return nullptr;
}

bool is_anchor(circuit *c, const ModelKnot *model) { return anchor_of_kind(c, model->descriptor) == model; }

// Enters a device into the cluster under the cluster's own model record of
// its kind: the kind's anchor for a device without a model card, else a copy
// of its model record that shares the model's data (so that a change to the
// model reaches every cluster that uses it).
bool add_dev_to_design(CosimCluster *cluster, circuit *top, InstKnot *device)
{
    ModelKnot *model = device->model;
    ModelKnot *anchor = anchor_of_kind(&cluster->base, model->descriptor);
    if (!anchor)
        return false;
    ModelKnot *target = anchor;
    if (!is_anchor(top, model)) {
        target = nullptr;
        for (ModelKnot *copy = anchor->next; copy; copy = copy->next)
            if (copy->model_data == model->model_data)
                target = copy;
        if (!target) {
            target = static_cast<ModelKnot *>(qcl_calloc(1, sizeof(ModelKnot)));
            if (!target)
                return false;
            *target = *model;
            target->first_instance = nullptr;
            target->owner = &cluster->base;
            target->next = anchor->next;
            anchor->next = target;
        }
    }
    device->model = target;
    // A selector stays on its model's list but out of the equations.
    if (get_special_index(device) == kOutSelector)
        return true;
    return insert_device(cluster->base.FlatDesign, device, 1) != 0;
}

bool is_dataflow_resnet(const Growth &g)
{
    if (!g.inputs.empty() && !g.outputs.empty())
        return false;
    for (InstKnot *device : g.devices)
        if (!kind_named(device, "R"))
            return false;
    if (g.devices.size() > 1)
        PrintErrorMessages(3, "cosimulation setup",
                                   "    The Resistor `%s' and its neighbors have no effect and are ignored for "
                                   "cosimulation\n",
                                   g.devices.front()->path);
    return true;
}

// New node numbers 1, 2, ... in the order the nodes first appear over the
// devices' pins; ground stays 0. A node that only selectors meet is no node
// of the cluster (-999): nothing would hold its voltage.
bool remap_circuit_nodes(CosimCluster *cluster, Growth *g)
{
    // The names follow the netlist's numbering, which the cluster's is not.
    for (Crossing &c : g->outputs) {
        const char *name = ip_number_to_name(c.device->nodes[c.device_pin]);
        c.node_name = name ? name : "";
    }
    std::map<int, int> map; // old, new
    auto renumber = [&map](int node, bool numbers) {
        if (node <= 0)
            return node;
        if (auto found = map.find(node); found != map.end())
            return found->second;
        if (!numbers)
            return -999;
        const int number = static_cast<int>(map.size()) + 1;
        map.emplace(node, number);
        return number;
    };
    for (const bool selectors : {false, true})
        for (InstKnot *device : g->devices)
            if ((get_special_index(device) == kOutSelector) == selectors)
                for (int pin = 0; pin < device->node_count; ++pin)
                    device->nodes[pin] = renumber(device->nodes[pin], !selectors);
    for (Crossing &c : g->inputs)
        c.node = c.device->nodes[c.device_pin];
    for (Crossing &c : g->outputs)
        c.node = c.device->nodes[c.device_pin];
    for (size_t n = 0; n <= map.size(); ++n)
        if (new_node(cluster->base.FlatDesign, 0) < 0)
            return false;
    return true;
}

bool lies_in(const char *analysis, const char *device)
{
    const char *dot = std::strrchr(analysis, '.');
    if (!dot)
        return true;
    const size_t prefix = static_cast<size_t>(dot - analysis) + 1;
    return std::strncmp(analysis, device, prefix) == 0;
}

bool is_tran_or_hb(const Analysis *a)
{
    return a->descriptor && a->descriptor->name &&
           (std::strcmp(a->descriptor->name, "Tran") == 0 || std::strcmp(a->descriptor->name, "HB") == 0);
}

// Moves the one transient or envelope analysis of the cluster's part of the
// hierarchy from the top queue to the cluster's.
bool add_ansys_to_context(CosimCluster *cluster, circuit *top, const Growth &g)
{
    std::vector<Analysis *> found;
    for (dq_node *n = top->Data->AnalysisQueue ? top->Data->AnalysisQueue->head : nullptr; n; n = n->next) {
        auto *a = static_cast<Analysis *>(n->item);
        if (!a || !is_tran_or_hb(a) || !a->name)
            continue;
        for (InstKnot *device : g.devices)
            if (lies_in(a->name, device->path)) {
                found.push_back(a);
                break;
            }
    }
    if (found.size() > 1) {
        std::string where = std::string(found[0]->name) + " " + found[1]->name;
        PrintErrorMessages(5, where.c_str(),
                                   "    Analysis component `%s' is in the same circuit as component `%s'.\n"
                                   "    Cosimulation requires a SINGLE transient/envelope analysis component for "
                                   "each circuit.",
                                   found[1]->name, found[0]->name);
        return false;
    }
    if (found.empty()) {
        PrintErrorMessages(5, nullptr,
                           "    Could not find transient or envelope analysis component for cosimulation\n"
                           "    of circuit with `%s' and its neighbors",
                           g.devices.front()->path);
        return false;
    }
    Analysis *a = found[0];
    dq_pull(top->Data->AnalysisQueue, a);
    if (!dq_put(cluster->base.Data->AnalysisQueue, a))
        return false;
    a->circuit = cluster->base.Data;
    a->enabled = 1;
    a->next = nullptr;
    cluster->kind = std::strcmp(a->descriptor->name, "Tran") == 0 ? kCosimTransient : kCosimEnvelope;
    return true;
}

// One voltage source per input between the input's node and ground, its
// transient value 0 until the framework drives it.
bool add_ivs(CosimCluster *cluster, const Growth &g)
{
    ModelKnot *anchor = anchor_named(&cluster->base, "V_Source");
    if (!anchor || !anchor->descriptor->CreateInstance)
        return false;
    for (const Crossing &c : g.inputs) {
        const int nodes[2] = {c.node, 0};
        InstKnot *source = CreateInstanceKnot(ip_get_unique_name(), anchor, 2, nodes);
        if (!source)
            return false;
        // A transient input follows V_Tran; an envelope input carries its
        // complex envelope as the tone at Freq[1], set to the input's carrier
        // before the first step.
        ip_pvalue zero{}, one{};
        zero.type = one.type = SYM_REAL;
        zero.value.r = 0.0;
        one.value.r = 1.0;
        int first[2] = {1, 1};
        FlatParam params[2] = {{kVoltageSourceTranId, "V_Tran", &zero, nullptr, nullptr},
                               {kVoltageSourceFreqId, "Freq", &zero, first, nullptr}};
        int count = 1;
        if (cluster->kind == kCosimEnvelope) {
            params[0] = {kVoltageSourceToneId, "V", &one, first, nullptr};
            count = 2;
        }
        char *error = nullptr;
        anchor->descriptor->CreateInstance(source, count, as_param_list(params), &error);
        if (error || !source->instance_data) {
            release_knot_block(source);
            PrintErrorMessages(5, nullptr, "Cannot create %s: %s", "V_Source", error ? error : "");
            qcl_free(error);
            return false;
        }
        cluster->own_knots.push_back(source);
        if (!insert_device(cluster->base.FlatDesign, source, 1))
            return false;
        CosimInput input;
        input.source = source;
        input.interface = c.interface;
        input.interface_pin = c.interface_pin;
        cluster->inputs.push_back(input);
    }
    for (const Crossing &c : g.outputs) {
        CosimOutput output;
        output.instance = c.device;
        output.pin = c.device_pin;
        output.interface = c.interface;
        output.interface_pin = c.interface_pin;
        output.selector = c.selector;
        output.node_name = c.node_name;
        cluster->outputs.push_back(output);
    }
    return true;
}

// 1 made, -1 dropped (a resistor net), 0 failed.
int init_cosim_context(CosimCluster *cluster, circuit *top, Growth *g)
{
    if (is_dataflow_resnet(*g))
        return -1;
    circuit *c = &cluster->base;
    if (!create_circuitData(c, top, top))
        return 0;
    CircuitData *d = c->Data;
    // The copy takes the top circuit's settings, not what the top circuit
    // owns (the split runs before set-up allocates its vectors).
    d->LastStatusText = nullptr;
    d->InternalNodeNames = nullptr;
    d->BranchNames = nullptr;
    d->Topology = nullptr;
    d->NumNodes = 0;
    d->NumNetlistNodes = 0;
    d->NumInternalNodes = 0;
    d->NumBranches = 0;
    d->NumUnknowns = 0;
    d->CircuitSetUp = 0;
    c->OutputHandle = -1;
    c->ExpressionManager = nullptr;
    c->FlatDesign = init_flat_dsn();
    if (!c->FlatDesign)
        return 0;
    InitializeDeviceList(c);
    if (!c->ModelKnotList.storage)
        return 0;
    process_outselector(g);
    if (!remap_circuit_nodes(cluster, g))
        return 0;
    for (InstKnot *device : g->devices)
        if (!add_dev_to_design(cluster, top, device))
            return 0;
    c->Dependencies = st_init_table(st_ptrcmp, st_ptrhash);
    c->DirtyList = st_init_table(st_ptrcmp, st_ptrhash);
    if (!c->Dependencies || !c->DirtyList)
        return 0;
    CircuitData *saved = gCircuit;
    gCircuit = d;
    const bool ok = add_ansys_to_context(cluster, top, *g) && add_ivs(cluster, *g);
    gCircuit = saved;
    if (!ok)
        return 0;
    random_access(c->FlatDesign);
    d->NumNodes = num_nodes_in_dsn(c->FlatDesign) - 1;
    cluster->last_time = -1.0;
    cluster->framework_step = cosim_unset_time_step();
    return 1;
}

bool device_in_cluster(CosimCluster *cluster, const InstKnot *device)
{
    return device->model && device->model->owner == &cluster->base;
}

void destroy_device(InstKnot *device)
{
    if (device->model && device->model->descriptor && device->model->descriptor->DestroyInstance)
        device->model->descriptor->DestroyInstance(device);
}

struct Split {
    circuit *top;
    std::vector<CosimCluster *> clusters;
    Connectivity index;
    bool failed = false;
};

void get_ckt_cluster(Split *s, InstKnot *seed)
{
    if (s->index.gone.count(seed) || s->index.kept.count(seed) || !starts_cluster(seed))
        return;
    Growth g;
    grow_cluster(s->index, seed, &g);
    if (g.failed) {
        s->failed = true;
        return;
    }
    if (!g.inputs.empty() || !g.outputs.empty()) {
        for (InstKnot *device : g.devices) {
            s->index.gone.insert(device);
            unlink_from_model(device);
        }
        auto *cluster = new (std::nothrow) CosimCluster();
        if (!cluster) {
            s->failed = true;
            return;
        }
        const int made = init_cosim_context(cluster, s->top, &g);
        if (made == 1) {
            s->clusters.push_back(cluster);
            const auto *analysis =
                static_cast<const Analysis *>(dq_top(cluster->base.Data->AnalysisQueue));
            for (InstKnot *device : g.devices)
                s->index.taken[device] = analysis && analysis->name ? analysis->name : "";
            return;
        }
        // The devices of a dropped or failed cluster are released here.
        for (InstKnot *device : g.devices)
            if (!device_in_cluster(cluster, device))
                destroy_device(device);
        release_cluster(cluster);
        if (made == 0)
            s->failed = true;
        return;
    }
    if (g.affects_circuit) {
        s->index.kept.insert(g.devices.begin(), g.devices.end());
        return;
    }
    for (InstKnot *device : g.devices) {
        PrintErrorMessages(3, nullptr, "`%s' ignored: it does not affect DF simulation\n", device->path);
        s->index.gone.insert(device);
        unlink_from_model(device);
        destroy_device(device);
    }
}

// The cluster a dependant belongs to: a parameter of one of its devices or
// of its analysis; null for the top circuit's own.
CosimCluster *owner_cluster(const ceh_id *id, const std::vector<CosimCluster *> &clusters)
{
    for (CosimCluster *cluster : clusters) {
        if (id->kind == CEH_DEVICE_PARAMETER && id->owner &&
            device_in_cluster(cluster, static_cast<const InstKnot *>(id->owner)))
            return cluster;
        if (id->kind == CEH_ANALYSIS_PARAMETER && id->owner &&
            static_cast<const Analysis *>(id->owner)->circuit == cluster->base.Data)
            return cluster;
    }
    return nullptr;
}

// Enters every dependant of the top dependency table that belongs to a
// cluster under the same key into the cluster's table, so that a change of
// a variable (the time, a swept value) reaches the cluster's devices; the
// top table keeps them all. False when memory ran out.
bool cc_add_dependencies(circuit *top, const std::vector<CosimCluster *> &clusters)
{
    st_table *table = top->Dependencies ? top->Dependencies : ceh_dependencies;
    if (!table || clusters.empty())
        return true;
    struct Walk {
        const std::vector<CosimCluster *> *clusters;
        bool failed;
    } walk{&clusters, false};
    st_foreach(
        table,
        [](char *key, char *record, char *argument) -> st_retval {
            auto *w = reinterpret_cast<Walk *>(argument);
            const auto &queue = *reinterpret_cast<std::vector<ceh_id *> *>(record);
            try {
                for (ceh_id *id : queue) {
                    CosimCluster *cluster = owner_cluster(id, *w->clusters);
                    if (!cluster)
                        continue;
                    void *found = nullptr;
                    if (!st_lookup(cluster->base.Dependencies, key, &found)) {
                        cluster->dependants.emplace_back();
                        found = &cluster->dependants.back();
                        if (st_insert(cluster->base.Dependencies, key, static_cast<char *>(found)) < 0) {
                            w->failed = true;
                            return ST_STOP;
                        }
                    }
                    static_cast<std::vector<ceh_id *> *>(found)->push_back(id);
                }
            } catch (const std::bad_alloc &) {
                w->failed = true;
                return ST_STOP;
            }
            return ST_CONTINUE;
        },
        reinterpret_cast<char *>(&walk));
    return !walk.failed;
}

void delete_unassigned_ansys(circuit *top)
{
    dq *queue = top->Data->AnalysisQueue;
    std::vector<Analysis *> redundant;
    for (dq_node *n = queue ? queue->head : nullptr; n; n = n->next)
        if (auto *a = static_cast<Analysis *>(n->item); a && is_tran_or_hb(a))
            redundant.push_back(a);
    for (Analysis *a : redundant) {
        PrintErrorMessages(3, nullptr, "    Analysis `%s' is redundant for cosimulation: ignored\n", a->name);
        dq_pull(queue, a);
        a->enabled = 0;
    }
}

// An envelope cluster hands the framework one frequency per output (or
// their sum), which only a selector at each output names: an output without
// one is refused, naming the data-flow block's pin.
bool envelope_outputs_selected(const CosimCluster *cluster)
{
    if (cluster->kind != kCosimEnvelope)
        return true;
    const auto *analysis = static_cast<const Analysis *>(dq_top(cluster->base.Data->AnalysisQueue));
    for (const CosimOutput &output : cluster->outputs)
        if (!output.selector) {
            PrintErrorMessages(5, output.interface->path,
                               "    No EnvOutSelector component found at input pin %d of `%s' for analysis `%s'.\n"
                               "    Envelope cosimulation requires an EnvOutSelector component at each\n"
                               "    circuit OUTPUT to signal processing INPUT interface node.",
                               output.interface_pin + 1, output.interface->path,
                               analysis && analysis->name ? analysis->name : "");
            return false;
        }
    return true;
}

// The framework's co-simulation block kind among the top circuit's model
// records: its name with the maker part as written, then in capitals; a name
// found in neither form is defined on demand (a framework that loads its
// components when first named) and looked for again.
ModelKnot *find_cosim_block(circuit *top)
{
    std::string forms[2] = {kTsdfCosimBlockName, kTsdfCosimBlockName};
    const size_t maker = forms[1].find("_v") + 2, end = forms[1].find("_d", maker);
    for (size_t k = maker; k < end; ++k)
        forms[1][k] = static_cast<char>(std::toupper(static_cast<unsigned char>(forms[1][k])));
    for (const std::string &name : forms)
        if (ModelKnot *block = anchor_named(top, name.c_str()))
            return block;
    for (const std::string &name : forms) {
        if (!ip_define_dynamic_cell)
            break;
        ip_define_dynamic_cell(name.c_str());
        if (ModelKnot *block = anchor_named(top, name.c_str()))
            return block;
    }
    return nullptr;
}

// The block instance that stands for the cluster in the top circuit, on the
// nodes of the data-flow pins the cluster meets: inputs first.
bool cc_add_tsdf_cosim(CosimCluster *cluster, circuit *top)
{
    ModelKnot *block = find_cosim_block(top);
    if (!block) {
        PrintErrorMessages(5, nullptr, "    %s not found", kTsdfCosimBlockName);
        return false;
    }
    block->descriptor->CreateInstance = createZVtolemyCosimInstance;
    std::vector<int> nodes;
    for (const CosimInput &input : cluster->inputs)
        nodes.push_back(input.interface->nodes[input.interface_pin]);
    for (const CosimOutput &output : cluster->outputs)
        nodes.push_back(output.interface->nodes[output.interface_pin]);
    InstKnot *instance = CreateInstanceKnot(ip_get_unique_name(), block, static_cast<int>(nodes.size()),
                                            nodes.data());
    if (!instance)
        return false;
    instance->interface_count = static_cast<int>(cluster->inputs.size());
    if (!envelope_outputs_selected(cluster)) {
        release_knot_block(instance);
        return false;
    }
    instance->instance_data = cluster;
    char *error = nullptr;
    createZVtolemyCosimInstance(instance, 0, nullptr, &error);
    if (error) {
        PrintErrorMessages(5, nullptr, "    Cannot create Cosim/TSDFCosim: %s", error);
        qcl_free(error);
        instance->instance_data = nullptr;
        return false;
    }
    return insert_device(top->FlatDesign, instance, 1) != 0;
}

// True when the top circuit keeps devices of its own that the equations
// hold (the data-flow blocks and the clusters' blocks are not such).
bool top_keeps_circuit(circuit *top)
{
    for (int k = 0; k < top->ModelKnotList.used; ++k)
        for (ModelKnot *model = anchors_of(top)[k]; model; model = model->next)
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                if (is_circuit_device(instance))
                    return true;
    return false;
}

// The top circuit's nodes whose every pin went into a cluster (a node inside
// a cluster, no data-flow block on it) leave the top: its outputs no longer
// list them. They keep their numbers, which the hierarchy's names and node
// references hold; their rows leave the matrix at set-up.
bool mark_nodes_in_clusters(circuit *top)
{
    CircuitData *data = top->Data;
    const int nodes = data->NumNodes + 1;
    if (nodes <= 1 || data->NodeInCluster)
        return true;
    data->NodeInCluster = static_cast<int *>(MMcalloc(static_cast<size_t>(nodes), sizeof(int)));
    if (!data->NodeInCluster)
        return false;
    data->NodeInCluster[0] = nodes;
    std::fill(data->NodeInCluster + 1, data->NodeInCluster + nodes, 1);
    // The top's devices are its kinds' instance lists (the clusters' devices
    // left them).
    ModelKnot **anchors = reinterpret_cast<ModelKnot **>(top->ModelKnotList.storage);
    for (int k = 0; anchors && k < top->ModelKnotList.used; ++k)
        for (ModelKnot *model = anchors[k]; model; model = model->next)
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next)
                for (int pin = 0; pin < instance->node_count && instance->nodes; ++pin)
                    if (instance->nodes[pin] > 0 && instance->nodes[pin] < nodes)
                        data->NodeInCluster[instance->nodes[pin]] = 0;
    return true;
}

// What stays in the top circuit is simulated as usual: with devices of its
// own left it is set up now as any circuit (a matrix, its devices'
// initialisation), so that its analyses find them ready; the run's set-up
// of a shared circuit, which makes no matrix, then finds it done. A top
// circuit left with blocks only needs no matrix.
void set_up_what_stays(circuit *top)
{
    if (top->SetUpDone || !top_keeps_circuit(top))
        return;
    CircuitData *saved = gCircuit;
    gCircuit = top->Data;
    if (SetUpCircuit(0) > 3)
        ++ip_fatal_errors;
    // The clusters' nodes stay in the top's numbering (its node names and
    // the hierarchy's node ids keep their numbers), but no device of the top
    // stamps them: their rows leave the top's matrix, which would otherwise
    // be singular and be solved only with a conductance added to every node.
    if (top->Data->Matrix)
        spDropUnreachedRows(top->Data->Matrix);
    top->SetUpDone = 1;
    gCircuit = saved;
}

} // namespace

double cosim_unset_time_step()
{
    const unsigned long long bits = 0x7FEFFFFFFFFFFFE2ULL;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void set_design_context(circuit *record)
{
    if (!record)
        return;
    update_usermod_globals(record);
    gCircuit = record->Data;
    ceh_dependencies = record->Dependencies;
    ceh_dirty_list = record->DirtyList;
    if (record->OutputHandle >= 0)
        out_select_handle(record->OutputHandle);
    new_circuit = record;
}

int separate_circuit(circuit *top)
{
    if (!top || !top->Data || !top->FlatDesign)
        return 0;
    Split s{top, {}, {}};
    index_circuit(top, &s.index);
    const std::vector<InstKnot *> devices = s.index.devices;
    for (InstKnot *device : devices) {
        get_ckt_cluster(&s, device);
        if (s.failed)
            break;
    }
    if (!s.failed) {
        delete_unassigned_ansys(top);
        s.failed = !cc_add_dependencies(top, s.clusters);
    }
    if (!s.failed)
        for (CosimCluster *cluster : s.clusters)
            if (!cc_add_tsdf_cosim(cluster, top)) {
                s.failed = true;
                break;
            }
    if (s.failed) {
        // Clusters whose block was made are the block's to release.
        for (CosimCluster *cluster : s.clusters) {
            bool owned = false;
            for (CosimCluster *made : ptorr_clusters())
                owned = owned || made == cluster;
            if (!owned)
                release_cluster(cluster);
        }
        PrintErrorMessages(9, nullptr, nullptr);
        return 9;
    }
    if (!s.clusters.empty() && !mark_nodes_in_clusters(top)) {
        PrintErrorMessages(9, nullptr, nullptr);
        return 9;
    }
    set_up_what_stays(top);
    return 0;
}

void release_cluster(CosimCluster *cluster)
{
    if (!cluster)
        return;
    cosim_end(cluster);
    circuit *c = &cluster->base;
    CircuitData *saved = gCircuit;
    if (c->Data)
        gCircuit = c->Data;
    // The cluster's devices are its own (they left the top circuit); its
    // model records share their data with the top circuit's, which releases
    // that data.
    if (c->ModelKnotList.storage) {
        for (int k = 0; k < c->ModelKnotList.used; ++k) {
            ModelKnot *anchor = anchors_of(c)[k];
            for (ModelKnot *model = anchor; model;) {
                for (InstKnot *instance = model->first_instance; instance;) {
                    InstKnot *next = instance->next;
                    if (model->descriptor && model->descriptor->DestroyInstance)
                        model->descriptor->DestroyInstance(instance);
                    instance = next;
                }
                ModelKnot *next = model->next;
                qcl_free(model);
                model = next;
            }
            anchors_of(c)[k] = nullptr;
        }
        DynUnInit(&c->ModelKnotList);
        for (InstKnot *knot : cluster->own_knots)
            release_knot_block(knot);
        cluster->own_knots.clear();
        if (c->Data)
            c->Data->ModelKnots = nullptr;
    }
    if (c->Data && c->Data->AnalysisQueue) {
        while (auto *a = static_cast<Analysis *>(dq_get(c->Data->AnalysisQueue)))
            a->circuit = saved;
    }
    if (c->Dependencies)
        st_free_table(c->Dependencies);
    if (c->DirtyList)
        st_free_table(c->DirtyList);
    c->Dependencies = c->DirtyList = nullptr;
    gCircuit = saved;
    clean_up_circuit(c);
    delete cluster->step;
    delete cluster->envelope_time;
    delete cluster;
}
