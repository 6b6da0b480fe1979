// The "vsgf_device" linear model: a component characterised by the planar
// solver layer, named by its model file. One load serves every instance
// that names the same file; the file is released with the last of them.
#include <array>
#include <cmath>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "vsgf/vsgf.h"

namespace vsgf {

namespace {

// Evaluates a linear component by handing its parameters and frequency to a replaceable table of
// solver calls. An instance gets its model file at its first evaluation, through a list that
// shares one load among instances naming the same file, and keeps a pointer to the list entry in
// its saved slot. Later evaluations go straight to that entry's handle. Disposing of an instance
// drops its count, and the last one out releases the handle and the entry. The table and the list
// are shared by all instances.
const Library *library = &file_library();

// One loaded model file: its name, the library's handle (null when the
// file could not be used) and the instances holding it.
struct LoadedFile {
    // The sharing key, compared as exact text: two spellings of one path load twice.
    std::string name;
    void *handle = nullptr;
    int instances = 0;
};
// A list rather than a vector, because instances keep the address of their entry, which must
// survive other files being added or erased.
std::list<LoadedFile> loaded;

constexpr int kFileAttributes = 0xd, kContinuousAttributes = 0x27, kDiscreteAttributes = 0x5;

constexpr ModelParamDef continuous(const char *name, const char *description)
{
    return {name, description, "no units", kContinuousAttributes, USER_REAL, 1e-20, 0, 0, nullptr, nullptr};
}
constexpr ModelParamDef discrete(const char *name, const char *description)
{
    return {name, description, "no units", kDiscreteAttributes, USER_REAL, 1e-20, 0, 0, nullptr, nullptr};
}

// The evaluation reads values by position, so the order here is fixed: the file at 0, c0 to c9 at
// 1 to 10, d0 to d9 at 11 to 20. For example, d3 is values[1 + 10 + 3], or 14.
std::array<ModelParamDef, 21> u_vsgf_device_params = {
    ModelParamDef{"file", "name of VSGF model file", "String", kFileAttributes, USER_STRING, 0, 0, 0, nullptr,
                  nullptr},
    continuous("c0", "continuous parameter number 0"), continuous("c1", "continuous parameter number 1"),
    continuous("c2", "continuous parameter number 2"), continuous("c3", "continuous parameter number 3"),
    continuous("c4", "continuous parameter number 4"), continuous("c5", "continuous parameter number 5"),
    continuous("c6", "continuous parameter number 6"), continuous("c7", "continuous parameter number 7"),
    continuous("c8", "continuous parameter number 8"), continuous("c9", "continuous parameter number 9"),
    discrete("d0", "discrete parameter number 0"),     discrete("d1", "discrete parameter number 1"),
    discrete("d2", "discrete parameter number 2"),     discrete("d3", "discrete parameter number 3"),
    discrete("d4", "discrete parameter number 4"),     discrete("d5", "discrete parameter number 5"),
    discrete("d6", "discrete parameter number 6"),     discrete("d7", "discrete parameter number 7"),
    discrete("d8", "discrete parameter number 8"),     discrete("d9", "discrete parameter number 9"),
};

// The loaded file of `name`, loaded now when no instance holds it; null
// when memory ran out.
LoadedFile *setup_vsgf_device_saved_data(const char *name)
{
    for (LoadedFile &file : loaded)
        if (file.name == name) {
            ++file.instances;
            return &file;
        }
    try {
        // The entry starts with a count of 1 for the calling instance. If this throws, the list is
        // unchanged.
        loaded.push_back(LoadedFile{name, nullptr, 1});
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    LoadedFile &file = loaded.back();
    // A load that leaves the handle null still keeps its entry, so later instances of that name
    // report the failure without trying the file again.
    library->initialize(file.name.c_str(), &file.handle);
    return &file;
}

void release(LoadedFile *file)
{
    if (--file->instances > 0)
        return;
    if (file->handle)
        library->deinitialize(file->name.c_str(), file->handle);
    // Finds the entry by address, since erasing needs an iterator and the instance kept only a
    // pointer.
    for (auto at = loaded.begin(); at != loaded.end(); ++at)
        if (&*at == file) {
            loaded.erase(at);
            break;
        }
}

// Reports the library's messages by instance; the number of errors.
int vsgf_device_process_warnings_and_errors(const char *instance, Messages *messages)
{
    int errors = 0;
    for (const Message &m : *messages) {
        if (m.error) {
            PrintError(2, "%s: %s", instance, m.text.c_str());
            ++errors;
        } else {
            PrintError(1, "In component `%s': %s", instance, m.text.c_str());
        }
    }
    // Emptied so the caller can pass the same vector to its next library call without reporting
    // these messages twice.
    messages->clear();
    return errors;
}

double real_of(const UserParamValue &v) { return v.type == USER_INTEGER ? v.value.integer : v.value.real; }

int u_vsgf_device_eval(const char *name, int mode, double w, double *out, int n, UserParamValue *values, void *,
                       void **saved)
{
    const char *instance = name ? name : "";
    // Tested before the load, so a refused mode never opens the model file.
    if (mode & (USER_MODE_LINE | USER_MODE_LAPLACE)) {
        PrintError(2, "In component `%s': the vsgf_device has no time-domain form of its own.\n", instance);
        return 5;
    }
    double c[kParameterCount], d[kParameterCount];
    for (int k = 0; k < kParameterCount; ++k) {
        c[k] = real_of(values[1 + k]);
        d[k] = real_of(values[1 + kParameterCount + k]);
    }
    // The file name is read only while the instance holds no entry; a name changed afterwards has
    // no effect until the instance is disposed of.
    if (!*saved) {
        const char *file = values[0].type == USER_STRING && values[0].value.text ? values[0].value.text : "";
        *saved = setup_vsgf_device_saved_data(file);
        if (!*saved) {
            PrintError(3, "In component `%s': no memory for its model file.\n", instance);
            return 5;
        }
    }
    const LoadedFile *file = static_cast<const LoadedFile *>(*saved);
    if (!file->handle) {
        PrintError(2, "Unable to initialize component `%s'.\n", instance);
        return 5;
    }
    // Angular frequency to GHz: w = 6.2832e10 gives about 10.
    const double f = w / (3.141592653589793 * 2) / 1e9;
    Messages messages;
    library->check_parameter_ranges(file->handle, c, d, f, &messages);
    if (vsgf_device_process_warnings_and_errors(instance, &messages))
        return 5;
    // Room for the n x n matrix and n reference impedances, as complex values. With n = 2 that is
    // 6 values, or 12 doubles: 8 for the matrix, then 4 for the references.
    const size_t count = static_cast<size_t>(n) * (static_cast<size_t>(n) + 1);
    std::vector<double> scratch;
    try {
        scratch.assign(2 * count, 0.0);
    } catch (const std::bad_alloc &) {
        PrintError(3, "In component `%s': no memory for its evaluation.\n", instance);
        return 5;
    }
    // Messages are reported only when evaluate returns nonzero, and warnings alone let the
    // evaluation go on.
    if (library->evaluate(n, file->handle, c, d, f, scratch.data(), &messages) &&
        vsgf_device_process_warnings_and_errors(instance, &messages))
        return 5;
    // Results reach the caller only here, so a failed evaluation leaves its array untouched.
    std::memcpy(out, scratch.data(), scratch.size() * sizeof(double));
    return 1;
}

int u_vsgf_device_query(int, int, UserParamValue *, void *, void **, void *result)
{
    if (result)
        static_cast<UserQueryResult *>(result)->type = 0;
    return 1;
}

int u_vsgf_device_dispose(void **saved)
{
    if (saved && *saved) {
        // The slot is cleared after the release, so disposing twice does not lower the count
        // twice. An instance that was never evaluated has nothing to release.
        release(static_cast<LoadedFile *>(*saved));
        *saved = nullptr;
    }
    return 0;
}

} // namespace

void install_library(const Library *replacement) { library = replacement ? replacement : &file_library(); }

int loaded_file_count() { return static_cast<int>(loaded.size()); }

int instances_of(const char *name)
{
    for (const LoadedFile &file : loaded)
        if (file.name == name)
            return file.instances;
    // Zero means not loaded, as an entry is erased when its count reaches zero.
    return 0;
}

void reinit_vsgf_device()
{
    // Releases handles whatever their instance counts, before the list that holds them is cleared.
    for (LoadedFile &file : loaded)
        if (file.handle)
            library->deinitialize(file.name.c_str(), file.handle);
    loaded.clear();
}

} // namespace vsgf

// The 21 repeats the size of the parameter array and must change with it.
USER_MODEL u_vsgf_device = {2,
                            "vsgf_device",
                            "generic VSGF device",
                            -1,
                            vsgf::u_vsgf_device_params.data(),
                            21,
                            0x101,
                            vsgf::u_vsgf_device_eval,
                            vsgf::u_vsgf_device_query,
                            vsgf::u_vsgf_device_dispose};
