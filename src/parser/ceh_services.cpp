// The hierarchy as the analyses' sweeps, alters and controllers use it: names
// resolved from an analysis's scope, values read and altered, and the points
// of the sweep plans an analysis names.
#include <cstdio>
#include <cstring>
#include <string>

#include "utils/records.h"
#include "utils/circuit_variables.h"
#include "parser/hierarchy.h"
#include "parser/parse_records.h"
#include "parser/parser.h"
#include "qcl/qcl.h"
#include "sym/sym.h"
#include "utils/utils.h"

namespace {

// The directory a component's names are seen from: the one holding it.
std::string scope_of(const char *path)
{
    // The leading dot guarantees that rfind finds one to cut at: "X1.R1" becomes ".X1.R1" and then
    // ".X1", while "R1" becomes ".R1" and then empty, which is returned as the root ".".
    std::string scope = std::string(".") + (path ? path : "");
    scope.erase(scope.rfind('.'));
    return scope.empty() ? "." : scope;
}

// The result is a heap copy that the caller must give back through release. Null means no engine,
// no name, an unknown name or no memory.
ceh_id *resolve(const char *path, const char *name)
{
    if (!gSym || !name)
        return nullptr;
    std::string text = name;
    ceh_id found;
    // No component: the root's names, which scope_of gives as ".".
    ceh_name_to_id(path ? scope_of(path).c_str() : ".", text.data(), &found);
    if (found.kind == CEH_UNKNOWN)
        return nullptr;
    auto *id = static_cast<ceh_id *>(qcl_malloc(sizeof(ceh_id)));
    if (!id)
        return nullptr;
    *id = found;
    id->name = nullptr; // pointed into the local text
    return id;
}

// A list's owner is its array of members and is freed with it. For other kinds the owner is left
// alone: for a device it is the circuit's own instance.
void release(ceh_id *id)
{
    if (id && id->kind == CEH_LIST)
        qcl_free(id->owner);
    qcl_free(id);
}

int is_independent(const ceh_id *id)
{
    // A list is judged by its first member; an empty one is not independent.
    if (id && id->kind == CEH_LIST)
        id = id->number > 0 ? static_cast<const ceh_id *>(id->owner) : nullptr;
    if (!id)
        return 0;
    // These are the kinds that ceh_alter_value_for_device can set.
    switch (id->kind) {
    case CEH_DEVICE_PARAMETER:
    case CEH_ANALYSIS_PARAMETER:
    case CEH_MODEL_PARAMETER:
    case CEH_VARIABLE:
        return 1;
    default:
        return 0;
    }
}

int get_value(const ceh_id *id, ip_pvalue *value)
{
    // ceh_get_value returns no status, so failure is read from the type. It clears *value before
    // writing, so the caller must pass an initialised one.
    ceh_get_value(id, value);
    return value->type != SYM_UNDEFINED ? 1 : 0;
}

const char *format_name(const ceh_id *id, char *buffer, int size)
{
    char full[1024];
    ceh_format_name(full, id);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", full);
    return buffer;
}

const char *format_number(const ceh_id *id, double value, char *buffer, int size)
{
    char text[256];
    ceh_format_real_number(text, id, value, 6);
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text);
    return buffer;
}

// Returns the circuit's own identifier, which must not be passed to release, unlike one from
// resolve.
const ceh_id *builtin(const char *name)
{
    if (!gCircuit || !name)
        return nullptr;
    if (std::strcmp(name, "freq") == 0)
        return gCircuit->FreqId;
    if (std::strcmp(name, "time") == 0)
        return gCircuit->TimeId;
    return nullptr;
}

int plan_points(const char *path, char *const *names, int count, double **points, int *pointCount)
{
    *points = nullptr;
    *pointCount = 0;
    StimInstanceNode *list = nullptr;
    StimInstanceNode **tail = &list;
    for (int i = 0; i < count; ++i) {
        ceh_id *id = resolve(path, names[i]);
        // Names that are not devices are skipped, but index keeps the position in `names`: if the
        // second of three is unknown, the nodes carry 0 and 2.
        if (id && id->kind == CEH_DEVICE && id->owner) {
            auto *node = static_cast<StimInstanceNode *>(qcl_calloc(1, sizeof(StimInstanceNode)));
            if (node) {
                node->instance = static_cast<InstKnot *>(id->owner);
                node->index = i;
                *tail = node;
                tail = &node->next;
            }
        }
        // The node holds the instance pointer and not the identifier, so the identifier can go
        // now.
        release(id);
    }
    if (!list)
        return 0;
    int n = 0;
    double *values = ip_services.sweep_plan_values ? ip_services.sweep_plan_values(list, &n) : nullptr;
    while (list) {
        StimInstanceNode *next = list->next;
        qcl_free(list);
        list = next;
    }
    if (!values)
        return 0;
    *points = static_cast<double *>(gmem_kv_malloc(static_cast<size_t>(n > 0 ? n : 1), sizeof(double)));
    // The values move from a qcl block to a gmem one, which the caller receives. An empty plan
    // still gets one element allocated, so it succeeds with a count of 0.
    if (*points)
        std::memcpy(*points, values, sizeof(double) * static_cast<size_t>(n));
    qcl_free(values);
    *pointCount = *points ? n : 0;
    return *points ? 1 : 0;
}

// Entries are matched by position, so their order must follow the members of
// CircuitVariableServices.
const CircuitVariableServices kServices = {
    resolve, release, is_independent, get_value, ceh_alter, format_name, ceh_ids_are_equal, format_number, builtin,
    plan_points,
};

} // namespace

void install_circuit_variable_services() { set_circuit_variable_services(&kServices); }
