// Node numbers of the flattened circuit from the cell hierarchy, and the
// conversion between node numbers and hierarchical node names; the patching of
// instances' parameter names into the ids of the cells they call.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "utils/pmem.h"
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

// Whether the instance entry's name is the generated or given name `part`.
bool names_instance(const ip_instance_entry &entry, int position, const char *part)
{
    if (part[0] == '#') {
        char *end = nullptr;
        long p = std::strtol(part + 1, &end, 10);
        return end && *end == '\0' && p == position;
    }
    return entry.name && std::strcmp(entry.name, part) == 0;
}

std::string number_to_name(ip_cell *cell, int k)
{
    std::string name;
    while (cell && k > cell->internal_node_count) {
        int found = -1;
        for (int i = 0; cell->instances && i < cell->call_count; ++i)
            if (cell->instances[i].cumulative_width >= k) {
                found = i;
                break;
            }
        if (found < 0) {
            ip_error(2, "    Internal Panic, number_to_name failed on %d in %s.", k, cell->name ? cell->name : "");
            return name;
        }
        const ip_instance_entry &entry = cell->instances[found];
        name += entry.name ? std::string(entry.name) + "." : "#" + std::to_string(found + 1) + ".";
        k -= found == 0 ? cell->internal_node_count : cell->instances[found - 1].cumulative_width;
        cell = entry.cell;
    }
    if (cell && k >= 1 && k <= cell->internal_node_count)
        name += cell->internal_node_names[k - 1];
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

} // namespace

int ip_patch_param_ids(ip_cell *definition, int patch)
{
    if (!definition)
        return 0;
    int result = 1;
    for (int i = 0; i < definition->call_count && definition->calls; ++i) {
        ip_call *call = definition->calls[i];
        ip_cell *cell = ip_look_cell(call->cell_name, call->requested_kind);
        if (!cell && ip_define_dynamic_cell) {
            ip_define_dynamic_cell(call->cell_name);
            cell = ip_look_cell(call->cell_name, call->requested_kind);
        }
        if (!cell || (cell->flags == IP_CELL_PRIMITIVE && !ip_look_prim(cell->name))) {
            ip_error_at_call(2, call, "`%s' is an instance of an undefined model `%s'.",
                             ip_call_id(i, call->instance_name), call->cell_name);
            return 0;
        }
        call->cell = cell;
        if (!patch)
            continue;
        int count = 0;
        const ip_param *table = parameter_table(cell, &count);
        for (int k = 0; k < call->parameter_count; ++k) {
            ip_param &p = call->parameters[k];
            if (k == call->parameter_count - 1 && p.id == IP_ALLPARAMS_ID)
                continue;
            if (!ip_look_id(p.name, count, table, &p.id)) {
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
}

const char *ip_number_to_name(int n)
{
    static std::string buffer;
    if (!ip_root_def || n < 0 || n >= ip_root_def->width)
        return nullptr;
    buffer = number_to_name(ip_root_def, n + 1);
    return buffer.c_str();
}

int ip_name_to_number(const char *name)
{
    if (!ip_root_def || !name)
        return -1;
    std::string rest = name;
    ip_cell *cell = ip_root_def;
    int base = -1;
    for (;;) {
        size_t dot = rest.find('.');
        std::string part = rest.substr(0, dot);
        if (dot == std::string::npos) {
            for (int i = 0; i < cell->internal_node_count; ++i)
                if (part == cell->internal_node_names[i])
                    return base + i + 1;
            return -1;
        }
        int found = -1;
        for (int i = 0; cell->instances && i < cell->call_count; ++i)
            if (names_instance(cell->instances[i], i + 1, part.c_str())) {
                found = i;
                break;
            }
        if (found < 0)
            return -1;
        base += found == 0 ? cell->internal_node_count : cell->instances[found - 1].cumulative_width;
        cell = cell->instances[found].cell;
        if (!cell)
            return -1;
        rest = rest.substr(dot + 1);
    }
}

void ip_dump_names()
{
    status_printf("node names:\n");
    int width = ip_root_def ? ip_root_def->width : 0;
    for (int n = 0; n < width; ++n) {
        std::string name = ip_number_to_name(n);
        status_printf("    %d        %d        %s\n", n, ip_name_to_number(name.c_str()), name.c_str());
    }
}
