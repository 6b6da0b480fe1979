// Output handles: the destinations of analysis results. Every analysis writes
// through the current handle; a subsystem that opens a second handle selects
// the previous one again when it is done.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datasetint/remote_store.h"
#include "gendata/gendata.h"
#include "output/output_file.h"
#include "output/output_stack.h"
#include "utils/records.h"
#include "utils/run_control_hooks.h"
#include "utils/utils.h"

namespace {

struct out_stack {
    int nutmeg;
    wrd_file *primRaw;
    sweep *swpHead;
};

struct out_dataset {
    char name[260];
    ZVdataManager *manager; // one reference held by the handle
    ZVvar *chain;           // variables this handle created, one reference each
    int write_failed;       // a write failed: the file must not replace an older one
};

struct OUT_HANDLE {
    int mode;
    out_stack *pOutputStack;
    out_dataset *dataset;
};

std::vector<OUT_HANDLE> OutHandleHead;
int CurrHandle = -1;

OUT_HANDLE *current()
{
    if (CurrHandle < 0 || CurrHandle >= static_cast<int>(OutHandleHead.size()))
        return nullptr;
    return &OutHandleHead[CurrHandle];
}

bool is_directory(const std::string &path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Kill requests wait while a file is in a state that a kill would corrupt.
struct KillDeferral {
    KillDeferral() { run_control_set_kill_active(0); }
    ~KillDeferral() { run_control_set_kill_active(1); }
};

} // namespace

// The file a local dataset is written to: a name whose last part has no '.'
// gets ".ds" (a '.' of a folder part, as in "../run", does not count); a
// relative name lands below the dataset directory.
std::string dataset_file_path(const char *name)
{
    const char *slash = std::strrchr(name, '/');
    const char *leaf = slash ? slash + 1 : name;
    std::string file = std::strchr(leaf, '.') ? name : std::string(name) + ".ds";
    if (file[0] == '/')
        return file;
    return std::string(get_dataset_directory()) + "/" + file;
}

namespace {

// A dataset replaces only a dataset: an existing file of another kind under
// the dataset's file name (a name given with its own extension, or a path
// that climbs out of the dataset directory) is refused, naming it. An empty
// file holds nothing to lose.
bool replaces_other_file(const std::string &path, const char *name)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return false;
    if (S_ISREG(info.st_mode) && (info.st_size == 0 || ZVvmFile_exists(path.c_str(), nullptr)))
        return false;
    PrintErrorMessages(5, nullptr, "    File `%s' exists and is not a dataset; dataset `%s' does not replace it.\n",
                       path.c_str(), name);
    return true;
}

ZVdataManager *open_dataset_manager(int mode, const char *name)
{
    ZVdataManager *manager = nullptr;
    if (mode & kOutDatasetMemory) {
        manager = ZVdataManager_new(ZV_STORE_MEMORY, nullptr);
    } else if (mode & kOutDatasetServer) {
        // The environment's dataset server keeps the file at the same path a
        // local run writes: the directory and the name with its extension.
        std::string path = dataset_file_path(name);
        size_t slash = path.rfind('/');
        DataServer *server = DataServer_new();
        if (server)
            manager = dataset_open(server, path.substr(0, slash).c_str(), path.c_str() + slash + 1, 0x30, 8192, 512);
        DataServer_delete(server);
        if (!manager)
            PrintErrorMessages(4, nullptr, "    Cannot open dataset `%s' on the dataset server.\n", path.c_str());
    } else {
        std::string path = dataset_file_path(name);
        if (replaces_other_file(path, name))
            return nullptr;
        ZVvmLocalParams params{};
        params.path = path.c_str();
        params.block_size = 512;
        params.create = 1;
        params.truncate = 1;
        // One writer per file: a second handle on the same dataset would
        // interleave two runs' blocks in one file.
        errno = 0;
        manager = ZVdataManager_new(ZV_STORE_LOCAL_DATASET, &params);
        if (!manager)
            report_file_error(4, "    Cannot open dataset file `%s'.", path.c_str(), errno);
    }
    return ZVdataManager_assign_debug(manager);
}

// A plot still open when its handle closes has its data written now.
int end_open_change(void *, ZVdataNode *node, void *failed)
{
    if (node->in_change && !ZVvar_end_change(node))
        *static_cast<int *>(failed) = 1;
    return 0;
}

// Finishes and releases every variable of the handle; 0 when a write failed.
int release_variables(out_dataset *dataset)
{
    int failed = 0;
    while (ZVvar *variable = dataset->chain) {
        dataset->chain = variable->next;
        variable->next = nullptr;
        if (variable->top_node)
            ZVvar_foreach_node(nullptr, variable->top_node, nullptr, end_open_change, &failed);
        if (!ZVvar_flush(variable))
            failed = 1;
        ZVvar_delete(variable);
    }
    return !failed;
}

} // namespace

void out_dataset_write_failed(int handle)
{
    if (handle < 0 || handle >= static_cast<int>(OutHandleHead.size()) || !OutHandleHead[handle].dataset)
        return;
    OUT_HANDLE *entry = &OutHandleHead[handle];
    entry->dataset->write_failed = 1;
    PrintErrorMessages(5, nullptr, "    Cannot write dataset `%s'.\n", entry->dataset->name);
}

out_stack *out_handle_stack(int handle)
{
    if (handle < 0 || handle >= static_cast<int>(OutHandleHead.size()))
        return nullptr;
    return OutHandleHead[handle].pOutputStack;
}

int out_handle_nutmeg(int handle)
{
    out_stack *stack = out_handle_stack(handle);
    return stack ? stack->nutmeg : 0;
}

wrd_file *out_handle_rawfile(int handle)
{
    if (handle < 0 || handle >= static_cast<int>(OutHandleHead.size()))
        return nullptr;
    OUT_HANDLE &entry = OutHandleHead[handle];
    return entry.pOutputStack && (entry.mode & kOutRawfile) ? entry.pOutputStack->primRaw : nullptr;
}

ZVdataManager *out_handle_dataset_manager(int handle)
{
    if (handle < 0 || handle >= static_cast<int>(OutHandleHead.size()) || !OutHandleHead[handle].dataset)
        return nullptr;
    return OutHandleHead[handle].dataset->manager;
}

ZVvar **out_handle_variable_chain(int handle)
{
    if (handle < 0 || handle >= static_cast<int>(OutHandleHead.size()) || !OutHandleHead[handle].dataset)
        return nullptr;
    return &OutHandleHead[handle].dataset->chain;
}

void out_clear_sweep_head_of(int handle, sweep *head)
{
    out_stack *stack = out_handle_stack(handle);
    if (stack && stack->swpHead == head)
        stack->swpHead = nullptr;
}

sweep *out_ensure_sweep_head(int handle)
{
    out_stack *stack = out_handle_stack(handle);
    if (!stack)
        return nullptr;
    if (!stack->swpHead) {
        stack->swpHead = static_cast<sweep *>(MMcalloc(1, sizeof(sweep)));
        if (!stack->swpHead)
            PrintErrorMessages(9, nullptr, nullptr);
    }
    return stack->swpHead;
}

int out_open_data(const char *datasetName, const char *rawfilePath, const char *inputFileName, int rawFormat,
                  int rawDigits, int nutmegFormat)
{
    int mode = 0;
    // Under the design environment (messaging mode 2) a named dataset is
    // kept by its dataset server; otherwise it is a local database file.
    if (datasetName)
        mode = std::strcmp(datasetName, "-") == 0 ? kOutDatasetMemory
               : ORRX_mode == 2                   ? kOutDatasetServer
                                                  : kOutDatasetFile;
    if (rawfilePath && std::strcmp(rawfilePath, "-") != 0)
        mode |= kOutRawfile;

    int index = 0;
    while (index < static_cast<int>(OutHandleHead.size()) &&
           (OutHandleHead[index].pOutputStack || OutHandleHead[index].dataset))
        ++index;
    if (index == static_cast<int>(OutHandleHead.size()))
        OutHandleHead.push_back({});
    OUT_HANDLE &entry = OutHandleHead[index];

    auto *stack = static_cast<out_stack *>(MMcalloc(1, sizeof(out_stack)));
    if (!stack) {
        PrintErrorMessages(9, nullptr, nullptr);
        return -1;
    }
    stack->nutmeg = nutmegFormat;
    if (mode & kOutRawfile) {
        KillDeferral deferral;
        stack->primRaw = wrd_open(rawfilePath, inputFileName ? inputFileName : "", rawFormat, rawDigits,
                                  nutmegFormat, 2);
        if (!stack->primRaw) {
            MMfree(stack);
            return -1;
        }
    }
    if (datasetName && mode & (kOutDatasetServer | kOutDatasetFile | kOutDatasetMemory)) {
        // Names that do not fit the record are refused rather than cut short.
        if (std::strlen(datasetName) >= sizeof(out_dataset::name)) {
            PrintErrorMessages(5, nullptr, "    Dataset name `%s' is too long.\n", datasetName);
            if (stack->primRaw)
                wrd_discard(stack->primRaw);
            MMfree(stack);
            return -1;
        }
        entry.dataset = static_cast<out_dataset *>(MMcalloc(1, sizeof(out_dataset)));
        if (!entry.dataset) {
            PrintErrorMessages(9, nullptr, nullptr);
            if (stack->primRaw)
                wrd_discard(stack->primRaw);
            MMfree(stack);
            return -1;
        }
        std::snprintf(entry.dataset->name, sizeof entry.dataset->name, "%s", datasetName);
        entry.dataset->manager = open_dataset_manager(mode, datasetName);
        if (!entry.dataset->manager) {
            MMfree(entry.dataset);
            entry.dataset = nullptr;
            if (stack->primRaw)
                wrd_discard(stack->primRaw);
            MMfree(stack);
            return -1;
        }
    }
    entry.pOutputStack = stack;
    entry.mode = mode;
    return index;
}

int out_select_handle(int handle)
{
    if (handle < 0 || handle >= static_cast<int>(OutHandleHead.size()))
        return 0;
    CurrHandle = handle;
    return 1;
}

int out_current_handle() { return CurrHandle; }

void out_close_data(int parts)
{
    OUT_HANDLE *entry = current();
    if (!entry)
        return;
    // A handle opened with no destination at all still holds its output stack;
    // any close releases it so that the entry becomes free again.
    if (entry->mode == 0 && entry->pOutputStack && parts) {
        if (entry->pOutputStack->swpHead)
            out_free_sweep(entry->pOutputStack->swpHead);
        MMfree(entry->pOutputStack);
        entry->pOutputStack = nullptr;
        return;
    }
    if (!(parts & entry->mode))
        return;
    if (parts & entry->mode & kOutRawfile) {
        KillDeferral deferral;
        out_stack *stack = entry->pOutputStack;
        if (stack) {
            if (stack->primRaw) {
                wrd_force_end(stack->primRaw);
                wrd_close(stack->primRaw);
            }
            if (stack->swpHead)
                out_free_sweep(stack->swpHead);
            MMfree(stack);
        }
        entry->pOutputStack = nullptr;
        entry->mode &= ~kOutRawfile;
    }
    if (entry->dataset) {
        out_dataset *dataset = entry->dataset;
        int written = release_variables(dataset) && !dataset->write_failed;
        // Write errors reach the run as errors: a dataset that silently lacks
        // data would be taken for a good result. The new file takes the place
        // of an older dataset only when every write and the final flush
        // succeeded; otherwise the older one stays.
        if (!ZVdataManager_commit(dataset->manager, written))
            written = 0;
        ZVdataManager_delete(dataset->manager);
        if (!written)
            PrintErrorMessages(5, nullptr, "    Cannot write dataset `%s'; a dataset of that name written before is kept.\n",
                               dataset->name);
        MMfree(entry->dataset);
        entry->dataset = nullptr;
        entry->mode &= kOutRawfile;
    }
    // A handle without a rawfile has nothing else left to keep open.
    if (!(entry->mode & kOutRawfile) && entry->pOutputStack) {
        if (entry->pOutputStack->swpHead)
            out_free_sweep(entry->pOutputStack->swpHead);
        MMfree(entry->pOutputStack);
        entry->pOutputStack = nullptr;
    }
}

void out_close_all_data(int parts)
{
    for (int i = 0; i < static_cast<int>(OutHandleHead.size()); ++i) {
        out_select_handle(i);
        out_close_data(parts);
    }
}

void out_flush_dataset()
{
    OUT_HANDLE *entry = current();
    // A dataset in memory has nothing to write, and its variables live only
    // while they are held: releasing them would lose the run's results.
    if (!entry || (entry->mode & kOutDatasetMemory))
        return;
    if (entry->pOutputStack && entry->pOutputStack->swpHead)
        entry->pOutputStack->swpHead->dataset_leaf = nullptr;
    if (entry && entry->dataset && !release_variables(entry->dataset))
        out_dataset_write_failed(CurrHandle);
}

ZVvar *out_get_tree(int handle, const char *name)
{
    ZVvar **chain = out_handle_variable_chain(handle);
    for (ZVvar *variable = chain ? *chain : nullptr; variable; variable = variable->next)
        if (!name || !std::strcmp(variable->name, name))
            return variable;
    return nullptr;
}

ZVdataNode *out_get_node(ZVvar *variable, const int *indices)
{
    if (!variable || !variable->control || !indices)
        return nullptr;
    ZVvariableList *independents = variable->control->independents;
    for (int k = 0; k < independents->count; ++k)
        ZVvarlist_set_indep_variable_index(independents, k, indices[k]);
    int error = 0;
    return ZVvar_get_data_node(variable, variable->top_node->level, independents, 1, &error, 0);
}

sweep *out_sweep_head()
{
    OUT_HANDLE *entry = current();
    return entry && entry->pOutputStack ? entry->pOutputStack->swpHead : nullptr;
}

int out_set_sweep_head(sweep *head)
{
    OUT_HANDLE *entry = current();
    if (!entry || !entry->pOutputStack)
        return 0;
    entry->pOutputStack->swpHead = head;
    return 1;
}

wrd_file *out_rawfile_ptr() { return out_handle_rawfile(CurrHandle); }

const char *get_dataset_name()
{
    OUT_HANDLE *entry = current();
    return entry && entry->dataset ? entry->dataset->name : nullptr;
}

const char *get_dataset_folder(const char *name)
{
    static std::string folder;
    if (!name || !std::strchr(name, '/'))
        return get_dataset_directory();
    std::string path = dataset_file_path(name);
    folder = path.substr(0, path.rfind('/'));
    if (folder.empty())
        folder = "/";
    char resolved[PATH_MAX];
    if (realpath(folder.c_str(), resolved))
        folder = resolved;
    return folder.c_str();
}

const char *get_dataset_directory()
{
    static std::string directory;
    char working[2000];
    std::string cwd = getcwd(working, sizeof working) ? working : ".";
    std::string base = gCircuit && gCircuit->ProjectDirectory && *gCircuit->ProjectDirectory
                           ? gCircuit->ProjectDirectory
                           : cwd;
    if (is_directory(base + "/data"))
        directory = base + "/data";
    else if (is_directory(base))
        directory = base;
    else
        directory = cwd;
    return directory.c_str();
}

void reinit_output()
{
    out_close_all_data(15);
    OutHandleHead.clear();
    CurrHandle = -1;
    reinit_solution_names_sp();
}
