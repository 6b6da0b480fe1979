// The dataset expression interface contexts and their shared cache of
// read-only dataset files.
#include "datasetint/expr_contexts.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qcl/qcl.h"

namespace {

// Keeps a table of context records, each tying an interpreter context to a default directory and
// dataset, and turns names found in datasets into interpreter values. A lookup goes through the
// record's resolver to a stored name; the variable is then opened read-only through a cache of
// data managers keyed by path, and the installed interpreter table wraps it. The record table, the
// cache and the interpreter pointer are plain globals without locking. A lookup needs the
// interpreter table installed to give a value, and a resolver, which a context gets when its
// default dataset is first set.
const DSexprIfcInterpreter *interpreter = nullptr;
std::vector<DSexprIfcContext *> contexts;
int vocabulary_counter = 0;
std::map<std::string, ZVdataManager *> *dm_db = nullptr;
int dm_db_usage = 0;

// Copies before it frees, so text may point into the field being replaced. A NULL text clears the
// field.
void replace_text(char *&field, const char *text)
{
    char *copy = text ? ZV_stringcopy(text) : nullptr;
    gmem_kv_free(field);
    field = copy;
}

// The cache itself holds one reference to each manager, so a count of 1 means nobody else uses the
// file. The iterator comes from erase because the erased one is no longer valid.
void drop_unused_managers()
{
    for (auto at = dm_db->begin(); at != dm_db->end();) {
        if (at->second->references <= 1) {
            ZVdataManager_delete(at->second);
            at = dm_db->erase(at);
        } else {
            ++at;
        }
    }
}

// The file's manager with one reference for the caller, or NULL.
ZVdataManager *get_dm(const std::string &path)
{
    // Noted before the map is created, since dm_db is non-null from then on and could no longer
    // tell a one-call cache from a shared one.
    bool temporary = !dm_db;
    if (temporary)
        dm_db = new std::map<std::string, ZVdataManager *>;
    // Runs before the lookup, so a file is reused only while something outside the cache still
    // holds it. If the last variable on a path is gone, its count is 1, the entry is dropped here
    // and the file is opened again below.
    drop_unused_managers();
    ZVdataManager *manager = nullptr;
    auto found = dm_db->find(path);
    if (found != dm_db->end()) {
        manager = ZVdataManager_assign_debug(found->second);
    } else {
        ZVvmLocalParams params{};
        params.path = path.c_str();
        params.block_size = 512;
        params.read_only = 1;
        manager = ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params);
        if (manager) {
            // One reference is for the cache entry and one for the caller. With a temporary cache
            // the loop below gives back the first, leaving the caller's.
            ZVdataManager_assign_debug(manager);
            ZVdataManager_assign_debug(manager);
            (*dm_db)[path] = manager;
        }
    }
    if (temporary) {
        // Without users the cache lasts for this call only; the caller's
        // reference keeps the manager.
        for (auto &entry : *dm_db)
            ZVdataManager_delete(entry.second);
        delete dm_db;
        dm_db = nullptr;
    }
    return manager;
}

} // namespace

// Keeps the pointer, not a copy, so the table must stay alive while it is installed. With NULL,
// contexts can still be made but no values.
void DSexpr_ifc_set_interpreter(const DSexprIfcInterpreter *table) { interpreter = table; }

// Overwrites the record without freeing anything, so it must not hold owned pointers on entry. On
// success in_use is still 0; the caller sets it to claim the record. A missing interpreter is no
// failure: ksl_context then stays -1.
int DSexpr_ifc_init_context(DSexprIfcContext *record)
{
    if (!record)
        return 0;
    std::memset(record, 0, sizeof *record);
    record->messaging_handle = -1;
    record->ksl_context = -1;
    char *file = nullptr, *path = nullptr;
    if (DS_get_alias_location(&file, &path)) {
        record->alias_file = file;
        record->alias_search_path = path;
    }
    char name[25];
    // The counter only grows, so a reused record still gets a new vocabulary name: exprvocab1,
    // exprvocab2 and so on. Nine letters, ten digits and the NUL take 20 of the 25 bytes.
    std::snprintf(name, sizeof name, "exprvocab%d", ++vocabulary_counter);
    record->vocabulary = ZV_stringcopy(name);
    if (!record->vocabulary)
        return 0;
    if (interpreter && interpreter->create_context)
        record->ksl_context = interpreter->create_context(record->vocabulary, "KSL", record);
    return 1;
}

void DSexpr_ifc_deinit_context(DSexprIfcContext *record, int force)
{
    if (!record)
        return;
    // Without force, a record not in use is only zeroed, and nothing its pointers refer to is
    // released.
    if (!force && !record->in_use) {
        std::memset(record, 0, sizeof *record);
        return;
    }
    if (record->ksl_context >= 0) {
        DSnotify_clear_context(record->ksl_context);
        if (interpreter && interpreter->delete_context)
            interpreter->delete_context(record->ksl_context);
    }
    ExprResolver_delete(record->resolver);
    for (char *text : {record->directory, record->dataset, record->alias_file, record->alias_search_path,
                       record->vocabulary})
        gmem_kv_free(text);
    std::memset(record, 0, sizeof *record);
}

// Returns the lowest slot not in use: with 0 and 2 in use and 1 released, the result is 1. Until
// the caller sets in_use, the next call hands out the same slot again. Records are allocated one
// by one, so pointers to them survive growth of the vector.
int DSexpr_ifc_new_context()
{
    size_t slot = 0;
    while (slot < contexts.size() && contexts[slot] && contexts[slot]->in_use)
        ++slot;
    if (slot == contexts.size())
        contexts.push_back(nullptr);
    if (!contexts[slot]) {
        contexts[slot] = static_cast<DSexprIfcContext *>(gmem_kv_calloc(1, sizeof(DSexprIfcContext)));
        if (!contexts[slot])
            return -1;
    } else {
        // A record initialised before but never taken into use.
        DSexpr_ifc_deinit_context(contexts[slot], 1);
    }
    if (!DSexpr_ifc_init_context(contexts[slot]))
        return -1;
    return (int)slot;
}

int DSexpr_ifc_context_is_valid(int index)
{
    return index >= 0 && (size_t)index < contexts.size() && contexts[(size_t)index] && contexts[(size_t)index]->in_use;
}

// Unlike the validity test this also returns records not in use, which lets a caller reach a new
// context to fill it in and claim it.
DSexprIfcContext *DSexpr_ifc_get_context_ptr(int index)
{
    return index >= 0 && (size_t)index < contexts.size() ? contexts[(size_t)index] : nullptr;
}

int DSexpr_ifc_delete_context(int index)
{
    if (!DSexpr_ifc_context_is_valid(index))
        return 0;
    // The zeroed record stays in the table for reuse, so the other indexes do not shift.
    DSexpr_ifc_deinit_context(contexts[(size_t)index], 1);
    return 1;
}

int DSexpr_ifc_get_ksl_contexts(int **out)
{
    *out = nullptr;
    std::vector<int> numbers;
    for (DSexprIfcContext *c : contexts)
        if (c && c->in_use)
            numbers.push_back(c->ksl_context);
    if (numbers.empty())
        return 0;
    *out = static_cast<int *>(gmem_kv_malloc(numbers.size(), sizeof(int)));
    if (!*out)
        return -1;
    std::memcpy(*out, numbers.data(), numbers.size() * sizeof(int));
    return (int)numbers.size();
}

// Each handle appears once even if several contexts share it: 5, 7, 5 gives 5, 7. An empty result
// is a success with count 0 and a NULL array; 0 is returned only when the allocation fails.
int DSexpr_ifc_get_ORRX_handles_for_changed_datasets(int *count, int **handles)
{
    *count = 0;
    *handles = nullptr;
    std::vector<int> list;
    for (DSexprIfcContext *c : contexts)
        if (c && c->in_use && c->dataset_change_notification &&
            std::find(list.begin(), list.end(), c->messaging_handle) == list.end())
            list.push_back(c->messaging_handle);
    if (list.empty())
        return 1;
    *handles = static_cast<int *>(gmem_kv_malloc(list.size(), sizeof(int)));
    if (!*handles)
        return 0;
    std::memcpy(*handles, list.data(), list.size() * sizeof(int));
    *count = (int)list.size();
    return 1;
}

// The flag is stored inverted so that a zeroed record starts with notifications on.
void DSexpr_ifc_change_notifies(DSexprIfcContext *record, int on)
{
    if (record)
        record->notifications_off = !on;
}

void DSexpr_ifc_dataset_change_notification(DSexprIfcContext *record, int value)
{
    if (record)
        record->dataset_change_notification = value;
}

// Returns 0 before touching the record if the directory is missing or not a directory. A later
// failure in the resolver also gives 0, but the record then already holds the new directory and
// dataset.
int DSexpr_ifc_change_default_dataset(DSexprIfcContext *record, const char *directory, const char *dataset)
{
    struct stat st{};
    if (!record || !directory || stat(directory, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    char canonical[PATH_MAX];
    if (!realpath(directory, canonical))
        return 0;
    std::string name;
    if (dataset) {
        // ZV_fixup_path edits its argument in place, so it works on a copy that includes the NUL.
        // Together with the canonical buffer this also lets callers pass the record's own texts,
        // which are freed just below.
        std::vector<char> fixed(dataset, dataset + std::strlen(dataset) + 1);
        ZV_fixup_path(fixed.data());
        name = fixed.data();
    }
    replace_text(record->directory, canonical);
    replace_text(record->dataset, dataset ? name.c_str() : nullptr);
    if (record->resolver) {
        if (!record->resolver->set_search_directory(record->resolver, canonical))
            return 0;
        if (dataset && !record->resolver->set_default_dataset(record->resolver, name.c_str()))
            return 0;
    } else {
        record->resolver = ExprResolver_new(record->alias_file, record->alias_search_path, 0, canonical,
                                            dataset ? name.c_str() : nullptr, 0, DS_list_datasetsDB,
                                            DS_list_variables, nullptr);
        if (!record->resolver)
            return 0;
    }
    DSnotify_reset_database();
    return DSnotify_broadcast_notifies();
}

ZVvar *DSexpr_ifc_get_ZVvar(const char *directory, const char *dataset, const char *variable)
{
    if (!dataset || !variable)
        return nullptr;
    const char *path = DS_get_dataset_filename(directory, dataset);
    if (!path)
        return nullptr;
    // The path lies in a shared buffer that the next filename call overwrites; the conversion to
    // std::string copies it.
    ZVdataManager *manager = get_dm(path);
    if (!manager)
        return nullptr;
    int error = 0;
    ZVvar *found = ZVvar_new(variable, manager, ZVVAR_READ_ONLY, nullptr, nullptr, 1, &error);
    // Gives back only the reference taken by get_dm, whether or not the variable was opened. The
    // returned variable must keep the manager alive by its own reference.
    ZVdataManager_delete(manager);
    return found;
}

int DSexpr_ifc_key_of(const DSnameInfo *info, DSexprKey *key)
{
    if (!info || !key)
        return 0;
    std::memset(key, 0, sizeof *key);
    key->kind = info->independent ? 100 : 200;
    if (!info->array) {
        key->index = info->offset;
        key->count = 1;
        return 1;
    }
    // Bounds are stored as lower, upper pairs. An array over 1..3 and 0..4 gives lower 1, 0 and
    // extent 2, 4, so an extent is one less than the number of elements. More than 16 dimensions
    // are refused because the key's arrays end there.
    const ZVdataArrayInfo *array = info->array;
    if (array->dimension_count < 0 || array->dimension_count > 16)
        return 0;
    key->index = array->first_index;
    key->count = array->element_count;
    key->dimensions = array->dimension_count;
    for (int d = 0; d < array->dimension_count; ++d) {
        key->lower[d] = array->dimensions[2 * d];
        key->extent[d] = array->dimensions[2 * d + 1] - array->dimensions[2 * d];
    }
    return 1;
}

namespace {

// The interpreter's value of a found name.
void *generate_value(const char *directory, const char *path, const DSnameInfo &info)
{
    DSexprKey key;
    // The key is built first, so a name that cannot be described fails before any file is opened.
    if (!interpreter || !interpreter->make_value || !DSexpr_ifc_key_of(&info, &key))
        return nullptr;
    ZVvar *variable = DSexpr_ifc_get_ZVvar(directory, path, info.variable_name);
    if (!variable)
        return nullptr;
    void *value = interpreter->make_value(variable, &key);
    // The value took its own reference in make_value, so this one is released even when that call
    // failed.
    ZVvar_delete(variable);
    return value;
}

} // namespace

int DSexpr_ifc_resolve(DSexprIfcContext *record, int count, const DSexprResolverParm *parms, void **out)
{
    if (out)
        *out = nullptr;
    if (!record || !record->resolver)
        return 0;
    char *path = nullptr;
    DSnameInfo info{};
    int ambiguous = 0;
    // An ambiguous name counts as not found, and no value is made for it. With a NULL out the call
    // only tests whether the name resolves.
    int found = record->resolver->token_search(record->resolver, count, parms, &path, &info, &ambiguous) && !ambiguous;
    if (found && out) {
        *out = generate_value(record->directory, path, info);
        found = *out != nullptr;
    }
    gmem_kv_free(path);
    return found ? 1 : 0;
}

int DSexpr_ifc_get_kslzvvar_kludge(ExprResolver *resolver, const char *dataset, const char *text, void **out,
                                   int *ambiguous)
{
    if (out)
        *out = nullptr;
    if (!resolver)
        return 0;
    char *path = nullptr;
    DSnameInfo info{};
    // Here ambiguity is only reported to the caller; a value is still made for the name that was
    // found.
    int found = resolver->string_search(resolver, dataset, text, &path, &info, ambiguous);
    if (found && out) {
        *out = generate_value(resolver->search_directory, path, info);
        found = *out != nullptr;
    }
    gmem_kv_free(path);
    return found;
}

// The path must be spelled exactly like the cache key. Only the cache's reference goes: variables
// already open keep their manager, while the next request opens the file anew.
void DSexpr_ifc_invalidate_filename(const char *path)
{
    if (!path)
        return;
    if (dm_db) {
        auto found = dm_db->find(path);
        if (found != dm_db->end()) {
            ZVdataManager_delete(found->second);
            dm_db->erase(found);
        }
    }
    for (DSexprIfcContext *c : contexts)
        if (c && c->in_use && c->resolver)
            c->resolver->delete_dataset_index(c->resolver, path);
}

// Calls nest: after two of these, the first release only lowers the count from 2 to 1, and the
// second empties and deletes the cache.
void DSexpr_ifc_init_dm_db()
{
    if (!dm_db)
        dm_db = new std::map<std::string, ZVdataManager *>;
    ++dm_db_usage;
}

void DSexpr_ifc_deinit_dm_db()
{
    // Unbalanced releases are ignored rather than ending the program.
    if (!dm_db || dm_db_usage <= 0)
        return;
    if (--dm_db_usage > 0)
        return;
    // Managers still held by open variables outlive the cache, since only its own references are
    // given back.
    for (auto &entry : *dm_db)
        ZVdataManager_delete(entry.second);
    delete dm_db;
    dm_db = nullptr;
}

int DSexpr_ifc_cached_managers() { return dm_db ? (int)dm_db->size() : 0; }
int DSexpr_ifc_debug_enable(int value) { return value; }
int DSexpr_ifc_debug_dump_enable(int value) { return value; }
