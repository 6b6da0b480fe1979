// Output handles: the destinations of analysis results. Every analysis writes
// through the current handle; a subsystem that opens a second handle selects
// the previous one again when it is done.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "admin/admin.h"
#include "output/output_stack.h"
#include "utils/utils.h"

namespace {

struct out_stack {
    int nutmeg;
    wrd_file *primRaw;
    sweep *swpHead;
};

struct out_dataset {
    char name[260];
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
    KillDeferral() { set_kill_active(0); }
    ~KillDeferral() { set_kill_active(1); }
};

} // namespace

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
    if (datasetName)
        mode = std::strcmp(datasetName, "-") == 0 ? kOutDatasetMemory
                                                   : (ORRX_mode == 2 ? kOutDatasetServer : kOutDatasetFile);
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
                wrd_close(stack->primRaw);
            MMfree(stack);
            return -1;
        }
        entry.dataset = static_cast<out_dataset *>(MMcalloc(1, sizeof(out_dataset)));
        if (!entry.dataset) {
            PrintErrorMessages(9, nullptr, nullptr);
            if (stack->primRaw)
                wrd_close(stack->primRaw);
            MMfree(stack);
            return -1;
        }
        std::snprintf(entry.dataset->name, sizeof entry.dataset->name, "%s", datasetName);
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
    reinit_dcop();
}
