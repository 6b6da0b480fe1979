// Node numbers of the flattened circuit from the cell hierarchy, and the
// conversion between node numbers and hierarchical node names; the patching of
// instances' parameter names into the ids of the cells they call.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "utils/record_pools.h"
#include "utils/utils.h"

namespace {

bool primitive(const ip_cell *cell) { return cell && (cell->flags & IP_CELL_PRIMITIVE); }

int compute_widths(ip_cell *cell)
{
    if (!cell || primitive(cell))
        return 0;
    if (cell->flags & IP_CELL_WIDTH_DONE)
        return cell->width;
    // Marked first, so that a cell that contains itself cannot loop here.
    cell->flags |= IP_CELL_WIDTH_DONE;
    int width = cell->internal_node_count;
    for (int i = 0; cell->instances && i < cell->call_count; ++i) {
        width += compute_widths(cell->instances[i].cell);
        cell->instances[i].cumulative_width = width;
    }
    cell->width = width;
    return width;
}

void build_instance_entries(ip_cell *cell)
{
    if (!cell || primitive(cell) || cell->instances || cell->call_count == 0 || !cell->calls)
        return;
    auto *entries = static_cast<ip_instance_entry *>(
        ip_stack_alloc_zeroed(sizeof(ip_instance_entry) * static_cast<unsigned long>(cell->call_count)));
    for (int i = 0; i < cell->call_count; ++i) {
        ip_call *call = cell->calls[i];
        entries[i].name = call->instance_name;
        entries[i].cell = call->cell;
        for (int k = 0; k < call->parameter_count; ++k)
            if (call->parameters[k].value && ip_mem)
                mm_free(ip_mem, call->parameters[k].value);
        if (ip_mem) {
            mm_free(ip_mem, call->parameters);
            mm_free(ip_mem, call->nodes);
        }
    }
    if (ip_mem)
        mm_free(ip_mem, cell->calls);
    cell->calls = nullptr;
    cell->instances = entries;
}

// The node names of the flattened circuit, copied out of the parse records
// when the nodes are numbered: output headers and messages name nodes for the
// whole run, long after the parser has released its records. One record per
// cell definition reachable from the root (not per call), so the store grows
// with the netlist's text, not with the flattened circuit.
struct NameCell {
    int name; // offset of the definition's name in the text; -1 for the root
    int internal_count;
    int first_node_name; // into node_names
    int instance_count;
    int first_instance; // into instances
};

struct NameInstance {
    int name; // offset in the text; -1 for an instance without a name
    int cell; // into cells; -1 when the call names no cell
    int cumulative_width; // nodes of the cell's subtree up to and including this instance
};

struct NodeNameStore {
    std::vector<NameCell> cells; // the root first
    std::vector<NameInstance> instances;
    std::vector<int> node_names; // text offsets; -1 for a name not given
    std::vector<char> text;
    int width = 0; // the root's nodes
};

NodeNameStore names;

int add_text(const char *text)
{
    if (!text)
        return -1;
    int offset = static_cast<int>(names.text.size());
    names.text.insert(names.text.end(), text, text + std::strlen(text) + 1);
    return offset;
}

const char *text_at(int offset) { return offset < 0 ? nullptr : names.text.data() + offset; }

// The cells are numbered as they are met, breadth first, so that the walk
// needs no recursion however deep the hierarchy is.
void build_name_store(const ip_cell *root)
{
    names = NodeNameStore{};
    if (!root)
        return;
    std::vector<const ip_cell *> order;
    std::unordered_map<const ip_cell *, int> numbers;
    auto number_of = [&](const ip_cell *cell) {
        if (!cell)
            return -1;
        // Most calls name a cell met before: try_emplace makes no node for them.
        auto [slot, added] = numbers.try_emplace(cell, static_cast<int>(order.size()));
        if (added)
            order.push_back(cell);
        return slot->second;
    };
    number_of(root);
    for (size_t c = 0; c < order.size(); ++c) {
        const ip_cell *cell = order[c];
        NameCell record{add_text(cell->name), std::max(cell->internal_node_count, 0),
                        static_cast<int>(names.node_names.size()), cell->instances ? std::max(cell->call_count, 0) : 0,
                        static_cast<int>(names.instances.size())};
        for (int k = 0; k < record.internal_count; ++k)
            names.node_names.push_back(add_text(cell->internal_node_names ? cell->internal_node_names[k] : nullptr));
        for (int i = 0; i < record.instance_count; ++i) {
            const ip_instance_entry &entry = cell->instances[i];
            names.instances.push_back({add_text(entry.name), number_of(entry.cell), entry.cumulative_width});
        }
        names.cells.push_back(record);
    }
    names.width = root->width;
    names.cells.shrink_to_fit();
    names.instances.shrink_to_fit();
    names.node_names.shrink_to_fit();
    names.text.shrink_to_fit();
}

// Whether the instance's name is the generated or given name `part`.
bool names_instance(const NameInstance &entry, int position, const char *part)
{
    if (part[0] == '#') {
        char *end = nullptr;
        long p = std::strtol(part + 1, &end, 10);
        return end && *end == '\0' && p == position;
    }
    return entry.name >= 0 && std::strcmp(text_at(entry.name), part) == 0;
}

std::string number_to_name(int cell, int k)
{
    std::string name;
    while (cell >= 0 && k > names.cells[cell].internal_count) {
        const NameCell &record = names.cells[cell];
        // The cumulative widths never decrease: the first instance whose
        // subtree reaches node k holds it.
        const NameInstance *first = names.instances.data() + record.first_instance;
        const NameInstance *last = first + record.instance_count;
        const NameInstance *found = std::lower_bound(
            first, last, k, [](const NameInstance &entry, int node) { return entry.cumulative_width < node; });
        if (found == last) {
            const char *definition = text_at(record.name);
            ip_error(2, "    Internal Panic, number_to_name failed on %d in %s.", k, definition ? definition : "");
            return name;
        }
        int position = static_cast<int>(found - first);
        name += found->name >= 0 ? std::string(text_at(found->name)) + "." : "#" + std::to_string(position + 1) + ".";
        k -= position == 0 ? record.internal_count : found[-1].cumulative_width;
        cell = found->cell;
    }
    if (cell >= 0 && k >= 1 && k <= names.cells[cell].internal_count) {
        const char *node = text_at(names.node_names[names.cells[cell].first_node_name + k - 1]);
        name += node ? node : "";
    }
    return name;
}

const char *call_position_id(int position, const char *name) { return ip_call_id(position, name); }

void report_unknown_parameter(ip_cell *definition, int position, const ip_call *call, const char *parameter)
{
    const char *id = call_position_id(position, call->instance_name);
    if (definition->name) {
        if (ORRX_mode)
            ip_error_at_call(2, call, "    Instance `%s.%s':\n        `%s' is not a valid parameter for an instance of `%s'.",
                     definition->name, id, parameter, call->cell_name);
        else
            ip_error_at_call(2, call,
                     "    File `%s':  instance `%s.%s':\n        `%s' is not a valid parameter for an instance of `%s'.",
                     definition->file ? definition->file : "", definition->name, id, parameter, call->cell_name);
    } else if (ORRX_mode) {
        ip_error_at_call(2, call, "    Instance `%s':\n        `%s' is not a valid parameter for an instance of `%s'.", id, parameter,
                 call->cell_name);
    } else {
        ip_error_at_call(2, call, "    File `%s':  instance `%s':\n        `%s' is not a valid parameter for an instance of `%s'.",
                 definition->file ? definition->file : "", id, parameter, call->cell_name);
    }
}

// The parameter table an instance of `cell` is checked against: a definition's
// formal parameters, or a primitive's instance parameters (a model statement
// keeps its primitive where a definition keeps its calls).
const ip_param *parameter_table(const ip_cell *cell, int *count)
{
    if (!primitive(cell)) {
        *count = cell->parameter_count;
        return cell->parameters;
    }
    const ip_prim *prim = (cell->flags & IP_CELL_MODEL_STATEMENT) ? reinterpret_cast<const ip_prim *>(cell->calls)
                                                                  : ip_look_prim(cell->name);
    *count = prim ? prim->instance_parameter_count : 0;
    return prim ? prim->instance_parameters : nullptr;
}

// The ids found for parameter names in a table, kept while one definition's
// calls are patched: a large circuit names the same few parameters of the
// same few kinds on line after line. A look-up reads only the table, which
// stays as it is, and the name, an interned text: the pair finds the same id
// every time.
class ParameterIdMemo {
public:
    bool find(const char *name, int count, const ip_param *table, int *id)
    {
        Found &found = slots_[slot_of(name, table)];
        if (found.name == name && found.table == table && found.count == count && name) {
            *id = found.id;
            return true;
        }
        if (!ip_look_id(name, count, table, id))
            return false;
        found = Found{name, table, count, *id};
        return true;
    }

private:
    struct Found {
        const char *name;
        const ip_param *table;
        int count;
        int id;
    };
    static constexpr size_t kSlots = 64;
    static size_t slot_of(const char *name, const ip_param *table)
    {
        return ((reinterpret_cast<uintptr_t>(name) >> 3) ^ (reinterpret_cast<uintptr_t>(table) >> 4)) & (kSlots - 1);
    }
    Found slots_[kSlots] = {};
};

} // namespace

int ip_patch_param_ids(ip_cell *definition, int patch)
{
    if (!definition)
        return 0;
    int result = 1;
    // Calls of one cell come in runs: the cell found for the previous call
    // serves the next one that names it the same way (nothing below changes
    // the cell table once a cell is found).
    const char *lastName = nullptr;
    int lastKind = 0;
    ip_cell *lastCell = nullptr;
    ParameterIdMemo ids;
    for (int i = 0; i < definition->call_count && definition->calls; ++i) {
        ip_call *call = definition->calls[i];
        ip_cell *cell = lastCell && call->cell_name == lastName && call->requested_kind == lastKind
                            ? lastCell
                            : ip_look_cell(call->cell_name, call->requested_kind);
        if (!cell && ip_define_dynamic_cell) {
            ip_define_dynamic_cell(call->cell_name);
            lastCell = nullptr; // a definition made now may change any answer
            ids = ParameterIdMemo{};
            cell = ip_look_cell(call->cell_name, call->requested_kind);
        }
        if (!cell || (cell != lastCell && cell->flags == IP_CELL_PRIMITIVE && !ip_look_prim(cell->name))) {
            ip_error_at_call(2, call, "`%s' is an instance of an undefined model `%s'.",
                             ip_call_id(i, call->instance_name), call->cell_name);
            return 0;
        }
        lastName = call->cell_name;
        lastKind = call->requested_kind;
        lastCell = cell;
        call->cell = cell;
        if (!patch)
            continue;
        int count = 0;
        const ip_param *table = parameter_table(cell, &count);
        for (int k = 0; k < call->parameter_count; ++k) {
            ip_param &p = call->parameters[k];
            if (k == call->parameter_count - 1 && p.id == IP_ALLPARAMS_ID)
                continue;
            if (!ids.find(p.name, count, table, &p.id)) {
                p.id = -1; // no parameter of that name: nothing will be set from it
                // A kind not built in refuses the instance itself, with its own message.
                if (!device_kind_available(ip_primitive_device(cell)))
                    continue;
                report_unknown_parameter(definition, i, call, p.name);
                result = 0;
            }
        }
    }
    return result;
}

void ip_build_names()
{
    ip_foreach_cell(build_instance_entries);
    build_instance_entries(ip_root_def);
    compute_widths(ip_root_def);
    build_name_store(ip_root_def);
}

void reinit_node_names() { names = NodeNameStore{}; }

const char *ip_number_to_name(int n)
{
    static std::string buffer;
    if (names.cells.empty() || n < 0 || n >= names.width)
        return nullptr;
    buffer = number_to_name(0, n + 1);
    return buffer.c_str();
}

int ip_name_to_number(const char *name)
{
    if (names.cells.empty() || !name)
        return -1;
    std::string rest = name;
    int cell = 0;
    int base = -1;
    for (;;) {
        const NameCell &record = names.cells[cell];
        size_t dot = rest.find('.');
        std::string part = rest.substr(0, dot);
        if (dot == std::string::npos) {
            for (int i = 0; i < record.internal_count; ++i) {
                const char *node = text_at(names.node_names[record.first_node_name + i]);
                if (node && part == node)
                    return base + i + 1;
            }
            return -1;
        }
        const NameInstance *first = names.instances.data() + record.first_instance;
        int found = -1;
        for (int i = 0; i < record.instance_count; ++i)
            if (names_instance(first[i], i + 1, part.c_str())) {
                found = i;
                break;
            }
        if (found < 0)
            return -1;
        base += found == 0 ? record.internal_count : first[found - 1].cumulative_width;
        cell = first[found].cell;
        if (cell < 0)
            return -1;
        rest = rest.substr(dot + 1);
    }
}

void ip_dump_names()
{
    status_printf("node names:\n");
    int width = names.cells.empty() ? 0 : names.width;
    for (int n = 0; n < width; ++n) {
        std::string name = ip_number_to_name(n);
        status_printf("    %d        %d        %s\n", n, ip_name_to_number(name.c_str()), name.c_str());
    }
}
