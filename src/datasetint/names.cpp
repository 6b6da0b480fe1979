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
