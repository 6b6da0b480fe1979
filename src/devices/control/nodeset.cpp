// "NodeSet" and "InitCond": control pseudo-devices that tie named nodes through
// 1/R to a voltage V (a Norton source) while the owning analysis switches them
// on, to guide the DC solution or to hold a transient's starting point.
#include <cctype>
#include <cmath>
#include <cstring>

#include "devices/kind_registry.h"
#include "tran/tran.h"
#include "admin/load_context.h"
#include "devices/device_support.h"
#include "utils/units.h"
#include "qcl/qcl.h"

using namespace devices;

namespace {

// One node of a NodeSet or InitCond, gathered from the parameters that share an index. Creation
// fills the name, V and conductance; set-up fills node and diagonal. Records come zeroed, so until
// set-up succeeds node is 0 and diagonal is null, and the loaders pass over such an entry.
struct NodeSetEntry {
    char *node_name;
    int index;
    int node;
    // Kept as 1/R, so loading needs no division; Query inverts it again to report R.
    double conductance;
    double V;
    SparseElement *diagonal;
    unsigned V_given : 1, R_given : 1;
    NodeSetEntry *next;
};

// The instance's record. It owns the entries and their name strings.
struct NodeSetList {
    NodeSetEntry *head;
};

// Ids 3 and 4 mean the same in both tables, while V is id 2 here and id 1 for InitCond. That lets
// both kinds share one create, query and modify routine, which treats ids 1 and 2 alike.
ParamDef NodesetInstParams[] = {
    {4, "NodeName", 0, "Node name", kParamSettable, nullptr, kTypeString | kTypeOneIndex},
    {2, "V", 0, "Initial node voltage guess for DC analysis",
     kParamSettable | kParamModifiable | kParamReadable, gVolts, kTypeReal | kTypeOneIndex},
    {3, "R", 0, "Connection resistance",
     kParamSettable | kParamModifiable | kParamReadable, gOhms, kTypeReal | kTypeOneIndex},
};

ParamDef ICInstParams[] = {
    {4, "NodeName", 0, "Node name", kParamSettable, nullptr, kTypeString | kTypeOneIndex},
    {1, "V", 0, "initial node voltage for transient analysis",
     kParamSettable | kParamModifiable | kParamReadable, gVolts, kTypeReal | kTypeOneIndex},
    {3, "R", 0, "Connection resistance",
     kParamSettable | kParamModifiable | kParamReadable, gOhms, kTypeReal | kTypeOneIndex},
};

const char *const kDuplicateIndex = "Duplicate index for parameter `%s'.";

// False also for an instance without a model, which is then handled as an InitCond.
bool is_nodeset(const InstKnot *instance)
{
    return instance->model && instance->model->descriptor == &gNodesetDescriptor;
}

// Gives the entry number of a parameter: 0 when written without an index, otherwise its single
// positive index. Unindexed parameters thus meet in one entry of their own, apart from index 1.
// The caller detects failure through *error, not through the returned number.
int GetIndex(const DeviceParamView &p, char **error)
{
    if (p.index_count == 0)
        return 0;
    if (p.index_count > 1) {
        set_error(error, kExpectedSingleVector, p.name);
        return -1;
    }
    if (p.indices[0] <= 0)
        set_error(error, kExpectedPositiveIndex, p.name);
    return p.indices[0];
}

// Parameters may arrive in any order, so whichever comes first for an index creates the entry and
// the others find it. Returns null only when allocation fails.
NodeSetEntry *FindOrAllocateNodeData(int index, NodeSetList *list)
{
    for (NodeSetEntry *e = list->head; e; e = e->next)
        if (e->index == index)
            return e;
    NodeSetEntry *e = static_cast<NodeSetEntry *>(qcl_calloc(1, sizeof(NodeSetEntry)));
    if (!e)
        return nullptr;
    e->index = index;
    // R defaults to 1 ohm when not given.
    e->conductance = 1;
    // New entries go to the front, so the list runs against the order of first appearance: V[1]
    // then V[2] leaves index 2 at the head. Query and modify act on that head.
    e->next = list->head;
    list->head = e;
    return e;
}

// Trims in place. For "  n1 " the length drops from 5 to 4, start becomes 2, and 3 bytes move
// down: "n1" and its terminator. A blank string is emptied by the first loop, so start stays 0.
void StripTrailingAndLeadingWhitespace(char *text)
{
    size_t length = std::strlen(text);
    // The cast matters: isspace is undefined for a negative char other than EOF.
    while (length > 0 && std::isspace((unsigned char)text[length - 1]))
        text[--length] = '\0';
    size_t start = 0;
    while (std::isspace((unsigned char)text[start]))
        ++start;
    // The ranges may overlap, which memcpy does not allow; the + 1 carries the terminator.
    std::memmove(text, text + start, length - start + 1);
}

void free_entry(NodeSetEntry *e)
{
    qcl_free(e->node_name);
    qcl_free(e);
}

void free_list(NodeSetList *list)
{
    for (NodeSetEntry *e = list->head; e;) {
        // The link must be read before the entry holding it is freed.
        NodeSetEntry *next = e->next;
        free_entry(e);
        e = next;
    }
    list->head = nullptr;
}

// Builds the list in two passes: collect the parameters by index, then drop the entries that got
// no V. It returns 0 on bad input too; the failure is reported through *error, and the first one
// ends the parsing.
int CreateNodesetInstance(InstKnot *instance, int count, ip_param *params, char **error)
{
    NodeSetList *list = new_record<NodeSetList>(instance);
    if (!list)
        return 0;
    for (const DeviceParamView &p : param_views(count, params)) {
        if (p.id < 1 || p.id > 4)
            continue;
        int index = GetIndex(p, error);
        if (error && *error)
            return 0;
        NodeSetEntry *e = FindOrAllocateNodeData(index, list);
        if (!e) {
            raise_memory_error();
            return 0;
        }
        double x;
        if (p.id == 1 || p.id == 2) {
            if (!read_real(p.value, &x)) {
                set_error(error, kExpectedNumber, p.name);
                return 0;
            }
            // V, R and the name may each be set once per entry, so V[1] given twice is refused
            // rather than overwritten.
            if (e->V_given) {
                set_error(error, kDuplicateIndex, p.name);
                return 0;
            }
            e->V = x;
            e->V_given = 1;
        } else if (p.id == 3) {
            if (!read_real(p.value, &x)) {
                set_error(error, kExpectedNumber, p.name);
                return 0;
            }
            if (e->R_given) {
                set_error(error, kDuplicateIndex, p.name);
                return 0;
            }
            // Checked before the reciprocal, which zero would make infinite.
            if (x <= 0) {
                set_error(error, kExpectedPositive, p.name);
                return 0;
            }
            e->conductance = 1 / x;
            e->R_given = 1;
        } else {
            const char *text = read_string(p.value);
            if (!text) {
                set_error(error, kExpectedString, p.name);
                return 0;
            }
            if (e->node_name) {
                set_error(error, kDuplicateIndex, p.name);
                return 0;
            }
            e->node_name = StringSave(text);
            if (e->node_name)
                StripTrailingAndLeadingWhitespace(e->node_name);
        }
    }
    // link addresses the pointer that leads to the current entry, be it the list head or a
    // predecessor's next, so removing the first entry needs no special case. After a removal link
    // stays put, since *link is already the following entry.
    for (NodeSetEntry **link = &list->head; *link;) {
        NodeSetEntry *e = *link;
        if (e->V_given) {
            link = &e->next;
            continue;
        }
        // The message uses the entry's name, so it has to come before the entry is freed.
        PrintErrorMessages(kLevelWarning, instance_path(instance), "    No voltage specified for node `%s'.",
                           e->node_name ? e->node_name : "");
        *link = e->next;
        free_entry(e);
    }
    return 0;
}

void DestroyNodesetInstance(InstKnot *instance)
{
    NodeSetList *list = record_of<NodeSetList>(instance);
    if (list) {
        free_list(list);
        qcl_free(list);
    }
    instance->instance_data = nullptr;
}

// Turns names into node numbers and matrix elements. A name that isn't found is reported and the
// remaining entries are still handled; the return value is 0 either way.
int SetUpNodeset(ModelKnot *first)
{
    if (!gCircuit)
        return 0;
    for_each_instance(first, [](InstKnot *instance) {
        bool nodeset = is_nodeset(instance);
        for (NodeSetEntry *e = record_of<NodeSetList>(instance)->head; e; e = e->next) {
            // With no lookup service installed, each name counts as not found.
            int node = gDeviceServices.find_node
                           ? gDeviceServices.find_node(instance_path(instance), e->node_name)
                           : -1;
            if (node < 0) {
                PrintErrorMessages(kLevelError, instance_path(instance), "    There is no node named `%s'.\n",
                                   e->node_name ? e->node_name : "");
                continue;
            }
            if (!e->V_given)
                continue;
            e->node = node;
            // A node set also switches its DC loading on here, whereas an initial condition only
            // records its presence.
            if (nodeset) {
                gNodesetFlags.nodesets_present = 1;
                load_context()->nodeset_loading = 1;
            } else {
                gNodesetFlags.initial_conditions_present = 1;
            }
            // Without a matrix the element is null, and both loaders then skip the entry.
            e->diagonal = gCircuit->Matrix ? spGetElement(gCircuit->Matrix, node, node) : nullptr;
        }
    });
    return 0;
}

// Whether the kind's loading flag is on: the DC analysis switches node-set
// loading, the transient's initial DC solution initial-condition loading.
bool loading_on(ModelKnot *first)
{
    if (!gCircuit || !first)
        return false;
    // The first model decides for the whole list, which holds models of one kind.
    if (first->descriptor == &gNodesetDescriptor)
        return load_context()->nodeset_loading != 0;
    return load_context()->initial_condition_loading != 0;
}

int DC_LoadNodesets(ModelKnot *first, int load_matrix)
{
    double *x = device_dc_solution(), *f = device_dc_rhs(), *m = device_current_scale();
    if (!x || !f || !m || !loading_on(first))
        return 0;
    double scale = gDeviceServices.log_nodeset_scale ? gDeviceServices.log_nodeset_scale() : 0;
    double level = device_dc_source_level();
    for_each_instance(first, [&](InstKnot *instance) {
        for (NodeSetEntry *e = record_of<NodeSetList>(instance)->head; e; e = e->next) {
            // Node 0 and below have no equation to load.
            if (!e->V_given || e->node <= 0 || !e->diagonal)
                continue;
            // The scale is a power of ten that weakens the tie: at 3, a conductance of 1 loads as
            // 0.001.
            double G = scale != 0 ? e->conductance * std::pow(10.0, -scale) : e->conductance;
            // The target follows the DC source level, so at level 0.1 a V of 2 pulls towards 0.2.
            double V = level != 1 ? e->V * level : e->V;
            double I = G * (x[e->node] - V);
            f[e->node] -= I;
            m[e->node] += std::fabs(I);
            if (load_matrix)
                add_real(e->diagonal, G);
        }
    });
    return 0;
}

// This load has no matrix switch and always stamps the conductance.
int PWL_LoadNodesets(ModelKnot *first) { return DC_LoadNodesets(first, 1); }

// A run from initial conditions starts with every InitCond node at its V.
int tran2_init_nodesets(ModelKnot *first, Tran2Data *tran)
{
    // Both kinds share this table entry, so node sets are turned away here.
    if (!first || first->descriptor != &gICDescriptor || tran->UseInitCond != 1)
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        // Writes the solution vector directly, so unlike the loaders it doesn't need the diagonal
        // element.
        for (NodeSetEntry *e = record_of<NodeSetList>(instance)->head; e; e = e->next)
            if (e->V_given && e->node > 0)
                tran->x[e->node] = e->V;
    });
    return 0;
}

// While its loading flag is on, each entry is a Norton source on the run's
// vectors, without source-level or node-set scaling.
int tran2_load_nodesets(ModelKnot *first, Tran2Data *tran)
{
    if (!loading_on(first))
        return 0;
    for_each_instance(first, [&](InstKnot *instance) {
        for (NodeSetEntry *e = record_of<NodeSetList>(instance)->head; e; e = e->next) {
            if (!e->V_given || e->node <= 0 || !e->diagonal)
                continue;
            double I = e->conductance * (tran->x[e->node] - e->V);
            tran->rhs[e->node] -= I;
            tran->abs_rhs[e->node] += std::fabs(I);
            if (tran->load_matrix)
                add_real(e->diagonal, e->conductance);
        }
    });
    return 0;
}

TranDescriptor NodesetTranDescriptor = {.Init = tran2_init_nodesets, .Load = tran2_load_nodesets};

// Serves both kinds; the routines tell them apart by descriptor.
CktDevDescriptor NodesetCktDevDescriptor = {
    .DC_Load = DC_LoadNodesets,
    .PWL_Load = PWL_LoadNodesets,
    .TransientTable = &NodesetTranDescriptor,
};

} // namespace

namespace devices {

// Reports the head entry only, and refuses when the list is empty.
int QueryNodeset(InstKnot *instance, int what, int id, int, const int *, int, ip_pvalue *value)
{
    NodeSetEntry *e = record_of<NodeSetList>(instance)->head;
    if (what != kQueryParamValue || !e)
        return kRefused;
    if ((id == 1 || id == 2) && e->V_given) {
        set_real_value(value, e->V);
        return 0;
    }
    if (id == 3) {
        set_real_value(value, 1 / e->conductance);
        return 0;
    }
    return kRefused;
}

// A change applies to the first entry of the list only.
int ModifyNodesetParam(InstKnot *instance, int id, const int *, int, ip_pvalue *value)
{
    NodeSetEntry *e = record_of<NodeSetList>(instance)->head;
    double x;
    if (!e || !read_real(value, &x))
        return kRefused;
    if (id == 1 || id == 2) {
        // An unchanged value returns early and leaves the stored solutions valid.
        if (e->V_given && e->V == x)
            return 0;
        e->V = x;
        e->V_given = 1;
    } else if (id == 3) {
        if (x <= 0)
            return kRefused;
        // Compared as a conductance, the form in which creation and this routine store it.
        if (e->conductance == 1 / x)
            return 0;
        e->conductance = 1 / x;
    } else {
        return kRefused;
    }
    bool nodeset = is_nodeset(instance);
    // A new guess makes the stored DC and harmonic-balance solutions stale; changing an InitCond
    // leaves them valid.
    if (nodeset && gCircuit) {
        gCircuit->DC_SolutionValid = 0;
        gCircuit->HB_SolutionValid = 0;
    }
    if (gCircuit && gCircuit->AlteringFrequency) {
        std::string where = std::string(nodeset ? "NodeSet" : "initial condition") + " `" +
                            instance_path(instance) + "'";
        PrintErrorMessages(kLevelError, where.c_str(), "    Improper frequency dependence in parameter `%s'.\n",
                           id == 3 ? "R" : "V");
        return kRefused;
    }
    return 0;
}

} // namespace devices

// Starts all zero; set-up raises the flag of each kind it finds with a resolved node.
NodesetFlags gNodesetFlags = {};

// It has no terminals, because its nodes are found by name at set-up. The address of this
// descriptor is also what marks an instance or model as a node set.
DeviceDescriptor gNodesetDescriptor = {
    .name = "NodeSet",
    .description = "Set initial guess for DC node voltage",
    .instanceParamCount = 3,
    .instanceParams = NodesetInstParams,
    .terminalCount = 0,
    .classWord = kClassControl,
    .CreateInstance = CreateNodesetInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = DestroyNodesetInstance,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpNodeset,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &NodesetCktDevDescriptor,
};

// Differs from the node-set descriptor only in its texts and parameter table; the different
// behaviour comes from comparisons with the descriptor addresses.
DeviceDescriptor gICDescriptor = {
    .name = "InitCond",
    .description = "Set initial condition for a transient analysis",
    .instanceParamCount = 3,
    .instanceParams = ICInstParams,
    .terminalCount = 0,
    .classWord = kClassControl,
    .CreateInstance = CreateNodesetInstance,
    .CreateModel = CreateGenericModel,
    .DestroyInstance = DestroyNodesetInstance,
    .DestroyModel = DestroyGenericModel,
    .SetUp = SetUpNodeset,
    .ModifyParam = ModifyDeviceParam,
    .Query = QueryDeviceParam,
    .analysisTable = &NodesetCktDevDescriptor,
};

const devices::KindRegistration devices::kNodesetKind = {
    .name = "NodeSet",
    .descriptor = &gNodesetDescriptor,
    .query = QueryNodeset,
    .modify = ModifyNodesetParam,
};
const devices::KindRegistration devices::kInitCondKind = {
    .name = "InitCond",
    .descriptor = &gICDescriptor,
    .query = QueryNodeset,
    .modify = ModifyNodesetParam,
};
