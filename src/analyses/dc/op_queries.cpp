// Operating-point queries over the last DC solution: one device's operating-point
// values at a level of detail, or the node voltages and terminal currents of one
// level of the hierarchy, each number cut to three significant digits the way a
// schematic shows it.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyses/dc/op_point.h"
#include "utils/records.h"
#include "admin/device_calls.h"
#include "analyses/analyses.h"
#include "output/output.h"
#include "parser/hierarchy.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// Builds records that the caller owns and must release with the matching deinit function. Each
// public query first checks that an operating point exists, allocates a record and passes it to a
// do_ worker that fills it. Node voltages are read straight from the circuit's solution, whereas
// most currents are found by clearing the RHS, loading one device or a whole subcircuit into it
// and reading the entries at its terminals, so a level query overwrites the RHS. Failures are
// recorded in an error number that the back-annotation shares.
int dcopErrorNo = 0;
// Capacities of the two arrays of the SubCktNode being filled. They live outside the record and
// are reset by its init and deinit, so one such record must be finished before the next is
// started.
int maxNumNode = 0;
int maxNumDev = 0;
constexpr int kGrowth = 50;

// Null for a kind without an operating-point table or without a load function, so a non-null
// result can be loaded from directly.
const DcopDevDescriptor *descriptor_of(const ModelKnot *anchor)
{
    const CktDevDescriptor *entries = kind_entries(anchor);
    const DcopDevDescriptor *d = entries ? entries->OpPointTable : nullptr;
    return d && d->load ? d : nullptr;
}

char *copy_of(const std::string &text) { return StringSave(text.c_str()); }

// Appends an entry, growing the array by 50 when it is full; false on
// exhausted memory.
bool append_entry(SubCktEntry **entries, int *count, int *capacity, const std::string &name,
                  const std::string &value)
{
    // The record starts with room for 50, so the 51st entry grows the array to 100 and clears
    // slots 50 to 99. The old pointer is replaced only once the memory is there, so after a
    // failure the record still owns its entries and can be released.
    if (*count >= *capacity) {
        auto *grown = static_cast<SubCktEntry *>(
            qcl_realloc(*entries, sizeof(SubCktEntry) * static_cast<size_t>(*capacity + kGrowth)));
        if (!grown) {
            PrintErrorMessages(9, nullptr, nullptr);
            dcopErrorNo = 1;
            return false;
        }
        std::memset(grown + *capacity, 0, sizeof(SubCktEntry) * kGrowth);
        *entries = grown;
        *capacity += kGrowth;
    }
    (*entries)[*count] = SubCktEntry{copy_of(name), copy_of(value)};
    ++*count;
    return true;
}

bool all_digits(const char *text)
{
    // An empty text has no digits to check and counts as false.
    if (!*text)
        return false;
    for (; *text; ++text)
        if (!std::isdigit(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

int count_dots(const std::string &name) { return static_cast<int>(std::count(name.begin(), name.end(), '.')); }

dir_info *info_of(const sym_directory *directory)
{
    return directory ? static_cast<dir_info *>(directory->info) : nullptr;
}

std::string voltage_text(int node)
{
    // Node 0 is ground and reads 0 V, as does any node while there is no solution.
    double v = node > 0 && gCircuit && gCircuit->Solution ? gCircuit->Solution[node] : 0.0;
    return dcop_format_value(v, "V");
}

// Terminals on one node add into the same RHS entry, so their currents cannot be told apart there.
// Nodes 3, 5, 3 match at the first and third terminal.
bool has_repeated_node(const InstKnot *instance)
{
    for (int i = 0; i < instance->node_count; ++i)
        for (int k = i + 1; k < instance->node_count; ++k)
            if (instance->nodes[i] == instance->nodes[k])
                return true;
    return false;
}

// Loads one instance's DC currents alone into the RHS: its kind's load sees a
// model whose only instance it is and that ends its chain.
void load_instance_alone(InstKnot *instance)
{
    const CktDevDescriptor *entries = kind_entries(instance->model);
    if (!entries || !entries->DC_Load)
        return;
    dcPublishLoadContext();
    call_dc_load_alone(instance->model, instance, 0, AloneForm::InPlace);
}

// Loads every device below a subcircuit call's directory.
void load_directory(sym_directory *directory)
{
    // Nothing is cleared here, so the contributions of all devices add up, including those of
    // nested calls reached by recursion. The caller clears the RHS first.
    for (sym_directory *entry = directory ? directory->subdirectories : nullptr; entry; entry = entry->next) {
        dir_info *info = info_of(entry);
        if (info && info->type == 2 && info->data)
            load_instance_alone(static_cast<InstKnot *>(info->data));
        else if (info && info->type == 1)
            load_directory(entry);
    }
}

// The name of an entry relative to the queried level, when it is a direct
// child (depth + 1 dots in its full name; none at the top level).
bool child_name(const std::string &full, const std::string &level, int depth, std::string *name)
{
    // For level "X1" the depth is 0, so "X1.M1" with one dot is a child and is shortened to "M1",
    // while "X1.X2.M1" with two dots is not. At the top the depth is -1, which asks for names
    // without a dot.
    if (count_dots(full) != depth + 1)
        return false;
    *name = full;
    if (depth >= 0 && full.compare(0, level.size() + 1, level + ".") == 0)
        *name = full.substr(level.size() + 1);
    return true;
}

// The currents into the terminals from the RHS the loads left (the first
// terminal only of a two-terminal entry), each followed by two blanks.
std::string terminal_currents(const int *nodes, int terminals)
{
    const double *rhs = dc_state()->rhs;
    std::string currents;
    for (int i = 0; i < (terminals == 2 ? 1 : terminals); ++i) {
        // The sign is turned to give the current into the terminal: an RHS entry of 0.002 reads as
        // -0.002 A. A terminal on ground has no entry to read and shows 0.
        double current = nodes[i] > 0 ? -rhs[nodes[i]] : 0.0;
        if (current == 0.0)
            current = 0.0; // no negative zero
        currents += dcop_format_value(current, "A") + "  ";
    }
    return currents;
}

// One device entry: the currents into the instance's terminals (the first only
// for a two-terminal device), or its CURRENT-level operating point when one node
// serves two of its terminals.
bool device_entry(SubCktNode *record, InstKnot *instance, const std::string &level, int depth)
{
    std::string name;
    // True here means the instance is skipped, not added; false is kept for exhausted memory,
    // which ends the whole query.
    if (!instance->path || !child_name(instance->path, level, depth, &name))
        return true;
    std::string currents;
    // The RHS cannot separate these terminals, so the kind's own level 1 values are used instead.
    // A kind without a descriptor gets no entry.
    if (has_repeated_node(instance)) {
        const DcopDevDescriptor *d = descriptor_of(instance->model);
        if (!d)
            return true;
        int count = dcop_level_count(d, 1);
        // Holds at least one element, so the load gets a valid pointer even when the kind has no
        // values at this level.
        std::vector<double> values(static_cast<size_t>(std::max(count, 1)), 0.0);
        d->load(instance->model, instance, 1, gCircuit->Solution, values.data());
        for (int i = 0; i < count; ++i)
            currents += dcop_format_value(values[i], "A") + "  ";
    } else {
        if (instance->node_count <= 0)
            return true;
        // Must come before the load, or the currents of the entry handled before would be added to
        // this one.
        dcClearRHS();
        load_instance_alone(instance);
        currents = terminal_currents(instance->nodes, instance->node_count);
    }
    return append_entry(&record->devices, &record->device_count, &maxNumDev, name, currents);
}

// A subcircuit call: every device below it loaded together, the currents into
// its terminals (the first nodes of its call record, one per terminal node of
// its directory).
bool call_entry(SubCktNode *record, sym_directory *call, const std::string &level, int depth)
{
    // The caller has already checked that the call has its info, so only the record inside it is
    // tested.
    auto *knot = static_cast<InstKnot *>(info_of(call)->data);
    std::string name;
    if (!knot || !knot->path || !child_name(knot->path, level, depth, &name))
        return true;
    int terminals = 0;
    // Type 5 marks the terminal nodes inside the call's directory. Their count is limited to the
    // nodes of the call record, so that array is not read past its end: 4 marked nodes and a
    // node_count of 3 give 3.
    for (sym_directory *entry = call->subdirectories; entry; entry = entry->next)
        terminals += info_of(entry) && info_of(entry)->type == 5;
    terminals = std::min(terminals, knot->node_count);
    if (terminals <= 0)
        return true;
    // One clear for the whole call, then every device below it adds in. What remains at a
    // terminal's node is the sum over the devices connected there.
    dcClearRHS();
    load_directory(call);
    return append_entry(&record->devices, &record->device_count, &maxNumDev, name,
                        terminal_currents(knot->nodes, terminals));
}

} // namespace

// Indexed by the error number, so the order is fixed and a new message belongs at the end, with
// the size raised here and in the header.
const char *const DcopErrorMessage[13] = {
    "No Error",
    "No Memory",
    "Either dc analysis was not performed in the last analysis of the design or dc data of Swept analysis cannot "
    "be back-annotated at this time",
    "Fail to get the termial number",
    "Not available for the device level",
    "Fail to locate the requested instantance",
    "Cannot back-annotate: fatal simulation error",
    "Problem to send the back-annotation data",
    "Problem to query process",
    "Problem to find VWE process",
    "Problem to connect VWE process",
    "No data is available",
    "DC back-Annotation failed",
};

// The queries set this number on failure but do not reset it on success. A caller that wants to
// judge one query by it must set it to 0 first, as dcopBackAnnotate does.
int dcop_error_number() { return dcopErrorNo; }
void dcop_set_error_number(int number) { dcopErrorNo = number; }

std::string dcop_strip_N(const char *name)
{
    std::string text = name ? name : "";
    // More than two characters are required, so a bare "_N" stays as it is, and so does "_N1a"
    // because of its letter. A null name gives an empty text.
    if (text.size() > 2 && text[0] == '_' && (text[1] == 'N' || text[1] == 'n') && all_digits(text.c_str() + 2))
        return text.substr(2);
    return text;
}

DcopDevInst *dcop_init_DcopDevInst()
{
    // Zeroed memory makes the count 0, which readers take as no data, and leaves the pointers null
    // until a query fills them.
    auto *record = static_cast<DcopDevInst *>(qcl_calloc(1, sizeof(DcopDevInst)));
    if (!record) {
        PrintErrorMessages(9, nullptr, nullptr);
        dcopErrorNo = 1;
    }
    return record;
}

void dcop_deinit_DcopDevInst(DcopDevInst *record)
{
    if (!record)
        return;
    qcl_free(record->kind);
    qcl_free(record->instance);
    // The count tells how many names there are to free; a record whose lookup failed has 0.
    for (int i = 0; i < record->count; ++i)
        qcl_free(record->names[i]);
    qcl_free(record->names);
    qcl_free(record->values);
    qcl_free(record);
}

SubCktNode *dcop_init_SubCktNode()
{
    auto *record = static_cast<SubCktNode *>(qcl_calloc(1, sizeof(SubCktNode)));
    if (record) {
        record->nodes = static_cast<SubCktEntry *>(qcl_calloc(kGrowth, sizeof(SubCktEntry)));
        record->devices = static_cast<SubCktEntry *>(qcl_calloc(kGrowth, sizeof(SubCktEntry)));
    }
    // A record with only one of its arrays is released here too, so the caller gets either a
    // complete record or null.
    if (!record || !record->nodes || !record->devices) {
        PrintErrorMessages(9, nullptr, nullptr);
        dcopErrorNo = 1;
        dcop_deinit_SubCktNode(record);
        return nullptr;
    }
    // Set after the failure path, because the deinit called there resets both capacities to 0.
    maxNumNode = maxNumDev = kGrowth;
    return record;
}

void dcop_deinit_SubCktNode(SubCktNode *record)
{
    maxNumNode = maxNumDev = 0;
    if (!record)
        return;
    // Both arrays are released alike: first the two texts of each counted entry, then the array
    // itself.
    for (auto [entries, count] : {std::pair{record->nodes, record->node_count},
                                  std::pair{record->devices, record->device_count}}) {
        for (int i = 0; i < count; ++i) {
            qcl_free(entries[i].name);
            qcl_free(entries[i].value);
        }
        qcl_free(entries);
    }
    qcl_free(record);
}

int do_dcop_query_device(const char *name, int level, DcopDevInst *record)
{
    CircuitData *data = gCircuit;
    if (!data || !data->ModelKnots || !name) {
        dcopErrorNo = 5;
        return 0;
    }
    // 1 once the instance is found and read, 2 when its record could not be made.
    int found = each_present_kind([&](ModelKnot *anchor, const CktDevDescriptor *) {
        const DcopDevDescriptor *d = descriptor_of(anchor);
        int count = dcop_level_count(d, level);
        // A kind with no values at this level is passed over, so a device of that kind ends as not
        // found, with error 5.
        if (count <= 0)
            return 0;
        for (ModelKnot *model = anchor; model; model = model->next)
            for (InstKnot *instance = model->first_instance; instance; instance = instance->next) {
                // The whole path must match, including case.
                if (!instance->path || std::strcmp(instance->path, name) != 0)
                    continue;
                std::string kind_name = anchor->descriptor->name ? anchor->descriptor->name : "";
                for (char &c : kind_name)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                record->kind = copy_of(kind_name);
                record->instance = StringSave(instance->path);
                record->names = static_cast<char **>(qcl_calloc(count, sizeof(char *)));
                record->values = static_cast<double *>(qcl_calloc(count, sizeof(double)));
                if (!record->kind || !record->instance || !record->names || !record->values) {
                    PrintErrorMessages(9, nullptr, nullptr);
                    dcopErrorNo = 1;
                    return 2;
                }
                // The values are loaded with the model that holds the instance, which may be a
                // later one in the chain than the anchor.
                d->load(model, instance, level, data->Solution, record->values);
                for (int i = 0; i < count; ++i)
                    record->names[i] = StringSave(d->names[i]);
                // Set last, so a record abandoned at the memory check above keeps count 0 and is
                // not read as data.
                record->count = count;
                return 1;
            }
        return 0;
    });
    // 2 returns 0 without touching the error number, so the memory error 1 is not overwritten by
    // 5.
    if (found)
        return found == 1 ? 1 : 0;
    dcopErrorNo = 5;
    return 0;
}

DcopDevInst *dcopQueryDevice(const char *name, int level)
{
    if (!dcop_operating_point_available()) {
        dcopErrorNo = 2;
        return nullptr;
    }
    DcopDevInst *record = dcop_init_DcopDevInst();
    // The lookup's result is dropped on purpose of the contract: an unknown name still gives a
    // record, with count 0, which the caller must test and release.
    if (record)
        do_dcop_query_device(name, level, record);
    return record;
}

int do_dcop_query_subckt_nodes(const char *name, SubCktNode *record)
{
    bool top = name && std::strcmp(name, ".") == 0;
    sym_directory *directory = nullptr;
    int depth = -1;
    std::string level = top ? "" : (name ? name : "");
    if (top) {
        directory = sym_root_directory();
    } else {
        // The lookup takes a writable buffer, so it gets a copy and the level keeps its spelling
        // for the prefix test in child_name.
        std::string text = level;
        ceh_id id{};
        ceh_name_to_id(".", text.data(), &id);
        if (id.kind == CEH_UNKNOWN) {
            dcopErrorNo = 5;
            return 0;
        }
        // "X1.X2" gives depth 1, so its direct children are the entries with two dots in their
        // full name.
        depth = count_dots(level);
        if (id.kind == CEH_DEVICE) {
            dcopErrorNo = 4;
            return 0;
        }
        // A node is answered at once with a single entry under the name as it was asked for,
        // without walking a directory.
        if (id.kind == CEH_NODE) {
            return append_entry(&record->nodes, &record->node_count, &maxNumNode, level, voltage_text(id.number))
                       ? 1
                       : 0;
        }
        if (id.kind != CEH_SUBCIRCUIT_CALL || !id.entry) {
            dcopErrorNo = 5;
            return 0;
        }
        directory = reinterpret_cast<sym_directory *>(id.entry);
    }
    if (!directory) {
        dcopErrorNo = 5;
        return 0;
    }
    for (sym_directory *entry = directory->subdirectories; entry; entry = entry->next) {
        dir_info *info = info_of(entry);
        if (!info)
            continue;
        bool ok = true;
        // Type 2 is a device instance and type 1 a subcircuit call; 4 and 5 are nodes, 5 being the
        // terminals counted in call_entry. Other types are passed over.
        if (info->type == 2 && info->data) {
            ok = device_entry(record, static_cast<InstKnot *>(info->data), level, depth);
        } else if (info->type == 1) {
            ok = call_entry(record, entry, level, depth);
        } else if (info->type == 4 || info->type == 5) {
            // The node number is stored in the pointer field itself, so it is converted and must
            // not be dereferenced.
            int node = static_cast<int>(reinterpret_cast<intptr_t>(info->data));
            // A top-level node's local name is its full name.
            std::string node_name = entry->name ? entry->name : "";
            ok = append_entry(&record->nodes, &record->node_count, &maxNumNode, dcop_strip_N(node_name.c_str()),
                              voltage_text(node));
        }
        if (!ok)
            return 0;
    }
    // Below the top level ground is added by hand as the last node, with its fixed value.
    if (!top && !append_entry(&record->nodes, &record->node_count, &maxNumNode, "0", "0 V"))
        return 0;
    return 1;
}

SubCktNode *dcopQuerySubCktNodes(const char *name)
{
    if (!dcop_operating_point_available()) {
        dcopErrorNo = 2;
        return nullptr;
    }
    SubCktNode *record = dcop_init_SubCktNode();
    // Unlike the device query, a failed lookup releases the record and returns null, so a partly
    // filled level is not handed out; the error number holds the reason.
    if (record && !do_dcop_query_subckt_nodes(name, record)) {
        dcop_deinit_SubCktNode(record);
        return nullptr;
    }
    return record;
}

void dcopDumpDevice(const char *name, const DcopDevInst *record, int level)
{
    status_printf("****** %s*****type=%d\n", name ? name : "", level);
    // Null and an empty record print the same line, since a device that was not found arrives as
    // count 0.
    if (!record || record->count == 0) {
        status_printf("Failed to locate the instance\n");
        return;
    }
    for (int i = 0; i < record->count; ++i)
        status_printf(" %s    %g\n", record->names[i], record->values[i]);
}

void dcopDumpSubCktNode(const char *name, const SubCktNode *record)
{
    status_printf("****** %s*****\n", name ? name : "");
    if (!record || record->node_count == 0) {
        status_printf("Failed to locate the instance\n");
        return;
    }
    // Lists the node voltages only; the device currents in the record are not printed.
    for (int i = 0; i < record->node_count; ++i)
        status_printf(" %s    %s\n", record->nodes[i].name, record->nodes[i].value);
}
