// The name index of a dataset and the directory database: users write a
// dataset variable as a dotted name cut short from the left (freq for
// x.freq); the index registers every such short form of every available name,
// and the directory database builds each dataset's index on first use.
#include <regex.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datasetint/datasetint.h"
#include "qcl/qcl.h"

namespace {

std::string lowered(const char *text)
{
    std::string out = text ? text : "";
    for (char &c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string folded(const DSindex *index, const char *text)
{
    return index->case_insensitive ? lowered(text) : std::string(text ? text : "");
}

int short_name_of(void *user_data, int id, const char **name, int *length)
{
    auto *index = static_cast<DSindex *>(user_data);
    if (id < 0 || id >= index->short_count || !index->short_names[id].name) {
        *name = "";
        *length = 0;
        return 0;
    }
    *name = index->short_names[id].name;
    *length = int(std::strlen(*name));
    return 1;
}

template <typename T> bool grow(T **array, int count, int *capacity)
{
    if (count < *capacity)
        return true;
    int wanted = *capacity ? 2 * *capacity : 10;
    auto *grown = static_cast<T *>(gmem_kv_realloc(*array, size_t(wanted), sizeof(T)));
    if (!grown)
        return false;
    std::memset(grown + *capacity, 0, size_t(wanted - *capacity) * sizeof(T));
    *array = grown;
    *capacity = wanted;
    return true;
}

// Registers every suffix of the name that starts at its beginning or right
// after a '.'; a suffix another available name has registered becomes shared.
bool add_short_names(DSindex *index, int available)
{
    std::string name = index->available[available].name;
    for (size_t start = 0; start <= name.size(); start = name.find('.', start) + 1) {
        std::string suffix = name.substr(start);
        int found = ZVhash_get_by_ident(index->short_hash, suffix.c_str(), int(suffix.size()));
        if (found >= 0) {
            if (index->short_names[found].available != available)
                index->short_names[found].shared = 1;
        } else {
            if (!grow(&index->short_names, index->short_count, &index->short_capacity))
                return false;
            DSshortName &entry = index->short_names[index->short_count];
            entry.name = ZV_stringcopy(suffix.c_str());
            entry.available = available;
            entry.shared = 0;
            if (!entry.name)
                return false;
            if (ZVhash_add_entry(index->short_hash, index->short_count++) < 0)
                return false;
        }
        if (name.find('.', start) == std::string::npos)
            break;
    }
    return true;
}

bool add_available(DSindex *index, const char *name, const ZVdataManagerNamePair &pair, ZVdataArrayInfo *array)
{
    if (!grow(&index->available, index->available_count, &index->available_capacity))
        return false;
    DSnameInfo &info = index->available[index->available_count];
    info.name = ZV_stringcopy(name);
    info.variable_name = ZV_stringcopy(pair.variable_name);
    info.member_name = ZV_stringcopy(pair.member_name);
    info.type = pair.member_type;
    info.offset = pair.member_index;
    info.independent = pair.independent;
    if (!info.name || !info.variable_name || !info.member_name) {
        DSnameInfo_free(&info, 0);
        std::memset(&info, 0, sizeof info);
        return false;
    }
    info.array = array; // owned by the record from here on
    ++index->available_count;
    return add_short_names(index, index->available_count - 1);
}

int index_lookup(DSindex *index, const char *name, DSnameInfo *info, int *shared)
{
    if (info)
        std::memset(info, 0, sizeof *info);
    if (shared)
        *shared = 0;
    if (!index || !name)
        return 0;
    std::string key = folded(index, name);
    int found = ZVhash_get_by_ident(index->short_hash, key.c_str(), int(key.size()));
    if (found < 0 || !index->short_names[found].name)
        return 0;
    if (info)
        DSnameInfo_copy(info, &index->available[index->short_names[found].available], 0, 0);
    if (shared)
        *shared = index->short_names[found].shared;
    return 1;
}

int index_match(DSindex *index, const char *expression, DSnameInfo **matches, int *count)
{
    *matches = nullptr;
    *count = 0;
    if (!index || !expression || index->available_count == 0)
        return 0;
    std::string pattern = folded(index, expression);
    regex_t compiled;
    if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0)
        return 0;
    int ok = 1;
    for (int i = 0; ok && i < index->available_count; ++i) {
        if (regexec(&compiled, index->available[i].name, 0, nullptr, 0) != 0)
            continue;
        // A unique index refuses a pattern that names more than one variable.
        if (index->unique && *count == 1) {
            ok = 0;
            break;
        }
        auto *grown = static_cast<DSnameInfo *>(gmem_kv_realloc(*matches, size_t(*count + 1), sizeof(DSnameInfo)));
        if (!grown) {
            ok = 0;
            break;
        }
        *matches = grown;
        DSnameInfo_copy(&grown[(*count)++], &index->available[i], 0, 0);
    }
    regfree(&compiled);
    if (!ok) {
        gmem_kv_free(*matches);
        *matches = nullptr;
        *count = 0;
    }
    return ok;
}

bool selected(const DSnameInfo &info, int kind)
{
    return kind == 1 || (kind == 2 && info.independent) || (kind == 3 && !info.independent);
}

int index_shortest_names(DSindex *index, int kind, int skip_shared, DSnameInfo **names, int *count)
{
    *names = nullptr;
    *count = 0;
    if (kind < 1 || kind > 3)
        std::abort();
    if (!index)
        return 0;
    std::vector<const char *> shortest(size_t(index->available_count), nullptr);
    for (int i = 0; i < index->available_count; ++i)
        if (selected(index->available[i], kind))
            shortest[size_t(i)] = index->available[i].name;
    for (int s = 0; s < index->short_count; ++s) {
        const DSshortName &entry = index->short_names[s];
        if (!entry.name || !*entry.name || (skip_shared && entry.shared) || !shortest[size_t(entry.available)])
            continue;
        if (std::strlen(entry.name) < std::strlen(shortest[size_t(entry.available)]))
            shortest[size_t(entry.available)] = entry.name;
    }
    int wanted = 0;
    for (const char *name : shortest)
        wanted += name != nullptr;
    auto *out = static_cast<DSnameInfo *>(gmem_kv_calloc(size_t(wanted ? wanted : 1), sizeof(DSnameInfo)));
    if (!out)
        return 0;
    int n = 0;
    for (int i = 0; i < index->available_count; ++i) {
        if (!shortest[size_t(i)])
            continue;
        DSnameInfo_copy(&out[n], &index->available[i], 0, 0);
        out[n].name = ZV_stringcopy(shortest[size_t(i)]);
        if (!out[n].name) {
            for (int k = 0; k < n; ++k)
                gmem_kv_free(out[k].name);
            gmem_kv_free(out);
            return 0;
        }
        ++n;
    }
    *names = out;
    *count = n;
    return 1;
}

// A listing of the index under its heading: `entry(i)` prints the i-th of
// `count` entries when it has one to print and says whether it did; `none`
// stands alone when no entry was printed.
template <typename Entry>
void dump_listing(const DSindex *index, FILE *out, const char *heading, int count, const char *none, Entry entry)
{
    std::fprintf(out, "\n***** %s in dataset \"%s\":\n\n", heading, index->dataset_name);
    int shown = 0;
    for (int i = 0; i < count; ++i)
        if (entry(i))
            ++shown;
    if (!shown)
        std::fputs(none, out);
}

void dump_stored_names(DSindex *index, FILE *out)
{
    dump_listing(index, out, "Realnames", index->stored_count, "\t(No Realnames)\n", [&](int i) {
        const ZVdataManagerNamePair &pair = index->stored[i];
        if (!pair.variable_name || !pair.member_name)
            return false;
        std::fprintf(out, "\t%3d: \"%s\" . \"%s\"\n", i, pair.variable_name, pair.member_name);
        return true;
    });
}

void dump_available_names(DSindex *index, FILE *out)
{
    dump_listing(index, out, "AvailableNames", index->available_count, "\t(No AvailableNames)\n", [&](int i) {
        const DSnameInfo &info = index->available[i];
        if (!info.variable_name || !info.member_name)
            return false;
        std::fprintf(out, "\t%3d: \"%s\"%s --> \"%s\" . \"%s\"\n", i, info.name, info.array ? " (is an array)" : "",
                     info.variable_name, info.member_name);
        if (info.array)
            ZVdataArrayInfo_dump(out, "\t\t", info.array);
        return true;
    });
}

void dump_short_names(DSindex *index, FILE *out)
{
    dump_listing(index, out, "Shortnames", index->short_count, "\t(no shortnames)\n", [&](int i) {
        const DSshortName &entry = index->short_names[i];
        if (!entry.name || !*entry.name)
            return false;
        std::fprintf(out, "\t\"%s\" : %d\n", entry.name, entry.available);
        return true;
    });
}

void dump_shortest_names(DSindex *index, FILE *out, int kind, int skip_shared)
{
    std::fprintf(out, "\n***** Shortest names in dataset \"%s\":\n\n", index->dataset_name);
    DSnameInfo *names = nullptr;
    int count = 0;
    if (!index_shortest_names(index, kind, skip_shared, &names, &count)) {
        std::fputs("\t(Unable to get/dump shortest names!)\n", out);
        return;
    }
    for (int i = 0; i < count; ++i) {
        std::fprintf(out, "\t\"%s\" %s", names[i].name, ZVvar_dump_get_datatype(names[i].type));
        if (names[i].independent)
            std::fputs(" (independent)", out);
        if (names[i].array)
            std::fputs(" (is array)", out);
        std::fprintf(out, ", offset = %d\n", names[i].offset);
        gmem_kv_free(names[i].name);
    }
    gmem_kv_free(names);
}

void free_array_record(void *record) { ZVdataArrayInfo_delete(static_cast<ZVdataArrayInfo *>(record)); }

// The position in the listing of an array's first element: the scan has
// taken the element names out, and the record keeps the element's offset.
int first_position(const DSindex *index, char *const *names, const std::string &base, const ZVdataArrayInfo *info)
{
    size_t dot = base.rfind('.');
    std::string variable = dot == std::string::npos ? std::string() : base.substr(0, dot);
    for (int i = 0; i < index->stored_count; ++i) {
        const ZVdataManagerNamePair &pair = index->stored[i];
        if (!names[i] && pair.member_index == info->first_index && folded(index, pair.variable_name) == variable)
            return i;
    }
    return -1;
}

bool build_arrays(DSindex *index, ZVstringDB *scanned, char *const *names)
{
    struct Walk {
        DSindex *index;
        char *const *names;
        bool ok;
    } walk{index, names, true};
    index->arrays = ZVstringDB_new(free_array_record, index->case_insensitive);
    if (!index->arrays)
        return false;
    // Arrays are kept in key order together with the position of their first element.
    std::vector<std::pair<std::string, int>> order;
    auto collect = [](const char *key, void *value, void *args) -> int {
        auto *w = static_cast<std::pair<Walk *, std::vector<std::pair<std::string, int>> *> *>(args);
        auto *info = static_cast<ZVdataArrayInfo *>(value);
        if (!info || !info->valid)
            return 1;
        int position = first_position(w->first->index, w->first->names, key, info);
        if (position < 0) // the scan kept its element names: they are available names already
            return 1;
        ZVdataArrayInfo *copy = ZVdataArrayInfo_copy(info);
        if (!copy || !w->first->index->arrays->add(w->first->index->arrays, key, copy)) {
            ZVdataArrayInfo_delete(copy);
            w->first->ok = false;
            return 0;
        }
        w->second->emplace_back(key, position);
        return 1;
    };
    std::pair<Walk *, std::vector<std::pair<std::string, int>> *> args{&walk, &order};
    if (scanned)
        scanned->foreach(scanned, collect, &args);
    if (!walk.ok)
        return false;
    for (const auto &[base, position] : order) {
        void **slot = index->arrays->get(index->arrays, base.c_str());
        auto *info = static_cast<ZVdataArrayInfo *>(*slot);
        if (info->last_index - info->first_index + 1 != info->element_count) {
            std::fprintf(stderr, "\n\n***** ERROR: incorrect variable span for \"%s\": (%d->%d, length = %d)\n\n",
                         base.c_str(), info->first_index, info->last_index, info->element_count);
            info->valid = 0;
        }
        if (!info->valid) {
            std::fprintf(stderr, "\n\n***** WARNING: variable ignored \"%s\"\n\n", base.c_str());
            continue;
        }
        *slot = nullptr; // the available name owns the record now
        if (!add_available(index, base.c_str(), index->stored[position], info)) {
            if (index->available_count == 0 || index->available[index->available_count - 1].array != info)
                ZVdataArrayInfo_delete(info);
            return false;
        }
    }
    index->arrays->delete_tree(index->arrays);
    index->arrays = nullptr;
    return true;
}

} // namespace

int DSnameInfo_copy(DSnameInfo *destination, DSnameInfo *source, int deep, int clear_source)
{
    std::memset(destination, 0, sizeof *destination);
    if (deep) {
        destination->name = source->name ? ZV_stringcopy(source->name) : nullptr;
        destination->variable_name = source->variable_name ? ZV_stringcopy(source->variable_name) : nullptr;
        destination->member_name = source->member_name ? ZV_stringcopy(source->member_name) : nullptr;
        destination->array = source->array ? ZVdataArrayInfo_copy(source->array) : nullptr;
        if ((source->name && !destination->name) || (source->variable_name && !destination->variable_name) ||
            (source->member_name && !destination->member_name) || (source->array && !destination->array)) {
            DSnameInfo_free(destination, 0);
            std::memset(destination, 0, sizeof *destination);
            return 0;
        }
    } else {
        destination->name = source->name;
        destination->variable_name = source->variable_name;
        destination->member_name = source->member_name;
        destination->array = source->array;
    }
    destination->type = source->type;
    destination->offset = source->offset;
    destination->independent = source->independent;
    if (clear_source)
        std::memset(source, 0, sizeof *source);
    return 1;
}

int DSnameInfo_compare(const DSnameInfo *a, const DSnameInfo *b)
{
    auto text_order = [](const char *x, const char *y) {
        if (!x || !y)
            return x == y ? 0 : (x ? 1 : -1);
        return std::strcmp(x, y);
    };
    if (int order = text_order(a->variable_name, b->variable_name))
        return order;
    if (int order = text_order(a->member_name, b->member_name))
        return order;
    if (a->type != b->type || a->independent != b->independent)
        return 1;
    if (!a->array != !b->array)
        return 1;
    return a->array ? ZVdataArrayInfo_compare(a->array, b->array) : 0;
}

void DSnameInfo_free(DSnameInfo *info, int free_record)
{
    if (!info)
        return;
    gmem_kv_free(info->name);
    gmem_kv_free(info->variable_name);
    gmem_kv_free(info->member_name);
    ZVdataArrayInfo_delete(info->array);
    info->name = info->variable_name = info->member_name = nullptr;
    info->array = nullptr;
    if (free_record)
        gmem_kv_free(info);
}

void DSindex_delete(DSindex *index)
{
    if (!index)
        return;
    gmem_kv_free(index->directory);
    gmem_kv_free(index->dataset_name);
    gmem_kv_free(index->path);
    ZVdataManager_free_name_pairs(index->stored_count, index->stored);
    for (int i = 0; i < index->available_count; ++i)
        DSnameInfo_free(&index->available[i], 0);
    gmem_kv_free(index->available);
    for (int i = 0; i < index->short_count; ++i)
        gmem_kv_free(index->short_names[i].name);
    gmem_kv_free(index->short_names);
    ZVhash_delete(index->short_hash);
    if (index->arrays)
        index->arrays->delete_tree(index->arrays);
    gmem_kv_free(index);
}

DSindex *DSindex_new(DS_name_translator translator, const char *directory, const char *dataset_name, int unique,
                     int case_insensitive, DS_list_variables_function list_variables, void *user_data)
{
    if (!dataset_name || !list_variables)
        return nullptr;
    auto *index = static_cast<DSindex *>(gmem_kv_calloc(1, sizeof(DSindex)));
    if (!index)
        return nullptr;
    index->translator = translator;
    index->unique = unique;
    index->case_insensitive = case_insensitive;
    std::string where = directory ? directory : ".";
    std::string path = dataset_name[0] == '/' ? std::string(dataset_name) : where + "/" + dataset_name;
    index->directory = ZV_stringcopy(where.c_str());
    index->dataset_name = ZV_stringcopy(dataset_name);
    index->path = ZV_stringcopy(path.c_str());
    index->short_hash = ZVhash_new(10, index, short_name_of);
    bool ok = index->directory && index->dataset_name && index->path && index->short_hash &&
              list_variables(where.c_str(), dataset_name, user_data, &index->stored, &index->stored_count);

    std::vector<char *> names(size_t(ok ? index->stored_count : 0), nullptr);
    for (size_t i = 0; ok && i < names.size(); ++i)
        ok = (names[i] = ZV_stringcopy(folded(index, index->stored[i].joined_name).c_str())) != nullptr;
    int *flags = nullptr;
    ZVstringDB *scanned = nullptr;
    if (ok && !names.empty())
        ok = DS_scan_for_arrays_NamePair(translator, index->stored, names.data(), int(names.size()), nullptr, &flags,
                                         &scanned) != 0;
    for (size_t i = 0; ok && i < names.size(); ++i)
        if (names[i] && !(flags && flags[i]))
            ok = add_available(index, names[i], index->stored[i], nullptr);
    if (ok)
        ok = build_arrays(index, scanned, names.data());
    if (scanned)
        scanned->delete_tree(scanned);
    gmem_kv_free(flags);
    for (char *name : names)
        gmem_kv_free(name);

    if (ok && unique)
        for (int i = 0; i < index->short_count; ++i) {
            DSshortName &entry = index->short_names[i];
            if (!entry.shared)
                continue;
            ZVhash_delete_entry(index->short_hash, i);
            gmem_kv_free(entry.name);
            entry = {nullptr, -1, 0};
        }
    if (!ok) {
        DSindex_delete(index);
        return nullptr;
    }
    index->lookup = index_lookup;
    index->match = index_match;
    index->shortest_names = index_shortest_names;
    index->dump_stored_names = dump_stored_names;
    index->dump_available_names = dump_available_names;
    index->dump_short_names = dump_short_names;
    index->dump_shortest_names = dump_shortest_names;
    index->destroy = DSindex_delete;
    return index;
}

// ---------------------------------------------------------------- directory database

namespace {

struct DatasetEntry {
    char *name; // the listed name, or the full path of a dataset asked for by path
    DSindex *index;
};

void free_entry(void *value)
{
    auto *entry = static_cast<DatasetEntry *>(value);
    gmem_kv_free(entry->name);
    DSindex_delete(entry->index);
    gmem_kv_free(entry);
}

bool add_entry(datasetDB *db, const char *key, const char *name)
{
    auto *entry = static_cast<DatasetEntry *>(gmem_kv_calloc(1, sizeof(DatasetEntry)));
    if (!entry)
        return false;
    entry->name = ZV_stringcopy(name);
    if (!entry->name || !db->entries->add(db->entries, key, entry)) {
        free_entry(entry);
        return false;
    }
    return true;
}

std::string entry_key(const datasetDB *db, const char *name)
{
    return db->case_insensitive ? lowered(name) : std::string(name);
}

std::string canonical_directory(const char *directory)
{
    char canonical[4096];
    if (!ZV_canonical_path(directory ? directory : ".", canonical, sizeof canonical))
        return directory ? directory : ".";
    std::string out = canonical;
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

DatasetEntry *find_entry(datasetDB *db, const char *dataset, bool create)
{
    if (!db || !db->entries || !dataset)
        return nullptr;
    std::string name = DS_get_dataset_basename(dataset, 0);
    std::string directory = db->directory;
    if (!name.empty() && name[0] == '/') {
        size_t slash = name.rfind('/');
        std::string parent = canonical_directory(slash == 0 ? "/" : name.substr(0, slash).c_str());
        if (parent == directory && name.size() > directory.size() + 1) {
            void **slot = db->entries->get(db->entries, entry_key(db, name.c_str() + slash + 1).c_str());
            return slot ? static_cast<DatasetEntry *>(*slot) : nullptr;
        }
    }
    void **slot = db->entries->get(db->entries, entry_key(db, name.c_str()).c_str());
    if (slot)
        return static_cast<DatasetEntry *>(*slot);
    std::string full = name[0] == '/' ? name : directory + "/" + name;
    ZV_fixup_path(full.data());
    full = full.c_str();
    std::string key = entry_key(db, full.c_str());
    slot = db->entries->get(db->entries, key.c_str());
    if (slot)
        return static_cast<DatasetEntry *>(*slot);
    if (!create || !add_entry(db, key.c_str(), full.c_str()))
        return nullptr;
    slot = db->entries->get(db->entries, key.c_str());
    return slot ? static_cast<DatasetEntry *>(*slot) : nullptr;
}

DSindex *entry_index(datasetDB *db, DatasetEntry *entry)
{
    if (entry && !entry->index)
        entry->index = DSindex_new(db->translator, db->directory, entry->name, db->unique, db->case_insensitive,
                                   db->list_variables, db->user_data);
    return entry ? entry->index : nullptr;
}

int db_update(datasetDB *db, const char *directory)
{
    std::string canonical = canonical_directory(directory ? directory : db->directory ? db->directory : ".");
    gmem_kv_free(db->directory);
    db->directory = ZV_stringcopy(canonical.c_str());
    if (db->entries)
        db->entries->delete_tree(db->entries);
    db->count = 0;
    db->entries = ZVstringDB_new(free_entry, db->case_insensitive);
    char **names = nullptr;
    int count = 0;
    bool ok = db->directory && db->entries && db->list_datasets(canonical.c_str(), db->user_data, &names, &count);
    for (int i = 0; ok && i < count; ++i)
        ok = add_entry(db, entry_key(db, names[i]).c_str(), names[i]);
    ZV_free_character_array(names, count);
    if (!ok) {
        if (db->entries)
            db->entries->delete_tree(db->entries);
        db->entries = nullptr;
        return 0;
    }
    db->count = count;
    return 1;
}

int db_dataset_exists(datasetDB *db, const char *name)
{
    return db && db->entries && name && db->entries->get(db->entries, entry_key(db, name).c_str()) ? 1 : 0;
}

DSindex *db_get_dataset_index(datasetDB *db, const char *dataset) { return entry_index(db, find_entry(db, dataset, true)); }

int db_lookup(datasetDB *db, const char *dataset, const char *name, const char **path, DSnameInfo *info, int *shared)
{
    if (path)
        *path = nullptr;
    DSindex *index = db_get_dataset_index(db, dataset);
    if (!index || !index->lookup(index, name, info, shared))
        return 0;
    if (path)
        *path = index->path;
    return 1;
}

int db_match(datasetDB *db, const char *dataset, const char *expression, const char **path, DSnameInfo **matches,
             int *count)
{
    if (path)
        *path = nullptr;
    *matches = nullptr;
    *count = 0;
    DSindex *index = db_get_dataset_index(db, dataset);
    if (!index || !index->match(index, expression, matches, count))
        return 0;
    if (path)
        *path = index->path;
    return 1;
}

int db_zap_dataset_index(datasetDB *db, const char *dataset)
{
    DatasetEntry *entry = find_entry(db, dataset, false);
    if (!entry || !entry->index)
        return 0;
    DSindex_delete(entry->index);
    entry->index = nullptr;
    return 1;
}

void db_dump(datasetDB *db, FILE *out)
{
    if (!out)
        out = stderr;
    std::fputs("\n***** datasetDB index *****\n\n", out);
    std::fprintf(out, "Directory \"%s\": %d datasets\n\n", db->directory ? db->directory : "", db->count);
    if (!db->entries)
        return;
    std::pair<datasetDB *, FILE *> args{db, out};
    db->entries->foreach(
        db->entries,
        [](const char *, void *value, void *raw) -> int {
            auto *a = static_cast<std::pair<datasetDB *, FILE *> *>(raw);
            if (DSindex *index = entry_index(a->first, static_cast<DatasetEntry *>(value))) {
                index->dump_stored_names(index, a->second);
                index->dump_available_names(index, a->second);
                index->dump_short_names(index, a->second);
            }
            return 1;
        },
        &args);
}

} // namespace

void datasetDB_delete(datasetDB *db)
{
    if (!db)
        return;
    gmem_kv_free(db->directory);
    if (db->entries)
        db->entries->delete_tree(db->entries);
    gmem_kv_free(db);
}

datasetDB *datasetDB_new(DS_name_translator translator, const char *directory, int case_insensitive, int unique,
                         DS_list_datasets_function list_datasets, DS_list_variables_function list_variables,
                         void *user_data)
{
    if (!list_datasets || !list_variables)
        return nullptr;
    auto *db = static_cast<datasetDB *>(gmem_kv_calloc(1, sizeof(datasetDB)));
    if (!db)
        return nullptr;
    db->translator = translator;
    db->case_insensitive = case_insensitive;
    db->unique = unique;
    db->list_datasets = list_datasets;
    db->list_variables = list_variables;
    db->user_data = user_data;
    db->update = db_update;
    db->dataset_exists = db_dataset_exists;
    db->get_dataset_index = db_get_dataset_index;
    db->lookup = db_lookup;
    db->match = db_match;
    db->zap_dataset_index = db_zap_dataset_index;
    db->dump = db_dump;
    db->destroy = datasetDB_delete;
    if (!db_update(db, directory ? directory : ".")) {
        datasetDB_delete(db);
        return nullptr;
    }
    return db;
}

int datasetDB_update(datasetDB *db, const char *directory) { return db ? db_update(db, directory) : 0; }
int datasetDB_dataset_exists(datasetDB *db, const char *name) { return db_dataset_exists(db, name); }
DSindex *datasetDB_get_dataset_index(datasetDB *db, const char *dataset) { return db_get_dataset_index(db, dataset); }
int datasetDB_lookup(datasetDB *db, const char *dataset, const char *name, const char **path, DSnameInfo *info,
                     int *shared)
{
    return db_lookup(db, dataset, name, path, info, shared);
}
int datasetDB_match(datasetDB *db, const char *dataset, const char *expression, const char **path,
                    DSnameInfo **matches, int *count)
{
    return db_match(db, dataset, expression, path, matches, count);
}
int datasetDB_zap_dataset_index(datasetDB *db, const char *dataset) { return db_zap_dataset_index(db, dataset); }
void datasetDB_dump(datasetDB *db, FILE *out)
{
    if (db)
        db_dump(db, out);
}
