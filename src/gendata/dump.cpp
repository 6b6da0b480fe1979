// Array-indexed variable names (S[1,2], x(3)) seen as arrays by base name,
// and the readable dumps of variables, lists, attributes, nodes and values.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gendata/gendata.h"
#include "qcl/qcl.h"

// ---------------------------------------------------------------- array names

int ZVdata_is_array_variable(const char *name)
{
    return name && (std::strchr(name, '(') || std::strchr(name, '[')) ? 1 : 0;
}

int ZVdataArrayInfo_parse_indexed_name(char *name, int *count, int **indices, int *capacity)
{
    if (!name || !count || !indices || !capacity)
        return 0;
    char *open = std::strchr(name, '[');
    char close = ']';
    if (!open) {
        open = std::strchr(name, '(');
        close = ')';
    }
    if (!open)
        return 0;
    *open = '\0';
    *count = 0;
    char *text = open + 1;
    while (*text && *text != close) {
        void *array = *indices;
        if (!ZV_alloc_fixed_array(&array, capacity, int(sizeof(int)), *count + 1))
            return 0;
        *indices = static_cast<int *>(array);
        (*indices)[(*count)++] = std::atoi(text);
        char *comma = std::strchr(text, ',');
        char *end = std::strchr(text, close);
        if (!comma || (end && comma > end))
            break;
        text = comma + 1;
    }
    return 1;
}

ZVdataArrayInfo *ZVdataArrayInfo_new()
{
    ZVdataArrayInfo *info = static_cast<ZVdataArrayInfo *>(gmem_kv_calloc(1, sizeof(ZVdataArrayInfo)));
    if (!info)
        return nullptr;
    info->valid = 1;
    info->first_index = INT_MAX;
    info->last_index = INT_MIN;
    info->dimension_count = -1;
    return info;
}

static int grow_dimensions(ZVdataArrayInfo *info, int wanted)
{
    int have = info->dimension_count < 0 ? 0 : info->dimension_count;
    if (wanted <= have && info->dimensions)
        return 1;
    int *grown = static_cast<int *>(gmem_kv_realloc(info->dimensions, size_t(wanted > 0 ? wanted : 1) * 2, sizeof(int)));
    if (!grown)
        return 0;
    for (int d = have; d < wanted; d++) {
        grown[2 * d] = INT_MAX;
        grown[2 * d + 1] = INT_MIN;
    }
    info->dimensions = grown;
    info->dimension_count = wanted;
    return 1;
}

int ZVdataArrayInfo_update(ZVdataArrayInfo *info, int list_index, int count, const int *indices)
{
    if (!info || (count > 0 && !indices))
        return 0;
    if (info->dimension_count < 0 && !grow_dimensions(info, count))
        return 0;
    if (count != info->dimension_count) {
        info->valid = 0;
        return 0;
    }
    info->element_count++;
    for (int d = 0; d < count; d++) {
        if (indices[d] < info->dimensions[2 * d])
            info->dimensions[2 * d] = indices[d];
        if (indices[d] > info->dimensions[2 * d + 1])
            info->dimensions[2 * d + 1] = indices[d];
    }
    if (list_index >= 0) {
        if (list_index < info->first_index)
            info->first_index = list_index;
        if (list_index > info->last_index)
            info->last_index = list_index;
    }
    return 1;
}

int ZVdataArrayInfo_update_dimension(ZVdataArrayInfo *info, int dimension, int low, int high)
{
    if (!info || dimension < 0 || !grow_dimensions(info, dimension + 1))
        return 0;
    info->dimensions[2 * dimension] = low;
    info->dimensions[2 * dimension + 1] = high;
    return 1;
}

ZVdataArrayInfo *ZVdataArrayInfo_copy(const ZVdataArrayInfo *info)
{
    if (!info)
        return nullptr;
    ZVdataArrayInfo *copy = ZVdataArrayInfo_new();
    if (!copy)
        return nullptr;
    *copy = *info;
    copy->dimensions = nullptr;
    if (info->dimensions && info->dimension_count > 0) {
        copy->dimensions = static_cast<int *>(gmem_kv_malloc(size_t(info->dimension_count) * 2, sizeof(int)));
        if (!copy->dimensions) {
            gmem_kv_free(copy);
            return nullptr;
        }
        std::memcpy(copy->dimensions, info->dimensions, size_t(info->dimension_count) * 2 * sizeof(int));
    }
    return copy;
}

int ZVdataArrayInfo_compare(const ZVdataArrayInfo *a, const ZVdataArrayInfo *b)
{
    if (!a && !b)
        return 0;
    if (!a)
        return -1;
    if (!b)
        return 1;
    if ((a->dimensions == nullptr) != (b->dimensions == nullptr) || a->dimension_count != b->dimension_count)
        return 1;
    for (int d = 0; a->dimensions && d < 2 * a->dimension_count; d++)
        if (a->dimensions[d] != b->dimensions[d])
            return 1;
    return a->first_index != b->first_index || a->element_count != b->element_count;
}

void ZVdataArrayInfo_delete(ZVdataArrayInfo *info)
{
    if (!info)
        return;
    gmem_kv_free(info->dimensions);
    gmem_kv_free(info);
}

void ZVdataArrayInfo_dump(FILE *out, const char *prefix, const ZVdataArrayInfo *info)
{
    if (!info)
        return;
    if (!out)
        out = stderr;
    if (!prefix)
        prefix = "";
    std::fprintf(out, "%sVar offset = %d (through %d)\n", prefix, info->first_index, info->last_index);
    std::fprintf(out, "%sVar span = %d\n", prefix, info->element_count);
    std::fprintf(out, "%sDimensions = %d\n", prefix, info->dimension_count);
    for (int d = 0; info->dimensions && d < info->dimension_count; d++)
        std::fprintf(out, "%s%d: %d->%d (length = %d)\n", prefix, d, info->dimensions[2 * d], info->dimensions[2 * d + 1],
                     info->dimensions[2 * d + 1] - info->dimensions[2 * d] + 1);
}

static void free_varinfo(void *record) { ZVdataArrayInfo_delete(static_cast<ZVdataArrayInfo *>(record)); }

ZVstringDB *ZVdataArray_build_varinfo(ZVvariableList *list)
{
    if (!list)
        return nullptr;
    ZVstringDB *map = ZVstringDB_new(free_varinfo, 0);
    if (!map)
        return nullptr;
    int *indices = nullptr, capacity = 0;
    bool ok = true;
    for (int i = 0; ok && i < list->count; i++) {
        const char *name = list->descriptions[i]->name;
        if (!name)
            continue;
        if (!ZVdata_is_array_variable(name)) {
            if (!map->get(map, name))
                ok = map->add(map, name, nullptr);
            continue;
        }
        std::string scratch = name;
        int count = 0;
        if (!ZVdataArrayInfo_parse_indexed_name(scratch.data(), &count, &indices, &capacity)) {
            ok = false;
            break;
        }
        const char *base = scratch.c_str();
        void **slot = map->get(map, base);
        ZVdataArrayInfo *info;
        if (slot) {
            info = static_cast<ZVdataArrayInfo *>(*slot);
            if (!info) {
                ok = false; // met before as a plain name
                break;
            }
        } else {
            info = ZVdataArrayInfo_new();
            if (!info || !map->add(map, base, info)) {
                ZVdataArrayInfo_delete(info);
                ok = false;
                break;
            }
        }
        ok = ZVdataArrayInfo_update(info, i, count, indices);
    }
    gmem_kv_free(indices);
    if (!ok) {
        map->delete_tree(map);
        return nullptr;
    }
    return map;
}

// ---------------------------------------------------------------- dumps

void ZVvar_write_quoted_string(FILE *out, const char *text)
{
    std::fputc('"', out);
    for (const char *c = text ? text : ""; *c; c++) {
        if (*c == '"')
            std::fputc('\\', out);
        std::fputc(*c, out);
    }
    std::fputc('"', out);
}

const char *ZVvar_dump_get_datatype(int type) { return ZVdataType_dump_name(type); }

void ZVvar_dump_value(int type, ZVdataElement *cell, FILE *out)
{
    if (!out)
        out = stderr;
    if (!cell) {
        std::fputs("(no value -- NULL)", out);
        return;
    }
    if (!cell->assigned) {
        std::fputs("(invalid)", out);
        return;
    }
    switch (type) {
    case ZV_BOOLEAN:
        std::fputs(cell->value.boolean ? "TRUE" : "FALSE", out);
        break;
    case ZV_INTEGER:
        std::fprintf(out, "%d", cell->value.integer);
        break;
    case ZV_REAL:
        std::fprintf(out, "%.15g", cell->value.real);
        break;
    case ZV_COMPLEX:
        std::fprintf(out, "(%.15g, %.15g)", cell->value.complex_value[0], cell->value.complex_value[1]);
        break;
    case ZV_STRING:
        ZVvar_write_quoted_string(out, ZVstring_load(&cell->value.string));
        break;
    case ZV_BYTE16:
        std::fputs("0x(", out);
        for (int i = 0; i < 16; i++)
            std::fprintf(out, i ? " %02x" : "%02x", cell->value.bytes[i]);
        std::fputs(")", out);
        break;
    default:
        std::fputs("(unknown type)", out);
        break;
    }
}

void ZVvar_dump_attributes(ZVattributeList *list, FILE *out)
{
    if (!out)
        out = stderr;
    if (!list) {
        std::fputs("***** No ZVattributeList given (pointer is NULL) *****\n\n", out);
        return;
    }
    for (int i = 0; i < list->count; i++)
        std::fprintf(out, "\t     \"%s\" = \"%s\"\n", list->entries[i].name ? list->entries[i].name : "<NULL>",
                     list->entries[i].value ? list->entries[i].value : "<NULL>");
}

static void dump_description(ZVvariableDescription *d, FILE *out)
{
    std::fprintf(out, "\t\"%s\"%s: %s\n", d->name ? d->name : "<NULL>", d->special ? " (Special indep)" : "",
                 ZVdataType_dump_name(d->type));
    if (d->attributes.count > 0) {
        std::fputs("\t   Attributes:\n", out);
        ZVvar_dump_attributes(&d->attributes, out);
    }
}

void ZVvar_dump_varlist(ZVvariableList *list, FILE *out)
{
    if (!out)
        out = stderr;
    if (!list || list->count == 0) {
        std::fputs("\t(no variables exist)\n", out);
        return;
    }
    for (int i = 0; i < list->count; i++)
        dump_description(list->descriptions[i], out);
}

void ZVvar_dump_variable_info(ZVvar *variable, FILE *out)
{
    if (!out)
        out = stderr;
    std::fputs("***** ZVvar info *****\n\n", out);
    std::fprintf(out, "* Name = \"%s\"\n\n", variable && variable->name ? variable->name : "<NULL>");
    if (!variable)
        return;
    ZVvar_dump_attributes(&variable->attributes, out);
    if (variable->control) {
        std::fputs("* alist of independent variable(s):\n", out);
        ZVvar_dump_varlist(variable->control->independents, out);
        std::fputs("* alist of dependent variable(s):\n", out);
        ZVvar_dump_varlist(variable->control->dependents, out);
    }
    std::fputs("\n", out);
}

static void dump_node_attributes(ZVdataNode *node, FILE *out)
{
    if (node->attributes.count <= 0)
        return;
    std::fprintf(out, "Attributes for node \"%s\":\n", node->node_name ? node->node_name : "");
    ZVvar_dump_attributes(&node->attributes, out);
    std::fputs("\n", out);
}

static int dump_ivars(ZVvar *variable, ZVdataNode *node, FILE *out)
{
    std::fputs("* Indexing: ", out);
    int entries = variable->control->independents->count;
    for (int k = 0; k < entries && k <= node->path_length; k++)
        std::fprintf(out, "%3d ", node->path[k]);
    std::fputs("\n", out);
    if (node->independent && node->independent->type != ZV_NONEXISTENT)
        std::fprintf(out, "* Independent ZVvm node name: %s\n", node->independent_name ? node->independent_name : "");
    if (node->dependent_name)
        std::fprintf(out, "* Dependent ZVvm node name: %s\n", node->dependent_name);
    ZVdataNode *c = variable->top_node;
    for (int k = 0; c && k < node->path_length - 1; k++) {
        if (c->independent && c->independent->type != ZV_NONEXISTENT) {
            std::fprintf(out, "* (%d) \"%s\" = ", c->level, c->independent->name ? c->independent->name : "<NULL>");
            ZVvar_dump_value(c->independent->type, ZVdataNode_get_indepdata_offset(c, node->path[k + 1]), out);
            std::fputs(":\n", out);
        } else {
            std::fprintf(out, "* (%d) (No independent variable):\n", c->level);
        }
        c = ZVdataNode_get_subnode(c, node->path[k + 1], 0);
        if (!c) {
            std::fprintf(out, "ERROR -- Node %d does not exist.\n", k);
            return 1;
        }
    }
    return 0;
}

int ZVvar_dump_leaf_node(ZVvar *variable, ZVdataNode *leaf, FILE *out)
{
    if (!out)
        out = stderr;
    if (!leaf)
        return 1;
    std::fprintf(out, "Leaf node name: \"%s\"\n", leaf->node_name ? leaf->node_name : "");
    dump_node_attributes(leaf, out);
    if (variable) {
        int result = dump_ivars(variable, leaf, out);
        if (result)
            return result;
    } else {
        std::fputs("* (Independent variables for node not available)\n", out);
    }
    ZVvariableDescription *ind = leaf->independent;
    if (ind && ind->type != ZV_NONEXISTENT)
        std::fprintf(out, "* (%d) \"%s\": ", leaf->level, ind->name ? ind->name : "<NULL>");
    else
        std::fprintf(out, "* (%d) (no var): ", leaf->level);
    ZVvariableList *dep = leaf->control->dependents;
    for (int k = 0; k < dep->count; k++)
        std::fprintf(out, "%s\"%s\"", k ? ", " : "", dep->descriptions[k]->name ? dep->descriptions[k]->name : "<NULL>");
    std::fprintf(out, "\n* Number of points = %d\n", leaf->highest_index + 1);
    for (int i = 0; i <= leaf->highest_index; i++) {
        std::fprintf(out, "%6d: ", i);
        if (ind && ind->type != ZV_NONEXISTENT)
            ZVvar_dump_value(ind->type, ZVdataNode_get_indepdata_offset(leaf, i), out);
        else
            std::fputs("(No independent variable)", out);
        std::fputs(": ", out);
        ZVdataElement *cells = ZVdataNode_get_depdata_offset(leaf, i);
        for (int k = 0; k < dep->count; k++) {
            if (k)
                std::fputs(", ", out);
            ZVvar_dump_value(dep->descriptions[k]->type, cells ? &cells[k] : nullptr, out);
        }
        std::fputs("\n", out);
    }
    std::fputs("\n", out);
    return 0;
}

int ZVvar_dump_variable(ZVvar *variable, FILE *out)
{
    if (!out)
        out = stderr;
    if (!variable) {
        std::fputs("***** No ZVvar given (pointer is NULL) *****\n\n", out);
        return 0;
    }
    std::fputs("***** ZVvar info *****\n\n", out);
    std::fprintf(out, "* Name = \"%s\"\n\n", variable->name ? variable->name : "<NULL>");
    ZVvar_dump_attributes(&variable->attributes, out);
    std::fputs("* list of independent variable(s):\n", out);
    for (int i = 0; variable->control && i < variable->control->independents->count; i++)
        dump_description(variable->control->independents->descriptions[i], out);
    std::fputs("\n* list of dependent variable(s):\n", out);
    for (int i = 0; variable->control && i < variable->control->dependents->count; i++)
        dump_description(variable->control->dependents->descriptions[i], out);
    std::fputs("\n", out);
    struct Walk {
        ZVvar *variable;
        FILE *out;
    } walk{variable, out};
    return ZVvar_foreach_node(
        &walk, variable->top_node,
        [](void *raw, ZVdataNode *node, void *) -> int {
            Walk *w = static_cast<Walk *>(raw);
            std::fprintf(w->out, "Node name: \"%s\"\n", node->node_name ? node->node_name : "");
            if (node->independent && node->independent->type != ZV_NONEXISTENT)
                std::fprintf(w->out, "* Independent ZVvm node name: %s\n",
                             node->independent_name ? node->independent_name : "");
            dump_node_attributes(node, w->out);
            return 0;
        },
        [](void *raw, ZVdataNode *leaf, void *) -> int {
            Walk *w = static_cast<Walk *>(raw);
            return ZVvar_dump_leaf_node(w->variable, leaf, w->out);
        },
        nullptr);
}
