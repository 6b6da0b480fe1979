// Hierarchy identifiers: construction, comparison, the resolution of a
// hierarchical name into an identifier, the formatting of an identifier back
// into a name, and the terminal and node queries that go through a device.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "utils/records.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "sym/sym.h"
#include "qcl/qcl.h"
#include "utils/utils.h"

const char *const ceh_types[19] = {
    "unknown", "subcircuit call", "device", "circuit", "root directory", "node", "analysis",
    "terminal", "port", "harmonics", "device parameter", "expression", "variable", "analysis parameter",
    "model", "model parameter", "port pair", "subcircuit definition", "array from calls",
};

namespace {

// The fields every id of an owned item sets: kind, owner and directory entry,
// with no indices. Its number stays as it was.
void set_owned_id(ceh_id *id, int kind, void *owner, sym_entry *entry)
{
    id->kind = kind;
    id->owner = owner;
    id->entry = entry;
    id->n_indices = 0;
}

// An owned item that also has a number (terminal, port or parameter).
void set_numbered_id(ceh_id *id, int kind, int number, void *owner, sym_entry *entry)
{
    set_owned_id(id, kind, owner, entry);
    id->number = number;
}

// Reports a name that is no parameter of its device, model or analysis; the
// owner is named as its own id formats.
void report_not_a_parameter(const char *base, const char *owner_word, int owner_kind, void *owner,
                            sym_entry *entry)
{
    char buffer[1024];
    ceh_id self;
    ceh_clear_id(&self);
    set_owned_id(&self, owner_kind, owner, entry);
    PrintErrorMessages(3, nullptr, "    `%s' is not a parameter of %s `%s'.\n", base, owner_word,
                       ceh_format_name(buffer, &self));
}

[[noreturn]] void internal_error(const char *unit, int line)
{
    std::fprintf(stderr, "serious internal error in %s at line %d\n", unit, line);
    std::abort();
}

sym_directory *as_directory(sym_entry *entry)
{
    return entry && entry->kind == SYM_KIND_DIRECTORY ? reinterpret_cast<sym_directory *>(entry) : nullptr;
}

dir_info *tag_of(const sym_directory *directory) { return directory ? static_cast<dir_info *>(directory->info) : nullptr; }

DeviceDescriptor *descriptor_of_instance(const InstKnot *instance)
{
    return instance && instance->model ? instance->model->descriptor : nullptr;
}

// Exact names first, then without regard to case: a netlist read without the
// case-sensitive option has its names in lower case.
const ParamDef *find_param_by_name(const ParamDef *table, int count, const char *name)
{
    int index = table ? KwdSearch(table, count, name) : -1;
    return index >= 0 ? &table[index] : nullptr;
}

const ParamDef *find_param_by_id(const ParamDef *table, int count, int id)
{
    for (int i = 0; table && i < count; ++i)
        if (table[i].id == id)
            return &table[i];
    return nullptr;
}

// Index text: numbers separated by blanks and commas; at most 13 are kept.
bool convert_string_to_indices(const char *text, ceh_id *id)
{
    id->n_indices = 0;
    if (!text)
        return true;
    const char *p = text;
    int count = 0;
    while (*p) {
        while (*p == ' ')
            ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        long value = std::strtol(p, nullptr, 10);
        if (count < kCehMaxIndices)
            id->indices[count++] = static_cast<int>(value);
        while (std::isdigit(static_cast<unsigned char>(*p)))
            ++p;
        while (*p == ' ')
            ++p;
        if (*p == ',')
            ++p;
    }
    id->n_indices = count;
    return true;
}

bool check_for_terminal_name(const char *base, InstKnot *instance, sym_entry *directory, ceh_id *id)
{
    DeviceDescriptor *d = descriptor_of_instance(instance);
    if (!d)
        return false;
    if (d->terminalCount > 0 && d->terminalNames)
        for (int i = 0; i < d->terminalCount; ++i)
            if (d->terminalNames[i] && std::strcmp(d->terminalNames[i], base) == 0) {
                ceh_set_terminal_id(id, i, instance, directory);
                return true;
            }
    if (d->terminalCount == 0 || (base[0] != 't' && base[0] != 'p') || !base[1])
        return false;
    for (const char *p = base + 1; *p; ++p)
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    int n = std::atoi(base + 1);
    int index = base[0] == 't' ? n - 1 : 2 * (n - 1);
    int present = instance->node_count;
    if (d->terminalCount > 0)
        present = d->terminalCount;
    if (index < 0 || index >= present)
        return false;
    ceh_set_terminal_id(id, index, instance, directory);
    return true;
}

void convert_device_parameter_to_id(const char *base, sym_directory *directory, InstKnot *instance, ceh_id *id)
{
    ceh_clear_id(id);
    DeviceDescriptor *d = descriptor_of_instance(instance);
    sym_entry *entry = reinterpret_cast<sym_entry *>(directory);
    if (d) {
        if (const ParamDef *p = find_param_by_name(d->instanceParams, d->instanceParamCount, base)) {
            ceh_set_device_parameter_id(id, p->id, instance, entry);
            return;
        }
        if (check_for_terminal_name(base, instance, entry, id))
            return;
        if (const ParamDef *p = find_param_by_name(d->modelParams, d->modelParamCount, base)) {
            ceh_set_model_parameter_id(id, p->id, instance->model, entry);
            return;
        }
    }
    report_not_a_parameter(base, "device", CEH_DEVICE, instance, entry);
}

void convert_model_parameter_to_id(const char *base, sym_directory *directory, ModelKnot *model, ceh_id *id)
{
    ceh_clear_id(id);
    DeviceDescriptor *d = model ? model->descriptor : nullptr;
    sym_entry *entry = reinterpret_cast<sym_entry *>(directory);
    if (d)
        if (const ParamDef *p = find_param_by_name(d->modelParams, d->modelParamCount, base)) {
            ceh_set_model_parameter_id(id, p->id, model, entry);
            return;
        }
    report_not_a_parameter(base, "model", CEH_MODEL, model, entry);
}

void convert_analysis_parameter_to_id(const char *base, sym_directory *directory, Analysis *analysis, ceh_id *id)
{
    ceh_clear_id(id);
    AnalysisDescriptor *d = analysis ? analysis->descriptor : nullptr;
    sym_entry *entry = reinterpret_cast<sym_entry *>(directory);
    if (d)
        if (const ParamDef *p = find_param_by_name(d->params, d->paramCount, base)) {
            ceh_set_analysis_parameter_id(id, p->id, analysis, entry);
            return;
        }
    report_not_a_parameter(base, "analysis", CEH_ANALYSIS, analysis, entry);
}

// The name split into path, base and index text, cut in the caller's text and
// put back by `restore`.
struct SplitName {
    char *path = nullptr;
    char *base = nullptr;
    char *indices = nullptr;
    char *dot = nullptr;
    char *open = nullptr;
    char *close = nullptr;
    void restore()
    {
        if (dot)
            *dot = '.';
        if (open)
            *open = '[';
        if (close)
            *close = ']';
        dot = open = close = nullptr;
    }
};

bool parse_name(char *name, SplitName *split)
{
    if (!name || !*name || *name == '[')
        return false;
    char *open = std::strchr(name, '[');
    char *dot = nullptr;
    for (char *p = name; *p && p != open; ++p)
        if (*p == '.')
            dot = p;
    char *close = nullptr;
    if (open) {
        close = std::strchr(open, ']');
        if (!close || close[1] != '\0')
            return false;
    }
    if (dot) {
        *dot = '\0';
        split->dot = dot;
        split->path = name;
        split->base = dot + 1;
    } else {
        split->base = name;
    }
    if (open) {
        *open = '\0';
        *close = '\0';
        split->open = open;
        split->close = close;
        split->indices = open + 1;
    }
    if (!*split->base) {
        split->restore();
        return false;
    }
    return true;
}

void identify_entry(sym_entry *entry, ceh_id *id)
{
    switch (entry->kind) {
    case SYM_KIND_DIRECTORY: {
        dir_info *tag = tag_of(as_directory(entry));
        if (!tag)
            return;
        id->kind = tag->type;
        if (tag->type == 4 || tag->type == 5)
            id->number = static_cast<int>(reinterpret_cast<intptr_t>(tag->data));
        else
            id->owner = tag->data;
        id->entry = entry;
        return;
    }
    case SYM_KIND_EXPRESSION:
        ceh_set_expression_id(id, entry);
        return;
    case SYM_KIND_VARIABLE:
        ceh_set_variable_id(id, entry);
        return;
    case SYM_KIND_FUNCTION:
        return;
    default:
        internal_error("ceh2", __LINE__);
    }
}

void do_name_to_id(sym_directory *start, char *name, ceh_id *id, bool exact)
{
    SplitName split;
    if (!parse_name(name, &split))
        return;
    std::string base = split.base;
    if (std::isdigit(static_cast<unsigned char>(base[0])))
        base = "_N" + base;
    sym_directory *directory = start;
    sym_entry *found = nullptr;
    if (split.path) {
        sym_entry *path = exact ? reinterpret_cast<sym_entry *>(sym_get_existing_directory(start, split.path))
                                : sym_look_up_for_existing_entry(start, split.path);
        directory = as_directory(path);
        if (!directory) {
            split.restore();
            return;
        }
        found = sym_get_existing_entry(directory, base.c_str());
    } else {
        found = exact ? sym_get_existing_entry(start, base.c_str()) : sym_look_up_for_existing_entry(start, base.c_str());
    }
    if (found && (found->kind & (SYM_KIND_VARIABLE | SYM_KIND_EXPRESSION)) && !(found->flags & SYM_DEFINED))
        found = nullptr; // a placeholder left by an unresolved reference names nothing
    if (found) {
        identify_entry(found, id);
    } else if (dir_info *tag = tag_of(directory); tag && tag->data) {
        if (tag->type == 2)
            convert_device_parameter_to_id(base.c_str(), directory, static_cast<InstKnot *>(tag->data), id);
        else if (tag->type == 14)
            convert_model_parameter_to_id(base.c_str(), directory, static_cast<ModelKnot *>(tag->data), id);
        else if (tag->type == 6)
            convert_analysis_parameter_to_id(base.c_str(), directory, static_cast<Analysis *>(tag->data), id);
    }
    if (split.indices && id->kind != 0) {
        if (id->kind == CEH_DEVICE_PARAMETER || id->kind == CEH_ANALYSIS_PARAMETER) {
            if (!convert_string_to_indices(split.indices, id))
                id->kind = 0;
        } else {
            const char *path = id->entry ? sym_get_pathname(nullptr, id->entry) : split.base;
            PrintErrorMessages(3, nullptr, "indices not allowed on `%s'.\n\n", path ? path : "");
        }
    }
    id->name = split.base;
    split.restore();
}

// The same name in every call of a definition: a list identifier.
bool get_ids_in_calls(char *name, ceh_id *id)
{
    char *dot = std::strchr(name, '.');
    if (!dot)
        return false;
    std::string head(name, static_cast<size_t>(dot - name));
    sym_directory *definition = sym_get_existing_directory(sym_root_directory(), head.c_str());
    dir_info *tag = tag_of(definition);
    if (!tag || tag->type != 18)
        return false;
    auto *calls = static_cast<ceh_call_list *>(tag->data);
    int count = calls ? calls->count : 0;
    auto *members = static_cast<ceh_id *>(qcl_calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(ceh_id)));
    if (!members) {
        ip_error(4, nullptr);
        return true;
    }
    for (int i = 0; i < count; ++i) {
        ceh_clear_id(&members[i]);
        do_name_to_id(calls->calls[i], dot + 1, &members[i], true);
    }
    id->kind = CEH_LIST;
    id->number = count;
    id->owner = members;
    id->entry = reinterpret_cast<sym_entry *>(definition);
    id->name = dot + 1;
    return true;
}

void name_to_id(sym_directory *start, char *name, ceh_id *id)
{
    if (get_ids_in_calls(name, id))
        return;
    do_name_to_id(start, name, id, false);
}

bool owners_are_equal(const ceh_id *a, const ceh_id *b)
{
    if (a->owner == b->owner)
        return true;
    if (!a->owner || !b->owner)
        return false;
    if (a->kind == CEH_DEVICE_PARAMETER && (b->kind == CEH_DEVICE || b->kind == CEH_DEVICE_PARAMETER))
        return static_cast<InstKnot *>(a->owner)->instance_data == static_cast<InstKnot *>(b->owner)->instance_data;
    if (a->kind == CEH_MODEL_PARAMETER && (b->kind == CEH_MODEL || b->kind == CEH_MODEL_PARAMETER))
        return static_cast<ModelKnot *>(a->owner)->model_data == static_cast<ModelKnot *>(b->owner)->model_data;
    return false;
}

const ceh_id *first_member(const ceh_id *id)
{
    if (id && id->kind == CEH_LIST)
        return id->number > 0 ? static_cast<const ceh_id *>(id->owner) : nullptr;
    return id;
}

} // namespace

ceh_id *ceh_clear_id(ceh_id *id)
{
    std::memset(id, 0, sizeof *id);
    return id;
}

void ceh_set_subckt_id(ceh_id *id, void *call, sym_entry *directory)
{
    set_owned_id(id, CEH_SUBCIRCUIT_CALL, call, directory);
}

void ceh_set_device_id(ceh_id *id, InstKnot *instance, sym_entry *directory)
{
    set_owned_id(id, CEH_DEVICE, instance, directory);
}

void ceh_set_node_id(ceh_id *id, int number, int kind)
{
    id->kind = kind;
    id->number = number;
    id->n_indices = 0;
}

void ceh_set_analysis_id(ceh_id *id, Analysis *analysis, sym_entry *directory)
{
    set_owned_id(id, CEH_ANALYSIS, analysis, directory);
}

void ceh_set_terminal_id(ceh_id *id, int index, InstKnot *instance, sym_entry *directory)
{
    set_numbered_id(id, CEH_TERMINAL, index, instance, directory);
}

void ceh_set_port_id(ceh_id *id, int port, void *owner, sym_entry *entry)
{
    set_numbered_id(id, CEH_PORT, port, owner, entry);
}

void ceh_set_device_parameter_id(ceh_id *id, int parameterId, InstKnot *instance, sym_entry *directory)
{
    set_numbered_id(id, CEH_DEVICE_PARAMETER, parameterId, instance, directory);
}

void ceh_set_expression_id(ceh_id *id, sym_entry *expression)
{
    id->kind = CEH_EXPRESSION;
    id->entry = expression;
    id->n_indices = 0;
}

void ceh_set_variable_id(ceh_id *id, sym_entry *variable)
{
    id->kind = CEH_VARIABLE;
    id->entry = variable;
    id->n_indices = 0;
}

void ceh_set_analysis_parameter_id(ceh_id *id, int parameterId, Analysis *analysis, sym_entry *directory)
{
    set_numbered_id(id, CEH_ANALYSIS_PARAMETER, parameterId, analysis, directory);
}

void ceh_set_model_id(ceh_id *id, ModelKnot *model, sym_entry *directory)
{
    set_owned_id(id, CEH_MODEL, model, directory);
}

void ceh_set_model_parameter_id(ceh_id *id, int parameterId, ModelKnot *model, sym_entry *directory)
{
    set_numbered_id(id, CEH_MODEL_PARAMETER, parameterId, model, directory);
}

void ceh_set_port_pair_id(ceh_id *id, int port1, int port2)
{
    ceh_clear_id(id);
    id->kind = CEH_PORT_PAIR;
    id->n_indices = 2;
    id->indices[0] = port1;
    id->indices[1] = port2;
}

void ceh_set_id_indices(ceh_id *id, int count, const int *indices)
{
    id->n_indices = count < kCehMaxIndices ? (count > 0 ? count : 0) : kCehMaxIndices;
    for (int i = 0; i < id->n_indices; ++i)
        id->indices[i] = indices[i];
}

int ceh_ids_are_equal(const ceh_id *a, const ceh_id *b)
{
    if (a->kind != b->kind || a->number != b->number || a->n_indices != b->n_indices)
        return 0;
    if (!owners_are_equal(a, b))
        return 0;
    if ((a->kind == CEH_EXPRESSION || a->kind == CEH_VARIABLE) && a->entry != b->entry)
        return 0;
    for (int i = 0; i < a->n_indices; ++i)
        if (a->indices[i] != b->indices[i])
            return 0;
    return 1;
}

int ceh_eliminate_duplicate_ids(int count, ceh_id *ids)
{
    for (int i = 0; i < count; ++i) {
        if (ids[i].kind == 0)
            continue;
        for (int k = i + 1; k < count; ++k)
            if (ids[k].kind != 0 && ceh_ids_are_equal(&ids[i], &ids[k]))
                ceh_clear_id(&ids[k]);
    }
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (ids[i].kind != 0)
            ids[kept++] = ids[i];
    return kept;
}

int EliminateDuplicateIDs(int count, ceh_id *ids) { return ceh_eliminate_duplicate_ids(count, ids); }

void ceh_name_to_id(const char *path, char *name, ceh_id *id)
{
    ceh_clear_id(id);
    if (!gSym || !name)
        return;
    sym_directory *start = sym_current_directory();
    if (path && start && path[0] == '.' && path[1] == '\0') {
        // The root, as the path "." gives it from any directory.
        gsym_status = 0;
        start = sym_root_directory();
    } else if (path) {
        start = sym_get_existing_directory(start, path);
        if (!start)
            return;
    }
    name_to_id(start, name, id);
}

void ceh_name_to_id_in_parent(const char *path, char *name, ceh_id *id)
{
    ceh_clear_id(id);
    if (!gSym || !name)
        return;
    sym_directory *start = sym_current_directory();
    if (path) {
        sym_directory *directory = sym_get_existing_directory(start, path);
        if (directory && directory->parent)
            start = directory->parent;
    }
    name_to_id(start, name, id);
}

char *ceh_format_name(char *buffer, const ceh_id *id)
{
    buffer[0] = '\0';
    std::string text;
    switch (id->kind) {
    case CEH_UNKNOWN:
        text = "UNKNOWN";
        break;
    case CEH_SUBCIRCUIT_CALL:
    case CEH_DEVICE:
    case CEH_ANALYSIS:
    case CEH_EXPRESSION:
    case CEH_VARIABLE:
    case CEH_MODEL:
        if (id->entry)
            if (const char *path = sym_get_pathname(sym_root_directory(), id->entry))
                text = path;
        break;
    case CEH_ROOT_DIRECTORY:
    case CEH_NODE: {
        const CircuitData *c = gCircuit;
        int netlist = c ? (c->NumNetlistNodes > 0 ? c->NumNetlistNodes : c->NumNodes) : 0;
        if (id->number <= netlist || !c) {
            const char *name = ip_number_to_name(id->number);
            text = name ? name : std::to_string(id->number);
        } else if (id->number <= c->NumNodes && c->InternalNodeNames) {
            const char *name = c->InternalNodeNames[id->number - netlist];
            text = name ? name : "";
        } else if (c->BranchNames && id->number - c->NumNodes <= c->NumBranches) {
            const char *name = c->BranchNames[id->number - c->NumNodes];
            text = name ? name : "";
        }
        break;
    }
    case CEH_TERMINAL:
    case CEH_DEVICE_PARAMETER:
    case CEH_ANALYSIS_PARAMETER:
    case CEH_MODEL_PARAMETER: {
        sym_entry *directory = id->entry;
        if (directory && directory->kind != SYM_KIND_DIRECTORY)
            directory = reinterpret_cast<sym_entry *>(directory->parent);
        if (directory)
            if (const char *path = sym_get_pathname(sym_root_directory(), directory))
                text = path;
        if (!text.empty() && text.back() != '.')
            text += '.';
        if (id->kind == CEH_TERMINAL) {
            DeviceDescriptor *d = descriptor_of_instance(static_cast<InstKnot *>(id->owner));
            if (d && id->number < d->terminalCount && d->terminalNames)
                text += d->terminalNames[id->number];
            else
                text += "t" + std::to_string(id->number);
            break;
        }
        const ParamDef *p = nullptr;
        if (id->kind == CEH_DEVICE_PARAMETER) {
            DeviceDescriptor *d = descriptor_of_instance(static_cast<InstKnot *>(id->owner));
            if (d)
                p = find_param_by_id(d->instanceParams, d->instanceParamCount, id->number);
        } else if (id->kind == CEH_ANALYSIS_PARAMETER) {
            auto *a = static_cast<Analysis *>(id->owner);
            if (a && a->descriptor)
                p = find_param_by_id(a->descriptor->params, a->descriptor->paramCount, id->number);
        } else if (auto *m = static_cast<ModelKnot *>(id->owner); m && m->descriptor) {
            p = find_param_by_id(m->descriptor->modelParams, m->descriptor->modelParamCount, id->number);
        }
        text += p && p->name ? p->name : std::to_string(id->number);
        if (id->n_indices > 0) {
            text += '[';
            for (int i = 0; i < id->n_indices; ++i)
                text += std::to_string(id->indices[i]) + (i + 1 < id->n_indices ? "," : "]");
        }
        break;
    }
    case CEH_LIST: {
        const ceh_id *member = first_member(id);
        char *definition = id->entry ? id->entry->name : nullptr;
        if (member && ceh_format_def_name(buffer, member, &definition))
            text = buffer;
        break;
    }
    default:
        internal_error("ceh2", __LINE__);
    }
    if (!text.empty() && text.back() == '.')
        text.pop_back();
    std::snprintf(buffer, 1024, "%s", text.c_str());
    return buffer;
}

char *ceh_format_def_name(char *buffer, const ceh_id *id, char **definition)
{
    if (!definition)
        return ceh_format_name(buffer, id);
    char full[1024];
    ceh_format_name(full, id);
    char *dot = std::strrchr(full, '.');
    if (!dot)
        return nullptr;
    bool parameter = id->kind == CEH_DEVICE_PARAMETER || id->kind == CEH_ANALYSIS_PARAMETER ||
                     id->kind == CEH_MODEL_PARAMETER || (id->kind == CEH_VARIABLE && id->number == -1234);
    if (parameter) {
        *dot = '\0';
        char *before = std::strrchr(full, '.');
        *dot = '.';
        if (before)
            dot = before;
    }
    std::snprintf(buffer, 1024, "%s%s", *definition ? *definition : "", dot);
    return buffer;
}

char *ceh_get_syz_parameter_name(char *buffer, int i, int j, int letter)
{
    std::sprintf(buffer, "%c[%d,%d]", std::toupper(letter), i, j);
    return buffer;
}

char *ceh_get_scatter_name(char *buffer, int i, int j) { return ceh_get_syz_parameter_name(buffer, i, j, 's'); }
char *ceh_get_y_parameter_name(char *buffer, int i, int j) { return ceh_get_syz_parameter_name(buffer, i, j, 'y'); }
char *ceh_get_z_parameter_name(char *buffer, int i, int j) { return ceh_get_syz_parameter_name(buffer, i, j, 'z'); }

const char *ceh_get_instance_pathname(const InstKnot *instance) { return instance ? instance->path : nullptr; }

namespace {

void reset_result(ip_pvalue *result)
{
    if (result->ndims > 0 || result->type == SYM_POINTER)
        sym_clear_constant(result);
    else
        result->type = SYM_UNDEFINED;
}

// The device's own answer through its query entry, or the shared device query.
void ask_device(ip_pvalue *result, int what, const ceh_id *id, InstKnot *instance)
{
    DeviceDescriptor *d = descriptor_of_instance(instance);
    if (!d)
        return;
    if (d->Query) {
        d->Query(result, what, const_cast<ceh_id *>(id), nullptr);
        return;
    }
    int terminal = id->kind == CEH_TERMINAL ? id->number : 0;
    int parameter = id->kind == CEH_TERMINAL ? 0 : id->number;
    if (!ip_services.query_device ||
        ip_services.query_device(instance, what, parameter, terminal, id->indices, id->n_indices, result) != 0)
        result->type = SYM_UNDEFINED;
}

} // namespace

void ceh_get_number_of_terminals(ip_pvalue *result, const ceh_id *id)
{
    reset_result(result);
    id = first_member(id);
    if (!id)
        return;
    if (id->kind == CEH_SUBCIRCUIT_CALL && id->owner) {
        result->type = SYM_INTEGER;
        result->value.i = static_cast<InstKnot *>(id->owner)->node_count;
        return;
    }
    if (id->kind != CEH_DEVICE)
        return;
    auto *instance = static_cast<InstKnot *>(id->owner);
    DeviceDescriptor *d = descriptor_of_instance(instance);
    if (!d)
        return;
    if (d->terminalCount >= 0) {
        result->type = SYM_INTEGER;
        result->value.i = d->terminalCount;
        return;
    }
    ask_device(result, 1, id, instance);
    if (result->type == SYM_UNDEFINED && instance->nodes) {
        result->type = SYM_INTEGER;
        result->value.i = instance->node_count;
    }
}

void ceh_terminal_to_node(ip_pvalue *result, const ceh_id *id)
{
    reset_result(result);
    if (id->kind != CEH_TERMINAL)
        return;
    auto *instance = static_cast<InstKnot *>(id->owner);
    DeviceDescriptor *d = descriptor_of_instance(instance);
    if (d && d->Query)
        d->Query(result, 5, const_cast<ceh_id *>(id), nullptr);
    if (result->type == SYM_UNDEFINED && instance && instance->nodes && id->number < instance->node_count) {
        result->type = SYM_INTEGER;
        result->value.i = instance->nodes[id->number];
    }
}

void ceh_get_branch_eqn(ip_pvalue *result, const ceh_id *id)
{
    reset_result(result);
    if (id->kind != CEH_TERMINAL)
        return;
    result->type = SYM_INTEGER;
    result->value.i = 0;
    ask_device(result, 4, id, static_cast<InstKnot *>(id->owner));
    int n = gCircuit ? gCircuit->NumNodes : 0;
    if (result->type == SYM_INTEGER && result->ndims == 0 && result->value.i != 0) {
        int a = result->value.i;
        if ((a > 0 ? a : -a) <= n)
            result->value.i = a > 0 ? a + n : a - n;
    }
}

void ceh_device_to_nodes(ip_pvalue *count, const ceh_id *id, int max, int *nodes)
{
    ceh_get_number_of_terminals(count, id);
    id = first_member(id);
    if (!id || count->type != SYM_INTEGER)
        return;
    auto *instance = static_cast<InstKnot *>(id->owner);
    if (id->kind == CEH_SUBCIRCUIT_CALL) {
        for (int i = 0; i < instance->node_count; ++i)
            nodes[i] = instance->nodes[i];
        return;
    }
    int n = count->value.i < max ? count->value.i : max;
    for (int i = 0; i < n; ++i)
        nodes[i] = instance->nodes && i < instance->node_count ? instance->nodes[i] : -999;
}

void ceh_find_parent_subcircuit(ceh_id *id, const sym_entry *entry)
{
    ceh_clear_id(id);
    const sym_directory *directory = entry && entry->kind == SYM_KIND_DIRECTORY
                                         ? reinterpret_cast<const sym_directory *>(entry)
                                         : (entry ? entry->parent : nullptr);
    for (; directory; directory = directory->parent) {
        dir_info *tag = tag_of(directory);
        if (tag && tag->type == CEH_SUBCIRCUIT_CALL) {
            ceh_set_subckt_id(id, tag->data, reinterpret_cast<sym_entry *>(const_cast<sym_directory *>(directory)));
            return;
        }
    }
    ceh_set_subckt_id(id, nullptr, reinterpret_cast<sym_entry *>(sym_root_directory()));
}

int ceh_query(ip_pvalue *result, int what, const ceh_id *id, const AnalysisDescriptor *analysis)
{
    switch (what) {
    case 1:
        ceh_get_number_of_terminals(result, id);
        break;
    case 2:
        ceh_get_parameter_value(result, id, nullptr, analysis);
        break;
    case 3:
        reset_result(result);
        ask_device(result, 3, id, static_cast<InstKnot *>(id->owner));
        break;
    case 4:
        ceh_get_branch_eqn(result, id);
        break;
    case 5:
        ceh_terminal_to_node(result, id);
        break;
    default:
        internal_error("ceh3", __LINE__);
    }
    return 0;
}
