// Dataset file names and listings, read through the local-dataset store.
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "datasetint/datasetint.h"
#include "qcl/qcl.h"

namespace {

std::string filename_buffer;
std::string basename_buffer;

bool ends_in_ds(const std::string &name)
{
    return name.size() >= 3 && strcasecmp(name.c_str() + name.size() - 3, ".ds") == 0;
}

// Whether the directory can be entered; its canonical form serves only this test.
bool directory_exists(const std::string &directory)
{
    char here[4096];
    if (!getcwd(here, sizeof here))
        return false;
    bool ok = chdir(directory.c_str()) == 0;
    if (ok && chdir(here) != 0)
        return false;
    return ok;
}

} // namespace

const char *DS_get_dataset_filename(const char *directory, const char *name)
{
    if (!name)
        return nullptr;
    std::string dir = directory ? directory : ".";
    std::string base = name;
    if (ZV_path_is_absolute(name)) {
        const char *slash = std::strrchr(name, '/');
        dir = slash && slash != name ? std::string(name, size_t(slash - name)) : std::string("/");
        base = ZV_get_basename_from_file(name);
    }
    if (!directory_exists(dir))
        return nullptr;
    std::string path = dir + "/" + base;
    if (!ends_in_ds(base))
        path += ".ds";
    std::vector<char> buffer(path.begin(), path.end());
    buffer.push_back('\0');
    ZV_fixup_path(buffer.data());
    filename_buffer = buffer.data();
    return filename_buffer.c_str();
}

char *DS_get_dataset_basename(const char *name, int copy)
{
    basename_buffer = name ? name : "";
    if (basename_buffer.size() >= 3 && ends_in_ds(basename_buffer))
        basename_buffer.resize(basename_buffer.size() - 3);
    if (copy)
        return ZV_stringcopy(basename_buffer.c_str());
    return basename_buffer.data();
}

int DS_list_datasets(const char *directory, int strip, int *count, char ***names)
{
    *count = 0;
    *names = nullptr;
    DIR *dir = opendir(directory ? directory : ".");
    if (!dir)
        return 1;
    std::vector<char *> found;
    bool ok = true;
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() < 4 || !ends_in_ds(name))
            continue;
        if (strip && name.compare(name.size() - 3, 3, ".ds") == 0)
            name.resize(name.size() - 3);
        char *copy = ZV_stringcopy(name.c_str());
        if (!copy) {
            ok = false;
            break;
        }
        found.push_back(copy);
    }
    closedir(dir);
    char **array = ok && !found.empty() ? static_cast<char **>(gmem_kv_calloc(found.size(), sizeof(char *))) : nullptr;
    if (!ok || (!found.empty() && !array)) {
        for (char *n : found)
            gmem_kv_free(n);
        return 0;
    }
    for (size_t i = 0; i < found.size(); i++)
        array[i] = found[i];
    *count = int(found.size());
    *names = array;
    return 1;
}

int DS_list_datasetsDB(const char *directory, void *, char ***names, int *count)
{
    return DS_list_datasets(directory, 1, count, names);
}

int DS_list_variables(const char *directory, const char *name, void *, ZVdataManagerNamePair **pairs, int *count)
{
    *pairs = nullptr;
    *count = 0;
    const char *path = DS_get_dataset_filename(directory, name);
    if (!path)
        return 0;
    ZVvmLocalParams params{};
    std::string copy = path;
    params.path = copy.c_str();
    params.block_size = 8192;
    params.read_only = 1;
    ZVdataManager *manager = ZVdataManager_assign_debug(ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params));
    if (!manager)
        return 0;
    int all = 0;
    ZVdataManagerNamePair *listed = nullptr;
    int ok = ZVdataManager_list_all_names(manager, &all, &listed);
    ZVdataManager_delete(manager);
    if (!ok)
        return 0;
    // The temporary results of measurement expressions ("ksle_<digits>.")
    // are no names of the dataset's own independents.
    int kept = 0;
    for (int i = 0; i < all; i++) {
        ZVdataManagerNamePair &p = listed[i];
        const char *j = p.joined_name;
        bool temporary = false;
        if (p.independent && std::strncmp(j, "ksle_", 5) == 0) {
            const char *c = j + 5;
            while (std::isdigit(static_cast<unsigned char>(*c)))
                c++;
            temporary = *c == '.';
        }
        if (temporary)
            ZVdataManager_free_name_pairs(1, &p);
        else
            listed[kept++] = p;
    }
    *pairs = listed;
    *count = kept;
    return 1;
}

int DS_is_regexp_char(int c) { return c > 0 && std::strchr("$()*+.?[\\]^|", c) ? 1 : 0; }

void reinit_datasetint()
{
    filename_buffer.clear();
    basename_buffer.clear();
}

// ---------------------------------------------------------------- arrays in listings

namespace {

void free_array_info(void *record) { ZVdataArrayInfo_delete(static_cast<ZVdataArrayInfo *>(record)); }

bool valid_name(const std::string &name)
{
    if (name.empty() || name.size() >= 129 || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    // Hierarchical names (the joined names of a listing) are dotted.
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c == '.' && i + 1 < name.size() && name[i + 1] != '.')
            continue;
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    }
    return true;
}

std::string underscore_form(const std::string &name)
{
    std::string out = "_";
    for (char c : name)
        out += c == ',' || c == '[' || c == ']' ? '_' : c;
    return out;
}

} // namespace

int DS_scan_for_arrays(DS_name_translator translator, char **names, const int *values, void **, int count, int **flags,
                       ZVstringDB **database)
{
    if (!names || !flags || !database)
        return 0;
    if (count <= 0)
        return 1;
    bool made_database = *database == nullptr, made_flags = *flags == nullptr;
    if (made_database && !(*database = ZVstringDB_new(free_array_info, 1)))
        return 0;
    if (made_flags && !(*flags = static_cast<int *>(gmem_kv_calloc(size_t(count), sizeof(int))))) {
        if (made_database) {
            (*database)->delete_tree(*database);
            *database = nullptr;
        }
        return 0;
    }
    ZVstringDB *db = *database;
    int *flag = *flags;
    std::vector<std::string> original(static_cast<size_t>(count));
    bool ok = true, any = false;
    // Rewrite each name: translated last part, then the bracket form.
    for (int i = 0; i < count; i++) {
        std::string name = names[i] ? names[i] : "";
        original[size_t(i)] = name;
        size_t dot = name.rfind('.');
        if (translator && dot != std::string::npos && dot + 1 < name.size())
            if (const char *t = translator(name.substr(dot + 1).c_str()))
                name = name.substr(0, dot + 1) + t;
        for (char &c : name)
            c = c == '[' ? '(' : c == ']' ? ')' : c;
        char *copy = ZV_stringcopy(name.c_str());
        if (!copy) {
            ok = false;
            break;
        }
        gmem_kv_free(names[i]);
        names[i] = copy;
    }
    std::vector<std::string> bases(static_cast<size_t>(count));
    std::vector<std::vector<int>> indices(static_cast<size_t>(count));
    int *scratch = nullptr, capacity = 0;
    for (int i = 0; ok && i < count; i++) {
        flag[i] = 0;
        if (!ZVdata_is_array_variable(names[i]))
            continue;
        std::string work = names[i];
        int n = 0;
        if (!ZVdataArrayInfo_parse_indexed_name(work.data(), &n, &scratch, &capacity)) {
            ok = false;
            break;
        }
        bases[size_t(i)] = work.c_str();
        indices[size_t(i)].assign(scratch, scratch + n);
        void **slot = db->get(db, work.c_str());
        ZVdataArrayInfo *info = slot ? static_cast<ZVdataArrayInfo *>(*slot) : nullptr;
        if (!info) {
            info = ZVdataArrayInfo_new();
            if (!info || !db->add(db, work.c_str(), info)) {
                ZVdataArrayInfo_delete(info);
                ok = false;
                break;
            }
        }
        if (!ZVdataArrayInfo_update(info, values ? values[i] : i, n, scratch)) {
            ok = false;
            break;
        }
        flag[i] = 1;
        any = true;
    }
    gmem_kv_free(scratch);
    if (ok && !any) {
        if (made_database) {
            db->delete_tree(db);
            *database = nullptr;
        }
        return 1;
    }
    if (ok) {
        std::string group;
        int start = 0;
        bool disordered = false, open = false;
        std::vector<long> strides;
        ZVdataArrayInfo *info = nullptr;
        auto close_group = [&](int end) {
            if (open && !disordered && valid_name(group))
                for (int k = start; k < end; k++) {
                    gmem_kv_free(names[k]);
                    names[k] = nullptr;
                    flag[k] = 0;
                }
            open = false;
        };
        for (int i = 0; i < count; i++) {
            if (!flag[i]) {
                close_group(i);
                continue;
            }
            if (!open || bases[size_t(i)] != group) {
                close_group(i);
                group = bases[size_t(i)];
                void **slot = db->get(db, group.c_str());
                info = slot ? static_cast<ZVdataArrayInfo *>(*slot) : nullptr;
                if (!info || info->dimension_count < 0) {
                    ok = false;
                    break;
                }
                strides.assign(size_t(info->dimension_count), 1);
                for (int d = info->dimension_count - 2; d >= 0; d--)
                    strides[size_t(d)] = strides[size_t(d + 1)] *
                                         (long(info->dimensions[2 * (d + 1) + 1]) - info->dimensions[2 * (d + 1)] + 1);
                start = i;
                disordered = false;
                open = true;
            }
            auto to_underscore = [&](int k) {
                char *copy = ZV_stringcopy(underscore_form(original[size_t(k)]).c_str());
                if (copy) {
                    gmem_kv_free(names[k]);
                    names[k] = copy;
                }
                flag[k] = 0;
            };
            if (disordered) {
                to_underscore(i);
                continue;
            }
            long offset = 0;
            for (int d = 0; d < info->dimension_count && d < int(indices[size_t(i)].size()); d++)
                offset += strides[size_t(d)] * (indices[size_t(i)][size_t(d)] - info->dimensions[2 * d]);
            if (offset != i - start) {
                disordered = true;
                info->valid = 0;
                for (int k = start; k <= i; k++)
                    to_underscore(k);
            }
        }
        if (ok)
            close_group(count);
    }
    if (!ok && made_database) {
        db->delete_tree(db);
        *database = nullptr;
    }
    return ok ? 1 : 0;
}

int DS_scan_for_arrays_NamePair(DS_name_translator translator, ZVdataManagerNamePair *pairs, char **names, int count,
                                void **extras, int **flags, ZVstringDB **database)
{
    std::vector<int> values(size_t(count > 0 ? count : 0));
    for (int i = 0; i < count; i++)
        values[size_t(i)] = pairs[i].member_index;
    DS_scan_for_arrays(translator, names, values.data(), extras, count, flags, database);
    return 1;
}
